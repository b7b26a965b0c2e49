/*
 * Decodes GIF animations into full-screen 32-bit pictures, with access to frames in any order.
 * Opening a file reads the header and global palette, then walks all blocks once to check the
 * image data and build a frame table without drawing. A later read either continues from the
 * current file position or goes back to a frame that does not depend on earlier ones, and walks
 * forward from there. Canvas, file position, nextFrame and the geometry of the last frame form one
 * shared state that has to move together. The finished picture is copied before the frame's
 * disposal is applied, because disposal prepares the canvas for the following frame.
 */
#include "media/gif_decoder.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "media/pictures.h"
#include "platform/linux/files.h"
#include "runtime/vfs.h"

namespace qz {

namespace {

// GIF codes have at most 12 bits, so 4096 entries cover every code that can be read.
constexpr int kMaxCodes = 4096;
constexpr std::uint32_t kFrameTableStep = 4096;

// offset points at the first block after the previous image, not at the image itself, so that
// walking from it also reads the control extension with the frame's delay, disposal and
// transparent index.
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
  // Points at globalPalette or localPalette, never at memory of its own. ApplyDisposal reads
  // colours through it, so it may return to the global palette only after disposal.
  const std::uint32_t* palette;
  std::uint32_t* canvas;
  // Holds the area under a frame with disposal 3, its rows packed at the clipped width rather than
  // the screen width.
  std::uint32_t* backup;
  std::uint32_t background;
  // The frame that the file position and canvas are ready for. Negative values match no frame
  // index and force a restart: -1 after opening, -2 after a broken frame.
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
};

namespace {

int Get(GifDecoder* d) { return VfsGetc(d->file); }

bool Read(GifDecoder* d, void* out, std::int64_t n) { return VfsRead(d->file, out, n) == n; }

std::uint32_t Le16(const unsigned char* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }

std::int64_t Tell(GifDecoder* d) { return VfsSeek(d->file, 0, SEEK_FROM_CURRENT); }

bool ReadPalette(GifDecoder* d, std::uint32_t* palette, int entries) {
  // Enough for the largest table: callers pass 2 << (0 to 7), thus 2 to 256 entries of three
  // bytes.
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
  // Both fills have a zero top byte, while DecodeImage writes pixels with 0xFF there, so the
  // undrawn area stays distinguishable.
  const std::uint32_t fill = d->transparentStart && d->maskMode2 ? 0 : d->globalPalette[d->background];
  for (std::size_t i = 0; i < count; ++i) d->canvas[i] = fill;
}

// The part of the frame rectangle inside the screen.
struct Clip {
  // x1 and y1 lie one past the last column and row.
  std::uint32_t x0, y0, x1, y1;
};
Clip Clipped(const GifDecoder* d) {
  auto clamp = [](int v, std::uint32_t limit) {
    return v < 0 ? 0u : static_cast<std::uint32_t>(v) > limit ? limit : static_cast<std::uint32_t>(v);
  };
  // A frame at left 300 with width 100 on a 320-wide screen gives columns 300 to 320. A frame
  // wholly outside gives an empty range, so the loops over it do nothing.
  return {clamp(d->left, d->screenWidth), clamp(d->top, d->screenHeight),
          clamp(d->left + d->width, d->screenWidth), clamp(d->top + d->height, d->screenHeight)};
}

// Works on the frame last drawn, using its position, palette and transparent index still held in
// the decoder. Disposal 2 fills its area, 3 puts back what SaveBackup kept, and other values leave
// the picture as it is.
void ApplyDisposal(GifDecoder* d) {
  const Clip c = Clipped(d);
  const std::uint32_t w = c.x1 - c.x0;
  if (d->disposal == 2) {
    const std::uint32_t fill = d->palette[d->transparent >= 0 ? d->transparent : d->background];
    for (std::uint32_t y = c.y0; y < c.y1; ++y)
      for (std::uint32_t x = c.x0; x < c.x1; ++x) d->canvas[std::size_t{y} * d->screenWidth + x] = fill;
  } else if (d->disposal == 3) {
    for (std::uint32_t y = c.y0; y < c.y1; ++y)
      std::memcpy(d->canvas + std::size_t{y} * d->screenWidth + c.x0, d->backup + std::size_t{y - c.y0} * w,
                  w * 4);
  }
}

// Must run after the frame's position is set and before it is drawn. Its packing has to match the
// restore in ApplyDisposal.
void SaveBackup(GifDecoder* d) {
  const Clip c = Clipped(d);
  const std::uint32_t w = c.x1 - c.x0;
  for (std::uint32_t y = c.y0; y < c.y1; ++y)
    std::memcpy(d->backup + std::size_t{y - c.y0} * w, d->canvas + std::size_t{y} * d->screenWidth + c.x0,
                w * 4);
}

// Reads the LZW codes of one image, least significant bit first, from its
// data sub-blocks.
struct CodeReader {
  GifDecoder* d;
  std::uint32_t acc = 0;
  int bits = 0;
  int blockLeft = 0;
  bool ended = false;

  // The next code of `width` bits, or -1 when the data has ended.
  int Next(int width) {
    // Codes ignore byte and sub-block borders, so bytes are gathered until enough bits are there.
    // For a 9-bit code two bytes are taken, and the 7 bits left over remain in acc for the next
    // code.
    while (bits < width) {
      if (ended) return -1;
      if (blockLeft == 0) {
        const int n = Get(d);
        // A zero length is the terminator of the image data. Recording that in ended keeps Finish
        // from skipping into the blocks that follow.
        if (n <= 0) {
          ended = true;
          return -1;
        }
        blockLeft = n;
      }
      const int byte = Get(d);
      if (byte < 0) {
        ended = true;
        return -1;
      }
      --blockLeft;
      acc |= static_cast<std::uint32_t>(byte) << bits;
      bits += 8;
    }
    const int code = static_cast<int>(acc & ((1u << width) - 1));
    acc >>= width;
    bits -= width;
    return code;
  }

  // Skips what is left of the image data.
  bool Finish() {
    if (ended) return true;
    // The rest of the current sub-block must go first, since SkipSubBlocks expects to stand on a
    // length byte.
    if (blockLeft && VfsSeek(d->file, blockLeft, SEEK_FROM_CURRENT) < 0) return false;
    return SkipSubBlocks(d);
  }
};

// Decodes the image data of the current frame onto the canvas, clipped to
// the screen. False on bad data.
bool DecodeImage(GifDecoder* d, bool interlaced) {
  const int size = Get(d);
  if (size < 0 || size > 8) return false;
  if (d->counting) ++d->decodes;
  // The two codes after the literals are reserved. With size 8, clear is 256, end is 257, the
  // first free entry is 258 and codes start 9 bits wide.
  const int clear = 1 << size, end = clear + 1;
  int next = clear + 2, width = size + 1, prev = -1, first = 0, depth = 0;
  LzwTables& t = d->lzw;
  CodeReader codes{d};
  const std::uint32_t fw = static_cast<std::uint32_t>(d->width), fh = static_cast<std::uint32_t>(d->height);
  std::uint32_t pass = 0, y = 0;
  // Interlaced rows come in four passes: a frame of 10 rows arrives as 0, 8, 4, 2, 6, 1, 3, 5, 7,
  // 9.
  static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  std::uint32_t step = interlaced ? 8 : 1;
  for (std::uint32_t row = 0; row < fh; ++row) {
    const std::uint32_t screenY = static_cast<std::uint32_t>(d->top) + y;
    const bool rowVisible = d->top + static_cast<std::int64_t>(y) < d->screenHeight;
    // Rows below the screen are still decoded to keep the code stream in step, but not stored; row
    // 0 merely keeps the pointer inside the canvas.
    std::uint32_t* line = d->canvas + std::size_t{rowVisible ? screenY : 0} * d->screenWidth;
    for (std::uint32_t x = 0; x < fw; ++x) {
      // The stack holds pixels of the last string not yet placed. It outlives a row, because a
      // string may run on into the next one.
      if (depth == 0) {
        for (;;) {
          const int code = codes.Next(width);
          // A code equal to next is allowed, as it names the entry about to be made; anything
          // higher is undefined. An end code before all pixels are there also fails the frame.
          if (code < 0 || code > next || code == end) return false;
          if (code == clear) {
            next = clear + 2;
            width = size + 1;
            prev = -1;
            continue;
          }
          if (prev < 0) {
            // The first code after a clear must be a literal.
            if (code >= clear) return false;
            t.stack[depth++] = static_cast<std::uint8_t>(code);
            prev = first = code;
            break;
          }
          // With all 4096 entries used, only a clear code is accepted; this also keeps the writes
          // to prefix and suffix in bounds.
          if (next >= kMaxCodes) return false;
          int cur = code;
          // The entry does not exist yet, but must be the previous string plus that string's own
          // first pixel. That pixel is pushed first because the stack gives it back last.
          if (code == next) {
            t.stack[depth++] = static_cast<std::uint8_t>(first);
            cur = prev;
          }
          // Follows the prefix chain from the string's last pixel to its first, so popping the
          // stack restores the right order.
          while (cur >= clear) {
            if (depth >= kMaxCodes) return false;
            t.stack[depth++] = t.suffix[cur];
            cur = t.prefix[cur];
          }
          t.stack[depth++] = static_cast<std::uint8_t>(cur);
          first = cur;
          t.prefix[next] = static_cast<std::uint16_t>(prev);
          t.suffix[next] = static_cast<std::uint8_t>(first);
          ++next;
          // Once next reaches 512, 9 bits no longer suffice and codes become 10 bits wide. The
          // second condition stops the growth at 12 bits.
          if (next == (1 << width) && next < kMaxCodes) ++width;
          prev = code;
          break;
        }
      }
      const int index = t.stack[--depth];
      const std::uint32_t screenX = static_cast<std::uint32_t>(d->left) + x;
      // A transparent pixel leaves the canvas as earlier frames made it.
      if (index != d->transparent && rowVisible && screenX < d->screenWidth)
        line[screenX] = d->palette[index] | 0xFF000000u;
    }
    y += step;
    // A loop, since small frames have passes without rows: with 3 rows, row 0 is followed by 8,
    // then 4, both too large, and then by row 2.
    while (interlaced && y >= fh && pass < 3) {
      ++pass;
      y = kStart[pass];
      step = kStep[pass];
    }
  }
  return codes.Finish();
}

// Checks the image data of the current frame as DecodeImage reads it, code
// by code and with the same refusals, but without expanding a string or
// touching the canvas: only the lengths of the table's strings are kept to
// know when the frame's pixels are complete. The scan at open runs this, so
// a broken frame still fails the open.
bool CheckImage(GifDecoder* d) {
  const int size = Get(d);
  if (size < 0 || size > 8) return false;
  const int clear = 1 << size, end = clear + 1;
  int next = clear + 2, width = size + 1, prev = -1;
  std::uint16_t* length = d->lzw.length;
  auto lengthOf = [clear, length](int code) -> std::uint32_t { return code < clear ? 1 : length[code]; };
  std::uint64_t remaining =
      std::uint64_t{static_cast<std::uint32_t>(d->width)} * static_cast<std::uint32_t>(d->height);
  CodeReader codes{d};
  while (remaining > 0) {
    const int code = codes.Next(width);
    if (code < 0 || code > next || code == end) return false;
    if (code == clear) {
      next = clear + 2;
      width = size + 1;
      prev = -1;
      continue;
    }
    if (prev < 0) {
      if (code >= clear) return false;
      prev = code;
      --remaining;
      continue;
    }
    if (next >= kMaxCodes) return false;
    // Yields the pixels this code stands for: a literal 1, a known entry its stored length, and
    // the entry being made one more than the previous string. After a literal, a code equal to
    // next therefore counts 2.
    const std::uint32_t produced = code == next ? lengthOf(prev) + 1 : lengthOf(code);
    length[next] = static_cast<std::uint16_t>(lengthOf(prev) + 1);
    ++next;
    if (next == (1 << width) && next < kMaxCodes) ++width;
    prev = code;
    // A string may reach past the last pixel; the limit keeps the unsigned count from wrapping.
    remaining -= produced < remaining ? produced : remaining;
  }
  return codes.Finish();
}

// Walks the blocks from the current position, decoding frames until frame
// `target` is drawn (-1: to the end of the file). The scan at open fills the
// frame table.
bool Walk(GifDecoder* d, int target, bool scanning) {
  std::int64_t frameStart = Tell(d);
  // Values from a control extension wait here for the next image and are reset after it, as they
  // apply to that image alone.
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
        // Sub-blocks are at most 255 bytes long, so any of them fits. If there are several, each
        // overwrites the one before, and the last one counts.
        unsigned char data[256];
        int last = 0;
        for (int n; (n = Get(d)) > 0;) {
          if (!Read(d, data, n)) return false;
          last = n;
        }
        if (last >= 4) {
          // A first byte of 0x09 means disposal 2 with a transparent index: bits 2 to 4 hold the
          // disposal, bit 0 the flag.
          disposal = (data[0] >> 2) & 7;
          delay = Le16(data + 1);
          transparent = (data[0] & 1) ? data[3] : -1;
        }
      } else if (!SkipSubBlocks(d)) {
        return false;
      }
      continue;
    }
    // Unknown bytes between blocks are passed over one at a time until a known marker appears.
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
      // A frame that covers the screen with opaque pixels hides whatever was drawn before, so
      // ReadGIFFrame can start there. Disposal 3 is excluded because it needs the earlier canvas.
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
    // Before the very first frame the canvas takes that frame's transparent colour, with a zero
    // top byte, the same fill ApplyDisposal will leave afterwards.
    if (d->nextFrame == 0 && transparent >= 0 && disposal == 2) {
      const std::size_t count = std::size_t{d->screenWidth} * d->screenHeight;
      for (std::size_t i = 0; i < count; ++i) d->canvas[i] = d->palette[transparent];
    }
    if (disposal == 3) SaveBackup(d);
    if (!DecodeImage(d, (flags & 0x40) != 0)) return false;
    ++d->nextFrame;
    // Returns before disposal so that ReadGIFFrame can copy the picture first. Frames passed on
    // the way to the target are disposed of below.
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

// Takes ownership of the file: it is closed on every failure and after a size query. A query
// returns null even when it succeeds, with the result only in width and height.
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
  // Zero would be a valid palette index, so "none" has to be set explicitly.
  d->transparent = -1;
  const std::size_t count = std::size_t{d->screenWidth} * d->screenHeight;
  // The size is judged before any buffer is requested. CloseGIFDecoder can release a partly built
  // decoder, so each step may fail at any point.
  if (!ImageSizeAcceptable(d->screenWidth, d->screenHeight) ||
      !(d->frames = static_cast<GifFrameEntry*>(MemAlloc(sizeof(GifFrameEntry) * kFrameTableStep, 0))) ||
      !(d->canvas = static_cast<std::uint32_t*>(MemAlloc(count * 4, 0))) ||
      !(d->backup = static_cast<std::uint32_t*>(MemAlloc(count * 4, 0))) ||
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

// Returns a new copy that the caller must free, or null. Index -1 starts from the first block and
// walks to the end of the file. hasTransparency is written only on success.
std::uint32_t* ReadGIFFrame(GifDecoder* d, int index, bool* hasTransparency) {
  if (index < -1 || (index >= 0 && static_cast<std::uint32_t>(index) >= d->frameCount)) return nullptr;
  // Reading in order needs no seek. Otherwise the nearest key frame at or before the index is the
  // start: with keys 0 and 5, asking for frame 7 draws 5, 6 and 7.
  if (index < 0 || index != d->nextFrame) {
    int key = index;
    while (key >= 0 && !d->frames[key].key) --key;
    if (key >= 0) {
      d->nextFrame = key;
      if (VfsSeek(d->file, d->frames[key].offset, SEEK_FROM_START) < 0) return nullptr;
    } else {
      // No key frame was found, so the first frame may leave pixels untouched and needs a defined
      // canvas beneath it.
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
  // Has to come after the copy and before the palette is reset: it alters the canvas for the next
  // frame, using this frame's colours.
  ApplyDisposal(d);
  d->palette = d->globalPalette;
  if (hasTransparency) *hasTransparency = d->hasTransparency;
  return copy;
}

int GetGIFFrameDelay(const GifDecoder* d, int index) {
  if (index < 0 || static_cast<std::uint32_t>(index) >= d->frameCount) return -1;
  // Converts hundredths of a second to milliseconds: a stored 7 returns 70.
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
