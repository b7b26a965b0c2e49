// The video playback engine: one VideoPlayer per open video. It reads the
// file through a video reader, and while the video plays it runs its
// threads (decoder, video server, refresh, and the audio server with
// sound) that read packets, decode and time pictures against the master
// clock and hand each picture to the script thread as a pending refresh of
// its display. Every public operation runs on the script thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/object_id.h"
#include "media/video_reader.h"

namespace qz {

struct Display;
struct Task;
struct VideoPlayer;

// The clock the engine reads "system time" from: the monotonic clock, or a
// test's own. WaitUntil waits on `cv` until it is notified or the clock
// reaches `deadline` (seconds on this clock).
struct VideoClock {
  virtual ~VideoClock() = default;
  virtual double Now() = 0;
  virtual void Sleep(double seconds) = 0;
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         double deadline) = 0;
};
VideoClock* SystemVideoClock();

// Test seams: the clock of players opened from now on (null: the system
// clock); the task starter (null: CreateTask); an extra reader tried before
// the built-in ones (null: none).
void SetVideoClock(VideoClock* clock);
using VideoTaskCreator = Task* (*)(const char* name, void* (*entry)(void*), void* data, std::uint32_t flags,
                                   std::uint32_t stackSize, int priority);
void SetVideoTaskCreator(VideoTaskCreator creator);
void SetVideoTestReader(const VideoReaderOps* ops);

struct VideoOpenResult {
  VideoPlayer* player = nullptr;
  std::int32_t width = 0, height = 0;
  std::uint32_t durationMs = 0;
  bool seekable = false;
};
// Opens `file` through the loader order; ERR_LOADVIDEO (file as detail),
// ERR_MEM.
int OpenVideoPlayer(const char* file, const char* loaderList, const char* adapterList, VideoOpenResult* out);
void CloseVideoPlayer(VideoPlayer* player);

struct VideoStart {
  ObjectID videoId{};
  Display* display = nullptr;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  int volume = 64;
  bool smooth = false;
  int channel = -1;  // 0-based, -1 any
  // The pictures go to the layer that shows the video (whole frames,
  // through the layer sink) instead of onto the display at x, y.
  bool layer = false;
};
// Starts the threads; ERR_MEM, ERR_SEEKRANGE, ERR_THREAD.
int StartVideoPlayback(VideoPlayer* player, const VideoStart& start);
// Ends the threads and rewinds the reader; the display is kept unless
// `forgetDisplay`.
void StopPlayerThreads(VideoPlayer* player, bool forgetDisplay);
void PauseVideoPlayback(VideoPlayer* player);
void ResumeVideoPlayback(VideoPlayer* player);
// Seeks to `ms`: a playing video through its decoder thread, a paused or
// ended one at once (showing the new picture), a stopped one from its next
// start. ERR_SEEKRANGE when the reader cannot go there.
int SeekVideoPlayer(VideoPlayer* player, std::int64_t ms);
// A new window rectangle; ERR_MEM when the pictures cannot be made at the
// new size (the old size stays).
int MoveSizeVideoPlayer(VideoPlayer* player, std::int32_t x, std::int32_t y, std::int32_t width,
                        std::int32_t height, bool smooth);
void SetVideoPlayerVolume(VideoPlayer* player, int volume);

// The position in milliseconds.
std::int64_t GetVideoPosition(VideoPlayer* player);
std::int64_t GetVideoFrameCount(VideoPlayer* player);
const char* GetVideoFormatName(VideoPlayer* player);
// "inbuilt" or the name of the plug-in that reads the file.
const char* GetVideoLoaderName(VideoPlayer* player);
// True once the refresh thread saw the last picture shown (state "ended").
bool VideoPlayerEnded(VideoPlayer* player);
Display* VideoPlayerDisplay(VideoPlayer* player);

// Where the pictures of a video shown by a layer go: the display's drain
// hands each one, made into a bitmap, to `sink` on the script thread; the
// request's owner is the player. Null: such pictures are dropped.
struct PendingRefresh;
struct VmState;
void SetVideoLayerSink(void (*sink)(VmState* state, Display* display, PendingRefresh* request));

// Called by the refresh thread when the video ends; the library sets the
// video's state. Null: nothing.
void SetVideoEndHook(void (*hook)(VideoPlayer* player));

// Tests: called on the refresh thread for every picture shown (its pts and
// frame index). Null: nothing.
void SetVideoShowHook(void (*hook)(VideoPlayer* player, double pts, int frameIndex));

// Holds (or lets go on) the drawing of the pictures while the display's
// window is made again; the video plays on meanwhile. `displayWidth` and
// `displayHeight` (letting go) are the display's size then.
void SuspendVideoDrawing(VideoPlayer* player, bool suspend, std::int32_t displayWidth,
                         std::int32_t displayHeight);

// The script thread draws the picture last shown again (a paused or ended
// video whose display was redrawn).
void RepaintVideoPlayer(VideoPlayer* player);

// Frame grab: ARGB words 0xAARRGGBB of frame size, owned by the player
// until the next grab or close. Mode 0: `position` is a 0-based frame
// number; mode 1: milliseconds, decoding `accuracy` + 1 pictures past it.
// ERR_MEM, ERR_SEEKRANGE, ERR_VIDEOFRAME.
int GrabVideoFrame(VideoPlayer* player, std::int64_t position, int mode, int accuracy, bool keepReader,
                   const std::uint32_t** pixels, std::int32_t* width, std::int32_t* height);

// Writes the video out from its start, each picture also shown on
// `display` (may be null) at x, y: with a base name the pictures as
// "<base><n>.<extension>" in image format `format` and the sound as
// "<base>.wav". After each packet `pass` (may be null) runs one pass of the
// event loop; a non-zero result ends the dump with that code. ERR_MEM,
// ERR_WRITEFILE, ERR_WRITE, the picture writer's errors.
int DumpVideoPlayer(VideoPlayer* player, Display* display, std::int32_t x, std::int32_t y,
                    const char* baseName, int format, const char* extension, int (*pass)(void* context),
                    void* context);

// The pictures a player's reader decoded and how many times it was
// rewound (tests).
std::uint32_t VideoReaderRewinds(VideoPlayer* player);

}  // namespace qz
