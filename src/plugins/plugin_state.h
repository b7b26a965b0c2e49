// The plug-in host's one state record, shared by its files. The plug-in list
// and the loader lists live beneath the file layer (src/loaders).
#pragma once

#include "plugins/plugins.h"

namespace qz {

struct PluginLoading;
struct VmState;

struct PluginHostState {
  PluginHost host{};  // set once at start-up, before any plug-in loads
  // The plug-in whose InitPlugin runs: adapters install themselves from
  // there, before the loader has a record in the plug-in list.
  PluginLoading* initialising = nullptr;
  // The script's command hooks, the one whose call runs, and the error that
  // waits for the innermost plug-in call to return.
  QzCommandHook* hooks = nullptr;
  QzCommandHook* running = nullptr;
  int pendingError = 0;
  VmState* scriptState = nullptr;
  // The start-up pass over the plug-ins runs, and who is told of it.
  bool startupRunning = false;
  void (*startupListener)(bool) = nullptr;
  bool loadLinePrinted = false;  // a loaded plug-in's line went to the console
  // The file an old "svgimage" plug-in is loading under a rewritten name, or
  // null, and the name that plug-in was given for it.
  const char* svgImageFile = nullptr;
  char svgImageName[1400] = {};
};
PluginHostState& PluginHostLib();

}  // namespace qz
