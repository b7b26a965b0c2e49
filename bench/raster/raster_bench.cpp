// Pixel loops of a 1920 x 1080 frame, each beside its anchor: memcpy and
// memset of the same rows, pixman's OVER composite through an a8 mask.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <vector>

#include "raster/bitmap.h"
#include "raster/composite_kernels.h"
#include "raster/pixel_loops.h"

namespace {

using namespace qz;

constexpr int32_t kW = 1920, kH = 1080;

struct Frame {
  // `src` has to stay declared before `dst` and `alpha`: members are initialised in declaration
  // order, and the other two take their size from it.
  std::vector<uint32_t> src, dst;
  std::vector<uint8_t> alpha;
  Frame() : src(static_cast<size_t>(kW) * kH), dst(src.size()), alpha(src.size()) {
    uint32_t s = 12345;
    for (size_t i = 0; i < src.size(); ++i) {
      s = s * 1103515245u + 12345u;
      // The top byte is forced to 0xFF, so source and target start opaque and only the separate
      // alpha plane decides the blend.
      src[i] = s | 0xFF000000u;
      dst[i] = (s >> 7) | 0xFF000000u;
      // A typical alpha plane: mostly opaque or clear with soft edges.
      const uint32_t x = static_cast<uint32_t>(i % kW);
      // Each row has the same three bands: 600 opaque pixels, 700 with random alpha and 620 clear
      // ones. A blend loop thus meets both its likely shortcuts and the full arithmetic.
      alpha[i] = static_cast<uint8_t>(x < 600 ? 255 : (x < 1300 ? (s >> 24) : 0));
    }
  }
};

// Shared by the benchmarks and built once; `dst` keeps whatever the previous benchmark left in it.
Frame& TheFrame() {
  static Frame f;
  return f;
}

void BM_MemcpyRows(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    // Copied row by row, 7680 bytes at a time, to have the same row structure as the blit it is
    // measured against.
    for (int32_t y = 0; y < kH; ++y)
      std::memcpy(f.dst.data() + static_cast<size_t>(y) * kW, f.src.data() + static_cast<size_t>(y) * kW,
                  kW * 4);
    benchmark::ClobberMemory();
  }
  // iterations() is 64 bits wide and stands first, so the whole product is. At 8,294,400 bytes a
  // frame, a 32-bit int would overflow after 258 iterations.
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_MemcpyRows);

void BM_Copy32(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    Copy32(f.src.data(), 0, 0, PixelPitch(kW), f.dst.data(), 0, 0, PixelPitch(kW), kW, kH, 0, 10, 10);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_Copy32);

// Two frame-sized bitmaps; the blit and its memcpy anchor use the same rows.
struct BitmapPair {
  // Both bitmaps have the same size and are made with the same arguments; the memcpy anchor counts
  // on this when it uses one pitch for the two.
  Bitmap* a = BitmapNew(kW, kH, 0, nullptr);
  Bitmap* b = BitmapNew(kW, kH, 0, nullptr);
  ~BitmapPair() {
    BitmapFree(b);
    BitmapFree(a);
  }
};

BitmapPair& ThePair() {
  static BitmapPair p;
  return p;
}

void BM_MemcpyBitmapRows(benchmark::State& state) {
  BitmapPair& p = ThePair();
  // BitmapGetAttr returns the pixel address as an integer, hence the casts. The pitch is applied
  // to byte pointers, so it counts bytes, unlike the rowLength of a lock.
  const auto* s = reinterpret_cast<const uint8_t*>(BitmapGetAttr(p.a, BMATTR_PIXELS));
  auto* d = reinterpret_cast<uint8_t*>(BitmapGetAttr(p.b, BMATTR_PIXELS));
  const auto pitch = static_cast<size_t>(BitmapGetAttr(p.a, BMATTR_PITCH));
  for (auto _ : state) {
    for (int32_t y = 0; y < kH; ++y) std::memcpy(d + y * pitch, s + y * pitch, kW * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_MemcpyBitmapRows);

// A blit between two bitmaps: lock both, copy, unlock.
void BM_BitmapBlit(benchmark::State& state) {
  BitmapPair& p = ThePair();
  for (auto _ : state) {
    // The locks are taken and released inside the loop, so their cost is part of the result. Set
    // beside BM_MemcpyBitmapRows, which locks nothing, the difference shows what a whole blit
    // adds.
    PixelLock sl{}, dl{};
    BitmapLock(p.a, 0, &sl);
    // Only the target is locked for writing.
    BitmapLock(p.b, kLockWrite, &dl);
    Copy32(static_cast<const uint32_t*>(sl.pixels), 0, 0, PixelPitch(sl.rowLength),
           static_cast<uint32_t*>(dl.pixels), 0, 0, PixelPitch(dl.rowLength), kW, kH, 0, 10, 10);
    BitmapUnlock(&dl);
    BitmapUnlock(&sl);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_BitmapBlit);

void BM_MemsetRows(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    // The byte 0x5A repeated gives the word 0x5A5A5A5A that BM_FillSolid32 writes, so both leave
    // the same pixels.
    for (int32_t y = 0; y < kH; ++y) std::memset(f.dst.data() + static_cast<size_t>(y) * kW, 0x5A, kW * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_MemsetRows);

void BM_FillSolid32(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    FillSolid32(f.dst.data(), PixelPitch(kW), 0, 0, kW, kH, 0x5A5A5A5A);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_FillSolid32);

// --- Composition against pixman -----------------------------------------------------

void BM_PixmanOverWithA8Mask(benchmark::State& state) {
  Frame& f = TheFrame();
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, f.src.data(), kW * 4);
  // The a8 mask has one byte per pixel, but pixman takes every buffer as uint32_t*. Its stride has
  // to be a multiple of 4 bytes, which 1920 is.
  pixman_image_t* mask =
      pixman_image_create_bits(PIXMAN_a8, kW, kH, reinterpret_cast<uint32_t*>(f.alpha.data()), kW);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, f.dst.data(), kW * 4);
  for (auto _ : state) {
    // OVER reads the target as well as writing it, so each iteration blends onto the result of the
    // one before.
    pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  // Drops only pixman's image objects; the pixels belong to the shared Frame and stay for the next
  // benchmark.
  pixman_image_unref(dst);
  pixman_image_unref(mask);
  pixman_image_unref(src);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_PixmanOverWithA8Mask);

// The alpha-plane blend of the whole frame, vector or scalar loop.
template <void (*Blend)(const CompositeRecord&)>
void BM_AlphaBlendFrame(benchmark::State& state) {
  Frame& f = TheFrame();
  // The braces zero every field that isn't set below, so the record holds no stray values.
  CompositeRecord r{};
  r.src = f.src.data();
  r.srcPitch = PixelPitch(kW);
  r.dst = f.dst.data();
  r.dstPitch = PixelPitch(kW);
  r.plane = f.alpha.data();
  // The plane's pitch is in bytes and the two picture pitches are in pixels; with one byte per
  // alpha value, all three come to kW.
  r.planePitch = BytePitch(kW);
  r.width = kW;
  r.height = kH;
  r.format = 10;
  for (auto _ : state) {
    Blend(r);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
// Blend is a template argument, so both loops run through the same body with a direct call. The
// explicit names replace the template spelling in the report.
BENCHMARK(BM_AlphaBlendFrame<AlphaBlend32>)->Name("BM_AlphaBlend32");
BENCHMARK(BM_AlphaBlendFrame<AlphaBlend32Scalar>)->Name("BM_AlphaBlend32Scalar");

void BM_PixmanSolidOverA8Mask(benchmark::State& state) {
  Frame& f = TheFrame();
  // The high bytes C0, 40 and 80 are the colour 0x00C04080 that BM_CoverageBlit32 uses, so both
  // draw the same colour through the same mask.
  pixman_color_t colour = {0xC000, 0x4000, 0x8000, 0xFFFF};
  pixman_image_t* src = pixman_image_create_solid_fill(&colour);
  pixman_image_t* mask =
      pixman_image_create_bits(PIXMAN_a8, kW, kH, reinterpret_cast<uint32_t*>(f.alpha.data()), kW);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, f.dst.data(), kW * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(dst);
  pixman_image_unref(mask);
  pixman_image_unref(src);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_PixmanSolidOverA8Mask);

void BM_CoverageBlit32(benchmark::State& state) {
  Frame& f = TheFrame();
  CoverageRecord r{};
  r.dst = f.dst.data();
  r.dstPitch = PixelPitch(kW);
  r.coverage = f.alpha.data();
  r.coveragePitch = BytePitch(kW);
  r.color = 0x00C04080;
  r.opacity = 255;
  r.mode = 1;
  r.width = kW;
  r.height = kH;
  r.format = 10;
  for (auto _ : state) {
    CoverageBlit32(r);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_CoverageBlit32);

// --- 1-bit masked copies against the plain blit ------------------------------------------

void BM_CopyMasked32(benchmark::State& state) {
  Frame& f = TheFrame();
  // The pitch of a 1-bit mask comes from MaskPitchFor and is in bytes; the buffer and the
  // BytePitch below both have to use it.
  const int32_t pitch = MaskPitchFor(kW);
  std::vector<uint8_t> mask(static_cast<size_t>(pitch) * kH);
  uint32_t s = 99;
  for (auto& b : mask) {
    s = s * 1103515245u + 12345u;
    // Argument 0 sets all bits, 1 takes a random byte from bits 16 to 23 of the generator, and 2
    // clears all bits. Random bits change from pixel to pixel, which is the hard case for a loop
    // that handles whole runs.
    b = state.range(0) == 0 ? 0xFF : (state.range(0) == 1 ? static_cast<uint8_t>(s >> 16) : 0x00);
  }
  for (auto _ : state) {
    CopyMasked32(f.src.data(), 0, 0, PixelPitch(kW), f.dst.data(), 0, 0, PixelPitch(kW), mask.data(), 0,
                 BytePitch(pitch), kW, kH, 0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
  state.SetLabel(state.range(0) == 0 ? "all ones" : (state.range(0) == 1 ? "random" : "all zeros"));
}
BENCHMARK(BM_CopyMasked32)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
