// The bitmap font engine: the built-in 8x8 font and the two-file ".font"
// layout (a contents file listing sizes, one font file per size whose
// stored positions count from the first code hunk at file offset 32).
// Every number read from a file is checked against the bytes there before
// it is used.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "platform/linux/files.h"
#include "runtime/vfs.h"
#include "text/font_engines.h"

namespace qz {

namespace {

#include "text/topaz_strike.inc"

// The file name takes the first 256 bytes and the size is a 16-bit number at offset 256; the last
// two bytes are not read here.
constexpr std::size_t kContentsEntrySize = 260;
constexpr std::size_t kHunkBase = 32;
// Larger files are no bitmap font.
constexpr std::int64_t kMaxFontFileSize = 16 << 20;

// Neither this nor Be32 tests the range: the caller must have checked it.
std::uint32_t Be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 8 | b[at + 1];
}
std::uint32_t Be32(std::span<const std::uint8_t> b, std::size_t at) {
  return Be16(b, at) << 16 | Be16(b, at + 2);
}

// `count` bytes at stored position `position`, or an empty span when they
// are not all inside the file.
std::span<const std::uint8_t> At(std::span<const std::uint8_t> file, std::uint32_t position,
                                 std::size_t count) {
  const std::uint64_t start = kHunkBase + std::uint64_t{position};
  // The 64-bit sum cannot wrap for a position near 2^32, and the first test keeps the subtraction
  // from going below zero. In a 100-byte file, position 60 starts at 92, so 8 bytes fit and 9 do
  // not.
  if (start > file.size() || count > file.size() - start) return {};
  return file.subspan(start, count);
}

// An empty file, a short read and a lack of memory all count as failure; `bytes` may then have
// been resized without holding the file.
bool ReadWhole(const char* name, std::vector<std::uint8_t>* bytes) {
  VfsHandle* h = VfsOpen(name, FILEMODE_READ, nullptr);
  if (h == nullptr) return false;
  bool ok = false;
  const std::int64_t size = VfsGetSize(h);
  if (size > 0 && size <= kMaxFontFileSize) {
    try {
      bytes->resize(static_cast<std::size_t>(size));
      ok = VfsRead(h, bytes->data(), size) == size;
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  VfsClose(h);
  return ok;
}

// Passes through ParseBitmapFont as the untyped context pointer and comes back in ReadEntryFile.
// `folder` stays empty when the path has no "/" or starts with ":::".
struct FolderContext {
  std::string folder;  // of the contents file, with its "/"
};

// A chunk name is opened as it stands, "::linkedfont" is swapped for ":::chunk" with the rest of
// the name kept, and other names are taken relative to the contents file.
bool ReadEntryFile(void* context, const char* entryName, std::vector<std::uint8_t>* bytes) {
  const auto* c = static_cast<FolderContext*>(context);
  if (std::strncmp(entryName, ":::chunk", 8) == 0) return ReadWhole(entryName, bytes);
  if (std::strncmp(entryName, "::linkedfont", 12) == 0) {
    return ReadWhole((std::string(":::chunk") + (entryName + 12)).c_str(), bytes);
  }
  return ReadWhole((c->folder + entryName).c_str(), bytes);
}

// The display name a linked entry carries after "*" (up to "/" for chunk
// names).
std::string LinkedDisplayName(const char* entryName, bool chunk) {
  const char* star = std::strchr(entryName, '*');
  if (star == nullptr) return {};
  std::string name(star + 1);
  if (chunk) name = name.substr(0, name.find('/'));
  return name;
}

// Needs modulo and ySize already set. Merges up to eight one-bit planes into one colour per strike
// pixel, so that drawing needs no palette.
bool ParseColourStrike(std::span<const std::uint8_t> file, BitmapStrike* s) {
  // Eight 32-bit slice positions from offset 154 end at 186, so the reads in the loop below stay
  // inside the file.
  if (file.size() < 186) return false;
  const int depth = file[144];
  const int pick = file[148];
  const std::uint32_t tableRecord = Be32(file, 150);
  std::vector<std::span<const std::uint8_t>> slices;
  const std::size_t sliceBytes = static_cast<std::size_t>(s->modulo) * static_cast<std::size_t>(s->ySize);
  // Expects one slice for each bit of `pick` that is set within the lowest `depth` bits, 8 at
  // most: depth 2 with pick 7 gives two slices.
  const int sliceCount = std::popcount(static_cast<unsigned>(pick & ((1 << std::min(depth, 8)) - 1)));
  for (int i = 0; i < sliceCount; ++i) {
    const std::uint32_t position = Be32(file, 154 + 4 * i);
    // The empty slice holds its place, so that later slices keep their bit number in the colour
    // index.
    if (position == 0) {
      slices.push_back({});
      continue;
    }
    auto slice = At(file, position, sliceBytes);
    if (slice.empty() && sliceBytes != 0) return false;
    slices.push_back(slice);
  }
  auto record = At(file, tableRecord, 8);
  if (record.empty()) return false;
  const std::uint32_t count = Be16(record, 2);
  auto table = At(file, Be32(record, 4), std::size_t{count} * 2);
  if (table.empty() && count != 0) return false;
  std::vector<std::uint32_t> colours(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t c = Be16(table, 2 * i);
    // Each 4-bit channel times 17 spreads over 8 bits (15 becomes 255, 8 becomes 136): 0x0F80
    // gives 0xFF8800.
    const std::uint32_t rgb = ((c >> 8) & 15) * 17 << 16 | ((c >> 4) & 15) * 17 << 8 | (c & 15) * 17;
    // BitmapFontRender skips the key colour, so a black table entry is not drawn.
    colours[i] = rgb == 0 ? kFontKeyColour : rgb;
  }
  const std::size_t width = static_cast<std::size_t>(s->modulo) * 8;
  s->colourPixels.assign(width * static_cast<std::size_t>(s->ySize), kFontKeyColour);
  if (slices.empty()) return true;
  for (std::int32_t y = 0; y < s->ySize; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint32_t index = 0;
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(s->modulo) + x / 8;
      // Slice p supplies bit p of the index, and a byte's top bit is its leftmost pixel: x = 10
      // tests byte 1 with mask 0x20. Set in slices 0 and 2, it gives index 5.
      for (std::size_t p = 0; p < slices.size(); ++p) {
        if (!slices[p].empty() && (slices[p][at] & (0x80 >> (x % 8)))) index |= 1u << p;
      }
      s->colourPixels[static_cast<std::size_t>(y) * width + x] =
          index < count ? colours[index] : kFontKeyColour;
    }
  }
  return true;
}

// The offsets used here count from the start of the file; the positions stored there go through
// At. On failure `s` may be half filled, so the caller must drop it.
bool ParseFontFile(std::span<const std::uint8_t> file, BitmapStrike* s) {
  if (file.size() < 142 || Be16(file, 50) != 0x0F80) return false;
  s->ySize = static_cast<std::int32_t>(Be16(file, 110));
  s->style = file[112];
  s->flags = file[113];
  s->xSize = static_cast<std::int32_t>(Be16(file, 114));
  s->baseline = static_cast<std::int32_t>(Be16(file, 116));
  s->boldSmear = static_cast<std::int32_t>(Be16(file, 118));
  s->accessors = static_cast<std::int32_t>(Be16(file, 120));
  s->lowChar = file[122];
  s->highChar = file[123];
  s->modulo = static_cast<std::int32_t>(Be16(file, 128));
  if (s->ySize == 0 || s->lowChar > s->highChar) return false;
  // One glyph more than the character range: 32 to 255 gives 225. The count is at least 2, so
  // empty `locations` below can only mean a bad position.
  s->glyphCount = s->highChar - s->lowChar + 2;
  const auto glyphs = static_cast<std::size_t>(s->glyphCount);
  const std::size_t strikeBytes = static_cast<std::size_t>(s->modulo) * static_cast<std::size_t>(s->ySize);

  auto strike = At(file, Be32(file, 124), strikeBytes);
  auto locations = At(file, Be32(file, 130), glyphs * 4);
  if ((strike.empty() && strikeBytes != 0) || locations.empty()) return false;
  s->locations.resize(glyphs);
  const std::uint64_t strikeColumns = std::uint64_t{static_cast<std::uint32_t>(s->modulo)} * 8;
  for (std::size_t i = 0; i < glyphs; ++i) {
    const std::uint32_t l = Be32(locations, 4 * i);
    // The high half is the glyph's first column, the low half its width. Drawing indexes the
    // strike from them without another test, so the glyph must end within the row: with modulo 4,
    // column 24 and width 8 pass, width 9 fails.
    if (std::uint64_t{l >> 16} + (l & 0xFFFF) > strikeColumns) return false;
    s->locations[i] = l;
  }
  // Position 0 means the font has no such table. The vector then stays empty, which the pen code
  // takes as an advance of xSize, or as no kerning.
  auto readTable = [&](std::uint32_t position, std::vector<std::int16_t>* out) {
    if (position == 0) return true;
    auto table = At(file, position, glyphs * 2);
    if (table.empty()) return false;
    out->resize(glyphs);
    for (std::size_t i = 0; i < glyphs; ++i) (*out)[i] = static_cast<std::int16_t>(Be16(table, 2 * i));
    return true;
  };
  if (!readTable(Be32(file, 134), &s->spacing) || !readTable(Be32(file, 138), &s->kerning)) return false;
  if (s->style & kBitmapColourStyle) return ParseColourStrike(file, s);
  // Copied because the span looks into the file buffer, which ParseBitmapFont drops on return.
  s->strike.assign(strike.begin(), strike.end());
  return true;
}

}  // namespace

// The font receives its engine pointer after the last step that can throw, so on ERR_MEM it holds
// no pointer to the deleted strike.
int LoadBuiltinFont(Font* font) {
  auto* s = new (std::nothrow) BitmapStrike;
  if (s == nullptr) return ERR_MEM;
  try {
    s->ySize = 8;
    s->style = 0;
    s->flags = 0x40;
    s->xSize = 8;
    s->baseline = 6;
    s->boldSmear = 1;
    s->lowChar = 32;
    s->highChar = 255;
    s->modulo = 188;
    s->glyphCount = 225;
    s->strike.assign(std::begin(kTopazStrike), std::end(kTopazStrike));
    s->locations.assign(std::begin(kTopazLocations), std::end(kTopazLocations));
    font->name = "topaz";
  } catch (const std::bad_alloc&) {
    delete s;
    return ERR_MEM;
  }
  font->kind = FONTKIND_MONOBITMAP;
  font->size = 8;
  font->height = font->designHeight = 8;
  font->baseline = font->designBaseline = 6;
  font->xScale = font->yScale = 1.0;
  font->engine = s;
  return 0;
}

bool ReadBitmapFontSizes(std::span<const std::uint8_t> contents, std::vector<std::int32_t>* sizes,
                         bool* scalable) {
  if (contents.size() < 4) return false;
  const std::uint32_t id = Be16(contents, 0);
  *scalable = id == 0x0F03;
  if (*scalable) return true;
  if (id != 0x0F00 && id != 0x0F02) return false;
  const std::uint32_t count = Be16(contents, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 4 + i * kContentsEntrySize;
    // A cut-off list still yields the sizes found so far, whereas ParseBitmapFont fails on
    // reaching such an entry.
    if (at + kContentsEntrySize > contents.size()) break;
    const auto size = static_cast<std::int32_t>(Be16(contents, at + 256));
    if (std::find(sizes->begin(), sizes->end(), size) == sizes->end()) sizes->push_back(size);
  }
  return true;
}

// Takes the first usable entry of exactly this size, not a near one. If its file cannot be read or
// parsed the search ends, even when a later entry has the same size.
bool ParseBitmapFont(std::span<const std::uint8_t> contents, std::int32_t size, FontFileReader read,
                     void* context, BitmapStrike* strike, std::string* entryDisplayName) {
  if (contents.size() < 4) return false;
  const std::uint32_t id = Be16(contents, 0);
  if (id != 0x0F00 && id != 0x0F02) return false;
  const std::uint32_t count = Be16(contents, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 4 + i * kContentsEntrySize;
    if (at + kContentsEntrySize > contents.size()) return false;
    if (static_cast<std::int32_t>(Be16(contents, at + 256)) != size) continue;
    // The extra zero byte ends a name that fills all 256 bytes.
    char name[257] = {};
    std::memcpy(name, contents.data() + at, 256);
    if (std::strcmp(name, "::incomplete") == 0) continue;
    if (std::strncmp(name, ":::chunk", 8) == 0) {
      *entryDisplayName = LinkedDisplayName(name, true);
    } else if (std::strncmp(name, "::linkedfont", 12) == 0) {
      *entryDisplayName = LinkedDisplayName(name, false);
    }
    std::vector<std::uint8_t> file;
    if (!read(context, name, &file)) return false;
    return ParseFontFile(file, strike);
  }
  return false;
}

bool LoadBitmapFont(const char* path, std::int32_t size, Font* font, const char* displayName) {
  try {
    std::vector<std::uint8_t> contents;
    if (!ReadWhole(path, &contents)) return false;
    FolderContext context;
    if (const char* slash = std::strrchr(path, '/'); slash != nullptr && std::strncmp(path, ":::", 3) != 0)
      context.folder.assign(path, slash + 1);
    auto strike = std::make_unique<BitmapStrike>();
    std::string entryName;
    if (!ParseBitmapFont(contents, size, ReadEntryFile, &context, strike.get(), &entryName)) return false;
    // This assignment can throw, so it runs while `strike` still owns the data. The caller's name
    // goes first, then the linked entry's, then the path.
    font->name = displayName != nullptr ? displayName : !entryName.empty() ? entryName : path;
    font->kind = (strike->style & kBitmapColourStyle) ? FONTKIND_COLORBITMAP : FONTKIND_MONOBITMAP;
    font->size = size;
    font->height = font->designHeight = strike->ySize;
    font->baseline = font->designBaseline = strike->baseline;
    font->engine = strike.release();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void FreeBitmapFont(Font* font) {
  delete static_cast<BitmapStrike*>(font->engine);
  font->engine = nullptr;
}

// Sets covered pixels of the plane to 255 and leaves the others as they were. `colours`, if given,
// needs one entry per plane pixel and is written for colour fonts alone.
void BitmapFontRender(const Font* font, const std::uint8_t* text, std::size_t length, std::uint8_t* plane,
                      std::int32_t width, std::int32_t height, std::int32_t penX, std::int32_t baselineY,
                      InkBounds* inked, std::uint32_t* colours) {
  const auto* s = static_cast<const BitmapStrike*>(font->engine);
  const std::int64_t top = std::int64_t{baselineY} - s->baseline;
  const bool colour = !s->colourPixels.empty();
  const std::size_t strikeWidth = static_cast<std::size_t>(s->modulo) * 8;
  std::int64_t pen = penX;
  for (std::size_t i = 0; i < length; ++i) {
    const int glyph = s->GlyphOf(text[i]);
    // Kerning moves the pen before the glyph, spacing after it. BitmapFontExtent walks the pen in
    // the same way; a change here must be made there too, or measured and drawn text differ.
    if (!s->kerning.empty()) pen += s->kerning[static_cast<std::size_t>(glyph)];
    const std::uint32_t location = s->locations[static_cast<std::size_t>(glyph)];
    const std::int64_t offset = location >> 16, glyphWidth = location & 0xFFFF;
    // Reports the whole glyph cell before clipping, with blank columns and parts outside the
    // plane.
    inked->Add(pen, top, glyphWidth, s->ySize);
    for (std::int32_t row = 0; row < s->ySize; ++row) {
      const std::int64_t y = top + row;
      if (y < 0 || y >= height) continue;
      for (std::int64_t col = 0; col < glyphWidth; ++col) {
        const std::int64_t x = pen + col;
        if (x < 0 || x >= width) continue;
        const std::size_t bit = static_cast<std::size_t>(offset + col);
        const std::uint32_t pixel =
            colour ? s->colourPixels[static_cast<std::size_t>(row) * strikeWidth + bit] : kFontKeyColour;
        const bool set =
            colour
                ? pixel != kFontKeyColour
                : (s->strike[static_cast<std::size_t>(row) * static_cast<std::size_t>(s->modulo) + bit / 8] &
                   (0x80 >> (bit % 8))) != 0;
        if (set) {
          const std::size_t at =
              static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
          plane[at] = 255;
          if (colour && colours != nullptr) colours[at] = 0xFF000000u | (pixel & 0xFFFFFF);
        }
      }
    }
    pen += s->spacing.empty() ? s->xSize : s->spacing[static_cast<std::size_t>(glyph)];
  }
}

// Measures from a pen and a baseline at 0, with inclusive bounds: ySize 8 and baseline 6 give minY
// -6 and maxY 1.
void BitmapFontExtent(const Font* font, const std::uint8_t* text, std::size_t length, TextExtentRecord* out) {
  const auto* s = static_cast<const BitmapStrike*>(font->engine);
  out->minY = -s->baseline;
  out->maxY = s->ySize - 1 - s->baseline;
  if (font->kind == FONTKIND_MONOBITMAP && !(s->flags & kBitmapProportional) && s->spacing.empty() &&
      s->kerning.empty()) {
    out->width = static_cast<std::int32_t>(std::int64_t{s->xSize} * static_cast<std::int64_t>(length));
    out->minX = 0;
    out->maxX = out->width - 1;
    return;
  }
  std::int64_t pen = 0;
  std::int64_t minX = 0, maxX = -1;
  bool inked = false;
  for (std::size_t i = 0; i < length; ++i) {
    const int glyph = s->GlyphOf(text[i]);
    if (!s->kerning.empty()) pen += s->kerning[static_cast<std::size_t>(glyph)];
    const std::int64_t width = s->locations[static_cast<std::size_t>(glyph)] & 0xFFFF;
    if (width > 0) {
      // The first glyph with a width replaces the starting bounds; merged with them, a first glyph
      // kerned to column 3 would report minX 0. Zero-width glyphs move the pen but leave the
      // bounds alone.
      minX = inked ? std::min(minX, pen) : pen;
      maxX = inked ? std::max(maxX, pen + width - 1) : pen + width - 1;
      inked = true;
    }
    pen += s->spacing.empty() ? s->xSize : s->spacing[static_cast<std::size_t>(glyph)];
  }
  out->width = static_cast<std::int32_t>(pen);
  out->minX = static_cast<std::int32_t>(minX);
  out->maxX = static_cast<std::int32_t>(maxX);
}

}  // namespace qz
