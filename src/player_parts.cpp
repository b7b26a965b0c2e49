// The player's parts: its ordered library list and the start-up hooks that
// join the libraries to the runtime's steps.
#include "player_parts.h"

#include "display/attributes.h"
#include "display/display_adapter.h"
#include "display/display_adapter_install.h"
#include "display/display_icons.h"
#include "display/display_object.h"
#include "display/x11/x11_window.h"
#include "event/event_loop.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "graphics/layers_library.h"
#include "graphics/move.h"
#include "graphics/sprite.h"
#include "libs/dos/dos.h"
#include "libs/math/math.h"
#include "libs/memblock/memblock.h"
#include "libs/network/network.h"
#include "libs/string/string.h"
#include "libs/system/system.h"
#include "media/anim.h"
#include "media/video.h"
#include "app/plugin_host.h"
#include "platform/linux/wakeup.h"
#include "plugins/plugins.h"
#include "raster/pixel_format.h"
#include "runtime/applet_run.h"
#include "runtime/library_module.h"
#include "runtime/preload.h"
#include "runtime/shutdown.h"
#include "sound/sound.h"
#include "text/text.h"
#include "text/vector.h"
#include "transitions/transitionfx.h"

namespace qz {
namespace {

// Pumps events on every script line unless the script switched it off. The
// interpreter gates it: idle lines do not call it at all.
void LineHook(VmState* state, VmDebugInfo*, int* outCode, int) {
  if (LineHookDisabled()) return;
  if (int code = EventLineHookPoll(state)) *outCode = code;
}

}  // namespace

std::span<const LibraryModule* const> PlayerLibraries() {
  static constexpr const LibraryModule* kLibraries[] = {
      &kStringLibrary,         &kMathLibrary,         &kGraphicsLibrary, &kDosLibrary,        &kEventLibrary,
      &kSystemLibrary,         &kDisplayLibrary,      &kMemBlockLibrary, &kNetworkLibrary,    &kTextLibrary,
      &kBrushLibrary,          &kBGPicLibrary,        &kSoundLibrary,    &kLayersLibrary,     &kDrawLibrary,
      &kVectorGraphicsLibrary, &kTransitionFxLibrary, &kSpriteLibrary,   &kMoveObjectLibrary, &kVideoLibrary,
      &kAnimLibrary,
  };
  return kLibraries;
}

void InstallPlayerParts(std::span<const LibraryModule* const> libraries) {
  InstallLibraries(libraries);
  // Bitmaps are made in the layout of the screen's pixels (an installed
  // display adapter sets its own before the first is made).
  SetPixelFormatSource(NativeScreenPixelFormat);
  SetInitialDisplays(OpenInitialDisplays);
  SetDisplayIconLoader(LoadDisplayIcons);
  SetPluginStartup(InitPlugins);
  // The installed display adapter belongs to a plug-in: it goes with them.
  SetPluginUnload([] {
    // Nothing wakes the adapter's loop once its code may be gone.
    SetWakeEventLoopHook(nullptr);
    UnloadAllPlugins();
    StoreDisplayAdapter(nullptr);
  });
  SetPluginLibraryFree(FreePluginLibraries);
  InstallPluginHost();
  // Adapters install themselves while the plug-ins load.
  SetPluginStartupListener(HearPluginStartup);
  SetMainChunkRunner(RunMainChunk);
  SetRequesterAdapterPhaseQuery(PluginStartupRunning);
  SetAudioAdapterPhaseQuery(PluginStartupRunning);
  SetPluginLoader(RequirePluginAtStartup);
  GateEventLineHook(LineHook);
  SetScriptLineHook(LineHook);
}

}  // namespace qz
