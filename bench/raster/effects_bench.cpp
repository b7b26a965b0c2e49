// Blur, oil paint and edge beside ImageMagick's single-threaded runs of the
// same effects on the same picture, and the median-cut quantiser beside
// djpeg's two-pass quantiser of the same photo.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "raster/bitmap.h"
#include "raster/effects.h"
#include "raster/pixel_format.h"
#include "raster/quantise.h"
#include "support/ref_tools.h"

namespace qz {
namespace {

using test::HaveTool;

// A tool's wall time in seconds, or -1 when it failed.
double TimeCommand(const std::vector<std::string>& args) {
  // The clock spans the whole process, so start-up, decoding and writing the file all count;
  // callers subtract a second run without the effect to cancel them.
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = test::RunTool(args);
  const auto t1 = std::chrono::steady_clock::now();
  return rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

// A picture of ImageMagick's plasma, made with `convert` (`more` before the file name).
bool Plasma(int seed, const char* size, const std::vector<std::string>& more, const std::string& file) {
  // A fixed seed makes the picture repeatable from run to run. `more` has to stand before the
  // output name, because ImageMagick applies a setting such as -depth only to what follows it on
  // the command line.
  std::vector<std::string> args = {"convert", "-seed", std::to_string(seed), "-size", size, "plasma:fractal"};
  args.insert(args.end(), more.begin(), more.end());
  args.push_back(file);
  return test::RunTool(args) == 0;
}

// A folder with the benchmark's inputs, made once.
struct Inputs {
  // Empty until the folder exists; the destructor relies on that to know whether there is anything
  // to remove.
  std::string dir;
  // True only once every picture has been made; the benchmarks test it before they touch a file.
  bool ok = false;
  Inputs() {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qzfxbenchXXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    if (!HaveTool("convert")) return;
    // The chain stops at the first failure. A missing djpeg is not a failure: photo.ppm is then
    // simply not made, and the quantiser benchmarks ask for djpeg themselves, while blur, oil
    // paint and edge can still run.
    ok = Plasma(5, "2048x2048", {"-depth", "8"}, dir + "/big.ppm") &&
         Plasma(7, "512x512", {"-depth", "8"}, dir + "/mid.ppm") &&
         Plasma(9, "1920x1080", {"-quality", "90"}, dir + "/photo.jpg") &&
         (!HaveTool("djpeg") ||
          test::RunTool({"djpeg", "-pnm", "-outfile", dir + "/photo.ppm", dir + "/photo.jpg"}) == 0);
  }
  ~Inputs() {
    // The error_code overload keeps a failed removal from throwing out of a destructor. Since
    // `dir` is set before any tool runs, the folder is also removed when making the pictures
    // failed.
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

// Built on the first call and destroyed at program exit, so the benchmarks share one folder and
// the tools run only if a selected benchmark needs it.
Inputs& TheInputs() {
  static Inputs inputs;
  return inputs;
}

// Reads a binary PPM with 8-bit samples into one word per pixel, red in the high colour byte and
// the top byte zero: the samples 0x10, 0x20, 0x30 become 0x102030. A false return means that the
// stream failed, for instance on a missing or short file.
bool ReadPpm(const std::string& path, int32_t* w, int32_t* h, std::vector<uint32_t>* px) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval;
  f >> magic >> *w >> *h >> maxval;
  // A single whitespace byte parts the header from the samples. Were it left in the stream, every
  // sample would move by one byte and the channels would be mixed up.
  f.get();
  // One byte per channel, which is why the pictures are written with -depth 8.
  std::vector<uint8_t> rgb(size_t(*w) * *h * 3);
  f.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
  px->resize(size_t(*w) * *h);
  for (size_t i = 0; i < px->size(); ++i)
    (*px)[i] = (uint32_t(rgb[i * 3]) << 16) | (uint32_t(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2];
  // read() sets the fail bit when fewer bytes arrive than were asked for, so a truncated file is
  // reported here.
  return bool(f);
}

// Reading the file, making the bitmap and filling it come before the loop, so that only
// BitmapConvolve is timed. ImageMagick's side reaches the same end by subtraction.
void BM_Blur5_2048_Ours(benchmark::State& state) {
  Inputs& in = TheInputs();
  int32_t w, h;
  std::vector<uint32_t> px;
  if (!in.ok || !ReadPpm(in.dir + "/big.ppm", &w, &h, &px)) {
    state.SkipWithError("convert is missing");
    return;
  }
  // BitmapNew is given no format here, so the working format is set first; the rows copied below
  // are 4 bytes per pixel and need a 32-bit bitmap.
  SetGlobalPixelFormat(PIXFMT_BGRA32);
  Bitmap* b = BitmapNew(w, h, 0, nullptr);
  PixelLock l{};
  BitmapLock(b, kLockWrite, &l);
  // Row by row, because the bitmap's rowLength, counted in pixels, need not equal the w of the
  // tightly packed source.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(static_cast<uint32_t*>(l.pixels) + size_t(y) * l.rowLength, &px[size_t(y) * w],
                size_t(w) * 4);
  BitmapUnlock(&l);
  // 5.0 and 5.0 / 3 are the radius and sigma that the ImageMagick run gets as 5x1.6666666667;
  // change both together or the two no longer do the same work.
  for (auto _ : state) benchmark::DoNotOptimize(BitmapConvolve(b, 'b', nullptr, w, h, nullptr, 5.0, 5.0 / 3));
  BitmapFree(b);
}

// convert's blur time: the run with -blur less the same run without it.
void BM_Blur5_2048_ImageMagick(benchmark::State& state) {
  Inputs& in = TheInputs();
  if (!in.ok) {
    state.SkipWithError("convert is missing");
    return;
  }
  const std::string source = in.dir + "/big.ppm", out = in.dir + "/out.ppm";
  for (auto _ : state) {
    // Both runs read the same file, write the same output and are held to one thread, so their
    // difference is the blur. Taking them back to back in each iteration exposes both to much the
    // same machine load.
    const double with =
        TimeCommand({"convert", "-limit", "thread", "1", source, "-blur", "5x1.6666666667", out});
    const double without = TimeCommand({"convert", "-limit", "thread", "1", source, out});
    // Noise can make the difference negative: 0.80 s with the blur and 0.82 s without give -0.02,
    // which the lower bound turns into 1e-6, as a time has to be positive to be of use.
    state.SetIterationTime(std::max(with - without, 1e-6));
  }
}

BENCHMARK(BM_Blur5_2048_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
// UseManualTime reports the value given to SetIterationTime; the library's own clock would count
// both processes in full.
BENCHMARK(BM_Blur5_2048_ImageMagick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A picture of the inputs as a bitmap of the working format, or null.
Bitmap* LoadInput(const char* name, int32_t* w, int32_t* h) {
  Inputs& in = TheInputs();
  std::vector<uint32_t> px;
  // Null covers both missing inputs and a file that can't be read; the caller owns the bitmap
  // otherwise and frees it.
  if (!in.ok || !ReadPpm(in.dir + "/" + name, w, h, &px)) return nullptr;
  SetGlobalPixelFormat(PIXFMT_BGRA32);
  Bitmap* b = BitmapNew(*w, *h, 0, nullptr);
  PixelLock l{};
  BitmapLock(b, kLockWrite, &l);
  for (int32_t y = 0; y < *h; ++y)
    std::memcpy(static_cast<uint32_t*>(l.pixels) + size_t(y) * l.rowLength, &px[size_t(y) * *w],
                size_t(*w) * 4);
  BitmapUnlock(&l);
  return b;
}

// Oil paint and edge at radius 12 (a 25-pixel window) on 512 x 512: the
// picture is loaded afresh for each run, outside the timing, because both
// change it.
template <typename Effect>
void TimeOurEffect(benchmark::State& state, Effect&& effect) {
  int32_t w, h;
  for (auto _ : state) {
    // Timing stops while the file is read and the bitmap is filled, work that could easily
    // outweigh a short effect.
    state.PauseTiming();
    Bitmap* b = LoadInput("mid.ppm", &w, &h);
    state.ResumeTiming();
    if (b == nullptr) {
      state.SkipWithError("convert is missing");
      return;
    }
    // The result is handed to DoNotOptimize so that the compiler can't drop the call as unused.
    benchmark::DoNotOptimize(effect(b, w, h));
    // Freeing is kept out of the timing as well, and happens in each pass because each pass loads
    // its own bitmap.
    state.PauseTiming();
    BitmapFree(b);
    state.ResumeTiming();
  }
}

void BM_OilPaint12_512_Ours(benchmark::State& state) {
  TimeOurEffect(state, [](Bitmap* b, int32_t w, int32_t h) { return BitmapOilPaint(b, w, h, 12); });
}

void BM_Edge12_512_Ours(benchmark::State& state) {
  // Radius 12 matches the -edge 12 of the ImageMagick run; the last argument, which carries the
  // sigma in the blur's call, is 0 here.
  TimeOurEffect(state, [](Bitmap* b, int32_t w, int32_t h) {
    return BitmapConvolve(b, 'g', nullptr, w, h, nullptr, 12, 0);
  });
}

// convert's time for an effect: the run with it less the same run without.
void ImageMagickEffect(benchmark::State& state, const std::vector<std::string>& effect) {
  Inputs& in = TheInputs();
  if (!in.ok) {
    state.SkipWithError("convert is missing");
    return;
  }
  // Both commands are built from this one base, so they can differ only in the effect's arguments.
  const std::vector<std::string> base = {"convert", "-limit", "thread", "1", in.dir + "/mid.ppm"};
  std::vector<std::string> with = base, without = base;
  // The effect goes between the input and the output name: ImageMagick applies an operator to the
  // pictures already read, so before the input it would have nothing to work on.
  with.insert(with.end(), effect.begin(), effect.end());
  with.push_back(in.dir + "/out.ppm");
  without.push_back(in.dir + "/out.ppm");
  for (auto _ : state) {
    const double withTime = TimeCommand(with);
    const double withoutTime = TimeCommand(without);
    state.SetIterationTime(std::max(withTime - withoutTime, 1e-6));
  }
}

void BM_OilPaint12_512_ImageMagick(benchmark::State& state) {
  // -intensity has to come before -paint, since a setting affects only the operators after it. It
  // fixes the grey weighting by which the paint operator ranks pixels.
  ImageMagickEffect(state, {"-intensity", "Rec601Luma", "-paint", "12"});
}
void BM_Edge12_512_ImageMagick(benchmark::State& state) { ImageMagickEffect(state, {"-edge", "12"}); }

BENCHMARK(BM_OilPaint12_512_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OilPaint12_512_ImageMagick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Edge12_512_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Edge12_512_ImageMagick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_Quantize256_Photo_Ours(benchmark::State& state) {
  Inputs& in = TheInputs();
  int32_t w, h;
  std::vector<uint32_t> px;
  // djpeg is needed even for our own quantiser, because it is what turns the photo into the
  // photo.ppm read here.
  if (!in.ok || !HaveTool("djpeg") || !ReadPpm(in.dir + "/photo.ppm", &w, &h, &px)) {
    state.SkipWithError("convert or djpeg is missing");
    return;
  }
  // One byte per pixel is enough for an index, as the palette has at most 256 entries.
  std::vector<uint8_t> idx(px.size());
  uint32_t pal[256];
  for (auto _ : state) {
    // `count` is passed by address, so it is set again in each pass; otherwise a value written by
    // one run would become the next run's input.
    int32_t count = 256;
    benchmark::DoNotOptimize(QuantizeToPalette(px.data(), PIXFMT_BGRA32, 4, w, h, PixelPitch(w), idx.data(),
                                               pal, &count, -1, 0, 0, nullptr));
  }
  // Items are pixels here and in the djpeg run, so the two rates can be compared directly. The
  // cast keeps the product in 64 bits.
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// djpeg's two-pass quantiser: the decode with -colors less the plain decode.
void BM_Quantize256_Photo_Djpeg(benchmark::State& state) {
  Inputs& in = TheInputs();
  if (!in.ok || !HaveTool("djpeg")) {
    state.SkipWithError("convert or djpeg is missing");
    return;
  }
  const std::string jpg = in.dir + "/photo.jpg";
  for (auto _ : state) {
    // Dithering is off so that the difference holds the quantiser's work and not error diffusion,
    // and /dev/null keeps disk writes out of both runs.
    const double with =
        TimeCommand({"djpeg", "-colors", "256", "-dither", "none", "-bmp", "-outfile", "/dev/null", jpg});
    const double without = TimeCommand({"djpeg", "-bmp", "-outfile", "/dev/null", jpg});
    state.SetIterationTime(std::max(with - without, 1e-6));
  }
  // The size is written out because this benchmark never opens the picture; it has to match the
  // 1920x1080 given to Plasma for photo.jpg.
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

BENCHMARK(BM_Quantize256_Photo_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quantize256_Photo_Djpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The exact pass costs the same per pixel however many colours there are.
void BM_QuantizeExact(benchmark::State& state) {
  const int32_t colours = static_cast<int32_t>(state.range(0));
  const int32_t w = 1920, h = 1080;
  std::vector<uint32_t> px(size_t(w) * h);
  uint32_t s = 7;
  for (auto& p : px) {
    // A fixed start value gives the same pixels in each run, so timings of different builds refer
    // to the same picture.
    s = s * 1103515245u + 12345u;
    // The high half is used because the low bits of such a generator repeat after short periods.
    // The factor spreads an index over the three channels, index 5 becoming 0x050A0F, and
    // different indices give different colours, so the picture holds at most `colours` of them.
    p = ((s >> 16) % uint32_t(colours)) * 0x010203u;
  }
  std::vector<uint8_t> idx(px.size());
  uint32_t pal[256];
  for (auto _ : state) {
    int32_t count = 256;
    benchmark::DoNotOptimize(QuantizeToPalette(px.data(), PIXFMT_BGRA32, 4, w, h, PixelPitch(w), idx.data(),
                                               pal, &count, -1, 0, 0, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}
// The largest argument equals the palette size, so the number of colours never exceeds the 256
// entries on offer.
BENCHMARK(BM_QuantizeExact)->Arg(4)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
