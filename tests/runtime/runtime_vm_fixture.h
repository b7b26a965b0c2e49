// Shared set-up of the runtime tests that run through the engine: a fresh
// machine per test with the runtime's host installed, undone afterwards.
#pragma once

#include <gtest/gtest.h>

#include "engine/vm.h"
#include "engine/vm_host.h"
#include "runtime/runtime_lists.h"

namespace qz::test {

class RuntimeVmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = VmOpen();
    ASSERT_NE(state_, nullptr);
    InstallRuntimeHost();
  }
  void TearDown() override {
    VmClose(state_);
    VmSetHost(nullptr);
    VmSetQuitFlagWord(nullptr);
  }
  VmState* state_ = nullptr;
};

}  // namespace qz::test
