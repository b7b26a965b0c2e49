// An IFF ANIM encoder for the reader tests: frames of palette indices become
// a first ILBM picture and DLTA deltas in any of the reader's modes, and
// each frame can also be written as a plain ILBM picture, which the picture
// loader decodes as the reference for that frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::animtest {

// Builds IFF ANIM, CDXL and AVI files in memory as strings, each from a plain spec struct that a
// test fills in. Bytes are appended through small byte order helpers, big-endian for IFF and CDXL
// and little-endian for RIFF, and containers are wrapped from the inside out so that each size is
// known when it is written. For an ANIM the index frames first become bitplanes; pairs of these
// then pass through Dlta and EncodePlane down to the search for runs in one column. The functions
// share no state and do not check the specs.
inline void Be16(std::string* s, std::uint32_t v) {
  *s += static_cast<char>(v >> 8), *s += static_cast<char>(v);
}
inline void Be32(std::string* s, std::uint32_t v) {
  Be16(s, v >> 16);
  Be16(s, v & 0xFFFF);
}
// Keeps only the low `width` bytes, highest first. Negative counts rely on this cut: -3 arrives as
// 0xFFFFFFFD and is written in two bytes as FF FD.
inline void BeN(std::string* s, std::uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i) *s += static_cast<char>(v >> (8 * i));
}
// The size field leaves out the pad byte that keeps the next chunk at an even offset: 3 bytes of
// data give size 3 but 12 bytes in all. `id` needs at least four characters.
inline std::string Chunk(const char* id, const std::string& data) {
  std::string s(id, 4);
  Be32(&s, static_cast<std::uint32_t>(data.size()));
  s += data;
  if (data.size() & 1) s += '\0';
  return s;
}
inline std::string Form(const char* type, const std::string& body) { return Chunk("FORM", type + body); }

// Needs at least one frame. With mode 7 at most 8 planes fit, because Dlta puts the data lists in
// table slots 8 to 15.
struct AnimSpec {
  std::uint32_t width = 0, height = 0;
  int planes = 0;
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB
  std::uint32_t camg = 0;              // 0x80 Extra Half-Brite, 0x800 HAM
  int masking = 0;
  std::uint32_t transparent = 0;
  std::vector<std::vector<std::uint8_t>> frames;  // width x height indices each
  // 5, 7, 8, 100 or 101; it goes into ANHD and also picks the coding in EncodePlane.
  int operation = 5;
  int interleave = 0;                     // 0: deltas refer to the frame two back
  bool longUnits = false;                 // modes 7 and 8
  bool interlaced = false;                // modes 100 and 101: deltas step two rows
  std::uint32_t relativeTime = 6;         // of every frame not in frameTimes
  std::vector<std::uint32_t> frameTimes;  // frame k's relative time, from frame 0
  // Writes a DPAN chunk with the frame count, and leaves out the two trailing deltas of modes 100
  // and 101.
  bool dpan = false;
};

using Planes = std::vector<std::uint8_t>;  // planes x height x rowBytes

// Rows are padded to whole 16-bit words: width 16 gives 2 bytes, width 17 gives 4.
inline std::size_t RowBytes(std::uint32_t width) { return 2 * ((width + 15) / 16); }

// Bit p of an index goes to plane p, with the leftmost pixel in a byte's high bit. Index 5 at x =
// 10 sets 0x20 in byte 1 of planes 0 and 2. Index bits from a.planes upward are dropped.
inline Planes ToPlanes(const AnimSpec& a, const std::vector<std::uint8_t>& chunky) {
  const std::size_t rb = RowBytes(a.width);
  Planes out(std::size_t(a.planes) * a.height * rb);
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x)
      for (int p = 0; p < a.planes; ++p)
        if (chunky[y * a.width + x] >> p & 1) out[(p * a.height + y) * rb + x / 8] |= 0x80 >> (x % 8);
  return out;
}

// BMHD, CMAP, CAMG and an uncompressed BODY (rows of interleaved planes).
inline std::string IlbmChunks(const AnimSpec& a, const Planes& planes, const std::string& extra) {
  std::string bmhd;
  Be16(&bmhd, a.width), Be16(&bmhd, a.height), Be32(&bmhd, 0);
  bmhd += static_cast<char>(a.planes), bmhd += static_cast<char>(a.masking), bmhd += '\0', bmhd += '\0';
  Be16(&bmhd, a.transparent), bmhd += '\1', bmhd += '\1', Be16(&bmhd, a.width), Be16(&bmhd, a.height);
  std::string cmap;
  for (std::uint32_t c : a.palette)
    cmap += static_cast<char>(c >> 16), cmap += static_cast<char>(c >> 8), cmap += static_cast<char>(c);
  std::string camg;
  Be32(&camg, a.camg);
  const std::size_t rb = RowBytes(a.width);
  std::string body;
  // The planes lie one after another in memory, but BODY wants all planes of row 0, then all of
  // row 1, hence rows outside and planes inside.
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (int p = 0; p < a.planes; ++p)
      body.append(reinterpret_cast<const char*>(&planes[(p * a.height + y) * rb]), rb);
  return Chunk("BMHD", bmhd) + Chunk("CMAP", cmap) + Chunk("CAMG", camg) + extra + Chunk("BODY", body);
}

// Frame k alone as an ILBM picture (without mask).
inline std::string FrameIlbm(AnimSpec a, std::size_t k) {
  // `a` is a copy, so the caller's spec keeps its masking.
  a.masking = 0;
  return Form("ILBM", IlbmChunks(a, ToPlanes(a, a.frames[k]), ""));
}

// EncodeAnim also asks for the trailing deltas, whose k lies past the last frame; they use
// relativeTime unless frameTimes is long enough.
inline std::uint32_t FrameTime(const AnimSpec& a, std::size_t k) {
  return k < a.frameTimes.size() ? a.frameTimes[k] : a.relativeTime;
}

inline std::string Anhd(const AnimSpec& a, std::uint32_t relativeTime) {
  std::string s;
  s += static_cast<char>(a.operation), s += '\0';
  Be16(&s, a.width), Be16(&s, a.height), Be16(&s, 0), Be16(&s, 0);
  Be32(&s, 0), Be32(&s, relativeTime);
  s += static_cast<char>(a.interleave), s += '\0';
  // Bit 0 announces long units and bit 6 interlace. EncodePlane reads the same two fields, so
  // header and delta data agree.
  Be32(&s, (a.longUnits ? 1u : 0u) | (a.interlaced ? 0x40u : 0u));
  return s + std::string(16, '\0');
}

// One column's ops: skip (positive), repeat (0, count, one value) and copy
// (high bit, n values), each run at most 127 rows.
struct ColumnOps {
  // A 0 is followed by its repeat count, so whoever walks the list must take both entries
  // together.
  std::vector<std::uint32_t> ops;  // op words and repeat counts, in order
  std::vector<std::uint32_t> values;
  // Counts a repeat once although it takes two entries in ops, so it can be less than ops.size().
  std::uint32_t opCount = 0;
};
// Walks down the column once, taking the longest run at each row. Base 1 1 1 1 1 1 and next 1 1 7
// 7 7 1 give ops 2, 0, 3 with the single value 7 and opCount 2: skip two rows, repeat over three,
// and nothing for the last. Both columns must have the same length.
inline ColumnOps EncodeColumn(const std::vector<std::uint32_t>& base, const std::vector<std::uint32_t>& next,
                              bool xorValues, std::uint32_t highBit) {
  ColumnOps c;
  const std::size_t n = next.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
    if (next[i] == base[i]) {
      while (j < n && next[j] == base[j] && j - i < 127) ++j;
      if (j == n) break;  // nothing changes below
      c.ops.push_back(static_cast<std::uint32_t>(j - i));
    } else {
      // With XOR an unchanged row has value 0 and so ends a run. Without it, a repeat may run over
      // rows that already hold the value, which rewrites them unchanged.
      auto value = [&](std::size_t r) { return xorValues ? next[r] ^ base[r] : next[r]; };
      while (j < n && value(j) == value(i) && j - i < 127) ++j;
      if (j - i >= 3) {
        c.ops.push_back(0), c.ops.push_back(static_cast<std::uint32_t>(j - i)), c.values.push_back(value(i));
      } else {
        // Starts again at row i, since j was moved by the search for equal values. Row i differs
        // from the base, so the copy has at least one row and the outer loop moves on. The limit
        // of 127 keeps the count clear of a one-byte op's high bit.
        j = i;
        while (j < n && next[j] != base[j] && j - i < 127) ++j;
        c.ops.push_back(highBit | static_cast<std::uint32_t>(j - i));
        for (std::size_t r = i; r < j; ++r) c.values.push_back(value(r));
      }
    }
    ++c.opCount;
    i = j;
  }
  return c;
}

// The units of one column of a plane, every `rowStep` rows from `firstRow`.
inline std::vector<std::uint32_t> Column(const AnimSpec& a, const Planes& planes, int p, std::size_t byte,
                                         int unit, std::uint32_t firstRow, std::uint32_t rowStep) {
  const std::size_t rb = RowBytes(a.width);
  std::vector<std::uint32_t> col;
  for (std::uint32_t y = firstRow; y < a.height; y += rowStep) {
    std::uint32_t v = 0;
    for (int i = 0; i < unit; ++i) v = v << 8 | planes[(p * a.height + y) * rb + byte + i];
    col.push_back(v);
  }
  return col;
}

// One plane's data of a DLTA. For mode 7, `values` gets the data list.
inline std::string EncodePlane(const AnimSpec& a, const Planes& base, const Planes& next, int p,
                               std::string* values) {
  const std::size_t rb = RowBytes(a.width);
  std::string out;
  const int op = a.operation;
  if (op == 5 || op == 7 || op == 8) {
    const int unit = op == 5 ? 1 : a.longUnits ? 4 : 2;
    // Mode 8 ops are as wide as its data units, those of modes 5 and 7 one byte. The copy flag is
    // the top bit of that width: 0x80, 0x8000 or 0x80000000.
    const int opWidth = op == 8 ? unit : 1;
    // Mode 5 covers every byte of the padded row, the others the units that fit whole in the
    // width. In mode 8 with long units, width 48 gives one column here, and the 16-bit column
    // after the loop takes the other 16 pixels.
    const std::size_t columns = op == 5 ? rb : a.width / (unit * 8);
    auto emit = [&](std::size_t byte, int u, int w) {
      ColumnOps c = EncodeColumn(Column(a, base, p, byte, u, 0, 1), Column(a, next, p, byte, u, 0, 1),
                                 op == 5 && a.interleave == 1, 1u << (w * 8 - 1));
      // One byte wide in modes 5 and 7, so a column there may need at most 255 ops.
      BeN(&out, c.opCount, w);
      std::size_t v = 0;
      for (std::size_t k = 0; k < c.ops.size(); ++k) {
        BeN(&out, c.ops[k], w);
        // Only a repeat can be 0, as skips and copies cover at least one row. Its count is
        // consumed here so that the loop does not take it for an op.
        if (c.ops[k] == 0) {
          BeN(&out, c.ops[++k], w);
          BeN(op == 7 ? values : &out, c.values[v++], u);
        } else if (c.ops[k] >> (w * 8 - 1)) {
          for (std::uint32_t r = 0; r < (c.ops[k] & ((1u << (w * 8 - 1)) - 1)); ++r)
            BeN(op == 7 ? values : &out, c.values[v++], u);
        }
      }
    };
    for (std::size_t col = 0; col < columns; ++col) emit(col * unit, unit, opWidth);
    if (op == 8 && a.longUnits && a.width % 32) emit(columns * 4, 2, 2);
    return out;
  }
  // 100 / 101: entries {n, offset, values}, per column and field.
  const int unit = op == 100 ? 4 : 2;
  const std::uint32_t step = a.interlaced ? 2 : 1;
  std::string entries;
  std::uint32_t count = 0;
  for (std::size_t byte = 0; byte + unit <= rb; byte += unit)
    for (std::uint32_t first = 0; first < step; ++first) {
      // With interlace the even and the odd rows form two separate columns, so a run steps over
      // the rows of the other field.
      auto b = Column(a, base, p, byte, unit, first, step), n = Column(a, next, p, byte, unit, first, step);
      for (std::size_t i = 0; i < n.size();) {
        if (n[i] == b[i]) {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < n.size() && n[j] == n[i]) ++j;
        // Counted in bytes from the start of the plane. With 4 bytes per row, the odd field (first
        // = 1, step = 2), i = 2 and byte = 2 give (1 + 4) * 4 + 2 = 22.
        const std::uint32_t offset = static_cast<std::uint32_t>((first + i * step) * rb + byte);
        if (j - i >= 2) {
          BeN(&entries, static_cast<std::uint32_t>(j - i), unit), Be32(&entries, offset),
              BeN(&entries, n[i], unit);
        } else {
          j = i;
          while (j < n.size() && n[j] != b[j]) ++j;
          // The sign tells the entry kinds apart: a positive count has one value to repeat, a
          // negative one has that many values of its own.
          BeN(&entries, static_cast<std::uint32_t>(-static_cast<std::int32_t>(j - i)), unit);
          Be32(&entries, offset);
          for (std::size_t r = i; r < j; ++r) BeN(&entries, n[r], unit);
        }
        ++count;
        i = j;
      }
    }
  // The entry count comes first but is known only now, which is why the entries are gathered
  // apart. An unchanged plane is just a zero count.
  BeN(&out, count, unit);
  return out + entries;
}

// The data opens with sixteen 32-bit offsets from its own start, so the first plane is at 64. In
// mode 7, two planes with 10 and 12 bytes of ops get offsets 64 and 74, and the first data list,
// in slot 8, gets 86. Slots without data stay 0.
inline std::string Dlta(const AnimSpec& a, const Planes& base, const Planes& next) {
  std::string table(4 * 16, '\0'), data;
  auto put = [&](int slot, std::uint32_t at) {
    for (int i = 0; i < 4; ++i) table[4 * slot + i] = static_cast<char>(at >> (24 - 8 * i));
  };
  std::vector<std::string> values(a.planes);
  for (int p = 0; p < a.planes; ++p) {
    put(p, static_cast<std::uint32_t>(64 + data.size()));
    data += EncodePlane(a, base, next, p, &values[p]);
  }
  if (a.operation == 7)
    for (int p = 0; p < a.planes; ++p) {
      put(p + 8, static_cast<std::uint32_t>(64 + data.size()));
      data += values[p];
    }
  return table + data;
}

// The whole file. Modes 100 and 101 without DPAN get two trailing deltas
// (back to frames 0 and 1), which the reader does not count as frames.
inline std::string EncodeAnim(const AnimSpec& a) {
  std::vector<Planes> planes;
  for (const auto& f : a.frames) planes.push_back(ToPlanes(a, f));
  if ((a.operation == 100 || a.operation == 101) && !a.dpan) {
    planes.push_back(planes[0]);
    // Frames 0 1 2 become 0 1 2 0 1. A single frame is there twice by now, so index 1 exists and
    // is frame 0 again.
    planes.push_back(planes[std::min<std::size_t>(1, planes.size() - 1)]);
  }
  std::string extra = Chunk("ANHD", Anhd(a, FrameTime(a, 0)));
  if (a.dpan) {
    std::string dpan;
    Be16(&dpan, 4), Be16(&dpan, static_cast<std::uint32_t>(a.frames.size())), Be32(&dpan, 0);
    extra += Chunk("DPAN", dpan);
  }
  std::string body = Form("ILBM", IlbmChunks(a, planes[0], extra));
  for (std::size_t k = 1; k < planes.size(); ++k) {
    // With interleave 0, frame 3 is coded against frame 1, and frames 1 and 2 both against frame
    // 0. Any other interleave refers to the frame just before.
    const std::size_t back = a.interleave == 0 ? (k >= 2 ? k - 2 : 0) : k - 1;
    body += Form("ILBM",
                 Chunk("ANHD", Anhd(a, FrameTime(a, k))) + Chunk("DLTA", Dlta(a, planes[back], planes[k])));
  }
  return Form("ANIM", body);
}

// CDXL files: chunks of a header, a 12-bit palette, bitplanes and sound.
struct CdxlSpec {
  std::uint32_t width = 16, height = 2, planes = 2;
  std::vector<std::uint16_t> palette = {0x000, 0xF00, 0x0F0, 0x00F};
  std::uint32_t soundBytes = 0;
  // Must hold the 32-byte header, palette, planes and sound, because BuildCdxl cuts or pads each
  // chunk to its size.
  std::uint32_t chunkSize = 12800;
  int frames = 3;
  int info = 0;
};

// Frame k: pixel x has index (x + k) % 4 in every row; sound byte i is k * 16 + i.
inline std::string BuildCdxl(const CdxlSpec& c, std::uint32_t lastChunkSize = 0) {
  std::string file;
  const std::size_t rowBytes = 2 * ((c.width + 15) / 16);
  for (int k = 0; k < c.frames; ++k) {
    // A lastChunkSize of 0 keeps the usual size; any other replaces it for the last frame only.
    const std::uint32_t size = k == c.frames - 1 && lastChunkSize ? lastChunkSize : c.chunkSize;
    std::string chunk;
    chunk += '\1', chunk += static_cast<char>(c.info);
    Be32(&chunk, size), Be32(&chunk, c.chunkSize), Be32(&chunk, static_cast<std::uint32_t>(k));
    Be16(&chunk, c.width), Be16(&chunk, c.height), chunk += '\0', chunk += static_cast<char>(c.planes);
    Be16(&chunk, static_cast<std::uint32_t>(c.palette.size() * 2)), Be16(&chunk, c.soundBytes);
    Be32(&chunk, 0), Be32(&chunk, 0);
    for (std::uint16_t p : c.palette) Be16(&chunk, p);
    for (std::uint32_t p = 0; p < c.planes; ++p)
      for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::size_t b = 0; b < rowBytes; ++b) {
          unsigned char byte = 0;
          for (int bit = 0; bit < 8; ++bit) {
            const std::uint32_t x = static_cast<std::uint32_t>(b * 8 + bit);
            // For k = 1 the indices run 1 2 3 0, so a full byte is 0xAA in plane 0 and 0x66 in
            // plane 1. Indices stay below 4, which leaves further planes empty.
            if (x < c.width && ((x + k) % 4 >> p & 1)) byte |= 0x80 >> bit;
          }
          chunk += static_cast<char>(byte);
        }
    for (std::uint32_t i = 0; i < c.soundBytes; ++i) chunk += static_cast<char>(k * 16 + i);
    chunk.resize(size, '\0');
    file += chunk;
  }
  return file;
}

// AVI files: one video stream of the given chunks (and a sound stream
// with a chunk before each frame), with or without an idx1 index.
inline void Le32(std::string* s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) *s += static_cast<char>(v >> (8 * i));
}
inline void Le16(std::string* s, std::uint32_t v) {
  *s += static_cast<char>(v), *s += static_cast<char>(v >> 8);
}
inline std::string RiffChunk(const std::string& id, const std::string& data) {
  std::string s = id;
  Le32(&s, static_cast<std::uint32_t>(data.size()));
  s += data;
  if (data.size() & 1) s += '\0';
  return s;
}
inline std::string RiffList(const std::string& type, const std::string& data) {
  return RiffChunk("LIST", type + data);
}

struct AviSpec {
  std::uint32_t width = 0, height = 0;
  // Goes straight into the stream header, so it must be exactly four characters.
  std::string handler = "MJPG";
  std::uint32_t bitCount = 24;
  std::vector<std::string> frames;
  bool audio = false;  // a second stream with a sound chunk before each frame
  bool idx1 = true;
  // Needs four characters, to keep the entry's length, and at least one frame.
  std::string badIndexId;  // replaces the last index entry's id
  // The count claimed in the main header; a negative value means the real number of frames.
  std::int32_t totalFrames = -1;
};

inline AviSpec Spec(std::uint32_t width, std::uint32_t height, const std::string& handler,
                    std::uint32_t bitCount, const std::vector<std::string>& frames) {
  AviSpec a;
  a.width = width, a.height = height, a.handler = handler, a.bitCount = bitCount, a.frames = frames;
  return a;
}

inline std::string BuildAvi(const AviSpec& a) {
  std::string avih;
  // 40000 microseconds per frame, that is 25 frames a second. The stream header's rate and scale
  // stay zero, so this is the only timing for the video.
  Le32(&avih, 40000), Le32(&avih, 0), Le32(&avih, 0), Le32(&avih, 0x10);
  Le32(&avih, a.totalFrames >= 0 ? a.totalFrames : static_cast<std::uint32_t>(a.frames.size()));
  Le32(&avih, 0), Le32(&avih, a.audio ? 2 : 1), Le32(&avih, 0), Le32(&avih, a.width), Le32(&avih, a.height);
  avih += std::string(16, '\0');
  std::string strh = "vids" + a.handler + std::string(48, '\0');
  std::string strf;
  Le32(&strf, 40), Le32(&strf, a.width), Le32(&strf, a.height), Le16(&strf, 1), Le16(&strf, a.bitCount);
  strf += a.handler == "MJPG" ? "MJPG" : std::string(4, '\0');
  strf += std::string(20, '\0');
  std::string hdrl =
      RiffChunk("avih", avih) + RiffList("strl", RiffChunk("strh", strh) + RiffChunk("strf", strf));
  if (a.audio) {
    std::string wave;
    Le16(&wave, 1), Le16(&wave, 1), Le32(&wave, 8000), Le32(&wave, 16000), Le16(&wave, 2), Le16(&wave, 16);
    hdrl += RiffList("strl", RiffChunk("strh", "auds" + std::string(52, '\0')) + RiffChunk("strf", wave));
  }
  std::string movi, index;
  auto add = [&](const std::string& id, const std::string& data) {
    // Taken before the chunk is appended and counted from the list's "movi" type, which RiffList
    // adds later; hence the 4. After a first chunk with 10 bytes of data, the next offset is 22.
    const std::uint32_t offset = static_cast<std::uint32_t>(4 + movi.size());
    movi += RiffChunk(id, data);
    index += id;
    Le32(&index, 0x10), Le32(&index, offset), Le32(&index, static_cast<std::uint32_t>(data.size()));
  };
  for (const std::string& f : a.frames) {
    if (a.audio) add("01wb", std::string(1600, '\x10'));
    add("00dc", f);
  }
  // Each entry has 16 bytes and a frame is added after its sound, so this is the last frame's id.
  // The chunk in movi keeps its own.
  if (!a.badIndexId.empty()) index.replace(index.size() - 16, 4, a.badIndexId);
  std::string body = RiffList("hdrl", hdrl) + RiffList("movi", movi);
  if (a.idx1) body += RiffChunk("idx1", index);
  return RiffChunk("RIFF", "AVI " + body);
}

}  // namespace qz::animtest
