// The player installs the plug-in host tables at start-up; a test file that
// loads plug-ins includes this header so its program does the same before
// the first test runs (the test directory links qz_app).
#pragma once

#include "app/plugin_host.h"

#include <gtest/gtest.h>

namespace qz::testsupport {

class PluginHostEnvironment : public testing::Environment {
 public:
  void SetUp() override { InstallPluginHost(); }
};

inline testing::Environment* const kPluginHostEnvironment =
    testing::AddGlobalTestEnvironment(new PluginHostEnvironment);

}  // namespace qz::testsupport
