// The transition library's one state record, shared by its files.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "transitions/transitionfx.h"

namespace qz {

struct FxContext;

struct TransitionFxState {
  // Transitions running into a display's picture (nested through event
  // passes); each ends before its command returns, so nothing is left here
  // to free at shutdown.
  int32_t active = 0;
  // The transitions whose frames are drawn into the display's picture itself
  // (no layers), watching for the script's drawing into it.
  std::vector<FxContext*> watching;
  // What the engine calls for frames, events and showing (tests put their
  // own); kept across opens.
  FxServices services;
  // Row workers a frame may use (0: one per processor, at most 8); a test
  // setting, kept across opens.
  std::atomic<int32_t> rowWorkers{0};
};
TransitionFxState& TransitionFxLib();

// The library's open: no transition runs or watches the picture.
int OpenTransitionFxLibrary(VmState* state);

}  // namespace qz
