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
struct LayerNode;

struct DirtyList;
struct LayerRefreshService;

// The program-wide list grows 1024 rectangles at a time; past 4096 it turns
// into the whole picture, as merging is quadratic.
inline constexpr int32_t kProgramDirtyLimit = 4096;

// Appends (x, y, w, h) to a list the layer commands collect in, with
// growth. A rectangle the list cannot take (past kProgramDirtyLimit, or a
// failed growth) makes the list count as the whole picture.
void QueueDirtyRect(DirtyList* list, int32_t x, int32_t y, int32_t w, int32_t h);
// Empties a list and clears its whole-picture state.
void ClearDirtyList(DirtyList* list);

// The display's list, given its room on first use (null when memory runs out).
DirtyList* DisplayDirtyList(Display* display);
// A rectangle of the display's picture marked for recomposition: one
// covering the whole picture, or one that does not fit, sets the display's
// whole-picture flag. Every other display that shows the picture with its
// layers has it marked on its own list as well.
void AddDisplayDirtyRect(Display* display, int32_t x, int32_t y, int32_t w, int32_t h);
// Recomposes what the display's list and whole-picture flag hold and empties
// both (the refresh drain's step).
void FlushDisplayDirty(VmState* state, Display* display);
// Recomposes every entry of a list that is not merged away, or the whole
// picture when its flag is set, and empties it.
void FlushDirtyRects(VmState* state, Display* display, DirtyList* list);
// The layer commands' program-wide list.
DirtyList* ProgramDirtyList();
// The program-wide list could not take a rectangle since it was last emptied.
bool ProgramDirtyWhole();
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
// bitmap and shows it in the window; the other displays that show the
// picture with its layers show the rectangle at their next refresh (the
// drain, FlushDisplayDirty).
void RefreshLayersRect(VmState* state, Display* display, int32_t x, int32_t y, int32_t width, int32_t height);
// How many rectangles of layered pictures were recomposed and shown so far
// (each RefreshLayersRect that reached the window counts once).
uint64_t LayerRefreshCount();
// Recomposed at once when the display is the output, queued when its
// picture is, else nothing.
void RefreshRect(VmState* state, int32_t x, int32_t y, int32_t width, int32_t height);
// How RedrawLayer may show a layer.
enum class LayerRedraw {
  kRecompose,  // its bounds recomposed
  kNew,  // just added: when uncovered and drawn alone, its image (opaque or masked) is drawn over the composition
  kInPlace,  // rebuilt over the same bounds: the same, for an opaque image only
};
// The layer's bounds refreshed, or its image shown without recomposing
// when `how` and the layer allow.
void RedrawLayer(VmState* state, LayerNode* layer, LayerRedraw how);
// 1 when no visible layer above overlaps its drawn rectangle.
int LayerUncovered(BGPicNode* picture, const LayerNode* layer);

// The display's layer scaling engine: the display shows `picture` at its
// scale size, which differs from the picture's, so the layers are shown
// from images scaled by the factors *fx, *fy (window over picture).
bool LayerScaling(const Display* display, const BGPicNode* picture, double* fx, double* fy);

// The display's composition bitmap (the picture's size; made on first use).
Bitmap* CompositionBitmap(Display* display);
// Installs the compositor as SafeBlt's redraw.
void InstallCompositor();
void RemoveCompositor();
// The compositor's part in the display library's refresh drain and window
// changes, which the layers and sprite libraries declare as their service.
extern const LayerRefreshService kLayerRefreshService;

}  // namespace qz
