// bench/smoke.sh runs every benchmark program once with QZ_BENCH_SMOKE set
// (the bench-smoke tests): a benchmark whose every iteration drives an
// outside program for seconds registers a token share of its cases then,
// enough to show that it starts, runs and leaves nothing behind.
#pragma once

#include <cstdlib>

namespace qz::bench {

inline bool SmokeRun() { return std::getenv("QZ_BENCH_SMOKE") != nullptr; }

}  // namespace qz::bench
