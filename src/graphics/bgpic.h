// The "bgpic" library: background pictures filled as a script asks, their
// frees (with the layers, sprites and buttons attached to them) and the
// picture behind a full-screen display. The record is the scene's
// (scene/picture.h).
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "base/object_types.h"
#include "scene/picture.h"
#include "runtime/library_module.h"

namespace qz {

struct Bitmap;
struct DisplayBackfill;
struct VmState;

// A picture of width x height filled as `fill` says (its colour, its
// gradient, or its texture brush tiled from its offsets), which it keeps
// for being made again at another size. As CreateBlankBGPic, with the
// gradient's and the texture brush's errors.
int CreateFilledBGPic(VmState* state, ObjectID* id, const BGPicFill& fill, int32_t width, int32_t height,
                      BGPicNode** out);
// FreeBGPicByID flags.
enum FreeBGPicFlags : uint32_t {
  FREEBG_REPORT_MISSING = 1,
  // The picture goes even when an async draw job draws into one of its
  // layers: the job ends (the display frees its own picture this way).
  FREEBG_END_JOBS = 2,
};
// Refused while it is the output of a Select (ERR_MODIFYABGPIC), locked, or
// while an async draw job draws into one of its layers (ERR_REMADLAYER);
// a picture a display or a layer shows is freed later, its ID free again at
// once; a missing one is no error unless asked.
int FreeBGPicByID(VmState* state, ObjectID id, uint32_t flags);
// Frees pending-free pictures that no display and no layer shows.
void FlushDeferredBGPicFrees(VmState* state);
void FreeAllBGPics(VmState* state);

// The picture behind a full-screen display, width x height, made from its
// back-fill as the script commands make it: the colour; a gradient from the
// start colour at the top to the end colour at the bottom; the back-fill's
// brush (loaded from its file, else a copy of its brush ID) tiled; or that
// brush, scaled to the size with "scalepicture", drawn at the back-fill's
// position over the colour, its transparent colour letting the colour show
// through. The brush of a texture or picture stays (*brush, an automatic
// ID; none for the other kinds) until FreeBackfillBrush when the back-fill
// goes. 0 or the commands' error; nothing stays made on failure.
int MakeBackfillPicture(VmState* state, const DisplayBackfill& fill, int32_t width, int32_t height,
                        BGPicNode** out, ObjectID* brush);
// Frees the brush a back-fill kept (nothing when it is gone already).
void FreeBackfillBrush(VmState* state, ObjectID brush);

extern const LibraryModule kBGPicLibrary;

}  // namespace qz
