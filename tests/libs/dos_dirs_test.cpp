// Directories and files as wholes through the dos commands: listings,
// queries, attributes, and copying, moving and deleting with their
// callbacks, including the cases that must never destroy data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "libs/dos_fixture.h"
#include "runtime/arg_readers.h"

namespace qz {
namespace {

using test::Global;
using test::Nil;
using testsupport::Exists;
using testsupport::RandomBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

// What the script callback saw, and what it answers.
struct Seen {
  // Numbers are -1 and strings empty when the message table lacks the field or has another type
  // there.
  int action;
  std::string file, source, destination;
  double copied, fileSize, userdata;
};
// The callback is a plain function, so its record and its orders are globals; SetUp resets them
// for each test.
std::vector<Seen> g_seen;
double g_answer = 0;
int g_answerOnAction = -1;  // answer g_answer only for this action (-1: always)

// Copies the message table at index 1 into g_seen and answers with a number. The commands read 0
// as go on; what 1 means depends on the action, as a progress report stops on it while the
// unprotect question takes it as yes.
int RecordingCallback(VmState* state) {
  Seen s{};
  auto num = [&](const char* key) {
    VmPushString(state, key);
    VmRawGet(state, 1);
    const double v = VmType(state, -1) == VM_TNUMBER ? VmToNumber(state, -1) : -1;
    // Takes the fetched value off again, so the table stays alone on the stack for the next field.
    VmSetTop(state, -2);
    return v;
  };
  auto str = [&](const char* key) {
    VmPushString(state, key);
    VmRawGet(state, 1);
    std::string v = VmType(state, -1) == VM_TSTRING ? VmToString(state, -1) : "";
    VmSetTop(state, -2);
    return v;
  };
  s.action = static_cast<int>(num("action"));
  s.file = str("file");
  s.source = str("source");
  s.destination = str("destination");
  s.copied = num("copied");
  s.fileSize = num("filesize");
  s.userdata = num("userdata");
  g_seen.push_back(s);
  // With g_answer 1 and g_answerOnAction 1, action 1 is answered with 1 and the others with 0;
  // with -1 each action gets g_answer.
  const bool answer = g_answerOnAction < 0 || g_answerOnAction == s.action;
  VmPushNumber(state, answer ? g_answer : 0);
  return 1;
}

class DosDirsTest : public test::DosTest {
 protected:
  void SetUp() override {
    // The base class has to run first, since it provides the VM in which "cb" is registered.
    DosTest::SetUp();
    VmPushString(L, "cb");
    VmPushCClosure(L, RecordingCallback, 0);
    VmSetTable(L, VM_GLOBALSINDEX);
    g_seen.clear();
    g_answer = 0;
    g_answerOnAction = -1;
  }
  // Here `table` may be -1, because the index is passed as a number and nothing is pushed before
  // the table is looked up.
  std::string At(int table, int index) {
    VmRawGetI(L, table, index);
    std::string v = VmType(L, -1) == VM_TSTRING ? VmToString(L, -1) : "<nil>";
    VmSetTop(L, -2);
    return v;
  }
  // The key is pushed before the table is looked up, so `table` must be an absolute index; -1
  // would name the key. Numbers are cut to whole ones, so a size of 5 reads as "5".
  std::string Field(int table, const char* key) {
    VmPushString(L, key);
    VmRawGet(L, table);
    std::string v = VmType(L, -1) == VM_TSTRING   ? VmToString(L, -1)
                    : VmType(L, -1) == VM_TNUMBER ? std::to_string(static_cast<long long>(VmToNumber(L, -1)))
                                                  : "<nil>";
    VmSetTop(L, -2);
    return v;
  }
  // Follows links and keeps only the permission bits. For a missing path the zeroed struct gives
  // mode 0.
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  // Unlike Mode this uses lstat, so a symbolic link is described itself and not its target.
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
  }
  // ReadDirectory fills tables that the script already has, so they must exist as globals before
  // the call.
  void MakeGlobalTable(const char* name) {
    VmPushString(L, name);
    VmNewTable(L);
    VmSetTable(L, VM_GLOBALSINDEX);
  }
};

TEST_F(DosDirsTest, ReadDirectoryListsSortedNamesWithAnEmptyEnd) {
  mkdir((dir / "empty").c_str(), 0755);
  MakeGlobalTable("files");
  MakeGlobalTable("dirs");
  ASSERT_EQ(Call("ReadDirectory", {dir / "empty", Global{"files"}, Global{"dirs"}}), 0);
  EXPECT_EQ(Num(1), 0);
  EXPECT_EQ(Num(2), 0);
  ASSERT_EQ(Call("ReadDirectory", {dir / "empty", Global{"files"}, Global{"dirs"}}), 0);
  VmPushString(L, "files");
  VmGetTable(L, VM_GLOBALSINDEX);
  // The list ends with an empty string at the index equal to the count, which for an empty folder
  // is entry 0.
  EXPECT_EQ(At(-1, 0), "");

  mkdir((dir / "list").c_str(), 0755);
  // Written in reverse order, so that a sorted list cannot come from the order of creation.
  WriteFile(dir / "list/b", "b");
  WriteFile(dir / "list/a", "a");
  mkdir((dir / "list/sub").c_str(), 0755);
  ASSERT_EQ(Call("ReadDirectory", {dir / "list", Global{"files"}, Global{"dirs"}}), 0);
  EXPECT_EQ(Num(1), 2);
  EXPECT_EQ(Num(2), 1);
  // Clears the results, so that the two tables land at indexes 1 and 2 for the checks below.
  VmSetTop(L, 0);
  VmPushString(L, "files");
  VmGetTable(L, VM_GLOBALSINDEX);
  VmPushString(L, "dirs");
  VmGetTable(L, VM_GLOBALSINDEX);
  // With two files, entries 0 and 1 are the names and entry 2 is the empty end, which gives the
  // trailing comma.
  EXPECT_EQ(At(1, 0) + "," + At(1, 1) + "," + At(1, 2), "a,b,");
  EXPECT_EQ(At(2, 0) + "," + At(2, 1), "sub,");

  EXPECT_EQ(Call("ReadDirectory", {dir / "list/a", Global{"files"}, Global{"dirs"}}), ERR_NOTADIR);
  // A file in place of a folder and a missing path give different errors, which scripts can tell
  // apart.
  EXPECT_EQ(Call("OpenDirectory", {1.0, dir / "list/a"}), ERR_NOTADIR);
  EXPECT_EQ(Call("OpenDirectory", {1.0, dir / "missing"}), ERR_LOCK2);
}

TEST_F(DosDirsTest, DirectoryObjectsAndIteratorsEndForGood) {
  mkdir((dir / "d").c_str(), 0755);
  WriteFile(dir / "d/only", "12345");
  // With Nil for the number the command returns a handle of its own, which the later calls take
  // instead of a number.
  ASSERT_EQ(Call("OpenDirectory", {Nil{}, dir / "d"}), 0);
  void* automatic = VmToUserdata(L, 1);
  ASSERT_EQ(Call("NextDirectoryEntry", {automatic}), 0);
  EXPECT_EQ(Field(1, "name"), "only");
  EXPECT_EQ(Field(1, "size"), "5");
  EXPECT_EQ(Field(1, "type"), "0");
  // Asking again after the end must neither fail nor start over: each call succeeds and returns
  // nothing.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Call("NextDirectoryEntry", {automatic}), 0);
    EXPECT_EQ(VmGetTop(L), 0) << "nothing after the end, call " << i;
  }
  ASSERT_EQ(Call("CloseDirectory", {automatic}), 0);
  EXPECT_EQ(Call("CloseDirectory", {3.0}), ERR_FINDDIR);

  ASSERT_EQ(Call("DirectoryItems", {dir / "d"}), 0);
  ASSERT_EQ(VmType(L, 1), VM_TFUNCTION);
  // A call consumes the function it runs, so a copy is called and the iterator stays at index 1
  // for the next step.
  VmPushValue(L, 1);
  ASSERT_EQ(VmPCall(L, 0, 2, 0), 0);
  EXPECT_EQ(std::string(VmToString(L, -2)), "only");
  // Field needs an absolute index, so the table, the second result, is named by the current top.
  EXPECT_EQ(Field(VmGetTop(L), "type"), "0");
  VmSetTop(L, 1);
  VmPushValue(L, 1);
  // The folder has one entry, so the second step must answer nil, which ends a script's loop.
  ASSERT_EQ(VmPCall(L, 0, 1, 0), 0);
  EXPECT_EQ(VmType(L, -1), VM_TNIL);
  EXPECT_EQ(Call("DirectoryItems", {dir / "missing"}), ERR_LOCK2);
}

TEST_F(DosDirsTest, QueriesOfNames) {
  WriteFile(dir / "f", "abc");
  struct Case {
    const char* command;
    std::string name;
    int error;
    double result;
  };
  // A missing file is an ordinary answer for FileSize (-1) and Exists (0), but an error for
  // IsDirectory. FileSize gives -1 for a folder as well.
  const Case cases[] = {
      {"FileSize", dir / "f", 0, 3},
      {"FileSize", dir.path(), 0, -1},
      {"FileSize", dir / "missing", 0, -1},
      {"FileSize", "", 0, -1},
      {"Exists", dir / "f", 0, 1},
      {"Exists", dir / "missing", 0, 0},
      {"Exists", "", 0, 0},
      {"IsDirectory", dir.path(), 0, 1},
      {"IsDirectory", dir / "f", 0, 0},
      {"IsDirectory", dir / "missing", ERR_STAT, 0},
      {"Exists", ":::memory1", ERR_WRONGUSAGE, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Call(c.command, {c.name}), c.error) << c.command << " " << c.name;
    // A failing command has no result to compare, so the last column of those cases is not used.
    if (c.error == 0) {
      EXPECT_EQ(Num(), c.result) << c.command << " " << c.name;
    }
  }
  // Semicolons separate alternatives and # stands for a digit: "*.doc" does not match, while
  // "file##.txt" takes the 1 and the 2 of file12.txt.
  ASSERT_EQ(Call("MatchPattern", {std::string("file12.txt"), std::string("*.doc;file##.txt")}), 0);
  EXPECT_EQ(Num(), 1);
}

TEST_F(DosDirsTest, AttributesAreSetAndReadBack) {
  const std::string f = dir / "f";
  WriteFile(f, "abc");
  // Name and table are pushed first, then the fields are set in the table on top, and VmSetTable
  // stores it as the global and clears both from the stack.
  VmPushString(L, "attrs");
  VmNewTable(L);
  SetTableFieldDouble(L, "flags", 1);  // FILEATTR_READ_USR
  SetTableFieldString(L, "time", "05-Mar-2024 14:07:09");
  VmSetTable(L, VM_GLOBALSINDEX);
  ASSERT_EQ(Call("SetFileAttributes", {f, Global{"attrs"}}), 0);
  EXPECT_EQ(Mode(f), 0400u);
  ASSERT_EQ(Call("GetFileAttributes", {f}), 0);
  EXPECT_EQ(Field(1, "time"), "05-Mar-2024 14:07:09");
  EXPECT_EQ(Field(1, "flags"), "1");
  EXPECT_EQ(Field(1, "virtual"), "0");
  EXPECT_NE(Field(1, "path").find("/f"), std::string::npos);

  VmPushString(L, "attrs");
  VmNewTable(L);
  // The new table replaces the one before it, so this call passes flags without a time.
  SetTableFieldDouble(L, "flags", 65536);  // FILEATTR_NORMAL
  VmSetTable(L, VM_GLOBALSINDEX);
  ASSERT_EQ(Call("SetFileAttributes", {f, Global{"attrs"}}), 0);
  // The normal flag stands for a whole mode: the owner's read-only 0400 becomes 0644.
  EXPECT_EQ(Mode(f), 0644u);

  VmPushString(L, "attrs");
  VmNewTable(L);
  SetTableFieldString(L, "time", "32-Jan-2020 00:00:00");
  VmSetTable(L, VM_GLOBALSINDEX);
  EXPECT_EQ(Call("SetFileAttributes", {f, Global{"attrs"}}), ERR_INVALIDDATE);
  // The table still holds the impossible date, yet the error is that of the missing file, so the
  // file is looked up before the date is judged.
  EXPECT_EQ(Call("SetFileAttributes", {dir / "missing", Global{"attrs"}}), ERR_LOCK2);
  EXPECT_EQ(Call("GetFileAttributes", {dir / "missing"}), ERR_READFILE);
}

TEST_F(DosDirsTest, MakeDirectoryAndRename) {
  // Missing parents are made along the way, as neither a nor a/b exists yet.
  ASSERT_EQ(Call("MakeDirectory", {dir / "a/b/c"}), 0);
  EXPECT_TRUE(S_ISDIR(Stat(dir / "a/b/c").st_mode));
  ASSERT_EQ(Call("MakeDirectory", {dir / "a/b/c"}), 0);  // already there
  WriteFile(dir / "file", "x");
  // A parent that is a file cannot take a folder, and the command must report that.
  EXPECT_EQ(Call("MakeDirectory", {dir / "file/sub"}), ERR_CREATEDIR);
  EXPECT_EQ(Call("MakeDirectory", {std::string()}), ERR_WRONGUSAGE);

  ASSERT_EQ(Call("Rename", {dir / "file", std::string("/elsewhere/new")}), 0);  // path part ignored
  EXPECT_TRUE(Exists(dir / "new"));
  EXPECT_EQ(Call("Rename", {dir / "missing", std::string("x")}), ERR_RENAME);
  EXPECT_EQ(Call("Rename", {std::string(), std::string("x")}), ERR_WRONGUSAGE);
}

TEST_F(DosDirsTest, CopyFileReportsProgressKeepsDatesAndCanBeStopped) {
  const std::string source = dir / "src.bin";
  // The size is chosen to be no multiple of the 16384-byte steps in which progress arrives, so the
  // last report covers a partial block.
  const std::string data = RandomBytes(40000, 5);
  WriteFile(source, data);
  chmod(source.c_str(), 0640);
  // utimensat takes the access time first and the modification time second; the two differ, so a
  // mix-up would show in st_mtime.
  const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  utimensat(AT_FDCWD, source.c_str(), times, 0);

  // Nil as the third argument keeps the name of the source, and the target folder "out" is made by
  // the command. The 7.0 is handed to the callback as userdata.
  ASSERT_EQ(Call("CopyFile", {source, dir / "out", Nil{}, Global{"cb"}, 7.0}), 0);
  // Comparing inside EXPECT_TRUE keeps a failure from printing 40000 random bytes.
  EXPECT_TRUE(ReadFile(dir / "out/src.bin") == data);
  std::vector<double> copied;
  for (const Seen& s : g_seen) {
    EXPECT_EQ(s.action, 0);
    EXPECT_EQ(s.fileSize, 40000);
    EXPECT_EQ(s.userdata, 7);
    copied.push_back(s.copied);
  }
  // The counts are running totals: two full blocks of 16384, then the remaining 7232 bytes up to
  // 40000.
  EXPECT_EQ(copied, (std::vector<double>{16384, 32768, 40000}));
  EXPECT_EQ(Stat(dir / "out/src.bin").st_mtime, 1200000000);
  EXPECT_EQ(Mode(dir / "out/src.bin"), 0640u);

  // Answering 1 to a progress report stops: no target, no error.
  g_answer = 1;
  // Stopping is no failure, so the status is 0 and only the absent target shows it.
  ASSERT_EQ(Call("CopyFile", {source, dir / "out", std::string("stopped"), Global{"cb"}}), 0);
  EXPECT_FALSE(Exists(dir / "out/stopped"));

  // A protected target is skipped without a callback.
  WriteFile(dir / "out/keep", "old");
  chmod((dir / "out/keep").c_str(), 0444);
  // The status is 0 here too, so a script cannot tell from it that the file was skipped.
  ASSERT_EQ(Call("CopyFile", {source, dir / "out", std::string("keep")}), 0);
  EXPECT_EQ(ReadFile(dir / "out/keep"), "old");
}

TEST_F(DosDirsTest, CopyNeverDestroysItsSource) {
  const std::string data = RandomBytes(20000, 6);
  WriteFile(dir / "self", data);
  // A file onto itself, by its own name and through a hard link.
  EXPECT_EQ(Call("CopyFile", {dir / "self", dir.path()}), ERR_WRONGUSAGE);
  // A hard link gives one file two names, so comparing paths would not notice it. Opening the
  // target for writing would empty the source.
  ASSERT_EQ(link((dir / "self").c_str(), (dir / "twin").c_str()), 0);
  EXPECT_EQ(Call("CopyFile", {dir / "self", dir.path(), std::string("twin")}), ERR_WRONGUSAGE);
  EXPECT_TRUE(ReadFile(dir / "self") == data);
  EXPECT_TRUE(Exists(dir / "twin"));

  // A folder into its own sub-tree is refused before anything is made.
  mkdir((dir / "tree").c_str(), 0755);
  WriteFile(dir / "tree/a", "a");
  EXPECT_EQ(Call("CopyFile", {dir / "tree", dir / "tree/inner/deeper"}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("CopyFile", {dir / "tree", dir / "tree"}), ERR_WRONGUSAGE);
  // "inner" would have been the first folder made on the way to "deeper", so its absence shows
  // that the refusal came first. Otherwise the copy could meet its own output and go on without
  // end.
  EXPECT_FALSE(Exists(dir / "tree/inner"));

  // A pattern makes sense only for a folder and a new name only for a file; each is refused for
  // the other.
  EXPECT_EQ(Call("CopyFile", {dir / "self", dir / "x", Nil{}, Nil{}, Nil{}, std::string("*.txt")}),
            ERR_NODIRPATTERN);
  EXPECT_EQ(Call("CopyFile", {dir / "tree", dir / "y", std::string("name")}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("CopyFile", {std::string(), std::string()}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("CopyFile", {dir / "missing", dir / "y"}), ERR_READFILE);
}

TEST_F(DosDirsTest, CopyDirectoryWithPattern) {
  mkdir((dir / "tree").c_str(), 0755);
  mkdir((dir / "tree/sub").c_str(), 0755);
  WriteFile(dir / "tree/a.txt", "a");
  WriteFile(dir / "tree/b.doc", "b");
  WriteFile(dir / "tree/sub/c.txt", "c");
  // The pattern selects files and not folders: "sub" does not match *.txt, but it is entered and
  // c.txt copied.
  ASSERT_EQ(Call("CopyFile", {dir / "tree", dir / "copy", Nil{}, Nil{}, Nil{}, std::string("*.txt")}), 0);
  EXPECT_EQ(ReadFile(dir / "copy/a.txt"), "a");
  EXPECT_EQ(ReadFile(dir / "copy/sub/c.txt"), "c");
  EXPECT_FALSE(Exists(dir / "copy/b.doc"));
}

TEST_F(DosDirsTest, DeleteFileKeepsWhatItMustNotTouch) {
  // A protected file survives without a callback; the command succeeds.
  WriteFile(dir / "protected", "p");
  chmod((dir / "protected").c_str(), 0444);
  ASSERT_EQ(Call("DeleteFile", {dir / "protected"}), 0);
  EXPECT_TRUE(Exists(dir / "protected"));
  // With a callback that answers yes it goes.
  g_answer = 1;
  // The answer is limited to the unprotect question, because 1 as the answer to another report
  // would stop the deletion instead.
  g_answerOnAction = 1;  // DELETEFILE_UNPROTECT
  ASSERT_EQ(Call("DeleteFile", {dir / "protected", Global{"cb"}}), 0);
  EXPECT_FALSE(Exists(dir / "protected"));

  // The file is gone by now, so this checks the error for a missing name.
  EXPECT_EQ(Call("DeleteFile", {dir / "protected"}), ERR_LOCK2);
  WriteFile(dir / "plain", "x");
  EXPECT_EQ(Call("DeleteFile", {dir / "plain", Nil{}, Nil{}, std::string("*.txt")}), ERR_NODIRPATTERN);

  // A tree with a link to an outside folder: the link goes, the outside
  // folder keeps its files, and the current directory stays.
  mkdir((dir / "outside").c_str(), 0755);
  WriteFile(dir / "outside/precious", "keep me");
  mkdir((dir / "tree").c_str(), 0755);
  mkdir((dir / "tree/sub").c_str(), 0755);
  WriteFile(dir / "tree/sub/f", "f");
  // The link lies inside the tree and leads to a folder beside it. A deletion that followed it
  // would remove the file "precious".
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/sub/link").c_str()), 0);
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  // Answer 0 to each action again, so that the callback lets the whole deletion run.
  g_answer = 0;
  g_answerOnAction = -1;
  // Empties the record, so that the check for entries further down speaks for this deletion alone.
  g_seen.clear();
  ASSERT_EQ(Call("DeleteFile", {dir / "tree/", Global{"cb"}}), 0);
  EXPECT_FALSE(Exists(dir / "tree"));
  EXPECT_EQ(ReadFile(dir / "outside/precious"), "keep me");
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_EQ(std::string(before), std::string(after));
  EXPECT_FALSE(g_seen.empty());

  // A pattern filters the files of a tree; a callback answering 1 stops.
  mkdir((dir / "mixed").c_str(), 0755);
  WriteFile(dir / "mixed/a.txt", "a");
  WriteFile(dir / "mixed/b.doc", "b");
  ASSERT_EQ(Call("DeleteFile", {dir / "mixed", Nil{}, Nil{}, std::string("*.txt")}), 0);
  // The folder stays with the file that did not match, so the pattern limits the deletion and is
  // no error for a folder.
  EXPECT_FALSE(Exists(dir / "mixed/a.txt"));
  EXPECT_TRUE(Exists(dir / "mixed/b.doc"));
  g_answer = 1;
  // As with copying, a stop by the callback is reported as success, and the remaining file is the
  // only sign of it.
  ASSERT_EQ(Call("DeleteFile", {dir / "mixed", Global{"cb"}}), 0);
  EXPECT_TRUE(Exists(dir / "mixed/b.doc"));
}

TEST_F(DosDirsTest, MoveFileRenamesOnOneDeviceAndCopiesAcross) {
  WriteFile(dir / "m", "move me");
  // A rename keeps the inode and a copy would get a new one, so the equal number below proves that
  // no data was copied.
  const ino_t inode = Stat(dir / "m").st_ino;
  ASSERT_EQ(Call("MoveFile", {dir / "m", dir / "moved"}), 0);
  EXPECT_EQ(Stat(dir / "moved").st_ino, inode);
  EXPECT_FALSE(Exists(dir / "m"));
  WriteFile(dir / "other", "o");
  // An existing target is refused and not replaced, so "moved" still has its text for the last
  // part of the test.
  EXPECT_EQ(Call("MoveFile", {dir / "other", dir / "moved"}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("MoveFile", {dir / "other", dir / "no/parent/x"}), ERR_LOCK2);
  EXPECT_EQ(Call("MoveFile", {dir / "missing", dir / "x"}), ERR_MOVEFILE);

  // Across devices: the shared-memory tmpfs against this folder.
  char shmDir[] = "/dev/shm/qzdos.XXXXXX";
  // Skipping ends the test here, but the checks above have already run and still count.
  if (!mkdtemp(shmDir)) GTEST_SKIP() << "no /dev/shm";
  const std::string across = std::string(shmDir) + "/tree";
  // On one device a rename would do and the copying path would not be reached, so the folder is
  // removed and the rest skipped.
  if (Stat(shmDir).st_dev == Stat(dir.path()).st_dev) {
    rmdir(shmDir);
    GTEST_SKIP() << "one device";
  }
  mkdir((dir / "tree").c_str(), 0755);
  WriteFile(dir / "tree/x", "x");
  // A rename cannot cross devices, so the tree has to be copied and its source deleted afterwards;
  // the two checks below look at both halves.
  ASSERT_EQ(Call("MoveFile", {dir / "tree", across}), 0);
  EXPECT_EQ(ReadFile(across + "/x"), "x");
  EXPECT_FALSE(Exists(dir / "tree"));
  ASSERT_EQ(Call("MoveFile", {dir / "moved", std::string(shmDir) + "/moved"}), 0);
  EXPECT_EQ(ReadFile(std::string(shmDir) + "/moved"), "move me");
  EXPECT_FALSE(Exists(dir / "moved"));
  // Cleans up with the command under test, which must remove the folder together with the tree and
  // the file moved into it.
  ASSERT_EQ(Call("DeleteFile", {std::string(shmDir)}), 0);
  EXPECT_FALSE(Exists(shmDir));
}

}  // namespace
}  // namespace qz
