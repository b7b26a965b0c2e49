/*
 * Keeps events flowing during a timed wait and shares one interval among clients that need regular
 * wake-ups. A dispatch that stops without an error of its own is reported as ERR_USERABORT. The
 * first client starts the interval and the last to leave removes it; the client list in
 * g_events.ticker alone tells whether it runs.
 */
#include "event/event_wait.h"

#include <algorithm>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "base/object_id.h"
#include "event/event_loop.h"
#include "platform/linux/timers.h"

namespace qz {

namespace {

constexpr std::uint32_t kTickerPeriodMs = 20;

bool Holds(const void* client) {
  return std::find(g_events.ticker.clients.begin(), g_events.ticker.clients.end(), client) !=
         g_events.ticker.clients.end();
}

}  // namespace

int WaitTimeout(VmState* vm, std::uint32_t ms) {
  if (ms == 0) return 0;
  if (int err = ArmWaitTimeout(ms)) return err;
  int result = 0;
  do {
    if (int err = WaitForEvents(vm, 1)) {
      result = err;
      // Leaves by break rather than return, so that the timeout is disarmed on errors too.
      break;
    }
    // Tested before dispatching, so a wake-up by the deadline itself runs no further callbacks.
    if (WaitTimeoutExpired()) break;
    int error = 0;
    if (ProcessPendingEvents(vm, 2, &error)) {
      result = error ? error : ERR_USERABORT;
      break;
    }
  } while (!WaitTimeoutExpired());
  DisarmWaitTimeout();
  return result;
}

int RunEventPass(VmState* vm) {
  int error = 0;
  if (ProcessPendingEvents(vm, 2, &error)) return error ? error : ERR_USERABORT;
  return 0;
}

int AcquireTicker(VmState* vm, const void* client) {
  if (client == nullptr) return ERR_WRONGUSAGE;
  if (Holds(client)) return 0;
  const bool start = g_events.ticker.clients.empty();
  ObjectID id{0, nullptr};  // automatic: the interval record's address
  if (start) {
    if (int err = AddInterval(vm, &id, kTickerPeriodMs, 1)) return err;
  }
  try {
    g_events.ticker.clients.push_back(client);
  } catch (const std::bad_alloc&) {
    // Without a client on the list nothing would ever remove the new interval.
    if (start) RemoveInterval(vm, id);
    return ERR_MEM;
  }
  if (start) g_events.ticker.id = id;
  return 0;
}

int ReleaseTicker(VmState* vm, const void* client) {
  // Without a running ticker its old identifier may name a newer interval
  // made at the same address: only a running ticker is removed.
  if (!Holds(client)) return 0;
  std::erase(g_events.ticker.clients, client);
  if (!g_events.ticker.clients.empty()) return 0;
  ObjectID id = g_events.ticker.id;
  // Cleared before the removal, so the ticker counts as stopped even when RemoveInterval fails.
  g_events.ticker.id = ObjectID{0, nullptr};
  return RemoveInterval(vm, id);
}

bool TickerRunning() { return !g_events.ticker.clients.empty(); }

void ForgetTicker() {
  g_events.ticker.clients.clear();
  g_events.ticker.id = ObjectID{0, nullptr};
}

}  // namespace qz
