// The "brush" library's records: one BrushNode per brush (a colour bitmap
// with an optional mask or alpha plane), all in one list, and the lookup
// every command that takes a brush goes through.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "base/object_types.h"
#include "runtime/library_module.h"

namespace qz {

struct Bitmap;
struct Display;
struct LoaderHandle;
struct VmState;

enum BrushVectorKind : uint32_t { BRUSH_RASTER = 0, BRUSH_VECTOR = 1 };

// Channels a hardware brush has, kept so they can be rebuilt.
enum BrushChannels : uint32_t { BRUSHCH_MASK = 1, BRUSHCH_ALPHA = 2 };

// The key colour of a brush made blank with a mask (0xFFFFFFFF: none).
inline constexpr uint32_t kBlankMaskKeyColor = 0xAFC0DE;

struct BrushNode {
  ObjectHeader head;     // type OBJ_BRUSH
  LoaderHandle* loader;  // the loaded image, shared by copies (one reference each)
  Bitmap* bitmap;
  Bitmap* mask;
  Bitmap* alpha;
  int32_t width, height;
  int32_t rowLength;  // of the loader's pixels
  // A use counter: moves, transitions and playback raise it; modifying
  // look-ups and frees refuse while it is above 0.
  int32_t locked;
  int32_t pendingFree;  // freed by the script while a layer shows it
  uint32_t keyColor;
  int32_t transformedVector;
  uint32_t vectorKind;                                  // BrushVectorKind
  int32_t sourceX, sourceY, sourceWidth, sourceHeight;  // while the bitmap is still to be built
  int32_t hardware;
  uint32_t hardwareChannels;  // BrushChannels
  // The display of a hardware brush. On a brush that is not (yet) one: the
  // display it becomes a hardware brush of when that display opens (a
  // brush loaded with "hardware" while preloading, when no display is open).
  ObjectID displayId;
  Display* display;
  uint32_t* savedPixels;  // a hardware brush's ARGB pixels while its display is away
  uint32_t loaderFormat;
  const void* loaderId;  // the loader that read the image (LoaderName); null: the built-in readers
  void* paths;           // path records of a brush made from vector paths
};

// FindBrush flags.
enum FindBrushFlags : uint32_t {
  FB_MODIFY = 1,   // refuse a locked brush; layers get a private copy first
  FB_PENDING = 2,  // pending-free brushes count
  FB_NO_LAYER_COPY = 4,
  FB_RASTER_ONLY = 8,  // a vector brush is ERR_BRUSHTYPE
  FB_ACCEPT_HARDWARE = 16,
};

// 0 with the brush, or ERR_FINDBRUSH (numbered ID), ERR_FINDARRAY
// (automatic ID), ERR_BRUSHTYPE, ERR_HWBRUSH, ERR_LOCKEDOBJ. *out is
// cleared first.
int FindBrush(VmState* state, ObjectID id, BrushNode** out, uint32_t flags);

// What a new record starts with.
struct BrushTemplate {
  uint32_t vectorKind = BRUSH_RASTER;
  int32_t width = 0, height = 0, rowLength = 0;
  int32_t transformedVector = 0;
  LoaderHandle* loader = nullptr;  // the record takes this reference
  Bitmap* bitmap = nullptr;        // the record takes the three planes
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  uint32_t keyColor = 0xFFFFFFFFu;  // none
  const void* loaderId = nullptr;   // the loader that read the image
};
// Appends a record. An automatic ID (both halves 0 or a pointer) becomes the
// record's own address, written back to *id. 0 or ERR_MEM (the template's
// planes and handle then stay the caller's).
int AddBrushNode(ObjectID* id, const BrushTemplate& from, BrushNode** out);

// A copy with its own planes (the loader handle shared) under `newId`
// (automatic when both halves are 0). 0 or an error; nothing is left made
// on failure.
int DuplicateBrush(VmState* state, const BrushNode* source, ObjectID* newId, BrushNode** out);

// ERR_MODIFYABR when any display's output is this brush, its mask
// or its alpha plane; else 0.
int CheckBrushNotSelected(ObjectID id);

// Frees the brush: refused while it is the output or locked; a brush a
// layer shows stays as a pending-free record (its ID free again at once).
// A missing brush is its lookup error when `reportMissing`, else 0.
int FreeBrushByID(VmState* state, ObjectID id, bool reportMissing);
// Frees pending-free brushes that no layer shows any more.
void FreePendingBrushes(VmState* state);
void FreeAllBrushes(VmState* state);
// The head of the brush list (the object registry walks it).
ObjectHeader** BrushListHead();

// Hardware brushes and their display. The display library calls these:
// when a display goes for good its hardware brushes go too; around its
// window closing and opening again (a mode change, CloseDisplay and
// OpenDisplay) they keep their pixels as ARGB words and are made again
// from them, in memory (no longer hardware) when the adapter keeps no
// video bitmaps then. Detach: 0 or ERR_READVIDEOPIXELS (the walk stops);
// restore: 0 or the first error of a brush that could not be made again.
void FreeDisplayHardwareBrushes(VmState* state, Display* display);
int DetachHardwareBrushes(Display* display);
int RestoreHardwareBrushes(Display* display);

// Brushes made from vector paths. The vectorgraphics library renders the
// paths (`id`, placed at x, y, in `colour`, 0xAARRGGBB) into a loader
// handle that draws them again under any matrix (its VectorShapeService,
// runtime/library_services.h).
struct PathBrushEntry {
  ObjectID id{};
  double x = 0, y = 0;
  uint32_t colour = 0;
};
// A vector brush of the paths under *id (an automatic ID written back); a
// brush of that number is freed first. 0 or an error; nothing made then.
int PathsToBrush(VmState* state, const PathBrushEntry* entries, int32_t count, ObjectID* id);

extern const LibraryModule kBrushLibrary;

}  // namespace qz
