// Process entry: installs the libraries the player is built with and the
// event library's per-line pass as the script line hook, and hands the arguments to the start-up driver, whose result is the
// exit status.
#include "display/attributes.h"
#include "display/display_adapter.h"
#include "display/display_adapter_install.h"
#include "display/display_icons.h"
#include "display/display_object.h"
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
#include "plugins/host_tables.h"
#include "plugins/plugins.h"
#include "runtime/applet_run.h"
#include "runtime/library_module.h"
#include "runtime/preload.h"
#include "runtime/shutdown.h"
#include "runtime/startup_run.h"
#include "sound/sound.h"
#include "text/font_engines.h"
#include "text/text.h"
#include "text/vector.h"
#include "transitions/transitionfx.h"
#include "media/anim.h"
#include "media/video.h"

namespace {

// Pumps events on every script line unless the script switched it off. The
// interpreter gates it: idle lines do not call it at all.
void LineHook(qz::VmState* state, qz::VmDebugInfo*, int* outCode, int) {
  if (qz::LineHookDisabled()) return;
  if (int code = qz::EventLineHookPoll(state)) *outCode = code;
}

// The text library's fonts and FreeType library for the plug-in host.
void ListFontsForPlugins(qz::FontVisitor visit, void* context) {
  for (const qz::FontFileEntry& e : qz::ScanFontFolders(true))
    visit(context, e.fullName.c_str(), e.family.c_str(), e.path.c_str(), e.bitmap ? 1 : 0);
  qz::DropFontFileList();
}
void* FreeTypeForPlugins() {
  if (qz::FreeTypeLibrary() == nullptr && qz::StartFreeType() != 0) return nullptr;
  return qz::FreeTypeLibrary();
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr const qz::LibraryModule* kLibraries[] = {
      &qz::kStringLibrary,  &qz::kMathLibrary,   &qz::kGraphicsLibrary, &qz::kDosLibrary,
      &qz::kEventLibrary,   &qz::kSystemLibrary, &qz::kDisplayLibrary,  &qz::kMemBlockLibrary,
      &qz::kNetworkLibrary, &qz::kTextLibrary,   &qz::kBrushLibrary,    &qz::kBGPicLibrary,
      &qz::kSoundLibrary,
      &qz::kLayersLibrary,
      &qz::kDrawLibrary,
      &qz::kVectorGraphicsLibrary,
      &qz::kTransitionFxLibrary,
      &qz::kSpriteLibrary,
      &qz::kMoveObjectLibrary,
      &qz::kVideoLibrary,
      &qz::kAnimLibrary,
  };
  qz::InstallLibraries(kLibraries);
  qz::SetInitialDisplays(qz::OpenInitialDisplays);
  qz::SetDisplayIconLoader(qz::LoadDisplayIcons);
  qz::SetPluginStartup(qz::InitPlugins);
  // The installed display adapter belongs to a plug-in: it goes with them.
  qz::SetPluginUnload([] {
    qz::UnloadAllPlugins();
    qz::StoreDisplayAdapter(nullptr);
  });
  qz::SetPluginLibraryFree(qz::FreePluginLibraries);
  qz::SetBuiltinFaceSource(qz::BuiltinFaceBytes);
  qz::SetHostFontServices({ListFontsForPlugins, FreeTypeForPlugins});
  // Adapters install themselves while the plug-ins load.
  qz::SetPluginStartupListener(qz::SetPluginStartupPhase);
  qz::SetRequesterAdapterPhaseQuery(qz::PluginStartupRunning);
  qz::SetAudioAdapterPhaseQuery(qz::PluginStartupRunning);
  qz::SetPluginLoader(qz::RequirePluginAtStartup);
  qz::GateEventLineHook(LineHook);
  qz::SetScriptLineHook(LineHook);
  return qz::RunPlayer(argc, argv);
}
