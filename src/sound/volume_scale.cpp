#include "sound/volume_scale.h"

#include <algorithm>

#include "sound/sound_format.h"

namespace qz {

namespace {

// Unsigned 8-bit samples scale about their midpoint: scaling the raw bytes
// would pull quiet sound towards the most negative level.
void ScaleU8(const std::uint8_t* in, std::uint8_t* out, std::int64_t n, int v) {
  for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((in[i] - 128) * v / 64 + 128);
}

void ScaleS8(const std::int8_t* in, std::int8_t* out, std::int64_t n, int v) {
  for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<std::int8_t>(in[i] * v / 64);
}

void ScaleS16(const std::int16_t* in, std::int16_t* out, std::int64_t n, int v) {
  for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>(in[i] * v / 64);
}

std::uint16_t Swap(std::uint16_t x) { return static_cast<std::uint16_t>((x << 8) | (x >> 8)); }

void ScaleS16Swapped(const std::uint16_t* in, std::uint16_t* out, std::int64_t n, int v) {
  for (std::int64_t i = 0; i < n; ++i) {
    const auto s = static_cast<std::int16_t>(Swap(in[i]));
    out[i] = Swap(static_cast<std::uint16_t>(static_cast<std::int16_t>(s * v / 64)));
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
