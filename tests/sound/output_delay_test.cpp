// What an output holds between the feeder's looks: it falls at the pace
// the looks before showed, not at all while a sound server fills its share
// or the output stands still.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qz
