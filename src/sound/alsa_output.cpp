#include "sound/alsa_output.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/systime.h"
#include "runtime/errors.h"
#include "runtime/pending_events.h"
#include "sound/audio_channel.h"
#include "sound/sound_clock.h"
#include "sound/volume_scale.h"

namespace qz {

namespace {

constexpr std::size_t kScratchBytes = 384000;
constexpr unsigned kBufferTimeUs = 100000;
constexpr int kFeederPriority = 25;
constexpr std::int64_t kDrainSlackFrames = 25;
constexpr std::int64_t kNoAvailDrainUs = 1000000;

struct AlsaOutput {
  AlsaApi api{};
  bool running = false;
  ThreadHandle thread{};
  std::atomic<int> quit{0};
  std::vector<DueLoopEvent> due;  // under the output mutex
  // With nothing to play the feeder sleeps on this event until a channel
  // starts or it is told to quit, rather than polling.
  Mutex idleMutex;
  CondEvent* idle = nullptr;
};

AlsaOutput& Output() {
  static AlsaOutput output;
  return output;
}

snd_pcm_format_t PcmFormat(int format, std::uint32_t flags) {
  const bool big = (flags & SOUNDFLAG_BIGENDIAN) != 0;
  const bool isSigned = (flags & SOUNDFLAG_SIGNED) != 0;
  if (FormatBits(format) == 16) {
    if (isSigned) return big ? SND_PCM_FORMAT_S16_BE : SND_PCM_FORMAT_S16_LE;
    return big ? SND_PCM_FORMAT_U16_BE : SND_PCM_FORMAT_U16_LE;
  }
  return isSigned ? SND_PCM_FORMAT_S8 : SND_PCM_FORMAT_U8;
}

int OpenPcm(Channel* c, const char* device, int format, std::uint32_t flags, int rate) {
  const AlsaApi& api = Output().api;
  snd_pcm_t* pcm = nullptr;
  if (api.open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0 || !pcm) return ERR_OPENAUDIO;
  std::int64_t buffer = 0;
  if (const int rc = ConfigureAlsaPCM(api, pcm, format, flags, rate, &buffer)) {
    api.close(pcm);
    return rc;
  }
  api.prepare(pcm);
  c->handle = pcm;
  c->bufferFrames = buffer;
  return 0;
}

void ClosePcm(Channel* c) {
  const AlsaApi& api = Output().api;
  if (!c->handle) return;
  api.drop(c->handle);
  api.close(c->handle);
  c->handle = nullptr;
}

bool Drained(const Channel& c, std::int64_t now) {
  const AlsaApi& api = Output().api;
  if (api.avail) {
    const snd_pcm_sframes_t free = api.avail(c.handle);
    return free < 0 || free >= c.bufferFrames - kDrainSlackFrames;
  }
  return now - c.handOverUs >= kNoAvailDrainUs;
}

// A write's result: true when frames went out.
bool Written(Channel* c, snd_pcm_sframes_t n) {
  if (n > 0) return true;
  if (n < 0 && n != -EAGAIN) AlsaRecover(Output().api, c->handle, static_cast<int>(n));
  return false;
}

void FeedSample(AudioEngine& e, Channel* c, int index, void* scratch, std::int64_t now) {
  const AlsaApi& api = Output().api;
  if (c->finished.load()) {
    if (!Drained(*c, now)) return;
    if (e.flagSampleEnd.load()) {
      PostPendingEvent(PENDING_SAMPLE_END, c->owner, static_cast<std::uint32_t>(c->passMs),
                       static_cast<std::uint32_t>(c->passes), static_cast<std::uint32_t>(c->lastMs), true);
    }
    c->oldKind = CHANNEL_SAMPLE;
    c->kind.store(CHANNEL_FINISHED);
    return;
  }
  const int bytesPerFrame = FormatBytesPerFrame(c->format);
  for (;;) {
    const int pass = c->pass.load();
    const std::int64_t end = pass >= c->passes ? c->lastFrames : c->passFrames;
    std::int64_t position = c->position.load();
    if (position < end) {
      const snd_pcm_sframes_t n =
          AlsaWriteFrames(api, c->handle, c->pcm->data + position * bytesPerFrame, end - position,
                          c->volume.load(), c->format, c->flags, scratch);
      if (!Written(c, n)) return;
      position += n;
      c->position.store(position);
    }
    if (c->firstWrite) {
      c->firstWrite = false;
      c->startUs = now;
      c->passStartUs.store(now);
      if (e.flagSampleLoop.load()) {
        PostPendingEvent(PENDING_SAMPLE_LOOP, c->owner, static_cast<std::uint32_t>(c->passMs), 1, 0, true);
      }
    }
    if (position < end) return;
    if (pass >= c->passes) {
      c->handOverUs = now;
      c->finished.store(1);
      return;
    }
    c->pass.store(pass + 1);
    c->position.store(0);
    if (e.flagSampleLoop.load()) {
      // The new pass is heard once the passes before it have played from
      // the first write on; the feeder posts it then.
      Output().due.push_back({index, c->owner, c->startUs + c->passMs * pass * 1000,
                              static_cast<std::uint32_t>(c->passMs), static_cast<std::uint32_t>(pass + 1)});
    }
  }
}

// Returns true when module data went out.
bool FeedModule(Channel* c, void* scratch, std::int64_t now) {
  const AlsaApi& api = Output().api;
  const std::int64_t position = c->position.load();
  const snd_pcm_sframes_t n =
      AlsaWriteFrames(api, c->handle, c->render + position * 2, kModuleRingFrames - position,
                      c->volume.load(), SOUNDFMT_S16_STEREO, SOUNDFLAG_SIGNED, scratch);
  const bool wrote = Written(c, n);
  if (wrote) {
    if (c->firstWrite) {
      c->firstWrite = false;
      c->startUs = now;
    }
    // The written frames are rendered again from the private copy: the ring
    // always holds the next second.
    PtRender(c->playModule, c->render + position * 2, n);
    c->position.store((position + n) % kModuleRingFrames);
  }
  // The script's module follows what has been heard, also on passes that
  // find the device full.
  const std::int64_t heard = c->firstWrite ? 0 : (now - c->startUs) * kModuleMixRate / 1000000;
  if (heard > c->advanced && c->music && c->music->module) {
    PtRender(c->music->module, nullptr, heard - c->advanced);
    c->advanced = heard;
  }
  return wrote;
}

void FeedStream(AudioEngine& e, Channel* c, void* scratch, std::int64_t now) {
  const AlsaApi& api = Output().api;
  StreamPlayback* s = c->stream;
  if (s->wakePending && WakeStreamThread(s)) s->wakePending = false;
  if (c->finished.load()) {
    if (!Drained(*c, now)) return;
    if (e.flagMusicEnd.load()) PostPendingEvent(PENDING_MUSIC_END, c->owner, 0, 1, 0, true);
    c->oldKind = CHANNEL_STREAM;
    c->kind.store(CHANNEL_FINISHED);
    return;
  }
  for (;;) {
    const int half = s->currentHalf;
    const std::int64_t frames = s->halfFrames[half];
    std::int64_t position = c->position.load();
    if (position < frames) {
      const unsigned char* data = s->buffer + (half * s->framesPerHalf + position) * s->bytesPerFrame;
      const snd_pcm_sframes_t n = AlsaWriteFrames(api, c->handle, data, frames - position, c->volume.load(),
                                                  c->format, c->flags, scratch);
      if (!Written(c, n)) return;
      position += n;
      c->position.store(position);
      c->firstWrite = false;
      if (position < frames) return;
    }
    if (s->lastHalf.load() == half) {
      c->handOverUs = now;
      c->finished.store(1);
      return;
    }
    // The other half is played once its thread has filled it; until then
    // the channel waits (an under-run, never stale data).
    const int other = 1 - half;
    if (!s->ready[other].load(std::memory_order_acquire)) return;
    s->ready[half].store(0);
    s->currentHalf = other;
    c->position.store(0);
    s->wakePending = !WakeStreamThread(s);
  }
}

// Plays what the video's ring holds; a stopped ring closes the output.
void FeedVideo(Channel* c, void* scratch) {
  const AlsaApi& api = Output().api;
  AudioRing* r = c->ring;
  if (!r) return;
  if (r->stopped.load()) {
    ClosePcm(c);
    r->delayFrames.store(0);
    return;
  }
  if (!c->handle) return;
  if (!r->held.load()) {
    std::lock_guard<std::mutex> lock(r->mutex);
    std::int64_t fill = r->fill.load();
    while (fill >= r->bytesPerFrame) {
      const std::int64_t run = std::min<std::int64_t>(fill, kAudioRingBytes - r->readPos);
      const snd_pcm_sframes_t n =
          AlsaWriteFrames(api, c->handle, r->data + r->readPos, run / r->bytesPerFrame, c->volume.load(),
                          c->format, c->flags, scratch);
      if (!Written(c, n)) break;
      const std::int64_t bytes = n * r->bytesPerFrame;
      r->readPos = static_cast<std::int32_t>((r->readPos + bytes) % kAudioRingBytes);
      fill -= bytes;
      r->fill.fetch_sub(bytes);
    }
  }
  c->firstWrite = false;
  // How long what was written takes to be heard: at least the buffer's
  // fill, more where the device counts more (a sound server holds sound
  // beyond the buffer). An output that ran dry (an error here) holds
  // nothing, whatever its delay still says.
  if (api.avail) {
    const snd_pcm_sframes_t free = api.avail(c->handle);
    std::int64_t held = free >= 0 ? std::max<std::int64_t>(0, c->bufferFrames - free) : 0;
    snd_pcm_sframes_t delay = 0;
    if (free >= 0 && api.delay && api.delay(c->handle, &delay) == 0) held = std::max<std::int64_t>(held, delay);
    r->delayFrames.store(held);
  }
}

void PostDueLoops(const AudioEngine& e, std::int64_t now) {
  auto& due = Output().due;
  std::size_t kept = 0;
  for (const DueLoopEvent& d : due) {
    if (d.dueUs <= now) {
      if (e.flagSampleLoop.load()) PostPendingEvent(PENDING_SAMPLE_LOOP, d.owner, d.passMs, d.pass, 0, true);
    } else {
      due[kept++] = d;
    }
  }
  due.resize(kept);
}

void* FeederMain(void*) {
  AudioEngine& e = Engine();
  AlsaOutput& out = Output();
  void* scratch = MemAlloc(kScratchBytes, 0);
  if (!scratch) return nullptr;
  while (!out.quit.load()) {
    bool busy = false;
    bool active = false;
    {
      MutexLock lock(&e.outputMutex);
      const std::int64_t now = SoundNowUs();
      for (int i = 0; i < e.count; ++i) {
        Channel* c = &e.channels[i];
        switch (c->kind.load()) {
          case CHANNEL_SAMPLE: FeedSample(e, c, i, scratch, now); break;
          case CHANNEL_MODULE: busy = FeedModule(c, scratch, now) || busy; break;
          case CHANNEL_STREAM: FeedStream(e, c, scratch, now); break;
          case CHANNEL_VIDEO: FeedVideo(c, scratch); break;
          default: continue;
        }
        active = true;
      }
      PostDueLoops(e, now);
      active = active || !out.due.empty();
    }
    if (!active) {
      // A signal given since the pass began is kept by the event.
      LockMutex(&out.idleMutex);
      if (!out.quit.load()) WaitCondEvent(out.idle, &out.idleMutex, -1);
      UnlockMutex(&out.idleMutex);
    } else if (!busy) {
      const timespec pause{0, 500000};
      nanosleep(&pause, nullptr);
    }
  }
  MemFree(scratch);
  return nullptr;
}

void WakeAlsa() {
  AlsaOutput& out = Output();
  if (!out.idle) return;
  LockMutex(&out.idleMutex);
  SignalCondEvent(out.idle);
  UnlockMutex(&out.idleMutex);
}

int StartAlsa() {
  AlsaOutput& out = Output();
  if (out.running) return 0;
  if (const AlsaApi* api = AlsaApiOverride()) {
    out.api = *api;
  } else if (!BindAlsaApi(&out.api)) {
    return ERR_OPENAUDIO;
  }
  if (!out.idle) {
    out.idle = CreateCondEvent();
    if (!out.idle || InitRecursiveMutex(&out.idleMutex) != 0) {
      if (out.idle) FreeCondEvent(out.idle);
      out.idle = nullptr;
      return ERR_SEMAPHORE;
    }
  }
  out.quit.store(0);
  out.thread = CreateThread(FeederMain, nullptr, kFeederPriority, "qz sound feeder");
  if (!out.thread) return ERR_THREAD;
  out.running = true;
  return 0;
}

void StopAlsa() {
  AlsaOutput& out = Output();
  if (!out.running) return;
  out.quit.store(1);
  WakeAlsa();
  JoinThread(out.thread);
  out.running = false;
  out.due.clear();
}

int OpenSampleAlsa(Channel* c, int) {
  return OpenPcm(c, Engine().sampleDevice, c->format, c->flags, c->rate);
}

int PlayModuleAlsa(Channel* c, int) {
  const ProtrackerModule* source = c->music->module;
  if (!source) return ERR_WRONGUSAGE;
  auto* copy = new (std::nothrow) ProtrackerModule(*source);
  auto* render = static_cast<std::int16_t*>(MemAlloc(kModuleRingFrames * 4, 0));
  if (!copy || !render) {
    delete copy;
    MemFree(render);
    return ERR_MEM;
  }
  if (const int rc = OpenPcm(c, "default", SOUNDFMT_S16_STEREO, SOUNDFLAG_SIGNED, kModuleMixRate)) {
    delete copy;
    MemFree(render);
    return rc;
  }
  PtRender(copy, render, kModuleRingFrames);
  c->format = SOUNDFMT_S16_STEREO;
  c->flags = SOUNDFLAG_SIGNED;
  c->rate = kModuleMixRate;
  c->playModule = copy;
  c->render = render;
  c->advanced = 0;
  c->position.store(0);
  MutexLock out(&Engine().outputMutex);
  c->kind.store(CHANNEL_MODULE);
  return 0;
}

int PlayStreamOnAlsa(Channel* c, int index) {
  SoundSource* s = c->music->source;
  if (!s) return ERR_WRONGUSAGE;
  c->format = s->format;
  c->flags = s->flags;
  c->rate = s->rate;
  if (const int rc = OpenPcm(c, "default", s->format, s->flags, s->rate)) return rc;
  return StartStreamPlayback(c, index);
}

int OpenVideoAlsa(Channel* c, int) { return OpenPcm(c, "default", c->format, c->flags, c->rate); }

void CloseAlsaChannel(Channel* c, int index) {
  ClosePcm(c);
  delete c->playModule;
  c->playModule = nullptr;
  MemFree(c->render);
  c->render = nullptr;
  auto& due = Output().due;
  std::erase_if(due, [index](const DueLoopEvent& d) { return d.channel == index; });
}

}  // namespace

int ConfigureAlsaPCM(const AlsaApi& api, snd_pcm_t* pcm, int format, std::uint32_t flags, int rate,
                     std::int64_t* bufferFrames) {
  snd_pcm_hw_params_t* params = nullptr;
  if (api.hwParamsMalloc(&params) < 0 || !params) return ERR_MEM;
  unsigned int wantRate = static_cast<unsigned>(rate);
  unsigned int bufferUs = kBufferTimeUs;
  snd_pcm_uframes_t size = 0;
  int step = 0;
  if (api.hwParamsAny(pcm, params) < 0) {
    step = 1;
  } else if (api.hwParamsSetAccess(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
    step = 2;
  } else if (api.hwParamsSetFormat(pcm, params, PcmFormat(format, flags)) < 0) {
    step = 3;
  } else if (api.hwParamsSetRateNear(pcm, params, &wantRate, nullptr) < 0) {
    step = 4;
  } else if (api.hwParamsSetChannels(pcm, params, static_cast<unsigned>(FormatChannels(format))) < 0) {
    step = 5;
  } else if (api.hwParamsSetBufferTimeNear(pcm, params, &bufferUs, nullptr) < 0) {
    step = 6;
  } else if (api.hwParamsGetBufferSize(params, &size) < 0) {
    step = 7;
  } else if (api.hwParams(pcm, params) < 0) {
    step = 8;
  }
  api.hwParamsFree(params);
  if (step) {
    SetErrorArgIndex(step);
    return ERR_ALSAPCM;
  }
  *bufferFrames = static_cast<std::int64_t>(size);
  return 0;
}

snd_pcm_sframes_t AlsaWriteFrames(const AlsaApi& api, snd_pcm_t* pcm, const void* data, std::int64_t frames,
                                  int volume, int format, std::uint32_t flags, void* scratch) {
  if (volume >= 64) return api.writei(pcm, data, static_cast<snd_pcm_uframes_t>(frames));
  const std::int64_t n = ScaleVolume(data, scratch, frames, volume, format, flags);
  return api.writei(pcm, scratch, static_cast<snd_pcm_uframes_t>(n));
}

void AlsaRecover(const AlsaApi& api, snd_pcm_t* pcm, int error) {
  if (error == -EPIPE) {
    api.prepare(pcm);
  } else if (error == -ESTRPIPE) {
    int rc;
    while ((rc = api.resume(pcm)) == -EAGAIN) Delay(1000);
    if (rc < 0) api.prepare(pcm);
  }
}

const ChannelOutput kAlsaOutput = {StartAlsa,        StopAlsa,      OpenSampleAlsa,   PlayModuleAlsa,
                                   PlayStreamOnAlsa, OpenVideoAlsa, CloseAlsaChannel, WakeAlsa,
                                   nullptr};

}  // namespace qz
