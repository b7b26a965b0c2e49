// The display library's state: one record, set up when the library opens
// (InitDisplayState) and emptied when it frees (FreeDisplayState). The
// library's files reach their part of it through g_displayLib; the built-in
// X11 back end and the requester front ends keep their own records.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "display/attributes.h"
#include "display/display_refresh.h"
#include "display/display_satellites.h"
#include "display/frame_limiter.h"

namespace qz {

struct Bitmap;
struct Display;
struct DisplayMenu;
struct DisplaySatellite;
struct ObjectHeader;
struct QzRequesterAdapter;
struct VmState;

struct DisplayLibraryState {
  // Menus in creation order.
  DisplayMenu* menus = nullptr;
  // The program-wide scale buffer (null before the first scaled refresh).
  Bitmap* scaleBuffer = nullptr;
  // GetAttribute rows of other libraries' object types, and what the
  // display's own rows read from them.
  std::map<uint32_t, AttributeRow> attributeRows;
  int frameRateLimit = kDefaultFrameRateLimit;
  // Requesters: the run whose displays a waiting requester keeps serving,
  // the installed requester adapter and its flags, whether plug-ins are
  // still starting up (asked of the plug-in host), and how the built-in
  // requesters learn their owning window.
  VmState* requesterVm = nullptr;
  const QzRequesterAdapter* requesterAdapter = nullptr;
  uint32_t requesterAdapterFlags = 0;
  bool (*requesterStartupPhase)() = nullptr;
  void (*requesterParentUpdate)() = nullptr;
  // The display a script requester is open over (ModalRequester).
  Display* modalRequester = nullptr;
  // Set while plug-ins start up: adapters may be installed only then.
  bool pluginStartup = false;
  // The event loop's turns: whether the installed display adapter runs
  // them, and the input pump of the displays' back end (null: none).
  bool adapterEvents = false;
  int (*inputPump)(VmState* vm, int* error) = nullptr;
  // Satellites: who may refuse an attach, whether host calls are ignored
  // (set by another thread's view of shutdown), the satellite whose own
  // call runs, and how deep satellite walks nest.
  SatelliteRefusal satelliteRefusal = nullptr;
  std::atomic<bool> satelliteCallsBlocked{false};
  DisplaySatellite* satelliteCaller = nullptr;
  int satelliteWalkDepth = 0;
};

extern DisplayLibraryState g_displayLib;

// Makes the list lock (once) and lets satellites' host calls through: 0 or
// ERR_SEMAPHORE.
int InitDisplayState();
// Frees every display (their pictures with them), every menu and the scale
// buffer; `vm` releases the displays' handler references.
void FreeDisplayState(VmState* vm);

}  // namespace qz
