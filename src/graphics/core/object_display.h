// The one routine through which brushes, brush parts and background
// picture parts reach the current output: looked up, placed (special
// positions and anchor), transformed, filtered, faded and blitted.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "graphics/draw/draw_options.h"

namespace qz {

struct Bitmap;
struct VmState;

// DisplayRequest flags.
enum DisplayRequestFlags : uint32_t {
  DRF_NO_BLIT = 1,       // only prepare
  DRF_FORCE_LAYERS = 4,  // force the layer compositor
  DRF_UPDATE_LAYER = 8,  // replace an existing layer
  DRF_RERENDER = 16,     // re-render a layer from its own record
  DRF_PLACED = 32,       // x and y are a place resolved already, never a band
  DRF_PENDING = 0x400,   // look-ups include objects pending deletion
};

struct DisplayRequest {
  Bitmap* bitmap = nullptr;  // other types: the bitmap to draw
  Bitmap* mask = nullptr;    // and its mask or alpha plane
  Bitmap* alpha = nullptr;
  int32_t frame = 0;
  int32_t srcX = 0, srcY = 0;  // special positions allowed
  int32_t x = 0, y = 0;        // special positions allowed, unless DRF_PLACED
  int32_t width = 0, height = 0;
  int32_t withLayers = 0;
  int optionArg = 0;  // stack index of the options table, 0 for none
  DisplayOptions* display = nullptr;
  EffectOptions* effect = nullptr;
  uint32_t flags = 0;
};

// Shows the object of `type` (OBJ_BRUSH, OBJ_BRUSHPART, OBJ_BGPICPART)
// on the current output; with layers on the display it becomes a layer of
// the current picture. 0 or an error code; the object and the output stay
// as they were on an error.
int DisplayObject(VmState* state, uint32_t type, ObjectID id, DisplayRequest& request);

// The transformed copy of a rectangle of a bitmap set under the options'
// matrix: new planes and their size. 0 or ERR_BITMAP / ERR_MEM.
int TransformBitmapSet(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t srcX, int32_t srcY, int32_t width,
                       int32_t height, const Matrix2 matrix, int smooth, Bitmap** outBitmap, Bitmap** outMask,
                       Bitmap** outAlpha, int32_t* outWidth, int32_t* outHeight);

// The fade of a set: without an alpha plane one is made from the mask
// (value `level`, the mask then freed) or filled with `level`; an existing
// plane is multiplied by level / 255. 0 or ERR_ALLOCALPHA.
int ApplyTransparencyLevel(Bitmap** alpha, Bitmap** mask, int32_t width, int32_t height, int32_t level);

}  // namespace qz
