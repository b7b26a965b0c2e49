/*
 * Holds the process-wide option words and the pointers to the running player's applet and settings
 * records, and presets or releases what those records contain. The setters store the pointer
 * without copying, so a record must outlive its use through the getters, which return null until
 * one is set.
 */
#include "runtime/player_settings.h"

#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "base/memory.h"
#include "runtime/errors.h"

namespace qz {

namespace {
ProcessOptions g_options = {};
AppletInfo* g_applet = nullptr;
PlayerSettings* g_settings = nullptr;
}  // namespace

ProcessOptions& GetProcessOptions() { return g_options; }

void FreeProcessOptions() {
  for (char** text : {&g_options.skipPlugins, &g_options.requirePlugins, &g_options.requireTags,
                      &g_options.setConstants, &g_options.debugDeviceName}) {
    MemFree(*text);
    *text = nullptr;
  }
}

void SetCurrentApplet(AppletInfo* applet) { g_applet = applet; }
AppletInfo* GetCurrentApplet() { return g_applet; }
void SetCurrentSettings(PlayerSettings* settings) { g_settings = settings; }
PlayerSettings* GetCurrentSettings() { return g_settings; }

void PresetPlayerSettings(PlayerSettings* settings) {
  settings->soundSetting = 30;
  settings->preloadMode = 32768;
}

void PresetAppletInfo(AppletInfo* applet) {
  // Zero-filling cannot mark these as not given, so -1 does; ApplyDisplayOverrides skips a screen
  // size or depth of -1.
  applet->scrWidth = -1;
  applet->scrHeight = -1;
  applet->scrDepth = -1;
  applet->backfill.startColor = -1;
  applet->backfill.endColor = -1;
  applet->backfill.transColor = -1;
  applet->backfill.picX = kBackfillCentre;
  applet->backfill.picY = kBackfillCentre;
  applet->versionMajor = 7;
  applet->versionMinor = 1;
}

void FreeExtraOptions(PlayerSettings* settings) {
  ExtraOption* node = settings->extraOptions;
  while (node != nullptr) {
    // The link is read before the node that holds it is freed.
    ExtraOption* next = node->next;
    MemFree(node->name);
    MemFree(node->value);
    MemFree(node);
    node = next;
  }
  settings->extraOptions = nullptr;
}

bool CheckAppletVersion(int major, int minor) {
  const AppletInfo* applet = g_applet;
  if (applet == nullptr || !applet->versionChecks) return true;
  // An applet declaring 7.1 passes for 7.1, 7.0 and 6.5, but 7.2 is refused with "7.2" as the
  // detail.
  if (applet->versionMajor > major || (applet->versionMajor == major && applet->versionMinor >= minor))
    return true;
  char version[32];
  std::snprintf(version, sizeof(version), "%d.%d", major, minor);
  SetErrorDetail(version);
  return false;
}

}  // namespace qz
