// The display library routes the run's message requesters through its
// requester front ends: without GTK they fall back to the console prompt.
#include "x11/x11window_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/requesters_adapter.h"
#include "platform/requesters/gtk_requesters.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"

namespace qz::xtest {
namespace {

std::string g_title, g_body;
uintptr_t g_window = 1;
int g_systemCalls = 0;

int FakeSystem(uintptr_t window, const char* title, const char* body, const QzAdapterTag*,
               int* choice) {
  ++g_systemCalls;
  g_window = window;
  g_title = title ? title : "";
  g_body = body ? body : "";
  *choice = 0;
  return 0;
}
void FakeFree(int, char*) {}
bool InStartup() { return true; }

class RequesterFrontEndTest : public XDisplayTest {
 protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    savedGtk_ = g_optionalLibraries.gtkGroup;
    gtkSaved_ = true;
    // GTK switched off through the optional-library flags.
    g_optionalLibraries.gtkGroup = 0;
  }
  void TearDown() override {
    if (gtkSaved_) g_optionalLibraries.gtkGroup = savedGtk_;
    SetRequesterConsoleStreams(nullptr, nullptr);
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    std::free(outText_);
    XDisplayTest::TearDown();
  }
  void Console(const char* input) {
    input_ = input;
    in_ = input_.empty() ? std::fopen("/dev/null", "r") : fmemopen(input_.data(), input_.size(), "r");
    out_ = open_memstream(&outText_, &outSize_);
    SetRequesterConsoleStreams(in_, out_);
  }
  std::string Output() {
    std::fflush(out_);
    return std::string(outText_, outSize_);
  }
  int savedGtk_ = 0;
  bool gtkSaved_ = false;
  std::string input_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  char* outText_ = nullptr;
  std::size_t outSize_ = 0;
};

TEST_F(RequesterFrontEndTest, ErrorReportOfAnOpenDisplayFallsBackToTheConsole) {
  Open(1);
  Console("");
  ShowScriptError(vm, "Picture 3 not found", true, 0);
  EXPECT_EQ(Output(), "Picture 3 not found\n");
  // A choice between buttons prompts and reads the answer.
  SetRequesterConsoleStreams(nullptr, nullptr);
  std::fclose(in_);
  std::fclose(out_);
  std::free(outText_);
  outText_ = nullptr;
  outSize_ = 0;
  Console("1\n");
  int choice = -1;
  ASSERT_EQ(ShowMessageBox(WindowId(CurrentDisplay()), "T", "Quit?", nullptr, 2, 0, &choice), 0);
  EXPECT_EQ(choice, 1);
  EXPECT_EQ(Output(), "Quit?\n(1) Yes\n(2) No\nYour choice: ");
}

TEST_F(RequesterFrontEndTest, ErrorReportsGoThroughTheFrontEnds) {
  AppletInfo applet{};
  PresetAppletInfo(&applet);
  applet.versionChecks = 1;
  applet.versionMajor = 7;
  SetCurrentApplet(&applet);
  QzRequesterAdapter adapter{nullptr,
                             kPluginCapsRequesterAdapter,
                             QZ_ADAPTERCALL_NATIVE,
                             FakeSystem,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             FakeFree};
  SetRequesterAdapterPhaseQuery(&InStartup);
  ASSERT_EQ(SetRequesterAdapter(&adapter, REQADAPTER_MESSAGEBOX), 0);
  g_systemCalls = 0;
  ShowScriptError(vm, "Out of memory", true, 0);
  ForgetRequesterAdapter();
  SetRequesterAdapterPhaseQuery(nullptr);
  SetCurrentApplet(nullptr);
  EXPECT_EQ(g_systemCalls, 1);
  EXPECT_EQ(g_title, "QuazelitePlayer");
  EXPECT_EQ(g_body, "Out of memory");
}

}  // namespace
}  // namespace qz::xtest
