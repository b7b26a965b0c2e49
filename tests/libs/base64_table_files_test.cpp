// Base64 text and the "QZT0"/"QZT1" table files built on the table stream.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/base64.h"
#include "libs/dos/serial_tables.h"
#include "qz_asm.h"
#include "runtime/runtime_lists.h"
#include "runtime/vfs.h"
#include "support/chunk_source.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

// The size is passed along with the pointer, so zero bytes inside the string are encoded too. A
// line length of 0 asks for text without breaks.
std::string Encode(const std::string& s, std::size_t line = 0, bool crlf = false) {
  std::string out;
  Base64Encode(s.data(), s.size(), &out, line, crlf);
  return out;
}

TEST(Base64, EncodesWithPaddingAndLineBreaks) {
  EXPECT_EQ(Encode(""), "");
  EXPECT_EQ(Encode("a"), "YQ==");
  EXPECT_EQ(Encode("ab"), "YWI=");
  EXPECT_EQ(Encode("abc"), "YWJj");
  // The length 3 is needed because the literal contains a zero byte. The bits of ff fe 00 split
  // into the six-bit values 63, 63, 56 and 0, hence "//4A".
  EXPECT_EQ(Encode(std::string("\xff\xfe\x00", 3)), "//4A");
  std::string bytes(100, 'x');  // 136 characters: one full line and 64 more
  std::string lf = Encode(bytes, 72);
  // A break stands between lines and not after the last one: 136 characters and one LF make 137,
  // and CR LF makes 138.
  ASSERT_EQ(lf.size(), 137u);
  EXPECT_EQ(lf[72], '\n');
  std::string crlf = Encode(bytes, 72, true);
  ASSERT_EQ(crlf.size(), 138u);
  EXPECT_EQ(crlf.substr(72, 2), "\r\n");
  // 54 bytes are 18 groups of three, which become exactly 72 characters.
  EXPECT_EQ(Encode(std::string(54, 'x'), 72).find('\n'), std::string::npos);  // exactly one line: no break
}

TEST(Base64, DecodesAndRefusesWhatIsNoBase64) {
  struct Case {
    std::string text;
    int code;
    std::string bytes;
  } cases[] = {
      {"YWJj", 0, "abc"},
      {"YWI=", 0, "ab"},
      {"YQ==", 0, "a"},
      {" Y W\r\nJj\t", 0, "abc"},
      {"YQ==YWJj", 0, "a"},  // decoding stops after a short group
      {"", 0, ""},
      {"YWJ", ERR_BADBASE64, ""},
      {"YWJjY", ERR_BADBASE64, ""},
      {"Y!Jj", ERR_BADBASE64, ""},
      {"=WJj", ERR_BADBASE64, ""},
      {"YW=j", ERR_BADBASE64, ""},
  };
  // The decoded bytes are compared for successful cases only; for a refused text just the error
  // code is fixed.
  for (const Case& c : cases) {
    std::vector<unsigned char> out;
    EXPECT_EQ(Base64Decode(c.text.data(), c.text.size(), &out), c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
  }
  // Every byte value makes the round trip. 256 bytes encode to 344 characters, which at 72 a line
  // need four CR LF breaks, and the decoder has to skip them.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string text = Encode(all, 72, true);
  std::vector<unsigned char> back;
  ASSERT_EQ(Base64Decode(text.data(), text.size(), &back), 0);
  EXPECT_EQ(std::string(back.begin(), back.end()), all);
}

// Gives each test its own VM and a fresh folder with one file in it. Put plants the bytes of a
// file, Contents reads back what a writer produced, and L is the VM whose stack the readers and
// writers work on.
class TableFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside Build only leaves Build itself; the macro also ends SetUp, before the
    // VM is used.
    ASSERT_NO_FATAL_FAILURE(runtime.Build());
    L = runtime.vm;
    // mkdtemp replaces the X characters in place, so the name must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/qz_tables_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir = folder;
    path = dir + "/t.bin";
  }
  void TearDown() override {
    runtime.TearDown();
    // rmdir removes only an empty folder, so the file has to go first.
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  // Leaves a table with one field on top of the stack. With key and value pushed above it the
  // table is at -3, and setting the field takes both off again.
  void PushTable(const char* key, double value) {
    VmNewTable(L);
    VmPushString(L, key);
    VmPushNumber(L, value);
    VmRawSet(L, -3);
  }
  std::string Contents() {
    VfsHandle* f = VfsOpen(path.c_str(), FILEMODE_READ, nullptr);
    std::string s(static_cast<std::size_t>(VfsGetSize(f)), '\0');
    VfsRead(f, s.data(), static_cast<std::int64_t>(s.size()));
    VfsClose(f);
    return s;
  }
  void Put(const std::string& bytes) {
    VfsHandle* f = VfsOpen(path.c_str(), FILEMODE_WRITE, nullptr);
    VfsWrite(f, bytes.data(), static_cast<std::int64_t>(bytes.size()));
    VfsClose(f);
  }
  int ReadAt(SerialInput& in) { return ReadTableFile(L, in); }
  test::TestRuntime runtime;
  VmState* L = nullptr;
  std::string dir, path;
};

// Three tables go through one write handle and come back through one SerialInput, so each read
// must stop exactly where the next magic begins.
TEST_F(TableFilesTest, PlainAndBase64TablesFollowEachOther) {
  VfsHandle* f = VfsOpen(path.c_str(), FILEMODE_WRITE, nullptr);
  ASSERT_NE(f, nullptr);
  PushTable("x", 1);
  ASSERT_EQ(WriteTableFile(L, -1, f, false, false, false), 0);
  VmSetTop(L, 0);
  VmNewTable(L);
  VmPushString(L, "text");
  // 200 characters are enough to make the encoded text longer than one line, so that line breaks
  // appear.
  VmPushString(L, std::string(200, 'q').c_str());
  VmRawSet(L, -3);
  // The first flag selects the Base64 form. The third asks for CR LF breaks, and the second, set
  // for the last table, leaves breaks out; the byte checks below confirm both.
  ASSERT_EQ(WriteTableFile(L, -1, f, true, false, true), 0);
  VmSetTop(L, 0);
  PushTable("z", 3);
  ASSERT_EQ(WriteTableFile(L, -1, f, true, true, false), 0);
  VmSetTop(L, 0);
  VfsClose(f);

  std::string bytes = Contents();
  // The explicit length 20 keeps the zero bytes: four of magic, a type byte, the big-endian length
  // 1, "x", another type byte, eight for 1.0 as a big-endian double (3f f0 and six zeros), and a
  // zero that ends the table.
  EXPECT_EQ(bytes.substr(0, 20), std::string("QZT0\x03\0\0\0\x01x\x02\x3f\xf0\0\0\0\0\0\0\0", 20));
  EXPECT_EQ(bytes.substr(20, 4), "QZT1");
  // The count is eight hexadecimal digits right after the magic at 20, so the encoded text starts
  // at 32.
  unsigned count = std::stoul(bytes.substr(24, 8), nullptr, 16);
  EXPECT_NE(bytes.find("\r\n", 32), std::string::npos);
  EXPECT_EQ(bytes.substr(32 + count, 4), "QZT1");  // the count covers the line breaks
  EXPECT_EQ(bytes.find('\n', 32 + count), std::string::npos);

  f = VfsOpen(path.c_str(), FILEMODE_READ, nullptr);
  SerialInput in;
  in.file = f;
  ASSERT_EQ(ReadAt(in), 0);
  ASSERT_EQ(ReadAt(in), 0);
  ASSERT_EQ(ReadAt(in), 0);
  VfsClose(f);
  // Each read pushes one table, so stack indexes 1 to 3 follow the order in the file.
  ASSERT_EQ(VmGetTop(L), 3);
  VmPushString(L, "text");
  VmRawGet(L, 2);
  EXPECT_EQ(std::string(VmToString(L, -1)), std::string(200, 'q'));
  VmPushString(L, "z");
  VmRawGet(L, 3);
  EXPECT_EQ(VmToNumber(L, -1), 3);
}

TEST_F(TableFilesTest, BrokenFilesGiveTheirErrors) {
  // The zero byte is appended separately because it would end a C string literal. These five bytes
  // are an empty table, which encodes to eight characters.
  std::string inner = "QZT0" + std::string(1, '\0');
  std::string encoded = Encode(inner);
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  } cases[] = {
      {"no magic", "QZF0xxxx", ERR_READTABLE},
      {"short magic", "QZ", ERR_READ},
      {"count no number", "QZT1zzzzzzzz", ERR_FILEFORMAT},
      {"text cut short", "QZT100000010YWJj", ERR_READ},
      {"absurd count", "QZT1ffffffffYWJj", ERR_READ},
      {"no Base64", "QZT100000004!!!!", ERR_BADBASE64},
      {"decoded image without magic", "QZT100000008" + Encode("abcd"), ERR_READTABLE},
      {"decoded stream cut", "QZT100000008" + Encode("QZT0\x02"), ERR_READ},
  };
  // Each image breaks at one stage only. "QZT100000010YWJj", for example, promises 0x10 = 16
  // characters but has 4, so reading fails before any decoding.
  for (const Case& c : cases) {
    Put(c.bytes);
    VfsHandle* f = VfsOpen(path.c_str(), FILEMODE_READ, nullptr);
    SerialInput in;
    in.file = f;
    EXPECT_EQ(ReadAt(in), c.code) << c.what;
    // A failed read must leave nothing behind on the stack, whichever stage it reached.
    EXPECT_EQ(VmGetTop(L), 0) << c.what;
    VfsClose(f);
  }
  char head[16];
  // Magic, eight digits and the terminating zero take 13 of the 16 bytes. This intact image is the
  // counterpart to the broken ones and must load as a table.
  std::snprintf(head, sizeof head, "QZT1%.8x", static_cast<unsigned>(encoded.size()));
  Put(head + encoded);
  VfsHandle* f = VfsOpen(path.c_str(), FILEMODE_READ, nullptr);
  SerialInput in;
  in.file = f;
  EXPECT_EQ(ReadAt(in), 0);
  EXPECT_EQ(VmType(L, -1), VM_TTABLE);
  VfsClose(f);
}

using test::ChunkSource;
using test::ReadChunk;

TEST_F(TableFilesTest, FunctionFilesPlainAndBase64) {
  ChunkSource chunk;
  std::string error;
  ASSERT_TRUE(tools::Assemble(".function\n.registers 2\n.const 7\n  LOADK 0 k0\n  RETURN 0 2 0\n.end\n",
                              &chunk.bytes, &error))
      << error;
  ASSERT_EQ(VmLoad(L, ReadChunk, &chunk, "=test"), 0);
  VfsHandle* f = VfsOpen(path.c_str(), FILEMODE_WRITE, nullptr);
  // Both writes take the function from index 1 and leave it there, so the second can dump it again
  // in Base64.
  ASSERT_EQ(WriteFunctionFile(L, 1, f, false, false, false), 0);
  ASSERT_EQ(WriteFunctionFile(L, 1, f, true, false, false), 0);
  VfsClose(f);
  std::string bytes = Contents();
  EXPECT_EQ(bytes.substr(0, 4), "QZF0");
  // The plain form has a four-byte big-endian length instead of hexadecimal digits. The casts keep
  // bytes from 0x80 up from being sign-extended into the other positions.
  std::size_t n = (static_cast<unsigned char>(bytes[4]) << 24) |
                  (static_cast<unsigned char>(bytes[5]) << 16) | (static_cast<unsigned char>(bytes[6]) << 8) |
                  static_cast<unsigned char>(bytes[7]);
  EXPECT_EQ(bytes.substr(8 + n, 4), "QZF1");
  EXPECT_EQ(bytes.substr(8, 4), "\x1bQZB");  // the engine's own dump follows the length

  // Drops the original function, so the calls below can only run what was read from the file.
  VmSetTop(L, 0);
  f = VfsOpen(path.c_str(), FILEMODE_READ, nullptr);
  SerialInput in;
  in.file = f;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ReadFunctionFile(L, in), 0);
    // The call takes the loaded function off the stack and leaves its result, the constant 7 of
    // the assembled chunk.
    ASSERT_EQ(VmPCall(L, 0, 1, 0), 0);
    EXPECT_EQ(VmToNumber(L, -1), 7);
    VmSetTop(L, 0);
  }
  VfsClose(f);

  struct Case {
    const char* what;
    std::string bytes;
    int code;
  } cases[] = {
      {"table magic", "QZT0x", ERR_READFUNC},
      {"cut body", std::string("QZF0\0\0\0\x10\x1bQZB", 12), ERR_READ},
      {"count no number", "QZF1--------", ERR_FILEFORMAT},
      {"no Base64", "QZF100000004%%%%", ERR_BADBASE64},
  };
  for (const Case& c : cases) {
    Put(c.bytes);
    f = VfsOpen(path.c_str(), FILEMODE_READ, nullptr);
    SerialInput bad;
    bad.file = f;
    EXPECT_EQ(ReadFunctionFile(L, bad), c.code) << c.what;
    EXPECT_EQ(VmGetTop(L), 0) << c.what;
    VfsClose(f);
  }
  // Bytes that are no bytecode: the loader's error.
  Put("QZF100000008" + Encode("junkjunk").substr(0, 8));
  f = VfsOpen(path.c_str(), FILEMODE_READ, nullptr);
  SerialInput junk;
  junk.file = f;
  // Encoding eight bytes gives 12 characters. The first eight are two full groups and decode to
  // "junkju", so Base64 is accepted and the failure comes from loading.
  EXPECT_NE(ReadFunctionFile(L, junk), 0);
  EXPECT_EQ(VmGetTop(L), 0);
  VfsClose(f);
}

}  // namespace
}  // namespace qz
