// Brushes made from vector paths (ConvertToBrush with #VECTORPATH and the
// vectorgraphics library's PathToBrush): the entries are read here, the
// paths are rendered by the library that owns them, which hands back a
// loader handle that draws them again at any size, so the brush is a
// vector brush.
#include <vector>

#include "base/error_codes.h"
#include "graphics/brush.h"
#include "graphics/brush/brush_internal.h"
#include "graphics/core/command_args.h"
#include "plugins/plugins.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/library_services.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// The entries of the table at `index`: every item a table with an "id",
// and optionally "x", "y" and "color".
int ReadPathEntries(VmState* state, int index, std::vector<PathBrushEntry>* out) {
  if (VmType(state, index) != VM_TTABLE) {
    SetErrorDetail("paths");
    return ERR_TABEXPECTED3;
  }
  for (int i = 0;; ++i) {
    VmRawGetI(state, index, i);
    const int type = VmType(state, -1);
    if (type == VM_TNIL) {
      VmSetTop(state, -2);
      break;
    }
    if (type != VM_TTABLE) {
      VmSetTop(state, -2);
      SetErrorDetail("paths");
      return ERR_TABEXPECTED3;
    }
    const int item = VmGetTop(state);
    PathBrushEntry entry;
    const auto id = GetTableFieldID(state, item, "id");
    entry.x = GetTableFieldDouble(state, item, "x").value_or(0);
    entry.y = GetTableFieldDouble(state, item, "y").value_or(0);
    entry.colour = ColourBits(GetTableFieldDouble(state, item, "color").value_or(0));
    VmSetTop(state, item - 1);
    if (!id) {
      SetErrorDetail("id");
      return ERR_MISSINGFIELD;
    }
    entry.id = *id;
    out->push_back(entry);
  }
  return out->empty() ? ERR_EMPTYTABLE : 0;
}

}  // namespace

int PathsToBrush(VmState* state, const PathBrushEntry* entries, int32_t count, ObjectID* id) {
  if (count < 1) return ERR_EMPTYTABLE;
  // Without the vectorgraphics library no path can exist.
  const VectorShapeService* vectors = FindService<VectorShapeService>();
  if (vectors == nullptr) return ObjectNotFound(entries[0].id, ERR_FINDPATH);
  LoaderHandle* handle = nullptr;
  int32_t width = 0, height = 0;
  if (int err = vectors->makePathBrush(entries, count, &handle, &width, &height)) return err;
  if (int err = FreeOldBrush(state, *id)) {
    ReleaseLoaderHandle(handle);
    return err;
  }
  BrushTemplate t;
  t.vectorKind = BRUSH_VECTOR;
  t.width = width;
  t.height = height;
  t.rowLength = width;
  t.loader = handle;
  BrushNode* b = nullptr;
  if (int err = AddBrushNode(id, t, &b)) {
    ReleaseLoaderHandle(handle);
    return err;
  }
  const double identity[4] = {1, 0, 0, 1};
  if (int err = RenderVectorBrush(b, identity, width, height)) {
    FreeBrushByID(state, *id, false);
    return err;
  }
  // Drawn at the size the paths were made in.
  b->transformedVector = 0;
  return 0;
}

int ConvertPathsToBrush(VmState* state, int index, ObjectID dest, int destIndex) {
  std::vector<PathBrushEntry> entries;
  if (int err = ReadPathEntries(state, index, &entries)) return err;
  if (int err = PathsToBrush(state, entries.data(), static_cast<int32_t>(entries.size()), &dest)) return err;
  return CreatedResult(state, destIndex, dest);
}

}  // namespace qz
