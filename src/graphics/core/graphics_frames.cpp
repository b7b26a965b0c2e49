// The "graphics" library's frame and refresh commands (VWait, the frame-rate
// limit, held refreshes), the async-draw commands, the random colours, the
// video-recorder time and the run-time attributes the library answers.
#include <cstdlib>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/graphics.h"
#include "engine/vm.h"
#include "graphics/core/command_args.h"
#include "graphics/graphics.h"
#include "graphics/core/graphics_frames.h"
#include "graphics/core/graphics_objects.h"
#include "raster/safeblt.h"
#include "runtime/errors.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

// 246 colours of 4 bits per channel, 0xRGB.
constexpr uint16_t kRandomColours[] = {
    0xCCC, 0x000, 0xFFF, 0x888, 0xA20, 0xD50, 0xEB0, 0x080, 0x6B0, 0x170, 0x5BC, 0x367, 0x07B, 0x048, 0xE88,
    0xB55, 0xE72, 0xC64, 0x820, 0xFB7, 0x90F, 0x60C, 0xB70, 0x950, 0xFA5, 0xD84, 0x9B9, 0x686, 0x4A7, 0x175,
    0x333, 0xEEE, 0x666, 0x000, 0x777, 0x240, 0x620, 0x510, 0x750, 0x540, 0x350, 0x030, 0x256, 0x133, 0x035,
    0x024, 0x744, 0x522, 0x731, 0x632, 0x410, 0x753, 0x407, 0x306, 0x530, 0x420, 0x752, 0x642, 0x454, 0x343,
    0x253, 0x032, 0x111, 0x777, 0xFF0, 0xEE0, 0xDD0, 0xCC0, 0xBB0, 0xAA0, 0x990, 0x880, 0x770, 0x660, 0x550,
    0x440, 0x330, 0x220, 0x110, 0xF00, 0xE00, 0xD00, 0xC00, 0xB00, 0xA00, 0x900, 0x800, 0x700, 0x600, 0x500,
    0x400, 0x300, 0x200, 0x0F0, 0x0E0, 0x0D0, 0x0C0, 0x0B0, 0x0A0, 0x090, 0x080, 0x070, 0x060, 0x050, 0x040,
    0x030, 0x020, 0x010, 0x00F, 0x00E, 0x00D, 0x00C, 0x00B, 0x00A, 0x009, 0x008, 0x007, 0x006, 0x005, 0x004,
    0x003, 0x002, 0x0FF, 0x0EE, 0x0DD, 0x0CC, 0x0BB, 0x0AA, 0x099, 0x088, 0x077, 0x066, 0x055, 0x044, 0x033,
    0x022, 0x011, 0xF0F, 0xE0E, 0xD0D, 0xC0C, 0xB0B, 0xA0A, 0x909, 0x808, 0x707, 0x606, 0x505, 0x404, 0x303,
    0x202, 0x101, 0xFFF, 0xFFE, 0xFFD, 0xFFC, 0xFFB, 0xFFA, 0xFF9, 0xFF8, 0xFF7, 0xFF6, 0xFF5, 0xFF4, 0xFF3,
    0xFF2, 0xFF1, 0xFF0, 0xFFF, 0xEEE, 0xDDD, 0xCCC, 0xBBB, 0xAAA, 0x999, 0x888, 0x777, 0x666, 0x555, 0x444,
    0x333, 0x222, 0x111, 0xF77, 0xF87, 0xFA7, 0xFB7, 0xFC7, 0xFD7, 0xFF7, 0xEF7, 0xDF7, 0xBF7, 0xAF7, 0x9F7,
    0x8F7, 0x7F8, 0x7F9, 0x7FA, 0x7FC, 0x7FD, 0x7FE, 0x7EF, 0x7DF, 0x7CF, 0x7BF, 0x79F, 0x78F, 0x77F, 0x97F,
    0xA7F, 0xB7F, 0xC7F, 0xE7F, 0xF7F, 0xF00, 0xF20, 0xF50, 0xF70, 0xFA0, 0xFC0, 0xFE0, 0xDF0, 0xBF0, 0x8F0,
    0x6F0, 0x3F0, 0x1F0, 0x0F1, 0x0F4, 0x0F6, 0x0F9, 0x0FB, 0x0FD, 0x0EF, 0x0BF, 0x09F, 0x07F, 0x04F, 0x02F,
    0x00F, 0x30F, 0x50F, 0x80F, 0xA0F, 0xC0F,
};
// RandomColour uses 246 and 245 as plain numbers, so adding or removing a colour must stop the
// build until those are changed too.
static_assert(sizeof kRandomColours / sizeof kRandomColours[0] == 246);

// The level drawing writes into a selected alpha channel; -1 copies the
// source's own alpha.
int32_t g_alphaIntensity = kDefaultAlphaIntensity;

// Returns 1 when the tag is one of the two handled here and 0 when it is not. The mask mode is
// stored in the current draw state, while the alpha intensity is a single value for the whole
// library.
int SetAttribute(VmState*, int tag, intptr_t value) {
  if (tag == kAttrMaskMode) {
    CurrentDrawState().maskMode = static_cast<int32_t>(value);
    return 1;
  }
  if (tag == kAttrAlphaIntensity) {
    g_alphaIntensity = static_cast<int32_t>(value);
    return 1;
  }
  return 0;
}

// Writes a 32-bit word, so the address must have room for an int32_t. For a tag not handled here
// it returns 0 and leaves the address untouched.
int GetAttribute(VmState*, int tag, void* address) {
  int32_t word;
  if (tag == kAttrMaskMode) {
    word = CurrentDrawState().maskMode;
  } else if (tag == kAttrAlphaIntensity) {
    word = g_alphaIntensity;
  } else {
    return 0;
  }
  *static_cast<int32_t*>(address) = word;
  return 1;
}

}  // namespace

uint32_t RandomColour(double unit) {
  int index = static_cast<int>(unit * 246);
  // The clamps keep the index inside the table for a unit outside [0, 1): 1.0 would give 246, one
  // past the last entry.
  if (index < 0) index = 0;
  if (index > 245) index = 245;
  const uint32_t c = kRandomColours[index];
  // Multiplying by 17 repeats the 4-bit digit, so 0 stays 0 and 15 becomes 255. A unit of 0.02
  // picks entry 4, 0xA20, which becomes 0xAA2200. The multiplication binds tighter than the shift,
  // so each channel is widened before it is moved into place.
  return ((c >> 8) & 0xF) * 17 << 16 | ((c >> 4) & 0xF) * 17 << 8 | (c & 0xF) * 17;
}

// The flag outlives the library's free, so opening the library again does not add the handlers
// twice. It is set only after both registrations succeed.
int InstallGraphicsAttributes() {
  static bool installed = false;
  if (installed) return 0;
  if (int err = AddRuntimeAttrSetter(SetAttribute)) return err;
  if (int err = AddRuntimeAttrGetter(GetAttribute)) return err;
  installed = true;
  return 0;
}

// Resets the alpha intensity alone; the mask mode lives in the draw state and is not touched here.
void ResetGraphicsAttributes() { g_alphaIntensity = kDefaultAlphaIntensity; }

int CmdVWait(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  return DisplayVWait(state, CurrentDisplay(), 0);
}

int CmdSetFPSLimit(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const double fps = VmCheckNumber(state, 1);
  // Limits below 1, NaN and values too large for an int all become 0, which also keeps the cast in
  // range. Fractions are cut off: 59.9 sets 59.
  SetFrameRateLimit(fps >= 1 && fps < 2147483648.0 ? static_cast<int>(fps) : 0);
  return 0;
}

int CmdGetFPSLimit(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushNumber(state, GetFrameRateLimit());
  return 1;
}

// No video recorder runs in this player, so there is no time to tell.
int CmdDumpVideoTime(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushNumber(state, -1);
  return 1;
}

int CmdGetRandomColor(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  // drand48 yields values from 0 up to but not including 1, which is the range RandomColour
  // expects.
  VmPushNumber(state, RandomColour(drand48()));
  return 1;
}

int CmdBeginRefresh(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  // The argument is optional, and a number other than 0 forces the hold even on a display that
  // does not scale.
  const bool force = VmGetTop(state) >= 1 && VmCheckNumber(state, 1) != 0;
  Display* d = CurrentDisplay();
  if (d == nullptr) return 0;
  // Only a display that scales its output gains from holding refreshes.
  const bool scaled = d->scaleWidth > 0 && d->scaleHeight > 0;
  // Leaves without a hold and without an error, so a script can pair the two commands on every
  // display: CmdEndRefresh finds a count of 0 and does nothing.
  if (!force && !scaled) return 0;
  if (int err = RefuseOutput(d, kDrawingOutputRules)) return err;
  // Holds do not nest through this command; a second BeginRefresh before EndRefresh is an error.
  if (RefreshWordsOf(d).hold > 0) return ERR_WRONGUSAGE;
  HoldRefresh(d);
  return 0;
}

int CmdEndRefresh(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  Display* d = CurrentDisplay();
  if (d == nullptr || RefreshWordsOf(d).hold == 0) return 0;
  // The hold is released before the redraw, which covers the whole display because no record of
  // the changed parts is kept here. Videos are repainted last, after the redraw.
  ReleaseRefresh(d);
  RedrawDisplayRect(state, 0, 0, d, 0, 0, d->width, d->height);
  RepaintDisplayVideos(d);
  return 0;
}

// Accepts a null display and answers false for it.
bool InBeginRefresh(const Display* display) { return display != nullptr && RefreshWordsOf(display).hold > 0; }

}  // namespace qz
