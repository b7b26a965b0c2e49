// The styled renderer draws each run only over the part of the image it
// can reach and takes a shortcut where an opaque colour lands on empty
// pixels. Its images must stay exactly those of the plain way of drawing:
// every run into a zeroed plane the size of the whole image, each plane
// laid over the image pixel by pixel. That plain renderer is kept here as
// the reference and both draw a table of texts, styles and fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "text/font_engines.h"
#include "text/text.h"
#include "text/text_layout.h"
#include "text/text_render.h"

namespace qz {
namespace {

// Halves and rounds toward minus infinity, where plain division would round toward zero: 3 gives
// 1, -1 gives -1, -3 gives -2. The slant below needs this for rows under the baseline, whose
// distance is negative.
std::int32_t FloorDiv2(std::int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Lays a coverage plane over the image in one colour, shifted by dx, dy. The plane must have the
// image's own width and height. The loop bounds keep both the target pixel and the source pixel
// inside: with w = 10 and dx = -4, x runs from 0 to 5 and reads plane columns 4 to 9.
void ReferenceCompose(TextImage* image, const std::uint8_t* plane, std::int32_t dx, std::int32_t dy,
                      std::uint32_t colour) {
  // The top byte of a colour is its transparency, so 0x00 is opaque and 0xFF draws nothing.
  const std::uint32_t opacity = 255 - (colour >> 24);
  const std::uint32_t rgb = colour & 0xFFFFFF;
  const std::int32_t w = image->width, h = image->height;
  for (std::int32_t y = std::max(0, dy); y < std::min(h, h + dy); ++y) {
    for (std::int32_t x = std::max(0, dx); x < std::min(w, w + dx); ++x) {
      // With a top byte of 0x80 the opacity is 127: full coverage 255 becomes 127, while coverage
      // 1 rounds down to 0 and leaves the pixel untouched.
      const std::uint32_t a = plane[static_cast<std::size_t>((y - dy) * w + x - dx)] * opacity / 255u;
      if (a != 0) ComposePixel(image, static_cast<std::size_t>(y * w + x), a, rgb);
    }
  }
}

// Builds the whole coverage of one run first (glyphs, bold, slant, underline, then the widened
// edge) and only then touches the image. A failure to render the glyphs therefore returns its code
// with nothing of this run drawn.
int ReferenceRun(const LayoutResult& layout, const TextRun& run, std::int32_t left, std::int32_t top,
                 int encoding, TextImage* image) {
  const TextStyle& s = run.style;
  Font* font = s.font;
  const bool aa = (s.style & TEXTSTYLE_ANTIALIAS) != 0;
  const std::int32_t w = image->width, h = image->height;
  const std::size_t size = static_cast<std::size_t>(w * h);
  std::vector<std::uint8_t> glyphs(size, 0);
  // Run positions are in layout coordinates; subtracting the frame's left and top turns them into
  // image coordinates.
  const std::int32_t lineTop = run.y - top, penX = run.x - left;
  if (int code = FontRenderCoverage(font, layout.output.data() + run.start, run.length, encoding, s.style,
                                    glyphs.data(), w, h, penX, lineTop + font->baseline))
    return code;
  // Does no bounds check, so each caller below clips x and y first.
  auto at = [&](std::int32_t x, std::int32_t y) -> std::uint8_t& {
    return glyphs[static_cast<std::size_t>(y * w + x)];
  };
  if (!aa && (s.style & TEXTSTYLE_BOLD)) {
    // Each pixel takes the larger of itself and its left neighbour, which widens strokes by one
    // pixel. The walk goes from right to left so that the neighbour is still unchanged; the other
    // way, one inked pixel would smear across the rest of the row.
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = w - 1; x > 0; --x) at(x, y) = std::max(at(x, y), at(x - 1, y));
  }
  if (!aa && (s.style & TEXTSTYLE_ITALIC)) {
    for (std::int32_t r = 0; r < font->height; ++r) {
      const std::int32_t y = lineTop + r;
      if (y < 0 || y >= h) continue;
      // Rows above the baseline move right and rows below it move left. With a baseline of 13, row
      // 0 moves by 6, row 13 by 0 and row 14 by -1.
      const std::int32_t shift = FloorDiv2(font->baseline - r);
      // The shifted row is built apart, since moving pixels in place would overwrite ones not yet
      // read. Pixels pushed past either side are dropped.
      std::vector<std::uint8_t> copy(static_cast<std::size_t>(w), 0);
      for (std::int32_t x = 0; x < w; ++x)
        if (at(x, y) != 0 && x + shift >= 0 && x + shift < w)
          copy[static_cast<std::size_t>(x + shift)] = at(x, y);
      for (std::int32_t x = 0; x < w; ++x) at(x, y) = copy[static_cast<std::size_t>(x)];
    }
  }
  // Comes after bold and slant so the bar itself stays straight, and before the edge so the
  // outline and shadow include it.
  if (s.style & TEXTSTYLE_UNDERLINED) {
    // d is the number of rows from the baseline to the bottom of the font. For d = 6 the bar
    // starts 2 rows below the baseline and is 2 rows thick; for d = 2 it is one row at the
    // baseline. For d = 1 it falls just under the font's height, for which the frame keeps a spare
    // row.
    const std::int32_t d = font->height - font->baseline;
    std::int32_t first = font->baseline, rows = 1;
    if (d == 1) {
      first = font->baseline + 1;
    } else if (d > 1) {
      first = font->baseline + d / 3;
      rows = std::max(1, d / 3);
    }
    for (std::int32_t y = lineTop + first; y < lineTop + first + rows; ++y) {
      if (y < 0 || y >= h) continue;
      for (std::int32_t x = std::max(0, penX); x < std::min(w, penX + run.extent.width); ++x) at(x, y) = 255;
    }
  }
  // Stays empty without the edge style, which the steps below use as the test for an edge.
  std::vector<std::uint8_t> edge;
  if (s.style & TEXTSTYLE_EDGE) {
    edge.resize(size);
    WidenCoverage(glyphs.data(), w, h, s.edgeSize, aa, edge.data());
  }
  // Layers go from back to front: shadow, edge, text. An edged run casts the shadow of its widened
  // shape, not of the bare glyphs.
  if (s.style & TEXTSTYLE_SHADOW) {
    int dx = 0, dy = 0;
    ShadowOffset(s.shadowDirection, s.shadowSize, &dx, &dy);
    ReferenceCompose(image, edge.empty() ? glyphs.data() : edge.data(), dx, dy, s.shadowColor);
  }
  if (!edge.empty()) ReferenceCompose(image, edge.data(), 0, 0, s.edgeColor);
  ReferenceCompose(image, glyphs.data(), 0, 0, s.color);
  return 0;
}

// RenderStyledText's frame for left-aligned text, each run drawn by the
// reference.
int ReferenceRender(VmState* vm, TextRecord rec, TextImage* out) {
  Font* font = rec.style.font;
  // The hold must be released on every way out, including the early return below.
  FontHoldGlyphs(font, true);
  LayoutControls c;
  c.align = rec.align;
  c.wrapWidth = rec.rightMargin;
  LayoutResult layout;
  const int code = LayoutText(vm, &rec, c, &layout);
  // A layout without runs counts as an error here, because the frame below starts from the first
  // run.
  if (code != 0 || layout.runs.empty()) {
    FontHoldGlyphs(font, false);
    return code != 0 ? code : ERR_INTERNAL;
  }
  *out = {};
  // A base colour with any transparency also sets the flag, even in a plain style. Colours set by
  // tags are not looked at.
  out->antiAliased = (rec.style.style & TEXTSTYLE_ANTIALIAS) != 0 || (rec.style.color >> 24) != 0;
  // Left and right start at the first run, while top and bottom start at 0 and can only grow the
  // frame outward.
  std::int32_t left = layout.runs[0].x, top = 0, right = left, bottom = 0;
  for (const TextRun& r : layout.runs) {
    // A run at x = 0 with minX = -2 and a left extension of -4 gives left = -6. The offset becomes
    // -6 and the run's pen lands in image column 6.
    left = std::min(left, r.x + std::min(r.extent.minX, 0) + r.extent.leftExtension);
    right = std::max(right, r.x + r.extent.boxWidth + r.extent.rightExtension);
    top = std::min(top, r.extent.topExtension);
    bottom = std::max(bottom, r.extent.bottomExtension);
  }
  // At least one column, so the planes are never empty in width.
  out->width = std::max(1, right - left);
  // top is zero or negative, so subtracting it adds rows above the first line.
  out->height = layout.lastY + font->height + 1 + bottom - top;
  out->offsetX = left;
  out->offsetY = top;
  out->colour.assign(static_cast<std::size_t>(out->width * out->height), 0);
  out->alpha.assign(static_cast<std::size_t>(out->width * out->height), 0);
  int err = 0;
  for (const TextRun& run : layout.runs)
    if ((err = ReferenceRun(layout, run, left, top, rec.encoding, out))) break;
  FontHoldGlyphs(font, false);
  return err;
}

class RenderReferenceTest : public test::LibraryTest {
 protected:
  void SetUp() override {
    // The library is opened before the defaults are set; the test later takes its bitmap font from
    // that default text state.
    OpenLibraries({&kTextLibrary});
    ASSERT_EQ(InitTextDefaults(vm), 0);
  }

  // Returns a value, so it can't use ASSERT; the caller has to check the result for null.
  Font* Open(const char* name, std::int32_t size) {
    Font* font = nullptr;
    EXPECT_EQ(GetCachedFont(FontRequest{name, size}, &font), 0) << name;
    return font;
  }
};

// Joins the copies with newlines but adds none at the end: Lines(2, "ab") gives "ab\nab".
std::string Lines(int count, const char* words) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += '\n';
    text += words;
  }
  return text;
}

TEST_F(RenderReferenceTest, RunsBoundedToTheirBoxesDrawWhatWholeImagePlanesDraw) {
  Font* sans = Open(kDefaultSansName, 16);
  Font* serif = Open(kDefaultSerifName, 23);
  Font* topaz = GetTextState()->font;
  ASSERT_NE(sans, nullptr);
  ASSERT_NE(serif, nullptr);
  ASSERT_NE(topaz, nullptr);
  const std::uint32_t aa = TEXTSTYLE_ANTIALIAS;
  struct Case {
    const char* what;
    Font* font;
    std::uint32_t style;
    std::uint32_t colour;
    std::string text;
    std::int32_t wrap = 0;
  };
  const std::string para = Lines(12, "The quick brown fox jumps over the lazy dog, AVAWAY 0123");
  const Case cases[] = {
      {"anti-aliased paragraph", sans, aa, 0xFFFFFF, para},
      {"half transparent colour", sans, aa, 0x80FF8040, para},
      {"fully transparent colour", sans, aa, 0xFF00FF00, "nothing shows"},
      {"colour changes inside kerned pairs", sans, aa, 0x102030,
       "A[color=$FF0000]V[color=$00FF00]A[/color]W[/color]AY\nT[color=$80FFFFFF]o[/color]ry"},
      {"wrapped words", serif, aa, 0xC0C0C0, para, 200},
      {"edge and shadow", sans, aa | TEXTSTYLE_EDGE | TEXTSTYLE_SHADOW, 0xFFFF00,
       Lines(3, "Edged, shadowed")},
      {"edge and shadow tags", serif, aa, 0x0000FF,
       "[edge=$FF0000,2]Edge[/edge] [shadow=$7F00FF00,5,3]shade[/shadow] [shadow=$00FF00,64,7]far"},
      {"synthetic bold and italic drawn by the face", sans, aa | TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC, 0xFFFFFF,
       Lines(2, "Slanted and heavy fff")},
      {"plain face, bold italic underlined", sans,
       TEXTSTYLE_NORMAL | TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC | TEXTSTYLE_UNDERLINED, 0xFF8000,
       Lines(3, "Wide jjj")},
      {"plain face, italic alone", serif, TEXTSTYLE_NORMAL | TEXTSTYLE_ITALIC, 0xFFFFFF,
       Lines(2, "Lean italic, tall fl")},
      {"plain face, edge and shadow", serif, TEXTSTYLE_NORMAL | TEXTSTYLE_EDGE | TEXTSTYLE_SHADOW, 0x00FF00,
       Lines(2, "[u]under[/u] [i]lean[/i] [b]bold[/b]")},
      {"bitmap font, every style", topaz,
       TEXTSTYLE_NORMAL | TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC | TEXTSTYLE_UNDERLINED | TEXTSTYLE_SHADOW,
       0xFFFFFF, Lines(4, "Topaz text, 8 x 8")},
      {"bitmap font, edge", topaz, TEXTSTYLE_NORMAL | TEXTSTYLE_EDGE, 0x123456, "[edge=$FFFFFF,8]wide edge"},
      {"blanks and empty lines", sans, aa | TEXTSTYLE_UNDERLINED, 0xFFFFFF, "   \n\n  x  \n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TextRecord record;
    record.style = *GetTextState();
    record.style.font = k.font;
    record.style.style = k.style;
    record.style.color = k.colour;
    // Edge and shadow settings are the same for each case and matter only where the style bits or
    // tags in the text turn them on.
    record.style.edgeSize = 3;
    record.style.shadowSize = 4;
    record.style.shadowDirection = 5;
    record.style.edgeColor = 0x00FFFF;
    record.style.shadowColor = 0x40000000;
    record.text = k.text;
    record.rightMargin = k.wrap;
    TextImage reference, image;
    // The reference takes the record by value, so its layout can't alter the one handed to the
    // real renderer next.
    ASSERT_EQ(ReferenceRender(vm, record, &reference), 0);
    ASSERT_EQ(RenderStyledText(vm, &record, TEXTMODE_OBJECT, false, &image), 0);
    EXPECT_EQ(image.width, reference.width);
    EXPECT_EQ(image.height, reference.height);
    EXPECT_EQ(image.offsetX, reference.offsetX);
    EXPECT_EQ(image.offsetY, reference.offsetY);
    EXPECT_EQ(image.antiAliased, reference.antiAliased);
    // Must stop the test on a mismatch, since the loop indexes both images by the size of one.
    ASSERT_EQ(image.alpha.size(), reference.alpha.size());
    std::size_t alphaDiffs = 0, colourDiffs = 0, inked = 0;
    for (std::size_t i = 0; i < image.alpha.size(); ++i) {
      alphaDiffs += image.alpha[i] != reference.alpha[i];
      colourDiffs += image.colour[i] != reference.colour[i];
      // Counts ink in the reference, so two equally blank images can't pass as a match.
      inked += reference.alpha[i] != 0;
    }
    EXPECT_EQ(alphaDiffs, 0u);
    EXPECT_EQ(colourDiffs, 0u);
    // Every case but the invisible one draws something to compare.
    if ((k.colour >> 24) != 0xFF) {
      EXPECT_GT(inked, 0u);
    }
  }
}

}  // namespace
}  // namespace qz
