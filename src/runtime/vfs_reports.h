// Progress texts around the loading of files ("Loading background picture
// x.png... done"), printed to standard output unless the player runs quiet.
#pragma once

namespace qz {

// Prints a catalog text whose first "%s" receives the name (its file part
// when `plain` is set; a ":::chunk" name gives its stored name), shortened
// with "..." when the message would not fit its 512 bytes. The line stays
// open for the report that follows.
void PrintFileMessage(const char* text, const char* name, int plain);
// "done" (text 95) and "failed" (text 108), each ending the line; the third
// report prints text 195.
void ReportLoadDone();
void ReportLoadFailed();
void ReportNoMask();

}  // namespace qz
