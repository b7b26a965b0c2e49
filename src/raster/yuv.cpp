/*
 * Turns planar 4:2:0 frames into packed pixels, at full size in YuvToPixels or by
 * nearest-neighbour scaling in VideoFrameScale. Both check the layout through RowWriter::Valid and
 * the sizes first, and return without writing when these do not fit. Pixels then go through
 * Convert and RowWriter::Put, except for full-size PIXFMT_BGRA32, which has a loop of its own.
 * Plane pitches count bytes while the destination pitch counts pixels.
 */
#include "raster/yuv.h"

#include <algorithm>
#include <cstring>

#include "raster/pixel_format.h"

namespace qz {

namespace {

// Strong chroma pushes converted values out of the byte range, where a plain cast would wrap them:
// y 255 with v 255 gives red 481, which must become 255.
inline uint8_t Limit(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Writes one row of R, G, B triples in the layout; false when the layout and
// size do not go together (the row stays unwritten).
struct RowWriter {
  int32_t format;
  int32_t bpp;
  // Put does not check the layout: an unknown 4-byte format falls into its last case, and a size
  // other than 3 or 4 is written as 2 bytes. Callers need this answer first.
  bool Valid() const {
    if (bpp == 2) return format >= 0 && format <= 7;
    if (bpp == 3) return format == PIXFMT_RGB24 || format == PIXFMT_BGR24;
    if (bpp == 4) return format >= PIXFMT_BGRA32 && format <= PIXFMT_RGBA32;
    return false;
  }
  inline void Put(uint8_t* d, uint32_t r, uint32_t g, uint32_t b) const {
    switch (bpp) {
      case 4: {
        uint32_t w;
        switch (format) {
          case PIXFMT_BGRA32: w = (r << 16) | (g << 8) | b; break;
          case PIXFMT_ARGB32: w = (r << 8) | (g << 16) | (b << 24); break;
          case PIXFMT_ABGR32: w = (b << 8) | (g << 16) | (r << 24); break;
          default: w = r | (g << 8) | (b << 16); break;
        }
        std::memcpy(d, &w, 4);
        return;
      }
      case 3:
        if (format == PIXFMT_RGB24) {
          d[0] = static_cast<uint8_t>(r), d[1] = static_cast<uint8_t>(g), d[2] = static_cast<uint8_t>(b);
        } else {
          d[0] = static_cast<uint8_t>(b), d[1] = static_cast<uint8_t>(g), d[2] = static_cast<uint8_t>(r);
        }
        return;
      default: {
        const int32_t base = format & ~2;  // 2, 3, 6, 7 are 0, 1, 4, 5 byte-swapped
        const bool bgr = base == 1 || base == 5;
        const uint32_t hi = bgr ? b : r, lo = bgr ? r : b;
        uint16_t w;
        // Formats from 4 up keep six green bits, those below keep five and leave the top bit 0.
        // Pure red gives 0xF800 in format 4, 0x7C00 in format 0 and 0x00F8 in format 6, after the
        // swap.
        if (base >= 4)
          w = static_cast<uint16_t>(((hi & 0xF8) << 8) | ((g & 0xFC) << 3) | (lo >> 3));
        else
          w = static_cast<uint16_t>(((hi & 0xF8) << 7) | ((g & 0xF8) << 2) | (lo >> 3));
        if (format & 2) w = static_cast<uint16_t>((w >> 8) | (w << 8));
        std::memcpy(d, &w, 2);
        return;
      }
    }
  }
};

// Half the divisor is folded into each constant, so the truncating division rounds to nearest for
// results above zero. Neutral y 235, u 128, v 128 gives red 417793600 / 1635200 = 255. For byte
// inputs the sums fit in 32 bits; the largest, for green, is about 1.42 billion.
inline void Convert(const RowWriter& out, uint8_t* d, int32_t y, int32_t u, int32_t v) {
  const int32_t r = (1904000 * y + 2609823 * v - 363703744) / 1635200;
  const int32_t g = (3827562 * y - 1287801 * u - 2672387 * v + 447306710) / 3287200;
  const int32_t b = (952000 * y + 1649289 * u - 225932192) / 817600;
  out.Put(d, Limit(r), Limit(g), Limit(b));
}

template <int Bpp>
void ConvertRows(const YuvFrameRecord& r, const RowWriter& out) {
  const uint8_t* yRow = r.planes[0];
  const uint8_t* uRow = r.planes[1];
  const uint8_t* vRow = r.planes[2];
  for (int32_t j = 0; j < r.height; ++j) {
    uint8_t* d = static_cast<uint8_t*>(r.pixels) + intptr_t{j} * r.pitch * Bpp;
    for (int32_t i = 0; i < r.width; ++i)
      Convert(out, d + intptr_t{i} * Bpp, yRow[i], uRow[i >> 1], vRow[i >> 1]);
    yRow += r.pitches[0];
    // Two luma rows share a chroma row, so the chroma pointers move after odd rows: rows 0 and 1
    // read chroma row 0, rows 2 and 3 read row 1.
    if (j & 1) {
      uRow += r.pitches[1];
      vRow += r.pitches[2];
    }
  }
}

// The common 0x00RRGGBB layout, with the chroma terms of each pixel pair
// computed once (the sums and divisions are those of Convert).
// Wider vector units, where the processor has them, convert several pixels at once.
__attribute__((target_clones("avx2", "default"))) void ConvertRowsBgra(const YuvFrameRecord& r) {
  const uint8_t* yRow = r.planes[0];
  const uint8_t* uRow = r.planes[1];
  const uint8_t* vRow = r.planes[2];
  for (int32_t j = 0; j < r.height; ++j) {
    uint32_t* d = static_cast<uint32_t*>(r.pixels) + intptr_t{j} * r.pitch;
    const int32_t pairs = r.width >> 1;
    for (int32_t p = 0; p < pairs; ++p) {
      const int32_t u = uRow[p], v = vRow[p];
      const int32_t cr = 2609823 * v - 363703744;
      const int32_t cg = -1287801 * u - 2672387 * v + 447306710;
      const int32_t cb = 1649289 * u - 225932192;
      for (int k = 0; k < 2; ++k) {
        const int32_t y = yRow[2 * p + k];
        int32_t red = (1904000 * y + cr) / 1635200;
        int32_t green = (3827562 * y + cg) / 3287200;
        int32_t blue = (952000 * y + cb) / 817600;
        red = red < 0 ? 0 : (red > 255 ? 255 : red);
        green = green < 0 ? 0 : (green > 255 ? 255 : green);
        blue = blue < 0 ? 0 : (blue > 255 ? 255 : blue);
        d[2 * p + k] = (uint32_t(red) << 16) | (uint32_t(green) << 8) | uint32_t(blue);
      }
    }
    // An odd width leaves one pixel without a partner. It takes the chroma sample after the last
    // full pair: width 5 has two pairs, and pixel 4 uses sample 2.
    if (r.width & 1) {
      const int32_t i = r.width - 1;
      uint8_t rgb[3];
      YuvToRgb(yRow[i], uRow[i >> 1], vRow[i >> 1], rgb);
      d[i] = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
    }
    yRow += r.pitches[0];
    if (j & 1) {
      uRow += r.pitches[1];
      vRow += r.pitches[2];
    }
  }
}

}  // namespace

// Holds the same sums as Convert and the pair loop. The three must change together, or the last
// column of an odd-width frame would differ in colour from its neighbours.
void YuvToRgb(int32_t y, int32_t u, int32_t v, uint8_t rgb[3]) {
  rgb[0] = Limit((1904000 * y + 2609823 * v - 363703744) / 1635200);
  rgb[1] = Limit((3827562 * y - 1287801 * u - 2672387 * v + 447306710) / 3287200);
  rgb[2] = Limit((952000 * y + 1649289 * u - 225932192) / 817600);
}

void YuvToPixels(const YuvFrameRecord& r) {
  const RowWriter out{r.format, r.bytesPerPixel};
  if (!out.Valid() || r.width <= 0 || r.height <= 0) return;
  switch (r.bytesPerPixel) {
    case 4:
      if (r.format == PIXFMT_BGRA32)
        ConvertRowsBgra(r);
      else
        ConvertRows<4>(r, out);
      break;
    case 3: ConvertRows<3>(r, out); break;
    default: ConvertRows<2>(r, out); break;
  }
}

void VideoFrameScale(const VideoScaleRecord& r) {
  const int32_t bpp = GetPixelFormatBytes(r.format);
  const RowWriter out{r.format, bpp};
  if (!out.Valid() || r.dstWidth <= 0 || r.dstHeight <= 0 || r.srcWidth <= 0 || r.srcHeight <= 0) return;
  // Horizontal step in 16.16 fixed point: 320 to 640 gives 32768, so result pixel 3 is at 98304
  // and reads source column 1. Source widths have to stay below 65536 for the position to fit in
  // 32 bits.
  const auto step =
      static_cast<uint32_t>(static_cast<float>(r.srcWidth) / static_cast<float>(r.dstWidth) * 65536.0f);
  const float ry = static_cast<float>(r.srcHeight) / static_cast<float>(r.dstHeight);
  const int32_t lastChroma = (r.srcHeight + 1) / 2 - 1;
  float acc = 0.0f;
  for (int32_t j = 0; j < r.dstHeight; ++j) {
    const int32_t y = std::min(static_cast<int32_t>(acc), r.srcHeight - 1);
    acc += ry;
    // The chroma row that belongs to luma row y.
    const int32_t cy = std::min(y >> 1, lastChroma);
    const uint8_t* yRow = r.planes[0] + intptr_t{y} * r.pitches[0];
    const uint8_t* uRow = r.planes[1] + intptr_t{cy} * r.pitches[1];
    const uint8_t* vRow = r.planes[2] + intptr_t{cy} * r.pitches[2];
    uint8_t* d = static_cast<uint8_t*>(r.pixels) + intptr_t{j} * r.pitch * bpp;
    uint32_t a = 0;
    for (int32_t i = 0; i < r.dstWidth; ++i, a += step) {
      const uint32_t lx = std::min<uint32_t>(a >> 16, uint32_t(r.srcWidth - 1));
      Convert(out, d + intptr_t{i} * bpp, yRow[lx], uRow[lx >> 1], vRow[lx >> 1]);
    }
  }
}

}  // namespace qz
