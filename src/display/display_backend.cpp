#include "display/display_backend.h"

namespace qz {

namespace {

// An operation that yields 0 (or null) whatever it is given: the slot of a
// foreign adapter, or one the adapter left unbound.
template <typename Fn>
struct YieldZero;
template <typename R, typename... Args>
struct YieldZero<R (*)(Args...)> {
  static R Call(Args...) { return R(); }
};

#define QZ_ADAPTER_SLOTS(X)  \
  X(HandleEvents)            \
  X(WaitEvents)              \
  X(ForceEventLoopIteration) \
  X(Sleep)                   \
  X(VWait)                   \
  X(DetermineBorderSizes)    \
  X(OpenDisplay)             \
  X(CloseDisplay)            \
  X(ChangeBufferSize)        \
  X(ShowHideDisplay)         \
  X(SizeMoveDisplay)         \
  X(SetDisplayTitle)         \
  X(ActivateDisplay)         \
  X(SetDisplayAttributes)    \
  X(CreatePointer)           \
  X(FreePointer)             \
  X(SetPointer)              \
  X(ShowHidePointer)         \
  X(MovePointer)             \
  X(GetMousePos)             \
  X(GetQualifiers)           \
  X(BltBitMap)               \
  X(RectFill)                \
  X(WritePixel)              \
  X(Line)                    \
  X(GetMonitorInfo)          \
  X(FreeMonitorInfo)         \
  X(GrabScreenPixels)        \
  X(FreeGrabScreenPixels)    \
  X(AdapterMainLoop)         \
  X(BeginDoubleBuffer)       \
  X(EndDoubleBuffer)         \
  X(Flip)                    \
  X(Cls)                     \
  X(AllocVideoBitMap)        \
  X(FreeVideoBitMap)         \
  X(ReadVideoPixels)         \
  X(FreeVideoPixels)         \
  X(DoVideoBitMapMethod)     \
  X(AllocBitMap)             \
  X(FreeBitMap)              \
  X(LockBitMap)              \
  X(UnLockBitMap)            \
  X(GetBitMapAttr)

DisplayBackend BuiltinBackend() { return DisplayBackend{kX11BackendOps, 0, &kX11BackendExt}; }

DisplayBackend AdapterBackend(const QzDisplayAdapter* a) {
  DisplayBackend b{};
  b.ext = &kAdapterBackendExt;
  b.flags = a->flags;
  const bool callable = a->callKind != QZ_ADAPTERCALL_FOREIGN;
#define QZ_TAKE_SLOT(name) \
  b.ops.name = (callable && a->ops.name != nullptr) ? a->ops.name : &YieldZero<decltype(b.ops.name)>::Call;
  QZ_ADAPTER_SLOTS(QZ_TAKE_SLOT)
#undef QZ_TAKE_SLOT
  // Sleep replaces the built-in wait only when the flag asks for it and the
  // adapter bound it (a foreign adapter's sleep yields at once).
  if ((a->flags & QZ_ADAPTER_SLEEP) == 0 || (callable && a->ops.Sleep == nullptr))
    b.ops.Sleep = kX11BackendOps.Sleep;
  // A frame wait the adapter left unbound is the frame limiter's.
  if (callable && a->ops.VWait == nullptr) b.flags &= ~static_cast<uint32_t>(QZ_ADAPTER_VWAIT);
  return b;
}

void OnAdapterStored(QzDisplayAdapter* adapter) {
  detail::g_displayBackend = adapter != nullptr ? AdapterBackend(adapter) : BuiltinBackend();
}

}  // namespace

namespace detail {
DisplayBackend g_displayBackend = BuiltinBackend();
}

namespace {
// Linked in with the display library: from now on an adapter that is
// stored rebuilds the table.
[[maybe_unused]] const bool g_watchingAdapters = [] {
  detail::g_displayAdapterStored = OnAdapterStored;
  if (QzDisplayAdapter* a = GetDisplayAdapter()) OnAdapterStored(a);
  return true;
}();
}  // namespace

}  // namespace qz
