// A display adapter for tests: all 44 operations, each recording its call
// (slot and arguments) and answering what the test configured. Bitmap
// operations keep real pixel buffers, so code that draws through adapter
// bitmaps can be checked pixel by pixel. Install() makes it the installed
// adapter the way the install call would; the destructor removes it and
// frees whatever bitmaps are left.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "display/display_adapter.h"

namespace qz::test {

// Slots in the operation table's order, 1-based.
enum AdapterSlot : int {
  kHandleEvents = 1,
  kWaitEvents,
  kForceEventLoopIteration,
  kSleep,
  kVWait,
  kDetermineBorderSizes,
  kOpenDisplay,
  kCloseDisplay,
  kChangeBufferSize,
  kShowHideDisplay,
  kSizeMoveDisplay,
  kSetDisplayTitle,
  kActivateDisplay,
  kSetDisplayAttributes,
  kCreatePointer,
  kFreePointer,
  kSetPointer,
  kShowHidePointer,
  kMovePointer,
  kGetMousePos,
  kGetQualifiers,
  kBltBitMap,
  kRectFill,
  kWritePixel,
  kLine,
  kGetMonitorInfo,
  kFreeMonitorInfo,
  kGrabScreenPixels,
  kFreeGrabScreenPixels,
  kAdapterMainLoop,
  kBeginDoubleBuffer,
  kEndDoubleBuffer,
  kFlip,
  kCls,
  kAllocVideoBitMap,
  kFreeVideoBitMap,
  kReadVideoPixels,
  kFreeVideoPixels,
  kDoVideoBitMapMethod,
  kAllocBitMap,
  kFreeBitMap,
  kLockBitMap,
  kUnLockBitMap,
  kGetBitMapAttr,
};

// The operation's name as a plug-in exports it.
const char* AdapterSlotName(int slot);

struct AdapterCall {
  int slot;
  std::vector<intptr_t> args;
  std::string text;  // title strings and the like
};

// A bitmap the fake adapter holds.
struct FakeBitmap {
  int32_t kind = 0;  // 0 colour, 1 alpha, 2 mask
  int32_t width = 0, height = 0;
  int32_t format = 10;
  int32_t pitch = 0;  // bytes
  int32_t bytesPerPixel = 4;
  bool video = false;
  bool videoAlpha = false;  // a video bitmap whose pixels keep their alpha bytes
  int32_t* syncWord = nullptr;
  std::vector<uint8_t> storage;
  uint8_t* pixels = nullptr;  // storage, or caller pixels
  int locks = 0;
};

class FakeDisplayAdapter {
 public:
  FakeDisplayAdapter(uint32_t flags = 0, uint32_t drawCaps = 0, int32_t pixelFormat = 10);
  ~FakeDisplayAdapter();
  FakeDisplayAdapter(const FakeDisplayAdapter&) = delete;
  FakeDisplayAdapter& operator=(const FakeDisplayAdapter&) = delete;

  // Stores the adapter as the installed one (and makes it the fake that
  // the operations report to); Uninstall() removes it.
  void Install();
  void Uninstall();
  QzDisplayAdapter& Record() { return record_; }

  // Words of the install call. The host reads them when the adapter is
  // stored: an installed fake stores itself again, as a plug-in installed
  // with these words would have been.
  void SetFlags(uint32_t flags) {
    record_.flags = flags;
    Restore();
  }
  void SetDrawCaps(uint32_t caps) { record_.drawCaps = caps; }
  void SetExtraWord(uint32_t word) { record_.extraWord = word; }
  void SetPixelFormat(int32_t format) { record_.pixelFormat = format; }
  void SetCallKind(uint32_t kind) {
    record_.callKind = kind;
    Restore();
  }
  // Clears one operation slot, as a plug-in that lacks the symbol.
  void Unbind(int slot);

  // Result of an operation answering an int or a word (default 0).
  void SetResult(int slot, intptr_t value) { results_[slot] = value; }
  // The next `count` calls of an allocating or locking slot fail.
  void FailNext(int slot, int count = 1) { failures_[slot] = count; }
  // Answers of the query operations.
  void SetMousePos(int32_t x, int32_t y) {
    mouseX_ = x;
    mouseY_ = y;
  }
  void SetQualifiers(uint32_t q) { qualifiers_ = q; }
  void SetBorders(int32_t l, int32_t r, int32_t t, int32_t b) {
    borders_[0] = l;
    borders_[1] = r;
    borders_[2] = t;
    borders_[3] = b;
  }
  void SetMonitors(std::vector<QzAdapterMonitorRect> rects, std::vector<QzAdapterMonitorMode> modes);
  void SetGrabColor(uint32_t argb) { grabColor_ = argb; }
  // Called for every BltBitMap after it is logged, with the window (or
  // bitmap) handle, the blit record, flags and last argument: a test that
  // keeps the pixels a window receives.
  std::function<void(void* handle, const QzAdapterBlit& blit, uint32_t flags, intptr_t argument)> onBlit;
  // Called for every RectFill after it is logged: with onBlit, a test
  // keeps what a window shows.
  std::function<void(void* handle, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color)> onFill;

  const std::vector<AdapterCall>& Calls() const { return calls_; }
  int CallCount(int slot) const;
  const AdapterCall* LastCall(int slot) const;
  void ClearCalls() { calls_.clear(); }

  // Bitmaps the adapter holds now, locks not yet released, frees of
  // handles it never made.
  int LiveBitmaps() const { return static_cast<int>(bitmaps_.size()); }
  int OutstandingLocks() const;
  int BogusFrees() const { return bogusFrees_; }
  FakeBitmap* Find(const void* handle);

  // The fake that the operations report to (the installed one).
  static FakeDisplayAdapter* Active();

  // Used by the operation thunks.
  void Log(int slot, std::vector<intptr_t> args, std::string text = {});
  intptr_t Result(int slot) const;
  bool ConsumeFailure(int slot);
  void* NewBitmap(int32_t kind, int32_t width, int32_t height, bool video, const QzAdapterTag* tags);
  void DeleteBitmap(void* handle);
  void* NewHandle() { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x10000 + 16 * ++handleCount_)); }

  int32_t mouseX_ = 0, mouseY_ = 0;
  uint32_t qualifiers_ = 0x80000000u;
  int32_t borders_[4] = {0, 0, 0, 0};
  std::vector<QzAdapterMonitorRect> monitorRects_;
  std::vector<QzAdapterMonitorMode> monitorModes_;
  uint32_t grabColor_ = 0;
  std::set<void*> handedOut_;  // pixels handed to the caller (reads, grabs)

 private:
  void Restore();
  QzDisplayAdapter record_{};
  QzDisplayAdapter* previous_ = nullptr;
  bool installed_ = false;
  std::vector<AdapterCall> calls_;
  std::map<int, intptr_t> results_;
  std::map<int, int> failures_;
  std::map<void*, std::unique_ptr<FakeBitmap>> bitmaps_;
  int bogusFrees_ = 0;
  uintptr_t handleCount_ = 0;
};

}  // namespace qz::test
