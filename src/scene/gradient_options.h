// The gradient description that gradient backgrounds, gradient brushes and
// the fill styles of the draw and layer code share, with the readers of its
// option keys and the writer of its fields.
#pragma once

#include <cstdint>

#include "raster/gradient.h"

namespace qz {

struct Bitmap;
struct VmState;

inline constexpr int32_t kMaxGradientStops = 64;

struct GradientDesc {
  int32_t style = GRADIENT_LINEAR;  // GradientType
  uint32_t startColor = 0, endColor = 0;
  int32_t stopCount = 0;  // 0, or 2 to 64
  int32_t angle = 0;      // whole degrees
  GradientColorStop stops[kMaxGradientStops] = {};
  double centerX = 0.5, centerY = 0.5, balance = 0.5, border = 0;
};

// The defaults every reader starts from.
void InitGradientOptions(GradientDesc* desc);

// Reads, from the table at `table`, the four doubles (radial and conical
// styles only; each 0 to 1) and the colour stops under the keys
// prefix + "centerx", "centery", "balance", "border" and "colors". 0 or
// ERR_WRONGUSAGE, ERR_INTERNAL (more than 64 pairs), ERR_NUMTABLEARG,
// ERR_MISSINGPARAMTR. *hasStops is set when two or more pairs were read.
int ReadGradientTable(VmState* state, int table, const char* prefix, GradientDesc* desc, bool* hasStops);
// The "gradient..." keys of an option table, after the defaults when
// `init` is set.
int ReadGradientOptions(VmState* state, int table, GradientDesc* desc, bool init, bool* hasStops);
// Writes the description's fields into the table on the top of the stack.
void WriteGradientFields(VmState* state, const char* prefix, const GradientDesc& desc);

// The raster's view of the description (pointing into it).
GradientSpec ToRasterSpec(const GradientDesc& desc);
// A new bitmap of the size filled with the gradient: 0, ERR_BITMAP or the
// fill's error.
int MakeGradientBitmap(const GradientDesc& desc, int32_t width, int32_t height, Bitmap** out);

}  // namespace qz
