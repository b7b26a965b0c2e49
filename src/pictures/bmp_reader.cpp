// Windows BMP of 1, 4 (plain or RLE4), 8 (plain or RLE8), 16 (5-5-5 or
// BITFIELDS) and 24 bits, bottom-up rows, the classic 14 + 40 byte header.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/image_codecs.h"
#include "pictures/pictures.h"
#include "platform/linux/files.h"
#include "runtime/vfs.h"

namespace qz {

namespace {

std::uint32_t Le32(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint32_t Le16(const unsigned char* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }

struct BmpHeader {
  std::uint32_t fileSize, dataOffset, headerSize, depth, compression, coloursUsed;
  std::int32_t width, height;
};

// Decodes RLE8 or (with `nibbles`) RLE4 data into `indices` (width x height
// bytes, zero-filled, top row first), one index a byte. Reading stops after
// `limit` bytes, at the end of the file, at the end-of-picture code or when
// every row is done. RLE4 runs and literals hold two pixels a byte, high
// nibble first; a literal's bytes are padded to an even count as RLE8's are.
void DecodeRle(VfsHandle* file, std::int64_t limit, bool nibbles, std::uint32_t width, std::uint32_t height,
               unsigned char* indices, unsigned char* row, std::size_t rowSize) {
  std::int64_t consumed = 0;
  std::int64_t y = height - 1;  // the output row being built; the file starts at the bottom
  std::size_t x = 0;
  auto store = [&]() {
    if (y >= 0) std::memcpy(indices + static_cast<std::size_t>(y) * width, row, width);
    std::memset(row, 0, rowSize);
    --y;
  };
  auto next = [&]() -> int {
    if (consumed >= limit) return -1;
    ++consumed;
    return VfsGetc(file);
  };
  // Pixel i of a run or literal from its byte.
  auto pixel = [nibbles](int byte, int i) -> unsigned char {
    if (!nibbles) return static_cast<unsigned char>(byte);
    return static_cast<unsigned char>((i & 1) ? byte & 15 : byte >> 4);
  };
  while (y >= 0) {
    const int count = next(), value = next();
    if (count < 0 || value < 0) break;
    if (count > 0) {
      for (int i = 0; i < count; ++i, ++x)
        if (x < rowSize) row[x] = pixel(value, i);
    } else if (value == 0) {
      store();
      x = 0;
    } else if (value == 1) {
      store();
      return;
    } else if (value == 2) {
      const int dx = next(), dy = next();
      if (dx < 0 || dy < 0) break;
      x += static_cast<std::size_t>(dx);
      for (int i = 0; i < dy && y >= 0; ++i) store();
    } else {
      const int bytes = nibbles ? (value + 1) / 2 : value;
      int b = 0;
      for (int i = 0; i < value; ++i, ++x) {
        if (!nibbles || (i & 1) == 0) b = next();
        if (b < 0) {
          store();
          return;
        }
        if (x < rowSize) row[x] = pixel(b, i);
      }
      if (bytes & 1) next();
    }
  }
  // Data that ends without its end code keeps the row it was building.
  if (y >= 0) store();
}

// A BITFIELDS mask as a shift to its lowest bit and its width in bits.
struct Channel {
  int shift = 0, bits = 0;
  std::uint32_t mask = 0;
};
Channel ChannelOf(std::uint32_t mask) {
  Channel c;
  c.mask = mask;
  if (mask == 0) return c;
  c.shift = __builtin_ctz(mask);
  c.bits = 32 - __builtin_clz(mask >> c.shift);
  return c;
}
// The channel's value of `v` as 8 bits: its top bits, the low ones 0 when
// it has fewer.
std::uint32_t Expand(std::uint32_t v, const Channel& c) {
  if (c.bits == 0) return 0;
  const std::uint32_t raw = (v & c.mask) >> c.shift;
  return c.bits >= 8 ? raw >> (c.bits - 8) : raw << (8 - c.bits);
}

void UnpackRow(const unsigned char* in, std::uint32_t depth, std::uint32_t width, unsigned char* out) {
  if (depth == 8) {
    std::memcpy(out, in, width);
  } else if (depth == 4) {
    for (std::uint32_t x = 0; x < width; ++x) out[x] = (x & 1) ? in[x / 2] & 15 : in[x / 2] >> 4;
  } else {
    for (std::uint32_t x = 0; x < width; ++x) out[x] = (in[x / 8] >> (7 - (x & 7))) & 1;
  }
}

}  // namespace

int LoadBMP(VfsHandle* file, bool queryOnly, std::uint32_t* widthOut, std::uint32_t* heightOut,
            std::uint32_t** pixelsOut) {
  unsigned char h[54] = {};
  if (VfsRead(file, h, 2) != 2) return ERR_READ;
  if (h[0] != 'B' || h[1] != 'M') return ERR_LOADPICTURE2;
  if (VfsRead(file, h + 2, 52) != 52) return ERR_LOADPICTURE2;
  BmpHeader b{Le32(h + 2),
              Le32(h + 10),
              Le32(h + 14),
              Le16(h + 28),
              Le32(h + 30),
              Le32(h + 46),
              static_cast<std::int32_t>(Le32(h + 18)),
              static_cast<std::int32_t>(Le32(h + 22))};
  if (queryOnly) {
    if (widthOut) *widthOut = static_cast<std::uint32_t>(b.width);
    if (heightOut) *heightOut = static_cast<std::uint32_t>(b.height);
    return 0;
  }
  if (int err = CheckImageSides(static_cast<std::uint64_t>(std::llabs(b.width)),
                                static_cast<std::uint64_t>(std::llabs(b.height))))
    return err;
  // Top-down pictures, no width and depths without a decoder are refused
  // rather than read as something they are not.
  if (b.height < 1 || b.width < 1 || !ImageSizeAcceptable(b.width, b.height)) return ERR_LOADPICTURE2;
  const std::uint32_t depth = b.depth;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24) return ERR_LOADPICTURE2;
  const auto width = static_cast<std::uint32_t>(b.width), height = static_cast<std::uint32_t>(b.height);
  const std::size_t count = std::size_t{width} * height;
  const std::size_t stride = (std::size_t{width} * depth + 31) / 32 * 4;
  // Run-length data is collected one index a byte in a row of the width
  // rounded up to 4.
  const bool rle = (depth == 8 && b.compression == 1) || (depth == 4 && b.compression == 2);
  const std::size_t rleRow = (std::size_t{width} + 3) / 4 * 4;
  MemPtr<std::uint32_t[]> pixels = MemAllocPtr<std::uint32_t[]>(count * 4, 0);
  MemPtr<unsigned char[]> row = MemAllocPtr<unsigned char[]>(std::max(stride, rleRow) + 4, 1);
  if (!pixels || !row) return ERR_MEM;

  if (depth <= 8) {
    // The palette stands right behind the header, whatever size it has.
    std::uint32_t palette[256] = {};
    std::uint32_t entries = b.coloursUsed ? b.coloursUsed : 1u << depth;
    if (entries > 256) entries = 256;
    // A palette cut short by the end of the file leaves its last entries 0;
    // the pixel data's own read then decides.
    unsigned char raw[256 * 4] = {};
    if (VfsSeek(file, 14 + std::int64_t{b.headerSize}, SEEK_FROM_START) < 0) return ERR_LOADPICTURE2;
    VfsRead(file, raw, entries * 4);
    for (std::uint32_t i = 0; i < entries; ++i)
      palette[i] = (std::uint32_t{raw[i * 4 + 2]} << 16) | (std::uint32_t{raw[i * 4 + 1]} << 8) | raw[i * 4];
    MemPtr<unsigned char[]> indices = MemAllocPtr<unsigned char[]>(count, 1);
    if (!indices) return ERR_MEM;
    if (VfsSeek(file, b.dataOffset, SEEK_FROM_START) < 0) return ERR_LOADPICTURE2;
    if (rle) {
      const std::int64_t limit = std::int64_t{b.fileSize} - b.dataOffset;
      DecodeRle(file, limit, depth == 4, width, height, indices.get(), row.get(), rleRow);
    } else {
      for (std::uint32_t y = 0; y < height; ++y) {
        if (VfsRead(file, row.get(), static_cast<std::int64_t>(stride)) != static_cast<std::int64_t>(stride))
          return ERR_LOADPICTURE2;
        UnpackRow(row.get(), depth, width, indices.get() + std::size_t{height - 1 - y} * width);
      }
    }
    for (std::size_t i = 0; i < count; ++i) pixels[i] = palette[indices[i]];
  } else {
    // 16 bits: 5-5-5 unless BITFIELDS masks (right behind the 40-byte info
    // header, where the longer headers keep them too) say otherwise.
    Channel red = ChannelOf(0x7C00), green = ChannelOf(0x03E0), blue = ChannelOf(0x001F);
    if (depth == 16 && b.compression == 3) {
      unsigned char m[12];
      if (VfsSeek(file, 54, SEEK_FROM_START) < 0 || VfsRead(file, m, 12) != 12) return ERR_LOADPICTURE2;
      red = ChannelOf(Le32(m));
      green = ChannelOf(Le32(m + 4));
      blue = ChannelOf(Le32(m + 8));
    }
    if (VfsSeek(file, b.dataOffset, SEEK_FROM_START) < 0) return ERR_LOADPICTURE2;
    for (std::uint32_t y = 0; y < height; ++y) {
      if (VfsRead(file, row.get(), static_cast<std::int64_t>(stride)) != static_cast<std::int64_t>(stride))
        return ERR_LOADPICTURE2;
      std::uint32_t* out = pixels.get() + std::size_t{height - 1 - y} * width;
      const unsigned char* in = row.get();
      if (depth == 24) {
        for (std::uint32_t x = 0; x < width; ++x, in += 3)
          out[x] = (std::uint32_t{in[2]} << 16) | (std::uint32_t{in[1]} << 8) | in[0];
      } else {
        for (std::uint32_t x = 0; x < width; ++x, in += 2) {
          const std::uint32_t v = Le16(in);
          out[x] = (Expand(v, red) << 16) | (Expand(v, green) << 8) | Expand(v, blue);
        }
      }
    }
  }
  if (widthOut) *widthOut = width;
  if (heightOut) *heightOut = height;
  *pixelsOut = pixels.release();
  return 0;
}

}  // namespace qz
