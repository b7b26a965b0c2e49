// Animated GIF89a: a local colour table per frame, the classic hashing LZW
// compressor, and optionally only the rectangle that changed.
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/image_sink.h"
#include "pictures/pictures.h"

namespace qz {

namespace {

constexpr int kHashSize = 5003;

// Collects codes least significant bit first into sub-blocks of 254 bytes.
struct CodeWriter {
  // The acc and bits fields hold what is not yet a whole byte. At most 7 bits stay behind after
  // Code, so a 12-bit code brings the total to 19, well inside 32 bits.
  ImageSink* sink;
  std::uint32_t acc = 0;
  int bits = 0;
  unsigned char block[255] = {};
  int used = 0;

  void Byte(unsigned char b) {
    // block[0] is kept free for the length, so Flush can send the length and data in one write.
    block[1 + used++] = b;
    if (used == 254) Flush();
  }
  void Flush() {
    if (!used) return;
    block[0] = static_cast<unsigned char>(used);
    SinkWrite(sink, block, static_cast<std::size_t>(used) + 1);
    used = 0;
  }
  void Code(int code, int width) {
    acc |= static_cast<std::uint32_t>(code) << bits;
    bits += width;
    while (bits >= 8) {
      Byte(static_cast<unsigned char>(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  // The last bits are padded with zeros to a full byte. The one byte written from "" is its
  // terminating zero, the empty sub-block that ends the image data.
  void Finish() {
    if (bits > 0) Byte(static_cast<unsigned char>(acc));
    acc = 0, bits = 0;
    Flush();
    SinkWrite(sink, "", 1);
  }
};

struct LzwHash {
  // The largest key is (255 << 12) + 4095, which is positive, so the sign alone tells a used slot
  // from an empty one.
  std::int32_t key[kHashSize];  // (c << 12) + prefix, -1 empty
  std::uint16_t code[kHashSize];
};

// Compresses count indices, which must be at least 1, since pixels[0] is read before the loop.
// Each index must be below 1 << minSize, because the codes from there on are the clear code, the
// end code and the strings.
void EncodeLzw(ImageSink* sink, LzwHash* hash, const std::uint8_t* pixels, std::size_t count, int minSize) {
  const int clear = 1 << minSize, end = clear + 1;
  int width = minSize + 1, maxCode = (1 << width) - 1, next = clear + 2;
  std::memset(hash->key, 0xFF, sizeof hash->key);
  CodeWriter out{sink};
  out.Code(clear, width);
  int prefix = pixels[0];
  for (std::size_t i = 1; i < count; ++i) {
    const int c = pixels[i];
    const std::int32_t key = (c << 12) + prefix;
    int h = c * 16 + prefix;
    // One subtraction is enough: the largest h is 255 * 16 + 4095 = 8175, which gives 3172.
    if (h >= kHashSize) h -= kHashSize;
    const int d = h == 0 ? 1 : kHashSize - h;
    bool found = false;
    // Open addressing with a step that depends on the first slot. The table size is prime, so the
    // steps reach all slots, and fewer than 4096 are filled between clears, so an empty one ends
    // the search.
    while (hash->key[h] >= 0) {
      if (hash->key[h] == key) {
        found = true;
        break;
      }
      h -= d;
      if (h < 0) h += kHashSize;
    }
    if (found) {
      prefix = hash->code[h];
      continue;
    }
    out.Code(prefix, width);
    // Tested before the new string is stored, because a decoder learns each string one code later.
    // With minSize 2 the first three codes take 3 bits; at the third, next is 8 and the fourth
    // takes 4. At width 12 the limit of 4096 stops any growth to 13 bits.
    if (next > maxCode) {
      ++width;
      maxCode = width == 12 ? 4096 : (1 << width) - 1;
    }
    // All 4096 codes are used. The clear code goes out at the old width, then both sides start
    // again with an empty table; the current pair is not stored.
    if (next > 4095) {
      std::memset(hash->key, 0xFF, sizeof hash->key);
      out.Code(clear, width);
      width = minSize + 1;
      maxCode = (1 << width) - 1;
      next = clear + 2;
    } else {
      hash->key[h] = key;
      hash->code[h] = static_cast<std::uint16_t>(next++);
    }
    prefix = c;
  }
  out.Code(prefix, width);
  out.Code(end, width);
  out.Finish();
}

}  // namespace

struct GifWriter {
  ImageSink sink;
  std::int32_t width, height;
  std::uint32_t framesWritten;
  std::uint8_t* previous;  // the last optimised frame's indices
  std::uint8_t* work;      // the rectangle being encoded
  std::uint32_t previousPalette[256];
  LzwHash hash;
};

// Memory is allocated before the file is opened, so a failed allocation creates no file.
// WriteGIFFrame reads framesWritten and previous before anything sets them, so it depends on the
// structure starting zeroed.
int OpenGIFWriter(const char* fileName, std::int32_t width, std::int32_t height, GifWriter** writerOut) {
  *writerOut = nullptr;
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return ERR_MEM;
  auto w = MemAllocPtr<GifWriter>(sizeof(GifWriter), 1);
  if (!w) return ERR_MEM;
  w->width = width;
  w->height = height;
  auto work = MemAllocPtr<std::uint8_t[]>(static_cast<std::size_t>(width) * height, 0);
  if (!work) return ERR_MEM;
  if (int err = OpenImageSink(&w->sink, fileName, nullptr)) return err;
  w->work = work.release();
  SinkWrite(&w->sink, "GIF89a", 6);
  SinkWriteLE16(&w->sink, static_cast<std::uint16_t>(width));
  SinkWriteLE16(&w->sink, static_cast<std::uint16_t>(height));
  // 0xF7 announces a global table of 256 colours, hence the 768 bytes below. WriteGIFFrame gives
  // each frame a local table, so these colours do not affect its frames.
  SinkWrite(&w->sink, "\xF7\0\0", 3);
  unsigned char table[768] = "Amiga rules!";
  SinkWrite(&w->sink, table, sizeof table);
  *writerOut = w.release();
  return 0;
}

int WriteGIFFrame(GifWriter* w, const GifFrameRequest& f) {
  if (f.colours < 1 || f.colours > 256 || !f.indices || !f.palette) return ERR_MEM;
  const std::size_t count = static_cast<std::size_t>(w->width) * w->height;
  std::uint32_t palette[256];
  std::memcpy(palette, f.palette, sizeof(std::uint32_t) * f.colours);
  // Entries past the colour count never match a colour of the last frame.
  for (int i = f.colours; i < 256; ++i) palette[i] = 0xFFFFFFFF;

  int left = 0, top = 0, rw = w->width, rh = w->height;
  const bool compare = f.optimise && f.transparentIndex == -1 && w->previous;
  // Compares colours rather than indices, since the palette may have changed between the two
  // frames.
  auto same = [&](std::size_t i) { return palette[f.indices[i]] == w->previousPalette[w->previous[i]]; };
  if (compare) {
    int y0 = -1, y1 = -1;
    for (int y = 0; y < w->height && y0 < 0; ++y)
      for (int x = 0; x < w->width; ++x)
        if (!same(static_cast<std::size_t>(y) * w->width + x)) {
          y0 = y;
          break;
        }
    if (y0 < 0) {
      // Nothing changed: a small rectangle at the corner, no wider than the picture.
      rw = w->width < 2 ? w->width : 2;
      rh = 1;
    } else {
      // Row y0 is known to differ, so this search from the bottom always ends with y1 >= y0.
      // Changes at (3,2) and (7,5) give left 3, top 2, rw 5 and rh 4.
      for (int y = w->height - 1; y >= y0 && y1 < 0; --y)
        for (int x = 0; x < w->width; ++x)
          if (!same(static_cast<std::size_t>(y) * w->width + x)) {
            y1 = y;
            break;
          }
      int x0 = w->width, x1 = -1;
      for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < w->width; ++x)
          if (!same(static_cast<std::size_t>(y) * w->width + x)) {
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
          }
      left = x0, top = y0, rw = x1 - x0 + 1, rh = y1 - y0 + 1;
    }
  }
  const bool unchangedTransparent = f.optimise && f.unchangedTransparent && f.transparentIndex == -1;
  for (int y = 0; y < rh; ++y) {
    for (int x = 0; x < rw; ++x) {
      const std::size_t i = static_cast<std::size_t>(top + y) * w->width + left + x;
      std::uint8_t v = f.indices[i];
      // The last palette entry serves as the transparent index here, so pixels that really use
      // index colours - 1 will not show in such a frame.
      if (unchangedTransparent && compare && same(i)) v = static_cast<std::uint8_t>(f.colours - 1);
      // Rows are packed rw apart, not a picture width apart, because EncodeLzw reads one unbroken
      // run.
      w->work[static_cast<std::size_t>(y) * rw + x] = v;
    }
  }

  int k = 1;
  while (k < 8 && f.colours > (1 << k)) ++k;
  // k is the number of bits for the colour table: 5 colours give 3. LZW in GIF needs a code size
  // of at least 2, even with a two-colour table.
  const int minSize = k < 2 ? 2 : k;
  ImageSink* s = &w->sink;
  unsigned char gce[8] = {0x21, 0xF9, 4, 4, 0, 0, static_cast<unsigned char>(f.colours - 1), 0};
  if (f.transparentIndex >= 0) {
    // 9 is disposal 2 (clear to the background) plus the transparency flag. The default 4 is
    // disposal 1 (leave in place), and 5 adds the flag, so unchanged pixels show the frame below.
    gce[3] = 9;
    gce[6] = static_cast<unsigned char>(f.transparentIndex);
  } else if (unchangedTransparent) {
    gce[3] = 5;
  }
  // GIF counts hundredths of a second, so 45 ms becomes 4.
  const int delay = f.delayMs / 10;
  gce[4] = static_cast<unsigned char>(delay);
  gce[5] = static_cast<unsigned char>(delay >> 8);
  SinkWrite(s, gce, sizeof gce);
  // The looping extension, written once per file; its count of zero means repeat for ever.
  if (w->framesWritten == 0) SinkWrite(s, "\x21\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0", 19);
  SinkWrite(s, "\x2C", 1);
  SinkWriteLE16(s, static_cast<std::uint16_t>(left));
  SinkWriteLE16(s, static_cast<std::uint16_t>(top));
  SinkWriteLE16(s, static_cast<std::uint16_t>(rw));
  SinkWriteLE16(s, static_cast<std::uint16_t>(rh));
  const unsigned char packed = static_cast<unsigned char>(0x80 | (k - 1));
  SinkWrite(s, &packed, 1);
  unsigned char table[768];
  // The table is filled up to a power of two: with 5 colours, entries 5 to 7 come from the
  // 0xFFFFFFFF filler and are written as white.
  for (int i = 0; i < (1 << k); ++i) {
    table[i * 3] = static_cast<unsigned char>(palette[i] >> 16);
    table[i * 3 + 1] = static_cast<unsigned char>(palette[i] >> 8);
    table[i * 3 + 2] = static_cast<unsigned char>(palette[i]);
  }
  SinkWrite(s, table, static_cast<std::size_t>(3) << k);
  const unsigned char codeSize = static_cast<unsigned char>(minSize);
  SinkWrite(s, &codeSize, 1);
  EncodeLzw(s, &w->hash, w->work, static_cast<std::size_t>(rw) * rh, minSize);
  ++w->framesWritten;

  if (f.optimise) {
    // Allocated at the first optimised frame, so animations without optimisation never need this
    // second picture buffer.
    if (!w->previous && !(w->previous = static_cast<std::uint8_t*>(MemAlloc(count, 0)))) return ERR_MEM;
    // The whole frame, so the kept indices and the kept palette agree.
    std::memcpy(w->previous, f.indices, count);
    std::memcpy(w->previousPalette, palette, sizeof palette);
  }
  return s->error;
}

// Writes the trailer byte, then closes the sink, whose result is returned. The two buffers are raw
// pointers owned by the writer and must be freed before it.
int CloseGIFWriter(GifWriter* w) {
  if (!w) return 0;
  SinkWrite(&w->sink, ";", 1);
  const int err = CloseImageSink(&w->sink);
  MemFree(w->previous);
  MemFree(w->work);
  MemFree(w);
  return err;
}

}  // namespace qz
