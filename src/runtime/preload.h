// Preload of the resources the applet declares: the required plug-ins, the
// first display's overrides from the command line, the sharing of files
// used by several declarations, and one call of the script command that a
// script would make for each declaration (LoadBrush, OpenMusic, ...), then
// the display pass (CreateDisplay).
#pragma once

#include <string>
#include <vector>

#include "engine/vm.h"
#include "runtime/applet_body.h"
#include "runtime/player_settings.h"

namespace qz {

int PreloadResources(VmState* state, PlayerSettings* settings, AppletInfo* applet);

// The tags that REQUIRETAGS gives the plug-in `plugin`: groups
// `name[key=value, ...]` follow each other; the first group whose whole name
// equals the plug-in's name (without case) is used. 0 or ERR_REQUIRETAGFMT.
int ParseRequireTags(const char* text, const char* plugin, std::vector<PluginTag>* tags);

// Loads a plug-in by name with a least version and revision and its tags.
// The plug-in host installs the loader; without one every required plug-in
// is missing (ERR_FINDPLUGIN with the name).
using PluginLoaderFunction = int (*)(VmState* state, const char* name, int version, int revision,
                                     const std::vector<PluginTag>& tags);
void SetPluginLoader(PluginLoaderFunction loader);

// Sets up the text system (its default font and encodings) before any
// declaration is preloaded; the text library installs it. 0 or an error
// code, which ends the preload.
using TextInitializer = int (*)(VmState* state);
void SetTextInitializer(TextInitializer initializer);

// Loads the window icons the applet names, first of all preloads (the
// display library installs it). 0 or an error code, which ends the preload.
using DisplayIconLoader = int (*)(VmState* state);
void SetDisplayIconLoader(DisplayIconLoader loader);

// Reads the applet's preferences file and leaves its table on the stack
// (0), or returns an error code with nothing pushed. The system library
// installs it; without one no display restores a remembered placement.
using PrefsReaderFunction = int (*)(VmState* state, int into);
void SetPrefsReader(PrefsReaderFunction reader);

// A display declared with "rememberposition" (and in neither fake full
// screen nor full-screen scale) takes the placement its last run saved: the
// preferences table "__placement" holds one entry per display id; an entry
// that is active and was saved with the same "autoscale", "layerscale" and
// "sizeable" gives the position, the scale size, the restore size and the
// window system's data, and clears "fitscale" and the monitor.
void RestoreDisplayPlacement(VmState* state, ResourceDecl* display);

// Lets the first display's declaration take the command-line display
// options (display mode, screen size, scaling, window size, monitor,
// backfill, flags, X server).
void ApplyDisplayOverrides(ResourceDecl* display, const AppletInfo& options);

// Marks brushes, anims and sprites that load the same file with the same
// scaling as cached loads of the first one.
void ShareDeclaredFiles(std::vector<ResourceDecl>* decls);

// The command a declaration type calls ("" for plug-ins and warnings).
const char* PreloadCommandName(int type);

// Pushes the options table of a declaration (for the tests too).
void PushDeclOptions(VmState* state, const ResourceDecl& decl, bool bgpicOne);

}  // namespace qz
