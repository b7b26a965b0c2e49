// The sound library's hot paths beside their anchors: MixSample of four
// 16-bit stereo sources against a plain saturating sum of the same buffers,
// reading a "pcm" table of FillMusicBuffer against reading the same table
// with VmRawGetI, GetSampleData against filling a table with VmRawSetI, and
// SaveSample against fwrite of the same bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory.h"
#include "engine/vm.h"
#include "runtime/library_module.h"
#include "sound/sound.h"
#include "sound/sound_state.h"

namespace {

using namespace qz;

// Sets single library functions against bare loops or stdio calls that do comparable work on the
// same kind of data. MakeSample builds patterned PCM in memory that FreeSamplePCM can release, and
// StateWithTable builds a script state that VmClose ends; both run before timing starts. Mixing,
// table reading and saving are called directly from C++, while BM_GetSampleData goes through a
// global lookup and a protected call, so its time includes the script call.
constexpr std::int64_t kMixFrames = 441000;  // 10 s at 44.1 kHz
constexpr int kPcmFrames = 48000;            // one second of 48-kHz stereo
constexpr int kValues = 1000000;

// The result carries a raw pointer in pcm.data. Copying the node copies only that pointer, so
// release each buffer once.
SampleNode MakeSample(std::int64_t frames, int format, int seed) {
  SampleNode s{};
  const std::int64_t bytes = frames * FormatBytesPerFrame(format);
  auto* data = static_cast<unsigned char*>(MemAlloc(static_cast<std::size_t>(bytes), 0));
  // The seed shifts the pattern so that the mixed sources differ: byte 0 is 0, 7, 14 and 21 for
  // seeds 0 to 3.
  for (std::int64_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i * 31 + seed * 7);
  s.pcm.data = data;
  s.pcm.size = bytes;
  s.pcm.rate = 44100;
  s.pcm.format = format;
  s.pcm.flags = SOUNDFLAG_SIGNED;
  s.pitch = 44100;
  s.volume = 64;
  return s;
}

void BM_MixSampleFourStereo(benchmark::State& state) {
  std::vector<SampleNode> samples;
  for (int i = 0; i < 4; ++i) samples.push_back(MakeSample(kMixFrames, SOUNDFMT_S16_STEREO, i));
  std::vector<MixSource> sources;
  // Each source points into samples, so that vector must be complete first: a later push_back
  // could move the nodes and leave the pointers dangling.
  for (const SampleNode& s : samples) sources.push_back(MixSource{&s});
  for (auto _ : state) {
    // The output starts empty and is freed in every iteration, so its allocation and release are
    // part of the measured time; the anchor reuses one buffer.
    SamplePCM out{};
    if (MixSamples(sources, kMixFrames, 44100, STEREO16, &out) != 0) state.SkipWithError("mix failed");
    benchmark::DoNotOptimize(out.data);
    FreeSamplePCM(&out);
  }
  for (SampleNode& s : samples) FreeSamplePCM(&s.pcm);
}
BENCHMARK(BM_MixSampleFourStereo)->Unit(benchmark::kMillisecond);

// The anchor: the four buffers summed value by value with saturation.
void BM_SaturatingSumAnchor(benchmark::State& state) {
  std::vector<SampleNode> samples;
  for (int i = 0; i < 4; ++i) samples.push_back(MakeSample(kMixFrames, SOUNDFMT_S16_STEREO, i));
  std::vector<std::int16_t> out(static_cast<std::size_t>(kMixFrames * 2));
  for (auto _ : state) {
    const auto* a = reinterpret_cast<const std::int16_t*>(samples[0].pcm.data);
    const auto* b = reinterpret_cast<const std::int16_t*>(samples[1].pcm.data);
    const auto* c = reinterpret_cast<const std::int16_t*>(samples[2].pcm.data);
    const auto* d = reinterpret_cast<const std::int16_t*>(samples[3].pcm.data);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The sum of four 16-bit values fits an int, so the clamp comes once, at the end: 30000 +
      // 10000 - 20000 + 0 gives 20000, where clamping at each addition would give 12767.
      const int v = a[i] + b[i] + c[i] + d[i];
      out[i] = static_cast<std::int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  for (SampleNode& s : samples) FreeSamplePCM(&s.pcm);
}
BENCHMARK(BM_SaturatingSumAnchor)->Unit(benchmark::kMillisecond);

// A script state holding a table of `n` numbers at index 1.
VmState* StateWithTable(int n) {
  VmState* vm = VmOpen();
  VmNewTableSized(vm, n, 0);
  for (int i = 0; i < n; ++i) {
    // Values wrap inside the signed 16-bit range: i = 0 gives -32768, i = 1 gives -32731, and i =
    // 1772 wraps to -32740.
    VmPushNumber(vm, (i * 37) % 65536 - 32768);
    // The table sits below the number just pushed, hence -2. Entries start at 0, and
    // BM_RawGetIAnchor reads from 0 too.
    VmRawSetI(vm, -2, i);
  }
  return vm;
}

void BM_FillMusicBufferPcm(benchmark::State& state) {
  VmState* vm = StateWithTable(kPcmFrames * 2);
  std::vector<unsigned char> out(kPcmFrames * 4);
  for (auto _ : state) {
    if (ReadPcmValues(vm, 1, kPcmFrames * 2, 16, false, out.data()) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(out.data());
  }
  VmClose(vm);
}
BENCHMARK(BM_FillMusicBufferPcm)->Unit(benchmark::kMicrosecond);

// The anchor: the same entries read with VmRawGetI and summed.
void BM_RawGetIAnchor(benchmark::State& state) {
  VmState* vm = StateWithTable(kPcmFrames * 2);
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < kPcmFrames * 2; ++i) {
      VmRawGetI(vm, 1, i);
      sum += VmToNumber(vm, -1);
      // Drops the value just read; without this the stack would grow by 96000 entries an
      // iteration.
      VmSetTop(vm, -2);
    }
    benchmark::DoNotOptimize(sum);
  }
  VmClose(vm);
}
BENCHMARK(BM_RawGetIAnchor)->Unit(benchmark::kMicrosecond);

void BM_GetSampleData(benchmark::State& state) {
  VmState* vm = VmOpen();
  OpenLibrary(vm, kSoundLibrary);
  SampleNode* sample = nullptr;
  SampleNode made = MakeSample(kValues / 2, SOUNDFMT_S16_STEREO, 1);
  InstallSample(vm, {1, nullptr}, made.pcm, &sample);
  for (auto _ : state) {
    // Clears the previous call's results, so the stack no longer holds the table it returned.
    VmSetTop(vm, 0);
    VmPushString(vm, "getsampledata");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmPushNumber(vm, 1);
    if (VmPCall(vm, 1, 2, 0) != 0) state.SkipWithError("GetSampleData failed");
  }
  VmSetTop(vm, 0);
  FreeLibrary(vm, kSoundLibrary);
  VmClose(vm);
}
BENCHMARK(BM_GetSampleData)->Unit(benchmark::kMillisecond);

// The anchor: a table of as many numbers filled with VmRawSetI.
void BM_RawSetIAnchor(benchmark::State& state) {
  VmState* vm = VmOpen();
  for (auto _ : state) {
    VmSetTop(vm, 0);
    VmNewTableSized(vm, kValues, 0);
    for (int i = 0; i < kValues; ++i) {
      // Keeps the values in 0 to 32767; i = 32768 starts again at 0.
      VmPushNumber(vm, i & 0x7FFF);
      VmRawSetI(vm, -2, i);
    }
  }
  VmClose(vm);
}
BENCHMARK(BM_RawSetIAnchor)->Unit(benchmark::kMillisecond);

std::string TempName(const char* what) {
  return std::string("/tmp/qz_bench_") + what + "_" + std::to_string(getpid()) + ".wav";
}

constexpr std::int64_t kSaveBytes = 50'000'000;

void BM_SaveSample(benchmark::State& state) {
  SampleNode s = MakeSample(kSaveBytes / 4, SOUNDFMT_S16_STEREO, 2);
  const std::string path = TempName("save");
  for (auto _ : state) {
    if (SaveSample(&s, path.c_str(), 0) != 0) state.SkipWithError("save failed");
  }
  std::remove(path.c_str());
  FreeSamplePCM(&s.pcm);
}
BENCHMARK(BM_SaveSample)->Unit(benchmark::kMillisecond);

// The anchor: the same bytes written with fwrite.
void BM_FwriteAnchor(benchmark::State& state) {
  SampleNode s = MakeSample(kSaveBytes / 4, SOUNDFMT_S16_STEREO, 2);
  const std::string path = TempName("fwrite");
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The null test comes first so that fwrite never gets a missing stream. The close below stays
    // inside the timed loop because it flushes what stdio still buffers.
    if (!f || std::fwrite(s.pcm.data, 1, static_cast<std::size_t>(s.pcm.size), f) !=
                  static_cast<std::size_t>(s.pcm.size))
      state.SkipWithError("fwrite failed");
    if (f) std::fclose(f);
  }
  std::remove(path.c_str());
  FreeSamplePCM(&s.pcm);
}
BENCHMARK(BM_FwriteAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
