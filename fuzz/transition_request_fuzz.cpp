// Transition requests as the engine hands them to the effect routines: an
// effect, speed and parameter of any value, a rectangle of 1..70 pixels
// placed partly off the screen, drawn directly or into a layer's own image
// (showing or hiding it), with seeks of an asynchronous run or of an effect
// that draws any frame at once. Every run must
// draw exactly its frame count, change nothing outside its rectangle, end
// on the exact final picture, and a seek must equal a fresh run of as many
// frames.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/random.h"
#include "display/display.h"
#include "graphics/bgpic.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "transitions/fx_context.h"
#include "transitions/fx_engine.h"
#include "transitions/transitionfx.h"
#include "../tests/transitions/fx_stage.h"

namespace {

using namespace qz;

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

// One context over a screen of its own, built as the tests build theirs.
struct Run : test::FxStage {
  using FxStage::FxStage;
  bool SetUp() { return Setup() == 0 && c.frameCount >= 1; }
  bool Step() {
    bool last = false;
    Check(FxStage::Step(&last) == 0);
    return last;
  }
};

// What the rectangle shows: the screen, or the layer image's visible pixels.
bool SamePicture(const Run& a, const Run& b) {
  const FxContext& c = a.c;
  for (int32_t y = 0; y < c.height; ++y) {
    for (int32_t x = 0; x < c.width; ++x) {
      if (c.realtime) {
        const uint32_t va = a.Visibility(x, y), vb = b.Visibility(x, y);
        if (va != vb) return false;
        if (va != 0 && BitmapReadPixel(a.c.drawBitmap, x, y, 0) != BitmapReadPixel(b.c.drawBitmap, x, y, 0))
          return false;
      } else {
        const int32_t sx = c.x + x, sy = c.y + y;
        if (sx < 0 || sy < 0 || sx >= a.screen->width || sy >= a.screen->height) continue;
        if (BitmapReadPixel(a.screen, sx, sy, 0) != BitmapReadPixel(b.screen, sx, sy, 0)) return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, data + size};
  test::FxRequestSpec spec;
  spec.width = 1 + in.Byte() % 70;
  spec.height = 1 + in.Byte() % 70;
  spec.effect = in.Byte() % kFxEffectCount;
  spec.speed = in.Word();
  spec.parameter = in.Word();
  const uint8_t flags = in.Byte();
  spec.realtime = flags & 1;
  spec.reverse = spec.realtime && (flags & 2);
  // Effects that move the old picture run only on a picture switch, never
  // in a layer's image: the engine runs the stripes instead.
  if (spec.realtime && IsPictureOnlyEffect(spec.effect)) spec.effect = 0;
  // The scrolls move a layer itself and are never drawn into its image.
  if (FxMovesObject(spec.effect)) spec.realtime = spec.reverse = false;
  // The rectangle may stand partly off the screen.
  spec.screenWidth = 1 + in.Byte() % 90;
  spec.screenHeight = 1 + in.Byte() % 90;
  spec.x = static_cast<int8_t>(in.Byte()) % 80;
  spec.y = static_cast<int8_t>(in.Byte()) % 80;
  const uint8_t seed = in.Byte();
  const int32_t w = spec.width, h = spec.height, x = spec.x, y = spec.y;
  FxServices services;
  services.refresh = NoRefresh;
  services.recompose = NoRecompose;
  SetFxServices(&services);
  {
    Run run(spec);
    SeedRandom(seed);
    const int err = run.Setup();
    if (FxMovesObject(spec.effect) && err != 0) {
      // Refused: a speed below 1 that names none, no movement effect, or a
      // bounce too long for its table.
      const bool badSpeed = spec.speed == 0 || spec.speed < kFxSlowSpeed;
      const bool badEffect = spec.parameter < -1 || spec.parameter > 7;
      const bool longBounce = (spec.parameter == 1 || spec.parameter == 3) && spec.speed > 1000;
      Check((err == ERR_WRONGUSAGE && (badSpeed || badEffect)) || (err == ERR_MEM && longBounce));
      SetFxServices(nullptr);
      return 0;
    }
    Check(err == 0 && run.c.frameCount >= 1);
    const bool seeks = spec.realtime || FxSeeksDirectly(run.c.effect);
    int32_t frames = 0;
    bool last = false;
    while (!last && frames <= run.c.frameCount) {
      last = run.Step();
      ++frames;
      // An async run may be sought anywhere and go on from there; the
      // effects that draw any frame at once may be sought directly too.
      if (seeks && in.p < in.end && (in.Byte() & 7) == 0) {
        const int32_t to = in.Byte() % (run.c.frameCount + 1);
        Check(FxCatchUp(&run.c, to) == 0);
        SeedRandom(seed);
        Run fresh(spec);
        Check(fresh.SetUp());
        for (int32_t i = 0; i < to; ++i) fresh.Step();
        Check(SamePicture(run, fresh));
        frames = to;
        last = false;
        if (to == run.c.frameCount) break;
      }
    }
    Check(frames == run.c.frameCount);
    const int32_t sw = run.screen->width, sh = run.screen->height;
    for (int32_t j = 0; j < sh; ++j) {
      for (int32_t i = 0; i < sw; ++i) {
        const uint32_t v = BitmapReadPixel(run.screen, i, j, 0);
        const int32_t rx = i - x, ry = j - y;
        const bool inside = rx >= 0 && ry >= 0 && rx < w && ry < h;
        // Directly drawn: the new image inside, nothing outside.
        Check(spec.realtime ? v == test::kOldColour : v == (inside ? test::Code(rx, ry) : test::kOldColour));
      }
    }
    if (spec.realtime) Check(run.LayerIs(!spec.reverse));
  }
  SetFxServices(nullptr);
  return 0;
}
