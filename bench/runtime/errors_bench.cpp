// A native call that checks its argument count and reads one argument,
// beside an empty native call through the engine; the start-up
// configuration with a 200-line options file, in process and as the
// player's whole process, beside starting /bin/true.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/vm.h"
#include "qz_applet.h"
#include "qz_asm.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"
#include "runtime/startup.h"
#include "support/xbench_xvfb.h"

// Times the same two native handlers twice, called directly from C++ and from an assembled
// bytecode loop, so that the gap within each pair is the price of checking and reading the
// argument. The second half builds a scratch folder with an applet and its options file, then
// parses the configuration in process or hands the folder's applet to a freshly spawned player.
// The process runs share one spawn loop, and the player's run changes DISPLAY around it because
// the child inherits this process's environment.
extern char** environ;

namespace qz {
namespace {

int EmptyCommand(VmState*) { return 0; }

int CheckedCommand(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  benchmark::DoNotOptimize(GetNumberOrPercent(state, 1, 640, false, nullptr));
  return 0;
}

void CallLoop(benchmark::State& st, VmCFunction handler) {
  VmState* state = VmOpen();
  VmPushCClosure(state, handler, 0);
  for (auto _ : st) {
    // The closure stays in slot 1 for the whole run; each pass pushes a copy for the call to use,
    // so the next pass still finds the original.
    VmPushValue(state, 1);
    VmPushNumber(state, 320);
    VmCall(state, 1, 0);
  }
  VmClose(state);
}

void BM_NativeCallEmpty(benchmark::State& st) { CallLoop(st, EmptyCommand); }
void BM_NativeCallCheckedAndRead(benchmark::State& st) { CallLoop(st, CheckedCommand); }
BENCHMARK(BM_NativeCallEmpty);
BENCHMARK(BM_NativeCallCheckedAndRead);

// The same two commands called from a bytecode loop, as scripts call them.
constexpr long kScriptCalls = 1000000;

std::vector<std::uint8_t> AssembleCallLoop() {
  // The step is taken off the start before the jump because FORLOOP adds it before testing: 1 - 1
  // = 0, the first test makes it 1, and the body runs for 1 to 1000000. The global is fetched once
  // into register 4, so its lookup is not part of each call.
  std::string text =
      ".function\n.registers 8\n.const 1\n.const " + std::to_string(kScriptCalls) +
      "\n.const 0\n.const \"cmd\"\n  GETGLOBAL 4 k3\n"
      "  LOADK 0 k0\n  LOADK 1 k1\n  LOADK 2 k0\n  SUB 0 0 2\n  JMP test\n"
      "body:\n  MOVE 5 4 0\n  MOVE 6 0 0\n  CALL 5 2 2\ntest:\n  FORLOOP 0 body\n  RETURN 0 1 0\n.end";
  std::vector<std::uint8_t> chunk;
  std::string error;
  if (!tools::Assemble(text, &chunk, &error)) {
    std::fprintf(stderr, "assembly failed: %s\n", error.c_str());
    std::abort();
  }
  return chunk;
}

struct Cursor {
  const std::vector<std::uint8_t>* data;
  bool done;
};
// Hands over the whole chunk in one piece on the first call; the null on the second tells the
// loader that the data has ended.
const char* ReadCursor(VmState*, void* ud, std::size_t* size) {
  auto* c = static_cast<Cursor*>(ud);
  if (c->done) return nullptr;
  c->done = true;
  *size = c->data->size();
  return reinterpret_cast<const char*>(c->data->data());
}

void ScriptLoop(benchmark::State& st, VmCFunction handler) {
  VmState* state = VmOpen();
  VmPushString(state, "cmd");
  VmPushCClosure(state, handler, 0);
  VmSetTable(state, VM_GLOBALSINDEX);
  std::vector<std::uint8_t> chunk = AssembleCallLoop();
  for (auto _ : st) {
    // A cursor serves one load, since its flag stays set, so each pass needs a fresh one. Loading
    // is timed too, but is spread over a million calls.
    Cursor cursor{&chunk, false};
    if (VmLoad(state, ReadCursor, &cursor, "=bench") != 0 || VmPCall(state, 0, 0, 0) != 0) {
      st.SkipWithError("run failed");
      break;
    }
  }
  // An inverted rate is seconds per call: 10 passes in 0.5 s are 10,000,000 calls, which gives
  // 5e-8, or 50 ns.
  st.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(st.iterations()) * kScriptCalls,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                  benchmark::Counter::OneK::kIs1000);
  VmClose(state);
}

void BM_ScriptCallsEmpty(benchmark::State& st) { ScriptLoop(st, EmptyCommand); }
void BM_ScriptCallsCheckedAndRead(benchmark::State& st) { ScriptLoop(st, CheckedCommand); }
BENCHMARK(BM_ScriptCallsEmpty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCallsCheckedAndRead)->Unit(benchmark::kMillisecond);

// A scratch folder with a.qza's 200-line options file.
// A folder holding an applet whose main chunk returns at once ("a.qza") and
// its 200-line options file ("a.ini").
struct OptionsFolder {
  char dir[64] = "/tmp/qz_bench_ini_XXXXXX";
  std::string applet;
  OptionsFolder() {
    // mkdtemp writes the final name over the X's, so the array must be writable.
    if (mkdtemp(dir) == nullptr) std::abort();
    applet = std::string(dir) + "/a.qza";
    std::FILE* f = std::fopen((std::string(dir) + "/a.ini").c_str(), "w");
    std::fputs("# generated\n[player]\n", f);
    // Each value of i stands for one line, and with the two header lines that makes 200. The
    // default case writes two lines and so steps i once more, which also passes over the next
    // multiple of 4: after i = 3 comes 5, and WinWidth is written just once, for i = 0.
    for (int i = 0; i < 198; ++i) {
      switch (i % 4) {
        case 0: std::fprintf(f, "WinWidth = %d\n", 100 + i); break;
        case 1: std::fprintf(f, "Quiet = yes\n"); break;
        case 2: std::fprintf(f, "Title%d = \"Some value %d\"\n", i, i); break;
        default:
          std::fprintf(f, "BackFill = COLOR\nStartColor = $%06X\n", i);
          ++i;
          break;
      }
    }
    std::fclose(f);
    f = std::fopen((std::string(dir) + "/a.qzs").c_str(), "w");
    std::fputs(".function\n.source \"a.qzs\"\n.registers 1\n  RETURN 0 1 0\n.end\n", f);
    // Closing flushes the source to disk before BuildApplet has to read it from the folder.
    std::fclose(f);
    tools::Bytes container;
    std::string error;
    if (!tools::BuildApplet("chunk \"a.qzs\"", dir, &container, &error) ||
        !tools::WriteFileBytes(applet, container, false)) {
      std::fprintf(stderr, "the applet could not be built: %s\n", error.c_str());
      std::abort();
    }
  }
  ~OptionsFolder() {
    // rmdir removes only an empty folder, so a file newly added to the constructor must be added
    // to this list as well.
    for (const char* name : {"/a.ini", "/a.qzs", "/a.qza"}) unlink((std::string(dir) + name).c_str());
    rmdir(dir);
  }
};

void BM_StartupConfig200LineIni(benchmark::State& st) {
  OptionsFolder folder;
  char* argv[] = {const_cast<char*>("QuazelitePlayer"), const_cast<char*>("-QUIET"), folder.applet.data(),
                  nullptr};
  VmState* state = VmOpen();
  for (auto _ : st) {
    // Both structs start zeroed in each pass and the settings are freed within it, so the time
    // covers a full set-up and release.
    PlayerSettings settings{};
    AppletInfo applet{};
    if (ParseStartupConfig(state, &settings, &applet, 3, argv) != 0) st.SkipWithError("configuration failed");
    FreeStartupConfig(&settings);
  }
  VmClose(state);
}
BENCHMARK(BM_StartupConfig200LineIni);

// Runs the program to its end once per iteration; a run that does not exit
// with status 0 stops the benchmark, which would otherwise time a failure.
void SpawnLoop(benchmark::State& st, std::vector<std::string> args) {
  // The pointers lead into `args`, which must not change while the loop runs; posix_spawn needs
  // the closing null.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : st) {
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      st.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      st.SkipWithError(("the process ended with status " + std::to_string(status)).c_str());
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_ProcessBinTrue(benchmark::State& st) { SpawnLoop(st, {"/bin/true"}); }
// The player starts the applet on a private X server, runs its one
// instruction and shuts down.
void BM_ProcessPlayer200LineIni(benchmark::State& st) {
  xbench::XvfbServer server;
  if (!xbench::HaveXvfb() || !server.Start()) return st.SkipWithError("no Xvfb");
  OptionsFolder folder;
  const char* display = std::getenv("DISPLAY");
  // The value is copied because the setenv below may invalidate the pointer from getenv. The
  // pointer is afterwards only compared with null, to tell an unset DISPLAY from an empty one.
  const std::string saved = display != nullptr ? display : "";
  setenv("DISPLAY", server.name().c_str(), 1);
  setenv("QZ_NO_REALTIME", "1", 1);
  SpawnLoop(st, {QZ_PLAYER_PATH, "-QUIET", folder.applet});
  if (display != nullptr)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
}
BENCHMARK(BM_ProcessBinTrue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessPlayer200LineIni)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qz
