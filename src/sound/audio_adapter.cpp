// The audio-adapter back-end: one adapter channel per playing channel, its
// frames pulled by the adapter's thread through AdapterFill. The callback
// never takes the channel or output mutex; it takes only leaf locks: a
// module's render lock, a video ring's mutex, the event queue, and try-locks
// a stream thread's mutex. The script thread frees an adapter channel (the
// adapter then waits for running callbacks) and hands attributes to the
// adapter without the output mutex held.
#include "sound/audio_adapter.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "runtime/pending_events.h"
#include "runtime/player_settings.h"
#include "sound/audio_channel.h"
#include "sound/sound_clock.h"

namespace qz {

namespace {

constexpr std::int64_t kDefaultBufferFrames = 2048;
// A finished channel stays allocated this long after its last data, the
// time the adapter may still take to play them.
constexpr std::int64_t kEndHoldUs = 1000000;

struct AdapterState {
  QzPluginInfo* plugin = nullptr;
  std::uint32_t flags = 0;
  std::int64_t bufferFrames = kDefaultBufferFrames;
  int channels = 0;
  void* handle = nullptr;
};

// The adapter a plug-in installed: it lives with the plug-in, not with the
// sound library's open and free (ForgetAudioAdapter ends it).
AdapterState g_adapter;
// Installed once by the player; an adapter's end leaves it in place.
bool (*g_inStartupPhase)() = nullptr;

void Silence(unsigned char* out, std::int64_t frames, int format) {
  const std::uint8_t zero = format == SOUNDFMT_U8_MONO || format == SOUNDFMT_U8_STEREO ? 0x80 : 0;
  std::memset(out, zero, static_cast<std::size_t>(frames * FormatBytesPerFrame(format)));
}

// Frames as the format code promises them: 16-bit data in machine order.
void CopyFrames(unsigned char* out, const unsigned char* in, std::int64_t frames, int format,
                std::uint32_t flags) {
  const auto bytes = static_cast<std::size_t>(frames * FormatBytesPerFrame(format));
  if (FormatBits(format) == 16 && (flags & SOUNDFLAG_BIGENDIAN) != 0) {
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      out[i] = in[i + 1];
      out[i + 1] = in[i];
    }
  } else {
    std::memcpy(out, in, bytes);
  }
}

void Finish(Channel* c, std::int64_t now) {
  c->endUs.store(now + kEndHoldUs);
  c->finished.store(1);
}

std::int64_t FillSample(AudioEngine& e, Channel* c, unsigned char* out, std::int64_t want) {
  const std::int64_t now = SoundNowUs();
  if (c->firstWrite) {
    c->firstWrite = false;
    c->startUs = now;
    c->passStartUs.store(now);
    if (e.flagSampleLoop.load())
      PostPendingEvent(PENDING_SAMPLE_LOOP, c->owner, static_cast<std::uint32_t>(c->passMs), 1, 0, true);
  }
  const int bytesPerFrame = FormatBytesPerFrame(c->format);
  std::int64_t done = 0;
  while (done < want) {
    const int pass = c->pass.load();
    const std::int64_t end = std::min(pass >= c->passes ? c->lastFrames : c->passFrames, c->passFrames);
    std::int64_t position = c->position.load();
    const std::int64_t n = std::min(want - done, end - position);
    if (n > 0) {
      CopyFrames(out + done * bytesPerFrame, c->pcm->data + position * bytesPerFrame, n, c->format, c->flags);
      done += n;
      position += n;
      c->position.store(position);
    }
    if (position < end) break;
    if (pass >= c->passes) {
      if (e.flagSampleEnd.load()) {
        PostPendingEvent(PENDING_SAMPLE_END, c->owner, static_cast<std::uint32_t>(c->passMs),
                         static_cast<std::uint32_t>(c->passes), static_cast<std::uint32_t>(c->lastMs), true);
      }
      Finish(c, now);
      break;
    }
    c->pass.store(pass + 1);
    c->position.store(0);
    c->passStartUs.store(now);
    if (e.flagSampleLoop.load()) {
      PostPendingEvent(PENDING_SAMPLE_LOOP, c->owner, static_cast<std::uint32_t>(c->passMs),
                       static_cast<std::uint32_t>(pass + 1), 0, true);
    }
  }
  return done;
}

std::int64_t FillStream(AudioEngine& e, Channel* c, unsigned char* out, std::int64_t want) {
  StreamPlayback* s = c->stream;
  if (s->wakePending && WakeStreamThread(s)) s->wakePending = false;
  c->firstWrite = false;
  std::int64_t done = 0;
  while (done < want) {
    const int half = s->currentHalf;
    const std::int64_t frames = s->halfFrames[half];
    std::int64_t position = c->position.load();
    const std::int64_t n = std::min(want - done, frames - position);
    if (n > 0) {
      const unsigned char* data = s->buffer + (half * s->framesPerHalf + position) * s->bytesPerFrame;
      CopyFrames(out + done * s->bytesPerFrame, data, n, c->format, c->flags);
      done += n;
      position += n;
      c->position.store(position);
    }
    if (position < frames) break;
    if (s->lastHalf.load() == half) {
      if (e.flagMusicEnd.load()) PostPendingEvent(PENDING_MUSIC_END, c->owner, 0, 1, 0, true);
      Finish(c, SoundNowUs());
      break;
    }
    const int other = 1 - half;
    if (!s->ready[other].load(std::memory_order_acquire)) {
      // The thread has not filled the next half yet: silence, and the
      // stream goes on where it was.
      Silence(out + done * s->bytesPerFrame, want - done, c->format);
      return want;
    }
    s->ready[half].store(0);
    s->currentHalf = other;
    c->position.store(0);
    s->wakePending = !WakeStreamThread(s);
  }
  return done;
}

std::int64_t FillModule(Channel* c, unsigned char* out, std::int64_t want) {
  std::lock_guard<std::mutex> lock(c->moduleMutex);
  if (c->music == nullptr || c->music->module == nullptr) {
    Silence(out, want, SOUNDFMT_S16_STEREO);
  } else {
    PtRender(c->music->module, reinterpret_cast<std::int16_t*>(out), want);
  }
  return want;
}

// Whole frames of the video's ring, silence for what it does not hold.
std::int64_t FillVideo(Channel* c, unsigned char* out, std::int64_t want) {
  AudioRing* r = c->ring;
  const int bytesPerFrame = FormatBytesPerFrame(c->format);
  std::int64_t done = 0;
  if (r != nullptr && !r->stopped.load()) {
    // The hold is looked at under the ring's mutex: once a pause has set it,
    // nothing more of the video's sound is handed out.
    std::lock_guard<std::mutex> lock(r->mutex);
    std::int64_t bytes = r->held.load() ? 0 : std::min(r->fill.load() / bytesPerFrame, want) * bytesPerFrame;
    while (bytes > 0) {
      const std::int64_t run = std::min<std::int64_t>(bytes, kAudioRingBytes - r->readPos);
      std::memcpy(out + done * bytesPerFrame, r->data + r->readPos, static_cast<std::size_t>(run));
      r->readPos = static_cast<std::int32_t>((r->readPos + run) % kAudioRingBytes);
      r->fill.fetch_sub(run);
      done += run / bytesPerFrame;
      bytes -= run;
    }
  }
  if (done < want) Silence(out + done * bytesPerFrame, want - done, c->format);
  return want;
}

intptr_t AdapterFill(void* buffer, intptr_t frames, void* record) {
  auto* c = static_cast<Channel*>(record);
  auto* out = static_cast<unsigned char*>(buffer);
  if (c == nullptr || out == nullptr || frames <= 0 || c->finished.load()) return 0;
  AudioEngine& e = Engine();
  switch (c->kind.load()) {
    // A sample plays from the moment its adapter channel exists; the
    // samples started together start within one command.
    case CHANNEL_SAMPLE_PREPARED:
    case CHANNEL_SAMPLE: return static_cast<intptr_t>(FillSample(e, c, out, frames));
    case CHANNEL_STREAM: return static_cast<intptr_t>(FillStream(e, c, out, frames));
    case CHANNEL_MODULE: return static_cast<intptr_t>(FillModule(c, out, frames));
    case CHANNEL_VIDEO: return static_cast<intptr_t>(FillVideo(c, out, frames));
    case CHANNEL_VIDEO_OPENED:
    case CHANNEL_MUSIC_SETUP: Silence(out, frames, c->format); return frames;
    default: return 0;
  }
}

int AllocAdapterChannel(Channel* c, int format, int rate) {
  const intptr_t id = g_adapter.plugin->AllocAudioChannel(g_adapter.handle, format, rate, c->volume.load(),
                                                          AdapterFill, 0, c, 0);
  if (id == 0) return ERR_ALLOCCHANNEL;
  c->adapterId.store(id);
  return 0;
}

int StartAdapter() {
  if (g_adapter.plugin == nullptr) return ERR_OPENAUDIO;
  g_adapter.handle = g_adapter.plugin->OpenAudio(0, 0);
  return g_adapter.handle != nullptr ? 0 : ERR_OPENAUDIO;
}

void StopAdapter() {
  if (g_adapter.handle != nullptr && g_adapter.plugin != nullptr)
    g_adapter.plugin->CloseAudio(g_adapter.handle);
  g_adapter.handle = nullptr;
}

int OpenSampleAdapter(Channel* c, int) { return AllocAdapterChannel(c, c->format, c->pitch); }

int PlayModuleAdapter(Channel* c, int) {
  if (c->music->module == nullptr) return ERR_WRONGUSAGE;
  c->format = SOUNDFMT_S16_STEREO;
  c->flags = SOUNDFLAG_SIGNED;
  c->rate = kModuleMixRate;
  {
    MutexLock out(&Engine().outputMutex);
    c->kind.store(CHANNEL_MODULE);
  }
  return AllocAdapterChannel(c, SOUNDFMT_S16_STEREO, kModuleMixRate);
}

int PlayStreamAdapter(Channel* c, int index) {
  SoundSource* s = c->music->source;
  if (s == nullptr) return ERR_WRONGUSAGE;
  c->format = s->format;
  c->flags = s->flags;
  c->rate = s->rate;
  if (const int rc = StartStreamPlayback(c, index)) return rc;
  return AllocAdapterChannel(c, s->format, s->rate);
}

int OpenVideoAdapter(Channel* c, int) { return AllocAdapterChannel(c, c->format, c->rate); }

// Frees the channel's adapter channel, once. FreeAudioChannel returns when
// no fill callback of the channel runs any more; the callback takes no
// lock this thread holds.
void FreeAdapterId(Channel* c) {
  std::lock_guard<std::mutex> lock(c->adapterMutex);
  const intptr_t id = c->adapterId.exchange(0);
  if (id != 0 && g_adapter.handle != nullptr) g_adapter.plugin->FreeAudioChannel(g_adapter.handle, id);
}

void CloseAdapterChannel(Channel* c, int) { FreeAdapterId(c); }

void WakeAdapter() {}

// A finished video's channel goes back to the adapter at once; the record
// is left finished for the reaper, which has nothing more to free.
void EndVideoAdapter(Channel* c, AudioRing* ring) {
  FreeAdapterId(c);
  MutexLock out(&Engine().outputMutex);
  if (c->ring.load() != ring) return;
  const int kind = c->kind.load();
  if (kind != CHANNEL_VIDEO && kind != CHANNEL_VIDEO_OPENED) return;
  c->oldKind = CHANNEL_VIDEO;
  c->kind.store(CHANNEL_FINISHED);
}

void AdapterAttributes(Channel* c, int, int volume, int panning, int pitch) {
  std::lock_guard<std::mutex> lock(c->adapterMutex);
  const intptr_t id = c->adapterId.load();
  if (id == 0 || g_adapter.handle == nullptr) return;
  QzAdapterTag tags[4]{};
  int n = 0;
  if (volume >= 0) tags[n++] = {QZ_AUDIOTAG_VOLUME, 0, static_cast<uintptr_t>(volume)};
  if (panning >= 0) tags[n++] = {QZ_AUDIOTAG_PANNING, 0, static_cast<uintptr_t>(panning)};
  if (pitch >= 0) tags[n++] = {QZ_AUDIOTAG_PITCH, 0, static_cast<uintptr_t>(pitch)};
  if (n == 0) return;
  g_adapter.plugin->SetChannelAttributes(g_adapter.handle, id, tags);
}

}  // namespace

const ChannelOutput kAdapterOutput = {.start = StartAdapter,
                                      .stop = StopAdapter,
                                      .openSample = OpenSampleAdapter,
                                      .playModule = PlayModuleAdapter,
                                      .playStream = PlayStreamAdapter,
                                      .openVideo = OpenVideoAdapter,
                                      .close = CloseAdapterChannel,
                                      .wake = WakeAdapter,
                                      .endVideo = EndVideoAdapter,
                                      .holdsTakenSound = false,
                                      .attributes = AdapterAttributes};

extern "C" int SetAudioAdapter(QzPluginInfo* plugin, uint32_t flags, const QzAdapterTag* tags) {
  if (!CheckAppletVersion(6, 0)) return ERR_OLDAPPLET;
  if (plugin == nullptr || (plugin->capabilities & QZ_PLUGINCAPS_AUDIOADAPTER) == 0) return ERR_WRONGUSAGE;
  if (plugin->OpenAudio == nullptr || plugin->CloseAudio == nullptr || plugin->AllocAudioChannel == nullptr ||
      plugin->FreeAudioChannel == nullptr || plugin->SetChannelAttributes == nullptr)
    return ERR_WRONGUSAGE;
  std::int64_t bufferFrames = -1;
  int channels = -1;
  for (const QzAdapterTag* t = tags; t != nullptr && t->tag != 0; ++t) {
    if (t->tag == QZ_AUDIOADAPTERTAG_BUFFERFRAMES) bufferFrames = static_cast<std::int64_t>(t->value);
    if (t->tag == QZ_AUDIOADAPTERTAG_CHANNELS) channels = static_cast<int>(static_cast<intptr_t>(t->value));
  }
  if ((flags & QZ_AUDIOADAPTER_UPDATE) != 0 && g_adapter.plugin == plugin) {
    if (bufferFrames > 0) g_adapter.bufferFrames = bufferFrames;
    return 0;
  }
  if (g_inStartupPhase == nullptr || !g_inStartupPhase()) return ERR_SETADAPTER;
  if (g_adapter.plugin != nullptr && (g_adapter.flags & QZ_AUDIOADAPTER_EXCLUSIVE) != 0)
    return ERR_SETADAPTER;
  // A channel count of 0 would leave the engine without channels.
  if (channels != -1 && channels < 1) return ERR_SETADAPTER;
  if (AudioStarted()) return ERR_SETADAPTER;
  g_adapter = AdapterState{};
  g_adapter.plugin = plugin;
  g_adapter.flags = flags;
  if (bufferFrames > 0) g_adapter.bufferFrames = bufferFrames;
  if (channels > 0) g_adapter.channels = channels;
  plugin->audioAdapterFlags = static_cast<intptr_t>(flags);
  return 0;
}

void SetAudioAdapterPhaseQuery(bool (*inStartupPhase)()) { g_inStartupPhase = inStartupPhase; }

bool AudioAdapterInstalled() { return g_adapter.plugin != nullptr; }
std::int64_t AudioAdapterBufferFrames() { return g_adapter.bufferFrames; }
int AudioAdapterChannelCount() { return g_adapter.channels; }

void ForgetAudioAdapter(const QzPluginInfo* plugin) {
  if (plugin == nullptr || g_adapter.plugin == plugin) g_adapter = AdapterState{};
}

}  // namespace qz
