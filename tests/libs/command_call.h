// Calls a library command through its global, the way a script's call
// reaches it: the arguments pushed, a protected call, the results left on
// the stack. Shared by the string and math library tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "engine/vm.h"
#include "runtime/library_module.h"
#include "support/test_runtime.h"

namespace qz::test {

// A test with a runtime that has the given libraries open.
class LibraryTest : public ::testing::Test {
 protected:
  void OpenLibraries(std::initializer_list<const LibraryModule*> libraries) {
    ASSERT_NO_FATAL_FAILURE(runtime.Build());
    ASSERT_EQ(runtime.OpenLibraries(libraries), 0);
    vm = runtime.vm;
  }
  void TearDown() override { runtime.TearDown(); }
  TestRuntime runtime;
  VmState* vm = nullptr;
};

struct Nil {};
// The value of a global variable (tables, functions).
struct Global {
  const char* name;
};
using Arg = std::variant<double, std::string, Nil>;

// Calls global `name` (any case) with `args`; `results` values are kept
// (VM_MULTRET keeps all). The protected call's status: 0 or the error code.
inline int CallCommand(VmState* vm, const char* name, const std::vector<Arg>& args,
                       int results = VM_MULTRET) {
  VmSetTop(vm, 0);
  VmPushString(vm, name);
  VmGetTable(vm, VM_GLOBALSINDEX);
  EXPECT_EQ(VmType(vm, -1), VM_TFUNCTION) << name;
  for (const Arg& a : args) {
    if (const double* d = std::get_if<double>(&a)) {
      VmPushNumber(vm, *d);
    } else if (const std::string* s = std::get_if<std::string>(&a)) {
      VmPushLString(vm, s->data(), s->size());
    } else {
      VmPushNil(vm);
    }
  }
  return VmPCall(vm, static_cast<int>(args.size()), results, 0);
}

inline double NumberAt(VmState* vm, int index) {
  EXPECT_EQ(VmType(vm, index), VM_TNUMBER) << "result " << index;
  return VmToNumber(vm, index);
}

inline std::string StringAt(VmState* vm, int index) {
  std::size_t n = 0;
  const char* s = VmToLString(vm, index, &n);
  EXPECT_NE(s, nullptr) << "result " << index;
  return s ? std::string(s, n) : std::string();
}

// The one numeric result of a command, or NaN when the call failed.
inline double CallNumber(VmState* vm, const char* name, const std::vector<Arg>& args) {
  int code = CallCommand(vm, name, args, 1);
  EXPECT_EQ(code, 0) << name;
  return code == 0 ? NumberAt(vm, 1) : std::nan("");
}

inline std::string CallString(VmState* vm, const char* name, const std::vector<Arg>& args) {
  int code = CallCommand(vm, name, args, 1);
  EXPECT_EQ(code, 0) << name;
  return code == 0 ? StringAt(vm, 1) : std::string("<error>");
}

// Every result of the last call as one line: numbers in the engine's
// number format, strings in single quotes, other values by type name.
inline std::string ResultsText(VmState* vm) {
  std::string out;
  for (int i = 1; i <= VmGetTop(vm); ++i) {
    if (i > 1) out += ' ';
    int type = VmType(vm, i);
    if (type == VM_TNUMBER) {
      VmPushValue(vm, i);
      out += VmToString(vm, -1);
      VmSetTop(vm, -2);
    } else if (type == VM_TSTRING) {
      out += "'" + StringAt(vm, i) + "'";
    } else {
      out += VmTypeName(vm, type);
    }
  }
  return out;
}

// Calls and answers ResultsText, or "E<code>" when the call failed.
inline std::string CallText(VmState* vm, const char* name, const std::vector<Arg>& args) {
  int code = CallCommand(vm, name, args);
  if (code != 0) return "E" + std::to_string(code);
  return ResultsText(vm);
}

}  // namespace qz::test
