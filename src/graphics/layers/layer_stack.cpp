// The layer stack: records, links, lookup by position and name, adding,
// moving, removing and freeing layers, and the seam the graphics objects
// ask whether a layer shows them.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "base/error_codes.h"
#include "base/memory.h"
#include "scene/display_list.h"
#include "event/event.h"
#include "graphics/core/async_draw.h"
#include "graphics/core/graphics_objects.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/layers/compositor.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "platform/linux/sysinfo.h"
#include "raster/bitmap.h"
#include "raster/clip_region.h"
#include "raster/transform.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_data.h"

namespace qz {

namespace {

constexpr size_t kMaxLayerName = 255;

bool SameText(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

void FreeSet(LayerImageSet& set) {
  if (set.bitmap != nullptr) BitmapFree(set.bitmap);
  if (set.mask != nullptr) MaskFree(set.mask);
  if (set.alpha != nullptr) AlphaFree(set.alpha);
  set = LayerImageSet{};
}

void FreeStateImage(LayerStateImage* image) {
  if (image == nullptr) return;
  FreeSet(image->transformed);
  FreeSet(image->scaled);
  FreeSet(image->filtered);
  FreeSet(image->bordered);
  if (image->shadow != nullptr) AlphaFree(image->shadow);
  image->shadow = nullptr;
  ClipRegionFreeCopy(image->ownClip);
  MemFree(image);
}

void FreeLayerContents(VmState* state, LayerNode* layer) {
  // Whatever frees the layer, the jobs that draw into it let go of it first,
  // while it is whole: they take back what they put into it.
  ReleaseLayerFromJobs(layer);
  FreeObjectData(state, &layer->data);
  if (layer->ownsObject) FreeLayerObject(state, layer);
  ForgetLayerStates(layer);
  MemFree(layer->name);
  layer->name = nullptr;
  MemFree(layer);
}

void Unlink(LayerList* list, LayerNode* layer) {
  if (layer->prev != nullptr)
    layer->prev->next = layer->next;
  else
    list->head = layer->next;
  if (layer->next != nullptr)
    layer->next->prev = layer->prev;
  else
    list->tail = layer->prev;
  layer->next = layer->prev = nullptr;
  --list->count;
  list->stackChanged = 1;
}

// Links the layer so it becomes the position-th from the bottom (-1, 0 or
// beyond the top: on top).
void LinkAt(LayerList* list, LayerNode* layer, int32_t position) {
  LayerNode* above = nullptr;
  if (position >= 1 && position <= list->count) {
    above = list->head;
    for (int32_t i = 1; i < position; ++i) above = above->next;
  }
  if (above == nullptr) {
    layer->prev = list->tail;
    layer->next = nullptr;
    if (list->tail != nullptr)
      list->tail->next = layer;
    else
      list->head = layer;
    list->tail = layer;
  } else {
    layer->next = above;
    layer->prev = above->prev;
    if (above->prev != nullptr)
      above->prev->next = layer;
    else
      list->head = layer;
    above->prev = layer;
  }
  ++list->count;
  list->stackChanged = 1;
}

// Every layer of every picture.
template <typename F>
void ForEachLayer(F&& visit) {
  for (ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next) {
    auto* picture = reinterpret_cast<BGPicNode*>(h);
    auto* list = static_cast<LayerList*>(picture->layers);
    if (list == nullptr) continue;
    for (LayerNode* l = list->head; l != nullptr; l = l->next) visit(l);
  }
}

bool ShowsBrush(const LayerNode* l, ObjectID id) {
  return (l->type == OBJ_BRUSH || l->type == OBJ_BRUSHPART) && l->shownId == id;
}

// Brushes (also as brush parts) and text objects stay alive for the layers
// that show them.
bool ShowsKept(const LayerNode* l, uint32_t type, ObjectID id) {
  if (type == OBJ_BRUSH) return ShowsBrush(l, id);
  return type == OBJ_TEXTOBJECT && l->type == type && l->shownId == id;
}

int LookupLayerName(VmState*, const char* name) {
  BGPicNode* picture = CurrentLayerPicture();
  return picture != nullptr ? FindLayerByName(picture, name) : 0;
}

bool IsIdentity(const double m[4]) { return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1; }

}  // namespace

int RefuseLayerOutput(const Display* d) {
  if (int err = RefuseOutput(d, kLayerOutputRules)) return err;
  return d != nullptr && d->layersOn ? 0 : ERR_NOLAYERS;
}

bool DrawsIntoLayers(const Display* d) {
  return d != nullptr && d->layersOn && (d->outputType == OBJ_DISPLAY || d->outputType == OBJ_BGPIC);
}

BGPicNode* CurrentLayerPicture() {
  Display* d = CurrentDisplay();
  if (d == nullptr) return nullptr;
  if (d->outputType == OBJ_BGPIC && d->outputObject != nullptr && d->outputObject->type == OBJ_BGPIC)
    return reinterpret_cast<BGPicNode*>(d->outputObject);
  return d->bgpic;
}

LayerList* LayersOf(BGPicNode* picture) {
  if (picture == nullptr) return nullptr;
  if (picture->layers == nullptr) picture->layers = MemAlloc(sizeof(LayerList), true);
  return static_cast<LayerList*>(picture->layers);
}

LayerNode* GetLayerByIndex(BGPicNode* picture, int32_t n) {
  LayerList* list = picture != nullptr ? static_cast<LayerList*>(picture->layers) : nullptr;
  if (list == nullptr || n < 1 || n > list->count) return nullptr;
  LayerNode* l = list->head;
  for (int32_t i = 1; i < n; ++i) l = l->next;
  return l;
}

int32_t CountLayers(BGPicNode* picture) {
  LayerList* list = picture != nullptr ? static_cast<LayerList*>(picture->layers) : nullptr;
  return list != nullptr ? list->count : 0;
}

int32_t ListNodeIndex(BGPicNode* picture, const LayerNode* layer) {
  LayerList* list = picture != nullptr ? static_cast<LayerList*>(picture->layers) : nullptr;
  if (list == nullptr) return -1;
  int32_t n = 1;
  for (LayerNode* l = list->head; l != nullptr; l = l->next, ++n)
    if (l == layer) return n;
  return -1;
}

int32_t FindLayerByName(BGPicNode* picture, const char* name) {
  LayerList* list = picture != nullptr ? static_cast<LayerList*>(picture->layers) : nullptr;
  if (list == nullptr || name == nullptr) return 0;
  int32_t n = 1;
  for (LayerNode* l = list->head; l != nullptr; l = l->next, ++n)
    if (l->name != nullptr && SameText(l->name, name)) return n;
  return 0;
}

int SetLayerNameField(BGPicNode* picture, LayerNode* layer, const char* name, bool checkUnique) {
  const size_t length = std::strlen(name);
  if (length > kMaxLayerName) return ERR_NAMETOOLONG;
  if (length == 0) {
    MemFree(layer->name);
    layer->name = nullptr;
    return 0;
  }
  if (checkUnique) {
    LayerList* list = static_cast<LayerList*>(picture->layers);
    for (LayerNode* l = list != nullptr ? list->head : nullptr; l != nullptr; l = l->next) {
      if (l == layer) continue;
      if ((l->name != nullptr && SameText(l->name, name)) || (l->group[0] != 0 && SameText(l->group, name)))
        return ERR_NAMEUSED;
    }
  }
  auto* copy = static_cast<char*>(MemAlloc(length + 1, false));
  if (copy == nullptr) return ERR_MEM;
  std::memcpy(copy, name, length + 1);
  MemFree(layer->name);
  layer->name = copy;
  return 0;
}

int MoveLayerToPosition(BGPicNode* picture, LayerNode* layer, int32_t position) {
  LayerList* list = LayersOf(picture);
  const int32_t count = list->count;
  int32_t target = position == 0 || position > count ? count : position;
  if (target < 1) target = 1;
  if (ListNodeIndex(picture, layer) == target) return 0;
  Unlink(list, layer);
  LinkAt(list, layer, target);
  return 1;
}

void SwapLayerNodes(BGPicNode* picture, LayerNode* a, LayerNode* b) {
  if (a == b) return;
  const int32_t pa = ListNodeIndex(picture, a), pb = ListNodeIndex(picture, b);
  LayerList* list = LayersOf(picture);
  // Take the upper one out first so the lower position stays valid.
  LayerNode* low = pa < pb ? a : b;
  LayerNode* high = pa < pb ? b : a;
  const int32_t lowPos = pa < pb ? pa : pb, highPos = pa < pb ? pb : pa;
  Unlink(list, high);
  Unlink(list, low);
  LinkAt(list, high, lowPos);
  LinkAt(list, low, highPos);
}

int GetLayerArg(VmState* state, int index, BGPicNode* picture, int32_t* position) {
  const int type = VmType(state, index);
  if (type == VM_TNUMBER) {
    // No layer stands at a position beyond 32 bits.
    const std::optional<int32_t> number = NumberToInt32(VmToNumber(state, index));
    if (!number) {
      SetErrorArgIndex(index);
      return ERR_LAYERRANGE;
    }
    *position = *number;
    return 0;
  }
  if (type == VM_TSTRING) {
    const char* name = VmToString(state, index);
    *position = FindLayerByName(picture, name);
    if (*position == 0) {
      SetErrorDetail(name);
      return ERR_FINDLAYER;
    }
    return 0;
  }
  SetErrorArgIndex(index);
  return ERR_STRORNUM;
}

int IterateLayerArg(VmState* state, int index, BGPicNode* picture, LayerNode** out, int32_t* cursor,
                    bool* more) {
  *out = nullptr;
  *more = false;
  const int type = VmType(state, index);
  if (type == VM_TNUMBER) {
    const std::optional<int32_t> number = NumberToInt32(VmToNumber(state, index));
    *out = number ? GetLayerByIndex(picture, *number) : nullptr;
    return *out != nullptr ? 0 : ERR_LAYERRANGE;
  }
  if (type != VM_TSTRING) {
    SetErrorArgIndex(index);
    return ERR_STRORNUM;
  }
  const char* name = VmToString(state, index);
  if (const int32_t n = FindLayerByName(picture, name); n != 0) {
    *out = GetLayerByIndex(picture, n);
    return 0;
  }
  // A group: the members after the cursor, one a call.
  int32_t n = 1;
  LayerList* list = static_cast<LayerList*>(picture->layers);
  for (LayerNode* l = list != nullptr ? list->head : nullptr; l != nullptr; l = l->next, ++n) {
    if (n <= *cursor || l->group[0] == 0 || !SameText(l->group, name)) continue;
    if (*out == nullptr) {
      *out = l;
      *cursor = n;
    } else {
      *more = true;
      break;
    }
  }
  if (*out != nullptr) return 0;
  SetErrorDetail(name);
  return ERR_FINDLAYER;
}

namespace {

// The corner of an object placed by its anchor point: the position less the
// anchor's share of the size (rounded to nearest), worked out in doubles so
// that a position near either end of 32 bits stays at that end.
int32_t AnchoredAt(int32_t at, double anchor, int32_t size) {
  const double corner = static_cast<double>(at) - std::nearbyint(anchor * size);
  if (!(corner > -2147483648.0)) return INT32_MIN;
  if (!(corner < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(corner);
}

}  // namespace

int AddLayer(VmState* state, const LayerRequest& r, LayerNode** out) {
  LayerImageSet given = r.image;
  if (out != nullptr) *out = nullptr;
  BGPicNode* picture = r.picture != nullptr ? r.picture : CurrentLayerPicture();
  // A layer made again in place takes its options from a copy: the old
  // layer's own block goes with the old layer.
  if ((r.flags & ALF_REPLACE) && r.display != nullptr) {
    const LayerNode* old = GetLayerByIndex(picture, r.position);
    if (old != nullptr && r.display == &old->display) {
      PrintOut("ERROR! LT MUST BE INDEPENDENT OF THE LAYER!\n");
      FreeSet(given);
      return ERR_WRONGUSAGE;
    }
  }
  LayerList* list = LayersOf(picture);
  // A layer drawn onto a picture: a transition that shows the picture
  // takes it up from its next frame.
  NotePictureDrawing(picture);
  auto* layer = static_cast<LayerNode*>(MemAlloc(sizeof(LayerNode), true));
  auto* image = static_cast<LayerStateImage*>(MemAlloc(sizeof(LayerStateImage), true));
  if (list == nullptr || layer == nullptr || image == nullptr) {
    MemFree(layer);
    MemFree(image);
    FreeSet(given);
    return ERR_MEM;
  }
  image->requestedX = image->anchoredX = image->drawnX = r.x;
  image->requestedY = image->anchoredY = image->drawnY = r.y;
  image->requestedWidth = image->drawnWidth = r.width;
  image->requestedHeight = image->drawnHeight = r.height;
  image->partX = r.partX;
  image->partY = r.partY;
  image->transformed = given;
  StartLayerStates(layer, image);
  layer->type = r.type;
  layer->shownId = layer->originId = r.id;
  layer->object = r.object;
  layer->ownsObject = r.ownsObject;
  int32_t position = r.position;
  EffectOptions defaults;
  const EffectOptions* e = r.effect;
  if (e == nullptr) {
    ResetEffectOptions(&defaults);
    layer->shadow = defaults.shadow;
    layer->border = defaults.border;
  } else {
    layer->transparency = static_cast<uint32_t>(e->transparency);
    layer->shadow = e->shadow;
    layer->border = e->border;
    layer->filters = e->filters;
    for (int k = 0; k < FILTER_COUNT; ++k)
      if (e->filters.slots[k].on && IsGeometryFilter(k)) layer->geometryFilters = 1;
    layer->hidden = e->hidden;
    if (e->name[0] != 0) {
      if (int err = SetLayerNameField(picture, layer, e->name, false)) {
        // A failed add leaves the object with the caller.
        layer->ownsObject = 0;
        FreeLayerContents(state, layer);
        return err;
      }
    }
    if (e->insertPos >= 1) position = std::min(e->insertPos, list->count + 1);
  }
  if (r.flags & ALF_HIDDEN) layer->hidden = 1;
  if (const Display* d = CurrentDisplay();
      !layer->hidden && d != nullptr && d->outputType == OBJ_BGPIC && d->outputObject == &picture->head)
    layer->background = 1;
  if (r.flags & ALF_CLIP)
    image->clip = r.clip;
  else if (!(r.flags & ALF_REPLACE))
    image->clip = picture->activeClip;
  if (r.display != nullptr) {
    layer->display = *r.display;
  } else {
    ResetDisplayOptions(&layer->display);
  }
  layer->anchorX = layer->display.anchorX;
  layer->anchorY = layer->display.anchorY;
  if (r.type != OBJ_LINE) {
    image->anchoredX = image->drawnX = AnchoredAt(r.x, layer->anchorX, r.width);
    image->anchoredY = image->drawnY = AnchoredAt(r.y, layer->anchorY, r.height);
  }
  LinkAt(list, layer, position);
  // A layer made again in place takes over from the one that stood there
  // only once nothing can fail: until then that one is whole and shown.
  LayerNode* const replaced = (r.flags & ALF_REPLACE) ? layer->next : nullptr;
  if (replaced != nullptr) {
    image->clip = replaced->images.requested()->clip;
    if (r.flags & ALF_KEEP_PLACE) {
      const LayerStateImage* from = replaced->images.requested();
      image->requestedX = from->requestedX;
      image->requestedY = from->requestedY;
      image->anchoredX = from->anchoredX;
      image->anchoredY = from->anchoredY;
      image->drawnX = from->drawnX;
      image->drawnY = from->drawnY;
      image->requestedWidth = from->requestedWidth;
      image->requestedHeight = from->requestedHeight;
      image->drawnWidth = from->drawnWidth;
      image->drawnHeight = from->drawnHeight;
    }
    if (r.flags & ALF_KEEP_FILTERS) {
      layer->filters = replaced->filters;
      layer->geometryFilters = replaced->geometryFilters;
    }
  }
  if (!IsIdentity(layer->display.matrix)) {
    if (int err = TransformLayerImage(state, layer)) {
      Unlink(list, layer);
      // A failed add leaves the object with the caller (and a layer to be
      // replaced as it was).
      layer->ownsObject = 0;
      FreeLayerContents(state, layer);
      return err;
    }
  }
  if (replaced != nullptr) {
    // The layer that stood there hands on what is not its object's image.
    layer->ownedExtra = replaced->ownedExtra;
    replaced->ownedExtra = nullptr;
    // The script's data belongs to the layer, not to the record.
    layer->data = replaced->data;
    replaced->data = nullptr;
    MoveLayerButton(picture->buttons, replaced, layer);
    RemoveLayerItem(state, picture, replaced, true, nullptr);
  }
  // The composition beneath a new layer is current, so an uncovered one
  // drawn alone is drawn without recomposing its area.
  if (!layer->hidden && !(r.flags & ALF_REPLACE)) RedrawLayer(state, layer, LayerRedraw::kNew);
  if (out != nullptr) *out = layer;
  return 0;
}

void FreeLayerStateRecord(LayerStateImage* image) { FreeStateImage(image); }

void StartLayerStates(LayerNode* layer, LayerStateImage* image) {
  layer->images.requested_ = layer->images.transformed_ = layer->images.drawn_ = image;
}

void ShowLayerStates(LayerNode* layer, LayerStateImage* transformed, LayerStateImage* drawn) {
  layer->images.transformed_ = transformed;
  layer->images.drawn_ = drawn;
}

void ForgetLayerStates(LayerNode* layer) {
  LayerStateImage* distinct[3];
  const int n = layer->images.Distinct(distinct);
  for (int i = 0; i < n; ++i) FreeStateImage(distinct[i]);
  StartLayerStates(layer, nullptr);
}

bool LayersClipWith(const ClipRegion* region) {
  if (region == nullptr) return false;
  bool found = false;
  ForEachLayer([&](LayerNode* l) {
    LayerStateImage* distinct[3];
    const int n = l->images.Distinct(distinct);
    for (int i = 0; i < n; ++i) found = found || distinct[i]->clip == region;
  });
  return found;
}

namespace {

// The picture shown by the current display is the one whose rectangles can
// be recomposed now.
bool OnCurrentDisplay(const BGPicNode* picture) {
  const Display* d = CurrentDisplay();
  return d != nullptr && d->bgpic == picture && d->layersOn;
}

}  // namespace

void RemoveLayerItem(VmState* state, BGPicNode* picture, LayerNode* layer, bool keepArea, DirtyList* dirty) {
  LayerList* list = LayersOf(picture);
  const LayerRect r = GetLayerBounds(layer, layer->images.drawn());
  const uint32_t type = layer->type;
  const bool visible = !layer->hidden && layer->type != OBJ_NOOBJECT;
  Unlink(list, layer);
  if (visible) {
    if (dirty != nullptr)
      QueueDirtyRect(dirty, r.x, r.y, r.w, r.h);
    else if (!keepArea && OnCurrentDisplay(picture))
      RefreshRect(state, r.x, r.y, r.w, r.h);
  }
  DeleteLayerButton(state, &picture->buttons, layer);
  FreeLayerContents(state, layer);
  PurgeAfterLayers(state, type);
}

int RemoveObjectLayer(VmState* state, uint32_t type, ObjectID id, int32_t n, bool keepArea) {
  BGPicNode* picture = CurrentLayerPicture();
  LayerList* list = picture != nullptr ? static_cast<LayerList*>(picture->layers) : nullptr;
  if (list == nullptr || n < 1) return 0;
  int32_t seen = 0;
  for (LayerNode* l = list->tail; l != nullptr; l = l->prev) {
    if (l->type != type || l->originId != id) continue;
    if (++seen != n) continue;
    if (LayerHeldByJob(l)) return ERR_REMADLAYER;
    RemoveLayerItem(state, picture, l, keepArea, nullptr);
    list->stackChanged = 1;
    return 0;
  }
  return 0;
}

namespace {

// What AddLayer makes the layer again from: its object, requested place and
// size and where its part starts, with the display options `display`.
LayerRequest SameLayerRequest(const LayerNode* layer, const DisplayOptions* display) {
  const LayerStateImage* base = layer->images.requested();
  LayerRequest r;
  r.type = layer->type;
  r.id = layer->shownId;
  r.object = layer->object;
  r.x = base->requestedX;
  r.y = base->requestedY;
  r.width = base->requestedWidth;
  r.height = base->requestedHeight;
  r.partX = base->partX;
  r.partY = base->partY;
  r.display = display;
  r.ownsObject = layer->ownsObject;
  return r;
}

// A copy of the image a layer was given rather than drawn from its object
// (a picture part's), for the request that makes it again; none when it
// has none.
int CopyGivenImage(const LayerNode* layer, LayerImageSet* out) {
  const LayerStateImage* base = layer->images.requested();
  const LayerImageSet& own = base->transformed;
  if (own.bitmap == nullptr) return 0;
  return BitmapSetCopy(own.bitmap, own.mask, own.alpha, 0, 0, base->drawnWidth, base->drawnHeight, 0, 0, 0,
                       &out->bitmap, &out->mask, &out->alpha);
}

// The whole name, not a shortened copy: the layer made again is found by
// it. 0 or ERR_MEM.
int CopyLayerName(const LayerNode* layer, char** out) {
  *out = nullptr;
  if (layer->name == nullptr) return 0;
  const size_t length = std::strlen(layer->name);
  *out = static_cast<char*>(MemAlloc(length + 1, false));
  if (*out == nullptr) return ERR_MEM;
  std::memcpy(*out, layer->name, length + 1);
  return 0;
}

// What a layer made again from another takes over besides its object and
// place: its effects, name, group, and what Undo finds it by (also when
// it shows a copy of it or another object now).
void TakeLayerLook(LayerNode* made, const LayerNode& from, char* name) {
  made->transparency = from.transparency;
  made->shadow = from.shadow;
  made->shadowAlphaFactor = from.shadowAlphaFactor;
  made->border = from.border;
  made->borderAlphaFactor = from.borderAlphaFactor;
  made->background = from.background;
  made->name = name;
  made->originId = from.originId;
  std::memcpy(made->group, from.group, sizeof made->group);
}

// RecreateLayer and RetypeLayer: the layer made again in its place, from
// its own object or from `change`'s.
int RebuildLayer(VmState* state, Display* display, LayerNode* layer, Bitmap* bitmap,
                 const LayerObjectChange* change, LayerNode** out) {
  if (out != nullptr) *out = nullptr;
  BGPicNode* picture = display != nullptr ? display->bgpic : nullptr;
  const int32_t position = ListNodeIndex(picture, layer);
  if (position < 1) {
    if (bitmap != nullptr) BitmapFree(bitmap);
    return ERR_WRONGUSAGE;
  }
  // What the new record keeps of the old one, taken before the old one goes.
  const LayerNode saved = *layer;
  const struct {
    LayerRect bounds;
    bool hidden;
  } before{GetLayerBounds(layer, layer->images.drawn()), layer->hidden != 0};
  LayerRequest r = SameLayerRequest(layer, &saved.display);
  r.position = position;
  r.picture = picture;
  r.flags = ALF_REPLACE | ALF_KEEP_PLACE | ALF_KEEP_FILTERS | (layer->hidden ? uint32_t{ALF_HIDDEN} : 0u);
  if (change != nullptr) {
    // Another object in the same place, at its own size.
    r.type = change->type;
    r.id = change->id;
    r.object = change->object;
    r.x = change->x;
    r.y = change->y;
    r.width = change->width;
    r.height = change->height;
    r.partX = change->partX;
    r.partY = change->partY;
    r.ownsObject = change->ownsObject;
    r.flags &= ~uint32_t{ALF_KEEP_PLACE};
  } else if (bitmap != nullptr) {
    r.image.bitmap = bitmap;
  } else if (int err = CopyGivenImage(layer, &r.image)) {
    return err;
  }
  char* name = nullptr;
  if (int err = CopyLayerName(layer, &name)) {
    FreeSet(r.image);
    return err;
  }
  // Jobs that draw into the layer give it its own images back for the
  // old record to be freed with, and take up the rebuilt one below.
  LayerRebuildNotice notice(layer);
  // The new record owns the object now; an object replaced by another
  // goes with the old record when that owned it.
  if (change == nullptr) layer->ownsObject = 0;
  LayerNode* made = nullptr;
  if (int err = AddLayer(state, r, &made)) {
    layer->ownsObject = saved.ownsObject;
    MemFree(name);
    return err;
  }
  TakeLayerLook(made, saved, name);
  // Jobs that draw into the layer hold the rebuilt one as they held it,
  // and follow it there before it is drawn.
  made->asyncUsers = saved.asyncUsers;
  notice.Replaced(made);
  notice.Send();
  if (out != nullptr) *out = made;
  if (!made->hidden && display->layersOn) {
    const LayerRect b = GetLayerBounds(made, made->images.drawn());
    // A frame of the same size over the same place (a playing video's)
    // replaces the old one's pixels when it is opaque.
    const bool inPlace = display == CurrentDisplay() && !before.hidden && b.x == before.bounds.x &&
                         b.y == before.bounds.y && b.w == before.bounds.w && b.h == before.bounds.h;
    if (inPlace)
      RedrawLayer(state, made, LayerRedraw::kInPlace);
    else
      RefreshLayersRect(state, display, b.x, b.y, b.w, b.h);
  }
  return 0;
}

}  // namespace

int RecreateLayer(VmState* state, Display* display, LayerNode* layer, Bitmap* bitmap) {
  return RebuildLayer(state, display, layer, bitmap, nullptr, nullptr);
}

int RetypeLayer(VmState* state, Display* display, LayerNode* layer, const LayerObjectChange& change,
                LayerNode** out) {
  return RebuildLayer(state, display, layer, nullptr, &change, out);
}

namespace {

// A copy of the layer on top of `to`'s stack, hidden until it is whole.
int CopyLayerOnto(VmState* state, const LayerNode* layer, BGPicNode* to, LayerNode** out) {
  LayerRequest r = SameLayerRequest(layer, &layer->display);
  r.picture = to;
  r.flags = ALF_HIDDEN | ALF_CLIP;
  r.clip = layer->images.requested()->clip;
  // A record the layer owns is copied by its kind; anything else (a
  // script's object, a brush made for layers, which goes with the last
  // layer showing it) both layers show.
  const LayerKindOps* row = LayerRowOf(layer->type);
  const bool ownRecord = layer->ownsObject && row != nullptr && row->freeRecord != nullptr;
  r.ownsObject = 0;
  if (ownRecord) {
    if (row->copyRecord == nullptr || layer->object == nullptr) return ERR_BADLAYERTYPE;
    if (int err = row->copyRecord(state, layer->object, &r.object)) return err;
    r.ownsObject = 1;
  }
  char* name = nullptr;
  int err = CopyGivenImage(layer, &r.image);
  if (err == 0) err = CopyLayerName(layer, &name);
  LayerNode* made = nullptr;
  if (err == 0) {
    err = AddLayer(state, r, &made);
    r.image = LayerImageSet{};  // AddLayer took it, or freed it on failure
  }
  if (err != 0) {
    FreeSet(r.image);
    MemFree(name);
    if (ownRecord && r.object != nullptr) row->freeRecord(state, r.object);
    return err;
  }
  TakeLayerLook(made, *layer, name);
  made->hidden = layer->hidden;
  made->filters = layer->filters;
  made->geometryFilters = layer->geometryFilters;
  made->noClipTransform = layer->noClipTransform;
  *out = made;
  return 0;
}

}  // namespace

int CopyLayerStack(VmState* state, const Display* display, BGPicNode* from, BGPicNode* to) {
  const auto* list = from != nullptr ? static_cast<const LayerList*>(from->layers) : nullptr;
  if (list == nullptr || list->head == nullptr) return 0;
  for (const LayerNode* l = list->head; l != nullptr; l = l->next) {
    LayerNode* made = nullptr;
    if (int err = CopyLayerOnto(state, l, to, &made)) {
      FreeAllLayersOfBGPic(state, to, true);
      return err;
    }
  }
  LayerNode* copy = LayersOf(to)->head;
  for (LayerNode* l = list->head; l != nullptr && copy != nullptr; l = l->next, copy = copy->next) {
    if (!copy->ownsObject) l->ownsObject = 0;
    // (A transition that ended still names its layer, holding it no more.)
    const int32_t jobs = std::min(LayerJobsOf(display, l), l->asyncUsers);
    if (jobs < 1) continue;
    // The jobs go with the display: their layer is the copy, which takes
    // the record they may know it by.
    if (copy->ownsObject) std::swap(l->object, copy->object);
    l->asyncUsers -= jobs;
    copy->asyncUsers += jobs;
  }
  return 0;
}

void ShowHeldBackLayers(VmState* state, Display* d, BGPicNode* picture) {
  LayerList* list = picture != nullptr ? static_cast<LayerList*>(picture->layers) : nullptr;
  if (list == nullptr) return;
  const bool shown = d != nullptr && d->layersOn && d->bgpic == picture;
  bool any = false;
  for (LayerNode* l = list->head; l != nullptr; l = l->next) {
    if (!l->background) continue;
    l->background = 0;
    any = true;
    if (!shown || l->hidden || l->type == OBJ_NOOBJECT) continue;
    const LayerRect r = GetLayerBounds(l, l->images.drawn());
    AddDisplayDirtyRect(d, r.x, r.y, r.w, r.h);
  }
  if (any && shown) FlushDisplayDirty(state, d);
}

void FreeAllLayersOfBGPic(VmState* state, BGPicNode* picture, bool flush) {
  LayerList* list = picture != nullptr ? static_cast<LayerList*>(picture->layers) : nullptr;
  if (list == nullptr) return;
  // Each type's waiting objects are freed once, after all the layers went.
  bool gone[OBJ_FIRST_NAMED] = {};
  while (list->head != nullptr) {
    LayerNode* l = list->head;
    if (l->type < OBJ_FIRST_NAMED) gone[l->type] = true;
    Unlink(list, l);
    DeleteLayerButton(state, &picture->buttons, l);
    FreeLayerContents(state, l);
  }
  // Regions freed while these layers clipped with them go now.
  PurgeClipRegions();
  if (!flush) return;
  for (uint32_t type = 0; type < OBJ_FIRST_NAMED; ++type)
    if (gone[type]) PurgeAfterLayers(state, type);
}

bool LayersShowObject(uint32_t type, ObjectID id) {
  if (type != OBJ_BRUSH && type != OBJ_TEXTOBJECT) return false;
  bool found = false;
  ForEachLayer([&](LayerNode* l) { found = found || ShowsKept(l, type, id); });
  return found;
}

bool DetachObjectFromLayers(uint32_t type, ObjectID id, void* record) {
  // Layers clip with a region's record, whatever its ID becomes.
  if (type == OBJ_CLIPREGION) return LayersClipWith(static_cast<const ClipRegion*>(record));
  if (type != OBJ_BRUSH && type != OBJ_TEXTOBJECT) return false;
  bool found = false;
  ForEachLayer([&](LayerNode* l) {
    if (!ShowsKept(l, type, id)) return;
    l->shownId = ObjectID{0, record};
    l->object = record;
    found = true;
  });
  return found;
}

void RetargetBrushLayers(ObjectID id, ObjectID copyId) {
  BrushNode* copy = nullptr;
  if (FindBrush(nullptr, copyId, &copy, FB_PENDING | FB_ACCEPT_HARDWARE) != 0) return;
  ForEachLayer([&](LayerNode* l) {
    if (!ShowsBrush(l, id)) return;
    l->shownId = copyId;
    l->object = copy;
  });
}

void FreeLayerList(VmState* state, BGPicNode* picture) {
  FreeAllLayersOfBGPic(state, picture, false);
  MemFree(picture->layers);
  picture->layers = nullptr;
}

void InstallLayerCore() { SetLayerNameLookup(LookupLayerName); }

void RemoveLayerCore() { SetLayerNameLookup(nullptr); }

}  // namespace qz
