// The FreeType engine: faces opened from memory (the built-in faces) or on
// a stream over the virtual file layer, sized so that the tallest Latin-1
// glyph fits the requested pixel size, a glyph cache per face for codes
// below 256 (plain and anti-aliased), synthetic bold and italic, measuring
// and kerning. FreeType calls back only into the stream reader, which
// answers with counts and never throws.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BITMAP_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/error_codes.h"
#include "platform/linux/files.h"
#include "platform/linux/text_encoding.h"
#include "runtime/vfs.h"
#include "text/font_engines.h"
#include "text/text_lib_state.h"

namespace qz {

namespace {

// `left` counts columns from the pen to the bitmap, `top` rows from the base line up to its first
// row. `present` is needed because an empty bitmap is a valid result: a blank has no pixels but
// still an advance.
struct CachedGlyph {
  bool present = false;
  std::vector<std::uint8_t> coverage;  // 0..255 per pixel, width x rows
  std::int32_t width = 0, rows = 0, left = 0, top = 0;
  std::int32_t advance = 0;  // pixels
};

// Lives on the heap and must keep its address, because FreeType holds a pointer to `stream` and
// the stream's descriptor points back at the record. Font::engine owns it from a successful open
// until CloseFreeTypeFont.
struct FaceRecord {
  FT_StreamRec stream{};
  VfsHandle* file = nullptr;
  std::int64_t faceOffset = 0;
  FT_Face face = nullptr;
  std::int32_t pixelSize = 0;
  std::string temporaryPath;  // a collection face written out; deleted at close
  bool cache = true;
  int holds = 0;  // renderings under way that keep glyphs although `cache` is off
  std::unique_ptr<std::array<CachedGlyph, 256>> plain, smooth;
  // The glyph indices of Latin-1 codes (-1: not looked up yet) under the
  // charmap they were found with, and the kerning of Latin-1 pairs in
  // pixels (kKerningUnknown: not found yet) under the charmap, size and
  // scale it was found at. Text measures and draws the same pairs again
  // and again.
  FT_CharMap indexCharmap = nullptr;
  std::array<std::int32_t, 256> indices;
  std::unique_ptr<std::array<std::int16_t, 256 * 256>> kerning;
  FT_CharMap kerningCharmap = nullptr;
  FT_UShort kerningPpem = 0;
  double kerningScale = 0;

  FaceRecord() { indices.fill(-1); }

  // The order matters: the face goes first, as FreeType may still use the stream while closing it,
  // then the file, and last the temporary file under it. Members never filled in are skipped, so a
  // half-opened record can be destroyed too.
  ~FaceRecord() {
    if (face != nullptr) FT_Done_Face(face);
    if (file != nullptr) VfsClose(file);
    if (!temporaryPath.empty()) std::remove(temporaryPath.c_str());
  }
};

// FreeType uses a count of 0 as a seek request, where a nonzero answer means failure; for a real
// read the answer is the number of bytes. That is why a failed seek gives 1 in one case and 0 in
// the other. Offsets count from the face's start, so `faceOffset` is added.
unsigned long ReadStream(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
  auto* record = static_cast<FaceRecord*>(stream->descriptor.pointer);
  const std::int64_t position = record->faceOffset + static_cast<std::int64_t>(offset);
  if (VfsSeek(record->file, position, SEEK_FROM_START) < 0) return count == 0 ? 1 : 0;
  if (count == 0) return 0;
  const std::int64_t got = VfsRead(record->file, buffer, static_cast<std::int64_t>(count));
  return got > 0 ? static_cast<unsigned long>(got) : 0;
}

// Does nothing because ~FaceRecord closes the file. Closing it here as well would close the handle
// twice.
void CloseStream(FT_Stream) {}

bool HasSuffix(const char* name, const char* suffix) {
  const std::size_t n = std::strlen(name), m = std::strlen(suffix);
  return n >= m && StrCaseCmp(name + n - m, suffix) == 0;
}

// The largest top and the largest part below the base line of the glyphs
// of `codes` that the face has, rendered at its current size.
bool InkExtremes(FT_Face face, const std::uint32_t* codes, std::size_t count, int* ascent, int* descent) {
  bool any = false;
  *ascent = *descent = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const FT_UInt index = FT_Get_Char_Index(face, codes[i]);
    // Codes the face lacks map to glyph 0 and are left out, so the shape drawn for missing
    // characters does not affect the extremes.
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    const int top = slot->bitmap_top;
    // A bitmap of 10 rows with its top 8 above the base line reaches 2 rows below it. The value is
    // negative for glyphs that float above the line.
    const int below = static_cast<int>(slot->bitmap.rows) - top;
    *ascent = any ? std::max(*ascent, top) : top;
    *descent = any ? std::max(*descent, below) : below;
    any = true;
  }
  return any;
}

// Centres the ink of A, two accented capitals and q in the font's height. With height 20, 15 rows
// above and 3 below, the base line is (15 + 20 + 1 - 3) / 2 = 16, leaving one free row at the top
// and one at the bottom. Needs `height` and the final face size to be set.
void ComputeBaseline(Font* font, FaceRecord* record) {
  static constexpr std::uint32_t kProbe[] = {0x41, 0xC0, 0xC4, 0x71};
  int a = 0, d = 0;
  if (InkExtremes(record->face, kProbe, 4, &a, &d)) {
    font->baseline = (a + font->height + 1 - d) / 2;
  } else {
    font->baseline = 3 * font->height / 4;
  }
}

bool SizeFace(Font* font, FaceRecord* record, std::int32_t size) {
  FT_Face face = record->face;
  if (font->usePoints) {
    // Points at the display's resolution, 72 dpi here: points equal pixels.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size) * 64, 72, 72) != 0) return false;
    // FreeType's metrics are in 64ths of a pixel; adding 32 rounds to the nearest pixel, so 1180
    // gives 18.
    font->height = static_cast<std::int32_t>((face->size->metrics.height + 32) / 64);
    font->baseline = static_cast<std::int32_t>((face->size->metrics.ascender + 32) / 64);
    record->pixelSize = size;
  } else {
    // Measures the ink at a trial size of 100 pixels and scales from there. If the ink is 125 rows
    // high, a request for 20 gives 100 * 20 / 125 - 1 = 15 pixels. The one taken off leaves room
    // for rounding, and the lower bound of 1 keeps very small requests valid.
    if (FT_Set_Char_Size(face, 0, 100 * 64, 72, 72) != 0) return false;
    std::uint32_t codes[255 - 33 + 1];
    for (std::uint32_t c = 33; c <= 255; ++c) codes[c - 33] = c;
    int a = 0, d = 0;
    InkExtremes(face, codes, std::size(codes), &a, &d);
    const int extent = a + d;
    int pixels = extent > 0 ? 100 * size / extent - 1 : size;
    pixels = std::max(pixels, 1);
    if (FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(pixels), static_cast<FT_UInt>(pixels)) != 0)
      return false;
    record->pixelSize = pixels;
    font->height = size;
    ComputeBaseline(font, record);
  }
  // Keeps the height and base line as they are at scale 1, before any later scaling changes the
  // working values.
  font->designHeight = font->height;
  font->designBaseline = font->baseline;
  return true;
}

// The face's bitmap as 0..255 coverage.
void CopyBitmap(const FT_Bitmap& bitmap, CachedGlyph* g) {
  g->width = static_cast<std::int32_t>(bitmap.width);
  g->rows = static_cast<std::int32_t>(bitmap.rows);
  g->coverage.assign(static_cast<std::size_t>(g->width) * static_cast<std::size_t>(g->rows), 0);
  const int pitch = bitmap.pitch;
  // A negative pitch means that the bottom row comes first in memory, so rows are then fetched
  // from the far end. The copy always runs from the top down, without padding between rows.
  for (int y = 0; y < g->rows; ++y) {
    const unsigned char* row =
        pitch >= 0 ? bitmap.buffer + y * pitch : bitmap.buffer + (g->rows - 1 - y) * -pitch;
    std::uint8_t* out = g->coverage.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(g->width);
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
      // The highest bit is the leftmost pixel: x = 10 tests 0x20 in the second byte.
      for (int x = 0; x < g->width; ++x) out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      // Stretches the grey levels to 0..255. With 256 levels a value stays the same; with 4
      // levels, 2 becomes 170. The lower bound of 1 prevents a division by zero. Pixel modes not
      // handled here leave the coverage at 0.
      const int levels = std::max(1, static_cast<int>(bitmap.num_grays) - 1);
      for (int x = 0; x < g->width; ++x) out[x] = static_cast<std::uint8_t>(row[x] * 255 / levels);
    }
  }
}

// The glyph of `code` in the style asked for, from the cache where it may
// be kept. Null when the face cannot load it.
const CachedGlyph* GetGlyph(FaceRecord* r, std::uint32_t code, bool smooth, std::uint32_t style,
                            CachedGlyph* scratch) {
  const bool synthetic = (style & (TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC)) != 0;
  CachedGlyph* slot = scratch;
  // The tables are indexed by code alone, one for plain and one for smooth, so a synthetic style
  // must not be stored in them. In that case, and for codes from 256 up, the glyph goes to
  // `scratch` and is valid until the next call that uses the same one.
  if ((r->cache || r->holds > 0) && !synthetic && code < 256) {
    auto& table = smooth ? r->smooth : r->plain;
    if (!table) {
      table.reset(new (std::nothrow) std::array<CachedGlyph, 256>);
      if (!table) return nullptr;
    }
    slot = &(*table)[code];
    if (slot->present) return slot;
  }
  FT_Face face = r->face;
  const FT_UInt index = FT_Get_Char_Index(face, code);
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_AUTOHINT | (smooth ? 0 : FT_LOAD_TARGET_MONO)) != 0)
    return nullptr;
  FT_GlyphSlot g = face->glyph;
  FT_Pos extraAdvance = 0;
  if (style & TEXTSTYLE_BOLD) {
    // A 24th of the em in 64ths of a pixel. At 48 pixels per em that is 3072 / 24 = 128, or two
    // pixels, and the advance grows by twice as much.
    const FT_Pos strength = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;
    if (g->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_Outline_Embolden(&g->outline, strength);
      extraAdvance = 2 * strength;
    } else if (g->format == FT_GLYPH_FORMAT_BITMAP) {
      // Bitmaps can grow by whole pixels only, and by at least one: a strength of 150 becomes 128,
      // and 40 becomes 64. The added rows lie above, so the top moves up with them.
      const FT_Pos pixels = std::max<FT_Pos>(64, strength & ~63);
      if (FT_Bitmap_Embolden(TextLib().freeType, &g->bitmap, pixels, pixels) == 0) {
        extraAdvance = pixels;
        g->bitmap_top += static_cast<FT_Int>(pixels >> 6);
      }
    }
  }
  if ((style & TEXTSTYLE_ITALIC) && g->format == FT_GLYPH_FORMAT_OUTLINE) {
    // In 16.16 numbers 0x6000 is 0.375, so a point 16 pixels above the base line moves 6 to the
    // right, while points on the line stay.
    FT_Matrix shear{0x10000, 0x6000, 0, 0x10000};
    FT_Outline_Transform(&g->outline, &shear);
  }
  if (g->format != FT_GLYPH_FORMAT_BITMAP &&
      FT_Render_Glyph(g, smooth ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
    return nullptr;
  try {
    CopyBitmap(g->bitmap, slot);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  slot->left = g->bitmap_left;
  slot->top = g->bitmap_top;
  // The advance is rounded to whole pixels here, so the pen stays on whole pixels through a text.
  slot->advance = static_cast<std::int32_t>((g->advance.x + extraAdvance + 32) >> 6);
  // Set last: when copying the bitmap failed, a cache slot stays unmarked and the glyph is loaded
  // anew next time.
  slot->present = true;
  return slot;
}

// FreeType's unscaled kerning of two glyphs in pixels at the current size
// and x scale.
int KerningPixels(const Font* font, const FaceRecord* r, FT_UInt a, FT_UInt b) {
  FT_Vector delta{};
  if (!FT_HAS_KERNING(r->face) || FT_Get_Kerning(r->face, a, b, FT_KERNING_UNSCALED, &delta) != 0) return 0;
  // Font units are scaled by hand because the face's transform does not apply to kerning. A value
  // of -100 at 20 pixels, scale 1 and 1000 units per em gives -2.
  return static_cast<int>(std::lround(static_cast<double>(delta.x) * r->face->size->metrics.x_ppem *
                                      font->xScale / r->face->units_per_EM));
}

constexpr std::int16_t kKerningUnknown = INT16_MIN;

// The stored indices hold for one charmap and are dropped when another has been selected. A result
// of 0, no glyph, is stored as well, so missing characters are not looked up again.
FT_UInt CharIndex(FaceRecord* r, std::uint32_t code) {
  if (code >= 256) return FT_Get_Char_Index(r->face, code);
  if (r->face->charmap != r->indexCharmap) {
    r->indices.fill(-1);
    r->indexCharmap = r->face->charmap;
  }
  std::int32_t& slot = r->indices[code];
  if (slot < 0) slot = static_cast<std::int32_t>(FT_Get_Char_Index(r->face, code));
  return static_cast<FT_UInt>(slot);
}

// KerningPixels of the glyphs a and b of codes left and right, kept for
// Latin-1 pairs.
int PairKerning(const Font* font, FaceRecord* r, std::uint32_t left, FT_UInt a, std::uint32_t right,
                FT_UInt b) {
  if (left >= 256 || right >= 256) return KerningPixels(font, r, a, b);
  const FT_Face face = r->face;
  const FT_UShort ppem = face->size != nullptr ? face->size->metrics.x_ppem : 0;
  // Charmap, size and scale are compared at each call, so whoever changes one of them need not
  // clear the table.
  if (!r->kerning || r->kerningCharmap != face->charmap || r->kerningPpem != ppem ||
      r->kerningScale != font->xScale) {
    if (!r->kerning) r->kerning.reset(new (std::nothrow) std::array<std::int16_t, 256 * 256>);
    // Without memory for the table the value is still worked out, just not kept.
    if (!r->kerning) return KerningPixels(font, r, a, b);
    r->kerning->fill(kKerningUnknown);
    r->kerningCharmap = face->charmap;
    r->kerningPpem = ppem;
    r->kerningScale = font->xScale;
  }
  // The left code is the high byte of the index: 0x41 before 0x56 uses entry 0x4156.
  std::int16_t& slot = (*r->kerning)[left << 8 | right];
  if (slot != kKerningUnknown) return slot;
  const int pixels = KerningPixels(font, r, a, b);
  // A value equal to the marker, or outside 16 bits, is returned but not stored, since it would be
  // read back as unknown or cut off.
  if (pixels > INT16_MIN && pixels <= INT16_MAX) slot = static_cast<std::int16_t>(pixels);
  return pixels;
}

// Calls visit(pen x, glyph) for every character of the text (UTF-8 is
// checked first and decoded on the way, Latin-1 byte by byte), with the
// kerning against the previous glyph added to the pen, and leaves the pen
// behind the last advance in *pen. Synthetic bold and italic come from the
// engine only in anti-aliased output; plain output gets them from the
// renderer. 0 or ERR_INVALIDUTF8.
template <typename Visit>
int WalkGlyphs(Font* font, const char* text, std::size_t length, int encoding, std::uint32_t style,
               std::int64_t* pen, Visit visit, std::size_t context = 0) {
  auto* r = static_cast<FaceRecord*>(font->engine);
  // The whole text is checked before the first visit, so invalid UTF-8 leaves the pen and the
  // caller's output untouched.
  if (encoding == kTextUtf8 && !Utf8Validate(text, length, nullptr)) return ERR_INVALIDUTF8;
  const bool smooth = (style & TEXTSTYLE_ANTIALIAS) != 0;
  const std::uint32_t engineStyle = smooth ? style : 0;
  FT_UInt previous = 0;
  std::uint32_t previousCode = 0;
  CachedGlyph scratch;
  const char* end = text + length;
  for (const char* p = text; p < end;) {
    std::uint32_t code = static_cast<unsigned char>(*p);
    p += encoding == kTextUtf8 ? Utf8DecodeChar(p, end, &code) : 1;
    const FT_UInt index = CharIndex(r, code);
    // `p` is already behind the character, so this holds for characters that end within the first
    // `context` bytes. They are neither visited nor added to the pen. With a context of 0 it never
    // holds.
    if (p <= text + context) {
      // Context: only the glyph the first character kerns against.
      previous = index;
      previousCode = code;
      continue;
    }
    if (previous != 0 && index != 0) *pen += PairKerning(font, r, previousCode, previous, code, index);
    previous = index;
    previousCode = code;
    const CachedGlyph* g = GetGlyph(r, code, smooth, engineStyle, &scratch);
    // A glyph that cannot be loaded is left out without an error; it adds no advance, but the next
    // character still kerns against it.
    if (g == nullptr) continue;
    visit(*pen, *g);
    *pen += g->advance;
  }
  return 0;
}

}  // namespace

int StartFreeType() {
  FT_Library& library = TextLib().freeType;
  if (library != nullptr) return 0;
  return FT_Init_FreeType(&library) == 0 ? 0 : ERR_FT2;
}

// FT_Done_FreeType also destroys faces that are still open, so fonts must be closed first, or
// ~FaceRecord would release a face that is already gone.
void StopFreeType() {
  if (TextLib().freeType != nullptr) FT_Done_FreeType(TextLib().freeType);
  TextLib().freeType = nullptr;
}

void* FreeTypeLibrary() { return TextLib().freeType; }

// The unique_ptr holds the record until the end, so each early return closes what was opened so
// far. `font` gets its engine and kind only on success, though its sizes and name may have been
// written before a failure.
bool OpenFreeTypeFont(const char* name, std::int32_t size, bool cache, Font* font) {
  if (StartFreeType() != 0 || size <= 0) return false;
  auto record = std::unique_ptr<FaceRecord>(new (std::nothrow) FaceRecord);
  if (!record) return false;
  record->cache = cache;
  const BuiltinFace* builtin = nullptr;
  // Built-in names are tried first, so they hide a file face of the same name.
  for (const BuiltinFace& face : BuiltinFaces()) {
    if (StrCaseCmp(face.name, name) == 0) builtin = &face;
  }
  if (builtin != nullptr) {
    if (FT_New_Memory_Face(TextLib().freeType, builtin->data, static_cast<FT_Long>(builtin->size), 0,
                           &record->face) != 0)
      return false;
  } else {
    FontFileMatch match;
    const bool direct =
        std::strncmp(name, ":::", 3) == 0 || HasSuffix(name, ".ttf") || HasSuffix(name, ".otf");
    if (direct) {
      match.path = name;
    } else if (!FindFontFile(name, &match)) {
      return false;
    }
    // Noted before the file is opened, so that the temporary file is deleted even when opening
    // fails.
    if (match.temporary) record->temporaryPath = match.path;
    record->file = VfsOpen(match.path.c_str(), FILEMODE_READ, nullptr);
    if (record->file == nullptr) return false;
    const std::int64_t fileSize = VfsGetSize(record->file);
    record->faceOffset = match.offset;
    // A size of 0 means everything from the offset to the end of the file. The range is then
    // checked against the real file size, since ReadStream itself does not limit its reads.
    const std::int64_t size64 = match.size > 0 ? match.size : fileSize - match.offset;
    if (size64 <= 0 || match.offset < 0 || match.offset + size64 > fileSize) return false;
    record->stream.base = nullptr;
    record->stream.size = static_cast<unsigned long>(size64);
    record->stream.pos = 0;
    record->stream.descriptor.pointer = record.get();
    record->stream.read = ReadStream;
    record->stream.close = CloseStream;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &record->stream;
    if (FT_Open_Face(TextLib().freeType, &args, 0, &record->face) != 0) {
      // Keeps the destructor from releasing a face that was never opened.
      record->face = nullptr;
      return false;
    }
  }
  // The result is not checked: a face without a Unicode charmap stays with the one it has.
  FT_Select_Charmap(record->face, FT_ENCODING_UNICODE);
  if (!SizeFace(font, record.get(), size)) return false;
  try {
    // The name comes from the face itself, with the requested name in its place when the face has
    // none. A style "Bold" is added after a blank, while a plain one such as "Book" is left out.
    font->name = record->face->family_name != nullptr ? record->face->family_name : name;
    if (const char* style = record->face->style_name; style != nullptr && *style && !IsPlainStyle(style)) {
      font->name += ' ';
      font->name += style;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  font->kind = FONTKIND_FREETYPE;
  font->size = size;
  font->scalable = 1;
  font->antiAlias = 1;
  font->xScale = font->yScale = 1.0;
  font->engine = record.release();
  return true;
}

void CloseFreeTypeFont(Font* font) {
  delete static_cast<FaceRecord*>(font->engine);
  font->engine = nullptr;
}

// Finds the ink box with the pen starting at 0 and rows counted from the base line, downwards
// positive. Both ends are inclusive: a glyph with left 1, width 5, top 8 and 10 rows covers
// columns 1 to 5 and rows -8 to 1.
int FreeTypeExtent(Font* font, const char* text, std::size_t length, int encoding, std::uint32_t style,
                   TextExtentRecord* out, std::size_t context) {
  bool inked = false;
  // Text without ink keeps these values, where maxX lies below minX. The first inked glyph
  // replaces them instead of being merged with them, which is what `inked` decides.
  std::int64_t minX = 0, maxX = -1, minY = 0, maxY = 0, pen = 0;
  const int code = WalkGlyphs(
      font, text, length, encoding, style, &pen,
      [&](std::int64_t x, const CachedGlyph& g) {
        if (g.width <= 0 || g.rows <= 0) return;
        const std::int64_t left = x + g.left, right = left + g.width - 1;
        const std::int64_t top = -g.top, bottom = g.rows - g.top - 1;
        minX = inked ? std::min(minX, left) : left;
        maxX = inked ? std::max(maxX, right) : right;
        minY = inked ? std::min(minY, top) : top;
        maxY = inked ? std::max(maxY, bottom) : bottom;
        inked = true;
      },
      context);
  if (code != 0) return code;
  out->width = static_cast<std::int32_t>(pen);
  out->minX = static_cast<std::int32_t>(minX);
  out->maxX = static_cast<std::int32_t>(maxX);
  out->minY = static_cast<std::int32_t>(minY);
  out->maxY = static_cast<std::int32_t>(maxY);
  return 0;
}

// A character the face lacks gives 0, the same rule WalkGlyphs applies before it kerns a pair.
int FreeTypeKerning(Font* font, std::uint32_t left, std::uint32_t right) {
  auto* r = static_cast<FaceRecord*>(font->engine);
  const FT_UInt a = CharIndex(r, left), b = CharIndex(r, right);
  return a == 0 || b == 0 ? 0 : PairKerning(font, r, left, a, right, b);
}

namespace {

// dst[i] = max(dst[i], src[i]): overlapping glyphs keep the larger
// coverage.
void RaiseCoverage(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Works in steps of 16 bytes, then 8 at most once, then singly: 30 bytes are taken as 16, 8 and
  // 6. The loads are the unaligned kind because a glyph row can start at any column.
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_max_epu8(a, b));
  }
  if (i + 8 <= n) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_max_epu8(a, b));
    i += 8;
  }
#endif
  for (; i < n; ++i) dst[i] = std::max(dst[i], src[i]);
}

}  // namespace

// Draws into a plane of width * height bytes without clearing it, so several calls can build up
// one picture. The pen starts at `penX`.
int FreeTypeRender(Font* font, const char* text, std::size_t length, int encoding, std::uint32_t style,
                   std::uint8_t* plane, std::int32_t width, std::int32_t height, std::int32_t penX,
                   std::int32_t baselineY, InkBounds* inked) {
  std::int64_t pen = penX;
  return WalkGlyphs(font, text, length, encoding, style, &pen, [&](std::int64_t x, const CachedGlyph& g) {
    const std::int64_t x0 = x + g.left, y0 = std::int64_t{baselineY} - g.top;
    // The box is added before clipping, so `inked` also covers parts that fall outside the plane.
    inked->Add(x0, y0, g.width, g.rows);
    // The visible columns in the glyph's own coordinates. A 10-pixel glyph at x0 = -3 in a plane 5
    // wide gives 3 to 8, its middle five columns, and the first of them lands in column 0.
    const std::int64_t from = std::max<std::int64_t>(0, -x0),
                       to = std::min<std::int64_t>(g.width, width - x0);
    const std::int64_t top = std::max<std::int64_t>(0, -y0),
                       bottom = std::min<std::int64_t>(g.rows, height - y0);
    if (from >= to || top >= bottom) return;
    const std::size_t n = static_cast<std::size_t>(to - from);
    for (std::int64_t gy = top; gy < bottom; ++gy) {
      const std::uint8_t* src = g.coverage.data() + static_cast<std::size_t>(gy * g.width + from);
      std::uint8_t* dst = plane + static_cast<std::size_t>((y0 + gy) * width + x0 + from);
      RaiseCoverage(dst, src, n);
    }
  });
}

void FreeTypeSetScale(Font* font) {
  auto* r = static_cast<FaceRecord*>(font->engine);
  // Cached bitmaps were drawn under the old transform and must go. The kerning table needs no
  // call, since PairKerning compares the scale itself.
  FreeTypeFlushCache(font);
  // FreeType takes 16.16 numbers, so a scale of 1.5 becomes 98304. The transform applies to glyphs
  // loaded from now on.
  FT_Matrix m{static_cast<FT_Fixed>(font->xScale * 65536.0), 0, 0,
              static_cast<FT_Fixed>(font->yScale * 65536.0)};
  FT_Set_Transform(r->face, &m, nullptr);
}

// The face still belongs to the font and is gone after CloseFreeTypeFont. `pixelSize` may be null.
void* FreeTypeFace(const Font* font, std::int32_t* pixelSize) {
  const auto* r = static_cast<const FaceRecord*>(font->engine);
  if (r == nullptr) return nullptr;
  if (pixelSize != nullptr) *pixelSize = r->pixelSize;
  return r->face;
}

// Holds nest, and each needs its own release. The glyphs go with the last release, and only when
// the font is not meant to cache; a release without a hold does nothing.
void FreeTypeHoldGlyphs(Font* font, bool hold) {
  auto* r = static_cast<FaceRecord*>(font->engine);
  if (hold) {
    ++r->holds;
  } else if (r->holds > 0 && --r->holds == 0 && !r->cache) {
    FreeTypeFlushCache(font);
  }
}

// Pointers that GetGlyph returned into these tables are invalid afterwards, so this must not run
// during a walk over the text. Glyph indices and kerning stay.
void FreeTypeFlushCache(Font* font) {
  auto* r = static_cast<FaceRecord*>(font->engine);
  r->plain.reset();
  r->smooth.reset();
}

}  // namespace qz
