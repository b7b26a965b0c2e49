// The one clock of the sound engine: pass starts, play starts, drain rules
// and loop due times. It is the platform's monotonic clock, which tests
// replace through SetMonotonicClock.
#pragma once

#include <cstdint>

#include "platform/linux/systime.h"

namespace qz {

inline std::int64_t SoundNowUs() {
  SysTime now;
  GetMonotonicTime(&now);
  return std::int64_t{now.seconds} * 1000000 + now.micros;
}

}  // namespace qz
