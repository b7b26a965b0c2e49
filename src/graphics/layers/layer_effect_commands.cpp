// The layer commands that change how a layer looks: the style table itself
// and the single-purpose commands built on it (transparency, tint, size,
// rotation, matrix, anchor, filters), and those that work on the layer
// directly (offset, shadow, border).
#include <cmath>
#include <vector>

#include "base/error_codes.h"
#include "scene/display_list.h"
#include "graphics/bgpic.h"
#include "graphics/core/command_args.h"
#include "graphics/graphics.h"
#include "graphics/layers/compositor.h"
#include "graphics/layers/layer.h"
#include "graphics/layers/layer_style.h"
#include "raster/bitmap.h"
#include "raster/effects.h"
#include "raster/primitives.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// The table the command builds sits on top of the stack; `fill` adds its
// fields. Applied to the layer or group of argument 1 and refreshed once.
template <typename F>
int ApplyBuiltStyle(VmState* state, F&& fill) {
  Display* d = nullptr;
  BGPicNode* picture = nullptr;
  // The picture is opened before the table is made, so a failure here returns with nothing built
  // or changed.
  if (int err = OpenLayerPicture(&d, &picture)) return err;
  VmNewTable(state);
  // An absolute index: it still names the table while `fill` pushes keys and values above it,
  // which -1 would not.
  const int table = VmGetTop(state);
  // A refusal from `fill` leaves before the dirty list is cleared or a layer touched.
  if (int err = fill(table)) return err;
  ClearDirtyList(ProgramDirtyList());
  const int err = ApplyStyleToLayerArg(state, picture, 1, table);
  // Runs on failure too, so that areas queued before an error still reach the display; the error
  // is returned afterwards.
  FlushLayerChanges(state, d);
  return err;
}

// table[key] = argument `index`.
void CopyArg(VmState* state, int table, const char* key, int index) {
  VmPushString(state, key);
  // The key already lies on the stack here, so `index` has to count from the bottom; an index from
  // the top would be off by one.
  VmPushValue(state, index);
  VmSetTable(state, table);
}

void SetNumber(VmState* state, int table, const char* key, double value) {
  VmPushString(state, key);
  VmPushNumber(state, value);
  VmSetTable(state, table);
}

void CopyOptionalArg(VmState* state, int table, const char* key, int index) {
  if (VmGetTop(state) >= index && VmType(state, index) != VM_TNIL) CopyArg(state, table, key, index);
}

int CmdGetLayerStyle(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  Display* d = CurrentDisplay();
  // Without a selected layer, a redirected output has no stack to read.
  if (d == nullptr || !d->layersOn || RefuseOutput(d, kLayerOutputRules) != 0) return ERR_NOLAYERS;
  BGPicNode* picture = CurrentLayerPicture();
  if (picture == nullptr) return ERR_NOLAYERS;
  int32_t position = 0;
  if (int err = GetLayerArg(state, 1, picture, &position)) return err;
  LayerNode* layer = GetLayerByIndex(picture, position);
  if (layer == nullptr) return ERR_LAYERRANGE;
  PushLayerStyle(state, picture, layer);
  return 1;
}

int CmdSetLayerStyle(VmState* state) {
  CheckArgCount(state, 2, -1, 0, 0);
  const int top = VmGetTop(state);
  if (top % 2 != 0) return ERR_MISSINGPARAMTR;
  // Every second argument is checked before any layer changes, so a wrong type in a late pair
  // leaves the earlier layers alone. With four arguments, 2 and 4 must be tables, for the layers
  // or groups named by 1 and 3.
  for (int i = 2; i <= top; i += 2) {
    if (VmType(state, i) != VM_TTABLE) {
      SetErrorArgIndex(i);
      return ERR_TABEXPECTED;
    }
  }
  Display* d = nullptr;
  BGPicNode* picture = nullptr;
  if (int err = OpenLayerPicture(&d, &picture)) return err;
  ClearDirtyList(ProgramDirtyList());
  int err = 0;
  // Stops at the first pair that fails. Pairs already applied are not undone, and the flush below
  // covers all of them at once.
  for (int i = 1; i < top && err == 0; i += 2) err = ApplyStyleToLayerArg(state, picture, i, i + 1);
  FlushLayerChanges(state, d);
  return err;
}

int CmdSetLayerTransparency(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  return ApplyBuiltStyle(state, [&](int t) {
    CopyArg(state, t, "transparency", 2);
    return 0;
  });
}

// Serves both SetLayerLight and SetLayerTint.
int CmdSetLayerTint(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  return ApplyBuiltStyle(state, [&](int t) {
    CopyArg(state, t, "tintcolor", 2);
    CopyArg(state, t, "tint", 3);
    return 0;
  });
}

int CmdScaleLayer(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  return ApplyBuiltStyle(state, [&](int t) {
    CopyArg(state, t, "width", 2);
    CopyArg(state, t, "height", 3);
    CopyOptionalArg(state, t, "smoothscale", 4);
    return 0;
  });
}

int CmdRotateLayer(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  return ApplyBuiltStyle(state, [&](int t) {
    CopyArg(state, t, "rotate", 2);
    CopyOptionalArg(state, t, "smoothscale", 3);
    return 0;
  });
}

int CmdTransformLayer(VmState* state) {
  CheckArgCount(state, 5, 6, 0, 0);
  return ApplyBuiltStyle(state, [&](int t) {
    VmPushString(state, "transform");
    VmNewTable(state);
    // Arguments 2 to 5 become elements 0 to 3 of an inner table. At -2 lies that table, just under
    // the number pushed; the string "transform" waits below it as the key for the outer table.
    for (int i = 0; i < 4; ++i) {
      VmPushNumber(state, VmCheckNumber(state, 2 + i));
      VmRawSetI(state, -2, i);
    }
    VmSetTable(state, t);
    CopyOptionalArg(state, t, "smoothscale", 6);
    return 0;
  });
}

int CmdSetLayerAnchor(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  return ApplyBuiltStyle(state, [&](int t) {
    CopyArg(state, t, "anchorx", 2);
    CopyArg(state, t, "anchory", 3);
    return 0;
  });
}

int CmdSetLayerFilter(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  return ApplyBuiltStyle(state, [&](int t) {
    // A table is passed on as the filters; otherwise only the number 0 is accepted, and it clears
    // them.
    if (VmType(state, 2) == VM_TTABLE) {
      CopyArg(state, t, "filters", 2);
      return 0;
    }
    // The cast gives this return the type int like the others, as a lambda with a deduced return
    // type needs.
    if (VmCheckNumber(state, 2) != 0) return static_cast<int>(ERR_WRONGUSAGE);
    SetNumber(state, t, "clearfilters", 1);
    return 0;
  });
}

// The layer of argument 1 (a position or a name, no group).
int SingleLayer(VmState* state, Display** d, BGPicNode** picture, LayerNode** out) {
  if (int err = OpenLayerPicture(d, picture)) return err;
  int32_t position = 0;
  if (int err = GetLayerArg(state, 1, *picture, &position)) return err;
  *out = GetLayerByIndex(*picture, position);
  return *out != nullptr ? 0 : ERR_LAYERRANGE;
}

int CmdTranslateLayer(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  const int32_t dx = VmCheckSignedInt(state, 2), dy = VmCheckSignedInt(state, 3);
  Display* d = nullptr;
  BGPicNode* picture = nullptr;
  LayerNode* layer = nullptr;
  if (int err = SingleLayer(state, &d, &picture, &layer)) return err;
  // The 3 sets both relative bits, 1 for x and 2 for y, so the offsets add to the requested
  // position: 40 moved by -15 gives 25. With no dirty list the move is refreshed at once, unless
  // the layer is hidden.
  RepositionLayer(state, layer, dx, dy, false, 3, nullptr);
  return 0;
}

// Drops the cached planes of each distinct state image; the null pointers left behind make
// BuildShadowPlane and BuildBorderImage build them anew. `bordered` is for border changes: a
// shadow is cast from the bordered image, so a new border outdates both, while a new shadow leaves
// the border valid.
void FreeShadowPlanes(LayerNode* layer, bool bordered) {
  LayerStateImage* distinct[3];
  const int n = layer->images.Distinct(distinct);
  for (int i = 0; i < n; ++i) {
    LayerStateImage* image = distinct[i];
    if (image->shadow != nullptr) AlphaFree(image->shadow);
    image->shadow = nullptr;
    if (!bordered) continue;
    LayerImageSet& set = image->bordered;
    if (set.bitmap != nullptr) BitmapFree(set.bitmap);
    if (set.mask != nullptr) MaskFree(set.mask);
    if (set.alpha != nullptr) AlphaFree(set.alpha);
    set = LayerImageSet{};
  }
}

// Refreshes the layer's area as it was and as it is after `change`.
template <typename F>
void ChangeLooks(VmState* state, Display* d, LayerNode* layer, F&& change) {
  // Measured before `change` runs, because the bounds depend on the shadow and border settings and
  // on the cached border's size. Without it, a shadow switched off would stay on the display.
  const LayerRect before = GetLayerBounds(layer, layer->images.drawn());
  change();
  if (!layer->hidden) {
    const LayerRect r = UnionRect(before, GetLayerBounds(layer, layer->images.drawn()));
    ClearDirtyList(ProgramDirtyList());
    QueueDirtyRect(ProgramDirtyList(), r.x, r.y, r.w, r.h);
    FlushDirtyRects(state, d, ProgramDirtyList());
  }
}

int CmdSetLayerShadow(VmState* state) {
  CheckArgCount(state, 2, 7, 0, 0);
  const bool on = ScriptTruth(state, 2);
  const bool coloured = VmGetTop(state) >= 3 && VmType(state, 3) != VM_TNIL;
  // The top byte is transparency: 0x80 gives an opacity of 255 - 128 = 127, so the default is a
  // half-transparent black.
  const uint32_t colour = coloured ? ColorArg(state, 3) : 0x80000000u;
  const double radius = VmGetTop(state) >= 4 && VmType(state, 4) != VM_TNIL ? VmCheckNumber(state, 4) : 5.0;
  const int32_t distance =
      VmGetTop(state) >= 5 && VmType(state, 5) != VM_TNIL ? VmCheckSignedInt(state, 5) : 4;
  // Not range-checked, since ShadowOffset keeps only the low three bits. The default 3 with
  // distance 4 shifts the shadow 4 right and 4 down.
  const int32_t direction =
      VmGetTop(state) >= 6 && VmType(state, 6) != VM_TNIL ? VmCheckSignedInt(state, 6) : 3;
  // Follows the radius unless given: 5.0 / 3 is about 1.67.
  const double sigma =
      VmGetTop(state) >= 7 && VmType(state, 7) != VM_TNIL ? VmCheckNumber(state, 7) : radius / 3.0;
  // Written so that values that are no numbers fail too.
  if (distance < 0 || !(radius >= 1.0 && radius <= kMaxEffectRadius) || !(sigma > 0) || !std::isfinite(sigma))
    return ERR_WRONGUSAGE;
  Display* d = nullptr;
  BGPicNode* picture = nullptr;
  LayerNode* layer = nullptr;
  if (int err = SingleLayer(state, &d, &picture, &layer)) return err;
  // Already off: the caches stay and nothing is redrawn.
  if (!on && !layer->shadow.on) return 0;
  ChangeLooks(state, d, layer, [&] {
    FreeShadowPlanes(layer, false);
    layer->shadow.on = on ? 1 : 0;
    // Switching off keeps the old values, but they don't come back: switching on writes every
    // field again, from arguments or defaults.
    if (!on) return;
    layer->shadow.color = colour;
    layer->shadow.size = distance;
    layer->shadow.direction = direction;
    layer->shadow.radius = radius;
    layer->shadow.sigma = sigma;
  });
  return 0;
}

int CmdSetLayerBorder(VmState* state) {
  CheckArgCount(state, 2, 4, 0, 0);
  const bool on = ScriptTruth(state, 2);
  // A top byte of 0 means opaque, so the default is solid black.
  const uint32_t colour = VmGetTop(state) >= 3 && VmType(state, 3) != VM_TNIL ? ColorArg(state, 3) : 0u;
  const int32_t size = VmGetTop(state) >= 4 && VmType(state, 4) != VM_TNIL ? VmCheckSignedInt(state, 4) : 2;
  // Checked even when switching off, and before the layer is looked up.
  if (size <= 0 || size > kMaxEffectRadius) return ERR_WRONGUSAGE;
  Display* d = nullptr;
  BGPicNode* picture = nullptr;
  LayerNode* layer = nullptr;
  if (int err = SingleLayer(state, &d, &picture, &layer)) return err;
  if (!on && !layer->border.on) return 0;
  ChangeLooks(state, d, layer, [&] {
    // Has to happen inside the callback: an outline border's real extent is stored with its
    // planes, and ChangeLooks must read it first.
    FreeShadowPlanes(layer, true);
    layer->border.on = on ? 1 : 0;
    if (!on) return;
    layer->border.color = colour;
    layer->border.size = size;
  });
  return 0;
}

}  // namespace

// The null pair marks the end and has to stay last.
const VmCommandEntry kLayerStyleCommands[] = {
    {"GetLayerStyle", CmdGetLayerStyle},
    {"SetLayerStyle", CmdSetLayerStyle},
    {"SetLayerTransparency", CmdSetLayerTransparency},
    {"SetLayerLight", CmdSetLayerTint},
    {"SetLayerTint", CmdSetLayerTint},
    {"ScaleLayer", CmdScaleLayer},
    {"RotateLayer", CmdRotateLayer},
    {"TransformLayer", CmdTransformLayer},
    {"SetLayerAnchor", CmdSetLayerAnchor},
    {"SetLayerFilter", CmdSetLayerFilter},
    {"TranslateLayer", CmdTranslateLayer},
    {"SetLayerShadow", CmdSetLayerShadow},
    {"SetLayerBorder", CmdSetLayerBorder},
    {nullptr, nullptr},
};

}  // namespace qz
