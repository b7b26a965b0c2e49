// The ALSA feeder's CPU time while eight channels play on the paced
// stand-in device, against the CPU time the stand-in itself spends taking
// their data (its writes and its "avail"); its CPU time per second of a
// video's sound heard, against the same anchor; and its CPU time while
// nothing plays. All are read from the feeder thread's own clock, so the
// load of the machine does not count.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sound/audio_engine.h"
#include "sound/fake_alsa.h"
#include "sound/sound.h"

namespace {

using namespace qz;
using soundtest::FakeAlsa;

// CPU nanoseconds of this process's thread named `name` (0 when none).
std::int64_t ThreadCpuNs(const char* name) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  std::int64_t ns = 0;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + e->d_name;
    char comm[64] = "";
    if (FILE* f = std::fopen((dir + "/comm").c_str(), "r")) {
      if (!std::fgets(comm, sizeof comm, f)) comm[0] = 0;
      std::fclose(f);
    }
    comm[std::strcspn(comm, "\n")] = 0;
    if (std::strcmp(comm, name) != 0) continue;
    if (FILE* f = std::fopen((dir + "/schedstat").c_str(), "r")) {
      long long run = 0;
      if (std::fscanf(f, "%lld", &run) == 1) ns = run;
      std::fclose(f);
    }
  }
  closedir(tasks);
  return ns;
}

std::int64_t OwnCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// The stand-in with its writes and "avail" timed on the calling thread.
AlsaApi g_inner{};
std::atomic<std::int64_t> g_deviceNs{0};

AlsaApi TimedStandIn() {
  g_inner = FakeAlsa::Get().Api();
  AlsaApi a = g_inner;
  a.writei = [](snd_pcm_t* pcm, const void* data, snd_pcm_uframes_t frames) {
    const std::int64_t start = OwnCpuNs();
    const snd_pcm_sframes_t n = g_inner.writei(pcm, data, frames);
    g_deviceNs += OwnCpuNs() - start;
    return n;
  };
  a.avail = [](snd_pcm_t* pcm) {
    const std::int64_t start = OwnCpuNs();
    const snd_pcm_sframes_t n = g_inner.avail(pcm);
    g_deviceNs += OwnCpuNs() - start;
    return n;
  };
  a.delay = [](snd_pcm_t* pcm, snd_pcm_sframes_t* frames) {
    const std::int64_t start = OwnCpuNs();
    const int rc = g_inner.delay(pcm, frames);
    g_deviceNs += OwnCpuNs() - start;
    return rc;
  };
  return a;
}

constexpr const char* kFeeder = "qz sound feeder";

struct Engine {
  AlsaApi api = TimedStandIn();
  std::vector<std::vector<unsigned char>> data;
  std::vector<SamplePCM> pcms;
  Engine() {
    setenv("QZ_NO_REALTIME", "1", 1);
    FakeAlsa::Get().Reset();
    FakeAlsa::Get().With([](FakeAlsa& a) { a.paced = true; });
    SetAlsaApiOverride(&api);
    InitAudio({});
  }
  ~Engine() {
    CloseAudio();
    SetAlsaApiOverride(nullptr);
    FakeAlsa::Get().Reset();
  }
  // Eight one-second 44.1-kHz stereo samples, each looping for a minute.
  bool PlayEight() {
    data.assign(8, std::vector<unsigned char>(44100 * 4));
    pcms.clear();
    for (int i = 0; i < 8; ++i) {
      for (std::size_t k = 0; k < data[i].size(); ++k) data[i][k] = static_cast<unsigned char>(k * (i + 3));
      pcms.push_back(SamplePCM{data[i].data(), static_cast<std::int64_t>(data[i].size()), 44100,
                               SOUNDFMT_S16_STEREO, SOUNDFLAG_SIGNED, nullptr});
    }
    for (int i = 0; i < 8; ++i) {
      int channel = -1;
      if (PlaySampleOnChannel(&pcms[i], {i + 1, nullptr}, 44100, 64, 128, 60000, 1, &channel) != 0)
        return false;
    }
    StartPreparedChannels();
    return true;
  }
};

void BM_FeederEightChannels(benchmark::State& state) {
  Engine engine;
  if (!engine.PlayEight()) return state.SkipWithError("the channels did not start");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::int64_t feeder = 0, device = 0, wall = 0;
  for (auto _ : state) {
    const std::int64_t feeder0 = ThreadCpuNs(kFeeder), device0 = g_deviceNs.load();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    wall += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
    feeder += ThreadCpuNs(kFeeder) - feeder0;
    device += g_deviceNs.load() - device0;
  }
  // The feeder's time includes the stand-in's, which runs on its thread.
  state.counters["feeder_ms_per_s"] = 1000.0 * feeder / wall;
  state.counters["stand_in_ms_per_s"] = 1000.0 * device / wall;
  state.counters["ratio"] = device ? static_cast<double>(feeder) / device : 0;
}
BENCHMARK(BM_FeederEightChannels)->Iterations(3)->Unit(benchmark::kMillisecond);

// A video's sound: its ring topped up by a thread of its own, as the
// video's audio thread does, from a source that hands out a pattern.
struct VideoSound {
  std::atomic<bool> stop{false};
  AudioRing* ring = nullptr;
  std::thread thread;
  double clock = 0;
  static int Read(void* context, void* buffer, std::int32_t bytes, VideoAudioTime* time) {
    auto* v = static_cast<VideoSound*>(context);
    std::memset(buffer, 0x11, static_cast<std::size_t>(bytes));
    v->clock += bytes / 176400.0;
    time->clock = v->clock;
    time->pendingBytes = 0;
    return bytes;
  }
  static bool Stopping(void* context) { return static_cast<VideoSound*>(context)->stop.load(); }
  bool Start() {
    int channel = -1;
    if (OpenVideoAudioChannel({1, nullptr}, -1, 2, 44100, 64, &channel) != 0) return false;
    ring = CreateAudioRing(channel, VideoAudioSource{Read, Stopping, this}, 1024);
    if (!ring) return false;
    thread = std::thread([this] {
      while (FeedVideoAudio(ring) == 0) {}
    });
    return true;
  }
  ~VideoSound() {
    stop = true;
    if (thread.joinable()) thread.join();
    StopRingChannel(ring);
    FreeAudioRing(ring);
  }
};

void BM_FeederVideoSound(benchmark::State& state) {
  Engine engine;
  VideoSound video;
  if (!video.Start()) return state.SkipWithError("the video's channel did not start");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::int64_t feeder = 0, device = 0, heard = 0;
  for (auto _ : state) {
    const std::int64_t feeder0 = ThreadCpuNs(kFeeder), device0 = g_deviceNs.load();
    const std::int64_t heard0 = FakeAlsa::Get().HeardFrames(0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    feeder += ThreadCpuNs(kFeeder) - feeder0;
    device += g_deviceNs.load() - device0;
    heard += FakeAlsa::Get().HeardFrames(0) - heard0;
  }
  const double seconds = heard / 44100.0;
  state.counters["feeder_ms_per_s_heard"] = seconds > 0 ? feeder / 1e6 / seconds : 0;
  state.counters["stand_in_ms_per_s_heard"] = seconds > 0 ? device / 1e6 / seconds : 0;
  state.counters["ratio"] = device ? static_cast<double>(feeder) / device : 0;
}
BENCHMARK(BM_FeederVideoSound)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FeederIdle(benchmark::State& state) {
  Engine engine;
  if (!engine.PlayEight()) return state.SkipWithError("the channels did not start");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  CloseAudio();
  InitAudio({});  // a running engine with nothing to play
  std::int64_t feeder = 0, wall = 0;
  for (auto _ : state) {
    const std::int64_t feeder0 = ThreadCpuNs(kFeeder);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    wall += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
    feeder += ThreadCpuNs(kFeeder) - feeder0;
  }
  state.counters["idle_percent_of_a_core"] = 100.0 * feeder / wall;
}
BENCHMARK(BM_FeederIdle)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
