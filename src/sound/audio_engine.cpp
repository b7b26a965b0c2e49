/*
 * Runs the table of sound channels: it claims a record, has an output back-end play it, and clears
 * the record again when the sound ends or is stopped. InitAudio picks the back-end, an installed
 * adapter or else ALSA, and has to succeed before anything can play. A sample is first prepared
 * and sounds after StartPreparedChannels, while a music starts within its play call. Finished
 * channels stay in the table until ReapFinishedChannels frees them, which also happens on each new
 * claim. The shared state sits in the one Engine() object, where the channel mutex is taken before
 * the output mutex.
 */
#include "sound/audio_engine.h"

#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "runtime/library_services.h"
#include "runtime/pending_events.h"
#include "runtime/shutdown.h"
#include "sound/audio_adapter.h"
#include "sound/audio_channel.h"
#include "sound/sound.h"
#include "sound/sound_clock.h"

namespace qz {

// Built on the first call and kept until the program exits, so hooks and event flags can be set
// before InitAudio and outlast CloseAudio.
AudioEngine& Engine() {
  static AudioEngine engine;
  return engine;
}

namespace {

// The mutexes are recursive because the functions here nest: AllocChannel, with the channel mutex
// held, calls StopChannelByIndex, which locks it again and may end in HaltMusicChannel, which
// locks it a third time. A plain mutex would deadlock there.
void EnsureLocks(AudioEngine& e) {
  if (e.locksReady) return;
  InitRecursiveMutex(&e.channelMutex);
  InitRecursiveMutex(&e.outputMutex);
  e.locksReady = true;
}

// False for every index while the engine is not started, because there is no channel array to
// index then.
bool InRange(const AudioEngine& e, int index) { return e.started && index >= 0 && index < e.count; }

// A finished channel answers with the kind it had before. That is how the reaper and
// StopChannelByIndex still recognise an ended music, which needs its source or module rewound and
// not just its record cleared.
int MusicKindOf(const Channel& c) {
  const int kind = c.kind.load();
  return kind == CHANNEL_FINISHED ? c.oldKind : kind;
}

bool IsMusicChannel(const Channel& c) {
  const int kind = MusicKindOf(c);
  return kind == CHANNEL_MODULE || kind == CHANNEL_STREAM || kind == CHANNEL_MUSIC_SETUP;
}

// Returns the first match, or -1. Halting passes withFinished true, so that a music which has
// ended but was not reaped yet is released too; position queries pass false, as such a channel no
// longer plays.
int FindMusicChannel(AudioEngine& e, const MusicHandle* music, bool withFinished) {
  for (int i = 0; i < e.count; ++i) {
    const Channel& c = e.channels[i];
    if (c.music != music || c.kind.load() == CHANNEL_FREE) continue;
    if (!withFinished && c.kind.load() == CHANNEL_FINISHED) continue;
    return i;
  }
  return -1;
}

// Looks at the present kind only, unlike MusicKindOf: a video channel that has finished no longer
// counts, so stopping it just releases the record and does not stop the video.
bool IsVideoChannel(const Channel& c) {
  const int kind = c.kind.load();
  return kind == CHANNEL_VIDEO || kind == CHANNEL_VIDEO_OPENED;
}

// Samples are looked up while they sound: prepared or playing.
bool HoldsSample(const Channel& c, const SamplePCM* pcm) {
  const int kind = c.kind.load();
  return c.pcm == pcm && (kind == CHANNEL_SAMPLE_PREPARED || kind == CHANNEL_SAMPLE);
}

void FailChannel(AudioEngine& e, int index) { ReleaseChannel(e, index); }

// Puts a stream's source where a pause left it, or back to the start.
void SettleStreamSource(SoundSource* s, bool pause, std::int64_t nowUs, int* passOut,
                        std::int64_t* positionOut) {
  const std::int64_t durationMs = GetSourceAttr(s, STREAMATTR_DURATION);
  // A playStartUs of 0 means the stream is not running. Pausing it again then changes neither
  // place nor playedMs, and leaves passOut and positionOut unwritten.
  if (pause && s->playStartUs != 0) {
    const std::int64_t elapsedMs = (nowUs - s->playStartUs) / 1000;
    s->playedMs += elapsedMs;
    const std::int64_t baseMs = std::int64_t{s->seekBase.seconds} * 1000 + s->seekBase.micros / 1000;
    // Where the stream is heard: the place it was started from plus the time since. With seekBase
    // at 9.5 s, 2 s played and a 10 s stream, 2000 + 9500 = 11500 wraps to 1500 ms, which at 44100
    // Hz is frame 66150.
    std::int64_t ms = elapsedMs + baseMs;
    // A duration of 0 or -1 (under a millisecond, or no fixed length) has
    // no pass to wrap in.
    if (durationMs > 0) ms %= durationMs;
    // Counted from playedMs, which adds up over pauses and is not wrapped. If 9500 ms were played
    // before the last pause and 2000 since, 11500 / 10000 + 1 gives pass 2.
    const int pass = durationMs > 0 ? static_cast<int>(s->playedMs / durationMs) + 1 : 1;
    const std::int64_t frame = ms * s->rate / 1000;
    SeekSource(s, frame);
    // Becomes the base the next pause adds its elapsed time to, so it must hold the wrapped place
    // within the pass.
    s->seekBase.seconds = static_cast<std::uint32_t>(ms / 1000);
    s->seekBase.micros = static_cast<std::uint32_t>(ms % 1000 * 1000);
    if (passOut) *passOut = pass;
    if (positionOut) *positionOut = frame;
  } else if (!pause) {
    SeekSource(s, 0);
    s->seekBase = {0, 0};
    s->playedMs = 0;
    if (s->type == SOURCE_CUSTOM) {
      ClearCustomStream(s);
      s->custom->refill = 1;
    }
    if (passOut) *passOut = 1;
    if (positionOut) *positionOut = 0;
  }
  s->playStartUs = 0;
}

// Where a stream's source stands before a start.
struct SourcePlace {
  // Counted in frames, as SeekSource takes it, while playedMs is in milliseconds and playStartUs
  // in microseconds of the sound clock.
  std::int64_t position = 0;
  SysTime seekBase{};
  std::int64_t playStartUs = 0;
  std::int64_t playedMs = 0;
};

SourcePlace SaveSourcePlace(const SoundSource* s) {
  return {s->position, s->seekBase, s->playStartUs, s->playedMs};
}

// Puts the source back after a failed start (its reader joined). What a
// custom stream's reader took from the queue is gone: the stream starts over
// as after a stop, asking the script for its data again.
void RestoreSourcePlace(SoundSource* s, const SourcePlace& place) {
  if (s->type == SOURCE_CUSTOM) {
    ClearCustomStream(s);
    s->custom->refill = 1;
  } else {
    SeekSource(s, place.position);
  }
  s->seekBase = place.seekBase;
  s->playStartUs = place.playStartUs;
  s->playedMs = place.playedMs;
}

}  // namespace

// Closes the channel's output and clears its record. The output lets go of
// the channel first, with the output mutex free: closing may wait (bounded)
// for the feeder to come back from a write, or for an adapter's callbacks,
// and a closed PCM may take its time to flush. A stream's thread is joined
// after the output mutex is released too: the thread may be busy reading,
// and nobody joins while holding a lock.
void ReleaseChannel(AudioEngine& e, int index) {
  Channel* c = &e.channels[index];
  if (c->kind.load() != CHANNEL_FREE) e.output->close(c, index);
  StreamPlayback* stream;
  {
    MutexLock out(&e.outputMutex);
    // Picked up before ClearChannel sets the pointer to null; without this copy the thread could
    // not be joined nor its double buffer freed.
    stream = c->stream;
    ClearChannel(c);
  }
  if (stream) StopStreamPlayback(stream);
}

int AllocChannel(AudioEngine& e, int kind, ObjectID owner, int* channel) {
  // Frees channels whose sound has ended, so the search below can hand them out. Without it a
  // table full of finished channels would give ERR_NOCHANNEL.
  ReapFinishedChannels();
  int index = *channel;
  if (index == -1) {
    for (index = 0; index < e.count; ++index) {
      if (e.channels[index].kind.load() == CHANNEL_FREE) break;
    }
    if (index == e.count) return ERR_NOCHANNEL;
  } else if (index < 0 || index >= e.count) {
    return ERR_CHANNELRANGE;
  } else if (e.channels[index].kind.load() != CHANNEL_FREE) {
    StopChannelByIndex(index);
    // An owner's hook may have left the channel busy: release it here.
    if (e.channels[index].kind.load() != CHANNEL_FREE) ReleaseChannel(e, index);
  }
  Channel* c = &e.channels[index];
  {
    // Owner and kind change under one hold of the output mutex, so the feeder cannot see the new
    // kind together with fields of the previous sound.
    MutexLock out(&e.outputMutex);
    ClearChannel(c);
    c->owner = owner;
    c->kind.store(kind);
  }
  *channel = index;
  return 0;
}

// Only resets fields and frees nothing: the PCM, module copy, render buffer, stream and ring
// pointers are simply dropped. Whoever calls it on a used record must have closed the output and
// kept the stream pointer first, as ReleaseChannel does. It leaves inCall alone, since that word
// belongs to the feeder.
void ClearChannel(Channel* c) {
  c->pcm = nullptr;
  c->music = nullptr;
  c->musicObject = nullptr;
  c->kind.store(CHANNEL_FREE);
  c->oldKind = CHANNEL_FREE;
  c->owner = {};
  c->passes = 1;
  c->pass.store(1);
  c->lastFrames = c->lastMs = c->passMs = c->passFrames = 0;
  c->position.store(0);
  c->volume.store(64);
  c->firstWrite = true;
  c->passStartUs.store(0);
  c->finished.store(0);
  c->format = SOUNDFMT_S16_STEREO;
  c->flags = SOUNDFLAG_SIGNED;
  c->rate = c->pitch = 0;
  c->panning = 128;
  c->handle = nullptr;
  c->bufferFrames = 0;
  c->handOverUs = 0;
  c->startUs = 0;
  c->playModule = nullptr;
  c->render = nullptr;
  c->advanced = 0;
  c->stream = nullptr;
  c->ring = nullptr;
  c->adapterId = 0;
  c->endUs.store(0);
  c->closing = 0;
  c->devicePaused = false;
}

void SetAudioOwnerHooks(const AudioOwnerHooks& hooks) { Engine().hooks = hooks; }

int InitAudio(const AudioConfig& config) {
  AudioEngine& e = Engine();
  EnsureLocks(e);
  MutexLock lock(&e.channelMutex);
  // A second call succeeds without looking at its config; a new device or channel count takes
  // effect only after CloseAudio.
  if (e.started) return 0;
  const bool adapter = AudioAdapterInstalled();
  int count = config.numChannels != 0 ? config.numChannels : kDefaultChannelCount;
  // A channel count given by the adapter wins over the configured one. With 16 configured and an
  // adapter that asks for 8, the table gets 8; an adapter count of 0 keeps the 16.
  if (adapter && AudioAdapterChannelCount() > 0) count = AudioAdapterChannelCount();
  if (count < 0) return ERR_OPENAUDIO;
  e.channels.reset(new (std::nothrow) Channel[count]);
  if (!e.channels) return ERR_MEM;
  e.count = count;
  std::snprintf(e.sampleDevice, sizeof e.sampleDevice, "%s",
                config.sampleDevice && *config.sampleDevice ? config.sampleDevice : "default");
  // Chosen once per start and used for every channel until CloseAudio, so an adapter has to be
  // installed before this point.
  e.output = adapter ? &kAdapterOutput : &kAlsaOutput;
  // A failed start drops the table again and leaves `started` false, so a later InitAudio can try
  // afresh.
  if (const int rc = e.output->start()) {
    e.channels.reset();
    e.count = 0;
    return rc;
  }
  e.started = true;
  SetAudioShutdown(ShutdownAudio);
  return 0;
}

bool AudioStarted() { return Engine().started; }
int AudioChannelCount() { return Engine().started ? Engine().count : 0; }

void CloseAudio() {
  AudioEngine& e = Engine();
  // Before the first InitAudio the mutexes are not initialised and must not be locked.
  if (!e.locksReady) return;
  MutexLock lock(&e.channelMutex);
  if (!e.started) return;
  StopAllChannels();
  // Stopping runs the owners' hooks, which may leave a channel busy; whatever is left is released
  // here while the output still runs and can close it.
  for (int i = 0; i < e.count; ++i) {
    if (e.channels[i].kind.load() != CHANNEL_FREE) ReleaseChannel(e, i);
  }
  // The output stops after its last channel is closed and before the array goes away, since its
  // feeder reads the records.
  e.output->stop();
  e.started = false;
  e.channels.reset();
  e.count = 0;
}

void ShutdownAudio() {
  // Goes first because the running output posts events; the queue is emptied once nothing feeds
  // it.
  CloseAudio();
  FreePendingEvents();
}

void StopAllChannels() {
  AudioEngine& e = Engine();
  if (!e.started) return;
  MutexLock lock(&e.channelMutex);
  for (int i = 0; i < e.count; ++i) StopChannelByIndex(i);
  ReapFinishedChannels();
}

void ReapFinishedChannels() {
  AudioEngine& e = Engine();
  if (!e.started) return;
  MutexLock lock(&e.channelMutex);
  // One reading of the clock serves the whole pass, so all channels are judged against the same
  // moment.
  const std::int64_t now = SoundNowUs();
  for (int i = 0; i < e.count; ++i) {
    Channel& c = e.channels[i];
    const std::int64_t end = c.endUs.load();
    if (end != 0 && now >= end && c.kind.load() != CHANNEL_FINISHED && c.kind.load() != CHANNEL_FREE) {
      // An adapter channel whose data all went out a while ago.
      MutexLock out(&e.outputMutex);
      const int kind = c.kind.load();
      // Remembers the kind for MusicKindOf before it is overwritten. A prepared sample is noted as
      // a plain sample.
      c.oldKind = kind == CHANNEL_SAMPLE_PREPARED ? CHANNEL_SAMPLE : kind;
      c.kind.store(CHANNEL_FINISHED);
    }
    if (c.kind.load() != CHANNEL_FINISHED) continue;
    if (IsMusicChannel(c)) {
      // Copied out because HaltMusicChannel clears the record, and the hook below still needs the
      // owner and object.
      MusicHandle* music = c.music;
      const ObjectID owner = c.owner;
      void* object = c.musicObject;
      HaltMusicChannel(music, false, nullptr, nullptr);
      // Called once the channel is free and the music is back at its start. The channel mutex is
      // still held, and as it is recursive the hook can call back into the engine.
      if (e.hooks.musicFinished) e.hooks.musicFinished(owner, object);
    } else {
      ReleaseChannel(e, i);
    }
  }
}

// With a non-null `mutex` a successful call returns with the channel mutex still locked, and the
// caller must unlock it once done with the answer. On ERR_CHANNELRANGE nothing is locked or
// written. Free and finished channels both give OBJ_NOOBJECT.
int GetChannelInfo(int channel, int* type, ObjectID* owner, Mutex** mutex) {
  AudioEngine& e = Engine();
  if (!InRange(e, channel)) return ERR_CHANNELRANGE;
  LockMutex(&e.channelMutex);
  const Channel& c = e.channels[channel];
  switch (c.kind.load()) {
    case CHANNEL_SAMPLE_PREPARED:
    case CHANNEL_SAMPLE: *type = OBJ_SAMPLE; break;
    case CHANNEL_MODULE:
    case CHANNEL_STREAM:
    case CHANNEL_MUSIC_SETUP: *type = OBJ_MUSIC; break;
    case CHANNEL_VIDEO:
    case CHANNEL_VIDEO_OPENED: *type = OBJ_VIDEO; break;
    default: *type = OBJ_NOOBJECT;
  }
  if (owner) *owner = c.owner;
  if (mutex) {
    *mutex = &e.channelMutex;
  } else {
    UnlockMutex(&e.channelMutex);
  }
  return 0;
}

int StopChannelByIndex(int channel) {
  AudioEngine& e = Engine();
  if (!InRange(e, channel)) return ERR_CHANNELRANGE;
  MutexLock lock(&e.channelMutex);
  Channel& c = e.channels[channel];
  if (c.kind.load() == CHANNEL_FREE) return 0;
  // The service is looked up for video channels only. If none is registered, the channel falls
  // through to the plain release at the end.
  const VideoChannelService* videos = IsVideoChannel(c) ? FindService<VideoChannelService>() : nullptr;
  if (videos != nullptr) {
    // The video stops as a whole; its ring goes with it.
    videos->stop(c.owner);
    if (c.kind.load() != CHANNEL_FREE) ReleaseChannel(e, channel);
  } else if (IsMusicChannel(c)) {
    // The owner's hook does the halting when one is set, so that it can update its own state as
    // well; otherwise the music is halted and rewound directly.
    if (e.hooks.haltMusic) {
      e.hooks.haltMusic(c.owner, c.musicObject);
    } else {
      HaltMusicChannel(c.music, false, nullptr, nullptr);
    }
  } else {
    ReleaseChannel(e, channel);
  }
  return 0;
}

int PlaySampleOnChannel(SamplePCM* pcm, ObjectID owner, int pitch, int volume, int panning,
                        std::int64_t timeMs, int passes, int* channel) {
  AudioEngine& e = Engine();
  if (!e.started) return ERR_OPENAUDIO;
  const int bytesPerFrame = FormatBytesPerFrame(pcm->format);
  if (bytesPerFrame == 0) return ERR_WRONGUSAGE;
  if (pitch <= 0) pitch = pcm->rate;
  MutexLock lock(&e.channelMutex);
  if (const int rc = AllocChannel(e, CHANNEL_SAMPLE_PREPARED, owner, channel)) return rc;
  Channel* c = &e.channels[*channel];
  const std::int64_t frames = pcm->size / bytesPerFrame;
  c->pcm = pcm;
  // A negative volume means full volume here, whereas in SetSampleChannelAttrs -1 means unchanged
  // and lower values become 0.
  c->volume.store(volume < 0 ? 64 : (volume > 64 ? 64 : volume));
  c->panning = panning;
  c->pitch = c->rate = pitch;
  c->format = pcm->format;
  c->flags = pcm->flags;
  c->passFrames = frames;
  c->passMs = frames * 1000 / pitch;
  // A positive time takes precedence over `passes`. An empty sample is caught here too, as its
  // frame count of 0 would be a divisor in the last branch.
  if (timeMs <= 0 || frames == 0) {
    c->passes = passes < 1 ? 1 : passes;
    c->lastFrames = frames;
    c->lastMs = c->passMs;
  } else if (c->passMs > 0) {
    // The time is split into whole passes and a shorter last one. With 44100 frames at 44100 Hz,
    // passMs is 1000, so 2500 ms gives 3 passes, the last of 500 ms or 22050 frames. An exact
    // multiple such as 2000 ms also gives 3, the last with no frames.
    c->passes = static_cast<int>(timeMs / c->passMs + 1);
    c->lastMs = timeMs % c->passMs;
    c->lastFrames = pitch * c->lastMs / 1000;
  } else {
    // Passes under a millisecond: the time is counted in frames.
    const std::int64_t total = pitch * timeMs / 1000;
    // For 20 frames at 44100 Hz and 10 ms, total is 441, which gives 23 passes with 1 frame in the
    // last. passMs is 0 here, so dividing by it is not possible.
    c->passes = static_cast<int>(total / frames + 1);
    c->lastFrames = total % frames;
    c->lastMs = c->lastFrames * 1000 / pitch;
  }
  if (const int rc = e.output->openSample(c, *channel)) {
    FailChannel(e, *channel);
    *channel = -1;
    return rc;
  }
  return 0;
}

void StartPreparedChannels() {
  AudioEngine& e = Engine();
  if (!e.started) return;
  MutexLock lock(&e.channelMutex);
  // Held over the whole loop, so the feeder finds all the prepared samples started at once and
  // they begin together, not one after another.
  MutexLock out(&e.outputMutex);
  for (int i = 0; i < e.count; ++i) {
    if (e.channels[i].kind.load() == CHANNEL_SAMPLE_PREPARED) e.channels[i].kind.store(CHANNEL_SAMPLE);
  }
  e.output->wake();
}

int PlayMusicOnChannel(MusicHandle* music, ObjectID owner, int passes, int pass, int volume, int* channel,
                       void* musicObject) {
  AudioEngine& e = Engine();
  if (!e.started) return ERR_OPENAUDIO;
  MutexLock lock(&e.channelMutex);
  if (const int rc = AllocChannel(e, CHANNEL_MUSIC_SETUP, owner, channel)) return rc;
  Channel* c = &e.channels[*channel];
  c->music = music;
  c->musicObject = musicObject;
  c->volume.store(volume < 0 ? 64 : (volume > 64 ? 64 : volume));
  c->passes = passes < 1 ? 1 : passes;
  c->pass.store(pass < 1 ? 1 : pass);
  // The output reads a stream's first data ahead; a start that fails
  // leaves the music where it was.
  SoundSource* source = music->kind == MUSIC_STREAM ? music->source : nullptr;
  const SourcePlace place = source ? SaveSourcePlace(source) : SourcePlace{};
  const int rc =
      music->kind == MUSIC_MODULE ? e.output->playModule(c, *channel) : e.output->playStream(c, *channel);
  if (rc) {
    // Released before the source is put back, because releasing joins the stream's thread, which
    // would otherwise still be reading while the source is moved.
    FailChannel(e, *channel);
    if (source) RestoreSourcePlace(source, place);
    *channel = -1;
  } else {
    e.output->wake();
  }
  return rc;
}

void HaltMusicChannel(MusicHandle* music, bool pause, int* passOut, std::int64_t* positionOut) {
  AudioEngine& e = Engine();
  if (!e.started || !music) return;
  MutexLock lock(&e.channelMutex);
  const int index = FindMusicChannel(e, music, true);
  // Comes before the source is settled for the same reason: the reader thread must be gone before
  // the seek. A music without a channel skips this step but is still settled below.
  if (index >= 0) ReleaseChannel(e, index);
  if (music->kind == MUSIC_STREAM && music->source) {
    SettleStreamSource(music->source, pause, SoundNowUs(), passOut, positionOut);
  } else if (music->kind == MUSIC_MODULE && music->module && !pause) {
    // Loading the module again from its image takes it back to the start. A paused module is left
    // as it is, and passOut and positionOut are not written for modules.
    LoadProtracker(music->module, music->image, music->imageSize, kModuleMixRate);
  }
}

void StopSamplePCM(const SamplePCM* pcm, int channel) {
  AudioEngine& e = Engine();
  if (!e.started) return;
  MutexLock lock(&e.channelMutex);
  for (int i = 0; i < e.count; ++i) {
    if (channel != -1 && i != channel) continue;
    const Channel& c = e.channels[i];
    // Finished channels are included, unlike in HoldsSample, so with `channel` -1 no record refers
    // to the PCM afterwards.
    if (c.pcm == pcm && c.kind.load() != CHANNEL_FREE) ReleaseChannel(e, i);
  }
}

void SetSampleChannelAttrs(const SamplePCM* pcm, int pitch, int volume, int panning, int channel) {
  AudioEngine& e = Engine();
  if (!e.started) return;
  MutexLock lock(&e.channelMutex);
  for (int i = 0; i < e.count; ++i) {
    Channel& c = e.channels[i];
    if ((channel != -1 && i != channel) || !HoldsSample(c, pcm)) continue;
    if (volume != -1) c.volume.store(volume < 0 ? 0 : (volume > 64 ? 64 : volume));
    if (pitch != -1) c.pitch = pitch;
    if (panning != -1) c.panning = panning;
    // The back-end gets the clamped volume, and -1 for whatever stays unchanged. A null entry
    // means it plays no such changes itself.
    if (e.output->attributes)
      e.output->attributes(&c, i, volume == -1 ? -1 : c.volume.load(), panning, pitch);
  }
}

void SetMusicChannelVolume(const MusicHandle* music, int volume, int channel) {
  AudioEngine& e = Engine();
  if (!e.started || volume == -1) return;
  MutexLock lock(&e.channelMutex);
  for (int i = 0; i < e.count; ++i) {
    Channel& c = e.channels[i];
    if ((channel != -1 && i != channel) || c.music != music || c.kind.load() == CHANNEL_FREE) continue;
    c.volume.store(volume < 0 ? 0 : (volume > 64 ? 64 : volume));
    if (e.output->attributes) e.output->attributes(&c, i, c.volume.load(), -1, -1);
  }
}

bool IsSamplePCMPlaying(const SamplePCM* pcm) {
  AudioEngine& e = Engine();
  if (!e.started) return false;
  MutexLock lock(&e.channelMutex);
  for (int i = 0; i < e.count; ++i) {
    if (HoldsSample(e.channels[i], pcm)) return true;
  }
  return false;
}

bool GetSamplePlayTime(const SamplePCM* pcm, std::int64_t* ms, int* passes) {
  AudioEngine& e = Engine();
  if (!e.started) return false;
  MutexLock lock(&e.channelMutex);
  for (int i = 0; i < e.count; ++i) {
    const Channel& c = e.channels[i];
    if (!HoldsSample(c, pcm)) continue;
    // What is heard: the output runs ahead of it, so the pass is worked out
    // from the time since the first data went out.
    const std::int64_t start = c.passStartUs.load();
    // A start of 0 means that no data has gone out yet, which counts as no time elapsed.
    const std::int64_t elapsed = start ? (SoundNowUs() - start) / 1000 : 0;
    std::int64_t done = c.passMs > 0 ? elapsed / c.passMs : 0;
    // Keeps the count within the last pass. With passMs 1000 and 3 passes, 2300 ms gives 2 passes
    // done and 300 ms; at 3500 ms it stays at 2 and the time runs on to 1500.
    if (done > c.passes - 1) done = c.passes - 1;
    *ms = elapsed - done * c.passMs;
    *passes = static_cast<int>(done);
    return true;
  }
  return false;
}

int ModulePosition(MusicHandle* music, int code, int value) {
  AudioEngine& e = Engine();
  if (!music || !music->module) return code == MODPOS_JUMP ? 0 : -1;
  int index = -1;
  // Without a started engine there is no channel that could be rendering the module, so no lock is
  // taken.
  OptionalMutexLock lock(e.started ? &e.channelMutex : nullptr);
  if (e.started) {
    index = FindMusicChannel(e, music, false);
    // Only a channel already turned into a module channel counts; one still in setup is treated as
    // not playing, so queries give -1.
    if (index >= 0 && e.channels[index].kind.load() != CHANNEL_MODULE) index = -1;
  }
  int result = code == MODPOS_JUMP ? 0 : -1;
  if (index >= 0) {
    MutexLock out(&e.outputMutex);
    Channel& c = e.channels[index];
    std::lock_guard<std::mutex> module(c.moduleMutex);
    if (code == MODPOS_JUMP) {
      // The jump goes to both copies: the script's module, which answers the row and position
      // queries, and the private one that renders. With only one of them jumped, the reported
      // position and the sound would drift apart.
      PtRequestJump(music->module, value);
      if (c.playModule) PtRequestJump(c.playModule, value);
    } else if (code == MODPOS_ROW) {
      result = music->module->playingRow;
    } else if (code == MODPOS_POSITION) {
      result = music->module->playingPosition;
    }
  } else if (code == MODPOS_JUMP) {
    PtRequestJump(music->module, value);
  }
  return result;
}

void SeekMusicStream(SoundSource* source, std::int64_t ms) {
  // Turns milliseconds into frames, so 1500 ms at 44100 Hz is frame 66150. A source without a
  // positive rate is left where it is.
  if (source && source->rate > 0) SeekSource(source, ms * source->rate / 1000);
}

// Names must match exactly, in lower case, and others are ignored. The flags are atomic, so they
// are set without a lock.
void SetSoundEventFlag(const char* name, int value) {
  AudioEngine& e = Engine();
  if (!name) return;
  if (std::strcmp(name, "onsampleloop") == 0) e.flagSampleLoop.store(value);
  if (std::strcmp(name, "onsampleend") == 0) e.flagSampleEnd.store(value);
  if (std::strcmp(name, "onmusicend") == 0) e.flagMusicEnd.store(value);
  if (std::strcmp(name, "onvideoend") == 0) e.flagVideoEnd.store(value);
}

bool VideoEndHandled() { return Engine().flagVideoEnd.load() != 0; }

}  // namespace qz
