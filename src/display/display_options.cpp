// Reading a display's option table (CreateDisplay, SetDisplayAttributes,
// OpenDisplay, ChangeDisplayMode) into its record.
#include "display/display_options.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <strings.h>

#include "display/display_backend.h"
#include "display/display_object.h"
#include "display/monitors.h"
#include "display/menus.h"
#include "engine/vm.h"
#include "scene/picture.h"
#include "base/display_flags.h"
#include "base/memory.h"
#include "runtime/arg_readers.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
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

const NameCode kBackfillNames[] = {{"color", BACKFILL_COLOR},
                                   {"gradient", BACKFILL_GRADIENT},
                                   {"texture", BACKFILL_TEXTURE},
                                   {"picture", BACKFILL_PICTURE}};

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

}  // namespace

int ReadMonitorOption(VmState* vm, int table, Display* d, bool* changed) {
  std::optional<int32_t> field = GetTableFieldInt(vm, table, "monitor");
  if (!field) return 0;
  int32_t monitor = *field;
  if (monitor > 1 && !CheckAppletVersion(6, 0)) return ERR_OLDAPPLET;
  int count = 1;
  // Every monitor list holds at least one monitor: only a higher number
  // needs the count, and so the server connection, which a display that
  // stays hidden never needs otherwise.
  // A server that cannot be reached has no monitors: the number is out of
  // range, and opening the display reports the connection itself.
  if (monitor > 1) {
    int err = DisplayMonitorCount(d, &count);
    if (err == ERR_MEM) return err;
    if (err) count = 0;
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

namespace {

// The keys of a "backfill" table after "type"; keys not given keep their
// values. The start colour is the colour unless "startcolor" is given.
int ReadBackfillKeys(VmState* vm, int table, DisplayBackfill* b) {
  auto colour = [&](const char* key, uint32_t* out) {
    if (std::optional<int32_t> v = GetTableFieldInt(vm, table, key)) *out = static_cast<uint32_t>(*v);
  };
  auto number = [&](const char* key, int32_t* out) {
    if (std::optional<int32_t> v = GetTableFieldInt(vm, table, key)) *out = *v;
  };
  auto flag = [&](const char* key, int32_t* out) {
    if (std::optional<bool> v = GetTableFieldFlag(vm, table, key)) *out = *v ? 1 : 0;
  };
  colour("color", &b->color);
  b->startColor = b->color;
  colour("startcolor", &b->startColor);
  colour("endcolor", &b->endColor);
  number("x", &b->x);
  number("y", &b->y);
  number("brush", &b->brush);
  flag("scalepicture", &b->scalePicture);
  flag("hidetitlebar", &b->hideTitleBar);
  flag("smoothscale", &b->smoothScale);
  if (std::optional<int32_t> v = GetTableFieldInt(vm, table, "transparency")) {
    // -1 names no colour.
    b->hasTransColor = *v != -1 ? 1 : 0;
    b->transColor = static_cast<uint32_t>(*v) & 0xFFFFFF;
  }
  if (std::optional<std::string> file = GetTableFieldString(vm, table, "brushfile")) {
    if (file->size() >= sizeof b->brushFile) return ERR_WRONGUSAGE;
    std::memcpy(b->brushFile, file->c_str(), file->size() + 1);
  }
  return 0;
}

}  // namespace

// The mode keys: "mode", "scrwidth", "scrheight", "scrdepth", "desktop",
// "backfill".
int ReadModeOptions(VmState* vm, int table, Display* d) {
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
      if (int err = ReadBackfillKeys(vm, bt, &d->desc.backfill)) {
        VmSetTop(vm, bt - 1);
        return err;
      }
    }
    VmSetTop(vm, bt - 1);
  }
  return 0;
}

namespace {

// How the display's own picture is filled: "fillstyle" 1 (the default) with
// "color", 2 with the "gradient..." keys, 3 with "texturebrush",
// "texturex" and "texturey". Style 0 fills with the colour too.
int ReadOwnPictureFill(VmState* vm, int table, Display* d) {
  if (std::optional<int32_t> c = GetTableFieldInt(vm, table, "color"))
    d->backfill.color = static_cast<uint32_t>(*c);
  const int32_t style = GetTableFieldInt(vm, table, "fillstyle").value_or(BGFILL_COLOR);
  if (style < BGFILL_NONE || style > BGFILL_TEXTURE) return ERR_WRONGUSAGE;
  if (style != BGFILL_GRADIENT && style != BGFILL_TEXTURE) return 0;
  BGPicFill fill{};
  fill.kind = style;
  if (style == BGFILL_GRADIENT) {
    if (int err = ReadGradientOptions(vm, table, &fill.gradient, true, nullptr)) return err;
  } else {
    std::optional<ObjectID> brush = GetTableFieldID(vm, table, "texturebrush");
    if (!brush) return ERR_MISSINGPARAMTR;
    fill.textureBrush = *brush;
    fill.textureX = GetTableFieldInt(vm, table, "texturex").value_or(0);
    fill.textureY = GetTableFieldInt(vm, table, "texturey").value_or(0);
  }
  auto* copy = static_cast<BGPicFill*>(MemAlloc(sizeof(BGPicFill), 1));
  if (copy == nullptr) return ERR_MEM;
  *copy = fill;
  MemFree(d->ownFill);
  d->ownFill = copy;
  return 0;
}

}  // namespace

// The placement a display remembered ("rememberposition"): the restore size
// and the window system's own data, handed in by the start-up.
namespace {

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
      if (static_cast<int64_t>(r.x) + r.width > d->width) r.width = d->width - r.x;
      if (static_cast<int64_t>(r.y) + r.height > d->height) r.height = d->height - r.y;
      if (r.width < 1) r.width = 1;
      if (r.height < 1) r.height = 1;
    }
  }
}

}  // namespace

int ApplyMonitorModes(Display* d, bool create) {
  // A back end that does not place windows has no desktop displays: opening
  // one reports that.
  const bool desktop = create && d->desc.desktop && d->bgpic == nullptr && Backend().ext->placesWindows;
  const bool fullScreenScale = d->desc.mode == DISPMODE_FULLSCREENSCALE;
  if (!desktop && !fullScreenScale) return 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  if (int err = GetDisplayMonitorGeometry(d, &x, &y, &width, &height)) return err;
  if (desktop) {
    d->width = width;
    d->height = height;
  }
  if (fullScreenScale) {
    d->flags |= DISPF_BORDERLESS | DISPF_FIXED;
    if (d->flags & DISPF_NOSCALEENGINE) {
      d->restoreWidth = width;
      d->restoreHeight = height;
    } else {
      d->x = x;
      d->y = y;
      if (!(d->flags & (DISPF_SCALEAUTO | DISPF_SCALELAYER))) d->flags |= DISPF_SCALEAUTO;
      d->autoScale = (d->flags & DISPF_SCALEAUTO) ? 1 : 0;
      d->layerScale = (d->flags & DISPF_SCALELAYER) ? 1 : 0;
      d->scaleWidth = width;
      d->scaleHeight = height;
      d->stripLeft = d->stripTop = d->stripRight = d->stripBottom = 0;
    }
    d->desc.mode = DISPMODE_WINDOWED;
  }
  return 0;
}

int ReadDisplayOptions(VmState* vm, int table, Display* d, bool create) {
  const uint32_t layerScaleBefore = d->layerScale;
  const bool layersGiven = GetTableFieldFlag(vm, table, "layers").has_value();
  if (std::optional<std::string> title = GetTableFieldString(vm, table, "title"))
    std::snprintf(d->title, sizeof d->title, "%s", title->c_str());
  if (std::optional<int32_t> v = GetTableFieldInt32(vm, table, "x")) d->x = *v;
  if (std::optional<int32_t> v = GetTableFieldInt32(vm, table, "y")) d->y = *v;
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
  // A scale size no int holds is refused, the key naming it.
  for (const char* key : {"scalewidth", "scaleheight"}) {
    const bool horizontal = key[5] == 'w';
    std::optional<NumberOrFraction> s = GetTableFieldNumberOrPercent(vm, table, key, 0, true);
    if (!s) continue;
    const std::optional<int32_t> size =
        NumberToInt32(s->isFraction ? s->value * (horizontal ? d->width : d->height) : s->value);
    if (!size) {
      SetErrorDetail(key);
      return ERR_OUTOFRANGE;
    }
    (horizontal ? d->scaleWidth : d->scaleHeight) = *size;
  }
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
    if (int err = ReadMonitorOption(vm, table, d, nullptr)) return err;
    if (int err = ReadModeOptions(vm, table, d)) return err;
    if (int err = ReadPlacementKeys(vm, table, d)) return err;
    if (int err = ReadOwnPictureFill(vm, table, d)) return err;
    // A named picture is the display's canvas: the display takes its size,
    // and its mask or alpha plane shapes the window.
    if (std::optional<ObjectID> picture = GetTableFieldID(vm, table, "bgpic")) {
      BGPicNode* pic = nullptr;
      if (int err = FindBGPic(*picture, &pic, 0)) return err;
      if (d->bgpic) d->bgpic->shownBy--;
      d->bgpic = pic;
      d->ownsBGPic = 0;
      pic->shownBy++;
      d->width = pic->width;
      d->height = pic->height;
    }
    if (int err = ApplyMonitorModes(d, true)) return err;
  }
  if (d->width < 1 || d->height < 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", d->width, d->height);
    SetErrorDetail(text);
    return ERR_DISPLAYSIZE;
  }
  // Print wraps at the right margin; a new display's spans its width.
  if (create) d->marginRight = d->width - 1;
  if (int err = ReadRegions(vm, table, "dragregion", d->dragRegions, &d->dragRegionCount)) return err;
  if (int err = ReadRegions(vm, table, "sizeregion", d->sizeRegions, &d->sizeRegionCount)) return err;
  ClipRegions(d);
  // Layers follow the options that name them: a changed display keeps the
  // layers EnableLayers gave it unless "layers" or the layer scaling changed.
  if (create || layersGiven || d->layerScale != layerScaleBefore)
    d->layersOn = ((d->flags & DISPF_LAYERS) || d->layerScale) ? 1 : 0;
  if (!d->autoScale && !d->layerScale) {
    d->scaleWidth = d->scaleHeight = 0;
    d->stripLeft = d->stripTop = d->stripRight = d->stripBottom = 0;
  }
  UpdateDisplayScale(d);
  return 0;
}

}  // namespace qz
