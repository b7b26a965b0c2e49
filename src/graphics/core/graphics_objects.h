// The "graphics" library's own objects: clip regions and pointer images
// (their records and list operations are the raster's), the async-draw
// list, and the commands that make, choose and free them.
#pragma once

#include "base/object_id.h"
#include "engine/vm.h"
#include "runtime/object_registry.h"

namespace qz {

struct ClipRegion;
struct PointerImage;

// The list heads the object registry walks.
ObjectHeader** ClipRegionListHead();
ObjectHeader** PointerListHead();

// Lookups: 0 with the object, or ERR_FINDCLIPREGION / ERR_FINDPOINTER for a
// number and ERR_FINDARRAY for an automatic ID. Regions and pointers that
// wait to be freed are not found.
int FindClipRegionById(ObjectID id, ClipRegion** out);
int FindPointerById(ObjectID id, PointerImage** out);
// Frees the regions the script freed while layers clipped with them, once
// no layer does any more (called as layers go or let their region go).
void PurgeClipRegions();

// Hands the raster what clip regions and pointer images need of the
// graphics objects and the displays.
void InstallGraphicsObjectHost();
// Installs GetAttribute's rows for clip regions, pointer images and async
// draw jobs (the library's open).
void InstallGraphicsObjectAttributes();
// The pointer image the display shows (the graphics library's
// DisplayPointerService).
bool DisplayPointerId(Display* d, ObjectID* id);
// Frees the image cache, every clip region and every pointer image
// (shutdown).
void FreeGraphicsObjects(VmState* state);

int CmdMovePointer(VmState* state);
int CmdHidePointer(VmState* state);
int CmdSetPointer(VmState* state);
int CmdShowPointer(VmState* state);
int CmdCreateClipRegion(VmState* state);
int CmdSetClipRegion(VmState* state);
int CmdFreeClipRegion(VmState* state);
int CmdCreatePointer(VmState* state);
int CmdFreePointer(VmState* state);

}  // namespace qz
