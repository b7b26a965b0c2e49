// Anim and text object layers through style tables and InsertLayer: the
// "id" and "frame" keys, conversions of a layer into these types and back,
// each checked before the layer changes. The anim and text object rows are
// stand-ins registered by the test: three 20 x 10 frames (red, green, blue)
// of anim 7, and one 30 x 5 white text object 9.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/error_codes.h"
#include "graphics/graphics.h"
#include "graphics/layer_command_fixture.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/errors.h"
#include "runtime/object_kind.h"
#include "runtime/object_registry.h"

namespace qz {
namespace {

constexpr uint32_t kFrameColors[3] = {0xFF0000, 0x00FF00, 0x0000FF};

struct StandInAnimRecord {
  int32_t frame;
  Bitmap* frames[3];
};
int g_liveRecords = 0;

int AnimImage(VmState*, void* record, LibraryImage* out) {
  auto* r = static_cast<StandInAnimRecord*>(record);
  *out = LibraryImage{r->frames[r->frame], nullptr, nullptr, 20, 10};
  return 0;
}

void FreeAnimRecord(VmState*, void* record) {
  auto* r = static_cast<StandInAnimRecord*>(record);
  for (Bitmap* b : r->frames) BitmapFree(b);
  delete r;
  --g_liveRecords;
}

int NewAnimRecord(VmState*, ObjectID id, int32_t frame, void** record, LibraryImage* image) {
  if (id.number != 7) return ObjectNotFound(id, ERR_FINDANIM);
  if (frame < 0 || frame >= 3) return ERR_ANIMFRAME;
  auto* r = new StandInAnimRecord{frame, {}};
  for (int i = 0; i < 3; ++i) {
    r->frames[i] = BitmapNew(20, 10, 0, nullptr);
    BitmapFillRect(r->frames[i], 0, 0, 20, 10, kFrameColors[i]);
  }
  ++g_liveRecords;
  *record = r;
  return AnimImage(nullptr, r, image);
}

int ShowAnimFrame(VmState*, void* record, int32_t frame) {
  auto* r = static_cast<StandInAnimRecord*>(record);
  if (frame < 1 || frame > 3) return ERR_ANIMFRAME;
  r->frame = frame - 1;
  return 0;
}

void AnimFrames(const void* record, int32_t* shown, int32_t* count) {
  *shown = static_cast<const StandInAnimRecord*>(record)->frame;
  *count = 3;
}

constexpr LayerKindOps kStandInAnimRow{.image = AnimImage,
                                       .freeRecord = FreeAnimRecord,
                                       .purge = nullptr,
                                       .showFrame = ShowAnimFrame,
                                       .newRecord = NewAnimRecord,
                                       .frames = AnimFrames,
                                       .insert = LayerInsert::kOwnRecord};

Bitmap* g_text = nullptr;
int TextImage(VmState*, void*, LibraryImage* out) {
  *out = LibraryImage{g_text, nullptr, nullptr, 30, 5};
  return 0;
}
int FindText(VmState*, ObjectID id, void** record, LibraryImage* image, int32_t* offsetX, int32_t* offsetY) {
  if (id.number != 9) return ObjectNotFound(id, ERR_FINDTEXTOBJECT);
  *record = &g_text;
  *offsetX = *offsetY = 0;
  return TextImage(nullptr, nullptr, image);
}
// The text library keeps objects freed while layers show them until their
// last layer goes: its purge counts how often it is asked.
int g_textPurges = 0;
void PurgeText(VmState*) { ++g_textPurges; }
constexpr LayerKindOps kStandInTextRow{.image = TextImage,
                                       .freeRecord = nullptr,
                                       .purge = PurgeText,
                                       .find = FindText,
                                       .insert = LayerInsert::kFound};

// The media and text libraries stand in by their kinds' layer rows.
constexpr ObjectKind kStandInAnim{.type = OBJ_ANIM, .name = "ANIM", .layer = &kStandInAnimRow};
constexpr ObjectKind kStandInText{.type = OBJ_TEXTOBJECT, .name = "TEXTOBJECT", .layer = &kStandInTextRow};

class LayerAnimStyleTest : public test::LayerCommandFixture {
 protected:
  void SetUp() override {
    LayerCommandFixture::SetUp();
    if (HasFatalFailure()) return;
    g_liveRecords = 0;
    g_text = BitmapNew(30, 5, 0, nullptr);
    BitmapFillRect(g_text, 0, 0, 30, 5, 0xFFFFFF);
    savedAnim_ = FindObjectKind(OBJ_ANIM);
    savedText_ = FindObjectKind(OBJ_TEXTOBJECT);
    RegisterObjectKind(&kStandInAnim);
    RegisterObjectKind(&kStandInText);
    MakeBrush(1, 40, 40, 0xFFFF00);
  }
  void TearDown() override {
    // The layers go with the display: the rows must still be there.
    LayerCommandFixture::TearDown();
    savedAnim_ != nullptr ? RegisterObjectKind(savedAnim_) : ForgetObjectKind(OBJ_ANIM);
    savedText_ != nullptr ? RegisterObjectKind(savedText_) : ForgetObjectKind(OBJ_TEXTOBJECT);
    BitmapFree(g_text);
    EXPECT_EQ(g_liveRecords, 0) << "an anim record was not freed";
  }
  const ObjectKind* savedAnim_ = nullptr;
  const ObjectKind* savedText_ = nullptr;
  int InsertAnim(double id, int x, int y) {
    return CallN("InsertLayer", {0, OBJ_ANIM, id, double(x), double(y)});
  }
};

TEST_F(LayerAnimStyleTest, InsertLayerShowsTheFirstFrameAndFrameKeysStepIt) {
  EXPECT_EQ(InsertAnim(8, 10, 10), ERR_FINDANIM);
  EXPECT_EQ(g_liveRecords, 0);
  ASSERT_EQ(InsertAnim(7, 10, 10), 0);
  EXPECT_EQ(g_liveRecords, 1);
  EXPECT_EQ(Key(1, "type"), "4");
  EXPECT_EQ(Key(1, "id"), "7");
  EXPECT_EQ(Key(1, "frame"), "1");
  EXPECT_EQ(Key(1, "width"), "20");
  EXPECT_EQ(Composed(15, 15), 0xFF0000u);
  ASSERT_EQ(Style(1, "{frame = 3}"), 0);
  EXPECT_EQ(Key(1, "frame"), "3");
  EXPECT_EQ(Composed(15, 15), 0x0000FFu);
  // A frame the anim does not have: the layer as it was.
  const std::string before = Read(1);
  for (const char* table :
       {"{frame = 4}", "{frame = 0}", "{frame = -1, x = 50}", "{id = 8, frame = 1}", "{id = 7, frame = 9}"}) {
    EXPECT_NE(Style(1, table), 0) << table;
    EXPECT_EQ(Read(1), before) << table;
  }
  EXPECT_EQ(Style(1, "{frame = 4}"), ERR_ANIMFRAME);
  EXPECT_EQ(g_liveRecords, 1);
  // A new ID gives the layer a record of its own; the old one goes.
  ASSERT_EQ(Style(1, "{id = 7, frame = 2, x = 50}"), 0);
  EXPECT_EQ(g_liveRecords, 1);
  EXPECT_EQ(Key(1, "frame"), "2");
  EXPECT_EQ(Composed(55, 15), 0x00FF00u);
  EXPECT_EQ(Composed(15, 15), kBack);
  // A turned anim layer shows the new frame turned too.
  ASSERT_EQ(Style(1, "{rotate = 90}"), 0);
  ASSERT_EQ(Style(1, "{frame = 1}"), 0);
  EXPECT_EQ(Key(1, "width"), "10");
  EXPECT_EQ(Key(1, "height"), "20");
  const LayerStateImage* shown = Layer(1)->images.drawn();
  EXPECT_EQ(Composed(shown->drawnX + 5, shown->drawnY + 10), 0xFF0000u);
}

// A display resized while another display shows its picture takes copies
// of the layers along; a layer whose kind cannot copy the record it owns
// (this stand-in has no copy) refuses the resize, and nothing changes.
TEST_F(LayerAnimStyleTest, AResizeThatCannotCopyALayerChangesNothing) {
  ASSERT_EQ(CallN("CreateBGPic", {2, 160, 120, 0x102030}), 0);
  ASSERT_EQ(CallN("DisplayBGPic", {2}), 0);
  ASSERT_EQ(Insert(1, 10, 10), 0);
  ASSERT_EQ(InsertAnim(7, 50, 10), 0);
  BGPicNode* p = display->bgpic;
  ASSERT_EQ(Create(2, {{"width", "160"}, {"height", "120"}}), 0);
  ASSERT_EQ(CallN("SelectDisplay", {2}), 0);
  ASSERT_EQ(CallN("DisplayBGPic", {2}), 0);
  EXPECT_EQ(CallN("ChangeDisplaySize", {320, 240}), ERR_BADLAYERTYPE);
  Display* other = Find(2);
  EXPECT_EQ(other->bgpic, p);
  EXPECT_EQ(other->ownsBGPic, 0);
  EXPECT_EQ(other->width, 160);
  EXPECT_EQ(p->width, 160);
  EXPECT_EQ(p->shownBy, 2);
  EXPECT_EQ(CountLayers(p), 2);
  EXPECT_EQ(g_liveRecords, 1);
  ASSERT_EQ(CallN("SelectDisplay", {1}), 0);
}

TEST_F(LayerAnimStyleTest, LayersConvertIntoAnimsAndTextObjectsAndBack) {
  ASSERT_EQ(Insert(1, 10, 10), 0);
  const std::string before = Read(1);
  const struct {
    const char* table;
    int code;
  } refused[] = {
      {"{type = 4}", ERR_MISSINGPARAMTR},
      {"{type = 4, id = 8}", ERR_FINDANIM},
      {"{type = 4, id = 7, frame = 4}", ERR_ANIMFRAME},
      {"{type = 8}", ERR_MISSINGPARAMTR},
      {"{type = 8, id = 3}", ERR_FINDTEXTOBJECT},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(Style(1, c.table), c.code) << c.table;
    EXPECT_EQ(Read(1), before) << c.table;
  }
  EXPECT_EQ(g_liveRecords, 0);
  // Brush to anim: the position stays, the size is the frame's.
  ASSERT_EQ(Style(1, "{type = 4, id = 7, frame = 2}"), 0);
  EXPECT_EQ(g_liveRecords, 1);
  EXPECT_EQ(Key(1, "type"), "4");
  EXPECT_EQ(Key(1, "frame"), "2");
  EXPECT_EQ(Key(1, "x"), "10");
  EXPECT_EQ(Key(1, "width"), "20");
  EXPECT_EQ(Composed(15, 15), 0x00FF00u);
  EXPECT_EQ(Composed(45, 45), kBack) << "the brush's area beyond the frame is uncovered";
  // Anim to text object: the anim record goes with the anim layer.
  ASSERT_EQ(Style(1, "{type = 8, id = 9}"), 0);
  EXPECT_EQ(g_liveRecords, 0);
  EXPECT_EQ(Key(1, "id"), "9");
  EXPECT_EQ(Key(1, "height"), "5");
  EXPECT_EQ(Composed(15, 12), 0xFFFFFFu);
  EXPECT_EQ(Composed(15, 16), kBack);
  // And back to the brush.
  ASSERT_EQ(Style(1, "{type = 3, id = 1}"), 0);
  EXPECT_EQ(Composed(45, 45), 0xFFFF00u);
  // An anim layer to a brush frees its record at once.
  ASSERT_EQ(InsertAnim(7, 100, 100), 0);
  EXPECT_EQ(g_liveRecords, 1);
  ASSERT_EQ(Style(2, "{type = 3, id = 1}"), 0);
  EXPECT_EQ(g_liveRecords, 0);
  EXPECT_EQ(Composed(135, 135), 0xFFFF00u);
}

// A library that keeps objects for its layers hears when they go: once per
// removal, once per freeing of a whole stack, never for other types' layers.
TEST_F(LayerAnimStyleTest, ALibraryPurgesWhenItsLayersGo) {
  const auto insertText = [&] { return CallN("InsertLayer", {0, OBJ_TEXTOBJECT, 9, 0, 0}); };
  ASSERT_EQ(insertText(), 0);
  ASSERT_EQ(insertText(), 0);
  ASSERT_EQ(InsertAnim(7, 10, 10), 0);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  g_textPurges = 0;
  ASSERT_EQ(CallN("Undo", {OBJ_TEXTOBJECT, 9}), 0);
  EXPECT_EQ(g_textPurges, 1);
  ASSERT_EQ(CallN("Undo", {OBJ_ANIM, 7}), 0);
  ASSERT_EQ(CallN("Undo", {OBJ_BRUSH, 1}), 0);
  EXPECT_EQ(g_textPurges, 1) << "another type's layer purged the text library";
  EXPECT_EQ(g_liveRecords, 0) << "the anim layer's own record outlived its layer";
  ASSERT_EQ(insertText(), 0);
  ASSERT_EQ(insertText(), 0);
  g_textPurges = 0;
  ASSERT_EQ(CallN("FreeLayers", {0}), 0);
  EXPECT_EQ(g_textPurges, 1);
}

// A library that brings a kind of its own needs no edit of InsertLayer:
// its row says how the layer gets the object. The kind here is a stand-in
// on a code no library shows as a layer.
struct InsertCall {
  int32_t position, x, y;
  bool hidden;
};
InsertCall g_insertCall{};
int InsertItself(VmState*, ObjectID id, int32_t position, int32_t x, int32_t y, bool hidden) {
  if (id.number != 9) return ObjectNotFound(id, ERR_FINDVIDEO);
  g_insertCall = InsertCall{position, x, y, hidden};
  return 0;
}
constexpr ObjectType kStandInType = OBJ_KEYDOWN;
constexpr LayerKindOps kFoundRow{.image = TextImage,
                                 .freeRecord = nullptr,
                                 .purge = nullptr,
                                 .find = FindText,
                                 .insert = LayerInsert::kFound};
constexpr LayerKindOps kItselfRow{.image = TextImage,
                                  .freeRecord = nullptr,
                                  .purge = nullptr,
                                  .insert = LayerInsert::kItself,
                                  .insertLayer = InsertItself};
constexpr LayerKindOps kNotInsertedRow{
    .image = TextImage, .freeRecord = nullptr, .purge = nullptr, .find = FindText};
// Says it makes a record of its own but has no way to make one.
constexpr LayerKindOps kWayWithoutSlotRow{.image = TextImage,
                                          .freeRecord = nullptr,
                                          .purge = nullptr,
                                          .find = FindText,
                                          .insert = LayerInsert::kOwnRecord};

TEST_F(LayerAnimStyleTest, InsertLayerTakesAKindThroughItsRow) {
  const auto insert = [&](double position, double id, double x, double y, double hidden) {
    return CallN("InsertLayer", {position, double(kStandInType), id, x, y, hidden});
  };
  const ObjectKind found{.type = kStandInType, .name = "STANDIN", .layer = &kFoundRow};
  RegisterObjectKind(&found);
  EXPECT_EQ(insert(0, 8, 0, 0, 0), ERR_FINDTEXTOBJECT);
  ASSERT_EQ(insert(0, 9, 40, 50, 0), 0);
  EXPECT_EQ(Key(1, "type"), std::to_string(kStandInType));
  EXPECT_EQ(Key(1, "width"), "30");
  EXPECT_EQ(Composed(45, 52), 0xFFFFFFu);
  EXPECT_EQ(Composed(45, 58), kBack);
  // Removed while the kind is still there to say how.
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);

  // A kind that places its layer itself gets the stack position as the
  // layer core counts it (0 is the top) and the hidden flag.
  ObjectKind itself = found;
  itself.layer = &kItselfRow;
  RegisterObjectKind(&itself);
  EXPECT_EQ(insert(0, 8, 0, 0, 0), ERR_FINDVIDEO);
  g_insertCall = {};
  ASSERT_EQ(insert(0, 9, 3, 4, 1), 0);
  EXPECT_EQ(g_insertCall.position, -1);
  EXPECT_EQ(g_insertCall.x, 3);
  EXPECT_EQ(g_insertCall.y, 4);
  EXPECT_TRUE(g_insertCall.hidden);
  ASSERT_EQ(insert(2, 9, 0, 0, 0), 0);
  EXPECT_EQ(g_insertCall.position, 2);
  EXPECT_FALSE(g_insertCall.hidden);

  // A row that does not say, or says a way it has no slot for, refuses.
  ObjectKind silent = found;
  silent.layer = &kNotInsertedRow;
  RegisterObjectKind(&silent);
  EXPECT_EQ(insert(0, 9, 0, 0, 0), ERR_WRONGUSAGE);
  ObjectKind wayWithoutSlot = found;
  wayWithoutSlot.layer = &kWayWithoutSlotRow;
  RegisterObjectKind(&wayWithoutSlot);
  EXPECT_EQ(insert(0, 9, 0, 0, 0), ERR_WRONGUSAGE);
  ObjectKind noRow = found;
  noRow.layer = nullptr;
  RegisterObjectKind(&noRow);
  EXPECT_EQ(insert(0, 9, 0, 0, 0), ERR_WRONGUSAGE);
  ForgetObjectKind(kStandInType);
  EXPECT_EQ(Layer(1), nullptr) << "no layer was left by a refused insert";
}

// Without its library open a kind has no row: its objects cannot exist,
// and InsertLayer answers with that library's own error.
TEST_F(LayerAnimStyleTest, InsertLayerOfAKindWhoseLibraryIsNotOpen) {
  ForgetObjectKind(OBJ_ANIM);
  ForgetObjectKind(OBJ_TEXTOBJECT);
  ForgetObjectKind(OBJ_VIDEO);
  const struct {
    uint32_t type;
    int error;
  } cases[] = {
      {OBJ_ANIM, ERR_FINDANIM},
      {OBJ_TEXTOBJECT, ERR_FINDTEXTOBJECT},
      {OBJ_VIDEO, ERR_UNIMPLCMD},  // an applet new enough for videos
      {OBJ_SAMPLE, ERR_WRONGUSAGE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallN("InsertLayer", {0, double(c.type), 7, 0, 0}), c.error) << c.type;
    if (c.error == ERR_FINDANIM || c.error == ERR_FINDTEXTOBJECT) {
      EXPECT_STREQ(GetErrorDetail(), "7") << c.type;
    }
  }
  EXPECT_EQ(CallN("InsertLayer", {0, double(OBJ_ANIM), 7, 0, 0}), ERR_FINDANIM)
      << "the stand-in anim 7 is gone with its library";
  EXPECT_EQ(g_liveRecords, 0);
}

}  // namespace
}  // namespace qz
