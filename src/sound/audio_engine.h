// The audio engine: a fixed table of output channels shared by samples,
// streamed musics and Protracker modules. Every playing channel has its own
// output stream; the engine does not mix channels together. Loop and end
// events leave the output thread as deferred events.
//
// All functions are called on the script thread.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "base/object_types.h"
#include "platform/linux/mutex.h"
#include "sound/sound_source.h"

namespace qz {

constexpr int kDefaultChannelCount = 8;

// What the engine is started with: the channel count (0: the default) and
// the device samples play on (null or empty: "default"). Musics and modules
// always play on "default".
struct AudioConfig {
  int numChannels = 0;
  const char* sampleDevice = nullptr;
};

// What the owners of channels do when the engine stops or retires one of
// their channels: a music the engine stops (a busy channel given to another
// sound, StopAllChannels) is halted by its library, and a stream or module
// whose data all played is marked stopped. Either may be null; the engine
// then releases the channel itself.
struct AudioOwnerHooks {
  void (*haltMusic)(ObjectID owner, void* music);
  void (*musicFinished)(ObjectID owner, void* music);
};
void SetAudioOwnerHooks(const AudioOwnerHooks& hooks);

// Starts the engine once: 0, ERR_OPENAUDIO (no ALSA library, a negative
// channel count), ERR_MEM, ERR_THREAD, ERR_SEMAPHORE. A second call while
// started returns 0 and changes nothing.
int InitAudio(const AudioConfig& config);
bool AudioStarted();
int AudioChannelCount();
// Stops every channel and the output thread; the engine can start again.
void CloseAudio();
// Closes the engine if it runs and frees the deferred events nobody took.
void ShutdownAudio();

// Stops every channel, then retires the finished ones.
void StopAllChannels();
// Releases channels whose sound has played out and drained: a sample's
// output is closed, a music's owner is told through musicFinished.
void ReapFinishedChannels();

// The kind of what plays on `channel` in *type: OBJ_SAMPLE, OBJ_MUSIC,
// OBJ_VIDEO, or OBJ_NOOBJECT for a free channel. 0 or ERR_CHANNELRANGE. With `mutex` the channel mutex is held on return
// and handed to the caller, who unlocks it.
int GetChannelInfo(int channel, int* type, ObjectID* owner, Mutex** mutex);
// Stops whatever plays on `channel` (0-based); a free channel is left alone.
int StopChannelByIndex(int channel);

// Plays `pcm` at `pitch` Hz. `timeMs` > 0 plays for that long, looping as
// needed; else `passes` passes. *channel -1 picks a free channel and
// receives the one taken; a given channel is stopped first. The channel
// stays prepared until StartPreparedChannels. 0, ERR_NOCHANNEL,
// ERR_CHANNELRANGE, ERR_OPENAUDIO, ERR_ALSAPCM, ERR_MEM.
int PlaySampleOnChannel(SamplePCM* pcm, ObjectID owner, int pitch, int volume, int panning,
                        std::int64_t timeMs, int passes, int* channel);
void StartPreparedChannels();
// Plays a music: a stream from its source's position (pass `pass` of
// `passes`) or a module from its current song position. `musicObject` is
// handed back to the owner hooks. 0 or the error of the start.
int PlayMusicOnChannel(MusicHandle* music, ObjectID owner, int passes, int pass, int volume, int* channel,
                       void* musicObject);
// Stops the channel playing `music`. With `pause` a stream keeps its place:
// *passOut receives the pass and *positionOut the frame it was at; without
// it the stream's position goes back to 0 and a module is rewound.
void HaltMusicChannel(MusicHandle* music, bool pause, int* passOut, std::int64_t* positionOut);

// Channel -1: every channel holding `pcm`.
void StopSamplePCM(const SamplePCM* pcm, int channel);
// -1 leaves a value as it is. Only the volume reaches a playing channel.
void SetSampleChannelAttrs(const SamplePCM* pcm, int pitch, int volume, int panning, int channel);
void SetMusicChannelVolume(const MusicHandle* music, int volume, int channel);
bool IsSamplePCMPlaying(const SamplePCM* pcm);
// Milliseconds since the current pass began and the passes completed, of
// the first channel holding `pcm`; false when none does.
bool GetSamplePlayTime(const SamplePCM* pcm, std::int64_t* ms, int* passes);

// Codes of ModulePosition.
enum ModulePositionCode : int { MODPOS_JUMP = 0, MODPOS_ROW = 1, MODPOS_POSITION = 2 };
// Row or song position of the playing module as heard; -1 when it does not
// play. A jump is recorded either way and taken at the next render.
int ModulePosition(MusicHandle* music, int code, int value);
// Moves a stream's source to `ms`.
void SeekMusicStream(SoundSource* source, std::int64_t ms);

// Whether the script handles "onsampleloop", "onsampleend", "onmusicend" or
// "onvideoend"; events of a kind without handler are not posted. Other
// names are ignored.
void SetSoundEventFlag(const char* name, int value);

}  // namespace qz
