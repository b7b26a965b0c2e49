// A picture with layers that several displays show: whatever the layer
// commands change through one display reaches the windows of the others at
// their next refresh (or at once, when its window opens again), until a
// display shows a scaled copy of its own; the windows are rebuilt from what the fake display adapter receives.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "display/display_refresh.h"
#include "graphics/bgpic.h"
#include "graphics/core/output.h"
#include "graphics/layer_command_fixture.h"
#include "support/window_pixels.h"

namespace qz {
namespace {

class SharedPictureTest : public test::LayerCommandFixture {
 protected:
  void SetUp() override {
    LayerCommandFixture::SetUp();
    if (HasFatalFailure()) return;
    fake.onBlit = [this](void* handle, const QzAdapterBlit& b, uint32_t, intptr_t) {
      WindowOf(handle).Take(b);
    };
    fake.onFill = [this](void* handle, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
      WindowOf(handle).Fill(x, y, w, h, color);
    };
    MakeBrush(1, 40, 30, 0xE02020);
    MakeBrush(2, 20, 20, 0x20C040);
    ASSERT_EQ(CallN("CreateBGPic", {5, 320, 240, 0x102030}), 0);
    // Display 3 shows the picture first; display 2 then shows it too and
    // the layers come through display 2.
    for (int id : {3, 2}) {
      ASSERT_EQ(Create(id, {{"width", "320"}, {"height", "240"}}), 0);
      ASSERT_EQ(CallN("OpenDisplay", {double(id)}), 0);
      ASSERT_EQ(CallN("SelectDisplay", {double(id)}), 0);
      ASSERT_EQ(CallN("DisplayBGPic", {5}), 0);
      ASSERT_EQ(Call("EnableLayers"), 0);
    }
  }
  void TearDown() override {
    fake.onBlit = nullptr;
    fake.onFill = nullptr;
    LayerCommandFixture::TearDown();
  }
  test::WindowPixels& WindowOf(void* handle) { return windows.try_emplace(handle, 640, 480).first->second; }
  // The picture's area of display `id`'s window.
  std::vector<uint32_t> Shown(int id) { return WindowOf(Find(id)->window).Rect(0, 0, 320, 240); }
  // A command with its arguments spelled as script values.
  int Run(const char* name, const std::vector<std::string>& args) {
    return Call(name, [&] {
      for (const std::string& a : args) ASSERT_TRUE(test::PushScriptTable(vm, a)) << a;
    });
  }
  // The next refresh of every display (the event pump's drain).
  void Refresh() { ASSERT_EQ(ProcessAsyncRefreshes(vm), 0); }

  std::map<void*, test::WindowPixels> windows;
};

TEST_F(SharedPictureTest, LayerChangesThroughOneDisplayReachTheOthersWindows) {
  // Each step's commands, their arguments spelled as script values.
  struct Command {
    const char* name;
    std::vector<std::string> args;
  };
  struct Step {
    const char* what;
    std::vector<Command> commands;
  };
  const Step steps[] = {
      {"a layer added", {{"DisplayBrush", {"1", "10", "10"}}}},
      {"a layer added over it", {{"DisplayBrush", {"2", "30", "20"}}}},
      {"a layer added apart", {{"DisplayBrush", {"2", "170", "70"}}}},
      {"a layer moved under the last", {{"SetLayerStyle", {"1", "{x = 150, y = 60}"}}}},
      {"a layer restyled", {{"SetLayerStyle", {"2", "{transparency = 128}"}}}},
      {"a layer hidden", {{"HideLayer", {"3"}}}},
      {"a layer shown", {{"ShowLayer", {"3"}}}},
      {"a layer drawn into",
       {{"SelectLayer", {"1"}}, {"Box", {"0", "0", "12", "8", "0xF0F0F0"}}, {"EndSelect", {}}}},
      {"a layer put to the bottom", {{"LayerToBack", {"3"}}}},
      {"a layer removed", {{"RemoveLayer", {"2"}}}},
  };
  Refresh();
  std::vector<uint32_t> before = Shown(2);
  ASSERT_EQ(Shown(3), before);
  for (const Step& s : steps) {
    for (const Command& c : s.commands) ASSERT_EQ(Run(c.name, c.args), 0) << s.what << ": " << c.name;
    Refresh();
    EXPECT_NE(Shown(2), before) << s.what << " changed nothing on display 2";
    EXPECT_EQ(Shown(3), Shown(2)) << s.what;
    before = Shown(2);
  }
  // Each window shows the composition of the picture and its layers: the
  // moved brush with the box drawn into it, over the one put beneath it.
  EXPECT_EQ(Shown(3)[60 * 320 + 150], 0xF0F0F0u);
  EXPECT_EQ(Shown(3)[80 * 320 + 180], 0xE02020u);
  EXPECT_EQ(Shown(3)[25 * 320 + 35], 0x102030u);
}

// A display freed while its list holds a change of the picture takes the
// list along; the others still get the change.
TEST_F(SharedPictureTest, ADisplayFreedBeforeItsRefreshLeavesTheOthersTheirs) {
  ASSERT_EQ(Create(4, {{"width", "320"}, {"height", "240"}}), 0);
  ASSERT_EQ(CallN("OpenDisplay", {4}), 0);
  ASSERT_EQ(CallN("SelectDisplay", {4}), 0);
  ASSERT_EQ(CallN("DisplayBGPic", {5}), 0);
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(CallN("SelectDisplay", {2}), 0);
  ASSERT_EQ(CallN("DisplayBrush", {1, 10, 10}), 0);
  ASSERT_EQ(Style(1, "{x = 100, y = 100}"), 0);
  EXPECT_EQ(CallN("FreeDisplay", {4}), 0);
  Refresh();
  EXPECT_EQ(Shown(3), Shown(2));
  EXPECT_EQ(Shown(3)[110 * 320 + 110], 0xE02020u);
}

// A window made anew for display 3 while a layer change through display 2
// waits on its list (no refresh between): the new window, and what display
// 3's ReadPixel reads, show the picture with that layer at once, and after
// the next refresh still.
TEST_F(SharedPictureTest, AWindowMadeAnewShowsTheLayersThatWereWaiting) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::vector<double>>> commands;
  };
  const Case cases[] = {
      {"CloseDisplay and OpenDisplay", {{"CloseDisplay", {3}}, {"OpenDisplay", {3}}}},
      {"ChangeDisplayMode", {{"SelectDisplay", {3}}, {"ChangeDisplayMode", {2, 640, 480}}}},
  };
  int layer = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Refresh();
    ASSERT_EQ(CallN("SelectDisplay", {2}), 0);
    // Each case its own layer, where no earlier one lies.
    const int x = 30 + 100 * layer++, y = 40;
    ASSERT_EQ(CallN("DisplayBrush", {1, double(x), double(y)}), 0);
    ASSERT_EQ(Shown(2)[(y + 5) * 320 + x + 5], 0xE02020u);
    for (const auto& [name, args] : c.commands)
      ASSERT_EQ(Call(name,
                     [&] {
                       for (double a : args) VmPushNumber(vm, a);
                     }),
                0)
          << name;
    ASSERT_EQ(CallN("SelectDisplay", {3}), 0);
    ASSERT_EQ(CallN("ReadPixel", {double(x + 5), double(y + 5)}), 0);
    EXPECT_EQ(VmToNumber(vm, -1), 0xE02020);
    const Display* three = Find(3);
    EXPECT_EQ(WindowOf(three->window).Rect(three->drawOffsetX, three->drawOffsetY, 320, 240), Shown(2));
    Refresh();
    EXPECT_EQ(WindowOf(three->window).Rect(three->drawOffsetX, three->drawOffsetY, 320, 240), Shown(2));
  }
}

// Display 3 drawing into the picture with its layers (a Select) while a
// layer change through display 2 waits on its list: the change still
// reaches its window at the next refresh.
TEST_F(SharedPictureTest, ASelectOfThePictureKeepsWhatWaited) {
  Refresh();
  ASSERT_EQ(CallN("SelectDisplay", {2}), 0);
  ASSERT_EQ(CallN("DisplayBrush", {1, 30, 40}), 0);
  ASSERT_EQ(CallN("SelectDisplay", {3}), 0);
  ASSERT_EQ(CallN("SelectBGPic", {5, SELMODE_LAYERS}), 0);
  ASSERT_EQ(Call("EndSelect"), 0);
  Refresh();
  EXPECT_EQ(Shown(3), Shown(2));
  EXPECT_EQ(Shown(3)[45 * 320 + 35], 0xE02020u);
}

// Display 2 resized shows a scaled copy with copies of the layers: what it
// changes then stays on its own window. Both displays freed, the picture
// goes with its layers.
TEST_F(SharedPictureTest, AResizedDisplayKeepsItsOwnLayers) {
  ASSERT_EQ(CallN("DisplayBrush", {1, 10, 10}), 0);
  ASSERT_EQ(CallN("DisplayBrush", {2, 200, 100}), 0);
  Refresh();
  ASSERT_EQ(Shown(3), Shown(2));
  ASSERT_EQ(CallN("ChangeDisplaySize", {640, 480}), 0);
  BGPicNode* picture = nullptr;
  ASSERT_EQ(FindBGPic(ObjectID{5, nullptr}, &picture, 0), 0);
  ASSERT_NE(Find(2)->bgpic, picture);
  const std::vector<uint32_t> kept = Shown(3);
  const std::vector<uint32_t> large = WindowOf(Find(2)->window).pixels;
  ASSERT_EQ(CallN("HideLayer", {1}), 0);
  ASSERT_EQ(Style(2, "{x = 20, y = 150}"), 0);
  Refresh();
  EXPECT_NE(WindowOf(Find(2)->window).pixels, large);
  EXPECT_EQ(Shown(3), kept);
  EXPECT_EQ(CountLayers(picture), 2);
  EXPECT_FALSE(GetLayerByIndex(picture, 1)->hidden);

  ASSERT_EQ(CallN("SelectDisplay", {1}), 0);
  EXPECT_EQ(CallN("FreeDisplay", {2}), 0);
  EXPECT_EQ(CallN("FreeDisplay", {3}), 0);
  EXPECT_EQ(CallN("FreeBGPic", {5}), 0);
  Refresh();
}

}  // namespace
}  // namespace qz
