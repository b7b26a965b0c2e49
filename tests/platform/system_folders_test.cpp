/*
 * Checks free-memory parsing, lookup of special folders by number and creation of the preferences
 * directory against the real file system. Scratch directories under /tmp hold the inputs and are
 * removed at the end of their tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/system_folders.h"

namespace qz {
namespace {

std::string MakeTempDir() {
  // mkdtemp overwrites the X characters in place, so the template must be a writable array.
  char tmpl[] = "/tmp/qz-folders-XXXXXX";
  return mkdtemp(tmpl);
}

TEST(SystemFolders, FreeMemoryIsInBytes) {
  std::string dir = MakeTempDir();
  std::string path = dir + "/meminfo";
  {
    std::ofstream f(path);
    f << "MemTotal:       16000000 kB\nMemFree:         1234567 kB\nBuffers: 1 kB\n";
  }
  EXPECT_EQ(GetFreeMemory(path.c_str()), 1234567ull * 1024ull);
  {
    std::ofstream f(path);
    f << "MemTotal: 1 kB\n";
  }
  // A readable file without a MemFree line gives 0, the same answer as a file that is absent.
  EXPECT_EQ(GetFreeMemory(path.c_str()), 0u);
  EXPECT_EQ(GetFreeMemory((dir + "/missing").c_str()), 0u);
  EXPECT_GT(GetFreeMemory(), 0u);
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(SystemFolders, SpecialFolders) {
  char buf[64];
  EXPECT_EQ(GetSpecialFolder(13, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/tmp");
  EXPECT_EQ(GetSpecialFolder(99, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST(SystemFolders, PrefsDirIsMadeUnderHome) {
  char tmpl[] = "/tmp/qz-x11-home-XXXXXX";
  std::string home = mkdtemp(tmpl);
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  char buf[256];
  GetPrefsDir(buf, sizeof buf);
  // HOME is process-wide, so it is put back before the checks.
  setenv("HOME", oldHome.c_str(), 1);
  std::string expected = home + "/.quazelite-kit/preferences";
  EXPECT_EQ(std::string(buf), expected);
  struct stat st {};
  EXPECT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  rmdir(expected.c_str());
  rmdir((home + "/.quazelite-kit").c_str());
  rmdir(home.c_str());
}

}  // namespace
}  // namespace qz
