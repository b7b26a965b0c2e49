// Display satellites, driven the way a plug-in drives them: attaching with
// tags and refusals, the frame record of every refreshed rectangle (storage
// kinds, scaled pictures, alpha planes), fills, lines, pixels, size changes
// and frame waits, satellites that detach themselves or their neighbours
// during the walk, the host calls (refresh by window handle, refresh by a
// satellite, resize requests, the input feed) and FreeDisplay's refusal.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <functional>
#include <vector>

#include "base/error_codes.h"
#include "base/event_types.h"
#include "base/memory.h"
#include "display/display.h"
#include "graphics/bgpic.h"
#include "display/display_object.h"
#include "display/display_refresh.h"
#include "display/display_satellites.h"
#include "engine/vm.h"
#include "event/event_loop.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "runtime/event_queue.h"
#include "runtime/runtime_lists.h"
#include "support/alloc_failure_sweep.h"
#include "support/fake_display_adapter.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

// What one satellite call delivered (the message copied out of the call).
struct Seen {
  QzDisplaySatellite* satellite;
  int32_t code;
  // Only the record that matches code is filled; the other records stay zero, so read code before
  // picking a field.
  QzSatelliteFrame frame;
  QzSatelliteFill fill;
  QzSatelliteLine line;
  QzSatellitePixel pixel;
  QzSatelliteSize size;
  // Whether the call carried a record at all. The frame wait comes with a null message, and its
  // entry is then known by its code alone.
  bool message;
};
// One log for every satellite, in call order. Tests clear it between steps so that indexes and
// counts refer to the latest step alone.
std::vector<Seen> g_seen;

// Per-satellite behaviour during its call.
struct Behaviour {
  // Runs after the call has been logged. An empty function means the satellite just records.
  std::function<void(QzDisplaySatellite*, int32_t)> onCall;
};

// Copies the record by value because the tests read it after the call has returned. The code
// decides which type the untyped message is cast to, so a wrong pairing here would read the wrong
// layout. The userdata is either null or a Behaviour.
int RecordHookCall(QzDisplaySatellite* s, int32_t code, void* message, void* userdata) {
  Seen seen{};
  seen.satellite = s;
  seen.code = code;
  seen.message = message != nullptr;
  if (message != nullptr) {
    switch (code) {
      case QZ_SATCODE_FRAME: seen.frame = *static_cast<QzSatelliteFrame*>(message); break;
      case QZ_SATCODE_FILL: seen.fill = *static_cast<QzSatelliteFill*>(message); break;
      case QZ_SATCODE_LINE: seen.line = *static_cast<QzSatelliteLine*>(message); break;
      case QZ_SATCODE_PIXEL: seen.pixel = *static_cast<QzSatellitePixel*>(message); break;
      case QZ_SATCODE_SIZE: seen.size = *static_cast<QzSatelliteSize*>(message); break;
      default: break;
    }
  }
  g_seen.push_back(seen);
  // Logging comes first, so calls triggered from inside onCall are appended after the call that
  // caused them. The behaviour may also detach s, which is not touched again after this.
  if (auto* b = static_cast<Behaviour*>(userdata); b != nullptr && b->onCall) b->onCall(s, code);
  return 0;
}

// Compares addresses and never reads through s, so it can also be asked about a satellite that was
// detached in the meantime. A negative code counts calls of every kind.
int CallsOf(const QzDisplaySatellite* s, int32_t code = -1) {
  int n = 0;
  for (const Seen& seen : g_seen)
    if (seen.satellite == s && (code < 0 || seen.code == code)) ++n;
  return n;
}

// Sets up one selected display of 100 by 80 with the id 3 and no satellites. The derived fixture
// adds the adapter by overriding WithAdapter, which both SetUp and TearDown consult.
class SatelliteTest : public ::testing::Test {
 protected:
  virtual bool WithAdapter() const { return false; }
  void SetUp() override {
    g_seen.clear();
    SetGlobalPixelFormat(PIXFMT_BGRA32);
    ASSERT_EQ(InitEventQueue(), 0);
    // The adapter goes in before the display list is set up and comes out after the displays are
    // freed, so both happen with it in place.
    if (WithAdapter()) adapter_.Install();
    ASSERT_EQ(InitDisplayList(), 0);
    InstallDisplayRefresh();
    display_ = NewDisplayRecord();
    ASSERT_NE(display_, nullptr);
    display_->width = 100;
    display_->height = 80;
    ASSERT_EQ(AddDisplay(display_, ObjectID{3, nullptr}), 0);
    SelectDisplayObject(display_, true);
  }
  void TearDown() override {
    // The refusal callback is global; clearing it here keeps a test that stopped at a failed
    // assertion from blocking attaches in the next one.
    SetSatelliteRefusal(nullptr);
    FreeAllDisplays(nullptr);  // frees the satellites still attached
    FreeDisplayScaleBuffer();
    FreeEventQueue();
    if (WithAdapter()) adapter_.Uninstall();
    SetGlobalPixelFormat(-1);
  }
  // The Behaviour is handed over as a plain pointer, so it must outlive the satellite's calls. In
  // return a test can attach first and fill in onCall later. Without a display argument the
  // fixture's own display is used.
  QzDisplaySatellite* Attach(Behaviour* b = nullptr, Display* d = nullptr) {
    return AddDisplayHook(d != nullptr ? d : display_, RecordHookCall, b, nullptr, QZ_SATCALL_NATIVE);
  }
  // The events queued so far, oldest first.
  std::vector<PeekedEvent> Events() {
    // Walks the queue by position until PeekEvent finds nothing at that index. The events stay
    // queued, so a second call still reports them; tests that want a clean queue empty it with
    // FreeEvents.
    std::vector<PeekedEvent> out;
    PeekedEvent e{};
    for (int n = 0; PeekEvent(nullptr, n, &e, 0); ++n) out.push_back(e);
    return out;
  }

  Display* display_ = nullptr;
  test::FakeDisplayAdapter adapter_;
};

// Same display, but marked open and given a window handle, so that blits go on to the fake adapter
// and the display can be looked up by its handle.
class SatelliteAdapterTest : public SatelliteTest {
 protected:
  bool WithAdapter() const override { return true; }
  void SetUp() override {
    SatelliteTest::SetUp();
    display_->state = DISPSTATE_OPEN;
    display_->window = &handle_;
  }
  // The window is taken away again before the base class frees the displays, because the handle is
  // just the address of a fixture member and no real window stands behind it.
  void TearDown() override {
    display_->state = DISPSTATE_CLOSED;
    display_->window = nullptr;
    SatelliteTest::TearDown();
  }
  // Only the address matters; it serves as the window handle.
  int handle_ = 0;
};

TEST_F(SatelliteTest, AttachAnswersTheSizeItSeesAndStoresItsTagWords) {
  // The list works in both directions: the width and height entries are overwritten with answers,
  // while the two word entries are read and stored in the satellite.
  QzAdapterTag tags[] = {{QZ_SATTAG_WIDTH, 0, 0},
                         {QZ_SATTAG_HEIGHT, 0, 0},
                         {QZ_SATTAG_WORD1, 0, 0x1234},
                         {QZ_SATTAG_WORD2, 0, 0x5678},
                         {99, 0, 7},
                         {QZ_SATTAG_END, 0, 0}};
  QzDisplaySatellite* s = AddDisplayHook(display_, RecordHookCall, nullptr, tags, QZ_SATCALL_NATIVE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(tags[0].value, 100u);  // the picture's size
  EXPECT_EQ(tags[1].value, 80u);
  EXPECT_EQ(tags[4].value, 7u);  // unknown tags are left alone
  EXPECT_EQ(s->tagWord1, 0x1234u);
  EXPECT_EQ(s->tagWord2, 0x5678u);
  EXPECT_EQ(s->enabled, 1u);
  EXPECT_EQ(s->display, display_);
  // The display holds the head of the list under the internal type, and the public type is a view
  // of the same record, hence the cast.
  EXPECT_EQ(reinterpret_cast<QzDisplaySatellite*>(display_->satellites), s);

  // With scaling on the satellite sees the scale size.
  display_->scaleWidth = 200;
  display_->scaleHeight = 160;
  // A fresh list is used so that the answers 200 and 160 cannot be left over from the first
  // attach, which saw 100 and 80.
  QzAdapterTag scaled[] = {{QZ_SATTAG_WIDTH, 0, 0}, {QZ_SATTAG_HEIGHT, 0, 0}, {QZ_SATTAG_END, 0, 0}};
  QzDisplaySatellite* second = AddDisplayHook(display_, RecordHookCall, nullptr, scaled, QZ_SATCALL_NATIVE);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(scaled[0].value, 200u);
  EXPECT_EQ(scaled[1].value, 160u);
  EXPECT_EQ(s->next, second);  // appended: called in attach order
}

bool RefuseAll(const Display*) { return true; }

TEST_F(SatelliteTest, AttachIsRefusedForUnknownDisplaysHardwareDoubleBufferingAndLibraryStates) {
  DisplaySatellite* out = nullptr;
  // A zeroed record that was never added to the display list, so it is unknown even though the
  // pointer itself is valid.
  Display stranger{};
  EXPECT_EQ(AttachSatellite(&stranger, RecordHookCall, nullptr, nullptr, 0, &out), ERR_SATELLITE);
  EXPECT_EQ(AttachSatellite(nullptr, RecordHookCall, nullptr, nullptr, 0, &out), ERR_SATELLITE);
  EXPECT_EQ(AddDisplayHook(&stranger, RecordHookCall, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(AttachSatellite(display_, nullptr, nullptr, nullptr, 0, &out), ERR_SATELLITE);
  // Each cause of refusal is set alone and undone before the next one, so every ERR_SATELLITE can
  // be traced to a single condition.
  display_->doubleBufferHardware = 1;
  EXPECT_EQ(AttachSatellite(display_, RecordHookCall, nullptr, nullptr, 0, &out), ERR_SATELLITE);
  display_->doubleBufferHardware = 0;
  SetSatelliteRefusal(RefuseAll);
  EXPECT_EQ(AttachSatellite(display_, RecordHookCall, nullptr, nullptr, 0, &out), ERR_SATELLITE);
  SetSatelliteRefusal(nullptr);
  // The out pointer is shared by all the refused calls, so this one check shows that none of them
  // wrote to it.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(display_->satellites, nullptr);
  // Out of memory: ERR_MEM and nothing attached.
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  EXPECT_EQ(AttachSatellite(display_, RecordHookCall, nullptr, nullptr, 0, &out), ERR_MEM);
  // The hook fails every allocation in the process, so it is removed right after the one call it
  // is meant for.
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(display_->satellites, nullptr);
  // The same arguments now succeed, which shows that the refusals came from the conditions and
  // left nothing behind.
  EXPECT_EQ(AttachSatellite(display_, RecordHookCall, nullptr, nullptr, 0, &out), 0);
  EXPECT_NE(out, nullptr);
}

TEST_F(SatelliteTest, RefreshedRectangleArrivesAsAFrameRecordOfMemoryPixels) {
  QzDisplaySatellite* s = Attach();
  ASSERT_NE(s, nullptr);
  Bitmap* src = BitmapNew(30, 20, 0, nullptr);
  Bitmap* alpha = AlphaNew(30, 20, 1, nullptr, BytePitch(0));
  ASSERT_NE(src, nullptr);
  ASSERT_NE(alpha, nullptr);
  PixelLock pixels{}, planes{};
  // Both bitmaps stay locked across the blit, so the addresses in the frame record can be compared
  // with those the locks returned.
  ASSERT_NE(BitmapLock(src, 0, &pixels), 0);
  ASSERT_NE(BitmapLock(alpha, 0, &planes), 0);

  // Source 1,2, target 3,4 and size 5 by 6 are all different, so two swapped fields would be
  // noticed.
  BlitToDisplay(src, 1, 2, display_, 3, 4, 5, 6, 0, 0, 0, nullptr, alpha);
  ASSERT_EQ(g_seen.size(), 1u);
  // This refers into the log. It must not be used after the next blit, since the added entry may
  // move the vector's storage.
  const QzSatelliteFrame& f = g_seen[0].frame;
  EXPECT_EQ(g_seen[0].code, QZ_SATCODE_FRAME);
  EXPECT_EQ(f.storageKind, QZ_SATSTORAGE_MEMORY);
  EXPECT_EQ(f.storage, pixels.pixels);
  EXPECT_EQ(f.width, 30);
  EXPECT_EQ(f.height, 20);
  // The width is 30, and the next multiple of 4 is 32. The row length counts pixels here, not
  // bytes.
  EXPECT_EQ(f.rowLength, 32);  // rows padded to 4 pixels
  EXPECT_EQ(f.format, PIXFMT_BGRA32);
  EXPECT_EQ(f.alpha, planes.pixels);
  EXPECT_EQ(f.alphaRowLength, planes.rowLength);
  EXPECT_EQ(f.srcX, 1);
  EXPECT_EQ(f.srcY, 2);
  EXPECT_EQ(f.dstX, 3);
  EXPECT_EQ(f.dstY, 4);
  EXPECT_EQ(f.rectWidth, 5);
  EXPECT_EQ(f.rectHeight, 6);

  // Without an alpha bitmap the record has none.
  BlitToDisplay(src, 0, 0, display_, 0, 0, 30, 20, 0, 0, 0, nullptr, nullptr);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].frame.alpha, nullptr);
  EXPECT_EQ(g_seen[1].frame.alphaRowLength, 0);
  // The locks are released before the bitmaps they belong to are freed.
  BitmapUnlock(&planes);
  BitmapUnlock(&pixels);
  AlphaFree(alpha);
  BitmapFree(src);
}

TEST_F(SatelliteTest, FlagsSkipTheSatellites) {
  QzDisplaySatellite* s = Attach();
  Bitmap* src = BitmapNew(8, 8, 0, nullptr);
  // Either flag is enough to leave the satellites out. With no adapter installed the two look
  // alike here; the adapter test that follows tells them apart.
  BlitToDisplay(src, 0, 0, display_, 0, 0, 8, 8, 0, 0, DBF_NOSATELLITES, nullptr, nullptr);
  BlitToDisplay(src, 0, 0, display_, 0, 0, 8, 8, 0, 0, DBF_BUILTIN, nullptr, nullptr);
  EXPECT_EQ(CallsOf(s), 0);
  // The refresh drain's flags (0x1020) still reach them.
  BlitToDisplay(src, 0, 0, display_, 0, 0, 8, 8, 0, 0, 0x1020, nullptr, nullptr);
  EXPECT_EQ(CallsOf(s, QZ_SATCODE_FRAME), 1);
  BitmapFree(src);
}

TEST_F(SatelliteAdapterTest, BuiltinOnlyFlagNeitherCallsTheAdapterNorTheSatellites) {
  QzDisplaySatellite* s = Attach();
  Bitmap* src = BitmapNew(8, 8, 0, nullptr);
  BlitToDisplay(src, 0, 0, display_, 0, 0, 8, 8, 0, 0, DBF_BUILTIN, nullptr, nullptr);
  // DBF_BUILTIN keeps the blit from the adapter as well, whereas DBF_NOSATELLITES below still
  // produces one adapter call and skips only the satellites.
  EXPECT_EQ(adapter_.CallCount(test::kBltBitMap), 0);
  EXPECT_EQ(CallsOf(s), 0);
  BlitToDisplay(src, 0, 0, display_, 0, 0, 8, 8, 0, 0, DBF_NOSATELLITES, nullptr, nullptr);
  EXPECT_EQ(adapter_.CallCount(test::kBltBitMap), 1);
  EXPECT_EQ(CallsOf(s), 0);
  BitmapFree(src);
}

TEST_F(SatelliteAdapterTest, StorageKindFollowsWhereTheBitmapLives) {
  QzDisplaySatellite* s = Attach();
  struct Case {
    const char* what;
    uint32_t adapterFlags;
    uint32_t bitmapFlags;
    // Whether BitmapAdapterSync runs before the blit. It is the only difference between the two
    // offscreen rows, and it moves the expected kind from offscreen to adapter.
    bool sync;
    intptr_t kind;
  };
  const Case cases[] = {
      {"memory bitmap", 0, 0, false, QZ_SATSTORAGE_MEMORY},
      {"offscreen bitmap not in sync", QZ_ADAPTER_VIDEOBITMAPS, kBitmapOffscreen, false,
       QZ_SATSTORAGE_OFFSCREEN},
      {"offscreen bitmap in sync", QZ_ADAPTER_VIDEOBITMAPS, kBitmapOffscreen, true, QZ_SATSTORAGE_ADAPTER},
      {"adapter bitmap", QZ_ADAPTER_BITMAPS, 0, false, QZ_SATSTORAGE_ADAPTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_seen.clear();
    // The adapter flags are set before the bitmap is created and reset only after it is freed, so
    // one set of flags covers the bitmap's whole life.
    adapter_.SetFlags(c.adapterFlags);
    Bitmap* src = BitmapNew(16, 12, c.bitmapFlags, nullptr);
    ASSERT_NE(src, nullptr);
    if (c.sync) BitmapAdapterSync(src);
    BlitToDisplay(src, 2, 2, display_, 0, 0, 4, 4, 0, 0, 0, nullptr, nullptr);
    ASSERT_EQ(CallsOf(s, QZ_SATCODE_FRAME), 1);
    const QzSatelliteFrame& f = g_seen[0].frame;
    EXPECT_EQ(f.storageKind, c.kind);
    if (c.kind == QZ_SATSTORAGE_MEMORY) {
      // For a memory bitmap the record carries the address of the pixels, which is not the
      // bitmap's handle. In the other cases the storage field is the handle, so a satellite has to
      // check storageKind before using it.
      EXPECT_NE(f.storage, BitmapGetHandle(src));
      EXPECT_EQ(f.format, PIXFMT_BGRA32);
    } else {
      EXPECT_EQ(f.storage, BitmapGetHandle(src));  // the handle, for the adapter to read
    }
    EXPECT_EQ(f.width, 16);
    EXPECT_EQ(f.height, 12);
    EXPECT_EQ(f.rectWidth, 4);
    BitmapFree(src);
    adapter_.SetFlags(0);
  }
}

TEST_F(SatelliteAdapterTest, ScaledRefreshShowsTheSatellitesTheScaledPicture) {
  // An adapter that scales by itself gets the unscaled rectangle only while
  // no satellite is attached; with one the picture is scaled into the
  // buffer, which the adapter and the satellite then receive.
  adapter_.SetFlags(QZ_ADAPTER_SCALES);
  Bitmap* src = BitmapNew(100, 80, 0, nullptr);
  Bitmap* alpha = AlphaNew(100, 80, 1, nullptr, BytePitch(0));
  BlitToDisplay(src, 0, 0, display_, 0, 0, 100, 80, 200, 160, 0, nullptr, alpha);
  // No satellite is attached yet, so the adapter did the scaling and no buffer was created.
  EXPECT_EQ(DisplayScaleBuffer(), nullptr);

  QzDisplaySatellite* s = Attach();
  BlitToDisplay(src, 0, 0, display_, 0, 0, 100, 80, 200, 160, 0, nullptr, alpha);
  Bitmap* buffer = DisplayScaleBuffer();
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(CallsOf(s, QZ_SATCODE_FRAME), 1);
  const QzSatelliteFrame& f = g_seen[0].frame;
  PixelLock lock{};
  ASSERT_NE(BitmapLock(buffer, 0, &lock), 0);
  EXPECT_EQ(f.storage, lock.pixels);
  EXPECT_EQ(f.width, 200);
  EXPECT_EQ(f.height, 160);
  // The rectangle now refers to the scaled picture: 100 by 80 shown at 200 by 160 is a factor of
  // two, and the full source becomes 200 by 160 starting at 0.
  EXPECT_EQ(f.srcX, 0);
  EXPECT_EQ(f.rectWidth, 200);
  EXPECT_EQ(f.rectHeight, 160);
  // The alpha plane was scaled with it into a plane of the call's own.
  EXPECT_NE(f.alpha, nullptr);
  // Only a lower bound is checked, because rows of the plane may be padded beyond the 200 pixels
  // of the picture.
  EXPECT_GE(f.alphaRowLength, 200);
  const test::AdapterCall* blit = adapter_.LastCall(test::kBltBitMap);
  ASSERT_NE(blit, nullptr);
  // The adapter got the handle of the very buffer whose pixels the satellite saw, not the handle
  // of the source bitmap.
  EXPECT_EQ(blit->args[0], reinterpret_cast<intptr_t>(BitmapGetHandle(buffer)));
  EXPECT_EQ(static_cast<uint32_t>(blit->args[3]) & 0x20u, 0x20u);  // scaled
  BitmapUnlock(&lock);
  AlphaFree(alpha);
  BitmapFree(src);
}

TEST_F(SatelliteTest, FillsLinesPixelsSizeChangesAndFrameWaitsReachThem) {
  QzDisplaySatellite* s = Attach();
  FillDisplayRect(display_, 1, 2, 3, 4, 0x112233, 0);
  DrawDisplayLine(display_, 5, 6, 7, 8, 0x445566);
  WriteDisplayPixel(display_, 9, 10, 0x778899);
  ASSERT_EQ(ResizeDisplay(nullptr, display_, 120, 90, kKeepPosition, kKeepPosition), 0);
  // The result is 0 because no disabled satellite was met; the second half of the test gets 1 from
  // the same call.
  EXPECT_EQ(NotifySatellitesFrameWait(display_), 0);
  // Five operations make exactly five entries, so the fixed indexes below follow the order of the
  // calls above.
  ASSERT_EQ(g_seen.size(), 5u);
  EXPECT_EQ(g_seen[0].code, QZ_SATCODE_FILL);
  EXPECT_EQ(g_seen[0].fill.x, 1);
  EXPECT_EQ(g_seen[0].fill.y, 2);
  EXPECT_EQ(g_seen[0].fill.width, 3);
  EXPECT_EQ(g_seen[0].fill.height, 4);
  EXPECT_EQ(g_seen[0].fill.color, 0x112233u);
  EXPECT_EQ(g_seen[1].code, QZ_SATCODE_LINE);
  EXPECT_EQ(g_seen[1].line.x1, 5);
  EXPECT_EQ(g_seen[1].line.y2, 8);
  EXPECT_EQ(g_seen[1].line.color, 0x445566u);
  EXPECT_EQ(g_seen[2].code, QZ_SATCODE_PIXEL);
  EXPECT_EQ(g_seen[2].pixel.x, 9);
  EXPECT_EQ(g_seen[2].pixel.y, 10);
  EXPECT_EQ(g_seen[2].pixel.color, 0x778899u);
  EXPECT_EQ(g_seen[3].code, QZ_SATCODE_SIZE);
  EXPECT_EQ(g_seen[3].size.width, 120);
  EXPECT_EQ(g_seen[3].size.height, 90);
  EXPECT_EQ(g_seen[4].code, QZ_SATCODE_VWAIT);
  EXPECT_FALSE(g_seen[4].message);

  // A disabled satellite is left out of the frame wait, and the caller
  // hears that one was found.
  s->enabled = 0;
  QzDisplaySatellite* other = Attach();
  g_seen.clear();
  EXPECT_EQ(NotifySatellitesFrameWait(display_), 1);
  EXPECT_EQ(CallsOf(s), 0);
  EXPECT_EQ(CallsOf(other, QZ_SATCODE_VWAIT), 1);
  // A satellite of the foreign call kind is never called.
  other->callKind = QZ_SATCALL_FOREIGN;
  g_seen.clear();
  FillDisplayRect(display_, 0, 0, 1, 1, 0, 0);
  EXPECT_EQ(CallsOf(other), 0);
  // This satellite still has enabled set to 0 and yet receives the fill: the field matters to the
  // frame wait, not to drawing messages.
  EXPECT_EQ(CallsOf(s), 1);
}

TEST_F(SatelliteTest, SatellitesRemovedDuringTheWalkDoNotStopTheOthers) {
  Behaviour removeSelf, removeNeighbour, addOne;
  QzDisplaySatellite* a = Attach(&removeSelf);
  QzDisplaySatellite* b = Attach(&removeNeighbour);
  QzDisplaySatellite* c = Attach();
  QzDisplaySatellite* d = Attach();
  // The callbacks are filled in after attaching because one of them captures c, which does not
  // exist earlier. The satellites hold pointers to the Behaviour objects, so the late assignment
  // takes effect.
  removeSelf.onCall = [](QzDisplaySatellite* s, int32_t) { RemoveDisplayHook(s); };
  removeNeighbour.onCall = [c](QzDisplaySatellite*, int32_t) { RemoveDisplayHook(c); };
  // The walk goes a, which removes itself; b, which removes c; then d. It must therefore survive
  // losing both the current record and the one right after it.
  FillDisplayRect(display_, 0, 0, 4, 4, 0, 0);
  EXPECT_EQ(CallsOf(a), 1);
  EXPECT_EQ(CallsOf(b), 1);
  EXPECT_EQ(CallsOf(c), 0);  // removed before its turn
  EXPECT_EQ(CallsOf(d), 1);
  // Only b and d are left, in that order.
  ASSERT_EQ(reinterpret_cast<QzDisplaySatellite*>(display_->satellites), b);
  EXPECT_EQ(b->next, d);
  EXPECT_EQ(d->next, nullptr);

  // A satellite attached during the walk is called in the same walk;
  // removing a record twice leaves the list alone.
  removeNeighbour.onCall = nullptr;
  QzDisplaySatellite* added = nullptr;
  addOne.onCall = [&](QzDisplaySatellite*, int32_t) {
    // Attaches once only, even if the adder is called again later. The new satellite has no
    // behaviour of its own, so the walk that picks it up comes to an end.
    if (added == nullptr)
      added = AddDisplayHook(display_, RecordHookCall, nullptr, nullptr, QZ_SATCALL_NATIVE);
  };
  QzDisplaySatellite* adder = Attach(&addOne);
  // The log identifies satellites by address alone, so entries from the first walk are dropped
  // before counting again.
  g_seen.clear();
  WriteDisplayPixel(display_, 0, 0, 0);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(CallsOf(b), 1);
  EXPECT_EQ(CallsOf(d), 1);
  EXPECT_EQ(CallsOf(adder), 1);
  EXPECT_EQ(CallsOf(added), 1);
  RemoveDisplayHook(added);
  RemoveDisplayHook(added);  // no longer attached: ignored
  RemoveDisplayHook(nullptr);
  EXPECT_EQ(adder->next, nullptr);
}

TEST_F(SatelliteTest, FreeDisplayIsRefusedWhileSatellitesAreAttached) {
  // A second display that is not the selected one is used, which leaves the fixture's display in
  // place for TearDown.
  Display* other = NewDisplayRecord();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(AddDisplay(other, ObjectID{4, nullptr}), 0);
  QzDisplaySatellite* s = Attach(nullptr, other);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(FreeDisplayObject(nullptr, other), ERR_SATFREEDISP);
  Display* found = nullptr;
  // The refusal must leave the display registered, so it can still be found until the satellite is
  // removed and the free is repeated.
  EXPECT_EQ(FindDisplay(ObjectID{4, nullptr}, &found), 0);
  RemoveDisplayHook(s);
  EXPECT_EQ(FreeDisplayObject(nullptr, other), 0);
  EXPECT_NE(FindDisplay(ObjectID{4, nullptr}, &found), 0);
}

TEST_F(SatelliteAdapterTest, RefreshByWindowHandleAndBySatellite) {
  Behaviour refresher;
  QzDisplaySatellite* a = Attach(&refresher);
  QzDisplaySatellite* b = Attach();
  EXPECT_EQ(QzRefreshDisplayByHandle(&handle_), 0);
  EXPECT_EQ(adapter_.CallCount(test::kBltBitMap), 1);
  const test::AdapterCall* blit = adapter_.LastCall(test::kBltBitMap);
  ASSERT_NE(blit, nullptr);
  EXPECT_EQ(blit->args[1], reinterpret_cast<intptr_t>(&handle_));
  EXPECT_EQ(CallsOf(a, QZ_SATCODE_FRAME), 1);
  ASSERT_EQ(CallsOf(b, QZ_SATCODE_FRAME), 1);
  // Satellites are called in attach order, so entry 0 belongs to a and entry 1 to b.
  EXPECT_EQ(g_seen[1].frame.rectWidth, 100);  // the whole display
  EXPECT_EQ(g_seen[1].frame.rectHeight, 80);

  // Any address that no display uses as its window will do as an unknown handle.
  int nobody = 0;
  EXPECT_EQ(QzRefreshDisplayByHandle(&nobody), ERR_FINDDISPLAY);
  EXPECT_EQ(QzRefreshDisplayByHandle(nullptr), ERR_FINDDISPLAY);
  // The count is still 1, so the failed lookups did not blit anything.
  EXPECT_EQ(adapter_.CallCount(test::kBltBitMap), 1);

  // A satellite refreshing its display is not called for that refresh.
  g_seen.clear();
  EXPECT_EQ(QzRefreshSatelliteDisplay(a), 0);
  EXPECT_EQ(adapter_.CallCount(test::kBltBitMap), 2);
  EXPECT_EQ(CallsOf(a), 0);
  EXPECT_EQ(CallsOf(b, QZ_SATCODE_FRAME), 1);
  // A record that no display carries; the call has to report an error instead of relying on its
  // empty display field.
  QzDisplaySatellite stale{};
  EXPECT_EQ(QzRefreshSatelliteDisplay(&stale), ERR_FINDDISPLAY);

  // Refreshing from inside its own call: the nested walk leaves it out and
  // the outer walk still calls every other satellite.
  g_seen.clear();
  refresher.onCall = [](QzDisplaySatellite* s, int32_t code) {
    if (code == QZ_SATCODE_FRAME) QzRefreshSatelliteDisplay(s);
  };
  // The outer walk calls a, whose nested refresh skips a and calls b; then the outer walk goes on
  // to b. The log reads a, b, b.
  EXPECT_EQ(QzRefreshDisplayByHandle(&handle_), 0);
  EXPECT_EQ(CallsOf(a), 1);
  EXPECT_EQ(CallsOf(b), 2);  // the nested refresh and the outer one

  // Two satellites that refresh on every call end anyway.
  Behaviour alsoRefresher;
  alsoRefresher.onCall = refresher.onCall;
  Attach(&alsoRefresher);
  g_seen.clear();
  EXPECT_EQ(QzRefreshDisplayByHandle(&handle_), 0);
  // The bounds only show that the mutual refreshing goes beyond a single walk and then ends. The
  // exact number of nested calls is deliberately left open.
  EXPECT_GT(g_seen.size(), 2u);
  EXPECT_LT(g_seen.size(), 2000u);
}

TEST_F(SatelliteTest, ResizeRequestKeepsThePositionAndPostsASizeEvent) {
  display_->x = 30;
  display_->y = 40;
  QzDisplaySatellite* a = Attach();
  QzDisplaySatellite* b = Attach();
  ASSERT_EQ(QzSatelliteResizeDisplay(a, 160, 120), 0);
  EXPECT_EQ(display_->width, 160);
  EXPECT_EQ(display_->height, 120);
  EXPECT_EQ(display_->x, 30);
  EXPECT_EQ(display_->y, 40);
  EXPECT_EQ(CallsOf(a), 0);  // it asked; the others are told
  ASSERT_EQ(CallsOf(b, QZ_SATCODE_SIZE), 1);
  // The asking satellite has no entry in the log, so index 0 is the message to b.
  EXPECT_EQ(g_seen[0].size.width, 160);
  EXPECT_EQ(g_seen[0].size.height, 120);
  std::vector<PeekedEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EVT_SIZEWINDOW);
  EXPECT_EQ(events[0].display, display_);

  EXPECT_EQ(QzSatelliteResizeDisplay(a, 0, 120), ERR_DISPLAYSIZE);
  QzDisplaySatellite stale{};
  EXPECT_EQ(QzSatelliteResizeDisplay(&stale, 10, 10), ERR_FINDDISPLAY);
  // Still the one event of the successful resize: neither the zero width nor the unattached
  // satellite posted another.
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(SatelliteTest, InputFeedReachesTheDisplayStateAndTheEventQueue) {
  QzDisplaySatellite* s = Attach();
  struct Case {
    // The meaning of the values depends on the code. Pointer rows pass x, y and then the button
    // state or wheel direction, key rows pass the key code and the pressed state, and the
    // character row passes just the character.
    int32_t code, v1, v2, v3;
    int32_t type;  // event posted, 0 none
    uint32_t value, x, y, extra1;
  };
  const Case cases[] = {
      {QZ_SATINPUT_MOVE, 11, 12, 0, 0, 0, 0, 0, 0},
      {QZ_SATINPUT_LEFT, 13, 14, 1, EVT_LEFTMOUSE, 1, 13, 14, 0},
      {QZ_SATINPUT_RIGHT, 15, 16, 1, EVT_RIGHTMOUSE, 1, 15, 16, 0},
      {QZ_SATINPUT_MIDDLE, 17, 18, 1, EVT_MIDMOUSE, 1, 17, 18, 0},
      {QZ_SATINPUT_WHEEL, 19, 20, 1, EVT_WHEELDOWN, 0, 0, 0, 0},
      {QZ_SATINPUT_WHEEL, 21, 22, 0, EVT_WHEELUP, 0, 0, 0, 0},
      {QZ_SATINPUT_KEY, 'q', 1, 0, EVT_KEY, 1, 0, 0, 'q'},
      {QZ_SATINPUT_CHAR, 'Z', 0, 0, EVT_VANILLAKEY, 1, 0, 0, 'Z'},
      {QZ_SATINPUT_DROP, 23, 24, 0, EVT_DROPFILE, 0, 23, 24, 0},
      {QZ_SATINPUT_RAWKEY, 300, 1, 0, EVT_RAWKEY, 1, 0, 0, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Emptying the queue first means that each row sees only the event it caused itself.
    FreeEvents(nullptr, -1, 1);
    ASSERT_EQ(QzSatelliteFeedInput(display_, s, c.code, c.v1, c.v2, c.v3), 0);
    std::vector<PeekedEvent> events = Events();
    if (c.type == 0) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].type, c.type);
      EXPECT_EQ(events[0].display, display_);
      EXPECT_EQ(events[0].value, c.value);
      EXPECT_EQ(events[0].x, c.x);
      EXPECT_EQ(events[0].y, c.y);
      EXPECT_EQ(events[0].extra1, c.extra1);
    }
    // Relies on the numbering: the pointer codes run up to QZ_SATINPUT_WHEEL and all others lie
    // above it. A pointer code added with a higher number would slip past this check.
    if (c.code <= QZ_SATINPUT_WHEEL) {  // the pointer's last position
      EXPECT_EQ(display_->input.lastMouseX, c.v1);
      EXPECT_EQ(display_->input.lastMouseY, c.v2);
    }
  }
  // The rows above send presses and no releases, so the buttons and keys are still down after the
  // loop.
  EXPECT_EQ(display_->input.pointerMoved, 1u);
  EXPECT_GT(display_->input.pointerMovedTime, 0.0);
  EXPECT_EQ(display_->input.mouseLeft, 1);
  EXPECT_EQ(display_->input.mouseRight, 1);
  EXPECT_EQ(display_->input.mouseMid, 1);
  EXPECT_EQ(display_->input.keyState['q'], 1);
  // Both tables share one array, with raw codes offset by kKeyCodeCount. Raw code 300 therefore
  // lands at kKeyCodeCount + 300 and leaves plain index 300 at 0.
  EXPECT_EQ(display_->input.keyState[kKeyCodeCount + 300], 1);
  EXPECT_EQ(display_->input.keyState[300], 0);  // the raw table is the second one

  // Key codes outside the tables write nothing but are still posted.
  FreeEvents(nullptr, -1, 1);
  // Unchecked, each of these codes would reach into the neighbouring table: kKeyCodeCount is the
  // first raw slot, and raw code -1 would be the last plain slot.
  EXPECT_EQ(QzSatelliteFeedInput(display_, s, QZ_SATINPUT_KEY, kKeyCodeCount, 1, 0), 0);
  EXPECT_EQ(QzSatelliteFeedInput(display_, s, QZ_SATINPUT_RAWKEY, -1, 1, 0), 0);
  EXPECT_EQ(Events().size(), 2u);
  EXPECT_EQ(QzSatelliteFeedInput(display_, s, 42, 0, 0, 0), ERR_WRONGUSAGE);

  // Only a display that carries the satellite takes its input.
  FreeEvents(nullptr, -1, 1);
  Display* other = NewDisplayRecord();
  ASSERT_EQ(AddDisplay(other, ObjectID{5, nullptr}), 0);
  // This display is registered but does not carry s, while the stranger below is not registered at
  // all. Both get the same error.
  EXPECT_EQ(QzSatelliteFeedInput(other, s, QZ_SATINPUT_LEFT, 1, 1, 1), ERR_FINDDISPLAY);
  Display stranger{};
  EXPECT_EQ(QzSatelliteFeedInput(&stranger, s, QZ_SATINPUT_LEFT, 1, 1, 1), ERR_FINDDISPLAY);
  // While host calls are blocked they are ignored.
  SetSatelliteHostCallsBlocked(true);
  // This is a release, while the left button is still down from the loop. The later check that
  // mouseLeft is still 1 therefore shows that the input was dropped, although the call answers 0.
  EXPECT_EQ(QzSatelliteFeedInput(display_, s, QZ_SATINPUT_LEFT, 1, 1, 0), 0);
  EXPECT_EQ(QzRefreshSatelliteDisplay(s), 0);
  EXPECT_EQ(QzSatelliteResizeDisplay(s, 10, 10), 0);
  // The block is a global switch, so it has to be lifted again before other tests make host calls.
  SetSatelliteHostCallsBlocked(false);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(display_->input.mouseLeft, 1);
  EXPECT_EQ(display_->width, 100);
}

// The display commands a script calls, with a satellite attached.
class SatelliteScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    // Build can fail with a fatal assertion of its own, which would otherwise end only Build and
    // let SetUp carry on with a half-built runtime.
    ASSERT_NO_FATAL_FAILURE(runtime.Build());
    ASSERT_EQ(runtime.OpenLibraries({&kEventLibrary, &kDisplayLibrary}), 0);
    vm = runtime.vm;
  }
  void TearDown() override {
    runtime.TearDown();
    vm = nullptr;
  }
  // Calls a display command with a number or an options table of numbers.
  int Call(const char* name, std::initializer_list<std::pair<const char*, double>> options,
           std::initializer_list<double> numbers = {}) {
    // Clears the results or the error message that the previous call left on the stack.
    VmSetTop(vm, 0);
    std::string lower(name);
    // Commands are looked up in the globals under lower-case names. The cast to unsigned char is
    // needed because std::tolower is undefined for negative char values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    VmPushString(vm, lower.c_str());
    VmGetTable(vm, VM_GLOBALSINDEX);
    int args = 0;
    // Numbers go first and the table last, which fixes the argument order: an id followed by its
    // options, as in the call that creates display 2.
    for (double n : numbers) {
      VmPushNumber(vm, n);
      ++args;
    }
    // With no options the command gets no table at all, rather than an empty one.
    if (options.size() != 0) {
      VmNewTable(vm);
      for (const auto& [key, value] : options) {
        VmPushString(vm, key);
        VmPushNumber(vm, value);
        // With the key and value on top, the table is at -3. The call pops both, so the table is
        // back on top for the next pair.
        VmSetTable(vm, -3);
      }
      ++args;
    }
    return VmPCall(vm, args, VM_MULTRET, 0);
  }
  // The error code is dropped; a null result is how the test recognises a display that does not
  // exist.
  Display* Find(int id) {
    Display* d = nullptr;
    FindDisplay(ObjectID{id, nullptr}, &d);
    return d;
  }
  test::TestRuntime runtime;
  VmState* vm = nullptr;
};

TEST_F(SatelliteScriptTest, DisplayCommandsTellSatellitesTheNewSizeAndFreeDisplayRefuses) {
  ASSERT_EQ(Call("CreateDisplay", {}, {1}), 0);
  ASSERT_EQ(Call("CreateDisplay", {{"width", 320}, {"height", 200}}, {2}), 0);
  Display* d = Find(2);
  ASSERT_NE(d, nullptr);
  SelectDisplayObject(d, true);
  QzDisplaySatellite* s = AddDisplayHook(d, RecordHookCall, nullptr, nullptr, QZ_SATCALL_NATIVE);
  ASSERT_NE(s, nullptr);

  // A new scale size alone, then a new size (seen through the scale size).
  ASSERT_EQ(Call("SetDisplayAttributes", {{"scalemode", 1}, {"scalewidth", 640}, {"scaleheight", 400}}), 0);
  ASSERT_EQ(CallsOf(s, QZ_SATCODE_SIZE), 1);
  EXPECT_EQ(g_seen.back().size.width, 640);
  EXPECT_EQ(g_seen.back().size.height, 400);
  ASSERT_EQ(Call("SetDisplayAttributes", {{"width", 300}}), 0);
  // The display's width changed while the scale size stayed the same, and the satellite still gets
  // a second size message.
  EXPECT_EQ(CallsOf(s, QZ_SATCODE_SIZE), 2);
  // Unchanged options tell nobody.
  ASSERT_EQ(Call("SetDisplayAttributes", {{"width", 300}}), 0);
  EXPECT_EQ(CallsOf(s, QZ_SATCODE_SIZE), 2);
  // Under the scaling engine the new size is the scale size.
  ASSERT_EQ(Call("ChangeDisplaySize", {}, {200, 100}), 0);
  EXPECT_EQ(CallsOf(s, QZ_SATCODE_SIZE), 3);
  // The 200 by 100 request went into the scale size, so the width remains the 300 set earlier.
  EXPECT_EQ(d->width, 300);
  EXPECT_EQ(d->scaleWidth, 200);
  EXPECT_EQ(d->scaleHeight, 100);

  // Display 2 is still selected, and that is reported ahead of the attached satellite. Selecting
  // display 1 next removes this cause, so the second attempt is refused because of the satellite.
  EXPECT_EQ(Call("FreeDisplay", {}, {2}), ERR_FREEADISPLAY);
  SelectDisplayObject(Find(1), true);
  EXPECT_EQ(Call("FreeDisplay", {}, {2}), ERR_SATFREEDISP);
  EXPECT_EQ(Find(2), d);
  RemoveDisplayHook(s);
  EXPECT_EQ(Call("FreeDisplay", {}, {2}), 0);
  EXPECT_EQ(Find(2), nullptr);
}

TEST_F(SatelliteTest, AttachSweepsAllocationFailuresCleanly) {
  // The result must be above 0, so the test cannot pass without an allocation failure having been
  // exercised. ERR_MEM is the only error listed as acceptable.
  EXPECT_GT(test::SweepAllocationFailures(
                [&] {
                  DisplaySatellite* out = nullptr;
                  if (const int err = AttachSatellite(display_, RecordHookCall, nullptr, nullptr, 0, &out)) {
                    // A failed attach must not leave a partly built record in the display's list.
                    EXPECT_EQ(display_->satellites, nullptr);
                    return err;
                  }
                  // A successful run detaches its satellite, so the body can be run repeatedly and
                  // starts from an empty list each time.
                  RemoveDisplayHook(reinterpret_cast<QzDisplaySatellite*>(out));
                  return 0;
                },
                {ERR_MEM}),
            0);
  EXPECT_EQ(display_->satellites, nullptr);
}

}  // namespace
}  // namespace qz
