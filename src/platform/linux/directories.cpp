/*
 * Wraps stat, readdir, rename, chmod and similar system calls behind the program's own records and
 * return codes. Names coming in pass through Converted; a scan, SysNameFromLock and ChangeDir turn
 * names back to ISO-8859-1 when that text mode is on. SysLock yields a record with the path and
 * either an open directory or a descriptor, which examinations and scans use until SysUnlock
 * closes it. The scan state lives in that record, so one lock carries one scan at a time.
 */
#include "platform/linux/directories.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/sysinfo.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

namespace qz {

namespace {

// Cuts the text to fit and ends it with a zero: "hello" into 4 bytes gives "hel".
void CopyText(char* buffer, std::size_t size, const char* text) {
  if (size == 0) return;
  std::size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
}

std::string Converted(const char* name) {
  char buffer[4096];
  ConvertPath(name, buffer, sizeof buffer, true);
  return buffer;
}

}  // namespace

// The program's flags are laid out differently from the system's mode bits, so they are mapped one
// by one: mode 0644 gives 1 + 2 + 0x200 + 0x1000 = 0x1203.
std::uint32_t ModeToProtection(mode_t mode) {
  std::uint32_t flags = 0;
  if (mode & S_IRUSR) flags |= PROT_USER_READ;
  if (mode & S_IWUSR) flags |= PROT_USER_WRITE;
  if (mode & S_IXUSR) flags |= PROT_USER_EXEC;
  if (mode & S_IRGRP) flags |= PROT_GROUP_READ;
  if (mode & S_IWGRP) flags |= PROT_GROUP_WRITE;
  if (mode & S_IXGRP) flags |= PROT_GROUP_EXEC;
  if (mode & S_IROTH) flags |= PROT_OTHER_READ;
  if (mode & S_IWOTH) flags |= PROT_OTHER_WRITE;
  if (mode & S_IXOTH) flags |= PROT_OTHER_EXEC;
  return flags;
}

void StatToFileInfoBlock(const struct stat& st, FileInfoBlock* block) {
  // Clears the name and the extra pointers too, so callers fill those in after this call, not
  // before.
  std::memset(block, 0, sizeof *block);
  // Whatever is not a directory, a device or a pipe included, counts as a file.
  block->kind = S_ISDIR(st.st_mode) ? 1 : 0;
  block->size = st.st_size;
  block->times[0] = static_cast<std::uint32_t>(st.st_atime);
  block->times[1] = static_cast<std::uint32_t>(st.st_mtime);
  block->times[2] = static_cast<std::uint32_t>(st.st_ctime);
  block->flags = ModeToProtection(st.st_mode);
}

// Yields local time. The month stays 0..11, while the year becomes a full one: tm_year 124 gives
// 2024.
void TimeToDate(const std::uint32_t* times, DateFields* fields, int index) {
  time_t t = static_cast<time_t>(times[index]);
  struct tm tmv;
  localtime_r(&t, &tmv);
  fields->seconds = tmv.tm_sec;
  fields->minutes = tmv.tm_min;
  fields->hours = tmv.tm_hour;
  fields->day = tmv.tm_mday;
  fields->month = tmv.tm_mon;
  fields->year = tmv.tm_year + 1900;
}

int DateToTime(const DateFields* fields, std::uint32_t* times, int index) {
  struct tm tmv {};
  tmv.tm_sec = fields->seconds;
  tmv.tm_min = fields->minutes;
  tmv.tm_hour = fields->hours;
  tmv.tm_mday = fields->day;
  tmv.tm_mon = fields->month;
  tmv.tm_year = fields->year - 1900;
  // A negative value lets mktime work out whether daylight saving applied on that date. mktime
  // also carries fields that are out of range, so 32 January becomes 1 February.
  tmv.tm_isdst = -1;
  time_t t = mktime(&tmv);
  // On failure times[index] keeps its old value.
  if (t == static_cast<time_t>(-1)) return 0;
  times[index] = static_cast<std::uint32_t>(t);
  return 1;
}

void StatToFileInfo(const struct stat& st, FileAttributes* info) {
  FileInfoBlock block;
  StatToFileInfoBlock(st, &block);
  info->kind = block.kind;
  info->size = block.size;
  info->flags = block.flags | (block.kind ? PROT_DIRECTORY : 0u);
  for (int i = 0; i < 3; ++i) TimeToDate(block.times, &info->dates[i], i);
  info->name[0] = 0;
  info->comment[0] = 0;
}

namespace {

// A lock being made: whatever part of it exists goes back on an early return.
struct PathLockDeleter {
  void operator()(SysPathLock* lock) const { SysUnlock(lock); }
};
using PathLockPtr = std::unique_ptr<SysPathLock, PathLockDeleter>;

}  // namespace

SysPathLock* SysLock(const char* name, int mode) {
  if (mode != 1) {
    PrintOut("QZOS_LOCK_WRITE unsupported.\n");
    return nullptr;
  }
  std::string path = Converted(name);
  struct stat st;
  // stat follows symbolic links, so a link to a directory gives a directory lock.
  if (stat(path.c_str(), &st) != 0) return nullptr;
  PathLockPtr lock(static_cast<SysPathLock*>(MemAlloc(sizeof(SysPathLock), 1)));
  if (!lock) return nullptr;
  // Must be set before the first early return: SysUnlock closes a descriptor of 0 or above, and 0
  // would be standard input.
  lock->fd = -1;
  lock->path = static_cast<char*>(MemAlloc(path.size() + 1, 0));
  if (!lock->path) return nullptr;
  std::memcpy(lock->path, path.c_str(), path.size() + 1);
  if (S_ISDIR(st.st_mode)) {
    lock->dir = opendir(lock->path);
    if (!lock->dir) return nullptr;
  } else {
    // Non-blocking, so that examining a named pipe never waits for a writer.
    lock->fd = ::open(lock->path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (lock->fd < 0) return nullptr;
  }
  return lock.release();
}

// Also runs on a half-built lock when SysLock gives up, so it closes only what was really opened.
void SysUnlock(SysPathLock* lock) {
  if (!lock) return;
  if (lock->dir) closedir(lock->dir);
  if (lock->fd >= 0) ::close(lock->fd);
  MemFree(lock->path);
  MemFree(lock);
}

int SysExamineLock(SysPathLock* lock, FileInfoBlock* block) {
  struct stat st;
  // A file is examined through its descriptor, which still works after a rename; a directory is
  // looked up again by its path.
  int rc = lock->dir ? stat(lock->path, &st) : fstat(lock->fd, &st);
  if (rc != 0) return -1;
  StatToFileInfoBlock(st, block);
  const char* slash = std::strrchr(lock->path, '/');
  // "/home/a" gives "a"; a path that ends in a slash, such as "/", is used whole.
  CopyText(block->name, sizeof block->name, slash && slash[1] ? slash + 1 : lock->path);
  // Borrowed from the lock, so it is valid only until SysUnlock.
  block->extra[2] = lock->path;
  return 0;
}

int SysExamine(SysFile* file, FileInfoBlock* block) {
  struct stat st;
  if (file->stream) {
    if (fstat(fileno(file->stream), &st) != 0) return 0;
  } else {
    // Linked data without a container has no stream to ask, so a regular file with mode 0644
    // stands in.
    std::memset(&st, 0, sizeof st);
    st.st_mode = S_IFREG | 0644;
  }
  StatToFileInfoBlock(st, block);
  // The stream is the whole container here, so its size is replaced by that of the linked part.
  if (file->linked) {
    block->kind = 0;
    block->size = file->size;
  }
  block->extra[2] = file->path;
  return 1;
}

int SysStartScan(SysPathLock* lock, void*) {
  if (!lock->dir) {
    ReportErrorDetail(lock->path);
    return ERR_NOTADIR;
  }
  rewinddir(lock->dir);
  std::size_t n = std::strlen(lock->path);
  // Cut to 4094 bytes so that the slash and the zero still fit in the first 4096; the 256 bytes
  // behind them are for the entry name.
  if (n >= 4096 - 1) n = 4096 - 2;
  std::memcpy(lock->entryPath, lock->path, n);
  // "/tmp" becomes "/tmp/" with dirLength 5, while "/" stays as it is with length 1.
  if (n == 0 || lock->entryPath[n - 1] != '/') lock->entryPath[n++] = '/';
  lock->entryPath[n] = 0;
  lock->dirLength = n;
  return 0;
}

int SysNextEntry(SysPathLock* lock, int, const char** name, int* isDirectory, FileInfoBlock* block) {
  if (!lock->dir) return 0;
  // A started scan has a dirLength of at least 1, so 0 means this is the first call and the scan
  // starts by itself.
  if (lock->dirLength == 0) SysStartScan(lock, nullptr);
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(lock->dir);
    if (!entry) return 0;
    const char* d = entry->d_name;
    if (std::strcmp(d, ".") == 0 || std::strcmp(d, "..") == 0) continue;
    std::size_t len = std::strlen(d);
    // An entry too long for the buffer is skipped rather than cut, since a cut path would name a
    // different file.
    if (lock->dirLength + len + 1 > sizeof lock->entryPath) continue;
    std::memcpy(lock->entryPath + lock->dirLength, d, len + 1);
    struct stat st;
    if (stat(lock->entryPath, &st) != 0) continue;  // cannot be examined
    if (FileNamesLatin1()) {
      // When the conversion has no memory, the entry is still returned, with its UTF-8 name.
      MemPtr<char[]> latin{Utf8ToLatin1Copy(d)};
      CopyText(lock->entryName, sizeof lock->entryName, latin ? latin.get() : d);
    } else {
      CopyText(lock->entryName, sizeof lock->entryName, d);
    }
    if (name) *name = lock->entryName;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
    if (block) {
      StatToFileInfoBlock(st, block);
      CopyText(block->name, sizeof block->name, lock->entryName);
      // This path and `name` are overwritten by the next entry, so a caller that needs them longer
      // must copy them.
      block->extra[2] = lock->entryPath;
    }
    return 1;
  }
}

int SysNameFromLock(SysPathLock* lock, char* buffer, std::size_t size) {
  char resolved[PATH_MAX];
  // When the path no longer resolves, the text stored in the lock is used.
  const char* path = realpath(lock->path, resolved) ? resolved : lock->path;
  if (FileNamesLatin1()) {
    if (MemPtr<char[]> latin{Utf8ToLatin1Copy(path)}) {
      CopyText(buffer, size, latin.get());
      return 1;
    }
  }
  CopyText(buffer, size, path);
  return 1;
}

// Makes one level only: the parent must exist, and a directory that is already there counts as a
// failure. The umask may narrow 0755.
int SysMakeDir(const char* name) { return mkdir(Converted(name).c_str(), 0755) == 0 ? 0 : ERR_CREATEDIR; }

// std::remove also deletes an empty directory.
int SysDeleteFile(const char* name) { return std::remove(Converted(name).c_str()) == 0 ? 1 : 0; }

int SysRename(const char* oldName, const char* newName) {
  return std::rename(Converted(oldName).c_str(), Converted(newName).c_str()) == 0 ? 1 : 0;
}

int SysMove(const char* oldName, const char* newName) {
  std::string from = Converted(oldName);
  std::string to = Converted(newName);
  std::string folder = to;
  std::size_t cut = folder.rfind('/');
  // The target need not exist yet, so its folder is examined instead: "a.txt" gives ".", "/a.txt"
  // gives "/" and "/x/a.txt" gives "/x".
  folder = cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/") : folder.substr(0, cut);
  struct stat a, b;
  if (stat(from.c_str(), &a) != 0 || stat(folder.c_str(), &b) != 0) return ERR_MOVEFILE;
  // rename cannot cross file systems, so this case gets its own code before anything is tried.
  if (a.st_dev != b.st_dev) return ERR_WRONGUSAGE;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : ERR_MOVEFILE;
}

int SysSetProtection(const char* name, std::uint32_t flags) {
  mode_t mode = 0;
  // This flag wins over the single permission bits.
  if (flags & PROT_MODE_0644) {
    mode = 0644;
  } else {
    if (flags & PROT_USER_READ) mode |= 0400;
    if (flags & PROT_USER_WRITE) mode |= 0200;
    if (flags & PROT_USER_EXEC) mode |= 0100;
    if (flags & PROT_GROUP_READ) mode |= 040;
    if (flags & PROT_GROUP_WRITE) mode |= 020;
    if (flags & PROT_GROUP_EXEC) mode |= 010;
    if (flags & PROT_OTHER_READ) mode |= 04;
    if (flags & PROT_OTHER_WRITE) mode |= 02;
    if (flags & PROT_OTHER_EXEC) mode |= 01;
  }
  return chmod(Converted(name).c_str(), mode) == 0 ? 1 : 0;
}

int SysSetFileDate(const char* name, const std::uint32_t times[2]) {
  struct utimbuf buf;
  buf.actime = static_cast<time_t>(times[0]);
  buf.modtime = static_cast<time_t>(times[1]);
  return utime(Converted(name).c_str(), &buf) == 0 ? 1 : 0;
}

int SysSetFileCommentStub(const char*, const char*) { return 0; }

char* ChangeDir(const char* name) {
  char cwd[PATH_MAX];
  // Must be read before chdir, after which the old folder could no longer be found out.
  if (!getcwd(cwd, sizeof cwd)) return nullptr;
  if (chdir(Converted(name).c_str()) != 0) return nullptr;
  char* text = FileNamesLatin1() ? Utf8ToLatin1Copy(cwd) : nullptr;
  if (text) return text;
  std::size_t n = std::strlen(cwd) + 1;
  text = static_cast<char*>(MemAlloc(n, 0));
  if (text) std::memcpy(text, cwd, n);
  return text;
}

// A path is a root when its file system id differs from that of its parent folder, as at a mount
// point. Paths that cannot be resolved or examined count as roots too.
int IsVolumeRoot(const char* path) {
  char resolved[PATH_MAX];
  if (!realpath(Converted(path).c_str(), resolved)) return 1;
  if (std::strcmp(resolved, "/") == 0) return 1;
  std::string parent = resolved;
  std::size_t cut = parent.rfind('/');
  // The parent of "/home" is "/", where cutting at 0 would leave nothing.
  parent = cut == 0 ? std::string("/") : parent.substr(0, cut);
  struct statvfs a, b;
  if (statvfs(resolved, &a) != 0 || statvfs(parent.c_str(), &b) != 0) return 1;
  return a.f_fsid != b.f_fsid ? 1 : 0;
}

void GetVolumeNameStub(const char*, char* buffer, std::size_t size) {
  CopyText(buffer, size, "unimplemented");
}

void GetVolumeInfoStub(const char*, std::int64_t* total, std::int64_t* free, std::int64_t* blockSize) {
  if (total) *total = 0;
  if (free) *free = 0;
  if (blockSize) *blockSize = 0;
}

}  // namespace qz
