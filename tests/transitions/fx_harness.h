// Runs one effect routine on a headless screen: a bitmap standing for the
// display, with the transition rectangle placed inside it, a coordinate-
// coded new image (pixel (x, y) = x << 12 | y, which the old screen colour
// can never be) and a record of every frame. No display, no X, no waits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/memory.h"
#include "display/display.h"
#include "graphics/bgpic.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "transitions/fx_context.h"
#include "transitions/fx_engine.h"
#include "transitions/transitionfx.h"

namespace qz::test {

inline constexpr uint32_t kOldColour = 0xFFFFFF;

inline uint32_t Code(int32_t x, int32_t y) {
  return static_cast<uint32_t>(x) << 12 | static_cast<uint32_t>(y);
}

// Counts what the engine shows; the frames themselves are read back from
// the screen bitmap.
struct ShownRects {
  static inline int64_t pixels = 0;
  static void Refresh(Bitmap*, int32_t, int32_t, Display*, int32_t w, int32_t h) { pixels += int64_t{w} * h; }
  static void Recompose(VmState*, Display*, int32_t, int32_t, int32_t w, int32_t h) {
    pixels += int64_t{w} * h;
  }
};

class FxHarness {
 public:
  // A W x H rectangle at (x0, y0) of a screen `margin` pixels larger on
  // every side.
  FxHarness(int32_t W, int32_t H, int32_t effect, int32_t speed, int32_t parameter = kFxRandomParameter,
            int32_t margin = 2)
      : margin_(margin) {
    Make(W, H, effect, speed, parameter);
  }
  // Drawing into a layer's own image: shown piece by piece, or (reversed)
  // hidden piece by piece from the whole image.
  struct Realtime {
    bool reverse;
  };
  FxHarness(int32_t W, int32_t H, int32_t effect, int32_t speed, Realtime realtime) : margin_(2) {
    Make(W, H, effect, speed, kFxRandomParameter);
    c.realtime = true;
    c.reverse = realtime.reverse ? 1 : 0;
    c.drawBitmap = BitmapNew(W, H, 0, nullptr);
    c.drawMask = MaskNew(c.drawBitmap, W, H, 1, nullptr, BytePitch(0));
    if (realtime.reverse) FxShowPiece(&c, 0, 0, W, H, true);
  }
  // The layer's visibility: every bit of its mask is `set`.
  bool MaskIs(bool set) const {
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        if ((BitmapReadPixel(c.drawMask, x, y, 1) != 0) != set) return false;
    return true;
  }

 private:
  void Make(int32_t W, int32_t H, int32_t effect, int32_t speed, int32_t parameter) {
    const int32_t margin = margin_;
    const int32_t sw = W + 2 * margin, sh = H + 2 * margin;
    screen = BitmapNew(sw, sh, 0, nullptr);
    image = BitmapNew(W, H, 0, nullptr);
    BitmapFillRect(screen, 0, 0, sw, sh, kOldColour);
    {
      ScopedPixelLock lock(image, kLockWrite);
      auto* px = static_cast<uint32_t*>(lock->pixels);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) px[static_cast<size_t>(y) * lock->rowLength + x] = Code(x, y);
    }
    display = static_cast<Display*>(MemAlloc(sizeof(Display), true));
    picture = static_cast<BGPicNode*>(MemAlloc(sizeof(BGPicNode), true));
    picture->width = display->width = sw;
    picture->height = display->height = sh;
    display->bgpic = picture;
    display->screenBitmap = screen;
    FxServices services;
    services.refresh = ShownRects::Refresh;
    services.recompose = ShownRects::Recompose;
    SetFxServices(&services);
    c.display = display;
    c.effect = effect;
    c.speed = c.savedSpeed = speed;
    c.parameter = parameter;
    c.x = margin;
    c.y = margin;
    c.width = W;
    c.height = H;
    c.newImage = image;
    c.routine = FxDispatch(effect).routine;
    c.freeRoutine = FxDispatch(effect).free;
  }

 public:
  ~FxHarness() {
    if (c.freeRoutine != nullptr) c.freeRoutine(&c, 1);
    MemFree(c.priv);
    if (c.drawBitmap != nullptr) BitmapFree(c.drawBitmap);
    if (c.drawMask != nullptr) MaskFree(c.drawMask);
    SetFxServices(nullptr);
    BitmapFree(screen);
    BitmapFree(image);
    MemFree(display);
    MemFree(picture);
  }

  int Setup() {
    c.phase = FXP_SETUP;
    const int err = c.routine(&c, nullptr);
    c.phase = FXP_FRAME;
    return err;
  }
  // One frame; true once it was the last.
  bool Step() {
    int32_t done = 0;
    EXPECT_EQ(FxStepFrame(&c, &done), 0);
    return done != 0;
  }
  // Frames until done (at most `limit`), each checked: nothing outside the
  // rectangle changes and every pixel inside is old or its own new value.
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
  // The whole rectangle shows the new image.
  bool Complete() const {
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        if (!Shown(x, y)) return false;
    return true;
  }
  void CheckFrame(int32_t frame) const {
    const int32_t sw = screen->width, sh = screen->height;
    for (int32_t y = 0; y < sh; ++y) {
      for (int32_t x = 0; x < sw; ++x) {
        const uint32_t v = BitmapReadPixel(screen, x, y, 0);
        const int32_t rx = x - margin_, ry = y - margin_;
        const bool inside = rx >= 0 && ry >= 0 && rx < c.width && ry < c.height;
        if (inside ? (v != kOldColour && v != Code(rx, ry)) : v != kOldColour) {
          ADD_FAILURE() << "frame " << frame << ": pixel (" << rx << ", " << ry << ") is " << std::hex << v;
          return;
        }
      }
    }
  }

  Bitmap* screen = nullptr;
  Bitmap* image = nullptr;
  Display* display = nullptr;
  BGPicNode* picture = nullptr;
  FxContext c;

 private:
  int32_t margin_;
};

}  // namespace qz::test
