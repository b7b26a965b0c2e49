// Text objects: made by rendering a record in the object mode, kept in one
// list in creation order, shown through the graphics library's image route
// and rendered again from their own record when scaled or turned. Objects
// that layers show are never freed under them: they become layer-held and
// go when no layer shows them any more.
#include "text/text_objects.h"

#include <cmath>
#include <new>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "raster/transform.h"
#include "runtime/arg_readers.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"
#include "text/text_output.h"
#include "text/text_render.h"
#include "text/text_lib_state.h"

namespace qz {

namespace {

bool IsIdentity(const double m[4]) { return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1; }

// A rendering of `record` for an object: the image at the asked size
// (0: the rendering's own) turned by `angle`. Scalable fonts are drawn at
// the asked size; the rest of the change is a transform of the image. The
// offsets stay only when nothing is turned.
struct ObjectImage {
  LibraryImage planes;
  std::int32_t offsetX = 0, offsetY = 0;
};

int RenderObjectImage(VmState* vm, TextRecord* record, std::int32_t baseWidth, std::int32_t baseHeight,
                      std::int32_t width, std::int32_t height, double angle, ObjectImage* out) {
  Font* font = record->style.font;
  const bool resized = baseWidth > 0 && (width != baseWidth || height != baseHeight);
  const double sx = resized ? static_cast<double>(width) / baseWidth : 1.0;
  const double sy = resized ? static_cast<double>(height) / baseHeight : 1.0;
  const bool fontScaled = resized && font->scalable;
  TextImage image;
  int err = RenderScaledText(vm, record, TEXTMODE_OBJECT, false, fontScaled ? sx : 1.0, fontScaled ? sy : 1.0,
                             &image);
  if (err != 0) return err;
  LibraryImage planes;
  if ((err = MakeTextPlanes(image, &planes))) return err;
  // A font that cannot be scaled is drawn at its size and the image scaled.
  const bool imageScaled = resized && !fontScaled;
  TransformMatrix m{};
  SetupTransform(&m, imageScaled ? width : 0, imageScaled ? height : 0, planes.width, planes.height, 1, 1,
                 angle);
  out->offsetX = imageScaled ? static_cast<std::int32_t>(std::lround(image.offsetX * sx)) : image.offsetX;
  out->offsetY = imageScaled ? static_cast<std::int32_t>(std::lround(image.offsetY * sy)) : image.offsetY;
  if (std::fmod(angle, 360.0) != 0) out->offsetX = out->offsetY = 0;
  if (IsIdentity(m.m)) {
    out->planes = planes;
    return 0;
  }
  LibraryImage turned;
  err = TransformLibraryImage(planes, m.m, 0, &turned);
  FreeTextPlanes(&planes);
  if (err != 0) return err;
  out->planes = turned;
  return 0;
}

void DestroyObject(VmState* vm, TextNode* o) {
  FreeTextPlanes(&o->image);
  delete o->record;
  if (vm != nullptr) FreeObjectData(vm, &o->head.data);
  MemFree(o);
}

// A new object (not yet listed) owning a copy of `record` and `image`.
int NewObject(ObjectID id, const TextRecord& record, const ObjectImage& image, TextNode** out) {
  MemPtr<TextNode> made = MemAllocPtr<TextNode>(sizeof(TextNode), true);
  if (!made) return ERR_MEM;
  try {
    made->record = new TextRecord(record);
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  TextNode* o = made.release();
  o->head.type = OBJ_TEXTOBJECT;
  o->head.idNumber = id.number;
  o->head.idPointer = id.number == 0 ? o : id.pointer;
  o->image = image.planes;
  o->width = o->baseWidth = o->scaledWidth = image.planes.width;
  o->height = o->baseHeight = o->scaledHeight = image.planes.height;
  o->offsetX = image.offsetX;
  o->offsetY = image.offsetY;
  ResetDisplayOptions(&o->transform);
  *out = o;
  return 0;
}

// A copy of `from` (not yet listed) under `id`: image, offsets, sizes,
// angle and record.
int DuplicateObject(const TextNode* from, ObjectID id, TextNode** out) {
  LibraryImage planes;
  const double identity[4] = {1, 0, 0, 1};
  if (int err = TransformLibraryImage(from->image, identity, 0, &planes)) return err;
  TextNode* o = nullptr;
  if (int err = NewObject(id, *from->record, ObjectImage{planes, from->offsetX, from->offsetY}, &o)) {
    FreeTextPlanes(&planes);
    return err;
  }
  o->baseWidth = from->baseWidth;
  o->baseHeight = from->baseHeight;
  o->scaledWidth = from->scaledWidth;
  o->scaledHeight = from->scaledHeight;
  o->angle = from->angle;
  o->transform = from->transform;
  *out = o;
  return 0;
}

// A private copy of `o` for the layers that show it: they keep their look
// while the caller changes the original.
int HandLayersACopy(TextNode* o) {
  TextNode* copy = nullptr;
  if (int err = DuplicateObject(o, ObjectID{0, nullptr}, &copy)) return err;
  copy->layerHeld = 1;
  AppendToObjectList(&TextLib().textObjects, &copy->head);
  DetachObjectFromLayers(OBJ_TEXTOBJECT, ObjectIdOf(&o->head), copy);
  return 0;
}

void ReplaceImage(TextNode* o, const ObjectImage& image) {
  FreeTextPlanes(&o->image);
  o->image = image.planes;
  o->width = image.planes.width;
  o->height = image.planes.height;
  o->offsetX = image.offsetX;
  o->offsetY = image.offsetY;
}

// Renders the object again at its asked size and angle.
int Rerender(VmState* vm, TextNode* o) {
  ObjectImage image;
  if (int err = RenderObjectImage(vm, o->record, o->baseWidth, o->baseHeight, o->scaledWidth, o->scaledHeight,
                                  o->angle, &image))
    return err;
  ReplaceImage(o, image);
  return 0;
}

int LayerImageOf(VmState*, void* record, LibraryImage* out) {
  *out = static_cast<TextNode*>(record)->image;
  return 0;
}

void PurgeForLayers(VmState* vm) { PurgeLazyTextObjects(vm); }

// A layer that enlarges or shrinks an object in a scalable font shows the
// text rendered at the new size, as ScaleTextObject makes it; turns,
// mirrors and fonts that cannot scale leave the image to be transformed.
int TransformedImageOf(VmState* vm, void* record, const double m[4], LibraryImage* out, std::int32_t* offX,
                       std::int32_t* offY) {
  auto* o = static_cast<TextNode*>(record);
  if (!ScalesOnly(m) || o->angle != 0 || !o->record->style.font->scalable) return 0;
  const double w = std::nearbyint(m[0] * o->scaledWidth), h = std::nearbyint(m[3] * o->scaledHeight);
  if (!(w >= 1 && h >= 1 && w <= 0x100000 && h <= 0x100000)) return 0;
  ObjectImage image;
  if (int err = RenderObjectImage(vm, o->record, o->baseWidth, o->baseHeight, static_cast<std::int32_t>(w),
                                  static_cast<std::int32_t>(h), 0, &image))
    return err;
  // The text's origin lies -offset from the shown image's corner, and the
  // matrix scales that distance.
  *offX = image.offsetX - static_cast<std::int32_t>(std::lround(m[0] * o->offsetX));
  *offY = image.offsetY - static_cast<std::int32_t>(std::lround(m[3] * o->offsetY));
  *out = image.planes;
  return 0;
}

int FindForLibraries(VmState* vm, ObjectID id, void** record, LibraryImage* image, std::int32_t* offX,
                     std::int32_t* offY) {
  TextNode* o = nullptr;
  if (int err = FindTextObject(vm, id, 0, &o)) return err;
  *record = o;
  *image = o->image;
  *offX = o->offsetX;
  *offY = o->offsetY;
  return 0;
}

// The lock word: a move that holds the object raises it.
std::int32_t* UseCountOf(void* record) { return &static_cast<TextNode*>(record)->locked; }

constexpr LayerKindOps kTextObjectRow{.image = LayerImageOf,
                                      .freeRecord = nullptr,
                                      .purge = PurgeForLayers,
                                      .transformed = TransformedImageOf,
                                      .find = FindForLibraries,
                                      .useCount = UseCountOf,
                                      .insert = LayerInsert::kFound};

// Frees an object of `id` before a new one takes the number: a locked one
// refuses, one that does not exist is no error.
int ClearId(VmState* vm, ObjectID id) {
  if (IsAutomatic(id)) return 0;
  TextNode* old = nullptr;
  if (FindTextObject(vm, id, FTO_MODIFY | FTO_NO_LAYER_COPY, &old) == ERR_LOCKEDOBJ) return ERR_LOCKEDOBJ;
  return old != nullptr ? FreeTextObject(vm, id) : 0;
}

}  // namespace

const LayerKindOps kTextObjectLayers = kTextObjectRow;

ObjectHeader** TextObjectListHead() { return &TextLib().textObjects; }

int FindTextObject(VmState*, ObjectID id, std::uint32_t flags, TextNode** out) {
  *out = nullptr;
  for (ObjectHeader* h = TextLib().textObjects; h != nullptr; h = h->next) {
    if (!(ObjectIdOf(h) == id)) continue;
    auto* o = reinterpret_cast<TextNode*>(h);
    if (o->layerHeld && !(flags & FTO_LAYER_HELD)) continue;
    if (flags & FTO_MODIFY) {
      if (o->locked > 0) return ERR_LOCKEDOBJ;
      if (!(flags & FTO_NO_LAYER_COPY) && LayersShowObject(OBJ_TEXTOBJECT, id)) {
        if (int err = HandLayersACopy(o)) return err;
      }
    }
    *out = o;
    return 0;
  }
  return ObjectNotFound(id, ERR_FINDTEXTOBJECT);
}

int CreateTextObject(VmState* vm, ObjectID id, const TextRecord& record, ObjectID* made) {
  if (int err = ClearId(vm, id)) return err;
  TextRecord own;
  try {
    own = record;
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  ObjectImage image;
  if (int err = RenderObjectImage(vm, &own, 0, 0, 0, 0, 0, &image)) return err;
  TextNode* o = nullptr;
  if (int err = NewObject(id, own, image, &o)) {
    FreeTextPlanes(&image.planes);
    return err;
  }
  AppendToObjectList(&TextLib().textObjects, &o->head);
  if (made != nullptr) *made = ObjectIdOf(&o->head);
  return 0;
}

int FreeTextObject(VmState* vm, ObjectID id) {
  TextNode* o = nullptr;
  if (int err = FindTextObject(vm, id, FTO_MODIFY | FTO_NO_LAYER_COPY, &o)) return err;
  if (DetachObjectFromLayers(OBJ_TEXTOBJECT, id, o)) {
    o->head.idNumber = 0;
    o->head.idPointer = o;
    o->layerHeld = 1;
    return 0;
  }
  UnlinkFromObjectList(&TextLib().textObjects, &o->head);
  DestroyObject(vm, o);
  return 0;
}

int DisplayTextObject(VmState* vm, ObjectID id, std::int32_t x, std::int32_t y, int optionArg) {
  TextNode* o = nullptr;
  if (int err = FindTextObject(vm, id, 0, &o)) return err;
  DisplayOptions display;
  EffectOptions effect;
  if (int err = ReadImageDisplayOptions(vm, optionArg, o->width, o->height, &display, &effect)) return err;
  LibraryImageShow show;
  show.type = OBJ_TEXTOBJECT;
  show.id = id;
  show.record = o;
  show.image = o->image;
  show.x = x;
  show.y = y;
  show.offsetX = o->offsetX;
  show.offsetY = o->offsetY;
  return ShowLibraryImage(vm, show, &display, &effect);
}

int ScaleTextObject(VmState* vm, ObjectID id, std::int32_t width, std::int32_t height) {
  TextNode* o = nullptr;
  if (int err = FindTextObject(vm, id, FTO_MODIFY, &o)) return err;
  if (int err = ResolveKeepAspect(o->baseWidth, o->baseHeight, &width, &height)) return err;
  if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
  const std::int32_t oldWidth = o->scaledWidth, oldHeight = o->scaledHeight;
  o->scaledWidth = width;
  o->scaledHeight = height;
  if (int err = Rerender(vm, o)) {
    o->scaledWidth = oldWidth;
    o->scaledHeight = oldHeight;
    return err;
  }
  return 0;
}

int RotateTextObject(VmState* vm, ObjectID id, double angle) {
  if (!std::isfinite(angle)) return ERR_WRONGUSAGE;
  TextNode* o = nullptr;
  if (int err = FindTextObject(vm, id, FTO_MODIFY, &o)) return err;
  const double old = o->angle;
  o->angle = std::fmod(angle, 360.0);
  if (o->angle < 0) o->angle += 360.0;
  if (int err = Rerender(vm, o)) {
    o->angle = old;
    return err;
  }
  return 0;
}

int CopyTextObject(VmState* vm, ObjectID source, ObjectID dest, ObjectID* made) {
  if (source == dest) return ERR_WRONGUSAGE;
  TextNode* from = nullptr;
  if (int err = FindTextObject(vm, source, 0, &from)) return err;
  if (int err = ClearId(vm, dest)) return err;
  TextNode* o = nullptr;
  if (int err = DuplicateObject(from, dest, &o)) return err;
  if (int err = CopyObjectData(vm, from->head.data, &o->head.data, true)) {
    DestroyObject(vm, o);
    return err;
  }
  AppendToObjectList(&TextLib().textObjects, &o->head);
  if (made != nullptr) *made = ObjectIdOf(&o->head);
  return 0;
}

void FreeAllTextObjects(VmState* vm) {
  ObjectHeader*& textObjects = TextLib().textObjects;
  while (textObjects != nullptr) {
    auto* o = reinterpret_cast<TextNode*>(textObjects);
    textObjects = textObjects->next;
    DestroyObject(vm, o);
  }
}

void PurgeLazyTextObjects(VmState* vm) {
  for (ObjectHeader* h = TextLib().textObjects; h != nullptr;) {
    auto* o = reinterpret_cast<TextNode*>(h);
    h = h->next;
    if (!o->layerHeld || LayersShowObject(OBJ_TEXTOBJECT, ObjectIdOf(&o->head))) continue;
    UnlinkFromObjectList(&TextLib().textObjects, &o->head);
    DestroyObject(vm, o);
  }
}

int ViewTextObject(VmState* vm, ObjectID id, TextObjectView* out) {
  TextNode* o = nullptr;
  if (int err = FindTextObject(vm, id, 0, &o)) return err;
  *out = TextObjectView{o->image.bitmap, o->image.mask,   o->image.alpha,
                        o->image.width,  o->image.height, o->offsetX,
                        o->offsetY,      &o->locked,      o};
  return 0;
}

}  // namespace qz
