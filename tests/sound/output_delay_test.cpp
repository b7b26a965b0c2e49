// What an output holds between the feeder's looks: it falls at the pace
// the looks before showed, not at all while a sound server fills its share
// or the output stands still; behind a sound server, a buffer that ran dry
// is heard as a gap that much later.
#include <gtest/gtest.h>

#include <vector>

#include "sound/audio_channel.h"

namespace qz {
namespace {

constexpr int kRate = 44100;

// A device given 100 ms at 1 s, then 10 ms every 10 ms, looked at after
// every write, that plays from `playsFromUs` on: the seconds it holds at
// the last look, and those the delay gives 30 ms later.
struct Fed {
  double atLook, later;
};
Fed Feed(std::int64_t playsFromUs, std::int64_t untilUs) {
  OutputDelay d;
  std::int64_t written = 4410 - 441;
  d.Wrote(written);
  std::int64_t now = 1000000;
  for (; now <= untilUs; now += 10000) {
    written += 441;
    d.Wrote(441);
    const std::int64_t heard = now > playsFromUs ? (now - playsFromUs) * kRate / 1000000 : 0;
    d.Look(written - heard, now, kRate);
  }
  return {d.Seconds(now - 10000, kRate), d.Seconds(now + 20000, kRate)};
}

TEST(OutputDelay, FallsAtThePaceTheLooksShowed) {
  // Playing: what it held is heard 30 ms on less 30 ms.
  const Fed playing = Feed(1000000, 1500000);
  EXPECT_NEAR(playing.later, playing.atLook - 0.03, 1e-3);
  // A sound server filling its share: nothing is heard yet, nothing falls.
  const Fed filling = Feed(2000000, 1500000);
  EXPECT_NEAR(filling.later, filling.atLook, 1e-3);
  EXPECT_NEAR(filling.atLook, 0.1 + 0.5, 1e-3);
}

TEST(OutputDelay, StandsStillUntilTheNextLooks) {
  OutputDelay d;
  d.Look(4410, 1000000, kRate);
  d.Look(4410 - 441, 1010000, kRate);  // heard 10 ms in 10 ms
  EXPECT_NEAR(d.Seconds(1060000, kRate), 0.09 - 0.05, 1e-6);
  EXPECT_EQ(d.Seconds(1200000, kRate), 0.0);  // all of it heard, no less
  d.Stand(4410);                              // a paused device
  EXPECT_NEAR(d.Seconds(5000000, kRate), 0.1, 1e-9);
  // Playing again: nothing falls until two looks tell the pace.
  d.Look(4410, 6000000, kRate);
  EXPECT_NEAR(d.Seconds(6100000, kRate), 0.1, 1e-9);
}

// A device with a 100 ms buffer, written full every 20 ms and looked at
// after each write, behind a sound server that hears what left the buffer
// `lateMs` later (0: no server). The writes stop for 150 ms once: the
// buffer runs dry for 50 ms, and the server's listener hears that gap;
// the write after it is looked at only once the buffer ran dry again. At
// every millisecond between the looks, the delay is what the device holds
// then, within a millisecond of sound, before the gap is heard, while it
// is heard and after it.
TEST(OutputDelay, ABufferThatRanDryIsHeardAsAGapThatMuchLater) {
  constexpr int kServedRate = 48000;
  constexpr std::int64_t kPerMs = kServedRate / 1000;
  for (const int lateMs : {0, 500}) {
    SCOPED_TRACE(::testing::Message() << "heard " << lateMs << " ms after leaving the buffer");
    OutputDelay d;
    std::vector<std::int64_t> out;  // frames that had left the buffer by each millisecond
    std::int64_t queued = 0, total = 0, worst = 0, worstMs = 0, tookUs = 0;
    for (int ms = 0; ms < 1500; ++ms) {
      const std::int64_t left = std::min(queued, kPerMs);
      queued -= left;
      out.push_back((out.empty() ? 0 : out.back()) + left);
      const std::int64_t heard = ms >= lateMs ? out[static_cast<std::size_t>(ms - lateMs)] : 0;
      const std::int64_t nowUs = 1000000 + ms * 1000;
      // From the second look after the first sound heard: when that comes
      // no look can tell beforehand; nor can one tell a write before it is
      // looked at.
      if (ms > lateMs + 40 && (ms <= 860 || ms > 880)) {
        const double error = d.Seconds(nowUs, kServedRate) * kServedRate - static_cast<double>(total - heard);
        if (std::abs(error) > std::abs(static_cast<double>(worst))) {
          worst = static_cast<std::int64_t>(error);
          worstMs = ms;
        }
      }
      if (ms == 880) d.Look(total - heard, nowUs, kServedRate, queued, tookUs);
      if (ms == 860) {
        // 10 ms taken at once, but looked at only 20 ms later.
        total += 480;
        queued += 480;
        d.Wrote(480);
        tookUs = nowUs;
      } else if (ms % 20 == 0 && (ms < 700 || ms >= 850)) {
        const std::int64_t n = 4800 - queued;
        total += n;
        queued = 4800;
        d.Wrote(n);
        d.Look(total - heard, nowUs, kServedRate, queued, nowUs);
      }
    }
    EXPECT_LE(std::abs(worst), kPerMs) << "frames off at " << worstMs << " ms";
  }
}

}  // namespace
}  // namespace qz
