// Gradient and textured pictures: the background-picture commands and the
// brush forms, which share their readers and the one routine that makes
// each kind of bitmap.
#include <algorithm>

#include "base/error_codes.h"
#include "scene/display_list.h"
#include "engine/vm.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/brush/brush_internal.h"
#include "graphics/core/command_args.h"
#include "scene/gradient_options.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// The type argument: 0 and 1 are linear gradients at 0 and 90 degrees.
int GradientType(int32_t type, GradientDesc* desc, bool* takesAngle) {
  *takesAngle = false;
  // Types 0 and 1 fix the angle themselves and leave takesAngle false, so an angle in the call has
  // no effect on them: type 1 with angle 45 still gives 90 degrees.
  switch (type) {
    case 0:
      desc->style = GRADIENT_LINEAR;
      desc->angle = 0;
      return 0;
    case 1:
      desc->style = GRADIENT_LINEAR;
      desc->angle = 90;
      return 0;
    case GRADIENT_LINEAR:
    case GRADIENT_CONICAL:
      // These two styles use the caller's angle. Without one, desc keeps the angle that
      // InitGradientOptions gave it, as the radial style also does.
      desc->style = type;
      *takesAngle = true;
      return 0;
    case GRADIENT_RADIAL: desc->style = type; return 0;
    default: return ERR_WRONGUSAGE;
  }
}

// The numbers after the fixed arguments, up to an optional table at the end.
struct TrailingArgs {
  // Entries that were not given stay 0, so count is what tells a given 0 from a missing number.
  int32_t numbers[4] = {};
  int count = 0;
  int table = 0;  // stack index, 0 for none
};
// Reads the stack from index first to the top and stores at most maxNumbers numbers, which must
// not exceed the four slots of the array. Callers then pick the values by position.
TrailingArgs ReadTrailing(VmState* state, int first, int maxNumbers) {
  TrailingArgs t;
  const int top = VmGetTop(state);
  for (int i = first; i <= top; ++i) {
    // Only a table in the last place ends the list as options. One further forward is read as a
    // number, which it is not.
    if (VmType(state, i) == VM_TTABLE && i == top) {
      t.table = i;
      break;
    }
    // Numbers beyond maxNumbers are passed over unread.
    if (t.count < maxNumbers) t.numbers[t.count++] = VmCheckSignedInt(state, i);
  }
  return t;
}

// The size of the picture forms: the first two trailing numbers, else the
// current picture's size (0 without one).
void PictureSize(const TrailingArgs& t, int32_t* w, int32_t* h) {
  // Width and height count only as a pair. A single trailing number is not taken as a width, and
  // the current picture's size is used.
  if (t.count >= 2) {
    *w = t.numbers[0];
    *h = t.numbers[1];
    return;
  }
  // Without a display or a picture the result is 0 by 0, which the callers turn into
  // ERR_BADDIMENSIONS.
  const Display* d = CurrentDisplay();
  const BGPicNode* p = d != nullptr ? d->bgpic : nullptr;
  *w = p != nullptr ? p->width : 0;
  *h = p != nullptr ? p->height : 0;
}

// Reads the gradient from type, colours, angle and table.
int ReadGradient(VmState* state, int typeIndex, int32_t angle, bool angleGiven, int table,
                 GradientDesc* desc) {
  // Defaults come first, then the type, the colours, the angle and at last the table, which is
  // read over a description already filled in. The two colours must follow the type directly on
  // the stack.
  InitGradientOptions(desc);
  bool takesAngle = false;
  if (int err = GradientType(VmCheckSignedInt(state, typeIndex), desc, &takesAngle)) return err;
  // Keeps the low 24 bits, so 0xFF102030 is stored as 0x102030.
  desc->startColor = ColorArg(state, typeIndex + 1) & 0xFFFFFF;
  desc->endColor = ColorArg(state, typeIndex + 2) & 0xFFFFFF;
  if (takesAngle && angleGiven) desc->angle = angle;
  if (table != 0) return ReadGradientTable(state, table, "", desc, nullptr);
  return 0;
}

// A textured bitmap: the brush's bitmap repeated from the offsets.
int MakeTextureBitmap(VmState* state, ObjectID brushId, int32_t w, int32_t h, int32_t x, int32_t y,
                      Bitmap** out) {
  *out = nullptr;
  BrushNode* b = nullptr;
  // Looked up before the bitmap is made, so a missing brush leaves nothing to free. On every
  // failure the caller's pointer stays null.
  if (int err = FindBrush(state, brushId, &b, 0)) return err;
  Bitmap* bitmap = BitmapNew(w, h, 0, nullptr);
  if (bitmap == nullptr) return ERR_BITMAP;
  BlitBitmapTiled(b->bitmap, bitmap, 0, 0, w, h, x, y);
  *out = bitmap;
  return 0;
}

}  // namespace

// Makes a picture from a stored fill description. Only a texture needs the VM state, because its
// brush has to be found by id; the other kinds go to CreatePlainFilledBGPic.
int CreateFilledBGPic(VmState* state, ObjectID* id, const BGPicFill& fill, int32_t width, int32_t height,
                      BGPicNode** out) {
  if (fill.kind != BGFILL_TEXTURE) return CreatePlainFilledBGPic(id, fill, width, height, out);
  Bitmap* bitmap = nullptr;
  if (int err =
          MakeTextureBitmap(state, fill.textureBrush, width, height, fill.textureX, fill.textureY, &bitmap))
    return err;
  return AddFilledBGPic(id, fill, bitmap, width, height, out);
}

namespace {

// Takes over the finished bitmap and frees it on each failure, so callers must not touch it
// afterwards. As the bitmap is made before this call, a failed gradient or texture leaves the old
// picture with that id in place.
int AddPicture(VmState* state, ObjectID id, Bitmap* bitmap, int32_t w, int32_t h, const BGPicFill& fill) {
  if (!IsAutomatic(id)) {
    if (int err = FreeBGPicByID(state, id, 0)) {
      BitmapFree(bitmap);
      return err;
    }
  }
  BGPicNode* p = nullptr;
  if (int err = AddBGPicNode(&id, BGPicImages{bitmap, nullptr, nullptr}, w, h, &p)) {
    BitmapFree(bitmap);
    return err;
  }
  // Stored so that the record still tells how its pixels were made, not just the pixels
  // themselves.
  p->fill = fill;
  p->transparentColor = kNoTransparentColor;
  return CreatedResult(state, 1, id);
}

// The brush counterpart of AddPicture, also called with a finished bitmap. If the old brush can't
// be freed, the new bitmap is dropped and the old brush stays.
int AddBrush(VmState* state, ObjectID id, Bitmap* bitmap, int32_t w, int32_t h) {
  if (int err = FreeOldBrush(state, id)) {
    BitmapFree(bitmap);
    return err;
  }
  if (int err = AddBrushFromPlanes(&id, bitmap, nullptr, nullptr, w, h, 0xFFFFFFFFu, nullptr)) return err;
  return CreatedResult(state, 1, id);
}

// CreateGradientBGPic and CreateRainbowBGPic: id, type, start, end[, width,
// height][, angle][, table].
int CmdCreateGradientBGPic(VmState* state) {
  CheckArgCount(state, 4, 8, 0, 0);
  const ObjectID id = NewIdArg(state, 1);
  // The trailing numbers are width, height and angle. With 640, 480, 45 after the colours, count
  // is 3 and numbers[2] is 45; an angle therefore can't be given without a size.
  const TrailingArgs t = ReadTrailing(state, 5, 3);
  int32_t w = 0, h = 0;
  PictureSize(t, &w, &h);
  BGPicFill fill{};
  fill.kind = BGFILL_GRADIENT;
  if (int err = ReadGradient(state, 2, t.numbers[2], t.count >= 3, t.table, &fill.gradient)) return err;
  if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
  Bitmap* bitmap = nullptr;
  if (int err = MakeGradientBitmap(fill.gradient, w, h, &bitmap)) return err;
  return AddPicture(state, id, bitmap, w, h, fill);
}

// id, brush[, width, height][, x, y].
int CmdCreateTexturedBGPic(VmState* state) {
  CheckArgCount(state, 2, 6, 0, 0);
  const ObjectID id = NewIdArg(state, 1);
  const ObjectID brush = IdArg(state, 2);
  // Up to four numbers: width, height, x and y. With 320, 200, 10 the size is 320x200, the x
  // offset 10 and the y offset 0.
  const TrailingArgs t = ReadTrailing(state, 3, 4);
  int32_t w = 0, h = 0;
  PictureSize(t, &w, &h);
  if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
  BGPicFill fill{};
  fill.kind = BGFILL_TEXTURE;
  // The fill keeps the brush's id and not its bitmap, so making the picture again from this fill
  // needs a brush with that id.
  fill.textureBrush = brush;
  fill.textureX = t.count >= 3 ? t.numbers[2] : 0;
  fill.textureY = t.count >= 4 ? t.numbers[3] : 0;
  Bitmap* bitmap = nullptr;
  if (int err = MakeTextureBitmap(state, brush, w, h, fill.textureX, fill.textureY, &bitmap)) return err;
  return AddPicture(state, id, bitmap, w, h, fill);
}

// id, width, height, type, start, end[, angle[, table]].
int CmdCreateGradientBrush(VmState* state) {
  CheckArgCount(state, 6, 8, 0, 0);
  const ObjectID id = NewIdArg(state, 1);
  const int32_t w = VmCheckSignedInt(state, 2), h = VmCheckSignedInt(state, 3);
  // The size is fixed here, so the angle is the only trailing number. A table may also stand in
  // seventh place, and then count stays 0 and no angle is applied.
  const TrailingArgs t = ReadTrailing(state, 7, 1);
  GradientDesc desc;
  if (int err = ReadGradient(state, 4, t.numbers[0], t.count >= 1, t.table, &desc)) return err;
  if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
  Bitmap* bitmap = nullptr;
  if (int err = MakeGradientBitmap(desc, w, h, &bitmap)) return err;
  return AddBrush(state, id, bitmap, w, h);
}

// id, brush, width, height[, x, y].
int CmdCreateTexturedBrush(VmState* state) {
  CheckArgCount(state, 4, 6, 0, 0);
  const ObjectID id = NewIdArg(state, 1);
  const ObjectID brush = IdArg(state, 2);
  const int32_t w = VmCheckSignedInt(state, 3), h = VmCheckSignedInt(state, 4);
  const int top = VmGetTop(state);
  const int32_t x = top >= 5 ? VmCheckSignedInt(state, 5) : 0, y = top >= 6 ? VmCheckSignedInt(state, 6) : 0;
  if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
  Bitmap* bitmap = nullptr;
  // The tiles are drawn before AddBrush frees the old holder of the id, so a brush can be its own
  // source: with id 1 and brush 1, brush 1 is replaced by a tiled version of itself.
  if (int err = MakeTextureBitmap(state, brush, w, h, x, y, &bitmap)) return err;
  return AddBrush(state, id, bitmap, w, h);
}

}  // namespace

// Both gradient names run the same handler. OpenBGPicLibrary joins these rows to its own table and
// relies on the null row to find the end.
const VmCommandEntry kGradientBGPicCommands[] = {
    {"CreateGradientBGPic", CmdCreateGradientBGPic},
    {"CreateRainbowBGPic", CmdCreateGradientBGPic},
    {"CreateTexturedBGPic", CmdCreateTexturedBGPic},
    {nullptr, nullptr},
};

const VmCommandEntry kGradientBrushCommands[] = {
    {"CreateGradientBrush", CmdCreateGradientBrush},
    {"CreateTexturedBrush", CmdCreateTexturedBrush},
    {nullptr, nullptr},
};

}  // namespace qz
