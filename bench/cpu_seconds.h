// Processor time for the benchmarks that set the engine's CPU beside an
// outside tool's: this process's own, its waited-for children's (a tool run
// through RunTool is counted once it has been waited for), or one child's
// from the usage wait4 gives back.
#pragma once

#include <sys/resource.h>

namespace qz::bench {

inline double UsageCpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double CpuSecondsOf(int who) {
  rusage u{};
  getrusage(who, &u);
  return UsageCpuSeconds(u);
}

inline double ProcessCpuSeconds() { return CpuSecondsOf(RUSAGE_SELF); }
inline double ChildrenCpuSeconds() { return CpuSecondsOf(RUSAGE_CHILDREN); }

}  // namespace qz::bench
