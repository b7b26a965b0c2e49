// The styled renderer: the image size and offsets every effect gives, the
// underline row, the edge as a dilation (plain) and as a coverage sum
// (anti-aliased) against sums computed here square by square, alignment,
// and the frozen line breaks of a re-rendering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "text/text.h"
#include "text/font_engines.h"
#include "text/text_render.h"

namespace qz {
namespace {

class RenderTest : public test::LibraryTest {
 protected:
  void SetUp() override {
    OpenLibraries({&kTextLibrary});
    ASSERT_EQ(InitTextDefaults(vm), 0);
    record.style = *GetTextState();
  }

  int Render(const std::string& text, int mode = TEXTMODE_OBJECT) {
    record.text = text;
    return RenderStyledText(vm, &record, mode, false, &image);
  }

  // The rows of the image's coverage as '#' (any) and '.' (none).
  std::vector<std::string> Picture() const {
    std::vector<std::string> rows;
    for (std::int32_t y = 0; y < image.height; ++y) {
      std::string row;
      for (std::int32_t x = 0; x < image.width; ++x)
        row += image.alpha[static_cast<std::size_t>(y * image.width + x)] ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }

  TextRecord record;
  TextImage image;
};

TEST_F(RenderTest, ImageSizeAndOffsetsFollowTheEffects) {
  ASSERT_EQ(Render("Hi"), 0);
  EXPECT_EQ(image.width, 16);
  EXPECT_EQ(image.height, 9);
  EXPECT_EQ(image.offsetX, 0);
  EXPECT_EQ(image.offsetY, 0);
  EXPECT_FALSE(image.antiAliased);

  record.style.style = TEXTSTYLE_NORMAL | TEXTSTYLE_SHADOW;
  record.style.shadowSize = 4;
  record.style.shadowDirection = 7;
  ASSERT_EQ(Render("Hi"), 0);
  EXPECT_EQ(image.width, 20);
  EXPECT_EQ(image.height, 13);
  EXPECT_EQ(image.offsetX, -4);
  EXPECT_EQ(image.offsetY, -4);
  // The glyphs keep their colour; the shadow lies up and left of them.
  record.style.style = TEXTSTYLE_NORMAL;
  TextImage plain;
  record.text = "Hi";
  ASSERT_EQ(RenderStyledText(vm, &record, TEXTMODE_OBJECT, false, &plain), 0);
  for (std::int32_t y = 0; y < plain.height; ++y) {
    for (std::int32_t x = 0; x < plain.width; ++x) {
      if (!plain.alpha[static_cast<std::size_t>(y * plain.width + x)]) continue;
      EXPECT_TRUE(image.alpha[static_cast<std::size_t>((y + 4) * image.width + x + 4)]);
      const std::size_t at = static_cast<std::size_t>((y + 4) * image.width + x + 4);
      EXPECT_EQ(image.colour[at] & 0xFFFFFF, record.style.color & 0xFFFFFF);
      EXPECT_EQ(image.colour[at] >> 24, image.alpha[at]);
      EXPECT_TRUE(image.alpha[static_cast<std::size_t>(y * image.width + x)]);
    }
  }

  // Lines of only line feeds: one line each, one pixel wide.
  record.style.style = TEXTSTYLE_NORMAL;
  ASSERT_EQ(Render("\n\n"), 0);
  EXPECT_EQ(image.width, 1);
  EXPECT_EQ(image.height, 16);
}

TEST_F(RenderTest, ErrorsComeBeforeAnything) {
  record.style.style = TEXTSTYLE_ANTIALIAS;
  EXPECT_EQ(Render("x"), ERR_ANTIALIAS);
  record.style.style = TEXTSTYLE_NORMAL;
  record.encoding = 1;
  EXPECT_EQ(Render("a\xED\xA0\x80"), ERR_INVALIDUTF8);  // a surrogate
  EXPECT_EQ(Render("a]b"), ERR_TEXTSYNTAX);
  EXPECT_FALSE(record.hasWordWrap);  // a failed first rendering freezes nothing
}

TEST_F(RenderTest, UnderlineSitsOnTheBaseline) {
  record.style.style = TEXTSTYLE_NORMAL | TEXTSTYLE_UNDERLINED;
  ASSERT_EQ(Render("Hi"), 0);
  const auto rows = Picture();
  // d = height - baseline = 2: d / 3 rows, at least one, from baseline + d / 3.
  EXPECT_EQ(rows[6], std::string(16, '#'));
  EXPECT_EQ(rows[8], std::string(16, '.'));
}

// A font of one glyph: a single pixel.
Font* OnePixelFont() {
  static Font font;
  static BitmapStrike strike;
  strike = BitmapStrike{};
  strike.ySize = 8;
  strike.xSize = 8;
  strike.baseline = 6;
  strike.lowChar = 'x';
  strike.highChar = 'x';
  strike.modulo = 2;
  strike.glyphCount = 2;
  strike.strike.assign(16, 0);
  strike.strike[3 * 2] = 0x80;  // row 3, column 0
  strike.locations = {0u << 16 | 1, 0u << 16 | 1};
  font = Font{};
  font.name = "dot";
  font.kind = FONTKIND_MONOBITMAP;
  font.size = font.height = font.designHeight = 8;
  font.baseline = font.designBaseline = 6;
  font.engine = &strike;
  return &font;
}

TEST_F(RenderTest, PlainEdgeIsASquareDilation) {
  record.style.font = OnePixelFont();
  record.style.style = TEXTSTYLE_NORMAL | TEXTSTYLE_EDGE;
  record.style.edgeSize = 2;
  record.style.edgeColor = 0x00FF00;
  ASSERT_EQ(Render("x"), 0);
  std::int32_t inked = 0, minX = 99, maxX = -1, minY = 99, maxY = -1;
  for (std::int32_t y = 0; y < image.height; ++y) {
    for (std::int32_t x = 0; x < image.width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y * image.width + x);
      if (!image.alpha[at]) continue;
      ++inked;
      minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
      const bool centre = x == 2 && y == 3 + 2;
      EXPECT_EQ(image.colour[at] & 0xFFFFFF, centre ? record.style.color & 0xFFFFFF : 0x00FF00u)
          << x << "," << y;
    }
  }
  EXPECT_EQ(inked, 25);
  EXPECT_EQ(maxX - minX + 1, 5);
  EXPECT_EQ(maxY - minY + 1, 5);
}

TEST(WidenCoverage, SumsEverySquareAsABruteForceSumDoes) {
  const std::int32_t w = 37, h = 23;
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(w * h));
  std::uint32_t seed = 12345;
  for (auto& p : plane) {
    seed = seed * 1103515245u + 12345u;
    p = (seed >> 16) % 3 == 0 ? static_cast<std::uint8_t>(seed >> 8) : 0;
  }
  for (std::int32_t size : {1, 2, 8, 9, 20, 64}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> got(plane.size()), mask(plane.size());
    WidenCoverage(plane.data(), w, h, size, true, got.data());
    WidenCoverage(plane.data(), w, h, size, false, mask.data());
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        std::uint64_t sum = 0;
        for (std::int32_t dy = -size; dy <= size; ++dy) {
          for (std::int32_t dx = -size; dx <= size; ++dx) {
            if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
              sum += plane[static_cast<std::size_t>((y + dy) * w + x + dx)];
          }
        }
        const std::uint64_t want =
            std::min<std::uint64_t>(255, sum / static_cast<std::uint64_t>(2 * size + 1));
        ASSERT_EQ(got[static_cast<std::size_t>(y * w + x)], want) << x << "," << y;
        ASSERT_EQ(mask[static_cast<std::size_t>(y * w + x)] != 0, sum != 0) << x << "," << y;
      }
    }
  }
}

TEST_F(RenderTest, AntiAliasedFaceDrawsTheCoverageFreeTypeGives) {
  FontRequest r{kDefaultSansName, 20};
  ASSERT_EQ(GetCachedFont(r, &record.style.font), 0);
  record.style.style = TEXTSTYLE_ANTIALIAS;
  ASSERT_EQ(Render("Ag"), 0);
  EXPECT_TRUE(image.antiAliased);
  std::vector<std::uint8_t> reference(static_cast<std::size_t>(image.width * image.height));
  ASSERT_EQ(
      FontRenderCoverage(record.style.font, "Ag", 2, 0, TEXTSTYLE_ANTIALIAS, reference.data(), image.width,
                         image.height, -image.offsetX, -image.offsetY + record.style.font->baseline),
      0);
  EXPECT_EQ(image.alpha, reference);
  bool partial = false;
  for (std::uint8_t a : image.alpha) partial |= a > 0 && a < 255;
  EXPECT_TRUE(partial);
}

// A face opened without a glyph cache keeps its glyphs only while one text
// is rendered: the picture is the cached face's, and so is a second one.
TEST_F(RenderTest, FaceWithoutGlyphCacheDrawsAsTheCachedOne) {
  FontRequest cached{kDefaultSansName, 20};
  ASSERT_EQ(GetCachedFont(cached, &record.style.font), 0);
  record.style.style = TEXTSTYLE_ANTIALIAS | TEXTSTYLE_SHADOW;
  ASSERT_EQ(Render("Quazelite AVWg"), 0);
  const TextImage reference = image;
  FontRequest uncached{kDefaultSansName, 20};
  uncached.cache = false;
  ASSERT_EQ(GetCachedFont(uncached, &record.style.font), 0);
  for (int pass = 0; pass < 2; ++pass) {
    record.hasWordWrap = record.hasTabRecord = false;
    ASSERT_EQ(Render("Quazelite AVWg"), 0);
    EXPECT_EQ(image.width, reference.width);
    EXPECT_EQ(image.alpha, reference.alpha);
    EXPECT_EQ(image.colour, reference.colour);
  }
}

TEST_F(RenderTest, AlignmentAndFrozenLineBreaks) {
  record.align = TEXTALIGN_RIGHT;
  record.rightMargin = 60;  // the wrap width
  ASSERT_EQ(Render("aaa bbb ccc"), 0);
  ASSERT_TRUE(record.hasWordWrap);
  EXPECT_EQ(record.wordWrap, (std::vector<std::int32_t>{2}));
  const auto rows = Picture();
  // Line 1 "aaa bbb" is 56 wide, line 2 "ccc" is right-aligned under it.
  EXPECT_EQ(image.width, 56);
  auto inkFrom = [&](std::int32_t y0) {
    std::int32_t first = image.width;
    for (std::int32_t y = y0; y < y0 + 8; ++y) {
      const std::size_t at = rows[static_cast<std::size_t>(y)].find('#');
      if (at != std::string::npos) first = std::min(first, static_cast<std::int32_t>(at));
    }
    return first;
  };
  EXPECT_GE(inkFrom(8), 32);
  EXPECT_LT(inkFrom(8), 40);
  EXPECT_LT(inkFrom(0), 8);
  // A later rendering at a smaller wrap width keeps the breaks.
  record.rightMargin = 20;
  ASSERT_EQ(Render("aaa bbb ccc"), 0);
  EXPECT_EQ(image.height, 17);
}

}  // namespace
}  // namespace qz
