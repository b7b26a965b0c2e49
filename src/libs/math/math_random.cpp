// The math library's random sources: the strong ones read the system's
// random device; the pseudo-random generator is seeded here at open.
#include <ctime>
#include <new>
#include <stdexcept>

#include "base/error_codes.h"
#include "libs/math/math.h"
#include "platform/linux/sysinfo.h"

namespace qz {

namespace {

std::int64_t WallSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::int64_t (*g_seedClock)() = WallSeconds;

}  // namespace

void SetRandomSeedClock(std::int64_t (*seconds)()) { g_seedClock = seconds ? seconds : WallSeconds; }

std::int64_t RandomSeedSeconds() { return g_seedClock(); }

int StrongRandomInt(std::uint32_t limit, std::uint32_t* out) {
  std::uint32_t r = 0;
  if (!ReadRandomBytes(&r, sizeof r)) return ERR_RANDOMIZE;
  *out = limit == 0xFFFFFFFFu ? r : r % (limit + 1);
  return 0;
}

int StrongRandomBytes(std::int64_t size, std::string* out) {
  if (size < 1) return ERR_MEM;
  try {
    out->assign(static_cast<std::size_t>(size), '\0');
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  } catch (const std::length_error&) {
    return ERR_MEM;
  }
  if (!ReadRandomBytes(out->data(), out->size())) {
    std::string().swap(*out);
    return ERR_RANDOMIZE;
  }
  return 0;
}

}  // namespace qz
