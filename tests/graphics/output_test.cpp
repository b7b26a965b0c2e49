// Output redirection into brushes, masks, alpha planes and pictures, and
// double buffering, on an open 640 x 480 display (layers off), read back
// from the objects and the display's picture.
#include "graphics/core/output.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "display/attributes.h"
#include "graphics/graphics_lib_fixture.h"
#include "display/graphics.h"
#include "display/display_object.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/arg_readers.h"
#include "runtime/object_registry.h"
#include "support/window_pixels.h"

namespace qz {
namespace {

class OutputTest : public test::GraphicsLibFixture {
 protected:
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    if (HasFatalFailure()) return;
    // Brush 1: 40 x 20 of green, the target; brush 2: 10 x 10 of red, drawn.
    target = AddBrush(1, 40, 20, 0x00FF00);
    AddBrush(2, 10, 10, 0xFF0000);
  }
  BrushNode* AddBrush(int32_t number, int32_t w, int32_t h, uint32_t color) {
    Bitmap* b = BitmapNew(w, h, 0, nullptr);
    BitmapFillRect(b, 0, 0, w, h, color);
    BrushTemplate t;
    t.bitmap = b;
    t.width = t.rowLength = w;
    t.height = h;
    ObjectID id{number, nullptr};
    BrushNode* node = nullptr;
    EXPECT_EQ(AddBrushNode(&id, t, &node), 0);
    return node;
  }
  uint32_t Screen(int x, int y) { return BitmapReadPixel(display->screenBitmap, x, y, 0) & 0xFFFFFF; }
  static uint32_t Px(Bitmap* b, int x, int y) { return BitmapReadPixel(b, x, y, 0) & 0xFFFFFF; }
  static uint32_t Bit(Bitmap* mask, int x, int y) { return BitmapReadPixel(mask, x, y, 1); }
  static uint32_t Level(Bitmap* alpha, int x, int y) { return BitmapReadPixel(alpha, x, y, 0) & 0xFF; }
  // GetAttribute(#DISPLAY, 1, #ATTROUTPUTDEVICE): its three values.
  std::array<double, 3> OutputDevice() {
    EXPECT_EQ(CallN("GetAttribute", {OBJ_DISPLAY, 1, ATTROUTPUTDEVICE}), 0);
    return {VmToNumber(vm, -3), VmToNumber(vm, -2), VmToNumber(vm, -1)};
  }

  BrushNode* target = nullptr;
};

TEST_F(OutputTest, SelectBrushDrawsIntoItsPixelsUntilEndSelect) {
  ASSERT_EQ(CallN("SelectBrush", {1}), 0);
  EXPECT_EQ(OutputDevice(), (std::array<double, 3>{OBJ_BRUSH, 1, OBJ_BRUSH}));
  ASSERT_EQ(CallN("DisplayBrush", {2, 35, 15}), 0);
  // Drawn into the brush and clipped to it; the display untouched.
  EXPECT_EQ(Px(target->bitmap, 35, 15), 0xFF0000u);
  EXPECT_EQ(Px(target->bitmap, 39, 19), 0xFF0000u);
  EXPECT_EQ(Px(target->bitmap, 34, 15), 0x00FF00u);
  EXPECT_EQ(Screen(35, 15), 0u);
  // The selected brush may not change (or go) while it is the output.
  EXPECT_EQ(CheckBrushNotSelected(ObjectID{1, nullptr}), ERR_MODIFYABR);
  EXPECT_EQ(CheckBrushNotSelected(ObjectID{2, nullptr}), 0);

  ASSERT_EQ(Call("EndSelect"), 0);
  EXPECT_EQ(OutputDevice(), (std::array<double, 3>{OBJ_DISPLAY, 1, 0}));
  ASSERT_EQ(CallN("DisplayBrush", {2, 35, 15}), 0);
  EXPECT_EQ(Screen(35, 15), 0xFF0000u);
  EXPECT_EQ(CheckBrushNotSelected(ObjectID{1, nullptr}), 0);

  // Drawing the selected brush itself ends the redirection first.
  ASSERT_EQ(CallN("SelectBrush", {1}), 0);
  ASSERT_EQ(CallN("DisplayBrush", {1, 100, 100}), 0);
  EXPECT_EQ(Screen(100, 100), 0x00FF00u);
  EXPECT_EQ(display->outputType, uint32_t{OBJ_DISPLAY});
}

TEST_F(OutputTest, SelectMaskDropsTheAlphaAtTheFirstDrawingAndStartsVisible) {
  target->alpha = AlphaNew(40, 20, 1, nullptr, BytePitch(0));
  Bitmap* oldAlpha = target->alpha;
  ASSERT_EQ(CallN("SelectMask", {1}), 0);
  EXPECT_EQ(OutputDevice(), (std::array<double, 3>{OBJ_BRUSH, 1, OBJ_MASK}));
  // Nothing changes before something is drawn.
  EXPECT_EQ(target->alpha, oldAlpha);
  EXPECT_EQ(target->mask, nullptr);
  ASSERT_EQ(CallN("SetMaskMode", {MASKMODE_CLEAR}), 0);
  ASSERT_EQ(CallN("DisplayBrush", {2, 0, 0}), 0);
  EXPECT_EQ(target->alpha, nullptr);
  ASSERT_NE(target->mask, nullptr);
  EXPECT_EQ(Bit(target->mask, 0, 0), 0u);
  EXPECT_EQ(Bit(target->mask, 9, 9), 0u);
  EXPECT_NE(Bit(target->mask, 10, 0), 0u);
  EXPECT_NE(Bit(target->mask, 39, 19), 0u);
  // Colour pixels are not the output.
  EXPECT_EQ(Px(target->bitmap, 0, 0), 0x00FF00u);
  ASSERT_EQ(CallN("SetMaskMode", {MASKMODE_SET}), 0);
  ASSERT_EQ(CallN("DisplayBrush", {2, 0, 0}), 0);
  EXPECT_NE(Bit(target->mask, 0, 0), 0u);
  ASSERT_EQ(Call("EndSelect"), 0);
}

// Two displays draw into the planes of one brush: drawing into the alpha
// plane drops the mask the other display drew into (and the other way
// round). Each display draws into the plane the brush has now, never into
// one that was dropped meanwhile.
TEST_F(OutputTest, ADisplayLeftEndsItsSelectAndTheNextTakesThePlanes) {
  ASSERT_EQ(CallN("SelectMask", {1}), 0);
  ASSERT_EQ(CallN("SetMaskMode", {MASKMODE_CLEAR}), 0);
  ASSERT_EQ(CallN("DisplayBrush", {2, 0, 0}), 0);
  ASSERT_NE(target->mask, nullptr);
  ASSERT_EQ(Create(2, {{"width", "64"}, {"height", "48"}}), 0);
  // Opened without being selected: display 1 still draws into the mask.
  ASSERT_EQ(CallN("OpenDisplay", {2, 1}), 0);
  EXPECT_EQ(OutputDevice(), (std::array<double, 3>{OBJ_BRUSH, 1, OBJ_MASK}));
  // Left, display 1 draws into itself again; display 2 draws into the
  // brush's alpha plane, which drops the mask.
  ASSERT_EQ(CallN("SelectDisplay", {2}), 0);
  EXPECT_EQ(Find(1)->outputType, uint32_t{OBJ_DISPLAY});
  ASSERT_EQ(CallN("SelectAlphaChannel", {1}), 0);
  ASSERT_EQ(CallN("SetAlphaIntensity", {0}), 0);
  ASSERT_EQ(CallN("DisplayBrush", {2, 0, 0}), 0);
  EXPECT_EQ(target->mask, nullptr);
  ASSERT_NE(target->alpha, nullptr);
  EXPECT_EQ(Level(target->alpha, 0, 0), 0u);
  ASSERT_EQ(CallN("SelectDisplay", {1}), 0);
  EXPECT_EQ(OutputDevice(), (std::array<double, 3>{OBJ_DISPLAY, 1, 0}));
  EXPECT_EQ(Call("EndSelect"), ERR_WRONGUSAGE);
  EXPECT_EQ(Find(2)->outputType, uint32_t{OBJ_DISPLAY});

  // A brush selected whole with its planes (the combo mode) takes the
  // planes the brush has when it is drawn into.
  ASSERT_EQ(CallN("SelectDisplay", {2}), 0);
  ASSERT_EQ(CallN("SelectBrush", {1, SELMODE_COMBO}), 0);
  ASSERT_EQ(ClearOutput(vm, 0x0000FF), 0);
  EXPECT_EQ(Px(target->bitmap, 5, 5), 0x0000FFu);
  EXPECT_EQ(Level(target->alpha, 5, 5), 255u);
  ASSERT_EQ(Call("EndSelect"), 0);
  ASSERT_EQ(CallN("SelectDisplay", {1}), 0);
}

TEST_F(OutputTest, SelectAlphaChannelWritesTheAlphaIntensity) {
  target->mask = MaskNew(target->bitmap, 40, 20, 1, nullptr, BytePitch(0));
  ASSERT_EQ(CallN("SelectAlphaChannel", {1}), 0);
  ASSERT_EQ(CallN("DisplayBrush", {2, 0, 0}), 0);
  EXPECT_EQ(target->mask, nullptr);
  ASSERT_NE(target->alpha, nullptr);
  // 128 at start; the rest of a new plane is opaque.
  EXPECT_EQ(Level(target->alpha, 5, 5), 128u);
  EXPECT_EQ(Level(target->alpha, 20, 5), 255u);
  struct Case {
    const char* level;
    uint32_t written;
  } cases[] = {{"200", 200}, {"50%", 127}, {"0", 0}, {"-1", 255}};
  for (const Case& c : cases) {
    ASSERT_EQ(Call("SetAlphaIntensity",
                   [&] {
                     if (c.level[std::string(c.level).size() - 1] == '%')
                       VmPushString(vm, c.level);
                     else
                       VmPushNumber(vm, std::stod(c.level));
                   }),
              0)
        << c.level;
    ASSERT_EQ(CallN("DisplayBrush", {2, 20, 5}), 0);
    EXPECT_EQ(Level(target->alpha, 20, 5), c.written) << c.level;
  }
  EXPECT_EQ(CallN("SetAlphaIntensity", {256}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("SetAlphaIntensity", {-2}), ERR_WRONGUSAGE);
  ASSERT_EQ(Call("EndSelect"), 0);
}

TEST_F(OutputTest, RefusedSelectsLeaveTheOutputAlone) {
  ASSERT_EQ(CallN("CreateBGPic", {5, 32, 32}), 0);
  struct Case {
    const char* command;
    std::vector<double> args;
    int err;
  } cases[] = {
      {"SelectMask", {1, OBJ_ANIM}, ERR_MISSINGPARAMTR},
      {"SelectAlphaChannel", {1, OBJ_ANIM}, ERR_MISSINGPARAMTR},
      {"SelectMask", {1, OBJ_ANIM, 1}, ERR_FINDANIM},
      {"SelectMask", {1, 7}, ERR_WRONGUSAGE},
      {"SelectBrush", {9}, ERR_FINDBRUSH},
      {"SelectBGPic", {9}, ERR_FINDBGPIC},
      {"SelectBGPic", {5, SELMODE_LAYERS}, ERR_NOLAYERS},
      {"EndSelect", {}, ERR_WRONGUSAGE},
      {"Flip", {}, ERR_NODOUBLEBUFFER},
      {"EndDoubleBuffer", {}, ERR_NODOUBLEBUFFER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.command,
                   [&] {
                     for (double a : c.args) VmPushNumber(vm, a);
                   }),
              c.err)
        << c.command;
    EXPECT_EQ(display->outputType, uint32_t{OBJ_DISPLAY}) << c.command;
  }
  // The display's own picture cannot be drawn into as an object.
  EXPECT_EQ(Call("SelectBGPic", [&] { PushObjectID(vm, ObjectIdOf(&display->bgpic->head)); }),
            ERR_SELECTBGPIC2);
}

TEST_F(OutputTest, SelectBGPicDrawsIntoThePicture) {
  ASSERT_EQ(CallN("CreateBGPic", {5, 32, 32, 0x0000FF}), 0);
  ASSERT_EQ(CallN("SelectBGPic", {5}), 0);
  EXPECT_EQ(OutputDevice(), (std::array<double, 3>{OBJ_BGPIC, 5, 0}));
  ASSERT_EQ(CallN("DisplayBrush", {2, 30, 0}), 0);
  BGPicNode* p = nullptr;
  ASSERT_EQ(FindBGPic(ObjectID{5, nullptr}, &p, 0), 0);
  EXPECT_EQ(Px(p->current.bitmap, 31, 9), 0xFF0000u);
  EXPECT_EQ(Px(p->current.bitmap, 29, 0), 0x0000FFu);
  EXPECT_EQ(CallN("FreeBGPic", {5}), ERR_MODIFYABGPIC);
  // Selecting something else ends this redirection.
  ASSERT_EQ(CallN("SelectBrush", {1}), 0);
  EXPECT_EQ(CallN("FreeBGPic", {5}), 0);
  ASSERT_EQ(Call("EndSelect"), 0);
  EXPECT_EQ(display->outputType, uint32_t{OBJ_DISPLAY});
}

TEST_F(OutputTest, APicturesSharedPlanesChangeTogether) {
  // A made picture's shown, current and loaded sets are one set of planes.
  ASSERT_EQ(CallN("CreateBGPic", {5, 32, 32, 0x0000FF}), 0);
  BGPicNode* p = nullptr;
  ASSERT_EQ(FindBGPic(ObjectID{5, nullptr}, &p, 0), 0);
  p->current.alpha = p->shown.alpha = p->loaded.alpha = AlphaNew(32, 32, 1, nullptr, BytePitch(0));
  ASSERT_EQ(CallN("SelectMask", {5, OBJ_BGPIC}), 0);
  ASSERT_EQ(CallN("DisplayBrush", {2, 0, 0}), 0);
  EXPECT_EQ(p->current.alpha, nullptr);
  EXPECT_EQ(p->loaded.alpha, nullptr);
  EXPECT_EQ(p->shown.alpha, nullptr);
  ASSERT_NE(p->current.mask, nullptr);
  EXPECT_EQ(p->loaded.mask, p->current.mask);
  EXPECT_EQ(Bit(p->current.mask, 31, 31), 1u);
  ASSERT_EQ(Call("EndSelect"), 0);
  // Each plane is freed once (the sanitizers watch).
  EXPECT_EQ(CallN("FreeBGPic", {5}), 0);
}

// One table answers every command that needs the display as its output;
// the rule sets differ only where their commands do: the drawing commands
// name a selected picture and double buffering, the layer commands draw
// into a picture selected with its layers, transitions end double
// buffering first, videos see any selection as a plane.
TEST_F(OutputTest, OneRefusalTableForEveryRuleSet) {
  ASSERT_EQ(CallN("CreateBGPic", {5, 32, 32, 0x0000FF}), 0);
  const uint32_t rules[] = {kDrawingOutputRules, kLayerOutputRules, kTransitionOutputRules,
                            kVideoOutputRules};
  const auto codes = [&] {
    std::array<int, 4> out{};
    for (size_t i = 0; i < 4; ++i) out[i] = RefuseOutput(display, rules[i]);
    return out;
  };
  using Row = std::array<int, 4>;
  EXPECT_EQ(codes(), (Row{0, 0, 0, 0}));
  ASSERT_EQ(CallN("SelectBGPic", {5}), 0);
  EXPECT_EQ(codes(), (Row{ERR_SELECTBG, ERR_SELECTBRUSH, ERR_SELECTBG, ERR_SELECTBRUSH}));
  ASSERT_EQ(CallN("SelectMask", {5, OBJ_BGPIC}), 0);
  EXPECT_EQ(codes(), (Row{ERR_SELECTBG, ERR_SELECTMASK, ERR_SELECTBG, ERR_SELECTMASK}));
  ASSERT_EQ(CallN("SelectBrush", {1}), 0);
  EXPECT_EQ(codes(), (Row{ERR_SELECTBRUSH, ERR_SELECTBRUSH, ERR_SELECTBRUSH, ERR_SELECTBRUSH}));
  EXPECT_TRUE(OutputSelectsObject(display, OBJ_BRUSH, ObjectID{1, nullptr}));
  EXPECT_FALSE(OutputSelectsObject(display, OBJ_BRUSH, ObjectID{2, nullptr}));
  EXPECT_FALSE(OutputSelectsObject(display, OBJ_BGPIC, ObjectID{1, nullptr}));
  ASSERT_EQ(CallN("SelectMask", {1}), 0);
  EXPECT_EQ(codes(), (Row{ERR_SELECTMASK, ERR_SELECTMASK, ERR_SELECTMASK, ERR_SELECTMASK}));
  ASSERT_EQ(CallN("SelectAlphaChannel", {1}), 0);
  EXPECT_EQ(codes(), (Row{ERR_SELECTALPHACHANNEL, ERR_SELECTALPHACHANNEL, ERR_SELECTALPHACHANNEL,
                          ERR_SELECTALPHACHANNEL}));
  EXPECT_TRUE(OutputSelectsObject(display, OBJ_BRUSH, ObjectID{1, nullptr}));
  ASSERT_EQ(Call("EndSelect"), 0);
  EXPECT_FALSE(OutputSelectsObject(display, OBJ_BRUSH, ObjectID{1, nullptr}));
  // Double buffering, and a Select made meanwhile that holds it back.
  ASSERT_EQ(Call("BeginDoubleBuffer"), 0);
  EXPECT_EQ(codes(), (Row{ERR_ENDDOUBLEBUFFER, ERR_SELECTBRUSH, ERR_SELECTBRUSH, ERR_SELECTBRUSH}));
  ASSERT_EQ(CallN("SelectBrush", {1}), 0);
  EXPECT_EQ(codes(), (Row{ERR_ENDDOUBLEBUFFER, ERR_SELECTBRUSH, ERR_SELECTBRUSH, ERR_SELECTBRUSH}));
  ASSERT_EQ(Call("EndSelect"), 0);
  ASSERT_EQ(Call("EndDoubleBuffer"), 0);
  // The display's own picture with its layers (the layers library is not
  // open here: only its switch is set).
  display->layersOn = 1;
  ASSERT_EQ(Call("SelectBGPic",
                 [&] {
                   VmPushNil(vm);
                   VmPushNumber(vm, SELMODE_LAYERS);
                 }),
            0);
  EXPECT_EQ(codes(), (Row{ERR_SELECTBG, 0, ERR_SELECTBG, ERR_SELECTBRUSH}));
  ASSERT_EQ(Call("EndSelect"), 0);
  display->layersOn = 0;
  EXPECT_EQ(codes(), (Row{0, 0, 0, 0}));
}

TEST_F(OutputTest, DoubleBufferShowsNothingUntilFlip) {
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0x404040);
  ASSERT_EQ(Call("BeginDoubleBuffer"), 0);
  EXPECT_EQ(OutputDevice(), (std::array<double, 3>{OBJ_DOUBLEBUFFER, 0, 0}));
  EXPECT_EQ(Call("BeginDoubleBuffer"), ERR_ENDDOUBLEBUFFER);
  ASSERT_EQ(CallN("DisplayBrush", {2, 100, 50}), 0);
  ASSERT_EQ(CallN("DisplayBrush", {2, 300, 200}), 0);
  EXPECT_EQ(Screen(100, 50), 0x404040u);
  EXPECT_EQ(Screen(300, 200), 0x404040u);
  ASSERT_EQ(Call("Flip"), 0);
  // Only what was drawn reaches the picture; the rest stays as it was.
  EXPECT_EQ(Screen(100, 50), 0xFF0000u);
  EXPECT_EQ(Screen(309, 209), 0xFF0000u);
  EXPECT_EQ(Screen(310, 210), 0x404040u);
  EXPECT_EQ(Screen(0, 0), 0x404040u);
  // Flip leaves the list empty for the next frame.
  EXPECT_EQ(display->dirtyRects.count, 0);
  EXPECT_EQ(display->wholeDirty, 0u);

  // A Select made while double buffering ends with EndSelect and gives the
  // double buffer back.
  ASSERT_EQ(CallN("SelectBrush", {1}), 0);
  EXPECT_EQ(OutputDevice(), (std::array<double, 3>{OBJ_BRUSH, 1, OBJ_BRUSH}));
  EXPECT_EQ(Call("BeginDoubleBuffer"), ERR_ENDDOUBLEBUFFER);
  ASSERT_EQ(CallN("DisplayBrush", {2, 0, 0}), 0);
  EXPECT_EQ(Px(target->bitmap, 0, 0), 0xFF0000u);
  ASSERT_EQ(Call("EndSelect"), 0);
  EXPECT_EQ(OutputDevice(), (std::array<double, 3>{OBJ_DOUBLEBUFFER, 0, 0}));
  EXPECT_EQ(Call("EndSelect"), ERR_WRONGUSAGE);

  ASSERT_EQ(Call("EndDoubleBuffer"), 0);
  EXPECT_EQ(display->outputType, uint32_t{OBJ_DISPLAY});
  EXPECT_EQ(display->backBuffers[0], nullptr);
  EXPECT_EQ(Call("Flip"), ERR_NODOUBLEBUFFER);
}

TEST_F(OutputTest, FarPositionsMarkNothingWhileDoubleBuffering) {
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0x404040);
  ASSERT_EQ(Call("BeginDoubleBuffer"), 0);
  // Positions at the ends of 32 bits: the drawn area's far edge does not
  // fit in 32 bits, and none of it lies on the picture.
  for (const double x : {2147483647.0, 2147483640.0, -2147483648.0}) {
    for (const double y : {0.0, 2147483647.0, -2147483648.0}) {
      ASSERT_EQ(CallN("DisplayBrush", {2, x, y}), 0) << x << "," << y;
    }
  }
  EXPECT_EQ(display->dirtyRects.count, 0);
  EXPECT_EQ(display->wholeDirty, 0u);
  // A brush half off the left edge marks only its visible part.
  ASSERT_EQ(CallN("DisplayBrush", {2, -5, 0}), 0);
  ASSERT_EQ(Call("Flip"), 0);
  EXPECT_EQ(Screen(0, 0), 0xFF0000u);
  EXPECT_EQ(Screen(4, 9), 0xFF0000u);
  EXPECT_EQ(Screen(5, 0), 0x404040u);
  ASSERT_EQ(Call("EndDoubleBuffer"), 0);
}

TEST_F(OutputTest, EveryFrameReachesTheScreenPastTheListsRoom) {
  ASSERT_EQ(Call("BeginDoubleBuffer"), 0);
  // More frames than the dirty list has room for, each of one drawing.
  for (int frame = 0; frame < kDirtyListRoom + 50; ++frame) {
    ASSERT_EQ(CallN("DisplayBrush", {2, static_cast<double>(frame % 60) * 10, 300}), 0);
    ASSERT_EQ(Call("Flip"), 0);
  }
  // The frame after them still reaches the picture.
  ASSERT_EQ(CallN("DisplayBrush", {2, 0, 400}), 0);
  ASSERT_EQ(Call("Flip"), 0);
  EXPECT_EQ(Screen(0, 400), 0xFF0000u);
  // One frame with more drawings than the list holds shows them all.
  for (int i = 0; i < kDirtyListRoom + 10; ++i) {
    ASSERT_EQ(CallN("DisplayBrush", {2, static_cast<double>(i % 64) * 10, static_cast<double>(i / 64) * 10}),
              0);
  }
  EXPECT_EQ(display->wholeDirty, 1u);
  ASSERT_EQ(Call("Flip"), 0);
  EXPECT_EQ(Screen(630, 150), 0xFF0000u);
  EXPECT_EQ(Screen(0, 160), 0xFF0000u);
  ASSERT_EQ(Call("EndDoubleBuffer"), 0);
}

TEST_F(OutputTest, FlipPaintsTheWindowBesideAndBelowASmallerPicture) {
  // A 320 x 200 picture on a 400 x 300 display. A size change scales the
  // picture with the display, so the record is set as a window larger than
  // its picture has it.
  ASSERT_EQ(CallN("CreateBGPic", {5, 320, 200, 0x0000FF}), 0);
  ASSERT_EQ(CallN("DisplayBGPic", {5}), 0);
  display->width = 400;
  display->height = 300;
  ASSERT_EQ(display->bgpic->width, 320);
  // The window as the adapter gets it, starting with stale pixels.
  test::WindowPixels window(400, 300);
  window.pixels.assign(window.pixels.size(), 0x777777);
  fake.onBlit = [&](void* handle, const QzAdapterBlit& b, uint32_t, intptr_t) {
    if (handle == display->window) window.Take(b);
  };
  fake.onFill = [&](void* handle, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
    if (handle == display->window) window.Fill(x, y, w, h, color);
  };
  ASSERT_EQ(Call("BeginDoubleBuffer"), 0);
  ASSERT_EQ(CallN("DisplayBrush", {2, 310, 190}), 0);
  ASSERT_EQ(Call("Flip"), 0);
  EXPECT_EQ(window.At(315, 195), 0xFF0000u);
  // Right of the picture, below it and the corner: black, nothing stale.
  for (auto [x, y] : {std::pair{320, 0}, {399, 150}, {0, 200}, {319, 299}, {399, 299}, {320, 200}})
    EXPECT_EQ(window.At(x, y), 0u) << x << "," << y;
  fake.onBlit = nullptr;
  fake.onFill = nullptr;
  ASSERT_EQ(Call("EndDoubleBuffer"), 0);
}

TEST_F(OutputTest, TheBackBufferIsScaledWithThePicture) {
  // Green at (200, 100) lies in the picture only (drawn before double
  // buffering); green at (0, 0) is flipped; red at (630, 470) waits in the
  // back buffer. Half the size: the back buffer is scaled as the picture
  // is, the red keeps waiting at its scaled place, and the next Flip shows
  // it and what is drawn after, over the scaled picture.
  ASSERT_EQ(display->width, 640);
  ASSERT_EQ(CallN("DisplayBrush", {1, 200, 100}), 0);
  ASSERT_EQ(Call("BeginDoubleBuffer"), 0);
  ASSERT_EQ(CallN("DisplayBrush", {1, 0, 0}), 0);
  ASSERT_EQ(Call("Flip"), 0);
  ASSERT_EQ(CallN("DisplayBrush", {2, 630, 470}), 0);
  ASSERT_EQ(CallN("ChangeDisplaySize", {320, 240}), 0);
  ASSERT_EQ(display->bgpic->width, 320);
  ASSERT_NE(display->backBuffers[0], nullptr);
  EXPECT_EQ(display->backBuffers[0]->width, 320);
  EXPECT_EQ(display->backBuffers[0]->height, 240);
  EXPECT_EQ(Px(display->backBuffers[0], 19, 9), 0x00FF00u);
  EXPECT_EQ(Px(display->backBuffers[0], 317, 237), 0xFF0000u);
  EXPECT_EQ(Screen(317, 237), 0u);  // not flipped yet
  ASSERT_EQ(CallN("DisplayBrush", {2, 100, 150}), 0);
  ASSERT_EQ(Call("Flip"), 0);
  EXPECT_EQ(Screen(315, 235), 0xFF0000u);
  EXPECT_EQ(Screen(319, 239), 0xFF0000u);
  EXPECT_EQ(Screen(314, 237), 0u);
  EXPECT_EQ(Screen(105, 155), 0xFF0000u);
  EXPECT_EQ(Screen(19, 9), 0x00FF00u);
  EXPECT_EQ(Screen(20, 5), 0u);
  EXPECT_EQ(Screen(105, 55), 0x00FF00u);  // the picture's, kept
  // A Select parks the double buffer: the size change reaches the parked
  // buffer, which the output returns to.
  ASSERT_EQ(CallN("SelectBrush", {1}), 0);
  ASSERT_EQ(CallN("ChangeDisplaySize", {200, 100}), 0);
  ASSERT_EQ(Call("EndSelect"), 0);
  EXPECT_EQ(display->backBuffers[0]->width, 200);
  EXPECT_EQ(display->outputBitmap, display->backBuffers[0]);
  ASSERT_EQ(CallN("DisplayBrush", {2, 190, 90}), 0);
  ASSERT_EQ(Call("Flip"), 0);
  EXPECT_EQ(Screen(195, 95), 0xFF0000u);
  ASSERT_EQ(Call("EndDoubleBuffer"), 0);
}

TEST_F(OutputTest, TheBackBufferIsScaledByThePicturesFilter) {
  // A frame flipped whole leaves the back buffer equal to the picture;
  // after a resize by half again, nearest or smooth, by the script or by
  // the user's window, both are scaled by the one filter and stay equal.
  // Smoothed, the edges of the brushes blend.
  struct Case {
    const char* name;
    bool smooth;
    std::function<int()> resize;
  };
  const Case cases[] = {
      {"nearest", false,
       [&] {
         return CallN("ChangeDisplaySize", {960, 720});
       }},
      {"smooth", true,
       [&] {
         return CallN("ChangeDisplaySize", {960, 720, 1});
       }},
      {"the window", true,
       [&] {
         display->smoothScale = 1;
         return FollowWindowSize(vm, display, 960, 720);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(display->width, 640);
    BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0);
    ASSERT_EQ(Call("BeginDoubleBuffer"), 0);
    ASSERT_EQ(CallN("DisplayBrush", {1, 101, 51}), 0);
    ASSERT_EQ(CallN("DisplayBrush", {2, 333, 207}), 0);
    ASSERT_EQ(Call("Flip"), 0);
    ASSERT_EQ(c.resize(), 0);
    Bitmap* back = display->backBuffers[0];
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width, 960);
    ASSERT_EQ(back->height, 720);
    int differ = 0, blends = 0;
    for (int y = 0; y < 720; ++y) {
      for (int x = 0; x < 960; ++x) {
        const uint32_t b = Px(back, x, y);
        differ += b != Screen(x, y);
        blends += b != 0 && b != 0x00FF00u && b != 0xFF0000u;
      }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(blends > 0, c.smooth) << blends;
    ASSERT_EQ(Call("EndDoubleBuffer"), 0);
    display->smoothScale = 0;
    ASSERT_EQ(CallN("ChangeDisplaySize", {640, 480}), 0);
  }
}

TEST(DirtyList, MergesTouchingRectanglesOnce) {
  DirtyList list{};
  ASSERT_EQ(ResetDirtyList(&list, 4), 0);
  ASSERT_TRUE(AddDirtyRect(&list, 0, 0, 10, 10, false));   // (0,0)-(9,9)
  ASSERT_TRUE(AddDirtyRect(&list, 10, 0, 5, 5, false));    // beside it: joins, (0,0)-(14,9)
  ASSERT_TRUE(AddDirtyRect(&list, 18, 0, 2, 2, false));    // a gap of one pixel: stays
  ASSERT_TRUE(AddDirtyRect(&list, 15, 5, 2, 2, false));    // beside the union: joins, (0,0)-(16,9)
  EXPECT_FALSE(AddDirtyRect(&list, 50, 50, 1, 1, false));  // full without growth
  EXPECT_TRUE(AddDirtyRect(&list, 50, 50, 0, 1, false));   // empty: nothing to add
  MergeDirtyRects(&list);
  EXPECT_EQ(list.entries[0].x1, 0);
  EXPECT_EQ(list.entries[0].x2, 16);
  EXPECT_EQ(list.entries[0].y2, 9);
  EXPECT_EQ(list.entries[1].x1, kDirtyRemoved);
  EXPECT_EQ(list.entries[2].x1, 18);
  EXPECT_EQ(list.entries[3].x1, kDirtyRemoved);
  // With growth the list takes more.
  EXPECT_TRUE(AddDirtyRect(&list, 50, 50, 1, 1, true));
  EXPECT_EQ(list.count, 5);
  EXPECT_EQ(list.capacity, 4 + kDirtyListRoom);
  FreeDirtyList(&list);
  EXPECT_EQ(list.entries, nullptr);
}

TEST(DirtyList, AWholePictureRectangleMarksTheDisplayWhole) {
  Display d{};
  ASSERT_EQ(ResetDirtyList(&d.dirtyRects, 2), 0);
  MarkDisplayDirty(&d, 5, 5, 10, 10, 100, 50);
  EXPECT_EQ(d.dirtyRects.count, 1);
  EXPECT_EQ(d.wholeDirty, 0u);
  MarkDisplayDirty(&d, 0, 0, 100, 50, 100, 50);
  EXPECT_EQ(d.wholeDirty, 1u);
  d.wholeDirty = 0;
  MarkDisplayDirty(&d, 1, 1, 1, 1, 100, 50);
  MarkDisplayDirty(&d, 2, 2, 1, 1, 100, 50);
  MarkDisplayDirty(&d, 3, 3, 1, 1, 100, 50);  // no room: the whole picture instead
  EXPECT_EQ(d.wholeDirty, 1u);
  FreeDirtyList(&d.dirtyRects);
}

}  // namespace
}  // namespace qz
