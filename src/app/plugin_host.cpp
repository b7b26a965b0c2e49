#include "app/plugin_host.h"

#include "app/host_tables.h"
#include "plugins/plugins.h"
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

// The host's texts and attribute words belong to the plug-ins that set
// them: they go when the last plug-in does.
void HostUnloaded() {
  FreeGlobalTexts();
  ResetHostWords();
}

}  // namespace

void InstallPluginHost() {
  SetPluginHost({HostBaseTable, ForgetPluginServices, HostUnloaded});
  SetBuiltinFaceSource(BuiltinFaceBytes);
  SetHostFontServices({ListFontsForPlugins, FreeTypeForPlugins});
}

}  // namespace qz
