/*
 * Packs the place of embedded data into a text that passes for a file name, and takes such names
 * apart again. A name starting with ":::chunk" carries either an offset and size inside a
 * container file or, after an "S", a reference that a registered resolver turns into a string
 * file. MakeChunkName writes both forms and ParseChunkName reads them; the path helpers go through
 * the parser whenever they are handed such a name. Data in memory works differently: its
 * descriptors share one text and are told apart by address through a mutex-guarded list. The
 * bounded string helpers underneath report truncation through their result.
 */
#include "runtime/chunk_names.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "platform/linux/sysinfo.h"

namespace qz {

namespace {

constexpr char kChunkPrefix[] = ":::chunk";
constexpr std::size_t kChunkPrefixLength = 8;
StringFileResolver g_stringFileResolver = nullptr;
// Shared by all callers of GetFilePartOfName: the result for a chunk name points in here and holds
// until the next such call.
char g_filePartBuffer[1024];

// An unsigned decimal number that must be followed by `terminator`; *end is
// set behind the terminator. Signs, blanks, empty numbers and overflow are
// refused.
bool ReadUnsigned(const char* text, char terminator, std::uint64_t* value, const char** end) {
  // strtoull itself would skip blanks and accept a sign, wrapping "-1" to a huge value, so the
  // first character must already be a digit.
  if (*text < '0' || *text > '9') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  char* stop = nullptr;
  unsigned long long v = std::strtoull(text, &stop, 10);
  if (errno == ERANGE || stop == text || *stop != terminator) return false;
  *value = v;
  *end = stop + 1;
  return true;
}

// A registry reference: -1 (none) or a non-negative int.
bool ReadReference(const char* text, char terminator, long long* value, const char** end) {
  const char* p = text;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  std::uint64_t magnitude = 0;
  if (!ReadUnsigned(p, terminator, &magnitude, end)) return false;
  if (negative) {
    if (magnitude != 1) return false;
    *value = -1;
  } else {
    // ParseChunkName casts the reference to int for the resolver, so larger values must stop here.
    if (magnitude > static_cast<std::uint64_t>(INT_MAX)) return false;
    *value = static_cast<long long>(magnitude);
  }
  return true;
}

}  // namespace

// Cuts text that is too long but still terminates it: "abcdef" into 4 bytes leaves "abc" and
// answers false.
bool StrCopyN(char* buffer, std::size_t size, const char* text) {
  if (size == 0) return false;
  std::size_t length = std::strlen(text);
  bool fits = length < size;
  if (!fits) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return fits;
}

bool StrCatN(char* buffer, std::size_t size, const char* text) {
  if (size == 0) return false;
  // Only size - 1 bytes are searched, so a buffer that is already full counts as having no room:
  // "abc" in 4 bytes answers false even for an empty text.
  const void* nul = std::memchr(buffer, 0, size - 1);
  if (nul == nullptr) {
    buffer[size - 1] = '\0';
    return false;
  }
  std::size_t used = static_cast<std::size_t>(static_cast<const char*>(nul) - buffer);
  return StrCopyN(buffer + used, size - used, text);
}

bool StrCopySafe(char* buffer, std::size_t size, const char* text) {
  return size != 0 && StrCopyN(buffer, size, text);
}

bool StrCatSafe(char* buffer, std::size_t size, const char* text) {
  return size != 0 && StrCatN(buffer, size, text);
}

bool AddPathPart(char* path, const char* part, std::size_t size) {
  if (size == 0) return true;
  std::size_t length = strnlen(path, size);
  if (length >= size) {
    path[size - 1] = '\0';
    length = size - 1;
  }
  // An empty path gets no separator, since a leading "/" would turn a relative part into an
  // absolute one.
  if (length > 0 && path[length - 1] != '/' && path[length - 1] != '\\') {
    // The separator and the terminator both need room; without it nothing is appended.
    if (length + 2 > size) return false;
    path[length] = '/';
    path[length + 1] = '\0';
  }
  StrCatN(path, size, part);
  return true;
}

// Leading slashes are skipped first. After that a slash stays in the result but a colon does not:
// "/a/b.txt" gives "/b.txt", "c:b.txt" gives "b.txt", and "/b.txt" gives "b.txt".
const char* PathFilePart(const char* path) {
  const char* p = path;
  while (*p == '/') ++p;
  const char* best = nullptr;
  for (const char* q = p; *q != '\0'; ++q) {
    if (*q == '/' || *q == '\\')
      best = q;
    else if (*q == ':')
      best = q + 1;
  }
  return best != nullptr ? best : p;
}

// Unlike PathFilePart, this drops the slash. The last slash wins over any colon; without a slash
// the text behind the first colon is returned. A chunk name that does not parse is treated as a
// plain path.
const char* GetFilePartOfName(const char* name) {
  const char* text = name;
  if (IsChunkName(name)) {
    ChunkNameParts parts;
    parts.storedName = g_filePartBuffer;
    parts.storedNameSize = sizeof(g_filePartBuffer);
    if (ParseChunkName(name, parts)) text = g_filePartBuffer;
  }
  if (std::strlen(text) < 2) return text;
  const char* slash = nullptr;
  for (const char* q = text; *q != '\0'; ++q) {
    if (*q == '/' || *q == '\\') slash = q;
  }
  if (slash != nullptr) return slash + 1;
  if (const char* colon = std::strchr(text, ':')) return colon + 1;
  return text;
}

// Creates a temporary file that keeps the extension of `name`, dot included; `buffer` is passed on
// to MakeTempFile.
bool GetNameExtension(char* buffer, std::size_t size, const char* name) {
  char suffix[256] = "";
  if (IsChunkName(name)) {
    ChunkNameParts parts;
    parts.suffix = suffix;
    parts.suffixSize = sizeof(suffix);
    if (!ParseChunkName(name, parts)) suffix[0] = '\0';
  } else {
    // Searching the file part alone keeps a dot in a directory name from being taken for an
    // extension.
    const char* file = PathFilePart(name);
    if (const char* dot = std::strrchr(file, '.')) StrCopyN(suffix, sizeof(suffix), dot);
  }
  // The file made is the one named: the random part stays and the
  // extension is part of the exclusive creation.
  return MakeTempFile(buffer, size, suffix);
}

// Joins the current directory and the stored name without its directories: "img/a.png" in "/tmp"
// gives "/tmp/a.png". When getcwd fails, the bare file name is left.
bool ChunkPathName(const char* chunkName, char* buffer, std::size_t size) {
  char stored[1024];
  ChunkNameParts parts;
  parts.storedName = stored;
  parts.storedNameSize = sizeof(stored);
  if (size == 0 || !ParseChunkName(chunkName, parts)) return false;
  if (getcwd(buffer, size) == nullptr) buffer[0] = '\0';
  const char* file = stored;
  for (const char* p = stored; *p; ++p) {
    if (*p == '/' || *p == '\\') file = p + 1;
  }
  AddPathPart(buffer, file, size);
  return true;
}

bool IsChunkName(const char* name) {
  return name != nullptr && std::strncmp(name, kChunkPrefix, kChunkPrefixLength) == 0;
}

// An offset of -1 selects the string form, where baseOrReference is the reference; otherwise it is
// added to the offset. Offset 100, base 4000, size 20, "a.png" in "/x/app" give
// ":::chunk4100:20*a.png?/x/app".
bool MakeChunkName(const char* storedName, char* buffer, std::size_t size, std::int64_t offset,
                   std::uint64_t dataSize, std::int64_t baseOrReference, const char* containerPath) {
  if (size == 0) return false;
  int n;
  if (offset != -1) {
    n = std::snprintf(buffer, size, ":::chunk%" PRIu64 ":%" PRIu64 "*%s?%s",
                      static_cast<std::uint64_t>(offset + baseOrReference), dataSize, storedName,
                      containerPath ? containerPath : "");
  } else {
    n = std::snprintf(buffer, size, ":::chunkS%" PRId64 ":%" PRIu64 "*%s?%s", baseOrReference, dataSize,
                      storedName, containerPath ? containerPath : "");
  }
  // snprintf returns the length the full text needs, so a value of `size` or more means the name
  // was cut.
  return n >= 0 && static_cast<std::size_t>(n) < size;
}

// Null members of `parts` are skipped, so callers ask only for what they need. The text buffers
// are filled along the way and may be written even when the answer is false; offset, size,
// stringFile and isStringChunk are set only after every check has passed.
bool ParseChunkName(const char* name, const ChunkNameParts& parts) {
  if (!IsChunkName(name)) return false;
  bool stringChunk = name[kChunkPrefixLength] == 'S';
  const char* p = name + kChunkPrefixLength + (stringChunk ? 1 : 0);
  std::uint64_t offset = 0;
  long long reference = -1;
  const char* afterNumber = nullptr;
  if (stringChunk) {
    if (!ReadReference(p, ':', &reference, &afterNumber)) return false;
  } else {
    if (!ReadUnsigned(p, ':', &offset, &afterNumber)) return false;
  }
  std::uint64_t dataSize = 0;
  const char* stored = nullptr;
  if (!ReadUnsigned(afterNumber, '*', &dataSize, &stored)) return false;
  // The first "?" ends the stored name; without one it runs to the end of the text.
  const char* question = std::strchr(stored, '?');
  std::size_t storedLength = question ? static_cast<std::size_t>(question - stored) : std::strlen(stored);

  if (parts.storedName != nullptr) {
    // Only the stored name has to fit: the container path behind it has a
    // buffer of its own.
    if (storedLength >= parts.storedNameSize) return false;
    std::memcpy(parts.storedName, stored, storedLength);
    parts.storedName[storedLength] = '\0';
  }
  if (parts.containerPath != nullptr) {
    const char* container = (!stringChunk && question) ? question + 1 : "";
    if (parts.containerPathSize == 0 || !StrCopyN(parts.containerPath, parts.containerPathSize, container))
      return false;
  }
  void* stringFile = nullptr;
  // Reference -1 stands for no string file: the resolver is not asked and the size in the name
  // counts. For other references the resolver must find the file, and the size it leaves in
  // fileSize replaces the one in the name.
  if (stringChunk && reference != -1) {
    std::uint64_t fileSize = dataSize;
    stringFile =
        g_stringFileResolver ? g_stringFileResolver(static_cast<int>(reference), &fileSize) : nullptr;
    if (stringFile == nullptr) return false;
    dataSize = fileSize;
  }
  if (parts.suffix != nullptr) {
    // From the last "." that has a character of the stored name behind it.
    std::size_t dot = storedLength;
    // The bound leaves out a final dot: "a.b.png" gives ".png", while "name." has no suffix and
    // gives an empty text.
    for (std::size_t i = 0; i + 1 < storedLength; ++i) {
      if (stored[i] == '.') dot = i;
    }
    std::size_t length = storedLength - dot;
    if (length >= parts.suffixSize) return false;
    std::memcpy(parts.suffix, stored + dot, length);
    parts.suffix[length] = '\0';
  }
  if (parts.offset != nullptr) *parts.offset = stringChunk ? 0 : offset;
  if (parts.size != nullptr) *parts.size = dataSize;
  if (parts.stringFile != nullptr) *parts.stringFile = stringFile;
  if (parts.isStringChunk != nullptr) *parts.isStringChunk = stringChunk;
  return true;
}

// Until a resolver is set, ParseChunkName refuses string chunks whose reference is not -1.
void SetStringFileResolver(StringFileResolver resolver) { g_stringFileResolver = resolver; }

namespace {
// The live descriptors, by address. Few live at once (one per load in
// progress), on any thread.
std::mutex g_memoryNamesMutex;
std::vector<const MemoryFileName*> g_memoryNames;
}  // namespace

void MakeMemoryFileName(MemoryFileName* descriptor, const void* data, std::uint32_t size) {
  // Ten bytes are the nine characters and the terminator.
  std::memcpy(descriptor->name, ":::memory", 10);
  descriptor->data = data;
  descriptor->size = size;
  std::lock_guard<std::mutex> lock(g_memoryNamesMutex);
  // A descriptor may be filled again while listed; keeping one entry for each lets the destructor
  // erase just one.
  if (std::find(g_memoryNames.begin(), g_memoryNames.end(), descriptor) == g_memoryNames.end())
    g_memoryNames.push_back(descriptor);
}

// Takes the address off the list before the storage goes, so FindMemoryFileName cannot meet a dead
// descriptor. One that was never listed is simply not found.
MemoryFileName::~MemoryFileName() {
  std::lock_guard<std::mutex> lock(g_memoryNamesMutex);
  auto it = std::find(g_memoryNames.begin(), g_memoryNames.end(), this);
  if (it != g_memoryNames.end()) g_memoryNames.erase(it);
}

// Compares pointers, not characters, because every descriptor holds the same text. The caller must
// pass the descriptor's own `name`; a copy of the string is not found. The lock ends on return, so
// the descriptor has to outlive the use of the result.
const MemoryFileName* FindMemoryFileName(const char* name) {
  std::lock_guard<std::mutex> lock(g_memoryNamesMutex);
  for (const MemoryFileName* d : g_memoryNames)
    if (d->name == name) return d;
  return nullptr;
}

}  // namespace qz
