// Anim objects through their C++ API: frame insertion and removal, frames
// kept raw while loading before the first display and turned into bitmaps
// later, disk-based anims decoded and scaled on demand, copies, loading
// refusals, grids cut from brushes, and what the layers' records keep when
// their anim changes or goes.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "media/anim.h"
#include "media/anim_layer.h"
#include "media/anim_save.h"
#include "media/anim_test_support.h"
#include "pictures/gif_test_support.h"
#include "pictures/picture_test_support.h"
#include "raster/bitmap.h"
#include "raster/image_cache.h"
#include "raster/primitives.h"
#include "runtime/library_services.h"
#include "runtime/object_kind.h"
#include "runtime/runtime_lists.h"
#include "support/ref_tools.h"
#include "support/temp_files.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

using testsupport::TempDir;

// The colour of pixel (x, y) of a bitmap, without its top byte.
std::uint32_t Pixel(Bitmap* b, int x = 0, int y = 0) {
  std::uint32_t* p = BitmapToARGB(b, x, y, 1, 1);
  const std::uint32_t c = p ? *p & 0xFFFFFF : 0xDEAD;
  MemFree(p);
  return c;
}

void FreeImage(const LibraryImage& i) {
  if (i.bitmap != nullptr) BitmapFree(i.bitmap);
  if (i.mask != nullptr) MaskFree(i.mask);
  if (i.alpha != nullptr) AlphaFree(i.alpha);
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Three 4 x 2 frames filled with red, green and blue, delays 5, 10, 20
// hundredths of a second.
std::string ThreeFrameGif() {
  giftest::Gif g;
  g.width = 4, g.height = 2;
  g.palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  const int delays[] = {5, 10, 20};
  for (int i = 0; i < 3; ++i) {
    giftest::Frame f;
    f.width = 4, f.height = 2, f.delay = delays[i];
    f.indices.assign(8, static_cast<std::uint8_t>(i));
    g.frames.push_back(f);
  }
  return giftest::Build(g);
}

// An IFF ANIM of `frames` 16 x 2 frames of one palette colour each.
std::string PlainAnim(int frames) {
  animtest::AnimSpec a;
  a.width = 16, a.height = 2, a.planes = 2;
  a.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  for (int i = 0; i < frames; ++i) a.frames.emplace_back(32, static_cast<std::uint8_t>(i % 4));
  return animtest::EncodeAnim(a);
}

class AnimObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_.Build());
    ASSERT_EQ(rt_.OpenLibraries({&kBrushLibrary, &kAnimLibrary}), 0);
    ASSERT_FALSE(dir_.path().empty());
  }
  void TearDown() override {
    SetRuntimeAttrs(rt_.vm, {{kAttrPreload, 0}});
    rt_.TearDown();
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ / name;
    testsupport::WriteFile(path, bytes);
    return path;
  }

  // An anim of `n` 3 x 2 frames: frame i is colour i + 1 with delay 10 (i + 1);
  // every frame gets a mask when `masked`.
  AnimNode* Numbered(int number, int n, bool masked) {
    AnimNode a;
    a.width = a.sourceWidth = 3;
    a.height = a.sourceHeight = 2;
    a.frameCount = n;
    a.frames.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      std::vector<std::uint32_t> words(6, static_cast<std::uint32_t>(i + 1));
      EXPECT_EQ(BitmapFromARGB(words.data(), masked ? 0xABCDEFu : kNoKeyColor, 3, 2, PixelPitch(3), 0, 0,
                               &a.frames[i].bitmap, &a.frames[i].mask, nullptr),
                0);
      a.frames[i].delay = 10 * (i + 1);
    }
    ObjectID id{number, nullptr};
    AnimNode* made = nullptr;
    EXPECT_EQ(AddAnimRecord(&id, std::move(a), &made), 0);
    return made;
  }

  // Frame colours (0 for a blank frame) and delays.
  static std::vector<std::pair<std::uint32_t, int>> Frames(AnimNode* a) {
    std::vector<std::pair<std::uint32_t, int>> out;
    for (const AnimFrame& f : a->frames) out.emplace_back(Pixel(f.bitmap), f.delay);
    return out;
  }

  test::TestRuntime rt_;
  TempDir dir_;
};

TEST_F(AnimObjects, FramesInsertedAndRemovedInOrderAndBadPlacesRefused) {
  struct Case {
    int count, position, error;
    std::vector<std::uint32_t> colours;  // empty: unchanged
  };
  const Case cases[] = {
      {-4, 0, 0, {1}},
      {-5, 0, ERR_WRONGUSAGE, {}},
      {2, 3, 0, {1, 2, 0, 0, 3, 4, 5}},
      {1, 0, 0, {1, 2, 3, 4, 5, 0}},
      {1, 6, 0, {1, 2, 3, 4, 5, 0}},
      {1, 7, ERR_WRONGUSAGE, {}},  // no place past the end plus one
      {-2, 2, 0, {1, 4, 5}},
      {-2, 5, ERR_WRONGUSAGE, {}},
      {-1, 5, 0, {1, 2, 3, 4}},
      {-2, 0, 0, {1, 2, 3}},
      {0, 0, ERR_WRONGUSAGE, {}},
      {1, -1, ERR_WRONGUSAGE, {}},
      // More frames than one picture's pixels hold (2^26 / 6 of 3 x 2) are
      // refused before any is made.
      {(1 << 26) / 6 - 4, 0, ERR_MEM, {}},
      {16744512, 1, ERR_MEM, {}},
      {INT32_MAX, 0, ERR_MEM, {}},
  };
  int number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " position " << c.position);
    for (bool masked : {false, true}) {
      AnimNode* a = Numbered(number++, 5, masked);
      ASSERT_NE(a, nullptr);
      const auto before = Frames(a);
      EXPECT_EQ(ChangeAnimFrameCount(a, c.count, c.position), c.error);
      if (c.error != 0) {
        EXPECT_EQ(Frames(a), before);
        EXPECT_EQ(a->frameCount, 5);
        continue;
      }
      ASSERT_EQ(a->frameCount, static_cast<int>(c.colours.size()));
      for (std::size_t i = 0; i < c.colours.size(); ++i) {
        const AnimFrame& f = a->frames[i];
        EXPECT_EQ(Pixel(f.bitmap), c.colours[i]) << "frame " << i;
        // Old frames keep their delays; blank ones have none and a mask
        // that shows every pixel when the anim has masks.
        EXPECT_EQ(f.delay, c.colours[i] == 0 ? -1 : static_cast<int>(10 * c.colours[i]));
        EXPECT_EQ(f.mask != nullptr, masked);
      }
    }
  }
}

// Layer records step through the anim's own frames until it changes: then
// they share one copy, which a record that edits frames trades for one of
// its own; a freed anim stays with its records (no longer found) and goes
// with the last of them. The sanitizer run checks that each copy is freed
// once.
TEST_F(AnimObjects, LayerRecordsKeepTheFramesTheyHadWhenTheAnimChangesOrGoes) {
  AnimNode* a = Numbered(1, 3, false);
  AnimLayerFrame* first = nullptr;
  AnimLayerFrame* second = nullptr;
  ASSERT_EQ(NewAnimLayerFrame(a, 0, false, &first), 0);
  ASSERT_EQ(NewAnimLayerFrame(a, 2, false, &second), 0);
  EXPECT_EQ(first->image.bitmap, a->frames[0].bitmap);
  EXPECT_EQ(a->layerRecords, 2);
  EXPECT_EQ(ShowAnimLayerFrame(first, 3), ERR_ANIMFRAME);
  EXPECT_EQ(first->frame, 0);

  // A delay edit moves both records to one copy with the old frames.
  ASSERT_EQ(SetAnimFrameDelay(a, 0, 70), 0);
  AnimNode* shared = first->anim;
  ASSERT_NE(shared, a);
  EXPECT_EQ(second->anim, shared);
  EXPECT_TRUE(shared->heldByLayers);
  EXPECT_EQ(shared->layerRecords, 2);
  EXPECT_EQ(a->layerRecords, 0);
  EXPECT_EQ(shared->frames[0].delay, 10);
  EXPECT_EQ(first->image.bitmap, shared->frames[0].bitmap);
  EXPECT_EQ(Pixel(second->image.bitmap), 3u);
  // Editing the listed anim again copies nothing more.
  ASSERT_EQ(ChangeAnimFrameCount(a, -2, 0), 0);
  EXPECT_EQ(shared->frameCount, 3);

  // The first record edits frames: it gets a copy of its own.
  ASSERT_EQ(OwnAnimForLayer(first), 0);
  AnimNode* own = first->anim;
  ASSERT_NE(own, shared);
  EXPECT_EQ(shared->layerRecords, 1);
  ASSERT_EQ(ChangeAnimFrameCount(own, 2, 0), 0);
  EXPECT_EQ(own->frameCount, 5);
  EXPECT_EQ(shared->frameCount, 3);
  // Sole holder already: no further copy.
  ASSERT_EQ(OwnAnimForLayer(first), 0);
  EXPECT_EQ(first->anim, own);

  // A freed anim that a record shows leaves the list but serves the record.
  AnimNode* b = Numbered(2, 2, false);
  AnimLayerFrame* third = nullptr;
  ASSERT_EQ(NewAnimLayerFrame(b, 0, false, &third), 0);
  ASSERT_EQ(FreeAnimObject(rt_.vm, ObjectID{2, nullptr}, true), 0);
  AnimNode* found = nullptr;
  EXPECT_EQ(FindAnim(ObjectID{2, nullptr}, &found, 0), ERR_FINDANIM);
  EXPECT_TRUE(b->heldByLayers);
  ASSERT_EQ(ShowAnimLayerFrame(third, 1), 0);
  EXPECT_EQ(Pixel(third->image.bitmap), 2u);

  FreeAnimLayerFrame(rt_.vm, first);
  FreeAnimLayerFrame(rt_.vm, second);
  FreeAnimLayerFrame(rt_.vm, third);
  // The listed anim had no records left: freeing it is immediate.
  ASSERT_EQ(FreeAnimObject(rt_.vm, ObjectID{1, nullptr}, true), 0);
}

// What the graphics library reads of an anim through the anim kind's
// frame row, as the brush, sprite, move and output commands use it.
TEST_F(AnimObjects, TheKindsFrameRowReadsHoldsAndDrawsIntoFrames) {
  AnimNode* a = Numbered(1, 3, true);
  ObjectHeader* h = nullptr;
  const LibraryObjectFrames* frames = nullptr;
  ASSERT_EQ(FindFramesObject(OBJ_ANIM, ObjectID{1, nullptr}, ERR_FINDANIM, &h, &frames), 0);
  ASSERT_EQ(h, &a->header);
  int32_t count = 0, width = 0, height = 0;
  frames->size(h, &count, &width, &height);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(frames->delay(h, 1), 20);
  EXPECT_EQ(frames->keyColor(h), kAnimNoKey);

  // The frame as it is, or a copy the caller owns.
  LibraryImage own, copy;
  bool owned = true;
  ASSERT_EQ(frames->image(h, 1, false, &own, &owned), 0);
  EXPECT_FALSE(owned);
  EXPECT_EQ(own.bitmap, a->frames[1].bitmap);
  EXPECT_EQ(own.mask, a->frames[1].mask);
  ASSERT_EQ(frames->image(h, 1, true, &copy, &owned), 0);
  EXPECT_TRUE(owned);
  EXPECT_NE(copy.bitmap, a->frames[1].bitmap);
  EXPECT_EQ(Pixel(copy.bitmap), 2u);
  FreeImage(copy);
  EXPECT_EQ(frames->image(h, 3, false, &own, &owned), ERR_ANIMFRAME);

  // The lock word a move holds it by refuses changes and freeing.
  int32_t* lock = frames->useCount(h);
  ++*lock;
  AnimNode* found = nullptr;
  EXPECT_EQ(FindAnim(ObjectID{1, nullptr}, &found, FA_MODIFY), ERR_LOCKEDOBJ);
  EXPECT_EQ(FreeAnimObject(rt_.vm, ObjectID{1, nullptr}, true), ERR_LOCKEDOBJ);
  --*lock;

  // Drawing into a frame: its plane slots; the layers showing the anim
  // keep the frames they had.
  struct Slot {
    int32_t frame;
    int error;
  };
  for (const Slot c : {Slot{0, ERR_ANIMFRAME}, Slot{4, ERR_ANIMFRAME}, Slot{3, 0}}) {
    LibraryPlaneSlots slots;
    EXPECT_EQ(frames->planeSlots(h, c.frame, &slots), c.error) << c.frame;
    if (c.error != 0) continue;
    EXPECT_EQ(slots.bitmap, &a->frames[2].bitmap);
    EXPECT_EQ(slots.mask, &a->frames[2].mask);
    EXPECT_EQ(slots.width, 3);
  }
  AnimLayerFrame* record = nullptr;
  ASSERT_EQ(NewAnimLayerFrame(a, 2, false, &record), 0);
  int32_t shown = -1;
  EXPECT_EQ(frames->ofRecord(record, &shown), h);
  EXPECT_EQ(shown, 2);
  ASSERT_EQ(frames->detachLayers(h), 0);
  ObjectHeader* held = frames->ofRecord(record, &shown);
  ASSERT_NE(held, h);
  EXPECT_NE(record->image.bitmap, a->frames[2].bitmap);
  EXPECT_EQ(Pixel(record->image.bitmap), 3u);
  FreeAnimLayerFrame(rt_.vm, record);

  // A disk-based anim has no frames in memory to draw into; its frames are
  // decoded for the caller.
  const std::string gif = Write("three.gif", ThreeFrameGif());
  ObjectID diskId{2, nullptr};
  AnimLoadOptions o;
  o.fromDisk = true;
  ASSERT_EQ(LoadAnimObject(rt_.vm, &diskId, gif.c_str(), o), 0);
  ObjectHeader* disk = nullptr;
  ASSERT_EQ(FindFramesObject(OBJ_ANIM, diskId, ERR_FINDANIM, &disk, &frames), 0);
  LibraryPlaneSlots slots;
  EXPECT_EQ(frames->planeSlots(disk, 1, &slots), ERR_ANIMDISK);
  ASSERT_EQ(frames->image(disk, 2, false, &own, &owned), 0);
  EXPECT_TRUE(owned);
  EXPECT_EQ(Pixel(own.bitmap), 0x0000FFu);
  FreeImage(own);

  // Missing: the kind's error; without the anim kind, the caller's.
  EXPECT_EQ(FindFramesObject(OBJ_ANIM, ObjectID{9, nullptr}, ERR_FINDANIM, &h, &frames), ERR_FINDANIM);
  EXPECT_EQ(h, nullptr);
  const ObjectKind* kind = FindObjectKind(OBJ_ANIM);
  ForgetObjectKind(OBJ_ANIM);
  EXPECT_EQ(FindFramesObject(OBJ_ANIM, ObjectID{1, nullptr}, ERR_WRONGUSAGE, &h, &frames), ERR_WRONGUSAGE);
  EXPECT_EQ(frames, nullptr);
  RegisterObjectKind(kind);
}

// Sprites read anim files through the anim library's file service.
TEST_F(AnimObjects, TheFileServiceReadsEveryFrameAndRefusesOtherFiles) {
  const AnimFileService* files = FindService<AnimFileService>();
  ASSERT_NE(files, nullptr);
  const std::string gif = Write("three.gif", ThreeFrameGif());
  AnimFileHandle* handle = nullptr;
  int32_t width = 0, height = 0, count = 0;
  bool alpha = true;
  ASSERT_EQ(files->open(gif.c_str(), nullptr, nullptr, false, &handle, &width, &height, &count, &alpha), 0);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(count, 3);
  bool transparency = false;
  std::uint32_t* pixels = files->loadFrame(handle, 1, false, &transparency);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels[7] & 0xFFFFFF, 0x00FF00u);
  files->releaseFrame(handle, pixels);
  files->close(handle);

  const std::string text = Write("notes.txt", "not an animation at all, just words\n");
  handle = nullptr;
  EXPECT_EQ(files->open(text.c_str(), nullptr, nullptr, false, &handle, &width, &height, &count, &alpha),
            ERR_OPENANIM2);
  EXPECT_EQ(handle, nullptr);
}

// A disk-based anim's records decode the frame they show into planes of
// their own, and a copy made for them opens the file again.
TEST_F(AnimObjects, DiskAnimLayerRecordsOwnTheirDecodedFrames) {
  const std::string gif = Write("three.gif", ThreeFrameGif());
  ObjectID id{3, nullptr};
  AnimLoadOptions o;
  o.fromDisk = true;
  ASSERT_EQ(LoadAnimObject(rt_.vm, &id, gif.c_str(), o), 0);
  AnimNode* a = nullptr;
  ASSERT_EQ(FindAnim(id, &a, 0), 0);
  AnimLayerFrame* r = nullptr;
  ASSERT_EQ(NewAnimLayerFrame(a, 1, false, &r), 0);
  EXPECT_TRUE(r->ownsImage);
  EXPECT_EQ(Pixel(r->image.bitmap), 0x00FF00u);
  ASSERT_EQ(ScaleAnimObject(a, 8, 4, false), 0);
  ASSERT_NE(r->anim, a);
  EXPECT_EQ(r->image.width, 4);
  ASSERT_EQ(ShowAnimLayerFrame(r, 2), 0);
  EXPECT_EQ(r->image.width, 4);
  EXPECT_EQ(Pixel(r->image.bitmap), 0x0000FFu);
  FreeAnimLayerFrame(rt_.vm, r);
}

// In the preload phase a picture put into the image cache serves a later
// load of that name without its file (an anim file too: the cache is asked
// first); with "cachealpha" the entry keeps alpha the anim did not take.
// Outside the preload phase the keys do nothing.
TEST_F(AnimObjects, PreloadPicturesGoThroughTheImageCache) {
  const std::string png = (dir_ / "grid.png");
  std::vector<std::uint32_t> pixels(8 * 2, 0x80FF0000u);
  for (int y = 0; y < 2; ++y)
    for (int x = 4; x < 8; ++x) pixels[static_cast<std::size_t>(y * 8 + x)] = 0x800000FFu;
  ASSERT_EQ(picturetest::SavePngFile(png, pixels.data(), 8, 2, true), 0);
  SetRuntimeAttrs(rt_.vm, {{kAttrPreload, 1}});
  AnimLoadOptions first;
  first.width = 4, first.height = 2, first.frames = 2;
  first.cache = "grid.png";
  first.cacheAlpha = true;
  ObjectID a{1, nullptr};
  ASSERT_EQ(LoadAnimObject(rt_.vm, &a, png.c_str(), first), 0);
  EXPECT_EQ(ImageCacheCount(), 1);
  AnimNode* made = nullptr;
  ASSERT_EQ(FindAnim(a, &made, 0), 0);
  EXPECT_EQ(made->frames[0].alpha, nullptr);
  ASSERT_EQ(std::remove(png.c_str()), 0);

  AnimLoadOptions later;
  later.width = 4, later.height = 2, later.frames = 2;
  later.loadAlpha = true;
  later.cachedLoad = "grid.png";
  ObjectID b{2, nullptr};
  ASSERT_EQ(LoadAnimObject(rt_.vm, &b, png.c_str(), later), 0);
  ASSERT_EQ(FindAnim(b, &made, 0), 0);
  ASSERT_EQ(made->frameCount, 2);
  EXPECT_EQ(Pixel(made->frames[1].bitmap), 0x0000FFu);
  ASSERT_NE(made->frames[1].alpha, nullptr);
  EXPECT_EQ(BitmapReadPixel(made->frames[1].alpha, 0, 0, 0) & 0xFF, 0x80u);

  AnimLoadOptions missing;
  missing.cachedLoad = "other.png";
  ObjectID c{3, nullptr};
  EXPECT_EQ(LoadAnimObject(rt_.vm, &c, png.c_str(), missing), ERR_CACHEERROR);
  // Outside the preload phase the file is read, and it is gone.
  SetRuntimeAttrs(rt_.vm, {{kAttrPreload, 0}});
  EXPECT_NE(LoadAnimObject(rt_.vm, &c, png.c_str(), later), 0);
  ImageCacheFreeAll();
}

TEST_F(AnimObjects, PreloadKeepsRawFramesUntilTheFirstDisplayThenClosesTheFile) {
  const std::string file = Write("three.gif", ThreeFrameGif());
  const int descriptors = OpenDescriptors();
  SetRuntimeAttrs(rt_.vm, {{kAttrPreload, 1}});
  ASSERT_NE(GetRuntimeAttributes().preload, 0u);
  ObjectID id{1, nullptr};
  ASSERT_EQ(LoadAnimObject(rt_.vm, &id, file.c_str(), AnimLoadOptions{}), 0);
  AnimNode* a = nullptr;
  ASSERT_EQ(FindAnim(id, &a, 0), 0);
  EXPECT_EQ(OpenDescriptors(), descriptors + 1);
  for (const AnimFrame& f : a->frames) {
    EXPECT_EQ(f.bitmap, nullptr);
    EXPECT_NE(f.raw, nullptr);
  }
  // A copy made meanwhile and the frames asked for before the display
  // exists work from the raw words.
  ObjectID copyId{2, nullptr};
  ASSERT_EQ(CopyAnimObject(rt_.vm, a, &copyId), 0);
  AnimFramePlanes early;
  ASSERT_EQ(GetAnimFrameBitmaps(a, 1, false, false, &early), 0);
  EXPECT_TRUE(early.owned);
  EXPECT_EQ(Pixel(early.bitmap), 0x00FF00u);
  FreeAnimFramePlanes(&early);
  SetRuntimeAttrs(rt_.vm, {{kAttrPreload, 0}});

  EXPECT_EQ(DecodePendingAnimFrames(), 0);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  AnimNode* copy = nullptr;
  ASSERT_EQ(FindAnim(copyId, &copy, 0), 0);
  for (AnimNode* anim : {a, copy}) {
    EXPECT_EQ(anim->handle, nullptr);
    const std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
    const int delays[] = {50, 100, 200};
    ASSERT_EQ(anim->frameCount, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(anim->frames[i].raw, nullptr);
      ASSERT_NE(anim->frames[i].bitmap, nullptr);
      EXPECT_EQ(Pixel(anim->frames[i].bitmap, 3, 1), colours[i]);
      EXPECT_EQ(GetAnimFrameDelay(anim, i), delays[i]);
    }
  }
}

TEST_F(AnimObjects, DiskAnimsDecodeEachFrameOnDemandScaledUnlessAskedNot) {
  const std::string file = Write("three.gif", ThreeFrameGif());
  AnimLoadOptions o;
  o.fromDisk = true;
  ObjectID id{1, nullptr};
  ASSERT_EQ(LoadAnimObject(rt_.vm, &id, file.c_str(), o), 0);
  AnimNode* a = nullptr;
  ASSERT_EQ(FindAnim(id, &a, 0), 0);
  EXPECT_TRUE(a->fromDisk);
  EXPECT_EQ(ChangeAnimFrameCount(a, 1, 0), ERR_ANIMDISK);
  EXPECT_EQ(GetAnimFrameDelay(a, 2), 200);
  ASSERT_EQ(ScaleAnimObject(a, 8, 6, false), 0);
  EXPECT_EQ(a->sourceWidth, 4);

  struct Ask {
    bool noScale;
    int width, height;
  };
  for (const Ask ask : {Ask{false, 8, 6}, Ask{true, 4, 2}}) {
    AnimFramePlanes p;
    ASSERT_EQ(GetAnimFrameBitmaps(a, 2, false, ask.noScale, &p), 0);
    EXPECT_TRUE(p.owned);
    EXPECT_EQ(p.width, ask.width);
    EXPECT_EQ(p.height, ask.height);
    EXPECT_EQ(BitmapGetAttr(p.bitmap, BMATTR_WIDTH), ask.width);
    EXPECT_EQ(Pixel(p.bitmap, ask.width - 1, ask.height - 1), 0x0000FFu);
    FreeAnimFramePlanes(&p);
  }
  AnimFramePlanes none;
  EXPECT_EQ(GetAnimFrameBitmaps(a, 3, false, false, &none), ERR_ANIMFRAME);

  // A copy opens the file again and delivers the same frames at the same size.
  ObjectID copyId{0, nullptr};
  ASSERT_EQ(CopyAnimObject(rt_.vm, a, &copyId), 0);
  AnimNode* copy = nullptr;
  ASSERT_EQ(FindAnim(copyId, &copy, 0), 0);
  EXPECT_EQ(copyId.pointer, copy);
  EXPECT_NE(copy->handle, a->handle);
  AnimFramePlanes p;
  ASSERT_EQ(GetAnimFrameBitmaps(copy, 0, false, false, &p), 0);
  EXPECT_EQ(p.width, 8);
  EXPECT_EQ(Pixel(p.bitmap), 0xFF0000u);
  FreeAnimFramePlanes(&p);

  // Freed, the file closes with it.
  const int descriptors = OpenDescriptors();
  EXPECT_EQ(FreeAnimObject(rt_.vm, id, true), 0);
  EXPECT_EQ(OpenDescriptors(), descriptors - 1);
  EXPECT_EQ(FindAnim(id, &a, 0), ERR_FINDANIM);
}

TEST_F(AnimObjects, LoadRefusalsLeaveNoAnim) {
  const std::string gif = Write("three.gif", ThreeFrameGif());
  const std::string anim3 = Write("three.anim", PlainAnim(3));
  const std::string anim2 = Write("two.anim", PlainAnim(2));
  const std::string huge = Write("huge.gif", giftest::LargeScreenOfTinyFrames(4096, 4096, 10));
  struct Case {
    const char* what;
    std::string file;
    AnimLoadOptions options;
    int error;
    int frames;
  };
  auto with = [](auto set) {
    AnimLoadOptions o;
    set(o);
    return o;
  };
  const Case cases[] = {
      {"loadalpha with loadtransparency", gif,
       with([](AnimLoadOptions& o) { o.loadAlpha = o.loadTransparency = true; }), ERR_WRONGUSAGE, 0},
      {"loadtransparency with a key", gif,
       with([](AnimLoadOptions& o) { o.loadTransparency = true, o.transparentColor = 0xFF; }), ERR_WRONGUSAGE,
       0},
      {"loadalpha with a key", gif,
       with([](AnimLoadOptions& o) { o.loadAlpha = true, o.transparentColor = 0; }), ERR_MASKNALPHA, 0},
      {"frames from disk", gif, with([](AnimLoadOptions& o) { o.frames = 2, o.fromDisk = true; }),
       ERR_WRONGUSAGE, 0},
      {"loadalpha on a GIF", gif, with([](AnimLoadOptions& o) { o.loadAlpha = true; }), ERR_NOALPHA, 0},
      {"loop frames of three", anim3, with([](AnimLoadOptions& o) { o.skipLoopFrames = true; }), 0, 1},
      {"loop frames of two", anim2, with([](AnimLoadOptions& o) { o.skipLoopFrames = true; }), ERR_WRONGUSAGE,
       0},
      {"loop frames of a GIF", gif, with([](AnimLoadOptions& o) { o.skipLoopFrames = true; }), 0, 3},
      {"missing file", dir_ / "none.gif", AnimLoadOptions{}, ERR_READFILE, 0},
      {"ten frames of a 4096 x 4096 screen", huge, AnimLoadOptions{}, ERR_MEM, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int descriptors = OpenDescriptors();
    ObjectID id{7, nullptr};
    EXPECT_EQ(LoadAnimObject(rt_.vm, &id, c.file.c_str(), c.options), c.error);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    AnimNode* a = nullptr;
    if (c.error != 0) {
      EXPECT_EQ(FindAnim(id, &a, 0), ERR_FINDANIM);
      continue;
    }
    ASSERT_EQ(FindAnim(id, &a, 0), 0);
    EXPECT_EQ(a->frameCount, c.frames);
    EXPECT_EQ(FreeAnimObject(rt_.vm, id, true), 0);
  }
}

TEST_F(AnimObjects, GridsCutFromABrushNeedTheirRowsInside) {
  // Brushes 96 and 64 high, 64 wide, whose 32 x 32 squares are coloured
  // (row << 8 | column).
  for (int height : {96, 64}) {
    ObjectID brush{height, nullptr};
    BrushTemplate t;
    t.width = t.rowLength = 64;
    t.height = height;
    std::vector<std::uint32_t> words(64 * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < 64; ++x) words[y * 64 + x] = static_cast<std::uint32_t>((y / 32) << 8 | (x / 32));
    ASSERT_EQ(BitmapFromARGB(words.data(), kNoKeyColor, 64, height, PixelPitch(64), 0, 0, &t.bitmap, nullptr,
                             nullptr),
              0);
    ASSERT_EQ(AddBrushNode(&brush, t, nullptr), 0);
  }
  struct Case {
    LibraryFrameGrid grid;
    int brushHeight, error;
  };
  const Case cases[] = {
      {{32, 32, 5, 2, 0, 0}, 96, 0},
      {{32, 32, 5, 2, 0, 0}, 64, ERR_BRUSHSIZE},
      {{32, 32, 5, 2, -1, 0}, 96, ERR_NEGCOORDS},
      {{0, 32, 5, 2, 0, 0}, 96, ERR_WRONGUSAGE},
      {{32, 32, 0, 2, 0, 0}, 96, ERR_WRONGUSAGE},
      {{32, 32, 2, 0, 0, 0}, 96, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.brushHeight << " x " << c.grid.x << " count "
                                    << c.grid.count);
    ObjectID id{3, nullptr};
    EXPECT_EQ(CreateAnimFromBrush(rt_.vm, &id, ObjectID{c.brushHeight, nullptr}, c.grid), c.error);
    AnimNode* a = nullptr;
    if (c.error != 0) {
      EXPECT_NE(FindAnim(id, &a, 0), 0);
      continue;
    }
    ASSERT_EQ(FindAnim(id, &a, 0), 0);
    ASSERT_EQ(a->frameCount, c.grid.count);
    // Row by row: frame 5 of two a row is the first of the third row.
    for (int i = 0; i < a->frameCount; ++i) {
      const int perRow = c.grid.perRow < 1 ? c.grid.count : c.grid.perRow;
      EXPECT_EQ(Pixel(a->frames[i].bitmap), static_cast<std::uint32_t>((i / perRow) << 8 | (i % perRow)));
    }
    EXPECT_EQ(FreeAnimObject(rt_.vm, id, true), 0);
  }
}

// A saved GIF read by other programs: giftext finds three images with the
// frames' delays, and ImageMagick's coalesced frames are the anim's pixels
// exactly, since the frames use fewer than 256 colours.
TEST_F(AnimObjects, SavedGifsReadBackExactlyInOtherPrograms) {
  QZ_REQUIRE_TOOLS("giftext", "convert");
  constexpr int kW = 8, kH = 6;
  auto colour = [](int f, int x, int y) {
    return static_cast<std::uint32_t>(x * 32) << 16 | static_cast<std::uint32_t>(y * 40) << 8 |
           static_cast<std::uint32_t>(f * 100);
  };
  AnimNode a;
  a.width = a.sourceWidth = kW;
  a.height = a.sourceHeight = kH;
  a.frameCount = 3;
  a.frames.resize(3);
  for (int f = 0; f < 3; ++f) {
    std::vector<std::uint32_t> words;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) words.push_back(0xFF000000u | colour(f, x, y));
    ASSERT_EQ(BitmapFromARGB(words.data(), kNoKeyColor, kW, kH, PixelPitch(kW), 0, 0, &a.frames[f].bitmap,
                             &a.frames[f].mask, nullptr),
              0);
    a.frames[f].delay = 10 * (f + 1);
  }
  ObjectID id{1, nullptr};
  AnimNode* anim = nullptr;
  ASSERT_EQ(AddAnimRecord(&id, std::move(a), &anim), 0);
  const std::string path = dir_ / "saved.gif";
  ASSERT_EQ(SaveAnimObject(anim, path.c_str(), 0, AnimSaveOptions{}), 0);

  std::string text;
  ASSERT_EQ(test::RunTool({"giftext", path}, &text), 0);
  std::vector<std::string> delays;
  int images = 0;
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) {
    const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    if (line.rfind("Image #", 0) == 0) ++images;
    if (line.find("DelayTime:") != std::string::npos) delays.push_back(line.substr(line.find(':') + 2));
  }
  EXPECT_EQ(images, 3);
  EXPECT_EQ(delays, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_NE(text.find("GIF file terminated normally."), std::string::npos);

  std::string rgb;
  ASSERT_EQ(test::RunTool({"convert", path, "-coalesce", "-depth", "8", "rgb:-"}, &rgb), 0);
  ASSERT_EQ(rgb.size(), 3u * kW * kH * 3);
  for (int f = 0; f < 3; ++f) {
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + ((f * kH + y) * kW + x) * 3;
        const std::uint32_t got = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        wrong += got != colour(f, x, y);
      }
    EXPECT_EQ(wrong, 0) << "frame " << f;
  }
}

}  // namespace
}  // namespace qz
