// The drawing table (T3) as a C plug-in calls it: images through the
// built-in loaders, brushes held, copied and painted, bitmap locks and
// reads, drawing into the plug-in's own buffers, and the display calls,
// on an open display of the fake adapter.
#include "app/host_tables.h"
#include "plugins/plugin_border.h"
#include "plugins/plugins.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "graphics/graphics_lib_fixture.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"

#include "support/plugin_host.h"
#include "support/plugin_kit.h"
#include "support/png_fixture.h"
#include "support/temp_files.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qz {
namespace {

class HostDrawing : public test::GraphicsLibFixture {
 protected:
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    if (HasFatalFailure()) return;
    const std::string path = dir / "drawplug.qzp";
    ASSERT_TRUE(testsupport::InstallTestPlugin("drawplug", path, ""));
    std::uint32_t caps = 0;
    ASSERT_EQ(LoadPluginLibrary(path.c_str(), &caps, &record_), 0);
    ASSERT_EQ(OpenPluginLibrary(vm, record_->info, true, true), 0);
    SetPluginScriptState(vm);
  }
  void TearDown() override {
    GraphicsLibFixture::TearDown();
    SetPluginScriptState(nullptr);
    if (record_ != nullptr) UnloadPlugin(record_);
  }
  template <typename F>
  F Fn(const char* name) {
    void* f = dlsym(record_->library, name);
    EXPECT_NE(f, nullptr) << name;
    return reinterpret_cast<F>(f);
  }
  // The command's results as numbers (an error as {-code}).
  std::vector<double> Results(const char* name, std::initializer_list<double> args) {
    const int code = CallN(name, args);
    if (code != 0) return {-double(code)};
    std::vector<double> out;
    for (int i = 1; i <= VmGetTop(vm); ++i) out.push_back(VmToNumber(vm, i));
    return out;
  }
  BrushNode* Brush(int id) {
    BrushNode* b = nullptr;
    FindBrush(vm, ObjectID{id, nullptr}, &b, FB_PENDING);
    return b;
  }
  uint32_t Px(int id, int x, int y) { return BitmapReadPixel(Brush(id)->bitmap, x, y, 0) & 0xFFFFFF; }

  testsupport::TempDir dir;
  QzPluginRecord* record_ = nullptr;
};

using Numbers = std::vector<double>;

TEST_F(HostDrawing, ImagesComeAsDecodedOrWithRedAndBlueSwapped) {
  const std::uint32_t withAlpha[] = {0x80112233, 0xFF000000, 0x00FFFFFF, 0x12345678, 0, 0};
  const std::string a = dir / "a.png", b = dir / "b.png";
  ASSERT_EQ(test::SavePngFile(a, withAlpha, 3, 2, true), 0);
  ASSERT_EQ(test::SavePngFile(b, withAlpha, 3, 2, false), 0);
  // Width, height, alpha flag, the first word as decoded and as handed out.
  VmSetTop(vm, 0);
  auto facts = [&](const std::string& file) {
    EXPECT_EQ(Call("ImageFacts", [&] { VmPushString(vm, file.c_str()); }), 0);
    Numbers out;
    for (int i = 1; i <= VmGetTop(vm); ++i) out.push_back(VmToNumber(vm, i));
    return out;
  };
  EXPECT_EQ(facts(a), (Numbers{3, 2, 1, double(0x80112233u), double(0x80332211u)}));
  // Without alpha the top byte becomes 255 unless the words are kept raw.
  const Numbers plain = facts(b);
  ASSERT_EQ(plain.size(), 5u);
  EXPECT_EQ(plain[2], 0);
  EXPECT_EQ(uint32_t(plain[3]) & 0xFFFFFF, 0x112233u);
  EXPECT_EQ(plain[4], double(0xFF332211u));
  EXPECT_TRUE(facts((dir / "missing.png")).empty());
}

TEST_F(HostDrawing, AWriteLockedBrushIsChangedInPlaceAndCannotBeFreedMeanwhile) {
  AddBrush(5, 0x102030, 0x405060);
  EXPECT_EQ(Results("InvertBrush", {5}), (Numbers{5000, ERR_LOCKEDOBJ}));
  EXPECT_EQ(Px(5, 0, 0), 0xEFDFCFu);
  EXPECT_EQ(Px(5, 99, 49), 0xBFAF9Fu);
  EXPECT_EQ(Brush(5)->locked, 0);  // released at unlock
  // A brush the script holds refuses a write lock; reading still works.
  Brush(5)->locked = 1;
  EXPECT_EQ(Results("InvertBrush", {5}), (Numbers{-1}));
  EXPECT_EQ(Results("BitmapFacts", {5}).size(), 6u);
  Brush(5)->locked = 0;
  EXPECT_EQ(Results("FreeBrushCode", {5}), (Numbers{0}));
  EXPECT_EQ(Results("InvertBrush", {5}), (Numbers{-1}));
  EXPECT_EQ(Results("FreeBrushCode", {5}), (Numbers{ERR_FINDBRUSH}));
}

TEST_F(HostDrawing, BrushesAreCopiedThroughTheirArgbWords) {
  AddBrush(1, 0x102030, 0x405060);
  EXPECT_EQ(Results("CopyBrush", {1, 2}), (Numbers{0}));
  ASSERT_NE(Brush(2), nullptr);
  EXPECT_EQ(Brush(2)->width, 100);
  EXPECT_EQ(Brush(2)->alpha, nullptr);
  EXPECT_EQ(Px(2, 49, 0), 0x102030u);
  EXPECT_EQ(Px(2, 50, 49), 0x405060u);
  // With alpha the top bytes (255: the source has no alpha) become a plane.
  EXPECT_EQ(Results("CopyBrush", {1, 2, 1}), (Numbers{0}));  // replaces brush 2
  ASSERT_NE(Brush(2)->alpha, nullptr);
  uint32_t* words = BitmapSetToARGB(Brush(2)->bitmap, Brush(2)->mask, Brush(2)->alpha, 0, 0, 100, 50);
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words[0], 0xFF102030u);
  MemFree(words);
  // Number 0: an automatic ID comes back.
  ASSERT_EQ(Call("CopyBrush",
                 [&] {
                   VmPushNumber(vm, 1);
                   VmPushNumber(vm, 0);
                 }),
            0);
  ASSERT_EQ(VmGetTop(vm), 2);
  BrushNode* automatic = nullptr;
  EXPECT_EQ(FindBrush(vm, ObjectID{0, VmToUserdata(vm, 2)}, &automatic, 0), 0);
  EXPECT_EQ(Results("CopyBrush", {7, 8}), (Numbers{-1}));
}

TEST_F(HostDrawing, BitmapSlotsReachTheBrushesBitmap) {
  AddBrush(5, 0x102030, 0x405060);
  // Size, the brush found from the bitmap, the first pixel under a bitmap
  // lock and through ReadBitmapARGB, and an RGB565 round trip.
  EXPECT_EQ(Results("BitmapFacts", {5}), (Numbers{100, 50, 5, 0x102030, 0x102030, 0x103450}));
}

// The buffer drawing slots on buffers of both pixel sizes, with a row
// longer than the width whose tail must stay as it was.
TEST_F(HostDrawing, DrawingIntoABufferIsClippedToItsSize) {
  auto draw = Fn<int (*)(void*, intptr_t, intptr_t, intptr_t, intptr_t)>("DrawInto");
  for (int32_t format : {int32_t(PIXFMT_BGRA32), int32_t(PIXFMT_RGB565)}) {
    SCOPED_TRACE(format);
    const int w = 6, h = 5, row = 8, bytes = GetPixelFormatBytes(format);
    std::vector<uint8_t> buffer(static_cast<size_t>(row * h * bytes), 0xAB);
    ASSERT_EQ(draw(buffer.data(), w, h, row, format), 111010);
    auto at = [&](int x, int y) {
      uint32_t v = 0;
      std::memcpy(&v, &buffer[static_cast<size_t>((y * row + x) * bytes)], static_cast<size_t>(bytes));
      return PixelToColor(v, format, 0) & 0xF8FCF8;
    };
    EXPECT_EQ(at(0, 0), 0xF80000u);
    EXPECT_EQ(at(w - 1, 0), 0xF80000u);
    EXPECT_EQ(at(0, 1), 0x00FC00u);
    EXPECT_EQ(at(w - 1, 1), 0x00FC00u);
    EXPECT_EQ(at(w - 1, h - 1), 0x0000F8u);
    EXPECT_EQ(at(0, h - 2), 0xF8FCF8u);  // inside the triangle
    EXPECT_EQ(at(3, h - 3), 0xF80000u);  // outside it
    for (int y = 0; y < h; ++y)
      for (int x = w; x < row; ++x)
        for (int k = 0; k < bytes; ++k)
          EXPECT_EQ(buffer[static_cast<size_t>((y * row + x) * bytes + k)], 0xAB) << x << "," << y;
  }
  // Three-byte pixels, a row shorter than the width: nothing drawn.
  std::vector<uint8_t> buffer(6 * 5 * 4, 0xAB);
  EXPECT_EQ(draw(buffer.data(), 6, 5, 6, PIXFMT_RGB24), 0);
  EXPECT_EQ(draw(buffer.data(), 6, 5, 5, PIXFMT_BGRA32), 0);
  EXPECT_EQ(draw(buffer.data(), 0, 5, 6, PIXFMT_BGRA32), 0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(6 * 5 * 4, 0xAB));
}

TEST_F(HostDrawing, ABrushIsPaintedThroughItsLock) {
  AddBrush(5, 0x102030, 0x405060);
  EXPECT_EQ(Results("PaintBrush", {5}), (Numbers{111010}));
  EXPECT_EQ(Px(5, 50, 0), 0xFF0000u);
  EXPECT_EQ(Px(5, 50, 1), 0x00FF00u);
  EXPECT_EQ(Px(5, 99, 49), 0x0000FFu);
  EXPECT_EQ(Px(5, 0, 48), 0xFFFFFFu);
}

TEST_F(HostDrawing, DisplaysAnswerTheirSizeAndTakeSatellites) {
  EXPECT_EQ(Results("DisplayFacts", {1}), (Numbers{640, 480, 2, 640, 480}));
  EXPECT_EQ(Results("DisplayFacts", {9}), Numbers{});

  using Attach = QzDisplaySatellite* (*)(const QzObjectIDArg*, intptr_t*);
  const QzObjectIDArg one{1, nullptr}, nine{9, nullptr};
  intptr_t width = 0;
  QzDisplaySatellite* sat = Fn<Attach>("DrawAttach")(&one, &width);
  ASSERT_NE(sat, nullptr);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(Fn<Attach>("DrawAttach")(&nine, &width), nullptr);
  NotifySatellitesSize(display);
  EXPECT_EQ(Fn<int (*)(int)>("DrawCalls")(QZ_SATCODE_SIZE), 1);
  EXPECT_EQ(Fn<int (*)(QzDisplaySatellite*, int)>("DrawFeedKey")(sat, 65), 0);
  EXPECT_EQ(Fn<int (*)(QzDisplaySatellite*)>("DrawRefresh")(sat), 0);
  int notAWindow = 0;
  EXPECT_EQ(Fn<int (*)(void*)>("DrawRefreshHandle")(&notAWindow), ERR_FINDDISPLAY);
  Fn<void (*)(QzDisplaySatellite*)>("DrawDetach")(sat);
  NotifySatellitesSize(display);
  EXPECT_EQ(Fn<int (*)(int)>("DrawCalls")(QZ_SATCODE_SIZE), 1);
  // A plug-in without the display-adapter capability cannot install one.
  EXPECT_EQ(Fn<int (*)(int)>("DrawInstallAdapter")(1), ERR_WRONGUSAGE);
  EXPECT_EQ(Fn<int (*)(int)>("DrawInstallAdapter")(0), ERR_WRONGUSAGE);
  EXPECT_EQ(Fn<intptr_t (*)()>("DrawUnserved")(), 0);
}

}  // namespace
}  // namespace qz
