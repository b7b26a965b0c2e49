// The applet's preferences file ("PRFS" and a table stream), read by the
// system library's reader both as a new table and into an existing one,
// and by the display placement restore, which takes numbers and texts out
// of its "__placement" entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/memory.h"
#include "engine/vm.h"
#include "fuzz_support.h"
#include "libs/system/system.h"
#include "platform/linux/system_folders.h"
#include "qz_fuzz.h"
#include "runtime/applet_body.h"
#include "runtime/applet_container.h"
#include "runtime/preload.h"

namespace {

const char kIdentifier[] = "fuzz.prefs";

std::string PrefsPath() {
  setenv("HOME", qz::fuzz::ScratchDir().c_str(), 1);
  std::snprintf(qz::GetAppletTexts().identifier, sizeof(qz::GetAppletTexts().identifier), "%s", kIdentifier);
  qz::SetPrefsReader(qz::ReadPrefsFile);
  qz::SetMemAllocFailHook(qz::tools::RefuseHugeBlocks, nullptr);
  char folder[1024];
  qz::GetPrefsDir(folder, sizeof folder);
  std::string path;
  if (qz::PrefsFilePath(folder, kIdentifier, &path) != 0) std::abort();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = PrefsPath();
  qz::fuzz::WriteWholeFile(path, data, size);
  qz::VmState* state = qz::VmOpen();
  if (qz::ReadPrefsFile(state, 0) == 0) qz::VmSetTop(state, 0);
  qz::VmNewTable(state);
  qz::ReadPrefsFile(state, -1);
  qz::VmSetTop(state, 0);

  // Display 1 declared with "rememberposition" (flag 0x8000000), windowed.
  qz::AppletBody body;
  qz::ResourceDecl& display = body.decls[qz::AddDefaultDisplayDecl(&body, "fuzz")];
  display.Field("flags").number |= 0x8000000;
  display.Field("mode").number = 1;
  qz::RestoreDisplayPlacement(state, &display);
  qz::VmClose(state);
  return 0;
}
