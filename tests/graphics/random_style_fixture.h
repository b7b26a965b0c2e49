// Seeded random style tables for the layer style runs: keys of every kind
// of layer with values of every type (numbers, texts, flags, number arrays,
// filter lists, some of them malformed). The runs apply them to layers and
// check that a refused table leaves its layer exactly as it was.
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include "display/display.h"
#include "graphics/layers/compositor.h"
#include "graphics/layer_command_fixture.h"

namespace qz::test {

inline const char* const kRandomStyleKeys[] = {
    "type", "id", "x", "y", "translatex", "translatey", "z", "width", "height", "scalex", "scaley", "rotate",
    "transform", "anchorx", "anchory", "smoothscale", "transparency", "tint", "tintcolor", "filters",
    "clearfilters", "hidden", "clipregion", "nocliptransform", "shadow", "shadowcolor", "shadowdir",
    "shadowsize", "shadowradius", "shadowsigma", "border", "bordercolor", "bordersize", "outlinethickness",
    "edgecolor", "edgesize", "group", "name", "partx", "party", "partwidth", "partheight", "radius",
    "roundlevel", "text", "frame", "vertices", "color", "unknown",
    // shapes, text and path layers
    "sizex", "radiusa", "startangle", "endangle", "x1", "thickness", "formstyle", "formstyleclear",
    "fillstyle", "fontstyle", "fontstyleclear", "encoding", "rightmargin", "font", "fontsize", "fontengine",
    "fontcache", "align", "leftmargin", "cursorx", "cursory", "tabs", "linejoin", "linecap", "fillrule",
    "dashoffset", "miterlimit", "dashes", "vectorengine"};
inline const double kRandomStyleNumbers[] = {0,   1,  -1,  0.5,  2,   3,  7,  12, 90, 255,
                                             300, -5, 1e9, -1e9, NAN, 3,  12, 13, 14, 15,
                                             50,  9,  11,  17,   27,  31, 49, 8,  16, -100000};
inline const char* const kRandomStyleTexts[] = {"50%",  "100%", "150%",  "abc",    "",
                                                "blur", "1",    "topaz", "default"};
inline const char* const kRandomFilterNames[] = {"blur", "tint", "xflip", "pixelate", "Invert", "fog"};

class RandomStyleFixture : public LayerCommandFixture {
 protected:
  using LayerCommandFixture::LayerCommandFixture;
  std::mt19937 rng{20261213};
  int Pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

  void PushNumbers(int n) {
    VmNewTable(vm);
    for (int i = 0; i < n; ++i) {
      VmPushNumber(vm, kRandomStyleNumbers[Pick(std::size(kRandomStyleNumbers))]);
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
          VmPushString(vm, kRandomFilterNames[Pick(std::size(kRandomFilterNames))]);
          VmSetTable(vm, -3);
        }
        if (Pick(3) == 0) {
          VmPushString(vm, "disable");
          VmPushBoolean(vm, Pick(2));
          VmSetTable(vm, -3);
        }
        if (Pick(3) == 0) {
          VmPushString(vm, "priority");
          VmPushNumber(vm, kRandomStyleNumbers[Pick(std::size(kRandomStyleNumbers))]);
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
      case 2: VmPushNumber(vm, kRandomStyleNumbers[Pick(std::size(kRandomStyleNumbers))]); break;
      case 3: VmPushString(vm, kRandomStyleTexts[Pick(std::size(kRandomStyleTexts))]); break;
      case 4: VmPushBoolean(vm, Pick(2)); break;
      case 5: PushNumbers(Pick(6)); break;
      default: PushFilters(); break;
    }
  }
  // `tables` random tables, each on one of the `count` layers: a refused
  // table must leave its layer as it was; after one that passes every layer
  // can still be read and drawn. Counts passes and refusals by code.
  void ApplyRandomTables(int count, int tables, int* passed, int (&codes)[2000]) {
    for (int i = 0; i < tables; ++i) {
      const int layer = 1 + Pick(count);
      const std::string before = Read(layer);
      ASSERT_NE(before, "");
      const int err = RandomStyle(layer);
      ++codes[err >= 1000 && err < 3000 ? err - 1000 : 0];
      if (err != 0) {
        ASSERT_EQ(Read(layer), before) << "code " << err << " layer " << layer;
        continue;
      }
      ++*passed;
      for (int n = 1; n <= count; ++n) ASSERT_NE(Read(n), "");
      Redraw(vm, display, display->bgpic, CompositionBitmap(display), 0, 0, 320, 240, RDF_NO_SPRITES);
    }
  }
  static int Kinds(const int (&codes)[2000]) {
    int kinds = 0;
    for (int c : codes) kinds += c != 0 ? 1 : 0;
    return kinds;
  }
  // SetLayerStyle(layer, a random table); the style before and after.
  int RandomStyle(int layer) {
    return Call("SetLayerStyle", [&] {
      VmPushNumber(vm, layer);
      VmNewTable(vm);
      const int n = 1 + Pick(4);
      for (int i = 0; i < n; ++i) {
        VmPushString(vm, kRandomStyleKeys[Pick(std::size(kRandomStyleKeys))]);
        PushValue();
        VmSetTable(vm, -3);
      }
    });
  }
};

}  // namespace qz::test
