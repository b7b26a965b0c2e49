// Game controllers through the Linux joystick devices. Devices are looked
// for once, on first use, and kept open non-blocking; the event pump reads
// whatever they have queued on every turn and the script commands read the
// resulting state. Everything runs on the script thread.
#pragma once

#include <cstdint>

namespace qz {

// Direction codes of the event library.
enum JoyDirection : int {
  JOYUP = 0,
  JOYUPRIGHT = 1,
  JOYRIGHT = 2,
  JOYDOWNRIGHT = 3,
  JOYDOWN = 4,
  JOYDOWNLEFT = 5,
  JOYLEFT = 6,
  JOYUPLEFT = 7,
  JOYNODIR = 8,
};

struct JoystickNode {
  JoystickNode* next;
  int fd;
  std::uint32_t buttons;  // bit n while button n is held
  std::int32_t x;         // as read, -32767..32767
  std::int32_t y;
};

// Scans on the first call only; *count (may be null) receives the number of
// devices. 0 or ERR_MEM.
int JoystickScan(int* count);
// Reads every pending event of every device.
void JoystickPoll();
// ERR_NOJOYATPORT when no device has that index; either out may be null.
int JoystickRead(int index, int* direction, std::uint32_t* buttons);
// Closes every device; the next call scans again.
void JoystickCloseAll();

// The direction code of an axis pair (threshold strictly beyond +-16000).
int JoystickDirection(std::int32_t x, std::int32_t y);

// printf-style templates with one %d for the device number, tried in order
// for each number. Null restores "/dev/input/js%d" then "/dev/js%d". Tests
// point these at FIFOs; set before the first scan.
void SetJoystickDeviceTemplates(const char* primary, const char* fallback);

}  // namespace qz
