#include "runtime/shutdown.h"

#include <cstdio>
#include <cstring>

#include "platform/linux/memory.h"
#include "runtime/applet_body.h"
#include "runtime/applet_container.h"
#include "runtime/error_codes.h"
#include "runtime/startup.h"
#include "runtime/startup_run.h"

namespace qz {

namespace {

LibraryRow g_libraries[kLibraryCount] = {
    {"string", nullptr},     {"math", nullptr},     {"graphics", nullptr},       {"draw", nullptr},
    {"moveobject", nullptr}, {"dos", nullptr},      {"event", nullptr},          {"system", nullptr},
    {"layers", nullptr},     {"text", nullptr},     {"anim", nullptr},           {"display", nullptr},
    {"sound", nullptr},      {"brush", nullptr},    {"bgpic", nullptr},          {"transitionfx", nullptr},
    {"sprite", nullptr},     {"memblock", nullptr}, {"vectorgraphics", nullptr}, {"network", nullptr},
    {"video", nullptr},
};

FreeAllRow g_freeAll[kFreeAllCount] = {
    {"video playback", nullptr},
    {"samples", nullptr},
    {"displays and menus", nullptr},
    {"network", nullptr},
    {"graphics", nullptr},
    {"draw", nullptr},
    {"brushes", nullptr},
    {"background pictures", nullptr},
    {"video objects", nullptr},
    {"vector graphics", nullptr},
    {"sprites", nullptr},
    {"system", nullptr},
    {"text objects and fonts", nullptr},
    {"anims", nullptr},
    {"layers", nullptr},
    {"files and directories", nullptr},
    {"memory blocks", nullptr},
    {"events", nullptr},
    {"music", nullptr},
};

std::vector<std::string>* g_record = nullptr;
bool g_shuttingDown = false;
int g_exitStatus = 0;

struct OpenJob {
  int code = 0;
};

int OpenAll(VmState* state) {
  auto* job = static_cast<OpenJob*>(VmToUserdata(state, 1));
  for (LibraryRow& row : g_libraries) {
    if (g_record != nullptr) g_record->push_back(std::string("open:") + row.name);
    if (row.open == nullptr) continue;
    int code = row.open(state);
    if (code) {
      job->code = code;
      return 0;
    }
  }
  return 0;
}

}  // namespace

LibraryRow* GetLibraryTable() { return g_libraries; }
FreeAllRow* GetFreeAllTable() { return g_freeAll; }

void SetLibraryOpen(const char* name, LibraryOpenFunction open) {
  for (LibraryRow& row : g_libraries) {
    if (std::strcmp(row.name, name) == 0) row.open = open;
  }
}

void SetLibraryFreeAll(const char* name, LibraryFreeFunction freeAll) {
  for (FreeAllRow& row : g_freeAll) {
    if (std::strcmp(row.name, name) == 0) row.freeAll = freeAll;
  }
}

void RecordLibraryCalls(std::vector<std::string>* record) { g_record = record; }

int OpenLibraries(VmState* state) {
  OpenJob job;
  // A raise inside an open function unwinds to this protected call and its
  // code goes to shutdown like any start-up error.
  int code = VmCPCall(state, OpenAll, &job);
  return code ? code : job.code;
}

bool ShuttingDown() { return g_shuttingDown; }
int GetExitStatus() { return g_exitStatus; }
void SetExitStatus(int status) { g_exitStatus = status; }

void ReportShutdownError(VmState* state, int code) { ReportPlayerError(state, code); }

int CleanupAndExit(int error, VmState* state, PlayerSettings* settings, AppletInfo* applet, int status) {
  g_shuttingDown = true;
  for (FreeAllRow& row : g_freeAll) {
    if (g_record != nullptr) g_record->push_back(std::string("free:") + row.name);
    if (row.freeAll != nullptr && state != nullptr) row.freeAll(state);
  }
  if (settings != nullptr) FreeExtraOptions(settings);
  bool reported = error > 0 && error != ERR_USERABORT;
  if (reported) ReportShutdownError(state, error);
  ResetAppletBody();
  GetAppletTexts() = AppletTexts{};
  if (state != nullptr) VmClose(state);
  RemovePluginTempDir();
  FreeStartupConfig(settings);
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
