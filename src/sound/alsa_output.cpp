#include "sound/alsa_output.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <memory>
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
// How long a closer waits for the feeder to come back from an ALSA call on
// the channel, and how long a stop waits for the feeder to end: a device
// that takes data at all takes a buffer's worth (100 ms) well within these;
// one that never does must not hang the player.
constexpr auto kCloseAckWait = std::chrono::milliseconds(1000);
constexpr int kFeederJoinWaitMs = 1000;

// One feeder thread's own state. A feeder that a stop gave up on (stuck in a
// write that does not return) keeps it, ends once the write returns, and
// then frees it: whichever of the thread and the stop comes second frees it.
struct Feeder {
  AlsaApi api{};
  std::atomic<int> quit{0};
  std::atomic<int> released{0};
  void* scratch = nullptr;  // what the current call writes
  // Set (under the output mutex) when the closer of the channel the feeder
  // is making a call on stopped waiting: the record is no longer that
  // channel's.
  bool orphaned = false;
};

struct AlsaOutput {
  AlsaApi api{};  // the script thread's: opening and closing PCMs
  bool running = false;
  ThreadHandle thread{};
  Feeder* feeder = nullptr;
  std::vector<DueLoopEvent> due;  // under the output mutex
  // With nothing to play the feeder sleeps on this event until a channel
  // starts or it is told to quit, rather than polling.
  Mutex idleMutex;
  CondEvent* idle = nullptr;
  // A closer waits here for the feeder to leave its call on the channel and
  // to close the channel's PCM. PCMs are closed by the feeder, whose thread
  // takes no timer signals: ALSA's file output flushes into its pipe on the
  // close, and a write a signal interrupts there makes libasound abort.
  std::mutex ackMutex;
  std::condition_variable ack;
  std::vector<snd_pcm_t*> toClose;     // under ackMutex: waiting for the feeder
  std::vector<snd_pcm_t*> closingNow;  // under ackMutex: being closed
  std::vector<snd_pcm_t*> inUse;       // under ackMutex: in a feeder's call
  // Under ackMutex: a closer waited in vain, and the feeder has not come
  // back since. Further closers do not wait: shutting down all channels of
  // a device that takes nothing costs one wait, not one per channel.
  bool feederStuck = false;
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

// Drops and closes a PCM; may block (ALSA's file output flushes into its
// file or pipe and waits for the pipe's reader), so never under a lock the
// feeder takes.
void ClosePcm(const AlsaApi& api, snd_pcm_t* pcm) {
  if (!pcm) return;
  api.drop(pcm);
  api.close(pcm);
}

// Closes the PCMs closers handed over, with no lock held.
void CloseHandedPcms(const Feeder& f) {
  AlsaOutput& out = Output();
  std::vector<snd_pcm_t*> taken;
  {
    std::lock_guard<std::mutex> lock(out.ackMutex);
    out.feederStuck = false;
    // A PCM still in a call (of a feeder a stop left behind) waits for it.
    std::erase_if(out.toClose, [&](snd_pcm_t* pcm) {
      if (std::find(out.inUse.begin(), out.inUse.end(), pcm) != out.inUse.end()) return false;
      taken.push_back(pcm);
      return true;
    });
    if (taken.empty()) return;
    out.closingNow.insert(out.closingNow.end(), taken.begin(), taken.end());
  }
  for (snd_pcm_t* pcm : taken) ClosePcm(f.api, pcm);
  {
    std::lock_guard<std::mutex> lock(out.ackMutex);
    for (snd_pcm_t* pcm : taken) std::erase(out.closingNow, pcm);
  }
  out.ack.notify_all();
}

bool BeingClosed(const AlsaOutput& out, snd_pcm_t* pcm) {
  return pcm && (std::find(out.toClose.begin(), out.toClose.end(), pcm) != out.toClose.end() ||
                 std::find(out.closingNow.begin(), out.closingNow.end(), pcm) != out.closingNow.end());
}

void NotifyCallDone(Channel* c) {
  AlsaOutput& out = Output();
  {
    std::lock_guard<std::mutex> lock(out.ackMutex);
    c->inCall.store(0);
  }
  out.ack.notify_all();
}

// Makes the ALSA calls of `call` on channel `c`'s PCM `pcm` with the output
// mutex (held once on entry) released, closes what closers handed over
// meanwhile, and takes the mutex again. Returns false when the feeder must
// not go on with the channel: it is closing (its closer has been told), or
// its closer stopped waiting, and the record is no longer this channel's.
template <typename F>
bool OutsideLock(AudioEngine& e, Feeder& f, Channel* c, snd_pcm_t* pcm, F&& call) {
  AlsaOutput& out = Output();
  f.orphaned = false;
  c->inCall.store(1);
  if (pcm) {
    std::lock_guard<std::mutex> lock(out.ackMutex);
    out.inUse.push_back(pcm);
  }
  UnlockMutex(&e.outputMutex);
  call();
  if (pcm) {
    std::lock_guard<std::mutex> lock(out.ackMutex);
    out.inUse.erase(std::find(out.inUse.begin(), out.inUse.end(), pcm));
  }
  CloseHandedPcms(f);
  LockMutex(&e.outputMutex);
  const bool orphaned = f.orphaned;
  f.orphaned = false;
  if (orphaned) return false;
  NotifyCallDone(c);
  return c->closing == 0 && f.quit.load() == 0;
}

// Copies up to a device buffer of `frames` frames at `data` into the
// feeder's buffer, scaled to `volume`: what the next write hands over. A
// non-blocking write takes no more than the buffer holds, so the written
// sound is the same as from the data in place.
std::int64_t Stage(Feeder& f, const void* data, std::int64_t frames, int volume, int format,
                   std::uint32_t flags, std::int64_t bufferFrames) {
  std::int64_t n = std::min(frames, kMaxScaleFrames);
  if (bufferFrames > 0) n = std::min(n, bufferFrames);
  if (n <= 0) return 0;
  if (volume >= 64) {
    std::memcpy(f.scratch, data, static_cast<std::size_t>(n * FormatBytesPerFrame(format)));
    return n;
  }
  return ScaleVolume(data, f.scratch, n, volume, format, flags);
}

// Writes what Stage copied; an error other than a full device is recovered
// from. The frames written, or 0.
snd_pcm_sframes_t WriteStaged(const Feeder& f, snd_pcm_t* pcm, std::int64_t frames) {
  const snd_pcm_sframes_t n = f.api.writei(pcm, f.scratch, static_cast<snd_pcm_uframes_t>(frames));
  if (n > 0) return n;
  if (n < 0 && n != -EAGAIN) AlsaRecover(f.api, pcm, static_cast<int>(n));
  return 0;
}

// Whether a PCM whose data all went out has played them.
bool Drained(const AlsaApi& api, snd_pcm_t* pcm, std::int64_t bufferFrames, std::int64_t handOverUs,
             std::int64_t now) {
  if (api.avail) {
    const snd_pcm_sframes_t free = api.avail(pcm);
    return free < 0 || free >= bufferFrames - kDrainSlackFrames;
  }
  return now - handOverUs >= kNoAvailDrainUs;
}

// A channel whose data all went out: true once they are heard. False also
// when the channel is no longer the feeder's.
bool FinishedHeard(AudioEngine& e, Feeder& f, Channel* c, std::int64_t now) {
  snd_pcm_t* pcm = c->handle;
  const std::int64_t bufferFrames = c->bufferFrames;
  const std::int64_t handOverUs = c->handOverUs;
  bool drained = false;
  if (!OutsideLock(e, f, c, pcm, [&] { drained = Drained(f.api, pcm, bufferFrames, handOverUs, now); }))
    return false;
  return drained;
}

// Writes `staged` frames that Stage copied on the channel's PCM: the frames
// written (0 when none went out), or -1 when the channel is no longer the
// feeder's.
std::int64_t WriteStagedOn(AudioEngine& e, Feeder& f, Channel* c, std::int64_t staged) {
  snd_pcm_t* pcm = c->handle;
  snd_pcm_sframes_t n = 0;
  if (!OutsideLock(e, f, c, pcm, [&] { n = WriteStaged(f, pcm, staged); })) return -1;
  return n;
}

// Stages and writes `frames` frames at `data`, as WriteStagedOn. *full
// tells whether the device took less than it was given.
std::int64_t WriteChannel(AudioEngine& e, Feeder& f, Channel* c, const void* data, std::int64_t frames,
                          int format, std::uint32_t flags, bool* full = nullptr) {
  const std::int64_t staged = Stage(f, data, frames, c->volume.load(), format, flags, c->bufferFrames);
  const std::int64_t n = WriteStagedOn(e, f, c, staged);
  if (full) *full = n < staged;
  return n;
}

// Posts the channel's loop events due by `until` (all of them: INT64_MAX),
// in the order of their passes, and forgets the others. A feeder that comes
// late posts a pass's event late, never drops it.
void PostChannelLoops(const AudioEngine& e, int index, std::int64_t until) {
  auto& due = Output().due;
  std::size_t kept = 0;
  for (const DueLoopEvent& d : due) {
    if (d.channel != index) {
      due[kept++] = d;
    } else if (d.dueUs <= until && e.flagSampleLoop.load()) {
      PostPendingEvent(PENDING_SAMPLE_LOOP, d.owner, d.passMs, d.pass, 0, true);
    }
  }
  due.resize(kept);
}

void FeedSample(AudioEngine& e, Feeder& f, Channel* c, int index, std::int64_t now) {
  if (c->finished.load()) {
    if (!FinishedHeard(e, f, c, now)) return;
    // Every pass has been heard: its loop event comes before the end, also
    // when this pass is the first to see their times (the feeder was late)
    // or the device took the sound faster than it plays.
    PostChannelLoops(e, index, INT64_MAX);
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
    bool full = false;
    if (position < end) {
      const std::int64_t n = WriteChannel(e, f, c, c->pcm->data + position * bytesPerFrame, end - position,
                                          c->format, c->flags, &full);
      if (n <= 0) return;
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
    if (position < end) {
      if (full) return;
      continue;  // the device took all it was given: the rest follows
    }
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
bool FeedModule(AudioEngine& e, Feeder& f, Channel* c, std::int64_t now) {
  const std::int64_t position = c->position.load();
  const std::int64_t n = WriteChannel(e, f, c, c->render + position * 2, kModuleRingFrames - position,
                                      SOUNDFMT_S16_STEREO, SOUNDFLAG_SIGNED);
  if (n < 0) return false;
  const bool wrote = n > 0;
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

void FeedStream(AudioEngine& e, Feeder& f, Channel* c, std::int64_t now) {
  StreamPlayback* s = c->stream;
  if (s->wakePending && WakeStreamThread(s)) s->wakePending = false;
  if (c->finished.load()) {
    if (!FinishedHeard(e, f, c, now)) return;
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
      bool full = false;
      const std::int64_t n = WriteChannel(e, f, c, data, frames - position, c->format, c->flags, &full);
      if (n <= 0) return;
      position += n;
      c->position.store(position);
      c->firstWrite = false;
      if (position < frames) {
        if (full) return;
        continue;
      }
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

// Frames the device holds that have not been heard yet: the buffer's fill,
// or more where the device counts more (a sound server holds sound beyond
// the buffer). An output that ran dry (an error here) holds nothing,
// whatever its delay still says.
// *room receives the device's room (the whole buffer when it cannot tell),
// *inBuffer the frames in its buffer (-1 when it cannot tell).
std::int64_t HeldFrames(const AlsaApi& api, snd_pcm_t* pcm, std::int64_t bufferFrames,
                        std::int64_t* room = nullptr, std::int64_t* inBuffer = nullptr) {
  const snd_pcm_sframes_t free = api.avail(pcm);
  if (room) *room = free >= 0 ? free : bufferFrames;
  const std::int64_t buffered = free >= 0 ? std::max<std::int64_t>(0, bufferFrames - free) : -1;
  if (inBuffer) *inBuffer = buffered;
  std::int64_t held = std::max<std::int64_t>(buffered, 0);
  snd_pcm_sframes_t delay = 0;
  if (free >= 0 && api.delay && api.delay(pcm, &delay) == 0) held = std::max<std::int64_t>(held, delay);
  return held;
}

// A held ring (a paused video): nothing more of what the device holds may
// be heard until the hold ends. A device that can pause keeps it; another
// drops it, and it goes back into the ring, to be heard after the hold.
// Done once per hold; a device whose fill cannot be asked keeps playing
// what it holds.
void GiveBackHeldSound(AudioEngine& e, Feeder& f, Channel* c, AudioRing* r) {
  snd_pcm_t* pcm = c->handle;
  const std::int64_t bufferFrames = c->bufferFrames;
  std::int64_t held = 0;
  bool paused = false;
  if (pcm && f.api.pause) {
    if (!OutsideLock(e, f, c, pcm, [&] { paused = f.api.pause(pcm, 1) == 0; })) return;
  }
  if (paused) {
    c->devicePaused = true;
    // What it holds now, rather than after the last write: the position
    // stands at what was heard.
    if (f.api.avail && !OutsideLock(e, f, c, pcm, [&] { held = HeldFrames(f.api, pcm, bufferFrames); }))
      return;
    std::lock_guard<std::mutex> lock(r->mutex);
    r->delay.Stand(held);
  } else if (pcm && f.api.avail) {
    if (!OutsideLock(e, f, c, pcm, [&] {
          held = HeldFrames(f.api, pcm, bufferFrames);
          f.api.drop(pcm);
          f.api.prepare(pcm);
        }))
      return;
    std::lock_guard<std::mutex> lock(r->mutex);
    std::int64_t bytes = held * r->bytesPerFrame;
    bytes = std::min({bytes, r->history, kAudioRingBytes - r->fill.load()});
    bytes -= bytes % r->bytesPerFrame;
    r->readPos = static_cast<std::int32_t>((r->readPos - bytes + kAudioRingBytes) % kAudioRingBytes);
    r->fill.fetch_add(bytes);
    r->history -= bytes;
    r->delay.Stand(0);
  }
  r->holdDone.store(1);
}

// Plays what the video's ring holds. A stopped ring (the video's sound has
// all been heard) closes the output and leaves the channel finished, for
// the reaper to free. The ring's mutex is held only to copy out of the ring
// and to move its read position, never across the write: the video's audio
// thread fills the ring meanwhile.
void FeedVideo(AudioEngine& e, Feeder& f, Channel* c) {
  AudioRing* r = c->ring;
  if (!r) return;
  if (r->stopped.load()) {
    if (snd_pcm_t* pcm = c->handle) {
      c->handle = nullptr;
      if (!OutsideLock(e, f, c, nullptr, [&] { ClosePcm(f.api, pcm); })) return;
    }
    {
      std::lock_guard<std::mutex> lock(r->mutex);
      r->delay.Stand(0);
    }
    c->oldKind = CHANNEL_VIDEO;
    c->kind.store(CHANNEL_FINISHED);
    return;
  }
  if (r->held.load()) {
    if (!r->holdDone.load()) GiveBackHeldSound(e, f, c, r);
    return;
  }
  if (!c->handle) return;
  if (c->devicePaused) {
    // The hold is over: the device plays on from where it stopped (one
    // that no longer can starts again, empty).
    snd_pcm_t* pcm = c->handle;
    if (!OutsideLock(e, f, c, pcm, [&] {
          if (f.api.pause(pcm, 0) != 0) {
            f.api.drop(pcm);
            f.api.prepare(pcm);
          }
        }))
      return;
    c->devicePaused = false;
  }
  // A pass writes no more than the device has room for as it begins (at
  // most its buffer), and after every write asks it what it holds: the
  // ring's fill and the device's delay change together, under the ring's
  // mutex. The master clock subtracts both, so a fill of now with a delay
  // of before the last writes would count those in neither; a slow feeder
  // (a busy machine, a plug-in device whose room grows smoothly) would
  // otherwise keep an old delay for as long as the device took its data.
  snd_pcm_t* pcm = c->handle;
  const std::int64_t bufferFrames = c->bufferFrames;
  const bool canAsk = f.api.avail != nullptr;
  std::int64_t room = bufferFrames > 0 ? bufferFrames : kMaxScaleFrames;
  if (canAsk) {
    std::int64_t held = 0, at = 0, inBuffer = -1;
    if (!OutsideLock(e, f, c, pcm, [&] {
          held = HeldFrames(f.api, pcm, bufferFrames, &room, &inBuffer);
          at = SoundNowUs();
        }))
      return;
    std::lock_guard<std::mutex> lock(r->mutex);
    r->delay.Look(held, at, c->rate, inBuffer);
  }
  while (room > 0) {
    std::int64_t staged;
    std::uint32_t flushes;
    {
      std::lock_guard<std::mutex> lock(r->mutex);
      if (r->held.load()) return;
      const std::int64_t fill = r->fill.load();
      if (fill < r->bytesPerFrame) break;
      const std::int64_t frames = std::min<std::int64_t>(
          std::min<std::int64_t>(fill, kAudioRingBytes - r->readPos) / r->bytesPerFrame, room);
      staged = Stage(f, r->data + r->readPos, frames, c->volume.load(), c->format, c->flags, c->bufferFrames);
      flushes = r->flushes;
    }
    const std::int64_t n = WriteStagedOn(e, f, c, staged);
    if (n < 0) return;
    if (n == 0) break;
    const std::int64_t took = SoundNowUs();
    std::int64_t held = 0, at = 0, inBuffer = -1;
    if (canAsk && !OutsideLock(e, f, c, pcm, [&] {
          held = HeldFrames(f.api, pcm, bufferFrames, nullptr, &inBuffer);
          at = SoundNowUs();
        }))
      return;
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->flushes != flushes) break;  // a flush dropped what was left
    const std::int64_t bytes = n * r->bytesPerFrame;
    r->readPos = static_cast<std::int32_t>((r->readPos + bytes) % kAudioRingBytes);
    r->fill.fetch_sub(bytes);
    r->history = std::min<std::int64_t>(r->history + bytes, kAudioRingBytes);
    r->delay.Wrote(n);
    if (canAsk) r->delay.Look(held, at, c->rate, inBuffer, took);
    room -= n;
    if (n < staged) break;  // the device is full
  }
  c->firstWrite = false;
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

void* FeederMain(void* argument) {
  Feeder& f = *static_cast<Feeder*>(argument);
  AudioEngine& e = Engine();
  AlsaOutput& out = Output();
  while (!f.quit.load()) {
    bool busy = false;
    bool active = false;
    CloseHandedPcms(f);
    {
      MutexLock lock(&e.outputMutex);
      const std::int64_t now = SoundNowUs();
      // The quit word is checked (under the mutex) before every look at the
      // channels: a stop that gave up on this thread frees them.
      for (int i = 0; f.quit.load() == 0 && i < e.count; ++i) {
        Channel* c = &e.channels[i];
        if (c->closing) continue;
        switch (c->kind.load()) {
          case CHANNEL_SAMPLE: FeedSample(e, f, c, i, now); break;
          case CHANNEL_MODULE: busy = FeedModule(e, f, c, now) || busy; break;
          case CHANNEL_STREAM: FeedStream(e, f, c, now); break;
          case CHANNEL_VIDEO: FeedVideo(e, f, c); break;
          default: continue;
        }
        active = true;
      }
      if (f.quit.load() == 0) {
        PostDueLoops(e, now);
        active = active || !out.due.empty();
      }
    }
    if (f.quit.load()) break;
    if (!active) {
      // A signal given since the pass began is kept by the event.
      LockMutex(&out.idleMutex);
      if (!f.quit.load()) WaitCondEvent(out.idle, &out.idleMutex, -1);
      UnlockMutex(&out.idleMutex);
    } else if (!busy) {
      const timespec pause{0, 500000};
      nanosleep(&pause, nullptr);
    }
  }
  CloseHandedPcms(f);
  MemFree(f.scratch);
  f.scratch = nullptr;
  if (f.released.exchange(1)) delete &f;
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
  std::unique_ptr<Feeder> f(new (std::nothrow) Feeder);
  if (!f) return ERR_MEM;
  f->api = out.api;
  MemPtr<unsigned char[]> scratch = MemAllocPtr<unsigned char[]>(kScratchBytes, 0);
  if (!scratch) return ERR_MEM;
  f->scratch = scratch.get();
  out.thread = CreateThread(FeederMain, f.get(), kFeederPriority, "qz sound feeder");
  if (!out.thread) return ERR_THREAD;
  // The running feeder frees its scratch block, and itself once released.
  scratch.release();
  out.feeder = f.release();
  out.running = true;
  return 0;
}

// Tells the feeder to end and waits for it a bounded time: a feeder stuck in
// a write that never returns is left behind (it ends, and frees its state,
// if the write ever returns) rather than hanging the player.
void StopAlsa() {
  AlsaOutput& out = Output();
  if (!out.running) return;
  Feeder* f = out.feeder;
  {
    MutexLock lock(&Engine().outputMutex);
    f->quit.store(1);
  }
  WakeAlsa();
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += kFeederJoinWaitMs / 1000;
  until.tv_nsec += (kFeederJoinWaitMs % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    ++until.tv_sec;
    until.tv_nsec -= 1000000000L;
  }
  if (pthread_timedjoin_np(out.thread, nullptr, &until) == 0) {
    delete f;
  } else {
    pthread_detach(out.thread);
    if (f->released.exchange(1)) delete f;
  }
  out.feeder = nullptr;
  out.running = false;
  out.due.clear();
}

int OpenSampleAlsa(Channel* c, int) {
  return OpenPcm(c, Engine().sampleDevice, c->format, c->flags, c->rate);
}

int PlayModuleAlsa(Channel* c, int) {
  const ProtrackerModule* source = c->music->module;
  if (!source) return ERR_WRONGUSAGE;
  std::unique_ptr<ProtrackerModule> ownedCopy(new (std::nothrow) ProtrackerModule(*source));
  auto ownedRender = MemAllocPtr<std::int16_t[]>(kModuleRingFrames * 4, 0);
  if (!ownedCopy || !ownedRender) return ERR_MEM;
  if (const int rc = OpenPcm(c, "default", SOUNDFMT_S16_STEREO, SOUNDFLAG_SIGNED, kModuleMixRate)) return rc;
  ProtrackerModule* copy = ownedCopy.release();
  std::int16_t* render = ownedRender.release();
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

// The feeder closes a stopped ring's PCM on its next pass and leaves the
// channel finished; this waits for that, a bounded time (a feeder stuck in
// a write does it later, and the reaper frees the channel then).
void EndVideoAlsa(Channel* c, AudioRing* ring) {
  AudioEngine& e = Engine();
  {
    MutexLock out(&e.outputMutex);
    // A channel the feeder has not started playing yet.
    if (c->ring.load() == ring && c->kind.load() == CHANNEL_VIDEO_OPENED) c->kind.store(CHANNEL_VIDEO);
  }
  WakeAlsa();
  const auto until = std::chrono::steady_clock::now() + kCloseAckWait;
  for (;;) {
    {
      MutexLock out(&e.outputMutex);
      if (c->ring.load() != ring || c->kind.load() != CHANNEL_VIDEO) return;
    }
    if (std::chrono::steady_clock::now() >= until) return;
    if (ring->source.stopping && ring->source.stopping(ring->source.context)) return;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// Closing by request: the feeder starts nothing more on the channel and is
// handed its PCM to close. The closer waits (the output mutex released) for
// the feeder to be out of any call on the channel and to have closed the
// PCM, a bounded time: past that the record is cleared all the same, and the
// feeder closes the PCM once its call returns.
void CloseAlsaChannel(Channel* c, int index) {
  AudioEngine& e = Engine();
  AlsaOutput& out = Output();
  snd_pcm_t* pcm;
  ProtrackerModule* module;
  std::int16_t* render;
  {
    MutexLock lock(&e.outputMutex);
    c->closing = 1;
    pcm = c->handle;
    c->handle = nullptr;
    module = c->playModule;
    c->playModule = nullptr;
    render = c->render;
    c->render = nullptr;
    // The passes heard by now keep their events; the others never play.
    PostChannelLoops(e, index, SoundNowUs());
    if (!out.feeder) {
      // No feeder to hand it to (it did not start): nothing else uses it.
      UnlockMutex(&e.outputMutex);
      ClosePcm(out.api, pcm);
      LockMutex(&e.outputMutex);
    } else {
      if (pcm) {
        std::lock_guard<std::mutex> ack(out.ackMutex);
        out.toClose.push_back(pcm);
      }
      UnlockMutex(&e.outputMutex);
      WakeAlsa();
      {
        std::unique_lock<std::mutex> ack(out.ackMutex);
        const auto done = [&] { return c->inCall.load() == 0 && !BeingClosed(out, pcm); };
        if (!out.feederStuck && !out.ack.wait_for(ack, kCloseAckWait, done)) out.feederStuck = true;
      }
      LockMutex(&e.outputMutex);
      if (c->inCall.load()) {
        out.feeder->orphaned = true;
        c->inCall.store(0);
      }
    }
  }
  // The feeder no longer looks at them: it copies from the ring only under
  // the output mutex, and starts nothing on a closing channel.
  delete module;
  MemFree(render);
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

const ChannelOutput kAlsaOutput = {.start = StartAlsa,
                                   .stop = StopAlsa,
                                   .openSample = OpenSampleAlsa,
                                   .playModule = PlayModuleAlsa,
                                   .playStream = PlayStreamOnAlsa,
                                   .openVideo = OpenVideoAlsa,
                                   .close = CloseAlsaChannel,
                                   .wake = WakeAlsa,
                                   .endVideo = EndVideoAlsa,
                                   .holdsTakenSound = true,
                                   .attributes = nullptr};

}  // namespace qz
