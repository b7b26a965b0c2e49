// Path locks, directory scans and the directory, rename, protection and date
// operations of the operating system.
#pragma once

#include "platform/linux/files.h"

#include <dirent.h>
#include <sys/stat.h>

namespace qz {

struct SysPathLock {
  char* path;                  // allocated copy of the full path
  DIR* dir;                    // for directories
  int fd;                      // for regular files, -1 otherwise
  char entryPath[4096 + 256];  // the directory path, then the entry name
  char entryName[256 * 2];     // the entry name in the text mode
  std::size_t dirLength;       // length of the directory path in entryPath
};

// mode must be 1 (read); any other mode prints a notice and fails.
SysPathLock* SysLock(const char* name, int mode);
void SysUnlock(SysPathLock* lock);
int SysExamineLock(SysPathLock* lock, FileInfoBlock* block);  // 0, or -1 when stat fails
int SysExamine(SysFile* file, FileInfoBlock* block);          // 1 on success
// 0, or ERR_NOTADIR with the path as error detail.
int SysStartScan(SysPathLock* lock, void* state);
// 1 while an entry is returned, 0 at the end. `name` points into the lock.
int SysNextEntry(SysPathLock* lock, int flags, const char** name, int* isDirectory, FileInfoBlock* block);
int SysNameFromLock(SysPathLock* lock, char* buffer, std::size_t size);  // 1

int SysMakeDir(const char* name);                                    // 0 or ERR_CREATEDIR
int SysDeleteFile(const char* name);                                 // 1 on success
int SysRename(const char* oldName, const char* newName);             // 1 on success
int SysMove(const char* oldName, const char* newName);               // 0, ERR_MOVEFILE, ERR_WRONGUSAGE
int SysSetProtection(const char* name, std::uint32_t flags);         // 1 on success
int SysSetFileDate(const char* name, const std::uint32_t times[2]);  // {access, modification}; 1 on success
int SysSetFileCommentStub(const char* name, const char* comment);    // 0: comments are not kept
// The previous current folder (allocated, MemFree) or none.
char* ChangeDir(const char* name);
int IsVolumeRoot(const char* path);
void GetVolumeNameStub(const char* path, char* buffer, std::size_t size);
void GetVolumeInfoStub(const char* path, std::int64_t* total, std::int64_t* free, std::int64_t* blockSize);

void StatToFileInfoBlock(const struct stat& st, FileInfoBlock* block);
void StatToFileInfo(const struct stat& st, FileAttributes* info);
std::uint32_t ModeToProtection(mode_t mode);
void TimeToDate(const std::uint32_t* times, DateFields* fields, int index);
int DateToTime(const DateFields* fields, std::uint32_t* times, int index);

}  // namespace qz
