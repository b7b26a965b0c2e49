// The "text" library's C++ API: the text state (current font, colours,
// style bits and the shadow and edge parameters), the Font handle that the
// bitmap and FreeType engines fill, the open-font cache behind font names,
// the numbered font objects, and the measurement of one run of text.
// Fonts belong to the cache until ShutdownText; everything else holds plain
// pointers to them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/object_id.h"
#include "engine/vm.h"
#include "runtime/library_module.h"

namespace qz {

extern const LibraryModule kTextLibrary;

// Style bits of TextStyle::style.
enum TextStyleBit : std::uint32_t {
  TEXTSTYLE_NORMAL = 1,
  TEXTSTYLE_BOLD = 2,
  TEXTSTYLE_ITALIC = 4,
  TEXTSTYLE_UNDERLINED = 8,
  TEXTSTYLE_ANTIALIAS = 16,
  TEXTSTYLE_SHADOW = 32,
  TEXTSTYLE_EDGE = 64,
};

// The font engines, as Font::kind.
enum FontKind : std::int32_t {
  FONTKIND_MONOBITMAP = 1,
  FONTKIND_COLORBITMAP = 2,
  FONTKIND_NATIVE = 3,
  FONTKIND_FREETYPE = 4,
};

// The engine argument of SetFont and OpenFont.
enum FontEngine : std::int32_t { FONTENGINE_NATIVE = 0, FONTENGINE_INBUILT = 4 };

struct Font;

// The eight words of the text style, also the head of every text record.
struct TextStyle {
  std::uint32_t style;
  std::uint32_t color;  // 0xRRGGBB; a top byte makes it translucent
  std::uint32_t shadowColor;
  std::uint32_t edgeColor;
  std::int32_t shadowSize;       // 1..64
  std::int32_t shadowDirection;  // 0 north .. 7 north-west, clockwise
  std::int32_t edgeSize;         // 1..64
  Font* font;
};

// The shadow's displacement for a direction (any other than 0..7 acts as
// 3, south-east) and size.
void ShadowOffset(int direction, int size, int* dx, int* dy);

// Shadow and edge sizes clamped to 1..64; a direction above 7 becomes 3.
void ClampTextEffectStyle(TextStyle* style);

// An open font at one size. Filled by an engine, owned by the cache.
struct Font {
  std::string name;  // "topaz", a bitmap font's name, or family [+ style]
  std::int32_t size = 0;
  std::int32_t height = 0;    // line height after scaling
  std::int32_t baseline = 0;  // top of a line to the base line, after scaling
  std::int32_t designHeight = 0;
  std::int32_t designBaseline = 0;
  std::int32_t kind = 0;  // FontKind
  std::int32_t scalable = 0;
  std::int32_t antiAlias = 0;  // ANTIALIAS output allowed
  std::int32_t usePoints = 0;
  double xScale = 1.0, yScale = 1.0;
  void* engine = nullptr;  // BitmapStrike (kinds 1, 2) or FaceRecord (kind 4)
};

// The measurement of one run in one font and style.
struct TextExtentRecord {
  std::int32_t width;                   // advance sum
  std::int32_t height;                  // line height
  std::int32_t minX, minY, maxX, maxY;  // inked pixels; y relative to the base line
  std::int32_t boxWidth;                // max(maxX + 1, width)
  std::int32_t topExtension, bottomExtension, leftExtension, rightExtension;
};

// Alignment of a text record.
enum TextAlign : std::int32_t {
  TEXTALIGN_LEFT = -90000,
  TEXTALIGN_RIGHT = -80000,
  TEXTALIGN_CENTER = -100000,
  TEXTALIGN_JUSTIFIED = -110001,
};

// One text to lay out and draw. Text objects and text layers own theirs,
// string, word-wrap table and tab record included.
struct TextRecord {
  std::int32_t x = 0, y = 0;
  std::int32_t width = 0, height = 0;
  TextStyle style{};
  std::string text;
  std::int32_t align = TEXTALIGN_LEFT;
  std::int32_t cursorX = 0, cursorY = 0;
  std::int32_t leftMargin = 0;
  std::int32_t rightMargin = 0;  // Print's right margin; else the wrap width (0 none)
  std::int32_t tabStops[32] = {};
  std::int32_t tabCount = 0;
  // Numbers (from 0) of the words that begin a new line, written by the
  // first layout that has a table and replayed by later ones.
  bool hasWordWrap = false;
  std::vector<std::int32_t> wordWrap;
  // The tab stop each tab used (-1: it broke the line), likewise.
  bool hasTabRecord = false;
  std::vector<std::int32_t> tabRecord;
  std::int32_t encoding = 0;
};

// ---- the text state ----------------------------------------------------------

TextStyle* GetTextState();
Font* GetCurrentFont();
// The encodings (0 ISO-8859-1, 1 UTF-8): the default of the text commands
// and the default of the string library's commands.
int TextEncoding();
int StringEncoding();
void SetTextEncodings(int text, int string);

// The built-in 8x8 font "topaz", made on first call, which also starts the
// FreeType library. ERR_MEM or ERR_FT2 leave *out untouched.
int GetDefaultFont(Font** out);
// Once during start-up: the default font becomes current and both encoding
// words take the program-wide text mode. 0 or an error code.
int InitTextDefaults(VmState* state);
// Frees the font objects, every cached font, the user font folders and the
// engines (shutdown's free-all part of the library).
void ShutdownText(VmState* state);

// ---- fonts by name -----------------------------------------------------------

// The special names scripts reach through #BITMAP_DEFAULT and the others.
inline constexpr const char kDefaultBitmapName[] = ":::default_bitmap";
inline constexpr const char kDefaultTrueTypeName[] = ":::default_truetype";
inline constexpr const char kDefaultSansName[] = ":::default_sans";
inline constexpr const char kDefaultSerifName[] = ":::default_serif";
inline constexpr const char kDefaultMonoName[] = ":::default_mono";

struct FontRequest {
  const char* name;
  std::int32_t size;
  std::int32_t engine = FONTENGINE_NATIVE;
  bool cache = true;       // FreeType faces keep rendered glyphs
  bool usePoints = false;  // size in points at the display's resolution
  bool linked = false;     // the name is a linked font's ":::chunk" name
};
// The font for a request through name resolution and the cache. 0, or
// ERR_WRONGUSAGE, ERR_FONTPATH, ERR_OPENFONT (detail "Cannot open font %s
// with size %d!"), ERR_READFILE / ERR_READ (linked fonts), ERR_MEM.
int GetCachedFont(const FontRequest& request, Font** out);

// ---- font objects ------------------------------------------------------------

// Opens a font object (an existing one of that number is removed first); an
// automatic id when `id` is {0, nullptr}. 0 or GetCachedFont's error.
int OpenFontObject(ObjectID id, const FontRequest& request, ObjectID* made);
// Removes the object; its Font stays cached. ERR_FINDFONT2 / ERR_FINDARRAY.
int CloseFontObject(ObjectID id);
int FindFont(ObjectID id, Font** out);
ObjectHeader** FontObjectListHead();

// ---- the engines -------------------------------------------------------------

// Measures `length` bytes of `text` (encoding 0 or 1) in `font` with the
// style bits that the engine draws itself: fills width, minX, minY, maxX and
// maxY. The first `context` bytes are the text just before it: they count
// only for the kerning against its first character. 0 or an error.
int FontTextExtent(Font* font, const char* text, std::size_t length, int encoding, std::uint32_t style,
                   TextExtentRecord* out, std::size_t context = 0);
// The union of the glyph boxes a rendering placed, in plane coordinates
// before clipping: [x0, x1) x [y0, y1), empty when no glyph has pixels.
struct InkBounds {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  void Add(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return;
    if (Empty()) {
      *this = {left, top, left + width, top + height};
      return;
    }
    x0 = left < x0 ? left : x0;
    y0 = top < y0 ? top : y0;
    x1 = left + width > x1 ? left + width : x1;
    y1 = top + height > y1 ? top + height : y1;
  }
};

// Draws `length` bytes of `text` into an 8-bit coverage plane of w x h
// (pixels are raised to the glyph's coverage, clipped to the plane), the
// pen starting at penX on the base line baselineY. ANTIALIAS in `style`
// asks for anti-aliased glyphs, where the FreeType engine also draws BOLD
// and ITALIC itself. `inked` (may be null) gets where the glyphs lie, also
// outside the plane. A colour font (FONTKIND_COLORBITMAP) draws its own
// colours: where `colours` (a plane of the same size, may be null) is given,
// each pixel it sets gets 0xFF000000 | its colour there. 0 or an error.
int FontRenderCoverage(Font* font, const char* text, std::size_t length, int encoding, std::uint32_t style,
                       std::uint8_t* plane, std::int32_t width, std::int32_t height, std::int32_t penX,
                       std::int32_t baselineY, InkBounds* inked = nullptr, std::uint32_t* colours = nullptr);
// Whether the font draws that style bit itself (no engine here does).
bool FontHasStyle(const Font* font, std::uint32_t bit);
// Scalable fonts only: new scale factors, height and baseline follow.
void FontSetScale(Font* font, double xScale, double yScale);
void FontFlushGlyphCache(Font* font);
// While a hold is on, a face opened without a glyph cache keeps the glyphs
// it loads anyway, so that one rendering measures and draws each glyph from
// one load; the last release drops them. Holds nest; bitmap fonts ignore
// them.
void FontHoldGlyphs(Font* font, bool hold);
// Kerning of the last character of `first` against the first of `second`
// in pixels at the current size; 0 for bitmap fonts.
int FontGetKerning(Font* font, const char* first, const char* second, int encoding);

// Every cached font, in the order opened (FreeGlyphCache with #ALL).
void ForEachCachedFont(void (*visit)(Font*));

// A text object as a transition shows it: its image (the planes stay the
// object's), the image's corner from the text origin, the object's use
// counter and the record a layer of it keeps. 0 or the lookup's error.
struct Bitmap;
struct TextObjectView {
  Bitmap* bitmap;
  Bitmap* mask;
  Bitmap* alpha;
  std::int32_t width, height;
  std::int32_t offsetX, offsetY;
  std::int32_t* locked;
  void* record;
};
int ViewTextObject(VmState* vm, ObjectID id, TextObjectView* out);

// One run measured in `style` (the engine's extent, then the synthetic bold
// and italic and the effects' extensions). 0 or an error.
int MeasureTextRun(const char* text, std::size_t length, int encoding, const TextStyle& style,
                   TextExtentRecord* out);
// The part of MeasureTextRun after the engine: `out` holds the engine's
// width and ink box; height, the synthetic styles' reach, the box width and
// the effects' extensions are added.
void FinishRunExtent(const TextStyle& style, TextExtentRecord* out);

}  // namespace qz
