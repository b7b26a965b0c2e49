// Videos read through a video-adapter plug-in (the "yuvvideo" test
// plug-in): its place in the loader order, and its planar YUV pictures
// converted as YuvToPixels converts them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "media/video_player.h"
#include "plugins/plugins.h"
#include "raster/pixel_format.h"
#include "raster/yuv.h"
#include "runtime/errors.h"
#include "support/plugin_host.h"
#include "support/plugin_kit.h"
#include "support/temp_files.h"

extern "C" {
#include "plugins/kit/yuv_frames.h"
}

namespace qz {
namespace {

struct VideoPlugin : testing::Test {
  testsupport::TempDir dir{"qz_video_plugin"};
  QzPluginRecord* record = nullptr;
  std::vector<VideoPlayer*> players;

  void SetUp() override {
    setenv("QZ_NO_REALTIME", "1", 1);
    ASSERT_TRUE(testsupport::InstallTestPlugin("yuvvideo", dir / "yuvvideo.qzp", ""));
    std::uint32_t caps = 0;
    ASSERT_EQ(LoadPluginLibrary((dir / "yuvvideo.qzp").c_str(), &caps, &record), 0);
    ASSERT_EQ(caps, QZ_PLUGINCAPS_VIDEO);
  }
  void TearDown() override {
    for (VideoPlayer* p : players) CloseVideoPlayer(p);
    if (record) UnloadPlugin(record);
    ClearLoaderLists();
  }
  std::string File(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
  int Open(const std::string& file, const char* loaders, VideoOpenResult* out) {
    const int err = OpenVideoPlayer(file.c_str(), loaders, nullptr, out);
    if (err == 0) players.push_back(out->player);
    return err;
  }
};

// A RIFF AVI head the built-in reader refuses as too short, but which the
// plug-in takes as its own.
std::string AviHead() { return std::string("RIFF\x04\0\0\0AVI ", 12); }

TEST_F(VideoPlugin, ThePluginComesBeforeTheBuiltInReadersAsTheLoaderListSays) {
  const std::string avi = File("clip.avi", AviHead());
  const std::string text = File("note.txt", "not a video");
  struct Case {
    std::string file;
    const char* loaders;
    int error;
    const char* loader;  // the reader's name when it opened
  };
  const Case cases[] = {
      {avi, nullptr, 0, "yuvvideo"},           {avi, "default", 0, "yuvvideo"},
      {avi, "yuvvideo", 0, "yuvvideo"},        {avi, "inbuilt", ERR_LOADVIDEO, nullptr},
      {avi, "native", ERR_LOADVIDEO, nullptr}, {text, nullptr, ERR_LOADVIDEO, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " with " + (c.loaders ? c.loaders : "no list"));
    VideoOpenResult r;
    SetErrorDetail("");
    ASSERT_EQ(Open(c.file, c.loaders, &r), c.error);
    if (c.error != 0) {
      EXPECT_EQ(GetErrorDetail(), c.file);
      continue;
    }
    EXPECT_STREQ(GetVideoLoaderName(r.player), c.loader);
    EXPECT_EQ(r.width, 16);
    EXPECT_EQ(r.height, 8);
    EXPECT_EQ(r.durationMs, 160u);
    EXPECT_TRUE(r.seekable);
    EXPECT_EQ(GetVideoFrameCount(r.player), 4);
    EXPECT_STREQ(GetVideoFormatName(r.player), "YUV test");
  }
}

// Each grabbed picture is the plug-in's planes through YuvToPixels.
TEST_F(VideoPlugin, PlanarPicturesAreConvertedAsYuvToPixelsConvertsThem) {
  const int w = 10, h = 6, frames = 3;
  VideoOpenResult r;
  ASSERT_EQ(Open(File("yuv.vid", "QZYUV 10 6 3\n"), nullptr, &r), 0);
  for (int frame = 0; frame < frames; ++frame) {
    std::vector<std::uint8_t> planes[3];
    const std::int32_t pitches[3] = {w, w / 2, w / 2};
    for (int p = 0; p < 3; ++p) {
      const int pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) planes[p].push_back(YuvTestSample(p, frame, x, y));
    }
    const std::uint8_t* planePtrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    std::vector<std::uint32_t> want(w * h);
    YuvFrameRecord rec{};
    rec.planes = planePtrs;
    rec.pitches = pitches;
    rec.pixels = want.data();
    rec.width = w;
    rec.height = h;
    rec.pitch = w;
    rec.format = PIXFMT_ARGB32;
    rec.bytesPerPixel = 4;
    YuvToPixels(rec);

    const std::uint32_t* got = nullptr;
    std::int32_t gw = 0, gh = 0;
    ASSERT_EQ(GrabVideoFrame(r.player, frame, 0, 15, false, &got, &gw, &gh), 0) << frame;
    ASSERT_EQ(gw, w);
    ASSERT_EQ(gh, h);
    for (int i = 0; i < w * h; ++i) {
      // The grab gives 0xAARRGGBB words of the A, R, G, B bytes.
      ASSERT_EQ(got[i], __builtin_bswap32(want[i])) << "frame " << frame << " pixel " << i;
    }
    // And the colour is the sample's BT.601 colour.
    std::uint8_t rgb[3];
    YuvToRgb(YuvTestSample(0, frame, 3, 2), YuvTestSample(1, frame, 1, 1), YuvTestSample(2, frame, 1, 1),
             rgb);
    EXPECT_EQ(got[2 * w + 3] & 0xFFFFFFu, std::uint32_t(rgb[0]) << 16 | std::uint32_t(rgb[1]) << 8 | rgb[2]);
  }
}

std::atomic<int> g_shown{0};
std::atomic<bool> g_ended{false};

// The plug-in's planar pictures are converted on the video server thread
// while the main thread waits: the ThreadSanitizer stage runs this suite.
struct VideoPluginThreads : VideoPlugin {};

// Played, every planar picture goes through the engine to the end.
TEST_F(VideoPluginThreads, APlanarVideoPlaysToItsEnd) {
  VideoOpenResult r;
  ASSERT_EQ(Open(File("yuv.vid", "QZYUV 32 16 6\n"), nullptr, &r), 0);
  g_shown = 0;
  g_ended = false;
  SetVideoShowHook([](VideoPlayer*, double, int) { ++g_shown; });
  SetVideoEndHook([](VideoPlayer*) { g_ended = true; });
  VideoStart s;
  s.width = 48;  // scaled on the way
  s.height = 24;
  ASSERT_EQ(StartVideoPlayback(r.player, s), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!g_ended.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  StopPlayerThreads(r.player, true);
  SetVideoShowHook(nullptr);
  SetVideoEndHook(nullptr);
  EXPECT_TRUE(g_ended.load());
  EXPECT_GE(g_shown.load(), 1);
}

}  // namespace
}  // namespace qz
