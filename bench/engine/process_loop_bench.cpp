// The numeric loop of tests/applets/modmix.qzs as a whole process: the
// player started on the applet (on a private Xvfb, which it needs to start)
// beside the system's python3 binary running the same loop. Each child's CPU time (user +
// system, from wait4) is the iteration time, so a busy machine does not
// count; the wall time is a counter beside it. Both must print the same sum.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpu_seconds.h"
#include "system_python.h"
#include "support/xbench_xvfb.h"

extern char** environ;

namespace qz::bench {
namespace {

constexpr const char* kSum = "37142859";

struct Server {
  xbench::XvfbServer server;
  bool ok = false;
  Server() {
    if (!xbench::HaveXvfb() || !server.Start()) return;
    setenv("DISPLAY", server.name().c_str(), 1);
    setenv("QZ_NO_REALTIME", "1", 1);
    setenv("LANG", "C", 1);
    ok = true;
  }
};

Server& TheServer() {
  static Server s;
  return s;
}

// Runs the command to its end; false when it could not be started. *cpu is
// the child's user + system time, *out its standard output.
bool RunChild(std::vector<const char*> args, double* cpu, double* wall, std::string* out) {
  args.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, const_cast<char**>(args.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  out->clear();
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out->append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *cpu = qz::bench::UsageCpuSeconds(ru);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ProcessLoop(benchmark::State& state, const std::vector<const char*>& args) {
  if (!TheServer().ok) {
    state.SkipWithError("no Xvfb");
    return;
  }
  double wallSum = 0;
  for (auto _ : state) {
    double cpu = 0, wall = 0;
    std::string out;
    if (!RunChild(args, &cpu, &wall, &out)) {
      state.SkipWithError("the process failed");
      return;
    }
    if (out.find(kSum) == std::string::npos) {
      state.SkipWithError(("wrong sum: " + out).c_str());
      return;
    }
    state.SetIterationTime(cpu);
    wallSum += wall;
  }
  state.counters["wall_ms"] = wallSum * 1e3 / static_cast<double>(state.iterations());
}

void BM_ProcessModMixPlayer(benchmark::State& state) {
  ProcessLoop(state,
              {QZ_PLAYER, "-DEBUGDEVICE", "stdout", "-QUIET", "-NOCHDIR", QZ_APPLETS_DIR "/modmix.qza"});
}
BENCHMARK(BM_ProcessModMixPlayer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Anchor_ProcessModMixPython(benchmark::State& state) {
  ProcessLoop(state,
              {SystemPython().c_str(), "-c", "s=0\nfor i in range(1,20000001): s=s+(i%7*3)%5\nprint(s)"});
}
BENCHMARK(BM_Anchor_ProcessModMixPython)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz::bench
