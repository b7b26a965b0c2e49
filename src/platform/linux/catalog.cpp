// Translation catalogs. Every walk over catalog bytes is bounded by the end
// of the loaded data: a malformed or truncated catalog is simply ignored
// and the built-in texts stay in force.
#include "platform/linux/catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/byte_reader.h"
#include "base/memory.h"
#include "platform/linux/sysinfo.h"
#include "platform/linux/text_encoding.h"

namespace qz {

namespace {

// Pairs unique_ptr with calloc for the Catalog record and its index array. Catalog data and string
// buffers come from MemAlloc instead, so they need MemPtr or MemFree.
struct CFreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

constexpr int kLanguageEnglish = 0;

// Reads a whole regular file into one MemAlloc'd block with `spare` + 1 bytes behind the data,
// because the parsers write terminators there. `data` and `size` are set only on success, and the
// caller then owns the block.
bool DefaultLoader(const char* path, std::size_t spare, char** data, std::size_t* size) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return false;
  }
  std::size_t length = static_cast<std::size_t>(st.st_size);
  auto block = MemAllocPtr<char[]>(length + spare + 1, 1);
  if (!block) {
    ::close(fd);
    return false;
  }
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = ::read(fd, block.get() + done, length - done);
    // A signal may interrupt the read before any byte arrives, so it is simply repeated. A return
    // of 0 means the file became shorter after fstat, and the length check below then rejects it.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (done != length) return false;
  *data = block.release();
  *size = length;
  return true;
}

// Never null, since SetCatalogFileLoader puts DefaultLoader back for a null argument;
// OpenCatalogFile calls it unchecked.
CatalogFileLoader g_loader = DefaultLoader;
Catalog* g_playerCatalog = nullptr;

// Appends "/" (unless the path is empty or ends in a separator) and the part,
// cut to fit.
void JoinPath(char* path, std::size_t size, const char* part) {
  std::size_t length = std::strlen(path);
  if (length > 0 && path[length - 1] != '/' && path[length - 1] != '\\') {
    // The separator and the closing NUL need two bytes. Without them the path stays as it was and
    // the part is not added.
    if (length + 2 > size) return;
    path[length++] = '/';
    path[length] = '\0';
  }
  std::size_t room = size - 1 - length;
  std::size_t add = std::strlen(part);
  if (add > room) add = room;
  std::memcpy(path + length, part, add);
  path[length + add] = '\0';
}

// One pass over a text catalog. With `out` null it only counts; otherwise it
// writes the strings into `out` and their starts into `index` (count slots).
std::uint32_t ParseTextCatalog(const char* text, std::size_t size, char* out, char** index,
                               std::uint32_t capacity) {
  // A string's id is its position among the kept strings. Both passes must take the same
  // decisions, since the first one's count sizes the index that the second fills.
  std::uint32_t count = 0;
  bool started = false;
  std::size_t w = 0;        // write position in out
  std::size_t start = 0;    // where the started string begins in out
  std::size_t written = 0;  // bytes of the current string
  bool blank = true;        // the current string holds only blanks so far
  // A string starts with its first character, not at the line start, so an empty line starts
  // nothing and uses up no id.
  auto put = [&](char c) {
    if (!started) {
      started = true;
      start = w;
      written = 0;
      blank = true;
    }
    if (out != nullptr) out[w] = c;
    ++w;
    ++written;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') blank = false;
  };
  auto finish = [&](bool atEnd) {
    if (out != nullptr) out[w] = '\0';
    ++w;
    // A line of blanks is dropped and takes no id, though its bytes stay in `out`. The string that
    // ends with the data is kept even if blank.
    bool keep = atEnd || !blank;
    if (keep) {
      if (index != nullptr && count < capacity) index[count] = out + start;
      ++count;
    }
    started = false;
    (void)written;
  };
  std::size_t i = 0;
  while (i < size) {
    char c = text[i];
    if (c == '\r') {
      ++i;
      continue;
    }
    // An unescaped semicolon starts a comment anywhere in a line. As the line feed is skipped too,
    // a string begun before it goes on: "abc;x", line feed, "def" gives the single string
    // "abcdef".
    if (c == ';') {
      while (i < size && text[i] != '\n') ++i;
      if (i < size) ++i;  // the line feed goes with the comment
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= size) {
        put('\\');
        ++i;
        continue;
      }
      std::size_t n = i + 1;
      // Lets a backslash before CR LF continue the line just as one before a bare LF does.
      if (text[n] == '\r' && n + 1 < size) ++n;
      char e = text[n];
      if (!started) {
        started = true;
        start = w;
        written = 0;
        blank = true;
      }
      switch (e) {
        case '\n': break;  // continues the string on the next line
        case ';': put(';'); break;
        case 'n': put('\n'); break;
        case 'r': put('\r'); break;
        case 't': put('\t'); break;
        case '"': put('"'); break;
        case '\'': put('\''); break;
        // A doubled backslash also ends up here and yields one backslash.
        default: put('\\'); break;  // the escaped character is dropped
      }
      i = n + 1;
      continue;
    }
    if (c == '\n') {
      if (started) finish(false);
      ++i;
      continue;
    }
    put(c);
    ++i;
  }
  if (started) finish(true);
  return count;
}

// The caller must ensure that `size` covers the 16 header bytes compared here and that 4 writable
// bytes follow the data. On success the catalog points into `data`; on nullptr the block is still
// the caller's.
Catalog* ParseIff(Catalog* catalog, char* data, std::size_t size) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  // The closing value behind the data ends every record walk; the walk is
  // bounded by the data's end as well.
  std::memset(data + size, 0xFF, 4);
  if (std::memcmp(bytes + 8, "CTLGFVER", 8) != 0) return nullptr;
  std::size_t found = 0;
  bool have = false;
  // IFF chunks start at even offsets, hence the step of 2. The scan compares bytes and does not
  // follow chunk lengths, so the first match at an even offset wins.
  for (std::size_t off = 16; off + 4 <= size; off += 2) {
    if (std::memcmp(bytes + off, "STRS", 4) == 0) {
      found = off;
      have = true;
      break;
    }
  }
  if (!have || found + 8 > size) return nullptr;
  catalog->buffer = data;
  catalog->bufferSize = size;
  catalog->records = bytes + found + 8;
  return catalog;
}

// The NUL-terminated text of record `id`, or nullptr.
const char* FindIffText(const Catalog* catalog, std::uint32_t id) {
  // Walks the records in order: a big-endian id, a big-endian length, then the text padded to a
  // multiple of 4. With length 5 at offset 100, the padded length is 8 and the next record starts
  // at 116.
  const unsigned char* base = reinterpret_cast<const unsigned char*>(catalog->buffer);
  std::size_t end = catalog->bufferSize;
  std::size_t off = static_cast<std::size_t>(catalog->records - base);
  while (off + 8 <= end) {
    std::uint32_t recId = LoadBE32(base + off);
    if (recId == 0xFFFFFFFFu) return nullptr;
    // Held in 64 bits so that rounding up a length close to 0xFFFFFFFF cannot wrap to a small
    // number and send the walk backwards.
    std::uint64_t length = LoadBE32(base + off + 4);
    std::uint64_t padded = (length + 3) & ~std::uint64_t(3);
    std::size_t textStart = off + 8;
    std::uint64_t recordEnd = std::uint64_t(textStart) + padded;
    // Tested before the record's end is checked, so a last record cut off by the end of the data
    // still answers if its zero byte is present.
    if (recId == id) {
      // The text runs to its first zero byte, which must lie inside the
      // record (its length or padding) and inside the data.
      std::size_t limit = recordEnd < end ? static_cast<std::size_t>(recordEnd) : end;
      const void* nul = std::memchr(base + textStart, 0, limit - textStart);
      if (nul == nullptr) return nullptr;
      return reinterpret_cast<const char*>(base + textStart);
    }
    if (recordEnd > end) return nullptr;
    off = static_cast<std::size_t>(recordEnd);
  }
  return nullptr;
}

// The cache holds only converted texts. Its nodes stay until FreeCatalog, so a returned pointer
// remains valid that long.
const char* CachedText(const Catalog* catalog, std::uint32_t id) {
  for (CatalogCacheNode* node = catalog->cache; node != nullptr; node = node->next) {
    if (node->id == id) return node->text;
  }
  return nullptr;
}

// Converts once per id and hands the new text to the cache, which owns it from then on. If
// conversion or caching fails, the caller gets the stored text in its original encoding.
const char* Converted(Catalog* catalog, std::uint32_t id, const char* stored, bool toUtf8) {
  char* converted = toUtf8 ? Latin1ToUtf8Dup(stored) : Utf8ToLatin1Dup(stored);
  if (converted == nullptr) return stored;
  if (!AddCatalogCacheEntry(&catalog->cache, converted, id)) {
    // A converted text that cannot be cached would have no owner; without
    // memory the stored text is returned as when the conversion fails.
    std::free(converted);
    return stored;
  }
  return converted;
}

}  // namespace

// A replacement loader must return a block that MemFree can release, with the requested spare
// bytes behind the data.
void SetCatalogFileLoader(CatalogFileLoader loader) { g_loader = loader ? loader : DefaultLoader; }

// Builds baseDir/catalogsDir/language folder/name. A null baseDir leaves the path relative, and a
// language without a native name uses its English folder in both modes.
bool OpenCatalogFile(const char* baseDir, const char* catalogsDir, const char* name, int language,
                     bool native, char** data, std::size_t* size) {
  const LanguageEntry* row = LookupLanguage(language);
  if (row == nullptr) return false;
  const char* folder = (native && row->nativeName) ? row->nativeName : row->englishName;
  char path[1024];
  path[0] = '\0';
  if (baseDir != nullptr) {
    std::size_t n = std::strlen(baseDir);
    if (n > sizeof(path) - 1) n = sizeof(path) - 1;
    std::memcpy(path, baseDir, n);
    path[n] = '\0';
  }
  JoinPath(path, sizeof(path), catalogsDir);
  JoinPath(path, sizeof(path), folder);
  JoinPath(path, sizeof(path), name);
  // The 8 spare bytes cover the 4 closing bytes of ParseIff and the NUL that ParseCatalog writes
  // behind a text catalog.
  return g_loader(path, 8, data, size);
}

// Tries up to eight paths: relative ones first, then those below the program directory, each with
// two folder spellings and the English or native language name. The first file that opens decides;
// if it does not parse, the search does not resume.
Catalog* LoadCatalog(const char* name) {
  int language = LanguageFromEnv();
  if (language == kLanguageEnglish || language == LANGUAGE_UNKNOWN) return nullptr;
  char programDir[1024];
  GetProgramDir(programDir, sizeof(programDir), true);
  const char* bases[2] = {nullptr, programDir};
  char* data = nullptr;
  std::size_t size = 0;
  bool opened = false;
  for (const char* base : bases) {
    // An empty program directory would only repeat the relative paths already tried.
    if (base == programDir && programDir[0] == '\0') break;
    for (const char* dir : {"Catalogs", "catalogs"}) {
      for (bool native : {false, true}) {
        if (!opened) opened = OpenCatalogFile(base, dir, name, language, native, &data, &size);
      }
    }
    if (opened) break;
  }
  if (!opened) return nullptr;
  return ParseCatalog(data, size);
}

// Takes over `data` in every case, including failure. Data starting with FORM and longer than 100
// bytes is parsed as IFF, with no second try as text; anything else is text.
Catalog* ParseCatalog(char* data, std::size_t size) {
  if (data == nullptr) return nullptr;
  MemPtr<char[]> owned(data);  // kept by an IFF catalog, else freed here
  std::unique_ptr<Catalog, CFreeDeleter> catalog(static_cast<Catalog*>(std::calloc(1, sizeof(Catalog))));
  if (!catalog) return nullptr;
  if (size > 100 && std::memcmp(data, "FORM", 4) == 0) {
    if (ParseIff(catalog.get(), data, size) == nullptr) return nullptr;
    owned.release();
    return catalog.release();
  }
  data[size] = '\0';
  std::uint32_t count = ParseTextCatalog(data, size, nullptr, nullptr, 0);
  if (count == 0) return nullptr;
  // Each output byte, terminators included, uses up at least one input byte, except the NUL of a
  // string ended by the data. So size + 1 bytes are the most the second pass writes.
  auto strings = MemAllocPtr<char[]>(size + 2, 1);
  std::unique_ptr<char*[], CFreeDeleter> index(static_cast<char**>(std::calloc(count, sizeof(char*))));
  if (!strings || !index) return nullptr;
  ParseTextCatalog(data, size, strings.get(), index.get(), count);
  catalog->buffer = strings.release();
  catalog->index = index.release();
  catalog->count = count;
  return catalog.release();
}

// Ends the life of every catalog text handed out by GetCatalogStr. The player catalog pointer is
// not reset here, so a catalog set there must be replaced before it is freed.
void FreeCatalog(Catalog* catalog) {
  if (catalog == nullptr) return;
  CatalogCacheNode* node = catalog->cache;
  while (node != nullptr) {
    CatalogCacheNode* next = node->next;
    std::free(node->text);
    std::free(node);
    node = next;
  }
  std::free(catalog->index);
  MemFree(catalog->buffer);
  std::free(catalog);
}

// Appends at the tail without looking for duplicates. On success the list owns `text`, which must
// be malloc'd because FreeCatalog calls free on it; on false it stays with the caller.
bool AddCatalogCacheEntry(CatalogCacheNode** head, char* text, std::uint32_t id) {
  CatalogCacheNode* node = static_cast<CatalogCacheNode*>(std::calloc(1, sizeof(CatalogCacheNode)));
  if (node == nullptr) return false;
  node->id = id;
  node->text = text;
  CatalogCacheNode** tail = head;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  return true;
}

// Non-null `records` marks an IFF catalog, whose texts are handled as Latin-1; text catalogs are
// handled as UTF-8. Conversion happens only when the text mode differs from that, and it adds to
// the cache, so the catalog cannot be const.
const char* GetCatalogStr(Catalog* catalog, std::uint32_t id, const char* def) {
  if (catalog == nullptr) return def;
  if (const char* cached = CachedText(catalog, id)) return cached;
  bool utf8 = TextMode.load(std::memory_order_relaxed) == kTextUtf8;
  if (catalog->records != nullptr) {
    const char* stored = FindIffText(catalog, id);
    if (stored == nullptr) return def;
    if (!utf8) return stored;
    return Converted(catalog, id, stored, true);
  }
  if (id >= catalog->count || catalog->index == nullptr || catalog->index[id] == nullptr) return def;
  const char* stored = catalog->index[id];
  if (utf8) return stored;
  return Converted(catalog, id, stored, false);
}

// Stores the pointer only; freeing the catalog remains the caller's task.
void SetPlayerCatalog(Catalog* catalog) { g_playerCatalog = catalog; }
Catalog* GetPlayerCatalog() { return g_playerCatalog; }

// The built-in text is the fallback when no player catalog is set or it lacks the id. An id found
// in neither gives nullptr.
const char* GetCatalogText(std::uint32_t id) {
  const char* def = nullptr;
  for (std::size_t i = 0; i < kBuiltinTextCount; ++i) {
    if (kBuiltinTexts[i].id == id && kBuiltinTexts[i].text != nullptr) {
      def = kBuiltinTexts[i].text;
      break;
    }
  }
  return GetCatalogStr(g_playerCatalog, id, def);
}

}  // namespace qz
