// The player's whole process on an applet whose main chunk returns at once
// (start-up, first instruction, shutdown) on a private X server, beside
// starting /bin/true; and
// loading a 50 MB "QZZ" applet beside zlib's own inflate of the same stream.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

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
#include "support/xbench_xvfb.h"

extern char** environ;

namespace qz {
namespace {

// Runs the program to its end once per iteration. A run that does not exit
// with status 0 stops the benchmark, which would otherwise time a failure;
// the children's CPU time per run is the "child_cpu_ms" counter.
void Spawn(benchmark::State& st, std::vector<const char*> args) {
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  double childCpu = 0;
  for (auto _ : st) {
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char**>(args.data()), environ) != 0) {
      st.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      st.SkipWithError(("the process ended with status " + std::to_string(status)).c_str());
      break;
    }
    childCpu += qz::bench::UsageCpuSeconds(usage) * 1e3;
  }
  posix_spawn_file_actions_destroy(&actions);
  st.counters["child_cpu_ms"] = benchmark::Counter(childCpu, benchmark::Counter::kAvgIterations);
}

void BM_ProcessTrue(benchmark::State& st) { Spawn(st, {"/bin/true"}); }
void BM_PlayerReturningApplet(benchmark::State& st) {
  xbench::XvfbServer server;
  if (!xbench::HaveXvfb() || !server.Start()) return st.SkipWithError("no Xvfb");
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  setenv("DISPLAY", server.name().c_str(), 1);
  setenv("QZ_NO_REALTIME", "1", 1);
  Spawn(st, {QZ_APPLET_PLAYER, "-QUIET", "-NOCHDIR", QZ_APPLETS_DIR "/return.qza"});
  if (display != nullptr)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
}
BENCHMARK(BM_ProcessTrue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerReturningApplet)->Unit(benchmark::kMillisecond);

// A 50 MB container: a skipped record of mixed text-like bytes, then the
// main chunk.
struct BigApplet {
  std::string path = "/tmp/qz_bench_big-z.qza";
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
