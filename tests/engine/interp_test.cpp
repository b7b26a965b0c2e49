// Instruction semantics of the interpreter.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "engine/vm_object.h"
#include "engine_fixture.h"

namespace qz::test {
namespace {

using InterpTest = EngineTest;

struct Operand {
  const char* k;  // constant text as the assembler reads it
};

std::string BinChunk(const char* op, const char* a, const char* b) {
  return std::string(".function\n.registers 2\n.const ") + a + "\n.const " + b + "\n  " + op +
         " 0 k0 k1\n  RETURN 0 2 0\n.end";
}

TEST_F(InterpTest, ArithmeticTable) {
  struct Case {
    const char* op;
    const char* a;
    const char* b;
    int code;
    double want;
  } cases[] = {
      {"ADD", "nil", "1", 0, 1},
      {"MUL", "\"2\"", "\"3\"", 0, 6},
      {"ADD", "\"a\"", "1", ERR_WRONGOP, 0},
      {"SUB", "\"0x10\"", "1", 0, 15},
      {"DIV", "1", "4", 0, 0.25},
      {"DIV", "1", "0", ERR_ZERODIVISION, 0},
      {"DIVINT", "7", "2", 0, 3},
      {"DIVINT", "-7", "2", 0, -3},
      {"MOD", "-7", "2", 0, -1},
      {"MOD", "7", "-2", 0, 1},
      {"DIVINT", "1", "0.5", ERR_ZERODIVISION, 0},
      {"MOD", "5", "0", ERR_ZERODIVISION, 0},
      {"DIVINT", "-2147483648", "-1", 0, 2147483648.0},
      {"SHL", "1", "32", 0, 0},
      {"SHL", "1", "31", 0, 2147483648.0},
      {"SHL", "1", "288", 0, 0},  // only the low 8 bits of the count: 288 & 255 = 32, no bits left
      {"SHL", "1", "257", 0, 2},  // 257 & 255 = 1
      {"SHR", "-1", "28", 0, 15},
      {"SHR", "4294967295", "255", 0, 0},
      {"OR", "-1", "0", 0, 4294967295.0},
      {"AND", "255.9", "15", 0, 15},
      {"XOR", "5", "3", 0, 6},
      {"POW", "2", "10", 0, 1024},
  };
  for (const Case& c : cases) {
    VmSetTop(L, 0);
    int rc = Run(BinChunk(c.op, c.a, c.b));
    EXPECT_EQ(rc, c.code) << c.op << " " << c.a << " " << c.b;
    if (rc == 0 && c.code == 0) {
      EXPECT_EQ(VmToNumber(L, -1), c.want) << c.op << " " << c.a << " " << c.b;
    }
  }
}

// The integer and bitwise operators take an inline path for two numbers and
// the general one for numeric strings: over operands around every edge of
// the 32-bit conversions (saturation, fractions, sign, zero and -1
// divisors, infinities) both give the same bits and the same errors.
TEST_F(InterpTest, NumberOperandsMatchNumericStrings) {
  const char* values[] = {"0",
                          "-0",
                          "1",
                          "-1",
                          "2",
                          "7",
                          "-7",
                          "2.5",
                          "-2.5",
                          "0.999",
                          "-0.999",
                          "31",
                          "32",
                          "33",
                          "255",
                          "256",
                          "287",
                          "2147483647",
                          "-2147483647",
                          "2147483648",
                          "-2147483648",
                          "-2147483649",
                          "2147483647.5",
                          "-2147483648.5",
                          "4294967295",
                          "4294967295.5",
                          "4294967296",
                          "-4294967296",
                          "1e10",
                          "-1e10",
                          "1e999",
                          "-1e999"};
  const char* ops[] = {"DIVINT", "MOD", "SHL", "SHR", "OR", "AND", "XOR", "DIV", "ADD", "MUL", "POW"};
  auto quoted = [](const char* v) { return std::string("\"") + v + "\""; };
  int compared = 0;
  for (const char* op : ops) {
    for (const char* a : values) {
      for (const char* b : values) {
        VmSetTop(L, 0);
        int rcNumbers = Run(BinChunk(op, a, b));
        double numbers = rcNumbers == 0 ? VmToNumber(L, -1) : 0;
        VmSetTop(L, 0);
        int rcStrings = Run(BinChunk(op, quoted(a).c_str(), quoted(b).c_str()));
        double strings = rcStrings == 0 ? VmToNumber(L, -1) : 0;
        ASSERT_EQ(rcNumbers, rcStrings) << op << " " << a << " " << b;
        if (std::isnan(numbers) && std::isnan(strings)) continue;
        ASSERT_EQ(std::memcmp(&numbers, &strings, sizeof numbers), 0)
            << op << " " << a << " " << b << ": " << numbers << " against " << strings;
        compared++;
      }
    }
  }
  EXPECT_GT(compared, 10000);
  for (const char* op : {"UNM", "BNOT"}) {
    for (const char* a : values) {
      auto chunk = [&](const std::string& k) {
        return ".function\n.registers 2\n.const " + k + "\n  LOADK 1 k0\n  " + op +
               " 0 1 0\n  RETURN 0 2 0\n.end";
      };
      VmSetTop(L, 0);
      ASSERT_EQ(Run(chunk(a)), 0);
      double numbers = VmToNumber(L, -1);
      VmSetTop(L, 0);
      ASSERT_EQ(Run(chunk(quoted(a))), 0);
      double strings = VmToNumber(L, -1);
      EXPECT_EQ(std::memcmp(&numbers, &strings, sizeof numbers), 0) << op << " " << a;
    }
  }
}

TEST_F(InterpTest, UnaryOperators) {
  ASSERT_EQ(Run(".function\n.registers 4\n.const 0\n.const \"3\"\n  LOADK 0 k0\n  BNOT 1 0 0\n  LOADK 2 k1\n"
                "  UNM 3 2 0\n  RETURN 1 4 0\n.end"),
            0);
  EXPECT_EQ(VmToNumber(L, 1), 4294967295.0);
  EXPECT_EQ(VmToNumber(L, 3), -3);
}

std::string CmpChunk(const char* op, const char* a, const char* b) {
  return std::string(".function\n.registers 2\n.const ") + a + "\n.const " + b + "\n  " + op +
         " 1 k0 k1\n  JMP yes\n  LOADBOOL 0 0 0\n  RETURN 0 2 0\nyes:\n  LOADBOOL 0 1 0\n  RETURN 0 2 "
         "0\n.end";
}

TEST_F(InterpTest, ComparisonTable) {
  struct Case {
    const char* op;
    const char* a;
    const char* b;
    int code;
    int want;
  } cases[] = {
      {"EQ", "nil", "0", 0, 1},
      {"EQ", "nil", "\"\"", 0, 1},
      {"EQ", "0", "\"\"", ERR_NUMSTRCMP, 0},
      {"EQ", "nil", "1", 0, 0},
      {"EQ", "\"a\"", "\"a\"", 0, 1},
      {"EQ", "2", "2", 0, 1},
      {"LT", "nil", "5", 0, 1},
      {"LT", "nil", "-5", 0, 0},
      {"LT", "-5", "nil", 0, 1},
      {"LT", "nil", "\"a\"", 0, 0},
      {"LT", "1", "\"1\"", ERR_NUMSTRCMP, 0},
      {"LT", "\"a\"", "\"b\"", 0, 1},
      {"LE", "nil", "nil", 0, 1},
      {"LE", "nil", "0", 0, 1},
      {"LE", "\"b\"", "\"b\"", 0, 1},
      {"LE", "\"\"", "nil", 0, 0},
      {"LT", "\"a\\0b\"", "\"a\\0c\"", 0, 1},
  };
  for (const Case& c : cases) {
    VmSetTop(L, 0);
    int rc = Run(CmpChunk(c.op, c.a, c.b));
    EXPECT_EQ(rc, c.code) << c.op << " " << c.a << " " << c.b;
    if (rc == 0 && c.code == 0) {
      EXPECT_EQ(VmToNumber(L, -1), c.want) << c.op << " " << c.a << " " << c.b;
    }
  }
}

// The operands of a binary instruction in each place they can come from:
// two constants, registers on either side, or two registers. The loader runs
// arithmetic and comparisons in forms chosen by these kinds.
std::string KindChunk(const char* op, const char* a, const char* b, int kind, bool compare) {
  static const char* const operands[] = {"k0 k1", "2 k1", "k0 3", "2 3"};
  std::string code = std::string(".function\n.registers 4\n.const ") + a + "\n.const " + b +
                     "\n  LOADK 2 k0\n  LOADK 3 k1\n  " + op + (compare ? " 1 " : " 0 ") + operands[kind];
  if (compare)
    return code +
           "\n  JMP yes\n  LOADBOOL 0 0 0\n  RETURN 0 2 0\nyes:\n  LOADBOOL 0 1 0\n  RETURN 0 2 0\n.end";
  return code + "\n  RETURN 0 2 0\n.end";
}

TEST_F(InterpTest, EveryOperandKindGivesTheSameResult) {
  // Among them divisors that truncate to 0 or -1 or lie outside 32 bits, and
  // string constants: the constant forms are made only for some constants.
  const char* values[] = {"nil", "0",           "-0",         "3",     "-7",     "2.5",   "-1",  "-1.5",
                          "0.5", "-2147483648", "2147483648", "1e999", "\"12\"", "\"a\"", "\"\""};
  const char* ops[] = {"ADD", "SUB", "MUL", "DIV", "DIVINT", "MOD", "POW", "SHL", "OR", "EQ", "LT", "LE"};
  int compared = 0;
  for (const char* op : ops) {
    bool compare = op[0] == 'E' || op[0] == 'L';
    for (const char* a : values) {
      for (const char* b : values) {
        VmSetTop(L, 0);
        int rc0 = Run(KindChunk(op, a, b, 0, compare));
        double want = rc0 == 0 ? VmToNumber(L, -1) : 0;
        for (int kind = 1; kind < 4; kind++) {
          VmSetTop(L, 0);
          int rc = Run(KindChunk(op, a, b, kind, compare));
          ASSERT_EQ(rc, rc0) << op << " " << a << " " << b << " kind " << kind;
          if (rc != 0) continue;
          double got = VmToNumber(L, -1);
          if (std::isnan(want) && std::isnan(got)) continue;
          ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
              << op << " " << a << " " << b << " kind " << kind << ": " << got << " against " << want;
          compared++;
        }
      }
    }
  }
  EXPECT_GT(compared, 2000);
}

int Reversed(const char* a, const char* b) { return -std::strcmp(a, b); }

TEST_F(InterpTest, StringLessThanGoesThroughCollation) {
  VmHost host{};
  host.collate = Reversed;
  VmSetHost(&host);
  ASSERT_EQ(Run(CmpChunk("LT", "\"a\"", "\"b\"")), 0);
  EXPECT_EQ(VmToNumber(L, -1), 0);
  VmSetTop(L, 0);
  ASSERT_EQ(Run(CmpChunk("LE", "\"a\"", "\"b\"")), 0);  // LE collates as LT does
  EXPECT_EQ(VmToNumber(L, -1), 0);
  VmSetTop(L, 0);
  VmPushString(L, "a");
  VmPushString(L, "b");
  EXPECT_EQ(VmLessThan(L, 1, 2, 0), 1);
  EXPECT_EQ(VmLessThan(L, 1, 2, 1), 0);
}

// Collation may call texts of different byte lengths equal: each side of
// a string with NUL bytes steps on by its own segment.
int FirstCharOnly(const char* a, const char* b) { return (unsigned char)a[0] - (unsigned char)b[0]; }

TEST_F(InterpTest, CollatedSegmentsStepByTheirOwnLength) {
  VmHost host{};
  host.collate = FirstCharOnly;
  VmSetHost(&host);
  const struct {
    const char* op;
    const char* a;
    const char* b;
    double want;
  } cases[] = {
      {"LT", "\"ab\\0x\"", "\"a\\0y\"", 1}, {"LT", "\"a\\0y\"", "\"ab\\0x\"", 0},
      {"LT", "\"ab\"", "\"a\\0y\"", 1},     {"LT", "\"a\\0y\"", "\"ab\"", 0},
      {"LE", "\"ab\\0y\"", "\"a\\0y\"", 1}, {"LE", "\"ab\\0z\"", "\"a\\0y\"", 0},
  };
  for (const auto& c : cases) {
    VmSetTop(L, 0);
    ASSERT_EQ(Run(CmpChunk(c.op, c.a, c.b)), 0) << c.op << " " << c.a << " " << c.b;
    EXPECT_EQ(VmToNumber(L, -1), c.want) << c.op << " " << c.a << " " << c.b;
  }
  VmSetHost(nullptr);
}

TEST_F(InterpTest, ConcatenationRules) {
  ASSERT_EQ(Run(".function\n.registers 6\n.const \"x\"\n.const 1\n.const 2\n  LOADNIL 0 0 0\n  LOADK 1 k0\n"
                "  CONCAT 2 0 1\n  LOADK 3 k1\n  LOADK 4 k2\n  CONCAT 5 3 4\n  RETURN 2 5 0\n.end"),
            0);
  EXPECT_STREQ(VmToString(L, 1), "x");
  EXPECT_STREQ(VmToString(L, 4), "12");
  VmSetTop(L, 0);
  EXPECT_EQ(
      Run(".function\n.registers 3\n  NEWTABLE 0 0 0\n  MOVE 1 0 0\n  CONCAT 2 0 1\n  RETURN 0 1 0\n.end"),
      ERR_CONCAT);
}

TEST_F(InterpTest, ForLoopWithFractionalStep) {
  ASSERT_EQ(Run(R"(
.function
.registers 4
.const 0
.const 1
.const 0.25
  LOADK 0 k0
  LOADK 1 k1
  LOADK 2 k2
  LOADK 3 k0
  SUB 0 0 2
  JMP test
body:
  ADD 3 3 0
test:
  FORLOOP 0 body
  RETURN 3 2 0
.end)"),
            0);
  EXPECT_EQ(VmToNumber(L, -1), 2.5);  // 0 + .25 + .5 + .75 + 1
}

// Operands are decoded straight into slot offsets and jumps into address
// steps: the highest register and the highest constant in each operand
// position, and jumps across a long body both ways, land on the right slots
// and instructions.
TEST_F(InterpTest, OperandsAndJumpsAtTheEndsOfTheirFields) {
  std::string t = ".function\n.registers 250\n";
  for (int j = 0; j < 262; j++) t += ".const " + std::to_string(j) + "\n";  // kj is j
  t += "  LOADK 249 k261\n"    // 261 (the largest C field names k261)
       "  ADD 248 249 k261\n"  // 522
       "  SUB 247 k260 248\n"  // -262
       "  MUL 246 249 247\n"   // -68382
       "  MOD 245 249 k7\n"    // 2
       "  LOADK 244 k0\n"
       "  LOADK 0 k1\n"
       "  LOADK 1 k3\n"
       "  LOADK 2 k1\n"
       "  SUB 0 0 2\n"
       "  JMP test\n"
       "body:\n";
  for (int j = 0; j < 300; j++) t += "  ADD 244 244 k1\n";
  t += "test:\n  FORLOOP 0 body\n"
       "  LT 0 244 k261\n"  // 900 < 261 is false: the jump runs
       "  JMP far\n"
       "  LOADK 244 k0\n";
  for (int j = 0; j < 300; j++) t += "  LOADK 244 k0\n";
  t += "far:\n  RETURN 244 7 0\n.end";
  ASSERT_EQ(Run(t), 0);
  ASSERT_EQ(VmGetTop(L), 6);
  const double want[] = {900, 2, -68382, -262, 522, 261};
  for (int j = 0; j < 6; j++) EXPECT_EQ(VmToNumber(L, j + 1), want[j]) << "register " << 244 + j;
}

// The loop's direction comes from the sign of its step: zeros of either sign
// count down, a NaN never goes round, the smallest steps keep their
// direction, and a step given as text takes the same way. A loop that should
// stop but runs on is cut at ten rounds.
TEST_F(InterpTest, ForLoopDirectionFollowsTheStepSign) {
  struct Case {
    const char* name;
    const char* start;
    const char* limit;
    const char* step;  // instructions that leave the step in register 2
    double rounds;
  };
  const Case cases[] = {
      {"one", "k1", "k2", "LOADK 2 k1", 3},
      {"minus one", "k2", "k1", "LOADK 2 k7", 3},
      {"+0 up", "k1", "k2", "LOADK 2 k0", 0},
      {"-0 up", "k1", "k2", "LOADK 2 k0\n  UNM 2 2", 0},
      {"+0 down", "k2", "k1", "LOADK 2 k0", 10},
      {"-0 down", "k2", "k1", "LOADK 2 k0\n  UNM 2 2", 10},
      {"NaN", "k1", "k2", "LOADK 2 k4\n  MUL 2 2 k4\n  SUB 2 2 2", 0},
      {"-NaN", "k1", "k2", "LOADK 2 k4\n  MUL 2 2 k4\n  SUB 2 2 2\n  UNM 2 2", 0},
      {"smallest", "k0", "k0", "LOADK 2 k3", 1},
      {"-smallest", "k0", "k0", "LOADK 2 k3\n  UNM 2 2", 1},
      {"text", "k1", "k2", "LOADK 2 k5", 3},
  };
  for (const Case& c : cases) {
    std::string text = std::string(
                           ".function\n.registers 5\n.const 0\n.const 1\n.const 3\n.const 4.9e-324\n"
                           ".const 1e308\n.const \"1\"\n.const 10\n.const -1\n  LOADK 0 ") +
                       c.start + "\n  LOADK 1 " + c.limit + "\n  " + c.step +
                       "\n  LOADK 3 k0\n  SUB 0 0 2\n  JMP test\nbody:\n  ADD 3 3 k1\n  LE 1 k6 3\n"
                       "  JMP done\ntest:\n  FORLOOP 0 body\ndone:\n  RETURN 3 2 0\n.end";
    ASSERT_EQ(Run(text), 0) << c.name;
    EXPECT_EQ(VmToNumber(L, -1), c.rounds) << c.name;
    VmSetTop(L, 0);
  }
}

TEST_F(InterpTest, ForLoopNeedsANumber) {
  EXPECT_EQ(
      Run(".function\n.registers 3\n.const \"a\"\n  LOADK 0 k0\nl:\n  FORLOOP 0 l\n  RETURN 0 1 0\n.end"),
      ERR_VALUEEXPECTED);
}

TEST_F(InterpTest, SetListStartsAtKeyZero) {
  ASSERT_EQ(Run(R"(
.function
.registers 5
.const "a"
.const "b"
.const 0
.const 1
  NEWTABLE 0 0 0
  LOADK 1 k0
  LOADK 2 k1
  SETLIST 0 1
  GETTABLE 3 0 k2
  GETTABLE 4 0 k3
  RETURN 3 3 0
.end)"),
            0);
  EXPECT_STREQ(VmToString(L, 1), "a");
  EXPECT_STREQ(VmToString(L, 2), "b");
}

int PushThree(VmState* s) {
  VmPushNumber(s, 1);
  VmPushNumber(s, 2);
  VmPushNumber(s, 3);
  return 3;
}

TEST_F(InterpTest, VarargsCollectFromZeroWithCount) {
  VmPushCClosure(L, PushThree, 0);
  VmSetTop(L, 0);
  ASSERT_EQ(Run(R"(
.function
.registers 5
.const 0
.const 0
.const 7
.const 8
.const 9
.function
.params 1
.vararg 1
.registers 4
.const "n"
.const 0
  GETTABLE 2 1 k0
  GETTABLE 3 1 k1
  RETURN 0 5 0
.end
  CLOSURE 0 0
  LOADK 1 k2
  LOADK 2 k3
  LOADK 3 k4
  CALL 0 4 0
  RETURN 0 0 0
.end)"),
            0);
  ASSERT_EQ(VmGetTop(L), 4);
  EXPECT_EQ(VmToNumber(L, 1), 7);  // the fixed parameter
  EXPECT_EQ(VmType(L, 2), VM_TTABLE);
  EXPECT_EQ(VmToNumber(L, 3), 2);  // n
  EXPECT_EQ(VmToNumber(L, 4), 8);  // key 0
}

TEST_F(InterpTest, ClosuresShareUpvalues) {
  // counter: an inner function increments the outer local through an upvalue.
  ASSERT_EQ(Run(R"(
.function
.registers 4
.const 1
.const 0
.function
.upvalues 1
.registers 2
.const 1
  GETUPVAL 0 0 0
  ADD 0 0 k0
  SETUPVAL 0 0 0
  RETURN 0 2 0
.end
  LOADK 0 k1
  CLOSURE 1 0
  MOVE 0 0 0
  MOVE 2 1 0
  CALL 2 1 1
  MOVE 2 1 0
  CALL 2 1 2
  CLOSE 0
  RETURN 0 4 0
.end)"),
            0);
  EXPECT_EQ(VmToNumber(L, 1), 2);  // the local saw both increments
  EXPECT_EQ(VmToNumber(L, 3), 2);
}

TEST_F(InterpTest, TailCallsDoNotGrowTheCallStack) {
  // f(n): if n == 0 return "done" else return f(n - 1), 10000 deep.
  ASSERT_EQ(Run(R"(
.function
.registers 3
.const "f"
.const 10000
.function
.params 1
.registers 3
.const 0
.const "done"
.const "f"
.const 1
  EQ 1 0 k0
  JMP finish
  GETGLOBAL 1 k2
  SUB 2 0 k3
  TAILCALL 1 2 0
  RETURN 1 0 0
finish:
  LOADK 1 k1
  RETURN 1 2 0
.end
  CLOSURE 0 0
  SETGLOBAL 0 k0
  LOADK 1 k1
  CALL 0 2 2
  RETURN 0 2 0
.end)"),
            0);
  EXPECT_STREQ(VmToString(L, -1), "done");
}

TEST_F(InterpTest, CallVReturnsTheCodeFirst) {
  VmPushCClosure(L, Fails1003, 0);
  VmSetTop(L, 0);
  VmPushString(L, "fail");
  VmPushCClosure(L, Fails1003, 0);
  VmSetTable(L, VM_GLOBALSINDEX);
  VmPushString(L, "three");
  VmPushCClosure(L, PushThree, 0);
  VmSetTable(L, VM_GLOBALSINDEX);
  ASSERT_EQ(Run(R"(
.function
.registers 8
.const "fail"
.const "three"
  GETGLOBAL 0 k0
  CALLV 0 1 2
  GETGLOBAL 1 k1
  CALLV 1 1 5
  RETURN 0 6 0
.end)"),
            0);
  ASSERT_EQ(VmGetTop(L), 5);
  EXPECT_EQ(VmToNumber(L, 1), 1003);
  EXPECT_EQ(VmToNumber(L, 2), 0);
  EXPECT_EQ(VmToNumber(L, 3), 1);
  EXPECT_EQ(VmToNumber(L, 5), 3);
  VmSetTop(L, 0);
  // A plain CALL hands the code to the command-error dispatch (default: raise).
  EXPECT_EQ(
      Run(".function\n.registers 2\n.const \"fail\"\n  GETGLOBAL 0 k0\n  CALL 0 1 1\n  RETURN 0 1 0\n.end"),
      1003);
  // TAILCALLV too.
  VmSetTop(L, 0);
  ASSERT_EQ(Run(".function\n.registers 2\n.const \"fail\"\n  GETGLOBAL 0 k0\n  TAILCALLV 0 1 0\n  RETURN 0 0 "
                "0\n.end"),
            0);
  EXPECT_EQ(VmToNumber(L, 1), 1003);
}

int g_calls = 0;
int g_mode = -1;
int JumpToLabel(VmState* s) {
  g_calls++;
  if (g_calls > 1 && g_mode == -2) return 0;  // the repeated call goes on normally
  VmSetPendingLabelOffset(VmGetLabel(s, "Handler") - VmGetCallReturnPc());
  return g_mode;
}

const char* kLabelChunk = R"(
.function
.registers 3
.const "jump"
.const "after"
.const "visits"
.const 1
  GETGLOBAL 0 k0
  CALL 0 1 1
  LOADK 1 k1
  RETURN 1 2 0
  GETGLOBAL 2 k2
  ADD 2 2 k3
  SETGLOBAL 2 k2
  RETURN 0 1 1
.end)";

TEST_F(InterpTest, LabelJumpResults) {
  for (int mode : {-1, -2}) {
    g_calls = 0;
    g_mode = mode;
    VmSetTop(L, 0);
    VmPushString(L, "jump");
    VmPushCClosure(L, JumpToLabel, 0);
    VmSetTable(L, VM_GLOBALSINDEX);
    VmSetLabel(L, "handler", 4);
    ASSERT_EQ(Run(kLabelChunk), 0) << mode << Reported().detail;
    EXPECT_STREQ(VmToString(L, 1), "after");
    EXPECT_EQ(g_calls, mode == -1 ? 1 : 2);
    VmPushString(L, "visits");
    VmGetTable(L, VM_GLOBALSINDEX);
    EXPECT_EQ(VmToNumber(L, -1), 1);
    VmPushString(L, "visits");
    VmPushNil(L);
    VmSetTable(L, VM_GLOBALSINDEX);
  }
  // A label outside the function's code is refused.
  g_calls = 0;
  g_mode = -1;
  VmSetTop(L, 0);
  VmSetLabel(L, "handler", 500);
  EXPECT_EQ(Run(kLabelChunk), ERR_INTERNAL);
}

TEST_F(InterpTest, GosubOverflowAndEmptyReturn) {
  EXPECT_EQ(Run(".function\n.registers 2\nl:\n  GOSUB l\n  RETURN 0 1 0\n.end"), ERR_INTERNAL);
  EXPECT_EQ(Run(".function\n.registers 2\n  RETURN 0 1 1\n  RETURN 0 1 0\n.end"), ERR_RETWOGOSUB);
  ASSERT_EQ(Run(R"(
.function
.registers 2
.const 5
  GOSUB sub
  RETURN 0 2 0
sub:
  LOADK 0 k0
  RETURN 0 1 1
  RETURN 0 1 0
.end)"),
            0);
  EXPECT_EQ(VmToNumber(L, -1), 5);
}

TEST_F(InterpTest, GosubEntriesDoNotCrossFunctions) {
  // The outer function enters a Gosub, the called function "returns from a
  // Gosub" it never entered: that must fail, not jump into the caller.
  EXPECT_EQ(Run(R"(
.function
.registers 3
.function
.registers 2
  RETURN 0 1 1
  RETURN 0 1 0
.end
  GOSUB sub
  RETURN 0 1 0
sub:
  CLOSURE 0 0
  CALL 0 1 1
  RETURN 0 1 1
  RETURN 0 1 0
.end)"),
            ERR_RETWOGOSUB);
  // A function that leaves with a Gosub open takes it with it.
  VmSetTop(L, 0);
  EXPECT_EQ(Run(R"(
.function
.registers 3
.function
.registers 2
  GOSUB sub
  RETURN 0 1 0
sub:
  RETURN 0 1 0
.end
  CLOSURE 0 0
  CALL 0 1 1
  RETURN 0 1 1
  RETURN 0 1 0
.end)"),
            ERR_RETWOGOSUB);
  EXPECT_EQ(L->gosubTop, 0);
}

TEST_F(InterpTest, ErrorNaming) {
  EXPECT_EQ(
      Run(".function\n.registers 2\n.const \"foo\"\n  GETGLOBAL 0 k0\n  CALL 0 1 1\n  RETURN 0 1 0\n.end"),
      ERR_FUNCDECLA);
  EXPECT_EQ(Reported().detail, "foo()");
  EXPECT_EQ(Run(".function\n.registers 2\n.const \"tbl\"\n.const \"x\"\n  GETGLOBAL 0 k0\n  GETTABLE 1 0 k1\n"
                "  RETURN 0 1 0\n.end"),
            ERR_TABLEDECLA);
  EXPECT_EQ(Reported().detail, "tbl{}");
  EXPECT_EQ(Run(".function\n.registers 2\n.const \"missing\"\n  NEWTABLE 0 0 0\n  GETTABLE 1 0 k0\n  RETURN "
                "0 1 0\n.end"),
            ERR_FIELDINIT);
  EXPECT_EQ(Reported().detail, "\"missing\"");
  EXPECT_EQ(
      Run(".function\n.registers 2\n.const 5\n  NEWTABLE 0 0 0\n  GETTABLE 1 0 k0\n  RETURN 0 1 0\n.end"),
      ERR_FIELDINIT);
  EXPECT_EQ(Reported().detail, "5");
  // A temporary with no name.
  EXPECT_EQ(Run(".function\n.registers 2\n.const 5\n  LOADK 0 k0\n  CALL 0 1 1\n  RETURN 0 1 0\n.end"),
            ERR_FUNCDECLA);
  EXPECT_EQ(Reported().detail, "?\?()");
  // A register a global was read into, then overwritten by arithmetic of
  // each operand kind: the name no longer applies.
  for (const char* add : {"ADD 0 1 1", "ADD 0 1 k1", "ADD 0 k1 1", "MUL 0 1 k1", "MOD 0 1 k1"}) {
    EXPECT_EQ(Run(std::string(".function\n.registers 2\n.const \"foo\"\n.const 5\n  GETGLOBAL 0 k0\n"
                              "  LOADK 1 k1\n  ") +
                  add + "\n  CALL 0 1 1\n  RETURN 0 1 0\n.end"),
              ERR_FUNCDECLA)
        << add;
    EXPECT_EQ(Reported().detail, "?\?()") << add;
  }
}

TEST_F(InterpTest, ErrorLineComesFromTheInstruction) {
  EXPECT_EQ(Run(".function\n.registers 2\n.const 1\n.const 0\n.line 3\n  LOADK 0 k0\n.line 7\n  DIV 0 0 k1\n"
                "  RETURN 0 1 0\n.end"),
            ERR_ZERODIVISION);
  EXPECT_EQ(Reported().errorLine, 7);
  VmPushCClosure(
      L,
      [](VmState* s) -> int {
        VmCheckNumber(s, 3);
        return 0;
      },
      0);
  EXPECT_EQ(VmPCall(L, 0, 0, 0), ERR_NUMEXPECTED);
  EXPECT_EQ(Reported().errorLine, -1);
}

// An error raised by an instruction is reported at that instruction's line,
// also in a called function, after a loop and after a command on an earlier
// line (whose call left an older place behind).
TEST_F(InterpTest, ErrorLineOfEveryRaisingInstruction) {
  VmPushString(L, "nop");
  VmPushCClosure(
      L, [](VmState*) -> int { return 0; }, 0);
  VmSetTable(L, VM_GLOBALSINDEX);
  struct Row {
    const char* raising;  // instructions on line 9; register 0 holds 1, 1 a table
    int code;
  } rows[] = {
      {"DIV 2 0 k2", ERR_ZERODIVISION},
      {"MOD 2 0 k2", ERR_ZERODIVISION},
      {"DIVINT 2 0 k2", ERR_ZERODIVISION},
      {"ADD 2 0 1", ERR_WRONGOP},
      {"SHL 2 1 0", ERR_WRONGOP},
      {"UNM 2 1 0", ERR_WRONGOP},
      {"BNOT 2 1 0", ERR_WRONGOP},
      {"CONCAT 2 0 1", ERR_CONCAT},
      {"LT 0 0 k3\n  JMP 0", ERR_NUMSTRCMP},
      {"EQ 0 1 k3\n  JMP 0", ERR_WRONGOP},
      {"GETTABLE 2 1 k3", ERR_FIELDINIT},
      {"GETTABLE 2 0 k3", ERR_TABLEDECLA},
      {"LOADK 2 k3\n  FORLOOP 0 0", ERR_VALUEEXPECTED},
      {"MOVE 2 1 0\n  CALL 2 1 1", ERR_FUNCDECLA},
      {"RETURN 0 1 1", ERR_RETWOGOSUB},
  };
  for (const Row& row : rows) {
    std::string text = std::string(R"(
.function
.registers 2
.function
.registers 8
.const 1
.const 3
.const 0
.const "x"
.const "nop"
.line 2
  LOADK 0 k0
  NEWTABLE 1 0 0
.line 3
  GETGLOBAL 7 k4
  CALL 7 1 1
  LOADK 4 k0
  LOADK 5 k1
  LOADK 6 k0
  SUB 4 4 6
  JMP test
body:
.line 4
  ADD 7 4 4
  MOD 7 7 k1
test:
  FORLOOP 4 body
.line 9
  )") + row.raising + R"(
  RETURN 0 1 0
.end
.line 20
  CLOSURE 0 0
  CALL 0 1 1
  RETURN 0 1 0
.end)";
    Reported().errorLine = -99;
    VmSetTop(L, 0);
    EXPECT_EQ(Run(text), row.code) << row.raising;
    EXPECT_EQ(Reported().errorLine, 9) << row.raising;
  }
}

// An arithmetic instruction followed by FORLOOP runs as one step where no
// hook watches; an error in either half is still reported at its own line.
TEST_F(InterpTest, ErrorLineInsideAnArithmeticStepPairedWithItsLoop) {
  struct Row {
    const char* arith;  // on line 9; register 0 holds 1, 1 a table
    const char* limit;  // the loop's limit
    int code;
    int line;
  } rows[] = {
      {"ADD 2 0 1", "k1", ERR_WRONGOP, 9},         // register + register
      {"SUB 2 1 k1", "k1", ERR_WRONGOP, 9},        // register - constant
      {"MUL 2 k1 1", "k1", ERR_WRONGOP, 9},        // constant * register
      {"MOD 2 1 k1", "k1", ERR_WRONGOP, 9},        // by a plain divisor
      {"DIV 2 0 k2", "k1", ERR_ZERODIVISION, 9},   // by a constant zero
      {"ADD 2 0 0", "k3", ERR_VALUEEXPECTED, 10},  // the FORLOOP's own error
  };
  for (const Row& row : rows) {
    std::string text = std::string(R"(
.function
.registers 8
.const 1
.const 3
.const 0
.const "x"
.line 2
  LOADK 0 k0
  NEWTABLE 1 0 0
  LOADK 4 k0
  LOADK 5 )") + row.limit +
                       R"(
  LOADK 6 k0
  SUB 4 4 6
  JMP test
body:
.line 9
  )" + row.arith + R"(
test:
.line 10
  FORLOOP 4 body
.line 11
  RETURN 0 1 0
.end)";
    Reported().errorLine = -99;
    VmSetTop(L, 0);
    EXPECT_EQ(Run(text), row.code) << row.arith;
    EXPECT_EQ(Reported().errorLine, row.line) << row.arith;
  }
}

// An arithmetic instruction passes its result to the next one when that
// reads it: every place the value can take there, the reader paired with
// its FORLOOP or passing on in turn, a first result made by the general
// path, and (below) the reader entered by a jump with another value.
TEST_F(InterpTest, ArithmeticResultPassedToTheNextInstruction) {
  struct Row {
    const char* code;  // r0 = 2, r1 = 7, r2 = "6"; k0 = 3, k1 = 4; result in r5
    double expected;
  } rows[] = {
      {"MUL 4 0 k0\n  SUB 5 4 1", -1},                  // B of two registers
      {"MUL 4 0 k0\n  SUB 5 1 4", 1},                   // C of two registers
      {"MUL 4 0 k0\n  SUB 5 4 k0", 3},                  // B beside a constant
      {"MUL 4 0 k0\n  SUB 5 k0 4", -3},                 // C beside a constant
      {"MUL 4 0 k0\n  DIV 5 4 k1", 1.5},                // by a constant
      {"MUL 4 0 k0\n  MOD 5 4 k1", 2},                  // by a plain divisor
      {"ADD 4 0 1\n  MUL 4 4 4\n  SUB 5 1 4", 7 - 81},  // a chain, the same register twice
      {"SUB 4 0 1\n  MOD 4 4 k1\n  MUL 5 k0 4", -3},    // -5 % 4 keeps the dividend's sign
      {"SUB 4 1 0\n  ADD 4 0 4\n  ADD 5 4 4", 14},      // C, then passing on
      {"MUL 4 2 k0\n  ADD 5 4 k0", 21},                 // the first on a numeric string
      {"DIV 4 1 k1\n  MOD 5 4 k0", 1},                  // a passed non-integer, truncated
      {"MUL 4 0 k0\n  ADD 6 1 1\n  SUB 5 4 6", -8},     // not read by the next: nothing passed
  };
  for (const Row& row : rows) {
    std::string text = std::string(
                           ".function\n.registers 8\n.const 3\n.const 4\n.const 2\n.const 7\n.const \"6\"\n"
                           "  LOADK 0 k2\n  LOADK 1 k3\n  LOADK 2 k4\n  ") +
                       row.code + "\n  RETURN 5 2 0\n.end";
    VmSetTop(L, 0);
    ASSERT_EQ(Run(text), 0) << row.code;
    EXPECT_EQ(VmToNumber(L, -1), row.expected) << row.code;
  }
  // The reader of a passed value reached by a jump reads its register: 6
  // passed the first time, 100 moved in before the jump back.
  VmSetTop(L, 0);
  ASSERT_EQ(Run(R"(
.function
.registers 8
.const 3
.const 100
.const 0
.const 2
  LOADK 0 k3
  LOADK 5 k2
  LOADK 6 k1
  MUL 4 0 k0
mid:
  ADD 5 5 4
  LT 0 5 k1
  JMP done
  MOVE 4 6
  JMP mid
done:
  RETURN 5 2 0
.end)"),
            0);
  EXPECT_EQ(VmToNumber(L, -1), 106);
  // A FORLOOP passes its counter to the loop's first instruction: the sum
  // of i % 4 * 3 for i = 1..10, read back by a MUL whose B is the counter.
  VmSetTop(L, 0);
  ASSERT_EQ(Run(R"(
.function
.registers 8
.const 1
.const 10
.const 0
.const 4
.const 3
  LOADK 0 k0
  LOADK 1 k1
  LOADK 2 k0
  LOADK 3 k2
  SUB 0 0 2
  JMP test
body:
  MOD 4 0 k3
  MUL 4 4 k4
  ADD 3 3 4
  MUL 5 0 k4
  ADD 3 3 5
test:
  FORLOOP 0 body
  RETURN 3 2 0
.end)"),
            0);
  EXPECT_EQ(VmToNumber(L, -1), (1 + 2 + 3 + 0 + 1 + 2 + 3 + 0 + 1 + 2) * 3 + 55 * 3);
}

// An error in either instruction of a pair that passes a value is reported
// at that instruction's line, with or without a FORLOOP after the second.
TEST_F(InterpTest, ErrorLineInsideAPairThatPassesAValue) {
  struct Row {
    const char* pair;  // register 0 holds 1, 1 a table; k2 is 0
    const char* after;
    int code;
    int line;
  } rows[] = {
      {"ADD 2 1 0\n.line 10\n  SUB 3 2 k0", "FORLOOP", ERR_WRONGOP, 9},  // the first
      {"ADD 2 0 0\n.line 10\n  SUB 3 2 1", "FORLOOP", ERR_WRONGOP, 10},  // B passed, C a table
      {"ADD 2 0 0\n.line 10\n  SUB 3 1 2", "FORLOOP", ERR_WRONGOP, 10},  // C passed, B a table
      {"ADD 2 0 0\n.line 10\n  DIV 3 2 k2", "FORLOOP", ERR_ZERODIVISION, 10},
      {"ADD 2 0 0\n.line 10\n  SUB 3 2 1", "MOVE 7 0\n  FORLOOP", ERR_WRONGOP, 10},
      {"ADD 2 0 0\n.line 10\n  SUB 3 1 2", "MOVE 7 0\n  FORLOOP", ERR_WRONGOP, 10},
      {"ADD 2 0 0\n.line 10\n  MUL 2 2 k0\n.line 11\n  MOD 3 1 2", "FORLOOP", ERR_WRONGOP, 11},
  };
  for (const Row& row : rows) {
    std::string text = std::string(R"(
.function
.registers 8
.const 1
.const 3
.const 0
.line 2
  LOADK 0 k0
  NEWTABLE 1 0 0
  LOADK 4 k0
  LOADK 5 k1
  LOADK 6 k0
  SUB 4 4 6
  JMP test
body:
.line 9
  )") + row.pair + "\n.line 12\n  " +
                       std::string(row.after).substr(0, std::string(row.after).find("FORLOOP")) +
                       R"(
test:
.line 13
  FORLOOP 4 body
  RETURN 0 1 0
.end)";
    Reported().errorLine = -99;
    VmSetTop(L, 0);
    EXPECT_EQ(Run(text), row.code) << row.pair;
    EXPECT_EQ(Reported().errorLine, row.line) << row.pair;
  }
}

// A FORLOOP whose whole body is one ADD, SUB or MUL onto its own register
// goes round it natively: the result, the counter and the loop's registers
// come out as when the body is interpreted (here made two instructions by a
// MOVE in front, which the native loop does not take).
TEST_F(InterpTest, OneInstructionLoopBodyGivesTheInterpretedResults) {
  struct Row {
    const char* from;
    const char* to;
    const char* step;
    const char* start;  // register 3 before the loop
    const char* body;   // k3 = 0.1, k4 = 1.0000001
  } rows[] = {
      {"1", "1000", "1", "0", "ADD 3 3 0"},    // the counter
      {"100", "1", "-3", "0", "ADD 3 3 0"},    // counting down
      {"1", "100", "0.5", "7", "SUB 3 3 k3"},  // a fractional step, a constant
      {"1", "5000", "1", "1", "MUL 3 3 k4"},   // by a constant
      {"1", "20", "1", "1.5", "MUL 3 3 3"},    // by itself, up to infinity
      {"1", "30", "1", "2", "ADD 3 3 1"},      // the limit, which does not change
      {"1", "\"50\"", "1", "0", "ADD 3 3 0"},  // a limit that is a string
      {"1", "50", "1", "\"5\"", "ADD 3 3 0"},  // a first value that is a string
      {"1", "0", "1", "9", "ADD 3 3 0"},       // no round at all
      {"2147483000", "2147484000", "7", "0", "SUB 3 3 0"},
  };
  for (const Row& row : rows) {
    auto loop = [&](bool split) {
      return std::string(".function\n.registers 8\n.const ") + row.from + "\n.const " + row.to + "\n.const " +
             row.step + "\n.const 0.1\n.const 1.0000001\n.const " + row.start +
             "\n  LOADK 0 k0\n  LOADK 1 k1\n  LOADK 2 k2\n  LOADK 3 k5\n  SUB 0 0 2\n  JMP test\nbody:\n" +
             (split ? "  MOVE 7 7\n" : "") + "  " + row.body +
             "\ntest:\n  FORLOOP 0 body\n  RETURN 0 5 0\n.end";
    };
    VmSetTop(L, 0);
    ASSERT_EQ(Run(loop(false)), 0) << row.body << " from " << row.from;
    double native[4];
    for (int r = 0; r < 4; r++) native[r] = VmToNumber(L, r + 1);
    VmSetTop(L, 0);
    ASSERT_EQ(Run(loop(true)), 0) << row.body << " from " << row.from;
    for (int r = 0; r < 4; r++) {
      double interpreted = VmToNumber(L, r + 1);
      EXPECT_EQ(std::memcmp(&native[r], &interpreted, sizeof interpreted), 0)
          << row.body << " from " << row.from << ", register " << r << ": " << native[r] << " against "
          << interpreted;
    }
  }
}

// The remainder by a divisor fixed beforehand goes through a multiplier
// instead of a division: the same value as the division for every 32-bit
// dividend and every divisor magnitude a native loop passes it.
TEST(RemainderByMultiplier, MatchesTheDivision) {
  std::vector<std::int32_t> dividends = {0,
                                         1,
                                         -1,
                                         2,
                                         -2,
                                         6,
                                         7,
                                         -7,
                                         8,
                                         -8,
                                         INT32_MAX,
                                         INT32_MIN,
                                         INT32_MAX - 1,
                                         INT32_MIN + 1,
                                         1 << 30,
                                         -(1 << 30),
                                         65535,
                                         -65536,
                                         1000000007};
  std::vector<std::int32_t> divisors = {1,     2,          3,          5,         7,          -2,
                                        -3,    -7,         10,         1024,      -1024,      65536,
                                        65537, 1 << 30,    -(1 << 30), INT32_MAX, -INT32_MAX, INT32_MAX - 1,
                                        641,   1000000007, 3 << 20,    0x40000001};
  std::mt19937 rng(57);
  std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<std::int32_t> small(-1000, 1000);
  for (int n = 0; n < 200; n++) {
    std::int32_t d = n % 2 ? any(rng) : small(rng);
    if (d != 0 && d != -1 && d != INT32_MIN) divisors.push_back(d);
  }
  for (int k = 0; k < 31; k++) {
    divisors.push_back(1 << k);
    if (k > 1) divisors.push_back((1 << k) - 1);
    if (k < 30) divisors.push_back((1 << k) + 1);
  }
  for (int n = 0; n < 2000; n++) dividends.push_back(any(rng));
  for (std::int32_t d : divisors) {
    auto magnitude = static_cast<std::uint32_t>(d < 0 ? -static_cast<std::int64_t>(d) : d);
    std::uint64_t magic = VmRemainderMagic(magnitude);
    auto check = [&](std::int32_t a) {
      ASSERT_EQ(VmRemainderBy(a, magic, magnitude), a % d) << a << " % " << d;
    };
    for (std::int32_t a : dividends) check(a);
    // Around the divisor's multiples, where a remainder wraps.
    for (std::int64_t m :
         {std::int64_t{1}, std::int64_t{2}, std::int64_t{1000}, std::int64_t{-1}, std::int64_t{-3}}) {
      for (int delta = -1; delta <= 1; delta++) {
        std::int64_t a = m * d + delta;
        if (a >= INT32_MIN && a <= INT32_MAX) check(static_cast<std::int32_t>(a));
      }
    }
  }
}

// A FORLOOP whose body is a few arithmetic forms goes round it natively.
// Each row's loop runs twice: with a neutral `ADD 7 7 k9` at the body's `@`
// whose constant is the number 0 (the body is taken natively) and the
// string "0" (a general ADD, which the native loop does not take: the same
// instructions interpreted). Registers, error codes and error lines must
// come out the same bit for bit. Constants: k3 = 7, k4 = 3, k5 = 5,
// k6 = 0.5, k7 = 0, k8 = 10, k13 = -7, k14 = 2^31 - 1, k15 = -65536.5.
TEST_F(InterpTest, SeveralInstructionLoopBodyGivesTheInterpretedResults) {
  struct Row {
    const char* from;
    const char* to;
    const char* step;
    const char* r3;  // registers 3 to 5 before the loop
    const char* r4;
    const char* r5;
    const char* body;  // instructions split by ';'
  } rows[] = {
      // The counter into a chain of remainders and products, summed.
      {"1", "1000", "1", "0", "0", "0", "MOD 4 0 k3;MUL 4 4 k4;MOD 4 4 k5;ADD 3 3 4;@"},
      {"1", "1000", "1", "0", "0", "0", "@;MOD 4 0 k3;MUL 4 4 k4;MOD 4 4 k5;ADD 3 3 4"},
      // Negative counters: the remainder keeps the dividend's sign.
      {"50", "-50", "-3", "0", "0", "0", "MOD 4 0 k3;SUB 3 3 4;@;MUL 5 4 4"},
      // Remainders by a negative divisor, by the largest and by one that
      // truncates, of counters of either sign.
      {"-400", "400", "3", "0", "0", "0", "MOD 4 0 k13;ADD 3 3 4;MOD 5 3 k14;@;MOD 4 5 k15"},
      {"-2147483000", "-2147482000", "1", "0", "0", "0", "MOD 4 0 k14;MOD 5 0 k15;@;ADD 3 4 5"},
      // Fractional steps, a division by a constant, remainders of fractions.
      {"-3", "40", "0.25", "1", "0", "0", "MOD 4 0 k4;DIV 5 4 k4;ADD 3 3 5;@;MUL 3 3 k6"},
      // C passed on, B a constant, the same register twice.
      {"1", "300", "1", "0", "0", "0", "MUL 4 0 0;SUB 5 3 4;SUB 4 k8 5;ADD 4 4 4;@;ADD 3 4 k8"},
      // The limit and the step read by the body.
      {"1", "200", "2", "0", "0", "0", "ADD 3 3 1;@;SUB 4 3 2;MUL 3 4 k6"},
      // Counters past 2^31: MOD leaves to the general path there.
      {"2147483000", "2147484000", "7", "0", "0", "0", "MOD 4 0 k5;@;ADD 3 3 4"},
      // To infinity and NaN: the remainder of NaN takes the general path.
      {"1", "40", "1", "1e300", "0", "0", "MUL 3 3 k8;SUB 4 3 3;MOD 5 4 k3;@;ADD 5 5 0"},
      // A division by a constant zero raises on its own line.
      {"1", "10", "1", "0", "0", "0", "ADD 3 3 0;@;DIV 4 3 k7;ADD 5 5 4"},
      // A register holding a numeric string until the body writes it; one
      // holding it for good; one that is not a number at all.
      {"1", "100", "1", "0", "\"8\"", "0", "ADD 3 3 4;@;MOD 4 0 k3"},
      {"1", "100", "1", "0", "0", "\"12\"", "ADD 3 3 5;@;MUL 4 3 k6"},
      {"1", "100", "1", "0", "0", "\"x\"", "@;ADD 3 3 0;SUB 4 3 5"},
      // A loop register that is a string, no round at all, a NaN limit.
      {"1", "\"60\"", "1", "0", "0", "0", "ADD 3 3 0;@;MUL 4 3 3"},
      {"1", "0", "1", "9", "0", "0", "ADD 3 3 0;@;MUL 4 3 3"},
      {"1", "nan", "1", "9", "0", "0", "ADD 3 3 0;@;MUL 4 3 3"},
      {"1", "10", "nan", "9", "0", "0", "ADD 3 3 0;@;MUL 4 3 3"},
      // Infinite and NaN operands from the start.
      {"1", "30", "1", "inf", "nan", "-inf", "ADD 5 5 3;MUL 4 4 k6;@;SUB 3 3 0"},
      // The longest body taken natively (eight with the neutral one).
      {"1", "500", "1", "0", "0", "0",
       "MOD 4 0 k3;MUL 4 4 k4;MOD 4 4 k5;ADD 3 3 4;SUB 5 0 4;MUL 5 5 k6;@;ADD 3 3 5"},
  };
  for (const Row& row : rows) {
    auto loop = [&](bool native) {
      std::string body;
      int line = 10;
      for (std::string rest = row.body; !rest.empty();) {
        std::size_t end = rest.find(';');
        std::string one = rest.substr(0, end);
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
        if (one == "@") one = "ADD 7 7 k9";
        body += ".line " + std::to_string(line++) + "\n  " + one + "\n";
      }
      return std::string(".function\n.registers 8\n.const ") + row.from + "\n.const " + row.to + "\n.const " +
             row.step + "\n.const 7\n.const 3\n.const 5\n.const 0.5\n.const 0\n.const 10\n.const " +
             (native ? "0" : "\"0\"") + "\n.const " + row.r3 + "\n.const " + row.r4 + "\n.const " + row.r5 +
             "\n.const -7\n.const 2147483647\n.const -65536.5" +
             "\n.line 1\n  LOADK 0 k0\n  LOADK 1 k1\n  LOADK 2 k2\n  LOADK 3 k10\n  LOADK 4 k11\n  LOADK 5 "
             "k12\n"
             "  LOADK 7 k7\n  SUB 0 0 2\n  JMP test\nbody:\n" +
             body + "test:\n  FORLOOP 0 body\n  RETURN 0 9 0\n.end";
    };
    VmSetTop(L, 0);
    Reported() = HostRecord{};
    int nativeCode = Run(loop(true));
    int nativeLine = Reported().errorLine;
    double native[8];
    for (int r = 0; r < 8; r++) native[r] = VmToNumber(L, r + 1);
    VmSetTop(L, 0);
    Reported() = HostRecord{};
    int code = Run(loop(false));
    EXPECT_EQ(nativeCode, code) << row.body;
    EXPECT_EQ(nativeLine, Reported().errorLine) << row.body;
    if (code != 0) continue;
    for (int r = 0; r < 8; r++) {
      double interpreted = VmToNumber(L, r + 1);
      EXPECT_EQ(std::memcmp(&native[r], &interpreted, sizeof interpreted), 0)
          << row.body << " from " << row.from << ", register " << r << ": " << native[r] << " against "
          << interpreted;
    }
  }
}

TEST_F(InterpTest, GenericLoopUsesGlobalNext) {
  // The loop's call area lies above its registers, so the sum sits below.
  ASSERT_EQ(Run(R"(
.function
.registers 8
.const 10
.const 20
.const 0
  NEWTABLE 1 0 0
  LOADK 2 k0
  LOADK 3 k1
  SETLIST 1 1
  LOADNIL 3 3 0
  LOADK 0 k2
  TFORPREP 1 test
body:
  ADD 0 0 4
test:
  TFORLOOP 1 0 1
  JMP body
  RETURN 0 2 0
.end)"),
            0);
  EXPECT_EQ(VmToNumber(L, -1), 30);
}

int Recurse(VmState* s) {
  VmPushCClosure(s, Recurse, 0);
  return VmCall(s, 0, 0);
}

void NeverFires(VmState*, VmDebugInfo*, int*, int) {}

// ADD and MUL of two NaNs give the first operand's NaN, quieted, on every
// path: straight code, a FOR loop going round its body natively (one
// instruction onto its own register, or a body of several) and the same
// loop interpreted instruction by instruction (under a count hook that never
// fires). A compiler may swap the operands of a commutative operation, and
// the hardware keeps the NaN of whichever comes first.
TEST_F(InterpTest, TwoNaNsGiveTheFirstOperandsNaNOnEveryPath) {
  // k0 = NaN, k1 = -NaN; registers 3 and 4 start as NaN and -NaN, or the
  // other way round.
  struct Row {
    const char* body;  // run as straight code and as the body of a two-round loop
    int result;        // the register to look at
    int first;         // the NaN its first operand traces back to: 0 NaN, 1 -NaN
  } rows[] = {
      {"ADD 3 3 4", 3, 0},            // one instruction onto its own register
      {"MUL 3 3 4", 3, 0},            //
      {"ADD 3 k1 3", 3, 1},           // a constant first: a native body of one
      {"MUL 3 k1 3", 3, 1},           //
      {"ADD 3 3 k1", 3, 0},           // a constant second
      {"ADD 5 4 3;MUL 6 3 4", 5, 1},  // a body of two
      {"ADD 5 4 3;MUL 6 3 4", 6, 0},  //
      {"ADD 5 3 4;ADD 6 5 4", 6, 0},  // the first passes its result on as B
      {"ADD 5 3 4;ADD 6 4 5", 6, 1},  // ... as C
  };
  const std::uint64_t kNaN = 0x7FF8000000000000ull, kNegNaN = 0xFFF8000000000000ull;
  for (const Row& row : rows) {
    for (int swapped = 0; swapped < 2; swapped++) {
      std::string body;
      for (std::string rest = row.body; !rest.empty();) {
        std::size_t end = rest.find(';');
        body += "  " + rest.substr(0, end) + "\n";
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
      }
      std::string head =
          std::string(".function\n.registers 8\n.const nan\n.const -nan\n.const 1\n.const 2\n") +
          "  LOADK 3 k" + (swapped ? "1" : "0") + "\n  LOADK 4 k" + (swapped ? "0" : "1") +
          "\n  LOADK 5 k2\n  LOADK 6 k2\n";
      std::string straight = head + body + "  RETURN 0 9 0\n.end";
      // Two rounds: the native loop takes the second.
      std::string loop = head + "  LOADK 0 k2\n  LOADK 1 k3\n  LOADK 2 k2\n  SUB 0 0 2\n  JMP test\nbody:\n" +
                         body + "test:\n  FORLOOP 0 body\n  RETURN 0 9 0\n.end";
      // The first operand's NaN swaps with registers 3 and 4 unless it is
      // the constant.
      bool firstIsRegister = std::string(row.body).find(" k1 ") == std::string::npos;
      int first = firstIsRegister && swapped ? 1 - row.first : row.first;
      std::uint64_t want = first == 0 ? kNaN : kNegNaN;
      const char* ways[] = {"straight", "native loop", "interpreted loop"};
      for (int way = 0; way < 3; way++) {
        VmSetTop(L, 0);
        if (way == 2) VmSetHook(L, NeverFires, VM_MASKCOUNT, 1 << 30);
        int code = Run(way == 0 ? straight : loop);
        VmSetHook(L, nullptr, 0, 0);
        ASSERT_EQ(code, 0) << row.body << " " << ways[way];
        double got = VmToNumber(L, row.result + 1);
        std::uint64_t bits;
        std::memcpy(&bits, &got, sizeof bits);
        EXPECT_EQ(bits, want) << row.body << (swapped ? " (swapped)" : "") << " " << ways[way]
                              << ": register " << row.result << " is " << got;
      }
    }
  }
}

TEST_F(InterpTest, NativeNestingLimit) {
  VmPushCClosure(L, Recurse, 0);
  EXPECT_EQ(VmPCall(L, 0, 0, 0), ERR_STACK);
  // The machine is still usable.
  VmPushCClosure(L, PushThree, 0);
  EXPECT_EQ(VmPCall(L, 0, 1, 0), 0);
}

TEST_F(InterpTest, QuitFlagStopsTheScript) {
  VmPushString(L, "quit");
  VmPushCClosure(
      L,
      [](VmState*) -> int {
        VmFlags().quit->store(1);
        return 0;
      },
      0);
  VmSetTable(L, VM_GLOBALSINDEX);
  EXPECT_EQ(Run(".function\n.registers 2\n.const \"quit\"\nl:\n  GETGLOBAL 0 k0\n  CALL 0 1 1\n  JMP l\n"
                "  RETURN 0 1 0\n.end"),
            ERR_USERABORT);
  // The instruction after the command never runs.
  VmFlags().quit->store(0);
  EXPECT_EQ(Run(".function\n.registers 2\n.const \"quit\"\n.const \"x\"\n  GETGLOBAL 0 k0\n  CALL 0 1 1\n"
                "  SETGLOBAL 0 k1\n  RETURN 0 1 0\n.end"),
            ERR_USERABORT);
  VmFlags().quit->store(0);
  VmPushString(L, "x");
  VmGetTable(L, VM_GLOBALSINDEX);
  EXPECT_EQ(VmType(L, -1), VM_TNIL);
}

TEST_F(InterpTest, QuitFromAnotherThreadStopsALoopWithoutCalls) {
  // Bodies of one instruction and of several, both gone round natively.
  for (const char* body : {"  ADD 3 3 0\n", "  MOD 4 0 k2\n  MUL 4 4 k3\n  ADD 3 3 4\n"}) {
    VmFlags().quit->store(0);
    std::thread quitter([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      VmFlags().quit->store(1);
    });
    // Long enough to outlast the quitter many times over, but finite: a
    // loop that misses the flag ends normally instead of hanging.
    int rc = Run(std::string(".function\n.registers 5\n.const 1\n.const 400000000\n.const 7\n.const 3\n"
                             "  LOADK 0 k0\n  LOADK 1 k1\n  LOADK 2 k0\n  LOADK 3 k0\n  LOADK 4 k0\n"
                             "  SUB 0 0 2\n  JMP test\nbody:\n") +
                 body + "test:\n  FORLOOP 0 body\n  RETURN 0 1 0\n.end");
    quitter.join();
    EXPECT_EQ(rc, ERR_USERABORT) << body;
  }
}

TEST_F(InterpTest, MetamethodsIndexAndArith) {
  // t has a metatable with __index = {x = 4} and __add = function returning 9.
  VmNewTable(L);  // 1: t
  VmNewTable(L);  // 2: mt
  VmPushString(L, "__index");
  VmNewTable(L);
  VmPushString(L, "x");
  VmPushNumber(L, 4);
  VmRawSet(L, -3);
  VmRawSet(L, 2);
  VmPushString(L, "__add");
  VmPushCClosure(
      L,
      [](VmState* s) -> int {
        VmPushNumber(s, 9);
        return 1;
      },
      0);
  VmRawSet(L, 2);
  VmSetMetatable(L, 1);
  VmPushString(L, "t");
  VmPushValue(L, 1);
  VmSetTable(L, VM_GLOBALSINDEX);
  VmSetTop(L, 0);
  ASSERT_EQ(Run(".function\n.registers 3\n.const \"t\"\n.const \"x\"\n.const 1\n  GETGLOBAL 0 k0\n"
                "  GETTABLE 1 0 k1\n  ADD 2 0 k2\n  RETURN 1 3 0\n.end"),
            0);
  EXPECT_EQ(VmToNumber(L, 1), 4);
  EXPECT_EQ(VmToNumber(L, 2), 9);
}

}  // namespace
}  // namespace qz::test

namespace qz::test {
namespace {

int g_handled = 0;
int CanUse(VmState*) { return 1; }
int TakeError(VmState*, int code) {
  g_handled = code;
  return 0;
}
int ReturnsMinusFive(VmState*) { return -5; }

TEST_F(InterpTest, ScriptErrorHandlerTakesCommandErrors) {
  VmHost host{};
  host.canUseErrorHandler = CanUse;
  host.raiseScriptError = TakeError;
  VmSetHost(&host);
  g_handled = 0;
  VmPushString(L, "fail");
  VmPushCClosure(L, Fails1003, 0);
  VmSetTable(L, VM_GLOBALSINDEX);
  ASSERT_EQ(Run(".function\n.registers 2\n.const \"fail\"\n.const 7\n  GETGLOBAL 0 k0\n  CALL 0 1 2\n"
                "  LOADK 1 k1\n  RETURN 0 3 0\n.end"),
            0);
  EXPECT_EQ(g_handled, 1003);
  EXPECT_EQ(VmType(L, 1), VM_TNIL);  // the failed call yields no results
  EXPECT_EQ(VmToNumber(L, 2), 7);    // and the script went on
}

TEST_F(InterpTest, OddResultsAreErrorCodes) {
  VmPushString(L, "odd");
  VmPushCClosure(L, ReturnsMinusFive, 0);
  VmSetTable(L, VM_GLOBALSINDEX);
  EXPECT_EQ(
      Run(".function\n.registers 2\n.const \"odd\"\n  GETGLOBAL 0 k0\n  CALL 0 1 1\n  RETURN 0 1 0\n.end"),
      -5);
  // VmCPCall runs a handler protected and hands back its code.
  int seen = 0;
  EXPECT_EQ(VmCPCall(
                L,
                [](VmState* s) -> int {
                  *static_cast<int*>(VmToUserdata(s, 1)) = 1;
                  VmRaiseError(s, ERR_MEM);
                },
                &seen),
            ERR_MEM);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(VmGetTop(L), 0);
}

}  // namespace
}  // namespace qz::test
