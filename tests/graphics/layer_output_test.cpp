// Drawing with layers on while the output is redirected: into an object's
// pixels (a picture or brush selected for its pixels) the drawing lands in
// the object and no layer is made; into a picture with its layers
// (SelectBGPic mode 2) the layers are held back from the compositor until
// EndSelect, and then shown.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "graphics/bgpic.h"
#include "graphics/layers/compositor.h"
#include "graphics/layer_command_fixture.h"
#include "graphics/core/output.h"

namespace qz {
namespace {

class LayerOutputTest : public test::LayerCommandFixture {
 protected:
  BGPicNode* Picture(int id) {
    BGPicNode* p = nullptr;
    EXPECT_EQ(FindBGPic(ObjectID{id, nullptr}, &p, 0), 0);
    return p;
  }
  static uint32_t Px(Bitmap* b, int x, int y) { return BitmapReadPixel(b, x, y, 0) & 0xFFFFFF; }
  int SelectLayers(int id) {
    return Call("SelectBGPic", [&] {
      if (id == 0)
        VmPushNil(vm);
      else
        VmPushNumber(vm, id);
      VmPushNumber(vm, SELMODE_LAYERS);
    });
  }
};

TEST_F(LayerOutputTest, AnObjectSelectedForItsPixelsTakesTheDrawing) {
  MakeBrush(2, 10, 10, 0xFF0000);
  BrushNode* target = MakeBrush(3, 40, 20, 0x00FF00);
  ASSERT_EQ(CallN("CreateBGPic", {5, 32, 32, 0x0000FF}), 0);
  struct Case {
    const char* what;
    const char* select;
    int id;
  } cases[] = {{"picture", "SelectBGPic", 5}, {"brush", "SelectBrush", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(CallN(c.select, {double(c.id)}), 0);
    Bitmap* into = c.id == 5 ? Picture(5)->current.bitmap : target->bitmap;
    ASSERT_EQ(CallN("DisplayBrush", {2, 1, 1}), 0);
    ASSERT_EQ(CallN("Box", {20, 2, 4, 4, 0xFFFF00}), 0);
    ASSERT_EQ(CallN("Line", {0, 15, 5, 15, 0xFFFFFF}), 0);
    ASSERT_EQ(CallN("Plot", {30, 1, 0x00FFFF}), 0);
    ASSERT_EQ(Call("EndSelect"), 0);
    EXPECT_EQ(Px(into, 1, 1), 0xFF0000u);
    EXPECT_EQ(Px(into, 10, 10), 0xFF0000u);
    EXPECT_EQ(Px(into, 23, 5), 0xFFFF00u);
    EXPECT_EQ(Px(into, 3, 15), 0xFFFFFFu);
    EXPECT_EQ(Px(into, 30, 1), 0x00FFFFu);
    // Nothing went onto the display's picture.
    EXPECT_EQ(CountLayers(display->bgpic), 0);
    EXPECT_EQ(Composed(1, 1), kBack);
  }
  // With the display as the output again, the drawing becomes a layer.
  ASSERT_EQ(CallN("DisplayBrush", {2, 1, 1}), 0);
  EXPECT_EQ(CountLayers(display->bgpic), 1);
  EXPECT_EQ(Composed(1, 1), 0xFF0000u);
}

TEST_F(LayerOutputTest, LayersDrawnIntoAPictureShowOnceTheSelectionEnds) {
  MakeBrush(2, 10, 10, 0xFF0000);
  // The display's own picture: the layers wait for EndSelect, then show.
  ASSERT_EQ(SelectLayers(0), 0);
  ASSERT_EQ(CallN("DisplayBrush", {2, 20, 20}), 0);
  ASSERT_EQ(CallN("Box", {100, 100, 8, 8, 0x00FF00}), 0);
  ASSERT_EQ(CountLayers(display->bgpic), 2);
  // A refresh of the area meanwhile does not show them yet.
  RefreshLayersRect(vm, display, 0, 0, 320, 240);
  EXPECT_EQ(Composed(25, 25), kBack);
  ASSERT_EQ(Call("EndSelect"), 0);
  EXPECT_EQ(Composed(25, 25), 0xFF0000u);
  EXPECT_EQ(Composed(100, 104), 0x00FF00u);  // the box's outline
  EXPECT_EQ(Layer(1)->background, 0);
  EXPECT_EQ(Layer(2)->background, 0);
  // Later refreshes keep them.
  RefreshLayersRect(vm, display, 0, 0, 320, 240);
  EXPECT_EQ(Composed(25, 25), 0xFF0000u);

  // Another picture: its layers show when it is displayed.
  ASSERT_EQ(CallN("CreateBGPic", {5, 320, 240, 0x000080}), 0);
  ASSERT_EQ(SelectLayers(5), 0);
  ASSERT_EQ(CallN("DisplayBrush", {2, 50, 60}), 0);
  ASSERT_EQ(Call("EndSelect"), 0);
  EXPECT_EQ(CountLayers(Picture(5)), 1);
  EXPECT_EQ(CountLayers(display->bgpic), 2);
  ASSERT_EQ(CallN("DisplayBGPic", {5}), 0);
  EXPECT_EQ(Composed(55, 65), 0xFF0000u);
  EXPECT_EQ(Composed(5, 5), 0x000080u);
}

}  // namespace
}  // namespace qz
