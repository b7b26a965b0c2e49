// The filter chain of a shown object: one slot per filter kind, each on or
// off with a priority and its arguments, read from a script's "filters"
// table and applied to a picture in falling priority.
#pragma once

#include <cstdint>

namespace qz {

struct VmState;
struct Bitmap;

enum FilterKind : int32_t {
  FILTER_BLUR,
  FILTER_CHARCOAL,
  FILTER_CONTRAST,
  FILTER_EDGE,
  FILTER_EMBOSS,
  FILTER_GAMMA,
  FILTER_GRAYSCALE,
  FILTER_INVERT,
  FILTER_MODULATE,
  FILTER_MONOCHROME,
  FILTER_OILPAINT,
  FILTER_PIXELATE,
  FILTER_SEPIATONE,
  FILTER_SHARPEN,
  FILTER_SOLARIZE,
  FILTER_SWIRL,
  FILTER_TINT,
  FILTER_WATERRIPPLE,
  FILTER_XFLIP,
  FILTER_YFLIP,
  FILTER_QUANTIZE,
  FILTER_COUNT
};

struct FilterSlot {
  uint8_t reserved[2];
  uint8_t on;
  uint8_t priority;  // higher runs first, ties in slot order
  int32_t ints[4];
  float floats[4];
};

struct FilterChain {
  FilterSlot slots[FILTER_COUNT];
};

// The filter's lower-case name ("blur" ... "quantize").
const char* FilterName(int32_t kind);
// The kind of a name compared without regard to case, or -1.
int32_t FindFilterKind(const char* name);
// Fills a slot's arguments with the filter's defaults.
void SetFilterDefaults(FilterSlot* slot, int32_t kind);
// True for the filters that move pixels (pixelate, swirl, water ripple and
// the two mirrors).
bool IsGeometryFilter(int32_t kind);
bool FiltersActive(const FilterChain& chain);
// True when every filter that is on makes each pixel from that pixel alone
// (contrast, gamma, grayscale, invert, modulate, solarize, tint), so that
// a part of a picture filtered is that part of the picture filtered.
bool FiltersReadOnlyTheirPixel(const FilterChain& chain);
// The arguments a slot holds, in the order a script gives them; answers
// their count (at most 5).
int GetFilterArgs(const FilterSlot& slot, int32_t kind, double out[5]);

// Applies the filters that are on, in falling priority (ties in slot
// order), to the picture in place; with `geometryOnly` only those that move
// pixels. Stops at the first filter that fails and answers its error, so a
// half-filtered picture never passes for a filtered one.
int ApplyFilterChain(const FilterChain& chain, Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width,
                     int32_t height, bool geometryOnly);

// Reads the array of filter entries at stack index `table` (absolute) into
// the chain: {name = ..., disable = ..., priority = ..., args = {...}}.
// 0 or an error code; a wrong type of a field raises the reader's error.
int ReadFilterEntries(VmState* state, int table, FilterChain* chain);

}  // namespace qz
