// Playing samples and musics on the engine's channels: preparing and
// starting samples, starting, pausing, resuming, seeking and stopping
// musics, subsongs and module positions, the channel queries, and the
// script's "FillMusicBuffer" handler runs.
#include <cstring>

#include "base/display_flags.h"
#include "base/error_codes.h"
#include "base/event_types.h"
#include "event/event.h"
#include "libs/system/system.h"
#include "runtime/arg_readers.h"
#include "runtime/player_settings.h"
#include "sound/audio_engine.h"
#include "sound/sound_state.h"

namespace qz {

namespace {

// Both bounds are included, and `lo` must not be above `hi`.
int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Stops or pauses without the callback check: the engine's hooks and the
// library's own stops use it.
void HaltMusicNow(VmState* state, MusicNode* music, bool pause) {
  SoundLibState& lib = SoundLib();
  // Start from the stored values, so they hold something sensible even where the engine call
  // leaves them alone. Only a pause writes them back; a stop rewinds to pass 1 and position 0.
  int pass = music->pass;
  std::int64_t position = music->pausePosition;
  HaltMusicChannel(&music->handle, pause, &pass, &position);
  if (pause) {
    music->pass = pass;
    music->pausePosition = position;
    lib.lastPaused = music;
  } else {
    music->pass = 1;
    music->pausePosition = 0;
    music->channel = 0;
    music->endQueued = false;
    lib.lastPaused = nullptr;
  }
  // A paused music is no longer the current one either; ResumeMusic finds it through lastPaused
  // instead.
  if (lib.current == music) lib.current = nullptr;
  music->state = pause ? MUSIC_PAUSED : MUSIC_STOPPED;
  // Comes after the state change, because the ticker decision reads the states of the musics.
  UpdateMusicTicker(state);
}

// The hook gets no VM state, so the one kept in the library state is used.
void HaltFromEngine(ObjectID, void* object) {
  HaltMusicNow(SoundLib().vm, static_cast<MusicNode*>(object), false);
}

// The engine already rewound the music whose data all played.
void MusicFinished(ObjectID, void* object) {
  // Resets the same fields as a stop but leaves the channel alone, since the engine has finished
  // with it.
  auto* music = static_cast<MusicNode*>(object);
  SoundLibState& lib = SoundLib();
  music->state = MUSIC_STOPPED;
  music->pass = 1;
  music->pausePosition = 0;
  music->channel = 0;
  music->endQueued = false;
  if (lib.current == music) lib.current = nullptr;
  UpdateMusicTicker(lib.vm);
}

// A counter rather than a flag: if runs nest, it goes 1, 2, 1, 0, and the tests for a running
// handler hold until the outermost one ends.
void SetRunning(bool on) { SoundLib().inCallback += on ? 1 : -1; }

// True without an applet or with one of major version below 6. From 6 on, the SingleMusic()
// setting decides.
bool SingleMusicRule() {
  const AppletInfo* applet = GetCurrentApplet();
  const bool newApplet = applet != nullptr && applet->versionMajor >= 6;
  return !(newApplet && !SingleMusic());
}

// Waits 10 ms at a time, serving the event loop, until `done`.
template <typename Done>
int PollUntil(VmState* state, Done done) {
  // `done` is tested again after finished channels are reaped, so a sound that has just ended does
  // not cost another 10 ms wait. An error from the wait ends the loop and is passed on.
  while (!done()) {
    ReapFinishedChannels();
    if (done()) break;
    if (int err = WaitTimeout(state, 10)) return err;
  }
  return 0;
}

// A custom stream that was stopped starts over: what was queued since goes,
// and the script's handler is asked for two seconds again, as when the
// stream was made. The handler may close the music; then its lookup error
// is the answer (and whatever holds that id now is what starts). A failed
// handler leaves the stream to be refilled by the next start.
int RefillStoppedStream(VmState* state, MusicNode** music) {
  SoundSource* source = (*music)->handle.source;
  // Musics that are not custom streams, and streams not marked for a refill, pass through
  // unchanged.
  if (!(*music)->custom || source == nullptr || source->custom == nullptr || source->custom->refill == 0)
    return 0;
  ClearCustomStream(source);
  (*music)->endQueued = false;
  // Saved before the handler runs, since the record may be gone afterwards.
  const ObjectID id = ObjectIdOf(&(*music)->header);
  if (int err = RunFillMusicBufferCallback(state, *music, std::int64_t{source->rate} * 2, 0)) return err;
  if (int err = FindMusic(id, music)) return err;
  // The music of that id now; its record may be another one.
  SoundSource* now = (*music)->handle.source;
  // The mark is cleared after the handler and the lookup have both succeeded; that is what lets a
  // later start try again.
  if ((*music)->custom && now != nullptr && now->custom != nullptr) now->custom->refill = 0;
  return 0;
}

}  // namespace

// Gives the engine its two ways back into this code: halting a music and noting that one has
// played out.
void InstallSoundOwnerHooks() { SetAudioOwnerHooks({HaltFromEngine, MusicFinished}); }

// Holds the ticker exactly while some custom stream plays, as those need to be asked for data in
// time. It works out the answer from the list, so it can be called after any state change, however
// often.
void UpdateMusicTicker(VmState* state) {
  SoundLibState& lib = SoundLib();
  bool want = false;
  for (ObjectHeader* h = lib.musics; h && !want; h = h->next) {
    auto* music = reinterpret_cast<MusicNode*>(h);
    want = music->custom && music->state == MUSIC_PLAYING;
  }
  // Nothing happens if the ticker is already as wanted or there is no VM state to act on.
  if (want == lib.tickerHeld || state == nullptr) return;
  if (want) {
    // A failed acquire leaves tickerHeld false, so the next call tries again. The address of the
    // library state identifies the holder here and in the release.
    lib.tickerHeld = AcquireTicker(state, &lib) == 0;
  } else {
    ReleaseTicker(state, &lib);
    lib.tickerHeld = false;
  }
}

// ---- samples ------------------------------------------------------------------

int ResolvePanning(double value) {
  // The centre, left and right constants are matched first; other values are cut to 0..255 and
  // lose their fraction: 300 gives 255, 12.7 gives 12, -5 gives 0.
  if (value == kPositionCenter) return 128;
  if (value == kPositionCenter + 10000) return 0;    // LEFT
  if (value == kPositionCenter + 20000) return 255;  // RIGHT
  if (!(value >= 0)) return 0;                       // NaN too: it has no integer to become
  return value > 255 ? 255 : static_cast<int>(value);
}

// Sets up a channel without starting it; StartSamples then starts what has been prepared, so
// several samples can begin together. Negative pitch, volume or panning options fall back on the
// sample's own values.
int PrepareSample(SampleNode* sample, const SamplePlayOptions& o) {
  const int pitch = o.pitch >= 0 ? o.pitch : sample->pitch;
  if (pitch < 256) return ERR_LOWFREQ;
  // Script channels count from 1 and engine channels from 0: 3 becomes 2. Zero becomes -1 and a
  // negative choice -2, which keeps the two apart for the engine.
  int channel = o.channel > 0 ? o.channel - 1 : (o.channel == 0 ? -1 : -2);
  return PlaySampleOnChannel(&sample->pcm, ObjectIdOf(&sample->header), pitch,
                             o.volume >= 0 ? Clamp(o.volume, 0, 64) : sample->volume,
                             o.panning >= 0 ? o.panning : sample->panning, o.timeMs, o.passes, &channel);
}

void StartSamples() { StartPreparedChannels(); }

void StopSample(SampleNode* sample) { StopSamplePCM(&sample->pcm, -1); }

bool IsSamplePlaying(SampleNode* sample) {
  // Without a started engine nothing can be playing, and asking should not start it.
  if (!AudioStarted()) return false;
  // Channels that have played out are cleared first, so they do not count as playing.
  ReapFinishedChannels();
  return IsSamplePCMPlaying(&sample->pcm);
}

// Blocks the script but keeps serving events through PollUntil; an error from there is returned
// after the last reaping.
int WaitSampleEnd(VmState* state, SampleNode* sample) {
  if (!AudioStarted()) return 0;
  const int err = PollUntil(state, [&] { return !IsSamplePCMPlaying(&sample->pcm); });
  // Its channel goes now that it has played out.
  ReapFinishedChannels();
  return err;
}

void SetSampleVolume(SampleNode* sample, int volume) {
  sample->volume = Clamp(volume, 0, 64);
  // The new value is stored for later plays and also sent to channels already playing the sample.
  // The -1 arguments stand for pitch, panning and channel, which this call does not set.
  SetSampleChannelAttrs(&sample->pcm, -1, sample->volume, -1, -1);
}

int SetSamplePitch(SampleNode* sample, int pitch) {
  // Refused before anything is stored, so the old pitch stays in force. PrepareSample applies the
  // same lower limit of 256.
  if (pitch < 256) return ERR_LOWFREQ;
  sample->pitch = pitch;
  SetSampleChannelAttrs(&sample->pcm, pitch, -1, -1, -1);
  return 0;
}

void SetSamplePanning(SampleNode* sample, int panning) {
  sample->panning = Clamp(panning, 0, 255);
  SetSampleChannelAttrs(&sample->pcm, -1, -1, sample->panning, -1);
}

// ---- musics ----------------------------------------------------------------------

int HaltMusic(VmState* state, MusicNode* music, bool pause) {
  // Refused while a fill handler runs, even for a music that does not play. A stop has no state
  // test, so stopping a paused music drops its saved pass and position.
  if (SoundLib().inCallback) return ERR_NOCALLBACK;
  // Pausing a music that does not play keeps it as it is.
  if (pause && music->state != MUSIC_PLAYING) return 0;
  HaltMusicNow(state, music, pause);
  return 0;
}

// Works on a stopped music and updates the shared state after the engine has accepted it, so a
// failed start leaves the music stopped and not current.
int StartMusic(VmState* state, MusicNode* music, const MusicPlayOptions& options) {
  SoundLibState& lib = SoundLib();
  // One music at a time: the current one stops first, also when it is the
  // one asked for, which then starts again from its beginning.
  if (SingleMusicRule() && lib.current && lib.current->state == MUSIC_PLAYING) {
    if (int err = HaltMusic(state, lib.current, false)) return err;
  }
  if (music->state == MUSIC_PLAYING) return ERR_MUSPLAYING;
  // A paused music has to go through ResumeMusic, which keeps its pass.
  if (music->state == MUSIC_PAUSED) return ERR_MUSPAUSED;
  if (lib.inCallback) return ERR_NOCALLBACK;
  // May run the script's handler and may point `music` at another record, so the options are
  // applied after it, not before.
  if (int err = RefillStoppedStream(state, &music)) return err;
  music->times = options.times < 1 ? 1 : options.times;
  if (options.volume >= 0) music->volume = Clamp(options.volume, 0, 64);
  // Stored as the caller gave it, counted from 1, so that ResumeMusic can pass it through the same
  // conversion again.
  music->channel = options.channel;
  int channel = options.channel > 0 ? options.channel - 1 : (options.channel == 0 ? -1 : -2);
  // The pass is 1 after a stop but keeps its saved value after a pause, so a resumed music goes on
  // within its repeats: paused in pass 2 of 3, it starts again in pass 2.
  if (int err = PlayMusicOnChannel(&music->handle, ObjectIdOf(&music->header), music->times, music->pass,
                                   music->volume, &channel, music)) {
    return err;
  }
  lib.current = music;
  lib.lastPaused = nullptr;
  music->state = MUSIC_PLAYING;
  UpdateMusicTicker(state);
  return 0;
}

int PlayMusic(VmState* state, MusicNode* music, const MusicPlayOptions& options) {
  return StartMusic(state, music, options);
}

int StopMusic(VmState* state, MusicNode* music) {
  // Null means the current music; without one the call is an error. PauseMusic does the same.
  if (!music) music = SoundLib().current;
  if (!music) return ERR_WRONGUSAGE;
  return HaltMusic(state, music, false);
}

int PauseMusic(VmState* state, MusicNode* music) {
  if (!music) music = SoundLib().current;
  if (!music) return ERR_WRONGUSAGE;
  return HaltMusic(state, music, true);
}

int ResumeMusic(VmState* state, MusicNode* music) {
  SoundLibState& lib = SoundLib();
  // Null means the music paused last, as a paused music is no longer the current one.
  if (!music) music = lib.lastPaused;
  if (!music) return ERR_WRONGUSAGE;
  if (music->state != MUSIC_PAUSED) return ERR_MUSNOTPAUSED;
  if (lib.inCallback) return ERR_NOCALLBACK;
  // StartMusic refuses a paused music, so it is marked stopped just for this call. The saved pass
  // and position are not touched.
  music->state = MUSIC_STOPPED;
  MusicPlayOptions options;
  options.times = music->times;
  options.channel = music->channel;
  if (int err = StartMusic(state, music, options)) {
    music->state = MUSIC_PAUSED;
    return err;
  }
  return 0;
}

int SeekMusic(VmState* state, MusicNode* music, double ms) {
  if (!music->handle.seekable || music->handle.kind != MUSIC_STREAM) return ERR_SEEKFORMAT;
  const std::int64_t duration = GetSourceAttr(music->handle.source, STREAMATTR_DURATION);
  // The test is written so that NaN fails too. The end itself is out of range: with a duration of
  // 5000, 4999 is accepted and 5000 is not.
  if (!(ms >= 0) || ms >= static_cast<double>(duration)) return ERR_SEEKRANGE;
  const bool playing = music->state == MUSIC_PLAYING;
  // A playing music is paused around the seek, not stopped, because a stop would reset its pass. A
  // paused or stopped one is moved and keeps its state.
  if (playing) {
    if (int err = HaltMusic(state, music, true)) return err;
  }
  SeekMusicStream(music->handle.source, static_cast<std::int64_t>(ms));
  // Read back from the source, so it holds the place where the seek really landed.
  music->pausePosition = music->handle.source->position;
  if (!playing) return 0;
  return ResumeMusic(state, music);
}

void SetMusicVolume(MusicNode* music, int volume) {
  music->volume = Clamp(volume, 0, 64);
  // The stored volume serves later starts, and this call changes what is playing now; -1 names no
  // particular channel.
  SetMusicChannelVolume(&music->handle, music->volume, -1);
}

int PlaySubsong(VmState* state, int subsong, MusicNode* music, const MusicPlayOptions* options) {
  if (!music) music = SoundLib().current;
  if (!music) return ERR_WRONGUSAGE;
  if (music->handle.kind == MUSIC_MODULE) {
    // Modules jump within the open handle, so they skip the range check and the reopening that
    // streams get below.
    ModulePosition(&music->handle, MODPOS_JUMP, subsong);
  } else if (subsong < 1 || subsong > music->handle.subsongs) {
    return ERR_WRONGUSAGE;
  } else if (subsong != music->currentSubsong) {
    MusicHandle fresh{};
    // The new stream is opened before the old one is closed, so a failure leaves the music as it
    // was. The engine counts from 0: subsong 2 is opened as 1.
    if (int err = OpenMusicStream(music->fileName ? music->fileName : "", music->loaderList, music->adapter,
                                  subsong - 1, &fresh)) {
      return err;
    }
    // The channel must let go of the old stream before that stream is closed.
    if (music->state != MUSIC_STOPPED) HaltMusicNow(state, music, false);
    CloseMusicStream(&music->handle);
    music->handle = fresh;
    music->currentSubsong = subsong;
    music->pass = 1;
    music->pausePosition = 0;
  }
  // Reached by a module that has just jumped or by a stream asked for the subsong it already
  // plays; both simply play on.
  if (music->state == MUSIC_PLAYING) return 0;
  // Turns paused into stopped, as StartMusic refuses a paused music; the choice of subsong starts
  // it from pass 1.
  if (music->state == MUSIC_PAUSED) HaltMusicNow(state, music, false);
  return StartMusic(state, music, options ? *options : MusicPlayOptions{});
}

MusicNode* CurrentMusic() { return SoundLib().current; }

// Gives -1 unless the current music is a module that is playing, which WaitModulePosition uses as
// its sign to give up.
int CurrentModulePosition(bool row) {
  MusicNode* music = SoundLib().current;
  if (!music || music->handle.kind != MUSIC_MODULE || music->state != MUSIC_PLAYING) return -1;
  return ModulePosition(&music->handle, row ? MODPOS_ROW : MODPOS_POSITION, 0);
}

int WaitModulePosition(VmState* state, int position, bool row) {
  return PollUntil(state, [&] {
    const int now = CurrentModulePosition(row);
    // Also ends when the module stops or is replaced by something else, since the position could
    // then never be reached.
    return now < 0 || now == position;
  });
}

// Stops and starts a playing custom stream, so that StartMusic gets to RefillStoppedStream, which
// drops the queued data and asks the handler for new data if the stream is marked for it.
int FlushMusicBuffer(VmState* state, MusicNode* music) {
  if (!music->custom || music->state != MUSIC_PLAYING) return ERR_WRONGUSAGE;
  if (int err = HaltMusic(state, music, false)) return err;
  return StartMusic(state, music, MusicPlayOptions{});
}

namespace {

// What a stream short of data asks: the frames it is short of and the
// frames queued so far.
struct FillPayload {
  std::int32_t samples, count;
};

// The payload fields have 32 bits, so larger counts stay at the maximum: 3000000000 becomes
// 2147483647. Frame counts are not negative, so there is no lower limit.
std::int32_t Clamp32(std::int64_t v) { return static_cast<std::int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v); }

// Shared by the dispatcher's poll and by direct runs, so the handler sees the same fields either
// way.
SourceEvent FillEvent(ObjectID id, std::int64_t wanted, std::int64_t queued) {
  SourceEvent event{};
  event.handler = LH_FILLMUSICBUFFER;
  event.id = id;
  event.Put(FillPayload{Clamp32(wanted), Clamp32(queued)});
  return event;
}

// The dispatcher's poll: the first custom stream that runs short.
bool FindMusicFill(VmState*, std::uint32_t, SourceEvent* out) {
  MusicNeed need{};
  if (!FindMusicNeedingData(&need)) return false;
  *out = FillEvent(need.id, need.shortfall, need.count);
  return true;
}

int PushFillFields(VmState* state, const SourceEvent& event) {
  const auto fill = event.Get<FillPayload>();
  VmPushString(state, "id");
  PushObjectID(state, event.id);
  // The key and the value lie on top of the stack, which puts the event table at -3.
  VmRawSet(state, -3);
  SetTableFieldInt(state, "samples", fill.samples);
  SetTableFieldInt(state, "count", fill.count);
  return 0;
}

// Ties the library's handler number to the message type and to the name the script knows it by.
constexpr SourceHandler kFillHandlers[] = {{LH_FILLMUSICBUFFER, MSG_FILLMUSIC, "FillMusicBuffer"}};

}  // namespace

// Streams short of data come before every other event, so the fill
// handler keeps them playing.
constexpr EventSource kMusicFillSource{.name = "music streams",
                                       .kind = EventSourceKind::kFirst,
                                       .handlers = kFillHandlers,
                                       .find = FindMusicFill,
                                       .push = PushFillFields,
                                       .running = SetRunning};

// Runs the handler at once instead of waiting for the dispatcher's poll; CreateMusic and
// RefillStoppedStream need the data before they go on. Without an installed handler nobody could
// supply any, so that is an error.
int RunFillMusicBufferCallback(VmState* state, MusicNode* music, std::int64_t wanted, std::int64_t queued) {
  if (!LibraryHandlerInstalled(LH_FILLMUSICBUFFER)) return ERR_NOFMBHANDLER;
  return RunSourceEvent(state, kMusicFillSource, FillEvent(ObjectIdOf(&music->header), wanted, queued));
}

// ---- channels ---------------------------------------------------------------------

int GetChannelOwner(int channel, ChannelOwner* out) {
  *out = ChannelOwner{};
  // Channels count from 1 for callers and from 0 in the engine, so channel 1 is looked up as index
  // 0 below.
  if (channel < 1 || channel > SoundChannelCount()) return ERR_CHANNELRANGE;
  if (!EnsureAudio()) return 0;
  // Without this, a channel whose sound has ended could still be reported as busy.
  ReapFinishedChannels();
  int type = OBJ_NOOBJECT;
  ObjectID owner{};
  if (int err = GetChannelInfo(channel - 1, &type, &owner, nullptr)) return err;
  out->busy = type != OBJ_NOOBJECT;
  out->type = type;
  out->id = owner;
  return 0;
}

int StopChannel(VmState*, int channel) {
  ChannelOwner owner;
  if (int err = GetChannelOwner(channel, &owner)) return err;
  // Stopping an idle channel succeeds and does nothing.
  if (!owner.busy) return 0;
  return StopChannelByIndex(channel - 1);
}

int SetChannelVolume(int channel, int volume) {
  ChannelOwner owner;
  if (int err = GetChannelOwner(channel, &owner)) return err;
  if (!owner.busy) return 0;
  volume = Clamp(volume, 0, 64);
  if (owner.type == OBJ_SAMPLE) {
    SampleNode* sample = nullptr;
    // The owner is known by ID and looked up again here; if it is no longer in the list, nothing
    // changes and the call still succeeds.
    if (FindSample(owner.id, &sample) == 0) {
      sample->volume = volume;
      // The object keeps the volume for later plays, but of its channels just this one changes
      // now, unlike in SetSampleVolume, which passes -1.
      SetSampleChannelAttrs(&sample->pcm, -1, volume, -1, channel - 1);
    }
  } else if (owner.type == OBJ_MUSIC) {
    MusicNode* music = nullptr;
    if (FindMusic(owner.id, &music) == 0) {
      music->volume = volume;
      SetMusicChannelVolume(&music->handle, volume, channel - 1);
    }
  }
  return 0;
}

// Gives a channel number counted from 1, or 0 if all are busy or there is no audio.
int FirstFreeChannel() {
  if (!EnsureAudio()) return 0;
  ReapFinishedChannels();
  for (int i = 0; i < AudioChannelCount(); ++i) {
    int type = OBJ_NOOBJECT;
    // A channel whose query fails is passed over, not taken as free.
    if (GetChannelInfo(i, &type, nullptr, nullptr) == 0 && type == OBJ_NOOBJECT) return i + 1;
  }
  return 0;
}

}  // namespace qz
