/*
 * Opens the joystick devices into a linked list and folds their queued events into a current state
 * per device. JoystickScan builds the list, JoystickPoll feeds each record to ApplyEvent, and
 * JoystickRead reports the state as of the last poll without reading the device itself.
 * JoystickCloseAll empties the list and allows a new scan.
 */
#include "platform/optlibs/joystick.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/error_codes.h"

namespace qz {

namespace {

constexpr const char* kDefaultPrimary = "/dev/input/js%d";
constexpr const char* kDefaultFallback = "/dev/js%d";
constexpr std::int32_t kThreshold = 16000;

JoystickNode* g_first = nullptr;
bool g_scanned = false;
std::string g_primary = kDefaultPrimary;
std::string g_fallback = kDefaultFallback;

// The template holds exactly one %d (ours or a test's); anything else is
// used as a plain path so a stray % can never reach a formatter.
std::string DevicePath(const std::string& pattern, int n) {
  std::size_t at = pattern.find("%d");
  if (at == std::string::npos) return pattern;
  // With "/dev/input/js%d" and 2 this gives "/dev/input/js2"; the +2 skips the two characters of
  // "%d".
  return pattern.substr(0, at) + std::to_string(n) + pattern.substr(at + 2);
}

int OpenDevice(int n) {
  int fd = open(DevicePath(g_primary, n).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fd = open(DevicePath(g_fallback, n).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return fd;
}

// The kernel's event record: u32 time (ms), s16 value, u8 type, u8 number.
constexpr int kEventSize = 8;
constexpr std::uint8_t kEventButton = 0x01;
constexpr std::uint8_t kEventAxis = 0x02;

void ApplyEvent(JoystickNode* node, const unsigned char* record) {
  std::int16_t value;
  std::memcpy(&value, record + 4, sizeof value);
  std::uint8_t type = record[6];
  std::uint8_t number = record[7];
  // Tests bits rather than equality because the kernel adds 0x80 to the events that describe the
  // initial state. Type 0x81 therefore still counts as a button, and controls held at opening are
  // picked up.
  if (type & kEventButton) {
    // `buttons` has 32 bits; a higher number would make the shift undefined.
    if (number < 32) {
      if (value != 0)
        node->buttons |= (1u << number);
      else
        node->buttons &= ~(1u << number);
    }
  } else if (type & kEventAxis) {
    // Only the first two axes are the stick; the others (a second stick,
    // throttles, hats) must not disturb its direction.
    if (number == 0)
      node->x = value;
    else if (number == 1)
      node->y = value;
  }
}

}  // namespace

void SetJoystickDeviceTemplates(const char* primary, const char* fallback) {
  g_primary = primary ? primary : kDefaultPrimary;
  g_fallback = fallback ? fallback : kDefaultFallback;
}

int JoystickScan(int* count) {
  if (!g_scanned) {
    // Set even when no device turns up, so a machine without one is not probed again on each call.
    g_scanned = true;
    JoystickNode** tail = &g_first;
    for (int n = 0;; ++n) {
      int fd = OpenDevice(n);
      // The first number that cannot be opened ends the scan: with js0 and js2 present but no js1,
      // only js0 is found.
      if (fd < 0) break;
      JoystickNode* node = new (std::nothrow) JoystickNode{};
      if (!node) {
        close(fd);
        return ERR_MEM;
      }
      node->fd = fd;
      *tail = node;
      tail = &node->next;
    }
  }
  if (count) {
    int n = 0;
    for (JoystickNode* node = g_first; node; node = node->next) ++n;
    *count = n;
  }
  return 0;
}

void JoystickPoll() {
  for (JoystickNode* node = g_first; node; node = node->next) {
    for (;;) {
      // Room for 32 records of 8 bytes; the loop reads on until the queue is empty or the read
      // fails.
      unsigned char buffer[256];
      ssize_t got = read(node->fd, buffer, sizeof buffer);
      if (got < 1) break;
      if (got < kEventSize) continue;
      for (ssize_t at = 0; at + kEventSize <= got; at += kEventSize) ApplyEvent(node, buffer + at);
    }
  }
}

// Negative y is up. For example (20000, -20000) gives JOYUPRIGHT, while (16000, 0) gives JOYNODIR
// because the limit itself does not count.
int JoystickDirection(std::int32_t x, std::int32_t y) {
  if (x > kThreshold) {
    if (y < -kThreshold) return JOYUPRIGHT;
    if (y > kThreshold) return JOYDOWNRIGHT;
    return JOYRIGHT;
  }
  if (x < -kThreshold) {
    if (y < -kThreshold) return JOYUPLEFT;
    if (y > kThreshold) return JOYDOWNLEFT;
    return JOYLEFT;
  }
  if (y < -kThreshold) return JOYUP;
  if (y > kThreshold) return JOYDOWN;
  return JOYNODIR;
}

int JoystickRead(int index, int* direction, std::uint32_t* buttons) {
  int rc = JoystickScan(nullptr);
  if (rc != 0) return rc;
  JoystickNode* node = g_first;
  for (int i = 0; node && i < index; ++i) node = node->next;
  // A negative index skips the loop and leaves `node` at the first device, so it needs its own
  // test.
  if (index < 0 || !node) return ERR_NOJOYATPORT;
  if (direction) *direction = JoystickDirection(node->x, node->y);
  if (buttons) *buttons = node->buttons;
  return 0;
}

void JoystickCloseAll() {
  JoystickNode* node = g_first;
  while (node) {
    JoystickNode* next = node->next;
    close(node->fd);
    delete node;
    node = next;
  }
  g_first = nullptr;
  g_scanned = false;
}

}  // namespace qz
