// Start-up configuration: the catalog, the command line, the options file
// beside the applet, the settings they decide, the banner and the engine
// registry entries the libraries read. The start-up driver runs it between
// creating the engine and loading plug-ins.
#pragma once

#include <cstdio>

#include "engine/vm.h"
#include "runtime/options.h"
#include "runtime/player_settings.h"

namespace qz {

constexpr int kPlayerVersionMajor = 7;
constexpr int kPlayerVersionMinor = 1;

// Starts the platform layer first (PlatformInit). 0 or the error code that
// ends start-up.
int ParseStartupConfig(VmState* state, PlayerSettings* settings, AppletInfo* applet, int argc, char** argv);

// Turns the option slots into the settings, the applet's display
// description and the process-wide option words (encoding, display flags
// and mode, scaling, monitor, channels, backfill, string options).
int ApplyOptions(const OptionSlots& slots, PlayerSettings* settings, AppletInfo* applet);

// The applet's path: the one named; else the program itself when an applet
// is linked; else the file requester (cancel: ERR_USERABORT).
int ChooseAppletPath(const OptionSlots& slots, PlayerSettings* settings);

// "QuazelitePlayer 7.1 [Linux] [32-bit]", two further lines and an empty
// line.
void PrintBanner(std::FILE* out);

// Frees what configuration stored (extra options, option copies, catalog)
// and shuts the platform layer down when the configuration started it.
void FreeStartupConfig(PlayerSettings* settings);

// The file requester that asks for the applet: the display library's front
// end installs itself; until then the console fall-back answers. 1 chosen,
// 0 cancelled, or an error code.
using FileRequesterFunction = int (*)(const char* title, const char* pattern, char* folder,
                                      std::size_t folderSize, char* file, std::size_t fileSize);
void SetFileRequester(FileRequesterFunction function);

}  // namespace qz
