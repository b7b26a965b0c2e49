/*
 * Keeps a list of satellite records on each display and tells their callbacks about frames, fills,
 * lines, pixels, size changes and frame waits. The notify functions build a message and hand it to
 * one shared walk, which tolerates callbacks that change the list or draw again. The C entry
 * points at the end let satellites attach, leave, redraw or resize their display and feed input
 * into it. Those taking a satellite first look its address up in the display lists, and the
 * redraw, resize and input calls do nothing while host calls are blocked.
 */
#include "display/display_satellites.h"

#include <atomic>
#include <cstring>

#include "base/error_codes.h"
#include "base/event_types.h"
#include "base/memory.h"
#include "display/display.h"
#include "scene/picture.h"
#include "display/display_object.h"
#include "display/display_refresh.h"
#include "display/display_state.h"
#include "platform/linux/mutex.h"
#include "platform/linux/systime.h"
#include "platform/linux/wakeup.h"
#include "raster/adapter_bitmap.h"
#include "raster/bitmap.h"
#include "raster/safeblt.h"
#include "runtime/event_queue.h"

namespace qz {

namespace {

// g_displayLib.satelliteCaller: the satellite whose own host call (a refresh
// or a resize) is running; the walks that call causes leave it out.

// Walks nest when a satellite's call draws or refreshes again. Each level
// keeps its progress in its own bit of the records' done word, so an inner
// walk never makes an outer one call a satellite twice; beyond the deepest
// level satellites are not called, which also stops a satellite that keeps
// refreshing from its own calls.
constexpr int kMaxWalkDepth = 8;

// The downcast holds because AttachSatellite allocates each record it links as a full
// DisplaySatellite, not just the public base.
DisplaySatellite* Next(const QzDisplaySatellite* s) { return static_cast<DisplaySatellite*>(s->next); }

class ListLock : public OptionalMutexLock {
 public:
  ListLock() : OptionalMutexLock(DisplayListMutex()) {}
};

// Compares addresses only and never reads through `satellite`, so a pointer to a record that has
// left the list simply gives false.
bool Carries(const Display* d, const void* satellite) {
  for (const QzDisplaySatellite* s = d->satellites; s != nullptr; s = s->next)
    if (s == satellite) return true;
  return false;
}

// The display carrying `satellite`, found by pointer comparison; null when
// none does. Callers hold the list lock.
Display* OwnerOf(const void* satellite) {
  if (satellite == nullptr) return nullptr;
  for (Display* d = FirstDisplay(); d != nullptr; d = NextDisplay(d))
    if (Carries(d, satellite)) return d;
  return nullptr;
}

// The same under the list lock, for the host calls that then work on the
// display without it.
Display* LockedOwnerOf(const void* satellite) {
  ListLock lock;
  return OwnerOf(satellite);
}

// The walk itself: `call` fills the message for one satellite and calls it.
template <typename Call>
void Walk(Display* display, bool enabledOnly, bool* sawDisabled, Call call) {
  if (display == nullptr || display->satellites == nullptr ||
      g_displayLib.satelliteWalkDepth >= kMaxWalkDepth)
    return;
  // The depth is counted across all displays: the outermost walk uses bit value 1, a walk two
  // levels further in uses 4, and the eight levels together use the low eight bits.
  const uint32_t bit = 1u << g_displayLib.satelliteWalkDepth;
  // Marks left by an earlier walk at this depth would otherwise make this one skip those
  // satellites.
  for (QzDisplaySatellite* s = display->satellites; s != nullptr; s = s->next) s->done &= ~bit;
  ++g_displayLib.satelliteWalkDepth;
  for (;;) {
    DisplaySatellite* pick = nullptr;
    for (DisplaySatellite* s = display->satellites; s != nullptr; s = Next(s)) {
      // The caller is passed over without being marked; the done bit alone decides for the others,
      // so each scan ends at the first satellite still waiting. If A's callback removes B, the
      // next scan no longer meets B and the walk ends without touching its memory.
      if ((s->done & bit) != 0 || s == g_displayLib.satelliteCaller) continue;
      if (s->callKind == QZ_SATCALL_FOREIGN || s->callback == nullptr) {
        s->done |= bit;
        continue;
      }
      if (enabledOnly && s->enabled == 0) {
        s->done |= bit;
        if (sawDisabled != nullptr) *sawDisabled = true;
        continue;
      }
      pick = s;
      break;
    }
    if (pick == nullptr) break;
    // Marked before the call: the callback may free its own record.
    pick->done |= bit;
    call(pick);
    // The list may have changed in any way: start again from the head.
  }
  --g_displayLib.satelliteWalkDepth;
}

// Runs a host call on behalf of `satellite`, leaving it out of the walks the
// call causes.
class CallerScope {
 public:
  // The previous caller is saved rather than reset to null, because one satellite's host call can
  // set off another's, and the outer one must still be left out afterwards.
  explicit CallerScope(DisplaySatellite* s) : saved_(g_displayLib.satelliteCaller) {
    g_displayLib.satelliteCaller = s;
  }
  ~CallerScope() { g_displayLib.satelliteCaller = saved_; }
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  DisplaySatellite* saved_;
};

void RefreshWhole(Display* d) { RedrawDisplayRect(nullptr, 0, 0, d, 0, 0, d->width, d->height); }

// Turns PostEvent's 1 for success into this file's 0. Negative coordinates pass through the
// unsigned parameters with their bits kept, so -1 travels as 4294967295.
int Post(Display* d, int type, int32_t a, int32_t b, int32_t c) {
  return PostEvent(d, type, static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c),
                   0) == 1
             ? 0
             : ERR_ADDSYSEVENT;
}

int FeedInput(Display* d, int32_t code, int32_t v1, int32_t v2, int32_t v3) {
  // Codes in this range carry a position in the first two values. A new code numbered between them
  // would overwrite the last mouse position too.
  if (code >= QZ_SATINPUT_MOVE && code <= QZ_SATINPUT_WHEEL) {
    Shared(d->input.lastMouseX).store(v1);
    Shared(d->input.lastMouseY).store(v2);
  }
  switch (code) {
    // A move posts no event; it only leaves a time and a flag, with the flag raised last.
    case QZ_SATINPUT_MOVE:
      Shared(d->input.pointerMovedTime).store(GetTimeSeconds());
      Shared(d->input.pointerMoved).store(1);
      return 0;
    case QZ_SATINPUT_LEFT: Shared(d->input.mouseLeft).store(v3); return Post(d, EVT_LEFTMOUSE, v1, v2, v3);
    case QZ_SATINPUT_RIGHT: Shared(d->input.mouseRight).store(v3); return Post(d, EVT_RIGHTMOUSE, v1, v2, v3);
    case QZ_SATINPUT_MIDDLE: Shared(d->input.mouseMid).store(v3); return Post(d, EVT_MIDMOUSE, v1, v2, v3);
    case QZ_SATINPUT_WHEEL: return Post(d, v3 != 0 ? EVT_WHEELDOWN : EVT_WHEELUP, v1, v2, 0);
    // keyState has two halves: ordinary keys start at 0 and raw keys at kKeyCodeCount. A code
    // outside the range leaves the array alone but is still posted, with the key's state first and
    // its code last.
    case QZ_SATINPUT_KEY:
      if (v1 >= 0 && v1 < kKeyCodeCount) Shared(d->input.keyState[v1]).store(static_cast<uint8_t>(v2));
      return Post(d, EVT_KEY, v2, 0, v1);
    case QZ_SATINPUT_CHAR: return Post(d, EVT_VANILLAKEY, 1, 0, v1);
    case QZ_SATINPUT_DROP: return Post(d, EVT_DROPFILE, v1, v2, 0);
    case QZ_SATINPUT_RAWKEY:
      if (v1 >= 0 && v1 < kKeyCodeCount)
        Shared(d->input.keyState[kKeyCodeCount + v1]).store(static_cast<uint8_t>(v2));
      return Post(d, EVT_RAWKEY, v2, 0, v1);
    default: return ERR_WRONGUSAGE;
  }
}

}  // namespace

void SetSatelliteRefusal(SatelliteRefusal refusal) { g_displayLib.satelliteRefusal = refusal; }
void SetSatelliteHostCallsBlocked(bool blocked) { g_displayLib.satelliteCallsBlocked.store(blocked); }
bool SatelliteHostCallsBlocked() { return g_displayLib.satelliteCallsBlocked.load(); }

// The scale size counts only when both sides are positive. A window of 800x600 with a 640x480
// picture and no scaling gives 640x480; with a scale size of 1280x960 it gives that instead.
void SatelliteViewSize(const Display* d, int32_t* width, int32_t* height) {
  if (d->scaleWidth > 0 && d->scaleHeight > 0) {
    *width = d->scaleWidth;
    *height = d->scaleHeight;
  } else if (d->bgpic != nullptr) {
    *width = d->bgpic->width;
    *height = d->bgpic->height;
  } else {
    *width = d->width;
    *height = d->height;
  }
}

int AttachSatellite(Display* display, QzSatelliteCallback callback, void* userdata, QzAdapterTag* tags,
                    uint32_t kind, DisplaySatellite** out) {
  *out = nullptr;
  // Held from the listing check until the record is linked, so the display cannot leave the list
  // in between.
  ListLock lock;
  if (display == nullptr || callback == nullptr || !DisplayListed(display)) return ERR_SATELLITE;
  if (display->doubleBufferHardware != 0) return ERR_SATELLITE;
  if (g_displayLib.satelliteRefusal != nullptr && g_displayLib.satelliteRefusal(display))
    return ERR_SATELLITE;
  // The next pointer and done word are not assigned below, so the list's end and the walk marks
  // depend on the record arriving zeroed.
  auto* s = static_cast<DisplaySatellite*>(MemAlloc(sizeof(DisplaySatellite), 1));
  if (s == nullptr) return ERR_MEM;
  s->callback = callback;
  s->userdata = userdata;
  s->callKind = kind;
  s->enabled = 1;
  s->display = display;
  int32_t w = 0, h = 0;
  SatelliteViewSize(display, &w, &h);
  // Tags work in both directions: width and height are written back into the caller's array, while
  // the two words are copied into the record. Unknown tags are passed over.
  for (QzAdapterTag* t = tags; t != nullptr && t->tag != QZ_SATTAG_END; ++t) {
    switch (t->tag) {
      case QZ_SATTAG_WIDTH: t->value = static_cast<uintptr_t>(w); break;
      case QZ_SATTAG_HEIGHT: t->value = static_cast<uintptr_t>(h); break;
      case QZ_SATTAG_WORD1: s->tagWord1 = t->value; break;
      case QZ_SATTAG_WORD2: s->tagWord2 = t->value; break;
      default: break;
    }
  }
  // Appending at the tail makes walks call satellites in the order they were attached.
  if (display->satellites == nullptr) {
    display->satellites = s;
  } else {
    QzDisplaySatellite* last = display->satellites;
    while (last->next != nullptr) last = last->next;
    last->next = s;
  }
  *out = s;
  return 0;
}

void FreeDisplaySatellites(Display* display) {
  if (display == nullptr) return;
  ListLock lock;
  QzDisplaySatellite* s = display->satellites;
  // The list is detached before any record is freed, so the display never points at released
  // memory. Callbacks are not told.
  display->satellites = nullptr;
  while (s != nullptr) {
    QzDisplaySatellite* next = s->next;
    MemFree(s);
    s = next;
  }
}

void NotifySatellitesFrame(Display* display, Bitmap* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                           int32_t w, int32_t h, Bitmap* alpha) {
  if (display == nullptr || display->satellites == nullptr || source == nullptr) return;
  QzSatelliteFrame frame{};
  // Both locks live until the function returns, which keeps the pixel addresses in the frame
  // usable during the callbacks, but not after them.
  ScopedPixelLock pixels, alphaPixels;
  void* handle = BitmapGetHandle(source);
  const bool videoMemory = source->offscreen != 0 && AdapterKeepsVideoBitmaps();
  // The two handle kinds leave row length and format at zero; only the memory kind fills them in.
  if (videoMemory && source->sync == 0) {
    frame.storageKind = QZ_SATSTORAGE_OFFSCREEN;
    frame.storage = handle;
  } else if (videoMemory || AdapterKeepsBitmaps()) {
    frame.storageKind = QZ_SATSTORAGE_ADAPTER;
    frame.storage = handle;
  } else {
    // Without readable pixels there is nothing to describe, so no satellite hears of this frame.
    if (!pixels.Take(source, 0)) return;
    frame.storageKind = QZ_SATSTORAGE_MEMORY;
    frame.storage = pixels->pixels;
    frame.rowLength = pixels->rowLength;
    frame.format = pixels->format;
  }
  frame.width = source->width;
  frame.height = source->height;
  // A missing alpha plane does not stop the frame; its alpha fields just stay zero.
  if (alphaPixels.Take(alpha, 0)) {
    frame.alpha = alphaPixels->pixels;
    frame.alphaRowLength = alphaPixels->rowLength;
  }
  // Width and height above describe the whole bitmap, these fields the changed part. A 320x200
  // rectangle that BlitToDisplay scaled to 640x400 arrives with source corner (0, 0) and a 640x400
  // rectangle.
  frame.srcX = sx;
  frame.srcY = sy;
  frame.dstX = dx;
  frame.dstY = dy;
  frame.rectWidth = w;
  frame.rectHeight = h;
  // Disabled satellites get frames as well; `enabled` is consulted only for the frame wait.
  Walk(display, false, nullptr, [&](DisplaySatellite* s) {
    QzSatelliteFrame copy = frame;  // each satellite gets it as filled
    s->callback(s, QZ_SATCODE_FRAME, &copy, s->userdata);
  });
}

void NotifySatellitesFill(Display* display, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
  Walk(display, false, nullptr, [&](DisplaySatellite* s) {
    QzSatelliteFill m{x, y, w, h, color};
    s->callback(s, QZ_SATCODE_FILL, &m, s->userdata);
  });
}

void NotifySatellitesLine(Display* display, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color) {
  Walk(display, false, nullptr, [&](DisplaySatellite* s) {
    QzSatelliteLine m{x1, y1, x2, y2, color};
    s->callback(s, QZ_SATCODE_LINE, &m, s->userdata);
  });
}

void NotifySatellitesPixel(Display* display, int32_t x, int32_t y, uint32_t color) {
  Walk(display, false, nullptr, [&](DisplaySatellite* s) {
    QzSatellitePixel m{x, y, color};
    s->callback(s, QZ_SATCODE_PIXEL, &m, s->userdata);
  });
}

void NotifySatellitesSize(Display* display) {
  if (display == nullptr) return;
  Walk(display, false, nullptr, [&](DisplaySatellite* s) {
    QzSatelliteSize m{};
    // Measured anew for each satellite, since an earlier callback may have resized the display.
    SatelliteViewSize(display, &m.width, &m.height);
    s->callback(s, QZ_SATCODE_SIZE, &m, s->userdata);
  });
}

// Gives 1 when a disabled satellite was passed over, and 0 otherwise, also when the display has no
// satellites.
int NotifySatellitesFrameWait(Display* display) {
  bool sawDisabled = false;
  Walk(display, true, &sawDisabled,
       [&](DisplaySatellite* s) { s->callback(s, QZ_SATCODE_VWAIT, nullptr, s->userdata); });
  return sawDisabled ? 1 : 0;
}

}  // namespace qz

using qz::Display;
using qz::DisplaySatellite;

extern "C" {

QzDisplaySatellite* AddDisplayHook(void* display, QzSatelliteCallback callback, void* userdata,
                                   QzAdapterTag* tags, uint32_t kind) noexcept {
  DisplaySatellite* s = nullptr;
  // The error code is dropped here; a C caller learns of a refusal only through the null result.
  qz::AttachSatellite(static_cast<Display*>(display), callback, userdata, tags, kind, &s);
  return s;
}

void RemoveDisplayHook(QzDisplaySatellite* satellite) noexcept {
  qz::ListLock lock;
  Display* d = qz::OwnerOf(satellite);
  // An address that no display carries is neither read nor freed.
  if (d == nullptr) return;
  if (d->satellites == satellite) {
    d->satellites = qz::Next(satellite);
  } else {
    QzDisplaySatellite* before = d->satellites;
    while (before->next != satellite) before = before->next;  // OwnerOf found it in this list
    before->next = satellite->next;
  }
  qz::MemFree(satellite);
}

int QzRefreshDisplayByHandle(void* handle) noexcept {
  // A blocked call answers 0, so the caller cannot tell it from a completed redraw.
  if (qz::SatelliteHostCallsBlocked()) return 0;
  Display* d = qz::FindDisplayByWindow(handle);
  if (d == nullptr) return qz::ERR_FINDDISPLAY;
  qz::RefreshWhole(d);
  return 0;
}

int QzRefreshSatelliteDisplay(QzDisplaySatellite* satellite) noexcept {
  if (qz::SatelliteHostCallsBlocked()) return 0;
  Display* d = qz::LockedOwnerOf(satellite);
  if (d == nullptr) return qz::ERR_FINDDISPLAY;
  // Set before the redraw, so the satellite that asked is not sent the frames its own request
  // causes.
  qz::CallerScope caller(static_cast<DisplaySatellite*>(satellite));
  qz::RefreshWhole(d);
  return 0;
}

int QzSatelliteResizeDisplay(QzDisplaySatellite* satellite, int32_t width, int32_t height) noexcept {
  if (qz::SatelliteHostCallsBlocked()) return 0;
  Display* d = qz::LockedOwnerOf(satellite);
  if (d == nullptr) return qz::ERR_FINDDISPLAY;
  qz::CallerScope caller(static_cast<DisplaySatellite*>(satellite));
  // The size event is posted only after the resize succeeds, and carries the requested size. An
  // error returns first, without an event.
  if (int err = qz::ResizeDisplay(nullptr, d, width, height, qz::kKeepPosition, qz::kKeepPosition,
                                  d->smoothScale != 0))
    return err;
  return qz::Post(d, qz::EVT_SIZEWINDOW, width, height, 0);
}

int QzSatelliteFeedInput(void* display, QzDisplaySatellite* satellite, int32_t code, int32_t value1,
                         int32_t value2, int32_t value3) noexcept {
  if (qz::SatelliteHostCallsBlocked()) return 0;
  int err = 0;
  {
    // Held while the display is written, so it cannot leave the list meanwhile.
    qz::ListLock lock;
    // The listing test must come first: Carries reads the display's memory, which is valid only
    // for a listed display.
    if (!qz::DisplayListed(display) || !qz::Carries(static_cast<Display*>(display), satellite))
      return qz::ERR_FINDDISPLAY;
    err = qz::FeedInput(static_cast<Display*>(display), code, value1, value2, value3);
  }
  // Wakes the loop after the lock is released, and also when the input code was rejected.
  qz::WakeEventLoop();
  return err;
}

}  // extern "C"
