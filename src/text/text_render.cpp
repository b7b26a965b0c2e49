// The styled renderer. Every run is drawn on its own: its glyphs into a
// coverage plane over the part of the image the run can reach, synthetic
// bold and italic and the underline for plain output, then the shadow (of
// the widened shape when there is an edge), the edge and the glyphs are
// laid over the image in their colours.
#include "text/text_render.h"

#include <algorithm>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error_codes.h"
#include "platform/linux/text_encoding.h"
#include "text/text_layout.h"

namespace qz {

namespace {

// Floor division (the italic shear keeps shifting left below the base line).
std::int32_t FloorDiv2(std::int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Pixels [x0, x1) x [y0, y1) of the image; 64-bit so that growing a box
// never overflows.
struct Box {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  std::int32_t Width() const { return static_cast<std::int32_t>(x1 - x0); }
  std::int32_t Height() const { return static_cast<std::int32_t>(y1 - y0); }
  Box Grown(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) const {
    return Empty() ? Box{} : Box{x0 - left, y0 - top, x1 + right, y1 + bottom};
  }
  Box Clipped(std::int32_t width, std::int32_t height) const {
    const Box b{std::max<std::int64_t>(x0, 0), std::max<std::int64_t>(y0, 0),
                std::min<std::int64_t>(x1, width), std::min<std::int64_t>(y1, height)};
    return b.Empty() ? Box{} : b;
  }
  Box Joined(const Box& o) const {
    if (o.Empty()) return *this;
    if (Empty()) return o;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }
  bool Holds(const Box& o) const {
    return o.Empty() || (o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1);
  }
};

// What the runs of one rendering share: coverage planes reused from run to
// run, and for every image row the columns laid so far ([from, to), empty
// while from >= to), so that a run laid where the image is still empty can
// take its coverage as it is.
struct Canvas {
  std::vector<std::uint8_t> glyphs, edge;
  std::vector<std::uint32_t> colours;  // a colour font's own colours (0: the text colour)
  std::vector<std::int32_t> usedFrom, usedTo;
};

// An opaque colour over pixels nothing was laid on yet: the coverage
// becomes the alpha, and the colour goes where there is any. Untouched
// pixels are all zero, which is what a zero coverage leaves.
void CoverEmpty(const std::uint8_t* src, std::uint32_t* colour, std::uint8_t* alpha, std::int32_t n,
                std::uint32_t rgb) {
  std::int32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i rgbs = _mm_set1_epi32(static_cast<int>(rgb));
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    // Most of a text's box is blank, and blank is what is there already.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero)) == 0xFFFF) continue;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(alpha + x), a);
    const __m128i lo = _mm_unpacklo_epi8(a, zero), hi = _mm_unpackhi_epi8(a, zero);
    const __m128i words[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                              _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
    for (int k = 0; k < 4; ++k) {
      const __m128i none = _mm_cmpeq_epi32(words[k], zero);
      const __m128i pixel = _mm_or_si128(_mm_slli_epi32(words[k], 24), _mm_andnot_si128(none, rgbs));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + x + 4 * k), pixel);
    }
  }
#endif
  for (; x < n; ++x) {
    const std::uint32_t a = src[x];
    alpha[x] = static_cast<std::uint8_t>(a);
    colour[x] = a != 0 ? (a << 24 | rgb) : 0;
  }
}

// Lays a width x height `plane` (rows `stride` bytes apart) over the image
// with its corner at (ox, oy) in `colour`, whose top byte is a transparency
// level: the new colour on top of what is there.
void Compose(TextImage* image, Canvas* canvas, const std::uint8_t* plane, std::int32_t stride,
             std::int32_t width, std::int32_t height, std::int64_t ox, std::int64_t oy,
             std::uint32_t colour) {
  const Box laid = Box{ox, oy, ox + width, oy + height}.Clipped(image->width, image->height);
  if (laid.Empty()) return;
  const std::uint32_t opacity = 255 - (colour >> 24);
  const std::uint32_t rgb = colour & 0xFFFFFF;
  const bool opaque = opacity == 255;
  const std::int32_t x0 = static_cast<std::int32_t>(laid.x0), x1 = static_cast<std::int32_t>(laid.x1);
  const std::int32_t n = x1 - x0;
  for (std::int32_t y = static_cast<std::int32_t>(laid.y0); y < laid.y1; ++y) {
    const std::uint8_t* src = plane + static_cast<std::size_t>(y - oy) * static_cast<std::size_t>(stride) +
                              static_cast<std::size_t>(x0 - ox);
    const std::size_t row =
        static_cast<std::size_t>(y) * static_cast<std::size_t>(image->width) + static_cast<std::size_t>(x0);
    std::int32_t& from = canvas->usedFrom[static_cast<std::size_t>(y)];
    std::int32_t& to = canvas->usedTo[static_cast<std::size_t>(y)];
    auto blend = [&](std::int32_t begin, std::int32_t end) {
      for (std::int32_t x = begin; x < end; ++x) {
        const std::uint32_t a = opaque ? src[x] : src[x] * opacity / 255u;
        if (a != 0) ComposePixel(image, row + static_cast<std::size_t>(x), a, rgb);
      }
    };
    if (!opaque) {
      blend(0, n);
    } else {
      // Only the columns earlier runs reached ([from, to) holds them all)
      // blend; on both sides of them the image is still empty.
      const std::int32_t mid0 = from >= to ? n : std::clamp(from - x0, 0, n);
      const std::int32_t mid1 = from >= to ? n : std::clamp(to - x0, mid0, n);
      CoverEmpty(src, image->colour.data() + row, image->alpha.data() + row, mid0, rgb);
      blend(mid0, mid1);
      CoverEmpty(src + mid1, image->colour.data() + row + mid1, image->alpha.data() + row + mid1, n - mid1,
                 rgb);
    }
    if (from >= to) {
      from = x0;
      to = x1;
    } else {
      from = std::min(from, x0);
      to = std::max(to, x1);
    }
  }
}

// As Compose, for the glyphs of a colour font: a pixel that `colours` sets
// (0xFF000000 | colour) takes that colour, any other one `colour`'s; the
// transparency level of `colour` holds for all.
void ComposeColoured(TextImage* image, Canvas* canvas, const std::uint8_t* plane,
                     const std::uint32_t* colours, std::int32_t stride, std::int32_t width,
                     std::int32_t height, std::int64_t ox, std::int64_t oy, std::uint32_t colour) {
  const Box laid = Box{ox, oy, ox + width, oy + height}.Clipped(image->width, image->height);
  if (laid.Empty()) return;
  const std::uint32_t opacity = 255 - (colour >> 24);
  for (std::int64_t y = laid.y0; y < laid.y1; ++y) {
    const std::size_t from = static_cast<std::size_t>(y - oy) * static_cast<std::size_t>(stride);
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(image->width);
    for (std::int64_t x = laid.x0; x < laid.x1; ++x) {
      const std::size_t at = from + static_cast<std::size_t>(x - ox);
      const std::uint32_t a = plane[at] * opacity / 255u;
      if (a == 0) continue;
      const std::uint32_t own = colours[at];
      ComposePixel(image, row + static_cast<std::size_t>(x), a,
                   own != 0 ? own & 0xFFFFFF : colour & 0xFFFFFF);
    }
    std::int32_t& used0 = canvas->usedFrom[static_cast<std::size_t>(y)];
    std::int32_t& used1 = canvas->usedTo[static_cast<std::size_t>(y)];
    const auto x0 = static_cast<std::int32_t>(laid.x0), x1 = static_cast<std::int32_t>(laid.x1);
    if (used0 >= used1) {
      used0 = x0;
      used1 = x1;
    } else {
      used0 = std::min(used0, x0);
      used1 = std::max(used1, x1);
    }
  }
}

struct Frame {
  std::int32_t left = 0;  // of the image, in layout coordinates
  std::int32_t top = 0;   // smallest top extension (0 or negative)
};

// How far the measured ink may be from where the glyphs land before the
// run is drawn a second time over the place they did land.
constexpr std::int64_t kInkSlack = 2;

int DrawRun(const LayoutResult& layout, const TextRun& run, const Frame& frame, int encoding,
            TextImage* image, Canvas* canvas) {
  const TextStyle& s = run.style;
  Font* font = s.font;
  const bool aa = (s.style & TEXTSTYLE_ANTIALIAS) != 0;
  const bool bold = !aa && (s.style & TEXTSTYLE_BOLD) && !FontHasStyle(font, TEXTSTYLE_BOLD);
  const bool italic = !aa && (s.style & TEXTSTYLE_ITALIC) && !FontHasStyle(font, TEXTSTYLE_ITALIC);
  const bool underline = (s.style & TEXTSTYLE_UNDERLINED) && !FontHasStyle(font, TEXTSTYLE_UNDERLINED);
  const std::int32_t w = image->width, h = image->height;
  const std::int32_t lineTop = run.y - frame.top;
  const std::int32_t penX = run.x - frame.left;
  const std::int64_t base = std::int64_t{lineTop} + font->baseline;
  const TextExtentRecord& e = run.extent;

  // The underline's rows below the line's top and its columns.
  const std::int32_t below = font->height - font->baseline;
  std::int32_t lineFirst = font->baseline, lineRows = 1;
  if (below == 1) {
    lineFirst = font->baseline + 1;
  } else if (below > 1) {
    lineFirst = font->baseline + below / 3;
    lineRows = std::max(1, below / 3);
  }
  const Box underlineBox = Box{penX, std::int64_t{lineTop} + lineFirst, std::int64_t{penX} + e.width,
                               std::int64_t{lineTop} + lineFirst + lineRows}
                               .Clipped(w, h);
  // The italic shear moves rows of the line by these at most.
  std::int64_t shearLeft = 0, shearRight = 0;
  if (font->height > 0) {
    for (const std::int32_t r : {0, font->height - 1}) {
      const std::int32_t shift = FloorDiv2(font->baseline - r);
      shearLeft = std::max<std::int64_t>(shearLeft, -shift);
      shearRight = std::max<std::int64_t>(shearRight, shift);
    }
  }

  // Where the glyphs are expected (the measured ink with a margin), and the
  // part of the image the run reaches from there: the plane covers it, and
  // every step below leaves the rest of the image untouched.
  Box ink =
      Box{penX + std::int64_t{e.minX}, base + e.minY, penX + std::int64_t{e.maxX} + 1, base + e.maxY + 1}
          .Grown(kInkSlack, kInkSlack, kInkSlack, kInkSlack)
          .Clipped(w, h);
  Box area, inked;
  std::uint8_t* glyphs = nullptr;
  const bool ownColours = font->kind == FONTKIND_COLORBITMAP;
  std::uint32_t* colours = nullptr;
  for (int attempt = 0;; ++attempt) {
    area = ink;
    if (bold) area = area.Grown(0, 0, 1, 0);
    if (italic) area = area.Grown(shearLeft, 0, shearRight, 0);
    if (underline) area = area.Joined(underlineBox);
    if (s.style & TEXTSTYLE_EDGE) area = area.Grown(s.edgeSize, s.edgeSize, s.edgeSize, s.edgeSize);
    area = area.Clipped(w, h);
    canvas->glyphs.assign(static_cast<std::size_t>(area.Width()) * static_cast<std::size_t>(area.Height()),
                          0);
    glyphs = canvas->glyphs.data();
    if (ownColours) {
      canvas->colours.assign(canvas->glyphs.size(), 0);
      colours = canvas->colours.data();
    }
    InkBounds landed;
    if (int code =
            FontRenderCoverage(font, layout.output.data() + run.start, run.length, encoding, s.style, glyphs,
                               area.Width(), area.Height(), static_cast<std::int32_t>(penX - area.x0),
                               static_cast<std::int32_t>(base - area.y0), &landed, colours))
      return code;
    const Box inImage =
        landed.Empty()
            ? Box{}
            : Box{landed.x0 + area.x0, landed.y0 + area.y0, landed.x1 + area.x0, landed.y1 + area.y0}.Clipped(
                  w, h);
    inked = inImage;
    if (ink.Holds(inImage) || attempt > 0) break;
    ink = inImage;
  }
  const std::int32_t pw = area.Width(), ph = area.Height();
  if (pw <= 0 || ph <= 0) return 0;
  if (bold) {
    for (std::int32_t y = 0; y < ph; ++y) {
      std::uint8_t* row = glyphs + static_cast<std::size_t>(y) * static_cast<std::size_t>(pw);
      std::uint32_t* own =
          colours != nullptr ? colours + static_cast<std::size_t>(y) * static_cast<std::size_t>(pw) : nullptr;
      for (std::int32_t x = pw - 1; x > 0; --x) {
        // The smeared copy keeps the colour of the pixel it copies.
        if (own != nullptr && row[x] == 0 && row[x - 1] != 0) own[x] = own[x - 1];
        row[x] = std::max(row[x], row[x - 1]);
      }
    }
  }
  if (italic) {
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(pw));
    std::vector<std::uint32_t> ownCopy(colours != nullptr ? static_cast<std::size_t>(pw) : 0);
    for (std::int32_t r = 0; r < font->height; ++r) {
      const std::int64_t y = std::int64_t{lineTop} + r - area.y0;
      if (y < 0 || y >= ph) continue;
      const std::int32_t shift = FloorDiv2(font->baseline - r);
      std::uint8_t* row = glyphs + static_cast<std::size_t>(y) * static_cast<std::size_t>(pw);
      std::uint32_t* own =
          colours != nullptr ? colours + static_cast<std::size_t>(y) * static_cast<std::size_t>(pw) : nullptr;
      std::fill(copy.begin(), copy.end(), 0);
      std::fill(ownCopy.begin(), ownCopy.end(), 0);
      for (std::int32_t x = 0; x < pw; ++x) {
        if (row[x] != 0 && x + shift >= 0 && x + shift < pw) {
          copy[static_cast<std::size_t>(x + shift)] = row[x];
          if (own != nullptr) ownCopy[static_cast<std::size_t>(x + shift)] = own[x];
        }
      }
      std::copy(copy.begin(), copy.end(), row);
      if (own != nullptr) std::copy(ownCopy.begin(), ownCopy.end(), own);
    }
  }
  if (underline && !underlineBox.Empty()) {
    for (std::int64_t y = underlineBox.y0; y < underlineBox.y1; ++y) {
      const std::size_t at = static_cast<std::size_t>(y - area.y0) * static_cast<std::size_t>(pw) +
                             static_cast<std::size_t>(underlineBox.x0 - area.x0);
      const auto n = static_cast<std::size_t>(underlineBox.x1 - underlineBox.x0);
      std::fill_n(glyphs + at, n, 255);
      // The underline is drawn in the text colour.
      if (colours != nullptr) std::fill_n(colours + at, n, 0u);
    }
  }
  const std::uint8_t* edge = nullptr;
  if (s.style & TEXTSTYLE_EDGE) {
    canvas->edge.resize(static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph));
    WidenCoverage(glyphs, pw, ph, s.edgeSize, aa, canvas->edge.data());
    edge = canvas->edge.data();
  }
  if (s.style & TEXTSTYLE_SHADOW) {
    int dx = 0, dy = 0;
    ShadowOffset(s.shadowDirection, s.shadowSize, &dx, &dy);
    Compose(image, canvas, edge == nullptr ? glyphs : edge, pw, pw, ph, area.x0 + dx, area.y0 + dy,
            s.shadowColor);
  }
  if (edge != nullptr) Compose(image, canvas, edge, pw, pw, ph, area.x0, area.y0, s.edgeColor);
  if (colours != nullptr) {
    ComposeColoured(image, canvas, glyphs, colours, pw, pw, ph, area.x0, area.y0, s.color);
    return 0;
  }
  if (!bold && !italic && !underline) {
    // Plain glyphs cover no more than where they landed.
    inked = Box{std::max(inked.x0, area.x0), std::max(inked.y0, area.y0), std::min(inked.x1, area.x1),
                std::min(inked.y1, area.y1)};
    if (inked.Empty()) return 0;
    const std::size_t at = static_cast<std::size_t>(inked.y0 - area.y0) * static_cast<std::size_t>(pw) +
                           static_cast<std::size_t>(inked.x0 - area.x0);
    Compose(image, canvas, glyphs + at, pw, inked.Width(), inked.Height(), inked.x0, inked.y0, s.color);
    return 0;
  }
  Compose(image, canvas, glyphs, pw, pw, ph, area.x0, area.y0, s.color);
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
  const std::size_t w = static_cast<std::size_t>(width);
  const std::int64_t h = height;
  // Horizontal sums over [x - size, x + size] of one row.
  std::vector<std::uint32_t> rowSums(w);
  auto sumRow = [&](std::int64_t y) {
    const std::uint8_t* src = plane + static_cast<std::size_t>(y) * w;
    std::uint32_t sum = 0;
    for (std::int64_t x = -size; x < static_cast<std::int64_t>(w); ++x) {
      const std::int64_t enter = x + size, leave = x - size - 1;
      if (enter < static_cast<std::int64_t>(w)) sum += src[enter];
      if (leave >= 0) sum -= src[leave];
      if (x >= 0) rowSums[static_cast<std::size_t>(x)] = sum;
    }
  };
  // The vertical sums of those slide down the plane: a row's sums are added
  // as it enters the window and made again to be taken off as it leaves,
  // so the work needs a few rows of memory, not four bytes a pixel (a wide
  // edge round a long line is an image of hundreds of megapixels).
  const std::uint32_t divisor = 2 * static_cast<std::uint32_t>(size) + 1;
  std::vector<std::uint32_t> column(w, 0);
  for (std::int64_t y = -size; y < h; ++y) {
    const std::int64_t enter = y + size, leave = y - size - 1;
    if (enter < h) {
      sumRow(enter);
      for (std::size_t x = 0; x < w; ++x) column[x] += rowSums[x];
    }
    if (leave >= 0) {
      sumRow(leave);
      for (std::size_t x = 0; x < w; ++x) column[x] -= rowSums[x];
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
    Canvas canvas;
    canvas.usedFrom.assign(static_cast<std::size_t>(out->height), 0);
    canvas.usedTo.assign(static_cast<std::size_t>(out->height), 0);
    for (const TextRun& run : layout.runs) {
      if ((code = DrawRun(layout, run, frame, rec->encoding, out, &canvas))) break;
    }
  } catch (const std::bad_alloc&) {
    code = ERR_MEM;
  }
  if (code != 0) *out = {};
  return code;
}

}  // namespace qz
