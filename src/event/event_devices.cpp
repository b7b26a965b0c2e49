// The event library's outside inputs besides the displays: joysticks and
// the message ports other programs send commands to.
#include <cstring>

#include "base/error_codes.h"
#include "event/event.h"
#include "platform/optlibs/joystick.h"
#include "platform/x11/platform.h"
#include "runtime/errors.h"

namespace qz {

// Checks requests for joysticks and message ports, then hands them to the platform layer, whose
// codes are returned; joystick outputs are preset so a failed read leaves a defined value.
int CountJoysticks(int* count) {
  *count = 0;
  return JoystickScan(count);
}

int ReadJoystickDirection(int port, int* direction) {
  *direction = JOYNODIR;
  return JoystickRead(port, direction, nullptr);
}

int IsJoystickFire(const JoystickFireQuery& query, bool* held) {
  *held = false;
  std::uint32_t buttons = 0;
  // Button 3 tests bit 2, mask 4; numbers above 32 give false before the shift.
  if (int err = JoystickRead(query.port, nullptr, &buttons)) return err;
  *held =
      query.button <= 0 ? buttons != 0 : query.button <= 32 && (buttons & (1u << (query.button - 1))) != 0;
  return 0;
}

int CreatePort(const char* name) {
  // At most 127 bytes, excluding the terminator.
  if (strlen(name) > 127) return ERR_WRONGUSAGE;
  return CreateMessagePort(name);
}

int SendPortMessage(const PortMessage& message) {
  // The command must be a single nonempty word.
  if (!message.command[0] || strpbrk(message.command, " \t\n")) return ERR_WRONGUSAGE;
  SetErrorDetail(message.port);
  return FindMessagePort(message.port);
}

}  // namespace qz
