// Sample editing: converting frames between layouts, inserting, mixing,
// reading the values back and writing RIFF WAVE files.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/directories.h"
#include "platform/linux/files.h"
#include "loaders/loader_lists.h"
#include "runtime/errors.h"
#include "runtime/vfs.h"
#include "sound/audio_engine.h"
#include "sound/sound_state.h"

namespace qz {

namespace {

// One allocation holds at most this much sample data.
constexpr std::int64_t kMaxSampleBytes = std::int64_t{1} << 31;

// The sample's format code and flags boiled down to what the byte readers need. bytesPerFrame is 0
// when the format gives no frame size, so code that divides by it has to test it first.
struct Layout {
  int bits;
  int channels;
  bool isSigned;   // 8-bit data
  bool bigEndian;  // 16-bit data
  int bytesPerFrame;
};

Layout LayoutOf(const SamplePCM& pcm) {
  Layout l{};
  l.bits = FormatBits(pcm.format);
  l.channels = FormatChannels(pcm.format);
  // Signed 8-bit data is marked either by its own format code or by a flag on a plain 8-bit
  // format. For 16-bit data isSigned normally stays false although the values are signed, so code
  // that asks about sign must look at bits as well.
  l.isSigned = pcm.format == SOUNDFMT_S8_MONO || pcm.format == SOUNDFMT_S8_STEREO ||
               (l.bits == 8 && (pcm.flags & SOUNDFLAG_SIGNED));
  l.bigEndian = l.bits == 16 && (pcm.flags & SOUNDFLAG_BIGENDIAN);
  l.bytesPerFrame = FormatBytesPerFrame(pcm.format);
  return l;
}

// A value of the 16-bit scale: 8-bit values move up by 8 bits.
inline int ReadValue(const unsigned char* p, const Layout& l) {
  // Unsigned bytes are centred on 128: 0 gives -32768, 128 gives 0 and 255 gives 32512.
  // Multiplying instead of shifting keeps negative values well defined.
  if (l.bits == 8) return l.isSigned ? static_cast<signed char>(*p) * 256 : (*p - 128) * 256;
  const unsigned v = l.bigEndian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
  // The cast brings the sign back: the bytes FF FF assemble to 65535 and come out as -1.
  return static_cast<std::int16_t>(v);
}

// Takes a value of the scale ReadValue returns. 16-bit output is little-endian whatever the source
// was, so a caller with a big-endian target has to swap the bytes afterwards.
inline void WriteValue(unsigned char* p, int value, int bits, bool isSigned) {
  if (bits == 16) {
    p[0] = static_cast<unsigned char>(value & 0xFF);
    p[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
    return;
  }
  // Adding 255 first makes the shift round negative values toward zero, as it already does for
  // positive ones: -300 becomes -45 >> 8 = -1, where a bare shift would give -2.
  int v = (value < 0 ? value + 255 : value) >> 8;
  // Only the low byte is kept, so subtracting 128 gives the same result as adding it: 0 becomes
  // 128, the unsigned midpoint.
  if (!isSigned) v -= 128;
  *p = static_cast<unsigned char>(v & 0xFF);
}

// Limits a sum to the signed 24-bit range. The sums are 64 bits wide, so loud sources can exceed
// this range while they add up and still cancel out before the limit applies.
int Clip24(std::int64_t v) { return static_cast<int>(v < -8388608 ? -8388608 : (v > 8388607 ? 8388607 : v)); }

}  // namespace

int FrameBytes(std::int64_t frames, int format, std::int64_t* bytes) {
  const int bpf = FormatBytesPerFrame(format);
  // Dividing the limit rather than multiplying the frames keeps the check itself from overflowing.
  // At 4 bytes per frame the most allowed is 536870912 frames. An unknown format, with 0 bytes per
  // frame, is refused before the division.
  if (frames < 0 || bpf == 0 || frames > kMaxSampleBytes / bpf) return ERR_MEM;
  *bytes = frames * bpf;
  return 0;
}

// Reads from the window [start, end) of the source, where an end of 0 means the end of the sample
// and offset counts from start. It always fills the requested number of frames, looping or adding
// silence once the window runs out.
int FetchSampleFrames(const SamplePCM& pcm, const FetchOptions& o, void* outBuffer, int bits, bool isSigned,
                      int channels, std::int64_t frames) {
  const Layout src = LayoutOf(pcm);
  if (src.bytesPerFrame == 0) return ERR_SMPRANGE;
  const std::int64_t total = pcm.size / src.bytesPerFrame;
  const std::int64_t end = o.end == 0 ? total : o.end;
  // This also guarantees that span is at least 1, which the modulo in the loop depends on.
  if (o.offset < 0 || o.start < 0 || o.end < 0 || end <= o.start || end > total) return ERR_SMPRANGE;
  const std::int64_t span = end - o.start;
  std::int64_t offset = o.offset;
  const int outBytes = bits / 8;
  auto* out = static_cast<unsigned char*>(outBuffer);
  const int silence = bits == 8 && !isSigned ? 128 : 0;
  for (std::int64_t f = 0; f < frames; ++f) {
    if (offset >= span) {
      if (o.loop) {
        // Handles both running off the end and a first offset far beyond it: with start 100, end
        // 400 and offset 650, 650 % 300 = 50, so reading begins at frame 150.
        offset %= span;
      } else {
        std::memset(out, silence, static_cast<std::size_t>(outBytes * channels));
        out += outBytes * channels;
        continue;
      }
    }
    const unsigned char* p = pcm.data + (o.start + offset) * src.bytesPerFrame;
    ++offset;
    const int left = ReadValue(p, src);
    // A mono source feeds both output channels. In the other direction, a stereo source written to
    // mono keeps its left channel alone.
    const int right = src.channels == 2 ? ReadValue(p + src.bits / 8, src) : left;
    WriteValue(out, left, bits, isSigned);
    out += outBytes;
    if (channels == 2) {
      WriteValue(out, right, bits, isSigned);
      out += outBytes;
    }
  }
  return 0;
}

// Builds the joined data in a new buffer and changes the target only after every step that can
// fail, so an error leaves the target as it was. A count below 1 or above the source's length
// means the whole source, and the position is clamped to the target's range.
int InsertSample(SampleNode* source, SampleNode* target, std::int64_t position, std::int64_t count,
                 const FetchOptions& options) {
  if (source == target) return ERR_WRONGUSAGE;
  // The target's buffer is freed below, so it must not be in use by playback.
  if (IsSamplePCMPlaying(&target->pcm)) return ERR_MODIFYPSMP;
  const std::int64_t sourceFrames = SampleFrames(source);
  const std::int64_t targetFrames = SampleFrames(target);
  if (count < 1 || count > sourceFrames) count = sourceFrames;
  position = std::clamp<std::int64_t>(position, 0, targetFrames);
  const Layout tl = LayoutOf(target->pcm);
  std::int64_t bytes = 0;
  // Bounds the sum before it is formed, so count + targetFrames cannot overflow on the next line.
  if (count > kMaxSampleBytes - targetFrames) return ERR_MEM;
  if (int err = FrameBytes(count + targetFrames, target->pcm.format, &bytes)) return err;
  auto owned = MemAllocPtr<unsigned char[]>(static_cast<std::size_t>(bytes), 0);
  if (!owned) return ERR_MEM;
  unsigned char* data = owned.get();
  const std::int64_t head = position * tl.bytesPerFrame;
  std::memcpy(data, target->pcm.data, static_cast<std::size_t>(head));
  unsigned char* middle = data + head;
  if (int err = FetchSampleFrames(source->pcm, options, middle, tl.bits, tl.isSigned, tl.channels, count)) {
    return err;
  }
  // The fetched frames are little-endian, while the target keeps its big-endian flag and its own
  // bytes around them.
  if (tl.bigEndian) {
    for (std::int64_t i = 0; i < count * tl.bytesPerFrame; i += 2) std::swap(middle[i], middle[i + 1]);
  }
  std::memcpy(middle + count * tl.bytesPerFrame, target->pcm.data + head,
              static_cast<std::size_t>(target->pcm.size - head));
  MemFree(target->pcm.data);
  // Ownership passes to the target here; until this release, each early return frees the new
  // buffer.
  target->pcm.data = owned.release();
  target->pcm.size = bytes;
  return 0;
}

namespace {

// One source of a mix as it goes: where it reads next and how much it has
// given. Whole-frame sources (the output's rate, a whole offset) step by
// index; the others by a fractional offset.
struct MixCursor {
  const MixSource* source;
  Layout layout;
  std::int64_t frames;
  // Chooses which pair of fields counts: index when true, offset and step when false.
  bool whole;
  std::int64_t index;
  double offset;
  double step;
  std::int64_t mixed;
  // Greatest number of output frames this source may give, compared with mixed. Looping does not
  // reset the count.
  std::int64_t limit;
  // Set when the sample has no frames or has run out without looping; later blocks then skip the
  // cursor.
  bool done;
};

// Adds the cursor's values for output frames [t, t + n) into the sums.
void MixBlock(MixCursor& c, std::int64_t t, std::int64_t n, std::int64_t* L, std::int64_t* R) {
  const MixSource& s = *c.source;
  const Layout& l = c.layout;
  const unsigned char* base = s.sample->pcm.data;
  auto value = [&](const unsigned char* p) -> std::int64_t {
    // Another 8 bits up brings the 16-bit scale to the 24-bit scale of the sums. Scaling happens
    // here, before adding, and truncates toward zero.
    std::int64_t v = std::int64_t{ReadValue(p, l)} * 256;
    if (s.scale != 1.0) v = static_cast<std::int64_t>(std::trunc(static_cast<double>(v) * s.scale));
    return v;
  };
  // The threshold is the output frame at which the source starts. With a threshold of 3000, the
  // block at t = 2048 starts adding at i = 952.
  std::int64_t i = std::max<std::int64_t>(s.threshold - t, 0);
  if (c.whole) {
    while (i < n && c.mixed < c.limit) {
      if (c.index >= c.frames) {
        if (!s.loop) {
          c.done = true;
          return;
        }
        c.index %= c.frames;
      }
      // The longest stretch that crosses neither the block's end, the sample's end nor the limit,
      // so the inner loops need no checks. A looping sample of 1000 frames fills a block of 2048
      // in runs of 1000, 1000 and 48.
      const std::int64_t run = std::min({n - i, c.frames - c.index, c.limit - c.mixed});
      const unsigned char* p = base + c.index * l.bytesPerFrame;
      std::int64_t* Lr = L + i;
      std::int64_t* Rr = R + i;
      // Shortcut for data that can be read directly as 16-bit integers, which relies on a
      // little-endian host. Everything else goes through value().
      if (l.bits == 16 && !l.bigEndian && s.scale == 1.0) {
        const auto* v = reinterpret_cast<const std::int16_t*>(p);
        if (l.channels == 2) {
          for (std::int64_t k = 0; k < run; ++k) {
            Lr[k] += std::int64_t{v[2 * k]} * 256;
            Rr[k] += std::int64_t{v[2 * k + 1]} * 256;
          }
        } else {
          for (std::int64_t k = 0; k < run; ++k) {
            Lr[k] += std::int64_t{v[k]} * 256;
            Rr[k] += std::int64_t{v[k]} * 256;
          }
        }
      } else {
        for (std::int64_t k = 0; k < run; ++k, p += l.bytesPerFrame) {
          const std::int64_t a = value(p);
          Lr[k] += a;
          Rr[k] += l.channels == 2 ? value(p + l.bits / 8) : a;
        }
      }
      i += run;
      c.index += run;
      c.mixed += run;
    }
    return;
  }
  for (; i < n && c.mixed < c.limit; ++i) {
    // Takes the frame at or before the offset without interpolating: a step of 0.5 reads frames 0,
    // 0, 1, 1. Offsets too large for a 64-bit integer count as past the end, since converting them
    // would be undefined.
    std::int64_t index = c.offset < 9.0e18 ? static_cast<std::int64_t>(c.offset) : c.frames;
    if (index >= c.frames) {
      if (!s.loop) {
        c.done = true;
        return;
      }
      // Only the index wraps; the offset keeps growing, so the fractional position carries over
      // from one pass of the loop to the next.
      index %= c.frames;
    }
    const unsigned char* p = base + index * l.bytesPerFrame;
    const std::int64_t a = value(p);
    L[i] += a;
    R[i] += l.channels == 2 ? value(p + l.bits / 8) : a;
    ++c.mixed;
    c.offset += c.step;
  }
}

}  // namespace

// Clears the result first, so a failed call leaves it empty. Sources are checked before anything
// is allocated, then mixed block by block, each cursor carrying its position from one block to the
// next.
int MixSamples(const std::vector<MixSource>& sources, std::int64_t frames, int rate, int format,
               SamplePCM* out) {
  *out = SamplePCM{};
  const int code = FormatCodeOfConstant(format);
  if (code < 0 || frames < 0) return ERR_WRONGUSAGE;
  if (rate < 256) return ERR_LOWFREQ;
  for (const MixSource& s : sources) {
    // Written as a negated comparison so that NaN is refused too; the offset check below does the
    // same. A pitch of -1 selects the sample's own.
    if (s.pitch != -1 && !(s.pitch >= 1)) return ERR_WRONGUSAGE;
    if (!(s.offset >= 0)) return ERR_SMPRANGE;
  }
  std::int64_t bytes = 0;
  if (int err = FrameBytes(frames, code, &bytes)) return err;
  std::vector<MixCursor> cursors;
  for (const MixSource& s : sources) {
    MixCursor c{};
    c.source = &s;
    c.layout = LayoutOf(s.sample->pcm);
    c.frames = c.layout.bytesPerFrame ? s.sample->pcm.size / c.layout.bytesPerFrame : 0;
    const double pitch = s.pitch == -1 ? s.sample->pitch : s.pitch;
    c.step = pitch / rate;
    // The upper bound keeps the offset where a double holds integers exactly, so the conversion to
    // index loses nothing.
    c.whole = c.step == 1.0 && s.offset == std::floor(s.offset) && s.offset < 9.0e15;
    c.index = c.whole ? static_cast<std::int64_t>(s.offset) : 0;
    c.offset = s.offset;
    c.limit = s.length < 0 ? std::numeric_limits<std::int64_t>::max() : s.length;
    c.done = c.frames == 0;
    cursors.push_back(c);
  }
  // Asks for at least one byte, so that a mix of zero frames still gets a real buffer.
  auto* data = static_cast<unsigned char*>(MemAlloc(static_cast<std::size_t>(bytes > 0 ? bytes : 1), 0));
  if (!data) return ERR_MEM;

  // Sums of one block of output frames in the 24-bit scale, then clipped.
  constexpr std::int64_t kBlock = 2048;
  std::int64_t left[kBlock], right[kBlock];
  const int bits = FormatBits(code);
  const int channels = FormatChannels(code);
  unsigned char* o = data;
  for (std::int64_t t = 0; t < frames; t += kBlock) {
    const std::int64_t n = std::min(kBlock, frames - t);
    std::fill(left, left + n, 0);
    std::fill(right, right + n, 0);
    for (MixCursor& c : cursors) {
      // Skips blocks that end before the source starts.
      if (!c.done && t + n > c.source->threshold) MixBlock(c, t, n, left, right);
    }
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t L = Clip24(left[i]);
      const std::int64_t R = Clip24(right[i]);
      if (bits == 8) {
        if (channels == 1) {
          *o++ = static_cast<unsigned char>((L + R) >> 17);
        } else {
          *o++ = static_cast<unsigned char>(L >> 16);
          *o++ = static_cast<unsigned char>(R >> 16);
        }
      } else if (channels == 1) {
        // Averages the channels and reduces to 16 bits in one shift: 1 bit for the halving and 8
        // for the scale. L = 8388607 with R = 0 gives 16383. The 8-bit mono case shifts by 17 for
        // the same reason.
        const auto v = static_cast<std::uint16_t>((L + R) >> 9);
        *o++ = static_cast<unsigned char>(v);
        *o++ = static_cast<unsigned char>(v >> 8);
      } else {
        const auto a = static_cast<std::uint16_t>(L >> 8);
        const auto b = static_cast<std::uint16_t>(R >> 8);
        *o++ = static_cast<unsigned char>(a);
        *o++ = static_cast<unsigned char>(a >> 8);
        *o++ = static_cast<unsigned char>(b);
        *o++ = static_cast<unsigned char>(b >> 8);
      }
    }
  }
  *out = StoreSamplePCM(data, frames, code, rate);
  return 0;
}

std::int64_t SampleValueCount(const SampleNode* sample) {
  return SampleFrames(sample) * FormatChannels(sample->pcm.format);
}

// first and n count single channel values, not frames: in 16-bit stereo, first = 3 starts at byte
// 6, the right value of frame 1. Nothing is checked against SampleValueCount, so the caller must
// stay within it.
void SampleValues(const SampleNode* sample, std::int64_t first, std::int64_t n, std::int32_t* out) {
  const Layout l = LayoutOf(sample->pcm);
  const unsigned char* p = sample->pcm.data + first * (l.bits / 8);
  if (l.bits == 8) {
    // 8-bit values keep their own range of -128 to 127 here, which is why this branch does not use
    // ReadValue.
    for (std::int64_t i = 0; i < n; ++i) out[i] = l.isSigned ? static_cast<signed char>(p[i]) : p[i] - 128;
  } else {
    for (std::int64_t i = 0; i < n; ++i, p += 2) out[i] = ReadValue(p, l);
  }
}

namespace {

// Formats other than RIFF WAVE: the first plug-in in load order that
// registered the format writes the file.
int SaveThroughPlugin(const SampleNode* sample, const char* file, int format) {
  QzPluginInfo* saver = FindSaver(QZ_PLUGINCAPS_SAVESAMPLE, format);
  if (!saver || !saver->SaveSample) return ERR_UNKNOWNSMPOUT;
  const Layout l = LayoutOf(sample->pcm);
  QzSampleSaveRequest request{};
  request.data = sample->pcm.data;
  request.size = static_cast<intptr_t>(sample->pcm.size);
  request.frames = static_cast<intptr_t>(SampleFrames(sample));
  request.channels = l.channels;
  request.bits = l.bits;
  request.rate = sample->pitch;
  // Bit 0 says big-endian and bit 1 says signed. 16-bit data sets bit 1 by its width, as isSigned
  // describes 8-bit data. The data is handed over unconverted, so the plug-in has to go by these
  // flags.
  request.flags = (l.bigEndian ? 1 : 0) | (l.isSigned || l.bits == 16 ? 2 : 0);
  request.formatId = format;
  auto save = reinterpret_cast<QzSaveSampleFunc>(saver->SaveSample);
  return save(file, &request, const_cast<SampleNode*>(sample)) ? 0 : ERR_SAVESAMPLE;
}

}  // namespace

int SaveSample(const SampleNode* sample, const char* file, int format) {
  if (format != 0) return SaveThroughPlugin(sample, file, format);
  const SamplePCM& pcm = sample->pcm;
  const Layout l = LayoutOf(pcm);
  // The header's size fields are 32 bits wide; the margin also leaves room for the padding and the
  // 36 header bytes added below.
  if (pcm.size > 0xFFFFFFFFll - 44) return ERR_MEM;
  const auto size = static_cast<std::uint32_t>(pcm.size);
  const std::uint32_t padded = (size + 3) & ~3u;
  const int blockAlign = l.bits * l.channels / 8;
  unsigned char header[44];
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  auto put16 = [&](int at, std::uint32_t v) {
    header[at] = static_cast<unsigned char>(v);
    header[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes but includes the padding, while the data chunk
  // states the unpadded size. For 5 data bytes these are 8 + 36 = 44 and 5.
  put32(4, padded + 36);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, static_cast<std::uint32_t>(l.channels));
  put32(24, static_cast<std::uint32_t>(sample->pitch));
  put32(28, static_cast<std::uint32_t>(sample->pitch) * static_cast<std::uint32_t>(blockAlign));
  put16(32, static_cast<std::uint32_t>(blockAlign));
  put16(34, static_cast<std::uint32_t>(l.bits));
  std::memcpy(header + 36, "data", 4);
  put32(40, size);

  VfsHandle* h = VfsOpen(file, FILEMODE_WRITE, nullptr);
  if (!h) {
    SetErrorDetail(file);
    return ERR_WRITEFILE;
  }
  // Error exits after the open come through here so that the handle gets closed. The file is
  // deleted only when the conversion buffer could not be allocated, and after the close.
  auto fail = [&](int err) {
    VfsClose(h);
    if (err == ERR_MEM) SysDeleteFile(file);
    return err;
  };
  if (VfsWrite(h, header, 44) != 44) return fail(ERR_WRITE);
  // Unsigned 8-bit and little-endian 16-bit data go out as they are; the
  // others through a converted copy, one piece at a time.
  const bool convert = (l.bits == 8 && l.isSigned) || l.bigEndian;
  if (!convert) {
    if (size > 0 && VfsWrite(h, pcm.data, size) != size) return fail(ERR_WRITE);
  } else {
    // An even size, so a 16-bit value is never split between two pieces.
    constexpr std::int64_t kPiece = 1 << 16;
    MemPtr<unsigned char[]> copy = MemAllocPtr<unsigned char[]>(kPiece, 0);
    if (!copy) return fail(ERR_MEM);
    for (std::int64_t at = 0; at < size; at += kPiece) {
      const std::int64_t n = std::min<std::int64_t>(kPiece, size - at);
      const unsigned char* p = pcm.data + at;
      if (l.bits == 8) {
        // Flipping the top bit turns signed into unsigned: -128 becomes 0 and 0 becomes 128.
        for (std::int64_t i = 0; i < n; ++i) copy[i] = p[i] ^ 0x80;
      } else {
        for (std::int64_t i = 0; i + 1 < n; i += 2) {
          copy[i] = p[i + 1];
          copy[i + 1] = p[i];
        }
      }
      if (VfsWrite(h, copy.get(), n) != n) return fail(ERR_WRITE);
    }
  }
  const unsigned char pad[4] = {0, 0, 0, 0};
  if (padded > size && VfsWrite(h, pad, padded - size) != padded - size) return fail(ERR_WRITE);
  // Closing can fail as well, and the save counts as done only once it has succeeded.
  if (VfsClose(h) == 0) return ERR_CLOSEFILE;
  return 0;
}

}  // namespace qz
