// The event and system slots of T1 as a C plug-in calls them: event types
// registered and found by name, their callbacks run at once or from the
// queue (payloads freed by the plug-in's function), the plug-in hook nodes
// switched off and removed, file types appended.
#include "plugins/plugins.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display_lib_fixture.h"
#include "runtime/runtime_lists.h"
#include "runtime/player_settings.h"
#include "runtime/chunk_names.h"
#include "event/event_loop.h"
#include "platform/linux/wakeup.h"
#include "plugins/plugin_border.h"
#include "app/host_tables.h"
#include "engine/vm_host.h"
#include "libs/system/system.h"
#include "runtime/errors.h"

#include "plugins/startup_plugins.h"
#include "support/fake_display_events.h"
#include "support/plugin_host.h"
#include "support/plugin_kit.h"
#include "support/temp_files.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qz {
namespace {

int g_callbacks = 0;
int CountCall(VmState*) {
  ++g_callbacks;
  return 0;
}
int g_passes = 0;
int CountPass(VmState*, void*) {
  ++g_passes;
  return 0;
}

class HostEvents : public test::DisplayLibFixture {
 protected:
  void SetUp() override {
    DisplayLibFixture::SetUp();
    if (HasFatalFailure()) return;
    g_callbacks = g_passes = 0;
    // Loaded as the player's start-up loads plug-ins: from the program
    // folder's "Plugins", while adapters may install themselves.
    ASSERT_EQ(testsupport::LoadAtStartup(vm, dir, "eventplug", "eventplug.qzp"), 0);
    ASSERT_NE(PluginListHead(), nullptr);
    record_ = PluginListHead()->record;
    ASSERT_NE(record_, nullptr);
  }
  void TearDown() override {
    DisplayLibFixture::TearDown();
    UnloadAllPlugins();
    SetPluginScriptState(nullptr);
  }
  template <typename F>
  F Fn(const char* name) {
    void* f = dlsym(record_->library, name);
    EXPECT_NE(f, nullptr) << name;
    return reinterpret_cast<F>(f);
  }
  QzState* State() { return reinterpret_cast<QzState*>(vm); }
  // Registers the plug-in's two event types and a script callback that
  // counts "ping" events; answers ping's type.
  int RegisterPing() {
    int ping = 0, pong = 0, again = 0;
    Fn<int (*)(int*, int*, int*)>("EvRegister")(&ping, &pong, &again);
    EXPECT_EQ(Call("InstallEventHandler",
                   [&] {
                     VmNewTable(vm);
                     VmPushString(vm, "ping");
                     VmPushCClosure(vm, CountCall, 0);
                     VmSetTable(vm, -3);
                   }),
              0);
    return ping;
  }

  testsupport::TempDir dir;
  QzPluginRecord* record_ = nullptr;
};

TEST_F(HostEvents, TypesRegisterOnceAndAreFoundByName) {
  int ping = 0, pong = 0, again = -1;
  Fn<int (*)(int*, int*, int*)>("EvRegister")(&ping, &pong, &again);
  EXPECT_GE(ping, 30);
  EXPECT_EQ(pong, ping + 1);
  EXPECT_EQ(again, 0);  // a taken name (in any case) or no entry: refused
  auto byName = Fn<intptr_t (*)(const char*, uintptr_t*)>("EvTypeByName");
  uintptr_t extra = 0;
  EXPECT_EQ(byName("PING", &extra), ping);
  EXPECT_EQ(extra, 7u);
  EXPECT_EQ(byName("pong", &extra), pong);
  EXPECT_EQ(extra, 1u);
  EXPECT_EQ(byName("nosuch", &extra), -1);
}

TEST_F(HostEvents, CallbacksRunAtOnceOrFromTheQueue) {
  int ping = 0, pong = 0, again = 0;
  Fn<int (*)(int*, int*, int*)>("EvRegister")(&ping, &pong, &again);
  ASSERT_EQ(Call("InstallEventHandler",
                 [&] {
                   VmNewTable(vm);
                   for (const char* name : {"ping", "pong"}) {
                     VmPushString(vm, name);
                     VmPushCClosure(vm, CountCall, 0);
                     VmSetTable(vm, -3);
                   }
                 }),
            0);
  auto deliver = Fn<int (*)(QzState*, int, uintptr_t)>("EvDeliver");
  auto freed = Fn<int (*)()>("EvFreed");
  EXPECT_EQ(deliver(State(), ping, 0), 0);
  EXPECT_EQ(g_callbacks, 1);
  // A three-word type's payload goes back to the plug-in once delivered.
  EXPECT_EQ(deliver(State(), pong, 5), 0);
  EXPECT_EQ(g_callbacks, 2);
  EXPECT_EQ(freed(), 5);
  // Posted events wait for the dispatcher.
  Fn<void (*)(int, uintptr_t)>("EvPost")(pong, 4);
  EXPECT_EQ(Fn<int (*)(QzState*, int, uintptr_t)>("EvPostWithState")(State(), ping, 0), 0);
  EXPECT_EQ(g_callbacks, 2);
  ASSERT_EQ(Call("CheckEvent"), 0);
  ASSERT_EQ(Call("CheckEvent"), 0);
  EXPECT_EQ(g_callbacks, 4);
  EXPECT_EQ(freed(), 9);
  // No error handler is set: the code comes back.
  EXPECT_EQ(Fn<int (*)(QzState*, int)>("EvErrorHandler")(State(), ERR_WRONGUSAGE), ERR_WRONGUSAGE);
}

TEST_F(HostEvents, HookNodesAreSwitchedOffAndRemoved) {
  HookCallback callback{};
  callback.eventPass = CountPass;
  HookNode* node = AddHook(1, callback, nullptr, 0);
  ASSERT_NE(node, nullptr);
  auto op = Fn<void (*)(void*, int)>("EvHookNode");
  CallPluginHooks(vm, 1, 0, 0);
  EXPECT_EQ(g_passes, 1);
  op(node, 0);
  CallPluginHooks(vm, 1, 0, 0);
  EXPECT_EQ(g_passes, 1);
  op(node, 1);
  CallPluginHooks(vm, 1, 0, 0);
  EXPECT_EQ(g_passes, 2);
  op(node, 2);
  CallPluginHooks(vm, 1, 0, 0);
  EXPECT_EQ(g_passes, 2);
}

TEST_F(HostEvents, FileTypesAreAppendedInOrder) {
  EXPECT_EQ(Fn<int (*)()>("EvFileTypes")(), 2);  // the third has no info block
  const QzPluginFileType* first = record_->info->fileTypes;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_STREQ(first->name, "Plain picture");
  EXPECT_EQ(first->formatId, 0);  // without flag 1
  EXPECT_EQ(first->mimeType, nullptr);
  EXPECT_STREQ(first->next->mimeType, "image/x-raw");
  EXPECT_EQ(first->next->formatId, 101);
  EXPECT_EQ(first->next->next, nullptr);
}

// A timer adapter installed while the plug-ins start up gets the script's
// intervals, runs their callbacks when the plug-in reports its timer, frees
// them, and is gone once its plug-in unloads.
TEST_F(HostEvents, TimerAdapterRunsTheIntervalsAndLeavesWithItsPlugin) {
  EXPECT_EQ(Fn<int (*)()>("EvTimerInstall")(), 0);
  auto set = Fn<int (*)(intptr_t)>("EvSetTimerAdapter");
  EXPECT_EQ(set(0), ERR_SETADAPTER);  // after the start-up
  const intptr_t caps = record_->info->capabilities;
  record_->info->capabilities = QZ_PLUGINCAPS_REQUIRE;
  EXPECT_EQ(set(0), ERR_WRONGUSAGE);
  record_->info->capabilities = caps;
  AppletInfo applet{};
  PresetAppletInfo(&applet);
  applet.versionChecks = 1;
  applet.versionMajor = 5;
  SetCurrentApplet(&applet);
  EXPECT_EQ(set(0), ERR_OLDAPPLET);
  SetCurrentApplet(nullptr);

  ASSERT_EQ(Call("SetInterval",
                 [&] {
                   VmPushNumber(vm, 1);
                   VmPushCClosure(vm, CountCall, 0);
                   VmPushNumber(vm, 250);
                 }),
            0);
  EXPECT_EQ(Fn<uint32_t (*)()>("EvTimerPeriod")(), 250u);
  auto fire = Fn<int (*)(QzState*, uintptr_t)>("EvFireTimer");
  EXPECT_EQ(fire(State(), 100), 0);
  EXPECT_EQ(g_callbacks, 1);
  EXPECT_EQ(fire(State(), 999), 0);  // no timer has that handle
  EXPECT_EQ(g_callbacks, 1);
  ASSERT_EQ(Call("ClearInterval", [&] { VmPushNumber(vm, 1); }), 0);
  EXPECT_EQ(Fn<uintptr_t (*)()>("EvTimersFreed")(), 100u);
  EXPECT_EQ(fire(State(), 100), 0);
  EXPECT_EQ(g_callbacks, 1);

  ASSERT_EQ(g_events.timerAdapter != nullptr, true);
  UnloadAllPlugins();
  record_ = nullptr;
  EXPECT_EQ(g_events.timerAdapter, nullptr);
}

// Poll dispatches a waiting event only with its dispatch flag; the host
// attribute query answers the applet's texts, the script state and the
// runtime attributes; the error text comes with its script position.
TEST_F(HostEvents, PollAttributesErrorInfoAndWake) {
  const int ping = RegisterPing();
  auto poll = Fn<int (*)(QzState*, intptr_t)>("EvPoll");
  Fn<void (*)(int, uintptr_t)>("EvPost")(ping, 0);
  EXPECT_EQ(poll(State(), QZ_POLL_REFRESH), 0);
  EXPECT_EQ(g_callbacks, 0);
  EXPECT_EQ(poll(State(), QZ_POLL_DISPATCH | QZ_POLL_REFRESH), 0);
  EXPECT_EQ(g_callbacks, 1);
  EXPECT_EQ(poll(State(), QZ_POLL_DISPATCH), 0);  // nothing waits
  EXPECT_EQ(g_callbacks, 1);
  EXPECT_EQ(poll(nullptr, QZ_POLL_DISPATCH), 0);

  StrCopyN(GetAppletTexts().title, sizeof GetAppletTexts().title, "Tiny applet");
  const char* title = "unset";
  QzState* state = nullptr;
  void* none = &state;
  uint32_t exitOnError = 7;
  auto attributes =
      Fn<intptr_t (*)(const char**, QzState**, void**, intptr_t, intptr_t, uint32_t*)>("EvAttributes");
  EXPECT_EQ(attributes(&title, &state, &none, kAttrExitOnError, 0, &exitOnError), 5);  // tag 99 not served
  EXPECT_STREQ(title, "Tiny applet");
  EXPECT_EQ(state, State());
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(exitOnError, 0u);
  EXPECT_EQ(GetRuntimeAttributes().exitOnError, 0u);
  GetRuntimeAttributes().exitOnError = 1;
  GetAppletTexts().title[0] = '\0';

  char text[256];
  const char* file = "unset";
  int line = -1;
  auto info = Fn<char* (*)(QzState*, int, char*, size_t, const char**, int*)>("EvErrorInfo");
  ASSERT_EQ(info(State(), ERR_WRONGUSAGE, text, sizeof text, &file, &line), text);
  char expected[256];
  GetErrorText(ERR_WRONGUSAGE, expected, sizeof expected);
  EXPECT_STREQ(text, expected);
  EXPECT_EQ(file, nullptr);  // the script has not started
  EXPECT_EQ(line, 0);
  EXPECT_EQ(info(State(), ERR_WRONGUSAGE, nullptr, 0, &file, &line), nullptr);

  ClearWakeupPending();
  EXPECT_EQ(Fn<int (*)()>("EvWake")(), 0);
  EXPECT_TRUE(WakeupPending());
}

int g_adapterTurns = 0;
int CountAdapterTurn(VmState*, int) {
  ++g_adapterTurns;
  return 0;
}

// A plug-in that drives the loop itself suspends the event checks through
// the attribute query: under a display adapter CheckEvent then neither
// turns the adapter nor dispatches, until the plug-in lifts it again.
TEST_F(HostEvents, SuspendedEventChecksReturnAtOnce) {
  const int ping = RegisterPing();
  g_adapterTurns = 0;
  test::FakeDisplayEvents input;
  input.adapterTurn = CountAdapterTurn;
  auto suspend = Fn<intptr_t (*)(intptr_t)>("EvSuspendChecks");
  Fn<void (*)(int, uintptr_t)>("EvPost")(ping, 0);
  EXPECT_EQ(suspend(1), 1);
  EXPECT_EQ(Call("CheckEvent"), 0);
  EXPECT_EQ(Call("WaitEvent"), 0);
  EXPECT_EQ(g_adapterTurns, 0);
  EXPECT_EQ(g_callbacks, 0);
  EXPECT_EQ(suspend(0), 1);
  EXPECT_EQ(Call("CheckEvent"), 0);
  EXPECT_EQ(g_adapterTurns, 1);
  EXPECT_EQ(g_callbacks, 1);
}

// The host words of the attribute query, with the script's error handler
// (RaiseOnError) installed.
class HostWords : public HostEvents {
 protected:
  int OpenLibraries() override {
    return runtime.OpenLibraries({&kEventLibrary, &kDisplayLibrary, &kSystemLibrary});
  }
  // One attribute query with these {tag, request} rows; answers the tags served.
  intptr_t Words(std::initializer_list<std::pair<uint32_t, QzHostWordRequest*>> rows) {
    std::vector<uint32_t> tags;
    std::vector<QzHostWordRequest*> requests;
    for (const auto& [tag, request] : rows) tags.push_back(tag), requests.push_back(request);
    return Fn<intptr_t (*)(int, const uint32_t*, QzHostWordRequest* const*)>("EvHostWords")(
        static_cast<int>(tags.size()), tags.data(), requests.data());
  }
  int FreeMissingDisplay() {
    return Call("FreeDisplay", [&] { VmPushNumber(vm, 99); });
  }
};

// With word 40 set, a failing command's error no longer goes to the
// script's handler but raises as without one (T1 50 answers it back too);
// setting the word clears the recorded error context, reading it does not;
// cleared again, the handler takes the errors as before.
TEST_F(HostWords, SuppressedHandlerLeavesCommandErrorsToRaise) {
  ASSERT_EQ(Call("RaiseOnError", [&] { VmPushCClosure(vm, CountCall, 0); }), 0);
  EXPECT_EQ(FreeMissingDisplay(), 0);
  EXPECT_EQ(g_callbacks, 1);

  ErrorContext& context = GetErrorContext();
  context.line = 12;
  StrCopyN(context.name, sizeof context.name, "FreeDisplay");
  QzHostWordRequest on{1, 1};
  EXPECT_EQ(Words({{QZ_HOSTATTR_NOERRORHANDLER, &on}}), 1);
  EXPECT_EQ(on.value, 0);  // it was clear
  EXPECT_EQ(context.line, -1);
  EXPECT_STREQ(context.name, "----");
  EXPECT_EQ(FreeMissingDisplay(), ERR_FINDDISPLAY);
  EXPECT_EQ(Fn<int (*)(QzState*, int)>("EvErrorHandler")(State(), ERR_WRONGUSAGE), ERR_WRONGUSAGE);
  EXPECT_EQ(g_callbacks, 1);

  context.line = 5;
  QzHostWordRequest read{0, 77};
  EXPECT_EQ(Words({{QZ_HOSTATTR_NOERRORHANDLER, &read}}), 1);
  EXPECT_EQ(read.value, 1);
  EXPECT_EQ(context.line, 5);
  QzHostWordRequest off{1, 0};
  EXPECT_EQ(Words({{QZ_HOSTATTR_NOERRORHANDLER, &off}}), 1);
  EXPECT_EQ(off.value, 1);
  EXPECT_EQ(FreeMissingDisplay(), 0);
  EXPECT_EQ(g_callbacks, 2);

  // The setting goes with the plug-ins.
  EXPECT_EQ(Words({{QZ_HOSTATTR_NOERRORHANDLER, &on}}), 1);
  UnloadAllPlugins();
  record_ = nullptr;
  EXPECT_EQ(FreeMissingDisplay(), 0);
  EXPECT_EQ(g_callbacks, 3);
}

// The plain words keep what a plug-in set, each its own, and answer the
// old value; NULL requests and unknown tags are not counted; nothing of it
// reaches the error handler's word; the words are 0 again once the
// plug-ins unload.
TEST_F(HostWords, PlainWordsKeepWhatIsSetAndCountWhatIsServed) {
  QzHostWordRequest set32{1, 5}, set43{1, -7}, unknown{1, 9};
  EXPECT_EQ(Words({{QZ_HOSTATTR_WORD32, &set32},
                   {QZ_HOSTATTR_WORD43, &set43},
                   {QZ_HOSTATTR_WORD35, nullptr},
                   {36, &unknown}}),
            2);
  EXPECT_EQ(set32.value, 0);
  EXPECT_EQ(set43.value, 0);
  EXPECT_EQ(unknown.value, 9);
  QzHostWordRequest r32{0, 1}, r33{0, 1}, r35{0, 1}, r38{0, 1}, r43{0, 1};
  EXPECT_EQ(Words({{QZ_HOSTATTR_WORD32, &r32},
                   {QZ_HOSTATTR_WORD33, &r33},
                   {QZ_HOSTATTR_WORD35, &r35},
                   {QZ_HOSTATTR_WORD38, &r38},
                   {QZ_HOSTATTR_WORD43, &r43}}),
            5);
  EXPECT_EQ(r32.value, 5);
  EXPECT_EQ(r43.value, -7);
  EXPECT_EQ(r33.value + r35.value + r38.value, 0);
  EXPECT_EQ(VmFlags().errorHandlerSuppressed, 0);

  UnloadAllPlugins();
  record_ = nullptr;
  const auto query = reinterpret_cast<QzHostAttributesFunc>(
      static_cast<const QzPluginFunc*>(HostBaseTable()->tables[1])[QZ_T1_HOSTATTRIBUTES]);
  QzHostWordRequest after{0, 1};
  const QzAdapterTag tags[] = {{QZ_HOSTATTR_WORD32, 0, reinterpret_cast<uintptr_t>(&after)}, {0, 0, 0}};
  EXPECT_EQ(query(tags), 1);
  EXPECT_EQ(after.value, 0);
}

}  // namespace
}  // namespace qz
