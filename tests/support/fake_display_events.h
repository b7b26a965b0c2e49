// A stand-in for the display library's part in the event loop: while a
// FakeDisplayEvents lives, a display descriptor that provides only
// DisplayEventService is installed. The test sets the adapter turn, adapter
// wait and input pump (a null adapter turn: no adapter runs the turns; a
// null pump: the displays have none), the display list and current display
// (null: no displays) and the window calls it wants to see (null: nothing
// happens). What the service says of one display record (its input state,
// identifier, place and coordinates) is the display library's own answer.
// The descriptor it stood in for (the real display library's, when the
// program installed it) is put back after it: a benchmark program that runs
// a real window after an event-loop benchmark finds its display service.
#pragma once

#include "display/display_events.h"
#include "runtime/library_module.h"
#include "runtime/library_services.h"

namespace qz::test {

struct FakeDisplayEventsState {
  int (*adapterTurn)(VmState* vm, int flags) = nullptr;
  int (*adapterWait)(VmState* vm, int flags) = nullptr;
  int (*pump)(VmState* vm, int* error) = nullptr;
  Display* (*first)() = nullptr;
  Display* (*current)() = nullptr;
  Mutex* listMutex = nullptr;
  int (*resize)(VmState* vm, Display* display, int width, int height) = nullptr;
  void (*setFileDrop)(VmState* vm, Display* display, bool on) = nullptr;
  void (*setClipboardWatch)(VmState* vm, Display* display, bool on) = nullptr;
  bool (*buttonHost)(Display* display, ButtonHost* out) = nullptr;
  int (*watchPointer)() = nullptr;
  void (*redraw)(VmState* vm, Display* display) = nullptr;
  int (*toggleFullScreen)(VmState* vm, Display* display) = nullptr;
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
inline Display* First() { return g_current->first != nullptr ? g_current->first() : nullptr; }
inline Display* Current() { return g_current->current != nullptr ? g_current->current() : nullptr; }
inline Mutex* ListMutex() { return g_current->listMutex; }
inline int Resize(VmState* vm, Display* d, int width, int height) {
  return g_current->resize != nullptr ? g_current->resize(vm, d, width, height) : 0;
}
inline void SetFileDrop(VmState* vm, Display* d, bool on) {
  if (g_current->setFileDrop != nullptr) g_current->setFileDrop(vm, d, on);
}
inline void SetClipboardWatch(VmState* vm, Display* d, bool on) {
  if (g_current->setClipboardWatch != nullptr) g_current->setClipboardWatch(vm, d, on);
}
inline bool ButtonHostOf(Display* d, ButtonHost* out) {
  return g_current->buttonHost != nullptr && g_current->buttonHost(d, out);
}
inline int WatchPointer() { return g_current->watchPointer != nullptr ? g_current->watchPointer() : 0; }
inline void Redraw(VmState* vm, Display* d) {
  if (g_current->redraw != nullptr) g_current->redraw(vm, d);
}
inline int ToggleFullScreen(VmState* vm, Display* d) {
  return g_current->toggleFullScreen != nullptr ? g_current->toggleFullScreen(vm, d) : 0;
}

// The display library's answers with the test's list, lock and calls.
inline DisplayEventService Service() {
  DisplayEventService s = kDisplayEventService;
  s.adapterTurns = AdapterTurns;
  s.adapterTurn = AdapterTurn;
  s.adapterWait = AdapterWait;
  s.pumpInput = PumpInput;
  s.first = First;
  s.current = Current;
  s.listMutex = ListMutex;
  s.resize = Resize;
  s.setFileDrop = SetFileDrop;
  s.setClipboardWatch = SetClipboardWatch;
  s.buttonHost = ButtonHostOf;
  s.watchPointer = WatchPointer;
  s.redraw = Redraw;
  s.toggleFullScreen = ToggleFullScreen;
  return s;
}
inline DisplayEventService g_service{};
inline const LibraryService kServices[] = {{ServiceName::kDisplayEvents, &g_service}};
inline constexpr LibraryModule kModule{.name = LibraryName::kDisplay, .services = kServices};
}  // namespace fake_display_events

class FakeDisplayEvents : public FakeDisplayEventsState {
 public:
  FakeDisplayEvents() : replaced_(InstalledLibrary(LibraryName::kDisplay)) {
    fake_display_events::g_current = this;
    fake_display_events::g_service = fake_display_events::Service();
    const LibraryModule* modules[] = {&fake_display_events::kModule};
    InstallLibraries(modules);
  }
  ~FakeDisplayEvents() {
    ForgetLibrary(&fake_display_events::kModule);
    if (replaced_ != nullptr) {
      const LibraryModule* modules[] = {replaced_};
      InstallLibraries(modules);
    }
    fake_display_events::g_current = nullptr;
  }
  FakeDisplayEvents(const FakeDisplayEvents&) = delete;
  FakeDisplayEvents& operator=(const FakeDisplayEvents&) = delete;

 private:
  const LibraryModule* replaced_;
};

}  // namespace qz::test
