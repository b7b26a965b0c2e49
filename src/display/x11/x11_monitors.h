// The monitors of a screen asked of the RandR extension in one pipelined
// pair of requests (QueryVersion and GetMonitors) on the connection's own
// XCB queue, without loading the Xrandr library, and the parser of the
// server's GetMonitors reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/x11/x11_window_record.h"

namespace qz {

struct ScreenConnection;

// Reads a GetMonitors reply (the whole reply, header included, as the
// server sent it): the monitors with a size, ordered by their lowest output
// (the order of the server's outputs; monitors without one last). False,
// with `out` empty, for a reply that is cut short or not a reply.
// `perOutput` (optional) tells whether every monitor is the server's own
// monitor of a CRTC showing one output: only then does the reply name the
// monitors the outputs do, one per lit output in their order. Monitors a
// client set (xrandr --setmonitor) and CRTCs showing clones are not.
bool ParseMonitorsReply(const std::uint8_t* reply, std::size_t size, std::vector<MonitorRect>* out,
                        bool* perOutput = nullptr);

// Asks the server for its monitors. 1 with `out` filled (possibly empty:
// no monitor is lit) and `perOutput` as ParseMonitorsReply sets it, 0 when
// the server has no RandR 1.5 (the caller asks the older way), -1 when the
// server has no RandR at all.
int QueryMonitors(ScreenConnection* sc, std::vector<MonitorRect>* out, bool* perOutput);

// Sends the monitor questions of QueryMonitors without waiting, so that
// their answers come back with the next round trip the connection makes
// anyway; the next QueryMonitors takes them. Sends nothing unless the
// extension's number is known or has come back already.
void PrefetchMonitors(ScreenConnection* sc);

// Sends the RandR extension query without waiting, so that its answer comes
// back with the next round trip the connection makes anyway.
void PrefetchRandr(ScreenConnection* sc);

}  // namespace qz
