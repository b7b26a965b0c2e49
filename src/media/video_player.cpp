// The video playback engine: opening through the loader order, the
// decoder, video server and refresh threads, pause, resume, seek, stop and
// the position.
#include "media/video_player.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/pictures.h"
#include "media/video_player_internal.h"
#include "media/video_timing.h"
#include "platform/linux/systime.h"
#include "platform/linux/task.h"
#include "loaders/loader_lists.h"
#include "runtime/errors.h"
#include "scene/display_record.h"

namespace qz {

namespace {

// How often a thread of a paused (or finished) video looks up on its own;
// resume, seek and stop wake it at once.
constexpr auto kIdleWake = std::chrono::milliseconds(250);

class MonotonicClock final : public VideoClock {
 public:
  double Now() override {
    SysTime t;
    GetMonotonicTime(&t);
    return static_cast<double>(t.seconds) + static_cast<double>(t.micros) / 1e6;
  }
  void Sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double deadline) override {
    const double left = deadline - Now();
    if (left > 0) cv.wait_for(lock, std::chrono::duration<double>(left));
  }
};

VideoClock* g_clock = nullptr;
VideoTaskCreator g_taskCreator = nullptr;
const VideoReaderOps* g_testReader = nullptr;
void (*g_endHook)(VideoPlayer*) = nullptr;
void (*g_showHook)(VideoPlayer*, double, int) = nullptr;

constexpr std::int64_t kSoundQueueLimit = 81920;
constexpr std::int64_t kPictureQueueLimit = 1310720;
constexpr double kPoll = 0.010;

enum PauseAck : int { kAckServer = 1, kAckRefresh = 2, kAckDecoder = 4, kAckAll = 7 };

double Now(VideoPlayer* p) { return p->clock->Now(); }

// ---- packet queues

void PushPacket(PacketQueue* q, const QzVideoPacket& packet) {
  std::lock_guard<std::mutex> lock(q->mutex);
  q->nodes.push_back(PacketNode{packet});
  q->bytes += packet.size;
  q->cv.notify_all();
}

// The packets go back to the reader after the queue's mutex is let go.
void EmptyQueue(VideoPlayer* p, PacketQueue* q) {
  std::deque<PacketNode> taken;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    taken.swap(q->nodes);
    q->bytes = 0;
    q->endOfStream = false;
  }
  for (PacketNode& n : taken)
    if (n.packet.data) p->ops->freePacket(p->reader, &n.packet);
}

std::int64_t QueuedBytes(PacketQueue* q) {
  std::lock_guard<std::mutex> lock(q->mutex);
  return q->bytes;
}

bool QueueEmpty(PacketQueue* q) {
  std::lock_guard<std::mutex> lock(q->mutex);
  return q->nodes.empty();
}

void SignalQueue(PacketQueue* q) {
  std::lock_guard<std::mutex> lock(q->mutex);
  q->cv.notify_all();
}

void SetQueueEnd(PacketQueue* q) {
  std::lock_guard<std::mutex> lock(q->mutex);
  q->endOfStream = true;
  q->cv.notify_all();
}

// ---- state resets

void ResetServerTiming(VideoPlayer* p) {
  p->frameTimer = Now(p);
  p->lastPts = -10000.0;
  p->lastDelay = 0;
  p->skipRatio.store(1.0);
  p->skipCounter = 0;
  p->currentFrame.store(-1);
}

// With the queue mutex held.
void ResetPictureQueue(VideoPlayer* p) {
  p->queued = p->readIndex = p->writeIndex = 0;
  p->queueEpoch.fetch_add(1);
  p->queueCv.notify_all();
}

void EmptyPictureQueue(VideoPlayer* p) {
  std::lock_guard<std::mutex> lock(p->queueMutex);
  ResetPictureQueue(p);
}

double MasterClockOf(VideoPlayer* p) {
  MasterClockInputs in{};
  in.sound = !p->noSound;
  in.paused = p->paused.load();
  in.now = Now(p);
  in.frozenClock = p->frozenClock.load();
  in.clockOffset = p->clockOffset.load();
  // Taken together: a fill of now with a delay of earlier would count
  // what was written since in neither or in both.
  const AudioRingTiming timing = GetAudioRingTiming(p->ring);
  in.soundClock = timing.source.clock;
  in.undeliveredBytes = timing.source.pendingBytes;
  in.ringBytes = timing.ringBytes;
  in.deviceDelay = timing.deviceDelay;
  in.channels = p->channels;
  in.rate = p->rate;
  return MasterClock(in);
}

// Copies the slot on screen, so that a paused or ended video can draw it
// again after the slots were reused or resized.
void KeepShownPicture(VideoPlayer* p) {
  std::lock_guard<std::mutex> lock(p->slotMutex);
  const int shown = p->lastShown.load();
  if (shown < 0 || !p->slots[shown].pixels) return;
  const std::size_t n = static_cast<std::size_t>(p->targetHeight) * p->slots[shown].rowLength;
  MemFree(p->shownCopy);
  p->shownCopy = static_cast<std::uint32_t*>(MemAlloc(n * 4, 0));
  if (!p->shownCopy) return;
  std::memcpy(p->shownCopy, p->slots[shown].pixels, n * 4);
  p->shownRowLength = p->slots[shown].rowLength;
  p->shownWidth = p->targetWidth;
  p->shownHeight = p->targetHeight;
}

// ---- threads

void* DecoderThread(void* arg) {
  Task* task = TaskFromArg(arg);
  auto* p = static_cast<VideoPlayer*>(GetTaskUserData(task));
  SignalTaskReady(task);
  while (!p->stopping.load()) {
    if (p->seekRequest.load() && !p->paused.load()) {
      const std::int64_t target = p->seekTarget.load();
      p->ops->seek(p->reader, target, p->seekByUnits ? 1 : 0);
      EmptyQueue(p, &p->soundQueue);
      EmptyQueue(p, &p->pictureQueue);
      if (!p->noSound) PushPacket(&p->soundQueue, QzVideoPacket{});
      PushPacket(&p->pictureQueue, QzVideoPacket{});
      p->endOfStream.store(false);
      p->seekRequest.store(false);
    }
    const bool room = QueuedBytes(&p->soundQueue) <= kSoundQueueLimit &&
                      QueuedBytes(&p->pictureQueue) <= kPictureQueueLimit;
    if (room && !p->endOfStream.load() && !p->pauseRequest.load() && !p->paused.load()) {
      QzVideoPacket packet{};
      const int r = p->ops->readPacket(p->reader, &packet);
      if (r == -1) {
        p->endOfStream.store(true);
      } else if (r == 0 && packet.data) {
        if (packet.audio) {
          if (p->noSound)
            p->ops->freePacket(p->reader, &packet);
          else
            PushPacket(&p->soundQueue, packet);
        } else {
          PushPacket(&p->pictureQueue, packet);
        }
      }
      continue;
    }
    if (p->endOfStream.load()) {
      SetQueueEnd(&p->pictureQueue);
      if (!p->noSound) SetQueueEnd(&p->soundQueue);
    }
    if (p->paused.load() && !p->pauseRequest.load()) {
      IdleWhilePaused(p, kAckDecoder);
      continue;
    }
    if (p->pauseRequest.load()) p->pauseAcks.fetch_or(kAckDecoder);
    p->clock->Sleep(kPoll);
  }
  return nullptr;
}

// Waits until the picture queue has room; false when the player stops.
// The server is idle while it waits: it acknowledges a pause, and keeps
// waiting until the pause is over.
bool WaitForRoom(VideoPlayer* p) {
  std::unique_lock<std::mutex> lock(p->queueMutex);
  while (p->queued >= 2 || p->paused.load() || p->pauseRequest.load()) {
    if (p->stopping.load()) return false;
    // Resumed, and waiting only for the refresh thread to show a picture,
    // which may be due much later: a resume need not wait for that.
    if (!p->paused.load() && !p->pauseRequest.load()) p->resumePending.store(false);
    if (p->paused.load() || p->pauseRequest.load()) p->pauseAcks.fetch_or(kAckServer);
    if (p->paused.load() && !p->pauseRequest.load())
      p->queueCv.wait_for(lock, kIdleWake);
    else
      p->queueCv.wait_for(lock, std::chrono::milliseconds(10));
  }
  return !p->stopping.load();
}

void FlushServer(VideoPlayer* p) {
  p->ops->flushPicture(p->reader);
  // The pictures from before the seek go; a refresh thread showing one
  // finds the queue's epoch moved.
  EmptyPictureQueue(p);
  std::lock_guard<std::mutex> lock(p->slotMutex);
  ResetServerTiming(p);
}

struct HoldingPicture {
  explicit HoldingPicture(VideoPlayer* p) : player(p) { p->serverHolding.store(true); }
  ~HoldingPicture() { player->serverHolding.store(false); }
  VideoPlayer* player;
};

void* ServerThread(void* arg) {
  Task* task = TaskFromArg(arg);
  auto* p = static_cast<VideoPlayer*>(GetTaskUserData(task));
  SignalTaskReady(task);
  QzVideoPicture picture{};
  picture.planes = p->planes;
  picture.pitches = p->pitches;
  while (!p->stopping.load()) {
    if (p->paused.load() && !p->pauseRequest.load()) {
      IdleWhilePaused(p, kAckServer);
      continue;
    }
    if (p->pauseRequest.load()) {
      p->pauseAcks.fetch_or(kAckServer);
      p->clock->Sleep(kPoll);
      continue;
    }
    p->resumePending.store(false);
    QzVideoPacket packet{};
    const int taken = TakeVideoPacket(p, &p->pictureQueue, true, &packet, kAckServer);
    // A seek of the paused video, while this thread waits for room with
    // its picture, decodes over it.
    const int generation = p->seekGeneration.load();
    if (taken == -1) break;
    if (taken == -2) {
      p->clock->Sleep(kPoll);
      continue;
    }
    // Until the picture is queued or dropped, the video has not ended.
    HoldingPicture holding(p);
    if (!packet.data) {
      FlushServer(p);
      continue;
    }
    const int decoded = DecodeVideoPicture(p, &packet, &picture, p->decodeBuffer);
    p->ops->freePacket(p->reader, &packet);
    if (decoded != 0) continue;
    double pts = PicturePts(picture.firstTime, picture.secondTime);
    double skipCounter = p->skipCounter;
    const bool skip = SkipPicture(&skipCounter, p->skipRatio.load());
    p->skipCounter = skipCounter;
    if (skip) continue;
    {
      std::lock_guard<std::mutex> lock(p->slotMutex);
      if (pts == 0) pts = p->pictureClock.load();
      p->pictureClock.store(pts + p->frameDuration + picture.repeat * p->frameDuration * 0.5);
    }
    {
      std::lock_guard<std::mutex> lock(p->queueMutex);
      if (p->queued == 2 && !p->refreshBusy.load()) p->skipRatio.store(RelaxSkipRatio(p->skipRatio.load()));
    }
    if (!WaitForRoom(p)) break;
    // A seek while paused replaced the decoded picture.
    if (generation != p->seekGeneration.load()) continue;
    // Whoever empties the queue while this thread converts (a resize, a
    // seek) holds the slot mutex: the write index stays until it is let go.
    std::lock_guard<std::mutex> slotLock(p->slotMutex);
    int write;
    {
      std::lock_guard<std::mutex> lock(p->queueMutex);
      write = p->writeIndex;
    }
    PictureSlot* slot = &p->slots[write];
    ConvertToPictureSlot(slot, p);
    slot->pts = pts;
    slot->frameIndex = picture.frameIndex;
    const PictureDelay d = StepDelay(pts, p->lastPts, p->lastDelay);
    double delay = d.delay;
    p->lastDelay = d.lastDelay;
    p->lastPts = pts;
    if (!p->noSound) {
      const double clock = p->paused.load() ? p->frozenClock.load() : p->clockOffset.load() + Now(p);
      delay = SyncDelay(delay, clock - MasterClockOf(p));
    }
    p->frameTimer += delay;
    slot->due = p->frameTimer;
    std::lock_guard<std::mutex> lock(p->queueMutex);
    p->writeIndex = (p->writeIndex + 1) % 2;
    ++p->queued;
    p->queueCv.notify_all();
  }
  return nullptr;
}

// Shows the picture at the read index (or drops it when it is too late).
// Entered with the queue mutex held; it is let go while the slot is read
// under the slot and drawing mutexes, which come first in the lock order.
void ShowOrDrop(VideoPlayer* p, std::unique_lock<std::mutex>& lock) {
  const int index = p->readIndex;
  const std::uint32_t epoch = p->queueEpoch.load();
  const PictureSlot& slot = p->slots[index];
  const double now = Now(p);
  p->refreshBusy.store(true);
  const double pts = slot.pts;
  const std::int32_t frameIndex = slot.frameIndex;
  LateCheck late{};
  if (p->queued >= 2)
    late = CheckLate(2, now, slot.due, 0, 0, p->slots[(index + 1) % 2].due);
  else
    late = CheckLate(1, now, slot.due, p->pictureClock.load(), pts, 0);
  if (late.late) p->skipRatio.store(RaiseSkipRatio(p->skipRatio.load()));
  const bool drop = DropPicture(late.dropCandidate, now, p->lastDisplayTime.load());
  lock.unlock();
  bool shown = false;
  if (!drop) {
    VideoDraw draw;
    {
      std::lock_guard<std::mutex> slotLock(p->slotMutex);
      // Emptied meanwhile (a seek or a resize): the slot holds another
      // picture, or none.
      if (p->queueEpoch.load() == epoch) {
        p->frozenClock.store(pts);
        p->clockOffset.store(pts - now);
        p->currentFrame.store(frameIndex);
        p->lastDisplayTime.store(now);
        std::lock_guard<std::mutex> drawLock(p->drawMutex);
        draw = DrawVideoPicture(p, slot.pixels, slot.rowLength, p->targetWidth, p->targetHeight, false);
        p->lastShown.store(index);
        shown = true;
      }
    }
    FinishVideoDraw(p, draw);
  } else {
    p->frozenClock.store(pts);
    p->clockOffset.store(pts - now);
    p->currentFrame.store(frameIndex);
  }
  if (shown && g_showHook) g_showHook(p, pts, frameIndex);
  lock.lock();
  if (p->queueEpoch.load() == epoch && p->queued > 0) {
    p->readIndex = (p->readIndex + 1) % 2;
    --p->queued;
  }
  p->refreshBusy.store(false);
  p->queueCv.notify_all();
}

// The picture the refresh thread held last, which waits until its sound is
// heard.
struct HeldPicture {
  bool held = false;
  std::uint32_t epoch = 0;
  double pts = 0;
};

// A due picture whose sound is not heard yet (the master clock stood still:
// a sound server filling its share before it plays, the first time and
// after a resume on a device that dropped what it held) waits for it: the
// picture and those after it move on by the hold, as they do by a pause,
// so that they are not late once it ends. Entered and left with the queue
// mutex held; true when the picture is held.
bool HoldDuePicture(VideoPlayer* p, std::unique_lock<std::mutex>& lock, HeldPicture* held) {
  if (p->noSound || p->soundPlayedOut.load()) return false;
  const double pts = p->slots[p->readIndex].pts;
  const std::uint32_t epoch = p->queueEpoch.load();
  lock.unlock();
  const double now = Now(p);
  const bool wasHeld = held->held && held->epoch == epoch && held->pts == pts;
  const double master = MasterClockOf(p);
  const double hold = PictureHold(pts, master, p->frameDuration, now - p->lastDisplayTime.load(), wasHeld);
  *held = {hold > 0, epoch, pts};
  if (hold > 0) {
    std::lock_guard<std::mutex> slotLock(p->slotMutex);
    std::lock_guard<std::mutex> queue(p->queueMutex);
    if (p->queueEpoch.load() == epoch && !p->paused.load() && !p->pauseRequest.load()) {
      p->frameTimer += hold;
      for (PictureSlot& s : p->slots) s.due += hold;
    }
  } else if (wasHeld) {
    // Its sound is heard now: the pictures after it are due when theirs
    // is. The frame timer may have added a step of its own while the clock
    // stood still (a picture clock ahead of the sound doubles the next
    // step), and a look that came late would leave them as late.
    std::lock_guard<std::mutex> slotLock(p->slotMutex);
    std::lock_guard<std::mutex> queue(p->queueMutex);
    if (p->queueEpoch.load() == epoch && !p->paused.load() && !p->pauseRequest.load()) {
      auto aStep = [](double later) { return later >= 0 && later < 10.0; };
      for (int i = 1; i < p->queued; ++i) {
        PictureSlot& next = p->slots[(p->readIndex + i) % 2];
        if (aStep(next.pts - pts)) next.due = now + std::max(next.pts - master, 0.0);
      }
      if (aStep(p->lastPts - pts)) p->frameTimer = now + std::max(p->lastPts - master, 0.0);
    }
  }
  lock.lock();
  return hold > 0;
}

void* RefreshThread(void* arg) {
  Task* task = TaskFromArg(arg);
  auto* p = static_cast<VideoPlayer*>(GetTaskUserData(task));
  SignalTaskReady(task);
  bool endPosted = false;
  HeldPicture held;
  std::unique_lock<std::mutex> lock(p->queueMutex);
  while (!p->stopping.load()) {
    if (p->pauseRequest.load() || p->paused.load()) {
      p->pauseAcks.fetch_or(kAckRefresh);
      if (p->paused.load() && !p->pauseRequest.load())
        p->queueCv.wait_for(lock, kIdleWake);
      else
        p->queueCv.wait_for(lock, std::chrono::milliseconds(10));
      continue;
    }
    if (p->queued > 0) {
      const double due = p->slots[p->readIndex].due;
      if (due > Now(p)) {
        if (p->waitCounter.load() < 10) p->waitCounter.fetch_add(1);
        p->clock->WaitUntil(lock, p->queueCv, due);
        continue;
      }
      if (HoldDuePicture(p, lock, &held)) continue;
      ShowOrDrop(p, lock);
      continue;
    }
    if (!endPosted && p->endOfStream.load() && !p->serverHolding.load() && QueueEmpty(&p->pictureQueue) &&
        (p->noSound || (QueueEmpty(&p->soundQueue) && p->soundPlayedOut.load()))) {
      // The last picture stays for its own time before the video ends.
      const double end = p->frameTimer + p->lastDelay;
      if (p->noSound && Now(p) < end) {
        p->clock->WaitUntil(lock, p->queueCv, end);
        continue;
      }
      endPosted = true;
      lock.unlock();
      const double master = p->noSound ? p->pictureClock.load() : MasterClockOf(p);
      p->endPositionMs.store(static_cast<std::int64_t>(master * 1000.0 + 0.5));
      KeepShownPicture(p);
      // Its sound has all been heard: the channel goes back before the end
      // is told, so that a script starting the next sound on the end finds
      // it free.
      if (!p->noSound) StopRingChannel(p->ring);
      p->ended.store(true);
      if (g_endHook) g_endHook(p);
      lock.lock();
      continue;
    }
    if (endPosted) {
      // Nothing more to show: only a stop or a seek wakes the thread.
      p->queueCv.wait_for(lock, kIdleWake);
      continue;
    }
    lock.unlock();
    p->clock->Sleep(0.001);
    lock.lock();
  }
  return nullptr;
}

Task* StartTask(VideoPlayer* p, const char* name, void* (*entry)(void*), std::uint32_t stack, int priority) {
  if (g_taskCreator) return g_taskCreator(name, entry, p, 0, stack, priority);
  return CreateTask(name, entry, p, 0, stack, priority);
}

// The player reads through `reader`, whose open filled `info`; false (and
// the reader closed) when its picture is larger than a picture may be: the
// player keeps several of them at once.
bool AdoptReader(const VideoReaderOps* ops, void* reader, const QzVideoInfo& info, VideoPlayer* p) {
  if (info.width < 1 || info.height < 1 ||
      !ImageSizeAcceptable(static_cast<std::uint32_t>(info.width), static_cast<std::uint32_t>(info.height))) {
    ops->close(reader);
    return false;
  }
  p->ops = ops;
  p->reader = reader;
  p->frameWidth = info.width;
  p->frameHeight = info.height;
  p->durationMs = info.durationMs;
  p->rate = static_cast<int>(info.sampleRate);
  p->channels = static_cast<int>(std::min<std::uint32_t>(info.channels, 2));
  p->seekByUnits = info.seekByUnits != 0;
  p->unitsPerSecond = info.unitsPerSecond;
  p->packed = info.packedPixels != 0;
  p->seekable = (info.flags & QZ_VIDEOINFO_SEEKABLE) != 0;
  p->frameDuration = info.frameDuration;
  p->totalUnits = info.totalUnits == -2 ? -1 : info.totalUnits;
  return true;
}

QzVideoInfo FreshInfo(const char* adapter) {
  QzVideoInfo info{};
  info.totalUnits = -2;
  info.adapter = adapter;
  return info;
}

bool TryReader(const VideoReaderOps* ops, const char* file, const char* adapter, VideoPlayer* p) {
  QzVideoInfo info = FreshInfo(adapter);
  void* reader = ops->open(file, &info);
  return reader && AdoptReader(ops, reader, info, p);
}

// The video-adapter plug-ins the loader list admits, in their list's order.
bool TryPlugins(const char* file, const char* loaderList, const char* adapter, VideoPlayer* p) {
  for (QzPluginInfo* plugin : AdmittedLoaders(loaderList, QZ_PLUGINCAPS_VIDEO)) {
    QzVideoInfo info = FreshInfo(adapter);
    void* reader = OpenPluginVideo(plugin, file, &info);
    if (reader && AdoptReader(&kPluginVideoReaderOps, reader, info, p)) {
      p->loaderId = plugin;
      return true;
    }
  }
  return false;
}

}  // namespace

// Takes the next packet: 0, -1 when the player stops, -2 at end of stream
// (with `endAware`).
// A waiting taker is idle: it acknowledges a pause with `ack`.
int TakeVideoPacket(VideoPlayer* p, PacketQueue* q, bool endAware, QzVideoPacket* out, int ack) {
  std::unique_lock<std::mutex> lock(q->mutex);
  for (;;) {
    if (p->stopping.load()) return -1;
    if (!q->nodes.empty() && !p->paused.load() && !p->pauseRequest.load()) break;
    if (endAware && q->endOfStream && q->nodes.empty()) return -2;
    if (p->paused.load() && !p->pauseRequest.load()) {
      lock.unlock();
      IdleWhilePaused(p, ack);
      lock.lock();
      continue;
    }
    if (ack && p->pauseRequest.load()) p->pauseAcks.fetch_or(ack);
    q->cv.wait_for(lock, std::chrono::milliseconds(10));
  }
  *out = q->nodes.front().packet;
  q->nodes.pop_front();
  q->bytes -= out->size;
  return 0;
}

void IdleWhilePaused(VideoPlayer* p, int ack, bool sound) {
  if (ack) p->pauseAcks.fetch_or(ack);
  std::unique_lock<std::mutex> lock(p->queueMutex);
  p->queueCv.wait_for(lock, kIdleWake, [p, sound] {
    return p->stopping.load() || !p->paused.load() || p->pauseRequest.load() ||
           (sound && p->soundReset.load());
  });
}

void IdleAfterEnd(VideoPlayer* p) {
  std::unique_lock<std::mutex> lock(p->queueMutex);
  p->queueCv.wait_for(lock, kIdleWake, [p] { return p->stopping.load() || p->soundReset.load(); });
}

void WakeVideoThreads(VideoPlayer* p) {
  std::lock_guard<std::mutex> lock(p->queueMutex);
  p->queueCv.notify_all();
}

VideoClock* SystemVideoClock() {
  static MonotonicClock clock;
  return &clock;
}

void SetVideoClock(VideoClock* clock) { g_clock = clock; }
void SetVideoTaskCreator(VideoTaskCreator creator) { g_taskCreator = creator; }
void SetVideoTestReader(const VideoReaderOps* ops) { g_testReader = ops; }
void SetVideoEndHook(void (*hook)(VideoPlayer*)) { g_endHook = hook; }
void SetVideoShowHook(void (*hook)(VideoPlayer*, double, int)) { g_showHook = hook; }

int DecodeVideoPicture(VideoPlayer* p, QzVideoPacket* packet, QzVideoPicture* picture,
                       std::uint32_t* packedTarget) {
  if (p->packed) {
    p->planes[0] = packedTarget;
    p->pitches[0] = (p->frameWidth + 64) * 4;
  }
  picture->planes = p->planes;
  picture->pitches = p->pitches;
  picture->repeat = 0;
  picture->frameIndex = 0;
  picture->firstTime = -1.0;
  picture->secondTime = -1.0;
  return p->ops->decodePicture(p->reader, packet, picture);
}

void RewindVideoReader(VideoPlayer* p) {
  p->ops->seek(p->reader, 0, 0);
  p->ops->flushPicture(p->reader);
  p->ops->flushSound(p->reader);
  p->grabCounter = 0;
  p->readerMoved = false;
  ++p->rewinds;
}

int OpenVideoPlayer(const char* file, const char* loaderList, const char* adapterList, VideoOpenResult* out) {
  *out = VideoOpenResult{};
  void* block = MemAlloc(sizeof(VideoPlayer), 1);
  if (!block) return ERR_MEM;
  auto* p = new (block) VideoPlayer{};
  p->clock = g_clock ? g_clock : SystemVideoClock();
  bool opened = false;
  if (g_testReader && MatchLoaderSpec(loaderList, "plugin", true))
    opened = TryReader(g_testReader, file, adapterList, p);
  if (!opened) opened = TryPlugins(file, loaderList, adapterList, p);
  if (!opened && MatchLoaderSpec(loaderList, "inbuilt", true)) {
    opened =
        TryReader(&kAviReaderOps, file, adapterList, p) || TryReader(&kCdxlReaderOps, file, adapterList, p);
  }
  if (!opened) {
    p->~VideoPlayer();
    MemFree(p);
    // The native back-end of this platform plays nothing.
    SetErrorDetail(file);
    return ERR_LOADVIDEO;
  }
  p->fileHasSound = p->channels > 0 && p->rate > 0;
  p->noSound = true;
  if (p->packed) {
    const std::uint64_t bytes = std::uint64_t{static_cast<std::uint32_t>(p->frameHeight)} *
                                (static_cast<std::uint32_t>(p->frameWidth) + 64) * 4;
    p->decodeBuffer = static_cast<std::uint32_t*>(MemAlloc(static_cast<std::size_t>(bytes), 1));
    if (!p->decodeBuffer) {
      CloseVideoPlayer(p);
      return ERR_MEM;
    }
  }
  out->player = p;
  out->width = p->frameWidth;
  out->height = p->frameHeight;
  out->durationMs = p->durationMs;
  out->seekable = p->seekable;
  return 0;
}

void CloseVideoPlayer(VideoPlayer* p) {
  if (!p) return;
  StopPlayerThreads(p, true);
  if (p->reader) p->ops->close(p->reader);
  FreePictureSlots(p);
  MemFree(p->decodeBuffer);
  MemFree(p->pauseBuffer);
  MemFree(p->shownCopy);
  MemFree(p->grabBuffer);
  MemFree(p->grabPixels);
  MemFree(p->soundBuffer);
  ScaleTablesFree(&p->serverScale);
  ScaleTablesFree(&p->scriptScale);
  p->~VideoPlayer();
  MemFree(p);
}

int StartVideoPlayback(VideoPlayer* p, const VideoStart& s) {
  if (p->tasks[0]) return ERR_VIDPLAYING;
  p->display = s.display;
  // Frames are placed in window coordinates: they are clipped to the
  // picture as the window shows it.
  p->displayWidth.store(s.display ? DisplayShownWidth(s.display) : 0);
  p->displayHeight.store(s.display ? DisplayShownHeight(s.display) : 0);
  p->videoId = s.videoId;
  p->layer = s.layer;
  p->x.store(s.x);
  p->y.store(s.y);
  p->smooth = s.smooth;
  p->volume = s.volume;
  {
    std::lock_guard<std::mutex> lock(p->slotMutex);
    p->targetWidth = s.width;
    p->targetHeight = s.height;
  }
  if (p->startPending) {
    p->startPending = false;
    RewindVideoReader(p);
    if (p->startPositionMs > 0 && p->ops->seek(p->reader, p->startPositionMs, 0) != 0) {
      StopPlayerThreads(p, true);
      return ERR_SEEKRANGE;
    }
  } else if (p->readerMoved) {
    RewindVideoReader(p);
  }
  if (const int rc = StartVideoSound(p, s.channel, s.volume)) {
    StopPlayerThreads(p, true);
    return rc;
  }
  EmptyQueue(p, &p->pictureQueue);
  EmptyQueue(p, &p->soundQueue);
  {
    std::lock_guard<std::mutex> lock(p->slotMutex);
    ResetServerTiming(p);
  }
  p->pictureClock.store(0);
  p->soundClock.store(0);
  p->frozenClock.store(0);
  p->clockOffset.store(-Now(p) + static_cast<double>(p->startPositionMs) / 1000.0);
  p->startPositionMs = 0;
  EmptyPictureQueue(p);
  p->pauseRequest.store(false);
  p->paused.store(false);
  p->resumePending.store(false);
  p->pauseAcks.store(0);
  p->seekRequest.store(false);
  p->endOfStream.store(false);
  p->ended.store(false);
  p->lastShown.store(-1);
  p->pausedSeek = false;
  p->stopping.store(false);
  p->waitCounter.store(0);
  p->lastDisplayTime.store(Now(p));
  if (!AllocatePictureSlots(p)) {
    StopPlayerThreads(p, true);
    return ERR_MEM;
  }
  struct Spec {
    const char* name;
    void* (*entry)(void*);
    std::uint32_t stack;
    int priority;
    int slot;
  };
  const Spec specs[] = {{"Quazelite video server", ServerThread, 200000, 0, 0},
                        {"Quazelite audio server", VideoAudioThread, 200000, 100, 1},
                        {"Quazelite video decoder", DecoderThread, 200000, 0, 2},
                        {"Quazelite video refresh", RefreshThread, 16384, 0, 3}};
  for (const Spec& spec : specs) {
    if (spec.slot == 1 && p->noSound) continue;
    p->tasks[spec.slot] = StartTask(p, spec.name, spec.entry, spec.stack, spec.priority);
    if (!p->tasks[spec.slot]) {
      StopPlayerThreads(p, true);
      return ERR_THREAD;
    }
  }
  return 0;
}

void StopPlayerThreads(VideoPlayer* p, bool forgetDisplay) {
  const bool running = p->tasks[0] || p->tasks[1] || p->tasks[2] || p->tasks[3];
  if (running) p->positionAtStop = GetVideoPosition(p);
  p->stopping.store(true);
  SignalQueue(&p->pictureQueue);
  SignalQueue(&p->soundQueue);
  {
    std::lock_guard<std::mutex> lock(p->queueMutex);
    p->queueCv.notify_all();
  }
  for (int i : {3, 2, 0, 1}) {
    if (p->tasks[i]) EndTask(p->tasks[i]);
    p->tasks[i] = nullptr;
  }
  StopVideoSound(p);
  DropVideoRefreshes(p);
  EmptyQueue(p, &p->pictureQueue);
  EmptyQueue(p, &p->soundQueue);
  EmptyPictureQueue(p);
  FreePictureSlots(p);
  MemFree(p->pauseBuffer);
  p->pauseBuffer = nullptr;
  p->paused.store(false);
  p->pauseRequest.store(false);
  p->ended.store(false);
  p->lastShown.store(-1);
  if (running) RewindVideoReader(p);
  if (forgetDisplay) p->display = nullptr;
}

void PauseVideoPlayback(VideoPlayer* p) {
  if (!p->tasks[0] || p->paused.load()) return;
  p->pauseAcks.store(0);
  p->pauseRequest.store(true);
  // The refresh thread may be waiting for a picture due much later.
  WakeVideoThreads(p);
  while ((p->pauseAcks.load() & kAckAll) != kAckAll && !p->ended.load()) p->clock->Sleep(kPoll);
  // Nothing more of the sound is handed out, and what the output held but
  // had not played goes back into the ring: the master clock is then the
  // time of what was heard, and the position stays there until resume.
  HoldRingChannel(p->ring, true);
  p->frozenClock.store(MasterClockOf(p));
  p->pausedAt = Now(p);
  p->paused.store(true);
  p->pauseRequest.store(false);
  KeepShownPicture(p);
  DropVideoRefreshes(p);
}

void ResumeVideoPlayback(VideoPlayer* p) {
  if (!p->paused.load()) return;
  const double now = Now(p);
  const double frozen = p->frozenClock.load();
  {
    std::lock_guard<std::mutex> lock(p->slotMutex);
    // Every queued picture and the server's timer move by the pause.
    const double shift = now - (frozen - p->clockOffset.load());
    p->frameTimer += shift;
    std::lock_guard<std::mutex> queue(p->queueMutex);
    for (PictureSlot& s : p->slots) s.due += shift;
    // The time paused is no time the picture on screen stayed: the next one
    // waits for its sound as long as it would have without the pause, and
    // is dropped as it would have been.
    p->lastDisplayTime.store(p->lastDisplayTime.load() + (now - p->pausedAt));
  }
  p->clockOffset.store(frozen - now);
  HoldRingChannel(p->ring, false);
  p->pausedSeek = false;
  p->resumePending.store(true);
  {
    std::lock_guard<std::mutex> lock(p->queueMutex);
    p->paused.store(false);
    p->queueCv.notify_all();
  }
  while (p->resumePending.load() && !p->stopping.load() && !p->ended.load() && !p->endOfStream.load())
    p->clock->Sleep(kPoll);
}

int SeekVideoPlayer(VideoPlayer* p, std::int64_t ms) {
  if (!p->tasks[0]) {
    // Stopped: the next start begins there.
    p->startPending = true;
    p->startPositionMs = ms;
    p->positionAtStop = ms;
    return 0;
  }
  if (!p->paused.load() && !p->ended.load()) {
    while (p->seekRequest.load() && !p->stopping.load()) p->clock->Sleep(kPoll);
    p->seekTarget.store(ms);
    p->seekRequest.store(true);
    return 0;
  }
  // Paused or ended: the picture threads idle (a paused video's have
  // acknowledged the pause; an ended video's decoder reads nothing while
  // its end of stream stays set), so this thread seeks the reader and shows
  // the picture itself. The audio thread calls the reader only under the
  // sound decode mutex, and afterwards drops what it decoded before.
  bool decoded = false;
  double pts = 0;
  QzVideoPicture picture{};
  {
    std::lock_guard<std::mutex> soundLock(p->soundDecodeMutex);
    EmptyQueue(p, &p->pictureQueue);
    EmptyQueue(p, &p->soundQueue);
    const bool sought = p->ops->seek(p->reader, ms, 0) == 0;
    if (sought) {
      p->ops->flushPicture(p->reader);
      p->ops->flushSound(p->reader);
    }
    for (int tries = 0; sought && !decoded && tries < 1000; ++tries) {
      QzVideoPacket packet{};
      const int r = p->ops->readPacket(p->reader, &packet);
      if (r == -1) break;
      if (r != 0 || !packet.data) continue;
      if (!packet.audio) decoded = DecodeVideoPicture(p, &packet, &picture, p->decodeBuffer) == 0;
      p->ops->freePacket(p->reader, &packet);
    }
    if (!sought) {
      p->soundReset.store(true);
      WakeVideoThreads(p);
      return ERR_SEEKRANGE;
    }
  }
  p->soundReset.store(true);
  WakeVideoThreads(p);
  if (decoded) {
    pts = PicturePts(picture.firstTime, picture.secondTime);
    {
      std::lock_guard<std::mutex> lock(p->slotMutex);
      std::lock_guard<std::mutex> queue(p->queueMutex);
      ResetPictureQueue(p);
      ConvertToPictureSlot(&p->slots[0], p);
      p->slots[0].pts = pts;
      p->lastShown.store(0);
      ResetServerTiming(p);
      p->lastPts = pts;
    }
    p->frozenClock.store(pts);
    p->clockOffset.store(pts - Now(p));
    KeepShownPicture(p);
    VideoDraw draw;
    {
      std::lock_guard<std::mutex> lock(p->drawMutex);
      draw = DrawVideoPicture(p, p->shownCopy, p->shownRowLength, p->shownWidth, p->shownHeight, true);
    }
    FinishVideoDraw(p, draw);
  }
  // An ended video stays ended, at the new position; a paused one reads on
  // from there once it resumes.
  if (p->ended.load())
    p->endPositionMs.store(ms);
  else
    p->endOfStream.store(false);
  p->pausedSeek = true;
  p->pausedSeekMs = ms;
  p->seekGeneration.fetch_add(1);
  return 0;
}

int MoveSizeVideoPlayer(VideoPlayer* p, std::int32_t x, std::int32_t y, std::int32_t width,
                        std::int32_t height, bool smooth) {
  {
    std::lock_guard<std::mutex> draw(p->drawMutex);
    p->x.store(x);
    p->y.store(y);
  }
  std::lock_guard<std::mutex> lock(p->slotMutex);
  if (width == p->targetWidth && height == p->targetHeight && smooth == p->smooth) return 0;
  p->smooth = smooth;
  if (!p->tasks[0]) {
    p->targetWidth = width;
    p->targetHeight = height;
    return 0;
  }
  // The pictures queued at the old size go with their slots. The refresh
  // thread reads a slot under the slot mutex, and one that took a picture
  // before finds the queue's epoch moved; nobody is waited for here.
  {
    std::lock_guard<std::mutex> queue(p->queueMutex);
    ResetPictureQueue(p);
  }
  const std::int32_t oldW = p->targetWidth, oldH = p->targetHeight;
  p->targetWidth = width;
  p->targetHeight = height;
  if (!AllocatePictureSlots(p)) {
    p->targetWidth = oldW;
    p->targetHeight = oldH;
    AllocatePictureSlots(p);
    return ERR_MEM;
  }
  p->lastShown.store(-1);
  DropVideoRefreshes(p);
  // A paused or ended video keeps its picture at the new size.
  if (p->shownCopy && (width != p->shownWidth || height != p->shownHeight)) {
    const std::uint64_t words = std::uint64_t(height) * std::uint64_t(width);
    auto* scaled = static_cast<std::uint32_t*>(MemAlloc(static_cast<std::size_t>(words) * 4, 1));
    if (scaled) {
      ScaleVideoPixels(p->shownCopy, p->shownWidth, p->shownHeight, p->shownRowLength, scaled, width, height,
                       width, smooth, &p->scriptScale);
      MemFree(p->shownCopy);
      p->shownCopy = scaled;
      p->shownRowLength = width;
      p->shownWidth = width;
      p->shownHeight = height;
    }
  }
  return 0;
}

void SetVideoPlayerVolume(VideoPlayer* p, int volume) {
  p->volume = std::clamp(volume, 0, 64);
  SetRingChannelVolume(p->ring, p->volume);
}

std::int64_t GetVideoPosition(VideoPlayer* p) {
  if (!p->tasks[0]) return p->positionAtStop;
  if (p->paused.load() && p->pausedSeek) return p->pausedSeekMs;
  if (p->ended.load()) return p->endPositionMs.load();
  const double master = p->paused.load() ? p->frozenClock.load() : MasterClockOf(p);
  return master > 0 ? static_cast<std::int64_t>(master * 1000.0) : 0;
}

std::int64_t GetVideoFrameCount(VideoPlayer* p) { return p->ops->frameCount(p->reader); }
const char* GetVideoFormatName(VideoPlayer* p) { return p->ops->name(p->reader); }
const char* GetVideoLoaderName(VideoPlayer* p) { return LoaderName(p->loaderId); }
bool VideoPlayerEnded(VideoPlayer* p) { return p->ended.load(); }
Display* VideoPlayerDisplay(VideoPlayer* p) { return p->display; }
std::uint32_t VideoReaderRewinds(VideoPlayer* p) { return p->rewinds; }

void SuspendVideoDrawing(VideoPlayer* p, bool suspend, std::int32_t displayWidth,
                         std::int32_t displayHeight) {
  {
    std::lock_guard<std::mutex> draw(p->drawMutex);
    p->drawingSuspended.store(suspend);
    if (!suspend) {
      p->displayWidth.store(displayWidth);
      p->displayHeight.store(displayHeight);
    }
  }
  // Nothing drawn before is blitted into the window that goes.
  if (suspend) DropVideoRefreshes(p);
}

void RepaintVideoPlayer(VideoPlayer* p) {
  if (!p->tasks[0] || !(p->paused.load() || p->ended.load()) || !p->shownCopy) return;
  VideoDraw draw;
  {
    std::lock_guard<std::mutex> lock(p->drawMutex);
    draw = DrawVideoPicture(p, p->shownCopy, p->shownRowLength, p->shownWidth, p->shownHeight, true);
  }
  FinishVideoDraw(p, draw);
}

}  // namespace qz
