// Open files through the dos commands: opening and its errors, lines,
// binary numbers, positions, UTF-8, attributes and the line iterator.
#include <dirent.h>
#include <sys/stat.h>

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "libs/dos_fixture.h"

namespace qz {
namespace {

using test::Nil;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Drives the file commands through the fixture's Call, which returns 0 or an error code and leaves
// results on the stack for Str and Num. Call clears the stack first, so a result has to be read or
// copied before the next command runs. The files a test reads are made with WriteFile in the
// fixture's temporary folder. Those a command has written are checked with ReadFile, after
// CloseFile has ended the stream. Streams are named by a number the test picks, or by a light
// userdata handle when the ID is nil.
class DosFilesTest : public test::DosTest {};

// The count includes "." and ".." and the descriptor opendir itself holds, so it means something
// only when compared with another call. It is 0 when /proc/self/fd cannot be opened.
int OpenDescriptors() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

TEST_F(DosFilesTest, OpenFileIdsModesAndErrors) {
  const std::string path = dir / "f.txt";
  WriteFile(path, "abc");
  ASSERT_EQ(Call("OpenFile", {Nil{}, path}), 0);
  ASSERT_EQ(VmType(L, 1), VM_TLIGHTUSERDATA);
  // The handle is copied out of the VM now because the next Call empties the stack.
  void* automatic = VmToUserdata(L, 1);
  ASSERT_EQ(Call("ReadByte", {automatic}), 0);
  EXPECT_EQ(Num(), 'a');
  ASSERT_EQ(Call("CloseFile", {automatic}), 0);
  // The two kinds of ID fail differently: a handle that is already closed gives ERR_FINDARRAY, a
  // number with no open file gives ERR_FINDFILE.
  EXPECT_EQ(Call("CloseFile", {automatic}), ERR_FINDARRAY);
  EXPECT_EQ(Call("CloseFile", {7.0}), ERR_FINDFILE);

  // Each row is one OpenFile call that has to fail; `what` only labels the failure message.
  struct Case {
    const char* what;
    std::string name;
    double mode;
    int error;
  };
  const Case cases[] = {
      {"unknown mode", path, 1007, ERR_WRONGUSAGE},
      {"empty name", "", MODE_READ, ERR_WRONGUSAGE},
      {"memory descriptor", ":::memory0123", MODE_READ, ERR_WRONGUSAGE},
      {"missing file", dir / "missing", MODE_READ, ERR_READFILE},
      {"unwritable place", dir / "no/such/folder", MODE_WRITE, ERR_WRITEFILE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call("OpenFile", {1.0, c.name, c.mode}), c.error) << c.what;
  }

  // A numeric ID opened twice closes the first stream first.
  Open(1, path, MODE_READ);
  Open(1, path, MODE_READ);
  // Without a count ReadBytes takes everything up to the end, so the ReadByte that follows has
  // nothing left and reports ERR_READ.
  ASSERT_EQ(Call("ReadBytes", {1.0}), 0);
  EXPECT_EQ(Str(), "abc");
  EXPECT_EQ(Call("ReadByte", {1.0}), ERR_READ);
  // The direction is checked per stream: writing to a MODE_READ stream gives ERR_READONLY, and
  // reading from a MODE_WRITE stream gives ERR_WRITEONLY.
  EXPECT_EQ(Call("WriteByte", {1.0, 65.0}), ERR_READONLY);

  Open(2, dir / "out", MODE_WRITE);
  EXPECT_EQ(Call("ReadLine", {2.0}), ERR_WRITEONLY);
  EXPECT_EQ(Call("ReadByte", {2.0}), ERR_WRITEONLY);
}

TEST_F(DosFilesTest, ReadLineDropsCarriageReturnsAndHasNoLengthLimit) {
  const std::string longLine(5000, 'z');
  // A carriage return is dropped in the middle of a line too, so "x\ry" comes back as "xy". The
  // long line has no newline after it and must still be returned whole.
  WriteFile(dir / "lines", "a\r\nb\nx\ry\n" + longLine);
  Open(1, dir / "lines", MODE_READ);
  for (const std::string& expected : {std::string("a"), std::string("b"), std::string("xy"), longLine}) {
    ASSERT_EQ(Call("ReadLine", {1.0}), 0);
    EXPECT_EQ(Str(), expected);
  }
  // At the end of the file ReadLine succeeds with an empty string, just as for an empty line; only
  // Eof tells the two apart.
  ASSERT_EQ(Call("ReadLine", {1.0}), 0);
  EXPECT_EQ(Str(), "");
  ASSERT_EQ(Call("Eof", {1.0}), 0);
  EXPECT_EQ(Num(), 1);
}

// The same lines from a plain file, a file written and read back through
// one handle, a string file in memory and a slice of a file (which must
// stop at the slice's end): zero bytes stay, positions follow the lines.
TEST_F(DosFilesTest, ReadLineReadsEveryKindOfFileAlike) {
  // The length 14 is given because the text holds a zero byte, where a plain C string would end: 5
  // bytes for "one\r\n", 4 for "t\0o\n", 1 for the empty line and 4 for "last".
  const std::string text = std::string("one\r\nt\0o\n\nlast", 14);
  const std::vector<std::string> lines = {"one", std::string("t\0o", 3), "", "last", ""};
  WriteFile(dir / "plain", text);
  // "HEAD" fills offsets 0 to 3, so the slice starts at 4 and is 14 bytes long. A read that ran
  // past its end would return "tail" instead of the final empty string.
  WriteFile(dir / "sliced", "HEAD" + text + "\ntail");
  ASSERT_EQ(Call("DefineVirtualFileFromString", {text, std::string("s.txt")}), 0);
  // The virtual file's name is a result on the stack, so it is saved before the next Call clears
  // it.
  const std::string inMemory = Str();
  ASSERT_EQ(Call("DefineVirtualFile", {dir / "sliced", 4.0, double(text.size()), std::string("v.txt")}), 0);
  const std::string slice = Str();
  Open(4, dir / "rw", MODE_READWRITE);
  ASSERT_EQ(Call("WriteBytes", {4.0, text}), 0);
  // Writing left the position at the end; without this seek file 4 would have no lines to read.
  ASSERT_EQ(Call("Seek", {4.0, 0.0}), 0);
  Open(1, dir / "plain", MODE_READ);
  Open(2, inMemory, MODE_READ);
  Open(3, slice, MODE_READ);
  for (double id : {1.0, 2.0, 3.0, 4.0}) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(Call("ReadLine", {id}), 0) << id;
      EXPECT_EQ(Str(), lines[i]) << "file " << id << " line " << i;
      if (i == 0) {
        // The position counts the dropped carriage return: three letters plus "\r\n" make 5,
        // although the line returned has only three characters.
        ASSERT_EQ(Call("FilePos", {id}), 0);
        EXPECT_EQ(Num(), 5) << id;
      }
    }
    ASSERT_EQ(Call("Eof", {id}), 0);
    EXPECT_EQ(Num(), 1) << id;
  }
  // A write after reading lines goes where the reading stopped.
  Open(1, dir / "plain", MODE_READWRITE);
  ASSERT_EQ(Call("ReadLine", {1.0}), 0);
  // The first line ends at offset 5, so the X replaces the "t" there. The next ReadLine goes on at
  // offset 6 and returns the zero byte and "o", and the final file is the first five bytes, X, and
  // the text from offset 6.
  ASSERT_EQ(Call("WriteBytes", {1.0, std::string("X")}), 0);
  ASSERT_EQ(Call("ReadLine", {1.0}), 0);
  EXPECT_EQ(Str(), std::string("\0o", 2));
  ASSERT_EQ(Call("CloseFile", {1.0}), 0);
  EXPECT_EQ(ReadFile(dir / "plain"), "one\r\nX" + text.substr(6));
}

// Lines are found inside the stream's buffer: other reads and seeks between
// them must see the same position, also where lines cross a buffer refill.
TEST_F(DosFilesTest, ReadLineKeepsItsPlaceAmongOtherReadsAcrossBufferRefills) {
  std::string text;
  std::vector<std::string> lines;
  for (int i = 0; text.size() < 20000; ++i) {
    // Lengths run from 0 to at most 699 and the letter changes with each line, so a read that
    // starts at the wrong place gives a visibly different string.
    lines.push_back(std::string(static_cast<std::size_t>(i * 37 % 700), static_cast<char>('a' + i % 26)));
    text += lines.back() + "\n";
  }
  WriteFile(dir / "mixed", text);
  Open(1, dir / "mixed", MODE_READ);
  // Offset of the current line's first byte. It moves on only after the line has been read, by its
  // length plus one for the newline, so the seek below can use it to go back.
  std::size_t offset = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i % 3 == 1 && lines[i].size() >= 3) {
      // The line read in three ways: one byte, two bytes, then the rest.
      ASSERT_EQ(Call("ReadByte", {1.0}), 0);
      EXPECT_EQ(Num(), static_cast<unsigned char>(lines[i][0])) << i;
      ASSERT_EQ(Call("ReadBytes", {1.0, 2.0}), 0);
      EXPECT_EQ(Str(), lines[i].substr(1, 2)) << i;
      ASSERT_EQ(Call("ReadLine", {1.0}), 0);
      EXPECT_EQ(Str(), lines[i].substr(3)) << i;
    } else if (i % 3 == 2) {
      // Back to the line's start by a seek, then the line twice.
      ASSERT_EQ(Call("ReadLine", {1.0}), 0);
      EXPECT_EQ(Str(), lines[i]) << i;
      ASSERT_EQ(Call("Seek", {1.0, double(offset)}), 0);
      ASSERT_EQ(Call("ReadLine", {1.0}), 0);
      EXPECT_EQ(Str(), lines[i]) << i;
    } else {
      ASSERT_EQ(Call("ReadLine", {1.0}), 0);
      EXPECT_EQ(Str(), lines[i]) << i;
    }
    offset += lines[i].size() + 1;
    ASSERT_EQ(Call("FilePos", {1.0}), 0);
    // This stops the test at the first wrong position, since each later line would then fail as
    // well.
    ASSERT_EQ(Num(), double(offset)) << i;
  }
  ASSERT_EQ(Call("Eof", {1.0}), 0);
  EXPECT_EQ(Num(), 1);
}

TEST_F(DosFilesTest, WritesLinesAndNumbersInBothByteOrders) {
  const std::string path = dir / "bin";
  Open(1, path, MODE_WRITE);
  // The argument is an on/off switch, not a file ID: file 1 gets "t\r\n" while it is on and "u\n"
  // after it is set to 0.
  ASSERT_EQ(Call("UseCarriageReturn", {1.0}), 0);
  ASSERT_EQ(Call("WriteLine", {1.0, std::string("t")}), 0);
  ASSERT_EQ(Call("UseCarriageReturn", {0.0}), 0);
  ASSERT_EQ(Call("WriteLine", {1.0, std::string("u")}), 0);
  // The default order puts the high byte first, so -2 becomes FF FF FF FE. The third argument 1 in
  // the next call reverses it to FE FF FF FF.
  ASSERT_EQ(Call("WriteInt", {1.0, -2.0}), 0);
  ASSERT_EQ(Call("WriteInt", {1.0, -2.0, 1.0}), 0);
  ASSERT_EQ(Call("WriteShort", {1.0, 65534.0}), 0);
  // Size 4 writes a single-precision number, 3F C0 00 00 for 1.5; without a size eight bytes are
  // written. Size 5 is refused and adds nothing to the file.
  ASSERT_EQ(Call("WriteFloat", {1.0, 1.5, 4.0}), 0);
  ASSERT_EQ(Call("WriteFloat", {1.0, 1.5}), 0);
  EXPECT_EQ(Call("WriteFloat", {1.0, 1.5, 5.0}), ERR_WRONGUSAGE);
  ASSERT_EQ(Call("WriteBytes", {1.0, std::string("hello"), 2.0}), 0);
  // A count above the string's length is an error and writes nothing, so the file ends with the
  // "he" of the call before.
  EXPECT_EQ(Call("WriteBytes", {1.0, std::string("hi"), 3.0}), ERR_STRTOOSHORT);
  ASSERT_EQ(Call("CloseFile", {1.0}), 0);
  // The pieces with zero bytes need explicit lengths, or they would be cut at the first zero.
  const std::string expected = std::string("t\r\nu\n") + "\xFF\xFF\xFF\xFE" + "\xFE\xFF\xFF\xFF" +
                               "\xFF\xFE" + std::string("\x3F\xC0\x00\x00", 4) +
                               std::string("\x3F\xF8\0\0\0\0\0\0", 8) + "he";
  EXPECT_EQ(ReadFile(path), expected);

  Open(1, path, MODE_READ);
  // The two text lines take 3 + 2 bytes, so the first integer starts at offset 5.
  ASSERT_EQ(Call("Seek", {1.0, 5.0}), 0);
  ASSERT_EQ(Call("ReadInt", {1.0}), 0);
  EXPECT_EQ(Num(), -2);
  ASSERT_EQ(Call("ReadInt", {1.0, 1.0}), 0);
  EXPECT_EQ(Num(), -2);
  ASSERT_EQ(Call("ReadShort", {1.0}), 0);
  // Shorts are read as unsigned: FF FE is 65534, not -2.
  EXPECT_EQ(Num(), 65534);
  ASSERT_EQ(Call("ReadFloat", {1.0, 4.0}), 0);
  EXPECT_EQ(Num(), 1.5);
  // The refused size must consume nothing, because the next read expects the eight-byte number at
  // this same position.
  EXPECT_EQ(Call("ReadFloat", {1.0, 5.0}), ERR_WRONGUSAGE);
  ASSERT_EQ(Call("ReadFloat", {1.0}), 0);
  EXPECT_EQ(Num(), 1.5);
}

TEST_F(DosFilesTest, SeekPositionsAndLength) {
  WriteFile(dir / "ten", "0123456789");
  Open(1, dir / "ten", MODE_READ);
  ASSERT_EQ(Call("Seek", {1.0, -1.0}), 0);  // EOF from the start: the end
  ASSERT_EQ(Call("FilePos", {1.0}), 0);
  EXPECT_EQ(Num(), 10);
  ASSERT_EQ(Call("Seek", {1.0, -1.0, 2.0}), 0);  // one byte before the end
  ASSERT_EQ(Call("ReadByte", {1.0}), 0);
  EXPECT_EQ(Num(), '9');
  // Mode 0 counts from the current position: after reading "9" it is 10, so -3 leads to 7 and the
  // next two bytes are "78".
  ASSERT_EQ(Call("Seek", {1.0, -3.0, 0.0}), 0);
  ASSERT_EQ(Call("ReadBytes", {1.0, 2.0}), 0);
  EXPECT_EQ(Str(), "78");
  ASSERT_EQ(Call("FileLength", {1.0}), 0);
  EXPECT_EQ(Num(), 10);
  EXPECT_EQ(Call("Seek", {1.0, 0.0, 7.0}), ERR_SEEKFILE);  // no such mode
  // Only one byte is left after offset 9. A count the file cannot fill is an error, not a shorter
  // result.
  EXPECT_EQ(Call("ReadBytes", {1.0, 20.0}), ERR_READ);
}

// Positions, lengths and values no integer holds are refused with a code and
// leave the file where it was; negative lengths of any size read nothing.
TEST_F(DosFilesTest, NumbersNoIntegerHoldsAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  WriteFile(dir / "ten", "0123456789");
  Open(1, dir / "ten", MODE_READ);
  // A position other than 0 or the end, so that a refused command which moved the file would show
  // in the FilePos check after each case.
  ASSERT_EQ(Call("Seek", {1.0, 4.0}), 0);
  // The limits are tried from both sides. 9223372036854775808 is 2^63, one more than a signed
  // 64-bit integer holds, and is out of range; 2^53 and 2^32 fit, so those reads fail only because
  // the file is too short.
  struct Case {
    const char* command;
    double value;
    int code;
  } cases[] = {
      {"Seek", 1e308, ERR_SEEKFILE},
      {"Seek", -1e308, ERR_SEEKFILE},
      {"Seek", inf, ERR_SEEKFILE},
      {"Seek", nan, ERR_SEEKFILE},
      {"Seek", 9223372036854775808.0, ERR_SEEKFILE},
      {"ReadBytes", 1e308, ERR_OUTOFRANGE},
      {"ReadBytes", inf, ERR_OUTOFRANGE},
      {"ReadBytes", nan, ERR_OUTOFRANGE},
      {"ReadBytes", 9007199254740992.0, ERR_READ},  // more than the file has left
      {"ReadString", 1e308, ERR_OUTOFRANGE},
      {"ReadString", nan, ERR_OUTOFRANGE},
      {"ReadString", 4294967296.0, ERR_READ},
  };
  for (const Case& c : cases) {
    // ReadString counts bytes here (encoding 0).
    const int code = std::string(c.command) == "ReadString" ? Call(c.command, {1.0, c.value, 0.0})
                                                            : Call(c.command, {1.0, c.value});
    EXPECT_EQ(code, c.code) << c.command << " " << c.value;
    ASSERT_EQ(Call("FilePos", {1.0}), 0);
    EXPECT_EQ(Num(), 4) << c.command << " " << c.value;
  }
  EXPECT_EQ(Call("Seek", {1.0, 0.0, 1e308}), ERR_SEEKFILE);
  EXPECT_EQ(Call("Seek", {1.0, 0.0, nan}), ERR_SEEKFILE);
  for (double below : {-1.0, -1e308, -inf}) {
    ASSERT_EQ(Call("ReadBytes", {1.0, below}), 0) << below;
    EXPECT_EQ(Str(), "") << below;
    ASSERT_EQ(Call("ReadString", {1.0, below, 0.0}), 0) << below;
    EXPECT_EQ(Str(), "") << below;
  }
  ASSERT_EQ(Call("ReadString", {1.0, 2.9, 0.0}), 0);  // truncated: two bytes
  // Offsets 4 and 5: none of the refused or negative reads above has moved the position.
  EXPECT_EQ(Str(), "45");

  Open(2, dir / "out", MODE_WRITE);
  for (const char* command : {"WriteByte", "WriteShort", "WriteInt", "WriteChr"}) {
    EXPECT_EQ(Call(command, {2.0, nan}), ERR_OUTOFRANGE) << command;
    EXPECT_EQ(Call(command, {2.0, 1e308}), ERR_OUTOFRANGE) << command;
  }
  EXPECT_EQ(Call("WriteBytes", {2.0, std::string("abc"), nan}), ERR_OUTOFRANGE);
  EXPECT_EQ(Call("WriteBytes", {2.0, std::string("abc"), 1e308}), ERR_OUTOFRANGE);
  EXPECT_EQ(Call("WriteString", {2.0, std::string("abc"), inf}), ERR_OUTOFRANGE);
  EXPECT_EQ(Call("WriteFloat", {2.0, 1.0, nan}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("WriteInt", {2.0, 4294967295.0}), 0);                  // a word: FF FF FF FF
  EXPECT_EQ(Call("WriteBytes", {2.0, std::string("abc"), -1e308}), 0);  // the whole string
  ASSERT_EQ(Call("CloseFile", {2.0}), 0);
  // The literal is split because a hex escape takes in all hex digits that follow, and "abc" would
  // become part of the last \xFF.
  EXPECT_EQ(ReadFile(dir / "out"), std::string("\xFF\xFF\xFF\xFF"
                                               "abc"));
}

TEST_F(DosFilesTest, Utf8ReadsAndWrites) {
  WriteFile(dir / "sig", "\xEF\xBB\xBFh\xC3\xA9");
  Open(1, dir / "sig", MODE_READ);
  // The last argument picks the encoding, 1 for UTF-8 and 0 for bytes, and a count of 0 reads to
  // the end. In UTF-8 the three signature bytes at the file's start are left out of the result.
  ASSERT_EQ(Call("ReadString", {1.0, 0.0, 1.0}), 0);
  EXPECT_EQ(Str(), "h\xC3\xA9");
  ASSERT_EQ(Call("Seek", {1.0, 0.0}), 0);
  ASSERT_EQ(Call("ReadBytes", {1.0}), 0);
  EXPECT_EQ(Str().size(), 6u);
  ASSERT_EQ(Call("Seek", {1.0, 0.0}), 0);
  ASSERT_EQ(Call("ReadChr", {1.0, 1.0}), 0);  // the signature is skipped
  EXPECT_EQ(Num(), 'h');
  ASSERT_EQ(Call("ReadChr", {1.0, 1.0}), 0);
  EXPECT_EQ(Num(), 0xE9);
  ASSERT_EQ(Call("Seek", {1.0, 0.0}), 0);
  ASSERT_EQ(Call("ReadString", {1.0, 2.0, 1.0}), 0);  // two characters
  EXPECT_EQ(Str(), "h\xC3\xA9");
  ASSERT_EQ(Call("Seek", {1.0, 3.0}), 0);
  ASSERT_EQ(Call("ReadString", {1.0, 0.0, 0.0}), 0);  // bytes in ISO-8859-1 mode
  EXPECT_EQ(Str(), "h\xC3\xA9");

  WriteFile(dir / "bad", "\xC0\xAF");
  Open(2, dir / "bad", MODE_READ);
  // C0 AF is an overlong form, which UTF-8 forbids.
  EXPECT_EQ(Call("ReadChr", {2.0, 1.0}), ERR_INVALIDUTF8);

  Open(3, dir / "out", MODE_WRITE);
  // C3 announces a second byte from 80 to BF, and 28 is not one. Bad text in an argument has its
  // own code, apart from bad text in a file.
  EXPECT_EQ(Call("WriteString", {3.0, std::string("\xC3\x28"), 0.0, 1.0}), ERR_INVALIDUTF8ARG);
  EXPECT_EQ(Call("WriteChr", {3.0, 0.0, 1.0}), ERR_WRONGUSAGE);
  ASSERT_EQ(Call("WriteChr", {3.0, 0x20ACu * 1.0, 1.0}), 0);
  // Counts are in characters: two of them are the three bytes 68 C3 A9, and the x stays out. The
  // next call asks for three from a string of three bytes but two characters, and is refused.
  ASSERT_EQ(Call("WriteString", {3.0, std::string("h\xC3\xA9x"), 2.0, 1.0}), 0);
  EXPECT_EQ(Call("WriteString", {3.0, std::string("h\xC3\xA9"), 3.0, 1.0}), ERR_STRTOOSHORT);
  ASSERT_EQ(Call("CloseFile", {3.0}), 0);
  EXPECT_EQ(ReadFile(dir / "out"), "\xE2\x82\xACh\xC3\xA9");
}

TEST_F(DosFilesTest, FileAttributesOfAnOpenFile) {
  WriteFile(dir / "a", "12345");
  chmod((dir / "a").c_str(), 0640);
  Open(1, dir / "a", MODE_READ);
  ASSERT_EQ(Call("FileAttributes", {1.0}), 0);
  ASSERT_EQ(VmType(L, 1), VM_TTABLE);
  // Returns a field of the table at index 1 as text. Numbers pass through std::to_string, so the
  // expected values are built the same way: 5 becomes "5.000000". The stack is cut back to the
  // table for the next lookup.
  auto field = [&](const char* key) {
    VmPushString(L, key);
    VmRawGet(L, 1);
    std::string s = VmType(L, -1) == VM_TSTRING ? VmToString(L, -1) : std::to_string(VmToNumber(L, -1));
    VmSetTop(L, 1);
    return s;
  };
  EXPECT_EQ(field("type"), std::to_string(0.0));
  EXPECT_EQ(field("size"), std::to_string(5.0));
  EXPECT_EQ(field("flags"), std::to_string(1.0 + 2 + 512));
  const std::regex date(
      "[0-3][0-9]-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-[0-9]{4} "
      "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
  EXPECT_TRUE(std::regex_match(field("time"), date)) << field("time");
  EXPECT_TRUE(std::regex_match(field("lastaccesstime"), date));
  EXPECT_NE(field("path").find("/a"), std::string::npos);
}

TEST_F(DosFilesTest, FileLinesIteratesEveryLineAndClosesItsStream) {
  const std::string longLine(3000, 'q');
  WriteFile(dir / "three", "abc\r\ndef\n" + longLine + "\n");
  const int before = OpenDescriptors();
  ASSERT_EQ(Call("FileLines", {dir / "three"}), 0);
  ASSERT_EQ(VmType(L, 1), VM_TFUNCTION);
  std::vector<std::string> lines;
  // Five rounds are more than the three lines need, so an iterator that never ends fails the
  // comparison instead of hanging the test.
  for (int i = 0; i < 5; ++i) {
    // VmPCall removes the function it calls, so a copy is pushed and the iterator stays at index
    // 1.
    VmPushValue(L, 1);
    ASSERT_EQ(VmPCall(L, 0, 1, 0), 0);
    if (VmType(L, -1) != VM_TSTRING) break;
    lines.push_back(VmToString(L, -1));
    VmSetTop(L, 1);
  }
  // The newline after the last line adds no empty line here, unlike repeated ReadLine calls, which
  // return "" at the end.
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "def", longLine}));
  // No CloseFile was called; reaching the end has to release the descriptor.
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(Call("FileLines", {dir / "missing"}), ERR_READFILE);
}

}  // namespace
}  // namespace qz
