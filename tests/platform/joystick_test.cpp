#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "platform/optlibs/joystick.h"

namespace qz {
namespace {

// Joystick devices stood in for by FIFOs named js0, js1, ... in a fresh
// folder; the test writes kernel event records into their write ends.
class JoystickFifos : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qz_joy_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    primary_ = dir_ + "/js%d";
    fallback_ = dir_ + "/old/js%d";
    SetJoystickDeviceTemplates(primary_.c_str(), fallback_.c_str());
  }
  void TearDown() override {
    JoystickCloseAll();
    SetJoystickDeviceTemplates(nullptr, nullptr);
    for (int fd : writers_) close(fd);
    for (const std::string& path : paths_) unlink(path.c_str());
    rmdir((dir_ + "/old").c_str());
    rmdir(dir_.c_str());
  }
  void MakeDevice(const std::string& name) {
    std::string path = dir_ + "/" + name;
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    paths_.push_back(path);
  }
  // Opens the write end of device n; the reader must be open already.
  int Writer(int n) {
    std::string path = dir_ + "/js" + std::to_string(n);
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << path;
    writers_.push_back(fd);
    return fd;
  }
  static void Send(int fd, std::int16_t value, std::uint8_t type, std::uint8_t number) {
    unsigned char record[8] = {};
    std::memcpy(record + 4, &value, 2);
    record[6] = type;
    record[7] = number;
    ASSERT_EQ(write(fd, record, sizeof record), 8);
  }
  std::string dir_, primary_, fallback_;
  std::vector<std::string> paths_;
  std::vector<int> writers_;
};

TEST(JoystickDirection, TableAndThreshold) {
  struct Case {
    int x, y, dir;
  } cases[] = {
      {0, 0, JOYNODIR},
      {0, -32767, JOYUP},
      {32767, -32767, JOYUPRIGHT},
      {32767, 0, JOYRIGHT},
      {32767, 32767, JOYDOWNRIGHT},
      {0, 32767, JOYDOWN},
      {-32767, 32767, JOYDOWNLEFT},
      {-32767, 0, JOYLEFT},
      {-32767, -32767, JOYUPLEFT},
      {16000, 0, JOYNODIR},
      {16001, 0, JOYRIGHT},
      {-16000, 0, JOYNODIR},
      {-16001, 0, JOYLEFT},
      {0, 16000, JOYNODIR},
      {0, -16001, JOYUP},
      {16001, 16000, JOYRIGHT},
  };
  for (const Case& c : cases) EXPECT_EQ(JoystickDirection(c.x, c.y), c.dir) << c.x << "," << c.y;
}

TEST_F(JoystickFifos, NoDevicesGivesZeroAndNoJoyAtPort) {
  int count = -1;
  EXPECT_EQ(JoystickScan(&count), 0);
  EXPECT_EQ(count, 0);
  int dir = -1;
  EXPECT_EQ(JoystickRead(0, &dir, nullptr), ERR_NOJOYATPORT);
  EXPECT_EQ(ERR_NOJOYATPORT, 1405);
}

TEST_F(JoystickFifos, ScanStopsAtFirstGapAndUsesFallbackName) {
  MakeDevice("js0");
  ASSERT_EQ(mkdir((dir_ + "/old").c_str(), 0700), 0);
  MakeDevice("old/js1");
  MakeDevice("js3");  // beyond the gap at 2: never seen
  int count = -1;
  EXPECT_EQ(JoystickScan(&count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(JoystickRead(1, nullptr, nullptr), 0);
  EXPECT_EQ(JoystickRead(2, nullptr, nullptr), ERR_NOJOYATPORT);
  EXPECT_EQ(JoystickRead(-1, nullptr, nullptr), ERR_NOJOYATPORT);
  // Devices that appear after the first scan are not seen.
  MakeDevice("js2");
  EXPECT_EQ(JoystickScan(&count), 0);
  EXPECT_EQ(count, 2);
}

TEST_F(JoystickFifos, DirectionsAndButtonsFromEvents) {
  MakeDevice("js0");
  MakeDevice("js1");
  ASSERT_EQ(JoystickScan(nullptr), 0);
  int w0 = Writer(0), w1 = Writer(1);

  // Initial-state records (type | 0x80) count like live ones.
  Send(w0, 1, 0x81, 0);
  Send(w0, 1, 0x01, 5);
  Send(w0, 1, 0x01, 31);
  Send(w0, 1, 0x01, 32);  // beyond the 32 button bits: ignored
  Send(w0, 32767, 0x02, 0);
  Send(w0, -20000, 0x82, 1);
  Send(w1, -32767, 0x02, 0);
  JoystickPoll();

  int dir = -1;
  std::uint32_t buttons = 0;
  ASSERT_EQ(JoystickRead(0, &dir, &buttons), 0);
  EXPECT_EQ(dir, JOYUPRIGHT);
  EXPECT_EQ(buttons, (1u << 0) | (1u << 5) | (1u << 31));
  ASSERT_EQ(JoystickRead(1, &dir, &buttons), 0);
  EXPECT_EQ(dir, JOYLEFT);
  EXPECT_EQ(buttons, 0u);

  // A release clears its bit; centring both axes gives no direction.
  Send(w0, 0, 0x01, 5);
  Send(w0, 0, 0x02, 0);
  Send(w0, 0, 0x02, 1);
  JoystickPoll();
  ASSERT_EQ(JoystickRead(0, &dir, &buttons), 0);
  EXPECT_EQ(dir, JOYNODIR);
  EXPECT_EQ(buttons, (1u << 0) | (1u << 31));
}

TEST_F(JoystickFifos, HigherAxesLeaveTheDirectionAlone) {
  MakeDevice("js0");
  ASSERT_EQ(JoystickScan(nullptr), 0);
  int w = Writer(0);
  Send(w, 32767, 0x02, 1);   // stick down
  Send(w, -32767, 0x02, 2);  // a throttle / second stick
  Send(w, -32767, 0x02, 5);
  JoystickPoll();
  int dir = -1;
  ASSERT_EQ(JoystickRead(0, &dir, nullptr), 0);
  EXPECT_EQ(dir, JOYDOWN);
}

TEST_F(JoystickFifos, UnpluggedDeviceKeepsItsLastState) {
  MakeDevice("js0");
  ASSERT_EQ(JoystickScan(nullptr), 0);
  int w = Writer(0);
  Send(w, 1, 0x01, 2);
  Send(w, 30000, 0x02, 0);
  JoystickPoll();
  close(w);
  writers_.clear();
  JoystickPoll();  // the read end now sees end of file
  int dir = -1;
  std::uint32_t buttons = 0;
  ASSERT_EQ(JoystickRead(0, &dir, &buttons), 0);
  EXPECT_EQ(dir, JOYRIGHT);
  EXPECT_EQ(buttons, 1u << 2);
}

TEST_F(JoystickFifos, ManyEventsAcrossSeveralReads) {
  MakeDevice("js0");
  ASSERT_EQ(JoystickScan(nullptr), 0);
  int w = Writer(0);
  // 100 records = 800 bytes: more than one 256-byte read.
  for (int i = 0; i < 99; ++i)
    Send(w, static_cast<std::int16_t>(i % 2 ? 1 : 0), 0x01, static_cast<std::uint8_t>(i % 8));
  Send(w, -30000, 0x02, 1);
  JoystickPoll();
  int dir = -1;
  std::uint32_t buttons = 0;
  ASSERT_EQ(JoystickRead(0, &dir, &buttons), 0);
  EXPECT_EQ(dir, JOYUP);
  // Last write to each of buttons 0..7: i = 91..98 → odd i pressed.
  std::uint32_t expected = 0;
  for (int i = 91; i < 99; ++i)
    if (i % 2) expected |= 1u << (i % 8);
  EXPECT_EQ(buttons, expected);
}

}  // namespace
}  // namespace qz
