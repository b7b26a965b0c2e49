// The clipboard commands on a private X server: text offered by the script
// read by xclip and the other way round, giving the offer up, the errors
// without an open display, and images through the brush seam.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "libs/system/system.h"
#include "x11/x11window_fixture.h"

namespace qz::xtest {
namespace {

using test::CallText;

class SystemClipboardTest : public XDisplayTest {
 protected:
  void SetUp() override {
    QZ_REQUIRE_TOOLS("Xvfb", "xclip");
    XDisplayTest::SetUp();
  }
  int OpenLibraries() override {
    return runtime.OpenLibraries({&kEventLibrary, &kDisplayLibrary, &kSystemLibrary});
  }
  void TearDown() override {
    SetClipboardBrushHooks({});
    XDisplayTest::TearDown();
  }
  // Makes xclip the clipboard's owner, holding `text`. xclip takes the
  // clipboard in a child it forks after reading its input, so the wait is
  // for the server to name another owner than the one before.
  void XclipIn(const std::string& text) {
    const Atom clipboard = XInternAtom(dpy(), "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(dpy(), clipboard);
    std::string cmd = "xclip -display " + server.name() + " -selection clipboard -i";
    FILE* pipe = popen(cmd.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    std::fwrite(text.data(), 1, text.size(), pipe);
    ASSERT_EQ(pclose(pipe), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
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

  static ObjectID asked{};
  static std::vector<unsigned char> made;
  ClipboardBrushHooks hooks{};
  hooks.read = [](ObjectID id, std::vector<std::uint32_t>* argb, int* width, int* height, bool* alpha) {
    asked = id;
    if (id.number != 5) return static_cast<int>(ERR_FINDBRUSH);
    *argb = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x80FFFFFFu};
    *width = *height = 2;
    *alpha = true;
    return 0;
  };
  ClipboardBrushHooks readOnly = hooks;
  SetClipboardBrushHooks(readOnly);
  EXPECT_EQ(CallText(vm, "setclipboard", {2.0, 6.0}), "E1174");
  EXPECT_EQ(asked.number, 6);
  EXPECT_EQ(CallText(vm, "setclipboard", {2.0, 5.0}), "");
  EXPECT_EQ(XclipOut("-t image/png").substr(0, 4), "\x89PNG");
  EXPECT_EQ(CallText(vm, "peekclipboard", {}), "2");
  EXPECT_EQ(CallText(vm, "getclipboard", {}), "2");

  hooks.make = [](VmState* state, const unsigned char* png, std::size_t size) {
    made.assign(png, png + size);
    VmPushString(state, "brush");
    return 0;
  };
  SetClipboardBrushHooks(hooks);
  EXPECT_EQ(CallText(vm, "getclipboard", {}), "2 'brush'");
  ASSERT_GE(made.size(), 8u);
  EXPECT_EQ(std::string(made.begin(), made.begin() + 4), "\x89PNG");
}

}  // namespace
}  // namespace qz::xtest
