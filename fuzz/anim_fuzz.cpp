// Animation and video files over a memory file: opened through the anim
// file handle (IFF ANIM, GIF and AVI by their first bytes), every frame read
// in order, then a few taken out of order so that replays, wraps and index
// seeks meet every delta and chunk, with both deinterlace modes and the mask
// request; then the same bytes as CDXL and AVI video streams: their packets
// read, decoded and sought.
#include <cstdint>
#include <cstdlib>

#include <vector>

#include "media/anim_handle.h"
#include "media/video_reader.h"
#include "runtime/chunk_names.h"

namespace {

void Video(const qz::VideoReaderOps& ops, const char* name) {
  QzVideoInfo info{};
  void* reader = ops.open(name, &info);
  if (!reader) return;
  std::vector<std::uint32_t> pixels(std::size_t(info.width) * info.height);
  std::vector<std::int16_t> samples(131072);
  void* planes[3] = {pixels.data(), nullptr, nullptr};
  std::int32_t pitches[3] = {};
  for (int step = 0; step < 12; ++step) {
    if (step == 6) ops.seek(reader, 1000000, 0);
    if (step == 9) ops.seek(reader, 40, 0);
    QzVideoPacket packet{};
    if (ops.readPacket(reader, &packet) != 0) continue;
    if (packet.audio) {
      // A packet's sound may take several decodes.
      QzVideoSound sound{samples.data(), static_cast<std::uint32_t>(samples.size() * 2), 0, 0};
      for (int n = 0; n < 8 && !sound.done; ++n)
        if (ops.decodeSound(reader, &packet, &sound) != 0) break;
    } else {
      QzVideoPicture picture{planes, pitches, 0, 0, 0, 0};
      ops.decodePicture(reader, &packet, &picture);
    }
    ops.freePacket(reader, &packet);
  }
  ops.close(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qz::MemoryFileName name;
  qz::MakeMemoryFileName(&name, data, static_cast<std::uint32_t>(size));
  Video(qz::kCdxlReaderOps, name.name);
  Video(qz::kAviReaderOps, name.name);
  qz::AnimOpenRequest request;
  request.fileName = name.name;
  request.loaderList = "inbuilt";
  request.deinterlace = size & 1;
  request.loadTransparency = (size & 2) != 0;
  // Frames are read one at a time here, as a disk-based anim reads them;
  // every fourth input asks for them all at once, as an in-memory anim.
  request.holdAllFrames = (size & 12) == 0;
  qz::AnimFileHandle* handle = nullptr;
  qz::AnimOpenResult facts;
  if (qz::OpenAnimHandle(request, &handle, &facts) != 0) return 0;
  const std::uint64_t pixels = std::uint64_t{facts.width} * facts.height;
  auto read = [&](int index) {
    bool transparency = false;
    std::uint32_t* frame = qz::AnimHandleLoadFrame(handle, index, true, &transparency);
    if (frame) {
      if (pixels == 0) std::abort();
      volatile std::uint32_t last = frame[pixels - 1];
      (void)last;
      qz::AnimHandleReleaseFrame(handle, frame);
    }
    qz::AnimHandleFrameDelay(handle, index);
  };
  // Every frame read hands back a copy of the whole canvas, and a few bytes
  // may declare one of 40 million pixels: on such a canvas the first frame
  // and the last (read again from the start when it is the first) suffice,
  // so that one input stays a matter of seconds.
  if (pixels > (std::uint64_t{1} << 22)) {
    read(0);
    read(static_cast<int>(facts.frameCount) - 1);
    qz::CloseAnimHandle(handle);
    return 0;
  }
  const int frames = facts.frameCount < 64 ? static_cast<int>(facts.frameCount) : 64;
  for (int k = 0; k <= frames; ++k) read(k);
  std::uint32_t state = static_cast<std::uint32_t>(size) * 2654435761u;
  for (int step = 0; step < 4; ++step) {
    state = state * 1103515245u + 12345u;
    read(static_cast<int>((state >> 8) % (facts.frameCount + 1)) - (step == 0 ? 1 : 0));
  }
  qz::CloseAnimHandle(handle);
  return 0;
}
