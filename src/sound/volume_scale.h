// Volume scaling of PCM frames on their way to an output: every sample is
// multiplied by volume / 64 and truncated, about the silence level of its
// format (128 for unsigned 8-bit data, 0 otherwise).
#pragma once

#include <cstdint>

namespace qz {

// The most frames one call converts, so that 16-bit stereo fills exactly a
// 384000-byte scratch buffer.
constexpr std::int64_t kMaxScaleFrames = 96000;

// Scales min(frames, kMaxScaleFrames) frames of format code `format`
// (0..5) with flag bits `flags` from `in` to `out`; volume 0..64. Returns the
// frames converted.
std::int64_t ScaleVolume(const void* in, void* out, std::int64_t frames, int volume, int format,
                         std::uint32_t flags);

// The same without the processor's wide kernels: what runs where AVX2 is
// missing, kept callable so that both are checked against each other.
std::int64_t ScaleVolumePlain(const void* in, void* out, std::int64_t frames, int volume, int format,
                              std::uint32_t flags);

}  // namespace qz
