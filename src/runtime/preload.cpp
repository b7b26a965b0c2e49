/*
 * Turns the applet's declarations into calls of interpreter commands. PreloadResources drives the
 * work: plug-ins load first, then command-line overrides and file sharing rewrite the
 * declarations, and two passes call the commands, resources before displays. CallCommand pushes
 * the arguments of one declaration, with option tables from PushDeclOptions and
 * PushDisplayOptions, and leaves the stack as high as it found it. The steps communicate through
 * the fields of each ResourceDecl, so a step that writes a field has to run before the call that
 * reads it.
 */
#include "runtime/preload.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/applet_body_tags.h"
#include "base/display_flags.h"
#include "base/error_codes.h"
#include "platform/linux/sysinfo.h"
#include "platform/linux/text_encoding.h"
#include "runtime/applet_decl_layout.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

// These hooks are set from outside and may stay null. Without an icon loader or text initializer
// that step is skipped, without a preferences reader displays open as declared, and without a
// plug-in loader the first wanted plug-in fails with ERR_FINDPLUGIN.
PluginLoaderFunction g_pluginLoader = nullptr;
DisplayIconLoader g_iconLoader = nullptr;
PrefsReaderFunction g_prefsReader = nullptr;
TextInitializer g_textInitializer = nullptr;

// The table to fill must be on top of the stack. Key and value push it down to -3, and the store
// pops both, so calls can follow one another.
void SetNumber(VmState* state, const char* key, double value) {
  VmPushString(state, key);
  VmPushNumber(state, value);
  VmSetTable(state, -3);
}
// The length is passed along, so the text does not have to end at its first NUL byte.
void SetText(VmState* state, const char* key, const std::string& value) {
  VmPushString(state, key);
  VmPushLString(state, value.data(), value.size());
  VmSetTable(state, -3);
}

// Returns null for an absent field, which Num cannot tell from a stored 0. Callers that must know
// the difference use this or a default of -1.
const DeclValue* Find(const ResourceDecl& d, const char* name) {
  auto it = d.fields.find(name);
  return it == d.fields.end() ? nullptr : &it->second;
}
std::int64_t Num(const ResourceDecl& d, const char* name) { return d.Number(name, 0); }

// Fills the table on top of the stack from a flat list: five numbers of geometry, then pairs that
// each begin with a colour. With nine numbers the start colour is g[5], the end colour is g[7],
// and "gradientcolors" receives g[5] to g[8] at indices 0 to 3. Fewer than five numbers add
// nothing.
void SetGradient(VmState* state, const std::vector<double>& g) {
  if (g.size() < 5) return;
  SetNumber(state, "gradientstyle", g[0]);
  SetNumber(state, "gradientcenterx", g[1]);
  SetNumber(state, "gradientcentery", g[2]);
  SetNumber(state, "gradientangle", g[3]);
  SetNumber(state, "gradientbalance", g[4]);
  if (g.size() >= 9) {
    SetNumber(state, "gradientstartcolor", g[5]);
    SetNumber(state, "gradientendcolor", g[g.size() - 2]);
  }
  if (g.size() > 5) {
    VmPushString(state, "gradientcolors");
    VmNewTable(state);
    int n = 0;
    // The bound asks for a whole pair, so an odd number left at the end is dropped.
    for (std::size_t i = 5; i + 1 < g.size(); i += 2) {
      VmPushNumber(state, g[i]);
      VmRawSetI(state, -2, n++);
      VmPushNumber(state, g[i + 1]);
      VmRawSetI(state, -2, n++);
    }
    VmSetTable(state, -3);
  }
}

// Each region takes five numbers. Twelve numbers give regions 0 and 1, and the last two are
// ignored; with fewer than five the key is not set at all.
void PushRegionList(VmState* state, const char* key, const std::vector<double>& regions) {
  if (regions.size() < 5) return;
  VmPushString(state, key);
  VmNewTable(state);
  int n = 0;
  for (std::size_t i = 0; i + 4 < regions.size(); i += 5) {
    VmNewTable(state);
    SetNumber(state, "type", regions[i]);
    SetNumber(state, "x", regions[i + 1]);
    SetNumber(state, "y", regions[i + 2]);
    SetNumber(state, "width", regions[i + 3]);
    SetNumber(state, "height", regions[i + 4]);
    VmRawSetI(state, -2, n++);
  }
  VmSetTable(state, -3);
}

// Leaves one new table on the stack, with the items counted from 0. Within an item, index 0 is the
// label and index 1 the submenu, which a recursive call builds in the same form. An item without a
// label has no index 0.
void PushMenuTree(VmState* state, const std::vector<MenuDeclItem>& items) {
  VmNewTable(state);
  int n = 0;
  for (const MenuDeclItem& item : items) {
    VmNewTable(state);
    if (!item.label.empty()) {
      VmPushString(state, item.label.c_str());
      VmRawSetI(state, -2, 0);
    }
    SetNumber(state, "flags", item.flags);
    if (!item.id.empty()) SetText(state, "id", item.id);
    if (!item.hotkey.empty()) SetText(state, "hotkey", item.hotkey);
    if (!item.submenu.empty()) {
      PushMenuTree(state, item.submenu);
      VmRawSetI(state, -2, 1);
    }
    VmRawSetI(state, -2, n++);
  }
}

// An unknown mode, including the 0 of a missing field, falls back to "windowed" unless a case
// above claims it.
const char* ModeName(std::int64_t mode) {
  switch (mode) {
    case DISPMODE_FULLSCREEN: return "fullscreen";
    case DISPMODE_ASK: return "ask";
    case DISPMODE_MODEREQUESTER: return "moderequester";
    case DISPMODE_FAKEFULLSCREEN: return "fakefullscreen";
    case DISPMODE_FULLSCREENSCALE: return "fullscreenscale";
    default: return "windowed";
  }
}

const char* BackfillName(int type) {
  switch (type) {
    case BACKFILL_COLOR: return "color";
    case BACKFILL_GRADIENT: return "gradient";
    case BACKFILL_TEXTURE: return "texture";
    case BACKFILL_PICTURE: return "picture";
    default: return "none";
  }
}

// One row maps a display flag to the option key and the value it sets.
struct FlagKey {
  std::uint32_t flag;
  const char* key;
  int value;
};
// Rows are applied in order and "scalemode" occurs twice, so with both scale flags set the later
// row wins and the value is 2.
constexpr FlagKey kDisplayFlagKeys[] = {
    {DISPF_BORDERLESS, "borderless", 1},
    {DISPF_SIZEABLE, "sizeable", 1},
    {DISPF_FIXED, "fixed", 1},
    {DISPF_NOHIDE, "nohide", 1},
    {DISPF_NOMODESWITCH, "nomodeswitch", 1},
    {DISPF_SCALEAUTO, "scalemode", 1},
    {DISPF_SCALELAYER, "scalemode", 2},
    {DISPF_SMOOTHSCALE, "smoothscale", 1},
    {DISPF_HIDEPOINTER, "hidepointer", 1},
    {DISPF_LAYERS, "layers", 1},
    {DISPF_NOCLOSE, "noclose", 1},
    {DISPF_KEEPPROPORTIONS, "keepproportions", 1},
    {DISPF_FITSCALE, "fitscale", 1},
    {DISPF_KEEPSCREENON, "keepscreenon", 1},
    {DISPF_HIDEFROMTASKBAR, "hidefromtaskbar", 1},
    {DISPF_HIDEOPTIONSMENU, "hideoptionsmenu", 1},
    {DISPF_NOHARDWARESCALE, "nohardwarescale", 1},
    {DISPF_DISABLEBLANKER, "disableblanker", 1},
    {DISPF_REMEMBERPOSITION, "rememberposition", 1},
    {DISPF_MAXIMIZED, "maximized", 1},
    {DISPF_TRAPRMB, "traprmb", 1},
    {DISPF_NOSCALEENGINE, "noscaleengine", 1},
    {DISPF_NATIVEUNITS, "nativeunits", 1},
    {DISPF_NOLIVERESIZE, "noliveresize", 1},
    {DISPF_ALWAYSONTOP, "alwaysontop", 1},
};

// Leaves the finished option table on the stack as the second argument of CreateDisplay. It reads
// fields that ApplyDisplayOverrides and RestoreDisplayPlacement may have rewritten, so both must
// have run before it.
void PushDisplayOptions(VmState* state, const ResourceDecl& d, bool bgpicOne) {
  VmNewTable(state);
  const DeclValue* title = Find(d, "title");
  SetText(state, "title", title ? title->text : "Quazelite");
  SetNumber(state, "x", static_cast<double>(Num(d, "x")));
  SetNumber(state, "y", static_cast<double>(Num(d, "y")));
  // A scale size in percent (stored negative by the command line) goes on
  // as its percent text, which the display reads against its own size.
  for (const char* key : {"scalewidth", "scaleheight"}) {
    const std::int64_t size = Num(d, key);
    if (size > 0) SetNumber(state, key, static_cast<double>(size));
    // A stored -50 becomes the text "50%", and 0 leaves the key out.
    if (size < 0) SetText(state, key, std::to_string(-size) + "%");
  }
  std::uint32_t flags = static_cast<std::uint32_t>(Num(d, "flags"));
  if (flags & DISPF_ACTIVE) SetNumber(state, "active", 1);
  // A background picture takes the place of size and fill: the declared one first, otherwise
  // picture 1 for display 1 when the applet declares such a picture. Only a display with neither
  // passes width, height and fill style.
  if (flags & DISPF_DECLBGPIC) {
    SetNumber(state, "bgpic", static_cast<double>(Num(d, "bgpic")));
  } else if (d.id == 1 && bgpicOne) {
    SetNumber(state, "bgpic", 1);
  } else {
    SetNumber(state, "width", static_cast<double>(Num(d, "width")));
    SetNumber(state, "height", static_cast<double>(Num(d, "height")));
    std::int64_t style = Num(d, "fillstyle");
    SetNumber(state, "fillstyle", static_cast<double>(style));
    if (style == FILLSTYLE_GRADIENT) {
      if (const DeclValue* g = Find(d, "gradient")) SetGradient(state, g->numbers);
    } else if (style == FILLSTYLE_TEXTURE) {
      SetNumber(state, "texturebrush", static_cast<double>(Num(d, "texturebrush")));
      SetNumber(state, "texturex", static_cast<double>(Num(d, "texturex")));
      SetNumber(state, "texturey", static_cast<double>(Num(d, "texturey")));
    } else {
      SetNumber(state, "color", static_cast<double>(Num(d, "color")));
    }
  }
  if (flags & DISPF_HIDDEN) SetNumber(state, "hidden", 1);
  for (const FlagKey& f : kDisplayFlagKeys) {
    if (flags & f.flag) SetNumber(state, f.key, f.value);
  }
  if (const DeclValue* x = Find(d, "xserver"); x && !x->text.empty()) SetText(state, "xserver", x->text);
  if (const DeclValue* r = Find(d, "dragregion")) PushRegionList(state, "dragregion", r->numbers);
  if (const DeclValue* r = Find(d, "sizeregion")) PushRegionList(state, "sizeregion", r->numbers);
  SetNumber(state, "orientation", static_cast<double>(Num(d, "orientation")));
  // A declaration without a monitor (-1) leaves the display's own default.
  if (d.Number("monitor", -1) >= 0)
    SetNumber(state, "monitor", static_cast<double>(d.Number("monitor", -1) + 1));
  // RestoreDisplayPlacement stores the saved window size in these two fields, apart from the
  // declared width and height. An absent field leaves its key out.
  if (const DeclValue* w = Find(d, "restorewidth"))
    SetNumber(state, "__restorewidth", static_cast<double>(w->number));
  if (const DeclValue* h = Find(d, "restoreheight"))
    SetNumber(state, "__restoreheight", static_cast<double>(h->number));
  if (const DeclValue* o = Find(d, "osdata"); o && !o->text.empty()) SetText(state, "__placement", o->text);
  if (d.Number("menu", -1) != -1) SetNumber(state, "menu", static_cast<double>(Num(d, "menu")));
  SetText(state, "mode", ModeName(Num(d, "mode")));
  // A missing screen size or depth is passed on as -1, not as the 0 that Num would give.
  SetNumber(state, "scrwidth", static_cast<double>(d.Number("scrwidth", -1)));
  SetNumber(state, "scrheight", static_cast<double>(d.Number("scrheight", -1)));
  SetNumber(state, "scrdepth", static_cast<double>(d.Number("scrdepth", -1)));
  SetNumber(state, "desktop", static_cast<double>(Num(d, "desktop")));
  VmPushString(state, "backfill");
  VmNewTable(state);
  SetNumber(state, "hidetitlebar", static_cast<double>(Num(d, "hidetitlebar")));
  // The first number is the back-fill type and decides what the numbers behind it mean. Without a
  // positive type the "backfill" table holds only "hidetitlebar".
  if (const DeclValue* b = Find(d, "backfill"); b && !b->numbers.empty() && b->numbers[0] > 0) {
    const std::vector<double>& v = b->numbers;
    int type = static_cast<int>(v[0]);
    SetText(state, "type", BackfillName(type));
    // A block may be shorter than its type expects; the missing numbers read as 0 instead of
    // running past the end.
    auto at = [&](std::size_t i) { return i < v.size() ? v[i] : 0.0; };
    if (type == BACKFILL_COLOR || type == BACKFILL_GRADIENT) {
      SetNumber(state, "color", at(1));
      SetNumber(state, "startcolor", at(1));
      if (type == BACKFILL_GRADIENT) SetNumber(state, "endcolor", at(2));
    } else if (type == BACKFILL_TEXTURE) {
      SetNumber(state, "brush", at(1));
    } else if (type == BACKFILL_PICTURE) {
      SetNumber(state, "brush", at(1));
      SetNumber(state, "x", at(2));
      SetNumber(state, "y", at(3));
      SetNumber(state, "color", at(4));
      SetNumber(state, "startcolor", at(4));
      SetNumber(state, "endcolor", at(5));
      SetNumber(state, "scalepicture", at(6));
      SetNumber(state, "smoothscale", at(7));
      // The transparent colour only the command line gives (after the
      // declared block's eight numbers).
      if (v.size() > 8 && v[8] != -1) SetNumber(state, "transparency", v[8]);
    }
    if (const DeclValue* f = Find(d, "backfillfile"); f && !f->text.empty())
      SetText(state, "brushfile", f->text);
  }
  VmSetTable(state, -3);
}

// The types whose declarations ShareDeclaredFiles lets share one loaded file.
bool IsImageType(int type) { return type == kDeclBrush || type == kDeclAnim || type == kDeclSprite; }

// Looks the command up as a global function, pushes its arguments by declaration type and calls it
// without results. Every return path sets the stack back to its height on entry. A command that is
// not registered gives ERR_UNKNOWNCMD with the command name as detail; otherwise the result is the
// code of the call.
int CallCommand(VmState* state, const ResourceDecl& d, bool bgpicOne) {
  const char* command = PreloadCommandName(d.type);
  char lower[64];
  StrCopyN(lower, sizeof(lower), command);
  // Commands are looked up under lower-case names, so "LoadBrush" is found as "loadbrush". The
  // cast keeps a negative char from reaching tolower, which is undefined for it.
  for (char* p = lower; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  int base = VmGetTop(state);
  VmPushString(state, lower);
  VmGetTable(state, VM_GLOBALSINDEX);
  if (VmType(state, -1) != VM_TFUNCTION) {
    VmSetTop(state, base);
    SetErrorDetail(command);
    return ERR_UNKNOWNCMD;
  }
  std::string file = d.fileName;
  // Data with a size of its own is addressed by a chunk name made from file, offset and size,
  // which replaces the plain file name as the argument.
  if (d.dataSize != 0) {
    char name[2048];
    if (!MakeChunkName(d.fileName.c_str(), name, sizeof(name), d.dataOffset, d.dataSize,
                       static_cast<std::int64_t>(d.dataBase), d.dataPath.c_str())) {
      VmSetTop(state, base);
      return ERR_MEM;
    }
    file = name;
  }
  VmPushNumber(state, d.id);
  // Counts the arguments pushed above the function, starting with the id. It has to match the
  // stack exactly, because VmCall finds the function by this count.
  int nargs = 1;
  auto pushFile = [&] {
    VmPushLString(state, file.data(), file.size());
    ++nargs;
  };
  // Without a loader and an adapter the command gets no table argument at all, rather than an
  // empty one.
  auto loaderTable = [&](bool always) {
    if (!always && d.loader.empty() && d.adapter.empty()) return;
    VmNewTable(state);
    if (!d.loader.empty()) SetText(state, "loader", d.loader);
    if (!d.adapter.empty()) SetText(state, "adapter", d.adapter);
    ++nargs;
  };
  switch (d.type) {
    case kDeclBgPic:
    case kDeclBrush:
    case kDeclAnim:
    case kDeclSprite:
      pushFile();
      PushDeclOptions(state, d, bgpicOne);
      ++nargs;
      break;
    case kDeclMusic:
    case kDeclSample:
    case kDeclVideo:
      pushFile();
      loaderTable(false);
      break;
    case kDeclButton:
      for (const char* k : {"x", "y", "width", "height"}) {
        VmPushNumber(state, static_cast<double>(Num(d, k)));
        ++nargs;
      }
      break;
    case kDeclKey: pushFile(); break;
    case kDeclFile:
      pushFile();
      VmPushNumber(state, 1005);
      ++nargs;
      // The optional table comes after the mode argument, so it is the fourth argument when
      // present.
      if (!d.adapter.empty()) {
        VmNewTable(state);
        SetText(state, "adapter", d.adapter);
        ++nargs;
      }
      break;
    case kDeclFont:
      pushFile();
      VmPushNumber(state, d.transColor);
      ++nargs;
      PushDeclOptions(state, d, bgpicOne);
      ++nargs;
      break;
    case kDeclMenu:
      // A menu without items still gets an empty table, so the count below is right either way.
      if (const DeclValue* m = Find(d, "items"))
        PushMenuTree(state, m->menu);
      else
        VmNewTable(state);
      ++nargs;
      break;
    case kDeclDisplay:
      PushDisplayOptions(state, d, bgpicOne);
      ++nargs;
      break;
    default: break;
  }
  int code = VmCall(state, nargs, 0);
  VmSetTop(state, base);
  return code;
}

}  // namespace

void SetPluginLoader(PluginLoaderFunction loader) { g_pluginLoader = loader; }
void SetDisplayIconLoader(DisplayIconLoader loader) { g_iconLoader = loader; }

// Besides naming the function to call, this spelling goes into the error context and the error
// detail. CallCommand lowers a copy for its look-up.
const char* PreloadCommandName(int type) {
  switch (type) {
    case kDeclBgPic: return "LoadBGPic";
    case kDeclBrush: return "LoadBrush";
    case kDeclAnim: return "LoadAnim";
    case kDeclMusic: return "OpenMusic";
    case kDeclSample: return "LoadSample";
    case kDeclButton: return "CreateButton";
    case kDeclKey: return "CreateKeyDown";
    case kDeclSprite: return "LoadSprite";
    case kDeclFile: return "OpenFile";
    case kDeclFont: return "OpenFont";
    case kDeclDisplay: return "CreateDisplay";
    case kDeclVideo: return "OpenVideo";
    case kDeclMenu: return "CreateMenu";
    default: return "";
  }
}

// Leaves one option table on the stack, whatever the type. Displays are handed to
// PushDisplayOptions, and fonts return early with their own few keys, so loader and adapter are
// not set for them here.
void PushDeclOptions(VmState* state, const ResourceDecl& d, bool bgpicOne) {
  if (d.type == kDeclDisplay) {
    PushDisplayOptions(state, d, bgpicOne);
    return;
  }
  VmNewTable(state);
  if (d.type == kDeclFont) {
    // For a font the low 16 bits of loadFlags are the engine number and the bits above are
    // switches: 0x20003 sets "engine" to 3 and "usepoints" to 1. An engine of 0 is left out.
    if (d.loadFlags & 0xFFFF) SetNumber(state, "engine", d.loadFlags & 0xFFFF);
    if (d.loadFlags & 0x10000) SetNumber(state, "cache", 0);
    if (d.loadFlags & 0x20000) SetNumber(state, "usepoints", 1);
    return;
  }
  if (d.transColor != -1) SetNumber(state, "transparency", d.transColor);
  // Alpha takes precedence: loadFlags 3 sets "loadalpha" only.
  if (d.loadFlags & 1)
    SetNumber(state, "loadalpha", 1);
  else if (d.loadFlags & 2)
    SetNumber(state, "loadtransparency", 1);
  if (d.type == kDeclBgPic) {
    std::int64_t style = Num(d, "fillstyle");
    if (style != FILLSTYLE_NONE) SetNumber(state, "fillstyle", static_cast<double>(style));
    if (style == FILLSTYLE_GRADIENT) {
      if (const DeclValue* g = Find(d, "gradient")) SetGradient(state, g->numbers);
    } else if (style == FILLSTYLE_TEXTURE) {
      SetNumber(state, "texturebrush", static_cast<double>(Num(d, "texturebrush")));
      SetNumber(state, "texturex", static_cast<double>(Num(d, "texturex")));
      SetNumber(state, "texturey", static_cast<double>(Num(d, "texturey")));
    } else if (style == FILLSTYLE_COLOR) {
      SetNumber(state, "fillcolor", static_cast<double>(Num(d, "fillcolor")));
    }
    SetNumber(state, "scalewidth", static_cast<double>(Num(d, "scalewidth")));
    SetNumber(state, "scaleheight", static_cast<double>(Num(d, "scaleheight")));
    SetNumber(state, "smoothscale", static_cast<double>(Num(d, "smoothscale")));
  } else {
    for (const char* k : {"width", "height", "x", "y"}) SetNumber(state, k, static_cast<double>(Num(d, k)));
    if (d.type == kDeclBrush) {
      // Zero is a real alpha value here, so -1 stands for a missing one and leaves the key out.
      if (d.Number("globalalpha", -1) != -1)
        SetNumber(state, "globalalpha", static_cast<double>(Num(d, "globalalpha")));
      SetNumber(state, "hardware", static_cast<double>(Num(d, "hardware")));
      SetNumber(state, "scalewidth", static_cast<double>(Num(d, "scalewidth")));
      SetNumber(state, "scaleheight", static_cast<double>(Num(d, "scaleheight")));
      SetNumber(state, "smoothscale", static_cast<double>(Num(d, "smoothscale")));
      if (Num(d, "display")) SetNumber(state, "display", static_cast<double>(Num(d, "display")));
    }
    if (d.type == kDeclAnim || d.type == kDeclSprite) {
      SetNumber(state, "frames", static_cast<double>(Num(d, "frames")));
      SetNumber(state, "fpr", static_cast<double>(Num(d, "fpr")));
    }
    if (d.type == kDeclAnim) {
      SetNumber(state, "fromdisk", static_cast<double>(Num(d, "fromdisk")));
      SetNumber(state, "skiploopframes", static_cast<double>(Num(d, "skiploopframes")));
      SetNumber(state, "deinterlace", static_cast<double>(Num(d, "deinterlace")));
    }
    // ShareDeclaredFiles sets these marks. The file name serves as the key under which the first
    // declaration stores its image and a later one asks for it.
    if (d.cache) {
      SetText(state, "cache", d.fileName);
      if (d.cacheAlpha) SetNumber(state, "cachealpha", 1);
    }
    if (d.cachedLoad) SetText(state, "cachedload", d.fileName);
  }
  if (!d.loader.empty()) SetText(state, "loader", d.loader);
  if (!d.adapter.empty()) SetText(state, "adapter", d.adapter);
}

// Reads groups such as foo[a=true, b='x y', c=12] until one is named like the plug-in, and moves
// its tags out: a is 1, b the text "x y", c is 12. If no group matches, the result is 0 and *tags
// is unchanged. A format error counts only up to the matching group, since nothing behind it is
// read.
int ParseRequireTags(const char* text, const char* plugin, std::vector<PluginTag>* tags) {
  const char* p = text;
  auto blanks = [&] {
    while (*p == ' ' || *p == '\t') ++p;
  };
  for (;;) {
    blanks();
    if (*p == '\0') return 0;
    const char* nameStart = p;
    while (*p && *p != '[') ++p;
    if (*p != '[') return ERR_REQUIRETAGFMT;
    std::string name(nameStart, p);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    // Blanks around the name are trimmed, but "foo bar[" is an error, as is a bracket without a
    // name.
    if (name.empty() || name.find_first_of(" \t") != std::string::npos) return ERR_REQUIRETAGFMT;
    ++p;
    std::vector<PluginTag> group;
    for (;;) {
      blanks();
      // A key must begin with a letter. This also refuses an empty group "foo[]" and a comma right
      // before the closing bracket.
      if (!std::isalpha(static_cast<unsigned char>(*p))) return ERR_REQUIRETAGFMT;
      const char* keyStart = p;
      while (*p && *p != '=') ++p;
      if (*p != '=') return ERR_REQUIRETAGFMT;
      std::string key(keyStart, p);
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
      ++p;
      blanks();
      std::string value;
      // Quotes let a value contain blanks, commas and "]". There is no escape for the quote
      // itself, and a missing closing quote is an error.
      if (*p == '\'') {
        const char* end = std::strchr(p + 1, '\'');
        if (end == nullptr) return ERR_REQUIRETAGFMT;
        value.assign(p + 1, end);
        p = end + 1;
      } else {
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != ',' && *p != ']') ++p;
        value.assign(start, p);
      }
      PluginTag tag;
      tag.key = key;
      // The quotes are gone by now, so 'true' in quotes also becomes the number 1.
      if (value == "true") {
        tag.number = 1;
      } else if (value == "false") {
        tag.number = 0;
      } else {
        char* end = nullptr;
        double number = std::strtod(value.c_str(), &end);
        // Only a value that strtod consumes whole counts as a number. "12abc" becomes text with 12
        // kept in the number field, while "abc" and an empty value become text with 0.
        if (!value.empty() && end != nullptr && *end == '\0') {
          tag.number = number;
        } else {
          tag.isText = true;
          tag.text = value;
          tag.number = end != value.c_str() ? number : 0;
        }
      }
      group.push_back(std::move(tag));
      blanks();
      if (*p == ']') {
        ++p;
        break;
      }
      if (*p != ',') return ERR_REQUIRETAGFMT;
      ++p;
    }
    // The whole name must match: a group "foo" does not give its tags to
    // a plug-in "foobar".
    if (StrCaseCmp(name.c_str(), plugin) == 0) {
      *tags = std::move(group);
      return 0;
    }
  }
}

void SetPrefsReader(PrefsReaderFunction reader) { g_prefsReader = reader; }

void SetTextInitializer(TextInitializer initializer) { g_textInitializer = initializer; }

// Replaces the declared position and scale of a display with those saved in the preferences. It
// acts only on a display that asks to remember its position, and not in the two full-screen modes
// that scale or fake the screen.
void RestoreDisplayPlacement(VmState* state, ResourceDecl* d) {
  std::uint32_t flags = static_cast<std::uint32_t>(d->Number("flags"));
  std::int64_t mode = d->Number("mode");
  // OVERRIDEPLACEMENT: the displays open as declared; their placement is
  // still saved when they close.
  if (!(flags & DISPF_REMEMBERPOSITION) || mode == DISPMODE_FAKEFULLSCREEN ||
      mode == DISPMODE_FULLSCREENSCALE || g_prefsReader == nullptr || GetProcessOptions().overridePlacement)
    return;
  int top = VmGetTop(state);
  // No identifier, no file or an unreadable one: the display opens as
  // declared.
  if (g_prefsReader(state, 0) != 0) return;
  // Reads a number from the table on top of the stack and pops it again, so calls can be chained.
  // A missing or non-numeric entry reads as 0.
  auto field = [&](const char* key) {
    VmPushString(state, key);
    VmRawGet(state, -2);
    double value = VmType(state, -1) == VM_TNUMBER ? VmToNumber(state, -1) : 0;
    VmSetTop(state, -2);
    // The file may hold any number: one that no int64 holds (or NaN) reads
    // as 0, as a missing one does, rather than being converted.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::int64_t{0};
    return static_cast<std::int64_t>(value);
  };
  VmPushString(state, "__placement");
  VmRawGet(state, -2);
  // Saved entries are kept per display id. If the table or the entry is missing, the value on top
  // is not a table and the test below fails.
  if (VmType(state, -1) == VM_TTABLE) {
    VmPushNumber(state, d->id);
    VmRawGet(state, -2);
  }
  // A saved entry counts only if the display still has the same scaling and sizeable flags as when
  // it was saved; otherwise the declaration stands. The flags compared already include those from
  // the command line.
  if (VmType(state, -1) == VM_TTABLE && field("active") != 0 &&
      field("autoscale") == ((flags & DISPF_SCALEAUTO) ? 1 : 0) &&
      field("layerscale") == ((flags & DISPF_SCALELAYER) ? 1 : 0) &&
      field("sizeable") == ((flags & DISPF_SIZEABLE) ? 1 : 0)) {
    d->Field("x").number = field("x");
    d->Field("y").number = field("y");
    d->Field("scalewidth").number = field("scalewidth");
    d->Field("scaleheight").number = field("scaleheight");
    // The saved size goes into separate fields, so the declared width and height reach the display
    // unchanged beside it.
    d->Field("restorewidth").number = field("width");
    d->Field("restoreheight").number = field("height");
    // Read last, because its value stays on the stack above the entry and field() would no longer
    // find the table on top. The length keeps NUL bytes inside the text.
    VmPushString(state, "osdata");
    VmRawGet(state, -2);
    std::size_t length = 0;
    const char* osdata = VmType(state, -1) == VM_TSTRING ? VmToLString(state, -1, &length) : nullptr;
    d->Field("osdata").text = osdata ? std::string(osdata, length) : std::string();
    // The saved scale size is explicit, so the fit-scale flag is cleared. A monitor of -1 makes
    // PushDisplayOptions leave out the "monitor" key, and the saved coordinates stand alone.
    d->Field("flags").number = static_cast<std::int64_t>(flags & ~std::uint32_t{DISPF_FITSCALE});
    d->Field("monitor").number = -1;
  }
  VmSetTop(state, top);
}

// Writes the command-line and options-file values over one display declaration. A field still at
// its preset, -1 for the screen values and 0 for the scale and window sizes, counts as not given
// and leaves the declaration alone.
void ApplyDisplayOverrides(ResourceDecl* d, const AppletInfo& o) {
  if (o.displayMode != 0) d->Field("mode").number = o.displayMode;
  if (o.scrWidth != -1) d->Field("scrwidth").number = o.scrWidth;
  if (o.scrHeight != -1) d->Field("scrheight").number = o.scrHeight;
  if (o.scrDepth != -1) d->Field("scrdepth").number = o.scrDepth;
  if (o.scaleWidth) d->Field("scalewidth").number = o.scaleWidth;
  if (o.scaleHeight) d->Field("scaleheight").number = o.scaleHeight;
  // A window size in percent (stored negative) is that share of the
  // declared size, at least one pixel.
  auto share = [](std::int64_t declared, std::int32_t size) -> std::int64_t {
    // For a declared 640, a size of -50 gives 640 x 50 / 100 = 320, and a size of 800 gives 800. A
    // declared 1 at -50 would round down to 0 and is raised to 1. The 64-bit product cannot
    // overflow for ordinary sizes.
    return size >= 0 ? size : std::max<std::int64_t>(1, declared * -static_cast<std::int64_t>(size) / 100);
  };
  if (o.winWidth) d->Field("width").number = share(d->Number("width"), o.winWidth);
  if (o.winHeight) d->Field("height").number = share(d->Number("height"), o.winHeight);
  if (o.monitor) d->Field("monitor").number = o.monitor;
  if (o.backfill.type > BACKFILL_NONE) {
    // The layout of a declared back-fill block, which the display options
    // are made from.
    const BackfillBlock& b = o.backfill;
    std::vector<double>& block = d->Field("backfill").numbers;
    // Assigning the type first discards the declared numbers, so none of an old back-fill remain
    // behind the new ones.
    block = {static_cast<double>(b.type)};
    switch (b.type) {
      case BACKFILL_COLOR: block.push_back(b.startColor); break;
      case BACKFILL_GRADIENT: block.insert(block.end(), {double(b.startColor), double(b.endColor)}); break;
      case BACKFILL_TEXTURE: block.push_back(b.brush); break;
      case BACKFILL_PICTURE:
        // The order must match the indices PushDisplayOptions reads: brush at 1, position at 2 and
        // 3, colours at 4 and 5, scaling at 6 and the transparent colour at 8. The 0.0 fills the
        // smooth-scale place at 7.
        block.insert(block.end(), {double(b.brush), double(b.picX), double(b.picY), double(b.startColor),
                                   double(b.endColor), double(b.scalePicture), 0.0, double(b.transColor)});
        break;
      default: break;
    }
    if (b.picFile[0] != '\0') d->Field("backfillfile").text = b.picFile;
  } else if (o.hideTitleBar) {
    d->Field("hidetitlebar").number = 1;
  }
  // Flags are added to the declared ones; an override cannot clear a declared flag.
  d->Field("flags").number |= o.displayFlags;
  if (o.xServer[0]) d->Field("xserver").text = o.xServer;
}

// Marks image declarations that name the same file, so that the first caches its image and the
// later ones load from that cache. Of three matching brushes, the first gets cache and the other
// two cachedLoad. List order is also load order in PreloadResources, which puts the caching load
// before those that use it.
void ShareDeclaredFiles(std::vector<ResourceDecl>* decls) {
  std::vector<ResourceDecl>& list = *decls;
  for (std::size_t i = 0; i < list.size(); ++i) {
    ResourceDecl& first = list[i];
    // A declaration already served by an earlier one is not taken as a source again. Those that
    // load transparency (bit 2) take no part.
    if (!IsImageType(first.type) || (first.loadFlags & 2) || first.cachedLoad) continue;
    // An animation or sprite can be the source only if it declares its frame count; a brush needs
    // none.
    if (first.type != kDeclBrush && first.Number("frames") == 0) continue;
    for (std::size_t k = i + 1; k < list.size(); ++k) {
      ResourceDecl& later = list[k];
      if (!IsImageType(later.type) || (later.loadFlags & 2) || later.cachedLoad) continue;
      if (StrCaseCmp(later.fileName.c_str(), first.fileName.c_str()) != 0) continue;
      // The cached image must suit both, so differing scale settings prevent sharing.
      if (later.Number("scalewidth") != first.Number("scalewidth") ||
          later.Number("scaleheight") != first.Number("scaleheight") ||
          later.Number("smoothscale") != first.Number("smoothscale"))
        continue;
      later.cachedLoad = true;
      first.cache = true;
      // The later image wants alpha that the first would not load for itself, so the first is told
      // to cache it as well.
      if ((later.loadFlags & 1) && !(first.loadFlags & 1)) first.cacheAlpha = true;
    }
  }
}

// Runs the whole preload and returns 0 or the first error code. Plug-ins come before the resources
// because they may supply loaders, and resources before displays because a display can refer to a
// background picture by id.
int PreloadResources(VmState* state, PlayerSettings* settings, AppletInfo* applet) {
  AppletBody& body = GetAppletBody();
  ProcessOptions& options = GetProcessOptions();
  int code = 0;
  // Errors up to the attribute change further down return directly, as there is no attribute or
  // folder to restore yet.
  if (g_iconLoader != nullptr && (code = g_iconLoader(state))) return code;
  // Required plug-ins, then the applet's own plug-in declarations.
  if (options.requirePlugins != nullptr) {
    // The names lie one behind another: for "a", "bc" and an empty end mark the steps are 2 and 3
    // characters, and the empty string ends the loop.
    for (const char* name = options.requirePlugins; *name; name += std::strlen(name) + 1) {
      std::vector<PluginTag> tags;
      if (options.requireTags != nullptr && (code = ParseRequireTags(options.requireTags, name, &tags)))
        return code;
      if (g_pluginLoader == nullptr) {
        SetErrorDetail(name);
        return ERR_FINDPLUGIN;
      }
      if ((code = g_pluginLoader(state, name, 0, 0, tags))) return code;
    }
  }
  // Collected in the plug-in pass: displayOne tells whether a default display is needed, and
  // bgpicOne lets display 1 use picture 1.
  bool displayOne = false, bgpicOne = false;
  for (const ResourceDecl& d : body.decls) {
    if (d.type == kDeclPlugin) {
      if (g_pluginLoader == nullptr) {
        SetErrorDetail(d.fileName.c_str());
        return ERR_FINDPLUGIN;
      }
      std::vector<PluginTag> tags;
      if (auto it = d.fields.find("tags"); it != d.fields.end()) tags = it->second.tags;
      // A plug-in declaration carries the loader's two numbers in transColor and loadFlags, where
      // the option-given plug-ins above pass zeros.
      if ((code =
               g_pluginLoader(state, d.fileName.c_str(), d.transColor, static_cast<int>(d.loadFlags), tags)))
        return code;
    }
    if (d.type == kDeclDisplay && d.id == 1) displayOne = true;
    if (d.type == kDeclBgPic && d.id == 1) bgpicOne = true;
  }
  if (g_textInitializer != nullptr && (code = g_textInitializer(state))) return code;
  // Done before the overrides, so that they are applied over the list with the default display in
  // it, and after the loop above, which must not see the list change.
  if (!displayOne) AddDefaultDisplayDecl(&body, nullptr);

  if (!body.noDisplayOverride) {
    for (ResourceDecl& d : body.decls) {
      // Overrides go to display 1 alone unless the settings ask for all displays.
      if (d.type == kDeclDisplay && (d.id == 1 || settings->allDisplays)) ApplyDisplayOverrides(&d, *applet);
    }
  }
  // Has to precede the loading pass, which reads the cache marks while building the option tables.
  ShareDeclaredFiles(&body.decls);

  SetRuntimeAttrs(state, {{kAttrPreload, 1}, {kAttrScriptStarted, 1}});
  char folder[1024];
  // If the folder cannot be read, the empty name makes restoreFolder do nothing.
  if (getcwd(folder, sizeof(folder)) == nullptr) folder[0] = '\0';
  auto restoreFolder = [&] {
    if (folder[0] && chdir(folder) != 0) SetErrorDetail(folder);
  };
  // Every exit from here on goes through this, which ends preload mode, puts back the user's quiet
  // setting and resets the command name in the error context.
  auto end = [&](int result) {
    SetRuntimeAttrs(state, {{kAttrPreload, 0},
                            {kAttrQuiet, static_cast<std::intptr_t>(settings->quiet)},
                            {kAttrScriptStarted, 0}});
    StrCopyN(GetErrorContext().name, sizeof(GetErrorContext().name), "----");
    return result;
  };
  for (const ResourceDecl& d : body.decls) {
    // Displays and warnings wait for the second pass, and plug-ins are loaded already.
    if (d.type == kDeclDisplay || d.type == kDeclPlugin || d.type == kDeclWarning) continue;
    // Set anew for each command, so a change made by one command does not carry over to the next.
    SetRuntimeAttrs(state, {{kAttrQuiet, 1}});
    StrCopyN(GetErrorContext().name, sizeof(GetErrorContext().name), PreloadCommandName(d.type));
    // Only a file outside the applet data depends on the working folder; embedded data has a
    // non-zero size and goes by its chunk name.
    if (d.dataSize == 0 && !d.folder.empty() && d.folder != folder && chdir(d.folder.c_str()) != 0) {
      SetErrorDetail(d.folder.c_str());
      restoreFolder();
      return end(ERR_READFILE);
    }
    code = CallCommand(state, d, bgpicOne);
    if (code) {
      restoreFolder();
      return end(code);
    }
    StrCopyN(GetErrorContext().name, sizeof(GetErrorContext().name), "----");
  }
  // Back to the starting folder before displays open, since the working folder belongs to the
  // whole process.
  restoreFolder();

  // The display pass. Until a display library registers CreateDisplay the
  // applet runs without a display.
  VmPushString(state, "createdisplay");
  VmGetTable(state, VM_GLOBALSINDEX);
  // The same lower-case look-up as in CallCommand. Testing it once here skips the displays
  // quietly, where CallCommand would fail with ERR_UNKNOWNCMD.
  bool haveDisplays = VmType(state, -1) == VM_TFUNCTION;
  VmSetTop(state, -2);
  for (ResourceDecl& d : body.decls) {
    if (d.type == kDeclWarning) {
      // Warnings are printed even without a display command, unless the option or the applet's own
      // flag turns them off. The flush shows them before a later command can block or fail.
      if (!options.noDebug && !(body.appletFlags & kAppletNoDebugOutput)) {
        PrintOut("*** WARNING %s ***\n", d.fileName.c_str());
        std::fflush(stdout);
      }
      continue;
    }
    if (d.type != kDeclDisplay || !haveDisplays) continue;
    SetRuntimeAttrs(state, {{kAttrQuiet, 1}});
    StrCopyN(GetErrorContext().name, sizeof(GetErrorContext().name), "CreateDisplay");
    // Runs after the overrides, so a saved position and scale win over those given on the command
    // line.
    RestoreDisplayPlacement(state, &d);
    if ((code = CallCommand(state, d, bgpicOne))) return end(code);
  }
  // The declarations are used up only on success; an error above leaves them in place.
  // firstDisplay is reset with them, as the list it belongs to is now empty.
  body.decls.clear();
  body.firstDisplay = -1;
  return end(0);
}

}  // namespace qz
