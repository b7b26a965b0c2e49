// Text objects: a text rendered once into an image that is shown, scaled,
// rotated, copied and used as a layer. Each owns its record (string,
// word-wrap table and tab record) and renders again from it, so its line
// breaks and tab positions stay those of the first rendering.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "engine/vm.h"
#include "graphics/graphics.h"
#include "text/text.h"

namespace qz {

struct TextNode {
  ObjectHeader head;  // type OBJ_TEXTOBJECT
  LibraryImage image;
  std::int32_t width, height;          // the current image
  std::int32_t baseWidth, baseHeight;  // the first rendering's size
  std::int32_t offsetX, offsetY;       // the image's corner from the text origin
  std::int32_t locked;                 // a use count: changes are refused while above 0
  std::int32_t layerHeld;              // only layers still show it
  TextRecord* record;
  DisplayOptions transform;
  std::int32_t scaledWidth, scaledHeight;  // the size asked for last
  double angle;                            // degrees, 0..360
};

ObjectHeader** TextObjectListHead();

// FindTextObject flags.
enum FindTextObjectFlags : std::uint32_t {
  FTO_MODIFY = 1,         // the caller changes it: locked ones fail, layers get a copy
  FTO_LAYER_HELD = 2,     // layer-held objects are found too
  FTO_NO_LAYER_COPY = 4,  // with FTO_MODIFY: the layers keep showing the object itself
};
// 0, ERR_LOCKEDOBJ, ERR_FINDTEXTOBJECT ("Could not find text object %d!"),
// ERR_FINDARRAY for an automatic ID, or the copy's error.
int FindTextObject(VmState* vm, ObjectID id, std::uint32_t flags, TextNode** out);

// Renders `record` as a new object under `id` (an automatic one when both
// halves are 0; *made receives it); an object of that id is freed first.
// 0 or an error; nothing is kept then.
int CreateTextObject(VmState* vm, ObjectID id, const TextRecord& record, ObjectID* made);
// Frees the object; one a layer shows stays, layer-held, for the layers.
int FreeTextObject(VmState* vm, ObjectID id);
// Shows it at (x, y) (special positions with its size, then its offset)
// with the options table at `optionArg` (0 for none).
int DisplayTextObject(VmState* vm, ObjectID id, std::int32_t x, std::int32_t y, int optionArg);
// Renders it again at width x height (the keep-aspect constant allowed)
// or turned by `angle` degrees at its current size.
int ScaleTextObject(VmState* vm, ObjectID id, std::int32_t width, std::int32_t height);
int RotateTextObject(VmState* vm, ObjectID id, double angle);
// Copies image, offsets, record and the object's data list.
int CopyTextObject(VmState* vm, ObjectID source, ObjectID dest, ObjectID* made);

void FreeAllTextObjects(VmState* vm);
void PurgeLazyTextObjects(VmState* vm);
// How layers show text objects: the TEXTOBJECT kind's layer row.
extern const LayerKindOps kTextObjectLayers;

}  // namespace qz
