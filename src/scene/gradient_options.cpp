/*
 * Turns gradient options from script tables into a GradientDesc, writes one back as table fields,
 * and draws one into a new bitmap. ReadGradientOptions settles the style first and then calls
 * ReadGradientTable, whose choice of fields depends on it. MakeGradientBitmap draws from the form
 * that ToRasterSpec gives the description.
 */
#include "scene/gradient_options.h"

#include <string>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

void InitGradientOptions(GradientDesc* desc) { *desc = GradientDesc{}; }

namespace {

// Stop i of the colours table: its colour at key 2i and position at 2i + 1.
// 1 when the colour is there, 0 at the end, or an error code.
int ReadStop(VmState* state, int colors, int i, const char* key, GradientColorStop* stop) {
  VmRawGetI(state, colors, 2 * i);
  VmRawGetI(state, colors, 2 * i + 1);
  const int colorType = VmType(state, -2), positionType = VmType(state, -1);
  const double color = VmToNumber(state, -2), position = VmToNumber(state, -1);
  VmSetTop(state, -3);
  // The colour alone decides the end: stop 1 sits at keys 2 and 3, and a nil at key 2 ends the
  // list even when key 3 is set.
  if (colorType == VM_TNIL) return 0;
  if (colorType != VM_TNUMBER || (positionType != VM_TNUMBER && positionType != VM_TNIL)) {
    SetErrorDetail(key);
    return ERR_NUMTABLEARG;
  }
  if (positionType == VM_TNIL) return ERR_MISSINGPARAMTR;
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(position >= 0 && position <= 1)) return ERR_WRONGUSAGE;
  stop->color = static_cast<uint32_t>(ScriptInt32(color)) & 0xFFFFFF;
  stop->position = position;
  return 1;
}

}  // namespace

// `table` must not be relative to the stack top, since a key is pushed before the lookup. Fields
// read before an error stay changed in `desc`, but its stops are replaced only after the whole
// colours table was read. `hasStops` is only ever set to true, so a false must come from the
// caller.
int ReadGradientTable(VmState* state, int table, const char* prefix, GradientDesc* desc, bool* hasStops) {
  const std::string p = prefix;
  if (desc->style == GRADIENT_RADIAL || desc->style == GRADIENT_CONICAL) {
    for (auto [key, field] : {std::pair{"centerx", &desc->centerX}, std::pair{"centery", &desc->centerY},
                              std::pair{"balance", &desc->balance}, std::pair{"border", &desc->border}}) {
      if (const auto v = GetTableFieldDouble(state, table, (p + key).c_str())) {
        if (!(*v >= 0 && *v <= 1)) return ERR_WRONGUSAGE;
        *field = *v;
      }
    }
  }
  const std::string key = p + "colors";
  VmPushString(state, key.c_str());
  VmGetTable(state, table);
  if (VmType(state, -1) == VM_TNIL) {
    VmSetTop(state, -2);
    return 0;
  }
  if (VmType(state, -1) != VM_TTABLE) {
    VmSetTop(state, -2);
    SetErrorDetail(key.c_str());
    return ERR_NUMTABLEARG;
  }
  // An absolute index, because ReadStop pushes values above the table; setting the top to colors -
  // 1 takes the table off again.
  const int colors = VmGetTop(state);
  GradientColorStop stops[kMaxGradientStops];
  int count = 0;
  for (;; ++count) {
    GradientColorStop stop{};
    const int r = ReadStop(state, colors, count, key.c_str(), &stop);
    if (r == 0) break;
    if (r != 1) {
      VmSetTop(state, colors - 1);
      return r;
    }
    // Tested once a further stop was found, so exactly kMaxGradientStops stops pass and one more
    // is an error.
    if (count == kMaxGradientStops) {
      VmSetTop(state, colors - 1);
      return ERR_INTERNAL;
    }
    stops[count] = stop;
  }
  VmSetTop(state, colors - 1);
  // An empty table is accepted: it sets stopCount to 0 and leaves `hasStops` alone.
  if (count == 1) return ERR_WRONGUSAGE;
  desc->stopCount = count;
  for (int i = 0; i < count; ++i) desc->stops[i] = stops[i];
  if (hasStops != nullptr && count >= 2) *hasStops = true;
  return 0;
}

// Without `init`, absent fields keep what `desc` held, so an earlier style can decide whether
// centre, balance and border are read.
int ReadGradientOptions(VmState* state, int table, GradientDesc* desc, bool init, bool* hasStops) {
  if (init) InitGradientOptions(desc);
  if (const auto v = GetTableFieldInt(state, table, "gradientstyle")) {
    if (*v != GRADIENT_LINEAR && *v != GRADIENT_RADIAL && *v != GRADIENT_CONICAL) return ERR_WRONGUSAGE;
    desc->style = *v;
  }
  if (const auto v = GetTableFieldInt(state, table, "gradientstartcolor")) desc->startColor = *v & 0xFFFFFF;
  if (const auto v = GetTableFieldInt(state, table, "gradientendcolor")) desc->endColor = *v & 0xFFFFFF;
  if (const auto v = GetTableFieldInt(state, table, "gradientangle")) desc->angle = *v;
  return ReadGradientTable(state, table, "gradient", desc, hasStops);
}

void WriteGradientFields(VmState* state, const char* prefix, const GradientDesc& desc) {
  const std::string p = prefix;
  SetTableFieldInt(state, (p + "style").c_str(), desc.style);
  SetTableFieldUInt(state, (p + "startcolor").c_str(), desc.startColor);
  SetTableFieldUInt(state, (p + "endcolor").c_str(), desc.endColor);
  SetTableFieldInt(state, (p + "angle").c_str(), desc.angle);
  SetTableFieldDouble(state, (p + "centerx").c_str(), desc.centerX);
  SetTableFieldDouble(state, (p + "centery").c_str(), desc.centerY);
  SetTableFieldDouble(state, (p + "balance").c_str(), desc.balance);
  SetTableFieldDouble(state, (p + "border").c_str(), desc.border);
  if (desc.stopCount == 0) return;
  VmPushString(state, (p + "colors").c_str());
  VmNewTable(state);
  for (int i = 0; i < desc.stopCount; ++i) {
    VmPushNumber(state, desc.stops[i].color);
    // The same layout ReadStop expects, so a written table can be read back.
    VmRawSetI(state, -2, 2 * i);
    VmPushNumber(state, desc.stops[i].position);
    VmRawSetI(state, -2, 2 * i + 1);
  }
  // The table being filled has to be on top of the stack at the call: below the key and the new
  // colours table it is at -3.
  VmSetTable(state, -3);
}

GradientSpec ToRasterSpec(const GradientDesc& d) {
  GradientSpec s{};
  s.type = d.style;
  s.color1 = d.startColor;
  s.color2 = d.endColor;
  s.stopCount = d.stopCount;
  s.angle = d.angle;
  // Borrowed, not copied: `d` must outlive the spec.
  s.stops = d.stopCount > 0 ? d.stops : nullptr;
  s.centerX = d.centerX;
  s.centerY = d.centerY;
  // The raster's one shape parameter: the focus of a radial gradient, the
  // place of the second colour of a conical one.
  s.param = d.balance;
  return s;
}

// On success the caller owns the bitmap; if drawing fails it is freed here and `*out` stays null.
int MakeGradientBitmap(const GradientDesc& desc, int32_t width, int32_t height, Bitmap** out) {
  *out = nullptr;
  Bitmap* bitmap = BitmapNew(width, height, 0, nullptr);
  if (bitmap == nullptr) return ERR_BITMAP;
  const GradientSpec spec = ToRasterSpec(desc);
  if (int err = DrawGradient(bitmap, 0, 0, width, height, &spec)) {
    BitmapFree(bitmap);
    return err;
  }
  *out = bitmap;
  return 0;
}

}  // namespace qz
