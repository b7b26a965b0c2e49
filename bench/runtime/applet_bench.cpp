// The player's whole process on an applet whose main chunk returns at once
// (start-up, first instruction, shutdown) on a private X server, with and
// without a window manager, for a hidden display and for the default
// window, each beside starting /bin/true; and
// loading a 50 MB "QZZ" applet beside zlib's own inflate of the same stream.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cpu_seconds.h"
#include "engine/vm.h"
#include "qz_applet.h"
#include "runtime/applet_body.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "support/ref_tools.h"
#include "support/xbench_xvfb.h"

extern char** environ;

namespace qz {
namespace {

// Runs the program to its end once: its wall time in milliseconds, and its
// CPU time through `cpuMs`; a negative result when it could not be spawned
// or did not exit with status 0 (the reason in `error`).
double SpawnOnce(const char* const* argv, double* cpuMs, std::string* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *error = std::string("cannot spawn ") + argv[0];
    return -1;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = std::string(argv[0]) + " ended with status " + std::to_string(status);
    return -1;
  }
  *cpuMs = qz::bench::UsageCpuSeconds(usage) * 1e3;
  return wallMs;
}

// A whole player start beside /bin/true, run in turns so that both see the
// same load: the time is the player's wall time; the counters give both
// sides (wall and CPU) and the player's excess over /bin/true.
void StartBesideTrue(benchmark::State& st, const char* applet, bool windowManager) {
  if (!xbench::HaveXvfb()) return st.SkipWithError("no Xvfb");
  if (windowManager && !test::HaveTool("openbox")) return st.SkipWithError("no openbox");
  xbench::XvfbServer server;
  xbench::XvfbServer::Options options;
  options.windowManager = windowManager;
  if (!server.Start(options)) return st.SkipWithError(server.error().c_str());
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  setenv("DISPLAY", server.name().c_str(), 1);
  setenv("QZ_NO_REALTIME", "1", 1);
  const char* player[] = {QZ_APPLET_PLAYER, "-QUIET", "-NOCHDIR", applet, nullptr};
  const char* anchor[] = {"/bin/true", nullptr};
  double trueWall = 0, trueCpu = 0, playerWall = 0, playerCpu = 0;
  std::string error;
  for (auto _ : st) {
    double cpu = 0;
    const double t = SpawnOnce(anchor, &cpu, &error);
    if (t < 0) break;
    trueWall += t;
    trueCpu += cpu;
    const double p = SpawnOnce(player, &cpu, &error);
    if (p < 0) break;
    playerWall += p;
    playerCpu += cpu;
    st.SetIterationTime(p / 1e3);
  }
  if (display != nullptr)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
  if (!error.empty()) return st.SkipWithError(error.c_str());
  const auto avg = [](double v) { return benchmark::Counter(v, benchmark::Counter::kAvgIterations); };
  st.counters["true_ms"] = avg(trueWall);
  st.counters["true_cpu_ms"] = avg(trueCpu);
  st.counters["player_ms"] = avg(playerWall);
  st.counters["player_cpu_ms"] = avg(playerCpu);
  st.counters["above_true_ms"] = avg(playerWall - trueWall);
  st.counters["above_true_cpu_ms"] = avg(playerCpu - trueCpu);
}

// An applet whose only display is declared hidden opens no window; one
// without a display declaration gets the default 640 x 480 window. Both
// return from their main chunk at once.
void BM_StartHiddenDisplay(benchmark::State& st) {
  StartBesideTrue(st, QZ_APPLETS_DIR "/return_hidden.qza", false);
}
void BM_StartHiddenDisplayOpenbox(benchmark::State& st) {
  StartBesideTrue(st, QZ_APPLETS_DIR "/return_hidden.qza", true);
}
void BM_StartDefaultWindow(benchmark::State& st) { StartBesideTrue(st, QZ_APPLETS_DIR "/return.qza", false); }
void BM_StartDefaultWindowOpenbox(benchmark::State& st) {
  StartBesideTrue(st, QZ_APPLETS_DIR "/return.qza", true);
}
BENCHMARK(BM_StartHiddenDisplay)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartHiddenDisplayOpenbox)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartDefaultWindow)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartDefaultWindowOpenbox)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 50 MB container: a skipped record of mixed text-like bytes, then the
// main chunk.
struct BigApplet {
  // One file per process: two benchmark runs at once (two build trees) must
  // not load or remove each other's.
  std::string path = "/tmp/qz_bench_big-z-" + std::to_string(getpid()) + ".qza";
  tools::Bytes packed;
  std::size_t plainSize = 0;
  BigApplet() {
    tools::Bytes plain = {'Q', 'Z', 'A', 0, 10, 7, 1, 0};
    const std::uint32_t n = 50u << 20;
    tools::PutU32(&plain, n);
    std::mt19937 rng(7);
    const char* words[] = {"brush ", "display ", "sprite ", "layer ", "sample ", "12345 ", "\n"};
    while (plain.size() < n + 12) {
      const char* w = words[rng() % 7];
      while (*w && plain.size() < n + 12) plain.push_back(static_cast<std::uint8_t>(*w++));
    }
    std::string error;
    tools::Bytes body;
    tools::BuildApplet("chunk \"" QZ_APPLETS_DIR "/../../tests/applets/return.qzs\"", ".", &body, &error);
    plain.insert(plain.end(), body.begin() + 4, body.end());
    plainSize = plain.size();
    packed = tools::CompressContainer(plain);
    tools::WriteFileBytes(path, packed, false);
  }
  ~BigApplet() { unlink(path.c_str()); }
};
BigApplet& Big() {
  static BigApplet big;
  return big;
}

void BM_ZlibInflateBig(benchmark::State& st) {
  BigApplet& big = Big();
  std::vector<std::uint8_t> out(big.plainSize);
  for (auto _ : st) {
    uLongf size = out.size();
    uncompress(out.data(), &size, big.packed.data() + 8, big.packed.size() - 8);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * big.plainSize));
}

void BM_LoadBigQzzApplet(benchmark::State& st) {
  BigApplet& big = Big();
  InstallRuntimeHost();
  GetProcessOptions().noChdir = 1;
  for (auto _ : st) {
    VmState* L = VmOpen();
    PlayerSettings settings = {};
    AppletInfo applet = {};
    settings.quiet = 1;
    std::snprintf(settings.appletPath, sizeof(settings.appletPath), "%s", big.path.c_str());
    int code = LoadApplet(L, &settings, &applet);
    if (code) {
      st.SkipWithError(("load failed: " + std::to_string(code)).c_str());
      break;
    }
    ResetAppletBody();
    VmClose(L);
    DeleteTempFiles();
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * big.plainSize));
}
BENCHMARK(BM_ZlibInflateBig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBigQzzApplet)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
