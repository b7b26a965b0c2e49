/*
 * Fills the table of ALSA functions from the optional-library slots, and holds the override that
 * StartAlsa asks for before it binds anything.
 */
#include "sound/alsa_api.h"

#include "platform/optlibs/optional_libraries.h"

namespace qz {

namespace {

// Only the pointer is kept, so the installed table must outlive its use.
const AlsaApi* g_override = nullptr;

// Stores the slot's function even when it is null, and tells whether there was one.
template <typename Fn>
bool Bind(Fn* field, OptSlot slot) {
  *field = OptFunction<Fn>(slot);
  return *field != nullptr;
}

}  // namespace

bool BindAlsaApi(AlsaApi* api) {
  *api = AlsaApi{};
  BindDeferredLibrary(OptLib::Alsa);
  if (!OptLibHandle(OptLib::Alsa)) return false;
  // Bind stands to the left of `&& ok` in the lines below, so a function missing early does not
  // stop the later fields from being filled.
  bool ok = Bind(&api->open, OPT_snd_pcm_open);
  ok = Bind(&api->close, OPT_snd_pcm_close) && ok;
  ok = Bind(&api->prepare, OPT_snd_pcm_prepare) && ok;
  ok = Bind(&api->writei, OPT_snd_pcm_writei) && ok;
  ok = Bind(&api->drop, OPT_snd_pcm_drop) && ok;
  ok = Bind(&api->resume, OPT_snd_pcm_resume) && ok;
  // The results of these three are ignored: the output tests the pointers for null before calling
  // them.
  Bind(&api->avail, OPT_snd_pcm_avail);
  Bind(&api->delay, OPT_snd_pcm_delay);
  Bind(&api->pause, OPT_snd_pcm_pause);
  ok = Bind(&api->hwParamsMalloc, OPT_snd_pcm_hw_params_malloc) && ok;
  ok = Bind(&api->hwParamsFree, OPT_snd_pcm_hw_params_free) && ok;
  ok = Bind(&api->hwParamsAny, OPT_snd_pcm_hw_params_any) && ok;
  ok = Bind(&api->hwParamsSetAccess, OPT_snd_pcm_hw_params_set_access) && ok;
  ok = Bind(&api->hwParamsSetFormat, OPT_snd_pcm_hw_params_set_format) && ok;
  ok = Bind(&api->hwParamsSetRateNear, OPT_snd_pcm_hw_params_set_rate_near) && ok;
  ok = Bind(&api->hwParamsSetChannels, OPT_snd_pcm_hw_params_set_channels) && ok;
  ok = Bind(&api->hwParamsSetBufferTimeNear, OPT_snd_pcm_hw_params_set_buffer_time_near) && ok;
  ok = Bind(&api->hwParamsGetBufferSize, OPT_snd_pcm_hw_params_get_buffer_size) && ok;
  ok = Bind(&api->hwParams, OPT_snd_pcm_hw_params) && ok;
  return ok;
}

void SetAlsaApiOverride(const AlsaApi* api) { g_override = api; }
const AlsaApi* AlsaApiOverride() { return g_override; }

}  // namespace qz
