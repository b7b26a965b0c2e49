/*
 * Turns VM tables and functions into a stream of marked values and back, over a file or a memory
 * buffer. WritePairs and ReadPairs walk a table recursively: a key marker and key, a value marker
 * and value, and a closing SERIAL_END. Bytes pass through WriteSerialBytes and ReadSerialBytes,
 * which pick file or memory, so the code above them serves both. The Base64 file forms build their
 * image in memory before writing, and reading decodes the text and then parses or loads it from
 * memory. The input object carries the read position, so reads must follow the order of the
 * writes.
 */
#include "libs/dos/serial_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/base64.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// Makes a relative index stay on its slot while more values are pushed: with a top of 5, -1
// becomes 5. Indices at or below VM_REGISTRYINDEX do not count from the top and pass through
// unchanged.
int AbsoluteIndex(VmState* state, int index) {
  return (index < 0 && index > VM_REGISTRYINDEX) ? VmGetTop(state) + index + 1 : index;
}

// Restores the stack top when a reader or writer leaves early.
struct StackGuard {
  VmState* state;
  int top;
  explicit StackGuard(VmState* s) : state(s), top(VmGetTop(s)) {}
  // Covers the error returns in the middle of a pair too, when a key and perhaps a value still lie
  // on the stack.
  ~StackGuard() { VmSetTop(state, top); }
};

int WriteMarker(SerialOutput& out, unsigned char marker) { return WriteSerialValue(out, &marker, 1); }

// The stream has four bytes for a length. A larger one is refused, since a cut-off length would
// make the reader take the remaining bytes for markers.
int WriteLength(SerialOutput& out, std::size_t length) {
  if (length > 0xFFFFFFFFu) return ERR_WRONGUSAGE;
  std::uint32_t n = static_cast<std::uint32_t>(length);
  return WriteSerialValue(out, &n, 4);
}

int WriteNumber(SerialOutput& out, double value) { return WriteSerialValue(out, &value, 8); }

int WriteString(SerialOutput& out, const char* bytes, std::size_t length) {
  if (int err = WriteLength(out, length)) return err;
  return WriteSerialBytes(out, bytes, length);
}

// The writer callback for VmDump. It appends, so a dump handed over in several pieces ends up
// whole in the vector behind `data`.
int DumpToVector(VmState*, const void* bytes, std::size_t size, void* data) {
  auto* v = static_cast<std::vector<unsigned char>*>(data);
  const auto* p = static_cast<const unsigned char*>(bytes);
  v->insert(v->end(), p, p + size);
  return 0;
}

// `table` must be an absolute index, because the traversal pushes keys and values above it. On an
// error the bytes written so far stay in the output.
int WritePairs(VmState* state, int table, SerialOutput& out, int depth) {
  // The depth limit also ends the walk through a table that contains itself. The outermost table
  // has depth 0, so kSerialMaxDepth further levels fit below it.
  if (depth > kSerialMaxDepth || !VmCheckStack(state, 4)) return ERR_STACK;
  StackGuard guard(state);
  VmPushNil(state);
  while (VmNext(state, table)) {
    // Key at -2, value at -1.
    int valueType = VmType(state, -1);
    // Pairs with another value type, such as a boolean, are left out whole. This is decided before
    // the key is written, so the stream cannot hold a key without its value.
    bool written = valueType == VM_TNUMBER || valueType == VM_TSTRING || valueType == VM_TTABLE ||
                   valueType == VM_TFUNCTION || valueType == VM_TLIGHTUSERDATA || valueType == VM_TUSERDATA;
    if (written) {
      int keyType = VmType(state, -2);
      // Testing the type instead of converting keeps the number 1 and the string "1" apart as
      // keys.
      if (keyType == VM_TNUMBER) {
        if (int err = WriteMarker(out, SERIAL_NUMBER)) return err;
        if (int err = WriteNumber(out, VmToNumber(state, -2))) return err;
      } else if (keyType == VM_TSTRING) {
        std::size_t length = 0;
        const char* key = VmToLString(state, -2, &length);
        // Readers refuse longer keys: writing one would make a file that
        // cannot be read back, losing the whole table.
        if (length > kSerialMaxKeyLength) {
          SetErrorDetail(std::string(key, length).c_str());
          return ERR_WRONGUSAGE;
        }
        if (int err = WriteMarker(out, SERIAL_STRING)) return err;
        if (int err = WriteString(out, key, length)) return err;
      } else {
        return ERR_WRONGUSAGE;
      }
      switch (valueType) {
        case VM_TNUMBER:
          if (int err = WriteMarker(out, SERIAL_NUMBER)) return err;
          if (int err = WriteNumber(out, VmToNumber(state, -1))) return err;
          break;
        case VM_TSTRING: {
          std::size_t length = 0;
          const char* text = VmToLString(state, -1, &length);
          if (int err = WriteMarker(out, SERIAL_STRING)) return err;
          if (int err = WriteString(out, text, length)) return err;
          break;
        }
        case VM_TTABLE:
          if (int err = WriteMarker(out, SERIAL_TABLE)) return err;
          // The nested table is the value on top, and its absolute position is passed because -1
          // would shift with the first push. The inner call's guard puts the top back, so the key
          // is at -2 again afterwards.
          if (int err = WritePairs(state, VmGetTop(state), out, depth + 1)) return err;
          break;
        case VM_TFUNCTION:
          if (int err = WriteMarker(out, SERIAL_FUNCTION)) return err;
          if (int err = WriteFunctionStream(state, -1, out)) return err;
          break;
        default:  // userdata: its number is not kept
          if (int err = WriteMarker(out, SERIAL_NUMBER)) return err;
          // The key survives with the value 0, so reading gives a number where a full or light
          // userdata was.
          if (int err = WriteNumber(out, 0.0)) return err;
          break;
      }
    }
    VmSetTop(state, -2);  // keep the key for the next step
  }
  // An empty table is therefore a single zero byte.
  return WriteMarker(out, SERIAL_END);
}

int ReadMarker(SerialInput& in, unsigned char* marker) { return ReadSerialValue(in, marker, 1); }

// Reads `length` bytes of a string and pushes it. A file is read in pieces
// so that an absurd length in a short file costs no more memory than the
// file holds.
int ReadPushString(VmState* state, SerialInput& in, std::uint32_t length) {
  if (!in.file) {
    if (static_cast<std::size_t>(in.end - in.cursor) < length) {
      // Using up the input makes later reads fail as well, instead of resuming in the middle of a
      // string.
      in.cursor = in.end;
      return ERR_READ;
    }
    VmPushLString(state, reinterpret_cast<const char*>(in.cursor), length);
    in.cursor += length;
    return 0;
  }
  constexpr std::size_t kPiece = 65536;
  std::string text;
  while (text.size() < length) {
    // A length of 150000 is read as 65536, 65536 and 18928 bytes; a short file fails at the first
    // piece it cannot fill.
    std::size_t piece = std::min<std::size_t>(kPiece, length - text.size());
    std::size_t at = text.size();
    text.resize(at + piece);
    if (int err = ReadSerialBytes(in, text.data() + at, piece)) return err;
  }
  VmPushLString(state, text.data(), text.size());
  return 0;
}

// Fills the table at the absolute index `table`; a key that comes twice keeps its later value. On
// an error, half a pair may stay on the stack and pairs already stored stay in the table, so the
// outer callers reset the top.
int ReadPairs(VmState* state, int table, SerialInput& in, int depth) {
  if (depth > kSerialMaxDepth || !VmCheckStack(state, 4)) return ERR_STACK;
  int base = VmGetTop(state);
  for (;;) {
    // Every round starts at the same height. When a nested call meets its end marker, its new
    // table is thus on top, ready to be stored by the caller.
    VmSetTop(state, base);
    unsigned char marker = 0;
    if (int err = ReadMarker(in, &marker)) return err;
    // The end marker counts only where a key is due; in place of a value it falls to the default
    // case and is a format error.
    if (marker == SERIAL_END) return 0;
    if (marker == SERIAL_NUMBER) {
      double key = 0;
      if (int err = ReadSerialValue(in, &key, 8)) return err;
      // A table cannot hold a NaN key.
      if (std::isnan(key)) return ERR_FILEFORMAT;
      VmPushNumber(state, key);
    } else if (marker == SERIAL_STRING) {
      std::uint32_t length = 0;
      if (int err = ReadSerialValue(in, &length, 4)) return err;
      // Checked before the bytes are read. String values have no such limit and may use the full
      // 32-bit length.
      if (length > kSerialMaxKeyLength) return ERR_WRONGUSAGE;
      if (int err = ReadPushString(state, in, length)) return err;
    } else {
      return ERR_FILEFORMAT;
    }
    if (int err = ReadMarker(in, &marker)) return err;
    switch (marker) {
      case SERIAL_NUMBER: {
        double value = 0;
        if (int err = ReadSerialValue(in, &value, 8)) return err;
        VmPushNumber(state, value);
        break;
      }
      case SERIAL_STRING: {
        std::uint32_t length = 0;
        if (int err = ReadSerialValue(in, &length, 4)) return err;
        if (int err = ReadPushString(state, in, length)) return err;
        break;
      }
      case SERIAL_TABLE:
        VmNewTable(state);
        if (int err = ReadPairs(state, VmGetTop(state), in, depth + 1)) return err;
        break;
      case SERIAL_FUNCTION:
        if (int err = ReadFunctionStream(state, in)) return err;
        break;
      default: return ERR_FILEFORMAT;
    }
    // Each case above has to leave exactly one value on top of the key for this step.
    VmRawSet(state, table);
  }
}

// A borrowed buffer for the loader; the bytes must stay alive until VmLoad returns.
struct LoadSource {
  const unsigned char* bytes;
  std::size_t size;
  bool given;
};

const char* ReadLoadSource(VmState*, void* data, std::size_t* size) {
  auto* source = static_cast<LoadSource*>(data);
  // The first call hands over the whole buffer, the next one reports the end. Without the flag the
  // loader would get the same bytes again and again.
  if (source->given) {
    *size = 0;
    return nullptr;
  }
  source->given = true;
  *size = source->size;
  return reinterpret_cast<const char*>(source->bytes);
}

// The Base64 form of a table or function file: the magic, the number of
// characters as eight hexadecimal digits, then the characters.
int WriteBase64Block(SerialOutput& out, const char* magic, const std::vector<unsigned char>& image,
                     bool noLineBreaks, bool crlf) {
  std::string text;
  // The text is built before anything is written because its length, line breaks included, goes in
  // front of it.
  Base64Encode(image.data(), image.size(), &text, noLineBreaks ? 0 : 72, crlf);
  char head[16];
  // Four characters of magic and eight digits make 12, and the terminating zero still fits in
  // `head`. A text of 300 characters gives the digits 0000012c.
  std::snprintf(head, sizeof head, "%.4s%.8x", magic, static_cast<unsigned>(text.size()));
  if (int err = WriteSerialBytes(out, head, 12)) return err;
  return WriteSerialBytes(out, text.data(), text.size());
}

// Reads the count and the characters behind a Base64 magic and decodes
// them. The text is read in pieces: a count beyond the file's end costs no
// more memory than the file holds.
int ReadBase64Block(SerialInput& in, std::vector<unsigned char>* image) {
  char digits[8];
  if (int err = ReadSerialBytes(in, digits, 8)) return err;
  std::uint32_t count = 0;
  for (char c : digits) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) return ERR_FILEFORMAT;
    // Eight digits fill the 32 bits exactly, so nothing is shifted out: 0000012c grows through 1
    // and 0x12 to 0x12C, or 300.
    count = (count << 4) | static_cast<std::uint32_t>(v);
  }
  std::string text;
  while (text.size() < count) {
    std::size_t piece = std::min<std::size_t>(65536, count - text.size());
    std::size_t at = text.size();
    text.resize(at + piece);
    if (int err = ReadSerialBytes(in, text.data() + at, piece)) return err;
  }
  return Base64Decode(text.data(), text.size(), image);
}

}  // namespace

// With neither a file nor a vector set, nothing is stored but `count` still advances, which
// measures a stream. A failed file write leaves `count` as it was.
int WriteSerialBytes(SerialOutput& out, const void* bytes, std::size_t length) {
  if (out.file) {
    if (length &&
        VfsWrite(out.file, bytes, static_cast<std::int64_t>(length)) != static_cast<std::int64_t>(length))
      return ERR_WRITE;
  } else if (out.bytes) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    out.bytes->insert(out.bytes->end(), p, p + length);
  }
  out.count += length;
  return 0;
}

int ReadSerialBytes(SerialInput& in, void* bytes, std::size_t length) {
  // An empty read succeeds even at the end of the input, and memcpy is kept from pointers that may
  // be null, as those of an empty vector may be.
  if (length == 0) return 0;
  if (in.file) {
    return VfsRead(in.file, bytes, static_cast<std::int64_t>(length)) == static_cast<std::int64_t>(length)
               ? 0
               : ERR_READ;
  }
  if (static_cast<std::size_t>(in.end - in.cursor) < length) {
    in.cursor = in.end;
    return ERR_READ;
  }
  std::memcpy(bytes, in.cursor, length);
  in.cursor += length;
  return 0;
}

int WriteSerialValue(SerialOutput& out, const void* value, int width, bool raw) {
  unsigned char bytes[8];
  std::memcpy(bytes, value, static_cast<std::size_t>(width));
  if (!raw && width > 1) {
    std::uint64_t v = 0;
    std::memcpy(&v, value, static_cast<std::size_t>(width));
    // Puts the lowest byte last: 0x01020304 with width 4 is stored as 01 02 03 04. The local
    // buffer and `v` limit `width` to 8.
    for (int i = 0; i < width; ++i) bytes[width - 1 - i] = static_cast<unsigned char>(v >> (8 * i));
  }
  return WriteSerialBytes(out, bytes, static_cast<std::size_t>(width));
}

int ReadSerialValue(SerialInput& in, void* value, int width, bool raw) {
  unsigned char bytes[8];
  // Reading into a local buffer first leaves the caller's variable untouched when the read fails.
  if (int err = ReadSerialBytes(in, bytes, static_cast<std::size_t>(width))) return err;
  if (!raw && width > 1) {
    std::uint64_t v = LoadBigEndian(bytes, static_cast<std::size_t>(width));
    std::memcpy(bytes, &v, static_cast<std::size_t>(width));
  }
  std::memcpy(value, bytes, static_cast<std::size_t>(width));
  return 0;
}

int WriteTableStream(VmState* state, int index, SerialOutput& out) {
  return WritePairs(state, AbsoluteIndex(state, index), out, 0);
}

int ReadTableStream(VmState* state, SerialInput& in) {
  VmNewTable(state);
  int top = VmGetTop(state);
  int err = ReadPairs(state, top, in, 0);
  // On success just the new table remains; on failure it goes too, with whatever ReadPairs left
  // above it.
  VmSetTop(state, err ? top - 1 : top);
  return err;
}

// Merges into an existing table: keys that the stream does not name keep their values, and pairs
// read before an error remain.
int ReadTableStreamInto(VmState* state, int index, SerialInput& in) {
  StackGuard guard(state);
  return ReadPairs(state, AbsoluteIndex(state, index), in, 0);
}

int WriteTableFile(VmState* state, int index, VfsHandle* file, bool base64, bool noLineBreaks, bool crlf) {
  SerialOutput out;
  out.file = file;
  if (!base64) {
    if (int err = WriteSerialBytes(out, "QZT0", 4)) return err;
    return WriteTableStream(state, index, out);
  }
  // The image carries its own magic because ReadTableFile runs the decoded bytes through itself.
  std::vector<unsigned char> image{'Q', 'Z', 'T', '0'};
  SerialOutput memory;
  memory.bytes = &image;
  // The whole table is serialised before the file is touched, so a table that cannot be written
  // leaves no partial Base64 file.
  if (int err = WriteTableStream(state, index, memory)) return err;
  return WriteBase64Block(out, "QZT1", image, noLineBreaks, crlf);
}

int ReadTableFile(VmState* state, SerialInput& in) {
  char magic[4];
  if (int err = ReadSerialBytes(in, magic, 4)) return err;
  if (std::memcmp(magic, "QZT0", 4) == 0) return ReadTableStream(state, in);
  if (std::memcmp(magic, "QZT1", 4) != 0) return ERR_READTABLE;
  std::vector<unsigned char> image;
  if (int err = ReadBase64Block(in, &image)) return err;
  SerialInput memory;
  memory.cursor = image.data();
  memory.end = image.data() + image.size();
  return ReadTableFile(state, memory);
}

int WriteFunctionFile(VmState* state, int index, VfsHandle* file, bool base64, bool noLineBreaks, bool crlf) {
  SerialOutput out;
  out.file = file;
  if (!base64) {
    if (int err = WriteSerialBytes(out, "QZF0", 4)) return err;
    return WriteFunctionStream(state, index, out);
  }
  std::vector<unsigned char> dump;
  // Unlike the binary form, this holds the bare dump without a length in front; the size of the
  // decoded data gives it on reading.
  if (int err = VmDump(state, AbsoluteIndex(state, index), DumpToVector, &dump)) return err;
  return WriteBase64Block(out, "QZF1", dump, noLineBreaks, crlf);
}

int ReadFunctionFile(VmState* state, SerialInput& in) {
  char magic[4];
  if (int err = ReadSerialBytes(in, magic, 4)) return err;
  if (std::memcmp(magic, "QZF0", 4) == 0) return ReadFunctionStream(state, in);
  if (std::memcmp(magic, "QZF1", 4) != 0) return ERR_READFUNC;
  std::vector<unsigned char> dump;
  if (int err = ReadBase64Block(in, &dump)) return err;
  LoadSource source{dump.data(), dump.size(), false};
  return VmLoad(state, ReadLoadSource, &source, "=function");
}

int WriteFunctionStream(VmState* state, int index, SerialOutput& out) {
  // The dump is collected first because its length comes before it in the stream.
  std::vector<unsigned char> dump;
  if (int err = VmDump(state, AbsoluteIndex(state, index), DumpToVector, &dump)) return err;
  if (int err = WriteLength(out, dump.size())) return err;
  return WriteSerialBytes(out, dump.data(), dump.size());
}

int ReadFunctionStream(VmState* state, SerialInput& in) {
  std::uint32_t length = 0;
  if (int err = ReadSerialValue(in, &length, 4)) return err;
  std::vector<unsigned char> file;
  const unsigned char* bytes = nullptr;
  if (in.file) {
    // In pieces, for the same reason as strings.
    while (file.size() < length) {
      std::size_t piece = std::min<std::size_t>(65536, length - file.size());
      std::size_t at = file.size();
      file.resize(at + piece);
      if (int err = ReadSerialBytes(in, file.data() + at, piece)) return err;
    }
    bytes = file.data();
  } else {
    if (static_cast<std::size_t>(in.end - in.cursor) < length) {
      in.cursor = in.end;
      return ERR_READ;
    }
    // Memory input is loaded in place, without a copy. The cursor moves past the function before
    // loading, so it stands behind the body even when the loader refuses it.
    bytes = in.cursor;
    in.cursor += length;
  }
  LoadSource source{bytes, length, false};
  return VmLoad(state, ReadLoadSource, &source, "=function");
}

}  // namespace qz
