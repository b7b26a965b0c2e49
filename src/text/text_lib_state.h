// The text library's one state record, shared by its files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/object_id.h"
#include "text/font_engines.h"
#include "text/text.h"

struct FT_LibraryRec_;

namespace qz {

// One opened font of the cache, found again by what it was opened with.
struct FontCacheEntry {
  std::string name;
  std::int32_t size;
  std::int32_t engine;
  bool cache;
  bool usePoints;
  std::unique_ptr<Font> font;
};

struct TextLibState {
  // Between the library's open and its free.
  bool open = false;
  // What every text operation draws with; the open resets the style (the
  // font stays until the text system starts).
  TextStyle style{};
  int textEncoding = 0;
  int stringEncoding = 0;
  // Fonts, font objects and text objects: emptied by the library's free.
  std::vector<FontCacheEntry> fontCache;
  ObjectHeader* fontObjects = nullptr;
  std::unique_ptr<Font> defaultFont;
  ObjectHeader* textObjects = nullptr;
  // The font folders the script added, and the scan of every folder (made
  // when first needed).
  std::vector<std::string> userFolders;
  std::vector<FontFileEntry> fontFiles;
  bool fontFilesBuilt = false;
  FT_LibraryRec_* freeType = nullptr;  // started with the first outline font
};
TextLibState& TextLib();

}  // namespace qz
