// The style keys of shape layers: the box size and corners, the radii and
// angles, a line's end points and pen, the colour and the fill and form
// styles with their gradient and texture, read into a copy of the layer's
// shape record and written back as the style table's own keys.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "graphics/draw.h"
#include "scene/gradient_options.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer_style.h"
#include "graphics/layers/shape_layer.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// The order matches the indexes of the shape's corners array, which both the reader and
// PushShapeStyleKeys walk with the same counter.
const char* const kCornerKeys[4] = {"cornera", "cornerb", "cornerc", "cornerd"};

int32_t Corner(int32_t level) { return std::clamp(level, 0, 100); }

// The side of the box a radius spans.
int32_t Side(int32_t radius) {
  // Twice the radius plus the centre pixel, so radius 10 spans 21. The sum is made in 64 bits
  // because doubling a large radius would overflow 32 bits before the cap could apply.
  return static_cast<int32_t>(std::min<int64_t>(2 * int64_t{radius} + 1, INT32_MAX));
}

// A radius or side: above 0, else ERR_BADDIMENSIONS.
int ReadSize(VmState* state, int table, const char* key, int32_t* out, bool* changed) {
  // A missing key is no error: the old size stays and *changed is not reset, so one flag can
  // collect the results of several calls.
  const auto v = GetTableFieldInt(state, table, key);
  if (!v) return 0;
  if (*v <= 0) return ERR_BADDIMENSIONS;
  *out = *v;
  *changed = true;
  return 0;
}

// A line's end point: kept within a million pixels, as transformed shape
// points are, so that the line's box and its image offsets stay in range.
int32_t EndPoint(int32_t v) { return std::clamp(v, -1000000, 1000000); }

const char* const kEndKeys[4] = {"x1", "y1", "x2", "y2"};

// The fill's own keys: the gradient's (read while the fill is a gradient;
// a new start or end colour drops a multi-colour gradient unless new stops
// come with it) and the texture's.
int ReadFillKeys(VmState* state, int table, DrawStyle* style, bool* changed) {
  // The caller has already stored a new "fillstyle" here, so one table can switch a layer to a
  // gradient and set that gradient's keys. Under another fill these keys are passed over.
  if (style->fillStyle == FILLSTYLE_GRADIENT) {
    // Kept because the stop count is cleared before the reader runs; on an error the whole
    // gradient goes back, stops included.
    const GradientDesc before = style->gradient;
    GradientDesc& g = style->gradient;
    const bool newEnds =
        HasStyleKey(state, table, "gradientstartcolor") || HasStyleKey(state, table, "gradientendcolor");
    if (newEnds) g.stopCount = 0;
    if (int err = ReadGradientOptions(state, table, &g, false, nullptr)) {
      g = before;
      return err;
    }
    // The reader's result only carries an error, so the keys are looked up again to learn whether
    // one was given. A key that repeats the current value still counts as a change.
    for (const char* key : {"gradientstyle", "gradientangle", "gradientcenterx", "gradientcentery",
                            "gradientbalance", "gradientborder", "gradientcolors"})
      if (HasStyleKey(state, table, key)) *changed = true;
    if (newEnds) *changed = true;
  }
  // Unlike the gradient's keys, these are taken under every fill style, so a texture can be set up
  // before the fill is switched to it.
  if (const auto id = GetTableFieldID(state, table, "texturebrush")) {
    style->textureBrush = *id;
    *changed = true;
  }
  if (const auto v = GetTableFieldInt(state, table, "texturex")) style->textureX = *v, *changed = true;
  if (const auto v = GetTableFieldInt(state, table, "texturey")) style->textureY = *v, *changed = true;
  return 0;
}

// A polygon's "vertices": pairs from index 0 on the picture, read by the
// draw library's vertex reader (which refuses fewer than 2 or more than 999
// pairs); their smallest corner is the polygon's new place.
int ReadVertices(VmState* state, int table, PolygonTable* out) {
  VmPushString(state, "vertices");
  VmGetTable(state, table);
  const int list = VmGetTop(state);
  int err = 0;
  if (VmType(state, list) == VM_TTABLE) {
    int32_t entries = 0;
    // Counts entries up to the first nil. Three vertices fill indexes 0 to 5, so the count is 6
    // and 3 pairs are read; with the last value missing it is 5, which is odd and refused. The
    // bound ends the count on an overlong list while still letting it pass the point limit, so
    // such a list is refused rather than cut short.
    for (; entries <= 2 * (kMaxShapePoints + 1); ++entries) {
      VmRawGetI(state, list, entries);
      const bool present = VmType(state, -1) != VM_TNIL;
      VmSetTop(state, -2);
      if (!present) break;
    }
    err = entries % 2 != 0 ? ERR_WRONGUSAGE : ReadPolygonTable(state, list, entries / 2, out);
  } else if (VmType(state, list) != VM_TNIL) {
    SetErrorDetail("vertices");
    err = ERR_TABEXPECTED2;
  }
  // Drops the fetched value on every path, so the stack is as high as before the call. A missing
  // key also ends here with 0 and leaves `out` untouched.
  VmSetTop(state, list - 1);
  return err;
}

}  // namespace

// Works in place on `next`, so after an error it may be half changed and must be thrown away;
// *changed is written on success only. `vertices` must come in with null points, since that is how
// a missing key is told from a new list, and may hold points even when a later key fails. `shadow`
// and `border` must come in with the layer's current state, as the form style bits only switch
// them.
int ReadShapeStyleKeys(VmState* state, int table, const ShapeLayerRecord& current, ShapeLayerRecord* next,
                       PolygonTable* vertices, ShadowOptions* shadow, BorderOptions* border, bool* changed) {
  *next = current;
  ShapeRecord& s = next->shape;
  DrawStyle& style = next->style;
  bool c = false;
  switch (s.type) {
    case OBJ_BOX: {
      if (int err = ReadSize(state, table, "sizex", &s.width, &c)) return err;
      if (int err = ReadSize(state, table, "sizey", &s.height, &c)) return err;
      if (const auto v = GetTableFieldInt(state, table, "roundlevel")) {
        // All four corners are set first so that single corner keys can override them:
        // "roundlevel" 20 with "cornerb" 50 gives 20, 50, 20, 20.
        std::fill(std::begin(s.corners), std::end(s.corners), Corner(*v));
        c = true;
      }
      for (int i = 0; i < 4; ++i) {
        if (const auto v = GetTableFieldInt(state, table, kCornerKeys[i])) {
          s.corners[i] = Corner(*v);
          c = true;
        }
      }
      break;
    }
    case OBJ_CIRCLE:
      if (int err = ReadSize(state, table, "radius", &s.rx, &c)) return err;
      // A circle has one radius; the second one and the box are derived again each time so that
      // they cannot drift from it.
      s.ry = s.rx;
      s.width = s.height = Side(s.rx);
      break;
    case OBJ_ELLIPSE:
    case OBJ_ARC:
      if (int err = ReadSize(state, table, "radiusa", &s.rx, &c)) return err;
      if (int err = ReadSize(state, table, "radiusb", &s.ry, &c)) return err;
      s.width = Side(s.rx);
      s.height = Side(s.ry);
      if (s.type != OBJ_ARC) break;
      if (const auto v = GetTableFieldInt(state, table, "startangle")) s.startAngle = *v, c = true;
      if (const auto v = GetTableFieldInt(state, table, "endangle")) s.endAngle = *v, c = true;
      // Tested after both reads, so it covers the resulting pair, whether an angle was given or
      // kept.
      if (s.startAngle < 0 || s.endAngle < 0) return ERR_WRONGUSAGE;
      if (const auto v = GetTableFieldFlag(state, table, "clockwise")) s.clockwise = *v ? 1 : 0, c = true;
      break;
    case OBJ_LINE: {
      // Same order as kEndKeys. An end point that is not given keeps its current value, so one end
      // can be moved alone.
      int32_t* ends[4] = {&next->x1, &next->y1, &next->x2, &next->y2};
      for (int i = 0; i < 4; ++i) {
        if (const auto v = GetTableFieldInt(state, table, kEndKeys[i])) {
          *ends[i] = EndPoint(*v);
          c = true;
        }
      }
      if (const auto v = GetTableFieldInt(state, table, "thickness")) {
        if (*v < 1) return ERR_WRONGUSAGE;
        next->thickness = *v;
        c = true;
      }
      // The box follows from the end points in either direction: x1 = 50 and x2 = 20 give x = 20
      // and width 31, counting both end pixels. Thickness is not part of it.
      s.x = std::min(next->x1, next->x2);
      s.y = std::min(next->y1, next->y2);
      s.width = std::abs(next->x2 - next->x1) + 1;
      s.height = std::abs(next->y2 - next->y1) + 1;
      break;
    }
    case OBJ_POLYGON:
      if (int err = ReadVertices(state, table, vertices)) return err;
      // No "vertices" key was given, so the polygon keeps its place, size and points.
      if (vertices->points == nullptr) break;
      s.x = vertices->minX;
      s.y = vertices->minY;
      s.width = vertices->width;
      s.height = vertices->height;
      // Only the count is taken over; the new points themselves stay in `vertices`, and the caller
      // has to bring the two together.
      s.pointCount = vertices->count;
      c = true;
      break;
    default: break;
  }
  bool fill = false;
  // Needs its own flag because the callee starts by clearing the one it is given, which would lose
  // a change already found above.
  if (int err = ReadLayerFillKeys(state, table, &style, &s.color, shadow, border, &fill)) return err;
  c = c || fill;
  // Checked last because "formstyle" may just have switched the border on; a border that is on
  // needs a size of at least 1.
  if (border->on && border->size < 1) return ERR_WRONGUSAGE;
  *changed = c;
  return 0;
}

// The order of reads matters: the fill style comes before the fill's keys, which depend on it, and
// "formstyle" before "formstyleclear". Values are stored as they are read, so the caller must pass
// copies it can drop on an error.
int ReadLayerFillKeys(VmState* state, int table, DrawStyle* style, uint32_t* colour, ShadowOptions* shadow,
                      BorderOptions* border, bool* changed) {
  *changed = false;
  if (const auto v = GetTableFieldInt(state, table, "color")) {
    *colour = static_cast<uint32_t>(*v) & 0xFFFFFF;
    *changed = true;
  }
  if (const auto v = GetTableFieldInt(state, table, "fillstyle")) {
    if (*v < FILLSTYLE_NONE || *v > FILLSTYLE_TEXTURE) return ERR_WRONGUSAGE;
    style->fillStyle = *v;
    *changed = true;
  }
  if (int err = ReadFillKeys(state, table, style, changed)) return err;
  // Bits 32 and 64 switch the layer's shadow and border; the others are
  // the form style's own.
  if (const auto v = GetTableFieldInt(state, table, "formstyle")) {
    const auto bits = static_cast<uint32_t>(*v);
    if (bits & FORM_SHADOW) shadow->on = 1;
    if (bits & FORM_EDGE) border->on = 1;
    // The shadow and border bits never reach the stored style. A value of 96 switches both on and
    // leaves the style's own bits as they were.
    const uint32_t own = bits & ~uint32_t{FORM_SHADOW | FORM_EDGE};
    // Given bits are added to those already set, so removing one takes "formstyleclear";
    // FORM_NORMAL instead replaces the whole style.
    style->formStyle = (own & FORM_NORMAL) ? uint32_t{FORM_NORMAL} : style->formStyle | own;
    *changed = true;
  }
  // Applied after "formstyle", so a bit named in both keys ends up cleared.
  if (const auto v = GetTableFieldInt(state, table, "formstyleclear")) {
    const auto bits = static_cast<uint32_t>(*v);
    if (bits & FORM_SHADOW) shadow->on = 0;
    if (bits & FORM_EDGE) border->on = 0;
    style->formStyle &= ~(bits & ~uint32_t{FORM_SHADOW | FORM_EDGE});
    *changed = true;
  }
  return 0;
}

// Expects the style table on top of the stack and leaves it there. Derived values, such as the box
// of a circle or line, are not written, since the reader works them out again.
void PushShapeStyleKeys(VmState* state, const ShapeLayerRecord& r) {
  const ShapeRecord& s = r.shape;
  switch (s.type) {
    case OBJ_BOX: {
      SetTableFieldInt(state, "sizex", s.width);
      SetTableFieldInt(state, "sizey", s.height);
      // Equal corners are written as one "roundlevel", others as four corner keys, never both;
      // either form reads back to the same corners.
      const bool same = std::all_of(std::begin(s.corners), std::end(s.corners),
                                    [&](int32_t level) { return level == s.corners[0]; });
      if (same) {
        SetTableFieldInt(state, "roundlevel", s.corners[0]);
      } else {
        for (int i = 0; i < 4; ++i) SetTableFieldInt(state, kCornerKeys[i], s.corners[i]);
      }
      break;
    }
    case OBJ_CIRCLE: SetTableFieldInt(state, "radius", s.rx); break;
    case OBJ_ELLIPSE:
    case OBJ_ARC:
      SetTableFieldInt(state, "radiusa", s.rx);
      SetTableFieldInt(state, "radiusb", s.ry);
      if (s.type != OBJ_ARC) break;
      SetTableFieldInt(state, "startangle", s.startAngle);
      SetTableFieldInt(state, "endangle", s.endAngle);
      SetTableFieldInt(state, "clockwise", s.clockwise);
      break;
    case OBJ_LINE:
      SetTableFieldInt(state, "x1", r.x1);
      SetTableFieldInt(state, "y1", r.y1);
      SetTableFieldInt(state, "x2", r.x2);
      SetTableFieldInt(state, "y2", r.y2);
      SetTableFieldInt(state, "thickness", r.thickness);
      break;
    case OBJ_POLYGON: {
      // The vertices on the picture, as "vertices" takes them back.
      VmPushString(state, "vertices");
      VmNewTable(state);
      for (int32_t i = 0; i < s.pointCount && s.points != nullptr; ++i) {
        // Points are stored relative to the polygon's place, so that is added back: a point at 5
        // in a polygon at 100 is written as 105. The indexes start at 0, as ReadVertices counts
        // them.
        VmPushNumber(state, s.points[2 * i] + s.x);
        VmRawSetI(state, -2, 2 * i);
        VmPushNumber(state, s.points[2 * i + 1] + s.y);
        VmRawSetI(state, -2, 2 * i + 1);
      }
      VmSetTable(state, -3);
      SetTableFieldInt(state, "numvertices", s.pointCount);
      break;
    }
    default: break;
  }
  PushLayerFillKeys(state, r.style, s.color);
}

// Only the active fill's settings are written, so a texture kept under another fill does not show
// up. The form style holds no shadow or border bits here, as the reader strips them.
void PushLayerFillKeys(VmState* state, const DrawStyle& style, uint32_t colour) {
  SetTableFieldUInt(state, "color", colour & 0xFFFFFF);
  SetTableFieldUInt(state, "formstyle", style.formStyle);
  SetTableFieldInt(state, "fillstyle", style.fillStyle);
  if (style.fillStyle == FILLSTYLE_GRADIENT) WriteGradientFields(state, "gradient", style.gradient);
  if (style.fillStyle == FILLSTYLE_TEXTURE) {
    SetTableFieldID(state, "texturebrush", style.textureBrush);
    SetTableFieldInt(state, "texturex", style.textureX);
    SetTableFieldInt(state, "texturey", style.textureY);
  }
}

}  // namespace qz
