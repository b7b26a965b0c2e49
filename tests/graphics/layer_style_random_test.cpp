// Seeded random style tables over every kind of layer the stack can hold
// here (brush, brush part, picture part, the shapes, a layer whose object
// is gone): keys of every kind with values of every type. A table that
// fails must leave the layer exactly as it was; one that passes must leave
// a layer the compositor can draw. Run under the sanitizer build too, it
// checks that no key reads or frees what it must not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "base/error_codes.h"
#include "display/display.h"
#include "graphics/compositor.h"
#include "graphics/draw.h"
#include "graphics/layer_command_fixture.h"

namespace qz {
namespace {

const char* const kKeys[] = {"type",
                             "id",
                             "x",
                             "y",
                             "translatex",
                             "translatey",
                             "z",
                             "width",
                             "height",
                             "scalex",
                             "scaley",
                             "rotate",
                             "transform",
                             "anchorx",
                             "anchory",
                             "smoothscale",
                             "transparency",
                             "tint",
                             "tintcolor",
                             "filters",
                             "clearfilters",
                             "hidden",
                             "clipregion",
                             "nocliptransform",
                             "shadow",
                             "shadowcolor",
                             "shadowdir",
                             "shadowsize",
                             "shadowradius",
                             "shadowsigma",
                             "border",
                             "bordercolor",
                             "bordersize",
                             "outlinethickness",
                             "edgecolor",
                             "edgesize",
                             "group",
                             "name",
                             "partx",
                             "party",
                             "partwidth",
                             "partheight",
                             "radius",
                             "roundlevel",
                             "text",
                             "frame",
                             "vertices",
                             "color",
                             "unknown"};
const double kNumbers[] = {0,  1,   -1,   0.5, 2, 3,  7,  12, 90, 255, 300,
                           -5, 1e9, -1e9, NAN, 3, 12, 13, 14, 15, 50};
const char* const kTexts[] = {"50%", "100%", "150%", "abc", "", "blur", "1"};
const char* const kFilterNames[] = {"blur", "tint", "xflip", "pixelate", "Invert", "fog"};

class LayerStyleRandomTest : public test::LayerCommandFixture {
 protected:
  std::mt19937 rng{20261213};
  int Pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

  void PushNumbers(int n) {
    VmNewTable(vm);
    for (int i = 0; i < n; ++i) {
      VmPushNumber(vm, kNumbers[Pick(std::size(kNumbers))]);
      VmRawSetI(vm, -2, i);
    }
  }
  void PushFilters() {
    VmNewTable(vm);
    const int n = Pick(4);
    for (int i = 0; i < n; ++i) {
      if (Pick(8) == 0) {
        VmPushNumber(vm, 5);  // not a table
      } else {
        VmNewTable(vm);
        if (Pick(6) != 0) {
          VmPushString(vm, "name");
          VmPushString(vm, kFilterNames[Pick(std::size(kFilterNames))]);
          VmSetTable(vm, -3);
        }
        if (Pick(3) == 0) {
          VmPushString(vm, "disable");
          VmPushBoolean(vm, Pick(2));
          VmSetTable(vm, -3);
        }
        if (Pick(3) == 0) {
          VmPushString(vm, "priority");
          VmPushNumber(vm, kNumbers[Pick(std::size(kNumbers))]);
          VmSetTable(vm, -3);
        }
        if (Pick(2) == 0) {
          VmPushString(vm, "args");
          PushNumbers(Pick(6));
          VmSetTable(vm, -3);
        }
      }
      VmRawSetI(vm, -2, i);
    }
  }
  void PushValue() {
    switch (Pick(7)) {
      case 0:
      case 1:
      case 2: VmPushNumber(vm, kNumbers[Pick(std::size(kNumbers))]); break;
      case 3: VmPushString(vm, kTexts[Pick(std::size(kTexts))]); break;
      case 4: VmPushBoolean(vm, Pick(2)); break;
      case 5: PushNumbers(Pick(6)); break;
      default: PushFilters(); break;
    }
  }
  // SetLayerStyle(layer, a random table); the style before and after.
  int RandomStyle(int layer) {
    return Call("SetLayerStyle", [&] {
      VmPushNumber(vm, layer);
      VmNewTable(vm);
      const int n = 1 + Pick(4);
      for (int i = 0; i < n; ++i) {
        VmPushString(vm, kKeys[Pick(std::size(kKeys))]);
        PushValue();
        VmSetTable(vm, -3);
      }
    });
  }
};

TEST_F(LayerStyleRandomTest, FailedTablesChangeNothingAndPassedOnesDraw) {
  BrushNode* b = MakeBrush(12, 20, 10, 0xFF0000, 1);
  BitmapPixelOp(b->alpha, 5, 0, 15, 10, 200);
  MakeBrush(13, 6, 6, 0x00FF00, 2);
  MakeBrush(3, 8, 8, 0x0000FF);
  ASSERT_EQ(CallN("CreateClipRegion", {15, OBJ_BOX, 0, 0, 100, 100}), 0);
  int codes[2000] = {};
  int passed = 0;
  for (int round = 0; round < 40; ++round) {
    // A fresh stack of one layer of each kind.
    ASSERT_EQ(CallN("FreeLayers", {0}), 0);
    ASSERT_EQ(Insert(12, 10, 10), 0);
    ASSERT_EQ(Insert(13, 30, 30), 0);
    ASSERT_EQ(CallT("SetLayerStyle", {"2", "{type = 12, id = 12, partx = 2, partwidth = 9}"}), 0);
    ASSERT_EQ(Insert(3, 50, 50), 0);
    ASSERT_EQ(CallT("SetLayerStyle", {"3", "{type = 13, id = -1, partx = 5, party = 5, partwidth = 20}"}), 0);
    ASSERT_EQ(CallN("Box", {60, 60, 30, 20, 0xFFFF00}), 0);
    ASSERT_EQ(CallN("Circle", {100, 100, 12, 0x00FFFF}), 0);
    ASSERT_EQ(CallN("Line", {5, 200, 90, 150, 0xFFFFFF}), 0);
    ASSERT_EQ(Insert(3, 0, 0), 0);
    const int count = CountLayers(display->bgpic);
    ASSERT_EQ(count, 7);
    Layer(count)->type = OBJ_NOOBJECT;
    for (int i = 0; i < 50; ++i) {
      const int layer = 1 + Pick(count);
      const std::string before = Read(layer);
      ASSERT_NE(before, "");
      const int err = RandomStyle(layer);
      ++codes[err >= 1000 && err < 3000 ? err - 1000 : 0];
      if (err != 0) {
        ASSERT_EQ(Read(layer), before) << "code " << err << " layer " << layer << " round " << round;
        continue;
      }
      ++passed;
      // Every layer can still be read and drawn.
      for (int n = 1; n <= count; ++n) ASSERT_NE(Read(n), "");
      Redraw(vm, display, display->bgpic, CompositionBitmap(display), 0, 0, 320, 240, RDF_NO_SPRITES);
    }
  }
  // The run reaches both sides: tables that pass and several kinds of refusal.
  EXPECT_GT(passed, 200);
  int kinds = 0;
  for (int c : codes) kinds += c != 0 ? 1 : 0;
  EXPECT_GT(kinds, 8);
}

}  // namespace
}  // namespace qz
