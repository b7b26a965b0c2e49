// CDXL reader. Every chunk must have the first chunk's size and layout; a
// palette of more than 256 entries is cut to 256, and more than 8 planes,
// or parts larger than the chunk, refuse the file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "pictures/pictures.h"
#include "media/video_reader.h"
#include "platform/linux/files.h"
#include "runtime/vfs.h"

namespace qz {

namespace {

constexpr std::uint32_t kHeaderBytes = 32;

struct ChunkHeader {
  std::uint32_t type, info, size, previous, frame;
  std::uint32_t width, height, planes, paletteBytes, soundBytes;
};

// Fields are big-endian. The plane count is taken from byte 19 alone, so it is at most 255 before
// OpenCDXL limits it to 8. Nothing past byte 23 is parsed, yet all 32 bytes must be read to reach
// the palette.
void ParseHeader(const unsigned char* b, ChunkHeader* h) {
  auto be32 = [&](int at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
  };
  auto be16 = [&](int at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; };
  h->type = b[0];
  h->info = b[1];
  h->size = be32(2);
  h->previous = be32(6);
  h->frame = be32(10);
  h->width = be16(14);
  h->height = be16(16);
  h->planes = b[19];
  h->paletteBytes = be16(20);
  h->soundBytes = be16(22);
}

// The data of a video packet: the header, the palette, and where the
// bitplanes and the chunky area lie (both inside the same block).
struct VideoPacketData {
  ChunkHeader header;
  std::uint32_t palette[256];
  // Both pointers lead into the allocation that holds this struct, so one MemFree releases
  // everything and neither may be freed alone.
  unsigned char* planes;
  unsigned char* chunky;
};
struct AudioPacketData {
  unsigned char* sound;
  std::uint32_t bytes;
};

}  // namespace

struct CdxlReader {
  VfsHandle* file;
  // The reference layout: each later video header is compared with it before its data is used.
  ChunkHeader first;
  std::uint32_t width, height;
  std::size_t rowBytes;
  std::uint32_t planes;
  std::int64_t frameCount;
  std::int64_t currentFrame;
  std::uint32_t chunkSize;
  std::size_t videoBytes, soundBytes, paletteBytes;
  // Bytes of a chunk left after header, palette, bitplanes and sound; they must be stepped over to
  // reach the next header.
  std::int64_t skipBytes;
  bool ham;
  double frameRate;
  // True between the two reads of a chunk with sound: the picture has been delivered and the file
  // stands at the first sound byte.
  bool audioPending;
};

namespace {

// A short read counts as failure, so callers never work on a partly filled buffer.
bool ReadExact(VfsHandle* file, void* out, std::int64_t n) { return VfsRead(file, out, n) == n; }

void Close(CdxlReader* r) {
  if (r->file) VfsClose(r->file);
  MemFree(r);
}

// Buffer sizes and skipBytes are worked out once from the first chunk, so any change here would
// misplace the reads. Type, frame number, previous size and the upper four bits of info may
// differ.
bool SameLayout(const ChunkHeader& a, const ChunkHeader& b) {
  return a.size == b.size && a.width == b.width && a.height == b.height && a.planes == b.planes &&
         a.paletteBytes == b.paletteBytes && a.soundBytes == b.soundBytes && (a.info & 15) == (b.info & 15);
}

}  // namespace

CdxlReader* OpenCDXL(const char* fileName, QzVideoInfo* info) {
  // The reader has to start zeroed: currentFrame and audioPending are not assigned in this
  // function.
  auto* r = static_cast<CdxlReader*>(MemAlloc(sizeof(CdxlReader), 1));
  if (!r) return nullptr;
  r->file = VfsOpen(fileName, FILEMODE_READ | FILEMODE_ADAPTERS | FILEMODE_SEEKREAD,
                    info ? info->adapter : nullptr);
  unsigned char b[kHeaderBytes];
  if (!r->file || !ReadExact(r->file, b, kHeaderBytes)) {
    Close(r);
    return nullptr;
  }
  ChunkHeader& h = r->first;
  ParseHeader(b, &h);
  const std::int64_t fileSize = VfsGetSize(r->file);
  r->rowBytes = IlbmRowBytes(h.width);
  // Worked out in 64 bits before the limits are checked, so large header values cannot wrap and
  // pass the size test below.
  const std::uint64_t video = std::uint64_t{h.planes} * h.height * r->rowBytes;
  const std::uint64_t parts = kHeaderBytes + std::uint64_t{h.paletteBytes} + video + h.soundBytes;
  ChunkHeader second{};
  // The file must be longer than one chunk, because a second header is needed as proof of the
  // format. With parts <= h.size, skipBytes cannot become negative.
  bool ok = h.type == 1 && fileSize > 0 && h.size > 0 && fileSize > h.size && parts <= h.size &&
            h.planes >= 1 && h.planes <= 8 && ImageSizeAcceptable(h.width, h.height);
  if (ok) {
    ok = VfsSeek(r->file, h.size, SEEK_FROM_START) >= 0 && ReadExact(r->file, b, kHeaderBytes);
    if (ok) ParseHeader(b, &second);
    // The second header has to repeat the chunk size. The rewind puts the file at chunk 0, where
    // the first ReadCDXLPacket expects it.
    ok = ok && second.size == h.size && VfsSeek(r->file, 0, SEEK_FROM_START) >= 0;
  }
  if (!ok) {
    Close(r);
    return nullptr;
  }
  r->width = h.width;
  r->height = h.height;
  r->planes = h.planes;
  r->chunkSize = h.size;
  // Rounds down, so a cut-off last chunk is not counted: 25000 bytes in chunks of 10000 give 2
  // frames.
  r->frameCount = fileSize / h.size;
  r->videoBytes = static_cast<std::size_t>(video);
  r->soundBytes = h.soundBytes;
  r->paletteBytes = h.paletteBytes;
  r->skipBytes = static_cast<std::int64_t>(h.size - parts);
  r->ham = (h.info & 15) == 1;
  // No rate is read from the header; it is derived from the chunk size as a fixed number of bytes
  // per second. A chunk of 10000 bytes gives 153600 / 10000 = 15.36 frames per second, and one of
  // 20000 gives 307200 / 20000, again 15.36.
  const double k = h.size <= 13000 ? 153600.0 : h.size <= 40000 ? 307200.0 : 614400.0;
  r->frameRate = k / h.size;
  if (info) {
    info->width = static_cast<std::int32_t>(r->width);
    info->height = static_cast<std::int32_t>(r->height);
    info->durationMs = static_cast<std::uint32_t>(static_cast<double>(r->frameCount) / r->frameRate * 1000.0);
    // One byte is one mono sample, so 500 sound bytes per chunk at 15.36 frames per second make
    // 7680 Hz.
    info->sampleRate = static_cast<std::uint32_t>(r->soundBytes * r->frameRate);
    info->channels = r->soundBytes ? 1 : 0;
    info->seekByUnits = 0;
    info->unitsPerSecond = 0;
    info->packedPixels = 1;
    info->flags = VfsAdapterFlagBit1(r->file) ? 0 : QZ_VIDEOINFO_SEEKABLE;
    info->reserved36 = 0;
    info->frameDuration = 0;
  }
  return r;
}

// Delivers a chunk as one video packet and, if it has sound, an audio packet on the following
// call. Returns 0, -1 at the end or on a failed read or changed layout, and -2 when memory runs
// out. The caller releases packet->data through FreeCDXLPacket.
int ReadCDXLPacket(CdxlReader* r, QzVideoPacket* packet) {
  *packet = QzVideoPacket{};
  // currentFrame moves on only when the whole chunk is consumed, so the sound gets the same time
  // as its picture.
  const double pts = static_cast<double>(r->currentFrame) / r->frameRate;
  if (r->audioPending) {
    MemPtr<unsigned char[]> data = MemAllocPtr<unsigned char[]>(sizeof(AudioPacketData) + r->soundBytes, 0);
    if (!data) return -2;
    auto* audio = reinterpret_cast<AudioPacketData*>(data.get());
    audio->sound = data.get() + sizeof(AudioPacketData);
    audio->bytes = static_cast<std::uint32_t>(r->soundBytes);
    if (!ReadExact(r->file, audio->sound, static_cast<std::int64_t>(r->soundBytes))) return -1;
    r->audioPending = false;
    packet->data = data.release();
    packet->audio = 1;
    packet->size = static_cast<std::uint32_t>(sizeof(AudioPacketData) + r->soundBytes);
    packet->pts = pts;
    // Steps over the padding so that the next call starts on a chunk header.
    VfsSeek(r->file, r->skipBytes, SEEK_FROM_CURRENT);
    ++r->currentFrame;
    return 0;
  }
  if (r->currentFrame >= r->frameCount) return -1;
  const std::size_t pixels = std::size_t{r->width} * r->height;
  // One block holds the struct, then one byte per pixel for the chunky area, then the raw
  // bitplanes.
  const std::size_t total = sizeof(VideoPacketData) + pixels + r->videoBytes;
  MemPtr<unsigned char[]> data = MemAllocPtr<unsigned char[]>(total, 0);
  if (!data) return -2;
  auto* video = reinterpret_cast<VideoPacketData*>(data.get());
  video->chunky = data.get() + sizeof(VideoPacketData);
  video->planes = video->chunky + pixels;
  std::memset(video->chunky, 0, pixels);
  // Entries that the file's palette does not supply stay black.
  std::memset(video->palette, 0, sizeof video->palette);
  unsigned char header[kHeaderBytes];
  bool ok = ReadExact(r->file, header, kHeaderBytes);
  if (ok) {
    ParseHeader(header, &video->header);
    ok = SameLayout(video->header, r->first);
  }
  // The palette is read at its full stored length even when it has more than 256 entries;
  // otherwise the bitplanes would be read from the wrong position.
  std::vector<unsigned char> palette(r->paletteBytes);
  ok = ok && ReadExact(r->file, palette.data(), static_cast<std::int64_t>(palette.size())) &&
       ReadExact(r->file, video->planes, static_cast<std::int64_t>(r->videoBytes));
  if (!ok) return -1;
  const std::size_t entries = std::min<std::size_t>(r->paletteBytes / 2, 256);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint32_t c = (std::uint32_t{palette[2 * i]} << 8) | palette[2 * i + 1];
    // Widens 4-bit channels to 8 bits, since 15 * 17 = 255: the word 0x0F80 becomes 0xFF8800.
    video->palette[i] = ((c >> 8 & 15) * 17) << 16 | ((c >> 4 & 15) * 17) << 8 | (c & 15) * 17;
  }
  packet->data = data.release();
  packet->audio = 0;
  packet->size = static_cast<std::uint32_t>(total);
  packet->pts = pts;
  // With sound the file stays inside the chunk, and the audio branch does the skip and the frame
  // step instead.
  if (r->soundBytes) {
    r->audioPending = true;
  } else {
    VfsSeek(r->file, r->skipBytes, SEEK_FROM_CURRENT);
    ++r->currentFrame;
  }
  return 0;
}

// Unpacks the bitplanes into the packet's own chunky area, then turns that into colours in
// picture->planes[0], which must have room for width * height 32-bit words.
int DecodeCDXLVideo(CdxlReader* r, QzVideoPacket* packet, QzVideoPicture* picture) {
  auto* video = static_cast<VideoPacketData*>(packet->data);
  auto* out = static_cast<std::uint32_t*>(picture->planes[0]);
  PlanarToChunky(video->planes, r->width, r->height, static_cast<int>(r->planes), r->rowBytes, video->chunky,
                 r->width);
  // In HAM mode up to 6 planes take the HAM6 path, and 7 or 8 planes the HAM8 path.
  if (r->ham && r->planes < 7)
    ConvertHAM6(video->chunky, out, video->palette, r->width, r->height);
  else if (r->ham)
    ConvertHAM8(video->chunky, out, video->palette, r->width, r->height);
  else
    MapChunkyToRGB(video->chunky, out, video->palette, r->width, r->height);
  const std::size_t pixels = std::size_t{r->width} * r->height;
  // Clears the top byte and reverses the byte order, so 0x00FF8800 is stored as 0x0088FF00.
  for (std::size_t i = 0; i < pixels; ++i) out[i] = __builtin_bswap32(out[i] & 0xFFFFFF);
  picture->pitches[0] = static_cast<std::int32_t>(r->width * 4);
  picture->repeat = 0;
  picture->frameIndex = 0;
  picture->firstTime = packet->pts;
  picture->secondTime = -1.0;
  return 0;
}

int DecodeCDXLAudio(CdxlReader*, QzVideoPacket* packet, QzVideoSound* sound) {
  auto* audio = static_cast<AudioPacketData*>(packet->data);
  // capacity is in bytes and a sample takes two: a buffer of 1000 bytes receives at most 500
  // samples.
  const std::uint32_t samples = std::min<std::uint32_t>(audio->bytes, sound->capacity / 2);
  for (std::uint32_t i = 0; i < samples; ++i)
    sound->buffer[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(audio->sound[i]) << 8);
  // Each source byte became the high half of a signed 16-bit sample (0x40 gives 16384, 0x80 gives
  // -32768), hence two bytes written per sample.
  sound->written = samples * 2;
  sound->done = 1;
  return 0;
}

void FreeCDXLPacket(CdxlReader*, QzVideoPacket* packet) {
  MemFree(packet->data);
  packet->data = nullptr;
}

int SeekCDXL(CdxlReader* r, std::int64_t ms) {
  // Rounds down to the frame showing at that time: 1000 ms at 15.36 frames per second is frame 15.
  // The clamp has a valid range because an opened file has at least one frame.
  std::int64_t frame = static_cast<std::int64_t>(static_cast<double>(ms) / 1000.0 * r->frameRate);
  frame = std::clamp<std::int64_t>(frame, 0, r->frameCount - 1);
  VfsSeek(r->file, frame * r->chunkSize, SEEK_FROM_START);
  r->currentFrame = frame;
  // The file now stands on a header, so a pending sound read from the old position must be
  // dropped.
  r->audioPending = false;
  return 0;
}

std::int64_t GetCDXLFrameCount(CdxlReader* r) { return r->frameCount; }
const char* GetCDXLFormatName(CdxlReader*) { return "CDXL"; }
double GetCDXLFrameRate(const CdxlReader* r) { return r->frameRate; }

void CloseCDXL(CdxlReader* r) {
  if (r) Close(r);
}

namespace {

void* OpenOp(const char* fileName, QzVideoInfo* info) { return OpenCDXL(fileName, info); }
int ReadOp(void* r, QzVideoPacket* p) { return ReadCDXLPacket(static_cast<CdxlReader*>(r), p); }
int PictureOp(void* r, QzVideoPacket* p, QzVideoPicture* d) {
  return DecodeCDXLVideo(static_cast<CdxlReader*>(r), p, d);
}
int SoundOp(void* r, QzVideoPacket* p, QzVideoSound* s) {
  return DecodeCDXLAudio(static_cast<CdxlReader*>(r), p, s);
}
void FreeOp(void* r, QzVideoPacket* p) { FreeCDXLPacket(static_cast<CdxlReader*>(r), p); }
// Positions are milliseconds here, matching seekByUnits = 0 set at open; the last argument is
// ignored.
int SeekOp(void* r, std::int64_t position, int) { return SeekCDXL(static_cast<CdxlReader*>(r), position); }
void Nothing(void*) {}
void CloseOp(void* r) { CloseCDXL(static_cast<CdxlReader*>(r)); }
std::int64_t CountOp(void* r) { return GetCDXLFrameCount(static_cast<CdxlReader*>(r)); }
const char* NameOp(void* r) { return GetCDXLFormatName(static_cast<CdxlReader*>(r)); }

}  // namespace

// The entries are positional and must keep the order of the members of VideoReaderOps.
const VideoReaderOps kCdxlReaderOps = {OpenOp,  ReadOp,  PictureOp, SoundOp, FreeOp, SeekOp,
                                       Nothing, Nothing, CloseOp,   CountOp, NameOp};

}  // namespace qz
