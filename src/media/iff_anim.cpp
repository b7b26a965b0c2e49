// IFF ANIM reader. Deltas are decoded from the DLTA chunk held in memory:
// every read is checked against the chunk, writes below a plane's last row
// are dropped, and an offset outside a plane fails the frame.
#include "media/iff_anim.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/memory.h"
#include "pictures/pictures.h"
#include "platform/linux/files.h"
#include "runtime/vfs.h"

namespace qz {

// Plays an IFF ANIM file from one decoder struct that owns the file, the plane buffers, the
// palette and the read position. Opening parses the first picture, finds the first delta FORM,
// counts frames, reads delays and settles the interlace field. Reading a frame walks the deltas
// forward from the current file position, converts planes to one byte per pixel and then to 32-bit
// colour. Going back means Reset and a replay, because a delta only makes sense on the buffer it
// was made for. File position, buffers, palette and nextFrame must therefore move together.
struct IffAnimDecoder {
  VfsHandle* file;
  std::int64_t fileSize;  // -1 unknown
  std::uint32_t width, height;
  int planes, masking, compression;
  std::uint32_t transparent;
  bool ehb, ham6, ham8;
  std::size_t rowBytes, planeBytes, frameBytes;
  unsigned char* first;
  // Two copies of the picture. With interleave 0 deltas alternate between them, so each one lands
  // on the frame two back; otherwise the same buffer is updated again.
  unsigned char* buffers[2];
  int current;
  unsigned char* compare;  // interlaced deltas only
  unsigned char* chunky;
  unsigned char* fieldChunky;  // DEINTERLACE_DEFAULT with a field
  std::uint32_t palette[256];
  std::uint32_t saved[256];
  std::uint32_t frameCount;
  // While a delta is decoded this is already that frame's number plus one, and DecodeNextDelta
  // relies on it to store the delay. 0 means that not even the first picture has been handed out.
  std::uint32_t nextFrame;
  std::int64_t firstDelta;
  std::uint32_t* delays;  // frameCount entries, sixtieths of a second
  int field;              // 0 none, 1 odd rows came first, 2 even rows
  int fieldParity;
  int deinterlace;
  bool maskWanted;
  // The last ANHD of a delta.
  int operation, interleave;
  std::uint32_t bits;
  std::uint32_t deltasApplied;
};

namespace {

// Chunks past this are refused when the file does not say its size.
constexpr std::uint32_t kMaxChunk = 1u << 28;

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t Be16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

bool ReadExact(VfsHandle* file, void* out, std::int64_t n) { return VfsRead(file, out, n) == n; }

// Id and size of the next chunk.
bool ReadChunkHeader(VfsHandle* file, char id[5], std::uint32_t* size) {
  // The id is terminated below so that callers can compare it with strcmp; neither output is
  // written when the header is cut short.
  unsigned char b[8];
  if (!ReadExact(file, b, 8)) return false;
  std::memcpy(id, b, 4);
  id[4] = 0;
  *size = Be32(b + 4);
  return true;
}

// Chunks start on even offsets, so 7 bytes take 8 in the file. The sum is 64-bit, so a size of
// 0xFFFFFFFF becomes 0x100000000 instead of wrapping to 0.
std::int64_t Padded(std::uint32_t size) { return std::int64_t{size} + (size & 1); }

bool SkipBytes(VfsHandle* file, std::int64_t n) { return n <= 0 || VfsSeek(file, n, SEEK_FROM_CURRENT) >= 0; }

// Reads up to `want` bytes of a chunk (zero-filling the rest of `out`) and
// skips the remainder with the pad byte.
bool ReadChunkPrefix(VfsHandle* file, std::uint32_t size, unsigned char* out, std::uint32_t want) {
  std::memset(out, 0, want);
  const std::uint32_t n = std::min(size, want);
  // With size 21 and want 20 this reads 20 bytes and skips 2, the last data byte and the pad,
  // which leaves the file at the next chunk header.
  return ReadExact(file, out, n) && SkipBytes(file, Padded(size) - n);
}

void ApplyHalfBrite(std::uint32_t* palette) {
  // The mask removes the bit that the shift carries in from the channel above: 0xFF8041 shifts to
  // 0x7FC020 and is masked to 0x7F4020.
  for (int i = 0; i < 32; ++i) palette[32 + i] = (palette[i] >> 1) & 0x7F7F7F;
}

bool ReadCmap(IffAnimDecoder* d, std::uint32_t size) {
  unsigned char rgb[768];
  if (!ReadChunkPrefix(d->file, size, rgb, sizeof rgb)) return false;
  // A short CMAP replaces only the colours it holds and the others keep their values; one or two
  // bytes left over after the last triple are ignored.
  const std::uint32_t entries = std::min<std::uint32_t>(size / 3, 256);
  for (std::uint32_t i = 0; i < entries; ++i)
    d->palette[i] = (std::uint32_t{rgb[3 * i]} << 16) | (std::uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
  // Entries 32 to 63 are derived from the first 32, so they are worked out again after each
  // palette change. During the header scan ehb is not set yet, and Open does this step once the
  // scan is over.
  if (d->ehb) ApplyHalfBrite(d->palette);
  return true;
}

struct Anhd {
  int operation;
  std::uint32_t relativeTime;
  int interleave;
  std::uint32_t bits;
};

bool ReadAnhd(VfsHandle* file, std::uint32_t size, Anhd* out) {
  unsigned char b[40];
  // All numbers are big-endian. A chunk shorter than 40 bytes is zero-filled, so fields it lacks
  // read as 0.
  if (!ReadChunkPrefix(file, size, b, sizeof b)) return false;
  out->operation = b[0];
  out->relativeTime = Be32(b + 14);
  out->interleave = b[18];
  out->bits = Be32(b + 20);
  return true;
}

// Goes back to the state before the first delta: both buffers hold the first picture and the file
// stands at firstDelta. It needs first, saved and firstDelta to be filled in, and leaves nextFrame
// for the caller to set.
void Reset(IffAnimDecoder* d) {
  std::memcpy(d->buffers[0], d->first, d->frameBytes);
  std::memcpy(d->buffers[1], d->first, d->frameBytes);
  if (d->compare) std::memcpy(d->compare, d->first, d->frameBytes);
  std::memcpy(d->palette, d->saved, sizeof d->palette);
  d->current = 0;
  VfsSeek(d->file, d->firstDelta, SEEK_FROM_START);
}

// A bounded reader over the DLTA bytes.
struct Cursor {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
  bool ok = true;
  // Failure sticks: after one read past the end, each later one returns 0 and leaves the position
  // alone, so callers may check ok after several reads.
  std::uint32_t Take(int width) {
    if (!ok || at + width > size) {
      ok = false;
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | data[at + i];
    at += width;
    return v;
  }
  // Returns a pointer into the chunk, not a copy, so it is valid only as long as the DLTA buffer.
  const unsigned char* Bytes(std::size_t n) {
    // The size is compared by subtraction so that a large n cannot wrap the sum; a position
    // already past the end fails even for n = 0.
    if (!ok || n > size - std::min(size, at) || at > size) {
      ok = false;
      return nullptr;
    }
    const unsigned char* p = data + at;
    at += n;
    return p;
  }
};

// One plane and how far "down" is.
struct Plane {
  unsigned char* base;
  std::size_t bytes;  // plane size
  std::size_t step;   // row step
  // Writes `width` bytes at `offset` unless they would leave the plane.
  void Put(std::size_t offset, const unsigned char* value, int width, bool xorValues) const {
    // Dropping the write instead of failing lets a column run past the last row while its values
    // are still consumed.
    if (offset > bytes || std::size_t(width) > bytes - offset) return;
    for (int i = 0; i < width; ++i) {
      if (xorValues)
        base[offset + i] ^= value[i];
      else
        base[offset + i] = value[i];
    }
  }
};

// The ops of one column: copy, repeat or skip, each "down" by the row step.
// Op bytes from `ops`, values from `values` (one cursor for modes 5 and 8).
bool DecodeColumn(const Plane& plane, std::size_t column, int unit, Cursor& ops, Cursor& values, int opWidth,
                  bool xorValues) {
  const std::uint32_t opCount = ops.Take(opWidth);
  // With one-byte ops the high bit is 0x80: 0x83 copies 3 values, 0x05 skips 5 rows, and 0x00 is
  // followed by a count and a single value to repeat.
  const std::uint32_t highBit = 1u << (opWidth * 8 - 1);
  std::size_t offset = column;
  for (std::uint32_t i = 0; i < opCount && ops.ok; ++i) {
    const std::uint32_t op = ops.Take(opWidth);
    if (op & highBit) {
      const std::uint32_t n = op & (highBit - 1);
      // This loop goes on below the plane, because the values must be consumed for the next op to
      // start at the right byte. A huge count ends when the cursor runs out of data.
      for (std::uint32_t k = 0; k < n; ++k) {
        const unsigned char* v = values.Bytes(unit);
        if (!v) return false;
        plane.Put(offset, v, unit, xorValues);
        offset += plane.step;
      }
    } else if (op == 0) {
      const std::uint32_t n = ops.Take(opWidth);
      const unsigned char* v = values.Bytes(unit);
      if (!v) return false;
      // A repeat has already taken its one value, so it can stop at the end of the plane, whatever
      // the count.
      for (std::uint32_t k = 0; k < n && offset < plane.bytes; ++k) {
        plane.Put(offset, v, unit, xorValues);
        offset += plane.step;
      }
    } else {
      offset += std::size_t{op} * plane.step;
    }
    // Keeps the offset from growing without bound over many skips. At plane.bytes + column no
    // write fits, so Put drops whatever follows in this column.
    if (offset > plane.bytes + column) offset = plane.bytes + column;  // past the plane: writes are dropped
  }
  return ops.ok && values.ok;
}

// Modes 100 and 101: runs placed by offset.
bool DecodeOffsetList(const Plane& plane, Cursor& c, int unit) {
  // The unit sets the width of the entry count, the run counts and the values: 4 bytes for mode
  // 100 and 2 for mode 101. The offset takes 4 bytes in both.
  const std::uint32_t entries = c.Take(unit);
  for (std::uint32_t e = 0; e < entries && c.ok; ++e) {
    // The sign picks the kind of run: -3 is followed by three separate values, 5 by one value
    // written to five rows. In 64 bits, negating the lowest 32-bit count does not overflow.
    std::int64_t n =
        unit == 4 ? std::int64_t(std::int32_t(c.Take(4))) : std::int64_t(std::int16_t(c.Take(2)));
    const std::size_t offset = c.Take(4) & 0xFFFFFF;
    if (!c.ok) return false;
    // Only the start of a run must lie inside the plane; later rows that fall below it are dropped
    // by Put or end the repeat.
    if (offset + unit > plane.bytes) return false;
    std::size_t at = offset;
    if (n < 0) {
      for (std::int64_t k = 0; k < -n; ++k, at += plane.step) {
        const unsigned char* v = c.Bytes(unit);
        if (!v) return false;
        plane.Put(at, v, unit, false);
      }
    } else {
      const unsigned char* v = c.Bytes(unit);
      if (!v) return false;
      for (std::int64_t k = 0; k < n && at < plane.bytes; ++k, at += plane.step)
        plane.Put(at, v, unit, false);
    }
  }
  return c.ok;
}

bool ApplyDlta(IffAnimDecoder* d, unsigned char* target, const unsigned char* dlta, std::size_t size,
               std::size_t step) {
  const int op = d->operation;
  const bool longUnits = (d->bits & 1) != 0;
  for (int p = 0; p < d->planes; ++p) {
    // The chunk begins with a table of 4-byte offsets, one per plane, so plane 3 reads bytes 12 to
    // 15. An offset of 0 means the plane did not change.
    Cursor table{dlta, size, std::size_t(4 * p)};
    const std::uint32_t at = table.Take(4);
    if (!table.ok) return false;
    if (at == 0) continue;
    if (at >= size) return false;
    Plane plane{target + std::size_t(p) * d->planeBytes, d->planeBytes, step};
    Cursor data{dlta, size, at};
    if (op == 5) {
      for (std::size_t col = 0; col < d->rowBytes; ++col)
        if (!DecodeColumn(plane, col, 1, data, data, 1, d->interleave == 1)) return false;
    } else if (op == 7) {
      // Mode 7 keeps its values apart from its ops. Their offsets form a second table after eight
      // op entries, so plane 0 finds its values through bytes 32 to 35.
      Cursor list{dlta, size, std::size_t(4 * (p + 8))};
      const std::uint32_t valuesAt = list.Take(4);
      if (!list.ok || valuesAt > size) return false;  // an empty list may start at the end
      Cursor values{dlta, size, valuesAt};
      const int unit = longUnits ? 4 : 2;
      const std::size_t columns = d->width / (unit * 8);
      for (std::size_t col = 0; col < columns; ++col)
        if (!DecodeColumn(plane, col * unit, unit, data, values, 1, false)) return false;
    } else if (op == 8) {
      const int unit = longUnits ? 4 : 2;
      const std::size_t columns = d->width / (unit * 8);
      for (std::size_t col = 0; col < columns; ++col)
        if (!DecodeColumn(plane, col * unit, unit, data, data, unit, false)) return false;
      // A width that is no multiple of 32 can leave a 16-bit column at the right edge. For width
      // 336 there are 10 long columns, and if rowBytes is 42, bytes 40 and 41 form a last column
      // with two-byte ops and values.
      if (longUnits && d->width % 32 != 0 && columns * 4 + 2 <= d->rowBytes)
        if (!DecodeColumn(plane, columns * 4, 2, data, data, 2, false)) return false;
    } else if (op == 100 || op == 101) {
      if (!DecodeOffsetList(plane, data, op == 100 ? 4 : 2)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The field an interlaced delta touched: 1 when the first changed row is
// odd, 2 when even, 0 when nothing changed.
int ChangedField(const IffAnimDecoder* d, const unsigned char* target) {
  // Compares with the copy taken just before the delta was applied. Rows are searched from the top
  // through all planes, so the first row that differs decides.
  for (std::uint32_t y = 0; y < d->height; ++y)
    for (int p = 0; p < d->planes; ++p) {
      const std::size_t at = std::size_t(p) * d->planeBytes + y * d->rowBytes;
      if (std::memcmp(target + at, d->compare + at, d->rowBytes) != 0) return (y & 1) ? 1 : 2;
    }
  return 0;
}

// Applies the next FORM's delta: its target buffer, or NULL. *field gets
// the field an interlaced delta changed.
unsigned char* DecodeNextDelta(IffAnimDecoder* d, int* field) {
  *field = 0;
  char id[5];
  std::uint32_t size = 0;
  // Reads on from wherever the previous delta ended. Entering a FORM skips only its type, so its
  // chunks come up in this same loop; ANHD and CMAP take effect before the DLTA that ends it. An
  // error may leave the state half changed, so callers Reset before they decode again.
  for (;;) {
    if (!ReadChunkHeader(d->file, id, &size)) return nullptr;
    if (std::strcmp(id, "FORM") == 0) {
      if (!SkipBytes(d->file, 4)) return nullptr;
    } else if (std::strcmp(id, "ANHD") == 0) {
      Anhd anhd;
      if (!ReadAnhd(d->file, size, &anhd)) return nullptr;
      d->operation = anhd.operation;
      d->interleave = anhd.interleave;
      d->bits = anhd.bits;
      // Callers raise nextFrame before the call, so nextFrame - 1 is the frame being made. The
      // check keeps the write inside delays.
      if (d->nextFrame >= 1 && d->nextFrame - 1 < d->frameCount)
        d->delays[d->nextFrame - 1] = anhd.relativeTime;
    } else if (std::strcmp(id, "CMAP") == 0) {
      if (!ReadCmap(d, size)) return nullptr;
    } else if (std::strcmp(id, "DLTA") == 0) {
      break;
    } else if (!SkipBytes(d->file, Padded(size))) {
      return nullptr;
    }
  }
  // The fixed limit holds for each delta, even when the file size is known, and is tested before
  // anything is allocated.
  if (size > kMaxChunk || (d->fileSize >= 0 && size > d->fileSize)) return nullptr;
  auto dlta = MemAllocPtr<unsigned char[]>(std::max<std::size_t>(size, 1), 0);
  if (!dlta || !ReadExact(d->file, dlta.get(), size) || !SkipBytes(d->file, size & 1)) return nullptr;
  unsigned char* target = d->buffers[d->current];
  // With interleave 0, delta 1 changes buffer 0, delta 2 buffer 1, and delta 3 buffer 0 again,
  // which still holds frame 1.
  if (d->interleave == 0) d->current ^= 1;
  // compare exists only if the first delta was interlaced, so in other files this bit has no
  // effect on how later deltas are applied.
  const bool interlaced = (d->operation == 100 || d->operation == 101) && (d->bits & 0x40) && d->compare;
  std::size_t step = d->rowBytes;
  if (interlaced) {
    // The copy must be made before the delta overwrites the target: ChangedField and the field
    // repair both need the old rows. The doubled step makes "down" mean the next row of the same
    // field.
    std::memcpy(d->compare, target, d->frameBytes);
    step *= 2;
  }
  if (!ApplyDlta(d, target, dlta.get(), size, step)) return nullptr;
  if (interlaced) *field = ChangedField(d, target);
  ++d->deltasApplied;
  return target;
}

void Free(IffAnimDecoder* d) {
  if (d->file) VfsClose(d->file);
  MemFree(d->first);
  MemFree(d->buffers[0]);
  MemFree(d->buffers[1]);
  MemFree(d->compare);
  MemFree(d->chunky);
  MemFree(d->fieldChunky);
  MemFree(d->delays);
  MemFree(d);
}

bool IsForm(VfsHandle* file, std::int64_t at) {
  unsigned char b[4];
  return VfsSeek(file, at, SEEK_FROM_START) >= 0 && ReadExact(file, b, 4) && std::memcmp(b, "FORM", 4) == 0;
}

// The ANHD of the FORM at `at`: false when it has none before its DLTA.
bool FormAnhd(VfsHandle* file, std::int64_t at, std::int64_t end, Anhd* out) {
  // Skips the FORM's id, size and type, 4 bytes each, to reach its first chunk.
  if (VfsSeek(file, at + 12, SEEK_FROM_START) < 0) return false;
  char id[5];
  std::uint32_t size;
  while (VfsSeek(file, 0, SEEK_FROM_CURRENT) < end && ReadChunkHeader(file, id, &size)) {
    if (std::strcmp(id, "DLTA") == 0) return false;
    if (std::strcmp(id, "ANHD") == 0) return ReadAnhd(file, size, out);
    if (!SkipBytes(file, Padded(size))) return false;
  }
  return false;
}

// The operation of the ANHD in the FORM at `at` (-1 when it has none).
int FormOperation(VfsHandle* file, std::int64_t at, std::int64_t end) {
  Anhd anhd;
  return FormAnhd(file, at, end, &anhd) ? anhd.operation : -1;
}

// Every frame's delay, read from the ANHD of the delta FORM that makes it,
// so that a frame's delay is known before (or without) decoding it.
void ReadDelays(IffAnimDecoder* d) {
  const std::int64_t end = d->fileSize < 0 ? INT64_MAX : d->fileSize;
  std::int64_t at = d->firstDelta;
  // The n-th delta FORM makes frame n, since frame 0 is the first picture. The walk ends quietly
  // at anything that is not a FORM, and the remaining delays stay as they were.
  for (std::uint32_t frame = 1; frame < d->frameCount && at < end; ++frame) {
    char id[5];
    std::uint32_t size;
    if (VfsSeek(d->file, at, SEEK_FROM_START) < 0 || !ReadChunkHeader(d->file, id, &size) ||
        std::strcmp(id, "FORM") != 0)
      return;
    const std::int64_t next = at + 8 + Padded(size);
    Anhd anhd;
    if (FormAnhd(d->file, at, next, &anhd)) d->delays[frame] = anhd.relativeTime;
    at = next;
  }
}

// FORMs from the first delta to the end of the file, or -1 when anything
// else stands there; *secondOperation is the second one's ANHD operation.
std::int64_t CountForms(IffAnimDecoder* d, int* secondOperation) {
  std::int64_t at = d->firstDelta, count = 0;
  *secondOperation = -1;
  for (;;) {
    if (d->fileSize >= 0 && at >= d->fileSize) break;
    if (VfsSeek(d->file, at, SEEK_FROM_START) < 0) return -1;
    char id[5];
    std::uint32_t size;
    if (!ReadChunkHeader(d->file, id, &size)) {
      // Without a known file size, a header that cannot be read is the only sign of the end; with
      // a known size it is an error.
      if (d->fileSize < 0) break;
      return -1;
    }
    if (std::strcmp(id, "FORM") != 0) return -1;
    // The pad byte is left out of this test, so a last chunk of odd size may end the file without
    // one. The next offset is then one past the end, which the check at the top of the loop also
    // accepts.
    if (d->fileSize >= 0 && at + 8 + std::int64_t{size} > d->fileSize) return -1;  // cut short
    const std::int64_t next = at + 8 + Padded(size);
    if (++count == 2) *secondOperation = FormOperation(d->file, at, next);
    at = next;
  }
  return count;
}

bool Open(IffAnimDecoder* d, int deinterlace, bool maskWanted) {
  VfsHandle* file = d->file;
  d->fileSize = VfsGetSize(file);
  d->deinterlace = deinterlace;
  d->maskWanted = maskWanted;
  // Steps over two headers of 12 bytes, the outer FORM and the FORM of the first picture nested in
  // it.
  if (VfsSeek(file, 24, SEEK_FROM_START) < 0) return false;
  bool haveHeader = false, haveDpan = false;
  std::uint32_t dpanFrames = 0, firstTime = 0, camg = 0;
  char id[5];
  std::uint32_t size = 0;
  for (;;) {
    if (!ReadChunkHeader(file, id, &size)) return false;
    if (std::strcmp(id, "BODY") == 0) break;
    unsigned char b[20];
    if (std::strcmp(id, "BMHD") == 0) {
      if (!ReadChunkPrefix(file, size, b, sizeof b)) return false;
      d->width = Be16(b);
      d->height = Be16(b + 2);
      d->planes = b[8];
      d->masking = b[9];
      d->compression = b[10];
      d->transparent = Be16(b + 12);
      haveHeader = true;
      // Eight is the most the rest can hold: a DLTA has eight op offsets before its value offsets,
      // and a chunky pixel is one byte.
      if (d->planes > 8) return false;
    } else if (std::strcmp(id, "ANHD") == 0) {
      Anhd anhd;
      if (!ReadAnhd(file, size, &anhd)) return false;
      firstTime = anhd.relativeTime;
    } else if (std::strcmp(id, "CMAP") == 0) {
      if (!ReadCmap(d, size)) return false;
    } else if (std::strcmp(id, "DPAN") == 0) {
      if (!ReadChunkPrefix(file, size, b, 8)) return false;
      dpanFrames = Be16(b + 2);
      haveDpan = true;
    } else if (std::strcmp(id, "CAMG") == 0) {
      if (!ReadChunkPrefix(file, size, b, 4)) return false;
      camg = Be32(b);
    } else if (!SkipBytes(file, Padded(size))) {
      return false;
    }
  }
  if (!haveHeader || !ImageSizeAcceptable(d->width, d->height) || d->planes < 1) return false;
  if (camg & 0x800) (d->planes >= 7 ? d->ham8 : d->ham6) = true;
  if (camg & 0x80) {
    d->ehb = true;
    ApplyHalfBrite(d->palette);
  }
  // Saved after the half-bright colours are in place, so that Reset brings back all 256 entries
  // ready for use.
  std::memcpy(d->saved, d->palette, sizeof d->palette);

  d->rowBytes = IlbmRowBytes(d->width);
  d->planeBytes = d->rowBytes * d->height;
  d->frameBytes = d->planeBytes * d->planes;
  const std::size_t pixels = std::size_t{d->width} * d->height;
  d->first = static_cast<unsigned char*>(MemAlloc(d->frameBytes, 1));
  d->buffers[0] = static_cast<unsigned char*>(MemAlloc(d->frameBytes, 1));
  d->buffers[1] = static_cast<unsigned char*>(MemAlloc(d->frameBytes, 1));
  d->chunky = static_cast<unsigned char*>(MemAlloc(pixels, 1));
  // Returning with only some buffers allocated is fine, because OpenIFFAnim passes the decoder to
  // Free on failure.
  if (!d->first || !d->buffers[0] || !d->buffers[1] || !d->chunky) return false;
  const std::int64_t bodyStart = VfsSeek(file, 0, SEEK_FROM_CURRENT);
  if (d->compression == 1) {
    if (!ReadBodyByteRun1(file, d->first, d->planes, d->width, d->height, d->planes, d->masking))
      return false;
  } else if (d->compression == 0) {
    if (!ReadBodyRaw(file, d->first, d->planes, d->width, d->height, d->planes, d->masking)) return false;
  } else {
    return false;
  }

  unsigned char b[4];
  if (VfsSeek(file, 16, SEEK_FROM_START) < 0 || !ReadExact(file, b, 4)) return false;
  // The nested FORM starts at 12, so its size is at 16 and its contents at 20: a size of 1000 puts
  // the first delta at 1020. If no FORM stands there, or the file size is unknown, the delta is
  // looked for right after BODY, whose size is still in `size`.
  d->firstDelta = 20 + Padded(Be32(b));
  if (d->fileSize < 0 || d->firstDelta == d->fileSize || !IsForm(file, d->firstDelta)) {
    d->firstDelta = bodyStart + Padded(size);
    if (!IsForm(file, d->firstDelta)) return false;
  }

  if (haveDpan) {
    d->frameCount = dpanFrames;
  } else {
    int second = -1;
    std::int64_t forms = CountForms(d, &second);
    if (forms < 0 || forms > 0xFFFFFF) return false;
    // The first picture adds one frame. Ten delta FORMs thus give 11 frames, or 9 when the second
    // one uses mode 100 or 101.
    forms += 1;
    if (second == 100 || second == 101) forms -= 2;
    d->frameCount = forms > 0 ? static_cast<std::uint32_t>(forms) : 0;
  }
  if (d->frameCount == 0) return false;
  d->delays = static_cast<std::uint32_t*>(MemAlloc(sizeof(std::uint32_t) * d->frameCount, 1));
  if (!d->delays) return false;
  d->delays[0] = firstTime;
  ReadDelays(d);

  // The first delta's mode decides whether the reader can play the file.
  const int operation = FormOperation(file, d->firstDelta, d->fileSize < 0 ? INT64_MAX : d->fileSize);
  if (operation != 5 && operation != 7 && operation != 8 && operation != 100 && operation != 101)
    return false;
  if (operation == 100 || operation == 101) {
    if (VfsSeek(file, d->firstDelta + 12, SEEK_FROM_START) < 0) return false;
    Anhd anhd{};
    char cid[5];
    std::uint32_t csize;
    while (ReadChunkHeader(file, cid, &csize) && std::strcmp(cid, "ANHD") != 0)
      if (!SkipBytes(file, Padded(csize))) return false;
    if (std::strcmp(cid, "ANHD") == 0 && ReadAnhd(file, csize, &anhd) && (anhd.bits & 0x40)) {
      d->compare = static_cast<unsigned char*>(MemAlloc(d->frameBytes, 1));
      if (!d->compare) return false;
      // A trial run applies deltas until one changes a row, to learn which field comes first. A
      // delta that fails only ends the search, and the file still opens.
      Reset(d);
      d->nextFrame = 1;
      for (std::uint32_t n = 1; n < d->frameCount; ++n) {
        int field = 0;
        ++d->nextFrame;
        if (!DecodeNextDelta(d, &field)) break;
        if (field) {
          d->field = field;
          // Stores the parity in terms of frame number. If frame 1 changes odd rows, field is 1
          // and fieldParity 0; RepairField then gets parity 0 for frame 1 and replaces the even
          // rows, which that delta left alone.
          d->fieldParity = field == 1 ? !(n & 1) : (n & 1);
          break;
        }
      }
      if (d->field && deinterlace == DEINTERLACE_DEFAULT) {
        d->fieldChunky = static_cast<unsigned char*>(MemAlloc(pixels, 1));
        if (!d->fieldChunky) return false;
      }
    }
  }
  // The trial run moved the file, the buffers and the palette and counted its deltas, so all of
  // this is put back before the first frame is read.
  d->nextFrame = 0;
  d->deltasApplied = 0;
  Reset(d);
  return true;
}

// Replaces the rows of one field of the chunky picture.
void RepairField(IffAnimDecoder* d, int index, const unsigned char* otherField) {
  // The replaced field alternates with the frame number, and fieldParity tells which one goes with
  // odd frames.
  int parity = index & 1;
  if (d->fieldParity == 0) parity ^= 1;
  const std::size_t w = d->width;
  for (std::uint32_t y = parity ? 1 : 0; y < d->height; y += 2) {
    unsigned char* row = d->chunky + y * w;
    if (d->deinterlace == DEINTERLACE_DOUBLE) {
      // An odd row always has a row above it, while an even one takes the row below. otherField is
      // not read in this mode and may be null.
      if (y & 1)
        std::memcpy(row, row - w, w);
      else if (y + 1 < d->height)
        std::memcpy(row, row + w, w);
      // An even last row of an odd height has no row below: it stays.
    } else {
      std::memcpy(row, otherField + y * w, w);
    }
  }
}

}  // namespace

IffAnimDecoder* OpenIFFAnim(VfsHandle* file, int deinterlace, std::uint32_t* width, std::uint32_t* height,
                            std::uint32_t* frameCount, bool maskWanted) {
  auto* d = static_cast<IffAnimDecoder*>(MemAlloc(sizeof(IffAnimDecoder), 1));
  if (!d) {
    VfsClose(file);
    return nullptr;
  }
  d->file = file;
  if (!Open(d, deinterlace, maskWanted)) {
    Free(d);
    return nullptr;
  }
  if (width) *width = d->width;
  if (height) *height = d->height;
  if (frameCount) *frameCount = d->frameCount;
  return d;
}

std::uint32_t* ReadIFFAnimFrame(IffAnimDecoder* d, int index, bool* hasMask) {
  if (hasMask) *hasMask = false;
  if (index < 0 || static_cast<std::uint32_t>(index) >= d->frameCount) return nullptr;
  const std::uint32_t want = static_cast<std::uint32_t>(index);
  // Deltas cannot be undone, so an earlier frame, or the same one again, is rebuilt from the first
  // picture.
  if (want < d->nextFrame) {
    Reset(d);
    d->nextFrame = 0;
  }
  int field = 0;
  while (d->nextFrame < want) {
    ++d->nextFrame;
    // Brings the buffers up to the frame before the wanted one. For frame 3 from a fresh start,
    // the step to 1 stands for the first picture and applies nothing; the steps to 2 and 3 apply
    // the deltas of frames 1 and 2.
    if (d->nextFrame != 1 && !DecodeNextDelta(d, &field)) {
      // The buffers may be partly changed here, so the decoder rewinds and a later call starts
      // from a known state.
      Reset(d);
      d->nextFrame = 0;
      return nullptr;
    }
  }
  d->nextFrame = want + 1;
  const unsigned char* planes = d->first;
  if (want == 0) {
    std::memcpy(d->palette, d->saved, sizeof d->palette);
  } else if ((planes = DecodeNextDelta(d, &field)) == nullptr) {
    Reset(d);
    d->nextFrame = 0;
    return nullptr;
  }
  const std::size_t pixels = std::size_t{d->width} * d->height;
  auto* out = static_cast<std::uint32_t*>(MemAlloc(pixels * 4, 0));
  if (!out) return nullptr;
  PlanarToChunky(planes, d->width, d->height, d->planes, d->rowBytes, d->chunky, d->width);
  if (d->field) {
    if (d->fieldChunky)
      PlanarToChunky(d->compare, d->width, d->height, d->planes, d->rowBytes, d->fieldChunky, d->width);
    RepairField(d, index, d->fieldChunky);
  }
  if (d->ham6)
    ConvertHAM6(d->chunky, out, d->palette, d->width, d->height);
  else if (d->ham8)
    ConvertHAM8(d->chunky, out, d->palette, d->width, d->height);
  else
    MapChunkyToRGB(d->chunky, out, d->palette, d->width, d->height);
  if (d->maskWanted && d->masking == 2) {
    if (d->ham6 || d->ham8) {
      const std::uint32_t key = d->transparent | (d->transparent << 12);
      for (std::size_t i = 0; i < pixels; ++i)
        out[i] = (out[i] & 0xFFFFFF) == key ? (out[i] & 0xFFFFFF) : (out[i] | 0xFF000000u);
    } else {
      // Alpha is decided by palette index, not by colour: with transparent 3, a pixel of index 3
      // keeps alpha 0, while another index of the same colour gets 0xFF.
      for (std::size_t i = 0; i < pixels; ++i)
        out[i] = d->chunky[i] == d->transparent ? (out[i] & 0xFFFFFF) : (out[i] | 0xFF000000u);
    }
    if (hasMask) *hasMask = true;
  }
  // Rewinding right after the last frame makes looping back to frame 0 cheap. It has to follow the
  // conversion, since Reset overwrites the buffers and the palette.
  if (d->nextFrame >= d->frameCount) {
    Reset(d);
    d->nextFrame = 0;
  }
  return out;
}

int GetIFFAnimDelay(const IffAnimDecoder* d, int index) {
  if (index < 0 || static_cast<std::uint32_t>(index) >= d->frameCount) return 0;
  // The product is 64-bit so that a large tick count does not wrap, and the result is rounded
  // down: 6 ticks give 100 ms, 1 tick gives 16.
  return static_cast<int>(std::uint64_t{d->delays[index]} * 1000 / 60);
}

void CloseIFFAnim(IffAnimDecoder* d) {
  if (d) Free(d);
}

std::uint32_t IffAnimDeltasApplied(const IffAnimDecoder* d) { return d->deltasApplied; }

}  // namespace qz
