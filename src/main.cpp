// Process entry: installs the player's libraries and start-up hooks and
// hands the arguments to the start-up driver, whose result is the exit
// status.
#include "player_parts.h"
#include "runtime/startup_run.h"

int main(int argc, char** argv) {
  qz::InstallPlayerParts(qz::PlayerLibraries());
  return qz::RunPlayer(argc, argv);
}
