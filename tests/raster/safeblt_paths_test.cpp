// SafeBlt: clipping, the missing-output report, clip-region masks, the
// sprite pass, refresh holds, target-only blits, direct output and the
// output's own planes, with the window side replaced by a recording blitter.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "raster/bitmap.h"
#include "raster/clip_region.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"
#include "raster_test_util.h"

namespace qz {
namespace {

// Drives SafeBlt and the refresh functions against real in-memory bitmaps, while RecordBlit stands
// in for the window and appends each call to g_calls. The fixture builds a 64x48 display with a
// screen and a work bitmap, makes it the current output and installs the recorder before every
// test, then resets that global state afterwards. A test draws, mostly through ToScreen, then
// reads pixels to see which bitmap changed and reads g_calls to see what the window was shown.
// Sprite and recompose tests also install TestRedraw as the hook that composes the work bitmap.
struct BlitCall {
  Bitmap* bitmap;
  int32_t sx, sy, dx, dy, w, h, scaleW, scaleH;
  uint32_t flags;
  Bitmap* mask;
  Bitmap* alpha;
};
// A global, because the recorder is a plain function without an object to keep state in. SetUp
// empties it, and a test with several steps clears it between them.
std::vector<BlitCall> g_calls;

// Stores the arguments as they came, apart from the display. The bitmap pointers are borrowed and
// serve to identify which bitmap was shown, so they must not be used once the test's BitmapPtr has
// gone.
void RecordBlit(Bitmap* b, int32_t sx, int32_t sy, Display*, int32_t dx, int32_t dy, int32_t w, int32_t h,
                int32_t sw, int32_t sh, uint32_t flags, Bitmap* mask, Bitmap* alpha) {
  g_calls.push_back({b, sx, sy, dx, dy, w, h, sw, sh, flags, mask, alpha});
}

// Picks the release function by the bitmap's kind, so one BitmapPtr type can own colour bitmaps,
// masks and alpha planes alike.
struct BitmapDeleter {
  void operator()(Bitmap* b) const {
    if (b == nullptr) return;
    if (b->kind == BITMAP_MASK)
      MaskFree(b);
    else if (b->kind == BITMAP_ALPHA)
      AlphaFree(b);
    else
      BitmapFree(b);
  }
};
using BitmapPtr = std::unique_ptr<Bitmap, BitmapDeleter>;

// The caller owns the result. Displays, outputs and regions in these tests hold only raw pointers
// to such bitmaps, so the BitmapPtr must outlive their use.
BitmapPtr Filled(int32_t w, int32_t h, uint32_t color) {
  BitmapPtr b(BitmapNew(w, h, 0, nullptr));
  BitmapFillRect(b.get(), 0, 0, w, h, color);
  return b;
}
// The tests count on every bit starting at 0, which means nothing is drawn through the mask until
// bits are set. The reference bitmap may be null.
BitmapPtr ClearMask(const Bitmap* ref, int32_t w, int32_t h) {
  return BitmapPtr(MaskNew(ref, w, h, 1, nullptr, BytePitch(0)));
}
// Drops the top byte, so pixels compare directly with 0xRRGGBB whatever the fourth byte holds.
uint32_t Px(Bitmap* b, int32_t x, int32_t y) { return BitmapReadPixel(b, x, y, 0) & 0xFFFFFF; }
bool MaskPixelSet(Bitmap* m, int32_t x, int32_t y) { return BitmapReadPixel(m, x, y, 1) != 0; }

// A 64x48 display drawing into its screen bitmap, the current output.
class SafeBltTest : public ::testing::Test {
 protected:
  // Runs before every test. The format guard is a member and already active here, so both bitmaps
  // are created under the forced global format.
  void SetUp() override {
    g_calls.clear();
    display_ = std::make_unique<Display>();
    display_->width = 64;
    display_->height = 48;
    screen_ = Filled(64, 48, 0x000000);
    work_ = Filled(64, 48, 0x000000);
    display_->screenBitmap = screen_.get();
    display_->workBitmap = work_.get();
    // The draw state keeps a pointer to this member, so a test can attach a mask or alpha plane to
    // output_ later and the next blit sees it.
    output_ = DrawOutput{OBJ_DISPLAY, display_.get(), nullptr, nullptr};
    CurrentDrawState() = DrawState{};
    CurrentDrawState().output = &output_;
    // Connects the two sides SafeBlt needs from a display: the lookup of its bitmaps and the
    // function that shows pixels in the window.
    SetSafeBltDisplay(SafeBltDisplay{DisplaySurfacesOf, RecordBlit});
    SetSafeBltHooks(SafeBltHooks{});
  }
  // The draw state points into this fixture, so it must be cleared before the fixture is
  // destroyed. The display functions and hooks are reset too, so nothing leaks into other tests.
  void TearDown() override {
    CurrentDrawState() = DrawState{};
    SetSafeBltDisplay(SafeBltDisplay{});
    SetSafeBltHooks(SafeBltHooks{});
  }
  // Blit all of `src` to (dx, dy) of the screen bitmap.
  void ToScreen(Bitmap* src, int32_t dx, int32_t dy, uint32_t flags, Bitmap* mask = nullptr,
                Bitmap* alpha = nullptr, const ClipRegion* clip = nullptr) {
    // Passes the source's size both as the area to draw and as the full source size, with 64x48 as
    // the destination's limits. The null target leaves the choice of destination to the flags.
    SafeBlt(nullptr, src, 0, 0, nullptr, dx, dy, src->width, src->height, src->width, src->height, 64, 48,
            flags, mask, alpha, clip);
  }

  // Declared first, so it is constructed before the bitmaps and destroyed after them. The global
  // format therefore stays fixed for their whole life.
  test::GlobalFormatGuard format_{PIXFMT_BGRA32};
  std::unique_ptr<Display> display_;
  BitmapPtr screen_, work_;
  DrawOutput output_{};
};

TEST_F(SafeBltTest, NothingIsDrawnForNegativeSourceOrEmptyRectangle) {
  BitmapPtr src = Filled(8, 8, 0xFF0000);
  struct Case {
    int32_t sx, sy, dx, dy, w, h;
  } cases[] = {
      {-1, 0, 0, 0, 8, 8},  // sx = -1
      {0, -1, 0, 0, 8, 8},  // sy = -1
      {0, 0, 0, 0, 0, 8},   // width 0
      {0, 0, 0, 0, 8, 0},   // height 0
      {0, 0, 64, 0, 8, 8},  // right of the destination
      {0, 0, -8, 0, 8, 8},  // wholly left of it
      {8, 0, 0, 0, 8, 8},   // past the source
  };
  // The source is 8x8 and the destination 64x48, so each case lies just on the wrong side of a
  // limit. The call list needs no clearing between cases, since each one must leave it empty.
  for (const Case& c : cases) {
    SafeBlt(nullptr, src.get(), c.sx, c.sy, nullptr, c.dx, c.dy, c.w, c.h, 8, 8, 64, 48, SBF_SCREENBITMAP,
            nullptr, nullptr, nullptr);
    EXPECT_TRUE(g_calls.empty()) << c.sx << "," << c.dx << "," << c.w;
    EXPECT_EQ(Px(screen_.get(), 0, 0), 0u);
  }
}

TEST_F(SafeBltTest, NoOutputPrintsTheErrorLineOncePerCall) {
  CurrentDrawState().output = nullptr;
  BitmapPtr src = Filled(8, 8, 0xFF0000);
  ::testing::internal::CaptureStdout();
  // Two identical calls must give two lines: the message is not limited to the first failure.
  ToScreen(src.get(), 0, 0, 0);
  ToScreen(src.get(), 0, 0, 0);
  const std::string text = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(text, "ERROR! SAFEBLT() CALLED WITH DISPLAY=NULL!\nERROR! SAFEBLT() CALLED WITH DISPLAY=NULL!\n");
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(Px(screen_.get(), 0, 0), 0u);
}

// Until the display library is there, a display output has no bitmaps and
// no window: every path draws nothing and shows nothing.
TEST_F(SafeBltTest, DisplayOutputWithoutTheDisplaySideDrawsNothing) {
  // Removes both the bitmap lookup and the window function that SetUp installed, while the current
  // output still names a display.
  SetSafeBltDisplay(SafeBltDisplay{});
  BitmapPtr src = Filled(8, 8, 0xFF0000);
  const uint32_t paths[] = {0, SBF_SCREENBITMAP, SBF_SCREENFIRST, SBF_RECOMPOSE, SBF_DIRECT};
  for (uint32_t flags : paths) {
    ToScreen(src.get(), 4, 4, flags);
    RedrawDisplayRect(nullptr, 0, 0, display_.get(), 0, 0, 64, 48);
  }
  EXPECT_EQ(Px(screen_.get(), 4, 4), 0u);
  EXPECT_EQ(Px(work_.get(), 4, 4), 0u);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(SafeBltTest, FallbackDisplayServesATargetOnlyBlitAndIsDroppedAfterwards) {
  // Only the fallback names an output here. The call may use it, but must leave the current output
  // null again, and no error line may appear.
  DrawOutput fallback{OBJ_DISPLAY, display_.get(), nullptr, nullptr};
  CurrentDrawState().output = nullptr;
  CurrentDrawState().fallback = &fallback;
  BitmapPtr src = Filled(8, 8, 0x00FF00);
  BitmapPtr target = Filled(16, 16, 0);
  ::testing::internal::CaptureStdout();
  SafeBlt(nullptr, src.get(), 0, 0, target.get(), 4, 4, 8, 8, 8, 8, 16, 16, SBF_TARGETONLY, nullptr, nullptr,
          nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Px(target.get(), 4, 4), 0x00FF00u);
  // (3, 3) is the pixel diagonally outside the blit's corner at (4, 4), so it must keep the
  // target's black.
  EXPECT_EQ(Px(target.get(), 3, 3), 0u);
  EXPECT_EQ(CurrentDrawState().output, nullptr);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(SafeBltTest, ClippingMovesSourceWithDestinationAndRefreshesTheDrawnRectangle) {
  // Each source pixel encodes its own position, column in red and row in blue, so a pixel read
  // from the screen tells where it came from.
  BitmapPtr src(BitmapNew(8, 8, 0, nullptr));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) BitmapWritePixel(src.get(), x, y, static_cast<uint32_t>(x << 16 | y), 0);
  ToScreen(src.get(), -3, 45, SBF_SCREENBITMAP);
  // Source column 3 lands at x 0; rows 0..2 fit above the bottom edge.
  EXPECT_EQ(Px(screen_.get(), 0, 45), (3u << 16) | 0u);
  // Screen (4, 47) is source column 4 + 3 = 7 and row 47 - 45 = 2, the last pixel that survives
  // the clipping.
  EXPECT_EQ(Px(screen_.get(), 4, 47), (7u << 16) | 2u);
  EXPECT_EQ(Px(screen_.get(), 5, 47), 0u);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].bitmap, screen_.get());
  EXPECT_EQ(g_calls[0].dx, 0);
  EXPECT_EQ(g_calls[0].dy, 45);
  // The window gets the clipped size: 8 - 3 = 5 columns and 48 - 45 = 3 rows.
  EXPECT_EQ(g_calls[0].w, 5);
  EXPECT_EQ(g_calls[0].h, 3);
}

TEST_F(SafeBltTest, PlainBlitWithoutTargetGoesStraightToTheWindow) {
  BitmapPtr src = Filled(8, 8, 0xFF0000);
  ToScreen(src.get(), 10, 10, 0);
  ASSERT_EQ(g_calls.size(), 1u);
  // The source bitmap itself is shown, not the screen bitmap, because flags of 0 ask for no bitmap
  // to be written.
  EXPECT_EQ(g_calls[0].bitmap, src.get());
  EXPECT_EQ(g_calls[0].sx, 0);
  EXPECT_EQ(g_calls[0].dx, 10);
  EXPECT_EQ(g_calls[0].flags, 0u);
  EXPECT_EQ(Px(screen_.get(), 10, 10), 0u);  // no bitmap written
}

TEST_F(SafeBltTest, ClipRegionMaskIsAndedWithTheSourceMask) {
  BitmapPtr src = Filled(8, 8, 0xFF0000);
  // Source mask: the left half. Region mask: the top half. Region at (20, 20), 8 x 8.
  BitmapPtr srcMask = ClearMask(src.get(), 8, 8);
  BitmapPtr regionMask = ClearMask(nullptr, 8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // A set bit lets a pixel through. The two halves differ in direction, so using only one of
      // the masks, or joining them with OR, would give a different shape.
      if (x < 4) BitmapWritePixel(srcMask.get(), x, y, 0, 1);
      if (y < 4) BitmapWritePixel(regionMask.get(), x, y, 0, 1);
    }
  ClipRegion region{};
  region.x = 20;
  region.y = 20;
  region.width = 8;
  region.height = 8;
  // The region borrows the mask, so regionMask must stay alive for every blit that uses the
  // region.
  region.mask = regionMask.get();
  // Drawn at (18, 19): the region cuts 2 columns and 1 row off the top-left.
  ToScreen(src.get(), 18, 19, SBF_SCREENBITMAP, srcMask.get(), nullptr, &region);
  for (int y = 16; y < 32; ++y)
    for (int x = 16; x < 32; ++x) {
      // The source mask allows x 18 to 21 and y 19 to 26, the region mask x 20 to 27 and y 20 to
      // 23. Both hold only for x 20 and 21 with y 20 to 23, a 2x4 patch.
      const int sxp = x - 18, syp = y - 19, rx = x - 20, ry = y - 20;
      const bool inSrc = sxp >= 0 && sxp < 4 && syp >= 0 && syp < 8;
      const bool inRegion = rx >= 0 && rx < 8 && ry >= 0 && ry < 4;
      EXPECT_EQ(Px(screen_.get(), x, y), inSrc && inRegion ? 0xFF0000u : 0u) << x << "," << y;
    }
  // The scratch plane stays for the next call.
  const size_t size = SafeBltScratchSize();
  EXPECT_GT(size, 0u);
  // The same blit again must reuse the plane, so its size may not grow.
  ToScreen(src.get(), 18, 19, SBF_SCREENBITMAP, srcMask.get(), nullptr, &region);
  EXPECT_EQ(SafeBltScratchSize(), size);
  // Flag 0x01 ignores the region and its mask.
  ToScreen(src.get(), 40, 0, SBF_SCREENBITMAP | SBF_NOCLIP, srcMask.get(), nullptr, &region);
  // (40, 7) lies far outside the region, so only a blit that ignores it can draw there. Source
  // column 4, at x 44, stays black because the source mask still applies.
  EXPECT_EQ(Px(screen_.get(), 40, 7), 0xFF0000u);
  EXPECT_EQ(Px(screen_.get(), 44, 7), 0u);
}

TEST_F(SafeBltTest, MaskSmallerThanItsSourceLimitsTheRectangle) {
  BitmapPtr src = Filled(16, 16, 0xFF0000);
  BitmapPtr mask = ClearMask(nullptr, 4, 4);
  // Every bit of both masks is set, so the mask's 4x4 size is the one thing that can limit the
  // drawing of the 16x16 source.
  MaskFillRect(mask.get(), 0, 0, 4, 4, 0);
  BitmapPtr regionMask = ClearMask(nullptr, 64, 48);
  MaskFillRect(regionMask.get(), 0, 0, 64, 48, 0);
  ClipRegion region{};
  region.width = 64;
  region.height = 48;
  region.mask = regionMask.get();
  ToScreen(src.get(), 0, 0, SBF_SCREENBITMAP, mask.get(), nullptr, &region);
  EXPECT_EQ(Px(screen_.get(), 3, 3), 0xFF0000u);
  EXPECT_EQ(Px(screen_.get(), 4, 0), 0u);
  EXPECT_EQ(Px(screen_.get(), 0, 4), 0u);
  ASSERT_EQ(g_calls.size(), 1u);
  // The window must be shown the reduced rectangle as well, not the 16x16 that was asked for.
  EXPECT_EQ(g_calls[0].w, 4);
  EXPECT_EQ(g_calls[0].h, 4);
}

TEST_F(SafeBltTest, ClipRegionMaskAloneAndWithAnAlphaPlane) {
  BitmapPtr src = Filled(8, 8, 0x0000FF);
  BitmapPtr regionMask = ClearMask(nullptr, 16, 16);
  // A checkerboard shows any shift by one bit, as every pixel would then change between drawn and
  // not drawn.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if ((x + y) % 2 == 0) BitmapWritePixel(regionMask.get(), x, y, 0, 1);
  ClipRegion region{};
  region.width = 16;
  region.height = 16;
  region.mask = regionMask.get();
  // Source position 3, 2 exercises a mask bit offset inside a byte.
  SafeBlt(nullptr, src.get(), 3, 2, nullptr, 1, 1, 5, 5, 8, 8, 64, 48, SBF_SCREENBITMAP, nullptr, nullptr,
          &region);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // The region starts at (0, 0), so the pattern follows screen positions, not source
      // positions: (1, 1) is drawn although it shows source pixel (3, 2).
      const bool drawn = x >= 1 && x < 6 && y >= 1 && y < 6 && (x + y) % 2 == 0;
      EXPECT_EQ(Px(screen_.get(), x, y), drawn ? 0x0000FFu : 0u) << x << "," << y;
    }
  // An opaque alpha plane: drawn exactly where the region's bits are set.
  BitmapPtr alpha(AlphaNew(8, 8, 1, nullptr, BytePitch(0)));
  BitmapPixelOp(alpha.get(), 0, 0, 8, 8, 255);
  BitmapPtr red = Filled(8, 8, 0xFF0000);
  ToScreen(red.get(), 8, 8, SBF_SCREENBITMAP, nullptr, alpha.get(), &region);
  // The coordinate sums 16, 17 and 18 are even, odd and even, so the middle pixel stays black
  // under an alpha plane that is opaque throughout.
  EXPECT_EQ(Px(screen_.get(), 8, 8), 0xFF0000u);
  EXPECT_EQ(Px(screen_.get(), 9, 8), 0u);
  EXPECT_EQ(Px(screen_.get(), 9, 9), 0xFF0000u);
}

// The sprite seam: one 4x4 sprite of colour 0x00FF00 at (10, 10); the
// compositor copies the screen bitmap (background) and then the sprite into
// the work bitmap.
int g_redrawPasses = 0;
int OneSprite() { return 1; }
SpriteRect SpriteAt(int) { return {10, 10, 4, 4}; }
// Bit 1 of pass copies the background and bit 2 draws the sprite over it, in that order. The bits
// are collected in g_redrawPasses, so 3 means both were asked for. The sprite is cut to the
// rectangle: for (4, 4) sized 16x16 it runs from 10 up to but not including 14 both ways.
void TestRedraw(VmState*, Display* d, int32_t x, int32_t y, int32_t w, int32_t h, int pass) {
  g_redrawPasses |= pass;
  if (pass & 1) BlitBitmap(d->screenBitmap, x, y, d->workBitmap, x, y, w, h);
  if (pass & 2) {
    const int32_t x0 = std::max(x, 10), y0 = std::max(y, 10);
    const int32_t x1 = std::min(x + w, 14), y1 = std::min(y + h, 14);
    if (x1 > x0 && y1 > y0) BitmapFillRect(d->workBitmap, x0, y0, x1 - x0, y1 - y0, 0x00FF00);
  }
}

TEST_F(SafeBltTest, SpriteStaysOnTopOfABlitBeneathIt) {
  SafeBltHooks hooks;
  hooks.spriteCount = OneSprite;
  hooks.spriteRect = SpriteAt;
  hooks.redraw = TestRedraw;
  SetSafeBltHooks(hooks);
  g_redrawPasses = 0;
  BitmapPtr src = Filled(16, 16, 0xFF0000);
  // Flags of 0 would normally send the source straight to the window. The blit covers 4 to 19 and
  // the sprite 10 to 13, so this one has to go through the redraw hook.
  ToScreen(src.get(), 4, 4, 0);
  EXPECT_EQ(g_redrawPasses, 3);
  EXPECT_EQ(Px(work_.get(), 4, 4), 0xFF0000u);
  EXPECT_EQ(Px(work_.get(), 12, 12), 0x00FF00u);  // the sprite on top
  EXPECT_EQ(Px(work_.get(), 19, 19), 0xFF0000u);
  // The composed rectangle is shown from the work bitmap.
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].bitmap, work_.get());
  EXPECT_EQ(g_calls[0].dx, 4);
  EXPECT_EQ(g_calls[0].w, 16);

  // A blit that misses the sprite (corners inclusive) takes the plain road.
  g_calls.clear();
  g_redrawPasses = 0;
  BitmapPtr small = Filled(2, 2, 0x0000FF);
  // The sprite's last column and row are 13, so a blit starting at 14 touches it only at the
  // corner and must not start a redraw.
  ToScreen(small.get(), 14, 14, 0);
  EXPECT_EQ(g_redrawPasses, 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].bitmap, small.get());
  // Touching the sprite's last pixel counts as overlapping; 0x20 then shows nothing.
  g_calls.clear();
  // The 2x2 blit shares just the pixel (13, 13) with the sprite. The flag suppresses the showing,
  // but the work bitmap is still composed.
  ToScreen(small.get(), 13, 13, SBF_NOREFRESH);
  EXPECT_EQ(g_redrawPasses, 3);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(SafeBltTest, HeldRefreshChangesTheBitmapButNotTheWindow) {
  BitmapPtr src = Filled(8, 8, 0xFF0000);
  // The hold stops the window from being updated, not the drawing, so the screen bitmap must
  // already hold the new pixels while it lasts.
  HoldRefresh(display_.get());
  ToScreen(src.get(), 0, 0, SBF_SCREENBITMAP);
  EXPECT_EQ(Px(screen_.get(), 0, 0), 0xFF0000u);
  EXPECT_TRUE(g_calls.empty());
  // Flag 0x80 bypasses the hold.
  RefreshDisplayRect(screen_.get(), 0, 0, display_.get(), 0, 0, 8, 8, 0x80);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].bitmap, screen_.get());
  ReleaseRefresh(display_.get());
  // Cleared after the release, so the single call counted below belongs to the next blit alone.
  g_calls.clear();
  ToScreen(src.get(), 8, 0, SBF_SCREENBITMAP);
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(SafeBltTest, DirectOutputHandsTheWholeBlitOver) {
  // The direct road needs this word and SBF_DIRECT together. The second blit below keeps the word
  // set but drops the flag, and is drawn into the screen bitmap.
  RefreshWordsOf(display_.get()).directOutput = 1;
  BitmapPtr src = Filled(8, 8, 0xFF0000);
  BitmapPtr mask = ClearMask(src.get(), 8, 8);
  ToScreen(src.get(), 2, 3, SBF_SCREENBITMAP | SBF_DIRECT, mask.get());
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].bitmap, src.get());
  // The very same mask pointer must arrive: the blit is passed on with its mask unapplied, and it
  // is left to the window side to use it.
  EXPECT_EQ(g_calls[0].mask, mask.get());
  EXPECT_EQ(g_calls[0].dx, 2);
  EXPECT_EQ(Px(screen_.get(), 2, 3), 0u);  // nothing written to the bitmap
  // Without the flag the ordinary road is taken.
  g_calls.clear();
  ToScreen(src.get(), 2, 3, SBF_SCREENBITMAP);
  EXPECT_EQ(Px(screen_.get(), 2, 3), 0xFF0000u);
}

TEST_F(SafeBltTest, TargetOnlyBlitChangesNoDisplayAndNoOutputPlane) {
  BitmapPtr outMask = ClearMask(screen_.get(), 64, 48);
  BitmapPtr outAlpha(AlphaNew(64, 48, 1, nullptr, BytePitch(0)));
  // Both planes hang on the current output, so a blit that treated the target as part of that
  // output would mark them.
  output_.mask = outMask.get();
  output_.alpha = outAlpha.get();
  BitmapPtr src = Filled(8, 8, 0xFF0000);
  BitmapPtr target = Filled(8, 8, 0);
  SafeBlt(nullptr, src.get(), 0, 0, target.get(), 0, 0, 8, 8, 8, 8, 8, 8, SBF_TARGETONLY, nullptr, nullptr,
          nullptr);
  EXPECT_EQ(Px(target.get(), 7, 7), 0xFF0000u);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_FALSE(MaskPixelSet(outMask.get(), 0, 0));
  EXPECT_EQ(BitmapReadPixel(outAlpha.get(), 0, 0, 0) & 0xFF, 0u);
}

TEST_F(SafeBltTest, OutputPlanesFollowTheDrawing) {
  BitmapPtr outMask = ClearMask(screen_.get(), 64, 48);
  BitmapPtr outAlpha(AlphaNew(64, 48, 1, nullptr, BytePitch(0)));
  output_.mask = outMask.get();
  output_.alpha = outAlpha.get();
  // The value the output's alpha plane receives wherever a blit without its own alpha draws.
  CurrentDrawState().alphaWrite = 0x40;
  BitmapPtr src = Filled(8, 8, 0xFF0000);
  // No mask or alpha: the rectangle is filled in the mask and set to the write value.
  ToScreen(src.get(), 0, 0, SBF_SCREENBITMAP);
  EXPECT_TRUE(MaskPixelSet(outMask.get(), 0, 0));
  EXPECT_TRUE(MaskPixelSet(outMask.get(), 7, 7));
  EXPECT_FALSE(MaskPixelSet(outMask.get(), 8, 8));
  PixelLock l{};
  ASSERT_NE(BitmapLock(outAlpha.get(), 0, &l), 0);
  const uint8_t* a = static_cast<const uint8_t*>(l.pixels);
  EXPECT_EQ(a[0], 0x40);
  // The plane is read as one byte per pixel at y * rowLength + x. (7, 7) is the last pixel inside
  // the blit and (8, 8) the first one diagonally outside.
  EXPECT_EQ(a[7 * l.rowLength + 7], 0x40);
  EXPECT_EQ(a[8 * l.rowLength + 8], 0);
  // The plane is unlocked before the next blit writes to it, and the pixel pointer is fetched
  // again from the new lock below.
  BitmapUnlock(&l);
  // With a source mask: the mask is copied (mode 2) and the alpha plane gets the value where it is set.
  BitmapPtr mask = ClearMask(src.get(), 8, 8);
  // Only source pixel (1, 0) may be drawn. With the blit at x 20 it lands at 21, while 20 must
  // stay untouched in the screen bitmap and the alpha plane.
  BitmapWritePixel(mask.get(), 1, 0, 0, 1);
  ToScreen(src.get(), 20, 0, SBF_SCREENBITMAP, mask.get());
  EXPECT_FALSE(MaskPixelSet(outMask.get(), 20, 0));
  EXPECT_TRUE(MaskPixelSet(outMask.get(), 21, 0));
  EXPECT_EQ(Px(screen_.get(), 20, 0), 0u);
  EXPECT_EQ(Px(screen_.get(), 21, 0), 0xFF0000u);
  ASSERT_NE(BitmapLock(outAlpha.get(), 0, &l), 0);
  a = static_cast<const uint8_t*>(l.pixels);
  EXPECT_EQ(a[20], 0);
  EXPECT_EQ(a[21], 0x40);
  BitmapUnlock(&l);
}

TEST_F(SafeBltTest, SourceAlphaSetsTheOutputMaskFromTheSourcePosition) {
  BitmapPtr outMask = ClearMask(screen_.get(), 64, 48);
  output_.mask = outMask.get();
  BitmapPtr src = Filled(16, 4, 0xFF0000);
  BitmapPtr alpha(AlphaNew(16, 4, 1, nullptr, BytePitch(0)));
  BitmapPixelOp(alpha.get(), 8, 0, 8, 4, 255);  // opaque right half
  // The blit starts at source column 8, where the opaque half begins, so destination 30 to 37 must
  // be set. Reading the alpha from column 0 instead would leave those bits clear.
  SafeBlt(nullptr, src.get(), 8, 0, nullptr, 30, 2, 8, 4, 16, 4, 64, 48, SBF_SCREENBITMAP, nullptr,
          alpha.get(), nullptr);
  for (int x = 28; x < 40; ++x) EXPECT_EQ(MaskPixelSet(outMask.get(), x, 3), x >= 30 && x < 38) << x;
  EXPECT_EQ(Px(screen_.get(), 30, 2), 0xFF0000u);
  // The transparent half clears the bits it covers.
  SafeBlt(nullptr, src.get(), 0, 0, nullptr, 30, 2, 8, 4, 16, 4, 64, 48, SBF_SCREENBITMAP, nullptr,
          alpha.get(), nullptr);
  // The same destination is now covered by source columns 0 to 7 with alpha 0. Its first and last
  // pixels, (30, 2) and (37, 5), must lose the bits set before.
  EXPECT_FALSE(MaskPixelSet(outMask.get(), 30, 2));
  EXPECT_FALSE(MaskPixelSet(outMask.get(), 37, 5));
}

TEST_F(SafeBltTest, BitmapModeOneRecomposesInsteadOfDrawing) {
  display_->bitmapMode = 1;
  SafeBltHooks hooks;
  // Only the redraw hook is installed and no sprite functions, so the redraw must come from the
  // bitmap mode and not from an overlapping sprite.
  hooks.redraw = TestRedraw;
  SetSafeBltHooks(hooks);
  g_redrawPasses = 0;
  BitmapPtr src = Filled(8, 8, 0xFF0000);
  ToScreen(src.get(), 0, 0, SBF_RECOMPOSE);
  EXPECT_EQ(g_redrawPasses, 3);
  // The screen bitmap stays black because the source is not drawn. The window is instead shown the
  // work bitmap that the hook composed.
  EXPECT_EQ(Px(screen_.get(), 0, 0), 0u);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].bitmap, work_.get());
}

TEST_F(SafeBltTest, DoubleBufferMarksTheDisplayInsteadOfRefreshing) {
  display_->doubleBuffer = 1;
  RefreshDisplayRect(screen_.get(), 0, 0, display_.get(), 0, 0, 8, 8, 0);
  EXPECT_TRUE(g_calls.empty());
  // The skipped refresh leaves a mark on the display in place of the window call.
  EXPECT_EQ(RefreshWordsOf(display_.get()).changed, 1u);
  // With flag 0x02 the refresh reaches the window even though double buffering is on.
  RefreshDisplayRect(screen_.get(), 0, 0, display_.get(), 0, 0, 8, 8, 0x02);
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(SafeBltTest, ScaledRefreshShowsTheWholeBitmapAtTheScaleSize) {
  display_->scaleWidth = 128;
  display_->scaleHeight = 96;
  // Asks for a 4x4 piece at (5, 5), but with a scale size set the whole 64x48 bitmap is shown from
  // its origin, here at twice its size.
  RefreshDisplayRect(work_.get(), 5, 5, display_.get(), 5, 5, 4, 4, 0x01);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].sx, 0);
  EXPECT_EQ(g_calls[0].w, 64);
  EXPECT_EQ(g_calls[0].h, 48);
  EXPECT_EQ(g_calls[0].scaleW, 128);
  EXPECT_EQ(g_calls[0].scaleH, 96);
}

TEST_F(SafeBltTest, RedrawDisplayRectClipsToThePicture) {
  // Columns 60 to 69 are cut at 64, leaving 4. Rows -4 to 5 lose the four above the picture,
  // leaving 6 that start at 0.
  RedrawDisplayRect(nullptr, 60, -4, display_.get(), 60, -4, 10, 10);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].bitmap, screen_.get());
  EXPECT_EQ(g_calls[0].dx, 60);
  EXPECT_EQ(g_calls[0].dy, 0);
  EXPECT_EQ(g_calls[0].w, 4);
  EXPECT_EQ(g_calls[0].h, 6);
  g_calls.clear();
  // Column 64 is the first one beyond the picture, so nothing is left after clipping and the
  // window must not be called.
  RedrawDisplayRect(nullptr, 64, 0, display_.get(), 64, 0, 10, 10);
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
}  // namespace qz
