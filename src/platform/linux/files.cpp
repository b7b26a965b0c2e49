/*
 * Reads and writes files through stdio streams while keeping its own 64-bit position and size in a
 * SysFile, from which end of file and the limits of linked data are worked out. SysOpen sorts a
 * name into linked data, the program's folder or a plain path, and the other calls use its record
 * until SysClose. For linked data the stream offset is base plus pos. The lastRead and lastWrite
 * marks tell when stdio needs a seek between reading and writing. A process-wide text mode decides
 * whether names are converted on their way in and out.
 */
#include "platform/linux/files.h"

#include "base/memory.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qz {

namespace {

// Publishes no other data, so relaxed loads and stores are enough.
std::atomic<bool> g_latin1{false};
std::atomic<ErrorDetailSink> g_detailSink{nullptr};
// Guards g_programPath, a string that one thread may replace while another copies it.
std::mutex g_programPathLock;
std::string g_programPath;

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Tells whether the whole text fitted, counting its zero: "abcd" into 4 bytes leaves "abc" and
// returns false.
bool CopyText(char* buffer, std::size_t size, const char* text) {
  if (size == 0) return false;
  std::size_t n = std::strlen(text);
  if (n >= size) {
    std::memcpy(buffer, text, size - 1);
    buffer[size - 1] = 0;
    return false;
  }
  std::memcpy(buffer, text, n + 1);
  return true;
}

// Gives the stream's position back to `pos` after a switch between reading
// and writing, which stdio requires before the other kind of operation.
void Reposition(SysFile* f) {
  if (f->stream) fseeko(f->stream, static_cast<off_t>(f->base + f->pos), SEEK_SET);
}

}  // namespace

void SetFileNamesLatin1(bool latin1) { g_latin1.store(latin1, std::memory_order_relaxed); }
bool FileNamesLatin1() { return g_latin1.load(std::memory_order_relaxed); }

void SetErrorDetailSink(ErrorDetailSink sink) { g_detailSink.store(sink); }
void ReportErrorDetail(const char* detail) {
  // Loaded once into a local, so the pointer that was tested is the one called even if another
  // thread changes the sink.
  if (ErrorDetailSink sink = g_detailSink.load()) sink(detail ? detail : "");
}

void SetProgramPath(const char* path) {
  std::lock_guard<std::mutex> guard(g_programPathLock);
  g_programPath = path ? path : "";
}

void GetProgramDir(char* buffer, std::size_t size, bool raw) {
  if (size == 0) return;
  std::string path;
  {
    std::lock_guard<std::mutex> guard(g_programPathLock);
    path = g_programPath;
  }
  if (path.empty()) {
    char self[PATH_MAX];
    // readlink writes no closing zero, so the length it returns is what bounds the text.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) path.assign(self, static_cast<std::size_t>(n));
  }
  std::size_t cut = path.rfind('/');
  // Keeps the slash: "/opt/qz/player" gives "/opt/qz/". A path without a slash gives an empty
  // folder.
  path = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  if (!raw && FileNamesLatin1()) {
    if (MemPtr<char[]> latin{Utf8ToLatin1Copy(path.c_str())}) {
      CopyText(buffer, size, latin.get());
      return;
    }
  }
  CopyText(buffer, size, path.c_str());
}

char* Latin1ToUtf8Copy(const char* text) {
  std::size_t n = std::strlen(text);
  // A byte from 0x80 up becomes two, so the worst case is twice the length plus the zero. For
  // example 0xE9 becomes 0xC3 0xA9.
  auto* out = static_cast<char*>(MemAlloc(n * 2 + 1, 0));
  if (!out) return nullptr;
  char* p = out;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; ++s) {
    if (*s < 0x80) {
      *p++ = static_cast<char>(*s);
    } else {
      *p++ = static_cast<char>(0xC0 | (*s >> 6));
      *p++ = static_cast<char>(0x80 | (*s & 0x3F));
    }
  }
  *p = 0;
  return out;
}

char* Utf8ToLatin1Copy(const char* text) {
  std::size_t n = std::strlen(text);
  // A decoded character takes one byte and uses up at least one, so the result is never longer
  // than the input.
  auto* out = static_cast<char*>(MemAlloc(n + 1, 0));
  if (!out) return nullptr;
  char* p = out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    unsigned c = *s;
    unsigned cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      *p++ = '?';
      // A stray continuation byte or an invalid lead byte is passed over alone, and decoding
      // resumes at the next one.
      ++s;
      continue;
    }
    ++s;
    bool ok = true;
    for (int i = 0; i < extra; ++i) {
      // The byte that breaks a sequence is not consumed and starts the next character. The closing
      // zero fails this test as well, which keeps a cut-off sequence from running past the end.
      if ((*s & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: 0xC3 0xA9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      cp = (cp << 6) | (*s & 0x3F);
      ++s;
    }
    *p++ = (ok && cp <= 0xFF) ? static_cast<char>(cp) : '?';
  }
  *p = 0;
  return out;
}

bool IsChunkFileName(const char* name) { return name && StartsWith(name, ":::chunk"); }

// ":::chunk100:20*a.txt?/x/app" gives offset 100, size 20, a stored name of length 5 and the
// container "/x/app". The pointers lead into `name`, which must outlive the result.
bool ParseChunkRef(const char* name, ChunkRef* out) {
  if (!IsChunkFileName(name) || StartsWith(name, ":::chunkS")) return false;
  const char* p = name + 8;
  char* end = nullptr;
  // strtoll reports overflow through errno but never clears it, so an old error would otherwise
  // reject a good name.
  errno = 0;
  long long offset = std::strtoll(p, &end, 10);
  if (end == p || *end != ':' || errno || offset < 0) return false;
  p = end + 1;
  long long size = std::strtoll(p, &end, 10);
  if (end == p || *end != '*' || errno || size < 0) return false;
  const char* stored = end + 1;
  const char* q = std::strchr(stored, '?');
  out->offset = offset;
  out->size = size;
  out->storedName = stored;
  out->storedNameLength = q ? static_cast<std::size_t>(q - stored) : std::strlen(stored);
  out->container = q ? q + 1 : "";
  return true;
}

bool ConvertPath(const char* name, char* buffer, std::size_t size, bool convert) {
  // Backslashes inside a linked name must survive, so this comes before the conversion and the
  // slash loop.
  if (IsChunkFileName(name)) return CopyText(buffer, size, name);
  bool ok;
  if (convert && FileNamesLatin1()) {
    MemPtr<char[]> utf8{Latin1ToUtf8Copy(name)};
    if (!utf8) return false;
    ok = CopyText(buffer, size, utf8.get());
  } else {
    ok = CopyText(buffer, size, name);
  }
  for (char* p = buffer; *p; ++p)
    if (*p == '\\') *p = '/';
  return ok;
}

SysFile* SysOpen(const char* name, int mode) {
  auto f = MemAllocPtr<SysFile>(sizeof(SysFile), 1);
  if (!f) return nullptr;
  f->mode = static_cast<std::uint32_t>(mode);
  // FILEMODE_WRITE wins when both writing flags are given.
  const char* stdioMode = (mode & FILEMODE_WRITE) ? "wb" : (mode & FILEMODE_READWRITE) ? "r+b" : "rb";

  // The smart pointer frees only the record, so an open stream has to be closed here first.
  auto fail = [&]() -> SysFile* {
    if (f->stream) fclose(f->stream);
    return nullptr;
  };

  if (IsChunkFileName(name)) {
    ChunkRef ref;
    if (!ParseChunkRef(name, &ref)) return fail();
    f->linked = 1;
    f->base = ref.offset;
    f->size = ref.size;
    if (!CopyText(f->path, sizeof f->path, ref.container)) return fail();
    // Linked data belongs to the applet: opening it for writing would
    // truncate or overwrite the container, so it is read-only.
    if (mode & (FILEMODE_WRITE | FILEMODE_READWRITE)) return fail();
    // Without a container the record still opens and reports its size, but reads return nothing.
    if (*ref.container) {
      f->stream = SysFopen(ref.container, "rb", true);
      if (!f->stream) return fail();
      if (fseeko(f->stream, static_cast<off_t>(f->base), SEEK_SET) != 0) return fail();
    }
    f->lastRead = 1;
    return f.release();
  }

  char converted[4096];
  if (!ConvertPath(name, converted, sizeof converted, true)) return fail();
  if (StartsWith(converted, "PROGDIR:")) {
    char dir[4096];
    // Asks for the raw folder because `converted` is already in the system's form; a Latin-1
    // folder would mix two encodings in one path.
    GetProgramDir(dir, sizeof dir, true);
    std::string joined = dir;
    if (!joined.empty() && joined.back() != '/' && joined.back() != ':') joined += '/';
    // Skips the 8 characters of "PROGDIR:", so "PROGDIR:a.txt" in "/opt/qz/" becomes
    // "/opt/qz/a.txt".
    joined += converted + 8;
    if (!CopyText(f->path, sizeof f->path, joined.c_str())) return fail();
  } else if (!CopyText(f->path, sizeof f->path, converted)) {
    return fail();
  }

  if (mode & FILEMODE_READWRITE && !(mode & FILEMODE_WRITE)) {
    // Create the file only when it is missing; an existing file is never
    // truncated, whatever kept it from opening the first time.
    int fd = ::open(f->path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail();
    f->stream = fdopen(fd, "r+b");
    // fdopen takes over the descriptor only when it succeeds, so a failure leaves it to be closed
    // here.
    if (!f->stream) {
      ::close(fd);
      return fail();
    }
  } else {
    f->stream = std::fopen(f->path, stdioMode);
    if (!f->stream) return fail();
  }
  struct stat st;
  if (fstat(fileno(f->stream), &st) != 0) return fail();
  // Opening a directory for reading can succeed on Linux, so it has to be turned away explicitly.
  if (S_ISDIR(st.st_mode)) return fail();
  // For other kinds, such as block devices, st_size is no measure, so the end is sought instead; a
  // pipe cannot seek and skips that step.
  if (S_ISREG(st.st_mode)) {
    f->size = st.st_size;
  } else if (fseeko(f->stream, 0, SEEK_END) == 0) {
    f->size = ftello(f->stream);
    if (f->size < 0) f->size = 0;
    fseeko(f->stream, 0, SEEK_SET);
  }
  // Makes the first write seek to pos before it starts.
  f->lastRead = 1;
  return f.release();
}

int SysClose(SysFile* file) {
  if (!file) return 0;
  int ok = 1;
  // fclose writes out buffered data, so a late write error shows up here; the record is freed all
  // the same.
  if (file->stream && std::fclose(file->stream) != 0) ok = 0;
  MemFree(file);
  return ok;
}

std::int64_t SysRead(SysFile* f, void* buffer, std::int64_t n) {
  if (n <= 0) return 0;
  if (f->linked) {
    std::int64_t left = f->size - f->pos;
    if (left <= 0) return 0;
    // Keeps the read out of whatever follows in the container: with size 20 and pos 15, a request
    // for 10 gets 5.
    if (n > left) n = left;
  }
  if (!f->stream) return 0;
  if (f->lastWrite) {
    Reposition(f);
    f->lastWrite = 0;
  }
  f->lastRead = 1;
  // The unlocked calls skip stdio's own locking, so one SysFile must not be used by two threads at
  // once.
  std::size_t got = fread_unlocked(buffer, 1, static_cast<std::size_t>(n), f->stream);
  f->pos += static_cast<std::int64_t>(got);
  return static_cast<std::int64_t>(got);
}

int SysGetc(SysFile* f) {
  if (f->linked && f->pos >= f->size) return -1;
  if (!f->stream) return -1;
  if (f->lastWrite) {
    Reposition(f);
    f->lastWrite = 0;
  }
  f->lastRead = 1;
  int c = getc_unlocked(f->stream);
  if (c == EOF) return -1;
  ++f->pos;
  return c;
}

std::int64_t SysWrite(SysFile* f, const void* buffer, std::int64_t n) {
  if (n <= 0 || !f->stream) return 0;
  if (f->linked) {
    // Linked data has a fixed size inside its container.
    std::int64_t left = f->size - f->pos;
    if (left <= 0) return 0;
    if (n > left) n = left;
  }
  // Set by SysOpen, SysSeek and reads; writes that follow one another find it clear and go on
  // without a seek.
  if (f->lastRead) {
    Reposition(f);
    f->lastRead = 0;
  }
  f->lastWrite = 1;
  std::size_t put = fwrite_unlocked(buffer, 1, static_cast<std::size_t>(n), f->stream);
  f->pos += static_cast<std::int64_t>(put);
  // Overwriting inside the file leaves the size alone; only writing past the end raises it.
  if (f->pos > f->size) f->size = f->pos;
  return static_cast<std::int64_t>(put);
}

int SysPutc(SysFile* f, int byte) {
  unsigned char b = static_cast<unsigned char>(byte);
  // The byte is cut to 0..255 first, so 300 is written and returned as 44 and cannot be confused
  // with -1.
  return SysWrite(f, &b, 1) == 1 ? b : -1;
}

int SysFlush(SysFile* f) {
  if (f->stream) fflush(f->stream);
  return 1;
}

// Compares positions instead of asking the stream, so it turns true right after the last byte,
// before a read has failed.
int SysEof(SysFile* f) { return f->pos >= f->size ? 1 : 0; }

std::int64_t SysGetSize(SysFile* f) { return f->size; }

std::int64_t SysSeek(SysFile* f, std::int64_t offset, int mode) {
  std::int64_t old = f->pos;
  std::int64_t target;
  switch (mode) {
    case SEEK_FROM_START: target = offset; break;
    case SEEK_FROM_CURRENT: target = f->pos + offset; break;
    // The offset is normally negative here: size 100 and offset -10 give 90.
    case SEEK_FROM_END: target = f->size + offset; break;
    default: return -1;
  }
  // Never before the data; linked data and files being written end at
  // their size.
  if (target < 0) target = 0;
  // Other files may be positioned beyond their size.
  if ((f->linked || (f->mode & FILEMODE_WRITE)) && target > f->size) target = f->size;
  // On failure pos keeps its old value.
  if (f->stream && fseeko(f->stream, static_cast<off_t>(f->base + target), SEEK_SET) != 0) return -1;
  // Until the next write the stream counts as read from, so that a write
  // always repositions it first (byte reads then need not record it).
  f->lastWrite = 0;
  f->lastRead = 1;
  f->pos = target;
  return old;
}

FILE* SysFopen(const char* name, const char* mode, bool raw) {
  if (!raw && FileNamesLatin1()) {
    MemPtr<char[]> utf8{Latin1ToUtf8Copy(name)};
    if (!utf8) return nullptr;
    return std::fopen(utf8.get(), mode);
  }
  return std::fopen(name, mode);
}

char* SysNameToUtf8(const char* name, bool raw) {
  if (raw || !FileNamesLatin1()) return nullptr;
  return Latin1ToUtf8Copy(name);
}

int GetFullPath(const char* name, char* buffer, std::size_t size) {
  char converted[4096];
  ConvertPath(name, converted, sizeof converted, true);
  char resolved[PATH_MAX];
  std::string result;
  if (realpath(converted, resolved)) {
    result = resolved;
  } else if (converted[0] == '/') {
    result = converted;
  } else {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
      result = cwd;
      if (result.empty() || result.back() != '/') result += '/';
    }
    // The joined path is not tidied: a missing "a/../b" in "/home/u" gives "/home/u/a/../b".
    result += converted;
  }
  if (FileNamesLatin1()) {
    if (MemPtr<char[]> latin{Utf8ToLatin1Copy(result.c_str())}) {
      CopyText(buffer, size, latin.get());
      return 1;
    }
  }
  CopyText(buffer, size, result.c_str());
  return 1;
}

// `buffer` must hold PATH_MAX bytes, as no size is passed. With `raw` the name is neither
// converted on the way in nor on the way out.
bool ResolvePath(const char* name, char* buffer, bool raw) {
  char converted[4096];
  ConvertPath(name, converted, sizeof converted, !raw);
  char resolved[PATH_MAX];
  if (!realpath(converted, resolved)) return false;
  if (!raw && FileNamesLatin1()) {
    if (MemPtr<char[]> latin{Utf8ToLatin1Copy(resolved)}) {
      CopyText(buffer, PATH_MAX, latin.get());
      return true;
    }
  }
  CopyText(buffer, PATH_MAX, resolved);
  return true;
}

}  // namespace qz
