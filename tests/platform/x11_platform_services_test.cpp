#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error_codes.h"
#include "platform/x11/platform.h"

namespace qz {
namespace {

std::string MakeServicesDir() {
  // mkdtemp fills in the X characters in place, so the template must be a writable array; the
  // returned string copies it before the array goes away.
  char tmpl[] = "/tmp/qz-x11-services-XXXXXX";
  return mkdtemp(tmpl);
}

TEST(X11PlatformServices, UrlReachesXdgOpenAsOneArgument) {
  std::string dir = MakeServicesDir();
  std::string script = dir + "/xdg-open";
  std::string log = dir + "/args";
  {
    std::ofstream f(script);
    // Each argument gets its own bracketed line, so a URL split at its spaces would show up as
    // several lines.
    f << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << log << "'\n";
  }
  chmod(script.c_str(), 0755);
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  // The temporary folder goes first so that this script is found before an installed xdg-open.
  setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
  std::string marker = dir + "/injected";
  std::string url = "http://x/?a=1&b=2; touch " + marker + " $(touch " + marker + ")";
  EXPECT_EQ(OpenURLExternal(url.c_str()), 0);
  setenv("PATH", oldPath.c_str(), 1);
  std::ifstream in(log);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "[" + url + "]\n");
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the URL ran through a shell";
  unlink(script.c_str());
  unlink(log.c_str());
  rmdir(dir.c_str());
}

TEST(X11PlatformServices, FixedAnswers) {
  EXPECT_EQ(CreateMessagePort("x"), ERR_CREATEPORT);
  EXPECT_EQ(FindMessagePort("x"), ERR_FINDPORT);
  SetPlatformAttribute(nullptr, 10, 1);
  EXPECT_EQ(QueryPlatformAttribute(nullptr, 10), 1);
  SetPlatformAttribute(nullptr, 10, 0);
  EXPECT_EQ(QueryPlatformAttribute(nullptr, 8), 1);  // CtrlCQuit starts on
  EXPECT_EQ(QueryPlatformAttribute(nullptr, 5), 32);
}

}  // namespace
}  // namespace qz

#include <atomic>

#include "platform/linux/text_encoding.h"
#include "platform/x11/platform_globals.h"

namespace qz {
namespace {

TEST(X11PlatformServices, ProgramDirFollowsTheTextMode) {
  snprintf(g_platform.programDir, sizeof g_platform.programDir, "/opt/m\xc3\xbcsik");
  char buf[64];
  CopyProgramDir(buf, sizeof buf, false);
  EXPECT_STREQ(buf, "/opt/m\xc3\xbcsik");  // UTF-8 mode
  int saved = TextMode.load();
  TextMode.store(kTextLatin1);
  CopyProgramDir(buf, sizeof buf, false);
  EXPECT_STREQ(buf, "/opt/m\xfcsik");
  CopyProgramDir(buf, sizeof buf, true);
  EXPECT_STREQ(buf, "/opt/m\xc3\xbcsik");
  // Five bytes hold four characters and the terminator, so "/opt/m..." is cut to "/opt".
  CopyProgramDir(buf, 5, false);
  EXPECT_STREQ(buf, "/opt");
  TextMode.store(saved);
  g_platform.programDir[0] = 0;
}

}  // namespace
}  // namespace qz

#include "platform/linux/timers.h"

namespace qz {
namespace {

VmState* g_seenVm = nullptr;

TEST(X11PlatformServices, RunScriptMainStoresTheStateWhileTheScriptRuns) {
  ASSERT_EQ(InitTimerSignals(), 0);
  auto* vm = reinterpret_cast<VmState*>(0x1234);
  // A lambda without captures can become a plain function pointer, which is why it reports through
  // the global g_seenVm.
  int result = RunScriptMain(vm, [](VmState* state) {
    g_seenVm = g_platform.vm;
    return state == reinterpret_cast<VmState*>(0x1234) ? 77 : 0;
  });
  EXPECT_EQ(result, 77);
  EXPECT_EQ(g_seenVm, vm);
  EXPECT_EQ(g_platform.vm, nullptr);
}

}  // namespace
}  // namespace qz
