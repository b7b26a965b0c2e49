#include "display/display_adapter_install.h"

#include "base/error_codes.h"
#include "display/display_events.h"
#include "display/display_state.h"
#include "platform/linux/wakeup.h"
#include "platform/x11/platform.h"
#include "platform/x11/platform_globals.h"
#include "raster/pixel_format.h"
#include "runtime/player_settings.h"

#include <atomic>

namespace qz {

namespace {

// The adapter's ForceEventLoopIteration, read by the threads that wake the
// event loop (the timer thread above all).
std::atomic<int (*)(intptr_t)> g_forceIteration{nullptr};

void WakeAdapter(int) {
  if (auto force = g_forceIteration.load(std::memory_order_acquire)) force(0);
}

// The main chunk's run, handed to AdapterMainLoop as its callback: it runs
// once; a second call answers ERR_WRONGUSAGE.
struct MainRun {
  int (*runMain)(VmState*) = nullptr;
  bool ran = false;
  int result = 0;
};
MainRun g_mainRun;

int RunMainForAdapter(void* state) {
  if (g_mainRun.ran || g_mainRun.runMain == nullptr) return ERR_WRONGUSAGE;
  g_mainRun.ran = true;
  g_mainRun.result = g_mainRun.runMain(static_cast<VmState*>(state));
  return g_mainRun.result;
}

// The installed adapter's main loop: offered when it exports AdapterMainLoop
// and its extension word for the display-adapter capability has flag 1.
QzAdapterMainLoopFunc AdapterMainLoopOf(const QzDisplayAdapter* a) {
  if (a == nullptr) return nullptr;
  const auto* plugin = static_cast<const QzPluginRecord*>(a->plugin);
  const QzPluginInfo* info = plugin != nullptr ? plugin->info : nullptr;
  if (info == nullptr) return a->ops.AdapterMainLoop;
  const int bit = __builtin_ctz(QZ_PLUGINCAPS_DISPLAYADAPTER);
  if ((info->extensions[bit] & QZ_PLUGINEXT_MAINLOOP) == 0) return nullptr;
  return info->displayAdapter.AdapterMainLoop;
}

int RunMainThroughAdapter(VmState* vm) {
  QzAdapterMainLoopFunc loop = AdapterMainLoopOf(CallableDisplayAdapter());
  if (loop == nullptr) return g_mainRun.runMain(vm);
  g_mainRun.ran = false;
  g_mainRun.result = 0;
  const int answer = loop(vm, RunMainForAdapter);
  // The main chunk's own result (an error, the end of the run) wins over
  // what the adapter answers after it.
  return g_mainRun.ran && g_mainRun.result != 0 ? g_mainRun.result : answer;
}

}  // namespace

void SetPluginStartupPhase(bool on) { g_displayLib.pluginStartup = on; }

void HearPluginStartup(bool on) {
  SetPluginStartupPhase(on);
  if (on) return;
  // An adapter installed while the plug-ins loaded takes over the event
  // loop's turns, and the wake-ups that reach the event loop wake it.
  QzDisplayAdapter* a = CallableDisplayAdapter();
  UseAdapterEvents(a != nullptr);
  g_forceIteration.store(a != nullptr ? a->ops.ForceEventLoopIteration : nullptr, std::memory_order_release);
  SetWakeEventLoopHook(a != nullptr && a->ops.ForceEventLoopIteration != nullptr ? WakeAdapter : nullptr);
}

int RunMainChunk(VmState* vm, int (*runMain)(VmState* vm)) {
  g_mainRun.runMain = runMain;
  const int result = RunScriptMain(vm, RunMainThroughAdapter);
  g_mainRun.runMain = nullptr;
  return result;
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
  SetWakeEventLoopHook(nullptr);
  g_forceIteration.store(nullptr, std::memory_order_release);
  StoreDisplayAdapter(nullptr);
  UseAdapterEvents(false);
  g_platform.adapterInstalled = false;
}

}  // namespace qz
