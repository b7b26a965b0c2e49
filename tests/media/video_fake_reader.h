// A scripted video reader and a test clock for the playback engine: the
// packets (pictures and sound, their pts and how long each picture takes to
// decode), packed pictures whose every pixel is the picture's number, and
// counts of the reader's calls.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/memory.h"
#include "media/video_player.h"

namespace qz::videotest {

// Virtual time: a wait for a deadline jumps the clock there, a decode moves
// it by the decode's time, other sleeps pass in real time without moving it.
class TestClock final : public VideoClock {
 public:
  double Now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void Sleep(double seconds) override {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 0.001)));
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable&, double deadline) override {
    lock.unlock();
    {
      std::lock_guard<std::mutex> own(mutex_);
      now_ = std::max(now_, deadline);
    }
    std::this_thread::yield();
    lock.lock();
  }
  void Advance(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += seconds;
  }

 private:
  std::mutex mutex_;
  double now_ = 1000.0;
};

struct FakePacket {
  bool audio;
  double pts;
  double decodeSeconds;     // pictures only
  std::uint32_t bytes = 0;  // sound only: 16-bit PCM decoded from it
};

struct FakeScript {
  std::vector<FakePacket> packets;
  std::int32_t width = 4, height = 2;
  std::uint32_t durationMs = 0;
  double frameDuration = 0.04;
  bool seekable = true;
  int channels = 0, rate = 0;
  TestClock* clock = nullptr;
};

// The sound of packet `index`: never a zero sample, so that silence put
// between it is told apart.
inline std::int16_t FakeSample(std::size_t index, std::uint32_t i) {
  return static_cast<std::int16_t>((index * 131 + i * 7) % 30000 + 1);
}

// A clip of `seconds` at `fps` with 16-bit sound: each picture is followed
// by the sound of its time.
inline FakeScript SoundClip(double seconds, double fps, int rate, int channels) {
  FakeScript s;
  const int count = static_cast<int>(seconds * fps + 0.5);
  const auto bytes = static_cast<std::uint32_t>(rate / fps) * channels * 2;
  for (int i = 0; i < count; ++i) {
    s.packets.push_back({false, i / fps, 0});
    s.packets.push_back({true, i / fps, 0, bytes});
  }
  s.durationMs = static_cast<std::uint32_t>(seconds * 1000);
  s.frameDuration = 1.0 / fps;
  s.channels = channels;
  s.rate = rate;
  return s;
}

// Every sample the clip's sound packets decode to, in order.
inline std::vector<std::int16_t> ClipSound(const FakeScript& s) {
  std::vector<std::int16_t> out;
  for (std::size_t p = 0; p < s.packets.size(); ++p)
    for (std::uint32_t i = 0; s.packets[p].audio && i < s.packets[p].bytes / 2; ++i)
      out.push_back(FakeSample(p, i));
  return out;
}

// A silent clip of `count` pictures at `fps`.
inline FakeScript SilentClip(int count, double fps, TestClock* clock) {
  FakeScript s;
  for (int i = 0; i < count; ++i) s.packets.push_back({false, i / fps, 0});
  s.durationMs = static_cast<std::uint32_t>(count * 1000 / fps);
  s.frameDuration = 1.0 / fps;
  s.clock = clock;
  return s;
}

struct FakeReader {
  FakeScript script;
  std::size_t next = 0;
  std::atomic<int> reads{0}, decodes{0}, seeks{0};
};

inline FakeScript g_nextScript;
inline std::atomic<FakeReader*> g_lastReader{nullptr};

inline void* FakeOpen(const char*, QzVideoInfo* info) {
  auto* r = new FakeReader{g_nextScript};
  info->width = r->script.width;
  info->height = r->script.height;
  info->durationMs = r->script.durationMs;
  info->packedPixels = 1;
  info->flags = r->script.seekable ? QZ_VIDEOINFO_SEEKABLE : 0;
  info->frameDuration = r->script.frameDuration;
  info->channels = static_cast<std::uint32_t>(r->script.channels);
  info->sampleRate = static_cast<std::uint32_t>(r->script.rate);
  g_lastReader.store(r);
  return r;
}

inline int FakeRead(void* handle, QzVideoPacket* packet) {
  auto* r = static_cast<FakeReader*>(handle);
  ++r->reads;
  if (r->next >= r->script.packets.size()) return -1;
  const std::size_t index = r->next++;
  const FakePacket& p = r->script.packets[index];
  // The packet's number, and for sound the samples decoded from it.
  auto* data = static_cast<std::uint32_t*>(MemAlloc(8, 0));
  data[0] = static_cast<std::uint32_t>(index);
  data[1] = 0;
  *packet = QzVideoPacket{};
  packet->data = data;
  packet->size = p.audio ? p.bytes : 4;
  packet->audio = p.audio ? 1 : 0;
  packet->pts = p.pts;
  return 0;
}

inline int FakePicture(void* handle, QzVideoPacket* packet, QzVideoPicture* picture) {
  auto* r = static_cast<FakeReader*>(handle);
  ++r->decodes;
  const std::uint32_t index = *static_cast<std::uint32_t*>(packet->data);
  const FakePacket& p = r->script.packets[index];
  if (p.decodeSeconds > 0 && r->script.clock) r->script.clock->Advance(p.decodeSeconds);
  auto* out = static_cast<std::uint32_t*>(picture->planes[0]);
  for (int i = 0; i < r->script.width * r->script.height; ++i) out[i] = index;
  picture->pitches[0] = r->script.width * 4;
  picture->frameIndex = static_cast<std::int32_t>(index);
  picture->firstTime = p.pts;
  picture->secondTime = -1.0;
  return 0;
}

// Decodes in pieces of at most a third of the packet, so that a packet
// takes more than one call.
inline int FakeSound(void* handle, QzVideoPacket* packet, QzVideoSound* sound) {
  auto* r = static_cast<FakeReader*>(handle);
  const std::uint32_t index = *static_cast<std::uint32_t*>(packet->data);
  const FakePacket& p = r->script.packets[index];
  const std::uint32_t total = p.bytes / 2;
  std::uint32_t& used = static_cast<std::uint32_t*>(packet->data)[1];  // samples decoded so far
  const std::uint32_t piece =
      std::min({total - used, std::max<std::uint32_t>(total / 3, 1), sound->capacity / 2});
  for (std::uint32_t i = 0; i < piece; ++i) sound->buffer[i] = FakeSample(index, used + i);
  used += piece;
  sound->written = piece * 2;
  sound->done = used >= total ? 1 : 0;
  return 0;
}

inline void FakeFree(void*, QzVideoPacket* packet) {
  MemFree(packet->data);
  packet->data = nullptr;
}

inline int FakeSeek(void* handle, std::int64_t ms, int) {
  auto* r = static_cast<FakeReader*>(handle);
  ++r->seeks;
  std::size_t i = 0;
  while (i < r->script.packets.size() && r->script.packets[i].pts * 1000.0 < static_cast<double>(ms) - 0.5)
    ++i;
  if (ms > 0 && i >= r->script.packets.size()) return -1;
  r->next = i;
  return 0;
}

inline void FakeNothing(void*) {}
inline void FakeClose(void* handle) {
  auto* r = static_cast<FakeReader*>(handle);
  FakeReader* expected = r;
  g_lastReader.compare_exchange_strong(expected, nullptr);
  delete r;
}
inline std::int64_t FakeCount(void* handle) {
  return static_cast<std::int64_t>(static_cast<FakeReader*>(handle)->script.packets.size());
}
inline const char* FakeName(void*) { return "fake"; }

inline const VideoReaderOps kFakeReaderOps = {FakeOpen,  FakeRead,  FakePicture, FakeSound,
                                              FakeFree,  FakeSeek,  FakeNothing, FakeNothing,
                                              FakeClose, FakeCount, FakeName};

// A player of `script` through the fake reader (which the caller installed
// with SetVideoTestReader); null when it does not open.
inline VideoPlayer* OpenFakeVideo(const FakeScript& script) {
  g_nextScript = script;
  VideoOpenResult r;
  return OpenVideoPlayer("fake", "plugin", nullptr, &r) == 0 ? r.player : nullptr;
}

}  // namespace qz::videotest
