// Serialised tables: the single values of a table stream (dos.h), and the
// table and function files built on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libs/dos/dos.h"

namespace qz {

// Value markers of the stream.
enum SerialMarker : unsigned char {
  SERIAL_END = 0,
  SERIAL_NUMBER = 2,
  SERIAL_STRING = 3,
  SERIAL_TABLE = 4,
  SERIAL_FUNCTION = 5,
};

// Moves `width` (1, 2, 4 or 8) bytes; values wider than one byte are stored
// most significant byte first unless `raw`. ERR_WRITE on a short write,
// ERR_READ on a short read.
int WriteSerialValue(SerialOutput& out, const void* value, int width, bool raw = false);
int ReadSerialValue(SerialInput& in, void* value, int width, bool raw = false);
int WriteSerialBytes(SerialOutput& out, const void* bytes, std::size_t length);
int ReadSerialBytes(SerialInput& in, void* bytes, std::size_t length);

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
