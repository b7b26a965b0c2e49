#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/video_picture.h"
#include "media/video_timing.h"

namespace qz {
namespace {

TEST(VideoTiming, StepDelayKeepsTheLastDelayForStepsOutsideTenSeconds) {
  struct Case {
    double pts, lastPts, lastDelay, delay, newLast;
  };
  for (const Case& c : {Case{0.04, 0.0, 0.0, 0.04, 0.04}, Case{0.0, -10000.0, 0.0, 0.0, 0.0},
                        Case{20.0, 0.08, 0.04, 0.04, 0.04}, Case{10.08, 0.08, 0.04, 0.04, 0.04},
                        Case{10.07, 0.08, 0.04, 9.99, 9.99}, Case{0.04, 0.04, 0.04, 0.04, 0.04},
                        Case{0.0, 0.04, 0.04, 0.04, 0.04}}) {
    const PictureDelay d = StepDelay(c.pts, c.lastPts, c.lastDelay);
    EXPECT_NEAR(d.delay, c.delay, 1e-9) << c.pts << " after " << c.lastPts;
    EXPECT_NEAR(d.lastDelay, c.newLast, 1e-9) << c.pts << " after " << c.lastPts;
  }
}

TEST(VideoTiming, PtsPrefersTheSecondTimeThenTheFirst) {
  EXPECT_EQ(PicturePts(1.0, 2.0), 2.0);
  EXPECT_EQ(PicturePts(1.0, -1.0), 1.0);
  EXPECT_EQ(PicturePts(-1.0, -1.0), 0.0);
  EXPECT_EQ(PicturePts(-1.0, 0.0), 0.0);
}

TEST(VideoTiming, SyncShowsAtOnceWhenBehindAndDoublesWhenAhead) {
  struct Case {
    double delay, diff, want;
  };
  for (const Case& c : {Case{0.04, 0.0, 0.04}, Case{0.04, -0.04, 0.0}, Case{0.04, -0.039, 0.04},
                        Case{0.04, 0.04, 0.08}, Case{0.004, 0.01, 0.008}, Case{0.004, 0.009, 0.004},
                        Case{0.04, 10.0, 0.04}, Case{0.04, -12.0, 0.04}}) {
    EXPECT_NEAR(SyncDelay(c.delay, c.diff), c.want, 1e-12) << c.delay << " " << c.diff;
  }
}

TEST(VideoTiming, ADuePictureWaitsForItsSoundAtMostASecond) {
  struct Case {
    double pts, master, frameDuration, sinceShown;
    bool held;
    double want;
  };
  for (const Case& c :
       {Case{1.0, 0.9, 0.04, 0.1, false, 0.01},     // heard 0.1 s behind: held, looked at again soon
        Case{1.0, 0.96, 0.04, 0.1, false, 0.01},    // behind by the threshold
        Case{1.0, 0.97, 0.04, 0.1, false, 0.0},     // within it: shown
        Case{1.0, 0.97, 0.04, 0.1, true, 0.01},     // ... unless it is held: it waits for its sound
        Case{1.0, 0.995, 0.04, 0.1, true, 0.005},   // until the sound is due, not a whole look
        Case{1.0, 0.999, 0.04, 0.1, true, 0.0},     // heard within the slack: shown
        Case{1.0, 1.2, 0.04, 0.1, true, 0.0},       // the sound is ahead: shown
        Case{1.0, 0.0, 0.04, 0.99, true, 0.01},     // a clock standing still
        Case{1.0, 0.0, 0.04, 1.0, true, 0.0},       // ... for a second: shown
        Case{12.0, 1.0, 0.04, 0.1, false, 0.0},     // 10 s or more apart: no sync
        Case{1.0, 0.985, 0.004, 0.1, false, 0.01},  // the threshold is at least 10 ms
        Case{1.0, 0.995, 0.004, 0.1, false, 0.0}}) {
    EXPECT_NEAR(PictureHold(c.pts, c.master, c.frameDuration, c.sinceShown, c.held), c.want, 1e-12)
        << c.pts << " " << c.master << " " << c.frameDuration << " " << c.sinceShown << " " << c.held;
  }
}

TEST(VideoTiming, SkipRatioDropsItsShareOfPictures) {
  struct Case {
    double ratio;
    int shownOf20;
  };
  // A ratio of 1 or less shows every picture; 2 every second one; 1.5 two of three.
  for (const Case& c : {Case{1.0, 20}, Case{0.95, 20}, Case{2.0, 10}, Case{4.0, 5}}) {
    double counter = 0;
    int shown = 0;
    for (int i = 0; i < 20; ++i) shown += SkipPicture(&counter, c.ratio) ? 0 : 1;
    EXPECT_EQ(shown, c.shownOf20) << c.ratio;
  }
  EXPECT_NEAR(RelaxSkipRatio(2.0), 1.9, 1e-12);
  EXPECT_NEAR(RelaxSkipRatio(0.96), 0.95, 1e-12);
  EXPECT_NEAR(RaiseSkipRatio(1.0), 1.05, 1e-12);
}

TEST(VideoTiming, LateChecksAndTheOnePictureASecondRule) {
  // One queued: late once due + (clock - pts) passed, a drop candidate half a second later.
  LateCheck c = CheckLate(1, 10.0, 9.95, 2.04, 2.0, 0);
  EXPECT_TRUE(c.late);
  EXPECT_FALSE(c.dropCandidate);
  c = CheckLate(1, 10.6, 9.95, 2.04, 2.0, 0);
  EXPECT_TRUE(c.dropCandidate);
  c = CheckLate(1, 9.98, 9.95, 2.04, 2.0, 0);
  EXPECT_FALSE(c.late);
  // Two queued: the next one's due time decides.
  c = CheckLate(2, 10.0, 9.0, 0, 0, 9.9);
  EXPECT_TRUE(c.late && c.dropCandidate);
  c = CheckLate(2, 10.0, 9.0, 0, 0, 10.1);
  EXPECT_FALSE(c.late || c.dropCandidate);
  EXPECT_TRUE(DropPicture(true, 10.0, 9.2));
  EXPECT_FALSE(DropPicture(true, 10.0, 9.0));
  EXPECT_FALSE(DropPicture(false, 10.0, 9.9));
}

TEST(VideoTiming, MasterClockIsWhatIsHeard) {
  MasterClockInputs in{};
  in.now = 100.0;
  in.clockOffset = -95.0;
  in.frozenClock = 3.0;
  EXPECT_DOUBLE_EQ(MasterClock(in), 5.0);
  in.paused = true;
  EXPECT_DOUBLE_EQ(MasterClock(in), 3.0);
  // With sound: a ring half full (192000 bytes) and 100 ms in the device
  // are not heard yet, so the clock is 1.19 s behind what was decoded.
  in = MasterClockInputs{};
  in.sound = true;
  in.soundClock = 10.0;
  in.channels = 2;
  in.rate = 44100;
  in.ringBytes = 192000;
  in.deviceDelay = 0.1;
  EXPECT_NEAR(MasterClock(in), 10.0 - 192000.0 / 176400.0 - 0.1, 1e-9);
  in.undeliveredBytes = 17640;
  EXPECT_NEAR(MasterClock(in), 10.0 - 209640.0 / 176400.0 - 0.1, 1e-9);
}

TEST(VideoTiming, MillisecondsBecomeUnitsFromABase) {
  EXPECT_EQ(MsToUnits(2000, 1.0, 1000, 1000), 2000);
  EXPECT_EQ(MsToUnits(500, 1.0, 1000, 1000), 500);
  EXPECT_EQ(MsToUnits(0, 5.0, 100, 1000), 0);                // never negative
  EXPECT_EQ(MsToUnits(1500, 1.0009, 90000, 90000), 135000);  // base ms truncated to 1000
}

// (A, R, G, B) = (0x11, 0xF8, 0xFC, 0x08) in every target format.
TEST(VideoPictures, ConvertsOnePixelIntoEveryFormat) {
  const std::uint8_t argb[4] = {0x11, 0xF8, 0xFC, 0x08};
  const std::uint16_t sixteen[8] = {0x7FE1, 0x07FF, 0xE17F, 0xFF07, 0xFFE1, 0x0FFF, 0xE1FF, 0xFF0F};
  for (int f = 0; f < 8; ++f) {
    std::uint8_t out[2] = {};
    ConvertARGBPixels(argb, out, 1, 1, 1, 1, f);
    EXPECT_EQ(static_cast<std::uint16_t>(out[0] | out[1] << 8), sixteen[f]) << "format " << f;
  }
  const std::vector<std::vector<std::uint8_t>> bytes = {{0xF8, 0xFC, 0x08},       {0x08, 0xFC, 0xF8},
                                                        {0x08, 0xFC, 0xF8, 0x11}, {0x00, 0xF8, 0xFC, 0x08},
                                                        {0x00, 0x08, 0xFC, 0xF8}, {0xF8, 0xFC, 0x08, 0x11}};
  for (int f = 8; f <= 13; ++f) {
    std::uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ConvertARGBPixels(argb, out, 1, 1, 1, 1, f);
    const auto& want = bytes[f - 8];
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + want.size()), want) << "format " << f;
    if (want.size() == 3) {
      EXPECT_EQ(out[3], 0xAA) << "format " << f << " wrote past its 3 bytes";
    }
  }
}

TEST(VideoPictures, RowsKeepTheirOwnLengthsAndNothingPastThem) {
  // Two rows of two pixels, the source rows 3 pixels long, the target 3 pixels of 3 bytes.
  std::vector<std::uint8_t> src(2 * 3 * 4, 0);
  for (int i = 0; i < 4; ++i) {
    const int at = (i / 2) * 12 + (i % 2) * 4;
    src[at + 1] = static_cast<std::uint8_t>(i + 1);  // R
  }
  std::vector<std::uint8_t> dst(2 * 3 * 3, 0xEE);
  ConvertARGBPixels(src.data(), dst.data(), 2, 2, 3, 3, 8);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[3], 2);
  EXPECT_EQ(dst[9], 3);
  EXPECT_EQ(dst[12], 4);
  EXPECT_EQ(dst[6], 0xEE);  // the row's third pixel is not part of the picture
  EXPECT_EQ(dst[15], 0xEE);
  std::vector<std::uint8_t> none(4, 0xEE);
  ConvertARGBPixels(src.data(), none.data(), 1, 1, 1, 1, 14);
  EXPECT_EQ(none, std::vector<std::uint8_t>(4, 0xEE));
}

}  // namespace
}  // namespace qz
