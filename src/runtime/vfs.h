// The virtual file layer: every file the player reads or writes goes through
// it. One handle hides four kinds of storage: a buffer in memory named by a
// ":::memory" descriptor, data linked into the applet named by a ":::chunk"
// name, a file served by a file-adapter plug-in, and an operating-system file.
// Path locks examine files and scan directories the same way.
//
// The layer takes no locks: a handle belongs to one thread at a time.
#pragma once

#include "platform/linux/directories.h"
#include "platform/linux/files.h"
#include "runtime/chunk_names.h"
#include "runtime/vfs_adapter_ops.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qz {

// An in-memory file. Writing grows the allocation in steps of 0x10000 bytes.
struct VfsMemFile {
  unsigned char* data;
  std::int64_t allocated;
  std::int64_t used;
  const char* name;
  char inlineName[8];      // "Unnamed" for ":::memory" descriptors
  std::uint32_t writable;  // writes allowed (the buffer is a MemAlloc block)
  std::uint32_t lent;      // the buffer is lent out: it must not move, so it does not grow
};

constexpr std::int64_t VFS_MEMFILE_STEP = 0x10000;

// ":::memory" descriptors (MemoryFileName, MakeMemoryFileName) and
// ":::chunk" names come from chunk_names.h. A ":::chunkS" name is served from
// the in-memory file that the dos library's string-file resolver answers: the
// string-file record it returns begins with a VfsMemFile.

struct VfsHandle {
  QzPluginInfo* adapter;       // none for built-in files
  void* adapterFile;           // the adapter's handle
  SysFile* sys;                // operating-system file
  std::uint32_t mode;          // adapter mode for adapter files, else the caller's flags
  std::uint32_t adapterFlags;  // set by the adapter at open time
  VfsMemFile* mem;             // memory descriptor or in-memory linked chunk
  void* spare;
  std::int64_t pos;       // inside a memory descriptor
  std::uint32_t ownsMem;  // 1 for ":::memory" handles
  VfsMemFile ownMem;
};

VfsHandle* VfsOpen(const char* name, int mode, const char* loaderList);
int VfsClose(VfsHandle* handle);
const char* VfsAdapterName(VfsHandle* handle);
std::uint32_t VfsAdapterFlags(VfsHandle* handle);
int VfsAdapterFlagBit1(VfsHandle* handle);

std::int64_t VfsRead(VfsHandle* handle, void* buffer, std::int64_t n);
int VfsGetcSlow(VfsHandle* handle);
// 0..255, or -1 at the end. The codecs read byte by byte, so memory files
// and plain buffered OS files are served inline.
inline int VfsGetc(VfsHandle* handle) {
  if (VfsMemFile* m = handle->mem) return handle->pos < m->used ? m->data[handle->pos++] : -1;
  SysFile* f = handle->sys;
  if (f && f->stream && !f->lastWrite && (!f->linked || f->pos < f->size)) {
    int c = getc_unlocked(f->stream);
    if (c == EOF) return -1;
    ++f->pos;  // lastRead is already set whenever lastWrite is clear
    return c;
  }
  return VfsGetcSlow(handle);
}
// Appends the bytes up to the next LF to *line (the LF is consumed, not
// appended): 1 when an LF ended them, 0 at the end of the file, -1 on a
// read error. Memory files and plain OS files are scanned a block at a
// time inside their buffers; other files byte by byte.
int VfsReadLine(VfsHandle* handle, std::string* line);
std::int64_t VfsWrite(VfsHandle* handle, const void* buffer, std::int64_t n);
std::int64_t VfsWriteString(VfsHandle* handle, const char* text);
int VfsPutc(VfsHandle* handle, int byte);
int VfsFlush(VfsHandle* handle);
int VfsEof(VfsHandle* handle);
std::int64_t VfsSeek(VfsHandle* handle, std::int64_t offset, int mode);
std::int64_t VfsGetSize(VfsHandle* handle);
int VfsExamine(VfsHandle* handle, FileInfoBlock* block);

// Byte order, built on VfsGetc/VfsPutc. A read past the end contributes
// 0xFF bytes; callers check VfsEof where it matters.
std::int32_t VfsReadLongBE(VfsHandle* handle);
std::int32_t VfsReadLongLE(VfsHandle* handle);
std::int16_t VfsReadWordBE(VfsHandle* handle);
std::int16_t VfsReadWordLE(VfsHandle* handle);
std::uint16_t VfsReadUWordBE(VfsHandle* handle);
void VfsWriteLongBE(VfsHandle* handle, std::uint32_t value);
void VfsWriteLongLE(VfsHandle* handle, std::uint32_t value);
void VfsWriteWordBE(VfsHandle* handle, std::uint16_t value);
void VfsWriteWordLE(VfsHandle* handle, std::uint16_t value);

// kind, size, flags 15, an empty name, all times 4 November 2002 10:30 local.
void InitFileInfo(FileInfoBlock* block, int kind, std::int64_t size);

struct VfsPathLock {
  QzPluginInfo* dirAdapter;
  QzPluginInfo* fileAdapter;
  void* adapterLock;  // the directory adapter's handle
  SysPathLock* sys;
  char path[1024];
  char entryName[1024];
  AdapterFileInfo info;  // filled by the file adapter's Stat
  std::uint32_t isChunk;
  std::int64_t chunkSize;
  char chunkStoredName[1024];
};

enum VfsLockFlags : int { VFSLOCK_READ = 1, VFSLOCK_DIRADAPTERS = 4 };

VfsPathLock* VfsLock(const char* name, int flags, const char* loaderList);
void VfsUnlock(VfsPathLock* lock);
const char* VfsLockAdapterName(VfsPathLock* lock);
int VfsNameFromLock(VfsPathLock* lock, char* buffer, std::size_t size);  // 1
int VfsExamineLock(VfsPathLock* lock, FileInfoBlock* block);             // 0
int VfsStartScan(VfsPathLock* lock, void* state);                        // 0 or ERR_NOTADIR (path as detail)
// Non-zero while entries remain; `name` stays valid until the next call.
int VfsNextEntry(VfsPathLock* lock, const char** name, int* isDirectory, FileInfoBlock* block);
bool IsAbsolutePath(const char* name);

int VfsCopyFile(const char* source, const char* loaderList, const char* target, VfsHandle* openSource);
// Reads a whole file into a new MemAlloc block with `extra` spare bytes behind
// the data. With an open handle, reading starts at `offset`.
int VfsLoadFile(const char* name, const char* loaderList, VfsHandle* openHandle, std::int64_t offset,
                void** buffer, std::int64_t* size, bool tryAdapters, std::size_t extra);
int VfsGetAttributes(const char* name, FileAttributes* info, bool useAdapters);  // 1 or 0

void InitCrc32Table();
std::uint32_t Crc32Buffer(const void* data, std::int64_t length);

}  // namespace qz
