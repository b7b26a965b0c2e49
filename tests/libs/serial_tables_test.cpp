// The table stream: exact bytes, round trips through memory and files, and
// every kind of broken stream giving its numbered error with the stack as
// it was.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "libs/dos/serial_tables.h"
#include "qz_asm.h"
#include "runtime/runtime_lists.h"
#include "runtime/vfs.h"
#include "support/chunk_source.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

using Bytes = std::vector<unsigned char>;

// Compares table streams with bytes put together by hand, then sends tables through memory and
// files and back. A stream is a run of key and value pairs closed by a zero byte; each key and
// value starts with a marker: 2 for a number of eight bytes, 3 for a string with a four-byte
// length, 4 for a nested table with its own end byte, 5 for bytecode with a length. Numbers and
// lengths have their most significant byte first. The small builders here compose such streams,
// and the fixture's Write and Read run the real code on them.
Bytes Be32(std::uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}
// Copies the bit pattern and emits it from the top byte down, shifting by 56, 48 and so on to 0.
// For 1.0 that gives 3F F0 and six zero bytes.
Bytes Be64(double d) {
  std::uint64_t v;
  std::memcpy(&v, &d, 8);
  Bytes b;
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  return b;
}
// The left operand is taken by value and serves as the result, so chains of pieces read in stream
// order.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// StringKey("x") is 3, 0, 0, 0, 1, 'x': a one-letter key takes six bytes, which later offsets
// count on.
Bytes StringKey(const std::string& s) {
  return Bytes{3} + Be32(static_cast<std::uint32_t>(s.size())) + Bytes(s.begin(), s.end());
}

using test::ChunkSource;
using test::ReadChunk;

class SerialTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(runtime.Build());
    L = runtime.vm;
  }
  void TearDown() override { runtime.TearDown(); }

  // t[key] = number / string for the table on top.
  void SetNum(const char* key, double v) {
    VmPushString(L, key);
    VmPushNumber(L, v);
    VmRawSet(L, -3);
  }
  void SetStr(const char* key, const std::string& v) {
    VmPushString(L, key);
    VmPushLString(L, v.data(), v.size());
    VmRawSet(L, -3);
  }
  // Writes into memory. The error code goes to err, and the bytes returned are whatever was
  // produced, so check err before using them.
  Bytes Write(int index, int* err) {
    Bytes out;
    SerialOutput o;
    o.bytes = &out;
    *err = WriteTableStream(L, index, o);
    return out;
  }
  // The end pointer is one past the last byte. On success the new table is left on top of the
  // stack.
  int Read(const Bytes& b) {
    SerialInput in;
    in.cursor = b.data();
    in.end = b.data() + b.size();
    return ReadTableStream(L, in);
  }
  double NumField(int table, const char* key) {
    VmPushString(L, key);
    // The pushed key moves everything down by one, so a negative index is corrected: -1, the table
    // on top, becomes -2. Positive indices stay valid.
    VmRawGet(L, table < 0 ? table - 1 : table);
    double v = VmToNumber(L, -1);
    VmSetTop(L, -2);
    return v;
  }
  std::string StrField(int table, const char* key) {
    VmPushString(L, key);
    VmRawGet(L, table < 0 ? table - 1 : table);
    std::size_t n = 0;
    // Fetches the length too, because a string may contain zero bytes.
    const char* s = VmToLString(L, -1, &n);
    std::string v = s ? std::string(s, n) : "<nil>";
    VmSetTop(L, -2);
    return v;
  }
  // Tells a key that is absent (VM_TNIL) from one that is stored with some value.
  int FieldType(int table, const char* key) {
    VmPushString(L, key);
    VmRawGet(L, table < 0 ? table - 1 : table);
    int t = VmType(L, -1);
    VmSetTop(L, -2);
    return t;
  }
  test::TestRuntime runtime;
  VmState* L = nullptr;
};

TEST_F(SerialTablesTest, ExactBytesOfSmallTables) {
  VmNewTable(L);
  int err = -1;
  // An empty table is nothing but its end byte.
  EXPECT_EQ(Write(-1, &err), Bytes{0});
  EXPECT_EQ(err, 0);
  SetNum("x", 1);
  EXPECT_EQ(Write(-1, &err), StringKey("x") + Bytes{2} + Be64(1.0) + Bytes{0});
  EXPECT_EQ(err, 0);
  VmSetTop(L, 0);
  // A number key, a string value with a zero byte and a nested table.
  VmNewTable(L);
  VmPushNumber(L, 0);
  VmPushLString(L, "a\0b", 3);
  VmRawSet(L, -3);
  // The length 3 counts the zero byte in the middle, which must not cut the string short.
  Bytes expected = Bytes{2} + Be64(0) + Bytes{3} + Be32(3) + Bytes{'a', 0, 'b'} + Bytes{0};
  EXPECT_EQ(Write(-1, &err), expected);
  VmSetTop(L, 0);
  VmNewTable(L);
  VmPushString(L, "t");
  VmNewTable(L);
  VmRawSet(L, -3);
  // The 4 opens the inner table and the first 0 closes it; the last 0 closes the outer one. The
  // extra parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(Write(1, &err), (StringKey("t") + Bytes{4, 0} + Bytes{0}));
  EXPECT_EQ(VmGetTop(L), 1);
}

TEST_F(SerialTablesTest, CountingModeCountsWhatIsWritten) {
  VmNewTable(L);
  SetNum("n", 3.5);
  SetStr("s", std::string(1000, 'q'));
  int err = 0;
  Bytes written = Write(-1, &err);
  // With neither a byte buffer nor a file set, the writer only counts. Here that is 15 bytes for n
  // (6 for the key, 9 for the number), 1011 for s and 1 for the end: 1027.
  SerialOutput counter;
  EXPECT_EQ(WriteTableStream(L, -1, counter), 0);
  EXPECT_EQ(counter.count, written.size());
}

TEST_F(SerialTablesTest, RoundTripKeepsNumbersStringsTablesAndDropsBooleans) {
  VmNewTable(L);
  SetNum("pi", 3.141592653589793);
  SetNum("neg", -1e300);
  SetStr("empty", "");
  SetStr("long", std::string(70000, 'z'));  // longer than any key may be
  VmPushString(L, "flag");
  VmPushBoolean(L, 1);
  VmRawSet(L, -3);
  VmPushString(L, "ud");
  VmPushLightUserdata(L, this);
  VmRawSet(L, -3);
  VmPushNumber(L, -7);
  VmNewTable(L);
  SetStr("inner", "deep");
  VmPushNumber(L, 1);
  VmNewTable(L);
  SetNum("z", 9);
  // Closes the innermost level: {z = 9} becomes entry 1 of the table that also holds inner. The
  // next call stores that table under -7 in the outer one.
  VmRawSet(L, -3);
  VmRawSet(L, -3);
  int err = -1;
  Bytes b = Write(1, &err);
  ASSERT_EQ(err, 0);
  ASSERT_EQ(Read(b), 0);
  // The original is still at index 1, so the copy is at 2.
  ASSERT_EQ(VmGetTop(L), 2);
  EXPECT_EQ(NumField(2, "pi"), 3.141592653589793);
  EXPECT_EQ(NumField(2, "neg"), -1e300);
  EXPECT_EQ(StrField(2, "empty"), "");
  EXPECT_EQ(StrField(2, "long"), std::string(70000, 'z'));
  // A boolean's pair is left out altogether, whereas light userdata keeps its key and comes back
  // as the number 0, not as the pointer.
  EXPECT_EQ(FieldType(2, "flag"), VM_TNIL);
  EXPECT_EQ(FieldType(2, "ud"), VM_TNUMBER);
  EXPECT_EQ(NumField(2, "ud"), 0);
  VmPushNumber(L, -7);
  VmRawGet(L, 2);
  ASSERT_EQ(VmType(L, -1), VM_TTABLE);
  EXPECT_EQ(StrField(-1, "inner"), "deep");
  VmPushNumber(L, 1);
  VmRawGet(L, -2);
  ASSERT_EQ(VmType(L, -1), VM_TTABLE);
  EXPECT_EQ(NumField(-1, "z"), 9);
}

TEST_F(SerialTablesTest, FunctionValuesRoundTripAsBytecode) {
  ChunkSource chunk;
  std::string error;
  ASSERT_TRUE(tools::Assemble(".function\n.registers 2\n.const 42\n  LOADK 0 k0\n  RETURN 0 2 0\n.end\n",
                              &chunk.bytes, &error))
      << error;
  VmNewTable(L);
  VmPushString(L, "f");
  ASSERT_EQ(VmLoad(L, ReadChunk, &chunk, "=test"), 0);
  VmRawSet(L, -3);
  int err = -1;
  Bytes b = Write(1, &err);
  ASSERT_EQ(err, 0);
  // The key "f" fills bytes 0 to 5, so byte 6 is the marker of the value.
  EXPECT_EQ(b[6], SERIAL_FUNCTION);
  ASSERT_EQ(Read(b), 0);
  VmPushString(L, "f");
  VmRawGet(L, 2);
  ASSERT_EQ(VmType(L, -1), VM_TFUNCTION);
  // Running the loaded function shows that its constant survived, not just that something of
  // function type came back.
  ASSERT_EQ(VmPCall(L, 0, 1, 0), 0);
  EXPECT_EQ(VmToNumber(L, -1), 42);
  // A native function has no bytecode.
  VmSetTop(L, 0);
  VmNewTable(L);
  VmPushString(L, "c");
  VmPushCClosure(
      L, [](VmState*) { return 0; }, 0);
  VmRawSet(L, -3);
  Write(1, &err);
  EXPECT_EQ(err, ERR_NOQZFUNC);
  EXPECT_EQ(VmGetTop(L), 1);
}

// Unlike a boolean value, which is skipped, an unsupported key makes the whole write fail.
TEST_F(SerialTablesTest, KeysOtherThanNumbersAndStringsAreRefused) {
  VmNewTable(L);
  VmNewTable(L);
  VmPushNumber(L, 1);
  VmRawSet(L, -3);
  int err = 0;
  Write(1, &err);
  EXPECT_EQ(err, ERR_WRONGUSAGE);
  EXPECT_EQ(VmGetTop(L), 1);
}

TEST_F(SerialTablesTest, TableThatHoldsItselfStopsWithStackError) {
  VmNewTable(L);
  VmPushString(L, "self");
  // Pushes the same table again, so that its field self refers to itself. The writer descends into
  // it over and over until the depth limit ends the recursion.
  VmPushValue(L, 1);
  VmRawSet(L, 1);
  int err = 0;
  Write(1, &err);
  EXPECT_EQ(err, ERR_STACK);
  EXPECT_EQ(VmGetTop(L), 1);
}

TEST_F(SerialTablesTest, BrokenStreamsGiveTheirErrors) {
  // Holds k = "vw" and [5] = {} in 25 bytes: 13 for the first pair, 9 for the number key, then the
  // table marker and two end bytes. It covers each marker from 2 to 4, so the cuts below fall
  // inside every kind of field.
  const Bytes good = StringKey("k") + Bytes{3} + Be32(2) + Bytes{'v', 'w'} + Bytes{2} + Be64(5) + Bytes{4} +
                     Bytes{0} + Bytes{0};
  ASSERT_EQ(Read(good), 0);
  VmSetTop(L, 0);
  // Every cut short of the end is a short read.
  for (std::size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(Read(cut), ERR_READ) << "cut at " << n;
    EXPECT_EQ(VmGetTop(L), 0);
  }
  Bytes deep;
  // Opens kSerialMaxDepth + 2 nested tables and closes none. The depth has to be checked before
  // more input is wanted, or the result would be ERR_READ instead of ERR_STACK.
  for (int i = 0; i <= kSerialMaxDepth + 1; ++i) deep = deep + StringKey("d") + Bytes{4};
  struct Case {
    const char* what;
    Bytes stream;
    int code;
  } cases[] = {
      {"unknown key marker", Bytes{7, 0}, ERR_FILEFORMAT},
      {"boolean marker as key", Bytes{1, 0}, ERR_FILEFORMAT},
      {"unknown value marker", StringKey("k") + Bytes{9} + Bytes{0}, ERR_FILEFORMAT},
      {"NaN key", Bytes{2} + Be64(std::nan("")) + Bytes{2} + Be64(1) + Bytes{0}, ERR_FILEFORMAT},
      {"key of 257 bytes", StringKey(std::string(257, 'k')) + Bytes{2} + Be64(1) + Bytes{0}, ERR_WRONGUSAGE},
      {"absurd string length", StringKey("k") + Bytes{3} + Be32(0xFFFFFFFF) + Bytes{'x'}, ERR_READ},
      {"absurd function length", StringKey("k") + Bytes{5} + Be32(0xFFFFFFF0) + Bytes{1, 2}, ERR_READ},
      {"nesting too deep", deep, ERR_STACK},
  };
  // Bad markers and a NaN key are format errors, while a length larger than the bytes left is a
  // short read. The stack check makes sure that no half-built table stays behind.
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.stream), c.code) << c.what;
    EXPECT_EQ(VmGetTop(L), 0) << c.what;
  }
  // A key of exactly 256 bytes reads back.
  EXPECT_EQ(Read(StringKey(std::string(256, 'k')) + Bytes{2} + Be64(1) + Bytes{0}), 0);
  VmSetTop(L, 0);
  // Bytes that are no bytecode are refused by the engine's loader.
  EXPECT_NE(Read(StringKey("f") + Bytes{5} + Be32(4) + Bytes{1, 2, 3, 4} + Bytes{0}), 0);
  EXPECT_EQ(VmGetTop(L), 0);
}

TEST_F(SerialTablesTest, ReadingIntoATableKeepsItsPairsAndThoseReadBeforeAnError) {
  VmNewTable(L);
  SetNum("old", 1);
  SetNum("a", 1);
  // Replaces a, adds b and then stops without the end byte. The read reports an error, yet both
  // pairs are already in the caller's table and old is untouched.
  Bytes stream = StringKey("a") + Bytes{2} + Be64(2) + StringKey("b") + Bytes{3} + Be32(1) + Bytes{'x'};
  SerialInput in{nullptr, stream.data(), stream.data() + stream.size()};
  EXPECT_EQ(ReadTableStreamInto(L, 1, in), ERR_READ);  // no end byte
  EXPECT_EQ(VmGetTop(L), 1);
  EXPECT_EQ(NumField(1, "old"), 1);
  EXPECT_EQ(NumField(1, "a"), 2);
  EXPECT_EQ(StrField(1, "b"), "x");
}

TEST_F(SerialTablesTest, FilesCarryStreamsOneAfterAnother) {
  // A writable array, since mkdtemp puts the real name in place of the Xs.
  char folder[] = "/tmp/qz_serial_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string path = std::string(folder) + "/two.bin";
  VfsHandle* f = VfsOpen(path.c_str(), FILEMODE_WRITE, nullptr);
  ASSERT_NE(f, nullptr);
  SerialOutput out;
  out.file = f;
  VmNewTable(L);
  SetNum("first", 1);
  EXPECT_EQ(WriteTableStream(L, -1, out), 0);
  VmSetTop(L, 0);
  VmNewTable(L);
  SetStr("second", std::string(100000, 's'));
  // The same output object goes on where the first stream ended, with nothing between the two.
  EXPECT_EQ(WriteTableStream(L, -1, out), 0);
  VmSetTop(L, 0);
  VfsClose(f);

  f = VfsOpen(path.c_str(), FILEMODE_READ, nullptr);
  ASSERT_NE(f, nullptr);
  SerialInput in;
  in.file = f;
  ASSERT_EQ(ReadTableStream(L, in), 0);
  EXPECT_EQ(NumField(1, "first"), 1);
  // The first read must stop right behind its own end byte; taking even one byte more would break
  // this second one.
  ASSERT_EQ(ReadTableStream(L, in), 0);
  EXPECT_EQ(StrField(2, "second"), std::string(100000, 's'));
  // Nothing is left in the file, so a third read is a short read and the two tables stay on the
  // stack.
  EXPECT_EQ(ReadTableStream(L, in), ERR_READ);
  EXPECT_EQ(VmGetTop(L), 2);
  VfsClose(f);

  // A length far beyond the file's end fails without a giant allocation.
  f = VfsOpen(path.c_str(), FILEMODE_WRITE, nullptr);
  // Claims a string of 4294967295 bytes but supplies ten.
  Bytes huge = StringKey("k") + Bytes{3} + Be32(0xFFFFFFFF) + Bytes(10, 'x');
  VfsWrite(f, huge.data(), static_cast<std::int64_t>(huge.size()));
  VfsClose(f);
  f = VfsOpen(path.c_str(), FILEMODE_READ, nullptr);
  SerialInput hugeIn;
  hugeIn.file = f;
  EXPECT_EQ(ReadTableStream(L, hugeIn), ERR_READ);
  VfsClose(f);
  // The file goes first because rmdir removes only empty folders.
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace qz
