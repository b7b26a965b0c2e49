// One running transition and the contract every effect routine keeps:
// called with the context in phase 0 (set-up: its private state, the
// resolved step in `speed`, the frame count) and then once per frame in
// phase 1, drawing the pieces that frame reveals with FxDraw and setting
// *done on the last. The engine makes the target visible before a frame,
// pushes the frame to the screen after it and counts the frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "base/memory.h"
#include "base/object_id.h"

namespace qz {

struct BGPicNode;
struct Bitmap;
struct Display;
struct LayerStateImage;
struct VmState;
struct LayerNode;

enum FxPhase : int32_t { FXP_SETUP = 0, FXP_FRAME = 1, FXP_SEEK = 2 };

struct FxContext;
using FxRoutine = int (*)(FxContext* context, int32_t* done);
using FxFreeRoutine = void (*)(FxContext* context, int32_t completed);

// The rectangles a frame changed, shown together after it.
struct FxDirty {
  static constexpr int kRoom = 64;
  int32_t count = 0;
  int32_t rects[kRoom][4];
  int32_t bx1 = 0, by1 = 0, bx2 = 0, by2 = 0;  // bounding box, exclusive corners
};

struct FxContext {
  VmState* state = nullptr;
  Display* display = nullptr;
  FxRoutine routine = nullptr;
  FxFreeRoutine freeRoutine = nullptr;
  int32_t kind = 0;  // ObjectType of the target; 3 and 13 become 22 with a layer
  int32_t effect = 0;
  ObjectID id{};
  int32_t x = 0, y = 0;  // the rectangle on the display
  int32_t width = 0, height = 0;
  int32_t speed = 0, savedSpeed = 0, parameter = 0;
  int32_t reverse = 0, async = 0;
  bool noBorderFade = false;
  // A layer shown against a substitute picture: the effects that need the
  // old screen run in the layer's image, between what the display shows
  // without the layer and the layer over it.
  bool bgpicemu = false;
  // Looked up by its ID at every frame: the script may free it meanwhile.
  ObjectID substitute{};
  bool newFromSubstitute = false;  // the new image was composed from it

  // The picture that appears: its planes and which of them the engine frees.
  Bitmap* newImage = nullptr;
  Bitmap* newMask = nullptr;
  Bitmap* newAlpha = nullptr;
  bool ownsNewImage = false, ownsNewMask = false, ownsNewAlpha = false;
  Bitmap* oldScreen = nullptr;  // a picture switch: the screen before it
  // What the rectangle showed before (W x H, owned), for the effects that
  // move or blend the old picture.
  Bitmap* oldImage = nullptr;

  // The target layer, its position when the engine inserted it, and what
  // realtime drawing replaced of it.
  LayerNode* layer = nullptr;
  BGPicNode* layerPicture = nullptr;
  bool insertedLayer = false;
  bool realtime = false;
  bool forceRealtime = false;  // composed every frame even when nothing covers it
  bool layerHeld = false;
  // The scrolls move the layer itself: where it stands (its requested
  // position) when they start, and goes back to when they end hidden or
  // are cut short.
  bool movesLayer = false;
  int32_t homeX = 0, homeY = 0;
  Bitmap* drawBitmap = nullptr;  // realtime: the layer's image while it runs
  Bitmap* drawMask = nullptr;
  Bitmap* drawAlpha = nullptr;
  LayerStateImage* drawState = nullptr;
  // The transformed and drawn states the drawing stands in for.
  LayerStateImage* savedTransformed = nullptr;
  LayerStateImage* savedDrawn = nullptr;
  // The layer is being rebuilt: it has its own images back meanwhile.
  bool drawDetached = false;
  // Taking up a rebuilt layer failed: the layer shows its own image, and
  // the transition only ends.
  int32_t rebuildError = 0;
  // The layer was freed under the transition: it let go of it and only ends.
  bool layerGone = false;

  int32_t* useCounter = nullptr;  // lowered once at the end
  BGPicNode* picture = nullptr;   // a picture switch: the new picture
  // Without layers the frames are drawn into the display's picture itself:
  // what the last frame left there, kept when the script first draws into
  // the picture after a frame, to tell its drawing apart from the frames.
  Bitmap* shownFrame = nullptr;
  bool shownKept = false;

  int32_t phase = FXP_SETUP;
  int32_t frame = 0, frameCount = 0;
  bool catchingUp = false;
  bool finished = false;
  bool drawnLast = false;  // the last frame was drawn
  bool interrupted = false;
  int32_t pictureWidth = 0, pictureHeight = 0;  // checked between frames

  // How far a fading effect has faded the layer in, 0..255 (-1: it has
  // not said; the frames' progress stands for it).
  int32_t fadeLevel = -1;

  void* priv = nullptr;  // the routine's state (MemAlloc, zero-filled), freed by the engine
  FxDirty dirty;
};

// The routine's private state: made zero-filled in phase 0 (null when
// memory runs out: the routine returns ERR_MEM), then the same record.
template <typename T>
T* FxState(FxContext* c) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (c->priv == nullptr && c->phase == FXP_SETUP) c->priv = MemAlloc(sizeof(T), true);
  return static_cast<T*>(c->priv);
}

// Draws the piece (rx, ry, w, h) of the new image at its own place in the
// rectangle: onto the display, or into the layer's image in realtime mode
// (where a reversed transition hides the piece instead). Pieces are
// clipped to the new image; an empty one draws nothing.
void FxDraw(FxContext* c, int64_t rx, int64_t ry, int64_t w, int64_t h);
// The whole new image.
inline void FxDrawAll(FxContext* c) { FxDraw(c, 0, 0, c->width, c->height); }

// A picture a routine moves about: an image with its mask or alpha.
struct FxImage {
  Bitmap* image = nullptr;
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
};
inline FxImage FxNewImage(const FxContext* c) { return FxImage{c->newImage, c->newMask, c->newAlpha}; }
inline FxImage FxOldImage(const FxContext* c) { return FxImage{c->oldImage, nullptr, nullptr}; }

// Puts the piece (sx, sy, w, h) of a picture at (dx, dy) of the rectangle,
// clipped to both: onto the display through the picture's mask or alpha,
// or, in realtime mode, into the layer's image, made visible with the
// picture's own transparency.
void FxPut(FxContext* c, const FxImage& from, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx,
           int64_t dy);
// As FxPut, but drawn directly a piece with a mask or alpha goes over the
// old image's piece at the same place, not over what the frame showed
// there (the pieces of the effects that draw over their own earlier frames).
void FxDrawPart(FxContext* c, const FxImage& from, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx,
                int64_t dy);
// Fills a rectangle of the rectangle with a colour (visible in a layer).
void FxFill(FxContext* c, uint32_t colour, int64_t x, int64_t y, int64_t w, int64_t h);
// The whole rectangle changed this frame (a layer's alpha rewritten).
void FxDirtyAll(FxContext* c);
// A rectangle of the display (display coordinates) changed this frame.
void FxDirtyRect(FxContext* c, int32_t x, int32_t y, int32_t w, int32_t h);
// Takes a piece away again: hidden in a layer, the old image back on the
// display.
void FxErase(FxContext* c, int64_t x, int64_t y, int64_t w, int64_t h);

// The routine of an effect 0..139 and its free routine (may be null).
struct FxEntry {
  FxRoutine routine;
  FxFreeRoutine free;
  bool standIn;  // not built yet: the stripes run in its place
};
const FxEntry& FxDispatch(int32_t effect);

}  // namespace qz
