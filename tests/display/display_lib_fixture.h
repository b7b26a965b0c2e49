// The display and event libraries opened in a script state, with the fake
// display adapter installed the way a plug-in would install it; commands are
// called by name as a script calls them.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "display/display_adapter_install.h"
#include "display/display_object.h"
#include "event/event_loop.h"
#include "engine/vm.h"
#include "raster/pixel_format.h"
#include "runtime/errors.h"
#include "runtime/event_queue.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "support/fake_display_adapter.h"
#include "support/test_runtime.h"

namespace qz::test {

// A plug-in record carrying the fake adapter's operations, the way the
// plug-in host binds them at load time.
inline QzPluginRecord MakePlugin(FakeDisplayAdapter& fake, uint32_t caps = QZ_PLUGINCAPS_DISPLAYADAPTER) {
  QzPluginRecord p{};
  p.name = "fakeadapter";
  p.capabilities = caps;
  p.displayAdapter.ops = fake.Record().ops;
  return p;
}

class DisplayLibFixture : public testing::Test {
 protected:
  explicit DisplayLibFixture(uint32_t adapterFlags = 0, int appletMajor = 6)
      : fake(adapterFlags), adapterFlags_(adapterFlags), appletMajor_(appletMajor) {}

  // Between installing the fake and handing it to the display library.
  virtual void BeforeAdapter() {}
  // After the adapter is installed, before the libraries open.
  virtual void BeforeLibraries() {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(runtime.Build(appletMajor_));
    vm = runtime.vm;
    fake.Install();  // the fake the operations report to
    BeforeAdapter();
    plugin = MakePlugin(fake);
    SetPluginStartupPhase(true);
    ASSERT_EQ(SetDisplayAdapter(&plugin, adapterFlags_, nullptr), 0);
    SetPluginStartupPhase(false);
    BeforeLibraries();
    if (HasFatalFailure()) return;
    ASSERT_EQ(OpenLibraries(), 0);
  }
  // The libraries the fixture opens; a test that needs more adds them.
  virtual int OpenLibraries() { return runtime.OpenLibraries({&kEventLibrary, &kDisplayLibrary}); }
  void TearDown() override {
    runtime.TearDown();
    // The display list outlives the script state: a display the libraries'
    // free left in it would meet the next test's CreateDisplay.
    EXPECT_EQ(FirstDisplay(), nullptr) << "a display outlived the display library";
    vm = nullptr;
    ForgetDisplayAdapter();
    SetGlobalPixelFormat(-1);
  }

  template <typename Push>
  int Call(const char* name, Push push) {
    VmSetTop(vm, 0);
    std::string lower(name);  // commands are registered lower-cased
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    VmPushString(vm, lower.c_str());
    VmGetTable(vm, VM_GLOBALSINDEX);
    EXPECT_EQ(VmType(vm, -1), VM_TFUNCTION) << name;
    int before = VmGetTop(vm);
    push();
    return VmPCall(vm, VmGetTop(vm) - before, VM_MULTRET, 0);
  }
  int Call(const char* name) {
    return Call(name, [] {});
  }
  int CallN(const char* name, std::initializer_list<double> args) {
    return Call(name, [&] {
      for (double a : args) VmPushNumber(vm, a);
    });
  }
  // Pushes {key = value, ...} with number or string values.
  void PushOptions(std::initializer_list<std::pair<const char*, std::string>> rows) {
    VmNewTable(vm);
    for (auto& [key, value] : rows) {
      VmPushString(vm, key);
      char* end = nullptr;
      double n = std::strtod(value.c_str(), &end);
      if (!value.empty() && end && *end == 0) {
        VmPushNumber(vm, n);
      } else {
        VmPushString(vm, value.c_str());
      }
      VmSetTable(vm, -3);
    }
  }
  // CreateDisplay(id [, options]).
  int Create(double id, std::initializer_list<std::pair<const char*, std::string>> rows = {}) {
    return Call("CreateDisplay", [&] {
      VmPushNumber(vm, id);
      if (rows.size()) PushOptions(rows);
    });
  }
  Display* Find(int id) {
    Display* d = nullptr;
    FindDisplay(ObjectID{id, nullptr}, &d);
    return d;
  }

  TestRuntime runtime;
  VmState* vm = nullptr;
  AppletInfo& applet = runtime.applet;
  FakeDisplayAdapter fake;
  QzPluginRecord plugin{};

 private:
  uint32_t adapterFlags_;
  int appletMajor_;
};

}  // namespace qz::test
