// The vector step shared by the alpha and coverage loops: four 32-bit
// pixels moved toward four target pixels by one 8-bit level each.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace qz {

// Per channel d + ((t - d) * a >> 8) with an arithmetic shift: the signed
// product needs 17 bits and is rebuilt exactly from the high and low halves
// of the 16-bit multiply, so the result equals the scalar kernels bit for
// bit. Level 0 keeps d, level 255 gives t; the top byte of a blended pixel
// is 0. tlo and thi are the target's low and high pixels widened to 16-bit
// lanes; a4 holds the four levels in pixel order.
inline __m128i BlendFourSse2(__m128i dv, __m128i tv, __m128i tlo, __m128i thi, uint32_t a4) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi32(-1);
  const __m128i rgbMask = _mm_set1_epi32(0x00FFFFFF);
  __m128i av = _mm_cvtsi32_si128(static_cast<int>(a4));
  av = _mm_unpacklo_epi8(av, av);
  av = _mm_unpacklo_epi16(av, av);  // each 32-bit lane: its pixel's level in all four bytes
  const __m128i alo = _mm_unpacklo_epi8(av, zero), ahi = _mm_unpackhi_epi8(av, zero);
  const __m128i dlo = _mm_unpacklo_epi8(dv, zero), dhi = _mm_unpackhi_epi8(dv, zero);
  const __m128i difflo = _mm_sub_epi16(tlo, dlo), diffhi = _mm_sub_epi16(thi, dhi);
  const __m128i qlo = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(difflo, alo), 8),
                                   _mm_srli_epi16(_mm_mullo_epi16(difflo, alo), 8));
  const __m128i qhi = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(diffhi, ahi), 8),
                                   _mm_srli_epi16(_mm_mullo_epi16(diffhi, ahi), 8));
  __m128i res = _mm_packus_epi16(_mm_add_epi16(dlo, qlo), _mm_add_epi16(dhi, qhi));
  res = _mm_and_si128(res, rgbMask);
  const __m128i keep = _mm_cmpeq_epi32(av, zero);
  const __m128i full = _mm_cmpeq_epi32(av, ones);
  res = _mm_or_si128(_mm_and_si128(keep, dv), _mm_andnot_si128(keep, res));
  return _mm_or_si128(_mm_and_si128(full, tv), _mm_andnot_si128(full, res));
}

}  // namespace qz
#endif
