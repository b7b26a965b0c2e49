// Integer work of the math library: 32-bit pattern shifts and rotations,
// width casts, byte swaps, rounding and saturation.
#include <cmath>

#include "engine/vm.h"
#include "libs/math/math.h"

namespace qz {

namespace {

// The shift count rule: the low 8 bits of the count.
unsigned ShiftCount(std::int32_t count) { return static_cast<std::uint32_t>(count) & 0xFF; }

}  // namespace

std::uint32_t ShiftLeft(std::uint32_t x, std::int32_t count) {
  unsigned n = ShiftCount(count);
  return n >= 32 ? 0 : x << n;
}

std::uint32_t ShiftRight(std::uint32_t x, std::int32_t count) {
  unsigned n = ShiftCount(count);
  return n >= 32 ? 0 : x >> n;
}

std::int32_t ShiftArithmetic(std::uint32_t x, std::int32_t count) {
  unsigned n = ShiftCount(count);
  auto v = static_cast<std::int32_t>(x);
  if (n >= 32) return v < 0 ? -1 : 0;
  return v >> n;
}

std::optional<std::uint32_t> Rotate(std::uint32_t x, std::int32_t count, int type, bool left) {
  if (type == kTypeInteger) {
    unsigned n = static_cast<std::uint32_t>(count) & 31;
    if (n == 0) return x;
    return left ? (x << n) | (x >> (32 - n)) : (x >> n) | (x << (32 - n));
  }
  int width;
  std::uint32_t mask;
  if (type == kTypeShort) {
    width = 16;
    mask = 0xFFFF;
  } else if (type == kTypeByte) {
    width = 8;
    mask = 0xFF;
  } else {
    return std::nullopt;
  }
  std::uint32_t v = x & mask;
  // The counter-shift (width - n) goes negative for n > width and then, by
  // the count rule, takes its low 8 bits: 16 - 17 is 255, which gives 0.
  std::int32_t back = width - count;
  std::uint32_t r =
      left ? ShiftLeft(v, count) | ShiftRight(v, back) : ShiftRight(v, count) | ShiftLeft(v, back);
  return r & mask;
}

std::optional<double> CastToWidth(std::uint32_t x, bool isSigned, int type) {
  switch (type) {
    case kTypeInteger:
      return isSigned ? static_cast<double>(static_cast<std::int32_t>(x)) : static_cast<double>(x);
    case kTypeShort:
      return isSigned ? static_cast<double>(static_cast<std::int16_t>(x & 0xFFFF))
                      : static_cast<double>(x & 0xFFFF);
    case kTypeByte:
      return isSigned ? static_cast<double>(static_cast<std::int8_t>(x & 0xFF))
                      : static_cast<double>(x & 0xFF);
    default: return std::nullopt;
  }
}

std::optional<std::uint32_t> SwapEndian(std::uint32_t x, int bits) {
  if (bits == 16) return ((x & 0xFF) << 8) | ((x >> 8) & 0xFF);
  if (bits == 32) return __builtin_bswap32(x);
  return std::nullopt;
}

double WrapValue(double x, double low, double high) {
  if (x < low) return x - low + high;
  if (x >= high) return x - high + low;
  return x;
}

std::int32_t RoundHalfEven(double x) {
  // nearbyint follows the rounding mode, which the player never changes
  // from to-nearest-even.
  return VmNumberToSigned(std::nearbyint(x));
}

std::int32_t TruncateSigned(double x) { return VmNumberToSigned(x); }

}  // namespace qz
