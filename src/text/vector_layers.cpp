// VECTORPATH layers: a path drawn while layers are on becomes a layer that
// keeps a copy of the path with the settings and style it was drawn with
// (its shadow, border, wide pen and transparency moved to the layer), so
// that the layer draws it again under its matrix instead of turning its
// pixels, and draws its border from the path's own outline.
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "text/text_output.h"
#include "text/vector.h"
#include "text/vector_paint.h"

namespace qz {

namespace {

struct PathLayerRecord {
  PaintedPath path;
  PixelBox painted;    // the untransformed image's box
  LibraryImage image;  // the untransformed image
};

int PathLayerImage(VmState*, void* record, LibraryImage* out) {
  *out = static_cast<PathLayerRecord*>(record)->image;
  return 0;
}

void FreeRecord(VmState*, void* record) {
  auto* r = static_cast<PathLayerRecord*>(record);
  FreeTextPlanes(&r->image);
  delete r;
}

int CopyRecord(VmState*, const void* record, void** out) {
  return CopyPlanesRecord<PathLayerRecord>(record, out);
}

// The path drawn again under the layer's matrix, which applies about the
// untransformed image's top-left.
int PathLayerTransformed(VmState*, void* record, const double matrix[4], LibraryImage* out, int32_t* offsetX,
                         int32_t* offsetY) {
  const auto* r = static_cast<PathLayerRecord*>(record);
  const PathPaintJob job = PaintAbout(r->path.Job(nullptr), r->painted, matrix);
  PathPaintBoxes boxes;
  if (int err = MeasurePathPaint(job, &boxes)) return err;
  // Only a texture fill looks a brush up, and only by its ID.
  PixelBox box;
  if (int err = PaintPlanes(nullptr, job, boxes, out, &box)) return err;
  *offsetX = box.left;
  *offsetY = box.top;
  return 0;
}

// The layer's border: the path's outline thickened by `size` on each side
// in the border's colour, covering a filled path's inside as well, under
// the matrix the layer's image is drawn with.
int PathLayerBorder(VmState*, void* record, const double matrix[4], uint32_t colour, int32_t size,
                    LibraryImage* out, int32_t* offsetX, int32_t* offsetY) {
  const auto* r = static_cast<PathLayerRecord*>(record);
  PathPaintJob job = PaintAbout(r->path.Job(nullptr), r->painted, matrix);
  PathPaintBoxes boxes;
  if (int err = MeasurePathPaint(job, &boxes)) return err;
  const PixelBox shown = PaintedBox(boxes);
  DrawStyle& s = job.style;
  s.formStyle &= ~std::uint32_t{FORM_SHADOW | FORM_EDGE};
  if (s.fillStyle == FILLSTYLE_NONE) {
    s.lineWidth = std::max(2 * size, 1);
  } else {
    s.fillStyle = FILLSTYLE_COLOR;
    if (size > 0) {
      s.formStyle |= FORM_EDGE;
      s.borderSize = size;
      s.borderColor = colour;
    }
  }
  job.colour = colour;
  if (int err = MeasurePathPaint(job, &boxes)) return err;
  PixelBox box;
  if (int err = PaintPlanes(nullptr, job, boxes, out, &box)) return err;
  *offsetX = shown.left - box.left;
  *offsetY = shown.top - box.top;
  return 0;
}

// An unfilled path whose border has its colour: the border's pen, twice
// its size wide, covers the one-pixel stroke, and drawing that stroke too
// would darken a translucent path along its middle.
bool PathBorderIsStroke(const void* record, std::uint32_t colour) {
  const auto* r = static_cast<const PathLayerRecord*>(record);
  return r->path.style.fillStyle == FILLSTYLE_NONE && (r->path.colour & 0xFFFFFF) == (colour & 0xFFFFFF);
}

// A setting that names a kind (joins, caps, fill rules): stored as given,
// as SetLineJoin and its kin store it; the engine draws a kind it does not
// know as its first one.
void ReadKind(VmState* vm, int table, const char* key, std::int32_t* out, bool* given) {
  const auto v = GetTableFieldInt(vm, table, key);
  if (!v) return;
  *out = *v;
  *given = true;
}

// A length the stroker takes in fixed point: finite, else ERR_WRONGUSAGE.
int ReadLength(VmState* vm, int table, const char* key, double* out, bool* given) {
  const auto v = GetTableFieldDouble(vm, table, key);
  if (!v) return 0;
  if (!std::isfinite(*v) || std::fabs(*v) > 1e9) return ERR_WRONGUSAGE;
  *out = *v;
  *given = true;
  return 0;
}

// "dashes": the lengths from index 0; none, or a first length below 0,
// draws solid.
int ReadDashes(VmState* vm, int table, std::vector<double>* dashes, bool* given) {
  std::vector<double> lengths;
  bool present = false;
  if (int err = ReadStyleNumberList(vm, table, "dashes", SIZE_MAX, &lengths, &present)) return err;
  if (!present) return 0;
  if (!lengths.empty() && !(lengths[0] >= 0)) lengths.clear();
  *dashes = std::move(lengths);
  *given = true;
  return 0;
}

// The keys into `p` (a copy of the layer's path, or for a layer converted
// from another kind one made from the path "id" names).
int ReadPathKeys(VmState* vm, int table, LibraryLayerStyle* s, PaintedPath* p, bool* given) {
  if (const auto id = GetTableFieldID(vm, table, "id")) {
    PathNode* path = nullptr;
    if (int err = FindPath(*id, &path)) return err;
    if (s->record == nullptr) {
      DrawStyle style;
      ResetDrawStyle(&style);
      if (int err = CopyPaintedPath(*path, CurrentVectorSettings(), style, 0, p)) return err;
    } else {
      if (path->items == nullptr || path->end == 0) return ERR_EMPTYPATH;
      p->items.assign(path->items, path->items + path->end + 4);
    }
    *given = true;
  } else if (s->record == nullptr) {
    SetErrorDetail("id");
    return ERR_MISSINGPARAMTR;
  }
  VectorStyle& v = p->vector;
  ReadKind(vm, table, "linejoin", &v.join, given);
  ReadKind(vm, table, "linecap", &v.cap, given);
  ReadKind(vm, table, "fillrule", &v.fillRule, given);
  if (int err = ReadLength(vm, table, "dashoffset", &v.dashOffset, given)) return err;
  if (int err = ReadLength(vm, table, "miterlimit", &v.miterLimit, given)) return err;
  if (int err = ReadDashes(vm, table, &p->dashes, given)) return err;
  if (const auto name = GetTableFieldString(vm, table, "vectorengine")) {
    const VectorEngine* engine = FindVectorEngine(name->c_str());
    if (engine == nullptr) {
      SetErrorDetail(name->c_str());
      return ERR_FINDPLUGIN;
    }
    p->engine = engine;
    *given = true;
  }
  bool fill = false;
  if (int err = ReadLayerFillKeys(vm, table, &p->style, &p->colour, s->shadow, s->border, &fill)) return err;
  if (s->border->on && s->border->size < 1) return ERR_WRONGUSAGE;
  *given = *given || fill;
  if (fill) ClampDrawStyle(&p->style);
  v.antiAlias = (p->style.formStyle & FORM_ANTIALIAS) != 0 ? 1 : 0;
  return 0;
}

int ReadPathLayerStyle(VmState* vm, int table, LibraryLayerStyle* s) {
  s->made = nullptr;
  const auto* old = static_cast<const PathLayerRecord*>(s->record);
  std::unique_ptr<PathLayerRecord> next;
  try {
    next.reset(new PathLayerRecord{});
    if (old != nullptr) next->path = old->path;
    bool given = false;
    if (int err = ReadPathKeys(vm, table, s, &next->path, &given)) return err;
    if (!given) return 0;
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  // Text items name the vector fonts of the engine that draws them.
  if (int err = RefreshPathVectorFonts(next->path.items.data(), next->path.engine)) return err;
  const PathPaintJob job = next->path.Job(nullptr);
  PathPaintBoxes boxes;
  if (int err = MeasurePathPaint(job, &boxes)) return err;
  if (int err = PaintPlanes(vm, job, boxes, &next->image, &next->painted)) return err;
  if (old != nullptr) {
    s->moveX = next->painted.left - old->painted.left;
    s->moveY = next->painted.top - old->painted.top;
  }
  s->image = next->image;
  s->made = next.release();
  return 0;
}

void PushPathLayerStyle(VmState* vm, std::uint32_t, const void* record) {
  const auto* r = static_cast<const PathLayerRecord*>(record);
  if (r == nullptr) return;
  const PaintedPath& p = r->path;
  SetTableFieldInt(vm, "linejoin", p.vector.join);
  SetTableFieldInt(vm, "linecap", p.vector.cap);
  SetTableFieldInt(vm, "fillrule", p.vector.fillRule);
  SetTableFieldDouble(vm, "dashoffset", p.vector.dashOffset);
  SetTableFieldDouble(vm, "miterlimit", p.vector.miterLimit);
  PushStyleNumberList(vm, "dashes", p.dashes.data(), p.dashes.size());
  SetTableFieldString(vm, "vectorengine", VectorEngineName(p.engine));
  PushLayerFillKeys(vm, p.style, p.colour);
}

constexpr LayerKindOps kPathLayerRow{
    .image = PathLayerImage,
    .freeRecord = FreeRecord,
    .purge = nullptr,
    .transformed = PathLayerTransformed,
    .find = nullptr,
    .border = PathLayerBorder,
    .borderIsStroke = PathBorderIsStroke,
    .readStyle = ReadPathLayerStyle,
    .pushStyle = PushPathLayerStyle,
    .copyRecord = CopyRecord,
};

}  // namespace

void* NewPathLayerRecord(const PathPaintJob& job, std::size_t itemBytes, const PixelBox& painted,
                         const LibraryImage& image) {
  auto* r = new (std::nothrow) PathLayerRecord{};
  if (r == nullptr) return nullptr;
  try {
    r->path.items.assign(job.items, job.items + itemBytes);
    r->path.KeepStyleOf(job);
  } catch (const std::bad_alloc&) {
    delete r;
    return nullptr;
  }
  r->path.style = job.style;
  r->path.colour = job.colour;
  r->painted = painted;
  r->image = image;
  return r;
}

void FreePathLayerRecord(VmState* vm, void* record) { FreeRecord(vm, record); }

const LayerKindOps kPathLayers = kPathLayerRow;

}  // namespace qz
