/*
 * Passes a display's requests about its pictures, hardware brushes and double buffer to the
 * service registered for each, and decides what happens when the lookup gives null. Picture
 * requests then fall back on the scene's own picture functions, while brush and buffer requests do
 * nothing and report 0 where they return a result. The service is looked up on every call and no
 * pointer is kept here, so making and freeing a picture each choose their path separately.
 */
#include "display/display_scene.h"

#include "base/error_codes.h"
#include "display/display.h"
#include "runtime/library_services.h"
#include "runtime/object_registry.h"
#include "scene/picture.h"

namespace qz {

namespace {
const DisplayPictureService* Pictures() { return FindService<DisplayPictureService>(); }
const HardwareBrushService* Brushes() { return FindService<HardwareBrushService>(); }
}  // namespace

int MakeDisplayPicture(VmState* state, const BGPicFill& fill, int32_t width, int32_t height,
                       BGPicNode** out) {
  ObjectID own{0, nullptr};
  if (const DisplayPictureService* pictures = Pictures())
    return pictures->make(state, &own, fill, width, height, out);
  // Without the brush library no texture brush can exist.
  if (fill.kind == BGFILL_TEXTURE) return ObjectNotFound(fill.textureBrush, ERR_FINDBRUSH);
  // Only colour and gradient fills get this far, since a texture fill has already returned its
  // error.
  return CreatePlainFilledBGPic(&own, fill, width, height, out);
}

void FreeDisplayPicture(VmState* state, BGPicNode* picture) {
  if (const DisplayPictureService* pictures = Pictures()) {
    // The service frees by object ID, so the ID is taken from the node's header.
    pictures->free(state, ObjectIdOf(&picture->head));
  } else if (PictureInUse(picture)) {
    // The node must outlive whatever still shows it, so it is only marked here;
    // FlushDisplayPictures releases it on a later call.
    picture->pendingFree = 1;
  } else {
    FreeBGPic(state, picture);
  }
}

void FlushDisplayPictures(VmState* state) {
  if (const DisplayPictureService* pictures = Pictures())
    pictures->flush(state);
  else
    FreePendingBGPics(state);
}

void FreeAllDisplayPictures(VmState* state) {
  if (const DisplayPictureService* pictures = Pictures())
    pictures->freeAll(state);
  else
    FreeEveryBGPic(state);
}

// The brush ID is cleared before either path runs, so without the service the caller is left with
// an empty one.
int MakeDisplayBackfill(VmState* state, const DisplayBackfill& fill, int32_t width, int32_t height,
                        BGPicNode** out, ObjectID* brush) {
  *brush = ObjectID{};
  if (const DisplayPictureService* pictures = Pictures())
    return pictures->makeBackfill(state, fill, width, height, out, brush);
  ObjectID own{0, nullptr};
  return CreateBlankBGPic(&own, width, height, fill.color, out);
}

void FreeDisplayBackfillBrush(VmState* state, ObjectID brush) {
  if (const DisplayPictureService* pictures = Pictures()) pictures->freeBackfillBrush(state, brush);
}

void FreeDisplayBrushes(VmState* state, Display* display) {
  if (const HardwareBrushService* brushes = Brushes()) brushes->freeOfDisplay(state, display);
}

int DetachDisplayBrushes(Display* display) {
  const HardwareBrushService* brushes = Brushes();
  // A missing service counts as success, so a display without brushes can still close its window.
  return brushes != nullptr ? brushes->detach(display) : 0;
}

int RestoreDisplayBrushes(Display* display) {
  const HardwareBrushService* brushes = Brushes();
  return brushes != nullptr ? brushes->restore(display) : 0;
}

int ResizeDisplayBuffers(Display* display, bool windowResized, int scale) {
  const DisplayBufferService* buffers = FindService<DisplayBufferService>();
  // The default scale of -1 is passed on unchanged; the service interprets it.
  return buffers != nullptr ? buffers->resize(display, windowResized, scale) : 0;
}

void ReleaseDisplayBuffers(VmState* state, Display* display) {
  const DisplayBufferService* buffers = FindService<DisplayBufferService>();
  if (buffers != nullptr) buffers->release(state, display);
}

void EndDisplaySelect(VmState* state, Display* display) {
  const DisplayBufferService* buffers = FindService<DisplayBufferService>();
  if (buffers != nullptr) buffers->endSelect(state, display);
}

}  // namespace qz
