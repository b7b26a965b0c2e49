// The preferences file: "PRFS" and a table stream in
// HOME/.quazelite-kit/preferences, named by the applet identifier; the
// LoadPrefs, SavePrefs and DeletePrefs commands.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "base/error_codes.h"
#include "libs/system/system.h"
#include "runtime/applet_container.h"
#include "runtime/runtime_lists.h"
#include "support/scratch_home.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

// Checks saving, loading and deleting a preferences table, both by direct calls on the VM stack
// and through the script commands. Each test runs on a fixture of its own with a new runtime and a
// scratch home: a sample table is pushed, written under the current applet identifier, then read
// back or compared as raw bytes on disk. The helpers look tables up by stack index, so the tests
// clear the stack or check its height before they rely on index 1. Failure cases look at the error
// code and at what must have stayed as it was.
class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside Build would only return from Build itself; the macro makes SetUp stop
    // too, before the VM is used.
    ASSERT_NO_FATAL_FAILURE(runtime.Build());
    L = runtime.vm;
    home = scratch_.path();
  }
  void TearDown() override {
    runtime.TearDown();
    L = nullptr;
  }
  static void SetIdentifier(const char* id) { testsupport::ScratchHome::SetIdentifier(id); }
  std::string Folder() const { return home + "/.quazelite-kit/preferences"; }
  // Leaves one table on the stack: volume = 0.75, name = "player one" and keys = {[0] = "left"}.
  // The nested table covers recursion and a number key in the same sample.
  void PushSample() {
    VmNewTable(L);
    VmPushString(L, "volume");
    VmPushNumber(L, 0.75);
    VmRawSet(L, -3);
    VmPushString(L, "name");
    VmPushString(L, "player one");
    VmRawSet(L, -3);
    VmPushString(L, "keys");
    VmNewTable(L);
    VmPushNumber(L, 0);
    VmPushString(L, "left");
    VmRawSet(L, -3);
    // The inner table is now the value on top and "keys" lies under it, so this stores it in the
    // outer table.
    VmRawSet(L, -3);
  }
  // The table index must be positive: pushing the key would shift a negative one. The value is
  // popped again, so the stack height does not change.
  double Num(int table, const char* key) {
    VmPushString(L, key);
    VmRawGet(L, table);
    double v = VmToNumber(L, -1);
    VmSetTop(L, -2);
    return v;
  }
  std::string Str(int table, const char* key) {
    VmPushString(L, key);
    VmRawGet(L, table);
    const char* s = VmToString(L, -1);
    std::string v = s ? s : "<nil>";
    VmSetTop(L, -2);
    return v;
  }
  // Calls a command's global the way a script does; the call's status.
  int Command(const char* name, int nargs) {
    VmPushString(L, name);
    VmGetTable(L, VM_GLOBALSINDEX);
    // Moves the function below its arguments, where the call expects it. With one argument the
    // stack goes from (arg, function) to (function, arg).
    VmInsert(L, -(nargs + 1));
    return VmPCall(L, nargs, 0, 0);
  }
  test::TestRuntime runtime;
  VmState* L = nullptr;
  testsupport::ScratchHome scratch_{"com.example.prefs"};
  std::string home;
};

TEST_F(PrefsTest, WrittenTableReadsBackFromAPrivateFolder) {
  PushSample();
  ASSERT_EQ(WritePrefsFile(L, 1), 0);
  EXPECT_EQ(VmGetTop(L), 1);
  std::string bytes = testsupport::ReadFile(Folder() + "/com.example.prefs");
  // Four magic bytes plus at least the zero byte that ends a table stream.
  ASSERT_GE(bytes.size(), 5u);
  EXPECT_EQ(bytes.substr(0, 4), "PRFS");
  EXPECT_EQ(bytes.back(), '\0');
  struct stat st {};
  ASSERT_EQ(stat(Folder().c_str(), &st), 0);
  // The umask can only be read by setting it, so it is put back at once. With a mask of 077 the
  // expected mode is 0755 & ~077 = 0700.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);  // the folder is made with mode 0755
  // Nothing but the file is left in the folder.
  EXPECT_NE(access((Folder() + "/.com.example.prefs.new").c_str(), F_OK), 0);

  // Clears the sample so that the table read back lands at index 1.
  VmSetTop(L, 0);
  ASSERT_EQ(ReadPrefsFile(L, 0), 0);
  ASSERT_EQ(VmGetTop(L), 1);
  EXPECT_EQ(Num(1, "volume"), 0.75);
  EXPECT_EQ(Str(1, "name"), "player one");
  VmPushString(L, "keys");
  VmRawGet(L, 1);
  VmPushNumber(L, 0);
  VmRawGet(L, -2);
  EXPECT_STREQ(VmToString(L, -1), "left");
}

TEST_F(PrefsTest, ReadErrors) {
  EXPECT_EQ(ReadPrefsFile(L, 0), ERR_READFILE);
  EXPECT_EQ(VmGetTop(L), 0);
  PushSample();
  ASSERT_EQ(WritePrefsFile(L, 1), 0);
  VmSetTop(L, 0);
  std::string path = Folder() + "/com.example.prefs";
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  } cases[] = {
      {"short magic", "PR", ERR_READ},
      {"wrong magic", std::string("QZT0\0", 5), ERR_FILEFORMAT},
      {"cut stream", std::string("PRFS\x03\0\0\0\x01x\x02\x3f", 12), ERR_READ},
      {"unknown marker", std::string("PRFS\x09", 5), ERR_FILEFORMAT},
  };
  // Too few bytes give ERR_READ, wrong ones ERR_FILEFORMAT. The cut stream announces key "x" and a
  // number, but holds one of its eight bytes. Byte strings with zeros inside need their explicit
  // lengths, or they would end at the first zero.
  for (const Case& c : cases) {
    testsupport::WriteFile(path, c.bytes);
    EXPECT_EQ(ReadPrefsFile(L, 0), c.code) << c.what;
    EXPECT_EQ(VmGetTop(L), 0) << c.what;
  }
}

// An identifier is refused when it is empty, holds a slash or has two dots in a row, even inside a
// name as in "x..y". Single dots are fine, as "app.v2" shows.
TEST_F(PrefsTest, IdentifiersThatLeaveTheFolderAreRefused) {
  PushSample();
  for (const char* id : {"", "/tmp/evil", "../evil", "..", "a/b", "x..y", "sub/"}) {
    SetIdentifier(id);
    EXPECT_EQ(WritePrefsFile(L, 1), ERR_WRONGUSAGE) << id;
    EXPECT_EQ(ReadPrefsFile(L, 0), ERR_WRONGUSAGE) << id;
    EXPECT_EQ(DeletePrefsFile(), ERR_WRONGUSAGE) << id;
    EXPECT_EQ(VmGetTop(L), 1) << id;
  }
  // Where "../evil" would have ended up, one level above the preferences folder.
  EXPECT_NE(access((home + "/.quazelite-kit/evil").c_str(), F_OK), 0);
  EXPECT_NE(access("/tmp/evil", F_OK), 0);
  std::string path;
  EXPECT_EQ(PrefsFilePath("/p", "app.v2", &path), 0);
  EXPECT_EQ(path, "/p/app.v2");
}

TEST_F(PrefsTest, FailedWriteKeepsTheFileSavedBefore) {
  PushSample();
  ASSERT_EQ(WritePrefsFile(L, 1), 0);
  std::string before = testsupport::ReadFile(Folder() + "/com.example.prefs");
  // A table key cannot be written.
  VmNewTable(L);
  VmNewTable(L);
  VmPushNumber(L, 1);
  VmRawSet(L, -3);
  // Index 2 is the table that has another table as its key; the good sample is still at index 1.
  EXPECT_EQ(WritePrefsFile(L, 2), ERR_WRONGUSAGE);
  EXPECT_EQ(testsupport::ReadFile(Folder() + "/com.example.prefs"), before);
  // An unwritable folder: ERR_WRITEFILE, the old file still there.
  if (geteuid() != 0) {
    // Without write permission on the folder no new file can be created in it. Root is not held
    // back by mode bits, hence the check on the user above.
    ASSERT_EQ(chmod(Folder().c_str(), 0500), 0);
    // EXPECT rather than ASSERT, so that the folder's mode is restored even when this check fails.
    EXPECT_EQ(WritePrefsFile(L, 1), ERR_WRITEFILE);
    ASSERT_EQ(chmod(Folder().c_str(), 0700), 0);
    EXPECT_EQ(testsupport::ReadFile(Folder() + "/com.example.prefs"), before);
  }
}

TEST_F(PrefsTest, Commands) {
  ASSERT_EQ(runtime.OpenLibraries({&kSystemLibrary}), 0);
  ASSERT_EQ(VmGetTop(L), 0);
  // LoadPrefs before any SavePrefs leaves the table as it was.
  VmNewTable(L);
  VmPushString(L, "volume");
  VmPushNumber(L, 0.1);
  VmRawSet(L, -3);
  VmPushString(L, "kept");
  VmPushNumber(L, 5);
  VmRawSet(L, -3);
  // The call consumes its argument, so a second reference to the same table is passed and index 1
  // still shows what the command changed.
  VmPushValue(L, 1);
  EXPECT_EQ(Command("loadprefs", 1), 0);
  EXPECT_EQ(Num(1, "volume"), 0.1);

  PushSample();
  EXPECT_EQ(Command("saveprefs", 1), 0);
  VmPushValue(L, 1);
  EXPECT_EQ(Command("loadprefs", 1), 0);
  ASSERT_EQ(VmGetTop(L), 1);
  // Loading merges into the given table: volume goes from 0.1 to the saved 0.75, while kept, which
  // is not in the file, stays 5.
  EXPECT_EQ(Num(1, "volume"), 0.75);
  EXPECT_EQ(Num(1, "kept"), 5);
  EXPECT_EQ(Str(1, "name"), "player one");

  EXPECT_EQ(Command("deleteprefs", 0), 0);
  EXPECT_NE(access((Folder() + "/com.example.prefs").c_str(), F_OK), 0);
  EXPECT_EQ(Command("deleteprefs", 0), 0);  // nothing to delete: no error

  // Four bytes are enough for a whole magic, so this is a wrong format and not a short read.
  testsupport::WriteFile(Folder() + "/com.example.prefs", "JUNK");
  VmPushValue(L, 1);
  EXPECT_EQ(Command("loadprefs", 1), ERR_FILEFORMAT);
  SetIdentifier("");
  VmPushValue(L, 1);
  EXPECT_EQ(Command("saveprefs", 1), ERR_WRONGUSAGE);
  EXPECT_EQ(Command("deleteprefs", 0), ERR_WRONGUSAGE);
}

}  // namespace
}  // namespace qz
