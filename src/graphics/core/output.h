// The output of the drawing commands: redirection into brushes, their masks
// and alpha planes and background pictures (the Select* commands and
// EndSelect), and double buffering.
//
// How a drawing command finds its target: everything is in the current
// display's record (display/display.h), the one home of the output state.
//
//   Display* d = CurrentDisplay();
//   OutputTarget t;
//   if (int err = BeginOutputDrawing(state, d, &t)) return err;
//
// BeginOutputDrawing makes a selected mask or alpha plane exist (lazily, at
// the first drawing) and says where the pixels go:
//   t.kind OBJ_DISPLAY (21)      the display: SafeBlt with no target bitmap
//   t.kind OBJ_BRUSH (3)         t.bitmap (a selected brush, or the back buffer while
//                                double buffering); t.mask / t.alpha too in the combo mode
//   t.kind OBJ_MASK (28)         t.mask only (SafeBlt writes it in the mask mode)
//   t.kind OBJ_ALPHACHANNEL (30) t.alpha only (written with the alpha intensity)
//   t.kind OBJ_BGPIC (1)         a background picture with its layers (the layer code)
// and how large the target is (t.width x t.height, the clip limits).
// BlitToOutput does all of this for a bitmap set, and marks what it drew
// for Flip. A command that writes pixels itself calls OutputDrawn with the
// rectangle afterwards.
#pragma once

#include <cstdint>
#include <functional>

#include "base/object_id.h"
#include "base/object_types.h"

namespace qz {

struct BGPicNode;
struct Bitmap;
struct ClipRegion;
struct Display;
struct LayerImageSet;
struct VmState;
struct LayerNode;

// Modes of SelectBrush and SelectBGPic.
enum SelectMode : int32_t { SELMODE_NORMAL = 0, SELMODE_COMBO = 1, SELMODE_LAYERS = 2 };
// The alpha intensity that copies the drawn object's own alpha. The mask
// modes of SetMaskMode are the raster's MaskMode (MASKVISIBLE is
// MASKMODE_SET, MASKINVISIBLE MASKMODE_CLEAR, MASKVANILLACOPY MASKMODE_COPY).
inline constexpr int32_t kVanillaCopy = -1;

// What a Select* draws into, made at the first Select of a display and kept
// until it closes. While double buffering it describes the back buffer.
struct OutputRecord {
  uint32_t objectType;  // 1, 3, 4 or 22
  ObjectID id;
  int32_t frame;
  int32_t width, height;
  uint32_t prepared;  // the mask or alpha plane exists for drawing
  int32_t mode;       // SelectMode
  int32_t comboArgument;
  uint32_t active;  // a redirection is in force
  // The output as it was before the redirection.
  uint32_t savedType;
  Bitmap *savedBitmap, *savedMask, *savedAlpha;
  uint32_t savedOffscreen;
  // Double buffering parked by a Select made while it was on.
  uint32_t parkedDoubleBuffer, parkedDoubleBufferHardware, parkedHwDoubleBuffer;
  // A layer drawn into (type 22): the layer and its picture, rebuilt when
  // the redirection ends, and for a picture part layer the planes of its
  // own copy, drawn into in place (the object is then null).
  LayerNode* layer;
  BGPicNode* layerPicture;
  LayerImageSet* layerSet;
};

struct OutputTarget {
  uint32_t kind = OBJ_DISPLAY;
  Display* display = nullptr;
  Bitmap* bitmap = nullptr;
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  int32_t width = 0, height = 0;
  int32_t comboArgument = 0;
};

// Redirects the display's output into an object: type 1 picture, 3 brush,
// 4 anim frame, 22 layer; kind 3 (colour), 28 (mask) or 30 (alpha). 0 or an
// error code; the output is unchanged on an error.
int SelectObjectOutput(VmState* state, Display* display, uint32_t objectType, ObjectID id, uint32_t kind,
                       int32_t frame, int32_t mode, int32_t comboArgument);
// Drawing into a background picture with its layers (SelectBGPic's mode
// 2): `id` nil-like (both halves 0) takes the display's own picture. 0,
// ERR_FINDBGPIC, ERR_NOLAYERS, ERR_SELECTBGPIC or ERR_MEM.
int SelectPictureLayers(VmState* state, Display* display, ObjectID id, bool current);
// Ends the redirection: back to the double buffer when it began during
// double buffering, else to the display. Nothing when none is active.
void EndSelectOutput(VmState* state, Display* display);
// Makes a selected mask or alpha plane exist before the first drawing (the
// other plane is dropped then). 0, ERR_ALLOCMASK, ERR_ALLOCALPHA or
// ERR_WRONGUSAGE.
int PrepareOutputTarget(VmState* state, Display* display);
// PrepareOutputTarget, then where drawing goes (see above).
int BeginOutputDrawing(VmState* state, Display* display, OutputTarget* target);
// Where drawing goes without preparing anything: a selected mask or alpha
// plane that does not exist yet is null (reading pixels).
void DescribeOutput(Display* display, OutputTarget* target);
// Whether `into` answers true for a display whose output is redirected into
// an object (any display, current or not).
bool AnyDisplayDrawsInto(const std::function<bool(const Display*)>& into);
// Drawing changed (x, y, width, height) of the output: while the output is
// the double buffer, Flip will show it.
void OutputDrawn(Display* display, int32_t x, int32_t y, int32_t width, int32_t height);

// SafeBlt of a bitmap set into the current output of `display` at (dx, dy),
// clipped to the output. The target was begun with BeginOutputDrawing.
void BlitToOutput(VmState* state, const OutputTarget& target, Bitmap* source, int32_t sx, int32_t sy,
                  int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sourceWidth,
                  int32_t sourceHeight, uint32_t flags, Bitmap* mask, Bitmap* alpha, const ClipRegion* clip);

// Double buffering of the display. Begin: 0 or its refusal (see the
// command); End: ERR_NODOUBLEBUFFER when off; Flip: shows what changed in
// the back buffer, then the dirty list is empty again.
int BeginDoubleBuffer(VmState* state, Display* display, bool hardware);
int EndDoubleBuffer(VmState* state, Display* display);
int FlipDoubleBuffer(VmState* state, Display* display, bool wait);
// The display's window closes: a Select ends, and the double buffer ends
// without showing what was drawn into it since the last Flip (its back
// buffer is freed, the output is the display's picture again). The
// display adapter is not asked: a double buffer it holds refuses the close.
void ReleaseDisplayOutput(VmState* state, Display* display);

// The program-wide mask mode and alpha intensity (-1: vanilla copy), as
// the graphics library answers run-time attributes 4 and 6.
int32_t MaskModeSetting();
int32_t AlphaIntensitySetting();

}  // namespace qz
