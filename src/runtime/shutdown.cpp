#include "runtime/shutdown.h"

#include <cstdio>

#include "base/error_codes.h"
#include "base/memory.h"
#include "runtime/applet_body.h"
#include "runtime/applet_container.h"
#include "runtime/library_module.h"
#include "runtime/pending_events.h"
#include "runtime/startup.h"
#include "runtime/startup_run.h"

namespace qz {

namespace {

bool g_shuttingDown = false;
int g_exitStatus = 0;
void (*g_unloadPlugins)() = nullptr;
void (*g_freePluginLibraries)(VmState*) = nullptr;
void (*g_audioShutdown)() = nullptr;

}  // namespace

bool ShuttingDown() { return g_shuttingDown; }
int GetExitStatus() { return g_exitStatus; }
void SetExitStatus(int status) { g_exitStatus = status; }
void SetPluginUnload(void (*unloadAll)()) { g_unloadPlugins = unloadAll; }
void SetPluginLibraryFree(void (*freeAll)(VmState*)) { g_freePluginLibraries = freeAll; }
void SetAudioShutdown(void (*shutdown)()) { g_audioShutdown = shutdown; }

void ReportShutdownError(VmState* state, int code) { ReportPlayerError(state, code); }

int CleanupAndExit(int error, VmState* state, PlayerSettings* settings, AppletInfo* applet, int status) {
  g_shuttingDown = true;
  // The libraries' objects go first, windows among them: a plug-in whose
  // adapter keeps them is asked to close them while its own library, which
  // it may tear its state down with, is still there.
  FreeAllLibraries(state);
  if (settings != nullptr) FreeExtraOptions(settings);
  bool reported = error > 0 && error != ERR_USERABORT;
  if (reported) ReportShutdownError(state, error);
  ResetAppletBody();
  GetAppletTexts() = AppletTexts{};
  // The plug-ins free their libraries while the engine is still open.
  if (state != nullptr && g_freePluginLibraries != nullptr) g_freePluginLibraries(state);
  if (state != nullptr) VmClose(state);
  if (g_unloadPlugins != nullptr) g_unloadPlugins();
  RemovePluginTempDir();
  // Sound, video and program ends that nobody took; their threads are gone.
  FreePendingEvents();
  FreeStartupConfig(settings);
  if (g_audioShutdown != nullptr) g_audioShutdown();
  DeleteTempFiles();
  SetCurrentSettings(nullptr);
  SetCurrentApplet(nullptr);
  MemFree(settings);
  MemFree(applet);
  std::fflush(stdout);
  g_shuttingDown = false;
  return reported ? 1 : status;
}

}  // namespace qz
