/*
 * Runs the inner loops over rectangles of pixels, alpha bytes and mask bits: key masks, greys,
 * flips, inversions, blends, coverage drawing, masked fills and copies, and layout changes.
 * Arithmetic that needs to know the channels works on 0xAARRGGBB for 32-bit pixels and RGB565 for
 * 16-bit ones, with a converter on the way in and its inverse on the way out; the 32-bit mixes
 * treat bytes alike and stay in the layout. Where SSE2 is there, vector steps take the bulk of a
 * row and a scalar tail finishes it with the same arithmetic, so a pixel's value does not depend
 * on its column. Nothing is kept between calls, and a rectangle with a zero or negative side is
 * left alone.
 */
#include "raster/pixel_loops.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "raster/blend_sse2.h"
#include "raster/pixel_format.h"
#include "raster/pixel_math.h"
#include "raster/row_copy.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qz {

// --- Layout converters -----------------------------------------------------

namespace {

// One pixel of each 32-bit layout from 0xAARRGGBB; the row loops below pick
// the layout once per call so that each loop is a plain, vectorised one.
template <int32_t Format>
constexpr uint32_t ArgbTo32(uint32_t c) {
  // For c = 0x00112233 the three converted layouts give 0x33221100 here, 0x11223300 on the next
  // line and 0x00332211 on the one after. The alpha byte is shifted or masked out in these three,
  // so their spare byte is 0; the fall-through returns the word whole, alpha included.
  if constexpr (Format == PIXFMT_ARGB32) return ((c & 0xFF0000) >> 8) | ((c & 0xFF00) << 8) | (c << 24);
  if constexpr (Format == PIXFMT_ABGR32) return c << 8;
  if constexpr (Format == PIXFMT_RGBA32) return ((c & 0xFF0000) >> 16) | ((c & 0xFF) << 16) | (c & 0xFF00);
  return c;
}

}  // namespace

// The layout is a run-time value here, so the switch is taken per pixel; loops that know their
// layout beforehand use ArgbTo32 directly. An unknown format counts as the working layout and
// returns the word unchanged.
uint32_t ArgbToPixel32(int32_t format, uint32_t c) {
  switch (format) {
    case PIXFMT_ARGB32: return ArgbTo32<PIXFMT_ARGB32>(c);
    case PIXFMT_ABGR32: return ArgbTo32<PIXFMT_ABGR32>(c);
    case PIXFMT_RGBA32: return ArgbTo32<PIXFMT_RGBA32>(c);
    default: return c;
  }
}

// Inverse of ArgbToPixel32 for the three colour bytes. The converted layouts come back with a top
// byte of 0, whatever their spare byte held, so a round trip through both functions clears that
// byte; only the default case carries it through.
uint32_t Pixel32ToArgb(int32_t format, uint32_t p) {
  switch (format) {
    case PIXFMT_ARGB32: return ((p & 0xFF0000) >> 8) | ((p & 0xFF00) << 8) | (p >> 24);
    case PIXFMT_ABGR32: return p >> 8;
    case PIXFMT_RGBA32: return ((p & 0xFF0000) >> 16) | ((p & 0xFF) << 16) | (p & 0xFF00);
    default: return p;
  }
}

namespace {

// Its own inverse, as are the two field swaps below, which is why the same helpers serve both
// directions of conversion.
constexpr uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }
// Exchange the 5-bit fields at bits 10-14 and 0-4 (555) or 11-15 and 0-4 (565).
constexpr uint16_t SwapRB555(uint16_t v) {
  return static_cast<uint16_t>((v & 0x83E0) | ((v & 0x7C00) >> 10) | ((v & 0x1F) << 10));
}
// Green stays in place under 0x07E0, the six bits 5-10. The 555 form keeps 0x83E0 instead: five
// green bits and the spare bit 15, which survives the exchange.
constexpr uint16_t SwapRB565(uint16_t v) {
  return static_cast<uint16_t>((v & 0x07E0) | ((v & 0xF800) >> 11) | ((v & 0x1F) << 11));
}
// Drops green's lowest bit and closes the gap: red and green move down by one, and the mask 0x7FE0
// removes the green bit that would otherwise land on blue's bit 4. White 0xFFFF becomes 0x7FFF,
// with bit 15 clear.
constexpr uint16_t To555(uint16_t w) { return static_cast<uint16_t>(((w >> 1) & 0x7FE0) | (w & 0x1F)); }
// Opens green to six bits again with a low bit of 0, and shifts the spare bit 15 out. White 0x7FFF
// therefore comes back as 0xFFDF, not 0xFFFF: a trip through 555 costs one bit of green.
constexpr uint16_t From555(uint16_t p) { return static_cast<uint16_t>(((p << 1) & 0xFFC0) | (p & 0x1F)); }

}  // namespace

// The order of steps matters: first narrow to 555, then exchange red and blue, then swap the
// bytes. The field masks only fit a word in its normal byte order, so the byte swap has to be the
// last step on the way out.
uint16_t Rgb565ToPixel16(int32_t format, uint16_t w) {
  switch (format) {
    case PIXFMT_RGB555: return To555(w);
    case PIXFMT_BGR555: return SwapRB555(To555(w));
    case PIXFMT_RGB555_SWAPPED: return Swap16(To555(w));
    case PIXFMT_BGR555_SWAPPED: return Swap16(SwapRB555(To555(w)));
    case PIXFMT_BGR565: return SwapRB565(w);
    case PIXFMT_RGB565_SWAPPED: return Swap16(w);
    case PIXFMT_BGR565_SWAPPED: return Swap16(SwapRB565(w));
    default: return w;
  }
}

// Undoes the steps of Rgb565ToPixel16 in reverse order: bytes first, then the field exchange, then
// the widening to 565. A new layout needs a case in both functions and in the templates ToRgb565
// and FromRgb565, which hold the same chains for a layout fixed at compile time.
uint16_t Pixel16ToRgb565(int32_t format, uint16_t p) {
  switch (format) {
    case PIXFMT_RGB555: return From555(p);
    case PIXFMT_BGR555: return From555(SwapRB555(p));
    case PIXFMT_RGB555_SWAPPED: return From555(Swap16(p));
    case PIXFMT_BGR555_SWAPPED: return From555(SwapRB555(Swap16(p)));
    case PIXFMT_BGR565: return SwapRB565(p);
    case PIXFMT_RGB565_SWAPPED: return Swap16(p);
    case PIXFMT_BGR565_SWAPPED: return SwapRB565(Swap16(p));
    default: return p;
  }
}

namespace {

// Walks the bits of a mask row, most significant first.
struct MaskBits {
  // The byte that holds the next bit. After the last bit of a byte it already points to the
  // following one, but that byte is not read before the next call, so a row that ends on a byte
  // boundary is not overrun.
  const uint8_t* byte;
  uint32_t bit;
  MaskBits(const uint8_t* row, int32_t start) : byte(row + (start >> 3)), bit(0x80u >> (start & 7)) {}
  // Returns the current bit and moves on by one. It has to be called once for each pixel, used or
  // not, or the bits drift away from the pixels. A start of 10 begins at byte 1 with the bit 0x20.
  bool Next() {
    const bool set = (*byte & bit) != 0;
    bit >>= 1;
    if (bit == 0) {
      bit = 0x80;
      ++byte;
    }
    return set;
  }
};

// The pitch counts elements of T: pixels for colour rows, bytes for planes. The row is widened
// before the multiplication so that a large image does not overflow 32 bits.
template <class T>
T* At(T* base, int32_t x, int32_t y, int32_t pitch) {
  return base + static_cast<intptr_t>(y) * pitch + x;
}

// Also keeps negative sides away from the casts to size_t further down, where -1 would turn into a
// huge count.
inline bool Empty(int32_t w, int32_t h) { return w <= 0 || h <= 0; }

// Runs `op(working)` -> working over each pixel, converting through the
// layout unless it is the working layout itself.
template <class Op>
void ForEach32(uint32_t* pixels, int32_t w, int32_t h, int32_t pitch, int32_t format, Op op) {
  // The working layout gets its own loop without conversion, and there `op` sees the alpha byte of
  // the pixel. In the converted layouts it sees 0 in that byte, and whatever it returns there is
  // dropped on the way back.
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* p = pixels + static_cast<intptr_t>(y) * pitch;
    if (format == PIXFMT_BGRA32) {
      for (int32_t x = 0; x < w; ++x) p[x] = op(p[x]);
    } else {
      for (int32_t x = 0; x < w; ++x) p[x] = ArgbToPixel32(format, op(Pixel32ToArgb(format, p[x])));
    }
  }
}

// As ForEach32, with RGB565 as the working layout. In the 555 layouts a pixel loses its spare bit
// even when `op` returns its argument unchanged, because the conversions do not carry it.
template <class Op>
void ForEach16(uint16_t* pixels, int32_t w, int32_t h, int32_t pitch, int32_t format, Op op) {
  for (int32_t y = 0; y < h; ++y) {
    uint16_t* p = pixels + static_cast<intptr_t>(y) * pitch;
    if (format == PIXFMT_RGB565) {
      for (int32_t x = 0; x < w; ++x) p[x] = op(p[x]);
    } else {
      for (int32_t x = 0; x < w; ++x) p[x] = Rgb565ToPixel16(format, op(Pixel16ToRgb565(format, p[x])));
    }
  }
}

}  // namespace

// --- Key colour and replacement ------------------------------------------------

void MaskFromKey32(const uint32_t* pixels, uint8_t* mask, int32_t width, int32_t height, BytePitch maskPitch,
                   uint32_t key, PixelPitch pitch, uint32_t compareMask) {
  // The result has a 0 bit where the pixel matches the key and a 1 bit elsewhere, counted from bit
  // 0 of each mask row. Bits past the width in the last byte keep their values.
  if (Empty(width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* p = pixels + static_cast<intptr_t>(y) * pitch.pixels;
    uint8_t* m = mask + static_cast<intptr_t>(y) * maskPitch.bytes;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
      // Only the pixel is masked, not the key. A key with a bit outside compareMask can match no
      // pixel, and the whole rectangle would come out as set bits.
      if ((p[x] & compareMask) == key)
        m[x >> 3] &= static_cast<uint8_t>(~bit);
      else
        m[x >> 3] |= bit;
    }
  }
}

// Compares the full 16-bit word, so in a 555 layout a differing spare bit is enough to make a
// pixel count as not the key.
void MaskFromKey16(const uint16_t* pixels, uint8_t* mask, int32_t width, int32_t height, BytePitch maskPitch,
                   uint16_t key, PixelPitch pitch) {
  if (Empty(width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    const uint16_t* p = pixels + static_cast<intptr_t>(y) * pitch.pixels;
    uint8_t* m = mask + static_cast<intptr_t>(y) * maskPitch.bytes;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
      if (p[x] == key)
        m[x >> 3] &= static_cast<uint8_t>(~bit);
      else
        m[x >> 3] |= bit;
    }
  }
}

// The list is pairs of search value and replacement, ended by a search value of 0xFFFFFFFF, which
// therefore cannot be searched for. Order counts: with 1 to 2 followed by 2 to 3, a pixel 1 ends
// as 3; with the pairs the other way round it ends as 2. A match replaces the whole word,
// including bits outside compareMask.
void ReplaceColors32(int32_t width, int32_t height, const uint32_t* pairs, uint32_t* pixels, PixelPitch pitch,
                     uint32_t compareMask) {
  if (Empty(width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* p = pixels + static_cast<intptr_t>(y) * pitch.pixels;
    for (int32_t x = 0; x < width; ++x) {
      // Re-read for every pair: a replacement can be replaced again.
      for (const uint32_t* pr = pairs; pr[0] != 0xFFFFFFFFu; pr += 2)
        if ((p[x] & compareMask) == pr[0]) p[x] = pr[1];
    }
  }
}

// The end of the list is tested on all 32 bits before the search value is cut to 16. That keeps
// the pixel 0xFFFF searchable, as long as it is stored as 0x0000FFFF. Replacements chain from pair
// to pair as in the 32-bit form.
void ReplaceColors16(int32_t width, int32_t height, const uint32_t* pairs, uint16_t* pixels,
                     PixelPitch pitch) {
  if (Empty(width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    uint16_t* p = pixels + static_cast<intptr_t>(y) * pitch.pixels;
    for (int32_t x = 0; x < width; ++x)
      for (const uint32_t* pr = pairs; pr[0] != 0xFFFFFFFFu; pr += 2)
        if (p[x] == static_cast<uint16_t>(pr[0])) p[x] = static_cast<uint16_t>(pr[1]);
  }
}

// --- Grey -------------------------------------------------------------------------

void GrayKernel32(uint32_t* pixels, int32_t width, int32_t height, int32_t format, PixelPitch pitch,
                  int twoTone) {
  if (Empty(width, height)) return;
  // Each result has a top byte of 0, so in the working layout, too, the old alpha byte is gone
  // afterwards. With twoTone a grey of 128 still becomes black and 129 is the first to become
  // white.
  ForEach32(pixels, width, height, pitch.pixels, format, [twoTone](uint32_t c) -> uint32_t {
    const uint32_t g = GreyOf(Red32(c), Green32(c), Blue32(c));
    if (twoTone) return g < 129 ? 0u : 0xFFFFFFu;
    return (g << 16) | (g << 8) | g;
  });
}

void GrayKernel16(uint16_t* pixels, int32_t width, int32_t height, int32_t format, PixelPitch pitch,
                  int twoTone) {
  if (Empty(width, height)) return;
  // The lambda returns RGB565 and ForEach16 brings it into the layout, so the two-tone white
  // 0xFFFF is stored as 0x7FFF in a plain 555 layout.
  ForEach16(pixels, width, height, pitch.pixels, format, [twoTone](uint16_t c) -> uint16_t {
    const uint32_t g = GreyOf(Red16(c), Green16(c), Blue16(c));
    if (twoTone) return g < 129 ? 0 : 0xFFFF;
    return Pack565(g, g, g);
  });
}

// --- Flip ---------------------------------------------------------------------------

void FlipKernel(const FlipRecord& r) {
  // Direction 0 exchanges top and bottom, any other value left and right. Pixels, mask and alpha
  // plane are each optional and are flipped together, so that they still describe the same
  // picture.
  const int32_t w = r.width, h = r.height;
  if (Empty(w, h)) return;
  const int bpp = r.bytesPerPixel;
  const bool colour = r.pixels != nullptr && (bpp == 2 || bpp == 4);
  if (r.direction == 0) {
    // Half the height is enough, since each step exchanges a pair of rows: with h = 5 the pairs
    // are 0 and 4, 1 and 3, and row 2 stays where it is.
    for (int32_t i = 0; i < h / 2; ++i) {
      const int32_t j = h - 1 - i;
      if (colour) {
        auto* base = static_cast<uint8_t*>(r.pixels);
        uint8_t* a = base + static_cast<intptr_t>(i) * r.pitch.pixels * bpp;
        uint8_t* b = base + static_cast<intptr_t>(j) * r.pitch.pixels * bpp;
        for (int32_t k = 0; k < w * bpp; ++k) std::swap(a[k], b[k]);
      }
      if (r.mask != nullptr) {
        uint8_t* a = r.mask + static_cast<intptr_t>(i) * r.maskPitch.bytes;
        uint8_t* b = r.mask + static_cast<intptr_t>(j) * r.maskPitch.bytes;
        // Mask rows are exchanged over the whole pitch, padding included; bit order inside a row
        // does not change in this direction. Pixel and alpha rows above and below move only their
        // width, which leaves their padding in place.
        for (int32_t k = 0; k < r.maskPitch.bytes; ++k) std::swap(a[k], b[k]);
      }
      if (r.alpha != nullptr) {
        uint8_t* a = r.alpha + static_cast<intptr_t>(i) * r.alphaPitch.bytes;
        uint8_t* b = r.alpha + static_cast<intptr_t>(j) * r.alphaPitch.bytes;
        for (int32_t k = 0; k < w; ++k) std::swap(a[k], b[k]);
      }
    }
    return;
  }
  for (int32_t y = 0; y < h; ++y) {
    if (colour && bpp == 4) {
      uint32_t* p = static_cast<uint32_t*>(r.pixels) + static_cast<intptr_t>(y) * r.pitch.pixels;
      for (int32_t j = 0; j < w / 2; ++j) std::swap(p[j], p[w - 1 - j]);
    } else if (colour) {
      uint16_t* p = static_cast<uint16_t*>(r.pixels) + static_cast<intptr_t>(y) * r.pitch.pixels;
      for (int32_t j = 0; j < w / 2; ++j) std::swap(p[j], p[w - 1 - j]);
    }
    if (r.alpha != nullptr) {
      uint8_t* a = r.alpha + static_cast<intptr_t>(y) * r.alphaPitch.bytes;
      for (int32_t j = 0; j < w / 2; ++j) std::swap(a[j], a[w - 1 - j]);
    }
    // The scratch buffer needs room for (w + 7) / 8 bytes. Without one the mask keeps its old
    // bits.
    if (r.mask != nullptr && r.scratch != nullptr) {
      // Mirror over the real width so the bits stay under their
      // pixels; the padding bits beyond the width keep their values.
      uint8_t* m = r.mask + static_cast<intptr_t>(y) * r.maskPitch.bytes;
      // The mirror reads from this copy because the row is rewritten from the left while its
      // source bits come from the right; in place, the second half would read bits already
      // replaced. With w = 10, bit 0 comes from s = 9, which is bit 0x40 of scratch byte 1.
      std::memcpy(r.scratch, m, static_cast<size_t>((w + 7) >> 3));
      for (int32_t j = 0; j < w; ++j) {
        const int32_t s = w - 1 - j;
        const bool set = (r.scratch[s >> 3] & (0x80u >> (s & 7))) != 0;
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (j & 7));
        if (set)
          m[j >> 3] |= bit;
        else
          m[j >> 3] &= static_cast<uint8_t>(~bit);
      }
    }
  }
}

// --- Inversion ------------------------------------------------------------------------

void InvertPixels32(uint32_t* pixels, int32_t width, int32_t height, PixelPitch pitch) {
  // Inverting the bits of a byte gives 255 minus its value, which is the same in any byte order,
  // so no layout is needed. The alpha or spare byte is inverted as well, and a second call
  // restores the pixels exactly.
  if (Empty(width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* p = pixels + static_cast<intptr_t>(y) * pitch.pixels;
    for (int32_t x = 0; x < width; ++x) p[x] = ~p[x];
  }
}

void InvertPixels16(uint16_t* pixels, int32_t width, int32_t height, PixelPitch pitch) {
  if (Empty(width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    uint16_t* p = pixels + static_cast<intptr_t>(y) * pitch.pixels;
    // A field of n bits turns into its maximum minus its value, wherever the layout puts it. The
    // complement is computed as int, hence the cast back to 16 bits.
    for (int32_t x = 0; x < width; ++x) p[x] = static_cast<uint16_t>(~p[x]);
  }
}

// Treats the rows as one run of rows times bytesPerRow bytes, so any padding inside the pitch is
// inverted too. For a bit mask this flips each pixel's bit, eight at a time.
void InvertPlane(uint8_t* plane, int32_t rows, BytePitch bytesPerRow) {
  if (Empty(rows, bytesPerRow.bytes)) return;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(bytesPerRow.bytes);
  for (size_t i = 0; i < n; ++i) plane[i] = static_cast<uint8_t>(~plane[i]);
}

// --- Blended fill and mix -----------------------------------------------------------------

namespace {
// Declared ahead of its definition further down, as the two fills here already use it. The unnamed
// namespaces of a translation unit are one and the same, so both places mean the same function.
void MixRowToward32(const uint32_t* a, uint32_t k, uint32_t* out, int32_t width, uint32_t f, uint32_t keep);
}  // namespace

void FillBlend32(const FillRecord& r) {
  if (Empty(r.width, r.height)) return;
  const int32_t level = r.level;
  // The byte-wise path holds for these levels only: the weights are f and 256 - f, and a level
  // such as 300 would make the second one wrap. Other levels go through the signed Blend of the
  // lambda below.
  if (level >= 0 && level <= 255) {
    // c + ((level (K - c)) >> 8) on the bytes of the layout, K the colour in it.
    const uint32_t k = ArgbToPixel32(r.format, r.color & 0xFFFFFF);
    const auto f = static_cast<uint32_t>(level);
    const uint32_t keep = MixKeepMask32(r.format);
    uint32_t* base = At(static_cast<uint32_t*>(r.pixels), r.x, r.y, r.pitch.pixels);
    for (int32_t y = 0; y < r.height; ++y) {
      uint32_t* p = base + static_cast<intptr_t>(y) * r.pitch.pixels;
      // Source and target are the same row, which works because the row function loads each group
      // of pixels before it stores it. At level 255 the weights are 255 and 1, so a channel going
      // from 0 to 255 ends at (255 * 255) >> 8 = 254, not quite the colour.
      MixRowToward32(p, k, p, r.width, f, keep);
    }
    return;
  }
  const int32_t kr = Red32(r.color), kg = Green32(r.color), kb = Blue32(r.color);
  uint32_t* base = At(static_cast<uint32_t*>(r.pixels), r.x, r.y, r.pitch.pixels);
  // The lambda works in 0xAARRGGBB, so the colour is split there and not first turned into a pixel
  // of the layout as in the path above.
  ForEach32(base, r.width, r.height, r.pitch.pixels, r.format, [=](uint32_t c) -> uint32_t {
    return Pack32(Blend(Red32(c), kr, level), Blend(Green32(c), kg, level), Blend(Blue32(c), kb, level));
  });
}

// `from` points at the pixel that belongs to the rectangle's first corner; r.x and r.y apply to
// the target alone. Unlike FillBlend32, levels outside 0..255 are pulled to the nearest end.
void FillBlend32From(const FillRecord& r, const uint32_t* from, PixelPitch fromPitch) {
  if (Empty(r.width, r.height)) return;
  const auto f = static_cast<uint32_t>(std::clamp(r.level, 0, 255));
  const uint32_t k = ArgbToPixel32(r.format, r.color & 0xFFFFFF), keep = MixKeepMask32(r.format);
  uint32_t* base = At(static_cast<uint32_t*>(r.pixels), r.x, r.y, r.pitch.pixels);
  for (int32_t y = 0; y < r.height; ++y) {
    const uint32_t* a = from + static_cast<intptr_t>(y) * fromPitch.pixels;
    uint32_t* o = base + static_cast<intptr_t>(y) * r.pitch.pixels;
    // At level 0 the source words are copied whole, so bits that the keep mask would clear
    // survive. As this is a memcpy, source and target rows must not overlap.
    if (f == 0)
      std::memcpy(o, a, static_cast<size_t>(r.width) * 4);
    else
      MixRowToward32(a, k, o, r.width, f, keep);
  }
}

namespace {
// Chooses the template for the record's format; declared early because both 16-bit fills call it
// before its definition.
void FadeRows16(const FillRecord& r, const uint16_t* from, PixelPitch fromPitch);
}  // namespace

void FillBlend16(const FillRecord& r) {
  if (Empty(r.width, r.height)) return;
  const int32_t level = r.level;
  uint16_t* base = At(static_cast<uint16_t*>(r.pixels), r.x, r.y, r.pitch.pixels);
  if (level >= 0 && level <= 255) {
    // The target doubles as the source, with the same pitch, so the fade happens in place.
    FadeRows16(r, base, r.pitch);
    return;
  }
  // The colour is an RGB565 word whatever the layout of the pixels, and ForEach16 hands its lambda
  // RGB565 too, so the channels can be blended directly.
  const uint16_t k = static_cast<uint16_t>(r.color);
  const int32_t kr = Red16(k), kg = Green16(k), kb = Blue16(k);
  ForEach16(base, r.width, r.height, r.pitch.pixels, r.format, [=](uint16_t c) -> uint16_t {
    return Pack565(Blend(Red16(c), kr, level), Blend(Green16(c), kg, level), Blend(Blue16(c), kb, level));
  });
}

void FillBlend16From(const FillRecord& r, const uint16_t* from, PixelPitch fromPitch) {
  if (Empty(r.width, r.height)) return;
  if (std::clamp(r.level, 0, 255) != 0) {
    // Fade16 takes its level from the record and needs it in 0..255, so the clamped value travels
    // in a copy; the caller's record stays as it was.
    FillRecord clamped = r;
    clamped.level = std::clamp(r.level, 0, 255);
    FadeRows16(clamped, from, fromPitch);
    return;
  }
  // Level 0 is a copy: the pixels as they stand, spare bits included.
  uint16_t* base = At(static_cast<uint16_t*>(r.pixels), r.x, r.y, r.pitch.pixels);
  for (int32_t y = 0; y < r.height; ++y)
    std::memcpy(base + static_cast<intptr_t>(y) * r.pitch.pixels,
                from + static_cast<intptr_t>(y) * fromPitch.pixels, static_cast<size_t>(r.width) * 2);
}

namespace {

// Rows of MixPixel32: eight channels at a time on 16-bit lanes.
void MixRow32(const uint32_t* a, const uint32_t* b, uint32_t* out, int32_t width, uint32_t f, uint32_t keep) {
  // The weights add up to 256, not 255, so the division is a plain shift by 8. The largest sum is
  // 255 * 256 = 65280, which still fits an unsigned 16-bit lane, and f = 0 gives back the first
  // pixel's channels exactly.
  const uint32_t g = 256 - f;
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i gv = _mm_set1_epi16(static_cast<int16_t>(g)), fv = _mm_set1_epi16(static_cast<int16_t>(f));
  const __m128i kv = _mm_set1_epi32(static_cast<int32_t>(keep));
  for (; x + 4 <= width; x += 4) {
    const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    // Interleaving with zero widens eight bytes to eight 16-bit lanes: the low half holds pixels 0
    // and 1, the high half 2 and 3. The products stay below 65536, so the low 16 bits kept by
    // mullo are the full product although the instruction counts as signed.
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(av, zero), gv),
                                                    _mm_mullo_epi16(_mm_unpacklo_epi8(bv, zero), fv)),
                                      8);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(av, zero), gv),
                                                    _mm_mullo_epi16(_mm_unpackhi_epi8(bv, zero), fv)),
                                      8);
    // After the shift each lane is at most 255, so the saturating pack changes no value. The keep
    // mask then clears the bits it does not hold, as MixPixel32 is told to do in the tail. Loads
    // and stores accept any alignment.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_and_si128(_mm_packus_epi16(lo, hi), kv));
  }
#endif
  // Takes the last 0 to 3 pixels, or the whole row without SSE2. It must give the same values as
  // the vector step, or a seam would show near the right edge.
  for (; x < width; ++x) out[x] = MixPixel32(a[x], b[x], g, f, keep);
}

// MixRow32 with every pixel of the second the same.
void MixRowToward32(const uint32_t* a, uint32_t k, uint32_t* out, int32_t width, uint32_t f, uint32_t keep) {
  // Same weights as MixRow32; `a` and `out` may be the same row.
  const uint32_t g = 256 - f;
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i gv = _mm_set1_epi16(static_cast<int16_t>(g));
  const __m128i kv = _mm_set1_epi32(static_cast<int32_t>(keep));
  // The colour's share is the same for every pixel: worked out once.
  const __m128i kf = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int32_t>(k)), zero),
                                     _mm_set1_epi16(static_cast<int16_t>(f)));
  for (; x + 4 <= width; x += 4) {
    const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    // The repeated colour fills all four pixels of its register, so the low and high halves would
    // widen to the same lanes, and one precomputed `kf` serves both.
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(av, zero), gv), kf), 8);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(av, zero), gv), kf), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_and_si128(_mm_packus_epi16(lo, hi), kv));
  }
#endif
  for (; x < width; ++x) out[x] = MixPixel32(a[x], k, g, f, keep);
}

// 16-bit layouts: the conversions inlined for one layout chosen per call.
template <int32_t Format>
constexpr uint16_t ToRgb565(uint16_t p) {
  // The conversion chains of Pixel16ToRgb565, with the layout known at compile time so that one
  // chain is left in the loop. Scalar tails and vector steps both depend on these chains agreeing
  // with the run-time converters.
  if constexpr (Format == PIXFMT_RGB555) return From555(p);
  if constexpr (Format == PIXFMT_BGR555) return From555(SwapRB555(p));
  if constexpr (Format == PIXFMT_RGB555_SWAPPED) return From555(Swap16(p));
  if constexpr (Format == PIXFMT_BGR555_SWAPPED) return From555(SwapRB555(Swap16(p)));
  if constexpr (Format == PIXFMT_BGR565) return SwapRB565(p);
  if constexpr (Format == PIXFMT_RGB565_SWAPPED) return Swap16(p);
  if constexpr (Format == PIXFMT_BGR565_SWAPPED) return SwapRB565(Swap16(p));
  return p;
}
template <int32_t Format>
constexpr uint16_t FromRgb565(uint16_t w) {
  // Mirrors Rgb565ToPixel16 step for step; the byte swap again comes last.
  if constexpr (Format == PIXFMT_RGB555) return To555(w);
  if constexpr (Format == PIXFMT_BGR555) return SwapRB555(To555(w));
  if constexpr (Format == PIXFMT_RGB555_SWAPPED) return Swap16(To555(w));
  if constexpr (Format == PIXFMT_BGR555_SWAPPED) return Swap16(SwapRB555(To555(w)));
  if constexpr (Format == PIXFMT_BGR565) return SwapRB565(w);
  if constexpr (Format == PIXFMT_RGB565_SWAPPED) return Swap16(w);
  if constexpr (Format == PIXFMT_BGR565_SWAPPED) return Swap16(SwapRB565(w));
  return w;
}

template <int32_t Format>
inline uint16_t MixPixel16(uint16_t p1, uint16_t p2, int32_t f) {
  // Both pixels go to RGB565, are blended channel by channel on 8-bit values, and are packed and
  // converted back. Mixing the packed words directly would let one field carry into the next. The
  // spare bit of a 555 pixel is lost on the way.
  const uint16_t c1 = ToRgb565<Format>(p1), c2 = ToRgb565<Format>(p2);
  return FromRgb565<Format>(Pack565(static_cast<uint32_t>(Blend(Red16(c1), Red16(c2), f)),
                                    static_cast<uint32_t>(Blend(Green16(c1), Green16(c2), f)),
                                    static_cast<uint32_t>(Blend(Blue16(c1), Blue16(c2), f))));
}

#if defined(__SSE2__)
// MixPixel16 on eight pixels (16-bit lanes). Each channel is mixed on its
// own, so red and blue trading places changes nothing: the BGR layouts mix
// as their RGB twins, and the byte-swapped ones between two byte swaps. A
// channel is widened to 8 bits as Red16 & co. do (a 5-bit one through the
// 565 round trip too: its value << 3), and Blend(c, k, f) is exactly
// (c (256 - f) + k f) >> 8: at most 252 * 256, so the sum fits a lane
// unsigned and the logical shift gives the scalar kernel's value.
inline __m128i Lanes16(uint16_t v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
// Ands each lane with the same 16-bit constant; the split and join below use it to cut out one
// field from eight pixels at once.
inline __m128i And16(__m128i v, uint16_t m) { return _mm_and_si128(v, Lanes16(m)); }
inline __m128i Or3(__m128i a, __m128i b, __m128i c) { return _mm_or_si128(_mm_or_si128(a, b), c); }
// Exchanges the two bytes of each lane. The shifts are logical, so a set top bit does not smear
// into the upper byte.
inline __m128i Swap16x8(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }

// Layouts whose words need their bytes exchanged before the field masks fit, and again after
// packing.
template <int32_t Format>
constexpr bool kSwapped16 = Format == PIXFMT_RGB555_SWAPPED || Format == PIXFMT_BGR555_SWAPPED ||
                            Format == PIXFMT_RGB565_SWAPPED || Format == PIXFMT_BGR565_SWAPPED;
// Layouts with five bits of green. Together with kSwapped16 this is all the vector code has to
// know about a layout, since the order of red and blue does not affect a mix.
template <int32_t Format>
constexpr bool kFive16 = Format == PIXFMT_RGB555 || Format == PIXFMT_BGR555 ||
                         Format == PIXFMT_RGB555_SWAPPED || Format == PIXFMT_BGR555_SWAPPED;

// Eight pixels of the layout as 8-bit channel values in 16-bit lanes, as
// Red16 & co. give them after the 565 round trip, the high field first
// (blue in the BGR layouts).
template <int32_t Format>
inline void Split16x8(__m128i p, __m128i* r, __m128i* g, __m128i* b) {
  // The byte swap comes first, because the shifts below expect the fields in one piece. Each field
  // ends at the top of an 8-bit value: in 555 the high field at bits 10-14 moves down by 7 to bits
  // 3-7, so 0x7C00 gives 0xF8. Green of 565 ends at bits 2-7 and reaches 252.
  if constexpr (kSwapped16<Format>) p = Swap16x8(p);
  if constexpr (kFive16<Format>) {
    *r = And16(_mm_srli_epi16(p, 7), 0xF8);
    *g = And16(_mm_srli_epi16(p, 2), 0xF8);
    *b = And16(_mm_slli_epi16(p, 3), 0xF8);
  } else {
    *r = _mm_srli_epi16(And16(p, 0xF800), 8);
    *g = _mm_srli_epi16(And16(p, 0x07E0), 3);
    *b = And16(_mm_slli_epi16(p, 3), 0xFF);
  }
}

// The channels packed back as Pack565 and the layout's converter do.
template <int32_t Format>
inline __m128i Join16x8(__m128i r, __m128i g, __m128i b) {
  // Low channel bits are cut off, not rounded. The masks on the high and green fields keep those
  // bits from sliding into the neighbouring field; the lowest field needs none, as the shift by 3
  // drops them and a lane of at most 255 leaves 31 or less.
  __m128i out;
  if constexpr (kFive16<Format>)
    out = Or3(_mm_slli_epi16(And16(r, 0xF8), 7), _mm_slli_epi16(And16(g, 0xF8), 2), _mm_srli_epi16(b, 3));
  else
    out = Or3(_mm_slli_epi16(And16(r, 0xF8), 8), _mm_slli_epi16(And16(g, 0xFC), 3), _mm_srli_epi16(b, 3));
  if constexpr (kSwapped16<Format>) out = Swap16x8(out);
  return out;
}

template <int32_t Format>
__m128i MixPixels16x8(__m128i p1, __m128i p2, __m128i gv, __m128i fv) {
  // The same weighting as in MixPixel16, done in unsigned lanes. It needs gv + fv = 256 in each
  // lane, and a plain logical shift is right because the sums are not negative.
  auto mix = [&](__m128i x1, __m128i x2) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(x1, gv), _mm_mullo_epi16(x2, fv)), 8);
  };
  __m128i r1, g1, b1, r2, g2, b2;
  Split16x8<Format>(p1, &r1, &g1, &b1);
  Split16x8<Format>(p2, &r2, &g2, &b2);
  return Join16x8<Format>(mix(r1, r2), mix(g1, g2), mix(b1, b2));
}

// Eight pixels blended toward one colour: (c (256 - f) + k f) >> 8 per
// channel, the colour's shares k f given (the same for every pixel).
template <int32_t Format>
__m128i FadePixels16x8(__m128i p, __m128i gv, __m128i kr, __m128i kg, __m128i kb) {
  // Differs from MixPixels16x8 in that the second operand arrives already multiplied, which saves
  // three multiplications for each group. The shares must be given in field order, high field
  // first.
  __m128i r, g, b;
  Split16x8<Format>(p, &r, &g, &b);
  auto fade = [&](__m128i c, __m128i k) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(c, gv), k), 8);
  };
  return Join16x8<Format>(fade(r, kr), fade(g, kg), fade(b, kb));
}
#endif

// A row of MixPixel16, eight pixels a step where SSE2 is there.
template <int32_t Format>
void MixRow16(const uint16_t* a, const uint16_t* b, uint16_t* out, int32_t width, int32_t f) {
  int32_t x = 0;
#if defined(__SSE2__)
  // f has to lie in 0..255; the callers clamp it. Both weights are spread over all lanes once for
  // the row.
  const __m128i gv = Lanes16(static_cast<uint16_t>(256 - f)), fv = Lanes16(static_cast<uint16_t>(f));
  for (; x + 8 <= width; x += 8) {
    const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), MixPixels16x8<Format>(av, bv, gv, fv));
  }
#endif
  // Finishes the last 0 to 7 pixels through the scalar conversions, with results equal to the
  // vector step.
  for (; x < width; ++x) out[x] = MixPixel16<Format>(a[x], b[x], f);
}

// The rows of a mix, `row(a, b, out, y)` for each; the mask case picked once.
template <class P, class Whole, class One>
void MixRows(const MixRecord& r, P* out, PixelPitch outPitch, int32_t width, int32_t height,
             PixelPitch firstPitch, PixelPitch secondPitch, BytePitch maskPitch, Whole whole, One one) {
  // `whole` mixes a full row and `one` a single pixel. Under a mask, a set bit takes the mixed
  // pixel and a clear bit the pixel of the second image; first, second, output and mask each
  // advance by their own pitch.
  for (int32_t y = 0; y < height; ++y) {
    const P* a = static_cast<const P*>(r.first) + static_cast<intptr_t>(y) * firstPitch.pixels;
    const P* b = static_cast<const P*>(r.second) + static_cast<intptr_t>(y) * secondPitch.pixels;
    P* o = out + static_cast<intptr_t>(y) * outPitch.pixels;
    if (r.mask == nullptr) {
      whole(a, b, o);
      continue;
    }
    // Each mask row starts anew at the same bit offset, so rows do not run on from one another.
    MaskBits bits(r.mask + static_cast<intptr_t>(y) * maskPitch.bytes, r.maskStartBit);
    // When the output is the second image itself, pixels under a clear bit already hold the right
    // value and are not written. With a separate output they have to be copied, or it would keep
    // old contents there.
    if (o == b) {
      for (int32_t x = 0; x < width; ++x)
        if (bits.Next()) o[x] = one(a[x], b[x]);
    } else {
      for (int32_t x = 0; x < width; ++x) o[x] = bits.Next() ? one(a[x], b[x]) : b[x];
    }
  }
}

template <int32_t Format>
void Mix16(const MixRecord& r, uint16_t* out, PixelPitch outPitch, int32_t width, int32_t height, int32_t f,
           PixelPitch firstPitch, PixelPitch secondPitch, BytePitch maskPitch) {
  // Both callbacks use the same template, so masked and unmasked pixels come out alike for equal
  // input.
  auto one = [f](uint16_t p1, uint16_t p2) { return MixPixel16<Format>(p1, p2, f); };
  MixRows<uint16_t>(
      r, out, outPitch, width, height, firstPitch, secondPitch, maskPitch,
      [&](const uint16_t* a, const uint16_t* b, uint16_t* o) { MixRow16<Format>(a, b, o, width, f); }, one);
}

// FillBlend16's pixel: the layout's pixel blended toward the RGB565 colour k.
template <int32_t Format>
inline uint16_t FadePixel16(uint16_t p, int32_t kr, int32_t kg, int32_t kb, int32_t level) {
  // The scalar partner of FadePixels16x8. Here red and blue are told apart properly by the
  // conversion to RGB565, so kr and kb are passed in their real order, not in field order.
  const uint16_t c = ToRgb565<Format>(p);
  return FromRgb565<Format>(Pack565(static_cast<uint32_t>(Blend(Red16(c), kr, level)),
                                    static_cast<uint32_t>(Blend(Green16(c), kg, level)),
                                    static_cast<uint32_t>(Blend(Blue16(c), kb, level))));
}

// Rows of `from` blended toward the record's colour into its rectangle,
// eight pixels a step where SSE2 is there. The level is 0..255.
template <int32_t Format>
void Fade16(const FillRecord& r, const uint16_t* from, PixelPitch fromPitch) {
  // Reads the colour as RGB565 in any layout. The target starts at the record's x and y, while
  // `from` already points at its first pixel; both may be the same memory with the same pitch.
  const uint16_t k = static_cast<uint16_t>(r.color);
  const int32_t kr = Red16(k), kg = Green16(k), kb = Blue16(k), f = r.level;
  uint16_t* base = At(static_cast<uint16_t*>(r.pixels), r.x, r.y, r.pitch.pixels);
#if defined(__SSE2__)
  // The lanes hold the channels where the layout keeps them: in the BGR
  // layouts the high field is blue.
  constexpr bool bgr = Format == PIXFMT_BGR555 || Format == PIXFMT_BGR555_SWAPPED ||
                       Format == PIXFMT_BGR565 || Format == PIXFMT_BGR565_SWAPPED;
  const __m128i gv = Lanes16(static_cast<uint16_t>(256 - f));
  // One channel's share is at most 252 * 255 = 64260 and fits an unsigned lane, so the cast loses
  // nothing. If red and blue were not exchanged here for the BGR layouts, the vector part of a row
  // would take the wrong tint while the tail stayed right.
  const __m128i krv = Lanes16(static_cast<uint16_t>((bgr ? kb : kr) * f));
  const __m128i kgv = Lanes16(static_cast<uint16_t>(kg * f));
  const __m128i kbv = Lanes16(static_cast<uint16_t>((bgr ? kr : kb) * f));
#endif
  for (int32_t y = 0; y < r.height; ++y) {
    const uint16_t* a = from + static_cast<intptr_t>(y) * fromPitch.pixels;
    uint16_t* o = base + static_cast<intptr_t>(y) * r.pitch.pixels;
    int32_t x = 0;
#if defined(__SSE2__)
    for (; x + 8 <= r.width; x += 8) {
      const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), FadePixels16x8<Format>(av, gv, krv, kgv, kbv));
    }
#endif
    // Up to 7 pixels remain on each row, and these use the unswapped channels.
    for (; x < r.width; ++x) o[x] = FadePixel16<Format>(a[x], kr, kg, kb, f);
  }
}

void FadeRows16(const FillRecord& r, const uint16_t* from, PixelPitch fromPitch) {
  switch (r.format) {
// Each line expands to one case that returns from its own template, so the layout is decided once
// for the whole rectangle and not per pixel. RGB565 and unknown formats share the default.
#define QZ_FADE16(F) \
  case F: return Fade16<F>(r, from, fromPitch);
    QZ_FADE16(PIXFMT_RGB555)
    QZ_FADE16(PIXFMT_BGR555)
    QZ_FADE16(PIXFMT_RGB555_SWAPPED)
    QZ_FADE16(PIXFMT_BGR555_SWAPPED)
    QZ_FADE16(PIXFMT_BGR565)
    QZ_FADE16(PIXFMT_RGB565_SWAPPED)
    QZ_FADE16(PIXFMT_BGR565_SWAPPED)
#undef QZ_FADE16
    default: return Fade16<PIXFMT_RGB565>(r, from, fromPitch);
  }
}

}  // namespace

void MixKernel32To(const MixRecord& r, void* out, PixelPitch outPitch, int32_t width, int32_t height,
                   int32_t level, int32_t format, PixelPitch firstPitch, PixelPitch secondPitch,
                   BytePitch maskPitch) {
  if (Empty(width, height)) return;
  // `level` is the share of the first image, and f the weight of the second. Level 255 gives f = 0
  // and the first image's channels exactly; level 0 gives f = 255, where the first still weighs 1
  // in 256: first 0 and second 255 mix to 254.
  const auto f = static_cast<uint32_t>(255 - std::clamp(level, 0, 255));
  const uint32_t g = 256 - f, keep = MixKeepMask32(format);
  MixRows<uint32_t>(
      r, static_cast<uint32_t*>(out), outPitch, width, height, firstPitch, secondPitch, maskPitch,
      [&](const uint32_t* a, const uint32_t* b, uint32_t* o) { MixRow32(a, b, o, width, f, keep); },
      [=](uint32_t a, uint32_t b) { return MixPixel32(a, b, g, f, keep); });
}

void MixKernel32(const MixRecord& r, int32_t width, int32_t height, int32_t level, int32_t format,
                 PixelPitch firstPitch, PixelPitch secondPitch, BytePitch maskPitch) {
  // Mixes into the second image. Passing it as the output makes MixRows take its in-place branch
  // when there is a mask.
  MixKernel32To(r, r.second, secondPitch, width, height, level, format, firstPitch, secondPitch, maskPitch);
}

void MixKernel16To(const MixRecord& r, void* out, PixelPitch outPitch, int32_t width, int32_t height,
                   int32_t level, int32_t format, PixelPitch firstPitch, PixelPitch secondPitch,
                   BytePitch maskPitch) {
  if (Empty(width, height)) return;
  // Same weighting as the 32-bit form, kept signed because Blend works with signed differences.
  const int32_t f = 255 - std::clamp(level, 0, 255);
  auto* o = static_cast<uint16_t*>(out);
  switch (format) {
#define QZ_MIX16(F) \
  case F: return Mix16<F>(r, o, outPitch, width, height, f, firstPitch, secondPitch, maskPitch);
    QZ_MIX16(PIXFMT_RGB555)
    QZ_MIX16(PIXFMT_BGR555)
    QZ_MIX16(PIXFMT_RGB555_SWAPPED)
    QZ_MIX16(PIXFMT_BGR555_SWAPPED)
    QZ_MIX16(PIXFMT_BGR565)
    QZ_MIX16(PIXFMT_RGB565_SWAPPED)
    QZ_MIX16(PIXFMT_BGR565_SWAPPED)
#undef QZ_MIX16
    default:
      return Mix16<PIXFMT_RGB565>(r, o, outPitch, width, height, f, firstPitch, secondPitch, maskPitch);
  }
}

void MixKernel16(const MixRecord& r, int32_t width, int32_t height, int32_t level, int32_t format,
                 PixelPitch firstPitch, PixelPitch secondPitch, BytePitch maskPitch) {
  // The second image is both operand and output, so its old pixels are gone afterwards, apart from
  // those under clear mask bits.
  MixKernel16To(r, r.second, secondPitch, width, height, level, format, firstPitch, secondPitch, maskPitch);
}

// --- Planes ----------------------------------------------------------------------------------

void PlaneFillMasked(const uint8_t* mask, int32_t maskStartBit, BytePitch maskPitch, uint8_t* plane,
                     int32_t planeX, int32_t planeY, BytePitch planePitch, int32_t width, int32_t height,
                     uint8_t value) {
  if (Empty(width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    // The mask begins at its own first row and start bit and is not shifted by planeX and planeY;
    // these place the rectangle in the plane only.
    MaskBits bits(mask + static_cast<intptr_t>(y) * maskPitch.bytes, maskStartBit);
    uint8_t* p = At(plane, planeX, planeY + y, planePitch.bytes);
    for (int32_t x = 0; x < width; ++x)
      if (bits.Next()) p[x] = value;
  }
}

void PlaneFillRect(uint8_t* plane, int32_t x, int32_t y, int32_t width, int32_t height, BytePitch pitch,
                   uint8_t value) {
  if (Empty(width, height)) return;
  for (int32_t j = 0; j < height; ++j)
    std::memset(At(plane, x, y + j, pitch.bytes), value, static_cast<size_t>(width));
}

void PlaneScale(const uint8_t* src, uint8_t* dst, int32_t level, int32_t width, int32_t height) {
  if (Empty(width, height)) return;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Dividing by 255 rather than shifting by 8 makes level 255 leave each byte unchanged. Level 128
  // turns 200 into 25600 / 255 = 100. Both planes are taken as width times height bytes without
  // padding, and a level in 0..255 keeps the result within a byte.
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>((level * src[i]) / 255);
}

void PlaneBlit(const BlitRecord& r) {
  if (Empty(r.width, r.height)) return;
  // Read as signed once, ahead of the rows; PlaneBlitByte then combines source byte, old target
  // byte and this value according to the mode.
  const int32_t v = static_cast<int32_t>(r.value);
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* s = At(r.src, r.srcX, r.srcY + y, r.srcPitch.bytes);
    uint8_t* d = At(r.dst, r.dstX, r.dstY + y, r.dstPitch.bytes);
    for (int32_t x = 0; x < r.width; ++x) d[x] = PlaneBlitByte(r.mode, s[x], d[x], v);
  }
}

void AlphaToMask(const uint8_t* alpha, BytePitch alphaPitch, uint8_t* mask, BytePitch maskPitch, int32_t x,
                 int32_t y, int32_t width, int32_t height, int32_t maskStartBit, int32_t operation) {
  if (Empty(width, height)) return;
  for (int32_t j = 0; j < height; ++j) {
    const uint8_t* a = At(alpha, x, y + j, alphaPitch.bytes);
    uint8_t* m = mask + static_cast<intptr_t>(j) * maskPitch.bytes;
    for (int32_t i = 0; i < width; ++i) {
      // The mask has its own bit offset, while x and y select the corner in the alpha plane only.
      // With maskStartBit 6, pixel 3 lands on bit 9, which is 0x40 of byte 1.
      const int32_t b = maskStartBit + i;
      uint8_t& byte = m[b >> 3];
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (b & 7));
      // A mask bit cannot hold partial coverage, so just 255 counts as set; an alpha of 254 is
      // treated like 0.
      const bool full = a[i] == 255;
      switch (operation) {
        case 0:
        // Operations 0 and 2 store the result in both directions and so replace the old bit, and 1
        // does the same inverted. Operations 3 and 5 touch the mask only where the alpha is full.
        case 2:
          if (full)
            byte |= bit;
          else
            byte &= static_cast<uint8_t>(~bit);
          break;
        case 1:
          if (full)
            byte &= static_cast<uint8_t>(~bit);
          else
            byte |= bit;
          break;
        case 3:
          if (full) byte ^= bit;
          break;
        case 5:
          if (full) byte |= bit;
          break;
        default: break;
      }
    }
  }
}

void CombineClipMask(const ClipMaskRecord& r) {
  if (Empty(r.width, r.height)) return;
  for (int32_t y = 0; y < r.height; ++y) {
    MaskBits clip(r.clip + static_cast<intptr_t>(y) * r.clipPitch.bytes, r.clipStartBit);
    uint8_t* d = r.dst + static_cast<intptr_t>(y) * r.dstPitch.bytes;
    // With an alpha target the clip acts as a gate: a set bit passes the source byte, a clear one
    // writes 0. The target is overwritten in full over the width.
    if (r.dstIsAlpha) {
      const uint8_t* s = r.srcAlpha + static_cast<intptr_t>(y) * r.srcPitch.bytes;
      for (int32_t x = 0; x < r.width; ++x) d[x] = clip.Next() ? s[x] : 0;
      continue;
    }
    const bool hasSrc = r.srcMask != nullptr;
    // Without a source mask the walker still needs some valid row to be built on, so it gets the
    // clip; its bits are not read in that case, and the target becomes a copy of the clip bits.
    MaskBits src(hasSrc ? r.srcMask + static_cast<intptr_t>(y) * r.srcPitch.bytes : r.clip,
                 hasSrc ? r.srcStartBit : 0);
    for (int32_t x = 0; x < r.width; ++x) {
      bool on = clip.Next();
      // The source walker is asked first on purpose. Written as `on && src.Next()`, the call would
      // be skipped at each clear clip bit and the source would fall behind by one pixel each time.
      if (hasSrc) on = src.Next() && on;
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
      if (on)
        d[x >> 3] |= bit;
      else
        d[x >> 3] &= static_cast<uint8_t>(~bit);
    }
  }
}

void MaskCombine(const uint8_t* src, int32_t srcStartBit, BytePitch srcPitch, uint8_t* dst,
                 int32_t dstStartBit, BytePitch dstPitch, int32_t width, int32_t height, int32_t mode) {
  // A mode outside 0..5 leaves the target untouched.
  if (Empty(width, height) || mode < 0 || mode > 5) return;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src != nullptr ? src + static_cast<intptr_t>(y) * srcPitch.bytes : nullptr;
    uint8_t* d = dst + static_cast<intptr_t>(y) * dstPitch.bytes;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t sb = srcStartBit + x, db = dstStartBit + x;
      // A missing source counts as all ones. Mode 3 then inverts the rectangle, mode 1 clears it,
      // and modes 0, 2 and 5 set it.
      const bool sv = s == nullptr || (s[sb >> 3] & (0x80u >> (sb & 7))) != 0;
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (db & 7));
      const bool dv = (d[db >> 3] & bit) != 0;
      bool out = dv;
      switch (mode) {
        // For single bits modes 0 and 5 give the same result. Both old bits are read before the
        // target is written, so source and target may be the same mask at the same offset.
        case 0: out = sv ? true : dv; break;
        case 1: out = sv ? false : dv; break;
        case 2: out = sv; break;
        case 3: out = dv != sv; break;
        case 4: out = dv && sv; break;
        case 5: out = dv || sv; break;
      }
      if (out)
        d[db >> 3] |= bit;
      else
        d[db >> 3] &= static_cast<uint8_t>(~bit);
    }
  }
}

void AlphaFromArgbRows(const uint32_t* src, PixelPitch srcPitch, uint8_t* plane, BytePitch planePitch,
                       int32_t width, int32_t height) {
  if (Empty(width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* s = src + static_cast<intptr_t>(y) * srcPitch.pixels;
    uint8_t* d = plane + static_cast<intptr_t>(y) * planePitch.bytes;
    // Takes bits 24-31 of the word, so the source has to be in the 0xAARRGGBB order; the colour
    // bytes are ignored.
    for (int32_t x = 0; x < width; ++x) d[x] = static_cast<uint8_t>(s[x] >> 24);
  }
}

// --- Coverage ---------------------------------------------------------------------------------

namespace {

// Gives CoverageBlit one set of names for both pixel sizes, so that its loop is written once. In
// and Out convert between the layout and the working colour, R, G and B read channels from it, and
// Pack builds it again.
template <int Bytes>
struct Working;
template <>
struct Working<4> {
  using Pixel = uint32_t;
  static uint32_t In(int32_t f, uint32_t p) { return f == PIXFMT_BGRA32 ? p : Pixel32ToArgb(f, p); }
  static uint32_t Out(int32_t f, uint32_t c) { return f == PIXFMT_BGRA32 ? c : ArgbToPixel32(f, c); }
  static int32_t R(uint32_t c) { return Red32(c); }
  static int32_t G(uint32_t c) { return Green32(c); }
  static int32_t B(uint32_t c) { return Blue32(c); }
  static uint32_t Pack(int32_t r, int32_t g, int32_t b) { return Pack32(r, g, b); }
};
template <>
struct Working<2> {
  using Pixel = uint16_t;
  static uint16_t In(int32_t f, uint16_t p) { return f == PIXFMT_RGB565 ? p : Pixel16ToRgb565(f, p); }
  // Takes 32 bits so that both a packed result and the record's colour field can be passed; for
  // 16-bit pixels only the low half, an RGB565 word, is used.
  static uint16_t Out(int32_t f, uint32_t c) {
    return f == PIXFMT_RGB565 ? static_cast<uint16_t>(c) : Rgb565ToPixel16(f, static_cast<uint16_t>(c));
  }
  static int32_t R(uint32_t c) { return Red16(static_cast<uint16_t>(c)); }
  static int32_t G(uint32_t c) { return Green16(static_cast<uint16_t>(c)); }
  static int32_t B(uint32_t c) { return Blue16(static_cast<uint16_t>(c)); }
  static uint32_t Pack(int32_t r, int32_t g, int32_t b) { return Pack565(r, g, b); }
};

template <int Bytes>
void CoverageBlit(const CoverageRecord& r) {
  using W = Working<Bytes>;
  using Pixel = typename W::Pixel;
  if (Empty(r.width, r.height)) return;
  const int32_t f = r.format, op = r.opacity;
  for (int32_t y = 0; y < r.height; ++y) {
    Pixel* d = At(static_cast<Pixel*>(r.dst), r.dstX, r.dstY + y, r.dstPitch.pixels);
    // The alpha plane starts at the rectangle's own first row and pixel, so dstX and dstY are not
    // added here.
    uint8_t* da =
        r.dstAlpha != nullptr ? r.dstAlpha + static_cast<intptr_t>(y) * r.dstAlphaPitch.bytes : nullptr;
    const auto* cov8 = static_cast<const uint8_t*>(r.coverage) +
                       static_cast<intptr_t>(r.coverageY + y) * r.coveragePitch.bytes + r.coverageX;
    // Mode 3 has two coverage bytes per pixel, so the horizontal offset doubles while the pitch
    // stays in bytes. Both pointers are formed for each row, but the mode decides which one is
    // read.
    const auto* cov16 = static_cast<const uint8_t*>(r.coverage) +
                        static_cast<intptr_t>(r.coverageY + y) * r.coveragePitch.bytes +
                        static_cast<intptr_t>(r.coverageX) * 2;
    auto coverage16 = [cov16](int32_t x) {
      uint16_t v;
      // Read through memcpy because the byte pitch and offset need not leave the value on an even
      // address.
      std::memcpy(&v, cov16 + static_cast<intptr_t>(x) * 2, 2);
      return v;
    };
    const Pixel* img = r.image != nullptr ? At(static_cast<const Pixel*>(r.image), r.imageX, r.imageY + y,
                                               r.imagePitch.pixels)
                                          : nullptr;
    for (int32_t x = 0; x < r.width; ++x) {
      const uint32_t whole = r.mode == 3 ? coverage16(x) : cov8[x];
      int32_t a = r.mode == 3 ? static_cast<int32_t>(whole & 0xFF) : cov8[x];
      // Pixels without coverage are not touched at all. In mode 3 the full 16-bit value decides,
      // so a value with a low byte of 0 can still go on.
      if (r.mode == 3 ? whole == 0 : a == 0) continue;
      // With an image, the colour comes from the image pixel at the same place, converted from the
      // layout; mode 3 keeps to the record's single colour even then.
      const uint32_t k = (img != nullptr && r.mode != 3) ? W::In(f, img[x]) : r.color;
      switch (r.mode) {
        // Mode 0 treats coverage as on or off: any value other than 0 writes the colour in full.
        case 0: d[x] = W::Out(f, k); break;
        case 4:
          // Mode 4 has coverage in 64ths. Full coverage has to be caught first, since 64 * 4 = 256
          // would wrap to 0 in the scaling below and draw nothing. Values 1..63 become 4..252, so
          // 32 turns into 128, and continue as mode 1.
          if (a == 64) {
            d[x] = W::Out(f, k);
            break;
          }
          a = (a * 4) & 0xFF;
          if (a == 0) break;
          [[fallthrough]];
        case 1: {
          // Full coverage stores the colour directly, which saves reading and blending the old
          // pixel.
          if (a == 255) {
            d[x] = W::Out(f, k);
            break;
          }
          const uint32_t c = W::In(f, d[x]);
          d[x] = W::Out(f, W::Pack(BlendA(W::R(c), W::R(k), a), BlendA(W::G(c), W::G(k), a),
                                   BlendA(W::B(c), W::B(k), a)));
          break;
        }
        case 2:
        case 3: {
          // Modes 2 and 3 draw onto a target that has its own alpha plane; without one they leave
          // the pixels alone.
          if (da == nullptr) break;
          const int32_t dav = da[x];
          // An alpha of 0 means the pixel has no colour worth blending with, so the new one is
          // stored unmixed. Blending here would let leftover pixel values show at the edges.
          // Opacity and coverage then go into the alpha: 255 and 128 give 128.
          if (dav == 0) {
            da[x] = static_cast<uint8_t>((op * static_cast<int32_t>(whole)) / 255);
            d[x] = W::Out(f, k);
          } else {
            const uint32_t c = W::In(f, d[x]);
            d[x] = W::Out(f, W::Pack(BlendA(W::R(c), W::R(k), a), BlendA(W::G(c), W::G(k), a),
                                     BlendA(W::B(c), W::B(k), a)));
            // The alpha moves toward the coverage by the coverage itself, then is scaled by the
            // opacity. From dav = 64 with a = 128, the step is (64 * 128) >> 8 = 32, so 96 is
            // stored at opacity 255. Here dav is the value read before, so the order of the two
            // stores does not matter.
            da[x] = static_cast<uint8_t>((op * (dav + (((a - dav) * a) >> 8))) / 255);
          }
          break;
        }
        default: break;
      }
    }
  }
}

}  // namespace

#if defined(__SSE2__)
// One colour through an 8-bit coverage map (mode 1, layout 10), four pixels at
// a time; the same arithmetic as the scalar loop (see AlphaBlend32).
void CoverageRowSse2(uint32_t* d, const uint8_t* cov, int32_t width, uint32_t colour) {
  const __m128i kv = _mm_set1_epi32(static_cast<int>(colour));
  // Widened once for the row; low and high halves of the repeated colour are equal, so the same
  // lanes are passed twice to the blend.
  const __m128i k16 = _mm_unpacklo_epi8(kv, _mm_setzero_si128());
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    uint32_t a4;
    // Reads four coverage bytes as one word. Testing that word skips fully empty groups and stores
    // fully covered ones without a blend, which covers the long runs inside and around a shape.
    // Byte order does not matter, as both tests compare four equal bytes.
    std::memcpy(&a4, cov + x, 4);
    if (a4 == 0) continue;
    if (a4 == 0xFFFFFFFFu) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), kv);
      continue;
    }
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), BlendFourSse2(dv, kv, k16, k16, a4));
  }
  // Handles the last 0 to 3 pixels with the same three cases as the groups. Full coverage stores
  // the colour word as given, top byte included.
  for (; x < width; ++x) {
    const int32_t a = cov[x];
    if (a == 0) continue;
    if (a == 255) {
      d[x] = colour;
      continue;
    }
    const uint32_t c = d[x];
    d[x] = Pack32(BlendA(Red32(c), Red32(colour), a), BlendA(Green32(c), Green32(colour), a),
                  BlendA(Blue32(c), Blue32(colour), a));
  }
}
#endif

void CoverageBlit32(const CoverageRecord& r) {
#if defined(__SSE2__)
  // The fast rows work straight on 0xAARRGGBB words with one colour, so another layout, an image
  // source or another mode has to take the general loop.
  if (r.mode == 1 && r.format == PIXFMT_BGRA32 && r.image == nullptr) {
    if (Empty(r.width, r.height)) return;
    for (int32_t y = 0; y < r.height; ++y)
      CoverageRowSse2(At(static_cast<uint32_t*>(r.dst), r.dstX, r.dstY + y, r.dstPitch.pixels),
                      static_cast<const uint8_t*>(r.coverage) +
                          static_cast<intptr_t>(r.coverageY + y) * r.coveragePitch.bytes + r.coverageX,
                      r.width, r.color);
    return;
  }
#endif
  CoverageBlit<4>(r);
}

// Runs the general loop even where CoverageBlit32 would choose the SSE2 rows; both are meant to
// give the same pixels, so a change to the arithmetic of one has to be made in the other.
void CoverageBlit32Scalar(const CoverageRecord& r) { CoverageBlit<4>(r); }
void CoverageBlit16(const CoverageRecord& r) { CoverageBlit<2>(r); }

// --- Indexed and hold-and-modify rows ------------------------------------------------------------

void ExpandIndexed32(const uint8_t* indices, uint32_t* dst, const uint32_t* palette, int32_t width,
                     int32_t height, BytePitch indexPitch, int32_t encoding) {
  if (Empty(width, height)) return;
  // Keeps the high nibble of each channel and repeats it in the low one, so 0xA7 becomes 0xAA.
  // This matches n * 17 below, which doubles a 4-bit value the same way: 0xA * 17 = 0xAA.
  auto reduce = [](uint32_t e) { return (e & 0xF0F0F0) | ((e & 0xF0F0F0) >> 4); };
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = indices + static_cast<intptr_t>(y) * indexPitch.bytes;
    // Output rows follow one another without padding, so dst needs width times height pixels.
    uint32_t* d = dst + static_cast<intptr_t>(y) * width;
    if (encoding == 6) {
      // The held colour starts from palette entry 0 again on each row; a row never depends on the
      // one above.
      uint32_t c = reduce(palette[0]);
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t n = s[x] & 15;
        // Bits 4-5 say what the low nibble means: 0 loads one of 16 palette entries, while 1, 2
        // and 3 replace only blue, red or green of the colour held from the pixel to the left.
        // Pixels must therefore be decoded from left to right.
        switch ((s[x] >> 4) & 3) {
          case 0: c = reduce(palette[n]); break;
          case 1: c = (c & 0xFFFF00) | (n * 17); break;
          case 2: c = (c & 0x00FFFF) | ((n * 17) << 16); break;
          default: c = (c & 0xFF00FF) | ((n * 17) << 8); break;
        }
        d[x] = c;
      }
    } else if (encoding == 8) {
      uint32_t c = palette[0];
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t n = s[x] & 63;
        // The top two bits choose as above, with 64 palette entries and six data bits. These fill
        // the upper part of a channel and the two low bits stay from the held colour: blue 0x57
        // with n = 0x20 becomes 0x80 | 0x03 = 0x83.
        switch (s[x] >> 6) {
          case 0: c = palette[n]; break;
          case 1: c = (c & 0xFFFF03) | (n << 2); break;
          case 2: c = (c & 0x03FFFF) | (n << 18); break;
          default: c = (c & 0xFF03FF) | (n << 10); break;
        }
        d[x] = c;
      }
    } else {
      // Plain lookup with the full byte, so the palette must reach as far as the largest index in
      // the rows, up to 256 entries.
      for (int32_t x = 0; x < width; ++x) d[x] = palette[s[x]];
    }
  }
}

// --- Fills and copies --------------------------------------------------------------------------------

void FillThroughMask32(uint32_t* dst, int32_t dstX, int32_t dstY, PixelPitch dstPitch, const uint8_t* mask,
                       int32_t maskStartBit, BytePitch maskPitch, int32_t width, int32_t height,
                       uint32_t color) {
  if (Empty(width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* d = At(dst, dstX, dstY + y, dstPitch.pixels);
    // The mask has its own origin and bit offset, independent of dstX and dstY. The colour is
    // stored as it stands and must already be a pixel of the target's layout.
    MaskBits bits(mask + static_cast<intptr_t>(y) * maskPitch.bytes, maskStartBit);
    for (int32_t x = 0; x < width; ++x)
      if (bits.Next()) d[x] = color;
  }
}

void FillThroughMask16(uint16_t* dst, int32_t dstX, int32_t dstY, PixelPitch dstPitch, const uint8_t* mask,
                       int32_t maskStartBit, BytePitch maskPitch, int32_t width, int32_t height,
                       uint16_t color) {
  if (Empty(width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    uint16_t* d = At(dst, dstX, dstY + y, dstPitch.pixels);
    MaskBits bits(mask + static_cast<intptr_t>(y) * maskPitch.bytes, maskStartBit);
    for (int32_t x = 0; x < width; ++x)
      if (bits.Next()) d[x] = color;
  }
}

namespace {

// Copies the pixels of one row whose mask bit is set. Runs of whole mask
// bytes that are all set are copied as blocks and runs that are all clear
// skipped; mixed bytes select per pixel without branching.
template <class Pixel, class Conv>
void CopyMaskedRow(const Pixel* s, Pixel* d, const uint8_t* m, int32_t start, int32_t width, Conv conv,
                   bool identity) {
  // `conv` changes one pixel; `identity` tells that it changes nothing, so whole runs can be
  // copied with memcpy. Setting it together with a converting `conv` would leave solid runs
  // unconverted.
  int32_t x = 0;
  const uint8_t* byte = m + (start >> 3);
  int32_t bit = start & 7;
  // Leading bits up to a byte boundary.
  while (x < width && bit != 0) {
    // The row can be narrower than the rest of this byte. The loop then ends with x at the width,
    // and neither loop below runs, so their assumption of a byte boundary does no harm.
    if (*byte & (0x80u >> bit)) d[x] = conv(s[x]);
    ++x;
    if (++bit == 8) {
      bit = 0;
      ++byte;
    }
  }
  while (width - x >= 8) {
    const uint8_t v = *byte;
    if (v == 0xFF || v == 0x00) {
      // Measure the run eight mask bytes at a time where it is long.
      const uint64_t pattern = v == 0xFF ? ~uint64_t{0} : 0;
      // Counts whole mask bytes of the same value. The 64-pixel condition makes sure that the
      // eight bytes read belong to the row, and the second loop adds single bytes while eight
      // pixels remain for each. With 100 pixels left and all bits set, run goes 1, 9, then 12, and
      // 4 pixels stay for the tail.
      int32_t run = 1;
      uint64_t word;
      while (width - x - 8 * run >= 64 && (std::memcpy(&word, byte + run, 8), word == pattern)) run += 8;
      while (width - x - 8 * run >= 8 && byte[run] == v) ++run;
      if (v == 0xFF) {
        if (identity) {
          // Source and target of a solid run must not overlap.
          std::memcpy(d + x, s + x, static_cast<size_t>(run) * 8 * sizeof(Pixel));
        } else {
          for (int32_t k = 0; k < 8 * run; ++k) d[x + k] = conv(s[x + k]);
        }
      }
      x += 8 * run;
      byte += run;
      continue;
    }
    for (int k = 0; k < 8; ++k) {
      const Pixel keep = static_cast<Pixel>(((v >> (7 - k)) & 1) - 1);  // all ones where the bit is clear
      // Pixels under clear bits are written back with their old value, so each of the eight target
      // pixels is both read and written, and `conv` runs for all eight.
      d[x + k] = static_cast<Pixel>((d[x + k] & keep) | (conv(s[x + k]) & static_cast<Pixel>(~keep)));
    }
    x += 8;
    ++byte;
  }
  // At most 7 pixels are left, starting at the top bit of the current byte. When none are left the
  // byte is not read, which matters if the mask ends exactly there.
  for (int32_t k = 0; x < width; ++x, ++k)
    if (*byte & (0x80u >> k)) d[x] = conv(s[x]);
}

}  // namespace

void CopyMasked32(const uint32_t* src, int32_t srcX, int32_t srcY, PixelPitch srcPitch, uint32_t* dst,
                  int32_t dstX, int32_t dstY, PixelPitch dstPitch, const uint8_t* mask, int32_t maskStartBit,
                  BytePitch maskPitch, int32_t width, int32_t height, int32_t conversion) {
  if (Empty(width, height)) return;
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* s = At(src, srcX, srcY + y, srcPitch.pixels);
    uint32_t* d = At(dst, dstX, dstY + y, dstPitch.pixels);
    const uint8_t* m = mask + static_cast<intptr_t>(y) * maskPitch.bytes;
    // Conversions 1 and 2 expect 0xAARRGGBB source words and write a spare byte of 0. Any other
    // value copies the words unchanged, alpha included, and may use the block copy.
    switch (conversion) {
      case 1:
        CopyMaskedRow(
            s, d, m, maskStartBit, width, [](uint32_t c) { return ArgbToPixel32(PIXFMT_ARGB32, c); }, false);
        break;
      case 2:
        CopyMaskedRow(
            s, d, m, maskStartBit, width, [](uint32_t c) { return ArgbToPixel32(PIXFMT_ABGR32, c); }, false);
        break;
      default:
        CopyMaskedRow(
            s, d, m, maskStartBit, width, [](uint32_t c) { return c; }, true);
        break;
    }
  }
}

void CopyMasked16(const uint16_t* src, int32_t srcX, int32_t srcY, PixelPitch srcPitch, uint16_t* dst,
                  int32_t dstX, int32_t dstY, PixelPitch dstPitch, const uint8_t* mask, int32_t maskStartBit,
                  BytePitch maskPitch, int32_t width, int32_t height) {
  if (Empty(width, height)) return;
  for (int32_t y = 0; y < height; ++y)
    CopyMaskedRow(
        At(src, srcX, srcY + y, srcPitch.pixels), At(dst, dstX, dstY + y, dstPitch.pixels),
        mask + static_cast<intptr_t>(y) * maskPitch.bytes, maskStartBit, width, [](uint16_t c) { return c; },
        true);
}

void Copy32(const uint32_t* src, int32_t srcX, int32_t srcY, PixelPitch srcPitch, uint32_t* dst, int32_t dstX,
            int32_t dstY, PixelPitch dstPitch, int32_t width, int32_t height, int convert, int32_t srcLayout,
            int32_t dstLayout) {
  if (Empty(width, height)) return;
  if (!convert) {
    // CopyRows counts in bytes, hence the factor 4. The braces widen the pitch to ptrdiff_t before
    // the multiplication, so it cannot overflow 32 bits.
    CopyRows(At(dst, dstX, dstY, dstPitch.pixels), ptrdiff_t{dstPitch.pixels} * 4,
             At(src, srcX, srcY, srcPitch.pixels), ptrdiff_t{srcPitch.pixels} * 4,
             static_cast<size_t>(width) * 4, height);
    return;
  }
  // Three bytes move per pixel; the fourth destination byte stays. The
  // tables number the bytes of the pixel word from its most significant
  // byte, so byte n lies at memory offset 3 - n.
  static constexpr int8_t kWrite[4][3] = {{1, 2, 3}, {0, 1, 2}, {0, 1, 2}, {1, 2, 3}};
  // Targets 10 and 12 are written red, green, blue and targets 11 and 13 blue, green, red, so each
  // table lists the source bytes in the matching order. From 13 to 10, the word 0x00332211 is read
  // at bytes 3, 2, 1 and written to 1, 2, 3, which gives 0x112233 in the low 24 bits.
  static constexpr int8_t kReadTo10And12[4][3] = {{1, 2, 3}, {2, 1, 0}, {0, 1, 2}, {3, 2, 1}};
  static constexpr int8_t kReadTo11And13[4][3] = {{3, 2, 1}, {0, 1, 2}, {2, 1, 0}, {1, 2, 3}};
  // Guards the table lookups; with a layout outside 10..13 nothing is copied.
  if (dstLayout < 10 || dstLayout > 13 || srcLayout < 10 || srcLayout > 13) return;
  const int8_t* wr = kWrite[dstLayout - 10];
  const int8_t* rd =
      (dstLayout == 10 || dstLayout == 12) ? kReadTo10And12[srcLayout - 10] : kReadTo11And13[srcLayout - 10];
  for (int32_t y = 0; y < height; ++y) {
    const auto* s = reinterpret_cast<const uint8_t*>(At(src, srcX, srcY + y, srcPitch.pixels));
    auto* d = reinterpret_cast<uint8_t*>(At(dst, dstX, dstY + y, dstPitch.pixels));
    for (int32_t x = 0; x < width; ++x, s += 4, d += 4) {
      // The bytes are moved one after another without a temporary, so converting a pixel onto
      // itself between layouts of different order would read bytes already replaced. Source and
      // target have to be separate memory.
      d[3 - wr[0]] = s[3 - rd[0]];
      d[3 - wr[1]] = s[3 - rd[1]];
      d[3 - wr[2]] = s[3 - rd[2]];
    }
  }
}

void Copy16(const uint16_t* src, int32_t srcX, int32_t srcY, PixelPitch srcPitch, uint16_t* dst, int32_t dstX,
            int32_t dstY, PixelPitch dstPitch, int32_t width, int32_t height) {
  if (Empty(width, height)) return;
  // Same as the unconverted path of Copy32, with two bytes per pixel.
  CopyRows(At(dst, dstX, dstY, dstPitch.pixels), ptrdiff_t{dstPitch.pixels} * 2,
           At(src, srcX, srcY, srcPitch.pixels), ptrdiff_t{srcPitch.pixels} * 2,
           static_cast<size_t>(width) * 2, height);
}

void FillSolid32(uint32_t* pixels, PixelPitch pitch, int32_t x, int32_t y, int32_t width, int32_t height,
                 uint32_t value) {
  if (Empty(width, height)) return;
  // Goes row by row so that pixels between the width and the pitch stay as they are.
  for (int32_t j = 0; j < height; ++j)
    FillRow32(At(pixels, x, y + j, pitch.pixels), static_cast<size_t>(width), value);
}

void FillRow32(uint32_t* to, size_t n, uint32_t value) {
  // A short run costs less than the call. wchar_t is a 32-bit unit here,
  // and the C library's wmemset is the fastest 32-bit fill there is.
  static_assert(sizeof(wchar_t) == sizeof(uint32_t));
  if (n < 16) {
    for (size_t i = 0; i < n; ++i) to[i] = value;
    return;
  }
  // Counts in wide characters, so n is the number of pixels, not bytes.
  std::wmemset(reinterpret_cast<wchar_t*>(to), static_cast<wchar_t>(value), n);
}

void FillRow16(uint16_t* to, size_t n, uint16_t value) {
  // A short run costs less than the call.
  if (n < 16) {
    for (size_t i = 0; i < n; ++i) to[i] = value;
    return;
  }
  // The fill below writes 32-bit units, so a start on an odd 16-bit position is first moved on by
  // one pixel. At least 16 pixels are known to be left here, so n cannot run below zero.
  if ((reinterpret_cast<uintptr_t>(to) & 2) != 0) {
    *to++ = value;
    --n;
  }
  // Both halves of the word hold the pixel, so its byte order does not matter.
  const uint32_t pair = uint32_t{value} * 0x10001u;
  // Writes n / 2 pairs; the halving drops an odd last pixel, which the next line adds. For 16
  // pixels from an unaligned start: one pixel first, 7 pairs, then to[14].
  std::wmemset(reinterpret_cast<wchar_t*>(to), static_cast<wchar_t>(pair), n / 2);
  if ((n & 1) != 0) to[n - 1] = value;
}

void FillSolid16(uint16_t* pixels, PixelPitch pitch, int32_t x, int32_t y, int32_t width, int32_t height,
                 uint16_t value) {
  if (Empty(width, height)) return;
  // `value` must already be a pixel of the target's layout, byte order included.
  for (int32_t j = 0; j < height; ++j)
    FillRow16(At(pixels, x, y + j, pitch.pixels), static_cast<size_t>(width), value);
}

void ArgbToFormat32(const uint32_t* src, int32_t srcX, int32_t srcY, PixelPitch srcPitch, uint32_t* dst,
                    int32_t dstX, int32_t dstY, PixelPitch dstPitch, int32_t width, int32_t height,
                    int32_t layout) {
  if (Empty(width, height) || layout < 10 || layout > 13) return;
  // Shared row loop that takes the converter as an argument, so the layout is chosen once, before
  // the first row.
  auto rows = [&](auto convert) {
    for (int32_t y = 0; y < height; ++y) {
      const uint32_t* s = At(src, srcX, srcY + y, srcPitch.pixels);
      uint32_t* d = At(dst, dstX, dstY + y, dstPitch.pixels);
      for (int32_t x = 0; x < width; ++x) d[x] = convert(s[x]);
    }
  };
  switch (layout) {
    case PIXFMT_ARGB32: rows(ArgbTo32<PIXFMT_ARGB32>); break;
    case PIXFMT_ABGR32: rows(ArgbTo32<PIXFMT_ABGR32>); break;
    case PIXFMT_RGBA32: rows(ArgbTo32<PIXFMT_RGBA32>); break;
    default:
      // The one layout left in 10..13 equals the source format, so rows are copied as bytes and
      // keep their alpha; the three converted layouts get 0 in the spare byte.
      CopyRows(At(dst, dstX, dstY, dstPitch.pixels), ptrdiff_t{dstPitch.pixels} * 4,
               At(src, srcX, srcY, srcPitch.pixels), ptrdiff_t{srcPitch.pixels} * 4,
               static_cast<size_t>(width) * 4, height);
      break;
  }
}

void ArgbToFormat16(const uint32_t* src, int32_t srcX, int32_t srcY, PixelPitch srcPitch, uint16_t* dst,
                    int32_t dstX, int32_t dstY, PixelPitch dstPitch, int32_t width, int32_t height,
                    int32_t layout) {
  // Layouts outside 0..7 write nothing. Each source word goes through ColorToPixel, and only the
  // low 16 bits of its result are stored.
  if (Empty(width, height) || layout < 0 || layout > 7) return;
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* s = At(src, srcX, srcY + y, srcPitch.pixels);
    uint16_t* d = At(dst, dstX, dstY + y, dstPitch.pixels);
    for (int32_t x = 0; x < width; ++x) d[x] = static_cast<uint16_t>(ColorToPixel(s[x], layout, 0));
  }
}

}  // namespace qz
