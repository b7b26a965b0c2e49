// The style table keys of TextOut and Print layers: the text, its colour
// and style bits, the encoding, margins, font, alignment, cursor and tab
// stops. They are read into a copy of the layer's record, which is rendered
// before the layer takes it, so a bad key or a failed rendering leaves the
// layer as it was.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "scene/display_record.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "text/text_output.h"

namespace qz {

namespace {

// Print keeps at most this many tab stops of a table.
constexpr std::int32_t kMaxLayerTabs = 31;

// Where the image is placed from: TextOut's origin stays where the layer
// is; a Print of one line starts at its cursor, one of several at the left
// margin of the cursor's line.
void Origin(const TextLayerRecord& r, std::int32_t* x, std::int32_t* y) {
  *x = *y = 0;
  if (r.mode != TEXTMODE_PRINT) return;
  *x = r.lastY == 0 ? r.record.cursorX : r.record.leftMargin;
  *y = r.record.cursorY;
}

// "tabs": at most 31 positions, kept in ascending order.
int ReadTabs(VmState* vm, int table, TextRecord* r, bool* given) {
  std::vector<double> stops;
  bool present = false;
  if (int err = ReadStyleNumberList(vm, table, "tabs", kMaxLayerTabs, &stops, &present)) return err;
  if (!present) return 0;
  std::sort(stops.begin(), stops.end());
  r->tabCount = static_cast<std::int32_t>(stops.size());
  for (std::int32_t i = 0; i < r->tabCount; ++i)
    r->tabStops[i] = ScriptInt32(stops[static_cast<std::size_t>(i)]);
  *given = true;
  return 0;
}

// "font", "fontsize", "fontengine" and "fontcache": the font opened again
// through the cache, from the record's font where a key is absent.
int ReadFontKeys(VmState* vm, int table, TextRecord* r, bool* given) {
  const auto name = GetTableFieldString(vm, table, "font");
  const auto size = GetTableFieldInt(vm, table, "fontsize");
  const auto engine = GetTableFieldInt(vm, table, "fontengine");
  const auto cache = GetTableFieldFlag(vm, table, "fontcache");
  if (!name && !size && !engine && !cache) return 0;
  const Font* font = r->style.font;
  const std::string fontName = name ? *name : font->name;
  FontRequest request{fontName.c_str(), size ? *size : font->size};
  request.engine = engine                            ? *engine
                   : font->kind == FONTKIND_FREETYPE ? FONTENGINE_INBUILT
                                                     : FONTENGINE_NATIVE;
  request.cache = cache.value_or(true);
  Font* opened = nullptr;
  if (int err = GetCachedFont(request, &opened)) return err;
  r->style.font = opened;
  *given = true;
  return 0;
}

// "fontstyle" and "fontstyleclear": bits 32 and 64 switch the layer's
// shadow and border (and the text's own shadow and edge off when cleared);
// the others are the text's style bits, and a value with bit 1 replaces
// them by 1.
void ReadStyleBits(VmState* vm, int table, LibraryLayerStyle* s, TextRecord* r, bool* given) {
  constexpr std::uint32_t kLayerBits = TEXTSTYLE_SHADOW | TEXTSTYLE_EDGE;
  if (const auto v = GetTableFieldInt(vm, table, "fontstyle")) {
    const auto bits = static_cast<std::uint32_t>(*v);
    if (bits & TEXTSTYLE_SHADOW) s->shadow->on = 1;
    if (bits & TEXTSTYLE_EDGE) s->border->on = 1;
    const std::uint32_t own = bits & ~kLayerBits;
    r->style.style = (own & TEXTSTYLE_NORMAL) ? std::uint32_t{TEXTSTYLE_NORMAL} : r->style.style | own;
    *given = true;
  }
  if (const auto v = GetTableFieldInt(vm, table, "fontstyleclear")) {
    const auto bits = static_cast<std::uint32_t>(*v);
    if (bits & TEXTSTYLE_SHADOW) s->shadow->on = 0;
    if (bits & TEXTSTYLE_EDGE) s->border->on = 0;
    r->style.style &= ~bits;
    *given = true;
  }
}

// Print's keys: the margins (the right one read with the common keys), the
// cursor and the tab stops. The lines run between the margins, so the left
// one must lie left of the right one, as SetMargins requires.
int ReadPrintKeys(VmState* vm, int table, TextRecord* r, bool marginsGiven, bool* given) {
  if (const auto v = GetTableFieldInt(vm, table, "leftmargin")) {
    if (*v < 0) return ERR_WRONGUSAGE;
    r->leftMargin = *v;
    marginsGiven = true;
  }
  if (marginsGiven && r->leftMargin >= r->rightMargin) return ERR_WRONGUSAGE;
  const auto x = GetTableFieldInt(vm, table, "cursorx");
  const auto y = GetTableFieldInt(vm, table, "cursory");
  if ((x && (*x == kSpecialLeft || *x == kSpecialRight || *x == kSpecialCenter)) ||
      (y && (*y == kSpecialTop || *y == kSpecialBottom || *y == kSpecialCenter)))
    return ERR_NOCOORDCST;
  if (x) r->cursorX = *x;
  if (y) r->cursorY = *y;
  if (x || marginsGiven) {
    if (r->cursorX < r->leftMargin || r->cursorX > r->rightMargin) r->cursorX = r->leftMargin;
  }
  if (x || y || marginsGiven) *given = true;
  return ReadTabs(vm, table, r, given);
}

// The keys into `next` (a copy of the layer's record or a fresh one).
int ReadKeys(VmState* vm, int table, LibraryLayerStyle* s, TextLayerRecord* next, bool* given) {
  TextRecord& r = next->record;
  if (const auto v = GetTableFieldString(vm, table, "text")) {
    r.text = *v;
    *given = true;
  }
  if (const auto v = GetTableFieldDouble(vm, table, "color")) {
    r.style.color = static_cast<std::uint32_t>(ScriptInt32(*v));
    *given = true;
  }
  ReadStyleBits(vm, table, s, &r, given);
  if (const auto v = GetTableFieldInt(vm, table, "encoding")) {
    r.encoding = *v;
    *given = true;
  }
  const auto right = GetTableFieldInt(vm, table, "rightmargin");
  if (right) {
    r.rightMargin = *right;
    *given = true;
  }
  if (next->mode == TEXTMODE_TEXTOUT) {
    if (const auto v = GetTableFieldInt(vm, table, "align")) {
      r.align = *v;
      *given = true;
    }
  } else if (int err = ReadPrintKeys(vm, table, &r, right.has_value(), given)) {
    return err;
  }
  if (int err = CheckTextRecord(r)) return err;
  return ReadFontKeys(vm, table, &r, given);
}

// A record for a layer that becomes a TextOut or Print layer from another
// kind: the text state's style and font; Print takes the display's cursor,
// margins and tab stops.
int FreshRecord(VmState* vm, int mode, TextLayerRecord* out) {
  out->mode = mode;
  out->tagsOff = false;
  if (mode == TEXTMODE_PRINT) return PrintRecord(vm, std::string(), &out->record);
  out->record = TextStateRecord(vm, std::string());
  return 0;
}

}  // namespace

int ReadStyleNumberList(VmState* vm, int table, const char* key, std::size_t most, std::vector<double>* out,
                        bool* given) {
  VmPushString(vm, key);
  VmGetTable(vm, table);
  const int list = VmGetTop(vm);
  int err = 0;
  if (VmType(vm, list) == VM_TTABLE) {
    std::vector<double> values;
    for (int i = 0; err == 0; ++i) {
      VmRawGetI(vm, list, i);
      const int type = VmType(vm, -1);
      const double value = type == VM_TNUMBER ? VmToNumber(vm, -1) : 0;
      VmSetTop(vm, -2);
      if (type == VM_TNIL) break;
      if (type != VM_TNUMBER || !std::isfinite(value)) {
        err = ERR_NUMTABLEARG;
      } else if (values.size() == most) {
        err = ERR_INTERNAL;
      } else {
        values.push_back(value);
      }
    }
    if (err == 0) {
      *out = std::move(values);
      *given = true;
    }
  } else if (VmType(vm, list) != VM_TNIL) {
    SetErrorDetail(key);
    err = ERR_TABEXPECTED2;
  }
  VmSetTop(vm, list - 1);
  return err;
}

void PushStyleNumberList(VmState* vm, const char* key, const double* values, std::size_t count) {
  VmPushString(vm, key);
  VmNewTable(vm);
  for (std::size_t i = 0; i < count; ++i) {
    VmPushNumber(vm, values[i]);
    VmRawSetI(vm, -2, static_cast<int>(i));
  }
  VmSetTable(vm, -3);
}

int ReadTextLayerStyle(VmState* vm, int table, LibraryLayerStyle* s) {
  s->made = nullptr;
  const auto* old = static_cast<const TextLayerRecord*>(s->record);
  const int mode = s->type == OBJ_PRINT ? TEXTMODE_PRINT : TEXTMODE_TEXTOUT;
  std::unique_ptr<TextLayerRecord> next;
  try {
    next.reset(new TextLayerRecord{});
    if (old != nullptr) {
      next->record = old->record;
      next->mode = old->mode;
      next->tagsOff = old->tagsOff;
    } else if (int err = FreshRecord(vm, mode, next.get())) {
      return err;
    }
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  // TextOut and Print layers convert into each other with their text and
  // style; Print then takes the display's cursor, margins and tab stops,
  // and TextOut starts without a wrap width.
  const bool converted = old == nullptr || old->mode != mode;
  if (old != nullptr && converted) {
    try {
      TextLayerRecord fresh{};
      if (int err = FreshRecord(vm, mode, &fresh)) return err;
      fresh.record.text = old->record.text;
      fresh.record.style = old->record.style;
      fresh.record.encoding = old->record.encoding;
      next->record = std::move(fresh.record);
    } catch (const std::bad_alloc&) {
      return ERR_MEM;
    }
  }
  bool given = converted;
  next->mode = mode;
  if (int err = ReadKeys(vm, table, s, next.get(), &given)) return err;
  if (!given) return 0;
  // Line breaks and tab choices are made again for the new text.
  TextRecord& r = next->record;
  r.hasWordWrap = r.hasTabRecord = false;
  r.wordWrap.clear();
  r.tabRecord.clear();
  TextImage image;
  if (int err = RenderStyledText(vm, &r, mode, next->tagsOff, &image)) return err;
  if (int err = MakeTextPlanes(image, &next->image)) return err;
  next->offsetX = image.offsetX;
  next->offsetY = image.offsetY;
  next->lastY = image.lastY;
  if (!converted) {
    std::int32_t oldX = 0, oldY = 0, newX = 0, newY = 0;
    Origin(*old, &oldX, &oldY);
    Origin(*next, &newX, &newY);
    s->moveX = newX + next->offsetX - (oldX + old->offsetX);
    s->moveY = newY + next->offsetY - (oldY + old->offsetY);
  }
  s->image = next->image;
  s->made = next.release();
  return 0;
}

void PushTextLayerStyle(VmState* vm, std::uint32_t type, const void* record) {
  const auto* layer = static_cast<const TextLayerRecord*>(record);
  if (layer == nullptr) return;
  const TextRecord& r = layer->record;
  VmPushString(vm, "text");
  VmPushLString(vm, r.text.data(), r.text.size());
  VmSetTable(vm, -3);
  SetTableFieldUInt(vm, "color", r.style.color);
  SetTableFieldUInt(vm, "fontstyle", r.style.style);
  SetTableFieldInt(vm, "encoding", r.encoding);
  SetTableFieldInt(vm, "rightmargin", r.rightMargin);
  if (const Font* font = r.style.font) {
    SetTableFieldString(vm, "font", font->name.c_str());
    SetTableFieldInt(vm, "fontsize", font->size);
    SetTableFieldInt(vm, "fontengine",
                     font->kind == FONTKIND_FREETYPE ? FONTENGINE_INBUILT : FONTENGINE_NATIVE);
  }
  if (type == OBJ_TEXTOUT) {
    SetTableFieldInt(vm, "align", r.align);
    return;
  }
  SetTableFieldInt(vm, "leftmargin", r.leftMargin);
  SetTableFieldInt(vm, "cursorx", r.cursorX);
  SetTableFieldInt(vm, "cursory", r.cursorY);
  const std::vector<double> stops(r.tabStops, r.tabStops + r.tabCount);
  PushStyleNumberList(vm, "tabs", stops.data(), stops.size());
}

}  // namespace qz
