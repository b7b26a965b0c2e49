// The display library routes the run's message requesters through its
// requester front ends: without GTK they fall back to the console prompt.
#include "x11/x11window_fixture.h"

#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/event_types.h"
#include "display/display_services.h"
#include "display/requesters_adapter.h"
#include "platform/requesters/gtk_requesters.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"

namespace qz::xtest {
namespace {

std::string g_title, g_body;
uintptr_t g_window = 1;
int g_systemCalls = 0;

// Records what the adapter was called with, turning null texts into empty strings, and reports
// success with choice 0.
int FakeSystem(uintptr_t window, const char* title, const char* body, const QzAdapterTag*, int* choice) {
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
    // Returning here leaves `gtkSaved_` false, so TearDown does not write back a setting that was
    // never saved.
    if (IsSkipped() || HasFatalFailure()) return;
    savedGtk_ = g_optionalLibraries.gtkGroup;
    gtkSaved_ = true;
    // GTK switched off through the optional-library flags.
    g_optionalLibraries.gtkGroup = 0;
  }
  void TearDown() override {
    if (gtkSaved_) g_optionalLibraries.gtkGroup = savedGtk_;
    // The library lets go of the streams before they are closed, and the text buffer is freed last
    // because closing the memory stream still writes to it.
    SetRequesterConsoleStreams(nullptr, nullptr);
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    std::free(outText_);
    XDisplayTest::TearDown();
  }
  // Feeds `input` to the console prompt and captures what it prints. The text is kept in `input_`
  // because fmemopen reads that buffer in place; empty input uses /dev/null since a zero-sized
  // memory stream may be refused. Streams from an earlier call are not closed here, so the caller
  // does that first.
  void Console(const char* input) {
    input_ = input;
    in_ = input_.empty() ? std::fopen("/dev/null", "r") : fmemopen(input_.data(), input_.size(), "r");
    out_ = open_memstream(&outText_, &outSize_);
    SetRequesterConsoleStreams(in_, out_);
  }
  std::string Output() {
    // A memory stream updates its buffer pointer and size only on a flush or close.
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
  // The buffer is gone, so the pointer is cleared before the next stream sets it again.
  outText_ = nullptr;
  outSize_ = 0;
  Console("1\n");
  int choice = -1;
  // With no button text given, type 2 offers Yes and No; the "1" typed above picks the first.
  ASSERT_EQ(ShowMessageBox(WindowId(CurrentDisplay()), "T", "Quit?", nullptr, 2, 0, &choice), 0);
  EXPECT_EQ(choice, 1);
  EXPECT_EQ(Output(), "Quit?\n(1) Yes\n(2) No\nYour choice: ");
}

// A script requester answered on the console: what the user did on the
// window meanwhile (a key, Return, a click, a qualifier held down) waits in
// the X connection until the prompt returns, and goes unseen then; a close
// request made meanwhile still arrives, and input made afterwards is
// served.
TEST_F(RequesterFrontEndTest, InputMadeDuringAConsolePromptIsDropped) {
  Display* d = Open(1, [](Display* r) {
    r->x = 0;
    r->y = 0;
  });
  d->input.closeHandled = 1;  // the script handles closing: no quit request
  // Empties the queue of what opening the window caused, so the counts below cover only later
  // events.
  Pump();
  Take();
  Console("1\n");
  int choice = -1;
  {
    // The requester scope opens before the input is made and ends before the checks, so everything
    // sent inside it counts as made during the prompt.
    ModalRequester modal;
    client->TapKey(XK_x);
    client->TapKey(XK_Return);
    client->MovePointer(20, 20);
    client->Click(1);
    client->Key(XK_Shift_L, true);
    // The message a window manager sends to ask a window to close. With an empty event mask the
    // server delivers it to the client that created the window.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = WindowId(d);
    e.xclient.message_type = XInternAtom(dpy(), "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy(), "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy(), WindowId(d), False, NoEventMask, &e);
    // Ensures the server has handled all of this input before the prompt starts.
    XSync(dpy(), False);
    ASSERT_EQ(ShowMessageBox(WindowId(d), "T", "Quit?", nullptr, 2, 0, &choice), 0);
  }
  EXPECT_EQ(choice, 1);
  // Checked before the next Pump, so the held Shift, the click and the motion must already have
  // left no trace in the display's state.
  EXPECT_EQ(d->input.qualifiers, 0u);
  EXPECT_EQ(d->input.keyState[kKeyCodeCount + 306], 0);
  EXPECT_EQ(d->input.pointerMoved, 0u);
  Pump();
  std::vector<Seen> after = Take();
  EXPECT_TRUE(OfType(after, {EVT_KEY, EVT_VANILLAKEY, EVT_RAWKEY, EVT_LEFTMOUSE}).empty());
  EXPECT_EQ(OfType(after, {EVT_CLOSEWINDOW}).size(), 1u);

  // Shift is released first so that the key arrives as a lower-case y; its press and release make
  // the two key events.
  client->Key(XK_Shift_L, false);
  client->TapKey(XK_y);
  Pump();
  std::vector<Seen> keys = OfType(Take(), {EVT_KEY});
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].code, static_cast<uint32_t>('y'));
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
  // The counter is a global, so it starts from zero here.
  g_systemCalls = 0;
  ShowScriptError(vm, "Out of memory", true, 0);
  // The adapter, the phase query and the applet are all undone before the checks; `applet` is a
  // local and must not stay current once the test returns.
  ForgetRequesterAdapter();
  SetRequesterAdapterPhaseQuery(nullptr);
  SetCurrentApplet(nullptr);
  // One call with the message as its body shows that the error report reached the adapter's
  // function.
  EXPECT_EQ(g_systemCalls, 1);
  EXPECT_EQ(g_title, "QuazelitePlayer");
  EXPECT_EQ(g_body, "Out of memory");
}

}  // namespace
}  // namespace qz::xtest
