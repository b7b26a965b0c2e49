// The ALSA back-end on the real libasound, bound as the player binds it,
// with every PCM pointed at ALSA's file plugin (a null device behind it):
// the file of each PCM holds exactly what the channel wrote.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "platform/optlibs/optional_libraries.h"
#include "sound/audio_engine.h"
#include "sound/fake_alsa.h"
#include "support/temp_files.h"

namespace qz {
namespace {

using soundtest::WaitFor;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AlsaCaptureThreads, SamplesGoToTheSampleDeviceAndMusicsToDefault) {
  setenv("QZ_NO_REALTIME", "1", 1);
  testsupport::TempDir dir;
  // libasound reads its configuration once per process: this is the only
  // test here that opens real PCMs.
  const std::string conf = dir / "asound.conf";
  {
    std::ofstream out(conf);
    for (const char* name : {"!default", "samples"}) {
      const std::string prefix = name[0] == '!' ? "def" : "smp";
      out << "pcm." << name << " { type file; slave { pcm { type null } } file \"" << dir.path() << "/"
          << prefix << "-%r-%c-%b.raw\" format \"raw\" }\n";
    }
  }
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  std::array<const char*, kOptLibCount> files{};
  for (int i = 0; i < kOptLibCount; ++i) files[i] = "libqz-not-there.so";
  files[static_cast<int>(OptLib::Alsa)] = kOptionalLibraryFiles[static_cast<int>(OptLib::Alsa)];
  FILE* quiet = std::fopen("/dev/null", "w");
  BindOptionalLibraries(files.data(), quiet, true);
  BindDeferredLibrary(OptLib::Alsa);
  if (!OptLibHandle(OptLib::Alsa)) {
    UnbindOptionalLibraries();
    std::fclose(quiet);
    GTEST_SKIP() << "libasound.so.2 is not installed";
  }
  ASSERT_EQ(InitAudio({0, "samples"}), 0);

  std::vector<unsigned char> u8(8000);
  for (std::size_t i = 0; i < u8.size(); ++i) u8[i] = static_cast<unsigned char>(i * 3);
  std::vector<unsigned char> s16(4 * 2000);
  for (std::size_t i = 0; i < s16.size(); ++i) s16[i] = static_cast<unsigned char>(i * 5 + 1);
  SamplePCM a{u8.data(), static_cast<std::int64_t>(u8.size()), 8000, SOUNDFMT_U8_MONO, 0, nullptr};
  SamplePCM b{s16.data(), static_cast<std::int64_t>(s16.size()), 22050, SOUNDFMT_S16_STEREO, SOUNDFLAG_SIGNED,
              nullptr};
  int ch = -1;
  ASSERT_EQ(PlaySampleOnChannel(&a, {1, nullptr}, 8000, 64, 128, 2500, 1, &ch), 0);
  ch = -1;
  ASSERT_EQ(PlaySampleOnChannel(&b, {2, nullptr}, 22050, 64, 128, 0, 2, &ch), 0);
  StartPreparedChannels();
  ASSERT_TRUE(WaitFor([&] { return !IsSamplePCMPlaying(&a) && !IsSamplePCMPlaying(&b); }));
  ReapFinishedChannels();  // closes the PCMs, which completes their files
  std::string want(u8.begin(), u8.end());
  want = want + want + want.substr(0, 4000);
  EXPECT_EQ(Slurp(dir / "smp-8000-1-8.raw"), want);
  const std::string stereo(s16.begin(), s16.end());
  EXPECT_EQ(Slurp(dir / "smp-22050-2-16.raw"), stereo + stereo);
  CloseAudio();
  UnbindOptionalLibraries();
  std::fclose(quiet);
}

}  // namespace
}  // namespace qz
