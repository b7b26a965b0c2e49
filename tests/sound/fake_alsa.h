// An in-process stand-in for libasound behind the engine's ALSA table: every
// PCM keeps what was written to it. It can pace writes at the nominal rate
// (a 100-ms device buffer drained by the sound clock), script write errors
// and failing opens or configuration steps, hide snd_pcm_avail, and hold
// writes at a gate, as a pipe whose reader stopped reading does.
#pragma once

#include <alsa/asoundlib.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sound/alsa_api.h"
#include "platform/linux/systime.h"
#include "sound/sound_clock.h"

namespace qz::soundtest {

// Polls `done` every millisecond for up to `ms` milliseconds.
inline bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs script-thread calls on a thread of their own, so that a test sees
// whether they come back while the feeder is stuck rather than hanging with
// them. The destructor joins: release whatever they might wait for first.
class Aside {
 public:
  explicit Aside(std::function<void()> work)
      : thread_([this, work = std::move(work)] {
          work();
          done_.store(true);
        }) {}
  ~Aside() { thread_.join(); }
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;
  bool Done(int ms) {
    return WaitFor([this] { return done_.load(); }, ms);
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A sound clock for SetMonotonicClock: real time plus an offset the tests
// move forward; a test may also stop it to make its arithmetic exact.
inline std::atomic<std::int64_t> g_clockOffsetUs{0};
inline std::atomic<std::int64_t> g_clockFrozenUs{0};
inline void TestClock(SysTime* t) {
  const std::int64_t frozen = g_clockFrozenUs.load();
  const std::int64_t us = (frozen ? frozen
                                  : std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count()) +
                          g_clockOffsetUs.load();
  t->seconds = static_cast<std::uint32_t>(us / 1000000);
  t->micros = static_cast<std::uint32_t>(us % 1000000);
}

inline constexpr std::size_t kUnpacedCaptureBytes = 4u << 20;

struct FakePcm {
  std::string device;
  snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
  unsigned rate = 0;
  unsigned channels = 0;
  std::int64_t bufferFrames = 0;
  std::vector<unsigned char> data;
  bool closed = false;
  int prepares = 0;
  int resumes = 0;
  int drops = 0;
  int writes = 0;
  std::int64_t queued = 0;  // paced: frames in the device buffer
  std::int64_t drainedAtUs = 0;
  std::int64_t firstWriteUs = 0;
  std::int64_t playedFrames = 0;  // paced: played out of the buffer so far
  // Paced: when they were played, as the corners of a line (time, frames).
  std::vector<std::pair<std::int64_t, std::int64_t>> playedLine;
  std::int64_t pausedAtUs = 0;  // paced: paused since (0: not paused)
  int pauses = 0;
  // Paced: what was heard when, as the corners of a line (time, frames)
  // that only grows: a drop or a pause changes what is heard from then on,
  // never what was heard before. `heardBase` is what was heard before the
  // last drop, which the played line no longer counts.
  std::vector<std::pair<std::int64_t, std::int64_t>> heardLine;
  std::int64_t heardBase = 0;

  int BytesPerFrame() const {
    const bool sixteen = format == SND_PCM_FORMAT_S16_LE || format == SND_PCM_FORMAT_S16_BE ||
                         format == SND_PCM_FORMAT_U16_LE || format == SND_PCM_FORMAT_U16_BE;
    return static_cast<int>(channels) * (sixteen ? 2 : 1);
  }
  std::int64_t Frames() const {
    return BytesPerFrame() ? static_cast<std::int64_t>(data.size()) / BytesPerFrame() : 0;
  }
};

struct FakeHwParams {
  snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
  unsigned rate = 0;
  unsigned channels = 0;
  unsigned bufferUs = 0;
};

class FakeAlsa {
 public:
  // Opening and configuring run on the test's thread: set these directly.
  bool failOpen = false;
  int failStep = 0;  // 1..8: that configuration step fails
  // The feeder thread reads these: change them through With().
  bool paced = false;
  // Paced: frames a stage after the buffer (a sound server) holds before
  // they are heard; snd_pcm_delay counts them, the buffer's fill does not.
  std::int64_t serverFrames = 0;
  // Paced: a drop takes what was not heard yet out of the data, which then
  // is what was heard (or is still held), as a listener hears it.
  bool dropForgets = false;
  // Whether snd_pcm_pause is there: a paused PCM plays nothing until it is
  // let go.
  bool canPause = false;
  // Every write takes this long before the device takes its data, as on a
  // busy machine or behind a plug-in that converts what it is given.
  std::int64_t writeUs = 0;
  std::deque<int> writeErrors;  // returned by the next writes, in order
  int resumeAgain = 0;          // -EAGAIN answers of snd_pcm_resume before it succeeds
  int resumeResult = 0;         // then this

  // While the gate is shut every write waits at it (without the stand-in's
  // lock) until it opens; BlockedWrites counts the writes waiting.
  void ShutGate() {
    std::lock_guard lock(gateMutex_);
    gateShut_ = true;
  }
  void OpenGate() {
    {
      std::lock_guard lock(gateMutex_);
      gateShut_ = false;
    }
    gateOpened_.notify_all();
  }
  int BlockedWrites() {
    std::lock_guard lock(gateMutex_);
    return blockedWrites_;
  }

  template <typename F>
  void With(F change) {
    std::lock_guard lock(mutex_);
    change(*this);
  }

  static FakeAlsa& Get() {
    static FakeAlsa fake;
    return fake;
  }

  AlsaApi Api(bool withAvail = true) const {
    AlsaApi a{};
    a.open = Open;
    a.close = Close;
    a.prepare = Prepare;
    a.writei = Writei;
    a.drop = Drop;
    a.resume = Resume;
    a.avail = withAvail ? Avail : nullptr;
    a.delay = withAvail ? Delay : nullptr;
    a.pause = canPause ? Pause : nullptr;
    a.hwParamsMalloc = [](snd_pcm_hw_params_t** p) {
      *p = reinterpret_cast<snd_pcm_hw_params_t*>(new FakeHwParams);
      return 0;
    };
    a.hwParamsFree = [](snd_pcm_hw_params_t* p) { delete reinterpret_cast<FakeHwParams*>(p); };
    a.hwParamsAny = [](snd_pcm_t*, snd_pcm_hw_params_t*) { return Step(1); };
    a.hwParamsSetAccess = [](snd_pcm_t*, snd_pcm_hw_params_t*, snd_pcm_access_t acc) {
      return acc == SND_PCM_ACCESS_RW_INTERLEAVED ? Step(2) : -EINVAL;
    };
    a.hwParamsSetFormat = [](snd_pcm_t*, snd_pcm_hw_params_t* p, snd_pcm_format_t f) {
      Params(p)->format = f;
      return Step(3);
    };
    a.hwParamsSetRateNear = [](snd_pcm_t*, snd_pcm_hw_params_t* p, unsigned* rate, int*) {
      Params(p)->rate = *rate;
      return Step(4);
    };
    a.hwParamsSetChannels = [](snd_pcm_t*, snd_pcm_hw_params_t* p, unsigned channels) {
      Params(p)->channels = channels;
      return Step(5);
    };
    a.hwParamsSetBufferTimeNear = [](snd_pcm_t*, snd_pcm_hw_params_t* p, unsigned* us, int*) {
      Params(p)->bufferUs = *us;
      return Step(6);
    };
    a.hwParamsGetBufferSize = [](const snd_pcm_hw_params_t* p, snd_pcm_uframes_t* size) {
      const auto* h = reinterpret_cast<const FakeHwParams*>(p);
      *size = static_cast<snd_pcm_uframes_t>(std::uint64_t{h->rate} * h->bufferUs / 1000000);
      return Step(7);
    };
    a.hwParams = [](snd_pcm_t* pcm, snd_pcm_hw_params_t* p) {
      if (const int rc = Step(8)) return rc;
      std::lock_guard lock(Get().mutex_);
      FakePcm* f = Pcm(pcm);
      const FakeHwParams* h = Params(p);
      f->format = h->format;
      f->rate = h->rate;
      f->channels = h->channels;
      f->bufferFrames = std::int64_t{h->rate} * h->bufferUs / 1000000;
      return 0;
    };
    return a;
  }

  void Reset() {
    OpenGate();
    std::lock_guard lock(mutex_);
    pcms_.clear();
    paced = failOpen = dropForgets = canPause = false;
    serverFrames = writeUs = 0;
    failStep = 0;
    writeErrors.clear();
    resumeAgain = resumeResult = 0;
  }

  // Frames of PCM `index` (in opening order) heard so far: paced, those
  // played out of the buffer and the sound server; else all written.
  // `atUs` (if given) receives the time they were heard by.
  std::int64_t HeardFrames(std::size_t index, std::int64_t* atUs = nullptr) {
    std::lock_guard lock(mutex_);
    if (atUs) *atUs = SoundNowUs();
    if (index >= pcms_.size()) return 0;
    FakePcm* f = pcms_[index].get();
    return f->Frames() - (paced && !f->closed ? Unheard(*this, f) : 0);
  }

  // Frames of paced PCM `index` heard by `us` (no later than now), from a
  // record kept as the device plays: exact whenever it is asked, also for
  // a moment the asking thread did not run at.
  std::int64_t HeardFramesAt(std::size_t index, std::int64_t us) {
    std::lock_guard lock(mutex_);
    if (index >= pcms_.size()) return 0;
    FakePcm* f = pcms_[index].get();
    Drain(f);
    if (f->pausedAtUs) us = std::min(us, f->pausedAtUs);
    return LineAt(f->heardLine, std::min(us, SoundNowUs()));
  }

  // Copies of the PCMs opened so far, in opening order.
  std::vector<FakePcm> Pcms() {
    std::lock_guard lock(mutex_);
    std::vector<FakePcm> out;
    for (const auto& p : pcms_) out.push_back(*p);
    return out;
  }

 private:
  static FakePcm* Pcm(snd_pcm_t* pcm) { return reinterpret_cast<FakePcm*>(pcm); }
  static FakeHwParams* Params(snd_pcm_hw_params_t* p) { return reinterpret_cast<FakeHwParams*>(p); }
  static int Step(int step) { return Get().failStep == step ? -EINVAL : 0; }

  // Paced PCMs play their buffer out at the nominal rate.
  static void Drain(FakePcm* f) {
    if (f->pausedAtUs != 0) return;
    const std::int64_t now = SoundNowUs();
    if (f->drainedAtUs == 0) f->drainedAtUs = now;
    const std::int64_t played = (now - f->drainedAtUs) * f->rate / 1000000;
    if (played <= 0) return;
    const std::int64_t out = std::min(f->queued, played);
    if (out > 0) {
      const std::int64_t endUs = f->drainedAtUs + out * 1000000 / f->rate;
      f->playedLine.emplace_back(f->drainedAtUs, f->playedFrames);
      f->playedLine.emplace_back(endUs, f->playedFrames + out);
      // Heard a sound server's share later.
      const std::int64_t serverUs = Get().serverFrames * 1000000 / f->rate;
      f->heardLine.emplace_back(f->drainedAtUs + serverUs, f->heardBase + f->playedFrames);
      f->heardLine.emplace_back(endUs + serverUs, f->heardBase + f->playedFrames + out);
    }
    f->playedFrames += out;
    f->queued -= out;
    f->drainedAtUs += played * 1000000 / f->rate;
  }

  static int Open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t, int) {
    FakeAlsa& a = Get();
    if (a.failOpen) return -ENOENT;
    std::lock_guard lock(a.mutex_);
    a.pcms_.push_back(std::make_unique<FakePcm>());
    a.pcms_.back()->device = name;
    *pcm = reinterpret_cast<snd_pcm_t*>(a.pcms_.back().get());
    return 0;
  }
  static int Close(snd_pcm_t* pcm) {
    std::lock_guard lock(Get().mutex_);
    Pcm(pcm)->closed = true;
    return 0;
  }
  static int Prepare(snd_pcm_t* pcm) {
    std::lock_guard lock(Get().mutex_);
    ++Pcm(pcm)->prepares;
    return 0;
  }
  static int Resume(snd_pcm_t* pcm) {
    FakeAlsa& a = Get();
    std::lock_guard lock(a.mutex_);
    ++Pcm(pcm)->resumes;
    if (a.resumeAgain > 0) {
      --a.resumeAgain;
      return -EAGAIN;
    }
    return a.resumeResult;
  }
  static snd_pcm_sframes_t Writei(snd_pcm_t* pcm, const void* data, snd_pcm_uframes_t frames) {
    FakeAlsa& a = Get();
    std::int64_t slow = 0;
    {
      std::lock_guard lock(a.mutex_);
      slow = a.writeUs;
    }
    if (slow > 0) std::this_thread::sleep_for(std::chrono::microseconds(slow));
    {
      std::unique_lock gate(a.gateMutex_);
      if (a.gateShut_) {
        ++a.blockedWrites_;
        a.gateOpened_.wait(gate, [&a] { return !a.gateShut_; });
        --a.blockedWrites_;
      }
    }
    std::lock_guard lock(a.mutex_);
    FakePcm* f = Pcm(pcm);
    if (!a.writeErrors.empty()) {
      const int rc = a.writeErrors.front();
      a.writeErrors.pop_front();
      return rc;
    }
    auto n = static_cast<std::int64_t>(frames);
    // An unpaced device takes data as fast as it comes; a module channel
    // never runs dry, so the capture stops growing at a bound the tests stay
    // under (like a device buffer that is full), or a slow build spends its
    // time copying an ever larger capture.
    if (!a.paced && f->data.size() >= kUnpacedCaptureBytes) return -EAGAIN;
    if (a.paced) {
      Drain(f);
      n = std::min(n, f->bufferFrames - f->queued);
      if (n <= 0) return -EAGAIN;
      f->queued += n;
    }
    if (f->writes++ == 0) f->firstWriteUs = SoundNowUs();
    const auto* bytes = static_cast<const unsigned char*>(data);
    f->data.insert(f->data.end(), bytes, bytes + n * f->BytesPerFrame());
    return n;
  }
  using Line = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // The first corner of a line (time, frames) after `us`.
  template <typename L>
  static auto FirstAfter(L& line, std::int64_t us) {
    return std::upper_bound(line.begin(), line.end(), us,
                            [](std::int64_t t, const auto& corner) { return t < corner.first; });
  }
  // Paced: frames played out of the buffer by `us`.
  static std::int64_t PlayedBy(const FakePcm* f, std::int64_t us) { return LineAt(f->playedLine, us); }
  // The frames of a line of corners (time, frames) at `us`.
  static std::int64_t LineAt(const Line& line, std::int64_t us) {
    const auto after = FirstAfter(line, us);
    if (after == line.begin()) return 0;
    const auto& a = *(after - 1);
    if (after == line.end() || after->second == a.second) return a.second;
    return a.second +
           (after->second - a.second) * (us - a.first) / std::max<std::int64_t>(after->first - a.first, 1);
  }
  // Ends a line at `us` with `frames`: what it held for later is not heard.
  static void FlattenAfter(Line& line, std::int64_t us, std::int64_t frames) {
    const auto later = FirstAfter(line, us);
    line.erase(later, line.end());
    line.emplace_back(us, frames);
  }
  // Paced: what was written and has not been heard yet (the buffer and
  // what the sound server holds), the data's last frames. The server plays
  // what left the buffer serverFrames later, gaps and all: once the buffer
  // ran empty it plays out what it holds, and what comes after it is heard
  // as late as ever, so that nothing heard is taken back.
  static std::int64_t Unheard(const FakeAlsa& a, FakePcm* f) {
    Drain(f);
    if (f->rate == 0) return f->queued;  // not configured yet: nothing played
    const std::int64_t now = f->pausedAtUs ? f->pausedAtUs : SoundNowUs();
    const std::int64_t held = f->playedFrames - PlayedBy(f, now - a.serverFrames * 1000000 / f->rate);
    return f->queued + held;
  }
  // A paced device drops what it has not played: it is never heard.
  static int Drop(snd_pcm_t* pcm) {
    FakeAlsa& a = Get();
    std::lock_guard lock(a.mutex_);
    FakePcm* f = Pcm(pcm);
    ++f->drops;
    if (!a.paced || !a.dropForgets) return 0;
    const std::int64_t unheard = std::min(Unheard(a, f), f->Frames());
    const std::int64_t now = SoundNowUs();
    f->heardBase = LineAt(f->heardLine, now);
    FlattenAfter(f->heardLine, now, f->heardBase);
    f->data.resize(f->data.size() - static_cast<std::size_t>(unheard * f->BytesPerFrame()));
    f->queued = 0;
    f->playedFrames = 0;
    f->playedLine.clear();
    f->drainedAtUs = 0;
    return 0;
  }
  static int Pause(snd_pcm_t* pcm, int enable) {
    FakeAlsa& a = Get();
    std::lock_guard lock(a.mutex_);
    FakePcm* f = Pcm(pcm);
    if (!a.paced) return 0;
    if (enable) {
      if (f->pausedAtUs != 0) return -EBADFD;
      Drain(f);
      f->pausedAtUs = std::max<std::int64_t>(SoundNowUs(), 1);
      ++f->pauses;
      return 0;
    }
    if (f->pausedAtUs == 0) return -EBADFD;
    // Nothing played while paused: the times it plays by move on.
    const std::int64_t paused = SoundNowUs() - f->pausedAtUs;
    if (f->drainedAtUs != 0) f->drainedAtUs += paused;
    for (auto& corner : f->playedLine) corner.first += paused;
    // What was to be heard after the pause began is heard that much later.
    const std::int64_t heard = LineAt(f->heardLine, f->pausedAtUs);
    const auto later = FirstAfter(f->heardLine, f->pausedAtUs);
    for (auto c = later; c != f->heardLine.end(); ++c) c->first += paused;
    const std::pair<std::int64_t, std::int64_t> stood[] = {{f->pausedAtUs, heard},
                                                           {f->pausedAtUs + paused, heard}};
    f->heardLine.insert(later, std::begin(stood), std::end(stood));
    f->pausedAtUs = 0;
    return 0;
  }
  static snd_pcm_sframes_t Avail(snd_pcm_t* pcm) {
    FakeAlsa& a = Get();
    std::lock_guard lock(a.mutex_);
    FakePcm* f = Pcm(pcm);
    if (!a.paced) return f->bufferFrames;
    Drain(f);
    return f->bufferFrames - f->queued;
  }
  static int Delay(snd_pcm_t* pcm, snd_pcm_sframes_t* frames) {
    FakeAlsa& a = Get();
    std::lock_guard lock(a.mutex_);
    FakePcm* f = Pcm(pcm);
    if (!a.paced) {
      *frames = 0;
      return 0;
    }
    *frames = Unheard(a, f);
    return 0;
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<FakePcm>> pcms_;
  std::mutex gateMutex_;
  std::condition_variable gateOpened_;
  bool gateShut_ = false;
  int blockedWrites_ = 0;
};

}  // namespace qz::soundtest
