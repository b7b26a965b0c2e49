// The "dos" library's C++ API as other libraries use it: the table stream,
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

#include <cstdint>
#include <vector>

#include "engine/vm.h"
#include "libs/dos/base64.h"  // the one Base64 codec, part of this API
#include "runtime/vfs.h"

namespace qz {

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

}  // namespace qz
