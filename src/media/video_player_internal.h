// The VideoPlayer record, shared by the engine (video_player.cpp), its
// pictures (video_picture.cpp) and grab and dump (video_grab.cpp).
//
// Locks, in this order: the sound decode mutex (calls into the reader by
// the audio thread or by a seek of an idle video), the slot mutex (slots,
// picture clock, conversion; the slot a picture is shown from is read under
// it too), the drawing mutex (drawing, position), then the display's
// refresh mutex. The picture queue mutex comes after the slot mutex and is
// never held while the slot or drawing mutex is taken; the packet queue
// mutexes are leaves. No lock is held across an X call, a join or a wait
// for another thread: a draw copies the picture under the drawing mutex
// and blits or wakes the event loop after it (FinishVideoDraw), and the
// audio thread only tries the sound decode mutex. Words another thread
// reads are atomics.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "media/video_player.h"
#include "sound/sound.h"
#include "raster/transform.h"

namespace qz {

struct PendingRefresh;

struct PacketNode {
  QzVideoPacket packet;  // data null: a flush mark
};

struct PacketQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<PacketNode> nodes;
  std::int64_t bytes = 0;
  bool endOfStream = false;
};

struct PictureSlot {
  std::uint32_t* pixels = nullptr;  // A,R,G,B bytes; rows of rowLength pixels
  std::int32_t rowLength = 0;
  double due = 0, pts = 0;
  std::int32_t frameIndex = 0;
};

struct VideoPlayer {
  const VideoReaderOps* ops = nullptr;
  void* reader = nullptr;
  const void* loaderId = nullptr;  // kLoaderInbuilt or the plug-in that reads the file
  VideoClock* clock = nullptr;
  std::int32_t frameWidth = 0, frameHeight = 0;
  std::uint32_t durationMs = 0;
  int channels = 0, rate = 0;
  bool packed = false, seekable = false, noSound = true, seekByUnits = false;
  std::uint32_t unitsPerSecond = 0;
  std::int64_t totalUnits = -1;
  double frameDuration = 0;

  // What StartVideoPlayback was given.
  Display* display = nullptr;
  ObjectID videoId{};
  std::atomic<std::int32_t> x{0}, y{0};
  std::int32_t targetWidth = 0, targetHeight = 0;  // under the slot mutex
  std::atomic<std::int32_t> displayWidth{0}, displayHeight{0};
  bool layer = false;  // the pictures go to a layer (VideoStart::layer)
  bool smooth = false;
  int volume = 64;

  PacketQueue soundQueue, pictureQueue;

  // Video server state (the server thread; reset under the slot mutex).
  double frameTimer = 0, lastPts = -10000.0, lastDelay = 0, skipCounter = 0;
  std::atomic<double> skipRatio{1.0};
  std::atomic<double> pictureClock{0};
  // The end of the sound decoded so far; the audio thread hands it to the
  // ring with every block, and the master clock reads it from there.
  std::atomic<double> soundClock{0};
  std::atomic<double> frozenClock{0};
  std::atomic<double> clockOffset{0};
  std::atomic<std::int32_t> currentFrame{-1};
  void* planes[3] = {};
  std::int32_t pitches[3] = {};
  std::uint32_t* decodeBuffer = nullptr;  // packed pictures, frame height x (frame width + 64)

  // The picture queue.
  std::mutex queueMutex;
  std::condition_variable queueCv;
  PictureSlot slots[2];
  int queued = 0, readIndex = 0, writeIndex = 0;
  // Moves on whenever the queue is emptied (a seek, a resize): a picture
  // taken before belongs to no slot any more.
  std::atomic<std::uint32_t> queueEpoch{0};
  std::atomic<bool> refreshBusy{false};
  std::atomic<bool> serverHolding{false};  // the server has a picture not yet queued
  std::atomic<int> waitCounter{0};

  std::mutex slotMutex, drawMutex;
  ScaleTables serverScale, scriptScale;  // the server thread's (slots) and the script thread's

  Task* tasks[4] = {};  // server, audio, decoder, refresh
  std::atomic<bool> stopping{false};

  // Pause, resume, seek and end.
  std::atomic<bool> pauseRequest{false}, paused{false}, resumePending{false};
  std::atomic<int> pauseAcks{0};  // bits: 1 server, 2 refresh, 4 decoder
  std::uint32_t* pauseBuffer = nullptr;
  std::int32_t pauseRowLength = 0;
  std::atomic<bool> seekRequest{false};
  std::atomic<int> seekGeneration{0};  // seeks done while paused or ended
  std::atomic<std::int64_t> seekTarget{0};
  std::atomic<bool> endOfStream{false}, ended{false};
  std::atomic<std::int64_t> endPositionMs{0};
  std::atomic<int> lastShown{-1};      // the slot on screen
  std::uint32_t* shownCopy = nullptr;  // the picture on screen while paused or ended
  std::int32_t shownRowLength = 0, shownWidth = 0, shownHeight = 0;
  // When a picture was last shown (a pause does not count), and when the
  // pause began: the refresh thread reads the first, a resume moves it.
  std::atomic<double> lastDisplayTime{0};
  double pausedAt = 0;
  bool pausedSeek = false;
  std::int64_t pausedSeekMs = 0;
  std::atomic<bool> drawingSuspended{false};

  // Stopped state.
  std::int64_t positionAtStop = 0;
  bool startPending = false;
  std::int64_t startPositionMs = 0;
  bool readerMoved = false;
  std::uint32_t rewinds = 0;
  std::uint32_t* grabBuffer = nullptr;  // decoded, frame height x (frame width + 64)
  std::uint32_t* grabPixels = nullptr;  // the grab's result, 0xAARRGGBB
  std::int64_t grabCounter = 0;

  // Sound. `noSound` is set for each playback: the file has none, or the
  // sound engine is off.
  bool fileHasSound = false;
  AudioRing* ring = nullptr;
  int audioChannel = -1;
  // Sound decode state (the audio thread's, reset while it is stopped).
  QzVideoPacket soundPacket{};
  bool soundPacketLive = false;
  std::int16_t* soundBuffer = nullptr;  // kSoundBufferBytes
  std::uint32_t soundRead = 0, soundBytes = 0;
  std::uint32_t soundDone = 0;                    // the live packet's done word
  std::atomic<std::int64_t> undeliveredBytes{0};  // decoded, not yet handed out
  std::atomic<bool> soundReset{false};            // a seek while paused or ended
  std::atomic<bool> soundAtEnd{false};            // the audio thread met the end of stream
  std::atomic<bool> soundPlayedOut{false};        // and everything decoded was heard
  // Held by the audio thread while it calls the reader, and by a seek of a
  // paused or ended video (whose other threads idle) while it does.
  std::mutex soundDecodeMutex;
};

inline constexpr std::uint32_t kSoundBufferBytes = 262144;

// Sound (video_audio.cpp).
// Opens the channel and the ring of a playback with sound; 0 with
// `noSound` set when the sound engine is off, else the channel's error.
int StartVideoSound(VideoPlayer* player, int channel, int volume);
// Frees the ring and the channel once the audio thread is gone.
void StopVideoSound(VideoPlayer* player);
// The audio thread: keeps the ring filled until the player stops.
void* VideoAudioThread(void* task);

// Pictures (video_picture.cpp).
// Converts the player's decoded picture into `slot` at the target size.
void ConvertToPictureSlot(PictureSlot* slot, VideoPlayer* player);
// The planar YUV picture the reader decoded last, as A,R,G,B bytes of frame
// size in rows of `rowLength` words.
void YuvPictureToPixels(const VideoPlayer* player, std::uint32_t* out, std::int32_t rowLength);
// What a draw leaves for after the drawing mutex: a picture to show at
// once, or the event loop to wake.
struct VideoDraw {
  PendingRefresh* direct = nullptr;
  bool wake = false;
};
// With the drawing mutex held: copies the part of one picture that shows,
// and queues it for the display (refresh thread) or, with `direct`, keeps
// it for FinishVideoDraw to show at once (script thread).
VideoDraw DrawVideoPicture(VideoPlayer* player, const std::uint32_t* pixels, std::int32_t rowLength,
                           std::int32_t width, std::int32_t height, bool direct);
// With no player lock held: the slow half of a draw (the blit, an X call,
// or the wake-up of the event loop).
void FinishVideoDraw(VideoPlayer* player, VideoDraw draw);
// Scales A,R,G,B pixels (row lengths in pixels) with the caller's tables.
void ScaleVideoPixels(const std::uint32_t* source, std::int32_t width, std::int32_t height,
                      std::int32_t rowLength, std::uint32_t* target, std::int32_t targetWidth,
                      std::int32_t targetHeight, std::int32_t targetRowLength, bool smooth,
                      ScaleTables* tables);
// Frees and makes the slot buffers at the target size; false on ERR_MEM.
bool AllocatePictureSlots(VideoPlayer* player);
void FreePictureSlots(VideoPlayer* player);
// Drops the player's pictures still waiting for the script thread.
void DropVideoRefreshes(VideoPlayer* player);

// Engine helpers the pictures, the sound and the grab use (video_player.cpp).
// Takes the next packet of `queue`: 0, -1 when the player stops, -2 at end
// of stream (with `endAware`). A waiting taker acknowledges a pause with
// the bit `ack` (0: none).
int TakeVideoPacket(VideoPlayer* player, PacketQueue* queue, bool endAware, QzVideoPacket* out, int ack);
// A thread of a paused video (past the pause hand-shake) waits here, after
// acknowledging the pause with `ack` (0: none), until resume or stop wake
// it; with `sound`, a seek of the paused video wakes it too.
void IdleWhilePaused(VideoPlayer* player, int ack, bool sound = false);
// The audio thread of a video whose sound has played out waits here until
// a stop or a seek.
void IdleAfterEnd(VideoPlayer* player);
// Wakes the threads waiting in the two above.
void WakeVideoThreads(VideoPlayer* player);
// Rewinds the reader to 0 and flushes its decoders.
void RewindVideoReader(VideoPlayer* player);
// Decodes the packet's picture into the player's decode planes; 0 or the
// reader's error.
// Packed pictures go to `packedTarget` (frame height rows of frame width +
// 64 pixels).
int DecodeVideoPicture(VideoPlayer* player, QzVideoPacket* packet, QzVideoPicture* picture,
                       std::uint32_t* packedTarget);

}  // namespace qz
