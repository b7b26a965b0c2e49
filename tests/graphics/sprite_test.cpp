// Sprites on an open 320 x 240 display with layers off: commands called as a
// script calls them, the window's side recorded (every rectangle shown and
// its pixels copied into a bitmap that stands for the window).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "display/display_refresh.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/layers/compositor.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "graphics/graphics_lib_fixture.h"
#include "graphics/layers_library.h"
#include "graphics/sprite.h"
#include "raster/bitmap.h"
#include "raster/clip_region.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "support/alloc_failure_sweep.h"

namespace qz {
namespace {

// Each entry is the destination rectangle of one blit, in window coordinates. The defaulted
// equality lets a test compare the whole vector with one EXPECT_EQ, so the number and the order of
// the blits are checked as well as their sizes.
struct Shown {
  int32_t x, y, w, h;
  bool operator==(const Shown&) const = default;
};
std::vector<Shown> g_shown;
// Allocated in SetUp and freed in TearDown. It is a global because RecordBlit is handed over as a
// plain function pointer and can reach no fixture member.
Bitmap* g_window = nullptr;

// Stands in for the blit to the window. It logs only the destination and copies the pixels into
// g_window, so tests can check both how much was shown and what the result looks like.
void RecordBlit(Bitmap* bitmap, int32_t sx, int32_t sy, Display*, int32_t dx, int32_t dy, int32_t w,
                int32_t h, int32_t, int32_t, uint32_t, Bitmap*, Bitmap*) {
  g_shown.push_back({dx, dy, w, h});
  BlitBitmap(bitmap, sx, sy, g_window, dx, dy, w, h);
}

// None of these can equal a Background colour, whose blue byte is 0x20 in each row, so a match is
// never accidental.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kBox = 0xFFFF00;

class SpriteTest : public test::GraphicsLibFixture {
 protected:
  SpriteTest() : GraphicsLibFixture(0, 320, 240, {&kLayersLibrary, &kDrawLibrary, &kSpriteLibrary}) {}
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    // A fatal assertion in the base SetUp returns from that function only. Without this check the
    // lines below would go on to use a display that may not exist.
    if (HasFatalFailure()) return;
    // A picture that is not flat, so a misplaced copy shows.
    for (int y = 0; y < 240; y += 8) BitmapFillRect(display->screenBitmap, 0, y, 320, 8, Background(0, y));
    g_window = BitmapNew(320, 240, 0, nullptr);
    // The window starts as an exact copy of the picture, so pixels that no blit has reached still
    // read as background.
    BlitBitmap(display->screenBitmap, 0, 0, g_window, 0, 0, 320, 240);
    SetSafeBltDisplay(SafeBltDisplay{DisplaySurfacesOf, RecordBlit});
    // The log is global and would otherwise carry rectangles over from the test before.
    g_shown.clear();
  }
  void TearDown() override {
    InstallDisplayRefresh();
    GraphicsLibFixture::TearDown();
    // Freed after the base teardown, since RecordBlit writes to this bitmap whenever it is called.
    // It is null when SetUp returned early, and it is nulled again below so that a later early
    // return cannot free it twice.
    if (g_window != nullptr) BitmapFree(g_window);
    g_window = nullptr;
  }

  // The row, rounded down to a multiple of 8, goes into the green byte. For y = 38 that is 32
  // (0x20), which gives 0x002020. The column plays no part.
  static uint32_t Background(int, int y) { return static_cast<uint32_t>((y & ~7) << 8 | 0x20); }
  // The top byte is masked off here and in Picture, so the comparisons see only the colour.
  uint32_t Window(int x, int y) { return BitmapReadPixel(g_window, x, y, 0) & 0xFFFFFF; }
  uint32_t Picture(int x, int y) { return BitmapReadPixel(display->screenBitmap, x, y, 0) & 0xFFFFFF; }
  // Whether the window shows the bare picture everywhere.
  bool WindowIsBare() {
    // Both bitmaps are compared: a sprite drawn into the picture itself would fail here even if
    // the window looked right.
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x)
        if (Window(x, y) != Background(x, y) || Picture(x, y) != Background(x, y)) return false;
    return true;
  }

  // Brush `id`: the colours side by side, each a w x h block; with `maskLeft`
  // the left half of every block is masked out.
  void AddStrip(int id, int w, int h, std::vector<uint32_t> colors, bool maskLeft = false) {
    BrushTemplate t;
    // Three colours at w = 16 give a strip 48 pixels wide, with block i starting at x = 16 * i.
    const int total = w * static_cast<int>(colors.size());
    t.bitmap = BitmapNew(total, h, 0, nullptr);
    for (size_t i = 0; i < colors.size(); ++i)
      BitmapFillRect(t.bitmap, static_cast<int>(i) * w, 0, w, h, colors[i]);
    if (maskLeft) {
      // The mask has the size of the whole strip. With w = 32, columns 0 to 15 of each block are
      // cleared and columns 16 to 31 are set.
      t.mask = MaskNew(t.bitmap, total, h, 0, nullptr, BytePitch(0));
      for (size_t i = 0; i < colors.size(); ++i)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            BitmapWritePixel(t.mask, static_cast<int>(i) * w + x, y,
                             x >= w / 2 ? MASKMODE_SET : MASKMODE_CLEAR, 1);
    }
    t.width = t.rowLength = total;
    t.height = h;
    ObjectID oid{id, nullptr};
    // A failure here ends only this helper, not the test that called it; the test then goes on
    // without the brush.
    ASSERT_EQ(AddBrushNode(&oid, t, nullptr), 0);
  }
  // Sprite `id` of `n` w x h frames cut from brush 100 + id.
  int MakeSprite(int id, int w, int h, std::vector<uint32_t> colors, bool maskLeft = false) {
    // The offset of 100 keeps these brushes apart from those the tests add under small numbers
    // such as 9, 20 and 50.
    AddStrip(100 + id, w, h, colors, maskLeft);
    const double n = static_cast<double>(colors.size());
    // The last two arguments are the frame count and the frames per row. They are equal because
    // the strip has a single row.
    return CallN("CreateSprite", {double(id), OBJ_BRUSH, 100.0 + id, double(w), double(h), n, n});
  }
  // Frame 0, the default, asks for the next frame; a positive number picks a frame, counted from
  // 1.
  int Show(int id, int x, int y, int frame = 0) {
    return CallN("DisplaySprite", {double(id), double(x), double(y), double(frame)});
  }
  int Frame(int id) {
    // Looks in the list of the picture now on display and gives -1 when the sprite has no entry
    // there.
    ShownSprite* e = nullptr;
    return FindShownSprite(display->bgpic, ObjectID{id, nullptr}, &e, nullptr) == 0 ? e->frame : -1;
  }
};

TEST_F(SpriteTest, FrameZeroStepsThroughTheFramesOverAnUntouchedPicture) {
  ASSERT_EQ(MakeSprite(1, 16, 16, {kRed, kGreen, kBlue}), 0);
  std::vector<uint32_t> seen;
  // Four calls on three frames, so the last one has to wrap around to the first.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Show(1, 40, 30), 0);
    seen.push_back(Window(48, 38));
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{kRed, kGreen, kBlue, kRed}));
  EXPECT_EQ(Frame(1), 1);
  // The picture beneath never holds the sprite, and the edges are untouched.
  EXPECT_EQ(Picture(48, 38), Background(48, 38));
  // The sprite covers columns 40 to 55, so 39 and 56 are the nearest columns outside it.
  EXPECT_EQ(Window(39, 38), Background(39, 38));
  EXPECT_EQ(Window(56, 38), Background(56, 38));
  ASSERT_EQ(Show(1, 40, 30, 3), 0);
  EXPECT_EQ(Window(48, 38), kBlue);
  // There are three frames, so 4 is the first number past the end; negative numbers are refused
  // with the same error.
  EXPECT_EQ(Show(1, 40, 30, 4), ERR_ANIMFRAME);
  EXPECT_EQ(Show(1, 40, 30, -1), ERR_ANIMFRAME);
  ASSERT_EQ(CallN("RemoveSprite", {1}), 0);
  EXPECT_TRUE(WindowIsBare());
  EXPECT_EQ(display->bgpic->sprites, nullptr);
}

// A sprite shown while a shaped clip region is active keeps to the shape:
// the region's mask, not only its rectangle, and after a redraw as well.
TEST_F(SpriteTest, ShapedClipRegionClipsTheSpriteByItsMask) {
  AddStrip(50, 32, 32, {kBox}, true);
  // The shape sits at (40, 30) and its left half is masked out, so it lets through only columns 56
  // to 71 and rows 30 to 61.
  ASSERT_EQ(CallN("CreateClipRegion", {7, double(CLIPREGION_SHAPE), 50, 40, 30}), 0);
  ASSERT_EQ(CallN("SetClipRegion", {7}), 0);
  ASSERT_EQ(MakeSprite(1, 32, 32, {kRed}), 0);
  ASSERT_EQ(Show(1, 40, 30), 0);
  // The region is switched off before anything is checked. The redraw below must therefore clip by
  // what was kept when the sprite was shown, not by the region active at that moment.
  ASSERT_EQ(CallN("SetClipRegion", {0}), 0);
  for (bool redrawn : {false, true}) {
    SCOPED_TRACE(redrawn ? "after a redraw" : "shown");
    if (redrawn) {
      // Blanking the window makes sure that the pixels checked next come from the refresh and are
      // not left over from the first pass.
      BitmapFillRect(g_window, 0, 0, 320, 240, 0);
      ASSERT_EQ(CallN("Box", {0, 200, 4, 4, 0x123456}), 0);
      RefreshLayersRect(vm, display, 0, 0, 320, 240);
    }
    EXPECT_EQ(Window(44, 40), Background(44, 40));
    // Columns 55 and 56 lie on either side of the mask's edge, and (71, 61) is the last pixel of
    // the shape.
    EXPECT_EQ(Window(55, 40), Background(55, 40));
    EXPECT_EQ(Window(56, 40), kRed);
    EXPECT_EQ(Window(71, 61), kRed);
  }
}

TEST_F(SpriteTest, MovesRefreshTheUnionOrBothRectangles) {
  ASSERT_EQ(MakeSprite(1, 32, 32, {kRed}), 0);
  ASSERT_EQ(Show(1, 10, 10), 0);
  EXPECT_EQ(g_shown, (std::vector<Shown>{{10, 10, 32, 32}}));
  g_shown.clear();
  ASSERT_EQ(Show(1, 11, 10, 1), 0);
  // The old and new rectangles overlap, so one union is shown: columns 10 to 42, a width of 33.
  // Column 10 must return to the picture and column 42 is newly covered.
  EXPECT_EQ(g_shown, (std::vector<Shown>{{10, 10, 33, 32}}));
  EXPECT_EQ(Window(10, 20), Background(10, 20));
  EXPECT_EQ(Window(42, 20), kRed);
  g_shown.clear();
  ASSERT_EQ(Show(1, 11, 10, 1), 0);  // nothing changed: nothing shown
  EXPECT_TRUE(g_shown.empty());
  ASSERT_EQ(Show(1, 200, 100, 1), 0);
  // The rectangles are now apart, so each is shown by itself, the old place first.
  EXPECT_EQ(g_shown, (std::vector<Shown>{{11, 10, 32, 32}, {200, 100, 32, 32}}));
  EXPECT_EQ(Window(20, 20), Background(20, 20));
  // Partly off the picture: only what lies on it is composed.
  g_shown.clear();
  ASSERT_EQ(Show(1, 300, 230, 1), 0);
  // From (300, 230) only 20 columns and 10 rows are left on the 320 x 240 picture.
  EXPECT_EQ(g_shown, (std::vector<Shown>{{200, 100, 32, 32}, {300, 230, 20, 10}}));
  EXPECT_EQ(Window(319, 239), kRed);
  ASSERT_EQ(Show(1, -100000, -100000, 1), 0);  // a special position: centred
  // Centred, the 32 x 32 sprite covers columns 144 to 175 and rows 104 to 135, which include this
  // point.
  EXPECT_EQ(Window(160, 120), kRed);
}

TEST_F(SpriteTest, StackingOrderAndItsRefusals) {
  ASSERT_EQ(MakeSprite(1, 20, 20, {kRed}), 0);
  ASSERT_EQ(MakeSprite(2, 20, 20, {kGreen}), 0);
  ASSERT_EQ(MakeSprite(3, 20, 20, {kBlue}), 0);
  ASSERT_EQ(Show(1, 50, 50), 0);
  ASSERT_EQ(Show(2, 55, 55), 0);
  ASSERT_EQ(Show(3, 60, 60), 0);
  // All three sprites cover this point, and the one shown last wins.
  EXPECT_EQ(Window(65, 65), kBlue);
  // Walks the list from its head, which is the bottom sprite, so the last number is the sprite on
  // top.
  auto order = [&] {
    std::vector<int> ids;
    for (auto* e = static_cast<ShownSprite*>(display->bgpic->sprites); e != nullptr; e = e->next)
      ids.push_back(e->id.number);
    return ids;
  };
  struct Case {
    int id, position, error;
    std::vector<int> after;
  };
  // The rows run in sequence, each starting from the order the one before left. Position 1 is the
  // bottom and 0 means the top. For example, {3, 1} turns 1, 2, 3 into 3, 1, 2, and {3, 3} then
  // moves sprite 3 behind the entry at position 3, which gives 1, 2, 3 again. Adding or moving a
  // row changes what the later ones must expect.
  const Case cases[] = {
      {3, 3, ERR_WRONGUSAGE, {1, 2, 3}},  // its own position
      {3, 0, ERR_WRONGUSAGE, {1, 2, 3}},  // already on top
      {3, 9, ERR_WRONGUSAGE, {1, 2, 3}},
      {2, -1, ERR_WRONGUSAGE, {1, 2, 3}},
      {3, 1, 0, {3, 1, 2}},  // beneath all
      {3, 3, 0, {1, 2, 3}},  // towards the end: after the entry there
      {1, 2, 0, {2, 1, 3}},
      {3, 1, 0, {3, 2, 1}},
      {3, 0, 0, {2, 1, 3}},
      {2, 7, 0, {1, 3, 2}},  // beyond the end: on top
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CallN("SetSpriteZPos", {double(c.id), double(c.position)}), c.error)
        << c.id << " to " << c.position;
    EXPECT_EQ(order(), c.after) << c.id << " to " << c.position;
  }
  // Sprite 2 on top, 3 beneath it, 1 at the bottom.
  EXPECT_EQ(Window(62, 62), kGreen);
  // The order becomes 2, 1, 3. At (62, 62), where all three overlap, sprite 3 now wins; (56, 56)
  // lies outside sprite 3, so sprite 1 shows there above sprite 2.
  ASSERT_EQ(CallN("SetSpriteZPos", {2, 1}), 0);
  EXPECT_EQ(Window(62, 62), kBlue);
  EXPECT_EQ(Window(56, 56), kRed);
  // No sprite 7 was ever made, yet the error is the one for a sprite that is not shown.
  // RemoveSprite, by contrast, reports an unknown sprite as ERR_FINDSPRITE.
  EXPECT_EQ(CallN("SetSpriteZPos", {7, 1}), ERR_SPRITEONSCREEN);
}

TEST_F(SpriteTest, NotShownNamesTheSprite) {
  ASSERT_EQ(MakeSprite(1, 8, 8, {kRed}), 0);
  EXPECT_EQ(CallN("RemoveSprite", {1}), ERR_SPRITEONSCREEN);
  EXPECT_STREQ(GetErrorDetail(), "1");
  EXPECT_EQ(CallN("SetSpriteZPos", {1, 1}), ERR_SPRITEONSCREEN);
  EXPECT_EQ(CallN("RemoveSprite", {2}), ERR_FINDSPRITE);
  // An automatic ID.
  AddStrip(50, 8, 8, {kRed});
  // A nil ID makes the command choose one and return it as light userdata on top of the stack.
  ASSERT_EQ(Call("CreateSprite",
                 [&] {
                   VmPushNil(vm);
                   VmPushNumber(vm, OBJ_BRUSH);
                   VmPushNumber(vm, 50);
                 }),
            0);
  ASSERT_EQ(VmType(vm, -1), VM_TLIGHTUSERDATA);
  void* automatic = VmToUserdata(vm, -1);
  // A sprite with an automatic ID has its own error code, distinct from the one for numbered
  // sprites used above.
  EXPECT_EQ(Call("RemoveSprite", [&] { VmPushLightUserdata(vm, automatic); }), ERR_SPRITEONSCREEN2);
  ASSERT_EQ(Call("DisplaySprite",
                 [&] {
                   VmPushLightUserdata(vm, automatic);
                   VmPushNumber(vm, 0);
                   VmPushNumber(vm, 0);
                 }),
            0);
  EXPECT_EQ(Call("RemoveSprite", [&] { VmPushLightUserdata(vm, automatic); }), 0);
}

TEST_F(SpriteTest, LinkedSpritesShowTheirMembersFramesAndGoWithThem) {
  ASSERT_EQ(MakeSprite(1, 10, 10, {kRed, kGreen}), 0);
  ASSERT_EQ(MakeSprite(2, 10, 10, {kBlue}), 0);
  ASSERT_EQ(MakeSprite(3, 12, 10, {kBlue}), 0);
  // Sprite 3 is 12 pixels wide and sprite 1 is 10; linked members must agree in size.
  EXPECT_EQ(CallN("CreateSprite", {5, OBJ_SPRITE, 1, 3}), ERR_WRONGSPRITESIZE);
  // The frames are joined in argument order: two from sprite 1, then one from sprite 2. The fourth
  // call below wraps around to red.
  ASSERT_EQ(CallN("CreateSprite", {5, OBJ_SPRITE, 1, 2}), 0);
  std::vector<uint32_t> seen;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Show(5, 0, 0), 0);
    seen.push_back(Window(5, 5));
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{kRed, kGreen, kBlue, kRed}));
  // Frames of a linked sprite or of a member are not to be changed.
  EXPECT_EQ(CallN("FlipSprite", {2, 1}), ERR_MODIFYSPRITE2);
  EXPECT_EQ(CallN("ScaleSprite", {2, 20, 20}), ERR_MODIFYSPRITE2);
  ASSERT_EQ(CallN("RemoveSprite", {5}), 0);
  // The linked sprite is off the screen by now, so this refusal comes from the link and not from
  // being shown.
  EXPECT_EQ(CallN("FlipSprite", {5, 1}), ERR_MODIFYSPRITE2);
  // Freeing a member frees the linked sprite, which was shown again.
  ASSERT_EQ(Show(5, 0, 0), 0);
  ASSERT_EQ(CallN("FreeSprite", {2}), 0);
  SpriteNode* s = nullptr;
  EXPECT_EQ(FindSprite(ObjectID{5, nullptr}, &s, 0), ERR_FINDSPRITE);
  EXPECT_EQ(display->bgpic->sprites, nullptr);
  EXPECT_TRUE(WindowIsBare());
  EXPECT_EQ(CallN("FreeSprite", {2}), ERR_FINDSPRITE);
}

TEST_F(SpriteTest, ShownOrLayeredSpritesRefuseChanges) {
  ASSERT_EQ(MakeSprite(1, 10, 10, {kRed}), 0);
  ASSERT_EQ(Show(1, 0, 0), 0);
  EXPECT_EQ(CallN("FlipSprite", {1, 1}), ERR_MODIFYSPRITE);
  EXPECT_EQ(CallN("ScaleSprite", {1, 20, 20}), ERR_MODIFYSPRITE);
  EXPECT_EQ(Call("EnableLayers"), ERR_NOSPRITES);
  // Needed before layers can be enabled, which was just refused while a sprite was on screen.
  ASSERT_EQ(Call("Cls"), 0);  // takes the sprites off
  EXPECT_EQ(display->bgpic->sprites, nullptr);
  EXPECT_TRUE(WindowIsBare());
  ASSERT_EQ(Call("EnableLayers"), 0);
  EXPECT_EQ(Show(1, 0, 0), ERR_LAYERSOFF);
  // Cls has already taken sprite 1 off, so this result also shows that the layer check comes
  // before the check for being on screen.
  EXPECT_EQ(CallN("RemoveSprite", {1}), ERR_LAYERSOFF);
  EXPECT_EQ(CallN("SetSpriteZPos", {1, 0}), ERR_LAYERSOFF);
  EXPECT_EQ(CallN("RemoveSprites", {}), ERR_LAYERSOFF);
}

TEST_F(SpriteTest, FlipAndScaleReplaceEveryFrameOrNone) {
  // A frame whose left half is red and right half blue, twice.
  AddStrip(20, 8, 4, {kRed, kBlue, kRed, kBlue});
  // The 32-pixel strip is cut into two frames of 16 x 4, each covering one red and one blue block.
  ASSERT_EQ(CallN("CreateSprite", {1, OBJ_BRUSH, 20, 16, 4, 2, 2}), 0);
  SpriteNode* s = nullptr;
  // The node is looked up once and read through to the end of the test, so flipping and scaling
  // have to work on it in place.
  ASSERT_EQ(FindSprite(ObjectID{1, nullptr}, &s, 0), 0);
  auto pixel = [&](int frame, int x) { return BitmapReadPixel(s->bitmaps[frame], x, 0, 0) & 0xFFFFFF; };
  // Any allocation failing leaves both frames as they were; the run that
  // passes flips both.
  test::SweepAllocationFailures([&] {
    const int err = CallN("FlipSprite", {1, 1});
    // A failed run must leave red on the left in both frames. One flipped frame beside an
    // unflipped one would fail one of the two checks below.
    const uint32_t left = err != 0 ? kRed : kBlue;
    EXPECT_EQ(pixel(0, 0), left);
    EXPECT_EQ(pixel(1, 0), left);
    return err;
  });
  // The sweep ended with one successful flip; this second one puts red back on the left.
  ASSERT_EQ(CallN("FlipSprite", {1, 1}), 0);
  EXPECT_EQ(pixel(1, 0), kRed);
  EXPECT_EQ(pixel(1, 15), kBlue);
  EXPECT_EQ(CallN("ScaleSprite", {1, 0, 4}), ERR_BADDIMENSIONS);
  // The scaler's tables stay made for later scales: make them first.
  ASSERT_EQ(CallN("ScaleSprite", {1, 32, 8}), 0);
  // Back to 16 x 4, the size the sweep expects to find after each failed run.
  ASSERT_EQ(CallN("ScaleSprite", {1, 16, 4}), 0);
  test::SweepAllocationFailures([&] {
    const int err = CallN("ScaleSprite", {1, 32, 8});
    const int32_t w = err != 0 ? 16 : 32, h = err != 0 ? 4 : 8;
    // The size in the node and the sizes of both bitmaps have to change together, or not at all.
    EXPECT_EQ(s->width, w);
    EXPECT_EQ(s->height, h);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(s->bitmaps[i]->width, w);
      EXPECT_EQ(s->bitmaps[i]->height, h);
    }
    return err;
  });
  EXPECT_EQ(pixel(0, 31), kBlue);
}

TEST_F(SpriteTest, CopiesHaveTheirOwnFrames) {
  ASSERT_EQ(MakeSprite(1, 10, 10, {kRed, kGreen}), 0);
  EXPECT_EQ(CallN("CopySprite", {1, 1}), ERR_WRONGUSAGE);
  ASSERT_EQ(CallN("CopySprite", {1, 2}), 0);
  // With the original gone, the copy can show its second frame only if it owns its bitmaps.
  ASSERT_EQ(CallN("FreeSprite", {1}), 0);
  ASSERT_EQ(Show(2, 0, 0, 2), 0);
  EXPECT_EQ(Window(5, 5), kGreen);
  // Sprite 2 is linked with itself, so its two frames count twice and the copy below has four.
  ASSERT_EQ(CallN("CreateSprite", {3, OBJ_SPRITE, 2, 2}), 0);
  ASSERT_EQ(CallN("CopySprite", {3, 4}), 0);
  SpriteNode* s = nullptr;
  ASSERT_EQ(FindSprite(ObjectID{4, nullptr}, &s, 0), 0);
  EXPECT_EQ(s->frameCount, 4);
  // The copy of a linked sprite goes with its members too.
  ASSERT_EQ(CallN("FreeSprite", {2}), 0);
  EXPECT_EQ(FindSprite(ObjectID{4, nullptr}, &s, 0), ERR_FINDSPRITE);
  EXPECT_EQ(FindSprite(ObjectID{3, nullptr}, &s, 0), ERR_FINDSPRITE);
}

TEST_F(SpriteTest, GridErrorsOfCreateSprite) {
  // One row of three 10 x 10 frames, 30 x 10 in all. The arguments in the table are width, height,
  // frame count, frames per row and the x offset of the first frame. Two frames from x = 10 end at
  // exactly 30 and fit, while from x = 11 they end at 31 and do not. Three frames at two per row
  // would need a height of 20.
  AddStrip(20, 10, 10, {kRed, kGreen, kBlue});
  struct Case {
    std::vector<double> args;
    int error;
  };
  const Case cases[] = {
      {{10, 10, 3, 3}, 0},
      {{10, 10, 4, 4}, ERR_BRUSHSIZE},
      {{10, 10, 3, 2}, ERR_BRUSHSIZE},  // two rows
      {{10, 10, 2, 2, 10}, 0},
      {{10, 10, 2, 2, 11}, ERR_BRUSHSIZE},
      {{10, 10, 1, 1, -1}, ERR_NEGCOORDS},
      {{0, 10, 1, 1}, ERR_WRONGUSAGE},
      {{10, 0, 1, 1}, ERR_WRONGUSAGE},
      {{10, 10, 0, 1}, ERR_WRONGUSAGE},
  };
  // Every row creates sprite 1. The fourth succeeds although the first already made it, so an ID
  // in use is no error.
  for (const Case& c : cases) {
    const int err = Call("CreateSprite", [&] {
      for (double v : {1.0, double(OBJ_BRUSH), 20.0}) VmPushNumber(vm, v);
      for (double v : c.args) VmPushNumber(vm, v);
    });
    EXPECT_EQ(err, c.error) << c.args[0] << " " << c.args[2] << " " << c.args[3];
  }
  EXPECT_EQ(CallN("CreateSprite", {1, OBJ_BRUSH, 99}), ERR_FINDBRUSH);
  EXPECT_EQ(CallN("CreateSprite", {1, OBJ_ANIM, 1}), ERR_FINDANIM);
  EXPECT_EQ(CallN("CreateSprite", {1, 77, 1}), ERR_WRONGUSAGE);
}

TEST_F(SpriteTest, DrawingUnderASpriteLeavesItOnTop) {
  ASSERT_EQ(MakeSprite(1, 20, 20, {kRed}, true), 0);  // the left half masked out
  // Columns 100 to 109 are masked out and columns 110 to 119 are opaque.
  ASSERT_EQ(Show(1, 100, 100), 0);
  EXPECT_EQ(Window(105, 105), Background(105, 105));
  EXPECT_EQ(Window(115, 105), kRed);
  // (95, 95) lies well inside the box, so the checks below need it filled and not just outlined.
  ASSERT_EQ(CallN("SetFillStyle", {1}), 0);
  ASSERT_EQ(CallN("Box", {90, 90, 40, 40, double(kBox)}), 0);
  EXPECT_EQ(Window(95, 95), kBox);
  EXPECT_EQ(Window(105, 105), kBox);                        // through the mask
  EXPECT_EQ(Window(115, 105), kRed);                        // the sprite stays on top
  EXPECT_EQ(Picture(115, 105), kBox);                       // the box went into the picture
  ASSERT_EQ(CallN("Plot", {115, 106, double(kGreen)}), 0);  // under an opaque sprite pixel: not drawn
  ASSERT_EQ(CallN("Plot", {105, 106, double(kGreen)}), 0);
  EXPECT_EQ(Window(105, 106), kGreen);
  ASSERT_EQ(CallN("RemoveSprite", {1}), 0);
  EXPECT_EQ(Window(115, 105), kBox);
  // The box's colour, not green: the point plotted beneath the opaque pixel never reached the
  // picture.
  EXPECT_EQ(Window(115, 106), kBox);
}

TEST_F(SpriteTest, RemoveSpritesKeepsThePixelsOnlyWhenAsked) {
  ASSERT_EQ(MakeSprite(1, 10, 10, {kRed}), 0);
  ASSERT_EQ(MakeSprite(2, 10, 10, {kGreen}), 0);
  ASSERT_EQ(Show(1, 0, 0), 0);
  ASSERT_EQ(Show(2, 30, 0), 0);
  ASSERT_EQ(CallN("RemoveSprites", {0}), 0);
  EXPECT_TRUE(WindowIsBare());
  ASSERT_EQ(Show(1, 0, 0), 0);
  ASSERT_EQ(Show(2, 30, 0), 0);
  SpriteNode* one = nullptr;
  ASSERT_EQ(FindSprite(ObjectID{1, nullptr}, &one, 0), 0);
  // While the lock is held, neither keeping the pixels nor freeing the sprite may go through. The
  // lock is a count, so the -1 below has to balance it.
  LockSprite(one, 1);
  EXPECT_EQ(CallN("RemoveSprites", {1}), ERR_LOCKEDOBJ);
  EXPECT_EQ(CallN("FreeSprite", {1}), ERR_LOCKEDOBJ);
  LockSprite(one, -1);
  ASSERT_EQ(CallN("RemoveSprites", {1}), 0);
  EXPECT_EQ(display->bgpic->sprites, nullptr);
  // Red is now in the picture itself, where an ordinary removal would have brought back the
  // background.
  EXPECT_EQ(Picture(5, 5), kRed);
  EXPECT_EQ(Window(35, 5), kGreen);
  EXPECT_EQ(Picture(35, 5), kGreen);
}

TEST_F(SpriteTest, FreeingASpriteShownOnAnotherPictureLeavesNoEntry) {
  ASSERT_EQ(MakeSprite(1, 10, 10, {kRed}), 0);
  ASSERT_EQ(CallN("CreateBGPic", {6, 320, 240, 0}), 0);
  ASSERT_EQ(CallN("DisplayBGPic", {6}), 0);
  ASSERT_EQ(Show(1, 0, 0), 0);
  // Kept so that the list of picture 6 can still be examined once picture 7 is on display.
  BGPicNode* first = display->bgpic;
  ASSERT_EQ(CallN("CreateBGPic", {7, 320, 240, 0}), 0);
  ASSERT_EQ(CallN("DisplayBGPic", {7}), 0);
  ASSERT_NE(display->bgpic, first);
  ASSERT_EQ(Show(1, 5, 5), 0);
  // Changing the picture does not empty the old one's list, so sprite 1 has an entry on both
  // pictures at this point.
  ASSERT_NE(first->sprites, nullptr);
  ASSERT_EQ(CallN("FreeSprite", {1}), 0);
  EXPECT_EQ(first->sprites, nullptr);
  EXPECT_EQ(display->bgpic->sprites, nullptr);
  // Freeing a picture frees its list.
  ASSERT_EQ(MakeSprite(2, 10, 10, {kRed}), 0);
  ASSERT_EQ(Show(2, 0, 0), 0);
  ASSERT_EQ(CallN("CreateBGPic", {8, 320, 240, 0}), 0);
  ASSERT_EQ(CallN("DisplayBGPic", {8}), 0);
  ASSERT_EQ(CallN("FreeBGPic", {7}), 0);
  // Picture 7 was freed together with its entry for sprite 2, so freeing the sprite must not
  // depend on that entry still being there.
  ASSERT_EQ(CallN("FreeSprite", {2}), 0);
}

TEST_F(SpriteTest, OutputRedirectionRefusesInTheOrderGiven) {
  ASSERT_EQ(MakeSprite(1, 10, 10, {kRed}), 0);
  AddStrip(9, 10, 10, {kRed});
  // Each kind of redirection is opened and closed in turn, and each has its own error code.
  ASSERT_EQ(CallN("SelectBrush", {9}), 0);
  EXPECT_EQ(Show(1, 0, 0), ERR_SELECTBRUSH);
  EXPECT_EQ(CallN("RemoveSprites", {}), ERR_SELECTBRUSH);
  ASSERT_EQ(Call("EndSelect"), 0);
  ASSERT_EQ(CallN("SelectMask", {9}), 0);
  EXPECT_EQ(Show(1, 0, 0), ERR_SELECTMASK);
  ASSERT_EQ(Call("EndSelect"), 0);
  ASSERT_EQ(Call("BeginDoubleBuffer"), 0);
  EXPECT_EQ(Show(1, 0, 0), ERR_ENDDOUBLEBUFFER);
  ASSERT_EQ(Call("EndDoubleBuffer"), 0);
  ASSERT_EQ(Show(1, 0, 0), 0);
  // The refusal works both ways: a shown sprite also blocks the start of double buffering.
  EXPECT_EQ(Call("BeginDoubleBuffer"), ERR_NOSPRITES);
}

}  // namespace
}  // namespace qz
