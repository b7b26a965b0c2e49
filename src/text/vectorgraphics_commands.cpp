// The "vectorgraphics" library's command handlers: paths item by item, the
// path drawing settings, and the geometry the built-in engine reports.
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/brush.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/library_services.h"
#include "runtime/object_registry.h"
#include "platform/linux/text_encoding.h"
#include "text/font_engines.h"
#include "text/text.h"
#include "text/vector.h"
#include "text/vector_state.h"

namespace qz {

namespace {

// How the draw library's current style paints a path: its fill outline,
// or with the fill style none the outline of a stroke of the line width.
PathPaint CurrentPaint() {
  DrawStyle style = CurrentDrawStyle();
  // The clamp works on this local copy, so measuring a path leaves the draw library's own style as
  // it was.
  ClampDrawStyle(&style);
  PathPaint paint;
  paint.filled = style.fillStyle != FILLSTYLE_NONE;
  paint.lineWidth = style.lineWidth;
  paint.antiAlias = (style.formStyle & FORM_ANTIALIAS) != 0;
  return paint;
}

// Shared lookup for the commands that work on an existing path. A non-zero result is the error to
// hand back to the script, and callers touch *path after a zero only.
int PathArg(VmState* vm, int index, PathNode** path) {
  ObjectID id{};
  GetObjectIDArg(&id, vm, index);
  return FindPath(id, path);
}

// The optional ID of argument `index`: Nil gives an automatic one.
ObjectID NewIdArg(VmState* vm, int index, bool* automatic) {
  // Starts empty and stays so for an automatic ID. The callers pass it on in that state and later
  // push the ID that was really made.
  ObjectID id{};
  *automatic = VmGetTop(vm) < index || VmType(vm, index) == VM_TNIL;
  if (!*automatic) GetObjectIDArg(&id, vm, index);
  return id;
}

// Results follow the pattern of the other handlers here: the return value is either an error code
// or the number of values pushed. The new ID is pushed just when the script passed Nil, since
// otherwise it already knows the ID.
int CmdStartPath(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  bool automatic = false;
  const ObjectID id = NewIdArg(vm, 1, &automatic);
  ObjectID made{};
  if (int code = StartPath(id, &made)) return code;
  return automatic ? PushObjectID(vm, made) : 0;
}

int CmdFreePath(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  ObjectID id{};
  GetObjectIDArg(&id, vm, 1);
  return DeletePath(id);
}

int CmdClearPath(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  // Only the item buffer goes; the node stays listed, so the script's ID remains valid and items
  // can be added again. The pointer has to be nulled along with the two sizes, because a null
  // buffer is what marks a path as empty elsewhere.
  std::free(path->items);
  path->items = nullptr;
  path->capacity = path->end = 0;
  return 0;
}

int CmdIsPathEmpty(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  // Emptiness is judged by the missing buffer, the state CmdClearPath leaves behind, and not by
  // the end offset.
  VmPushNumber(vm, path->items == nullptr ? 1 : 0);
  return 1;
}

// One body serves MoveTo, LineTo and their Rel forms; the command table picks the item code and
// the relative flag at compile time. Arguments 2 and 3 are the x and y that PathItems later
// reports.
template <PathItemCode code, bool relative>
int CmdPoint(VmState* vm) {
  CheckArgCount(vm, 3, 3, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  return AppendPoint(path, code, relative, VmCheckNumber(vm, 2), VmCheckNumber(vm, 3));
}

template <bool relative>
int CmdCurve(VmState* vm) {
  CheckArgCount(vm, 7, 7, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  double points[6];
  // Arguments 2 to 7 land in points[0] to points[5], in the order x1, y1, x2, y2, x3, y3. All six
  // are read before the path is touched.
  for (int i = 0; i < 6; ++i) points[i] = VmCheckNumber(vm, i + 2);
  return AppendCurve(path, relative, points);
}

// For items that carry no coordinates, just their code: the start of a subpath and the closing of
// one.
template <PathItemCode code>
int CmdBare(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  return AppendBare(path, code);
}

int CmdAddArcToPath(VmState* vm) {
  CheckArgCount(vm, 7, 8, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  double v[6];
  // The order is centre x, centre y, radius a, radius b, start angle, end angle, matching the keys
  // PathItems gives for an arc.
  for (int i = 0; i < 6; ++i) v[i] = VmCheckNumber(vm, i + 2);
  // Without argument 8 the arc runs clockwise. An explicit Nil is not treated as missing here; it
  // goes through VmCheckNumber like any other value.
  const std::int32_t clockwise = VmGetTop(vm) >= 8 ? VmNumberToSigned(VmCheckNumber(vm, 8)) : 1;
  return AppendArc(path, v[0], v[1], v[2], v[3], v[4], v[5], clockwise);
}

int CmdAddCircleToPath(VmState* vm) {
  CheckArgCount(vm, 4, 4, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  const double r = VmCheckNumber(vm, 4);
  // A circle has no item type of its own. It is stored as an arc from 0 to 360 degrees with both
  // radii equal, so PathItems reports it as "Arc".
  return AppendArc(path, VmCheckNumber(vm, 2), VmCheckNumber(vm, 3), r, r, 0, 360, 1);
}

int CmdAddEllipseToPath(VmState* vm) {
  CheckArgCount(vm, 5, 5, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  // Stored like the circle as a full arc, but with separate radii from arguments 4 and 5.
  return AppendArc(path, VmCheckNumber(vm, 2), VmCheckNumber(vm, 3), VmCheckNumber(vm, 4),
                   VmCheckNumber(vm, 5), 0, 360, 1);
}

int CmdAddBoxToPath(VmState* vm) {
  CheckArgCount(vm, 5, 6, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  double v[4];
  for (int i = 0; i < 4; ++i) v[i] = VmCheckNumber(vm, i + 2);
  // All zero unless the optional table says otherwise, which means square corners.
  std::int32_t corners[4] = {};
  if (VmGetTop(vm) >= 6 && VmType(vm, 6) != VM_TNIL) {
    VmCheckTable(vm, 6);
    // The common level has to be applied before the single corners so that they can override it.
    // With roundlevel = 10 and cornerb = 0 the result is 10, 0, 10, 10.
    if (auto level = GetTableFieldInt(vm, 6, "roundlevel"))
      corners[0] = corners[1] = corners[2] = corners[3] = *level;
    const char* keys[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
    for (int i = 0; i < 4; ++i) {
      if (auto level = GetTableFieldInt(vm, 6, keys[i])) corners[i] = *level;
    }
  }
  return AppendBox(path, v[0], v[1], v[2], v[3], corners);
}

int CmdAppendPath(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  PathNode* to = nullptr;
  if (int e = PathArg(vm, 1, &to)) return e;
  PathNode* from = nullptr;
  if (int e = PathArg(vm, 2, &from)) return e;
  // With the same path on both sides, AppendItems would read from the very node it is extending,
  // so this is refused first.
  if (to == from) return ERR_WRONGUSAGE;
  return AppendItems(to, *from);
}

// The source comes first and the optional new ID second, the reverse of CmdAppendPath, where the
// first argument is the one that changes.
int CmdCopyPath(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  PathNode* from = nullptr;
  if (int e = PathArg(vm, 1, &from)) return e;
  bool automatic = false;
  const ObjectID id = NewIdArg(vm, 2, &automatic);
  // A copy onto its own ID is refused before CopyPath runs, because source and target would be the
  // same object. An automatic ID needs no such test.
  if (!automatic && id == ObjectIdOf(&from->header)) return ERR_WRONGUSAGE;
  ObjectID made{};
  if (int code = CopyPath(*from, id, &made)) return code;
  return automatic ? PushObjectID(vm, made) : 0;
}

// The text in the current font as glyph outlines at the current point.
int CmdAddTextToPath(VmState* vm) {
  CheckArgCount(vm, 2, 3, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  // The library-wide string encoding is the default, and the optional table can override it for
  // this one call.
  int encoding = StringEncoding();
  if (VmGetTop(vm) >= 3 && VmType(vm, 3) != VM_TNIL) {
    VmCheckTable(vm, 3);
    if (auto e = GetTableFieldInt(vm, 3, "encoding")) encoding = *e;
  }
  // Only 0 (Latin-1) and 1 (UTF-8) are known. Testing here means the else branch below can take
  // anything that is not 1 as Latin-1.
  if (encoding != 0 && encoding != 1) return ERR_WRONGUSAGE;
  std::string utf8;
  if (encoding == 1) {
    // A lone lead byte would send the glyph walk past the text.
    utf8 = GetStringArgUTF8(vm, 2, nullptr, 1, nullptr);
  } else {
    // The converted text is a heap copy owned by this function. It is moved into the string and
    // freed at once, so the later error returns have nothing to release.
    char* converted = Latin1ToUtf8Dup(VmCheckString(vm, 2, nullptr));
    if (converted == nullptr) return ERR_MEM;
    utf8 = converted;
    std::free(converted);
  }
  Font* font = GetCurrentFont();
  // Outlines are taken from FreeType fonts only; having no current font gives the same error as
  // having one of another kind.
  if (font == nullptr || font->kind != FONTKIND_FREETYPE) return ERR_VFONTTYPE;
  std::uint32_t index = 0;
  if (int e = GetEngineVectorFont(font, ActiveVectorEngine(), &index)) return e;
  std::int32_t pixels = 0;
  FreeTypeFace(font, &pixels);
  // The size is raised to at least 1 before the cast, since a negative value would turn into a
  // huge unsigned one: -12 would become 4294967284. The text is passed as a C string, so it ends
  // at its first zero byte.
  return AppendText(path, index, static_cast<std::uint32_t>(std::max(pixels, 1)), utf8.c_str());
}

// ---- PathItems --------------------------------------------------------------

// The iterator keeps the path's ID and an offset, never a pointer into the
// buffer: a path freed, cleared or grown meanwhile is looked up afresh.
int PathItemsStep(VmState* vm) {
  // Upvalue 3 holds the byte offset of the next item, or -1 once the walk is over. The end is
  // final: later calls give Nil here, even if the path has gained items since.
  const double offsetNumber = VmToNumber(vm, VmUpvalueIndex(3));
  if (offsetNumber < 0) {
    VmPushNil(vm);
    return 1;
  }
  // Rebuilds the ID from the two upvalues CmdPathItems stored. Nil in the second stands for a null
  // pointer, that is, an ID that is a plain number.
  ObjectID id{static_cast<std::int32_t>(VmToNumber(vm, VmUpvalueIndex(1))),
              VmType(vm, VmUpvalueIndex(2)) == VM_TNIL ? nullptr : VmToUserdata(vm, VmUpvalueIndex(2))};
  PathNode* path = nullptr;
  const auto offset = static_cast<std::uint32_t>(offsetNumber);
  auto finish = [vm] {
    VmPushNumber(vm, -1);
    VmReplace(vm, VmUpvalueIndex(3));
    VmPushNil(vm);
    return 1;
  };
  // Covers a freed path, a cleared one and the ordinary end of the items, where the offset has
  // reached path->end.
  if (FindPath(id, &path) != 0 || path->items == nullptr || offset >= path->end) return finish();
  const std::uint8_t* item = path->items + offset;
  const std::size_t size = PathItemSize(item);
  // A size of 0 would leave the offset where it is and repeat the same item forever. An item must
  // also lie wholly before path->end.
  if (size == 0 || offset + size > path->end) return finish();
  std::uint32_t code = 0;
  std::memcpy(&code, item, 4);
  // Fields are copied out with memcpy because items are packed: an arc's first double sits at byte
  // 4, which is not aligned for a direct read.
  auto word = [item](int at) {
    std::uint32_t w;
    std::memcpy(&w, item + at, 4);
    return w;
  };
  auto number = [item](int at) {
    double d;
    std::memcpy(&d, item + at, 8);
    return d;
  };
  VmNewTable(vm);
  switch (code) {
    case PATH_MOVETO:
    case PATH_LINETO:
      SetTableFieldString(vm, "type", code == PATH_MOVETO ? "MoveTo" : "LineTo");
      // Points and curves carry the relative flag at byte 4, so their doubles start at byte 8. A
      // point's x is at 8 and its y at 16.
      SetTableFieldInt(vm, "rel", static_cast<std::int32_t>(word(4)));
      SetTableFieldDouble(vm, "x", number(8));
      SetTableFieldDouble(vm, "y", number(16));
      break;
    case PATH_CURVETO: {
      SetTableFieldString(vm, "type", "CurveTo");
      SetTableFieldInt(vm, "rel", static_cast<std::int32_t>(word(4)));
      const char* keys[6] = {"x1", "y1", "x2", "y2", "x3", "y3"};
      for (int i = 0; i < 6; ++i) SetTableFieldDouble(vm, keys[i], number(8 + 8 * i));
      break;
    }
    case PATH_NEWSUBPATH: SetTableFieldString(vm, "type", "NewSubPath"); break;
    case PATH_CLOSEPATH: SetTableFieldString(vm, "type", "ClosePath"); break;
    case PATH_ARC: {
      SetTableFieldString(vm, "type", "Arc");
      const char* keys[6] = {"xc", "yc", "ra", "rb", "start", "end"};
      // Arcs have no relative flag and start their doubles at byte 4. The sixth is at 4 + 8 * 5 =
      // 44 and ends at 52, where the clockwise word follows.
      for (int i = 0; i < 6; ++i) SetTableFieldDouble(vm, keys[i], number(4 + 8 * i));
      SetTableFieldInt(vm, "clockwise", static_cast<std::int32_t>(word(52)));
      break;
    }
    case PATH_BOX: {
      SetTableFieldString(vm, "type", "Box");
      const char* keys[4] = {"x", "y", "width", "height"};
      // Four doubles fill bytes 4 to 35, then four 32-bit corner levels sit at 36, 40, 44 and 48.
      for (int i = 0; i < 4; ++i) SetTableFieldDouble(vm, keys[i], number(4 + 8 * i));
      // The key goes on the stack before the inner table, so that VmRawSet finds the result table
      // at -3, below the pair. The corners are indexed from 0 to 3.
      VmPushString(vm, "round");
      VmNewTable(vm);
      for (int i = 0; i < 4; ++i) {
        VmPushNumber(vm, static_cast<std::int32_t>(word(36 + 4 * i)));
        VmRawSetI(vm, -2, i);
      }
      VmRawSet(vm, -3);
      break;
    }
    case PATH_TEXT:
      SetTableFieldString(vm, "type", "Text");
      // The size is at byte 8 and the zero-terminated text starts at 12. The word at byte 4 is not
      // passed on to the script.
      SetTableFieldInt(vm, "size", static_cast<std::int32_t>(word(8)));
      SetTableFieldString(vm, "text", reinterpret_cast<const char*>(item + 12));
      break;
    // An item with another code still yields a table, only without fields, and the walk goes on
    // past it.
    default: break;
  }
  // The new offset is pushed on top of the item table and then moved into the upvalue, which
  // leaves the table as the single result.
  VmPushNumber(vm, offset + size);
  VmReplace(vm, VmUpvalueIndex(3));
  return 1;
}

// Looks the path up at once, so an unknown ID fails here and not in the middle of a loop.
int CmdPathItems(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  // The push order fixes the upvalue numbers PathItemsStep relies on: 1 is the ID number, 2 the ID
  // pointer or Nil, 3 the offset, starting at 0.
  VmPushNumber(vm, path->header.idNumber);
  if (path->header.idPointer != nullptr) {
    VmPushLightUserdata(vm, path->header.idPointer);
  } else {
    VmPushNil(vm);
  }
  VmPushNumber(vm, 0);
  VmPushCClosure(vm, PathItemsStep, 3);
  return 1;
}

// ---- settings ------------------------------------------------------------------

template <std::int32_t VectorSettings::*field>
int CmdSetSetting(VmState* vm) {
  // The field comes in as a template argument, so line join, line cap and fill rule share this
  // body and the getter below.
  CheckArgCount(vm, 1, 1, 0, 0);
  CurrentVectorSettings().*field = VmNumberToSigned(VmCheckNumber(vm, 1));
  return 0;
}

template <std::int32_t VectorSettings::*field>
int CmdGetSetting(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  VmPushNumber(vm, CurrentVectorSettings().*field);
  return 1;
}

int CmdSetMiterLimit(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  CurrentVectorSettings().miterLimit = VmCheckNumber(vm, 1);
  return 0;
}

int CmdGetMiterLimit(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  VmPushNumber(vm, CurrentVectorSettings().miterLimit);
  return 1;
}

int CmdSetDash(VmState* vm) {
  // The minimum of 2 matters further down: it ensures that lengths[0] exists. The -1 leaves the
  // number of dash lengths open.
  CheckArgCount(vm, 2, -1, 0, 0);
  const int n = VmGetTop(vm);
  const double offset = VmCheckNumber(vm, 1);
  std::vector<double> lengths;
  // Every number is read before the old dashes are freed, so reading the arguments never works on
  // half-changed settings.
  for (int i = 2; i <= n; ++i) lengths.push_back(VmCheckNumber(vm, i));
  VectorSettings& s = CurrentVectorSettings();
  FreeVectorDashes(&s);
  // A negative first length switches dashing off, as in SetDash(0, -1). Written as a negated
  // comparison, the test also catches NaN.
  if (!(lengths[0] >= 0)) return 0;
  auto* dashes = static_cast<double*>(std::malloc(sizeof(double) * lengths.size()));
  if (dashes == nullptr) return ERR_MEM;
  std::memcpy(dashes, lengths.data(), sizeof(double) * lengths.size());
  // From here the settings own the buffer, until FreeVectorDashes is called on them again.
  s.dashes = dashes;
  s.dashCount = static_cast<std::int32_t>(lengths.size());
  s.dashOffset = offset;
  return 0;
}

int CmdGetDash(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  const VectorSettings& s = CurrentVectorSettings();
  // Without dashes there is a single result, -1. After SetDash(2, 10, 5) there are two: the offset
  // 2 and a table with 10 at index 0 and 5 at index 1.
  if (s.dashCount == 0) {
    VmPushNumber(vm, -1);
    return 1;
  }
  VmPushNumber(vm, s.dashOffset);
  VmNewTable(vm);
  for (int i = 0; i < s.dashCount; ++i) {
    VmPushNumber(vm, s.dashes[i]);
    VmRawSetI(vm, -2, i);
  }
  return 2;
}

// ---- geometry -------------------------------------------------------------------

int CmdGetPathExtents(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  // The extents depend on the draw library's style: with a fill style the filled outline is
  // measured, otherwise the stroke at the current line width.
  const PathPaint paint = CurrentPaint();
  const VectorEngine* engine = ActiveVectorEngine();
  if (int e = RefreshPathVectorFonts(path->items, engine)) return e;
  // The zeros are what the script gets if the engine writes no box, because its result is not
  // tested here.
  double box[4] = {0, 0, 0, 0};
  EngineExtents(engine, path->items, VectorStyleOf(CurrentVectorSettings(), paint.antiAlias), paint.filled,
                paint.lineWidth, 0, 0, nullptr, box);
  for (double v : box) VmPushNumber(vm, v);
  return 4;
}

int CmdGetCurrentPoint(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  const VectorEngine* engine = ActiveVectorEngine();
  if (int e = RefreshPathVectorFonts(path->items, engine)) return e;
  // The current point does not depend on fill or line width, so the draw style is not consulted
  // and anti-aliasing is simply passed as on.
  const PathPoint p = EngineCurrentPoint(engine, path->items, VectorStyleOf(CurrentVectorSettings(), true));
  VmPushNumber(vm, p.x);
  VmPushNumber(vm, p.y);
  return 2;
}

int CmdTranslatePath(VmState* vm) {
  CheckArgCount(vm, 3, 3, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  const double dx = VmCheckNumber(vm, 2), dy = VmCheckNumber(vm, 3);
  // The engine is handed the stored items themselves, so the shift becomes part of the path and
  // there is no separate offset to undo. A zero move is skipped.
  if (dx != 0 || dy != 0) EngineTranslate(ActiveVectorEngine(), path->items, dx, dy);
  return 0;
}

int CmdDrawPath(VmState* vm) {
  CheckArgCount(vm, 3, 5, 0, 0);
  ObjectID id{};
  GetObjectIDArg(&id, vm, 1);
  const std::int32_t x = ScriptInt32(VmCheckNumber(vm, 2)), y = ScriptInt32(VmCheckNumber(vm, 3));
  // The colour is 0, black, when argument 4 is missing. The cast from signed to unsigned keeps the
  // bit pattern.
  const std::uint32_t colour =
      VmGetTop(vm) >= 4 ? static_cast<std::uint32_t>(ScriptInt32(VmCheckNumber(vm, 4))) : 0;
  return DrawPathObject(vm, id, x, y, colour, 5);
}

// The path as a vector brush: drawn with the settings and style it was
// started with, in black.
int CmdPathToBrush(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  PathBrushEntry entry;
  GetObjectIDArg(&entry.id, vm, 1);
  bool automatic = false;
  // Goes into PathsToBrush as the wanted ID, empty for an automatic one, and holds the ID of the
  // finished brush afterwards.
  ObjectID brush = NewIdArg(vm, 2, &automatic);
  if (int code = PathsToBrush(vm, &entry, 1, &brush)) return code;
  return automatic ? PushObjectID(vm, brush) : 0;
}

// While the flag is non-zero the draw library's shapes are drawn as paths.
int CmdForcePathUse(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  const std::int32_t flag = VmNumberToSigned(VmCheckNumber(vm, 1));
  // The flag takes effect through RoutesShapes, which the draw library asks by way of the service
  // below. Freeing the library resets it.
  VectorLib().forcePaths = flag != 0;
  return 0;
}

int CmdSetVectorEngine(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  return SetVectorEngine(VmCheckString(vm, 1, nullptr));
}

int CmdNormalizePath(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  PathNode* path = nullptr;
  if (int e = PathArg(vm, 1, &path)) return e;
  const VectorEngine* engine = ActiveVectorEngine();
  if (int e = RefreshPathVectorFonts(path->items, engine)) return e;
  double box[4];
  // Measures the filled outline whatever the draw style is, then moves its top left corner to 0,
  // 0: a box starting at 20, -5 is shifted by -20, 5. The array is uninitialised, so it may be
  // read only after EngineExtents reports success.
  if (EngineExtents(engine, path->items, VectorStyleOf(CurrentVectorSettings(), true), true, 1, 0, 0, nullptr,
                    box))
    EngineTranslate(engine, path->items, -box[0], -box[1]);
  return 0;
}

// Maps script names to handlers, with template arguments giving shared bodies their variant. The
// null pair ends the table, so new commands belong before it.
const VmCommandEntry kCommands[] = {
    {"MoveTo", CmdPoint<PATH_MOVETO, false>},
    {"LineTo", CmdPoint<PATH_LINETO, false>},
    {"CurveTo", CmdCurve<false>},
    {"RelMoveTo", CmdPoint<PATH_MOVETO, true>},
    {"RelLineTo", CmdPoint<PATH_LINETO, true>},
    {"RelCurveTo", CmdCurve<true>},
    {"StartPath", CmdStartPath},
    {"StartSubPath", CmdBare<PATH_NEWSUBPATH>},
    {"ClosePath", CmdBare<PATH_CLOSEPATH>},
    {"AddArcToPath", CmdAddArcToPath},
    {"AddCircleToPath", CmdAddCircleToPath},
    {"AddEllipseToPath", CmdAddEllipseToPath},
    {"AddBoxToPath", CmdAddBoxToPath},
    {"SetLineJoin", CmdSetSetting<&VectorSettings::join>},
    {"SetLineCap", CmdSetSetting<&VectorSettings::cap>},
    {"SetDash", CmdSetDash},
    {"SetFillRule", CmdSetSetting<&VectorSettings::fillRule>},
    {"FreePath", CmdFreePath},
    {"ClearPath", CmdClearPath},
    {"IsPathEmpty", CmdIsPathEmpty},
    {"GetCurrentPoint", CmdGetCurrentPoint},
    {"GetPathExtents", CmdGetPathExtents},
    {"CopyPath", CmdCopyPath},
    {"AppendPath", CmdAppendPath},
    {"AddTextToPath", CmdAddTextToPath},
    {"TranslatePath", CmdTranslatePath},
    {"NormalizePath", CmdNormalizePath},
    {"DrawPath", CmdDrawPath},
    {"ForcePathUse", CmdForcePathUse},
    {"SetVectorEngine", CmdSetVectorEngine},
    {"PathItems", CmdPathItems},
    {"PathToBrush", CmdPathToBrush},
    {"GetFillRule", CmdGetSetting<&VectorSettings::fillRule>},
    {"GetLineJoin", CmdGetSetting<&VectorSettings::join>},
    {"GetLineCap", CmdGetSetting<&VectorSettings::cap>},
    {"GetDash", CmdGetDash},
    {"SetMiterLimit", CmdSetMiterLimit},
    {"GetMiterLimit", CmdGetMiterLimit},
    {nullptr, nullptr},
};

const VmConstantEntry kConstants[] = {
    {"JOINMITER", nullptr, JOINMITER},
    {"JOINROUND", nullptr, JOINROUND},
    {"JOINBEVEL", nullptr, JOINBEVEL},
    {"CAPBUTT", nullptr, CAPBUTT},
    {"CAPROUND", nullptr, CAPROUND},
    {"CAPSQUARE", nullptr, CAPSQUARE},
    {"FILLRULEWINDING", nullptr, FILLRULEWINDING},
    {"FILLRULEEVENODD", nullptr, FILLRULEEVENODD},
    {nullptr, nullptr, 0},
};

int OpenVectorLibrary(VmState*) {
  // Paths left from an earlier run are dropped before the library counts as open.
  FreeAllPaths();
  VectorLib().open = true;
  return 0;
}

void FreeVectorLibrary(VmState*) {
  // The flags are cleared first, so the services below already answer as closed while the data
  // goes. Paths are freed before the vector fonts, which their text items refer to by index.
  VectorLib().open = false;
  VectorLib().forcePaths = false;
  FreeAllPaths();
  FreeVectorFonts();
}

constexpr LibraryFreeFunction kFreeAll[] = {FreeVectorLibrary};
// Describes paths to the shared object handling: their type, the error for an unknown ID and where
// their list starts.
constexpr ObjectKind kPathKind{.type = OBJ_VECTORPATH,
                               .name = "VECTORPATH",
                               .notFound = ERR_FINDPATH,
                               .listHead = PathListHead,
                               .layer = &kPathLayers};
constexpr const ObjectKind* kObjectKinds[] = {&kPathKind};

// What the brush and draw libraries use of this one; it answers as closed
// outside the library's open and free, so a brush asked for after the free
// finds no path and no shape takes a route into it.
int MakeBrushOfPaths(const PathBrushEntry* entries, std::int32_t count, LoaderHandle** handle,
                     std::int32_t* width, std::int32_t* height) {
  // The error is reported for the first entry, so callers must pass at least one.
  if (!VectorLib().open) return ObjectNotFound(entries[0].id, ERR_FINDPATH);
  return MakePathBrush(entries, count, handle, width, height);
}
bool ExactShapes() { return VectorLib().open; }
bool RoutesShapes() { return VectorLib().open && VectorLib().forcePaths; }

// Filled by position, so the order of the functions must follow the members of VectorShapeService.
constexpr VectorShapeService kShapeService = {MakeBrushOfPaths, ExactShapes, RasterizeShapeOutline,
                                              RoutesShapes, ShapeToPath};
constexpr LibraryService kServices[] = {{ServiceName::kVectorShapes, &kShapeService}};

}  // namespace

// The only name here outside the unnamed namespace; the commands, constants, object kind and
// services are all reached through it.
const LibraryModule kVectorGraphicsLibrary = {
    .name = LibraryName::kVectorGraphics,
    .open = OpenVectorLibrary,
    .freeAll = kFreeAll,
    .commands = kCommands,
    .constants = kConstants,
    .kinds = kObjectKinds,
    .eventSources = {},
    .services = kServices,
};

}  // namespace qz
