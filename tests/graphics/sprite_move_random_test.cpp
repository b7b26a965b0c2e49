// A seeded random run of sprite and move commands: whatever the order and
// the arguments (frames of different sizes, absurd positions and speeds,
// objects freed or taken off mid-move, layers switched), every call ends
// with 0 or a numbered error, every shown entry names a live sprite, and
// once the jobs are gone no object is still held.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/graphics.h"
#include "graphics/core/async_draw.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics_lib_fixture.h"
#include "graphics/layers_library.h"
#include "graphics/move.h"
#include "graphics/sprite.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/object_registry.h"

namespace qz {
namespace {

int64_t g_clock = 0;

class SpriteMoveRandomTest : public test::GraphicsLibFixture {
 protected:
  SpriteMoveRandomTest()
      : GraphicsLibFixture(0, 200, 150,
                           {&kLayersLibrary, &kDrawLibrary, &kSpriteLibrary, &kMoveObjectLibrary}) {}
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    if (HasFatalFailure()) return;
    // Waiting moves take no time.
    static const FrameClock clock{[] { return g_clock; }, [](uint32_t ms) { g_clock += int64_t{ms} * 1000; }};
    SetFrameClock(&clock);
  }
  void TearDown() override {
    SetFrameClock(nullptr);
    GraphicsLibFixture::TearDown();
  }

  // With `asyncTable` the last number goes into an options table as the
  // speed of an asynchronous move.
  int Run(const char* name, const std::vector<double>& args, bool asyncTable = false) {
    return Call(name, [&] {
      for (size_t i = 0; i + (asyncTable ? 1 : 0) < args.size(); ++i) VmPushNumber(vm, args[i]);
      if (asyncTable) PushOptions({{"async", "1"}, {"speed", std::to_string(static_cast<int>(args.back()))}});
    });
  }
  void PushJob(void* job) { VmPushLightUserdata(vm, job); }

  // Every entry of every picture's list names a sprite that exists, and no
  // count went below 0.
  void CheckInvariants() {
    std::set<const void*> sprites;
    for (ObjectHeader* h = *SpriteListHead(); h != nullptr; h = h->next) {
      sprites.insert(h);
      ASSERT_GE(reinterpret_cast<SpriteNode*>(h)->locked, 0);
    }
    for (ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next)
      for (auto* e = static_cast<ShownSprite*>(reinterpret_cast<BGPicNode*>(h)->sprites); e != nullptr;
           e = e->next)
        ASSERT_TRUE(sprites.count(e->sprite)) << "an entry outlived its sprite";
    for (ObjectHeader* h = *BrushListHead(); h != nullptr; h = h->next)
      ASSERT_GE(reinterpret_cast<BrushNode*>(h)->locked, 0);
  }
};

TEST_F(SpriteMoveRandomTest, AnyOrderEndsCleanly) {
  std::mt19937 random(20261213);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  // Brushes of three sizes, one with a mask, one with an alpha plane.
  for (int id = 1; id <= 3; ++id) {
    BrushTemplate t;
    const int w = 10 * id, h = 8 + id;
    t.bitmap = BitmapNew(w, h, 0, nullptr);
    BitmapFillRect(t.bitmap, 0, 0, w, h, 0x102030u * id);
    if (id == 2) t.mask = MaskNew(t.bitmap, w, h, 1, nullptr, BytePitch(0));
    if (id == 3) t.alpha = AlphaNew(w, h, 1, nullptr, BytePitch(0));
    t.width = t.rowLength = w;
    t.height = h;
    ObjectID oid{id, nullptr};
    ASSERT_EQ(AddBrushNode(&oid, t, nullptr), 0);
  }
  ASSERT_EQ(Run("CreateBGPic", {20, 200, 150, 0x808080}), 0);
  ASSERT_EQ(Run("CreateBGPic", {21, 200, 150, 0x404040}), 0);
  std::vector<void*> jobs;
  std::set<int> seen;
  for (int step = 0; step < 3000; ++step) {
    const double sprite = pick(1, 6), brush = pick(1, 3);
    const double x = pick(0, 9) == 0 ? pick(-200000, 200000) : pick(-40, 240);
    const double y = pick(0, 9) == 0 ? pick(-200000, 200000) : pick(-40, 190);
    int err = 0;
    switch (pick(0, 19)) {
      case 0:
        err = Run("CreateSprite", {sprite, OBJ_BRUSH, brush, double(pick(-1, 12)), double(pick(-1, 12)),
                                   double(pick(-1, 4)), double(pick(-1, 3))});
        break;
      case 1: err = Run("CreateSprite", {sprite, OBJ_SPRITE, double(pick(1, 6)), double(pick(1, 6))}); break;
      case 2:
      case 3: err = Run("DisplaySprite", {sprite, x, y, double(pick(-1, 4))}); break;
      case 4: err = Run("RemoveSprite", {sprite}); break;
      case 5: err = Run("FreeSprite", {sprite}); break;
      case 6: err = Run("SetSpriteZPos", {sprite, double(pick(-1, 7))}); break;
      case 7: err = Run("FlipSprite", {sprite, double(pick(0, 1))}); break;
      case 8: err = Run("ScaleSprite", {sprite, double(pick(-5, 40)), double(pick(-5, 40))}); break;
      case 9: err = Run("CopySprite", {sprite, double(pick(1, 6))}); break;
      case 10: err = pick(0, 3) == 0 ? Run("RemoveSprites", {double(pick(0, 1))}) : Call("Cls"); break;
      case 11:
      case 12: {
        const bool isSprite = pick(0, 1) == 0;
        const double speed = pick(0, 4) == 0 ? pick(-4, 100000) : pick(1, 60);
        err = Run(isSprite ? "MoveSprite" : "MoveBrush",
                  {isSprite ? sprite : brush, x, y, double(pick(-40, 240)), double(pick(-40, 190)), speed},
                  true);
        if (err == 0 && VmType(vm, -1) == VM_TLIGHTUSERDATA) jobs.push_back(VmToUserdata(vm, -1));
        break;
      }
      case 13: {
        // Waiting moves stay short: their distance is what they cost.
        const bool isSprite = pick(0, 1) == 0;
        err = Run(isSprite ? "MoveSprite" : "MoveBrush",
                  {isSprite ? sprite : brush, double(pick(0, 100)), double(pick(0, 100)),
                   double(pick(0, 100)), double(pick(0, 100)), double(pick(5, 40)), double(pick(0, 7))});
        break;
      }
      case 14:
      case 15:
      case 16:
        if (!jobs.empty()) {
          void* job = jobs[pick(0, static_cast<int>(jobs.size()) - 1)];
          const char* what =
              pick(0, 9) == 0 ? (pick(0, 1) ? "FinishAsyncDraw" : "CancelAsyncDraw") : "AsyncDrawFrame";
          err = Call(what, [&] { PushJob(job); });
        }
        break;
      case 17: err = Run("FreeBrush", {brush}); break;
      case 18: err = pick(0, 1) ? Call("EnableLayers") : Call("DisableLayers"); break;
      default: err = Run("DisplayBGPic", {pick(0, 1) ? 20.0 : 21.0}); break;
    }
    seen.insert(err);
    ASSERT_TRUE(err == 0 || (err >= 1000 && err < 1700)) << "step " << step << ": " << err;
    ASSERT_NO_FATAL_FAILURE(CheckInvariants()) << "step " << step;
    // A freed brush is made again so that brush moves keep happening.
    BrushNode* b = nullptr;
    const ObjectID bid{static_cast<int32_t>(brush), nullptr};
    if (FindBrush(vm, bid, &b, FB_PENDING) != 0) {
      BrushTemplate t;
      t.bitmap = BitmapNew(12, 12, 0, nullptr);
      t.width = t.rowLength = t.height = 12;
      ObjectID oid = bid;
      ASSERT_EQ(AddBrushNode(&oid, t, nullptr), 0);
    }
  }
  // The run reached the refusals it is about.
  for (int code : {ERR_LOCKEDOBJ, ERR_SPRITEONSCREEN, ERR_MODIFYSPRITE, ERR_MODIFYSPRITE2, ERR_FINDSPRITE})
    EXPECT_TRUE(seen.count(code)) << code;
  for (void* job : jobs) Call("CancelAsyncDraw", [&] { PushJob(job); });
  for (ObjectHeader* h = *SpriteListHead(); h != nullptr; h = h->next)
    EXPECT_EQ(reinterpret_cast<SpriteNode*>(h)->locked, 0);
  for (ObjectHeader* h = *BrushListHead(); h != nullptr; h = h->next)
    EXPECT_EQ(reinterpret_cast<BrushNode*>(h)->locked, 0);
}

}  // namespace
}  // namespace qz
