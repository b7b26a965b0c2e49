// The in-process ALSA stand-in's record of what was heard when: the video
// tests judge every picture by it, so it must say at any earlier moment
// exactly what the stand-in said was heard at that moment.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/linux/systime.h"
#include "sound/fake_alsa.h"

namespace qz {
namespace {

using soundtest::FakeAlsa;

snd_pcm_t* OpenPaced(const AlsaApi& api) {
  snd_pcm_t* pcm = nullptr;
  EXPECT_EQ(api.open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0), 0);
  snd_pcm_hw_params_t* p = nullptr;
  api.hwParamsMalloc(&p);
  api.hwParamsSetFormat(pcm, p, SND_PCM_FORMAT_S16_LE);
  unsigned rate = 44100, bufferUs = 100000;
  api.hwParamsSetRateNear(pcm, p, &rate, nullptr);
  api.hwParamsSetChannels(pcm, p, 2);
  api.hwParamsSetBufferTimeNear(pcm, p, &bufferUs, nullptr);
  EXPECT_EQ(api.hwParams(pcm, p), 0);
  api.hwParamsFree(p);
  return pcm;
}

// Writes of uneven sizes, a buffer that runs dry for a while, a sound
// server's half second, a drop that forgets what was not heard, and a
// pause: what the record gives for every millisecond afterwards is what
// the stand-in said then.
TEST(FakeAlsaHeardRecord, GivesWhatWasHeardAtEveryEarlierMoment) {
  struct Step {
    int ms;      // time moved on before it
    int frames;  // written (0: none)
    enum { kWrite, kDrop, kPause, kResume } what = kWrite;
  };
  const std::vector<Step> steps = {{0, 4410},
                                   {30, 1500},
                                   {40, 2000},
                                   {150, 0},
                                   {10, 4410},
                                   {60, 3000},
                                   {20, 1000},
                                   {300, 0},
                                   {5, 4410},
                                   {25, 0, Step::kDrop},
                                   {10, 4410},
                                   {80, 2500},
                                   {30, 0, Step::kPause},
                                   {200, 0, Step::kResume},
                                   {40, 3000},
                                   {45, 2000},
                                   {700, 0},
                                   {3, 1200},
                                   {600, 0}};
  for (const bool canPause : {false, true}) {
    SCOPED_TRACE(canPause ? "a device that pauses" : "a device that does not");
    soundtest::g_clockOffsetUs = 0;
    soundtest::g_clockFrozenUs = 5'000'000;
    SetMonotonicClock(soundtest::TestClock);
    FakeAlsa& fake = FakeAlsa::Get();
    fake.Reset();
    fake.With([&](FakeAlsa& a) {
      a.paced = true;
      a.serverFrames = 22050;
      a.dropForgets = true;
      a.canPause = canPause;
    });
    const AlsaApi api = fake.Api();
    snd_pcm_t* pcm = OpenPaced(api);
    const std::vector<std::int16_t> block(4410 * 2, 7);
    std::vector<std::pair<std::int64_t, std::int64_t>> said;  // (time, frames heard)
    for (const Step& s : steps) {
      for (int ms = 0; ms < s.ms; ++ms) {
        soundtest::g_clockFrozenUs += 1000;
        std::int64_t at = 0;
        const std::int64_t heard = fake.HeardFrames(0, &at);
        said.emplace_back(at, heard);
      }
      switch (s.what) {
        case Step::kWrite:
          if (s.frames) api.writei(pcm, block.data(), static_cast<snd_pcm_uframes_t>(s.frames));
          break;
        case Step::kDrop: api.drop(pcm); break;
        case Step::kPause:
          if (api.pause) api.pause(pcm, 1);
          break;
        case Step::kResume:
          if (api.pause) api.pause(pcm, 0);
          break;
      }
    }
    ASSERT_GT(said.back().second, said.front().second);
    int wrong = 0;
    for (const auto& [at, heard] : said) {
      const std::int64_t recorded = fake.HeardFramesAt(0, at);
      if (recorded != heard && ++wrong <= 5)
        ADD_FAILURE() << "at " << at << " us: " << recorded << " != " << heard;
    }
    EXPECT_EQ(wrong, 0);
    api.close(pcm);
    SetMonotonicClock(nullptr);
    soundtest::g_clockFrozenUs = 0;
  }
  FakeAlsa::Get().Reset();
}

}  // namespace
}  // namespace qz
