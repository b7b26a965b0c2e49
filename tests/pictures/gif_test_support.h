// Hand-built GIF files for the decoder tests: every index goes out as its own
// literal code, with a clear code often enough that the code width never
// grows, so the files show exactly what a test asks for. Raw code lists let
// a test write codes no encoder would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qz::giftest {

using Codes = std::vector<std::pair<int, int>>;  // {code, width}

inline void Le16(std::string* s, std::uint32_t v) {
  *s += static_cast<char>(v), *s += static_cast<char>(v >> 8);
}

// Packs codes least significant bit first into data sub-blocks.
inline std::string SubBlocks(const Codes& codes) {
  std::string bytes;
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    acc |= static_cast<std::uint32_t>(code) << bits;
    bits += width;
    while (bits >= 8) {
      bytes += static_cast<char>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits) bytes += static_cast<char>(acc);
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, bytes.size() - at);
    out += static_cast<char>(n);
    out += bytes.substr(at, n);
  }
  return out + '\0';
}

// Literal codes with a clear before every 2^m - 2 of them, then the end code.
inline Codes LiteralCodes(const std::vector<std::uint8_t>& indices, int m) {
  const int clear = 1 << m, run = (1 << m) - 2;
  Codes codes;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i % run == 0) codes.push_back({clear, m + 1});
    codes.push_back({indices[i], m + 1});
  }
  codes.push_back({clear + 1, m + 1});
  return codes;
}

// A plain LZW encoder (strings up to the table's end, then a clear, or with
// `deferClear` no clear: the full table is used as it stands), with the
// code width grown exactly when a decoder grows it, so frames carry long
// strings that cross rows.
inline Codes LzwCodes(const std::vector<std::uint8_t>& indices, int m, bool deferClear = false) {
  const int clear = 1 << m;
  Codes codes;
  std::map<std::pair<int, int>, int> table;
  int width = m + 1, seen = 0, next = clear + 2;  // as the decoder counts them
  auto emit = [&](int code) {
    codes.push_back({code, width});
    if (code == clear) {
      table.clear();
      width = m + 1, seen = 0, next = clear + 2;
      return;
    }
    if (seen++ == 0) return;   // the first code after a clear adds no entry
    if (next == 4096) return;  // a full table adds none
    ++next;
    if (next == (1 << width) && next < 4096) ++width;
  };
  emit(clear);
  int string = -1;
  for (std::uint8_t c : indices) {
    if (string < 0) {
      string = c;
      continue;
    }
    const auto found = table.find({string, c});
    if (found != table.end()) {
      string = found->second;
      continue;
    }
    emit(string);
    if (next >= 4096) {
      if (!deferClear) emit(clear);
    } else {
      table[{string, c}] = next;  // the entry the decoder adds on the next code
    }
    string = c;
  }
  if (string >= 0) emit(string);
  emit(clear + 1);
  return codes;
}

struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  int disposal = 0, delay = 0, transparent = -1;
  bool gce = true;
  bool interlaced = false;
  std::vector<std::uint32_t> localPalette;  // empty: the global one
  std::vector<std::uint8_t> indices;        // in the file's row order
  Codes raw;                                // used instead of the indices when set
  int codeSize = 0;                         // 0: from the palette
};

struct Gif {
  int width = 0, height = 0, background = 0;
  std::vector<std::uint32_t> palette;  // global colour table; 2, 4, ... 256 entries
  std::vector<Frame> frames;
  bool trailer = true;
};

inline void Table(std::string* s, const std::vector<std::uint32_t>& palette) {
  for (std::uint32_t c : palette)
    *s += static_cast<char>(c >> 16), *s += static_cast<char>(c >> 8), *s += static_cast<char>(c);
}

inline int SizeCode(std::size_t entries) {
  int n = 0;
  while ((2u << n) < entries) ++n;
  return n;
}

inline std::string Build(const Gif& g) {
  std::string s = "GIF89a";
  Le16(&s, g.width), Le16(&s, g.height);
  s += static_cast<char>(g.palette.empty() ? 0 : 0x80 | SizeCode(g.palette.size()));
  s += static_cast<char>(g.background), s += '\0';
  Table(&s, g.palette);
  for (const Frame& f : g.frames) {
    if (f.gce) {
      s += "\x21\xF9\x04";
      s += static_cast<char>((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0));
      Le16(&s, f.delay);
      s += static_cast<char>(f.transparent >= 0 ? f.transparent : 0);
      s += '\0';
    }
    s += ',';
    Le16(&s, f.left), Le16(&s, f.top), Le16(&s, f.width), Le16(&s, f.height);
    int flags = f.interlaced ? 0x40 : 0;
    if (!f.localPalette.empty()) flags |= 0x80 | SizeCode(f.localPalette.size());
    s += static_cast<char>(flags);
    Table(&s, f.localPalette);
    const std::size_t entries = f.localPalette.empty() ? g.palette.size() : f.localPalette.size();
    const int m = f.codeSize ? f.codeSize : std::max(2, SizeCode(entries) + 1);
    s += static_cast<char>(m);
    s += SubBlocks(f.raw.empty() ? LiteralCodes(f.indices, m) : f.raw);
  }
  if (g.trailer) s += ';';
  return s;
}

// 96 x 96 indices: noise in the first 60 rows, which fills the LZW table
// well within the frame, then a pattern of 9 colours.
inline std::vector<std::uint8_t> NoiseThenPattern() {
  std::vector<std::uint8_t> indices;
  for (std::uint32_t i = 0; i < 96 * 96; ++i) {
    std::uint32_t h = i * 0x9E3779B9u;
    h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
    indices.push_back(static_cast<std::uint8_t>(i < 96 * 60 ? h : i % 9));
  }
  return indices;
}

// Those indices as a one-frame GIF of 256 colours, LZW coded with a clear
// whenever the table is full, or (`deferClear`) with none after the first.
inline Gif NoiseThenPatternGif(bool deferClear) {
  Gif g;
  g.width = g.height = 96;
  for (std::uint32_t i = 0; i < 256; ++i) g.palette.push_back(i * 0x010305u & 0xFFFFFF);
  Frame f;
  f.width = f.height = 96;
  f.indices = NoiseThenPattern();
  f.raw = LzwCodes(f.indices, 8, deferClear);
  g.frames = {f};
  return g;
}

// A large logical screen with many 1 x 1 frames and nothing else: a few
// bytes per frame that ask for a whole screen each once decoded.
inline std::string LargeScreenOfTinyFrames(int width, int height, int frames) {
  Gif g;
  g.width = width, g.height = height;
  g.palette = {0x000000, 0xFFFFFF};
  for (int k = 0; k < frames; ++k) {
    Frame f;
    f.gce = false;
    f.left = k, f.width = f.height = 1;
    f.indices = {static_cast<std::uint8_t>(k & 1)};
    g.frames.push_back(f);
  }
  return Build(g);
}

}  // namespace qz::giftest
