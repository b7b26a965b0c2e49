// The "sound" library's C++ API: samples (whole PCM data in memory) and
// musics (streamed files, Protracker modules and streams the script feeds
// itself), how they play on the audio engine's channels, and the sample
// editing routines (building, mixing, inserting, reading back, saving).
//
// While sound is off (the NOSOUND option, or an audio start that failed)
// the commands do nothing: nothing is made, played or reported. The audio
// engine starts on the first command that needs it. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/object_id.h"
#include "engine/vm.h"
#include "runtime/library_module.h"
#include "sound/audio_adapter.h"  // audio-adapter plug-ins, part of this API
#include "sound/sound_source.h"

namespace qz {

extern const LibraryModule kSoundLibrary;

// Whether the script handles "onvideoend" (any thread): video ends are
// posted only then.
bool VideoEndHandled();

// The script's format constants.
enum SampleFormatConstant : int { MONO8 = 0, MONO16 = 1, STEREO8 = 2, STEREO16 = 3 };
// A constant as a stored format code (signed 8-bit for the 8-bit ones), and
// a code as the constant it reads back as; -1 for a value out of range.
int FormatCodeOfConstant(int constant);
int ConstantOfFormatCode(int code);

struct SampleNode {
  ObjectHeader header;  // type OBJ_SAMPLE; header.data holds the object's named values
  SamplePCM pcm;        // owned
  int volume;           // 0..64
  int pitch;            // playback rate in Hz
  int panning;          // 0 left .. 255 right
};

enum MusicState : int { MUSIC_STOPPED = 0, MUSIC_PLAYING = 1, MUSIC_PAUSED = 2 };

struct MusicNode {
  ObjectHeader header;  // type OBJ_MUSIC
  char* fileName;       // own copy; none for a custom stream
  MusicHandle handle;
  int state;  // MusicState
  int volume;
  int times;
  int pass;  // the pass to continue with
  std::int64_t pausePosition;
  bool custom;
  bool endQueued;      // a custom stream's end is queued: it asks for no more
  int currentSubsong;  // 1-based
  int channel;         // asked for by PlayMusic, 1-based, 0: any
  char loaderList[256];
  char adapter[256];
};

// ---- the library's switches ---------------------------------------------------

// Whether sound is off; set by NOSOUND or when the engine failed to start.
bool SoundIsOff();
// Starts the engine on first use: false (and sound off from then on) when
// it cannot start, or when sound is off.
bool EnsureAudio();
// The number of channels scripts see: 0 while sound is off.
int SoundChannelCount();

// ---- samples --------------------------------------------------------------------

ObjectHeader** SampleListHead();
ObjectHeader** MusicListHead();

// 0, or ERR_FINDARRAY (automatic ID) / ERR_FINDSAMPLE / ERR_FINDMUSIC.
int FindSample(ObjectID id, SampleNode** out);
int FindMusic(ObjectID id, MusicNode** out);

// Makes a sample of `pcm` (whose data the sample takes over, also on
// failure) under `id`: automatic when both halves are empty, a numeric ID
// first frees the sample under it. Volume 64, panning 128, pitch = rate.
int InstallSample(VmState* state, ObjectID id, SamplePCM pcm, SampleNode** out);
int LoadSample(VmState* state, ObjectID id, const char* file, const char* loaderList, const char* adapter,
               SampleNode** out);
void FreeSample(VmState* state, SampleNode* sample);
int CopySample(VmState* state, SampleNode* source, ObjectID target, SampleNode** out);
// Format constant for a stored sample (ATTRTYPE), frames, duration in ms.
std::int64_t SampleFrames(const SampleNode* sample);

// Frames of `format` (a code 0..5: signed 8-bit for 2 and 3, signed
// little-endian 16-bit for 4 and 5) stored as a sample's data: signed
// 8-bit bytes become unsigned. `data` is a MemAlloc block taken over.
SamplePCM StoreSamplePCM(unsigned char* data, std::int64_t frames, int format, int rate);

// ---- playing samples --------------------------------------------------------------

struct SamplePlayOptions {
  int passes = 1;
  std::int64_t timeMs = 0;  // > 0: play that long
  int volume = -1;          // -1: the sample's
  int pitch = -1;
  int panning = -1;
  int channel = 0;  // 1-based, 0: the first free one
};
// Prepares one channel for the sample; StartSamples starts all prepared.
int PrepareSample(SampleNode* sample, const SamplePlayOptions& options);
void StartSamples();
void StopSample(SampleNode* sample);
bool IsSamplePlaying(SampleNode* sample);
// Pumps events every 10 ms until no channel plays the sample: 0, or the
// error that ended the wait.
int WaitSampleEnd(VmState* state, SampleNode* sample);
void SetSampleVolume(SampleNode* sample, int volume);
int SetSamplePitch(SampleNode* sample, int pitch);  // 0 or ERR_LOWFREQ
void SetSamplePanning(SampleNode* sample, int panning);
// A panning value as SetPanning takes it: LEFT, RIGHT, CENTER or 0..255.
int ResolvePanning(double value);

// ---- musics -----------------------------------------------------------------------------

int OpenMusic(VmState* state, ObjectID id, const char* file, const char* loaderList, const char* adapter,
              MusicNode** out);
// A custom stream; runs the script's "FillMusicBuffer" handler at once.
int CreateMusic(VmState* state, ObjectID id, int rate, int formatConstant, MusicNode** out);
int CloseMusic(VmState* state, MusicNode* music);

struct MusicPlayOptions {
  int times = 1;
  int volume = -1;  // -1: the music's
  int channel = 0;  // 1-based, 0: any
};
int PlayMusic(VmState* state, MusicNode* music, const MusicPlayOptions& options);
// Null: the current music (none: ERR_WRONGUSAGE).
int StopMusic(VmState* state, MusicNode* music);
int PauseMusic(VmState* state, MusicNode* music);
// Null: the last paused music.
int ResumeMusic(VmState* state, MusicNode* music);
int SeekMusic(VmState* state, MusicNode* music, double ms);
void SetMusicVolume(MusicNode* music, int volume);
// Null: the current music.
int PlaySubsong(VmState* state, int subsong, MusicNode* music, const MusicPlayOptions* options);
MusicNode* CurrentMusic();
// -1 without a current module.
int CurrentModulePosition(bool row);
// Polls every 10 ms until the current module reaches `position`.
int WaitModulePosition(VmState* state, int position, bool row);
int FlushMusicBuffer(VmState* state, MusicNode* music);

// The custom streams: the first playing one whose unread frames fell below
// one second; false when none.
struct MusicNeed {
  ObjectID id;
  std::int64_t count;      // frames queued so far
  std::int64_t shortfall;  // rate - unread frames
};
bool FindMusicNeedingData(MusicNeed* out);
// Whether the script's "FillMusicBuffer" handler runs now.
bool InMusicCallback();
// Runs the handler for `music` with the in-callback flag set.
int RunFillMusicBufferCallback(VmState* state, MusicNode* music, std::int64_t wanted, std::int64_t queued);

// What a "pcm", "mute", "sample" or "end" answer queues: `frames` frames of
// the stream's own format, or the end of the stream. 0, ERR_NOMUSICCB,
// ERR_WRONGUSAGE or ERR_MEM.
int CheckMusicFill(MusicNode* music);
int QueueMusicFrames(MusicNode* music, const void* data, std::int64_t frames, bool end);
// Stream format of a custom stream: bits, channels, signedness.
int MusicStreamFormat(const MusicNode* music);

// ---- channels -----------------------------------------------------------------------------

struct ChannelOwner {
  bool busy;
  int type;  // 2 sample, 33 music, 50 video
  ObjectID id;
};
int GetChannelOwner(int channel, ChannelOwner* out);  // 1-based: 0 or ERR_CHANNELRANGE
int StopChannel(VmState* state, int channel);
int SetChannelVolume(int channel, int volume);
int FirstFreeChannel();  // 1-based, 0 when none

// ---- the sound of videos ------------------------------------------------------------------

// A video's sound plays on a channel of its own through a ring of decoded
// PCM: the video's audio thread tops the ring up (FeedVideoAudio), the
// output plays it out. The ring is the video's; these run on the script
// thread unless said otherwise.
struct AudioRing;

// Where a video's source stands: the time (in seconds of the video) at the
// end of the sound it has decoded, and the bytes of that it has not handed
// out yet.
struct VideoAudioTime {
  double clock = 0;
  std::int64_t pendingBytes = 0;
};

struct VideoAudioSource {
  // Fills up to `bytes` bytes of 16-bit PCM: the count (less while the
  // video is paused or has no sound left), or -1 once it stops; *time
  // receives where the source stands after it. Called on the video's audio
  // thread, never under a lock of the sound engine.
  int (*read)(void* context, void* buffer, std::int32_t bytes, VideoAudioTime* time);
  // True once the video stops (any thread).
  bool (*stopping)(void* context);
  void* context;
};

// Takes a channel (0-based `channel`, -1 any free one) for the video
// `owner`, 16-bit signed with `channels` (1 or 2) at `rate` Hz, opened on
// "default". *channelOut receives the channel. 0, ERR_NOCHANNEL,
// ERR_CHANNELRANGE, ERR_OPENAUDIO, ERR_ALSAPCM, ERR_MEM.
int OpenVideoAudioChannel(ObjectID owner, int channel, int channels, int rate, int volume, int* channelOut);
// The ring of the channel opened above (blocks of `blockFrames` frames);
// null on ERR_MEM, with the channel freed.
AudioRing* CreateAudioRing(int channel, const VideoAudioSource& source, int blockFrames);
inline constexpr std::int32_t kAudioRingBytes = 384000;
// One step of the video's audio thread: the first fills one block and
// starts the channel; later ones add a block while the ring is at most half
// full, then wait a millisecond. -1 once the source reports the stop.
int FeedVideoAudio(AudioRing* ring);
// Silences the ring's channel (the video ended); any thread.
void StopRingChannel(AudioRing* ring);
// Forgets what the ring holds (a seek); the video's audio thread.
void FlushAudioRing(AudioRing* ring);
// While held the output takes nothing from the ring (the video is paused):
// what it holds is heard after the pause.
void HoldRingChannel(AudioRing* ring, bool hold);
// Frees the channel (unless another sound took it meanwhile) and the ring,
// once the video's audio thread is gone.
void FreeAudioRing(AudioRing* ring);
void SetRingChannelVolume(AudioRing* ring, int volume);
// What is decoded but not heard yet, all taken at one moment: where the
// source stood when it last handed the ring sound (what it handed out is
// pending until it is in the ring), the ring's bytes, and the seconds the
// output holds before they are heard. Any thread.
struct AudioRingTiming {
  VideoAudioTime source;
  std::int64_t ringBytes = 0;
  double deviceDelay = 0;
  // The output's last look found nothing in it: what it held was heard.
  // The delay between looks is an estimate, which a close must not trust:
  // closing drops what the output still holds.
  bool deviceEmpty = true;
};
AudioRingTiming GetAudioRingTiming(AudioRing* ring);

// ---- sample editing ---------------------------------------------------------------------

// A source of FetchSampleFrames: the sample's data and options.
struct FetchOptions {
  bool loop = true;
  std::int64_t offset = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;  // 0: the sample's end
};
// Converts `frames` frames of `pcm` into `out` (bits 8 or 16, signed or
// unsigned 8-bit, 1 or 2 channels). 0 or ERR_SMPRANGE.
int FetchSampleFrames(const SamplePCM& pcm, const FetchOptions& options, void* out, int bits, bool isSigned,
                      int channels, std::int64_t frames);

// `frames` x bytes per frame of `format` as a byte count: ERR_MEM when it
// passes what one allocation may hold.
int FrameBytes(std::int64_t frames, int format, std::int64_t* bytes);

// Inserts `count` frames of `source` (all when below 1 or above its
// frames) into `target` at `position` (clamped). 0, ERR_WRONGUSAGE,
// ERR_MODIFYPSMP, ERR_SMPRANGE or ERR_MEM.
int InsertSample(SampleNode* source, SampleNode* target, std::int64_t position, std::int64_t count,
                 const FetchOptions& options);

struct MixSource {
  const SampleNode* sample;
  double pitch = -1;  // -1: the sample's
  double offset = 0;
  std::int64_t threshold = 0;
  std::int64_t length = -1;
  bool loop = true;
  double scale = 1.0;
};
// Mixes the sources into `frames` frames of format constant `format` at
// `rate` Hz. 0, ERR_WRONGUSAGE, ERR_LOWFREQ, ERR_SMPRANGE or ERR_MEM.
int MixSamples(const std::vector<MixSource>& sources, std::int64_t frames, int rate, int format,
               SamplePCM* out);

// `count` values of the sample from value `first` on, channels
// interleaved: 8-bit as -128..127.
void SampleValues(const SampleNode* sample, std::int64_t first, std::int64_t count, std::int32_t* out);
std::int64_t SampleValueCount(const SampleNode* sample);

// Writes the sample as RIFF WAVE (format 0); other formats go to the
// sample-saver plug-ins. 0, ERR_UNKNOWNSMPOUT, ERR_SAVESAMPLE, ERR_WRITEFILE, ERR_WRITE,
// ERR_MEM, ERR_CLOSEFILE.
int SaveSample(const SampleNode* sample, const char* file, int format);

// ---- attributes ------------------------------------------------------------------------------

// One answer of GetAttribute or the run-time attribute getter.
struct SoundAttr {
  int count = 0;  // values: 1 or 2; 0 when the attribute is not the object's
  bool isText = false;
  double number[2] = {0, 0};
  const char* text = nullptr;
};
SoundAttr SampleAttribute(SampleNode* sample, int attribute);
SoundAttr MusicAttribute(MusicNode* music, int attribute);

}  // namespace qz
