// An open display of the fake adapter with layers on over a flat picture,
// for tests of the layers library's commands: brushes made in place,
// commands called with arguments spelled as script values, style keys and
// composed pixels read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/object_types.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics_lib_fixture.h"
#include "graphics/layers/layer.h"
#include "graphics/layers_library.h"
#include "graphics/script_table.h"
#include "graphics/sprite.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"

namespace qz::test {

class LayerCommandFixture : public GraphicsLibFixture {
 protected:
  // Tests of other libraries' layers open those libraries as well.
  explicit LayerCommandFixture(std::initializer_list<const LibraryModule*> libraries = {&kLayersLibrary,
                                                                                        &kSpriteLibrary,
                                                                                        &kDrawLibrary})
      : GraphicsLibFixture(0, 320, 240, libraries) {}
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    if (HasFatalFailure()) return;
    BitmapFillRect(display->screenBitmap, 0, 0, 320, 240, kBack);
    ASSERT_EQ(Call("EnableLayers"), 0);
  }

  // Brush `id`, w x h of `color`; with `plane` 1 an alpha plane of 0, with
  // 2 a mask of 0 (both fully clear), which tests then paint.
  BrushNode* MakeBrush(int id, int w, int h, uint32_t color, int plane = 0) {
    BrushTemplate t;
    t.bitmap = BitmapNew(w, h, 0, nullptr);
    BitmapFillRect(t.bitmap, 0, 0, w, h, color);
    if (plane == 1) t.alpha = AlphaNew(w, h, 1, nullptr, BytePitch(0));
    if (plane == 2) {
      t.mask = MaskNew(t.bitmap, w, h, 1, nullptr, BytePitch(0));
      MaskFillRect(t.mask, 0, 0, w, h, 1);
      t.keyColor = kBlankMaskKeyColor;
    }
    t.width = t.rowLength = w;
    t.height = h;
    ObjectID oid{id, nullptr};
    BrushNode* b = nullptr;
    EXPECT_EQ(AddBrushNode(&oid, t, &b), 0);
    return b;
  }
  int Insert(int id, int x, int y) {
    return CallN("InsertLayer", {0, OBJ_BRUSH, double(id), double(x), double(y)});
  }

  // Calls `name` with the layer argument and the arguments spelled as
  // script values ("{...}" tables, numbers, "text").
  int CallT(const char* name, std::initializer_list<std::string> args) {
    return Call(name, [&] {
      for (const std::string& a : args) ASSERT_TRUE(test::PushScriptTable(vm, a)) << a;
    });
  }
  int Style(int layer, const std::string& table) {
    return CallT("SetLayerStyle", {std::to_string(layer), table});
  }
  // The style table of a layer as sorted text ("" when the call fails).
  std::string Read(int layer) {
    if (CallN("GetLayerStyle", {double(layer)}) != 0) return "";
    return test::ScriptValueText(vm, -1);
  }
  // One key of the style table as text.
  std::string Key(int layer, const char* key) {
    if (CallN("GetLayerStyle", {double(layer)}) != 0) return "";
    VmPushString(vm, key);
    VmGetTable(vm, -2);
    return test::ScriptValueText(vm, -1);
  }
  // Each table refused with its code, the layer's style as it was.
  struct Refusal {
    std::string table;
    int code;
  };
  void ExpectRefusals(int layer, std::initializer_list<Refusal> cases) {
    const std::string before = Read(layer);
    ASSERT_NE(before, "");
    for (const Refusal& c : cases) {
      EXPECT_EQ(Style(layer, c.table), c.code) << c.table;
      EXPECT_EQ(Read(layer), before) << c.table;
    }
  }
  LayerNode* Layer(int n) { return GetLayerByIndex(display->bgpic, n); }
  uint32_t Composed(int x, int y) { return BitmapReadPixel(display->workBitmap, x, y, 0) & 0xFFFFFF; }

  static constexpr uint32_t kBack = 0x204060;
};

}  // namespace qz::test
