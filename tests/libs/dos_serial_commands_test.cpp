// WriteTable/ReadTable and the function commands on open files: exact
// bytes, Base64 text against coreutils, several tables in one file, and
// the errors of broken files.
#include <string>

#include "base/error_codes.h"
#include "libs/dos_fixture.h"
#include "runtime/errors.h"
#include "support/ref_tools.h"
#include "support/tool_output.h"

namespace qz {
namespace {

using test::Global;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Writes script tables to files with WriteTable and reads them back with ReadTable, checking both
// the exact bytes and the values. MakeTable builds a global table that a command then receives by
// its name through Global, and Field looks up a number in a table that ReadTable left on the VM
// stack. Files are addressed by number, so a file has to be opened in the right mode before the
// command and closed before its bytes are compared.
class DosSerialTest : public test::DosTest {
 protected:
  // Makes the global table `name` with string keys and number values.
  void MakeTable(const char* name, std::initializer_list<std::pair<std::string, double>> pairs) {
    // The name goes below the table on the stack, since VmSetTable at the end takes the key and
    // the value above it.
    VmPushString(L, name);
    VmNewTable(L);
    for (const auto& [key, value] : pairs) {
      VmPushLString(L, key.data(), key.size());
      VmPushNumber(L, value);
      // With key and value pushed, the new table is third from the top.
      VmRawSet(L, -3);
    }
    VmSetTable(L, VM_GLOBALSINDEX);
  }
  // `table` must be counted from the bottom of the stack, as the key pushed here would shift an
  // index counted from the top. A missing or non-number field gives -999, a value these tests do
  // not store.
  double Field(int table, const std::string& key) {
    VmPushLString(L, key.data(), key.size());
    VmRawGet(L, table);
    const double v = VmType(L, -1) == VM_TNUMBER ? VmToNumber(L, -1) : -999;
    VmSetTop(L, -2);
    return v;
  }
};

TEST_F(DosSerialTest, TableFileBytesAndBase64Text) {
  QZ_REQUIRE_TOOLS("base64");
  MakeTable("t", {{"x", 1}});
  Open(1, dir / "plain", MODE_WRITE);
  ASSERT_EQ(Call("WriteTable", {1.0, Global{"t"}}), 0);
  ASSERT_EQ(Call("CloseFile", {1.0}), 0);
  // After the magic come marker 3 for a string key, its length 1 in four bytes, "x", marker 2 for
  // a number, 1.0 as a big-endian double (3F F0 and six zeros) and a closing zero: 4+1+4+1+1+8+1 =
  // 20 bytes.
  const std::string image = std::string("QZT0\x03\0\0\0\x01x\x02\x3F\xF0\0\0\0\0\0\0\0", 20);
  EXPECT_EQ(ReadFile(dir / "plain"), image);

  // A table big enough for several lines of Base64 text.
  MakeTable("big", {{std::string(100, 'k'), 1}, {std::string(90, 'j'), 2}});
  Open(1, dir / "big.bin", MODE_WRITE);
  ASSERT_EQ(Call("WriteTable", {1.0, Global{"big"}}), 0);
  ASSERT_EQ(Call("CloseFile", {1.0}), 0);
  auto text = test::ToolOutput({"base64", "-w", "72", dir / "big.bin"});
  ASSERT_TRUE(text.has_value());
  text->pop_back();  // no break follows the last line
  char count[16];
  for (bool crlf : {false, true}) {
    std::string expected = *text;
    if (crlf) {
      // The insert moves the line feed to at + 1, so the search goes on at at + 2; from at + 1 it
      // would find the same one for ever.
      for (std::size_t at = expected.find('\n'); at != std::string::npos; at = expected.find('\n', at + 2)) {
        expected.insert(at, "\r");
      }
    }
    // The count covers the line breaks too. The binary image has 223 bytes, thus 300 Base64
    // characters in five lines: with four LF breaks 304, written 00000130, and with CR LF 308,
    // written 00000134.
    std::snprintf(count, sizeof count, "%.8x", static_cast<unsigned>(expected.size()));
    ASSERT_EQ(Call("UseCarriageReturn", {crlf ? 1.0 : 0.0}), 0);
    Open(1, dir / "b64", MODE_WRITE);
    ASSERT_EQ(Call("WriteTable", {1.0, Global{"big"}, 1.0}), 0);
    ASSERT_EQ(Call("CloseFile", {1.0}), 0);
    // The Base64 text encodes the whole binary file, its own "QZT0" included, behind the outer
    // "QZT1" and the count.
    EXPECT_EQ(ReadFile(dir / "b64"), "QZT1" + std::string(count) + expected) << (crlf ? "CR LF" : "LF");
    Open(1, dir / "b64", MODE_READ);
    ASSERT_EQ(Call("ReadTable", {1.0}), 0);
    EXPECT_EQ(Field(1, std::string(90, 'j')), 2);
  }
}

TEST_F(DosSerialTest, MixedTablesReadBackInOrder) {
  MakeTable("a", {{"n", 1}});
  MakeTable("b", {{"n", 2}});
  MakeTable("c", {{"n", 3}});
  Open(1, dir / "mixed", MODE_WRITE);
  ASSERT_EQ(Call("WriteTable", {1.0, Global{"a"}}), 0);
  ASSERT_EQ(Call("WriteTable", {1.0, Global{"b"}, 1.0}), 0);
  ASSERT_EQ(Call("WriteTable", {1.0, Global{"c"}, 1.0, 1.0}), 0);
  ASSERT_EQ(Call("CloseFile", {1.0}), 0);
  Open(1, dir / "mixed", MODE_READ);
  for (double n : {1.0, 2.0, 3.0}) {
    // ReadTable is not told which form comes next. It must also stop exactly at the end of each
    // table, or the next magic would not be found.
    ASSERT_EQ(Call("ReadTable", {1.0}), 0);
    EXPECT_EQ(Field(1, "n"), n);
  }
  EXPECT_EQ(Call("ReadTable", {1.0}), ERR_READ);
}

TEST_F(DosSerialTest, OverlongKeyIsRefusedWhenWriting) {
  MakeTable("ok", {{std::string(256, 'k'), 1}});
  MakeTable("long", {{std::string(257, 'k'), 1}});
  Open(1, dir / "keys", MODE_WRITE);
  ASSERT_EQ(Call("WriteTable", {1.0, Global{"ok"}}), 0);
  EXPECT_EQ(Call("WriteTable", {1.0, Global{"long"}}), ERR_WRONGUSAGE);
  EXPECT_EQ(std::string(GetErrorDetail()), std::string(257, 'k'));
  ASSERT_EQ(Call("CloseFile", {1.0}), 0);
  // The refused write must not spoil the table written before it, which is still read back whole.
  Open(1, dir / "keys", MODE_READ);
  ASSERT_EQ(Call("ReadTable", {1.0}), 0);
  EXPECT_EQ(Field(1, std::string(256, 'k')), 1);
}

TEST_F(DosSerialTest, BrokenFilesAndWrongDirections) {
  struct Case {
    const char* what;
    const char* command;
    std::string bytes;
    int error;
  };
  // The explicit lengths keep zero bytes in the data. "cut table" ends after two of the four bytes
  // of a key length; in the Base64 cases the count 00000004 matches the four characters, so only
  // the characters themselves are wrong.
  const Case cases[] = {
      {"no table magic", "ReadTable", "QZTX\0", ERR_READTABLE},
      {"unknown key marker", "ReadTable", std::string("QZT0\x07", 5), ERR_FILEFORMAT},
      {"unknown value marker", "ReadTable", std::string("QZT0\x02\0\0\0\0\0\0\0\0\x09", 14), ERR_FILEFORMAT},
      {"cut table", "ReadTable", std::string("QZT0\x03\0\0", 7), ERR_READ},
      {"bad Base64", "ReadTable", "QZT100000004ab*d", ERR_BADBASE64},
      {"no function magic", "ReadFunction", "QZT0\0", ERR_READFUNC},
      {"bad function Base64", "ReadFunction", "QZF100000004!!!!", ERR_BADBASE64},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "broken", c.bytes);
    Open(1, dir / "broken", MODE_READ);
    EXPECT_EQ(Call(c.command, {1.0}), c.error) << c.what;
  }
  MakeTable("t", {{"x", 1}});
  // File 1 is still the last broken file, opened for reading by the loop above.
  EXPECT_EQ(Call("WriteTable", {1.0, Global{"t"}}), ERR_READONLY);
  Open(2, dir / "w", MODE_WRITE);
  EXPECT_EQ(Call("ReadTable", {2.0}), ERR_WRITEONLY);
  EXPECT_EQ(Call("ReadFunction", {2.0}), ERR_WRITEONLY);
}

}  // namespace
}  // namespace qz
