#include "display/display_adapter_install.h"

#include "base/error_codes.h"
#include "display/display_events.h"
#include "display/display_state.h"
#include "platform/x11/platform_globals.h"
#include "raster/pixel_format.h"
#include "runtime/player_settings.h"

namespace qz {

void SetPluginStartupPhase(bool on) { g_displayLib.pluginStartup = on; }

void HearPluginStartup(bool on) {
  SetPluginStartupPhase(on);
  // An adapter installed while the plug-ins loaded takes over the event
  // loop's turns.
  if (!on) UseAdapterEvents(CallableDisplayAdapter() != nullptr);
}
bool InPluginStartupPhase() { return g_displayLib.pluginStartup; }

extern "C" int SetDisplayAdapter(QzPluginRecord* plugin, uint32_t flags, const QzAdapterTag* tags) {
  if (!CheckAppletVersion(6, 0)) return ERR_OLDAPPLET;
  if (plugin == nullptr || (plugin->capabilities & QZ_PLUGINCAPS_DISPLAYADAPTER) == 0) return ERR_WRONGUSAGE;
  if (!g_displayLib.pluginStartup) return ERR_SETADAPTER;
  QzDisplayAdapter* old = GetDisplayAdapter();
  if (old != nullptr && (old->flags & QZ_ADAPTER_EXCLUSIVE) != 0) return ERR_SETADAPTER;

  QzDisplayAdapter* a = &plugin->displayAdapter;
  QzPluginInfo* info = plugin->info;
  // A loaded plug-in's operations were bound into its info block; the host's
  // view takes them from there.
  if (info != nullptr) {
    a->ops = info->displayAdapter;
    plugin->callKind = static_cast<uint32_t>(info->callKind);
  }
  a->plugin = plugin;
  a->callKind = plugin->callKind;
  a->flags = flags;
  a->pixelFormat = QZ_ADAPTER_DEFAULT_PIXELFORMAT;
  for (const QzAdapterTag* t = tags; t != nullptr && t->tag != QZ_ADAPTERTAG_END; ++t) {
    switch (t->tag) {
      case QZ_ADAPTERTAG_PIXELFORMAT:
        // A format outside the 14 ids would make every bitmap unusable.
        if (t->value <= 13) a->pixelFormat = static_cast<int32_t>(t->value);
        break;
      case QZ_ADAPTERTAG_DRAWCAPS: a->drawCaps = static_cast<uint32_t>(t->value); break;
      case QZ_ADAPTERTAG_EXTRA: a->extraWord = static_cast<uint32_t>(t->value); break;
      default: break;
    }
  }
  if (info != nullptr) {
    info->displayAdapterFlags = a->flags;
    info->adapterDrawCaps = a->drawCaps;
    info->adapterExtraWord = a->extraWord;
    info->adapterPixelFormat = a->pixelFormat;
  }
  StoreDisplayAdapter(a);
  SetGlobalPixelFormat(a->pixelFormat);
  g_platform.adapterInstalled = true;
  return 0;
}

void ForgetDisplayAdapter() {
  StoreDisplayAdapter(nullptr);
  UseAdapterEvents(false);
  g_platform.adapterInstalled = false;
}

}  // namespace qz
