// The network and event libraries opened on a fresh runtime, with the
// wake-up pipe and timer signals the event loop waits on, and a caller of
// commands that takes IDs, strings, numbers and native callbacks.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <variant>

#include "base/object_id.h"
#include "engine/vm.h"
#include "event/event.h"
#include "libs/command_call.h"
#include "libs/network/network.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "runtime/errors.h"
#include "runtime/event_queue.h"
#include "runtime/runtime_lists.h"
#include "support/test_runtime.h"

namespace qz::test {

struct NetNil {};
using NetArg = std::variant<NetNil, double, std::string, const char*, void*, Global>;

// A number field of the table argument of a native callback (-1 when it is
// no number).
inline double FieldNumber(VmState* vm, const char* key) {
  VmPushString(vm, key);
  VmRawGet(vm, 1);
  const double v = VmType(vm, -1) == VM_TNUMBER ? VmToNumber(vm, -1) : -1;
  VmSetTop(vm, -2);
  return v;
}

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(runtime.Build());
    ASSERT_NO_FATAL_FAILURE(runtime.StartEvents());
    ASSERT_EQ(runtime.OpenLibraries({&kEventLibrary, &kNetworkLibrary}), 0);
    vm = runtime.vm;
  }
  void TearDown() override {
    runtime.TearDown();
    vm = nullptr;
  }

  void Push(const NetArg& a) {
    if (std::holds_alternative<NetNil>(a)) VmPushNil(vm);
    if (const double* n = std::get_if<double>(&a)) VmPushNumber(vm, *n);
    if (const std::string* s = std::get_if<std::string>(&a)) VmPushLString(vm, s->data(), s->size());
    if (const char* const* s = std::get_if<const char*>(&a)) VmPushString(vm, *s);
    if (void* const* p = std::get_if<void*>(&a)) VmPushLightUserdata(vm, *p);
    if (const Global* g = std::get_if<Global>(&a)) {
      VmPushString(vm, g->name);
      VmGetTable(vm, VM_GLOBALSINDEX);
    }
  }

  // Calls command `name`; its results stay on the stack from index 1. 0 or
  // the error code.
  int Call(const char* name, std::initializer_list<NetArg> args) {
    VmSetTop(vm, 0);
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    VmPushString(vm, lower.c_str());
    VmGetTable(vm, VM_GLOBALSINDEX);
    if (VmType(vm, -1) != VM_TFUNCTION) {
      ADD_FAILURE() << name << " is not registered";
      return -1;
    }
    for (const NetArg& a : args) Push(a);
    return VmPCall(vm, static_cast<int>(args.size()), VM_MULTRET, 0);
  }

  // Every result as text: numbers plainly, strings in quotes, light
  // userdata as "id".
  std::string Results() {
    std::string out;
    for (int i = 1; i <= VmGetTop(vm); ++i) {
      if (i > 1) out += ' ';
      switch (VmType(vm, i)) {
        case VM_TNUMBER: {
          const double n = VmToNumber(vm, i);
          out +=
              n == static_cast<long long>(n) ? std::to_string(static_cast<long long>(n)) : std::to_string(n);
          break;
        }
        case VM_TSTRING: {
          std::size_t length = 0;
          const char* s = VmToLString(vm, i, &length);
          out += "'" + std::string(s, length) + "'";
          break;
        }
        case VM_TLIGHTUSERDATA: out += "id"; break;
        default: out += VmTypeName(vm, VmType(vm, i)); break;
      }
    }
    return out;
  }
  std::string CallText(const char* name, std::initializer_list<NetArg> args) {
    const int err = Call(name, args);
    return err ? "E" + std::to_string(err) : Results();
  }
  std::string Str(int index = 1) {
    std::size_t length = 0;
    const char* s = VmType(vm, index) == VM_TSTRING ? VmToLString(vm, index, &length) : nullptr;
    return s ? std::string(s, length) : "<none>";
  }
  double Num(int index = 1) { return VmToNumber(vm, index); }
  void* Id(int index = 1) { return VmToUserdata(vm, index); }

  void SetGlobalFunction(const char* name, VmCFunction fn) {
    VmPushString(vm, name);
    VmPushCClosure(vm, fn, 0);
    VmSetTable(vm, VM_GLOBALSINDEX);
  }

  // Makes the global option table `name` of string and number fields.
  void Options(const char* name, std::initializer_list<std::pair<const char*, NetArg>> fields) {
    VmPushString(vm, name);
    VmNewTable(vm);
    for (const auto& [key, value] : fields) {
      VmPushString(vm, key);
      Push(value);
      VmSetTable(vm, -3);
    }
    VmSetTable(vm, VM_GLOBALSINDEX);
  }

  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The message of the last error as the reporter fills it.
  static std::string ErrorText(int code) {
    char buffer[1024];
    return GetErrorText(code, buffer, sizeof buffer);
  }

  TestRuntime runtime;
  VmState* vm = nullptr;
};

}  // namespace qz::test
