// The sample formats that samples, sources, channels and the outputs share:
// codes 0..5 and the flag bits that say how the bytes of a frame are stored.
#pragma once

#include <cstdint>

namespace qz {

enum SoundFormatCode : int {
  SOUNDFMT_NONE = -1,
  SOUNDFMT_U8_MONO = 0,
  SOUNDFMT_U8_STEREO = 1,
  SOUNDFMT_S8_MONO = 2,
  SOUNDFMT_S8_STEREO = 3,
  SOUNDFMT_S16_MONO = 4,
  SOUNDFMT_S16_STEREO = 5,
};

// Bit 0: 16-bit data are big-endian; bit 1: the data are signed (8-bit
// data are unsigned unless it is set).
enum SoundFormatFlags : std::uint32_t {
  SOUNDFLAG_BIGENDIAN = 1,
  SOUNDFLAG_SIGNED = 2,
};

// The code of a frame layout; -1 for bit sizes other than 8 and 16.
constexpr int SourceFormatCode(int bits, int channels, std::uint32_t flags) {
  if (bits == 8) {
    const bool isSigned = (flags & SOUNDFLAG_SIGNED) != 0;
    if (channels == 2) return isSigned ? SOUNDFMT_S8_STEREO : SOUNDFMT_U8_STEREO;
    return isSigned ? SOUNDFMT_S8_MONO : SOUNDFMT_U8_MONO;
  }
  if (bits == 16) return channels == 2 ? SOUNDFMT_S16_STEREO : SOUNDFMT_S16_MONO;
  return SOUNDFMT_NONE;
}

constexpr int FormatChannels(int code) { return (code == 1 || code == 3 || code == 5) ? 2 : 1; }
constexpr int FormatBits(int code) { return code >= 4 ? 16 : 8; }
// 1, 2 or 4; 0 for an unknown code.
constexpr int FormatBytesPerFrame(int code) {
  return code < 0 || code > 5 ? 0 : FormatChannels(code) * FormatBits(code) / 8;
}

}  // namespace qz
