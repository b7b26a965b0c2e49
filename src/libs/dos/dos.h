// The "dos" library's C++ API: open files (object type FILE) and
// directories (DIRECTORY) and how other libraries reach them (FindFile and
// the accessors, never the record's mode words), the library's switches
// and operations, and, as other libraries use it, the table stream:
// the run of key/value pairs that follows "QZT0" in a table file and
// "PRFS" in a preferences file. A stream is a run of key/value pairs ended
// by a zero byte; keys are numbers (marker 2, 8 bytes) or strings (marker
// 3, 4-byte length, bytes); values are numbers, strings, nested tables
// (marker 4, their own pairs and end byte) or script functions (marker 5,
// 4-byte length and the engine's bytecode dump). Userdata values are
// written as the number 0; pairs with other values (booleans) are left out.
// Every number and length is big-endian. The table and function files and
// the single values of a stream are in serial_tables.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/object_id.h"
#include "engine/vm.h"
#include "base/base64.h"  // the one Base64 codec, part of this API
#include "runtime/library_module.h"
#include "runtime/vfs.h"

namespace qz {

// Longest string key: readers refuse longer ones, and so do writers, so
// that every stream written can be read back.
constexpr std::uint32_t kSerialMaxKeyLength = 256;
// Deepest nesting of tables read or written; deeper streams (and tables
// that contain themselves) give ERR_STACK.
constexpr int kSerialMaxDepth = 200;

// Where a stream goes: an open file, a growing byte vector, or nowhere
// (counting mode adds up the bytes that would be written).
struct SerialOutput {
  VfsHandle* file = nullptr;
  std::vector<unsigned char>* bytes = nullptr;
  std::uint64_t count = 0;  // bytes written (or counted) so far
};

// Where a stream comes from: an open file or a memory range.
struct SerialInput {
  VfsHandle* file = nullptr;
  const unsigned char* cursor = nullptr;
  const unsigned char* end = nullptr;
};

// Writes (or counts) the table stream of the table at `index`. 0, or
// ERR_WRONGUSAGE for a key that is neither number nor string or a string
// key longer than kSerialMaxKeyLength (the key as error detail), ERR_STACK
// for nesting deeper than kSerialMaxDepth, ERR_WRITE, or the engine's dump
// error for a native function value. The stack is left as it was.
int WriteTableStream(VmState* state, int index, SerialOutput& out);

// Reads a table stream into a new table left on the stack: 0, or an error
// code with nothing pushed (ERR_READ for a truncated stream, ERR_FILEFORMAT
// for an unknown marker or a key that is not a number, ERR_WRONGUSAGE for
// a string key longer than kSerialMaxKeyLength, ERR_STACK for nesting
// deeper than kSerialMaxDepth, or the engine loader's error).
int ReadTableStream(VmState* state, SerialInput& in);
// The same into the existing table at `index`: pairs read before an error
// stay in it. The stack is left as it was.
int ReadTableStreamInto(VmState* state, int index, SerialInput& in);

// ---- The library -----------------------------------------------------------

extern const LibraryModule kDosLibrary;

// The open modes scripts pass to OpenFile.
enum DosOpenMode : int { MODE_READWRITE = 1004, MODE_READ = 1005, MODE_WRITE = 1006 };
// SetIOMode: through the layer's buffers, or every write flushed at once.
enum DosIOMode : int { IO_BUFFERED = 0, IO_UNBUFFERED = 1 };

struct DosFile;

// The open file of that ID: 0, or ERR_FINDARRAY (automatic ID) /
// ERR_FINDFILE (number, as error detail).
int FindFile(ObjectID id, DosFile** out);
// What a command holds of an open file across script code (a progress
// callback, the handlers it runs): its ID and the serial of the record it
// started with.
struct DosFileHold {
  ObjectID id;
  std::uint64_t serial;
};
// Finds the file as FindFile does and fills *hold from it.
int HoldFile(ObjectID id, DosFileHold* hold, DosFile** out);
// The held file, or FindFile's error when it is gone: closed, or replaced
// by another file under the same ID (which is left untouched).
int FindHeldFile(const DosFileHold& hold, DosFile** out);
bool DosFileCanRead(const DosFile* file);
bool DosFileCanWrite(const DosFile* file);
VfsHandle* DosFileHandle(const DosFile* file);
ObjectID DosFileId(const DosFile* file);
// The MODE_ constant the file was opened with.
int DosFileMode(const DosFile* file);

// Opens `name` under `id` (automatic when both halves are empty; a numeric
// ID first closes the file open under it). `adapter` may name the file
// adapter to use. 0 with *out set, or ERR_WRONGUSAGE (bad mode, empty or
// ":::memory" name), ERR_READFILE / ERR_WRITEFILE (the name as error
// detail), ERR_MEM.
int OpenDosFile(ObjectID id, const char* name, int mode, const char* adapter, DosFile** out);
int CloseDosFile(ObjectID id);
// Closes every open file (shutdown).
void CloseAllDosFiles();

// The library-wide switches.
bool DosCarriageReturn();
void SetDosCarriageReturn(bool on);
int DosIOModeSetting();
int SetDosIOMode(int mode);  // 0 or ERR_WRONGUSAGE

// Script file names never name memory descriptors: ERR_WRONGUSAGE for a
// name beginning ":::memory", else 0.
int CheckScriptFileName(const char* name);

// ---- Reading and writing an open file ------------------------------------
// Each checks the file's direction first: ERR_WRITEONLY for reads of a
// write-only file, ERR_READONLY for writes to a read-only one.

// One line without its LF; CR bytes are dropped wherever they stand; no
// length limit; at the end of the file the empty string. ERR_READ.
int DosReadLine(DosFile* file, std::string* line);
// The string, then CR (with the carriage-return switch) and LF.
int DosWriteLine(DosFile* file, const char* text, std::size_t length);
int DosWriteBytes(DosFile* file, const void* bytes, std::size_t length);
// `length` bytes (0: the rest of the file; below 0: nothing). ERR_READ
// when fewer are there; with `dropSignature` a leading UTF-8 signature of
// a whole-rest read is dropped.
int DosReadBytes(DosFile* file, std::int64_t length, bool dropSignature, std::string* out);
// One byte: ERR_READ at the end.
int DosReadByte(DosFile* file, int* byte);
// One UTF-8 character (a signature is skipped): its bytes and code point.
// ERR_READ, or ERR_INVALIDUTF8 for a malformed character.
int DosReadUtf8Char(DosFile* file, std::string* bytes, std::uint32_t* code);
// Big-endian (or little-endian) numbers of 1, 2, 4 or 8 bytes.
int DosReadNumber(DosFile* file, int width, bool littleEndian, std::uint64_t* value);
int DosWriteNumber(DosFile* file, int width, bool littleEndian, std::uint64_t value);

// Position and size.
int DosSeek(DosFile* file, std::int64_t position, int mode);  // 0 or ERR_SEEKFILE
std::int64_t DosFilePos(DosFile* file);
std::int64_t DosFileLength(DosFile* file);
bool DosEof(DosFile* file);
int DosFlush(DosFile* file);

// ---- Directories ---------------------------------------------------------

struct DosDirectory;

// The open directory of that ID: 0, or ERR_FINDARRAY / ERR_FINDDIR.
int FindDirHandle(ObjectID id, DosDirectory** out);
VfsPathLock* DosDirectoryLock(const DosDirectory* directory);
// Locks `path` and starts its scan: 0, or ERR_WRONGUSAGE (memory
// descriptor), ERR_LOCK2 / ERR_NOTADIR (the path as error detail).
int LockDirectory(const char* path, const char* adapter, VfsPathLock** out);
int OpenDosDirectory(ObjectID id, const char* path, const char* adapter, DosDirectory** out);
// The next entry's name and examination; false at the end, and every time
// after it.
bool NextDosDirectoryEntry(DosDirectory* directory, std::string* name, FileInfoBlock* block);
int CloseDosDirectory(ObjectID id);
void CloseAllDosDirectories();

// ---- The process ----------------------------------------------------------

// Changes the process's current directory: 0, or ERR_LOCK2 with the path.
int ChangeCurrentDir(const char* path);
// The full path of the current directory ("" when it cannot be told).
std::string GetCurrentDir();

// ---- Programs and temporary files ----------------------------------------

// Splits a command line into the program (up to the first blank, or
// between double quotes) and the argument text behind the blanks that
// follow: 0, or ERR_WRONGUSAGE for an empty program or an unclosed quote.
int SplitCommandLine(const char* line, std::string* program, std::string* arguments);
// Makes a new, empty temporary file (random name, created exclusively)
// that is deleted at shutdown: 0 or ERR_WRITEFILE.
int MakeDosTempFile(std::string* path);
// Starts the program on its thread; when it ends, a "RunFinished" event
// carrying `userdata` (a registry reference the record then owns, -1 none)
// goes through the deferred queue and the record is freed after its
// dispatch. 0, ERR_WRONGUSAGE for a bad argument text (nothing started),
// or ERR_THREAD when the program could not be started (nothing kept; the
// caller still owns `userdata`).
int RunDosProgram(const std::string& program, const std::string& arguments, int userdata);
// Programs started and not yet reported finished and dispatched.
int CountDosPrograms();

// ---- Packed files ----------------------------------------------------------

// Compresses the file `source` into a packed file: `magic`, four zero
// bytes and one zlib stream at the default level, written to `target` or
// at the current position of `openTarget`. *packed receives the bytes
// written, header included. 0, ERR_READFILE / ERR_WRITEFILE (the name as
// error detail), ERR_READ, ERR_WRITE, ERR_MEM or a zlib error.
int PackFile(const char magic[4], const char* source, const char* target, VfsHandle* openTarget,
             std::int64_t* packed);

// ---- String files lent to memory blocks --------------------------------------
// Lends the bytes of the string file `name` (a ":::chunkS" name of this
// library's list): *data and *size (the file's length), and a handle for
// the return. Only a copied file lends its bytes: one used in place holds
// a script string, which must never be written (ERR_WRONGUSAGE, as for any
// other name or an empty file). While lent the file keeps its buffer (it
// cannot grow) and cannot be undefined.
int LendStringFile(const char* name, unsigned char** data, std::uint32_t* size, void** handle);
void ReturnStringFile(void* handle);

}  // namespace qz
