// The font engines behind Font::kind, for the text library's own files: the
// bitmap engine (the built-in font and ".font" bitmap fonts) and the
// FreeType engine (TrueType and OpenType faces), and the font file search
// that finds the files behind names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "text/text.h"

namespace qz {

// ---- bitmap fonts ------------------------------------------------------------

inline constexpr std::uint8_t kBitmapColourStyle = 0x40;   // style bit of a colour font
inline constexpr std::uint8_t kBitmapProportional = 0x20;  // flags bit

// The engine data of a kind 1 or 2 font.
struct BitmapStrike {
  std::int32_t ySize = 0;
  std::int32_t style = 0;
  std::int32_t flags = 0;
  std::int32_t xSize = 0;
  std::int32_t baseline = 0;
  std::int32_t boldSmear = 0;
  std::int32_t accessors = 0;
  std::int32_t lowChar = 0;
  std::int32_t highChar = 0;
  std::vector<std::uint8_t> strike;  // modulo x ySize bytes, one bit a pixel
  std::int32_t modulo = 0;
  std::vector<std::uint32_t> locations;  // bit offset << 16 | width
  std::vector<std::int16_t> spacing;     // empty: x size for every glyph
  std::vector<std::int16_t> kerning;     // empty: none
  std::int32_t glyphCount = 0;           // high - low + 2; the last stands for every other code
  // Colour fonts: 0xRRGGBB pixels of the (modulo x 8) x ySize strike, the
  // key colour where nothing is drawn.
  std::vector<std::uint32_t> colourPixels;

  // The glyph of a Latin-1 code.
  int GlyphOf(std::uint8_t code) const {
    return code >= lowChar && code <= highChar ? code - lowChar : glyphCount - 1;
  }
};

inline constexpr std::uint32_t kFontKeyColour = 0xEEE6D2;

// Fills `font` with the built-in 8x8 font "topaz". 0 or ERR_MEM.
int LoadBuiltinFont(Font* font);
// Loads the size `size` of the bitmap font whose contents file is `path`
// (a file or a ":::chunk" name). `displayName` null: the path. False when
// anything is missing or out of bounds; nothing stays allocated.
bool LoadBitmapFont(const char* path, std::int32_t size, Font* font, const char* displayName);
// The same over bytes already read: the contents file and a reader of the
// font file its chosen entry names (fuzzing and the tests).
using FontFileReader = bool (*)(void* context, const char* entryName, std::vector<std::uint8_t>* bytes);
bool ParseBitmapFont(std::span<const std::uint8_t> contents, std::int32_t size, FontFileReader read,
                     void* context, BitmapStrike* strike, std::string* entryDisplayName);
// The sizes a contents file lists (distinct, in file order), and whether it
// is a scalable entry (id 0x0F03). False when it is no contents file.
bool ReadBitmapFontSizes(std::span<const std::uint8_t> contents, std::vector<std::int32_t>* sizes,
                         bool* scalable);
void FreeBitmapFont(Font* font);
// Latin-1 text into a coverage plane (FontRenderCoverage), and for a colour
// font its pixels' colours into `colours` when given; every glyph's box is
// added to `inked`.
void BitmapFontRender(const Font* font, const std::uint8_t* text, std::size_t length, std::uint8_t* plane,
                      std::int32_t width, std::int32_t height, std::int32_t penX, std::int32_t baselineY,
                      InkBounds* inked, std::uint32_t* colours);
// Width, minX, minY, maxX and maxY of Latin-1 text.
void BitmapFontExtent(const Font* font, const std::uint8_t* text, std::size_t length, TextExtentRecord* out);

// ---- FreeType faces ----------------------------------------------------------

// The FreeType library, started on first use. 0 or ERR_FT2.
int StartFreeType();
void StopFreeType();
// Null until StartFreeType succeeded.
void* FreeTypeLibrary();

// The built-in faces, compiled into the program.
struct BuiltinFace {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};
std::span<const BuiltinFace> BuiltinFaces();
// The bytes of a built-in TrueType face by plug-in order (0 sans, 1 mono,
// 2 serif); null for any other index.
const unsigned char* BuiltinFaceBytes(int index, std::size_t* size);

// Opens `name` at `size` into `font`: a built-in face, a file the font file
// list knows by that full name, or a ".ttf"/".otf" path or linked chunk.
// False on any failure (nothing stays allocated).
bool OpenFreeTypeFont(const char* name, std::int32_t size, bool cache, Font* font);
void CloseFreeTypeFont(Font* font);
int FreeTypeExtent(Font* font, const char* text, std::size_t length, int encoding, std::uint32_t style,
                   TextExtentRecord* out, std::size_t context);
int FreeTypeKerning(Font* font, std::uint32_t left, std::uint32_t right);
int FreeTypeRender(Font* font, const char* text, std::size_t length, int encoding, std::uint32_t style,
                   std::uint8_t* plane, std::int32_t width, std::int32_t height, std::int32_t penX,
                   std::int32_t baselineY, InkBounds* inked);
// After Font::xScale/yScale/height changed: new transform, cache dropped,
// baseline again.
void FreeTypeSetScale(Font* font);
void FreeTypeFlushCache(Font* font);
void FreeTypeHoldGlyphs(Font* font, bool hold);
// The FT_Face of a kind 4 font and the pixel size its glyphs are drawn at.
void* FreeTypeFace(const Font* font, std::int32_t* pixelSize);

// ---- font file search --------------------------------------------------------

// The contents file of a bitmap font by name: the user font folders, the
// name as given, then "Fonts/", "FONTS/" and "fonts/". Empty: none.
std::string FindBitmapFontFile(const char* name);

struct FontFileMatch {
  std::string path;
  std::int64_t offset = 0;  // of the face inside a Mac resource font
  std::int64_t size = 0;    // 0: the whole file
  bool temporary = false;   // a face taken out of a collection into a file of its own
};
// The file of a face by full name. False when none is known or a
// collection face cannot be written out.
bool FindFontFile(const char* fullName, FontFileMatch* out);
void DropFontFileList();
void FreeFontSearch();

}  // namespace qz

namespace qz {

// ---- the font file list ------------------------------------------------------

struct FontFileEntry {
  std::string fullName;  // family, blank, style (family alone without style)
  std::string family;
  std::string path;
  std::int32_t weight = 80;
  std::int32_t slant = 0;
  std::int64_t resourceOffset = 0, resourceSize = 0;  // a face inside a ".dfont"
  std::int64_t directoryOffset = 0;                   // a face inside a ".ttc"
  bool bitmap = false;
  std::vector<std::int32_t> sizes;
};

// Whether a style name adds nothing to a face's name ("regular", "plain",
// "normal", "book" or "roman", in any case).
bool IsPlainStyle(const char* style);

// The weight and slant a style name's words give (defaults 80 and 0).
void StyleWeightAndSlant(const std::string& style, std::int32_t* weight, std::int32_t* slant);

// Reads `count` bytes at `offset` of a file; false when they are not all there.
using FontByteReader = bool (*)(void* context, std::uint64_t offset, void* buffer, std::size_t count);
// Family (name id 1) and style (name id 2) of the sfnt face whose table
// directory is at `offset`; its table positions count from `tableBase` (0 in
// plain files and collections, the face's own start inside a resource font).
// False when it is no sfnt face or has no family.
bool ReadSfntNames(FontByteReader read, void* context, std::uint64_t offset, std::string* family,
                   std::string* style, std::uint64_t tableBase = 0);
// Every face of one font file (".ttf", ".otf", ".ttc", ".dfont", ".font")
// appended to `entries`; `forList` leaves out the family-only entries that
// plain styles add for look-ups.
void ScanFontFile(const std::string& path, FontByteReader read, void* context, std::uint64_t fileSize,
                  bool forList, std::vector<FontFileEntry>* entries);

// The folders scanned, in order: user folders, the system's TrueType
// folders, ".fonts/truetype" below HOME, "Fonts", "FONTS", "fonts".
std::vector<std::string> FontFolders();
// Builds the list from every folder (sub-folders too, bounded, no link
// loops; the first entry of a full name wins).
const std::vector<FontFileEntry>& ScanFontFolders(bool forList);

// A folder for both searches: ERR_LOCK2 (the folder as detail) when it
// cannot be reached, ERR_MEM.
int AddFontPath(const char* folder);

}  // namespace qz
