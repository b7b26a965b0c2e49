// Sound files over a memory file: the source is opened by every loader list
// that admits the built-in readers, read in blocks of a size taken from the
// data, sought, and loaded whole as a sample. A Protracker module is no
// stream of frames: it opens as a music, which loads the module through the
// file layer, and plays for half a second in blocks, with a song-position
// jump half-way; it never loads as a sample.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/error_codes.h"
#include "runtime/chunk_names.h"
#include "sound/protracker.h"
#include "sound/sound_source.h"

namespace {

void PlayModule(const char* name, const std::uint8_t* data, std::size_t size) {
  qz::MusicHandle music;
  if (qz::OpenMusicStream(name, nullptr, nullptr, 0, &music) != 0) return;
  if (music.kind != qz::MUSIC_MODULE || music.module == nullptr || music.source != nullptr) std::abort();
  const std::int64_t block = 1 + data[size - 1] * 7;
  std::vector<std::int16_t> out(static_cast<std::size_t>(2 * block));
  const std::int64_t total = qz::kModuleMixRate / 2;
  bool jumped = false;
  for (std::int64_t played = 0; played < total; played += block) {
    if (!jumped && played >= total / 2) {
      qz::PtRequestJump(music.module, data[size - 2]);
      jumped = true;
    }
    qz::PtRender(music.module, out.data(), block);
  }
  qz::CloseMusicStream(&music);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qz::MemoryFileName name;
  qz::MakeMemoryFileName(&name, data, static_cast<std::uint32_t>(size));
  qz::SoundSource* source = nullptr;
  bool module = false;
  if (qz::OpenSoundSource(name.name, nullptr, nullptr, 0, 1, &source, nullptr) == 0) {
    module = source->type == qz::SOURCE_PROTRACKER;
    if (!module) {
      const std::int64_t block = 1 + (size > 0 ? data[size - 1] : 0) * 7;
      if (source->bytesPerFrame < 1 || source->bytesPerFrame > 4) std::abort();
      std::vector<unsigned char> buffer(static_cast<std::size_t>(block * source->bytesPerFrame));
      std::int64_t total = 0;
      for (int pass = 0; pass < 2; ++pass) {
        int end = 0;
        while (!end) {
          const std::int64_t got = qz::ReadSourceFrames(source, buffer.data(), block, &end);
          if (got < 0 || got > block) std::abort();
          total += got;
          if (got == 0 && !end) std::abort();
        }
        if (source->frames >= 0 && total > source->frames) std::abort();
        qz::SeekSource(source, source->frames / 2);
        total = 0;
      }
    }
    qz::CloseSoundSource(source);
  }
  if (module) PlayModule(name.name, data, size);
  qz::SamplePCM pcm;
  const int err = qz::LoadSamplePCM(name.name, "inbuilt", nullptr, &pcm);
  if (module && err != qz::ERR_STREAMASSAMPLE) std::abort();
  if (err == 0) {
    if (pcm.size <= 0) std::abort();
    volatile unsigned char last = pcm.data[pcm.size - 1];
    (void)last;
    qz::FreeSamplePCM(&pcm);
  }
  return 0;
}
