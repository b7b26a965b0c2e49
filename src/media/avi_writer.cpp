// AVI writer. The idx1 entries go to a temporary file and are copied back
// when the first RIFF closes, so memory stays fixed whatever the length;
// every write is checked and a short one ends in ERR_WRITE.
#include "media/avi_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/pictures.h"
#include "platform/linux/files.h"
#include "platform/linux/sysinfo.h"
#include "runtime/errors.h"
#include "runtime/vfs.h"

namespace qz {

namespace {

// An index chunk has room for 2044 entries of 8 bytes: with 24 bytes of fields and the 8-byte
// chunk header that makes exactly kIndexChunkBytes. The superindex comes to the same size with
// 1022 entries of 16 bytes. The literal 16376 in the index writers is this size less the header,
// so these constants must change together.
constexpr int kIndexEntries = 2044;
constexpr int kSuperEntries = 1022;
constexpr std::uint32_t kIndexChunkBytes = 16384;
constexpr std::uint64_t kDefaultFirstLimit = 1000000000;
constexpr std::uint64_t kDefaultLaterLimit = 2000000000;
// Read when a writer starts or opens a further RIFF, so a change to the later limit also reaches
// writers already open.
std::uint64_t g_firstLimit = kDefaultFirstLimit;
std::uint64_t g_laterLimit = kDefaultLaterLimit;

// Exactly 29 and 151 characters: the header sizes count on them.
constexpr char kSoftware[] = "Quazelite player AVI writer  ";
constexpr char kComment[] =
    "Motion-JPEG video and silent PCM sound, with OpenDML indexes so the file may grow past its first "
    "RIFF; written frame by frame by the Quazelite player. ";
static_assert(sizeof kSoftware == 30 && sizeof kComment == 152);

// offset is an absolute file position. duration has two meanings: while the index is still being
// filled it holds the frame count at its start, and on closing it becomes the number of frames
// covered.
struct SuperEntry {
  std::uint64_t offset;
  std::uint32_t size;
  std::uint32_t duration;
};
// offset points at the chunk's data, past its 8-byte header, and counts from the start of the RIFF
// that holds it, which is how it fits in 32 bits.
struct StdEntry {
  std::uint32_t offset;
  std::uint32_t size;
};

}  // namespace

// State of one file being written. StartAVIWriter lays down a provisional header, AddAVIFrame
// appends one sound and one picture chunk per call, and FinishAVIWriter fills the last indexes and
// rewrites the header with the final totals. The *InRiff counters restart with each RIFF while the
// total* ones run on. Audio and video share indexCount and entriesInIndex, so their indexes must
// be advanced in step.
struct AviWriter {
  VfsHandle* out;
  VfsHandle* idx1;
  std::uint32_t totalFrames, framesInRiff;
  std::int32_t width, height, fps, quality;
  char idx1Name[1024];
  std::uint64_t totalBytes, bytesInRiff;
  std::uint32_t largestChunk;
  std::uint32_t microsPerFrame;
  unsigned char* jpeg;  // the last frame's data (MemAlloc'd)
  std::uint32_t jpegSize;
  std::uint32_t sampleRate, samplesPerFrame;
  std::uint64_t samplesInRiff, totalSamples;
  unsigned char* audio;
  std::string title;
  std::uint32_t indexCount;
  SuperEntry videoSuper[kSuperEntries], audioSuper[kSuperEntries];
  std::uint32_t entriesInIndex, indexesInRiff;
  StdEntry videoEntries[kIndexEntries], audioEntries[kIndexEntries];
  std::uint64_t riffLimit;
  std::int64_t riffStart, moviStart;
  bool idx1Open;
  bool failed;  // a write came up short
};

namespace {

std::int64_t Tell(VfsHandle* f) { return VfsSeek(f, 0, SEEK_FROM_CURRENT); }

// Builds a chunk in memory, low byte first whatever the host's byte order: U32(0x12345678) appends
// 78 56 34 12. Id takes exactly four characters and no terminator.
struct Bytes {
  std::string s;
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
  }
  void U16(std::uint32_t v) { s += static_cast<char>(v), s += static_cast<char>(v >> 8); }
  void U64(std::uint64_t v) { U32(static_cast<std::uint32_t>(v)), U32(static_cast<std::uint32_t>(v >> 32)); }
  void Id(const char* id) { s.append(id, 4); }
  void Zero(std::size_t n) { s.append(n, '\0'); }
};

// The failure flag is sticky: after one short write this returns false until AddAVIFrame or
// FinishAVIWriter clears the flag, though later data is still written. Callers can therefore issue
// a run of writes and test the flag once.
bool Put(AviWriter* w, VfsHandle* f, const void* data, std::size_t n) {
  if (n && VfsWrite(f, data, static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n)) w->failed = true;
  return !w->failed;
}
bool Put(AviWriter* w, const Bytes& b) { return Put(w, w->out, b.s.data(), b.s.size()); }
void SeekTo(AviWriter* w, std::int64_t at) {
  if (VfsSeek(w->out, at, SEEK_FROM_START) < 0) w->failed = true;
}

// Title bytes plus the terminator, rounded up to even as RIFF chunks require: a 4-letter title
// gives 6, an empty one 2.
std::uint32_t InamSize(const AviWriter* w) {
  const std::uint32_t n = static_cast<std::uint32_t>(w->title.size()) + 1;
  return n + (n & 1);
}

// Writes all 1022 entries, used or not, so the header keeps its length. scale turns frames into
// the stream's own units: at 1470 samples per frame a full index of 2044 frames lasts 3004680
// sound samples, while video passes 1.
void SuperIndex(Bytes* b, const char* chunkId, const SuperEntry* entries, std::uint32_t inUse,
                std::uint32_t scale) {
  b->Id("indx"), b->U32(16376);
  b->U16(4), b->s += '\0', b->s += '\0';
  b->U32(inUse), b->Id(chunkId), b->Zero(12);
  for (int i = 0; i < kSuperEntries; ++i)
    b->U64(entries[i].offset), b->U32(entries[i].size), b->U32(entries[i].duration * scale);
}

// The header from offset 12: hdrl with both stream lists, odml and INFO.
void WriteHeader(AviWriter* w) {
  const std::uint32_t inam = InamSize(w);
  Bytes b;
  // The hdrl list also encloses odml and INFO: 4 for its id, 64 for avih, 16484 for sound, 16508
  // for pictures, 24 for odml and 218 + inam for INFO make 33302 + inam. A field added below must
  // be added here and to its own list's size.
  b.Id("LIST"), b.U32(33303 + inam - 1), b.Id("hdrl");
  // Average picture bytes per frame times frames per second, sound left out: 20000 bytes at 40000
  // microseconds gives 500000.
  const std::uint64_t maxBytes =
      w->totalFrames ? (w->totalBytes / w->totalFrames) * 1000000ull / w->microsPerFrame : 0;
  b.Id("avih"), b.U32(56), b.U32(w->microsPerFrame), b.U32(static_cast<std::uint32_t>(maxBytes)), b.U32(0);
  b.U32(0x10), b.U32(w->totalFrames), b.U32(0), b.U32(2), b.U32(0), b.U32(w->width), b.U32(w->height),
      b.Zero(16);
  // Sound.
  b.Id("LIST"), b.U32(16476), b.Id("strl");
  b.Id("strh"), b.U32(56), b.Id("auds"), b.Zero(4), b.U32(0), b.U16(0), b.U16(0), b.U32(0), b.U32(4);
  // Rate over the scale of 4 gives samples per second, and the length counts samples of 4 bytes,
  // two 16-bit channels.
  b.U32(4 * w->sampleRate), b.U32(0), b.U32(static_cast<std::uint32_t>(w->totalSamples));
  b.U32(4 * w->samplesPerFrame), b.U32(0xFFFFFFFF), b.U32(4), b.Zero(8);
  b.Id("strf"), b.U32(16), b.U16(1), b.U16(2), b.U32(w->sampleRate), b.U32(4 * w->sampleRate), b.U16(4),
      b.U16(16);
  SuperIndex(&b, "00wb", w->audioSuper, w->indexCount, w->samplesPerFrame);
  // Pictures.
  b.Id("LIST"), b.U32(16500), b.Id("strl");
  b.Id("strh"), b.U32(56), b.Id("vids"), b.Id("MJPG"), b.U32(0), b.U16(0), b.U16(0), b.U32(0);
  b.U32(w->microsPerFrame), b.U32(1000000), b.U32(0), b.U32(w->totalFrames), b.U32(w->largestChunk), b.U32(0);
  b.U32(0), b.U16(0), b.U16(0), b.U16(static_cast<std::uint32_t>(w->width)),
      b.U16(static_cast<std::uint32_t>(w->height));
  b.Id("strf"), b.U32(40), b.U32(40), b.U32(w->width), b.U32(w->height), b.U16(1), b.U16(24), b.Id("MJPG");
  b.U32(static_cast<std::uint32_t>(w->width * w->height * 3)), b.Zero(16);
  SuperIndex(&b, "01dc", w->videoSuper, w->indexCount, 1);
  b.Id("LIST"), b.U32(16), b.Id("odml"), b.Id("dmlh"), b.U32(4), b.U32(w->totalFrames);
  b.Id("LIST"), b.U32(210 + inam), b.Id("INFO");
  // The chunk size counts the terminator but not the pad byte; the zeros appended after the title
  // supply both.
  b.Id("INAM"), b.U32(static_cast<std::uint32_t>(w->title.size()) + 1);
  b.s += w->title, b.Zero(inam - w->title.size());
  b.Id("ISFT"), b.U32(30), b.s.append(kSoftware, 30);
  b.Id("ICMT"), b.U32(152), b.s.append(kComment, 152);
  Put(w, b);
}

// Takes up 16384 bytes whatever inUse is, with zeros in the unused slots, so a reserved chunk can
// later be overwritten in place.
void WriteStdIndex(AviWriter* w, const char* fourcc, const char* chunkId, const StdEntry* entries,
                   std::uint32_t inUse, std::uint64_t base) {
  Bytes b;
  b.Id(fourcc), b.U32(16376), b.U16(2), b.s += '\0', b.s += '\1';
  b.U32(inUse), b.Id(chunkId), b.U64(base), b.U32(0);
  for (std::uint32_t i = 0; i < kIndexEntries; ++i)
    i < inUse ? (b.U32(entries[i].offset), b.U32(entries[i].size)) : b.Zero(8);
  Put(w, b);
}

// Closes the stream's current index if asked, then reserves an empty one at the end of the file.
// The caller runs it for both streams before it resets entriesInIndex and raises indexCount, since
// both calls need the old values.
void AddStdIndex(AviWriter* w, const char* fourcc, const char* chunkId, SuperEntry* super, StdEntry* entries,
                 std::uint64_t base, bool fillPrevious) {
  if (fillPrevious && w->indexCount > 0) {
    const std::int64_t here = Tell(w->out);
    SuperEntry& last = super[w->indexCount - 1];
    SeekTo(w, static_cast<std::int64_t>(last.offset));
    WriteStdIndex(w, fourcc, chunkId, entries, w->entriesInIndex, base);
    SeekTo(w, here);
    // Turns the start count into a length: an index begun at frame 2044 and closed at 4088 covers
    // 2044 frames.
    last.duration = w->totalFrames - last.duration;
    std::memset(entries, 0, sizeof(StdEntry) * kIndexEntries);
  }
  super[w->indexCount] =
      SuperEntry{static_cast<std::uint64_t>(Tell(w->out)), kIndexChunkBytes, w->totalFrames};
  // Only a placeholder: the count and the base are written again when this index is filled.
  WriteStdIndex(w, fourcc, chunkId, entries, 0, base);
}

// Must be called with the file positioned at the end of the RIFF, before riffStart and moviStart
// move on. It leaves the position inside the movi header, so callers seek afterwards.
void PatchSizes(AviWriter* w) {
  const std::int64_t end = Tell(w->out);
  Bytes riff;
  riff.U32(static_cast<std::uint32_t>(end - w->riffStart - 8));
  SeekTo(w, w->riffStart + 4);
  Put(w, riff);
  Bytes movi;
  // Summed from counters because idx1 follows movi in the first RIFF, so the file's end is not the
  // list's end. One frame with a 20000-byte picture and 1470 samples gives 20000 + 4 + 16 + 32768
  // + 5880 = 58668.
  movi.U32(static_cast<std::uint32_t>(w->bytesInRiff + 4 + 16ull * w->framesInRiff +
                                      32768ull * w->indexesInRiff + 4 * w->samplesInRiff));
  SeekTo(w, w->moviStart + 4);
  Put(w, movi);
  w->framesInRiff = 0, w->bytesInRiff = 0, w->indexesInRiff = 0, w->samplesInRiff = 0;
}

// Copies the temporary index to the current position of the output, which must be the end of the
// first RIFF. Until then totalFrames counts just that RIFF's frames, and each has two 16-byte
// entries: 100 frames make 3200 bytes.
void AppendIdx1(AviWriter* w) {
  Bytes size;
  size.U32(w->totalFrames * 32);
  if (VfsSeek(w->idx1, 4, SEEK_FROM_START) < 0) w->failed = true;
  Put(w, w->idx1, size.s.data(), 4);
  VfsClose(w->idx1);
  w->idx1 = VfsOpen(w->idx1Name, FILEMODE_READ, nullptr);
  if (!w->idx1) {
    w->failed = true;
    return;
  }
  unsigned char block[16384];
  for (;;) {
    const std::int64_t n = VfsRead(w->idx1, block, sizeof block);
    if (n <= 0) break;
    Put(w, w->out, block, static_cast<std::size_t>(n));
  }
  VfsClose(w->idx1);
  w->idx1 = nullptr;
  // From here on AddAVIFrame writes no more idx1 entries; frames in later RIFFs are found through
  // the OpenDML indexes alone.
  w->idx1Open = false;
}

}  // namespace

void AviSoundRate(std::int32_t fps, std::uint32_t* rate, std::uint32_t* samplesPerFrame) {
  *rate = 0, *samplesPerFrame = 0;
  if (fps < 1 || fps > 44100) return;
  // The frame rate is recomputed from whole microseconds to match the picture timing, then the
  // sound rate is cut to a multiple of it. 24 fps gives 1837 samples per frame at 44088 Hz; 7000
  // fps becomes 7042. At 44100 fps the result is 45454, too high, and both outputs stay 0.
  const std::uint32_t f = 1000000u / (1000000u / static_cast<std::uint32_t>(fps));
  if (f > 44100) return;
  *rate = 44100 / f * f;
  *samplesPerFrame = *rate / f;
}

void SetAVIWriterRiffLimits(std::uint64_t first, std::uint64_t later) {
  g_firstLimit = first ? first : kDefaultFirstLimit;
  g_laterLimit = later ? later : kDefaultLaterLimit;
}

// Releases a writer in whatever state it is, even half built, without completing the output. The
// temporary file is closed before it is removed, and the destructor is called by hand because the
// object was built in MemAlloc'd memory.
void FreeAVIWriter(AviWriter* w) {
  if (!w) return;
  if (w->idx1) VfsClose(w->idx1);
  if (w->idx1Name[0]) std::remove(w->idx1Name);
  if (w->out) VfsClose(w->out);
  MemFree(w->jpeg);
  MemFree(w->audio);
  w->~AviWriter();
  MemFree(w);
}

int StartAVIWriter(const char* fileName, std::int32_t fps, std::int32_t width, std::int32_t height,
                   std::int32_t quality, const char* title, AviWriter** writer) {
  *writer = nullptr;
  if (fps < 1 || !ImageSizeAcceptable(width > 0 ? width : 0, height > 0 ? height : 0)) return ERR_WRONGUSAGE;
  std::uint32_t rate, perFrame;
  AviSoundRate(fps, &rate, &perFrame);
  if (rate == 0) return ERR_MEM;
  void* block = MemAlloc(sizeof(AviWriter), 1);
  if (!block) return ERR_MEM;
  // The parentheses zero all plain fields, so FreeAVIWriter can tell what was acquired and
  // riffStart begins at 0.
  auto* w = new (block) AviWriter();
  w->width = width, w->height = height, w->fps = fps, w->quality = quality;
  w->microsPerFrame = 1000000u / static_cast<std::uint32_t>(fps);
  w->sampleRate = rate, w->samplesPerFrame = perFrame;
  w->riffLimit = g_firstLimit;
  w->idx1Open = true;
  // One frame of sound at 4 bytes per sample; this same buffer is written with each frame.
  w->audio = static_cast<unsigned char*>(MemAlloc(4 * std::size_t{perFrame}, 1));
  w->title = title ? title : "";
  if (!w->audio) {
    FreeAVIWriter(w);
    return ERR_MEM;
  }
  w->out = VfsOpen(fileName, FILEMODE_WRITE, nullptr);
  if (!w->out) {
    FreeAVIWriter(w);
    SetErrorDetail(fileName);
    return ERR_WRITEFILE;
  }
  if (!MakeTempFile(w->idx1Name, sizeof w->idx1Name, ".idx1") ||
      !(w->idx1 = VfsOpen(w->idx1Name, FILEMODE_WRITE, nullptr))) {
    // The name lives inside the writer, so it is handed over before the writer is freed.
    SetErrorDetail(w->idx1Name);
    FreeAVIWriter(w);
    return ERR_WRITEFILE;
  }
  // The provisional header announces one frame; the count returns to 0 below, before real frames
  // arrive.
  w->totalFrames = 1;
  Bytes riff;
  riff.Id("RIFF"), riff.U32(0), riff.Id("AVI ");
  Put(w, riff);
  WriteHeader(w);
  w->moviStart = Tell(w->out);
  Bytes movi;
  movi.Id("LIST"), movi.U32(0), movi.Id("movi");
  Put(w, movi);
  Bytes idx1;
  idx1.Id("idx1"), idx1.U32(0);
  Put(w, w->idx1, idx1.s.data(), idx1.s.size());
  w->totalFrames = 0;
  if (w->failed) {
    FreeAVIWriter(w);
    return ERR_WRITE;
  }
  *writer = w;
  return 0;
}

// Null pixels repeat the previous picture, which needs an earlier successful frame. rowLength is
// in pixels, not bytes.
int AddAVIFrame(AviWriter* w, const std::uint32_t* pixels, std::int64_t rowLength) {
  // Encode first: a frame that fails writes nothing.
  if (pixels) {
    JpegSaveRequest request;
    request.pixels = pixels;
    request.bytesPerRow = rowLength * 4;
    request.width = w->width;
    request.height = w->height;
    request.quality = w->quality;
    SaveJPEG(&request);
    if (request.error || !request.result) return request.error ? request.error : ERR_MEM;
    MemPtr<unsigned char[]> data = MemAllocPtr<unsigned char[]>(request.result->size, 0);
    if (!data) {
      FreeJPEGBuffer(request.result);
      return ERR_MEM;
    }
    std::memcpy(data.get(), request.result->data, request.result->size);
    // The old picture is dropped only once the new copy exists, so a failed encode leaves it
    // available for repeating.
    MemFree(w->jpeg);
    w->jpeg = data.release();
    w->jpegSize = static_cast<std::uint32_t>(request.result->size);
    FreeJPEGBuffer(request.result);
    // In a JPEG that opens with a JFIF segment, bytes 6 to 9 hold that name; the AVI1 tag takes
    // its place. Ten bytes are the least that contain them.
    if (w->jpegSize >= 10) std::memcpy(w->jpeg + 6, "AVI1", 4);
  } else if (!w->jpeg) {
    return ERR_WRONGUSAGE;
  }
  const std::uint32_t audioSize = 4 * w->samplesPerFrame;
  std::int64_t p = Tell(w->out);
  // The RIFF that holds the chunks so far: a full index keeps its base.
  const std::uint64_t base = static_cast<std::uint64_t>(w->riffStart);
  // Tested before the frame is written, so a RIFF can pass its limit by the last frame.
  const bool over = static_cast<std::uint64_t>(p - w->riffStart) > w->riffLimit;
  const bool reserve = over || w->entriesInIndex >= kIndexEntries || w->framesInRiff == 0;
  // Refused before anything is written. With full indexes the ceiling is 1022 * 2044 = 2088968
  // frames; each new RIFF lowers it by closing an index early.
  if (reserve && w->indexCount >= kSuperEntries) return ERR_MEM;  // the superindexes are full
  w->failed = false;
  bool newRiff = false;
  if (over) {
    if (w->idx1Open) {
      AppendIdx1(w);
      // The idx1 copy has lengthened the file, and the next RIFF must start after it.
      p = Tell(w->out);
    }
    PatchSizes(w);
    SeekTo(w, p);
    Bytes riff;
    riff.Id("RIFF"), riff.U32(0), riff.Id("AVIX");
    Put(w, riff);
    w->moviStart = Tell(w->out);
    Bytes movi;
    movi.Id("LIST"), movi.U32(0), movi.Id("movi");
    Put(w, movi);
    w->riffStart = p;
    w->riffLimit = g_laterLimit;
    newRiff = true;
  }
  if (reserve) {
    // On the very first frame there is no earlier index to fill, only a pair to reserve.
    const bool fill = newRiff || w->entriesInIndex >= kIndexEntries;
    AddStdIndex(w, "ix00", "00wb", w->audioSuper, w->audioEntries, base, fill);
    AddStdIndex(w, "ix01", "01dc", w->videoSuper, w->videoEntries, base, fill);
    w->entriesInIndex = 0;
    ++w->indexCount;
    ++w->indexesInRiff;
  }
  const std::int64_t a = Tell(w->out);
  Bytes audio;
  audio.Id("00wb"), audio.U32(audioSize);
  Put(w, audio);
  // With an empty title the first sound chunk starts at 66104, so its entry here says 66112, while
  // idx1 below records 66104, the position of the chunk header.
  w->audioEntries[w->entriesInIndex] = StdEntry{static_cast<std::uint32_t>(a + 8 - w->riffStart), audioSize};
  Put(w, w->out, w->audio, audioSize);
  const std::int64_t v = Tell(w->out);
  Bytes video;
  video.Id("01dc"), video.U32(w->jpegSize);
  Put(w, video);
  w->videoEntries[w->entriesInIndex] =
      StdEntry{static_cast<std::uint32_t>(v + 8 - w->riffStart), w->jpegSize};
  Put(w, w->out, w->jpeg, w->jpegSize);
  // Chunks start on even offsets, so an odd picture gets one zero byte, the terminator of the
  // empty literal. The chunk header keeps the unpadded size, but the byte totals below include the
  // pad.
  if (w->jpegSize & 1) Put(w, w->out, "", 1);
  ++w->entriesInIndex;
  w->largestChunk = std::max(w->largestChunk, w->jpegSize);
  if (w->idx1Open) {
    Bytes e;
    e.Id("00wb"), e.U32(0x10), e.U32(static_cast<std::uint32_t>(a)), e.U32(audioSize);
    e.Id("01dc"), e.U32(0x10), e.U32(static_cast<std::uint32_t>(v)), e.U32(w->jpegSize);
    Put(w, w->idx1, e.s.data(), e.s.size());
  }
  const std::uint32_t padded = w->jpegSize + (w->jpegSize & 1);
  w->totalBytes += padded, w->bytesInRiff += padded;
  ++w->framesInRiff, ++w->totalFrames;
  w->samplesInRiff += w->samplesPerFrame, w->totalSamples += w->samplesPerFrame;
  return w->failed ? ERR_WRITE : 0;
}

// Completes the file and frees the writer whether or not it succeeds, so the pointer must not be
// used again. With no frames added there is no index to fill and the movi list stays empty.
int FinishAVIWriter(AviWriter* w) {
  w->failed = false;
  const std::int64_t here = Tell(w->out);
  if (w->indexCount > 0) {
    const std::uint64_t base = static_cast<std::uint64_t>(w->riffStart);
    SuperEntry& audio = w->audioSuper[w->indexCount - 1];
    SeekTo(w, static_cast<std::int64_t>(audio.offset));
    WriteStdIndex(w, "ix00", "00wb", w->audioEntries, w->entriesInIndex, base);
    SuperEntry& video = w->videoSuper[w->indexCount - 1];
    SeekTo(w, static_cast<std::int64_t>(video.offset));
    WriteStdIndex(w, "ix01", "01dc", w->videoEntries, w->entriesInIndex, base);
    audio.duration = w->totalFrames - audio.duration;
    video.duration = w->totalFrames - video.duration;
  }
  SeekTo(w, here);
  // idx1 must be in place before PatchSizes, which takes the current position as the end of the
  // RIFF. The header comes last because it carries the final durations and totals.
  if (w->idx1Open) AppendIdx1(w);
  PatchSizes(w);
  SeekTo(w, 12);
  WriteHeader(w);
  const bool failed =
      VfsClose(w->out) == 0 || w->failed;  // VfsClose answers 1 when the data reached the file
  // Cleared so that FreeAVIWriter does not close the file a second time.
  w->out = nullptr;
  FreeAVIWriter(w);
  return failed ? ERR_WRITE : 0;
}

}  // namespace qz
