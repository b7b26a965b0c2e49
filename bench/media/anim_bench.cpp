// The animation readers and the AVI writer beside the work they are built
// on: Motion-JPEG frames against libjpeg-turbo decoding the same chunks,
// uncompressed AVI and IFF ANIM frames against a memcpy of the frame, and
// the writer against libjpeg-turbo compressing the same pictures at 90.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "base/memory.h"
#include "media/anim_test_support.h"
#include "media/avi_reader.h"
#include "media/avi_writer.h"
#include "media/iff_anim.h"
#include "pictures/pictures.h"
#include "platform/linux/files.h"
#include "runtime/chunk_names.h"
#include "runtime/vfs.h"
#include "support/tool_output.h"

namespace {

using namespace qz;

constexpr int kW = 640, kH = 480, kFrames = 8;

std::vector<std::uint32_t> Frame(int k) {
  std::vector<std::uint32_t> p(std::size_t(kW) * kH);
  // Red shifts by 9 pixels from one frame to the next, green depends on the position alone, and
  // the remainder by 251 keeps blue within its byte. For k = 1, x = 10, y = 2 the parts are 19, 7
  // and 9, which gives 0xFF130709.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      p[y * kW + x] =
          0xFF000000u | ((x + k * 9) & 255) << 16 | ((y * 2 + x / 3) & 255) << 8 | ((x ^ y) + k) % 251;
  return p;
}

const std::vector<std::string>& JpegChunks() {
  static const std::vector<std::string> chunks = [] {
    std::vector<std::string> out;
    for (int k = 0; k < kFrames; ++k) {
      const auto p = Frame(k);
      JpegSaveRequest r;
      // The request holds a plain pointer to the pixels, so p has to live until SaveJPEG returns.
      // The row length is in bytes, 640 * 4 = 2560.
      r.pixels = p.data(), r.bytesPerRow = kW * 4, r.width = kW, r.height = kH, r.quality = 90;
      SaveJPEG(&r);
      // The string takes its own copy of the compressed bytes, so the library's buffer can be
      // released straight after.
      out.emplace_back(reinterpret_cast<const char*>(r.result->data), r.result->size);
      FreeJPEGBuffer(r.result);
    }
    return out;
  }();
  return chunks;
}

// Reads frames 0, 1, ... of a memory AVI round and round.
void ReadAvi(benchmark::State& state, const std::string& bytes) {
  // The name lets VfsOpen read the AVI straight from memory. It refers to the caller's string,
  // which has to stay alive until the reader is closed.
  MemoryFileName name;
  MakeMemoryFileName(&name, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  AviReader* r = OpenAVIReader(VfsOpen(name.name, FILEMODE_READ, nullptr), nullptr, nullptr, nullptr);
  if (!r) {
    state.SkipWithError("open");
    return;
  }
  int k = 0;
  for (auto _ : state) {
    std::uint32_t* p = ReadAVIFrame(r, k);
    benchmark::DoNotOptimize(p);
    // The caller owns the returned frame, so freeing it belongs to the cost of a read and stays
    // inside the timed loop.
    MemFree(p);
    // After frame 7 comes frame 0 again, so one read in eight goes backwards in the file.
    k = (k + 1) % kFrames;
  }
  CloseAVIReader(r);
  // A rate counter is divided by the processor time of the run, which makes it comparable with the
  // ffmpeg figure below.
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReadAVIFrameMJPEG(benchmark::State& state) {
  ReadAvi(state, animtest::BuildAvi(animtest::Spec(kW, kH, "MJPG", 24, JpegChunks())));
}
BENCHMARK(BM_ReadAVIFrameMJPEG)->Unit(benchmark::kMillisecond);

void BM_LibjpegAviChunks(benchmark::State& state) {
  const auto& chunks = JpegChunks();
  std::vector<unsigned char> out(std::size_t(kW) * kH * 4);
  int k = 0;
  for (auto _ : state) {
    const std::string& c = chunks[k];
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager must be in place before the decompressor is created, because creation
    // already reports its errors through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(c.data()),
                 static_cast<unsigned long>(c.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header sets a default output format, so this has to come after it and before
    // decompression starts. BGRX gives four bytes per pixel, the layout of a 0xAARRGGBB word on a
    // little-endian machine.
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = out.data() + std::size_t(cinfo.output_scanline) * kW * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(out.data());
    k = (k + 1) % kFrames;
  }
}
BENCHMARK(BM_LibjpegAviChunks)->Unit(benchmark::kMillisecond);

// The processor seconds (user and system) ffmpeg reports for itself with
// -benchmark, or a negative number when it failed or said nothing.
double FfmpegCpuSeconds(const std::vector<std::string>& command) {
  test::ToolRun how;
  // ffmpeg writes its log, including the benchmark lines, to the error stream, so that stream has
  // to be captured together with the output.
  how.errorToOutput = true;
  const test::ToolResult run = test::RunToolWith(command, how);
  // The negative start value survives when no benchmark line is found and makes the result
  // negative.
  double user = -1, system = 0;
  // The loop runs over all such lines and the last one wins. A line with "utime=1.250s
  // stime=0.250s" yields 1.5 seconds.
  for (std::size_t at = run.output.find("bench: utime="); at != std::string::npos;
       at = run.output.find("bench: utime=", at + 1)) {
    if (std::sscanf(run.output.c_str() + at, "bench: utime=%lfs stime=%lfs", &user, &system) < 1) user = -1;
  }
  return run.status == 0 && user >= 0 ? user + system : -1;
}

// The second anchor of the Motion-JPEG reader: `ffmpeg -threads 1 -i x.avi
// -f null -` over the same chunks in an AVI file (repeated to 240 frames,
// so that its start-up weighs little), as frames per second of ffmpeg's own
// processor time. The reader's rate is one frame per BM_ReadAVIFrameMJPEG
// iteration.
void BM_FfmpegDecodeAviMJPEG(benchmark::State& state) {
  constexpr int kFileFrames = 240;
  std::vector<std::string> chunks;
  for (int k = 0; k < kFileFrames; ++k) chunks.push_back(JpegChunks()[k % kFrames]);
  // mkstemp writes the final name into this array, so it cannot be a string literal.
  char path[] = "/tmp/qz_anim_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  const std::string bytes = animtest::BuildAvi(animtest::Spec(kW, kH, "MJPG", 24, chunks));
  // A short write counts as a failure, so that ffmpeg is not timed on a truncated file.
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  const std::vector<std::string> command = {"ffmpeg",   "-nostdin", "-hide_banner", "-nostats", "-benchmark",
                                            "-threads", "1",        "-i",           path,       "-f",
                                            "null",     "-"};
  double cpu = 0;
  for (auto _ : state) {
    const double seconds = written ? FfmpegCpuSeconds(command) : -1;
    if (seconds < 0) {
      state.SkipWithError("ffmpeg could not decode the file");
      break;
    }
    cpu += seconds;
  }
  // A failed pass leaves the loop with break and not with return, so the file is removed in that
  // case too.
  unlink(path);
  // Avoids a division by zero when no time was gathered. With three passes of 0.5 seconds the rate
  // is 240 * 3 / 1.5 = 480 frames per second.
  if (cpu > 0)
    state.counters["ffmpeg_frames_per_cpu_second"] =
        static_cast<double>(kFileFrames) * static_cast<double>(state.iterations()) / cpu;
}
// The work happens in a child process, which this process's own clock does not count, so wall time
// is used for the time column.
BENCHMARK(BM_FfmpegDecodeAviMJPEG)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReadAVIFrameRaw(benchmark::State& state) {
  std::vector<std::string> frames;
  // Three bytes per pixel make a row of 1920 bytes. That is a multiple of four, so the rows need
  // none of the padding that AVI bitmaps otherwise have.
  for (int k = 0; k < kFrames; ++k) frames.emplace_back(std::size_t(kW) * kH * 3, static_cast<char>(k * 17));
  ReadAvi(state, animtest::BuildAvi(animtest::Spec(kW, kH, "DIB ", 24, frames)));
}
BENCHMARK(BM_ReadAVIFrameRaw)->Unit(benchmark::kMillisecond);

// The anchor of the uncompressed and ANIM frames: one frame's bytes copied.
void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<unsigned char> in(std::size_t(kW) * kH * 4, 1), out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

void BM_ReadIFFAnimFrame(benchmark::State& state) {
  animtest::AnimSpec a;
  a.width = kW, a.height = kH, a.planes = 8;
  // Eight planes allow 256 pens, which get a grey ramp: pen 0x80 becomes 0x808080.
  for (std::uint32_t i = 0; i < 256; ++i) a.palette.push_back(i * 0x010101u);
  std::vector<std::uint8_t> f(std::size_t(kW) * kH);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 7 / 5);
  for (int k = 0; k < kFrames; ++k) {
    // The changes build up on the previous picture, so neighbouring frames differ in about one
    // pixel in 97, roughly 3,170 of 307,200.
    for (std::size_t i = k; i < f.size(); i += 97) f[i] = static_cast<std::uint8_t>(f[i] + 31);
    a.frames.push_back(f);
  }
  const std::string bytes = animtest::EncodeAnim(a);
  MemoryFileName name;
  MakeMemoryFileName(&name, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  IffAnimDecoder* d =
      OpenIFFAnim(VfsOpen(name.name, FILEMODE_READ, nullptr), 0, nullptr, nullptr, nullptr, false);
  if (!d) {
    state.SkipWithError("open");
    return;
  }
  int k = 0;
  for (auto _ : state) {
    std::uint32_t* p = ReadIFFAnimFrame(d, k, nullptr);
    benchmark::DoNotOptimize(p);
    MemFree(p);
    // The wrap from frame 7 to frame 0 asks for an earlier picture, so whatever going back costs
    // the decoder is part of the average.
    k = (k + 1) % kFrames;
  }
  CloseIFFAnim(d);
}
BENCHMARK(BM_ReadIFFAnimFrame)->Unit(benchmark::kMillisecond);

void BM_AVIWriterFrame(benchmark::State& state) {
  std::vector<std::vector<std::uint32_t>> frames;
  // The pictures are computed before the loop, so the timing covers the writer and not their
  // making.
  for (int k = 0; k < kFrames; ++k) frames.push_back(Frame(k));
  char path[] = "/tmp/qz_bench_avi.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("temp");
    return;
  }
  // Only the unique name is needed, since the writer is given the path and not the descriptor.
  close(fd);
  AviWriter* w = nullptr;
  if (StartAVIWriter(path, 25, kW, kH, 90, "bench", &w) != 0) {
    state.SkipWithError("start");
    return;
  }
  int k = 0;
  for (auto _ : state) {
    AddAVIFrame(w, frames[k].data(), kW);
    k = (k + 1) % kFrames;
  }
  // Finishing the file lies outside the timed loop, so the figure is the cost of adding a frame.
  // The file grows by one frame per iteration until it is removed.
  FinishAVIWriter(w);
  std::remove(path);
}
BENCHMARK(BM_AVIWriterFrame)->Unit(benchmark::kMillisecond);

void BM_LibjpegCompress90(benchmark::State& state) {
  std::vector<std::vector<std::uint32_t>> frames;
  for (int k = 0; k < kFrames; ++k) frames.push_back(Frame(k));
  int k = 0;
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as
    // needed. Destroying the compressor does not release it, hence the free below.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = kW, cinfo.image_height = kH, cinfo.input_components = 4;
    // The colour space has to be set before jpeg_set_defaults, which derives its settings from it,
    // and it must agree with the four input components.
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = reinterpret_cast<JSAMPROW>(frames[k].data() + std::size_t(cinfo.next_scanline) * kW);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    benchmark::DoNotOptimize(mem);
    free(mem);
    k = (k + 1) % kFrames;
  }
}
BENCHMARK(BM_LibjpegCompress90)->Unit(benchmark::kMillisecond);

}  // namespace
