// AVI reader. Chunk sizes are checked against the file before anything is
// allocated for them; a Motion-JPEG frame is copied into a buffer sized by
// its own chunk, with room for the standard Huffman tables that many
// capture cards leave out.
#include "media/avi_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/memory.h"
#include "pictures/pictures.h"
#include "media/video_reader.h"
#include "platform/linux/files.h"
#include "runtime/vfs.h"

namespace qz {

namespace {

// Parses an AVI file's headers and optional idx1 index, then serves it in two ways over one shared
// reader. ReadAVIFrame returns numbered frames as 0x00RRGGBB words, while the kAviReaderOps
// functions hand out picture and sound packets in file order and decode them separately. Both walk
// the chunks between moviStart and moviEnd and jump through SeekTowards when an index was kept,
// otherwise they scan chunk headers. The file position is shared state: ReadAVIFrame pairs it with
// currentFrame, the packet side with the counters in AviVideo. AviVideoRead moves the file without
// updating currentFrame, so one reader must not be used in both ways.
constexpr int kMaxStreams = 16;

// The offset is kept as the file stores it, either from the start of the file or from the "movi"
// type word. SeekTowards finds out which applies when it uses the entry.
struct IndexEntry {
  std::uint64_t offset;
  std::uint32_t size;
};

}  // namespace

// Owns the file handle, the indexes and frameBuffer, which Free releases together. In
// ReadAVIFrame's use, currentFrame is the number of the next picture chunk at or after the file
// position, so code that moves the file there must set both.
struct AviReader {
  VfsHandle* file;
  std::int64_t fileSize;
  int codec;  // 0 uncompressed 24-bit, 1 Motion-JPEG
  std::uint32_t width, height, streams, totalFrames, flags;
  std::uint32_t channels, sampleRate, blockAlign, bits;
  std::uint32_t planes, bitCount, compression;
  char type[kMaxStreams][4];
  char handler[kMaxStreams][4];
  IndexEntry* index[kMaxStreams];
  std::uint32_t indexCount[kMaxStreams];
  int videoStream;
  std::int64_t moviStart;
  std::uint32_t currentFrame;
  unsigned char* frameBuffer;  // height rows of width x 3 bytes padded to 4
  std::uint32_t decoded;
  std::uint32_t microSecPerFrame, avgBytesPerSec;
  int audioStream;
  std::int64_t moviEnd;
  bool topDown;
  int refusal;  // why Open refused the file, when it says more than that it did
};

namespace {

// The Huffman tables of ITU-T T.81 Annex K.3 as one DHT segment: marker,
// length 418, then luminance DC, luminance AC, chrominance DC, chrominance AC.
const unsigned char kStandardDht[420] = {
    0xFF, 0xC4, 0x01, 0xA2,
    // luminance DC
    0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // luminance AC
    0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5,
    0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4,
    0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1,
    0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
    // chrominance DC
    0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // chrominance AC
    0x11, 0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62,
    0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29,
    0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3,
    0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2,
    0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA,
    0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

// Each byte is widened to unsigned before shifting, since a top byte of 0x80 or more shifted by 24
// as a plain int would overflow. The bytes 38 00 00 00 give 56.
std::uint32_t Le32(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint32_t Le16(const unsigned char* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }

// A short read counts as a failure, so callers never work on a partly filled buffer.
bool ReadExact(VfsHandle* file, void* out, std::int64_t n) { return VfsRead(file, out, n) == n; }
// Nothing to skip is a success and leaves the file alone; ReadPrefix relies on this when it has
// already read the whole chunk.
bool SkipBytes(VfsHandle* file, std::int64_t n) { return n <= 0 || VfsSeek(file, n, SEEK_FROM_CURRENT) >= 0; }
// RIFF chunks start on even offsets, so an odd size is followed by one pad byte: 5 occupies 6.
// Widening first keeps 0xFFFFFFFF from wrapping to 0.
std::int64_t Padded(std::uint32_t size) { return std::int64_t{size} + (size & 1); }
std::int64_t Tell(VfsHandle* file) { return VfsSeek(file, 0, SEEK_FROM_CURRENT); }

bool ReadHeader(VfsHandle* file, char id[4], std::uint32_t* size) {
  unsigned char b[8];
  if (!ReadExact(file, b, 8)) return false;
  std::memcpy(id, b, 4);
  *size = Le32(b + 4);
  return true;
}

// Compares exactly four bytes, case included; neither side needs a terminator, as ids come raw
// from the file.
bool Is(const char* id, const char* want) { return std::memcmp(id, want, 4) == 0; }

// Handler codes are compared without regard to case, so "MJPG" matches "mjpg". The casts matter
// because tolower is undefined for negative char values.
bool SameFourCC(const char* a, const char* b) {
  for (int i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The stream of a chunk id "NNxx" and its two-letter kind, or -1.
int StreamOf(const char* id) {
  // "01wb" gives 1 and "LIST" gives -1. The result can be as high as 99, so it must be checked
  // against the stream count before it indexes an array, as ReadIdx1 does.
  if (!std::isdigit(static_cast<unsigned char>(id[0])) || !std::isdigit(static_cast<unsigned char>(id[1])))
    return -1;
  return (id[0] - '0') * 10 + (id[1] - '0');
}
bool IsVideoKind(const char* id) { return (id[2] == 'd' && (id[3] == 'b' || id[3] == 'c')); }
bool IsAudioKind(const char* id) { return id[2] == 'w' && id[3] == 'b'; }

// Pointers and counts are cleared as well, because ReadIdx1 may drop the index while the reader
// lives on: a null pointer then means "no index", and Free runs over the same arrays again later.
void FreeIndexes(AviReader* r) {
  for (int s = 0; s < kMaxStreams; ++s) {
    MemFree(r->index[s]);
    r->index[s] = nullptr;
    r->indexCount[s] = 0;
  }
}

void Free(AviReader* r) {
  if (r->file) VfsClose(r->file);
  FreeIndexes(r);
  MemFree(r->frameBuffer);
  MemFree(r);
}

// Reads a chunk's first `want` bytes (zero-filled when it is shorter) and
// skips the rest.
bool ReadPrefix(VfsHandle* file, std::uint32_t size, unsigned char* out, std::uint32_t want) {
  // The zero fill lets the header fields of a short chunk read as 0. With size 18 and want 40, 18
  // bytes are read, 22 stay zero and nothing is left to skip; with size 18 and want 16, the last 2
  // are skipped.
  std::memset(out, 0, want);
  const std::uint32_t n = std::min(size, want);
  return ReadExact(file, out, n) && SkipBytes(file, Padded(size) - n);
}

// False means only that memory ran out. A missing or unusable index still returns true, because
// frames can be found by scanning. The file must stand at the chunk's size field, which is read
// again here.
bool ReadIdx1(AviReader* r) {
  unsigned char b[4];
  if (!ReadExact(r->file, b, 4)) return true;
  // An idx1 entry is 16 bytes: id, flags, offset, size. The count is also limited by what the file
  // could hold, so a false chunk size cannot cause a huge allocation.
  std::uint32_t entries = Le32(b) / 16;
  if (r->fileSize >= 0)
    entries = static_cast<std::uint32_t>(std::min<std::int64_t>(entries, r->fileSize / 16));
  // No stream has more entries than the index holds, whatever avih says.
  const std::uint32_t capacity = std::min(r->totalFrames, entries);
  for (std::uint32_t s = 0; s < r->streams; ++s) {
    r->index[s] =
        static_cast<IndexEntry*>(MemAlloc(sizeof(IndexEntry) * std::max<std::uint32_t>(capacity, 1), 1));
    if (!r->index[s]) return false;
  }
  for (std::uint32_t i = 0; i < entries; ++i) {
    unsigned char e[16];
    if (!ReadExact(r->file, e, 16)) break;
    const char* id = reinterpret_cast<const char*>(e);
    if (Is(id, "rec ")) continue;
    const int stream = StreamOf(id);
    if (stream < 0 || static_cast<std::uint32_t>(stream) >= r->streams ||
        !(IsVideoKind(id) || IsAudioKind(id))) {
      // One entry with an unknown kind or a stream number out of range discards the whole index,
      // and later seeks scan from moviStart instead.
      FreeIndexes(r);
      return true;
    }
    if (r->indexCount[stream] < capacity)
      r->index[stream][r->indexCount[stream]++] = IndexEntry{Le32(e + 8), Le32(e + 12)};
  }
  return true;
}

// Uncompressed rows are stored as a DIB's: each padded to a multiple of 4
// bytes.
std::size_t PaddedRowBytes(const AviReader* r) { return (std::size_t{r->width} * 3 + 3) / 4 * 4; }

// The length of one stored row of an uncompressed frame chunk of `size`
// bytes: padded rows, or rows without padding as some writers store them;
// 0 when the chunk holds neither.
std::size_t RawRowBytes(const AviReader* r, std::size_t size) {
  // For a width of 5, packed rows take 15 bytes and padded ones 16. With a height of 10, a chunk
  // of 160 bytes is padded and one of 150 packed. When the width is a multiple of 4 both are equal
  // and the first test decides.
  const std::size_t packed = std::size_t{r->width} * 3, padded = PaddedRowBytes(r);
  if (size == padded * r->height) return padded;
  if (size == packed * r->height) return packed;
  return 0;
}

// Walks the header chunks up to "movi", checks what they said, loads the index and leaves the file
// at the first movi chunk, which matches frame 0. On false the caller must still call Free, since
// parts may already be allocated.
bool Open(AviReader* r) {
  VfsHandle* file = r->file;
  r->fileSize = VfsGetSize(file);
  r->videoStream = -1;
  r->audioStream = -1;
  unsigned char riff[12];
  if (!ReadExact(file, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "AVI ", 4) != 0)
    return false;
  int stream = -1;
  std::int64_t moviEnd = 0;
  for (;;) {
    char id[4];
    std::uint32_t size;
    if (!ReadHeader(file, id, &size)) return false;
    if (Is(id, "LIST")) {
      char type[4];
      if (!ReadExact(file, type, 4)) return false;
      if (Is(type, "movi")) {
        r->moviStart = Tell(file);
        // The list's size counts its 4-byte type word, which has already been read, hence the -4.
        // With moviStart at 2060 and a size of 10004, the end is 12060, where idx1 is looked for.
        moviEnd = r->moviStart - 4 + Padded(size);
        r->moviEnd = moviEnd;
        break;
      }
      // Only the list's header has been consumed, so the loop now meets the chunks inside it. That
      // is how the nested header lists are entered without recursion.
      continue;
    }
    unsigned char b[64];
    if (Is(id, "avih")) {
      if (size != 56 || !ReadPrefix(file, size, b, 56)) return false;
      r->microSecPerFrame = Le32(b);
      r->flags = Le32(b + 12);
      r->totalFrames = Le32(b + 16);
      r->streams = Le32(b + 24);
      r->width = Le32(b + 32);
      r->height = Le32(b + 36);
      // The stream count bounds the loops over the fixed per-stream arrays, so more than
      // kMaxStreams is refused here.
      if (r->totalFrames == 0 || r->streams > kMaxStreams) return false;
    } else if (Is(id, "strh")) {
      // Every strh starts the next stream and the strf after it describes that same stream; the
      // number must stay below kMaxStreams before type and handler are written.
      if (size != 56 || ++stream >= kMaxStreams || !ReadPrefix(file, size, b, 56)) return false;
      std::memcpy(r->type[stream], b, 4);
      std::memcpy(r->handler[stream], b + 4, 4);
    } else if (Is(id, "strf")) {
      if (stream < 0) return false;
      if (Is(r->type[stream], "auds")) {
        // Format tag 1 is PCM. Sound in another format refuses the whole file, not just its sound.
        if (!ReadPrefix(file, size, b, 16) || Le16(b) != 1) return false;
        r->channels = Le16(b + 2);
        r->sampleRate = Le32(b + 4);
        r->avgBytesPerSec = Le32(b + 8);
        if (r->audioStream < 0) r->audioStream = stream;
        r->blockAlign = Le16(b + 12);
        r->bits = Le16(b + 14);
      } else if (Is(r->type[stream], "vids")) {
        if (!ReadPrefix(file, size, b, 40)) return false;
        // A negative height stores the rows from the top.
        const auto biHeight = static_cast<std::int32_t>(Le32(b + 8));
        r->topDown = biHeight < 0;
        // The size must agree with avih, which therefore has to come before this chunk. With 240
        // in avih, both 240 and -240 pass. The negation is done in 64 bits because the lowest
        // 32-bit value has no positive counterpart.
        if (static_cast<std::int32_t>(Le32(b + 4)) != static_cast<std::int32_t>(r->width) ||
            (biHeight != static_cast<std::int32_t>(r->height) &&
             -static_cast<std::int64_t>(biHeight) != static_cast<std::int64_t>(r->height)))
          return false;
        r->planes = Le16(b + 12);
        r->bitCount = Le16(b + 14);
        r->compression = Le32(b + 16);
        r->videoStream = stream;
      } else if (!SkipBytes(file, Padded(size))) {
        return false;
      }
    } else if (!SkipBytes(file, Padded(size))) {
      return false;
    }
  }
  if (r->videoStream < 0 || r->streams == 0 || r->totalFrames == 0) return false;
  // The code from CheckImageSides is stored even as the file is refused, so that OpenAVIReader can
  // pass the reason on. A refusal by ImageSizeAcceptable alone leaves it at 0.
  if ((r->refusal = CheckImageSides(r->width, r->height)) != 0 || !ImageSizeAcceptable(r->width, r->height))
    return false;
  const char* handler = r->handler[r->videoStream];
  if (SameFourCC(handler, "dib ") || SameFourCC(handler, "raw ") ||
      std::memcmp(handler, "\0\0\0\0", 4) == 0) {
    if (r->bitCount != 24) return false;
    r->codec = 0;
  } else if (SameFourCC(handler, "mjpg")) {
    r->codec = 1;
  } else {
    return false;
  }
  char id[4];
  std::uint32_t size;
  // Each failed step up to finding "idx1" merely leaves the reader without an index. The step back
  // of 4 returns to the size field that ReadHeader consumed and ReadIdx1 expects.
  if (VfsSeek(file, moviEnd, SEEK_FROM_START) >= 0 && ReadHeader(file, id, &size) && Is(id, "idx1") &&
      VfsSeek(file, -4, SEEK_FROM_CURRENT) >= 0 && !ReadIdx1(r))
    return false;
  if (VfsSeek(file, r->moviStart, SEEK_FROM_START) < 0) return false;
  // Sized for padded rows, the longer of the two layouts RawRowBytes accepts, so an uncompressed
  // chunk that passes that check fits.
  r->frameBuffer = static_cast<unsigned char*>(MemAlloc(PaddedRowBytes(r) * r->height, 0));
  return r->frameBuffer != nullptr;
}

// Positions the file for a scan that finds frame `index`.
void SeekTowards(AviReader* r, std::uint32_t index) {
  const int v = r->videoStream;
  // An index may cover fewer frames than avih announced, so the count is checked as well as the
  // pointer.
  if (r->index[v] != nullptr && index < r->indexCount[v]) {
    const std::uint64_t offset = r->index[v][index].offset;
    char id[4];
    // The offset is tried as a file position first: if a stream chunk id stands there, it is
    // absolute. Otherwise it counts from the "movi" word, 4 bytes before moviStart, so offset 4
    // leads to moviStart itself.
    const bool absolute = VfsSeek(r->file, static_cast<std::int64_t>(offset), SEEK_FROM_START) >= 0 &&
                          ReadExact(r->file, id, 4) && StreamOf(id) >= 0 &&
                          (IsVideoKind(id) || IsAudioKind(id));
    const std::int64_t at =
        absolute ? static_cast<std::int64_t>(offset) : r->moviStart + static_cast<std::int64_t>(offset) - 4;
    if (VfsSeek(r->file, at, SEEK_FROM_START) >= 0) {
      r->currentFrame = index;
      return;
    }
  }
  // Without a usable entry the scan restarts at the first frame. Callers must look at currentFrame
  // to learn where they ended up.
  VfsSeek(r->file, r->moviStart, SEEK_FROM_START);
  r->currentFrame = 0;
}

// Moves a Motion-JPEG frame to `out` (room for size + 420 bytes; `in` may
// lie inside it, 420 bytes on): the standard Huffman tables go in before the
// scan when the frame has none, and an "AVI1" APP0 becomes "JFIF". Reads
// nothing past in[size - 1]. The length written.
std::size_t PrepareJpeg(const unsigned char* in, std::size_t size, unsigned char* out) {
  // Starts after the two-byte start marker and hops from segment to segment. The big-endian length
  // includes its own two bytes but not the marker, so a segment of length 67 advances 69.
  std::size_t at = 2;
  bool dht = false;
  while (at + 4 <= size && in[at] == 0xFF) {
    const unsigned char marker = in[at + 1];
    if (marker == 0xDA) break;
    if (marker == 0xC4) dht = true;
    at += 2 + ((std::size_t{in[at + 2]} << 8) | in[at + 3]);
  }
  // A false segment length can carry the position past the end; clamping keeps the copies below
  // within the input.
  at = std::min(at, size);
  // Tables are inserted only when the walk really stopped at the scan marker, not when it ran out
  // of data or met something else.
  const bool addDht = !dht && at + 1 < size && in[at] == 0xFF && in[at + 1] == 0xDA;
  std::memmove(out, in, at);
  std::size_t n = at;
  if (addDht) {
    std::memcpy(out + n, kStandardDht, sizeof kStandardDht);
    n += sizeof kStandardDht;
  }
  // When the input lies 420 bytes into the output and the tables went in, the scan is already in
  // place: with at = 200, headers fill 0 to 199, tables 200 to 619, and the scan starts at 620 in
  // both. Without inserted tables the rest moves down, overlapping itself, hence memmove.
  if (out + n != in + at) std::memmove(out + n, in + at, size - at);
  n += size - at;
  // The identifier follows the start marker, the APP0 marker and the length, 2 bytes each, so it
  // sits at offset 6; n >= 10 makes sure all four bytes exist.
  if (n >= 10 && std::memcmp(out + 6, "AVI1", 4) == 0) std::memcpy(out + 6, "JFIF", 4);
  return n;
}

// Consumes exactly `size` bytes on success, leaving any pad byte to the caller. On null the file
// position is unspecified, which is why ReadAVIFrame rewinds. The caller owns the returned pixels.
std::uint32_t* DecodeChunk(AviReader* r, std::uint32_t size) {
  const std::size_t pixels = std::size_t{r->width} * r->height;
  if (r->codec == 0) {
    const std::size_t rowBytes = RawRowBytes(r, size);
    if (rowBytes == 0 || !ReadExact(r->file, r->frameBuffer, size)) return nullptr;
    MemPtr<std::uint32_t[]> out = MemAllocPtr<std::uint32_t[]>(pixels * 4, 0);
    if (!out) return nullptr;
    for (std::uint32_t y = 0; y < r->height; ++y) {
      // Rows stored from the bottom are read last first, so the output always runs from the top.
      // The bytes are blue, green, red: 10 20 30 in hex becomes 0x302010.
      const unsigned char* in = r->frameBuffer + (r->topDown ? y : r->height - 1 - y) * rowBytes;
      std::uint32_t* row = out.get() + std::size_t{y} * r->width;
      for (std::uint32_t x = 0; x < r->width; ++x, in += 3)
        row[x] = (std::uint32_t{in[2]} << 16) | (std::uint32_t{in[1]} << 8) | in[0];
    }
    return out.release();
  }
  // Caps a frame at 256 MiB and, where the file size is known, at that size, before memory is
  // requested. A negative fileSize means unknown.
  if (size < 4 || size > (1u << 28) || (r->fileSize >= 0 && size > r->fileSize)) return nullptr;
  // The chunk is read into the tail of the decode buffer, so that the
  // copy with the Huffman tables put in front of the scan moves it once;
  // one spare byte after it, as a video packet has.
  const std::size_t room = std::size_t{size} + sizeof kStandardDht + 1;
  auto jpeg = MemAllocPtr<unsigned char[]>(room, 0);
  unsigned char* chunk = jpeg ? jpeg.get() + sizeof kStandardDht : nullptr;
  if (!chunk || !ReadExact(r->file, chunk, size) || chunk[0] != 0xFF || chunk[1] != 0xD8) return nullptr;
  const std::size_t n = PrepareJpeg(chunk, size, jpeg.get());
  std::uint32_t width = 0, height = 0;
  std::uint32_t* decoded = nullptr;
  if (LoadJPEG(nullptr, jpeg.get(), n, false, &width, &height, &decoded) != 0) return nullptr;
  // Ownership is taken before the size check so that a frame of the wrong size is freed on return.
  MemPtr<std::uint32_t[]> pixels32(decoded);
  // A frame of another size than the file's would not fit the caller's.
  if (width != r->width || height != r->height) return nullptr;
  return pixels32.release();  // the decoder leaves the top byte clear
}

}  // namespace

// Takes over the file handle in every case: it is closed on failure here and by CloseAVIReader
// after success, so callers must not close it themselves. The width, height and count are written
// only on success.
AviReader* OpenAVIReader(VfsHandle* file, std::uint32_t* width, std::uint32_t* height,
                         std::uint32_t* frameCount, int* refusal) {
  if (refusal) *refusal = 0;
  auto* r = static_cast<AviReader*>(MemAlloc(sizeof(AviReader), 1));
  if (!r) {
    VfsClose(file);
    return nullptr;
  }
  r->file = file;
  if (!Open(r)) {
    if (refusal) *refusal = r->refusal;
    Free(r);
    return nullptr;
  }
  if (width) *width = r->width;
  if (height) *height = r->height;
  if (frameCount) *frameCount = r->totalFrames;
  return r;
}

std::uint32_t* ReadAVIFrame(AviReader* r, int index) {
  if (index < 0 || static_cast<std::uint32_t>(index) >= r->totalFrames) return nullptr;
  const std::uint32_t want = static_cast<std::uint32_t>(index);
  // Reading frames in sequence needs no seek, since the file already stands at the wanted one. Any
  // other index, forwards or backwards, goes through SeekTowards.
  if (want != r->currentFrame) SeekTowards(r, want);
  // Position and counter are reset together; otherwise the next call would count frames from the
  // wrong place.
  auto fail = [r]() -> std::uint32_t* {
    VfsSeek(r->file, r->moviStart, SEEK_FROM_START);
    r->currentFrame = 0;
    return nullptr;
  };
  for (;;) {
    char id[4];
    std::uint32_t size;
    if (!ReadHeader(r->file, id, &size)) return fail();
    // Skipping just the type word enters the list, so chunks grouped in "rec " lists are found
    // like any others.
    if (Is(id, "LIST") || Is(id, "RIFF")) {
      if (!SkipBytes(r->file, 4)) return fail();
      continue;
    }
    if (StreamOf(id) == r->videoStream && IsVideoKind(id)) {
      if (r->currentFrame == want) {
        std::uint32_t* frame = DecodeChunk(r, size);
        if (!frame) return fail();
        ++r->decoded;
        // The chunk's data has been consumed by DecodeChunk, so only the pad byte of an odd size
        // remains.
        SkipBytes(r->file, size & 1);
        // After the last frame the reader returns to the first, so a looping caller can ask for
        // frame 0 without a seek.
        if (++r->currentFrame >= r->totalFrames) {
          VfsSeek(r->file, r->moviStart, SEEK_FROM_START);
          r->currentFrame = 0;
        }
        return frame;
      }
      ++r->currentFrame;
    }
    if (!SkipBytes(r->file, Padded(size))) return fail();
  }
}

int GetAVIFrameDelay(const AviReader*, int) { return 0; }

void CloseAVIReader(AviReader* r) {
  if (r) Free(r);
}

std::uint32_t AviFramesDecoded(const AviReader* r) { return r->decoded; }
// Tells only that an index was kept; it may hold fewer entries than there are frames, so seeks
// check indexCount too.
bool AviHasIndex(const AviReader* r) { return r->videoStream >= 0 && r->index[r->videoStream] != nullptr; }

// The AVI reader as a video reader: packets in file order, pictures as
// packed A,R,G,B bytes, 8- and 16-bit PCM in one or two channels as 16-bit
// sound. Any failed or short read ends the stream.
namespace {

// AviVideoRead computes time stamps from pictures and soundBytes, so whatever moves the file must
// set both to match the new position.
struct AviVideo {
  AviReader* reader;
  std::uint32_t pictures;    // picture chunks read so far
  std::uint64_t soundBytes;  // sound bytes read so far
  std::uint32_t channels;    // as handed out: 0, 1 or 2
  bool pcm;                  // 8- or 16-bit PCM that is decoded, else silence
  std::uint32_t decodes;
};

// A sound packet's data: how far it has been decoded, then the bytes.
struct SoundChunk {
  // Kept inside the packet's block because one packet may take several AviVideoSound calls. The
  // packet's size does not include this header.
  std::uint32_t used;
};

void* AviVideoOpen(const char* fileName, QzVideoInfo* info) {
  VfsHandle* file = VfsOpen(fileName, FILEMODE_READ | FILEMODE_ADAPTERS | FILEMODE_SEEKREAD,
                            info ? info->adapter : nullptr);
  if (!file) return nullptr;
  const bool unseekable = VfsAdapterFlagBit1(file);
  // From here on the handle belongs to the reader, so the failure paths below close the reader or
  // nothing.
  AviReader* r = OpenAVIReader(file, nullptr, nullptr, nullptr);
  if (!r) return nullptr;
  // The frame duration is a divisor in AviVideoPicture and AviVideoSeek, so a file that gives 0 is
  // refused.
  if (r->microSecPerFrame == 0) {
    CloseAVIReader(r);
    return nullptr;
  }
  MemPtr<AviVideo> made = MemAllocPtr<AviVideo>(sizeof(AviVideo), 1);
  if (!made) {
    CloseAVIReader(r);
    return nullptr;
  }
  AviVideo* v = made.release();
  v->reader = r;
  // The byte rate must be nonzero because AviVideoRead divides by it to time sound packets.
  const bool sound = r->audioStream >= 0 && r->channels >= 1 && r->sampleRate > 0 && r->avgBytesPerSec > 0;
  v->channels = sound ? std::min<std::uint32_t>(r->channels, 2) : 0;
  v->pcm = sound && (r->channels == 1 || r->channels == 2) && (r->bits == 8 || r->bits == 16);
  if (info) {
    info->width = static_cast<std::int32_t>(r->width);
    info->height = static_cast<std::int32_t>(r->height);
    // Multiplied in 64 bits and capped to fit the field: 250 frames of 40000 microseconds give
    // 10000 ms.
    info->durationMs = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{r->totalFrames} * r->microSecPerFrame / 1000, UINT32_MAX));
    info->sampleRate = sound ? r->sampleRate : 0;
    info->channels = v->channels;
    info->seekByUnits = 0;
    info->unitsPerSecond = 0;
    info->packedPixels = 1;
    info->flags = unseekable ? 0 : QZ_VIDEOINFO_SEEKABLE;
    info->frameDuration = r->microSecPerFrame / 1e6;
  }
  return v;
}

int AviVideoRead(void* handle, QzVideoPacket* packet) {
  auto* v = static_cast<AviVideo*>(handle);
  AviReader* r = v->reader;
  *packet = QzVideoPacket{};
  for (;;) {
    char id[4];
    std::uint32_t size;
    const std::int64_t at = Tell(r->file);
    // Stopping at moviEnd keeps the index and whatever follows it from being taken for packets.
    if (at < 0 || at >= r->moviEnd || !ReadHeader(r->file, id, &size)) return -1;
    if (Is(id, "LIST") || Is(id, "RIFF")) {
      if (!SkipBytes(r->file, 4)) return -1;
      continue;
    }
    const int stream = StreamOf(id);
    const bool picture = stream == r->videoStream && IsVideoKind(id);
    const bool sound = v->channels > 0 && stream == r->audioStream && IsAudioKind(id);
    if (!picture && !sound) {
      if (!SkipBytes(r->file, Padded(size))) return -1;
      continue;
    }
    if (size > (1u << 28) || (r->fileSize >= 0 && size > r->fileSize)) return -1;
    const std::size_t head = sound ? sizeof(SoundChunk) : 0;
    MemPtr<unsigned char[]> block = MemAllocPtr<unsigned char[]>(head + size + 1, 0);
    if (!block) return -1;
    // Until release the block frees itself, so a short read leaks nothing. Afterwards the packet
    // owns it and AviVideoFree gives it back.
    if (!ReadExact(r->file, block.get() + head, size) || !SkipBytes(r->file, size & 1)) return -1;
    unsigned char* data = block.release();
    packet->data = data;
    packet->size = size;
    if (picture) {
      // Time stamps use the count before this packet: picture 25 at 40000 microseconds is due at
      // 1.0 s. Sound works likewise, so 88200 earlier bytes at 176400 per second give 0.5 s.
      packet->pts = static_cast<double>(v->pictures) * r->microSecPerFrame / 1e6;
      ++v->pictures;
    } else {
      reinterpret_cast<SoundChunk*>(data)->used = 0;
      packet->audio = 1;
      packet->pts = static_cast<double>(v->soundBytes) / r->avgBytesPerSec;
      v->soundBytes += size;
    }
    return 0;
  }
}

// Decodes a packet from AviVideoRead into the caller's buffer, which must hold width x height
// 32-bit words. It does not touch the file, so packets may be read ahead of decoding.
int AviVideoPicture(void* handle, QzVideoPacket* packet, QzVideoPicture* picture) {
  auto* v = static_cast<AviVideo*>(handle);
  AviReader* r = v->reader;
  auto* out = static_cast<std::uint32_t*>(picture->planes[0]);
  if (!out || !packet->data) return -1;
  const auto* in = static_cast<const unsigned char*>(packet->data);
  const std::size_t pixels = std::size_t{r->width} * r->height;
  if (r->codec == 0) {
    const std::size_t rowBytes = RawRowBytes(r, packet->size);
    if (rowBytes == 0) return -1;
    for (std::uint32_t y = 0; y < r->height; ++y) {
      const unsigned char* row = in + (r->topDown ? y : r->height - 1 - y) * rowBytes;
      std::uint32_t* o = out + std::size_t{y} * r->width;
      // The shifts give the byte order 0, red, green, blue in little-endian memory: stored 10 20
      // 30 in hex becomes the word 0x10203000.
      for (std::uint32_t x = 0; x < r->width; ++x, row += 3)
        o[x] = (std::uint32_t{row[0]} << 24) | (std::uint32_t{row[1]} << 16) | (std::uint32_t{row[2]} << 8);
    }
  } else {
    const std::uint32_t size = packet->size;
    if (size < 4 || in[0] != 0xFF || in[1] != 0xD8) return -1;
    auto jpeg = MemAllocPtr<unsigned char[]>(std::size_t{size} + sizeof kStandardDht, 0);
    if (!jpeg) return -1;
    const std::size_t n = PrepareJpeg(in, size, jpeg.get());
    std::uint32_t width = 0, height = 0;
    std::uint32_t* decoded = nullptr;
    if (LoadJPEG(nullptr, jpeg.get(), n, false, &width, &height, &decoded) != 0) return -1;
    if (width != r->width || height != r->height) {
      MemFree(decoded);
      return -1;
    }
    // Swapping the decoder's 0x00RRGGBB words yields the same byte order as the uncompressed
    // branch: 0x302010 becomes 0x10203000.
    for (std::size_t i = 0; i < pixels; ++i) out[i] = __builtin_bswap32(decoded[i] & 0xFFFFFF);
    MemFree(decoded);
  }
  ++v->decodes;
  ++r->decoded;
  picture->pitches[0] = static_cast<std::int32_t>(r->width * 4);
  picture->repeat = 0;
  // Recovers the picture number from its time stamp. The added 0.5 rounds, since the
  // floating-point quotient may land just below the whole number.
  picture->frameIndex = static_cast<std::int32_t>(packet->pts * 1e6 / r->microSecPerFrame + 0.5);
  picture->firstTime = packet->pts;
  picture->secondTime = -1.0;
  return 0;
}

int AviVideoSound(void* handle, QzVideoPacket* packet, QzVideoSound* sound) {
  auto* v = static_cast<AviVideo*>(handle);
  AviReader* r = v->reader;
  auto* chunk = static_cast<SoundChunk*>(packet->data);
  if (!chunk || !sound->buffer) return -1;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(chunk + 1) + chunk->used;
  const std::uint32_t left = packet->size - chunk->used;
  const std::uint32_t inBytes = v->pcm ? r->bits / 8 : 1;  // per sample
  // Capacity is in bytes and each output sample takes two. A 16-bit packet of 1000 bytes with room
  // for 512 yields 256 samples now, and the remaining 244 on the next call, which reports done.
  const std::uint32_t samples = std::min(left / inBytes, sound->capacity / 2);
  for (std::uint32_t i = 0; i < samples; ++i) {
    std::int16_t s = 0;
    // 8-bit PCM is unsigned around 128, so 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
    // 16-bit samples are already signed and little-endian.
    if (v->pcm && r->bits == 8)
      s = static_cast<std::int16_t>((static_cast<int>(in[i]) - 128) * 256);
    else if (v->pcm)
      s = static_cast<std::int16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    sound->buffer[i] = s;
  }
  chunk->used += samples * inBytes;
  sound->written = samples * 2;
  // A remainder too short for one sample also counts as done; otherwise an odd trailing byte would
  // keep the caller asking for ever.
  sound->done = packet->size - chunk->used < inBytes ? 1 : 0;
  return 0;
}

void AviVideoFree(void*, QzVideoPacket* packet) {
  MemFree(packet->data);
  packet->data = nullptr;
}

// Positions the file at picture `target`, counting the sound before it.
bool AviVideoSeekTo(AviVideo* v, std::uint32_t target) {
  AviReader* r = v->reader;
  const int vs = r->videoStream;
  if (r->index[vs] != nullptr && target < r->indexCount[vs]) {
    const std::uint64_t offset = r->index[vs][target].offset;
    std::uint64_t sound = 0;
    // Adds up the sound chunks stored before the target picture, so that sound time stamps
    // continue correctly after the jump. Only offsets from the same index are compared, so it
    // doesn't matter what they are relative to.
    if (r->audioStream >= 0 && r->index[r->audioStream] != nullptr)
      for (std::uint32_t i = 0; i < r->indexCount[r->audioStream]; ++i)
        if (r->index[r->audioStream][i].offset < offset) sound += r->index[r->audioStream][i].size;
    SeekTowards(r, target);
    // SeekTowards falls back to frame 0 when it cannot use the entry; the target is then sought by
    // the scan below.
    if (r->currentFrame == target) {
      v->pictures = target;
      v->soundBytes = sound;
      return true;
    }
  }
  // No usable index: scan the chunk headers from the start.
  if (VfsSeek(r->file, r->moviStart, SEEK_FROM_START) < 0) return false;
  v->pictures = 0;
  v->soundBytes = 0;
  for (;;) {
    char id[4];
    std::uint32_t size;
    const std::int64_t at = Tell(r->file);
    if (at < 0 || at >= r->moviEnd || !ReadHeader(r->file, id, &size)) return false;
    if (Is(id, "LIST") || Is(id, "RIFF")) {
      if (!SkipBytes(r->file, 4)) return false;
      continue;
    }
    const int stream = StreamOf(id);
    if (stream == vs && IsVideoKind(id)) {
      // The header has already been read, so the file goes back to its start and AviVideoRead
      // finds the chunk whole.
      if (v->pictures == target) return VfsSeek(r->file, at, SEEK_FROM_START) >= 0;
      ++v->pictures;
    } else if (stream == r->audioStream && IsAudioKind(id)) {
      v->soundBytes += size;
    }
    if (!SkipBytes(r->file, Padded(size))) return false;
  }
}

int AviVideoSeek(void* handle, std::int64_t ms, int) {
  auto* v = static_cast<AviVideo*>(handle);
  AviReader* r = v->reader;
  if (ms < 0) return -1;
  // Rounds down to the picture showing at that time: with 40000 microseconds each, both 1000 and
  // 1039 ms give picture 25. A time past the last picture fails without moving the file.
  const std::uint64_t frame = static_cast<std::uint64_t>(ms) * 1000 / r->microSecPerFrame;
  if (frame >= r->totalFrames) return -1;
  if (frame == 0) {
    v->pictures = 0;
    v->soundBytes = 0;
    return VfsSeek(r->file, r->moviStart, SEEK_FROM_START) >= 0 ? 0 : -1;
  }
  return AviVideoSeekTo(v, static_cast<std::uint32_t>(frame)) ? 0 : -1;
}

void AviVideoNothing(void*) {}

void AviVideoClose(void* handle) {
  auto* v = static_cast<AviVideo*>(handle);
  if (!v) return;
  CloseAVIReader(v->reader);
  MemFree(v);
}

std::int64_t AviVideoCount(void* handle) { return static_cast<AviVideo*>(handle)->reader->totalFrames; }
const char* AviVideoName(void*) { return "AVI"; }

}  // namespace

std::uint32_t AviVideoDecodes(const void* handle) { return static_cast<const AviVideo*>(handle)->decodes; }

// The entries are matched by position, so their order must follow the members of VideoReaderOps.
const VideoReaderOps kAviReaderOps = {AviVideoOpen,  AviVideoRead,  AviVideoPicture, AviVideoSound,
                                      AviVideoFree,  AviVideoSeek,  AviVideoNothing, AviVideoNothing,
                                      AviVideoClose, AviVideoCount, AviVideoName};

}  // namespace qz
