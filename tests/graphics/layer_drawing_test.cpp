// Drawing into layers: a layer that shares its brush gets a copy of its
// own before the first pixel changes, the rebuilt layer shows what was
// drawn, a layer's mask or alpha plane is drawn into like a brush's, and the
// refusals leave the layer as it was.
#include <gtest/gtest.h>

#include <functional>

#include "base/error_codes.h"
#include "graphics/layer_command_fixture.h"
#include "graphics/core/output.h"

namespace qz {
namespace {

class LayerDrawingTest : public test::LayerCommandFixture {
 protected:
  void SetUp() override {
    LayerCommandFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CallN("SetFillStyle", {1}), 0);
  }
  static uint32_t Px(Bitmap* b, int x, int y) { return BitmapReadPixel(b, x, y, 0) & 0xFFFFFF; }
};

TEST_F(LayerDrawingTest, ASharedBrushIsCopiedAndTheLayerShowsTheDrawing) {
  BrushNode* brush = MakeBrush(1, 20, 20, 0xFF0000);
  ASSERT_EQ(Insert(1, 10, 10), 0);
  ASSERT_EQ(Insert(1, 100, 10), 0);
  ASSERT_EQ(CallN("SelectLayer", {1}), 0);
  ASSERT_EQ(CallN("Box", {0, 0, 5, 5, 0x00FF00}), 0);
  ASSERT_EQ(Call("EndSelect"), 0);
  EXPECT_EQ(Composed(12, 12), 0x00FF00u);
  EXPECT_EQ(Composed(25, 25), 0xFF0000u);
  // The brush and the other layer showing it are as they were.
  EXPECT_EQ(Px(brush->bitmap, 2, 2), 0xFF0000u);
  EXPECT_EQ(Composed(102, 12), 0xFF0000u);
  EXPECT_EQ(Layer(2)->object, brush);
  EXPECT_NE(Layer(1)->object, brush);
  EXPECT_EQ(Layer(1)->ownsObject, 1);
  // Drawing again goes into the copy the layer owns now, not a new one.
  void* own = Layer(1)->object;
  ASSERT_EQ(CallN("SelectLayer", {1}), 0);
  ASSERT_EQ(CallN("Box", {15, 15, 5, 5, 0x0000FF}), 0);
  ASSERT_EQ(Call("EndSelect"), 0);
  EXPECT_EQ(Layer(1)->object, own);
  EXPECT_EQ(Composed(27, 27), 0x0000FFu);
  EXPECT_EQ(Composed(12, 12), 0x00FF00u);
  // Undo finds the layer by the brush it was made from; the copy goes with
  // it, the brush stays.
  ASSERT_EQ(CallN("Undo", {OBJ_BRUSH, 1, 2}), 0);
  EXPECT_EQ(CountLayers(display->bgpic), 1);
  EXPECT_EQ(Composed(12, 12), kBack);
  EXPECT_EQ(Layer(1)->object, brush);
}

TEST_F(LayerDrawingTest, ALayersMaskAndAlphaPlaneAreDrawnInto) {
  BrushNode* brush = MakeBrush(1, 20, 20, 0xFF0000, 1);
  BitmapPixelOp(brush->alpha, 0, 0, 20, 20, 255);
  ASSERT_EQ(Insert(1, 10, 10), 0);
  ASSERT_EQ(Insert(1, 50, 10), 0);
  // The mask of layer 1: a new plane starts visible and the alpha goes.
  ASSERT_EQ(CallN("SelectMask", {1, OBJ_LAYER}), 0);
  ASSERT_EQ(CallN("SetMaskMode", {MASKMODE_CLEAR}), 0);
  ASSERT_EQ(CallN("Box", {0, 0, 10, 20, 0}), 0);
  ASSERT_EQ(Call("EndSelect"), 0);
  const auto* own = static_cast<BrushNode*>(Layer(1)->object);
  ASSERT_NE(own, brush);
  EXPECT_NE(own->mask, nullptr);
  EXPECT_EQ(own->alpha, nullptr);
  EXPECT_EQ(Composed(12, 12), kBack);
  EXPECT_EQ(Composed(25, 12), 0xFF0000u);
  // The alpha plane of layer 2, half drawn at intensity 0.
  ASSERT_EQ(CallN("SelectAlphaChannel", {2, OBJ_LAYER}), 0);
  ASSERT_EQ(CallN("SetAlphaIntensity", {0}), 0);
  ASSERT_EQ(CallN("Box", {10, 0, 10, 20, 0}), 0);
  ASSERT_EQ(Call("EndSelect"), 0);
  EXPECT_EQ(Composed(52, 12), 0xFF0000u);
  EXPECT_EQ(Composed(65, 12), kBack);
  // The brush keeps its opaque alpha plane: shown once more, it covers all.
  ASSERT_EQ(Insert(1, 100, 10), 0);
  EXPECT_EQ(Composed(115, 12), 0xFF0000u);
}

TEST_F(LayerDrawingTest, RefusalsLeaveTheLayerAsItWas) {
  BrushNode* brush = MakeBrush(1, 20, 20, 0xFF0000);
  ASSERT_EQ(Insert(1, 10, 10), 0);
  struct Case {
    const char* what;
    int code;
    std::function<int()> call;
  } cases[] = {
      {"no such layer", ERR_LAYERRANGE, [&] { return CallN("SelectLayer", {5}); }},
      {"a frame of a brush layer", ERR_NOANMLAYER,
       [&] {
         return CallN("SelectLayer", {1, 2});
       }},
      {"a mask of no layer", ERR_LAYERRANGE,
       [&] {
         return CallN("SelectMask", {0, OBJ_LAYER});
       }},
      {"held by a job", ERR_RENDERADLAYER,
       [&] {
         ++Layer(1)->asyncUsers;
         const int err = CallN("SelectLayer", {1});
         --Layer(1)->asyncUsers;
         return err;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.code);
    EXPECT_EQ(display->outputType, uint32_t{OBJ_DISPLAY});
    EXPECT_EQ(Layer(1)->object, brush);
  }
  // Another redirection in force: the layer commands' refusal.
  ASSERT_EQ(CallN("SelectLayer", {1}), 0);
  EXPECT_EQ(CallN("SelectLayer", {1}), ERR_SELECTBRUSH);
  ASSERT_EQ(Call("EndSelect"), 0);
  ASSERT_EQ(Call("DisableLayers"), 0);
  EXPECT_EQ(CallN("SelectLayer", {1}), ERR_NOLAYERS);
}

}  // namespace
}  // namespace qz
