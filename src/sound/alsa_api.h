// The ALSA functions the sound output calls, as one table of function
// pointers. The player fills it from the optional-library slots (libasound
// is opened at run time, never linked); tests may install a table of their
// own before audio starts.
#pragma once

#include <alsa/asoundlib.h>

namespace qz {

struct AlsaApi {
  int (*open)(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode);
  int (*close)(snd_pcm_t* pcm);
  int (*prepare)(snd_pcm_t* pcm);
  snd_pcm_sframes_t (*writei)(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t frames);
  int (*drop)(snd_pcm_t* pcm);
  int (*resume)(snd_pcm_t* pcm);
  snd_pcm_sframes_t (*avail)(snd_pcm_t* pcm);  // may be null
  // May be null. Unlike the buffer's fill, it counts what a sound server or
  // a device holds beyond the buffer before it is heard.
  int (*delay)(snd_pcm_t* pcm, snd_pcm_sframes_t* frames);
  // May be null, and a device may refuse it: then a pause drops what the
  // device holds instead.
  int (*pause)(snd_pcm_t* pcm, int enable);
  int (*hwParamsMalloc)(snd_pcm_hw_params_t** params);
  void (*hwParamsFree)(snd_pcm_hw_params_t* params);
  int (*hwParamsAny)(snd_pcm_t* pcm, snd_pcm_hw_params_t* params);
  int (*hwParamsSetAccess)(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_access_t access);
  int (*hwParamsSetFormat)(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_format_t format);
  int (*hwParamsSetRateNear)(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* rate, int* dir);
  int (*hwParamsSetChannels)(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int channels);
  int (*hwParamsSetBufferTimeNear)(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* us, int* dir);
  int (*hwParamsGetBufferSize)(const snd_pcm_hw_params_t* params, snd_pcm_uframes_t* frames);
  int (*hwParams)(snd_pcm_t* pcm, snd_pcm_hw_params_t* params);
};

// Fills `api` from the bound optional libraries: false when libasound is not
// loaded or a function other than snd_pcm_avail, snd_pcm_delay and snd_pcm_pause is
// missing.
bool BindAlsaApi(AlsaApi* api);

// Test seam: the table InitAudio uses instead of the bound library (null
// restores the binding). Set it before audio starts.
void SetAlsaApiOverride(const AlsaApi* api);
const AlsaApi* AlsaApiOverride();

}  // namespace qz
