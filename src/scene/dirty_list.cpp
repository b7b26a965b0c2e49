/*
 * Collects the changed rectangles of a display's picture and joins neighbours. ResetDirtyList
 * gives the list its room, MarkDisplayDirty then appends through AddDirtyRect, and MergeDirtyRects
 * joins what touches. While wholeDirty is set, further marks are ignored.
 */
#include "scene/dirty_list.h"

#include <algorithm>
#include <cstdlib>

#include "base/error_codes.h"

namespace qz {

namespace {

bool Grow(DirtyList* list, int32_t capacity) {
  if (capacity <= list->capacity) return true;
  void* p = std::realloc(list->entries, static_cast<size_t>(capacity) * sizeof(DirtyRect));
  // A failed realloc leaves the old block valid, so entries and capacity stay as they were.
  if (p == nullptr) return false;
  list->entries = static_cast<DirtyRect*>(p);
  list->capacity = capacity;
  return true;
}

// Overlapping, or no more than one pixel apart on both axes. Rectangles may
// lie anywhere in 32 bits, so the gaps are taken in 64.
bool Touch(const DirtyRect& a, const DirtyRect& b) {
  const auto gap = [](int32_t from, int32_t to) { return static_cast<int64_t>(from) - to; };
  // Corners are inclusive: x2 = 9 and x1 = 10 give 1 and count as touching, x1 = 11 gives 2 and
  // does not.
  return gap(b.x1, a.x2) <= 1 && gap(a.x1, b.x2) <= 1 && gap(b.y1, a.y2) <= 1 && gap(a.y1, b.y2) <= 1;
}

// The last pixel of a run of `length` from `start`, kept inside 32 bits.
int32_t LastPixel(int32_t start, int32_t length) {
  const int64_t last = static_cast<int64_t>(start) + length - 1;
  return last > INT32_MAX ? INT32_MAX : static_cast<int32_t>(last);
}

}  // namespace

int ResetDirtyList(DirtyList* list, int32_t room) {
  list->count = 0;
  return Grow(list, room) ? 0 : ERR_MEM;
}

void FreeDirtyList(DirtyList* list) {
  std::free(list->entries);
  *list = DirtyList{};
}

bool AddDirtyRect(DirtyList* list, int32_t x, int32_t y, int32_t width, int32_t height, bool grow) {
  if (width < 1 || height < 1) return true;
  if (list->count >= list->capacity) {
    if (!grow || list->capacity > INT32_MAX - kDirtyListRoom) return false;
    if (!Grow(list, list->capacity + kDirtyListRoom)) return false;
  }
  list->entries[list->count++] = DirtyRect{x, y, LastPixel(x, width), LastPixel(y, height)};
  return true;
}

void MarkDisplayDirty(Display* d, int32_t x, int32_t y, int32_t width, int32_t height, int32_t pictureWidth,
                      int32_t pictureHeight) {
  if (width < 1 || height < 1 || d->wholeDirty != 0) return;
  if (x <= 0 && y <= 0 && x + width >= pictureWidth && y + height >= pictureHeight) {
    d->wholeDirty = 1;
    d->dirtyRects.count = 0;
    return;
  }
  // Marking never reallocates; with a list that has no room yet, the first mark already sets
  // wholeDirty.
  if (!AddDirtyRect(&d->dirtyRects, x, y, width, height, false)) {
    d->wholeDirty = 1;
    d->dirtyRects.count = 0;
  }
}

void MergeDirtyRects(DirtyList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    DirtyRect& a = list->entries[i];
    if (a.x1 == kDirtyRemoved) continue;
    // Starts at 0, not i + 1, because entries grow during the pass. With x runs 0..9, 30..39 and
    // 10..29 in the same rows, entry 0 takes entry 2 and becomes 0..29, then entry 1 takes entry 0
    // and becomes 0..39.
    for (int32_t j = 0; j < list->count; ++j) {
      if (j == i) continue;
      DirtyRect& b = list->entries[j];
      if (b.x1 == kDirtyRemoved || !Touch(a, b)) continue;
      a = DirtyRect{std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
      b.x1 = kDirtyRemoved;
    }
  }
}

}  // namespace qz
