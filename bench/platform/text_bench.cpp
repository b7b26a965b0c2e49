// Text layer hot paths beside their anchors: Utf8Validate against memchr over
// the same buffer, CompareStrings against glibc's strcoll in a UTF-8 locale.
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/text_encoding.h"

namespace {

// Mostly ASCII prose with accented letters, Greek and CJK mixed in.
std::string MixedText(size_t bytes) {
  // The literal for "straße" is split before its "e" because a hex escape takes every hex digit
  // that follows: joined up, \x9Fe would be read as one escape too large for a char.
  static const char* const words[] = {"the ",
                                      "quick ",
                                      "brown ",
                                      "fox ",
                                      "jumps ",
                                      "over ",
                                      "lazy ",
                                      "dogs ",
                                      "caf\xC3\xA9 ",
                                      "na\xC3\xAFve ",
                                      "\xC3\xA9t\xC3\xA9 ",
                                      "stra\xC3\x9F"
                                      "e ",
                                      "\xCE\xB1\xCE\xB2\xCE\xB3 ",
                                      "\xE6\x96\x87\xE5\xAD\x97 ",
                                      "\n"};
  // The fixed seed makes each call with the same size return the same bytes, so separate
  // benchmarks and separate runs scan identical text.
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < bytes) s += words[rng() % std::size(words)];
  // Cut at a character boundary.
  s.resize(bytes);
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  // The loop above has removed trailing continuation bytes, and this removes the lead byte they
  // belonged to. A cut after E6 96 drops 96, then E6. A complete multi-byte character at the end
  // goes the same way, so the result can be up to three bytes shorter than asked, but it never
  // ends inside a character.
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

// Entirely multi-byte text (Greek and CJK).
std::string WideText(size_t bytes) {
  std::string s;
  while (s.size() + 3 <= bytes) s += (s.size() % 5 == 0) ? "\xCE\xB1\xE6\x96\x87" : "\xE5\xAD\x97";
  return s;
}

void BM_Utf8Validate_Mixed(benchmark::State& state) {
  const std::string s = MixedText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t count;
    // DoNotOptimize on both the result and the count keeps the compiler from discarding work whose
    // outcome is otherwise unused.
    benchmark::DoNotOptimize(qz::Utf8Validate(s.data(), s.size(), &count));
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void BM_Utf8Validate_Wide(benchmark::State& state) {
  const std::string s = WideText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t count;
    benchmark::DoNotOptimize(qz::Utf8Validate(s.data(), s.size(), &count));
    benchmark::DoNotOptimize(count);
  }
  // Counts the real length of the string, which need not equal the argument: a request for 65536
  // bytes yields 65535 here.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

// Anchor: one full pass of memchr over the same bytes (the byte is absent).
void BM_Memchr_Anchor(benchmark::State& state) {
  // Same size and same seed as the mixed validation row, hence byte for byte the same buffer.
  const std::string s = MixedText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(s.data(), 0x01, s.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

BENCHMARK(BM_Utf8Validate_Mixed)->Arg(64 << 10);
BENCHMARK(BM_Utf8Validate_Wide)->Arg(64 << 10);
BENCHMARK(BM_Memchr_Anchor)->Arg(64 << 10);

// Word pairs as a sort meets them: Latin words with accents and case,
// sharing prefixes.
std::vector<std::string> Words() {
  static const char* const stems[] = {"r\xC3\xA9sum\xC3\xA9",
                                      "resume",
                                      "Resume",
                                      "caf\xC3\xA9",
                                      "cafe",
                                      "Cafeteria",
                                      "\xC3\xA9t\xC3\xA9",
                                      "etage",
                                      "\xC3\x89tude",
                                      "stra\xC3\x9F"
                                      "e",
                                      "strasse",
                                      "Zebra",
                                      "zoo",
                                      "\xC3\x85ngstr\xC3\xB6m",
                                      "angstrom",
                                      "na\xC3\xAFve",
                                      "naive",
                                      "Ni\xC3\xB1o"};
  // Reseeding on each call gives both comparison benchmarks the same 256 words in the same order,
  // so their rows differ only in the function called.
  std::mt19937 rng(2);
  std::vector<std::string> out;
  for (int i = 0; i < 256; ++i) {
    std::string w = stems[rng() % std::size(stems)];
    // About half of the entries get a second stem glued on, which yields longer words that share a
    // whole first stem with others.
    if (rng() % 2) w += stems[rng() % std::size(stems)];
    out.push_back(w);
  }
  return out;
}

void BM_CompareStrings(benchmark::State& state) {
  // Set before the loop so that this row does not depend on a mode left over from elsewhere in the
  // process.
  qz::TextMode = qz::kTextUtf8;
  const std::vector<std::string> w = Words();
  const int cs = static_cast<int>(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& a = w[i & 255];
    // The mask wraps the index to the 256 words: i = 40 gives 283, which becomes 27. As 7 is odd,
    // b also visits every entry once in 256 steps. The two indices never coincide, because their
    // difference 6i + 3 is odd and so never a multiple of 256; equal strings can still meet, since
    // the list holds duplicates.
    const std::string& b = w[(i * 7 + 3) & 255];
    benchmark::DoNotOptimize(qz::CompareStrings(a.c_str(), b.c_str(), cs));
    ++i;
  }
}

// Anchor: glibc's collating comparison of the same pairs in C.UTF-8.
void BM_Strcoll_Anchor(benchmark::State& state) {
  // setlocale returns null if the system lacks this locale; the row is then reported as skipped
  // instead of timing strcoll under the "C" rules.
  if (!std::setlocale(LC_COLLATE, "C.UTF-8")) {
    state.SkipWithError("no C.UTF-8 locale");
    return;
  }
  const std::vector<std::string> w = Words();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& a = w[i & 255];
    const std::string& b = w[(i * 7 + 3) & 255];
    benchmark::DoNotOptimize(std::strcoll(a.c_str(), b.c_str()));
    ++i;
  }
  // The locale is state of the whole process, so collation goes back to "C", the setting a program
  // starts with, before other benchmarks run.
  std::setlocale(LC_COLLATE, "C");
}

// The two arguments reach CompareStrings as cs, giving one row for each value.
BENCHMARK(BM_CompareStrings)->Arg(0)->Arg(1);
BENCHMARK(BM_Strcoll_Anchor);

}  // namespace
