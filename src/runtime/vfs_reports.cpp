/*
 * Prints the status texts around file loading and counts start-up steps. PrintFileMessage leaves
 * its line open and a report function then ends it with a catalog text and a newline; both ask
 * Quiet() first, so a quiet run prints neither half. The step counter is separate and also
 * advances in a quiet run.
 */
#include "runtime/vfs_reports.h"

#include "platform/linux/catalog.h"
#include "platform/linux/sysinfo.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"

#include <cstring>
#include <string>

namespace qz {

namespace {

constexpr std::size_t kMessageSize = 512;

bool Quiet() { return GetRuntimeAttributes().quiet != 0; }

void Report(unsigned id) {
  if (Quiet()) return;
  PrintOut("%s\n", GetCatalogText(id));
}

}  // namespace

namespace {
long g_progressSteps = 0;
}  // namespace

void PrintFileMessage(const char* text, const char* name, int plain) {
  if (Quiet() || !text) return;
  std::string shown = name ? (plain ? GetFilePartOfName(name) : name) : "";
  // Room for the text around "%s", the "... " behind it and the NUL.
  std::size_t fixed = std::strlen(text) + 4 + 1;
  std::size_t room = fixed < kMessageSize ? kMessageSize - fixed : 0;
  // A name that is too long keeps its end: a 30-character text gives fixed 35 and room 477, so a
  // 600-character name becomes "..." plus its last 474.
  if (shown.size() > room) shown = room > 3 ? "..." + shown.substr(shown.size() - (room - 3)) : std::string();
  char message[kMessageSize];
  FormatMessageText(message, sizeof message, text, shown.c_str(), 0);
  PrintOut("%s... ", message);
}

int StepLoadProgress() {
  const PlayerSettings* settings = GetCurrentSettings();
  if (settings == nullptr || settings->linkedApplet == 0) ++g_progressSteps;
  return 0;
}

long LoadProgressSteps() { return g_progressSteps; }

void ReportLoadDone() { Report(95); }
void ReportLoadFailed() { Report(108); }
void ReportNoMask() { Report(195); }

}  // namespace qz
