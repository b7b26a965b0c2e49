// The picture behind a full-screen display: made by the same commands a
// script would call (LoadBrush or CopyBrush, ScaleBrush, CreateGradientBGPic,
// CreateTexturedBGPic), so it equals what those commands make.
#include <algorithm>
#include <cstring>
#include <functional>

#include "base/display_flags.h"
#include "base/error_codes.h"
#include "scene/display_record.h"
#include "engine/vm.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/brush/brush_internal.h"
#include "graphics/core/command_args.h"
#include "graphics/core/geometry.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"

namespace qz {

namespace {

// Calls the command `name` of `table` with the arguments `push` pushes, as
// a script would. 0 with the object a Nil ID made (the command's one
// result) in *made, or the command's error.
int RunCommand(VmState* vm, const VmCommandEntry* table, const char* name, const std::function<void()>& push,
               ObjectID* made) {
  VmCFunction handler = nullptr;
  for (const VmCommandEntry* e = table; e->name != nullptr && handler == nullptr; ++e)
    if (std::strcmp(e->name, name) == 0) handler = e->handler;
  if (handler == nullptr) return ERR_INTERNAL;
  const int base = VmGetTop(vm);
  VmPushCClosure(vm, handler, 0);
  push();
  const int err = VmPCall(vm, VmGetTop(vm) - base - 1, 1, 0);
  if (err == 0 && made != nullptr) {
    *made = ObjectID{};
    if (VmType(vm, -1) == VM_TLIGHTUSERDATA) *made = IdArg(vm, -1);
  }
  VmSetTop(vm, base);
  return err;
}

// The brush of a texture or picture back-fill: loaded from its file, else a
// copy of the script's brush (so the script's own brush stays as it is); a
// picture's transparent colour is set on it before it is scaled.
int MakeBackfillBrush(VmState* vm, const DisplayBackfill& fill, ObjectID* brush) {
  int err = 0;
  if (fill.brushFile[0] != '\0') {
    err = RunCommand(
        vm, kBrushCreateCommands, "LoadBrush",
        [&] {
          VmPushNil(vm);
          VmPushString(vm, fill.brushFile);
        },
        brush);
  } else {
    err = RunCommand(
        vm, kBrushCreateCommands, "CopyBrush",
        [&] {
          VmPushNumber(vm, fill.brush);
          VmPushNil(vm);
        },
        brush);
  }
  if (err != 0 || fill.type != BACKFILL_PICTURE || fill.hasTransColor == 0) return err;
  err = RunCommand(
      vm, kBrushEditCommands, "SetBrushTransparency",
      [&] {
        PushObjectID(vm, *brush);
        VmPushNumber(vm, fill.transColor & 0xFFFFFF);
      },
      nullptr);
  if (err != 0) {
    FreeBrushByID(vm, *brush, false);
    *brush = ObjectID{};
  }
  return err;
}

// Draws the brush onto the picture at (x, y) (position constants allowed),
// through its mask or alpha channel, clipped to the picture.
void DrawBrushOnto(const BrushNode* b, BGPicNode* p, int32_t x, int32_t y) {
  x = ResolveSpecialX(x, b->width, p->width, 0);
  y = ResolveSpecialY(y, b->height, p->height, 0);
  const int32_t sx = std::max(0, -x), sy = std::max(0, -y);
  const int32_t dx = std::max(0, x), dy = std::max(0, y);
  const int32_t w = std::min(b->width - sx, p->width - dx), h = std::min(b->height - sy, p->height - dy);
  if (w <= 0 || h <= 0) return;
  Bitmap* target = p->current.bitmap;
  if (b->alpha != nullptr) {
    BlitBitmapAlpha(b->bitmap, sx, sy, target, dx, dy, w, h, b->alpha);
  } else if (b->mask != nullptr) {
    BlitMasked(b->bitmap, sx, sy, target, dx, dy, w, h, b->mask);
  } else {
    BlitBitmap(b->bitmap, sx, sy, target, dx, dy, w, h);
  }
}

int MakeFromBrush(VmState* vm, const DisplayBackfill& fill, int32_t width, int32_t height, ObjectID brushId,
                  ObjectID* picture) {
  if (fill.type == BACKFILL_TEXTURE) {
    return RunCommand(
        vm, kGradientBGPicCommands, "CreateTexturedBGPic",
        [&] {
          VmPushNil(vm);
          PushObjectID(vm, brushId);
          VmPushNumber(vm, width);
          VmPushNumber(vm, height);
        },
        picture);
  }
  if (fill.scalePicture) {
    if (int err = RunCommand(
            vm, kBrushEditCommands, "ScaleBrush",
            [&] {
              PushObjectID(vm, brushId);
              VmPushNumber(vm, width);
              VmPushNumber(vm, height);
              VmPushBoolean(vm, fill.smoothScale != 0);
            },
            nullptr))
      return err;
  }
  BGPicNode* p = nullptr;
  if (int err = CreateBlankBGPic(picture, width, height, fill.color & 0xFFFFFF, &p)) return err;
  BrushNode* b = nullptr;
  if (int err = FindBrush(vm, brushId, &b, 0)) {
    FreeBGPicByID(vm, *picture, 0);
    return err;
  }
  DrawBrushOnto(b, p, fill.x, fill.y);
  return 0;
}

}  // namespace

int MakeBackfillPicture(VmState* vm, const DisplayBackfill& fill, int32_t width, int32_t height,
                        BGPicNode** out, ObjectID* kept) {
  *out = nullptr;
  *kept = ObjectID{};
  ObjectID picture{};
  int err = 0;
  switch (fill.type) {
    case BACKFILL_COLOR: err = CreateBlankBGPic(&picture, width, height, fill.color & 0xFFFFFF, out); break;
    case BACKFILL_GRADIENT:
      // Type 0: from the start colour at the top to the end colour at the
      // bottom.
      err = RunCommand(
          vm, kGradientBGPicCommands, "CreateGradientBGPic",
          [&] {
            VmPushNil(vm);
            VmPushNumber(vm, 0);
            VmPushNumber(vm, fill.startColor & 0xFFFFFF);
            VmPushNumber(vm, fill.endColor & 0xFFFFFF);
            VmPushNumber(vm, width);
            VmPushNumber(vm, height);
          },
          &picture);
      break;
    case BACKFILL_TEXTURE:
    case BACKFILL_PICTURE: {
      ObjectID brush{};
      err = MakeBackfillBrush(vm, fill, &brush);
      if (err == 0) {
        err = MakeFromBrush(vm, fill, width, height, brush, &picture);
        // The brush stays while the back-fill shows.
        if (err == 0)
          *kept = brush;
        else
          FreeBrushByID(vm, brush, false);
      }
      break;
    }
    default: return ERR_WRONGUSAGE;
  }
  if (err != 0) return err;
  if (*out == nullptr && FindBGPic(picture, out, FBG_NO_LOAD) != 0) {
    FreeBackfillBrush(vm, *kept);
    *kept = ObjectID{};
    return ERR_INTERNAL;
  }
  return 0;
}

void FreeBackfillBrush(VmState* vm, ObjectID brush) {
  if (brush.number == 0 && brush.pointer == nullptr) return;
  FreeBrushByID(vm, brush, false);
}

}  // namespace qz
