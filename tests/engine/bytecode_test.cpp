// Bytecode: the writer and loader against hand-computed bytes, round trips,
// foreign layouts, one-byte corruptions and the code checker's bounds.
#include <cstring>

#include "engine_fixture.h"

namespace qz::test {
namespace {

using BytecodeTest = EngineTest;

const char* kSmallest = R"(
.function
.source "=t"
.registers 2
.line 1
  RETURN 0 1 0
.end)";

int Collect(VmState*, const void* b, std::size_t n, void* ud) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(ud);
  v->insert(v->end(), static_cast<const std::uint8_t*>(b), static_cast<const std::uint8_t*>(b) + n);
  return 0;
}

TEST_F(BytecodeTest, SmallestChunkMatchesHandComputedBytes) {
  std::vector<std::uint8_t> chunk = Asm(kSmallest);
  const std::uint8_t head[] = {0x1b, 0x51, 0x5a, 0x42, 0x01, 0x04, 0x04, 0x04, 0x06, 0x08, 0x09,
                               0x09, 0x08, 0xb6, 0x09, 0x93, 0x68, 0xe7, 0xf5, 0x7d, 0x41};
  ASSERT_EQ(chunk.size(), 68u);
  EXPECT_EQ(std::memcmp(chunk.data(), head, sizeof head), 0);
  // The rest, field by field: source "=t", first line 0, 0 upvalues,
  // 0 parameters, no varargs, 2 registers, one line (1), no locals, no
  // upvalue names, no constants, no nested functions, one instruction.
  const std::uint8_t body[] = {3, 0, 0, 0, '=', 't', 0, 0, 0, 0, 0, 0,    0,    0, 2, 1,
                               0, 0, 0, 1, 0,   0,   0, 0, 0, 0, 0, 0,    0,    0, 0, 0,
                               0, 0, 0, 0, 0,   0,   0, 1, 0, 0, 0, 0x22, 0x80, 0, 0};
  EXPECT_EQ(std::memcmp(chunk.data() + 21, body, sizeof body), 0);
  ASSERT_EQ(Load(chunk), 0);
  std::vector<std::uint8_t> again;
  EXPECT_EQ(VmDump(L, -1, Collect, &again), 0);
  EXPECT_EQ(again, chunk);
  EXPECT_EQ(VmPCall(L, 0, 0, 0), 0);
}

const char* kRich = R"(
.function
.source "@rich.qzs"
.registers 6
.upvalues 0
.const "print"
.const 2.5
.const nil
.const "a\0b"
.local "x" 0 4
.function
.linedefined 3
.params 1
.vararg 1
.registers 4
.upvalues 1
.upvalname "up"
.line 4
  GETUPVAL 1 0 0
  ADD 2 0 1
  RETURN 2 2 0
.end
.line 1
  LOADK 0 k1
  CLOSURE 1 0
  MOVE 0 0 0
.line 2
  GOSUB sub
  RETURN 0 1 0
sub:
  LOADNIL 2 3 0
  RETURN 0 1 1
.end)";

TEST_F(BytecodeTest, DumpOfLoadIsIdentical) {
  for (const char* text : {kSmallest, kRich}) {
    std::vector<std::uint8_t> chunk = Asm(text);
    ASSERT_EQ(Load(chunk), 0);
    std::vector<std::uint8_t> again;
    EXPECT_EQ(VmDump(L, -1, Collect, &again), 0);
    EXPECT_EQ(again, chunk);
    // And the disassembly assembles back to the same bytes.
    std::string dis, err;
    ASSERT_TRUE(tools::Disassemble(chunk, &dis, &err)) << err;
    EXPECT_EQ(Asm(dis), chunk) << dis;
    VmSetTop(L, 0);
  }
}

// Arithmetic and comparisons of every operand kind, and an opcode the
// format does not define (it does nothing): the interpreter runs a loaded
// function in its own form, and a dump, before or after the function ran,
// gives back the chunk.
const char* kKinds = R"(
.function
.registers 6
.const 2
.const 3
  LOADK 0 k0
  LOADK 1 k1
  ADD 2 0 1
  SUB 3 0 k1
  MUL 2 2 3
  MUL 4 k0 0
  DIV 4 4 k0
  MOD 3 2 k1
  .word 0x0301beb4
  EQ 0 2 k1
  JMP a
a:
  LT 1 k0 2
  JMP b
  LOADK 5 k0
b:
  LE 1 0 1
  JMP c
c:
  ADD 5 5 k0
  ADD 2 2 4
  RETURN 2 5 0
.end)";

TEST_F(BytecodeTest, RunningKeepsTheDump) {
  std::vector<std::uint8_t> chunk = Asm(kKinds);
  ASSERT_EQ(Load(chunk), 0);
  std::vector<std::uint8_t> before;
  EXPECT_EQ(VmDump(L, -1, Collect, &before), 0);
  EXPECT_EQ(before, chunk);
  VmPushValue(L, -1);
  ASSERT_EQ(VmPCall(L, 0, 4, 0), 0);
  // r2 = (2 + 3) * (2 - 3) + 2 * 2 / 2, r3 = -5 % 3 (the undefined word,
  // as MUL_RK, would double it), r4 = 2, r5 = 2 + 2 (LT does not jump).
  EXPECT_EQ(VmToNumber(L, -4), -3);
  EXPECT_EQ(VmToNumber(L, -3), -2);
  EXPECT_EQ(VmToNumber(L, -2), 2);
  EXPECT_EQ(VmToNumber(L, -1), 4);
  VmSetTop(L, 1);
  std::vector<std::uint8_t> after;
  EXPECT_EQ(VmDump(L, -1, Collect, &after), 0);
  EXPECT_EQ(after, chunk);
}

TEST_F(BytecodeTest, ForeignLayoutsLoad) {
  std::vector<std::uint8_t> chunk = Asm(kRich);
  for (bool big : {false, true}) {
    for (int len : {4, 8}) {
      std::vector<std::uint8_t> conv;
      std::string err;
      ASSERT_TRUE(tools::ConvertChunk(chunk, big, len, &conv, &err)) << err;
      if (big || len == 8) {
        EXPECT_NE(conv, chunk);
      }
      ASSERT_EQ(Load(conv), 0) << big << len;
      std::vector<std::uint8_t> again;
      EXPECT_EQ(VmDump(L, -1, Collect, &again), 0);
      EXPECT_EQ(again, chunk);  // written back in the native layout
      VmSetTop(L, 0);
    }
  }
}

TEST_F(BytecodeTest, TruncationAnywhereIsUnexpectedEof) {
  std::vector<std::uint8_t> chunk = Asm(kRich);
  for (std::size_t n = 0; n < chunk.size(); n++) {
    std::vector<std::uint8_t> cut(chunk.begin(), chunk.begin() + static_cast<long>(n));
    EXPECT_EQ(Load(cut), ERR_UNEXPECTEDEOF) << n;
    EXPECT_EQ(VmGetTop(L), 0);
  }
}

TEST_F(BytecodeTest, OneByteChangesGiveTheirCodes) {
  std::vector<std::uint8_t> base = Asm(R"(
.function
.source "=t"
.registers 2
.upvalues 1
.upvalname "u"
.const 1
.line 1
  RETURN 0 1 0
.end)");
  // Offsets: 21 source length, 28 first line, 32 upvalues, 36 line count,
  // 44 locals, 48 upvalue-name count, 52.. name, 58 constant count, 62 type.
  struct Case {
    std::size_t at;
    std::uint8_t value;
    int code;
  } cases[] = {
      {0, 0x1c, ERR_BADSIGNATURE}, {3, 'b', ERR_BADSIGNATURE},
      {9, 9, ERR_VMMISMATCH},      {5, 8, ERR_VMMISMATCH},
      {6, 5, ERR_VMMISMATCH},      {20, 0x42, ERR_UNKNUMFMT},
      {31, 0x80, ERR_BADINTEGER},  {48, 2, ERR_BADUPVALUES},
      {62, 1, ERR_BADCONSTANT},    {base.size() - 4, 0x1b, ERR_BADBYTECODE},
  };
  ASSERT_EQ(Load(base), 0);
  VmSetTop(L, 0);
  ASSERT_EQ(base[62], 3);
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = base;
    bad[c.at] = c.value;
    EXPECT_EQ(Load(bad), c.code) << "offset " << c.at;
    EXPECT_EQ(VmGetTop(L), 0);
  }
}

TEST_F(BytecodeTest, CountsBeyondTheStreamFailBeforeAllocating) {
  std::vector<std::uint8_t> chunk = Asm(kSmallest);
  // Line count 0x7fffffff: far more than the bytes left.
  chunk[36] = 0xff;
  chunk[37] = 0xff;
  chunk[38] = 0xff;
  chunk[39] = 0x7f;
  EXPECT_EQ(Load(chunk), ERR_UNEXPECTEDEOF);
}

TEST_F(BytecodeTest, CheckerRefusesUnsafeCode) {
  const char* bad[] = {
      // FORLOOP target outside the code.
      ".function\n.registers 3\n  FORLOOP 0 -50\n  RETURN 0 1 0\n.end",
      // FORLOOP's limit and step registers beyond the frame.
      ".function\n.registers 2\nl:\n  FORLOOP 0 l\n  RETURN 0 1 0\n.end",
      // TFORPREP target outside the code.
      ".function\n.registers 4\n  TFORPREP 0 100\n  RETURN 0 1 0\n.end",
      // TFORLOOP's call slots beyond the frame.
      ".function\n.registers 5\n  TFORLOOP 0 0 0\n  JMP 0\n  RETURN 0 1 0\n.end",
      // TFORLOOP's results beyond the frame (found by the fuzzer).
      ".function\n.registers 40\n  TFORLOOP 0 0 30\n  JMP 0\n  RETURN 0 1 0\n.end",
      // More parameters than registers.
      ".function\n.params 5\n.registers 2\n  RETURN 0 1 0\n.end",
      // Register A beyond the frame.
      ".function\n.registers 2\n  MOVE 7 0 0\n  RETURN 0 1 0\n.end",
      // Constant index beyond the constants.
      ".function\n.registers 2\n  LOADK 0 k3\n  RETURN 0 1 0\n.end",
      // Jump outside the code.
      ".function\n.registers 2\n  JMP 5\n  RETURN 0 1 0\n.end",
      // Test not followed by a jump.
      ".function\n.registers 2\n  EQ 0 0 0\n  RETURN 0 1 0\n.end",
      // Upvalue beyond the count.
      ".function\n.registers 2\n  GETUPVAL 0 0 0\n  RETURN 0 1 0\n.end",
      // Last instruction not RETURN.
      ".function\n.registers 2\n  MOVE 0 0 0\n.end",
      // CONCAT with B not below C.
      ".function\n.registers 4\n  CONCAT 0 2 1\n  RETURN 0 1 0\n.end",
      // Open call result not followed by a consumer.
      ".function\n.registers 4\n  CALL 0 1 0\n  MOVE 0 0 0\n  RETURN 0 1 0\n.end",
      // The last instruction is checked too: RETURN beyond the frame.
      ".function\n.registers 2\n  RETURN 0 375 0\n.end",
      // Too many registers.
      ".function\n.registers 251\n  RETURN 0 1 0\n.end",
  };
  for (const char* text : bad) {
    EXPECT_EQ(Load(Asm(text)), ERR_BADBYTECODE) << text;
    EXPECT_EQ(VmGetTop(L), 0);
  }
}

TEST_F(BytecodeTest, MainFunctionUpvaluesAreFreshNils) {
  int rc = Run(R"(
.function
.registers 2
.upvalues 2
.const 5
  GETUPVAL 0 1 0
  LOADK 1 k0
  SETUPVAL 1 1 0
  GETUPVAL 1 1 0
  RETURN 0 3 0
.end)");
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(VmGetTop(L), 2);
  EXPECT_EQ(VmType(L, 1), VM_TNIL);
  EXPECT_EQ(VmToNumber(L, 2), 5);
}

int FailAfter(VmState*, const void*, std::size_t, void* ud) {
  int* left = static_cast<int*>(ud);
  return (*left)-- > 0 ? 0 : 1;
}

TEST_F(BytecodeTest, FailingWriterStopsTheDump) {
  ASSERT_EQ(Load(Asm(kRich)), 0);
  int left = 3;
  EXPECT_EQ(VmDump(L, -1, FailAfter, &left), ERR_WRITE);
  EXPECT_EQ(left, -1);  // no write after the failing one
  VmPushCClosure(
      L, [](VmState*) { return 0; }, 0);
  EXPECT_EQ(VmDump(L, -1, Collect, nullptr), ERR_NOQZFUNC);
}

TEST_F(BytecodeTest, TextInputIsRefused) {
  std::vector<std::uint8_t> text = {'p', 'r', 'i', 'n', 't', '(', ')'};
  EXPECT_EQ(Load(text), ERR_BADSIGNATURE);
}

}  // namespace
}  // namespace qz::test
