// Single frames of a stopped video (frame grab) and a whole video written
// out as numbered pictures and one RIFF WAVE file (dump).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "scene/display_record.h"
#include "pictures/pictures.h"
#include "media/video_player_internal.h"
#include "platform/linux/files.h"
#include "runtime/errors.h"
#include "runtime/vfs.h"

namespace qz {

namespace {

// Decodes pictures forward into the grab buffer until the one counted
// `target` (0-based from the last rewind) is there.
// With `lastWillDo`, the stream ending after at least one picture leaves
// that picture (a time grab near the end has fewer pictures to go).
int DecodeForward(VideoPlayer* p, std::int64_t target, bool lastWillDo) {
  QzVideoPicture picture{};
  // Compared at the end of the stream to tell whether this call decoded any picture at all.
  const std::int64_t start = p->grabCounter;
  for (;;) {
    QzVideoPacket packet{};
    const int r = p->ops->readPacket(p->reader, &packet);
    // Example: with a target of 15 and only 4 pictures left, the buffer holds the fourth. With
    // lastWillDo that counts as success, without it the same case is ERR_VIDEOFRAME.
    if (r == -1) return lastWillDo && p->grabCounter > start ? 0 : ERR_VIDEOFRAME;
    if (r != 0 || !packet.data) continue;
    if (packet.audio) {
      p->ops->freePacket(p->reader, &packet);
      continue;
    }
    const int decoded = DecodeVideoPicture(p, &packet, &picture, p->grabBuffer);
    p->ops->freePacket(p->reader, &packet);
    // A packet that yields no picture is not counted, so the counter follows decoded pictures and
    // not packets.
    if (decoded != 0) continue;
    // On success the counter ends at target + 1: from 0 with target 2, pictures 0, 1 and 2 are
    // decoded and it stands at 3. GrabVideoFrame depends on this.
    const std::int64_t before = p->grabCounter++;
    if (before == target) return 0;
  }
}

// After a decode into the grab buffer: a planar YUV picture is converted
// into it too; the row length of its A,R,G,B words.
std::int32_t GrabbedRowLength(VideoPlayer* p) {
  // Converted rows are 64 words longer than the frame, and the grab buffer is allocated with the
  // same margin; change both together. A packed picture keeps the decoder's pitch, which is in
  // bytes: 2560 gives 640 words. Without a pitch the rows are taken as tightly packed.
  if (!p->packed) {
    YuvPictureToPixels(p, p->grabBuffer, p->frameWidth + 64);
    return p->frameWidth + 64;
  }
  return p->pitches[0] > 0 ? p->pitches[0] / 4 : p->frameWidth;
}

// The grab buffer's picture as words 0xAARRGGBB, rows of frame width.
void GrabToARGB(VideoPlayer* p) {
  const std::int32_t pitch = GrabbedRowLength(p);
  for (std::int32_t y = 0; y < p->frameHeight; ++y) {
    const std::uint32_t* in = p->grabBuffer + std::size_t(y) * pitch;
    std::uint32_t* out = p->grabPixels + std::size_t(y) * p->frameWidth;
    // The bytes lie in memory as A, R, G, B, so a little-endian read gives them reversed: FF 11 22
    // 33 is read as 0x332211FF and swapped to 0xFF112233. Words past the frame width are left out.
    for (std::int32_t x = 0; x < p->frameWidth; ++x) out[x] = __builtin_bswap32(in[x]);
  }
}

// Appends the lowest byte first whatever the byte order of the machine, as RIFF requires: 36
// becomes the bytes 24 00 00 00 in hexadecimal.
void PutLe32(std::string* s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
void PutLe16(std::string* s, std::uint32_t v) {
  s->push_back(static_cast<char>(v));
  s->push_back(static_cast<char>(v >> 8));
}

}  // namespace

// In mode 0 the position is a picture number from 0, otherwise a time, which the layer code gives
// in milliseconds. The returned pixels belong to the player and are overwritten by the next grab,
// so callers must neither free nor keep them.
int GrabVideoFrame(VideoPlayer* p, std::int64_t position, int mode, int accuracy, bool keepReader,
                   const std::uint32_t** pixels, std::int32_t* width, std::int32_t* height) {
  *pixels = nullptr;
  if (mode == 0 && position < 0) return ERR_VIDEOFRAME;
  // DumpVideoPlayer shares this buffer and allocates it if it comes first, so both must use the
  // same size.
  const std::size_t words = std::size_t(p->frameHeight) * (std::size_t(p->frameWidth) + 64);
  if (!p->grabBuffer) p->grabBuffer = static_cast<std::uint32_t*>(MemAlloc(words * 4, 1));
  if (!p->grabPixels)
    p->grabPixels = static_cast<std::uint32_t*>(MemAlloc(std::size_t(p->frameHeight) * p->frameWidth * 4, 1));
  if (!p->grabBuffer || !p->grabPixels) return ERR_MEM;
  int err = 0;
  if (mode == 0) {
    // Reading only goes forward. With the counter at 5, picture 7 is reached by decoding three
    // more, picture 2 needs a rewind first, and for picture 4 nothing is decoded because the
    // buffer is taken to hold it.
    if (p->grabCounter > position + 1) RewindVideoReader(p);
    if (p->grabCounter != position + 1) err = DecodeForward(p, position, false);
  } else {
    RewindVideoReader(p);
    if (position > 0 && p->ops->seek(p->reader, position, 0) != 0) return ERR_SEEKRANGE;
    p->grabCounter = 0;
    // The target counts from 0, so an accuracy of 15 decodes up to 16 pictures after the seek. A
    // stream that ends sooner leaves its last picture.
    err = DecodeForward(p, position > 0 ? accuracy : 1, true);
  }
  if (!keepReader) p->readerMoved = true;
  if (err) {
    // What was decoded says nothing about the counter any more.
    p->grabCounter = 1 << 30;
    // A value this high makes the next grab of any ordinary picture number rewind and count
    // afresh.
    return err;
  }
  GrabToARGB(p);
  *pixels = p->grabPixels;
  *width = p->frameWidth;
  *height = p->frameHeight;
  return 0;
}

// Reads the whole stream once in file order, showing each picture and, if there is a base name,
// writing it out, while the sound goes to one growing WAVE file. The header starts with zero sizes
// that are filled in at the end, when the length is known.
int DumpVideoPlayer(VideoPlayer* p, Display* display, std::int32_t x, std::int32_t y, const char* baseName,
                    int format, const char* extension, int (*pass)(void* context), void* context) {
  RewindVideoReader(p);
  p->readerMoved = true;
  std::vector<std::uint32_t> argb(std::size_t(p->frameWidth) * p->frameHeight);
  if (!p->grabBuffer) {
    const std::size_t words = std::size_t(p->frameHeight) * (std::size_t(p->frameWidth) + 64);
    p->grabBuffer = static_cast<std::uint32_t*>(MemAlloc(words * 4, 1));
    if (!p->grabBuffer) return ERR_MEM;
  }
  if (!p->soundBuffer) {
    p->soundBuffer = static_cast<std::int16_t*>(MemAlloc(kSoundBufferBytes, 1));
    if (!p->soundBuffer) return ERR_MEM;
  }
  VfsHandle* wave = nullptr;
  std::int64_t dataBytes = 0;
  const int channels = p->channels > 0 ? p->channels : 1;
  if (baseName && *baseName) {
    const std::string name = std::string(baseName) + ".wav";
    wave = VfsOpen(name.c_str(), FILEMODE_WRITE, nullptr);
    if (!wave) {
      SetErrorDetail(name.c_str());
      return ERR_WRITEFILE;
    }
    std::string head = "RIFF";
    PutLe32(&head, 0);
    head += "WAVEfmt ";
    // A 16-byte format chunk for PCM with 16-bit samples. Stereo at 44100 Hz gives 176400 bytes
    // per second and 4 bytes per frame.
    PutLe32(&head, 16);
    PutLe16(&head, 1);
    PutLe16(&head, static_cast<std::uint32_t>(channels));
    PutLe32(&head, static_cast<std::uint32_t>(p->rate));
    PutLe32(&head, static_cast<std::uint32_t>(p->rate * channels * 2));
    PutLe16(&head, static_cast<std::uint32_t>(channels * 2));
    PutLe16(&head, 16);
    head += "data";
    PutLe32(&head, 0);
    if (VfsWrite(wave, head.data(), static_cast<std::int64_t>(head.size())) !=
        static_cast<std::int64_t>(head.size())) {
      VfsClose(wave);
      return ERR_WRITE;
    }
  }
  // The frames are shown where the script asked, as a paused video shows
  // its picture.
  Display* const savedDisplay = p->display;
  const std::int32_t savedX = p->x.load(), savedY = p->y.load();
  // Borrowed for the dump and put back after the loop, so the loop must be left by break and not
  // by return.
  p->display = display;
  p->x.store(x);
  p->y.store(y);
  p->displayWidth.store(display ? DisplayShownWidth(display) : 0);
  p->displayHeight.store(display ? DisplayShownHeight(display) : 0);
  int err = 0;
  int number = 0;
  QzVideoPicture picture{};
  for (;;) {
    QzVideoPacket packet{};
    const int r = p->ops->readPacket(p->reader, &packet);
    if (r == -1) break;
    if (r != 0 || !packet.data) continue;
    if (packet.audio) {
      QzVideoSound sound{p->soundBuffer, kSoundBufferBytes, 0, 0};
      for (int guard = 0; guard < 4096 && !sound.done; ++guard) {
        // Cleared for each piece, so a call that decodes nothing does not write the previous piece
        // again.
        sound.written = 0;
        if (p->ops->decodeSound(p->reader, &packet, &sound) != 0) break;
        if (wave && sound.written > 0) {
          if (VfsWrite(wave, p->soundBuffer, sound.written) != sound.written) err = ERR_WRITE;
          dataBytes += sound.written;
        }
        // No output and no end would repeat without progress, so the rest of the packet is given
        // up.
        if (sound.written == 0 && !sound.done) break;
      }
    } else if (DecodeVideoPicture(p, &packet, &picture, p->grabBuffer) == 0) {
      // Has to come before the drawing, since it also converts a planar picture into the buffer
      // that is drawn.
      const std::int32_t pitch = GrabbedRowLength(p);
      VideoDraw draw;
      {
        std::lock_guard<std::mutex> lock(p->drawMutex);
        draw = DrawVideoPicture(p, p->grabBuffer, pitch, p->frameWidth, p->frameHeight, true);
      }
      FinishVideoDraw(p, draw);
      if (baseName && *baseName) {
        for (std::int32_t row = 0; row < p->frameHeight; ++row)
          for (std::int32_t col = 0; col < p->frameWidth; ++col)
            argb[std::size_t(row) * p->frameWidth + col] =
                __builtin_bswap32(p->grabBuffer[std::size_t(row) * pitch + col]);
        // Numbers start at 0 without leading zeros: base name shot and extension png give
        // shot0.png, shot1.png and so on.
        const std::string name = std::string(baseName) + std::to_string(number) + "." + extension;
        ImageWriteRequest request;
        request.format = format;
        request.pixels = argb.data();
        request.width = p->frameWidth;
        request.height = p->frameHeight;
        request.fileName = name.c_str();
        request.quality = 90;
        err = WriteImageFile(request);
      }
      ++number;
    }
    // Freed before the tests for leaving the loop, so neither an error nor a stop leaks the
    // packet.
    p->ops->freePacket(p->reader, &packet);
    if (err) break;
    // Called after each handled packet, sound included, and not once per picture. A nonzero result
    // ends the dump and becomes its return value.
    if (pass) {
      if (int stop = pass(context)) {
        err = stop;
        break;
      }
    }
  }
  p->display = savedDisplay;
  p->x.store(savedX);
  p->y.store(savedY);
  if (wave) {
    // The data is padded to a multiple of 4; the RIFF size counts the
    // padding, the data size does not.
    const std::int64_t padded = (dataBytes + 3) & ~std::int64_t{3};
    static const char zeros[4] = {};
    // With 10 bytes of sound, padded is 12 and two zeros are added; the RIFF size becomes 48 and
    // the data size stays 10.
    if (padded > dataBytes) VfsWrite(wave, zeros, padded - dataBytes);
    std::string size;
    PutLe32(&size, static_cast<std::uint32_t>(padded + 36));
    // The RIFF size sits at offset 4 and the data size at offset 40 of the 44-byte header; a
    // change to the header moves them.
    VfsSeek(wave, 4, SEEK_FROM_START);
    VfsWrite(wave, size.data(), 4);
    size.clear();
    PutLe32(&size, static_cast<std::uint32_t>(dataBytes));
    VfsSeek(wave, 40, SEEK_FROM_START);
    VfsWrite(wave, size.data(), 4);
    // An earlier error is kept, since it tells more than a failed close.
    if (VfsClose(wave) == 0 && !err) err = ERR_WRITE;  // 1 when the file closed well
  }
  return err;
}

}  // namespace qz
