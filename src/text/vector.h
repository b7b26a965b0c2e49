// The "vectorgraphics" library: paths built item by item (moves, lines,
// cubic curves, elliptic arcs, boxes with rounded corners), the path drawing
// settings, and the built-in vector engine that turns items into FreeType
// outlines (the path to fill, or the outline of its stroke) and coverage.
// The same outline machinery gives the draw library's curved shapes their
// exact coverage. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/object_id.h"
#include "base/object_types.h"
#include "graphics/draw.h"
#include "quazelite_plugin.h"
#include "runtime/library_module.h"

namespace qz {

struct VmState;
struct Font;
struct LoaderHandle;
struct PathBrushEntry;

extern const LibraryModule kVectorGraphicsLibrary;

// ---- drawing settings -------------------------------------------------------

enum LineJoin : std::int32_t { JOINMITER = 0, JOINROUND = 1, JOINBEVEL = 2 };
enum LineCap : std::int32_t { CAPBUTT = 0, CAPROUND = 1, CAPSQUARE = 2 };
enum FillRule : std::int32_t { FILLRULEWINDING = 0, FILLRULEEVENODD = 1 };

// The library's drawing settings; a path keeps its own copy from StartPath.
// Copies own their dash array.
struct VectorSettings {
  std::int32_t join = JOINMITER;
  std::int32_t cap = CAPBUTT;
  double dashOffset = 0;
  std::int32_t dashCount = 0;  // 0: solid
  double* dashes = nullptr;
  std::int32_t fillRule = FILLRULEWINDING;
  double miterLimit = 10.0;
};

// Copies `from` into a fresh record with its own dash array; false (and
// `to` unchanged) when the array cannot be had.
bool CopyVectorSettings(const VectorSettings& from, VectorSettings* to);
void FreeVectorDashes(VectorSettings* settings);
VectorSettings& CurrentVectorSettings();

// What an outline walk reads of the settings.
struct VectorStyle {
  std::int32_t join = JOINMITER;
  std::int32_t cap = CAPBUTT;
  std::int32_t fillRule = FILLRULEWINDING;
  std::int32_t antiAlias = 1;
  double miterLimit = 10.0;
  // Handed to engines that draw dashes; the built-in engine draws solid.
  double dashOffset = 0;
  const double* dashes = nullptr;
  std::int32_t dashCount = 0;
};
VectorStyle VectorStyleOf(const VectorSettings& settings, bool antiAlias);

// How a path is painted: its fill outline, or the outline of a stroke
// `lineWidth` wide, with or without anti-aliasing.
struct PathPaint {
  bool filled = true;
  std::int32_t lineWidth = 1;
  bool antiAlias = true;
};

// ---- paths ------------------------------------------------------------------

// Item codes of the encoded item buffer.
enum PathItemCode : std::uint32_t {
  PATH_END = 0,
  PATH_MOVETO = 1,
  PATH_LINETO = 2,
  PATH_CURVETO = 3,
  PATH_NEWSUBPATH = 5,
  PATH_CLOSEPATH = 6,
  PATH_ARC = 7,
  PATH_BOX = 8,
  PATH_TEXT = 9,
};

// One path: the items exactly as the script gave them, each starting on a
// 4-byte boundary (doubles are stored unaligned), then one zero word that
// the next item overwrites.
struct PathNode {
  ObjectHeader header;
  std::uint8_t* items;     // null for an empty path
  std::uint32_t capacity;  // bytes
  std::uint32_t end;       // offset of the terminator
  VectorSettings* style;   // the settings taken at StartPath
  DrawStyle drawStyle;     // and the draw library's style of that moment
};

ObjectHeader** PathListHead();
// 0, ERR_FINDPATH (number as detail) or ERR_FINDARRAY.
int FindPath(ObjectID id, PathNode** out);
// Creates (or, for an ID in use, recreates) a path. `made` gets its ID.
int StartPath(ObjectID id, ObjectID* made);
int DeletePath(ObjectID id);
void FreeAllPaths();

// The bytes an item occupies at `item` (code word included); 0 for the
// terminator or an unknown code.
std::size_t PathItemSize(const std::uint8_t* item);
// The stored size of a text of `length` bytes: its NUL and 1 to 4 bytes of
// fill, a multiple of 4.
constexpr std::size_t StoredTextSize(std::size_t length) { return 4 * ((length + 1) / 4) + 4; }

// Appending items; each 0 or ERR_MEM (the path unchanged).
int AppendPoint(PathNode* path, PathItemCode code, bool relative, double x, double y);
int AppendCurve(PathNode* path, bool relative, const double points[6]);
int AppendBare(PathNode* path, PathItemCode code);
int AppendArc(PathNode* path, double xc, double yc, double ra, double rb, double start, double end,
              std::int32_t clockwise);
int AppendBox(PathNode* path, double x, double y, double width, double height, const std::int32_t corners[4]);
// A Text item: the vector-font index, the pixel size and UTF-8 text (up to
// its first NUL).
int AppendText(PathNode* path, std::uint32_t fontIndex, std::uint32_t size, const char* text);
int AppendItems(PathNode* to, const PathNode& from);
// A copy of `from` under `id` (an ID in use is deleted first).
int CopyPath(const PathNode& from, ObjectID id, ObjectID* made);

// ---- outlines and the built-in engine ----------------------------------------

// Result of a walk that builds nothing (translate or current point).
struct PathPoint {
  double x = 0, y = 0;
};

// The extents of the fill (`fillOnly`) or stroke outline of the items at
// origin (ox, oy), under `matrix` (m0, m1, m2, m3; null: identity), in
// pixels. False when the path has no outline.
bool PathExtents(const std::uint8_t* items, const VectorStyle& style, bool fillOnly, std::int32_t lineWidth,
                 double ox, double oy, const double* matrix, double box[4]);
// Rasterises the outline moved by (-x, -y) and then by its floored minimum
// corner into a `width` x `height` coverage plane (row 0 the smallest y),
// 256 levels or, without anti-aliasing, only 0 and 255. The plane may start
// at pixel (fromX, fromY) of that box: a window of it, each pixel as the
// whole box has it. Without anti-aliasing that needs the whole box's size,
// boxWidth x boxHeight (of at most kMaxWholeMonoPixels; 0: the plane's
// size). False when there is no outline, memory runs out, or (without
// anti-aliasing) FreeType fails.
inline constexpr std::int64_t kMaxWholeMonoPixels = std::int64_t{1} << 26;
bool DrawPathCoverage(const std::uint8_t* items, const VectorStyle& style, bool fillOnly,
                      std::int32_t lineWidth, double x, double y, const double* matrix, std::uint8_t* plane,
                      std::int32_t stride, std::int32_t width, std::int32_t height, std::int32_t fromX = 0,
                      std::int32_t fromY = 0, std::int32_t boxWidth = 0, std::int32_t boxHeight = 0);
// One run of equal coverage (1..255) of a rasterised outline: row y (0 the
// smallest y), columns [x, x + length); where the runs are asked for in
// blocks, the same run in each of `rows` rows from y.
struct CoverageSpan {
  std::int32_t y;
  std::int32_t x;
  std::int32_t length;
  std::uint8_t coverage;
  std::int32_t rows = 1;
};
// DrawPathCoverage's anti-aliased coverage as the runs FreeType finds,
// without a plane: every pixel the plane would hold at non-zero coverage
// in exactly one span, also for outlines with more edges in a row than
// FreeType can hold. False when there is no outline FreeType would take or
// memory runs out. `rowBlocks`: rows next to each other that hold the same
// one run may come as one span of several rows (as a drawing that covers
// the box gives).
bool DrawPathSpans(const std::uint8_t* items, const VectorStyle& style, bool fillOnly, std::int32_t lineWidth,
                   double x, double y, const double* matrix, std::int32_t width, std::int32_t height,
                   std::vector<CoverageSpan>* spans, std::int32_t fromX = 0, std::int32_t fromY = 0,
                   bool rowBlocks = false);
// Draws path `id` on the current output at (x, y) in `colour` (0xAARRGGBB,
// the top byte a transparency level) with the current drawing settings and
// draw style; the display options table is argument `optionArg` when it is
// the call's last. With layers on the drawing becomes a VECTORPATH layer.
// 0, ERR_FINDPATH, ERR_EMPTYPATH, ERR_DRAWPATH, ERR_BITMAP, ERR_ALLOCALPHA,
// ERR_MEM or an option, texture or layer error; nothing is drawn then.
int DrawPathObject(VmState* vm, ObjectID id, std::int32_t x, std::int32_t y, std::uint32_t colour,
                   int optionArg);
// DrawPathObject's work on a path that need not be in the list; with
// `options` the display and effect options are that shape's, already read.
// A layer made records `shown` as the path it shows.
int DrawPathItems(VmState* vm, const PathNode& path, std::int32_t x, std::int32_t y, std::uint32_t colour,
                  int optionArg, const ShapeRecord* options, ObjectID shown = {});
// The draw library's shape drawn as a temporary path at its position in
// its colour (ForcePathUse): 0 or DrawPathItems' error.
int ShapeToPath(VmState* vm, const ShapeRecord& shape);
// The exact coverage of a curved shape for the draw library's renderer:
// non-zero on success.
int RasterizeShapeOutline(ShapeCoverageRequest* request);
// How layers show paths: the VECTORPATH kind's layer row.
extern const LayerKindOps kPathLayers;
// The paths of `entries` as a vector brush's loader handle (one reference,
// for the caller) and the size they cover: 0 or an error code.
int MakePathBrush(const PathBrushEntry* entries, std::int32_t count, LoaderHandle** handle,
                  std::int32_t* width, std::int32_t* height);

// Moves the absolute items by (dx, dy) in place.
void TranslatePathItems(std::uint8_t* items, double dx, double dy);
// The current point after the last item.
PathPoint PathCurrentPoint(const std::uint8_t* items);

// ---- vector engines -----------------------------------------------------------

// An engine is a plug-in info block seen through its vector slots (86-93)
// and the extension word of the vector capability; the built-in engine is
// such a block in this library. Null stands for the built-in engine.
using VectorEngine = QzPluginInfo;
const VectorEngine* BuiltinVectorEngine();
// The engine drawings use: the one selected, else the built-in one.
const VectorEngine* ActiveVectorEngine();
// "default" (any case) is the built-in engine; otherwise a loaded plug-in
// with the vector capability named `name` with or without ".qzp", any
// case. Null: none.
const VectorEngine* FindVectorEngine(const char* name);
// The name FindVectorEngine finds `engine` by: "default" for the built-in
// one (and null), the plug-in's file name for the others ("" for an engine
// no longer loaded).
const char* VectorEngineName(const VectorEngine* engine);
// Selects the engine `name`: 0, or ERR_FINDPLUGIN (the name as detail)
// and no engine selected, so that drawings use the built-in one.
int SetVectorEngine(const char* name);
void ResetVectorEngine();

// The engine operations; an engine of call kind 2 is never called (false,
// nothing moved, the point 0, 0).
bool EngineExtents(const VectorEngine* engine, const std::uint8_t* items, const VectorStyle& style,
                   bool fillOnly, std::int32_t lineWidth, double ox, double oy, const double* matrix,
                   double box[4]);
bool EngineDraw(const VectorEngine* engine, const std::uint8_t* items, const VectorStyle& style,
                bool fillOnly, std::int32_t lineWidth, double x, double y, const double* matrix,
                std::uint8_t* plane, std::int32_t stride, std::int32_t width, std::int32_t height);
void EngineTranslate(const VectorEngine* engine, std::uint8_t* items, double dx, double dy);
PathPoint EngineCurrentPoint(const VectorEngine* engine, const std::uint8_t* items, const VectorStyle& style);

// ---- vector fonts -------------------------------------------------------------

// A Text item names its font by a 32-bit index into one table of
// {engine, vector font, Font}: the links of every font to every engine.
// The index of `font`'s vector font for `engine`, made on first use:
// 0, ERR_VFONTTYPE (not a FreeType font), ERR_VFONT or ERR_MEM.
int GetEngineVectorFont(Font* font, const VectorEngine* engine, std::uint32_t* index);
// The entry behind an index; false for an unknown one.
bool VectorFontEntry(std::uint32_t index, const VectorEngine** engine, std::intptr_t* handle, Font** font);
// Points every Text item of `items` at `engine`'s vector font of its font.
int RefreshPathVectorFonts(std::uint8_t* items, const VectorEngine* engine);
// `engine`'s own handles by index: the handle of every link it made, 0 for
// the others (what a plug-in engine reads to find a Text item's font).
void EngineVectorFontHandles(const VectorEngine* engine, std::vector<std::intptr_t>* out);
// Releases every link (the engines' FreeVectorFont) and empties the table.
void FreeVectorFonts();

// ---- exact coverage of curved shapes ----------------------------------------

enum class CurvedShape : std::int32_t {
  kBox = OBJ_BOX,
  kCircle = OBJ_CIRCLE,
  kEllipse = OBJ_ELLIPSE,
  kArc = OBJ_ARC
};

struct CurvedShapeRequest {
  CurvedShape type = CurvedShape::kCircle;
  std::int32_t rx = 0, ry = 0;
  std::int32_t start = 0, end = 360;
  std::int32_t width = 0, height = 0;  // a box
  std::int32_t clockwise = 1;
  std::int32_t corners[4] = {};
  std::int32_t grow = 0;
  double matrix[4] = {1, 0, 0, 1};
  bool filled = true;
  std::int32_t lineWidth = 1;
};

// Measures (plane null) or renders the shape's coverage: `width` and
// `height` get the whole pixels that cover it; with a plane, that many rows
// of `stride` bytes receive 256-level coverage, row 0 on top. False on any
// FreeType failure (the plane untouched).
// `minX` and `minY` (may be null) get where the plane's top-left lies in
// the shape's turned coordinates.
bool RasterizeCurvedShape(const CurvedShapeRequest& request, std::uint8_t* plane, std::int32_t stride,
                          std::int32_t* width, std::int32_t* height, double* minX = nullptr,
                          double* minY = nullptr);
// Renders only the window (x, y, w, h) of the plane that the call above
// measures, into w x h bytes at `plane`: each byte as the whole plane
// would have it.
bool RasterizeCurvedShapeWindow(const CurvedShapeRequest& request, std::uint8_t* plane, std::int32_t stride,
                                std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);

}  // namespace qz
