// Clip regions (a rectangle, optionally with a mask taken from a brush, that
// every drawing is clipped to) and pointer images (bitmap, mask and alpha
// plane of a mouse pointer with the native cursor made from them). The
// graphics library owns the lists, the script commands and the object
// registry; what these objects need of it (brush lookup, the picture's size,
// position constants, the layers that may still show a region, the native
// cursor) comes through ClipRegionHost.
#pragma once

#include <cstdint>

#include "raster/bitmap.h"
#include "runtime/object_id.h"
#include "runtime/object_registry.h"

namespace qz {

inline constexpr uint32_t kObjectTypeClipRegion = 35;
inline constexpr uint32_t kObjectTypePointer = 36;
enum ClipRegionKind : int32_t { CLIPREGION_BOX = 14, CLIPREGION_SHAPE = 28 };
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
