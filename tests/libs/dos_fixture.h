// The dos library opened on a fresh runtime, with helpers that call
// its commands the way a script does and a private folder for files.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <variant>

#include "engine/vm.h"
#include "event/event.h"
#include "libs/command_call.h"
#include "libs/dos/dos.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"
#include "support/temp_files.h"
#include "support/test_runtime.h"

namespace qz::test {

using DosArg = std::variant<Nil, double, std::string, void*, Global>;

class DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(runtime.Build());
    // The event library is open beside it, as in the player: the commands
    // that run event passes (patches, waits for programs) ask it whether the
    // run was told to quit, and its open starts the run with no such request.
    ASSERT_NO_FATAL_FAILURE(runtime.StartEvents());
    ASSERT_EQ(runtime.OpenLibraries({&kEventLibrary, &kDosLibrary}), 0);
    L = runtime.vm;
  }
  void TearDown() override {
    runtime.TearDown();
    L = nullptr;
  }

  static void Push(VmState* state, const DosArg& arg) {
    if (std::holds_alternative<Nil>(arg)) VmPushNil(state);
    if (const double* n = std::get_if<double>(&arg)) VmPushNumber(state, *n);
    if (const std::string* s = std::get_if<std::string>(&arg)) VmPushLString(state, s->data(), s->size());
    if (void* const* p = std::get_if<void*>(&arg)) VmPushLightUserdata(state, *p);
    if (const Global* g = std::get_if<Global>(&arg)) {
      VmPushString(state, g->name);
      VmGetTable(state, VM_GLOBALSINDEX);
    }
  }

  // Calls the command with `args`; its results stay on the stack (from
  // index 1). 0, or the error code the command ended with.
  int Call(const char* name, std::initializer_list<DosArg> args) {
    VmSetTop(L, 0);
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    VmPushString(L, lower.c_str());
    VmGetTable(L, VM_GLOBALSINDEX);
    if (VmType(L, -1) != VM_TFUNCTION) {
      ADD_FAILURE() << name << " is not registered";
      return -1;
    }
    for (const DosArg& a : args) Push(L, a);
    return VmPCall(L, static_cast<int>(args.size()), VM_MULTRET, 0);
  }

  // The string result at `index` ("<none>" when it is no string).
  std::string Str(int index = 1) {
    std::size_t length = 0;
    const char* s = VmType(L, index) == VM_TSTRING ? VmToLString(L, index, &length) : nullptr;
    return s ? std::string(s, length) : "<none>";
  }
  double Num(int index = 1) { return VmToNumber(L, index); }

  // Opens `path` under number `id` with `mode`; fails the test otherwise.
  void Open(double id, const std::string& path, double mode) {
    ASSERT_EQ(Call("OpenFile", {id, path, mode}), 0) << path;
  }

  TestRuntime runtime;
  VmState* L = nullptr;
  testsupport::TempDir dir{"qzdos"};
};

}  // namespace qz::test
