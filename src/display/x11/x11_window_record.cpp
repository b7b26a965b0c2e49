#include "display/x11/x11_window_record.h"

#include <X11/extensions/scrnsaver.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "display/x11/x11_backend_state.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/screen_connection.h"
#include "display/x11/x_property32.h"

namespace qz {

namespace {

constexpr int kIconSizes[5] = {16, 24, 32, 48, 256};

uint32_t BuiltInIconPixel(int size, int x, int y) {
  // A blue disc with a light ring: the player's own mark.
  // The square root of the exact sum of squares (the coordinates are halves):
  // the same value as std::hypot, at a third of its cost on every start.
  const double c = (size - 1) / 2.0, dx = x - c, dy = y - c;
  const double r = std::sqrt(dx * dx + dy * dy) / (size / 2.0);
  if (r > 1.0) return 0;
  if (r > 0.8) return 0xFFE0E8F0u;
  return 0xFF2050C0u + static_cast<uint32_t>((1.0 - r) * 0x30) * 0x010101u;
}

}  // namespace

void SetWindowIcons(const std::vector<WindowIcon>& icons) {
  g_x11.scriptIcons.clear();
  g_x11.iconWords.clear();
  g_x11.iconWords.shrink_to_fit();
  g_x11.iconsStored = 0;
  for (const WindowIcon& i : icons) {
    for (int s : kIconSizes) {
      if (i.width == s && i.height == s &&
          i.pixels.size() == static_cast<size_t>(s) * static_cast<size_t>(s)) {
        g_x11.scriptIcons.push_back(i);
      }
    }
  }
}

namespace {

// The words of the "_NET_WM_ICON" array in order, a run at a time: for each
// size {width, height, pixels row by row}, the script's icon of that size or
// the built-in one.
class IconWords {
 public:
  // Writes the next words (at most `room`) to `out`; 0 at the end.
  size_t Next(unsigned long* out, size_t room) {
    size_t n = 0;
    while (n < room && image_ < std::size(kIconSizes)) {
      const int s = kIconSizes[image_];
      if (header_ < 2) {
        if (header_ == 0) own_ = ScriptIcon(s);
        out[n++] = static_cast<unsigned long>(s);
        ++header_;
        continue;
      }
      const size_t at = static_cast<size_t>(y_) * static_cast<size_t>(s);
      while (n < room && x_ < s) {
        out[n++] = own_ ? own_->pixels[at + static_cast<size_t>(x_)] : BuiltInIconPixel(s, x_, y_);
        ++x_;
      }
      if (x_ < s) break;
      x_ = 0;
      if (++y_ == s) {
        y_ = 0;
        header_ = 0;
        ++image_;
      }
    }
    return n;
  }

 private:
  static const WindowIcon* ScriptIcon(int size) {
    for (const WindowIcon& i : g_x11.scriptIcons) {
      if (i.width == size) return &i;
    }
    return nullptr;
  }
  size_t image_ = 0;
  int header_ = 0;  // words of the image's size written
  int x_ = 0, y_ = 0;
  const WindowIcon* own_ = nullptr;
};

constexpr size_t IconArrayWords() {
  size_t words = 0;
  for (int s : kIconSizes) words += 2 + static_cast<size_t>(s) * static_cast<size_t>(s);
  return words;  // 69706
}

}  // namespace

std::vector<unsigned long> WindowIconArray() {
  std::vector<unsigned long> array(IconArrayWords());
  IconWords words;
  words.Next(array.data(), array.size());
  return array;
}

void StoreWindowIcon(::Display* dpy, Window window, Atom property) {
  // Format 32 properties travel as C longs. Made whole, the array would be
  // over half a megabyte, made and first touched by every start, where a
  // few kilobytes serve: the first window gets its words a piece at a time
  // as they are made. A run that opens a second window is likely to open
  // more, and making the words costs more than sending them: from then on
  // they are made once and kept as the 32-bit words they are on the wire
  // (278 KB).
  constexpr size_t kPiece = 2048;
  if (g_x11.iconWords.empty() && g_x11.iconsStored++ == 0) {
    unsigned long run[kPiece];
    IconWords words;
    int mode = PropModeReplace;
    while (size_t n = words.Next(run, std::size(run))) {
      XChangeProperty(dpy, window, property, XA_CARDINAL, 32, mode,
                      reinterpret_cast<const unsigned char*>(run), static_cast<int>(n));
      mode = PropModeAppend;
    }
    return;
  }
  if (g_x11.iconWords.empty()) {
    g_x11.iconWords.resize(IconArrayWords());
    IconWords words;
    unsigned long run[kPiece];
    for (size_t at = 0; size_t n = words.Next(run, std::size(run)); at += n) {
      std::copy(run, run + n, g_x11.iconWords.begin() + static_cast<ptrdiff_t>(at));
    }
  }
  // The same pieces as the first window's: servers store a property that
  // grows by appends more cheaply than one that arrives in one large
  // request.
  for (size_t at = 0; at < g_x11.iconWords.size(); at += kPiece) {
    const size_t n = std::min(kPiece, g_x11.iconWords.size() - at);
    ChangeProperty32(dpy, window, property, XA_CARDINAL, at == 0 ? PropModeReplace : PropModeAppend,
                     g_x11.iconWords.data() + at, n);
  }
}

Region MakeVideoClipRegion(int width, int height, const XRectangle* rects, int count, int offsetX,
                           int offsetY) {
  if (count <= 0) return nullptr;
  // Overlapping videos must all stay uncovered: their rectangles are joined
  // by union before they are cut out of the window area.
  Region videos = XCreateRegion();
  for (int i = 0; i < count; ++i) {
    XRectangle r = rects[i];
    r.x = static_cast<short>(r.x + offsetX);
    r.y = static_cast<short>(r.y + offsetY);
    XUnionRectWithRegion(&r, videos, videos);
  }
  Region clip = XCreateRegion();
  XRectangle all{static_cast<short>(offsetX), static_cast<short>(offsetY), static_cast<unsigned short>(width),
                 static_cast<unsigned short>(height)};
  XUnionRectWithRegion(&all, clip, clip);
  XSubtractRegion(clip, videos, clip);
  XDestroyRegion(videos);
  return clip;
}

void ReadFrameExtents(::Display* dpy, Window window, int* left, int* top, int* horizontal, int* vertical) {
  *left = *top = *horizontal = *vertical = 0;
  // Interned for good (a name that does not exist yet is not remembered by
  // the client, and asking again would be a round trip every time); the
  // property read waits for every request before it, no sync needed.
  Atom extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
  if (extents == None) return;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, window, extents, 0, 0x7FFFFFFF, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) != Success) {
    return;
  }
  if (data && type == XA_CARDINAL && format == 32 && count == 4) {
    const long* v = reinterpret_cast<const long*>(data);
    *left = static_cast<int>(v[0]);
    *top = static_cast<int>(v[2]);
    *horizontal = static_cast<int>(v[0] + v[1]);
    *vertical = static_cast<int>(v[2] + v[3]);
  }
  if (data) XFree(data);
}

void SetScreenSaverEnabled(DisplayWindow* record, int enable) {
  ScreenConnection* sc = record->connection;
  if (!sc) return;
  // Count the windows that want the screen saver off: it is suspended with
  // the first and resumed when the last of them closes.
  if (!enable) {
    if (record->screenSaverOff) return;
    record->screenSaverOff = 1;
    if (g_x11.screenSaverHolds++ > 0) return;
  } else {
    if (!record->screenSaverOff) return;
    record->screenSaverOff = 0;
    if (--g_x11.screenSaverHolds > 0) return;
  }
  if (enable == g_x11.screenSaverState) return;
  BindDeferredLibrary(OptLib::Xss);
  int eventBase, errorBase, major = 0, minor = 0;
  if (OptLibHandle(OptLib::Xss) != nullptr &&
      OptFunction<decltype(&XScreenSaverQueryExtension)>(OPT_XScreenSaverQueryExtension)(
          sc->display, &eventBase, &errorBase) &&
      OptFunction<decltype(&XScreenSaverQueryVersion)>(OPT_XScreenSaverQueryVersion)(sc->display, &major,
                                                                                     &minor) &&
      (major > 1 || (major == 1 && minor >= 1))) {
    OptFunction<decltype(&XScreenSaverSuspend)>(OPT_XScreenSaverSuspend)(sc->display, enable ? False : True);
    XResetScreenSaver(sc->display);
  } else if (!enable) {
    XGetScreenSaver(sc->display, &g_x11.savedTimeout, &g_x11.savedInterval, &g_x11.savedBlanking,
                    &g_x11.savedExposures);
    XSetScreenSaver(sc->display, 0, 0, DontPreferBlanking, DefaultExposures);
  } else {
    XSetScreenSaver(sc->display, g_x11.savedTimeout, g_x11.savedInterval, g_x11.savedBlanking,
                    g_x11.savedExposures);
  }
  XFlush(sc->display);
  g_x11.screenSaverState = enable;
}

int ScreenSaverHolds() { return g_x11.screenSaverHolds; }

void NoteAskedWindowSize(DisplayWindow* w, int width, int height, unsigned long serial) {
  if (serial == 0) {
    // A new window: it has the size it was made with.
    w->askedCount = 0;
    w->askedSerial = 0;
    w->knownWidth = width;
    w->knownHeight = height;
    return;
  }
  w->askedSerial = serial;
  if (w->askedCount == 0) {
    // The size it has already: no report to wait for.
    if (width == w->knownWidth && height == w->knownHeight) return;
    // Until the new size is reported, a late report may still tell the old.
    w->askedWidth[0] = w->knownWidth;
    w->askedHeight[0] = w->knownHeight;
    w->askedCount = 1;
  } else if (w->askedCount == DisplayWindow::kAskedSizes) {
    std::copy(w->askedWidth + 1, w->askedWidth + w->askedCount, w->askedWidth);
    std::copy(w->askedHeight + 1, w->askedHeight + w->askedCount, w->askedHeight);
    --w->askedCount;
  }
  w->askedWidth[w->askedCount] = width;
  w->askedHeight[w->askedCount] = height;
  ++w->askedCount;
}

bool MadeBefore(unsigned long serial, unsigned long request) {
  // Serials wrap around: the difference tells which came first.
  return request != 0 && static_cast<long>(serial - request) < 0;
}

ReportedSize ClassifyReportedSize(DisplayWindow* w, int width, int height, unsigned long serial) {
  if (MadeBefore(serial, w->askedSerial)) return ReportedSize::kStale;
  w->knownWidth = width;
  w->knownHeight = height;
  if (w->askedCount == 0) return ReportedSize::kOther;
  const int newest = w->askedCount - 1;
  if (width == w->askedWidth[newest] && height == w->askedHeight[newest]) {
    // The newest request is answered: an older size is somebody's again.
    w->askedCount = 0;
    return ReportedSize::kAsked;
  }
  for (int i = 0; i < newest; ++i)
    if (width == w->askedWidth[i] && height == w->askedHeight[i]) return ReportedSize::kAsked;
  return ReportedSize::kOther;
}

void NoteShowHideRequest(DisplayWindow* w, unsigned long serial, unsigned long echoSerial, int echoType) {
  w->showHideSerial = serial;
  w->echoSerial = echoSerial;
  w->echoType = echoType;
}

MapChange ClassifyMapChange(DisplayWindow* w, int type, unsigned long serial) {
  if (MadeBefore(serial, w->showHideSerial)) return MapChange::kStale;
  if (w->echoSerial != 0 && serial == w->echoSerial && type == w->echoType) {
    w->echoSerial = 0;
    return MapChange::kEcho;
  }
  return MapChange::kOther;
}

}  // namespace qz
