/*
 * Checks how a plug-in's display adapter is installed, bound and forgotten, and how the display
 * library's script commands behave with one in place. A fake adapter stands in for the window
 * system: it records the operations that reach it and returns results set by the test, so a test
 * runs a command, then compares the recorded arguments, the display's fields and the error code.
 * Two fixtures divide the work: one leaves the installing to the test body, the other drives
 * script commands by name. The applet settings, the stored adapter and the global pixel format are
 * shared by the whole process, so they have to be put back after a test.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "base/error_codes.h"
#include "display/display_adapter_install.h"
#include "display/display_backend.h"
#include "display/display_events.h"
#include "display/display_lib_fixture.h"
#include "display/display_object.h"
#include "display/menus.h"
#include "engine/vm.h"
#include "event/event_loop.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "runtime/errors.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "support/fake_display_adapter.h"

namespace qz {
namespace {

using test::FakeDisplayAdapter;
using test::MakePlugin;

// The fake is only constructed here, not installed, because these tests call SetDisplayAdapter
// themselves and look at its result. The applet is preset to 6.0 with version checks on, and the
// startup phase is on, since an install is refused outside either condition.
struct AdapterInstallTest : testing::Test {
  AppletInfo applet{};
  FakeDisplayAdapter fake;
  void SetUp() override {
    PresetAppletInfo(&applet);
    applet.versionMajor = 6;
    applet.versionMinor = 0;
    applet.versionChecks = 1;
    SetCurrentApplet(&applet);
    SetPluginStartupPhase(true);
  }
  void TearDown() override {
    // The stored adapter is a pointer into a plug-in record that is local to the test body, so the
    // registration must not outlast the test.
    ForgetDisplayAdapter();
    SetPluginStartupPhase(false);
    SetCurrentApplet(nullptr);
    // A successful install also writes the global pixel format (10 or 4 in the tests below), which
    // would otherwise carry over into the next test.
    SetGlobalPixelFormat(-1);
  }
};

// Each case breaks one condition and keeps the others met, so the code that comes back belongs to
// that condition alone: applet version 5, then the record made with 0x1000, then an install after
// the startup phase. The last check shows that a refused install leaves no adapter behind.
TEST_F(AdapterInstallTest, RefusalsInTheirOrder) {
  QzPluginRecord p = MakePlugin(fake);
  applet.versionMajor = 5;
  // Clearing the detail first proves that the "6.0" read below was written by this refusal.
  SetErrorDetail(nullptr);
  EXPECT_EQ(SetDisplayAdapter(&p, 0, nullptr), ERR_OLDAPPLET);
  EXPECT_STREQ(GetErrorDetail(), "6.0");
  applet.versionMajor = 6;
  QzPluginRecord noCaps = MakePlugin(fake, 0x1000);
  EXPECT_EQ(SetDisplayAdapter(&noCaps, 0, nullptr), ERR_WRONGUSAGE);
  SetPluginStartupPhase(false);
  EXPECT_EQ(SetDisplayAdapter(&p, 0, nullptr), ERR_SETADAPTER);
  EXPECT_EQ(HasDisplayAdapter(), 0);
}

// The first adapter is installed without the exclusive flag, so the second may take its place; the
// second sets the flag, so the third is refused and the second stays. The getter is compared by
// address: the host keeps a pointer to the adapter inside the plug-in record, not a copy, so the
// record has to live as long as the registration.
TEST_F(AdapterInstallTest, ExclusiveAdapterIsNotReplacedOthersAre) {
  QzPluginRecord first = MakePlugin(fake), second = MakePlugin(fake), third = MakePlugin(fake);
  ASSERT_EQ(SetDisplayAdapter(&first, 0, nullptr), 0);
  ASSERT_EQ(SetDisplayAdapter(&second, QZ_ADAPTER_EXCLUSIVE, nullptr), 0);
  EXPECT_EQ(GetDisplayAdapter(), &second.displayAdapter);
  EXPECT_EQ(SetDisplayAdapter(&third, 0, nullptr), ERR_SETADAPTER);
  EXPECT_EQ(GetDisplayAdapter(), &second.displayAdapter);
}

TEST_F(AdapterInstallTest, TagsSetFormatAndCapabilities) {
  QzPluginRecord p = MakePlugin(fake);
  // With no tag list the adapter ends up with format 10, and the global format follows it.
  ASSERT_EQ(SetDisplayAdapter(&p, 0x100, nullptr), 0);
  EXPECT_EQ(p.displayAdapter.pixelFormat, 10);
  EXPECT_EQ(GetGlobalPixelFormat(), 10);
  QzPluginRecord q = MakePlugin(fake);
  // The list ends at tag 0. Tag 99 is one the install does not know, and it is placed before two
  // known tags to show that it is skipped without ending the walk: the 9 and the 77 behind it
  // still arrive.
  QzAdapterTag tags[] = {{QZ_ADAPTERTAG_PIXELFORMAT, 0, 4},
                         {99, 0, 7},
                         {QZ_ADAPTERTAG_DRAWCAPS, 0, 9},
                         {QZ_ADAPTERTAG_EXTRA, 0, 77},
                         {0, 0, 0}};
  ASSERT_EQ(SetDisplayAdapter(&q, 0x100, tags), 0);
  EXPECT_EQ(q.displayAdapter.pixelFormat, 4);
  EXPECT_EQ(q.displayAdapter.drawCaps, 9u);
  EXPECT_EQ(q.displayAdapter.extraWord, 77u);
  EXPECT_EQ(q.displayAdapter.flags, 0x100u);
  // Replacing an adapter replaces the global format too: it was 10 from the first install and is
  // now 4.
  EXPECT_EQ(GetGlobalPixelFormat(), 4);
  EXPECT_EQ(q.displayAdapter.plugin, &q);
}

// A loaded plug-in's operations are words 128-171 of its info block: the
// install binds the adapter from there and keeps what it was given in words
// 24, 16, 17 and 20.
TEST_F(AdapterInstallTest, LoadedPluginIsBoundFromItsInfoBlock) {
  QzPluginInfo info{};
  QzPluginRecord p = MakePlugin(fake);
  // The operations are moved into the info block and the record's own are cleared, so a non-null
  // OpenDisplay in the record after the install can only have been bound from the block.
  info.displayAdapter = p.displayAdapter.ops;
  p.displayAdapter.ops = QzDisplayAdapterOps{};
  info.callKind = QZ_PLUGIN_CALLKIND_FOREIGN;
  p.info = &info;
  QzAdapterTag tags[] = {{QZ_ADAPTERTAG_PIXELFORMAT, 0, 4},
                         {QZ_ADAPTERTAG_DRAWCAPS, 0, 9},
                         {QZ_ADAPTERTAG_EXTRA, 0, 77},
                         {0, 0, 0}};
  ASSERT_EQ(SetDisplayAdapter(&p, 0x300, tags), 0);
  EXPECT_EQ(p.displayAdapter.ops.OpenDisplay, info.displayAdapter.OpenDisplay);
  EXPECT_NE(p.displayAdapter.ops.OpenDisplay, nullptr);
  EXPECT_EQ(p.displayAdapter.callKind, static_cast<uint32_t>(QZ_PLUGIN_CALLKIND_FOREIGN));
  // The other direction: the flags argument and the three tag values are written back into the
  // info block, where the plug-in can read them.
  EXPECT_EQ(info.displayAdapterFlags, 0x300);
  EXPECT_EQ(info.adapterDrawCaps, 9);
  EXPECT_EQ(info.adapterExtraWord, 77);
  EXPECT_EQ(info.adapterPixelFormat, 4);
}

// The display library's descriptor gives the event loop its turns: an
// adapter installed while the plug-ins start up runs them only once they
// have started, its answers reach the loop, and forgetting it hands the
// turns back.
TEST_F(AdapterInstallTest, EventTurnsGoToTheAdapterOnceThePluginsHaveStarted) {
  // The display library is the only one installed, because its descriptor is what connects the
  // event loop to the adapter.
  const LibraryModule* modules[] = {&kDisplayLibrary};
  InstallLibraries(modules);
  ASSERT_EQ(InitEventQueue(), 0);
  InitEventCore();
  fake.Install();  // the fake the operations report to
  QzPluginRecord p = MakePlugin(fake);
  ASSERT_EQ(SetDisplayAdapter(&p, 0, nullptr), 0);
  int error = 0;
  // The startup phase is still on from SetUp, so the turn is handled without the adapter although
  // one is already installed.
  EXPECT_EQ(ProcessPendingEvents(nullptr, 2, &error), 0);
  EXPECT_EQ(fake.CallCount(test::kHandleEvents), 0);

  HearPluginStartup(false);
  // A failing adapter shows how its answer travels: ProcessPendingEvents returns 1 and hands the
  // code out through its last argument, while WaitForEvents further down returns the adapter's
  // code directly.
  fake.SetResult(test::kHandleEvents, ERR_MEM);
  EXPECT_EQ(ProcessPendingEvents(nullptr, 2, &error), 1);
  EXPECT_EQ(error, ERR_MEM);
  ASSERT_EQ(fake.CallCount(test::kHandleEvents), 1);
  EXPECT_EQ(fake.Calls().back().args[1], 2);  // the turn's flags
  fake.SetResult(test::kWaitEvents, ERR_TIMER);
  EXPECT_EQ(WaitForEvents(nullptr, 8), ERR_TIMER);
  EXPECT_EQ(fake.CallCount(test::kWaitEvents), 1);

  ForgetDisplayAdapter();
  // The fake is still set to answer ERR_MEM and `error` still holds that code, so a 0 here shows
  // both that the adapter was not asked and that the call overwrites the old value. The count
  // staying at 1 confirms it.
  EXPECT_EQ(ProcessPendingEvents(nullptr, 2, &error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(fake.CallCount(test::kHandleEvents), 1);
  FreeEventCore(nullptr);
  FreeEventQueue();
  ForgetLibraries();
}

// Pushes {[0] = {[0] = "File", [1] = {[0] = {[0] = "Open", id = "open"}}}}.
void PushMenuTree(VmState* vm) {
  // Builds from the outside in, so four tables are nested on the stack at the deepest point: the
  // list of menus, the "File" menu, its items and the "Open" item. Exactly one value, the outer
  // table, is left for the caller.
  VmNewTable(vm);
  VmNewTable(vm);
  VmPushString(vm, "File");
  VmRawSetI(vm, -2, 0);
  VmNewTable(vm);
  VmNewTable(vm);
  VmPushString(vm, "Open");
  VmRawSetI(vm, -2, 0);
  VmPushString(vm, "id");
  VmPushString(vm, "open");
  VmSetTable(vm, -3);
  // Closes the nesting from the inside out: each call pops the top table and stores it in the one
  // below, the item as items[0], the items as menu[1] and the menu as list[0].
  VmRawSetI(vm, -2, 0);
  VmRawSetI(vm, -2, 1);
  VmRawSetI(vm, -2, 0);
}

// ---- the display library through the fake adapter -------------------------

using DisplayLibTest = test::DisplayLibFixture;

TEST_F(DisplayLibTest, CreateDisplayDefaultsReadBack) {
  ASSERT_EQ(Create(3), 0);
  Display* d = Find(3);
  ASSERT_NE(d, nullptr);
  // Each value starts as something other than the answer expected: 0 where a size must come back,
  // -1 where 0 must. A tag that was skipped would therefore show. Tag 0 ends the list and is not
  // counted, which is why the result is 9.
  DisplayAttrQuery q[] = {{1, 0},  {2, 0},  {3, 0},  {4, 0},  {5, -1},
                          {6, -1}, {7, -1}, {8, -1}, {9, -1}, {0, 0}};
  EXPECT_EQ(GetDisplayAttrsByTag(d, q), 9);
  EXPECT_EQ(q[0].value, 640);
  EXPECT_EQ(q[1].value, 480);
  EXPECT_EQ(q[2].value, 640);  // its own picture
  EXPECT_EQ(q[3].value, 480);
  EXPECT_EQ(q[4].value, 0);  // plain window style
  EXPECT_EQ(q[5].value, 0);
  EXPECT_EQ(q[6].value, 0);
  EXPECT_EQ(q[7].value, 0);
  EXPECT_EQ(q[8].value, 0);
  EXPECT_EQ(d->x, kPositionCenter);
  EXPECT_EQ(d->y, kPositionCenter);
  EXPECT_STREQ(d->title, "Quazelite");
  EXPECT_EQ(d->state, DISPSTATE_CLOSED);
  EXPECT_EQ(d->scaleX, 1.0);
  EXPECT_EQ(d->table264[263], 0xFF);
  EXPECT_EQ(d->head.type, OBJ_DISPLAY);
  // A zeroed record that the library did not create is turned down with -1 instead of a count.
  Display bogus{};
  EXPECT_EQ(GetDisplayAttrsByTag(&bogus, q), -1);
  EXPECT_EQ(fake.Calls().size(), 0u);  // creating touches no window
}

TEST_F(DisplayLibTest, OptionsSetFlagsAndStyleWord) {
  ASSERT_EQ(Create(2, {{"title", "Hello"},
                       {"width", "320"},
                       {"height", "200"},
                       {"borderless", "1"},
                       {"sizeable", "1"},
                       {"noclose", "1"},
                       {"alwaysontop", "1"},
                       {"disableblanker", "1"},
                       {"scalemode", "1"},
                       {"scalewidth", "200%"}}),
            0);
  Display* d = Find(2);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->title, "Hello");
  EXPECT_EQ(d->width, 320);
  // Only the four flags named in the mask are compared, so other flags may be set without failing
  // the test.
  EXPECT_EQ(d->flags & (DISPF_BORDERLESS | DISPF_SIZEABLE | DISPF_NOCLOSE | DISPF_SCALEAUTO),
            DISPF_BORDERLESS | DISPF_SIZEABLE | DISPF_NOCLOSE | DISPF_SCALEAUTO);
  // A percentage is taken of the display's own width: 200% of 320 is 640.
  EXPECT_EQ(d->scaleWidth, 640);
  // The style word is compared whole, unlike the flags above, so a stray bit from an option that
  // was not given would fail as well.
  EXPECT_EQ(WindowStyleWord(d), 0x1u | 0x2u | 0x10u | 0x20u | 0x800u | 0x1000u);
}

// MouseX, the pointer of events, MovePointer and videos read the factors:
// scale size over the picture's size while a scaling engine is on.
TEST_F(DisplayLibTest, ScaleFactorsFollowTheScaleSizeAndThePicturesSize) {
  ASSERT_EQ(Create(2, {{"width", "320"},
                       {"height", "200"},
                       {"scalemode", "1"},
                       {"scalewidth", "640"},
                       {"scaleheight", "300"}}),
            0);
  Display* d = Find(2);
  ASSERT_NE(d, nullptr);
  // 640 / 320 gives 2.0 across and 300 / 200 gives 1.5 down; the two factors are independent.
  EXPECT_EQ(d->scaleX, 2.0);
  EXPECT_EQ(d->scaleY, 1.5);
  // SetDisplayAttributes is given no display number here and works on the selected display, so
  // number 2 has to be selected first.
  ASSERT_EQ(CallN("SelectDisplay", {2}), 0);
  auto attrs = [&](std::initializer_list<std::pair<const char*, std::string>> rows) {
    return Call("SetDisplayAttributes", [&] { PushOptions(rows); });
  };
  // The steps build on each other, so their order matters. Width 640 with scale size 640x300 gives
  // 1.0 and 300 / 200 = 1.5. Scale size 1280x400 over 640x200 gives 2.0 twice. Mode 0 drops the
  // scale size, so the last step, which sets only the width again, has no height to go with it and
  // stays at 1.0.
  const struct {
    std::initializer_list<std::pair<const char*, std::string>> rows;
    double x, y;
  } steps[] = {
      {{{"width", "640"}}, 1.0, 1.5},  // the picture grows, the scale size stays
      {{{"scalemode", "2"}, {"scalewidth", "1280"}, {"scaleheight", "400"}}, 2.0, 2.0},
      {{{"scalemode", "0"}}, 1.0, 1.0},                          // no engine: no scale size
      {{{"scalemode", "1"}, {"scalewidth", "1280"}}, 1.0, 1.0},  // a scale size needs both sides
  };
  for (const auto& s : steps) {
    ASSERT_EQ(attrs(s.rows), 0);
    EXPECT_EQ(d->scaleX, s.x) << s.rows.begin()->first << " " << d->width << "x" << d->height;
    EXPECT_EQ(d->scaleY, s.y) << s.rows.begin()->first << " " << d->width << "x" << d->height;
  }
}

TEST_F(DisplayLibTest, WindowOperationsGoToTheAdapterWithTheHandle) {
  ASSERT_EQ(Create(1, {{"title", "Adapted"}, {"x", "10"}, {"y", "20"}, {"width", "300"}, {"height", "100"}}),
            0);
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  Display* d = Find(1);
  const test::AdapterCall* open = fake.LastCall(test::kOpenDisplay);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text, "Adapted");
  // The title is compared through `text`; the numeric arguments after it start at index 1.
  ASSERT_GE(open->args.size(), 6u);  // title, x, y, width, height, style
  EXPECT_EQ(open->args[1], 10);
  EXPECT_EQ(open->args[2], 20);
  EXPECT_EQ(open->args[3], 300);
  EXPECT_EQ(open->args[4], 100);
  ASSERT_NE(d->window, nullptr);
  EXPECT_EQ(FindDisplayByWindow(d->window), d);
  EXPECT_EQ(FindDisplayByWindow(nullptr), nullptr);
  EXPECT_EQ(d->state, DISPSTATE_OPEN);
  EXPECT_EQ(CurrentDisplay(), d);
  // The handle the fake gave out on opening is what the later window operations must carry as
  // their first argument, so it is kept for comparison.
  auto handle = reinterpret_cast<intptr_t>(d->window);

  ASSERT_EQ(Call("SetTitle", [&] { VmPushString(vm, "Renamed"); }), 0);
  ASSERT_NE(fake.LastCall(test::kSetDisplayTitle), nullptr);
  EXPECT_EQ(fake.LastCall(test::kSetDisplayTitle)->args[0], handle);
  EXPECT_EQ(fake.LastCall(test::kSetDisplayTitle)->text, "Renamed");

  ASSERT_EQ(CallN("MoveDisplay", {5, 6}), 0);
  const test::AdapterCall* move = fake.LastCall(test::kSizeMoveDisplay);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->args[0], handle);
  EXPECT_EQ(move->args[1], 5);
  EXPECT_EQ(move->args[2], 6);
  EXPECT_EQ(move->args[3], 0);  // a pure move
  EXPECT_EQ(move->args[4], 0);

  ASSERT_EQ(Call("HideDisplay"), 0);
  EXPECT_EQ(d->state, DISPSTATE_MINIMIZED);
  EXPECT_EQ(fake.LastCall(test::kShowHideDisplay)->args[1], 0);
  ASSERT_EQ(Call("ShowDisplay"), 0);
  EXPECT_EQ(fake.LastCall(test::kShowHideDisplay)->args[1], 1);
  EXPECT_EQ(fake.LastCall(test::kShowHideDisplay)->args[0], handle);

  ASSERT_EQ(CallN("ActivateDisplay", {1, 1}), 0);
  EXPECT_EQ(fake.LastCall(test::kActivateDisplay)->args[0], handle);

  // Resizing uses the same adapter operation as moving. Here the size words are filled in, where a
  // plain move passed 0 for both.
  ASSERT_EQ(CallN("ChangeDisplaySize", {400, 300}), 0);
  const test::AdapterCall* size = fake.LastCall(test::kSizeMoveDisplay);
  EXPECT_EQ(size->args[3], 400);
  EXPECT_EQ(size->args[4], 300);
  EXPECT_EQ(d->bgpic != nullptr, true);

  uint32_t pixels[4] = {0xFFFF0000u, 0, 0, 0xFF00FF00u};
  // The pointer operations are called through the backend table directly. The fake's result,
  // 0x777, is only a non-null marker that comes back as the pointer's handle and is never
  // dereferenced by the test.
  fake.SetResult(test::kCreatePointer, 0x777);
  void* pointer = Backend().ops.CreatePointer(pixels, 2, 2, 1, 1, 0);
  ASSERT_NE(pointer, nullptr);
  Backend().ops.SetPointer(d->window, 2, pointer);
  EXPECT_EQ(fake.LastCall(test::kSetPointer)->args[0], handle);
  Backend().ops.MovePointer(d->window, 7, 8);
  EXPECT_EQ(fake.LastCall(test::kMovePointer)->args[1], 7);

  ASSERT_EQ(CallN("CloseDisplay", {1}), 0);
  EXPECT_EQ(fake.LastCall(test::kCloseDisplay)->args[0], handle);
  EXPECT_EQ(d->state, DISPSTATE_CLOSED);
  // The display is already closed, so a second close is refused instead of reaching for a window
  // again.
  EXPECT_EQ(CallN("CloseDisplay", {1}), ERR_WRONGUSAGE);
}

// The pointer a script reads is asked of the adapter each time while the
// display is open (wherever it went, also off the window); a closed display
// answers the last position it had.
TEST_F(DisplayLibTest, PointerPositionIsAskedOfTheAdapterWhileOpen) {
  ASSERT_EQ(Create(1, {{"width", "200"}, {"height", "100"}}), 0);
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  Display* d = Find(1);
  int x = 0, y = 0;
  // The second position, -3 and 500, lies outside the 200x100 display, so the pair would fail if
  // the answer were clipped to the window.
  for (auto [px, py] : {std::pair{40, 25}, std::pair{-3, 500}}) {
    fake.SetMousePos(px, py);
    kDisplayEventService.pointer(d, &x, &y);
    EXPECT_EQ(x, px);
    EXPECT_EQ(y, py);
    EXPECT_EQ(fake.LastCall(test::kGetMousePos)->args[0], reinterpret_cast<intptr_t>(d->window));
  }
  // One adapter call for each of the two reads: nothing is cached while the display is open.
  EXPECT_EQ(fake.CallCount(test::kGetMousePos), 2);
  // The platform attributes 6 and 7 of a display are the same answer.
  fake.SetMousePos(12, 34);
  EXPECT_EQ(BitmapGetAttr(d, 6), 12);
  EXPECT_EQ(BitmapGetAttr(d, 7), 34);
  // This read while open leaves -3, 500 as the last known position. The calls are cleared before
  // the close and the fake then moves to 1, 1, so a 1 in the answer or any recorded call would
  // show that the adapter was still asked, be it by the close itself or by the read after it.
  fake.SetMousePos(-3, 500);
  kDisplayEventService.pointer(d, &x, &y);
  fake.ClearCalls();
  ASSERT_EQ(CallN("CloseDisplay", {1}), 0);
  fake.SetMousePos(1, 1);
  kDisplayEventService.pointer(d, &x, &y);
  EXPECT_EQ(x, -3);
  EXPECT_EQ(y, 500);
  EXPECT_EQ(fake.CallCount(test::kGetMousePos), 0);
}

// Display 1 is open and current and display 2 is closed throughout the first half, which is what
// the codes below depend on. The detail text is cleared before the calls whose detail is checked.
TEST_F(DisplayLibTest, ErrorTable) {
  ASSERT_EQ(Create(1), 0);
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  ASSERT_EQ(Create(2), 0);

  SetErrorDetail(nullptr);
  EXPECT_EQ(CallN("FreeDisplay", {99}), ERR_FINDDISPLAY);
  EXPECT_STREQ(GetErrorDetail(), "99");
  // An open display can be freed, but not while it is the current one;
  // SelectThenFreeAndReplaceById shows the case that works.
  EXPECT_EQ(CallN("FreeDisplay", {1}), ERR_FREEADISPLAY);
  EXPECT_EQ(CallN("ActivateDisplay", {2}), ERR_CLOSEDDISPLAY);
  EXPECT_EQ(Call("ShowDisplay"), ERR_WRONGUSAGE);  // open, not minimised
  ASSERT_EQ(Call("HideDisplay"), 0);
  EXPECT_EQ(Call("HideDisplay"), ERR_WRONGUSAGE);  // already minimised
  EXPECT_EQ(Create(3, {{"monitor", "0"}}), ERR_MONITORRANGE);
  EXPECT_EQ(Find(3), nullptr);  // a failed create leaves the list unchanged
  EXPECT_EQ(Create(3, {{"mode", "sideways"}}), ERR_WRONGUSAGE);
  EXPECT_EQ(Create(3, {{"backfill", ""}}), 0);
  applet.versionMajor = 5;
  SetErrorDetail(nullptr);
  EXPECT_EQ(Create(4, {{"xserver", ":9"}}), ERR_OLDAPPLET);
  EXPECT_STREQ(GetErrorDetail(), "6.0");
  applet.versionMajor = 6;
  SetErrorDetail(nullptr);
  // The detail holds both sides as width, "x", height, so the rejected 0 by 10 reads "0x10".
  EXPECT_EQ(CallN("ChangeDisplaySize", {0, 10}), ERR_DISPLAYSIZE);
  EXPECT_STREQ(GetErrorDetail(), "0x10");
  // Creating a desktop display succeeds with an adapter installed; the refusal comes at opening
  // and leaves the display closed.
  ASSERT_EQ(Create(5, {{"desktop", "1"}}), 0);
  EXPECT_EQ(CallN("OpenDisplay", {5}), ERR_DISPLAYADAPTERSUPPORT);
  EXPECT_EQ(Find(5)->state, DISPSTATE_CLOSED);
  EXPECT_EQ(CallN("ChangeDisplayMode", {3}), ERR_WRONGUSAGE);
  // An ID given as a pointer is looked up by address and fails with its own code, unlike the
  // number 99 above. The fixture's address serves as a pointer that is certainly no display.
  EXPECT_EQ(Call("FreeDisplay", [&] { VmPushLightUserdata(vm, this); }), ERR_FINDARRAY);
}

// Sizes, positions, modes, monitors and IDs that no integer holds are refused
// with a code, and the display keeps what it had.
TEST_F(DisplayLibTest, NumbersNoIntegerHoldsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  ASSERT_EQ(Create(1), 0);
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  Display* d = Find(1);
  ASSERT_NE(d, nullptr);
  // Position and size are saved so that they can be compared after all the refused calls.
  const int32_t x = d->x, y = d->y, w = d->width, h = d->height;
  // The code depends on what the number stands for: positions, sizes and IDs give ERR_OUTOFRANGE,
  // a display mode ERR_WRONGUSAGE, a monitor ERR_MONITORRANGE. 2147483648 is one above the largest
  // 32-bit integer and -2147483649 one below the smallest, so they test the exact edges; 1e308,
  // infinity and NaN are far from any integer.
  struct Case {
    const char* command;
    std::initializer_list<double> args;
    int code;
  } cases[] = {
      {"MoveDisplay", {1e308, 0}, ERR_OUTOFRANGE},
      {"MoveDisplay", {0, -1e308}, ERR_OUTOFRANGE},
      {"MoveDisplay", {nan, 0}, ERR_OUTOFRANGE},
      {"MoveDisplay", {2147483648.0, 0}, ERR_OUTOFRANGE},
      {"ChangeDisplaySize", {1e308, 100}, ERR_OUTOFRANGE},
      {"ChangeDisplaySize", {100, nan}, ERR_OUTOFRANGE},
      {"ChangeDisplaySize", {-inf, 100}, ERR_OUTOFRANGE},
      {"ChangeDisplayMode", {nan}, ERR_WRONGUSAGE},
      {"ChangeDisplayMode", {1e308}, ERR_WRONGUSAGE},
      {"ChangeDisplayMode", {-2147483649.0}, ERR_WRONGUSAGE},
      {"GetDisplayModes", {1e308}, ERR_MONITORRANGE},
      {"GetDisplayModes", {nan}, ERR_MONITORRANGE},
      {"FreeDisplay", {1e308}, ERR_OUTOFRANGE},
      {"SelectDisplay", {nan}, ERR_OUTOFRANGE},
      {"FreeMenu", {inf}, ERR_OUTOFRANGE},
      {"SelectMenuItem", {-1e308, 0}, ERR_OUTOFRANGE},
  };
  for (const Case& c : cases) {
    std::string shown = c.command;
    for (double a : c.args) shown += " " + std::to_string(a);
    EXPECT_EQ(CallN(c.command, c.args), c.code) << shown;
  }
  EXPECT_EQ(d->x, x);
  EXPECT_EQ(d->y, y);
  EXPECT_EQ(d->width, w);
  EXPECT_EQ(d->height, h);
  // Option tables: positions must be 32-bit integers, scale sizes too.
  EXPECT_EQ(Call("ChangeDisplaySize",
                 [&] {
                   // The size itself is valid, so the refusal comes from the option table. The
                   // width check further down shows that the resize to 100 did not happen before
                   // the option was refused.
                   VmPushNumber(vm, 100);
                   VmPushNumber(vm, 100);
                   PushOptions({{"x", "1e300"}});
                 }),
            ERR_OUTOFRANGE);
  SetErrorDetail(nullptr);
  EXPECT_EQ(Call("SetDisplayAttributes", [&] { PushOptions({{"scalewidth", "1e300"}}); }), ERR_OUTOFRANGE);
  // For a bad value in an option table the detail names the option.
  EXPECT_STREQ(GetErrorDetail(), "scalewidth");
  EXPECT_EQ(Call("SetDisplayAttributes", [&] { PushOptions({{"y", "-3000000000"}}); }), ERR_OUTOFRANGE);
  EXPECT_EQ(Call("CreateMenu",
                 [&] {
                   VmPushNumber(vm, nan);
                   PushMenuTree(vm);
                 }),
            ERR_OUTOFRANGE);
  EXPECT_EQ(d->width, w);
  // In range they still work: truncated toward zero.
  ASSERT_EQ(CallN("MoveDisplay", {-5.7, 6.9}), 0);
  // -5.7 becomes -5; rounding down would have given -6.
  EXPECT_EQ(d->x, -5);
  EXPECT_EQ(d->y, 6);
}

TEST_F(DisplayLibTest, DragRegionsAreCheckedAndClipped) {
  // Builds the option table by hand because each region is a table of its own inside "dragregion".
  // The regions are stored from index 0, and the display is 100 wide, which the clipping below
  // relies on.
  auto create = [&](double id, std::initializer_list<std::array<double, 4>> regions) {
    return Call("CreateDisplay", [&] {
      VmPushNumber(vm, id);
      VmNewTable(vm);
      VmPushString(vm, "width");
      VmPushNumber(vm, 100);
      VmSetTable(vm, -3);
      VmPushString(vm, "dragregion");
      VmNewTable(vm);
      int i = 0;
      for (const auto& r : regions) {
        VmNewTable(vm);
        const char* keys[4] = {"x", "y", "width", "height"};
        for (int k = 0; k < 4; ++k) {
          VmPushString(vm, keys[k]);
          VmPushNumber(vm, r[static_cast<size_t>(k)]);
          VmSetTable(vm, -3);
        }
        VmRawSetI(vm, -2, i++);
      }
      VmSetTable(vm, -3);
    });
  };
  // A region with no width and one with a negative start are refused outright instead of being
  // clipped.
  EXPECT_EQ(create(1, {{0, 0, 0, 10}}), ERR_WRONGUSAGE);
  EXPECT_EQ(create(1, {{-1, 0, 5, 10}}), ERR_WRONGUSAGE);
  ASSERT_EQ(create(1, {{90, 0, 50, 10}, {200, 5, 10, 10}}), 0);
  Display* d = Find(1);
  ASSERT_EQ(d->dragRegionCount, 2);
  // The region starts at 90 in a display of 100 columns, so 100 - 90 = 10 of the 50 remain. The
  // second starts at 200, past the edge, and becomes column 99 with width 1. Neither is dropped:
  // the count stays 2.
  EXPECT_EQ(d->dragRegions[0].width, 10);  // shortened at the right edge
  EXPECT_EQ(d->dragRegions[1].x, 99);      // moved to the last column
  EXPECT_EQ(d->dragRegions[1].width, 1);
  // A width reaching past 32 bits from its start is shortened all the same.
  ASSERT_EQ(create(2, {{90, 0, 2147483647, 10}}), 0);
  // 90 + 2147483647 does not fit 32 bits, yet the result is the same 10 as above. The width itself
  // still fits an integer, unlike the 1e300 below, which is refused.
  EXPECT_EQ(Find(2)->dragRegions[0].width, 10);
  EXPECT_EQ(create(3, {{0, 0, 1e300, 10}}), ERR_OUTOFRANGE);
}

TEST_F(DisplayLibTest, SelectThenFreeAndReplaceById) {
  ASSERT_EQ(Create(1), 0);
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  ASSERT_EQ(Create(2, {{"title", "first"}}), 0);
  Display* before = Find(2);
  ASSERT_EQ(Create(2, {{"title", "second"}}), 0);  // the number in use is replaced
  ASSERT_NE(Find(2), nullptr);
  EXPECT_STREQ(Find(2)->title, "second");
  int count = 0;
  for (Display* d = FirstDisplay(); d; d = NextDisplay(d)) ++count;
  // The old record with number 2 is gone from the list, otherwise three would be counted.
  EXPECT_EQ(count, 2);
  (void)before;
  // Selecting number 2 takes the current role away from display 1, which could not be freed while
  // it held it.
  ASSERT_EQ(CallN("SelectDisplay", {2}), 0);
  EXPECT_EQ(CurrentDisplay(), Find(2));
  ASSERT_EQ(CallN("FreeDisplay", {1}), 0);  // open, not current: closed and freed
  EXPECT_EQ(Find(1), nullptr);
  // The single close belongs to display 1; display 2 was never opened, so replacing it closed no
  // window.
  EXPECT_EQ(fake.CallCount(test::kCloseDisplay), 1);
}

TEST_F(DisplayLibTest, AutomaticIdIsReturned) {
  // With nil in place of a number the command leaves one result on the stack, the display's
  // address. That address is the ID from then on and is looked up through the pointer half of
  // ObjectID with the number at 0.
  ASSERT_EQ(Call("CreateDisplay", [&] { VmPushNil(vm); }), 0);
  ASSERT_EQ(VmGetTop(vm), 1);
  void* id = VmToUserdata(vm, 1);
  Display* d = nullptr;
  ASSERT_EQ(FindDisplay(ObjectID{0, id}, &d), 0);
  EXPECT_EQ(static_cast<void*>(d), id);
}

// The monitor and menu commands are the library's own.
TEST_F(DisplayLibTest, MonitorAndMenuCommandsAreRegistered) {
  // The range code comes from the command itself, so getting it proves that the command is
  // registered and ran.
  EXPECT_EQ(CallN("GetDisplayModes", {0}), ERR_MONITORRANGE);
  ASSERT_EQ(Create(1), 0);
  // {[0] = {[0] = "File", [1] = {[0] = {[0] = "Open", id = "open"}}}}
  ASSERT_EQ(Call("CreateMenu",
                 [&] {
                   VmPushNumber(vm, 5);
                   PushMenuTree(vm);
                 }),
            0);
  DisplayMenu* menu = nullptr;
  ASSERT_EQ(FindMenu(ObjectID{5, nullptr}, &menu), 0);
  // Item commands are refused while a display adapter is installed.
  const char* names[] = {"SelectMenuItem",  "DeselectMenuItem", "IsMenuItemSelected",
                         "DisableMenuItem", "EnableMenuItem",   "IsMenuItemDisabled"};
  for (const char* name : names) {
    // Display 1 has no menu attached, which gives ERR_NOMENU when there is no adapter (see the
    // next test). Getting the adapter code here shows that this check comes first.
    EXPECT_EQ(Call(name,
                   [&] {
                     VmPushNumber(vm, 1);
                     VmPushString(vm, "open");
                   }),
              ERR_DISPLAYADAPTERSUPPORT)
        << name;
  }
  EXPECT_EQ(CallN("FreeMenu", {5}), 0);
  EXPECT_EQ(FindMenu(ObjectID{5, nullptr}, &menu), ERR_FINDMENU);
}

// Without an adapter the item commands find the library's displays.
TEST(DisplayLibMenus, ItemCommandsFindTheLibrarysDisplays) {
  // The state is set up by hand instead of through the display fixture, because the item commands
  // are refused while that fixture's adapter is installed. The event library is opened before the
  // display library and freed after it.
  VmState* vm = VmOpen();
  ASSERT_NE(vm, nullptr);
  InstallRuntimeHost();
  ASSERT_EQ(InitEventQueue(), 0);
  AppletInfo applet{};
  PresetAppletInfo(&applet);
  applet.versionMajor = 6;
  applet.versionChecks = 1;
  SetCurrentApplet(&applet);
  ASSERT_EQ(OpenLibrary(vm, kEventLibrary), 0);
  ASSERT_EQ(OpenLibrary(vm, kDisplayLibrary), 0);
  Display* d = NewDisplayRecord();
  ASSERT_NE(d, nullptr);
  // Once added, the record belongs to the library's list: FreeLibrary removes it at the end and
  // the test does not free it itself.
  ASSERT_EQ(AddDisplay(d, ObjectID{1, nullptr}), 0);
  // Looks the command up in the globals under its lower-case name and runs it protected, so an
  // error comes back as the return code. Clearing the stack first drops what the last call left;
  // the results stay on top for the caller to read.
  auto call = [&](const char* name, double displayId) {
    VmSetTop(vm, 0);
    VmPushString(vm, name);
    VmGetTable(vm, VM_GLOBALSINDEX);
    EXPECT_EQ(VmType(vm, -1), VM_TFUNCTION) << name;
    VmPushNumber(vm, displayId);
    VmPushString(vm, "open");
    return VmPCall(vm, 2, VM_MULTRET, 0);
  };
  VmSetTop(vm, 0);
  VmPushString(vm, "createmenu");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmPushNumber(vm, 5);
  PushMenuTree(vm);
  ASSERT_EQ(VmPCall(vm, 2, 0, 0), 0);
  // Number 7 does not exist, while number 1 is found but has no menu yet, so the two codes tell a
  // failed display lookup from a missing menu.
  EXPECT_EQ(call("disablemenuitem", 7), ERR_FINDDISPLAY);
  EXPECT_EQ(call("disablemenuitem", 1), ERR_NOMENU);
  DisplayMenu* menu = nullptr;
  ASSERT_EQ(FindMenu(ObjectID{5, nullptr}, &menu), 0);
  ASSERT_EQ(AttachMenu(d, menu), 0);
  // The state is set directly, which satisfies the commands without a window being opened.
  d->state = DISPSTATE_OPEN;  // the item commands need an open display
  EXPECT_EQ(call("disablemenuitem", 1), 0);
  EXPECT_EQ(call("ismenuitemdisabled", 1), 0);
  EXPECT_EQ(VmToNumber(vm, -1), 1);
  // No window stands behind the open state, so it is taken back and the menu is detached before
  // the library frees both.
  d->state = DISPSTATE_CLOSED;
  DetachMenu(d);
  FreeLibrary(vm, kDisplayLibrary);
  EXPECT_EQ(FirstDisplay(), nullptr);
  EXPECT_EQ(FirstMenu(), nullptr);
  FreeLibrary(vm, kEventLibrary);
  FreeEventQueue();
  VmClose(vm);
  SetCurrentApplet(nullptr);
}

// Shutdown's free-all of the library takes the displays and then the menus.
TEST_F(DisplayLibTest, FreeAllTakesDisplaysAndMenus) {
  ASSERT_EQ(Create(1), 0);
  ASSERT_EQ(Call("CreateMenu",
                 [&] {
                   VmPushNumber(vm, 2);
                   PushMenuTree(vm);
                 }),
            0);
  // Makes sure there is a menu to lose; without it the null check after the free would prove
  // nothing.
  ASSERT_NE(FirstMenu(), nullptr);
  FreeLibrary(vm, kDisplayLibrary);
  EXPECT_EQ(FirstDisplay(), nullptr);
  EXPECT_EQ(FirstMenu(), nullptr);
}

TEST_F(DisplayLibTest, ForeignAdapterIsNeverCalled) {
  plugin.displayAdapter.callKind = QZ_ADAPTERCALL_FOREIGN;
  StoreDisplayAdapter(&plugin.displayAdapter);  // the host reads the call kind when it stores the adapter
  ASSERT_EQ(Create(1), 0);
  // The slots of a foreign adapter answer 0 or null without calling into it, so opening gets no
  // window handle and fails, and the display stays closed.
  EXPECT_EQ(CallN("OpenDisplay", {1}), ERR_WINDOW);  // no handle came back
  EXPECT_EQ(Find(1)->state, DISPSTATE_CLOSED);
  EXPECT_EQ(Backend().ops.ForceEventLoopIteration(0), 0);
  EXPECT_EQ(Backend().ops.CreatePointer(nullptr, 1, 1, 0, 0, 0), nullptr);
  EXPECT_EQ(fake.Calls().size(), 0u);
}

// The table every display operation goes through follows the stored
// adapter: its own slots, 0 for what it left unbound, the built-in wait and
// frame limiter unless its flags take them over, and the built-in X11
// tables again once it is gone.
TEST(DisplayBackendTable, FollowsTheStoredAdapter) {
  ForgetDisplayAdapter();
  EXPECT_EQ(Backend().ext, &kX11BackendExt);
  EXPECT_EQ(Backend().ops.OpenDisplay, kX11BackendOps.OpenDisplay);
  EXPECT_EQ(Backend().flags, 0u);

  // `fakeSleeps` and `vwaitFlag` are the expected results, the fields before them the setup.
  // `unbound` names the one operation to leave out of the adapter.
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t callKind;
    int unbound;  // 0: every slot bound
    bool fakeSleeps;
    bool vwaitFlag;
  };
  // The fake's Sleep is used only when the flag is set, the slot is bound and the adapter is
  // native; each row but the second fails one of these. The VWAIT flag disappears from the table
  // when its slot is unbound but is kept for a foreign adapter.
  const Case cases[] = {
      {"plain", 0, QZ_ADAPTERCALL_NATIVE, 0, false, false},
      {"sleep and vwait", QZ_ADAPTER_SLEEP | QZ_ADAPTER_VWAIT, QZ_ADAPTERCALL_NATIVE, 0, true, true},
      {"sleep unbound", QZ_ADAPTER_SLEEP, QZ_ADAPTERCALL_NATIVE, test::kSleep, false, false},
      {"vwait unbound", QZ_ADAPTER_VWAIT, QZ_ADAPTERCALL_NATIVE, test::kVWait, false, false},
      {"foreign", QZ_ADAPTER_SLEEP | QZ_ADAPTER_VWAIT, QZ_ADAPTERCALL_FOREIGN, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeDisplayAdapter fake(c.flags);
    fake.SetCallKind(c.callKind);
    if (c.unbound != 0) fake.Unbind(c.unbound);
    fake.Install();
    const DisplayBackend& b = Backend();
    EXPECT_EQ(b.ext, &kAdapterBackendExt);
    // The two checks together tell three outcomes apart: the fake's Sleep, the built-in X11 one,
    // or, for a foreign adapter, neither of them.
    EXPECT_EQ(b.ops.Sleep == fake.Record().ops.Sleep, c.fakeSleeps);
    EXPECT_EQ(b.ops.Sleep == kX11BackendOps.Sleep, !c.fakeSleeps && c.callKind == QZ_ADAPTERCALL_NATIVE);
    EXPECT_EQ((b.flags & QZ_ADAPTER_VWAIT) != 0, c.vwaitFlag);
    // Every slot may be called; only a bound slot of a native adapter
    // reaches the fake.
    const bool reaches = c.callKind == QZ_ADAPTERCALL_NATIVE;
    // 5 is a result that an unbound or foreign slot, which answers 0, cannot give by chance. The
    // call count confirms whether the fake was reached.
    fake.SetResult(test::kCloseDisplay, 5);
    EXPECT_EQ(b.ops.CloseDisplay(nullptr), reaches ? 5 : 0);
    EXPECT_EQ(fake.CallCount(test::kCloseDisplay), reaches ? 1 : 0);
    fake.Uninstall();
  }
  EXPECT_EQ(Backend().ext, &kX11BackendExt);
  EXPECT_EQ(Backend().ops.CloseDisplay, kX11BackendOps.CloseDisplay);

  // Changing an installed adapter's words takes effect on the table.
  test::FakeDisplayAdapter fake(0);
  fake.Install();
  EXPECT_EQ(Backend().ops.Sleep, kX11BackendOps.Sleep);
  // The flag is changed after the install, and the table switches from the built-in Sleep to the
  // fake's without a second install.
  fake.SetFlags(QZ_ADAPTER_SLEEP);
  EXPECT_EQ(Backend().ops.Sleep, fake.Record().ops.Sleep);
  fake.Unbind(test::kCloseDisplay);
  // An unbound slot is still filled with a function that returns 0, so callers need no null check
  // before calling through the table.
  EXPECT_EQ(Backend().ops.CloseDisplay(nullptr), 0);
  EXPECT_EQ(fake.CallCount(test::kCloseDisplay), 0);
  fake.Uninstall();
}

}  // namespace
}  // namespace qz
