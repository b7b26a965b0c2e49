// The "display" library's command handlers: creating, opening, closing,
// selecting and freeing displays, their titles, positions, sizes and
// attributes, monitors and screen modes, menus. Each reads its arguments
// (a display's option table through display_options.h), calls the library
// and pushes the results. Its command table, constants and descriptor.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <strings.h>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display_backend.h"
#include "display/display_events.h"
#include "scene/picture.h"
#include "display/display_object.h"
#include "display/display_operations.h"
#include "display/display_options.h"
#include "display/display_refresh.h"
#include "display/display_satellites.h"
#include "display/menus.h"
#include "display/monitors.h"
#include "display/requesters_adapter.h"
#include "engine/vm.h"
#include "platform/requesters/gtk_requesters.h"
#include "platform/x11/screen_connection.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "runtime/player_settings.h"

namespace qz {

namespace {

// Only resolves the ID to a record. The error of a failed lookup goes back to the handler, which
// returns it to the script unchanged.
int ReadDisplayArg(VmState* vm, int index, Display** out) {
  ObjectID id{};
  GetObjectIDArg(&id, vm, index);
  return FindDisplay(id, out);
}

Display* Current() { return CurrentDisplay(); }

// A handler returns either an error code or the number of values it pushed. Here an automatic ID
// (nil) pushes the record's address, while a given ID pushes nothing, as the script already knows
// it.
int CmdCreateDisplay(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  ObjectID id{0, nullptr};
  if (VmType(vm, 1) != VM_TNIL) GetObjectIDArg(&id, vm, 1);
  bool automatic = VmType(vm, 1) == VM_TNIL;
  // Only a numbered ID replaces an existing display, and the old one is freed before the new one
  // is built. If that fails, no new display is made.
  if (!automatic && id.pointer == nullptr) {
    Display* old = nullptr;
    if (FindDisplay(id, &old) == 0) {
      if (int err = FreeDisplayObject(vm, old)) return err;
    }
  }
  // The half-built record goes when an option fails, also when the reader
  // raises a script error for a value of the wrong type.
  std::unique_ptr<Display, void (*)(Display*)> record(NewDisplayRecord(), DestroyDisplay);
  // The plain pointer stays in use after record.release(), because an automatic ID is made from it
  // at the end.
  Display* d = record.get();
  if (!d) return ERR_MEM;
  if (VmGetTop(vm) >= 2 && VmType(vm, 2) == VM_TTABLE) {
    if (int err = ReadDisplayOptions(vm, 2, d, true)) return err;
  }
  // The menu is attached while `record` still owns the display, so a failure here destroys the
  // half-built record too.
  if (d->menu) {
    if (int err = AttachMenu(d, d->menu)) return err;
  }
  // AddDisplay frees the record itself when it fails.
  if (int err = AddDisplay(record.release(), automatic ? ObjectID{0, nullptr} : id)) return err;
  if (automatic) {
    VmPushLightUserdata(vm, d);
    return 1;
  }
  return 0;
}

int CmdFreeDisplay(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  Display* d = nullptr;
  if (int err = ReadDisplayArg(vm, 1, &d)) return err;
  return FreeDisplayObject(vm, d);
}

int CmdOpenDisplay(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  Display* d = nullptr;
  if (int err = ReadDisplayArg(vm, 1, &d)) return err;
  // A minimized display is not closed either, so opening it again is also refused.
  if (d->state != DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
  bool noSelect = false;
  if (VmGetTop(vm) >= 2) {
    if (VmType(vm, 2) == VM_TTABLE) {
      noSelect = GetTableFieldFlag(vm, 2, "noselect").value_or(noSelect);
      if (std::optional<std::string> server = GetTableFieldString(vm, 2, "xserver")) {
        if (!CheckAppletVersion(6, 0)) return ERR_OLDAPPLET;
        std::snprintf(d->xserver, sizeof d->xserver, "%s", server->c_str());
      }
      bool changed = false;
      if (int err = ReadMonitorOption(vm, 2, d, &changed)) return err;
      // Centring comes before "x" and "y" are read, so that given coordinates win. With a new
      // monitor and only x = 10, the display opens at x 10 and y stays kPositionCenter.
      if (changed) d->x = d->y = kPositionCenter;
      if (int err = ReadModeOptions(vm, 2, d)) return err;
      if (std::optional<int32_t> v = GetTableFieldInt32(vm, 2, "x")) d->x = *v;
      if (std::optional<int32_t> v = GetTableFieldInt32(vm, 2, "y")) d->y = *v;
    } else {
      // A second argument that is not a table is itself the flag for not selecting the display.
      noSelect = ScriptTruth(vm, 2);
    }
  }
  // The monitor's modes and then the scale are worked out from the options just read, and both
  // have to be settled before the window is made.
  if (int err = ApplyMonitorModes(d, false)) return err;
  UpdateDisplayScale(d);
  if (int err = OpenDisplayWindow(vm, d, (d->flags & DISPF_ACTIVE) != 0)) return err;
  // Passing true leaves activation out of the selection, since the open above was already told
  // whether to activate through DISPF_ACTIVE.
  if (!noSelect) SelectDisplayObject(d, true, vm);
  // The window shows the picture now: the exposure of its map comes before
  // it selects its events, and a display that opens again finds the screen
  // no longer showing it.
  RedrawWholeDisplay(vm, d);
  return 0;
}

int CmdCloseDisplay(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  Display* d = nullptr;
  if (int err = ReadDisplayArg(vm, 1, &d)) return err;
  return CloseDisplayObject(vm, d);
}

int CmdSelectDisplay(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  Display* d = nullptr;
  if (int err = ReadDisplayArg(vm, 1, &d)) return err;
  bool noActivate = VmGetTop(vm) >= 2 && ScriptTruth(vm, 2);
  SelectDisplayObject(d, noActivate, vm);
  return 0;
}

int CmdActivateDisplay(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  Display* d = nullptr;
  if (int err = ReadDisplayArg(vm, 1, &d)) return err;
  return ActivateDisplay(d, VmGetTop(vm) >= 2 && ScriptTruth(vm, 2));
}

int CmdSetTitle(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  return SetDisplayTitle(CurrentDisplay(), VmToString(vm, 1));
}

struct MoveArgs {
  int32_t x, y;
};

// Both coordinates are read before anything moves, so a bad second argument leaves the display
// where it was.
int CmdMoveDisplay(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  MoveArgs args{};
  if (int err = GetInt32Arg(vm, 1, &args.x)) return err;
  if (int err = GetInt32Arg(vm, 2, &args.y)) return err;
  return MoveDisplay(CurrentDisplay(), args.x, args.y);
}

int CmdHideDisplay(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  return HideDisplay(CurrentDisplay());
}

int CmdShowDisplay(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  return ShowDisplay(CurrentDisplay());
}

int CmdChangeDisplaySize(VmState* vm) {
  CheckArgCount(vm, 2, 3, 0, 0);
  Display* d = Current();
  if (!d) return ERR_WRONGUSAGE;
  if (!d->bordersKnown && d->state != DISPSTATE_CLOSED) SetDisplayBorders(d);
  // Percentages refer to the picture's size when the display has one, otherwise to the display's
  // own. With a picture 800 wide, a width of "50%" asks for 400.
  int pw = d->bgpic ? d->bgpic->width : d->width, ph = d->bgpic ? d->bgpic->height : d->height;
  int isFraction = 0;
  double w = GetNumberOrPercent(vm, 1, pw, true, &isFraction);
  double h = GetNumberOrPercent(vm, 2, ph, true, &isFraction);
  // Without a position in the options table the display is told to stay where it is.
  int x = kKeepPosition, y = kKeepPosition;
  int smooth = 0;
  if (VmGetTop(vm) >= 3 && VmType(vm, 3) == VM_TTABLE) {
    x = GetTableFieldInt32(vm, 3, "x").value_or(x);
    y = GetTableFieldInt32(vm, 3, "y").value_or(y);
    smooth = GetTableFieldFlag(vm, 3, "smooth").value_or(false) ? 1 : 0;
  } else if (VmGetTop(vm) >= 3) {
    smooth = ScriptTruth(vm, 3) ? 1 : 0;
  }
  // A size no int holds is no size a window can take.
  const std::optional<int32_t> sw = NumberToInt32(w), sh = NumberToInt32(h);
  if (!sw || !sh) {
    // The error points at the first argument that does not fit: 1 when the width is bad, even if
    // the height is bad as well, and 2 when only the height is.
    SetErrorArgIndex(sw ? 2 : 1);
    return ERR_OUTOFRANGE;
  }
  int iw = *sw, ih = *sh;
  // Each dimension is replaced on its own. On a 1920 x 1080 monitor, kNativeSize with a height of
  // 300 gives 1920 x 300.
  if (iw == kNativeSize || ih == kNativeSize) {
    // The monitor's size; without a window system answer the size stays.
    int32_t mw = 0, mh = 0;
    if (GetDisplayMonitorGeometry(d, nullptr, nullptr, &mw, &mh) != 0 || mw < 1 || mh < 1) {
      mw = d->width;
      mh = d->height;
    }
    if (iw == kNativeSize) iw = mw;
    if (ih == kNativeSize) ih = mh;
  }
  // The scaling engine shows the same picture at the new size.
  if (d->autoScale || d->layerScale) return ResizeDisplayWindow(vm, d, iw, ih, x, y);
  // Without a scaling engine the display itself is resized, and only this way takes the `smooth`
  // choice.
  return ResizeDisplay(vm, d, iw, ih, x, y, smooth);
}

// Reads the options into a copy of the display, compares the copy with the original to learn what
// changed, stores the new values, and then does just the window work those changes call for. An
// error in the options returns before any field of the display is written.
int CmdSetDisplayAttributes(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  VmCheckTable(vm, 1);
  Display* d = Current();
  if (!d) return ERR_WRONGUSAGE;
  Display scratch = *d;
  // The copy's flags are stored in the display further down, so DISPF_MAXIMIZED goes unless the
  // options set it again. It is not among the kReopen flags, so losing it alone does not remake
  // the window.
  scratch.flags &= ~DISPF_MAXIMIZED;
  // A full-screen display's position is the one it has as a window.
  scratch.x = WindowedX(d);
  scratch.y = WindowedY(d);
  if (int err = ReadDisplayOptions(vm, 1, &scratch, false)) return err;
  if (scratch.menu != d->menu) {
    if (int err = AttachMenu(d, scratch.menu)) return err;
  }
  bool open = d->state != DISPSTATE_CLOSED;
  // These are the flags that an open window cannot take over by a simple call; a change in one of
  // them closes the window and opens it again.
  constexpr uint32_t kReopen = DISPF_SIZEABLE | DISPF_FIXED | DISPF_NOHIDE | DISPF_USEQUARTZ | DISPF_NOCLOSE |
                               DISPF_KEEPPROPORTIONS | DISPF_FITSCALE | DISPF_KEEPSCREENON |
                               DISPF_HIDEFROMTASKBAR | DISPF_HIDEOPTIONSMENU | DISPF_BORDERLESS;
  // The exclusive-or leaves only the bits that differ, so giving a flag the value it already has
  // does not remake the window.
  bool reopen = open && ((scratch.flags ^ d->flags) & kReopen) != 0;
  // All the comparisons have to come before the copying below, which makes the display equal to
  // the copy.
  bool titleChanged = std::strcmp(scratch.title, d->title) != 0;
  // The copy's position was set from the same two functions, so without a new "x" or "y" this is
  // false for a full-screen display too.
  bool moved = scratch.x != WindowedX(d) || scratch.y != WindowedY(d);
  bool sized = scratch.width != d->width || scratch.height != d->height;
  bool rescaled = scratch.scaleWidth != d->scaleWidth || scratch.scaleHeight != d->scaleHeight ||
                  scratch.autoScale != d->autoScale || scratch.layerScale != d->layerScale;
  bool resmoothed = scratch.smoothScale != d->smoothScale;
  // Borders measured for the old window style no longer hold, so they are marked unknown.
  if ((scratch.flags ^ d->flags) & DISPF_BORDERLESS) d->bordersKnown = 0;
  std::memcpy(d->title, scratch.title, sizeof d->title);
  d->flags = scratch.flags;
  d->autoScale = scratch.autoScale;
  d->layerScale = scratch.layerScale;
  d->smoothScale = scratch.smoothScale;
  d->scaleWidth = scratch.scaleWidth;
  d->scaleHeight = scratch.scaleHeight;
  // A scale size the script gives is shown whole, without strips.
  if (rescaled) d->stripLeft = d->stripTop = d->stripRight = d->stripBottom = 0;
  // Has to follow the copying of the scale modes and sizes, and to precede the resize and the
  // redraws, which use the result.
  UpdateDisplayScale(d);
  d->layersOn = scratch.layersOn;
  d->orientation = scratch.orientation;
  // New drag and size regions (the copy keeps the old ones when none came).
  std::memcpy(d->dragRegions, scratch.dragRegions, sizeof d->dragRegions);
  d->dragRegionCount = scratch.dragRegionCount;
  std::memcpy(d->sizeRegions, scratch.sizeRegions, sizeof d->sizeRegions);
  d->sizeRegionCount = scratch.sizeRegionCount;
  // The resize takes the new position along, so a change of both size and position is handled here
  // alone.
  if (sized) {
    if (int err = ResizeDisplay(vm, d, scratch.width, scratch.height, scratch.x, scratch.y, d->smoothScale))
      return err;
  } else if (moved && d->fullScreen) {
    // The window keeps covering its monitor; the position waits for the
    // display to be a window again.
    d->windowedX = scratch.x;
    d->windowedY = scratch.y;
  } else if (moved) {
    d->x = scratch.x;
    d->y = scratch.y;
    // A window about to be remade is not moved first; the stored position is enough for it.
    if (open && !reopen) {
      ResolveDisplayPosition(d);
      MoveDisplayWindow(d, 0, 0);
    }
  }
  // A resize tells the satellites itself; a new scale size alone is told here.
  if (!sized && rescaled) NotifySatellitesSize(d);
  if (reopen) {
    if (int err = ReopenDisplayWindow(vm, d, d == CurrentDisplay(), 0)) return err;
  } else {
    // Only a window that stays needs the new title sent to it.
    if (open && titleChanged) Backend().ops.SetDisplayTitle(d->window, d->title);
    // The window takes the new scale size and shows the picture at it.
    if (open && rescaled) {
      // After a resize the window has been dealt with already, so it is placed here only when just
      // the scale changed.
      if (!sized) PlaceDisplayWindow(d);
      Backend().ext->reshapeWindow(d);
      RelayoutDisplayVideos(d);
      ForgetLayerScale(vm, d);
      RedrawWholeDisplay(vm, d);
    } else if (open && resmoothed && DisplayScaled(d)) {
      // The scaled window is drawn again with the new smoothing at once.
      ForgetLayerScale(vm, d);
      RedrawWholeDisplay(vm, d);
    }
  }
  // Another picture for the display, placed at "x" and "y" when given.
  if (std::optional<ObjectID> picture = GetTableFieldID(vm, 1, "bgpic")) {
    BGPicNode* pic = nullptr;
    // The picture comes last, when size, scale and window are settled, so it is shown under the
    // new attributes.
    if (int err = FindBGPic(*picture, &pic, 0)) return err;
    return ShowDisplayPicture(vm, d, pic, GetTableFieldInt32(vm, 1, "x").value_or(99999),
                              GetTableFieldInt32(vm, 1, "y").value_or(99999));
  }
  return 0;
}

int CmdChangeDisplayMode(VmState* vm) {
  CheckArgCount(vm, 1, 4, 0, 0);
  Display* d = Current();
  if (!d) return ERR_WRONGUSAGE;
  if (d->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
  // A mode or size no int holds is none of the accepted ones.
  int32_t mode = 0;
  if (int err = GetInt32Arg(vm, 1, &mode, ERR_WRONGUSAGE)) return err;
  // Scripts are given further DISPMODE_ constants, but this command accepts just these two.
  if (mode != DISPMODE_WINDOWED && mode != DISPMODE_FULLSCREEN) return ERR_WRONGUSAGE;
  // Asking for a window when the display is one already ends here with nothing changed. Full
  // screen on a full-screen display goes on, as the monitor or the size may differ.
  if (mode == DISPMODE_WINDOWED && !d->fullScreen) return 0;
  if (VmGetTop(vm) >= 4 && VmType(vm, 4) == VM_TTABLE) {
    bool changed = false;
    if (int err = ReadMonitorOption(vm, 4, d, &changed)) return err;
    // On another monitor the window is centred.
    if (changed && d->fullScreen) d->windowedX = d->windowedY = kPositionCenter;
    // A full-screen display keeps its window position in windowedX and windowedY, a window in x
    // and y. The centring goes to the pair that holds the window position at the moment.
    if (changed && !d->fullScreen) d->x = d->y = kPositionCenter;
  }
  if (mode == DISPMODE_FULLSCREEN) {
    int32_t w = d->width, h = d->height;
    if (VmGetTop(vm) >= 2 && VmType(vm, 2) != VM_TNIL) {
      if (int err = GetInt32Arg(vm, 2, &w, ERR_WRONGUSAGE)) return err;
    }
    if (VmGetTop(vm) >= 3 && VmType(vm, 3) != VM_TNIL) {
      if (int err = GetInt32Arg(vm, 3, &h, ERR_WRONGUSAGE)) return err;
    }
    // The screen must be at least as big as the display: for 800 x 600, a request of 1024 x 768
    // passes and 1024 x 500 is refused. kNativeSize in either dimension skips the check.
    if (w != kNativeSize && h != kNativeSize && (w < 1 || h < 1 || w < d->width || h < d->height)) {
      return ERR_WRONGUSAGE;
    }
    // Stored before the window is remade, because the reopening call is handed only the mode and
    // not the size.
    d->desc.screenWidth = w;
    d->desc.screenHeight = h;
  }
  // The window goes and comes again: videos on it hold their drawing.
  HoldDisplayVideos(d);
  // A window returns where it was before full screen.
  const int err = ReopenDisplayWindow(vm, d, true, static_cast<uint32_t>(mode));
  // The error is kept in a variable rather than returned at once, so the videos are released after
  // a failed reopening as well.
  ReleaseDisplayVideos(d);
  return err;
}

}  // namespace

// ---- monitors and screen modes (their tests call these directly) ------------------

int CmdGetMonitors(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  MonitorInfo* list = CurrentMonitorList();
  if (!list) return ERR_MEM;
  VmNewTable(vm);
  int index = 0;
  for (MonitorInfo* m = list; m; m = m->next, ++index) {
    VmNewTable(vm);
    SetTableFieldInt(vm, "x", m->x);
    SetTableFieldInt(vm, "y", m->y);
    SetTableFieldInt(vm, "width", m->width);
    SetTableFieldInt(vm, "height", m->height);
    // Puts the inner table, which is on top of the stack, into the list table just below it. The
    // entries count from 0.
    VmRawSetI(vm, -2, index);
  }
  FreeMonitorList(list);
  return 1;
}

int CmdGetDisplayModes(VmState* vm) {
  CheckArgCount(vm, 0, 1, 0, 0);
  int32_t monitor = 1;
  // A missing argument means monitor 1, and a number that no int32 holds is reported as
  // ERR_MONITORRANGE.
  if (int err = GetOptInt32Arg(vm, 1, 1, &monitor, ERR_MONITORRANGE)) return err;
  ScreenMode* modes = nullptr;
  int count = 0;
  if (int err = GetMonitorScreenModes(monitor, &modes, &count)) return err;
  // Takes over the array before the tables are built, so it is freed on every way out, also when a
  // table call raises a script error.
  std::unique_ptr<ScreenMode[]> owned(modes);
  VmNewTable(vm);
  for (int i = 0; i < count; ++i) {
    VmNewTable(vm);
    SetTableFieldInt(vm, "width", modes[i].width);
    SetTableFieldInt(vm, "height", modes[i].height);
    VmRawSetI(vm, -2, i);
  }
  return 1;
}

// ---- menus (their tests call these directly) -------------------------------------

namespace {

// A menu's or a display's identifier: an automatic one or a number.
ObjectID MenuIdArg(VmState* vm, int index) { return IdArg(vm, index); }

struct MenuItemArgs {
  ObjectID display;
  const char* identifier;
};

// Shared by the six menu item commands, which differ only in `operation`. Just the two questions
// push a value; the commands that change an item leave `result` unused.
int MenuItemCommand(VmState* vm, int operation) {
  CheckArgCount(vm, 2, 2, 0, 0);
  MenuItemArgs args{};
  args.display = MenuIdArg(vm, 1);
  args.identifier = VmCheckString(vm, 2, nullptr);
  int result = 0;
  if (int err = ChangeMenuItem(args.display, args.identifier, operation, &result)) return err;
  if (operation == kMenuIsSelected || operation == kMenuIsDisabled) {
    VmPushNumber(vm, result);
    return 1;
  }
  return 0;
}

}  // namespace

int CmdCreateMenu(VmState* vm) {
  CheckArgCount(vm, 2, 2, 6, 0);
  bool automatic = VmType(vm, 1) == VM_TNIL;
  std::int32_t number = 0;
  if (!automatic) {
    std::uint32_t word = 0;
    if (int err = GetWord32Arg(vm, 1, &word)) return err;
    // The number is read as an unsigned word and kept as a signed one with the same bits, so
    // 4294967295 becomes -1.
    number = static_cast<std::int32_t>(word);
    // Frees the number for the new menu, so that AddMenu does not find it taken.
    if (int err = ReleaseMenuNumber(number)) return err;
  }
  if (VmType(vm, 2) != VM_TTABLE) return ERR_TABLEORNIL;
  // The table's items are read into the menu tree the object keeps.
  MenuItem* root = nullptr;
  if (int err = BuildMenuTree(vm, 2, &root)) return err;
  DisplayMenu* menu = nullptr;
  if (int err = AddMenu(number, automatic, root, &menu)) return err;
  if (automatic) {
    // The menu's address serves as its automatic ID, as it does for displays.
    VmPushLightUserdata(vm, menu);
    return 1;
  }
  return 0;
}

int CmdFreeMenu(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  return FreeMenu(MenuIdArg(vm, 1));
}

int CmdSelectMenuItem(VmState* vm) { return MenuItemCommand(vm, kMenuSelect); }
int CmdDeselectMenuItem(VmState* vm) { return MenuItemCommand(vm, kMenuDeselect); }
int CmdIsMenuItemSelected(VmState* vm) { return MenuItemCommand(vm, kMenuIsSelected); }
int CmdDisableMenuItem(VmState* vm) { return MenuItemCommand(vm, kMenuDisable); }
int CmdEnableMenuItem(VmState* vm) { return MenuItemCommand(vm, kMenuEnable); }
int CmdIsMenuItemDisabled(VmState* vm) { return MenuItemCommand(vm, kMenuIsDisabled); }

namespace {

// The null pair ends the table, so new commands go above it.
const VmCommandEntry kDisplayCommands[] = {
    {"ChangeDisplaySize", CmdChangeDisplaySize},
    {"SetTitle", CmdSetTitle},
    {"MoveDisplay", CmdMoveDisplay},
    {"HideDisplay", CmdHideDisplay},
    {"ShowDisplay", CmdShowDisplay},
    {"SetDisplayAttributes", CmdSetDisplayAttributes},
    {"CreateDisplay", CmdCreateDisplay},
    {"FreeDisplay", CmdFreeDisplay},
    {"OpenDisplay", CmdOpenDisplay},
    {"CloseDisplay", CmdCloseDisplay},
    {"SelectDisplay", CmdSelectDisplay},
    {"ActivateDisplay", CmdActivateDisplay},
    {"ChangeDisplayMode", CmdChangeDisplayMode},
    {"GetDisplayModes", CmdGetDisplayModes},
    {"GetMonitors", CmdGetMonitors},
    {"CreateMenu", CmdCreateMenu},
    {"FreeMenu", CmdFreeMenu},
    {"SelectMenuItem", CmdSelectMenuItem},
    {"DeselectMenuItem", CmdDeselectMenuItem},
    {"IsMenuItemSelected", CmdIsMenuItemSelected},
    {"DisableMenuItem", CmdDisableMenuItem},
    {"EnableMenuItem", CmdEnableMenuItem},
    {"IsMenuItemDisabled", CmdIsMenuItemDisabled},
    {nullptr, nullptr},
};

// The orientation values do not follow the order of their listing: ORIENTATION_PORTRAITREV is 2
// and ORIENTATION_LANDSCAPE is 3. A display stores these numbers, so keep them when adding
// entries.
const VmConstantEntry kDisplayConstants[] = {
    {"DISPSTATE_OPEN", nullptr, DISPSTATE_OPEN},
    {"DISPSTATE_CLOSED", nullptr, DISPSTATE_CLOSED},
    {"DISPSTATE_MINIMIZED", nullptr, DISPSTATE_MINIMIZED},
    {"DISPMODE_FULLSCREEN", nullptr, DISPMODE_FULLSCREEN},
    {"DISPMODE_FULLSCREENSCALE", nullptr, DISPMODE_FULLSCREENSCALE},
    {"DISPMODE_WINDOWED", nullptr, DISPMODE_WINDOWED},
    {"DISPMODE_ASK", nullptr, DISPMODE_ASK},
    {"DISPMODE_MODEREQUESTER", nullptr, DISPMODE_MODEREQUESTER},
    {"DISPMODE_FAKEFULLSCREEN", nullptr, DISPMODE_FAKEFULLSCREEN},
    {"SCALEMODE_NONE", nullptr, 0},
    {"SCALEMODE_AUTO", nullptr, 1},
    {"SCALEMODE_LAYER", nullptr, 2},
    {"KEEPPOSITION", nullptr, kKeepPosition},
    {"ORIENTATION_NONE", nullptr, 0},
    {"ORIENTATION_PORTRAIT", nullptr, 1},
    {"ORIENTATION_LANDSCAPE", nullptr, 3},
    {"ORIENTATION_PORTRAITREV", nullptr, 2},
    {"ORIENTATION_LANDSCAPEREV", nullptr, 4},
    {"DENSITY_NONE", nullptr, 0},
    {"DENSITY_LOW", nullptr, 1},
    {"DENSITY_MEDIUM", nullptr, 2},
    {"DENSITY_HIGH", nullptr, 3},
    {"MENUITEM_TOGGLE", nullptr, MENUITEM_TOGGLE},
    {"MENUITEM_SELECTED", nullptr, MENUITEM_SELECTED},
    {"MENUITEM_DISABLED", nullptr, MENUITEM_DISABLED},
    {"MENUITEM_RADIO", nullptr, MENUITEM_RADIO},
    {nullptr, nullptr, 0},
};

constexpr LibraryFreeFunction kDisplayFreeAll[] = {FreeDisplayLibrary};
constexpr ObjectKind kDisplayKind{
    .type = OBJ_DISPLAY, .name = "DISPLAY", .notFound = ERR_FINDDISPLAY, .listHead = DisplayListHead};
constexpr ObjectKind kMenuKind{
    .type = OBJ_MENU, .name = "MENU", .notFound = ERR_FINDMENU, .listHead = MenuListHead};
// Menus are a second object kind of this library, with a list and a not-found error of their own.
constexpr const ObjectKind* kDisplayObjectKinds[] = {&kDisplayKind, &kMenuKind};

}  // namespace

// Everything above reaches the script side through this descriptor; a command or object kind
// missing from its tables is not offered.
const LibraryModule kDisplayLibrary = {
    .name = LibraryName::kDisplay,
    .open = OpenDisplayLibrary,
    .freeAll = kDisplayFreeAll,
    .commands = kDisplayCommands,
    .constants = kDisplayConstants,
    .kinds = kDisplayObjectKinds,
    .eventSources = {},
    .services = kDisplayServices,
};

}  // namespace qz
