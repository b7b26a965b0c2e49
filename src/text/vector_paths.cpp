// The path list, the encoded item buffer and the drawing settings.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "runtime/object_registry.h"
#include "text/vector.h"
#include "text/vector_state.h"

namespace qz {

// Keeps the library's paths as a linked list of nodes, each owning a byte buffer of encoded items
// and its own copy of the vector settings taken when it was made. The shared state behind this
// accessor holds the list head and the current settings. The append functions first make room,
// then write an item over the old terminator, move `end` past it and write a new zero word there.
// Readers step through the items with `PathItemSize`. Functions that can fail return 0 or an error
// code.
VectorLibState& VectorLib() {
  static VectorLibState state;
  return state;
}

namespace {

// Valid only while the header sits at the very start of `PathNode`, so keep it the first member.
PathNode* AsPath(ObjectHeader* h) { return reinterpret_cast<PathNode*>(h); }

// Makes room for `need` more bytes behind the terminator's offset.
int EnsurePathCapacity(PathNode* path, std::size_t need) {
  if (path->items != nullptr && path->capacity - path->end >= need) return 0;
  const std::size_t grow = std::max<std::size_t>(need, 1024);
  const std::size_t capacity = path->items == nullptr ? grow : path->capacity + grow;
  if (capacity > 0x7FFFFFFF) return ERR_MEM;
  auto* items = static_cast<std::uint8_t*>(std::malloc(capacity));
  if (items == nullptr) return ERR_MEM;
  // Only the items move, not the terminator: the caller writes a new one after its item.
  if (path->items != nullptr) std::memcpy(items, path->items, path->end);
  std::free(path->items);
  path->items = items;
  path->capacity = static_cast<std::uint32_t>(capacity);
  return 0;
}

// Writes words and doubles at the end of a path; the caller has made room.
class ItemWriter {
 public:
  // Takes a raw pointer into the buffer, so room must be made before the writer is constructed;
  // growing the buffer later would leave `at_` dangling.
  explicit ItemWriter(PathNode* path) : path_(path), at_(path->items + path->end) {}
  ItemWriter& Word(std::uint32_t w) { return Put(&w, 4); }
  ItemWriter& Number(double d) { return Put(&d, 8); }
  // Until this runs, the written bytes lie beyond `end` and are not part of the path. The zero
  // word is left uncounted so that the next item overwrites it.
  void Finish() {
    path_->end = static_cast<std::uint32_t>(at_ - path_->items);
    std::memset(at_, 0, 4);
  }

 private:
  ItemWriter& Put(const void* bytes, std::size_t n) {
    std::memcpy(at_, bytes, n);
    at_ += n;
    return *this;
  }
  PathNode* path_;
  std::uint8_t* at_;
};

// Enough for the largest fixed-size item, 56 bytes, and the terminator's 4.
constexpr std::size_t kItemRoom = 128;

void FreePathNode(PathNode* path) {
  std::free(path->items);
  if (path->style != nullptr) FreeVectorDashes(path->style);
  delete path->style;
  delete path;
}

}  // namespace

// ---- settings ----------------------------------------------------------------

bool CopyVectorSettings(const VectorSettings& from, VectorSettings* to) {
  double* dashes = nullptr;
  if (from.dashCount > 0) {
    dashes = static_cast<double*>(std::malloc(sizeof(double) * static_cast<std::size_t>(from.dashCount)));
    if (dashes == nullptr) return false;
    std::memcpy(dashes, from.dashes, sizeof(double) * static_cast<std::size_t>(from.dashCount));
  }
  *to = from;
  to->dashes = dashes;
  return true;
}

void FreeVectorDashes(VectorSettings* settings) {
  std::free(settings->dashes);
  settings->dashes = nullptr;
  settings->dashCount = 0;
  settings->dashOffset = 0;
}

VectorSettings& CurrentVectorSettings() { return VectorLib().settings; }

// The style borrows the dash array of `settings` and must not be used after that array is freed.
VectorStyle VectorStyleOf(const VectorSettings& settings, bool antiAlias) {
  VectorStyle style;
  style.join = settings.join;
  style.cap = settings.cap;
  style.fillRule = settings.fillRule;
  style.antiAlias = antiAlias ? 1 : 0;
  style.miterLimit = settings.miterLimit;
  style.dashOffset = settings.dashOffset;
  style.dashes = settings.dashes;
  style.dashCount = settings.dashCount;
  return style;
}

// ---- the path list -----------------------------------------------------------------

ObjectHeader** PathListHead() { return &VectorLib().paths; }

// `out` is not written when the id is unknown.
int FindPath(ObjectID id, PathNode** out) {
  ObjectHeader* h = FindInObjectList(VectorLib().paths, id);
  if (h == nullptr) return ObjectNotFound(id, ERR_FINDPATH);
  *out = AsPath(h);
  return 0;
}

namespace {

// A new node under `id` (automatic when both halves are zero) at the tail.
int NewPathNode(ObjectID id, const VectorSettings& style, const DrawStyle& drawStyle, PathNode** out) {
  auto* path = new (std::nothrow) PathNode{};
  if (path == nullptr) return ERR_MEM;
  path->drawStyle = drawStyle;
  path->style = new (std::nothrow) VectorSettings;
  // A failed copy leaves no dash array behind, so deleting the style is enough here.
  if (path->style == nullptr || !CopyVectorSettings(style, path->style)) {
    delete path->style;
    delete path;
    return ERR_MEM;
  }
  path->header.type = OBJ_VECTORPATH;
  path->header.idNumber = id.number;
  // An automatic id is the node's own address, which no other live node can share.
  path->header.idPointer = id.number == 0 && id.pointer == nullptr ? path : id.pointer;
  AppendToObjectList(&VectorLib().paths, &path->header);
  *out = path;
  return 0;
}

// Looks first, so that a missing id does not go through `ObjectNotFound`.
void DeleteIfPresent(ObjectID id) {
  if (FindInObjectList(VectorLib().paths, id) != nullptr) DeletePath(id);
}

}  // namespace

// An existing path under `id` is deleted first, and stays deleted even if making the new one
// fails.
int StartPath(ObjectID id, ObjectID* made) {
  DeleteIfPresent(id);
  PathNode* path = nullptr;
  if (int code = NewPathNode(id, VectorLib().settings, CurrentDrawStyle(), &path)) return code;
  *made = ObjectIdOf(&path->header);
  return 0;
}

int DeletePath(ObjectID id) {
  PathNode* path = nullptr;
  if (int code = FindPath(id, &path)) return code;
  UnlinkFromObjectList(&VectorLib().paths, &path->header);
  FreePathNode(path);
  return 0;
}

void FreeAllPaths() {
  ObjectHeader*& paths = VectorLib().paths;
  while (paths != nullptr) {
    PathNode* path = AsPath(paths);
    paths = paths->next;
    FreePathNode(path);
  }
  // The dash array must go before the settings are overwritten, or its only pointer would be lost.
  FreeVectorDashes(&VectorLib().settings);
  VectorLib().settings = VectorSettings{};
  ResetVectorEngine();
}

// `from` must be a path other than the one under `id`, which is deleted before `from` is read. The
// items are copied before the node is made, so a failure never leaves a half-copied path in the
// list.
int CopyPath(const PathNode& from, ObjectID id, ObjectID* made) {
  DeleteIfPresent(id);
  std::uint8_t* items = nullptr;
  if (from.items != nullptr) {
    items = static_cast<std::uint8_t*>(std::malloc(from.capacity));
    if (items == nullptr) return ERR_MEM;
    // The extra 4 bytes are the terminator.
    std::memcpy(items, from.items, from.end + 4);
  }
  PathNode* path = nullptr;
  if (int code = NewPathNode(id, *from.style, from.drawStyle, &path)) {
    std::free(items);
    return code;
  }
  path->items = items;
  path->capacity = items != nullptr ? from.capacity : 0;
  path->end = items != nullptr ? from.end : 0;
  *made = ObjectIdOf(&path->header);
  return 0;
}

// ---- items -------------------------------------------------------------------

std::size_t PathItemSize(const std::uint8_t* item) {
  std::uint32_t code = 0;
  std::memcpy(&code, item, 4);
  switch (code) {
    case PATH_MOVETO:
    case PATH_LINETO: return 24;
    case PATH_CURVETO: return 56;
    case PATH_NEWSUBPATH:
    case PATH_CLOSEPATH: return 4;
    case PATH_ARC: return 56;
    case PATH_BOX: return 52;
    case PATH_TEXT: return 12 + StoredTextSize(std::strlen(reinterpret_cast<const char*>(item + 12)));
    default: return 0;
  }
}

int AppendPoint(PathNode* path, PathItemCode code, bool relative, double x, double y) {
  if (int e = EnsurePathCapacity(path, kItemRoom)) return e;
  ItemWriter(path).Word(code).Word(relative ? 1 : 0).Number(x).Number(y).Finish();
  return 0;
}

int AppendCurve(PathNode* path, bool relative, const double points[6]) {
  if (int e = EnsurePathCapacity(path, kItemRoom)) return e;
  ItemWriter w(path);
  w.Word(PATH_CURVETO).Word(relative ? 1 : 0);
  for (int i = 0; i < 6; ++i) w.Number(points[i]);
  w.Finish();
  return 0;
}

int AppendBare(PathNode* path, PathItemCode code) {
  if (int e = EnsurePathCapacity(path, kItemRoom)) return e;
  ItemWriter(path).Word(code).Finish();
  return 0;
}

int AppendArc(PathNode* path, double xc, double yc, double ra, double rb, double start, double end,
              std::int32_t clockwise) {
  if (int e = EnsurePathCapacity(path, kItemRoom)) return e;
  ItemWriter(path)
      .Word(PATH_ARC)
      .Number(xc)
      .Number(yc)
      .Number(ra)
      .Number(rb)
      .Number(start)
      .Number(end)
      .Word(static_cast<std::uint32_t>(clockwise))
      .Finish();
  return 0;
}

int AppendBox(PathNode* path, double x, double y, double width, double height,
              const std::int32_t corners[4]) {
  if (int e = EnsurePathCapacity(path, kItemRoom)) return e;
  ItemWriter w(path);
  w.Word(PATH_BOX).Number(x).Number(y).Number(width).Number(height);
  // Corner values are held to 0..100 when stored: 150 becomes 100 and -5 becomes 0.
  for (int i = 0; i < 4; ++i) w.Word(static_cast<std::uint32_t>(std::clamp(corners[i], 0, 100)));
  w.Finish();
  return 0;
}

int AppendText(PathNode* path, std::uint32_t fontIndex, std::uint32_t size, const char* text) {
  const std::size_t length = std::strlen(text);
  if (length > 0x7FFF0000) return ERR_MEM;
  if (int e = EnsurePathCapacity(path, kItemRoom + StoredTextSize(length))) return e;
  // Used for the three header words only; `end` is moved by hand below because the text is written
  // without the writer.
  ItemWriter w(path);
  w.Word(PATH_TEXT).Word(fontIndex).Word(size);
  // The text, its NUL and fill to the stored size, zeroed.
  std::uint8_t* at = path->items + path->end + 12;
  std::memset(at, 0, StoredTextSize(length));
  std::memcpy(at, text, length);
  path->end += static_cast<std::uint32_t>(12 + StoredTextSize(length));
  std::memset(path->items + path->end, 0, 4);
  return 0;
}

// Also works when both are the same path: `from.items` is read after the buffer may have moved,
// and the source bytes end where the copy begins.
int AppendItems(PathNode* to, const PathNode& from) {
  if (from.items == nullptr || from.end == 0) return 0;
  const std::uint32_t used = from.end;
  if (int e = EnsurePathCapacity(to, used + 4)) return e;
  std::memcpy(to->items + to->end, from.items, used);
  to->end += used;
  std::memset(to->items + to->end, 0, 4);
  return 0;
}

}  // namespace qz
