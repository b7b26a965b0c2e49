// Pitches of pixel buffers. Colour buffers count their pitch in pixels,
// planes (alpha channels, coverage maps, masks) in bytes; the two are
// distinct types so that one cannot be passed where the other is due.
#pragma once

#include <cstdint>

namespace qz {

struct PixelPitch {
  int32_t pixels;
  constexpr PixelPitch() : pixels(0) {}
  constexpr explicit PixelPitch(int32_t p) : pixels(p) {}
};

struct BytePitch {
  int32_t bytes;
  constexpr BytePitch() : bytes(0) {}
  constexpr explicit BytePitch(int32_t b) : bytes(b) {}
};

}  // namespace qz
