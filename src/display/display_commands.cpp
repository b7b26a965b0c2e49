// The "display" library's script commands: creating, opening, closing,
// selecting and freeing displays, their titles, positions, sizes and
// attributes.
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
#include "display/display_bgpic.h"
#include "display/display_object.h"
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

struct NameCode {
  const char* name;
  int code;
};
const NameCode kModeNames[] = {{"windowed", DISPMODE_WINDOWED},
                               {"fullscreen", DISPMODE_FULLSCREEN},
                               {"ask", DISPMODE_ASK},
                               {"moderequester", DISPMODE_MODEREQUESTER},
                               {"fakefullscreen", DISPMODE_FAKEFULLSCREEN},
                               {"fullscreenscale", DISPMODE_FULLSCREENSCALE}};
const NameCode kBackfillNames[] = {{"color", 1}, {"gradient", 2}, {"texture", 3}, {"picture", 4}};

struct FlagKey {
  const char* key;
  uint32_t bit;
};
const FlagKey kFlagKeys[] = {{"borderless", DISPF_BORDERLESS},
                             {"sizeable", DISPF_SIZEABLE},
                             {"fixed", DISPF_FIXED},
                             {"nomodeswitch", DISPF_NOMODESWITCH},
                             {"hidepointer", DISPF_HIDEPOINTER},
                             {"nohide", DISPF_NOHIDE},
                             {"smoothscale", DISPF_SMOOTHSCALE},
                             {"active", DISPF_ACTIVE},
                             {"hidden", DISPF_HIDDEN},
                             {"layers", DISPF_LAYERS},
                             {"usequartz", DISPF_USEQUARTZ},
                             {"noclose", DISPF_NOCLOSE},
                             {"keepproportions", DISPF_KEEPPROPORTIONS},
                             {"fitscale", DISPF_FITSCALE},
                             {"noliveresize", DISPF_NOLIVERESIZE},
                             {"keepscreenon", DISPF_KEEPSCREENON},
                             {"hidefromtaskbar", DISPF_HIDEFROMTASKBAR},
                             {"hideoptionsmenu", DISPF_HIDEOPTIONSMENU},
                             {"nohardwarescale", DISPF_NOHARDWARESCALE},
                             {"alwaysontop", DISPF_ALWAYSONTOP},
                             {"disableblanker", DISPF_DISABLEBLANKER},
                             {"rememberposition", DISPF_REMEMBERPOSITION},
                             {"maximized", DISPF_MAXIMIZED},
                             {"traprmb", DISPF_TRAPRMB},
                             {"noscaleengine", DISPF_NOSCALEENGINE},
                             {"nativeunits", DISPF_NATIVEUNITS}};

// A field of the table at `table`: pushed; the caller pops it.
bool PushField(VmState* vm, int table, const char* key) {
  VmPushString(vm, key);
  VmGetTable(vm, table);
  if (VmType(vm, -1) == VM_TNIL) {
    VmSetTop(vm, -2);
    return false;
  }
  return true;
}

// The names are compared as the field's first 63 bytes, as they always were.
int NameToCode(const NameCode* table, size_t count, const std::string& text, int* code) {
  char name[64];
  std::snprintf(name, sizeof name, "%s", text.c_str());
  for (size_t i = 0; i < count; ++i) {
    if (strcasecmp(table[i].name, name) == 0) {
      *code = table[i].code;
      return 0;
    }
  }
  return ERR_WRONGUSAGE;
}

int ReadMonitor(VmState* vm, int table, Display* d, bool* changed) {
  std::optional<int32_t> field = GetTableFieldInt(vm, table, "monitor");
  if (!field) return 0;
  int32_t monitor = *field;
  if (monitor > 1 && !CheckAppletVersion(6, 0)) return ERR_OLDAPPLET;
  int count = 1;
  if (monitor >= 1) {
    if (int err = DisplayMonitorCount(d, &count)) return err;
  }
  if (monitor < 1 || monitor > count) {
    SetErrorArgIndex(monitor);
    return ERR_MONITORRANGE;
  }
  if (d->monitor != monitor - 1) {
    d->monitor = monitor - 1;
    if (changed) *changed = true;
  }
  return 0;
}

// The mode keys: "mode", "scrwidth", "scrheight", "scrdepth", "desktop",
// "backfill".
int ReadModeKeys(VmState* vm, int table, Display* d) {
  if (std::optional<std::string> name = GetTableFieldString(vm, table, "mode")) {
    int code = 0;
    if (NameToCode(kModeNames, std::size(kModeNames), *name, &code)) return ERR_WRONGUSAGE;
    d->desc.mode = static_cast<uint32_t>(code);
  }
  if (std::optional<int32_t> v = GetTableFieldInt(vm, table, "scrwidth")) d->desc.screenWidth = *v;
  if (std::optional<int32_t> v = GetTableFieldInt(vm, table, "scrheight")) d->desc.screenHeight = *v;
  if (std::optional<int32_t> v = GetTableFieldInt(vm, table, "scrdepth")) d->desc.screenDepth = *v;
  if (std::optional<bool> on = GetTableFieldFlag(vm, table, "desktop")) d->desc.desktop = *on ? 1 : 0;
  if (PushField(vm, table, "backfill")) {
    int bt = VmGetTop(vm);
    if (VmType(vm, bt) == VM_TTABLE) {
      if (std::optional<std::string> name = GetTableFieldString(vm, bt, "type")) {
        int code = 0;
        if (NameToCode(kBackfillNames, std::size(kBackfillNames), *name, &code)) {
          VmSetTop(vm, bt - 1);
          return ERR_WRONGUSAGE;
        }
        d->desc.backfill.type = code;
      }
      if (std::optional<int32_t> v = GetTableFieldInt(vm, bt, "color"))
        d->desc.backfill.color = static_cast<uint32_t>(*v);
    }
    VmSetTop(vm, bt - 1);
  }
  return 0;
}

// The placement a display remembered ("rememberposition"): the restore size
// and the window system's own data, handed in by the start-up.
int ReadPlacementKeys(VmState* vm, int table, Display* d) {
  if (std::optional<int32_t> v = GetTableFieldInt(vm, table, "__restorewidth")) d->restoreWidth = *v;
  if (std::optional<int32_t> v = GetTableFieldInt(vm, table, "__restoreheight")) d->restoreHeight = *v;
  if (!PushField(vm, table, "__placement")) return 0;
  std::size_t length = 0;
  const char* data = VmType(vm, -1) == VM_TSTRING ? VmToLString(vm, -1, &length) : nullptr;
  if (data && length > 0) {
    char* copy = static_cast<char*>(MemAlloc(length + 1, 0));
    if (!copy) {
      VmSetTop(vm, -2);
      return ERR_MEM;
    }
    std::memcpy(copy, data, length);
    copy[length] = '\0';
    if (d->osdata) MemFree(d->osdata);
    d->osdata = copy;
    d->osdataLength = static_cast<int32_t>(length);
  }
  VmSetTop(vm, -2);
  return 0;
}

// "dragregion" / "sizeregion": a list (from index 0) of {type, x, y, width,
// height}; type 14 is the only kind.
int ReadRegions(VmState* vm, int table, const char* key, DisplayRegion* out, int32_t* count) {
  if (!PushField(vm, table, key)) return 0;
  int list = VmGetTop(vm);
  int err = 0;
  int n = 0;
  if (VmType(vm, list) != VM_TTABLE) err = ERR_WRONGUSAGE;
  for (int i = 0; !err; ++i) {
    VmRawGetI(vm, list, i);
    int entry = VmGetTop(vm);
    if (VmType(vm, entry) != VM_TTABLE) {
      VmSetTop(vm, entry - 1);
      break;
    }
    DisplayRegion r{14, 0, 0, 0, 0};
    r.type = GetTableFieldInt(vm, entry, "type").value_or(r.type);
    r.x = GetTableFieldInt(vm, entry, "x").value_or(r.x);
    r.y = GetTableFieldInt(vm, entry, "y").value_or(r.y);
    r.width = GetTableFieldInt(vm, entry, "width").value_or(r.width);
    r.height = GetTableFieldInt(vm, entry, "height").value_or(r.height);
    VmSetTop(vm, entry - 1);
    if (r.type != OBJ_BOX || r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1 || n >= kMaxDisplayRegions) {
      err = ERR_WRONGUSAGE;
      break;
    }
    out[n++] = r;
  }
  VmSetTop(vm, list - 1);
  if (!err) *count = n;
  return err;
}

// Regions reaching past the display are shortened; one starting outside is
// moved to the last row or column.
void ClipRegions(Display* d) {
  for (DisplayRegion* list : {d->dragRegions, d->sizeRegions}) {
    int n = list == d->dragRegions ? d->dragRegionCount : d->sizeRegionCount;
    for (int i = 0; i < n; ++i) {
      DisplayRegion& r = list[i];
      if (r.x >= d->width) r.x = d->width - 1;
      if (r.y >= d->height) r.y = d->height - 1;
      if (r.x + r.width > d->width) r.width = d->width - r.x;
      if (r.y + r.height > d->height) r.height = d->height - r.y;
      if (r.width < 1) r.width = 1;
      if (r.height < 1) r.height = 1;
    }
  }
}

// Reads a display's options table into `d`. `create`: all keys.
int ReadDisplayOptions(VmState* vm, int table, Display* d, bool create) {
  if (std::optional<std::string> title = GetTableFieldString(vm, table, "title"))
    std::snprintf(d->title, sizeof d->title, "%s", title->c_str());
  if (std::optional<int32_t> v = GetTableFieldInt(vm, table, "x")) d->x = *v;
  if (std::optional<int32_t> v = GetTableFieldInt(vm, table, "y")) d->y = *v;
  if (std::optional<int32_t> v = GetTableFieldIntOrPercent(vm, table, "width", true)) d->width = *v;
  if (std::optional<int32_t> v = GetTableFieldIntOrPercent(vm, table, "height", true)) d->height = *v;
  for (const FlagKey& k : kFlagKeys) {
    if (std::optional<bool> on = GetTableFieldFlag(vm, table, k.key))
      d->flags = *on ? (d->flags | k.bit) : (d->flags & ~k.bit);
  }
  if (std::optional<int32_t> v = GetTableFieldInt(vm, table, "scalemode")) {
    d->flags &= ~(DISPF_SCALEAUTO | DISPF_SCALELAYER);
    if (*v == 1) d->flags |= DISPF_SCALEAUTO;
    if (*v == 2) d->flags |= DISPF_SCALELAYER;
  }
  d->autoScale = (d->flags & DISPF_SCALEAUTO) ? 1 : 0;
  d->layerScale = (d->flags & DISPF_SCALELAYER) ? 1 : 0;
  d->smoothScale = (d->flags & DISPF_SMOOTHSCALE) ? 1 : 0;
  if (std::optional<NumberOrFraction> s = GetTableFieldNumberOrPercent(vm, table, "scalewidth", 0, true))
    d->scaleWidth =
        s->isFraction ? static_cast<int32_t>(s->value * d->width) : static_cast<int32_t>(s->value);
  if (std::optional<NumberOrFraction> s = GetTableFieldNumberOrPercent(vm, table, "scaleheight", 0, true))
    d->scaleHeight =
        s->isFraction ? static_cast<int32_t>(s->value * d->height) : static_cast<int32_t>(s->value);
  if (std::optional<int32_t> v = GetTableFieldInt(vm, table, "orientation")) d->orientation = *v;
  // The menu is looked up here and attached by the caller once the rest of
  // the options are read.
  if (std::optional<ObjectID> menuId = GetTableFieldID(vm, table, "menu")) {
    DisplayMenu* menu = nullptr;
    if (int err = FindMenu(*menuId, &menu)) return err;
    d->menu = menu;
  }
  if (create) {
    if (std::optional<std::string> server = GetTableFieldString(vm, table, "xserver")) {
      if (!CheckAppletVersion(6, 0)) return ERR_OLDAPPLET;
      std::snprintf(d->xserver, sizeof d->xserver, "%s", server->c_str());
    }
    if (GetTableFieldFlag(vm, table, "__backfill").value_or(false) ||
        GetTableFieldFlag(vm, table, "__resourcemonitor").value_or(false)) {
      d->flags |= DISPF_HIDEFROMTASKBAR;
    }
    if (int err = ReadMonitor(vm, table, d, nullptr)) return err;
    if (int err = ReadModeKeys(vm, table, d)) return err;
    if (int err = ReadPlacementKeys(vm, table, d)) return err;
    // A named picture is the display's canvas: the display takes its size,
    // and its mask or alpha plane shapes the window.
    if (std::optional<ObjectID> picture = GetTableFieldID(vm, table, "bgpic")) {
      BGPic* pic = FindBGPicNode(*picture);
      if (!pic) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", picture->number);
        SetErrorDetail(text);
        return ERR_FINDBGPIC;
      }
      if (d->bgpic) d->bgpic->shownBy--;
      d->bgpic = pic;
      d->ownsBGPic = 0;
      pic->shownBy++;
      d->width = pic->width;
      d->height = pic->height;
    }
  }
  if (d->width < 1 || d->height < 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", d->width, d->height);
    SetErrorDetail(text);
    return ERR_DISPLAYSIZE;
  }
  if (int err = ReadRegions(vm, table, "dragregion", d->dragRegions, &d->dragRegionCount)) return err;
  if (int err = ReadRegions(vm, table, "sizeregion", d->sizeRegions, &d->sizeRegionCount)) return err;
  ClipRegions(d);
  d->layersOn = ((d->flags & DISPF_LAYERS) || d->layerScale) ? 1 : 0;
  if (!d->autoScale && !d->layerScale) {
    d->scaleWidth = d->scaleHeight = 0;
    d->stripLeft = d->stripTop = d->stripRight = d->stripBottom = 0;
  }
  return 0;
}

int ReadDisplayArg(VmState* vm, int index, Display** out) {
  ObjectID id{};
  GetObjectIDArg(&id, vm, index);
  return FindDisplay(id, out);
}

Display* Current() { return CurrentDisplay(); }

int CmdCreateDisplay(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  ObjectID id{0, nullptr};
  if (VmType(vm, 1) != VM_TNIL) GetObjectIDArg(&id, vm, 1);
  bool automatic = VmType(vm, 1) == VM_TNIL;
  if (!automatic && id.pointer == nullptr) {
    Display* old = nullptr;
    if (FindDisplay(id, &old) == 0) {
      if (int err = FreeDisplayObject(vm, old)) return err;
    }
  }
  // The half-built record goes when an option fails, also when the reader
  // raises a script error for a value of the wrong type.
  std::unique_ptr<Display, void (*)(Display*)> record(NewDisplayRecord(), DestroyDisplay);
  Display* d = record.get();
  if (!d) return ERR_MEM;
  if (VmGetTop(vm) >= 2 && VmType(vm, 2) == VM_TTABLE) {
    if (int err = ReadDisplayOptions(vm, 2, d, true)) return err;
  }
  if (d->desc.mode == DISPMODE_FULLSCREENSCALE) d->desc.mode = DISPMODE_WINDOWED;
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
      if (int err = ReadMonitor(vm, 2, d, &changed)) return err;
      if (changed) d->x = d->y = kPositionCenter;
      if (int err = ReadModeKeys(vm, 2, d)) return err;
      if (std::optional<int32_t> v = GetTableFieldInt(vm, 2, "x")) d->x = *v;
      if (std::optional<int32_t> v = GetTableFieldInt(vm, 2, "y")) d->y = *v;
    } else {
      noSelect = ScriptTruth(vm, 2);
    }
  }
  if (d->desc.mode == DISPMODE_FULLSCREENSCALE) d->desc.mode = DISPMODE_WINDOWED;
  if (int err = OpenDisplayWindow(vm, d, (d->flags & DISPF_ACTIVE) != 0)) return err;
  if (!noSelect) SelectDisplayObject(d, true);
  return 0;
}

int CmdCloseDisplay(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  Display* d = nullptr;
  if (int err = ReadDisplayArg(vm, 1, &d)) return err;
  return CloseDisplayWindow(vm, d);
}

int CmdSelectDisplay(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  Display* d = nullptr;
  if (int err = ReadDisplayArg(vm, 1, &d)) return err;
  bool noActivate = VmGetTop(vm) >= 2 && ScriptTruth(vm, 2);
  SelectDisplayObject(d, noActivate);
  return 0;
}

int CmdActivateDisplay(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  Display* d = nullptr;
  if (int err = ReadDisplayArg(vm, 1, &d)) return err;
  if (d->state != DISPSTATE_OPEN) return ERR_CLOSEDDISPLAY;
  int flag = (VmGetTop(vm) >= 2 && ScriptTruth(vm, 2)) ? 1 : 0;
  return Backend().ops.ActivateDisplay(d->window, flag);
}

int CmdSetTitle(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  Display* d = Current();
  if (!d) return ERR_WRONGUSAGE;
  const char* title = VmToString(vm, 1);
  std::snprintf(d->title, sizeof d->title, "%s", title ? title : "");
  if (d->state != DISPSTATE_CLOSED) return Backend().ops.SetDisplayTitle(d->window, d->title);
  return 0;
}

int CmdMoveDisplay(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  Display* d = Current();
  if (!d) return ERR_WRONGUSAGE;
  d->x = static_cast<int32_t>(VmToNumber(vm, 1));
  d->y = static_cast<int32_t>(VmToNumber(vm, 2));
  d->flags &= ~DISPF_MAXIMIZED;
  if (d->state != DISPSTATE_CLOSED) {
    if (int err = ResolveDisplayPosition(d)) return err;
    return MoveDisplayWindow(d, 0, 0);
  }
  return 0;
}

int CmdHideDisplay(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  Display* d = Current();
  if (!d || d->state != DISPSTATE_OPEN) return ERR_WRONGUSAGE;
  int err = Backend().ops.ShowHideDisplay(d->window, 0, 0);
  if (!err) d->state = DISPSTATE_MINIMIZED;
  return err;
}

int CmdShowDisplay(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  Display* d = Current();
  if (!d || d->state != DISPSTATE_MINIMIZED) return ERR_WRONGUSAGE;
  int err = Backend().ops.ShowHideDisplay(d->window, 1, 0);
  if (!err) d->state = DISPSTATE_OPEN;
  return err;
}

int CmdChangeDisplaySize(VmState* vm) {
  CheckArgCount(vm, 2, 3, 0, 0);
  Display* d = Current();
  if (!d) return ERR_WRONGUSAGE;
  if (!d->bordersKnown && d->state != DISPSTATE_CLOSED) SetDisplayBorders(d);
  int pw = d->bgpic ? d->bgpic->width : d->width, ph = d->bgpic ? d->bgpic->height : d->height;
  int isFraction = 0;
  double w = GetNumberOrPercent(vm, 1, pw, true, &isFraction);
  double h = GetNumberOrPercent(vm, 2, ph, true, &isFraction);
  int x = kKeepPosition, y = kKeepPosition;
  if (VmGetTop(vm) >= 3 && VmType(vm, 3) == VM_TTABLE) {
    x = GetTableFieldInt(vm, 3, "x").value_or(x);
    y = GetTableFieldInt(vm, 3, "y").value_or(y);
  }
  int iw = static_cast<int>(w), ih = static_cast<int>(h);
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
  return ResizeDisplay(vm, d, iw, ih, x, y);
}

int CmdSetDisplayAttributes(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  VmCheckTable(vm, 1);
  Display* d = Current();
  if (!d) return ERR_WRONGUSAGE;
  Display scratch = *d;
  scratch.flags &= ~DISPF_MAXIMIZED;
  if (int err = ReadDisplayOptions(vm, 1, &scratch, false)) return err;
  if (scratch.menu != d->menu) {
    if (int err = AttachMenu(d, scratch.menu)) return err;
  }
  bool open = d->state != DISPSTATE_CLOSED;
  constexpr uint32_t kReopen = DISPF_SIZEABLE | DISPF_FIXED | DISPF_NOHIDE | DISPF_USEQUARTZ | DISPF_NOCLOSE |
                               DISPF_KEEPPROPORTIONS | DISPF_FITSCALE | DISPF_KEEPSCREENON |
                               DISPF_HIDEFROMTASKBAR | DISPF_HIDEOPTIONSMENU | DISPF_BORDERLESS;
  bool reopen = open && ((scratch.flags ^ d->flags) & kReopen) != 0;
  bool titleChanged = std::strcmp(scratch.title, d->title) != 0;
  bool moved = scratch.x != d->x || scratch.y != d->y;
  bool sized = scratch.width != d->width || scratch.height != d->height;
  bool rescaled = scratch.scaleWidth != d->scaleWidth || scratch.scaleHeight != d->scaleHeight;
  if ((scratch.flags ^ d->flags) & DISPF_BORDERLESS) d->bordersKnown = 0;
  std::memcpy(d->title, scratch.title, sizeof d->title);
  d->flags = scratch.flags;
  d->autoScale = scratch.autoScale;
  d->layerScale = scratch.layerScale;
  d->smoothScale = scratch.smoothScale;
  d->scaleWidth = scratch.scaleWidth;
  d->scaleHeight = scratch.scaleHeight;
  d->layersOn = scratch.layersOn;
  d->orientation = scratch.orientation;
  if (sized) {
    if (int err = ResizeDisplay(vm, d, scratch.width, scratch.height, scratch.x, scratch.y)) return err;
  } else if (moved) {
    d->x = scratch.x;
    d->y = scratch.y;
    if (open && !reopen) {
      ResolveDisplayPosition(d);
      MoveDisplayWindow(d, 0, 0);
    }
  }
  // A resize tells the satellites itself; a new scale size alone is told here.
  if (!sized && rescaled) NotifySatellitesSize(d);
  if (reopen) {
    bool wasCurrent = d == CurrentDisplay();
    if (int err = CloseDisplayWindow(vm, d)) return err;
    if (int err = OpenDisplayWindow(vm, d, wasCurrent)) return err;
  } else if (open && titleChanged) {
    Backend().ops.SetDisplayTitle(d->window, d->title);
  }
  return 0;
}

int CmdChangeDisplayMode(VmState* vm) {
  CheckArgCount(vm, 1, 4, 0, 0);
  Display* d = Current();
  if (!d) return ERR_WRONGUSAGE;
  if (d->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
  int mode = static_cast<int>(VmToNumber(vm, 1));
  if (mode != DISPMODE_WINDOWED && mode != DISPMODE_FULLSCREEN) return ERR_WRONGUSAGE;
  if (mode == DISPMODE_WINDOWED && !d->fullScreen) return 0;
  if (VmGetTop(vm) >= 4 && VmType(vm, 4) == VM_TTABLE) {
    bool changed = false;
    if (int err = ReadMonitor(vm, 4, d, &changed)) return err;
    if (changed) d->x = d->y = kPositionCenter;
  }
  if (mode == DISPMODE_FULLSCREEN) {
    int w = VmGetTop(vm) >= 2 && VmType(vm, 2) != VM_TNIL ? static_cast<int>(VmToNumber(vm, 2)) : d->width;
    int h = VmGetTop(vm) >= 3 && VmType(vm, 3) != VM_TNIL ? static_cast<int>(VmToNumber(vm, 3)) : d->height;
    if (w != kNativeSize && h != kNativeSize && (w < 1 || h < 1 || w < d->width || h < d->height)) {
      return ERR_WRONGUSAGE;
    }
    d->desc.screenWidth = w;
    d->desc.screenHeight = h;
  }
  if (int err = CloseDisplayWindow(vm, d)) return err;
  d->desc.mode = static_cast<uint32_t>(mode);
  if (mode == DISPMODE_WINDOWED) d->x = d->y = kPositionCenter;
  return OpenDisplayWindow(vm, d, true);
}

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
    {"GetDisplayModes", GetDisplayModesCommand},
    {"GetMonitors", GetMonitorsCommand},
    {"CreateMenu", CreateMenuCommand},
    {"FreeMenu", FreeMenuCommand},
    {"SelectMenuItem", SelectMenuItemCommand},
    {"DeselectMenuItem", DeselectMenuItemCommand},
    {"IsMenuItemSelected", IsMenuItemSelectedCommand},
    {"DisableMenuItem", DisableMenuItemCommand},
    {"EnableMenuItem", EnableMenuItemCommand},
    {"IsMenuItemDisabled", IsMenuItemDisabledCommand},
    {nullptr, nullptr},
};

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

// The display list and the hooks of the layers below it; the generic open
// registers the commands, constants and the display and menu lists.
int OpenDisplayLib(VmState* vm) {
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
void FreeDisplaysAndMenus(VmState* vm) {
  if (g_requesterVm == vm) {
    SetRequesterWaitHook(nullptr);
    SetRequesterParentUpdate(nullptr);
    SetRequesterParent(nullptr, 0, false);
    g_requesterVm = nullptr;
  }
  FreeAllDisplays(vm);
  FreeAllMenus();
}

constexpr LibraryFreeFunction kDisplayFreeAll[] = {FreeDisplaysAndMenus};
constexpr ObjectListHead kDisplayObjectTypes[] = {DisplayListHead, MenuListHead};

}  // namespace

const LibraryModule kDisplayLibrary = {
    .name = LibraryName::kDisplay,
    .open = OpenDisplayLib,
    .freeAll = kDisplayFreeAll,
    .commands = kDisplayCommands,
    .constants = kDisplayConstants,
    .objectTypes = kDisplayObjectTypes,
    .eventSources = {},
};

}  // namespace qz
