// Virtual files: a slice of another file under a ":::chunk" name, and
// script strings under ":::chunkS" names whose data is the string's own
// bytes (kept alive by a registry reference, read-only) or a copy of them
// (writable and growable). The file layer reaches a string file through the
// resolver, which answers only the records of this library's list.
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "base/memory.h"
#include "libs/dos/dos.h"
#include "libs/dos/dos_command_handlers.h"
#include "libs/dos/dos_state.h"
#include "runtime/arg_readers.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"

namespace qz {

struct StringVirtualFile {
  VfsMemFile mem;  // first: the file layer reads the record as this
  StringVirtualFile* next;
  int stringRef;  // the script string used in place, -1 for a copy
  int selfRef;    // the record as a light userdata, named in the chunk name
  std::string name;
  int lentCount;  // memory blocks over the bytes
};

namespace {

constexpr std::int64_t kEmptyCopyBlock = 65536;

StringVirtualFile* FindByReference(int reference) {
  for (StringVirtualFile* f = DosLib().stringFiles; f; f = f->next) {
    if (f->selfRef == reference) return f;
  }
  return nullptr;
}

void* ResolveStringFile(int reference, std::uint64_t* size) {
  StringVirtualFile* file = FindByReference(reference);
  if (!file) return nullptr;
  *size = static_cast<std::uint64_t>(file->mem.used);
  return file;
}

void Free(VmState* state, StringVirtualFile* file) {
  if (file->stringRef >= 0) {
    VmUnref(state, VM_REGISTRYINDEX, file->stringRef);
  } else {
    // A copy's block is the record's own (writes may have replaced it).
    MemFree(file->mem.data);
  }
  VmUnref(state, VM_REGISTRYINDEX, file->selfRef);
  delete file;
}

// Stored names end at "?" in a chunk name: such a name could not be read
// back.
int CheckVirtualName(const char* name) {
  return name[0] == '\0' || std::strchr(name, '?') ? ERR_WRONGUSAGE : 0;
}

}  // namespace

void OpenDosStringFiles() { SetStringFileResolver(ResolveStringFile); }

void FreeDosStringFiles(VmState* state) {
  SetStringFileResolver(nullptr);
  while (StringVirtualFile* file = DosLib().stringFiles) {
    DosLib().stringFiles = file->next;
    Free(state, file);
  }
}

int CmdDefineVirtualFile(VmState* state) {
  CheckArgCount(state, 4, 4, 0, 0);
  const char* source = nullptr;
  if (int err = DosFileNameArg(state, 1, &source)) return err;
  const std::string sourceName = source;
  const double offset = VmCheckNumber(state, 2);
  const double size = VmCheckNumber(state, 3);
  const char* name = VmCheckString(state, 4, nullptr);
  if (int err = CheckVirtualName(name)) return err;
  if (sourceName.empty() || !(size >= 1) || !(offset >= 0) || offset + size > 9.0e15) return ERR_WRONGUSAGE;
  const auto start = static_cast<std::uint64_t>(offset);
  const auto length = static_cast<std::uint64_t>(size);
  std::uint64_t base = 0;
  std::string container = sourceName;
  if (IsChunkName(sourceName.c_str())) {
    // A linked file: the slice lies inside it and shares its container.
    std::uint64_t linkedOffset = 0;
    std::uint64_t linkedSize = 0;
    bool stringChunk = false;
    char path[1024];
    ChunkNameParts parts;
    parts.offset = &linkedOffset;
    parts.size = &linkedSize;
    parts.containerPath = path;
    parts.containerPathSize = sizeof path;
    parts.isStringChunk = &stringChunk;
    if (!ParseChunkName(sourceName.c_str(), parts) || stringChunk) return ERR_WRONGUSAGE;
    if (start + length > linkedSize) return ERR_WRONGUSAGE;
    base = linkedOffset;
    container = path;
  }
  char chunk[2300];
  if (!MakeChunkName(name, chunk, sizeof chunk, static_cast<std::int64_t>(start), length,
                     static_cast<std::int64_t>(base), container.c_str())) {
    return ERR_WRONGUSAGE;
  }
  VmPushString(state, chunk);
  return 1;
}

int CmdDefineVirtualFileFromString(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  std::size_t length = 0;
  const char* data = VmCheckString(state, 1, &length);
  const char* name = VmCheckString(state, 2, nullptr);
  const bool copy = VmGetTop(state) >= 3 && ScriptTruth(state, 3);
  if (int err = CheckVirtualName(name)) return err;
  auto* file = new StringVirtualFile{};
  file->name = name;
  file->stringRef = -1;
  if (copy) {
    const std::size_t capacity = length > 0 ? length : static_cast<std::size_t>(kEmptyCopyBlock);
    file->mem.data = static_cast<unsigned char*>(MemAlloc(capacity, 0));
    if (!file->mem.data) {
      delete file;
      return ERR_MEM;
    }
    if (length) std::memcpy(file->mem.data, data, length);
    file->mem.allocated = static_cast<std::int64_t>(capacity);
    file->mem.writable = 1;
  } else {
    VmPushValue(state, 1);
    file->stringRef = VmRef(state, VM_REGISTRYINDEX);
    file->mem.data = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
    file->mem.allocated = static_cast<std::int64_t>(length);
    file->mem.writable = 0;
  }
  file->mem.used = static_cast<std::int64_t>(length);
  file->mem.name = file->name.c_str();
  VmPushLightUserdata(state, file);
  file->selfRef = VmRef(state, VM_REGISTRYINDEX);
  char chunk[1300];
  if (!MakeChunkName(name, chunk, sizeof chunk, -1, 0, file->selfRef, "unused")) {
    Free(state, file);
    return ERR_WRONGUSAGE;
  }
  StringVirtualFile** tail = &DosLib().stringFiles;
  while (*tail) tail = &(*tail)->next;
  *tail = file;
  VmPushString(state, chunk);
  return 1;
}

namespace {

// The record a ":::chunkS" name names, or null.
StringVirtualFile* FindByName(const char* name) {
  void* record = nullptr;
  bool isString = false;
  ChunkNameParts parts;
  parts.stringFile = &record;
  parts.isStringChunk = &isString;
  if (!IsChunkName(name) || !ParseChunkName(name, parts) || !isString || !record) return nullptr;
  for (StringVirtualFile* f = DosLib().stringFiles; f; f = f->next)
    if (f == record) return f;
  return nullptr;
}

}  // namespace

int LendStringFile(const char* name, unsigned char** data, std::uint32_t* size, void** handle) {
  StringVirtualFile* file = FindByName(name);
  if (!file || file->stringRef >= 0 || file->mem.used <= 0 || file->mem.used > 0x7FFFFFFF)
    return ERR_WRONGUSAGE;
  ++file->lentCount;
  file->mem.lent = 1;
  *data = file->mem.data;
  *size = static_cast<std::uint32_t>(file->mem.used);
  *handle = file;
  return 0;
}

void ReturnStringFile(void* handle) {
  // The file may be gone already (shutdown frees the list first).
  for (StringVirtualFile* f = DosLib().stringFiles; f; f = f->next) {
    if (f == handle && f->lentCount > 0 && --f->lentCount == 0) f->mem.lent = 0;
  }
}

int CmdUndefineVirtualStringFile(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  StringVirtualFile* record = FindByName(VmCheckString(state, 1, nullptr));
  // A file whose bytes a memory block uses stays until the block is freed.
  if (!record || record->lentCount > 0) return ERR_WRONGUSAGE;
  for (StringVirtualFile** link = &DosLib().stringFiles; *link; link = &(*link)->next) {
    if (*link == record) {
      StringVirtualFile* file = *link;
      *link = file->next;
      Free(state, file);
      return 0;
    }
  }
  return ERR_WRONGUSAGE;
}

}  // namespace qz
