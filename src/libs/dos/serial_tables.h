// Serialised tables: the table stream that follows "QZT0" in a table file
// and "PRFS" in a preferences file. A stream is a run of key/value pairs
// ended by a zero byte; keys are numbers (marker 2, 8 bytes) or strings
// (marker 3, 4-byte length, bytes); values are numbers, strings, nested
// tables (marker 4, their own pairs and end byte) or script functions
// (marker 5, 4-byte length and the engine's bytecode dump). Userdata values
// are written as the number 0; pairs with other values (booleans) are left
// out. Every number and length is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/vm.h"
#include "runtime/vfs.h"

namespace qz {

// Value markers of the stream.
enum SerialMarker : unsigned char {
  SERIAL_END = 0,
  SERIAL_NUMBER = 2,
  SERIAL_STRING = 3,
  SERIAL_TABLE = 4,
  SERIAL_FUNCTION = 5,
};

// Longest string key a reader accepts (longer keys can be written but not
// read back).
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

// Moves `width` (1, 2, 4 or 8) bytes; values wider than one byte are stored
// most significant byte first unless `raw`. ERR_WRITE on a short write,
// ERR_READ on a short read.
int WriteSerialValue(SerialOutput& out, const void* value, int width, bool raw = false);
int ReadSerialValue(SerialInput& in, void* value, int width, bool raw = false);
int WriteSerialBytes(SerialOutput& out, const void* bytes, std::size_t length);
int ReadSerialBytes(SerialInput& in, void* bytes, std::size_t length);

// Writes (or counts) the table stream of the table at `index`. 0, or
// ERR_WRONGUSAGE for a key that is neither number nor string, ERR_STACK for
// nesting deeper than kSerialMaxDepth, ERR_WRITE, or the engine's dump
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

// A table file at the file's current position: "QZT0" and the table
// stream, or with `base64` "QZT1", eight lower-case hexadecimal digits
// giving the number of characters that follow, and those characters: the
// Base64 text of the whole "QZT0" image, broken into lines of 72 characters
// (LF, or CR LF with `crlf`) unless `noLineBreaks`. 0, the table writer's
// error, or ERR_WRITE.
int WriteTableFile(VmState* state, int index, VfsHandle* file, bool base64, bool noLineBreaks, bool crlf);

// Reads a table file ("QZT0" or "QZT1") and leaves the table on the stack:
// 0, or ERR_READTABLE when neither magic is there, ERR_FILEFORMAT for a
// count that is no hexadecimal number, ERR_BADBASE64, ERR_READ, or the
// table reader's error (nothing pushed).
int ReadTableFile(VmState* state, SerialInput& in);

// A function file at the file's current position: "QZF0" and a function
// stream body, or with `base64` "QZF1", eight hexadecimal digits giving the
// number of characters that follow, and the Base64 text of the bytecode
// dump (lines as for tables). Reading leaves the function on the stack:
// 0, or ERR_READFUNC when neither magic is there, ERR_FILEFORMAT,
// ERR_BADBASE64, ERR_READ, or the engine loader's error.
int WriteFunctionFile(VmState* state, int index, VfsHandle* file, bool base64, bool noLineBreaks, bool crlf);
int ReadFunctionFile(VmState* state, SerialInput& in);

// A function stream body: the 4-byte length N and N bytes of the function's
// bytecode dump. Reading leaves the loaded function on the stack.
int WriteFunctionStream(VmState* state, int index, SerialOutput& out);
int ReadFunctionStream(VmState* state, SerialInput& in);

}  // namespace qz
