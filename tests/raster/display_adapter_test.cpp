// The display adapter's operation table and the fake adapter the tests of
// several subsystems share.
#include <gtest/gtest.h>

#include <cstddef>

#include "display/display_adapter.h"
#include "support/fake_display_adapter.h"

namespace qz {
namespace {

using test::FakeDisplayAdapter;

// Pins the layout of the adapter's operation table, then drives the fake adapter through
// installing, calling and uninstalling. Callers reach the fake through the pointer
// GetDisplayAdapter returns, so the tests share that process-wide registration and expect none at
// the start. Results set on the fake beforehand come back through the table, while its call counts
// and resource tallies are read afterwards.
TEST(DisplayAdapterTable, FortyFourSlotsInTheirFixedOrder) {
  static_assert(sizeof(QzDisplayAdapterOps) == 44 * sizeof(void*));
  EXPECT_EQ(offsetof(QzDisplayAdapterOps, HandleEvents), 0 * sizeof(void*));
  EXPECT_EQ(offsetof(QzDisplayAdapterOps, BltBitMap), 21 * sizeof(void*));
  EXPECT_EQ(offsetof(QzDisplayAdapterOps, AdapterMainLoop), 29 * sizeof(void*));
  EXPECT_EQ(offsetof(QzDisplayAdapterOps, AllocVideoBitMap), 34 * sizeof(void*));
  EXPECT_EQ(offsetof(QzDisplayAdapterOps, GetBitMapAttr), 43 * sizeof(void*));
  // Slot numbers start at one and offsets at zero: AdapterMainLoop is slot 30 but sits 29 pointers
  // into the table.
  EXPECT_STREQ(test::AdapterSlotName(1), "HandleEvents");
  EXPECT_STREQ(test::AdapterSlotName(30), "AdapterMainLoop");
  EXPECT_STREQ(test::AdapterSlotName(44), "GetBitMapAttr");
  EXPECT_EQ(sizeof(QzAdapterTag), 16u);
}

// Adding one shows that the callback received the state and that its result travelled back: 41
// goes in and 42 comes out of AdapterMainLoop.
int RunMain(void* state) { return *static_cast<int*>(state) + 1; }

TEST(FakeAdapter, EveryOperationRecordsItsSlot) {
  FakeDisplayAdapter fake(QZ_ADAPTER_BITMAPS | QZ_ADAPTER_VIDEOBITMAPS, QZ_ADAPTERCAP_FILL, 10);
  EXPECT_EQ(GetDisplayAdapter(), nullptr);
  fake.Install();
  // Comparing addresses shows that the fake's own record is registered, not a copy. The assertion
  // stops the test before a null pointer could be dereferenced for the table.
  ASSERT_EQ(GetDisplayAdapter(), &fake.Record());
  EXPECT_EQ(HasDisplayAdapter(), 1);
  const QzDisplayAdapterOps& o = GetDisplayAdapter()->ops;
  int32_t i1 = 0, i2 = 0, i3 = 0, i4 = 0;
  intptr_t out = 0;
  void* arr = nullptr;
  int state = 41;
  fake.SetResult(test::kCloseDisplay, 1234);
  fake.SetMousePos(7, 9);
  fake.SetBorders(1, 2, 3, 4);
  fake.SetMonitors({{0, 0, 800, 600}}, {{800, 600, 24}});
  // From here each operation is called exactly once, since the loop over the slots demands a count
  // of one. A new operation needs its own call here, and a repeated call fails the test.
  o.HandleEvents(&state, 1, 0);
  o.WaitEvents(&state, 0, &out);
  o.ForceEventLoopIteration(0);
  o.Sleep(&state, 5);
  o.VWait(nullptr, nullptr, 1);
  // The four outputs start at zero, so the sum reaches 1 + 2 + 3 + 4 = 10 only if the borders set
  // above are written.
  o.DetermineBorderSizes(nullptr, &i1, &i2, &i3, &i4);
  EXPECT_EQ(i1 + i2 + i3 + i4, 10);
  void* win = o.OpenDisplay("title", 1, 2, 3, 4, 0x1, nullptr);
  EXPECT_NE(win, nullptr);
  EXPECT_EQ(fake.LastCall(test::kOpenDisplay)->text, "title");
  EXPECT_EQ(o.CloseDisplay(win), 1234);
  o.ChangeBufferSize(win, 1, 1, 0, 0);
  o.ShowHideDisplay(win, 1, 0);
  o.SizeMoveDisplay(win, 0, 0, 0, 0, 0, 0);
  o.SetDisplayTitle(win, "t");
  o.ActivateDisplay(win, 1);
  o.SetDisplayAttributes(win, nullptr, win);
  const uint32_t px[1] = {0};
  void* ptr = o.CreatePointer(px, 1, 1, 0, 0, 0);
  o.FreePointer(ptr);
  o.SetPointer(win, 1, ptr);
  o.ShowHidePointer(win, 1);
  o.MovePointer(win, 3, 4);
  o.GetMousePos(win, &i1, &i2);
  EXPECT_EQ(i1, 7);
  EXPECT_EQ(i2, 9);
  EXPECT_EQ(o.GetQualifiers(win, 0) & 0x80000000u, 0x80000000u);
  o.BltBitMap(nullptr, win, nullptr, 0, 0);
  o.RectFill(win, 0, 0, 1, 1, 0xFF0000, 0);
  o.WritePixel(win, 0, 0, 0, 0);
  o.Line(win, 0, 0, 1, 1, 0, 0);
  o.GetMonitorInfo(0, 0, &arr, 0);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(static_cast<QzAdapterMonitorRect*>(arr)[0].width, 800);
  EXPECT_EQ(static_cast<QzAdapterMonitorRect*>(arr)[1].width, 0) << "ended by an empty entry";
  o.FreeMonitorInfo(0, arr);
  void* grab = o.GrabScreenPixels(win, 0, 0, 2, 2, 0, 0);
  ASSERT_NE(grab, nullptr);
  o.FreeGrabScreenPixels(grab);
  EXPECT_EQ(o.AdapterMainLoop(&state, RunMain), 42);
  o.BeginDoubleBuffer(win, 0);
  o.EndDoubleBuffer(win, 0);
  o.Flip(win, nullptr);
  o.Cls(win, 0, 0);
  int32_t sync = 0;
  void* vb = o.AllocVideoBitMap(4, 4, 8, &sync, nullptr);
  int32_t fmt = 0;
  // The first tag carries the address of fmt, through which the call hands back the pixel format.
  // The expected 10 is the last number given to the fake's constructor.
  const QzAdapterTag tags[2] = {{2, 0, reinterpret_cast<uintptr_t>(&fmt)}, {0, 0, 0}};
  void* pixels = o.ReadVideoPixels(vb, tags);
  EXPECT_EQ(fmt, 10);
  o.FreeVideoPixels(pixels);
  o.DoVideoBitMapMethod(vb, 1, 1);
  o.FreeVideoBitMap(vb);
  void* bm = o.AllocBitMap(0, 3, 3, 1, nullptr);
  QzAdapterLockRecord rec{};
  // The returned value is the token UnLockBitMap takes, so it has to be kept apart from the
  // record, which only describes the locked pixels.
  const intptr_t lock = o.LockBitMap(bm, 1, &rec, 0);
  EXPECT_NE(lock, 0);
  EXPECT_EQ(rec.width, 3);
  o.UnLockBitMap(lock);
  EXPECT_EQ(o.GetBitMapAttr(bm, QZ_BITMAPATTR_PITCH, 0), 16);
  o.FreeBitMap(bm);
  for (int slot = 1; slot <= QZ_DISPLAYADAPTER_OPCOUNT; ++slot)
    EXPECT_EQ(fake.CallCount(slot), 1) << test::AdapterSlotName(slot);
  // These tallies balance only after the frees and the unlock above, so they must stay behind
  // them.
  EXPECT_EQ(fake.LiveBitmaps(), 0);
  EXPECT_EQ(fake.OutstandingLocks(), 0);
  EXPECT_EQ(fake.BogusFrees(), 0);
  fake.Uninstall();
  EXPECT_EQ(GetDisplayAdapter(), nullptr);
}

TEST(FakeAdapter, InstallReplacesAndRestoresThePreviousAdapter) {
  FakeDisplayAdapter first(0, 0, 10), second(QZ_ADAPTER_EXCLUSIVE, 0, 4);
  first.Install();
  {
    second.Install();
    EXPECT_EQ(GetDisplayAdapter(), &second.Record());
    EXPECT_EQ(FakeDisplayAdapter::Active(), &second);
    // Uninstalling in the reverse order of installing brings the first adapter back.
    second.Uninstall();
  }
  EXPECT_EQ(GetDisplayAdapter(), &first.Record());
  first.Uninstall();
  EXPECT_EQ(CallableDisplayAdapter(), nullptr);
  // The call kind is set before installing. A foreign adapter still counts as present but is
  // withheld from CallableDisplayAdapter, so presence alone does not mean its operations may be
  // called.
  first.SetCallKind(QZ_ADAPTERCALL_FOREIGN);
  first.Install();
  EXPECT_EQ(CallableDisplayAdapter(), nullptr) << "the foreign call kind is never called";
  EXPECT_EQ(HasDisplayAdapter(), 1);
}

}  // namespace
}  // namespace qz
