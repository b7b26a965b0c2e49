// Brushes made from vector paths: the brush keeps copies of the paths'
// items with the settings and draw style each path took when it was
// started, behind a loader handle whose render function paints them again
// under whatever matrix the brush is scaled or turned with, so that a
// scaled path brush has the edges of the path drawn at that size instead
// of the scaled pixels of a small one.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "graphics/brush.h"
#include "plugins/plugins.h"
#include "text/vector.h"
#include "text/vector_paint.h"

namespace qz {

namespace {

struct PathBrushSource {
  std::vector<PaintedPath> paths;
  // The last painting (0xAARRGGBB), its matrix and size.
  std::vector<std::uint32_t> pixels;
  double matrix[4] = {1, 0, 0, 1};
  std::int32_t width = 0, height = 0;
};

// The union of the paths' boxes under the matrix.
int UnionBox(const PathBrushSource& source, const double* matrix, PixelBox* out) {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  for (const PaintedPath& p : source.paths) {
    PathPaintBoxes boxes;
    if (int err = MeasurePathPaint(p.Job(matrix), &boxes)) return err;
    const PixelBox b = PaintedBox(boxes);
    left = any ? std::min(left, b.left) : b.left;
    top = any ? std::min(top, b.top) : b.top;
    right = any ? std::max(right, b.left + b.width) : b.left + b.width;
    bottom = any ? std::max(bottom, b.top + b.height) : b.top + b.height;
    any = true;
  }
  if (!any) return ERR_EMPTYPATH;
  if (static_cast<std::int64_t>(right) - left > kMaxPathBoxSide ||
      static_cast<std::int64_t>(bottom) - top > kMaxPathBoxSide)
    return ERR_BITMAP;
  *out = {left, top, right - left, bottom - top};
  return 0;
}

// Paints every path under the matrix into a width x height image whose
// top-left is the union box's.
int RenderPaths(PathBrushSource* source, const double* matrix, std::int32_t width, std::int32_t height) {
  PixelBox box;
  if (int err = UnionBox(*source, matrix, &box)) return err;
  TextImage image;
  if (int err = NewPathImage(width, height, &image)) return err;
  for (const PaintedPath& p : source->paths) {
    const PathPaintJob job = p.Job(matrix);
    PathPaintBoxes boxes;
    if (int err = MeasurePathPaint(job, &boxes)) return err;
    // Only a texture fill looks a brush up, and only by its ID.
    if (int err = PaintPath(nullptr, job, boxes, &image, box.left, box.top)) return err;
  }
  source->pixels = std::move(image.colour);
  return 0;
}

// The loader's transform: the paths painted under the matrix at the size
// asked for, unless the last painting was just that. 0 on failure.
int TransformPathBrush(void* raw, const QzImageTransform* transform, std::int32_t width,
                       std::int32_t height) {
  auto* source = static_cast<PathBrushSource*>(raw);
  const double* m = transform->matrix;
  if (!source->pixels.empty() && width == source->width && height == source->height &&
      std::equal(m, m + 4, source->matrix))
    return 1;
  source->pixels.clear();
  if (RenderPaths(source, m, width, height) != 0) return 0;
  std::copy(m, m + 4, source->matrix);
  source->width = width;
  source->height = height;
  return 1;
}

std::uint32_t* PathBrushPixels(void* raw, QzImageRequest* request) {
  auto* source = static_cast<PathBrushSource*>(raw);
  if (source->pixels.empty()) return nullptr;
  request->width = request->rowLength = source->width;
  request->height = source->height;
  request->hasAlpha = 1;
  request->vector = 1;
  return source->pixels.data();
}

void FreePathBrushSource(void* raw) { delete static_cast<PathBrushSource*>(raw); }

// A copy of the path an entry names, with the settings and style it was
// started with: a brush draws neither a shadow nor a border of its paths.
int CopyEntry(const PathBrushEntry& entry, PaintedPath* out) {
  PathNode* path = nullptr;
  if (int err = FindPath(entry.id, &path)) return err;
  DrawStyle style = path->drawStyle;
  style.formStyle &= ~std::uint32_t{FORM_SHADOW | FORM_EDGE};
  if (int err = CopyPaintedPath(*path, *path->style, style, entry.colour, out)) return err;
  out->x = entry.x;
  out->y = entry.y;
  return 0;
}

}  // namespace

int MakePathBrush(const PathBrushEntry* entries, std::int32_t count, LoaderHandle** handle,
                  std::int32_t* width, std::int32_t* height) {
  auto* source = new (std::nothrow) PathBrushSource;
  if (source == nullptr) return ERR_MEM;
  int err = 0;
  try {
    source->paths.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count && err == 0; ++i)
      err = CopyEntry(entries[i], &source->paths[static_cast<std::size_t>(i)]);
  } catch (const std::bad_alloc&) {
    err = ERR_MEM;
  }
  PixelBox box;
  if (err == 0) err = UnionBox(*source, nullptr, &box);
  // Painted once now, so that a failure keeps its own code; the brush's
  // first transform at this size takes this painting.
  if (err == 0) err = RenderPaths(source, source->matrix, box.width, box.height);
  if (err != 0) {
    delete source;
    return err;
  }
  source->width = box.width;
  source->height = box.height;
  LoaderHandle* made =
      NewLoaderHandle(source, PathBrushPixels, FreePathBrushSource, TransformPathBrush, nullptr, false);
  if (made == nullptr) {
    delete source;
    return ERR_MEM;
  }
  // The size as made: scaling asks for sizes relative to it.
  SetLoaderHandleTag(made, box.width, box.height);
  *handle = made;
  *width = box.width;
  *height = box.height;
  return 0;
}

}  // namespace qz
