// Process entry: fills the library slots of the libraries that exist and
// hands the arguments to the start-up driver, whose result is the exit
// status.
#include "libs/system/debug.h"
#include "runtime/startup_run.h"

int main(int argc, char** argv) {
  qz::InstallSystemLibrarySlots();
  return qz::RunPlayer(argc, argv);
}
