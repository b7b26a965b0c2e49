#include "raster/row_copy.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QZ_ROW_COPY_X86 1
#endif

namespace qz {

namespace {

// Below this the C library copies with its vector loops on every x86
// processor (its string-instruction threshold is never lower by default);
// from here on the copy is ours.
constexpr std::size_t kLongRow = 2048;

#if QZ_ROW_COPY_X86

// Four vectors a step, unaligned; the last step is the row's last four
// vectors, which may overlap the one before (the rows do not meet).
__attribute__((target("avx2"))) void CopyLongAvx2(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
  const std::size_t last = n - 128;
  for (std::size_t i = 0; i < last; i += 128) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 64));
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 96));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 64), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 96), e);
  }
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + last));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + last + 32));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + last + 64));
  const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + last + 96));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + last), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + last + 32), b);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + last + 64), c);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + last + 96), e);
}

void CopyLongSse2(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
  const std::size_t last = n - 64;
  for (std::size_t i = 0; i < last; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
  }
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + last));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + last + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + last + 32));
  const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + last + 48));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + last), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + last + 16), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + last + 32), c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + last + 48), e);
}

#endif

// The copy of long rows that do not meet their source; null where the C
// library's copy is used for every length.
using LongRowCopy = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

LongRowCopy LongCopier() {
#if QZ_ROW_COPY_X86
  static const LongRowCopy copy = __builtin_cpu_supports("avx2") ? CopyLongAvx2 : CopyLongSse2;
  return copy;
#else
  return nullptr;
#endif
}

// Copies the rows from the last one up or from the first one down, each
// through `copy`, or through memmove where a row meets its source row.
template <class Copy>
void Rows(std::uint8_t* d0, std::ptrdiff_t dstStride, const std::uint8_t* s0, std::ptrdiff_t srcStride,
          std::size_t bytes, std::int32_t rows, bool upwards, bool mayMeet, Copy copy) {
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::int32_t y = upwards ? rows - 1 - i : i;
    std::uint8_t* d = d0 + static_cast<std::ptrdiff_t>(y) * dstStride;
    const std::uint8_t* s = s0 + static_cast<std::ptrdiff_t>(y) * srcStride;
    const std::uintptr_t da = reinterpret_cast<std::uintptr_t>(d), sa = reinterpret_cast<std::uintptr_t>(s);
    if (mayMeet && da < sa + bytes && sa < da + bytes)
      std::memmove(d, s, bytes);
    else
      copy(d, s, bytes);
  }
}

}  // namespace

void CopyRows(void* dst, std::ptrdiff_t dstStride, const void* src, std::ptrdiff_t srcStride,
              std::size_t bytes, std::int32_t rows) {
  if (rows <= 0 || bytes == 0) return;
  auto* d0 = static_cast<std::uint8_t*>(dst);
  const auto* s0 = static_cast<const std::uint8_t*>(src);
  if (dstStride < 0 || srcStride < 0) {
    // Rows that run upwards in memory: each moved as it stands.
    for (std::int32_t y = 0; y < rows; ++y)
      std::memmove(d0 + static_cast<std::ptrdiff_t>(y) * dstStride,
                   s0 + static_cast<std::ptrdiff_t>(y) * srcStride, bytes);
    return;
  }
  // Addresses compared as numbers: the two areas may be parts of one buffer or not.
  const std::uintptr_t dAt = reinterpret_cast<std::uintptr_t>(d0), sAt = reinterpret_cast<std::uintptr_t>(s0);
  const std::uintptr_t last = static_cast<std::uintptr_t>(rows - 1);
  const std::uintptr_t dEnd = dAt + last * static_cast<std::uintptr_t>(dstStride) + bytes;
  const std::uintptr_t sEnd = sAt + last * static_cast<std::uintptr_t>(srcStride) + bytes;
  // Where the areas meet, the destination starting after the source is
  // written from its last row up.
  const bool mayMeet = dEnd > sAt && sEnd > dAt;
  const bool upwards = mayMeet && dAt > sAt;
  const LongRowCopy copyLong = bytes >= kLongRow ? LongCopier() : nullptr;
  if (copyLong != nullptr)
    Rows(d0, dstStride, s0, srcStride, bytes, rows, upwards, mayMeet, copyLong);
  else
    Rows(d0, dstStride, s0, srcStride, bytes, rows, upwards, mayMeet,
         [](std::uint8_t* d, const std::uint8_t* s, std::size_t n) { std::memcpy(d, s, n); });
}

}  // namespace qz
