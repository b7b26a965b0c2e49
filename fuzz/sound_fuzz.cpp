// Sound files over a memory file: the source is opened by every loader list
// that admits the built-in readers, read in blocks of a size taken from the
// data, sought, and loaded whole as a sample.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/chunk_names.h"
#include "sound/sound_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qz::MemoryFileName name;
  qz::MakeMemoryFileName(&name, data, static_cast<std::uint32_t>(size));
  qz::SoundSource* source = nullptr;
  if (qz::OpenSoundSource(name.name, nullptr, nullptr, 0, 1, &source, nullptr) == 0) {
    const std::int64_t block = 1 + (size > 0 ? data[size - 1] : 0) * 7;
    if (source->bytesPerFrame < 1 || source->bytesPerFrame > 4) std::abort();
    std::vector<unsigned char> buffer(static_cast<std::size_t>(block * source->bytesPerFrame));
    std::int64_t total = 0;
    for (int pass = 0; pass < 2; ++pass) {
      int end = 0;
      while (!end && source->type != qz::SOURCE_PROTRACKER) {
        const std::int64_t got = qz::ReadSourceFrames(source, buffer.data(), block, &end);
        if (got < 0 || got > block) std::abort();
        total += got;
        if (got == 0 && !end) std::abort();
      }
      if (source->frames >= 0 && total > source->frames) std::abort();
      qz::SeekSource(source, source->frames / 2);
      total = 0;
    }
    qz::CloseSoundSource(source);
  }
  qz::SamplePCM pcm;
  if (qz::LoadSamplePCM(name.name, "inbuilt", nullptr, &pcm) == 0) {
    if (pcm.size <= 0) std::abort();
    volatile unsigned char last = pcm.data[pcm.size - 1];
    (void)last;
    qz::FreeSamplePCM(&pcm);
  }
  return 0;
}
