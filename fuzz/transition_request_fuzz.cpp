// Transition requests as the engine hands them to the effect routines: an
// effect, speed and parameter of any value, a rectangle of 1..70 pixels
// placed partly off the screen, drawn directly or into a layer's own image
// (showing or hiding it), with seeks of an asynchronous run. Every run must
// draw exactly its frame count, change nothing outside its rectangle, end
// on the exact final picture, and a seek must equal a fresh run of as many
// frames.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"
#include "base/random.h"
#include "display/display.h"
#include "graphics/bgpic.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "transitions/fx_context.h"
#include "transitions/fx_engine.h"
#include "transitions/transitionfx.h"

namespace {

using namespace qz;

constexpr uint32_t kOld = 0xFFFFFF;

struct Input {
  const uint8_t* p;
  const uint8_t* end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  int32_t Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return static_cast<int32_t>(v);
  }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

void NoRefresh(Bitmap*, int32_t, int32_t, Display*, int32_t, int32_t) {}
void NoRecompose(VmState*, Display*, int32_t, int32_t, int32_t, int32_t) {}

// One context over a screen of its own.
struct Run {
  Display* display = nullptr;
  BGPicNode* picture = nullptr;
  Bitmap* screen = nullptr;
  FxContext c;

  Run(Bitmap* image, int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t effect, int32_t speed,
      int32_t parameter, bool realtime, bool reverse) {
    screen = BitmapNew(sw, sh, 0, nullptr);
    BitmapFillRect(screen, 0, 0, sw, sh, kOld);
    display = static_cast<Display*>(MemAlloc(sizeof(Display), true));
    picture = static_cast<BGPicNode*>(MemAlloc(sizeof(BGPicNode), true));
    picture->width = display->width = sw;
    picture->height = display->height = sh;
    display->bgpic = picture;
    display->screenBitmap = screen;
    const FxEntry& e = FxDispatch(effect);
    c.display = display;
    c.effect = e.standIn ? 0 : effect;
    c.routine = e.routine;
    c.freeRoutine = e.free;
    c.speed = c.savedSpeed = speed;
    c.parameter = parameter;
    c.x = x;
    c.y = y;
    c.width = image->width;
    c.height = image->height;
    c.newImage = image;
    c.realtime = realtime;
    c.reverse = reverse ? 1 : 0;
    if (realtime) {
      c.drawBitmap = BitmapNew(c.width, c.height, 0, nullptr);
      c.drawMask = MaskNew(c.drawBitmap, c.width, c.height, 1, nullptr, BytePitch(0));
      if (reverse) FxShowPiece(&c, 0, 0, c.width, c.height, true);
    }
  }
  ~Run() {
    if (c.freeRoutine != nullptr) c.freeRoutine(&c, 1);
    MemFree(c.priv);
    if (c.drawBitmap != nullptr) BitmapFree(c.drawBitmap);
    if (c.drawMask != nullptr) MaskFree(c.drawMask);
    BitmapFree(screen);
    MemFree(display);
    MemFree(picture);
  }
  bool Setup() {
    c.phase = FXP_SETUP;
    const int err = c.routine(&c, nullptr);
    c.phase = FXP_FRAME;
    return err == 0 && c.frameCount >= 1;
  }
  bool Step() {
    int32_t done = 0;
    Check(FxStepFrame(&c, &done) == 0);
    return done != 0;
  }
};

bool SameMask(Bitmap* a, Bitmap* b, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (BitmapReadPixel(a, x, y, 1) != BitmapReadPixel(b, x, y, 1)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, data + size};
  const int32_t w = 1 + in.Byte() % 70, h = 1 + in.Byte() % 70;
  const int32_t effect = in.Byte() % kFxEffectCount;
  const int32_t speed = in.Word(), parameter = in.Word();
  const uint8_t flags = in.Byte();
  const bool realtime = flags & 1, reverse = realtime && (flags & 2);
  // The rectangle may stand partly off the screen.
  const int32_t sw = 1 + in.Byte() % 90, sh = 1 + in.Byte() % 90;
  const int32_t x = static_cast<int8_t>(in.Byte()) % 80, y = static_cast<int8_t>(in.Byte()) % 80;
  const uint8_t seed = in.Byte();
  FxServices services;
  services.refresh = NoRefresh;
  services.recompose = NoRecompose;
  SetFxServices(&services);

  Bitmap* image = BitmapNew(w, h, 0, nullptr);
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i) BitmapWritePixel(image, i, j, static_cast<uint32_t>(i << 12 | j), 0);
  {
    Run run(image, sw, sh, x, y, effect, speed, parameter, realtime, reverse);
    SeedRandom(seed);
    Check(run.Setup());
    int32_t frames = 0;
    bool last = false;
    while (!last && frames <= run.c.frameCount) {
      last = run.Step();
      ++frames;
      // An async run may be sought anywhere and go on from there.
      if (realtime && in.p < in.end && (in.Byte() & 7) == 0) {
        const int32_t to = in.Byte() % (run.c.frameCount + 1);
        Check(FxCatchUp(&run.c, to) == 0);
        SeedRandom(seed);
        Run fresh(image, sw, sh, x, y, effect, speed, parameter, true, reverse);
        Check(fresh.Setup());
        for (int32_t i = 0; i < to; ++i) fresh.Step();
        Check(SameMask(run.c.drawMask, fresh.c.drawMask, w, h));
        frames = to;
        last = false;
        if (to == run.c.frameCount) break;
      }
    }
    Check(frames == run.c.frameCount);
    for (int32_t j = 0; j < sh; ++j) {
      for (int32_t i = 0; i < sw; ++i) {
        const uint32_t v = BitmapReadPixel(run.screen, i, j, 0);
        const int32_t rx = i - x, ry = j - y;
        const bool inside = rx >= 0 && ry >= 0 && rx < w && ry < h;
        // Directly drawn: the new image inside, nothing outside.
        Check(realtime ? v == kOld : v == (inside ? static_cast<uint32_t>(rx << 12 | ry) : kOld));
      }
    }
    if (realtime) {
      for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i)
          Check(BitmapReadPixel(run.c.drawMask, i, j, 1) == (reverse ? 0u : 1u));
    }
  }
  BitmapFree(image);
  SetFxServices(nullptr);
  return 0;
}
