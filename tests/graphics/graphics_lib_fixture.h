// An open display (ID 1, 640 x 480 unless sized) on the fake display adapter
// with the graphics, brush and background picture libraries open, and any
// further libraries a test names, for tests that run the graphics commands.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "display/display_lib_fixture.h"
#include "display/graphics.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/object_registry.h"

namespace qz::test {

class GraphicsLibFixture : public DisplayLibFixture {
 protected:
  explicit GraphicsLibFixture(uint32_t adapterFlags = 0, int32_t width = 640, int32_t height = 480,
                              std::initializer_list<const LibraryModule*> more = {})
      : DisplayLibFixture(adapterFlags), width_(width), height_(height), more_(more) {}

  void SetUp() override {
    // Object counts walk the registered lists: start from none.
    FreeObjectRegistry();
    DisplayLibFixture::SetUp();
    if (HasFatalFailure()) return;
    // Installed as the player installs them: the display library looks up
    // what it asks of them (its pictures, hardware brushes and back buffers)
    // through their descriptors.
    std::vector<const LibraryModule*> installed = {&kGraphicsLibrary, &kBrushLibrary, &kBGPicLibrary};
    installed.insert(installed.end(), more_.begin(), more_.end());
    InstallLibraries(installed);
    ASSERT_EQ(OpenLibrary(vm, kGraphicsLibrary), 0);
    ASSERT_EQ(OpenLibrary(vm, kBrushLibrary), 0);
    ASSERT_EQ(OpenLibrary(vm, kBGPicLibrary), 0);
    for (const LibraryModule* library : more_) ASSERT_EQ(OpenLibrary(vm, *library), 0);
    ASSERT_EQ(Create(1, {{"width", std::to_string(width_)}, {"height", std::to_string(height_)}}), 0);
    ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
    display = Find(1);
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    // The displays go first: they free their pictures.
    DisplayLibFixture::TearDown();
    FreeLibrary(nullptr, kGraphicsLibrary);
    FreeLibrary(nullptr, kBrushLibrary);
    FreeLibrary(nullptr, kBGPicLibrary);
    for (const LibraryModule* library : more_) FreeLibrary(nullptr, *library);
    FreeObjectRegistry();
  }

  // Brush `id`, 100 x 50: the left half `left`, the right half `right`.
  BrushNode* AddBrush(int id, uint32_t left, uint32_t right) {
    Bitmap* b = BitmapNew(100, 50, 0, nullptr);
    BitmapFillRect(b, 0, 0, 50, 50, left);
    BitmapFillRect(b, 50, 0, 50, 50, right);
    BrushTemplate t;
    t.bitmap = b;
    t.width = t.rowLength = 100;
    t.height = 50;
    ObjectID objectId{id, nullptr};
    BrushNode* made = nullptr;
    EXPECT_EQ(AddBrushNode(&objectId, t, &made), 0);
    return made;
  }

  uint32_t At(int x, int y) { return BitmapReadPixel(display->screenBitmap, x, y, 0) & 0xFFFFFF; }

  // BrushToRGBArray(id, withAlpha) as a vector (empty when the call fails).
  std::vector<uint32_t> BrushArgb(int id, bool alpha) {
    if (Call("BrushToRGBArray", [&] {
          VmPushNumber(vm, id);
          VmPushNumber(vm, alpha ? 1 : 0);
        }) != 0)
      return {};
    std::vector<uint32_t> out;
    BrushNode* b = nullptr;
    FindBrush(vm, ObjectID{id, nullptr}, &b, FB_PENDING | FB_ACCEPT_HARDWARE);
    for (int i = 0; b != nullptr && i < b->width * b->height; ++i) {
      VmRawGetI(vm, -1, i);
      out.push_back(static_cast<uint32_t>(VmToNumber(vm, -1)));
      VmSetTop(vm, -2);
    }
    return out;
  }

  Display* display = nullptr;

 private:
  int32_t width_, height_;
  std::vector<const LibraryModule*> more_;
};

}  // namespace qz::test
