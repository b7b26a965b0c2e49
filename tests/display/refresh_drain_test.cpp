// Display refresh through an installed adapter: BltBitMap's record, scaled
// refreshes and their scale buffer, the pending-refresh drain with its
// border-strip clip and layer-job errors, and the window drawing wrappers.
#include <gtest/gtest.h>

#include <memory>

#include "base/memory.h"
#include "display/display.h"
#include "display/display_refresh.h"
#include "scene/display_list.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "runtime/library_services.h"
#include "support/fake_display_adapter.h"

namespace qz {
namespace {

// The layer compositor's part as a stand-in layers library provides it:
// the job the test sets, and a count of the flushes after each display's list.
int (*g_layerJob)(VmState*, Display*, PendingRefresh*) = nullptr;
int g_flushes = 0;
const LayerRefreshService kStandInLayers{[](VmState* state, Display* d, PendingRefresh* r) {
                                           return g_layerJob != nullptr ? g_layerJob(state, d, r) : 0;
                                         },
                                         [](VmState*, Display*) { ++g_flushes; },
                                         [](VmState*, Display*) {},
                                         [](VmState*, Display*) { return 0; },
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
const LibraryService kStandInServices[] = {{ServiceName::kLayerRefresh, &kStandInLayers}};
const LibraryModule kStandInLayersLibrary{.name = LibraryName::kLayers, .services = kStandInServices};

PendingRefresh* NewRequest(int32_t x, int32_t y, int32_t w, int32_t h, void* job = nullptr) {
  auto* r = static_cast<PendingRefresh*>(MemAlloc(sizeof(PendingRefresh), true));
  r->bitmap = BitmapNew(w, h, 0, nullptr);
  r->x = x;
  r->y = y;
  r->width = w;
  r->height = h;
  r->job = job;
  return r;
}

class RefreshAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGlobalPixelFormat(PIXFMT_BGRA32);
    display_ = std::make_unique<Display>();
    display_->width = 100;
    display_->height = 80;
    display_->state = DISPSTATE_OPEN;
    display_->window = &handle_;
    // The drain walks the display list: the test's display is all of it.
    ASSERT_EQ(PrepareDisplayList(), 0);
    ListDisplay(display_.get(), ObjectID{1, nullptr});
    g_layerJob = nullptr;
    g_flushes = 0;
    const LibraryModule* standIn[] = {&kStandInLayersLibrary};
    InstallLibraries(standIn);
    adapter_.Install();
  }
  void TearDown() override {
    adapter_.Uninstall();
    ForgetLibrary(&kStandInLayersLibrary);
    if (replaced_ != nullptr) {
      const LibraryModule* back[] = {replaced_};
      InstallLibraries(back);
    }
    FreeDisplayScaleBuffer();
    UnlistDisplay(display_.get());
  }
  const LibraryModule* replaced_ = InstalledLibrary(LibraryName::kLayers);
  int handle_ = 0;
  std::unique_ptr<Display> display_;
  test::FakeDisplayAdapter adapter_;
};

TEST_F(RefreshAdapterTest, BlitGoesToBltBitMapWithItsRecord) {
  Bitmap* src = BitmapNew(32, 32, 0, nullptr);
  BlitToDisplay(src, 1, 2, display_.get(), 3, 4, 5, 6, 0, 0, 0, nullptr, nullptr);
  ASSERT_EQ(adapter_.CallCount(test::kBltBitMap), 1);
  // Closed display: nothing unless the adapter blits closed displays.
  display_->state = DISPSTATE_CLOSED;
  BlitToDisplay(src, 0, 0, display_.get(), 0, 0, 5, 5, 0, 0, 0, nullptr, nullptr);
  EXPECT_EQ(adapter_.CallCount(test::kBltBitMap), 1);
  adapter_.SetFlags(QZ_ADAPTER_BLITCLOSED);
  BlitToDisplay(src, 0, 0, display_.get(), 0, 0, 5, 5, 0, 0, 0, nullptr, nullptr);
  EXPECT_EQ(adapter_.CallCount(test::kBltBitMap), 2);
  BitmapFree(src);
}

// A refresh of the display's picture asks the back end to leave the videos
// on the window alone; a video's own picture (0x1020) does not. The bit must
// not share the flag word's other meanings (offscreen source, prescaled, the
// blended blit of the cross-fades).
static_assert((QZ_BLIT_CLIPVIDEOS & (0x1u | 0x20u | QZ_BLIT_BLENDED)) == 0);
TEST_F(RefreshAdapterTest, OnlyAVideosOwnPictureMayCoverTheVideos) {
  Bitmap* src = BitmapNew(32, 32, 0, nullptr);
  BlitToDisplay(src, 0, 0, display_.get(), 0, 0, 8, 8, 0, 0, 0, nullptr, nullptr);
  BlitToDisplay(src, 0, 0, display_.get(), 0, 0, 8, 8, 0, 0, 0x1020, nullptr, nullptr);
  const std::vector<test::AdapterCall> calls = adapter_.Calls();
  std::vector<intptr_t> flags;
  for (const test::AdapterCall& c : calls)
    if (c.slot == test::kBltBitMap) flags.push_back(c.args[3]);
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0], static_cast<intptr_t>(QZ_BLIT_CLIPVIDEOS));
  EXPECT_EQ(flags[1], 0);
  BitmapFree(src);
}

TEST_F(RefreshAdapterTest, ScaleBufferIsReusedUntilTheScaledSizeChanges) {
  Bitmap* src = BitmapNew(100, 80, 0, nullptr);
  BlitToDisplay(src, 0, 0, display_.get(), 0, 0, 100, 80, 200, 160, 0, nullptr, nullptr);
  Bitmap* first = DisplayScaleBuffer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width, 200);
  BlitToDisplay(src, 0, 0, display_.get(), 0, 0, 100, 80, 200, 160, 0, nullptr, nullptr);
  EXPECT_EQ(DisplayScaleBuffer(), first);
  BlitToDisplay(src, 0, 0, display_.get(), 0, 0, 100, 80, 150, 120, 0, nullptr, nullptr);
  ASSERT_NE(DisplayScaleBuffer(), nullptr);
  EXPECT_EQ(DisplayScaleBuffer()->width, 150);
  EXPECT_EQ(adapter_.CallCount(test::kBltBitMap), 3);
  // An adapter that scales by itself gets the unscaled rectangle and no buffer is made.
  FreeDisplayScaleBuffer();
  adapter_.SetFlags(QZ_ADAPTER_SCALES);
  BlitToDisplay(src, 0, 0, display_.get(), 0, 0, 100, 80, 200, 160, 0, nullptr, nullptr);
  EXPECT_EQ(DisplayScaleBuffer(), nullptr);
  BitmapFree(src);
}

int g_jobs = 0;
int FailingJob(VmState*, Display*, PendingRefresh*) {
  ++g_jobs;
  return 1234;
}

TEST_F(RefreshAdapterTest, DrainBlitsVisibleRequestsAndDropsThoseInABorderStrip) {
  // Scaled to 80 x 80 with a right strip of 20: the window is 100 wide and
  // shows the picture in its first 80 columns.
  display_->autoScale = 1;
  display_->scaleWidth = 80;
  display_->scaleHeight = 80;
  display_->stripRight = 20;
  PostRefresh(display_.get(), NewRequest(10, 10, 8, 8));
  PostRefresh(display_.get(), NewRequest(85, 10, 8, 8));  // wholly in the right strip
  PostRefresh(display_.get(), NewRequest(76, 0, 8, 8));   // cut to 4 columns
  EXPECT_EQ(ProcessAsyncRefreshes(nullptr), 0);
  EXPECT_EQ(display_->pendingRefresh, nullptr);
  EXPECT_EQ(adapter_.CallCount(test::kBltBitMap), 2);
  EXPECT_EQ(g_flushes, 1);  // the compositor shows what the list made dirty
  // A second drain has nothing to do.
  EXPECT_EQ(ProcessAsyncRefreshes(nullptr), 0);
  EXPECT_EQ(adapter_.CallCount(test::kBltBitMap), 2);
}

TEST_F(RefreshAdapterTest, LayerJobErrorStopsTheDrainAndFreesTheRest) {
  g_layerJob = FailingJob;
  g_jobs = 0;
  static intptr_t job = 1;
  PostRefresh(display_.get(), NewRequest(0, 0, 4, 4, &job));
  PostRefresh(display_.get(), NewRequest(0, 0, 4, 4, &job));
  PostRefresh(display_.get(), NewRequest(0, 0, 4, 4));
  EXPECT_EQ(ProcessAsyncRefreshes(nullptr), 1234);
  EXPECT_EQ(g_jobs, 1);
  EXPECT_EQ(g_flushes, 0);  // nothing is flushed after a failed job
  EXPECT_EQ(adapter_.CallCount(test::kBltBitMap), 0);
  EXPECT_EQ(display_->pendingRefresh, nullptr);
}

// A layer job that posts another request while the drain runs.
int PostingJob(VmState*, Display* d, PendingRefresh*) {
  ++g_jobs;
  PostRefresh(d, NewRequest(0, 0, 4, 4));
  return 0;
}

TEST_F(RefreshAdapterTest, RequestPostedDuringTheDrainWaitsForTheNext) {
  g_layerJob = PostingJob;
  g_jobs = 0;
  static intptr_t job = 1;
  PostRefresh(display_.get(), NewRequest(0, 0, 4, 4, &job));
  EXPECT_EQ(ProcessAsyncRefreshes(nullptr), 0);
  EXPECT_EQ(g_jobs, 1);
  EXPECT_EQ(adapter_.CallCount(test::kBltBitMap), 0);
  ASSERT_NE(display_->pendingRefresh, nullptr);
  EXPECT_EQ(ProcessAsyncRefreshes(nullptr), 0);
  EXPECT_EQ(adapter_.CallCount(test::kBltBitMap), 1);
  EXPECT_EQ(display_->pendingRefresh, nullptr);
}

TEST_F(RefreshAdapterTest, WindowDrawingGoesThroughTheAdapter) {
  FillDisplayRect(display_.get(), 1, 2, 3, 4, 0xFF112233, 0);
  WriteDisplayPixel(display_.get(), 5, 6, 0x00445566);
  DrawDisplayLine(display_.get(), 0, 0, 9, 9, 0x778899);
  ClearDisplay(display_.get(), 0);
  EXPECT_EQ(adapter_.CallCount(test::kRectFill), 1);
  EXPECT_EQ(adapter_.CallCount(test::kWritePixel), 1);
  EXPECT_EQ(adapter_.CallCount(test::kLine), 1);
  EXPECT_EQ(adapter_.CallCount(test::kCls), 1);
  // Border strips: only those wider than 0, each black with flag 32.
  adapter_.ClearCalls();
  display_->stripLeft = 10;
  display_->stripTop = 5;
  ClearDisplayBorders(display_.get());
  ASSERT_EQ(adapter_.CallCount(test::kRectFill), 2);
  const test::AdapterCall* last = adapter_.LastCall(test::kRectFill);
  ASSERT_NE(last, nullptr);
  ASSERT_GE(last->args.size(), 7u);
  EXPECT_EQ(last->args[1], -10);  // top strip at (-left, -top), width by top
  EXPECT_EQ(last->args[2], -5);
  EXPECT_EQ(last->args[3], 100);
  EXPECT_EQ(last->args[4], 5);
  EXPECT_EQ(static_cast<uint32_t>(last->args[6]), 32u);
}

// The adapter's windows hold pixels of its format: each of the four window
// operations hands over the colour converted to it, in every format an
// adapter may install with (alpha bytes dropped where the format has none).
TEST_F(RefreshAdapterTest, WindowDrawingColoursAreInTheAdaptersPixelFormat) {
  const struct {
    int32_t format;
    uint32_t fill, pixel, line, cls;
  } cases[] = {
      {PIXFMT_RGB555, 0x0886, 0x214C, 0x3A33, 0x7F98},
      {PIXFMT_BGR555, 0x1882, 0x3148, 0x4E2E, 0x639F},
      {PIXFMT_RGB555_SWAPPED, 0x8608, 0x4C21, 0x333A, 0x987F},
      {PIXFMT_BGR555_SWAPPED, 0x8218, 0x4831, 0x2E4E, 0x9F63},
      {PIXFMT_RGB565, 0x1106, 0x42AC, 0x7453, 0xFF18},
      {PIXFMT_BGR565, 0x3102, 0x62A8, 0x9C4E, 0xC71F},
      {PIXFMT_RGB565_SWAPPED, 0x0611, 0xAC42, 0x5374, 0x18FF},
      {PIXFMT_BGR565_SWAPPED, 0x0231, 0xA862, 0x4E9C, 0x1FC7},
      {PIXFMT_RGB24, 0x112233, 0x445566, 0x778899, 0xFFE0C0},
      {PIXFMT_BGR24, 0x332211, 0x665544, 0x998877, 0xC0E0FF},
      {PIXFMT_BGRA32, 0x112233, 0x80445566, 0x778899, 0xFFE0C0},
      {PIXFMT_ARGB32, 0x33221100, 0x66554480, 0x99887700, 0xC0E0FF00},
      {PIXFMT_ABGR32, 0x11223300, 0x44556680, 0x77889900, 0xFFE0C000},
      {PIXFMT_RGBA32, 0x332211, 0x80665544, 0x998877, 0xC0E0FF},
  };
  auto color = [this](int slot, std::size_t arg) {
    const test::AdapterCall* call = adapter_.LastCall(slot);
    return call != nullptr && call->args.size() > arg ? static_cast<uint32_t>(call->args[arg]) : 0xDEADu;
  };
  for (const auto& c : cases) {
    adapter_.SetPixelFormat(c.format);
    adapter_.ClearCalls();
    FillDisplayRect(display_.get(), 1, 1, 4, 4, 0x112233, 0);
    WriteDisplayPixel(display_.get(), 5, 6, 0x80445566);
    DrawDisplayLine(display_.get(), 0, 0, 9, 9, 0x778899);
    ClearDisplay(display_.get(), 0xFFE0C0);
    EXPECT_EQ(color(test::kRectFill, 5), c.fill) << "format " << c.format;
    EXPECT_EQ(color(test::kWritePixel, 3), c.pixel) << "format " << c.format;
    EXPECT_EQ(color(test::kLine, 5), c.line) << "format " << c.format;
    EXPECT_EQ(color(test::kCls, 1), c.cls) << "format " << c.format;
  }
  // An adapter that counts alpha inverted gets it inverted, then placed.
  adapter_.SetFlags(QZ_ADAPTER_INVERTEDALPHA);
  adapter_.SetPixelFormat(PIXFMT_RGBA32);
  FillDisplayRect(display_.get(), 1, 1, 4, 4, 0x112233, 0);
  EXPECT_EQ(color(test::kRectFill, 5), 0xFF332211u);
  adapter_.SetPixelFormat(PIXFMT_RGB565);
  FillDisplayRect(display_.get(), 1, 1, 4, 4, 0x112233, 0);
  EXPECT_EQ(color(test::kRectFill, 5), 0x1106u);
}

}  // namespace
}  // namespace qz
