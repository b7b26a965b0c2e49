// Display modes chosen by the user ("ask", "moderequester") and the
// placement a display remembers, through the script commands with a fake
// display adapter and an in-process requester adapter.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "display/display_adapter_install.h"
#include "display/display_lib_fixture.h"
#include "display/display_object.h"
#include "display/requesters_adapter.h"
#include "engine/vm.h"
#include "event/event_loop.h"
#include "raster/pixel_format.h"
#include "runtime/event_queue.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "support/fake_display_adapter.h"
#include "support/scripted_requesters.h"

namespace qz {
namespace {

using test::FakeDisplayAdapter;

using test::g_asked;
using test::g_choice;
using test::g_listIndex;

// The base fixture's SetUp calls the two hooks in a fixed order: the monitors are in place before
// SetDisplayAdapter runs, and the requesters are installed before the libraries open. The adapter
// flag and applet version 7 go to the base constructor.
struct DisplayModesTest : test::DisplayLibFixture {
  DisplayModesTest() : DisplayLibFixture(QZ_ADAPTER_MONITORINFO, 7) {}
  // The all-zero row at the end of each list is its terminator and not an entry, which is why the
  // mode requester below offers four modes.
  void BeforeAdapter() override {
    // One 1024x768 monitor; its modes come unsorted.
    fake.SetMonitors({{0, 0, 1024, 768}, {0, 0, 0, 0}},
                     {{800, 600, 24}, {640, 480, 24}, {1024, 768, 24}, {800, 480, 24}, {0, 0, 0}});
  }
  void BeforeLibraries() override { ASSERT_EQ(test::InstallScriptedRequesters(), 0); }
  // Undoes the set-up in reverse: the requesters were installed after the adapter, so they go
  // before the base class closes the script state and forgets the adapter.
  void TearDown() override {
    test::ForgetScriptedRequesters();
    DisplayLibFixture::TearDown();
  }
  // The style word the adapter's last OpenDisplay got, -1 when none.
  intptr_t OpenedStyle() {
    const test::AdapterCall* open = fake.LastCall(test::kOpenDisplay);
    return open && open->args.size() >= 6 ? open->args[5] : -1;
  }
};

TEST_F(DisplayModesTest, AskedModeDecidesHowOpenDisplayOpens) {
  // The choice is the requester's answer: buttons count from 1 at the left, and the last one,
  // Cancel, answers 0.
  struct Case {
    int choice;
    int result;
    bool fullScreen;
  } cases[] = {{1, 0, true}, {2, 0, false}, {0, ERR_USERABORT, false}};
  int id = 1;
  for (const Case& c : cases) {
    g_asked.clear();
    g_choice = c.choice;
    ASSERT_EQ(Create(id, {{"title", "Ask me"}, {"mode", "ask"}}), 0);
    // Displays of earlier rounds stay open and their calls stay recorded. Without this the
    // cancelled round would find the previous round's OpenDisplay where it expects none.
    fake.ClearCalls();
    EXPECT_EQ(CallN("OpenDisplay", {static_cast<double>(id)}), c.result) << c.choice;
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].title, "Ask me");
    EXPECT_EQ(g_asked[0].body, "Please select desired display mode!");
    // Must be fatal, since the next check reads the first tag. Its value is the address of the
    // button text held as an integer, so that text has to outlive the request.
    ASSERT_FALSE(g_asked[0].tags.empty());
    EXPECT_STREQ(reinterpret_cast<const char*>(g_asked[0].tags[0].second),
                 "Full screen (best fit)|Windowed|Full screen (manual select)|Cancel");
    Display* d = Find(id);
    if (c.result == 0) {
      EXPECT_EQ(d->state, DISPSTATE_OPEN);
      EXPECT_EQ((OpenedStyle() & 0x400) != 0, c.fullScreen) << c.choice;
    } else {
      EXPECT_EQ(d->state, DISPSTATE_CLOSED);
      EXPECT_EQ(fake.LastCall(test::kOpenDisplay), nullptr);
    }
    ++id;
  }
}

TEST_F(DisplayModesTest, ModeRequesterOffersTheSortedModesAndPreselectsTheFirstThatHolds) {
  // The preselected value is a zero-based index into the sorted list, naming the first mode at
  // least as wide and as high as the display. For 700x500, 640x480 is too small and 800x480 too
  // low, so 800x600 at index 2 is taken. Nothing holds 1200x900, which falls back to 0.
  struct Case {
    int width, height;
    uintptr_t preselected;
  } cases[] = {{700, 500, 2}, {800, 480, 1}, {640, 480, 0}, {1200, 900, 0}};
  int id = 1;
  for (const Case& c : cases) {
    g_asked.clear();
    // Picks the last sorted mode, 1024x768, whatever was preselected, so the screen size checked
    // below can only come from the user's choice.
    g_listIndex = 3;
    ASSERT_EQ(Create(id, {{"mode", "moderequester"},
                          {"width", std::to_string(c.width)},
                          {"height", std::to_string(c.height)}}),
              0);
    ASSERT_EQ(CallN("OpenDisplay", {static_cast<double>(id)}), 0);
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].op, "list");
    EXPECT_EQ(g_asked[0].entries, (std::vector<std::string>{"640x480", "800x480", "800x600", "1024x768"}));
    EXPECT_EQ(g_asked[0].tags, (std::vector<std::pair<std::uint32_t, uintptr_t>>{{1, 0}, {2, c.preselected}}))
        << c.width << "x" << c.height;
    Display* d = Find(id);
    // An accepted choice overwrites the requested mode in the record, while a cancelled one leaves
    // DISPMODE_MODEREQUESTER there, as checked at the end.
    EXPECT_EQ(d->desc.mode, DISPMODE_FULLSCREEN);
    EXPECT_EQ(d->desc.screenWidth, 1024);
    EXPECT_EQ(d->desc.screenHeight, 768);
    EXPECT_NE(OpenedStyle() & 0x400, 0);
    // The monitor is free again for the next full-screen display.
    ASSERT_EQ(CallN("CloseDisplay", {static_cast<double>(id)}), 0);
    ++id;
  }
  // Cancelling the list fails the open with ERR_USERABORT.
  g_listIndex = -1;
  ASSERT_EQ(Create(9, {{"mode", "moderequester"}}), 0);
  EXPECT_EQ(CallN("OpenDisplay", {9}), ERR_USERABORT);
  EXPECT_EQ(Find(9)->state, DISPSTATE_CLOSED);
  EXPECT_EQ(Find(9)->desc.mode, DISPMODE_MODEREQUESTER);
}

TEST_F(DisplayModesTest, NoScreenModesFailsTheModeRequester) {
  // Replaces the fixture's modes after the libraries have opened, leaving just the terminator. The
  // open has to fail before a list is put up.
  fake.SetMonitors({{0, 0, 1024, 768}, {0, 0, 0, 0}}, {{0, 0, 0}});
  ASSERT_EQ(Create(1, {{"mode", "moderequester"}}), 0);
  EXPECT_EQ(CallN("OpenDisplay", {1}), ERR_NODISPMODES);
  EXPECT_TRUE(g_asked.empty());
  EXPECT_EQ(Find(1)->state, DISPSTATE_CLOSED);
}

TEST_F(DisplayModesTest, RememberedPlacementKeysAndRestoreSize) {
  ASSERT_EQ(Create(1, {{"width", "320"},
                       {"height", "200"},
                       {"rememberposition", "1"},
                       {"__restorewidth", "500"},
                       {"__restoreheight", "400"},
                       {"__placement", "wm data"}}),
            0);
  Display* d = Find(1);
  EXPECT_EQ(d->restoreWidth, 500);
  EXPECT_EQ(d->restoreHeight, 400);
  ASSERT_NE(d->osdata, nullptr);
  EXPECT_STREQ(d->osdata, "wm data");
  // The length leaves out the terminating null: "wm data" has seven characters.
  EXPECT_EQ(d->osdataLength, 7);
  // Closing keeps the size the display closed at as its restore size.
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  ASSERT_EQ(CallN("ChangeDisplaySize", {360, 240}), 0);
  ASSERT_EQ(CallN("CloseDisplay", {1}), 0);
  // The record survives CloseDisplay, so the pointer is still good. The 360x240 set while open
  // replaces the 500x400 given at creation.
  EXPECT_EQ(d->restoreWidth, 360);
  EXPECT_EQ(d->restoreHeight, 240);
  // Without the flag the restore size stays as it was.
  ASSERT_EQ(Create(2, {{"width", "320"}, {"height", "200"}}), 0);
  Display* plain = Find(2);
  ASSERT_EQ(CallN("OpenDisplay", {2}), 0);
  ASSERT_EQ(CallN("CloseDisplay", {2}), 0);
  EXPECT_EQ(plain->restoreWidth, 0);
  EXPECT_EQ(plain->restoreHeight, 0);
}

}  // namespace
}  // namespace qz
