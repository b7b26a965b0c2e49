// Text output and text objects on an open display of the fake adapter:
// the layer rows of text (a freed object lives on for its layer, a changed
// one leaves its old look to the layers), frozen line breaks of a scaled
// object in a scalable font, and TextOut against DisplayTextObject pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "display/display.h"
#include "display/display_lib_fixture.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "graphics/layer.h"
#include "graphics/layers_library.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/object_registry.h"
#include "text/text.h"
#include "text/text_objects.h"

namespace qz {
namespace {

class TextObjectsTest : public test::DisplayLibFixture {
 protected:
  void SetUp() override {
    FreeObjectRegistry();
    DisplayLibFixture::SetUp();
    if (HasFatalFailure()) return;
    for (const LibraryModule* m :
         {&kGraphicsLibrary, &kBrushLibrary, &kBGPicLibrary, &kLayersLibrary, &kTextLibrary})
      ASSERT_EQ(OpenLibrary(vm, *m), 0);
    ASSERT_EQ(InitTextDefaults(vm), 0);
    ASSERT_EQ(Create(1, {{"width", "320"}, {"height", "240"}}), 0);
    ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
    display = Find(1);
    ASSERT_NE(display, nullptr);
    BitmapFillRect(display->screenBitmap, 0, 0, 320, 240, 0);
  }
  void TearDown() override {
    DisplayLibFixture::TearDown();
    for (const LibraryModule* m : {&kTextLibrary, &kBrushLibrary, &kBGPicLibrary, &kLayersLibrary})
      FreeLibrary(nullptr, *m);
    FreeObjectRegistry();
  }

  int MakeObject(double id, const char* text) {
    return Call("CreateTextObject", [&] {
      VmPushNumber(vm, id);
      VmPushString(vm, text);
    });
  }
  // CreateTextObject(id, text, {wordwrap = wrap}).
  int CreateWrapped(double id, const char* text, int wrap) {
    return Call("CreateTextObject", [&] {
      VmPushNumber(vm, id);
      VmPushString(vm, text);
      PushOptions({{"wordwrap", std::to_string(wrap)}});
    });
  }
  int TextOut(double x, double y, const char* text) {
    return Call("TextOut", [&] {
      VmPushNumber(vm, x);
      VmPushNumber(vm, y);
      VmPushString(vm, text);
    });
  }
  int Scale(double id, const char* w, const char* h) {
    return Call("ScaleTextObject", [&] {
      VmPushNumber(vm, id);
      VmPushString(vm, w);
      VmPushString(vm, h);
    });
  }
  TextObject* Object(int id, std::uint32_t flags = 0) {
    TextObject* o = nullptr;
    FindTextObject(vm, ObjectID{id, nullptr}, flags, &o);
    return o;
  }
  int CountObjects() {
    int n = 0;
    for (ObjectHeader* h = *TextObjectListHead(); h != nullptr; h = h->next) ++n;
    return n;
  }
  qzLayer* Layer(int n) { return GetLayerByIndex(display->bgpic, n); }
  uint32_t At(int x, int y) { return BitmapReadPixel(display->screenBitmap, x, y, 0) & 0xFFFFFF; }

  Display* display = nullptr;
};

TEST_F(TextObjectsTest, AFreedObjectStaysForItsLayerUntilTheLayerGoes) {
  ASSERT_EQ(MakeObject(1, "Hi"), 0);
  ASSERT_EQ(CallN("EnableLayers", {}), 0);
  ASSERT_EQ(CallN("DisplayTextObject", {1, 10, 10}), 0);
  TextObject* shown = Object(1);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(CallN("FreeTextObject", {1}), 0);
  // Gone for the script, kept for the layer, which still shows its image.
  EXPECT_EQ(CallN("FreeTextObject", {1}), ERR_FINDTEXTOBJECT);
  EXPECT_EQ(CountObjects(), 1);
  EXPECT_EQ(shown->layerHeld, 1);
  ASSERT_NE(Layer(1), nullptr);
  EXPECT_EQ(Layer(1)->object, shown);
  EXPECT_TRUE(LayersShowObject(OBJ_TEXTOBJECT, ObjectID{0, shown}));
  // A new object may take the freed number meanwhile.
  ASSERT_EQ(MakeObject(1, "Hello"), 0);
  EXPECT_EQ(CountObjects(), 2);
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
  EXPECT_EQ(CountObjects(), 1);
  ASSERT_NE(Object(1), nullptr);
  EXPECT_EQ(Object(1)->width, 40);
}

TEST_F(TextObjectsTest, ChangingAShownObjectLeavesTheLayersItsOldLook) {
  ASSERT_EQ(MakeObject(1, "Hi"), 0);
  ASSERT_EQ(CallN("EnableLayers", {}), 0);
  ASSERT_EQ(CallN("DisplayTextObject", {1, 10, 10}), 0);
  ASSERT_EQ(Scale(1, "200%", "200%"), 0);
  TextObject* changed = Object(1);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->width, 32);
  EXPECT_EQ(changed->height, 18);
  // The layer shows a layer-held copy at the old size.
  auto* kept = static_cast<TextObject*>(Layer(1)->object);
  ASSERT_NE(kept, changed);
  EXPECT_EQ(kept->layerHeld, 1);
  EXPECT_EQ(kept->width, 16);
  EXPECT_EQ(kept->height, 9);
  EXPECT_EQ(CountObjects(), 2);
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
  EXPECT_EQ(CountObjects(), 1);
}

TEST_F(TextObjectsTest, AWrappedObjectScaledInAScalableFontKeepsItsLineBreaks) {
  ASSERT_EQ(Call("SetFont",
                 [&] {
                   VmPushString(vm, kDefaultSansName);
                   VmPushNumber(vm, 20);
                 }),
            0);
  const int lineHeight = GetTextState()->font->height;
  // A wrap width that breaks the three words into two lines at size 20.
  ASSERT_EQ(CreateWrapped(1, "aaa bbb ccc", 90), 0);
  TextObject* o = Object(1);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->height, 2 * lineHeight + 1);
  const int width = o->width;
  ASSERT_EQ(Scale(1, "200%", "200%"), 0);
  // Drawn at size 40: two lines of twice the height, not the three the
  // same wrap width gives the wider words.
  EXPECT_EQ(o->height, 4 * lineHeight + 1);
  EXPECT_NEAR(o->width, 2 * width, 3);
  // The font is back at its own size afterwards.
  EXPECT_EQ(GetTextState()->font->height, lineHeight);
  // A fresh object of the same text at the larger size wraps at 90 into three lines.
  ASSERT_EQ(Call("SetFont",
                 [&] {
                   VmPushString(vm, kDefaultSansName);
                   VmPushNumber(vm, 40);
                 }),
            0);
  ASSERT_EQ(CreateWrapped(2, "aaa bbb ccc", 90), 0);
  EXPECT_EQ(Object(2)->height, 3 * GetTextState()->font->height + 1);
}

TEST_F(TextObjectsTest, TextOutAndDisplayTextObjectDrawTheSamePixels) {
  ASSERT_EQ(CallN("SetFontStyle", {TEXTSTYLE_UNDERLINED}), 0);
  ASSERT_EQ(CallN("SetFontStyle", {TEXTSTYLE_SHADOW, 0x0000FF, 2, 3}), 0);
  ASSERT_EQ(TextOut(20, 20, "Quazelite"), 0);
  ASSERT_EQ(MakeObject(1, "Quazelite"), 0);
  ASSERT_EQ(CallN("DisplayTextObject", {1, 20, 120}), 0);
  int inked = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(At(x, y), At(x, y + 100)) << x << "," << y;
      inked += At(x, y) != 0;
    }
  }
  EXPECT_GT(inked, 100);
  // The shadow lies two pixels south-east of the text.
  EXPECT_EQ(At(20 + 72 + 1, 20 + 6 + 2), 0x0000FFu);
}

}  // namespace
}  // namespace qz
