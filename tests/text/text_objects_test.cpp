// Text output and text objects on an open display of the fake adapter:
// the layer rows of text (a freed object lives on for its layer, a changed
// one leaves its old look to the layers), frozen line breaks of a scaled
// object in a scalable font, and TextOut against DisplayTextObject pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "display/display.h"
#include "display/frame_limiter.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/layers_library.h"
#include "graphics/move.h"
#include "graphics/sprite.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/object_registry.h"
#include "text/text.h"
#include "text/text_display_fixture.h"
#include "text/text_objects.h"

namespace qz {
namespace {

class TextObjectsTest : public test::TextDisplayFixture {
 protected:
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
  TextNode* Object(int id, std::uint32_t flags = 0) {
    TextNode* o = nullptr;
    FindTextObject(vm, ObjectID{id, nullptr}, flags, &o);
    return o;
  }
  int CountObjects() {
    int n = 0;
    for (ObjectHeader* h = *TextObjectListHead(); h != nullptr; h = h->next) ++n;
    return n;
  }
  LayerNode* Layer(int n) { return GetLayerByIndex(display->bgpic, n); }
  uint32_t At(int x, int y) { return BitmapReadPixel(display->screenBitmap, x, y, 0) & 0xFFFFFF; }
  int UseSans(int size) {
    return Call("SetFont", [&] {
      VmPushString(vm, kDefaultSansName);
      VmPushNumber(vm, size);
    });
  }
  // DisplayTextObject(id, x, y, {key = value, ...}).
  int ShowWith(double id, double x, double y,
               std::initializer_list<std::pair<const char*, std::string>> options) {
    return Call("DisplayTextObject", [&] {
      for (double a : {id, x, y}) VmPushNumber(vm, a);
      PushOptions(options);
    });
  }
  // The planes as colour with the alpha (or 255 times the mask bit) on top.
  static std::vector<uint32_t> Planes(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int w, int h) {
    std::vector<uint32_t> v;
    ScopedPixelLock lock(alpha, 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint32_t a = 255;
        if (alpha != nullptr)
          a = lock.ok() ? lock.bytes()[static_cast<intptr_t>(y) * lock->rowLength + x] : 256;
        else if (mask != nullptr)
          a = BitmapReadPixel(mask, x, y, 1) * 255;
        v.push_back((BitmapReadPixel(bitmap, x, y, 0) & 0xFFFFFF) | a << 24);
      }
    }
    return v;
  }
  std::vector<uint32_t> Composed(int x, int y, int w, int h) {
    std::vector<uint32_t> v;
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) v.push_back(BitmapReadPixel(display->workBitmap, i, j, 0) & 0xFFFFFF);
    return v;
  }
};

TEST_F(TextObjectsTest, AFreedObjectStaysForItsLayerUntilTheLayerGoes) {
  ASSERT_EQ(MakeObject(1, "Hi"), 0);
  ASSERT_EQ(CallN("EnableLayers", {}), 0);
  ASSERT_EQ(CallN("DisplayTextObject", {1, 10, 10}), 0);
  TextNode* shown = Object(1);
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
  TextNode* changed = Object(1);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->width, 32);
  EXPECT_EQ(changed->height, 18);
  // The layer shows a layer-held copy at the old size.
  auto* kept = static_cast<TextNode*>(Layer(1)->object);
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
  TextNode* o = Object(1);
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

// A layer whose matrix enlarges a text object in a scalable font shows the
// text rendered at that size, the very pixels ScaleTextObject makes, not
// the small image blown up; a turn still transforms the image.
TEST_F(TextObjectsTest, ATextObjectLayerScaledByItsMatrixIsRenderedAtTheNewSize) {
  ASSERT_EQ(UseSans(20), 0);
  ASSERT_EQ(CallN("SetFontStyle", {TEXTSTYLE_ANTIALIAS}), 0);
  ASSERT_EQ(MakeObject(1, "Quz"), 0);
  ASSERT_EQ(MakeObject(2, "Quz"), 0);
  ASSERT_EQ(Scale(2, "300%", "300%"), 0);
  const TextNode* big = Object(2);
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(big->offsetX, 0);
  const int w = big->width, h = big->height;
  ASSERT_EQ(CallN("EnableLayers", {}), 0);
  ASSERT_EQ(ShowWith(1, 10, 10, {{"scalex", "3"}, {"scaley", "3"}}), 0);
  const LayerStateImage* shown = Layer(1)->images.drawn();
  ASSERT_NE(shown->transformed.bitmap, nullptr);
  EXPECT_EQ(shown->drawnX, 10);
  EXPECT_EQ(shown->drawnY, 10);
  ASSERT_EQ(shown->drawnWidth, w);
  ASSERT_EQ(shown->drawnHeight, h);
  const LayerImageSet& t = shown->transformed;
  EXPECT_EQ(Planes(t.bitmap, t.mask, t.alpha, w, h),
            Planes(big->image.bitmap, big->image.mask, big->image.alpha, w, h));
  // On the display too: the same as the object scaled by itself.
  const std::vector<uint32_t> scaledLayer = Composed(10, 10, w, h);
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
  ASSERT_EQ(CallN("DisplayTextObject", {2, 10, 10}), 0);
  EXPECT_EQ(Composed(10, 10, w, h), scaledLayer);
  // A quarter turn keeps the image and turns it.
  ASSERT_EQ(ShowWith(1, 150, 10, {{"rotate", "90"}}), 0);
  const TextNode* small = Object(1);
  EXPECT_EQ(Layer(2)->images.drawn()->drawnWidth, small->height);
  EXPECT_EQ(Layer(2)->images.drawn()->drawnHeight, small->width);
}

// TextOut and Print layers enlarged by their matrix in a scalable font show
// the text rendered at that size: the pixels of a text object scaled 200%.
TEST_F(TextObjectsTest, TextOutAndPrintLayersScaledByTheirMatrixAreRenderedAtTheNewSize) {
  ASSERT_EQ(UseSans(20), 0);
  ASSERT_EQ(CallN("SetFontStyle", {TEXTSTYLE_ANTIALIAS}), 0);
  ASSERT_EQ(MakeObject(1, "Quz"), 0);
  ASSERT_EQ(Scale(1, "200%", "200%"), 0);
  const TextNode* big = Object(1);
  ASSERT_NE(big, nullptr);
  const int w = big->width, h = big->height;
  const std::vector<uint32_t> reference = Planes(big->image.bitmap, big->image.mask, big->image.alpha, w, h);
  ASSERT_EQ(CallN("EnableLayers", {}), 0);
  ASSERT_EQ(Call("TextOut",
                 [&] {
                   VmPushNumber(vm, 20);
                   VmPushNumber(vm, 30);
                   VmPushString(vm, "Quz");
                   PushOptions({{"scalex", "2"}, {"scaley", "2"}});
                 }),
            0);
  ASSERT_EQ(CallN("Locate", {20, 150}), 0);
  ASSERT_EQ(Call("Print", [&] { VmPushString(vm, "Quz"); }), 0);
  LayerNode* print = Layer(2);
  ASSERT_EQ(print->type, static_cast<uint32_t>(OBJ_PRINT));
  const double twice[4] = {2, 0, 0, 2};
  std::copy(std::begin(twice), std::end(twice), print->display.matrix);
  ASSERT_EQ(TransformLayerImage(vm, print), 0);
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    const LayerStateImage* shown = Layer(n)->images.drawn();
    EXPECT_EQ(shown->drawnX, 20);
    ASSERT_EQ(shown->drawnWidth, w);
    ASSERT_EQ(shown->drawnHeight, h);
    const LayerImageSet& t = shown->transformed;
    EXPECT_EQ(Planes(t.bitmap, t.mask, t.alpha, w, h), reference);
  }
  // A mirror keeps the image and turns it over.
  const double mirror[4] = {-1, 0, 0, 1};
  std::copy(std::begin(mirror), std::end(mirror), print->display.matrix);
  ASSERT_EQ(TransformLayerImage(vm, print), 0);
  EXPECT_EQ(print->images.drawn()->drawnWidth, print->images.requested()->requestedWidth);
}

// Print moves the cursor below the lines it wrote; a cursor placed at the
// far edge of the coordinate range stays there instead of wrapping round.
TEST_F(TextObjectsTest, PrintMovesTheCursorWithoutWrappingAtFarPositions) {
  ASSERT_EQ(UseSans(20), 0);
  ASSERT_EQ(CallN("Locate", {20, 150}), 0);
  ASSERT_EQ(Call("Print", [&] { VmPushString(vm, "Quz\nQuz"); }), 0);
  const int32_t below = display->textCursorY - 150;
  ASSERT_GT(below, 0);
  struct Case {
    double x, y;
    int32_t cursorY;
  };
  const Case cases[] = {
      {20, 150, 150 + below},
      {0, INT32_MAX, INT32_MAX},
      {INT32_MAX, INT32_MAX - 1, INT32_MAX},
      {INT32_MIN, INT32_MIN, INT32_MIN + below},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    ASSERT_EQ(CallN("Locate", {c.x, c.y}), 0);
    ASSERT_EQ(Call("Print", [&] { VmPushString(vm, "Quz\nQuz"); }), 0);
    EXPECT_EQ(display->textCursorY, c.cursorY);
  }
}

// InsertLayer places a text object where DisplayTextObject shows it, and
// ConvertToBrush / GetBrushLink copy its image into a brush.
TEST_F(TextObjectsTest, TextObjectsGoIntoLayersAndBrushes) {
  ASSERT_EQ(CallN("SetFontStyle", {TEXTSTYLE_SHADOW, 0x0000FF, 4, 7}), 0);
  ASSERT_EQ(MakeObject(1, "Hi"), 0);
  const TextNode* o = Object(1);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->offsetX, -4);
  ASSERT_EQ(CallN("EnableLayers", {}), 0);
  ASSERT_EQ(CallN("InsertLayer", {0, OBJ_TEXTOBJECT, 1, 50, 60}), 0);
  ASSERT_EQ(CallN("DisplayTextObject", {1, 150, 60}), 0);
  const LayerStateImage* inserted = Layer(1)->images.drawn();
  const LayerStateImage* displayed = Layer(2)->images.drawn();
  EXPECT_EQ(Layer(1)->type, static_cast<uint32_t>(OBJ_TEXTOBJECT));
  EXPECT_EQ(inserted->drawnX, 46);
  EXPECT_EQ(inserted->drawnY, 56);
  EXPECT_EQ(inserted->drawnX + 100, displayed->drawnX);
  EXPECT_EQ(inserted->drawnY, displayed->drawnY);
  EXPECT_EQ(Composed(46, 56, o->width, o->height), Composed(146, 56, o->width, o->height));
  // A missing object adds no layer.
  EXPECT_EQ(CallN("InsertLayer", {0, OBJ_TEXTOBJECT, 99, 0, 0}), ERR_FINDTEXTOBJECT);
  EXPECT_EQ(CountLayers(display->bgpic), 2);

  ASSERT_EQ(CallN("ConvertToBrush", {OBJ_TEXTOBJECT, 1, 5}), 0);
  ASSERT_EQ(CallN("GetBrushLink", {6, OBJ_TEXTOBJECT, 1}), 0);
  const std::vector<uint32_t> image =
      Planes(o->image.bitmap, o->image.mask, o->image.alpha, o->width, o->height);
  for (int id : {5, 6}) {
    BrushNode* b = nullptr;
    ASSERT_EQ(FindBrush(vm, ObjectID{id, nullptr}, &b, 0), 0) << id;
    ASSERT_EQ(b->width, o->width);
    ASSERT_EQ(b->height, o->height);
    EXPECT_NE(b->bitmap, o->image.bitmap);
    EXPECT_EQ(Planes(b->bitmap, b->mask, b->alpha, b->width, b->height), image) << id;
  }
  EXPECT_EQ(CallN("ConvertToBrush", {OBJ_TEXTOBJECT, 99, 7}), ERR_FINDTEXTOBJECT);
  EXPECT_EQ(CallN("GetBrushLink", {7, OBJ_TEXTOBJECT, 99}), ERR_FINDTEXTOBJECT);
  // A missing source leaves the brush of the destination number alone.
  EXPECT_EQ(CallN("ConvertToBrush", {OBJ_TEXTOBJECT, 99, 5}), ERR_FINDTEXTOBJECT);
  BrushNode* kept = nullptr;
  EXPECT_EQ(FindBrush(vm, ObjectID{5, nullptr}, &kept, 0), 0);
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

// Text objects moved and made into sprites, with the sprite and moveobject
// libraries open beside the text library; frames pass on a fake clock.
int64_t g_now = 0;
const FrameClock kTestClock{[] { return g_now; }, [](uint32_t ms) { g_now += int64_t{ms} * 1000; }};

class TextObjectMovesTest : public TextObjectsTest {
 protected:
  void SetUp() override {
    TextObjectsTest::SetUp();
    if (HasFatalFailure()) return;
    for (const LibraryModule* m : {&kSpriteLibrary, &kMoveObjectLibrary}) ASSERT_EQ(OpenLibrary(vm, *m), 0);
    g_now = 1000000000;
    SetFrameClock(&kTestClock);
    // A shadow to the north-west puts the image 4 pixels up and left of
    // the text's origin, so a move that forgot the offsets shows.
    ASSERT_EQ(CallN("SetFontStyle", {TEXTSTYLE_SHADOW, 0x0000FF, 4, 7}), 0);
    ASSERT_EQ(MakeObject(1, "Hi"), 0);
    ASSERT_EQ(Object(1)->offsetX, -4);
  }
  void TearDown() override {
    SetFrameClock(nullptr);
    FreeLibrary(vm, kSpriteLibrary);
    TextObjectsTest::TearDown();
  }
  // MoveTextObject(id, x1, y1, x2, y2[, options]).
  int Move(double id, std::vector<double> coords,
           std::initializer_list<std::pair<const char*, std::string>> rows = {}) {
    return Call("MoveTextObject", [&] {
      VmPushNumber(vm, id);
      for (double c : coords) VmPushNumber(vm, c);
      if (rows.size()) PushOptions(rows);
    });
  }
  int Job(const char* command, void* job) {
    return Call(command, [&] { VmPushLightUserdata(vm, job); });
  }
  std::vector<uint32_t> Screen() {
    std::vector<uint32_t> v;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) v.push_back(At(x, y));
    return v;
  }
};

// Without layers the picture afterwards is the picture with the object
// where DisplayTextObject puts it: the trail restored, the offsets kept,
// special positions resolved with the object's size.
TEST_F(TextObjectMovesTest, AWaitingMoveEndsWhereDisplayTextObjectDrawsTheObject) {
  constexpr double kCenter = -100000;
  struct Case {
    double x1, y1, x2, y2;
  } cases[] = {{0, 10, 100, 10}, {200, 200, kCenter, kCenter}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x2);
    BitmapFillRect(display->screenBitmap, 0, 0, 320, 240, 0);
    ASSERT_EQ(CallN("DisplayTextObject", {1, c.x2, c.y2}), 0);
    const std::vector<uint32_t> expected = Screen();
    BitmapFillRect(display->screenBitmap, 0, 0, 320, 240, 0);
    const int64_t start = g_now;
    ASSERT_EQ(Move(1, {c.x1, c.y1, c.x2, c.y2}), 0);
    EXPECT_GT(g_now, start);  // it waited for frames
    EXPECT_EQ(Screen(), expected);
    EXPECT_EQ(Object(1)->locked, 0);
  }
}

// A running move holds the object: frees and changes are refused until it
// ends, here by a cancel after one frame.
TEST_F(TextObjectMovesTest, AnAsyncMoveHoldsTheObjectUntilItEnds) {
  BitmapFillRect(display->screenBitmap, 0, 0, 320, 240, 0);
  ASSERT_EQ(Move(1, {0, 10, 100, 10}, {{"async", "1"}}), 0);
  ASSERT_EQ(VmType(vm, -1), VM_TLIGHTUSERDATA);
  void* job = VmToUserdata(vm, -1);
  EXPECT_EQ(Object(1)->locked, 1);
  EXPECT_EQ(CallN("FreeTextObject", {1}), ERR_LOCKEDOBJ);
  EXPECT_EQ(Scale(1, "40", "20"), ERR_LOCKEDOBJ);
  ASSERT_EQ(Job("AsyncDrawFrame", job), 0);
  EXPECT_NE(Screen(), std::vector<uint32_t>(320 * 240, 0));  // the first step drew it
  ASSERT_EQ(Job("CancelAsyncDraw", job), 0);
  EXPECT_EQ(Object(1)->locked, 0);
  EXPECT_EQ(CallN("FreeTextObject", {1}), 0);
  EXPECT_EQ(Move(1, {0, 0, 10, 10}), ERR_FINDTEXTOBJECT);
}

// With layers on the move works on the layer that shows the object, made
// at the start point when there is none.
TEST_F(TextObjectMovesTest, WithLayersTheLayerShowingTheObjectMoves) {
  ASSERT_EQ(CallN("EnableLayers", {}), 0);
  const TextNode* o = Object(1);
  ASSERT_EQ(Move(1, {0, 0, 50, 40}), 0);
  ASSERT_EQ(CountLayers(display->bgpic), 1);
  EXPECT_EQ(Layer(1)->type, static_cast<uint32_t>(OBJ_TEXTOBJECT));
  ASSERT_EQ(Move(1, {50, 40, 150, 40}), 0);
  EXPECT_EQ(CountLayers(display->bgpic), 1);
  EXPECT_EQ(o->locked, 0);
  // A second layer shown 100 pixels lower composes the same pixels.
  ASSERT_EQ(CallN("DisplayTextObject", {1, 150, 140}), 0);
  ASSERT_EQ(CountLayers(display->bgpic), 2);
  EXPECT_EQ(Layer(2)->images.drawn()->drawnX, 146);
  EXPECT_EQ(Composed(146, 36, o->width, o->height), Composed(146, 136, o->width, o->height));
  EXPECT_NE(Composed(146, 36, o->width, o->height), std::vector<uint32_t>(o->width * o->height, 0));
}

// A sprite made from a text object has one frame, a copy of its image,
// which outlives the object.
TEST_F(TextObjectMovesTest, ASpriteFromATextObjectCopiesItsImage) {
  const TextNode* o = Object(1);
  const std::vector<uint32_t> image =
      Planes(o->image.bitmap, o->image.mask, o->image.alpha, o->width, o->height);
  ASSERT_EQ(CallN("CreateSprite", {1, OBJ_TEXTOBJECT, 1}), 0);
  EXPECT_EQ(CallN("CreateSprite", {2, OBJ_TEXTOBJECT, 1, 5}), ERR_TOOMANYARGS);
  EXPECT_EQ(CallN("CreateSprite", {2, OBJ_TEXTOBJECT, 99}), ERR_FINDTEXTOBJECT);
  const Bitmap* objectBitmap = o->image.bitmap;
  ASSERT_EQ(CallN("FreeTextObject", {1}), 0);
  SpriteNode* s = nullptr;
  ASSERT_EQ(FindSprite(ObjectID{1, nullptr}, &s, 0), 0);
  EXPECT_EQ(s->frameCount, 1);
  Bitmap *b = nullptr, *m = nullptr, *a = nullptr;
  GetSpriteFrame(s, 0, &b, &m, &a);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, objectBitmap);
  EXPECT_EQ(Planes(b, m, a, s->width, s->height), image);
  EXPECT_EQ(FindSprite(ObjectID{2, nullptr}, &s, 0), ERR_FINDSPRITE);
}

}  // namespace
}  // namespace qz
