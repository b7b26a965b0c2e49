// Per-pixel arithmetic shared by the loops and kernels: channels of the two
// working colour forms, the blend step and the plane blit modes. Channel
// differences are signed and ">> 8" is an arithmetic shift.
#pragma once

#include <algorithm>
#include <cstdint>

#include "raster/pixel_format.h"

namespace qz {

// 0x00RRGGBB working form of 32-bit loops.
constexpr int32_t Red32(uint32_t c) { return static_cast<int32_t>((c >> 16) & 0xFF); }
constexpr int32_t Green32(uint32_t c) { return static_cast<int32_t>((c >> 8) & 0xFF); }
constexpr int32_t Blue32(uint32_t c) { return static_cast<int32_t>(c & 0xFF); }
constexpr uint32_t Pack32(int32_t r, int32_t g, int32_t b) {
  return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}

// RGB565 working form of 16-bit loops: low bits of each channel are zero.
constexpr int32_t Red16(uint16_t w) { return (w & 0xF800) >> 8; }
constexpr int32_t Green16(uint16_t w) { return (w & 0x07E0) >> 3; }
constexpr int32_t Blue16(uint16_t w) { return (w << 3) & 0xFF; }
constexpr uint16_t Pack565(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

// c + ((level * (k - c)) >> 8): fills, mixes, plots.
constexpr int32_t Blend(int32_t c, int32_t k, int32_t level) { return c + ((level * (k - c)) >> 8); }
// d + (((s - d) * a) >> 8): alpha and coverage blends.
constexpr int32_t BlendA(int32_t d, int32_t s, int32_t a) { return d + (((s - d) * a) >> 8); }

// Blend on every byte of two 32-bit pixels at once, with f = level and
// g = 256 - f: a + ((f (b - a)) >> 8) with an arithmetic shift is exactly
// (a g + b f) >> 8, since a * 256 is a whole multiple of 256. For f in
// 0..255 every term fits 16 bits unsigned, so two channels share a 32-bit
// word (and eight an SSE2 register). `keep` clears the byte the 0x00RRGGBB
// round trip of the layout drops (MixKeepMask32), so the result is that of
// Blend on each channel after Pixel32ToArgb, packed back by ArgbToPixel32.
constexpr uint32_t MixPixel32(uint32_t a, uint32_t b, uint32_t g, uint32_t f, uint32_t keep) {
  const uint32_t even = (((a & 0x00FF00FFu) * g + (b & 0x00FF00FFu) * f) >> 8) & 0x00FF00FFu;
  const uint32_t odd = (((a >> 8) & 0x00FF00FFu) * g + ((b >> 8) & 0x00FF00FFu) * f) & 0xFF00FF00u;
  return (even | odd) & keep;
}
// The alpha byte of a 32-bit layout: low in ARGB32 and ABGR32, high in the others.
constexpr uint32_t MixKeepMask32(int32_t format) {
  return format == PIXFMT_ARGB32 || format == PIXFMT_ABGR32 ? 0xFFFFFF00u : 0x00FFFFFFu;
}

// Intensity, evaluated in double in this order and truncated.
inline uint32_t GreyOf(int32_t r, int32_t g, int32_t b) {
  const double grey = g * 0.587 + r * 0.299 + b * 0.114;
  return static_cast<uint32_t>(grey);
}

// One byte of a plane blit: source s, destination d, value v.
inline uint8_t PlaneBlitByte(int32_t mode, uint8_t s, uint8_t d, int32_t v) {
  switch (mode) {
    case 1: return s != 0 ? s : d;
    case 2: return s != 0 ? static_cast<uint8_t>(255 - s) : d;
    case 3: return s != 0 ? 255 : d;
    case 4: return s != 0 ? static_cast<uint8_t>((static_cast<uint32_t>(v) * s) / 255) : d;
    case 5: return (s != 0 && d != 0) ? static_cast<uint8_t>(255 - s) : d;
    case 6: return s != 0 ? static_cast<uint8_t>(v) : d;
    case 7: return (s == 0 || d == 0) ? 0 : s;
    case 8: return s == 255 ? 255 : d;
    case 9:
      if (s == 255) return 255;
      if (s == 0) return d;
      return static_cast<uint8_t>(std::min((s * 255 + d * (255 - s) + 127) / 255, 255));
    default: return s;
  }
}

}  // namespace qz
