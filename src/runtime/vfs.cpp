/*
 * Routes each file operation to the storage behind a handle: a file adapter's callbacks, a buffer
 * in memory, or the operating-system layer. VfsOpen makes that choice once, offering the name to
 * adapters first when the mode allows it, and the other handle functions dispatch on which of
 * adapter, mem and sys is set. The byte-order, copy and load helpers are built on those
 * primitives, so they work for each kind of storage. Path locks follow the same pattern for
 * examining names and scanning directories. A handle or lock must be given back through VfsClose
 * or VfsUnlock, which release the underlying object as well as the record.
 */
#include "runtime/vfs.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/catalog.h"
#include "loaders/loader_lists.h"
#include "runtime/errors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace qz {

namespace {

// The step in bytes for copying files, for loading files whose size is unknown, and the upper
// limit for the scratch buffer when seeking by reading.
constexpr std::int64_t kCopyBlock = 16384;

// A text shorter than the prefix is no match, because strncmp stops at its terminator.
bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Copies with truncation and always terminates unless size is 0, when nothing is written. With
// size 8 and length 11, seven bytes are copied and the eighth becomes the terminator. The source
// need not be terminated, which lets VfsLock pass a slice of a longer name.
void CopyText(char* buffer, std::size_t size, const char* text, std::size_t length) {
  if (size == 0) return;
  if (length >= size) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = 0;
}
void CopyText(char* buffer, std::size_t size, const char* text) {
  CopyText(buffer, size, text, std::strlen(text));
}

}  // namespace

namespace {

// The adapters of a capability that an opener with `list` offers a file to,
// in the order they joined; a file linked into the applet goes only to file
// adapters that serve such files.
std::vector<QzPluginInfo*> EligibleAdapters(std::uint32_t capability, const char* list, bool linked) {
  // AdmittedLoaders applies the caller's list; the linked filter below then removes entries in
  // place, so the joining order that decides who is asked first is kept.
  std::vector<QzPluginInfo*> out = AdmittedLoaders(list, capability);
  if (linked)
    std::erase_if(out, [](const QzPluginInfo* a) { return (a->fileAdapterFlags & FILEADAPTER_LINKED) == 0; });
  return out;
}

// An adapter of a calling form this platform does not serve yields 0.
bool Callable(const QzPluginInfo* a) { return a->callKind != QZ_PLUGIN_CALLKIND_FOREIGN; }

// Translates an adapter's record into the layer's own. The time slots differ: the adapter's
// times[1] becomes slot 0, and its times[0] fills slots 1 and 2. VfsGetAttributes uses the same
// mapping when it converts adapter times directly.
void InfoToBlock(const AdapterFileInfo& info, FileInfoBlock* block) {
  std::memset(block, 0, sizeof *block);
  block->kind = info.kind;
  block->size = info.size;
  block->flags = info.flags;
  CopyText(block->name, sizeof block->name, info.name);
  block->times[0] = info.times[1];
  block->times[1] = info.times[0];
  block->times[2] = info.times[0];
  for (int i = 0; i < 3; ++i) block->extra[i] = info.extra[i];
}

std::uint32_t DefaultFileTime() {
  struct tm t {};
  t.tm_year = 2002 - 1900;
  t.tm_mon = 10;
  t.tm_mday = 4;
  t.tm_hour = 10;
  t.tm_min = 30;
  t.tm_isdst = -1;
  return static_cast<std::uint32_t>(mktime(&t));
}

// Must run before each Stat, FStat or NextDirEntry call, so that fields an adapter leaves
// untouched read as zero or as the default time instead of stack garbage or the previous adapter's
// answer.
void PrefillAdapterInfo(AdapterFileInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->times[0] = info->times[1] = DefaultFileTime();
}

// The in-memory file of a ":::chunkS" name, or none (a malformed name, the
// reference -1, or a reference that names no string file).
VfsMemFile* StringChunkFile(const char* name, bool* isStringChunk) {
  void* file = nullptr;
  bool stringChunk = false;
  ChunkNameParts parts;
  parts.stringFile = &file;
  parts.isStringChunk = &stringChunk;
  // The flag is also set from the prefix alone, so a string-chunk name that fails to parse still
  // counts as one. VfsOpen then refuses it instead of trying it as a chunk of a file.
  bool ok = ParseChunkName(name, parts);
  *isStringChunk = stringChunk || std::strncmp(name, ":::chunkS", 9) == 0;
  return ok ? static_cast<VfsMemFile*>(file) : nullptr;
}

// Makes room for `needed` bytes in total, rounding the growth up to whole steps. With 0 allocated
// and 70000 needed, (70000 + 65535) / 65536 gives 2 steps, so 131072 bytes. A request that already
// fits succeeds even for a lent buffer, since nothing moves. On failure the old buffer and its
// contents are unchanged.
bool GrowMemFile(VfsMemFile* m, std::int64_t needed) {
  if (needed <= m->allocated) return true;
  if (m->lent) return false;
  std::int64_t steps = (needed - m->allocated + VFS_MEMFILE_STEP - 1) / VFS_MEMFILE_STEP;
  std::int64_t newSize = m->allocated + steps * VFS_MEMFILE_STEP;
  auto* block = static_cast<unsigned char*>(MemAlloc(static_cast<std::size_t>(newSize), 0));
  if (!block) return false;
  if (m->data && m->used > 0) std::memcpy(block, m->data, static_cast<std::size_t>(m->used));
  // The old block goes only after its used bytes are copied. Pointers into the old data are
  // invalid from here on, which is why a lent buffer is refused above.
  MemFree(m->data);
  m->data = block;
  m->allocated = newSize;
  return true;
}

void ReportDetail(const char* text) { SetErrorDetail(text); }

// Catalog files are read through this layer too (file adapters allowed),
// with the spare bytes behind the data zeroed.
bool LoadCatalogThroughVfs(const char* path, std::size_t spare, char** data, std::size_t* size) {
  void* block = nullptr;
  std::int64_t length = 0;
  // At least one spare byte is requested, so the text ends in a zero and the block is not null
  // even for an empty catalog.
  std::size_t extra = spare ? spare : 1;
  if (VfsLoadFile(path, nullptr, nullptr, 0, &block, &length, true, extra) != 0) return false;
  std::memset(static_cast<char*>(block) + length, 0, extra);
  *data = static_cast<char*>(block);
  *size = static_cast<std::size_t>(length);
  return true;
}

// The Linux layer below cannot reach the runtime: its error details (a
// directory scan of a file) come up through a sink, and the catalogs load
// their files through a loader, both installed here.
[[maybe_unused]] const bool g_platformHooksInstalled = [] {
  // The lambda runs when the variable is initialised, so no explicit start-up call is needed to
  // connect the two hooks.
  SetErrorDetailSink(SetErrorDetail);
  SetCatalogFileLoader(LoadCatalogThroughVfs);
  return true;
}();

// Builds the table for the reflected CRC-32 polynomial, one entry per byte value. For entry 128,
// seven shifts bring the bit down to 1 and the eighth step applies the polynomial, giving
// 0xEDB88320.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

// Works in three stages: resolve the special ":::" names, offer the file to adapters, then fall
// back to memory or the operating system. The handle is held by a MemPtr until release(), so each
// early return frees it. Later code tells the storage kinds apart by null pointers, so the fields
// not set here have to start out as zero.
VfsHandle* VfsOpen(const char* name, int mode, const char* loaderList) {
  if (!name) return nullptr;
  auto h = MemAllocPtr<VfsHandle>(sizeof(VfsHandle), 1);
  if (!h) return nullptr;
  const bool writing = (mode & (FILEMODE_WRITE | FILEMODE_READWRITE)) != 0;
  bool linked = false;
  ChunkRef chunk{};
  bool fileChunk = false;

  if (StartsWith(name, ":::chunk")) {
    linked = true;
    bool stringChunk = false;
    VfsMemFile* m = StringChunkFile(name, &stringChunk);
    if (stringChunk) {
      if (!m) return nullptr;
      // The record belongs to its string file and is shared, not copied: what is written through
      // this handle changes the file that later opens of the name see.
      if (writing && !m->writable) return nullptr;
      h->mem = m;
    } else {
      // A chunk lying in a container file has no memory behind it. Its parsed position is kept for
      // the adapter tags, and without an adapter the full name goes to SysOpen.
      if (!ParseChunkRef(name, &chunk)) return nullptr;
      fileChunk = true;
    }
  } else if (StartsWith(name, ":::memory")) {
    const MemoryFileName* d = FindMemoryFileName(name);
    // Descriptors are read-only. The const_cast below relies on this: the embedded record's
    // writable field is never set, so VfsWrite refuses to touch the caller's data.
    if (writing || d == nullptr) return nullptr;
    h->ownMem.data = static_cast<unsigned char*>(const_cast<void*>(d->data));
    h->ownMem.allocated = static_cast<std::int64_t>(d->size);
    h->ownMem.used = static_cast<std::int64_t>(d->size);
    // Eight bytes include the terminator and fill inlineName exactly. From here the handle points
    // into itself, through name and mem, so a VfsHandle must not be copied or moved by value.
    std::memcpy(h->ownMem.inlineName, "Unnamed", 8);
    h->ownMem.name = h->ownMem.inlineName;
    h->mem = &h->ownMem;
    h->ownsMem = 1;
    linked = true;
  }

  if (mode & FILEMODE_ADAPTERS) {
    // Adapters take a single mode number: 1 for writing, 2 for read-write and 4 for reading.
    // Writing wins if both write flags are set.
    int adapterMode = (mode & FILEMODE_WRITE) ? 1 : (mode & FILEMODE_READWRITE) ? 2 : 4;
    MemPtr<char[]> latin;
    if (!h->ownsMem && (mode & FILEMODE_LATIN1NAME)) latin.reset(Utf8ToLatin1Copy(name));
    // A memory descriptor is offered under a neutral name, as its real one only encodes the
    // buffer. If the Latin-1 copy is null, the original name is offered. The copy lives outside
    // the loop because each adapter is given it.
    const char* offered = h->ownsMem ? "Unnamed" : latin ? latin.get() : name;
    // Six entries are enough: the flags tag, at most three describing linked data, and the end
    // tag.
    AdapterTag tags[6] = {};
    int t = 0;
    tags[t++] = MakeAdapterTag(ADAPTERTAG_FLAGS_OUT, reinterpret_cast<std::uintptr_t>(&h->adapterFlags));
    for (QzPluginInfo* a : EligibleAdapters(QZ_PLUGINCAPS_FILEADAPTER, loaderList, linked)) {
      if (!a->fileAdapter.FOpen || !Callable(a)) continue;
      // Each attempt restarts behind the flags tag, so the tag list is rebuilt from the same point
      // for each adapter.
      int n = t;
      if (linked && h->mem) {
        tags[n++] = MakeAdapterTag(ADAPTERTAG_LINKED_DATA, reinterpret_cast<std::uintptr_t>(h->mem->data));
        tags[n++] = MakeAdapterTag(ADAPTERTAG_LINKED_SIZE, static_cast<std::uintptr_t>(h->mem->used));
      } else if (fileChunk) {
        tags[n++] =
            MakeAdapterTag(ADAPTERTAG_CONTAINER_PATH, reinterpret_cast<std::uintptr_t>(chunk.container));
        tags[n++] = MakeAdapterTag(ADAPTERTAG_CONTAINER_OFFSET, static_cast<std::uintptr_t>(chunk.offset));
        tags[n++] = MakeAdapterTag(ADAPTERTAG_LINKED_SIZE, static_cast<std::uintptr_t>(chunk.size));
      }
      tags[n] = MakeAdapterTag(ADAPTERTAG_END, 0);
      // The adapter writes its flags through the tag's pointer. Clearing them first keeps what a
      // declining adapter wrote from sticking to the next one.
      h->adapterFlags = 0;
      if (void* file = a->fileAdapter.FOpen(offered, adapterMode, tags)) {
        h->adapter = a;
        h->adapterFile = file;
        // The seek-by-reading and ISO-8859-1 bits stay with the adapter mode.
        h->mode =
            static_cast<std::uint32_t>(adapterMode | (mode & (FILEMODE_SEEKREAD | FILEMODE_LATIN1NAME)));
        // VfsGetc and VfsReadLine test mem before the adapter, so a leftover pointer would make
        // them read the raw bytes instead of the adapter's output.
        h->mem = nullptr;
        h->ownsMem = 0;
        return h.release();
      }
    }
    h->adapterFlags = 0;
  }

  h->mode = static_cast<std::uint32_t>(mode);
  // Memory-backed files open here whatever the loader list says; the "inbuilt" test below guards
  // only the operating-system route.
  if (h->mem) return h.release();
  if (!MatchLoaderSpec(loaderList, "inbuilt", true)) return nullptr;
  h->sys = SysOpen(name, mode);
  if (!h->sys) return nullptr;
  return h.release();
}

// Memory handles free only the handle record: the bytes belong to the descriptor's creator or to
// the string file. Closing null gives 0, closing a memory file gives 1, and other results come
// from the adapter or the system layer.
int VfsClose(VfsHandle* h) {
  if (!h) return 0;
  int result;
  if (h->adapter)
    result = Callable(h->adapter) && h->adapter->fileAdapter.FClose
                 ? h->adapter->fileAdapter.FClose(h->adapterFile)
                 : 0;
  else if (h->mem)
    result = 1;
  else
    result = SysClose(h->sys);
  MemFree(h);
  return result;
}

const char* VfsAdapterName(VfsHandle* h) { return h && h->adapter ? PluginModuleName(h->adapter) : nullptr; }
std::uint32_t VfsAdapterFlags(VfsHandle* h) { return h ? h->adapterFlags : 0; }
int VfsAdapterFlagBit1(VfsHandle* h) { return h && (h->adapterFlags & ADAPTERFILE_NOSEEK) ? 1 : 0; }

// May return fewer bytes than asked for. For memory files the count is cut to what is left, so
// with 100 bytes used and the position at 90, a request for 20 yields 10 and the next one yields
// 0.
std::int64_t VfsRead(VfsHandle* h, void* buffer, std::int64_t n) {
  if (n <= 0) return 0;
  if (h->adapter)
    return Callable(h->adapter) && h->adapter->fileAdapter.FRead
               ? h->adapter->fileAdapter.FRead(h->adapterFile, buffer, n)
               : 0;
  if (h->mem) {
    std::int64_t left = h->mem->used - h->pos;
    if (left <= 0) return 0;
    if (n > left) n = left;
    std::memcpy(buffer, h->mem->data + h->pos, static_cast<std::size_t>(n));
    h->pos += n;
    return n;
  }
  return SysRead(h->sys, buffer, n);
}

// The fallback of the inline VfsGetc, reached by adapter files and by system files that its fast
// path does not accept, such as those last written to.
int VfsGetcSlow(VfsHandle* h) {
  if (h->mem) return h->pos < h->mem->used ? h->mem->data[h->pos++] : -1;
  if (h->adapter)
    return Callable(h->adapter) && h->adapter->fileAdapter.FGetC
               ? h->adapter->fileAdapter.FGetC(h->adapterFile)
               : -1;
  return SysGetc(h->sys);
}

// Text is appended to what *line already holds, so callers clear it between lines. A last line
// without an LF is delivered together with result 0, so the caller has to look at the text before
// treating 0 as nothing read.
int VfsReadLine(VfsHandle* h, std::string* line) {
  if (VfsMemFile* m = h->mem) {
    if (h->pos >= m->used) return 0;
    const unsigned char* start = m->data + h->pos;
    const auto available = static_cast<std::size_t>(m->used - h->pos);
    const auto* lf = static_cast<const unsigned char*>(std::memchr(start, '\n', available));
    const std::size_t n = lf ? static_cast<std::size_t>(lf - start) : available;
    line->append(reinterpret_cast<const char*>(start), n);
    h->pos += static_cast<std::int64_t>(n) + (lf ? 1 : 0);
    return lf ? 1 : 0;
  }
  // Linked files are kept out of the buffered scan because their stream runs on past the chunk;
  // the scan checks no size limit.
  SysFile* f = h->sys;
  // (After a write the stream is repositioned by the first byte read.)
  if (!h->adapter && f && f->stream && !f->linked && !f->lastWrite) {
    // The bytes are taken without passing through SysRead, so the direction flag has to be set
    // here.
    f->lastRead = 1;
    FILE* stream = f->stream;
    for (;;) {
      // The bytes the stream has buffered are scanned where they lie (the
      // C library's read pointers); a getc refills the buffer.
      char* start = stream->_IO_read_ptr;
      const std::size_t available = start < stream->_IO_read_end ? stream->_IO_read_end - start : 0;
      const auto* lf = static_cast<const char*>(available ? std::memchr(start, '\n', available) : nullptr);
      const std::size_t n = lf ? static_cast<std::size_t>(lf - start) : available;
      line->append(start, n);
      const std::size_t used = n + (lf ? 1 : 0);
      // The stream's read pointer and the recorded position must advance by the same amount, LF
      // included, or later position-based calls would disagree with the stream.
      stream->_IO_read_ptr += used;
      f->pos += static_cast<std::int64_t>(used);
      if (lf) return 1;
      // The buffer is used up here. getc refills it and hands back its first byte, which may
      // itself be the LF, so it is tested before the scan resumes.
      const int c = getc_unlocked(stream);
      if (c == EOF) return ferror(stream) ? -1 : 0;
      ++f->pos;
      if (c == '\n') return 1;
      line->push_back(static_cast<char>(c));
    }
  }
  for (;;) {
    const int c = VfsGetc(h);
    if (c < 0) return VfsEof(h) ? 0 : -1;
    if (c == '\n') return 1;
    line->push_back(static_cast<char>(c));
  }
}

// Writing to memory is all or nothing: a read-only file, an overflowing end position or a failed
// growth returns 0 with the file unchanged.
std::int64_t VfsWrite(VfsHandle* h, const void* buffer, std::int64_t n) {
  if (n <= 0) return 0;
  if (h->adapter)
    return Callable(h->adapter) && h->adapter->fileAdapter.FWrite
               ? h->adapter->fileAdapter.FWrite(h->adapterFile, buffer, n)
               : 0;
  if (h->mem) {
    VfsMemFile* m = h->mem;
    if (!m->writable) return 0;
    if (n > std::numeric_limits<std::int64_t>::max() - h->pos) return 0;
    if (!GrowMemFile(m, h->pos + n)) return 0;
    std::memcpy(m->data + h->pos, buffer, static_cast<std::size_t>(n));
    h->pos += n;
    // The length grows only when the write ends behind the old end. With 100 bytes used, 20 bytes
    // written at 90 make it 110, while 20 written at 10 leave it at 100.
    if (h->pos > m->used) m->used = h->pos;
    return n;
  }
  return SysWrite(h->sys, buffer, n);
}

std::int64_t VfsWriteString(VfsHandle* h, const char* text) {
  return VfsWrite(h, text, static_cast<std::int64_t>(std::strlen(text)));
}

// Returns the byte written or -1. Memory files go through VfsWrite so that the permission and
// growth rules apply here too.
int VfsPutc(VfsHandle* h, int byte) {
  if (h->adapter)
    return Callable(h->adapter) && h->adapter->fileAdapter.FPutC
               ? h->adapter->fileAdapter.FPutC(h->adapterFile, byte)
               : -1;
  if (h->mem) {
    unsigned char b = static_cast<unsigned char>(byte);
    return VfsWrite(h, &b, 1) == 1 ? b : -1;
  }
  return SysPutc(h->sys, byte);
}

int VfsFlush(VfsHandle* h) {
  if (h->adapter)
    return Callable(h->adapter) && h->adapter->fileAdapter.FFlush
               ? h->adapter->fileAdapter.FFlush(h->adapterFile)
               : 0;
  if (h->mem) return 1;
  return SysFlush(h->sys);
}

int VfsEof(VfsHandle* h) {
  if (h->adapter)
    return Callable(h->adapter) && h->adapter->fileAdapter.FEof ? h->adapter->fileAdapter.FEof(h->adapterFile)
                                                                : 0;
  // True as soon as the position reaches the end, without a failed read first.
  if (h->mem) return h->pos >= h->mem->used ? 1 : 0;
  return SysEof(h->sys);
}

// Returns the position before the move, not the new one, or a negative value on failure. An
// adapter without FSeek yields 0.
std::int64_t VfsSeek(VfsHandle* h, std::int64_t offset, int mode) {
  if (h->adapter) {
    QzPluginInfo* a = h->adapter;
    if (!Callable(a) || !a->fileAdapter.FSeek) return 0;
    // Adapters that cannot seek still get two requests passed on: going back to the start, and a
    // zero move from the current position, which serves to ask where the file stands.
    bool plainRewind = offset == 0 && (mode == SEEK_FROM_CURRENT || mode == SEEK_FROM_START);
    if (!(h->adapterFlags & ADAPTERFILE_NOSEEK) || plainRewind)
      return a->fileAdapter.FSeek(h->adapterFile, offset, mode);
    // No random access: reach the target by reading.
    if (mode == SEEK_FROM_END || !(h->mode & FILEMODE_SEEKREAD)) return -1;
    std::int64_t current = a->fileAdapter.FSeek(h->adapterFile, 0, SEEK_FROM_CURRENT);
    if (current < 0) return -1;
    // Forward targets need only the difference, backward ones a restart. From position 1000, an
    // offset of +500 reads 500 bytes; an offset of -400 gives target 600, so the file is rewound
    // and 600 bytes are read.
    std::int64_t target = mode == SEEK_FROM_START ? offset : current + offset;
    if (target < 0) return -1;
    std::int64_t toRead;
    if (target < current) {
      a->fileAdapter.FSeek(h->adapterFile, 0, SEEK_FROM_START);
      toRead = target;
    } else {
      toRead = target - current;
    }
    if (toRead > 0) {
      std::int64_t chunk = std::min<std::int64_t>(toRead, kCopyBlock);
      MemPtr<unsigned char[]> scratch = MemAllocPtr<unsigned char[]>(static_cast<std::size_t>(chunk), 0);
      if (!scratch) return -1;
      // The data is read only to be discarded. A distance of 40000 takes reads of 16384, 16384 and
      // 7232; a short read means the target lies out of reach and fails the seek.
      while (toRead > 0) {
        std::int64_t n = std::min(toRead, chunk);
        if (!a->fileAdapter.FRead || a->fileAdapter.FRead(h->adapterFile, scratch.get(), n) != n) return -1;
        toRead -= n;
      }
    }
    return current;
  }
  if (h->mem) {
    std::int64_t old = h->pos;
    std::int64_t target;
    switch (mode) {
      case SEEK_FROM_START: target = offset; break;
      case SEEK_FROM_CURRENT: target = h->pos + offset; break;
      case SEEK_FROM_END: target = h->mem->used + offset; break;
      default: return -1;
    }
    // Clamping keeps the position within 0..used, which the pointer arithmetic in VfsRead and
    // VfsWrite depends on. With 100 bytes used, seeking to 500 lands on 100, and -30 from the end
    // lands on 70.
    h->pos = std::clamp<std::int64_t>(target, 0, h->mem->used);
    return old;
  }
  return SysSeek(h->sys, offset, mode);
}

void InitFileInfo(FileInfoBlock* block, int kind, std::int64_t size) {
  std::memset(block, 0, sizeof *block);
  block->kind = kind;
  block->size = size;
  block->flags = 15;
  std::uint32_t t = DefaultFileTime();
  block->times[0] = block->times[1] = block->times[2] = t;
}

// Returns 1 on success for adapter and memory files, unlike VfsExamineLock, whose result is 0.
int VfsExamine(VfsHandle* h, FileInfoBlock* block) {
  if (h->adapter) {
    if (!Callable(h->adapter) || !h->adapter->fileAdapter.FStat) return 0;
    AdapterFileInfo info;
    PrefillAdapterInfo(&info);
    AdapterTag end[1] = {MakeAdapterTag(ADAPTERTAG_END, 0)};
    if (!h->adapter->fileAdapter.FStat(h->adapterFile, &info, end)) return 0;
    InfoToBlock(info, block);
    return 1;
  }
  if (h->mem) {
    InitFileInfo(block, 0, h->mem->used);
    CopyText(block->name, sizeof block->name, h->mem->name ? h->mem->name : "Unnamed");
    return 1;
  }
  return SysExamine(h->sys, block);
}

// An adapter that cannot describe its file counts as size 0. A negative size is passed on as it
// is; VfsCopyFile and VfsLoadFile take it as unknown and read until the end.
std::int64_t VfsGetSize(VfsHandle* h) {
  if (h->adapter) {
    FileInfoBlock block;
    return VfsExamine(h, &block) ? block.size : 0;
  }
  if (h->mem) return h->mem->used;
  return SysGetSize(h->sys);
}

std::int32_t VfsReadLongBE(VfsHandle* h) {
  std::uint32_t v = 0;
  // The mask keeps the -1 of a read past the end from spreading into the higher bits. Bytes 12 34
  // 56 78 in hexadecimal give 0x12345678.
  for (int i = 0; i < 4; ++i) v = (v << 8) | (static_cast<std::uint32_t>(VfsGetc(h)) & 0xFF);
  return static_cast<std::int32_t>(v);
}
std::int32_t VfsReadLongLE(VfsHandle* h) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= (static_cast<std::uint32_t>(VfsGetc(h)) & 0xFF) << (8 * i);
  return static_cast<std::int32_t>(v);
}
std::uint16_t VfsReadUWordBE(VfsHandle* h) {
  // The two reads are separate statements because the operands of one expression could be
  // evaluated in either order, swapping the bytes.
  std::uint32_t hi = static_cast<std::uint32_t>(VfsGetc(h)) & 0xFF;
  std::uint32_t lo = static_cast<std::uint32_t>(VfsGetc(h)) & 0xFF;
  return static_cast<std::uint16_t>((hi << 8) | lo);
}
// Reinterprets the unsigned value, so bytes FF FE give -2.
std::int16_t VfsReadWordBE(VfsHandle* h) { return static_cast<std::int16_t>(VfsReadUWordBE(h)); }
std::int16_t VfsReadWordLE(VfsHandle* h) {
  std::uint32_t lo = static_cast<std::uint32_t>(VfsGetc(h)) & 0xFF;
  std::uint32_t hi = static_cast<std::uint32_t>(VfsGetc(h)) & 0xFF;
  return static_cast<std::int16_t>((hi << 8) | lo);
}
void VfsWriteLongBE(VfsHandle* h, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) VfsPutc(h, static_cast<int>((v >> (8 * i)) & 0xFF));
}
void VfsWriteLongLE(VfsHandle* h, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) VfsPutc(h, static_cast<int>((v >> (8 * i)) & 0xFF));
}
void VfsWriteWordBE(VfsHandle* h, std::uint16_t v) {
  VfsPutc(h, v >> 8);
  VfsPutc(h, v & 0xFF);
}
void VfsWriteWordLE(VfsHandle* h, std::uint16_t v) {
  VfsPutc(h, v & 0xFF);
  VfsPutc(h, v >> 8);
}

// ---- path locks ----

bool IsAbsolutePath(const char* name) { return name && name[0] == '/'; }

// Asks directory adapters first if the flag is set, then file adapters, then the built-in
// handling. Exactly one of these serves a successful lock, and the other lock functions find out
// which from the fields set here. As in VfsOpen, the MemPtr frees the lock on each failing return.
VfsPathLock* VfsLock(const char* name, int flags, const char* loaderList) {
  if (!name) return nullptr;
  auto lock = MemAllocPtr<VfsPathLock>(sizeof(VfsPathLock), 1);
  if (!lock) return nullptr;
  const bool chunkName = StartsWith(name, ":::chunk");
  bool served = false;

  if ((flags & VFSLOCK_DIRADAPTERS) && !chunkName) {
    for (QzPluginInfo* a : EligibleAdapters(QZ_PLUGINCAPS_DIRADAPTER, loaderList, false)) {
      if (!a->fileAdapter.OpenDir || !Callable(a)) continue;
      if (void* d = a->fileAdapter.OpenDir(name, 0, nullptr)) {
        lock->dirAdapter = a;
        lock->adapterLock = d;
        served = true;
        break;
      }
    }
  }
  if (!served) {
    for (QzPluginInfo* a : EligibleAdapters(QZ_PLUGINCAPS_FILEADAPTER, loaderList, chunkName)) {
      if (!a->fileAdapter.Stat || !Callable(a)) continue;
      // Reset for each candidate, since the record is kept in the lock and a refusing adapter may
      // have partly filled it.
      PrefillAdapterInfo(&lock->info);
      if (a->fileAdapter.Stat(name, 0, &lock->info, nullptr)) {
        lock->fileAdapter = a;
        served = true;
        break;
      }
    }
  }
  if (!served) {
    if (chunkName) {
      ChunkRef ref;
      bool stringChunk = false;
      VfsMemFile* m = StringChunkFile(name, &stringChunk);
      if (!stringChunk && ParseChunkRef(name, &ref)) {
        lock->chunkSize = ref.size;
        CopyText(lock->chunkStoredName, sizeof lock->chunkStoredName, ref.storedName, ref.storedNameLength);
      } else if (stringChunk) {
        if (!m) return nullptr;
        lock->chunkSize = m->used;
        // The stored name is the text between the first '*' and the next '?', or up to the end of
        // the name if no '?' follows. A name without '*' leaves the stored name empty.
        const char* star = std::strchr(name, '*');
        const char* q = star ? std::strchr(star, '?') : nullptr;
        if (star)
          CopyText(lock->chunkStoredName, sizeof lock->chunkStoredName, star + 1,
                   q ? static_cast<std::size_t>(q - star - 1) : std::strlen(star + 1));
      } else {
        return nullptr;
      }
      lock->isChunk = 1;
    } else if (MatchLoaderSpec(loaderList, "inbuilt", true)) {
      lock->sys = SysLock(name, flags & ~VFSLOCK_DIRADAPTERS);
      if (!lock->sys) return nullptr;
    } else {
      return nullptr;
    }
  }
  CopyText(lock->path, sizeof lock->path, name);
  return lock.release();
}

void VfsUnlock(VfsPathLock* lock) {
  if (!lock) return;
  // Only directory adapters hold something open. A file adapter's Stat result was copied into the
  // lock, so there is nothing to give back for it.
  if (lock->dirAdapter && lock->adapterLock && Callable(lock->dirAdapter) &&
      lock->dirAdapter->fileAdapter.CloseDir)
    lock->dirAdapter->fileAdapter.CloseDir(lock->adapterLock);
  if (lock->sys) SysUnlock(lock->sys);
  MemFree(lock);
}

const char* VfsLockAdapterName(VfsPathLock* lock) {
  if (lock->dirAdapter) return PluginModuleName(lock->dirAdapter);
  if (lock->fileAdapter) return PluginModuleName(lock->fileAdapter);
  return nullptr;
}

int VfsNameFromLock(VfsPathLock* lock, char* buffer, std::size_t size) {
  if (lock->sys) return SysNameFromLock(lock->sys, buffer, size);
  // A linked file reports itself as lying in the current folder.
  if (lock->isChunk && ChunkPathName(lock->path, buffer, size)) return 1;
  CopyText(buffer, size, lock->path);
  return 1;
}

int VfsExamineLock(VfsPathLock* lock, FileInfoBlock* block) {
  if (lock->fileAdapter) {
    InfoToBlock(lock->info, block);
  } else if (lock->dirAdapter) {
    InitFileInfo(block, 1, 0);
  } else if (lock->sys) {
    // A system lock that cannot be examined is reported as an empty plain file, so the block is
    // filled in this case too.
    if (SysExamineLock(lock->sys, block) != 0) InitFileInfo(block, 0, 0);
  } else {
    InitFileInfo(block, 0, lock->chunkSize);
    CopyText(block->name, sizeof block->name, lock->chunkStoredName);
  }
  return 0;
}

int VfsStartScan(VfsPathLock* lock, void* state) {
  // OpenDir in VfsLock already started the scan, so the first VfsNextEntry can follow directly.
  if (lock->dirAdapter) return 0;
  if (lock->sys) return SysStartScan(lock->sys, state);
  ReportDetail(lock->path);
  return ERR_NOTADIR;
}

int VfsNextEntry(VfsPathLock* lock, const char** name, int* isDirectory, FileInfoBlock* block) {
  if (lock->dirAdapter) {
    if (!Callable(lock->dirAdapter) || !lock->dirAdapter->fileAdapter.NextDirEntry) return 0;
    AdapterFileInfo info;
    PrefillAdapterInfo(&info);
    if (!lock->dirAdapter->fileAdapter.NextDirEntry(lock->adapterLock, &info, nullptr)) return 0;
    // The name is copied into the lock because `info` ends with this call while the caller keeps
    // using the returned pointer.
    CopyText(lock->entryName, sizeof lock->entryName, info.name);
    if (name) *name = lock->entryName;
    if (isDirectory) *isDirectory = info.kind == 1 ? 1 : 0;
    if (block) InfoToBlock(info, block);
    return 1;
  }
  if (lock->sys) return SysNextEntry(lock->sys, 0, name, isDirectory, block);
  return 0;
}

// ---- whole files ----

int VfsCopyFile(const char* source, const char* loaderList, const char* target, VfsHandle* openSource) {
  MemPtr<unsigned char[]> block = MemAllocPtr<unsigned char[]>(kCopyBlock, 0);
  if (!block) return ERR_MEM;
  unsigned char* buffer = block.get();
  VfsHandle* src = openSource;
  if (src) {
    // A handle supplied by the caller is copied from its start, whatever its position, and stays
    // open afterwards.
    VfsSeek(src, 0, SEEK_FROM_START);
  } else {
    src = VfsOpen(source, FILEMODE_READ | FILEMODE_ADAPTERS, loaderList);
    if (!src) {
      ReportDetail(source);
      return ERR_READFILE;
    }
  }
  int result = 0;
  // The target is opened without adapters, so the bytes are written as they were read.
  VfsHandle* dst = VfsOpen(target, FILEMODE_WRITE, nullptr);
  if (!dst) {
    ReportDetail(target);
    result = ERR_WRITEFILE;
  } else {
    std::int64_t size = VfsGetSize(src);
    // With a known size, each read must deliver its full share, and a short one is an error. With
    // a negative size, the loop below runs until a short read, and VfsEof decides whether that was
    // the end or a failure.
    if (size >= 0) {
      std::int64_t left = size;
      while (left > 0 && !result) {
        std::int64_t n = std::min(left, kCopyBlock);
        if (VfsRead(src, buffer, n) != n)
          result = ERR_READ;
        else if (VfsWrite(dst, buffer, n) != n)
          result = ERR_WRITE;
        left -= n;
      }
    } else {
      for (;;) {
        std::int64_t got = VfsRead(src, buffer, kCopyBlock);
        if (got < kCopyBlock && !VfsEof(src)) {
          result = ERR_READ;
          break;
        }
        // The final partial block is written before the loop ends on it.
        if (got > 0 && VfsWrite(dst, buffer, got) != got) {
          result = ERR_WRITE;
          break;
        }
        if (got < kCopyBlock) break;
      }
    }
    VfsClose(dst);
  }
  if (!openSource) VfsClose(src);
  return result;
}

int VfsLoadFile(const char* name, const char* loaderList, VfsHandle* openHandle, std::int64_t offset,
                void** buffer, std::int64_t* size, bool tryAdapters, std::size_t extra) {
  *buffer = nullptr;
  *size = 0;
  VfsHandle* h = openHandle;
  if (h) {
    VfsSeek(h, offset, SEEK_FROM_START);
  } else {
    // Without tryAdapters the file is read raw, and the loader list then only decides whether
    // built-in access is allowed.
    h = VfsOpen(name, tryAdapters ? (FILEMODE_READ | FILEMODE_ADAPTERS) : FILEMODE_READ, loaderList);
    if (!h) {
      ReportDetail(name);
      return ERR_READFILE;
    }
  }
  int result = 0;
  std::int64_t total = VfsGetSize(h);
  if (total >= 0) {
    // An offset behind the end is pulled back to it, so nothing is left to read. With 300 bytes in
    // total, offset 100 wants 200 bytes and offset 400 wants 0.
    std::int64_t start = openHandle ? std::min(offset, total) : 0;
    std::int64_t want = total - start;
    if (want < 0) want = 0;
    // The block holds the data and the caller's spare bytes; refuse sizes
    // whose sum does not fit.
    if (static_cast<std::uint64_t>(want) > std::numeric_limits<std::size_t>::max() - extra) {
      result = ERR_MEM;
    } else {
      std::size_t bytes = static_cast<std::size_t>(want) + extra;
      MemPtr<unsigned char[]> block = MemAllocPtr<unsigned char[]>(bytes, 0);
      // Zero bytes with no spare is a success with a null buffer, so null alone does not signal an
      // error; the return code does.
      if (bytes && !block)
        result = ERR_MEM;
      else if (VfsRead(h, block.get(), want) != want) {
        result = ERR_READ;
      } else {
        *buffer = block.release();
        *size = want;
      }
    }
  } else {
    // The size is unknown, so the data is collected in a growing vector first. A file of exactly
    // one block needs a second read, which returns 0 and ends the loop.
    std::vector<unsigned char> data;
    for (;;) {
      std::size_t at = data.size();
      data.resize(at + kCopyBlock);
      std::int64_t got = VfsRead(h, data.data() + at, kCopyBlock);
      if (got < 0) got = 0;
      data.resize(at + static_cast<std::size_t>(got));
      if (got < kCopyBlock) break;
    }
    if (!VfsEof(h)) {
      result = ERR_READ;
    } else if (data.size() > std::numeric_limits<std::size_t>::max() - extra) {
      result = ERR_MEM;
    } else {
      std::size_t bytes = data.size() + extra;
      // The caller receives a MemAlloc block in both branches, so the vector's content is copied
      // over instead of being handed out.
      void* block = bytes ? MemAlloc(bytes, 0) : nullptr;
      if (bytes && !block) {
        result = ERR_MEM;
      } else {
        if (!data.empty()) std::memcpy(block, data.data(), data.size());
        *buffer = block;
        *size = static_cast<std::int64_t>(data.size());
      }
    }
  }
  if (!openHandle) VfsClose(h);
  return result;
}

int VfsGetAttributes(const char* name, FileAttributes* info, bool useAdapters) {
  std::memset(info, 0, sizeof *info);
  if (useAdapters) {
    // The first adapter whose Stat accepts the name supplies the answer; if none does, the path
    // lock below is tried.
    for (LoaderListNode* n = GetAdapterList(QZ_PLUGINCAPS_FILEADAPTER); n; n = n->next) {
      QzPluginInfo* a = n->info;
      if (!LoaderTakesPart(a, nullptr, QZ_PLUGINCAPS_FILEADAPTER, false) || !a->fileAdapter.Stat ||
          !Callable(a))
        continue;
      AdapterFileInfo ai;
      PrefillAdapterInfo(&ai);
      if (!a->fileAdapter.Stat(name, 0, &ai, nullptr)) continue;
      info->kind = ai.kind;
      info->size = ai.size;
      // Directories, kind 1, are also marked in the flags, so callers can test either field. The
      // lock route below does the same.
      info->flags = ai.flags | (ai.kind == 1 ? PROT_DIRECTORY : 0u);
      TimeToDate(ai.times, &info->dates[0], 1);
      TimeToDate(ai.times, &info->dates[1], 0);
      TimeToDate(ai.times, &info->dates[2], 0);
      CopyText(info->name, sizeof info->name, ai.name);
      return 1;
    }
  }
  VfsPathLock* lock = VfsLock(name, VFSLOCK_READ, nullptr);
  if (!lock) return 0;
  FileInfoBlock block;
  VfsExamineLock(lock, &block);
  // The block is a separate copy, so the lock can go before its fields are used.
  VfsUnlock(lock);
  info->kind = block.kind;
  info->size = block.size;
  info->flags = block.flags | (block.kind == 1 ? PROT_DIRECTORY : 0u);
  for (int i = 0; i < 3; ++i) TimeToDate(block.times, &info->dates[i], i);
  CopyText(info->name, sizeof info->name, block.name);
  return 1;
}

// ---- checksums ----

void InitCrc32Table() {
  // The table is built at compile time; kept for the start-up sequence.
}

// Starts from all ones and inverts at the end, as the usual CRC-32 does. Empty or negative lengths
// give 0. The result is not a running value: passing a file in pieces gives separate checksums,
// not one for the whole.
std::uint32_t Crc32Buffer(const void* data, std::int64_t length) {
  if (length < 1) return 0;
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::int64_t i = 0; i < length; ++i) c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace qz
