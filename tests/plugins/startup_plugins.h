// Loads one test plug-in the way the player's start-up does: from the
// program folder's "Plugins" (the program standing at <dir>/player), while
// adapters may install themselves. Its "Loading plugin" line is swallowed.
#pragma once

#include "plugins/plugins.h"
#include "runtime/chunk_names.h"
#include "runtime/player_settings.h"

#include "support/plugin_kit.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace qz::testsupport {

// InitPlugins' answer, or -1 when the copy could not be made. `config` is
// the copy's side file.
inline int LoadAtStartup(VmState* vm, const TempDir& dir, const std::string& kit, const std::string& file,
                         const std::string& config = "") {
  ::mkdir((dir / "Plugins").c_str(), 0700);
  if (!InstallTestPlugin(kit, dir / ("Plugins/" + file), config)) return -1;
  PlayerSettings settings{};
  StrCopyN(settings.programPath, sizeof settings.programPath, (dir / "player").c_str());
  testing::internal::CaptureStdout();
  const int rc = InitPlugins(vm, &settings);
  testing::internal::GetCapturedStdout();
  return rc;
}

}  // namespace qz::testsupport
