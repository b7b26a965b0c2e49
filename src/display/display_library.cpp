// The display library's set-up and free: its state record (display_state.h),
// the hooks that refreshes and requesters call back through.
#include "base/error_codes.h"
#include "display/display_backend.h"
#include "display/display_object.h"
#include "display/display_refresh.h"
#include "display/display_state.h"
#include "display/menus.h"
#include "display/requesters_adapter.h"
#include "engine/vm.h"
#include "platform/requesters/gtk_requesters.h"
#include "platform/x11/screen_connection.h"

namespace qz {

namespace {

// A built-in requester belongs to the first display whose window is open
// on an X server.
void UpdateRequesterParent() { Backend().ext->updateRequesterParent(FirstDisplay()); }

// While a requester is up the X connections are kept empty: the displays
// keep being redrawn and window events (close requests, sizes, the
// clipboard) go into the event queue, while keys, clicks and pointer moves
// made on the windows are dropped, since the dialog has the user's input.
// Nothing is dispatched to the script.
void PumpWhileRequesterWaits() {
  if (g_displayLib.requesterVm && Backend().ext->discardInput) {
    int error = 0;
    Backend().ext->discardInput(g_displayLib.requesterVm, &error);
    return;
  }
  for (ScreenConnection* c = FirstScreenConnection(); c; c = c->next)
    if (c->display) XEventsQueued(c->display, QueuedAfterReading);
}

}  // namespace

DisplayLibraryState g_displayLib;

int InitDisplayState() {
  if (int err = PrepareDisplayList()) return err;
  SetSatelliteHostCallsBlocked(false);
  return 0;
}

void FreeDisplayState(VmState* vm) {
  FreeAllDisplays(vm);
  FreeAllMenus();
  FreeDisplayScaleBuffer();
}

// The display list and the hooks of the layers below it; the generic open
// registers the commands, constants and the display and menu lists.
int OpenDisplayLibrary(VmState* vm) {
  if (int err = InitDisplayList()) return err;
  KeepWindowsOffVideos();
  // SafeBlt's refreshes reach the windows.
  InstallDisplayRefresh();
  // Error reports and the applet's requesters go through the requester
  // front ends from now on.
  InstallRequesterFrontEnds();
  g_displayLib.requesterVm = vm;
  SetRequesterParentUpdate(UpdateRequesterParent);
  SetRequesterWaitHook(PumpWhileRequesterWaits);
  return 0;
}

// Shutdown: every display, then every menu.
void FreeDisplayLibrary(VmState* vm) {
  if (g_displayLib.requesterVm == vm) {
    SetRequesterWaitHook(nullptr);
    SetRequesterParentUpdate(nullptr);
    SetRequesterParent(nullptr, 0, false);
    g_displayLib.requesterVm = nullptr;
  }
  FreeDisplayState(vm);
}

}  // namespace qz
