#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/event_types.h"
#include "base/memory.h"
#include "display/clipboard_image.h"
#include "pictures/pictures.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x_errors.h"
#include "runtime/chunk_names.h"
#include "runtime/event_queue.h"
#include "support/xbench_xvfb.h"

#include <X11/Xatom.h>
#include "support/x_selection_reply.h"
#include "support/ref_tools.h"

namespace qz {
namespace {

TEST(DropList, UriListDecoding) {
  const std::string list = "file:///home/me/My%20File.txt\r\nfile:///tmp/b%c3%a9.png\r\n";
  auto bytes = reinterpret_cast<const unsigned char*>(list.data());
  static const char utf8[] = "/home/me/My File.txt\0/tmp/b\xc3\xa9.png\0";  // + the literal's NUL
  static const char latin[] = "/home/me/My File.txt\0/tmp/b\xe9.png\0";
  EXPECT_EQ(DecodeUriList(bytes, list.size(), true), std::string(utf8, sizeof utf8));
  EXPECT_EQ(DecodeUriList(bytes, list.size(), false), std::string(latin, sizeof latin));
  const std::string last = "file:///a\nfile:///b";  // no line end after the last name
  EXPECT_EQ(DecodeUriList(reinterpret_cast<const unsigned char*>(last.data()), last.size(), true),
            std::string("/a\0/b\0\0", 7));
  const std::string bad = "file:///x%2";  // a cut-off escape is kept as it stands
  EXPECT_EQ(DecodeUriList(reinterpret_cast<const unsigned char*>(bad.data()), bad.size(), true),
            std::string("/x%2\0\0", 6));
}

// A private server, a window of ours with the clipboard attached, and a
// second connection of the test standing in for other clients.
class ClipboardX : public ::testing::Test {
 protected:
  void SetUp() override {
    QZ_REQUIRE_TOOLS("Xvfb", "xclip");
    InstallXErrorHandlers();
    ASSERT_TRUE(server_.Start()) << server_.error();
    dpy_ = XOpenDisplay(server_.name().c_str());
    ASSERT_NE(dpy_, nullptr);
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 100, 100, 0, 0, 0);
    SetClipboardEventPost(
        [](void* owner, int type, uint32_t x, uint32_t y, uint32_t argument, uintptr_t payload) {
          return PostEvent(static_cast<Display*>(owner), type, x, y, argument, payload);
        });
    ClipboardAttach(&cw_, dpy_, window_, nullptr, NoEventMask);
    SetClipboardTimeout(3000);
  }
  void TearDown() override {
    if (dpy_) {
      ClipboardDetach(&cw_);
      XCloseDisplay(dpy_);
    }
    SetClipboardTimeout(5000);
  }
  // Runs xclip with `args`, feeding `input`; pumps our window's events
  // until it ends (10 s at most: an owner that never answers would keep
  // `xclip -o` waiting) and returns its standard output.
  std::string Xclip(const std::vector<std::string>& args, const std::string& input = {}, bool pump = true) {
    bool owner = !args.empty() && args[0] == "-i";
    Atom clipboard = XInternAtom(dpy_, "CLIPBOARD", False);
    Window previous = XGetSelectionOwner(dpy_, clipboard);
    std::vector<std::string> words = {"xclip", "-display", server_.name(), "-selection", "clipboard"};
    words.insert(words.end(), args.begin(), args.end());
    const auto waitALittle = [&] {
      if (pump)
        Pump(5);
      else
        usleep(5000);
    };
    test::ToolRun how;
    how.input = input;
    // xclip -i serves from a background child: keep it off our pipe.
    how.collectOutput = !owner;
    how.limit = std::chrono::seconds(10);
    how.whileWaiting = waitALittle;
    const std::string result = test::RunToolWith(words, how).output;
    // "xclip -i" forks its server and may exit before the server owns the
    // selection; on a busy machine a read right away would still reach the
    // previous owner. Wait until the selection has changed hands.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (owner && std::chrono::steady_clock::now() < until) {
      Window now = XGetSelectionOwner(dpy_, clipboard);
      if (now != None && now != previous) break;
      waitALittle();
    }
    return result;
  }
  void Pump(int ms) {
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    poll(&p, 1, ms);
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      HandleClipboardEvent(&cw_, &e);
    }
  }
  std::string Read(int* kind, int expect = 0) {
    std::vector<unsigned char> data;
    EXPECT_EQ(ReadClipboard(&cw_, false, kind, &data), expect);
    return std::string(data.begin(), data.end());
  }
  xbench::XvfbServer server_;
  ::Display* dpy_ = nullptr;
  Window window_ = 0;
  ClipboardWindow cw_;
};

TEST_F(ClipboardX, TextBothWaysTargetsAndPlainBytes) {
  const std::string text =
      "Gr\xc3\xbc\xc3\x9f"
      "e \xe2\x9c\x93 clipboard";
  ASSERT_EQ(SetClipboardText(&cw_, text.c_str()), 0);
  EXPECT_EQ(Xclip({"-o", "-t", "UTF8_STRING"}), text);
  EXPECT_EQ(Xclip({"-o", "-t", "TARGETS"}), "TARGETS\nUTF8_STRING\n");
  int own = 0;
  EXPECT_EQ(Read(&own), text);  // our own offer, served while we wait
  EXPECT_EQ(own, kClipText);

  // xclip takes the selection: our offer goes with the SelectionClear.
  Xclip({"-i", "-t", "UTF8_STRING"}, "from xclip \xc3\xa9");
  Pump(50);
  EXPECT_EQ(cw_.offerKind, kClipNothing);
  int kind = -1;
  EXPECT_EQ(Read(&kind), "from xclip \xc3\xa9");
  EXPECT_EQ(kind, kClipText);

  const std::string raw("\xff\xfe not utf-8 \x80", 15);
  Xclip({"-i", "-t", "text/plain"}, raw);
  EXPECT_EQ(Read(&kind), raw);
  EXPECT_EQ(kind, kClipText);

  std::vector<unsigned char> none;
  EXPECT_EQ(ReadClipboard(&cw_, true, &kind, nullptr), 0);  // peek
  EXPECT_EQ(kind, kClipText);
}

// Pixels through "image/png" both ways, checked with ImageMagick.
TEST_F(ClipboardX, ImagesAsPng) {
  QZ_REQUIRE_TOOLS("convert");
  const int w = 5, h = 3;
  std::vector<std::uint32_t> argb(w * h);
  for (int i = 0; i < w * h; ++i)
    argb[i] = (static_cast<std::uint32_t>(255 - i * 10) << 24) |
              static_cast<std::uint32_t>(i * 0x0a1b2c % 0xffffff);
  ASSERT_EQ(SetClipboardImage(&cw_, argb.data(), w, h, true), 0);
  std::string png = Xclip({"-o", "-t", "image/png"});
  ASSERT_GT(png.size(), 8u);
  char path[] = "/tmp/qz_clip_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, png.data(), png.size()), static_cast<ssize_t>(png.size()));
  close(fd);
  std::string rgba;
  test::RunTool({"convert", std::string("png:") + path, "-depth", "8", "rgba:-"}, &rgba);
  unlink(path);
  ASSERT_EQ(rgba.size(), static_cast<std::size_t>(w * h * 4));
  for (int i = 0; i < w * h; ++i) {
    const auto byte = [&](int k) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(rgba[i * 4 + k]));
    };
    std::uint32_t seen = (byte(3) << 24) | (byte(0) << 16) | (byte(1) << 8) | byte(2);
    EXPECT_EQ(seen, argb[i]) << i;
  }

  // A PNG made by ImageMagick, offered by xclip, read and decoded by us.
  std::string made;
  test::RunTool({"convert", "-size", "2x2", "xc:#336699", "-fill", "#ff0000", "-draw", "point 1,0", "png:-"},
                &made);
  Xclip({"-i", "-t", "image/png"}, made);
  int kind = 0;
  std::string read = Read(&kind);
  EXPECT_EQ(kind, kClipImage);
  EXPECT_EQ(read, made);
  // Decoded from memory through the picture loader.
  auto decode = [](const std::string& bytes, std::size_t length, std::vector<std::uint32_t>* pixels,
                   ImageLoadResult* facts) {
    MemoryFileName name;
    MakeMemoryFileName(&name, bytes.data(), static_cast<std::uint32_t>(length));
    ImageLoadRequest request;
    request.fileName = name.name;
    DecodedImage* image = nullptr;
    int err = LoadImageAny(request, &image, facts);
    if (err) return err;
    const std::uint32_t* p = GetDecodedImagePixels(image);
    pixels->assign(p, p + std::size_t{facts->width} * facts->height);
    FreeDecodedImage(image);
    return 0;
  };
  std::vector<std::uint32_t> pixels;
  ImageLoadResult facts;
  ASSERT_EQ(decode(read, read.size(), &pixels, &facts), 0);
  ASSERT_EQ(facts.width, 2u);
  ASSERT_EQ(facts.height, 2u);
  EXPECT_EQ(pixels[0] & 0xffffff, 0x336699u);
  EXPECT_EQ(pixels[1] & 0xffffff, 0xff0000u);
  EXPECT_EQ(pixels[3] & 0xffffff, 0x336699u);
  // Cut short or not a picture: a numbered error, no crash.
  EXPECT_EQ(decode(read, 20, &pixels, &facts), ERR_LOADPICTURE2);
  EXPECT_EQ(decode("GIF89a..", 8, &pixels, &facts), ERR_LOADPICTURE2);
}

TEST_F(ClipboardX, LargeTransfersGoThroughIncr) {
  std::string big(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
  ASSERT_GT(big.size(), ClipboardChunkLimit(dpy_));
  ASSERT_EQ(SetClipboardOffer(&cw_, kClipText, big.data(), big.size()), 0);
  std::string got = Xclip({"-o", "-t", "UTF8_STRING"});
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
  EXPECT_TRUE(cw_.outgoing.empty());

  Xclip({"-i", "-t", "UTF8_STRING"}, big);
  int kind = 0;
  std::string read = Read(&kind);
  EXPECT_EQ(read.size(), big.size());
  EXPECT_TRUE(read == big);
}

// A large offer read back by the window that offers it: its own property
// deletions ask for the parts, and the window keeps the events it selected.
TEST_F(ClipboardX, OwnLargeOfferReadBackKeepsTheWindowsEvents) {
  const long mask = KeyPressMask | ExposureMask | PropertyChangeMask;
  XSelectInput(dpy_, window_, mask);
  std::string big(ClipboardChunkLimit(dpy_) * 2 + 12345, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + (i * 13 + i / 4099) % 26);
  ASSERT_EQ(SetClipboardOffer(&cw_, kClipText, big.data(), big.size()), 0);
  int kind = 0;
  const std::string read = Read(&kind);
  EXPECT_EQ(kind, kClipText);
  EXPECT_EQ(read.size(), big.size());
  EXPECT_TRUE(read == big);
  EXPECT_TRUE(cw_.outgoing.empty());
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(dpy_, window_, &a));
  EXPECT_EQ(a.your_event_mask, mask);
}

// Another client reading a large offer part by part, by hand: a new offer
// in the middle does not cut its transfer off, and a requestor whose window
// goes away ends its transfer.
TEST_F(ClipboardX, IncrTransferOutlivesANewOfferAndEndsWithItsRequestor) {
  ::Display* other = XOpenDisplay(server_.name().c_str());
  ASSERT_NE(other, nullptr);
  const Atom clipboard = XInternAtom(other, "CLIPBOARD", False),
             utf8 = XInternAtom(other, "UTF8_STRING", False), incr = XInternAtom(other, "INCR", False),
             property = XInternAtom(other, "QZ_TEST_PROP", False);
  std::string big(ClipboardChunkLimit(dpy_) * 3 + 77, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
  ASSERT_EQ(SetClipboardOffer(&cw_, kClipText, big.data(), big.size()), 0);

  // Pumps our side until the other client has an event of `type` for its
  // window (PropertyNotify: a new value of the property).
  auto await = [&](Window requestor, int type, XEvent* e) {
    for (int i = 0; i < 400; ++i) {
      Pump(5);
      while (XPending(other)) {
        XNextEvent(other, e);
        if (e->type == type && e->xany.window == requestor &&
            (type != PropertyNotify ||
             (e->xproperty.atom == property && e->xproperty.state == PropertyNewValue)))
          return true;
      }
    }
    return false;
  };
  auto readProperty = [&](Window requestor, Atom* type) {
    Atom t = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string bytes;
    if (XGetWindowProperty(other, requestor, property, 0, 0x7fffffff, True, AnyPropertyType, &t, &format,
                           &items, &after, &data) == Success &&
        data) {
      if (format == 8) bytes.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    *type = t;
    return bytes;
  };
  auto startTransfer = [&](Window requestor) {
    XSelectInput(other, requestor, PropertyChangeMask);
    XConvertSelection(other, clipboard, utf8, property, requestor, CurrentTime);
    XFlush(other);
    XEvent e{};
    if (!await(requestor, SelectionNotify, &e)) return false;
    Atom type = None;
    readProperty(requestor, &type);  // the size; the deletion asks for the first part
    XFlush(other);
    return type == incr;
  };

  Window requestor = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
  ASSERT_TRUE(startTransfer(requestor));
  std::string got;
  for (int part = 0;; ++part) {
    XEvent e{};
    ASSERT_TRUE(await(requestor, PropertyNotify, &e)) << "part " << part;
    Atom type = None;
    std::string bytes = readProperty(requestor, &type);
    XFlush(other);
    EXPECT_EQ(type, utf8);
    if (bytes.empty()) break;
    got += bytes;
    if (part == 0) {
      ASSERT_EQ(SetClipboardOffer(&cw_, kClipText, "new", 3), 0);
    }
  }
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
  Pump(20);
  EXPECT_TRUE(cw_.outgoing.empty());

  // The requestor's window goes in the middle of a transfer.
  ASSERT_EQ(SetClipboardOffer(&cw_, kClipText, big.data(), big.size()), 0);
  Window gone = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
  ASSERT_TRUE(startTransfer(gone));
  Pump(20);
  EXPECT_EQ(cw_.outgoing.size(), 1u);
  XDestroyWindow(other, gone);
  XSync(other, False);
  for (int i = 0; i < 20 && !cw_.outgoing.empty(); ++i) Pump(10);
  EXPECT_TRUE(cw_.outgoing.empty());
  XCloseDisplay(other);
}

TEST_F(ClipboardX, SilentOwnerTimesOutWithoutSpinning) {
  ::Display* other = XOpenDisplay(server_.name().c_str());
  ASSERT_NE(other, nullptr);
  Window mute = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
  XSetSelectionOwner(other, XInternAtom(other, "CLIPBOARD", False), mute, CurrentTime);
  XSync(other, False);
  SetClipboardTimeout(400);
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  auto start = std::chrono::steady_clock::now();
  int kind = -1;
  std::vector<unsigned char> data;
  EXPECT_EQ(ReadClipboard(&cw_, false, &kind, &data), ERR_CLIPREAD);
  auto wall = std::chrono::steady_clock::now() - start;
  getrusage(RUSAGE_THREAD, &after);
  double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
               (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
               1e-6 * ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) +
                       (after.ru_stime.tv_usec - before.ru_stime.tv_usec));
  EXPECT_GE(wall, std::chrono::milliseconds(380));
  EXPECT_LT(cpu, 0.05);
  XCloseDisplay(other);
}

TEST_F(ClipboardX, OwnerChangeBecomesClipboardChange) {
  std::FILE* quiet = std::fopen("/dev/null", "w");
  BindOptionalLibraries(nullptr, quiet);
  std::fclose(quiet);
  if (!WatchClipboardOwner(&cw_)) {
    UnbindOptionalLibraries();
    GTEST_SKIP() << "XFixes not bound";
  }
  ASSERT_EQ(InitEventQueue(), 0);
  Xclip({"-i"}, "someone else");
  for (int i = 0; i < 20; ++i) Pump(10);
  PeekedEvent ev{};
  ASSERT_NE(PeekEvent(nullptr, 0, &ev, 0), 0);
  EXPECT_EQ(ev.type, EVT_CLIPBOARDCHANGE);
  FreeEventQueue();
  UnbindOptionalLibraries();
}

// A drop source on the test's own connection speaking Xdnd to our window.
TEST_F(ClipboardX, XdndDropOfTwoFilesAndRefusalWithoutHandler) {
  ::Display* src = XOpenDisplay(server_.name().c_str());
  ASSERT_NE(src, nullptr);
  Window source = XCreateSimpleWindow(src, DefaultRootWindow(src), 0, 0, 10, 10, 0, 0, 0);
  Atom uriList = XInternAtom(src, "text/uri-list", False);
  auto send = [&](const char* type, long w1, long w2) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = XInternAtom(src, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source);
    e.xclient.data.l[1] = w1;
    e.xclient.data.l[2] = w2;
    XSendEvent(src, window_, False, NoEventMask, &e);
    XSync(src, False);
    Pump(20);
  };
  // The next XdndStatus or XdndFinished that reaches the source, while the
  // window's side goes on taking its events (half a minute at most).
  auto status = [&]() -> std::vector<long> {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(src)) {
        XEvent e;
        XNextEvent(src, &e);
        if (e.type == ClientMessage) {
          const char* name = XGetAtomName(src, e.xclient.message_type);
          std::string n = name;
          XFree(const_cast<char*>(name));
          return {n == "XdndStatus"     ? 1L
                  : n == "XdndFinished" ? 2L
                                        : 0L,
                  e.xclient.data.l[0], e.xclient.data.l[1], e.xclient.data.l[4], e.xclient.data.l[2]};
        }
      }
      Pump(5);
    }
    return {};
  };

  // The type arrives in data words 2..4; no handler: refused.
  {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = XInternAtom(src, "XdndEnter", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source);
    e.xclient.data.l[1] = 5L << 24;
    e.xclient.data.l[2] = static_cast<long>(uriList);
    XSendEvent(src, window_, False, NoEventMask, &e);
    XSync(src, False);
    Pump(20);
  }
  send("XdndPosition", 0, (10 << 16) | 10);
  std::vector<long> st = status();
  ASSERT_EQ(st.size(), 5u);
  EXPECT_EQ(st[0], 1);
  EXPECT_EQ(st[1], 0);  // refused: words 0, 1 and 4 are 0
  EXPECT_EQ(st[2], 0);
  EXPECT_EQ(st[3], 0);

  cw_.dropHandler = true;
  send("XdndPosition", 0, (10 << 16) | 10);
  st = status();
  ASSERT_EQ(st.size(), 5u);
  EXPECT_EQ(st[1], static_cast<long>(window_));
  EXPECT_EQ(st[2], 1);
  EXPECT_EQ(st[3], static_cast<long>(XInternAtom(src, "XdndActionCopy", False)));

  // The drop: we own XdndSelection on the source side and answer the
  // conversion with the URI list.
  ASSERT_EQ(InitEventQueue(), 0);
  Atom xdndSelection = XInternAtom(src, "XdndSelection", False);
  XSetSelectionOwner(src, xdndSelection, source, CurrentTime);
  XSync(src, False);
  send("XdndDrop", 0, CurrentTime);
  const std::string list = "file:///tmp/My%20Notes.txt\r\nfile:///tmp/second.png\r\n";
  bool served = false;
  const auto servedBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!served && std::chrono::steady_clock::now() < servedBy) {
    while (XPending(src)) {
      XEvent e;
      XNextEvent(src, &e);
      if (e.type != SelectionRequest) continue;
      xbench::AnswerSelectionRequest(src, e.xselectionrequest, uriList, list);
      served = true;
    }
    if (!served) Pump(5);  // the window asks for the list once it has seen the drop
  }
  ASSERT_TRUE(served);
  for (int i = 0; i < 10; ++i) Pump(10);
  st = status();
  ASSERT_EQ(st.size(), 5u);
  EXPECT_EQ(st[0], 2);  // XdndFinished
  PeekedEvent ev{};
  ASSERT_NE(PeekEvent(nullptr, 0, &ev, 1), 0);
  EXPECT_EQ(ev.type, EVT_DROPFILE);
  const char* names = reinterpret_cast<const char*>(ev.payload);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names, "/tmp/My Notes.txt");
  EXPECT_STREQ(names + 18, "/tmp/second.png");
  EXPECT_EQ(names[34], '\0');  // the list ends with one more NUL
  MemFree(const_cast<char*>(names));
  FreeEventQueue();
  XCloseDisplay(src);
}

}  // namespace
}  // namespace qz
