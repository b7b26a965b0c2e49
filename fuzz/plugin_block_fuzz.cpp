// The block of linked plug-ins behind a linked player's program image: the
// input is the player file from the payload offset on; members are
// extracted into a private temporary folder, which goes after each input.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "runtime/applet_container.h"
#include "runtime/player_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    std::snprintf(qz::GetProcessOptions().tempDir, sizeof(qz::GetProcessOptions().tempDir), "%s",
                  qz::fuzz::ScratchDir().c_str());
    return qz::fuzz::ScratchPath("player");
  }();
  qz::fuzz::WriteWholeFile(path, data, size);
  std::uint64_t offset = 0;
  qz::ExtractLinkedPlugins(path.c_str(), &offset);
  qz::RemovePluginTempDir();
  return 0;
}
