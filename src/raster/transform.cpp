/*
 * Scales, copies, rotates, flips and reads back a set made of a colour bitmap, a mask and an alpha
 * plane, of which some may be absent. The set functions clamp the rectangle to the first member
 * present, create the new members in a NewSet, lock the planes, describe them in a record and run
 * a kernel on raw rows; Hand then passes the results out. Scaling shares one process-wide group of
 * tables, which must be reserved for the destination size before ScalePixelBuffer runs. Quarter,
 * half and full turns are recognised by comparing matrices bit for bit, so these must come from
 * SetupTransform.
 */
#include "raster/transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/adapter_bitmap.h"
#include "raster/pixel_format.h"
#include "raster/pixel_kernels.h"
#include "raster/pixel_loops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qz {

namespace {

// Rebuilt by each scale and shared by the whole process, so two scales through BitmapSetScale must
// not run at the same time.
ScaleTables g_scaleTables;

// The leftmost pixel of a byte is its top bit: x = 10 reads byte 1, shifted down by 5.
inline bool MaskBit(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void SetMaskBit(uint8_t* row, int32_t x) {
  row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
}
// Writes the bit either way, so the destination row needs no clearing beforehand, unlike
// SetMaskBit, which can just add bits.
inline void PutMaskBit(uint8_t* row, int32_t x, bool on) {
  const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
  row[x >> 3] = static_cast<uint8_t>(on ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
}

// Steps in bytes while keeping the pointer's type and constness. The row and the pitch are signed,
// so a negative pitch walks upwards.
template <typename T>
inline T* RowAt(T* base, intptr_t row, intptr_t bytesPerRow) {
  using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + row * bytesPerRow);
}

// The result members made so far; freed unless released.
struct NewSet {
  Bitmap* bitmap = nullptr;
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  // False when the bitmap is the caller's target, which must survive this object.
  bool ownBitmap = true;
  ~NewSet() {
    if (ownBitmap) BitmapFree(bitmap);
    MaskFree(mask);
    AlphaFree(alpha);
  }
  // Passes ownership to the caller. A member whose out pointer is null stays here and is freed
  // with the set, so a caller may ignore results it does not want.
  void Hand(Bitmap** ob, Bitmap** om, Bitmap** oa) {
    if (ob != nullptr) {
      *ob = bitmap;
      bitmap = nullptr;
    }
    if (om != nullptr) {
      *om = mask;
      mask = nullptr;
    }
    if (oa != nullptr) {
      *oa = alpha;
      alpha = nullptr;
    }
  }
};

// --- Nearest neighbour ------------------------------------------------------

// The average run of consecutive source columns from which rows are copied
// run by run rather than pixel by pixel.
constexpr int32_t kNearestMinRun = 6;

// Where the source columns of a row's pixels follow one another: the start
// of each run of such pixels, the row's width after the last. Near 1:1 a row
// is a few long runs, each a block copy.
int32_t NearestRuns(const uint32_t* columns, int32_t w, uint32_t* starts) {
  // Columns 0, 1, 2, 4, 5 break at index 3, giving starts 0, 3, 5 and the result 2. The closing
  // width lets the reader take runs[k + 1] - runs[k] as a length. In the worst case w + 1 entries
  // are written, and the tables are reserved with that spare entry.
  int32_t n = 0;
  starts[n++] = 0;
  for (int32_t i = 1; i < w; ++i)
    if (columns[i] != columns[i - 1] + 1) starts[n++] = static_cast<uint32_t>(i);
  starts[n] = static_cast<uint32_t>(w);
  return n;
}

// A pixel of the 3-byte layouts, copied as it lies.
struct Pixel24 {
  // Three single bytes have no padding and no alignment need, so P* arithmetic steps exactly three
  // bytes.
  uint8_t bytes[3];
};

// Copies `count` pixels in blocks of up to 16 bytes: runs near 1:1 are a
// few dozen pixels, where a call to memcpy costs more than the copy.
template <typename P>
inline void CopyRun(P* d, const P* s, int32_t count) {
  // Whole pixels per block: 4 of four bytes, 8 of two, and 5 of three, where a block is 15 bytes.
  constexpr int32_t kBlock = 16 / sizeof(P);
  constexpr size_t kBlockBytes = kBlock * sizeof(P);
  int32_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    // The constant size lets the compiler turn both copies into a few moves instead of library
    // calls.
    uint8_t block[kBlockBytes];
    std::memcpy(block, s + i, kBlockBytes);
    std::memcpy(d + i, block, kBlockBytes);
  }
  for (; i < count; ++i) d[i] = s[i];
}

// Copies the colour rows for the nearest path. `columns` gives the source column of each
// destination pixel; `runs` is null when pixels are to be fetched singly.
template <typename P>
void NearestRows(const ScaleRequest& r, const uint32_t* columns, const uint32_t* runs, int32_t runCount) {
  // The row steps must be the same float sums as in NearestPlanes, or the mask and alpha rows
  // would drift away from the colour rows.
  const float ry = static_cast<float>(r.srcHeight) / static_cast<float>(r.dstHeight);
  float acc = 0.0f;
  const int32_t w = r.dstWidth;
  const P* lastSource = nullptr;
  const P* lastRow = nullptr;
  for (int32_t j = 0; j < r.dstHeight; ++j) {
    // Float steps summed over many rows can reach the height: clamp.
    const int32_t sy = std::min(static_cast<int32_t>(acc), r.srcHeight - 1);
    acc += ry;
    const P* s = RowAt(static_cast<const P*>(r.srcPixels), sy, intptr_t{r.srcPitch.pixels} * sizeof(P));
    P* d = RowAt(static_cast<P*>(r.dstPixels), j, intptr_t{r.dstPitch.pixels} * sizeof(P));
    // Source rows come in ascending order, so equal rows are neighbours and one remembered row is
    // enough. Doubling the height makes each row once and copies it once.
    if (s == lastSource) {
      // A source row shown twice (growing): the row made before.
      std::memcpy(d, lastRow, size_t(w) * sizeof(P));
      lastRow = d;
      continue;
    }
    lastSource = s;
    lastRow = d;
    if (runs != nullptr) {
      for (int32_t k = 0; k < runCount; ++k) {
        const auto at = static_cast<int32_t>(runs[k]);
        CopyRun(d + at, s + columns[at], static_cast<int32_t>(runs[k + 1]) - at);
      }
      continue;
    }
    int32_t i = 0;
    // The w & 7 odd pixels come first, so that the unrolled loop below gets a multiple of eight.
    for (int32_t n = w & 7; n > 0; --n, ++i) d[i] = s[columns[i]];
    for (int32_t n = w >> 3; n > 0; --n, i += 8) {
      d[i] = s[columns[i]];
      d[i + 1] = s[columns[i + 1]];
      d[i + 2] = s[columns[i + 2]];
      d[i + 3] = s[columns[i + 3]];
      d[i + 4] = s[columns[i + 4]];
      d[i + 5] = s[columns[i + 5]];
      d[i + 6] = s[columns[i + 6]];
      d[i + 7] = s[columns[i + 7]];
    }
  }
}

// Mask and alpha are taken from the same rows and columns as the colour. Each plane is handled
// when both its source and its destination exist.
void NearestPlanes(const ScaleRequest& r, const uint32_t* columns) {
  const float ry = static_cast<float>(r.srcHeight) / static_cast<float>(r.dstHeight);
  float acc = 0.0f;
  for (int32_t j = 0; j < r.dstHeight; ++j) {
    const int32_t sy = std::min(static_cast<int32_t>(acc), r.srcHeight - 1);
    acc += ry;
    if (r.srcMask != nullptr && r.dstMask != nullptr) {
      // The mask pointer starts at the row's first byte, not at the rectangle's first column,
      // which is why srcX is added to the bit index. The alpha pointer already includes srcX.
      const uint8_t* s = r.srcMask + intptr_t{sy} * r.srcMaskPitch.bytes;
      uint8_t* d = r.dstMask + intptr_t{j} * r.dstMaskPitch.bytes;
      for (int32_t i = 0; i < r.dstWidth; ++i)
        PutMaskBit(d, i, MaskBit(s, r.srcX + static_cast<int32_t>(columns[i])));
    }
    if (r.srcAlpha != nullptr && r.dstAlpha != nullptr) {
      const uint8_t* s = r.srcAlpha + intptr_t{sy} * r.srcAlphaPitch.bytes;
      uint8_t* d = r.dstAlpha + intptr_t{j} * r.dstAlphaPitch.bytes;
      for (int32_t i = 0; i < r.dstWidth; ++i) d[i] = s[columns[i]];
    }
  }
}

// --- Bilinear -----------------------------------------------------------------

inline int32_t Lerp16(int32_t a, int32_t b, int32_t f) { return a + ((f * (b - a)) >> 16); }

// Blends the three colour bytes separately and leaves the top byte 0. The vector loops mask that
// byte away to give the same result.
inline uint32_t LerpPixel(uint32_t a, uint32_t b, int32_t f) {
  return (uint32_t(Lerp16(int32_t(a >> 16) & 0xFF, int32_t(b >> 16) & 0xFF, f)) << 16) |
         (uint32_t(Lerp16(int32_t(a >> 8) & 0xFF, int32_t(b >> 8) & 0xFF, f)) << 8) |
         uint32_t(Lerp16(int32_t(a) & 0xFF, int32_t(b) & 0xFF, f));
}

#if defined(__SSE2__)
// Lerp16 in 16-bit lanes. The multiply takes f as signed: for f >= 32768 it
// yields ((f - 65536) * d) >> 16, which is exactly ((f * d) >> 16) - d, so d
// is added back in those lanes (fTop: all ones where f has its top bit).
inline __m128i Lerp16Sse2(__m128i a, __m128i b, __m128i f, __m128i fTop) {
  // With f = 32768 and d = 100 the signed multiply gives -50, and adding d back gives 50, which
  // equals (32768 * 100) >> 16.
  const __m128i d = _mm_sub_epi16(b, a);
  return _mm_add_epi16(a, _mm_add_epi16(_mm_mulhi_epi16(d, f), _mm_and_si128(d, fTop)));
}

// Four pixels' 32-bit fractions spread over their four channel lanes: the
// first two pixels' into the low result, the last two's into the high.
inline void SpreadFractions(__m128i f4, __m128i* lo, __m128i* hi) {
  // Each fraction is at most 0xFFFF, so its low 16-bit word carries all of it. The shuffles copy
  // that word over the four channels of its pixel.
  const __m128i l = _mm_unpacklo_epi32(f4, f4), h = _mm_unpackhi_epi32(f4, f4);
  *lo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(l, 0), 0);
  *hi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(h, 0), 0);
}

// SSE2 has no gather instruction, so four single loads are merged, keeping the order of the
// indexes.
inline __m128i Gather4(const uint32_t* src, const int32_t* index) {
  const __m128i a = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(src[index[0]])),
                                       _mm_cvtsi32_si128(static_cast<int>(src[index[1]])));
  const __m128i b = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(src[index[2]])),
                                       _mm_cvtsi32_si128(static_cast<int>(src[index[3]])));
  return _mm_unpacklo_epi64(a, b);
}
#endif

// The layout the rows work in (0xAARRGGBB words): read and written in place.
struct DirectIo {
  // Tells BilinearRows to blend straight from the source words and into the destination words,
  // without Read and Write.
  static constexpr bool kDirect = true;
};

// Reads and writes the working 0x00RRGGBB form of one pixel of the request's layout.
struct Rgb32Io {
  static constexpr bool kDirect = false;
  int32_t format;
  uint32_t Read(const uint8_t* p) const {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return Pixel32ToArgb(format, v) & 0xFFFFFF;
  }
  void Write(uint8_t* p, uint32_t c) const {
    const uint32_t v = ArgbToPixel32(format, c);
    std::memcpy(p, &v, 4);
  }
};

// The route for pixels that are not four bytes wide: each passes through an RGB byte triple in
// both directions.
struct RgbAnyIo {
  static constexpr bool kDirect = false;
  int32_t format;
  uint32_t Read(const uint8_t* p) const {
    uint8_t rgb[3];
    ReadPixelRgb(p, format, rgb);
    return (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
  }
  void Write(uint8_t* p, uint32_t c) const {
    const uint8_t rgb[3] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                            static_cast<uint8_t>(c)};
    WritePixelRgbAny(p, format, rgb);
  }
};

// Every source row a destination row needs is blended across once, into a
// packed row; each destination row then blends its two rows down, straight
// into the destination for the direct layout. Rows shared by several
// destination rows are kept, so the arithmetic is that of blending per pixel.
template <typename Io>
void BilinearRows(const ScaleRequest& r, const Io& io) {
  const ScaleTables& t = *r.tables;
  const int32_t bpp = r.bytesPerPixel;
  const intptr_t srcRowBytes = intptr_t{r.srcPitch.pixels} * bpp;
  const intptr_t dstRowBytes = intptr_t{r.dstPitch.pixels} * bpp;
  // Alpha is blended here just when the source brings no mask.
  const bool withAlpha = r.srcAlpha != nullptr && r.dstAlpha != nullptr && r.srcMask == nullptr;
  const bool withMask = r.srcMask != nullptr && r.dstMask != nullptr;
  const int32_t n = r.dstWidth;
  const size_t sn = size_t(n);
  // The work rows: each column's left and right source neighbour, the two
  // source rows blended across, and for converted layouts the neighbours
  // gathered in order, their indexes and the result before conversion.
  int32_t* left = t.work;
  int32_t* right = left + sn;
  auto* upper = reinterpret_cast<uint32_t*>(right + sn);
  uint32_t* lower = upper + sn;
  uint32_t* gathered = lower + sn;
  uint32_t* packed = gathered + 2 * sn;
  // The areas add up to nine entries per column: left, right, upper, lower, two of gathered,
  // packed and two of inOrder. ScaleTablesReserve provides sixteen per column, and a new area has
  // to stay within that.
  auto* inOrder = reinterpret_cast<int32_t*>(packed + sn);
  {
    int32_t col = 0;
    for (int32_t i = 0; i < n; ++i) {
      left[i] = col;
      // The last source column has no right neighbour and is blended with itself.
      right[i] = col + 1 < r.srcWidth ? col + 1 : col;
      // xSteps holds advances, not positions, so the column is summed up. Entry i + 1 is read even
      // for the last pixel, which is why the tables have dstWidth + 1 entries.
      col = std::min(col + static_cast<int32_t>(t.xSteps[i + 1]), r.srcWidth - 1);
    }
    if constexpr (!Io::kDirect)
      for (int32_t i = 0; i < 2 * n; ++i) inOrder[i] = i;
  }
  const auto* src = static_cast<const uint8_t*>(r.srcPixels);
  // Blends one source row across into n packed pixels. For converted layouts the left neighbours
  // fill the first n places of `gathered` and the right ones the next n, so inOrder and inOrder +
  // n serve as their index lists.
  auto across = [&](int32_t row, uint32_t* out) {
    const uint8_t* p = src + row * srcRowBytes;
    if constexpr (Io::kDirect) {
      BilinearAcross(reinterpret_cast<const uint32_t*>(p), left, right, t.xFractions, n, out);
    } else {
      for (int32_t i = 0; i < n; ++i) {
        gathered[i] = io.Read(p + intptr_t{left[i]} * bpp);
        gathered[sn + size_t(i)] = io.Read(p + intptr_t{right[i]} * bpp);
      }
      BilinearAcross(gathered, inOrder, inOrder + n, t.xFractions, n, out);
    }
  };
  int32_t row = 0;
  // The source rows now held in `upper` and `lower`; -1 matches no row, so the first pass computes
  // both.
  int32_t upperRow = -1, lowerRow = -1;
  for (int32_t j = 0; j < r.dstHeight; ++j) {
    row = std::min(row + static_cast<int32_t>(t.ySteps[j]), r.srcHeight - 1);
    // A one-pixel-high source (or the last row) has no row below: reuse it.
    const int32_t next = row + 1 < r.srcHeight ? row + 1 : row;
    const intptr_t below = next - row;
    const uint32_t fy = t.yFractions[j];
    if (upperRow != row) {
      // Moving down by one row turns the old lower row into the new upper one. The swap exchanges
      // pointers and row numbers together, and the stale row is then replaced below.
      if (lowerRow == row) {
        std::swap(upper, lower);
        std::swap(upperRow, lowerRow);
      } else {
        across(row, upper);
        upperRow = row;
      }
    }
    if (lowerRow != next) {
      across(next, lower);
      lowerRow = next;
    }
    uint8_t* d = static_cast<uint8_t*>(r.dstPixels) + j * dstRowBytes;
    if constexpr (Io::kDirect) {
      auto* out = reinterpret_cast<uint32_t*>(d);
      // At fraction 0 the blend would return the upper row unchanged, so it is copied.
      if (fy == 0)
        std::memcpy(out, upper, sn * 4);
      else
        BilinearDown(upper, lower, fy, n, out);
    } else {
      const uint32_t* values = upper;
      if (fy != 0) {
        BilinearDown(upper, lower, fy, n, packed);
        values = packed;
      }
      for (int32_t i = 0; i < n; ++i) io.Write(d + intptr_t{i} * bpp, values[i]);
    }
    // The planes follow the same row and fractions as the colour.
    if (withMask || withAlpha) {
      const uint8_t* ms = withMask ? r.srcMask + intptr_t{row} * r.srcMaskPitch.bytes : nullptr;
      uint8_t* md = withMask ? r.dstMask + intptr_t{j} * r.dstMaskPitch.bytes : nullptr;
      const uint8_t* at = withAlpha ? r.srcAlpha + intptr_t{row} * r.srcAlphaPitch.bytes : nullptr;
      const uint8_t* ab = withAlpha ? at + below * r.srcAlphaPitch.bytes : nullptr;
      uint8_t* ad = withAlpha ? r.dstAlpha + intptr_t{j} * r.dstAlphaPitch.bytes : nullptr;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t col = left[i];
        // A mask bit cannot be blended: it is taken from the upper left neighbour.
        if (withMask) PutMaskBit(md, i, MaskBit(ms, r.srcX + col));
        if (withAlpha) {
          // Same order as the colour, across first in both rows and then down, so alpha and colour
          // edges fall together.
          const auto fx = static_cast<int32_t>(t.xFractions[i]);
          const int32_t tp = Lerp16(at[col], at[right[i]], fx);
          const int32_t bt = Lerp16(ab[col], ab[right[i]], fx);
          ad[i] = static_cast<uint8_t>(Lerp16(tp, bt, static_cast<int32_t>(fy)));
        }
      }
    }
  }
}

}  // namespace

// --- Tables ---------------------------------------------------------------------------

ScaleTables* ProcessScaleTables() { return &g_scaleTables; }

// Grows the tables for a destination size and leaves them alone when they are large enough. Their
// old contents are lost on growth, which is harmless because each scale fills them anew.
int ScaleTablesReserve(int32_t width, int32_t height, ScaleTables* t) {
  // Tables for a size no bitmap may have would only be gigabytes of waste.
  if (width > kMaxBitmapSide || height > kMaxBitmapSide) return ERR_BITMAP;
  if (width > t->xCapacity) {
    MemFree(t->xFractions);
    MemFree(t->xSteps);
    MemFree(t->work);
    t->work = nullptr;
    // Cleared before allocating, so that after a failure the next call does not trust the old
    // capacity and allocates again.
    t->xCapacity = 0;
    t->xFractions = static_cast<uint32_t*>(MemAlloc((size_t(width) + 1) * 4, 0));
    t->xSteps = static_cast<uint32_t*>(MemAlloc((size_t(width) + 1) * 4, 0));
    if (t->xFractions == nullptr || t->xSteps == nullptr) {
      // Either allocation may have succeeded; both are released and nulled so that no half-made
      // pair stays behind.
      MemFree(t->xFractions);
      MemFree(t->xSteps);
      t->xFractions = t->xSteps = nullptr;
      return ERR_MEM;
    }
    MemFree(t->work);
    // Sixteen 4-byte entries per column, the work rows of BilinearRows.
    t->work = static_cast<int32_t*>(MemAlloc((size_t(width) + 1) * 16 * 4, 0));
    if (t->work == nullptr) {
      MemFree(t->xFractions);
      MemFree(t->xSteps);
      t->xFractions = t->xSteps = nullptr;
      return ERR_MEM;
    }
    t->xCapacity = width;
  }
  // The two directions grow independently: a failure here leaves the column tables valid and their
  // capacity true.
  if (height > t->yCapacity) {
    MemFree(t->yFractions);
    MemFree(t->ySteps);
    t->yCapacity = 0;
    t->yFractions = static_cast<uint32_t*>(MemAlloc((size_t(height) + 1) * 4, 0));
    t->ySteps = static_cast<uint32_t*>(MemAlloc((size_t(height) + 1) * 4, 0));
    if (t->yFractions == nullptr || t->ySteps == nullptr) {
      MemFree(t->yFractions);
      MemFree(t->ySteps);
      t->yFractions = t->ySteps = nullptr;
      return ERR_MEM;
    }
    t->yCapacity = height;
  }
  return 0;
}

void ScaleTablesFree(ScaleTables* t) {
  MemFree(t->xFractions);
  MemFree(t->xSteps);
  MemFree(t->yFractions);
  MemFree(t->ySteps);
  MemFree(t->work);
  *t = ScaleTables{};
}

// Returns the memory of the shared tables. They are reset to their empty state, so a later scale
// simply reserves them again.
void ScaleBuffersFree() { ScaleTablesFree(&g_scaleTables); }

// Writes dstExtent + 1 pairs: how far to advance from the previous source position, and the 16-bit
// fraction there. Source 3 to destination 4 gives a step of 2 * 65536 / 4 = 32768, advances 0, 0,
// 1, 0, 1 and fractions 0, 32768, 0, 32768, 0, so the four pixels lie at 0, 0.5, 1 and 1.5.
void BuildBilinearTable(int32_t srcExtent, int32_t dstExtent, uint32_t* steps, uint32_t* fractions) {
  // In 64 bits: (extent - 1) << 16 overflows 32 bits for sources above 32767.
  const double exact = std::trunc(static_cast<double>(int64_t{srcExtent - 1} << 16) / dstExtent);
  // A source one pixel wide has a step of 0, so each destination pixel reads pixel 0.
  const uint64_t step = exact > 0 ? static_cast<uint64_t>(exact) : 0;
  uint64_t a = 0;
  for (int32_t i = 0; i <= dstExtent; ++i) {
    steps[i] = static_cast<uint32_t>(a >> 16);
    fractions[i] = static_cast<uint32_t>(a & 0xFFFF);
    // Keeps the fraction alone; the whole part has just been stored as an advance.
    a = (a & 0xFFFF) + step;
  }
}

// Reference arithmetic for BilinearAcross, which also uses it for the pixels left over after its
// groups of four.
void BilinearAcrossScalar(const uint32_t* src, const int32_t* left, const int32_t* right,
                          const uint32_t* fractions, int32_t n, uint32_t* out) {
  for (int32_t i = 0; i < n; ++i)
    out[i] = LerpPixel(src[left[i]], src[right[i]], static_cast<int32_t>(fractions[i]));
}

void BilinearDownScalar(const uint32_t* upper, const uint32_t* lower, uint32_t fraction, int32_t n,
                        uint32_t* out) {
  for (int32_t i = 0; i < n; ++i) out[i] = LerpPixel(upper[i], lower[i], static_cast<int32_t>(fraction));
}

// Does four pixels at a time where SSE2 is there and leaves the rest to the scalar loop. Both
// compute the same values, so it does not show in the picture where one ends and the other begins.
void BilinearAcross(const uint32_t* src, const int32_t* left, const int32_t* right, const uint32_t* fractions,
                    int32_t n, uint32_t* out) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), rgb = _mm_set1_epi32(0x00FFFFFF);
  for (; i + 4 <= n; i += 4) {
    const __m128i l = Gather4(src, left + i), r = Gather4(src, right + i);
    __m128i flo, fhi;
    SpreadFractions(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fractions + i)), &flo, &fhi);
    const __m128i lo =
        Lerp16Sse2(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(r, zero), flo, _mm_srai_epi16(flo, 15));
    const __m128i hi =
        Lerp16Sse2(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(r, zero), fhi, _mm_srai_epi16(fhi, 15));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_packus_epi16(lo, hi), rgb));
  }
#endif
  BilinearAcrossScalar(src, left + i, right + i, fractions + i, n - i, out + i);
}

void BilinearDown(const uint32_t* upper, const uint32_t* lower, uint32_t fraction, int32_t n, uint32_t* out) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), rgb = _mm_set1_epi32(0x00FFFFFF);
  // One fraction serves the whole row. Above 32767 the cast makes it negative, for example 40000
  // becomes -25536, and fTop corrects for that.
  const __m128i f = _mm_set1_epi16(static_cast<int16_t>(fraction));
  const __m128i fTop = _mm_srai_epi16(f, 15);
  for (; i + 4 <= n; i += 4) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i));
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + i));
    const __m128i lo = Lerp16Sse2(_mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(l, zero), f, fTop);
    const __m128i hi = Lerp16Sse2(_mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(l, zero), f, fTop);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_packus_epi16(lo, hi), rgb));
  }
#endif
  BilinearDownScalar(upper + i, lower + i, fraction, n - i, out + i);
}

// Runs one scale described by the request. The tables must already be reserved for dstWidth and
// dstHeight, which is not checked here. Planes without colour take the nearest path even when
// smooth is set.
void ScalePixelBuffer(const ScaleRequest& r) {
  if (r.dstWidth <= 0 || r.dstHeight <= 0 || r.srcWidth <= 0 || r.srcHeight <= 0 || r.tables == nullptr)
    return;
  // The pointers inside are written through although the struct is const: the tables are this
  // function's working memory.
  const ScaleTables& t = *r.tables;
  if (r.srcPixels == nullptr || !r.smooth) {
    // Nearest: the column of every destination pixel, from the 16.16 step
    // (in 64 bits: shrinking a source wider than 65535 pixels to one column
    // takes a step of 2^32 and more).
    const float rx = static_cast<float>(r.srcWidth) / static_cast<float>(r.dstWidth);
    // Three columns to six give rx = 0.5 and a step of 32768, hence columns 0, 0, 1, 1, 2, 2. The
    // clamp in the loop catches a float ratio that was rounded up.
    const auto step = static_cast<uint64_t>(static_cast<double>(rx) * 65536.0);
    uint32_t* columns = t.xSteps;
    uint64_t a = 0;
    for (int32_t i = 0; i < r.dstWidth; ++i, a += step)
      columns[i] = static_cast<uint32_t>(std::min<uint64_t>(a >> 16, uint64_t(r.srcWidth - 1)));
    // The planes are done first, because a request without colour ends right after them.
    NearestPlanes(r, columns);
    if (r.srcPixels == nullptr) return;
    // Runs of consecutive columns are copied as blocks when they are long
    // enough on average to beat a gather pixel by pixel.
    const uint32_t* runs = nullptr;
    int32_t runCount = 0;
    if (t.xFractions != nullptr) {
      // The fraction table is free on the nearest path and is borrowed for the run starts.
      runCount = NearestRuns(columns, r.dstWidth, t.xFractions);
      // A row of 100 pixels is copied by runs up to 16 of them (96 <= 100); with 17 (102) the
      // pixels are fetched one by one.
      if (int64_t{runCount} * kNearestMinRun <= r.dstWidth) runs = t.xFractions;
    }
    if (r.bytesPerPixel == 4)
      NearestRows<uint32_t>(r, columns, runs, runCount);
    else if (r.bytesPerPixel == 2)
      NearestRows<uint16_t>(r, columns, runs, runCount);
    else if (r.bytesPerPixel == 3)
      NearestRows<Pixel24>(r, columns, runs, runCount);
    return;
  }
  BuildBilinearTable(r.srcWidth, r.dstWidth, t.xSteps, t.xFractions);
  BuildBilinearTable(r.srcHeight, r.dstHeight, t.ySteps, t.yFractions);
  if (r.bytesPerPixel == 4) {
    // This layout already is the working form, so its rows need no conversion.
    if (r.format == PIXFMT_BGRA32)
      BilinearRows(r, DirectIo{});
    else
      BilinearRows(r, Rgb32Io{r.format});
  } else
    BilinearRows(r, RgbAnyIo{r.format});
}

// --- Scaling a set ------------------------------------------------------------

int BitmapSetScale(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t srcX, int32_t srcY, Bitmap* target,
                   int32_t srcWidth, int32_t srcHeight, int32_t newWidth, int32_t newHeight, int smooth,
                   intptr_t /*adapterWord*/, Bitmap** outBitmap, Bitmap** outMask, Bitmap** outAlpha) {
  // An empty size counts as success with nothing made; the out pointers are not written.
  if (newWidth <= 0 || newHeight <= 0) return 0;
  // The first member present sets the bounds for the rectangle, so the other planes are expected
  // to be at least as large.
  const Bitmap* ref = bitmap != nullptr ? bitmap : (mask != nullptr ? mask : alpha);
  if (ref == nullptr) return ERR_BITMAP;
  // Clamp the rectangle to the source.
  srcX = std::clamp(srcX, 0, ref->width - 1);
  // The start is clamped before the size, so that at least one row and one column remain and the
  // size clamps have a valid range.
  srcY = std::clamp(srcY, 0, ref->height - 1);
  srcWidth = std::clamp(srcWidth, 1, ref->width - srcX);
  srcHeight = std::clamp(srcHeight, 1, ref->height - srcY);
  if (target != nullptr) {
    // The new size itself is reduced, so the whole source rectangle is squeezed into a smaller
    // target rather than cropped. A width of 200 for a target 100 wide scales to 100.
    newWidth = std::min(newWidth, target->width);
    newHeight = std::min(newHeight, target->height);
  }
  if (const int err = ScaleTablesReserve(newWidth, newHeight, &g_scaleTables)) return err;

  // Declared before the locks below, so on an early return the locks are destroyed first and the
  // bitmaps freed afterwards.
  NewSet set;
  if (target != nullptr) {
    set.bitmap = target;
    // The target belongs to the caller. No mask or alpha plane is made in this case, so the colour
    // alone is scaled.
    set.ownBitmap = false;
  } else if (bitmap != nullptr) {
    // The scale writes every pixel of it.
    set.bitmap = BitmapNew(newWidth, newHeight, kBitmapUncleared, nullptr);
    if (set.bitmap == nullptr) return ERR_BITMAP;
  }
  if (target == nullptr && mask != nullptr) {
    set.mask = MaskNew(set.bitmap, newWidth, newHeight, 0, nullptr, BytePitch(0));
    if (set.mask == nullptr) return ERR_ALLOCMASK;
  }
  if (target == nullptr && alpha != nullptr) {
    set.alpha = AlphaNew(newWidth, newHeight, 0, nullptr, BytePitch(0));
    if (set.alpha == nullptr) return ERR_ALLOCALPHA;
  }

  ScopedPixelLock src, dst, sm, dm, sa, da;
  ScaleRequest r{};
  r.tables = &g_scaleTables;
  r.smooth = smooth;
  r.srcX = srcX;
  r.srcY = srcY;
  r.srcWidth = srcWidth;
  r.srcHeight = srcHeight;
  r.dstWidth = newWidth;
  r.dstHeight = newHeight;
  if (bitmap != nullptr) {
    if (!src.Take(bitmap, 0) || !dst.Take(set.bitmap, kLockWrite)) return ERR_LOCKBMAP;
    const int32_t bpp = src->bytesPerPixel;
    // The kernels copy pixels without changing their width, so source and destination must have
    // the same number of bytes per pixel.
    if (bpp < 2 || bpp > 4 || dst->bytesPerPixel != bpp) return ERR_LOCKBMAP;
    r.format = src->format;
    r.bytesPerPixel = bpp;
    // Moves the pixel pointer to the corner of the rectangle; the kernels then count rows and
    // columns from 0.
    r.srcPixels = src.bytes() + (intptr_t{srcY} * src->rowLength + srcX) * bpp;
    r.srcPitch = PixelPitch(src->rowLength);
    r.dstPixels = dst.bytes();
    r.dstPitch = PixelPitch(dst->rowLength);
  }
  if (set.mask != nullptr) {
    if (!sm.Take(mask, 0) || !dm.Take(set.mask, kLockWrite)) return ERR_LOCKBMAP;
    // Moved down by rows only. The column stays in r.srcX because it may fall in the middle of a
    // byte.
    r.srcMask = sm.bytes() + intptr_t{srcY} * sm->rowLength;
    r.srcMaskPitch = BytePitch(sm->rowLength);
    r.dstMask = dm.bytes();
    r.dstMaskPitch = BytePitch(dm->rowLength);
  }
  if (set.alpha != nullptr) {
    if (!sa.Take(alpha, 0) || !da.Take(set.alpha, kLockWrite)) return ERR_LOCKBMAP;
    r.srcAlpha = sa.bytes() + intptr_t{srcY} * sa->rowLength + srcX;
    r.srcAlphaPitch = BytePitch(sa->rowLength);
    r.dstAlpha = da.bytes();
    r.dstAlphaPitch = BytePitch(da->rowLength);
  }
  ScalePixelBuffer(r);
  if (bitmap == nullptr && smooth) {
    // Planes without colour take the nearest-neighbour path.
    r.smooth = 0;
    ScalePixelBuffer(r);
  }
  // The caller already holds the target, so there is nothing to hand out.
  if (target != nullptr) return 0;
  set.Hand(outBitmap, outMask, outAlpha);
  return 0;
}

// --- Copying a set --------------------------------------------------------------

namespace {

// Copies the clamped rectangle of each member into the new members at (0, 0).
int CopyMembers(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t x, int32_t y, int32_t w, int32_t h,
                NewSet& set) {
  const Bitmap* ref = bitmap != nullptr ? bitmap : (mask != nullptr ? mask : alpha);
  // For x = -2, w = 5 and a source 10 wide, x0 is 0, x1 is 3 and dx is 2: three source columns
  // land at columns 2 to 4 of the copy.
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t x1 = std::min(x + w, ref->width), y1 = std::min(y + h, ref->height);
  const int32_t cw = x1 - x0, ch = y1 - y0;
  const int32_t dx = x0 - x, dy = y0 - y;
  // A rectangle wholly outside the source is no error; the new members stay as they were created.
  if (cw <= 0 || ch <= 0) return 0;
  // The colour pixels are a blit, which a display adapter that blits takes
  // over; else they are copied row by row here.
  if (bitmap != nullptr && !RasterBack().blit(bitmap, x0, y0, set.bitmap, dx, dy, cw, ch, QZ_ADAPTERCAP_BLIT,
                                              false, nullptr, nullptr)) {
    ScopedPixelLock s, d;
    if (!s.Take(bitmap, 0) || !d.Take(set.bitmap, kLockWrite)) return ERR_LOCKBMAP;
    const int32_t bpp = s->bytesPerPixel;
    // A row copy cannot convert, so differing pixel sizes are reported as a failure.
    if (d->bytesPerPixel != bpp) return ERR_LOCKBMAP;
    for (int32_t j = 0; j < ch; ++j)
      std::memcpy(d.bytes() + (intptr_t{j + dy} * d->rowLength + dx) * bpp,
                  s.bytes() + (intptr_t{j + y0} * s->rowLength + x0) * bpp, size_t(cw) * bpp);
  }
  if (mask != nullptr && set.mask != nullptr) {
    ScopedPixelLock s, d;
    if (!s.Take(mask, 0) || !d.Take(set.mask, kLockWrite)) return ERR_LOCKBMAP;
    for (int32_t j = 0; j < ch; ++j) {
      const uint8_t* sr = s.bytes() + intptr_t{j + y0} * s->rowLength;
      uint8_t* dr = d.bytes() + intptr_t{j + dy} * d->rowLength;
      // Bit by bit, because source and destination columns may sit at different places within
      // their bytes.
      for (int32_t i = 0; i < cw; ++i) PutMaskBit(dr, i + dx, MaskBit(sr, i + x0));
    }
  }
  if (alpha != nullptr && set.alpha != nullptr) {
    ScopedPixelLock s, d;
    if (!s.Take(alpha, 0) || !d.Take(set.alpha, kLockWrite)) return ERR_LOCKBMAP;
    for (int32_t j = 0; j < ch; ++j)
      std::memcpy(d.bytes() + intptr_t{j + dy} * d->rowLength + dx,
                  s.bytes() + intptr_t{j + y0} * s->rowLength + x0, size_t(cw));
  }
  return 0;
}

}  // namespace

// Makes new members of the requested size and fills the part that overlaps the source. The
// rectangle is not clamped first, so the result keeps width x height even when it reaches over an
// edge.
int BitmapSetCopy(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t x, int32_t y, int32_t width,
                  int32_t height, int /*adapterFlag*/, intptr_t /*adapterWord1*/, intptr_t /*adapterWord2*/,
                  Bitmap** outBitmap, Bitmap** outMask, Bitmap** outAlpha) {
  if (bitmap == nullptr && mask == nullptr && alpha == nullptr) return ERR_BITMAP;
  NewSet set;
  if (bitmap != nullptr) {
    set.bitmap = BitmapNew(width, height, 0, nullptr);
    if (set.bitmap == nullptr) return ERR_BITMAP;
  }
  if (mask != nullptr) {
    set.mask = MaskNew(set.bitmap, width, height, 1, nullptr, BytePitch(0));
    if (set.mask == nullptr) return ERR_ALLOCMASK;
  }
  if (alpha != nullptr) {
    set.alpha = AlphaNew(width, height, 1, nullptr, BytePitch(0));
    if (set.alpha == nullptr) return ERR_ALLOCALPHA;
  }
  // On an error the out pointers stay unwritten and the set frees what was made.
  if (const int err = CopyMembers(bitmap, mask, alpha, x, y, width, height, set)) return err;
  set.Hand(outBitmap, outMask, outAlpha);
  return 0;
}

// --- Matrices -----------------------------------------------------------------

void SetupTransform(TransformMatrix* matrix, int32_t newWidth, int32_t newHeight, int32_t width,
                    int32_t height, double scaleX, double scaleY, double angle) {
  double* m = matrix->m;
  // A single given side keeps the other at its old length: 50 x 0 for a 100 x 80 picture gives
  // factors 0.5 and 1.
  if (newWidth != 0 || newHeight != 0) {
    if (newWidth == 0) newWidth = width;
    if (newHeight == 0) newHeight = height;
  }
  // The wanted size wins over scaleX and scaleY only if it really differs from the old one and the
  // old one is not empty.
  if ((newWidth != 0 || newHeight != 0) && (newWidth != width || newHeight != height) && width > 0 &&
      height > 0) {
    m[0] = static_cast<double>(newWidth) / width;
    m[1] = 0;
    m[2] = 0;
    m[3] = static_cast<double>(newHeight) / height;
  } else {
    m[0] = scaleX;
    m[1] = 0;
    m[2] = 0;
    m[3] = scaleY;
  }
  if (angle != 0) {
    // The angle is reduced to one turn and then reversed. Since y grows downwards, 90 degrees
    // becomes 270 here and maps the point (1, 0) to about (0, -1), a turn to the left.
    const double t = (360.0 - std::fmod(angle, 360.0)) * 0.017453292519943295;
    const double s = std::sin(t), c = std::cos(t);
    // The old values are kept in locals, because the four results overwrite the array they are
    // computed from.
    const double a = m[0], b = m[1], cc = m[2], d = m[3];
    m[0] = a * c - b * s;
    m[1] = a * s + b * c;
    m[2] = cc * c - d * s;
    m[3] = cc * s + d * c;
  }
}

namespace {

// 90, 180, 270, 360, -90, -180, -270.
struct ReferenceMatrices {
  TransformMatrix turn[7];
  ReferenceMatrices() {
    // Positive and negative angles for the same turn are listed separately: sine and cosine of 270
    // and 450 degrees differ in their last bits, and the comparison is exact.
    const double angles[7] = {90, 180, 270, 360, -90, -180, -270};
    // Built by the same function with scale 1 that callers use, so an unscaled right-angle turn
    // gives identical bits.
    for (int i = 0; i < 7; ++i) SetupTransform(&turn[i], 0, 0, 0, 0, 1.0, 1.0, angles[i]);
  }
};

// Built on first use and constant afterwards.
const ReferenceMatrices& References() {
  static const ReferenceMatrices refs;
  return refs;
}

// 0 none, 1 and 2 quarter turns, 3 half turn, 4 full turn.
int ExactTurn(const TransformMatrix& m) {
  // Indexed like the angles above: 90 and -270 are kind 1, 270 and -90 kind 2, 180 and -180 kind
  // 3, 360 kind 4.
  static const int kinds[7] = {1, 3, 2, 4, 2, 3, 1};
  const auto& refs = References();
  for (int i = 0; i < 7; ++i)
    if (std::memcmp(&refs.turn[i], &m, sizeof m) == 0) return kinds[i];
  return 0;
}

}  // namespace

// Builds the reference matrices ahead of time, so the first rotation does not have to.
void RotationMatricesInit() { (void)References(); }

// Transforms the four corners and takes the extent of the result. A 100 x 50 picture turned by 90
// degrees has corners from (0, -100) to (50, 0), so it gives 50 x 100 with minX = 0 and minY =
// -100. RotateKernel needs these minima to shift the result to its own corner.
void TransformedBounds(const TransformMatrix& matrix, int32_t width, int32_t height, int32_t* outWidth,
                       int32_t* outHeight, double* outMinX, double* outMinY) {
  const double* m = matrix.m;
  const double cx[4] = {0, std::trunc(width + 0.5), std::trunc(width + 0.5), 0};
  const double cy[4] = {0, 0, std::trunc(height + 0.5), std::trunc(height + 0.5)};
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const double x = m[0] * cx[i] + m[2] * cy[i];
    const double y = m[1] * cx[i] + m[3] * cy[i];
    // The first corner sets the limits; comparing it with the starting zeros instead could widen
    // the box.
    if (i == 0 || x < minX) minX = x;
    if (i == 0 || x > maxX) maxX = x;
    if (i == 0 || y < minY) minY = y;
    if (i == 0 || y > maxY) maxY = y;
  }
  // A scale no picture can take gives a side no bitmap may have (and no
  // number at all gives 1) rather than an integer the cast cannot hold.
  auto side = [](double extent) {
    // Rounds to the nearest whole side with halves going down: 50.4 and 50.5 give 50, 50.6 gives
    // 51. Rounding errors of the sine and cosine thus do not add a column.
    const double v = std::ceil(extent - 0.5);
    if (!(v >= 1)) return int32_t{1};
    return v >= double{1 << 24} ? int32_t{1 << 24} : static_cast<int32_t>(v);
  };
  *outWidth = side(maxX - minX);
  *outHeight = side(maxY - minY);
  if (outMinX != nullptr) *outMinX = minX;
  if (outMinY != nullptr) *outMinY = minY;
}

// --- Turn kernels -------------------------------------------------------------------

void QuarterTurnKernel(const TurnBuffers& b, int32_t w, int32_t h, int32_t mode) {
  // Result pixel (i, j) of the h x w result takes source (sxOf, syOf).
  auto srcCol = [&](int32_t /*i*/, int32_t j) { return mode == 1 ? w - 1 - j : j; };
  // For a 3 x 2 source the result is 2 wide and 3 high. In mode 1 its pixel (0, 0) takes source
  // column 2, row 0, a turn to the left; in the other mode it takes column 0, row 1, a turn to the
  // right.
  auto srcRow = [&](int32_t i, int32_t /*j*/) { return mode == 1 ? i : h - 1 - i; };
  const int32_t bpp = b.bytesPerPixel;
  if (b.srcPixels != nullptr && (bpp == 2 || bpp == 4)) {
    // j runs over the w rows of the result and i over its h columns: the sides change places.
    for (int32_t j = 0; j < w; ++j) {
      uint8_t* d = static_cast<uint8_t*>(b.dstPixels) + intptr_t{j} * b.dstPitch.pixels * bpp;
      if (bpp == 4) {
        auto* d32 = reinterpret_cast<uint32_t*>(d);
        const auto* s = static_cast<const uint32_t*>(b.srcPixels);
        for (int32_t i = 0; i < h; ++i) d32[i] = s[intptr_t{srcRow(i, j)} * b.srcPitch.pixels + srcCol(i, j)];
      } else {
        auto* d16 = reinterpret_cast<uint16_t*>(d);
        const auto* s = static_cast<const uint16_t*>(b.srcPixels);
        for (int32_t i = 0; i < h; ++i) d16[i] = s[intptr_t{srcRow(i, j)} * b.srcPitch.pixels + srcCol(i, j)];
      }
    }
  }
  if (b.srcMask != nullptr && b.dstMask != nullptr) {
    for (int32_t j = 0; j < w; ++j) {
      uint8_t* d = b.dstMask + intptr_t{j} * b.dstMaskPitch.bytes;
      for (int32_t i = 0; i < h; ++i)
        if (MaskBit(b.srcMask + intptr_t{srcRow(i, j)} * b.srcMaskPitch.bytes, b.srcMaskBit + srcCol(i, j)))
          SetMaskBit(d, i);
    }
  }
  if (b.srcAlpha != nullptr && b.dstAlpha != nullptr) {
    for (int32_t j = 0; j < w; ++j) {
      uint8_t* d = b.dstAlpha + intptr_t{j} * b.dstAlphaPitch.bytes;
      for (int32_t i = 0; i < h; ++i)
        d[i] = b.srcAlpha[intptr_t{srcRow(i, j)} * b.srcAlphaPitch.bytes + srcCol(i, j)];
    }
  }
}

namespace {

// Sets the mask bits [from, to) of a row.
void SetMaskRun(uint8_t* row, int32_t from, int32_t to) {
  // Bits 3 to 20, called with from = 3 and to = 21, are set as 3 to 7 singly, byte 1 whole, and 16
  // to 20 singly.
  for (; from < to && (from & 7) != 0; ++from) SetMaskBit(row, from);
  const int32_t whole = (to - from) >> 3;
  if (whole > 0) {
    std::memset(row + (from >> 3), 0xFF, static_cast<size_t>(whole));
    from += whole * 8;
  }
  for (; from < to; ++from) SetMaskBit(row, from);
}

// Narrows [lo, hi) to the x for which 0 <= v0 + dv x < limit.
void Restrict(double v0, double dv, double limit, double& lo, double& hi) {
  constexpr double kTol = 1e-10;
  // A step this close to zero would make the divisions useless: the coordinate is the same along
  // the whole row, so it is either inside for all x or for none.
  if (std::fabs(dv) <= kTol) {
    if (v0 < -kTol || v0 >= limit - kTol) hi = lo;  // wholly outside
    return;
  }
  const double a = (0.0 - v0) / dv, b = (limit - v0) / dv;
  if (dv > 0) {
    lo = std::max(lo, a);
    hi = std::min(hi, b);
  } else {
    // A falling coordinate crosses the limit first and zero last, so the two bounds change roles.
    lo = std::max(lo, b);
    hi = std::min(hi, a);
  }
}

#if defined(__x86_64__)
#define QZ_AVX2 __attribute__((target("avx2")))

bool HasAvx2() {
  // The processor is asked once; later calls read the stored answer.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// One channel of four pixels: the four neighbours weighted and summed in the
// plain loop's order, rounded half up, truncated to a byte in its place.
template <int kShift>
QZ_AVX2 inline __m128i SmoothChannelAvx2(__m256d w00, __m256d w01, __m256d w10, __m256d w11, __m128i p00,
                                         __m128i p01, __m128i p10, __m128i p11) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  // Isolates one channel of four packed pixels and widens it to doubles.
  auto value = [byte](__m128i p)
                   QZ_AVX2 { return _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(p, kShift), byte)); };
  __m256d v = _mm256_mul_pd(w00, value(p00));
  v = _mm256_add_pd(v, _mm256_mul_pd(w01, value(p01)));
  v = _mm256_add_pd(v, _mm256_mul_pd(w10, value(p10)));
  v = _mm256_add_pd(v, _mm256_mul_pd(w11, value(p11)));
  return _mm_slli_epi32(_mm_and_si128(_mm256_cvttpd_epi32(_mm256_add_pd(v, _mm256_set1_pd(0.5))), byte),
                        kShift);
}

// Four pixels a step of the smooth turn of an opaque source in the word
// layout 0x00RRGGBB, each lane the plain loop's arithmetic in the same order
// (no contraction into fused multiply-adds: the results are the same bits).
// `pitch` x rows + x must fit an int: the neighbours are gathered by 32-bit
// indices. Fills [X, xe) of the row.
QZ_AVX2 void SmoothRunAvx2(const uint32_t* s32, int32_t pitch, int32_t w, int32_t h, double sx0, double sy0,
                           double ia, double ic, int32_t X, int32_t xe, uint32_t* d32) {
  const __m256d vsx0 = _mm256_set1_pd(sx0), vsy0 = _mm256_set1_pd(sy0);
  const __m256d via = _mm256_set1_pd(ia), vic = _mm256_set1_pd(ic);
  const __m256d one = _mm256_set1_pd(1.0), four = _mm256_set1_pd(4.0);
  const __m128i zero = _mm_setzero_si128(), oneI = _mm_set1_epi32(1);
  const __m128i lastX = _mm_set1_epi32(w - 1), lastY = _mm_set1_epi32(h - 1), vpitch = _mm_set1_epi32(pitch);
  const auto* base = reinterpret_cast<const int*>(s32);
  // Pixel numbers as doubles. Whole numbers of this size are added exactly, so no error builds up
  // along the row.
  __m256d xd = _mm256_setr_pd(X, X + 1.0, X + 2.0, X + 3.0);
  for (; X < xe; X += 4, xd = _mm256_add_pd(xd, four)) {
    const __m256d sx = _mm256_add_pd(vsx0, _mm256_mul_pd(via, xd));
    const __m256d sy = _mm256_add_pd(vsy0, _mm256_mul_pd(vic, xd));
    const __m256d flx = _mm256_floor_pd(sx), fly = _mm256_floor_pd(sy);
    // The fractions are taken before the neighbours are clamped. In the last column x0 and x1 are
    // the same pixel, and since the weights add up to 1 its colour comes out unchanged.
    const __m256d fx = _mm256_sub_pd(sx, flx), fy = _mm256_sub_pd(sy, fly);
    const __m128i x0 = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(flx), zero), lastX);
    const __m128i y0 = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(fly), zero), lastY);
    const __m128i x1 = _mm_min_epi32(_mm_add_epi32(x0, oneI), lastX);
    const __m128i y1 = _mm_min_epi32(_mm_add_epi32(y0, oneI), lastY);
    // 32-bit products, which is what the limit on pitch and rows protects.
    const __m128i row0 = _mm_mullo_epi32(y0, vpitch), row1 = _mm_mullo_epi32(y1, vpitch);
    const __m128i p00 = _mm_i32gather_epi32(base, _mm_add_epi32(row0, x0), 4);
    const __m128i p01 = _mm_i32gather_epi32(base, _mm_add_epi32(row0, x1), 4);
    const __m128i p10 = _mm_i32gather_epi32(base, _mm_add_epi32(row1, x0), 4);
    const __m128i p11 = _mm_i32gather_epi32(base, _mm_add_epi32(row1, x1), 4);
    const __m256d gx = _mm256_sub_pd(one, fx), gy = _mm256_sub_pd(one, fy);
    const __m256d w00 = _mm256_mul_pd(gx, gy), w01 = _mm256_mul_pd(fx, gy);
    const __m256d w10 = _mm256_mul_pd(gx, fy), w11 = _mm256_mul_pd(fx, fy);
    const __m128i out =
        _mm_or_si128(_mm_or_si128(SmoothChannelAvx2<16>(w00, w01, w10, w11, p00, p01, p10, p11),
                                  SmoothChannelAvx2<8>(w00, w01, w10, w11, p00, p01, p10, p11)),
                     SmoothChannelAvx2<0>(w00, w01, w10, w11, p00, p01, p10, p11));
    // The masked store below keeps the pixels behind the run untouched; they may lie outside the
    // turned picture or past the end of the row.
    if (X + 4 <= xe) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d32 + X), out);
    } else {
      // The last few: lanes past the run read clamped neighbours and are
      // not stored.
      const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
      _mm_maskstore_epi32(reinterpret_cast<int*>(d32 + X), _mm_cmplt_epi32(lanes, _mm_set1_epi32(xe - X)),
                          out);
    }
  }
}
#endif

}  // namespace

// Walks the result and looks up the source point of each pixel through the inverse matrix, so the
// result gets no gaps. Pixels whose point lies outside the source are not written and their mask
// bits are not set, so the caller supplies a cleared mask.
void RotateKernel(const TurnBuffers& b, int32_t w, int32_t h, int32_t dw, int32_t dh,
                  const TransformMatrix& matrix, double minX, double minY, int smooth) {
  const double* m = matrix.m;
  const double det = m[0] * m[3] - m[2] * m[1];
  // A matrix that flattens the picture has no inverse; nothing is drawn.
  if (det == 0 || !std::isfinite(det)) return;
  // The inverse of the 2 x 2 matrix. One pixel to the right in the result moves the source point
  // by (ia, ic), one row down by (ib, id).
  const double ia = m[3] / det, ib = -m[2] / det, ic = -m[1] / det, id = m[0] / det;
  const double tx = -minX, ty = -minY;
  const int32_t bpp = b.bytesPerPixel;
  const bool colour = b.srcPixels != nullptr && (smooth ? (bpp >= 2 && bpp <= 4) : (bpp == 2 || bpp == 4));
  const auto* src = static_cast<const uint8_t*>(b.srcPixels);
  // True for a source pixel whose mask bit is clear. Without a source mask no pixel is a hole.
  auto hole = [&](int32_t x, int32_t y) {
    return b.srcMask != nullptr && !MaskBit(b.srcMask + intptr_t{y} * b.srcMaskPitch.bytes, b.srcMaskBit + x);
  };
#if defined(__x86_64__)
  // The vector run: the word layout itself, no alpha plane to turn beside,
  // and every neighbour's index within an int.
  const bool vector = smooth && colour && bpp == 4 && b.srcMask == nullptr && b.format == PIXFMT_BGRA32 &&
                      (b.dstAlpha == nullptr || b.srcAlpha == nullptr) && b.srcPitch.pixels >= 0 &&
                      intptr_t{h} * b.srcPitch.pixels + w < intptr_t{INT32_MAX} && HasAvx2();
#endif
  // Row Y's source point of its pixel 0 and the run [xs, xe) of its pixels
  // inside the source; false when none is.
  auto span = [&](int32_t Y, double& sx0, double& sy0, int32_t& xs, int32_t& xe) {
    // Pixel centres are mapped, hence the 0.5, after undoing the shift by minX and minY. For the
    // 100 x 50 picture at 90 degrees, ty is 100 and row 0 has yc = -99.5, so pixel 0 comes from
    // about (99.5, 0.5), the upper right corner.
    const double yc = Y + 0.5 - ty;
    sx0 = ia * (0.5 - tx) + ib * yc;
    sy0 = ic * (0.5 - tx) + id * yc;
    double lo = 0, hi = dw;
    // The run must satisfy both source directions, so the second call narrows what the first has
    // left.
    Restrict(sx0, ia, w, lo, hi);
    Restrict(sy0, ic, h, lo, hi);
    if (!(hi > lo)) return false;
    // The first whole pixel at or after the bound. The small allowance keeps a bound such as
    // 3.00000000001 from losing pixel 3 to rounding.
    xs = std::max(0, static_cast<int32_t>(std::ceil(lo - 1e-10)));
    xe = std::min(dw, static_cast<int32_t>(std::ceil(hi - 1e-10)));
    return true;
  };
#if defined(__x86_64__)
  if (vector) {
    const auto* s32 = static_cast<const uint32_t*>(b.srcPixels);
    for (int32_t Y = 0; Y < dh; ++Y) {
      double sx0 = 0, sy0 = 0;
      int32_t xs = 0, xe = 0;
      if (!span(Y, sx0, sy0, xs, xe)) continue;
      auto* d32 = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(b.dstPixels) +
                                              intptr_t{Y} * b.dstPitch.pixels * 4);
      SmoothRunAvx2(s32, b.srcPitch.pixels, w, h, sx0, sy0, ia, ic, xs, xe, d32);
      // Every pixel of the run is set: its mask bits in whole bytes.
      if (b.dstMask != nullptr) SetMaskRun(b.dstMask + intptr_t{Y} * b.dstMaskPitch.bytes, xs, xe);
    }
    return;
  }
#endif
  for (int32_t Y = 0; Y < dh; ++Y) {
    double sx0 = 0, sy0 = 0;
    int32_t xs = 0, xe = 0;
    if (!span(Y, sx0, sy0, xs, xe)) continue;
    uint8_t* dRow = static_cast<uint8_t*>(b.dstPixels) + intptr_t{Y} * b.dstPitch.pixels * bpp;
    uint8_t* mRow = b.dstMask != nullptr ? b.dstMask + intptr_t{Y} * b.dstMaskPitch.bytes : nullptr;
    uint8_t* aRow = b.dstAlpha != nullptr ? b.dstAlpha + intptr_t{Y} * b.dstAlphaPitch.bytes : nullptr;
    if (smooth && colour && bpp == 4 && b.srcMask == nullptr) {
      // Opaque 32-bit source: no holes to replace.
      const auto* s32 = static_cast<const uint32_t*>(b.srcPixels);
      auto* d32 = reinterpret_cast<uint32_t*>(dRow);
      const bool direct = b.format == PIXFMT_BGRA32;
      for (int32_t X = xs; X < xe; ++X) {
        const double sx = sx0 + ia * X, sy = sy0 + ic * X;
        int32_t x0 = static_cast<int32_t>(sx), y0 = static_cast<int32_t>(sy);
        // The cast truncates towards zero, so negative coordinates need one less to be a floor.
        if (sx < x0) --x0;
        if (sy < y0) --y0;
        const double fx = sx - x0, fy = sy - y0;
        x0 = std::clamp(x0, 0, w - 1);
        y0 = std::clamp(y0, 0, h - 1);
        const int32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const uint32_t* r0 = s32 + intptr_t{y0} * b.srcPitch.pixels;
        const uint32_t* r1 = s32 + intptr_t{y1} * b.srcPitch.pixels;
        uint32_t p[4] = {r0[x0], r0[x1], r1[x0], r1[x1]};
        if (!direct)
          for (auto& v : p) v = Pixel32ToArgb(b.format, v);
        // Weights of the four neighbours: fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375 and
        // 0.125, together 1.
        const double w00 = (1 - fx) * (1 - fy), w01 = fx * (1 - fy), w10 = (1 - fx) * fy, w11 = fx * fy;
        uint32_t out = 0;
        for (int shift = 16; shift >= 0; shift -= 8) {
          const double v = w00 * double((p[0] >> shift) & 0xFF) + w01 * double((p[1] >> shift) & 0xFF) +
                           w10 * double((p[2] >> shift) & 0xFF) + w11 * double((p[3] >> shift) & 0xFF);
          // The weighted sum does not exceed 255, so after adding 0.5 the truncation rounds and
          // still fits a byte.
          out |= uint32_t(static_cast<uint8_t>(v + 0.5)) << shift;
        }
        d32[X] = direct ? out : ArgbToPixel32(b.format, out);
        // The plane is blended with the colour's weights and neighbours.
        if (aRow != nullptr && b.srcAlpha != nullptr) {
          const uint8_t* a0 = b.srcAlpha + intptr_t{y0} * b.srcAlphaPitch.bytes;
          const uint8_t* a1 = b.srcAlpha + intptr_t{y1} * b.srcAlphaPitch.bytes;
          aRow[X] = static_cast<uint8_t>(w00 * a0[x0] + w01 * a0[x1] + w10 * a1[x0] + w11 * a1[x1] + 0.5);
        }
      }
      // Every pixel of the run is set: its mask bits in whole bytes.
      if (mRow != nullptr) SetMaskRun(mRow, xs, xe);
      continue;
    }
    for (int32_t X = xs; X < xe; ++X) {
      const double sx = sx0 + ia * X, sy = sy0 + ic * X;
      // The span allows a tiny overshoot at the edges, so the index is clamped before it is used.
      const int32_t ix = std::clamp(static_cast<int32_t>(sx), 0, w - 1);
      const int32_t iy = std::clamp(static_cast<int32_t>(sy), 0, h - 1);
      if (!smooth) {
        if (colour)
          std::memcpy(dRow + intptr_t{X} * bpp, src + (intptr_t{iy} * b.srcPitch.pixels + ix) * bpp,
                      size_t(bpp));
        // The result's mask takes the shape of the turned source: a hole stays unset.
        if (mRow != nullptr && !hole(ix, iy)) SetMaskBit(mRow, X);
        if (aRow != nullptr && b.srcAlpha != nullptr)
          aRow[X] = b.srcAlpha[intptr_t{iy} * b.srcAlphaPitch.bytes + ix];
        continue;
      }
      // floor without a library call: the coordinates are small.
      double flx = static_cast<double>(static_cast<int32_t>(sx)),
             fly = static_cast<double>(static_cast<int32_t>(sy));
      if (sx < flx) flx -= 1;
      if (sy < fly) fly -= 1;
      const double fx = sx - flx, fy = sy - fly;
      const int32_t x0 = std::clamp(static_cast<int32_t>(flx), 0, w - 1);
      const int32_t y0 = std::clamp(static_cast<int32_t>(fly), 0, h - 1);
      const int32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      // Order: upper left, upper right, lower left, lower right, the same as in wgt.
      const int32_t nx[4] = {x0, x1, x0, x1}, ny[4] = {y0, y0, y1, y1};
      bool isHole[4];
      int first = -1;
      for (int k = 0; k < 4; ++k) {
        isHole[k] = hole(nx[k], ny[k]);
        // The first opaque neighbour in that order lends its colour to the holes.
        if (!isHole[k] && first < 0) first = k;
      }
      if (first < 0) continue;  // all four are holes: the result is a hole
      const double wgt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      if (colour) {
        double acc[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k) {
          // The hole keeps its weight but not its colour, since whatever colour lies under a
          // transparent pixel would otherwise show as a fringe along the edge.
          const int kk = isHole[k] ? first : k;
          const uint8_t* px = src + (intptr_t{ny[kk]} * b.srcPitch.pixels + nx[kk]) * bpp;
          if (bpp == 4) {
            uint32_t v;
            std::memcpy(&v, px, 4);
            if (b.format != PIXFMT_BGRA32) v = Pixel32ToArgb(b.format, v);
            acc[0] += wgt[k] * double((v >> 16) & 0xFF);
            acc[1] += wgt[k] * double((v >> 8) & 0xFF);
            acc[2] += wgt[k] * double(v & 0xFF);
          } else {
            uint8_t rgb[3];
            ReadPixelRgb(px, b.format, rgb);
            for (int c = 0; c < 3; ++c) acc[c] += wgt[k] * rgb[c];
          }
        }
        const uint8_t out[3] = {static_cast<uint8_t>(acc[0] + 0.5), static_cast<uint8_t>(acc[1] + 0.5),
                                static_cast<uint8_t>(acc[2] + 0.5)};
        if (bpp == 4) {
          uint32_t v = (uint32_t{out[0]} << 16) | (uint32_t{out[1]} << 8) | out[2];
          if (b.format != PIXFMT_BGRA32) v = ArgbToPixel32(b.format, v);
          std::memcpy(dRow + intptr_t{X} * 4, &v, 4);
        } else {
          WritePixelRgbAny(dRow + intptr_t{X} * bpp, b.format, out);
        }
      }
      if (aRow != nullptr && b.srcAlpha != nullptr) {
        double acc = 0;
        // Alpha is blended from the real neighbours; holes are not replaced here.
        for (int k = 0; k < 4; ++k)
          acc += wgt[k] * b.srcAlpha[intptr_t{ny[k]} * b.srcAlphaPitch.bytes + nx[k]];
        aRow[X] = static_cast<uint8_t>(acc + 0.5);
      }
      // The mask stays hard-edged even when smoothing: it is decided by the one source pixel the
      // point falls in.
      if (mRow != nullptr && !hole(ix, iy)) SetMaskBit(mRow, X);
    }
  }
}

// --- Rotating a set -------------------------------------------------------------

int BitmapSetRotate(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t x, int32_t y, int32_t width,
                    int32_t height, const TransformMatrix& matrix, int smooth, intptr_t /*adapterWord*/,
                    Bitmap** outBitmap, Bitmap** outMask, Bitmap** outAlpha, int32_t* outWidth,
                    int32_t* outHeight) {
  const Bitmap* ref = bitmap != nullptr ? bitmap : (mask != nullptr ? mask : alpha);
  if (ref == nullptr) return ERR_BITMAP;
  // Clamped as in BitmapSetScale, start before size, so the rectangle is not empty from here on.
  x = std::clamp(x, 0, ref->width - 1);
  y = std::clamp(y, 0, ref->height - 1);
  width = std::clamp(width, 1, ref->width - x);
  height = std::clamp(height, 1, ref->height - y);
  int32_t rw = 0, rh = 0;
  double minX = 0, minY = 0;
  TransformedBounds(matrix, width, height, &rw, &rh, &minX, &minY);
  // A result no bitmap may have is refused before any table is made for it.
  if (rw > kMaxBitmapSide || rh > kMaxBitmapSide) return ERR_BITMAP;
  const int turn = ExactTurn(matrix);
  // Half and full turns keep the size and need no resampling: a full turn is a plain copy, a half
  // turn a copy flipped in both directions.
  if (turn == 4 || turn == 3) {
    Bitmap *b = nullptr, *m = nullptr, *a = nullptr;
    if (const int err = BitmapSetCopy(bitmap, mask, alpha, x, y, width, height, 0, 0, 0, &b, &m, &a))
      return err;
    int err = 0;
    if (turn == 3) {
      err = BitmapFlip(b, m, a, width, height, 0);
      if (err == 0) err = BitmapFlip(b, m, a, width, height, 1);
    }
    // Takes over the copies before the error test, so a failed flip frees them.
    NewSet set;
    set.bitmap = b;
    set.mask = m;
    set.alpha = a;
    if (err != 0) return err;
    set.Hand(outBitmap, outMask, outAlpha);
    if (outWidth != nullptr) *outWidth = width;
    if (outHeight != nullptr) *outHeight = height;
    return 0;
  }
  const bool quarter = turn == 1 || turn == 2;
  if (quarter) {
    // Set from the source's sides, which QuarterTurnKernel relies on for its loops.
    rw = height;
    rh = width;
  }
  NewSet set;
  if (bitmap != nullptr) {
    set.bitmap = BitmapNew(rw, rh, 0, nullptr);
    if (set.bitmap == nullptr) return ERR_BITMAP;
  }
  // An alpha plane expresses the transparent corners itself, so no mask is made beside it and
  // outMask receives null even if the source had a mask.
  if (alpha != nullptr) {
    set.alpha = AlphaNew(rw, rh, 1, nullptr, BytePitch(0));
    if (set.alpha == nullptr) return ERR_ALLOCALPHA;
  } else if (mask != nullptr || !quarter) {
    // Corners outside a turned rectangle must be transparent.
    set.mask = MaskNew(set.bitmap, rw, rh, 1, nullptr, BytePitch(0));
    if (set.mask == nullptr) return ERR_ALLOCMASK;
  }
  TurnBuffers tb{};
  // Declared after `set`, so a failure unlocks the planes before the new ones are freed.
  ScopedPixelLock s, d, sm, dm, sa, da;
  if (bitmap != nullptr) {
    if (!s.Take(bitmap, 0) || !d.Take(set.bitmap, kLockWrite)) return ERR_LOCKBMAP;
    const int32_t bpp = s->bytesPerPixel;
    if (bpp < 2 || bpp > 4 || d->bytesPerPixel != bpp) return ERR_LOCKBMAP;
    tb.bytesPerPixel = bpp;
    tb.format = s->format;
    tb.srcPixels = s.bytes() + (intptr_t{y} * s->rowLength + x) * bpp;
    tb.srcPitch = PixelPitch(s->rowLength);
    tb.dstPixels = d.bytes();
    tb.dstPitch = PixelPitch(d->rowLength);
  }
  // Locked even when the result has an alpha plane and no mask, because RotateKernel uses it to
  // keep the colour of holes out of the blend.
  if (mask != nullptr) {
    if (!sm.Take(mask, 0)) return ERR_LOCKBMAP;
    tb.srcMask = sm.bytes() + intptr_t{y} * sm->rowLength;
    // The column is kept as a bit offset; the pointer moves by rows only.
    tb.srcMaskBit = x;
    tb.srcMaskPitch = BytePitch(sm->rowLength);
  }
  if (set.mask != nullptr) {
    if (!dm.Take(set.mask, kLockWrite)) return ERR_LOCKBMAP;
    tb.dstMask = dm.bytes();
    tb.dstMaskPitch = BytePitch(dm->rowLength);
  }
  if (alpha != nullptr) {
    if (!sa.Take(alpha, 0) || !da.Take(set.alpha, kLockWrite)) return ERR_LOCKBMAP;
    tb.srcAlpha = sa.bytes() + intptr_t{y} * sa->rowLength + x;
    tb.srcAlphaPitch = BytePitch(sa->rowLength);
    tb.dstAlpha = da.bytes();
    tb.dstAlphaPitch = BytePitch(da->rowLength);
  }
  if (quarter) {
    QuarterTurnKernel(tb, width, height, turn);
  } else {
    // A lone plane has no colour to resample but still needs its run.
    RotateKernel(tb, width, height, rw, rh, matrix, minX, minY, smooth);
  }
  set.Hand(outBitmap, outMask, outAlpha);
  if (outWidth != nullptr) *outWidth = rw;
  if (outHeight != nullptr) *outHeight = rh;
  return 0;
}

// --- Flipping and read-back -------------------------------------------------------

int BitmapFlip(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height, int32_t mode) {
  if (bitmap == nullptr && mask == nullptr && alpha == nullptr) return 0;
  FlipRecord r{};
  r.width = width;
  r.height = height;
  r.direction = mode;
  ScopedPixelLock c, m, a;
  if (bitmap != nullptr) {
    if (!c.Take(bitmap, kLockWrite)) return ERR_LOCKBMAP;
    r.pixels = c.bytes();
    r.pitch = PixelPitch(c->rowLength);
    r.bytesPerPixel = c->bytesPerPixel;
    r.width = std::min(width, c->width);
    r.height = std::min(height, c->height);
  }
  MemPtr<uint8_t[]> scratch;
  if (mask != nullptr) {
    if (!m.Take(mask, kLockWrite)) return ERR_LOCKBMAP;
    // One mask row of working space for the kernel, freed when the function returns.
    scratch = MemAllocPtr<uint8_t[]>(size_t(m->rowLength), 0);
    if (scratch == nullptr) return ERR_MEM;
    r.mask = m.bytes();
    r.maskPitch = BytePitch(m->rowLength);
    r.scratch = scratch.get();
  }
  if (alpha != nullptr) {
    if (!a.Take(alpha, kLockWrite)) return ERR_LOCKBMAP;
    r.alpha = a.bytes();
    r.alphaPitch = BytePitch(a->rowLength);
  }
  FlipKernel(r);
  return 0;
}

// Copies a rectangle into a newly allocated array of width * height words, row after row without
// gaps. On success the caller owns the array; on failure outArray is not written.
int BitmapSetReadRect(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, int32_t* outSync,
                      uint32_t** outArray) {
  if (bitmap == nullptr || width <= 0 || height <= 0) return ERR_BITMAP;
  MemPtr<uint32_t[]> out = MemAllocPtr<uint32_t[]>(size_t(width) * size_t(height) * 4, 1);
  if (out == nullptr) return ERR_MEM;
  ScopedPixelLock l;
  if (!l.Take(bitmap, 0)) return ERR_LOCKBMAP;
  if (outSync != nullptr) *outSync = static_cast<int32_t>(BitmapGetAttr(bitmap, BMATTR_SYNC));
  const int32_t bpp = l->bytesPerPixel;
  // Source pixels exist only within these limits. Array entries for places outside keep what the
  // allocation gave them.
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t x1 = std::min(x + width, l->width), y1 = std::min(y + height, l->height);
  for (int32_t j = y0; j < y1; ++j) {
    const uint8_t* s = l.bytes() + intptr_t{j} * l->rowLength * bpp;
    // Shifted back by x so that the source column can index it directly: with x = -2, column 0
    // goes to entry 2 of its row.
    uint32_t* d = out.get() + intptr_t{j - y} * width - x;
    for (int32_t i = x0; i < x1; ++i) {
      // Starts at zero because a pixel narrower than four bytes fills just part of the word.
      uint32_t v = 0;
      std::memcpy(&v, s + intptr_t{i} * bpp, size_t(std::min(bpp, 4)));
      // Every 32-bit layout becomes 0xAARRGGBB; narrower pixels are not converted.
      if (bpp == 4) v = PixelToColor(v, l->format, 1);
      d[i] = v;
    }
  }
  *outArray = out.release();
  return 0;
}

}  // namespace qz
