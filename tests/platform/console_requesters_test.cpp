// The console fall-backs of the message box and the file requester.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/requesters/console_requesters.h"

namespace qz {
namespace {

// Feeds `input` as standard input and collects what the requester prints.
class ConsoleRequesterTest : public ::testing::Test {
 protected:
  // Each exchange needs its own call, with TearDown before the next one, since the stream pointers
  // are overwritten without being closed. fmemopen reads straight from the buffer of `input_`, so
  // the member copy has to outlive the stream. Empty input goes through /dev/null because fmemopen
  // may refuse a size of zero.
  void Feed(const std::string& input) {
    input_ = input;
    in_ = input_.empty() ? std::fopen("/dev/null", "r") : fmemopen(input_.data(), input_.size(), "r");
    out_ = open_memstream(&outText_, &outSize_);
    SetConsoleRequesterStreams(in_, out_);
  }
  // A memory stream brings `outText_` and `outSize_` up to date only on a flush or close, so the
  // flush comes first. The returned copy stays valid after TearDown frees the buffer.
  std::string Output() {
    std::fflush(out_);
    return std::string(outText_, outSize_);
  }
  // Tests call this by hand between exchanges and gtest calls it once more at the end, so the
  // pointers are nulled to make a repeat harmless. The requester lets go of the streams before
  // they close, and the buffer is freed last because closing `out_` can still write to it.
  void TearDown() override {
    SetConsoleRequesterStreams(nullptr, nullptr);
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    std::free(outText_);
    in_ = out_ = nullptr;
    outText_ = nullptr;
    outSize_ = 0;
  }
  std::string input_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  char* outText_ = nullptr;
  std::size_t outSize_ = 0;
};

TEST_F(ConsoleRequesterTest, MessageButtons) {
  Feed("");
  // A single button leaves nothing to choose: the text is printed without a numbered list, and the
  // result is 0 even though no input is available.
  EXPECT_EQ(ConsoleSystemRequest("T", "Wrong arguments specified!", "OK"), 0);
  EXPECT_EQ(Output(), "Wrong arguments specified!\n");
}

TEST_F(ConsoleRequesterTest, ChoicesMapTheLastButtonToZero) {
  // 7 lies outside 1 to 3, so it brings the error and another question; the 2 that follows is
  // returned as it is.
  Feed("7\n2\n");
  EXPECT_EQ(ConsoleSystemRequest("T", "Save?", "Yes|No|Cancel"), 2);
  std::string out = Output();
  EXPECT_NE(out.find("(1) Yes\n(2) No\n(3) Cancel\n"), std::string::npos);
  EXPECT_NE(out.find("Invalid choice. Valid choices between 1 and 3, try again."), std::string::npos);
  TearDown();
  Feed("3\n");
  EXPECT_EQ(ConsoleSystemRequest("T", "Save?", "Yes|No|Cancel"), 0);
  TearDown();
  Feed("1\n");
  EXPECT_EQ(ConsoleSystemRequest("T", "Save?", "Yes|No|Cancel"), 1);
  TearDown();
  Feed("");
  EXPECT_EQ(ConsoleSystemRequest("T", "Save?", "Yes|No"), 0);  // end of input
}

TEST_F(ConsoleRequesterTest, FileRequest) {
  char dir[] = "/tmp/qz_console_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/app.qza";
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fclose(f);
  char folder[256], name[256];

  // The first two answers are refused, one as missing and one as a folder, and only the third ends
  // the loop.
  Feed(std::string(dir) + "/missing.qza\n" + dir + "\n" + file + "\n");
  EXPECT_EQ(ConsoleFileRequest("Select", kConsoleFileOpen, folder, sizeof(folder), name, sizeof(name)), 1);
  EXPECT_EQ(std::string(folder), std::string(dir) + "/");
  EXPECT_STREQ(name, "app.qza");
  std::string out = Output();
  EXPECT_EQ(out.rfind("Select: ", 0), 0u);
  EXPECT_NE(out.find("missing.qza does not exist, try again."), std::string::npos);
  EXPECT_NE(out.find(" is a directory, try again."), std::string::npos);
  TearDown();

  // Answering n leads back to the path question, not to a cancel, so the path is given a second
  // time before y.
  Feed(file + "\nn\n" + file + "\ny\n");
  EXPECT_EQ(ConsoleFileRequest("Save", kConsoleFileSave, folder, sizeof(folder), name, sizeof(name)), 1);
  EXPECT_NE(Output().find("does already exist. Overwrite? (y/n) "), std::string::npos);
  TearDown();

  Feed(file + "\n" + dir + "\n");
  EXPECT_EQ(ConsoleFileRequest("Folder", kConsolePath, folder, sizeof(folder), name, sizeof(name)), 1);
  EXPECT_STREQ(folder, dir);
  EXPECT_NE(Output().find("is not a directory, try again."), std::string::npos);
  TearDown();

  // A folder to open must exist; one to save into may be new, and an
  // existing one is taken only once the overwrite is confirmed.
  const std::string fresh = std::string(dir) + "/newdir";
  Feed(fresh + "\n" + dir + "\n");
  EXPECT_EQ(ConsoleFileRequest("Folder", kConsolePath, folder, sizeof(folder), name, sizeof(name)), 1);
  EXPECT_STREQ(folder, dir);
  EXPECT_NE(Output().find(fresh + " does not exist, try again."), std::string::npos);
  TearDown();
  Feed(fresh + "\n");
  EXPECT_EQ(ConsoleFileRequest("Folder", kConsolePathSave, folder, sizeof(folder), name, sizeof(name)), 1);
  EXPECT_EQ(std::string(folder), fresh);
  EXPECT_EQ(Output(), "Folder: ");
  TearDown();
  Feed(std::string(dir) + "\nn\n" + file + "\n" + dir + "\nY\n");
  EXPECT_EQ(ConsoleFileRequest("Folder", kConsolePathSave, folder, sizeof(folder), name, sizeof(name)), 1);
  EXPECT_STREQ(folder, dir);
  EXPECT_EQ(Output(),
            std::string("Folder: ") + dir + " does already exist. Overwrite? (y/n) Folder: " + file +
                " is not a directory, try again.\nFolder: " + dir + " does already exist. Overwrite? (y/n) ");
  TearDown();

  // An empty line cancels with 0, and so does the end of input below.
  Feed("\n");
  EXPECT_EQ(ConsoleFileRequest("Select", kConsoleFileOpen, folder, sizeof(folder), name, sizeof(name)), 0);
  TearDown();
  Feed("");
  EXPECT_EQ(ConsoleFileRequest("Select", kConsoleFileOpen, folder, sizeof(folder), name, sizeof(name)), 0);

  // The file goes first because rmdir removes only empty folders.
  unlink(file.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace qz
