// Whole files, paths, checksums, the environment and the current directory
// through the dos commands.
#include <unistd.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "libs/dos_fixture.h"
#include "runtime/errors.h"
#include "support/ref_tools.h"
#include "support/tool_output.h"

namespace qz {
namespace {

using testsupport::RandomBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Checks the commands that take whole files, path strings, environment variables or the current
// directory, and the table that registers the library's commands. Most results are compared with
// fixed values; the checksums of a large random file are compared with what md5sum and Python
// compute. The environment and the current directory belong to the whole process, so the test that
// changes them also puts them back. The table test uses no runtime and reads kDosLibrary directly.
class DosMiscTest : public test::DosTest {};

TEST_F(DosMiscTest, PathFunctions) {
  // `b` is the second argument of FullPath; the other commands take one argument and leave it
  // empty.
  struct Case {
    const char* command;
    std::string a, b;
    const char* result;
  };
  // FullPath adds a slash only when the folder part needs one: not after "/" or ":", and not when
  // it is empty. PathPart keeps the final slash, so its result and FilePart's join back into the
  // whole: "a/b/" and "c.txt". A backslash and a colon separate parts too, which is why "a\\b:c"
  // gives "c".
  const Case cases[] = {
      {"FullPath", "dir", "f", "dir/f"},     {"FullPath", "dir/", "f", "dir/f"},
      {"FullPath", "vol:", "f", "vol:f"},    {"FullPath", "", "f", "f"},
      {"PathPart", "a/b/c.txt", "", "a/b/"}, {"PathPart", "c.txt", "", ""},
      {"FilePart", "a\\b:c", "", "c"},       {"FilePart", "a/b/c.txt", "", "c.txt"},
      {"FilePart", "plain", "", "plain"},
  };
  for (const Case& c : cases) {
    const int err =
        std::string(c.command) == "FullPath" ? Call(c.command, {c.a, c.b}) : Call(c.command, {c.a});
    ASSERT_EQ(err, 0) << c.command << " " << c.a;
    EXPECT_EQ(Str(), c.result) << c.command << " " << c.a;
  }
  EXPECT_EQ(Call("PathPart", {std::string(":::chunk0:1*x?")}), ERR_WRONGUSAGE);
  // The joined path would have 1101 characters with its slash; a result that long is refused with
  // ERR_MEM, not cut short.
  EXPECT_EQ(Call("FullPath", {std::string(1000, 'd'), std::string(100, 'f')}), ERR_MEM);
}

TEST_F(DosMiscTest, ChecksumsMatchTheReferenceTools) {
  QZ_REQUIRE_TOOLS("md5sum", "python3");
  WriteFile(dir / "digits", "123456789");
  ASSERT_EQ(Call("CRC32", {dir / "digits"}), 0);
  // This is the standard check value of CRC-32 for these nine digits. It is above 2^31, so a
  // command that returned the sum as a signed 32-bit number would give a negative result here.
  EXPECT_EQ(Num(), 3421780262.0);
  WriteFile(dir / "abc", "abc");
  ASSERT_EQ(Call("MD5", {dir / "abc"}), 0);
  EXPECT_EQ(Str(), "900150983cd24fb0d6963f7d28e17f72");
  // A file of no bytes is valid input and has the well-known MD5 of empty data. Only an empty file
  // name is a usage error, checked at the end.
  WriteFile(dir / "empty", "");
  ASSERT_EQ(Call("MD5", {dir / "empty"}), 0);
  EXPECT_EQ(Str(), "d41d8cd98f00b204e9800998ecf8427e");

  // The seed is fixed, and 200000 bytes are far more than the short inputs above, so the sums have
  // to carry over many blocks.
  WriteFile(dir / "random", RandomBytes(200000, 11));
  ASSERT_EQ(Call("MD5", {dir / "random"}), 0);
  // md5sum prints the 32 hex digits first and the file name after them. If the tool gives no
  // output, the empty string cannot match and the check fails.
  EXPECT_EQ(Str(), test::ToolOutput({"md5sum", dir / "random"}).value_or("").substr(0, 32));
  ASSERT_EQ(Call("CRC32", {dir / "random"}), 0);
  const auto crc = test::ToolOutput(
      {"python3", "-c", "import sys,zlib;print(zlib.crc32(open(sys.argv[1],'rb').read()))", dir / "random"});
  // This has to stop the test, because the next line dereferences the value. A 32-bit sum fits a
  // double exactly, so comparing the parsed decimal text with Num is exact.
  ASSERT_TRUE(crc.has_value());
  EXPECT_EQ(Num(), std::stod(*crc));

  EXPECT_EQ(Call("MD5", {std::string()}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("CRC32", {dir / "missing"}), ERR_READFILE);
}

TEST_F(DosMiscTest, WholeFiles) {
  const std::string data = RandomBytes(40000, 12);
  ASSERT_EQ(Call("StringToFile", {data, dir / "whole"}), 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 40000 binary bytes.
  EXPECT_TRUE(ReadFile(dir / "whole") == data);
  ASSERT_EQ(Call("FileToString", {dir / "whole"}), 0);
  EXPECT_TRUE(Str(1) == data);
  // FileToString returns two results, the contents and their length in bytes.
  EXPECT_EQ(Num(2), 40000);
  EXPECT_EQ(Call("FileToString", {dir / "missing"}), ERR_READFILE);
  EXPECT_EQ(Call("StringToFile", {data, dir / "no/folder/x"}), ERR_WRITEFILE);
  EXPECT_EQ(Call("StringToFile", {data, std::string(":::memory")}), ERR_WRONGUSAGE);
}

TEST_F(DosMiscTest, EnvironmentAndCurrentDirectory) {
  // GetEnv returns the value and a found flag. An unset variable is no error: it gives "" and 0,
  // and the flag is what sets it apart from a variable that is set but empty.
  ASSERT_EQ(Call("GetEnv", {std::string("QZ_DOS_TEST_UNSET")}), 0);
  EXPECT_EQ(Str(1), "");
  EXPECT_EQ(Num(2), 0);
  ASSERT_EQ(Call("SetEnv", {std::string("QZ_DOS_TEST"), std::string("v 1")}), 0);
  ASSERT_EQ(Call("GetEnv", {std::string("QZ_DOS_TEST")}), 0);
  EXPECT_EQ(Str(1), "v 1");
  EXPECT_EQ(Num(2), 1);
  ASSERT_EQ(Call("UnsetEnv", {std::string("QZ_DOS_TEST")}), 0);
  // Asks the process environment itself, so the removal is seen outside the library as well.
  EXPECT_EQ(getenv("QZ_DOS_TEST"), nullptr);
  // Names the system refuses get its own codes.
  EXPECT_EQ(Call("SetEnv", {std::string("A=B"), std::string("x")}), ERR_SETENV);
  EXPECT_EQ(Call("SetEnv", {std::string(""), std::string("x")}), ERR_SETENV);
  EXPECT_EQ(Call("UnsetEnv", {std::string("A=B")}), ERR_UNSETENV);
  EXPECT_EQ(Call("UnsetEnv", {std::string("")}), ERR_UNSETENV);
  // A name with "=" must be refused as a whole, not split into a variable A with a value that
  // starts with B.
  EXPECT_EQ(getenv("A"), nullptr);

  char before[4096];
  // Remembered so that the last line can go back; the current directory is shared by all tests in
  // this process.
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(Call("ChangeDirectory", {dir.path()}), 0);
  ASSERT_EQ(Call("GetCurrentDirectory", {}), 0);
  char real[4096];
  // getcwd reports a path without symbolic links, so the temporary folder's name is resolved
  // before the two are compared.
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(Str(), real);
  // A failure is reported, and the old directory stays.
  EXPECT_EQ(Call("ChangeDirectory", {dir / "missing"}), ERR_LOCK2);
  // The error detail holds the path that failed, which is how a message can name it.
  EXPECT_EQ(std::string(GetErrorDetail()), dir / "missing");
  ASSERT_EQ(Call("GetCurrentDirectory", {}), 0);
  EXPECT_EQ(Str(), real);
  // Done with the system call directly, so the return does not depend on the command under test.
  ASSERT_EQ(chdir(before), 0);
}

// The library's command table in its registration order: the error
// reporter and the command lists name commands by their place in it.
TEST(DosRegistration, TheCommandTableHasItsRowsInOrder) {
  // A new, removed or moved command has to be changed here at the same place as in the table, and
  // the count below kept in step.
  const std::vector<std::string> expected = {"OpenFile",
                                             "Eof",
                                             "ReadChr",
                                             "ReadLine",
                                             "ReadString",
                                             "Seek",
                                             "WriteChr",
                                             "WriteLine",
                                             "WriteString",
                                             "Exists",
                                             "FileSize",
                                             "PathPart",
                                             "FilePart",
                                             "MakeDirectory",
                                             "GetVolumeInfo",
                                             "DeleteFile",
                                             "Execute",
                                             "Run",
                                             "ChangeDirectory",
                                             "GetVolumeName",
                                             "CloseFile",
                                             "ReadDirectory",
                                             "FullPath",
                                             "CopyFile",
                                             "Rename",
                                             "IsDirectory",
                                             "CRC32",
                                             "WriteShort",
                                             "WriteInt",
                                             "WriteFloat",
                                             "ReadShort",
                                             "ReadInt",
                                             "ReadFloat",
                                             "FilePos",
                                             "MatchPattern",
                                             "FlushFile",
                                             "SetIOMode",
                                             "GetFileAttributes",
                                             "SetFileAttributes",
                                             "GetTempFileName",
                                             "FileLength",
                                             "CompressFile",
                                             "DecompressFile",
                                             "OpenDirectory",
                                             "CloseDirectory",
                                             "NextDirectoryEntry",
                                             "WriteFunction",
                                             "ReadFunction",
                                             "DefineVirtualFile",
                                             "ReadTable",
                                             "WriteTable",
                                             "GetCurrentDirectory",
                                             "ApplyPatch",
                                             "DefineVirtualFileFromString",
                                             "UndefineVirtualStringFile",
                                             "FileToString",
                                             "StringToFile",
                                             "GetEnv",
                                             "SetEnv",
                                             "UnsetEnv",
                                             "MD5",
                                             "FileLines",
                                             "FileAttributes",
                                             "GetAsset",
                                             "ReadByte",
                                             "WriteByte",
                                             "ReadBytes",
                                             "WriteBytes",
                                             "DirectoryItems",
                                             "MoveFile",
                                             "UseCarriageReturn"};
  std::vector<std::string> names;
  // The table has no stored length: a row with a null name ends it, so that row must stay last.
  for (const VmCommandEntry* row = kDosLibrary.commands; row->name; ++row) {
    names.push_back(row->name);
    EXPECT_NE(row->handler, nullptr) << row->name;
  }
  // Checked apart from the names, so that a wrong number of rows shows at once without comparing
  // two long lists.
  EXPECT_EQ(names.size(), 71u);
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace qz
