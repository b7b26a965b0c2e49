// ffmpeg's xfade filter as the peer of the transition frames: one process
// makes two plain RGBA colour clips of W x H at 60 frames a second in its
// filter graph and blends them with one xfade transition as long as the
// clips, on one filter thread, into the null muxer. A run of 60 frames and one of 120 frames are
// timed (processor time of the child, user + system); their difference over
// 60 is the cost of one transition frame without ffmpeg's start-up. The
// label names the effect of BM_EffectFrame that does the same kind of work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_smoke.h"
#include "cpu_seconds.h"
#include "support/ref_tools.h"

namespace {

using qz::bench::ChildrenCpuSeconds;

struct Peer {
  const char* transition;
  const char* effect;  // the transition effect doing similar work
};

constexpr Peer kPeers[] = {
    {"wipeleft", "30 REVEALLEFT"},
    {"vertopen", "24 VOPENCURTAIN"},
    {"rectcrop", "38 RECTCENTER"},
    {"diagtl", "83 DIAGONAL"},
    {"slideleft", "78 PUSHLEFT"},
    {"squeezeh", "120 CRUSHLEFT"},
    {"zoomin", "61 ZOOMCENTER"},
    {"fade", "115 CROSSFADE"},
    {"fadeblack", "116 FADE"},
    {"dissolve", "139 DISSOLVE"},
    {"pixelize", "133 PIXELZOOM2"},
    {"radial", "97 CLOCKWIPE"},
    {"circleopen", "114 SUN"},
    {"",
     "the clips joined one after the other, no xfade: the share of the runs above that is not the filter"},
};

// The processor seconds of one ffmpeg run of `seconds` x 60 transition
// frames, or a negative number when ffmpeg failed.
double XfadeRun(const std::string& transition, int64_t w, int64_t h, int seconds) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string length = std::to_string(seconds);
  auto clip = [&](const char* colour, const char* name) {
    return "color=c=" + std::string(colour) + ":s=" + size + ":r=60:d=" + length + ",format=rgba" + name +
           ";";
  };
  // The clips are made inside the filter graph (an input device would copy
  // every frame into a packet and out again).
  const std::string join = transition.empty()
                               ? std::string("concat=n=2:v=1:a=0")
                               : "xfade=transition=" + transition + ":duration=" + length + ":offset=0";
  const std::vector<std::string> args = {"ffmpeg",
                                         "-nostdin",
                                         "-v",
                                         "error",
                                         "-filter_threads",
                                         "1",
                                         "-filter_complex_threads",
                                         "1",
                                         "-filter_complex",
                                         clip("0x996633", "[a]") + clip("0x336699", "[b]") + "[a][b]" + join,
                                         "-f",
                                         "null",
                                         "-"};
  const double before = ChildrenCpuSeconds();
  if (qz::test::RunTool(args) != 0) return -1;
  return ChildrenCpuSeconds() - before;
}

void BM_XfadeFrame(benchmark::State& state) {
  const Peer& peer = kPeers[state.range(2)];
  if (!qz::test::HaveTool("ffmpeg")) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  double startUp = 0;
  for (auto _ : state) {
    const double short60 = XfadeRun(peer.transition, state.range(0), state.range(1), 1);
    const double long120 = XfadeRun(peer.transition, state.range(0), state.range(1), 2);
    if (short60 < 0 || long120 < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    const double frame = (long120 - short60) / 60.0;
    state.SetIterationTime(frame > 0 ? frame : 0);
    startUp += short60 - 60.0 * frame;
  }
  state.counters["startup_cpu_s"] = startUp / static_cast<double>(state.iterations());
  state.SetLabel(*peer.transition != 0 ? std::string(peer.transition) + " ~ " + peer.effect : peer.effect);
}
void Peers(benchmark::internal::Benchmark* b) {
  // A smoke run: the cross-fade's peer once, at the small size.
  if (qz::bench::SmokeRun()) {
    b->Args({640, 480, 7})->Iterations(1);
    return;
  }
  for (int64_t i = 0; i < static_cast<int64_t>(std::size(kPeers)); ++i)
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) b->Args({w, h, i});
  b->Iterations(3);
}
BENCHMARK(BM_XfadeFrame)->Apply(Peers)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
