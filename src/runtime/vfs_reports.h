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

// One step of the start-up progress, taken after each file the start-up
// loads. This platform shows no progress and has no break key to poll, so
// a step only counts (unless an applet is linked into the program, which
// has no progress at all); it would answer ERR_USERABORT for a break.
int StepLoadProgress();
// The steps taken so far.
long LoadProgressSteps();

}  // namespace qz
