// The console fall-backs of the system requesters: prompts on standard
// output answered on standard input, used when no GTK requester (or no X
// server) is available. End of input counts as cancel.
#pragma once

#include <cstddef>
#include <cstdio>

namespace qz {

// Test seam: the streams the console requesters use (nullptr restores
// stdin / stdout).
void SetConsoleRequesterStreams(std::FILE* in, std::FILE* out);

// Prints the body; with "|"-separated button texts lists them as
// "(n) text" and asks until a valid number is given: the last button gives
// 0, the others their number. Without "|" the result is 0 at once; end of
// input gives 0 as well.
int ConsoleSystemRequest(const char* title, const char* body, const char* buttons);

enum ConsoleFileMode : int {
  kConsoleFileOpen = 0,
  kConsoleFileSave = 1,
  kConsolePath = 2,
  kConsolePathSave = 3
};

// Asks for a file (or, in the path modes, a folder). A name that does not
// exist is taken only to save under; one that exists must be of the kind
// asked for, and to save under it the user confirms the overwrite. 1 with
// the folder (the path part of the name, "" for none; in the path modes the
// whole name) and the file name filled; 0 when cancelled (empty line or
// end of input).
int ConsoleFileRequest(const char* title, int mode, char* folder, std::size_t folderSize, char* file,
                       std::size_t fileSize);

}  // namespace qz
