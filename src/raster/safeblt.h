// SafeBlt: the one road by which an image reaches the current output. It
// clips the rectangle, keeps shown sprites on top of what is drawn beneath
// them, applies a clip region, writes the pixels (through a mask or an alpha
// plane) into the output's screen bitmap or straight to the window, keeps the
// output's own mask and alpha plane in step, and hands the changed rectangle
// to RefreshDisplayRect, which passes it on to the display refresh unless
// refreshes are held.
//
// The drawing state that SafeBlt reads (the current output, the fall-back
// display, the alpha write value, the alpha-blend and mask modes) lives in
// DrawState, filled in by the graphics library. The layer compositor and the
// shown-sprite list of the current background picture are reached through
// SafeBltHooks; until layers and sprites exist those hooks are null and mean
// "no sprites, nothing to recompose". A display output is opaque here: what
// SafeBlt reads of it (its bitmaps, scaling and double-buffer words) and the
// window side of a refresh are the display library's, installed with
// SetSafeBltDisplay.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/object_types.h"

namespace qz {

struct Bitmap;
struct ClipRegion;
struct Display;
struct VmState;

// SafeBlt flags.
enum SafeBltFlags : uint32_t {
  SBF_NOCLIP = 0x01,        // ignore the clip region (and its mask)
  SBF_NOSPRITES = 0x02,     // no sprite pass
  SBF_SCREENFIRST = 0x04,   // sprite pass: screen bitmap, then recompose; bitmap mode 0: screen bitmap
  SBF_RECOMPOSE = 0x08,     // bitmap mode 1: recompose the layers and refresh from the work bitmap
  SBF_TARGETONLY = 0x10,    // into the target only: no refresh, output planes untouched
  SBF_NOREFRESH = 0x20,     // no refresh (sprite pass: do not copy the composed rectangle)
  SBF_SCREENBITMAP = 0x40,  // always draw into the screen bitmap
  SBF_DIRECT = 0x80,        // hand the whole blit to the display refresh (direct output)
};

// Object type words of an output.
inline constexpr uint32_t kOutputPicture = OBJ_BGPIC;
inline constexpr uint32_t kOutputDisplay = OBJ_DISPLAY;
inline constexpr uint32_t kOutputMask = OBJ_MASK;
inline constexpr uint32_t kOutputAlpha = OBJ_ALPHACHANNEL;

// What drawing goes to. For a display output `display` is set; the mask and
// alpha plane are the output's own (null when it has none).
struct DrawOutput {
  uint32_t type;  // OBJ_DISPLAY, OBJ_BGPIC, OBJ_MASK or OBJ_ALPHACHANNEL
  Display* display;
  Bitmap* mask;
  Bitmap* alpha;
};

// Per-display words of the refresh path: the refresh-hold count
// (BeginRefresh) and the direct-output word. They live in the display's
// record; SafeBlt reaches them through DisplaySurfaces::words.
struct DisplayRefreshWords {
  int32_t hold;
  uint32_t directOutput;
  uint32_t changed;  // a refresh was held back by an active double buffer
};
// The words of a display (shared zero words when the display library gives
// none).
DisplayRefreshWords& RefreshWordsOf(const Display* display);
// BeginRefresh / EndRefresh counting.
void HoldRefresh(Display* display);
void ReleaseRefresh(Display* display);

struct DrawState {
  DrawOutput* output = nullptr;       // current output, null when there is none
  DrawOutput* fallback = nullptr;     // a display that may stand in for a missing output
  uint32_t alphaWrite = 0xFFFFFFFFu;  // all ones: none set
  int32_t alphaBlendMode = 0;         // 0, 1 or 2
  int32_t maskMode = 2;               // mask mode of the drawing state
};
DrawState& CurrentDrawState();

// A shown sprite's rectangle on the current background picture.
struct SpriteRect {
  int32_t x, y, w, h;
};

struct SafeBltHooks {
  // Number of shown sprites on the current picture; rect(i) gives each.
  int (*spriteCount)() = nullptr;
  SpriteRect (*spriteRect)(int index) = nullptr;
  // The layer compositor: pass 1 background and layers, pass 2 the shown
  // sprites, 3 both; into the display's work bitmap.
  void (*redraw)(VmState* ctx, Display* display, int32_t x, int32_t y, int32_t w, int32_t h,
                 int pass) = nullptr;
  // Size of the current background picture (the display's size when null).
  void (*pictureSize)(int32_t* w, int32_t* h) = nullptr;
};
void SetSafeBltHooks(const SafeBltHooks& hooks);

// What SafeBlt reads of a display output: the bitmaps it draws into and the
// words that choose its path.
struct DisplaySurfaces {
  Bitmap* screen = nullptr;                 // the window's bitmap
  Bitmap* work = nullptr;                   // the unscaled drawing bitmap of a scaled display, or null
  int32_t width = 0, height = 0;            // the canvas
  int32_t scaleWidth = 0, scaleHeight = 0;  // both above 0 while scaling is on
  uint32_t doubleBuffer = 0;                // script double buffering: the window waits for Flip
  uint32_t bitmapMode = 0;                  // 1 selects the second drawing path
  DisplayRefreshWords* words = nullptr;     // the display's refresh words
};

// The display refresh (the window side): shows a rectangle of a bitmap, with
// the scale size (0, 0 unscaled), mask and alpha plane of a direct blit.
using DisplayBlitter = void (*)(Bitmap* bitmap, int32_t sx, int32_t sy, Display* display, int32_t dx,
                                int32_t dy, int32_t w, int32_t h, int32_t scaleW, int32_t scaleH,
                                uint32_t flags, Bitmap* mask, Bitmap* alpha);

// The display library's side of SafeBlt, filled in when it opens. Null
// members: a display has no surfaces, and refreshes go nowhere.
struct SafeBltDisplay {
  DisplaySurfaces (*surfaces)(const Display* display) = nullptr;
  DisplayBlitter blit = nullptr;
};
void SetSafeBltDisplay(const SafeBltDisplay& display);

void SafeBlt(VmState* ctx, Bitmap* source, int32_t sx, int32_t sy, Bitmap* target, int32_t dx, int32_t dy,
             int32_t w, int32_t h, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
             uint32_t flags, Bitmap* mask, Bitmap* alpha, const ClipRegion* clip);

// Writes a rectangle of `source` into `target` only where the clip region's
// mask and the source's own mask (or alpha plane) are set. The rectangle
// must already be clipped to the region's rectangle, the source and the
// target. Nothing of the current output is read: the compositor's sprite
// pass draws through shaped regions while no output may be set. False when
// a plane cannot be locked or the scratch plane cannot grow (nothing drawn).
bool BlitThroughRegionMask(Bitmap* source, int32_t sx, int32_t sy, Bitmap* target, int32_t dx, int32_t dy,
                           int32_t w, int32_t h, Bitmap* mask, Bitmap* alpha, const ClipRegion* clip);

// Shows a rectangle of a bitmap on a display (flag 0x01: scaled refresh of
// the scaling engine; 0x80: even while refreshes are held; 0x02/0x04: past
// an active double buffer).
void RefreshDisplayRect(Bitmap* bitmap, int32_t sx, int32_t sy, Display* display, int32_t dx, int32_t dy,
                        int32_t w, int32_t h, uint32_t flags);

// Re-shows a rectangle of a display from its buffers.
void RedrawDisplayRect(VmState* ctx, int32_t x, int32_t y, Display* display, int32_t dx, int32_t dy,
                       int32_t w, int32_t h);

// The scratch plane's current size in bytes (it only grows).
size_t SafeBltScratchSize();

}  // namespace qz
