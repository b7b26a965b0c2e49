#include "base/random.h"

#include <atomic>
#include <cstdlib>

namespace qz {

namespace {

constexpr std::uint64_t kMultiplier = 0x5DEECE66DULL;
constexpr std::uint64_t kIncrement = 0xB;
constexpr std::uint64_t kMask = (1ULL << 48) - 1;

// Unseeded, the sequence is the one drand48 gives before any srand48.
std::atomic<std::uint64_t> g_state{0x1234ABCD330EULL};

}  // namespace

void SeedRandom(std::int64_t seed) {
  std::uint64_t low = static_cast<std::uint32_t>(seed);
  g_state.store((low << 16) | 0x330E);
  std::srand(static_cast<unsigned>(seed));
}

double RandomUnit() {
  std::uint64_t x = g_state.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    next = (kMultiplier * x + kIncrement) & kMask;
  } while (!g_state.compare_exchange_weak(x, next, std::memory_order_relaxed));
  // The 48 bits as a binary fraction: exact in a double.
  return static_cast<double>(next) / static_cast<double>(1ULL << 48);
}

// Only the script thread draws from it (rand() keeps one hidden state).
int RandomInt() { return std::rand(); }

}  // namespace qz
