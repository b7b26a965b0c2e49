/*
 * Turns a script's list of filter entries into a chain of slots and runs the slots that are on
 * over a picture. One static row for each filter kind gives its name, argument kinds and defaults,
 * and storing, defaulting and listing arguments all walk that row, so a position means the same in
 * each. Reading changes only the slots that entries name; the rest of the caller's chain stays as
 * it was. Applying takes the slots by priority and hands each to its raster routine, which works
 * on the picture in place.
 */
#include "graphics/core/filter_chain.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "raster/effects.h"
#include "raster/transform.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// ARG_NONE must stay 0: the kinds a row leaves out are zero-initialised, and that ends its
// argument list. ARG_LEVEL shares the slot's ints with ARG_INT but is held to 0..255.
enum ArgKind : uint8_t { ARG_NONE, ARG_INT, ARG_LEVEL, ARG_FLOAT };

struct FilterRow {
  const char* name;
  ArgKind kinds[5];
  double defaults[5];
};

// Indexed by FilterKind, so the rows must stand in the order of the enum.
const FilterRow kFilters[FILTER_COUNT] = {
    {"blur", {ARG_FLOAT}, {5}},
    {"charcoal", {ARG_FLOAT}, {2}},
    {"contrast", {ARG_INT, ARG_INT}, {1, 1}},
    {"edge", {ARG_FLOAT}, {5}},
    {"emboss", {ARG_FLOAT}, {5}},
    {"gamma", {ARG_FLOAT, ARG_FLOAT, ARG_FLOAT}, {1, 1, 1}},
    {"grayscale", {}, {}},
    {"invert", {}, {}},
    {"modulate", {ARG_FLOAT, ARG_FLOAT, ARG_FLOAT}, {100, 100, 100}},
    {"monochrome", {ARG_INT}, {1}},
    {"oilpaint", {ARG_FLOAT}, {2}},
    {"pixelate", {ARG_INT}, {10}},
    {"sepiatone", {ARG_LEVEL}, {204}},
    {"sharpen", {ARG_FLOAT}, {5}},
    {"solarize", {ARG_LEVEL}, {128}},
    {"swirl", {ARG_INT}, {180}},
    {"tint", {ARG_INT, ARG_LEVEL}, {0xFFFFFF, 128}},
    {"waterripple", {ARG_INT, ARG_INT, ARG_INT, ARG_FLOAT, ARG_FLOAT}, {32, 1, 0, 0.5, 0.5}},
    {"xflip", {}, {}},
    {"yflip", {}, {}},
    {"quantize", {ARG_INT, ARG_INT}, {256, 1}},
};

// Integers wrap to 32 bits as script integers do; levels stop at 0..255.

// Stores argument `arg` of `kind` into the slot.
void StoreArg(FilterSlot* slot, const FilterRow& row, int arg, double value) {
  // Integers and floats are numbered separately within a slot. Argument 4 of waterripple has three
  // integers and one float before it, so it goes to floats[1].
  int ints = 0, floats = 0;
  for (int i = 0; i < arg; ++i) (row.kinds[i] == ARG_FLOAT ? floats : ints)++;
  switch (row.kinds[arg]) {
    case ARG_FLOAT: slot->floats[floats] = static_cast<float>(value); break;
    case ARG_LEVEL:
      // NaN is caught first because converting it to an integer is undefined. 300.7 becomes 300
      // and then 255.
      slot->ints[ints] =
          std::isnan(value) ? 0 : static_cast<int32_t>(std::clamp(std::trunc(value), 0.0, 255.0));
      break;
    case ARG_INT: slot->ints[ints] = ScriptInt32(value); break;
    case ARG_NONE: break;
  }
}

// The bound of 5 ends the count for a full row such as waterripple's, which has no ARG_NONE.
int ArgCount(const FilterRow& row) {
  int n = 0;
  while (n < 5 && row.kinds[n] != ARG_NONE) ++n;
  return n;
}

// The entry's "args" list at absolute stack index `args`.
void ReadArgs(VmState* state, int args, const FilterRow& row, FilterSlot* slot) {
  const int count = ArgCount(row);
  // Script positions count from 0. A nil leaves what SetFilterDefaults stored, so tint with only
  // [1] = 64 keeps the colour 0xFFFFFF.
  for (int i = 0; i < count; ++i) {
    VmPushNumber(state, i);
    VmGetTable(state, args);
    const int type = VmType(state, -1);
    if (type != VM_TNIL) {
      double value;
      if (row.kinds[i] == ARG_LEVEL && type == VM_TSTRING) {
        int isFraction = 0;
        value = GetNumberOrPercent(state, VmGetTop(state), 255, false, &isFraction);
      } else {
        // Only a level may come as a string; for other kinds even a string of digits is refused.
        if (type != VM_TNUMBER) {
          SetErrorDetail("args");
          VmRaiseError(state, ERR_NUMTABLEARG);
        }
        value = VmToNumber(state, -1);
      }
      StoreArg(slot, row, i, value);
    }
    VmSetTop(state, -2);
  }
}

// Reads one entry into the slot of the filter it names. Each return leaves the stack as it was
// found; `index` serves only to report an entry without a name.
int ReadEntry(VmState* state, int entry, int index, FilterChain* chain) {
  VmPushString(state, "name");
  VmGetTable(state, entry);
  if (VmType(state, -1) == VM_TNIL) {
    VmSetTop(state, -2);
    SetErrorArgIndex(index);
    char detail[16];
    std::snprintf(detail, sizeof detail, "%d", index);
    SetErrorDetail(detail);
    return ERR_NOFILTERNAME;
  }
  if (VmType(state, -1) != VM_TSTRING) {
    VmSetTop(state, -2);
    SetErrorDetail("name");
    return ERR_STRTABLEARG;
  }
  const int32_t kind = FindFilterKind(VmToString(state, -1));
  if (kind < 0) {
    // Done before the pop, while the name's string is still held by the stack.
    SetErrorDetail(VmToString(state, -1));
    VmSetTop(state, -2);
    return ERR_UNKNOWNFILTER;
  }
  VmSetTop(state, -2);
  FilterSlot* slot = &chain->slots[kind];
  // Only the flag changes here. A later entry that turns the filter on again starts from the
  // defaults, not from the old arguments.
  if (GetTableFieldFlag(state, entry, "disable").value_or(false)) {
    slot->on = 0;
    return 0;
  }
  // Read before the slot is touched, so a priority of the wrong type raises its error with the old
  // arguments still in place.
  const auto priority = GetTableFieldInt(state, entry, "priority");
  SetFilterDefaults(slot, kind);
  // Clamped because the field has 8 bits: 300 becomes 255 instead of wrapping to 44.
  slot->priority = static_cast<uint8_t>(std::clamp(priority.value_or(0), 0, 255));
  VmPushString(state, "args");
  VmGetTable(state, entry);
  const int argsType = VmType(state, -1);
  if (argsType == VM_TTABLE) {
    ReadArgs(state, VmGetTop(state), kFilters[kind], slot);
  } else if (argsType != VM_TNIL) {
    VmSetTop(state, -2);
    SetErrorDetail("args");
    return ERR_TABEXPECTED2;
  }
  VmSetTop(state, -2);
  // Set last, so an entry whose args are not a table does not switch the filter on.
  slot->on = 1;
  return 0;
}

// The filters that move pixels get the mask and the alpha channel too, so that these move with the
// picture; the convolutions and charcoal get the alpha only.
int ApplyFilter(int32_t kind, const FilterSlot& f, Bitmap* b, Bitmap* mask, Bitmap* alpha, int32_t w,
                int32_t h) {
  switch (kind) {
    case FILTER_BLUR: return BitmapConvolve(b, 'b', alpha, w, h, nullptr, f.floats[0], f.floats[0] / 3.0);
    case FILTER_CHARCOAL: return BitmapCharcoal(b, alpha, w, h, f.floats[0], 1.0);
    case FILTER_CONTRAST: return BitmapContrast(b, w, h, f.ints[0], f.ints[1], nullptr);
    case FILTER_EDGE: return BitmapConvolve(b, 'g', alpha, w, h, nullptr, f.floats[0], 0.0);
    case FILTER_EMBOSS: return BitmapConvolve(b, 'e', alpha, w, h, nullptr, f.floats[0], 1.0);
    case FILTER_GAMMA: return BitmapGamma(b, w, h, f.floats[0], f.floats[1], f.floats[2]);
    case FILTER_GRAYSCALE: return BitmapGray(b, w, h, 0, nullptr);
    case FILTER_INVERT: return BitmapInvert(b, w, h, nullptr);
    case FILTER_MODULATE: return BitmapModulate(b, w, h, f.floats[0], f.floats[1], f.floats[2]);
    case FILTER_MONOCHROME: return BitmapMonochrome(b, w, h, f.ints[0]);
    case FILTER_OILPAINT: return BitmapOilPaint(b, w, h, f.floats[0]);
    case FILTER_PIXELATE: return BitmapPixelate(b, mask, alpha, w, h, f.ints[0]);
    case FILTER_SEPIATONE: return BitmapSepia(b, w, h, f.ints[0]);
    case FILTER_SHARPEN: return BitmapConvolve(b, 's', alpha, w, h, nullptr, f.floats[0], 1.0);
    case FILTER_SOLARIZE: return BitmapSolarize(b, w, h, f.ints[0]);
    case FILTER_SWIRL: return BitmapSwirl(b, mask, alpha, w, h, f.ints[0]);
    case FILTER_TINT: return BitmapTint(b, 0, 0, w, h, static_cast<uint32_t>(f.ints[0]), f.ints[1]);
    case FILTER_WATERRIPPLE:
      return BitmapWaterRipple(b, mask, alpha, w, h, f.ints[0], f.ints[1], f.ints[2], f.floats[0],
                               f.floats[1]);
    case FILTER_XFLIP: return BitmapFlip(b, mask, alpha, w, h, 1);
    case FILTER_YFLIP: return BitmapFlip(b, mask, alpha, w, h, 0);
    case FILTER_QUANTIZE: return BitmapQuantize(b, w, h, f.ints[0], f.ints[1]);
    default: return 0;
  }
}

}  // namespace

int ApplyFilterChain(const FilterChain& chain, Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width,
                     int32_t height, bool geometryOnly) {
  bool done[FILTER_COUNT] = {};
  // A slot runs once the level has fallen to its priority, and `done` keeps it from running again
  // at lower levels. With blur at 0 and tint and xflip at 10, level 10 runs tint, then xflip, and
  // level 0 runs blur.
  for (int level = 255; level >= 0; --level) {
    for (int32_t kind = 0; kind < FILTER_COUNT; ++kind) {
      const FilterSlot& slot = chain.slots[kind];
      if (!slot.on || done[kind] || slot.priority < level) continue;
      if (geometryOnly && !IsGeometryFilter(kind)) continue;
      done[kind] = true;
      if (int err = ApplyFilter(kind, slot, bitmap, mask, alpha, width, height)) return err;
    }
  }
  return 0;
}

const char* FilterName(int32_t kind) { return kind >= 0 && kind < FILTER_COUNT ? kFilters[kind].name : ""; }

int32_t FindFilterKind(const char* name) {
  for (int32_t k = 0; k < FILTER_COUNT; ++k)
    if (strcasecmp(name, kFilters[k].name) == 0) return k;
  return -1;
}

// Leaves `on` and `priority` alone. `kind` must be valid, as it indexes the table unchecked.
void SetFilterDefaults(FilterSlot* slot, int32_t kind) {
  const FilterRow& row = kFilters[kind];
  std::fill(std::begin(slot->ints), std::end(slot->ints), 0);
  std::fill(std::begin(slot->floats), std::end(slot->floats), 0.0f);
  const int count = ArgCount(row);
  for (int i = 0; i < count; ++i) StoreArg(slot, row, i, row.defaults[i]);
}

// Undoes the split made by StoreArg: waterripple's defaults come back as 32, 1, 0, 0.5, 0.5.
// Places in `out` past the count are not written.
int GetFilterArgs(const FilterSlot& slot, int32_t kind, double out[5]) {
  if (kind < 0 || kind >= FILTER_COUNT) return 0;
  const FilterRow& row = kFilters[kind];
  const int count = ArgCount(row);
  int ints = 0, floats = 0;
  for (int i = 0; i < count; ++i)
    out[i] = row.kinds[i] == ARG_FLOAT ? static_cast<double>(slot.floats[floats++]) : slot.ints[ints++];
  return count;
}

// These are the kinds to which ApplyFilter passes the mask; keep the two in step.
bool IsGeometryFilter(int32_t kind) {
  return kind == FILTER_PIXELATE || kind == FILTER_SWIRL || kind == FILTER_WATERRIPPLE ||
         kind == FILTER_XFLIP || kind == FILTER_YFLIP;
}

bool FiltersReadOnlyTheirPixel(const FilterChain& chain) {
  for (int32_t kind = 0; kind < FILTER_COUNT; ++kind) {
    if (chain.slots[kind].on == 0) continue;
    switch (kind) {
      case FILTER_CONTRAST:
      case FILTER_GAMMA:
      case FILTER_GRAYSCALE:
      case FILTER_INVERT:
      case FILTER_MODULATE:
      case FILTER_SOLARIZE:
      case FILTER_TINT: break;
      // A kind not listed above counts as reading other pixels, which also covers monochrome,
      // sepiatone and quantize. A chain with nothing on answers true.
      default: return false;
    }
  }
  return true;
}

bool FiltersActive(const FilterChain& chain) {
  return std::any_of(std::begin(chain.slots), std::end(chain.slots),
                     [](const FilterSlot& s) { return s.on != 0; });
}

int ReadFilterEntries(VmState* state, int table, FilterChain* chain) {
  if (VmType(state, table) != VM_TTABLE) {
    SetErrorDetail("filters");
    return ERR_TABEXPECTED2;
  }
  // Stops at the first nil, so entries after a gap are not read. When a filter is named twice the
  // later entry wins, and entries read before a failing one stay in the chain.
  for (int i = 0;; ++i) {
    VmPushNumber(state, i);
    VmGetTable(state, table);
    const int type = VmType(state, -1);
    if (type == VM_TNIL) {
      VmSetTop(state, -2);
      return 0;
    }
    if (type != VM_TTABLE) {
      VmSetTop(state, -2);
      SetErrorDetail("filters");
      return ERR_TABEXPECTED2;
    }
    // Passes an absolute index, since -1 would mean another value as soon as ReadEntry pushes a
    // key.
    const int err = ReadEntry(state, VmGetTop(state), i, chain);
    VmSetTop(state, -2);
    if (err != 0) return err;
  }
}

}  // namespace qz
