#include "sound/sound_readers.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "base/memory.h"

namespace qz {

namespace {

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t Le32(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint32_t Le16(const unsigned char* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }

bool ReadExact(VfsHandle* file, void* out, std::int64_t n) { return VfsRead(file, out, n) == n; }
bool SeekTo(VfsHandle* file, std::int64_t offset) { return VfsSeek(file, offset, SEEK_FROM_START) >= 0; }

// Chunks are padded to an even length; the pad byte is not counted in the
// chunk's size.
std::int64_t Padded(std::uint32_t size) { return std::int64_t{size} + (size & 1); }

// The frames whose bytes are all in the file: a data chunk that claims more
// than the file holds is a cut file, played as far as it goes. For stereo
// IFF files the second channel's data begin `rightOffset` bytes after the
// first's, so both halves must be present.
void ClampToFile(SoundSource* s, std::int64_t bytesPerChannelFrame) {
  const std::int64_t fileSize = VfsGetSize(s->file);
  if (fileSize < 0) return;
  const std::int64_t present = std::max<std::int64_t>(0, fileSize - s->dataStart);
  std::int64_t frames = s->frames;
  if (s->rightOffset > 0) {
    frames = std::min(frames, present / bytesPerChannelFrame);
    frames = std::min(frames, std::max<std::int64_t>(0, present - s->rightOffset) / bytesPerChannelFrame);
  } else {
    frames = std::min(frames, present / s->bytesPerFrame);
  }
  s->frames = frames;
  s->size = frames * s->bytesPerFrame;
}

bool OpenIff(SoundSource* s, bool sixteen) {
  VfsHandle* f = s->file;
  unsigned char vhdr[20];
  unsigned char head[8];
  if (!SeekTo(f, 12) || !ReadExact(f, head, 8) || Be32(head + 4) != 20 || !ReadExact(f, vhdr, 20))
    return false;
  const int rate = (vhdr[12] << 8) | vhdr[13];
  if (vhdr[15] != 0 || rate == 0) return false;  // compressed, or no rate
  int channels = 1;
  for (;;) {
    if (!ReadExact(f, head, 8)) return false;
    const std::uint32_t size = Be32(head + 4);
    if (std::memcmp(head, "BODY", 4) == 0) {
      const std::int64_t at = VfsSeek(f, 0, SEEK_FROM_CURRENT);
      if (at < 0) return false;
      s->dataStart = at;
      const int sampleBytes = sixteen ? 2 : 1;
      s->bits = sixteen ? 16 : 8;
      if (sixteen) s->flags |= SOUNDFLAG_BIGENDIAN | SOUNDFLAG_SIGNED;
      s->channels = channels;
      s->bytesPerFrame = sampleBytes * channels;
      s->frames = std::int64_t{size} / sampleBytes / channels;
      s->rightOffset = channels == 2 ? s->frames * sampleBytes : 0;
      s->rate = rate;
      ClampToFile(s, sampleBytes);
      return true;
    }
    std::int64_t skip = Padded(size);
    if (std::memcmp(head, "CHAN", 4) == 0 && size >= 4) {
      unsigned char value[4];
      if (!ReadExact(f, value, 4)) return false;
      if (Be32(value) == 6) channels = 2;
      skip -= 4;
    }
    if (skip > 0 && VfsSeek(f, skip, SEEK_FROM_CURRENT) < 0) return false;
  }
}

bool Open8SVX(SoundSource* s) { return OpenIff(s, false); }
bool Open16SV(SoundSource* s) { return OpenIff(s, true); }

bool OpenWAVE(SoundSource* s) {
  VfsHandle* f = s->file;
  unsigned char head[8];
  unsigned char fmt[16];
  bool haveFormat = false;
  int channels = 0, bits = 0, rate = 0;
  if (!SeekTo(f, 12)) return false;
  for (;;) {
    if (!ReadExact(f, head, 8)) return false;
    const std::uint32_t size = Le32(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if ((size != 16 && size != 18 && size != 40) || !ReadExact(f, fmt, 16)) return false;
      channels = static_cast<int>(Le16(fmt + 2));
      rate = static_cast<int>(std::min<std::uint32_t>(Le32(fmt + 4), 0x7FFFFFFF));
      bits = static_cast<int>(Le16(fmt + 14));
      // Only PCM with one or two channels of 8 or 16 bits: a file with more
      // channels would be read with the wrong frame size.
      if (Le16(fmt) != 1 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2) || rate == 0)
        return false;
      haveFormat = true;
      if (VfsSeek(f, Padded(size) - 16, SEEK_FROM_CURRENT) < 0) return false;
      continue;
    }
    if (std::memcmp(head, "data", 4) == 0) {
      if (!haveFormat) return false;
      const std::int64_t at = VfsSeek(f, 0, SEEK_FROM_CURRENT);
      if (at < 0) return false;
      s->dataStart = at;
      s->bits = bits;
      s->channels = channels;
      s->rate = rate;
      if (bits == 16) s->flags |= SOUNDFLAG_SIGNED;
      s->bytesPerFrame = bits * channels / 8;
      s->frames = std::int64_t{size} / s->bytesPerFrame;
      ClampToFile(s, s->bytesPerFrame);
      return true;
    }
    if (VfsSeek(f, Padded(size), SEEK_FROM_CURRENT) < 0) return false;
  }
}

// How many of `frames` the source still has, setting *end when that is
// fewer.
std::int64_t Available(const SoundSource* s, std::int64_t frames, int* end) {
  const std::int64_t left = std::max<std::int64_t>(0, s->frames - s->position);
  if (frames > left) {
    *end = 1;
    return left;
  }
  return frames;
}

// Whole frames read at `offset` into `out`, `unit` bytes each.
std::int64_t ReadFramesAt(SoundSource* s, std::int64_t offset, unsigned char* out, std::int64_t count,
                          int unit) {
  if (count <= 0) return 0;
  if (offset != s->fileAt && !SeekTo(s->file, offset)) {
    s->fileAt = -1;
    return 0;
  }
  const std::int64_t got = VfsRead(s->file, out, count * unit);
  s->fileAt = got > 0 ? offset + got : -1;
  return got <= 0 ? 0 : got / unit;
}

bool GrowConversion(SoundSource* s, std::int64_t bytes) {
  if (s->conversionSize >= bytes) return true;
  auto* grown = static_cast<unsigned char*>(MemAlloc(static_cast<std::size_t>(bytes), 0));
  if (!grown) return false;
  MemFree(s->conversion);
  s->conversion = grown;
  s->conversionSize = bytes;
  return true;
}

// Left and right samples of `unit` bytes into interleaved frames; 8-bit
// samples are xor'ed with `flip` on the way (signed to unsigned).
void Interleave(const unsigned char* left, const unsigned char* right, unsigned char* out, std::int64_t n,
                int unit, unsigned char flip) {
  const std::int64_t bytes = n * unit;
  std::int64_t i = 0;
  const __m128i x = _mm_set1_epi8(static_cast<char>(flip));
  for (; i + 16 <= bytes; i += 16) {
    const __m128i l = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i)), x);
    const __m128i r = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i)), x);
    auto* o = reinterpret_cast<__m128i*>(out + 2 * i);
    _mm_storeu_si128(o, unit == 1 ? _mm_unpacklo_epi8(l, r) : _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(o + 1, unit == 1 ? _mm_unpackhi_epi8(l, r) : _mm_unpackhi_epi16(l, r));
  }
  for (; i < bytes; i += unit) {
    for (int k = 0; k < unit; ++k) {
      out[2 * i + k] = left[i + k] ^ flip;
      out[2 * i + unit + k] = right[i + k] ^ flip;
    }
  }
}

// Stereo IFF data store every left sample before every right one; the
// frames come out interleaved. `unit` is the bytes of one sample. Both
// halves are read a window ahead: reading a few kilobytes of each in turn
// cost two seeks and two system calls per block, four times fread's.
constexpr std::int64_t kPlanarWindow = 131072;

std::int64_t ReadPlanarStereo(SoundSource* s, unsigned char* out, std::int64_t count, int unit,
                              bool flipSign) {
  const unsigned char flip = flipSign ? 0x80 : 0;
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t p = s->position + done;
    if (p < s->planarFirst || p >= s->planarFirst + s->planarCount) {
      const std::int64_t room = std::max(count - done, kPlanarWindow);
      s->planarCount = 0;
      if (!GrowConversion(s, 2 * room * unit)) break;
      const std::int64_t want = std::min(room, std::max<std::int64_t>(s->frames - p, count - done));
      const std::int64_t at = s->dataStart + p * unit;
      const std::int64_t left = ReadFramesAt(s, at, s->conversion, want, unit);
      const std::int64_t right =
          ReadFramesAt(s, at + s->rightOffset, s->conversion + room * unit, left, unit);
      s->planarFirst = p;
      s->planarCount = right;
      s->planarRoom = room;
      if (right == 0) break;
    }
    const std::int64_t skip = (p - s->planarFirst) * unit;
    const std::int64_t n = std::min(count - done, s->planarFirst + s->planarCount - p);
    Interleave(s->conversion + skip, s->conversion + s->planarRoom * unit + skip, out + done * 2 * unit, n,
               unit, flip);
    done += n;
  }
  return done;
}

std::int64_t Read8SVX(SoundSource* s, unsigned char* out, std::int64_t frames, int* end) {
  const std::int64_t count = Available(s, frames, end);
  std::int64_t got;
  if (s->channels == 2) {
    got = ReadPlanarStereo(s, out, count, 1, true);
  } else {
    got = ReadFramesAt(s, s->dataStart + s->position, out, count, 1);
    // Signed samples become unsigned ones.
    for (std::int64_t i = 0; i < got; ++i) out[i] ^= 0x80;
  }
  if (got < count) *end = 1;
  return got;
}

std::int64_t Read16SV(SoundSource* s, unsigned char* out, std::int64_t frames, int* end) {
  const std::int64_t count = Available(s, frames, end);
  const std::int64_t got = s->channels == 2 ? ReadPlanarStereo(s, out, count, 2, false)
                                            : ReadFramesAt(s, s->dataStart + s->position * 2, out, count, 2);
  if (got < count) *end = 1;
  return got;
}

std::int64_t ReadWAVE(SoundSource* s, unsigned char* out, std::int64_t frames, int* end) {
  const std::int64_t count = Available(s, frames, end);
  const std::int64_t got =
      ReadFramesAt(s, s->dataStart + s->position * s->bytesPerFrame, out, count, s->bytesPerFrame);
  if (got < count) *end = 1;
  return got;
}

const SoundReader kReaders[] = {
    {"IFF 8SVX", Open8SVX, Read8SVX},
    {"IFF 16SV", Open16SV, Read16SV},
    {"RIFF WAVE", OpenWAVE, ReadWAVE},
};

}  // namespace

const SoundReader* ReaderForType(int type) {
  if (type < SOURCE_8SVX || type > SOURCE_WAVE) return nullptr;
  return &kReaders[type - SOURCE_8SVX];
}

}  // namespace qz
