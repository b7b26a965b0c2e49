// The anti-aliased coverage of an outline as runs, for large paths: the
// same cell arithmetic as FreeType's grey rasteriser, so the coverage is the
// same to the bit, but without its fixed cell pool. That pool holds a few
// hundred cells; a large path with many edges in a row overflows it, and
// FreeType then renders in bands of a few rows, walking every edge that
// crosses a band in full for each band. Here every edge is walked once, its
// cells are kept per row, and each row is swept once.
#pragma once

#include <ft2build.h>
#include FT_OUTLINE_H

#include <cstdint>
#include <vector>

#include "text/vector.h"

namespace qz {

enum class ScanResult {
  kDone,      // the spans are made
  kNoMemory,  // the cell or span lists could not grow
  kDeclined,  // an outline this scan does not take: FreeType renders it
};

// The runs FreeType's direct rendering of `outline` (anti-aliased, clipped
// to [0, width) x [0, height), row 0 the smallest y) gives, appended to
// `spans` (cleared first), every pixel of non-zero coverage in exactly one
// run. Declined: an outline FreeType would refuse or that has too many
// pieces for the sums to stay in FreeType's 32 bits, and one with a row
// that would overflow FreeType's cell pool (FreeType renders such a row
// only in part).
ScanResult ScanOutlineSpans(const FT_Outline& outline, std::int32_t width, std::int32_t height,
                            std::vector<CoverageSpan>* spans);

}  // namespace qz
