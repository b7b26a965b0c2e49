// Timed waits that keep the event loop turning, and the 20-ms ticker that
// clients share when they need the loop to wake regularly.
#pragma once

#include <cstdint>

namespace qz {

struct VmState;

// Waits `ms` milliseconds while the event loop's input sources are served
// (the X event pump or a display adapter's event pass); no script callback
// runs meanwhile. 0 when the time ran out, the error of the wait or of the
// event pass otherwise: ERR_USERABORT when a quit arrives, ERR_TIMER when
// the wait's timer cannot be made. `ms` 0 returns 0 at once.
int WaitTimeout(VmState* vm, std::uint32_t ms);

// Clients of the shared ticker.
enum TickerClient : int {
  TICKER_SOUND = 0,         // the sound layer
  TICKER_EVENTHANDLER = 1,  // the network handlers of InstallEventHandler
};

// One internal 20-ms interval, made by the first client that needs it and
// removed when the last one lets go. Acquire: 0 or the error of adding the
// interval (the client then holds nothing). Release: 0 or the error of
// removing it. A client that holds the ticker already, or lets go of it
// without holding it, changes nothing.
int AcquireTicker(VmState* vm, int kind);
int ReleaseTicker(VmState* vm, int kind);
// Whether the ticker's interval runs now.
bool TickerRunning();
// The event library freed its intervals, the ticker's among them.
void ForgetTicker();

}  // namespace qz
