#include "app/plugin_host.h"

#include "app/host_tables.h"
#include "display/display.h"
#include "plugins/plugins.h"
#include "raster/adapter_bitmap.h"
#include "text/font_engines.h"
#include "text/text.h"

namespace qz {
namespace {

void ListFontsForPlugins(FontVisitor visit, void* context) {
  for (const FontFileEntry& e : ScanFontFolders(true))
    visit(context, e.fullName.c_str(), e.family.c_str(), e.path.c_str(), e.bitmap ? 1 : 0);
  DropFontFileList();
}

void* FreeTypeForPlugins() {
  if (FreeTypeLibrary() == nullptr && StartFreeType() != 0) return nullptr;
  return FreeTypeLibrary();
}

// A plug-in leaving takes its display adapter out of the display library,
// and its requesters, audio adapter and timer out of the host tables.
void ForgetPlugin(const QzPluginRecord* record) {
  if (GetDisplayAdapter() == &record->displayAdapter) ForgetDisplayAdapter();
  ForgetPluginServices(record->info);
}

// The host's texts and attribute words belong to the plug-ins that set
// them: they go when the last plug-in does.
void HostUnloaded() {
  FreeGlobalTexts();
  ResetHostWords();
}

}  // namespace

void InstallPluginHost() {
  SetPluginHost({HostBaseTable, ForgetPlugin, HostUnloaded});
  SetBuiltinFaceSource(BuiltinFaceBytes);
  SetHostFontServices({ListFontsForPlugins, FreeTypeForPlugins});
}

}  // namespace qz
