/*
 * Lets scripts send drawing into an object instead of the display, and drives double buffering.
 * The selecting handlers check their argument count, read the arguments and end in
 * SelectObjectOutput, or in SelectPictureLayers for the layers of a background picture. Whether a
 * redirection runs is read from the output record of the current display; CmdEndSelect and
 * EndDrawingRedirection both end it through EndSelectOutput. Mask mode and alpha intensity go into
 * runtime attributes and select nothing.
 */
#include "graphics/core/select_commands.h"

#include <cmath>

#include "base/error_codes.h"
#include "scene/display_list.h"
#include "graphics/core/command_args.h"
#include "graphics/layers/layer.h"
#include "graphics/core/output.h"
#include "raster/primitives.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

// An explicit Nil counts as left out, so a script can skip an argument and still give a later one.
int32_t OptionalInt(VmState* state, int index, int32_t fallback) {
  return VmGetTop(state) >= index && VmType(state, index) != VM_TNIL ? VmCheckSignedInt(state, index)
                                                                     : fallback;
}

// SelectMask and SelectAlphaChannel: id[, type = 3[, frame = 0]].
int SelectPlane(VmState* state, uint32_t kind) {
  CheckArgCount(state, 1, 3, 0, 0);
  const int32_t type = OptionalInt(state, 2, OBJ_BRUSH);
  ObjectID id{};
  if (type == OBJ_LAYER) {
    // A layer of the display's picture, by its position or name.
    const Display* d = CurrentDisplay();
    // A layer can be named as well as numbered, so its argument is resolved within the current
    // background picture, and only the number of `id` is filled. Without a display the lookup gets
    // a null picture.
    if (int err = GetLayerArg(state, 1, d != nullptr ? d->bgpic : nullptr, &id.number)) return err;
  } else {
    id = IdArg(state, 1);
  }
  // An anim frame needs its number.
  if (type == OBJ_ANIM && VmGetTop(state) < 3) return ERR_MISSINGPARAMTR;
  const int32_t frame = OptionalInt(state, 3, 0);
  return SelectObjectOutput(state, CurrentDisplay(), static_cast<uint32_t>(type), id, kind, frame,
                            SELMODE_NORMAL, 0);
}

}  // namespace

int SelectAnimFrameOutput(VmState* state, ObjectID id, int32_t frame, int32_t mode, int32_t argument) {
  return SelectObjectOutput(state, CurrentDisplay(), OBJ_ANIM, id, OBJ_BRUSH, frame, mode, argument);
}

// Does nothing when no redirection is active, so it can be called without asking first;
// CmdEndSelect reports ERR_WRONGUSAGE in that case.
void EndDrawingRedirection(VmState* state) {
  Display* d = CurrentDisplay();
  if (d != nullptr && d->outputRecord != nullptr && d->outputRecord->active != 0) EndSelectOutput(state, d);
}

int CmdSelectBrush(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const int32_t mode = OptionalInt(state, 2, SELMODE_NORMAL);
  const int32_t combo = OptionalInt(state, 3, 0);
  return SelectObjectOutput(state, CurrentDisplay(), OBJ_BRUSH, id, OBJ_BRUSH, 0, mode, combo);
}

int CmdSelectMask(VmState* state) { return SelectPlane(state, OBJ_MASK); }
int CmdSelectAlphaChannel(VmState* state) { return SelectPlane(state, OBJ_ALPHACHANNEL); }

int CmdSetMaskMode(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  SetRuntimeAttrs(state, {{kAttrMaskMode, VmCheckSignedInt(state, 1)}});
  return 0;
}

int CmdSetAlphaIntensity(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  double level = 0;
  if (VmType(state, 1) == VM_TNUMBER) {
    level = VmCheckNumber(state, 1);
  } else {
    int fraction = 0;
    // Values that are not plain numbers are taken relative to 255 and rounded down, so a result of
    // 127.5 is stored as 127.
    level = std::floor(GetNumberOrPercent(state, 1, 255, false, &fraction));
  }
  // The range test is negated as a whole so that NaN, for which both comparisons are false, is
  // refused too. kVanillaCopy is let through by its own test.
  if (level != kVanillaCopy && !(level >= 0 && level <= 255)) return ERR_WRONGUSAGE;
  SetRuntimeAttrs(state, {{kAttrAlphaIntensity, static_cast<std::intptr_t>(level)}});
  return 0;
}

int CmdBeginDoubleBuffer(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  return BeginDoubleBuffer(state, CurrentDisplay(), FlagArg(state, 1));
}

int CmdEndDoubleBuffer(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  return EndDoubleBuffer(state, CurrentDisplay());
}

int CmdFlip(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  return FlipDoubleBuffer(state, CurrentDisplay(), FlagArg(state, 1));
}

int CmdSelectBGPic(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  const int32_t mode = OptionalInt(state, 2, SELMODE_NORMAL);
  Display* d = CurrentDisplay();
  if (mode == SELMODE_LAYERS) {
    // In layers mode a Nil first argument means the current picture: `current` is then set and the
    // id stays empty, so IdArg is not asked to read Nil.
    const bool current = VmType(state, 1) == VM_TNIL;
    return SelectPictureLayers(state, d, current ? ObjectID{} : IdArg(state, 1), current);
  }
  const int32_t number = OptionalInt(state, 3, 0);
  return SelectObjectOutput(state, d, OBJ_BGPIC, IdArg(state, 1), OBJ_BRUSH, 0, mode, number);
}

int CmdEndSelect(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  Display* d = CurrentDisplay();
  // Only a redirection ends here; double buffering on its own is no
  // redirection (EndDoubleBuffer ends it).
  if (d == nullptr || d->outputRecord == nullptr || d->outputRecord->active == 0) return ERR_WRONGUSAGE;
  EndSelectOutput(state, d);
  return 0;
}

// The row of nulls ends the table; the header declares the array without a size, so keep that row
// last.
const VmConstantEntry kOutputConstants[] = {
    {"MASKVISIBLE", nullptr, MASKMODE_SET},
    {"MASKINVISIBLE", nullptr, MASKMODE_CLEAR},
    {"MASKVANILLACOPY", nullptr, MASKMODE_COPY},
    {"MASKXOR", nullptr, MASKMODE_XOR},
    {"MASKAND", nullptr, MASKMODE_AND},
    {"MASKOR", nullptr, MASKMODE_OR},
    {"VANILLACOPY", nullptr, kVanillaCopy},
    {"SELMODE_NORMAL", nullptr, SELMODE_NORMAL},
    {"SELMODE_COMBO", nullptr, SELMODE_COMBO},
    {"SELMODE_LAYERS", nullptr, SELMODE_LAYERS},
    {nullptr, nullptr, 0},
};

}  // namespace qz
