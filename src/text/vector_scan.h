// The anti-aliased coverage of an outline as runs, for large paths: the
// same cell arithmetic as FreeType's grey rasteriser, so the coverage is the
// same to the bit, but without its fixed cell pool. That pool holds a few
// hundred cells; a large path with many edges in a row overflows it, and
// FreeType then renders in bands of a few rows, walking every edge that
// crosses a band in full for each band, and a row of more cells than the
// pool holds it does not render at all. Here every edge is walked once, its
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

enum class ScanSums {
  kAsFreeType,  // declines outlines of so many pieces that FreeType's 32-bit sums could wrap
  kWide,        // takes any number of pieces, summed in 64 bits
};

// The runs FreeType's direct rendering of `outline` (anti-aliased, clipped
// to [0, width) x [0, height), row 0 the smallest y) gives, appended to
// `spans` (cleared first), every pixel of non-zero coverage in exactly one
// run; also where FreeType cannot render it because a row has more cells
// than its pool holds. Declined: an outline FreeType would refuse, and
// under kAsFreeType one of too many pieces.
ScanResult ScanOutlineSpans(const FT_Outline& outline, std::int32_t width, std::int32_t height,
                            std::vector<CoverageSpan>* spans, ScanSums sums = ScanSums::kAsFreeType);

// The runs of an outline whose every piece lies left of, right of, above or
// below the box [0, width) x [0, height), or runs level (what the outline
// clipper leaves of a drawing that covers the box or passes it by): each
// row one run of the cover that pieces left of the box give it, as
// ScanOutlineSpans would find; with `rowBlocks` the rows next to each other
// of one coverage as one span of several rows. False, the spans cleared,
// when a piece may reach into the box (or a coordinate is beyond what the
// scan takes).
bool SideCoverSpans(const FT_Outline& outline, std::int32_t width, std::int32_t height,
                    std::vector<CoverageSpan>* spans, bool rowBlocks = false);

// Whether FreeType's rasteriser is expected to hold the outline's cells in
// its pool band by band, without halving bands (then it is the faster of
// the two); estimated from the control polygon, without walking it.
bool FitsFreeTypeBands(const FT_Outline& outline, std::int32_t height);

}  // namespace qz
