#include "pictures/gif_decoder.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/pictures.h"
#include "platform/linux/files.h"
#include "runtime/vfs.h"

namespace qz {

namespace {

constexpr int kMaxCodes = 4096;
constexpr std::uint32_t kFrameTableStep = 4096;

struct GifFrameEntry {
  std::uint32_t delay;  // hundredths of a second
  std::uint8_t key;     // covers the screen, no transparent index, disposal not 3
  std::int64_t offset;  // the frame's first block
};

struct LzwTables {
  std::uint16_t prefix[kMaxCodes];
  std::uint8_t suffix[kMaxCodes];
  std::uint8_t stack[kMaxCodes + 1];
  std::uint16_t length[kMaxCodes];  // of each entry's string, for the scan's check
};

}  // namespace

struct GifDecoder {
  VfsHandle* file;
  std::uint32_t screenWidth, screenHeight;
  std::uint32_t globalPalette[256];
  std::uint32_t localPalette[256];
  const std::uint32_t* palette;
  std::uint32_t* canvas;
  std::uint32_t* backup;
  std::uint32_t background;
  int nextFrame;
  std::uint32_t frameCount;
  std::int64_t firstBlock;
  GifFrameEntry* frames;
  std::uint32_t frameCapacity;
  // The frame last drawn.
  int disposal, left, top, width, height, transparent;
  bool hasTransparency;
  bool maskMode2, transparentStart;
  std::uint32_t decodes;
  bool counting;
  LzwTables lzw;
  std::uint8_t row[65536];  // one row's colour indices (frame widths are 16 bits)
};

namespace {

int Get(GifDecoder* d) { return VfsGetc(d->file); }

bool Read(GifDecoder* d, void* out, std::int64_t n) { return VfsRead(d->file, out, n) == n; }

std::uint32_t Le16(const unsigned char* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }

std::int64_t Tell(GifDecoder* d) { return VfsSeek(d->file, 0, SEEK_FROM_CURRENT); }

bool ReadPalette(GifDecoder* d, std::uint32_t* palette, int entries) {
  unsigned char rgb[768];
  if (!Read(d, rgb, entries * 3)) return false;
  for (int i = 0; i < entries; ++i)
    palette[i] = (std::uint32_t{rgb[i * 3]} << 16) | (std::uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
  return true;
}

// Skips data sub-blocks up to and with the zero-length one. False at the end
// of the file.
bool SkipSubBlocks(GifDecoder* d) {
  for (;;) {
    const int n = Get(d);
    if (n < 0) return false;
    if (n == 0) return true;
    if (VfsSeek(d->file, n, SEEK_FROM_CURRENT) < 0) return false;
  }
}

void FillStart(GifDecoder* d) {
  const std::size_t count = std::size_t{d->screenWidth} * d->screenHeight;
  const std::uint32_t fill = d->transparentStart && d->maskMode2 ? 0 : d->globalPalette[d->background];
  for (std::size_t i = 0; i < count; ++i) d->canvas[i] = fill;
}

// The part of the frame rectangle inside the screen.
struct Clip {
  std::uint32_t x0, y0, x1, y1;
};
Clip Clipped(const GifDecoder* d) {
  auto clamp = [](int v, std::uint32_t limit) {
    return v < 0 ? 0u : static_cast<std::uint32_t>(v) > limit ? limit : static_cast<std::uint32_t>(v);
  };
  return {clamp(d->left, d->screenWidth), clamp(d->top, d->screenHeight),
          clamp(d->left + d->width, d->screenWidth), clamp(d->top + d->height, d->screenHeight)};
}

void ApplyDisposal(GifDecoder* d) {
  const Clip c = Clipped(d);
  const std::uint32_t w = c.x1 - c.x0;
  if (d->disposal == 2) {
    const std::uint32_t fill = d->palette[d->transparent >= 0 ? d->transparent : d->background];
    for (std::uint32_t y = c.y0; y < c.y1; ++y)
      for (std::uint32_t x = c.x0; x < c.x1; ++x) d->canvas[std::size_t{y} * d->screenWidth + x] = fill;
  } else if (d->disposal == 3 && d->backup) {
    for (std::uint32_t y = c.y0; y < c.y1; ++y)
      std::memcpy(d->canvas + std::size_t{y} * d->screenWidth + c.x0, d->backup + std::size_t{y - c.y0} * w,
                  w * 4);
  }
}

// The backup is only made for the first frame that asks to be undone, so
// the many files without one never pay for a second screen-sized buffer.
bool SaveBackup(GifDecoder* d) {
  if (!d->backup && !(d->backup = static_cast<std::uint32_t*>(
                          MemAlloc(std::size_t{d->screenWidth} * d->screenHeight * 4, 0))))
    return false;
  const Clip c = Clipped(d);
  const std::uint32_t w = c.x1 - c.x0;
  for (std::uint32_t y = c.y0; y < c.y1; ++y)
    std::memcpy(d->backup + std::size_t{y - c.y0} * w, d->canvas + std::size_t{y} * d->screenWidth + c.x0,
                w * 4);
  return true;
}

// Reads the LZW codes of one image, least significant bit first, from its
// data sub-blocks, a whole sub-block at a time.
struct CodeReader {
  GifDecoder* d;
  std::uint32_t acc = 0;
  int bits = 0;
  int pos = 0, end = 0;
  bool ended = false;  // no sub-block follows the one in `block`
  bool cut = false;    // the file ended inside a sub-block
  std::uint8_t block[255] = {};

  // The next code of `width` bits, or -1 when the data has ended.
  int Next(int width) {
    while (bits < width) {
      if (pos == end && !Load()) return -1;
      acc |= std::uint32_t{block[pos++]} << bits;
      bits += 8;
    }
    const int code = static_cast<int>(acc & ((1u << width) - 1));
    acc >>= width;
    bits -= width;
    return code;
  }

  // Reads the next sub-block. False at the end of the data.
  bool Load() {
    if (ended) return false;
    const int n = Get(d);
    if (n <= 0) {
      ended = true;
      return false;
    }
    const std::int64_t got = VfsRead(d->file, block, n);
    if (got < n) ended = cut = true;
    pos = 0;
    end = got > 0 ? static_cast<int>(got) : 0;
    return end > 0;
  }

  // Skips what is left of the image data; false when the file ends first.
  bool Finish() {
    if (cut) return false;
    return ended || SkipSubBlocks(d);
  }
};

// The code-level rules the check and the decode share: clears, the growing
// code width, and the codes no stream may hold.
struct CodeStream {
  CodeReader reader;
  int size, clear, end, next, width, prev = -1;  // prev < 0: the next code follows a clear

  CodeStream(GifDecoder* d, int codeSize)
      : reader{d},
        size(codeSize),
        clear(1 << codeSize),
        end(clear + 1),
        next(clear + 2),
        width(codeSize + 1) {}

  // The next code that stands for pixels, or -1 when the data is bad or has
  // ended. After a clear it is a literal, and `prev` is still negative.
  int Read() {
    for (;;) {
      const int code = reader.Next(width);
      if (code < 0 || code > next || code == end) return -1;
      if (code == clear) {
        next = clear + 2;
        width = size + 1;
        prev = -1;
        continue;
      }
      if (prev < 0) return code < clear ? code : -1;
      // A full table takes no more entries, but the codes go on at 12 bits
      // until the encoder sends a clear (a "deferred clear"): every code is
      // then below `next`.
      return code;
    }
  }

  // True while the table has room for the entry the next code adds.
  bool Adding() const { return next < kMaxCodes; }

  // After a code that was not the first since a clear: its entry was added
  // when the table had room.
  void Added(int code) {
    if (next < kMaxCodes) ++next;
    if (next == (1 << width) && next < kMaxCodes) ++width;
    prev = code;
  }
};

// Decodes the image data of the current frame onto the canvas, clipped to
// the screen, a row at a time: each row's colour indices are expanded into
// `row` (whole strings are written back to front straight into the row; only
// one that crosses the row's end goes through the stack), then the visible
// part is drawn through the palette. False on bad data.
bool DecodeImage(GifDecoder* d, bool interlaced) {
  const int size = Get(d);
  if (size < 0 || size > 8) return false;
  if (d->counting) ++d->decodes;
  CodeStream codes(d, size);
  const int clear = codes.clear;
  int first = 0, depth = 0;
  LzwTables& t = d->lzw;
  for (int i = 0; i < clear; ++i) t.length[i] = 1;
  std::uint32_t colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = d->palette[i] | 0xFF000000u;
  std::uint8_t* const row = d->row;
  const std::uint32_t fw = static_cast<std::uint32_t>(d->width), fh = static_cast<std::uint32_t>(d->height);
  const std::uint32_t left = static_cast<std::uint32_t>(d->left);
  const std::uint32_t visibleWidth = left < d->screenWidth ? std::min(fw, d->screenWidth - left) : 0;
  std::uint32_t pass = 0, y = 0;
  static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  std::uint32_t step = interlaced ? 8 : 1;
  for (std::uint32_t rowIndex = 0; rowIndex < fh; ++rowIndex) {
    std::uint32_t x = 0;
    while (depth > 0 && x < fw) row[x++] = t.stack[--depth];
    while (x < fw) {
      const int code = codes.Read();
      if (code < 0) return false;
      const int prev = codes.prev, next = codes.next;
      if (prev < 0) {
        row[x++] = static_cast<std::uint8_t>(code);
        codes.prev = first = code;
        continue;
      }
      const std::uint32_t length = code == next ? t.length[prev] + 1u : t.length[code];
      int cur = code;
      if (length <= fw - x) {
        std::uint8_t* out = row + x + length;
        if (code == next) {
          *--out = static_cast<std::uint8_t>(first);
          cur = prev;
        }
        while (cur >= clear) {
          *--out = t.suffix[cur];
          cur = t.prefix[cur];
        }
        *--out = static_cast<std::uint8_t>(cur);
        x += length;
      } else {
        if (code == next) {
          t.stack[depth++] = static_cast<std::uint8_t>(first);
          cur = prev;
        }
        while (cur >= clear) {
          t.stack[depth++] = t.suffix[cur];
          cur = t.prefix[cur];
        }
        t.stack[depth++] = static_cast<std::uint8_t>(cur);
        while (x < fw) row[x++] = t.stack[--depth];
      }
      first = cur;
      if (codes.Adding()) {
        t.prefix[next] = static_cast<std::uint16_t>(prev);
        t.suffix[next] = static_cast<std::uint8_t>(first);
        t.length[next] = static_cast<std::uint16_t>(t.length[prev] + 1);
      }
      codes.Added(code);
    }
    if (d->top + static_cast<std::int64_t>(y) < d->screenHeight) {
      std::uint32_t* line =
          d->canvas + std::size_t{static_cast<std::uint32_t>(d->top) + y} * d->screenWidth + left;
      if (d->transparent < 0) {
        for (std::uint32_t i = 0; i < visibleWidth; ++i) line[i] = colours[row[i]];
      } else {
        const int transparent = d->transparent;
        for (std::uint32_t i = 0; i < visibleWidth; ++i)
          if (row[i] != transparent) line[i] = colours[row[i]];
      }
    }
    y += step;
    while (interlaced && y >= fh && pass < 3) {
      ++pass;
      y = kStart[pass];
      step = kStep[pass];
    }
  }
  return codes.reader.Finish();
}

// Checks the image data of the current frame as DecodeImage reads it, code
// by code and with the same refusals, but without expanding a string or
// touching the canvas: only the lengths of the table's strings are kept to
// know when the frame's pixels are complete. The scan at open runs this, so
// a broken frame still fails the open.
bool CheckImage(GifDecoder* d) {
  const int size = Get(d);
  if (size < 0 || size > 8) return false;
  CodeStream codes(d, size);
  std::uint16_t* length = d->lzw.length;
  for (int i = 0; i < codes.clear; ++i) length[i] = 1;
  std::uint64_t remaining =
      std::uint64_t{static_cast<std::uint32_t>(d->width)} * static_cast<std::uint32_t>(d->height);
  while (remaining > 0) {
    const int code = codes.Read();
    if (code < 0) return false;
    const int prev = codes.prev, next = codes.next;
    if (prev < 0) {
      codes.prev = code;
      --remaining;
      continue;
    }
    const std::uint32_t produced = code == next ? length[prev] + 1u : length[code];
    if (codes.Adding()) length[next] = static_cast<std::uint16_t>(length[prev] + 1);
    codes.Added(code);
    remaining -= produced < remaining ? produced : remaining;
  }
  return codes.reader.Finish();
}

// Walks the blocks from the current position, decoding frames until frame
// `target` is drawn (-1: to the end of the file). The scan at open fills the
// frame table.
bool Walk(GifDecoder* d, int target, bool scanning) {
  std::int64_t frameStart = Tell(d);
  int disposal = 0, transparent = -1;
  std::uint32_t delay = 0;
  bool sawTransparent = false;
  for (;;) {
    const int c = Get(d);
    if (c < 0 || c == 0x3B) {
      d->hasTransparency = d->maskMode2 && sawTransparent;
      return true;
    }
    if (c == 0x21) {
      const int label = Get(d);
      if (label < 0) return false;
      if (label == 0xF9) {
        unsigned char data[256];
        int last = 0;
        for (int n; (n = Get(d)) > 0;) {
          if (!Read(d, data, n)) return false;
          last = n;
        }
        if (last >= 4) {
          disposal = (data[0] >> 2) & 7;
          delay = Le16(data + 1);
          transparent = (data[0] & 1) ? data[3] : -1;
        }
      } else if (!SkipSubBlocks(d)) {
        return false;
      }
      continue;
    }
    if (c != 0x2C) continue;
    unsigned char desc[9];
    if (!Read(d, desc, 9)) return false;
    d->left = static_cast<int>(Le16(desc));
    d->top = static_cast<int>(Le16(desc + 2));
    d->width = static_cast<int>(Le16(desc + 4));
    d->height = static_cast<int>(Le16(desc + 6));
    const int flags = desc[8];
    if (scanning) {
      if (d->frameCount == d->frameCapacity) {
        const std::uint32_t capacity = d->frameCapacity + kFrameTableStep;
        auto* grown = static_cast<GifFrameEntry*>(MemAlloc(sizeof(GifFrameEntry) * capacity, 0));
        if (!grown) return false;
        std::memcpy(grown, d->frames, sizeof(GifFrameEntry) * d->frameCount);
        MemFree(d->frames);
        d->frames = grown;
        d->frameCapacity = capacity;
      }
      const bool covers = d->left == 0 && d->top == 0 &&
                          static_cast<std::uint32_t>(d->width) >= d->screenWidth &&
                          static_cast<std::uint32_t>(d->height) >= d->screenHeight;
      d->frames[d->frameCount++] = {
          delay, static_cast<std::uint8_t>(covers && transparent < 0 && disposal != 3), frameStart};
    }
    d->palette = d->globalPalette;
    if (flags & 0x80) {
      if (!ReadPalette(d, d->localPalette, 2 << (flags & 7))) return false;
      d->palette = d->localPalette;
    }
    d->disposal = disposal;
    d->transparent = transparent;
    sawTransparent = transparent >= 0;
    if (scanning) {
      // The scan only builds the frame table: the first read starts over.
      if (!CheckImage(d)) return false;
      disposal = 0, transparent = -1, delay = 0;
      frameStart = Tell(d);
      continue;
    }
    if (d->nextFrame == 0 && transparent >= 0 && disposal == 2) {
      const std::size_t count = std::size_t{d->screenWidth} * d->screenHeight;
      for (std::size_t i = 0; i < count; ++i) d->canvas[i] = d->palette[transparent];
    }
    if (disposal == 3 && !SaveBackup(d)) return false;
    if (!DecodeImage(d, (flags & 0x40) != 0)) return false;
    ++d->nextFrame;
    if (d->nextFrame == target + 1 && target >= 0) {
      d->hasTransparency = d->maskMode2 && sawTransparent;
      return true;
    }
    ApplyDisposal(d);
    d->palette = d->globalPalette;
    disposal = 0, transparent = -1, delay = 0;
    frameStart = Tell(d);
  }
}

}  // namespace

GifDecoder* OpenGIFDecoder(VfsHandle* file, const GifOpenOptions& options, std::uint32_t* width,
                           std::uint32_t* height, std::uint32_t* frameCount) {
  auto* d = static_cast<GifDecoder*>(MemAlloc(sizeof(GifDecoder), 1));
  if (!d) {
    VfsClose(file);
    return nullptr;
  }
  d->file = file;
  unsigned char head[13];
  if (!Read(d, head, 13) || (std::memcmp(head, "GIF87", 5) != 0 && std::memcmp(head, "GIF89", 5) != 0)) {
    CloseGIFDecoder(d);
    return nullptr;
  }
  d->screenWidth = Le16(head + 6);
  d->screenHeight = Le16(head + 8);
  d->background = head[11];
  if (options.queryOnly) {
    if (width) *width = d->screenWidth;
    if (height) *height = d->screenHeight;
    CloseGIFDecoder(d);
    return nullptr;
  }
  d->maskMode2 = options.maskMode2;
  d->transparentStart = options.transparentStart;
  d->transparent = -1;
  const std::size_t count = std::size_t{d->screenWidth} * d->screenHeight;
  if (CheckImageSides(d->screenWidth, d->screenHeight) != 0 ||
      !ImageSizeAcceptable(d->screenWidth, d->screenHeight) ||
      !(d->frames = static_cast<GifFrameEntry*>(MemAlloc(sizeof(GifFrameEntry) * kFrameTableStep, 0))) ||
      !(d->canvas = static_cast<std::uint32_t*>(MemAlloc(count * 4, 0))) ||
      ((head[10] & 0x80) && !ReadPalette(d, d->globalPalette, 2 << (head[10] & 7)))) {
    CloseGIFDecoder(d);
    return nullptr;
  }
  d->frameCapacity = kFrameTableStep;
  d->palette = d->globalPalette;
  // The scan does not draw: the canvas is filled by the first read.
  d->firstBlock = Tell(d);
  if (d->firstBlock < 0 || !Walk(d, -1, true)) {
    CloseGIFDecoder(d);
    return nullptr;
  }
  d->nextFrame = -1;
  d->counting = true;
  if (width) *width = d->screenWidth;
  if (height) *height = d->screenHeight;
  if (frameCount) *frameCount = d->frameCount;
  return d;
}

std::uint32_t* ReadGIFFrame(GifDecoder* d, int index, bool* hasTransparency) {
  if (index < -1 || (index >= 0 && static_cast<std::uint32_t>(index) >= d->frameCount)) return nullptr;
  if (index < 0 || index != d->nextFrame) {
    int key = index;
    while (key >= 0 && !d->frames[key].key) --key;
    if (key >= 0) {
      d->nextFrame = key;
      if (VfsSeek(d->file, d->frames[key].offset, SEEK_FROM_START) < 0) return nullptr;
    } else {
      FillStart(d);
      d->nextFrame = 0;
      if (VfsSeek(d->file, d->firstBlock, SEEK_FROM_START) < 0) return nullptr;
    }
  }
  d->palette = d->globalPalette;
  if (!Walk(d, index, false)) {
    // A broken frame leaves the canvas undefined: the next read starts over.
    d->nextFrame = -2;
    return nullptr;
  }
  const std::size_t count = std::size_t{d->screenWidth} * d->screenHeight;
  auto* copy = static_cast<std::uint32_t*>(MemAlloc(count * 4, 0));
  if (!copy) return nullptr;
  std::memcpy(copy, d->canvas, count * 4);
  ApplyDisposal(d);
  d->palette = d->globalPalette;
  if (hasTransparency) *hasTransparency = d->hasTransparency;
  return copy;
}

int GetGIFFrameDelay(const GifDecoder* d, int index) {
  if (index < 0 || static_cast<std::uint32_t>(index) >= d->frameCount) return -1;
  return static_cast<int>(d->frames[index].delay * 10);
}

void CloseGIFDecoder(GifDecoder* d) {
  if (!d) return;
  if (d->file) VfsClose(d->file);
  MemFree(d->frames);
  MemFree(d->canvas);
  MemFree(d->backup);
  MemFree(d);
}

std::uint32_t GifFramesDecoded(const GifDecoder* d) { return d->decodes; }

}  // namespace qz
