// The "transitionfx" library: background pictures, brushes, text objects
// and picture parts shown, and layers shown, hidden or removed, with one of 140
// numbered transition effects played frame by frame, either waiting for
// the end or as an async draw object the script steps.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "runtime/library_module.h"

namespace qz {

struct Bitmap;
struct Display;
struct VmState;

// Effect numbers with a meaning beyond their routine.
inline constexpr int32_t kFxEffectCount = 140;  // routines 0..139
inline constexpr int32_t kFxRandomEffect = 140;
inline constexpr int32_t kFxUnnamedEffect = 113;  // runs as a random effect
inline constexpr int32_t kFxRandomParameter = -1;
inline constexpr int32_t kFxNormalSpeed = -1;
inline constexpr int32_t kFxFastSpeed = -2;
inline constexpr int32_t kFxSlowSpeed = -3;

// What the commands hand the engine: the target and how to show it.
struct FxRequest {
  VmState* state = nullptr;
  int32_t kind = 0;  // OBJ_BGPIC, OBJ_BRUSH, OBJ_TEXTOBJECT, OBJ_BGPICPART, or a layer kind:
                     // OBJ_LAYER, OBJ_HIDELAYER, OBJ_REMOVELAYER
  ObjectID id{};     // the object; for the layer kinds the position (1 = bottom) in id.number
  int32_t effect = kFxRandomEffect;
  int32_t speed = kFxNormalSpeed;
  int32_t parameter = kFxRandomParameter;
  int32_t x = 0, y = 0;                               // where an object is shown
  int32_t pictureX = 99999, pictureY = 99999;         // the picture switch's position
  int32_t srcX = 0, srcY = 0, width = 0, height = 0;  // a picture part
  int32_t layers = 0;                                 // a picture part becomes a layer
  int32_t forceRealtime = 0;
  int32_t async = 0;
  int32_t reverse = 0;
  int32_t noBorderFade = 0;  // a layer's shadow and border show fully from the first frame
  // ShowLayerFX against a substitute picture ("bgpicemu"): the effects
  // that move the old screen run in the layer's own image too.
  int32_t bgpicemu = 0;
  ObjectID substitute{};  // the picture named by "bgpic"
  int32_t restart = 0;    // set by the engine: run the request again
};

// Runs one transition: 0 when it ran to its end (or was dropped), 1 when
// an async draw object was started (its ID is then in *asyncId), or an
// error code.
int RunTransition(FxRequest& request, ObjectID* asyncId);

// A random effect 0..139 other than 113; with `excludePictureOnly` also
// none of the effects that need the old screen of a picture switch.
int32_t PickRandomEffect(bool excludePictureOnly);
bool IsPictureOnlyEffect(int32_t effect);

// Speed to pixels per frame: NORMALSPEED size / normalDiv, FASTSPEED size /
// fastDiv, SLOWSPEED size / slowDiv, another value itself; at least 1.
int32_t SpeedToStep(int32_t speed, int32_t size, int32_t normalDiv, int32_t fastDiv, int32_t slowDiv);
// Frames of a sweep over `total` pixels: ceil(total / step), plus one
// unless exact; 1 when total < 1.
int32_t FxFrameCount(int64_t total, int64_t step, int exact);

// Transitions that replace the display's picture running now (a counter:
// a callback may run one inside another).
int32_t TransitionActive();

// The engine's calls out of itself, replaced by tests to run transitions
// on a headless display and look at every frame.
struct FxServices {
  // Waits for the display's next frame; 0 or an error.
  int (*waitFrame)(VmState* state, Display* display) = nullptr;
  // One non-blocking event pass between frames; 0 or an error that ends
  // the transition (ERR_USERABORT for a quit).
  int (*eventPass)(VmState* state) = nullptr;
  // Shows a rectangle of a bitmap on the display.
  void (*refresh)(Bitmap* bitmap, int32_t x, int32_t y, Display* display, int32_t w, int32_t h) = nullptr;
  // Recomposes a rectangle of a layered display and shows it.
  void (*recompose)(VmState* state, Display* display, int32_t x, int32_t y, int32_t w, int32_t h) = nullptr;
  // Shows the rectangle (sx, sy, w, h) of `over` mixed into the same of
  // `under` at `level` (0..255) at (dx, dy) of the display's window by the
  // adapter's blended blit, leaving the display's bitmaps alone; false when
  // it cannot. Null: never.
  bool (*blend)(Bitmap* under, Bitmap* over, int32_t sx, int32_t sy, Display* display, int32_t dx, int32_t dy,
                int32_t w, int32_t h, int32_t level) = nullptr;
};
// The services in use; SetFxServices(nullptr) puts the real ones back.
const FxServices& CurrentFxServices();
void SetFxServices(const FxServices* services);

extern const LibraryModule kTransitionFxLibrary;

}  // namespace qz
