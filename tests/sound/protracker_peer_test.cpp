// The module player against libxmp on the game modules of a Debian package:
// the same rows at the same ticks, ticks of the same length, and the same
// notes (the player's clock is the NTSC one, 0.9% above libxmp's PAL clock,
// and its periods are the table's whole numbers).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sound/protracker.h"
#include "support/ref_tools.h"

#ifdef QZ_HAVE_LIBXMP
#include <xmp.h>
#endif

namespace qz {
namespace {

const char* const kModuleDir = "/usr/share/games/tecnoballz/musics";

struct Tick {
  int position, row, frames;
  bool operator==(const Tick&) const = default;
};
struct Voice {
  double hz;  // 0: silent, or bent by arpeggio or vibrato
};

std::vector<std::string> ModuleFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kModuleDir, ec))
    files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Arpeggio and vibrato bend a note differently from libxmp's, and slides
// stop at the table's ends (113 and 856), which libxmp's pass.
bool Bent(const PtVoice& v) {
  const bool slide = v.effect == 1 || v.effect == 2 || v.effect == 3 || v.effect == 5;
  return (v.effect == 0 && v.param) || v.effect == 4 || v.effect == 6 ||
         (slide && (v.period == 113 || v.period == 856));
}

// Our ticks up to the song's end, with the pitch of every voice per tick.
void PlayOurs(ProtrackerModule* m, std::vector<Tick>* ticks, std::vector<std::array<double, 4>>* pitch) {
  while (!(m->flags & PTFLAG_SONGEND) && ticks->size() < 200000) {
    // Frames until the next tick has run.
    const std::uint64_t before = m->ticksPlayed;
    const int left = m->samplesPerTick - m->tickSamples;
    PtRender(m, nullptr, std::max(1, (left + 1) / 2));
    while (m->ticksPlayed == before) PtRender(m, nullptr, 1);
    if (m->flags & PTFLAG_SONGEND) break;
    ticks->push_back({m->playingPosition, m->playingRow, m->samplesPerTick / 2});
    std::array<double, 4> hz{};
    for (int i = 0; i < 4; ++i) {
      const PtVoice& v = m->voices[i];
      hz[i] = (v.position >= 0 && v.step > 0 && !Bent(v)) ? v.step * 96000.0 / 16384.0 : 0.0;
    }
    pitch->push_back(hz);
  }
}

TEST(ProtrackerPeer, GameModulesPlayAsLibxmpPlaysThem) {
#ifndef QZ_HAVE_LIBXMP
  if (test::ToolsRequired()) FAIL() << "libxmp missing under CI";
  GTEST_SKIP() << "libxmp not installed";
#else
  const auto files = ModuleFiles();
  if (files.empty()) {
    if (test::ToolsRequired()) FAIL() << "tecnoballz-data missing under CI";
    GTEST_SKIP() << "tecnoballz-data not installed";
  }
  int modules = 0;
  for (const std::string& path : files) {
    const std::string bytes = ReadBytes(path);
    if (bytes.size() < 1084 || bytes.compare(1080, 4, "M.K.") != 0) continue;
    SCOPED_TRACE(path);
    ++modules;
    auto m = std::make_unique<ProtrackerModule>();
    ASSERT_EQ(LoadProtracker(m.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<std::int64_t>(bytes.size()), kModuleMixRate),
              1);
    std::vector<Tick> ours;
    std::vector<std::array<double, 4>> ourPitch;
    PlayOurs(m.get(), &ours, &ourPitch);

    xmp_context ctx = xmp_create_context();
    ASSERT_EQ(xmp_load_module(ctx, const_cast<char*>(path.c_str())), 0);
    ASSERT_EQ(xmp_start_player(ctx, kModuleMixRate, 0), 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
    std::vector<Tick> theirs;
    std::vector<std::array<double, 4>> theirPitch;
    xmp_frame_info fi;
    while (xmp_play_frame(ctx) == 0 && theirs.size() < 200000) {
      xmp_get_frame_info(ctx, &fi);
      if (fi.loop_count > 0) break;
      theirs.push_back({fi.pos, fi.row, fi.buffer_size / 4});
      std::array<double, 4> hz{};
      for (int i = 0; i < 4; ++i) {
        // libxmp slides past the table's ends, where Protracker's stop
        // (and ours): such notes are not compared.
        const unsigned period = fi.channel_info[i].period;
        const bool pastTheTable = period > 857 * 4096u || period < 112 * 4096u;
        hz[i] = period && !pastTheTable ? 3546895.0 * 4096.0 / period : 0.0;
      }
      theirPitch.push_back(hz);
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);

    ASSERT_GT(theirs.size(), 100u);
    EXPECT_LE(std::abs(static_cast<long>(ours.size()) - static_cast<long>(theirs.size())), 1);
    const std::size_t n = std::min(ours.size(), theirs.size());
    std::size_t firstDiff = n;
    for (std::size_t i = 0; i < n && firstDiff == n; ++i)
      if (!(ours[i] == theirs[i])) firstDiff = i;
    EXPECT_EQ(firstDiff, n) << "tick " << firstDiff << ": ours (" << ours[firstDiff].position << ", "
                            << ours[firstDiff].row << ", " << ours[firstDiff].frames << "), libxmp's ("
                            << theirs[firstDiff].position << ", " << theirs[firstDiff].row << ", "
                            << theirs[firstDiff].frames << ")";

    // The clocks differ by 3579545 / 3546895; libxmp works out exact
    // periods where the Protracker table holds them rounded to whole
    // numbers, which moves a note by up to half a period more; and a slide
    // may step a tick apart.
    const double clocks = 3579545.0 / 3546895.0;
    int compared = 0, off = 0;
    double worst = clocks;
    for (std::size_t i = 0; i < n; ++i)
      for (int v = 0; v < 4; ++v) {
        if (ourPitch[i][v] == 0 || theirPitch[i][v] == 0) continue;
        ++compared;
        // The nearest of libxmp's notes a tick either side.
        double best = 0, bestError = 1e9;
        for (std::size_t j = i > 0 ? i - 1 : 0; j <= i + 1 && j < n; ++j) {
          if (theirPitch[j][v] == 0) continue;
          const double ratio = ourPitch[i][v] / theirPitch[j][v];
          const double error = std::abs(ratio / clocks - 1) - (0.002 + 0.5 * theirPitch[j][v] / 3546895.0);
          if (error < bestError) {
            bestError = error;
            best = ratio;
          }
        }
        if (bestError > 0) {
          ++off;
          if (std::abs(best / clocks - 1) > std::abs(worst / clocks - 1)) worst = best;
        }
      }
    EXPECT_GT(compared, 100);
    EXPECT_EQ(off, 0) << off << " of " << compared << " notes; worst ratio " << worst;
  }
  EXPECT_EQ(modules, 14);
#endif
}

}  // namespace
}  // namespace qz
