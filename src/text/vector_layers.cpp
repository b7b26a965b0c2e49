// VECTORPATH layers: a path drawn while layers are on becomes a layer that
// keeps a copy of the path with the settings and style it was drawn with
// (its shadow, border, wide pen and transparency moved to the layer), so
// that the layer draws it again under its matrix instead of turning its
// pixels, and draws its border from the path's own outline.
#include <new>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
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

constexpr LibraryLayerOps kPathLayerRow{
    .image = PathLayerImage,
    .freeRecord = FreeRecord,
    .purge = nullptr,
    .transformed = PathLayerTransformed,
    .find = nullptr,
    .border = PathLayerBorder,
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

void RegisterPathLayerType() { RegisterLibraryLayerType(OBJ_VECTORPATH, &kPathLayerRow); }

}  // namespace qz
