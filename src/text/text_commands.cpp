// The "text" library's command handlers: fonts by name and as objects, the
// text state's colour, style and encodings, and measuring. Each reads its
// arguments, calls the text API and pushes the results.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "scene/display_list.h"
#include "display/graphics.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/library_services.h"
#include "runtime/object_registry.h"
#include "runtime/preload.h"
#include "runtime/vfs_reports.h"
#include "text/font_engines.h"
#include "text/text.h"
#include "text/text_internal.h"
#include "text/text_input.h"
#include "text/text_lib_state.h"
#include "text/text_objects.h"
#include "text/text_output.h"

namespace qz {

namespace {

// An omitted argument falls back to the current default of the text commands. Only 0 and 1 pass,
// so ENCODING_AMIGA (2) from the constant table is refused. The error is raised rather than
// returned because the return value already carries the encoding.
int EncodingArg(VmState* vm, int index) {
  const int encoding = VmOptSignedInt(vm, index, TextEncoding());
  if (encoding != 0 && encoding != 1) VmRaiseError(vm, ERR_WRONGUSAGE);
  return encoding;
}

// The font request of SetFont and OpenFont: name, size and options table.
FontRequest ReadFontRequest(VmState* vm, int nameIndex, std::string* name) {
  int linked = 0;
  // Only the type check matters here; the string itself is fetched by the next call, which also
  // finds out whether the name belongs to a linked font.
  VmCheckString(vm, nameIndex, nullptr);
  *name = GetFileNameArg(vm, nameIndex, 1, &linked);
  // The request borrows the characters of *name, so the caller's string must outlive r and must
  // not be changed while r is in use. The handlers therefore declare both side by side.
  FontRequest r{name->c_str(), VmCheckSignedInt(vm, nameIndex + 1)};
  r.linked = linked != 0;
  // The options table is optional, and a missing or nil one leaves the defaults of FontRequest
  // standing: native engine, glyph cache on, size not in points. A field the table lacks keeps its
  // default in the same way.
  if (VmGetTop(vm) >= nameIndex + 2 && VmType(vm, nameIndex + 2) != VM_TNIL) {
    VmCheckTable(vm, nameIndex + 2);
    if (auto engine = GetTableFieldInt(vm, nameIndex + 2, "engine")) r.engine = *engine;
    if (auto cache = GetTableFieldFlag(vm, nameIndex + 2, "cache")) r.cache = *cache;
    if (auto points = GetTableFieldFlag(vm, nameIndex + 2, "usepoints")) r.usePoints = *points;
  }
  return r;
}

// Brackets the lookup with load messages: after the opening message exactly one of done or failed
// follows, whichever way GetCachedFont ends. OpenFont repeats this pattern by itself because it
// goes through OpenFontObject instead.
int OpenRequested(const FontRequest& r, Font** font) {
  PrintFileMessage("Opening font %s", r.name, 0);
  const int code = GetCachedFont(r, font);
  if (code == 0) {
    ReportLoadDone();
  } else {
    ReportLoadFailed();
  }
  return code;
}

// Style bits set for the previous font do not carry over to the new one. Colours, shadow and edge
// parameters stay, so a later SetFontStyle with SHADOW alone picks up the old shadow values. The
// state only borrows the Font, which belongs to the cache.
void MakeCurrent(Font* font) {
  TextStyle* state = GetTextState();
  state->font = font;
  state->style = TEXTSTYLE_NORMAL;
}

// The text state is touched only after the font has been opened, so a failed call leaves the
// current font and its style bits as they were.
int CmdSetFont(VmState* vm) {
  CheckArgCount(vm, 2, 3, 0, 0);
  std::string name;
  const FontRequest r = ReadFontRequest(vm, 1, &name);
  Font* font = nullptr;
  if (int code = OpenRequested(r, &font)) return code;
  MakeCurrent(font);
  return 0;
}

int CmdOpenFont(VmState* vm) {
  CheckArgCount(vm, 3, 4, 0, 0);
  ObjectID id{};
  // With nil as the first argument the id stays {0, nullptr}, which is how OpenFontObject is asked
  // for an automatic id.
  if (VmType(vm, 1) != VM_TNIL) GetObjectIDArg(&id, vm, 1);
  std::string name;
  const FontRequest r = ReadFontRequest(vm, 2, &name);
  PrintFileMessage("Opening font %s", r.name, 0);
  ObjectID made{};
  if (int code = OpenFontObject(id, r, &made)) {
    ReportLoadFailed();
    return code;
  }
  ReportLoadDone();
  // A script that chose its own number gets no result; only the automatic id has to be handed
  // back. The font is not made current in either case, which is left to UseFont.
  if (VmType(vm, 1) != VM_TNIL) return 0;
  return PushObjectID(vm, made);
}

// A text state or text record that still points at this object's Font stays usable, since closing
// removes the numbered object and not the cached font.
int CmdCloseFont(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  ObjectID id{};
  GetObjectIDArg(&id, vm, 1);
  return CloseFontObject(id);
}

// Switches to a font that is already open, so no load messages appear. The style bits go back to
// NORMAL exactly as after SetFont.
int CmdUseFont(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  ObjectID id{};
  GetObjectIDArg(&id, vm, 1);
  Font* font = nullptr;
  if (int code = FindFont(id, &font)) return code;
  MakeCurrent(font);
  return 0;
}

int CmdFreeGlyphCache(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  // Zero is the value of the constant ALL; a second argument is then not looked at. With any other
  // value the font's id is read from argument 2.
  if (VmCheckSignedInt(vm, 1) == 0) {
    ForEachCachedFont(FontFlushGlyphCache);
    return 0;
  }
  ObjectID id{};
  GetObjectIDArg(&id, vm, 2);
  Font* font = nullptr;
  if (int code = FindFont(id, &font)) return code;
  FontFlushGlyphCache(font);
  return 0;
}

int CmdSetFontColor(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  // All 32 bits are stored unmasked, so a translucency byte above the RGB part survives and
  // GetFontColor returns it again.
  GetTextState()->color = static_cast<std::uint32_t>(VmCheckInt(vm, 1));
  return 0;
}

int CmdGetFontColor(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  VmPushNumber(vm, GetTextState()->color);
  return 1;
}

// Adds style bits to the current ones, or clears them with NORMAL. What the further arguments mean
// depends on the style: shadow takes colour, size and direction, edge takes colour and size,
// everything else takes none.
int CmdSetFontStyle(VmState* vm) {
  CheckArgCount(vm, 1, 4, 0, 0);
  TextStyle* s = GetTextState();
  const auto style = static_cast<std::uint32_t>(VmCheckInt(vm, 1));
  const int args = VmGetTop(vm);
  // NORMAL wins over whatever it is combined with: BOLD | NORMAL (3) still gives plain 1. Further
  // arguments are ignored, and the shadow and edge parameters keep their values for the next use.
  if (style & TEXTSTYLE_NORMAL) {
    s->style = TEXTSTYLE_NORMAL;
    return 0;
  }
  // This is an equality test, not a bit test. SHADOW | EDGE (96) matches neither branch and so
  // accepts no parameters; both effects then use the values already in the state. Omitted
  // parameters likewise keep their earlier values.
  if (style == TEXTSTYLE_SHADOW) {
    if (args >= 2) s->shadowColor = static_cast<std::uint32_t>(VmCheckInt(vm, 2));
    if (args >= 3) s->shadowSize = VmCheckSignedInt(vm, 3);
    if (args >= 4) s->shadowDirection = VmCheckSignedInt(vm, 4);
  } else if (style == TEXTSTYLE_EDGE) {
    // The argument count check above lets four through for the shadow's sake, so the edge has to
    // refuse the fourth itself. It does so before anything in the state is changed.
    if (args >= 4) return ERR_TOOMANYARGS;
    if (args >= 2) s->edgeColor = static_cast<std::uint32_t>(VmCheckInt(vm, 2));
    if (args >= 3) s->edgeSize = VmCheckSignedInt(vm, 3);
  } else if (args > 1) {
    return ERR_TOOMANYARGS;
  }
  // Bits accumulate over calls: after SetFont the style is 1, BOLD makes it 3 and ITALIC then 7.
  // The NORMAL bit stays set beside the others, so code that looks for plain text cannot rely on
  // that bit alone.
  s->style |= style;
  // Runs after the script's values are stored, so the state never leaves this command with sizes
  // out of range: an edge size of 0 becomes 1, a size of 100 becomes 64.
  ClampTextEffectStyle(s);
  return 0;
}

int CmdGetFontStyle(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  const TextStyle* s = GetTextState();
  VmPushNumber(vm, s->style);
  // The number of results varies: the parameter table comes only with a shadow or an edge, and it
  // holds just the fields of the effects that are on.
  if (!(s->style & (TEXTSTYLE_SHADOW | TEXTSTYLE_EDGE))) return 1;
  VmNewTable(vm);
  if (s->style & TEXTSTYLE_SHADOW) {
    SetTableFieldUInt(vm, "shadowcolor", s->shadowColor);
    SetTableFieldInt(vm, "shadowsize", s->shadowSize);
    SetTableFieldInt(vm, "shadowdir", s->shadowDirection);
  }
  if (s->style & TEXTSTYLE_EDGE) {
    SetTableFieldInt(vm, "bordersize", s->edgeSize);
    SetTableFieldUInt(vm, "bordercolor", s->edgeColor);
  }
  return 2;
}

int CmdSetDefaultEncoding(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  const int text = VmCheckSignedInt(vm, 1);
  // -1 stands for an omitted string encoding, and a script that passes -1 itself gets the same
  // effect.
  const int string = VmOptSignedInt(vm, 2, -1);
  // Both values are checked before either is set, so a wrong second argument does not leave the
  // first one changed.
  if ((text != 0 && text != 1) || (string != -1 && string != 0 && string != 1)) return ERR_WRONGUSAGE;
  SetTextEncodings(text, string == -1 ? StringEncoding() : string);
  return 0;
}

int CmdGetDefaultEncoding(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  VmPushNumber(vm, TextEncoding());
  VmPushNumber(vm, StringEncoding());
  return 2;
}

// TextExtent and TextWidth: the string as one run in the current state.
int MeasureArg(VmState* vm, TextExtentRecord* extent) {
  std::size_t length = 0;
  const char* text = VmCheckString(vm, 1, &length);
  const int encoding = EncodingArg(vm, 2);
  *extent = {};
  // An empty string is answered with the zeroed record before the font is asked for, so its height
  // is 0 too and not the line height.
  if (length == 0) return 0;
  // Works on a copy, so putting in the font that CurrentFont answers does not write to the text
  // state from here.
  TextStyle style = *GetTextState();
  style.font = CurrentFont(vm);
  return MeasureTextRun(text, length, encoding, style, extent);
}

int CmdTextExtent(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  TextExtentRecord e;
  if (int code = MeasureArg(vm, &e)) return code;
  const bool empty = e.width == 0 && e.height == 0;
  VmNewTable(vm);
  // The extensions are added on all four sides, so one that reaches further left or up has to be
  // negative: minX 1 with leftExtension -2 gives minx -1. The width field below remains the
  // advance sum, and maxx may lie beyond it.
  SetTableFieldInt(vm, "minx", empty ? 0 : e.minX + e.leftExtension);
  SetTableFieldInt(vm, "maxx", empty ? 0 : e.maxX + e.rightExtension);
  SetTableFieldInt(vm, "miny", empty ? 0 : e.minY + e.topExtension);
  SetTableFieldInt(vm, "maxy", empty ? 0 : e.maxY + e.bottomExtension);
  SetTableFieldInt(vm, "width", e.width);
  SetTableFieldInt(vm, "height", e.height);
  return 1;
}

int CmdTextWidth(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  TextExtentRecord e;
  if (int code = MeasureArg(vm, &e)) return code;
  // This is the advance sum alone, without the extensions that TextExtent adds to the ink box, so
  // drawn pixels can reach past it.
  VmPushNumber(vm, e.width);
  return 1;
}

// The string is only checked for its type. The answer is the font's line height whatever the text
// is, even for an empty string, where TextExtent reports 0.
int CmdTextHeight(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  VmCheckString(vm, 1, nullptr);
  VmPushNumber(vm, CurrentFont(vm)->height);
  return 1;
}

// Whole strings are accepted, but only the characters that meet count: "AV" and "To" give the
// kerning of V against T.
int CmdGetKerningPair(VmState* vm) {
  CheckArgCount(vm, 2, 3, 0, 0);
  const char* first = VmCheckString(vm, 1, nullptr);
  const char* second = VmCheckString(vm, 2, nullptr);
  const int encoding = VmOptSignedInt(vm, 3, TextEncoding());
  if (encoding < 0 || encoding > 1) return ERR_WRONGUSAGE;
  VmPushNumber(vm, FontGetKerning(CurrentFont(vm), first, second, encoding));
  return 1;
}

int CmdAddFontPath(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  return AddFontPath(VmCheckString(vm, 1, nullptr));
}

int CmdGetAvailableFonts(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  // The list is borrowed from the font scanner, so everything a script needs is copied into tables
  // before DropFontFileList runs below; the reference must not be used after that.
  const std::vector<FontFileEntry>& list = ScanFontFolders(true);
  VmNewTable(vm);
  int index = 0;
  for (const FontFileEntry& e : list) {
    VmNewTable(vm);
    SetTableFieldString(vm, "name", e.fullName.c_str());
    SetTableFieldString(vm, "family", e.family.c_str());
    SetTableFieldInt(vm, "bitmap", e.bitmap ? 1 : 0);
    SetTableFieldInt(vm, "weight", e.weight);
    SetTableFieldInt(vm, "slant", e.slant);
    // Key and value are stacked on top of the entry table: list, entry, "sizes", size table. That
    // is why the raw set further down addresses the entry as -3, and why the entry is on top again
    // afterwards, with the list at -2.
    VmPushString(vm, "sizes");
    VmNewTable(vm);
    for (std::size_t i = 0; i < e.sizes.size(); ++i) {
      VmPushNumber(vm, e.sizes[i]);
      VmRawSetI(vm, -2, static_cast<int>(i));
    }
    VmRawSet(vm, -3);
    // Entries are numbered from 0, like the sizes inside each entry.
    VmRawSetI(vm, -2, index++);
  }
  DropFontFileList();
  return 1;
}

// What the display's rows read of the current font; nothing while the
// library is closed, when there is no current font to load.
int CurrentFontAttribute(VmState* vm, int attribute) {
  if (!TextLib().open) return ERR_UNKNOWNATTR;
  return PushFontAttribute(vm, CurrentFont(vm), attribute);
}

// Resolves the id to its Font and answers through the same function as the current font, so both
// report an attribute in the same way.
int FontObjectAttribute(VmState* vm, ObjectID id, int attribute, int) {
  Font* font = nullptr;
  if (int code = FindFont(id, &font)) return code;
  return PushFontAttribute(vm, font, attribute);
}

// ---- text output -------------------------------------------------------------

Display* TextDisplay(VmState* vm) {
  // Raises instead of returning a code, so the callers can use the pointer without a test of their
  // own.
  Display* d = CurrentDisplay();
  if (d == nullptr) VmRaiseError(vm, ERR_WRONGUSAGE);
  return d;
}

int CmdTextOut(VmState* vm) {
  CheckArgCount(vm, 3, 5, 0, 0);
  const std::int32_t x = VmCheckSignedInt(vm, 1);
  const std::int32_t y = VmCheckSignedInt(vm, 2);
  std::size_t length = 0;
  const char* text = VmCheckString(vm, 3, &length);
  // The record starts as a snapshot of the text state; position and options are then laid over it.
  // Later changes to the state do not reach this text's record.
  TextRecord r = TextStateRecord(vm, std::string(text, length));
  r.x = x;
  r.y = y;
  int optionArg = 0;
  // A table counts as options only when it is the last of exactly four arguments. Otherwise the
  // fourth is the alignment and the fifth the wrap width. optionArg passes the table's stack
  // position on to OutputText, with 0 for none.
  if (VmGetTop(vm) == 4 && VmType(vm, 4) == VM_TTABLE) {
    if (int err = ReadTextTable(vm, 4, true, &r)) return err;
    optionArg = 4;
  } else if (VmGetTop(vm) >= 4) {
    r.align = VmCheckSignedInt(vm, 4);
    r.rightMargin = VmOptSignedInt(vm, 5, 0);
  }
  // Comes after the options are merged, so values from the table, the plain arguments and the text
  // state all go through the same check.
  if (int err = CheckTextRecord(r)) return err;
  return OutputText(vm, &r, TEXTMODE_TEXTOUT, optionArg);
}

// The text of a value as the script's "tostring" gives it.
std::string ValueText(VmState* vm, int index) {
  // The function is looked up in the globals on each call, so a script that replaces "tostring"
  // also changes what Print shows.
  VmPushString(vm, "tostring");
  VmGetTable(vm, VM_GLOBALSINDEX);
  if (VmType(vm, -1) == VM_TFUNCTION) {
    // The index must be an absolute one counted from the bottom: the function pushed before has
    // moved the top, and a negative index would now name another value. PrintCommon passes 1 to n.
    VmPushValue(vm, index);
    VmCall(vm, 1, 1);
  } else {
    // Drops whatever was found under the name "tostring", then converts by hand. Values without a
    // text form of their own appear as their type name.
    VmSetTop(vm, -2);
    switch (VmType(vm, index)) {
      case VM_TNUMBER:
      case VM_TSTRING: VmPushValue(vm, index); break;
      case VM_TBOOLEAN: VmPushString(vm, VmToBoolean(vm, index) ? "True" : "False"); break;
      default: VmPushString(vm, VmTypeName(vm, VmType(vm, index))); break;
    }
  }
  std::size_t length = 0;
  const char* s = VmToLString(vm, -1, &length);
  // The characters are copied while the value is still on the stack, because the VM's pointer is
  // only good that long. A replaced "tostring" may return something that is no string; that
  // becomes an empty text.
  std::string out = s != nullptr ? std::string(s, length) : std::string();
  // Restores the stack height the function started with, so the caller's arguments keep their
  // places from one loop pass to the next.
  VmSetTop(vm, -2);
  return out;
}

int PrintCommon(VmState* vm, bool lineFeed) {
  // -1 means no upper limit on the number of arguments.
  CheckArgCount(vm, 0, -1, 0, 0);
  const int n = VmGetTop(vm);
  std::string text;
  // Values are joined by single spaces, so Print("a", 5) gives "a 5". Without arguments the text
  // stays empty, and NPrint then prints just a line feed.
  for (int i = 1; i <= n; ++i) {
    if (i > 1) text += ' ';
    text += ValueText(vm, i);
  }
  if (lineFeed) text += '\n';
  TextRecord r;
  if (int err = PrintRecord(vm, std::move(text), &r)) return err;
  return OutputText(vm, &r, TEXTMODE_PRINT, 0);
}

int CmdPrint(VmState* vm) { return PrintCommon(vm, false); }
int CmdNPrint(VmState* vm) { return PrintCommon(vm, true); }

int CmdLocate(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  const std::int32_t x = VmCheckSignedInt(vm, 1);
  const std::int32_t y = VmCheckSignedInt(vm, 2);
  // The special coordinate constants are refused because the cursor is stored as a plain position,
  // and nothing here would resolve them into one.
  if (x == kSpecialLeft || x == kSpecialRight || x == kSpecialCenter || y == kSpecialTop ||
      y == kSpecialCenter || y == kSpecialBottom)
    return ERR_NOCOORDCST;
  Display* d = TextDisplay(vm);
  // An x outside the margins falls back to the left one: with margins 10 to 300, both 5 and 301
  // become 10, while 300 is kept. The y value is taken as it is.
  d->textCursorX = x < d->marginLeft || x > d->marginRight ? d->marginLeft : x;
  d->textCursorY = y;
  return 0;
}

int CmdSetMargins(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  std::int32_t left = VmCheckSignedInt(vm, 1);
  std::int32_t right = VmCheckSignedInt(vm, 2);
  if (left >= right) return ERR_WRONGUSAGE;
  Display* d = TextDisplay(vm);
  // Margins are cut to the display: on a width of 640, -5 and 1000 become 0 and 639. The right
  // margin is thus the last usable column, not one past it.
  left = std::max(left, 0);
  right = std::min(right, d->width - 1);
  d->marginLeft = left;
  d->marginRight = right;
  // The cursor goes to the top at the new left margin, as its old place might lie outside the new
  // margins.
  d->textCursorX = left;
  d->textCursorY = 0;
  return 0;
}

int CmdAddTab(VmState* vm) {
  CheckArgCount(vm, 1, -1, 0, 0);
  Display* d = TextDisplay(vm);
  const int n = VmGetTop(vm);
  // Stops are entered one at a time, so those given before a refused argument remain set.
  for (int i = 1; i <= n; ++i) {
    const std::int32_t pos = VmCheckSignedInt(vm, i);
    if (pos < 0) return ERR_NEGCOORDS;
    // Has to come before the shift below, which writes one element past the current last stop. The
    // limit equals the size of TextRecord::tabStops.
    if (d->tabStopCount >= 32) return ERR_INTERNAL;
    std::int32_t* stops = d->tabStops;
    // Keeps the stops in ascending order, with a duplicate placed behind its equal. Adding 80 to
    // 40, 80, 120 finds index 2, so 120 moves to index 3 and the list becomes 40, 80, 80, 120.
    std::int32_t* at = std::upper_bound(stops, stops + d->tabStopCount, pos);
    // Source and target overlap by all but one element, so the copy runs from the end; a forward
    // copy would overwrite stops before they had been moved.
    std::copy_backward(at, stops + d->tabStopCount, stops + d->tabStopCount + 1);
    *at = pos;
    ++d->tabStopCount;
  }
  return 0;
}

int CmdResetTabs(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  // Only the count is reset. Old positions beyond it are not read by AddTab and get overwritten as
  // new stops come in.
  TextDisplay(vm)->tabStopCount = 0;
  return 0;
}

// ---- text objects ------------------------------------------------------------

int CmdCreateTextObject(VmState* vm) {
  CheckArgCount(vm, 2, 5, 0, 0);
  const ObjectID id = NewIdArg(vm, 1);
  std::size_t length = 0;
  const char* text = VmCheckString(vm, 2, &length);
  TextRecord r = TextStateRecord(vm, std::string(text, length));
  // Follows the same rule as TextOut: a table is taken only as the last argument, otherwise
  // alignment, wrap width and encoding follow in order. An omitted encoding keeps the one the
  // record already has.
  if (VmGetTop(vm) == 3 && VmType(vm, 3) == VM_TTABLE) {
    if (int err = ReadTextTable(vm, 3, false, &r)) return err;
  } else if (VmGetTop(vm) >= 3) {
    r.align = VmCheckSignedInt(vm, 3);
    r.rightMargin = VmOptSignedInt(vm, 4, 0);
    r.encoding = VmOptSignedInt(vm, 5, r.encoding);
  }
  if (int err = CheckTextRecord(r)) return err;
  ObjectID made{};
  if (int err = CreateTextObject(vm, id, r, &made)) return err;
  return CreatedResult(vm, 1, made);
}

int CmdDisplayTextObject(VmState* vm) {
  CheckArgCount(vm, 3, 4, 0, 0);
  const ObjectID id = IdArg(vm, 1);
  const std::int32_t x = VmCheckSignedInt(vm, 2);
  const std::int32_t y = VmCheckSignedInt(vm, 3);
  // The last value is the stack position of the optional argument, or 0 when there is none, as
  // with optionArg in TextOut.
  return DisplayTextObject(vm, id, x, y, VmGetTop(vm) == 4 ? 4 : 0);
}

int CmdFreeTextObject(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  return FreeTextObject(vm, IdArg(vm, 1));
}

// A new side: a number or a percentage of the object's base size.
std::int32_t SideArg(VmState* vm, int index, std::int32_t base) {
  int fraction = 0;
  const double v = GetNumberOrPercent(vm, index, base, true, &fraction);
  // Both comparisons are negated so that a NaN, which fails every comparison, is caught here too.
  // They also keep the cast below within the range of int32, outside of which its result would be
  // undefined.
  if (!(v < 0x7FFFFFFF)) return 0x7FFFFFFF;
  if (!(v > -0x7FFFFFFF)) return 0;
  // Fractions are cut off: 25% of a base of 50 is 12.5 and gives 12.
  return static_cast<std::int32_t>(v);
}

int CmdScaleTextObject(VmState* vm) {
  CheckArgCount(vm, 3, 3, 0, 0);
  const ObjectID id = IdArg(vm, 1);
  TextNode* o = nullptr;
  // The object is needed before the sides can be read, because percentages refer to its baseWidth
  // and baseHeight, not to the width and height that GetAttribute reports. The flag 0 leaves out
  // objects that only a layer still holds.
  if (int err = FindTextObject(vm, id, 0, &o)) return err;
  return ScaleTextObject(vm, id, SideArg(vm, 2, o->baseWidth), SideArg(vm, 3, o->baseHeight));
}

int CmdRotateTextObject(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  const ObjectID id = IdArg(vm, 1);
  return RotateTextObject(vm, id, VmCheckNumber(vm, 2));
}

int CmdCopyTextObject(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  const ObjectID source = IdArg(vm, 1);
  const ObjectID dest = NewIdArg(vm, 2);
  ObjectID made{};
  if (int err = CopyTextObject(vm, source, dest, &made)) return err;
  return CreatedResult(vm, 2, made);
}

int CmdInKeyStr(VmState* vm) {
  CheckArgCount(vm, 1, 3, 0, 0);
  const int type = VmCheckSignedInt(vm, 1);
  const int maxLength = VmOptSignedInt(vm, 2, 0);
  const bool hide = VmGetTop(vm) >= 3 && ScriptTruth(vm, 3);
  std::string line;
  if (int err = ReadTypedLine(vm, type, maxLength, hide, &line)) return err;
  // Pushed with its length, so the result does not depend on a terminating zero.
  VmPushLString(vm, line.data(), line.size());
  return 1;
}

// Maps the names scripts call to the handlers. A handler returns the number of results it pushed
// or an error code. The null pair closes the table and has to stay last.
const VmCommandEntry kCommands[] = {
    {"SetFont", CmdSetFont},
    {"SetFontColor", CmdSetFontColor},
    {"TextHeight", CmdTextHeight},
    {"TextWidth", CmdTextWidth},
    {"ResetTabs", CmdResetTabs},
    {"AddTab", CmdAddTab},
    {"Locate", CmdLocate},
    {"SetMargins", CmdSetMargins},
    {"SetFontStyle", CmdSetFontStyle},
    {"Print", CmdPrint},
    {"NPrint", CmdNPrint},
    {"TextOut", CmdTextOut},
    {"CreateTextObject", CmdCreateTextObject},
    {"DisplayTextObject", CmdDisplayTextObject},
    {"FreeTextObject", CmdFreeTextObject},
    {"InKeyStr", CmdInKeyStr},
    {"TextExtent", CmdTextExtent},
    {"ScaleTextObject", CmdScaleTextObject},
    {"CopyTextObject", CmdCopyTextObject},
    {"RotateTextObject", CmdRotateTextObject},
    {"OpenFont", CmdOpenFont},
    {"CloseFont", CmdCloseFont},
    {"UseFont", CmdUseFont},
    {"GetAvailableFonts", CmdGetAvailableFonts},
    {"FreeGlyphCache", CmdFreeGlyphCache},
    {"SetDefaultEncoding", CmdSetDefaultEncoding},
    {"AddFontPath", CmdAddFontPath},
    {"GetKerningPair", CmdGetKerningPair},
    {"GetDefaultEncoding", CmdGetDefaultEncoding},
    {"GetFontColor", CmdGetFontColor},
    {"GetFontStyle", CmdGetFontStyle},
    {nullptr, nullptr},
};

// An entry carries either a string or a number: the font names have the second field set, all
// others leave it null and use the third. Several numbers are relied on by the handlers above,
// such as ALL as 0 in FreeGlyphCache, and the shadow directions must match
// TextStyle::shadowDirection.
const VmConstantEntry kConstants[] = {
    {"NORMAL", nullptr, TEXTSTYLE_NORMAL},
    {"BOLD", nullptr, TEXTSTYLE_BOLD},
    {"ITALIC", nullptr, TEXTSTYLE_ITALIC},
    {"UNDERLINED", nullptr, TEXTSTYLE_UNDERLINED},
    {"ANTIALIAS", nullptr, TEXTSTYLE_ANTIALIAS},
    {"SHADOW", nullptr, TEXTSTYLE_SHADOW},
    {"EDGE", nullptr, TEXTSTYLE_EDGE},
    {"ALL", nullptr, 0},
    {"ALPHANUMERICAL", nullptr, 1},
    {"ALPHABETICAL", nullptr, 2},
    {"NUMERICAL", nullptr, 3},
    {"HEXNUMERICAL", nullptr, 4},
    {"SHDWNORTH", nullptr, 0},
    {"SHDWNORTHEAST", nullptr, 1},
    {"SHDWEAST", nullptr, 2},
    {"SHDWSOUTHEAST", nullptr, 3},
    {"SHDWSOUTH", nullptr, 4},
    {"SHDWSOUTHWEST", nullptr, 5},
    {"SHDWWEST", nullptr, 6},
    {"SHDWNORTHWEST", nullptr, 7},
    {"BITMAP_DEFAULT", kDefaultBitmapName, 0},
    {"TRUETYPE_DEFAULT", kDefaultTrueTypeName, 0},
    {"SANS", kDefaultSansName, 0},
    {"SERIF", kDefaultSerifName, 0},
    {"MONOSPACE", kDefaultMonoName, 0},
    {"FONTENGINE_NATIVE", nullptr, FONTENGINE_NATIVE},
    {"FONTENGINE_INBUILT", nullptr, FONTENGINE_INBUILT},
    {"FONTWEIGHT_THIN", nullptr, 0},
    {"FONTWEIGHT_EXTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_ULTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_LIGHT", nullptr, 50},
    {"FONTWEIGHT_BOOK", nullptr, 75},
    {"FONTWEIGHT_NORMAL", nullptr, 80},
    {"FONTWEIGHT_REGULAR", nullptr, 80},
    {"FONTWEIGHT_MEDIUM", nullptr, 100},
    {"FONTWEIGHT_SEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_DEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_BOLD", nullptr, 200},
    {"FONTWEIGHT_EXTRABOLD", nullptr, 205},
    {"FONTWEIGHT_ULTRABOLD", nullptr, 205},
    {"FONTWEIGHT_HEAVY", nullptr, 210},
    {"FONTWEIGHT_BLACK", nullptr, 210},
    {"FONTWEIGHT_EXTRABLACK", nullptr, 215},
    {"FONTWEIGHT_ULTRABLACK", nullptr, 215},
    {"FONTSLANT_ROMAN", nullptr, 0},
    {"FONTSLANT_ITALIC", nullptr, 100},
    {"FONTSLANT_OBLIQUE", nullptr, 110},
    {"ENCODING_ISO8859_1", nullptr, 0},
    {"ENCODING_RAW", nullptr, 0},
    {"ENCODING_UTF8", nullptr, 1},
    {"ENCODING_AMIGA", nullptr, 2},
    {nullptr, nullptr, 0},
};

int OpenTextLibrary(VmState*) {
  ResetTextState();
  SetAttributeRow(OBJ_FONT, FontObjectAttribute);
  TextLib().open = true;
  // The default font is not loaded here; InitTextDefaults is only registered, to be run later
  // during start-up.
  SetTextInitializer(InitTextDefaults);
  SetAttributeRow(OBJ_TEXTOBJECT, TextObjectAttribute);
  return 0;
}

void FreeTextLibrary(VmState* vm) {
  // The attribute rows, the open flag and the initializer are withdrawn first, so that no lookup
  // arrives through them while the objects and fonts are being freed.
  SetAttributeRow(OBJ_FONT, nullptr);
  TextLib().open = false;
  SetTextInitializer(nullptr);
  SetAttributeRow(OBJ_TEXTOBJECT, nullptr);
  // The layer rows stay: a layer that outlives the library still frees its
  // own record, and finds no text object to show.
  FreeAllTextObjects(vm);
  // Must follow the freeing of the text objects, whose records hold plain pointers to the fonts
  // that this call frees.
  ShutdownText(vm);
}

constexpr LibraryFreeFunction kFreeAll[] = {FreeTextLibrary};
constexpr ObjectKind kFontKind{
    .type = OBJ_FONT, .name = "FONT", .notFound = ERR_FINDFONT2, .listHead = FontObjectListHead};
// Text objects that only a layer still holds are no script's to find.
ObjectHeader* FindShownTextObject(ObjectID id) {
  TextNode* object = nullptr;
  // A failed lookup becomes null, as this function has no way to pass on a code. The cast relies
  // on a TextNode beginning with its ObjectHeader.
  return FindTextObject(nullptr, id, 0, &object) == 0 ? reinterpret_cast<ObjectHeader*>(object) : nullptr;
}
constexpr ObjectKind kTextObjectKind{.type = OBJ_TEXTOBJECT,
                                     .name = "TEXTOBJECT",
                                     .notFound = ERR_FINDTEXTOBJECT,
                                     .listHead = TextObjectListHead,
                                     .find = FindShownTextObject,
                                     .layer = &kTextObjectLayers};
// TextOut and Print leave layers of their own, not objects scripts name.
constexpr ObjectKind kTextOutKind{.type = OBJ_TEXTOUT, .name = "TEXTOUT", .layer = &kTextOutputLayers};
constexpr ObjectKind kPrintKind{.type = OBJ_PRINT, .name = "PRINT", .layer = &kTextOutputLayers};
constexpr const ObjectKind* kObjectKinds[] = {&kFontKind, &kTextObjectKind, &kTextOutKind, &kPrintKind};

constexpr CurrentFontService kCurrentFont = {CurrentFontAttribute};
constexpr LibraryService kServices[] = {{ServiceName::kCurrentFont, &kCurrentFont}};

}  // namespace

// Returns 1, the count of pushed results, or an error code. The descender is the part of the line
// below the base line, as a positive number: height 16 and baseline 12 give 4. The font must not
// be null, which TextObjectAttribute checks before it calls.
int PushFontAttribute(VmState* vm, const Font* font, int attribute) {
  switch (attribute) {
    case ATTRFONTASCENDER: VmPushNumber(vm, font->baseline); return 1;
    case ATTRFONTDESCENDER: VmPushNumber(vm, font->height - font->baseline); return 1;
    case ATTRFONTNAME: VmPushString(vm, font->name.c_str()); return 1;
    case ATTRFONTSIZE: VmPushNumber(vm, font->size); return 1;
    case ATTRFONTSCALABLE: VmPushNumber(vm, font->scalable); return 1;
    case ATTRFONTAA: VmPushNumber(vm, font->antiAlias); return 1;
    default: return ERR_UNKNOWNATTR;
  }
}

// A const object at namespace scope would be local to its source file; the extern declaration in
// text.h is what makes it visible to the rest of the program.
const LibraryModule kTextLibrary = {
    .name = LibraryName::kText,
    .open = OpenTextLibrary,
    .freeAll = kFreeAll,
    .commands = kCommands,
    .constants = kConstants,
    .kinds = kObjectKinds,
    .eventSources = {},
    .services = kServices,
};

}  // namespace qz
