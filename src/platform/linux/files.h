// Operating-system files with 64-bit positions. A SysFile also serves
// "PROGDIR:" names (the program's folder) and ":::chunk" names (data linked
// into the applet's container file). The virtual file layer is the only
// caller of the file operations.
#pragma once

#include <cstdint>
#include <cstdio>

namespace qz {

// Seek modes shared with the virtual file layer.
enum SeekMode : int { SEEK_FROM_CURRENT = 0, SEEK_FROM_START = 1, SEEK_FROM_END = 2 };

// Open mode flags shared with the virtual file layer.
enum FileModeFlags : int {
  FILEMODE_READ = 1,
  FILEMODE_WRITE = 2,       // create or truncate
  FILEMODE_READWRITE = 4,   // create when missing, never truncate
  FILEMODE_ADAPTERS = 8,    // offer the file to file adapters first
  FILEMODE_SEEKREAD = 16,   // seek by reading ahead on adapters without random access
  FILEMODE_LATIN1NAME = 32  // hand the name to adapters in ISO-8859-1
};

// Protection flags of the program, as kept in a FileInfoBlock.
enum ProtectionFlags : std::uint32_t {
  PROT_USER_READ = 1,
  PROT_USER_WRITE = 2,
  PROT_USER_EXEC = 8,
  PROT_GROUP_READ = 0x200,
  PROT_GROUP_WRITE = 0x400,
  PROT_GROUP_EXEC = 0x800,
  PROT_OTHER_READ = 0x1000,
  PROT_OTHER_WRITE = 0x2000,
  PROT_OTHER_EXEC = 0x4000,
  PROT_DIRECTORY = 0x20000,
  PROT_MODE_0644 = 0x10000  // SysSetProtection: mode 0644 outright
};

// What one examination of a file or directory yields.
struct FileInfoBlock {
  std::int32_t kind;  // 0 file, 1 directory
  std::int32_t spare;
  std::int64_t size;
  std::uint32_t flags;  // ProtectionFlags; 15 by default
  char name[256];
  std::uint32_t times[3];  // seconds since 1970: access, modification, status change
  std::uint32_t reserved[54];
  const void* extra[3];  // carried over from adapters; OS examinations point extra[2] at the path
};

// {seconds, minutes, hours, day of month, month 0..11, full year}
struct DateFields {
  std::int32_t seconds, minutes, hours, day, month, year;
};

// The attribute record of a path (VfsGetAttributes, StatToFileInfo).
struct FileAttributes {
  std::int32_t kind;  // 0 file, 1 directory
  std::int64_t size;
  std::uint32_t flags;  // ProtectionFlags with PROT_DIRECTORY for directories
  DateFields dates[3];  // access, modification, status change
  char name[1024];
  char comment[80];
};

struct SysFile {
  FILE* stream;          // none for a linked file without a container
  std::uint32_t linked;  // 1 for a file inside the applet container
  std::int64_t base;     // offset of the linked data in the container
  std::int64_t size;
  std::int64_t pos;         // relative to base
  std::uint32_t lastWrite;  // the last stream operation was a write
  std::uint32_t lastRead;   // the stream may have been read since the last write or seek
  std::uint32_t mode;       // FileModeFlags
  char path[4096];
};

// Names from the script reach the system as UTF-8; in ISO-8859-1 text mode
// they are converted first. The text layer switches this at start-up.
void SetFileNamesLatin1(bool latin1);
bool FileNamesLatin1();

// The program's own path (the platform start-up sets it; /proc/self/exe is
// read when nothing was set). GetProgramDir cuts it after its last "/".
void SetProgramPath(const char* path);
void GetProgramDir(char* buffer, std::size_t size, bool raw);

// Error details ("%s" of the next error message) leave this layer through
// one sink that the runtime installs; without one they are dropped.
using ErrorDetailSink = void (*)(const char* detail);
void SetErrorDetailSink(ErrorDetailSink sink);
void ReportErrorDetail(const char* detail);

// A ":::chunk" name is copied unchanged; otherwise the name is copied
// (ISO-8859-1 -> UTF-8 when `convert` and the text mode ask for it) and every
// backslash becomes a slash. Returns false when the result does not fit.
bool ConvertPath(const char* name, char* buffer, std::size_t size, bool convert);

// ":::chunk" offset ":" size "*" stored name "?" container path.
struct ChunkRef {
  std::int64_t offset;
  std::int64_t size;
  const char* storedName;  // inside the parsed name, up to '?'
  std::size_t storedNameLength;
  const char* container;  // behind '?', may be empty
};
bool IsChunkFileName(const char* name);
// Parses the ":::chunk" form (not ":::chunkS"); false when malformed.
bool ParseChunkRef(const char* name, ChunkRef* out);

SysFile* SysOpen(const char* name, int mode);
int SysClose(SysFile* file);  // 1 on success
std::int64_t SysRead(SysFile* file, void* buffer, std::int64_t n);
int SysGetc(SysFile* file);  // 0..255 or -1
std::int64_t SysWrite(SysFile* file, const void* buffer, std::int64_t n);
int SysPutc(SysFile* file, int byte);  // the byte, or -1
int SysFlush(SysFile* file);           // 1
int SysEof(SysFile* file);             // position >= size
std::int64_t SysGetSize(SysFile* file);
std::int64_t SysSeek(SysFile* file, std::int64_t offset, int mode);  // old position or -1

FILE* SysFopen(const char* name, const char* mode, bool raw);
// An allocated UTF-8 copy in ISO-8859-1 mode (free with MemFree), else none.
char* SysNameToUtf8(const char* name, bool raw);

// realpath, or for a missing file the current folder joined with a
// relative name. Returns 1.
int GetFullPath(const char* name, char* buffer, std::size_t size);
// realpath only; false when the path cannot be resolved.
bool ResolvePath(const char* name, char* buffer, bool raw);

// Byte-exact text conversions used at the system border.
// Both return an allocated copy (MemFree) or none when memory is short.
char* Latin1ToUtf8Copy(const char* text);
char* Utf8ToLatin1Copy(const char* text);  // characters above U+00FF become '?'

}  // namespace qz
