// Double buffering that the display adapter holds itself: asked for with
// the hardware argument when the adapter keeps no offscreen bitmaps. The
// adapter is told when it begins, ends and flips, drawing reaches its window
// at once, and Cls goes to the adapter's clear.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/error_codes.h"
#include "display/attributes.h"
#include "display/display.h"
#include "graphics/draw.h"
#include "graphics/graphics_lib_fixture.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"

namespace qz {
namespace {

class AdapterDoubleBufferTest : public test::GraphicsLibFixture {
 protected:
  AdapterDoubleBufferTest() : GraphicsLibFixture(0, 320, 200, {&kDrawLibrary}) {}

  int BeginHardware() {
    return Call("BeginDoubleBuffer", [&] { VmPushBoolean(vm, true); });
  }
  std::array<double, 3> OutputDevice() {
    EXPECT_EQ(CallN("GetAttribute", {OBJ_DISPLAY, 1, ATTROUTPUTDEVICE}), 0);
    return {VmToNumber(vm, -3), VmToNumber(vm, -2), VmToNumber(vm, -1)};
  }
  intptr_t Window() const { return reinterpret_cast<intptr_t>(display->window); }
};

TEST_F(AdapterDoubleBufferTest, TheAdapterBeginsFlipsAndEndsItAndTakesTheDrawingAtOnce) {
  BrushNode* brush = AddBrush(2, 0xFF0000, 0x0000FF);
  ASSERT_NE(brush, nullptr);
  fake.ClearCalls();
  ASSERT_EQ(BeginHardware(), 0);
  ASSERT_EQ(fake.CallCount(test::kBeginDoubleBuffer), 1);
  EXPECT_EQ(fake.LastCall(test::kBeginDoubleBuffer)->args[0], Window());
  // No back buffer of ours; the display reports the double buffer.
  EXPECT_EQ(display->backBuffers[0], nullptr);
  EXPECT_EQ(display->hwDoubleBuffer, 1u);
  EXPECT_EQ(OutputDevice(), (std::array<double, 3>{OBJ_DOUBLEBUFFER, 0, 0}));
  EXPECT_EQ(BeginHardware(), ERR_ENDDOUBLEBUFFER);
  EXPECT_EQ(CallN("CloseDisplay", {1}), ERR_HWDBFREEDISP);

  // A brush goes to the window now (the adapter holds it for its Flip) and
  // into the display's picture; nothing waits in a dirty list of ours.
  fake.ClearCalls();
  ASSERT_EQ(CallN("DisplayBrush", {2, 10, 20}), 0);
  EXPECT_GT(fake.CallCount(test::kBltBitMap), 0);
  EXPECT_EQ(At(10, 20), 0xFF0000u);
  EXPECT_EQ(At(109, 69), 0x0000FFu);
  EXPECT_EQ(display->dirtyRects.count, 0);
  // A one-pixel line is drawn on the window directly.
  fake.ClearCalls();
  ASSERT_EQ(CallN("Line", {0, 100, 9, 100, 0x00FF00}), 0);
  ASSERT_EQ(fake.CallCount(test::kLine), 1);
  EXPECT_EQ(fake.LastCall(test::kLine)->args[0], Window());
  EXPECT_EQ(At(5, 100), 0x00FF00u);

  // Flip hands the adapter its wait flag as tag 1; the adapter waits.
  fake.ClearCalls();
  ASSERT_EQ(Call("Flip", [&] { VmPushBoolean(vm, true); }), 0);
  ASSERT_EQ(fake.CallCount(test::kFlip), 1);
  const test::AdapterCall* flip = fake.LastCall(test::kFlip);
  ASSERT_EQ(flip->args.size(), 4u);
  EXPECT_EQ(flip->args[0], Window());
  EXPECT_EQ(flip->args[2], 1);
  EXPECT_EQ(flip->args[3], 1);
  ASSERT_EQ(Call("Flip"), 0);
  EXPECT_EQ(fake.LastCall(test::kFlip)->args[3], 0);
  EXPECT_EQ(fake.CallCount(test::kBltBitMap), 0);

  // Cls: the adapter's clear gets the colour's low 24 bits, and the
  // display's picture takes it as after a Flip of our own buffer.
  fake.ClearCalls();
  ASSERT_EQ(CallN("Cls", {static_cast<double>(0x80123456u)}), 0);
  ASSERT_EQ(fake.CallCount(test::kCls), 1);
  EXPECT_EQ(fake.LastCall(test::kCls)->args[0], Window());
  EXPECT_EQ(fake.LastCall(test::kCls)->args[1], 0x123456);
  EXPECT_EQ(At(10, 20), 0x123456u);
  EXPECT_EQ(At(319, 199), 0x123456u);

  // A Select made meanwhile parks it; Flip still goes to the adapter.
  ASSERT_EQ(CallN("SelectBrush", {2}), 0);
  EXPECT_EQ(display->hwDoubleBuffer, 0u);
  ASSERT_EQ(CallN("Cls", {0x00FF00}), 0);
  EXPECT_EQ(BitmapReadPixel(brush->bitmap, 0, 0, 0) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(fake.CallCount(test::kCls), 1);
  ASSERT_EQ(Call("Flip"), 0);
  EXPECT_EQ(fake.CallCount(test::kFlip), 1);
  ASSERT_EQ(Call("EndSelect"), 0);
  EXPECT_EQ(display->hwDoubleBuffer, 1u);

  fake.ClearCalls();
  ASSERT_EQ(Call("EndDoubleBuffer"), 0);
  ASSERT_EQ(fake.CallCount(test::kEndDoubleBuffer), 1);
  EXPECT_EQ(fake.LastCall(test::kEndDoubleBuffer)->args[0], Window());
  EXPECT_EQ(display->outputType, uint32_t{OBJ_DISPLAY});
  EXPECT_EQ(display->doubleBuffer | display->doubleBufferHardware | display->hwDoubleBuffer, 0u);
  EXPECT_EQ(At(10, 20), 0x123456u);
  EXPECT_EQ(Call("Flip"), ERR_NODOUBLEBUFFER);
  EXPECT_EQ(fake.CallCount(test::kFlip), 0);
  // Without the hardware argument the buffer is ours, as always.
  ASSERT_EQ(Call("BeginDoubleBuffer"), 0);
  EXPECT_NE(display->backBuffers[0], nullptr);
  EXPECT_EQ(fake.CallCount(test::kBeginDoubleBuffer), 0);
  ASSERT_EQ(Call("EndDoubleBuffer"), 0);
}

TEST_F(AdapterDoubleBufferTest, RefusalsLeaveTheOutputAsItWas) {
  // The adapter's own refusal is the command's error.
  fake.SetResult(test::kBeginDoubleBuffer, ERR_DISPLAYADAPTERSUPPORT);
  EXPECT_EQ(BeginHardware(), ERR_DISPLAYADAPTERSUPPORT);
  fake.SetResult(test::kBeginDoubleBuffer, 0);
  EXPECT_EQ(display->outputType, uint32_t{OBJ_DISPLAY});
  EXPECT_EQ(display->doubleBuffer | display->hwDoubleBuffer, 0u);
  EXPECT_EQ(Call("Flip"), ERR_NODOUBLEBUFFER);

  // A display that satellites mirror.
  DisplaySatellite* satellite = nullptr;
  ASSERT_EQ(AttachSatellite(
                display, [](QzDisplaySatellite*, int32_t, void*, void*) -> int { return 0; }, nullptr,
                nullptr, 0, &satellite),
            0);
  fake.ClearCalls();
  EXPECT_EQ(BeginHardware(), ERR_SATELLITE);
  EXPECT_EQ(fake.CallCount(test::kBeginDoubleBuffer), 0);
  RemoveDisplayHook(satellite);

  // A closed display.
  ASSERT_EQ(CallN("CloseDisplay", {1}), 0);
  EXPECT_EQ(BeginHardware(), ERR_CLOSEDDISPLAY);
  EXPECT_EQ(fake.CallCount(test::kBeginDoubleBuffer), 0);
  EXPECT_EQ(display->doubleBuffer, 0u);

  // The adapter's error ending it is reported; the output is the display's
  // again all the same.
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  ASSERT_EQ(BeginHardware(), 0);
  fake.SetResult(test::kEndDoubleBuffer, ERR_DISPLAYADAPTERSUPPORT);
  EXPECT_EQ(Call("EndDoubleBuffer"), ERR_DISPLAYADAPTERSUPPORT);
  EXPECT_EQ(display->outputType, uint32_t{OBJ_DISPLAY});
  EXPECT_EQ(display->doubleBuffer | display->hwDoubleBuffer, 0u);
}

TEST_F(AdapterDoubleBufferTest, ItsBackBuffersTakeTheDisplaysNewSize) {
  ASSERT_NE(AddBrush(2, 0xFF0000, 0x0000FF), nullptr);
  // Not double buffering: the adapter's buffers are not the player's concern.
  ASSERT_EQ(CallN("ChangeDisplaySize", {400, 300}), 0);
  EXPECT_EQ(fake.CallCount(test::kChangeBufferSize), 0);
  ASSERT_EQ(BeginHardware(), 0);
  fake.ClearCalls();
  ASSERT_EQ(CallN("ChangeDisplaySize", {480, 360}), 0);
  ASSERT_EQ(fake.CallCount(test::kChangeBufferSize), 1);
  EXPECT_EQ(fake.LastCall(test::kChangeBufferSize)->args, (std::vector<intptr_t>{Window(), 480, 360, 0, 0}));
  // The same size again changes nothing.
  ASSERT_EQ(CallN("ChangeDisplaySize", {480, 360}), 0);
  EXPECT_EQ(fake.CallCount(test::kChangeBufferSize), 1);
  // Also while a Select parks the double buffer; the adapter's refusal is
  // the command's error (the display has its new size all the same).
  ASSERT_EQ(CallN("SelectBrush", {2}), 0);
  fake.SetResult(test::kChangeBufferSize, ERR_DISPLAYADAPTERSUPPORT);
  EXPECT_EQ(CallN("ChangeDisplaySize", {320, 200}), ERR_DISPLAYADAPTERSUPPORT);
  EXPECT_EQ(fake.CallCount(test::kChangeBufferSize), 2);
  EXPECT_EQ(display->width, 320);
  fake.SetResult(test::kChangeBufferSize, 0);
  ASSERT_EQ(Call("EndSelect"), 0);
  ASSERT_EQ(Call("EndDoubleBuffer"), 0);
}

// The hardware argument of BeginDoubleBuffer and the wait argument of Flip
// as a script writes them: 0 and False off, 1 and True on, left out off.
TEST_F(AdapterDoubleBufferTest, ZeroAndFalseAreOffInBothFlags) {
  struct Value {
    const char* name;
    void (*push)(VmState*);
    bool on;
  };
  const Value values[] = {
      {"none", [](VmState*) {}, false},
      {"0", [](VmState* vm) { VmPushNumber(vm, 0); }, false},
      {"1", [](VmState* vm) { VmPushNumber(vm, 1); }, true},
      {"boolean false", [](VmState* vm) { VmPushBoolean(vm, 0); }, false},
      {"boolean true", [](VmState* vm) { VmPushBoolean(vm, 1); }, true},
  };
  for (const Value& hardware : values) {
    fake.ClearCalls();
    ASSERT_EQ(Call("BeginDoubleBuffer", [&] { hardware.push(vm); }), 0) << hardware.name;
    EXPECT_EQ(fake.CallCount(test::kBeginDoubleBuffer), hardware.on ? 1 : 0) << hardware.name;
    EXPECT_EQ(display->hwDoubleBuffer, hardware.on ? 1u : 0u) << hardware.name;
    if (hardware.on) {
      for (const Value& wait : values) {
        ASSERT_EQ(Call("Flip", [&] { wait.push(vm); }), 0) << wait.name;
        EXPECT_EQ(fake.LastCall(test::kFlip)->args[3], wait.on ? 1 : 0) << wait.name;
      }
    }
    ASSERT_EQ(Call("EndDoubleBuffer"), 0);
  }
}

}  // namespace
}  // namespace qz
