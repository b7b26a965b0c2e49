// The event library's API called directly: the input state of the current
// display, label events and the argument checks of ports and the
// dispatcher's timeout. Commands and scripts through the interpreter are
// tested in the other files of this folder.
#include <gtest/gtest.h>

#include <string>

#include "base/error_codes.h"
#include "display/display.h"
#include "event/event.h"
#include "event/event_loop.h"
#include "event/key_names.h"
#include "support/alloc_failure_sweep.h"
#include "support/fake_display_events.h"

namespace qz {
namespace {

Display* g_current = nullptr;
Display* CurrentForTest() { return g_current; }

struct EventApiTest : testing::Test {
  Display display{};
  test::FakeDisplayEvents displays;

  void SetUp() override {
    InitEventCore();
    display.scaleX = display.scaleY = 1.0;
    g_current = &display;
    displays.current = CurrentForTest;
  }
  void TearDown() override {
    ClearLabelEvents();
    g_current = nullptr;
  }

  int CountRecords(uint32_t code, int id) {
    int n = 0;
    for (LegacyEventRecord* rec = g_events.legacy; rec; rec = rec->next)
      n += rec->code == code && rec->id == id;
    return n;
  }
  LegacyEventRecord* Record(uint32_t code, int id) {
    for (LegacyEventRecord* rec = g_events.legacy; rec; rec = rec->next) {
      if (rec->code == code && rec->id == id) return rec;
    }
    return nullptr;
  }
};

TEST_F(EventApiTest, KeyQueriesTellTranslatedFromRawKeys) {
  const std::string leftShift = KeyName(KEY_FIRST_QUALIFIER);
  display.input.keyState['Q'] = 1;                      // translated Q held
  display.input.keyState[kKeyCodeCount + KEY_ESC] = 1;  // raw ESC held
  display.input.qualifiers = MODLSHIFT;                 // left shift as a qualifier only
  struct Row {
    const char* key;
    bool raw;
    bool down;
  };
  const Row rows[] = {
      {"Q", false, true},
      {"Q", true, false},
      {"esc", false, false},
      {"ESC", true, true},
      {leftShift.c_str(), false, true},  // qualifiers answer from the qualifier bits
      {leftShift.c_str(), true, false},  // raw, they are keys like any other
      {"any", false, true},
      {"ANY", true, true},
      {"space", false, false},
  };
  for (const Row& row : rows) {
    bool down = !row.down;
    EXPECT_EQ(IsKeyDown({row.key, row.raw}, &down), 0) << row.key;
    EXPECT_EQ(down, row.down) << row.key << (row.raw ? " raw" : "");
  }
  display.input.keyState['Q'] = 0;
  bool down = true;
  EXPECT_EQ(IsKeyDown({"any", false}, &down), 0);
  EXPECT_FALSE(down) << "only a raw key is held";

  EXPECT_EQ(IsKeyDown({"nosuchkey", false}, &down), ERR_WRONGUSAGE);
  g_current = nullptr;
  EXPECT_EQ(IsKeyDown({"nosuchkey", false}, &down), ERR_WRONGUSAGE)
      << "a bad name is refused without a display";
  EXPECT_EQ(IsKeyDown({"ESC", true}, &down), 0);
  EXPECT_FALSE(down);
}

TEST_F(EventApiTest, PointerAnswersInDrawingCoordinates) {
  // The event pump stores the pointer with the picture's offset in the
  // window already taken off: the offset is not taken twice, only the
  // scale factors divide.
  display.input.lastMouseX = 51;
  display.drawOffsetX = 10;
  display.scaleX = 2.0;
  display.input.lastMouseY = 30;
  display.drawOffsetY = 5;
  display.scaleY = 0;  // unset scale counts as 1
  display.input.mouseRight = 1;
  EXPECT_EQ(MouseX(), 25);
  EXPECT_EQ(MouseY(), 30);
  EXPECT_FALSE(IsMouseDown(MouseButton::kLeft));
  EXPECT_TRUE(IsMouseDown(MouseButton::kRight));
  EXPECT_FALSE(IsMouseDown(MouseButton::kMiddle));

  display.input.keyState['Q'] = 1;
  display.input.qualifiers = MODRALT;
  ResetKeyStates();
  EXPECT_FALSE(IsMouseDown(MouseButton::kRight));
  EXPECT_EQ(display.input.keyState['Q'], 0);
  EXPECT_EQ(display.input.qualifiers, 0u);

  g_current = nullptr;
  EXPECT_EQ(MouseX(), 0);
  EXPECT_EQ(MouseY(), 0);
  EXPECT_FALSE(IsMouseDown(MouseButton::kRight));
}

// The display library's service is looked up anew after every change of the
// installed descriptors: a display library without it (or none) leaves no
// display to answer, and the one put back answers again.
TEST_F(EventApiTest, InputAnswersFollowTheInstalledDisplayLibrary) {
  display.input.lastMouseX = 7;
  display.input.mouseLeft = 1;
  ASSERT_EQ(MouseX(), 7);
  const LibraryModule* standIn = InstalledLibrary(LibraryName::kDisplay);
  const LibraryModule withoutService{.name = LibraryName::kDisplay};
  const LibraryModule* plain[] = {&withoutService};
  InstallLibraries(plain);
  EXPECT_EQ(DisplayService(), nullptr);
  EXPECT_EQ(MouseX(), 0);
  EXPECT_FALSE(IsMouseDown(MouseButton::kLeft));
  ForgetLibrary(&withoutService);
  EXPECT_EQ(MouseX(), 0);
  const LibraryModule* back[] = {standIn};
  InstallLibraries(back);
  EXPECT_EQ(MouseX(), 7);
  EXPECT_TRUE(IsMouseDown(MouseButton::kLeft));
}

TEST_F(EventApiTest, LabelButtonsAndKeysChangeOnlyTheirOwnId) {
  ASSERT_EQ(CreateLabelButton({5, 10, 10, 20, 20}), 0);
  ASSERT_EQ(CreateLabelButton({6, 0, 0, 1, 1}), 0);
  for (uint32_t code : {1u, 2u, 5u}) EXPECT_EQ(CountRecords(code, 5), 1) << code;
  ModifyLabelButton({5, 100, 101, 120, 121});
  LegacyEventRecord* moved = Record(2, 5);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->x1, 100);
  EXPECT_EQ(moved->y2, 121);
  EXPECT_EQ(Record(2, 6)->x2, 1);

  ASSERT_EQ(CreateLabelKey({5, "a"}), 0);
  ASSERT_EQ(CreateLabelKey({7, "b"}), 0);
  ASSERT_EQ(ModifyLabelKey({7, "ESC"}), 0);
  EXPECT_STREQ(Record(3, 5)->key, "a");
  EXPECT_STREQ(Record(3, 7)->key, "ESC");

  // By code and id: only that record is switched.
  ASSERT_EQ(SwitchLabelEvent({nullptr, 3, 7, false}), 0);
  EXPECT_EQ(Record(3, 7)->enabled, 0u);
  EXPECT_EQ(Record(3, 5)->enabled, 1u);

  RemoveLabelButton(5);
  for (uint32_t code : {1u, 2u, 5u}) EXPECT_EQ(CountRecords(code, 5), 0) << code;
  EXPECT_EQ(CountRecords(2, 6), 1);
  EXPECT_EQ(CountRecords(3, 5), 1) << "a key label of the same id stays";
  RemoveLabelKey(5);
  EXPECT_EQ(CountRecords(3, 5), 0);
}

// A label button is three records and a label key a record and its text: one
// that cannot be made in full leaves no part behind, and an older label of
// the same kind stays as it was.
TEST_F(EventApiTest, LabelsThatCannotBeMadeLeaveNothingBehind) {
  ASSERT_EQ(CreateLabelButton({6, 0, 0, 1, 1}), 0);
  ASSERT_EQ(CreateLabelKey({6, "b"}), 0);
  auto others = [&] {
    for (uint32_t code : {1u, 2u, 3u, 5u}) EXPECT_EQ(CountRecords(code, 6), 1) << code;
  };
  const int button = test::SweepAllocationFailures(
      [&] {
        if (int err = CreateLabelButton({5, 10, 10, 20, 20})) {
          for (uint32_t code : {1u, 2u, 5u}) EXPECT_EQ(CountRecords(code, 5), 0) << code;
          others();
          return err;
        }
        RemoveLabelButton(5);
        return 0;
      },
      {ERR_MEM});
  EXPECT_GE(button, 3);
  const int key = test::SweepAllocationFailures(
      [&] {
        if (int err = CreateLabelKey({5, "a"})) {
          EXPECT_EQ(CountRecords(3, 5), 0);
          others();
          return err;
        }
        RemoveLabelKey(5);
        return 0;
      },
      {ERR_MEM});
  EXPECT_EQ(key, 2);
}

TEST_F(EventApiTest, WindowLabelsByNameSetTheirFlags) {
  ASSERT_EQ(SwitchLabelEvent({"closewindow", 0, 0, true}), 0);
  EXPECT_EQ(display.input.closeLabel, 1u);
  EXPECT_EQ(CountRecords(10, 0), 1);
  ASSERT_EQ(SwitchLabelEvent({"OnKeyDownAll", 0, 0, true}), 0);
  EXPECT_TRUE(g_events.legacyAll[3]);
  ASSERT_EQ(SwitchLabelEvent({nullptr, 14, 0, false}), 0);
  EXPECT_FALSE(g_events.legacyAll[3]);
  EXPECT_EQ(SwitchLabelEvent({"NOSUCHLABEL", 0, 0, true}), ERR_WRONGUSAGE);

  // Clearing the labels takes the display's close label with them.
  ClearLabelEvents();
  EXPECT_EQ(g_events.legacy, nullptr);
  EXPECT_EQ(display.input.closeLabel, 0u);
}

TEST_F(EventApiTest, RefusedArguments) {
  uint32_t before = g_events.eventTimeoutMs;
  EXPECT_EQ(SetEventTimeout(0), ERR_WRONGUSAGE);
  EXPECT_EQ(g_events.eventTimeoutMs, before);
  EXPECT_EQ(SetEventTimeout(7), 0);
  EXPECT_EQ(g_events.eventTimeoutMs, 7u);

  EXPECT_EQ(CreatePort(std::string(128, 'p').c_str()), ERR_WRONGUSAGE);
  EXPECT_EQ(SendPortMessage({"port", ""}), ERR_WRONGUSAGE);
  EXPECT_EQ(SendPortMessage({"port", "two words"}), ERR_WRONGUSAGE);
  EXPECT_EQ(SendPortMessage({"port", "line\n"}), ERR_WRONGUSAGE);
}

}  // namespace
}  // namespace qz
