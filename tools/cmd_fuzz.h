// The command fuzzer: calls every command the player registers with odd
// arguments (extreme and non-finite numbers, empty, huge and invalid UTF-8
// strings, tables, functions, valid and missing object ids), each in a
// protected call, inside the player's own start-up (its library list, its
// options, its applet loader and preload) so the calls meet what an applet
// meets.
//
// A supervisor runs the calls in child processes (the same program, started
// as a player with a generated applet) and restarts the child after the
// call that killed it; a crash, a sanitizer report or a call that runs past
// the time limit is a finding, printed with the command and its arguments.
// A fixed seed decides the arguments, so a run is repeatable.
#pragma once

#include <string>
#include <vector>

#include "engine/vm.h"

namespace qz::cmdfuzz {

// A command never called, and why.
struct Exclusion {
  const char* name;
  const char* reason;
};
const std::vector<Exclusion>& Exclusions();
// Commands that are called but may run past the call limit, and why. With
// `factor` 0 the command runs as long as its arguments ask (a move over 2^31
// pixels, an anim played a million times): its time-out is not a finding.
// With a factor, its work grows with an argument up to a fixed most (a
// convolution's radius over the largest brush): bounded, but far more than a
// usual call, so it gets `factor` times the call limit and a time-out past
// that is a finding like any other. Crashes and sanitizer reports in either
// always are.
struct SlowCommand {
  const char* name;
  int factor;
  const char* reason;
};
const std::vector<SlowCommand>& SlowCommands();
// The entry for `name`, or null.
const SlowCommand* FindSlow(const std::string& name);
// The processor time a call of `name` may use, for a call limit of `limit`.
double CallLimitOf(const std::string& name, double limit);

// The program: `extra` (may be null; a table ended by a null name) adds
// commands to the player's for tests of the fuzzer itself. Returns the exit
// status: 0 no finding, 1 findings, 2 usage or set-up failure.
int Main(int argc, char** argv, const VmCommandEntry* extra);

}  // namespace qz::cmdfuzz
