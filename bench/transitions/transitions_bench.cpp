// Transition frames on a headless screen (no window, no frame wait): the
// cost of one frame of each effect at 640 x 480 and 1920 x 1080 beside a
// memcpy of one whole frame (and the mixing effects beside a vectorised
// mix of two whole frames into a third), the engine's own cost per frame (a routine
// that draws nothing), realtime drawing into a layer's image beside direct
// drawing, a seek of an async HLINES to its last frame, the PUZZLE set-up
// with 5-pixel tiles at 1080p, and the set-ups of water (ripple distances),
// strudel (swirl tables) and dissolve (noise), water and strudel frames
// on one thread beside row workers, and a scaled copy made per frame beside
// one kept.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/memory.h"
#include "base/random.h"
#include "display/display.h"
#include "graphics/bgpic.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/pixel_loops.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "transitions/fx_context.h"
#include "transitions/fx_effects.h"
#include "transitions/fx_engine.h"
#include "transitions/transitionfx.h"

namespace qz {
namespace {

void NoRefresh(Bitmap*, int32_t, int32_t, Display*, int32_t, int32_t) {}
void NoRecompose(VmState*, Display*, int32_t, int32_t, int32_t, int32_t) {}

int NoDrawing(FxContext* c, int32_t* done) {
  if (c->phase == FXP_SETUP) c->frameCount = 1;
  if (c->phase == FXP_FRAME) *done = 1;
  return 0;
}

// A W x H screen and a new image of its size; direct or realtime.
class Stage {
 public:
  Stage(int32_t w, int32_t h, int32_t effect, int32_t speed, bool realtime = false) {
    FxServices services;
    services.refresh = NoRefresh;
    services.recompose = NoRecompose;
    SetFxServices(&services);
    screen_ = BitmapNew(w, h, 0, nullptr);
    image_ = BitmapNew(w, h, 0, nullptr);
    BitmapFillRect(image_, 0, 0, w, h, 0x336699);
    display_ = static_cast<Display*>(MemAlloc(sizeof(Display), true));
    picture_ = static_cast<BGPicNode*>(MemAlloc(sizeof(BGPicNode), true));
    picture_->width = display_->width = w;
    picture_->height = display_->height = h;
    display_->bgpic = picture_;
    display_->screenBitmap = screen_;
    c.display = display_;
    c.effect = effect;
    c.speed = c.savedSpeed = speed;
    // Stripes 8 wide; a scroll's parameter is its movement effect (none).
    c.parameter = effect >= 0 && FxMovesObject(effect) ? 0 : 8;
    c.width = w;
    c.height = h;
    c.newImage = image_;
    c.routine = effect < 0 ? NoDrawing : FxDispatch(effect).routine;
    c.freeRoutine = effect < 0 ? nullptr : FxDispatch(effect).free;
    c.realtime = realtime;
    if (realtime) {
      c.drawBitmap = BitmapNew(w, h, 0, nullptr);
      c.drawMask = MaskNew(c.drawBitmap, w, h, 1, nullptr, BytePitch(0));
    }
    BitmapFillRect(screen_, 0, 0, w, h, 0x996633);
    if (effect >= 0 && FxNeedsOldImage(effect, realtime)) FxGrabOldImage(&c);
    SeedRandom(1);
    c.phase = FXP_SETUP;
    c.routine(&c, nullptr);
    c.phase = FXP_FRAME;
  }
  ~Stage() {
    if (c.freeRoutine != nullptr) c.freeRoutine(&c, 1);
    MemFree(c.priv);
    if (c.drawBitmap != nullptr) BitmapFree(c.drawBitmap);
    if (c.drawMask != nullptr) MaskFree(c.drawMask);
    if (c.oldImage != nullptr) BitmapFree(c.oldImage);
    BitmapFree(screen_);
    BitmapFree(image_);
    MemFree(display_);
    MemFree(picture_);
    SetFxServices(nullptr);
  }
  // One frame; after its last the transition is set up again (outside the
  // timing when `state` is given), so that every frame timed is one of a
  // running transition.
  void Frame(benchmark::State* state = nullptr) {
    int32_t done = 0;
    FxStepFrame(&c, &done);
    if (!done) return;
    if (state != nullptr) state->PauseTiming();
    if (c.freeRoutine != nullptr) c.freeRoutine(&c, 1);
    MemFree(c.priv);
    c.priv = nullptr;
    c.frame = 0;
    c.speed = c.savedSpeed;
    c.phase = FXP_SETUP;
    c.routine(&c, nullptr);
    c.phase = FXP_FRAME;
    if (state != nullptr) state->ResumeTiming();
  }

  FxContext c;

 private:
  Bitmap* screen_;
  Bitmap* image_;
  Display* display_;
  BGPicNode* picture_;
};

void Sizes(benchmark::internal::Benchmark* b) { b->Args({640, 480})->Args({1920, 1080}); }

// The anchor: one whole 32-bit frame copied.
void BM_MemcpyFrame(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0) * state.range(1) * 4);
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
}
BENCHMARK(BM_MemcpyFrame)->Apply(Sizes);

// The anchor of the mixing effects: a vectorised pass that reads two
// whole 32-bit frames and writes their per-byte mix into a third, at the
// speed memory allows.
void BM_MixFrame(benchmark::State& state) {
  const size_t pixels = static_cast<size_t>(state.range(0) * state.range(1));
  std::vector<uint32_t> a(pixels, 0x00996633u), b(pixels, 0x00336699u), out(pixels);
  uint32_t level = 1;
  for (auto _ : state) {
    level = (level + 10) & 0xFF;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), fv = _mm_set1_epi16(static_cast<int16_t>(level));
    const __m128i gv = _mm_set1_epi16(static_cast<int16_t>(256 - level));
    for (size_t i = 0; i + 4 <= pixels; i += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
      const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), gv),
                                       _mm_mullo_epi16(_mm_unpacklo_epi8(y, zero), fv));
      const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), gv),
                                       _mm_mullo_epi16(_mm_unpackhi_epi8(y, zero), fv));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + i),
                       _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
    }
#else
    const auto* x = reinterpret_cast<const uint8_t*>(a.data());
    const auto* y = reinterpret_cast<const uint8_t*>(b.data());
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    for (size_t i = 0; i < pixels * 4; ++i)
      o[i] = static_cast<uint8_t>((x[i] * (256 - level) + y[i] * level) >> 8);
#endif
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MixFrame)->Apply(Sizes);

void BM_EffectFrame(benchmark::State& state) {
  const auto effect = static_cast<int32_t>(state.range(2));
  Stage stage(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), effect,
              kFxNormalSpeed);
  for (auto _ : state) stage.Frame(&state);
  state.SetLabel(std::to_string(stage.c.frameCount) + " frames");
}
void Effects(benchmark::internal::Benchmark* b) {
  for (int effect : {0,  1,   5,   7,   14,  19,  24,  27,  28,  29,  30,  34,  36,  38,  88, 82,
                     83, 105, 106, 107, 108, 110, 47,  55,  61,  70,  74,  78,  84,  86,  97, 98,
                     99, 101, 111, 114, 115, 116, 118, 120, 124, 128, 132, 133, 134, 138, 139})
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) b->Args({w, h, effect});
}
BENCHMARK(BM_EffectFrame)->Apply(Effects);

// The engine's own cost of a frame: a routine that draws nothing.
void BM_NoDrawingFrame(benchmark::State& state) {
  Stage stage(1920, 1080, -1, kFxNormalSpeed);
  for (auto _ : state) stage.Frame();
}
BENCHMARK(BM_NoDrawingFrame);

// HSTRIPES2 at 1080p drawn into a layer's image beside drawn directly.
void BM_Stripes2Realtime(benchmark::State& state) {
  Stage stage(1920, 1080, 1, kFxNormalSpeed, state.range(0) != 0);
  for (auto _ : state) stage.Frame();
}
BENCHMARK(BM_Stripes2Realtime)->Arg(0)->Arg(1);

// BLEND at 1080p drawn into a layer's image: the new image tinted there
// each frame (beside BM_MixFrame, a read-two-write-one pass).
void BM_BlendRealtime(benchmark::State& state) {
  Stage stage(1920, 1080, 117, kFxNormalSpeed, true);
  for (auto _ : state) stage.Frame(&state);
}
BENCHMARK(BM_BlendRealtime);

// FADE on a 16-bit (RGB565) picture at 1080p beside its anchor, the
// 16-bit mix of two whole frames into a third (the cross-fade's kernel).
class PixelFormatFor {
 public:
  explicit PixelFormatFor(int32_t format) : saved_(GetGlobalPixelFormat()) { SetGlobalPixelFormat(format); }
  ~PixelFormatFor() { SetGlobalPixelFormat(saved_); }
  PixelFormatFor(const PixelFormatFor&) = delete;
  PixelFormatFor& operator=(const PixelFormatFor&) = delete;

 private:
  int32_t saved_;
};

void BM_Fade16Frame(benchmark::State& state) {
  PixelFormatFor format(PIXFMT_RGB565);
  Stage stage(1920, 1080, 116, kFxNormalSpeed);
  for (auto _ : state) stage.Frame(&state);
}
BENCHMARK(BM_Fade16Frame)->Unit(benchmark::kMicrosecond);

void BM_Mix16Frame(benchmark::State& state) {
  constexpr int32_t kW = 1920, kH = 1080;
  std::vector<uint16_t> a(static_cast<size_t>(kW) * kH, 0x9A63), b(a.size(), 0x3339), out(a.size());
  int32_t level = 1;
  for (auto _ : state) {
    level = (level + 10) & 0xFF;
    const MixRecord r{a.data(), b.data(), nullptr, 0};
    MixKernel16To(r, out.data(), PixelPitch(kW), kW, kH, level, PIXFMT_RGB565, PixelPitch(kW), PixelPitch(kW),
                  BytePitch(0));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Mix16Frame)->Unit(benchmark::kMicrosecond);

// An async HLINES over 1080 rows sought to its last frame.
void BM_HLinesSeek(benchmark::State& state) {
  Stage stage(1920, 1080, 36, kFxNormalSpeed, true);
  for (auto _ : state) FxCatchUp(&stage.c, stage.c.frameCount);
}
BENCHMARK(BM_HLinesSeek)->Unit(benchmark::kMillisecond);

// PUZZLE's tile order for 5-pixel tiles at 1080p (385 x 217 tiles).
void BM_PuzzleOrder(benchmark::State& state) {
  std::vector<int32_t> order(385 * 217);
  SeedRandom(1);
  for (auto _ : state) {
    PuzzleOrder(static_cast<int32_t>(order.size()), order.data());
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(BM_PuzzleOrder)->Unit(benchmark::kMillisecond);

// Water and strudel at 1080p on one thread (1) and with row workers (0).
void BM_RippleThreads(benchmark::State& state) {
  FxSetRowWorkers(static_cast<int32_t>(state.range(1)));
  Stage stage(1920, 1080, static_cast<int32_t>(state.range(0)), kFxSlowSpeed);
  for (auto _ : state) stage.Frame(&state);
  FxSetRowWorkers(0);
}
BENCHMARK(BM_RippleThreads)->Args({134, 1})->Args({134, 0})->Args({138, 1})->Args({138, 0})->UseRealTime();

// The scaled copy of a picture that crush and zoom make: allocated for
// the frame and freed again (0), or scaled into a bitmap kept for the whole
// transition (1). 1080p scaled to 1536 x 864.
void BM_ScaledCopy(benchmark::State& state) {
  Bitmap* picture = BitmapNew(1920, 1080, 0, nullptr);
  BitmapFillRect(picture, 0, 0, 1920, 1080, 0x336699);
  Bitmap* kept = state.range(0) != 0 ? BitmapNew(1536, 864, 0, nullptr) : nullptr;
  for (auto _ : state) {
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    BitmapSetScale(picture, nullptr, nullptr, 0, 0, kept, 1920, 1080, 1536, 864, 0, 0, &bitmap, &mask,
                   &alpha);
    benchmark::DoNotOptimize(bitmap);
    if (kept == nullptr && bitmap != nullptr) BitmapFree(bitmap);
  }
  if (kept != nullptr) BitmapFree(kept);
  BitmapFree(picture);
}
BENCHMARK(BM_ScaledCopy)->Arg(0)->Arg(1);

// The set-up of water, strudel and dissolve at 1080p (tables and noise).
void BM_SetUp(benchmark::State& state) {
  for (auto _ : state) Stage stage(1920, 1080, static_cast<int32_t>(state.range(0)), kFxNormalSpeed);
}
BENCHMARK(BM_SetUp)->Arg(134)->Arg(138)->Arg(139)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
