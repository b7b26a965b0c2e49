/*
 * Drives the loader and the interpreter with damaged copies of a few assembled programs. The main
 * loop copies a random seed chunk, corrupts it, and hands it to the load-and-run step, which runs
 * an accepted chunk twice under two different hooks. Both hooks count down one file-level budget,
 * so it has to be refilled before each run. A load result outside the expected set ends the loop
 * and puts the chunk into the statistics as hex.
 */
#include "qz_fuzz.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "qz_asm.h"

namespace qz::tools {

namespace {

// Small programs covering every record field and most instructions.
const char* const kCorpus[] = {
    R"(.function
.source "=t"
.registers 2
.line 1
  RETURN 0 1 0
.end)",
    R"(.function
.source "@fuzz.qzs"
.registers 8
.upvalues 1
.upvalname "u"
.const "next"
.const 1
.const 10
.const 0.5
.const "s"
.const nil
.local "i" 0 9
.function
.params 1
.vararg 1
.registers 5
.upvalues 1
.upvalname "up"
.const "n"
.line 3
  GETUPVAL 2 0 0
  GETTABLE 3 1 k0
  ADD 2 2 3
  SETUPVAL 2 0 0
  RETURN 0 3 0
.end
.line 1
  LOADK 0 k1
  LOADK 1 k2
  LOADK 2 k3
  SUB 0 0 2
  JMP test
body:
  MUL 3 0 k3
  CONCAT 4 3 3
test:
  FORLOOP 0 body
.line 2
  NEWTABLE 3 2 1
  LOADK 4 k1
  LOADK 5 k2
  SETLIST 3 1
  CLOSURE 4 0
  MOVE 0 0 0
  MOVE 5 3 0
  CALL 4 2 2
  EQ 1 4 k5
  JMP skip
  NOT 6 4 0
skip:
  GOSUB sub
  RETURN 0 1 0
sub:
  DIVINT 6 1 k3
  SHL 6 6 k1
  BNOT 7 6 0
  RETURN 0 1 1
.end)",
    R"(.function
.registers 9
.const 0
.const "x"
  NEWTABLE 1 0 2
  LOADK 2 k0
  LOADK 3 k1
  SETLIST 1 1
  LOADNIL 3 3 0
  LOADK 0 k0
  TFORPREP 1 test
body:
  ADD 0 0 4
test:
  TFORLOOP 1 0 1
  JMP body
  SELF 5 1 k1
  LT 0 0 k0
  JMP out
  TEST 6 0 1
  JMP out
out:
  RETURN 0 2 0
.end)",
};

struct Cursor {
  const std::uint8_t* data;
  std::size_t size;
  bool done;
};

// Hands the whole chunk over in one piece; the next call returns null, which ends the input. An
// empty chunk, which truncation can produce, gives null at once.
const char* ReadAll(VmState*, void* ud, std::size_t* size) {
  auto* c = static_cast<Cursor*>(ud);
  if (c->done || c->size == 0) return nullptr;
  c->done = true;
  *size = c->size;
  return reinterpret_cast<const char*>(c->data);
}

// Hook calls left in the current run, shared by both hooks. At zero or below every further call
// asks for an abort again, so a run cannot outlast it by looping.
int g_budget = 0;
void BudgetHook(VmState*, VmDebugInfo*, int* out, int) {
  if (--g_budget <= 0) *out = ERR_USERABORT;
}
// The same budget through the gated line hook: the interpreter then runs
// its fast loop and hands over to the one that follows lines at every look
// (about every 256 instructions and after each command).
const std::atomic<int> g_nothingPending{0};
// The event is tested first, so only line events use up the budget.
void GatedBudgetHook(VmState*, VmDebugInfo* ar, int* out, int) {
  if (ar->event == VM_HOOKLINE && --g_budget <= 0) *out = ERR_USERABORT;
}

// Makes one to four edits in place and stops early once the chunk is empty, since `rng() %
// c->size()` needs a non-zero size. All choices come from `rng`, so a seed repeats the same
// sequence.
void Mutate(std::mt19937_64& rng, std::vector<std::uint8_t>* c) {
  int n = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n && !c->empty(); i++) {
    std::size_t at = rng() % c->size();
    switch (rng() % 6) {
      case 0: (*c)[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 1: (*c)[at] = static_cast<std::uint8_t>(rng()); break;
      // Adding 0xFF subtracts one modulo 256: 5 becomes 4 and 0 wraps to 0xFF.
      case 2: (*c)[at] = static_cast<std::uint8_t>((*c)[at] + (rng() % 2 ? 1 : 0xFF)); break;
      // `at` is below the size, so this always shortens the chunk, and `at` 0 empties it.
      case 3: c->resize(at); break;
      case 4: c->insert(c->begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng())); break;
      case 5: {
        static const std::uint8_t interesting[] = {0, 1, 0x7F, 0x80, 0xFF, 0xFA, 0x22};
        (*c)[at] = interesting[rng() % sizeof interesting];
        break;
      }
    }
  }
}

}  // namespace

// Running out of memory counts as expected because the fuzz loop makes large allocations fail on
// purpose.
bool ExpectedLoadCode(int code) { return code == 0 || code == ERR_MEM || (code >= 1198 && code <= 1205); }

// The limit is 8 * 1048576 = 8388608 bytes; a block of exactly that size is still allowed.
bool RefuseHugeBlocks(std::size_t size, void*) { return size > (8u << 20); }

// One program that fails to assemble empties the whole result, so a broken corpus shows up instead
// of quietly shrinking.
std::vector<std::vector<std::uint8_t>> BytecodeSeedChunks() {
  std::vector<std::vector<std::uint8_t>> chunks;
  for (const char* text : kCorpus) {
    std::vector<std::uint8_t> chunk;
    std::string err;
    if (!Assemble(text, &chunk, &err)) return {};
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// Clears the stack first, so leftovers from an earlier chunk don't matter. A rejected chunk
// returns before `runResult` is written, and the second run's result is dropped, so `runResult`
// speaks for the first run alone.
int LoadAndRunChunk(VmState* L, const std::uint8_t* bytes, std::size_t size, int* runResult) {
  Cursor cur{bytes, size, false};
  VmSetTop(L, 0);
  int code = VmLoad(L, ReadAll, &cur, "=fuzz");
  if (code != 0) return code;
  // Twice: counted instruction by instruction, then in the fast loop.
  VmPushValue(L, -1);
  // 200 hook calls, one per 50 instructions, stop a run after about 10000 instructions.
  g_budget = 200;
  VmSetHook(L, BudgetHook, VM_MASKCOUNT, 50);
  int run = VmPCall(L, 0, 0, 0);
  if (runResult) *runResult = run;
  VmSetTop(L, 1);  // the copy of the function
  // The first run used up part of the budget, so it is set anew. With a look about every 256
  // instructions, 40 of them come to roughly 10000 instructions, close to the first run's limit.
  g_budget = 40;
  VmSetLineHookGate(GatedBudgetHook, &g_nothingPending, 1);
  VmSetHook(L, GatedBudgetHook, VM_MASKLINE, 0);
  VmPCall(L, 0, 0, 0);
  // Both the hook and its gate are taken off again, so the next load on this state starts without
  // them.
  VmSetHook(L, nullptr, 0, 0);
  VmSetLineHookGate(nullptr, nullptr, 0);
  return 0;
}

FuzzStats RunBytecodeFuzz(std::uint64_t seed, long iterations, double seconds) {
  FuzzStats stats;
  std::vector<std::vector<std::uint8_t>> corpus = BytecodeSeedChunks();
  if (corpus.empty()) {
    stats.badCode = -1;
    stats.badInput = "the built-in corpus does not assemble";
    return stats;
  }
  std::mt19937_64 rng(seed);
  auto start = std::chrono::steady_clock::now();
  // Installed before the state is opened and removed after it is closed, so the limit covers the
  // state's whole life.
  SetMemAllocFailHook(RefuseHugeBlocks, nullptr);
  VmState* L = VmOpen();
  const char* traceFile = std::getenv("QZFUZZ_TRACE");
  for (long it = 0;; it++) {
    if (seconds > 0) {
      // The clock is read once per 256 iterations to keep its cost low, so a timed run can go up
      // to 255 iterations past a check. With `seconds` above zero, `iterations` is ignored.
      if ((it & 255) == 0 &&
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
        break;
    } else if (it >= iterations) {
      break;
    }
    stats.iterations++;
    std::vector<std::uint8_t> chunk = corpus[rng() % corpus.size()];
    Mutate(rng, &chunk);
    if (traceFile) {
      // Keeps the chunk about to run, for reproducing a crash.
      if (FILE* f = std::fopen(traceFile, "wb")) {
        std::fwrite(chunk.data(), 1, chunk.size(), f);
        // Closing before the run pushes the bytes out of the stdio buffer, so they survive if the
        // process dies.
        std::fclose(f);
      }
    }
    int run = -1;
    int code = LoadAndRunChunk(L, chunk.data(), chunk.size(), &run);
    if (!ExpectedLoadCode(code)) {
      stats.badCode = code;
      for (std::uint8_t b : chunk) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", b);
        stats.badInput += hex;
      }
      break;
    }
    if (code != 0) continue;
    stats.loaded++;
    if (run == 0) stats.ran++;
    // Start afresh now and then so state from earlier runs cannot pile up.
    if ((it & 1023) == 1023) {
      VmClose(L);
      L = VmOpen();
    }
  }
  VmClose(L);
  SetMemAllocFailHook(nullptr, nullptr);
  return stats;
}

}  // namespace qz::tools
