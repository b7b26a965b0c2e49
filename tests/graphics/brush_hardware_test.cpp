// Hardware brushes on the fake display adapter: made as video bitmaps of a
// display, read back through the adapter, refused where their pixels
// cannot be reached, drawn by the adapter into its own back buffer, kept
// as pixels while their display's window is away and freed with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics_lib_fixture.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/runtime_lists.h"
#include "support/png_fixture.h"
#include "support/temp_files.h"

namespace qz {
namespace {

using Rows = std::initializer_list<std::pair<const char*, std::string>>;

// The fixture hands these bits to the fake adapter. With this one set, a "hardware" request
// allocates a video bitmap; without it the same request quietly makes an ordinary brush.
constexpr uint32_t kVideoBitmaps = 0x10;
// Decides what a refused allocation means: with it CreateBrush succeeds with a brush in memory,
// without it the call returns ERR_BITMAP and no brush exists.
constexpr uint32_t kFallsBackToMemory = 0x4;

class BrushHardwareTest : public test::GraphicsLibFixture {
 protected:
  // The flags are a parameter so that derived fixtures can run the same helpers against an adapter
  // with other abilities; the 320 x 200 display stays the same for all of them.
  explicit BrushHardwareTest(uint32_t flags = kVideoBitmaps)
      : GraphicsLibFixture(flags, 320, 200, {&kDrawLibrary}) {}

  // Looks the brush up afresh on every call and yields null when there is none, because the result
  // of FindBrush is ignored and b starts out null. FB_ACCEPT_HARDWARE is needed for the lookup to
  // hand back brushes living in the adapter.
  BrushNode* Brush(int id) {
    BrushNode* b = nullptr;
    FindBrush(vm, ObjectID{id, nullptr}, &b, FB_ACCEPT_HARDWARE);
    return b;
  }
  // Pushes id, width, height and colour in argument order, then the option table, and returns the
  // command's error code, 0 for success.
  int CreateBrush(int id, int w, int h, uint32_t colour, Rows rows) {
    return Call("CreateBrush", [&] {
      for (double a : {double(id), double(w), double(h), double(colour)}) VmPushNumber(vm, a);
      PushOptions(rows);
    });
  }
  std::vector<uint32_t> Argb(int id, bool alpha) { return BrushArgb(id, alpha); }
  testsupport::TempDir dir;
  // Balance of allocations over frees taken from the adapter's call log, so it covers only calls
  // still in that log. Compare two readings around a step rather than mixing it with ClearCalls.
  int VideoBitmaps() {
    int n = 0;
    for (const auto& call : fake.Calls()) n += call.slot == test::kAllocVideoBitMap ? 1 : 0;
    for (const auto& call : fake.Calls()) n -= call.slot == test::kFreeVideoBitMap ? 1 : 0;
    return n;
  }
};

TEST_F(BrushHardwareTest, MadeInTheAdapterReadBackAndRefusedWhereItsPixelsAreOutOfReach) {
  ASSERT_EQ(CreateBrush(1, 4, 3, 0x123456, {{"hardware", "1"}}), 0);
  BrushNode* b = Brush(1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->hardware, 1);
  EXPECT_EQ(b->display, display);
  EXPECT_TRUE(IsVideoBitmap(b->bitmap));
  EXPECT_EQ(VideoBitmaps(), 1);
  // 4 x 3 gives 12 pixels. Without alpha the top byte reads 0; the next line asks for alpha and
  // gets 0xFF, fully opaque, since this brush has no transparency of its own.
  EXPECT_EQ(Argb(1, false), std::vector<uint32_t>(12, 0x123456));
  EXPECT_EQ(Argb(1, true), std::vector<uint32_t>(12, 0xFF123456));

  // A blank masked one keeps its transparency inside the adapter's picture.
  ASSERT_EQ(CreateBrush(2, 2, 2, 0xFF0000, {{"hardware", "1"}, {"mask", "1"}, {"clear", "1"}}), 0);
  EXPECT_EQ(Brush(2)->hardwareChannels, uint32_t{BRUSHCH_MASK});
  // There is no separate mask in memory: transparency sits in the picture's own pixels, which is
  // why the read below gives alpha 0 with the red still intact.
  EXPECT_EQ(Brush(2)->mask, nullptr);
  EXPECT_EQ(Argb(2, true), std::vector<uint32_t>(4, 0x00FF0000));

  // Pixel commands, a plain display and the layer-less lookups refuse it.
  EXPECT_EQ(CallN("ScaleBrush", {1, 8, 6}), ERR_HWBRUSH);
  EXPECT_EQ(CallN("ReadBrushPixel", {1, 0, 0}), ERR_HWBRUSH);
  // Refused because the output is still the window; the same command succeeds once the display
  // draws into an adapter back buffer, as the drawing test shows.
  EXPECT_EQ(CallN("DisplayBrush", {1, 0, 0}), ERR_HWBRUSH);

  // Copies: hardware again, pixels equal; asked to leave the adapter, refused.
  ASSERT_EQ(CallN("CopyBrush", {1, 3}), 0);
  EXPECT_EQ(Brush(3)->hardware, 1);
  // The copy must own a bitmap of its own, otherwise freeing brush 1 at the end would take the
  // copy's pixels with it.
  EXPECT_NE(Brush(3)->bitmap, b->bitmap);
  EXPECT_EQ(Argb(3, true), Argb(1, true));
  EXPECT_EQ(Call("CopyBrush",
                 [&] {
                   VmPushNumber(vm, 1);
                   VmPushNumber(vm, 4);
                   PushOptions({{"hardware", "0"}});
                 }),
            ERR_WRONGUSAGE);
  // The refused copy must not leave a half-made brush behind under the new id.
  EXPECT_EQ(Brush(4), nullptr);
  // An ordinary brush copied into the adapter.
  AddBrush(5, 0x00FF00, 0x0000FF);
  ASSERT_EQ(Call("CopyBrush",
                 [&] {
                   VmPushNumber(vm, 5);
                   VmPushNumber(vm, 6);
                   PushOptions({{"hardware", "1"}});
                 }),
            0);
  EXPECT_EQ(Brush(6)->hardware, 1);
  EXPECT_EQ(Argb(6, false), Argb(5, false));

  // Loaded into the adapter with the file's alpha, saved and loaded back.
  const std::vector<uint32_t> file = {0xFF102030u, 0x80405060u, 0x00708090u, 0xFFA0B0C0u};
  const std::string png = dir / "in.png";
  ASSERT_EQ(test::SavePngFile(png, file.data(), 2, 2, true), 0);
  ASSERT_EQ(Call("LoadBrush",
                 [&] {
                   VmPushNumber(vm, 8);
                   VmPushString(vm, png.c_str());
                   PushOptions({{"hardware", "1"}, {"loadalpha", "1"}});
                 }),
            0);
  EXPECT_EQ(Brush(8)->hardwareChannels, uint32_t{BRUSHCH_ALPHA});
  // The third pixel has alpha 0 but colour 0x708090, so an exact match also shows that colour
  // under full transparency survives the upload.
  EXPECT_EQ(Argb(8, true), file);
  const std::string saved = dir / "out.png";
  ASSERT_EQ(Call("SaveBrush",
                 [&] {
                   VmPushNumber(vm, 8);
                   VmPushString(vm, saved.c_str());
                   VmPushNumber(vm, 0);
                   VmPushNumber(vm, 1);
                 }),
            0);
  ASSERT_EQ(Call("LoadBrush",
                 [&] {
                   VmPushNumber(vm, 9);
                   VmPushString(vm, saved.c_str());
                   PushOptions({{"loadalpha", "1"}});
                 }),
            0);
  // Brush 9 is loaded without "hardware", so this compares the saved file through ordinary memory:
  // the save had to fetch colour and alpha out of the adapter.
  EXPECT_EQ(Argb(9, true), file);

  EXPECT_EQ(CreateBrush(7, 2, 2, 0, {{"hardware", "1"}, {"display", "9"}}), ERR_FINDDISPLAY);
  EXPECT_EQ(Brush(7), nullptr);

  // Other brushes hold video bitmaps too by now, so the check is on the difference: freeing brush
  // 1 must release exactly one.
  const int before = VideoBitmaps();
  ASSERT_EQ(CallN("FreeBrush", {1}), 0);
  EXPECT_EQ(VideoBitmaps(), before - 1);
  EXPECT_EQ(fake.BogusFrees(), 0);
}

TEST_F(BrushHardwareTest, ARefusedPictureFails) {
  fake.FailNext(test::kAllocVideoBitMap);
  // The fixture's default flags lack the fallback bit, so the refusal reaches the caller as an
  // error.
  EXPECT_EQ(CreateBrush(1, 4, 4, 0xABCDEF, {{"hardware", "1"}}), ERR_BITMAP);
  EXPECT_EQ(Brush(1), nullptr);
}

class BrushHardwareFallbackTest : public BrushHardwareTest {
 protected:
  BrushHardwareFallbackTest() : BrushHardwareTest(kVideoBitmaps | kFallsBackToMemory) {}
};

TEST_F(BrushHardwareFallbackTest, ARefusedPictureStaysInMemoryWhenTheAdapterAllowsIt) {
  fake.FailNext(test::kAllocVideoBitMap);
  ASSERT_EQ(CreateBrush(1, 4, 4, 0xABCDEF, {{"hardware", "1"}}), 0);
  EXPECT_EQ(Brush(1)->hardware, 0);
  EXPECT_FALSE(IsVideoBitmap(Brush(1)->bitmap));
  // Scaling gives ERR_HWBRUSH for a brush in the adapter, so success here proves the fallback is
  // an ordinary brush in use as well as in its fields.
  EXPECT_EQ(CallN("ScaleBrush", {1, 8, 8}), 0);
}

class BrushNoVideoBitmapsTest : public BrushHardwareTest {
 protected:
  BrushNoVideoBitmapsTest() : BrushHardwareTest(0) {}
};

TEST_F(BrushNoVideoBitmapsTest, WithoutOffscreenBitmapsTheRequestMakesAnOrdinaryBrush) {
  // Display 9 does not exist, yet the call succeeds: where the adapter offers no video bitmaps the
  // display option is not resolved, unlike the ERR_FINDDISPLAY case above.
  ASSERT_EQ(CreateBrush(1, 4, 4, 0x010203, {{"hardware", "1"}, {"display", "9"}}), 0);
  EXPECT_EQ(Brush(1)->hardware, 0);
  EXPECT_EQ(fake.CallCount(test::kAllocVideoBitMap), 0);
  EXPECT_EQ(CallN("DisplayBrush", {1, 0, 0}), 0);
}

TEST_F(BrushHardwareTest, TheAdapterDrawsThemIntoItsOwnBackBuffer) {
  ASSERT_EQ(CreateBrush(1, 8, 4, 0x00FF00, {{"hardware", "1"}}), 0);
  // The true argument asks for a buffer inside the adapter; the video bitmap check below confirms
  // it was granted, and the rest of the test depends on it.
  ASSERT_EQ(Call("BeginDoubleBuffer", [&] { VmPushBoolean(vm, true); }), 0);
  Bitmap* buffer = display->backBuffers[0];
  ASSERT_TRUE(IsVideoBitmap(buffer));
  // Empties the log so that the blit found below can only come from this DisplayBrush.
  fake.ClearCalls();
  ASSERT_EQ(CallN("DisplayBrush", {1, 10, 20}), 0);
  const test::AdapterCall* blit = fake.LastCall(test::kBltBitMap);
  ASSERT_NE(blit, nullptr);
  // Argument 0 is the blit's source and argument 1 its destination, so the pixels go from brush to
  // buffer within the adapter.
  EXPECT_EQ(blit->args[0], reinterpret_cast<intptr_t>(Brush(1)->bitmap->storage));
  EXPECT_EQ(blit->args[1], reinterpret_cast<intptr_t>(buffer->storage));
  // Effects the adapter cannot apply, and pixels it keeps to itself.
  EXPECT_EQ(Call("DisplayBrush",
                 [&] {
                   for (double a : {1.0, 0.0, 0.0}) VmPushNumber(vm, a);
                   PushOptions({{"transparency", "128"}});
                 }),
            ERR_HWBRUSHFUNC);
  EXPECT_EQ(CallN("ReadPixel", {0, 0}), ERR_WRONGUSAGE);
  // The frame goes to the window straight from the adapter's buffer.
  fake.ClearCalls();
  ASSERT_EQ(Call("Flip"), 0);
  // Flip may make several adapter calls, so the whole log is searched for one blit whose source is
  // the buffer, given either as its storage or as the Bitmap itself.
  bool fromBuffer = false;
  for (const auto& call : fake.Calls())
    if (call.slot == test::kBltBitMap && (call.args[3] & 1) &&
        (call.args[0] == reinterpret_cast<intptr_t>(buffer->storage) ||
         call.args[0] == reinterpret_cast<intptr_t>(buffer)))
      fromBuffer = true;
  EXPECT_TRUE(fromBuffer);
  ASSERT_EQ(Call("EndDoubleBuffer"), 0);
  EXPECT_EQ(display->offscreenOutput, 0u);
  // With the back buffer gone the output is the window again, and the brush is refused as before.
  EXPECT_EQ(CallN("DisplayBrush", {1, 0, 0}), ERR_HWBRUSH);

  // A brush of another display.
  ASSERT_EQ(Create(2, {{"width", "50"}, {"height", "40"}}), 0);
  ASSERT_EQ(CallN("OpenDisplay", {2}), 0);
  ASSERT_EQ(CreateBrush(3, 2, 2, 0, {{"hardware", "1"}, {"display", "2"}}), 0);
  EXPECT_EQ(Brush(3)->display, Find(2));
  // The buffer must belong to display 1 while brush 3 belongs to display 2; the mismatch is what
  // yields ERR_INCOMPATBRUSH.
  ASSERT_EQ(CallN("SelectDisplay", {1}), 0);
  ASSERT_EQ(CurrentDisplay(), display);
  ASSERT_EQ(Call("BeginDoubleBuffer", [&] { VmPushBoolean(vm, true); }), 0);
  EXPECT_EQ(CallN("DisplayBrush", {3, 0, 0}), ERR_INCOMPATBRUSH);
  ASSERT_EQ(Call("EndDoubleBuffer"), 0);
}

TEST_F(BrushHardwareTest, TheAdaptersBackBufferIsScaledWithThePicture) {
  // An 8 x 4 green block at (10, 20) in the adapter's back buffer, then the
  // display made twice its size: the buffer is a video bitmap of the new
  // size holding the block scaled, which the picture takes when double
  // buffering ends.
  ASSERT_EQ(Call("BeginDoubleBuffer", [&] { VmPushBoolean(vm, true); }), 0);
  ASSERT_TRUE(IsVideoBitmap(display->backBuffers[0]));
  // Reaches the fake's own record of the buffer, so the block is written straight into its pixels
  // without any drawing command.
  test::FakeBitmap* held = fake.Find(display->backBuffers[0]->storage);
  ASSERT_NE(held, nullptr);
  // The loop below writes whole uint32_t values, which fits only four bytes per pixel. Rows are
  // stepped by pitch in bytes, columns in pixels.
  ASSERT_EQ(held->bytesPerPixel, 4);
  for (int y = 20; y < 24; ++y)
    for (int x = 10; x < 18; ++x)
      reinterpret_cast<uint32_t*>(held->pixels + ptrdiff_t{y} * held->pitch)[x] = 0xFF00FF00u;
  ASSERT_EQ(CallN("ChangeDisplaySize", {640, 400}), 0);
  // Fetched again because the size change may replace the buffer; a pointer kept from before must
  // not be used.
  Bitmap* buffer = display->backBuffers[0];
  ASSERT_NE(buffer, nullptr);
  EXPECT_TRUE(IsVideoBitmap(buffer));
  EXPECT_EQ(buffer->width, 640);
  EXPECT_EQ(buffer->height, 400);
  ASSERT_EQ(Call("EndDoubleBuffer"), 0);
  // The mask drops the top byte, so only the colour is compared.
  const auto at = [&](int x, int y) { return BitmapReadPixel(display->screenBitmap, x, y, 0) & 0xFFFFFF; };
  // Doubling maps x 10..17 to 20..35 and y 20..23 to 40..47. These are the block's first and last
  // pixels; the next line probes just outside its left, right and bottom edges.
  for (auto [x, y] : {std::pair{20, 40}, {35, 47}}) EXPECT_EQ(at(x, y), 0x00FF00u) << x << "," << y;
  for (auto [x, y] : {std::pair{19, 40}, {36, 47}, {20, 48}}) EXPECT_NE(at(x, y), 0x00FF00u) << x << "," << y;
}

TEST_F(BrushHardwareTest, TheyKeepTheirPixelsWhileTheWindowIsAwayAndGoWithTheirDisplay) {
  ASSERT_EQ(Create(2, {{"width", "50"}, {"height", "40"}}), 0);
  ASSERT_EQ(CallN("OpenDisplay", {2}), 0);
  ASSERT_EQ(CreateBrush(1, 3, 2, 0x445566, {{"hardware", "1"}, {"display", "2"}}), 0);
  ASSERT_EQ(CreateBrush(2, 3, 2, 0x778899, {{"hardware", "1"}, {"display", "1"}}), 0);
  ASSERT_EQ(CallN("SelectDisplay", {1}), 0);
  const std::vector<uint32_t> pixels = Argb(1, true);
  // Guards the later comparison: two failed reads could otherwise compare equal as empty vectors.
  ASSERT_EQ(pixels.size(), 6u);

  ASSERT_EQ(CallN("CloseDisplay", {2}), 0);
  EXPECT_EQ(Brush(1)->bitmap, nullptr);
  // Closing the window moves the picture into savedPixels and drops the bitmap, so code touching a
  // hardware brush must expect a null bitmap while its display is closed.
  EXPECT_NE(Brush(1)->savedPixels, nullptr);
  EXPECT_TRUE(IsVideoBitmap(Brush(2)->bitmap));  // another display's
  // A display that exists but is closed gives its own error, distinct from ERR_FINDDISPLAY for an
  // unknown one.
  EXPECT_EQ(CreateBrush(3, 2, 2, 0, {{"hardware", "1"}, {"display", "2"}}), ERR_HWBMCLOSEDISP);

  ASSERT_EQ(CallN("OpenDisplay", {2}), 0);
  ASSERT_TRUE(IsVideoBitmap(Brush(1)->bitmap));
  // Once the new video bitmap holds the picture the saved copy is released; a brush has one or the
  // other.
  EXPECT_EQ(Brush(1)->savedPixels, nullptr);
  EXPECT_EQ(Brush(1)->display, Find(2));
  EXPECT_EQ(Argb(1, true), pixels);

  ASSERT_EQ(CallN("SelectDisplay", {1}), 0);
  ASSERT_EQ(CallN("FreeDisplay", {2}), 0);
  // Freeing the display, unlike closing it, removes its hardware brushes altogether, while brush 2
  // on display 1 stays.
  EXPECT_EQ(Brush(1), nullptr);
  EXPECT_NE(Brush(2), nullptr);
  EXPECT_EQ(fake.BogusFrees(), 0);
}

// Loaded with "hardware" while preloading, before their display opens, they
// are ordinary brushes until it does, then the adapter's; a picture the
// adapter refuses stays in memory without failing the open.
TEST_F(BrushHardwareTest, LoadedWhilePreloadingTheyMoveIntoTheAdapterWhenTheirDisplayOpens) {
  const std::string png = dir / "p.png";
  const std::vector<uint32_t> pixels{0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0, 0xFFD0E0F0, 0xFF010203};
  ASSERT_EQ(test::SavePngFile(png, pixels.data(), 3, 2, false), 0);
  auto load = [&](int id, Rows rows) {
    return Call("LoadBrush", [&] {
      VmPushNumber(vm, id);
      VmPushString(vm, png.c_str());
      PushOptions(rows);
    });
  };
  ASSERT_EQ(Create(2, {{"width", "50"}, {"height", "40"}}), 0);
  ASSERT_EQ(Create(3, {{"width", "50"}, {"height", "40"}}), 0);
  // Preloading is on just for these three loads: one asking for hardware on display 2, one on
  // display 2 without asking, one asking on display 3.
  SetRuntimeAttrs(vm, {{kAttrPreload, 1}});
  ASSERT_EQ(load(1, {{"hardware", "1"}, {"display", "2"}}), 0);
  ASSERT_EQ(load(2, {{"display", "2"}}), 0);
  ASSERT_EQ(load(3, {{"hardware", "1"}, {"display", "3"}}), 0);
  SetRuntimeAttrs(vm, {{kAttrPreload, 0}});
  for (int id : {1, 2, 3}) {
    EXPECT_EQ(Brush(id)->hardware, 0) << id;
    EXPECT_FALSE(IsVideoBitmap(Brush(id)->bitmap)) << id;
  }
  // Nothing may be allocated in the adapter before a display opens.
  EXPECT_EQ(VideoBitmaps(), 0);

  ASSERT_EQ(CallN("OpenDisplay", {2}), 0);
  EXPECT_EQ(Brush(1)->hardware, 1);
  EXPECT_EQ(Brush(1)->display, Find(2));
  EXPECT_TRUE(IsVideoBitmap(Brush(1)->bitmap));
  EXPECT_EQ(Argb(1, true), pixels);
  EXPECT_EQ(Brush(2)->hardware, 0);  // not asked for
  EXPECT_FALSE(IsVideoBitmap(Brush(2)->bitmap));
  EXPECT_EQ(Brush(3)->hardware, 0);  // its display is still closed
  // Opening display 2 moves one brush of the three.
  EXPECT_EQ(VideoBitmaps(), 1);

  // Armed right before the open, so the refusal hits the move of brush 3.
  fake.FailNext(test::kAllocVideoBitMap);
  ASSERT_EQ(CallN("OpenDisplay", {3}), 0);
  EXPECT_EQ(Brush(3)->hardware, 0);
  // The waiting request is cleared along with the refusal, so the brush no longer refers to a
  // display.
  EXPECT_EQ(Brush(3)->displayId, ObjectID{});
  EXPECT_EQ(Argb(3, true), pixels);
  // Closing and opening again leaves it alone.
  ASSERT_EQ(CallN("CloseDisplay", {3}), 0);
  // No failure is armed this time, so a second attempt would succeed; the brush staying in memory
  // shows the request is really forgotten.
  ASSERT_EQ(CallN("OpenDisplay", {3}), 0);
  EXPECT_EQ(Brush(3)->hardware, 0);
  EXPECT_EQ(fake.LiveBitmaps(), 1);  // brush 1's alone
}

}  // namespace
}  // namespace qz
