#include "x11window_fixture.h"  // gtest before Xlib's macros

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/error_codes.h"

namespace qz::xtest {
namespace {

using X11WindowTest = XDisplayTest;

std::string WindowName(::Display* dpy, Window w) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(dpy, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

TEST_F(X11WindowTest, StartUpWithoutDeclarationsOpensCentredDefaultWindow) {
  ASSERT_EQ(OpenInitialDisplays(vm, nullptr, nullptr), 0);
  Display* d = CurrentDisplay();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->head.idNumber, 1);
  EXPECT_EQ(NextDisplay(d), nullptr);
  int x, y;
  unsigned w, h;
  ASSERT_TRUE(client->Geometry(WindowId(d), &x, &y, &w, &h));
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
  EXPECT_EQ(x, (1024 - 640) / 2);
  EXPECT_EQ(y, (768 - 480) / 2);
  EXPECT_EQ(WindowName(dpy(), WindowId(d)), "Quazelite");
  EXPECT_EQ(d->borderLeft + d->borderTop + d->borderWidth + d->borderHeight, 0);  // no window manager
}

class X11ManagedWindowTest : public XDisplayTest {
 protected:
  void SetUp() override {
    QZ_REQUIRE_TOOLS("openbox");
    XDisplayTest::SetUp();
  }
  xbench::XvfbServer::Options ServerOptions() override {
    xbench::XvfbServer::Options o;
    o.windowManager = true;
    return o;
  }
};

// Under a window manager the default window (which cannot be resized) is
// centred with the frame the window manager puts around it: a frame
// measured on a resizable window has a handle at the bottom that this one
// lacks, and centred it too high. The frame the window manager then
// announces on the window is the one the start used.
TEST_F(X11ManagedWindowTest, DefaultWindowIsCentredWithItsOwnFrame) {
  ASSERT_EQ(OpenInitialDisplays(vm, nullptr, nullptr), 0);
  Display* d = CurrentDisplay();
  ASSERT_NE(d, nullptr);
  ASSERT_GT(d->borderTop, 0);
  EXPECT_EQ(d->x, (1024 - (640 + d->borderWidth)) / 2);
  EXPECT_EQ(d->y, (768 - (480 + d->borderHeight)) / 2);
  std::vector<long> extents;
  for (int i = 0; i < 100 && extents.size() != 4; ++i) {
    Pump(20);
    extents = Property(WindowId(d), "_NET_FRAME_EXTENTS");
  }
  ASSERT_EQ(extents.size(), 4u);
  Pump();
  EXPECT_EQ(d->borderLeft, extents[0]);
  EXPECT_EQ(d->borderTop, extents[2]);
  EXPECT_EQ(d->borderWidth, extents[0] + extents[1]);
  EXPECT_EQ(d->borderHeight, extents[2] + extents[3]);
  EXPECT_EQ(d->y, (768 - (480 + extents[2] + extents[3])) / 2);
}

TEST_F(X11WindowTest, DeclaredFirstDisplayReachesTheWindow) {
  AppletBody& body = GetAppletBody();
  ResourceDecl decl;
  decl.type = 10;
  decl.id = 1;
  decl.Field("title").text = "Declared";
  decl.Field("x").number = 30;
  decl.Field("y").number = 40;
  decl.Field("width").number = 320;
  decl.Field("height").number = 200;
  decl.Field("flags").number = DISPF_ACTIVE;
  body.decls.push_back(decl);
  ASSERT_EQ(OpenInitialDisplays(vm, nullptr, nullptr), 0);
  Display* d = CurrentDisplay();
  ASSERT_NE(d, nullptr);
  int x, y;
  unsigned w, h;
  ASSERT_TRUE(client->Geometry(WindowId(d), &x, &y, &w, &h));
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 40);
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(h, 200u);
  EXPECT_EQ(WindowName(dpy(), WindowId(d)), "Declared");
}

TEST_F(X11WindowTest, SizeHintsMotifHintsDndAndIcon) {
  struct Case {
    uint32_t flags;
    long hintFlags;  // size hints
    long motif0, motif1;
  } cases[] = {
      {0, PPosition | PMinSize | PMaxSize, 1, 1 + 0x12},
      {DISPF_SIZEABLE, PPosition, 1, 1},
      {DISPF_BORDERLESS, PPosition | PMinSize | PMaxSize, 3, 1 + 0x12},
      {DISPF_FIXED | DISPF_NOCLOSE | DISPF_NOHIDE, PPosition | PMinSize | PMaxSize, 1, 9 + 0x20 + 4 + 0x12},
  };
  int id = 1;
  for (const Case& c : cases) {
    Display* d = Open(id++, [&](Display* r) {
      r->flags = c.flags;
      r->width = 300;
      r->height = 200;
    });
    Window w = WindowId(d);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(dpy(), w, &hints, &supplied));
    EXPECT_EQ(hints.flags, c.hintFlags) << c.flags;
    if (!(c.flags & DISPF_SIZEABLE)) {
      EXPECT_EQ(hints.min_width, 300);
      EXPECT_EQ(hints.max_width, 300);
      EXPECT_EQ(hints.min_height, 200);
      EXPECT_EQ(hints.max_height, 200);
    }
    std::vector<long> motif = Property(w, "_MOTIF_WM_HINTS");
    ASSERT_EQ(motif.size(), 5u);
    EXPECT_EQ(motif[0], c.motif0) << c.flags;
    EXPECT_EQ(motif[1], c.motif1) << c.flags;
    EXPECT_EQ(motif[2], 0);
    Atom type;
    std::vector<long> dnd = Property(w, "XdndAware", &type);
    ASSERT_EQ(dnd.size(), 1u);
    EXPECT_EQ(dnd[0], 5);
    EXPECT_EQ(type, XA_ATOM);
    EXPECT_EQ(Property(w, "_NET_WM_ICON").size(), 69706u);
    std::vector<long> protocols = Property(w, "WM_PROTOCOLS");
    ASSERT_EQ(protocols.size(), 1u);
    EXPECT_EQ(static_cast<Atom>(protocols[0]), XInternAtom(dpy(), "WM_DELETE_WINDOW", True));
  }
  // A display that is not sizeable keeps equal minimum and maximum after a
  // size change.
  Display* d = CurrentDisplay();
  ASSERT_EQ(ResizeDisplay(vm, d, 250, 150, kKeepPosition, kKeepPosition), 0);
  XSizeHints hints{};
  long supplied = 0;
  SyncPlayer(d);
  ASSERT_TRUE(XGetWMNormalHints(dpy(), WindowId(d), &hints, &supplied));
  EXPECT_EQ(hints.min_width, 250);
  EXPECT_EQ(hints.max_width, 250);
  EXPECT_EQ(hints.max_height, 150);
}

TEST_F(X11WindowTest, NetWmStateFollowsMonitorSizeAndAlwaysOnTop) {
  Atom full = XInternAtom(dpy(), "_NET_WM_STATE_FULLSCREEN", False);
  Atom above = XInternAtom(dpy(), "_NET_WM_STATE_ABOVE", False);
  struct Case {
    uint32_t flags;
    int width, height;
    std::vector<long> state;
  } cases[] = {
      {DISPF_BORDERLESS, 1024, 768, {static_cast<long>(full)}},
      {DISPF_BORDERLESS | DISPF_ALWAYSONTOP, 1024, 768, {static_cast<long>(full), static_cast<long>(above)}},
      {DISPF_BORDERLESS, 1023, 768, {}},  // one pixel short of the monitor
      {DISPF_ALWAYSONTOP, 300, 200, {static_cast<long>(above)}},
      {0, 1024, 768, {}},
  };
  int id = 1;
  for (const Case& c : cases) {
    Display* d = Open(id++, [&](Display* r) {
      r->flags = c.flags;
      r->width = c.width;
      r->height = c.height;
    });
    EXPECT_EQ(Property(WindowId(d), "_NET_WM_STATE"), c.state) << c.flags << " " << c.width;
  }
}

// Format 32 property words come back as C longs, sign-extended.
bool SameWord(long read, unsigned long sent) {
  return static_cast<uint32_t>(read) == static_cast<uint32_t>(sent);
}

TEST_F(X11WindowTest, DeclaredIconReplacesTheBuiltInOfItsSize) {
  WindowIcon red{16, 16, std::vector<uint32_t>(256, 0xFFFF0000u)};
  WindowIcon odd{20, 20, std::vector<uint32_t>(400, 0xFF00FF00u)};  // no such slot: left out
  SetWindowIcons({red, odd});
  Display* d = Open(1);
  std::vector<long> icon = Property(WindowId(d), "_NET_WM_ICON");
  // The window gets the icon in pieces: together they are the whole array,
  // word for word, with and without an icon of the script's.
  const std::vector<unsigned long>& merged = WindowIconArray();
  EXPECT_TRUE(std::equal(icon.begin(), icon.end(), merged.begin(), merged.end(), SameWord));
  SetWindowIcons({});
  Display* plain = Open(2);
  const std::vector<unsigned long>& builtIn = WindowIconArray();
  std::vector<long> plainIcon = Property(WindowId(plain), "_NET_WM_ICON");
  EXPECT_TRUE(std::equal(plainIcon.begin(), plainIcon.end(), builtIn.begin(), builtIn.end(), SameWord));
  EXPECT_NE(plainIcon[2], icon[2]);
  ASSERT_EQ(icon.size(), 69706u);
  EXPECT_EQ(icon[0], 16);
  EXPECT_EQ(icon[1], 16);
  EXPECT_EQ(static_cast<uint32_t>(icon[2]), 0xFFFF0000u);
  EXPECT_EQ(static_cast<uint32_t>(icon[2 + 255]), 0xFFFF0000u);
  EXPECT_EQ(icon[2 + 256], 24);  // the next image follows
}

// FNV-1a over the 32-bit words of an icon property.
uint64_t IconDigest(const std::vector<long>& words) {
  uint64_t h = 14695981039346656037ull;
  for (long word : words) {
    uint32_t v = static_cast<uint32_t>(word);
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  return h;
}

TEST_F(X11WindowTest, EveryWindowCarriesTheSameIconWords) {
  // The built-in icon as the first windows of a run have always carried it.
  constexpr uint64_t kBuiltIn = 17816461478209081733ull;
  // The first window of a run, the second and the ones after it get the
  // words in different ways; every one of them carries the same array.
  std::vector<long> builtIn;
  for (int id = 1; id <= 3; ++id) {
    std::vector<long> icon = Property(WindowId(Open(id)), "_NET_WM_ICON");
    ASSERT_EQ(icon.size(), 69706u) << id;
    EXPECT_EQ(IconDigest(icon), kBuiltIn) << id;
    builtIn = icon;
  }
  // New icons reach the next window, and the built-in ones come back.
  SetWindowIcons({WindowIcon{16, 16, std::vector<uint32_t>(256, 0xFFFF0000u)}});
  std::vector<long> red = Property(WindowId(Open(4)), "_NET_WM_ICON");
  ASSERT_EQ(red.size(), 69706u);
  EXPECT_EQ(static_cast<uint32_t>(red[2]), 0xFFFF0000u);
  EXPECT_EQ(static_cast<uint32_t>(red[2 + 255]), 0xFFFF0000u);
  EXPECT_TRUE(std::equal(red.begin() + 258, red.end(), builtIn.begin() + 258));
  SetWindowIcons({});
  EXPECT_EQ(IconDigest(Property(WindowId(Open(5)), "_NET_WM_ICON")), kBuiltIn);
  EXPECT_EQ(IconDigest(Property(WindowId(Open(6)), "_NET_WM_ICON")), kBuiltIn);
}

TEST_F(X11WindowTest, CloseButtonBecomesCloseWindowEvent) {
  Display* d = Open(1);
  Atom protocols = XInternAtom(dpy(), "WM_PROTOCOLS", False);
  Atom del = XInternAtom(dpy(), "WM_DELETE_WINDOW", False);
  auto sendClose = [&] {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = WindowId(d);
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(del);
    XSendEvent(dpy(), WindowId(d), False, NoEventMask, &ev);
    XSync(dpy(), False);
  };
  // The script handles closing: the event arrives and nothing quits.
  d->input.closeHandled = 1;
  sendClose();
  Pump();
  std::vector<Seen> seen = Take();
  EXPECT_EQ(OfType(seen, {7}).size(), 1u);
  EXPECT_FALSE(QuitRequested());
  // Unhandled, the close button ends the run.
  d->input.closeHandled = 0;
  sendClose();
  XSync(dpy(), False);
  int error = 0;
  int stop = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!stop && std::chrono::steady_clock::now() < end) {
    stop = HandleX11Events(vm, &error);
    if (!stop) usleep(2000);
  }
  EXPECT_EQ(stop, 1);
  EXPECT_TRUE(QuitRequested());
}

TEST_F(X11WindowTest, ScreenSaverResumesWhenLastBlankerDisplayCloses) {
  Display* a = Open(1, [](Display* r) { r->flags |= DISPF_DISABLEBLANKER; });
  Display* b = Open(2, [](Display* r) { r->flags |= DISPF_DISABLEBLANKER; });
  EXPECT_EQ(ScreenSaverHolds(), 2);
  ASSERT_EQ(CloseDisplayWindow(vm, a), 0);
  EXPECT_EQ(ScreenSaverHolds(), 1);  // still suspended for b
  ASSERT_EQ(CloseDisplayWindow(vm, b), 0);
  EXPECT_EQ(ScreenSaverHolds(), 0);
  // Reopening suspends again, and the server's settings come back after.
  int timeout0, interval0, blank0, expo0;
  SyncPlayer(a);
  XGetScreenSaver(dpy(), &timeout0, &interval0, &blank0, &expo0);
  ASSERT_EQ(OpenDisplayWindow(vm, a, true), 0);
  EXPECT_EQ(ScreenSaverHolds(), 1);
  ASSERT_EQ(CloseDisplayWindow(vm, a), 0);
  int timeout1, interval1, blank1, expo1;
  SyncPlayer(a);
  XGetScreenSaver(dpy(), &timeout1, &interval1, &blank1, &expo1);
  EXPECT_EQ(timeout1, timeout0);
  EXPECT_EQ(ScreenSaverHolds(), 0);
}

TEST_F(X11WindowTest, VideoClipJoinsOverlappingVideos) {
  XRectangle videos[2] = {{10, 10, 40, 40}, {30, 30, 40, 40}};  // overlapping in 30..49
  Region clip = MakeVideoClipRegion(100, 100, videos, 2, 5, 0);
  ASSERT_NE(clip, nullptr);
  EXPECT_FALSE(XPointInRegion(clip, 20, 15));  // first video (shifted by 5)
  EXPECT_FALSE(XPointInRegion(clip, 45, 35));  // the overlap stays uncovered
  EXPECT_FALSE(XPointInRegion(clip, 70, 65));  // second video
  EXPECT_TRUE(XPointInRegion(clip, 90, 5));    // outside both
  XDestroyRegion(clip);
  EXPECT_EQ(MakeVideoClipRegion(100, 100, videos, 0, 0, 0), nullptr);
}

TEST_F(X11WindowTest, FullScreenGrabsAndLetsGoOnClose) {
  Display* d = Open(1, [](Display* r) { r->desc.mode = DISPMODE_FULLSCREEN; });
  int x, y;
  unsigned w, h;
  ASSERT_TRUE(client->Geometry(WindowId(d), &x, &y, &w, &h));
  EXPECT_EQ(w, 1024u);
  EXPECT_EQ(h, 768u);
  EXPECT_EQ(d->drawOffsetX, (1024 - 640) / 2);
  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(dpy(), WindowId(d), &attrs));
  EXPECT_TRUE(attrs.override_redirect);
  Window own = XCreateSimpleWindow(dpy(), DefaultRootWindow(dpy()), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(dpy(), own);
  XSync(dpy(), False);
  EXPECT_EQ(XGrabKeyboard(dpy(), own, True, GrabModeAsync, GrabModeAsync, CurrentTime), AlreadyGrabbed);
  // A second full screen on the same monitor is refused.
  Open(
      2, [](Display* r) { r->desc.mode = DISPMODE_FULLSCREEN; }, ERR_MONITORFULLSCREEN);
  ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
  XSync(dpy(), False);
  EXPECT_EQ(XGrabKeyboard(dpy(), own, True, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
  XUngrabKeyboard(dpy(), CurrentTime);
  XDestroyWindow(dpy(), own);
}

TEST_F(X11WindowTest, DesktopWithAutoscaleIsRefused) {
  Display* d = Open(
      1,
      [](Display* r) {
        r->desc.desktop = 1;
        r->flags |= DISPF_SCALEAUTO;
      },
      ERR_DDAUTOSCALE);
  EXPECT_EQ(d->state, DISPSTATE_CLOSED);
}

// The map and unmap notifications of a window the script hides and shows:
// those made before its last request are old news, the window's own answer
// to a request that maps or unmaps it changes nothing more, the rest are a
// user's or a window manager's minimise and restore.
TEST(MapChangeTest, TellsStaleEchoAndOtherNotifications) {
  DisplayWindow w{};
  NoteShowHideRequest(&w, 0, 0, 0);
  const MapChange stale = MapChange::kStale, echo = MapChange::kEcho, other = MapChange::kOther;
  struct Step {
    char what;  // 'n' the player's request (serial, echo serial, echo type), 'e' a notification
    int type;
    unsigned long serial, echoSerial;
    MapChange want;
  };
  const Step steps[] = {
      {'e', MapNotify, 5, 0, other},      // the open's map: nothing asked since
      {'n', UnmapNotify, 10, 0, other},   // HideDisplay under a window manager
      {'e', MapNotify, 5, 0, stale},      // the open's map, handled after the hide
      {'e', UnmapNotify, 12, 0, other},   // the window manager's minimise
      {'n', UnmapNotify, 20, 20, other},  // HideDisplay unmapping the window itself
      {'e', MapNotify, 19, 0, stale},     // a map made before it
      {'e', MapNotify, 20, 0, other},     // not the unmap it brings
      {'e', UnmapNotify, 20, 0, echo},    // the unmap it brings
      {'e', UnmapNotify, 20, 0, other},   // only once
      {'n', MapNotify, 30, 31, other},    // ShowDisplay: a raise, then the map
      {'e', UnmapNotify, 29, 0, stale},   // the user's unmap before it
      {'e', MapNotify, 30, 0, other},     // somebody's map between the raise and the map
      {'e', MapNotify, 31, 0, echo},      // the map it brings
      {'e', UnmapNotify, 40, 0, other},   // a client's unmap later on
  };
  int i = 0;
  for (const Step& s : steps) {
    if (s.what == 'n')
      NoteShowHideRequest(&w, s.serial, s.echoSerial, s.type);
    else
      EXPECT_EQ(ClassifyMapChange(&w, s.type, s.serial), s.want) << "step " << i;
    ++i;
  }
  // Serials wrap around: a notification after the wrap comes after the
  // request.
  NoteShowHideRequest(&w, ~0UL - 1, 0, 0);
  EXPECT_EQ(ClassifyMapChange(&w, MapNotify, ~0UL - 2), stale);
  EXPECT_EQ(ClassifyMapChange(&w, UnmapNotify, 1), other);
  // A new window: nothing is older than a request.
  NoteShowHideRequest(&w, 0, 0, 0);
  EXPECT_EQ(ClassifyMapChange(&w, MapNotify, 1), other);
}

}  // namespace
}  // namespace qz::xtest
