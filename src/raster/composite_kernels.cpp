/*
 * Lays source pixels onto a destination of the same pixel layout, weighted by a byte plane, and
 * turns pixels into colour words. Each kernel takes a CompositeRecord, returns at once on an empty
 * size, finds its row starts through At and then decides by the plane byte: 0 leaves the
 * destination alone, and the blending kernels copy at 255 and mix in between.
 * SelectCompositeKernel picks a kernel from a table, while BlendRun32, BlendPixels32 and
 * BlendPixels16 treat a single row at one fixed level. No state is kept between calls, and
 * coordinates must be clipped beforehand.
 */
#include "raster/composite_kernels.h"

#include <algorithm>
#include <cstring>

#include "raster/blend_sse2.h"
#include "raster/pixel_format.h"
#include "raster/pixel_loops.h"
#include "raster/pixel_math.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qz {

namespace {

// The pitch counts elements of T, not bytes: pixel rows pass pitch.pixels and byte planes
// pitch.bytes. The row product is widened first, because y * pitch can exceed 32 bits on a large
// surface.
template <class T>
T* At(T* base, int32_t x, int32_t y, int32_t pitch) {
  return base + static_cast<intptr_t>(y) * pitch + x;
}

inline bool Empty(const CompositeRecord& r) { return r.width <= 0 || r.height <= 0; }

// Not usable as a copy at level 255: by d + (((s - d) * a) >> 8), d = 100 and s = 200 give 100 +
// (25500 >> 8) = 199, one short of the source. The callers therefore handle 255 themselves.
inline uint32_t Blend32(uint32_t d, uint32_t s, int32_t a) {
  return Pack32(BlendA(Red32(d), Red32(s), a), BlendA(Green32(d), Green32(s), a),
                BlendA(Blue32(d), Blue32(s), a));
}

// Blend32 works on words in ARGB order. PIXFMT_BGRA32 pixels are used as they stand, while other
// layouts are converted, mixed and converted back.
void AlphaBlendRowScalar(const uint32_t* s, uint32_t* d, const uint8_t* p, int32_t width, int32_t format) {
  for (int32_t x = 0; x < width; ++x) {
    const int32_t a = p[x];
    if (a == 0) continue;
    if (a == 255) {
      d[x] = s[x];
      continue;
    }
    if (format == PIXFMT_BGRA32)
      d[x] = Blend32(d[x], s[x], a);
    else
      d[x] = ArgbToPixel32(format, Blend32(Pixel32ToArgb(format, d[x]), Pixel32ToArgb(format, s[x]), a));
  }
}

#if defined(__SSE2__)
// Four pixels at a time in 16-bit lanes (see BlendFourSse2).
void AlphaBlendRowSse2(const uint32_t* s, uint32_t* d, const uint8_t* p, int32_t width) {
  const __m128i zero = _mm_setzero_si128();
  // x runs on through three stages: a width of 23 takes 16 pixels in the first loop, 4 in the
  // second and the last 3 in the scalar row.
  int32_t x = 0;
  // A text's or shape's box is mostly blank: sixteen blank levels are
  // passed over with one compare.
  for (; x + 16 <= width; x += 16) {
    const __m128i a16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(a16, zero)) == 0xFFFF) continue;
    for (int32_t k = x; k < x + 16; k += 4) {
      uint32_t a4;
      // Read through memcpy because p + k need not be aligned. The word is 0 only if all four
      // levels are 0, and 0xFFFFFFFF only if all are 255; a mixed group goes to BlendFourSse2 as a
      // whole.
      std::memcpy(&a4, p + k, 4);
      if (a4 == 0) continue;
      const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
      if (a4 == 0xFFFFFFFFu) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), sv);
        continue;
      }
      const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k));
      const __m128i res = BlendFourSse2(dv, sv, _mm_unpacklo_epi8(sv, zero), _mm_unpackhi_epi8(sv, zero), a4);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), res);
    }
  }
  for (; x + 4 <= width; x += 4) {
    uint32_t a4;
    std::memcpy(&a4, p + x, 4);
    if (a4 == 0) continue;
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    if (a4 == 0xFFFFFFFFu) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), sv);
      continue;
    }
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
    const __m128i res = BlendFourSse2(dv, sv, _mm_unpacklo_epi8(sv, zero), _mm_unpackhi_epi8(sv, zero), a4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), res);
  }
  AlphaBlendRowScalar(s + x, d + x, p + x, width - x, PIXFMT_BGRA32);
}
#endif

}  // namespace

void AlphaBlend32Scalar(const CompositeRecord& r) {
  if (Empty(r)) return;
  for (int32_t y = 0; y < r.height; ++y)
    AlphaBlendRowScalar(At(static_cast<const uint32_t*>(r.src), r.srcX, r.srcY + y, r.srcPitch.pixels),
                        At(static_cast<uint32_t*>(r.dst), r.dstX, r.dstY + y, r.dstPitch.pixels),
                        At(r.plane, r.planeX, r.planeY + y, r.planePitch.bytes), r.width, r.format);
}

void AlphaBlend32(const CompositeRecord& r) {
#if defined(__SSE2__)
  if (Empty(r)) return;
  // The vector row has no format parameter and relies on this word order, so other layouts fall
  // through to the scalar kernel.
  if (r.format == PIXFMT_BGRA32) {
    for (int32_t y = 0; y < r.height; ++y)
      AlphaBlendRowSse2(At(static_cast<const uint32_t*>(r.src), r.srcX, r.srcY + y, r.srcPitch.pixels),
                        At(static_cast<uint32_t*>(r.dst), r.dstX, r.dstY + y, r.dstPitch.pixels),
                        At(r.plane, r.planeX, r.planeY + y, r.planePitch.bytes), r.width);
    return;
  }
#endif
  AlphaBlend32Scalar(r);
}

void BlendRun32(uint32_t* row, int32_t n, uint32_t rgb, int32_t a, int32_t format) {
  if (n <= 0 || a <= 0) return;
  // The level is held to 255 before the shift, since 300 << 24 would leave 0x2C in the top byte
  // instead of 0xFF.
  const uint32_t source =
      ArgbToPixel32(format, static_cast<uint32_t>(std::min(a, 255)) << 24 | (rgb & 0xFFFFFF));
  int32_t x = 0;
  if (a >= 255) {
    FillRow32(row, static_cast<size_t>(n), source);
    return;
  }
#if defined(__SSE2__)
  if (format == PIXFMT_BGRA32 && n >= 4) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i sv = _mm_set1_epi32(static_cast<int>(source));
    const __m128i slo = _mm_unpacklo_epi8(sv, zero), shi = _mm_unpackhi_epi8(sv, zero);
    // Repeats the level in four bytes: 128 becomes 0x80808080. a is 1 to 254 here, so no byte
    // carries into the next.
    const uint32_t a4 = static_cast<uint32_t>(a) * 0x01010101u;
    for (; x + 4 <= n; x += 4) {
      const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), BlendFourSse2(dv, sv, slo, shi, a4));
    }
  }
#endif
  // x stands where the vector loop stopped, or at 0 if it did not run, so this takes the
  // remainder.
  if (format == PIXFMT_BGRA32) {
    for (; x < n; ++x) row[x] = Blend32(row[x], source, a);
    return;
  }
  const uint32_t s = Pixel32ToArgb(format, source);
  for (; x < n; ++x) row[x] = ArgbToPixel32(format, Blend32(Pixel32ToArgb(format, row[x]), s, a));
}

void BlendPixels32(uint32_t* row, const uint32_t* src, int32_t n, int32_t a, int32_t format) {
  if (n <= 0 || a <= 0) return;
  // memcpy needs src and row not to overlap. Leaving here also keeps a below 255 for the
  // byte-repeating multiply further down.
  if (a >= 255) {
    std::memcpy(row, src, sizeof(uint32_t) * static_cast<size_t>(n));
    return;
  }
  int32_t x = 0;
#if defined(__SSE2__)
  if (format == PIXFMT_BGRA32) {
    const __m128i zero = _mm_setzero_si128();
    const uint32_t a4 = static_cast<uint32_t>(a) * 0x01010101u;
    for (; x + 4 <= n; x += 4) {
      const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
      const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                       BlendFourSse2(dv, sv, _mm_unpacklo_epi8(sv, zero), _mm_unpackhi_epi8(sv, zero), a4));
    }
  }
#endif
  if (format == PIXFMT_BGRA32) {
    for (; x < n; ++x) row[x] = Blend32(row[x], src[x], a);
    return;
  }
  for (; x < n; ++x)
    row[x] = ArgbToPixel32(format, Blend32(Pixel32ToArgb(format, row[x]), Pixel32ToArgb(format, src[x]), a));
}

void BlendPixels16(uint16_t* row, const uint16_t* src, int32_t n, int32_t a, int32_t format) {
  if (n <= 0 || a <= 0) return;
  if (a >= 255) {
    std::memcpy(row, src, sizeof(uint16_t) * static_cast<size_t>(n));
    return;
  }
  for (int32_t x = 0; x < n; ++x) {
    // Mixing is done in RGB565 whatever the 16-bit layout, so both pixels are brought to it and
    // the result is turned back.
    const uint16_t dc = Pixel16ToRgb565(format, row[x]), sc = Pixel16ToRgb565(format, src[x]);
    row[x] =
        Rgb565ToPixel16(format, Pack565(BlendA(Red16(dc), Red16(sc), a), BlendA(Green16(dc), Green16(sc), a),
                                        BlendA(Blue16(dc), Blue16(sc), a)));
  }
}

void AlphaBlend16(const CompositeRecord& r) {
  if (Empty(r)) return;
  const int32_t f = r.format;
  for (int32_t y = 0; y < r.height; ++y) {
    const uint16_t* s = At(static_cast<const uint16_t*>(r.src), r.srcX, r.srcY + y, r.srcPitch.pixels);
    uint16_t* d = At(static_cast<uint16_t*>(r.dst), r.dstX, r.dstY + y, r.dstPitch.pixels);
    const uint8_t* p = At(r.plane, r.planeX, r.planeY + y, r.planePitch.bytes);
    for (int32_t x = 0; x < r.width; ++x) {
      const int32_t a = p[x];
      if (a == 0) continue;
      if (a == 255) {
        d[x] = s[x];
        continue;
      }
      const uint16_t dc = Pixel16ToRgb565(f, d[x]), sc = Pixel16ToRgb565(f, s[x]);
      d[x] = Rgb565ToPixel16(f, Pack565(BlendA(Red16(dc), Red16(sc), a), BlendA(Green16(dc), Green16(sc), a),
                                        BlendA(Blue16(dc), Blue16(sc), a)));
    }
  }
}

// One body serves both pixel sizes, since whole pixels are moved and their layout is never looked
// at. The plane is a yes or no here: a byte of 1 copies as fully as 255.
template <class Pixel>
static void MaskedCopy(const CompositeRecord& r) {
  if (Empty(r)) return;
  for (int32_t y = 0; y < r.height; ++y) {
    const Pixel* s = At(static_cast<const Pixel*>(r.src), r.srcX, r.srcY + y, r.srcPitch.pixels);
    Pixel* d = At(static_cast<Pixel*>(r.dst), r.dstX, r.dstY + y, r.dstPitch.pixels);
    const uint8_t* p = At(r.plane, r.planeX, r.planeY + y, r.planePitch.bytes);
    for (int32_t x = 0; x < r.width; ++x)
      if (p[x] != 0) d[x] = s[x];
  }
}

void MaskedCopy32(const CompositeRecord& r) { MaskedCopy<uint32_t>(r); }
void MaskedCopy16(const CompositeRecord& r) { MaskedCopy<uint16_t>(r); }

void Composite32(const CompositeRecord& r) {
  if (Empty(r)) return;
  const int32_t f = r.format;
  for (int32_t y = 0; y < r.height; ++y) {
    const uint32_t* s = At(static_cast<const uint32_t*>(r.src), r.srcX, r.srcY + y, r.srcPitch.pixels);
    uint32_t* d = At(static_cast<uint32_t*>(r.dst), r.dstX, r.dstY + y, r.dstPitch.pixels);
    const uint8_t* p = At(r.plane, r.planeX, r.planeY + y, r.planePitch.bytes);
    // dstAlpha already points at the level of the first destination pixel, so it gets the row step
    // but no start offset. It is read and not written; a caller that updates this plane must do so
    // after the call.
    const uint8_t* da = r.dstAlpha + static_cast<intptr_t>(y) * r.dstAlphaPitch.bytes;
    for (int32_t x = 0; x < r.width; ++x) {
      const int32_t sw = p[x];
      // These two exits also keep sw within 1 to 254. CompositeChannel divides by the combined
      // alpha, which is then at least 1: sw = 1 over a destination alpha of 0 gives (0 + 255 +
      // 127) / 255 = 1.
      if (sw == 0) continue;
      if (sw == 255) {
        d[x] = s[x];
        continue;
      }
      const uint32_t dc = Pixel32ToArgb(f, d[x]), sc = Pixel32ToArgb(f, s[x]);
      const int32_t dal = da[x];
      // With sw = 128, colours 100 and 200 give (100 * 127 + 200 * 128 + 127) / 255 = 150 over an
      // opaque destination. Over a transparent one the old colour has weight 0 and the result is
      // (200 * 128 + 127) / 128 = 200, the source colour undimmed.
      d[x] = ArgbToPixel32(f, Pack32(CompositeChannel(Red32(dc), Red32(sc), sw, dal),
                                     CompositeChannel(Green32(dc), Green32(sc), sw, dal),
                                     CompositeChannel(Blue32(dc), Blue32(sc), sw, dal)));
    }
  }
}

void Composite16(const CompositeRecord& r) {
  if (Empty(r)) return;
  const int32_t f = r.format;
  for (int32_t y = 0; y < r.height; ++y) {
    const uint16_t* s = At(static_cast<const uint16_t*>(r.src), r.srcX, r.srcY + y, r.srcPitch.pixels);
    uint16_t* d = At(static_cast<uint16_t*>(r.dst), r.dstX, r.dstY + y, r.dstPitch.pixels);
    const uint8_t* p = At(r.plane, r.planeX, r.planeY + y, r.planePitch.bytes);
    const uint8_t* da = r.dstAlpha + static_cast<intptr_t>(y) * r.dstAlphaPitch.bytes;
    for (int32_t x = 0; x < r.width; ++x) {
      const int32_t sw = p[x];
      if (sw == 0) continue;
      if (sw > 254) {
        d[x] = s[x];
        continue;
      }
      const uint16_t dc = Pixel16ToRgb565(f, d[x]), sc = Pixel16ToRgb565(f, s[x]);
      const int32_t dal = da[x];
      d[x] = Rgb565ToPixel16(
          f, Pack565(static_cast<uint32_t>(CompositeChannel(Red16(dc), Red16(sc), sw, dal)),
                     static_cast<uint32_t>(CompositeChannel(Green16(dc), Green16(sc), sw, dal)),
                     static_cast<uint32_t>(CompositeChannel(Blue16(dc), Blue16(sc), sw, dal))));
    }
  }
}

// The order is a contract, because SelectCompositeKernel computes the index: 32-bit kernels first,
// then 16-bit ones, each half in the order of CompositeOp. Two-byte pixels with
// COMPOSITE_COMPOSITE give 3 + 2 = 5, Composite16.
const CompositeKernel kCompositeKernels[6] = {AlphaBlend32, MaskedCopy32, Composite32,
                                              AlphaBlend16, MaskedCopy16, Composite16};

CompositeKernel SelectCompositeKernel(int32_t bytesPerPixel, int32_t op) {
  if (op < 0 || op > 2) return nullptr;
  if (bytesPerPixel == 4) return kCompositeKernels[op];
  if (bytesPerPixel == 2) return kCompositeKernels[3 + op];
  return nullptr;
}

void PixelsToArgb(const void* pixels, uint32_t* out, PixelRect rect, PixelPitch rowLength,
                  int32_t bytesPerPixel, int32_t format) {
  if (rect.width <= 0 || rect.height <= 0) return;
  for (int32_t y = 0; y < rect.height; ++y) {
    // The output is packed at rect.width words a row, whatever the source's row length.
    uint32_t* o = out + static_cast<intptr_t>(y) * rect.width;
    const auto* row = static_cast<const uint8_t*>(pixels) +
                      (static_cast<intptr_t>(rect.y + y) * rowLength.pixels + rect.x) * bytesPerPixel;
    if (format == PIXFMT_RGB565 && bytesPerPixel == 2) {
      const auto* p = reinterpret_cast<const uint16_t*>(row);
      for (int32_t x = 0; x < rect.width; ++x) {
        const uint32_t v = p[x];
        // Each field moves to the top of its byte and the low bits stay zero, so 0xFFFF becomes
        // 0x00F8FCF8.
        o[x] = ((v & 0xF800) << 8) | ((v & 0x07E0) << 5) | ((v << 3) & 0xFF);
      }
      continue;
    }
    if (bytesPerPixel != 4) continue;
    const auto* p = reinterpret_cast<const uint32_t*>(row);
    switch (format) {
      case PIXFMT_BGRA32: std::memcpy(o, p, static_cast<size_t>(rect.width) * 4); break;
      case PIXFMT_ARGB32:
        // The low byte ends up on top: 0x332211FF becomes 0xFF112233.
        for (int32_t x = 0; x < rect.width; ++x) o[x] = __builtin_bswap32(p[x]);
        break;
      case PIXFMT_ABGR32:
        for (int32_t x = 0; x < rect.width; ++x) o[x] = p[x] >> 8;
        break;
      case PIXFMT_RGBA32:
        // 0xFF332211 is swapped to 0x112233FF and shifted to 0x00112233, so the top byte is zero
        // here.
        for (int32_t x = 0; x < rect.width; ++x) o[x] = __builtin_bswap32(p[x]) >> 8;
        break;
      default: break;
    }
  }
}

}  // namespace qz
