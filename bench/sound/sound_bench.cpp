// The sound readers and the module player beside their anchors: WAV reads
// and stereo 8SVX de-interleaving against fread of the same bytes, and
// PtRender of the game modules against libxmp rendering the same modules
// at 48000 Hz with nearest-sample interpolation, and volume scaling against
// memcpy.
#include <benchmark/benchmark.h>
#include <xmp.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/protracker.h"
#include "sound/sound_format.h"
#include "sound/sound_source.h"
#include "sound/volume_scale.h"

namespace {

using namespace qz;

// Times the sound code and a baseline for each part on equal work, with the input data prepared
// outside the timed loops. Modules picks the files both players render: PtRender from images
// already in memory, libxmp from paths. SoundFile writes a synthetic recording that lives for one
// benchmark run; ReadWhole opens, drains and closes it once an iteration, and BM_FreadAnchor reads
// the WAV variant raw. Every benchmark reports frames or bytes processed, so compare rates rather
// than times.
const char* const kModuleDir = "/usr/share/games/tecnoballz/musics";
// Both players step through this in blocks of kBlockFrames, rounding up to 118 calls a module
// (480000 / 4096 = 117.2), so their work stays equal.
constexpr std::int64_t kRenderFrames = 48000 * 10;
constexpr std::int64_t kSoundFrames = 4'000'000;
constexpr std::int64_t kBlockFrames = 4096;

// A missing directory sets ec and gives an empty list, which the callers turn into a skipped
// benchmark.
std::vector<std::string> Modules() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kModuleDir, ec)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The tag follows 20 title bytes, 31 sample records of 30, 2 song bytes and 128 order bytes:
    // 20 + 930 + 2 + 128 = 1080. The size test must come first, since compare throws when its
    // offset lies past the end of the string.
    if (bytes.size() >= 1084 && bytes.compare(1080, 4, "M.K.") == 0) files.push_back(e.path().string());
  }
  return files;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void BM_PtRender(benchmark::State& state) {
  const auto files = Modules();
  if (files.empty()) return state.SkipWithError("no modules");
  std::vector<std::string> images;
  for (const auto& f : files) images.push_back(ReadBytes(f));
  std::vector<std::int16_t> out(2 * kBlockFrames);
  for (auto _ : state) {
    for (const auto& image : images) {
      // A fresh module each time starts playback from the top. Parsing is timed here, just as
      // loading is timed on the libxmp side.
      ProtrackerModule m;
      LoadProtracker(&m, reinterpret_cast<const unsigned char*>(image.data()),
                     static_cast<std::int64_t>(image.size()), kModuleMixRate);
      for (std::int64_t done = 0; done < kRenderFrames; done += kBlockFrames) {
        PtRender(&m, out.data(), kBlockFrames);
        benchmark::DoNotOptimize(out.data());
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kRenderFrames * static_cast<std::int64_t>(images.size()));
}
BENCHMARK(BM_PtRender)->Unit(benchmark::kMillisecond);

void BM_LibxmpPlayBuffer(benchmark::State& state) {
  const auto files = Modules();
  if (files.empty()) return state.SkipWithError("no modules");
  std::vector<std::int16_t> out(2 * kBlockFrames);
  xmp_context ctx = xmp_create_context();
  for (auto _ : state) {
    for (const auto& f : files) {
      if (xmp_load_module(ctx, const_cast<char*>(f.c_str())) != 0) continue;
      xmp_start_player(ctx, kModuleMixRate, 0);
      // libxmp accepts this setting only while a player is running, so it follows xmp_start_player
      // and is repeated for each module.
      xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
      for (std::int64_t done = 0; done < kRenderFrames; done += kBlockFrames) {
        // The size is in bytes: 4096 frames of 16-bit stereo make 16384. The final 0 turns off
        // loop checking, so a module shorter than ten seconds keeps playing instead of ending
        // early.
        xmp_play_buffer(ctx, out.data(), static_cast<int>(kBlockFrames * 4), 0);
        benchmark::DoNotOptimize(out.data());
      }
      xmp_end_player(ctx);
      xmp_release_module(ctx);
    }
  }
  xmp_free_context(ctx);
  state.SetItemsProcessed(state.iterations() * kRenderFrames * static_cast<std::int64_t>(files.size()));
}
BENCHMARK(BM_LibxmpPlayBuffer)->Unit(benchmark::kMillisecond);

// A sound file of kSoundFrames frames in a temporary file.
struct SoundFile {
  std::string path;
  std::int64_t dataBytes = 0;
  explicit SoundFile(bool svx) {
    path = std::string("/tmp/qzbench-") + std::to_string(getpid()) + (svx ? ".8svx" : ".wav");
    std::string body(static_cast<std::size_t>(kSoundFrames * (svx ? 2 : 4)), '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    dataBytes = static_cast<std::int64_t>(body.size());
    std::string file;
    // Appends v as four bytes, most significant first when be is set: 20 becomes 00 00 00 14 in
    // IFF chunks and would be 14 00 00 00 in RIFF ones.
    auto put = [&](std::uint32_t v, bool be) {
      for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(v >> (be ? 24 - 8 * i : 8 * i)));
    };
    if (svx) {
      file = "FORM";
      // The FORM size counts what follows it: 4 for the 8SVX tag, 28 for VHDR (8 + 20), 12 for
      // CHAN (8 + 4), 8 for the BODY header, then the body. Change a chunk and this sum must
      // follow.
      put(static_cast<std::uint32_t>(4 + 28 + 12 + 8 + body.size()), true);
      file += "8SVXVHDR";
      put(20, true);
      std::string vhdr(20, '\0');
      vhdr[12] = static_cast<char>(0xAC);
      vhdr[13] = 0x44;
      file += vhdr + "CHAN";
      put(4, true);
      put(6, true);
      // A stereo BODY holds the whole left channel and then the whole right one, so the two
      // samples of a frame lie 4,000,000 bytes apart.
      file += "BODY";
      put(static_cast<std::uint32_t>(body.size()), true);
    } else {
      file = "RIFF";
      // 36 is the WAVE tag (4), the fmt chunk (8 + 16) and the data header (8).
      put(static_cast<std::uint32_t>(36 + body.size()), false);
      file += "WAVEfmt ";
      put(16, false);
      const unsigned char fmt[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
      file.append(reinterpret_cast<const char*>(fmt), 16);
      file += "data";
      put(static_cast<std::uint32_t>(body.size()), false);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // reader opens it.
    std::ofstream(path, std::ios::binary) << file << body;
  }
  ~SoundFile() { std::remove(path.c_str()); }
};

void ReadWhole(benchmark::State& state, bool svx) {
  SoundFile file(svx);
  std::vector<unsigned char> buffer(kBlockFrames * 4);
  for (auto _ : state) {
    SoundSource* s = nullptr;
    if (OpenSoundSource(file.path.c_str(), nullptr, nullptr, 0, 1, &s, nullptr) != 0)
      return state.SkipWithError("open failed");
    int end = 0;
    std::int64_t frames = 0;
    while (!end) frames += ReadSourceFrames(s, buffer.data(), kBlockFrames, &end);
    CloseSoundSource(s);
    // Checked after the close so that a short read does not leak the source.
    if (frames != kSoundFrames) return state.SkipWithError("the reader stopped early");
  }
  state.SetBytesProcessed(state.iterations() * file.dataBytes);
}

void BM_ReadWave(benchmark::State& state) { ReadWhole(state, false); }
void BM_ReadStereo8SVX(benchmark::State& state) { ReadWhole(state, true); }

void BM_FreadAnchor(benchmark::State& state) {
  SoundFile file(false);
  std::vector<unsigned char> buffer(kBlockFrames * 4);
  for (auto _ : state) {
    std::FILE* f = std::fopen(file.path.c_str(), "rb");
    // The loop ends at the first short read: 16,000,044 bytes are 976 full buffers and 9260 left
    // over.
    while (std::fread(buffer.data(), 1, buffer.size(), f) == buffer.size())
      benchmark::DoNotOptimize(buffer.data());
    std::fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * file.dataBytes);
}
BENCHMARK(BM_ReadWave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStereo8SVX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreadAnchor)->Unit(benchmark::kMillisecond);

// Volume scaling of 96000 frames, the most one write converts, beside a
// memcpy of the same bytes.
void Scale(benchmark::State& state, int format, std::uint32_t flags) {
  const std::size_t bytes = static_cast<std::size_t>(kMaxScaleFrames * FormatBytesPerFrame(format));
  std::vector<unsigned char> in(bytes), out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) in[i] = static_cast<unsigned char>(i * 13);
  for (auto _ : state) {
    ScaleVolume(in.data(), out.data(), kMaxScaleFrames, 40, format, flags);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
void BM_ScaleU8Stereo(benchmark::State& state) { Scale(state, SOUNDFMT_U8_STEREO, 0); }
void BM_ScaleS16Stereo(benchmark::State& state) { Scale(state, SOUNDFMT_S16_STEREO, SOUNDFLAG_SIGNED); }
void BM_ScaleS16BEStereo(benchmark::State& state) {
  Scale(state, SOUNDFMT_S16_STEREO, SOUNDFLAG_SIGNED | SOUNDFLAG_BIGENDIAN);
}
void BM_MemcpyAnchor(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> in(bytes, 1), out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ScaleU8Stereo);
BENCHMARK(BM_ScaleS16Stereo);
BENCHMARK(BM_ScaleS16BEStereo);
// Two and four bytes a frame, the sizes of the 8-bit and the 16-bit stereo buffers that Scale
// converts.
BENCHMARK(BM_MemcpyAnchor)->Arg(2 * kMaxScaleFrames)->Arg(4 * kMaxScaleFrames);

}  // namespace
