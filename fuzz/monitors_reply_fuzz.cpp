// The X server's answer to the monitor question: every monitor read lies
// inside the reply, and a reply that does not parse gives no monitor.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display/x11/x11_monitors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<qz::MonitorRect> monitors;
  bool perOutput = true;
  bool ok = qz::ParseMonitorsReply(data, size, &monitors, &perOutput);
  if (!ok && (!monitors.empty() || perOutput)) std::abort();
  // A reply that stands for the outputs names each monitor's one output.
  if (perOutput) {
    for (const qz::MonitorRect& m : monitors)
      if (m.output == 0) std::abort();
  }
  // Each monitor takes at least 24 bytes of the reply after its 32-byte header.
  if (ok && size < 32 + monitors.size() * 24) std::abort();
  for (const qz::MonitorRect& m : monitors) {
    if (m.width <= 0 || m.height <= 0) std::abort();
  }
  return 0;
}
