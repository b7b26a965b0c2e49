#include "display/display_object.h"
#include "display/display_pointer.h"
#include "display/display_placement.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/applet_body_tags.h"
#include "base/display_flags.h"
#include "base/error_codes.h"
#include "base/memory.h"
#include "base/special_position.h"
#include "display/display_backend.h"
#include "display/display_events.h"
#include "display/display_scene.h"
#include "scene/picture.h"
#include "display/display_refresh.h"
#include "display/display_satellites.h"
#include "display/display_state.h"
#include "display/menu_attach.h"
#include "display/monitors.h"
#include "display/requesters_adapter.h"
#include "engine/vm.h"
#include "event/event.h"
#include "platform/linux/catalog.h"
#include "platform/linux/mutex.h"
#include "platform/linux/sysinfo.h"
#include "platform/x11/platform.h"
#include "platform/x11/screen_connection.h"
#include "platform/x11/x11_clipboard.h"
#include "display/x11/x11_event_pump.h"
#include "display/x11/x11_window.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"
#include "raster/transform.h"
#include "runtime/applet_body.h"
#include "runtime/errors.h"
#include "runtime/library_services.h"
#include "runtime/object_registry.h"
#include "runtime/event_queue.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "runtime/vfs_reports.h"

namespace qz {

Display* FindDisplayByWindow(const void* handle) {
  if (handle == nullptr) return nullptr;
  for (Display* d = FirstDisplay(); d; d = NextDisplay(d)) {
    if (d->window == handle) return d;
  }
  return nullptr;
}

Display* NewDisplayRecord() {
  auto* d = static_cast<Display*>(MemAlloc(sizeof(Display), 1));
  if (!d) return nullptr;
  d->head.type = OBJ_DISPLAY;
  d->x = d->y = kPositionCenter;
  d->width = 640;
  d->height = 480;
  std::snprintf(d->title, sizeof d->title, "%s", "Quazelite");
  d->scaleX = d->scaleY = 1.0;
  std::memset(d->table264, 0xFF, sizeof d->table264);
  d->desc.mode = DISPMODE_WINDOWED;
  d->desc.screenWidth = d->desc.screenHeight = d->desc.screenDepth = -1;
  d->desc.desktop = 0;
  d->desc.backfill.x = d->desc.backfill.y = kPositionCenter;
  d->backfill.type = BACKFILL_COLOR;
  for (HandlerSlot& h : d->input.handlers) h = HandlerSlot{-1, -1};
  d->ownDisplayId = d->ownBGPicId = d->ownBrushId = 0;
  d->outputType = OBJ_DISPLAY;
  return d;
}

void DestroyDisplay(Display* d) {
  if (!d) return;
  ForgetLayerDisplay(nullptr, d);
  if (d->bgpic) {
    d->bgpic->shownBy--;
    if (d->ownsBGPic) FreeDisplayPicture(nullptr, d->bgpic);
    d->bgpic = nullptr;
    d->screenBitmap = nullptr;
  }
  // The output state: the Select record, the double buffer, the dirty list.
  MemFree(d->outputRecord);
  for (Bitmap*& b : d->backBuffers) {
    if (b != nullptr) BitmapFree(b);
    b = nullptr;
  }
  FreeDirtyList(&d->dirtyRects);
  DetachMenu(d);
  Backend().ext->freeWindow(d);
  if (d->osdata) MemFree(d->osdata);
  // The layer compositor's bitmaps.
  if (d->workBitmap) BitmapFree(d->workBitmap);
  if (d->savedBackground) BitmapFree(d->savedBackground);
  if (d->refreshMutex) FreeMutex(d->refreshMutex);
  MemFree(d->ownFill);
  FreeDisplaySatellites(d);
  MemFree(d);
}

int AddDisplay(Display* d, ObjectID id) {
  int err = 0;
  if (!d->bgpic) {
    BGPicNode* pic = nullptr;
    BGPicFill fill{};
    fill.kind = BGFILL_COLOR;
    fill.color = d->backfill.color & 0xFFFFFF;
    err = MakeDisplayPicture(nullptr, d->ownFill != nullptr ? *d->ownFill : fill, d->width, d->height, &pic);
    if (!err) {
      d->bgpic = pic;
      d->ownsBGPic = 1;
      pic->shownBy++;
    }
  }
  // Drawing lands in the display's picture: its bitmap is the screen bitmap.
  if (!err) d->screenBitmap = d->bgpic->current.bitmap;
  if (!err) err = Backend().ext->allocWindow(d);
  if (!err) {
    d->refreshMutex = CreateMutex();
    if (!d->refreshMutex) err = ERR_SEMAPHORE;
  }
  if (err) {
    DestroyDisplay(d);
    return err;
  }
  if (d->layersOn == 0 && (d->flags & DISPF_LAYERS)) d->layersOn = 1;
  ListDisplay(d, id);
  return 0;
}

uint32_t WindowStyleWord(const Display* d) {
  uint32_t s = 0, f = d->flags;
  if (f & DISPF_BORDERLESS) s |= 0x1;
  if (f & DISPF_SIZEABLE) s |= 0x2;
  if (f & DISPF_FIXED) s |= 0x4;
  if (f & DISPF_NOHIDE) s |= 0x8;
  if (f & DISPF_NOCLOSE) s |= 0x10;
  if (d->autoScale) s |= 0x20;
  if (d->layerScale) s |= 0x40;
  if (d->layersOn) s |= 0x80;
  if (d->doubleBuffer) s |= 0x100;
  if (d->doubleBufferHardware) s |= 0x200;
  if (d->fullScreen) s |= 0x400;
  if (f & DISPF_DISABLEBLANKER) s |= 0x800;
  if (f & DISPF_ALWAYSONTOP) s |= 0x1000;
  return s;
}

void ResetDisplayState(Display* d, InputReset why) {
  std::memset(d->inputBlock, 0, sizeof d->inputBlock);
  ResetHeldInput(&d->input);
  // A move the pointer made meanwhile is no move to serve: the buttons'
  // hover starts afresh at the next one.
  Shared(d->input.pointerMoved).store(0u);
  Backend().ext->resetInput(d, why);
  ButtonHost host{};
  if (DisplayButtonHost(d, &host) && host.list) ForgetButtonInput(*host.list);
}

// ---- the back end's window operations ------------------------------------

int SetDisplayBorders(Display* d) {
  int32_t l = 0, r = 0, t = 0, b = 0;
  int err = Backend().ops.DetermineBorderSizes(d->window, &l, &r, &t, &b);
  d->borderLeft = l;
  d->borderTop = t;
  d->borderWidth = l + r;
  d->borderHeight = t + b;
  if (!err) d->bordersKnown = 1;
  return err;
}

int MoveDisplayWindow(Display* d, int width, int height) {
  return Backend().ops.SizeMoveDisplay(d->window, d->x, d->y, width, height, 0, 0);
}

// ---- monitors, positions --------------------------------------------------

int DisplayMonitorCount(Display* d, int* count) { return Backend().ext->monitorCount(d, count); }

int ResolveDisplayPosition(Display* d) {
  const DisplayBackend& b = Backend();
  if (!b.ext->placesWindows) return 0;
  const bool specialX = IsSpecialPosition(d->x, PositionAxis::kHorizontal);
  const bool specialY = IsSpecialPosition(d->y, PositionAxis::kVertical);
  d->placedX = specialX ? d->x : 0;
  d->placedY = specialY ? d->y : 0;
  if (!specialX && !specialY) return 0;
  MonitorRect m{};
  if (int err = b.ext->monitorRect(d, d->monitor, &m)) return err;
  // What is placed is the window with its frame, inside the monitor's
  // rectangle; a plain coordinate stays a position on the screen.
  d->x = ResolveSpecialPosition(d->x, PositionAxis::kHorizontal, DisplayWindowWidth(d) + d->borderWidth,
                                m.width, m.x);
  d->y = ResolveSpecialPosition(d->y, PositionAxis::kVertical, DisplayWindowHeight(d) + d->borderHeight,
                                m.height, m.y);
  return 0;
}

void PlaceWithAnnouncedFrame(Display* d) {
  if (d->state == DISPSTATE_CLOSED || d->fullScreen || (d->placedX == 0 && d->placedY == 0)) return;
  if (d->placedX != 0) d->x = d->placedX;
  if (d->placedY != 0) d->y = d->placedY;
  if (ResolveDisplayPosition(d) == 0) MoveDisplayWindow(d, 0, 0);
}

void LeaveFullScreenPlace(Display* d) {
  if (d->fullScreen) {
    d->x = d->windowedX;
    d->y = d->windowedY;
  }
  d->fullScreen = 0;
}

int WindowedX(const Display* d) { return d->fullScreen ? d->windowedX : d->x; }
int WindowedY(const Display* d) { return d->fullScreen ? d->windowedY : d->y; }

// ---- open, close, free ----------------------------------------------------

namespace {

constexpr char kModeQuestion[] = "Please select desired display mode!";
constexpr char kModeButtons[] = "Full screen (best fit)|Windowed|Full screen (manual select)|Cancel";
constexpr int kQuestionIcon = 4;

}  // namespace

int ChooseScreenMode(Display* d) {
  ScreenMode* modes = nullptr;
  int count = 0;
  if (int err = GetScreenModes(d, &modes, &count)) return err;
  // The list offers every mode; the first that holds the whole canvas is
  // preselected, else the first mode.
  std::string entries;
  int initial = -1;
  for (int i = 0; i < count; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", modes[i].width, modes[i].height);
    entries.append(text);
    entries.push_back('\0');
    if (initial < 0 && modes[i].width >= d->width && modes[i].height >= d->height) initial = i;
  }
  entries.push_back('\0');
  int index = -1;
  int err =
      ShowListRequester(0, d->title, kModeQuestion, entries.data(), initial < 0 ? 0 : initial, 0, &index);
  if (!err && (index < 0 || index >= count)) err = ERR_USERABORT;
  if (!err) {
    d->desc.screenWidth = modes[index].width;
    d->desc.screenHeight = modes[index].height;
    d->desc.mode = DISPMODE_FULLSCREEN;
  }
  delete[] modes;
  return err;
}

int ResolveAskedDisplayMode(Display* d) {
  uint32_t asked = d->desc.mode;
  if (asked == DISPMODE_ASK) {
    int choice = 0;
    if (int err = ShowMessageBox(0, d->title, kModeQuestion, kModeButtons, 0, kQuestionIcon, &choice))
      return err;
    switch (choice) {
      case 1: d->desc.mode = DISPMODE_FULLSCREEN; break;
      case 2: d->desc.mode = DISPMODE_WINDOWED; break;
      case 3: d->desc.mode = DISPMODE_MODEREQUESTER; break;
      default: return ERR_USERABORT;
    }
  }
  if (d->desc.mode == DISPMODE_MODEREQUESTER) {
    if (int err = ChooseScreenMode(d)) {
      // A cancelled or failed choice asks the whole question again next time.
      d->desc.mode = asked;
      return err;
    }
  }
  return 0;
}

namespace {

// The back-fill of a full-screen display: a borderless, fixed display of
// its monitor's size without a pointer, showing a picture made from the
// back-fill, opened first so that it lies behind.
int OpenBackfillDisplay(VmState* vm, Display* d) {
  int32_t x = 0, y = 0, width = 0, height = 0;
  if (int err = GetDisplayMonitorGeometry(d, &x, &y, &width, &height)) return err;
  BGPicNode* picture = nullptr;
  ObjectID brush{};
  if (int err = MakeDisplayBackfill(vm, d->desc.backfill, width, height, &picture, &brush)) return err;
  Display* fill = NewDisplayRecord();
  if (fill == nullptr) {
    FreeDisplayPicture(vm, picture);
    FreeDisplayBackfillBrush(vm, brush);
    return ERR_MEM;
  }
  // The display owns the picture from here on, also when adding it fails.
  fill->bgpic = picture;
  fill->ownsBGPic = 1;
  picture->shownBy++;
  fill->x = x;
  fill->y = y;
  fill->width = width;
  fill->height = height;
  fill->flags |= DISPF_BORDERLESS | DISPF_FIXED | DISPF_HIDEPOINTER | DISPF_HIDEFROMTASKBAR;
  fill->monitor = d->monitor;
  std::memcpy(fill->xserver, d->xserver, sizeof fill->xserver);
  if (int err = AddDisplay(fill, ObjectID{0, nullptr})) {
    FreeDisplayBackfillBrush(vm, brush);
    return err;
  }
  if (int err = OpenDisplayWindow(vm, fill, false)) {
    FreeDisplayObject(vm, fill);
    FreeDisplayBackfillBrush(vm, brush);
    return err;
  }
  // Shown now: the display that opens next covers this window before its
  // exposure is handled, and a window no longer visible draws nothing.
  RefreshDisplayRect(fill->screenBitmap, 0, 0, fill, 0, 0, fill->width, fill->height, 0x01);
  d->backfillDisplay = fill;
  d->backfillBrush = brush;
  return 0;
}

void FreeBackfillDisplay(VmState* vm, Display* d) {
  Display* fill = d->backfillDisplay;
  if (fill == nullptr) return;
  d->backfillDisplay = nullptr;
  if (fill == CurrentDisplay()) SetCurrentDisplay(d);
  FreeDisplayObject(vm, fill);
  FreeDisplayBackfillBrush(vm, d->backfillBrush);
  d->backfillBrush = ObjectID{};
}

}  // namespace

int OpenDisplayWindow(VmState* vm, Display* d, bool activate) {
  if (d->state != DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
  // The answer becomes the display's mode: reopening it later does not ask
  // again.
  if (int err = ResolveAskedDisplayMode(d)) return err;
  const DisplayBackend& b = Backend();
  const bool places = b.ext->placesWindows;
  if (d->desc.desktop) {
    if (!places) return ERR_DISPLAYADAPTERSUPPORT;
    if (d->flags & (DISPF_SCALEAUTO | DISPF_SCALELAYER)) return ERR_DDAUTOSCALE;
    d->flags |=
        DISPF_BORDERLESS | DISPF_FIXED | DISPF_NOMODESWITCH | DISPF_NOHIDE | DISPF_ACTIVE | DISPF_ALWAYSONTOP;
    MonitorRect m{};
    if (int err = b.ext->monitorRect(d, d->monitor, &m)) return err;
    d->x = m.x;
    d->y = m.y;
  }
  d->fullScreen = 0;
  if (d->desc.mode == DISPMODE_FULLSCREEN || d->desc.mode == DISPMODE_FAKEFULLSCREEN) {
    for (Display* o = FirstDisplay(); o; o = NextDisplay(o)) {
      if (o != d && o->state != DISPSTATE_CLOSED && o->fullScreen && o->monitor == d->monitor &&
          std::strcmp(o->xserver, d->xserver) == 0) {
        return ERR_MONITORFULLSCREEN;
      }
    }
    d->fullScreen = 1;
    d->windowedX = d->x;
    d->windowedY = d->y;
    if (places) {
      MonitorRect m{};
      if (int err = b.ext->monitorRect(d, d->monitor, &m)) {
        LeaveFullScreenPlace(d);
        return err;
      }
      // The window covers the monitor; the canvas sits in its middle.
      d->x = m.x;
      d->y = m.y;
      CentreDisplayCanvas(d, m.width, m.height);
    }
  } else {
    CentreDisplayCanvas(d, DisplayWindowWidth(d), DisplayWindowHeight(d));
  }
  if (places && !d->fullScreen) {
    if (!d->bordersKnown) {
      if (int err = SetDisplayBorders(d)) return err;
    }
    if (int err = ResolveDisplayPosition(d)) return err;
  }
  if (d->fullScreen && d->desc.backfill.type >= BACKFILL_COLOR && d->desc.backfill.type <= BACKFILL_PICTURE &&
      d->backfillDisplay == nullptr) {
    if (int err = OpenBackfillDisplay(vm, d)) {
      LeaveFullScreenPlace(d);
      return err;
    }
  }
  int err = 0;
  QzAdapterTag tags[4];
  void* handle = b.ops.OpenDisplay(d->title, d->x, d->y, DisplayWindowWidth(d), DisplayWindowHeight(d),
                                   WindowStyleWord(d), b.ext->openTags(d, activate, &err, tags));
  if (handle == nullptr) {
    LeaveFullScreenPlace(d);
    FreeBackfillDisplay(vm, d);
    return err != 0 ? err : ERR_WINDOW;  // no handle: the open failed
  }
  d->window = handle;
  d->state = DISPSTATE_OPEN;
  Shared(d->visibility).store(1u);
  if (d->pointerKind != 0) b.ops.SetPointer(d->window, d->pointerKind, d->pointerCursor);
  if (d->flags & DISPF_HIDEPOINTER) b.ops.ShowHidePointer(d->window, 0);
  return RestoreDisplayBrushes(d);
}

namespace {
const VideoDisplayService* Videos() { return FindService<VideoDisplayService>(); }

int WindowVideoRects(const Display* display, XRectangle* rects, int capacity) {
  const VideoDisplayService* videos = Videos();
  if (videos == nullptr || videos->rects == nullptr || capacity < 1) return 0;
  DisplayRect found[64];
  const int n = videos->rects(display, found, std::min(capacity, 64));
  for (int i = 0; i < n; ++i) {
    const DisplayRect& r = found[i];
    rects[i] = XRectangle{static_cast<short>(std::clamp(r.x, -32768, 32767)),
                          static_cast<short>(std::clamp(r.y, -32768, 32767)),
                          static_cast<unsigned short>(std::clamp(r.width, 0, 65535)),
                          static_cast<unsigned short>(std::clamp(r.height, 0, 65535))};
  }
  return n;
}
}  // namespace

void KeepWindowsOffVideos() { SetVideoRectSource(WindowVideoRects); }

int DisplayShowsVideo(Display* display, int direct, int layers) {
  const VideoDisplayService* videos = Videos();
  return display && videos && videos->hasVideo ? videos->hasVideo(display, direct, layers) : 0;
}

void RepaintDisplayVideos(Display* display) {
  const VideoDisplayService* videos = Videos();
  if (display && videos && videos->repaint) videos->repaint(display);
}

void HoldDisplayVideos(Display* display) {
  const VideoDisplayService* videos = Videos();
  if (display && videos && videos->pause) videos->pause(display);
}

void ReleaseDisplayVideos(Display* display) {
  const VideoDisplayService* videos = Videos();
  if (display && videos && videos->resume) videos->resume(display);
}

void RelayoutDisplayVideos(Display* display) {
  const VideoDisplayService* videos = Videos();
  if (display && videos && videos->relayout) videos->relayout(display);
}

namespace {

// Why a window closes: to open again at once (a mode switch, changed window
// options), for good (CloseDisplay, FreeDisplay), or at shutdown.
enum class CloseFor { kReopen, kGood, kShutdown };

int CloseWindowWorker(VmState* vm, Display* d, CloseFor why) {
  if (d->state == DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
  if (DisplayShowsVideo(d, 1, 0)) return ERR_VIDATTACHED;
  // A hardware double buffer may live in the adapter's memory or be drawn
  // into by it: no window closes under it (at shutdown all go).
  const Display* current = CurrentDisplay();
  if (why != CloseFor::kShutdown &&
      (d->doubleBufferHardware != 0 || (current != nullptr && current->doubleBufferHardware != 0)))
    return ERR_HWDBFREEDISP;
  // Hardware brushes of the display keep their pixels until it opens again.
  if (int err = DetachDisplayBrushes(d)) return err;
  const DisplayBackend& b = Backend();
  if (int err = b.ops.CloseDisplay(d->window)) {
    RestoreDisplayBrushes(d);
    return err;
  }
  if (!b.ext->windowOutlivesOpen) d->window = nullptr;
  // The display is a window again: it has the position it had as one.
  LeaveFullScreenPlace(d);
  // A display that remembers its placement saves it in the applet's
  // preferences (best effort: the window is closed either way) and keeps
  // the size it closed at as its restore size.
  if ((d->flags & DISPF_REMEMBERPOSITION) && d->head.idPointer == nullptr) {
    SaveDisplayPlacement(vm, d);
    d->restoreWidth = d->width;
    d->restoreHeight = d->height;
  }
  if (why == CloseFor::kGood) {
    // What the display drew through while its window was open ends with
    // it: a Select, the double buffer (unflipped drawing is dropped) and a
    // refresh hold, so that drawing after it opens again reaches the window.
    // (At shutdown the objects a Select names may be gone already; the
    // display's buffers go with it.)
    ReleaseDisplayBuffers(vm, d);
    d->refresh.hold = 0;
  } else if (why == CloseFor::kReopen && (d->doubleBuffer != 0 || d->backBuffers[0] != nullptr)) {
    // A window made anew (a mode switch, changed window options) ends double
    // buffering as well: the picture keeps the frame flipped last, which the
    // new window shows, and the script begins again on the "ModeSwitch"
    // event. (A Select made while double buffering ends with it.)
    ReleaseDisplayBuffers(vm, d);
  }
  ResetDisplayState(d, why == CloseFor::kReopen ? InputReset::kWindowRemade : InputReset::kPressesEnd);
  ForgetLayerDisplay(vm, d);
  d->state = DISPSTATE_CLOSED;
  FreeBackfillDisplay(vm, d);
  Shared(d->visibility).store(0u);
  Shared(d->hasFocus).store(0u);
  return 0;
}

}  // namespace

int CloseDisplayWindow(VmState* vm, Display* d) { return CloseWindowWorker(vm, d, CloseFor::kReopen); }

int CloseDisplayObject(VmState* vm, Display* d) { return CloseWindowWorker(vm, d, CloseFor::kGood); }

int ReopenDisplayWindow(VmState* vm, Display* d, bool activate, uint32_t mode) {
  if (int err = CloseDisplayWindow(vm, d)) return err;
  if (mode != 0) d->desc.mode = mode;
  if (int err = OpenDisplayWindow(vm, d, activate)) return err;
  // The new window shows the picture at once, as an exposure would have it:
  // its first exposure comes before it selects its events.
  RedrawWholeDisplay(vm, d);
  return 0;
}

void SelectDisplayObject(Display* d, bool noActivate, VmState* vm) {
  Display* leaving = CurrentDisplay();
  if (d == leaving) return;
  // The display left behind draws into itself again: a Select made on it
  // ends here, not when it is selected again.
  if (leaving != nullptr) EndDisplaySelect(vm, leaving);
  if (!noActivate && d->state == DISPSTATE_OPEN) Backend().ops.ActivateDisplay(d->window, 1);
  SetCurrentDisplay(d);
}

int FreeDisplayObject(VmState* vm, Display* d) {
  if (d == CurrentDisplay()) return ERR_FREEADISPLAY;
  if (DisplayDrawnByJobs(d)) return ERR_ADFFREEDISP;
  if (d->satellites) return ERR_SATFREEDISP;
  if (DisplayShowsVideo(d, 1, 0)) return ERR_VIDATTACHED;
  // Its hardware brushes go with it.
  FreeDisplayBrushes(vm, d);
  if (d->state != DISPSTATE_CLOSED) {
    if (int err = CloseDisplayObject(vm, d)) return err;
  }
  UnlistDisplay(d);
  ForgetEventDisplay(d);
  ForgetDispatchDisplay(d);
  if (vm) {
    for (HandlerSlot& h : d->input.handlers) {
      if (h.function >= 0) VmUnref(vm, VM_REGISTRYINDEX, h.function);
      if (h.userdata >= 0) VmUnref(vm, VM_REGISTRYINDEX, h.userdata);
      h = HandlerSlot{-1, -1};
    }
  }
  DestroyDisplay(d);
  return 0;
}

void UpdateDisplayScale(Display* d) {
  const bool scaled = DisplayScaled(d) && d->width > 0 && d->height > 0;
  d->scaleX = scaled ? static_cast<double>(d->scaleWidth) / d->width : 1.0;
  d->scaleY = scaled ? static_cast<double>(d->scaleHeight) / d->height : 1.0;
}

void RedrawWholeDisplay(VmState* vm, Display* d) {
  // A layered display shows its composition: the one the compositor keeps
  // at the window's size under the layer scaling engine, else the
  // picture-size one, scaled by the refresh where the display scales.
  // Another display than the current one (a back-fill behind it) shows its
  // own picture: the redraw works at the current picture's size.
  if (DisplayScaled(d)) ClearDisplayBorders(d);
  if (d->fullScreen && (d->drawOffsetX > 0 || d->drawOffsetY > 0)) {
    // A full-screen window larger than the picture is black around it (a
    // new window holds whatever the screen showed there).
    const int32_t l = d->drawOffsetX, t = d->drawOffsetY, w = DisplayShownWidth(d), h = DisplayShownHeight(d);
    constexpr int32_t kFar = 16384;
    if (l > 0) FillDisplayRect(d, -l, -t, l, kFar, 0, 32);
    if (t > 0) FillDisplayRect(d, -l, -t, kFar, t, 0, 32);
    FillDisplayRect(d, w, -t, kFar, kFar, 0, 32);
    FillDisplayRect(d, -l, h, kFar, kFar, 0, 32);
  }
  // The composition takes in first what waits for the display's next
  // refresh (a change of the picture's layers made through another display
  // that shows it): a window opened or made anew shows the picture as it is
  // now, and so does what the display reads back.
  if (d->layersOn) FlushLayerDirty(vm, d);
  if (d->doubleBuffer != 0 && d->hwDoubleBuffer == 0 && d->screenBitmap) {
    // Double buffered: the picture holds the frame flipped last (drawing
    // since then waits in the back buffer for the next Flip); it is shown
    // past the hold that keeps other refreshes for the Flip.
    RefreshDisplayRect(d->screenBitmap, 0, 0, d, 0, 0, d->width, d->height, 0x03);
  } else if (d->layersOn && ShowLayerWindow(vm, d)) {
  } else if (d->layersOn && d->workBitmap) {
    RefreshDisplayRect(d->workBitmap, 0, 0, d, 0, 0, d->width, d->height, 0x01);
  } else if (d->screenBitmap && d != CurrentDisplay()) {
    RefreshDisplayRect(d->screenBitmap, 0, 0, d, 0, 0, d->width, d->height, 0x01);
  } else if (d->screenBitmap) {
    RedrawDisplayRect(vm, 0, 0, d, 0, 0, d->width, d->height);
  }
  RepaintDisplayVideos(d);
}

namespace {

int DisplaySizeError(int width, int height) {
  char text[32];
  std::snprintf(text, sizeof text, "%dx%d", width, height);
  SetErrorDetail(text);
  return ERR_DISPLAYSIZE;
}

bool DisplaySizeOk(int width, int height) {
  return width >= 1 && height >= 1 && width <= 16384 && height <= 16384;
}

}  // namespace

void FitScaleArea(Display* d, int32_t width, int32_t height) {
  d->stripLeft = d->stripTop = d->stripRight = d->stripBottom = 0;
  d->scaleWidth = width;
  d->scaleHeight = height;
  if (!(d->flags & DISPF_KEEPPROPORTIONS) || d->width < 1 || d->height < 1) return;
  // The picture's proportions: as wide as the area when it is then not too
  // high, else as high; the rest is split between the two strips.
  const int32_t scaledHeight = static_cast<int32_t>(static_cast<double>(d->height) / d->width * width);
  if (scaledHeight <= height) {
    d->scaleHeight = scaledHeight;
    d->stripTop = (height - scaledHeight) / 2;
    d->stripBottom = height - scaledHeight - d->stripTop;
  } else {
    d->scaleWidth = static_cast<int32_t>(static_cast<double>(d->width) / d->height * height);
    d->stripLeft = (width - d->scaleWidth) / 2;
    d->stripRight = width - d->scaleWidth - d->stripLeft;
  }
}

void PlaceDisplayWindow(Display* d) {
  if (d->state == DISPSTATE_CLOSED) return;
  const DisplayBackend& b = Backend();
  if (d->fullScreen && b.ext->placesWindows) {
    // The window keeps covering its monitor; the picture is centred again.
    MonitorRect m{};
    if (b.ext->monitorRect(d, d->monitor, &m) == 0) CentreDisplayCanvas(d, m.width, m.height);
    return;
  }
  if (!d->fullScreen) {
    CentreDisplayCanvas(d, DisplayWindowWidth(d), DisplayWindowHeight(d));
    ResolveDisplayPosition(d);
  }
  MoveDisplayWindow(d, DisplayWindowWidth(d), DisplayWindowHeight(d));
}

void FitDisplayToMonitor(VmState* vm, Display* d) {
  if (!(d->flags & DISPF_FITSCALE) || (!d->autoScale && !d->layerScale)) return;
  const DisplayBackend& b = Backend();
  MonitorRect m{};
  if (b.ext->monitorRect(d, d->monitor, &m) != 0) return;
  if (d->state != DISPSTATE_CLOSED && !d->bordersKnown) SetDisplayBorders(d);
  // The window with its frame covers the monitor.
  const int32_t width = m.width - d->borderWidth, height = m.height - d->borderHeight;
  if (!DisplaySizeOk(width, height)) return;
  FitScaleArea(d, width, height);
  UpdateDisplayScale(d);
  d->x = m.x;
  d->y = m.y;
  d->flags &= ~DISPF_MAXIMIZED;
  if (d->state == DISPSTATE_CLOSED) return;
  PlaceDisplayWindow(d);
  b.ext->reshapeWindow(d);
  NotifySatellitesSize(d);
  RelayoutDisplayVideos(d);
  if (d->state == DISPSTATE_OPEN) RedrawWholeDisplay(vm, d);
}

namespace {

// Whether a Select draws into the picture: its images cannot change under
// the drawing.
bool PictureSelected(const BGPicNode* p) {
  for (Display* e = FirstDisplay(); e != nullptr; e = NextDisplay(e))
    if (e->outputObject == &p->head && e->outputType != OBJ_DISPLAY) return true;
  return false;
}

// Whether the display's picture is scaled in place: its own picture, and a
// picture of the script's that this display alone shows and no transition
// draws from. The picture owns the display's layers, so they (their IDs and
// order) stay and follow it, and the script's ID keeps naming what is
// shown. A picture that another display shows as well, or that a
// transition holds, keeps its size and its layers; the display shows a
// scaled copy of its own instead, which takes copies of the layers. Either
// road, the resized display keeps its layers and they are scaled alike
// (ResizeDisplay), and the jobs that draw into them go on there.
bool ScalesInPlace(const Display* d) {
  const BGPicNode* p = d->bgpic;
  return d->ownsBGPic || (p->shownBy == 1 && p->locked == 0);
}

// The picture the display shows at width x height (see ScalesInPlace).
int ScaleDisplayPicture(VmState* vm, Display* d, int width, int height, int smooth) {
  BGPicNode* p = d->bgpic;
  const BGPicImages from = p->current;
  const int32_t oldWidth = p->width, oldHeight = p->height;
  if (ScalesInPlace(d)) {
    if (PictureSelected(p)) return ERR_MODIFYABGPIC;
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    if (BitmapSetScale(from.bitmap, from.mask, from.alpha, 0, 0, nullptr, oldWidth, oldHeight, width, height,
                       smooth, 0, &bitmap, &mask, &alpha) != 0)
      return DisplaySizeError(width, height);
    ReplaceBGPicImages(p, BGPicImages{bitmap, mask, alpha}, width, height);
    for (Display* e = FirstDisplay(); e != nullptr; e = NextDisplay(e))
      if (e->bgpic == p) e->screenBitmap = p->current.bitmap;
  } else {
    BGPicFill fill{};
    fill.kind = BGFILL_COLOR;
    fill.color = d->backfill.color & 0xFFFFFF;
    BGPicNode* own = nullptr;
    if (MakeDisplayPicture(vm, d->ownFill != nullptr ? *d->ownFill : fill, width, height, &own) != 0)
      return DisplaySizeError(width, height);
    if (BitmapSetScale(from.bitmap, nullptr, nullptr, 0, 0, own->current.bitmap, oldWidth, oldHeight, width,
                       height, smooth, 0, nullptr, nullptr, nullptr) != 0) {
      FreeDisplayPicture(vm, own);
      return DisplaySizeError(width, height);
    }
    // The copy takes the layers at their old size; ResizeDisplay scales
    // them with it. Without them the display keeps its size.
    if (int err = CopyPictureLayers(vm, d, p, own)) {
      FreeDisplayPicture(vm, own);
      return err;
    }
    // The picture left behind is freed (when the script freed it) only
    // once the layers left it: ResizeDisplay flushes.
    p->shownBy--;
    d->bgpic = own;
    d->ownsBGPic = 1;
    own->shownBy++;
    d->screenBitmap = own->current.bitmap;
  }
  // The compositor's bitmap is made again at the new size; what FreeLayers
  // kept of the layers as the background is scaled with the picture.
  if (d->workBitmap != nullptr) BitmapFree(d->workBitmap);
  d->workBitmap = nullptr;
  if (Bitmap* kept = d->savedBackground; kept != nullptr) {
    d->savedBackground = nullptr;
    if (kept->width == oldWidth && kept->height == oldHeight &&
        BitmapSetScale(kept, nullptr, nullptr, 0, 0, nullptr, oldWidth, oldHeight, width, height, smooth, 0,
                       &d->savedBackground, nullptr, nullptr) != 0)
      d->savedBackground = nullptr;
    BitmapFree(kept);
  }
  return 0;
}

// A position given to a resize: 99999 centres, KEEPPOSITION keeps it; a
// full-screen window keeps covering its monitor and the position is the
// one it takes as a window.
void TakeResizePosition(Display* d, int x, int y) {
  if (x == 99999) x = kPositionCenter;
  if (y == 99999) y = kPositionCenter;
  if (x != kKeepPosition) (d->fullScreen ? d->windowedX : d->x) = x;
  if (y != kKeepPosition) (d->fullScreen ? d->windowedY : d->y) = y;
}

// The display shows what it holds now, at its new size.
void RepaintResizedDisplay(VmState* vm, Display* d) {
  if (d->state != DISPSTATE_OPEN) return;
  if (d->layersOn && d->doubleBuffer == 0) {
    d->wholeDirty = 1;
    FlushLayerDirty(vm, d);
  } else {
    RedrawWholeDisplay(vm, d);
  }
}

}  // namespace

int FollowWindowSize(VmState* vm, Display* d, int width, int height) {
  // Under a scaling engine the window's size is the scale size, also for a
  // display that had none set yet (shown 1:1 until now).
  if (!d->autoScale && !d->layerScale) {
    // A plain display takes the new size with its picture scaled to it
    // (smoothly with "smoothscale").
    const int err = ResizeDisplay(vm, d, width, height, kKeepPosition, kKeepPosition, d->smoothScale != 0);
    if (err != ERR_MODIFYABGPIC && err != ERR_BADLAYERTYPE) return err;
    // Its picture is being drawn into through a Select, or has a layer no
    // copy of it can take along, and cannot change size now: the window
    // takes the picture's size again.
    PlaceDisplayWindow(d);
    return 0;
  }
  if (!DisplaySizeOk(width, height)) return DisplaySizeError(width, height);
  // A scaled display keeps its picture: the window's new size becomes the
  // scale size (with strips where the picture keeps its proportions).
  FitScaleArea(d, width, height);
  UpdateDisplayScale(d);
  CentreDisplayCanvas(d, width, height);
  d->flags &= ~DISPF_MAXIMIZED;
  Backend().ext->reshapeWindow(d);
  NotifySatellitesSize(d);
  RelayoutDisplayVideos(d);
  if (d->state == DISPSTATE_OPEN) RedrawWholeDisplay(vm, d);
  return 0;
}

int ResizeDisplayWindow(VmState* vm, Display* d, int width, int height, int x, int y) {
  if (!DisplaySizeOk(width, height)) return DisplaySizeError(width, height);
  FitScaleArea(d, width, height);
  UpdateDisplayScale(d);
  TakeResizePosition(d, x, y);
  d->flags &= ~DISPF_MAXIMIZED;
  PlaceDisplayWindow(d);
  Backend().ext->reshapeWindow(d);
  NotifySatellitesSize(d);
  RelayoutDisplayVideos(d);
  if (d->state == DISPSTATE_OPEN) RedrawWholeDisplay(vm, d);
  return 0;
}

int ResizeDisplay(VmState* vm, Display* d, int width, int height, int x, int y, int smooth) {
  if (!DisplaySizeOk(width, height)) return DisplaySizeError(width, height);
  const bool scaled = d->bgpic != nullptr && (d->bgpic->width != width || d->bgpic->height != height);
  BGPicNode* const before = d->bgpic;
  const int32_t oldWidth = before != nullptr ? before->width : 0,
                oldHeight = before != nullptr ? before->height : 0;
  if (scaled) {
    if (int err = ScaleDisplayPicture(vm, d, width, height, smooth)) return err;
  }
  const bool resized = width != d->width || height != d->height;
  for (DisplayRegion* r : {d->dragRegions, d->sizeRegions}) {
    int n = (r == d->dragRegions) ? d->dragRegionCount : d->sizeRegionCount;
    for (int i = 0; i < n; ++i) {
      r[i].x = r[i].x * width / d->width;
      r[i].width = r[i].width * width / d->width;
      r[i].y = r[i].y * height / d->height;
      r[i].height = r[i].height * height / d->height;
      if (r[i].width < 1) r[i].width = 1;
      if (r[i].height < 1) r[i].height = 1;
    }
  }
  // A scaled window keeps its size; a picture of other proportions than
  // before gets other strips in it.
  if (DisplayScaled(d) && (d->flags & DISPF_KEEPPROPORTIONS)) {
    const int32_t windowWidth = DisplayWindowWidth(d), windowHeight = DisplayWindowHeight(d);
    d->width = width;
    d->height = height;
    FitScaleArea(d, windowWidth, windowHeight);
  }
  d->width = width;
  d->height = height;
  UpdateDisplayScale(d);
  TakeResizePosition(d, x, y);
  d->flags &= ~DISPF_MAXIMIZED;
  PlaceDisplayWindow(d);
  RelayoutDisplayVideos(d);
  // The back buffers follow; the display has its new size either way.
  const int bufferError = ResizeDisplayBuffers(d, resized, !scaled ? -1 : smooth != 0 ? 1 : 0);
  NotifySatellitesSize(d);
  if (scaled) {
    // The layers follow the picture once the display is whole at its new
    // size: the jobs that draw into them take them up again there.
    const double fx = static_cast<double>(width) / oldWidth, fy = static_cast<double>(height) / oldHeight;
    if (d->bgpic == before) {
      ScalePictureLayers(vm, before, fx, fy);
    } else {
      ScaleCopiedLayers(vm, d, before, d->bgpic, fx, fy);
      FlushDisplayPictures(vm);
    }
    ForgetLayerScale(vm, d);
    RepaintResizedDisplay(vm, d);
  }
  return bufferError;
}

int ShowDisplayPicture(VmState* vm, Display* d, BGPicNode* pic, int32_t x, int32_t y) {
  BGPicNode* old = d->bgpic;
  // The display's own picture goes with the switch, and its layers with it.
  if (old != pic && old != nullptr && d->ownsBGPic && PictureDrawnByJobs(old)) return ERR_REMADLAYER;
  const bool placed = x != 99999 || y != 99999;
  const bool sameSize = pic->width == d->width && pic->height == d->height;
  if (old != pic) {
    const bool ownedOld = d->ownsBGPic != 0;
    if (old != nullptr) old->shownBy--;
    d->bgpic = pic;
    d->ownsBGPic = 0;
    pic->shownBy++;
    d->screenBitmap = pic->current.bitmap;
    // The display's own picture goes; a picture freed while shown goes now.
    if (old != nullptr && ownedOld) FreeDisplayPicture(vm, old);
    FlushDisplayPictures(vm);
  }
  if (!sameSize || placed) {
    if (int err = ResizeDisplay(vm, d, pic->width, pic->height, sameSize && x == 99999 ? kKeepPosition : x,
                                sameSize && y == 99999 ? kKeepPosition : y)) {
      return err;
    }
  }
  // A picture of another size than the old one while double buffering.
  if (int err = ResizeDisplayBuffers(d, false)) return err;
  if (d->layersOn) {
    // A layered display composes the new picture with its own layers.
    if (old != pic) {
      if (d->workBitmap) BitmapFree(d->workBitmap);
      if (d->savedBackground) BitmapFree(d->savedBackground);
      d->workBitmap = d->savedBackground = nullptr;
    }
    d->wholeDirty = 1;
    FlushLayerDirty(vm, d);
  } else if (d->state != DISPSTATE_CLOSED) {
    RefreshDisplayRect(d->screenBitmap, 0, 0, d, 0, 0, d->width, d->height, 0);
  }
  return 0;
}

int GetDisplayAttrsByTag(Display* d, DisplayAttrQuery* tags) {
  if (!DisplayListed(d)) return -1;
  int n = 0;
  for (DisplayAttrQuery* t = tags; t && t->tag != 0; ++t) {
    switch (t->tag) {
      case 1: t->value = d->width; break;
      case 2: t->value = d->height; break;
      case 3: t->value = d->bgpic ? d->bgpic->width : 0; break;
      case 4: t->value = d->bgpic ? d->bgpic->height : 0; break;
      case 5: t->value = WindowStyleWord(d); break;
      case 6: t->value = d->scaleWidth; break;
      case 7: t->value = d->scaleHeight; break;
      case 8: t->value = d->smoothScale; break;
      case 9: t->value = d->fullScreen; break;
      default: continue;
    }
    ++n;
  }
  return n;
}

// ---- library open, start-up, shutdown -------------------------------------

int DisplayFromDeclaration(const ResourceDecl& decl, AppletInfo*, Display** out) {
  Display* d = NewDisplayRecord();
  if (!d) return ERR_MEM;
  auto num = [&](const char* key, int64_t fallback) { return decl.Number(key, fallback); };
  auto text = [&](const char* key) -> std::string {
    auto it = decl.fields.find(key);
    return it == decl.fields.end() ? std::string() : it->second.text;
  };
  std::string title = text("title");
  if (!title.empty()) std::snprintf(d->title, sizeof d->title, "%s", title.c_str());
  d->x = static_cast<int32_t>(num("x", kPositionCenter));
  d->y = static_cast<int32_t>(num("y", kPositionCenter));
  int64_t w = num("width", 640), h = num("height", 480);
  d->width = w > 0 ? static_cast<int32_t>(w) : 640;
  d->height = h > 0 ? static_cast<int32_t>(h) : 480;
  d->flags = static_cast<uint32_t>(num("flags", DISPF_ACTIVE));
  d->backfill.color = static_cast<uint32_t>(num("color", 0));
  int64_t monitor = num("monitor", -1);
  d->monitor = monitor > 0 ? static_cast<int32_t>(monitor - 1) : 0;
  int64_t mode = num("mode", DISPMODE_WINDOWED);
  d->desc.mode = mode > 0 ? static_cast<uint32_t>(mode) : DISPMODE_WINDOWED;
  std::string xserver = text("xserver");
  std::snprintf(d->xserver, sizeof d->xserver, "%s", xserver.c_str());
  *out = d;
  return 0;
}

namespace {

constexpr unsigned kTextPreparingDisplay = 99;

// Ends the start-up progress once the first display is up (or none opens):
// "done" closes the "Preparing display" line, "And Action!" follows unless
// the player runs quiet, and from here on loads print nothing.
void CompleteGraphicsStartup(VmState* vm, const PlayerSettings* settings) {
  ReportLoadDone();
  if (settings && !settings->quiet) PrintOut("And Action!\n");
  SetRuntimeAttrs(vm, {{kAttrQuiet, 1}});
  for (Display* d = FirstDisplay(); d; d = NextDisplay(d)) FitDisplayToMonitor(vm, d);
}

int OpenDeclaredDisplays(VmState* vm, PlayerSettings* settings, AppletInfo* applet, bool* completed);

}  // namespace

int OpenInitialDisplays(VmState* vm, PlayerSettings* settings, AppletInfo* applet) {
  PrintFileMessage(GetCatalogText(kTextPreparingDisplay), nullptr, 0);
  bool completed = false;
  int err = OpenDeclaredDisplays(vm, settings, applet, &completed);
  if (err && !completed) ReportLoadFailed();
  const AnimDisplayService* anims = FindService<AnimDisplayService>();
  if (err == 0 && anims && anims->decodePendingFrames) err = anims->decodePendingFrames();
  return err;
}

namespace {

int OpenDeclaredDisplays(VmState* vm, PlayerSettings* settings, AppletInfo* applet, bool* completed) {
  AppletBody& body = GetAppletBody();
  bool declared = false;
  for (const ResourceDecl& decl : body.decls) {
    if (decl.type != kDeclDisplay) continue;
    declared = true;
    Display* d = nullptr;
    if (int err = DisplayFromDeclaration(decl, applet, &d)) return err;
    if (int err = AddDisplay(d, ObjectID{decl.id, nullptr})) return err;
  }
  if (!declared && FirstDisplay() == nullptr) {
    Display* d = NewDisplayRecord();
    if (!d) return ERR_MEM;
    d->flags = DISPF_ACTIVE;
    if (int err = AddDisplay(d, ObjectID{1, nullptr})) return err;
  }
  for (Display* d = FirstDisplay(); d; d = NextDisplay(d)) {
    if (d->state != DISPSTATE_CLOSED || (d->flags & DISPF_HIDDEN)) continue;
    if (int err = OpenDisplayWindow(vm, d, (d->flags & DISPF_ACTIVE) != 0)) return err;
    if (!*completed) {
      CompleteGraphicsStartup(vm, settings);
      *completed = true;
    }
  }
  if (!*completed) {
    CompleteGraphicsStartup(vm, settings);
    *completed = true;
  }
  Display* current = nullptr;
  for (Display* d = FirstDisplay(); d && !current; d = NextDisplay(d)) {
    if ((d->flags & DISPF_ACTIVE) && !(d->flags & DISPF_HIDDEN)) current = d;
  }
  if (!current) FindDisplay(ObjectID{1, nullptr}, &current);
  if (!current) current = FirstDisplay();
  if (current) {
    SetCurrentDisplay(current);
    if (current->state == DISPSTATE_OPEN) Backend().ops.ActivateDisplay(current->window, 1);
  }
  return 0;
}

}  // namespace

namespace {

int PumpSwitchMode(VmState* vm, Display* d, int mode) {
  return ReopenDisplayWindow(vm, d, true, static_cast<uint32_t>(mode));
}

void PumpRefresh(VmState* vm, Display* d) { RedrawWholeDisplay(vm, d); }

// Drops and clipboard changes of a built-in window go into the event queue
// for its display.
int PostClipboardEvent(void* owner, int type, uint32_t x, uint32_t y, uint32_t argument, uintptr_t payload) {
  return PostEvent(static_cast<Display*>(owner), type, x, y, argument, payload);
}

// The platform's answers to the bitmap attributes that are no bitmap
// properties (colour depth, pointer position, quit switches).
intptr_t PlatformAttribute(const void* object, int32_t id) {
  // The pointer position inside a display's window is the back end's to
  // answer; the platform layer knows no displays.
  if ((id == 6 || id == 7) && object != nullptr) {
    for (Display* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
      if (d != object) continue;
      int32_t x = 0, y = 0;
      DisplayPointerPosition(d, &x, &y);
      return id == 6 ? x : y;
    }
  }
  return QueryPlatformAttribute(const_cast<void*>(object), id);
}

}  // namespace

// A display's callback buttons are those of the picture it shows.
bool DisplayButtonHost(Display* d, ButtonHost* out) {
  BGPicNode* p = d->bgpic;
  if (p == nullptr) return false;
  *out = ButtonHost{&p->buttons, ObjectIdOf(&p->head), p, p->width, p->height};
  return true;
}

void InstallDisplayHooks() {
  SetPlatformAttributeQuery(PlatformAttribute);
  ConnectInputPump();
  SetNativeDisplayList(FirstDisplay);
  SetClipboardEventPost(PostClipboardEvent);
  X11PumpHooks hooks{};
  hooks.firstDisplay = FirstDisplay;
  hooks.resizeDisplay = FollowWindowSize;
  hooks.switchMode = PumpSwitchMode;
  hooks.refreshDisplay = PumpRefresh;
  hooks.requestQuit = RequestQuit;
  hooks.quitRequested = QuitRequested;
  hooks.processAsyncRefreshes = ProcessAsyncRefreshes;
  hooks.placeWithFrame = PlaceWithAnnouncedFrame;
  SetX11PumpHooks(hooks);
}

int ToggleDisplayFullScreen(VmState* vm, Display* d) { return PumpSwitchMode(vm, d, d->fullScreen ? 1 : 2); }

int InitDisplayList() {
  if (int err = InitDisplayState()) return err;
  InstallDisplayHooks();
  return 0;
}

void FreeAllDisplays(VmState* vm) {
  // From here on the displays go away: satellites' host calls are ignored.
  SetSatelliteHostCallsBlocked(true);
  // The windows close outside the list lock: closing makes X calls and can
  // wait for threads that take that lock. Only this thread changes the
  // list, so it walks it unlocked, as closing one display does; the list
  // is then emptied under the lock and its displays freed after.
  for (Display* d = FirstDisplay(); d; d = NextDisplay(d)) {
    if (d->state != DISPSTATE_CLOSED) CloseWindowWorker(vm, d, CloseFor::kShutdown);
  }
  Display* unlinked = TakeDisplayList();
  while (unlinked) {
    Display* d = unlinked;
    unlinked = NextDisplay(d);
    ForgetEventDisplay(d);
    ForgetDispatchDisplay(d);
    if (vm) {
      for (HandlerSlot& h : d->input.handlers) {
        if (h.function >= 0) VmUnref(vm, VM_REGISTRYINDEX, h.function);
        if (h.userdata >= 0) VmUnref(vm, VM_REGISTRYINDEX, h.userdata);
      }
    }
    DestroyDisplay(d);
  }
  FreeAllDisplayPictures(vm);
  DisconnectInputPump();
}

}  // namespace qz
