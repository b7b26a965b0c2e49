// The back-fill of a full-screen display: a display of the monitor's size
// in the back-fill colour behind it, going with it when it closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/display_flags.h"
#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_lib_fixture.h"
#include "display/display_object.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "support/temp_files.h"

namespace qz {
namespace {

struct BackfillTest : test::DisplayLibFixture {
  BackfillTest() : DisplayLibFixture(QZ_ADAPTER_MONITORINFO, 7) {}
  void BeforeAdapter() override {
    fake.SetMonitors({{0, 0, 1024, 768}, {0, 0, 0, 0}}, {{1024, 768, 24}, {0, 0, 0}});
  }
  // CreateDisplay(id, {width = 320, height = 200, mode = mode, backfill = {type = "color", color = ...}}).
  int CreateWithBackfill(int id, const char* mode) {
    return Call("CreateDisplay", [&] {
      VmPushNumber(vm, id);
      PushOptions({{"width", "320"}, {"height", "200"}, {"mode", mode}});
      VmPushString(vm, "backfill");
      PushOptions({{"type", "color"}, {"color", "16744448"}});
      VmSetTable(vm, -3);
    });
  }
  static int Count(ObjectHeader* first) {
    int n = 0;
    for (ObjectHeader* h = first; h != nullptr; h = h->next) ++n;
    return n;
  }
  int Displays() { return Count(&FirstDisplay()->head); }
  int Pictures() { return Count(*BGPicListHead()); }
};

// The pictures the back-fill makes are the graphics libraries' own.
struct BackfillPictureTest : BackfillTest {
  int OpenLibraries() override {
    return runtime.OpenLibraries(
        {&kEventLibrary, &kDisplayLibrary, &kGraphicsLibrary, &kBrushLibrary, &kBGPicLibrary});
  }
  void SetUp() override {
    BackfillTest::SetUp();
    if (HasFatalFailure()) return;
    // Brush 5: 10 x 10, every pixel its own colour; brush 6: 100 x 50, its
    // halves red and blue with a transparent top-left pixel.
    ASSERT_EQ(CallN("CreateBrush", {5, 10, 10}), 0);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x)
        BitmapWritePixel(Brush(5)->bitmap, x, y, uint32_t(x * 0x170000 + y * 23), 0);
    ASSERT_EQ(Call("CreateBrush",
                   [&] {
                     for (double a : {6.0, 100.0, 50.0, 0.0}) VmPushNumber(vm, a);
                     PushOptions({{"mask", "1"}});
                   }),
              0);
    BitmapFillRect(Brush(6)->bitmap, 0, 0, 50, 50, 0xFF0000);
    BitmapFillRect(Brush(6)->bitmap, 50, 0, 50, 50, 0x0000FF);
    BitmapWritePixel(Brush(6)->mask, 0, 0, MASKMODE_CLEAR, 1);
  }
  BrushNode* Brush(int id) {
    BrushNode* b = nullptr;
    FindBrush(vm, ObjectID{id, nullptr}, &b, 0);
    return b;
  }
  int Brushes() { return Count(*BrushListHead()); }
  int Displays() { return FirstDisplay() != nullptr ? Count(&FirstDisplay()->head) : 0; }
  // Creates display `id` full screen with `backfill` as its back-fill table
  // and opens it.
  int OpenWith(int id, std::initializer_list<std::pair<const char*, std::string>> backfill) {
    shown = id;
    EXPECT_EQ(Call("CreateDisplay",
                   [&] {
                     VmPushNumber(vm, id);
                     PushOptions({{"width", "320"}, {"height", "200"}, {"mode", "fullscreen"}});
                     VmPushString(vm, "backfill");
                     PushOptions(backfill);
                     VmSetTable(vm, -3);
                   }),
              0);
    return CallN("OpenDisplay", {double(id)});
  }
  Bitmap* Shown() {
    Display* d = Find(shown);
    return d != nullptr && d->backfillDisplay != nullptr ? d->backfillDisplay->bgpic->current.bitmap
                                                         : nullptr;
  }
  // The pixels of `bitmap` (1024 x 768) that differ from `expected`.
  static int Differences(Bitmap* bitmap, Bitmap* expected) {
    int n = 0;
    for (int y = 0; y < 768; ++y)
      for (int x = 0; x < 1024; ++x)
        n += (BitmapReadPixel(bitmap, x, y, 0) & 0xFFFFFF) != (BitmapReadPixel(expected, x, y, 0) & 0xFFFFFF);
    return n;
  }
  Bitmap* Picture(int id) {
    BGPicNode* p = nullptr;
    FindBGPic(ObjectID{id, nullptr}, &p, 0);
    return p != nullptr ? p->current.bitmap : nullptr;
  }
  uint32_t At(int x, int y) { return BitmapReadPixel(Shown(), x, y, 0) & 0xFFFFFF; }
  int shown = 1;
  testsupport::TempDir dir{"qz_backfill"};
};

TEST_F(BackfillTest, FullScreenDisplayHasItsColourBehindIt) {
  ASSERT_EQ(CreateWithBackfill(1, "fullscreen"), 0);
  const int displays = Displays(), pictures = Pictures();
  fake.ClearCalls();
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  ASSERT_EQ(Displays(), displays + 1);
  EXPECT_EQ(Pictures(), pictures + 1);
  Display* d = Find(1);
  Display* fill = d->backfillDisplay;
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->state, DISPSTATE_OPEN);
  EXPECT_EQ(fill->width, 1024);
  EXPECT_EQ(fill->height, 768);
  EXPECT_EQ(fill->flags & (DISPF_BORDERLESS | DISPF_FIXED | DISPF_HIDEPOINTER),
            static_cast<uint32_t>(DISPF_BORDERLESS | DISPF_FIXED | DISPF_HIDEPOINTER));
  EXPECT_EQ(BitmapReadPixel(fill->bgpic->current.bitmap, 1023, 767, 0) & 0xFFFFFF, 0xFF8000u);
  // The back-fill window opens first, so that it lies behind.
  std::vector<intptr_t> widths;
  for (const test::AdapterCall& c : fake.Calls())
    if (c.slot == test::kOpenDisplay) widths.push_back(c.args[3]);
  EXPECT_EQ(widths, (std::vector<intptr_t>{1024, 320}));

  ASSERT_EQ(CallN("CloseDisplay", {1}), 0);
  EXPECT_EQ(d->backfillDisplay, nullptr);
  EXPECT_EQ(Displays(), displays);
  EXPECT_EQ(Pictures(), pictures);
  // Opened again, it gets a new one.
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  EXPECT_EQ(Displays(), displays + 1);
  ASSERT_EQ(CallN("CloseDisplay", {1}), 0);
  EXPECT_EQ(Displays(), displays);
}

TEST_F(BackfillTest, WindowedDisplayHasNone) {
  ASSERT_EQ(CreateWithBackfill(1, "windowed"), 0);
  const int displays = Displays();
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  EXPECT_EQ(Find(1)->backfillDisplay, nullptr);
  EXPECT_EQ(Displays(), displays);
}

// Gradient and texture back-fills equal the pictures the commands make at
// the monitor's size; the brush a texture loads or copies stays while the
// back-fill shows, and closing frees the display, its picture and the brush.
TEST_F(BackfillPictureTest, GradientAndTextureEqualTheCommandsPictures) {
  const std::string file = dir / "tile.png";
  ASSERT_EQ(Call("SaveBrush",
                 [&] {
                   VmPushNumber(vm, 5);
                   VmPushString(vm, file.c_str());
                   VmPushNumber(vm, 0);
                   VmPushNumber(vm, 1);
                 }),
            0);
  ASSERT_EQ(CallN("CreateGradientBGPic", {10, 0, 0xFF8000, 0x0040FF, 1024, 768}), 0);
  ASSERT_EQ(CallN("CreateTexturedBGPic", {11, 5, 1024, 768}), 0);
  struct Case {
    const char* name;
    std::initializer_list<std::pair<const char*, std::string>> backfill;
    int expected;
    int keptBrushes;
  };
  const Case cases[] = {
      {"gradient", {{"type", "gradient"}, {"startcolor", "16744448"}, {"endcolor", "16639"}}, 10, 0},
      {"texture of a brush", {{"type", "texture"}, {"brush", "5"}}, 11, 1},
      {"texture of a file", {{"type", "texture"}, {"brushfile", file}}, 11, 1},
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int displays = Displays() + 1, pictures = Pictures() + 1, brushes = Brushes();
    ASSERT_EQ(OpenWith(id, c.backfill), 0);
    ASSERT_NE(Shown(), nullptr);
    EXPECT_EQ(Differences(Shown(), Picture(c.expected)), 0);
    EXPECT_EQ(Displays(), displays + 1);
    EXPECT_EQ(Pictures(), pictures + 1);
    EXPECT_EQ(Brushes(), brushes + c.keptBrushes);
    ASSERT_EQ(CallN("CloseDisplay", {double(id++)}), 0);
    EXPECT_EQ(Displays(), displays);
    EXPECT_EQ(Pictures(), pictures);
    EXPECT_EQ(Brushes(), brushes);
  }
  // The script's brush is untouched by the copy that was tiled.
  EXPECT_EQ(BitmapReadPixel(Brush(5)->bitmap, 3, 2, 0) & 0xFFFFFF, uint32_t(3 * 0x170000 + 2 * 23));
}

// A picture back-fill lies over its colour at its position (centred by
// default, clipped at the edges, through the brush's mask), or fills the
// monitor when scaled.
TEST_F(BackfillPictureTest, PictureIsPlacedOverItsColourOrScaled) {
  ASSERT_EQ(OpenWith(1, {{"type", "picture"}, {"brush", "6"}, {"color", "1056816"}}), 0);
  const uint32_t back = 0x102030;
  EXPECT_EQ(At(462, 359), back);  // the brush's transparent pixel
  EXPECT_EQ(At(463, 359), 0xFF0000u);
  EXPECT_EQ(At(561, 408), 0x0000FFu);
  for (auto [x, y] : {std::pair{461, 380}, {562, 380}, {500, 358}, {500, 409}, {0, 0}, {1023, 767}})
    EXPECT_EQ(At(x, y), back) << x << "," << y;
  ASSERT_EQ(CallN("CloseDisplay", {1}), 0);

  ASSERT_EQ(
      OpenWith(2, {{"type", "picture"}, {"brush", "6"}, {"color", "1056816"}, {"x", "-60"}, {"y", "740"}}),
      0);
  EXPECT_EQ(At(0, 740), 0x0000FFu);  // brush column 60
  EXPECT_EQ(At(39, 767), 0x0000FFu);
  EXPECT_EQ(At(40, 740), back);
  EXPECT_EQ(At(0, 739), back);
  ASSERT_EQ(CallN("CloseDisplay", {2}), 0);

  ASSERT_EQ(CallN("CopyBrush", {6, 7}), 0);
  ASSERT_EQ(CallN("ScaleBrush", {7, 1024, 768}), 0);
  ASSERT_EQ(OpenWith(3, {{"type", "picture"}, {"brush", "6"}, {"color", "1056816"}, {"scalepicture", "1"}}),
            0);
  // The scaled brush where its mask is set, the colour where it is clear
  // (the transparent corner, grown with the brush).
  const BrushNode* scaled = Brush(7);
  int wrong = 0, clear = 0;
  for (int y = 0; y < 768; ++y) {
    for (int x = 0; x < 1024; ++x) {
      const bool visible = BitmapReadPixel(scaled->mask, x, y, 1) != 0;
      clear += !visible;
      wrong += At(x, y) != (visible ? BitmapReadPixel(scaled->bitmap, x, y, 0) & 0xFFFFFF : back);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(clear, 1);
  EXPECT_EQ(At(0, 0), back);
  EXPECT_EQ(Brush(6)->width, 100);  // the script's brush keeps its size
  ASSERT_EQ(CallN("CloseDisplay", {3}), 0);

  // A transparent colour: the brush's blue half shows the colour, its mask
  // replaced; the script's brush keeps its own.
  const int brushes = Brushes();
  ASSERT_EQ(OpenWith(4, {{"type", "picture"}, {"brush", "6"}, {"color", "1056816"}, {"transparency", "255"}}),
            0);
  EXPECT_EQ(Brushes(), brushes + 1);
  EXPECT_EQ(At(462, 359), 0xFF0000u);  // visible again: the mask is the colour's
  EXPECT_EQ(At(511, 380), 0xFF0000u);
  EXPECT_EQ(At(512, 380), back);
  EXPECT_EQ(At(561, 408), back);
  EXPECT_EQ(BitmapReadPixel(Brush(6)->mask, 0, 0, 1), 0u);
  ASSERT_EQ(CallN("CloseDisplay", {4}), 0);
  EXPECT_EQ(Brushes(), brushes);
}

// A back-fill that cannot be made fails the open and leaves nothing made.
TEST_F(BackfillPictureTest, FailedBackfillLeavesNothing) {
  const int pictures = Pictures(), brushes = Brushes();
  EXPECT_EQ(OpenWith(1, {{"type", "texture"}, {"brushfile", dir / "missing.png"}}), ERR_READFILE);
  EXPECT_EQ(Find(1)->state, DISPSTATE_CLOSED);
  EXPECT_EQ(Find(1)->backfillDisplay, nullptr);
  EXPECT_EQ(OpenWith(2, {{"type", "picture"}, {"brush", "99"}}), ERR_FINDBRUSH);
  EXPECT_EQ(Find(2)->backfillDisplay, nullptr);
  EXPECT_EQ(Displays(), 2);             // the two displays themselves
  EXPECT_EQ(Pictures(), pictures + 2);  // and their own pictures
  EXPECT_EQ(Brushes(), brushes);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A display's own picture (no "bgpic" named) in its colour, gradient or
// texture, equal to what the picture commands make, also when the display
// is made again at another size.
TEST_F(BackfillPictureTest, OwnPictureTakesTheFillStyleOfTheOptions) {
  auto create = [&](int id, std::initializer_list<std::pair<const char*, std::string>> rows) {
    return Call("CreateDisplay", [&] {
      VmPushNumber(vm, id);
      PushOptions(rows);
    });
  };
  auto own = [&](int id) { return Find(id)->bgpic->current.bitmap; };
  auto differences = [](Bitmap* a, Bitmap* b, int w, int h) {
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        n += (BitmapReadPixel(a, x, y, 0) & 0xFFFFFF) != (BitmapReadPixel(b, x, y, 0) & 0xFFFFFF);
    return n;
  };
  ASSERT_EQ(create(2, {{"width", "64"}, {"height", "48"}, {"color", "16711680"}}), 0);
  EXPECT_EQ(BitmapReadPixel(own(2), 0, 0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(BitmapReadPixel(own(2), 63, 47, 0) & 0xFFFFFF, 0xFF0000u);

  ASSERT_EQ(create(3, {{"width", "64"},
                       {"height", "48"},
                       {"fillstyle", "2"},
                       {"gradientstyle", "2"},
                       {"gradientangle", "90"},
                       {"gradientstartcolor", "255"},
                       {"gradientendcolor", "65280"}}),
            0);
  ASSERT_EQ(CallN("CreateGradientBGPic", {9, 2, 255, 65280, 64, 48, 90}), 0);
  EXPECT_EQ(differences(own(3), Picture(9), 64, 48), 0);
  EXPECT_NE(BitmapReadPixel(own(3), 0, 0, 0) & 0xFFFFFF, BitmapReadPixel(own(3), 63, 0, 0) & 0xFFFFFF);

  ASSERT_EQ(create(4, {{"width", "64"},
                       {"height", "48"},
                       {"fillstyle", "3"},
                       {"texturebrush", "5"},
                       {"texturex", "3"},
                       {"texturey", "7"}}),
            0);
  ASSERT_EQ(CallN("CreateTexturedBGPic", {10, 5, 64, 48, 3, 7}), 0);
  EXPECT_EQ(differences(own(4), Picture(10), 64, 48), 0);

  // At another size the picture is its old pixels scaled, as ScaleBGPic
  // scales a picture, and keeps its fill.
  ASSERT_EQ(CallN("SelectDisplay", {4}), 0);
  ASSERT_EQ(CallN("ChangeDisplaySize", {80, 30}), 0);
  ASSERT_EQ(CallN("CreateTexturedBGPic", {11, 5, 64, 48, 3, 7}), 0);
  ASSERT_EQ(CallN("ScaleBGPic", {11, 80, 30}), 0);
  EXPECT_EQ(Find(4)->bgpic->width, 80);
  EXPECT_EQ(Find(4)->bgpic->fill.kind, BGFILL_TEXTURE);
  EXPECT_EQ(differences(own(4), Picture(11), 80, 30), 0);

  // Refusals: no display is made.
  EXPECT_EQ(create(5, {{"fillstyle", "4"}}), ERR_WRONGUSAGE);
  EXPECT_EQ(create(5, {{"fillstyle", "3"}}), ERR_MISSINGPARAMTR);
  EXPECT_EQ(create(5, {{"fillstyle", "3"}, {"texturebrush", "77"}}), ERR_FINDBRUSH);
  EXPECT_EQ(create(5, {{"fillstyle", "2"}, {"gradientstyle", "9"}}), ERR_WRONGUSAGE);
  EXPECT_EQ(Find(5), nullptr);
}

}  // namespace
}  // namespace qz
