// Helpers shared by the raster tests.
#pragma once

#include <cstdint>

#include "raster/pixel_format.h"

namespace qz::test {

// Forces the global bitmap pixel format for the life of the guard.
class GlobalFormatGuard {
 public:
  explicit GlobalFormatGuard(int32_t format) : saved_(GetGlobalPixelFormat()) {
    SetGlobalPixelFormat(format);
  }
  ~GlobalFormatGuard() { SetGlobalPixelFormat(saved_); }
  GlobalFormatGuard(const GlobalFormatGuard&) = delete;
  GlobalFormatGuard& operator=(const GlobalFormatGuard&) = delete;

 private:
  int32_t saved_;
};

// Small deterministic generator for test pixels.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<uint32_t>(s_ >> 16);
  }

 private:
  uint64_t s_;
};

// The working form of a pixel and back, through the colour conversions
// rather than the loops' own converters: 0x00RRGGBB for 32-bit layouts,
// RGB565 for 16-bit ones.
inline uint32_t ToWorking(uint32_t pixel, int32_t format) {
  const uint32_t c = PixelToColor(pixel, format, 0);
  return GetPixelFormatBytes(format) == 2 ? ColorToPixel(c, PIXFMT_RGB565, 0) : c;
}
inline uint32_t FromWorking(uint32_t working, int32_t format) {
  const uint32_t c = GetPixelFormatBytes(format) == 2 ? PixelToColor(working, PIXFMT_RGB565, 0) : working;
  return ColorToPixel(c, format, 0);
}

// Reference arithmetic, written from the formulas.
inline int32_t RefBlend(int32_t c, int32_t k, int32_t level) { return c + ((level * (k - c)) >> 8); }

// Channels of a working colour: 8-bit values (565 fields expanded with low bits 0).
inline void Channels(uint32_t w, bool sixteen, int32_t ch[3]) {
  if (sixteen) {
    ch[0] = static_cast<int32_t>((w & 0xF800) >> 8);
    ch[1] = static_cast<int32_t>((w & 0x07E0) >> 3);
    ch[2] = static_cast<int32_t>((w << 3) & 0xFF);
  } else {
    ch[0] = static_cast<int32_t>((w >> 16) & 0xFF);
    ch[1] = static_cast<int32_t>((w >> 8) & 0xFF);
    ch[2] = static_cast<int32_t>(w & 0xFF);
  }
}
inline uint32_t PackChannels(const int32_t ch[3], bool sixteen) {
  if (sixteen)
    return ((static_cast<uint32_t>(ch[0]) & 0xF8) << 8) | ((static_cast<uint32_t>(ch[1]) & 0xFC) << 3) |
           (static_cast<uint32_t>(ch[2]) >> 3);
  return (static_cast<uint32_t>(ch[0]) << 16) | (static_cast<uint32_t>(ch[1]) << 8) |
         static_cast<uint32_t>(ch[2]);
}

// What mask mode `mode` makes of destination bit d under source bit s.
inline bool RefMaskMode(int32_t mode, bool s, bool d) {
  switch (mode) {
    case 0: return s ? true : d;
    case 1: return s ? false : d;
    case 2: return s;
    case 3: return d != s;
    case 4: return d && s;
    case 5: return d || s;
    default: return d;
  }
}

}  // namespace qz::test
