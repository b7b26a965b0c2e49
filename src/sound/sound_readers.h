// The built-in sound file readers behind SoundSource: IFF 8SVX, IFF 16SV and
// RIFF WAVE. A reader is handed the source with its file open at any
// position; open fills the format fields and leaves the file to the source.
#pragma once

#include <cstdint>

#include "sound/sound_source.h"

namespace qz {

struct SoundReader {
  const char* name;
  // true when the file is one this reader plays.
  bool (*open)(SoundSource* source);
  // Frames delivered into `buffer` from the source's position (which the
  // caller advances); *end is set when fewer than asked were there.
  std::int64_t (*read)(SoundSource* source, unsigned char* buffer, std::int64_t frames, int* end);
};

// The reader of a source type 1..3, or null.
const SoundReader* ReaderForType(int type);

}  // namespace qz
