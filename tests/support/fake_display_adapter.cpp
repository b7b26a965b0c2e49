/*
 * Plays the part of a display adapter for tests, with no real display behind it. The free
 * functions fill an adapter record's operation table; each logs its arguments with the active fake
 * and answers from preset results, counted failures, or bitmaps and pixel blocks kept in memory.
 * They get no pointer to their fake, so they reach it through one global that Install sets and
 * Uninstall clears. A test therefore builds a fake, sets up its answers, installs it, runs the
 * code under test and then looks at the logged calls.
 */
#include "support/fake_display_adapter.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace qz::test {

namespace {

// One fake at a time receives the calls: the one installed last. It is not owned here.
FakeDisplayAdapter* g_active = nullptr;

// Indexed directly by slot number. Slots count from 1, so the empty first entry takes index 0, and
// the order must follow the slot numbers or AdapterSlotName returns the wrong name.
const char* const kSlotNames[QZ_DISPLAYADAPTER_OPCOUNT + 1] = {
    "",
    "HandleEvents",
    "WaitEvents",
    "ForceEventLoopIteration",
    "Sleep",
    "VWait",
    "DetermineBorderSizes",
    "OpenDisplay",
    "CloseDisplay",
    "ChangeBufferSize",
    "ShowHideDisplay",
    "SizeMoveDisplay",
    "SetDisplayTitle",
    "ActivateDisplay",
    "SetDisplayAttributes",
    "CreatePointer",
    "FreePointer",
    "SetPointer",
    "ShowHidePointer",
    "MovePointer",
    "GetMousePos",
    "GetQualifiers",
    "BltBitMap",
    "RectFill",
    "WritePixel",
    "Line",
    "GetMonitorInfo",
    "FreeMonitorInfo",
    "GrabScreenPixels",
    "FreeGrabScreenPixels",
    "AdapterMainLoop",
    "BeginDoubleBuffer",
    "EndDoubleBuffer",
    "Flip",
    "Cls",
    "AllocVideoBitMap",
    "FreeVideoBitMap",
    "ReadVideoPixels",
    "FreeVideoPixels",
    "DoVideoBitMapMethod",
    "AllocBitMap",
    "FreeBitMap",
    "LockBitMap",
    "UnLockBitMap",
    "GetBitMapAttr",
};

// Bytes per pixel of a format number; whatever lies outside 0 to 9, negative numbers included,
// takes 4.
int BytesOf(int32_t format) {
  if (format >= 0 && format <= 7) return 2;
  if (format == 8 || format == 9) return 3;
  return 4;
}

// Lets pointers share one argument list with plain numbers. The log keeps the address only, so
// what it pointed to may be gone by the time a test reads the entry.
intptr_t W(const void* p) { return reinterpret_cast<intptr_t>(p); }

// Dereferences without a check, so a thunk may use it only after QZ_FAKE_GUARD.
FakeDisplayAdapter& A() { return *g_active; }

// Every thunk reports to the active fake; with none active it answers 0.
#define QZ_FAKE_GUARD(zero) \
  if (g_active == nullptr) return zero

// The pattern most slots follow: guard, log, then the result preset for the slot, or 0 when none
// is set. Parameters the fake does not act on still reach the log, where a test can check them.
int HandleEvents(void* state, uint32_t flags, intptr_t reserved) {
  QZ_FAKE_GUARD(0);
  A().Log(kHandleEvents, {W(state), static_cast<intptr_t>(flags), reserved});
  return static_cast<int>(A().Result(kHandleEvents));
}
// `out` is logged as an address but not written, so the caller's variable keeps its value.
int WaitEvents(void* state, uint32_t flags, intptr_t* out) {
  QZ_FAKE_GUARD(0);
  A().Log(kWaitEvents, {W(state), static_cast<intptr_t>(flags), W(out)});
  return static_cast<int>(A().Result(kWaitEvents));
}
int ForceEventLoopIteration(intptr_t reserved) {
  QZ_FAKE_GUARD(0);
  A().Log(kForceEventLoopIteration, {reserved});
  return static_cast<int>(A().Result(kForceEventLoopIteration));
}
// Returns at once; the requested time is only logged, which keeps tests fast.
int Sleep(void* state, int32_t ms) {
  QZ_FAKE_GUARD(0);
  A().Log(kSleep, {W(state), ms});
  return static_cast<int>(A().Result(kSleep));
}
int VWait(void* handle, const QzAdapterTag* tags, intptr_t argument) {
  QZ_FAKE_GUARD(0);
  A().Log(kVWait, {W(handle), W(tags), argument});
  return static_cast<int>(A().Result(kVWait));
}
int DetermineBorderSizes(void* handle, int32_t* l, int32_t* r, int32_t* t, int32_t* b) {
  QZ_FAKE_GUARD(0);
  A().Log(kDetermineBorderSizes, {W(handle), W(l), W(r), W(t), W(b)});
  // Each output may be null and is then skipped. The values in borders_ are in the order of the
  // parameters.
  if (l) *l = A().borders_[0];
  if (r) *r = A().borders_[1];
  if (t) *t = A().borders_[2];
  if (b) *b = A().borders_[3];
  return static_cast<int>(A().Result(kDetermineBorderSizes));
}
void* OpenDisplay(const char* title, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t style,
                  const QzAdapterTag* tags) {
  QZ_FAKE_GUARD(nullptr);
  // The title's text is stored beside its address, because the caller's string may not outlive the
  // call. A null title becomes an empty text, as a std::string cannot be built from null.
  A().Log(kOpenDisplay, {W(title), x, y, w, h, static_cast<intptr_t>(style), W(tags)}, title ? title : "");
  // The call is logged before the failure is looked up, so failed attempts count in CallCount too.
  if (A().ConsumeFailure(kOpenDisplay)) return nullptr;
  return A().NewHandle();
}
int CloseDisplay(void* handle) {
  QZ_FAKE_GUARD(0);
  A().Log(kCloseDisplay, {W(handle)});
  return static_cast<int>(A().Result(kCloseDisplay));
}
int ChangeBufferSize(void* handle, int32_t w, int32_t h, intptr_t r1, intptr_t r2) {
  QZ_FAKE_GUARD(0);
  A().Log(kChangeBufferSize, {W(handle), w, h, r1, r2});
  return static_cast<int>(A().Result(kChangeBufferSize));
}
int ShowHideDisplay(void* handle, int32_t show, intptr_t r) {
  QZ_FAKE_GUARD(0);
  A().Log(kShowHideDisplay, {W(handle), show, r});
  return static_cast<int>(A().Result(kShowHideDisplay));
}
int SizeMoveDisplay(void* handle, int32_t x, int32_t y, int32_t w, int32_t h, intptr_t r1, intptr_t r2) {
  QZ_FAKE_GUARD(0);
  A().Log(kSizeMoveDisplay, {W(handle), x, y, w, h, r1, r2});
  return static_cast<int>(A().Result(kSizeMoveDisplay));
}
int SetDisplayTitle(void* handle, const char* title) {
  QZ_FAKE_GUARD(0);
  A().Log(kSetDisplayTitle, {W(handle), W(title)}, title ? title : "");
  return static_cast<int>(A().Result(kSetDisplayTitle));
}
int ActivateDisplay(void* handle, int32_t flag) {
  QZ_FAKE_GUARD(0);
  A().Log(kActivateDisplay, {W(handle), flag});
  return static_cast<int>(A().Result(kActivateDisplay));
}
int SetDisplayAttributes(void* handle, const QzAdapterTag* tags, void* handle2) {
  QZ_FAKE_GUARD(0);
  A().Log(kSetDisplayAttributes, {W(handle), W(tags), W(handle2)});
  return static_cast<int>(A().Result(kSetDisplayAttributes));
}
void* CreatePointer(const uint32_t* pixels, int32_t w, int32_t h, int32_t hx, int32_t hy, intptr_t r) {
  QZ_FAKE_GUARD(nullptr);
  A().Log(kCreatePointer, {W(pixels), w, h, hx, hy, r});
  if (A().ConsumeFailure(kCreatePointer)) return nullptr;
  return A().NewHandle();
}
void FreePointer(void* pointer) {
  // The empty argument makes the guard a bare return, as a void function needs.
  QZ_FAKE_GUARD();
  A().Log(kFreePointer, {W(pointer)});
}
int SetPointer(void* handle, int32_t kind, void* pointer) {
  QZ_FAKE_GUARD(0);
  A().Log(kSetPointer, {W(handle), kind, W(pointer)});
  return static_cast<int>(A().Result(kSetPointer));
}
int ShowHidePointer(void* handle, int32_t show) {
  QZ_FAKE_GUARD(0);
  A().Log(kShowHidePointer, {W(handle), show});
  return static_cast<int>(A().Result(kShowHidePointer));
}
int MovePointer(void* handle, int32_t x, int32_t y) {
  QZ_FAKE_GUARD(0);
  A().Log(kMovePointer, {W(handle), x, y});
  return static_cast<int>(A().Result(kMovePointer));
}
int GetMousePos(void* handle, int32_t* x, int32_t* y) {
  QZ_FAKE_GUARD(0);
  A().Log(kGetMousePos, {W(handle), W(x), W(y)});
  if (x) *x = A().mouseX_;
  if (y) *y = A().mouseY_;
  return static_cast<int>(A().Result(kGetMousePos));
}
uint32_t GetQualifiers(void* handle, intptr_t r) {
  QZ_FAKE_GUARD(0);
  A().Log(kGetQualifiers, {W(handle), r});
  // Comes from qualifiers_ and not from the preset results, so a result set for this slot has no
  // effect.
  return A().qualifiers_;
}
int BltBitMap(void* source, void* handle, const QzAdapterBlit* blit, uint32_t flags, intptr_t r) {
  QZ_FAKE_GUARD(0);
  A().Log(kBltBitMap, {W(source), W(handle), W(blit), static_cast<intptr_t>(flags), r});
  // The fake copies no pixels itself; a test that needs them does it in onBlit. The hook runs
  // inside the call, while the caller's blit record is still there to read.
  if (A().onBlit && blit != nullptr) A().onBlit(handle, *blit, flags, r);
  return static_cast<int>(A().Result(kBltBitMap));
}
int RectFill(void* target, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color, uint32_t flags) {
  QZ_FAKE_GUARD(0);
  A().Log(kRectFill, {W(target), x, y, w, h, static_cast<intptr_t>(color), static_cast<intptr_t>(flags)});
  // The hook does not receive `flags`; a test that cares about them finds them in the log.
  if (A().onFill) A().onFill(target, x, y, w, h, color);
  return static_cast<int>(A().Result(kRectFill));
}
int WritePixel(void* target, int32_t x, int32_t y, uint32_t color, uint32_t flags) {
  QZ_FAKE_GUARD(0);
  A().Log(kWritePixel, {W(target), x, y, static_cast<intptr_t>(color), static_cast<intptr_t>(flags)});
  return static_cast<int>(A().Result(kWritePixel));
}
int Line(void* target, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, uint32_t flags) {
  QZ_FAKE_GUARD(0);
  A().Log(kLine, {W(target), x1, y1, x2, y2, static_cast<intptr_t>(color), static_cast<intptr_t>(flags)});
  return static_cast<int>(A().Result(kLine));
}
int GetMonitorInfo(int32_t kind, int32_t monitor, void** out, intptr_t r) {
  QZ_FAKE_GUARD(0);
  A().Log(kGetMonitorInfo, {kind, monitor, W(out), r});
  // Kind 0 asks for the rectangles and kind 1 for the modes. `*out` stays null for another kind,
  // an empty list or a counted failure, while the return value comes from the preset results in
  // each case. The array still belongs to the fake and is replaced by the next SetMonitors.
  if (out != nullptr) {
    *out = nullptr;
    if (!A().ConsumeFailure(kGetMonitorInfo)) {
      if (kind == 0 && !A().monitorRects_.empty()) *out = A().monitorRects_.data();
      if (kind == 1 && !A().monitorModes_.empty()) *out = A().monitorModes_.data();
    }
  }
  return static_cast<int>(A().Result(kGetMonitorInfo));
}
void FreeMonitorInfo(int32_t kind, void* array) {
  QZ_FAKE_GUARD();
  // Only logged, because GetMonitorInfo lends out the fake's own arrays and there is nothing to
  // free.
  A().Log(kFreeMonitorInfo, {kind, W(array)});
}
void* GrabScreenPixels(void* handle, int32_t x, int32_t y, int32_t w, int32_t h, intptr_t r1, intptr_t r2) {
  QZ_FAKE_GUARD(nullptr);
  A().Log(kGrabScreenPixels, {W(handle), x, y, w, h, r1, r2});
  // The failure is tested first, so a call with an empty size uses one up as well.
  if (A().ConsumeFailure(kGrabScreenPixels) || w <= 0 || h <= 0) return nullptr;
  auto* p =
      static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * static_cast<size_t>(w) * static_cast<size_t>(h)));
  if (p == nullptr) return nullptr;
  // The whole block gets one colour, whatever the position asked for, with rows of exactly `w`
  // pixels.
  for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h); ++i) p[i] = A().grabColor_;
  // Remembered so that the free functions can recognise the block and the destructor can release
  // it if the caller never does.
  A().handedOut_.insert(p);
  return p;
}
void FreeGrabScreenPixels(void* pixels) {
  QZ_FAKE_GUARD();
  A().Log(kFreeGrabScreenPixels, {W(pixels)});
  // Only a block still on record reaches free(); an unknown pointer or a second free is logged and
  // otherwise ignored. The record is shared with ReadVideoPixels.
  if (A().handedOut_.erase(pixels) != 0) std::free(pixels);
}
int AdapterMainLoop(void* state, QzAdapterMainCallback run) {
  QZ_FAKE_GUARD(0);
  A().Log(kAdapterMainLoop, {W(state), reinterpret_cast<intptr_t>(run)});
  // The callback runs to its end inside this call and its return value is passed on; preset
  // results are not used here.
  return run != nullptr ? run(state) : 0;
}
int BeginDoubleBuffer(void* handle, intptr_t r) {
  QZ_FAKE_GUARD(0);
  A().Log(kBeginDoubleBuffer, {W(handle), r});
  return static_cast<int>(A().Result(kBeginDoubleBuffer));
}
int EndDoubleBuffer(void* handle, intptr_t r) {
  QZ_FAKE_GUARD(0);
  A().Log(kEndDoubleBuffer, {W(handle), r});
  return static_cast<int>(A().Result(kEndDoubleBuffer));
}
int Flip(void* handle, const QzAdapterTag* tags) {
  QZ_FAKE_GUARD(0);
  // The tag list lives only for the call: its pairs are logged after the
  // handle and the list's address.
  std::vector<intptr_t> args{W(handle), W(tags)};
  // Tag 0 ends the list. One pair with tag 3 and value 9 gives the four words handle, list
  // address, 3, 9; a null list gives just the first two.
  for (const QzAdapterTag* t = tags; t != nullptr && t->tag != 0; ++t) {
    args.push_back(static_cast<intptr_t>(t->tag));
    args.push_back(static_cast<intptr_t>(t->value));
  }
  A().Log(kFlip, std::move(args));
  return static_cast<int>(A().Result(kFlip));
}
int Cls(void* handle, uint32_t color, intptr_t r) {
  QZ_FAKE_GUARD(0);
  A().Log(kCls, {W(handle), static_cast<intptr_t>(color), r});
  return static_cast<int>(A().Result(kCls));
}
void* AllocVideoBitMap(int32_t w, int32_t h, uint32_t flags, int32_t* sync, const QzAdapterTag* extra) {
  QZ_FAKE_GUARD(nullptr);
  A().Log(kAllocVideoBitMap, {w, h, static_cast<intptr_t>(flags), W(sync), W(extra)});
  if (A().ConsumeFailure(kAllocVideoBitMap)) return nullptr;
  // `extra` is not passed on, because its tag numbers have their own meaning here. The bitmap thus
  // gets its own zeroed storage. A width or height of 0 or less gives a null handle, which Find
  // does not know, so null is returned.
  void* handle = A().NewBitmap(0, w, h, true, nullptr);
  if (FakeBitmap* b = A().Find(handle)) {
    b->syncWord = sync;
    // Flag 1: the picture keeps the alpha bytes of its pixels.
    b->videoAlpha = (flags & 1) != 0;
    // Tag 1: ARGB words to start from (rows back to back), kept as they are
    // in the 32-bit formats.
    for (const QzAdapterTag* t = extra; t != nullptr && t->tag != 0; ++t) {
      // The pixels are taken as 32-bit words, so the tag is skipped for formats of 2 or 3 bytes
      // per pixel.
      if (t->tag != 1 || t->value == 0 || b->bytesPerPixel != 4) continue;
      const auto* argb = reinterpret_cast<const uint32_t*>(t->value);
      // Copied row by row because the bitmap's rows are padded to four pixels: at width 5 a source
      // row has 20 bytes, but the rows of the bitmap start 32 bytes apart.
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(b->pixels + static_cast<size_t>(b->pitch) * y, argb + static_cast<size_t>(w) * y,
                    static_cast<size_t>(w) * 4);
    }
  }
  return handle;
}
void FreeVideoBitMap(void* bitmap) {
  QZ_FAKE_GUARD();
  A().Log(kFreeVideoBitMap, {W(bitmap)});
  A().DeleteBitmap(bitmap);
}
void* ReadVideoPixels(void* bitmap, const QzAdapterTag* tags) {
  QZ_FAKE_GUARD(nullptr);
  A().Log(kReadVideoPixels, {W(bitmap), W(tags)});
  FakeBitmap* b = A().Find(bitmap);
  // An unknown bitmap is turned away first and does not use up a counted failure.
  if (b == nullptr || A().ConsumeFailure(kReadVideoPixels)) return nullptr;
  // Here the tags carry answers back: each value is the address of an int32_t that receives the
  // alpha flag (tag 1) or the format (tag 2).
  for (const QzAdapterTag* t = tags; t != nullptr && t->tag != 0; ++t) {
    if (t->tag == 1) *reinterpret_cast<int32_t*>(t->value) = b->videoAlpha ? 1 : 0;
    if (t->tag == 2) *reinterpret_cast<int32_t*>(t->value) = b->format;
  }
  const size_t row = static_cast<size_t>(b->width) * static_cast<size_t>(b->bytesPerPixel);
  auto* out = static_cast<uint8_t*>(std::malloc(row * static_cast<size_t>(b->height) + 1));
  if (out == nullptr) return nullptr;
  // Drops the padding, so the caller gets rows back to back, `row` bytes each.
  for (int32_t y = 0; y < b->height; ++y)
    std::memcpy(out + row * y, b->pixels + static_cast<size_t>(b->pitch) * y, row);
  A().handedOut_.insert(out);
  return out;
}
void FreeVideoPixels(void* pixels) {
  QZ_FAKE_GUARD();
  A().Log(kFreeVideoPixels, {W(pixels)});
  if (A().handedOut_.erase(pixels) != 0) std::free(pixels);
}
intptr_t DoVideoBitMapMethod(void* bitmap, int32_t method, intptr_t argument) {
  QZ_FAKE_GUARD(0);
  A().Log(kDoVideoBitMapMethod, {W(bitmap), method, argument});
  // Passed on at full width, without the cast to int of most slots, so a test can preset a
  // pointer-sized answer.
  return A().Result(kDoVideoBitMapMethod);
}
// `clear` is only logged: storage the fake allocates starts at zero either way, and pixels
// supplied through a tag are left as they are.
void* AllocBitMap(int32_t kind, int32_t w, int32_t h, int32_t clear, const QzAdapterTag* tags) {
  QZ_FAKE_GUARD(nullptr);
  A().Log(kAllocBitMap, {kind, w, h, clear, W(tags)});
  if (A().ConsumeFailure(kAllocBitMap)) return nullptr;
  return A().NewBitmap(kind, w, h, false, tags);
}
void FreeBitMap(void* bitmap) {
  QZ_FAKE_GUARD();
  A().Log(kFreeBitMap, {W(bitmap)});
  A().DeleteBitmap(bitmap);
}
intptr_t LockBitMap(void* bitmap, int32_t write, QzAdapterLockRecord* record, intptr_t r) {
  QZ_FAKE_GUARD(0);
  A().Log(kLockBitMap, {W(bitmap), write, W(record), r});
  FakeBitmap* b = A().Find(bitmap);
  if (b == nullptr || record == nullptr || A().ConsumeFailure(kLockBitMap)) return 0;
  record->pixels = b->pixels;
  // Counted in pixels for kind 0 and in bytes for the other kinds. A 4-byte bitmap of width 5 has
  // a pitch of 32 and so reports 8.
  record->rowLength = b->kind == 0 ? b->pitch / b->bytesPerPixel : b->pitch;
  record->adapterWord1 = 0;
  record->adapterWord2 = 0;
  record->width = b->width;
  record->height = b->height;
  // Locks are counted, so one bitmap can be locked several times; each needs its own UnLockBitMap
  // before OutstandingLocks is back at 0.
  ++b->locks;
  // The bitmap's address serves as the lock value, which is how UnLockBitMap finds the bitmap
  // again.
  return W(b);
}
void UnLockBitMap(intptr_t lock) {
  QZ_FAKE_GUARD();
  A().Log(kUnLockBitMap, {lock});
  // A lock of 0, or one whose bitmap has been freed, matches nothing and is only logged.
  if (FakeBitmap* b = A().Find(reinterpret_cast<void*>(lock))) --b->locks;
}
intptr_t GetBitMapAttr(void* bitmap, int32_t attribute, intptr_t r) {
  QZ_FAKE_GUARD(0);
  A().Log(kGetBitMapAttr, {W(bitmap), attribute, r});
  FakeBitmap* b = A().Find(bitmap);
  if (b == nullptr) return 0;
  // Size and pitch come from the bitmap itself; other attributes take the slot's preset result,
  // the same for all bitmaps.
  switch (attribute) {
    case 0: return b->width;
    case 1: return b->height;
    case QZ_BITMAPATTR_PITCH: return b->pitch;
    default: return A().Result(kGetBitMapAttr);
  }
}

#undef QZ_FAKE_GUARD

}  // namespace

// A number outside the table gives an empty string, so the result can be printed without a check.
const char* AdapterSlotName(int slot) {
  return (slot >= 1 && slot <= QZ_DISPLAYADAPTER_OPCOUNT) ? kSlotNames[slot] : "";
}

// Fills the record but does not install it. The record holds `this` and Install hands out its
// address, so the fake must stay where it was built.
FakeDisplayAdapter::FakeDisplayAdapter(uint32_t flags, uint32_t drawCaps, int32_t pixelFormat) {
  record_.callKind = QZ_ADAPTERCALL_NATIVE;
  record_.flags = flags;
  record_.drawCaps = drawCaps;
  record_.pixelFormat = pixelFormat;
  record_.plugin = this;
  // Assigned by name, so the order of these lines is free. A new operation needs a thunk, a line
  // here and an entry in kSlotNames.
  QzDisplayAdapterOps& o = record_.ops;
  o.HandleEvents = HandleEvents;
  o.WaitEvents = WaitEvents;
  o.ForceEventLoopIteration = ForceEventLoopIteration;
  o.Sleep = Sleep;
  o.VWait = VWait;
  o.DetermineBorderSizes = DetermineBorderSizes;
  o.OpenDisplay = OpenDisplay;
  o.CloseDisplay = CloseDisplay;
  o.ChangeBufferSize = ChangeBufferSize;
  o.ShowHideDisplay = ShowHideDisplay;
  o.SizeMoveDisplay = SizeMoveDisplay;
  o.SetDisplayTitle = SetDisplayTitle;
  o.ActivateDisplay = ActivateDisplay;
  o.SetDisplayAttributes = SetDisplayAttributes;
  o.CreatePointer = CreatePointer;
  o.FreePointer = FreePointer;
  o.SetPointer = SetPointer;
  o.ShowHidePointer = ShowHidePointer;
  o.MovePointer = MovePointer;
  o.GetMousePos = GetMousePos;
  o.GetQualifiers = GetQualifiers;
  o.BltBitMap = BltBitMap;
  o.RectFill = RectFill;
  o.WritePixel = WritePixel;
  o.Line = Line;
  o.GetMonitorInfo = GetMonitorInfo;
  o.FreeMonitorInfo = FreeMonitorInfo;
  o.GrabScreenPixels = GrabScreenPixels;
  o.FreeGrabScreenPixels = FreeGrabScreenPixels;
  o.AdapterMainLoop = AdapterMainLoop;
  o.BeginDoubleBuffer = BeginDoubleBuffer;
  o.EndDoubleBuffer = EndDoubleBuffer;
  o.Flip = Flip;
  o.Cls = Cls;
  o.AllocVideoBitMap = AllocVideoBitMap;
  o.FreeVideoBitMap = FreeVideoBitMap;
  o.ReadVideoPixels = ReadVideoPixels;
  o.FreeVideoPixels = FreeVideoPixels;
  o.DoVideoBitMapMethod = DoVideoBitMapMethod;
  o.AllocBitMap = AllocBitMap;
  o.FreeBitMap = FreeBitMap;
  o.LockBitMap = LockBitMap;
  o.UnLockBitMap = UnLockBitMap;
  o.GetBitMapAttr = GetBitMapAttr;
}

FakeDisplayAdapter::~FakeDisplayAdapter() {
  // Comes first so that the stored adapter does not point at a record about to vanish.
  Uninstall();
  for (void* p : handedOut_) std::free(p);
}

void FakeDisplayAdapter::Install() {
  // Saved on the first Install only; a repeated call would otherwise take the fake's own record
  // for the previous adapter, and Uninstall would put that back.
  if (!installed_) previous_ = GetDisplayAdapter();
  StoreDisplayAdapter(&record_);
  g_active = this;
  installed_ = true;
}

void FakeDisplayAdapter::Uninstall() {
  if (!installed_) return;
  // Puts the old adapter back only while this record is the current one, so an adapter stored
  // later is not displaced. The same holds for g_active below.
  if (GetDisplayAdapter() == &record_) StoreDisplayAdapter(previous_);
  if (g_active == this) g_active = nullptr;
  installed_ = false;
}

void FakeDisplayAdapter::Unbind(int slot) {
  if (slot < 1 || slot > QZ_DISPLAYADAPTER_OPCOUNT) return;
  // Treats the table as an array of pointers, which relies on its members being function pointers
  // in slot order. Slot 4, for instance, clears entry 3.
  void** slots = reinterpret_cast<void**>(&record_.ops);
  slots[slot - 1] = nullptr;
  Restore();
}

// Stores the record again after a change to it, but only while it is the current adapter; before
// Install the change simply waits in the record. Entries cleared by Unbind stay cleared.
void FakeDisplayAdapter::Restore() {
  if (installed_ && GetDisplayAdapter() == &record_) StoreDisplayAdapter(&record_);
}

// An empty list gets no end entry and stays empty, so GetMonitorInfo answers null for it. Two
// monitors make an array of three entries.
void FakeDisplayAdapter::SetMonitors(std::vector<QzAdapterMonitorRect> rects,
                                     std::vector<QzAdapterMonitorMode> modes) {
  monitorRects_ = std::move(rects);
  monitorModes_ = std::move(modes);
  // Each array ends with an entry whose width or height is 0.
  if (!monitorRects_.empty()) monitorRects_.push_back({0, 0, 0, 0});
  if (!monitorModes_.empty()) monitorModes_.push_back({0, 0, 0});
}

int FakeDisplayAdapter::CallCount(int slot) const {
  int n = 0;
  for (const AdapterCall& c : calls_) n += c.slot == slot;
  return n;
}

// Searches from the newest call back and returns null when the slot was not called. The result
// points at the log's own entry, not at a copy.
const AdapterCall* FakeDisplayAdapter::LastCall(int slot) const {
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
    if (it->slot == slot) return &*it;
  return nullptr;
}

// Adds up the bitmaps that still exist; freeing a locked bitmap takes its locks out of the sum.
int FakeDisplayAdapter::OutstandingLocks() const {
  int n = 0;
  for (const auto& [handle, b] : bitmaps_) n += b->locks;
  return n;
}

// Looks the address up without following it, so null, foreign and already freed handles give null.
FakeBitmap* FakeDisplayAdapter::Find(const void* handle) {
  auto it = bitmaps_.find(const_cast<void*>(handle));
  return it == bitmaps_.end() ? nullptr : it->second.get();
}

FakeDisplayAdapter* FakeDisplayAdapter::Active() { return g_active; }

void FakeDisplayAdapter::Log(int slot, std::vector<intptr_t> args, std::string text) {
  calls_.push_back(AdapterCall{slot, std::move(args), std::move(text)});
}

// A preset result is not used up: it answers each later call of the slot until it is changed.
intptr_t FakeDisplayAdapter::Result(int slot) const {
  auto it = results_.find(slot);
  return it == results_.end() ? 0 : it->second;
}

// Takes one off the slot's failure count and tells the caller to fail. A count of 2 makes the next
// two calls fail and lets the third through. Slots that do not ask here ignore their count.
bool FakeDisplayAdapter::ConsumeFailure(int slot) {
  auto it = failures_.find(slot);
  if (it == failures_.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

void* FakeDisplayAdapter::NewBitmap(int32_t kind, int32_t width, int32_t height, bool video,
                                    const QzAdapterTag* tags) {
  if (width <= 0 || height <= 0) return nullptr;
  auto b = std::make_unique<FakeBitmap>();
  b->kind = kind;
  b->width = width;
  b->height = height;
  b->video = video;
  b->format = kind == 0 ? record_.pixelFormat : (kind == 1 ? 14 : 15);
  b->bytesPerPixel = kind == 0 ? BytesOf(record_.pixelFormat) : 1;
  // Default pitch in bytes. Kind 0 rounds the width up to four pixels: 5 pixels of 2 bytes give 8
  // * 2 = 16. Kind 1 does the same with one byte per pixel. The other kinds hold 8 pixels per byte
  // and round up to an even count: 16 pixels give 2 bytes, 17 give 4.
  if (kind == 0)
    b->pitch = ((width + 3) & ~3) * b->bytesPerPixel;
  else if (kind == 1)
    b->pitch = (width + 3) & ~3;
  else
    b->pitch = ((width + 15) >> 3) & 0xFFFE;
  uint8_t* callerPixels = nullptr;
  // Tags override the defaults, and a given pitch also sets the size of storage allocated below.
  for (const QzAdapterTag* t = tags; t != nullptr && t->tag != 0; ++t) {
    if (t->tag == QZ_BITMAPTAG_PIXELS) callerPixels = reinterpret_cast<uint8_t*>(t->value);
    if (t->tag == QZ_BITMAPTAG_PITCH) b->pitch = static_cast<int32_t>(t->value);
  }
  if (callerPixels != nullptr) {
    // The memory stays the caller's: it must outlive the bitmap, and DeleteBitmap does not free
    // it.
    b->pixels = callerPixels;
  } else {
    b->storage.assign(static_cast<size_t>(b->pitch) * static_cast<size_t>(height), 0);
    b->pixels = b->storage.data();
  }
  // Taken before the move, which leaves `b` empty. The object itself does not move, so the address
  // stays valid as handle and as map key.
  void* handle = b.get();
  bitmaps_[handle] = std::move(b);
  return handle;
}

void FakeDisplayAdapter::DeleteBitmap(void* handle) {
  // Erasing the entry destroys the bitmap with its storage. A handle not in the map, such as null
  // or one freed before, is counted so that a test can check for it.
  if (bitmaps_.erase(handle) == 0) ++bogusFrees_;
}

}  // namespace qz::test
