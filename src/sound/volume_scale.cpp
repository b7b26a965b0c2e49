#include "sound/volume_scale.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "sound/sound_format.h"

namespace qz {

namespace {

// The plain loops stay in 16-bit lanes with no branch per sample, so that
// the vectoriser packs 8 samples into each SSE2 operation; processors with
// AVX2 take the hand-written kernels below instead.
// s x v / 64 truncated toward zero, from the two 16-bit halves of the
// product: the high half and the top of the low half give the floor, and a
// negative product with a remainder is one more.
inline std::int16_t Scale16(std::int16_t s, std::int16_t v) {
  const auto lo = static_cast<std::uint16_t>(s * v);
  const auto hi = static_cast<std::int16_t>((s * v) >> 16);
  const auto floor = static_cast<std::int16_t>(static_cast<std::uint16_t>(hi << 10) | (lo >> 6));
  return static_cast<std::int16_t>(floor + ((s < 0) & ((lo & 63) != 0)));
}

// p / 64 truncated toward zero for a product that fits 16 bits.
inline std::int16_t Div64(std::int16_t p) { return static_cast<std::int16_t>((p + ((p >> 15) & 63)) >> 6); }

// Unsigned 8-bit samples scale about their midpoint: scaling the raw bytes
// would pull quiet sound towards the most negative level.
void ScaleU8(const std::uint8_t* in, std::uint8_t* out, std::int64_t n, int volume) {
  const auto v = static_cast<std::int16_t>(volume);
  for (std::int64_t i = 0; i < n; ++i) {
    const auto p = static_cast<std::int16_t>((in[i] - 128) * v);
    out[i] = static_cast<std::uint8_t>(Div64(p) + 128);
  }
}

void ScaleS8(const std::int8_t* in, std::int8_t* out, std::int64_t n, int volume) {
  const auto v = static_cast<std::int16_t>(volume);
  for (std::int64_t i = 0; i < n; ++i)
    out[i] = static_cast<std::int8_t>(Div64(static_cast<std::int16_t>(in[i] * v)));
}

void ScaleS16(const std::int16_t* in, std::int16_t* out, std::int64_t n, int volume) {
  const auto v = static_cast<std::int16_t>(volume);
  for (std::int64_t i = 0; i < n; ++i) out[i] = Scale16(in[i], v);
}

inline std::uint16_t Swap(std::uint16_t x) { return static_cast<std::uint16_t>((x << 8) | (x >> 8)); }

void ScaleS16Swapped(const std::uint16_t* in, std::uint16_t* out, std::int64_t n, int volume) {
  const auto v = static_cast<std::int16_t>(volume);
  for (std::int64_t i = 0; i < n; ++i) {
    out[i] = Swap(static_cast<std::uint16_t>(Scale16(static_cast<std::int16_t>(Swap(in[i])), v)));
  }
}

// AVX2 kernels. Each takes the magnitude, scales it with one unsigned
// high-half multiply (|s| x v / 64 = (|s| << k) x (v << 10 - k) >> 16, the
// floor of a non-negative number) and gives it the sample's sign back, which
// truncates toward zero exactly like the plain loops.
#define QZ_AVX2 __attribute__((target("avx2")))

// Bytes: |s| goes to the high byte of a 16-bit lane by unpacking it under a
// zero byte, so the multiplier is v << 2; packing the two halves back
// restores the byte order inside each 128-bit lane.
QZ_AVX2 std::int64_t ScaleBytesAvx2(const std::uint8_t* in, std::uint8_t* out, std::int64_t n, int volume,
                                    std::uint8_t bias) {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(bias));
  const __m256i v = _mm256_set1_epi16(static_cast<short>(volume << 2));
  const __m256i zero = _mm256_setzero_si256();
  std::int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i s = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), flip);
    const __m256i a = _mm256_abs_epi8(s);
    const __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, a), v);
    const __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, a), v);
    const __m256i q = _mm256_sign_epi8(_mm256_packus_epi16(lo, hi), s);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_xor_si256(q, flip));
  }
  return i;
}

// 16-bit samples; volume 64 is a copy (v << 10 would not fit the lane).
// Big-endian data are swapped in and out with one byte shuffle each.
template <bool kSwapped>
QZ_AVX2 std::int64_t ScaleWordsAvx2(const std::int16_t* in, std::int16_t* out, std::int64_t n, int volume) {
  const __m256i v = _mm256_set1_epi16(static_cast<short>(volume << 10));
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5,
                                        4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    if constexpr (kSwapped) s = _mm256_shuffle_epi8(s, swap);
    __m256i q = _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(s), v), s);
    if constexpr (kSwapped) q = _mm256_shuffle_epi8(q, swap);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), q);
  }
  return i;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

namespace {

// `samples` samples (not frames) at a volume already in 0..64.
void ScaleSamplesPlain(const void* in, void* out, std::int64_t samples, int volume, int format,
                       std::uint32_t flags) {
  if (FormatBits(format) == 16) {
    if (flags & SOUNDFLAG_BIGENDIAN) {
      ScaleS16Swapped(static_cast<const std::uint16_t*>(in), static_cast<std::uint16_t*>(out), samples,
                      volume);
    } else {
      ScaleS16(static_cast<const std::int16_t*>(in), static_cast<std::int16_t*>(out), samples, volume);
    }
  } else if (flags & SOUNDFLAG_SIGNED) {
    ScaleS8(static_cast<const std::int8_t*>(in), static_cast<std::int8_t*>(out), samples, volume);
  } else {
    ScaleU8(static_cast<const std::uint8_t*>(in), static_cast<std::uint8_t*>(out), samples, volume);
  }
}

}  // namespace

std::int64_t ScaleVolumePlain(const void* in, void* out, std::int64_t frames, int volume, int format,
                              std::uint32_t flags) {
  frames = std::clamp<std::int64_t>(frames, 0, kMaxScaleFrames);
  ScaleSamplesPlain(in, out, frames * FormatChannels(format), std::clamp(volume, 0, 64), format, flags);
  return frames;
}

std::int64_t ScaleVolume(const void* in, void* out, std::int64_t frames, int volume, int format,
                         std::uint32_t flags) {
  if (!HasAvx2()) return ScaleVolumePlain(in, out, frames, volume, format, flags);
  frames = std::clamp<std::int64_t>(frames, 0, kMaxScaleFrames);
  volume = std::clamp(volume, 0, 64);
  const std::int64_t n = frames * FormatChannels(format);
  const int bytes = FormatBits(format) / 8;
  std::int64_t done = 0;  // samples the kernel did; the plain loops finish the tail
  if (bytes == 2 && volume == 64) {
    std::memcpy(out, in, static_cast<std::size_t>(n) * 2);
    done = n;
  } else if (bytes == 2) {
    const auto* i16 = static_cast<const std::int16_t*>(in);
    auto* o16 = static_cast<std::int16_t*>(out);
    done = (flags & SOUNDFLAG_BIGENDIAN) ? ScaleWordsAvx2<true>(i16, o16, n, volume)
                                         : ScaleWordsAvx2<false>(i16, o16, n, volume);
  } else {
    done = ScaleBytesAvx2(static_cast<const std::uint8_t*>(in), static_cast<std::uint8_t*>(out), n, volume,
                          (flags & SOUNDFLAG_SIGNED) ? 0 : 0x80);
  }
  if (done < n) {
    const std::int64_t offset = done * bytes;
    ScaleSamplesPlain(static_cast<const std::uint8_t*>(in) + offset, static_cast<std::uint8_t*>(out) + offset,
                      n - done, volume, format, flags);
  }
  return frames;
}

}  // namespace qz
