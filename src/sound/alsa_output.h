// The ALSA back-end's pieces that tests reach directly: configuring a PCM,
// writing frames with volume scaling, and recovering from write errors.
#pragma once

#include <cstdint>

#include "sound/alsa_api.h"

namespace qz {

// Hardware parameters for format code `format` with `flags` at `rate`:
// 0, ERR_MEM, or ERR_ALSAPCM with the failing step (1..8) as the error
// argument. *bufferFrames receives the device buffer size.
int ConfigureAlsaPCM(const AlsaApi& api, snd_pcm_t* pcm, int format, std::uint32_t flags, int rate,
                     std::int64_t* bufferFrames);
// Writes `frames` frames; at volume 64 the data go out as they are, else at
// most 96000 frames are scaled into `scratch` (384000 bytes) first. Returns
// snd_pcm_writei's result.
snd_pcm_sframes_t AlsaWriteFrames(const AlsaApi& api, snd_pcm_t* pcm, const void* data, std::int64_t frames,
                                  int volume, int format, std::uint32_t flags, void* scratch);
// An under-run is prepared away; a suspend is resumed (once a second while
// the device answers -EAGAIN), or prepared when resuming fails.
void AlsaRecover(const AlsaApi& api, snd_pcm_t* pcm, int error);

}  // namespace qz
