// Typed values at byte offsets of a block: peek, poke, fill, copy, dump.
#include <bit>
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "libs/memblock/memblock_state.h"

namespace qz {

namespace {

// Whether `count` bytes from `offset` lie inside the block (a block of
// unknown size takes anything at a non-negative offset).
bool Inside(const MemBlock* block, std::int64_t offset, std::int64_t count) {
  // A negative offset is refused even for a block of unknown size, so callers may add the offset
  // to the data pointer after this check.
  if (offset < 0) return false;
  // The end may touch the block's end: in a 16-byte block, 4 bytes fit at offset 12 (12 + 4 = 16)
  // but not at 13.
  return block->size == 0 || offset + count <= static_cast<std::int64_t>(block->size);
}

// Builds the value with the first byte as the highest, then reverses it when native order is asked
// for on a little-endian machine. Bytes 34 12 read as 0x3412, or as 0x1234 in that native order.
std::uint64_t ReadUnsigned(const unsigned char* p, int width, bool nativeOrder) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | p[i];  // big-endian
  if (nativeOrder && std::endian::native == std::endian::little) v = SwapBytes(v, width);
  return v;
}

// Mirror of ReadUnsigned: the swap comes first, then the bytes are laid down from the last to the
// first. Bits above `width` bytes are dropped, so 0x12345 at width 2 is stored big-endian as 23
// 45.
void WriteUnsigned(unsigned char* p, int width, std::uint64_t v, bool nativeOrder) {
  if (nativeOrder && std::endian::native == std::endian::little) v = SwapBytes(v, width);
  for (int i = width - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// Besides printable ASCII, only tab, line feed and carriage return count as text. A zero byte and
// bytes from 127 up do not, which is what ends the scan in PeekString.
bool IsText(unsigned char c) { return (c >= 32 && c < 127) || c == 9 || c == 10 || c == 13; }

}  // namespace

// Moves the low `width` bytes from v to r, lowest first; higher bytes are lost. 0x1234 at width 2
// gives 0x34, then 0x3412.
std::uint64_t SwapBytes(std::uint64_t v, int width) {
  std::uint64_t r = 0;
  for (int i = 0; i < width; ++i, v >>= 8) r = r << 8 | (v & 0xFF);
  return r;
}

// The size 0 marks a type that has no value form; the peek, poke and fill functions turn it into
// ERR_WRONGUSAGE.
int MemValueSize(int type) {
  switch (type) {
    case MEMTYPE_INTEGER:
    case MEMTYPE_FLOAT: return 4;
    case MEMTYPE_SHORT: return 2;
    case MEMTYPE_BYTE: return 1;
    case MEMTYPE_DOUBLE: return 8;
    default: return 0;
  }
}

double DecodeValue(const unsigned char* p, int type, bool nativeOrder, bool isSigned) {
  int width = MemValueSize(type);
  std::uint64_t bits = ReadUnsigned(p, width, nativeOrder);
  switch (type) {
    case MEMTYPE_FLOAT: return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    case MEMTYPE_DOUBLE: return std::bit_cast<double>(bits);
    // The cast to 16 bits brings back the sign: 0xFFFE decodes as -2 when signed and as 65534 when
    // not.
    case MEMTYPE_SHORT: return isSigned ? static_cast<std::int16_t>(bits) : static_cast<double>(bits);
    case MEMTYPE_BYTE: return isSigned ? static_cast<std::int8_t>(bits) : static_cast<double>(bits);
    default: return static_cast<double>(bits);
  }
}

void EncodeValue(unsigned char* p, int type, double value, bool nativeOrder) {
  std::uint64_t bits;
  if (type == MEMTYPE_FLOAT) {
    bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
  } else if (type == MEMTYPE_DOUBLE) {
    bits = std::bit_cast<std::uint64_t>(value);
  } else {
    // Integer types share one 32-bit pattern. WriteUnsigned keeps just the low bytes the type has
    // room for, so a pattern of 0x1FF poked as a byte stores FF.
    bits = static_cast<std::uint32_t>(VmNumberToPattern(value));
  }
  WriteUnsigned(p, MemValueSize(type), bits, nativeOrder);
}

// Shorts and bytes come back unsigned, so a byte of FF peeks as 255. On an error *out is left as
// it was.
int PeekNumber(const MemBlock* block, std::int64_t offset, int type, bool nativeOrder, double* out) {
  int width = MemValueSize(type);
  if (width == 0) return ERR_WRONGUSAGE;
  if (!Inside(block, offset, width)) return ERR_MEMRANGE;
  *out = DecodeValue(block->data + offset, type, nativeOrder, false);
  return 0;
}

// A positive length copies exactly that many bytes, zero bytes included. Length 0 instead takes
// the run of text bytes from the offset.
int PeekString(const MemBlock* block, std::int64_t offset, std::int64_t length, std::string* out) {
  if (offset < 0) return ERR_MEMRANGE;
  if (length < 0) return ERR_WRONGUSAGE;
  const unsigned char* p = block->data + offset;
  if (length > 0) {
    if (!Inside(block, offset, length)) return ERR_MEMRANGE;
    out->assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
    return 0;
  }
  // One byte must exist at the offset even for a text scan: the offset just past a sized block is
  // a range error, whereas a non-text byte there gives an empty string.
  if (!Inside(block, offset, 1)) return ERR_MEMRANGE;
  std::int64_t end = block->size == 0 ? INT64_MAX : block->size;
  std::int64_t n = 0;
  while (offset + n < end && IsText(p[n])) ++n;
  out->assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  return 0;
}

int PokeNumber(MemBlock* block, std::int64_t offset, int type, double value, bool nativeOrder) {
  int width = MemValueSize(type);
  if (width == 0) return ERR_WRONGUSAGE;
  // Checked before anything is written, so a refused poke leaves the block unchanged.
  if (!Inside(block, offset, width)) return ERR_MEMRANGE;
  EncodeValue(block->data + offset, type, value, nativeOrder);
  return 0;
}

// For "abc" the check asks for 3 + 2 = 5 bytes although 4 are written: in an 8-byte block offset 3
// is accepted and offset 4 refused.
int PokeString(MemBlock* block, std::int64_t offset, const char* text, std::size_t length) {
  // The string, its zero byte and one byte more must lie inside the block.
  if (!Inside(block, offset, static_cast<std::int64_t>(length) + 2)) return ERR_MEMRANGE;
  std::memcpy(block->data + offset, text, length);
  block->data[offset + static_cast<std::int64_t>(length)] = 0;
  return 0;
}

// `count` is in bytes, not elements: 6 bytes of MEMTYPE_SHORT write the pattern three times. Both
// count and offset must be multiples of the element size.
int FillMemBlock(MemBlock* block, std::uint32_t pattern, std::int64_t count, std::int64_t offset, int type) {
  if (count < 1) return 0;
  if (!Inside(block, offset, count)) return ERR_MEMRANGE;
  // The pattern is a 32-bit integer, so float and double types are refused here although
  // MemValueSize knows them.
  int width =
      type == MEMTYPE_BYTE || type == MEMTYPE_SHORT || type == MEMTYPE_INTEGER ? MemValueSize(type) : 0;
  if (width == 0 || count % width != 0 || offset % width != 0) return ERR_WRONGUSAGE;
  unsigned char* p = block->data + offset;
  if (width == 1) {
    std::memset(p, static_cast<int>(pattern & 0xFF), static_cast<std::size_t>(count));
    return 0;
  }
  unsigned char unit[4];
  // The pattern is laid out big-endian on every machine: 0x1234 as a short fills with 12 34 12 34.
  WriteUnsigned(unit, width, pattern, false);
  for (std::int64_t i = 0; i < count; i += width) std::memcpy(p + i, unit, static_cast<std::size_t>(width));
  return 0;
}

int CopyMemBlock(ObjectID source, ObjectID target, std::int64_t length, std::int64_t sourceOffset,
                 std::int64_t targetOffset) {
  // An empty copy succeeds before the IDs are looked at, so it does not report a missing block.
  if (length < 1) return 0;
  if (sourceOffset < 0 || targetOffset < 0) return ERR_MEMRANGE;
  if (source == target) return ERR_WRONGUSAGE;
  MemBlock* from = nullptr;
  MemBlock* to = nullptr;
  if (int code = FindMemBlock(source, &from)) return code;
  if (int code = FindMemBlock(target, &to)) return code;
  // Both ranges are checked before the move, so an error never leaves the target partly written.
  if (!Inside(from, sourceOffset, length) || !Inside(to, targetOffset, length)) return ERR_MEMRANGE;
  // Two blocks may wrap the same memory.
  std::memmove(to->data + targetOffset, from->data + sourceOffset, static_cast<std::size_t>(length));
  return 0;
}

int DumpMemBlock(const MemBlock* block, std::int64_t length, std::int64_t offset, std::string* out) {
  if (offset < 0) return ERR_WRONGUSAGE;
  if (length > 0) {
    if (!Inside(block, offset, length)) return ERR_MEMRANGE;
  } else {
    // Without a positive length the whole block is dumped, which needs a known size and a start at
    // offset 0.
    if (block->size == 0) return ERR_WRONGUSAGE;
    if (offset != 0) return ERR_MEMRANGE;
    length = block->size;
  }
  out->clear();
  const unsigned char* p = block->data + offset;
  char cell[16];
  for (std::int64_t line = 0; line < length; line += 16) {
    std::int64_t n = length - line < 16 ? length - line : 16;
    // The printed address counts from the start of the block, not of the dump: a dump from offset
    // 32 begins with 00000020.
    std::snprintf(cell, sizeof(cell), "%.8x: ", static_cast<unsigned>(offset + line));
    *out += cell;
    // A short last line is padded with three blanks per missing byte, the width of one hex cell,
    // so that its text column lines up with the lines above.
    for (std::int64_t i = 0; i < 16; ++i) {
      if (i < n) {
        std::snprintf(cell, sizeof(cell), "%.2x ", p[line + i]);
        *out += cell;
      } else {
        *out += "   ";
      }
    }
    // Stricter than IsText: tabs and line ends also become dots, since a raw one would break the
    // layout of the line.
    for (std::int64_t i = 0; i < n; ++i) {
      unsigned char c = p[line + i];
      *out += c >= 32 && c < 127 ? static_cast<char>(c) : '.';
    }
    *out += '\n';
  }
  return 0;
}

}  // namespace qz
