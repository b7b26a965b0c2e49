// Layer style tables. A table is read in full into a work copy of the
// layer's settings first; only when every key has passed its checks does
// the layer change, so a bad table leaves it exactly as it was.
#include "graphics/layers/layer_style.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "scene/display_list.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/layers/compositor.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics.h"
#include "graphics/core/graphics_objects.h"
#include "graphics/layers/layer.h"
#include "graphics/layers/shape_layer.h"
#include "raster/clip_rect.h"
#include "raster/bitmap.h"
#include "raster/clip_region.h"
#include "raster/transform.h"
#include "raster/primitives.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

bool IsShapeType(uint32_t type) {
  switch (type) {
    case OBJ_BOX:
    case OBJ_CIRCLE:
    case OBJ_ELLIPSE:
    case OBJ_LINE:
    case OBJ_POLYGON:
    case OBJ_ARC: return true;
    default: return false;
  }
}

bool IsLayerType(int32_t type) {
  switch (type) {
    case OBJ_BRUSH:
    case OBJ_ANIM:
    case OBJ_TEXTOBJECT:
    case OBJ_TEXTOUT:
    case OBJ_PRINT:
    case OBJ_BRUSHPART:
    case OBJ_BGPICPART:
    case OBJ_PLOT:
    case OBJ_VECTORPATH:
    case OBJ_VIDEO: return true;
    default: return type >= 0 && IsShapeType(static_cast<uint32_t>(type));
  }
}

// The types whose layers show a rectangle of an object's picture.
bool ShowsPart(uint32_t type) {
  return type == OBJ_BRUSH || type == OBJ_BRUSHPART || type == OBJ_BGPICPART || type == OBJ_VIDEO;
}

bool IsTextType(uint32_t type) { return type == OBJ_TEXTOUT || type == OBJ_PRINT; }

// The types whose layers show an object of another library by its ID.
bool ShowsLibraryObject(uint32_t type) { return type == OBJ_ANIM || type == OBJ_TEXTOBJECT; }

int Missing(const char* key) {
  SetErrorDetail(key);
  return ERR_MISSINGPARAMTR;
}

// Everything a table asks for, read and checked before the layer changes.
struct StyleWork {
  LayerNode next;  // the layer's record with the new settings
  // The object shown and the rectangle of its picture.
  bool objectChanged = false;
  BGPicNode* partPicture = nullptr;  // the picture a picture part copies from
  int32_t partX = 0, partY = 0, width = 0, height = 0;
  bool geometryChanged = false, anchorChanged = false;
  // The new position: per axis absolute (resolved) or relative.
  bool moveX = false, moveY = false;
  bool relativeX = false, relativeY = false;
  int32_t x = 0, y = 0;
  bool filtersChanged = false, shadowChanged = false, borderChanged = false;
  bool clipGiven = false;
  const ClipRegion* clip = nullptr;
  bool zGiven = false;
  int32_t z = 0;
  bool shapeChanged = false;
  ShapeLayerRecord shape{};  // a shape layer's record with the new keys
  PolygonTable vertices;     // a polygon's new vertices, owned until committed
  // A new record of a library's object (an anim layer's own), owned until
  // committed, and the frame an anim layer is to show (1-based, 0 none).
  VmState* state = nullptr;
  void* record = nullptr;
  const LayerKindOps* recordOps = nullptr;
  int32_t frame = 0;
  // How far a new record's image lies from the old one's (it keeps the
  // text or path where it was).
  int32_t shiftX = 0, shiftY = 0;
  // The record of a layer converted into a shape, owned until committed.
  ShapeLayerRecord* newShape = nullptr;
  // A record left untaken may leave an object only it held (a video copy):
  // the library's purge frees it.
  bool purgeUntaken = false;

  StyleWork() = default;
  StyleWork(const StyleWork&) = delete;
  StyleWork& operator=(const StyleWork&) = delete;
  ~StyleWork() {
    FreePolygonTable(&vertices);
    FreeShapeLayerRecord(newShape);
    if (record != nullptr && recordOps->freeRecord != nullptr) recordOps->freeRecord(state, record);
    if (record != nullptr && purgeUntaken && recordOps->purge != nullptr) recordOps->purge(state);
  }
};

// The size of the object a part-showing layer would show.
int FindPartObject(VmState* state, uint32_t type, ObjectID id, void** object, BGPicNode** picture,
                   int32_t* width, int32_t* height) {
  *object = nullptr;
  *picture = nullptr;
  if (type == OBJ_BRUSH || type == OBJ_BRUSHPART) {
    BrushNode* b = nullptr;
    if (int err = FindBrush(state, id, &b, 0)) return err;
    if (b->vectorKind == BRUSH_VECTOR) return ERR_BRUSHTYPE;
    *object = b;
    *width = b->width;
    *height = b->height;
    return 0;
  }
  if (type == OBJ_BGPICPART) {
    BGPicNode* p = nullptr;
    if (id.number == -1 && id.pointer == nullptr) {
      const Display* d = CurrentDisplay();
      p = d != nullptr ? d->bgpic : nullptr;
      if (p == nullptr) return ERR_WRONGUSAGE;
    } else if (int err = FindBGPic(id, &p, 0)) {
      return err;
    }
    *picture = p;
    *width = p->width;
    *height = p->height;
    return 0;
  }
  return ERR_BADLAYERTYPE;
}

// A video layer's record comes from the video library: a new one for the
// video `id` (its first frame; the video library's errors), owned by the
// work copy until the layer takes it.
int NewVideoRecord(VmState* state, ObjectID id, StyleWork& w, int32_t* width, int32_t* height) {
  const LayerKindOps* ops = LayerKindOf(OBJ_VIDEO);
  // No video library is open.
  if (ops == nullptr || ops->newRecord == nullptr) return ERR_UNIMPLCMD;
  LibraryImage image;
  void* made = nullptr;
  if (int err = ops->newRecord(state, id, 0, &made, &image)) return err;
  if (w.record != nullptr && w.recordOps->freeRecord != nullptr) w.recordOps->freeRecord(state, w.record);
  w.state = state;
  w.record = made;
  w.purgeUntaken = true;
  w.recordOps = ops;
  w.next.object = made;
  w.next.shownId = ops->shownId != nullptr ? ops->shownId(made) : id;
  *width = image.width;
  *height = image.height;
  return 0;
}

// The size of the frame a video layer shows now.
int ShownVideoSize(VmState* state, const LayerNode* layer, int32_t* width, int32_t* height) {
  const LayerKindOps* ops = LayerKindOf(OBJ_VIDEO);
  if (ops == nullptr || ops->image == nullptr || layer->object == nullptr) return ERR_UNIMPLCMD;
  LibraryImage image;
  if (int err = ops->image(state, layer->object, &image)) return err;
  *width = image.width;
  *height = image.height;
  return 0;
}

// "id" (and an anim's "frame") of a layer that shows another library's
// object: a new ID (or a conversion) finds the object; an anim layer gets a
// record of its own.
int ReadLibraryObjectKeys(VmState* state, int table, const LayerNode* layer, uint32_t type, StyleWork& w) {
  const LayerKindOps* ops = LayerKindOf(type);
  const int missing = type == OBJ_ANIM ? ERR_FINDANIM : ERR_FINDTEXTOBJECT;
  const auto id = GetTableFieldID(state, table, "id");
  // A plain number and a flag: the optional's value read later confuses the
  // compiler's uninitialised-value check at -O1.
  const std::optional<int32_t> frameKey =
      type == OBJ_ANIM ? GetTableFieldInt(state, table, "frame") : std::optional<int32_t>{};
  const bool hasFrame = frameKey.has_value();
  const int32_t frameNumber = frameKey.value_or(1);
  if (hasFrame && frameNumber < 1) return ERR_ANIMFRAME;
  if (id || w.objectChanged) {
    const ObjectID shown = id ? *id : layer->shownId;
    LibraryImage image;
    if (type == OBJ_ANIM) {
      if (ops == nullptr || ops->newRecord == nullptr) return ObjectNotFound(shown, missing);
      if (int err = ops->newRecord(state, shown, frameNumber - 1, &w.record, &image)) return err;
      w.state = state;
      w.recordOps = ops;
      w.next.object = w.record;
    } else {
      LibraryObject o;
      if (int err = FindLibraryObject(state, type, shown, missing, &o)) return err;
      w.next.object = o.record;
      image = o.image;
    }
    w.next.shownId = shown;
    w.objectChanged = true;
    w.partX = w.partY = 0;
    w.width = image.width;
    w.height = image.height;
    return 0;
  }
  if (hasFrame) {
    int32_t shown = 0, count = 0;
    if (ops == nullptr || ops->frames == nullptr || layer->object == nullptr) return ERR_ANIMFRAME;
    ops->frames(layer->object, &shown, &count);
    if (frameNumber > count) return ERR_ANIMFRAME;
    w.frame = frameNumber;
  }
  return 0;
}

// The own keys of a text or path layer, read by its library into a new
// record that the layer takes when the whole table has passed. A layer
// converted from a kind of another library starts from that library's
// defaults.
int ReadLibraryStyleKeys(VmState* state, int table, const LayerNode* layer, uint32_t type,
                         const LayerKindOps* ops, StyleWork& w) {
  LibraryLayerStyle style;
  style.type = type;
  style.record = LayerKindOf(layer->type) == ops ? layer->object : nullptr;
  style.shadow = &w.next.shadow;
  style.border = &w.next.border;
  if (type == OBJ_VECTORPATH)
    if (const auto id = GetTableFieldID(state, table, "id")) w.next.shownId = *id;
  if (int err = ops->readStyle(state, table, &style)) return err;
  if (style.made == nullptr) return w.objectChanged ? ERR_WRONGUSAGE : 0;
  w.state = state;
  w.record = style.made;
  w.recordOps = ops;
  w.next.object = style.made;
  if (type != OBJ_VECTORPATH && LayerKindOf(layer->type) != ops) w.next.shownId = ObjectID{};
  w.objectChanged = true;
  w.partX = w.partY = 0;
  w.width = style.image.width;
  w.height = style.image.height;
  w.shiftX = style.moveX;
  w.shiftY = style.moveY;
  return 0;
}

// A layer converted into a shape: a record of the new kind made from the
// old shape's (its colour, style and the geometry both kinds have) or from
// the draw library's defaults and the layer's size, starting where the
// layer is, with the table's shape keys; rendered before the layer takes it.
int ReadShapeConversion(VmState* state, int table, const LayerNode* layer, uint32_t type, StyleWork& w) {
  ShapeLayerRecord* made = NewShapeLayerRecord(type);
  if (made == nullptr) return ERR_MEM;
  w.newShape = made;
  const LayerStateImage* base = layer->images.requested();
  ShapeRecord& s = made->shape;
  if (const ShapeLayerRecord* old = ShapeLayerOf(const_cast<LayerNode*>(layer))) {
    s = old->shape;
    s.type = static_cast<int32_t>(type);
    s.points = nullptr;
    s.pointCount = 0;
    made->style = old->style;
  } else {
    s.width = w.width;
    s.height = w.height;
  }
  s.x = base->requestedX;
  s.y = base->requestedY;
  // A line from another kind runs across the layer's box.
  made->x1 = s.x;
  made->y1 = s.y;
  made->x2 = s.x + std::max(w.width, 1) - 1;
  made->y2 = s.y + std::max(w.height, 1) - 1;
  ShapeLayerRecord next{};
  bool changed = false;
  if (int err = ReadShapeStyleKeys(state, table, *made, &next, &w.vertices, &w.next.shadow, &w.next.border,
                                   &changed))
    return err;
  *made = next;
  if (w.vertices.points != nullptr) {
    made->vertices = w.vertices.points;
    s.points = made->vertices;
    w.vertices = PolygonTable{};
  }
  if (int err = RenderShapeLayerImage(state, made)) return err;
  w.objectChanged = true;
  w.next.object = made;
  w.next.shownId = ObjectID{};
  w.partX = w.partY = 0;
  w.width = made->imageWidth;
  w.height = made->imageHeight;
  w.shiftX = s.x + made->imageX - base->requestedX;
  w.shiftY = s.y + made->imageY - base->requestedY;
  return 0;
}

// "type", "id" and the type's own keys.
int ReadObjectKeys(VmState* state, int table, const LayerNode* layer, StyleWork& w) {
  const LayerStateImage* base = layer->images.requested();
  uint32_t type = layer->type;
  w.partX = base->partX;
  w.partY = base->partY;
  w.width = base->requestedWidth;
  w.height = base->requestedHeight;
  if (const auto t = GetTableFieldInt(state, table, "type"); t && static_cast<uint32_t>(*t) != type) {
    if (!IsLayerType(*t)) return ERR_WRONGUSAGE;
    const auto to = static_cast<uint32_t>(*t);
    // Video layers come only from the video commands, which start the
    // playback that feeds them.
    if (to == OBJ_VIDEO) return ERR_WRONGUSAGE;
    const bool needsId = ShowsPart(to) || to == OBJ_ANIM || to == OBJ_VECTORPATH || to == OBJ_TEXTOBJECT;
    if (needsId && !HasStyleKey(state, table, "id")) return Missing("id");
    if (IsTextType(to) && !IsTextType(type) && !HasStyleKey(state, table, "text")) return Missing("text");
    if (to == OBJ_CIRCLE && type != OBJ_ELLIPSE && type != OBJ_ARC && !HasStyleKey(state, table, "radius"))
      return Missing("radius");
    if ((to == OBJ_ELLIPSE || to == OBJ_ARC) && type != OBJ_CIRCLE && type != OBJ_ELLIPSE &&
        type != OBJ_ARC) {
      for (const char* key : {"radiusa", "radiusb"})
        if (!HasStyleKey(state, table, key)) return Missing(key);
    }
    if (to == OBJ_ARC && type != OBJ_ARC) {
      for (const char* key : {"startangle", "endangle"})
        if (!HasStyleKey(state, table, key)) return Missing(key);
    }
    if (to == OBJ_POLYGON && !HasStyleKey(state, table, "vertices")) return Missing("vertices");
    // Text and path layers come with the library that draws them, shapes
    // with the draw library.
    const LayerKindOps* toOps = LayerKindOf(to);
    const bool libraryStyled = toOps != nullptr && toOps->readStyle != nullptr;
    const bool shape = IsShapeType(to) && LayerRowOf(to) != nullptr;
    if (!ShowsPart(to) && !ShowsLibraryObject(to) && !libraryStyled && !shape) return ERR_UNIMPLCMD;
    type = to;
    w.objectChanged = true;
  }
  w.next.type = type;
  if (ShowsPart(type)) {
    const auto id = GetTableFieldID(state, table, "id");
    // A video layer given the video it shows keeps its record.
    const bool sameVideo = type == OBJ_VIDEO && !w.objectChanged && id && *id == layer->shownId;
    if ((id && !sameVideo) || w.objectChanged) {
      const ObjectID shown = id ? *id : layer->shownId;
      int32_t objectWidth = 0, objectHeight = 0;
      if (type == OBJ_VIDEO) {
        if (int err = NewVideoRecord(state, shown, w, &objectWidth, &objectHeight)) return err;
      } else {
        if (int err = FindPartObject(state, type, shown, &w.next.object, &w.partPicture, &objectWidth,
                                     &objectHeight))
          return err;
        w.next.shownId = shown;
      }
      w.objectChanged = true;
      w.partX = w.partY = 0;
      w.width = objectWidth;
      w.height = objectHeight;
    }
    const auto px = GetTableFieldInt(state, table, "partx");
    const auto py = GetTableFieldInt(state, table, "party");
    const auto pw = GetTableFieldInt(state, table, "partwidth");
    const auto ph = GetTableFieldInt(state, table, "partheight");
    if (px || py || pw || ph) {
      int32_t objectWidth = 0, objectHeight = 0;
      if (!w.objectChanged && type == OBJ_VIDEO) {
        if (int err = ShownVideoSize(state, layer, &objectWidth, &objectHeight)) return err;
      } else if (!w.objectChanged) {
        if (int err = FindPartObject(state, type, layer->shownId, &w.next.object, &w.partPicture,
                                     &objectWidth, &objectHeight))
          return err;
      } else {
        objectWidth = w.width + w.partX;
        objectHeight = w.height + w.partY;
      }
      const int32_t x = px.value_or(w.partX), y = py.value_or(w.partY);
      if (x < 0 || y < 0) return ERR_NEGCOORDS;
      if (x >= objectWidth || y >= objectHeight) return ERR_COORDSRANGE;
      const int32_t width = pw.value_or(w.width), height = ph.value_or(w.height);
      if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
      w.partX = x;
      w.partY = y;
      w.width = std::min(width, objectWidth - x);
      w.height = std::min(height, objectHeight - y);
      w.objectChanged = true;
    }
    return 0;
  }
  if (IsShapeType(type) && type != layer->type) return ReadShapeConversion(state, table, layer, type, w);
  if (ShowsLibraryObject(type))
    if (int err = ReadLibraryObjectKeys(state, table, layer, type, w)) return err;
  if (const LayerKindOps* ops = LayerKindOf(type); ops != nullptr && ops->readStyle != nullptr)
    return ReadLibraryStyleKeys(state, table, layer, type, ops, w);
  // Shape layers take their geometry, colour and styles here. Keys of
  // other kinds of layers are not this layer's: they are left alone.
  const ShapeLayerRecord* shape = ShapeLayerOf(const_cast<LayerNode*>(layer));
  if (shape != nullptr && type == layer->type)
    return ReadShapeStyleKeys(state, table, *shape, &w.shape, &w.vertices, &w.next.shadow, &w.next.border,
                              &w.shapeChanged);
  return 0;
}

// "transform", else the scales, the size and the angle.
int ReadGeometryKeys(VmState* state, int table, StyleWork& w) {
  DisplayOptions& o = w.next.display;
  if (const auto t = GetTableFieldMatrix(state, table, "transform")) {
    const double m[4] = {(*t)[0], (*t)[1], (*t)[2], (*t)[3]};
    // a or d of 0, and any matrix that cannot be inverted.
    if (m[0] == 0 || m[3] == 0 || CheckScriptMatrix(m) != 0) return ERR_WRONGUSAGE;
    std::memcpy(o.transform, m, sizeof m);
    o.explicitMatrix = 1;
    o.scaleX = o.scaleY = 1;
    o.width = o.height = 0;
    o.rotate = 0;
    w.geometryChanged = true;
  } else {
    const auto sx = GetTableFieldDouble(state, table, "scalex");
    const auto sy = GetTableFieldDouble(state, table, "scaley");
    if ((sx && *sx == 0) || (sy && *sy == 0)) return ERR_BADDIMENSIONS;
    if (sx || sy) {
      if (sx) o.scaleX = *sx;
      if (sy) o.scaleY = *sy;
      // A scale takes over from a requested size.
      o.width = o.height = 0;
      w.geometryChanged = true;
    }
    const auto width = GetTableFieldNumberOrPercent(state, table, "width", w.width, true);
    const auto height = GetTableFieldNumberOrPercent(state, table, "height", w.height, true);
    for (const auto& side : {width, height}) {
      if (side && (std::isnan(side->value) || side->value < 0)) return ERR_BADDIMENSIONS;
      if (side && !(side->value < 0x7FFFFFFF)) return ERR_BADDIMENSIONS;
    }
    if (width) o.width = static_cast<int32_t>(width->value);
    if (height) o.height = static_cast<int32_t>(height->value);
    if (width || height) w.geometryChanged = true;
    if (const auto r = GetTableFieldDouble(state, table, "rotate")) {
      if (!std::isfinite(*r)) return ERR_WRONGUSAGE;
      o.rotate = std::fmod(*r, 360.0);
      w.geometryChanged = true;
    }
    if (w.geometryChanged) o.explicitMatrix = 0;
  }
  if (w.geometryChanged || w.objectChanged) {
    BuildDisplayTransform(&o, w.width, w.height);
    if (CheckScriptMatrix(o.matrix) != 0) return ERR_WRONGUSAGE;
  }
  return 0;
}

int ReadPlacementKeys(VmState* state, int table, BGPicNode* picture, StyleWork& w) {
  for (const char* key : {"anchorx", "anchory"}) {
    if (const auto v = GetTableFieldDouble(state, table, key)) {
      if (!(*v >= 0 && *v <= 1)) return ERR_WRONGUSAGE;
      double& anchor = key[6] == 'x' ? w.next.anchorX : w.next.anchorY;
      if (anchor != *v) w.anchorChanged = true;
      anchor = *v;
      (key[6] == 'x' ? w.next.display.anchorX : w.next.display.anchorY) = *v;
    }
  }
  const auto tx = GetTableFieldInt(state, table, "translatex");
  const auto ty = GetTableFieldInt(state, table, "translatey");
  const auto x = GetTableFieldInt(state, table, "x");
  const auto y = GetTableFieldInt(state, table, "y");
  if (tx) {
    w.moveX = w.relativeX = true;
    w.x = *tx;
  } else if (x) {
    w.moveX = true;
    w.x = ResolveSpecialX(*x, w.width, picture->width, w.next.anchorX);
  }
  if (ty) {
    w.moveY = w.relativeY = true;
    w.y = *ty;
  } else if (y) {
    w.moveY = true;
    w.y = ResolveSpecialY(*y, w.height, picture->height, w.next.anchorY);
  }
  return 0;
}

int ReadEffectKeys(VmState* state, int table, StyleWork& w) {
  LayerNode& n = w.next;
  if (const auto v = GetTableFieldFlag(state, table, "smoothscale"); v && n.display.smoothScale != *v) {
    n.display.smoothScale = *v;
    w.geometryChanged = true;
  }
  if (const auto v = ReadLevelField(state, table, "transparency")) n.transparency = static_cast<uint32_t>(*v);
  if (GetTableFieldFlag(state, table, "clearfilters").value_or(false))
    for (FilterSlot& slot : n.filters.slots) slot.on = 0;
  VmPushString(state, "filters");
  VmGetTable(state, table);
  if (VmType(state, -1) != VM_TNIL) {
    const int err = ReadFilterEntries(state, VmGetTop(state), &n.filters);
    VmSetTop(state, -2);
    if (err != 0) return err;
  } else {
    VmSetTop(state, -2);
  }
  FilterSlot& tint = n.filters.slots[FILTER_TINT];
  if (const auto v = ReadLevelField(state, table, "tint")) {
    if (!tint.on) {
      const int32_t colour = tint.ints[0];
      SetFilterDefaults(&tint, FILTER_TINT);
      if (colour != 0) tint.ints[0] = colour;
    }
    tint.ints[1] = *v;
    tint.on = *v != 0;
  }
  if (const auto v = GetTableFieldInt(state, table, "tintcolor")) tint.ints[0] = *v;
  n.geometryFilters = 0;
  for (int k = 0; k < FILTER_COUNT; ++k)
    if (n.filters.slots[k].on && IsGeometryFilter(k)) n.geometryFilters = 1;
  if (const auto v = GetTableFieldFlag(state, table, "hidden")) n.hidden = *v ? 1 : 0;
  bool found = false;
  if (int err = ReadShadowOptions(state, table, &n.shadow, &found)) return err;
  if (int err = ReadBorderOptions(state, table, true, &n.border, &found)) return err;
  if (const auto id = GetTableFieldID(state, table, "clipregion")) {
    w.clipGiven = true;
    if (!(id->number == -1 && id->pointer == nullptr)) {
      ClipRegion* region = nullptr;
      if (int err = FindClipRegionById(*id, &region)) return err;
      w.clip = region;
    }
  }
  if (const auto v = GetTableFieldFlag(state, table, "nocliptransform")) n.noClipTransform = *v ? 1 : 0;
  if (const auto z = GetTableFieldLayerID(state, table, "z")) {
    if (*z < 0) return ERR_WRONGUSAGE;
    w.zGiven = true;
    w.z = *z;
  }
  return 0;
}

void FreeSet(LayerImageSet& set) {
  if (set.bitmap != nullptr) BitmapFree(set.bitmap);
  if (set.mask != nullptr) MaskFree(set.mask);
  if (set.alpha != nullptr) AlphaFree(set.alpha);
  set = LayerImageSet{};
}

// Shows the object's own state image again, the turned copies freed.
void UseBaseImage(LayerNode* layer) {
  LayerStateImage* base = layer->images.requested();
  LayerStateImage* one = layer->images.transformed();
  LayerStateImage* two = layer->images.drawn();
  if (two != base && two != one) FreeLayerStateRecord(two);
  if (one != base) FreeLayerStateRecord(one);
  ShowLayerStates(layer, base, base);
}

// The object a layer owned, released once nothing shows it any more.
void ReleaseOwnedObject(VmState* state, LayerNode* old) {
  if (!old->ownsObject) return;
  if (old->type == OBJ_BRUSH || old->type == OBJ_BRUSHPART) {
    // A brush made for a layer is pending-free: it goes with the last layer.
    PurgeAfterLayers(state, old->type);
    return;
  }
  FreeLayerObject(state, old);
}

// The shape record drawn again from the table's keys, beside the layer's
// own until the change is applied: on any failure the layer keeps its
// record, images and vertices.
struct ShapeRedraw {
  ShapeLayerRecord* record = nullptr;  // the layer's
  ShapeLayerRecord old{};              // its contents before
  ShapeLayerRecord next{};             // the new contents with their own image
  bool applied = false;

  ShapeRedraw() = default;
  ShapeRedraw(const ShapeRedraw&) = delete;
  ShapeRedraw& operator=(const ShapeRedraw&) = delete;
  ~ShapeRedraw() {
    if (applied) *record = old;  // put back: the change did not go through
    FreeSet(next.image);
  }
};

int Commit(VmState* state, BGPicNode* picture, LayerNode* layer, StyleWork& w) {
  LayerStateImage* base = layer->images.requested();
  // A new clip region, or the option to keep it as it is, turns the
  // layer's region again when the layer is transformed.
  const bool clipChanged =
      (w.clipGiven && w.clip != base->clip) || w.next.noClipTransform != layer->noClipTransform;
  const bool clipTurns = clipChanged && !IsIdentityMatrix(w.next.display.matrix);
  // A change that renders the layer's images again tells the jobs that
  // draw into it, before and after.
  const bool rebuilds =
      w.frame != 0 || w.shapeChanged || w.objectChanged || w.geometryChanged || w.anchorChanged || clipTurns;
  std::optional<LayerRebuildNotice> notice;
  if (rebuilds) notice.emplace(layer);
  const bool wasShown = !layer->hidden && layer->type != OBJ_NOOBJECT;
  const LayerRect before = GetLayerBounds(layer, layer->images.drawn());
  // What can fail is made first, beside the layer.
  // A picture part keeps its own copy of the rectangle.
  LayerImageSet part{};
  if (w.objectChanged && w.partPicture != nullptr) {
    const BGPicNode* p = w.partPicture;
    if (int err = BitmapSetCopy(p->current.bitmap, p->current.mask, p->current.alpha, w.partX, w.partY,
                                w.width, w.height, 0, 0, 0, &part.bitmap, &part.mask, &part.alpha))
      return err;
  }
  // A shape drawn again from its changed record; the layer's matrix and
  // options are applied to it below with the others.
  ShapeRedraw shape;
  if (w.shapeChanged) {
    shape.record = ShapeLayerOf(layer);
    shape.next = w.shape;
    double* points = w.vertices.points != nullptr ? w.vertices.points : shape.record->vertices;
    shape.next.vertices = points;
    shape.next.shape.points = points;
    shape.next.image = LayerImageSet{};
    if (int err = RenderShapeLayerImage(state, &shape.next)) {
      FreeSet(part);
      return err;
    }
  }
  LayerNode saved = *layer;
  const LayerStateImage savedBase = *base;
  // Puts the layer back as it was when the images cannot be made.
  int32_t shownFrame = -1;
  const auto restore = [&]() {
    if (shownFrame >= 0) LayerKindOf(saved.type)->showFrame(state, saved.object, shownFrame + 1);
    if (shape.applied) *shape.record = shape.old;
    shape.applied = false;
    *base = savedBase;
    *layer = saved;
    // An object that keeps where it lies follows the layer back.
    SetImagePosition(layer, base, base->requestedX, base->requestedY);
    FreeSet(part);
  };
  if (w.frame != 0) {
    // Another frame of the anim the layer shows: its image is the new one.
    const LayerKindOps* ops = LayerKindOf(layer->type);
    int32_t count = 0;
    if (ops->frames != nullptr) ops->frames(layer->object, &shownFrame, &count);
    if (int err = ops->showFrame(state, layer->object, w.frame)) {
      shownFrame = -1;
      FreeSet(part);
      return err;
    }
    w.objectChanged = true;
  }
  if (w.shapeChanged) {
    // The layer shows the new record. New end points move a line's box,
    // and the image's place in it may move: the layer moves with them.
    ShapeLayerRecord* r = shape.record;
    shape.old = *r;
    *r = shape.next;
    shape.applied = true;
    base->requestedX = SaturateToInt32(int64_t{base->requestedX} + r->shape.x - shape.old.shape.x +
                                       r->imageX - shape.old.imageX);
    base->requestedY = SaturateToInt32(int64_t{base->requestedY} + r->shape.y - shape.old.shape.y +
                                       r->imageY - shape.old.imageY);
    base->requestedWidth = base->drawnWidth = r->imageWidth;
    base->requestedHeight = base->drawnHeight = r->imageHeight;
  }
  if (w.objectChanged) {
    layer->type = w.next.type;
    layer->shownId = w.next.shownId;
    layer->object = w.next.object;
    if (layer->object != saved.object || layer->type != saved.type) layer->ownsObject = 0;
    if (w.record != nullptr || w.newShape != nullptr) layer->ownsObject = 1;
    base->transformed = part;
    // A picture part is drawn from its own copy, yet keeps where that
    // copy was taken from.
    base->partX = w.partX;
    base->partY = w.partY;
    base->requestedWidth = base->drawnWidth = w.width;
    base->requestedHeight = base->drawnHeight = w.height;
  }
  layer->display = w.next.display;
  layer->anchorX = w.next.anchorX;
  layer->anchorY = w.next.anchorY;
  layer->noClipTransform = w.next.noClipTransform;
  if (w.clipGiven) base->clip = w.clip;
  const int32_t shiftedX = SaturateToInt32(int64_t{base->requestedX} + w.shiftX);
  const int32_t shiftedY = SaturateToInt32(int64_t{base->requestedY} + w.shiftY);
  const int32_t nx = !w.moveX ? shiftedX : w.relativeX ? SaturateToInt32(int64_t{shiftedX} + w.x) : w.x;
  const int32_t ny = !w.moveY ? shiftedY : w.relativeY ? SaturateToInt32(int64_t{shiftedY} + w.y) : w.y;
  if (w.objectChanged || w.shapeChanged || w.geometryChanged || w.anchorChanged || clipTurns) {
    SetImagePosition(layer, base, nx, ny);
    if (!IsIdentityMatrix(layer->display.matrix)) {
      if (int err = TransformLayerImage(state, layer)) {
        restore();
        return err;
      }
    } else {
      UseBaseImage(layer);
    }
  } else if (w.moveX || w.moveY) {
    RepositionLayer(state, layer, nx, ny, true, 0, nullptr);
  }
  // Applied: what the layer let go of goes.
  if (shape.applied) {
    FreeSet(shape.old.image);
    if (w.vertices.points != nullptr) {
      MemFree(shape.old.vertices);
      w.vertices = PolygonTable{};
    }
    shape.next.image = LayerImageSet{};
    shape.applied = false;
  }
  if (w.objectChanged && savedBase.transformed.bitmap != base->transformed.bitmap) {
    LayerImageSet old = savedBase.transformed;
    FreeSet(old);
  }
  layer->transparency = w.next.transparency;
  layer->hidden = w.next.hidden;
  layer->shadow = w.next.shadow;
  layer->border = w.next.border;
  layer->filters = w.next.filters;
  layer->geometryFilters = w.next.geometryFilters;
  if (w.objectChanged || w.shapeChanged || w.filtersChanged || w.shadowChanged || w.borderChanged)
    FreeLayerCaches(layer);
  if (w.clipGiven) {
    // Records that hold no turned copy of their own clip with the region.
    LayerStateImage* distinct[3];
    const int n = layer->images.Distinct(distinct);
    for (int i = 0; i < n; ++i)
      if (distinct[i]->ownClip == nullptr) distinct[i]->clip = w.clip;
  }
  if (w.zGiven) MoveLayerToPosition(picture, layer, w.z);
  if (w.objectChanged && saved.ownsObject && (!layer->ownsObject || layer->object != saved.object))
    ReleaseOwnedObject(state, &saved);
  w.record = nullptr;  // the layer's now
  w.newShape = nullptr;
  DirtyList* dirty = ProgramDirtyList();
  if (wasShown) QueueDirtyRect(dirty, before.x, before.y, before.w, before.h);
  if (!layer->hidden) {
    // A mitred border reaches further than its size: its image is made
    // now, so that the refresh holds all of it. (A path layer's wide pen
    // is such a border, and its reach follows the path's line join.)
    if (layer->border.on && HasOutlineBorder(layer->type))
      BuildBorderImage(state, layer, layer->images.drawn());
    const LayerRect after = GetLayerBounds(layer, layer->images.drawn());
    QueueDirtyRect(dirty, after.x, after.y, after.w, after.h);
  }
  return 0;
}

void PushIntArray(VmState* state, const char* key, const double* values, int count) {
  VmPushString(state, key);
  VmNewTable(state);
  for (int i = 0; i < count; ++i) {
    VmPushNumber(state, values[i]);
    VmRawSetI(state, -2, i);
  }
  VmSetTable(state, -3);
}

void PushFilters(VmState* state, const FilterChain& chain) {
  VmPushString(state, "filters");
  VmNewTable(state);
  int n = 0;
  for (int32_t k = 0; k < FILTER_COUNT; ++k) {
    const FilterSlot& slot = chain.slots[k];
    if (!slot.on) continue;
    VmNewTable(state);
    SetTableFieldString(state, "name", FilterName(k));
    SetTableFieldInt(state, "priority", slot.priority);
    double args[5] = {};
    PushIntArray(state, "args", args, GetFilterArgs(slot, k, args));
    VmRawSetI(state, -2, n++);
  }
  VmSetTable(state, -3);
}

}  // namespace

bool HasStyleKey(VmState* state, int table, const char* key) {
  VmPushString(state, key);
  VmGetTable(state, table);
  const bool present = VmType(state, -1) != VM_TNIL;
  VmSetTop(state, -2);
  return present;
}

// An unfilled shape or path whose border has its colour is one stroke that
// the border alone draws (a pen wider than a pixel becomes such a border
// when the shape or path is drawn): a new "color" recolours the border too,
// which keeps its own transparency, as if the stroke had been drawn in that
// colour. A border of another colour, or one given a colour of its own in
// the same table, is the script's and stays as it is.
void RecolourStrokeBorder(VmState* state, int table, const LayerNode* layer, StyleWork& w) {
  if (!layer->border.on || !w.next.border.on || !BorderStandsForObject(layer)) return;
  if (!IsShapeType(w.next.type) && w.next.type != OBJ_VECTORPATH) return;
  if (HasStyleKey(state, table, "bordercolor") || HasStyleKey(state, table, "edgecolor")) return;
  const auto colour = GetTableFieldInt(state, table, "color");
  if (!colour) return;
  w.next.border.color = (layer->border.color & 0xFF000000) | (static_cast<uint32_t>(*colour) & 0xFFFFFF);
}

int ApplyLayerStyle(VmState* state, BGPicNode* picture, LayerNode* layer, int table) {
  StyleWork w;
  w.next = *layer;
  if (int err = ReadObjectKeys(state, table, layer, w)) return err;
  if (int err = ReadGeometryKeys(state, table, w)) return err;
  if (int err = ReadPlacementKeys(state, table, picture, w)) return err;
  if (int err = ReadEffectKeys(state, table, w)) return err;
  RecolourStrokeBorder(state, table, layer, w);
  w.filtersChanged = std::memcmp(&layer->filters, &w.next.filters, sizeof layer->filters) != 0;
  w.shadowChanged = std::memcmp(&layer->shadow, &w.next.shadow, sizeof layer->shadow) != 0;
  w.borderChanged = std::memcmp(&layer->border, &w.next.border, sizeof layer->border) != 0;
  return Commit(state, picture, layer, w);
}

int ScaleLayerWithPicture(VmState* state, BGPicNode* picture, LayerNode* layer, double fx, double fy) {
  const LayerStateImage* base = layer->images.requested();
  StyleWork w;
  w.next = *layer;
  w.partX = base->partX;
  w.partY = base->partY;
  w.width = base->requestedWidth;
  w.height = base->requestedHeight;
  DisplayOptions& o = w.next.display;
  if (o.explicitMatrix || (o.rotate != 0 && fx != fy)) {
    // The picture's factors after the layer's own transform: a turned layer
    // stretched unevenly keeps its look only as one matrix.
    const double* m = o.matrix;
    const double t[4] = {m[0] * fx, m[1] * fy, m[2] * fx, m[3] * fy};
    std::memcpy(o.transform, t, sizeof t);
    o.explicitMatrix = 1;
    o.scaleX = o.scaleY = 1;
    o.width = o.height = 0;
    o.rotate = 0;
  } else if (o.width != 0 || o.height != 0) {
    // A size the script asked for grows with the picture.
    const double width = o.width != 0 ? o.width : w.width, height = o.height != 0 ? o.height : w.height;
    o.width = static_cast<int32_t>(std::clamp(std::lrint(width * fx), 1L, 0x7FFFFFFEL));
    o.height = static_cast<int32_t>(std::clamp(std::lrint(height * fy), 1L, 0x7FFFFFFEL));
  } else {
    o.scaleX *= fx;
    o.scaleY *= fy;
  }
  BuildDisplayTransform(&o, w.width, w.height);
  if (CheckScriptMatrix(o.matrix) != 0) return ERR_WRONGUSAGE;
  w.geometryChanged = true;
  w.moveX = w.moveY = true;
  w.x = SaturateToInt32(std::llrint(base->requestedX * fx));
  w.y = SaturateToInt32(std::llrint(base->requestedY * fy));
  return Commit(state, picture, layer, w);
}

void PushLayerStyle(VmState* state, BGPicNode* picture, LayerNode* layer) {
  const LayerStateImage* base = layer->images.requested();
  const LayerStateImage* shown = layer->images.drawn();
  VmNewTable(state);
  if (ShowsPart(layer->type) || ShowsLibraryObject(layer->type) || layer->type == OBJ_VECTORPATH)
    SetTableFieldID(state, "id", layer->shownId);
  if (const LayerKindOps* ops = LayerKindOf(layer->type);
      layer->type == OBJ_ANIM && ops != nullptr && ops->frames != nullptr && layer->object != nullptr) {
    int32_t shown = 0, count = 0;
    ops->frames(layer->object, &shown, &count);
    SetTableFieldInt(state, "frame", shown + 1);
  }
  if (ShowsPart(layer->type)) {
    SetTableFieldInt(state, "partx", base->partX);
    SetTableFieldInt(state, "party", base->partY);
    SetTableFieldInt(state, "partwidth", base->requestedWidth);
    SetTableFieldInt(state, "partheight", base->requestedHeight);
  }
  if (const ShapeLayerRecord* shape = ShapeLayerOf(layer)) PushShapeStyleKeys(state, *shape);
  if (const LayerKindOps* ops = LayerKindOf(layer->type); ops != nullptr && ops->pushStyle != nullptr)
    ops->pushStyle(state, layer->type, layer->object);
  SetTableFieldInt(state, "type", static_cast<int32_t>(layer->type));
  SetTableFieldInt(state, "x", base->requestedX);
  SetTableFieldInt(state, "y", base->requestedY);
  SetTableFieldInt(state, "width", shown->drawnWidth);
  SetTableFieldInt(state, "height", shown->drawnHeight);
  const DisplayOptions& o = layer->display;
  SetTableFieldDouble(state, "rotate", o.rotate);
  SetTableFieldDouble(state, "scalex", o.scaleX);
  SetTableFieldDouble(state, "scaley", o.scaleY);
  SetTableFieldDouble(state, "anchorx", layer->anchorX);
  SetTableFieldDouble(state, "anchory", layer->anchorY);
  SetTableFieldInt(state, "smoothscale", o.smoothScale);
  static constexpr double kIdentity[4] = {1, 0, 0, 1};
  PushIntArray(state, "transform", o.explicitMatrix ? o.transform : kIdentity, 4);
  SetTableFieldInt(state, "transparency", static_cast<int32_t>(layer->transparency));
  const FilterSlot& tint = layer->filters.slots[FILTER_TINT];
  SetTableFieldInt(state, "tint", tint.on ? tint.ints[1] : 0);
  SetTableFieldUInt(state, "tintcolor", static_cast<uint32_t>(tint.ints[0]));
  SetTableFieldInt(state, "hidden", layer->hidden);
  if (base->clip != nullptr)
    SetTableFieldID(state, "clipregion", ObjectIdOf(&base->clip->header));
  else
    SetTableFieldInt(state, "clipregion", -1);
  SetTableFieldInt(state, "shadow", layer->shadow.on);
  if (layer->shadow.on) {
    SetTableFieldUInt(state, "shadowcolor", layer->shadow.color);
    SetTableFieldInt(state, "shadowdir", layer->shadow.direction);
    SetTableFieldInt(state, "shadowsize", layer->shadow.size);
    SetTableFieldDouble(state, "shadowradius", layer->shadow.radius);
    SetTableFieldDouble(state, "shadowsigma", layer->shadow.sigma);
  }
  SetTableFieldInt(state, "border", layer->border.on);
  SetTableFieldUInt(state, "bordercolor", layer->border.color);
  SetTableFieldInt(state, "bordersize", layer->border.size);
  SetTableFieldInt(state, "outlinethickness", layer->border.size);
  SetTableFieldUInt(state, "edgecolor", layer->border.color);
  SetTableFieldInt(state, "edgesize", layer->border.size);
  PushFilters(state, layer->filters);
  SetTableFieldString(state, "group", layer->group);
  SetTableFieldString(state, "name", layer->name != nullptr ? layer->name : "");
  SetTableFieldInt(state, "z", ListNodeIndex(picture, layer));
}

int ApplyStyleToLayerArg(VmState* state, BGPicNode* picture, int layerArg, int table) {
  // The members are taken first: a "z" key reorders the stack under the walk.
  std::vector<LayerNode*> members;
  int32_t cursor = 0;
  bool more = true;
  while (more) {
    LayerNode* layer = nullptr;
    if (int err = IterateLayerArg(state, layerArg, picture, &layer, &cursor, &more)) return err;
    members.push_back(layer);
  }
  for (LayerNode* layer : members)
    if (int err = ApplyLayerStyle(state, picture, layer, table)) return err;
  return 0;
}

int OpenLayerPicture(Display** display, BGPicNode** picture) {
  *display = CurrentDisplay();
  *picture = nullptr;
  if (*display == nullptr) return ERR_NOLAYERS;
  if (int err = RefuseLayerOutput(*display)) return err;
  *picture = CurrentLayerPicture();
  return *picture != nullptr && LayersOf(*picture) != nullptr ? 0 : ERR_MEM;
}

void FlushLayerChanges(VmState* state, Display* display) {
  FlushDirtyRects(state, display, ProgramDirtyList());
  // What restyled layers let go of: brushes, text objects and pictures.
  for (const uint32_t type : {OBJ_BRUSH, OBJ_TEXTOBJECT, OBJ_BGPICPART}) PurgeAfterLayers(state, type);
  if (BGPicNode* picture = CurrentLayerPicture(); picture != nullptr)
    if (LayerList* list = LayersOf(picture)) list->stackChanged = 1;
}

}  // namespace qz
