// Shared set-up of the runtime tests that run through the engine: a fresh
// machine per test with the runtime's host installed, undone afterwards.
#pragma once

#include <gtest/gtest.h>

#include "engine/vm.h"
#include "engine/vm_host.h"
#include "runtime/runtime_lists.h"
#include "support/test_runtime.h"

namespace qz::test {

class RuntimeVmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No current applet: a test that needs one sets its own.
    ASSERT_NO_FATAL_FAILURE(runtime_.Build(0));
    state_ = runtime_.vm;
  }
  void TearDown() override {
    runtime_.TearDown();
    state_ = nullptr;
    VmSetHost(nullptr);
    VmSetQuitFlagWord(nullptr);
  }
  TestRuntime runtime_;
  VmState* state_ = nullptr;
};

}  // namespace qz::test
