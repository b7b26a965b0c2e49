/*
 * Checks the file and folder layer on real files, mostly inside a temporary folder per test.
 * Contents are prepared with WriteFile, changed through the Sys calls and read back with ReadFile,
 * so the layer is not checked against itself. The file tests follow open modes, the position after
 * each call, linked chunks inside a container and path conversion. The folder tests take a lock,
 * scan or examine through it and then release it. The program path, the Latin-1 switch and the
 * error sink are shared settings, so each test that sets one also clears it.
 */
#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/directories.h"
#include "platform/linux/files.h"

#include "support/ref_tools.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

namespace qz {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Reads from the current position, not from the start, which lets a test check what is left after
// a seek. The buffer is small on purpose of splitting: 18 bytes arrive as 7, 7 and 4. An error
// ends the loop just like the end of the file, so it shows up as missing text.
std::string ReadAll(SysFile* f) {
  std::string out;
  char buf[7];
  for (;;) {
    std::int64_t n = SysRead(f, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(SysFile, ReadWriteOpenCreatesMissingAndNeverTruncates) {
  TempDir dir;
  std::string missing = dir / "new.bin";
  SysFile* f = SysOpen(missing.c_str(), FILEMODE_READWRITE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(SysGetSize(f), 0);
  EXPECT_EQ(SysWrite(f, "xyz", 3), 3);
  EXPECT_EQ(SysClose(f), 1);
  EXPECT_EQ(ReadFile(missing), "xyz");

  std::string existing = dir / "old.bin";
  WriteFile(existing, "keep these bytes");
  f = SysOpen(existing.c_str(), FILEMODE_READWRITE);
  ASSERT_NE(f, nullptr);
  // The full 16 bytes show that opening kept the contents. The position starts at 0, so the next
  // write replaces only the first letter.
  EXPECT_EQ(SysGetSize(f), 16);
  EXPECT_EQ(SysWrite(f, "K", 1), 1);
  // Reading after a write continues at the position behind it.
  char c[4] = {};
  EXPECT_EQ(SysRead(f, c, 3), 3);
  EXPECT_EQ(std::string(c, 3), "eep");
  SysClose(f);
  EXPECT_EQ(ReadFile(existing), "Keep these bytes");

  // A directory in the way is no file: nothing is created or truncated.
  EXPECT_EQ(SysOpen(dir.path().c_str(), FILEMODE_READWRITE), nullptr);
}

TEST(SysFile, WriteModeTruncatesAndReadModeNeedsTheFile) {
  TempDir dir;
  std::string path = dir / "f.bin";
  // This has to come before the file is written, since it checks that reading does not create a
  // missing file.
  EXPECT_EQ(SysOpen(path.c_str(), FILEMODE_READ), nullptr);
  WriteFile(path, "0123456789");
  SysFile* f = SysOpen(path.c_str(), FILEMODE_WRITE);
  ASSERT_NE(f, nullptr);
  // The ten bytes are gone as soon as the file is open, before anything is written.
  EXPECT_EQ(SysGetSize(f), 0);
  EXPECT_EQ(SysPutc(f, 'a'), 'a');
  SysClose(f);
  EXPECT_EQ(ReadFile(path), "a");
}

TEST(SysFile, SeeksReturnTheOldPositionAndNeverGoBeforeTheStart) {
  TempDir dir;
  std::string path = dir / "f.bin";
  WriteFile(path, "0123456789");
  SysFile* f = SysOpen(path.c_str(), FILEMODE_READ);
  ASSERT_NE(f, nullptr);
  // Each result is the position before the seek. From 0 it goes to 4, and reading one byte makes
  // it 5; two before the end is 8, and reading makes it 9; 100 back stops at 0, and reading makes
  // it 1.
  EXPECT_EQ(SysSeek(f, 4, SEEK_FROM_START), 0);
  EXPECT_EQ(SysGetc(f), '4');
  EXPECT_EQ(SysSeek(f, -2, SEEK_FROM_END), 5);
  EXPECT_EQ(SysGetc(f), '8');
  EXPECT_EQ(SysSeek(f, -100, SEEK_FROM_CURRENT), 9);
  EXPECT_EQ(SysGetc(f), '0');
  EXPECT_EQ(SysSeek(f, 0, SEEK_FROM_END), 1);
  // Being at the end is enough; no read has to fail first.
  EXPECT_TRUE(SysEof(f));
  EXPECT_EQ(SysGetc(f), -1);
  SysClose(f);
}

TEST(SysFile, LinkedChunkStaysInsideItsData) {
  TempDir dir;
  std::string container = dir / "applet.qza";
  WriteFile(container, "HEADERdata!TAIL");
  // The numbers are offset and length: 6 skips `HEADER` and 5 covers `data!`, which leaves `TAIL`
  // out of reach. The name after the asterisk need not exist as a file; the container follows the
  // question mark.
  std::string name = ":::chunk6:5*gfx/x.txt?" + container;
  SysFile* f = SysOpen(name.c_str(), FILEMODE_READ);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(SysGetSize(f), 5);
  EXPECT_EQ(ReadAll(f), "data!");
  EXPECT_EQ(SysGetc(f), -1);
  EXPECT_TRUE(SysEof(f));
  // Seeks clamp to the chunk on both sides.
  EXPECT_EQ(SysSeek(f, 50, SEEK_FROM_START), 5);
  // The result 5 shows that the seek to 50 stopped at the end of the chunk. This one stops at 0,
  // so `d` is read next and the position becomes 1.
  EXPECT_EQ(SysSeek(f, -50, SEEK_FROM_CURRENT), 5);
  EXPECT_EQ(SysGetc(f), 'd');
  // Three before the chunk's end is position 2, so `ta!` remains; the end of the container plays
  // no part.
  EXPECT_EQ(SysSeek(f, -3, SEEK_FROM_END), 1);
  EXPECT_EQ(ReadAll(f), "ta!");
  SysClose(f);

  // The applet's container is never opened for writing through a chunk.
  EXPECT_EQ(SysOpen(name.c_str(), FILEMODE_WRITE), nullptr);
  EXPECT_EQ(SysOpen(name.c_str(), FILEMODE_READWRITE), nullptr);
  EXPECT_EQ(ReadFile(container), "HEADERdata!TAIL");

  // In turn: no length, an offset that is not a number, a negative offset, and nothing after the
  // length. Each has to fail as a chunk name.
  for (const char* bad : {":::chunk6*x?a", ":::chunkx:5*x?a", ":::chunk-1:5*x?a", ":::chunk1:5"})
    EXPECT_EQ(SysOpen(bad, FILEMODE_READ), nullptr) << bad;
}

TEST(SysFile, ProgdirNamesTheProgramsFolder) {
  TempDir dir;
  mkdir((dir / "sub").c_str(), 0755);
  WriteFile(dir / "sub/x.txt", "beside the program");
  // Only the folder part matters here; the program file itself does not exist.
  SetProgramPath((dir / "QuazelitePlayer").c_str());
  SysFile* f = SysOpen("PROGDIR:sub/x.txt", FILEMODE_READ);
  // Cleared before the assertion, because a failing ASSERT leaves the test at once and would keep
  // the path set for later tests.
  SetProgramPath(nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), "beside the program");
  EXPECT_EQ(std::string(f->path), dir / "sub/x.txt");
  SysClose(f);
}

TEST(SysFile, ConvertPathTurnsBackslashesAndConvertsLatin1Names) {
  char out[64];
  ASSERT_TRUE(ConvertPath("a\\b\\c.txt", out, sizeof out, true));
  EXPECT_STREQ(out, "a/b/c.txt");
  // A chunk name passes through unchanged, even its backslash.
  ASSERT_TRUE(ConvertPath(":::chunk1:2*a\\b?c", out, sizeof out, true));
  EXPECT_STREQ(out, ":::chunk1:2*a\\b?c");
  SetFileNamesLatin1(true);
  ASSERT_TRUE(ConvertPath("caf\xE9", out, sizeof out, true));
  SetFileNamesLatin1(false);
  EXPECT_STREQ(out, "caf\xC3\xA9");
  // Ten characters and the terminator do not fit into 5 bytes, which is reported as a failure.
  EXPECT_FALSE(ConvertPath("0123456789", out, 5, false));
}

TEST(SysFile, FullPathsOfExistingAndMissingFiles) {
  TempDir dir;
  char resolvedDir[4096];
  // The temporary folder may itself be reached through a symbolic link, so the expected paths are
  // built from its resolved name.
  ASSERT_NE(realpath(dir.path().c_str(), resolvedDir), nullptr);
  WriteFile(dir / "f", "");
  char out[4096];
  std::string viaDots = dir.path() + "/./f";
  EXPECT_EQ(GetFullPath(viaDots.c_str(), out, sizeof out), 1);
  EXPECT_EQ(std::string(out), std::string(resolvedDir) + "/f");
  EXPECT_TRUE(ResolvePath(viaDots.c_str(), out, false));
  EXPECT_EQ(std::string(out), std::string(resolvedDir) + "/f");
  // Here a missing file is a failure, while GetFullPath below still gives a path for one.
  EXPECT_FALSE(ResolvePath((dir / "missing").c_str(), out, false));
  // A missing file: absolute names stay, relative ones join the current folder.
  EXPECT_EQ(GetFullPath("/no/such/file", out, sizeof out), 1);
  EXPECT_STREQ(out, "/no/such/file");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(GetFullPath("no-such-file", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), std::string(cwd) + "/no-such-file");
}

// ---- directories ----

std::map<std::string, bool> FindListing(const std::string& dir) {
  std::map<std::string, bool> out;
  std::string listing;
  // Prints one line per entry with its name, a tab and a type letter, where `d` stands for a
  // folder. The minimum depth leaves out the folder itself, and the maximum keeps find from
  // descending.
  test::RunTool({"find", dir, "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\t%y\n"}, &listing);
  std::size_t start = 0;
  for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string s = listing.substr(start, end - start);
    std::size_t tab = s.find('\t');
    out[s.substr(0, tab)] = s[tab + 1] == 'd';
  }
  return out;
}

// The sink is a plain function without a context argument, so the text it receives is kept in a
// global.
std::string g_detail;
void CaptureDetail(const char* d) { g_detail = d; }

TEST(Directories, ScanListsWhatFindListsAndRefusesFiles) {
  QZ_REQUIRE_TOOLS("find");
  TempDir dir;
  mkdir((dir / "sub dir").c_str(), 0755);
  mkdir((dir / ".hidden").c_str(), 0755);
  WriteFile(dir / "a.txt", "a");
  WriteFile(dir / ".dot", "");
  WriteFile(dir /
                "sp\xC3\xA9"
                "cial;$(x)",
            "zz");
  SysPathLock* lock = SysLock(dir.path().c_str(), 1);
  ASSERT_NE(lock, nullptr);
  ASSERT_EQ(SysStartScan(lock, nullptr), 0);
  std::map<std::string, bool> seen;
  const char* name;
  int isDir;
  FileInfoBlock block;
  while (SysNextEntry(lock, 0, &name, &isDir, &block)) {
    EXPECT_EQ(block.kind, isDir);
    seen[name] = isDir != 0;
  }
  SysUnlock(lock);
  EXPECT_EQ(seen, FindListing(dir.path()));
  // Two folders and three files: names starting with a dot are listed, but the entries for the
  // folder itself and its parent are not.
  EXPECT_EQ(seen.size(), 5u);

  SetErrorDetailSink(CaptureDetail);
  std::string file = dir / "a.txt";
  // A plain file can be locked and examined; only the scan refuses it, and it passes the path to
  // the error sink.
  lock = SysLock(file.c_str(), 1);
  ASSERT_NE(lock, nullptr);
  g_detail.clear();
  EXPECT_EQ(SysStartScan(lock, nullptr), ERR_NOTADIR);
  EXPECT_EQ(g_detail, file);
  SetErrorDetailSink(nullptr);
  FileInfoBlock info;
  EXPECT_EQ(SysExamineLock(lock, &info), 0);
  EXPECT_EQ(info.kind, 0);
  EXPECT_EQ(info.size, 1);
  SysUnlock(lock);

  // A named pipe is examined without waiting for a writer.
  std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  lock = SysLock(fifo.c_str(), 1);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(SysExamineLock(lock, &info), 0);
  EXPECT_EQ(info.kind, 0);
  SysUnlock(lock);

  // The file exists, so it is the mode 2 that makes this lock fail.
  EXPECT_EQ(SysLock(file.c_str(), 2), nullptr);
  EXPECT_EQ(SysLock((dir / "missing").c_str(), 1), nullptr);
}

TEST(Directories, ProtectionFlagsMapToModeBits) {
  TempDir dir;
  std::string f = dir / "p";
  WriteFile(f, "");
  struct Case {
    std::uint32_t flags;
    mode_t mode;
  } cases[] = {
      {PROT_MODE_0644 | PROT_OTHER_EXEC | PROT_USER_EXEC, 0644},
      {PROT_USER_READ | PROT_USER_WRITE | PROT_USER_EXEC, 0700},
      {PROT_GROUP_READ | PROT_GROUP_EXEC | PROT_OTHER_READ | PROT_OTHER_WRITE, 056},
      {PROT_USER_READ | PROT_OTHER_EXEC, 0401},
  };
  // PROT_MODE_0644 overrides the other flags, so the first case ends as 0644 despite its execute
  // flags and cannot be turned back into the same flags. The others survive the round trip: group
  // read and execute give 5, other read and write give 6, together 056.
  for (const Case& c : cases) {
    ASSERT_EQ(SysSetProtection(f.c_str(), c.flags), 1);
    struct stat st;
    stat(f.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << std::hex << c.flags;
    FileInfoBlock block;
    StatToFileInfoBlock(st, &block);
    if (!(c.flags & PROT_MODE_0644)) {
      EXPECT_EQ(block.flags, c.flags);
    }
  }
}

TEST(Directories, MakeDirMoveRenameDeleteAndDates) {
  TempDir dir;
  std::string sub = dir / "made";
  EXPECT_EQ(SysMakeDir(sub.c_str()), 0);
  EXPECT_EQ(SysMakeDir(sub.c_str()), ERR_CREATEDIR);
  WriteFile(dir / "a", "A");
  EXPECT_EQ(SysMove((dir / "a").c_str(), (sub + "/b").c_str()), 0);
  EXPECT_EQ(ReadFile(sub + "/b"), "A");
  EXPECT_EQ(SysMove((dir / "missing").c_str(), (sub + "/c").c_str()), ERR_MOVEFILE);
  EXPECT_EQ(SysMove((sub + "/b").c_str(), (dir / "nofolder/c").c_str()), ERR_MOVEFILE);
  // Success is 1 here and for the date and delete calls, whereas SysMakeDir and SysMove return 0
  // for it.
  EXPECT_EQ(SysRename((sub + "/b").c_str(), (dir / "r").c_str()), 1);
  // The second entry is the modification time, as the check of st_mtime shows.
  std::uint32_t times[2] = {1000000000u, 1100000000u};
  EXPECT_EQ(SysSetFileDate((dir / "r").c_str(), times), 1);
  struct stat st;
  stat((dir / "r").c_str(), &st);
  EXPECT_EQ(st.st_mtime, 1100000000);
  EXPECT_EQ(SysDeleteFile((dir / "r").c_str()), 1);
  EXPECT_EQ(SysDeleteFile((dir / "r").c_str()), 0);
  EXPECT_EQ(IsVolumeRoot("/"), 1);
  EXPECT_EQ(IsVolumeRoot(sub.c_str()), 0);
}

TEST(Directories, ChangeDirReturnsThePreviousFolder) {
  TempDir dir;
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  // The previous folder comes back as an allocated string that the caller releases with MemFree.
  char* old = ChangeDir(dir.path().c_str());
  ASSERT_NE(old, nullptr);
  EXPECT_STREQ(old, before);
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  char resolved[4096];
  ASSERT_NE(realpath(dir.path().c_str(), resolved), nullptr);
  EXPECT_STREQ(now, resolved);
  // Goes back before the temporary folder is removed, so later relative paths do not start from a
  // deleted folder. This call also returns a string, which has to be released as well.
  char* back = ChangeDir(old);
  MemFree(back);
  MemFree(old);
  EXPECT_EQ(ChangeDir((dir / "missing").c_str()), nullptr);
}

}  // namespace
}  // namespace qz
