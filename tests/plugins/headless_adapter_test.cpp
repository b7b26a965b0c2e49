// The headless display-adapter plug-in loaded the way the player's start-up
// loads it: it installs itself from InitPlugin, the player's bitmaps then
// live in its memory, its video bitmaps record where their pixels came from,
// every pixel buffer it hands out comes back, and the adapter leaves with
// the plug-in.
#include "plugins/adapter_bitmaps.h"
#include "plugins/plugins.h"

#include "display/display.h"
#include "raster/adapter_bitmap.h"
#include "raster/bitmap.h"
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

}  // namespace
}  // namespace qz
