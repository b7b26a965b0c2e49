// Clip regions (a rectangle, optionally with a mask taken from a brush, that
// every drawing is clipped to) and pointer images (bitmap, mask and alpha
// plane of a mouse pointer with the native cursor made from them). The
// graphics library owns the lists, the script commands and the object
// registry; what these objects need of it (brush lookup, the picture's size,
// position constants, the layers that may still show a region, the native
// cursor) comes through ClipRegionHost.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "base/object_types.h"
#include "raster/bitmap.h"

namespace qz {

enum ClipRegionKind : int32_t { CLIPREGION_BOX = OBJ_BOX, CLIPREGION_SHAPE = OBJ_MASK };
// Size of the shared scratch plane of masked regions.
inline constexpr int32_t kClipScratchBytes = 240000;

struct ClipRegion {
  ObjectHeader header;  // type 35
  int32_t x, y, width, height;
  Bitmap* mask;  // null for a plain rectangle
  int32_t maskPitch;
  int32_t pendingDelete;  // freed by the script while a layer still shows it
};

struct PointerImage {
  ObjectHeader header;  // type 36
  Bitmap* bitmap;
  Bitmap* mask;
  Bitmap* alpha;
  void* cursor;  // the native cursor
  int32_t pendingDelete;
  int32_t width, height;
  int32_t kind;  // 0 the system's pointer, 1 the busy pointer, 2 an image
};

struct ClipRegionHost {
  // The brush's mask (null when it has none) and size; 0 or the lookup's error.
  int (*findBrush)(ObjectID brush, Bitmap** mask, int32_t* width, int32_t* height);
  // The current background picture's size.
  void (*pictureSize)(int32_t* width, int32_t* height);
  // Position constants (#CENTER, #LEFT ...) resolved against the picture.
  int32_t (*resolveX)(int32_t x, int32_t width, int32_t pictureWidth);
  int32_t (*resolveY)(int32_t y, int32_t height, int32_t pictureHeight);
  // Called as a region goes: clears it where it is the active region and
  // refreshes the layers' marked rectangles.
  void (*releaseActive)(ClipRegion* region);
  // 1 when a layer still shows the object (it then stays, pending deletion).
  int (*detachFromLayers)(void* object);
  int (*layerShows)(void* object);
  // 1 when a display shows the pointer image.
  int (*displayShowsPointer)(PointerImage* pointer);
  void (*freeCursor)(void* cursor);
  // The geometry of transformed layers. Matrices are {x scale, shear,
  // shear, y scale}. The mask alone transformed about the anchor: the new
  // mask, its position and size; 0 or an error.
  int (*transformMask)(Bitmap* mask, const double shape[4], double anchorX, double anchorY, Bitmap** out,
                       int32_t* x, int32_t* y, int32_t* width, int32_t* height);
  // Top-left corner of the bounding box of a rectangle under the matrix about the anchor.
  void (*matrixRectBounds)(const double m[4], int32_t x, int32_t y, int32_t width, int32_t height,
                           double anchorX, double anchorY, int32_t* left, int32_t* top);
  // Transforms the (x, y) pairs in place, moved so that their bounding box
  // starts at 0, and gives its width and height.
  void (*transformedPointBounds)(const double m[4], int32_t* points, int32_t count, int32_t* width,
                                 int32_t* height);
  // The current display's horizontal and vertical scale factors.
  void (*displayScale)(double* sx, double* sy);
};
// Installs the host (null: none; every hook is optional).
void SetClipRegionHost(const ClipRegionHost* host);

// Arguments of CreateClipRegion: an automatic ID or a number, the kind, and
// x, y, width, height (BOX) or a brush and x, y (SHAPE).
struct ClipRegionArgs {
  bool automaticId;
  int32_t id;
  int32_t kind;
  int32_t x, y, width, height;
  ObjectID brush;
};

// 0 or ERR_WRONGUSAGE (another kind, or a region wholly off the picture),
// the brush lookup's error, ERR_NOMASKBRUSH, ERR_ALLOCMASK, ERR_MEM. The new
// region is appended to the list; *out (optional) receives it.
int CreateClipRegion(ClipRegion** list, const ClipRegionArgs& args, ClipRegion** out);
// The region of an ID, or null.
ClipRegion* FindClipRegion(ClipRegion* list, ObjectID id);
// 0 or ERR_FINDCLIPREGION.
int FreeClipRegion(ClipRegion** list, ObjectID id);
// Frees the region, or keeps it pending deletion while a layer shows it.
void ClipRegionDelete(ClipRegion** list, ClipRegion* region);
// Deletes every pending region that no layer shows any more.
void ClipRegionsPurge(ClipRegion** list);
// Frees every region (shutdown).
void ClipRegionsFreeAll(ClipRegion** list);
// The shared scratch plane of masked regions (null until one was made).
uint8_t* ClipScratchPlane();
void FreeClipScratchPlane();

// A copy of the region transformed for a layer (shape matrix about the
// anchor, position matrix for the place; with displayScale both are the
// display's scale): a zero-filled record, not registered and not in a list,
// pendingDelete 1; null when it cannot be made. Free with ClipRegionFreeCopy.
ClipRegion* TransformedMaskBuild(const ClipRegion* region, const double shape[4], const double position[4],
                                 int reposition, int displayScale, double anchorX, double anchorY);
void ClipRegionFreeCopy(ClipRegion* copy);

// Pointer images.
PointerImage* FindPointer(PointerImage* list, ObjectID id);
// Frees cursor, bitmap, mask and alpha plane and unlinks the node.
void PointerDelete(PointerImage** list, PointerImage* pointer);
// Deletes the pointer of this ID, or marks it pending (its ID cleared) while
// a display shows it; a number naming nothing is no error.
void PointerRelease(PointerImage** list, ObjectID id);
// Deletes every pending pointer that no display shows any more.
void PointersPurge(PointerImage** list);

}  // namespace qz
