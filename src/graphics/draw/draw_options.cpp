/*
 * Turns the options table that a script passes to a drawing call into DisplayOptions and
 * EffectOptions. GetDisplayOptions drives this: on request it first copies the shared defaults
 * kept in g_graphicsLib, then reads geometry, smoothing and anchors, and last the effects if the
 * caller wants them. Keys missing from the table leave the fields as they were, so defaults have
 * to be in place before reading. The shadow and border readers can also be called alone, and
 * BuildDisplayTransform makes the matrix again for an object of another size.
 */
#include "graphics/draw/draw_options.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "graphics/core/graphics_state.h"
#include "raster/effects.h"
#include "raster/transform.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

namespace {

void Setup(DisplayOptions* o, int32_t width, int32_t height, int32_t objectWidth, int32_t objectHeight) {
  TransformMatrix m;
  SetupTransform(&m, width, height, objectWidth, objectHeight, o->scaleX, o->scaleY, o->rotate);
  std::memcpy(o->matrix, m.m, sizeof o->matrix);
}

// Fractions are cut, not rounded: 254.9 gives 254, -3 gives 0 and 300 gives 255. NaN is caught
// first because converting it to an integer is undefined.
int32_t ClampLevel(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(value), 0.0, 255.0));
}

std::optional<uint32_t> ReadColour(VmState* state, int table, const char* key) {
  const auto value = GetTableFieldInt(state, table, key);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

// "transform", the scales, the size and the angle.
int ReadGeometry(VmState* state, int table, int32_t objectWidth, int32_t objectHeight, uint32_t flags,
                 int32_t smoothDefault, DisplayOptions* o) {
  // An explicit matrix wins: scales, size and angle are not even read. It is stored twice so that
  // BuildDisplayTransform can restore `matrix` from `transform` later.
  if (const auto t = GetTableFieldMatrix(state, table, "transform")) {
    const double m[4] = {(*t)[0], (*t)[1], (*t)[2], (*t)[3]};
    if (m[0] == 0 || m[3] == 0 || CheckScriptMatrix(m) != 0) return ERR_WRONGUSAGE;
    std::memcpy(o->transform, m, sizeof m);
    std::memcpy(o->matrix, m, sizeof m);
    o->explicitMatrix = 1;
    return 0;
  }
  bool given = false;
  const auto scaleX = GetTableFieldDouble(state, table, "scalex");
  const auto scaleY = GetTableFieldDouble(state, table, "scaley");
  if (scaleX) {
    if (*scaleX == 0) return ERR_WRONGUSAGE;
    o->scaleX = *scaleX;
  }
  if (scaleY) {
    if (*scaleY == 0) return ERR_WRONGUSAGE;
    o->scaleY = *scaleY;
  }
  given = scaleX || scaleY;
  // A scale on either axis makes the size keys ignored: with scalex = 2 and width = 50, the width
  // is never read.
  if (!given && (flags & DOF_NO_SIZE) == 0) {
    if (const auto w = GetTableFieldInt(state, table, "width")) o->width = *w, given = true;
    if (const auto h = GetTableFieldInt(state, table, "height")) o->height = *h, given = true;
  }
  if ((flags & DOF_NO_ROTATE) == 0) {
    if (const auto r = GetTableFieldDouble(state, table, "rotate")) {
      // The remainder keeps its sign: 720 becomes 0 and -450 becomes -90.
      o->rotate = std::fmod(*r, 360.0);
      given = true;
    }
  }
  if (given) {
    Setup(o, o->width, o->height, objectWidth, objectHeight);
    // Absurd scales (infinite, not a number) make a matrix the raster
    // cannot invert.
    if (CheckScriptMatrix(o->matrix) != 0) return ERR_WRONGUSAGE;
  }
  // InitDrawOptions holds the smoothing default back under this flag, since the angle is known
  // only now. An explicit "smoothscale" is read later and overrides it.
  if (o->rotate != 0 && (flags & DOF_SMOOTH_IF_ROTATED) != 0) o->smoothScale = smoothDefault;
  return 0;
}

// Reading stops at the first error, and the fields set before it keep their new values.
int ReadEffects(VmState* state, int table, EffectOptions* e) {
  if (const auto v = GetTableFieldFlag(state, table, "hidden")) e->hidden = *v;
  if (const auto v = ReadLevelField(state, table, "transparency")) e->transparency = *v;
  FilterSlot* tint = &e->filters.slots[FILTER_TINT];
  if (const auto v = ReadLevelField(state, table, "tint")) {
    // A level of 0 switches the tint off, while "tintcolor" alone changes the colour without
    // switching it on.
    tint->ints[1] = *v;
    tint->on = *v != 0;
  }
  if (const auto v = ReadColour(state, table, "tintcolor")) tint->ints[0] = static_cast<int32_t>(*v);
  if (const auto v = GetTableFieldLayerID(state, table, "insertpos")) {
    if (*v < 0) return ERR_INVINSERT;
    e->insertPos = *v;
  }
  bool found = false;
  if (int err = ReadShadowOptions(state, table, &e->shadow, &found)) return err;
  if (int err = ReadBorderOptions(state, table, false, &e->border, &found)) return err;
  // The push moves the stack top, so `table` must be an absolute index, not one counted from the
  // top.
  VmPushString(state, "filters");
  VmGetTable(state, table);
  if (VmType(state, -1) != VM_TNIL) {
    const int err = ReadFilterEntries(state, VmGetTop(state), &e->filters);
    // The value is popped before the error is looked at, so the stack is balanced on both paths.
    VmSetTop(state, -2);
    if (err != 0) return err;
  } else {
    VmSetTop(state, -2);
  }
  if (const auto name = GetTableFieldString(state, table, "name")) {
    // The copy includes the terminator, so the longest name takes 256 bytes.
    if (name->size() > 255) return ERR_NAMETOOLONG;
    std::memcpy(e->name, name->c_str(), name->size() + 1);
  }
  return 0;
}

}  // namespace

// An empty result means the key is missing, which callers must keep apart from a level of 0.
std::optional<int32_t> ReadLevelField(VmState* state, int table, const char* key) {
  const auto value = GetTableFieldNumberOrPercent(state, table, key, 255, false);
  if (!value) return std::nullopt;
  return ClampLevel(value->value);
}

DisplayOptions DefaultDisplayOptions() {
  DisplayOptions o{};
  o.matrix[0] = o.matrix[3] = 1;
  o.scaleX = o.scaleY = 1;
  return o;
}

// Effects start switched off but with usable sizes, so "shadow" or "border" set to true needs no
// further keys. The sigma is a third of the radius.
EffectOptions DefaultEffectOptions() {
  EffectOptions e{};
  e.shadow.color = 0x80000000u;
  e.shadow.size = 4;
  e.shadow.direction = 3;
  e.shadow.radius = 5.0;
  e.shadow.sigma = 5.0 / 3.0;
  e.border.size = 2;
  return e;
}

void InitDrawOptionDefaults() {
  g_graphicsLib.displayDefaults = DefaultDisplayOptions();
  g_graphicsLib.effectDefaults = DefaultEffectOptions();
}

// Later resets copy these values; options already filled in do not change.
void SetDrawOptionDefaults(const DisplayOptions& display, const EffectOptions& effect) {
  g_graphicsLib.displayDefaults = display;
  g_graphicsLib.effectDefaults = effect;
}

void ResetDisplayOptions(DisplayOptions* options) { *options = g_graphicsLib.displayDefaults; }
void ResetEffectOptions(EffectOptions* options) { *options = g_graphicsLib.effectDefaults; }

// `effect` may be null for callers that take no effects; `display` may not.
void InitDrawOptions(DisplayOptions* display, EffectOptions* effect, int32_t width, int32_t height,
                     int32_t smoothScale, uint32_t flags) {
  ResetDisplayOptions(display);
  if (effect != nullptr) ResetEffectOptions(effect);
  display->width = width;
  display->height = height;
  if ((flags & DOF_SMOOTH_IF_ROTATED) == 0) display->smoothScale = smoothScale;
}

// `found` tells a missing key from one set to false. In both cases the other shadow keys are
// neither read nor checked.
int ReadShadowOptions(VmState* state, int table, ShadowOptions* shadow, bool* found) {
  const auto on = GetTableFieldFlag(state, table, "shadow");
  *found = on.has_value();
  if (!on) return 0;
  shadow->on = *on;
  if (!*on) return 0;
  if (const auto v = ReadColour(state, table, "shadowcolor")) shadow->color = *v;
  if (const auto v = GetTableFieldInt(state, table, "shadowdir")) shadow->direction = *v;
  if (const auto v = GetTableFieldInt(state, table, "shadowsize")) shadow->size = *v;
  if (const auto v = GetTableFieldDouble(state, table, "shadowradius")) shadow->radius = *v;
  if (const auto v = GetTableFieldDouble(state, table, "shadowsigma")) shadow->sigma = *v;
  // Written so that a radius or sigma that is not a number fails too.
  if (!(shadow->radius >= 1.0 && shadow->radius <= kMaxEffectRadius) || shadow->size < 0 ||
      !(shadow->sigma > 0) || !std::isfinite(shadow->sigma))
    return ERR_WRONGUSAGE;
  return 0;
}

// Unlike the shadow, colour and size are read even without "border", so a table can restyle a
// border that the defaults switch on.
int ReadBorderOptions(VmState* state, int table, bool edgeKeys, BorderOptions* border, bool* found) {
  const auto on = GetTableFieldFlag(state, table, "border");
  *found = on.has_value();
  if (on) border->on = *on;
  if (const auto v = ReadColour(state, table, "bordercolor")) border->color = *v;
  if (const auto v = GetTableFieldInt(state, table, "bordersize")) border->size = *v;
  if (edgeKeys) {
    if (const auto v = ReadColour(state, table, "edgecolor")) border->color = *v;
    if (const auto v = GetTableFieldInt(state, table, "edgesize")) border->size = *v;
    // The last key present wins: "outlinethickness" over "edgesize" over "bordersize".
    if (const auto v = GetTableFieldInt(state, table, "outlinethickness")) border->size = *v;
  }
  // The size is checked only for a border that is on; a size of 0 passes while it is off.
  if (border->on && (border->size < 1 || border->size > kMaxEffectRadius)) return ERR_WRONGUSAGE;
  return 0;
}

// An explicit matrix does not depend on the object's size, so it is copied back unchanged.
void BuildDisplayTransform(DisplayOptions* options, int32_t objectWidth, int32_t objectHeight) {
  if (options->explicitMatrix) {
    std::memcpy(options->matrix, options->transform, sizeof options->matrix);
    return;
  }
  Setup(options, options->width, options->height, objectWidth, objectHeight);
}

int GetDisplayOptions(VmState* state, int argIndex, int32_t objectWidth, int32_t objectHeight,
                      int32_t presetWidth, int32_t presetHeight, int32_t smoothDefault,
                      DisplayOptions* display, EffectOptions* effect, uint32_t flags) {
  if (flags & DOF_RESET) {
    // A preset equal to the object's own size is stored as 0: a 100 x 50 object with preset 100 x
    // 80 gets width 0 and height 80.
    InitDrawOptions(display, effect, presetWidth != objectWidth ? presetWidth : 0,
                    presetHeight != objectHeight ? presetHeight : 0, smoothDefault, flags);
  }
  // The argument counts only if it is the last one on the stack.
  const bool present = argIndex >= 1 && argIndex == VmGetTop(state);
  // Something other than a table is an error only under DOF_TABLE_REQUIRED; otherwise it is
  // treated like a missing argument.
  if (!present || VmType(state, argIndex) != VM_TTABLE) {
    if (present && (flags & DOF_TABLE_REQUIRED) != 0) {
      SetErrorArgIndex(argIndex);
      return ERR_TABEXPECTED;
    }
    if ((presetWidth != 0 && presetWidth != objectWidth) ||
        (presetHeight != 0 && presetHeight != objectHeight))
      Setup(display, presetWidth, presetHeight, objectWidth, objectHeight);
    return 0;
  }
  if (int err = ReadGeometry(state, argIndex, objectWidth, objectHeight, flags, smoothDefault, display))
    return err;
  if (const auto v = GetTableFieldFlag(state, argIndex, "smoothscale")) display->smoothScale = *v;
  // key[6] is the letter after "anchor", which picks the axis. The range test is negated so that
  // NaN is refused too.
  for (const char* key : {"anchorx", "anchory"}) {
    if (const auto v = GetTableFieldDouble(state, argIndex, key)) {
      if (!(*v >= 0 && *v <= 1)) return ERR_WRONGUSAGE;
      (key[6] == 'x' ? display->anchorX : display->anchorY) = *v;
    }
  }
  if (effect == nullptr) return 0;
  if (int err = ReadEffects(state, argIndex, effect)) return err;
  // Computed after all effects are read, because any one of them can switch it on; with the others
  // off it takes the border's flag.
  effect->composite =
      (effect->hidden || effect->transparency != 0 || FiltersActive(effect->filters) || effect->shadow.on)
          ? 1
          : effect->border.on;
  return 0;
}

}  // namespace qz
