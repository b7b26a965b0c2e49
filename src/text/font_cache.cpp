// The open-font cache behind font names, the engine dispatch on a font's
// kind, and the numbered font objects that point into the cache. A font
// stays in the cache until shutdown; objects and text records only point
// at it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/files.h"
#include "platform/linux/text_encoding.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "runtime/vfs.h"
#include "text/font_engines.h"
#include "text/text_internal.h"
#include "text/text_lib_state.h"

namespace qz {

namespace {

// `header` must stay first: AsFontObject casts a list header to its node, and freeing the header
// frees the whole block. `font` is borrowed and outlives the node.
struct FontNode {
  ObjectHeader header;
  Font* font;
};

bool HasPathPart(const char* name) { return std::strchr(name, '/') != nullptr; }

std::uint32_t ReadBe32(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

// A linked font's chunk begins with a flag word (bit 1: TrueType data; bit
// 2: a length and that many bytes of name data follow). The name of the
// data behind the header, and whether it is TrueType. 0 or ERR_READFILE,
// ERR_READ, ERR_MEM.
int SkipLinkedHeader(const char* chunkName, std::string* dataName, bool* trueType) {
  std::uint64_t offset = 0, size = 0;
  char stored[1024] = {};
  char container[1024] = {};
  bool stringChunk = false;
  ChunkNameParts parts;
  parts.offset = &offset;
  parts.size = &size;
  parts.storedName = stored;
  parts.storedNameSize = sizeof(stored);
  parts.containerPath = container;
  parts.containerPathSize = sizeof(container);
  parts.isStringChunk = &stringChunk;
  if (!ParseChunkName(chunkName, parts) || stringChunk) return ERR_READFILE;
  VfsHandle* h = VfsOpen(chunkName, FILEMODE_READ, nullptr);
  if (h == nullptr) return ERR_READFILE;
  std::uint8_t word[4];
  std::uint64_t header = 4;
  int code = 0;
  if (VfsRead(h, word, 4) != 4) code = ERR_READ;
  const std::uint32_t flags = code == 0 ? ReadBe32(word) : 0;
  *trueType = (flags & 2) != 0;
  // The name block is skipped when both bits are set. A length of 20 makes the header 4 + 4 + 20 =
  // 28 bytes, so the data name begins 28 bytes further on and covers 28 bytes less.
  if (code == 0 && (flags & 6) == 6) {
    if (VfsRead(h, word, 4) != 4) {
      code = ERR_READ;
    } else {
      header += 4 + std::uint64_t{ReadBe32(word)};
      // Without this test a too large length would make `size - header` wrap below.
      if (header > size) code = ERR_READ;
    }
  }
  VfsClose(h);
  if (code != 0) return code;
  char name[2200];
  if (!MakeChunkName(stored, name, sizeof(name), static_cast<std::int64_t>(offset + header), size - header, 0,
                     container))
    return ERR_MEM;
  try {
    *dataName = name;
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  return 0;
}

// Opens a font without looking in the cache. For "topaz" at size 8, `out` receives the shared
// default font, which the caller must release() rather than let the pointer delete.
int OpenFontHandle(const FontRequest& r, std::unique_ptr<Font>* out) {
  Font* defaultFont = nullptr;
  if (int code = GetDefaultFont(&defaultFont)) return code;
  std::string name = r.name;
  // `knownTrueType` skips the bitmap loader, `maybeTrueType` allows FreeType. A plain name starts
  // as maybe but not known, so a bitmap font is tried first and FreeType second. For a linked font
  // both follow its flag word, which leaves one loader at most under the native engine.
  bool maybeTrueType = true, knownTrueType = false;
  if (r.linked) {
    if (int code = SkipLinkedHeader(r.name, &name, &knownTrueType)) return code;
    maybeTrueType = knownTrueType;
  }
  auto font = std::unique_ptr<Font>(new (std::nothrow) Font);
  if (!font) return ERR_MEM;
  font->usePoints = r.usePoints ? 1 : 0;
  bool opened = false;
  if (r.engine == FONTENGINE_NATIVE) {
    if (!r.linked && StrCaseCmp(name.c_str(), "topaz") == 0 && r.size == 8 && !r.usePoints) {
      // The built-in font itself; the cache entry points at it but never
      // closes it.
      out->reset(defaultFont);
      return 0;
    }
    if (!r.usePoints && !knownTrueType) {
      std::string path = r.linked ? name : FindBitmapFontFile(name.c_str());
      if (!path.empty())
        opened = LoadBitmapFont(path.c_str(), r.size, font.get(), r.linked ? nullptr : r.name);
    }
    if (!opened && maybeTrueType) opened = OpenFreeTypeFont(name.c_str(), r.size, r.cache, font.get());
  } else if (r.engine == FONTENGINE_INBUILT) {
    opened = OpenFreeTypeFont(name.c_str(), r.size, r.cache, font.get());
  }
  if (!opened) {
    char detail[1200];
    std::snprintf(detail, sizeof(detail), "Cannot open font %s with size %d!", r.name, r.size);
    SetErrorDetail(detail);
    return ERR_OPENFONT;
  }
  *out = std::move(font);
  return 0;
}

// Frees what the engine holds, not the Font object, which its unique_ptr still deletes. The
// default font is passed over because FreeFontsAndEngines frees it separately.
void CloseFontHandle(Font* font) {
  if (font == nullptr || font == TextLib().defaultFont.get()) return;
  switch (font->kind) {
    case FONTKIND_MONOBITMAP:
    case FONTKIND_COLORBITMAP: FreeBitmapFont(font); break;
    case FONTKIND_FREETYPE: CloseFreeTypeFont(font); break;
    default: break;
  }
}

// The key is the name, compared without case, with size, engine, cache and points. A failed open
// adds no entry, so the next request tries again.
int LookUp(const FontRequest& r, const std::string& name, Font** out) {
  for (FontCacheEntry& e : TextLib().fontCache) {
    if (e.size == r.size && e.engine == r.engine && e.cache == r.cache && e.usePoints == r.usePoints &&
        StrCaseCmp(e.name.c_str(), name.c_str()) == 0) {
      // Cached fonts are shared, so a hit undoes the scale an earlier user left, also for others
      // still holding the font.
      FontSetScale(e.font.get(), 1.0, 1.0);
      *out = e.font.get();
      return 0;
    }
  }
  std::unique_ptr<Font> font;
  FontRequest resolved = r;
  resolved.name = name.c_str();
  if (int code = OpenFontHandle(resolved, &font)) return code;
  // The font stays with `font` until its entry exists: a failed entry then
  // closes it (the built-in font, which is not ours, is let go instead).
  try {
    // The entry is added with a null font first: growing the vector can throw, while moving the
    // font in afterwards cannot. Growth moves the entries but not the Fonts, so pointers already
    // handed out stay valid.
    TextLib().fontCache.push_back({name, r.size, r.engine, r.cache, r.usePoints, nullptr});
  } catch (const std::bad_alloc&) {
    if (font.get() == TextLib().defaultFont.get()) {
      (void)font.release();
    } else {
      CloseFontHandle(font.get());
    }
    return ERR_MEM;
  }
  TextLib().fontCache.back().font = std::move(font);
  *out = TextLib().fontCache.back().font.get();
  return 0;
}

FontNode* AsFontObject(ObjectHeader* h) { return reinterpret_cast<FontNode*>(h); }

}  // namespace

// Makes the font on first use and stores it after loading has succeeded, so a failure leaves
// nothing behind and the next call tries again.
int GetDefaultFont(Font** out) {
  if (!TextLib().defaultFont) {
    auto font = std::unique_ptr<Font>(new (std::nothrow) Font);
    if (!font) return ERR_MEM;
    // The built-in font is a bitmap font: FreeType starts with the first
    // face or outline that needs it, not with every applet's text defaults.
    if (int code = LoadBuiltinFont(font.get())) return code;
    TextLib().defaultFont = std::move(font);
  }
  *out = TextLib().defaultFont.get();
  return 0;
}

bool DefaultFontExists() { return TextLib().defaultFont != nullptr; }

// Replaces the default names by the real font name and engine before the lookup, so that an alias
// and the name it stands for can share one cache entry.
int GetCachedFont(const FontRequest& r, Font** out) {
  std::string name;
  FontRequest request = r;
  try {
    if (!r.linked && StrCaseCmp(r.name, kDefaultBitmapName) == 0) {
      if (r.usePoints) return ERR_WRONGUSAGE;
      name = "topaz";
      request.engine = FONTENGINE_NATIVE;
    } else if (!r.linked &&
               (StrCaseCmp(r.name, kDefaultTrueTypeName) == 0 || StrCaseCmp(r.name, kDefaultSansName) == 0)) {
      name = "Bitstream Vera Sans";
      request.engine = FONTENGINE_INBUILT;
    } else if (!r.linked && StrCaseCmp(r.name, kDefaultSerifName) == 0) {
      name = "Bitstream Vera Serif";
      request.engine = FONTENGINE_INBUILT;
    } else if (!r.linked && StrCaseCmp(r.name, kDefaultMonoName) == 0) {
      name = "Bitstream Vera Sans Mono";
      request.engine = FONTENGINE_INBUILT;
    } else {
      name = r.name;
      if (!r.linked) {
        if (r.engine != FONTENGINE_INBUILT && HasPathPart(r.name)) return ERR_FONTPATH;
        // "Foo.font" and "foo" thus share an entry. The length test keeps the pointer from
        // starting before the string.
        if (name.size() >= 5 && StrCaseCmp(name.c_str() + name.size() - 5, ".font") == 0)
          name.resize(name.size() - 5);
      }
    }
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  const int code = LookUp(request, name, out);
  if (code != 0 && request.engine == FONTENGINE_INBUILT) {
    request.engine = FONTENGINE_NATIVE;
    // Kept as a copy because the second lookup sets its own detail when it fails; the caller then
    // gets the code and the detail of the first attempt.
    const std::string firstDetail = GetErrorDetail();
    if (LookUp(request, name, out) == 0) return 0;
    SetErrorDetail(firstDetail.c_str());
  }
  return code;
}

// `visit` must not open fonts: a new entry can move the vector's storage in the middle of this
// loop.
void ForEachCachedFont(void (*visit)(Font*)) {
  for (FontCacheEntry& e : TextLib().fontCache) visit(e.font.get());
}

ObjectHeader** FontObjectListHead() { return &TextLib().fontObjects; }

int FindFont(ObjectID id, Font** out) {
  ObjectHeader* h = FindInObjectList(TextLib().fontObjects, id);
  if (h == nullptr) return ObjectNotFound(id, ERR_FINDFONT2);
  *out = AsFontObject(h)->font;
  return 0;
}

// An object already using a given number is closed before the new font is opened, so it is gone
// even when the open fails. A number of 0 with a null pointer asks for an automatic id.
int OpenFontObject(ObjectID id, const FontRequest& request, ObjectID* made) {
  const bool automatic = id.number == 0 && id.pointer == nullptr;
  if (!automatic && id.pointer == nullptr && FindInObjectList(TextLib().fontObjects, id) != nullptr)
    CloseFontObject(id);
  Font* font = nullptr;
  if (int code = GetCachedFont(request, &font)) return code;
  MemPtr<FontNode> block = MemAllocPtr<FontNode>(sizeof(FontNode), 1);
  if (!block) return ERR_MEM;
  FontNode* object = block.release();
  object->header.type = OBJ_FONT;
  object->header.idNumber = id.number;
  // The block's own address serves as the automatic id, unique for as long as the object exists.
  object->header.idPointer = automatic ? object : id.pointer;
  object->font = font;
  AppendToObjectList(&TextLib().fontObjects, &object->header);
  *made = ObjectIdOf(&object->header);
  return 0;
}

// Frees the object alone; its font stays cached, and opening it again needs no file.
int CloseFontObject(ObjectID id) {
  ObjectHeader* h = FindInObjectList(TextLib().fontObjects, id);
  if (h == nullptr) return ObjectNotFound(id, ERR_FINDFONT2);
  UnlinkFromObjectList(&TextLib().fontObjects, h);
  MemFree(h);
  return 0;
}

// The order matters: objects go first as they point at fonts, then the cached fonts, then the
// default font, and FreeType stops after the fonts that use it are closed.
void FreeFontsAndEngines() {
  ObjectHeader*& fontObjects = TextLib().fontObjects;
  while (fontObjects != nullptr) {
    ObjectHeader* h = fontObjects;
    fontObjects = h->next;
    MemFree(h);
  }
  for (FontCacheEntry& e : TextLib().fontCache) {
    // The cache entry and `defaultFont` hold the same pointer; without release() it would be
    // deleted twice.
    if (e.font.get() == TextLib().defaultFont.get()) {
      (void)e.font.release();
    } else {
      CloseFontHandle(e.font.get());
    }
  }
  // Its storage too: a cache the next open finds with room left would make
  // its first entry without an allocation.
  std::vector<FontCacheEntry>().swap(TextLib().fontCache);
  if (TextLib().defaultFont) FreeBitmapFont(TextLib().defaultFont.get());
  TextLib().defaultFont.reset();
  StopFreeType();
  FreeFontSearch();
}

// ---- engine dispatch ----------------------------------------------------------

namespace {

// Calls use(bytes, count) with the text as Latin-1 (UTF-8 converted, what
// is outside Latin-1 as "?"). 0 or ERR_MEM.
template <typename Use>
int WithLatin1(const char* text, std::size_t length, int encoding, Use use) {
  if (encoding != kTextUtf8) {
    use(reinterpret_cast<const std::uint8_t*>(text), length);
    return 0;
  }
  std::vector<char> latin1;
  try {
    // A character takes at least one byte in UTF-8 and one in Latin-1, so the result needs no more
    // than `length` bytes. `use` must not keep the pointer, since the buffer ends with this call.
    latin1.resize(length + 1);
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  const std::size_t n = Utf8ToLatin1N(text, latin1.data(), length);
  use(reinterpret_cast<const std::uint8_t*>(latin1.data()), n);
  return 0;
}

}  // namespace

int FontTextExtent(Font* font, const char* text, std::size_t length, int encoding, std::uint32_t style,
                   TextExtentRecord* out, std::size_t context) {
  if (font->kind == FONTKIND_FREETYPE)
    return FreeTypeExtent(font, text, length, encoding, style, out, context);
  // Bitmap fonts kern glyphs alone, not pairs: the context does not count.
  text += context;
  // `context` counts leading bytes that are not measured themselves and is part of `length`, so it
  // must not exceed it or this would wrap.
  length -= context;
  return WithLatin1(text, length, encoding,
                    [&](const std::uint8_t* bytes, std::size_t n) { BitmapFontExtent(font, bytes, n, out); });
}

int FontRenderCoverage(Font* font, const char* text, std::size_t length, int encoding, std::uint32_t style,
                       std::uint8_t* plane, std::int32_t width, std::int32_t height, std::int32_t penX,
                       std::int32_t baselineY, InkBounds* inked, std::uint32_t* colours) {
  InkBounds ignored;
  if (inked == nullptr) inked = &ignored;
  *inked = {};
  if (font->kind == FONTKIND_FREETYPE)
    return FreeTypeRender(font, text, length, encoding, style, plane, width, height, penX, baselineY, inked);
  return WithLatin1(text, length, encoding, [&](const std::uint8_t* bytes, std::size_t n) {
    BitmapFontRender(font, bytes, n, plane, width, height, penX, baselineY, inked, colours);
  });
}

bool FontHasStyle(const Font*, std::uint32_t) { return false; }

void FontHoldGlyphs(Font* font, bool hold) {
  if (font->kind == FONTKIND_FREETYPE && font->engine != nullptr) FreeTypeHoldGlyphs(font, hold);
}

void FontSetScale(Font* font, double xScale, double yScale) {
  if (!font->scalable || (font->xScale == xScale && font->yScale == yScale)) return;
  font->xScale = xScale;
  font->yScale = yScale;
  // Computed from the design height, not the current one, so repeated scaling does not add up
  // rounding. It rounds up: 15 at 1.5 gives 22.5, hence 23.
  font->height = static_cast<std::int32_t>(std::ceil(font->designHeight * yScale));
  font->baseline = static_cast<std::int32_t>(std::ceil(font->designBaseline * yScale));
  if (font->kind == FONTKIND_FREETYPE) FreeTypeSetScale(font);
}

void FontFlushGlyphCache(Font* font) {
  if (font->kind == FONTKIND_FREETYPE) FreeTypeFlushCache(font);
}

int FontGetKerning(Font* font, const char* first, const char* second, int encoding) {
  if (font->kind != FONTKIND_FREETYPE || *first == '\0' || *second == '\0') return 0;
  std::uint32_t left = 0, right = 0;
  if (encoding == kTextUtf8) {
    const char* end = first + std::strlen(first);
    // UTF-8 is decoded from the front, and `left` ends as the last character: "AV" and "To" give
    // the pair V, T.
    for (const char* p = first; p < end;) p += Utf8DecodeChar(p, end, &left);
    Utf8DecodeChar(second, second + std::strlen(second), &right);
  } else {
    left = static_cast<unsigned char>(first[std::strlen(first) - 1]);
    right = static_cast<unsigned char>(second[0]);
  }
  return FreeTypeKerning(font, left, right);
}

}  // namespace qz
