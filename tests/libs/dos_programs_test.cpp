// Programs, temporary files, the byte patcher and virtual files through the
// dos commands.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "libs/dos_fixture.h"
#include "runtime/arg_readers.h"
#include "runtime/pending_events.h"

namespace qz {
namespace {

using test::Global;
using test::Nil;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

using Clock = std::chrono::steady_clock;

class DosProgramsTest : public test::DosTest {
 protected:
  void TearDown() override {
    SetLinkedFiles(nullptr, 0, 0);
    DosTest::TearDown();
    FreePendingEvents();
  }

  // Waits for the next deferred event (a minute at most, for an event that
  // never comes).
  bool NextEvent(PendingEvent* event) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
      if (TakePendingEvent(event)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

// Background programs: their threads run under ThreadSanitizer too.
class DosProgramThreads : public DosProgramsTest {};

TEST_F(DosProgramsTest, CommandLinesSplitIntoProgramAndArguments) {
  struct Case {
    const char* line;
    int result;
    const char* program;
    const char* arguments;
  };
  const Case cases[] = {
      {"ls", 0, "ls", ""},
      {"sh -c 'echo x'", 0, "sh", "-c 'echo x'"},
      {"\"my prog\"   a \"b c\"", 0, "my prog", "a \"b c\""},
      {"prog\t\targ", 0, "prog", "arg"},
      {"\"x", ERR_WRONGUSAGE, "", ""},
      {"", ERR_WRONGUSAGE, "", ""},
      {"\"\" x", ERR_WRONGUSAGE, "", ""},
      {" x", ERR_WRONGUSAGE, "", ""},
  };
  for (const Case& c : cases) {
    std::string program, arguments;
    ASSERT_EQ(SplitCommandLine(c.line, &program, &arguments), c.result) << c.line;
    if (c.result != 0) continue;
    EXPECT_EQ(program, c.program) << c.line;
    EXPECT_EQ(arguments, c.arguments) << c.line;
  }
}

TEST_F(DosProgramsTest, ExecuteWaitsForTheProgramAndSeesTheEnvironment) {
  ASSERT_EQ(Call("SetEnv", {std::string("QZ_DOS_X"), std::string("from the script")}), 0);
  const std::string out = dir / "out";
  ASSERT_EQ(Call("Execute", {"sh -c 'sleep 0.1; echo $QZ_DOS_X > " + out + "'"}), 0);
  EXPECT_EQ(ReadFile(out), "from the script\n");  // waited for the end
  ASSERT_EQ(Call("Execute", {"\"sh\" -c 'echo quoted > " + out + "'", 1.0}), 0);
  EXPECT_EQ(ReadFile(out), "quoted\n");
  for (const char* bad : {"\"x", "", "\"\" x"})
    EXPECT_EQ(Call("Execute", {std::string(bad)}), ERR_WRONGUSAGE) << bad;
}

TEST_F(DosProgramsTest, TemporaryFilesAreNewRandomAndGoneAtShutdown) {
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Call("GetTempFileName", {}), 0);
    names.push_back(Str());
  }
  for (const std::string& name : names) {
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::size_t stem = name.rfind("/quazelite.");
    ASSERT_NE(stem, std::string::npos) << name;
    EXPECT_EQ(name.size(), stem + 17) << name;  // the six random characters stay
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  FreeLibrary(L, kDosLibrary);
  for (const std::string& name : names) EXPECT_FALSE(Exists(name)) << name;
  ASSERT_EQ(OpenLibrary(L, kDosLibrary), 0);
}

TEST_F(DosProgramsTest, LinkedProgramsRunFromAnExclusiveTemporaryCopy) {
  // A container with junk around a linked shell script.
  const std::string script = "#!/bin/sh\necho \"ran $1\" >> \"$2\"\n";
  const std::string container = dir / "applet.bin";
  WriteFile(container, "JUNK" + script + "TAIL");
  const LinkedFileView linked[] = {{"tools/hello", 4, script.size(), container.c_str()}};
  SetLinkedFiles(linked, 1, 0);
  const std::string log = dir / "log";
  ASSERT_EQ(Call("Execute", {"tools/hello one " + log}), 0);
  ASSERT_EQ(Call("Execute", {"tools/hello two " + log}), 0);
  EXPECT_EQ(ReadFile(log), "ran one\nran two\n");
  // One copy, reused: its name keeps the random part and has no "." that
  // would make it a document.
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("quazelite-") && ReadFile(entry.path()) == script) copies.push_back(entry.path());
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(std::filesystem::path(copies[0]).filename().string().size(),
            std::string("quazelite-XXXXXX").size());
  FreeLibrary(L, kDosLibrary);
  EXPECT_FALSE(Exists(copies[0]));
  ASSERT_EQ(OpenLibrary(L, kDosLibrary), 0);
}

TEST_F(DosProgramThreads, RunReturnsAtOnceAndReportsTheEndThroughTheDeferredQueue) {
  const auto start = Clock::now();
  ASSERT_EQ(Call("Run", {std::string("sleep 5"), 0.0, 7.0}), 0);
  EXPECT_EQ(CountDosPrograms(), 1);
  // Run did not wait for the program: its end is not reported yet.
  PendingEvent event{};
  EXPECT_FALSE(TakePendingEvent(&event)) << "Run waited for the program's end";
  ASSERT_TRUE(NextEvent(&event));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(5000));
  EXPECT_EQ(event.kind, PENDING_RUN_FINISHED);
  ASSERT_NE(event.owner.pointer, nullptr);
  const auto* end = static_cast<const ProgramEndRecord*>(event.owner.pointer);
  EXPECT_STREQ(end->program, "sleep");
  EXPECT_STREQ(end->arguments, "5");
  ASSERT_GE(end->userdata, 0);
  VmRawGetI(L, VM_REGISTRYINDEX, end->userdata);
  EXPECT_EQ(VmToNumber(L, -1), 7.0);
  VmSetTop(L, 0);
  // The record stays until the event was served.
  EXPECT_EQ(CountDosPrograms(), 1);
  end->served(L, event.owner.pointer);
  EXPECT_EQ(CountDosPrograms(), 0);

  // Without a third argument the event carries no user data.
  ASSERT_EQ(Call("Run", {std::string("\"true\"")}), 0);
  ASSERT_TRUE(NextEvent(&event));
  end = static_cast<const ProgramEndRecord*>(event.owner.pointer);
  EXPECT_EQ(end->userdata, -1);
  EXPECT_STREQ(end->arguments, "");
  end->served(L, event.owner.pointer);

  EXPECT_EQ(Call("Run", {std::string("\"x")}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("Run", {std::string("sh \"x")}), ERR_WRONGUSAGE);
  EXPECT_EQ(CountDosPrograms(), 0);
}

TEST_F(DosProgramThreads, ShutdownStopsBackgroundProgramsAndDropsTheirEvents) {
  ASSERT_EQ(Call("Run", {std::string("true"), 0.0, std::string("data")}), 0);
  // (Its output goes to a file: the program outlives the library and must
  // not hold the test's output open.)
  ASSERT_EQ(Call("Run", {"sleep 100 >" + (dir / "out")}), 0);
  EXPECT_EQ(CountDosPrograms(), 2);
  // Most often "true" has ended by now and its event waits to be dropped;
  // when it has not, the free stops it with the other.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The free stops the program: it does not wait out its 100 s.
  const auto start = Clock::now();
  FreeLibrary(L, kDosLibrary);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(CountDosPrograms(), 0);
  PendingEvent event{};
  EXPECT_FALSE(TakePendingEvent(&event));
  ASSERT_EQ(OpenLibrary(L, kDosLibrary), 0);
}

// Progress values the patch callback saw.
std::vector<double> g_patchProgress;
int PatchProgressCallback(VmState* state) {
  VmPushString(state, "progress");
  VmRawGet(state, 1);
  g_patchProgress.push_back(VmToNumber(state, -1));
  return 0;
}

TEST_F(DosProgramsTest, ApplyPatchXorsAndComplementsPastTheEndOfB) {
  VmPushString(L, "progress");
  VmPushCClosure(L, PatchProgressCallback, 0);
  VmSetTable(L, VM_GLOBALSINDEX);
  struct Case {
    std::string a, b, expected;
    std::vector<double> progress;
  };
  const Case cases[] = {
      {std::string("\x00\xFF\x0F", 3), "\xFF", std::string("\xFF\x00\xF0", 3), {33, 66, 100}},
      {"abcd", "abcd", std::string(4, '\0'), {25, 50, 75, 100}},
      {"", "xyz", "", {}},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "a", c.a);
    WriteFile(dir / "b", c.b);
    Open(1, dir / "a", MODE_READ);
    Open(2, dir / "b", MODE_READ);
    Open(3, dir / "out", MODE_WRITE);
    g_patchProgress.clear();
    ASSERT_EQ(Call("ApplyPatch", {1.0, 2.0, 3.0, Global{"progress"}}), 0);
    ASSERT_EQ(Call("CloseFile", {3.0}), 0);
    EXPECT_EQ(ReadFile(dir / "out"), c.expected);
    EXPECT_EQ(g_patchProgress, c.progress);
  }
  // The callback's error ends the patch with that error after its first
  // report.
  VmPushString(L, "failing");
  VmPushCClosure(
      L,
      [](VmState* state) -> int {
        g_patchProgress.push_back(-1);
        VmRaiseError(state, ERR_WRONGUSAGE);
      },
      0);
  VmSetTable(L, VM_GLOBALSINDEX);
  WriteFile(dir / "a", "abcd");
  Open(1, dir / "a", MODE_READ);
  Open(2, dir / "b", MODE_READ);
  Open(3, dir / "out", MODE_WRITE);
  g_patchProgress.clear();
  EXPECT_EQ(Call("ApplyPatch", {1.0, 2.0, 3.0, Global{"failing"}}), ERR_WRONGUSAGE);
  EXPECT_EQ(g_patchProgress, std::vector<double>{-1});
  ASSERT_EQ(Call("FilePos", {1.0}), 0);
  EXPECT_EQ(Num(), 1);

  // Without a callback; a file opened for writing only cannot be read.
  WriteFile(dir / "a", "12");
  Open(1, dir / "a", MODE_READ);
  Open(3, dir / "out", MODE_WRITE);
  ASSERT_EQ(Call("ApplyPatch", {1.0, 2.0, 3.0}), 0);
  EXPECT_EQ(Call("ApplyPatch", {3.0, 1.0, 2.0}), ERR_WRITEONLY);
  EXPECT_EQ(Call("ApplyPatch", {1.0, 2.0, 9.0}), ERR_FINDFILE);
}

int g_patchTimerRuns = 0;
int PatchTimerTick(VmState*) {
  ++g_patchTimerRuns;
  return 0;
}
// A progress callback that closes the file named by the global `victim` at
// its first report.
int g_patchReports = 0;
int PatchCloseVictim(VmState* state) {
  if (++g_patchReports != 1) return 0;
  VmPushString(state, "closefile");
  VmGetTable(state, VM_GLOBALSINDEX);
  VmPushString(state, "victim");
  VmGetTable(state, VM_GLOBALSINDEX);
  VmCall(state, 1, 0);
  return 0;
}

// Script timers wait while a patch works through a large file (between its
// bytes only the input pass runs) and run at the next dispatcher call; a
// progress callback that closes any of the three files ends the patch with
// the look-up error.
TEST_F(DosProgramsTest, ApplyPatchRunsNoTimersAndItsCallbackMayCloseItsFiles) {
  const struct {
    const char* name;
    VmCFunction fn;
  } globals[] = {{"tick", PatchTimerTick}, {"closer", PatchCloseVictim}};
  for (const auto& g : globals) {
    VmPushString(L, g.name);
    VmPushCClosure(L, g.fn, 0);
    VmSetTable(L, VM_GLOBALSINDEX);
  }
  const std::string big(128 << 10, 'q');
  WriteFile(dir / "a", big);
  WriteFile(dir / "b", "key");
  const auto open = [&] {
    Open(1, dir / "a", MODE_READ);
    Open(2, dir / "b", MODE_READ);
    Open(3, dir / "out", MODE_WRITE);
  };

  for (const char* setter : {"SetInterval", "SetTimeout"}) {
    SCOPED_TRACE(setter);
    open();
    g_patchTimerRuns = 0;
    ASSERT_EQ(Call(setter, {1.0, Global{"tick"}, 20.0}), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Call("ApplyPatch", {1.0, 2.0, 3.0}), 0);
    // The timer is due by now however quick the patch was.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(40));
    EXPECT_EQ(g_patchTimerRuns, 0);
    ASSERT_EQ(Call("CheckEvent", {}), 0);
    EXPECT_EQ(g_patchTimerRuns, 1);
    if (std::string(setter) == "SetInterval") {
      ASSERT_EQ(Call("ClearInterval", {1.0}), 0);
    }
    for (int k = 1; k <= 3; ++k) ASSERT_EQ(Call("CloseFile", {double(k)}), 0);
    EXPECT_EQ(ReadFile(dir / "out").size(), big.size());
  }

  for (double victim : {1.0, 2.0, 3.0}) {
    SCOPED_TRACE(victim);
    open();
    VmPushString(L, "victim");
    VmPushNumber(L, victim);
    VmSetTable(L, VM_GLOBALSINDEX);
    g_patchReports = 0;
    EXPECT_EQ(Call("ApplyPatch", {1.0, 2.0, 3.0, Global{"closer"}}), ERR_FINDFILE);
    EXPECT_EQ(g_patchReports, 1);
    EXPECT_EQ(Call("FilePos", {victim}), ERR_FINDFILE);
    for (double k : {1.0, 2.0, 3.0}) {
      if (k != victim) {
        ASSERT_EQ(Call("CloseFile", {k}), 0);
      }
    }
  }
}

TEST_F(DosProgramsTest, StringFilesReadInPlaceOrFromAWritableCopy) {
  ASSERT_EQ(Call("DefineVirtualFileFromString", {std::string("abc\ndef"), std::string("v.txt")}), 0);
  const std::string inPlace = Str();
  ASSERT_EQ(Call("OpenFile", {1.0, inPlace}), 0);
  ASSERT_EQ(Call("ReadLine", {1.0}), 0);
  EXPECT_EQ(Str(), "abc");
  ASSERT_EQ(Call("ReadBytes", {1.0}), 0);
  EXPECT_EQ(Str(), "def");
  ASSERT_EQ(Call("CloseFile", {1.0}), 0);
  ASSERT_EQ(Call("FileToString", {inPlace}), 0);
  EXPECT_EQ(Str(), "abc\ndef");
  // The script's string used in place is read-only.
  EXPECT_EQ(Call("OpenFile", {2.0, inPlace, double{MODE_READWRITE}}), ERR_WRITEFILE);
  EXPECT_EQ(Call("OpenFile", {2.0, inPlace, double{MODE_WRITE}}), ERR_WRITEFILE);

  // A copy can be written and grows past its first block.
  ASSERT_EQ(Call("DefineVirtualFileFromString", {std::string("xyz"), std::string("c.bin"), 1.0}), 0);
  const std::string copied = Str();
  Open(2, copied, MODE_READWRITE);
  ASSERT_EQ(Call("WriteBytes", {2.0, std::string("Q")}), 0);
  ASSERT_EQ(Call("Seek", {2.0, 70000.0}), 0);
  ASSERT_EQ(Call("WriteBytes", {2.0, std::string(70000, 'z')}), 0);
  ASSERT_EQ(Call("CloseFile", {2.0}), 0);
  ASSERT_EQ(Call("FileToString", {copied}), 0);
  const std::string grown = Str();
  EXPECT_EQ(grown.substr(0, 3), "Qyz");
  EXPECT_EQ(grown.size(), 3u + 70000u);
  // An empty copy is writable too.
  ASSERT_EQ(Call("DefineVirtualFileFromString", {std::string(), std::string("e"), 1.0}), 0);
  const std::string empty = Str();
  ASSERT_EQ(Call("StringToFile", {std::string("filled"), empty}), 0);
  ASSERT_EQ(Call("FileToString", {empty}), 0);
  EXPECT_EQ(Str(), "filled");

  ASSERT_EQ(Call("UndefineVirtualStringFile", {inPlace}), 0);
  EXPECT_EQ(Call("OpenFile", {1.0, inPlace}), ERR_READFILE);
  EXPECT_EQ(Call("UndefineVirtualStringFile", {inPlace}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("UndefineVirtualStringFile", {std::string("plain.txt")}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("DefineVirtualFileFromString", {std::string("x"), std::string()}), ERR_WRONGUSAGE);

  // A name forged with a reference that is no string file of ours is
  // refused, as is the reference of the string a file used in place.
  std::string forged = copied;
  forged.replace(9, forged.find(':', 9) - 9, "999999");
  ASSERT_NE(forged, copied);
  EXPECT_EQ(Call("OpenFile", {3.0, forged}), ERR_READFILE);
  EXPECT_EQ(Call("UndefineVirtualStringFile", {forged}), ERR_WRONGUSAGE);
}

TEST_F(DosProgramsTest, VirtualFilesAreSlicesOfFilesAndOfLinkedFiles) {
  const std::string path = dir / "data.bin";
  WriteFile(path, "0123456789");
  ASSERT_EQ(Call("DefineVirtualFile", {path, 2.0, 5.0, std::string("part.txt")}), 0);
  const std::string part = Str();
  ASSERT_EQ(Call("FileToString", {part}), 0);
  EXPECT_EQ(Str(), "23456");
  ASSERT_EQ(Call("FilePart", {part}), 0);
  EXPECT_EQ(Str(), "part.txt");

  // A linked file: the offset counts from its start, the slice stays in it.
  const std::string container = dir / "applet.bin";
  WriteFile(container, "HEADERlinked-data-herePAYLOAD");
  const LinkedFileView linked[] = {{"pics/l.dat", 6, 16, container.c_str()}};
  SetLinkedFiles(linked, 1, 0);
  ASSERT_EQ(Call("DefineVirtualFile", {std::string("pics/l.dat"), 7.0, 4.0, std::string("d")}), 0);
  ASSERT_EQ(Call("FileToString", {Str()}), 0);
  EXPECT_EQ(Str(), "data");
  EXPECT_EQ(Call("DefineVirtualFile", {std::string("pics/l.dat"), 12.0, 5.0, std::string("d")}),
            ERR_WRONGUSAGE);

  for (const auto& args : {std::vector<test::DosArg>{path, 0.0, 0.0, std::string("z")},
                           std::vector<test::DosArg>{path, 0.0, 3.0, std::string()},
                           std::vector<test::DosArg>{path, -1.0, 3.0, std::string("z")},
                           std::vector<test::DosArg>{path, 0.0, 3.0, std::string("a?b")}}) {
    EXPECT_EQ(Call("DefineVirtualFile", {args[0], args[1], args[2], args[3]}), ERR_WRONGUSAGE);
  }
}

}  // namespace
}  // namespace qz
