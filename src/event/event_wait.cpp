#include "event/event_wait.h"

#include "base/error_codes.h"
#include "base/object_id.h"
#include "event/event_loop.h"
#include "platform/linux/timers.h"

namespace qz {

namespace {

constexpr std::uint32_t kTickerPeriodMs = 20;

struct TickerBlock {
  bool need[2];
  ObjectID id;  // the interval's automatic identifier while it runs
};
TickerBlock g_ticker{};

bool TickerNeeded() { return g_ticker.need[0] || g_ticker.need[1]; }

}  // namespace

int WaitTimeout(VmState* vm, std::uint32_t ms) {
  if (ms == 0) return 0;
  if (int err = ArmWaitTimeout(ms)) return err;
  int result = 0;
  do {
    if (int err = WaitForEvents(vm, 1)) {
      result = err;
      break;
    }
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

void ReportNetworkEvent(DispatchRecord* record, const NetworkEvent& event) { record->network = event; }

int AcquireTicker(VmState* vm, int kind) {
  if (kind != TICKER_SOUND && kind != TICKER_EVENTHANDLER) return ERR_WRONGUSAGE;
  if (TickerNeeded()) {
    g_ticker.need[kind] = true;
    return 0;
  }
  ObjectID id{0, nullptr};  // automatic: the interval record's address
  if (int err = AddInterval(vm, &id, kTickerPeriodMs, 1)) return err;
  g_ticker.id = id;
  g_ticker.need[kind] = true;
  return 0;
}

int ReleaseTicker(VmState* vm, int kind) {
  if (kind != TICKER_SOUND && kind != TICKER_EVENTHANDLER) return ERR_WRONGUSAGE;
  // Without a running ticker its old identifier may name a newer interval
  // made at the same address: only a running ticker is removed.
  bool running = TickerNeeded();
  g_ticker.need[kind] = false;
  if (!running || TickerNeeded()) return 0;
  ObjectID id = g_ticker.id;
  g_ticker.id = ObjectID{0, nullptr};
  return RemoveInterval(vm, id);
}

bool TickerRunning() { return TickerNeeded(); }

int AcquireSoundTicker(VmState* vm) { return AcquireTicker(vm, TICKER_SOUND); }
int ReleaseSoundTicker(VmState* vm) { return ReleaseTicker(vm, TICKER_SOUND); }

void ForgetTicker() { g_ticker = TickerBlock{}; }

}  // namespace qz
