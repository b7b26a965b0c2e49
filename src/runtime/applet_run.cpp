/*
 * Drives an applet from the payload lookup to the process's exit status. PrepareLinkedApplet must
 * run first, because StartApplet needs the own path and the linked flag to choose between the
 * program's own payload and a named applet file. RunAppletSteps then calls StartApplet, runs the
 * main chunk and passes the result to CleanupAndExit on success and failure alike. Optional parts
 * such as displays and plug-ins join through function pointers, and a null pointer skips that
 * step.
 */
#include "runtime/applet_run.h"

#include "base/error_codes.h"
#include "engine/vm_host.h"
#include "runtime/applet_body.h"
#include "runtime/applet_container.h"
#include "runtime/player_settings.h"
#include "runtime/chunk_names.h"
#include "runtime/library_module.h"
#include "runtime/preload.h"
#include "runtime/runtime_lists.h"
#include "runtime/shutdown.h"

namespace qz {

namespace {

VmHook g_lineHook = nullptr;
InitialDisplaysFunction g_initialDisplays = nullptr;
PluginStartupFunction g_pluginStartup = nullptr;
MainChunkRunner g_mainRunner = nullptr;

// The main chunk waits on the stack: one protected call runs it.
int CallMainChunk(VmState* state) { return VmPCall(state, 0, 0, 0); }

// VmCPCall hands over a single pointer, so this record carries the arguments in and the result
// code out.
struct PreloadJob {
  PlayerSettings* settings;
  AppletInfo* applet;
  int code;
};

int PreloadProtected(VmState* state) {
  auto* job = static_cast<PreloadJob*>(VmToUserdata(state, 1));
  // DEBUGOUTPUT sets the switch of the DebugOutput command: from the
  // preload's commands on, every command call is traced.
  if (GetProcessOptions().debugOutput) VmFlags().debugOutput = 1;
  job->code = PreloadResources(state, job->settings, job->applet);
  // The first displays open only after a successful preload.
  if (job->code == 0 && g_initialDisplays != nullptr)
    job->code = g_initialDisplays(state, job->settings, job->applet);
  return 0;
}

// The body registers labels and constants in the engine: a raise there
// (memory) comes back as a code instead of ending the process.
int LoadProtected(VmState* state) {
  auto* job = static_cast<PreloadJob*>(VmToUserdata(state, 1));
  job->code = LoadApplet(state, job->settings, job->applet);
  return 0;
}

int StartApplet(VmState* state, PlayerSettings* settings, AppletInfo* applet) {
  int code = OpenLibraries(state);
  if (code) return code;
  if (settings->linkedApplet) {
    // The offset is written back only after extraction succeeds, and then points behind the
    // plug-in block.
    std::uint64_t offset = settings->payloadOffset;
    if ((code = ExtractLinkedPlugins(GetOwnPath(), &offset))) return code;
    settings->payloadOffset = offset;
  } else {
    int kind = 0;
    if ((code = CheckAppletFile(settings->appletPath, &kind))) return code;
    // A quiet run skips the header texts.
    if (!settings->quiet && (code = ReadAppletHeader(settings->appletPath, kind, &GetAppletTexts())))
      return code;
  }
  if (g_pluginStartup != nullptr && (code = g_pluginStartup(state, settings))) return code;
  PreloadJob job{settings, applet, 0};
  code = VmCPCall(state, LoadProtected, &job);
  // VmCPCall reports a raise; the step's own failure is in job.code and counts only when nothing
  // was raised.
  if (code == 0) code = job.code;
  if (code) return code;
  if ((code = SetupScript(state, settings, applet))) return code;
  // A compile request ends here as a code, after the body is loaded and set up but before anything
  // is preloaded.
  if (settings->compileRequest) return ERR_PLAYERCOMP;
  if (g_lineHook != nullptr) VmSetHook(state, g_lineHook, VM_MASKLINE, 0);
  job.code = 0;
  // The main chunk waits on the stack below the protected call.
  code = VmCPCall(state, PreloadProtected, &job);
  if (code == 0) code = job.code;
  return code;
}

}  // namespace

void SetScriptLineHook(VmHook hook) { g_lineHook = hook; }
void SetInitialDisplays(InitialDisplaysFunction open) { g_initialDisplays = open; }
void SetPluginStartup(PluginStartupFunction init) { g_pluginStartup = init; }
void SetMainChunkRunner(MainChunkRunner run) { g_mainRunner = run; }

void PrepareLinkedApplet(PlayerSettings* settings, const char* argv0) {
  char own[1024];
  if (FindOwnPath(argv0, own, sizeof(own))) {
    SetOwnPath(own);
    StrCopyN(settings->programPath, sizeof(settings->programPath), own);
  }
  // The record is read even when the own path could not be found.
  ReadPayloadLocator(settings);
}

int RunAppletSteps(int code, VmState* state, PlayerSettings* settings, AppletInfo* applet) {
  if (code == 0) code = StartApplet(state, settings, applet);
  if (code == 0) {
    SetRuntimeAttrs(state, {{kAttrScriptStarted, 1}});
    code = g_mainRunner != nullptr ? g_mainRunner(state, CallMainChunk) : CallMainChunk(state);
  }
  // A user abort is a normal end: cleanup gets code 0 and the exit status set by the script side.
  if (code == ERR_USERABORT) return CleanupAndExit(0, state, settings, applet, GetExitStatus());
  return CleanupAndExit(code, state, settings, applet, 0);
}

}  // namespace qz
