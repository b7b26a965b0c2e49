// IFF ILBM: 1-8 planes (palette, Extra Half-Brite, HAM6, HAM8) and 24
// planes, plain or ByteRun1, read into 0x00RRGGBB words; 24-plane ByteRun1
// written.
#include "pictures/ilbm_codec.h"

#include <array>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/image_codecs.h"
#include "pictures/image_sink.h"
#include "pictures/pictures.h"
#include "platform/linux/files.h"
#include "runtime/vfs.h"

namespace qz {

namespace {

// spread[b]: byte k (little-endian) holds bit 7 - k of b, so eight pixels of
// one plane byte become eight chunky bytes in one step.
const std::array<std::uint64_t, 256> kSpread = [] {
  // For b = 0x41 bits 6 and 0 are set, so bytes 1 and 7 become 1: pixels 1 and 7 counted from the
  // left.
  std::array<std::uint64_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned k = 0; k < 8; ++k) t[b] |= std::uint64_t{(b >> (7 - k)) & 1u} << (8 * k);
  return t;
}();

// Eight planes' rows (plane p at rows[p * stride]) into one chunky byte row.
void PlanesToBytes(const unsigned char* rows, std::size_t stride, int planes, std::uint32_t width,
                   unsigned char* out) {
  const std::size_t full = width / 8;
  // The extra pass at j == full handles a partial last byte. A width of 20 copies 8, 8 and 4
  // pixels, so nothing is written past the row; a width divisible by 8 leaves at the break.
  for (std::size_t j = 0; j <= full; ++j) {
    const std::size_t left = j < full ? 8 : width % 8;
    if (left == 0) break;
    std::uint64_t chunk = 0;
    // Each spread byte is 0 or 1, so a shift by up to 7 stays inside its own pixel's byte and
    // plane p becomes bit p of the index.
    for (int p = 0; p < planes; ++p) chunk |= kSpread[rows[p * stride + j]] << p;
    std::memcpy(out + j * 8, &chunk, left);
  }
}

int GetByte(VfsHandle* file) { return VfsGetc(file); }

// One ByteRun1 plane row of exactly n bytes; `out` NULL skips it.
bool UnpackRow(VfsHandle* file, unsigned char* out, std::size_t n) {
  std::size_t at = 0;
  while (at < n) {
    const int control = GetByte(file);
    if (control < 0) return false;
    const int c = static_cast<signed char>(control);
    // Controls 0 to 127 introduce c + 1 literal bytes, -1 to -127 repeat the next byte 1 - c
    // times, and -128 is skipped. So 0xFE, which is -2, means three copies.
    if (c >= 0) {
      for (int i = 0; i <= c; ++i) {
        const int b = GetByte(file);
        if (b < 0) return false;
        // Literals beyond the row are still read, only not stored, so the file ends up behind the
        // whole packet and the next row starts at a control byte.
        if (at < n) {
          if (out) out[at] = static_cast<unsigned char>(b);
          ++at;
        }
      }
    } else if (c != -128) {
      const int b = GetByte(file);
      if (b < 0) return false;
      for (int i = 0; i < 1 - c && at < n; ++i, ++at)
        if (out) out[at] = static_cast<unsigned char>(b);
    }
  }
  return true;
}

// Where plane row (y, p) goes in the separated or interleaved layout.
unsigned char* PlaneRow(unsigned char* out, int planes, std::uint32_t height, std::size_t rowBytes, int depth,
                        std::uint32_t y, int p) {
  // With 3 planes and height 100, row 10 of plane 2 is the 210th plane row here. In the
  // interleaved layout of 24 planes, row 10 of plane 2 would be the 242nd.
  if (depth <= 8) return out + (std::size_t(p) * height + y) * rowBytes;
  return out + (std::size_t{y} * planes + p) * rowBytes;
}

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Leaves *v unchanged when fewer than four bytes are left.
bool ReadBe32(VfsHandle* file, std::uint32_t* v) {
  unsigned char b[4];
  if (VfsRead(file, b, 4) != 4) return false;
  *v = Be32(b);
  return true;
}

}  // namespace

// Chunk sizes are not followed; the bytes are simply compared one position at a time. After a
// match the next four bytes are the chunk's size, which callers read themselves.
bool FindIFFChunk(VfsHandle* file, const char* id) {
  const std::uint32_t want = Be32(reinterpret_cast<const unsigned char*>(id));
  const std::uint32_t body = Be32(reinterpret_cast<const unsigned char*>("BODY"));
  for (int pass = 0; pass < 2; ++pass) {
    std::uint32_t window = 0;
    int have = 0;
    for (;;) {
      const int c = GetByte(file);
      if (c < 0) {
        if (pass == 0 && VfsSeek(file, 12, SEEK_FROM_START) < 0) return false;
        break;
      }
      window = (window << 8) | static_cast<std::uint32_t>(c);
      // Until four bytes have come in, the window still holds zeros that are not from the file, so
      // it is not compared.
      if (++have < 4) continue;
      // Tested before the stop at "BODY", so that "BODY" itself can be searched for.
      if (window == want) return true;
      if (window == body) break;
    }
  }
  return false;
}

bool ReadBodyRaw(VfsHandle* file, unsigned char* out, int planes, std::uint32_t width, std::uint32_t height,
                 int depth, int masking) {
  const std::size_t rowBytes = IlbmRowBytes(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (int p = 0; p < planes; ++p) {
      unsigned char* row = PlaneRow(out, planes, height, rowBytes, depth, y, p);
      if (VfsRead(file, row, static_cast<std::int64_t>(rowBytes)) != static_cast<std::int64_t>(rowBytes))
        return false;
    }
    // The mask row is stored uncompressed here, so a seek over rowBytes passes it.
    // ReadBodyByteRun1 has to unpack its mask row instead, as the packed length is not known
    // beforehand.
    if (masking == 1 && VfsSeek(file, static_cast<std::int64_t>(rowBytes), SEEK_FROM_CURRENT) < 0)
      return false;
  }
  return true;
}

bool ReadBodyByteRun1(VfsHandle* file, unsigned char* out, int planes, std::uint32_t width,
                      std::uint32_t height, int depth, int masking) {
  const std::size_t rowBytes = IlbmRowBytes(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Each plane row is unpacked on its own; no packet carries over into the next row.
    for (int p = 0; p < planes; ++p)
      if (!UnpackRow(file, PlaneRow(out, planes, height, rowBytes, depth, y, p), rowBytes)) return false;
    if (masking == 1 && !UnpackRow(file, nullptr, rowBytes)) return false;
  }
  return true;
}

// The layout of the input must match what the BODY readers produce for the same depth. For 1 to 8
// planes the next plane of a row lies planeBytes further on; for 24 it is only rowBytes away.
void PlanarToChunky(const unsigned char* planes, std::uint32_t width, std::uint32_t height, int depth,
                    std::size_t rowBytes, void* out, std::size_t outRowBytes) {
  auto* o = static_cast<unsigned char*>(out);
  if (depth >= 1 && depth <= 8) {
    const std::size_t planeBytes = std::size_t{height} * rowBytes;
    for (std::uint32_t y = 0; y < height; ++y)
      PlanesToBytes(planes + y * rowBytes, planeBytes, depth, width, o + y * outRowBytes);
  } else if (depth == 24) {
    // Each colour's eight planes give its byte row, then the words are built.
    MemPtr<unsigned char[]> rgb = MemAllocPtr<unsigned char[]>(std::size_t{width} * 3 + 8, 0);
    // There is no return value: when this allocation fails, the output keeps what it held before.
    if (!rgb) return;
    unsigned char* r = rgb.get();
    unsigned char* g = r + width;
    unsigned char* b = g + width;
    for (std::uint32_t y = 0; y < height; ++y) {
      const unsigned char* row = planes + std::size_t{y} * 24 * rowBytes;
      PlanesToBytes(row, rowBytes, 8, width, r);
      PlanesToBytes(row + 8 * rowBytes, rowBytes, 8, width, g);
      PlanesToBytes(row + 16 * rowBytes, rowBytes, 8, width, b);
      auto* words = reinterpret_cast<std::uint32_t*>(o + y * outRowBytes);
      for (std::uint32_t x = 0; x < width; ++x)
        words[x] = (std::uint32_t{r[x]} << 16) | (std::uint32_t{g[x]} << 8) | b[x];
    }
  }
}

namespace {

// Hold-and-modify with `bits` bits per pixel (6 or 8): the top two bits
// choose between a palette entry and the blue, red or green component, the
// others are the new component's top bits.
void ConvertHAM(const unsigned char* chunky, std::uint32_t* out, const std::uint32_t* palette,
                std::uint32_t width, std::uint32_t height, int bits) {
  // Six bits give shift 4 and valueShift 4, so 0x2A means red = 0xA0. Eight bits give 6 and 2, so
  // 0xC5 means green = 5 << 2 = 20.
  const int shift = bits - 2, valueShift = 8 - shift;
  const unsigned mask = (1u << shift) - 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Each row starts again from black, so held components never run over from the row above.
    std::uint32_t r = 0, g = 0, b = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned v = *chunky++;
      const unsigned value = (v & mask) << valueShift;
      switch ((v >> shift) & 3) {
        // The top two bits are zero here, so v itself is the palette index, below 16 for six bits
        // and below 64 for eight.
        case 0: r = (palette[v] >> 16) & 0xFF, g = (palette[v] >> 8) & 0xFF, b = palette[v] & 0xFF; break;
        case 1: b = value; break;
        case 2: r = value; break;
        default: g = value; break;
      }
      *out++ = (r << 16) | (g << 8) | b;
    }
  }
}

}  // namespace

void ConvertHAM6(const unsigned char* chunky, std::uint32_t* out, const std::uint32_t* palette,
                 std::uint32_t width, std::uint32_t height) {
  ConvertHAM(chunky, out, palette, width, height, 6);
}

void ConvertHAM8(const unsigned char* chunky, std::uint32_t* out, const std::uint32_t* palette,
                 std::uint32_t width, std::uint32_t height) {
  ConvertHAM(chunky, out, palette, width, height, 8);
}

// The palette must have 256 entries, since an index byte may take any value.
void MapChunkyToRGB(const unsigned char* chunky, std::uint32_t* out, const std::uint32_t* palette,
                    std::uint32_t width, std::uint32_t height) {
  const std::size_t count = std::size_t{width} * height;
  for (std::size_t i = 0; i < count; ++i) out[i] = palette[chunky[i]];
}

// buf collects pending bytes, and rstart marks where the run at its end begins. While dump is set
// they are treated as literals, otherwise as a run. The bytes A B B B C become 00 A, FE B, 00 C.
std::size_t PackByteRun1(const unsigned char* row, std::size_t n, unsigned char* out) {
  if (n == 0) return 0;
  std::size_t used = 0;
  auto literal = [&](const unsigned char* bytes, std::size_t count) {
    out[used++] = static_cast<unsigned char>(count - 1);
    std::memcpy(out + used, bytes, count);
    used += count;
  };
  auto run = [&](unsigned char value, std::size_t count) {
    // A run of 128 gives -127, or 0x81, so the control 0x80 that UnpackRow skips is never
    // produced.
    out[used++] = static_cast<unsigned char>(-static_cast<int>(count - 1));
    out[used++] = value;
  };
  unsigned char buf[260];  // a run may follow up to 127 literal bytes
  std::size_t count = 1, rstart = 0;
  bool dump = true;
  buf[0] = row[0];
  unsigned char prev = row[0];
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned char c = row[i];
    buf[count++] = c;
    if (dump) {
      // A literal packet holds at most 128 bytes. The 129th, just added, is kept back as the start
      // of the next packet.
      if (count > 128) {
        literal(buf, count - 1);
        buf[0] = c;
        count = 1;
        rstart = 0;
      } else if (c == prev) {
        // Three equal bytes are worth leaving a literal for, so the bytes before them go out
        // first. An equal pair becomes a run only when it opens the buffer; inside a literal it
        // stays where it is.
        if (count - rstart >= 3) {
          if (rstart > 0) literal(buf, rstart);
          dump = false;
        } else if (rstart == 0) {
          dump = false;
        }
      } else {
        rstart = count - 1;
      }
    } else if (c != prev || count - rstart > 128) {
      run(prev, count - 1 - rstart);
      buf[0] = c;
      count = 1;
      rstart = 0;
      dump = true;
    }
    prev = c;
  }
  // At least one byte is always pending here, so the last packet is never empty.
  if (dump)
    literal(buf, count);
  else
    run(prev, count - rstart);
  return used;
}

// Chunks are found by searching, so the order of the steps matters: CAMG is looked up and the
// position restored before BODY is read, and CMAP comes after it. The caller owns result->pixels
// and result->palette; the palette field is set only on request and only for plain indexed
// pictures.
int LoadILBM(VfsHandle* file, bool queryOnly, const IlbmLoadRequest& request, IlbmLoadResult* result) {
  unsigned char bmhd[20];
  std::uint32_t size = 0;
  if (!FindIFFChunk(file, "BMHD") || !ReadBe32(file, &size) || VfsRead(file, bmhd, 20) != 20)
    return ERR_LOADPICTURE2;
  const std::uint32_t width = (std::uint32_t{bmhd[0]} << 8) | bmhd[1];
  const std::uint32_t height = (std::uint32_t{bmhd[2]} << 8) | bmhd[3];
  // The query returns the size as stored, before any limit or plane count is checked.
  if (queryOnly) {
    result->width = width;
    result->height = height;
    return 0;
  }
  if (int err = CheckImageSides(width, height)) return err;
  const int planes = bmhd[8], masking = bmhd[9], compression = bmhd[10];
  // Only the low byte is kept, so the index always fits the 256-entry palette.
  const std::uint32_t transparentIndex = ((std::uint32_t{bmhd[12]} << 8) | bmhd[13]) & 0xFF;
  // Depths without a decoder are refused rather than shown black.
  if (!((planes >= 1 && planes <= 8) || planes == 24) || !ImageSizeAcceptable(width, height))
    return ERR_LOADPICTURE2;
  bool ham6 = false, ham8 = false, halfBrite = false;
  if (planes < 24) {
    // A picture without CAMG is valid, but the failed search moves the file far ahead, so the
    // position is saved and restored before BODY is sought.
    const std::int64_t back = VfsSeek(file, 0, SEEK_FROM_CURRENT);
    std::uint32_t mode = 0;
    if (FindIFFChunk(file, "CAMG") && ReadBe32(file, &size) && ReadBe32(file, &mode)) {
      // 0x800 is hold-and-modify and 0x80 is Extra Half-Brite. The plane count tells the two HAM
      // forms apart: 7 or more means HAM8.
      if (mode & 0x800) (planes >= 7 ? ham8 : ham6) = true;
      if (mode & 0x80) halfBrite = true;
    }
    if (back < 0 || VfsSeek(file, back, SEEK_FROM_START) < 0) return ERR_LOADPICTURE2;
  }
  const std::size_t count = std::size_t{width} * height;
  const std::size_t rowBytes = IlbmRowBytes(width);
  MemPtr<std::uint32_t[]> pixels = MemAllocPtr<std::uint32_t[]>(count * 4, 1);
  if (!pixels) return ERR_MEM;
  if (!FindIFFChunk(file, "BODY") || !ReadBe32(file, &size)) return ERR_LOADPICTURE2;
  MemPtr<unsigned char[]> bits = MemAllocPtr<unsigned char[]>(std::size_t(planes) * height * rowBytes, 1);
  MemPtr<unsigned char[]> chunky = MemAllocPtr<unsigned char[]>(count, 1);
  if (!bits || !chunky) return ERR_MEM;
  // Any compression value other than 0 is read as ByteRun1.
  const bool read = compression == 0
                        ? ReadBodyRaw(file, bits.get(), planes, width, height, planes, masking)
                        : ReadBodyByteRun1(file, bits.get(), planes, width, height, planes, masking);
  if (!read) return ERR_LOADPICTURE2;
  if (planes == 24) {
    PlanarToChunky(bits.get(), width, height, 24, rowBytes, pixels.get(), std::size_t{width} * 4);
    result->key = -1;
  } else {
    PlanarToChunky(bits.get(), width, height, planes, rowBytes, chunky.get(), width);
    bits.reset();
    std::uint32_t palette[256] = {};
    // The file now stands behind the picture data. The first pass of the search runs to the end of
    // the file, the second from offset 12, where a CMAP placed before BODY is found.
    if (!FindIFFChunk(file, "CMAP") || !ReadBe32(file, &size)) return ERR_LOADPICTURE2;
    // Entries past 256 are not read.
    const std::uint32_t entries = size / 3 > 256 ? 256 : size / 3;
    unsigned char rgb[768];
    if (VfsRead(file, rgb, entries * 3) != std::int64_t{entries} * 3) return ERR_LOADPICTURE2;
    for (std::uint32_t i = 0; i < entries; ++i)
      palette[i] = (std::uint32_t{rgb[i * 3]} << 16) | (std::uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
    // Entries 32 to 63 are replaced by half-bright copies of 0 to 31. The mask removes bits
    // shifted in from the neighbouring component: 0x00FF81 becomes 0x007F40.
    if (halfBrite)
      for (int i = 0; i < 32; ++i) palette[32 + i] = (palette[i] >> 1) & 0x7F7F7F;
    std::int32_t key = -1;
    if (ham6 || ham8) {
      (ham8 ? ConvertHAM8 : ConvertHAM6)(chunky.get(), pixels.get(), palette, width, height);
    } else {
      if (request.pens) {
        // The caller's pens end at the first -1. With four pens given, entries 0 to 3 override the
        // file's colours, while 4 to 255 are taken from the file and also written back to the
        // caller's table.
        int k = 0;
        while (k < 256 && request.pens[k] != -1) ++k;
        for (int i = k; i < 256; ++i) request.pens[i] = static_cast<std::int32_t>(palette[i]);
        for (int i = 0; i < 256; ++i) palette[i] = static_cast<std::uint32_t>(request.pens[i]);
      } else if (request.penColour != -1 || request.maskMode1 || request.maskMode2) {
        if (planes == 1 && !request.maskMode2) {
          // The key is taken before the pen is applied. The pen recolours the other of the two
          // indices: entry 1 when index 0 is transparent, otherwise entry 0.
          key = static_cast<std::int32_t>(palette[transparentIndex]);
          if (request.penColour != -1)
            palette[transparentIndex != 0 ? 0 : 1] = static_cast<std::uint32_t>(request.penColour);
        } else if ((planes == 1 || masking == 2) && (request.maskMode1 || request.maskMode2)) {
          // Looks for a colour that no palette entry has, so that only pixels of the transparent
          // index match the key. If 0xA8A8A8 is taken, 0xA8A8B7 is tried next, and the scan starts
          // over after each step.
          std::uint32_t colour = 0xA8A8A8;
          for (bool taken = true; taken;) {
            taken = false;
            for (std::uint32_t entry : palette) {
              if (entry == colour) {
                taken = true;
                colour += 15;
                break;
              }
            }
          }
          palette[transparentIndex] = colour;
          key = static_cast<std::int32_t>(colour);
        }
      }
      MapChunkyToRGB(chunky.get(), pixels.get(), palette, width, height);
      if (request.wantPalette) {
        // The copy holds the palette as used, with pens and key colour applied. If this allocation
        // fails, the picture is still returned, with a NULL palette.
        result->palette = static_cast<std::uint32_t*>(MemAlloc(1024, 0));
        if (result->palette) std::memcpy(result->palette, palette, 1024);
      }
    }
    result->key = key;
  }
  result->width = width;
  result->height = height;
  result->pixels = pixels.release();
  return 0;
}

void SaveILBM(IlbmSaveRequest* request) {
  const IlbmSaveRequest& r = *request;
  // Set first, so that each early return for bad sizes, missing pixels or lack of memory reports
  // an error.
  request->error = ERR_MEM;
  if (r.width <= 0 || r.height <= 0 || r.width > 0xFFFF || r.height > 0xFFFF || !r.pixels) return;
  const auto width = static_cast<std::uint32_t>(r.width), height = static_cast<std::uint32_t>(r.height);
  const std::size_t rowBytes = IlbmRowBytes(width);
  MemPtr<unsigned char[]> planes = MemAllocPtr<unsigned char[]>(24 * std::size_t{height} * rowBytes, 1);
  MemPtr<unsigned char[]> packed = MemAllocPtr<unsigned char[]>(rowBytes + rowBytes / 128 + 2, 0);
  if (!planes || !packed) return;
  // Separated planes: bit k of R to plane k, of G to 8 + k, of B to 16 + k.
  const std::size_t planeBytes = std::size_t{height} * rowBytes;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t p = r.pixels[std::size_t{y} * width + x];
      const std::uint32_t rgb[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
      // The leftmost pixel of a byte is its top bit. Bits are only ever added below, so the plane
      // buffer has to start zeroed.
      const unsigned char bit = static_cast<unsigned char>(0x80 >> (x & 7));
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 8; ++k)
          if (rgb[c] & (1u << k)) planes[(c * 8 + k) * planeBytes + y * rowBytes + x / 8] |= bit;
    }
  }
  ImageSink sink;
  if (int err = OpenImageSink(&sink, r.fileName, nullptr)) {
    request->error = err;
    return;
  }
  static const unsigned char kHeader[] = {'F', 'O', 'R', 'M', 0,   0,   0, 0, 'I', 'L',
                                          'B', 'M', 'B', 'M', 'H', 'D', 0, 0, 0,   20};
  SinkWrite(&sink, kHeader, sizeof kHeader);
  SinkWriteBE16(&sink, static_cast<std::uint16_t>(width));
  SinkWriteBE16(&sink, static_cast<std::uint16_t>(height));
  // The fields that matter to LoadILBM are 24 planes, masking 0 and compression 1.
  static const unsigned char kFields[] = {0, 0, 0, 0, 24, 0, 1, 0, 0, 0, 1, 1};
  SinkWrite(&sink, kFields, sizeof kFields);
  SinkWriteBE16(&sink, static_cast<std::uint16_t>(width));
  SinkWriteBE16(&sink, static_cast<std::uint16_t>(height));
  // The BODY size is zero for now, as it is known only after packing. The FORM size in the header
  // waits for the same reason.
  SinkWrite(&sink, "BODY\0\0\0\0", 8);
  std::uint32_t body = 0;
  // Planes are separated in memory but go out interleaved, all 24 rows of one picture row
  // together, which is the order ReadBodyByteRun1 reads.
  for (std::uint32_t y = 0; y < height && !sink.error; ++y) {
    for (int p = 0; p < 24; ++p) {
      const std::size_t n =
          PackByteRun1(planes.get() + p * planeBytes + y * rowBytes, rowBytes, packed.get());
      SinkWrite(&sink, packed.get(), n);
      body += static_cast<std::uint32_t>(n);
    }
  }
  // IFF chunks take an even number of bytes. The pad byte counts in the FORM size but not in the
  // BODY size.
  const bool odd = body & 1;
  if (odd) SinkWrite(&sink, "", 1);
  // The BODY id starts at offset 40, so its size is at 44 and its data at 48. The FORM size leaves
  // out the first 8 bytes, which gives 40 plus the data and the pad.
  SinkSeek(&sink, 44);
  SinkWriteBE32(&sink, body);
  SinkSeek(&sink, 4);
  SinkWriteBE32(&sink, 40 + body + (odd ? 1 : 0));
  request->error = CloseImageSink(&sink);
}

}  // namespace qz
