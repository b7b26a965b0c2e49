// Vector engines: the built-in engine as an info block with the eight
// vector slots, the choice of the active engine among the loaded plug-ins,
// and the calls every path operation makes through an engine's slots.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include <string>

#include <strings.h>

#include "base/error_codes.h"
#include "loaders/loader_lists.h"
#include "runtime/errors.h"
#include "text/font_engines.h"
#include "text/vector.h"
#include "text/vector_state.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace qz {

namespace {

// Converts the C record an engine slot receives into the internal style. A null style gives a
// default VectorStyle. The dash array is not copied, only its pointer and count, so the caller's
// array must stay alive while the result is in use.
VectorStyle FromC(const QzVectorStyle* s) {
  VectorStyle v;
  if (s == nullptr) return v;
  v.join = s->lineJoin;
  v.cap = s->lineCap;
  v.fillRule = s->fillRule;
  v.antiAlias = s->antiAlias;
  v.miterLimit = s->miterLimit;
  v.dashOffset = s->dashOffset;
  v.dashes = s->dashes;
  v.dashCount = s->dashCount;
  return v;
}

// The reverse of FromC, used before calling a slot. The result borrows the dash pointer too, so
// `v`'s dashes must outlive the slot call.
QzVectorStyle ToC(const VectorStyle& v) {
  QzVectorStyle s{};
  s.lineJoin = v.join;
  s.lineCap = v.cap;
  s.fillRule = v.fillRule;
  s.antiAlias = v.antiAlias;
  s.dashOffset = v.dashOffset;
  s.dashes = v.dashes;
  s.dashCount = v.dashCount;
  s.miterLimit = v.miterLimit;
  return s;
}

// ---- the built-in engine's slots ----

void BuiltinExtents(QzPathExtentsArgs* a) {
  // Stays uninitialised unless PathExtents succeeds, so it is copied out only then. On failure the
  // record is left untouched, which EngineExtents detects by the NaNs it put there.
  double box[4];
  if (PathExtents(a->items, FromC(a->style), a->fillOnly != 0, a->lineWidth, a->originX, a->originY,
                  a->matrix, box)) {
    a->x1 = box[0];
    a->y1 = box[1];
    a->x2 = box[2];
    a->y2 = box[3];
  }
}

// Reads the offset from x2/y2, not x1/y1. This has to agree with the QZ_VECTOREXT_OFFSETSECOND bit
// set in MakeBuiltin, which makes EngineDraw fill that pair.
int BuiltinDraw(QzDrawPathArgs* a) {
  return DrawPathCoverage(a->items, FromC(a->style), a->fillOnly != 0, a->lineWidth, a->x2, a->y2, a->matrix,
                          a->coverage, a->bytesPerRow, a->width, a->height)
             ? 1
             : 0;
}

void BuiltinTranslate(QzTranslatePathArgs* a) { TranslatePathItems(a->items, a->dx, a->dy); }

void BuiltinCurrentPoint(const std::uint8_t* items, const QzVectorStyle*, double* x, double* y) {
  const PathPoint p = PathCurrentPoint(items);
  if (x != nullptr) *x = p.x;
  if (y != nullptr) *y = p.y;
}

// The face is the vector font.
intptr_t BuiltinCreateFont(void* face) { return reinterpret_cast<intptr_t>(face); }
// Nothing to release: the handle is the face itself, which BuiltinCloseFace closes.
void BuiltinFreeFont(intptr_t) {}

void* BuiltinOpenFace(const void* data, intptr_t size) {
  // FreeType is started on first need, so a face can be opened before anything else has used the
  // library.
  if (FreeTypeLibrary() == nullptr && StartFreeType() != 0) return nullptr;
  auto* library = static_cast<FT_Library>(FreeTypeLibrary());
  if (library == nullptr || size <= 0) return nullptr;
  FT_Face face = nullptr;
  // FreeType reads from `data` in place rather than copying it, so the buffer must stay valid
  // until the face is closed. Index 0 picks the first face of a collection.
  if (FT_New_Memory_Face(library, static_cast<const FT_Byte*>(data), static_cast<FT_Long>(size), 0, &face) !=
      0)
    return nullptr;
  return face;
}

void BuiltinCloseFace(void* face) {
  if (face != nullptr) FT_Done_Face(static_cast<FT_Face>(face));
}

// Stores slots of differing signatures in one generic function pointer type. A slot must be cast
// back to its real signature before it is called, as the Engine* functions do.
template <class F>
QzPluginFunc Slot(F f) {
  return reinterpret_cast<QzPluginFunc>(f);
}

QzPluginInfo MakeBuiltin() {
  QzPluginInfo info{};
  info.capabilities = QZ_PLUGINCAPS_VECTOR;
  info.name = "Built-in vector engine";
  info.moduleName = "default";
  info.callKind = 0;
  info.extensions[5] = QZ_VECTOREXT_OFFSETSECOND;
  info.GetPathExtents = Slot(BuiltinExtents);
  info.DrawPath = Slot(BuiltinDraw);
  info.TranslatePath = Slot(BuiltinTranslate);
  info.GetCurrentPoint = Slot(BuiltinCurrentPoint);
  info.CreateVectorFont = Slot(BuiltinCreateFont);
  info.FreeVectorFont = Slot(BuiltinFreeFont);
  info.OpenFont = Slot(BuiltinOpenFace);
  info.CloseFont = Slot(BuiltinCloseFace);
  return info;
}

const QzPluginInfo kBuiltin = MakeBuiltin();

// A null engine stands for the built-in one throughout, so callers and the stored setting need no
// special case.
const VectorEngine* Or(const VectorEngine* engine) { return engine != nullptr ? engine : &kBuiltin; }
// Engines of the foreign call kind can't be called through a plain function pointer, so each
// Engine* function tests this before it touches a slot.
bool Callable(const VectorEngine* engine) { return engine->callKind != QZ_PLUGIN_CALLKIND_FOREIGN; }

// The length test comes first so that the pointer never lands before the string. For "Fast.QZP"
// and ".qzp", n is 4 and the comparison starts at offset 4, which matches.
bool EndsWithNoCase(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, tail, n) == 0;
}

}  // namespace

const VectorEngine* BuiltinVectorEngine() { return &kBuiltin; }
const VectorEngine* ActiveVectorEngine() { return Or(VectorLib().engine); }
void ResetVectorEngine() { VectorLib().engine = nullptr; }

// Finds the name by comparing info pointers, not contents. An engine that no list node holds gives
// an empty string, never null.
const char* VectorEngineName(const VectorEngine* engine) {
  engine = Or(engine);
  if (engine == &kBuiltin) return "default";
  for (PluginListNode* node = PluginListHead(); node != nullptr; node = node->next)
    if (node->record != nullptr && node->record->info == engine) return node->name;
  return "";
}

// Looks a name up without regard to case. "default" is tested before the suffix is added, so it
// always means the built-in engine; "fast" and "fast.qzp" both look for "fast.qzp". A node that
// has the name but no info record or no vector capability is passed over and the search goes on.
const VectorEngine* FindVectorEngine(const char* name) {
  if (name == nullptr) return nullptr;
  if (strcasecmp(name, "default") == 0) return &kBuiltin;
  std::string file = name;
  if (!EndsWithNoCase(file, ".qzp")) file += ".qzp";
  for (PluginListNode* node = PluginListHead(); node != nullptr; node = node->next) {
    if (strcasecmp(node->name, file.c_str()) != 0) continue;
    if (node->record == nullptr || node->record->info == nullptr) continue;
    if ((node->capabilities & QZ_PLUGINCAPS_VECTOR) == 0) continue;
    return node->record->info;
  }
  return nullptr;
}

int SetVectorEngine(const char* name) {
  // The result is stored even when it is null, so an unknown name returns ERR_FINDPLUGIN and also
  // drops the previous choice: ActiveVectorEngine then gives the built-in engine.
  VectorLib().engine = FindVectorEngine(name);
  if (VectorLib().engine != nullptr) return 0;
  SetErrorDetail(name);
  return ERR_FINDPLUGIN;
}

// Returns false, with `box` unchanged, when the engine can't be called, has no slot for this, gets
// no items or reports no outline.
bool EngineExtents(const VectorEngine* engine, const std::uint8_t* items, const VectorStyle& style,
                   bool fillOnly, std::int32_t lineWidth, double ox, double oy, const double* matrix,
                   double box[4]) {
  engine = Or(engine);
  if (!Callable(engine) || engine->GetPathExtents == nullptr || items == nullptr) return false;
  static constexpr double kIdentity[4] = {1, 0, 0, 1};
  const QzVectorStyle cstyle = ToC(style);
  // NaN marks corners the engine hasn't written. Zero would not do, since a box may truly have a
  // corner at 0.
  constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();
  QzPathExtentsArgs a{items,
                      &cstyle,
                      fillOnly ? 1 : 0,
                      lineWidth,
                      ox,
                      oy,
                      kUnset,
                      kUnset,
                      kUnset,
                      kUnset,
                      matrix != nullptr ? matrix : kIdentity,
                      nullptr,
                      0};
  std::vector<std::intptr_t> fonts;
  // Needs the engine after Or(): font links hold the built-in engine's address, never null, so a
  // null engine would match no link. The vector must live until the slot returns, as the record
  // only points into it.
  EngineVectorFontHandles(engine, &fonts);
  a.fonts = fonts.data();
  a.fontCount = static_cast<intptr_t>(fonts.size());
  reinterpret_cast<QzGetPathExtentsFunc>(engine->GetPathExtents)(&a);
  // An engine leaves the record alone when the path has no outline.
  if (std::isnan(a.x1) || std::isnan(a.y1) || std::isnan(a.x2) || std::isnan(a.y2)) return false;
  box[0] = a.x1;
  box[1] = a.y1;
  box[2] = a.x2;
  box[3] = a.y2;
  return true;
}

bool EngineDraw(const VectorEngine* engine, const std::uint8_t* items, const VectorStyle& style,
                bool fillOnly, std::int32_t lineWidth, double x, double y, const double* matrix,
                std::uint8_t* plane, std::int32_t stride, std::int32_t width, std::int32_t height) {
  engine = Or(engine);
  if (!Callable(engine) || engine->DrawPath == nullptr) return false;
  static constexpr double kIdentity[4] = {1, 0, 0, 1};
  const QzVectorStyle cstyle = ToC(style);
  QzDrawPathArgs a{};
  a.items = items;
  a.style = &cstyle;
  a.fillOnly = fillOnly ? 1 : 0;
  a.lineWidth = lineWidth;
  a.coverage = plane;
  a.bytesPerRow = stride;
  a.width = width;
  a.height = height;
  // Engines differ in which pair they take the offset from. The pair not chosen stays 0 from the
  // record's initialisation.
  if ((engine->extensions[5] & QZ_VECTOREXT_OFFSETSECOND) != 0) {
    a.x2 = x;
    a.y2 = y;
  } else {
    a.x1 = x;
    a.y1 = y;
  }
  a.matrix = matrix != nullptr ? matrix : kIdentity;
  std::vector<std::intptr_t> fonts;
  EngineVectorFontHandles(engine, &fonts);
  a.fonts = fonts.data();
  a.fontCount = static_cast<intptr_t>(fonts.size());
  // The slot's integer result becomes the return value, so false means either that the engine
  // could not be called or that it reported nothing drawn.
  return reinterpret_cast<QzDrawPathFunc>(engine->DrawPath)(&a) != 0;
}

void EngineTranslate(const VectorEngine* engine, std::uint8_t* items, double dx, double dy) {
  engine = Or(engine);
  if (!Callable(engine) || engine->TranslatePath == nullptr || items == nullptr) return;
  QzTranslatePathArgs a{items, dx, dy};
  reinterpret_cast<QzTranslatePathFunc>(engine->TranslatePath)(&a);
}

// When the slot can't be used, the result is a default PathPoint, with no separate sign of
// failure.
PathPoint EngineCurrentPoint(const VectorEngine* engine, const std::uint8_t* items,
                             const VectorStyle& style) {
  engine = Or(engine);
  PathPoint p;
  if (!Callable(engine) || engine->GetCurrentPoint == nullptr || items == nullptr) return p;
  const QzVectorStyle cstyle = ToC(style);
  reinterpret_cast<QzGetCurrentPointFunc>(engine->GetCurrentPoint)(items, &cstyle, &p.x, &p.y);
  return p;
}

}  // namespace qz
