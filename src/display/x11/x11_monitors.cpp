#include "display/x11/x11_monitors.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/uio.h>

#include "platform/x11/screen_connection.h"

namespace qz {

namespace {

constexpr std::uint8_t kQueryVersion = 0, kGetMonitors = 42;
constexpr std::size_t kReplyHeader = 32, kMonitorHeader = 24;

std::uint32_t Card32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint16_t Card16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

xcb_connection_t* XcbOf(ScreenConnection* sc) {
  if (!sc || !sc->display) return nullptr;
  xcb_connection_t* c = XGetXCBConnection(sc->display);
  return c && !xcb_connection_has_error(c) ? c : nullptr;
}

// One RandR request expecting a reply: `body` is what follows the 4-byte
// header. The header is written here (the request is sent raw) because the
// extension's number comes from the connection's own query, not from XCB's
// cache of extensions, which would ask the server again.
unsigned SendRandr(xcb_connection_t* c, int opcode, std::uint8_t minor, const std::uint8_t* body,
                   std::size_t size) {
  std::uint8_t request[4 + 8] = {};
  request[0] = static_cast<std::uint8_t>(opcode);
  request[1] = minor;
  const auto words = static_cast<std::uint16_t>((4 + size) / 4);
  std::memcpy(request + 2, &words, 2);
  std::memcpy(request + 4, body, size);
  iovec parts[2 + 1];  // XCB needs two free slots in front of the vector
  parts[2].iov_base = request;
  parts[2].iov_len = 4 + size;
  xcb_protocol_request_t record{1, nullptr, 0, 0};
  return xcb_send_request(c, XCB_REQUEST_CHECKED | XCB_REQUEST_RAW, parts + 2, &record);
}

// RANDR's request number, waiting for the query's answer if it has not come
// back with an earlier round trip.
int RandrOpcode(ScreenConnection* sc, xcb_connection_t* c) {
  if (sc->randrOpcode) return sc->randrOpcode;
  if (!sc->randrQuery) PrefetchRandr(sc);
  xcb_generic_error_t* error = nullptr;
  auto* reply = static_cast<xcb_query_extension_reply_t*>(xcb_wait_for_reply(c, sc->randrQuery, &error));
  std::free(error);
  sc->randrQuery = 0;
  sc->randrOpcode = reply && reply->present ? reply->major_opcode : -1;
  std::free(reply);
  return sc->randrOpcode;
}

void PutCard32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

bool ParseMonitorsReply(const std::uint8_t* reply, std::size_t size, std::vector<MonitorRect>* out,
                        bool* perOutput) {
  out->clear();
  if (perOutput) *perOutput = false;
  if (!reply || size < kReplyHeader || reply[0] != 1) return false;
  std::size_t end = kReplyHeader + static_cast<std::size_t>(Card32(reply + 4)) * 4;
  if (end > size) return false;
  const std::uint32_t monitors = Card32(reply + 12);
  struct Found {
    MonitorRect rect;
    std::uint32_t firstOutput;  // the lowest output, or none (~0)
  };
  std::vector<Found> found;
  bool eachOwnOutput = true;
  std::size_t at = kReplyHeader;
  for (std::uint32_t i = 0; i < monitors; ++i) {
    if (end - at < kMonitorHeader) return out->clear(), false;
    const std::uint8_t* m = reply + at;
    const std::size_t outputs = Card16(m + 6);
    if ((end - at - kMonitorHeader) / 4 < outputs) return out->clear(), false;
    // The server's own monitor of a CRTC (not one a client set) that
    // shows one output.
    if (m[5] == 0 || outputs != 1 || Card32(m + kMonitorHeader) == 0) eachOwnOutput = false;
    std::uint32_t first = ~0u;
    for (std::size_t k = 0; k < outputs; ++k) first = std::min(first, Card32(m + kMonitorHeader + k * 4));
    const int x = static_cast<std::int16_t>(Card16(m + 8)), y = static_cast<std::int16_t>(Card16(m + 10));
    const int width = Card16(m + 12), height = Card16(m + 14);
    if (width > 0 && height > 0) found.push_back({{x, y, width, height, outputs > 0 ? first : 0ul}, first});
    at += kMonitorHeader + outputs * 4;
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.firstOutput < b.firstOutput; });
  for (const Found& f : found) out->push_back(f.rect);
  if (perOutput) *perOutput = eachOwnOutput;
  return true;
}

void PrefetchRandr(ScreenConnection* sc) {
  if (sc->randrOpcode || sc->randrQuery) return;
  if (xcb_connection_t* c = XcbOf(sc)) sc->randrQuery = xcb_query_extension(c, 5, "RANDR").sequence;
}

namespace {

// Both questions go out together and are answered in one round trip; the
// version is asked first as the extension wants, and a server older than
// 1.5 answers the second with an error instead of a reply. False when the
// server has no RandR.
bool AskMonitors(ScreenConnection* sc, xcb_connection_t* c, unsigned cookies[2]) {
  const int opcode = RandrOpcode(sc, c);
  if (opcode < 0) return false;
  std::uint8_t version[8];
  PutCard32(version, 1);
  PutCard32(version + 4, 5);
  cookies[0] = SendRandr(c, opcode, kQueryVersion, version, sizeof version);
  std::uint8_t monitorsArgs[8] = {};
  PutCard32(monitorsArgs, static_cast<std::uint32_t>(sc->root));
  monitorsArgs[4] = 1;  // only the monitors that are lit
  cookies[1] = SendRandr(c, opcode, kGetMonitors, monitorsArgs, sizeof monitorsArgs);
  return true;
}

}  // namespace

void PrefetchMonitors(ScreenConnection* sc) {
  if (sc->monitorsAsked[0] || sc->randrMonitors < 0) return;
  xcb_connection_t* c = XcbOf(sc);
  // The extension's number is awaited only when it has come back already.
  if (!c || (!sc->randrOpcode && !sc->randrQuery)) return;
  if (!sc->randrOpcode) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(c, sc->randrQuery, &reply, &error)) return;
    sc->randrQuery = 0;
    auto* answer = static_cast<xcb_query_extension_reply_t*>(reply);
    sc->randrOpcode = answer && answer->present ? answer->major_opcode : -1;
    std::free(reply);
    std::free(error);
  }
  if (!AskMonitors(sc, c, sc->monitorsAsked)) sc->monitorsAsked[0] = sc->monitorsAsked[1] = 0;
}

int QueryMonitors(ScreenConnection* sc, std::vector<MonitorRect>* out, bool* perOutput) {
  out->clear();
  *perOutput = false;
  xcb_connection_t* c = XcbOf(sc);
  if (!c) return -1;
  unsigned cookies[2] = {sc->monitorsAsked[0], sc->monitorsAsked[1]};
  sc->monitorsAsked[0] = sc->monitorsAsked[1] = 0;
  if (!cookies[0] && !AskMonitors(sc, c, cookies)) return -1;
  const unsigned versionCookie = cookies[0], monitorsCookie = cookies[1];
  xcb_generic_error_t* error = nullptr;
  auto* versionReply = static_cast<std::uint8_t*>(xcb_wait_for_reply(c, versionCookie, &error));
  std::free(error);
  error = nullptr;
  auto* monitorsReply = static_cast<std::uint8_t*>(xcb_wait_for_reply(c, monitorsCookie, &error));
  std::free(error);
  bool recent = false;
  if (versionReply) {
    const std::uint32_t major = Card32(versionReply + 8), minor = Card32(versionReply + 12);
    recent = major > 1 || (major == 1 && minor >= 5);
  }
  int result = 0;
  if (recent && monitorsReply) {
    const std::size_t size = kReplyHeader + static_cast<std::size_t>(Card32(monitorsReply + 4)) * 4;
    result = ParseMonitorsReply(monitorsReply, size, out, perOutput) ? 1 : 0;
  }
  std::free(versionReply);
  std::free(monitorsReply);
  return result;
}

}  // namespace qz
