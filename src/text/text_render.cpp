// The styled renderer. Every run is drawn on its own: its glyphs into a
// coverage plane the size of the image, synthetic bold and italic and the
// underline for plain output, then the shadow (of the widened shape when
// there is an edge), the edge and the glyphs are laid over the image in
// their colours.
#include "text/text_render.h"

#include <algorithm>
#include <new>

#include "base/error_codes.h"
#include "platform/linux/text_encoding.h"
#include "text/text_layout.h"

namespace qz {

namespace {

// Floor division (the italic shear keeps shifting left below the base line).
std::int32_t FloorDiv2(std::int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Lays `plane` over the image in `colour`, whose top byte is a
// transparency level; anti-aliased images blend, masks take the colour
// wherever the plane has coverage.
template <bool Opaque>
void ComposeRows(TextImage* image, const std::uint8_t* plane, std::int32_t dx, std::int32_t dy,
                 std::uint32_t colour) {
  const std::uint32_t opacity = 255 - (colour >> 24);
  const std::uint32_t rgb = colour & 0xFFFFFF;
  const std::int32_t w = image->width, h = image->height;
  const std::int32_t x0 = std::max(0, dx), x1 = std::min(w, w + dx);
  for (std::int32_t y = std::max(0, dy); y < std::min(h, h + dy); ++y) {
    const std::uint8_t* src = plane + static_cast<std::size_t>(y - dy) * static_cast<std::size_t>(w);
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (std::int32_t x = x0; x < x1; ++x) {
      const std::uint32_t a = Opaque ? src[x - dx] : src[x - dx] * opacity / 255u;
      if (a != 0) ComposePixel(image, row + static_cast<std::size_t>(x), a, rgb);
    }
  }
}

void Compose(TextImage* image, const std::uint8_t* plane, std::int32_t dx, std::int32_t dy,
             std::uint32_t colour) {
  if ((colour >> 24) == 0)
    ComposeRows<true>(image, plane, dx, dy, colour);
  else
    ComposeRows<false>(image, plane, dx, dy, colour);
}

struct Frame {
  std::int32_t left = 0;  // of the image, in layout coordinates
  std::int32_t top = 0;   // smallest top extension (0 or negative)
};

int DrawRun(const LayoutResult& layout, const TextRun& run, const Frame& frame, int encoding,
            TextImage* image) {
  const TextStyle& s = run.style;
  Font* font = s.font;
  const bool aa = (s.style & TEXTSTYLE_ANTIALIAS) != 0;
  const std::int32_t w = image->width, h = image->height;
  const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::vector<std::uint8_t> glyphs(size, 0);
  const std::int32_t lineTop = run.y - frame.top;
  const std::int32_t penX = run.x - frame.left;
  if (int code = FontRenderCoverage(font, layout.output.data() + run.start, run.length, encoding, s.style,
                                    glyphs.data(), w, h, penX, lineTop + font->baseline))
    return code;
  if (!aa && (s.style & TEXTSTYLE_BOLD) && !FontHasStyle(font, TEXTSTYLE_BOLD)) {
    for (std::int32_t y = 0; y < h; ++y) {
      std::uint8_t* row = glyphs.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      for (std::int32_t x = w - 1; x > 0; --x) row[x] = std::max(row[x], row[x - 1]);
    }
  }
  if (!aa && (s.style & TEXTSTYLE_ITALIC) && !FontHasStyle(font, TEXTSTYLE_ITALIC)) {
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(w));
    for (std::int32_t r = 0; r < font->height; ++r) {
      const std::int32_t y = lineTop + r;
      if (y < 0 || y >= h) continue;
      const std::int32_t shift = FloorDiv2(font->baseline - r);
      std::uint8_t* row = glyphs.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      std::fill(copy.begin(), copy.end(), 0);
      for (std::int32_t x = 0; x < w; ++x) {
        if (row[x] != 0 && x + shift >= 0 && x + shift < w)
          copy[static_cast<std::size_t>(x + shift)] = row[x];
      }
      std::copy(copy.begin(), copy.end(), row);
    }
  }
  if ((s.style & TEXTSTYLE_UNDERLINED) && !FontHasStyle(font, TEXTSTYLE_UNDERLINED)) {
    const std::int32_t d = font->height - font->baseline;
    std::int32_t first = font->baseline, rows = 1;
    if (d == 1) {
      first = font->baseline + 1;
    } else if (d > 1) {
      first = font->baseline + d / 3;
      rows = std::max(1, d / 3);
    }
    for (std::int32_t r = first; r < first + rows; ++r) {
      const std::int32_t y = lineTop + r;
      if (y < 0 || y >= h) continue;
      for (std::int32_t x = std::max(0, penX); x < std::min(w, penX + run.extent.width); ++x)
        glyphs[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = 255;
    }
  }
  std::vector<std::uint8_t> edge;
  if (s.style & TEXTSTYLE_EDGE) {
    edge.resize(size);
    WidenCoverage(glyphs.data(), w, h, s.edgeSize, aa, edge.data());
  }
  if (s.style & TEXTSTYLE_SHADOW) {
    int dx = 0, dy = 0;
    ShadowOffset(s.shadowDirection, s.shadowSize, &dx, &dy);
    Compose(image, edge.empty() ? glyphs.data() : edge.data(), dx, dy, s.shadowColor);
  }
  if (!edge.empty()) Compose(image, edge.data(), 0, 0, s.edgeColor);
  Compose(image, glyphs.data(), 0, 0, s.color);
  return 0;
}

// Shifts the runs of each line for right, centred and justified text.
void Align(LayoutResult* layout, std::int32_t align, std::int32_t wrapWidth, std::int32_t left,
           std::int32_t textWidth) {
  std::vector<TextRun>& runs = layout->runs;
  std::int32_t widest = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (k + 1 == runs.size() || runs[k + 1].y != runs[k].y)
      widest = std::max(widest, runs[k].x + runs[k].extent.maxX);
  }
  // The column after the right edge the lines are aligned to: the widest
  // line's, or the wrap width's (the text width's) when that is nearer.
  std::int32_t reference = widest + 1;
  const std::int32_t limit = wrapWidth > 0 ? std::min(wrapWidth - left, textWidth) : textWidth;
  reference = std::min(reference, limit);
  for (std::size_t first = 0; first < runs.size();) {
    std::size_t end = first;
    while (end < runs.size() && runs[end].y == runs[first].y) ++end;
    const TextRun& last = runs[end - 1];
    const std::int32_t room = reference - (last.x + last.extent.maxX) - 1;
    if (room > 0 && align == TEXTALIGN_RIGHT) {
      for (std::size_t k = first; k < end; ++k) runs[k].x += room;
    } else if (room > 0 && align == TEXTALIGN_CENTER) {
      for (std::size_t k = first; k < end; ++k) runs[k].x += room / 2;
    } else if (room > 0 && align == TEXTALIGN_JUSTIFIED && end < runs.size()) {
      std::int32_t gaps = 0;
      for (std::size_t k = first + 1; k < end; ++k) gaps += runs[k].wordStart ? 1 : 0;
      if (gaps > 0 && room / gaps <= 2 * layout->spaceWidth) {
        std::int32_t left = room;
        while (left > 0) {
          for (std::size_t k = first + 1; k < end && left > 0; ++k) {
            if (!runs[k].wordStart) continue;
            for (std::size_t m = k; m < end; ++m) runs[m].x += 1;
            --left;
          }
        }
      }
    }
    first = end;
  }
}

}  // namespace

void WidenCoverage(const std::uint8_t* plane, std::int32_t width, std::int32_t height, std::int32_t size,
                   bool antiAliased, std::uint8_t* out) {
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  std::vector<std::uint32_t> rows(w * h);
  // Horizontal sums over [x - size, x + size], then vertical ones of those.
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = plane + y * w;
    std::uint32_t* dst = rows.data() + y * w;
    std::uint32_t sum = 0;
    for (std::int64_t x = -size; x < static_cast<std::int64_t>(w); ++x) {
      const std::int64_t enter = x + size, leave = x - size - 1;
      if (enter < static_cast<std::int64_t>(w)) sum += src[enter];
      if (leave >= 0) sum -= src[leave];
      if (x >= 0) dst[x] = sum;
    }
  }
  const std::uint32_t divisor = 2 * static_cast<std::uint32_t>(size) + 1;
  std::vector<std::uint32_t> column(w, 0);
  for (std::int64_t y = -size; y < static_cast<std::int64_t>(h); ++y) {
    const std::int64_t enter = y + size, leave = y - size - 1;
    for (std::size_t x = 0; x < w; ++x) {
      if (enter < static_cast<std::int64_t>(h)) column[x] += rows[static_cast<std::size_t>(enter) * w + x];
      if (leave >= 0) column[x] -= rows[static_cast<std::size_t>(leave) * w + x];
    }
    if (y < 0) continue;
    std::uint8_t* dst = out + static_cast<std::size_t>(y) * w;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t sum = column[x];
      dst[x] = antiAliased ? static_cast<std::uint8_t>(std::min<std::uint32_t>(255, sum / divisor))
                           : (sum != 0 ? 255 : 0);
    }
  }
}

int RenderStyledText(VmState* vm, TextRecord* rec, int mode, bool tagsOff, TextImage* out) {
  Font* font = rec->style.font;
  if ((rec->style.style & TEXTSTYLE_ANTIALIAS) && !font->antiAlias) return ERR_ANTIALIAS;
  if (rec->encoding == kTextUtf8 && !Utf8Validate(rec->text.data(), rec->text.size(), nullptr))
    return ERR_INVALIDUTF8;
  // The layout measures every glyph and the runs then draw them: a font
  // without a glyph cache loads each of them once for both.
  struct GlyphHold {
    Font* font;
    explicit GlyphHold(Font* f) : font(f) { FontHoldGlyphs(font, true); }
    ~GlyphHold() { FontHoldGlyphs(font, false); }
  } hold(font);
  LayoutControls c;
  c.align = rec->align;
  c.tagsOff = tagsOff;
  if (mode == TEXTMODE_PRINT) {
    c.wrapWidth = rec->rightMargin - rec->leftMargin + 1;
    c.startX = rec->cursorX - rec->leftMargin;
    c.tabsAsSpaces = false;
  } else {
    c.wrapWidth = rec->rightMargin;
  }
  // Line breaks and tab choices are made once and replayed, so that a
  // re-rendering at another size keeps them.
  c.replayWordWrap = rec->hasWordWrap;
  c.replayTabs = rec->hasTabRecord;
  const bool firstRendering = !rec->hasWordWrap;
  const bool firstTabs = !rec->hasTabRecord;
  rec->hasWordWrap = rec->hasTabRecord = true;
  const std::string saved = rec->text;
  LayoutResult layout;
  int code = 0;
  try {
    if (rec->text.empty()) rec->text.assign(1, ' ');
    code = LayoutText(vm, rec, c, &layout);
    rec->text = saved;
  } catch (const std::bad_alloc&) {
    code = ERR_MEM;
  }
  if (code != 0) {
    if (firstRendering) rec->hasWordWrap = false, rec->wordWrap.clear();
    if (firstTabs) rec->hasTabRecord = false, rec->tabRecord.clear();
    return code;
  }
  *out = {};
  out->finalX = layout.finalX;
  out->lastY = layout.lastY;
  out->antiAliased = (rec->style.style & TEXTSTYLE_ANTIALIAS) != 0 || (rec->style.color >> 24) != 0;
  Frame frame;
  std::int32_t right = 1, bottom = 0;
  if (layout.runs.empty()) {
    out->width = 1;
    out->height = std::max(font->height, layout.lastY);
  } else {
    if (layout.lastY == 0) {
      for (TextRun& r : layout.runs) r.x -= c.startX;
    }
    frame.left = layout.runs[0].x;
    right = frame.left;
    for (const TextRun& r : layout.runs) {
      frame.left = std::min(frame.left, r.x + std::min(r.extent.minX, 0) + r.extent.leftExtension);
      right = std::max(right, r.x + r.extent.boxWidth + r.extent.rightExtension);
      frame.top = std::min(frame.top, r.extent.topExtension);
      bottom = std::max(bottom, r.extent.bottomExtension);
    }
    out->width = std::max(1, right - frame.left);
    out->height = layout.lastY + font->height + 1 + bottom - frame.top;
    Align(&layout, rec->align, c.wrapWidth, frame.left, out->width);
  }
  out->offsetX = frame.left;
  out->offsetY = frame.top;
  try {
    const std::size_t pixels = static_cast<std::size_t>(out->width) * static_cast<std::size_t>(out->height);
    out->colour.assign(pixels, 0);
    out->alpha.assign(pixels, 0);
    for (const TextRun& run : layout.runs) {
      if ((code = DrawRun(layout, run, frame, rec->encoding, out))) break;
    }
  } catch (const std::bad_alloc&) {
    code = ERR_MEM;
  }
  if (code != 0) *out = {};
  return code;
}

}  // namespace qz
