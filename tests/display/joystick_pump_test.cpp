// The event library hands the X event pump the joystick poll: an axis event
// queued on a device is seen by JoyDir after one pump pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "event/event_loop.h"
#include "engine/vm.h"
#include "platform/linux/wakeup.h"
#include "platform/optlibs/joystick.h"
#include "display/x11/x11_event_pump.h"
#include "runtime/event_queue.h"
#include "runtime/runtime_lists.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

TEST(JoystickPump, EventPumpReadsTheDevicesOnceTheEventLibraryIsOpen) {
  char pattern[] = "/tmp/qz_joypump_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string device = dir + "/js0";
  const std::string primary = dir + "/js%d";
  // The fallback names a directory that is never created, so the one device the scan can count is
  // the js0 made under the primary template.
  const std::string fallback = dir + "/none/js%d";
  ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);
  SetJoystickDeviceTemplates(primary.c_str(), fallback.c_str());

  test::TestRuntime runtime;
  ASSERT_NO_FATAL_FAILURE(runtime.Build(0));
  VmState* vm = runtime.vm;
  ASSERT_EQ(CreateWakeupPipe(nullptr, nullptr), 1);
  ASSERT_EQ(runtime.OpenLibraries({&kEventLibrary}), 0);

  int count = 0;
  ASSERT_EQ(JoystickScan(&count), 0);
  ASSERT_EQ(count, 1);
  // A non-blocking open of a FIFO for writing fails while nobody has it open for reading, so this
  // must come after the scan, which leaves the device open.
  int writer = open(device.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // One joystick event of 8 bytes: the value sits in bytes 4 and 5, the type in byte 6 and the
  // axis number in byte 7. Here x is 30000, close to the 32767 limit, so it reads as right.
  unsigned char record[8] = {};
  const std::int16_t right = 30000;
  std::memcpy(record + 4, &right, 2);
  record[6] = 0x02;  // axis
  record[7] = 0;     // x
  ASSERT_EQ(write(writer, record, sizeof record), 8);

  int direction = -1;
  ASSERT_EQ(JoystickRead(0, &direction, nullptr), 0);
  EXPECT_EQ(direction, JOYNODIR);  // queued, not read yet
  int error = 0;
  HandleX11Events(vm, &error);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(JoystickRead(0, &direction, nullptr), 0);
  EXPECT_EQ(direction, JOYRIGHT);

  runtime.TearDown();
  JoystickCloseAll();
  SetJoystickDeviceTemplates(nullptr, nullptr);
  close(writer);
  // The FIFO goes first, since rmdir removes only an empty directory.
  unlink(device.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace qz
