// The font file search: bitmap fonts by name over the font folders, and the
// font file list, a scan of the user's and the system's font folders that
// reads every face's family and style names from its sfnt name table.
// Debian keeps each font package in a sub-folder, so folders are scanned
// recursively (to a bounded depth, never through a folder twice).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <utility>

#include "base/error_codes.h"
#include "base/font_style_names.h"
#include "platform/linux/sysinfo.h"
#include "platform/linux/text_encoding.h"
#include "runtime/errors.h"
#include "text/font_engines.h"
#include "text/text_lib_state.h"

namespace qz {

namespace {

// The folders FontFolders names are at depth 0. A folder at depth 8 still has its files read, but
// its sub-folders are left out.
constexpr int kMaxFolderDepth = 8;
// The first limit counts raw bytes in a name record, the second the characters kept from it. A
// 16-bit name of 255 characters takes 510 bytes and so still fits.
constexpr std::size_t kMaxNameLength = 511;
constexpr std::size_t kMaxNameChars = 255;

// The bytes are put together by hand because sfnt numbers are big-endian and may lie at odd
// addresses: 0x01 0x02 gives 0x0102 on every host.
std::uint32_t Be16(const std::uint8_t* b) { return static_cast<std::uint32_t>(b[0]) << 8 | b[1]; }
std::uint32_t Be32(const std::uint8_t* b) { return Be16(b) << 16 | Be16(b + 2); }

// The length test has to come first, since for a name shorter than the suffix the pointer would
// lie before the start of the string.
bool HasSuffix(const std::string& name, const char* suffix) {
  const std::size_t m = std::strlen(suffix);
  return name.size() >= m && StrCaseCmp(name.c_str() + name.size() - m, suffix) == 0;
}

// The accepted ids share the low byte 0x09, the part of a Windows language id that names the
// language; the high part names the region. The list is fixed, so a region not in it is passed
// over.
bool EnglishWindowsLanguage(std::uint32_t language) {
  for (std::uint32_t id : {0x0409u, 0x0809u, 0x0C09u, 0x1009u, 0x1409u, 0x1809u, 0x1C09u, 0x4009u}) {
    if (language == id) return true;
  }
  return false;
}

// Borrows the descriptor: whoever opened it closes it. The size is what stat reported when the
// reader was set up and bounds every read.
struct FileReader {
  int fd;
  std::uint64_t size;
};

// The FontByteReader over an open file. The offset is compared before it is subtracted, so the
// unsigned difference cannot wrap: with size 100, offset 90 and count 20, 20 > 10 fails, and
// offset 101 fails before that.
bool ReadFile(void* context, std::uint64_t offset, void* buffer, std::size_t count) {
  const auto* f = static_cast<FileReader*>(context);
  if (offset > f->size || count > f->size - offset) return false;
  auto* out = static_cast<char*>(buffer);
  while (count > 0) {
    // pread may return fewer bytes than asked, so the loop goes on until the count is used up. A
    // result of 0 here means the file became shorter than its recorded size, and counts as a
    // failure.
    const ssize_t got = pread(f->fd, out, count, static_cast<off_t>(offset));
    if (got <= 0) return false;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

// The first entry of a full name stays and later ones are dropped, which turns the order of the
// scanned folders into their priority.
void AddEntry(std::vector<FontFileEntry>* entries, FontFileEntry entry) {
  for (const FontFileEntry& e : *entries) {
    if (StrCaseCmp(e.fullName.c_str(), entry.fullName.c_str()) == 0) return;
  }
  entries->push_back(std::move(entry));
}

// Adds the face whose table directory is at `offset`. The last three numbers go into the entry
// unchanged and tell FindFontFile later how to reach the face; all three are 0 for a plain
// one-face file.
void AddFace(const std::string& path, FontByteReader read, void* context, std::uint64_t offset, bool forList,
             std::vector<FontFileEntry>* entries, std::int64_t resourceOffset, std::int64_t resourceSize,
             std::int64_t directoryOffset) {
  std::string family, style;
  // A face inside a resource font is a whole sfnt file of its own: its
  // table positions count from its start.
  const std::uint64_t tableBase = resourceSize > 0 ? static_cast<std::uint64_t>(resourceOffset) : 0;
  // Data that is no sfnt face, or has no family name, is skipped without an error. The ".dfont"
  // scan relies on this to pass over resources that are not fonts.
  if (!ReadSfntNames(read, context, offset, &family, &style, tableBase)) return;
  FontFileEntry e;
  e.family = family;
  e.fullName = style.empty() ? family : family + " " + style;
  e.path = path;
  e.resourceOffset = resourceOffset;
  e.resourceSize = resourceSize;
  e.directoryOffset = directoryOffset;
  StyleWeightAndSlant(style, &e.weight, &e.slant);
  const bool plain = IsPlainStyle(style.c_str());
  // The copy is made here because the next line moves from `e`.
  FontFileEntry familyOnly = e;
  AddEntry(entries, std::move(e));
  // A family "Foo" with style "Regular" is listed as "Foo Regular" and, for look-ups, also as
  // "Foo". A face with an empty style needs no second entry, as its full name is the family
  // already.
  if (plain && !forList) {
    familyOnly.fullName = familyOnly.family;
    AddEntry(entries, std::move(familyOnly));
  }
}

void ScanFolder(const std::string& folder, int depth, std::set<std::pair<dev_t, ino_t>>* seen, bool forList,
                std::vector<FontFileEntry>* entries) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  struct stat st {};
  // Device and inode identify the folder whatever path led to it. `seen` is shared by all the
  // folders of one scan, so a link back to a parent ends here, and so does a second name for a
  // folder already read.
  if (fstat(dirfd(dir), &st) != 0 || !seen->insert({st.st_dev, st.st_ino}).second) {
    closedir(dir);
    return;
  }
  // The names are collected and the folder closed before any sub-folder is entered, so the
  // recursion does not hold one open directory per level.
  std::vector<std::string> names;
  while (dirent* d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
  }
  closedir(dir);
  // Directory order is the file system's; sorting keeps scans repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    // stat follows links, so linked files and folders are taken like real ones, and a link that
    // leads nowhere is skipped.
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < kMaxFolderDepth) ScanFolder(path, depth + 1, seen, forList, entries);
      continue;
    }
    // The check for a regular file comes before open, which could block on a pipe that happens to
    // have a font suffix.
    if (!S_ISREG(st.st_mode) || name.size() < 6) continue;
    if (!HasSuffix(name, ".font") && !HasSuffix(name, ".ttf") && !HasSuffix(name, ".otf") &&
        !HasSuffix(name, ".ttc") && !HasSuffix(name, ".dfont"))
      continue;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    FileReader reader{fd, static_cast<std::uint64_t>(st.st_size)};
    ScanFontFile(path, ReadFile, &reader, reader.size, forList, entries);
    close(fd);
  }
}

bool SameFolder(const std::string& a, const std::string& b) { return StrCaseCmp(a.c_str(), b.c_str()) == 0; }

// A collection face copied into a single-face file: its table directory,
// then every table in directory order with its offset rewritten.
bool WriteCollectionFace(const FontFileEntry& entry, std::string* path) {
  const int in = open(entry.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  bool ok = fstat(in, &st) == 0;
  FileReader reader{in, static_cast<std::uint64_t>(st.st_size)};
  std::vector<std::uint8_t> out;
  const auto base = static_cast<std::uint64_t>(entry.directoryOffset);
  std::uint8_t head[12];
  // The table count is the 16-bit number at byte 4 of the 12-byte header; 16 bytes per table
  // follow. The header is read once for the count and again below as part of the output.
  ok = ok && ReadFile(&reader, base, head, 12);
  const std::uint32_t tables = ok ? Be16(head + 4) : 0;
  try {
    if (ok) {
      out.resize(12 + 16 * std::size_t{tables});
      ok = ReadFile(&reader, base, out.data(), out.size());
    }
    for (std::uint32_t i = 0; ok && i < tables; ++i) {
      std::uint8_t* record = out.data() + 12 + 16 * i;
      // A table record holds tag, checksum, offset and length, four bytes each. Offsets in a
      // collection count from the start of the file, not from the face's directory, so the read
      // below adds no base to them.
      const std::uint32_t offset = Be32(record + 8), length = Be32(record + 12);
      // Checked before the resize, so that a damaged length cannot ask for far more memory than
      // the file could fill.
      if (length > reader.size) {
        ok = false;
        break;
      }
      while (out.size() % 4) out.push_back(0);
      // Tables start at multiples of four. With 10 tables the directory ends at 172; a first table
      // of 54 bytes ends at 226, and the next one starts at 228.
      const std::size_t at = out.size();
      if (at > 0xFFFFFFFFu) {
        ok = false;
        break;
      }
      out.resize(at + length);
      record = out.data() + 12 + 16 * i;  // the vector may have moved
      ok = ReadFile(&reader, offset, out.data() + at, length);
      const auto position = static_cast<std::uint32_t>(at);
      // The new offset goes back into the copied record in big-endian order. Tag, checksum and
      // length stay as they were read.
      record[8] = static_cast<std::uint8_t>(position >> 24);
      record[9] = static_cast<std::uint8_t>(position >> 16);
      record[10] = static_cast<std::uint8_t>(position >> 8);
      record[11] = static_cast<std::uint8_t>(position);
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  close(in);
  if (!ok) return false;
  char name[1024];
  // The temporary file is asked for after the whole face is in memory, so a failed read leaves no
  // file behind.
  if (!MakeTempFile(name, sizeof(name))) return false;
  // Opened without O_CREAT, so the file must already exist under the name MakeTempFile gave.
  const int fd = open(name, O_WRONLY | O_TRUNC | O_CLOEXEC);
  std::size_t written = 0;
  while (fd >= 0 && written < out.size()) {
    const ssize_t n = write(fd, out.data() + written, out.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  if (fd >= 0) close(fd);
  // Covers a failed open as well as a short write, since `written` is then still 0. After success
  // the file stays on disk and belongs to the caller.
  if (written != out.size()) {
    unlink(name);
    return false;
  }
  *path = name;
  return true;
}

}  // namespace

bool IsPlainStyle(const char* style) {
  for (const char* plain : {"regular", "plain", "normal", "book", "roman"}) {
    if (StrCaseCmp(style, plain) == 0) return true;
  }
  return false;
}

// Splits the style at blanks and looks every word up on its own. Unknown words change nothing, and
// when two words set the same value the later one wins.
void StyleWeightAndSlant(const std::string& style, std::int32_t* weight, std::int32_t* slant) {
  *weight = 80;
  *slant = 0;
  std::size_t at = 0;
  while (at < style.size()) {
    // Without a further blank, find gives npos, the largest value, and min turns it into the end
    // of the string.
    const std::size_t end = std::min(style.find(' ', at), style.size());
    const std::string word = style.substr(at, end - at);
    for (const FontStyleName& w : kFontStyleNames) {
      if (StrCaseCmp(w.word, word.c_str()) == 0) *(w.kind == 0 ? weight : slant) = w.value;
    }
    at = end + 1;
  }
}

// Walks the table directory to the "name" table, then its records until family and style are both
// found. `family` and `style` may already have been written when the result is false.
bool ReadSfntNames(FontByteReader read, void* context, std::uint64_t offset, std::string* family,
                   std::string* style, std::uint64_t tableBase) {
  std::uint8_t head[12];
  if (!read(context, offset, head, 12)) return false;
  const std::uint32_t version = Be32(head);
  if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ && version != 0x74727565 /* true */)
    return false;
  const std::uint32_t tables = Be16(head + 4);
  std::uint64_t nameTable = 0;
  bool found = false;
  for (std::uint32_t i = 0; i < tables && !found; ++i) {
    std::uint8_t record[16];
    if (!read(context, offset + 12 + 16 * std::uint64_t{i}, record, 16)) return false;
    if (std::memcmp(record, "name", 4) == 0) {
      // Table offsets do not count from the directory's own position, which is why `tableBase` is
      // passed apart from `offset`.
      nameTable = tableBase + Be32(record + 8);
      found = true;
    }
  }
  if (!found) return false;
  std::uint8_t nameHead[6];
  if (!read(context, nameTable, nameHead, 6)) return false;
  const std::uint32_t count = Be16(nameHead + 2);
  const std::uint64_t storage = nameTable + Be16(nameHead + 4);
  bool haveFamily = false, haveStyle = false;
  for (std::uint32_t i = 0; i < count && !(haveFamily && haveStyle); ++i) {
    std::uint8_t r[12];
    // A record list that is cut short ends the search but keeps the names found so far.
    if (!read(context, nameTable + 6 + 12 * std::uint64_t{i}, r, 12)) break;
    const std::uint32_t platform = Be16(r), language = Be16(r + 4), id = Be16(r + 6);
    const std::uint32_t length = Be16(r + 8), at = Be16(r + 10);
    if (id != 1 && id != 2) continue;
    // Language 0 is English on the Macintosh platform (1); Windows records (3) are checked against
    // the id list. Records of other platforms pass whatever their language.
    if (platform == 1 && language != 0) continue;
    if (platform == 3 && !EnglishWindowsLanguage(language)) continue;
    // Has to stand before the read, because `bytes` holds no more than kMaxNameLength.
    if (length > kMaxNameLength) break;
    char bytes[kMaxNameLength];
    if (!read(context, storage + at, bytes, length)) continue;
    std::string text;
    for (std::uint32_t k = 0; k < length && text.size() < kMaxNameChars; ++k) {
      // Windows names are UTF-16 big-endian, where a Latin-1 character has a zero high byte.
      // Dropping the zeros turns 00 41 00 72 into "Ar" and leaves one-byte Macintosh names
      // unchanged.
      if (bytes[k] != 0) text += bytes[k];
    }
    if (id == 1 && !haveFamily) {
      *family = text;
      haveFamily = true;
    } else if (id == 2 && !haveStyle) {
      *style = text;
      haveStyle = true;
    }
  }
  return haveFamily && !family->empty();
}

void ScanFontFile(const std::string& path, FontByteReader read, void* context, std::uint64_t fileSize,
                  bool forList, std::vector<FontFileEntry>* entries) {
  if (HasSuffix(path, ".ttf") || HasSuffix(path, ".otf")) {
    AddFace(path, read, context, 0, forList, entries, 0, 0, 0);
  } else if (HasSuffix(path, ".ttc")) {
    std::uint8_t head[12];
    if (!read(context, 0, head, 12) || std::memcmp(head, "ttcf", 4) != 0) return;
    // The count comes from the file and is not checked by itself; the loop ends at the first
    // offset that cannot be read.
    const std::uint32_t faces = Be32(head + 8);
    for (std::uint32_t i = 0; i < faces; ++i) {
      std::uint8_t at[4];
      if (!read(context, 12 + 4 * std::uint64_t{i}, at, 4)) return;
      AddFace(path, read, context, Be32(at), forList, entries, 0, 0, Be32(at));
    }
  } else if (HasSuffix(path, ".dfont")) {
    // Resource data is taken to start at byte 256, each resource being a four-byte length and its
    // bytes. A length of 1000 at 256 puts the data at 260 and the next length at 1260. The loop
    // condition keeps the subtraction below from wrapping.
    for (std::uint64_t at = 256; at + 4 <= fileSize;) {
      std::uint8_t length[4];
      if (!read(context, at, length, 4)) return;
      const std::uint64_t size = Be32(length);
      if (size > fileSize - at - 4) return;
      AddFace(path, read, context, at + 4, forList, entries, static_cast<std::int64_t>(at + 4),
              static_cast<std::int64_t>(size), 0);
      at += 4 + size;
    }
  } else if (HasSuffix(path, ".font")) {
    if (fileSize < 4 || fileSize > (1 << 20)) return;
    std::vector<std::uint8_t> contents(static_cast<std::size_t>(fileSize));
    if (!read(context, 0, contents.data(), contents.size())) return;
    FontFileEntry e;
    if (!ReadBitmapFontSizes(contents, &e.sizes, &e.bitmap)) return;
    e.bitmap = !e.bitmap;  // 0x0F03 is a scalable entry
    const std::size_t slash = path.rfind('/');
    e.fullName = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // Cuts off ".font", whose five characters the suffix check has already confirmed.
    e.fullName.resize(e.fullName.size() - 5);
    e.family = e.fullName;
    e.path = path;
    AddEntry(entries, std::move(e));
  }
}

std::vector<std::string> FontFolders() {
  std::vector<std::string> folders = TextLib().userFolders;
  for (const char* f :
       {"/usr/share/fonts/truetype", "/usr/local/share/fonts/truetype", "/usr/share/X11/fonts/TTF"})
    folders.emplace_back(f);
  if (const char* home = std::getenv("HOME"); home != nullptr)
    folders.push_back(std::string(home) + "/.fonts/truetype");
  for (const char* f : {"Fonts", "FONTS", "fonts"}) folders.emplace_back(f);
  return folders;
}

// The result refers to the shared list itself, so the next scan or DropFontFileList changes it
// under the caller.
const std::vector<FontFileEntry>& ScanFontFolders(bool forList) {
  TextLib().fontFiles.clear();
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const std::string& folder : FontFolders()) ScanFolder(folder, 0, &seen, forList, &TextLib().fontFiles);
  // A scan made for listing lacks the family-only entries, so it does not count as built and the
  // next FindFontFile scans again.
  TextLib().fontFilesBuilt = !forList;
  return TextLib().fontFiles;
}

void DropFontFileList() {
  TextLib().fontFiles.clear();
  TextLib().fontFilesBuilt = false;
}

bool FindFontFile(const char* fullName, FontFileMatch* out) {
  try {
    if (!TextLib().fontFilesBuilt) ScanFontFolders(false);
    for (const FontFileEntry& e : TextLib().fontFiles) {
      if (e.bitmap || StrCaseCmp(e.fullName.c_str(), fullName) != 0) continue;
      // Zero can stand for "no collection", since a collection has its own header at offset 0 and
      // ReadSfntNames would reject a face there.
      if (e.directoryOffset != 0) {
        if (!WriteCollectionFace(e, &out->path)) return false;
        out->temporary = true;
        return true;
      }
      out->path = e.path;
      out->offset = e.resourceOffset;
      out->size = e.resourceSize;
      return true;
    }
  } catch (const std::bad_alloc&) {}
  return false;
}

// Absolute names find nothing here. The suffix is added when missing, so "foo" and "foo.font" lead
// to the same file.
std::string FindBitmapFontFile(const char* name) {
  if (name[0] == '/') return {};
  std::string file = name;
  const bool appended = !HasSuffix(file, ".font");
  if (appended) file += ".font";
  auto exists = [](const std::string& path) {
    // Opening the file proves that it can be read, not just that it exists; folders are turned
    // down by the check that follows.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
  };
  for (const std::string& folder : TextLib().userFolders) {
    if (exists(folder + "/" + file)) return folder + "/" + file;
  }
  if (exists(file)) return file;
  for (const char* folder : {"Fonts/", "FONTS/", "fonts/"}) {
    if (exists(folder + file)) return folder + file;
  }
  return {};
}

int AddFontPath(const char* folder) {
  char resolved[PATH_MAX];
  struct stat st {};
  // The resolved path is stored, so the folder stays the same one if the program later changes its
  // current directory.
  if (realpath(folder, resolved) == nullptr || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetErrorDetail(folder);
    return ERR_LOCK2;
  }
  try {
    for (const std::string& known : TextLib().userFolders) {
      if (SameFolder(known, resolved)) {
        // Even a folder already known drops the list, so adding it again makes the next look-up
        // see files that have come since.
        DropFontFileList();
        return 0;
      }
    }
    TextLib().userFolders.emplace_back(resolved);
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  DropFontFileList();
  return 0;
}

void FreeFontSearch() {
  DropFontFileList();
  TextLib().userFolders.clear();
}

}  // namespace qz
