// The compositor of layered displays: a rectangle of the background
// picture copied into the display's composition bitmap, every visible layer
// drawn over it bottom to top (shadow, border, filters, transparency, clip
// region), and the rectangle shown in the window. Changes collect as dirty
// rectangles, per display and program-wide, and are flushed together.
#pragma once

#include <cstdint>

namespace qz {

struct BGPicNode;
struct Bitmap;
struct Display;
struct VmState;
struct qzLayer;

// Both corners inclusive; x1 == kMergedRect marks an entry merged away.
struct DirtyRect {
  int32_t x1, y1, x2, y2;
};
inline constexpr int32_t kMergedRect = 100000;

struct DirtyList {
  DirtyRect* entries;
  int32_t count, capacity;
  int32_t wholePicture;  // too many rectangles or a failed growth: recompose everything
  int32_t growLimit;     // past this many entries the whole-picture flag takes over
};

// A display's list holds 1024 rectangles and does not grow; the
// program-wide list grows 1024 at a time up to 4096.
inline constexpr int32_t kDisplayDirtyCapacity = 1024;
inline constexpr int32_t kProgramDirtyLimit = 4096;

// Appends (x, y, w, h); with `grow` the list grows by 1024 up to its limit.
// A rectangle that does not fit sets the whole-picture flag instead.
void AddDirtyRect(DirtyList* list, int32_t x, int32_t y, int32_t w, int32_t h, bool grow);
void ClearDirtyList(DirtyList* list);
void FreeDirtyList(DirtyList* list);
// One pass: every entry that meets or touches another takes the union and
// the other is marked merged.
void MergeDirtyRects(DirtyList* list);

// The display's list (made on first use; null when memory runs out).
DirtyList* DisplayDirtyList(Display* display);
// A rectangle of the display's picture marked for recomposition: one
// covering the whole picture, or one that does not fit, sets the display's
// whole-picture flag.
void AddDisplayDirtyRect(Display* display, int32_t x, int32_t y, int32_t w, int32_t h);
// Recomposes what the display's list and whole-picture flag hold and empties
// both (the refresh drain's step).
void FlushDisplayDirty(VmState* state, Display* display);
// Recomposes every entry of a list that is not merged away, or the whole
// picture when its flag is set, and empties it.
void FlushDirtyRects(VmState* state, Display* display, DirtyList* list);
// The layer commands' program-wide list.
DirtyList* ProgramDirtyList();
void FreeProgramDirtyList();

// Redraw flags.
enum RedrawFlags : uint32_t {
  RDF_NO_SPRITES = 1,
  RDF_SPRITES_ONLY = 2,
  RDF_SAVED_BACKGROUND = 4,
  RDF_NO_SAVED = 8,
  RDF_UNSCALED = 16,
  RDF_SPRITES_NONZERO = 32,
  RDF_BACKGROUND_ONLY = 64,
};
// Composes the rectangle of the picture into `dest`. A bad rectangle or no
// destination prints its message and draws nothing.
void Redraw(VmState* state, Display* display, BGPicNode* picture, Bitmap* dest, int32_t x, int32_t y,
            int32_t width, int32_t height, uint32_t flags);
// Composes the rectangle of the display's picture into its composition
// bitmap and shows it in the window.
void RefreshLayersRect(VmState* state, Display* display, int32_t x, int32_t y, int32_t width, int32_t height);
// Recomposed at once when the display is the output, queued when its
// picture is, else nothing.
void RefreshRect(VmState* state, int32_t x, int32_t y, int32_t width, int32_t height);
// The layer's bounds refreshed; with `direct` an opaque, uncovered layer is
// shown without recomposing.
void RedrawLayer(VmState* state, qzLayer* layer, bool direct);
// 1 when no visible layer above overlaps its drawn rectangle.
int LayerUncovered(BGPicNode* picture, const qzLayer* layer);

// The display's composition bitmap (the picture's size; made on first use).
Bitmap* CompositionBitmap(Display* display);
// Installs the compositor as SafeBlt's redraw and the refresh drain's flush.
void InstallCompositor();
void RemoveCompositor();

}  // namespace qz
