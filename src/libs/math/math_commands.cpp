// The "math" library's command handlers, its command table, its constant
// and its descriptor. Each handler checks its argument count first, reads
// numbers with the engine's readers (bit operands as 32-bit patterns,
// counts, bits and types as saturated signed integers) and pushes numbers.
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/error_codes.h"
#include "base/random.h"
#include "libs/math/math.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

namespace {

using UnaryFunction = double (*)(double);
using BinaryFunction = double (*)(double, double);

// The 1 is the number of results, so a handler can end with this call. Unsigned 32-bit patterns
// fit a double exactly and arrive as 0 to 4294967295, not as negative numbers.
int PushResult(VmState* state, double value) {
  VmPushNumber(state, value);
  return 1;
}

// The cast keeps the bits, so -1 becomes 0xFFFFFFFF.
std::uint32_t Pattern(VmState* state, int arg) { return static_cast<std::uint32_t>(VmCheckInt(state, arg)); }

int Unary(VmState* state, UnaryFunction f) {
  CheckArgCount(state, 1, 1, 0, 0);
  return PushResult(state, f(VmCheckNumber(state, 1)));
}

int Binary(VmState* state, BinaryFunction f) {
  CheckArgCount(state, 2, 2, 0, 0);
  // Read in a statement of its own because C++ does not fix the order in which call arguments are
  // evaluated; this way the first argument is checked first.
  double a = VmCheckNumber(state, 1);
  return PushResult(state, f(a, VmCheckNumber(state, 2)));
}

double Add(double a, double b) { return a + b; }
double Sub(double a, double b) { return a - b; }
double Mul(double a, double b) { return a * b; }
// Base-2 logarithm, dividing by log10(2): for 8 it is about 0.90309 / 0.30103 = 3. Zero gives
// minus infinity and a negative number NaN, without an error code.
double Ld(double x) { return std::log10(x) / 0.3010299956639812; }
// A base of 1 divides by log10(1) = 0, which gives an infinite result, or NaN when x is 1 too.
double Log(double x, double base) { return std::log10(x) / std::log10(base); }
// The factor is pi / 180, so 180 becomes pi; Deg divides by the same factor.
double Rad(double x) { return x * 0.017453292519943295; }
double Deg(double x) { return x / 0.017453292519943295; }
double Frac(double x) {
  double whole;
  // The fraction keeps the sign of x: -2.75 gives -0.75.
  return std::modf(x, &whole);
}
// Both zeros and NaN fail the two comparisons and give 0.
double Sgn(double x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }

int CmdAbs(VmState* state) {
  return Unary(state, [](double x) { return std::fabs(x); });
}
int CmdAdd(VmState* state) { return Binary(state, Add); }
int CmdSub(VmState* state) { return Binary(state, Sub); }
int CmdMul(VmState* state) { return Binary(state, Mul); }
int CmdPow(VmState* state) {
  return Binary(state, [](double x, double y) { return std::pow(x, y); });
}
int CmdSqrt(VmState* state) {
  return Unary(state, [](double x) { return std::sqrt(x); });
}
int CmdHypot(VmState* state) {
  return Binary(state, [](double x, double y) { return std::hypot(x, y); });
}
int CmdExp(VmState* state) {
  return Unary(state, [](double x) { return std::exp(x); });
}
int CmdLn(VmState* state) {
  return Unary(state, [](double x) { return std::log(x); });
}
int CmdLd(VmState* state) { return Unary(state, Ld); }
int CmdLog(VmState* state) { return Binary(state, Log); }
int CmdSin(VmState* state) {
  return Unary(state, [](double x) { return std::sin(x); });
}
int CmdCos(VmState* state) {
  return Unary(state, [](double x) { return std::cos(x); });
}
int CmdTan(VmState* state) {
  return Unary(state, [](double x) { return std::tan(x); });
}
int CmdASin(VmState* state) {
  return Unary(state, [](double x) { return std::asin(x); });
}
int CmdACos(VmState* state) {
  return Unary(state, [](double x) { return std::acos(x); });
}
int CmdATan(VmState* state) {
  return Unary(state, [](double x) { return std::atan(x); });
}
int CmdATan2(VmState* state) {
  // The ordinate comes first, as in the C library: the arguments 1, 0 give pi / 2.
  return Binary(state, [](double y, double x) { return std::atan2(y, x); });
}
int CmdRad(VmState* state) { return Unary(state, Rad); }
int CmdDeg(VmState* state) { return Unary(state, Deg); }
int CmdFloor(VmState* state) {
  return Unary(state, [](double x) { return std::floor(x); });
}
int CmdCeil(VmState* state) {
  return Unary(state, [](double x) { return std::ceil(x); });
}
int CmdFrac(VmState* state) { return Unary(state, Frac); }
int CmdSgn(VmState* state) { return Unary(state, Sgn); }

int CmdDiv(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  double a = VmCheckNumber(state, 1);
  double b = VmCheckNumber(state, 2);
  // Negative zero compares equal to 0 and is caught as well; a NaN divisor passes and gives NaN.
  if (b == 0) return ERR_ZERODIVISION;
  return PushResult(state, a / b);
}

int CmdMod(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  double a = VmCheckNumber(state, 1);
  double b = VmCheckNumber(state, 2);
  if (b == 0) return ERR_ZERODIVISION;
  // The result takes the sign of the dividend: -7 and 3 give -1, 7 and -3 give 1.
  return PushResult(state, std::fmod(a, b));
}

int CmdRt(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  double x = VmCheckNumber(state, 1);
  double n = VmCheckNumber(state, 2);
  if (n == 0) return ERR_ZERODIVISION;
  if (n < 0) return ERR_WRONGUSAGE;
  // The n-th root as a power: 27 and 3 give about 3. A finite negative x gives NaN when 1 / n is
  // not an integer, so -8 and 3 do not give -2.
  return PushResult(state, std::pow(x, 1 / n));
}

int CmdLdExp(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  double x = VmCheckNumber(state, 1);
  // Computes x times 2 to the given power: 3 and 4 give 48.
  return PushResult(state, std::ldexp(x, VmCheckSignedInt(state, 2)));
}

int CmdFrExp(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  int e = 0;
  // Splits x into a mantissa of magnitude 0.5 up to but not including 1 and a power of two: 48
  // gives 0.75 and 6, since 0.75 * 64 = 48. Zero gives 0 and 0. The mantissa is pushed first.
  double m = std::frexp(VmCheckNumber(state, 1), &e);
  VmPushNumber(state, m);
  VmPushNumber(state, e);
  return 2;
}

int CmdInt(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // The engine's reader does the conversion, so the result stays within signed 32 bits, while
  // Floor and Ceil keep the range of a double.
  return PushResult(state, VmCheckSignedInt(state, 1));
}

int CmdRound(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  return PushResult(state, RoundHalfEven(VmCheckNumber(state, 1)));
}

// Min and Max: a later argument replaces the current value only when it is
// strictly smaller (greater), so the first of equal values and a leading NaN
// stay.
int Extreme(VmState* state, bool smallest) {
  CheckArgCount(state, 2, -1, 0, 0);
  int n = VmGetTop(state);
  double best = VmCheckNumber(state, 1);
  for (int i = 2; i <= n; ++i) {
    double v = VmCheckNumber(state, i);
    // Comparisons with NaN are false, so a NaN after the first argument is passed over: 3, NaN, 1
    // gives 1 as the smallest.
    if (smallest ? v < best : v > best) best = v;
  }
  return PushResult(state, best);
}

int CmdMin(VmState* state) { return Extreme(state, true); }
int CmdMax(VmState* state) { return Extreme(state, false); }

int CmdLimit(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  double x = VmCheckNumber(state, 1);
  double low = VmCheckNumber(state, 2);
  double high = VmCheckNumber(state, 3);
  // The lower bound is tested first and wins when the bounds are crossed: 5 with low 10 and high 0
  // gives 10. A NaN x comes back unchanged.
  return PushResult(state, x < low ? low : x > high ? high : x);
}

int CmdWrap(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  double x = VmCheckNumber(state, 1);
  double low = VmCheckNumber(state, 2);
  // The upper bound itself wraps: in 0 to 360, 360 gives 0 and 370 gives 10. Just one span is
  // taken off, so 730 gives 370.
  return PushResult(state, WrapValue(x, low, VmCheckNumber(state, 3)));
}

int CmdRnd(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  int n = VmCheckSignedInt(state, 1);
  if (n < 0) return ERR_WRONGUSAGE;
  // Truncation gives whole numbers from 0 up: a unit value of 0.99 with n = 6 gives trunc(5.94) =
  // 5. With n = 0 the result is 0.
  return PushResult(state, std::trunc(RandomUnit() * n));
}

int CmdRndF(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  return PushResult(state, RandomUnit());
}

int CmdRndStrong(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  int type = VmCheckSignedInt(state, 1);
  if (type == kTypeInteger) {
    std::uint32_t r = 0;
    // The limit is itself a possible result, and a limit of -1 reads as 0xFFFFFFFF and so allows
    // the full 32-bit range.
    if (int err = StrongRandomInt(Pattern(state, 2), &r)) return err;
    return PushResult(state, r);
  }
  if (type == kTypeString) {
    std::string bytes;
    // A count with no 32-bit value (NaN, infinite, beyond 2^31) is refused rather
    // than read as the largest count.
    if (int err = StrongRandomBytes(CheckInt32Arg(state, 2), &bytes)) return err;
    // The size is passed along because random bytes may include zeros, which would end a C string
    // early.
    VmPushLString(state, bytes.data(), bytes.size());
    return 1;
  }
  return ERR_WRONGUSAGE;
}

int CmdShl(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  std::uint32_t x = Pattern(state, 1);
  // The count goes by its low 8 bits: 256 shifts by 0 and leaves x as it is, while -1 counts as
  // 255 and gives 0.
  return PushResult(state, ShiftLeft(x, VmCheckSignedInt(state, 2)));
}

int CmdShr(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  std::uint32_t x = Pattern(state, 1);
  return PushResult(state, ShiftRight(x, VmCheckSignedInt(state, 2)));
}

int CmdSar(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  std::uint32_t x = Pattern(state, 1);
  // Here the result is pushed as a signed number: 0x80000000 shifted by 4 gives -134217728.
  return PushResult(state, ShiftArithmetic(x, VmCheckSignedInt(state, 2)));
}

int RotateCommand(VmState* state, bool left) {
  CheckArgCount(state, 2, 3, 0, 0);
  std::uint32_t x = Pattern(state, 1);
  int count = VmCheckSignedInt(state, 2);
  // Without a third argument the rotation is 32 bits wide. As a byte, 0x81 rotated left by 1 gives
  // 0x102 | 0x01, masked to 0x03.
  std::optional<std::uint32_t> r = Rotate(x, count, VmOptSignedInt(state, 3, kTypeInteger), left);
  if (!r) return ERR_WRONGUSAGE;
  return PushResult(state, *r);
}

int CmdRol(VmState* state) { return RotateCommand(state, true); }
int CmdRor(VmState* state) { return RotateCommand(state, false); }

// The bit argument of BitSet, BitClear and BitTest: 0..31 or -1.
int BitNumber(VmState* state, int arg) {
  int bit = VmCheckSignedInt(state, arg);
  // Numbers outside the range are refused, not wrapped, because C++ leaves a 32-bit shift by 32 or
  // more undefined. Folding both sides into -1 lets the callers test just for a negative result.
  return bit < 0 || bit > 31 ? -1 : bit;
}

int CmdBitSet(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  std::uint32_t x = Pattern(state, 1);
  int bit = BitNumber(state, 2);
  if (bit < 0) return ERR_WRONGUSAGE;
  // The unsigned 1 makes bit 31 come out as 2147483648 instead of a negative number.
  return PushResult(state, x | (1u << bit));
}

int CmdBitClear(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  std::uint32_t x = Pattern(state, 1);
  int bit = BitNumber(state, 2);
  if (bit < 0) return ERR_WRONGUSAGE;
  // The inverted mask keeps the other bits: 7 with bit 1 cleared gives 5.
  return PushResult(state, x & ~(1u << bit));
}

int CmdBitTest(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  std::uint32_t x = Pattern(state, 1);
  int bit = BitNumber(state, 2);
  if (bit < 0) return ERR_WRONGUSAGE;
  return PushResult(state, (x >> bit) & 1);
}

int CmdBitXor(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  std::uint32_t a = Pattern(state, 1);
  return PushResult(state, a ^ Pattern(state, 2));
}

int CmdBitComplement(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // The complement stays unsigned: 0 gives 4294967295, not -1.
  return PushResult(state, ~Pattern(state, 1));
}

int CmdCast(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  std::uint32_t x = Pattern(state, 1);
  // A nonzero number, NaN included, asks for the signed reading. With kTypeByte, 255 then gives
  // -1, otherwise 255.
  bool isSigned = VmCheckNumber(state, 2) != 0;
  std::optional<double> r = CastToWidth(x, isSigned, VmCheckSignedInt(state, 3));
  if (!r) return ERR_WRONGUSAGE;
  return PushResult(state, *r);
}

int CmdEndianSwap(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  std::uint32_t x = Pattern(state, 1);
  // Width 16 drops the upper half: 0x12345678 gives 0x7856, while width 32 gives 0x78563412.
  std::optional<std::uint32_t> r = SwapEndian(x, VmCheckSignedInt(state, 2));
  if (!r) return ERR_WRONGUSAGE;
  return PushResult(state, *r);
}

// The null entry marks the end of the list, so new commands belong before it.
const VmCommandEntry kCommands[] = {
    {"Abs", CmdAbs},
    {"Add", CmdAdd},
    {"Sub", CmdSub},
    {"Mul", CmdMul},
    {"Div", CmdDiv},
    {"Mod", CmdMod},
    {"Pow", CmdPow},
    {"Rt", CmdRt},
    {"Sqrt", CmdSqrt},
    {"Hypot", CmdHypot},
    {"Exp", CmdExp},
    {"Ln", CmdLn},
    {"Ld", CmdLd},
    {"Log", CmdLog},
    {"LdExp", CmdLdExp},
    {"FrExp", CmdFrExp},
    {"Sin", CmdSin},
    {"Cos", CmdCos},
    {"Tan", CmdTan},
    {"ASin", CmdASin},
    {"ACos", CmdACos},
    {"ATan", CmdATan},
    {"ATan2", CmdATan2},
    {"Rad", CmdRad},
    {"Deg", CmdDeg},
    {"Floor", CmdFloor},
    {"Ceil", CmdCeil},
    {"Int", CmdInt},
    {"Frac", CmdFrac},
    {"Round", CmdRound},
    {"Sgn", CmdSgn},
    {"Min", CmdMin},
    {"Max", CmdMax},
    {"Limit", CmdLimit},
    {"Wrap", CmdWrap},
    {"Rnd", CmdRnd},
    {"RndF", CmdRndF},
    {"RndStrong", CmdRndStrong},
    {"Shl", CmdShl},
    {"Shr", CmdShr},
    {"Sar", CmdSar},
    {"Rol", CmdRol},
    {"Ror", CmdRor},
    {"BitSet", CmdBitSet},
    {"BitClear", CmdBitClear},
    {"BitTest", CmdBitTest},
    {"BitXor", CmdBitXor},
    {"BitComplement", CmdBitComplement},
    {"Cast", CmdCast},
    {"EndianSwap", CmdEndianSwap},
    {nullptr, nullptr},
};

const VmConstantEntry kConstants[] = {
    {"PI", nullptr, 3.141592653589793},
    {nullptr, nullptr, 0},
};

int OpenMathLibrary(VmState*) {
  // The clock is read once so that the program's generator and the C library's rand start from the
  // same second; the cast for srand keeps the low 32 bits.
  std::int64_t seconds = RandomSeedSeconds();
  SeedRandom(seconds);
  std::srand(static_cast<unsigned>(seconds));
  return 0;
}

}  // namespace

// A const object at namespace scope is private to its source file by default; the extern
// declaration in math.h makes this one visible elsewhere. The designated initialisers must keep
// the order of the struct's fields.
const LibraryModule kMathLibrary = {
    .name = LibraryName::kMath,
    .open = OpenMathLibrary,
    .freeAll = {},
    .commands = kCommands,
    .constants = kConstants,
    .kinds = {},
    .eventSources = {},
};

}  // namespace qz
