/*
 * Opens the engine, runs the configuration and hands its result to RunAppletSteps, and also
 * reports player errors.
 */
#include "runtime/startup_run.h"

#include <cstdio>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/catalog.h"
#include "platform/linux/sysinfo.h"
#include "runtime/applet_run.h"
#include "runtime/error_table.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "runtime/startup.h"

namespace qz {

void ReportPlayerError(VmState* state, int code) {
  char message[kErrorMessageSize];
  const char* file = nullptr;
  int line = 0;
  GetErrorInfo(state, code, message, sizeof(message), &file, &line);
  // With a debug device the report goes to standard output, with file and line when the error has
  // a position; otherwise a requester shows it.
  if (GetProcessOptions().debugDevice) {
    if (file == nullptr)
      PrintOut("%s: %s\n", GetCatalogText(kTextError), message);
    else
      PrintOut("%s:%d: %s\n", file, line, message);
    std::fflush(stdout);
    return;
  }
  ShowScriptError(state, message, false, 0);
}

int RunPlayer(int argc, char** argv) {
  MemPtr<PlayerSettings> settings = MemAllocPtr<PlayerSettings>(sizeof(PlayerSettings), 1);
  MemPtr<AppletInfo> applet = MemAllocPtr<AppletInfo>(sizeof(AppletInfo), 1);
  // One null test covers all three allocations; the smart pointers free whatever was obtained.
  VmState* state = settings && applet ? VmOpen() : nullptr;
  if (state == nullptr) {
    std::puts("Not enough memory.");
    return 1;
  }
  InstallRuntimeHost();
  // Comes before the configuration because ChooseAppletPath consults linkedApplet.
  PrepareLinkedApplet(settings.get(), argc > 0 ? argv[0] : nullptr);

  // A failure is not returned here but passed on with both records, whose ownership release()
  // gives up.
  int code = ParseStartupConfig(state, settings.get(), applet.get(), argc, argv);
  // Plug-ins, the applet, the script, the preload, the run and shutdown.
  return RunAppletSteps(code, state, settings.release(), applet.release());
}

}  // namespace qz
