// The Wait and While loops over the input state: each turn blocks for the
// event loop's sources and serves them, so callbacks keep running while a
// script waits for a click or a key.
#include <atomic>
#include <strings.h>

#include "base/error_codes.h"
#include "event/event.h"
#include "event/event_loop.h"
#include "event/event_wait.h"
#include "event/key_names.h"
#include "runtime/event_queue.h"

namespace qz {

namespace {

// One turn of a Wait or While loop: 0 or the error that ends it.
int WaitTurn(VmState* vm) {
  WaitForEvents(vm, 1);
  int error = 0;
  if (ProcessPendingEvents(vm, 2, &error)) return error ? error : ERR_USERABORT;
  return 0;
}

int32_t* MouseWord(DisplayInput* d, MouseButton button) {
  switch (button) {
    case MouseButton::kLeft: return &d->mouseLeft;
    case MouseButton::kRight: return &d->mouseRight;
    case MouseButton::kMiddle: return &d->mouseMid;
  }
  return &d->mouseLeft;
}

bool MouseHeld(MouseButton button) {
  DisplayInput* d = CurrentDisplayInput();
  if (!d) return false;
  return Shared(*MouseWord(d, button)).load() != 0;
}

// code -1: any key.
bool KeyHeld(int code, bool raw) {
  DisplayInput* d = CurrentDisplayInput();
  if (!d) return false;
  if (code < 0) {
    const uint8_t* keys = d->keyState + (raw ? kKeyCodeCount : 0);
    for (int i = 0; i < kKeyCodeCount; ++i) {
      if (SharedLoad(keys[i])) return true;
    }
    return false;
  }
  return Shared(d->keyState[(raw ? kKeyCodeCount : 0) + code]).load() != 0;
}

}  // namespace

int WaitMouseClick(VmState* vm, MouseButton button) {
  while (!MouseHeld(button)) {
    if (int err = WaitTurn(vm)) return err;
  }
  while (MouseHeld(button)) {
    if (int err = WaitTurn(vm)) return err;
  }
  FreeEvents(vm, -1, 1);
  return 0;
}

int WaitKeyPress(VmState* vm, const KeyQuery& query) {
  bool any = strcasecmp(query.key, "any") == 0;
  int code = any ? -1 : ParseKey(query.key);
  if (code < 0 && !any) return ERR_WRONGUSAGE;
  while (KeyHeld(code, query.raw)) {
    if (int err = WaitTurn(vm)) return err;
  }
  while (!KeyHeld(code, query.raw)) {
    if (int err = WaitTurn(vm)) return err;
  }
  while (KeyHeld(code, query.raw)) {
    if (int err = WaitTurn(vm)) return err;
  }
  FreeEvents(vm, -1, 1);
  return 0;
}

int WhileMouseDown(VmState* vm, MouseButton button) {
  for (;;) {
    if (!CurrentDisplayInput() || !MouseHeld(button)) return 0;
    if (int err = WaitTurn(vm)) return err;
  }
}

int WhileKeyDown(VmState* vm) {
  if (g_events.lastKeyDownCode < 0) return 0;
  while (KeyHeld(g_events.lastKeyDownCode, false)) {
    if (int err = WaitTurn(vm)) return err;
  }
  return 0;
}

int WhileMouseOn(VmState* vm) {
  g_events.breakWhileMouseOn = false;
  for (;;) {
    DisplayInput* d = CurrentDisplayInput();
    if (!d || !g_events.haveOverArea) return 0;
    int x = Shared(d->lastMouseX).load();
    int y = Shared(d->lastMouseY).load();
    const LegacyEventRecord& area = g_events.overArea;
    if (x < area.x1 || x > area.x2 || y < area.y1 || y > area.y2) return 0;
    DispatchRecord r{};
    int base = VmGetTop(vm);
    int err = RunDispatchStep(vm, false, &r);
    VmSetTop(vm, base);
    if (err) return err;  // -1: a label fired inside, the engine jumps
    if (g_events.breakWhileMouseOn) {
      g_events.breakWhileMouseOn = false;
      return 0;
    }
    if (!r.ran) {
      if (int e = WaitTurn(vm)) return e;
    }
  }
}

void BreakWhileMouseOn() { g_events.breakWhileMouseOn = true; }

}  // namespace qz
