// The text library's tests on a fake-adapter display: display 1, 320 x 240,
// open and black, with the graphics, brush, picture, layers and text
// libraries open.
#pragma once

#include <gtest/gtest.h>

#include "display/display.h"
#include "display/display_lib_fixture.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "graphics/layers_library.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/object_registry.h"
#include "text/text.h"

namespace qz::test {

class TextDisplayFixture : public DisplayLibFixture {
 protected:
  int OpenLibraries() override {
    return runtime.OpenLibraries({&kEventLibrary, &kDisplayLibrary, &kGraphicsLibrary, &kBrushLibrary,
                                  &kBGPicLibrary, &kLayersLibrary, &kTextLibrary});
  }
  void SetUp() override {
    FreeObjectRegistry();
    DisplayLibFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(InitTextDefaults(vm), 0);
    ASSERT_EQ(Create(1, {{"width", "320"}, {"height", "240"}}), 0);
    ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
    display = Find(1);
    ASSERT_NE(display, nullptr);
    BitmapFillRect(display->screenBitmap, 0, 0, 320, 240, 0);
  }
  void TearDown() override {
    DisplayLibFixture::TearDown();
    FreeObjectRegistry();
  }

  Display* display = nullptr;
};

}  // namespace qz::test
