// Catalogs: the player's built-in English texts by id, and translation
// catalogs (IFF "CTLG" files or plain text files) chosen by the user's
// language that override them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

struct CatalogTextRecord {
  std::uint32_t id;
  const char* text;  // nullptr: an id without a built-in text
};

extern const CatalogTextRecord kBuiltinTexts[];
extern const std::size_t kBuiltinTextCount;

struct CatalogCacheNode {
  CatalogCacheNode* next;
  std::uint32_t id;
  char* text;  // owned (std::malloc)
};

struct Catalog {
  char* buffer;                  // owned (MemAlloc): the file (IFF) or the strings (text)
  std::size_t bufferSize;        // bytes of the IFF file in `buffer`
  const unsigned char* records;  // first STRS record (IFF), else nullptr
  char** index;                  // owned: string pointers into buffer (text form)
  std::uint32_t count;           // strings of a text catalog
  CatalogCacheNode* cache;
};

// Loads a whole file for the catalog code: a new MemAlloc block holding the
// data followed by `spare` zero bytes; false when it cannot be opened or
// read. The default reads the operating system's file; tests and the file
// layer may install another (nullptr restores the default).
using CatalogFileLoader = bool (*)(const char* path, std::size_t spare, char** data, std::size_t* size);
void SetCatalogFileLoader(CatalogFileLoader loader);

// Builds baseDir/catalogsDir/<language folder>/name and loads it; the
// folder is the language's English name, or with `native` its native name
// (the English one when it has none). False when it cannot be loaded.
bool OpenCatalogFile(const char* baseDir, const char* catalogsDir, const char* name, int language,
                     bool native, char** data, std::size_t* size);

// Loads the catalog of that name in the user's language; nullptr when there
// is none (English, no language, no file, a malformed file), which is no
// error.
Catalog* LoadCatalog(const char* name);
// Parses catalog bytes (a MemAlloc block: `size` bytes followed by at least
// 8 spare bytes); takes ownership of `data` in every case.
Catalog* ParseCatalog(char* data, std::size_t size);
void FreeCatalog(Catalog* catalog);

// The catalog's text of that id, converted to the text mode and cached, or
// `def` when the catalog has none.
const char* GetCatalogStr(Catalog* catalog, std::uint32_t id, const char* def);
// Appends a cache node; nothing happens when it cannot be allocated (the
// text is then freed by the caller).
bool AddCatalogCacheEntry(CatalogCacheNode** head, char* text, std::uint32_t id);

// The player's catalog ("Quazelite.catalog"), opened at start-up.
void SetPlayerCatalog(Catalog* catalog);
Catalog* GetPlayerCatalog();
// The text of an id: the player's catalog first, the built-in English text
// as the fall-back.
const char* GetCatalogText(std::uint32_t id);

}  // namespace qz
