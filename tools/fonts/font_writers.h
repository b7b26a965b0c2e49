// Font files for tests and fuzz seeds. Bitmap fonts in the two-file ".font"
// layout: a contents file listing sizes and the font file of one size,
// whose stored positions count from file offset 32; every field can be set,
// so a test can also write the broken files a loader must refuse. And small
// sfnt files that hold only a name table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::tools {

struct BitmapFontSpec {
  std::uint16_t ySize = 8;
  std::uint8_t style = 0;
  std::uint8_t flags = 0;
  std::uint16_t xSize = 8;
  std::uint16_t baseline = 6;
  std::uint8_t lowChar = 'A';
  std::uint8_t highChar = 'C';
  std::uint16_t modulo = 4;
  std::vector<std::uint8_t> strike;      // modulo x ySize bytes (zeros when empty)
  std::vector<std::uint32_t> locations;  // high - low + 2 (8-wide cells when empty)
  std::vector<std::int16_t> spacing;     // written when not empty
  std::vector<std::int16_t> kerning;     // written when not empty
  std::uint16_t magic = 0x0F80;
  // Added to the stored positions (past-the-file tests).
  std::uint32_t positionShift = 0;
};

inline void PutBe(std::vector<std::uint8_t>* out, std::size_t at, std::uint32_t value, int bytes) {
  if (out->size() < at + static_cast<std::size_t>(bytes)) out->resize(at + static_cast<std::size_t>(bytes));
  for (int i = 0; i < bytes; ++i)
    (*out)[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

inline std::vector<std::uint8_t> WriteBitmapFontFile(const BitmapFontSpec& s) {
  std::vector<std::uint8_t> out(200, 0);
  const std::size_t glyphs = static_cast<std::size_t>(s.highChar) - s.lowChar + 2;
  std::vector<std::uint8_t> strike = s.strike;
  strike.resize(static_cast<std::size_t>(s.modulo) * s.ySize, 0);
  std::vector<std::uint32_t> locations = s.locations;
  for (std::size_t i = locations.size(); i < glyphs && s.locations.empty(); ++i)
    locations.push_back(static_cast<std::uint32_t>((i * 8) % (s.modulo * 8u + 1)) << 16 | 8);
  PutBe(&out, 50, s.magic, 2);
  PutBe(&out, 110, s.ySize, 2);
  out[112] = s.style;
  out[113] = s.flags;
  PutBe(&out, 114, s.xSize, 2);
  PutBe(&out, 116, s.baseline, 2);
  PutBe(&out, 118, 1, 2);
  out[122] = s.lowChar;
  out[123] = s.highChar;
  PutBe(&out, 128, s.modulo, 2);
  auto append = [&](const std::vector<std::uint8_t>& bytes) {
    const std::uint32_t position = static_cast<std::uint32_t>(out.size() - 32) + s.positionShift;
    out.insert(out.end(), bytes.begin(), bytes.end());
    return position;
  };
  PutBe(&out, 124, append(strike), 4);
  std::vector<std::uint8_t> table;
  for (std::uint32_t l : locations) PutBe(&table, table.size(), l, 4);
  PutBe(&out, 130, append(table), 4);
  auto words = [&](const std::vector<std::int16_t>& values) {
    std::vector<std::uint8_t> bytes;
    for (std::int16_t v : values) PutBe(&bytes, bytes.size(), static_cast<std::uint16_t>(v), 2);
    return bytes;
  };
  if (!s.spacing.empty()) PutBe(&out, 134, append(words(s.spacing)), 4);
  if (!s.kerning.empty()) PutBe(&out, 138, append(words(s.kerning)), 4);
  return out;
}

struct ContentsEntry {
  std::string name;
  std::uint16_t ySize;
};

inline std::vector<std::uint8_t> WriteBitmapFontContents(const std::vector<ContentsEntry>& entries,
                                                         std::uint16_t id = 0x0F00) {
  std::vector<std::uint8_t> out;
  PutBe(&out, 0, id, 2);
  PutBe(&out, 2, static_cast<std::uint32_t>(entries.size()), 2);
  for (const ContentsEntry& e : entries) {
    const std::size_t at = out.size();
    out.resize(at + 260, 0);
    for (std::size_t i = 0; i < e.name.size() && i < 255; ++i)
      out[at + i] = static_cast<std::uint8_t>(e.name[i]);
    PutBe(&out, at + 256, e.ySize, 2);
  }
  return out;
}

// A one-table sfnt whose name table holds the given records; texts of
// platform 3 are written as UTF-16 big-endian.
struct NameRecord {
  int platform, language, id;
  std::string text;
};

inline std::vector<std::uint8_t> WriteSfntNames(const std::vector<NameRecord>& records) {
  std::vector<std::uint8_t> out(12 + 16, 0);
  PutBe(&out, 0, 0x00010000, 4);
  PutBe(&out, 4, 1, 2);
  out[12] = 'n', out[13] = 'a', out[14] = 'm', out[15] = 'e';
  PutBe(&out, 12 + 8, 28, 4);
  const std::size_t table = out.size();
  PutBe(&out, table + 2, static_cast<std::uint32_t>(records.size()), 2);
  PutBe(&out, table + 4, static_cast<std::uint32_t>(6 + 12 * records.size()), 2);
  std::vector<std::uint8_t> storage;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const NameRecord& r = records[i];
    std::string bytes;
    for (char ch : r.text) {
      if (r.platform == 3) bytes += '\0';
      bytes += ch;
    }
    const std::size_t at = table + 6 + 12 * i;
    PutBe(&out, at, static_cast<std::uint32_t>(r.platform), 2);
    PutBe(&out, at + 4, static_cast<std::uint32_t>(r.language), 2);
    PutBe(&out, at + 6, static_cast<std::uint32_t>(r.id), 2);
    PutBe(&out, at + 8, static_cast<std::uint32_t>(bytes.size()), 2);
    PutBe(&out, at + 10, static_cast<std::uint32_t>(storage.size()), 2);
    storage.insert(storage.end(), bytes.begin(), bytes.end());
  }
  out.insert(out.end(), storage.begin(), storage.end());
  return out;
}

}  // namespace qz::tools
