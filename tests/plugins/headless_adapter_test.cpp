// The headless display-adapter plug-in loaded the way the player's start-up
// loads it: it installs itself from InitPlugin, the player's bitmaps then
// live in its memory, its video bitmaps record where their pixels came from,
// every pixel buffer it hands out comes back, and the adapter leaves with
// the plug-in.
#include "plugins/adapter_bitmaps.h"
#include "plugins/plugins.h"

#include "display/display.h"
#include "display/display_refresh.h"
#include "raster/adapter_bitmap.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "runtime/chunk_names.h"
#include "runtime/player_settings.h"

#include "plugins/startup_plugins.h"
#include "support/plugin_host.h"
#include "support/plugin_kit.h"
#include "support/temp_files.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace qz {
namespace {

class HeadlessAdapter : public testing::Test {
 protected:
  void SetUp() override {
    SetPluginStartupListener(HearPluginStartup);
    ASSERT_EQ(testsupport::LoadAtStartup(nullptr, dir, "headless", "headless.qzp"), 0);
    ASSERT_NE(PluginListHead(), nullptr);
    record_ = PluginListHead()->record;
    ASSERT_NE(record_, nullptr);
  }
  void TearDown() override {
    UnloadAllPlugins();
    SetPluginStartupListener(nullptr);
    SetPluginStartupPhase(false);
  }
  int Count(const char* name) {
    auto f = reinterpret_cast<int (*)()>(dlsym(record_->library, name));
    EXPECT_NE(f, nullptr) << name;
    return f != nullptr ? f() : -1;
  }

  testsupport::TempDir dir;
  QzPluginRecord* record_ = nullptr;
};

TEST_F(HeadlessAdapter, InstallsFromInitPluginAndLeavesWithThePlugin) {
  EXPECT_EQ(Count("HlInstallResult"), 0);
  ASSERT_EQ(GetDisplayAdapter(), &record_->displayAdapter);
  // The operations were bound when it installed, before the load finished.
  EXPECT_NE(GetDisplayAdapter()->ops.BltBitMap, nullptr);
  EXPECT_NE(GetDisplayAdapter()->ops.AllocBitMap, nullptr);
  EXPECT_TRUE(AdapterKeepsBitmaps());
  EXPECT_TRUE(AdapterKeepsVideoBitmaps());
  UnloadAllPlugins();
  EXPECT_EQ(GetDisplayAdapter(), nullptr);
}

TEST_F(HeadlessAdapter, KeepsThePlayersBitmapsAndHandsBackItsPixels) {
  Bitmap* bitmap = BitmapNew(9, 3, 0, nullptr);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(Count("HlLiveBitmaps"), 1);
  BitmapFillRect(bitmap, 1, 1, 3, 1, 0x123456);
  {
    ScopedPixelLock lock(bitmap, 0);
    ASSERT_TRUE(lock.ok());
    const auto* row = static_cast<const uint32_t*>(lock->pixels) + lock->rowLength;
    EXPECT_EQ(row[0] & 0xFFFFFF, 0u);
    EXPECT_EQ(row[1] & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(row[3] & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(row[4] & 0xFFFFFF, 0u);
  }

  // A video bitmap made from ARGB pixels, read back into the bitmap.
  const uint32_t argb[8] = {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC,
                            0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C};
  AdapterBitmapRequest request;
  request.rawPixels = argb;
  request.width = 4;
  request.height = 2;
  int alphaFlag = -1;
  void* video = AdapterAllocBitMap(4, 2, 0, request, &alphaFlag);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(Count("HlVideoBitmaps"), 1);
  auto source = reinterpret_cast<uintptr_t (*)()>(dlsym(record_->library, "HlLastVideoSource"));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source(), reinterpret_cast<uintptr_t>(argb));
  Bitmap* copy = BitmapNew(4, 2, 0, nullptr);
  ASSERT_NE(copy, nullptr);
  Bitmap* alpha = nullptr;
  ASSERT_EQ(ReadAdapterBitmapPixels(video, copy, 4, 2, &alpha), 0);
  {
    ScopedPixelLock lock(copy, 0);
    ASSERT_TRUE(lock.ok());
    const auto* pixels = static_cast<const uint32_t*>(lock->pixels);
    EXPECT_EQ(pixels[2] & 0xFFFFFF, 0x778899u);
    EXPECT_EQ(pixels[lock->rowLength + 3] & 0xFFFFFF, 0x0A0B0Cu);
  }
  EXPECT_GE(Count("HlHandedOut"), 1);
  EXPECT_EQ(Count("HlHandedOut"), Count("HlHandedBack"));
  if (alpha != nullptr) AlphaFree(alpha);
  GetDisplayAdapter()->ops.FreeVideoBitMap(video);
  BitmapFree(copy);
  BitmapFree(bitmap);
  EXPECT_EQ(Count("HlLiveBitmaps"), 0);
}

// Installed with another pixel format, the adapter holds its windows'
// pixels in that format: what the host draws on a window (clear, fill,
// pixel, line) reads back through the adapter's own conversion as the
// colours drawn. The colours fit every format's fields exactly.
TEST(HeadlessAdapterFormats, WindowDrawingArrivesInTheAdaptersPixelFormat) {
  const int32_t kept = GetGlobalPixelFormat();
  for (const int32_t format :
       {PIXFMT_RGBA32, PIXFMT_ARGB32, PIXFMT_RGB565, PIXFMT_BGR555_SWAPPED, PIXFMT_BGR24}) {
    SCOPED_TRACE(testing::Message() << "pixel format " << format);
    testsupport::TempDir dir;
    SetPluginStartupListener(HearPluginStartup);
    ASSERT_EQ(testsupport::LoadAtStartup(nullptr, dir, "headless", "headless.qzp",
                                         "format " + std::to_string(format) + "\nflags 0x20\n"),
              0);
    const QzDisplayAdapter* adapter = GetDisplayAdapter();
    ASSERT_NE(adapter, nullptr);
    ASSERT_EQ(adapter->pixelFormat, format);
    void* window = adapter->ops.OpenDisplay("formats", 0, 0, 4, 4, 0, nullptr);
    ASSERT_NE(window, nullptr);
    Display display{};
    display.width = display.height = 4;
    display.state = DISPSTATE_OPEN;
    display.window = window;
    ClearDisplay(&display, 0xF0E0D0);
    FillDisplayRect(&display, 0, 0, 2, 2, 0x102030, 0);
    WriteDisplayPixel(&display, 3, 0, 0x405060);
    DrawDisplayLine(&display, 0, 3, 3, 3, 0x7088A0);
    auto* words = static_cast<uint32_t*>(adapter->ops.GrabScreenPixels(window, 0, 0, 4, 4, 0, 0));
    ASSERT_NE(words, nullptr);
    auto at = [words](int x, int y) { return words[y * 4 + x] & 0xFFFFFFu; };
    EXPECT_EQ(at(1, 1), 0x102030u);
    EXPECT_EQ(at(3, 0), 0x405060u);
    EXPECT_EQ(at(2, 3), 0x7088A0u);
    EXPECT_EQ(at(3, 1), 0xF0E0D0u);
    adapter->ops.FreeGrabScreenPixels(words);
    adapter->ops.CloseDisplay(window);
    UnloadAllPlugins();
    SetPluginStartupListener(nullptr);
    SetPluginStartupPhase(false);
  }
  SetGlobalPixelFormat(kept);
}

}  // namespace
}  // namespace qz
