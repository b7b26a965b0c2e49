// State shared between the requester hand-over and the requester thread.
#pragma once

namespace qz {

struct RequesterThreadState {
  // The parent window saved for the running request (0: none) and the name
  // of its X display, for the transient hint.
  unsigned long parentWindow;
  char parentDisplayName[256];
};
extern RequesterThreadState g_requesterState;

// Initialises GTK once and starts the thread; false when it cannot start.
bool StartGtkRequesterThread();

}  // namespace qz
