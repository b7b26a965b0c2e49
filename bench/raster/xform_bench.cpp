// Scaling and rotation beside pixman doing the same work with the same filter.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/transform.h"

namespace qz {
namespace {

// A fixed start value gives both sides of a comparison the same noise. The shift drops the
// generator's weakest low bits, and the mask leaves the top byte zero.
std::vector<uint32_t> Picture(int32_t w, int32_t h) {
  std::vector<uint32_t> px(size_t(w) * h);
  uint32_t s = 12345;
  for (auto& p : px) {
    s = s * 1103515245u + 12345u;
    p = (s >> 8) & 0xFFFFFF;
  }
  return px;
}

constexpr int32_t kSrcW = 640, kSrcH = 480, kDstW = 1920, kDstH = 1080;

void ScaleOurs(benchmark::State& state, int smooth, int32_t srcW = kSrcW, int32_t srcH = kSrcH,
               int32_t dstW = kDstW, int32_t dstH = kDstH) {
  auto src = Picture(srcW, srcH);
  std::vector<uint32_t> dst(size_t(dstW) * dstH);
  ScaleTables tables;
  // The tables are sized for the target and reserved before the loop, so allocation isn't timed;
  // they are used again in each pass and freed after the last.
  ScaleTablesReserve(dstW, dstH, &tables);
  ScaleRequest r{};
  r.srcPixels = src.data();
  r.dstPixels = dst.data();
  r.srcWidth = srcW;
  r.srcHeight = srcH;
  r.dstWidth = dstW;
  r.dstHeight = dstH;
  r.srcPitch = PixelPitch(srcW);
  r.dstPitch = PixelPitch(dstW);
  r.smooth = smooth;
  r.format = PIXFMT_BGRA32;
  r.bytesPerPixel = 4;
  r.tables = &tables;
  for (auto _ : state) {
    ScalePixelBuffer(r);
    benchmark::DoNotOptimize(dst.data());
  }
  ScaleTablesFree(&tables);
  state.SetItemsProcessed(state.iterations() * dstW * dstH);
}

void ScalePixman(benchmark::State& state, pixman_filter_t filter, int32_t srcW = kSrcW, int32_t srcH = kSrcH,
                 int32_t dstW = kDstW, int32_t dstH = kDstH) {
  auto src = Picture(srcW, srcH);
  std::vector<uint32_t> dst(size_t(dstW) * dstH);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, srcW, srcH, src.data(), srcW * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, dstW, dstH, dst.data(), dstW * 4);
  pixman_transform_t t;
  // pixman's transform runs from target to source, so the factors are source over target: 640 /
  // 1920 = 0.333 across and 480 / 1080 = 0.444 down when enlarging the default picture.
  pixman_transform_init_scale(&t, pixman_double_to_fixed(double(srcW) / dstW),
                              pixman_double_to_fixed(double(srcH) / dstH));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, filter, nullptr, 0);
  // A sample that falls past the edge takes the edge pixel; by default pixman would blend in
  // transparency there.
  pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, dstW, dstH);
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations() * dstW * dstH);
}

// The smooth flag chooses the filter on our side: 0 is paired with pixman's nearest and 1 with its
// bilinear.
void BM_ScaleNearest_Ours(benchmark::State& s) { ScaleOurs(s, 0); }
void BM_ScaleNearest_Pixman(benchmark::State& s) { ScalePixman(s, PIXMAN_FILTER_NEAREST); }
void BM_ScaleBilinear_Ours(benchmark::State& s) { ScaleOurs(s, 1); }
void BM_ScaleBilinear_Pixman(benchmark::State& s) { ScalePixman(s, PIXMAN_FILTER_BILINEAR); }
BENCHMARK(BM_ScaleNearest_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleNearest_Pixman)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleBilinear_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleBilinear_Pixman)->Unit(benchmark::kMillisecond);

// Nearest scaling near 1:1, as a window resized step by step scales its
// picture: a 1280 x 720 picture grown by the factor (in hundredths, the
// argument), and a 1920 x 1080 one shrunk by it.
constexpr int32_t kStepW = 1280, kStepH = 720, kBigW = 1920, kBigH = 1080;
// The 64-bit factor widens the product, and the division rounds down: 720 at 101 gives 727.2, so
// 727.
int32_t Times(int32_t side, int64_t hundredths) { return static_cast<int32_t>(side * hundredths / 100); }
// The inverse of Times, also rounding down: 1920 at 105 gives 192000 / 105 = 1828.57, so 1828.
int32_t Over(int32_t side, int64_t hundredths) { return static_cast<int32_t>(side * 100 / hundredths); }
void BM_ScaleNearestGrow_Ours(benchmark::State& s) {
  ScaleOurs(s, 0, kStepW, kStepH, Times(kStepW, s.range(0)), Times(kStepH, s.range(0)));
}
void BM_ScaleNearestGrow_Pixman(benchmark::State& s) {
  ScalePixman(s, PIXMAN_FILTER_NEAREST, kStepW, kStepH, Times(kStepW, s.range(0)), Times(kStepH, s.range(0)));
}
void BM_ScaleNearestShrink_Ours(benchmark::State& s) {
  ScaleOurs(s, 0, kBigW, kBigH, Over(kBigW, s.range(0)), Over(kBigH, s.range(0)));
}
void BM_ScaleNearestShrink_Pixman(benchmark::State& s) {
  ScalePixman(s, PIXMAN_FILTER_NEAREST, kBigW, kBigH, Over(kBigW, s.range(0)), Over(kBigH, s.range(0)));
}
// All four lists use the same factors, so each of our results has a pixman result for the same
// sizes.
BENCHMARK(BM_ScaleNearestGrow_Ours)->Arg(101)->Arg(102)->Arg(105)->Arg(110)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScaleNearestGrow_Pixman)->Arg(101)->Arg(102)->Arg(105)->Arg(110)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScaleNearestShrink_Ours)->Arg(101)->Arg(102)->Arg(105)->Arg(110)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScaleNearestShrink_Pixman)
    ->Arg(101)
    ->Arg(102)
    ->Arg(105)
    ->Arg(110)
    ->Unit(benchmark::kMicrosecond);

constexpr int32_t kRotSide = 1024;

void BM_RotateSmooth30_Ours(benchmark::State& state) {
  auto src = Picture(kRotSide, kRotSide);
  TransformMatrix m;
  SetupTransform(&m, 0, 0, 0, 0, 1, 1, 30);
  int32_t w, h;
  double minX, minY;
  // Yields the size of the upright box around the turned picture and its least x and y. A side of
  // 1024 turned by 30 degrees needs about 1024 * (0.866 + 0.5), close to 1399 pixels each way, so
  // the target is nearly twice the source's area.
  TransformedBounds(m, kRotSide, kRotSide, &w, &h, &minX, &minY);
  std::vector<uint32_t> dst(size_t(w) * h);
  // Bytes for w bits, rounded up to whole 16-bit words: w = 17 gives 32 >> 3 = 4, and w = 1399
  // gives 176 bytes, room for 1408 bits.
  const int32_t maskPitch = ((w + 15) >> 3) & ~1;
  std::vector<uint8_t> mask(size_t(maskPitch) * h);
  TurnBuffers b{};
  b.srcPixels = src.data();
  b.srcPitch = PixelPitch(kRotSide);
  b.dstPixels = dst.data();
  b.dstPitch = PixelPitch(w);
  b.bytesPerPixel = 4;
  b.format = PIXFMT_BGRA32;
  b.dstMask = mask.data();
  b.dstMaskPitch = BytePitch(maskPitch);
  for (auto _ : state) {
    // Each pass starts from an empty mask, so bits set by the pass before can't remain. The
    // clearing is part of the measured time.
    std::memset(mask.data(), 0, mask.size());
    RotateKernel(b, kRotSide, kRotSide, w, h, m, minX, minY, 1);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void BM_RotateSmooth30_Pixman(benchmark::State& state) {
  auto src = Picture(kRotSide, kRotSide);
  // The same matrix and bounds as in our run, so both sides fill a target of the same size.
  TransformMatrix m;
  SetupTransform(&m, 0, 0, 0, 0, 1, 1, 30);
  int32_t w, h;
  double minX, minY;
  TransformedBounds(m, kRotSide, kRotSide, &w, &h, &minX, &minY);
  std::vector<uint32_t> dst(size_t(w) * h);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kRotSide, kRotSide, src.data(), kRotSide * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, dst.data(), w * 4);
  // Result to source: the inverse of the forward map with its translation.
  const double det = m.m[0] * m.m[3] - m.m[2] * m.m[1];
  // The inverse of a 2 x 2 matrix: swap the diagonal, negate the other two and divide by the
  // determinant. In the forward map m[0] and m[2] make x, and m[1] and m[3] make y.
  const double ia = m.m[3] / det, ib = -m.m[2] / det, ic = -m.m[1] / det, id = m.m[0] / det;
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = pixman_double_to_fixed(ia);
  t.matrix[0][1] = pixman_double_to_fixed(ib);
  // Target pixel 0, 0 stands for the point minX, minY of the turned picture, so the offset is that
  // point taken through the inverse. Without it the picture would be shifted out of its box.
  t.matrix[0][2] = pixman_double_to_fixed(ia * minX + ib * minY);
  t.matrix[1][0] = pixman_double_to_fixed(ic);
  t.matrix[1][1] = pixman_double_to_fixed(id);
  t.matrix[1][2] = pixman_double_to_fixed(ic * minX + id * minY);
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, h);
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// What RotateBrush gets: the whole set turned, a new bitmap and the mask of
// its corners made and filled.
void BM_RotateSetSmooth30_Ours(benchmark::State& state) {
  auto src = Picture(kRotSide, kRotSide);
  Bitmap* bitmap = BitmapNew(kRotSide, kRotSide, 0, nullptr);
  {
    // The lock lives only in this block, so it is released before the bitmap is rotated.
    ScopedPixelLock lock(bitmap, kLockWrite);
    for (int32_t y = 0; y < kRotSide; ++y)
      std::memcpy(static_cast<uint32_t*>(lock->pixels) + intptr_t{y} * lock->rowLength,
                  src.data() + y * kRotSide, kRotSide * 4);
  }
  TransformMatrix m;
  SetupTransform(&m, 0, 0, 0, 0, 1, 1, 30);
  // Set to zero because they are read after the loop, where they hold the result size that
  // BitmapSetRotate last stored.
  int32_t w = 0, h = 0;
  for (auto _ : state) {
    // Cleared in each pass, so that a failed call can't leave the pointers of the pass before to
    // be freed a second time.
    Bitmap *b = nullptr, *mask = nullptr, *alpha = nullptr;
    // Any return but 0 counts as failure. The bitmap and mask it hands back are freed below,
    // inside the timing, so this measures the full cost of making and dropping a result.
    if (BitmapSetRotate(bitmap, nullptr, nullptr, 0, 0, kRotSide, kRotSide, m, 1, 0, &b, &mask, &alpha, &w,
                        &h) != 0)
      state.SkipWithError("rotation failed");
    benchmark::DoNotOptimize(b);
    if (b != nullptr) BitmapFree(b);
    if (mask != nullptr) MaskFree(mask);
  }
  BitmapFree(bitmap);
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

BENCHMARK(BM_RotateSmooth30_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateSetSmooth30_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateSmooth30_Pixman)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
