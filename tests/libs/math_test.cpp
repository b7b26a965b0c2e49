// The math library: the 32-bit pattern operations directly, the commands
// through their globals (argument rules, errors), the generator's seeding
// at open, and random inputs against Python's math module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <limits>
#include <set>
#include <sstream>

#include "base/error_codes.h"
#include "base/random.h"
#include "libs/command_call.h"
#include "libs/math/math.h"
#include "libs/python_oracle.h"
#include "support/ref_tools.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

using test::CallCommand;
using test::CallNumber;
using test::NumberAt;

// Checks the math library at two levels: the bit, cast and rounding functions called directly, and
// the script commands called by name in a VM. Tests on this fixture get a VM with the math library
// already open; CallNumber returns a command's single number, while CallCommand returns its error
// code and leaves the results on the stack for NumberAt. The seeding test builds its own runtime
// instead, because the clock has to be replaced before the library opens. Expected values are
// written out, or come from the C library's drand48 and from Python.
class MathTest : public test::LibraryTest {
 protected:
  void SetUp() override { OpenLibraries({&kMathLibrary}); }
};

TEST(MathBits, ShiftsFollowTheCountRule) {
  EXPECT_EQ(ShiftLeft(1, 31), 2147483648u);
  EXPECT_EQ(ShiftLeft(1, 32), 0u);
  EXPECT_EQ(ShiftLeft(1, 255), 0u);
  EXPECT_EQ(ShiftLeft(1, 256), 1u);  // low 8 bits: 0
  EXPECT_EQ(ShiftLeft(1, -1), 0u);   // -1 acts as 255
  EXPECT_EQ(ShiftRight(0xFFFFFFF8u, 1), 2147483644u);
  // 263 has the low 8 bits 7, and 0x80000000 shifted right by 7 is 0x01000000.
  EXPECT_EQ(ShiftRight(0x80000000u, 263), 0x01000000u);
  EXPECT_EQ(ShiftArithmetic(0xFFFFFFF8u, 1), -4);
  // Counts of 32 and more leave only copies of the sign bit: -1 for a negative pattern, 0 for the
  // positive one below.
  EXPECT_EQ(ShiftArithmetic(0xFFFFFFF8u, 40), -1);
  EXPECT_EQ(ShiftArithmetic(8, 40), 0);
}

TEST(MathBits, RotationsByWidth) {
  struct Case {
    std::uint32_t x;
    int count, type;
    bool left;
    std::uint32_t want;
  };
  // Only the integer width reduces the count modulo its size. Bytes and shorts first drop the bits
  // above their width, so 0xABCD8001 as a short is 0x8001, and one step right gives 0xC000. Past
  // the width both halves of the rotation are shifted out and 0 remains.
  const Case cases[] = {
      {0x80000001u, 1, kTypeInteger, true, 3},
      {1, 1, kTypeInteger, false, 0x80000000u},
      {0x12345678u, 36, kTypeInteger, true, 0x23456781u},  // modulo 32
      {0x12345678u, 0, kTypeInteger, false, 0x12345678u},
      {0x81, 1, kTypeByte, true, 3},
      {0x8001, 1, kTypeShort, true, 3},
      {0x8001, 16, kTypeShort, true, 0x8001},  // n = width keeps v
      {1, 17, kTypeShort, true, 0},            // not reduced modulo 16
      {0xABCD8001u, 1, kTypeShort, false, 0xC000},
      {0x81, 9, kTypeByte, false, 0},
  };
  for (const Case& c : cases) {
    auto r = Rotate(c.x, c.count, c.type, c.left);
    // An unsupported type gives an empty optional, so this must hold before *r is read.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.want) << std::hex << c.x << " by " << std::dec << c.count << " type " << c.type;
  }
  EXPECT_FALSE(Rotate(1, 1, kTypeString, true).has_value());
}

TEST(MathBits, CastsSwapsRoundingAndWrap) {
  EXPECT_EQ(*CastToWidth(4294967295u, true, kTypeInteger), -1);
  EXPECT_EQ(*CastToWidth(4294967295u, false, kTypeInteger), 4294967295.0);
  // As a signed byte 200 is 200 - 256 = -56.
  EXPECT_EQ(*CastToWidth(200, true, kTypeByte), -56);
  EXPECT_EQ(*CastToWidth(0xFFFFFFFFu, false, kTypeShort), 65535);
  // The low 16 bits of 0x18000 are 0x8000, the smallest signed short.
  EXPECT_EQ(*CastToWidth(0x18000u, true, kTypeShort), -32768);
  EXPECT_FALSE(CastToWidth(1, true, 2).has_value());
  EXPECT_EQ(*SwapEndian(0x1234, 16), 0x3412u);
  EXPECT_EQ(*SwapEndian(0xFFFF1234u, 16), 0x3412u);
  EXPECT_EQ(*SwapEndian(0x12345678u, 32), 0x78563412u);
  EXPECT_FALSE(SwapEndian(1, 8).has_value());
  // The span 10 is taken off once, so the result may still lie outside the range. The upper end
  // itself wraps to the lower one, as the next line shows.
  EXPECT_EQ(WrapValue(25, 0, 10), 15);
  EXPECT_EQ(WrapValue(10, 0, 10), 0);
  EXPECT_EQ(WrapValue(-1, 0, 10), 9);
  EXPECT_EQ(WrapValue(-30, 0, 10), -20);  // one step only
  // Ties go to the even neighbour: 2.5 falls to 2 while 3.5 rises to 4.
  const std::pair<double, int> rounds[] = {{2.5, 2}, {-2.5, -2}, {3.5, 4}, {0.5, 0}, {1.5, 2}, {-0.4, 0}};
  for (auto [x, want] : rounds) EXPECT_EQ(RoundHalfEven(x), want) << x;
  EXPECT_EQ(RoundHalfEven(1e12), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int. Values out of range stop at
  // the int limits, and NaN gives 0.
  EXPECT_EQ(RoundHalfEven(-1e12), -2147483647 - 1);
  EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
  EXPECT_EQ(TruncateSigned(-3.9), -3);
  EXPECT_EQ(TruncateSigned(5e9), 2147483647);
}

TEST_F(MathTest, CommandsReadPatternsAndSignedCounts) {
  struct Case {
    const char* name;
    std::vector<test::Arg> args;
    double want;
  };
  // Negative arguments are read as two's complement patterns, so -1 is 0xFFFFFFFF and -1 xor 255
  // is 4294967040, while values too large stop at the limit. The type numbers are those scripts
  // pass: 1 for integer, 6 for short, 7 for byte; without one, rol works on 32 bits. mod keeps the
  // sign of the dividend, so -7 mod 3 is -1.
  const Case cases[] = {
      {"bitcomplement", {0.0}, 4294967295.0},
      {"bitcomplement", {-1.0}, 0},
      {"cast", {200.0, 1.0, 7.0}, -56},
      {"cast", {4294967295.0, 1.0, 1.0}, -1},
      {"cast", {-1.0, 0.0, 6.0}, 65535},
      {"shl", {1.0, 256.0}, 1},
      {"shl", {1.0, 31.0}, 2147483648.0},
      {"sar", {-8.0, 40.0}, -1},
      {"sar", {-8.0, 1.0}, -4},
      {"shr", {-8.0, 1.0}, 2147483644.0},
      {"rol", {32769.0, 16.0, 6.0}, 0x8001},
      {"rol", {1.0, 17.0, 6.0}, 0},
      {"rol", {0x80000001u * 1.0, 1.0}, 3},
      {"ror", {1.0, 1.0}, 2147483648.0},
      {"endianswap", {305419896.0, 32.0}, 0x78563412},
      {"bitset", {0.0, 31.0}, 2147483648.0},
      {"bitclear", {-1.0, 0.0}, 4294967294.0},
      {"bittest", {5.0, 2.0}, 1},
      {"bittest", {5.0, 1.0}, 0},
      {"bitxor", {-1.0, 255.0}, 4294967040.0},
      {"bitxor", {1e12, 0.0}, 4294967295.0},  // saturates
      {"wrap", {25.0, 0.0, 10.0}, 15},
      {"limit", {11.0, 0.0, 10.0}, 10},
      {"round", {2.5}, 2},
      {"round", {-2.5}, -2},
      {"int", {-3.9}, -3},
      {"int", {1e10}, 2147483647},
      {"frac", {-2.75}, -0.75},
      {"sgn", {-0.5}, -1},
      {"sgn", {std::nan("")}, 0},
      {"mod", {-7.0, 3.0}, -1},
      {"ld", {8.0}, std::log10(8.0) / 0.3010299956639812},
      {"log", {1000.0, 10.0}, 3},
      {"rt", {8.0, 3.0}, 2},
      {"rad", {180.0}, 180 * 0.017453292519943295},
      {"min", {3.0, 1.0, 2.0}, 1},
      {"max", {1.0, 3.0, 2.0}, 3},
      {"div", {7.0, 2.0}, 3.5},
      {"rnd", {0.0}, 0},
  };
  // The comparison is exact to the last bit. That is why the wanted values for ld and rad are
  // spelled as calculations instead of rounded decimals.
  for (const Case& c : cases) EXPECT_EQ(CallNumber(vm, c.name, c.args), c.want) << c.name;
  // frexp returns two numbers, a fraction and an exponent: 8 = 0.5 * 2^4.
  ASSERT_EQ(CallCommand(vm, "frexp", {8.0}), 0);
  EXPECT_EQ(NumberAt(vm, 1), 0.5);
  EXPECT_EQ(NumberAt(vm, 2), 4);
}

TEST_F(MathTest, CommandErrors) {
  struct Case {
    const char* name;
    std::vector<test::Arg> args;
    int code;
  };
  // Several commands tell apart kinds of bad values: a root of degree 0 is a division by zero, but
  // a negative degree is wrong usage. Bit numbers end at 31, so 32 is refused. For rndstrong the
  // first argument picks the kind of result and the second its size or range, and sizes that are
  // huge or not finite must be caught as out of range.
  const Case cases[] = {
      {"max", {1.0}, ERR_MISSINGPARAMTR},
      {"abs", {1.0, 2.0}, ERR_TOOMANYARGS},
      {"abs", {std::string("x")}, ERR_NUMEXPECTED},
      {"rt", {8.0, -3.0}, ERR_WRONGUSAGE},
      {"rt", {8.0, 0.0}, ERR_ZERODIVISION},
      {"div", {1.0, 0.0}, ERR_ZERODIVISION},
      {"mod", {1.0, 0.0}, ERR_ZERODIVISION},
      {"rnd", {-1.0}, ERR_WRONGUSAGE},
      {"bitset", {0.0, 32.0}, ERR_WRONGUSAGE},
      {"bittest", {0.0, -1.0}, ERR_WRONGUSAGE},
      {"endianswap", {1.0, 8.0}, ERR_WRONGUSAGE},
      {"cast", {1.0, 1.0, 3.0}, ERR_WRONGUSAGE},
      {"rol", {1.0, 1.0, 2.0}, ERR_WRONGUSAGE},
      {"rndstrong", {3.0, 0.0}, ERR_MEM},
      {"rndstrong", {2.0, 5.0}, ERR_WRONGUSAGE},
      {"rndstrong", {3.0, 1e308}, ERR_OUTOFRANGE},
      {"rndstrong", {3.0, std::numeric_limits<double>::quiet_NaN()}, ERR_OUTOFRANGE},
      {"rndstrong", {3.0, -std::numeric_limits<double>::infinity()}, ERR_OUTOFRANGE},
  };
  for (const Case& c : cases) EXPECT_EQ(CallCommand(vm, c.name, c.args), c.code) << c.name;
}

TEST_F(MathTest, StrongRandomNumbersStayInRange) {
  std::set<double> seen;
  for (int i = 0; i < 10000; ++i) {
    double r = CallNumber(vm, "rndstrong", {1.0, 5.0});
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 5);
    seen.insert(r);
  }
  // Both ends belong to the range, so 0 to 5 makes six values. The chance that 10000 draws miss
  // one of them is negligible.
  EXPECT_EQ(seen.size(), 6u);
  // Kind 3 returns a string of the given number of bytes.
  ASSERT_EQ(CallCommand(vm, "rndstrong", {3.0, 16.0}), 0);
  EXPECT_EQ(VmStrLen(vm, 1), 16u);
  // -1 as the limit stands for the full 32-bit range.
  double full = CallNumber(vm, "rndstrong", {1.0, -1.0});
  EXPECT_GE(full, 0);
  EXPECT_LE(full, 4294967295.0);
}

TEST_F(MathTest, PiIsRegistered) {
  const char* str = nullptr;
  double num = 0;
  ASSERT_NE(VmFindConstant(vm, "PI", &str, &num), 0);
  EXPECT_EQ(num, 3.141592653589793);
}

// The generator is drand48's: seeded from the clock's seconds at open, the
// library's Rnd and RndF follow the C library's own drand48 after srand48.
TEST(MathRandom, OpenSeedsTheGeneratorFromTheClock) {
  // Must come before OpenLibraries, which takes the seed from this clock.
  SetRandomSeedClock([]() -> std::int64_t { return 1234567; });
  test::TestRuntime runtime;
  ASSERT_NO_FATAL_FAILURE(runtime.Build());
  ASSERT_EQ(runtime.OpenLibraries({&kMathLibrary}), 0);
  srand48(1234567);
  for (int i = 0; i < 50; ++i) {
    // Each pass takes one number from drand48, so rndf and rnd must each use up exactly one as
    // well; an extra draw would put all later passes out of step. For rnd a reference of 0.1239
    // becomes 123.
    double ref = drand48();
    if (i % 2 == 0) {
      EXPECT_EQ(CallNumber(runtime.vm, "rndf", {}), ref);
    } else {
      EXPECT_EQ(CallNumber(runtime.vm, "rnd", {1000.0}), std::trunc(ref * 1000));
    }
  }
  runtime.TearDown();
  // The clock is shared by the whole process, so the fixed time must not stay for later tests.
  SetRandomSeedClock(nullptr);
  // A seed beyond 32 bits keeps its low 32 bits, as srand48 does.
  SeedRandom(0x100000005LL);
  srand48(5);
  EXPECT_EQ(RandomUnit(), drand48());
}

TEST_F(MathTest, RandomInputsAgreeWithPython) {
  QZ_REQUIRE_TOOLS("python3");
  // A fixed seed repeats the same inputs on each run.
  std::mt19937_64 gen(20261213);
  std::uniform_real_distribution<double> wide(-1e6, 1e6);
  std::uniform_int_distribution<int> exps(-60, 60);
  std::vector<std::string> input;
  std::vector<double> got;
  auto text = [](double d) {
    std::ostringstream s;
    // 17 significant digits are enough for a double to survive the way through text unchanged, so
    // Python works on the same value as the command.
    s.precision(17);
    s << d;
    return s.str();
  };
  for (int i = 0; i < 200; ++i) {
    double a = wide(gen);
    double b = wide(gen) / 1000;
    double halves = std::floor(wide(gen)) + 0.5;  // a tie every time
    input.push_back("frexp " + text(a));
    ASSERT_EQ(CallCommand(vm, "frexp", {a}), 0);
    got.push_back(NumberAt(vm, 1));
    got.push_back(NumberAt(vm, 2));
    // Exponents up to 60 either way keep the scaled values far from overflow and underflow.
    int e = exps(gen);
    input.push_back("ldexp " + text(a) + " " + std::to_string(e));
    got.push_back(CallNumber(vm, "ldexp", {a, static_cast<double>(e)}));
    input.push_back("hypot " + text(a) + " " + text(b));
    got.push_back(CallNumber(vm, "hypot", {a, b}));
    input.push_back("mod " + text(a) + " " + text(b));
    got.push_back(CallNumber(vm, "mod", {a, b}));
    input.push_back("round " + text(halves));
    got.push_back(CallNumber(vm, "round", {halves}));
  }
  std::vector<std::string> answers = test::RunPythonOracle("math_model.py", input);
  ASSERT_EQ(answers.size(), input.size());
  // Runs through `got` apart from the line index, because a frexp line answers with two numbers
  // and the others with one: each round adds five lines but six numbers, 1000 and 1200 in all.
  std::size_t k = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    std::istringstream line(answers[i]);
    std::string word;
    while (line >> word) {
      ASSERT_LT(k, got.size());
      EXPECT_EQ(got[k], std::strtod(word.c_str(), nullptr)) << input[i];
      ++k;
    }
  }
  // Catches answers with too few numbers, which would leave results at the end of `got` unchecked.
  EXPECT_EQ(k, got.size());
}

}  // namespace
}  // namespace qz
