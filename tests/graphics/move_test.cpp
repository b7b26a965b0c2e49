// Moves: the path of each effect frame by frame, then the moveobject
// commands on a 320 x 240 display of the fake adapter, waiting and
// asynchronous, with layers off (the picture read back) and on.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_object.h"
#include "display/graphics.h"
#include "graphics/core/async_draw.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics_lib_fixture.h"
#include "graphics/layers/layer.h"
#include "graphics/layers_library.h"
#include "graphics/move.h"
#include "graphics/sprite.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/object_registry.h"

namespace qz {
namespace {

struct Point {
  int32_t x, y;
  bool operator==(const Point&) const = default;
};

std::vector<Point> Walk(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t speed, int32_t effect) {
  MovePath p;
  EXPECT_EQ(InitMovePath(&p, x1, y1, x2, y2, speed, effect, 240), 0);
  std::vector<Point> points;
  for (int i = 0; i < 10000 && !p.done; ++i) {
    StepMovePath(&p);
    points.push_back({p.x, p.y});
  }
  EXPECT_TRUE(p.done);
  FreeMovePath(&p);
  return points;
}

// The x where the travel changed direction, and the last x.
std::vector<int32_t> Turns(const std::vector<Point>& points, int32_t startX) {
  std::vector<int32_t> turns;
  int32_t previous = startX, direction = 0;
  for (const Point& p : points) {
    const int32_t d = p.x > previous ? 1 : p.x < previous ? -1 : 0;
    if (direction != 0 && d != 0 && d != direction) turns.push_back(previous);
    if (d != 0) direction = d;
    previous = p.x;
  }
  turns.push_back(previous);
  return turns;
}

TEST(MovePath, LinesEndExactlyAtTheirEnd) {
  struct Case {
    int32_t x1, y1, x2, y2, speed;
    size_t steps;
    Point first;
  };
  const Case cases[] = {
      {0, 10, 100, 10, 10, 10, {10, 10}},
      {0, 10, 100, 10, 15, 7, {15, 10}},   // the fast speed; the last step is short
      {100, 10, 0, 10, 10, 10, {90, 10}},  // backwards
      {0, 0, 100, 50, 10, 10, {10, 5}},    // x is the major axis
      {0, 0, 30, -90, 9, 10, {3, -9}},     // y is, upwards
      {5, 5, 6, 5, 10, 1, {6, 5}},
  };
  for (const Case& c : cases) {
    const std::vector<Point> points = Walk(c.x1, c.y1, c.x2, c.y2, c.speed, MOVEFX_NONE);
    ASSERT_EQ(points.size(), c.steps) << c.x2 << "," << c.y2;
    EXPECT_EQ(points.front(), c.first) << c.x2 << "," << c.y2;
    EXPECT_EQ(points.back(), (Point{c.x2, c.y2}));
  }
  EXPECT_TRUE(Walk(7, 7, 7, 7, 10, MOVEFX_BOUNCE).empty());
  EXPECT_EQ(PixelsPerFrame(kFastSpeed), 15);
  EXPECT_EQ(PixelsPerFrame(kNormalSpeed), 10);
  EXPECT_EQ(PixelsPerFrame(kSlowSpeed), 5);
  EXPECT_EQ(PixelsPerFrame(0), -ERR_WRONGUSAGE);
  EXPECT_EQ(PixelsPerFrame(kDefaultSpeed), -ERR_WRONGUSAGE);
}

TEST(MovePath, BounceAndDampedSwingAroundTheEnd) {
  EXPECT_EQ(Turns(Walk(0, 0, 100, 0, 10, MOVEFX_BOUNCE), 0),
            (std::vector<int32_t>{260, 20, 140, 80, 110, 100}));
  const std::vector<Point> damped = Walk(0, 0, 100, 0, 10, MOVEFX_DAMPED);
  EXPECT_EQ(Turns(damped, 0), (std::vector<int32_t>{180, 100}));
  // A quarter off the step past the end, then half of that on the way back.
  EXPECT_EQ(damped[10].x, 108);
  EXPECT_EQ(damped[damped.size() - 2].x, 104);
  // Backwards, and along y: the minor axis follows the extended line.
  EXPECT_EQ(Turns(Walk(200, 0, 100, 0, 10, MOVEFX_BOUNCE), 200),
            (std::vector<int32_t>{-60, 180, 60, 120, 90, 100}));
  const std::vector<Point> steep = Walk(0, 0, 50, 100, 10, MOVEFX_BOUNCE);
  EXPECT_EQ(steep.back(), (Point{50, 100}));
  bool overshot = false;
  for (const Point& p : steep) overshot |= p.y == 260 && p.x == 130;
  EXPECT_TRUE(overshot);
}

TEST(MovePath, SmoothOutSlowsDownBeforeTheEnd) {
  const std::vector<Point> points = Walk(0, 0, 200, 0, 20, MOVEFX_SMOOTHOUT);
  EXPECT_EQ(points.back().x, 200);
  int32_t previous = 0, last = 1000;
  for (const Point& p : points) {
    const int32_t step = p.x - previous;
    EXPECT_GE(step, 1);
    EXPECT_LE(step, last);
    last = step;
    previous = p.x;
  }
  EXPECT_LT(last, 20);
}

// A speed near 2^31 (a script's or a scroll transition's) ends the move in
// one step; slowing down before the end keeps its arithmetic in range.
TEST(MovePath, HugeSpeedsEndAtTheEnd) {
  for (int32_t effect : {int32_t{MOVEFX_NONE}, int32_t{MOVEFX_SMOOTHOUT}}) {
    const std::vector<Point> points = Walk(0, 0, 200, 0, INT32_MAX, effect);
    ASSERT_FALSE(points.empty()) << effect;
    EXPECT_EQ(points.back().x, 200) << effect;
  }
}

// Moves at the ends of the 32-bit range: the line, the wave and the curve
// keep to it and end at their end, with no sum wrapping on the way; a path
// longer than the minor table's limit is refused as before.
TEST(MovePath, MovesAtTheEndsOfTheRangeStayInIt) {
  const std::vector<Point> up = Walk(INT32_MAX - 40, INT32_MIN, INT32_MAX, INT32_MIN + 20, 3, MOVEFX_BOUNCE);
  ASSERT_FALSE(up.empty());
  EXPECT_EQ(up.back(), (Point{INT32_MAX, INT32_MIN + 20}));
  for (const Point& p : up) EXPECT_GE(p.x, INT32_MAX - 40);
  const std::vector<Point> down = Walk(INT32_MIN + 30, INT32_MAX, INT32_MIN, INT32_MAX - 5, 7, MOVEFX_DAMPED);
  EXPECT_EQ(down.back(), (Point{INT32_MIN, INT32_MAX - 5}));
  for (const int32_t effect : {MOVEFX_SINE, MOVEFX_LOWERCURVE}) {
    const std::vector<Point> wave = Walk(INT32_MAX - 100, INT32_MAX, INT32_MAX, INT32_MAX, 1 << 20, effect);
    EXPECT_EQ(wave.back(), (Point{INT32_MAX, INT32_MAX})) << effect;
  }
  MovePath p;
  EXPECT_EQ(InitMovePath(&p, INT32_MIN, 0, INT32_MAX, 5, 10, MOVEFX_BOUNCE, 240), ERR_MEM);
  FreeMovePath(&p);
}

TEST(MovePath, WavesAndCurvesOnHorizontalMoves) {
  for (int32_t effect : {MOVEFX_SINE, MOVEFX_BIGSINE, MOVEFX_LOWERCURVE, MOVEFX_UPPERCURVE}) {
    const std::vector<Point> points = Walk(0, 100, 300, 100, 10, effect);
    ASSERT_EQ(points.size(), 30u) << effect;
    EXPECT_EQ(points.back(), (Point{300, 100})) << effect;
    int32_t low = 1 << 30, high = -(1 << 30);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      EXPECT_EQ(points[i].x, static_cast<int32_t>(10 * (i + 1)));
      low = std::min(low, points[i].y);
      high = std::max(high, points[i].y);
    }
    switch (effect) {
      case MOVEFX_SINE: EXPECT_TRUE(low >= 50 && high <= 150 && high - low > 50) << low << " " << high; break;
      case MOVEFX_BIGSINE:
        EXPECT_TRUE(low >= -20 && high <= 220 && high - low > 200) << low << " " << high;
        break;
      case MOVEFX_LOWERCURVE: EXPECT_TRUE(low >= 100 && high == 249) << low << " " << high; break;
      default: EXPECT_TRUE(high <= 100 && low == -49) << low << " " << high; break;
    }
  }
  // Not horizontal: a straight line whatever the effect.
  EXPECT_EQ(Walk(0, 0, 100, 100, 10, MOVEFX_SINE).size(), 10u);
}

constexpr uint32_t kBack = 0x203040, kMoverRed = 0xFF0000;

class MoveTest : public test::GraphicsLibFixture {
 protected:
  MoveTest()
      : GraphicsLibFixture(0, 320, 240,
                           {&kLayersLibrary, &kDrawLibrary, &kSpriteLibrary, &kMoveObjectLibrary}) {}
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    if (HasFatalFailure()) return;
    BitmapFillRect(display->screenBitmap, 0, 0, 320, 240, kBack);
    BrushTemplate t;
    t.bitmap = BitmapNew(20, 20, 0, nullptr);
    BitmapFillRect(t.bitmap, 0, 0, 20, 20, kMoverRed);
    t.width = t.rowLength = t.height = 20;
    ObjectID id{1, nullptr};
    ASSERT_EQ(AddBrushNode(&id, t, &brush), 0);
  }
  void TearDown() override {
    SetFrameClock(nullptr);
    GraphicsLibFixture::TearDown();
  }
  // MoveBrush(1, x1, y1, x2, y2, options).
  int Move(const char* name, double id, std::vector<double> coords,
           std::initializer_list<std::pair<const char*, std::string>> rows = {}) {
    return Call(name, [&] {
      VmPushNumber(vm, id);
      for (double c : coords) VmPushNumber(vm, c);
      if (rows.size()) PushOptions(rows);
    });
  }
  // The red pixels of the picture: their count and left edge.
  std::pair<int, int> Red() {
    int count = 0, left = 1 << 30;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x)
        if (At(x, y) == kMoverRed) {
          ++count;
          left = std::min(left, x);
        }
    return {count, left};
  }
  int Frame(void* job) {
    return Call("AsyncDrawFrame", [&] { VmPushLightUserdata(vm, job); });
  }

  BrushNode* brush = nullptr;
};

TEST_F(MoveTest, AnAsyncMoveStepsOnlyWhenAskedAndHoldsTheBrush) {
  ASSERT_EQ(Move("MoveBrush", 1, {0, 10, 100, 10}, {{"async", "1"}}), 0);
  ASSERT_EQ(VmType(vm, -1), VM_TLIGHTUSERDATA);
  void* job = VmToUserdata(vm, -1);
  EXPECT_EQ(Red().first, 0);  // nothing drawn before the first frame
  EXPECT_EQ(CallN("FreeBrush", {1}), ERR_LOCKEDOBJ);
  std::vector<bool> results;
  for (int i = 0; i < 11; ++i) {
    ASSERT_EQ(Frame(job), 0);
    results.push_back(VmToNumber(vm, -1) != 0);
    if (i == 0) {
      EXPECT_EQ(Red(), (std::make_pair(400, 10)));
    }
  }
  EXPECT_EQ(results,
            (std::vector<bool>{false, false, false, false, false, false, false, false, false, false, true}));
  // The picture is bare but for the brush at its end.
  EXPECT_EQ(Red(), (std::make_pair(400, 100)));
  EXPECT_EQ(Frame(job), ERR_FINDARRAY);
  EXPECT_EQ(brush->locked, 0);
  EXPECT_EQ(CallN("FreeBrush", {1}), 0);
}

TEST_F(MoveTest, FinishingOrCancellingLeavesTheBrushWhereItIs) {
  for (const char* end : {"FinishAsyncDraw", "CancelAsyncDraw"}) {
    BitmapFillRect(display->screenBitmap, 0, 0, 320, 240, kBack);
    ASSERT_EQ(Move("MoveBrush", 1, {0, 10, 100, 10}, {{"async", "1"}}), 0);
    void* job = VmToUserdata(vm, -1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Frame(job), 0);
    ASSERT_EQ(Call(end, [&] { VmPushLightUserdata(vm, job); }), 0) << end;
    EXPECT_EQ(Red(), (std::make_pair(400, 30))) << end;
    EXPECT_EQ(brush->locked, 0) << end;
  }
}

TEST_F(MoveTest, AnAsyncMoveGoesOnAcrossAResizeToItsScaledEnd) {
  // The display made twice its size three frames into a move from (0, 10)
  // to (100, 10), by the script and by the user: the layer is scaled to
  // (60, 20) and the move goes on from there, in steps of 20 and the frames
  // it had left, to (200, 20).
  ASSERT_EQ(Call("EnableLayers"), 0);
  const std::pair<const char*, std::function<int(int32_t, int32_t)>> resizes[] = {
      {"ChangeDisplaySize",
       [&](int32_t w, int32_t h) {
         return CallN("ChangeDisplaySize", {1.0 * w, 1.0 * h});
       }},
      {"the window", [&](int32_t w, int32_t h) { return FollowWindowSize(vm, display, w, h); }},
  };
  for (const auto& [name, resize] : resizes) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Move("MoveBrush", 1, {0, 10, 100, 10}, {{"async", "1"}}), 0);
    void* job = VmToUserdata(vm, -1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Frame(job), 0);
    LayerNode* layer = GetLayerByIndex(display->bgpic, 1);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->images.drawn()->requestedX, 30);
    ASSERT_EQ(resize(640, 480), 0);
    ASSERT_EQ(display->bgpic->width, 640);
    ASSERT_EQ(GetLayerByIndex(display->bgpic, 1), layer);
    EXPECT_EQ(layer->images.drawn()->requestedX, 60);
    EXPECT_EQ(layer->images.drawn()->requestedY, 20);
    EXPECT_EQ(layer->asyncUsers, 1);
    std::vector<int32_t> xs;
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(Frame(job), 0);
      if (VmToNumber(vm, -1) != 0) break;
      xs.push_back(layer->images.drawn()->requestedX);
      EXPECT_EQ(layer->images.drawn()->requestedY, 20);
    }
    EXPECT_EQ(xs, (std::vector<int32_t>{80, 100, 120, 140, 160, 180, 200}));
    EXPECT_EQ(Frame(job), ERR_FINDARRAY);
    EXPECT_EQ(layer->asyncUsers, 0);
    EXPECT_EQ(brush->locked, 0);
    ASSERT_EQ(CallN("FreeLayers", {0}), 0);
    ASSERT_EQ(resize(320, 240), 0);
  }
}

TEST_F(MoveTest, AWaitingMoveTakesOneFramePerStep) {
  static int64_t now = 0;
  now = 1000000000;
  const FrameClock clock{[] { return now; }, [](uint32_t ms) { now += int64_t{ms} * 1000; }};
  SetFrameClock(&clock);
  ASSERT_EQ(CallN("SetFPSLimit", {50}), 0);
  ASSERT_EQ(CallN("VWait", {}), 0);
  const int64_t start = now;
  ASSERT_EQ(Move("MoveBrush", 1, {0, 10, 100, 10}), 0);
  EXPECT_EQ(now - start, 10 * 20000);
  EXPECT_EQ(Red(), (std::make_pair(400, 100)));
  EXPECT_EQ(brush->locked, 0);
  // Start equal to end: nothing moves, nothing is drawn, no frame passes.
  BitmapFillRect(display->screenBitmap, 0, 0, 320, 240, kBack);
  ASSERT_EQ(Move("MoveBrush", 1, {50, 50, 50, 50}), 0);
  EXPECT_EQ(Red().first, 0);
  EXPECT_EQ(now - start, 10 * 20000);
  // Bouncing to 100 at speed 10 ends there too.
  ASSERT_EQ(Move("MoveBrush", 1, {0, 10, 100, 10}, {{"fx", "1"}}), 0);
  EXPECT_EQ(Red(), (std::make_pair(400, 100)));
}

TEST_F(MoveTest, Refusals) {
  struct Case {
    const char* name;
    std::vector<double> args;
    int error;
  };
  const Case cases[] = {
      {"MoveBrush", {1, 0, 0, 10, 10, 0}, ERR_WRONGUSAGE},  // speed 0
      {"MoveBrush", {1, 0, 0, 10, 10, -7}, ERR_WRONGUSAGE},
      {"MoveBrush", {1, 0, 0, 10, 10, 10, 9}, ERR_WRONGUSAGE},  // no such effect
      {"MoveBrush", {9, 0, 0, 10, 10}, ERR_FINDBRUSH},
      {"MoveSprite", {1, 0, 0, 10, 10}, ERR_FINDSPRITE},
      {"MoveAnim", {1, 0, 0, 10, 10}, ERR_FINDANIM},
      {"MoveTextObject", {1, 0, 0, 10, 10}, ERR_FINDTEXTOBJECT},
      {"MoveLayer", {1, 0, 0, 10, 10}, ERR_NOLAYERS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.name,
                   [&] {
                     for (double a : c.args) VmPushNumber(vm, a);
                   }),
              c.error)
        << c.name;
  }
  EXPECT_EQ(brush->locked, 0);
  ASSERT_EQ(CallN("BeginRefresh", {1}), 0);
  EXPECT_EQ(Move("MoveBrush", 1, {0, 0, 10, 10}), ERR_BEGINREFRESH);
  ASSERT_EQ(CallN("EndRefresh", {}), 0);
  ASSERT_EQ(CallN("SelectBrush", {1}), 0);
  EXPECT_EQ(Move("MoveBrush", 1, {0, 0, 10, 10}), ERR_SELECTBRUSH);
  ASSERT_EQ(Call("EndSelect"), 0);
  ASSERT_EQ(Call("EnableLayers"), 0);
  EXPECT_EQ(Move("MoveSprite", 1, {0, 0, 10, 10}), ERR_LAYERSOFF);
  EXPECT_EQ(Move("MoveLayer", 5, {0, 0, 10, 10}), ERR_LAYERRANGE);
}

TEST_F(MoveTest, SpritesAndLayersMoveThroughTheirOwnCode) {
  ASSERT_EQ(CallN("CreateSprite", {2, OBJ_BRUSH, 1}), 0);
  ASSERT_EQ(Move("MoveSprite", 2, {0, 0, 50, 0}, {{"speed", "-2"}}), 0);
  EXPECT_EQ(Call("GetAttribute",
                 [&] {
                   for (double v : {32.0, 2.0, 7.0}) VmPushNumber(vm, v);
                 }),
            0);
  EXPECT_EQ(VmToNumber(vm, -1), 50);
  SpriteNode* s = nullptr;
  ASSERT_EQ(FindSprite(ObjectID{2, nullptr}, &s, 0), 0);
  EXPECT_EQ(s->locked, 0);
  EXPECT_EQ(Red().first, 0);  // the picture itself never holds the sprite
  ASSERT_EQ(CallN("RemoveSprite", {2}), 0);

  ASSERT_EQ(Call("EnableLayers"), 0);
  // The brush becomes a layer at the start, which is then moved.
  ASSERT_EQ(Move("MoveBrush", 1, {0, 0, 40, 30}), 0);
  LayerNode* layer = GetLayerByIndex(display->bgpic, 1);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->images.drawn()->requestedX, 40);
  EXPECT_EQ(layer->images.drawn()->requestedY, 30);
  ASSERT_EQ(Move("MoveLayer", 1, {100000, 100000, 60, 100000}, {{"async", "1"}}), 0);
  void* job = VmToUserdata(vm, -1);
  EXPECT_EQ(CallN("RemoveLayer", {1}), ERR_REMADLAYER);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Frame(job), 0);
  EXPECT_EQ(layer->images.drawn()->requestedX, 60);
  EXPECT_EQ(layer->images.drawn()->requestedY, 30);
  EXPECT_EQ(brush->locked, 0);
  EXPECT_EQ(layer->asyncUsers, 1);  // until the next frame ends the job
  ASSERT_EQ(Frame(job), 0);
  EXPECT_EQ(layer->asyncUsers, 0);
  EXPECT_EQ(CallN("RemoveLayer", {1}), 0);
}

}  // namespace
}  // namespace qz
