// A stand-in for the display library's part in the event loop's turns: while
// a FakeDisplayEvents lives, a display descriptor that provides only
// DisplayEventService is installed, with the adapter turn, adapter wait and
// input pump the test sets (a null adapter turn: no adapter runs the turns;
// a null pump: the displays have none). Nothing stays installed after it.
#pragma once

#include "runtime/library_module.h"
#include "runtime/library_services.h"

namespace qz::test {

struct FakeDisplayEventsState {
  int (*adapterTurn)(VmState* vm, int flags) = nullptr;
  int (*adapterWait)(VmState* vm, int flags) = nullptr;
  int (*pump)(VmState* vm, int* error) = nullptr;
};

namespace fake_display_events {
inline FakeDisplayEventsState* g_current = nullptr;
inline bool AdapterTurns() { return g_current != nullptr && g_current->adapterTurn != nullptr; }
inline int AdapterTurn(VmState* vm, int flags) { return g_current->adapterTurn(vm, flags); }
inline int AdapterWait(VmState* vm, int flags) {
  return g_current->adapterWait != nullptr ? g_current->adapterWait(vm, flags) : 0;
}
inline int PumpInput(VmState* vm, int* error) {
  return g_current != nullptr && g_current->pump != nullptr ? g_current->pump(vm, error) : -1;
}
inline constexpr DisplayEventService kService{AdapterTurns, AdapterTurn, AdapterWait, PumpInput};
inline constexpr LibraryService kServices[] = {{ServiceName::kDisplayEvents, &kService}};
inline constexpr LibraryModule kModule{.name = LibraryName::kDisplay, .services = kServices};
}  // namespace fake_display_events

class FakeDisplayEvents : public FakeDisplayEventsState {
 public:
  FakeDisplayEvents() {
    fake_display_events::g_current = this;
    const LibraryModule* modules[] = {&fake_display_events::kModule};
    InstallLibraries(modules);
  }
  ~FakeDisplayEvents() {
    ForgetLibraries();
    fake_display_events::g_current = nullptr;
  }
  FakeDisplayEvents(const FakeDisplayEvents&) = delete;
  FakeDisplayEvents& operator=(const FakeDisplayEvents&) = delete;
};

}  // namespace qz::test
