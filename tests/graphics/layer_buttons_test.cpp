// Layer buttons: MakeButton with LAYERBUTTON names a layer of the shown
// picture; a click runs the button's callback only over a pixel the layer
// shows, wherever the layer is now, and the button goes with its layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "display/display.h"
#include "event/buttons.h"
#include "graphics/bgpic.h"
#include "graphics/layer_command_fixture.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"

namespace qz {
namespace {

// What the callbacks saw: action, layer position, layer name, x, y, width, height.
struct Seen {
  std::string action;
  int layer;
  std::string name;
  int x, y, w, h;
};
std::vector<Seen> g_seen;

int Field(VmState* vm, const char* key) {
  VmPushString(vm, key);
  VmGetTable(vm, 1);
  const int v = static_cast<int>(VmToNumber(vm, -1));
  VmSetTop(vm, -2);
  return v;
}

int Record(VmState* vm) {
  Seen s;
  VmPushString(vm, "action");
  VmGetTable(vm, 1);
  s.action = VmToString(vm, -1) ? VmToString(vm, -1) : "";
  VmPushString(vm, "layername");
  VmGetTable(vm, 1);
  s.name = VmToString(vm, -1) ? VmToString(vm, -1) : "(none)";
  VmSetTop(vm, 1);
  s.layer = Field(vm, "layer");
  s.x = Field(vm, "x");
  s.y = Field(vm, "y");
  s.w = Field(vm, "width");
  s.h = Field(vm, "height");
  g_seen.push_back(s);
  return 0;
}

class LayerButtonsTest : public test::LayerCommandFixture {
 protected:
  void SetUp() override {
    LayerCommandFixture::SetUp();
    if (HasFatalFailure()) return;
    g_seen.clear();
    // Brush 1: 40 x 20, its left half clear (alpha 0), its right half solid.
    BrushNode* b = MakeBrush(1, 40, 20, 0xFF0000, 1);
    ASSERT_NE(b, nullptr);
    BitmapPixelOp(b->alpha, 20, 0, 20, 20, 255);
    MakeBrush(2, 10, 10, 0x00FF00);
    ASSERT_EQ(Insert(1, 100, 50), 0);
  }

  // MakeButton(id, LAYERBUTTON, layer, 0, 0, {onmousedown = Record}).
  int MakeLayerButton(double id, const std::string& layer) {
    return Call("MakeButton", [&] {
      VmPushNumber(vm, id);
      VmPushNumber(vm, LAYERBUTTON);
      ASSERT_TRUE(test::PushScriptTable(vm, layer)) << layer;
      VmPushNumber(vm, 0);
      VmPushNumber(vm, 0);
      VmNewTable(vm);
      VmPushString(vm, "onmousedown");
      VmPushCClosure(vm, Record, 0);
      VmSetTable(vm, -3);
    });
  }
  // A left press at (x, y) of the window, then one dispatch: whether the
  // button's callback ran.
  bool Click(int x, int y) {
    const size_t before = g_seen.size();
    EXPECT_EQ(PostEvent(display, EVT_LEFTMOUSE, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 1, 0), 1);
    EXPECT_EQ(Call("CheckEvent"), 0);
    // The release goes to the button that holds the press; nothing to run.
    EXPECT_EQ(PostEvent(display, EVT_LEFTMOUSE, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0), 1);
    EXPECT_EQ(Call("CheckEvent"), 0);
    return g_seen.size() > before;
  }
  BGPicButton* Buttons() { return display->bgpic->buttons; }
};

TEST_F(LayerButtonsTest, AClickCountsOnlyOverPixelsTheLayerShows) {
  ASSERT_EQ(MakeLayerButton(1, "1"), 0);
  ASSERT_NE(Buttons(), nullptr);
  EXPECT_EQ(Buttons()->x1, 100);
  EXPECT_EQ(Buttons()->y2, 69);
  EXPECT_FALSE(Click(105, 55)) << "the clear half of the layer is no button";
  EXPECT_FALSE(Click(99, 55)) << "left of the layer";
  EXPECT_TRUE(Click(130, 55));
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].action, "onmousedown");
  EXPECT_EQ(g_seen[0].layer, 1);
  EXPECT_EQ(g_seen[0].name, "");
  EXPECT_EQ(g_seen[0].x, 100);
  EXPECT_EQ(g_seen[0].y, 50);
  EXPECT_EQ(g_seen[0].w, 40);
  EXPECT_EQ(g_seen[0].h, 20);
  // A layer laid over it does not hide the button (buttons are not
  // covered), but a layer below takes the position: the message says where
  // the button's layer stands now, with its name.
  ASSERT_EQ(CallN("InsertLayer", {1, OBJ_BRUSH, 2, 0, 0}), 0);
  ASSERT_EQ(Call("SetLayerName",
                 [&] {
                   VmPushNumber(vm, 2);
                   VmPushString(vm, "knob");
                 }),
            0);
  EXPECT_TRUE(Click(139, 69));
  EXPECT_EQ(g_seen.back().layer, 2);
  EXPECT_EQ(g_seen.back().name, "knob");
}

TEST_F(LayerButtonsTest, TheButtonFollowsItsLayer) {
  ASSERT_EQ(MakeLayerButton(1, "1"), 0);
  // Moved: the old place is empty, the new one answers.
  ASSERT_EQ(CallN("TranslateLayer", {1, 50, 100}), 0);
  EXPECT_FALSE(Click(130, 55));
  EXPECT_TRUE(Click(180, 155));
  EXPECT_EQ(g_seen.back().x, 150);
  EXPECT_EQ(g_seen.back().y, 150);
  // Grown: the new size, and the pixels of the scaled image.
  ASSERT_EQ(CallN("ScaleLayer", {1, 80, 40}), 0);
  EXPECT_FALSE(Click(180, 155)) << "the clear half is now 40 pixels wide";
  EXPECT_TRUE(Click(225, 185));
  EXPECT_EQ(g_seen.back().w, 80);
  EXPECT_EQ(g_seen.back().h, 40);
  // Hidden: no button; shown again: a button.
  ASSERT_EQ(CallN("HideLayer", {1}), 0);
  EXPECT_FALSE(Click(225, 185));
  ASSERT_EQ(CallN("ShowLayer", {1}), 0);
  EXPECT_TRUE(Click(225, 185));
  // Layers switched off: nothing of the layer is shown.
  ASSERT_EQ(Call("DisableLayers"), 0);
  EXPECT_FALSE(Click(225, 185));
  ASSERT_EQ(Call("EnableLayers"), 0);
  // Rebuilt in place (as a pending refresh does): the button goes to the
  // new record.
  LayerNode* old = Layer(1);
  ASSERT_EQ(RecreateLayer(vm, display, old, nullptr), 0);
  ASSERT_NE(Layer(1), nullptr);
  EXPECT_EQ(Buttons()->layer, Layer(1));
  EXPECT_TRUE(Click(225, 185));
  testing::internal::CaptureStdout();
  ASSERT_EQ(Call("DumpButtons"), 0);
  const std::string dump = testing::internal::GetCapturedStdout();
  EXPECT_NE(dump.find("(1) Type: 1 - X1: 150 - Y1: 150 - X2: 229 - Y2: 189\n"), std::string::npos) << dump;
}

TEST_F(LayerButtonsTest, TheButtonGoesWithItsLayer) {
  ASSERT_EQ(Insert(2, 0, 0), 0);
  ASSERT_EQ(MakeLayerButton(1, "1"), 0);
  ASSERT_EQ(MakeLayerButton(2, "2"), 0);
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
  ASSERT_NE(Buttons(), nullptr);
  EXPECT_EQ(Buttons()->next, nullptr);
  EXPECT_EQ(Buttons()->id.number, 2);
  EXPECT_FALSE(Click(130, 55));
  EXPECT_TRUE(Click(5, 5));
  ASSERT_EQ(CallN("Undo", {OBJ_BRUSH, 2}), 0);
  EXPECT_EQ(Buttons(), nullptr);
  ASSERT_EQ(Insert(1, 100, 50), 0);
  ASSERT_EQ(MakeLayerButton(3, "1"), 0);
  ASSERT_EQ(CallN("FreeLayers", {0}), 0);
  EXPECT_EQ(Buttons(), nullptr);
  EXPECT_FALSE(Click(130, 55));
}

TEST_F(LayerButtonsTest, BadLayersAreRefused) {
  ASSERT_EQ(Call("SetLayerName",
                 [&] {
                   VmPushNumber(vm, 1);
                   VmPushString(vm, "knob");
                 }),
            0);
  EXPECT_EQ(MakeLayerButton(1, "2"), ERR_LAYERRANGE);
  EXPECT_EQ(MakeLayerButton(1, "0"), ERR_LAYERRANGE);
  EXPECT_EQ(MakeLayerButton(1, "\"nothing\""), ERR_FINDLAYER);
  EXPECT_EQ(MakeLayerButton(1, "{}"), ERR_STRORNUM);
  EXPECT_EQ(Buttons(), nullptr);
  ASSERT_EQ(MakeLayerButton(1, "\"KNOB\""), 0);
  // One button a layer; the same id makes the button again.
  EXPECT_EQ(MakeLayerButton(2, "1"), ERR_WRONGUSAGE);
  EXPECT_EQ(MakeLayerButton(1, "1"), 0);
  ASSERT_NE(Buttons(), nullptr);
  EXPECT_EQ(Buttons()->next, nullptr);
  EXPECT_TRUE(Click(130, 55));
  EXPECT_EQ(g_seen.back().name, "knob");
}

}  // namespace
}  // namespace qz
