// Interpreter dispatch and call cost, each beside its anchors: the same loops
// in python3 and perl (run as child processes in the same benchmark run), a
// plain switch-dispatch interpreter over the same encoding, and C++
// indirect calls.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engine/vm_object.h"
#include "support/tool_output.h"
#include "switch_interp.h"
#include "system_python.h"

namespace qz::bench {
namespace {

// Long enough that loading the chunk, which EngineLoop times as well, hardly weighs in the time
// per loop. The ns_per_loop counters divide by it, so a loop text built with another n would
// report a wrong figure.
constexpr long kLoopN = 10000000;

// A numeric loop from 1 to n over `body`: registers 0-2 count, register 3
// starts as k0 (1) or k2 (0) and is returned; `consts` add constants from k3
// on.
std::string NumericLoop(long n, const char* start, const char* consts, const char* body) {
  // The first three constants are fixed: k0 is 1, k1 is n, k2 is 0. Register 0 is the index, 1 the
  // limit, 2 the step, and 4 is left free for the body. SUB takes one step off the index and JMP
  // enters at the test, because FORLOOP adds the step before it compares: for n = 3 the index
  // starts at 0 and the body sees 1, 2 and 3.
  return ".function\n.registers 5\n.const 1\n.const " + std::to_string(n) + "\n.const 0\n" + consts +
         "  LOADK 0 k0\n  LOADK 1 k1\n  LOADK 2 k0\n  LOADK 3 " + start +
         "\n  SUB 0 0 2\n  JMP test\nbody:\n" + body + "test:\n  FORLOOP 0 body\n  RETURN 3 2 0\n.end";
}

// Sums the index into register 3, which gives n(n+1)/2: 5050 for n = 100.
std::string ForAddLoop(long n) { return NumericLoop(n, "k2", "", "  ADD 3 3 0\n"); }

std::string TableLoop(long n) {
  // Does not use NumericLoop, since the table in register 4 has to be made before the loop.
  // Element 1 starts at 0; each pass reads it into register 3, adds 1 and stores it back. The last
  // GETTABLE reads the element again, so the returned value, n, shows that the stores took effect.
  return ".function\n.registers 6\n.const 1\n.const " + std::to_string(n) +
         "\n.const 0\n"
         "  NEWTABLE 4 0 0\n  SETTABLE 4 k0 k2\n"
         "  LOADK 0 k0\n  LOADK 1 k1\n  LOADK 2 k0\n  SUB 0 0 2\n  JMP test\n"
         "body:\n  GETTABLE 3 4 k0\n  ADD 3 3 k0\n  SETTABLE 4 k0 3\ntest:\n  FORLOOP 0 body\n"
         "  GETTABLE 3 4 k0\n  RETURN 3 2 0\n.end";
}

// One MUL per iteration: the simplest arithmetic instruction beside FORLOOP.
std::string MulLoop(long n) { return NumericLoop(n, "k0", ".const 1.0000001\n", "  MUL 3 3 k3\n"); }

// The numeric mix of tests/applets/modmix.qzs: sum of ((i % 7) * 3) % 5.
std::string ModMixLoop(long n) {
  // k3 is 7, k4 is 3 and k5 is 5, with register 4 as scratch. For i = 3 it holds 3, then 9, then
  // 4, and 4 is added to the sum. Seven consecutive values of i add 13.
  return NumericLoop(n, "k2", ".const 7\n.const 3\n.const 5\n",
                     "  MOD 4 0 k3\n  MUL 4 4 k4\n  MOD 4 4 k5\n  ADD 3 3 4\n");
}

// A compare with a constant and its jump: counts the i below n / 2.
std::string CompareLoop(long n) {
  // With 0 as its first operand LT skips the following JMP when the compare is true, so ADD runs
  // for i below the limit: n = 100 gives the limit 50 and the result 49. The temporary string
  // behind c_str() lives until NumericLoop has returned, and NumericLoop copies the text.
  return NumericLoop(n, "k2", (".const " + std::to_string(n / 2) + "\n").c_str(),
                     "  LT 0 0 k3\n  JMP skip\n  ADD 3 3 k0\nskip:\n");
}

// One untimed run in a machine of its own, for the start-up check. The result is copied out as a
// double before VmClose ends the machine that held it.
double RunEngineLoop(const std::string& text) {
  VmState* L = VmOpen();
  LoadOrDie(L, AssembleOrDie(text));
  VmPCall(L, 0, 1, 0);
  double r = VmToNumber(L, -1);
  VmClose(L);
  return r;
}

void EngineLoop(benchmark::State& state, const std::string& text) {
  VmState* L = VmOpen();
  // Assembled once, outside the timing.
  std::vector<std::uint8_t> chunk = AssembleOrDie(text);
  for (auto _ : state) {
    // Loaded again in each round because the call uses up the function on the stack.
    LoadOrDie(L, chunk);
    if (VmPCall(L, 0, 1, 0) != 0) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(VmToNumber(L, -1));
    VmSetTop(L, 0);
  }
  // The rate is loops per second and kInvert turns it into seconds per loop. A round of 50 ms over
  // ten million loops is 5e-9 s, printed with its prefix as 5n.
  state.counters["ns_per_loop"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kLoopN,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
  VmClose(L);
}

void BM_Engine_ForAdd(benchmark::State& state) { EngineLoop(state, ForAddLoop(kLoopN)); }
BENCHMARK(BM_Engine_ForAdd)->Unit(benchmark::kMillisecond);
void BM_Engine_TableLoop(benchmark::State& state) { EngineLoop(state, TableLoop(kLoopN)); }
BENCHMARK(BM_Engine_TableLoop)->Unit(benchmark::kMillisecond);
void BM_Engine_Mul(benchmark::State& state) { EngineLoop(state, MulLoop(kLoopN)); }
BENCHMARK(BM_Engine_Mul)->Unit(benchmark::kMillisecond);
void BM_Engine_ModMix(benchmark::State& state) { EngineLoop(state, ModMixLoop(kLoopN)); }
BENCHMARK(BM_Engine_ModMix)->Unit(benchmark::kMillisecond);
void BM_Engine_Compare(benchmark::State& state) { EngineLoop(state, CompareLoop(kLoopN)); }
BENCHMARK(BM_Engine_Compare)->Unit(benchmark::kMillisecond);

SwitchProgram ToSwitch(const std::string& text) {
  VmState* L = VmOpen();
  LoadOrDie(L, AssembleOrDie(text));
  // LoadOrDie leaves the function on top of the stack; its prototype holds the code and the
  // constants.
  VmProto* p = AsL(clvalue(L->top - 1))->p;
  SwitchProgram sp;
  for (int pc = 0; pc < p->sizecode; pc++) sp.code.push_back(VmOriginalInstruction(p, pc));
  // Takes v.n of each constant without looking at its type, so the text may hold numeric constants
  // only. The loops above do; CallLoop's text, with its string constant, does not.
  for (int i = 0; i < p->sizek; i++) sp.constants.push_back(p->k[i].v.n);
  sp.registers = p->maxstacksize;
  // The machine can be closed here because sp holds copies of the instructions and numbers, not
  // pointers into the prototype.
  VmClose(L);
  return sp;
}

void SwitchLoop(benchmark::State& state, const std::string& text) {
  // Translated once before timing, so unlike EngineLoop the rounds contain no loading.
  SwitchProgram sp = ToSwitch(text);
  for (auto _ : state) benchmark::DoNotOptimize(RunSwitch(sp));
  state.counters["ns_per_loop"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kLoopN,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

void BM_Anchor_SwitchForAdd(benchmark::State& state) { SwitchLoop(state, ForAddLoop(kLoopN)); }
BENCHMARK(BM_Anchor_SwitchForAdd)->Unit(benchmark::kMillisecond);
void BM_Anchor_SwitchTableLoop(benchmark::State& state) { SwitchLoop(state, TableLoop(kLoopN)); }
BENCHMARK(BM_Anchor_SwitchTableLoop)->Unit(benchmark::kMillisecond);
void BM_Anchor_SwitchMul(benchmark::State& state) { SwitchLoop(state, MulLoop(kLoopN)); }
BENCHMARK(BM_Anchor_SwitchMul)->Unit(benchmark::kMillisecond);
void BM_Anchor_SwitchModMix(benchmark::State& state) { SwitchLoop(state, ModMixLoop(kLoopN)); }
BENCHMARK(BM_Anchor_SwitchModMix)->Unit(benchmark::kMillisecond);
void BM_Anchor_SwitchCompare(benchmark::State& state) { SwitchLoop(state, CompareLoop(kLoopN)); }
BENCHMARK(BM_Anchor_SwitchCompare)->Unit(benchmark::kMillisecond);

// The same loops in python3 and perl; each script times its own loop in
// process CPU time (as the engine's loops are measured), so neither the
// interpreter's start-up nor a busy machine is counted.
void ExternalLoop(benchmark::State& state, const std::vector<std::string>& command) {
  for (auto _ : state) {
    const std::optional<std::string> printed = test::ToolOutput(command);
    double seconds = -1;
    // No output and output that does not start with a number both end as -1, and the test below
    // turns that into a skipped benchmark rather than a false time.
    if (!printed || std::sscanf(printed->c_str(), "%lf", &seconds) != 1) seconds = -1;
    if (seconds < 0) {
      state.SkipWithError("interpreter not available");
      return;
    }
    // Hands over the time the script measured for itself. It takes effect because the benchmarks
    // that come here are registered with UseManualTime.
    state.SetIterationTime(seconds);
    // Already in nanoseconds, unlike the inverted rate of EngineLoop: 0.4 s over ten million loops
    // is stored as 40.
    state.counters["ns_per_loop"] = seconds * 1e9 / kLoopN;
  }
}

// python3 timing `for i in range(1,N+1): <body>` after `init`.
void PythonLoop(benchmark::State& state, const char* init, const char* body) {
  // The clock is read after the import and before init, so the single assignment in init is timed
  // with the loop. The body shares the line of the for, so it must be a simple statement. The
  // upper bound N+1 makes the range end at N, as in the engine's loop.
  ExternalLoop(state, {SystemPython(), "-c",
                       "import time\nN=" + std::to_string(kLoopN) + "\nt=time.process_time()\n" + init +
                           "\nfor i in range(1,N+1): " + body + "\nprint(time.process_time()-t)"});
}

void BM_Anchor_PythonForAdd(benchmark::State& state) { PythonLoop(state, "s=0", "s=s+i"); }
// One iteration starts one child process, and the ten million loops inside it are the sample.
BENCHMARK(BM_Anchor_PythonForAdd)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_Anchor_PythonTableLoop(benchmark::State& state) { PythonLoop(state, "l=[0,0]", "l[1]=l[1]+1"); }
BENCHMARK(BM_Anchor_PythonTableLoop)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_Anchor_PythonMul(benchmark::State& state) { PythonLoop(state, "s=1.0", "s=s*1.0000001"); }
BENCHMARK(BM_Anchor_PythonMul)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// Python takes % and * from left to right, so i%7*3 is (i%7)*3, the same mix as ModMixLoop.
void BM_Anchor_PythonModMix(benchmark::State& state) { PythonLoop(state, "s=0", "s=s+(i%7*3)%5"); }
BENCHMARK(BM_Anchor_PythonModMix)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_Anchor_PythonCompare(benchmark::State& state) { PythonLoop(state, "s=0", "s=s+1 if i<N//2 else s"); }
BENCHMARK(BM_Anchor_PythonCompare)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Anchor_PerlForAdd(benchmark::State& state) {
  // The first element of times is the process's user CPU time. A foreach over a range counts
  // through it without building the list, so no array of ten million numbers is timed.
  ExternalLoop(state, {"perl", "-e",
                       "$t=(times)[0]; $s=0; for my $i (1.." + std::to_string(kLoopN) +
                           ") { $s = $s + $i } print ((times)[0]-$t)"});
}
BENCHMARK(BM_Anchor_PerlForAdd)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Anchor_PerlTableLoop(benchmark::State& state) {
  // The second element of the array is the one updated, like l[1] in the Python loop and element 1
  // in TableLoop.
  ExternalLoop(state, {"perl", "-e",
                       "$t=(times)[0]; @l=(0,0); for my $i (1.." + std::to_string(kLoopN) +
                           ") { $l[1] = $l[1] + 1 } print ((times)[0]-$t)"});
}
BENCHMARK(BM_Anchor_PerlTableLoop)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- calls -----------------------------------------------------------------

constexpr long kCallN = 1000000;

std::string CallLoop(const char* callOp, bool script) {
  // The nested function returns its one parameter. Its text has to stand among the declarations,
  // before the main function's first instruction.
  std::string fn = script ? ".function\n.params 1\n.registers 2\n  RETURN 0 2 0\n.end\n" : "";
  // Register 4 keeps the callee for the whole loop: a closure of nested function 0, or the global
  // named by k3, "nat".
  std::string load = script ? "  CLOSURE 4 0\n" : "  GETGLOBAL 4 k3\n";
  // Each pass copies the callee to register 5 and the index to register 6, then calls with one
  // argument and one result. The result replaces the callee in register 5, which is why the copy
  // from register 4 is repeated in the loop.
  return std::string(".function\n.registers 8\n.const 1\n.const ") + std::to_string(kCallN) +
         "\n.const 0\n.const \"nat\"\n" + fn + load +
         "  LOADK 0 k0\n  LOADK 1 k1\n  LOADK 2 k0\n  SUB 0 0 2\n  JMP test\n"
         "body:\n  MOVE 5 4 0\n  MOVE 6 0 0\n  " +
         callOp + " 5 2 2\ntest:\n  FORLOOP 0 body\n  RETURN 0 1 0\n.end";
}

int Identity(VmState* L) {
  (void)L;
  // One result, taken from the top of the stack, where the single argument already lies.
  return 1;
}

void CallBench(benchmark::State& state, const std::string& text) {
  VmState* L = VmOpen();
  // Key, then value, then the store into the globals. This comes before the first run, because the
  // text looks up "nat" when it executes.
  VmPushString(L, "nat");
  VmPushCClosure(L, Identity, 0);
  VmSetTable(L, VM_GLOBALSINDEX);
  std::vector<std::uint8_t> chunk = AssembleOrDie(text);
  for (auto _ : state) {
    LoadOrDie(L, chunk);
    // Asks for no results, so the stack is level again after each round and needs no VmSetTop.
    if (VmPCall(L, 0, 0, 0) != 0) state.SkipWithError("run failed");
  }
  state.counters["ns_per_call"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kCallN,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
  VmClose(L);
}

void BM_ScriptCall(benchmark::State& state) { CallBench(state, CallLoop("CALL", true)); }
BENCHMARK(BM_ScriptCall)->Unit(benchmark::kMillisecond);
void BM_NativeCall(benchmark::State& state) { CallBench(state, CallLoop("CALL", false)); }
BENCHMARK(BM_NativeCall)->Unit(benchmark::kMillisecond);
void BM_NativeCallV(benchmark::State& state) { CallBench(state, CallLoop("CALLV", false)); }
BENCHMARK(BM_NativeCallV)->Unit(benchmark::kMillisecond);
// The command looked up by its global name on every call, as applets call
// commands.
void BM_NativeCallByName(benchmark::State& state) {
  std::string text = CallLoop("CALL", false);
  // 13 is the length of the replaced line with its two spaces and newline. The line must match
  // CallLoop's text exactly; if it is not found, replace throws out_of_range.
  text.replace(text.find("  MOVE 5 4 0\n"), 13, "  GETGLOBAL 5 k3\n");
  CallBench(state, text);
}
BENCHMARK(BM_NativeCallByName)->Unit(benchmark::kMillisecond);
// The loop without the call, to separate the call's own cost.
void BM_EmptyCallLoop(benchmark::State& state) {
  std::string text = CallLoop("CALL", false);
  // Removes the call line, again 13 characters, but leaves both MOVEs. The difference from
  // BM_NativeCall is then the call alone, without the cost of setting it up.
  text.replace(text.find("  CALL 5 2 2\n"), 13, "");
  CallBench(state, text);
}
BENCHMARK(BM_EmptyCallLoop)->Unit(benchmark::kMillisecond);

using CallFn = double (*)(double);
double PlainIdentity(double d) { return d; }
// Volatile for the same reason as the pointers in the stack benchmarks: the callee stays unknown
// to the compiler, so the call is really made.
CallFn volatile g_callee = PlainIdentity;

void BM_Anchor_IndirectCall(benchmark::State& state) {
  CallFn f = g_callee;
  for (auto _ : state) {
    double s = 0;
    // Includes the conversion of i and the addition, so the figure is a little more than the bare
    // call.
    for (long i = 0; i < kCallN; i++) s += f(static_cast<double>(i));
    benchmark::DoNotOptimize(s);
  }
  state.counters["ns_per_call"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kCallN,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_Anchor_IndirectCall)->Unit(benchmark::kMillisecond);

// Sanity: the loops compute what they should (checked once at start-up).
struct Check {
  // Runs while g_check is constructed, before main, so a wrong loop stops the program before a
  // benchmark is timed. Small n keeps it quick. The product for MulLoop(3) can be compared exactly
  // because C++ multiplies in the same order as the loop, starting from 1.
  Check() {
    // 100 iterations of the mix: 14 periods of 7 (13 each) and 3 + 1.
    if (RunEngineLoop(ForAddLoop(100)) != 5050 || RunEngineLoop(TableLoop(100)) != 100 ||
        RunEngineLoop(ModMixLoop(100)) != 186 || RunEngineLoop(CompareLoop(100)) != 49 ||
        RunSwitch(ToSwitch(CompareLoop(100))) != 49 ||
        RunEngineLoop(MulLoop(3)) != 1.0000001 * 1.0000001 * 1.0000001 ||
        RunSwitch(ToSwitch(ForAddLoop(100))) != 5050 || RunSwitch(ToSwitch(TableLoop(100))) != 100 ||
        RunSwitch(ToSwitch(ModMixLoop(100))) != 186) {
      std::fprintf(stderr, "benchmark loops compute wrong results\n");
      // Ends the whole run, since timings of loops that compute something else could not be
      // compared.
      std::abort();
    }
  }
} g_check;

}  // namespace
}  // namespace qz::bench
