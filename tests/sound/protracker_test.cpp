#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "module_builder.h"
#include "sound/protracker.h"

namespace qz {
namespace {

using soundtest::ModSample;
using soundtest::ModuleBuilder;

const unsigned char* U8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
std::int64_t Size(const std::string& s) { return static_cast<std::int64_t>(s.size()); }

std::unique_ptr<ProtrackerModule> Load(const std::string& file) {
  auto m = std::make_unique<ProtrackerModule>();
  if (!LoadProtracker(m.get(), U8(file), Size(file), kModuleMixRate)) return nullptr;
  return m;
}

std::vector<std::int16_t> Render(ProtrackerModule* m, std::int64_t frames) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(frames * 2));
  PtRender(m, out.data(), frames);
  return out;
}

// A sample of constant value 0x40 that loops over all of itself.
ModSample Constant(int bytes = 64) {
  ModSample s;
  s.data.assign(bytes, 0x40);
  s.loopStart = 0;
  s.loopLength = bytes;
  return s;
}

// The frame at which each new row was read, rendering one frame at a time.
std::vector<std::int64_t> RowStarts(ProtrackerModule* m, std::int64_t frames, std::size_t rows) {
  std::vector<std::int64_t> starts;
  std::uint64_t lastTicks = m->ticksPlayed;
  int lastRow = lastTicks ? m->playingRow : -1, lastPosition = lastTicks ? m->playingPosition : -1;
  for (std::int64_t f = 0; f < frames && starts.size() < rows; ++f) {
    PtRender(m, nullptr, 1);
    if (m->ticksPlayed != lastTicks && (m->playingRow != lastRow || m->playingPosition != lastPosition)) {
      starts.push_back(f);
      lastRow = m->playingRow;
      lastPosition = m->playingPosition;
    }
    lastTicks = m->ticksPlayed;
  }
  return starts;
}

TEST(Protracker, SizeFollowsTheHighestOrderEntry) {
  const std::string file = ModuleBuilder().Order({0, 5, 2}).Build();
  EXPECT_EQ(file.size(), 1084u + 6 * 1024);
  EXPECT_EQ(ProtrackerStateSize(U8(file), Size(file)), 21348);
  auto m = Load(file);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->patternCount, 6);
  EXPECT_EQ(m->songLength, 3);
  EXPECT_EQ(m->speed, 6);
  EXPECT_EQ(m->tempo, 125);
  EXPECT_EQ(m->flags, PTFLAG_FILTERCMD);
  // Every pattern must be in the file, not a quarter of each.
  EXPECT_EQ(ProtrackerStateSize(U8(file), Size(file) - 1), 0);
  EXPECT_EQ(ProtrackerStateSize(U8(file), 1083), 0);
  std::string wrong = file;
  wrong.replace(1080, 4, "M!K!");
  EXPECT_EQ(ProtrackerStateSize(U8(wrong), Size(wrong)), 0);
}

TEST(Protracker, StepsAndTickLengths) {
  EXPECT_EQ(PtStepForPeriod(96000, 856), 713);
  EXPECT_EQ(PtStepForPeriod(96000, 428), 1427);
  EXPECT_EQ(PtStepForPeriod(96000, 0), 0);
  EXPECT_EQ(PtPeriod(0, 0), 856);
  EXPECT_EQ(PtPeriod(0, 35), 113);

  ModuleBuilder b;
  b.Sample(1, Constant()).Order({0});
  b.Note(0, 0, 0, 428, 1);
  auto m = Load(b.Build());
  ASSERT_TRUE(m);
  // The first tick comes after one tick's worth of samples: 960 frames at
  // tempo 125, and a row lasts 6 of them.
  const auto starts = RowStarts(m.get(), 20000, 3);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0], 959);
  EXPECT_EQ(starts[1] - starts[0], 5760);
  EXPECT_EQ(starts[2] - starts[1], 5760);
  EXPECT_EQ(m->voices[0].step, 1427);

  ModuleBuilder fast;
  fast.Order({0}).Note(0, 0, 0, 0, 0, 15, 0x96).Note(0, 1, 0, 0, 0, 15, 3);
  m = Load(fast.Build());
  const auto quick = RowStarts(m.get(), 20000, 3);
  ASSERT_EQ(quick.size(), 3u);
  EXPECT_EQ(quick[1] - quick[0], 6 * 800);
  EXPECT_EQ(quick[2] - quick[1], 3 * 800);
}

TEST(Protracker, VoicesArePannedHardLeftAndRight) {
  for (int voice : {0, 1}) {
    SCOPED_TRACE(voice);
    ModuleBuilder b;
    b.Sample(1, Constant()).Order({0}).Note(0, 0, voice, 428, 1);
    auto m = Load(b.Build());
    const auto out = Render(m.get(), 1920);
    // The second tick: every frame at volume 63 of the sample's 0x40.
    for (int f = 960; f < 1920; ++f) {
      ASSERT_EQ(out[2 * f], voice == 0 ? 0 : 8032) << f;
      ASSERT_EQ(out[2 * f + 1], voice == 0 ? 8032 : 0) << f;
    }
    // Before the first tick nothing plays.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
  }
}

TEST(Protracker, SongEnds) {
  struct Case {
    const char* what;
    int effect, param;
  };
  for (const Case& c : {Case{"F00", 15, 0}, Case{"backward jump", 11, 0}, Case{"jump to itself", 11, 1}}) {
    SCOPED_TRACE(c.what);
    ModuleBuilder b;
    b.Sample(1, Constant())
        .Order({0, 1})
        .Note(0, 0, 0, 428, 1)
        .Note(1, 0, 0, 428, 1)
        .Note(1, 1, 1, 0, 0, c.effect, c.param);
    auto m = Load(b.Build());
    m->flags |= PTFLAG_STOPATEND;
    Render(m.get(), 64 * 5760);  // the whole first pattern
    EXPECT_FALSE(m->flags & PTFLAG_SONGEND);
    // The row that ends the song plays out; the next one does not come.
    auto out = Render(m.get(), 3 * 5760);
    EXPECT_TRUE(m->flags & PTFLAG_SONGEND);
    EXPECT_EQ(m->playingRow, 1);
    out = Render(m.get(), 5760);
    for (std::int16_t v : out) ASSERT_EQ(v, 0);
  }
  // Past the song's last position the song wraps to the start and says so.
  ModuleBuilder b;
  b.Order({0}).Note(0, 0, 0, 0, 0, 13, 0);
  auto m = Load(b.Build());
  Render(m.get(), 2 * 5760);
  EXPECT_TRUE(m->flags & PTFLAG_SONGEND);
  EXPECT_EQ(m->playingPosition, 0);
}

TEST(Protracker, EffectsMoveThePitchAndVolume) {
  ModuleBuilder b;
  b.Sample(1, Constant()).Order({0});
  b.Note(0, 0, 0, 428, 1, 1, 4);     // portamento up by 4 a tick
  b.Note(0, 1, 0, 0, 0, 12, 0x20);   // volume 32
  b.Note(0, 2, 0, 0, 0, 10, 0x02);   // volume slide down 2 a tick
  b.Note(0, 3, 0, 0, 0, 14, 0xC2);   // note cut after 2 ticks
  b.Note(0, 4, 0, 856, 0, 3, 0xFF);  // tone portamento towards 856
  b.Note(0, 5, 0, 0, 0, 0, 0x37);    // arpeggio
  b.Note(0, 6, 0, 0, 0, 1, 3);       // portamento up by 3 a tick ...
  b.Note(0, 6, 1, 0, 0, 14, 0xE1);   // ... through a row played twice
  auto m = Load(b.Build());
  RowStarts(m.get(), 100000, 2);  // through row 0 into row 1
  EXPECT_EQ(m->voices[0].period, 428 - 5 * 4);
  RowStarts(m.get(), 100000, 1);  // row 2
  EXPECT_EQ(m->voices[0].volume, 32 - 2);
  RowStarts(m.get(), 100000, 1);  // row 3
  EXPECT_EQ(m->voices[0].volume, 32 - 6 * 2);
  RowStarts(m.get(), 100000, 1);  // row 4
  EXPECT_EQ(m->voices[0].volume, 0);
  EXPECT_EQ(m->voices[0].period, 408);  // tone portamento does not restart the note
  RowStarts(m.get(), 100000, 1);        // row 5
  EXPECT_EQ(m->voices[0].basePeriod, 856);
  // Arpeggio: the tick counter runs down from 5, giving y, x, the note.
  std::vector<int> periods = {m->voices[0].period};
  for (int t = 1; t < 6; ++t) {
    const std::uint64_t ticks = m->ticksPlayed;
    while (m->ticksPlayed == ticks) PtRender(m.get(), nullptr, 1);
    periods.push_back(m->voices[0].period);
  }
  EXPECT_EQ(periods, (std::vector<int>{570, 720, 856, 570, 720, 856}));
  // The repeated row reads nothing: its first tick slides too, so eleven
  // of the twelve ticks slide.
  RowStarts(m.get(), 100000, 2);  // through row 6 into row 7
  EXPECT_EQ(m->voices[0].basePeriod, 856 - 11 * 3);
}

TEST(Protracker, HostileModulesStayInsideTheirData) {
  ModSample shortLoop = Constant(32);
  shortLoop.loopStart = 20;
  shortLoop.loopLength = 4000;  // past the sample
  ModSample cut = Constant(64);
  cut.headerLength = 60000;  // the file ends first
  cut.loopStart = 100;
  cut.loopLength = 20000;
  ModuleBuilder b;
  b.Sample(1, shortLoop).Sample(2, cut).Order({0, 0}, 255);
  b.Note(0, 0, 0, 1, 1);                // a period far below the table
  b.Note(0, 0, 1, 4095, 2);             // and one far above
  b.Note(0, 0, 2, 300, 31);             // an empty sample
  b.Note(0, 0, 3, 428, 0xF5, 9, 0xFF);  // no such sample; an offset past the end
  b.Note(0, 1, 0, 0, 2, 14, 0xF7);      // invert loop with a pending sample
  b.Note(0, 2, 1, 200, 1, 14, 0x63);
  b.Note(0, 3, 1, 0, 0, 14, 0x63);
  b.Note(0, 4, 2, 0, 0, 14, 0xE3);
  auto m = Load(b.Build());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->songLength, 128);
  EXPECT_EQ(m->samples[0].loopEnd, 32 * 16384);
  EXPECT_EQ(m->samples[1].length, 64 * 16384);
  EXPECT_EQ(m->samples[1].loopLength, 0);  // the loop starts past the bytes there
  m->voices[0].invertSpeed = 15;
  const auto out = Render(m.get(), 48000 * 4);
  EXPECT_EQ(out.size(), 48000u * 8);
  EXPECT_EQ(m->voices[0].period, 1);  // played as it stands
}

TEST(Protracker, JumpsAndCopiesPlayAlike) {
  ModuleBuilder b;
  b.Sample(1, Constant()).Order({0, 1, 0});
  b.Note(0, 0, 0, 428, 1).Note(1, 0, 1, 214, 1).Note(1, 8, 0, 0, 0, 14, 0x11);
  auto m = Load(b.Build());
  ProtrackerModule copy = *m;
  EXPECT_EQ(Render(m.get(), 30000), Render(&copy, 30000));
  PtRequestJump(m.get(), 1);
  Render(m.get(), 960);
  EXPECT_EQ(m->playingPosition, 1);
  EXPECT_EQ(m->playingRow, 0);
  PtRequestJump(m.get(), 200);  // past the song: the start
  Render(m.get(), 960);
  EXPECT_EQ(m->playingPosition, 0);
}

}  // namespace
}  // namespace qz
