// The measurement of one run of text: the font engine's extent, then what
// the renderer adds for synthetic bold and italic and the pixels the shadow
// and the edge reach beyond the glyphs.
#include <algorithm>

#include "text/text.h"

namespace qz {

void ShadowOffset(int direction, int size, int* dx, int* dy) {
  static constexpr int kSteps[8][2] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
  if (direction < 0 || direction > 7) direction = 3;
  *dx = kSteps[direction][0] * size;
  *dy = kSteps[direction][1] * size;
}

int MeasureTextRun(const char* text, std::size_t length, int encoding, const TextStyle& style,
                   TextExtentRecord* out) {
  *out = {};
  if (int code = FontTextExtent(style.font, text, length, encoding, style.style, out)) return code;
  FinishRunExtent(style, out);
  return 0;
}

void FinishRunExtent(const TextStyle& style, TextExtentRecord* out) {
  Font* font = style.font;
  out->height = font->height;
  const std::uint32_t bits = style.style;
  if ((bits & TEXTSTYLE_BOLD) && !FontHasStyle(font, TEXTSTYLE_BOLD) && !(bits & TEXTSTYLE_ANTIALIAS))
    out->maxX += 1;
  if ((bits & TEXTSTYLE_ITALIC) && !FontHasStyle(font, TEXTSTYLE_ITALIC)) {
    out->maxX += font->baseline / 2;
    out->minX -= (font->height - font->baseline) / 2;
  }
  out->boxWidth = std::max(out->maxX + 1, out->width);
  if (bits & TEXTSTYLE_EDGE) {
    out->topExtension = -style.edgeSize;
    out->bottomExtension = style.edgeSize;
    out->leftExtension = -style.edgeSize;
    out->rightExtension = style.edgeSize;
  }
  if (bits & TEXTSTYLE_SHADOW) {
    int dx = 0, dy = 0;
    ShadowOffset(style.shadowDirection, style.shadowSize, &dx, &dy);
    const int top = std::min(dy, 0), bottom = std::max(dy, 0), left = std::min(dx, 0),
              right = std::max(dx, 0);
    out->topExtension += top;
    out->bottomExtension += bottom;
    out->leftExtension += left;
    out->rightExtension += right;
  }
}

}  // namespace qz
