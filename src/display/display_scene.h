// What a display asks of the libraries that draw into its scene: its own
// picture and back-fill (the bgpic library), its hardware brushes (the
// brush library) and its double buffer (the graphics library), each looked
// up through the library's service. A program without one of them has none
// of its objects, and a display then lives without it.
#pragma once

#include <cstdint>

#include "base/object_id.h"

namespace qz {

struct BGPicFill;
struct BGPicNode;
struct Display;
struct DisplayBackfill;
struct VmState;

// A picture of width x height filled as `fill` says, with an automatic ID.
// Without the bgpic library its colour or gradient (a texture brush cannot
// exist then: ERR_FINDBRUSH). 0 or the fill's error; nothing made then.
int MakeDisplayPicture(VmState* state, const BGPicFill& fill, int32_t width, int32_t height, BGPicNode** out);
// Frees a picture the display made (later while a layer still shows it).
void FreeDisplayPicture(VmState* state, BGPicNode* picture);
// Frees pending-free pictures that nothing shows any more.
void FlushDisplayPictures(VmState* state);
// Frees every picture (the displays are gone).
void FreeAllDisplayPictures(VmState* state);
// The picture behind a full-screen display and the brush it keeps; without
// the bgpic library the back-fill's colour alone.
int MakeDisplayBackfill(VmState* state, const DisplayBackfill& fill, int32_t width, int32_t height,
                        BGPicNode** out, ObjectID* brush);
void FreeDisplayBackfillBrush(VmState* state, ObjectID brush);

// The display's hardware brushes: gone with it, or kept as pixels while its
// window closes and made again when it opens (0 or the brushes' error).
void FreeDisplayBrushes(VmState* state, Display* display);
int DetachDisplayBrushes(Display* display);
int RestoreDisplayBrushes(Display* display);

// The display's back buffers follow its new size: scaled with its picture
// when `scale` is 0 (nearest) or 1 (smoothly), else kept where they are
// (0 or the error).
int ResizeDisplayBuffers(Display* display, bool windowResized, int scale = -1);
// Its window closed for good: a Select and the double buffer end, drawing
// not yet flipped is dropped, and drawing goes to its picture again.
void ReleaseDisplayBuffers(VmState* state, Display* display);
// It stops being the current display: drawing redirected into another
// object (a Select) ends, and goes to the display again.
void EndDisplaySelect(VmState* state, Display* display);

}  // namespace qz
