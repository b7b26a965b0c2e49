// The video engine beside ffmpeg on the same 640 x 480 Motion-JPEG clip:
// every picture read, decoded and converted by the engine's threads with a
// clock that never waits, against `ffmpeg -threads 1 -f null` (decode only)
// and with `-pix_fmt bgra` (decode and convert); then the processor time of
// playing the clip in real time and of holding it paused, against
// ffmpeg's decode time; and how far the pictures stray from the heard sound
// on a device that plays at its rate. The decode rates are given per second
// of wall time and per second of processor time (the engine's process, or
// ffmpeg's as a waited-for child): on a loaded machine only the second
// compares the two fairly, and it does not credit the engine's threads.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_smoke.h"
#include "cpu_seconds.h"
#include "media/video_player.h"
#include "platform/optlibs/optional_libraries.h"
#include "sound/audio_engine.h"
#include "sound/fake_alsa.h"
#include "sound/sound_clock.h"

extern char** environ;

namespace {

using qz::bench::ChildrenCpuSeconds;
using qz::bench::ProcessCpuSeconds;

using namespace qz;

// 10 s at 25 frames a second; 4 s in the smoke run (bench_smoke.h), which
// still leaves the offset runs pictures after their first 2.5 s.
const int kFrames = qz::bench::SmokeRun() ? 100 : 250;
// How long a paused video is watched.
const auto kPausedWatch = std::chrono::milliseconds(qz::bench::SmokeRun() ? 500 : 2000);

// Runs a program with its output to /dev/null; false when it failed.
bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A clip made once in a folder of its own: the pictures alone, or with
// 44.1 kHz stereo sound.
std::string MakeClip(bool withSound) {
  char dir[] = "/tmp/qz-video-bench-XXXXXX";
  if (!mkdtemp(dir)) return std::string();
  const std::string file = std::string(dir) + "/clip.avi";
  const std::string seconds = std::to_string(kFrames / 25);
  std::vector<std::string> args = {
      "ffmpeg", "-nostdin", "-v", "error",
      "-f",     "lavfi",    "-i", "testsrc=size=640x480:rate=25:duration=" + seconds};
  if (withSound)
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + seconds,
                             "-ac", "2", "-c:a", "pcm_s16le"});
  args.insert(args.end(), {"-c:v", "mjpeg", "-q:v", "3", file});
  return Run(args) ? file : std::string();
}

const std::string& Clip() {
  static const std::string path = MakeClip(false);
  return path;
}

// A clock that is never behind: a wait for a deadline moves it there, so
// every picture is shown in turn and none is late or dropped.
class JumpClock final : public VideoClock {
 public:
  double Now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void Sleep(double seconds) override {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 0.0005)));
  }
  void WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, double deadline) override {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = std::max(now_, deadline);
  }

 private:
  std::mutex mutex_;
  double now_ = 0;
};

std::atomic<int> g_shown{0};
std::atomic<bool> g_ended{false};
std::mutex g_endMutex;
std::condition_variable g_endCv;

// The end hook of the engine: wakes PlayToEnd.
void OnEnded(VideoPlayer*) {
  std::lock_guard<std::mutex> lock(g_endMutex);
  g_ended = true;
  g_endCv.notify_all();
}

bool NeedClip(benchmark::State& state) {
  if (!Clip().empty()) return true;
  state.SkipWithError("ffmpeg could not make the clip");
  return false;
}

// Plays the clip once to its end; false when it does not start or end.
bool PlayToEnd(VideoPlayer* player, double limitSeconds) {
  g_ended = false;
  VideoStart start;
  start.width = 640;
  start.height = 480;
  if (StartVideoPlayback(player, start) != 0) return false;
  // The waiting thread sleeps until the end, so that the processor time of
  // the process is the engine's.
  {
    std::unique_lock<std::mutex> lock(g_endMutex);
    g_endCv.wait_for(lock, std::chrono::duration<double>(limitSeconds), [] { return g_ended.load(); });
  }
  StopPlayerThreads(player, true);
  return g_ended.load();
}

void BM_EngineDecodeConvert(benchmark::State& state) {
  if (!NeedClip(state)) return;
  JumpClock clock;
  SetVideoClock(&clock);
  SetVideoShowHook([](VideoPlayer*, double, int) { ++g_shown; });
  SetVideoEndHook(OnEnded);
  VideoOpenResult opened;
  if (OpenVideoPlayer(Clip().c_str(), "inbuilt", nullptr, &opened) != 0) {
    state.SkipWithError("the engine cannot open the clip");
    return;
  }
  std::int64_t shown = 0;
  double cpu = 0;
  for (auto _ : state) {
    g_shown = 0;
    const double before = ProcessCpuSeconds();
    if (!PlayToEnd(opened.player, 120)) state.SkipWithError("the clip did not end");
    cpu += ProcessCpuSeconds() - before;
    shown += g_shown.load();
  }
  CloseVideoPlayer(opened.player);
  SetVideoClock(nullptr);
  SetVideoShowHook(nullptr);
  SetVideoEndHook(nullptr);
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
  state.counters["shown_per_play"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
  state.counters["frames_per_cpu_second"] = cpu > 0 ? static_cast<double>(shown) / cpu : 0;
}
BENCHMARK(BM_EngineDecodeConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

void FfmpegDecode(benchmark::State& state, bool bgra) {
  if (!NeedClip(state)) return;
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-threads", "1", "-i", Clip()};
  if (bgra) args.insert(args.end(), {"-pix_fmt", "bgra"});
  args.insert(args.end(), {"-f", "null", "-"});
  double cpu = 0;
  for (auto _ : state) {
    const double before = ChildrenCpuSeconds();
    if (!Run(args)) state.SkipWithError("ffmpeg failed");
    cpu += ChildrenCpuSeconds() - before;
  }
  const double frames = static_cast<double>(kFrames) * static_cast<double>(state.iterations());
  state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["frames_per_cpu_second"] = cpu > 0 ? frames / cpu : 0;
}
void BM_FfmpegDecode(benchmark::State& state) { FfmpegDecode(state, false); }
void BM_FfmpegDecodeBgra(benchmark::State& state) { FfmpegDecode(state, true); }
BENCHMARK(BM_FfmpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegDecodeBgra)->Unit(benchmark::kMillisecond)->UseRealTime();

// The clip in real time on the system clock: the processor seconds the
// play took, beside ffmpeg's for decoding the same clip once.
void BM_RealTimePlayCpu(benchmark::State& state) {
  if (!NeedClip(state)) return;
  SetVideoEndHook(OnEnded);
  VideoOpenResult opened;
  if (OpenVideoPlayer(Clip().c_str(), "inbuilt", nullptr, &opened) != 0) {
    state.SkipWithError("the engine cannot open the clip");
    return;
  }
  double engineCpu = 0, ffmpegCpu = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds();
    if (!PlayToEnd(opened.player, 60)) state.SkipWithError("the clip did not end");
    engineCpu += ProcessCpuSeconds() - before;
    const double childBefore = ChildrenCpuSeconds();
    Run({"ffmpeg", "-nostdin", "-threads", "1", "-i", Clip(), "-f", "null", "-"});
    ffmpegCpu += ChildrenCpuSeconds() - childBefore;
  }
  CloseVideoPlayer(opened.player);
  SetVideoEndHook(nullptr);
  state.counters["engine_cpu_s"] = engineCpu / static_cast<double>(state.iterations());
  state.counters["ffmpeg_cpu_s"] = ffmpegCpu / static_cast<double>(state.iterations());
  state.counters["cpu_ratio"] = ffmpegCpu > 0 ? engineCpu / ffmpegCpu : 0;
}
BENCHMARK(BM_RealTimePlayCpu)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// A paused video: the share of one core its threads use while it waits.
void BM_PausedCpu(benchmark::State& state) {
  if (!NeedClip(state)) return;
  VideoOpenResult opened;
  if (OpenVideoPlayer(Clip().c_str(), "inbuilt", nullptr, &opened) != 0) {
    state.SkipWithError("the engine cannot open the clip");
    return;
  }
  VideoStart start;
  start.width = 640;
  start.height = 480;
  double share = 0;
  for (auto _ : state) {
    if (StartVideoPlayback(opened.player, start) != 0) state.SkipWithError("no start");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PauseVideoPlayback(opened.player);
    const double before = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kPausedWatch);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    share += (ProcessCpuSeconds() - before) / wall;
    StopPlayerThreads(opened.player, true);
  }
  CloseVideoPlayer(opened.player);
  state.counters["paused_core_share"] = share / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PausedCpu)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

struct Shown {
  std::int64_t us;
  double pts;
};
std::mutex g_shownMutex;
std::vector<Shown> g_shownAt;

// The show hook of the offset runs: when each picture was shown.
void NoteShown(VideoPlayer*, double pts, int) {
  std::lock_guard<std::mutex> lock(g_shownMutex);
  g_shownAt.push_back({SoundNowUs(), pts});
}

// The median offset and the 95th percentile of its magnitude, in ms.
void ReportOffsets(benchmark::State& state, std::vector<double> offsets, const std::string& prefix = "") {
  if (offsets.empty()) return;
  std::vector<double> magnitudes(offsets.size());
  std::transform(offsets.begin(), offsets.end(), magnitudes.begin(), [](double o) { return std::abs(o); });
  std::sort(offsets.begin(), offsets.end());
  std::sort(magnitudes.begin(), magnitudes.end());
  state.counters[prefix + "pictures"] = static_cast<double>(offsets.size());
  state.counters[prefix + "median_offset_ms"] = offsets[offsets.size() / 2] * 1000;
  state.counters[prefix + "p95_abs_offset_ms"] = magnitudes[magnitudes.size() * 95 / 100] * 1000;
}

// The clip with its sound played in real time to the in-process ALSA
// stand-in, paced at 44.1 kHz behind a 100-ms device buffer, so that the
// sound is heard from its first write on at the device's rate. Each
// picture's offset is its time in the clip less the sound heard when it
// was shown (positive: the picture leads); the first 0.2 s, while the
// sound starts, are left out.
void BM_AvOffset(benchmark::State& state) {
  static const std::string clip = MakeClip(true);
  if (clip.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  setenv("QZ_NO_REALTIME", "1", 1);
  using soundtest::FakeAlsa;
  FakeAlsa::Get().Reset();
  FakeAlsa::Get().With([](FakeAlsa& a) { a.paced = true; });
  AlsaApi api = FakeAlsa::Get().Api();
  SetAlsaApiOverride(&api);
  SetVideoEndHook(OnEnded);
  SetVideoShowHook(NoteShown);
  VideoOpenResult opened;
  if (OpenVideoPlayer(clip.c_str(), "inbuilt", nullptr, &opened) != 0) {
    state.SkipWithError("the engine cannot open the clip");
    return;
  }
  std::vector<double> offsets;
  for (auto _ : state) {
    g_shownAt.clear();
    FakeAlsa::Get().Reset();
    FakeAlsa::Get().With([](FakeAlsa& a) { a.paced = true; });
    if (!PlayToEnd(opened.player, 60)) state.SkipWithError("the clip did not end");
    const std::vector<soundtest::FakePcm> pcms = FakeAlsa::Get().Pcms();
    if (pcms.empty() || pcms[0].writes == 0) {
      state.SkipWithError("no sound reached the device");
      break;
    }
    std::lock_guard<std::mutex> lock(g_shownMutex);
    for (const Shown& s : g_shownAt)
      if (s.pts >= 0.2) offsets.push_back(s.pts - static_cast<double>(s.us - pcms[0].firstWriteUs) / 1e6);
  }
  CloseVideoPlayer(opened.player);
  CloseAudio();
  SetAlsaApiOverride(nullptr);
  SetVideoEndHook(nullptr);
  SetVideoShowHook(nullptr);
  ReportOffsets(state, offsets);
}
BENCHMARK(BM_AvOffset)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// A PulseAudio server of this process's own, with one null sink: a device
// that plays at its clock's rate, unlike ALSA's file and null outputs. Its
// runtime folder is private, so neither a server the user runs nor this one
// takes over anybody else's "default". ALSA's "default" of this process goes
// to it through a configuration file of its own.
class PrivatePulse {
 public:
  PrivatePulse() {
    char dir[] = "/tmp/qz-pulse-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    const std::string runtime = dir_ + "/run";
    const std::string home = dir_ + "/home";
    if (mkdir(runtime.c_str(), 0700) != 0 || mkdir(home.c_str(), 0700) != 0) return;
    socket_ = runtime + "/native";
    const std::string env[] = {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime, "PATH=/usr/bin:/bin"};
    const std::string args[] = {"pulseaudio",
                                "-n",
                                "--daemonize=no",
                                "--exit-idle-time=-1",
                                "--use-pid-file=no",
                                "--log-target=stderr",
                                "-L",
                                "module-null-sink sink_name=qz rate=44100 channels=2 format=s16le",
                                "-L",
                                "module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/log").c_str(), O_WRONLY | O_CREAT, 0600);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The socket appears once the server listens.
    for (int i = 0; pid_ > 0 && i < 500 && access(socket_.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pid_ <= 0 || access(socket_.c_str(), F_OK) != 0) return;
    const std::string conf = dir_ + "/asound.conf";
    if (FILE* f = std::fopen(conf.c_str(), "w")) {
      std::fprintf(
          f,
          "pcm.!default { type pulse server \"unix:%s\" }\nctl.!default { type pulse server \"unix:%s\" }\n",
          socket_.c_str(), socket_.c_str());
      std::fclose(f);
      alsaConf_ = conf;
    }
  }
  ~PrivatePulse() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool Ready() const { return !alsaConf_.empty(); }
  const std::string& Socket() const { return socket_; }
  const std::string& AlsaConf() const { return alsaConf_; }

 private:
  std::string dir_, socket_, alsaConf_;
  pid_t pid_ = 0;
};

// What the sink plays, as it plays it: `parec` on the sink's monitor, read
// on a thread that notes how many frames have arrived at each moment and
// where the first sound (the first frame not silent) lies in the stream.
class SinkRecorder {
 public:
  explicit SinkRecorder(const std::string& socket) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string server = "unix:" + socket;
    const std::string args[] = {"parec",          "-s",
                                server,           "-d",
                                "qz.monitor",     "--raw",
                                "--format=s16le", "--rate=44100",
                                "--channels=2",   "--latency-msec=5"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    fd_ = fds[0];
    reader_ = std::thread([this] { Read(); });
  }
  ~SinkRecorder() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  // Seconds of the first sound heard by the time `us`; NaN before it.
  double HeardAt(std::int64_t us) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (firstSound_ < 0) return std::nan("");
    auto it = std::upper_bound(marks_.begin(), marks_.end(), us,
                               [](std::int64_t t, const Mark& m) { return t < m.us; });
    if (it == marks_.begin()) return std::nan("");
    const std::int64_t frames = std::prev(it)->frames;
    return static_cast<double>(frames - firstSound_) / 44100.0;
  }

 private:
  struct Mark {
    std::int64_t us;
    std::int64_t frames;
  };
  void Read() {
    std::vector<std::int16_t> buf(4096);
    std::int64_t frames = 0;
    int carry = 0;  // bytes of an unfinished frame kept at the start of buf
    for (;;) {
      const ssize_t n = read(fd_, reinterpret_cast<char*>(buf.data()) + carry, buf.size() * 2 - carry);
      if (n <= 0) return;
      const std::int64_t now = SoundNowUs();
      const int bytes = carry + static_cast<int>(n);
      const int whole = bytes / 4;
      std::lock_guard<std::mutex> lock(mutex_);
      if (firstSound_ < 0)
        for (int i = 0; i < whole; ++i)
          if (buf[2 * i] != 0 || buf[2 * i + 1] != 0) {
            firstSound_ = frames + i;
            break;
          }
      frames += whole;
      marks_.push_back({now, frames});
      carry = bytes - whole * 4;
      std::memmove(buf.data(), reinterpret_cast<char*>(buf.data()) + whole * 4, carry);
    }
  }
  std::mutex mutex_;
  std::vector<Mark> marks_;
  std::int64_t firstSound_ = -1;
  pid_t pid_ = 0;
  int fd_ = -1;
  std::thread reader_;
};

// The clip played in real time with its sound through ALSA's "default" to
// the null sink of a PulseAudio server of its own: each picture's offset is
// its time in the clip less the sound the sink had played when it was shown
// (positive: the picture leads). The sink's monitor delivers what it plays
// in pieces of about 5 ms, so the heard time runs up to that much behind.
// The server reports no delay for the sound it holds before its stream
// starts (about the first 1.5 s here), so the pictures lead at first: the
// "settled_" figures leave out the first 2.5 s of the clip. Also the wall
// time of the whole play of the clip.
void BM_AvOffsetPulse(benchmark::State& state) {
  static const std::string clip = MakeClip(true);
  if (clip.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  PrivatePulse pulse;
  if (!pulse.Ready()) {
    state.SkipWithError("pulseaudio (with its null sink) did not start");
    return;
  }
  setenv("QZ_NO_REALTIME", "1", 1);
  // libasound reads its configuration once per process: this must come
  // before anything here opens a real PCM.
  setenv("ALSA_CONFIG_PATH", pulse.AlsaConf().c_str(), 1);
  std::array<const char*, kOptLibCount> files{};
  for (int i = 0; i < kOptLibCount; ++i) files[i] = "libqz-not-there.so";
  files[static_cast<int>(OptLib::Alsa)] = kOptionalLibraryFiles[static_cast<int>(OptLib::Alsa)];
  FILE* quiet = std::fopen("/dev/null", "w");
  BindOptionalLibraries(files.data(), quiet, true);
  SetAlsaApiOverride(nullptr);
  SetVideoEndHook(OnEnded);
  SetVideoShowHook(NoteShown);
  VideoOpenResult opened;
  if (OpenVideoPlayer(clip.c_str(), "inbuilt", nullptr, &opened) != 0) {
    state.SkipWithError("the engine cannot open the clip");
  } else {
    std::vector<double> offsets, settled;
    double wall = 0;
    for (auto _ : state) {
      SinkRecorder sink(pulse.Socket());
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // parec connected
      g_shownAt.clear();
      const auto t0 = std::chrono::steady_clock::now();
      if (!PlayToEnd(opened.player, 60)) state.SkipWithError("the clip did not end");
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last sound reaches the monitor
      std::lock_guard<std::mutex> lock(g_shownMutex);
      for (const Shown& s : g_shownAt) {
        const double heard = sink.HeardAt(s.us);
        if (s.pts >= 0.2 && !std::isnan(heard)) offsets.push_back(s.pts - heard);
        if (s.pts >= 2.5 && !std::isnan(heard)) settled.push_back(s.pts - heard);
      }
    }
    CloseVideoPlayer(opened.player);
    if (offsets.empty()) state.SkipWithError("no sound was heard on the sink");
    ReportOffsets(state, offsets);
    ReportOffsets(state, settled, "settled_");
    state.counters["play_wall_s"] = wall / static_cast<double>(state.iterations());
  }
  CloseAudio();
  SetVideoEndHook(nullptr);
  SetVideoShowHook(nullptr);
  UnbindOptionalLibraries();
  std::fclose(quiet);
}
BENCHMARK(BM_AvOffsetPulse)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
