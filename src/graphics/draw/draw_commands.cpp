// The "draw" library's command handlers, command table, constants and
// descriptor.
#include <cmath>
#include <cstdlib>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "engine/vm.h"
#include "graphics/core/command_args.h"
#include "graphics/draw.h"
#include "graphics/layers/shape_layer.h"
#include "raster/clip_rect.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/library_module.h"

namespace qz {

namespace {

// An explicit Nil counts as left out, so a script can skip an argument and still give a later one.
// The count is tested first, so the type is asked only of an index the call filled.
bool Given(VmState* state, int index) { return VmGetTop(state) >= index && VmType(state, index) != VM_TNIL; }

// The options of a shape command at `index`: a table of display options, a
// rotation angle in degrees, or nothing.
int ReadShapeOptions(VmState* state, int index, int32_t width, int32_t height, DisplayOptions* display,
                     EffectOptions* effect) {
  // The defaults go in before anything is read, so a call without options still hands the renderer
  // filled records.
  InitDrawOptions(display, effect, 0, 0, 0, DOF_SMOOTH_IF_ROTATED);
  if (!Given(state, index)) return 0;
  if (VmType(state, index) == VM_TTABLE)
    return GetDisplayOptions(state, index, width, height, 0, 0, 0, display, effect, DOF_RESET | DOF_NO_SIZE);
  const double angle = VmCheckNumber(state, index);
  // The remainder of an infinite angle is NaN, which would run on into the transform, so
  // infinities and NaN are refused first.
  if (!std::isfinite(angle)) return ERR_WRONGUSAGE;
  // The remainder keeps the sign: 450 becomes 90 and -450 becomes -90. BuildDisplayTransform gets
  // the angle only through `display`, so it must follow this store.
  display->rotate = std::fmod(angle, 360.0);
  BuildDisplayTransform(display, width, height);
  return 0;
}

// A missing colour is 0, which is opaque black, because the top byte is a transparency level and
// not an opacity.
uint32_t OptColour(VmState* state, int index) { return Given(state, index) ? ColorArg(state, index) : 0; }

// The braces zero whatever is not set here, so corners start square and there are no polygon
// points. The angles start as a full clockwise turn, which CmdArc replaces with its own, and each
// shape starts on the line-based route.
ShapeRecord NewShape(int32_t type, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color) {
  ShapeRecord s{};
  s.type = type;
  s.route = 1;
  s.x = x;
  s.y = y;
  s.width = width;
  s.height = height;
  s.color = color;
  s.clockwise = 1;
  s.endAngle = 360;
  return s;
}

int CmdSetFormStyle(VmState* state) {
  CheckArgCount(state, 1, 4, 0, 0);
  const int n = VmGetTop(state);
  const int32_t style = VmCheckSignedInt(state, 1);
  const uint32_t color = n >= 2 ? ColorArg(state, 2) : 0;
  const int32_t size = n >= 3 ? VmCheckSignedInt(state, 3) : 0;
  const int32_t direction = n >= 4 ? VmCheckSignedInt(state, 4) : 0;
  // `n` goes along because the zeros put in for missing arguments look like given ones. With a
  // style and a colour `n` is 2, which tells SetFormStyle that size and direction were not given.
  return SetFormStyle(&CurrentDrawStyle(), style, n, color, size, direction);
}

// The gradient's angle and its table of centre, balance, border and colour
// stops.
int ReadGradientArgs(VmState* state, GradientDesc* g) {
  // The angle is read for linear and conical gradients alone; with other styles argument 5 is
  // passed over and the stored angle stays.
  if ((g->style == GRADIENT_LINEAR || g->style == GRADIENT_CONICAL) && Given(state, 5))
    g->angle = VmCheckSignedInt(state, 5);
  // Without a table the centre, balance and border of the stored gradient stay as they were.
  if (!Given(state, 6)) return 0;
  VmCheckTable(state, 6);
  return ReadGradientTable(state, 6, "", g, nullptr);
}

int CmdSetFillStyle(VmState* state) {
  CheckArgCount(state, 1, 6, 0, 0);
  const int32_t style = VmCheckSignedInt(state, 1);
  // Tested before the shared state is touched, so an unknown style changes nothing.
  if (style < FILLSTYLE_NONE || style > FILLSTYLE_TEXTURE) return ERR_WRONGUSAGE;
  DrawStyle& s = CurrentDrawStyle();
  s.fillStyle = style;
  switch (style) {
    // This is the same field CmdGetLineWidth reports, so choosing this style without a second
    // argument puts the line width back to 1.
    case FILLSTYLE_NONE: s.lineWidth = VmOptSignedInt(state, 2, 1); break;
    case FILLSTYLE_GRADIENT: {
      GradientDesc& g = s.gradient;
      // The style and both colours fall back to the stored ones, so a script can change one of
      // them and keep the rest.
      g.style = VmOptSignedInt(state, 2, g.style);
      g.startColor = Given(state, 3) ? ColorArg(state, 3) : g.startColor;
      g.endColor = Given(state, 4) ? ColorArg(state, 4) : g.endColor;
      // Stops of an earlier gradient are dropped here; they would otherwise still apply when no
      // table is given.
      g.stopCount = 0;
      if (int err = ReadGradientArgs(state, &g)) return err;
      break;
    }
    case FILLSTYLE_TEXTURE:
      s.textureBrush = IdArg(state, 2);
      s.textureX = VmOptSignedInt(state, 3, 0);
      s.textureY = VmOptSignedInt(state, 4, 0);
      break;
    default: break;
  }
  // The cases above store script values unchecked, and this one call brings them into range. A
  // line width of 0, for instance, lies below the field's minimum of 1.
  ClampDrawStyle(&s);
  return 0;
}

int CmdSetLineWidth(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return SetLineWidth(&CurrentDrawStyle(), VmCheckSignedInt(state, 1));
}

// The getters return the number of values they pushed, not an error code. Here the second value,
// the table, comes only with a shadow or an edge.
int CmdGetFormStyle(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  const DrawStyle& s = CurrentDrawStyle();
  VmPushNumber(state, s.formStyle);
  if (!(s.formStyle & (FORM_SHADOW | FORM_EDGE))) return 1;
  VmNewTable(state);
  if (s.formStyle & FORM_SHADOW) {
    SetTableFieldUInt(state, "shadowcolor", s.shadowColor);
    SetTableFieldInt(state, "shadowsize", s.shadowSize);
    SetTableFieldUInt(state, "shadowdir", s.shadowDir);
  }
  // Not an alternative to the shadow: with both bits set, one table carries both groups of keys.
  if (s.formStyle & FORM_EDGE) {
    SetTableFieldInt(state, "bordersize", s.borderSize);
    SetTableFieldUInt(state, "bordercolor", s.borderColor);
  }
  return 2;
}

void WriteGradientTable(VmState* state, const GradientDesc& g) {
  SetTableFieldInt(state, "type", g.style);
  WriteGradientFields(state, "", g);
}

int CmdGetFillStyle(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  const DrawStyle& s = CurrentDrawStyle();
  VmPushNumber(state, s.fillStyle);
  // A plain colour has no settings to report, so the script gets the style alone. The other styles
  // add a table, filled by the one branch that matches.
  if (s.fillStyle == FILLSTYLE_COLOR) return 1;
  VmNewTable(state);
  if (s.fillStyle == FILLSTYLE_NONE) SetTableFieldInt(state, "thickness", s.lineWidth);
  if (s.fillStyle == FILLSTYLE_GRADIENT) WriteGradientTable(state, s.gradient);
  if (s.fillStyle == FILLSTYLE_TEXTURE) {
    SetTableFieldID(state, "brush", s.textureBrush);
    SetTableFieldInt(state, "x", s.textureX);
    SetTableFieldInt(state, "y", s.textureY);
  }
  return 2;
}

int CmdGetLineWidth(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushNumber(state, CurrentDrawStyle().lineWidth);
  return 1;
}

int CmdBox(VmState* state) {
  CheckArgCount(state, 4, 7, 0, 0);
  const int32_t w = VmCheckSignedInt(state, 3), h = VmCheckSignedInt(state, 4);
  if (w < 1 || h < 1) return ERR_WRONGUSAGE;
  ShapeRecord s =
      NewShape(OBJ_BOX, VmCheckSignedInt(state, 1), VmCheckSignedInt(state, 2), w, h, OptColour(state, 5));
  // Argument 6 is either a round level or the options table. As a table it takes the place of
  // argument 7, which is then not read.
  int optionArg = 7;
  if (Given(state, 6) && VmType(state, 6) == VM_TTABLE) {
    optionArg = 6;
  } else if (Given(state, 6)) {
    const int32_t level = VmCheckSignedInt(state, 6);
    for (int32_t& c : s.corners) c = level;
  }
  if (int err = ReadShapeOptions(state, optionArg, w, h, &s.display, &s.effect)) return err;
  // The general level goes in first so that single corners can override it: a "roundlevel" of 20
  // with a "cornerb" of 0 gives 20, 0, 20, 20, in the order top-left, bottom-left, bottom-right,
  // top-right.
  if (optionArg == 6) {
    if (const auto v = GetTableFieldInt(state, 6, "roundlevel"))
      for (int32_t& c : s.corners) c = *v;
    const char* keys[] = {"cornera", "cornerb", "cornerc", "cornerd"};
    for (int i = 0; i < 4; ++i)
      if (const auto v = GetTableFieldInt(state, 6, keys[i])) s.corners[i] = *v;
  }
  return RenderShape(state, s, 0);
}

int CmdCircle(VmState* state) {
  CheckArgCount(state, 3, 5, 0, 0);
  const int32_t r = VmCheckSignedInt(state, 3);
  // Drawn as a path, a circle of radius 0 is the path renderer's to judge
  // (it has nothing to fill).
  if (r < 0 || (r == 0 && !ShapesDrawnAsPaths())) return ERR_WRONGUSAGE;
  // The centre pixel adds one to the diameter, so radius 10 gives 21. The sum is made in 64 bits
  // and capped: radius 1073741824 would give 2147483649, which does not fit in an int32_t.
  const int32_t size = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{r} + 1, INT32_MAX));
  ShapeRecord s = NewShape(OBJ_CIRCLE, VmCheckSignedInt(state, 1), VmCheckSignedInt(state, 2), size, size,
                           OptColour(state, 4));
  s.rx = s.ry = r;
  if (int err = ReadShapeOptions(state, 5, size, size, &s.display, &s.effect)) return err;
  return RenderShape(state, s, 0);
}

int CmdEllipse(VmState* state) {
  CheckArgCount(state, 4, 6, 0, 0);
  const int32_t rx = VmCheckSignedInt(state, 3), ry = VmCheckSignedInt(state, 4);
  if (rx < 1 || ry < 1) return ERR_WRONGUSAGE;
  // As with circles, the centre pixel is counted and the size capped: radii 10 and 5 give a box of
  // 21 x 11.
  const auto w = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{rx} + 1, INT32_MAX));
  const auto h = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{ry} + 1, INT32_MAX));
  ShapeRecord s = NewShape(OBJ_ELLIPSE, VmCheckSignedInt(state, 1), VmCheckSignedInt(state, 2), w, h,
                           OptColour(state, 5));
  s.rx = rx;
  s.ry = ry;
  if (int err = ReadShapeOptions(state, 6, w, h, &s.display, &s.effect)) return err;
  return RenderShape(state, s, 0);
}

int CmdArc(VmState* state) {
  CheckArgCount(state, 6, 9, 0, 0);
  const int32_t rx = VmCheckSignedInt(state, 3), ry = VmCheckSignedInt(state, 4);
  const int32_t start = VmCheckSignedInt(state, 5), end = VmCheckSignedInt(state, 6);
  // Only negative angles are refused here; angles above 360 go on to the renderer as given.
  if (rx < 1 || ry < 1 || start < 0 || end < 0) return ERR_WRONGUSAGE;
  const auto w = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{rx} + 1, INT32_MAX));
  const auto h = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{ry} + 1, INT32_MAX));
  ShapeRecord s =
      NewShape(OBJ_ARC, VmCheckSignedInt(state, 1), VmCheckSignedInt(state, 2), w, h, OptColour(state, 7));
  s.rx = rx;
  s.ry = ry;
  s.startAngle = start;
  s.endAngle = end;
  // Argument 8 is either the direction flag or the options table, which then carries the direction
  // under "clockwise". Without either, the arc keeps NewShape's clockwise default.
  int optionArg = 9;
  if (Given(state, 8) && VmType(state, 8) == VM_TTABLE) {
    optionArg = 8;
  } else if (Given(state, 8)) {
    s.clockwise = ScriptTruth(state, 8) ? 1 : 0;
  }
  if (int err = ReadShapeOptions(state, optionArg, w, h, &s.display, &s.effect)) return err;
  if (optionArg == 8)
    if (const auto v = GetTableFieldFlag(state, 8, "clockwise")) s.clockwise = *v ? 1 : 0;
  // An arc of equal angles draws nothing and is no error. The test comes after the options are
  // read, so wrong options are still reported. Angles 0 and 360 differ and do go to the renderer.
  if (start == end) return 0;
  return RenderShape(state, s, 0);
}

int CmdPolygon(VmState* state) {
  CheckArgCount(state, 4, 6, 0, 0);
  const int32_t x = VmCheckSignedInt(state, 1), y = VmCheckSignedInt(state, 2);
  const int32_t count = VmCheckSignedInt(state, 4);
  // The script's count leaves out the closing vertex. With it, 999 vertices make 1000 pairs, which
  // fit in the kMaxShapePoints pairs of the table.
  if (count < 2 || count > 999) return ERR_WRONGUSAGE;
  VmCheckTable(state, 3);
  PolygonTable table;
  if (int err = ReadPolygonTable(state, 3, count, &table)) return err;
  // The vertices were moved to start at (0, 0), so the minimum taken off them is added to the
  // position: x 50 with a smallest vertex of -10 puts the box at 40. The sum is made in 64 bits
  // and saturated.
  ShapeRecord s =
      NewShape(OBJ_POLYGON, SaturateToInt32(int64_t{x} + table.minX),
               SaturateToInt32(int64_t{y} + table.minY), table.width, table.height, OptColour(state, 5));
  // The record only borrows the vertices; `table` keeps them and must not be freed before
  // RenderShape returns.
  s.points = table.points;
  s.pointCount = table.count;
  // From here on an error is kept instead of returned at once, so that the vertices are freed on
  // each path.
  int err = ReadShapeOptions(state, 6, table.width, table.height, &s.display, &s.effect);
  if (!err) err = RenderShape(state, s, 0);
  FreePolygonTable(&table);
  return err;
}

int CmdLine(VmState* state) {
  CheckArgCount(state, 4, 7, 0, 0);
  LineRequest line{};
  line.x1 = VmCheckSignedInt(state, 1);
  line.y1 = VmCheckSignedInt(state, 2);
  line.x2 = VmCheckSignedInt(state, 3);
  line.y2 = VmCheckSignedInt(state, 4);
  line.color = OptColour(state, 5);
  line.thickness = 1;
  // Both end points count, so x from 10 to 14 is 5 wide, and the absolute value makes the
  // direction irrelevant. The 64-bit difference avoids overflow between far ends, and the result
  // is saturated.
  const int32_t w = SaturateToInt32(std::llabs(int64_t{line.x2} - line.x1) + 1);
  const int32_t h = SaturateToInt32(std::llabs(int64_t{line.y2} - line.y1) + 1);
  // Argument 6 is the thickness or the options table, which can hold "thickness" itself. If
  // neither gives one, the line is 1 thick.
  int optionArg = 7;
  if (Given(state, 6) && VmType(state, 6) == VM_TTABLE) {
    optionArg = 6;
  } else if (Given(state, 6)) {
    line.thickness = VmCheckSignedInt(state, 6);
  }
  if (int err = ReadShapeOptions(state, optionArg, w, h, &line.display, &line.effect)) return err;
  if (optionArg == 6)
    if (const auto v = GetTableFieldInt(state, 6, "thickness")) line.thickness = *v;
  return RenderLine(state, line);
}

int CmdPlot(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  return PlotPoint(state, VmCheckSignedInt(state, 1), VmCheckSignedInt(state, 2), OptColour(state, 3));
}

int CmdReadPixel(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  // On success the value is pushed and 1, the number of results, is returned; after an error
  // nothing is pushed.
  uint32_t value = 0;
  if (int err = ReadOutputPixel(state, VmCheckSignedInt(state, 1), VmCheckSignedInt(state, 2), &value))
    return err;
  VmPushNumber(state, value);
  return 1;
}

int CmdCls(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  // Without an argument the output is cleared to colour 0.
  return ClearOutput(state, OptColour(state, 1));
}

// The row of nulls marks the end of the table, so new commands go above it.
const VmCommandEntry kDrawCommands[] = {
    {"SetFormStyle", CmdSetFormStyle},
    {"SetFillStyle", CmdSetFillStyle},
    {"SetLineWidth", CmdSetLineWidth},
    {"GetFormStyle", CmdGetFormStyle},
    {"GetFillStyle", CmdGetFillStyle},
    {"GetLineWidth", CmdGetLineWidth},
    {"Box", CmdBox},
    {"Circle", CmdCircle},
    {"Ellipse", CmdEllipse},
    {"Arc", CmdArc},
    {"Polygon", CmdPolygon},
    {"Line", CmdLine},
    {"Plot", CmdPlot},
    {"ReadPixel", CmdReadPixel},
    {"Cls", CmdCls},
    {nullptr, nullptr},
};

// The colours are 0xRRGGBB with a top byte of 0, which the drawing commands take as fully opaque.
// The row of nulls stays last.
const VmConstantEntry kDrawConstants[] = {
    {"BLACK", nullptr, 0x000000},
    {"MAROON", nullptr, 0x800000},
    {"GREEN", nullptr, 0x008000},
    {"OLIVE", nullptr, 0x808000},
    {"NAVY", nullptr, 0x000080},
    {"PURPLE", nullptr, 0x800080},
    {"TEAL", nullptr, 0x008080},
    {"GRAY", nullptr, 0x808080},
    {"SILVER", nullptr, 0xC0C0C0},
    {"RED", nullptr, 0xFF0000},
    {"LIME", nullptr, 0x00FF00},
    {"YELLOW", nullptr, 0xFFFF00},
    {"BLUE", nullptr, 0x0000FF},
    {"FUCHSIA", nullptr, 0xFF00FF},
    {"AQUA", nullptr, 0x00FFFF},
    {"WHITE", nullptr, 0xFFFFFF},
    {"FILLNONE", nullptr, FILLSTYLE_NONE},
    {"FILLCOLOR", nullptr, FILLSTYLE_COLOR},
    {"FILLGRADIENT", nullptr, FILLSTYLE_GRADIENT},
    {"FILLTEXTURE", nullptr, FILLSTYLE_TEXTURE},
    {"BOX", nullptr, OBJ_BOX},
    {"CIRCLE", nullptr, OBJ_CIRCLE},
    {"ELLIPSE", nullptr, OBJ_ELLIPSE},
    {"LINE", nullptr, OBJ_LINE},
    {"PLOT", nullptr, OBJ_PLOT},
    {"POLYGON", nullptr, OBJ_POLYGON},
    {"ARC", nullptr, OBJ_ARC},
    {nullptr, nullptr, 0},
};

// The drawing state is one for the whole program, so opening the library resets it and nothing set
// earlier carries over.
int OpenDrawLibrary(VmState*) {
  ResetDrawStyle(&CurrentDrawStyle());
  DrawCosTable();
  return 0;
}

// Freeing puts the defaults back as well, so the state holds no texture brush or gradient chosen
// by the script.
void FreeDrawLibrary(VmState*) { ResetDrawStyle(&CurrentDrawStyle()); }
const LibraryFreeFunction kDrawFree[] = {FreeDrawLibrary};

}  // namespace

const LibraryModule kDrawLibrary = {
    .name = LibraryName::kDraw,
    .open = OpenDrawLibrary,
    .freeAll = kDrawFree,
    .commands = kDrawCommands,
    .constants = kDrawConstants,
    // The kinds stay after the library's free: pictures freed later still
    // free their shape layers through them.
    .kinds = kShapeKinds,
    .eventSources = {},
};

}  // namespace qz
