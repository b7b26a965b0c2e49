// The string library's hot paths beside their anchors:
// - pattern searches over 10 MiB of text (every match in turn) and a
//   global replacement, in ISO-8859-1 and UTF-8 mode, against PCRE2
//   (interpreted and JIT) and std::regex with equivalent expressions;
// - the plain search and ReplaceStr on long subjects against memmem;
// - Eval("2+3*4") per call against a call of an empty native function;
// - one FormatStr conversion against snprintf of the same directive.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>
#include <string.h>

#include <cstdio>
#include <random>
#include <regex>
#include <string>

#include "engine/vm.h"
#include "libs/string/string.h"
#include "libs/string/string_eval.h"
#include "libs/string/string_format.h"
#include "libs/string/string_handlers.h"
#include "libs/string/string_pattern.h"
#include "libs/string/string_text.h"
#include "runtime/runtime_lists.h"

namespace {

using namespace qz;

constexpr std::size_t kTextSize = 10u << 20;

// Lines of "key=value" pairs, numbers, words and commas, a few accented
// letters, trailing blanks on some lines.
const std::string& Text() {
  // Built on the first call and then shared by the benchmarks in this file. The callers fetch it
  // once before their timed loop, so the cost of building it stays out of the figures.
  static const std::string text = [] {
    static const char* const words[] = {"alpha", "beta", "gamma", "caf\xC3\xA9", "delta", "x"};
    // The fixed seed gives the same text on each run, which keeps the match counts of the
    // different engines comparable.
    std::mt19937 rng(7);
    std::string s;
    // The loop tests the size only between lines, so the last line may run past kTextSize. The
    // longest line is 5+1+5+2+5+7 = 25 bytes, hence an overshoot of at most 24, and 64 spare bytes
    // avoid a regrowth.
    s.reserve(kTextSize + 64);
    while (s.size() < kTextSize) {
      s += words[rng() % 6];
      s += '=';
      s += words[rng() % 6];
      s += ", ";
      s += std::to_string(rng() % 100000);
      // About one line in four ends in two blanks. For the expression anchored with "$" these runs
      // are false starts, which match up to the newline and then fail because more text follows.
      s += (rng() % 4 == 0) ? ",  \n" : ", word\n";
    }
    return s;
  }();
  return text;
}

// A script state with the string commands as globals.
VmState* Vm() {
  // One state serves the benchmarks here and is not closed. They share its stack and its globals,
  // so they clear the stack with VmSetTop(vm, 0) before relying on absolute indices such as 1.
  static VmState* vm = [] {
    InstallRuntimeHost();
    VmState* state = VmOpen();
    // The commands are registered with the globals table on top of the stack, which is why "eval"
    // and "replacestr" are later found through VM_GLOBALSINDEX.
    VmPushValue(state, VM_GLOBALSINDEX);
    VmRegisterFunctions(state, nullptr, kStringLibrary.commands, 0);
    VmSetTop(state, 0);
    return state;
  }();
  return vm;
}

struct Expression {
  const char* pattern;  // ours
  const char* regex;    // PCRE2 and std::regex
};
// The benchmark argument is an index into this table, so a new row also needs a higher upper bound
// in the five DenseRange(0, 3) registrations below. The last row can match the empty string and so
// exercises the stepping rules of the match loops.
const Expression kExpressions[] = {
    {"%d+", "[0-9]+"},
    {"(%w+)=(%w+)", "([A-Za-z0-9]+)=([A-Za-z0-9]+)"},
    {"%s+$", "[ \\t\\n\\r\\f\\v]+$"},
    {"[^,]*", "[^,]*"},
};

// Carries the input and the result through the single pointer that VmCPCall hands to CountMatches.
// The field matches is written after the last search, so an error raised on the way leaves its
// former value.
struct CountJob {
  const std::string* text;
  const char* pattern;
  bool utf8;
  long matches;
};

int CountMatches(VmState* state) {
  auto* job = static_cast<CountJob*>(VmToUserdata(state, 1));
  MatchState ms;
  std::string_view pattern(job->pattern);
  InitMatchState(&ms, state, *job->text, pattern, job->utf8);
  const char* from = ms.subjectStart;
  long n = 0;
  // Take "[^,]*" on "a,b": "a" is found at 0, an empty match at the comma, "b" at 2 and an empty
  // match at the end, which makes 4.
  for (;;) {
    const char* start = nullptr;
    const char* end = FindPatternFrom(&ms, from, pattern.data(), false, &start);
    if (end == nullptr) break;
    ++n;
    // An empty match at the end of the subject is counted and then ends the loop, since there is
    // no further character to step over.
    if (start >= ms.subjectEnd) break;
    // After an empty match the search must move on by one character, or it would find the same
    // place again without end. In UTF-8 mode that character can take several bytes, so a plain
    // increment would not do.
    from = end > start ? end : NextSubjectChar(&ms, start);
  }
  job->matches = n;
  return 0;
}

void BM_Pattern(benchmark::State& state, bool utf8) {
  const Expression& e = kExpressions[state.range(0)];
  CountJob job{&Text(), e.pattern, utf8, 0};
  for (auto _ : state) {
    // The search runs as a protected call, so a pattern error comes back as a nonzero status
    // instead of leaving the benchmark through the VM's error path.
    if (VmCPCall(Vm(), CountMatches, &job) != 0) state.SkipWithError("pattern error");
    benchmark::DoNotOptimize(job.matches);
  }
  state.SetLabel(e.pattern);
  // The other engines report the same counter, so a difference in the work done shows up beside
  // the times.
  state.counters["matches"] = static_cast<double>(job.matches);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Text().size()));
}
void BM_PatternLatin1(benchmark::State& state) { BM_Pattern(state, false); }
void BM_PatternUtf8(benchmark::State& state) { BM_Pattern(state, true); }

void BM_Pcre2(benchmark::State& state, bool jit) {
  const Expression& e = kExpressions[state.range(0)];
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(e.regex), PCRE2_ZERO_TERMINATED, 0, &err, &offset, nullptr);
  // pcre2_match uses the JIT code by itself once it exists, so the loop below serves both variants
  // unchanged.
  if (jit) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  const std::string& text = Text();
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  long n = 0;
  for (auto _ : state) {
    n = 0;
    PCRE2_SIZE pos = 0;
    // The bound includes text.size(), because an empty match at the very end counts here as it
    // does in CountMatches. The step after it gives size() + 1 and ends the loop.
    while (pos <= text.size()) {
      int rc = pcre2_match(code, subject, text.size(), pos, 0, md, nullptr);
      if (rc < 0) break;
      ++n;
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      // An empty match advances by one byte. The expression is compiled without the UTF option, so
      // a byte is a character here.
      pos = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetLabel(e.regex);
  state.counters["matches"] = static_cast<double>(n);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  pcre2_match_data_free(md);
  pcre2_code_free(code);
}
void BM_Pcre2Interpreted(benchmark::State& state) { BM_Pcre2(state, false); }
void BM_Pcre2Jit(benchmark::State& state) { BM_Pcre2(state, true); }

void BM_StdRegex(benchmark::State& state) {
  const Expression& e = kExpressions[state.range(0)];
  // std::regex's "$" matches only at the end, as ours does.
  std::regex rx(e.regex, std::regex::ECMAScript | std::regex::optimize);
  const std::string& text = Text();
  long n = 0;
  for (auto _ : state) {
    // Measuring the distance walks the iterator through the whole text, and the iterator itself
    // steps past empty matches. It keeps a pointer to rx, which therefore has to outlive it.
    n = std::distance(std::sregex_iterator(text.begin(), text.end(), rx), std::sregex_iterator());
    benchmark::DoNotOptimize(n);
  }
  state.SetLabel(e.regex);
  state.counters["matches"] = static_cast<double>(n);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Global replacement of every number by "#".
void BM_ReplacePattern(benchmark::State& state) {
  VmState* vm = Vm();
  const std::string& text = Text();
  for (auto _ : state) {
    // Clearing the stack drops the previous result and puts the function at index 1, where its
    // single result lands after the call. VmStrLen below relies on that index.
    VmSetTop(vm, 0);
    VmPushCClosure(vm, CmdPatternReplaceStr, 0);
    VmPushLString(vm, text.data(), text.size());
    VmPushString(vm, "%d+");
    VmPushString(vm, "#");
    VmPushNumber(vm, 1e9);
    VmPushNumber(vm, state.range(0));
    if (VmPCall(vm, 5, 1, 0) != 0) state.SkipWithError("replace failed");
    benchmark::DoNotOptimize(VmStrLen(vm, 1));
  }
  VmSetTop(vm, 0);
  // The replaced strings are about as large as the text and are garbage once the stack is empty.
  // Collecting them here keeps that work out of the next benchmark on the shared state.
  VmCollectGarbage(vm);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReplacePcre2(benchmark::State& state) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>("[0-9]+"), PCRE2_ZERO_TERMINATED, 0, &err, &offset, nullptr);
  if (state.range(0)) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  const std::string& text = Text();
  // A number has at least one digit and becomes one "#", so the output cannot outgrow the text.
  // The spare bytes leave room for the terminating zero that pcre2_substitute writes.
  std::string out(text.size() + 16, '\0');
  for (auto _ : state) {
    // The call reads this as the capacity and overwrites it with the length of the result, so it
    // has to be set again for each pass. Otherwise the next call would see a buffer that is too
    // small.
    PCRE2_SIZE outLength = out.size();
    pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_SUBSTITUTE_GLOBAL,
                     nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>("#"), 1,
                     reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLength);
    benchmark::DoNotOptimize(outLength);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  pcre2_code_free(code);
}

void BM_ReplaceStdRegex(benchmark::State& state) {
  std::regex rx("[0-9]+", std::regex::ECMAScript | std::regex::optimize);
  const std::string& text = Text();
  for (auto _ : state) benchmark::DoNotOptimize(std::regex_replace(text, rx, "#").size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// ---- plain search ----

std::string Haystack() {
  std::string s(1u << 20, 'a');
  // Every seventh byte is the first letter of "needle", so a search meets about 150,000 false
  // starts that fail on their second byte. The one real match is in the last 6 bytes, at offset
  // 1048570, which forces a scan of the whole string.
  for (std::size_t i = 0; i < s.size(); i += 7) s[i] = 'n';
  s.replace(s.size() - 6, 6, "needle");
  return s;
}

void BM_FindPlain(benchmark::State& state) {
  static const std::string hay = Haystack();
  for (auto _ : state) benchmark::DoNotOptimize(FindPlain(hay, "needle", 0, true, state.range(0) != 0).at);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hay.size()));
}

void BM_FindMemmem(benchmark::State& state) {
  static const std::string hay = Haystack();
  for (auto _ : state) benchmark::DoNotOptimize(memmem(hay.data(), hay.size(), "needle", 6));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hay.size()));
}

// ReplaceStr of every "n" by "NN" against the same replacement built on
// memmem.
void BM_ReplaceStr(benchmark::State& state) {
  static const std::string hay = Haystack();
  VmState* vm = Vm();
  for (auto _ : state) {
    VmSetTop(vm, 0);
    VmPushString(vm, "replacestr");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmPushLString(vm, hay.data(), hay.size());
    VmPushString(vm, "n");
    VmPushString(vm, "NN");
    VmPushNumber(vm, 1);
    VmPushNumber(vm, 0);
    VmPushNumber(vm, 0);
    if (VmPCall(vm, 6, 1, 0) != 0) state.SkipWithError("ReplaceStr failed");
  }
  VmSetTop(vm, 0);
  VmCollectGarbage(vm);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hay.size()));
}

void BM_ReplaceMemmem(benchmark::State& state) {
  static const std::string hay = Haystack();
  for (auto _ : state) {
    // The string starts empty and without a reserve, so its growth is part of the measured time.
    std::string out;
    const char* p = hay.data();
    const char* end = p + hay.size();
    // When p reaches end the remaining length is 0, memmem finds nothing and the loop stops. What
    // follows the last hit, here "eedle", is appended after the loop.
    while (const char* hit = static_cast<const char*>(memmem(p, static_cast<std::size_t>(end - p), "n", 1))) {
      out.append(p, hit);
      out.append("NN");
      p = hit + 1;
    }
    out.append(p, end);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hay.size()));
}

// ---- Eval and FormatStr ----

int EmptyCommand(VmState*) { return 0; }

void BM_EvalCall(benchmark::State& state) {
  VmState* vm = Vm();
  VmSetTop(vm, 0);
  for (auto _ : state) {
    // The function is looked up by name on each pass, as a script would do it. BM_EmptyNativeCall
    // repeats the same lookup, argument and call, so the difference between the two is the work of
    // Eval itself.
    VmPushString(vm, "eval");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmPushString(vm, "2+3*4");
    VmCall(vm, 1, 1);
    VmSetTop(vm, 0);
  }
}

void BM_EmptyNativeCall(benchmark::State& state) {
  VmState* vm = Vm();
  VmSetTop(vm, 0);
  VmPushString(vm, "qz_empty");
  VmPushCClosure(vm, EmptyCommand, 0);
  VmSetTable(vm, VM_GLOBALSINDEX);
  for (auto _ : state) {
    VmPushString(vm, "qz_empty");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmPushString(vm, "2+3*4");
    VmCall(vm, 1, 1);
    VmSetTop(vm, 0);
  }
}

// The evaluator called directly, without lookup, stack or call, which separates its cost from that
// of the command in BM_EvalCall.
void BM_EvaluateExpression(benchmark::State& state) {
  double v = 0;
  for (auto _ : state) {
    EvaluateExpression("2+3*4", {}, &v);
    benchmark::DoNotOptimize(v);
  }
}

void BM_FormatNumberSpec(benchmark::State& state) {
  double x = 3.14159;
  for (auto _ : state) benchmark::DoNotOptimize(FormatNumberSpec("%5.2f", 'f', x).size());
}

void BM_FormatStringCommand(benchmark::State& state) {
  VmState* vm = Vm();
  std::string out;
  for (auto _ : state) {
    out.clear();
    VmSetTop(vm, 0);
    // This number only fills slot 1, so that the value to format sits at index 2, the index passed
    // to FormatString. The directive turns 3.14159 into " 3.14", five characters wide.
    VmPushNumber(vm, 0);
    VmPushNumber(vm, 3.14159);
    FormatString(vm, "%5.2f", 2, &out);
    benchmark::DoNotOptimize(out.size());
  }
}

void BM_Snprintf(benchmark::State& state) {
  char buffer[64];
  double x = 3.14159;
  for (auto _ : state) benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%5.2f", x));
}

}  // namespace

BENCHMARK(BM_PatternLatin1)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternUtf8)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2Interpreted)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2Jit)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// One fixed iteration, so the time shown is that of a single pass over the text and not an
// average.
BENCHMARK(BM_StdRegex)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReplacePattern)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The argument chooses between the interpreter (0) and JIT code (1).
BENCHMARK(BM_ReplacePcre2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceStdRegex)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FindPlain)->Arg(0)->Arg(1);
BENCHMARK(BM_FindMemmem);
BENCHMARK(BM_ReplaceStr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceMemmem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvalCall);
BENCHMARK(BM_EmptyNativeCall);
BENCHMARK(BM_EvaluateExpression);
BENCHMARK(BM_FormatNumberSpec);
BENCHMARK(BM_FormatStringCommand);
BENCHMARK(BM_Snprintf);
