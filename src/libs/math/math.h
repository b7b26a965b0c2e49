// The "math" library's C++ API: the integer operations on 32-bit patterns,
// width casts, byte-order swaps, rounding and range helpers, and the strong
// random numbers. The plain arithmetic and the C library's functions are
// called straight from the command handlers. Pseudo-random numbers come
// from the program's generator (base/random.h), which the library seeds
// from the clock when it opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/library_module.h"

namespace qz {

extern const LibraryModule kMathLibrary;

// The type numbers the width operations take.
enum MathWidthType : int { kTypeInteger = 1, kTypeString = 3, kTypeShort = 6, kTypeByte = 7 };

// Shifts by the low 8 bits of `count`; counts 32..255 shift everything out.
std::uint32_t ShiftLeft(std::uint32_t x, std::int32_t count);
std::uint32_t ShiftRight(std::uint32_t x, std::int32_t count);
// Arithmetic: counts 32..255 give 0 or -1 by the sign of x.
std::int32_t ShiftArithmetic(std::uint32_t x, std::int32_t count);

// Rotation of the low 32, 16 or 8 bits (type kTypeInteger, kTypeShort,
// kTypeByte). 32-bit rotations take the count modulo 32; the narrow ones
// compose two shifts under the shift rule, so a count of 17..255 gives 0.
// Nothing for any other type.
std::optional<std::uint32_t> Rotate(std::uint32_t x, std::int32_t count, int type, bool left);

// The pattern read as a signed or unsigned number of the type's width;
// nothing for any other type.
std::optional<double> CastToWidth(std::uint32_t x, bool isSigned, int type);

// bits 16: the two low bytes exchanged; bits 32: all four reversed;
// nothing for other widths.
std::optional<std::uint32_t> SwapEndian(std::uint32_t x, int bits);

// One step of wrapping into low..high (no modulo).
double WrapValue(double x, double low, double high);

// Nearest integer, halves to the even neighbour, saturated to signed 32
// bits (NaN gives 0).
std::int32_t RoundHalfEven(double x);

// Truncation toward zero saturated to signed 32 bits (NaN gives 0).
std::int32_t TruncateSigned(double x);

// A uniformly drawn pattern in 0..limit (all 32-bit values when limit is
// 0xFFFFFFFF) from the system's strong source: 0 or ERR_RANDOMIZE.
int StrongRandomInt(std::uint32_t limit, std::uint32_t* out);
// `size` strong random bytes: 0, ERR_MEM (size < 1 or no memory) or
// ERR_RANDOMIZE.
int StrongRandomBytes(std::int64_t size, std::string* out);

// The clock whose seconds seed the generator at open (tests set their own;
// nullptr restores the real one).
void SetRandomSeedClock(std::int64_t (*seconds)());
// The seconds of that clock now.
std::int64_t RandomSeedSeconds();

}  // namespace qz
