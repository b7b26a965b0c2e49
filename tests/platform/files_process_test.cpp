/*
 * Starts child processes through the program launcher and checks how a name and an argument text
 * turn into an argument vector, an output file and an exit status. The fixture puts a temporary
 * folder of shell scripts first on PATH, and those scripts write down what they received so that a
 * test can read it back. Waiting, asynchronous, detached and threaded starts are covered, while
 * the document rule and the argument splitter are tested without starting anything. The threaded
 * test gets its results through two atomics set by the finish callback.
 */
#include "base/error_codes.h"
#include "platform/linux/process.h"

#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qz {
namespace {

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A folder with stand-in programs put first on PATH: "xdg-open" records its
// argument vector (NUL-separated, the count first) in $QZ_ARGV_RECORD.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shell's printf repeats its format for each argument, so every one ends in a NUL: one
    // argument `report.txt` is stored as `1`, NUL, `report.txt`, NUL. An argument cannot contain a
    // NUL, so spaces and quotes come back exactly.
    std::string recorder =
        "#!/bin/sh\n"
        "printf '%s\\0' \"$#\" \"$@\" > \"$QZ_ARGV_RECORD\"\n";
    WriteFile(dir_ / "xdg-open", recorder);
    chmod((dir_ / "xdg-open").c_str(), 0755);
    // The line on standard error lets a test see whether that stream reaches the output file too.
    WriteFile(dir_ / "printargs", "#!/bin/sh\nprintf '[%s]' \"$@\"\necho err >&2\n");
    chmod((dir_ / "printargs").c_str(), 0755);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
    setenv("QZ_ARGV_RECORD", (dir_ / "argv").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("QZ_ARGV_RECORD");
  }
  // Cuts the record at each NUL; element 0 is the argument count and the arguments follow.
  std::vector<std::string> RecordedArgv() {
    std::string raw = ReadFile(dir_ / "argv");
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == 0) {
        out.push_back(raw.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }
  // Waits again when a signal interrupts the call, and gives -1 for a process that did not exit by
  // itself, such as a killed one.
  static int WaitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir_;
  std::string oldPath_;
};

TEST_F(ProgramTest, DocumentsOpenThroughXdgOpenWithTheNameAsTheOnlyArgument) {
  const char* names[] = {
      "report.txt",
      "a b; touch PWNED; c.pdf",
      "$(touch PWNED).odt",
      "it's \"quoted\" `x`.png",
      "http://example.invalid/a?b=1&c=2;d.html",
  };
  for (const char* name : names) {
    // Without this, a run that started nothing could pass on the record left by the previous name.
    std::remove((dir_ / "argv").c_str());
    ASSERT_EQ(RunProgram(name, "ignored args", false, nullptr), 0) << name;
    std::vector<std::string> argv = RecordedArgv();
    ASSERT_EQ(argv.size(), 2u) << name;
    EXPECT_EQ(argv[0], "1");
    EXPECT_EQ(argv[1], name);
    // Had a shell interpreted one of the names, its touch command would have left this file in the
    // current folder.
    EXPECT_FALSE(Exists("PWNED"));
  }
  ASSERT_EQ(RunProgramSync("notes.md", nullptr, 0), 0);
  EXPECT_EQ(RecordedArgv(), (std::vector<std::string>{"1", "notes.md"}));
}

TEST_F(ProgramTest, DocumentRuleFollowsTheExtension) {
  EXPECT_TRUE(IsDocumentName("a.txt"));
  EXPECT_TRUE(IsDocumentName("dir.d/readme.md"));
  EXPECT_TRUE(IsDocumentName("a.exe"));  // five characters at most
  EXPECT_FALSE(IsDocumentName("setup.EXE"));
  EXPECT_FALSE(IsDocumentName("sh"));
  // The dot belongs to the folder, so it does not count as an extension.
  EXPECT_FALSE(IsDocumentName("dir.d/prog"));
}

TEST_F(ProgramTest, ArgumentsAreSplitWithQuotesAndOutputRedirection) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
    std::string output;
    int rc;
  } cases[] = {
      {"\"a b\" c >out.txt", {"a b", "c"}, "out.txt", 0},
      {"  x   y  ", {"x", "y"}, "", 0},
      {"> o.log z", {"z"}, "o.log", 0},
      {"\">not\" redirect", {">not", "redirect"}, "", 0},
      {"a\"b c\"d", {"ab cd"}, "", 0},
      {"\"\"", {""}, "", 0},
      {"\"open", {}, "", ERR_WRONGUSAGE},
  };
  // Quotes join with the text around them, so `a"b c"d` is the single word `ab cd`. A quoted `>`
  // is an ordinary character, and `""` still yields one empty word. Words and output are compared
  // only for texts that split successfully.
  for (const Case& c : cases) {
    std::vector<std::string> words;
    std::string output;
    EXPECT_EQ(SplitProgramArguments(c.text, &words, &output), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(words, c.words) << c.text;
      EXPECT_EQ(output, c.output) << c.text;
    }
  }
  std::string many;
  // 128 words are already too many, just as an output name of 257 characters is too long below;
  // both are refused, not cut short.
  for (int i = 0; i < 128; ++i) many += "a ";
  std::vector<std::string> words;
  std::string output;
  EXPECT_EQ(SplitProgramArguments(many.c_str(), &words, &output), ERR_WRONGUSAGE);
  EXPECT_EQ(SplitProgramArguments((">" + std::string(257, 'x')).c_str(), &words, &output), ERR_WRONGUSAGE);
}

TEST_F(ProgramTest, AsynchronousRunGetsAnArgumentVectorAndItsOutputFile) {
  std::string out = dir_ / "out.txt";
  pid_t pid = 0;
  std::string args = "\"a b\" c >" + out;
  ASSERT_EQ(RunProgram("printargs", args.c_str(), true, &pid), 0);
  ASSERT_GT(pid, 0);
  // The child belongs to the caller, which has to collect it; only after its exit is the output
  // file sure to be complete.
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(ReadFile(out), "[a b][c]err\n");

  // An unclosed quote starts nothing.
  pid = 0;
  EXPECT_EQ(RunProgram("printargs", "\"a b c >x", true, &pid), ERR_WRONGUSAGE);
  EXPECT_EQ(pid, 0);

  // A program that cannot be executed ends with status 127, not 0.
  ASSERT_EQ(RunProgram((dir_ / "no such program").c_str(), nullptr, true, &pid), 0);
  EXPECT_EQ(WaitExit(pid), 127);
}

TEST_F(ProgramTest, DetachedRunLeavesNoChildOfTheCaller) {
  // The program records its parent, its arguments and where its output went.
  WriteFile(dir_ / "parent", "#!/bin/sh\necho $PPID\nprintf '[%s]' \"$@\"\n");
  chmod((dir_ / "parent").c_str(), 0755);
  std::string out = dir_ / "out.txt";
  std::string args = "\"a b\" c >" + out;
  ASSERT_EQ(RunProgramDetached("parent", args.c_str()), 0);
  std::string text;
  // A detached run gives no pid to wait for, so the file is polled for about 5 seconds (500 times
  // 10 ms). A `]` can appear only after the line with the parent's id.
  for (int i = 0; i < 500 && text.find(']') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = Exists(out) ? ReadFile(out) : "";
  }
  ASSERT_NE(text.find("[a b][c]"), std::string::npos) << text;
  // stol stops at the first newline, so it reads just the parent id printed by the script.
  EXPECT_NE(std::stol(text), static_cast<long>(getpid())) << "the program is the caller's child";
  // Nothing is left for the caller to collect: neither the program nor the
  // process that started it.
  int status = 0;
  // An unfinished child would give 0 here and a finished, uncollected one its pid; only -1 with
  // ECHILD means that there are no children at all.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  EXPECT_EQ(RunProgramDetached("parent", "\"a b c >x"), ERR_WRONGUSAGE);
  EXPECT_EQ(RunProgramDetached("", nullptr), ERR_WRONGUSAGE);
}

TEST_F(ProgramTest, SynchronousCommandLineKeepsTheProgramNameOutOfTheShell) {
  // The argument text is the script's own command line; the name is not.
  std::string prog = dir_ / "pr;og $(x)";
  WriteFile(prog, "#!/bin/sh\nprintf '[%s]' \"$@\" > \"$1\"\n");
  chmod(prog.c_str(), 0755);
  std::string out = dir_ / "sync.txt";
  std::string args = "'" + out + "' \"two words\"";
  // The script writes to the file named by its own first argument, so the text is found there only
  // if the quotes were removed and `two words` stayed in one piece.
  ASSERT_EQ(RunProgram(prog.c_str(), args.c_str(), false, nullptr), 0);
  EXPECT_EQ(ReadFile(out), "[" + out + "][two words]");
}

std::atomic<int> g_finished{0};
std::atomic<int> g_status{0};
// The status is stored before the count goes up, so a test that has seen the count can rely on the
// status.
void CountFinished(ProgramJob* job) {
  g_status = job->exitStatus;
  ++g_finished;
}

// True once `value` reaches `wanted`; the limit only ends the wait for a
// report that never comes.
bool WaitFor(const std::atomic<int>& value, int wanted, int ms) {
  for (int i = 0; i < ms / 5 && value.load() < wanted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Reads once more so that a change during the last sleep still counts.
  return value.load() >= wanted;
}

TEST_F(ProgramTest, ProgramThreadReportsEveryEndExactlyOnce) {
  SetProgramFinishedPoster(CountFinished);
  {
    g_finished = 0;
    ProgramJob job{};
    job.name = "sh";
    job.arguments = "-c \"exit 3\"";
    ASSERT_EQ(StartProgramThread(&job), 0);
    EXPECT_TRUE(WaitFor(g_finished, 1, 30000));
    // Leaves time for a wrong second report to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(g_finished.load(), 1);
    EXPECT_EQ(g_status.load(), 3);
    // The thread works on a job that lives on this stack, so it has to be stopped before the block
    // ends.
    StopProgramThread(&job);
    EXPECT_EQ(job.task, nullptr);
  }
  {
    g_finished = 0;
    ProgramJob job{};
    job.name = "sleep";
    job.arguments = "30";
    ASSERT_EQ(StartProgramThread(&job), 0);
    ASSERT_GT(job.pid, 0);
    kill(job.pid, SIGKILL);
    EXPECT_TRUE(WaitFor(g_finished, 1, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(g_finished.load(), 1);
    // A program ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
    EXPECT_EQ(g_status.load(), 128 + SIGKILL);
    StopProgramThread(&job);
  }
  {
    // A process that is not ours to wait for is reported once, not polled forever.
    g_finished = 0;
    ProgramJob job{};
    job.name = "sleep";
    job.arguments = "30";
    ASSERT_EQ(StartProgramThread(&job), 0);
    kill(job.pid, SIGKILL);
    int status;
    // Either this call or the thread may collect the process first, so only the number of reports
    // is checked, not the status.
    waitpid(job.pid, &status, 0);  // reaped behind the thread's back
    EXPECT_TRUE(WaitFor(g_finished, 1, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(g_finished.load(), 1);
    StopProgramThread(&job);
  }
  {
    g_finished = 0;
    ProgramJob job{};
    job.name = "printargs";
    job.arguments = "\"unclosed";
    // Arguments that cannot be split make the start itself fail, and then the finish callback is
    // not called.
    EXPECT_EQ(StartProgramThread(&job), ERR_THREAD);
    EXPECT_EQ(job.task, nullptr);
    EXPECT_EQ(g_finished.load(), 0);
  }
  SetProgramFinishedPoster(nullptr);
}

}  // namespace
}  // namespace qz
