// Process entry: hands the arguments to the start-up driver, which creates
// the script engine, configures the player and closes the engine again, and
// returns its result as the exit status.
#include "runtime/startup_run.h"

int main(int argc, char** argv) { return qz::RunPlayer(argc, argv); }
