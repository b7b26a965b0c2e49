// What the bgpic, brush and graphics libraries provide the display library
// about the scene it shows: its pictures and back-fills, its hardware
// brushes and its double buffer.
#include "graphics/bgpic/scene_services.h"

#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "runtime/library_services.h"

namespace qz {

namespace {

int FreeDisplayPicture(VmState* state, ObjectID id) { return FreeBGPicByID(state, id, 0); }

const DisplayPictureService kDisplayPictures = {CreateFilledBGPic,       FreeDisplayPicture,
                                                FlushDeferredBGPicFrees, FreeAllBGPics,
                                                MakeBackfillPicture,     FreeBackfillBrush};
const DisplayBufferService kDisplayBuffers = {ResizeDoubleBuffer};

}  // namespace

const LibraryService kBGPicServices[1] = {{ServiceName::kDisplayPictures, &kDisplayPictures}};
const HardwareBrushService kHardwareBrushService = {FreeDisplayHardwareBrushes, DetachHardwareBrushes,
                                                    RestoreHardwareBrushes};
const LibraryService kGraphicsServices[1] = {{ServiceName::kDisplayBuffers, &kDisplayBuffers}};

}  // namespace qz
