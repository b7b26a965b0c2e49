// Inside the audio engine: the channel record, the engine's state and the
// output back-end the channels play through. Only src/sound/ includes this.
//
// Locks, always in this order: the channel mutex (script thread) -> the
// output mutex (the feeder's pass, opening and closing outputs) -> leaf
// locks (a stream thread's mutex, a custom stream's queue, a video ring's
// mutex, the feeder's acknowledgement lock, the event queue).
// The script thread changes a record only while it holds both of the first
// two, so the feeder sees whole records; words the feeder writes and the
// script thread reads without the output mutex are atomic.
//
// Nobody holds the output mutex or a ring's mutex across a call that can
// block: the feeder copies what it writes into a buffer of its own under the
// locks, makes its ALSA calls with them released, and takes them again to
// apply the result. A channel is closed by request: the closer marks it
// closing and, while the feeder is inside an ALSA call on it, waits a bounded
// time for the feeder to acknowledge; when that time runs out the closer
// leaves the PCM to the feeder, which closes it once its call returns.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/object_id.h"
#include "platform/linux/condevent.h"
#include "platform/linux/mutex.h"
#include "platform/linux/thread.h"
#include "sound/audio_engine.h"
#include "sound/protracker.h"
#include "sound/sound.h"
#include "sound/sound_source.h"

namespace qz {

enum ChannelKind : int {
  CHANNEL_FREE = 0,
  CHANNEL_SAMPLE_PREPARED = 1,
  CHANNEL_SAMPLE = 2,
  CHANNEL_MODULE = 3,
  CHANNEL_STREAM = 4,
  CHANNEL_VIDEO = 5,
  CHANNEL_MUSIC_SETUP = 6,
  CHANNEL_VIDEO_OPENED = 7,
  CHANNEL_FINISHED = 8,
};

// The double buffer of a streamed music and the thread that refills it:
// the thread fills one half while the feeder plays the other. A half is
// handed over through `ready` (release by the thread, acquire by the
// feeder), so the feeder never plays a half that is still being written.
struct StreamPlayback {
  SoundSource* source = nullptr;
  unsigned char* buffer = nullptr;  // two halves of framesPerHalf frames
  std::int64_t framesPerHalf = 0;
  int bytesPerFrame = 0;
  int passes = 1;
  int pass = 1;  // the pass the thread reads (ahead of what is heard)
  std::int64_t halfFrames[2] = {0, 0};
  std::atomic<int> ready[2] = {0, 0};
  std::atomic<int> lastHalf{-1};  // the half that holds the stream's end
  int fillHalf = 1;               // the thread's next half
  bool hasThread = false;
  ThreadHandle thread{};
  Mutex mutex;
  CondEvent* wake = nullptr;
  std::atomic<int> quit{0};
  // The feeder's side.
  int currentHalf = 0;
  bool wakePending = false;
};

// A loop event the feeder will post once the pass it names is heard.
struct DueLoopEvent {
  int channel;
  ObjectID owner;
  std::int64_t dueUs;
  std::uint32_t passMs;
  std::uint32_t pass;
};

// What an output holds and has not played yet, as the feeder last asked it
// and as it falls since. Where the output holds more than its buffer (a
// sound server), what leaves the buffer is heard a while later, gaps and
// all: a buffer that ran dry while a slow feeder wrote is heard as a gap
// that long, that much later. The looks draw the line of what left the
// buffer, and once something was heard, how long after it left; between
// looks what is heard follows that line. Until then (a sound server filling
// its share before anything is heard, a line too short) it falls at the
// pace it fell between earlier looks, so that a device that plays on while
// a slow feeder writes is not taken to hold what it played meanwhile, and
// one whose sound server fills its share is not taken to play. Nothing
// falls while the output stands still (`atUs` 0).
struct OutputDelay {
  std::int64_t frames = 0;  // at the last look
  std::int64_t atUs = 0;    // when (sound clock), 0 while it stands still
  double pace = 0;          // frames heard per frame of time, 0..1
  // The look the pace is measured from, and the frames written since.
  std::int64_t anchorFrames = 0, anchorUs = 0, written = 0;
  // Frames written since the output last stood still, and those of them
  // in its buffer at the last look (-1: it cannot tell).
  std::int64_t total = 0, buffered = -1;
  // The corners of the line (time, frames that had left the buffer, in
  // the count of `total`), oldest first, up to the last look.
  struct Corner {
    std::int64_t us, out;
  };
  static constexpr int kCorners = 128;
  Corner line[kCorners]{};
  int corners = 0;
  std::int64_t lateUs = -1;  // how long after leaving the buffer a frame is heard (-1: not known)

  // The output took `frames` frames.
  void Wrote(std::int64_t n) {
    written += n;
    total += n;
  }
  // The output holds `held` frames at `nowUs`, `inBuffer` of them in its
  // buffer (-1: it cannot tell); what it took since the last look it took
  // at `tookUs` (-1: just now).
  void Look(std::int64_t held, std::int64_t nowUs, int rate, std::int64_t inBuffer = -1,
            std::int64_t tookUs = -1);
  // The output holds `held` frames and plays nothing until the next look.
  void Stand(std::int64_t held);
  // Seconds before what it holds is heard, at `nowUs`.
  double Seconds(std::int64_t nowUs, int rate) const;

 private:
  void AddCorner(std::int64_t us, std::int64_t out, int rate);
  void Follow(std::int64_t held, std::int64_t nowUs, int rate, std::int64_t inBuffer, std::int64_t tookUs);
  // Frames that had left the buffer by `us` (false: before the line).
  bool OutBy(std::int64_t us, int rate, std::int64_t* out) const;
};

// The ring of a video's sound (kinds 5 and 7). The video's audio thread
// writes blocks at the write position; the feeder plays from the read
// position. Both positions and the fill move under the ring's mutex, which
// the feeder takes under the output mutex and the audio thread alone.
struct AudioRing {
  VideoAudioSource source{};
  int channel = -1;
  int bytesPerFrame = 4;
  std::int32_t blockBytes = 0;
  unsigned char* data = nullptr;   // kAudioRingBytes
  unsigned char* block = nullptr;  // the audio thread's read buffer
  std::mutex mutex;
  std::int32_t readPos = 0, writePos = 0;
  std::atomic<std::int64_t> fill{0};
  std::atomic<int> stopped{0};
  // Set and cleared under the mutex, so that no copy out of the ring starts
  // after a hold is set. `holdDone` tells that the output has let go of
  // what it held of the ring's sound (ALSA: dropped from the device and put
  // back into the ring).
  std::atomic<int> held{0};
  std::atomic<int> holdDone{0};
  // Under the mutex, so that a reader takes them together with the fill:
  // what the output holds and has not played yet, and where the source
  // stood when it put in the ring's last bytes.
  OutputDelay delay;
  VideoAudioTime sourceTime;
  // Bytes before the read position that were read since the last flush and
  // not yet written over (under the mutex): what a hold can put back.
  std::int64_t history = 0;
  // Counts flushes (under the mutex): a read position the feeder worked out
  // before a flush is not applied after it.
  std::uint32_t flushes = 0;
  int rate = 0;
  bool first = true;  // the audio thread's
};

struct Channel {
  SamplePCM* pcm = nullptr;
  MusicHandle* music = nullptr;
  void* musicObject = nullptr;
  std::atomic<int> kind{CHANNEL_FREE};
  int oldKind = CHANNEL_FREE;
  ObjectID owner{};
  int passes = 1;
  std::atomic<int> pass{1};
  std::int64_t lastFrames = 0;
  std::int64_t lastMs = 0;
  std::int64_t passMs = 0;
  std::int64_t passFrames = 0;  // frames of one whole pass
  std::atomic<std::int64_t> position{0};
  std::atomic<int> volume{64};
  bool firstWrite = true;
  std::atomic<std::int64_t> passStartUs{0};
  std::atomic<int> finished{0};
  int format = SOUNDFMT_S16_STEREO;
  std::uint32_t flags = SOUNDFLAG_SIGNED;
  int rate = 0;
  int pitch = 0;
  int panning = 128;
  // Output words.
  snd_pcm_t* handle = nullptr;
  std::int64_t bufferFrames = 0;
  std::int64_t handOverUs = 0;
  std::int64_t startUs = 0;  // when the first data went out
  // Closing by request: `closing` (under the output mutex) stops the feeder
  // from starting anything more on the channel; `inCall` is set while the
  // feeder makes an ALSA call on the channel's PCM with the output mutex
  // released, and cleared (under the feeder's acknowledgement lock) when it
  // is back.
  int closing = 0;
  std::atomic<int> inCall{0};
  // The device is paused (a held video ring) and keeps what it holds.
  bool devicePaused = false;
  // Module channels: the private copy that renders, its ring of rendered
  // frames, and how far the script's module has been advanced.
  ProtrackerModule* playModule = nullptr;
  std::int16_t* render = nullptr;
  std::int64_t advanced = 0;
  StreamPlayback* stream = nullptr;
  // Video sound. Atomic: an adapter's thread reads it, without a lock, from
  // the moment the channel is opened, before the ring exists.
  std::atomic<AudioRing*> ring{nullptr};
  // Audio-adapter words: the adapter's channel id, and when a channel
  // whose data all went out may be retired (0: not finished that way). The
  // id is freed by the script thread or by a video's thread that gives its
  // channel back, and handed to the adapter only under `adapterMutex` (a
  // leaf lock), so no call names an id that was freed.
  std::atomic<intptr_t> adapterId{0};
  std::mutex adapterMutex;
  std::atomic<std::int64_t> endUs{0};
  // The script's module, which an adapter's thread renders, is read and
  // jumped under this lock (a leaf lock).
  std::mutex moduleMutex;
};

constexpr std::int64_t kModuleRingFrames = 48000;

// The output back-end the channels play through.
struct ChannelOutput {
  int (*start)();
  void (*stop)();
  // Opens the output of a prepared sample channel.
  int (*openSample)(Channel* channel, int index);
  // Starts a music channel (kind 6) and makes it a module or stream channel.
  int (*playModule)(Channel* channel, int index);
  int (*playStream)(Channel* channel, int index);
  // Opens the output of a video's channel (kind 7) at its format and rate.
  int (*openVideo)(Channel* channel, int index);
  // Releases the output of a channel; pausing streams keep their place.
  // Called with the channel mutex held and the output mutex not held; it
  // returns within a bounded time, once the output no longer uses the
  // record (ALSA: the feeder has acknowledged or been handed the PCM; an
  // adapter: its FreeAudioChannel has returned).
  void (*close)(Channel* channel, int index);
  // Tells the output that a channel has started playing.
  void (*wake)();
  // Lets go of the output of a video channel whose sound has all been heard
  // (the ring is stopped): on the video's thread, no lock held. Returns once
  // the output no longer uses the channel (or a bounded time has passed),
  // the record then finished, for the reaper to free.
  void (*endVideo)(Channel* channel, AudioRing* ring);
  // Whether the output holds sound of a ring that it has taken but not yet
  // played: a hold is then done only once the output has given it back
  // (AudioRing::holdDone).
  bool holdsTakenSound;
  // Hands a playing channel's changed volume, panning or pitch (-1: not
  // changed) to the output; null when the output plays none of them. Called
  // with the channel mutex held, not the output mutex.
  void (*attributes)(Channel* channel, int index, int volume, int panning, int pitch);
};

struct AudioEngine {
  std::unique_ptr<Channel[]> channels;
  int count = 0;
  bool started = false;
  bool locksReady = false;
  Mutex channelMutex;
  Mutex outputMutex;
  const ChannelOutput* output = nullptr;
  char sampleDevice[256] = "default";
  AudioOwnerHooks hooks{};
  std::atomic<int> flagSampleLoop{0}, flagSampleEnd{0}, flagMusicEnd{0}, flagVideoEnd{0};
};

AudioEngine& Engine();

// Takes a channel for `owner` (*channel -1: the first free one; a busy
// given one is stopped first) and clears it to `kind`: 0, ERR_NOCHANNEL,
// ERR_CHANNELRANGE. The caller holds the channel mutex.
int AllocChannel(AudioEngine& e, int kind, ObjectID owner, int* channel);
// Closes the channel's output and clears its record (channel mutex held).
void ReleaseChannel(AudioEngine& e, int index);

// Clears a record to its free state (the caller holds both mutexes).
void ClearChannel(Channel* channel);

// The ALSA back-end and the audio-adapter back-end.
extern const ChannelOutput kAlsaOutput;
extern const ChannelOutput kAdapterOutput;
// Stream threads (both back-ends).
int StartStreamPlayback(Channel* channel, int index);
// Stops and joins the stream thread and frees the double buffer.
void StopStreamPlayback(StreamPlayback* stream);
// Delivers a wake to the channel's stream thread without blocking: false
// when its mutex was busy.
bool WakeStreamThread(StreamPlayback* stream);

}  // namespace qz
