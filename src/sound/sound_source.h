// Sound sources: open, readable streams of PCM frames. A source is a sound
// file read by a built-in reader (IFF 8SVX, IFF 16SV, RIFF WAVE), a
// Protracker module waiting to be loaded whole, or a custom stream that the
// script fills block by block. This header also loads whole files into
// sample memory and opens musics (streams or modules).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/linux/mutex.h"
#include "platform/linux/systime.h"
#include "runtime/runtime_lists.h"
#include "runtime/vfs.h"
#include "sound/sound_format.h"

namespace qz {

struct ProtrackerModule;

enum SourceType : int {
  SOURCE_8SVX = 1,
  SOURCE_16SV = 2,
  SOURCE_WAVE = 3,
  SOURCE_NATIVE = 4,
  SOURCE_PLUGIN = 5,
  SOURCE_CUSTOM = 6,
  SOURCE_PROTRACKER = 8,
};

// One queued block of a custom stream; the frames follow the record in the
// same allocation. No data marks the end of the stream.
struct StreamBuffer {
  ExecNode node;
  unsigned char* data;
  std::int64_t size;                  // bytes
  std::atomic<std::int64_t> readPos;  // frames; only the reader moves it
  std::int64_t frames;
  std::atomic<std::uint32_t> done;  // set by the reader (release)
};

struct CustomStream {
  void* scriptState;
  Mutex queueMutex;
  ExecList queue;  // of StreamBuffer
  int rate;
  int bits;
  int channels;
  int bytesPerFrame;
  int format;
  std::int64_t queuedSoFar;  // frames appended since the last stop
  std::uint32_t refill;      // set when the stream was stopped
};

struct SoundSource {
  VfsHandle* file;  // built-in readers and modules
  int bits;
  int bytesPerFrame;
  int channels;
  std::uint32_t flags;  // SoundFormatFlags
  int rate;
  std::int64_t size;      // bytes; -1 without a fixed length
  std::int64_t frames;    // -1 without a fixed length
  std::int64_t position;  // next frame to read
  std::int64_t lastBytes;
  std::int64_t lastFrames;
  int type;     // SourceType
  int format;   // SoundFormatCode
  int bitRate;  // kbit/s when the reader knows it
  SysTime seekBase;
  std::int64_t playStartUs;  // 0 when not playing
  std::int64_t playedMs;
  int streamFlag;
  int seekable;
  int subsongs;
  // Built-in readers: where the first sample byte lies, where the second
  // channel's data of a stereo IFF file begin (relative to it), and the
  // buffer that de-interleaves those files.
  std::int64_t dataStart;
  std::int64_t rightOffset;
  unsigned char* conversion;
  std::int64_t conversionSize;
  // Stereo IFF files read ahead: frames [planarFirst, planarFirst +
  // planarCount) of both channels are in `conversion`, the left ones first
  // and the right ones planarRoom frames later.
  std::int64_t planarFirst;
  std::int64_t planarCount;
  std::int64_t planarRoom;
  // Where the built-in reader's last read left the file (-1: unknown): a
  // read that goes on from there needs no seek, which would make the file
  // layer drop its buffer and read the same bytes again.
  std::int64_t fileAt;
  CustomStream* custom;
  void* plugin;        // the QzPluginInfo of a plug-in stream
  void* pluginStream;  // that plug-in's stream handle
};

// Opens `name` (a file-layer name) for reading PCM: the sound plug-ins the
// loader list admits (the first stream one opens ends the search, whatever
// its bit size: the source's format is then -1 unless it is 8 or 16), then
// the built-in readers when the list admits "inbuilt", else the platform's
// native loader, which has nothing to offer here. 0, ERR_READFILE or
// ERR_OPENSOUND2 (the file part of the name as detail), ERR_MEM. *loaderId
// is 0 for the built-in readers.
int OpenSoundSource(const char* name, const char* loaderList, const char* adapter, int subsong,
                    int streamFlag, SoundSource** out, void** loaderId);
void CloseSoundSource(SoundSource* source);
const char* SourceFormatName(const SoundSource* source);
// Moves the position; a frame past the end leaves a file reader where it was.
void SeekSource(SoundSource* source, std::int64_t frame);
// Up to `frames` frames into `buffer`; *end (may be null) is set to 1 when the
// source ran out. Returns the frames delivered.
std::int64_t ReadSourceFrames(SoundSource* source, void* buffer, std::int64_t frames, int* end);

// Source attribute codes of GetStreamAttr.
enum StreamAttr : int {
  STREAMATTR_DURATION = 0,
  STREAMATTR_POSITION = 1,
  STREAMATTR_FORMATNAME = 2,
  STREAMATTR_FORMAT = 3,
  STREAMATTR_RATE = 4,
  STREAMATTR_BITRATE = 5,
};
// Numbers of a source; -1 for codes without a number.
std::int64_t GetSourceAttr(const SoundSource* source, int code);
// Milliseconds into the source: its seek base, plus the time played since
// the play started, within one pass when the length is known.
std::int64_t SourcePositionMs(const SoundSource* source);

// A whole file's frames in one MemAlloc block.
struct SamplePCM {
  unsigned char* data;
  std::int64_t size;  // bytes
  int rate;
  int format;
  std::uint32_t flags;
  void* loaderId;
};
// 0, ERR_STREAMASSAMPLE (no fixed length or not PCM), ERR_8OR16BITONLY,
// ERR_MEM or an open error.
int LoadSamplePCM(const char* name, const char* loaderList, const char* adapter, SamplePCM* out);
void FreeSamplePCM(SamplePCM* pcm);
// "Unknown" when the file does not open.
const char* GetSoundFormatName(const char* name, const char* loaderList, const char* adapter);

// A music: a source (kind 1) or a Protracker module rendering at 48000 Hz
// (kind 2), which keeps the file image it points into.
enum MusicKind : int { MUSIC_STREAM = 1, MUSIC_MODULE = 2 };
struct MusicHandle {
  int kind;
  SoundSource* source;
  ProtrackerModule* module;
  unsigned char* image;  // the module's file image
  std::int64_t imageSize;
  int seekable;
  int subsongs;
  void* loaderId;
};
// 0, an open error, or ERR_8OR16BITONLY for a stream of another bit size.
int OpenMusicStream(const char* name, const char* loaderList, const char* adapter, int subsong,
                    MusicHandle* out);
void CloseMusicStream(MusicHandle* music);

// Custom streams fed by the script. Format codes 2..5.
int CreateCustomStream(void* scriptState, int rate, int format, SoundSource** out);
// Queues `frames` frames (copied; data null with end set queues the end of
// the stream). Finished blocks at the head are freed first. 0 or ERR_MEM.
int QueueStreamFrames(SoundSource* source, const void* data, std::int64_t frames, bool end);
// Frees every block and resets the count of queued frames (a stop).
void ClearCustomStream(SoundSource* source);
// Frames queued and not yet read.
std::int64_t CustomStreamQueuedFrames(SoundSource* source);

}  // namespace qz
