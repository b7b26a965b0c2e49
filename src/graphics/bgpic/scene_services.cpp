// What the bgpic, brush and graphics libraries provide the display library
// about the scene it shows: its pictures and back-fills, its hardware
// brushes, its double buffer and what its attribute rows read (the shown
// picture, the pointer image).
#include "graphics/bgpic/scene_services.h"

#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/core/graphics_objects.h"
#include "graphics/core/object_attributes.h"
#include "graphics/core/output.h"
#include "graphics/graphics.h"
#include "runtime/library_services.h"

namespace qz {

namespace {

// The display refused what it could (a resize, a switch) while a job draws
// into the picture's layers; what it cannot refuse ends the jobs.
int FreeDisplayPicture(VmState* state, ObjectID id) { return FreeBGPicByID(state, id, FREEBG_END_JOBS); }

const DisplayPictureService kDisplayPictures = {
    CreateFilledBGPic,   FreeDisplayPicture, FlushDeferredBGPicFrees, FreeAllBGPics,
    MakeBackfillPicture, FreeBackfillBrush,  ShownPictureAttributes};
const DisplayBufferService kDisplayBuffers = {ResizeDoubleBuffer, ReleaseDisplayOutput, EndSelectOutput};
const DisplayPointerService kDisplayPointers = {DisplayPointerId};

}  // namespace

const LibraryService kBGPicServices[1] = {{ServiceName::kDisplayPictures, &kDisplayPictures}};
const HardwareBrushService kHardwareBrushService = {FreeDisplayHardwareBrushes, DetachHardwareBrushes,
                                                    RestoreHardwareBrushes};
const LibraryService kGraphicsServices[2] = {{ServiceName::kDisplayBuffers, &kDisplayBuffers},
                                             {ServiceName::kDisplayPointers, &kDisplayPointers}};

}  // namespace qz
