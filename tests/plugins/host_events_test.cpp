// The event and system slots of T1 as a C plug-in calls them: event types
// registered and found by name, their callbacks run at once or from the
// queue (payloads freed by the plug-in's function), the plug-in hook nodes
// switched off and removed, file types appended.
#include "plugins/plugins.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display_lib_fixture.h"
#include "runtime/runtime_lists.h"

#include "support/plugin_kit.h"
#include "support/temp_files.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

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
    const std::string path = dir / "eventplug.qzp";
    ASSERT_TRUE(testsupport::InstallTestPlugin("eventplug", path, ""));
    std::uint32_t caps = 0;
    ASSERT_EQ(LoadPluginLibrary(path.c_str(), &caps, &record_), 0);
  }
  void TearDown() override {
    DisplayLibFixture::TearDown();
    if (record_ != nullptr) {
      while (QzPluginFileType* t = record_->info->fileTypes) {
        record_->info->fileTypes = t->next;
        MemFree(t);
      }
      UnloadPlugin(record_);
    }
  }
  template <typename F>
  F Fn(const char* name) {
    void* f = dlsym(record_->library, name);
    EXPECT_NE(f, nullptr) << name;
    return reinterpret_cast<F>(f);
  }
  QzState* State() { return reinterpret_cast<QzState*>(vm); }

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

}  // namespace
}  // namespace qz
