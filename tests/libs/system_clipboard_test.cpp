// The clipboard commands on a private X server: text offered by the script
// read by xclip and the other way round, giving the offer up, the errors
// without an open display, images through the brush seam, and real
// brushes both ways.
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "libs/command_call.h"
#include "libs/system/system.h"
#include "pictures/pictures.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/chunk_names.h"
#include "runtime/library_services.h"
#include "x11/x11window_fixture.h"

namespace qz::xtest {
namespace {

using test::CallCommand;
using test::CallText;
using test::NumberAt;

class SystemClipboardTest : public XDisplayTest {
 protected:
  void SetUp() override {
    QZ_REQUIRE_TOOLS("Xvfb", "xclip");
    XDisplayTest::SetUp();
  }
  int OpenLibraries() override {
    return runtime.OpenLibraries({&kEventLibrary, &kDisplayLibrary, &kSystemLibrary});
  }
  // Makes xclip the clipboard's owner, holding `text`. xclip takes the
  // clipboard in a child it forks after reading its input, so the wait is
  // for the server to name another owner than the one before.
  void XclipIn(const std::string& text, const std::vector<std::string>& args = {}) {
    const Atom clipboard = XInternAtom(dpy(), "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(dpy(), clipboard);
    std::vector<std::string> words = {"xclip", "-display", server.name(), "-selection", "clipboard", "-i"};
    words.insert(words.end(), args.begin(), args.end());
    test::ToolRun how;
    how.input = text;
    how.collectOutput = false;  // its background child would hold the pipe
    ASSERT_EQ(test::RunToolWith(words, how).status, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Window owner = before;
    while (owner == before && std::chrono::steady_clock::now() < end) {
      usleep(2000);
      owner = XGetSelectionOwner(dpy(), clipboard);
    }
    ASSERT_NE(owner, before) << "xclip never took the clipboard";
  }
};

TEST_F(SystemClipboardTest, NeedsAnOpenDisplay) {
  EXPECT_EQ(CallText(vm, "setclipboard", {7.0, std::string("x")}), "E1055");
  EXPECT_EQ(CallText(vm, "setclipboard", {1.0, std::string("x")}), "E1364");
  EXPECT_EQ(CallText(vm, "getclipboard", {}), "E1364");
  EXPECT_EQ(CallText(vm, "peekclipboard", {}), "E1364");
  EXPECT_EQ(CallText(vm, "clearclipboard", {}), "E1364");
  // A closed display has no window to own the clipboard.
  Display* d = Open(1);
  ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
  EXPECT_EQ(CallText(vm, "setclipboard", {1.0, std::string("x")}), "E1364");
}

TEST_F(SystemClipboardTest, TextBothWaysAndGivingUp) {
  Open(1);
  EXPECT_EQ(CallText(vm, "setclipboard", {1.0, std::string("hi there")}), "");
  EXPECT_EQ(XclipOut(), "hi there");
  // Our own offer reads back too.
  EXPECT_EQ(CallText(vm, "getclipboard", {}), "1 'hi there'");

  ASSERT_NO_FATAL_FAILURE(XclipIn("from xclip"));
  EXPECT_EQ(CallText(vm, "peekclipboard", {}), "1");
  EXPECT_EQ(CallText(vm, "getclipboard", {}), "1 'from xclip'");

  EXPECT_EQ(CallText(vm, "setclipboard", {1.0, std::string("mine")}), "");
  EXPECT_EQ(CallText(vm, "clearclipboard", {}), "");
  EXPECT_EQ(CallText(vm, "peekclipboard", {}), "0");
  EXPECT_EQ(CallText(vm, "getclipboard", {}), "0");
}

TEST_F(SystemClipboardTest, ImagesGoThroughTheBrushSeam) {
  Open(1);
  // Without brushes no brush can be found, and an image is only a type.
  EXPECT_EQ(CallText(vm, "setclipboard", {2.0, 5.0}), "E1174");

  // A brush library of the test's own: its descriptor provides the
  // clipboard's service, first with read alone, then with make too.
  static ClipboardBrushService service{};
  static const LibraryService services[] = {{ServiceName::kClipboardBrushes, &service}};
  static const LibraryModule brushes{.name = LibraryName::kBrush, .services = services};
  const LibraryModule* installed[] = {&brushes};
  service = {};
  InstallLibraries(installed);
  static ObjectID asked{};
  static std::vector<unsigned char> made;
  service.read = [](ObjectID id, std::vector<std::uint32_t>* argb, int* width, int* height, bool* alpha) {
    asked = id;
    if (id.number != 5) return static_cast<int>(ERR_FINDBRUSH);
    *argb = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x80FFFFFFu};
    *width = *height = 2;
    *alpha = true;
    return 0;
  };
  EXPECT_EQ(CallText(vm, "setclipboard", {2.0, 6.0}), "E1174");
  EXPECT_EQ(asked.number, 6);
  EXPECT_EQ(CallText(vm, "setclipboard", {2.0, 5.0}), "");
  EXPECT_EQ(XclipOut({"-t", "image/png"}).substr(0, 4), "\x89PNG");
  EXPECT_EQ(CallText(vm, "peekclipboard", {}), "2");
  EXPECT_EQ(CallText(vm, "getclipboard", {}), "2");

  service.make = [](VmState* state, const unsigned char* png, std::size_t size) {
    made.assign(png, png + size);
    VmPushString(state, "brush");
    return 0;
  };
  EXPECT_EQ(CallText(vm, "getclipboard", {}), "2 'brush'");
  ASSERT_GE(made.size(), 8u);
  EXPECT_EQ(std::string(made.begin(), made.begin() + 4), "\x89PNG");
}

// The brush library filling the seam: brushes the script offers reach other
// programs as PNG pictures of their pixels, and pictures on the clipboard
// come back as brushes.
class BrushClipboardTest : public SystemClipboardTest {
 protected:
  int OpenLibraries() override {
    return runtime.OpenLibraries(
        {&kEventLibrary, &kDisplayLibrary, &kSystemLibrary, &kGraphicsLibrary, &kBrushLibrary});
  }
  // Brush `id` of w x h ARGB words, with an alpha plane when `alpha`.
  void AddBrush(int id, const std::vector<std::uint32_t>& argb, int w, int h, bool alpha) {
    BrushTemplate t;
    ASSERT_EQ(BitmapFromARGB(argb.data(), kNoKeyColor, w, h, PixelPitch(w), 0, alpha ? 2 : 1, &t.bitmap,
                             &t.mask, &t.alpha),
              0);
    t.width = t.rowLength = w;
    t.height = h;
    ObjectID oid{id, nullptr};
    ASSERT_EQ(AddBrushNode(&oid, t, nullptr), 0);
  }
  // The pixels of a PNG picture as the player's readers decode them.
  static std::vector<std::uint32_t> Decode(const std::string& png, int* w, int* h, bool* alpha) {
    MemoryFileName name;
    MakeMemoryFileName(&name, png.data(), static_cast<std::uint32_t>(png.size()));
    ImageLoadRequest request;
    request.fileName = name.name;
    DecodedImage* image = nullptr;
    ImageLoadResult info;
    if (LoadImageAny(request, &image, &info) != 0) return {};
    const std::uint32_t* p = GetDecodedImagePixels(image);
    std::vector<std::uint32_t> out(p, p + info.width * info.height);
    FreeDecodedImage(image);
    *w = static_cast<int>(info.width);
    *h = static_cast<int>(info.height);
    *alpha = info.alpha != 0;
    return out;
  }
  // GetClipboard's answer: the type and, for an image, the new brush.
  BrushNode* GetImage() {
    EXPECT_EQ(CallCommand(vm, "getclipboard", {}), 0);
    EXPECT_EQ(NumberAt(vm, 1), 2);
    if (VmType(vm, 2) != VM_TLIGHTUSERDATA) return nullptr;
    BrushNode* b = nullptr;
    EXPECT_EQ(FindBrush(vm, ObjectID{0, VmToUserdata(vm, 2)}, &b, 0), 0);
    return b;
  }
  static std::vector<std::uint32_t> Pixels(const BrushNode* b) {
    std::uint32_t* words = BitmapSetToARGB(b->bitmap, b->mask, b->alpha, 0, 0, b->width, b->height);
    std::vector<std::uint32_t> out(words, words + b->width * b->height);
    MemFree(words);
    return out;
  }
};

TEST_F(BrushClipboardTest, BrushesTravelAsPngPicturesBothWays) {
  Open(1);
  const std::vector<std::uint32_t> translucent = {0xFFFF0000u, 0x8000FF00u, 0x000000FFu,
                                                  0xFF123456u, 0x7FABCDEFu, 0xFFFFFFFFu};
  ASSERT_NO_FATAL_FAILURE(AddBrush(5, translucent, 3, 2, true));
  EXPECT_EQ(CallText(vm, "setclipboard", {2.0, 7.0}), "E1174");
  EXPECT_EQ(CallText(vm, "setclipboard", {2.0, 5.0}), "");
  int w = 0, h = 0;
  bool alpha = false;
  EXPECT_EQ(Decode(XclipOut({"-t", "image/png"}), &w, &h, &alpha), translucent);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_TRUE(alpha);
  BrushNode* back = GetImage();
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->alpha, nullptr);
  EXPECT_EQ(Pixels(back), translucent);

  // An opaque brush is an opaque picture, and comes back without an alpha plane.
  const std::vector<std::uint32_t> opaque = {0xFF102030u, 0xFF405060u};
  ASSERT_NO_FATAL_FAILURE(AddBrush(6, opaque, 1, 2, false));
  EXPECT_EQ(CallText(vm, "setclipboard", {2.0, 6.0}), "");
  // (The readers leave the top byte of an opaque picture 0.)
  std::vector<std::uint32_t> colours = Decode(XclipOut({"-t", "image/png"}), &w, &h, &alpha);
  for (std::uint32_t& c : colours) c |= 0xFF000000u;
  EXPECT_EQ(colours, opaque);
  EXPECT_FALSE(alpha);
  back = GetImage();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->alpha, nullptr);
  EXPECT_EQ(back->mask, nullptr);
  EXPECT_EQ(Pixels(back), opaque);

  // A picture another program put there.
  std::vector<unsigned char> png;
  const std::vector<std::uint32_t> outside = {0x40FFEE00u, 0xFF0000FFu, 0xFF00FF00u, 0x00000000u};
  PngSaveRequest save;
  save.memory = &png;
  save.pixels = outside.data();
  save.bytesPerRow = 8;
  save.width = save.height = 2;
  save.alpha = true;
  SavePNG(&save);
  ASSERT_EQ(save.error, 0);
  ASSERT_NO_FATAL_FAILURE(XclipIn(std::string(png.begin(), png.end()), {"-t", "image/png"}));
  EXPECT_EQ(CallText(vm, "peekclipboard", {}), "2");
  back = GetImage();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->width, 2);
  EXPECT_EQ(Pixels(back), outside);
}

}  // namespace
}  // namespace qz::xtest
