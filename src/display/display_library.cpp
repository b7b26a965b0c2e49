// The display library's set-up and free: the display list, the hooks that
// menus, monitors, refreshes and requesters call back through.
#include "display/display_backend.h"
#include "display/display_object.h"
#include "display/display_refresh.h"
#include "display/menus.h"
#include "display/monitors.h"
#include "display/requesters_adapter.h"
#include "engine/vm.h"
#include "platform/requesters/gtk_requesters.h"
#include "platform/x11/screen_connection.h"

namespace qz {

namespace {

// The menu commands' display lookup: 0 or this library's error code.
int FindMenuDisplay(ObjectID id, Display** display) { return FindDisplay(id, display); }

Display* NextListedDisplay(Display* display) { return NextDisplay(display); }

// The run whose displays a waiting requester keeps serving.
VmState* g_requesterVm = nullptr;

// A built-in requester belongs to the first display whose window is open
// on an X server.
void UpdateRequesterParent() { Backend().ext->updateRequesterParent(FirstDisplay()); }

// While a requester is up, X events keep going into the event queue and the
// displays keep being redrawn; nothing is dispatched to the script.
void PumpWhileRequesterWaits() {
  if (g_requesterVm && Backend().ext->pumpInput) {
    int error = 0;
    Backend().ext->pumpInput(g_requesterVm, &error);
    return;
  }
  for (ScreenConnection* c = FirstScreenConnection(); c; c = c->next)
    if (c->display) XEventsQueued(c->display, QueuedAfterReading);
}

}  // namespace

// The display list and the hooks of the layers below it; the generic open
// registers the commands, constants and the display and menu lists.
int OpenDisplayLibrary(VmState* vm) {
  if (int err = InitDisplayList()) return err;
  SetMenuHooks(MenuHooks{FirstDisplay, NextListedDisplay, FindMenuDisplay});
  SetMonitorCurrentDisplay(CurrentDisplay);
  // SafeBlt's refreshes reach the windows; queued refreshes are drained over
  // the display list (no layer hooks until layers exist).
  InstallDisplayRefresh();
  RefreshHooks refresh{};
  refresh.firstDisplay = FirstDisplay;
  SetRefreshHooks(refresh);
  // Error reports and the applet's requesters go through the requester
  // front ends from now on.
  InstallRequesterFrontEnds();
  g_requesterVm = vm;
  SetRequesterParentUpdate(UpdateRequesterParent);
  SetRequesterWaitHook(PumpWhileRequesterWaits);
  return 0;
}

// Shutdown: every display, then every menu.
void FreeDisplayLibrary(VmState* vm) {
  if (g_requesterVm == vm) {
    SetRequesterWaitHook(nullptr);
    SetRequesterParentUpdate(nullptr);
    SetRequesterParent(nullptr, 0, false);
    g_requesterVm = nullptr;
  }
  FreeAllDisplays(vm);
  FreeAllMenus();
}

}  // namespace qz
