/*
 * Compares scaled samples with worked values for several formats, then with sample * volume / 64
 * over the whole 8-bit and 16-bit ranges, and last checks the cap on frames per call. Most calls
 * go through the Scale helper, which makes an output as long as the input and expects the call to
 * report all its frames. The exhaustive test hands that helper both ScaleVolume and
 * ScaleVolumePlain, so the two must give identical results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sound/sound_format.h"
#include "sound/volume_scale.h"

namespace qz {
namespace {

// One element of `in` counts as one sample, so T must be as wide as the format's samples. The
// length should be a multiple of the channel count, since the division drops an incomplete last
// frame.
template <typename T>
std::vector<T> Scale(const std::vector<T>& in, int volume, int format, std::uint32_t flags,
                     decltype(&ScaleVolume) scale = ScaleVolume) {
  std::vector<T> out(in.size());
  const std::int64_t frames = static_cast<std::int64_t>(in.size()) / FormatChannels(format);
  EXPECT_EQ(scale(in.data(), out.data(), frames, volume, format, flags), frames);
  return out;
}

TEST(VolumeScale, EachFormatAboutItsSilence) {
  // Unsigned bytes scale about 128: volume 0 is silence, not the lowest level.
  const std::vector<std::uint8_t> u8 = {0, 64, 128, 129, 255};
  EXPECT_EQ(Scale(u8, 0, SOUNDFMT_U8_MONO, 0), (std::vector<std::uint8_t>{128, 128, 128, 128, 128}));
  // 0 lies 128 below the middle, so half volume gives -64 + 128 = 64; 255 gives 127 * 32 / 64 =
  // 63, hence 191.
  EXPECT_EQ(Scale(u8, 32, SOUNDFMT_U8_MONO, 0), (std::vector<std::uint8_t>{64, 96, 128, 128, 191}));
  EXPECT_EQ(Scale(u8, 64, SOUNDFMT_U8_MONO, 0), u8);

  const std::vector<std::int8_t> s8 = {-128, -3, 0, 3, 127, -1};
  EXPECT_EQ(Scale(s8, 32, SOUNDFMT_S8_STEREO, SOUNDFLAG_SIGNED),
            (std::vector<std::int8_t>{-64, -1, 0, 1, 63, 0}));

  // 16-bit values truncate towards zero: -3 x 32 / 64 = -1.
  const std::vector<std::int16_t> s16 = {-32768, -3, 0, 3, 32767, 1000};
  EXPECT_EQ(Scale(s16, 32, SOUNDFMT_S16_STEREO, SOUNDFLAG_SIGNED),
            (std::vector<std::int16_t>{-16384, -1, 0, 1, 16383, 500}));
  EXPECT_EQ(Scale(s16, 16, SOUNDFMT_S16_MONO, SOUNDFLAG_SIGNED),
            (std::vector<std::int16_t>{-8192, 0, 0, 0, 8191, 250}));

  // Big-endian data come out big-endian: 0xFFFD (-3) -> 0xFFFF, 1000 -> 500.
  const std::vector<std::uint8_t> be = {0xFF, 0xFD, 0x03, 0xE8};
  std::vector<std::uint8_t> out(4);
  // Called directly because the data are bytes: four of them are two mono frames, where Scale
  // would count four.
  EXPECT_EQ(
      ScaleVolume(be.data(), out.data(), 2, 32, SOUNDFMT_S16_MONO, SOUNDFLAG_BIGENDIAN | SOUNDFLAG_SIGNED),
      2);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xFF, 0xFF, 0x01, 0xF4}));
}

// Every sample value at every volume against the plain formula, in blocks
// long enough for the vectorised loops and with a tail behind them; the
// wide kernels and the plain loops of processors without them alike.
TEST(VolumeScale, EveryValueAtEveryVolumeMatchesTheFormula) {
  for (auto* scale : {&ScaleVolume, &ScaleVolumePlain}) {
    SCOPED_TRACE(scale == &ScaleVolume ? "ScaleVolume" : "ScaleVolumePlain");
    std::vector<std::int16_t> s16(65536 + 7);
    // The cast wraps, so index 0 gives -32768, 65535 gives 32767 and the seven extra samples start
    // again at -32768.
    for (std::size_t i = 0; i < s16.size(); ++i) s16[i] = static_cast<std::int16_t>(i - 32768);
    std::vector<std::uint8_t> bytes(256 + 7);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint16_t> swapped(s16.size());
    const auto swap = [](std::uint16_t x) { return static_cast<std::uint16_t>((x << 8) | (x >> 8)); };
    for (std::size_t i = 0; i < s16.size(); ++i) swapped[i] = swap(static_cast<std::uint16_t>(s16[i]));
    for (int v = 0; v <= 64; ++v) {
      SCOPED_TRACE(v);
      const auto out16 = Scale(s16, v, SOUNDFMT_S16_MONO, SOUNDFLAG_SIGNED, scale);
      const auto outBE = Scale(swapped, v, SOUNDFMT_S16_MONO, SOUNDFLAG_SIGNED | SOUNDFLAG_BIGENDIAN, scale);
      // Mismatches are counted, so a broken loop reports one failure per volume instead of
      // thousands.
      int wrong16 = 0, wrongBE = 0;
      for (std::size_t i = 0; i < s16.size(); ++i) {
        const auto want = static_cast<std::int16_t>(s16[i] * v / 64);
        wrong16 += out16[i] != want;
        wrongBE += outBE[i] != swap(static_cast<std::uint16_t>(want));
      }
      EXPECT_EQ(wrong16, 0);
      EXPECT_EQ(wrongBE, 0);
      const auto outU8 = Scale(bytes, v, SOUNDFMT_U8_MONO, 0, scale);
      // Same bit patterns read as signed: byte 128 becomes -128.
      const auto signedBytes = std::vector<std::int8_t>(bytes.begin(), bytes.end());
      const auto outS8 = Scale(signedBytes, v, SOUNDFMT_S8_MONO, SOUNDFLAG_SIGNED, scale);
      int wrong8 = 0;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        wrong8 += outU8[i] != static_cast<std::uint8_t>((bytes[i] - 128) * v / 64 + 128);
        wrong8 += outS8[i] != static_cast<std::int8_t>(signedBytes[i] * v / 64);
      }
      EXPECT_EQ(wrong8, 0);
    }
  }
}

TEST(VolumeScale, OneCallConvertsAtMostTheScratchBuffer) {
  // Stereo needs two elements per frame. The 7 marks output that was not written.
  std::vector<std::int16_t> in(2 * (kMaxScaleFrames + 10), 64), out(in.size(), 7);
  EXPECT_EQ(
      ScaleVolume(in.data(), out.data(), kMaxScaleFrames + 10, 32, SOUNDFMT_S16_STEREO, SOUNDFLAG_SIGNED),
      kMaxScaleFrames);
  // The last converted sample is 64 * 32 / 64 = 32; the one after it must still hold the 7.
  EXPECT_EQ(out[2 * kMaxScaleFrames - 1], 32);
  EXPECT_EQ(out[2 * kMaxScaleFrames], 7);
}

}  // namespace
}  // namespace qz
