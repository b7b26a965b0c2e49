// A transition request as the engine hands it to an effect routine, on a
// headless screen: a bitmap standing for the display with the transition
// rectangle placed in it (partly off it if asked), a coordinate-coded new
// image (pixel (x, y) = x << 12 | y, which the old screen colour can never
// be), drawn directly or into a layer's own image (showing or hiding it).
// No display, no X, no waits; shared by the tests, the fuzzer and the
// benchmarks.
#pragma once

#include <cstdint>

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

struct FxRequestSpec {
  int32_t width = 64, height = 48;
  int32_t effect = 0, speed = kFxNormalSpeed, parameter = kFxRandomParameter;
  // The screen (0: the rectangle with `margin` pixels on every side) and
  // the rectangle's place on it.
  int32_t screenWidth = 0, screenHeight = 0;
  int32_t margin = 2;
  int32_t x = INT32_MIN, y = INT32_MIN;  // INT32_MIN: at (margin, margin)
  bool realtime = false, reverse = false;
};

inline FxRequestSpec MakeRequest(int32_t W, int32_t H, int32_t effect, int32_t speed, bool realtime = false,
                                 bool reverse = false) {
  FxRequestSpec s;
  s.width = W;
  s.height = H;
  s.effect = effect;
  s.speed = speed;
  s.realtime = realtime;
  s.reverse = reverse;
  return s;
}

class FxStage {
 public:
  explicit FxStage(const FxRequestSpec& spec) {
    const int32_t W = spec.width, H = spec.height;
    const int32_t sw = spec.screenWidth > 0 ? spec.screenWidth : W + 2 * spec.margin;
    const int32_t sh = spec.screenHeight > 0 ? spec.screenHeight : H + 2 * spec.margin;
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
    const FxEntry& entry = FxDispatch(spec.effect);
    c.display = display;
    c.effect = entry.standIn ? 0 : spec.effect;
    c.speed = c.savedSpeed = spec.speed;
    c.parameter = spec.parameter;
    c.x = spec.x == INT32_MIN ? spec.margin : spec.x;
    c.y = spec.y == INT32_MIN ? spec.margin : spec.y;
    c.width = W;
    c.height = H;
    c.newImage = image;
    c.routine = entry.routine;
    c.freeRoutine = entry.free;
    c.realtime = spec.realtime;
    c.reverse = spec.reverse ? 1 : 0;
    if (spec.realtime) {
      // The fades show a layer through an alpha channel, the others
      // through a mask.
      c.drawBitmap = BitmapNew(W, H, 0, nullptr);
      if (FxFades(c.effect))
        c.drawAlpha = AlphaNew(W, H, 1, nullptr, BytePitch(0));
      else
        c.drawMask = MaskNew(c.drawBitmap, W, H, 1, nullptr, BytePitch(0));
      if (spec.reverse) FxShowPiece(&c, 0, 0, W, H, true);
    }
  }
  FxStage(const FxStage&) = delete;
  FxStage& operator=(const FxStage&) = delete;
  ~FxStage() {
    if (c.freeRoutine != nullptr) c.freeRoutine(&c, 1);
    MemFree(c.priv);
    if (c.drawBitmap != nullptr) BitmapFree(c.drawBitmap);
    if (c.drawMask != nullptr) MaskFree(c.drawMask);
    if (c.drawAlpha != nullptr) AlphaFree(c.drawAlpha);
    if (c.oldImage != nullptr) BitmapFree(c.oldImage);
    if (c.newMask != nullptr && ownsMask) MaskFree(c.newMask);
    BitmapFree(screen);
    BitmapFree(image);
    MemFree(display);
    MemFree(picture);
  }

  // A new image whose mask shows pixel (x, y) where keep(x, y) holds;
  // before Setup.
  template <typename Keep>
  void MaskNewImage(Keep keep) {
    c.newMask = MaskNew(image, c.width, c.height, 1, nullptr, BytePitch(0));
    ownsMask = true;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        BitmapWritePixel(c.newMask, x, y, keep(x, y) ? 0 : 1, 1);  // mode 0 sets, 1 clears
  }

  // Set-up as the engine does it: the old image first when the effect
  // needs one, then the routine in phase 0. 0 or an error.
  int Setup() {
    if (FxNeedsOldImage(c.effect, c.realtime))
      if (int err = FxGrabOldImage(&c)) return err;
    c.phase = FXP_SETUP;
    const int err = c.routine(&c, nullptr);
    c.phase = FXP_FRAME;
    return err;
  }
  // One frame: 0 or the routine's error, *last set on the last frame.
  int Step(bool* last) {
    int32_t done = 0;
    const int err = FxStepFrame(&c, &done);
    *last = done != 0;
    return err;
  }

  // Realtime: how much of the layer's pixel (x, y) shows, 0..255.
  uint32_t Visibility(int32_t x, int32_t y) const {
    if (c.drawAlpha != nullptr) {
      ScopedPixelLock l(c.drawAlpha, 0);
      return l.ok() ? l.bytes()[static_cast<intptr_t>(y) * l->rowLength + x] : 0u;
    }
    return BitmapReadPixel(c.drawMask, x, y, 1) != 0 ? 255u : 0u;
  }
  // Realtime: every pixel of the layer wholly shown, or wholly hidden.
  bool LayerIs(bool shown) const {
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        if (Visibility(x, y) != (shown ? 255u : 0u)) return false;
    return true;
  }

  Bitmap* screen = nullptr;
  Bitmap* image = nullptr;
  Display* display = nullptr;
  BGPicNode* picture = nullptr;
  FxContext c;
  bool ownsMask = false;
};

}  // namespace qz::test
