// The command line and the options file: both fill the option slots and the
// list of options the table does not know.
#pragma once

#include "runtime/options.h"
#include "runtime/player_settings.h"

namespace qz {

// Scans argv[1..argc-1] argument by argument, so nothing is cut or re-split:
// an argument that does not begin with "-" is one word, blanks and quotes
// included; one that does is an option (its name runs over letters, digits
// and "_") followed by what the rest of it holds, split at blanks ("-A=5",
// "-A -B"). 0 or ERR_ARGS / ERR_MEM.
int ParseCommandLine(int argc, char** argv, OptionSlots* slots, PlayerSettings* settings);

// Parses an options file's text (NUL-terminated, signature already
// dropped). Entries override the command line. 0 or ERR_INISYNTAX / ERR_MEM.
int ParseOptionsFile(const char* text, OptionSlots* slots, PlayerSettings* settings);

// The options file of an applet path: the extension of its file part
// replaced by ".ini". False when it does not fit.
bool OptionsFilePath(const char* appletPath, char* buffer, std::size_t size);

// Appends an extra option (copies of name and value); 0 or ERR_MEM.
int AppendExtraOption(PlayerSettings* settings, const char* name, const char* value, ExtraOption** node);

}  // namespace qz
