// The sample and music lists: the library's switches, making, finding,
// copying and freeing samples, opening and closing musics.
#include <cstdio>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "platform/linux/catalog.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"
#include "runtime/pending_events.h"
#include "runtime/vfs_reports.h"
#include "sound/audio_engine.h"
#include "sound/sound_state.h"

namespace qz {

namespace {

// Links a finished node under `id`: an object already under the numeric ID
// goes first, now that its successor exists.
template <typename Free>
void Install(ObjectHeader** list, std::uint32_t type, ObjectID id, ObjectHeader* node, Free freeOld) {
  // Only a numeric ID can name an older object that has to make way; pointer IDs and empty IDs
  // free nothing. The new node is linked after this, so the lookup in `freeOld` cannot hit it by
  // mistake.
  if (id.pointer == nullptr && id.number != 0) freeOld(id);
  node->type = type;
  node->idNumber = id.number;
  // An ID with neither number nor pointer turns into the node's own address, which is unique while
  // the node lives. With number 7 the pointer stays null and the 7 identifies it.
  node->idPointer = id.number == 0 && id.pointer == nullptr ? node : id.pointer;
  AppendToObjectList(list, node);
}

// Null gives an empty string; text longer than the field is cut but still ends in a zero.
void CopyText(char* out, std::size_t size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

// StopMusic, PauseMusic and ResumeMusic fall back on these two pointers when they get no music, so
// neither may outlive the record it names.
void ForgetMusic(MusicNode* music) {
  SoundLibState& lib = SoundLib();
  if (lib.current == music) lib.current = nullptr;
  if (lib.lastPaused == music) lib.lastPaused = nullptr;
}

}  // namespace

// Built on the first call; the object lists and the playing code share this one instance.
SoundLibState& SoundLib() {
  static SoundLibState state;
  return state;
}

// The 8-bit constants mean signed data here, which StoreSamplePCM turns into the unsigned codes.
// Any other constant gives -1, so callers have to test for it.
int FormatCodeOfConstant(int constant) {
  switch (constant) {
    case MONO8: return SOUNDFMT_S8_MONO;
    case MONO16: return SOUNDFMT_S16_MONO;
    case STEREO8: return SOUNDFMT_S8_STEREO;
    case STEREO16: return SOUNDFMT_S16_STEREO;
    default: return -1;
  }
}

// Signed and unsigned 8-bit codes share a constant, so a round trip can change the code: 0 gives
// MONO8, which FormatCodeOfConstant turns into 2.
int ConstantOfFormatCode(int code) {
  static constexpr int kConstants[] = {MONO8, STEREO8, MONO8, STEREO8, MONO16, STEREO16};
  return code >= 0 && code <= 5 ? kConstants[code] : -1;
}

bool SoundIsOff() { return SoundLib().audioOff; }

// Starts the engine on first need. A failed start sets audioOff, so later calls answer false at
// once instead of trying again.
bool EnsureAudio() {
  SoundLibState& lib = SoundLib();
  if (lib.audioOff) return false;
  if (AudioStarted()) return true;
  if (InitAudio({lib.numChannels, lib.sampleDevice}) != 0) {
    lib.audioOff = true;
    return false;
  }
  return true;
}

// Answers without starting the engine, so a mere query does not bring up the audio.
int SoundChannelCount() {
  SoundLibState& lib = SoundLib();
  if (lib.audioOff) return 0;
  if (AudioStarted()) return AudioChannelCount();
  // What the engine will have once it starts: an adapter's own count first.
  if (AudioAdapterInstalled() && AudioAdapterChannelCount() > 0) return AudioAdapterChannelCount();
  return lib.numChannels > 0 ? lib.numChannels : kDefaultChannelCount;
}

ObjectHeader** SampleListHead() { return &SoundLib().samples; }
ObjectHeader** MusicListHead() { return &SoundLib().musics; }

// The cast relies on the header lying at the start of the node. `out` is null when the search
// fails.
int FindSample(ObjectID id, SampleNode** out) {
  *out = reinterpret_cast<SampleNode*>(FindInObjectList(SoundLib().samples, id));
  return *out ? 0 : ObjectNotFound(id, ERR_FINDSAMPLE);
}

int FindMusic(ObjectID id, MusicNode** out) {
  *out = reinterpret_cast<MusicNode*>(FindInObjectList(SoundLib().musics, id));
  return *out ? 0 : ObjectNotFound(id, ERR_FINDMUSIC);
}

// Wraps the caller's buffer without copying it; 8-bit signed data are rewritten in place, so the
// buffer must be writable.
SamplePCM StoreSamplePCM(unsigned char* data, std::int64_t frames, int format, int rate) {
  SamplePCM pcm{};
  pcm.data = data;
  // 100 frames of 16-bit stereo take 100 * 4 = 400 bytes; an unknown format has 0 bytes per frame
  // and so gets size 0.
  pcm.size = frames * FormatBytesPerFrame(format);
  pcm.rate = rate;
  if (format == SOUNDFMT_S8_MONO || format == SOUNDFMT_S8_STEREO) {
    // Flipping the top bit shifts signed bytes to the unsigned range: -128 (0x80) becomes 0, 0
    // becomes 128, 127 becomes 255. The format code has to change along with the bytes.
    for (std::int64_t i = 0; i < pcm.size; ++i) data[i] ^= 0x80;
    pcm.format = format == SOUNDFMT_S8_MONO ? SOUNDFMT_U8_MONO : SOUNDFMT_U8_STEREO;
  } else {
    pcm.format = format;
    pcm.flags = format >= SOUNDFMT_S16_MONO ? std::uint32_t{SOUNDFLAG_SIGNED} : 0u;
  }
  return pcm;
}

// The reverse of the size computed in StoreSamplePCM: 400 bytes at 4 per frame are 100 frames. An
// unknown format answers 0 rather than dividing by zero.
std::int64_t SampleFrames(const SampleNode* sample) {
  const int bpf = FormatBytesPerFrame(sample->pcm.format);
  return bpf ? sample->pcm.size / bpf : 0;
}

// Takes over `pcm` in every case: it goes to the new node or is freed here when there is no
// memory, so the caller must not free it after a failure.
int InstallSample(VmState* state, ObjectID id, SamplePCM pcm, SampleNode** out) {
  auto* sample = static_cast<SampleNode*>(MemAlloc(sizeof(SampleNode), 1));
  if (!sample) {
    FreeSamplePCM(&pcm);
    return ERR_MEM;
  }
  sample->pcm = pcm;
  // 64 is the top of the 0..64 volume range and 128 the centre of the 0..255 panning range.
  sample->volume = 64;
  sample->pitch = pcm.rate;
  sample->panning = 128;
  Install(&SoundLib().samples, OBJ_SAMPLE, id, &sample->header, [state](ObjectID old) {
    SampleNode* previous = nullptr;
    if (FindSample(old, &previous) == 0) FreeSample(state, previous);
  });
  *out = sample;
  return 0;
}

int LoadSample(VmState* state, ObjectID id, const char* file, const char* loaderList, const char* adapter,
               SampleNode** out) {
  *out = nullptr;
  // With audio off the answer is success and a null `out`, so callers must check the pointer as
  // well as the code.
  if (!EnsureAudio()) return 0;
  PrintFileMessage(GetCatalogText(109), file, 0);
  SamplePCM pcm{};
  if (int err = LoadSamplePCM(file, loaderList, adapter, &pcm)) {
    ReportLoadFailed();
    return err;
  }
  ReportLoadDone();
  return InstallSample(state, id, pcm, out);
}

// Channels stop first because they play from the PCM data freed below. The ID is read from the
// header while the node still exists, and the node itself goes last.
void FreeSample(VmState* state, SampleNode* sample) {
  StopSamplePCM(&sample->pcm, -1);
  UnlinkFromObjectList(&SoundLib().samples, &sample->header);
  DropPendingEvents(ObjectIdOf(&sample->header));
  FreeObjectData(state, &sample->header.data);
  FreeSamplePCM(&sample->pcm);
  MemFree(sample);
}

// Everything that can fail happens before Install, so an error leaves both the source and any
// object under the target ID untouched.
int CopySample(VmState* state, SampleNode* source, ObjectID target, SampleNode** out) {
  *out = nullptr;
  // Under its own number the copy would make Install free the source it came from.
  if (target.pointer == nullptr && target.number != 0 && target == ObjectIdOf(&source->header)) {
    return ERR_WRONGUSAGE;
  }
  auto data = MemAllocPtr<unsigned char[]>(static_cast<std::size_t>(source->pcm.size), 0);
  // A null block is an error only if there are bytes to copy; an empty sample may do without one.
  if (!data && source->pcm.size > 0) return ERR_MEM;
  if (source->pcm.size > 0)
    std::memcpy(data.get(), source->pcm.data, static_cast<std::size_t>(source->pcm.size));
  auto owned = MemAllocPtr<SampleNode>(sizeof(SampleNode), 1);
  if (!owned) return ERR_MEM;
  SampleNode* sample = owned.get();
  *sample = *source;
  // The struct copy also brought the source's list link, ID and script data; they are cleared so
  // that the two nodes do not share them.
  sample->header = ObjectHeader{};
  sample->pcm.data = data.get();
  // A failed copy may have stored part of the data, which is freed here; the two owning pointers
  // then free the rest.
  if (int err = CopyObjectData(state, source->header.data, &sample->header.data, true)) {
    FreeObjectData(state, &sample->header.data);
    return err;
  }
  data.release();   // the sample's now
  owned.release();  // the sample list's now
  Install(&SoundLib().samples, OBJ_SAMPLE, target, &sample->header, [state](ObjectID old) {
    SampleNode* previous = nullptr;
    if (FindSample(old, &previous) == 0) FreeSample(state, previous);
  });
  *out = sample;
  return 0;
}

// ---- musics ----------------------------------------------------------------------

namespace {

// Takes over the open stream: it ends up in the node or is closed here on failure. `file` is null
// for custom streams, and then the name stays null too.
int InstallMusic(VmState* state, ObjectID id, const MusicHandle& handle, const char* file, bool custom,
                 const char* loaderList, const char* adapter, MusicNode** out) {
  auto owned = MemAllocPtr<MusicNode>(sizeof(MusicNode), 1);
  MemPtr<char[]> name;
  if (owned && file) {
    name = MemAllocPtr<char[]>(std::strlen(file) + 1, 0);
    if (name) std::memcpy(name.get(), file, std::strlen(file) + 1);
  }
  if (!owned || (file && !name)) {
    MusicHandle copy = handle;
    CloseMusicStream(&copy);
    return ERR_MEM;
  }
  MusicNode* music = owned.release();  // the music list's from here
  music->fileName = name.release();
  music->handle = handle;
  music->state = MUSIC_STOPPED;
  music->volume = 64;
  music->times = 1;
  music->pass = 1;
  music->custom = custom;
  // Subsongs count from 1 here but from 0 in OpenMusicStream, which OpenMusic calls with 0 for
  // this same first one.
  music->currentSubsong = 1;
  // Kept with the file name so that PlaySubsong can open the file again in the same way.
  CopyText(music->loaderList, sizeof music->loaderList, loaderList);
  CopyText(music->adapter, sizeof music->adapter, adapter);
  Install(&SoundLib().musics, OBJ_MUSIC, id, &music->header, [state](ObjectID old) {
    MusicNode* previous = nullptr;
    if (FindMusic(old, &previous) == 0) CloseMusic(state, previous);
  });
  *out = music;
  return 0;
}

// Does not halt playback, so a playing music must be halted before it gets here. The shared
// pointers and the list let go of the record before its stream and memory are freed.
void ReleaseMusic(VmState* state, MusicNode* music) {
  ForgetMusic(music);
  UnlinkFromObjectList(&SoundLib().musics, &music->header);
  DropPendingEvents(ObjectIdOf(&music->header));
  CloseMusicStream(&music->handle);
  FreeObjectData(state, &music->header.data);
  MemFree(music->fileName);
  MemFree(music);
}

}  // namespace

int OpenMusic(VmState* state, ObjectID id, const char* file, const char* loaderList, const char* adapter,
              MusicNode** out) {
  *out = nullptr;
  if (!EnsureAudio()) return 0;
  PrintFileMessage(GetCatalogText(278), file, 0);
  MusicHandle handle{};
  if (int err = OpenMusicStream(file, loaderList, adapter, 0, &handle)) {
    ReportLoadFailed();
    return err;
  }
  ReportLoadDone();
  return InstallMusic(state, id, handle, file, false, loaderList, adapter, out);
}

int CreateMusic(VmState* state, ObjectID id, int rate, int formatConstant, MusicNode** out) {
  *out = nullptr;
  if (!EnsureAudio()) return 0;
  if (SoundLib().inCallback) return ERR_NOCALLBACK;
  const int format = FormatCodeOfConstant(formatConstant);
  if (format < 0) return ERR_WRONGUSAGE;
  if (rate < 256) return ERR_LOWFREQ;
  MusicHandle handle{};
  if (int err = CreateCustomStream(state, rate, format, &handle.source)) return err;
  handle.kind = MUSIC_STREAM;
  handle.subsongs = 1;
  MusicNode* music = nullptr;
  if (int err = InstallMusic(state, id, handle, nullptr, true, nullptr, nullptr, &music)) return err;
  // The handler run below may close the music, which would leave `music` dangling; the ID is saved
  // so that it can be looked up afresh.
  const ObjectID made = ObjectIdOf(&music->header);
  // Asks for two seconds of data up front: at rate 44100 that is 88200 frames, with 0 queued so
  // far.
  if (int err = RunFillMusicBufferCallback(state, music, std::int64_t{rate} * 2, 0)) {
    // The handler may have closed it already.
    if (FindMusic(made, &music) == 0) ReleaseMusic(state, music);
    return err;
  }
  // A music closed by its own handler is no error: the call succeeds with a null `out`.
  if (FindMusic(made, out) != 0) *out = nullptr;
  return 0;
}

int CloseMusic(VmState* state, MusicNode* music) {
  SoundLibState& lib = SoundLib();
  // A playing music has to halt first, and that is refused while a fill handler runs; then nothing
  // is freed.
  if (music->state == MUSIC_PLAYING) {
    if (lib.inCallback) return ERR_NOCALLBACK;
    if (int err = HaltMusic(state, music, false)) return err;
  }
  ReleaseMusic(state, music);
  // The ticker decision scans the music list, so it is made again once this music has left it.
  UpdateMusicTicker(state);
  return 0;
}

// Gives the first stream in list order that runs short; others are found by later calls.
bool FindMusicNeedingData(MusicNeed* out) {
  for (ObjectHeader* h = SoundLib().musics; h; h = h->next) {
    auto* music = reinterpret_cast<MusicNode*>(h);
    if (!music->custom || music->state != MUSIC_PLAYING || !music->handle.source) continue;
    // The script has already queued its last data, so being short is expected and asks for nothing
    // more.
    if (music->endQueued) continue;
    SoundSource* source = music->handle.source;
    const std::int64_t queued = CustomStreamQueuedFrames(source);
    // The mark is one second of sound: at rate 44100 with 30000 frames queued, the shortfall is
    // 14100.
    if (queued >= source->rate) continue;
    out->id = ObjectIdOf(h);
    out->count = source->custom->queuedSoFar;
    out->shortfall = source->rate - queued;
    return true;
  }
  return false;
}

bool InMusicCallback() { return SoundLib().inCallback != 0; }

// Queueing needs a running fill handler and a custom stream that has its source; MusicStreamFormat
// and QueueMusicFrames use that source without testing it.
int CheckMusicFill(MusicNode* music) {
  if (!SoundLib().inCallback) return ERR_NOMUSICCB;
  if (!music->custom || !music->handle.source) return ERR_WRONGUSAGE;
  return 0;
}

int MusicStreamFormat(const MusicNode* music) { return music->handle.source->custom->format; }

int QueueMusicFrames(MusicNode* music, const void* data, std::int64_t frames, bool end) {
  if (int err = QueueStreamFrames(music->handle.source, data, frames, end)) return err;
  // Set after the engine took the data. It keeps FindMusicNeedingData from asking again until a
  // stop, the end of playback or a refill clears it.
  if (end) music->endQueued = true;
  return 0;
}

}  // namespace qz
