// The styled renderer: lays a text record out, aligns its lines and draws
// every run with bold, italic, underline, shadow, edge and anti-aliasing
// into a text image of its own (colour and coverage), the image that text
// output places and that text objects keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/object_types.h"
#include "engine/vm.h"
#include "text/text.h"

namespace qz {

// What a text is made for, by the type of what it makes: a text object's
// image, TextOut at the record's position, Print at its cursor (which also
// uses the tab stops and wraps at the margins).
enum TextRenderMode : int {
  TEXTMODE_OBJECT = OBJ_TEXTOBJECT,
  TEXTMODE_TEXTOUT = OBJ_TEXTOUT,
  TEXTMODE_PRINT = OBJ_PRINT
};

struct TextImage {
  std::int32_t width = 0, height = 0;
  // The image's top-left corner relative to the text origin (shadow or
  // edge reaching left or up, italic overhang).
  std::int32_t offsetX = 0, offsetY = 0;
  std::vector<std::uint32_t> colour;  // 0xAARRGGBB a pixel: the colour, `alpha` in the top byte
  std::vector<std::uint8_t> alpha;    // coverage; 0 or 255 unless antiAliased
  bool antiAliased = false;           // an alpha channel rather than a mask
  // The layout's pen after the last run and the y of its last line (Print
  // advances the cursor by them).
  std::int32_t finalX = 0, lastY = 0;
};

// Lays `rgb` at coverage `a` (1..255) over pixel `at` of the image: the
// new colour on top of what is there ("over").
inline void ComposePixel(TextImage* image, std::size_t at, std::uint32_t a, std::uint32_t rgb) {
  const std::uint32_t under = image->alpha[at];
  if (a == 255 || under == 0) {
    image->colour[at] = a << 24 | rgb;
    image->alpha[at] = static_cast<std::uint8_t>(a);
    return;
  }
  const std::uint32_t rest = under * (255 - a) / 255;
  const std::uint32_t total = a + rest;
  const std::uint32_t old = image->colour[at];
  std::uint32_t mixed = total << 24;
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t c = (((rgb >> shift) & 255) * a + ((old >> shift) & 255) * rest) / total;
    mixed |= c << shift;
  }
  image->colour[at] = mixed;
  image->alpha[at] = static_cast<std::uint8_t>(total);
}

// Renders `record` (its word-wrap table and tab record are attached at the
// first rendering and replayed later). 0, or ERR_ANTIALIAS, ERR_INVALIDUTF8,
// ERR_MEM or a layout error; nothing is made then.
int RenderStyledText(VmState* vm, TextRecord* record, int mode, bool tagsOff, TextImage* out);

// The shape widened by every offset of the (2 size + 1) square: a mask
// (any coverage gives 255) or, anti-aliased, the coverage sum over the
// square divided by 2 size + 1 and clamped to 255. Sums are 32-bit running
// box sums.
void WidenCoverage(const std::uint8_t* plane, std::int32_t width, std::int32_t height, std::int32_t size,
                   bool antiAliased, std::uint8_t* out);

}  // namespace qz
