/*
 * Turns a picture into index bytes plus a palette, in two attempts. The first lists the distinct
 * raw pixel values and succeeds when they fit in the entries asked for; it writes nothing on
 * failure, so the second can start afresh. The second counts pixels in a colour histogram, splits
 * the occupied space into boxes and averages each box into a palette entry. The same histogram
 * memory is then cleared and reused as a cache from colour cell to palette index, so the box
 * colours must be computed before the clearing.
 */
#include "raster/quantise.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "raster/pixel_format.h"
#include "raster/pixel_kernels.h"

namespace qz {

namespace {

constexpr int kRedCells = 32, kGreenCells = 64, kBlueCells = 32;

// 32 blocks of 64 x 32 16-bit counters, one per red cell.
struct Histogram {
  uint16_t* block[kRedCells] = {};
  bool Allocate() {
    for (auto& b : block) {
      // The counting pass never clears the blocks first, so it depends on MemAlloc handing them
      // out zeroed.
      b = static_cast<uint16_t*>(MemAlloc(kGreenCells * kBlueCells * 2, 1));
      if (b == nullptr) return false;
    }
    return true;
  }
  // The blocks are owned here, so pass the histogram by reference: a copy would free them twice.
  // After a failed Allocate the remaining pointers are still null and reach MemFree as such.
  ~Histogram() {
    for (auto* b : block) MemFree(b);
  }
  uint16_t& Cell(int r, int g, int b) { return block[r][g * kBlueCells + b]; }
  void Clear() {
    for (auto* b : block) std::memset(b, 0, kGreenCells * kBlueCells * 2);
  }
};

// A range of histogram cells, both ends inclusive on each axis. The last two fields are valid only
// after ShrinkBox.
struct Box {
  int32_t r0, r1, g0, g1, b0, b1;
  int64_t volume;
  // Number of occupied cells, not of pixels.
  int64_t colors;
};

// Has room for 256 box colours and one more entry, the key colour, which is stored just past
// `count`.
struct ColorMap {
  int32_t count = 0;
  int32_t red[257] = {}, green[257] = {}, blue[257] = {};
};

// Reads a pixel as 8-bit R, G, B (5- and 6-bit fields shifted up).
inline void ReadRgb(const uint8_t* p, int32_t format, uint8_t rgb[3]) {
  if (format == 10) {
    rgb[0] = p[2];
    rgb[1] = p[1];
    rgb[2] = p[0];
    return;
  }
  ReadPixelRgb(p, format, rgb);
}

// Pulls each side in until its outermost plane holds an occupied cell, then recomputes the two
// measures. A box without pixels ends as a single cell, so the loops stop and its volume is 0.
void ShrinkBox(Histogram& h, Box& box) {
  auto emptyR = [&](int r) {
    for (int g = box.g0; g <= box.g1; ++g)
      for (int b = box.b0; b <= box.b1; ++b)
        if (h.Cell(r, g, b) != 0) return false;
    return true;
  };
  auto emptyG = [&](int g) {
    for (int r = box.r0; r <= box.r1; ++r)
      for (int b = box.b0; b <= box.b1; ++b)
        if (h.Cell(r, g, b) != 0) return false;
    return true;
  };
  auto emptyB = [&](int b) {
    for (int r = box.r0; r <= box.r1; ++r)
      for (int g = box.g0; g <= box.g1; ++g)
        if (h.Cell(r, g, b) != 0) return false;
    return true;
  };
  while (box.r1 > box.r0 && emptyR(box.r0)) ++box.r0;
  while (box.r1 > box.r0 && emptyR(box.r1)) --box.r1;
  while (box.g1 > box.g0 && emptyG(box.g0)) ++box.g0;
  while (box.g1 > box.g0 && emptyG(box.g1)) --box.g1;
  while (box.b1 > box.b0 && emptyB(box.b0)) ++box.b0;
  while (box.b1 > box.b0 && emptyB(box.b1)) --box.b1;
  // The volume is the squared length of the box diagonal, with cell sizes 8, 4, 8 weighted 2, 3, 1
  // for red, green, blue. Spans of 2, 3 and 1 cells give 32, 36 and 8, so 1024 + 1296 + 64 = 2384.
  // Only a one-cell box gives 0.
  const int64_t dr = int64_t(box.r1 - box.r0) * 16, dg = int64_t(box.g1 - box.g0) * 12,
                db = int64_t(box.b1 - box.b0) * 8;
  box.volume = dr * dr + dg * dg + db * db;
  int64_t n = 0;
  for (int r = box.r0; r <= box.r1; ++r)
    for (int g = box.g0; g <= box.g1; ++g)
      for (int b = box.b0; b <= box.b1; ++b)
        if (h.Cell(r, g, b) != 0) ++n;
  box.colors = n;
}

// Averages the cell centres weighted by pixel count, rounding to nearest. Two pixels in red cell
// 10 (centre 84) and three in cell 11 (centre 92) give (444 + 2) / 5 = 89. A box without pixels
// becomes white.
void BoxColor(Histogram& h, const Box& box, int32_t out[3]) {
  int64_t total = 0, sr = 0, sg = 0, sb = 0;
  for (int r = box.r0; r <= box.r1; ++r)
    for (int g = box.g0; g <= box.g1; ++g)
      for (int b = box.b0; b <= box.b1; ++b) {
        const int64_t c = h.Cell(r, g, b);
        if (c == 0) continue;
        total += c;
        sr += (r * 8 + 4) * c;
        sg += (g * 4 + 2) * c;
        sb += (b * 8 + 4) * c;
      }
  if (total == 0 || box.r1 < box.r0) {
    out[0] = out[1] = out[2] = 255;
    return;
  }
  out[0] = static_cast<int32_t>((sr + total / 2) / total);
  out[1] = static_cast<int32_t>((sg + total / 2) / total);
  out[2] = static_cast<int32_t>((sb + total / 2) / total);
}

// Fills the 4 x 8 x 4 region of the inverse map that holds cell (r, g, b).
void FillInverseMapCell(const ColorMap& map, int32_t colors, Histogram& h, int r, int g, int b) {
  const int rr = r >> 2, gg = g >> 3, bb = b >> 2;
  // The bounds are the centres of the first and last cells of the region. Cell (13, 42, 6) lies in
  // region (3, 5, 1), whose centres run over red 100 to 124, green 162 to 190 and blue 36 to 60.
  const int32_t minR = (rr << 5) + 4, maxR = minR + 24;
  const int32_t minG = (gg << 5) + 2, maxG = minG + 28;
  const int32_t minB = (bb << 5) + 4, maxB = minB + 24;
  const int32_t cR = (minR + maxR) >> 1, cG = (minG + maxG) >> 1, cB = (minB + maxB) >> 1;
  int32_t minDist[256];
  // The smallest of the colours' farthest distances. Some colour is within this distance of every
  // cell in the region, so one whose nearest distance is greater cannot win anywhere and is
  // dropped.
  int32_t minMax = 0x7FFFFFFF;
  // Gives the squared weighted distance from x to the nearest and farthest point of lo..hi on one
  // axis. For 100..124 at scale 2, x = 90 gives 400 and 4624, while x = 110 lies inside and gives
  // 0 and 784.
  auto axis = [](int32_t x, int32_t lo, int32_t hi, int32_t centre, int32_t scale, int32_t& mn, int32_t& mx) {
    int32_t t;
    if (x < lo) {
      t = (x - lo) * scale;
      mn = t * t;
      t = (x - hi) * scale;
      mx = t * t;
    } else if (x > hi) {
      t = (x - hi) * scale;
      mn = t * t;
      t = (x - lo) * scale;
      mx = t * t;
    } else {
      mn = 0;
      t = (x <= centre ? x - hi : x - lo) * scale;
      mx = t * t;
    }
  };
  for (int32_t i = 0; i < colors; ++i) {
    int32_t mn0, mx0, mn1, mx1, mn2, mx2;
    axis(map.red[i], minR, maxR, cR, 2, mn0, mx0);
    axis(map.green[i], minG, maxG, cG, 3, mn1, mx1);
    axis(map.blue[i], minB, maxB, cB, 1, mn2, mx2);
    minDist[i] = mn0 + mn1 + mn2;
    minMax = std::min(minMax, mx0 + mx1 + mx2);
  }
  int32_t list[256];
  int32_t n = 0;
  for (int32_t i = 0; i < colors; ++i)
    if (minDist[i] <= minMax) list[n++] = i;
  int32_t best[4 * 8 * 4];
  uint8_t bestColor[4 * 8 * 4] = {};
  std::fill(std::begin(best), std::end(best), 0x7FFFFFFF);
  constexpr int32_t kStepR = 16, kStepG = 12, kStepB = 8;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t icolor = list[k];
    int32_t incR = (minR - map.red[icolor]) * 2;
    int32_t dist0 = incR * incR;
    int32_t incG = (minG - map.green[icolor]) * 3;
    dist0 += incG * incG;
    int32_t incB = (minB - map.blue[icolor]) * 1;
    dist0 += incB * incB;
    // From here the increments hold the change in squared distance for one cell step, so the loops
    // only add. With red 90 and minR 100 the red term is 400; the first increment is 20 * 32 + 256
    // = 896, giving 1296 = 36 * 36, and each later increment grows by 512.
    incR = incR * (2 * kStepR) + kStepR * kStepR;
    incG = incG * (2 * kStepG) + kStepG * kStepG;
    incB = incB * (2 * kStepB) + kStepB * kStepB;
    int idx = 0;
    int32_t xr = incR;
    for (int ir = 0; ir < 4; ++ir) {
      int32_t dist1 = dist0, xg = incG;
      for (int ig = 0; ig < 8; ++ig) {
        int32_t dist2 = dist1, xb = incB;
        for (int ib = 0; ib < 4; ++ib, ++idx) {
          // The strict comparison leaves a tie with the lower palette index.
          if (dist2 < best[idx]) {
            best[idx] = dist2;
            bestColor[idx] = static_cast<uint8_t>(icolor);
          }
          dist2 += xb;
          xb += 2 * kStepB * kStepB;
        }
        dist1 += xg;
        xg += 2 * kStepG * kStepG;
      }
      dist0 += xr;
      xr += 2 * kStepR * kStepR;
    }
  }
  // Stores index + 1 because 0 marks a cell not yet filled; index 255 becomes 256, which the
  // 16-bit cells can hold.
  int idx = 0;
  for (int ir = 0; ir < 4; ++ir)
    for (int ig = 0; ig < 8; ++ig)
      for (int ib = 0; ib < 4; ++ib, ++idx)
        h.Cell((rr << 2) + ir, (gg << 3) + ig, (bb << 2) + ib) = static_cast<uint16_t>(bestColor[idx] + 1);
}

// The raw value the exact pass compares.
inline uint32_t RawValue(const uint8_t* p, int32_t bpp) {
  // The fourth byte of a 4-byte pixel is left out, so pixels differing only there count as one
  // value. RawToColor must undo the same byte order.
  switch (bpp) {
    case 2: return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    case 3: return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    default: return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
  }
}

// Palette word of a raw value.
uint32_t RawToColor(uint32_t raw, int32_t format, int32_t bpp) {
  uint8_t bytes[4] = {};
  if (bpp == 3) {
    bytes[0] = uint8_t(raw >> 16), bytes[1] = uint8_t(raw >> 8), bytes[2] = uint8_t(raw);
  } else {
    std::memcpy(bytes, &raw, 4);
  }
  uint8_t rgb[3];
  ReadPixelRgb(bytes, format, rgb);
  return (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
}

// Distinct values in order of first appearance, found through a small
// open-addressed table so each pixel costs a bounded number of probes.
struct ValueList {
  // Must stay a power of two that matches the shift in Find: the top 10 bits of the product select
  // one of 1024 slots, and the mask wraps the probe. With at most 256 values there is always a
  // free slot to end the search.
  static constexpr uint32_t kSlots = 1024;  // more than four times 256
  uint32_t values[256];
  int32_t n = 0;
  uint32_t slotValue[kSlots];
  int16_t slotIndex[kSlots];
  ValueList() { std::fill(std::begin(slotIndex), std::end(slotIndex), int16_t(-1)); }
  // The value's position, adding it when there is room; -1 when full.
  int32_t Find(uint32_t v, int32_t limit) {
    uint32_t s = (v * 0x9E3779B1u) >> 22;
    while (slotIndex[s] >= 0) {
      if (slotValue[s] == v) return slotIndex[s];
      s = (s + 1) & (kSlots - 1);
    }
    if (n >= limit) return -1;
    slotValue[s] = v;
    slotIndex[s] = static_cast<int16_t>(n);
    values[n] = v;
    return n++;
  }
};

// Exact pass: true when the picture has at most `limit` distinct values.
bool ExactPass(const uint8_t* base, int32_t format, int32_t bpp, int32_t w, int32_t h, intptr_t rowBytes,
               uint8_t* indices, uint32_t* palette, int32_t limit, int32_t* found, int64_t key,
               int32_t* keyIndex) {
  // Layouts 11 and 12 hold their colour in the top three bytes of the word.
  const bool topBytes = bpp == 4 && (format == PIXFMT_ARGB32 || format == PIXFMT_ABGR32);
  auto value = [&](const uint8_t* p) {
    if (topBytes) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v & 0xFFFFFF00u;
    }
    return RawValue(p, bpp);
  };
  // The first sweep only collects values and gives up at the first one too many, before any output
  // is written. The second sweep therefore finds every value already listed.
  ValueList list;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = base + y * rowBytes;
    for (int32_t x = 0; x < w; ++x)
      if (list.Find(value(row + intptr_t{x} * bpp), limit) < 0) return false;
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = base + y * rowBytes;
    for (int32_t x = 0; x < w; ++x)
      *indices++ = static_cast<uint8_t>(list.Find(value(row + intptr_t{x} * bpp), limit));
  }
  *keyIndex = -1;
  for (int32_t i = 0; i < list.n; ++i) {
    const uint32_t c = topBytes ? (PixelToColor(list.values[i], format, 0) & 0xFFFFFF)
                                : RawToColor(list.values[i], format, bpp);
    palette[i] = c;
    if (key >= 0 && c == static_cast<uint32_t>(key & 0xFFFFFF)) *keyIndex = i;
  }
  *found = list.n;
  return true;
}

// Damps the diffused error so that large errors do not streak: up to 16 it passes unchanged, then
// at half slope, then flat at 32. So 10 stays 10, 30 becomes 23 and 100 becomes 32; negative input
// mirrors this.
int16_t ErrorLimit(int32_t in) {
  const int32_t a = in < 0 ? -in : in;
  int32_t out;
  if (a < 16)
    out = a;
  else if (a < 48)
    out = 16 + (a - 16) / 2;
  else
    out = 32;
  return static_cast<int16_t>(in < 0 ? -out : out);
}

}  // namespace

// `indices` receives width * height bytes, rows back to back whatever the source pitch.
int QuantizeToPalette(const void* pixels, int32_t format, int32_t bpp, int32_t width, int32_t height,
                      PixelPitch pitch, uint8_t* indices, uint32_t* palette, int32_t* count, int64_t keyColor,
                      int reserve, int dither, int32_t* keyIndex) {
  const auto* base = static_cast<const uint8_t*>(pixels);
  const intptr_t rowBytes = intptr_t{pitch.pixels} * bpp;
  width = std::max(width, 0);
  height = std::max(height, 0);
  int32_t wanted = std::min(*count, 256);
  const bool hasKey = keyColor >= 0;
  int32_t dummyKey = -1;
  if (keyIndex == nullptr) keyIndex = &dummyKey;

  // Exact pass.
  {
    // A reserved entry takes one place: with 256 wanted, 255 distinct values may pass and black is
    // appended after them.
    const int32_t limit = std::max(0, wanted - (reserve ? 1 : 0));
    int32_t found = 0;
    if (ExactPass(base, format, bpp, width, height, rowBytes, indices, palette, limit, &found, keyColor,
                  keyIndex)) {
      if (reserve) palette[found++] = 0;
      *count = found;
      return 1;
    }
  }

  // Median cut. The key colour and the reserved entry each take one of the
  // entries asked for, so the boxes are fewer by as many.
  int32_t boxesWanted = wanted - (hasKey ? 1 : 0) - (reserve && !hasKey ? 1 : 0);
  // With an extra entry the boxes stop at 255, so that entry's index is at most 255 and fits a
  // byte.
  boxesWanted = std::clamp(boxesWanted, 1, (hasKey || reserve) ? 255 : 256);
  Histogram hist;
  if (!hist.Allocate()) return 0;
  std::vector<Box> boxes;
  boxes.reserve(size_t(boxesWanted));
  const uint32_t key = static_cast<uint32_t>(keyColor & 0xFFFFFF);
  const uint8_t keyR = uint8_t(key >> 16), keyG = uint8_t(key >> 8), keyB = uint8_t(key);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = base + y * rowBytes;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t rgb[3];
      ReadRgb(row + intptr_t{x} * bpp, format, rgb);
      // Key pixels stay out of the histogram so that they do not pull the averages or use up
      // boxes.
      if (hasKey && rgb[0] == keyR && rgb[1] == keyG && rgb[2] == keyB) continue;
      uint16_t& c = hist.Cell(rgb[0] >> 3, rgb[1] >> 2, rgb[2] >> 3);
      // Saturates, since wrapping to 0 would make a crowded cell look empty.
      if (c != 0xFFFF) ++c;
    }
  }
  boxes.push_back(Box{0, kRedCells - 1, 0, kGreenCells - 1, 0, kBlueCells - 1, 0, 0});
  ShrinkBox(hist, boxes[0]);
  while (int32_t(boxes.size()) < boxesWanted) {
    int chosen = -1;
    const int32_t nb = int32_t(boxes.size());
    // Up to half the wanted number, the box with the most occupied cells is split; after that, the
    // one with the longest diagonal. One-cell boxes are never chosen, and when no others remain
    // the palette simply ends up smaller.
    if (nb * 2 <= boxesWanted) {
      int64_t best = 0;
      for (int i = 0; i < nb; ++i)
        if (boxes[i].colors > best && boxes[i].volume > 0) {
          best = boxes[i].colors;
          chosen = i;
        }
    } else {
      int64_t best = 0;
      for (int i = 0; i < nb; ++i)
        if (boxes[i].volume > best) {
          best = boxes[i].volume;
          chosen = i;
        }
    }
    if (chosen < 0) break;
    Box& b1 = boxes[size_t(chosen)];
    const int64_t lr = int64_t(b1.r1 - b1.r0) * 16, lg = int64_t(b1.g1 - b1.g0) * 12,
                  lb = int64_t(b1.b1 - b1.b0) * 8;
    // The longest weighted side is cut; green wins ties, then red. The chosen box is already
    // shrunk, so both its end planes hold pixels and neither half comes out empty.
    int axis = 1;
    int64_t longest = lg;
    if (lr > longest) {
      longest = lr;
      axis = 0;
    }
    if (lb > longest) axis = 2;
    Box b2 = b1;
    if (axis == 0) {
      const int32_t mid = (b1.r0 + b1.r1) / 2;
      b1.r1 = mid;
      b2.r0 = mid + 1;
    } else if (axis == 1) {
      const int32_t mid = (b1.g0 + b1.g1) / 2;
      b1.g1 = mid;
      b2.g0 = mid + 1;
    } else {
      const int32_t mid = (b1.b0 + b1.b1) / 2;
      b1.b1 = mid;
      b2.b0 = mid + 1;
    }
    ShrinkBox(hist, b1);
    ShrinkBox(hist, b2);
    boxes.push_back(b2);
  }
  ColorMap map;
  const int32_t nColors = int32_t(boxes.size());
  for (int32_t i = 0; i < nColors; ++i) {
    int32_t c[3];
    BoxColor(hist, boxes[size_t(i)], c);
    map.red[i] = c[0];
    map.green[i] = c[1];
    map.blue[i] = c[2];
  }
  map.count = nColors;
  // The key goes past the colours that the inverse map searches, so no other pixel can be given
  // its index.
  if (hasKey) {
    map.red[nColors] = keyR;
    map.green[nColors] = keyG;
    map.blue[nColors] = keyB;
  }
  const auto keyIdx = static_cast<uint8_t>(nColors);

  // Mapping through the lazily filled inverse map.
  hist.Clear();
  auto lookup = [&](int32_t r, int32_t g, int32_t b) {
    // The reference stays valid across the fill, which writes this cell along with its whole
    // region.
    uint16_t& cell = hist.Cell(r >> 3, g >> 2, b >> 3);
    if (cell == 0) FillInverseMapCell(map, nColors, hist, r >> 3, g >> 2, b >> 3);
    return static_cast<uint8_t>(cell - 1);
  };
  if (!dither) {
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = base + y * rowBytes;
      for (int32_t x = 0; x < width; ++x) {
        uint8_t rgb[3];
        ReadRgb(row + intptr_t{x} * bpp, format, rgb);
        if (hasKey && rgb[0] == keyR && rgb[1] == keyG && rgb[2] == keyB)
          *indices++ = keyIdx;
        else
          *indices++ = lookup(rgb[0], rgb[1], rgb[2]);
      }
    }
  } else {
    // Error sums in sixteenths for the next row, three per entry. Column x is kept at entry x + 1,
    // so the row being read and the row being written share one array: entry x is written only
    // after it has been read.
    std::vector<int16_t> errors;
    try {
      errors.assign((size_t(width) + 2) * 3, 0);
    } catch (...) {
      return 0;
    }
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = base + y * rowBytes;
      int32_t carry[3] = {0, 0, 0}, below[3] = {0, 0, 0}, belowLeft[3] = {0, 0, 0};
      for (int32_t x = 0; x < width; ++x) {
        uint8_t rgb[3];
        ReadRgb(row + intptr_t{x} * bpp, format, rgb);
        int16_t* slotOut = &errors[size_t(x) * 3];
        const int16_t* slotIn = &errors[size_t(x + 1) * 3];
        if (hasKey && rgb[0] == keyR && rgb[1] == keyG && rgb[2] == keyB) {
          *indices++ = keyIdx;
          slotOut[0] = slotOut[1] = slotOut[2] = 0;
          continue;
        }
        int32_t cur[3];
        for (int c = 0; c < 3; ++c) {
          // Adds half of 16 before the shift to round to nearest. The clamped result keeps the
          // histogram lookup within range.
          const int32_t e = (carry[c] + slotIn[c] + 8) >> 4;
          cur[c] = std::clamp(ErrorLimit(std::clamp(e, -255, 255)) + rgb[c], 0, 255);
        }
        const uint8_t idx = lookup(cur[0], cur[1], cur[2]);
        *indices++ = idx;
        const int32_t chosen[3] = {map.red[idx], map.green[idx], map.blue[idx]};
        for (int c = 0; c < 3; ++c) {
          const int32_t e = cur[c] - chosen[c];
          // An error of 16 sends 7 to the right, 3 below left, 5 below and 1 below right. `below`
          // carries that last share to the next pixel, where it joins that pixel's 5 parts in
          // `belowLeft` until the column is complete.
          slotOut[c] = static_cast<int16_t>(belowLeft[c] + 3 * e);
          belowLeft[c] = below[c] + 5 * e;
          below[c] = e;
          carry[c] = 7 * e;
        }
      }
      // The last column has no right neighbour to complete its sum, so it is stored here.
      for (int c = 0; c < 3; ++c) errors[size_t(width) * 3 + size_t(c)] = static_cast<int16_t>(belowLeft[c]);
    }
  }
  int32_t n = nColors;
  for (int32_t i = 0; i < n; ++i)
    palette[i] = (uint32_t(map.red[i]) << 16) | (uint32_t(map.green[i]) << 8) | uint32_t(map.blue[i]);
  // The key keeps its exact colour and is added even if no pixel has it. It also stands in for the
  // reserved black entry, which is added only without a key.
  if (hasKey) {
    palette[n] = key;
    *keyIndex = n;
    ++n;
  } else {
    *keyIndex = -1;
    if (reserve) palette[n++] = 0;
  }
  *count = n;
  return 1;
}

}  // namespace qz
