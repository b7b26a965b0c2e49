/*
 * Finds what travels with the player and unpacks it: the payload record in its own image, the
 * plug-in block behind that image, and an applet's magic and header texts. ReadPayloadLocator
 * supplies the offset that ExtractLinkedPlugins later moves past the plug-in block. The extraction
 * fills one temporary folder for the whole process, created on first need and kept in g_tempDir
 * until RemovePluginTempDir clears it. Header parsing runs from ReadAppletHeader through
 * ParseHeaderTags to ReadHeaderString, which does the bounds and encoding work for each text.
 */
#include "runtime/applet_container.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/files.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"
#include "runtime/packed_data.h"

namespace qz {

// The same characters are spelled out again in g_payloadLocator below, so a change to one must be
// made to the other.
const char kPayloadMarker[31] = "QUAZELITE PAYLOAD LOCATOR 7.1!";

// Not const: the builder patches the offset in the file, and the reader
// must load it from memory rather than from a folded constant.
PayloadLocator g_payloadLocator = {
    {'Q', 'U', 'A', 'Z', 'E', 'L', 'I', 'T', 'E', ' ', 'P', 'A', 'Y', 'L', 'O', 'A',
     'D', ' ', 'L', 'O', 'C', 'A', 'T', 'O', 'R', ' ', '7', '.', '1', '!', 0,   0},
    {0xDE, 0xAD, 0xC0, 0xDE}};

namespace {

std::string g_ownPath;
// Empty means that no folder exists; MakePluginTempDir and RemovePluginTempDir both decide by
// that.
std::string g_tempDir;
std::vector<std::string> g_tempFiles;
AppletTexts g_texts = {};

// A closing owner of a stdio stream.
struct FileCloser {
  // Code that closes the stream by hand must also set this to null, or the destructor closes it a
  // second time.
  std::FILE* f = nullptr;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

bool ReadBE32(std::FILE* f, std::uint32_t* value) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *value = LoadBE32(b);
  return true;
}

// A member name is used as part of a path: refuse what could leave the folder.
bool SafeMemberName(const char* name) {
  if (name[0] == '\0') return false;
  if (std::strchr(name, '/') != nullptr) return false;
  if (std::strstr(name, "..") != nullptr) return false;
  return true;
}

int MakePluginTempDir() {
  if (!g_tempDir.empty()) return 0;
  const char* base = GetProcessOptions().tempDir[0] ? GetProcessOptions().tempDir : "/tmp";
  std::string templ = std::string(base) + "/quazelite.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy of the
  // template.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    SetErrorDetail(templ.c_str());
    return ERR_WRITEFILE;
  }
  g_tempDir = buffer.data();
  return 0;
}

}  // namespace

PayloadLocator* CopyPayloadLocator() {
  auto* copy = static_cast<PayloadLocator*>(MemAlloc(sizeof(PayloadLocator), 0));
  if (copy == nullptr) return nullptr;
  // Read through a volatile view so the patched bytes are what counts.
  const volatile unsigned char* src = reinterpret_cast<const volatile unsigned char*>(&g_payloadLocator);
  unsigned char* dst = reinterpret_cast<unsigned char*>(copy);
  for (std::size_t i = 0; i < sizeof(PayloadLocator); ++i) dst[i] = src[i];
  return copy;
}

void ReadPayloadLocator(PlayerSettings* settings) {
  MemPtr<PayloadLocator> copy(CopyPayloadLocator());
  if (copy == nullptr) return;
  const std::uint32_t offset = LoadBE32(copy->offset);
  // The stored bytes DE AD C0 DE read as kNoPayload and leave the settings untouched; 00 12 34 56
  // would give offset 0x123456 and mark the applet as linked.
  if (offset != kNoPayload) {
    settings->payloadOffset = offset;
    settings->linkedApplet = 1;
  }
}

bool FindOwnPath(const char* argv0, char* buffer, std::size_t size) {
  char path[PATH_MAX];
  // readlink writes no terminating NUL, hence the byte held back here and the NUL set below.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n > 0) {
    path[n] = '\0';
    return StrCopyN(buffer, size, path);
  }
  if (argv0 != nullptr && realpath(argv0, path) != nullptr) return StrCopyN(buffer, size, path);
  return false;
}

void SetOwnPath(const char* path) { g_ownPath = path ? path : ""; }
const char* GetOwnPath() { return g_ownPath.c_str(); }

int AppletMagicKind(const unsigned char bytes[4]) {
  if (bytes[0] != 'Q' || bytes[1] != 'Z' || bytes[3] != 0) return 0;
  if (bytes[2] == 'A') return kAppletPlain;
  if (bytes[2] == 'Z') return kAppletCompressed;
  return 0;
}

int CheckAppletFile(const char* path, int* kind) {
  FileCloser f{std::fopen(path, "rb")};
  if (f.f == nullptr) {
    char full[1024];
    GetFullPath(path, full, sizeof(full));
    SetErrorDetail(full);
    return ERR_FILEEXIST;
  }
  unsigned char magic[4];
  if (std::fread(magic, 1, 4, f.f) != 4) return ERR_READ;
  *kind = AppletMagicKind(magic);
  if (*kind == 0) {
    SetErrorDetail(path);
    return ERR_NOAPPLET;
  }
  return 0;
}

AppletTexts& GetAppletTexts() { return g_texts; }

std::size_t ReadHeaderString(const unsigned char* text, std::size_t limit, char* field, bool utf8) {
  const void* nul = std::memchr(text, 0, limit);
  // Zero can only mean a missing NUL, because even an empty text consumes one byte.
  if (nul == nullptr) return 0;
  std::size_t length = static_cast<const unsigned char*>(nul) - text;
  std::size_t out = 0;
  constexpr std::size_t kField = 256;
  if (utf8) {
    // Cut at a character border so the field stays valid UTF-8.
    std::size_t n = length < kField - 1 ? length : kField - 1;
    // If the first byte left out is a continuation byte, its character began earlier and must go
    // as a whole. With a two-byte character at 254 and 255, n drops from 255 to 254.
    if (n < length) {
      while (n > 0 && (text[n] & 0xC0) == 0x80) --n;
    }
    std::memcpy(field, text, n);
    out = n;
  } else {
    for (std::size_t i = 0; i < length; ++i) {
      unsigned char c = text[i];
      std::size_t need = c < 0x80 ? 1 : 2;
      if (out + need > kField - 1) break;
      if (c < 0x80) {
        field[out++] = static_cast<char>(c);
      } else {
        // Each ISO-8859-1 byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
        field[out++] = static_cast<char>(0xC0 | (c >> 6));
        field[out++] = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
  field[out] = '\0';
  // The full source length counts even when the field was cut, so the parser lands on the next
  // tag.
  return length + 1;
}

void ParseHeaderTags(const unsigned char* header, std::size_t size, AppletTexts* texts) {
  std::size_t pos = 4;
  bool utf8 = false;
  while (pos < size) {
    unsigned char tag = header[pos++];
    char* field = nullptr;
    switch (tag) {
      // This may move pos beyond the buffer; the loop condition then ends the parse.
      case 10: pos += 2; continue;
      case 11: field = texts->title; break;
      case 12: field = texts->version; break;
      case 13: field = texts->copyright; break;
      case 14: field = texts->author; break;
      case 15: field = texts->description; break;
      case 29: continue;
      case 34: field = texts->identifier; break;
      // The switch affects only texts that follow it; those already read keep their conversion.
      case 35:
        if (pos >= size) return;
        utf8 = header[pos++] != 0;
        continue;
      // An unknown tag has no known length, so nothing after it could be located.
      default: return;
    }
    // A leading 0xFF in the version text stands for a dollar sign and is not part of the string
    // handed to ReadHeaderString. The bytes FF 31 32 00 give "$12" and consume four bytes.
    bool dollar = tag == 12 && pos < size && header[pos] == 0xFF;
    std::size_t used =
        ReadHeaderString(header + pos + (dollar ? 1 : 0), size - pos - (dollar ? 1 : 0), field, utf8);
    if (used == 0) {
      field[0] = '\0';
      return;
    }
    if (dollar) {
      std::size_t n = std::strlen(field);
      // The dollar sign, 254 characters and the NUL fill the 256-byte field exactly.
      if (n > 254) n = 254;
      std::memmove(field + 1, field, n);
      field[0] = '$';
      field[n + 1] = '\0';
      used += 1;
    }
    pos += used;
  }
}

int ReadAppletHeader(const char* path, int kind, AppletTexts* texts) {
  std::vector<unsigned char> header(kAppletHeaderSize, 0);
  std::size_t got = 0;
  if (kind == kAppletCompressed) {
    std::int64_t unpacked = 0;
    // No target file is named; the unpacked bytes go straight into the header buffer.
    int code = InflateWithMagic("QZZ", path, nullptr, 0, nullptr, &unpacked, header.data(), header.size());
    if (code) return code;
    got = static_cast<std::size_t>(unpacked);
  } else {
    FileCloser f{std::fopen(path, "rb")};
    if (f.f == nullptr) {
      SetErrorDetail(path);
      return ERR_FILEEXIST;
    }
    got = std::fread(header.data(), 1, header.size(), f.f);
  }
  ParseHeaderTags(header.data(), got, texts);
  return 0;
}

int ExtractLinkedPlugins(const char* ownPath, std::uint64_t* payloadOffset) {
  FileCloser f{std::fopen(ownPath, "rb")};
  if (f.f == nullptr) {
    SetErrorDetail(ownPath);
    return ERR_READFILE;
  }
  if (fseeko(f.f, static_cast<off_t>(*payloadOffset), SEEK_SET) != 0) return ERR_READ;
  unsigned char magic[4];
  // The block is optional: without its magic the call succeeds and leaves the offset as it was.
  if (std::fread(magic, 1, 4, f.f) != 4 || std::memcmp(magic, "QZP!", 4) != 0) return 0;
  std::uint32_t flags = 0;
  if (!ReadBE32(f.f, &flags)) return ERR_READ;
  std::vector<char> copy(16384);
  for (;;) {
    char name[256];
    std::size_t n = 0;
    for (;;) {
      int c = std::fgetc(f.f);
      if (c == EOF) return ERR_READ;
      // A name of 255 characters still fits, since its NUL takes the last place; a 256th character
      // is refused.
      if (n == sizeof(name) - 1 && c != 0) {
        name[n] = '\0';
        SetErrorDetail(name);
        return ERR_LINKPLUGIN;
      }
      name[n++] = static_cast<char>(c);
      if (c == 0) break;
    }
    // An empty name ends the block, and the payload continues right behind its NUL.
    if (name[0] == '\0') {
      *payloadOffset = static_cast<std::uint64_t>(ftello(f.f));
      return 0;
    }
    std::uint32_t stored = 0;
    if (!ReadBE32(f.f, &stored)) return ERR_READ;
    if (!SafeMemberName(name)) {
      SetErrorDetail(name);
      return ERR_LINKPLUGIN;
    }
    int code = MakePluginTempDir();
    if (code) return code;
    std::string target = g_tempDir + "/" + name + ".qzp";
    // Member data begin here, after the name and the stored size; the seek at the end of the loop
    // counts from this point.
    off_t start = ftello(f.f);
    // Bit 0 of the block's flags says that the members are compressed. Inflation opens the program
    // file by path, so this stream does not move.
    if (flags & 1) {
      std::int64_t unpacked = 0;
      code = InflateWithMagic("PLPK", ownPath, nullptr, start, target.c_str(), &unpacked, nullptr, 0);
      if (code) return code;
    } else if (access(target.c_str(), F_OK) != 0) {
      FileCloser out{std::fopen(target.c_str(), "wb")};
      if (out.f == nullptr) {
        SetErrorDetail(target.c_str());
        return ERR_WRITEFILE;
      }
      std::uint32_t left = stored;
      while (left > 0) {
        std::size_t piece = left < copy.size() ? left : copy.size();
        if (std::fread(copy.data(), 1, piece, f.f) != piece) return ERR_READ;
        if (std::fwrite(copy.data(), 1, piece, out.f) != piece) return ERR_WRITE;
        left -= static_cast<std::uint32_t>(piece);
      }
      // Buffered data may fail to reach the disk only at the close, so its result is checked here
      // and not left to the destructor.
      if (std::fclose(out.f) != 0) {
        out.f = nullptr;
        return ERR_WRITE;
      }
      out.f = nullptr;
    }
    // Seeking by the stored size finds the next member whether this one was copied, inflated or
    // skipped because its file already existed.
    if (fseeko(f.f, start + static_cast<off_t>(stored), SEEK_SET) != 0) return ERR_READ;
    chmod(target.c_str(), 0755);
  }
}

const char* GetPluginTempDir() { return g_tempDir.c_str(); }

void RemovePluginTempDir() {
  if (g_tempDir.empty()) return;
  int fd = open(g_tempDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) {
    // fdopendir takes over the descriptor it is given and closedir closes it; the duplicate keeps
    // fd usable for unlinkat.
    int scan = dup(fd);
    DIR* dir = scan >= 0 ? fdopendir(scan) : nullptr;
    if (dir != nullptr) {
      // Names are collected first, since removing entries while readdir runs may disturb the
      // listing.
      std::vector<std::string> names;
      while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.emplace_back(e->d_name);
      }
      closedir(dir);
      for (const std::string& n : names) unlinkat(fd, n.c_str(), 0);
    } else if (scan >= 0) {
      // When fdopendir fails it has not taken the duplicate over, so it is closed here.
      close(scan);
    }
    close(fd);
  }
  rmdir(g_tempDir.c_str());
  g_tempDir.clear();
}

void RegisterTempFile(const char* path) { g_tempFiles.emplace_back(path); }

void DeleteTempFiles() {
  for (const std::string& p : g_tempFiles) unlink(p.c_str());
  g_tempFiles.clear();
}

}  // namespace qz
