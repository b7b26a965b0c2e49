// A runtime with chosen libraries open and a command caller that also
// passes light userdata, globals (tables, functions) and native functions,
// for the libraries whose commands take objects and callbacks.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <variant>

#include "engine/vm.h"
#include "libs/command_call.h"
#include "runtime/object_registry.h"

namespace qz::test {

using ScriptArg = std::variant<Nil, double, std::string, void*, Global, VmCFunction>;

class ScriptTest : public LibraryTest {
 protected:
  // The registry's entries go too, so the next test registers the object
  // lists afresh (a list registered twice would be walked twice).
  void TearDown() override {
    LibraryTest::TearDown();
    FreeObjectRegistry();
  }

  static void Push(VmState* state, const ScriptArg& arg) {
    if (std::holds_alternative<Nil>(arg)) VmPushNil(state);
    if (const double* n = std::get_if<double>(&arg)) VmPushNumber(state, *n);
    if (const std::string* s = std::get_if<std::string>(&arg)) VmPushLString(state, s->data(), s->size());
    if (void* const* p = std::get_if<void*>(&arg)) VmPushLightUserdata(state, *p);
    if (const Global* g = std::get_if<Global>(&arg)) {
      VmPushString(state, g->name);
      VmGetTable(state, VM_GLOBALSINDEX);
    }
    if (const VmCFunction* f = std::get_if<VmCFunction>(&arg)) VmPushCClosure(state, *f, 0);
  }

  // Calls the command with `args`; its results stay on the stack from
  // index 1. 0, or the error code the command ended with.
  int Call(const char* name, std::initializer_list<ScriptArg> args) {
    VmSetTop(vm, 0);
    std::string lower(name);  // globals are kept in lower case
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    VmPushString(vm, lower.c_str());
    VmGetTable(vm, VM_GLOBALSINDEX);
    if (VmType(vm, -1) != VM_TFUNCTION) {
      ADD_FAILURE() << name << " is not registered";
      return -1;
    }
    for (const ScriptArg& a : args) Push(vm, a);
    return VmPCall(vm, static_cast<int>(args.size()), VM_MULTRET, 0);
  }

  // The call's results as ResultsText writes them, or "E<code>".
  std::string Text(const char* name, std::initializer_list<ScriptArg> args) {
    int code = Call(name, args);
    return code != 0 ? "E" + std::to_string(code) : ResultsText(vm);
  }

  // Stores the value on the top of the stack as global `name` (popped).
  void SetGlobal(const char* name) {
    VmPushString(vm, name);
    VmInsert(vm, -2);
    VmSetTable(vm, VM_GLOBALSINDEX);
  }

  // Makes global `name` a list of numbers t[first], t[first+1], ...
  void SetNumberList(const char* name, std::initializer_list<double> values, int first = 0) {
    VmNewTable(vm);
    int i = first;
    for (double v : values) {
      VmPushNumber(vm, v);
      VmRawSetI(vm, -2, i++);
    }
    SetGlobal(name);
  }
};

}  // namespace qz::test
