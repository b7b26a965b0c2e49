// The "graphics" library's command table and descriptor, with the handlers
// of colour arithmetic, the picture probe, the rectangle intersection and
// the default option tags; pointers, clip regions, frames and snapshots
// have files of their own.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "base/error_codes.h"
#include "scene/display_list.h"
#include "display/graphics.h"
#include "engine/vm.h"
#include "graphics/core/async_draw.h"
#include "graphics/bgpic.h"
#include "graphics/draw/draw_options.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics.h"
#include "graphics/core/graphics_constants.h"
#include "graphics/core/graphics_frames.h"
#include "graphics/core/graphics_objects.h"
#include "graphics/core/graphics_state.h"
#include "graphics/core/snapshot.h"
#include "plugins/plugins.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "graphics/core/command_args.h"
#include "graphics/bgpic/scene_services.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/library_module.h"

namespace qz {

// Answers scripts' graphics commands and describes the library to the runtime. The handlers take
// their arguments from the VM stack, push their results and return how many they pushed, or an
// error code where an argument is refused. kGraphicsLibrary ties the command table, constants,
// object kinds and the open and free functions together. Opening resets the state held here before
// it installs the object host and the attribute handlers; freeing releases the objects first and
// then resets the same state.
GraphicsLibraryState g_graphicsLib;

// Runs both at open and at free, so it has to work on a fresh state as well as a used one. The
// active clip region is only let go here, not freed: the region list owns it.
void ResetGraphicsState() {
  InitDrawOptionDefaults();
  g_graphicsLib.activeClip = nullptr;
  g_graphicsLib.redirected.clear();
}

namespace {

// The colour goes to the script as an unsigned value, so 0xFFFFFFFF arrives as 4294967295 and not
// as -1. The returned 1 is the number of results.
int PushColour(VmState* state, uint32_t colour) {
  VmPushNumber(state, colour);
  return 1;
}

// Shifts the wanted channel down to the lowest byte and masks off the rest: 0x123456 gives 0x12,
// which is 18. CmdGreen and CmdBlue do the same with shifts of 8 and 0.
int CmdRed(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return PushColour(state, (ColorArg(state, 1) >> 16) & 0xFF);
}

int CmdGreen(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return PushColour(state, (ColorArg(state, 1) >> 8) & 0xFF);
}

int CmdBlue(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return PushColour(state, ColorArg(state, 1) & 0xFF);
}

// Packs the channels with red highest: 255, 128, 0 becomes 0xFF8000.
int CmdRGB(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  const uint32_t r = ColorArg(state, 1), g = ColorArg(state, 2), b = ColorArg(state, 3);
  return PushColour(state, r << 16 | g << 8 | b);
}

// The first argument lands in the top byte above the colour: 128 with 0xFF0000 gives 0x80FF0000.
// The shift drops whatever the first argument holds above its low 8 bits.
int CmdARGB(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  return PushColour(state, ColorArg(state, 1) << 24 | ColorArg(state, 2));
}

// The current picture's palette entry, or #NOCOLOR.
int CmdGetPen(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  // A pen out of range is clamped, not refused: 300 reads entry 255 and -5 reads entry 0. The
  // palette must therefore hold 256 entries.
  const int32_t pen = std::clamp(VmCheckSignedInt(state, 1), 0, 255);
  const Display* d = CurrentDisplay();
  const BGPicNode* p = d != nullptr ? d->bgpic : nullptr;
  if (p == nullptr || p->palette == nullptr) return PushColour(state, 0xFFFFFFFFu);
  return PushColour(state, p->palette[pen]);
}

int CmdIsPicture(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  const char* name = GetFileNameArg(state, 1, 0, nullptr);
  std::string loader;
  // The loader is read only when the second argument is a table; a missing or empty name reaches
  // the probe as null.
  if (VmGetTop(state) >= 2 && VmType(state, 2) == VM_TTABLE)
    loader = GetTableFieldString(state, 2, "loader").value_or("");
  ImageProbeResult probe;
  const bool picture = ProbePluginImage(name, loader.empty() ? nullptr : loader.c_str(), 0, &probe) == 0;
  VmPushNumber(state, picture ? 1 : 0);
  // The table is made even when the probe fails, because the command returns two results either
  // way: 0 with an empty table, or 1 with the fields filled. The probe record is read only after a
  // success.
  VmNewTable(state);
  if (picture) {
    SetTableFieldDouble(state, "width", static_cast<double>(probe.width));
    SetTableFieldDouble(state, "height", static_cast<double>(probe.height));
    SetTableFieldInt(state, "alpha", probe.hasAlpha ? 1 : 0);
    SetTableFieldInt(state, "vector", probe.vector ? 1 : 0);
    SetTableFieldInt(state, "transparency", probe.secondFlag ? 1 : 0);
  }
  return 2;
}

// The colour as the screen shows it: bitmaps are made in the screen's
// layout, so its depth is theirs.
int CmdGetRealColor(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  uint32_t c = ColorArg(state, 1);
  const int depth = ScreenDepth();
  // Keeps the top five bits of each channel, so 0x123456 becomes 0x103050. At depth 16 green keeps
  // six bits and the result is 0x103450; at other depths the colour passes unchanged.
  if (depth == 15) c &= 0xF8F8F8;
  if (depth == 16) c &= 0xF8FCF8;
  return PushColour(state, c);
}

int CmdMixRGB(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  const uint32_t a = ColorArg(state, 1), b = ColorArg(state, 2);
  int isFraction = 0;
  const double ratio = GetNumberOrPercent(state, 3, 255, true, &isFraction);
  const std::optional<int32_t> weight = NumberToInt32(ratio);
  // Written as a negated comparison so that a NaN ratio is refused along with one above 255; a
  // plain "ratio > 255" would let NaN past this test.
  if (!(ratio <= 255) || !weight) return ERR_WRONGUSAGE;
  return PushColour(state, MixColours(a, b, *weight));
}

// The parser's result becomes the defaults only when it succeeds.
int CmdSetDrawTagsDefault(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VmCheckTable(state, 1);
  DisplayOptions display;
  EffectOptions effect;
  ResetDisplayOptions(&display);
  ResetEffectOptions(&effect);
  if (int err = GetDisplayOptions(state, 1, 1, 1, 0, 0, 0, &display, &effect, DOF_NO_SIZE)) return err;
  SetDrawOptionDefaults(display, effect);
  return 0;
}

int CmdIntersection(VmState* state) {
  CheckArgCount(state, 8, 8, 0, 0);
  // Widened to 64 bits because a position plus a size can exceed 32 bits; the sums below would
  // otherwise overflow.
  int64_t v[8];
  for (int i = 0; i < 8; ++i) v[i] = VmCheckSignedInt(state, i + 1);
  const int64_t left = std::max(v[0], v[4]), top = std::max(v[1], v[5]);
  const int64_t right = std::min(v[0] + v[2], v[4] + v[6]), bottom = std::min(v[1] + v[3], v[5] + v[7]);
  // Rectangles that merely touch do not overlap, since both comparisons are strict. For 0, 0, 100,
  // 100 and 50, 60, 100, 100 the edges are 50, 60, 100, 100, and the script gets 50, 60, 50, 40.
  // Without an overlap it gets four zeros.
  const bool overlap = right > left && bottom > top;
  for (int64_t n : {left, top, right - left, bottom - top})
    VmPushNumber(state, overlap ? static_cast<double>(n) : 0);
  return 4;
}

// The command table, in the order scripts have always seen it.
const VmCommandEntry kGraphicsCommands[] = {
    {"Red", CmdRed},
    {"Green", CmdGreen},
    {"Blue", CmdBlue},
    {"RGB", CmdRGB},
    {"ARGB", CmdARGB},
    {"MovePointer", CmdMovePointer},
    {"HidePointer", CmdHidePointer},
    {"SetPointer", CmdSetPointer},
    {"ShowPointer", CmdShowPointer},
    {"GetAttribute", CmdGetAttribute},
    {"GetPen", CmdGetPen},
    {"VWait", CmdVWait},
    {"SetFPSLimit", CmdSetFPSLimit},
    {"GetFPSLimit", CmdGetFPSLimit},
    {"IsPicture", CmdIsPicture},
    {"GetRealColor", CmdGetRealColor},
    {"SaveSnapshot", CmdSaveSnapshot},
    {"MixRGB", CmdMixRGB},
    {"CreateClipRegion", CmdCreateClipRegion},
    {"SetClipRegion", CmdSetClipRegion},
    {"FreeClipRegion", CmdFreeClipRegion},
    {"CreatePointer", CmdCreatePointer},
    {"FreePointer", CmdFreePointer},
    {"AsyncDrawFrame", CmdAsyncDrawFrame},
    {"CancelAsyncDraw", CmdCancelAsyncDraw},
    {"FinishAsyncDraw", CmdFinishAsyncDraw},
    {"DumpVideoTime", CmdDumpVideoTime},
    {"GetRandomColor", CmdGetRandomColor},
    {"SetDrawTagsDefault", CmdSetDrawTagsDefault},
    {"BeginRefresh", CmdBeginRefresh},
    {"EndRefresh", CmdEndRefresh},
    {"Intersection", CmdIntersection},
    {nullptr, nullptr},
};

// The state is reset before the handlers go in, and the last step's result is the result of the
// open, so a failed attribute registration is reported to the caller.
int OpenGraphicsLibrary(VmState* state) {
  // The type codes are part of the graphics vocabulary scripts are given.
  RegisterObjectTypeConstants(state);
  ResetGraphicsState();
  ResetGraphicsAttributes();
  InstallGraphicsObjectHost();
  InstallGraphicsObjectAttributes();
  return InstallGraphicsAttributes();
}

// The objects go before the state: the reset then clears the active clip pointer, so it cannot be
// left pointing at a freed region.
void FreeGraphicsLibrary(VmState* state) {
  FreeGraphicsObjects(state);
  ResetGraphicsState();
}
const LibraryFreeFunction kGraphicsFreeAll[] = {FreeGraphicsLibrary};
// Regions and pointer images whose deletion waits for their last user are
// gone for scripts.
ObjectHeader* FindLiveClipRegion(ObjectID id) {
  // The lookup's error code is dropped and becomes null. The cast needs the header to be the first
  // member of the record, as it does for pointer images below.
  ClipRegion* region = nullptr;
  return FindClipRegionById(id, &region) == 0 ? reinterpret_cast<ObjectHeader*>(region) : nullptr;
}
ObjectHeader* FindLivePointer(ObjectID id) {
  PointerImage* pointer = nullptr;
  return FindPointerById(id, &pointer) == 0 ? reinterpret_cast<ObjectHeader*>(pointer) : nullptr;
}
constexpr ObjectKind kClipRegionKind{.type = OBJ_CLIPREGION,
                                     .name = "CLIPREGION",
                                     .notFound = ERR_FINDCLIPREGION,
                                     .listHead = ClipRegionListHead,
                                     .find = FindLiveClipRegion};
// Sets no find function, unlike the other two kinds, whose lookups must pass over records that
// wait to be deleted.
constexpr ObjectKind kAsyncDrawKind{
    .type = OBJ_ASYNCDRAW, .name = "ASYNCDRAW", .notFound = ERR_FINDASYNCDRAW, .listHead = AsyncDrawListHead};
constexpr ObjectKind kPointerKind{.type = OBJ_POINTER,
                                  .name = "POINTER",
                                  .notFound = ERR_FINDPOINTER,
                                  .listHead = PointerListHead,
                                  .find = FindLivePointer};
const ObjectKind* const kGraphicsObjectKinds[] = {&kClipRegionKind, &kAsyncDrawKind, &kPointerKind};

}  // namespace

const LibraryModule kGraphicsLibrary = {
    .name = LibraryName::kGraphics,
    .open = OpenGraphicsLibrary,
    .freeAll = kGraphicsFreeAll,
    .commands = kGraphicsCommands,
    .constants = kGraphicsConstants,
    .kinds = kGraphicsObjectKinds,
    .eventSources = {},
    .services = kGraphicsServices,
};

}  // namespace qz
