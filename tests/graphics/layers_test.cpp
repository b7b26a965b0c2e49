// The layer stack, the compositor and the layers library on an open display
// of the fake adapter: commands called as a script calls them, the stack
// read back, the composition read back pixel by pixel.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "display/display_object.h"
#include "graphics/graphics_lib_fixture.h"
#include "graphics/core/async_draw.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/layers/compositor.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/layers_library.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "runtime/player_settings.h"

namespace qz {
namespace {

// Each test starts with an open 320 x 240 display whose picture is striped and whose layers are
// off, so a test that needs the stack calls EnableLayers itself. The helpers hand back the
// command's error code, 0 for success. The stack is then read through Ids and Layer, and the
// pixels through Composed.
class LayersTest : public test::GraphicsLibFixture {
 protected:
  LayersTest() : GraphicsLibFixture(0, 320, 240, {&kLayersLibrary}) {}
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // loop below would go on to use a display that may not be there.
    if (HasFatalFailure()) return;
    // A picture that is not flat, so a misplaced copy shows.
    for (int y = 0; y < 240; y += 8)
      BitmapFillRect(display->screenBitmap, 0, y, 320, 8, static_cast<uint32_t>(y << 8 | 0x20));
  }

  // Brush `id`, w x h of `color`; `alpha` 1 gives it an alpha plane whose
  // left half is 0 and right half 255, 2 a plane of 128.
  BrushNode* AddBrush(int id, int w, int h, uint32_t color, int alpha = 0) {
    // The plane starts out as all 0 for kind 1 in its left half, and the split column is w / 2:
    // for w = 50 the columns 0 to 24 are 0 and 25 to 49 are 255.
    BrushTemplate t;
    t.bitmap = BitmapNew(w, h, 0, nullptr);
    BitmapFillRect(t.bitmap, 0, 0, w, h, color);
    if (alpha != 0) {
      t.alpha = AlphaNew(w, h, 1, nullptr, BytePitch(0));
      if (alpha == 1)
        BitmapPixelOp(t.alpha, w / 2, 0, w - w / 2, h, 255);
      else
        BitmapPixelOp(t.alpha, 0, 0, w, h, 128);
    }
    t.width = t.rowLength = w;
    t.height = h;
    ObjectID oid{id, nullptr};
    BrushNode* b = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper must
    // return a node. On failure the result may be null.
    EXPECT_EQ(AddBrushNode(&oid, t, &b), 0);
    return b;
  }
  // Position 0 puts the layer on top. A position n of 1 or more makes it the n-th layer from the
  // bottom and lifts those from n up by one.
  int Insert(double position, double id, double x, double y) {
    return CallN("InsertLayer", {position, OBJ_BRUSH, id, x, y});
  }
  // The options table is pushed only when there are rows, so a plain call reaches the command with
  // three arguments.
  int Show(double id, double x, double y,
           std::initializer_list<std::pair<const char*, std::string>> rows = {}) {
    return Call("DisplayBrush", [&] {
      VmPushNumber(vm, id);
      VmPushNumber(vm, x);
      VmPushNumber(vm, y);
      if (rows.size()) PushOptions(rows);
    });
  }
  // An argument that reads wholly as a number is pushed as a number, the others as strings. So "1"
  // names a layer by position and "Sky" by name. The empty string needs its own test: strtod stops
  // at its end at once and it would otherwise pass as the number 0.
  int CallS(const char* name, std::initializer_list<std::string> args) {
    return Call(name, [&] {
      for (const std::string& a : args) {
        char* end = nullptr;
        const double n = std::strtod(a.c_str(), &end);
        if (!a.empty() && *end == 0)
          VmPushNumber(vm, n);
        else
          VmPushString(vm, a.c_str());
      }
    });
  }
  BGPicNode* Picture() { return display->bgpic; }
  // The shown brush IDs from the bottom.
  std::vector<int> Ids() {
    std::vector<int> ids;
    // Layer positions start at 1, and the null that comes back past the top ends the loop. An
    // empty stack gives an empty list.
    for (int n = 1; LayerNode* l = GetLayerByIndex(Picture(), n); ++n) ids.push_back(l->shownId.number);
    return ids;
  }
  LayerNode* Layer(int n) { return GetLayerByIndex(Picture(), n); }
  // Reads the composition, not the picture beneath it. The top byte is masked off so that only the
  // colour is compared. It needs layers on, since there is no work bitmap while they are off.
  uint32_t Composed(int x, int y) { return BitmapReadPixel(display->workBitmap, x, y, 0) & 0xFFFFFF; }
  // The colour SetUp painted at row y; x is unnamed because the stripes are horizontal. Row 30
  // lies in the stripe that starts at 24, which gives 0x1820. The last stripe starts at 232, so
  // the value still fits in one colour byte.
  uint32_t Background(int, int y) { return static_cast<uint32_t>((y & ~7) << 8 | 0x20); }
};

// Freeing a layer, dropping its caches and moving it walk its distinct
// state records: a record two states share must come up once, or it is
// freed twice.
TEST(LayerStatesTest, DistinctNamesEachSharedRecordOnce) {
  // The records are only told apart by address, so empty ones on the stack will do.
  LayerStateImage a{}, b{}, c{};
  struct Case {
    LayerStateImage *requested, *transformed, *drawn;
    std::vector<LayerStateImage*> want;
  } cases[] = {
      {&a, &a, &a, {&a}},               // one record (a new layer)
      {&a, &b, &b, {&a, &b}},           // a transformed layer
      {&a, &b, &c, {&a, &b, &c}},       // three records
      {&a, &a, &b, {&a, &b}},           // two states share, adjacent
      {&a, &b, &a, {&a, &b}},           // two states share, not adjacent
      {nullptr, nullptr, nullptr, {}},  // emptied
  };
  for (const Case& k : cases) {
    LayerNode layer{};
    // The requested state is set first and the two shown ones after it, as for a layer that is
    // made and then transformed. The three getters must then give back just what went in, shared
    // or not.
    StartLayerStates(&layer, k.requested);
    ShowLayerStates(&layer, k.transformed, k.drawn);
    EXPECT_EQ(layer.images.requested(), k.requested);
    EXPECT_EQ(layer.images.transformed(), k.transformed);
    EXPECT_EQ(layer.images.drawn(), k.drawn);
    // Three slots are enough, since a layer has three states and each adds one record at most.
    LayerStateImage* out[3] = {};
    const int n = layer.images.Distinct(out);
    // The order counts as well: requested, transformed, drawn, with a repeated record left out at
    // its later place. For a, b, a the result is a, b.
    EXPECT_EQ(std::vector<LayerStateImage*>(out, out + n), k.want);
  }
}

// A picture of the script's that one display shows is scaled in place with
// its layers, and keeps its ID; one that two displays show keeps its size
// and layers, and the resized display shows a scaled copy of its own with
// copies of them.
TEST_F(LayersTest, AScriptsShownPictureIsScaledWithItsLayers) {
  ASSERT_EQ(CallN("CreateBGPic", {2, 320, 240, 0x102030}), 0);
  ASSERT_EQ(CallN("DisplayBGPic", {2}), 0);
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddBrush(1, 20, 10, 0xFF0000);
  // Two layers of one 20 x 10 brush, at (10, 20) and (100, 50). Doubling the display must bring
  // them to (20, 40) and (200, 100) at 40 x 20.
  ASSERT_EQ(Show(1, 10, 20), 0);
  ASSERT_EQ(Show(1, 100, 50), 0);
  BGPicNode* p = nullptr;
  ASSERT_EQ(FindBGPic(ObjectID{2, nullptr}, &p, 0), 0);
  // Kept to show that the resize works on the same layer node and does not put a new one in its
  // place.
  LayerNode* first = Layer(1);
  ASSERT_EQ(CallN("ChangeDisplaySize", {640, 480}), 0);
  ASSERT_EQ(Picture(), p);
  // The display shows the script's picture without owning it, and the resize must not change that.
  EXPECT_EQ(display->ownsBGPic, 0);
  EXPECT_EQ(p->width, 640);
  EXPECT_EQ(p->height, 480);
  ASSERT_EQ(CountLayers(p), 2);
  EXPECT_EQ(Layer(1), first);
  EXPECT_EQ(Layer(1)->images.drawn()->drawnX, 20);
  EXPECT_EQ(Layer(2)->images.drawn()->drawnY, 100);
  EXPECT_EQ(Layer(2)->images.drawn()->drawnWidth, 40);
  ASSERT_NE(CompositionBitmap(display), nullptr);
  // The first pixel of the lower layer, then the last pixel of the upper one, which covers x 200
  // to 239 and y 100 to 119. The pixel diagonally past it already shows the picture's colour.
  EXPECT_EQ(Composed(20, 40), 0xFF0000u);
  EXPECT_EQ(Composed(239, 119), 0xFF0000u);
  EXPECT_EQ(Composed(240, 120), 0x102030u);
  // The user's window back at the first size: the same picture, its layers
  // where they began.
  ASSERT_EQ(FollowWindowSize(vm, display, 320, 240), 0);
  ASSERT_EQ(Picture(), p);
  EXPECT_EQ(p->width, 320);
  ASSERT_EQ(CountLayers(p), 2);
  EXPECT_EQ(Layer(1)->images.drawn()->drawnX, 10);
  EXPECT_EQ(Layer(2)->images.drawn()->drawnY, 50);
  EXPECT_EQ(Layer(2)->images.drawn()->drawnWidth, 20);
  // Doubled once more, so that the picture is 640 x 480 when the second display starts to show it
  // and the copy made later is exactly half its size.
  ASSERT_EQ(CallN("ChangeDisplaySize", {640, 480}), 0);

  ASSERT_EQ(Create(2, {{"width", "640"}, {"height", "480"}}), 0);
  ASSERT_EQ(CallN("SelectDisplay", {2}), 0);
  ASSERT_EQ(CallN("DisplayBGPic", {2}), 0);
  // Counts the displays that show the picture. At 2 the next resize may no longer scale it in
  // place.
  EXPECT_EQ(p->shownBy, 2);
  // Acts on the selected display, which is now number 2.
  ASSERT_EQ(CallN("ChangeDisplaySize", {320, 240}), 0);
  Display* other = Find(2);
  ASSERT_NE(other->bgpic, p);
  EXPECT_EQ(other->ownsBGPic, 1);
  EXPECT_EQ(other->bgpic->width, 320);
  // The copy has copies of the layers, scaled with it; the picture keeps
  // its own as they were.
  ASSERT_EQ(CountLayers(other->bgpic), 2);
  // Position, type and shown brush must match pair by pair while the nodes differ: a shared node
  // would be scaled for both pictures at once. The copy's x is half of the kept one, and its width
  // is 20 against 40.
  for (int32_t n = 1; n <= 2; ++n) {
    LayerNode* copy = GetLayerByIndex(other->bgpic, n);
    LayerNode* kept = GetLayerByIndex(p, n);
    EXPECT_NE(copy, kept);
    EXPECT_EQ(copy->type, kept->type);
    EXPECT_EQ(copy->shownId, kept->shownId);
    EXPECT_EQ(copy->images.drawn()->drawnX * 2, kept->images.drawn()->drawnX);
    EXPECT_EQ(copy->images.drawn()->drawnWidth, 20);
    EXPECT_EQ(kept->images.drawn()->drawnWidth, 40);
  }
  EXPECT_EQ(p->width, 640);
  EXPECT_EQ(CountLayers(p), 2);
  // The second display has let go of the picture for its own copy, so only the first one still
  // counts.
  EXPECT_EQ(p->shownBy, 1);
  ASSERT_EQ(CallN("SelectDisplay", {1}), 0);
}

TEST_F(LayersTest, CommandsRefuseWhileLayersAreOffOrAnotherOutputIsSelected) {
  AddBrush(1, 10, 10, 0xFF0000);
  // The brush exists, so the refusal can only come from the layers being off.
  EXPECT_EQ(Insert(0, 1, 0, 0), ERR_NOLAYERS);
  EXPECT_EQ(CallN("DumpLayers", {}), ERR_NOLAYERS);
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Insert(0, 1, 0, 0), 0);
  const struct {
    uint32_t output;
    int code;
  } refusals[] = {
      {OBJ_BRUSH, ERR_SELECTBRUSH}, {OBJ_MASK, ERR_SELECTMASK}, {OBJ_ALPHACHANNEL, ERR_SELECTALPHACHANNEL}};
  for (const auto& r : refusals) {
    // The output is switched by writing the field, which leaves everything else about the display
    // as it was.
    display->outputType = r.output;
    EXPECT_EQ(CallN("Undo", {OBJ_BRUSH, 1}), r.code);
    EXPECT_EQ(CallN("RemoveLayer", {1}), r.code);
    EXPECT_EQ(Call("EnableLayers"), 0);  // already on
    // Turning layers off is refused while the output is something other than the display, whereas
    // the call to turn them on again when they already are succeeds.
    EXPECT_EQ(Call("DisableLayers"), ERR_LAYERSON);
  }
  display->outputType = OBJ_DISPLAY;
  // None of the refused calls took the layer away.
  EXPECT_EQ(Ids(), std::vector<int>{1});
  // The flag is written directly. Double buffering does not stop layers from being turned off, but
  // it does stop them from being turned on.
  display->doubleBuffer = 1;
  ASSERT_EQ(Call("DisableLayers"), 0);
  EXPECT_EQ(Call("EnableLayers"), ERR_ENDDOUBLEBUFFER);
  display->doubleBuffer = 0;
}

TEST_F(LayersTest, InsertingAndOrdering) {
  for (int id : {1, 2, 3}) AddBrush(id, 10, 10, 0x0000FF * id);
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Insert(0, 1, 0, 0), 0);
  EXPECT_EQ(Ids(), std::vector<int>{1});
  // A negative position is an error, unlike one past the top, which is clamped.
  EXPECT_EQ(Insert(-1, 2, 0, 0), ERR_INVINSERT);
  // The two codes are added, and the sum is 0 when both calls succeed.
  EXPECT_EQ(Insert(0, 2, 0, 0) + Insert(99, 3, 0, 0), 0);  // 99: clamped to the top
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(CallN("InsertLayer", {0, OBJ_BOX, 1, 0, 0}), ERR_WRONGUSAGE);
  // Video layers need an applet of 6.0 or later.
  AppletInfo applet{};
  PresetAppletInfo(&applet);
  // With the checks on, version 5.9 is below the 6.0 that video layers ask for. No video 1 has
  // been made here, yet the version error is the one reported, so that test comes before the
  // look-up.
  applet.versionChecks = 1;
  applet.versionMajor = 5;
  applet.versionMinor = 9;
  SetCurrentApplet(&applet);
  EXPECT_EQ(CallN("InsertLayer", {0, OBJ_VIDEO, 1, 0, 0}), ERR_OLDAPPLET);
  EXPECT_STREQ(GetErrorDetail(), "6.0");
  // The applet is a local of this test, so it must not stay set as the current one after the test
  // returns.
  SetCurrentApplet(nullptr);
  EXPECT_EQ(Insert(0, 9, 0, 0), ERR_FINDBRUSH);
  // P, Q, R: to the front by swapping, then by moving.
  ASSERT_EQ(CallN("LayerToFront", {1}), 0);
  // Swapping exchanges only the two ends: 1, 2, 3 becomes 3, 2, 1.
  EXPECT_EQ(Ids(), (std::vector<int>{3, 2, 1}));
  // With 0 as second argument the layer is taken out and put on top, and those above it slide
  // down: 3, 2, 1 becomes 2, 1, 3.
  ASSERT_EQ(CallN("LayerToFront", {1, 0}), 0);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 1, 3}));
  // To the back by swapping, 2, 1, 3 becomes 3, 1, 2. By moving, the top layer then goes beneath
  // the others, which keep their order: 2, 3, 1.
  ASSERT_EQ(CallN("LayerToBack", {3}), 0);
  EXPECT_EQ(Ids(), (std::vector<int>{3, 1, 2}));
  ASSERT_EQ(CallN("LayerToBack", {3, 0}), 0);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(CallN("SwapLayers", {1, 1}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("SwapLayers", {1, 4}), ERR_LAYERRANGE);
  ASSERT_EQ(CallN("SwapLayers", {1, 3}), 0);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(CallN("SetLayerZPos", {2, 2}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("SetLayerZPos", {2, -1}), ERR_WRONGUSAGE);
  // Target 0 stands for the top, so the bottom layer of 1, 3, 2 goes above the other two. The call
  // after it takes it back down to position 1.
  ASSERT_EQ(CallN("SetLayerZPos", {1, 0}), 0);
  EXPECT_EQ(Ids(), (std::vector<int>{3, 2, 1}));
  ASSERT_EQ(CallN("SetLayerZPos", {3, 1}), 0);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 3, 2}));
  // Wrong argument types and unknown names change nothing.
  EXPECT_EQ(Call("SwapLayers",
                 [&] {
                   // A table where a layer's position or name is expected is refused by type,
                   // before any layer is looked up.
                   VmNewTable(vm);
                   VmPushNumber(vm, 1);
                 }),
            ERR_STRORNUM);
  EXPECT_EQ(CallS("SwapLayers", {"nobody", "1"}), ERR_FINDLAYER);
  EXPECT_EQ(CallS("RemoveLayer", {"nobody"}), ERR_FINDLAYER);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 3, 2}));
}

TEST_F(LayersTest, NamesAndGroups) {
  for (int id : {1, 2, 3, 4}) AddBrush(id, 10, 10, 0xFFFFFF);
  ASSERT_EQ(Call("EnableLayers"), 0);
  for (int id : {1, 2, 3, 4}) ASSERT_EQ(Insert(0, id, id * 10, 0), 0);
  ASSERT_EQ(CallS("SetLayerName", {"1", "Sky"}), 0);
  // Names are compared without regard to case, so "SKY" clashes with "Sky".
  EXPECT_EQ(CallS("SetLayerName", {"2", "SKY"}), ERR_NAMEUSED);
  // The group is written straight into the node. Since commands accept a group wherever they
  // accept a name, a layer may not take a name that a group already has, in any case.
  std::snprintf(Layer(3)->group, sizeof Layer(3)->group, "%s", "clouds");
  EXPECT_EQ(CallS("SetLayerName", {"2", "Clouds"}), ERR_NAMEUSED);
  // 255 characters are the longest name that fits; one more is refused, not cut.
  EXPECT_EQ(CallS("SetLayerName", {"2", std::string(256, 'n')}), ERR_NAMETOOLONG);
  ASSERT_EQ(CallS("SetLayerName", {"2", std::string(255, 'n')}), 0);
  ASSERT_EQ(CallS("SetLayerName", {"0", "top"}), 0);  // below 1: the top layer
  EXPECT_STREQ(Layer(4)->name, "top");
  ASSERT_EQ(CallS("LayerExists", {"sky"}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 1);
  // An empty name takes the old one away, so the look-up that found "sky" before now gives 0.
  ASSERT_EQ(CallS("SetLayerName", {"1", ""}), 0);
  ASSERT_EQ(CallS("LayerExists", {"sky"}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 0);
  // Names given through options skip the check: the lower one is found.
  AddBrush(5, 10, 10, 0);
  // After both inserts the stack is brush 1, ABC, brush 2, abc, brush 3, brush 4. The search for
  // "abc" ignores case and starts at the bottom, so it stops at 2.
  ASSERT_EQ(Show(5, 0, 0, {{"name", "ABC"}, {"insertpos", "2"}}), 0);
  ASSERT_EQ(Show(5, 0, 0, {{"name", "abc"}, {"insertpos", "4"}}), 0);
  EXPECT_EQ(FindLayerByName(Picture(), "abc"), 2);
  // A group is shown, hidden and removed as one: layers 5 and 6 now.
  std::snprintf(Layer(6)->group, sizeof Layer(6)->group, "%s", "clouds");
  ASSERT_EQ(CallS("HideLayer", {"clouds"}), 0);
  EXPECT_TRUE(Layer(5)->hidden && Layer(6)->hidden);
  // The layer just beneath the group is not touched.
  EXPECT_FALSE(Layer(4)->hidden);
  ASSERT_EQ(CallS("ShowLayer", {"clouds"}), 0);
  EXPECT_FALSE(Layer(5)->hidden || Layer(6)->hidden);
  // A layer that an asynchronous draw is using cannot be removed. One such member is enough to
  // refuse the whole group: layer 5 is free, yet it stays too, and the count is still 6.
  Layer(6)->asyncUsers = 1;
  EXPECT_EQ(CallS("RemoveLayer", {"clouds"}), ERR_REMADLAYER);
  EXPECT_EQ(CountLayers(Picture()), 6);
  Layer(6)->asyncUsers = 0;
  ASSERT_EQ(CallS("RemoveLayer", {"clouds"}), 0);
  EXPECT_EQ(CountLayers(Picture()), 4);
}

TEST_F(LayersTest, UndoRemovesTheNewestLayerOfTheObject) {
  AddBrush(1, 10, 10, 0xFF0000);
  AddBrush(2, 10, 10, 0x00FF00);
  ASSERT_EQ(Call("EnableLayers"), 0);
  // Three layers of brush 1 at x 0, 20 and 40, with brush 2 above them, so the newest layer of
  // brush 1 is not the top of the stack.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Show(1, i * 20, 0), 0);
  ASSERT_EQ(Show(2, 0, 50), 0);
  ASSERT_EQ(CallN("Undo", {OBJ_BRUSH, 1}), 0);
  ASSERT_EQ(CountLayers(Picture()), 3);
  // The layer left at position 2 is the one at x 20, so it was the one at x 40 that was removed.
  EXPECT_EQ(Layer(2)->images.requested()->requestedX, 20);  // the topmost of brush 1 went
  EXPECT_EQ(CallN("Undo", {OBJ_BRUSH, 1, 5}), 0);           // no fifth: nothing, no error
  EXPECT_EQ(CountLayers(Picture()), 3);
  // The third argument counts back from the newest layer of the object. Two are left, at 0 and 20,
  // so 2 means the one at the bottom, which is held here and must be refused until it is let go.
  Layer(1)->asyncUsers = 1;
  EXPECT_EQ(CallN("Undo", {OBJ_BRUSH, 1, 2}), ERR_REMADLAYER);
  Layer(1)->asyncUsers = 0;
  ASSERT_EQ(CallN("Undo", {OBJ_BRUSH, 1, 2}), 0);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2}));
  EXPECT_EQ(Layer(1)->images.requested()->requestedX, 20);
  ASSERT_EQ(Call("DisableLayers"), 0);
  EXPECT_EQ(CallN("Undo", {OBJ_BRUSH, 1}), ERR_NOLAYERS);
}

// A brush freed while layers show it lives on for them (its ID free for a
// new brush) and goes with the last one.
TEST_F(LayersTest, AFreedBrushGoesWithTheLastLayerThatShowsIt) {
  AddBrush(1, 10, 10, 0xFF0000);
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Show(1, 0, 0) + Show(1, 40, 0), 0);
  ASSERT_EQ(CallN("FreeBrush", {1}), 0);
  // The node is still in the brush list although the script has freed it, because two layers need
  // its pixels.
  ASSERT_NE(*BrushListHead(), nullptr);
  // (45, 5) lies in the second layer, which covers x 40 to 49. After the first layer is removed it
  // must still show the brush.
  EXPECT_EQ(Composed(45, 5), 0xFF0000u);
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
  EXPECT_NE(*BrushListHead(), nullptr);  // the other layer still shows it
  EXPECT_EQ(Composed(45, 5), 0xFF0000u);
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
  EXPECT_EQ(*BrushListHead(), nullptr);
}

TEST_F(LayersTest, PlacementAnchorsAndPositions) {
  AddBrush(1, 100, 50, 0xFF0000);
  ASSERT_EQ(Call("EnableLayers"), 0);
  // The anchor is a share of the layer's size taken off the given point: 200 - 0.5 * 100 = 150 and
  // 100 - 0.5 * 50 = 75.
  ASSERT_EQ(Show(1, 200, 100, {{"anchorx", "0.5"}, {"anchory", "0.5"}}), 0);
  // The pointer is used again after the moves below, so it also shows that ShowLayer updates this
  // record and does not replace it.
  const LayerStateImage* i = Layer(1)->images.drawn();
  EXPECT_EQ(i->drawnX, 150);
  EXPECT_EQ(i->drawnY, 75);
  EXPECT_EQ(Composed(150, 75), 0xFF0000u);
  EXPECT_EQ(Composed(149, 75), Background(149, 75));
  // 100000 as a coordinate means keep the one the layer has. Both are kept here; in the next call
  // only y is.
  ASSERT_EQ(CallN("ShowLayer", {1, 100000, 100000}), 0);
  EXPECT_EQ(i->drawnX, 150);
  ASSERT_EQ(CallN("ShowLayer", {1, 60, 100000}), 0);
  EXPECT_EQ(i->requestedX, 60);
  // The anchor applies to the new place too: 60 - 50 = 10.
  EXPECT_EQ(i->drawnX, 10);
  EXPECT_EQ(i->drawnY, 75);
  EXPECT_EQ(Composed(10, 75), 0xFF0000u);
  EXPECT_EQ(Composed(150, 75), Background(150, 75));  // the old place recomposed
  // The point under the layer and beside it.
  ASSERT_EQ(CallN("GetLayerAtPos", {10, 75}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 1);
  ASSERT_EQ(CallN("GetLayerAtPos", {300, 10}), 0);
  // No layer there gives position 0 and an empty name, not an error.
  EXPECT_EQ(VmToNumber(vm, 1), 0);
  EXPECT_STREQ(VmToString(vm, 2), "");
  int32_t x = 0, y = 0, w = 0, h = 0;
  // The height is not the plain product, which would be 75. Scaling the last row and rounding
  // halves to even gives 59 * 1.5 = 88.5, so 88, and 88 - 15 + 1 = 74. The same sum for the last
  // column gives 150.
  ScaleRect(10, 10, 100, 50, 1.5, 1.5, &x, &y, &w, &h);
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{15, 15, 150, 74}));
}

// A layer composition equals what the same objects drawn with layers off
// leave, and pixman's composite of them (opaque, binary alpha and a mask).
TEST_F(LayersTest, CompositionEqualsLayersOffAndPixman) {
  AddBrush(1, 40, 30, 0xC03010);
  AddBrush(2, 50, 20, 0x10A0F0, 1);
  BrushNode* masked = AddBrush(3, 30, 30, 0x80FF40);
  masked->mask = MaskNew(masked->bitmap, 30, 30, 1, nullptr, BytePitch(0));
  MaskFillRect(masked->mask, 0, 0, 15, 30, 0);
  // The first three overlap, so their order shows. The fourth runs over the right and bottom edges
  // and the fifth over the left one, which tests the clipping.
  struct Placed {
    int id, x, y;
  } placed[] = {{1, 20, 20}, {2, 40, 30}, {3, 50, 10}, {1, 300, 230}, {2, -10, 200}};
  // With layers off the brushes are drawn into the picture itself, so a clean copy is taken before
  // the first one.
  Bitmap* bare = BitmapNew(320, 240, 0, nullptr);
  BlitBitmap(display->screenBitmap, 0, 0, bare, 0, 0, 320, 240);
  for (const Placed& p : placed) ASSERT_EQ(Show(p.id, p.x, p.y), 0);
  Bitmap* off = BitmapNew(320, 240, 0, nullptr);
  BlitBitmap(display->screenBitmap, 0, 0, off, 0, 0, 320, 240);
  // The clean picture goes back before layers are turned on, or the composition would start from a
  // picture that already has the brushes in it.
  BlitBitmap(bare, 0, 0, display->screenBitmap, 0, 0, 320, 240);
  ASSERT_EQ(Call("EnableLayers"), 0);
  for (const Placed& p : placed) ASSERT_EQ(Show(p.id, p.x, p.y), 0);
  ASSERT_NE(display->workBitmap, nullptr);

  // pixman: SRC the picture, then OVER each layer through an a8 mask.
  std::vector<uint32_t> ref(320 * 240);
  // The top byte is set to 255 so that pixman takes the background as opaque and the results can
  // be compared colour by colour.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) ref[y * 320 + x] = BitmapReadPixel(bare, x, y, 0) | 0xFF000000u;
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, 320, 240, ref.data(), 320 * 4);
  for (const Placed& p : placed) {
    BrushNode* b = nullptr;
    ASSERT_EQ(FindBrush(nullptr, ObjectID{p.id, nullptr}, &b, 0), 0);
    std::vector<uint32_t> src(b->width * b->height);
    // Rows of an a8 image must take a multiple of four bytes: a brush 30 wide gets 32 bytes a row,
    // one 50 wide gets 52.
    std::vector<uint8_t> cover(((b->width + 3) & ~3) * b->height);
    const int stride = (b->width + 3) & ~3;
    // A brush without the plane in question gives a lock that is not ok, and the cover then stays
    // 255 for each pixel.
    ScopedPixelLock alpha(b->alpha, 0), mask(b->mask, 0);
    for (int y = 0; y < b->height; ++y) {
      for (int x = 0; x < b->width; ++x) {
        src[y * b->width + x] = BitmapReadPixel(b->bitmap, x, y, 0) | 0xFF000000u;
        uint8_t a = 255;
        if (alpha.ok()) a = alpha.bytes()[y * alpha->rowLength + x];
        // The mask holds one bit per pixel with the leftmost in the high bit: x = 10 is byte 1,
        // bit 0x20. If a brush had both planes, the mask would decide.
        if (mask.ok()) a = (mask.bytes()[y * mask->rowLength + (x >> 3)] & (0x80 >> (x & 7))) ? 255 : 0;
        cover[y * stride + x] = a;
      }
    }
    pixman_image_t* s =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, b->width, b->height, src.data(), b->width * 4);
    pixman_image_t* m = pixman_image_create_bits(PIXMAN_a8, b->width, b->height,
                                                 reinterpret_cast<uint32_t*>(cover.data()), stride);
    // The source pixels are all opaque, so the cover alone decides how much of the background
    // shows. pixman works on the vectors without owning them, so they must live until this call is
    // done.
    pixman_image_composite32(PIXMAN_OP_OVER, s, m, dst, 0, 0, 0, 0, p.x, p.y, b->width, b->height);
    pixman_image_unref(s);
    pixman_image_unref(m);
  }
  // This drops pixman's image only. The pixels belong to ref and are read below.
  pixman_image_unref(dst);
  int offDiffs = 0, pixmanDiffs = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const uint32_t c = Composed(x, y);
      // Compared with the drawing done while layers were off, which must match in each pixel, not
      // just nearly.
      offDiffs += c != (BitmapReadPixel(off, x, y, 0) & 0xFFFFFF);
      // Each difference is counted, but only the first three are printed, so a wrong picture does
      // not flood the log.
      if (c != (ref[y * 320 + x] & 0xFFFFFF) && pixmanDiffs++ < 3)
        ADD_FAILURE() << x << "," << y << " " << std::hex << c << " " << ref[y * 320 + x];
    }
  }
  EXPECT_EQ(offDiffs, 0);
  EXPECT_EQ(pixmanDiffs, 0);
  // The picture itself never takes the layers' pixels.
  EXPECT_EQ(BitmapReadPixel(display->screenBitmap, 30, 30, 0) & 0xFFFFFF, Background(30, 30));
  BitmapFree(bare);
  BitmapFree(off);
}

TEST_F(LayersTest, HiddenLayersKeepTheirPlaceAndAreNotDrawn) {
  AddBrush(1, 20, 20, 0xFF0000);
  AddBrush(2, 20, 20, 0x00FF00);
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Show(1, 10, 10), 0);
  // The sixth argument makes the layer start hidden. It lies right over the red one, so the pixel
  // stays red until it is shown.
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 2, 10, 10, 1}), 0);  // hidden
  EXPECT_EQ(Composed(15, 15), 0xFF0000u);
  ASSERT_EQ(CallN("ShowLayer", {2}), 0);
  EXPECT_EQ(Composed(15, 15), 0x00FF00u);
  ASSERT_EQ(CallN("HideLayer", {2}), 0);
  EXPECT_EQ(Composed(15, 15), 0xFF0000u);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2}));
  // A layer whose object is gone is never drawn.
  Layer(1)->type = OBJ_NOOBJECT;
  // Writing the type recomposes nothing, so the refresh is asked for. Layer 2 is hidden at this
  // point, which leaves the bare picture.
  RefreshLayersRect(vm, display, 0, 0, 320, 240);
  EXPECT_EQ(Composed(15, 15), Background(15, 15));
  Layer(1)->type = OBJ_BRUSH;
  // Off and on again: the layers are still there and shown.
  ASSERT_EQ(Call("DisableLayers"), 0);
  // The composition goes when layers are turned off, and turning them on builds it anew from the
  // layers that stayed with the picture.
  EXPECT_EQ(display->workBitmap, nullptr);
  ASSERT_EQ(Call("EnableLayers"), 0);
  EXPECT_EQ(Composed(15, 15), 0xFF0000u);
}

TEST_F(LayersTest, FreeLayersKeepsOrDropsTheirPixels) {
  AddBrush(1, 20, 20, 0xFF0000);
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Show(1, 10, 10), 0);
  ASSERT_EQ(Call("FreeLayers"), 0);
  EXPECT_EQ(CountLayers(Picture()), 0);
  EXPECT_EQ(Composed(15, 15), 0xFF0000u);  // kept as the background
  testing::internal::CaptureStdout();
  ASSERT_EQ(CallN("DumpLayers", {}), 0);
  // The dump works on an empty stack and says so; it is not an error.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Layers: 0\n"), std::string::npos);
  // The picture keeps its own pixels; FreeLayers(0) shows it bare.
  EXPECT_EQ(BitmapReadPixel(display->screenBitmap, 15, 15, 0) & 0xFFFFFF, Background(15, 15));
  // The bitmap is freed by hand and the pointer cleared with it, so that later code does not reach
  // a freed bitmap.
  BitmapFree(display->savedBackground);
  display->savedBackground = nullptr;
  ASSERT_EQ(Show(1, 40, 40), 0);
  // With 0 the layers go and so do their pixels, so the place of the last one shows its stripe
  // again.
  ASSERT_EQ(CallN("FreeLayers", {0}), 0);
  EXPECT_EQ(Composed(45, 45), Background(45, 45));
}

TEST_F(LayersTest, DumpLayersPrintsEachLayer) {
  AddBrush(1, 100, 50, 0xFF0000);
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Show(1, 200, 100, {{"anchorx", "0.5"}, {"anchory", "0.5"}, {"name", "ship"}}), 0);
  // The second layer is hidden, has no name and sits at the origin, so each of its fields differs
  // from the first where the dump could mix them up.
  ASSERT_EQ(Show(1, 0, 0, {{"hidden", "1"}}), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(CallN("DumpLayers", {}), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // The address and the structure's size change from build to build, so they are matched by
  // pattern, and the fixed parts below by plain search.
  EXPECT_TRUE(testing::internal::RE::PartialMatch(
      out, testing::internal::RE(
               "LAYER SYSTEM INFO - BGPIC: 0 \\(0x[0-9a-f]+\\)\nsizeof\\(qzLayer\\): [0-9]+\nLayers: 2\n")))
      << out;
  EXPECT_NE(out.find("(1) BRUSH #1 ((nil) / "), std::string::npos) << out;
  // Each pair is the requested value followed by the drawn one in brackets. The centred anchor
  // sets them apart for the position, 200 and 150, while the size is the same in both.
  EXPECT_NE(
      out.find(
          " / \"ship\") - X: 200 (150) - Y: 100 (75) - Width: 100 (100) - Height: 50 (50) - Visible: 1\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("\"\") - X: 0 (0) - Y: 0 (0) - Width: 100 (100) - Height: 50 (50) - Visible: 0\n"),
            std::string::npos)
      << out;
}

TEST_F(LayersTest, ShadowAndBorderStayInTheirRectangles) {
  AddBrush(1, 100, 50, 0xFFFFFF);
  ASSERT_EQ(Call("EnableLayers"), 0);
  Bitmap* before = BitmapNew(320, 240, 0, nullptr);
  BlitBitmap(display->screenBitmap, 0, 0, before, 0, 0, 320, 240);
  ASSERT_EQ(Show(1, 100, 100, {{"shadow", "1"}}), 0);
  // The bounds start inside out, so if nothing was drawn at all maxX stays -1 and the checks for
  // the shadow fail.
  int minX = 1000, minY = 1000, maxX = -1, maxY = -1;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (Composed(x, y) == (BitmapReadPixel(before, x, y, 0) & 0xFFFFFF)) continue;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  // The layer covers x 100 to 199 and y 100 to 149. What it changes may reach one pixel further to
  // the left and top, and nine to the right and bottom.
  EXPECT_GE(minX, 99);
  EXPECT_LE(maxX, 208);
  EXPECT_GE(minY, 99);
  EXPECT_LE(maxY, 158);
  EXPECT_GT(maxX, 199);  // the shadow shows beyond the layer
  EXPECT_GT(maxY, 149);
  // The shadowed layer is removed with its pixels before the border is tried in the same place.
  ASSERT_EQ(Call("FreeLayers", [&] { VmPushNumber(vm, 0); }), 0);
  // A black border of top byte 128 over a white picture: half grey.
  BitmapFillRect(display->screenBitmap, 0, 0, 320, 240, 0xFFFFFF);
  ASSERT_EQ(
      Show(1, 100, 100, {{"border", "1"}, {"bordercolor", std::to_string(0x80000000u)}, {"bordersize", "4"}}),
      0);
  // The border is 4 wide and lies outside the layer, at x 96 to 99 on this side, so x = 98 is
  // within it. Black at 128 of 255 over white leaves 255 - 128 = 127, and the check allows 2
  // either way.
  const uint32_t edge = Composed(98, 125);
  EXPECT_NEAR(static_cast<int>(edge & 0xFF), 128, 2);
  // Inside the layer the border changes nothing.
  EXPECT_EQ(Composed(120, 125), 0xFFFFFFu);
  BitmapFree(before);
}

TEST_F(LayersTest, FilteredLayerShowsFilteredPixels) {
  AddBrush(1, 16, 16, 0x204080);
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Call("DisplayBrush",
                 [&] {
                   for (double v : {1.0, 10.0, 10.0}) VmPushNumber(vm, v);
                   VmNewTable(vm);
                   // Builds an options table whose "filters" entry is a list with one table at
                   // index 0, and that table has the name of the filter. Each set takes its key
                   // and value off the stack, so the inner tables are closed first.
                   VmPushString(vm, "filters");
                   VmNewTable(vm);
                   VmNewTable(vm);
                   VmPushString(vm, "name");
                   VmPushString(vm, "invert");
                   VmSetTable(vm, -3);
                   VmRawSetI(vm, -2, 0);
                   VmSetTable(vm, -3);
                 }),
            0);
  // Each colour byte is taken from 255: 20 gives DF, 40 gives BF and 80 gives 7F.
  EXPECT_EQ(Composed(12, 12), 0xDFBF7Fu);
}

// A new layer that lies alone in its rectangle is drawn without
// recomposing; every other one is recomposed. Either way the composition
// equals a recomposition of the whole picture.
TEST_F(LayersTest, NewLayersDrawnAloneEqualARecomposition) {
  AddBrush(1, 30, 20, 0xC03010);
  AddBrush(2, 30, 20, 0x10C030, 1);
  BrushNode* masked = AddBrush(3, 30, 20, 0x3010C0);
  masked->mask = MaskNew(masked->bitmap, 30, 20, 1, nullptr, BytePitch(0));
  // All clear but a 10 x 10 square at (5, 5), so the layer's corner pixels let the composition
  // through. The tests below spoil such a pixel to see which way the layer was drawn.
  MaskFillRect(masked->mask, 0, 0, 30, 20, MASKMODE_CLEAR);
  MaskFillRect(masked->mask, 5, 5, 10, 10, MASKMODE_SET);
  masked->keyColor = kBlankMaskKeyColor;
  ASSERT_EQ(Call("EnableLayers"), 0);
  Bitmap* whole = BitmapNew(320, 240, 0, nullptr);
  // Composes the whole stack afresh into another bitmap and compares each pixel, so it leaves the
  // display's own composition alone.
  auto sameAsRecomposed = [&](const char* what) {
    Redraw(vm, display, Picture(), whole, 0, 0, 320, 240, RDF_NO_SPRITES);
    int differ = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) differ += Composed(x, y) != (BitmapReadPixel(whole, x, y, 0) & 0xFFFFFF);
    EXPECT_EQ(differ, 0) << what;
  };
  // The composition under a masked layer's clear pixels is kept when it is
  // drawn alone and made again when it is recomposed.
  auto spoil = [&](int x, int y) { BitmapWritePixel(display->workBitmap, x, y, 0x123456, 0); };
  // Tells whether the planted colour is still there. It can survive only if nothing recomposed
  // that pixel.
  auto spoiled = [&](int x, int y) { return Composed(x, y) == 0x123456u; };

  ASSERT_EQ(Show(1, 10, 10), 0);
  sameAsRecomposed("opaque on top");
  // Pixel (1, 1) of the layer about to be shown at (40, 40), where its mask is clear.
  spoil(41, 41);
  ASSERT_EQ(Show(3, 40, 40), 0);
  EXPECT_TRUE(spoiled(41, 41)) << "a masked layer on top is drawn alone";
  // The planted colour must go before the comparison, which would otherwise count it as a
  // difference.
  BitmapWritePixel(display->workBitmap, 41, 41, Background(41, 41), 0);
  sameAsRecomposed("masked on top");
  // Rebuilt in place with other pixels set: the old ones go.
  MaskFillRect(masked->mask, 0, 0, 30, 20, MASKMODE_CLEAR);
  // The old square covered (45, 45) to (54, 54) on the display and the new one starts at (58, 48),
  // so (50, 50) has to fall back to the picture.
  MaskFillRect(masked->mask, 18, 8, 10, 10, MASKMODE_SET);
  ASSERT_EQ(RecreateLayer(vm, display, Layer(2), nullptr), 0);
  EXPECT_EQ(Composed(50, 50), Background(50, 50));
  sameAsRecomposed("masked rebuilt in place");
  struct Case {
    const char* what;
    int id;
    int position;  // InsertLayer position, 0: DisplayBrush on top
    std::initializer_list<std::pair<const char*, std::string>> rows;
  } recomposed[] = {
      {"alpha plane", 2, 0, {}},           {"transparency", 3, 0, {{"transparency", "128"}}},
      {"shadow", 3, 0, {{"shadow", "1"}}}, {"border", 3, 0, {{"border", "1"}, {"bordersize", "3"}}},
      {"beneath another layer", 3, 1, {}},
  };
  int x = 100;
  for (const Case& c : recomposed) {
    SCOPED_TRACE(c.what);
    // Each overlaps the first layer so that a position below it is covered.
    const int at = c.position == 1 ? 15 : x;
    // The planted pixel is one that the new layer leaves see-through: a clear mask bit, or the
    // half of the alpha plane that is 0. If the layer were drawn alone, the colour would still be
    // there.
    spoil(at + 1, 16);
    if (c.position == 1)
      ASSERT_EQ(Insert(1, c.id, at, 15), 0);
    else
      ASSERT_EQ(Show(c.id, at, 15, c.rows), 0);
    EXPECT_FALSE(spoiled(at + 1, 16));
    sameAsRecomposed(c.what);
    // The layers are 30 wide, so a step of 45 leaves 15 pixels between them for the shadow and the
    // border.
    x += 45;
  }
  BitmapFree(whole);
}

TEST_F(LayersTest, MergeDirtyRectsInOnePass) {
  // Corners are inclusive. Rectangles that touch are joined, even at a corner, into the box around
  // both, but a gap of one column keeps them apart. In the last case the second and third join
  // into one that touches the first, which has been passed by then, so it stays separate.
  struct Case {
    std::vector<DirtyRect> in, out;
  } cases[] = {
      {{{0, 0, 9, 9}, {10, 0, 19, 9}}, {{0, 0, 19, 9}}},
      {{{0, 0, 9, 9}, {11, 0, 20, 9}}, {{0, 0, 9, 9}, {11, 0, 20, 9}}},
      {{{0, 0, 9, 9}, {10, 10, 19, 19}}, {{0, 0, 19, 19}}},
      {{{0, 0, 9, 9}, {15, 5, 25, 25}, {10, 20, 19, 29}}, {{0, 0, 9, 9}, {10, 5, 25, 29}}},
  };
  for (const Case& c : cases) {
    DirtyList list{};
    // The list takes a position and a size, so the inclusive corners need one added: 0 to 9 is 10
    // wide.
    for (const DirtyRect& r : c.in) AddDirtyRect(&list, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1, true);
    MergeDirtyRects(&list);
    std::vector<DirtyRect> kept;
    for (int i = 0; i < list.count; ++i) {
      // A rectangle that was joined to another stays in its slot with a mark in x1, and the count
      // does not go down. Whoever walks the list must skip such slots.
      if (list.entries[i].x1 != kDirtyRemoved)
        kept.push_back(list.entries[i]);
      else
        EXPECT_EQ(list.entries[i].x1, 100000);
    }
    ASSERT_EQ(kept.size(), c.out.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].x1, c.out[i].x1);
      EXPECT_EQ(kept[i].y1, c.out[i].y1);
      EXPECT_EQ(kept[i].x2, c.out[i].x2);
      EXPECT_EQ(kept[i].y2, c.out[i].y2);
    }
    FreeDirtyList(&list);
  }
}

// A full-size rectangle or a full list turns into the whole-picture flag;
// the drain then recomposes once and empties the list.
TEST_F(LayersTest, DisplayDirtyListTurnsIntoTheWholePicture) {
  AddBrush(1, 10, 10, 0xFF0000);
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Show(1, 5, 5), 0);
  // As large as the display, so no slot is used and only the flag is set.
  AddDisplayDirtyRect(display, 0, 0, 320, 240);
  EXPECT_EQ(display->wholeDirty, 1u);
  DirtyList* list = DisplayDirtyList(display);
  EXPECT_EQ(list->count, 0);
  FlushDisplayDirty(vm, display);
  EXPECT_EQ(display->wholeDirty, 0u);
  // Fills each slot and no more. The list is full after this, but the flag is still clear.
  for (int i = 0; i < kDirtyListRoom; ++i) AddDisplayDirtyRect(display, i % 300, 1, 1, 1);
  EXPECT_EQ(list->count, kDirtyListRoom);
  EXPECT_EQ(display->wholeDirty, 0u);
  // The picture changes under the layer, then one more rectangle: the
  // whole picture is recomposed, not the stale slots.
  BitmapFillRect(display->screenBitmap, 200, 200, 10, 10, 0x00FF00);
  AddDisplayDirtyRect(display, 5, 5, 2, 2);
  EXPECT_EQ(display->wholeDirty, 1u);
  FlushDisplayDirty(vm, display);
  EXPECT_EQ(list->count, 0);
  // This place is in none of the small rectangles queued above, so green here shows that the whole
  // picture was recomposed.
  EXPECT_EQ(Composed(205, 205), 0x00FF00u);
  EXPECT_EQ(Composed(6, 6), 0xFF0000u);
  // The program-wide list grows up to its limit.
  DirtyList* wide = ProgramDirtyList();
  // This list may hold exactly its limit; the next rectangle is the one that sets its whole flag.
  for (int i = 0; i < kProgramDirtyLimit; ++i) QueueDirtyRect(wide, i, 0, 1, 1);
  EXPECT_EQ(wide->count, kProgramDirtyLimit);
  EXPECT_FALSE(ProgramDirtyWhole());
  QueueDirtyRect(wide, 0, 0, 1, 1);
  EXPECT_TRUE(ProgramDirtyWhole());
  // The list is shared by the whole program, so it is emptied here, which also takes the flag back
  // for the tests that follow.
  ClearDirtyList(wide);
  EXPECT_FALSE(ProgramDirtyWhole());
}

TEST_F(LayersTest, RedrawRefusesBadRectangles) {
  const struct {
    int x, y, w, h;
    bool dest;
    const char* text;
  } cases[] = {
      {0, 0, 0, 5, true, "ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n"},
      {-1, 0, 5, 5, true, "ERROR! REDRAW CALLED WITH NEGATIVE X/Y COORDINATES\n"},
      {0, 0, 5, 5, false, "ERROR! REDRAW CALLED WITHOUT DSTBM\n"},
  };
  Bitmap* dest = BitmapNew(320, 240, 0, nullptr);
  BitmapFillRect(dest, 0, 0, 320, 240, 0x123456);
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    // Each case breaks one rule only, so the message names the right one. The text must match in
    // full, so nothing else may be printed.
    Redraw(vm, display, Picture(), c.dest ? dest : nullptr, c.x, c.y, c.w, c.h, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
  // The refused calls have not written to the destination.
  EXPECT_EQ(BitmapReadPixel(dest, 0, 0, 0) & 0xFFFFFF, 0x123456u);
  // A layer made again in place from its own options block is refused.
  AddBrush(1, 10, 10, 0xFF0000);
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Show(1, 5, 5), 0);
  LayerRequest again;
  again.type = OBJ_BRUSH;
  again.id = ObjectID{1, nullptr};
  again.object = Layer(1)->object;
  again.width = again.height = 10;
  // The options block belongs to the very layer that the request replaces. It would go away with
  // the old layer while the new one is being made from it, so AddLayer wants a block of its own.
  again.display = &Layer(1)->display;
  again.position = 1;
  again.flags = ALF_REPLACE;
  testing::internal::CaptureStdout();
  EXPECT_EQ(AddLayer(vm, again, nullptr), ERR_WRONGUSAGE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR! LT MUST BE INDEPENDENT OF THE LAYER!\n");
  // The refused replacement has neither removed the old layer nor added a second.
  EXPECT_EQ(CountLayers(Picture()), 1);
  // Past the picture: clipped to it.
  Redraw(vm, display, Picture(), dest, 310, 230, 100, 100, 0);
  // Only 10 x 10 pixels of the rectangle lie within the picture, and the last of them is drawn.
  EXPECT_EQ(BitmapReadPixel(dest, 319, 239, 0) & 0xFFFFFF, Background(319, 239));
  BitmapFree(dest);
}

TEST_F(LayersTest, CreateLayerMakesItsOwnBrush) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  auto create = [&](std::initializer_list<std::pair<const char*, std::string>> rows) {
    return Call("CreateLayer", [&] {
      // Position (5, 5), then a size of 20 x 10, followed by the options table.
      for (double v : {5.0, 5.0, 20.0, 10.0}) VmPushNumber(vm, v);
      PushOptions(rows);
    });
  };
  EXPECT_EQ(create({{"frames", "-1"}}), ERR_WRONGUSAGE);
  // A layer can have a mask or an alpha channel, but not both.
  EXPECT_EQ(create({{"mask", "1"}, {"alphachannel", "1"}}), ERR_WRONGUSAGE);
  ASSERT_EQ(create({{"color", std::to_string(0x00FF00)}}), 0);
  EXPECT_EQ(Composed(10, 10), 0x00FF00u);
  ASSERT_EQ(create({{"color", std::to_string(0xFF0000)}, {"alphachannel", "1"}, {"clear", "1"}}), 0);
  EXPECT_EQ(Composed(10, 10), 0x00FF00u);  // fully transparent
  // The brushes go with their layers.
  ASSERT_EQ(Call("FreeLayers", [&] { VmPushNumber(vm, 0); }), 0);
  // The script never had an ID for these brushes, so they have to go with the layers or nothing
  // would free them.
  EXPECT_EQ(*BrushListHead(), nullptr);
}

// Turned and scaled layers: the composition equals the same objects drawn
// with layers off; a thousand transformed, filtered, shadowed and bordered
// layers are added and removed (their shared state images freed once,
// which the sanitizer build checks).
TEST_F(LayersTest, TransformedLayersMatchLayersOff) {
  AddBrush(1, 40, 20, 0xC03010);
  AddBrush(2, 30, 30, 0x10A0F0, 1);
  const std::vector<std::pair<const char*, std::string>> turns[] = {
      {{"rotate", "90"}, {"anchorx", "0.5"}, {"anchory", "0.5"}},
      {{"scalex", "2"}, {"scaley", "2"}},
      {{"rotate", "180"}},
  };
  Bitmap* bare = BitmapNew(320, 240, 0, nullptr);
  BlitBitmap(display->screenBitmap, 0, 0, bare, 0, 0, 320, 240);
  // Draws the same six objects each time it runs, first with layers off and then on. An ASSERT in
  // here leaves only the lambda, so a failed call still lets the test go on to compare.
  auto showAll = [&] {
    int i = 0;
    for (const auto& rows : turns) {
      for (int id : {1, 2}) {
        ASSERT_EQ(Call("DisplayBrush",
                       [&] {
                         VmPushNumber(vm, id);
                         VmPushNumber(vm, 60 + 80 * i);
                         VmPushNumber(vm, 60 + 40 * id);
                         VmNewTable(vm);
                         for (const auto& [key, value] : rows) {
                           VmPushString(vm, key);
                           VmPushNumber(vm, std::strtod(value.c_str(), nullptr));
                           VmSetTable(vm, -3);
                         }
                       }),
                  0);
      }
      ++i;
    }
  };
  showAll();
  Bitmap* off = BitmapNew(320, 240, 0, nullptr);
  BlitBitmap(display->screenBitmap, 0, 0, off, 0, 0, 320, 240);
  BlitBitmap(bare, 0, 0, display->screenBitmap, 0, 0, 320, 240);
  ASSERT_EQ(Call("EnableLayers"), 0);
  showAll();
  int diffs = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) diffs += Composed(x, y) != (BitmapReadPixel(off, x, y, 0) & 0xFFFFFF);
  EXPECT_EQ(diffs, 0);
  // The turned layer's own state is kept apart from what it shows.
  EXPECT_NE(Layer(1)->images.requested(), Layer(1)->images.drawn());
  // Brush 1 is 40 x 20, and a quarter turn exchanges its width and height.
  EXPECT_EQ(Layer(1)->images.drawn()->drawnWidth, 20);
  EXPECT_EQ(Layer(1)->images.drawn()->drawnHeight, 40);
  BitmapFree(bare);
  BitmapFree(off);
}

TEST_F(LayersTest, AThousandLayersComeAndGo) {
  AddBrush(1, 24, 16, 0x808080, 2);
  ASSERT_EQ(Call("EnableLayers"), 0);
  for (int i = 0; i < 1000; ++i) {
    // The effects take turns by i % 4, and each fifth layer is see-through as well. As 4 and 5
    // share no factor, transparency meets all four effects over the run.
    const int kind = i % 4;
    ASSERT_EQ(Call("DisplayBrush",
                   [&] {
                     VmPushNumber(vm, 1);
                     VmPushNumber(vm, (i * 37) % 300);
                     VmPushNumber(vm, (i * 53) % 220);
                     VmNewTable(vm);
                     auto set = [&](const char* key, double v) {
                       VmPushString(vm, key);
                       VmPushNumber(vm, v);
                       VmSetTable(vm, -3);
                     };
                     if (kind == 0) set("rotate", i % 360);
                     if (kind == 1) set("scalex", 1.5);
                     if (kind == 2) set("shadow", 1);
                     if (kind == 3) set("border", 1);
                     if (i % 5 == 0) set("transparency", 100);
                   }),
              0)
        << i;
  }
  ASSERT_EQ(CountLayers(Picture()), 1000);
  // 1000 - i layers are left before each removal, and the remainder plus 1 is always one of their
  // positions. The factor 7 spreads the removals over the stack, so they do not all come off one
  // end.
  for (int i = 0; i < 500; ++i) ASSERT_EQ(CallN("RemoveLayer", {double(1 + (i * 7) % (1000 - i))}), 0);
  ASSERT_EQ(CallN("FreeLayers", {0}), 0);
  EXPECT_EQ(CountLayers(Picture()), 0);
}

// A layer rebuilt in place keeps its stack position, place, filters and its
// whole name; a rebuild posted to the refresh drain does the same.
TEST_F(LayersTest, RecreatedLayersKeepTheirPlaceAndWholeName) {
  AddBrush(1, 20, 10, 0x204080);
  AddBrush(2, 20, 10, 0xFFFFFF);
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Show(2, 0, 0), 0);
  // The longest name a layer can have, so a rebuild that cut it short would make the look-up below
  // fail.
  const std::string name(255, 'q');
  ASSERT_EQ(
      Show(1, 100, 50, {{"anchorx", "0.5"}, {"anchory", "0.5"}, {"name", name}, {"transparency", "10"}}), 0);
  ASSERT_EQ(Show(2, 200, 0), 0);
  LayerNode* old = Layer(2);
  // The filter is switched on in the node, not through a command. The cached pixels were made
  // without it, so they are dropped before the refresh.
  old->filters.slots[FILTER_INVERT].on = 1;
  FreeLayerCaches(old);
  RefreshLayersRect(vm, display, 0, 0, 320, 240);
  const uint32_t before = Composed(95, 50);
  ASSERT_EQ(RecreateLayer(vm, display, old, nullptr), 0);
  // Fetched again, because the rebuild may have put another node in the place of the old one. The
  // old pointer is not used from here on.
  LayerNode* made = Layer(2);
  EXPECT_EQ(CountLayers(Picture()), 3);
  EXPECT_EQ(FindLayerByName(Picture(), name.c_str()), 2);
  // The anchor is kept too: 100 - 0.5 * 20 = 90 and 50 - 0.5 * 10 = 45.
  EXPECT_EQ(made->images.drawn()->drawnX, 90);
  EXPECT_EQ(made->images.drawn()->drawnY, 45);
  EXPECT_EQ(made->transparency, 10u);
  EXPECT_TRUE(made->filters.slots[FILTER_INVERT].on);
  EXPECT_EQ(Composed(95, 50), before);
  // Through the drain, with a new bitmap for the layer.
  static intptr_t job = 1;
  // The request and its bitmap are handed over with PostRefresh, and the test frees neither.
  auto* request = static_cast<PendingRefresh*>(MemAlloc(sizeof(PendingRefresh), true));
  request->target = made;
  request->job = &job;
  request->bitmap = BitmapNew(20, 10, 0, nullptr);
  BitmapFillRect(request->bitmap, 0, 0, 20, 10, 0x00FF00);
  PostRefresh(display, request);
  ASSERT_EQ(ProcessAsyncRefreshes(vm), 0);
  EXPECT_EQ(FindLayerByName(Picture(), name.c_str()), 2);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 1, 2}));
  // The filter and the transparency lasted through the second rebuild as well. They are taken off
  // here so that the plain green of the new bitmap can be read.
  FreeLayerCaches(Layer(2));
  Layer(2)->filters.slots[FILTER_INVERT].on = 0;
  Layer(2)->transparency = 0;
  RefreshLayersRect(vm, display, 0, 0, 320, 240);
  EXPECT_EQ(Composed(95, 50), 0x00FF00u);
  // A target that is no layer of the picture is left alone.
  auto* stray = static_cast<PendingRefresh*>(MemAlloc(sizeof(PendingRefresh), true));
  // Points at a plain number, not at a layer. The drain must find this out by looking for the
  // target among the layers.
  stray->target = &job;
  stray->job = &job;
  PostRefresh(display, stray);
  EXPECT_EQ(ProcessAsyncRefreshes(vm), 0);
  EXPECT_EQ(CountLayers(Picture()), 3);
}

// A counting job of three frames; it records what was asked of it.
struct CountingJob {
  // freeFlag starts at -1, a value that no end passes, so a job that was never freed can be told
  // from one freed with 0.
  int frames = 3, current = 0, drawn = 0, finishes = 0, frees = 0, freeFlag = -1;
  // Raises done on the call that draws the last frame, not on the one after it.
  static int Frame(void* user, int32_t* done) {
    auto* j = static_cast<CountingJob*>(user);
    ++j->current;
    ++j->drawn;
    if (j->current >= j->frames) *done = 1;
    return 0;
  }
  static int Finish(void* user, int32_t) {
    auto* j = static_cast<CountingJob*>(user);
    ++j->finishes;
    j->current = j->frames;
    return 0;
  }
  static void Free(void* user, int32_t flag) {
    auto* j = static_cast<CountingJob*>(user);
    ++j->frees;
    j->freeFlag = flag;
  }
  // A seek only moves the position and a redraw only counts, so the tests can tell a jump from a
  // plain step. An operation it does not know gives 0 and no error.
  static int Query(int32_t op, intptr_t* value, void* user) {
    auto* j = static_cast<CountingJob*>(user);
    switch (op) {
      case ADQ_FRAMES: *value = j->frames; break;
      case ADQ_CURRENT: *value = j->current; break;
      case ADQ_SEEK: j->current = static_cast<int>(*value); break;
      case ADQ_REDRAW: ++j->drawn; break;
      default: *value = 0; break;
    }
    return 0;
  }
  // The record keeps a pointer to this object, so the job must outlive it. The tests see to that
  // by running each job to an end.
  ObjectID Start() {
    ObjectID id{};
    EXPECT_EQ(AddAsyncDrawNode(ADF_ANIM, AsyncDrawOps{Frame, Finish, Free, Query}, 0, this, &id), 0);
    return id;
  }
};

class AsyncDrawTest : public LayersTest {
 protected:
  // AsyncDrawFrame(id[, frame]): the error, and the result in *done.
  int Step(ObjectID id, int frame = -1, bool* done = nullptr) {
    const int code = Call("AsyncDrawFrame", [&] {
      PushObjectID(vm, id);
      if (frame >= 0) VmPushNumber(vm, frame);
    });
    if (code == 0 && done != nullptr) *done = VmToNumber(vm, 1) != 0;
    return code;
  }
  int End(const char* name, ObjectID id) {
    return Call(name, [&] { PushObjectID(vm, id); });
  }
};

TEST_F(AsyncDrawTest, StepsToTheEndThenIsGone) {
  CountingJob job;
  const ObjectID id = job.Start();
  bool done = true;
  // The third step draws the last frame and still reports false. The job is finished and freed
  // only by the fourth, which draws nothing.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Step(id, -1, &done), 0);
    EXPECT_FALSE(done) << i;
  }
  ASSERT_EQ(Step(id, -1, &done), 0);
  EXPECT_TRUE(done);
  EXPECT_EQ(job.drawn, 3);
  EXPECT_EQ(job.finishes, 1);
  EXPECT_EQ(job.frees, 1);
  EXPECT_EQ(job.freeFlag, 1);
  // The record went with the last step, so a further step no longer finds it. Stepping and
  // finishing report an unknown ID with different codes.
  EXPECT_EQ(Step(id), ERR_FINDARRAY);
  EXPECT_EQ(End("FinishAsyncDraw", ObjectID{7, nullptr}), ERR_FINDASYNCDRAW);
  EXPECT_EQ(job.frees, 1);
}

TEST_F(AsyncDrawTest, FramesAskedForByNumber) {
  CountingJob job;
  const ObjectID id = job.Start();
  // Going to a frame by number is for layers only; a plain step works without them.
  EXPECT_EQ(Step(id, 1), ERR_NOLAYERS);
  EXPECT_EQ(Call("EnableLayers"), ERR_LAYERSWITCH);
  // The command to turn layers on is refused while a draw is under way, so the test sets the flag
  // itself.
  display->layersOn = 1;
  bool done = true;
  ASSERT_EQ(Step(id, 1, &done), 0);  // the next frame: a plain step
  EXPECT_FALSE(done);
  EXPECT_EQ(job.drawn, 1);
  ASSERT_EQ(Step(id, 1, &done), 0);  // the current frame: nothing drawn
  EXPECT_FALSE(done);
  EXPECT_EQ(job.drawn, 1);
  // Frame 4 of 3 is an error while the job still has frames to draw. Once it is done, the same
  // request ends it.
  EXPECT_EQ(Step(id, 4), ERR_ANIMFRAME);
  ASSERT_EQ(Step(id, 3, &done), 0);  // a seek to the last frame
  EXPECT_TRUE(done);
  EXPECT_EQ(job.current, 3);
  // Going from 1 to 3 costs a single redraw; frame 2 is passed over.
  EXPECT_EQ(job.drawn, 2);
  ASSERT_EQ(Step(id, 4, &done), 0);  // done: beyond the last ends it
  EXPECT_TRUE(done);
  EXPECT_EQ(job.frees, 1);
  // Refusals: a brush selected as output, another display's job.
  CountingJob other;
  const ObjectID second = other.Start();
  display->outputType = OBJ_BRUSH;
  EXPECT_EQ(Step(second), ERR_SELECTBRUSH);
  display->outputType = OBJ_DISPLAY;
  AsyncDrawRecord* record = nullptr;
  ASSERT_EQ(FindAsyncDraw(second, &record), 0);
  // Stands in for a job that belongs to another display. The selected display must refuse it
  // without drawing a frame.
  record->display = nullptr;
  EXPECT_EQ(Step(second), ERR_ADFWRONGDISP);
  EXPECT_EQ(other.drawn, 0);
  record->display = display;
  ASSERT_EQ(End("CancelAsyncDraw", second), 0);
  EXPECT_EQ(other.frees, 1);
}

TEST_F(AsyncDrawTest, EveryEndFreesTheJobOnce) {
  CountingJob cancelled, finished, closed, leftover;
  ASSERT_EQ(End("CancelAsyncDraw", cancelled.Start()), 0);
  EXPECT_EQ(cancelled.finishes, 0);
  EXPECT_EQ(cancelled.frees, 1);
  // The flag given to Free tells the ends apart: 0 when the job is cancelled or its display
  // closes, 1 when it has run to its end.
  EXPECT_EQ(cancelled.freeFlag, 0);
  ASSERT_EQ(End("FinishAsyncDraw", finished.Start()), 0);
  EXPECT_EQ(finished.finishes, 1);
  EXPECT_EQ(finished.frees, 1);
  closed.Start();
  // Nobody ends this job by hand; closing its display does.
  ASSERT_EQ(CallN("CloseDisplay", {1}), 0);
  EXPECT_EQ(closed.frees, 1);
  EXPECT_EQ(closed.freeFlag, 0);
  leftover.Start();
  FreeAsyncDrawsOf(vm, nullptr);  // what shutdown runs
  EXPECT_EQ(leftover.frees, 1);
  EXPECT_EQ(*AsyncDrawListHead(), nullptr);
  // Clearing the list at the end has not freed the jobs that were already gone.
  EXPECT_EQ(closed.frees + cancelled.frees + finished.frees, 3);
}

// A seeded run of stack commands against a plain list of the shown IDs.
TEST_F(LayersTest, RandomStackCommandsFollowAListModel) {
  for (int id = 1; id <= 6; ++id) AddBrush(id, 8, 8, 0x010101 * id * 30);
  ASSERT_EQ(Call("EnableLayers"), 0);
  // A fixed seed, so that a failing step number comes up again on the next run.
  std::mt19937 rng(20261213);
  std::vector<int> model;
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 600; ++step) {
    const int n = static_cast<int>(model.size());
    // a runs from -1 to n and b from 0 to n + 1, so a negative position, the special 0 and one
    // past the top all come up, on an empty stack too.
    const int a = pick(n + 2) - 1, b = pick(n + 2);  // sometimes out of range
    const int id = 1 + pick(6);
    switch (pick(7)) {
      case 0: {
        // The place on the display is drawn at random as well but plays no part in the model,
        // which knows only brush IDs.
        const int code = Insert(a, id, pick(300), pick(200));
        if (a < 0) {
          EXPECT_EQ(code, ERR_INVINSERT);
        } else {
          ASSERT_EQ(code, 0);
          const int at = a == 0 || a > n ? n : a - 1;
          model.insert(model.begin() + at, id);
        }
        break;
      }
      case 1: {
        const int code = CallN("RemoveLayer", {double(a)});
        if (a >= 1 && a <= n) {
          ASSERT_EQ(code, 0);
          model.erase(model.begin() + a - 1);
        } else {
          EXPECT_EQ(code, ERR_LAYERRANGE);
        }
        break;
      }
      case 2: {
        const int code = CallN("SwapLayers", {double(a), double(b)});
        // SwapLayers looks for equal positions before it checks the range, so 0 and 0 is wrong
        // usage. SetLayerZPos below does it the other way round, and the order of the tests here
        // has to follow each.
        if (a == b) {
          EXPECT_EQ(code, ERR_WRONGUSAGE);
        } else if (a < 1 || b < 1 || a > n || b > n) {
          EXPECT_EQ(code, ERR_LAYERRANGE);
        } else {
          ASSERT_EQ(code, 0);
          std::swap(model[a - 1], model[b - 1]);
        }
        break;
      }
      case 3: {
        const int code = CallN("SetLayerZPos", {double(a), double(b)});
        if (a < 1 || a > n) {
          EXPECT_EQ(code, ERR_LAYERRANGE);
        } else if (b == a) {
          EXPECT_EQ(code, ERR_WRONGUSAGE);
        } else {
          ASSERT_EQ(code, 0);
          const int value = model[a - 1];
          model.erase(model.begin() + a - 1);
          // The target counts in the list without the moved layer, which has n - 1 entries left,
          // so n - 1 is its end. Moving layer 1 of 1, 3, 2 to position 3 leaves 3, 2 and then
          // gives 3, 2, 1.
          const int to = b == 0 || b > n ? n - 1 : b - 1;
          model.insert(model.begin() + to, value);
        }
        break;
      }
      case 4:
      case 5: {
        const bool front = pick(2) == 0, swap = pick(2) == 0;
        // The second argument chooses between swapping with the end layer and moving past all the
        // others.
        const int code = CallN(front ? "LayerToFront" : "LayerToBack", {double(a), swap ? 1.0 : 0.0});
        if (a < 1 || a > n) {
          EXPECT_EQ(code, ERR_LAYERRANGE);
          break;
        }
        ASSERT_EQ(code, 0);
        const int end = front ? n - 1 : 0;
        if (swap) {
          std::swap(model[a - 1], model[end]);
        } else {
          const int value = model[a - 1];
          model.erase(model.begin() + a - 1);
          model.insert(front ? model.end() : model.begin(), value);
        }
        break;
      }
      default: {
        const int k = 1 + pick(2);
        // The call succeeds even if the brush has fewer than k layers; the loop below then finds
        // nothing to erase.
        ASSERT_EQ(CallN("Undo", {OBJ_BRUSH, double(id), double(k)}), 0);
        // The k-th newest layer of the brush, counted from the top.
        int seen = 0;
        for (int i = n - 1; i >= 0; --i) {
          if (model[i] == id && ++seen == k) {
            model.erase(model.begin() + i);
            break;
          }
        }
        break;
      }
    }
    // An EXPECT that failed lets the loop go on. The stack and the model may differ from then on,
    // so later steps would only repeat the first fault.
    if (testing::Test::HasFailure()) break;
    ASSERT_EQ(Ids(), model) << "step " << step;
  }
}

}  // namespace
}  // namespace qz
