// The transitionfx commands on an open display of the fake adapter: the
// commands called as a script calls them, each frame looked at through
// the frame-wait seam, the display, layer stack and use counters read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/display_flags.h"
#include "base/error_codes.h"
#include "base/object_types.h"
#include "base/random.h"
#include "display/display.h"
#include "display/display_object.h"
#include "display/display_lib_fixture.h"
#include "graphics/core/async_draw.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "graphics/layers.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"
#include "runtime/object_registry.h"
#include "text/text.h"
#include "support/alloc_failure_sweep.h"
#include "transitions/fx_stage.h"
#include "transitions/transitionfx.h"

namespace qz {
namespace {

constexpr int32_t kW = 96, kH = 64;

using test::Code;

// Frames seen by the wait seam, what each test wants to look at, and the
// refreshes of the window.
struct Frames {
  static inline int count = 0;
  static inline int refreshes = 0;
  static inline std::function<void(int)> look;
  static void Refresh(Bitmap* bitmap, int32_t x, int32_t y, Display* display, int32_t w, int32_t h) {
    ++refreshes;
    RefreshDisplayRect(bitmap, x, y, display, x, y, w, h, 0x01);
  }
  static int Wait(VmState*, Display*) {
    if (look) look(count);
    ++count;
    return 0;
  }
  static int Pass(VmState*) { return 0; }
};

class TransitionFxTest : public test::DisplayLibFixture {
 protected:
  int OpenLibraries() override {
    return runtime.OpenLibraries({&kEventLibrary, &kDisplayLibrary, &kGraphicsLibrary, &kBrushLibrary,
                                  &kBGPicLibrary, &kLayersLibrary, &kDrawLibrary, &kTransitionFxLibrary});
  }
  void SetUp() override {
    FreeObjectRegistry();
    DisplayLibFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Create(1, {{"width", std::to_string(kW)}, {"height", std::to_string(kH)}}), 0);
    ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
    display = Find(1);
    ASSERT_NE(display, nullptr);
    BitmapFillRect(display->screenBitmap, 0, 0, kW, kH, 0x102030);
    SetFxServices(nullptr);
    FxServices s = CurrentFxServices();
    s.waitFrame = Frames::Wait;
    s.eventPass = Frames::Pass;
    s.refresh = Frames::Refresh;
    SetFxServices(&s);
    Frames::count = Frames::refreshes = 0;
    Frames::look = nullptr;
    SeedRandom(11);
  }
  void TearDown() override {
    SetFxServices(nullptr);
    Frames::look = nullptr;
    DisplayLibFixture::TearDown();
    FreeObjectRegistry();
  }

  // A coordinate-coded picture `id` of w x h.
  BGPicNode* AddPicture(int id, int32_t w, int32_t h) {
    Bitmap* b = BitmapNew(w, h, 0, nullptr);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) BitmapWritePixel(b, x, y, Code(x, y), 0);
    ObjectID oid{id, nullptr};
    BGPicNode* p = nullptr;
    EXPECT_EQ(AddBGPicNode(&oid, BGPicImages{b, nullptr, nullptr}, w, h, &p), 0);
    return p;
  }
  // Brush `id`: w x h of `colour`; with `masked` the mask has its left half set.
  BrushNode* AddBrush(int id, int32_t w, int32_t h, uint32_t colour, bool masked = false) {
    BrushTemplate t;
    t.bitmap = BitmapNew(w, h, 0, nullptr);
    BitmapFillRect(t.bitmap, 0, 0, w, h, colour);
    if (masked) {
      t.mask = MaskNew(t.bitmap, w, h, 1, nullptr, BytePitch(0));
      MaskFillRect(t.mask, 0, 0, w / 2, h, 0);
    }
    t.width = t.rowLength = w;
    t.height = h;
    ObjectID oid{id, nullptr};
    BrushNode* b = nullptr;
    EXPECT_EQ(AddBrushNode(&oid, t, &b), 0);
    return b;
  }
  // Layer 1, a hidden w x h brush layer of `colour` at (x, y), shown
  // against substitute picture 2 with a push (effect 78, 4 columns a frame)
  // as an async job, which `job` receives.
  void StartPushOverPicture(double x, double y, int32_t w, int32_t h, uint32_t colour, void** job) {
    AddBrush(1, w, h, colour);
    ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, x, y}), 0);
    ASSERT_EQ(CallN("HideLayer", {1}), 0);
    ASSERT_EQ(
        CallWithTable("ShowLayerFX", {1},
                      {{"type", "78"}, {"speed", "4"}, {"async", "1"}, {"bgpicemu", "1"}, {"bgpic", "2"}}),
        0);
    *job = VmToUserdata(vm, 1);
  }
  uint32_t Screen(int x, int y) {
    Bitmap* b = display->layersOn ? CompositionBitmap(display) : display->screenBitmap;
    return BitmapReadPixel(b, x, y, 0) & 0xFFFFFF;
  }
  int CallWithTable(const char* name, std::initializer_list<double> args,
                    std::initializer_list<std::pair<const char*, std::string>> rows) {
    return Call(name, [&] {
      for (double a : args) VmPushNumber(vm, a);
      PushOptions(rows);
    });
  }
  LayerNode* Layer(int n) { return GetLayerByIndex(display->bgpic, n); }

  Display* display = nullptr;
};

TEST_F(TransitionFxTest, PictureSwitchRevealsTheNewPictureInStripes) {
  BGPicNode* p = AddPicture(2, kW, kH);
  Frames::look = [&](int k) {
    // HSTRIPES16 at 96 wide: step 1 (96 / 70), 16-row stripes from alternating ends.
    const int32_t open = k + 1;
    if (open >= kW) return;
    EXPECT_EQ(Screen(open - 1, 3), Code(open - 1, 3));
    EXPECT_EQ(Screen(open, 3), 0x102030u) << k;
    EXPECT_EQ(Screen(kW - open, 20), Code(kW - open, 20));
    EXPECT_EQ(Screen(kW - open - 1, 20), 0x102030u) << k;
    EXPECT_EQ(p->locked, 1);
  };
  ASSERT_EQ(CallN("DisplayTransitionFX", {2, 4}), 0);
  EXPECT_EQ(Frames::count, FxFrameCount(kW - 1, 1, 0));
  EXPECT_EQ(display->bgpic, p);
  EXPECT_EQ(p->locked, 0);
  for (int32_t y : {0, 17, kH - 1})
    for (int32_t x : {0, 50, kW - 1}) EXPECT_EQ(Screen(x, y), Code(x, y));
  EXPECT_EQ(TransitionActive(), 0);
}

// A box drawn into the picture a switch brings in, between two of its
// frames (as a script callback would): the frames from the next one on
// show it over the new picture, and it stays when the switch ends. Without
// layers the frames are drawn into the picture itself; with layers the
// box is a layer of the picture, composed into the new image.
TEST_F(TransitionFxTest, DrawingIntoTheSwitchedPictureShowsFromTheNextFrameAndStays) {
  constexpr uint32_t kBox = 0xC0FFEE;
  for (const bool layers : {false, true}) {
    SCOPED_TRACE(layers ? "layers" : "no layers");
    if (layers) {
      ASSERT_EQ(Call("EnableLayers"), 0);
    }
    const int id = layers ? 3 : 2;
    BGPicNode* p = AddPicture(id, kW, kH);
    ASSERT_EQ(CallN("SetFillStyle", {1}), 0);
    // HSTRIPES16 opens rows 0-15 from the left, a column a frame; the box
    // covers their columns 0-39.
    Frames::count = 0;
    Frames::look = [&](int k) {
      if (k == 10) {
        ASSERT_EQ(CallN("Box", {0, 0, 40, 16, kBox}), 0);
        EXPECT_EQ(p->redrawPending, 1);
      }
      if (k == 30) {
        for (int32_t x : {5, 20, 30}) EXPECT_EQ(Screen(x, 3), kBox) << x;
        // Not open yet: the screen before the switch.
        EXPECT_EQ(Screen(50, 20), layers ? Code(50, 20) : 0x102030u);
      }
    };
    ASSERT_EQ(CallN("DisplayTransitionFX", {static_cast<double>(id), 4}), 0);
    Frames::look = nullptr;
    EXPECT_EQ(display->bgpic, p);
    for (int32_t x : {0, 20, 39}) EXPECT_EQ(Screen(x, 3), kBox) << x;
    EXPECT_EQ(Screen(40, 3), Code(40, 3));
    EXPECT_EQ(Screen(20, 16), Code(20, 16));
    if (!layers) {
      EXPECT_EQ(BitmapReadPixel(p->current.bitmap, 20, 3, 0) & 0xFFFFFF, kBox);
    }
  }
}

TEST_F(TransitionFxTest, MaskedBrushIsRevealedOverTheScreenBeneath) {
  AddBrush(5, 20, 10, 0xFF0000, true);
  ASSERT_EQ(CallN("DisplayBrushFX", {5, 30, 40, 0}), 0);  // HSTRIPES, random stripes
  EXPECT_GT(Frames::count, 1);
  for (int32_t y = 38; y < 52; ++y) {
    for (int32_t x = 28; x < 52; ++x) {
      const bool brush = x >= 30 && x < 40 && y >= 40 && y < 50;  // the masked half
      EXPECT_EQ(Screen(x, y), brush ? 0xFF0000u : 0x102030u) << x << "," << y;
    }
  }
  BrushNode* b = nullptr;
  ASSERT_EQ(FindBrush(vm, ObjectID{5, nullptr}, &b, 0), 0);
  EXPECT_EQ(b->locked, 0);
}

TEST_F(TransitionFxTest, LayersAreShownHiddenAndRemovedDirectOrComposedEachFrame) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddBrush(1, 30, 20, 0x00FF00);
  AddBrush(2, 30, 20, 0x0000FF);
  // A brush shown with layers on becomes the top layer.
  ASSERT_EQ(CallN("DisplayBrushFX", {1, 10, 10, 38}), 0);  // RECTCENTER
  ASSERT_EQ(CountLayers(display->bgpic), 1);
  EXPECT_EQ(Layer(1)->hidden, 0);
  EXPECT_EQ(Screen(10, 10), 0x00FF00u);
  // Covered by a second layer, the first is composed every frame.
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 2, 25, 15}), 0);
  Frames::count = 0;
  Frames::look = [&](int) {
    EXPECT_EQ(Layer(1)->asyncUsers, 1);    // held while it runs
    EXPECT_EQ(Screen(30, 20), 0x0000FFu);  // the layer above stays on top
  };
  ASSERT_EQ(CallN("HideLayerFX", {1, 30}), 0);  // REVEALLEFT, reversed to REVEALRIGHT
  EXPECT_GT(Frames::count, 1);
  EXPECT_EQ(Layer(1)->hidden, 1);
  EXPECT_EQ(Layer(1)->asyncUsers, 0);
  EXPECT_EQ(Screen(12, 12), 0x102030u);
  EXPECT_EQ(Screen(30, 20), 0x0000FFu);
  Frames::look = nullptr;
  ASSERT_EQ(CallN("ShowLayerFX", {1, 26}), 0);  // HOPENCURTAIN
  EXPECT_EQ(Layer(1)->hidden, 0);
  EXPECT_EQ(Screen(12, 12), 0x00FF00u);
  ASSERT_EQ(CallN("RemoveLayerFX", {2, 82}), 0);  // PUZZLE
  ASSERT_EQ(CountLayers(display->bgpic), 1);
  EXPECT_EQ(Screen(30, 20), 0x00FF00u);
  EXPECT_EQ(Screen(50, 34), 0x102030u);
}

TEST_F(TransitionFxTest, UndoFXClosesTheLevelthLayerOfTheObject) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddBrush(5, 10, 10, 0xFF00FF);
  AddBrush(6, 10, 10, 0x00FFFF);
  for (int id : {6, 5, 6, 5}) ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, double(id), 0, 0}), 0);
  ASSERT_EQ(CallN("UndoFX", {OBJ_BRUSH, 5, 24, -1, -1, 2}), 0);  // VOPENCURTAIN, closing
  ASSERT_EQ(CountLayers(display->bgpic), 3);
  EXPECT_EQ(Layer(1)->shownId.number, 6);
  EXPECT_EQ(Layer(2)->shownId.number, 6);
  EXPECT_EQ(Layer(3)->shownId.number, 5);
  EXPECT_EQ(CallN("UndoFX", {OBJ_BRUSH, 5, 24, -1, -1, 3}), ERR_FINDARRAY);
}

TEST_F(TransitionFxTest, ClearScreenFadesToOneColourAndKeepsNoPicture) {
  int pictures = 0;
  for (ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next) ++pictures;
  ASSERT_EQ(CallN("ClearScreen", {24}), 0);  // VOPENCURTAIN, black
  EXPECT_EQ(Frames::count, FxFrameCount((kW - 1 - 1) - (kW / 2 - 1), 2, 0));
  for (int32_t x : {0, kW / 2, kW - 1}) EXPECT_EQ(Screen(x, kH / 2), 0u);
  int after = 0;
  for (ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next) after += h->idNumber != 0 ? 1 : 0;
  EXPECT_LE(after, pictures);
}

TEST_F(TransitionFxTest, AsyncLayerTransitionIsSteppedAndSoughtByTheScript) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddBrush(1, 40, 32, 0x00FF00);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, 0, 0}), 0);
  ASSERT_EQ(CallN("HideLayer", {1}), 0);
  ASSERT_EQ(CallWithTable("ShowLayerFX", {1}, {{"type", "4"}, {"async", "1"}}), 0);
  ASSERT_EQ(VmType(vm, 1), VM_TLIGHTUSERDATA);
  void* job = VmToUserdata(vm, 1);
  EXPECT_EQ(Frames::count, 0);
  EXPECT_EQ(CallN("RemoveLayer", {1}), ERR_REMADLAYER);
  EXPECT_EQ(CallWithTable("ShowLayerFX", {1}, {{"async", "1"}}), ERR_ALREADYASYNC);
  auto step = [&](double frame) {
    return Call("AsyncDrawFrame", [&] {
      VmPushLightUserdata(vm, job);
      if (frame >= 0) VmPushNumber(vm, frame);
    });
  };
  // HSTRIPES16 over 40 columns: step 1, 40 frames. Stepping and seeking agree.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(step(-1), 0);
  const uint32_t afterThree[2] = {Screen(2, 3), Screen(3, 3)};
  EXPECT_EQ(afterThree[0], 0x00FF00u);
  EXPECT_EQ(afterThree[1], 0x102030u);
  ASSERT_EQ(step(10), 0);
  EXPECT_EQ(Screen(9, 3), 0x00FF00u);
  EXPECT_EQ(Screen(10, 3), 0x102030u);
  ASSERT_EQ(step(3), 0);
  EXPECT_EQ(Screen(2, 3), afterThree[0]);
  EXPECT_EQ(Screen(3, 3), afterThree[1]);
  // Sought to its last frame, the next step finishes it without drawing past the end.
  ASSERT_EQ(step(40), 0);
  ASSERT_EQ(step(-1), 0);
  EXPECT_EQ(Layer(1)->asyncUsers, 0);
  EXPECT_EQ(Layer(1)->hidden, 0);
  EXPECT_EQ(Screen(39, 31), 0x00FF00u);
  EXPECT_EQ(Frames::count, 0);  // the script stepped it: no frame was waited for
}

TEST_F(TransitionFxTest, ScrollsMoveTheLayerItselfAndPutItBackWhenHidden) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddBrush(1, 30, 20, 0x00FF00);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, 10, 10}), 0);
  ASSERT_EQ(CallN("HideLayer", {1}), 0);
  std::vector<int32_t> xs;
  Frames::look = [&](int) {
    xs.push_back(Layer(1)->images.drawn()->drawnX);
    EXPECT_EQ(Layer(1)->hidden, 0);
  };
  ASSERT_EQ(CallN("ShowLayerFX", {1, 47}), 0);  // SCROLLLEFT from x -30, 10 a frame
  EXPECT_EQ(xs, (std::vector<int32_t>{-20, -10, 0, 10}));
  EXPECT_EQ(Layer(1)->hidden, 0);
  EXPECT_EQ(Layer(1)->asyncUsers, 0);
  EXPECT_EQ(Screen(10, 10), 0x00FF00u);
  EXPECT_EQ(Screen(40, 10), 0x102030u);
  // Hidden, it leaves towards the left and is hidden back at its place.
  xs.clear();
  ASSERT_EQ(CallN("HideLayerFX", {1, 47}), 0);
  EXPECT_EQ(xs, (std::vector<int32_t>{0, -10, -20, -30}));
  EXPECT_EQ(Layer(1)->hidden, 1);
  EXPECT_EQ(Layer(1)->images.drawn()->requestedX, 10);
  EXPECT_EQ(Screen(10, 10), 0x102030u);
  // Cut short by a resize, it is put back and shown again from the start.
  BGPicNode* shown = display->bgpic;
  xs.clear();
  Frames::count = 0;
  Frames::look = [&](int k) {
    xs.push_back(Layer(1)->images.drawn()->drawnX);
    if (k == 1) --shown->width;
  };
  ASSERT_EQ(CallN("ShowLayerFX", {1, 47}), 0);
  ++shown->width;
  EXPECT_EQ(xs, (std::vector<int32_t>{-20, -10, -20, -10, 0, 10}));
  EXPECT_EQ(Layer(1)->hidden, 0);
  EXPECT_EQ(Screen(10, 10), 0x00FF00u);
  EXPECT_EQ(Screen(0, 10), 0x102030u);
  ASSERT_EQ(CallN("HideLayer", {1}), 0);
  Frames::look = [&](int) { xs.push_back(Layer(1)->images.drawn()->drawnX); };
  // A speed that names none is refused before anything moves.
  xs.clear();
  EXPECT_EQ(CallWithTable("ShowLayerFX", {1}, {{"type", "48"}, {"speed", "0"}}), ERR_WRONGUSAGE);
  EXPECT_TRUE(xs.empty());
  EXPECT_EQ(Layer(1)->hidden, 1);
  EXPECT_EQ(Layer(1)->images.drawn()->requestedX, 10);
  // Async: the step count is its frame count, and a seek steps a fresh path.
  Frames::look = nullptr;
  ASSERT_EQ(CallWithTable("ShowLayerFX", {1}, {{"type", "49"}, {"async", "1"}}), 0);  // SCROLLTOP
  void* job = VmToUserdata(vm, 1);
  auto step = [&](double frame) {
    return Call("AsyncDrawFrame", [&] {
      VmPushLightUserdata(vm, job);
      if (frame >= 0) VmPushNumber(vm, frame);
    });
  };
  ASSERT_EQ(step(2), 0);  // from y -20: -10, 0
  EXPECT_EQ(Layer(1)->images.drawn()->drawnY, 0);
  EXPECT_EQ(Screen(10, 0), 0x00FF00u);
  ASSERT_EQ(step(1), 0);
  EXPECT_EQ(Layer(1)->images.drawn()->drawnY, -10);
  EXPECT_EQ(Screen(10, 9), 0x00FF00u);
  EXPECT_EQ(Screen(10, 10), 0x102030u);  // where frame 2 had it
  ASSERT_EQ(step(-1), 0);
  ASSERT_EQ(step(-1), 0);
  EXPECT_EQ(Layer(1)->images.drawn()->drawnY, 10);
  ASSERT_EQ(step(-1), 0);  // done: this one ends the job
  EXPECT_EQ(Layer(1)->asyncUsers, 0);
  EXPECT_EQ(Screen(10, 29), 0x00FF00u);
  EXPECT_EQ(Screen(10, 30), 0x102030u);
}

TEST_F(TransitionFxTest, BadRequestsChangeNothing) {
  AddPicture(2, kW, kH);
  AddBrush(5, 10, 10, 0xFF0000);
  BGPicNode* shown = display->bgpic;
  EXPECT_EQ(CallN("DisplayTransitionFX", {2, 141}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("DisplayTransitionFX", {2, -2}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallWithTable("DisplayTransitionFX", {2}, {{"async", "1"}}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("DisplayTransitionFX", {9, 4}), ERR_FINDBGPIC);
  EXPECT_EQ(CallN("DisplayTransitionFX", {}), ERR_MISSINGPARAMTR);
  EXPECT_EQ(CallN("DisplayTransitionFX", {2, 4, -1, -1, 1}), ERR_TOOMANYARGS);
  EXPECT_EQ(Call("DisplayTransitionFX",
                 [&] {
                   VmPushNumber(vm, 2);
                   VmNewTable(vm);
                   VmPushNumber(vm, -1);
                 }),
            ERR_NUMEXPECTED);
  EXPECT_EQ(display->bgpic, shown);
  EXPECT_EQ(CallN("ShowLayerFX", {1}), ERR_NOLAYERS);
  EXPECT_EQ(CallN("UndoFX", {OBJ_BRUSH, 5}), ERR_NOLAYERS);
  EXPECT_EQ(CallN("DisplayBGPicPartFX", {2, 0, 0, 10, 10, 4, -1, -1, 0, 0, 1}), ERR_WRONGUSAGE);
  ASSERT_EQ(Call("EnableLayers"), 0);
  EXPECT_EQ(CallN("ShowLayerFX", {3}), ERR_LAYERRANGE);
  EXPECT_EQ(Call("ShowLayerFX", [&] { VmPushString(vm, "nobody"); }), ERR_FINDLAYER);
  EXPECT_EQ(Call("ShowLayerFX", [&] { VmNewTable(vm); }), ERR_STRORNUM);
  EXPECT_EQ(CallN("UndoFX", {OBJ_BRUSH, 5}), ERR_FINDARRAY);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 5, 0, 0}), 0);
  EXPECT_EQ(CallWithTable("ShowLayerFX", {1}, {{"bgpicemu", "1"}}), ERR_MISSINGPARAMTR);
  EXPECT_EQ(CallWithTable("ShowLayerFX", {1}, {{"bgpicemu", "1"}, {"bgpic", "9"}}), ERR_FINDBGPIC);
  const uint32_t outputs[][2] = {{OBJ_BGPIC, ERR_SELECTBG},
                                 {OBJ_BRUSH, ERR_SELECTBRUSH},
                                 {OBJ_MASK, ERR_SELECTMASK},
                                 {OBJ_ALPHACHANNEL, ERR_SELECTALPHACHANNEL}};
  for (const auto& o : outputs) {
    display->outputType = o[0];
    EXPECT_EQ(CallN("DisplayBrushFX", {5, 0, 0}), static_cast<int>(o[1]));
  }
  display->outputType = OBJ_DISPLAY;
  BrushNode* b = nullptr;
  ASSERT_EQ(FindBrush(vm, ObjectID{5, nullptr}, &b, 0), 0);
  EXPECT_EQ(b->locked, 0);
  EXPECT_EQ(CountLayers(display->bgpic), 1);
  EXPECT_EQ(Layer(1)->asyncUsers, 0);
  EXPECT_EQ(Frames::count, 0);
}

// Positions so far off that a position plus a size leaves 32 bits are
// refused before anything is drawn or held; a layer moved there too.
TEST_F(TransitionFxTest, FarOffPositionsAreOutOfRange) {
  AddPicture(2, kW, kH);
  AddBrush(5, 10, 10, 0xFF0000);
  ASSERT_EQ(Call("EnableLayers"), 0);
  EXPECT_EQ(CallN("DisplayBrushFX", {5, 2147483647.0, 0, 38}), ERR_OUTOFRANGE);
  EXPECT_EQ(CallN("DisplayBrushFX", {5, 0, -2147483648.0, 38}), ERR_OUTOFRANGE);
  EXPECT_EQ(CallN("DisplayBrushFX", {5, 1073741825.0, 0, 38}), ERR_OUTOFRANGE);
  EXPECT_EQ(CallN("DisplayBGPicPartFX", {2, -2147483648.0, 0, 10, 10}), ERR_OUTOFRANGE);
  EXPECT_EQ(CountLayers(display->bgpic), 0);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 5, 1100000000.0, 0}), 0);
  EXPECT_EQ(CallN("ShowLayerFX", {1, 38}), ERR_OUTOFRANGE);
  EXPECT_EQ(CallN("RemoveLayerFX", {1, 38}), ERR_OUTOFRANGE);
  EXPECT_EQ(Layer(1)->asyncUsers, 0);
  BrushNode* b = nullptr;
  ASSERT_EQ(FindBrush(vm, ObjectID{5, nullptr}, &b, 0), 0);
  EXPECT_EQ(b->locked, 0);
  // At the limit the transition runs; nothing of it is on the display.
  EXPECT_EQ(CallN("DisplayBrushFX", {5, 1073741824.0, 0, 38}), 0);
  EXPECT_EQ(CountLayers(display->bgpic), 2);
}

TEST_F(TransitionFxTest, HidingReversesTheRevealAndAResizeRestartsOrEnds) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddBrush(1, 40, 20, 0x00FF00);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, 10, 10}), 0);
  Frames::look = [&](int k) {
    if (k != 0) return;
    // REVEALLEFT hides as REVEALRIGHT: the right-hand strip goes first.
    EXPECT_EQ(Screen(49, 15), 0x102030u);
    EXPECT_EQ(Screen(10, 15), 0x00FF00u);
  };
  ASSERT_EQ(CallN("HideLayerFX", {1, 30}), 0);
  EXPECT_EQ(Layer(1)->hidden, 1);
  // The picture shrinks at frame 3: the layer is shown again from the start.
  BGPicNode* shown = display->bgpic;
  Frames::count = 0;
  Frames::look = [&](int k) {
    if (k == 3) --shown->width;
  };
  ASSERT_EQ(CallN("ShowLayerFX", {1, 30, -2}), 0);  // REVEALLEFT at 40 wide: 13 frames
  EXPECT_EQ(Frames::count, 4 + FxFrameCount(40 - 1 - 1, 2, 0));
  EXPECT_EQ(Layer(1)->hidden, 0);
  EXPECT_EQ(Screen(10, 15), 0x00FF00u);
  ++shown->width;
  // A picture switch ends where it is: the new picture current, not shown again.
  BGPicNode* p = AddPicture(2, kW, kH);
  Frames::count = 0;
  int refreshesAtResize = 0;
  Frames::look = [&](int k) {
    EXPECT_EQ(TransitionActive(), 1);
    if (k != 3) return;
    --p->width;
    refreshesAtResize = Frames::refreshes;
  };
  ASSERT_EQ(CallN("DisplayTransitionFX", {2, 4}), 0);
  ++p->width;
  EXPECT_EQ(Frames::count, 4);
  EXPECT_EQ(Frames::refreshes, refreshesAtResize);
  EXPECT_EQ(display->bgpic, p);
  EXPECT_EQ(p->locked, 0);
  EXPECT_EQ(TransitionActive(), 0);
}

TEST_F(TransitionFxTest, AWaitingTransitionWhosePictureIsScaledStartsAgain) {
  // A waiting transition whose picture is scaled between frames starts
  // again on the new picture, as after any resize, in place of its layer.
  ASSERT_EQ(Call("EnableLayers"), 0);
  BrushNode* brush = AddBrush(1, 40, 32, 0x00FF00);
  Frames::count = 0;
  Frames::look = [&](int k) {
    if (k == 3) {
      EXPECT_EQ(FollowWindowSize(vm, display, kW - 16, kH), 0);
    }
  };
  ASSERT_EQ(CallN("DisplayBrushFX", {1, 4, 4, 30}), 0);
  ASSERT_NE(Layer(1), nullptr);
  EXPECT_EQ(Layer(2), nullptr);
  EXPECT_EQ(Layer(1)->asyncUsers, 0);
  EXPECT_EQ(Layer(1)->hidden, 0);
  EXPECT_EQ(Screen(4, 4), 0x00FF00u);
  EXPECT_EQ(brush->locked, 0);
}

TEST_F(TransitionFxTest, AllocationFailuresLeaveTheLayerAsItWas) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddBrush(1, 20, 10, 0x00FF00, true);
  BrushNode* faded = AddBrush(2, 20, 10, 0x0000FF);
  faded->alpha = AlphaNew(20, 10, 1, nullptr, BytePitch(0));
  BitmapPixelOp(faded->alpha, 0, 0, 20, 10, 128);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, 0, 0}), 0);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 2, 30, 0}), 0);
  ASSERT_NE(CompositionBitmap(display), nullptr);
  for (int32_t n : {1, 2}) {
    for (int32_t async : {1, 0}) {
      SCOPED_TRACE("layer " + std::to_string(n) + (async ? " async" : ""));
      LayerNode* l = Layer(n);
      LayerStateImage* image = l->images.drawn();
      const int allocations = test::SweepAllocationFailures(
          [&] {
            FxRequest r;
            r.state = vm;
            r.kind = OBJ_HIDELAYER;
            r.reverse = 1;
            r.id = ObjectID{n, nullptr};
            r.effect = 4;
            r.async = async;
            r.forceRealtime = 1;
            ObjectID job{};
            const int result = RunTransition(r, &job);
            if (result != 1) return result;
            EXPECT_EQ(RemoveAsyncDraw(vm, job, 0), 0);
            return 0;
          },
          {ERR_MEM, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA});
      EXPECT_GT(allocations, 3);
      EXPECT_EQ(l->images.drawn(), image);
      EXPECT_EQ(l->asyncUsers, 0);
      EXPECT_EQ(CountLayers(display->bgpic), 2);
      l->hidden = 0;
    }
  }
}

// Memory running out anywhere in the set-up of a layer shown against a
// substitute picture (the old screen composed, a masked layer laid over
// it, the layer's images): the error, nothing leaked, the layer as it was.
TEST_F(TransitionFxTest, AFailedSubstitutePictureSetUpLeavesTheLayerAsItWas) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddPicture(2, kW, kH);
  AddBrush(1, 20, 10, 0x00FF00, true);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, 5, 5}), 0);
  ASSERT_EQ(CallN("HideLayer", {1}), 0);
  LayerNode* l = Layer(1);
  LayerStateImage* image = l->images.drawn();
  const int allocations = test::SweepAllocationFailures(
      [&] {
        FxRequest r;
        r.state = vm;
        r.kind = OBJ_LAYER;
        r.id = ObjectID{1, nullptr};
        r.effect = 78;
        r.bgpicemu = 1;
        r.async = 1;
        ObjectID job{};
        const int result = RunTransition(r, &job);
        if (result != 1) return result;
        EXPECT_EQ(RemoveAsyncDraw(vm, job, 0), 0);
        return 0;
      },
      {ERR_MEM, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA});
  EXPECT_GT(allocations, 3);
  EXPECT_EQ(l->images.drawn(), image);
  EXPECT_EQ(l->asyncUsers, 0);
  EXPECT_EQ(l->hidden, 1);
  EXPECT_EQ(CountLayers(display->bgpic), 1);
}

// A request whose set-up fails (refused by its routine, or memory running
// out anywhere on the way) gives the script no job: nothing joins the
// async list, so no frame can be stepped, and the layer is as it was. A
// job started before goes on unharmed.
TEST_F(TransitionFxTest, AFailedSetUpLeavesNoJobToStep) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddBrush(1, 20, 10, 0x00FF00);
  AddBrush(2, 24, 12, 0x0000FF);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, 0, 0}), 0);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 2, 30, 20}), 0);
  ASSERT_EQ(CallN("HideLayer", {1}), 0);
  ASSERT_EQ(CallN("HideLayer", {2}), 0);
  ASSERT_EQ(CallWithTable("ShowLayerFX", {1}, {{"type", "0"}, {"async", "1"}}), 0);
  void* running = VmToUserdata(vm, 1);
  auto jobs = [] {
    std::vector<ObjectHeader*> list;
    for (ObjectHeader* h = *AsyncDrawListHead(); h != nullptr; h = h->next) list.push_back(h);
    return list;
  };
  const std::vector<ObjectHeader*> before = jobs();
  ASSERT_EQ(before.size(), 1u);
  LayerNode* target = Layer(2);
  LayerStateImage* own = target->images.drawn();
  auto unchanged = [&] {
    EXPECT_EQ(jobs(), before);
    EXPECT_EQ(target->images.drawn(), own);
    EXPECT_EQ(target->asyncUsers, 0);
    EXPECT_EQ(target->hidden, 1);
    EXPECT_EQ(CountLayers(display->bgpic), 2);
    EXPECT_EQ(Screen(30, 20), 0x102030u);
  };
  // Refused by the routine's set-up: a scroll with a speed that names none,
  // and with a movement effect that does not exist.
  EXPECT_EQ(CallWithTable("ShowLayerFX", {2}, {{"type", "48"}, {"speed", "0"}, {"async", "1"}}),
            ERR_WRONGUSAGE);
  unchanged();
  EXPECT_EQ(CallWithTable("ShowLayerFX", {2}, {{"type", "47"}, {"parameter", "9"}, {"async", "1"}}),
            ERR_WRONGUSAGE);
  unchanged();
  // Memory running out in any allocation of a set-up with tables of its
  // own (dissolve noise, ripple distances, a strange push, a clock's mask).
  for (int effect : {139, 134, 99, 97}) {
    SCOPED_TRACE("effect " + std::to_string(effect));
    const int allocations = test::SweepAllocationFailures(
        [&] {
          FxRequest r;
          r.state = vm;
          r.kind = OBJ_LAYER;
          r.id = ObjectID{2, nullptr};
          r.effect = effect;
          r.speed = kFxNormalSpeed;
          r.async = 1;
          ObjectID job{};
          const int result = RunTransition(r, &job);
          if (result != 1) {
            unchanged();
            return result;
          }
          EXPECT_EQ(RemoveAsyncDraw(vm, job, 0), 0);
          target->hidden = 1;
          return 0;
        },
        {ERR_MEM, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA});
    EXPECT_GT(allocations, 3);
    unchanged();
  }
  // The job that was running steps on.
  ASSERT_EQ(Call("AsyncDrawFrame", [&] { VmPushLightUserdata(vm, running); }), 0);
  EXPECT_EQ(Screen(0, 0), 0x00FF00u);
}

// The window as the fake adapter's blits leave it: plain blits copy, blended
// ones mix by their level as the adapter's contract says.
struct Window {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kW * kH, 0);
  int blended = 0;
  void Take(const QzAdapterBlit& b, uint32_t flags, intptr_t level) {
    auto* from = static_cast<Bitmap*>(b.source);
    if ((flags & QZ_BLIT_BLENDED) != 0) ++blended;
    for (int32_t j = 0; j < b.height; ++j) {
      for (int32_t i = 0; i < b.width; ++i) {
        const int32_t x = b.dstX + i, y = b.dstY + j;
        if (x < 0 || y < 0 || x >= kW || y >= kH) continue;
        const uint32_t s = BitmapReadPixel(from, b.srcX + i, b.srcY + j, 0) & 0xFFFFFF;
        uint32_t& d = pixels[static_cast<size_t>(y) * kW + x];
        if ((flags & QZ_BLIT_BLENDED) == 0) {
          d = s;
          continue;
        }
        uint32_t mixed = 0;
        for (int shift : {0, 8, 16}) {
          const int32_t dc = (d >> shift) & 255, sc = (s >> shift) & 255;
          mixed |= static_cast<uint32_t>(dc + ((static_cast<int32_t>(level) * (sc - dc)) >> 8)) << shift;
        }
        d = mixed;
      }
    }
  }
};

// A display adapter that mixes frames in the window takes the cross-fade's
// frames: the window shows what the frames of the software path show, the
// display's bitmaps end as they do, and in a layer the adapter's mixing
// stops for good once a layer above moves over it.
TEST_F(TransitionFxTest, CrossFadeMixedByTheAdapterShowsTheSoftwareFrames) {
  Window window;
  fake.onBlit = [&](void* handle, const QzAdapterBlit& b, uint32_t flags, intptr_t level) {
    if (handle == display->window) window.Take(b, flags, level);
  };
  QzDisplayAdapter& adapter = plugin.displayAdapter;
  auto offer = [&](bool on) {
    adapter.flags = on ? adapter.flags | QZ_ADAPTER_VIDEOBITMAPS : adapter.flags & ~QZ_ADAPTER_VIDEOBITMAPS;
    adapter.extraWord = on ? QZ_ADAPTEREXTRA_BLENDEDBLIT : 0;
  };
  std::vector<std::vector<uint32_t>> frames[2];
  // Drawn directly: a picture switch, from the same screen to the same picture.
  AddPicture(2, kW, kH);
  AddPicture(3, kW, kH);
  for (int fast : {0, 1}) {
    SCOPED_TRACE(fast ? "fast" : "software");
    offer(fast != 0);
    EXPECT_EQ(QueryDisplayFlags(2), fast ? 2u : 0u);
    BitmapFillRect(display->screenBitmap, 0, 0, kW, kH, 0x102030);
    RefreshDisplayRect(display->screenBitmap, 0, 0, display, 0, 0, kW, kH, 0);
    window.blended = 0;
    Frames::count = 0;
    Frames::look = [&](int) { frames[fast].push_back(window.pixels); };
    ASSERT_EQ(CallN("DisplayTransitionFX", {2.0 + fast, 115, 40}), 0);  // 7 frames of 40 levels
    EXPECT_EQ(Frames::count, 7);
    EXPECT_EQ(window.blended, fast ? 6 : 0);  // every frame but the last
    EXPECT_EQ(BitmapReadPixel(display->screenBitmap, 50, 30, 0) & 0xFFFFFF, Code(50, 30));
  }
  ASSERT_EQ(frames[0].size(), 7u);
  EXPECT_EQ(frames[1], frames[0]);
  EXPECT_NE(frames[0][2], frames[0][3]);
  EXPECT_EQ(frames[0][6][30 * kW + 50], Code(50, 30));

  // In a layer, stepped by the script: layer 2 moves over layer 1 after the
  // third frame.
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddBrush(1, 40, 32, 0x00FF00);
  AddBrush(2, 10, 10, 0xFF0000);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, 4, 4}), 0);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 2, 70, 50}), 0);
  for (int fast : {0, 1}) {
    SCOPED_TRACE(fast ? "layer fast" : "layer software");
    offer(fast != 0);
    frames[fast].clear();
    ASSERT_EQ(CallN("HideLayer", {1}), 0);
    RepositionLayer(vm, Layer(2), 70, 50, false, 0, nullptr);
    window.blended = 0;
    ASSERT_EQ(CallWithTable("ShowLayerFX", {1}, {{"type", "115"}, {"speed", "30"}, {"async", "1"}}), 0);
    void* job = VmToUserdata(vm, 1);
    int blendedBeforeMove = 0;
    for (int k = 0; k < 9; ++k) {
      ASSERT_EQ(Call("AsyncDrawFrame", [&] { VmPushLightUserdata(vm, job); }), 0);
      frames[fast].push_back(window.pixels);
      if (k == 2) {
        blendedBeforeMove = window.blended;
        RepositionLayer(vm, Layer(2), 30, 20, false, 0, nullptr);
        frames[fast].push_back(window.pixels);
      }
    }
    EXPECT_EQ(blendedBeforeMove, fast ? 3 : 0);
    EXPECT_EQ(window.blended, blendedBeforeMove);                                 // none after the move
    EXPECT_EQ(Call("AsyncDrawFrame", [&] { VmPushLightUserdata(vm, job); }), 0);  // ends the job
    EXPECT_EQ(Layer(1)->asyncUsers, 0);
    EXPECT_EQ(Screen(8, 8), 0x00FF00u);
    EXPECT_EQ(window.pixels[8 * kW + 8], 0x00FF00u);
    EXPECT_EQ(window.pixels[25 * kW + 35], 0xFF0000u);
  }
  EXPECT_EQ(frames[1], frames[0]);
  EXPECT_NE(frames[0][1], frames[0][2]);
}

// A layer shown against a substitute picture runs the effects that move
// the old screen in its own image: PUSHLEFT pushes out what the display
// showed under the layer while the layer comes in, a masked layer comes in
// over the old picture it covers, and the end is the layer itself. Without
// the substitute picture the same request runs as stripes.
TEST_F(TransitionFxTest, ALayerShownAgainstASubstitutePictureMovesTheOldScreen) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddPicture(2, kW, kH);
  auto old = [](int32_t x, int32_t y) {
    return 0x800000u | static_cast<uint32_t>(x) << 8 | static_cast<uint32_t>(y);
  };
  auto brush = [](int32_t x, int32_t y) {
    return 0x400000u | static_cast<uint32_t>(x) << 8 | static_cast<uint32_t>(y);
  };
  Bitmap* beneath = display->bgpic->current.bitmap;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) BitmapWritePixel(beneath, x, y, old(x, y), 0);
  RefreshLayersRect(vm, display, 0, 0, kW, kH);
  constexpr int32_t W = 40, H = 32, X = 10, Y = 8;
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "masked" : "opaque");
    BrushNode* b = AddBrush(1, W, H, 0, masked);  // masked: the left half shows
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) BitmapWritePixel(b->bitmap, x, y, brush(x, y), 0);
    ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, X, Y}), 0);
    ASSERT_EQ(CallN("HideLayer", {1}), 0);
    // What the layer shows once there: its picture where its mask is set.
    auto shown = [&](int32_t x, int32_t y) { return !masked || x < W / 2 ? brush(x, y) : old(X + x, Y + y); };
    Frames::count = 0;
    Frames::look = [&](int k) {
      // Frame k (d = 4 (k + 1)): x < d shows the layer's x + W - d, else the
      // old picture from x - d.
      const int32_t d = std::min(4 * (k + 1), W);
      for (int32_t y : {0, 13, H - 1}) {
        for (int32_t x = 0; x < W; ++x) {
          const uint32_t want = x < d ? shown(x + W - d, y) : old(X + x - d, Y + y);
          ASSERT_EQ(Screen(X + x, Y + y), want) << "frame " << k << " at " << x << "," << y;
        }
      }
      EXPECT_EQ(Screen(X - 1, Y), old(X - 1, Y));
      EXPECT_EQ(Screen(X + W, Y + H - 1), old(X + W, Y + H - 1));
    };
    ASSERT_EQ(CallWithTable("ShowLayerFX", {1},
                            {{"type", "78"}, {"speed", "4"}, {"bgpicemu", "1"}, {"bgpic", "2"}}),
              0);
    EXPECT_EQ(Frames::count, FxFrameCount(W - 4, 4, 0));
    Frames::look = nullptr;
    EXPECT_EQ(Layer(1)->hidden, 0);
    EXPECT_EQ(Layer(1)->asyncUsers, 0);
    for (int32_t y = 0; y < H; y += 5)
      for (int32_t x = 0; x < W; x += 3) EXPECT_EQ(Screen(X + x, Y + y), shown(x, y)) << x << "," << y;
    ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
    ASSERT_EQ(CallN("FreeBrush", {1}), 0);
  }
  // Without the substitute picture the push runs as stripes: frame 0 shows
  // the layer's own first column, not its last.
  AddBrush(1, W, H, 0x00FF00);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, X, Y}), 0);
  ASSERT_EQ(CallN("HideLayer", {1}), 0);
  Frames::count = 0;
  Frames::look = [&](int k) {
    if (k != 0) return;
    EXPECT_EQ(Screen(X, Y), 0x00FF00u);
    EXPECT_EQ(Screen(X + W - 1, Y), old(X + W - 1, Y));
  };
  ASSERT_EQ(CallWithTable("ShowLayerFX", {1}, {{"type", "78"}, {"speed", "4"}}), 0);
  EXPECT_EQ(Frames::count, FxFrameCount(W - 4, 4, 0));
}

// A layer shown against a substitute picture, stepped by the script: what
// is drawn into that picture (into the output while it is selected)
// between two frames shows from the next frame on, in the part the transition already shows (a push moves the whole
// layer in; the stripes show their first columns) and nowhere else. The
// layer itself, put back at the end, keeps its own picture.
TEST_F(TransitionFxTest, DrawingIntoTheSubstitutePictureShowsInTheNextFrames) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  constexpr int32_t W = 40, H = 32, X = 10, Y = 8;
  constexpr uint32_t kPaint = 0xC0FFEE, beneath = 0x102030;
  BitmapFillRect(display->bgpic->current.bitmap, 0, 0, kW, kH, beneath);
  RefreshLayersRect(vm, display, 0, 0, kW, kH);
  struct Case {
    int effect;
    // Whether display column X + x, row Y + y shows the layer after frame
    // k, and which of the layer's columns it shows.
    int32_t (*column)(int k, int32_t x, int32_t y);
  };
  const Case cases[] = {
      // PUSHLEFT at 4 pixels a frame.
      {78, [](int k, int32_t x, int32_t) { return x < 4 * (k + 1) ? x + W - 4 * (k + 1) : -1; }},
      // HSTRIPES16, one column a frame: rows 0-15 from the left, 16-31 from the right.
      {4, [](int k, int32_t x, int32_t y) { return (y < 16 ? x < k + 1 : x >= W - (k + 1)) ? x : -1; }},
  };
  int picture = 4;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.effect);
    BGPicNode* substitute = AddPicture(picture, kW, kH);
    ASSERT_EQ(CallN("DisplayBGPicPartFX", {static_cast<double>(picture), X, Y, W, H, 0, -1, -1, X, Y, 1}), 0);
    ASSERT_EQ(CallN("HideLayer", {1}), 0);
    ASSERT_EQ(CallWithTable("ShowLayerFX", {1},
                            {{"type", std::to_string(t.effect)},
                             {"speed", t.effect == 78 ? "4" : "-1"},
                             {"async", "1"},
                             {"bgpicemu", "1"},
                             {"bgpic", std::to_string(picture)}}),
              0);
    void* job = VmToUserdata(vm, 1);
    bool painted = false;
    auto check = [&](int k) {
      for (int32_t y : {0, 5, 6, H - 1}) {
        for (int32_t x = 0; x < W; ++x) {
          const int32_t col = t.column(k, x, y);
          // The paint covers the rectangle's rows 0..5.
          const uint32_t want = col < 0 ? beneath : painted && y < 6 ? kPaint : Code(X + col, Y + y);
          ASSERT_EQ(Screen(X + x, Y + y), want) << "frame " << k << " at " << x << "," << y;
        }
      }
    };
    for (int k = 0; k < 6; ++k) {
      if (k == 3) {
        // Drawn into the substitute picture while it is the output.
        ASSERT_EQ(Call("SelectBGPic", [&] { VmPushNumber(vm, picture); }), 0);
        BitmapFillRect(display->outputBitmap, X, Y, W, 6, kPaint);
        ASSERT_EQ(Call("EndSelect"), 0);
        EXPECT_EQ(substitute->redrawPending, 1);
        painted = true;
      }
      ASSERT_EQ(Call("AsyncDrawFrame", [&] { VmPushLightUserdata(vm, job); }), 0);
      check(k);
    }
    EXPECT_EQ(substitute->redrawPending, 0);
    EXPECT_EQ(Screen(X - 1, Y), beneath);
    EXPECT_EQ(Screen(X + W, Y + 2), beneath);
    ASSERT_EQ(Call("FinishAsyncDraw", [&] { VmPushLightUserdata(vm, job); }), 0);
    EXPECT_EQ(Screen(X + 1, Y + 1), Code(X + 1, Y + 1));
    EXPECT_EQ(Layer(1)->asyncUsers, 0);
    ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
    ++picture;
  }
}

// The same for the picture the layer lies on: what is drawn into it
// between two frames is part of the old screen that the push moves out
// from the next frame on.
TEST_F(TransitionFxTest, DrawingIntoThePictureBeneathShowsInTheMovedOldScreen) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddPicture(2, kW, kH);
  constexpr uint32_t kBox = 0xC0FFEE, kLayer = 0x00FF00, beneath = 0x102030;
  BitmapFillRect(display->bgpic->current.bitmap, 0, 0, kW, kH, beneath);
  RefreshLayersRect(vm, display, 0, 0, kW, kH);
  constexpr int32_t W = 40, H = 32, X = 10, Y = 8;
  void* job = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartPushOverPicture(X, Y, W, H, kLayer, &job));
  BGPicNode* shown = display->bgpic;
  // The box covers the layer's columns 2..7.
  bool boxed = false;
  auto inBox = [](int32_t x) { return x >= 2 && x < 8; };
  for (int k = 0; k < 6; ++k) {
    if (k == 3) {
      ASSERT_EQ(Call("SelectBGPic",
                     [&] {
                       VmPushNil(vm);
                       VmPushNumber(vm, 2);
                     }),
                0);
      BitmapFillRect(display->outputBitmap, X + 2, Y, 6, H, kBox);
      ASSERT_EQ(Call("EndSelect"), 0);
      EXPECT_EQ(shown->redrawPending, 1);
      boxed = true;
    }
    ASSERT_EQ(Call("AsyncDrawFrame", [&] { VmPushLightUserdata(vm, job); }), 0);
    const int32_t d = 4 * (k + 1);
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t want = x < d ? kLayer : boxed && inBox(x - d) ? kBox : beneath;
      ASSERT_EQ(Screen(X + x, Y + 5), want) << "frame " << k << " at " << x;
    }
  }
  EXPECT_EQ(shown->redrawPending, 0);
  ASSERT_EQ(Call("FinishAsyncDraw", [&] { VmPushLightUserdata(vm, job); }), 0);
  EXPECT_EQ(Screen(X + 4, Y + 5), kLayer);
  EXPECT_EQ(Screen(X - 1, Y + 5), beneath);
}

// A layer with a border, shown in its own image: every frame the border
// is made again around what the layer shows, faded in with the progress
// (frame k of n at k * 255 / n), and whole when the layer stands; with
// "noborderfade" it is whole from the first frame.
TEST_F(TransitionFxTest, ALayersBorderFollowsTheRevealAndFadesIn) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddBrush(1, 30, 20, 0x00FF00);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, 20, 20}), 0);
  LayerNode* l = Layer(1);
  l->border = BorderOptions{1, 0xFF0000, 2};
  RefreshLayersRect(vm, display, 0, 0, kW, kH);
  // Beside the left and the right edge, in the border.
  const int32_t leftX = 19, rightX = 50, y = 30;
  const uint32_t leftWhole = Screen(leftX, y), rightWhole = Screen(rightX, y);
  ASSERT_NE(leftWhole, 0x102030u);
  ASSERT_NE(rightWhole, 0x102030u);
  for (bool fade : {true, false}) {
    SCOPED_TRACE(fade ? "fading" : "noborderfade");
    ASSERT_EQ(CallN("HideLayer", {1}), 0);
    std::vector<uint32_t> left, right, factors;
    Frames::count = 0;
    Frames::look = [&](int) {
      left.push_back(Screen(leftX, y));
      right.push_back(Screen(rightX, y));
      factors.push_back(l->borderAlphaFactor);
    };
    ASSERT_EQ(CallWithTable("ShowLayerFX", {1},
                            {{"type", "30"},
                             {"speed", "3"},
                             {"forcerealtimelayers", "1"},
                             {"noborderfade", fade ? "0" : "1"}}),
              0);
    const int n = Frames::count;
    ASSERT_GE(n, 8);
    // Only once the reveal reaches the right edge does a border stand there.
    EXPECT_EQ(right[0], 0x102030u);
    EXPECT_NE(right[n - 1], 0x102030u);
    for (int k = 0; k < n; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      if (!fade) {
        EXPECT_EQ(left[k], leftWhole);
        continue;
      }
      EXPECT_EQ(factors[k], static_cast<uint32_t>(k * 255 / n + 1));
      // The red of the border grows from nothing to nearly whole.
      const uint32_t red = left[k] >> 16;
      if (k == 0) {
        EXPECT_EQ(left[k], 0x102030u);
      } else {
        EXPECT_GE(red, left[k - 1] >> 16);
      }
      EXPECT_LT(red, leftWhole >> 16);
    }
    if (fade) {
      EXPECT_GT(left[n - 1] >> 16, left[n / 2] >> 16);
    }
    EXPECT_EQ(Screen(leftX, y), leftWhole);
    EXPECT_EQ(Screen(rightX, y), rightWhole);
    EXPECT_EQ(l->borderAlphaFactor, 0u);
    EXPECT_EQ(l->shadowAlphaFactor, 0u);
  }
}

TEST_F(TransitionFxTest, PicturePartsAndAClosedDisplayWithAJobRunning) {
  BGPicNode* p = AddPicture(2, kW, kH);
  // Without layers the part is drawn where asked; with layers it becomes one.
  ASSERT_EQ(CallN("DisplayBGPicPartFX", {2, 10, 5, 20, 8, 36, -1, -1, 50, 40}), 0);  // HLINES
  EXPECT_EQ(Frames::count, 9);
  EXPECT_EQ(Screen(50, 40), Code(10, 5));
  EXPECT_EQ(Screen(69, 47), Code(29, 12));
  EXPECT_EQ(Screen(70, 47), 0x102030u);
  EXPECT_EQ(p->locked, 0);
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(CallN("DisplayBGPicPartFX", {2, 0, 0, 30, 30, 107, -2, -1, 5, 5, 1}), 0);  // QUADRECT
  ASSERT_EQ(CountLayers(display->bgpic), 1);
  EXPECT_EQ(Layer(1)->type, static_cast<uint32_t>(OBJ_BGPICPART));
  EXPECT_EQ(Screen(5, 5), Code(0, 0));
  EXPECT_EQ(Screen(34, 34), Code(29, 29));
  // A job still running when its display closes is dropped with the layer
  // given back its own images.
  ASSERT_EQ(CallN("HideLayer", {1}), 0);
  LayerStateImage* own = Layer(1)->images.drawn();
  ASSERT_EQ(CallWithTable("ShowLayerFX", {1}, {{"type", "0"}, {"async", "1"}}), 0);
  void* job = VmToUserdata(vm, 1);
  ASSERT_EQ(Call("AsyncDrawFrame", [&] { VmPushLightUserdata(vm, job); }), 0);
  EXPECT_NE(Layer(1)->images.drawn(), own);
  LayerNode* layer = Layer(1);
  ASSERT_EQ(CallN("CloseDisplay", {1}), 0);
  EXPECT_EQ(layer->images.drawn(), own);
  EXPECT_EQ(layer->asyncUsers, 0);
  EXPECT_EQ(Call("AsyncDrawFrame", [&] { VmPushLightUserdata(vm, job); }), ERR_FINDARRAY);
}

TEST_F(TransitionFxTest, TextObjectsAreRevealedDirectOrAsALayer) {
  ASSERT_EQ(OpenLibrary(vm, kTextLibrary), 0);
  ASSERT_EQ(InitTextDefaults(vm), 0);
  ASSERT_EQ(Call("CreateTextObject",
                 [&] {
                   VmPushNumber(vm, 4);
                   VmPushString(vm, "Fx");
                 }),
            0);
  TextObjectView v{};
  ASSERT_EQ(ViewTextObject(vm, ObjectID{4, nullptr}, &v), 0);
  ASSERT_GT(v.width, 0);
  const int32_t x = 10 + v.offsetX, y = 12 + v.offsetY;
  ASSERT_EQ(CallN("DisplayTextObjectFX", {4, 10, 12, 27}), 0);  // HCLOSECURTAIN
  EXPECT_EQ(Frames::count, FxFrameCount(v.height / 2, SpeedToStep(-1, v.height, 140, 60, 320) + 1, 0));
  int drawn = 0;
  for (int32_t j = 0; j < v.height; ++j)
    for (int32_t i = 0; i < v.width; ++i) drawn += Screen(x + i, y + j) != 0x102030u ? 1 : 0;
  EXPECT_GT(drawn, 0);
  EXPECT_EQ(Screen(x + v.width, y), 0x102030u);
  EXPECT_EQ(*v.locked, 0);
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(CallN("DisplayTextObjectFX", {4, 40, 30, 30}), 0);
  ASSERT_EQ(CountLayers(display->bgpic), 1);
  EXPECT_EQ(Layer(1)->type, static_cast<uint32_t>(OBJ_TEXTOBJECT));
  EXPECT_EQ(Layer(1)->hidden, 0);
  EXPECT_EQ(CallN("DisplayTextObjectFX", {9, 0, 0}), ERR_FINDTEXTOBJECT);
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
  FreeLibrary(vm, kTextLibrary);
}

TEST_F(TransitionFxTest, RandomEffectsLeaveOutWhatNeedsAPictureSwitch) {
  ASSERT_EQ(CallN("GetRandomFX", {1}), 0);
  for (int i = 0; i < 2000; ++i) {
    const int32_t e = PickRandomEffect(true);
    ASSERT_TRUE(e >= 0 && e < 140 && e != 113 && !IsPictureOnlyEffect(e)) << e;
  }
  bool sawPictureOnly = false;
  for (int i = 0; i < 2000; ++i) {
    const int32_t e = PickRandomEffect(false);
    ASSERT_TRUE(e >= 0 && e < 140 && e != 113) << e;
    sawPictureOnly |= IsPictureOnlyEffect(e);
  }
  EXPECT_TRUE(sawPictureOnly);
  // The constants: 145 rows, with the second names of the scrolls.
  int rows = 0;
  for (const VmConstantEntry* c = kTransitionFxLibrary.constants; c->name != nullptr; ++c) {
    ++rows;
    const std::string name = c->name;
    const double expected = name == "SCROLLWEST"     ? 47
                            : name == "SUN"          ? 114
                            : name == "RANDOMEFFECT" ? 140
                                                     : c->num;
    EXPECT_EQ(c->num, expected) << name;
    EXPECT_NE(c->num, 113);
  }
  EXPECT_EQ(rows, 145);
}

// ---- a layer rebuilt under an async transition ----------------------------------

// An async HSTRIPES16 showing brush 1 (40 x 32 at 4, 4), stepped three frames.
class RebuiltLayerTest : public TransitionFxTest {
 protected:
  static constexpr int32_t kX = 4, kY = 4;
  static constexpr uint32_t kGreen = 0x00FF00, kBlue = 0x0000FF, kBack = 0x102030;

  void StartJob() {
    ASSERT_EQ(Call("EnableLayers"), 0);
    AddBrush(1, 40, 32, kGreen);
    ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, kX, kY}), 0);
    ASSERT_EQ(CallN("HideLayer", {1}), 0);
    ASSERT_EQ(CallWithTable("ShowLayerFX", {1}, {{"type", "4"}, {"async", "1"}}), 0);
    job = VmToUserdata(vm, 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Step(), 0);
    ASSERT_EQ(Query(ADQ_FRAMES), 40);
  }
  int Step() {
    return Call("AsyncDrawFrame", [&] { VmPushLightUserdata(vm, job); });
  }
  intptr_t Query(int32_t operation) {
    AsyncDrawRecord* r = nullptr;
    EXPECT_EQ(FindAsyncDraw(ObjectID{0, job}, &r), 0);
    intptr_t value = 0;
    if (r != nullptr) r->ops.query(operation, &value, r->user);
    return value;
  }
  // HSTRIPES16 at step 1 after n frames: rows 0-15 of the layer show
  // columns [0, n), rows 16-31 columns [w - n, w).
  void ExpectStripes(int32_t n, int32_t w, uint32_t colour) {
    EXPECT_EQ(Screen(kX + n - 1, kY + 3), colour) << n;
    EXPECT_EQ(Screen(kX + n, kY + 3), kBack) << n;
    EXPECT_EQ(Screen(kX + w - n, kY + 20), colour) << n;
    EXPECT_EQ(Screen(kX + w - n - 1, kY + 20), kBack) << n;
  }
  // Steps the job to its end: the steps that drew a frame.
  int StepToEnd() {
    for (int k = 0; k < 1000; ++k) {
      if (Step() != 0) return -1;
      if (VmToNumber(vm, -1) != 0) return k;
    }
    return -1;
  }
  void ExpectWhole(int32_t w, int32_t h, uint32_t colour) {
    for (int32_t y : {kY, kY + h - 1})
      for (int32_t x : {kX, kX + w / 2, kX + w - 1}) EXPECT_EQ(Screen(x, y), colour) << x << "," << y;
    EXPECT_EQ(Screen(kX + w, kY + 1), kBack);
    EXPECT_EQ(Screen(kX - 1, kY + 1), kBack);
  }

  void* job = nullptr;
};

// Resized from 40 to 60 columns at frame 3 of 40: the drawing images are
// made at the new size, the frame scaled to round(60 x 3 / 40) = 5 of 60,
// and the reveal goes on to the whole layer at its new size.
TEST_F(RebuiltLayerTest, AResizedLayerGoesOnAtItsNewSizeFromTheScaledFrame) {
  StartJob();
  ASSERT_EQ(CallWithTable("SetLayerStyle", {1}, {{"width", "60"}}), 0);
  const int32_t h = Layer(1)->images.requested()->drawnHeight;
  EXPECT_EQ(Layer(1)->images.drawn()->drawnWidth, 60);
  EXPECT_EQ(Query(ADQ_FRAMES), 60);
  EXPECT_EQ(Query(ADQ_CURRENT), 5);
  ExpectStripes(5, 60, kGreen);
  EXPECT_EQ(StepToEnd(), 55);
  EXPECT_EQ(Layer(1)->asyncUsers, 0);
  EXPECT_EQ(Layer(1)->hidden, 0);
  ExpectWhole(60, h, kGreen);
}

// The display made twice its size under the job, by the script (both
// ways) and by the user: the layer becomes 80 x 64 at (8, 8) and the job
// takes it up as after a restyle, at frame round(80 x 3 / 40) = 6 of 80,
// and reveals the whole scaled layer. Back at the old size the next one
// starts.
TEST_F(RebuiltLayerTest, ADisplayResizeCarriesTheJobOnToTheScaledLayer) {
  const std::string w2 = std::to_string(2 * kW), h2 = std::to_string(2 * kH);
  const std::pair<const char*, std::function<int()>> resizes[] = {
      {"ChangeDisplaySize",
       [&] {
         return CallN("ChangeDisplaySize", {2 * kW, 2 * kH});
       }},
      {"SetDisplayAttributes",
       [&] {
         return CallWithTable("SetDisplayAttributes", {}, {{"width", w2}, {"height", h2}});
       }},
      {"the window", [&] { return FollowWindowSize(vm, display, 2 * kW, 2 * kH); }},
  };
  ASSERT_EQ(Call("EnableLayers"), 0);
  BrushNode* brush = AddBrush(1, 40, 32, kGreen);
  constexpr int32_t x = 2 * kX, y = 2 * kY;
  for (const auto& [name, resize] : resizes) {
    SCOPED_TRACE(name);
    ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, kX, kY}), 0);
    ASSERT_EQ(CallN("HideLayer", {1}), 0);
    ASSERT_EQ(CallWithTable("ShowLayerFX", {1}, {{"type", "4"}, {"async", "1"}}), 0);
    job = VmToUserdata(vm, 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Step(), 0);
    ASSERT_EQ(resize(), 0);
    ASSERT_EQ(display->width, 2 * kW);
    ASSERT_EQ(display->bgpic->width, 2 * kW);
    ASSERT_NE(Layer(1), nullptr);
    EXPECT_EQ(Layer(1)->asyncUsers, 1);
    EXPECT_EQ(Layer(1)->images.drawn()->drawnWidth, 80);
    EXPECT_EQ(Query(ADQ_FRAMES), 80);
    EXPECT_EQ(Query(ADQ_CURRENT), 6);
    // Bands of 16 rows show columns [0, 6) and [74, 80) in turn.
    for (int32_t row : {3, 20, 40, 52}) {
      const bool left = row / 16 % 2 == 0;
      EXPECT_EQ(Screen(x + (left ? 5 : 74), y + row), kGreen) << row;
      EXPECT_EQ(Screen(x + (left ? 6 : 73), y + row), kBack) << row;
    }
    EXPECT_EQ(StepToEnd(), 74);
    EXPECT_EQ(Step(), ERR_FINDARRAY);
    EXPECT_EQ(Layer(1)->asyncUsers, 0);
    EXPECT_EQ(Layer(1)->hidden, 0);
    EXPECT_EQ(brush->locked, 0);
    for (int32_t py : {y, y + 63})
      for (int32_t px : {x, x + 40, x + 79}) EXPECT_EQ(Screen(px, py), kGreen) << px << "," << py;
    EXPECT_EQ(Screen(x + 80, y + 1), kBack);
    EXPECT_EQ(Screen(x - 1, y + 1), kBack);
    EXPECT_EQ(Screen(x + 1, y + 64), kBack);
    ASSERT_EQ(CallN("FreeLayers", {0}), 0);
    ASSERT_EQ(CallN("ChangeDisplaySize", {kW, kH}), 0);
  }
}

// Another brush of the same size: the frame is kept and the frames drawn
// so far show the new picture. A layer no job draws into is rebuilt
// without the job noticing.
TEST_F(RebuiltLayerTest, ASameSizeRebuildKeepsTheFrameAndShowsTheNewPicture) {
  StartJob();
  AddBrush(2, 40, 32, kBlue);
  AddBrush(3, 10, 10, 0xFF0000);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 3, 70, 40}), 0);
  LayerStateImage* shown = Layer(1)->images.drawn();
  ASSERT_EQ(CallWithTable("SetLayerStyle", {2}, {{"width", "20"}}), 0);
  EXPECT_EQ(Layer(2)->images.drawn()->drawnWidth, 20);
  EXPECT_EQ(Layer(1)->images.drawn(), shown);
  EXPECT_EQ(Query(ADQ_CURRENT), 3);
  ExpectStripes(3, 40, kGreen);

  ASSERT_EQ(CallWithTable("SetLayerStyle", {1}, {{"id", "2"}}), 0);
  EXPECT_EQ(Query(ADQ_FRAMES), 40);
  EXPECT_EQ(Query(ADQ_CURRENT), 3);
  ExpectStripes(3, 40, kBlue);
  ASSERT_EQ(Step(), 0);
  ExpectStripes(4, 40, kBlue);
  ASSERT_EQ(Call("FinishAsyncDraw", [&] { VmPushLightUserdata(vm, job); }), 0);
  EXPECT_EQ(Layer(1)->asyncUsers, 0);
  ExpectWhole(40, 32, kBlue);
}

// Rebuilt as a new record (as the display's refresh drain does): the job
// follows the layer into it, holds it and keeps its frame; cancelled, it
// leaves the new record hidden as the layer was.
TEST_F(RebuiltLayerTest, ALayerRebuiltAsANewRecordTakesTheJobAlong) {
  StartJob();
  LayerNode* old = Layer(1);
  ASSERT_EQ(RecreateLayer(vm, display, old, nullptr), 0);
  LayerNode* made = Layer(1);
  EXPECT_EQ(Query(ADQ_OBJECT), reinterpret_cast<intptr_t>(made));
  EXPECT_EQ(made->asyncUsers, 1);
  EXPECT_EQ(CallN("RemoveLayer", {1}), ERR_REMADLAYER);
  EXPECT_EQ(Query(ADQ_CURRENT), 3);
  ExpectStripes(3, 40, kGreen);
  ASSERT_EQ(Step(), 0);
  ExpectStripes(4, 40, kGreen);
  LayerStateImage* own = made->images.requested();
  ASSERT_EQ(Call("CancelAsyncDraw", [&] { VmPushLightUserdata(vm, job); }), 0);
  EXPECT_EQ(made->images.drawn(), own);
  EXPECT_EQ(made->asyncUsers, 0);
  EXPECT_EQ(made->hidden, 1);
  EXPECT_EQ(Screen(kX + 1, kY + 3), kBack);
}

// Memory running out anywhere in a resize under the job: either the style
// fails and the job goes on at its frame, or the job cannot take the layer
// up again and only ends, showing the layer at its new size. Nothing leaks.
TEST_F(RebuiltLayerTest, MemoryRunningOutInAResizeUnderTheJob) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddBrush(1, 40, 32, kGreen);
  // The options table is made before any allocation is made to fail: the
  // script's own values are not what this looks at.
  VmPushString(vm, "resize");
  PushOptions({{"width", "60"}});
  VmSetTable(vm, VM_GLOBALSINDEX);
  auto resize = [&] {
    return Call("SetLayerStyle", [&] {
      VmPushNumber(vm, 1);
      VmPushString(vm, "resize");
      VmGetTable(vm, VM_GLOBALSINDEX);
    });
  };
  // Once first, so that what the scaler and the script keep from then on
  // does not count as left behind.
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, kX, kY}), 0);
  ASSERT_EQ(resize(), 0);
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
  int styleFailures = 0, jobFailures = 0;
  for (int n = 1; n < 2000; ++n) {
    SCOPED_TRACE(n);
    VmSetTop(vm, 0);
    VmCollectGarbage(vm);
    const size_t blocks = MemLiveBlocks();
    ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, kX, kY}), 0);
    ASSERT_EQ(CallN("HideLayer", {1}), 0);
    ASSERT_EQ(CallWithTable("ShowLayerFX", {1}, {{"type", "4"}, {"async", "1"}}), 0);
    job = VmToUserdata(vm, 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Step(), 0);
    int err = 0;
    bool fired = false;
    {
      test::FailNthAllocation fail(n);
      err = resize();
      fired = fail.fired();
    }
    const int jobErr = Step();
    if (err != 0) {
      ++styleFailures;
      EXPECT_EQ(jobErr, 0);
      EXPECT_EQ(Query(ADQ_CURRENT), 4);
      ExpectStripes(4, 40, kGreen);
      ASSERT_EQ(Call("CancelAsyncDraw", [&] { VmPushLightUserdata(vm, job); }), 0);
    } else if (jobErr != 0) {
      ++jobFailures;
      EXPECT_TRUE(jobErr == ERR_MEM || jobErr == ERR_BITMAP || jobErr == ERR_ALLOCMASK) << jobErr;
      ASSERT_EQ(Call("FinishAsyncDraw", [&] { VmPushLightUserdata(vm, job); }), 0);
      EXPECT_EQ(Layer(1)->hidden, 0);
      ExpectWhole(60, Layer(1)->images.drawn()->drawnHeight, kGreen);
    } else {
      EXPECT_EQ(Query(ADQ_CURRENT), 6);
      ASSERT_EQ(Call("CancelAsyncDraw", [&] { VmPushLightUserdata(vm, job); }), 0);
    }
    EXPECT_EQ(Layer(1)->asyncUsers, 0);
    ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
    VmSetTop(vm, 0);
    VmCollectGarbage(vm);
    EXPECT_EQ(MemLiveBlocks(), blocks);
    if (!fired) break;
  }
  EXPECT_GT(styleFailures, 0);
  EXPECT_GT(jobFailures, 0);
}

// A synchronous transition on a covered layer (drawn in the layer's image)
// whose layer a callback rebuilds after frame 4 of 40: as a new record at
// the same size it goes on from frame 4, resized to 60 columns from frame
// round(60 x 4 / 40) = 6 of 60; either way it ends with the layer whole.
TEST_F(RebuiltLayerTest, ASynchronousTransitionFollowsALayerRebuiltBetweenFrames) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddBrush(1, 40, 32, kGreen);
  AddBrush(2, 10, 10, 0xFF0000);
  for (const bool resize : {false, true}) {
    SCOPED_TRACE(resize ? "resized" : "new record");
    ASSERT_EQ(CallN("InsertLayer", {1, OBJ_BRUSH, 1, kX, kY}), 0);
    ASSERT_EQ(CallN("InsertLayer", {2, OBJ_BRUSH, 2, 20, 10}), 0);
    ASSERT_EQ(CallN("HideLayer", {1}), 0);
    const int32_t w = resize ? 60 : 40;
    Frames::count = 0;
    Frames::look = [&](int k) {
      if (k == 3) {
        LayerNode* l = Layer(1);
        if (resize) {
          l->display.matrix[0] = 1.5;
          ASSERT_EQ(TransformLayerImage(vm, l), 0);
        } else {
          ASSERT_EQ(RecreateLayer(vm, display, l, nullptr), 0);
        }
        EXPECT_EQ(Layer(1)->asyncUsers, 1);
      }
      if (k == 4) ExpectStripes(resize ? 7 : 5, w, kGreen);
    };
    ASSERT_EQ(CallN("ShowLayerFX", {1, 4}), 0);
    Frames::look = nullptr;
    EXPECT_EQ(Frames::count, resize ? 4 + 60 - 6 : 40);
    EXPECT_EQ(Layer(1)->asyncUsers, 0);
    EXPECT_EQ(Layer(1)->hidden, 0);
    EXPECT_EQ(Layer(1)->images.drawn()->drawnWidth, w);
    ExpectWhole(w, 32, kGreen);
    EXPECT_EQ(Screen(25, 15), 0xFF0000u);
    ASSERT_EQ(CallN("RemoveLayer", {2}), 0);
    ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
  }
}

// Moved by the script between frames, the layer's next frames show where
// it stands now, and it ends there: also a scaled layer, whose own shown
// image is not its state 0.
TEST_F(RebuiltLayerTest, AMovedLayersFramesShowWhereItStandsNowAndItEndsThere) {
  for (const bool scaled : {false, true}) {
    SCOPED_TRACE(scaled ? "scaled" : "plain");
    if (scaled) {
      ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
      ASSERT_EQ(CallN("InsertLayer", {0, OBJ_BRUSH, 1, kX, kY}), 0);
      ASSERT_EQ(CallWithTable("SetLayerStyle", {1}, {{"width", "60"}, {"hidden", "1"}}), 0);
      ASSERT_NE(Layer(1)->images.drawn(), Layer(1)->images.requested());
      ASSERT_EQ(CallWithTable("ShowLayerFX", {1}, {{"type", "4"}, {"async", "1"}}), 0);
      job = VmToUserdata(vm, 1);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(Step(), 0);
    } else {
      StartJob();
    }
    const int32_t w = scaled ? 60 : 40;
    ASSERT_EQ(CallWithTable("SetLayerStyle", {1}, {{"x", "30"}, {"y", "20"}}), 0);
    ASSERT_EQ(Step(), 0);
    // HSTRIPES16 after 4 frames, the layer at (30, 20).
    EXPECT_EQ(Screen(30 + 3, 20 + 3), kGreen);
    EXPECT_EQ(Screen(30 + 4, 20 + 3), kBack);
    EXPECT_EQ(Screen(30 + w - 4, 20 + 20), kGreen);
    EXPECT_EQ(Screen(30 + w - 5, 20 + 20), kBack);
    EXPECT_EQ(Screen(kX + 1, kY + 3), kBack);
    ASSERT_EQ(Call("FinishAsyncDraw", [&] { VmPushLightUserdata(vm, job); }), 0);
    EXPECT_EQ(Layer(1)->images.drawn()->drawnX, 30);
    EXPECT_EQ(Layer(1)->images.drawn()->drawnY, 20);
    for (int32_t x : {30, 30 + w - 1}) EXPECT_EQ(Screen(x, 20 + 31), kGreen) << x;
    EXPECT_EQ(Screen(30 + w, 21), kBack);
    EXPECT_EQ(Screen(29, 21), kBack);
  }
}

// A layer shown against a substitute picture with an effect that pushes
// the old screen out: moved by the script, its old screen is composed again
// from what lies beneath it at its new place.
TEST_F(TransitionFxTest, AMovedLayerPushesOutWhatLiesBeneathItsNewPlace) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  AddPicture(2, kW, kH);
  constexpr uint32_t kBox = 0xC0FFEE, kLayer = 0x00FF00, beneath = 0x102030;
  Bitmap* picture = display->bgpic->current.bitmap;
  BitmapFillRect(picture, 0, 0, kW, kH, beneath);
  BitmapFillRect(picture, 62, 0, 6, kH, kBox);
  RefreshLayersRect(vm, display, 0, 0, kW, kH);
  constexpr int32_t W = 40, H = 32, X = 10, Y = 8, movedX = 50;
  void* job = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartPushOverPicture(X, Y, W, H, kLayer, &job));
  for (int k = 0; k < 5; ++k) {
    if (k == 3) {
      ASSERT_EQ(CallWithTable("SetLayerStyle", {1}, {{"x", std::to_string(movedX)}}), 0);
    }
    ASSERT_EQ(Call("AsyncDrawFrame", [&] { VmPushLightUserdata(vm, job); }), 0);
    if (k < 3) continue;
    const int32_t d = 4 * (k + 1);
    for (int32_t x = 0; x < W; ++x) {
      const int32_t under = movedX + x - d;
      const uint32_t want = x < d ? kLayer : under >= 62 && under < 68 ? kBox : beneath;
      ASSERT_EQ(Screen(movedX + x, Y + 5), want) << "frame " << k << " at " << x;
    }
    EXPECT_EQ(Screen(X + 2, Y + 5), beneath);
  }
  ASSERT_EQ(Call("FinishAsyncDraw", [&] { VmPushLightUserdata(vm, job); }), 0);
  EXPECT_EQ(Screen(movedX + 4, Y + 5), kLayer);
  EXPECT_EQ(Screen(62, Y + 5), kLayer);
  EXPECT_EQ(Screen(movedX - 1, Y + 5), beneath);
}

}  // namespace
}  // namespace qz
