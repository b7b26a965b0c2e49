#include "sound/volume_scale.h"

#include <algorithm>

#include "sound/sound_format.h"

namespace qz {

namespace {

// The loops stay in 16-bit lanes with no branch per sample, so that the
// vectoriser packs 16 samples into each AVX2 operation (8 with SSE2);
// target_clones picks the AVX2 build where the processor has it.
#define QZ_SCALE_CLONES __attribute__((target_clones("avx2", "default")))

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
QZ_SCALE_CLONES void ScaleU8(const std::uint8_t* in, std::uint8_t* out, std::int64_t n, int volume) {
  const auto v = static_cast<std::int16_t>(volume);
  for (std::int64_t i = 0; i < n; ++i) {
    const auto p = static_cast<std::int16_t>((in[i] - 128) * v);
    out[i] = static_cast<std::uint8_t>(Div64(p) + 128);
  }
}

QZ_SCALE_CLONES void ScaleS8(const std::int8_t* in, std::int8_t* out, std::int64_t n, int volume) {
  const auto v = static_cast<std::int16_t>(volume);
  for (std::int64_t i = 0; i < n; ++i)
    out[i] = static_cast<std::int8_t>(Div64(static_cast<std::int16_t>(in[i] * v)));
}

QZ_SCALE_CLONES void ScaleS16(const std::int16_t* in, std::int16_t* out, std::int64_t n, int volume) {
  const auto v = static_cast<std::int16_t>(volume);
  for (std::int64_t i = 0; i < n; ++i) out[i] = Scale16(in[i], v);
}

inline std::uint16_t Swap(std::uint16_t x) { return static_cast<std::uint16_t>((x << 8) | (x >> 8)); }

QZ_SCALE_CLONES void ScaleS16Swapped(const std::uint16_t* in, std::uint16_t* out, std::int64_t n,
                                     int volume) {
  const auto v = static_cast<std::int16_t>(volume);
  for (std::int64_t i = 0; i < n; ++i) {
    out[i] = Swap(static_cast<std::uint16_t>(Scale16(static_cast<std::int16_t>(Swap(in[i])), v)));
  }
}

}  // namespace

std::int64_t ScaleVolume(const void* in, void* out, std::int64_t frames, int volume, int format,
                         std::uint32_t flags) {
  frames = std::clamp<std::int64_t>(frames, 0, kMaxScaleFrames);
  volume = std::clamp(volume, 0, 64);
  const std::int64_t n = frames * FormatChannels(format);
  if (FormatBits(format) == 16) {
    if (flags & SOUNDFLAG_BIGENDIAN) {
      ScaleS16Swapped(static_cast<const std::uint16_t*>(in), static_cast<std::uint16_t*>(out), n, volume);
    } else {
      ScaleS16(static_cast<const std::int16_t*>(in), static_cast<std::int16_t*>(out), n, volume);
    }
  } else if (flags & SOUNDFLAG_SIGNED) {
    ScaleS8(static_cast<const std::int8_t*>(in), static_cast<std::int8_t*>(out), n, volume);
  } else {
    ScaleU8(static_cast<const std::uint8_t*>(in), static_cast<std::uint8_t*>(out), n, volume);
  }
  return frames;
}

}  // namespace qz
