// The "graphics" library through its commands on an open display of the
// fake adapter: snapshots, pointers, clip regions, the frame limit, held
// refreshes, async-draw IDs, random colours and its run-time attributes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "base/error_codes.h"
#include "base/object_type_constants.h"
#include "display/display.h"
#include "graphics/graphics_lib_fixture.h"
#include "display/graphics.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics.h"
#include "graphics/core/graphics_constants.h"
#include "graphics/core/graphics_frames.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"
#include "runtime/object_registry.h"
#include "runtime/runtime_lists.h"
#include "support/temp_files.h"

namespace qz {
namespace {

using test::AdapterCall;
using test::kCreatePointer;
using test::kFreePointer;
using test::kGrabScreenPixels;
using test::kMovePointer;
using test::kSetPointer;
using test::kShowHidePointer;

uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

class GraphicsLibraryTest : public test::GraphicsLibFixture {
 protected:
  GraphicsLibraryTest() : GraphicsLibFixture(QZ_ADAPTER_GRABSCREEN) {}
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(AddBrush(1, 0xFF0000, 0xFF0000), nullptr);
  }
  void TearDown() override {
    SetFrameClock(nullptr);
    SetFrameRateLimit(kDefaultFrameRateLimit);
    GraphicsLibFixture::TearDown();
  }

  int Snapshot(const std::string& name, std::initializer_list<double> more) {
    return Call("SaveSnapshot", [&] {
      VmPushString(vm, name.c_str());
      for (double v : more) VmPushNumber(vm, v);
    });
  }
  double Number(int index) { return VmToNumber(vm, index); }

  testsupport::TempDir dir{"qzsnap"};
};

TEST_F(GraphicsLibraryTest, DisplaySnapshotIsTheBMPOfThePicture) {
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0x102030);
  BitmapFillRect(display->screenBitmap, 0, 479, 1, 1, 0xA1B2C3);  // bottom-left: first pixel stored
  BitmapFillRect(display->screenBitmap, 639, 0, 1, 1, 0x0D0E0F);  // top-right: last pixel stored
  ASSERT_EQ(Snapshot(dir / "d.bmp", {1}), 0);
  const std::string bytes = testsupport::ReadFile(dir / "d.bmp");
  ASSERT_EQ(bytes.size(), 921654u);
  EXPECT_EQ(Le32(bytes, 2), 921654u);
  EXPECT_EQ(Le32(bytes, 10), 54u);
  EXPECT_EQ(Le32(bytes, 14), 40u);
  EXPECT_EQ(Le32(bytes, 18), 640u);
  EXPECT_EQ(Le32(bytes, 22), 480u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[28]), 24);
  EXPECT_EQ(bytes.substr(54, 6), std::string("\xC3\xB2\xA1\x30\x20\x10", 6));
  EXPECT_EQ(bytes.substr(bytes.size() - 3), std::string("\x0F\x0E\x0D", 3));
}

// The window, with its borders, comes from the screen.
TEST_F(GraphicsLibraryTest, WindowSnapshotGrabsTheWindowWithItsBorders) {
  fake.SetGrabColor(0xFF336699);
  display->borderLeft = 4;
  display->borderTop = 20;
  display->borderWidth = 8;
  display->borderHeight = 24;
  const int32_t x = display->x, y = display->y;
  ASSERT_EQ(Snapshot(dir / "w.bmp", {}), 0);
  const AdapterCall* grab = fake.LastCall(kGrabScreenPixels);
  ASSERT_NE(grab, nullptr);
  EXPECT_EQ(grab->args[1], x - 4);
  EXPECT_EQ(grab->args[2], y - 20);
  EXPECT_EQ(grab->args[3], 648);
  EXPECT_EQ(grab->args[4], 504);
  const std::string bytes = testsupport::ReadFile(dir / "w.bmp");
  ASSERT_EQ(bytes.size(), 54u + 504u * 648u * 3u);
  EXPECT_EQ(bytes.substr(54, 3), "\x99\x66\x33");
}

TEST_F(GraphicsLibraryTest, SnapshotErrors) {
  struct Case {
    std::string file;
    std::initializer_list<double> args;
    int error;
  };
  const Case cases[] = {
      {dir / "m.bmp", {3}, ERR_WRONGUSAGE},
      {dir / "m.bmp", {-1}, ERR_WRONGUSAGE},
      {dir / "f.img", {1, 5}, ERR_UNKNOWNIMGOUT},
      {dir / "missing/x.bmp", {1}, ERR_WRITEFILE},
      // The options go through the same reader as a brush's: out of range
      // is refused before anything is written.
      {dir / "q.jpg", {1, 2, 101}, ERR_WRONGUSAGE},
      {dir / "q.jpg", {1, 2, -1}, ERR_WRONGUSAGE},
  };
  for (const Case& c : cases) EXPECT_EQ(Snapshot(c.file, c.args), c.error) << c.file;
  EXPECT_FALSE(std::filesystem::exists(dir / "q.jpg"));
  EXPECT_EQ(Call("SaveSnapshot",
                 [&] {
                   VmPushString(vm, (dir / "s.gif").c_str());
                   VmPushNumber(vm, 1);
                   VmPushNumber(vm, 3);
                   VmPushString(vm, "quality");
                 }),
            ERR_WRONGUSAGE);
  ASSERT_EQ(CallN("CloseDisplay", {1}), 0);
  EXPECT_EQ(Snapshot(dir / "c.bmp", {0}), ERR_CLOSEDDISPLAY);
  // The picture stays there to be saved while the window is closed.
  EXPECT_EQ(Snapshot(dir / "c.png", {1, 1}), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "c.bmp"));
}

TEST_F(GraphicsLibraryTest, StandardAndBrushPointers) {
  EXPECT_EQ(CallN("CreatePointer", {1, OBJ_POINTER, 2}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("CreatePointer", {1, OBJ_BGPIC, 1}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("CreatePointer", {1, OBJ_BRUSH, 9}), ERR_FINDBRUSH);
  EXPECT_EQ(CallN("CreatePointer", {1, OBJ_SPRITE, 1, 1}), ERR_FINDSPRITE);
  // Hot spots out of range: below 0 the middle, past the edge the last pixel.
  ASSERT_EQ(CallN("CreatePointer", {1, OBJ_BRUSH, 1, -1, 100}), 0);
  const AdapterCall* made = fake.LastCall(kCreatePointer);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->args[1], 100);
  EXPECT_EQ(made->args[2], 50);
  EXPECT_EQ(made->args[3], 50);
  EXPECT_EQ(made->args[4], 49);
  fake.FailNext(kCreatePointer);
  EXPECT_EQ(CallN("CreatePointer", {2, OBJ_BRUSH, 1}), ERR_POINTERIMG);

  ASSERT_EQ(CallN("SetPointer", {1}), 0);
  const AdapterCall* set = fake.LastCall(kSetPointer);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->args[1], 2);
  EXPECT_EQ(display->pointerKind, 2);
  // MovePointer centres the pointer's own size.
  ASSERT_EQ(CallN("MovePointer", {-100000, -100000}), 0);
  const AdapterCall* moved = fake.LastCall(kMovePointer);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->args[1], 270);
  EXPECT_EQ(moved->args[2], 215);

  // Freed while shown: gone for the script, its cursor kept until the
  // display shows another pointer.
  ASSERT_EQ(CallN("FreePointer", {1}), 0);
  EXPECT_EQ(CallN("SetPointer", {1}), ERR_FINDPOINTER);
  EXPECT_EQ(CallN("FreePointer", {1}), ERR_FINDPOINTER);
  EXPECT_EQ(fake.CallCount(kFreePointer), 0);
  ASSERT_EQ(CallN("CreatePointer", {2, OBJ_POINTER, 1}), 0);
  ASSERT_EQ(CallN("SetPointer", {2}), 0);
  EXPECT_EQ(fake.LastCall(kSetPointer)->args[1], 1);
  EXPECT_EQ(fake.CallCount(kFreePointer), 1);

  ASSERT_EQ(CallN("HidePointer", {}), 0);
  EXPECT_EQ(fake.LastCall(kShowHidePointer)->args[1], 0);
  EXPECT_NE(display->flags & DISPF_HIDEPOINTER, 0u);
  ASSERT_EQ(CallN("ShowPointer", {}), 0);
  EXPECT_EQ(fake.LastCall(kShowHidePointer)->args[1], 1);
  EXPECT_EQ(display->flags & DISPF_HIDEPOINTER, 0u);
}

TEST_F(GraphicsLibraryTest, ClipRegionsLimitDrawing) {
  EXPECT_EQ(CallN("SetClipRegion", {0}), 0);  // none set: no error
  EXPECT_EQ(CallN("CreateClipRegion", {1, 99, 0, 0, 10, 10}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("SetClipRegion", {4}), ERR_FINDCLIPREGION);
  ASSERT_EQ(CallN("CreateClipRegion", {1, OBJ_BOX, 10, 20, 100, 50}), 0);
  ASSERT_EQ(CallN("SetClipRegion", {1}), 0);
  EXPECT_NE(display->bgpic->activeClip, nullptr);
  EXPECT_EQ(display->marginLeft, 10);
  EXPECT_EQ(display->marginRight, 109);
  ASSERT_EQ(CallN("DisplayBrush", {1, 0, 0}), 0);
  EXPECT_EQ(At(9, 25), 0u);
  EXPECT_EQ(At(10, 20), 0xFF0000u);
  EXPECT_EQ(At(99, 49), 0xFF0000u);
  // Special positions resolve inside the region.
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0);
  ASSERT_EQ(CallN("DisplayBrush", {1, -80000, 0}), 0);
  EXPECT_EQ(At(109, 20), 0xFF0000u);
  EXPECT_EQ(At(110, 20), 0u);

  // A region reaching past the picture cannot be active.
  ASSERT_EQ(CallN("CreateClipRegion", {2, OBJ_BOX, 600, 0, 100, 10}), 0);
  EXPECT_EQ(CallN("SetClipRegion", {2}), ERR_WRONGCLIPREG);
  EXPECT_NE(display->bgpic->activeClip, nullptr);

  // Freeing the active region stops the clipping.
  ASSERT_EQ(CallN("FreeClipRegion", {1}), 0);
  EXPECT_EQ(display->bgpic->activeClip, nullptr);
  EXPECT_EQ(CallN("FreeClipRegion", {1}), ERR_FINDCLIPREGION);
  ASSERT_EQ(CallN("SetClipRegion", {0}), 0);
  EXPECT_EQ(display->marginRight, 639);
}

TEST_F(GraphicsLibraryTest, HeldRefreshes) {
  // Unforced on a display that does not scale: nothing to hold.
  ASSERT_EQ(CallN("BeginRefresh", {}), 0);
  EXPECT_FALSE(InBeginRefresh(display));
  ASSERT_EQ(CallN("BeginRefresh", {1}), 0);
  EXPECT_TRUE(InBeginRefresh(display));
  EXPECT_EQ(CallN("BeginRefresh", {1}), ERR_WRONGUSAGE);
  ASSERT_EQ(CallN("EndRefresh", {}), 0);
  EXPECT_FALSE(InBeginRefresh(display));
  EXPECT_EQ(CallN("EndRefresh", {}), 0);
}

// 100 frames at 50 per second take two seconds of the limiter's clock.
int64_t g_now = 0;
TEST_F(GraphicsLibraryTest, VWaitKeepsTheFrameRate) {
  g_now = 1000000000;
  const FrameClock clock{[] { return g_now; }, [](uint32_t ms) { g_now += int64_t{ms} * 1000; }};
  SetFrameClock(&clock);
  ASSERT_EQ(CallN("SetFPSLimit", {0}), 0);
  ASSERT_EQ(CallN("GetFPSLimit", {}), 0);
  EXPECT_EQ(Number(-1), 60);
  ASSERT_EQ(CallN("SetFPSLimit", {50.9}), 0);
  ASSERT_EQ(CallN("GetFPSLimit", {}), 0);
  EXPECT_EQ(Number(-1), 50);
  const int64_t start = g_now;
  for (int i = 0; i < 101; ++i) ASSERT_EQ(CallN("VWait", {}), 0);
  EXPECT_NEAR(static_cast<double>(g_now - start) / 1e6, 2.0, 0.001);
  // After a pause of more than a second the next frame starts at once.
  g_now += 1500000;
  const int64_t paused = g_now;
  ASSERT_EQ(CallN("VWait", {}), 0);
  EXPECT_EQ(g_now, paused);
}

TEST_F(GraphicsLibraryTest, AsyncDrawsVideoTimeAndRandomColours) {
  EXPECT_EQ(CallN("AsyncDrawFrame", {5}), ERR_FINDASYNCDRAW);
  EXPECT_EQ(CallN("FinishAsyncDraw", {5}), ERR_FINDASYNCDRAW);
  EXPECT_EQ(CallN("CancelAsyncDraw", {5}), ERR_FINDASYNCDRAW);
  ASSERT_EQ(CallN("DumpVideoTime", {}), 0);
  EXPECT_EQ(Number(-1), -1);
  // The table's ends and a grey, channels widened by 17.
  EXPECT_EQ(RandomColour(0.0), 0xCCCCCCu);
  EXPECT_EQ(RandomColour(2.0 / 246), 0xFFFFFFu);
  EXPECT_EQ(RandomColour(0.99999), 0xCC00FFu);
  EXPECT_EQ(RandomColour(64.0 / 246), 0xFFFF00u);
  ASSERT_EQ(CallN("GetRandomColor", {}), 0);
  const auto c = static_cast<uint32_t>(Number(-1));
  EXPECT_EQ(c & 0x0F0F0F, (c >> 4) & 0x0F0F0F);  // every channel n * 17
}

TEST_F(GraphicsLibraryTest, RunTimeAttributesFourAndSix) {
  int32_t intensity = 0, mask = 0;
  ASSERT_EQ(GetRuntimeAttrs(vm, {{kAttrAlphaIntensity, &intensity}, {kAttrMaskMode, &mask}}), 2);
  EXPECT_EQ(intensity, 128);
  EXPECT_EQ(mask, CurrentDrawState().maskMode);
  ASSERT_EQ(SetRuntimeAttrs(vm, {{kAttrAlphaIntensity, 200}, {kAttrMaskMode, 3}}), 2);
  GetRuntimeAttrs(vm, {{kAttrAlphaIntensity, &intensity}, {kAttrMaskMode, &mask}});
  EXPECT_EQ(intensity, 200);
  EXPECT_EQ(mask, 3);
  EXPECT_EQ(CurrentDrawState().maskMode, 3);
  SetRuntimeAttrs(vm, {{kAttrAlphaIntensity, -1}});
  GetRuntimeAttrs(vm, {{kAttrAlphaIntensity, &intensity}});
  EXPECT_EQ(intensity, -1);
  SetRuntimeAttrs(vm, {{kAttrMaskMode, 2}});
}

// GetRealColor answers the colour as a screen of the current depth shows it.
// The screen's depth is that of the bitmaps' layout, which follows the
// screen (the platform's colour-depth attribute answers 32 whatever it is).
TEST_F(GraphicsLibraryTest, RealColoursFollowTheScreensDepth) {
  const struct {
    int32_t format;
    uint32_t in, out;
  } cases[] = {
      {PIXFMT_RGB565, 0xFFFFFF, 16317688},  // 5, 6 and 5 bits
      {PIXFMT_RGB565, 0x123457, 0x103450},
      {PIXFMT_RGB555, 0xFFFFFF, 0xF8F8F8},
      {PIXFMT_RGB24, 0x123457, 0x123457},
      {PIXFMT_BGRA32, 0xFFFFFF, 0xFFFFFF},
      {-1, 0xFFFFFF, 0xFFFFFF},  // unset: 32 bits
  };
  const int32_t saved = GetGlobalPixelFormat();
  for (const auto& c : cases) {
    SetGlobalPixelFormat(c.format);
    ASSERT_EQ(CallN("GetRealColor", {static_cast<double>(c.in)}), 0);
    EXPECT_EQ(static_cast<uint32_t>(Number(-1)), c.out) << c.format << " " << c.in;
  }
  SetGlobalPixelFormat(saved);
}

TEST_F(GraphicsLibraryTest, ConstantsAndCommands) {
  int count = 0;
  for (const VmConstantEntry* e = kGraphicsConstants; e->name != nullptr; ++e) ++count;
  // The object type names come from the type table, not the library's own.
  EXPECT_EQ(count + static_cast<int>(ScriptObjectTypeConstants().size()), 186);
  VmPushString(vm, "constants");
  VmRawGet(vm, VM_REGISTRYINDEX);
  ASSERT_EQ(VmType(vm, -1), VM_TTABLE);
  for (auto [name, value] : {std::pair{"brush", 3},
                             {"shape", 28},
                             {"mask", 28},
                             {"sprite_vs_brush", 58},
                             {"menu", 57},
                             {"center", -100000}}) {
    VmPushString(vm, name);
    VmRawGet(vm, -2);
    EXPECT_EQ(VmToNumber(vm, -1), value) << name;
    VmSetTop(vm, -2);
  }
  VmSetTop(vm, 0);
  for (const char* name : {"VWait", "SaveSnapshot", "CreatePointer", "SetClipRegion", "GetRandomColor",
                           "BeginRefresh", "EndRefresh", "DumpVideoTime", "AsyncDrawFrame"}) {
    std::string lower(name);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    VmPushString(vm, lower.c_str());
    VmGetTable(vm, VM_GLOBALSINDEX);
    EXPECT_EQ(VmType(vm, -1), VM_TFUNCTION) << name;
    VmSetTop(vm, 0);
  }
}

}  // namespace
}  // namespace qz
