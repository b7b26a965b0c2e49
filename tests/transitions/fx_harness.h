// Runs one effect routine on the headless screen of fx_stage.h and checks
// every frame: the frames themselves are read back from the screen bitmap.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fx_stage.h"

namespace qz::test {

// Counts what the engine shows.
struct ShownRects {
  static inline int64_t pixels = 0;
  static void Refresh(Bitmap*, int32_t, int32_t, Display*, int32_t w, int32_t h) { pixels += int64_t{w} * h; }
  static void Recompose(VmState*, Display*, int32_t, int32_t, int32_t w, int32_t h) {
    pixels += int64_t{w} * h;
  }
};

// Effects that show every pixel of the new image only at its own place.
inline bool DrawsInPlace(int32_t effect) { return !FxSeeksDirectly(effect) && (effect < 47 || effect > 54); }

class FxHarness : public FxStage {
 public:
  // A W x H rectangle at (margin, margin) of a screen `margin` pixels larger
  // on every side.
  FxHarness(int32_t W, int32_t H, int32_t effect, int32_t speed, int32_t parameter = kFxRandomParameter,
            int32_t margin = 2)
      : FxHarness(Spec(W, H, effect, speed, parameter, margin)) {}
  // Drawing into a layer's own image: shown piece by piece, or (reversed)
  // hidden piece by piece from the whole image.
  struct Realtime {
    bool reverse;
  };
  FxHarness(int32_t W, int32_t H, int32_t effect, int32_t speed, Realtime realtime)
      : FxHarness(RealtimeSpec(W, H, effect, speed, realtime.reverse)) {}
  explicit FxHarness(const FxRequestSpec& spec) : FxStage(spec), margin_(spec.margin) {
    FxServices services;
    services.refresh = ShownRects::Refresh;
    services.recompose = ShownRects::Recompose;
    SetFxServices(&services);
  }
  ~FxHarness() { SetFxServices(nullptr); }

  // The layer's visibility: wholly shown (`set`) or wholly hidden.
  bool MaskIs(bool set) const { return LayerIs(set); }
  // One frame; true once it was the last.
  bool Step() {
    bool last = false;
    EXPECT_EQ(FxStage::Step(&last), 0);
    return last;
  }
  // Frames until done (at most `limit`), each checked: nothing outside the
  // rectangle changes and, for the effects that draw in place, every pixel
  // inside is old or its own new value.
  int32_t Run(int32_t limit = 1 << 20) {
    int32_t frames = 0;
    while (frames < limit) {
      ++frames;
      const bool last = Step();
      CheckFrame(frames);
      if (last || ::testing::Test::HasFailure()) break;
    }
    return frames;
  }
  uint32_t At(int32_t x, int32_t y) const { return BitmapReadPixel(screen, margin_ + x, margin_ + y, 0); }
  bool Shown(int32_t x, int32_t y) const { return At(x, y) == Code(x, y); }
  // The frame checks read the screen under one lock: a lock for each pixel
  // (BitmapReadPixel) was most of these tests' time under the sanitizers.
  // Pixel (x, y) of a locked bitmap as BitmapReadPixel reads it (0 off it).
  static uint32_t ReadLocked(const ScopedPixelLock& lock, const Bitmap* bitmap, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return 0;
    return ReadPixelRGB(&*lock, x, y);
  }
  // The whole rectangle shows the new image.
  bool Complete() const {
    ScopedPixelLock lock(screen, 0);
    if (!lock.ok()) return false;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        if (ReadLocked(lock, screen, margin_ + x, margin_ + y) != Code(x, y)) return false;
    return true;
  }
  void CheckFrame(int32_t frame) const {
    const int32_t sw = screen->width, sh = screen->height;
    const bool inPlace = DrawsInPlace(c.effect);
    ScopedPixelLock lock(screen, 0);
    if (!lock.ok()) {
      ADD_FAILURE() << "frame " << frame << ": the screen cannot be read";
      return;
    }
    for (int32_t y = 0; y < sh; ++y) {
      for (int32_t x = 0; x < sw; ++x) {
        const uint32_t v = ReadLocked(lock, screen, x, y);
        const int32_t rx = x - margin_, ry = y - margin_;
        const bool inside = rx >= 0 && ry >= 0 && rx < c.width && ry < c.height;
        if (inside ? inPlace && v != kOldColour && v != Code(rx, ry) : v != kOldColour) {
          ADD_FAILURE() << "frame " << frame << ": pixel (" << rx << ", " << ry << ") is " << std::hex << v;
          return;
        }
      }
    }
  }
  // Paints the rectangle on the screen with an old picture of its own:
  // pixel (x, y) = OldCode(x, y); before Setup.
  static uint32_t OldCode(int32_t x, int32_t y) { return 0x800000 | Code(x, y); }
  void PaintOld() {
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        BitmapWritePixel(screen, margin_ + x, margin_ + y, OldCode(x, y), 0);
  }
  // What the rectangle shows now: the screen's pixels, or, in realtime
  // mode, the layer image's pixels with their visibility in the top byte.
  std::vector<uint32_t> Picture() const {
    std::vector<uint32_t> out;
    Bitmap* const from = c.realtime ? c.drawBitmap : screen;
    ScopedPixelLock lock(from, 0);
    if (!lock.ok()) {
      ADD_FAILURE() << "the picture cannot be read";
      return out;
    }
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        if (!c.realtime) {
          out.push_back(ReadLocked(lock, from, margin_ + x, margin_ + y));
        } else {
          const uint32_t shown = Visibility(x, y);
          out.push_back(shown << 24 | (shown != 0 ? ReadLocked(lock, from, x, y) : 0u));
        }
      }
    }
    return out;
  }

 private:
  static FxRequestSpec Spec(int32_t W, int32_t H, int32_t effect, int32_t speed, int32_t parameter,
                            int32_t margin) {
    FxRequestSpec s = MakeRequest(W, H, effect, speed);
    s.parameter = parameter;
    s.margin = margin;
    return s;
  }
  static FxRequestSpec RealtimeSpec(int32_t W, int32_t H, int32_t effect, int32_t speed, bool reverse) {
    return MakeRequest(W, H, effect, speed, true, reverse);
  }

  int32_t margin_;
};

// Names the tests run once per effect ("effect12").
inline std::string EffectParamName(const ::testing::TestParamInfo<int32_t>& info) {
  return "effect" + std::to_string(info.param);
}

}  // namespace qz::test
