// Open files: the list of DosFile records, their lookup and the reads and
// writes of the file commands.
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "libs/dos/dos.h"
#include "libs/dos/dos_state.h"
#include "platform/linux/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "runtime/vfs_reports.h"

namespace qz {

// The static local is built on the first call, and later calls return the same object. The file
// list, the carriage return setting and the I/O mode used below live in it.
DosLibState& DosLib() {
  static DosLibState state;
  return state;
}

struct DosFile {
  // Must stay the first member: the list functions work on ObjectHeader pointers, and the casts
  // between those and DosFile pointers need both to have the same address.
  ObjectHeader header;
  // Unique to this record for the whole run: a file opened later under the
  // same ID (a number used again, or an automatic ID at a freed record's
  // address) has another.
  std::uint64_t serial;
  int mode;              // the MODE_ constant it was opened with
  std::uint32_t access;  // FILEMODE_READ, FILEMODE_WRITE or FILEMODE_READWRITE
  VfsHandle* stream;
};

namespace {

// The serial of the last file opened; never reset, so that no two records
// of a run share one.
std::uint64_t g_lastSerial = 0;

// Lets the list helpers change `DosLib().files` itself, as when the first record is appended or
// unlinked.
ObjectHeader** Head() { return reinterpret_cast<ObjectHeader**>(&DosLib().files); }

// Does not touch the list. The caller takes the record off it first, or the list would keep a
// pointer to freed memory.
void Destroy(DosFile* file) {
  if (file->stream) VfsClose(file->stream);
  MemFree(file);
}

int CheckRead(const DosFile* file) { return DosFileCanRead(file) ? 0 : ERR_WRITEONLY; }
int CheckWrite(const DosFile* file) { return DosFileCanWrite(file) ? 0 : ERR_READONLY; }

// Does not check the access mode; callers go through CheckWrite first. A length of 0 succeeds
// without touching the stream, and a partial write counts as ERR_WRITE.
int WriteRaw(DosFile* file, const void* bytes, std::size_t length) {
  if (length == 0) return 0;
  if (VfsWrite(file->stream, bytes, static_cast<std::int64_t>(length)) != static_cast<std::int64_t>(length)) {
    return ERR_WRITE;
  }
  if (DosLib().ioMode == IO_UNBUFFERED) VfsFlush(file->stream);
  return 0;
}

}  // namespace

ObjectHeader** DosFileListHead() { return Head(); }

// On a miss `*out` is null and the result comes from ObjectNotFound, so callers must test the
// result before they use the record.
int FindFile(ObjectID id, DosFile** out) {
  *out = reinterpret_cast<DosFile*>(FindInObjectList(*Head(), id));
  return *out ? 0 : ObjectNotFound(id, ERR_FINDFILE);
}

// Notes the serial next to the ID, so that FindHeldFile can later tell this record from another
// one under the same ID.
int HoldFile(ObjectID id, DosFileHold* hold, DosFile** out) {
  if (int err = FindFile(id, out)) return err;
  *hold = DosFileHold{id, (*out)->serial};
  return 0;
}

// Example: file 1 is held with serial 5, closed, and opened again as file 1 with serial 6. The ID
// is found, but 6 is not 5, so the hold counts as lost and `*out` is null.
int FindHeldFile(const DosFileHold& hold, DosFile** out) {
  if (int err = FindFile(hold.id, out)) return err;
  if ((*out)->serial == hold.serial) return 0;
  *out = nullptr;
  return ObjectNotFound(hold.id, ERR_FINDFILE);
}

// Tested as "not write-only", so that FILEMODE_READWRITE passes here and, by the mirrored test, in
// DosFileCanWrite.
bool DosFileCanRead(const DosFile* file) { return file->access != FILEMODE_WRITE; }
bool DosFileCanWrite(const DosFile* file) { return file->access != FILEMODE_READ; }
VfsHandle* DosFileHandle(const DosFile* file) { return file->stream; }
ObjectID DosFileId(const DosFile* file) { return ObjectIdOf(&file->header); }
int DosFileMode(const DosFile* file) { return file->mode; }

// Compares the first 9 characters only, so a longer name that begins with ":::memory" is refused
// too.
int CheckScriptFileName(const char* name) {
  return std::strncmp(name, ":::memory", 9) == 0 ? ERR_WRONGUSAGE : 0;
}

int OpenDosFile(ObjectID id, const char* name, int mode, const char* adapter, DosFile** out) {
  std::uint32_t access;
  switch (mode) {
    case MODE_READ: access = FILEMODE_READ; break;
    case MODE_WRITE: access = FILEMODE_WRITE; break;
    case MODE_READWRITE: access = FILEMODE_READWRITE; break;
    default: return ERR_WRONGUSAGE;
  }
  // Mode and name are checked before the old file of this number is closed, so a call with bad
  // arguments leaves that file open.
  if (name[0] == '\0') return ERR_WRONGUSAGE;
  if (int err = CheckScriptFileName(name)) return err;
  // Number 0 with a null pointer asks for an automatic ID: the address of the new record, filled
  // in below.
  const bool automatic = id.number == 0 && id.pointer == nullptr;
  if (!automatic && id.pointer == nullptr) {
    DosFile* old = nullptr;
    // A number in use is closed before the new open is tried. If that open then fails, the number
    // has no file.
    if (FindFile(id, &old) == 0) CloseDosFile(id);
  }
  PrintFileMessage("Opening file %s", name, 0);
  VfsHandle* stream = VfsOpen(name, static_cast<int>(access) | FILEMODE_ADAPTERS, adapter);
  if (!stream) {
    ReportLoadFailed();
    SetErrorDetail(name);
    return mode == MODE_READ ? ERR_READFILE : ERR_WRITEFILE;
  }
  // The MemPtr owns the record until it is released into the list. The stream has no such owner
  // yet, so the failure path closes it by hand.
  MemPtr<DosFile> file = MemAllocPtr<DosFile>(sizeof(DosFile), 1);
  if (!file) {
    VfsClose(stream);
    return ERR_MEM;
  }
  file->header.type = OBJ_FILE;
  // Incremented before use, so the first file of a run gets serial 1.
  file->serial = ++g_lastSerial;
  file->header.idNumber = id.number;
  file->header.idPointer = automatic ? file.get() : id.pointer;
  file->mode = mode;
  file->access = access;
  file->stream = stream;
  *out = file.get();
  // From here the list owns the record, and CloseDosFile or CloseAllDosFiles frees it. The
  // caller's `*out` is a borrowed pointer.
  AppendToObjectList(Head(), &file.release()->header);
  ReportLoadDone();
  return 0;
}

int CloseDosFile(ObjectID id) {
  DosFile* file = nullptr;
  if (int err = FindFile(id, &file)) return err;
  UnlinkFromObjectList(Head(), &file->header);
  Destroy(file);
  return 0;
}

void CloseAllDosFiles() {
  DosLibState& lib = DosLib();
  while (lib.files) {
    DosFile* file = lib.files;
    // The head moves on before Destroy frees the record, because `next` is stored inside it.
    lib.files = reinterpret_cast<DosFile*>(file->header.next);
    Destroy(file);
  }
  // The settings go back to their defaults along with the files.
  lib.carriageReturn = false;
  lib.ioMode = IO_BUFFERED;
}

bool DosCarriageReturn() { return DosLib().carriageReturn; }
void SetDosCarriageReturn(bool on) { DosLib().carriageReturn = on; }
int DosIOModeSetting() { return DosLib().ioMode; }
int SetDosIOMode(int mode) {
  // A refused value leaves the current mode in force.
  if (mode != IO_BUFFERED && mode != IO_UNBUFFERED) return ERR_WRONGUSAGE;
  DosLib().ioMode = mode;
  return 0;
}

int DosReadLine(DosFile* file, std::string* line) {
  if (int err = CheckRead(file)) return err;
  line->clear();
  if (VfsReadLine(file->stream, line) < 0) return ERR_READ;
  // Most lines hold no CR: a fast scan first.
  if (std::memchr(line->data(), '\r', line->size())) std::erase(*line, '\r');
  return 0;
}

int DosWriteBytes(DosFile* file, const void* bytes, std::size_t length) {
  if (int err = CheckWrite(file)) return err;
  return WriteRaw(file, bytes, length);
}

int DosWriteLine(DosFile* file, const char* text, std::size_t length) {
  if (int err = DosWriteBytes(file, text, length)) return err;
  // The access check was done by DosWriteBytes, so WriteRaw is called directly. An empty text
  // still gets its line end. If this second write fails, the text is already written without one.
  return DosLib().carriageReturn ? WriteRaw(file, "\r\n", 2) : WriteRaw(file, "\n", 1);
}

// A negative length gives an empty string, 0 reads the rest of the file, and a positive length
// must be met in full.
int DosReadBytes(DosFile* file, std::int64_t length, bool dropSignature, std::string* out) {
  out->clear();
  if (length < 0) return 0;
  const bool wholeRest = length == 0;
  if (wholeRest) {
    const std::int64_t size = VfsGetSize(file->stream);
    const std::int64_t pos = VfsSeek(file->stream, 0, SEEK_FROM_CURRENT);
    // With a size of 100 and a position of 40, the rest is 60 bytes. An unknown size or nothing
    // left gives an empty string and success, and this is decided before the access check.
    length = size - pos;
    if (size < 0 || pos < 0 || length < 1) return 0;
  }
  if (int err = CheckRead(file)) return err;
  if (!wholeRest) {
    // More than the rest of a file of known size is a short read: refuse it
    // before the buffer for it is asked for.
    const std::int64_t size = VfsGetSize(file->stream);
    const std::int64_t pos = VfsSeek(file->stream, 0, SEEK_FROM_CURRENT);
    // With a size of 100 and a position of 90, a request for 20 fails here, since only 10 bytes
    // are left. Nothing has been read at that point.
    if (size >= 0 && pos >= 0 && length > size - pos) return ERR_READ;
  }
  // The engine holds no string of 4 GiB or more: refuse such a read as the
  // engine would refuse its result, before the buffer is asked for.
  if (length >= 0xFFFFFFFDll) return ERR_MEM;
  try {
    out->resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  } catch (const std::length_error&) {
    return ERR_MEM;
  }
  if (VfsRead(file->stream, out->data(), length) != length) {
    // After a short read the caller gets an empty string, not the bytes that did arrive.
    out->clear();
    return ERR_READ;
  }
  // Only a read of the whole rest may drop the signature; a read of a given length returns exactly
  // that many bytes.
  if (wholeRest && dropSignature && out->size() >= 3 && std::memcmp(out->data(), "\xEF\xBB\xBF", 3) == 0) {
    out->erase(0, 3);
  }
  return 0;
}

int DosReadByte(DosFile* file, int* byte) {
  if (int err = CheckRead(file)) return err;
  const int c = VfsGetc(file->stream);
  if (c < 0) return ERR_READ;
  *byte = c;
  return 0;
}

int DosReadUtf8Char(DosFile* file, std::string* bytes, std::uint32_t* code) {
  if (int err = CheckRead(file)) return err;
  for (;;) {
    bytes->clear();
    const int lead = VfsGetc(file->stream);
    if (lead < 0) return ERR_READ;
    bytes->push_back(static_cast<char>(lead));
    // The top bits of the first byte give the length: 0xC3 starts 2 bytes, 0xE2 starts 3 and 0xF0
    // starts 4. Other values count as 1, and a stray continuation byte such as 0x80 is then left
    // for Utf8Validate to judge.
    const int total = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    for (int i = 1; i < total; ++i) {
      const int c = VfsGetc(file->stream);
      if (c < 0) return ERR_READ;
      bytes->push_back(static_cast<char>(c));
    }
    if (*bytes == "\xEF\xBB\xBF") continue;  // the signature is no character
    // Checked before decoding, so `*code` is set for valid characters only. The bytes of a bad one
    // have already been taken from the stream.
    if (!Utf8Validate(bytes->data(), bytes->size(), nullptr)) return ERR_INVALIDUTF8;
    std::uint32_t point = 0;
    Utf8DecodeChar(bytes->data(), bytes->data() + bytes->size(), &point);
    *code = point;
    return 0;
  }
}

// `width` must be from 1 to 8, the size of the buffer. The value is not sign-extended: one byte
// 0xFF gives 255.
int DosReadNumber(DosFile* file, int width, bool littleEndian, std::uint64_t* value) {
  if (int err = CheckRead(file)) return err;
  unsigned char bytes[8];
  if (VfsRead(file->stream, bytes, width) != width) return ERR_READ;
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    // Builds the value from its highest byte down. For the little-endian bytes 34 12 it takes
    // bytes[1] first, then bytes[0], which gives 0x1234.
    v = v << 8 | bytes[littleEndian ? width - 1 - i : i];
  }
  *value = v;
  return 0;
}

int DosWriteNumber(DosFile* file, int width, bool littleEndian, std::uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < width; ++i) {
    // Takes the lowest byte first and drops what lies above `width` bytes: 0x1234 with a width of
    // 1 writes 0x34.
    const unsigned char b = static_cast<unsigned char>(value >> (8 * i));
    bytes[littleEndian ? i : width - 1 - i] = b;
  }
  return DosWriteBytes(file, bytes, static_cast<std::size_t>(width));
}

int DosSeek(DosFile* file, std::int64_t position, int mode) {
  // Position -1 from the start stands for the end of the file. Other negative positions go to
  // VfsSeek as they are.
  if (position == -1 && mode == SEEK_FROM_START) {
    position = 0;
    mode = SEEK_FROM_END;
  }
  return VfsSeek(file->stream, position, mode) < 0 ? ERR_SEEKFILE : 0;
}

// A seek by 0 from the current place moves nothing and returns the position.
std::int64_t DosFilePos(DosFile* file) { return VfsSeek(file->stream, 0, SEEK_FROM_CURRENT); }
std::int64_t DosFileLength(DosFile* file) { return VfsGetSize(file->stream); }
bool DosEof(DosFile* file) { return VfsEof(file->stream) != 0; }
int DosFlush(DosFile* file) {
  VfsFlush(file->stream);
  return 0;
}

}  // namespace qz
