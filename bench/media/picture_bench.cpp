// The picture codecs beside the libraries they are measured against: PNG
// decoding against libpng's png_read_image, JPEG against libjpeg-turbo
// decoding to BGRX (both into a warm block), GIF decoding and encoding
// against giflib (decoding with the palette lookup), and the BMP and
// ILBM pixel conversions against a memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

#include "base/memory.h"
#include "pictures/gif_decoder.h"
#include "pictures/ilbm_codec.h"
#include "pictures/pictures.h"
#include "platform/linux/files.h"
#include "runtime/chunk_names.h"
#include "runtime/vfs.h"

namespace {

using namespace qz;

// The picture depends on w and h alone, since the noise starts from a fixed seed, so runs can be
// compared. Each pixel is 0x00RRGGBB with the top byte left zero.
std::vector<std::uint32_t> Picture(int w, int h) {
  // Widened before the multiplication, so that the product is not formed in int.
  std::vector<std::uint32_t> p(static_cast<std::size_t>(w) * h);
  std::uint32_t noise = 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The multiplication wraps modulo 2^32, which is well defined for unsigned values. The top
      // three bits are the ones used below, because the low bits of such a generator repeat after
      // short periods.
      noise = noise * 1664525u + 1013904223u;
      // Red is a ramp across the width plus noise of 0 to 7, and the mask lets it wrap: at x =
      // 4095 of 4096 the ramp gives 254, so noise of 7 makes 261, which is stored as 5. Green is a
      // plain ramp down the height, and blue a fine pattern of at most 63 * 3 = 189.
      const std::uint32_t r = (x * 255 / w + (noise >> 29)) & 0xFF, g = (y * 255 / h) & 0xFF,
                          b = ((x ^ y) & 0x3F) * 3;
      p[static_cast<std::size_t>(y) * w + x] = (r << 16) | (g << 8) | b;
    }
  return p;
}

// A file of the benchmarks, removed when the program ends.
struct TempFile {
  std::string path;
  // The destructor deletes the file, so a copy of a TempFile would delete it too when it goes. The
  // users here build it straight into a function's static, which lives until the program exits.
  ~TempFile() { std::remove(path.c_str()); }
};

// Decodes `bytes` through the load entry from a memory file.
void LoadFromMemory(benchmark::State& state, const std::vector<unsigned char>& bytes) {
  // The name is made once, ahead of the loop, so only the load, the pixel access and the release
  // are timed.
  MemoryFileName name;
  MakeMemoryFileName(&name, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  for (auto _ : state) {
    ImageLoadRequest request;
    request.fileName = name.name;
    DecodedImage* image = nullptr;
    ImageLoadResult facts;
    // A nonzero return is the failure.
    if (LoadImageAny(request, &image, &facts)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(GetDecodedImagePixels(image));
    // Released inside the timed loop: every iteration pays for its picture's release, and decoded
    // pictures do not pile up.
    FreeDecodedImage(image);
  }
}

// ---- PNG, 4096 x 4096 RGB ----

const std::vector<unsigned char>& PngFile() {
  // Built on the first call and kept. The benchmarks call this before their timed loop, so neither
  // drawing the picture nor encoding it counts as decoding time.
  static const std::vector<unsigned char> png = [] {
    const std::vector<std::uint32_t> p = Picture(4096, 4096);
    std::vector<unsigned char> out;
    PngSaveRequest r;
    r.memory = &out;
    r.pixels = p.data();
    r.bytesPerRow = 4096 * 4;
    r.width = r.height = 4096;
    SavePNG(&r);
    return out;
  }();
  return png;
}

void BM_LoadPNG(benchmark::State& state) { LoadFromMemory(state, PngFile()); }
BENCHMARK(BM_LoadPNG)->Unit(benchmark::kMillisecond);

// The read position in a PNG held in memory. `at` never passes `size`, which keeps the subtraction
// in PngReadMemory from wrapping below zero.
struct PngMemory {
  const unsigned char* data;
  std::size_t at, size;
};
// The callback through which libpng fetches its input. It finds its PngMemory through the pointer
// given to png_set_read_fn and moves `at` on by exactly the bytes delivered.
void PngReadMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* m = static_cast<PngMemory*>(png_get_io_ptr(png));
  // Comparing with what is left avoids a sum that could overflow. png_error does not return, so a
  // short file never reaches the copy.
  if (n > m->size - m->at) png_error(png, "short");
  std::memcpy(out, m->data + m->at, n);
  m->at += n;
}

// libpng's own whole-image read into 4 bytes per pixel, into a block
// written before timing: a fresh 64 MB block would be faulted in page by
// page, several times the decode, which the loader's picture memory is not.
void BM_LibpngReadImage(benchmark::State& state) {
  const std::vector<unsigned char>& file = PngFile();
  std::vector<png_bytep> rows(4096);
  std::vector<unsigned char> warm(std::size_t{4096} * 4096 * 4, 1);
  unsigned char* pixels = warm.data();
  // png_read_image writes through one pointer per row. Rows lie 4096 * 4 = 16384 bytes apart
  // without gaps, so row 2 starts at byte 32768.
  for (int y = 0; y < 4096; ++y) rows[y] = pixels + static_cast<std::size_t>(y) * 4096 * 4;
  for (auto _ : state) {
    // A read struct serves a single decode, so each iteration makes and destroys its own, and that
    // cost is part of the figure.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngMemory m{file.data(), 0, file.size()};
    png_set_read_fn(png, &m, PngReadMemory);
    png_read_info(png, info);
    // Both transformations have to be set after png_read_info and before png_read_update_info,
    // which works them into the row layout. They turn RGB into B, G, R, 0: four bytes per pixel,
    // the width the row pointers allow for.
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    png_read_image(png, rows.data());
    // Reads the rest of the file up to its end chunk; the null info means that nothing found there
    // is kept.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LibpngReadImage)->Unit(benchmark::kMillisecond);

// ---- JPEG, 4000 x 3000 ----

const std::vector<unsigned char>& JpegFile() {
  static const std::vector<unsigned char> jpg = [] {
    const std::vector<std::uint32_t> p = Picture(4000, 3000);
    JpegSaveRequest r;
    r.pixels = p.data();
    r.bytesPerRow = 4000 * 4;
    r.width = 4000;
    r.height = 3000;
    r.quality = 85;
    SaveJPEG(&r);
    // The encoder's buffer is copied into a vector first and then handed back through
    // FreeJPEGBuffer, so the cached file owns its bytes.
    std::vector<unsigned char> out(r.result->data, r.result->data + r.result->size);
    FreeJPEGBuffer(r.result);
    return out;
  }();
  return jpg;
}

void BM_LoadJPEG(benchmark::State& state) { LoadFromMemory(state, JpegFile()); }
BENCHMARK(BM_LoadJPEG)->Unit(benchmark::kMillisecond);

// libjpeg-turbo's decode to BGRX into a block written before timing (as
// libpng's above).
void BM_LibjpegToBGRX(benchmark::State& state) {
  const std::vector<unsigned char>& file = JpegFile();
  std::vector<unsigned char> warm(std::size_t{4000} * 3000 * 4, 1);
  unsigned char* pixels = warm.data();
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error handler has to be in place before jpeg_create_decompress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Set between the two calls on purpose: jpeg_read_header fills in a default output format that
    // would overwrite an earlier choice, and jpeg_start_decompress fixes the format for the
    // decode.
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      // output_scanline is the next row to be written, and jpeg_read_scanlines advances it, so the
      // address is worked out afresh each time: row 1 starts at byte 16000.
      JSAMPROW row = pixels + std::size_t{cinfo.output_scanline} * 4000 * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // Allowed only once all rows have been read, which the loop above sees to.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LibjpegToBGRX)->Unit(benchmark::kMillisecond);

// ---- JPEG, 1920 x 1080 (what a picture load of a full-HD photo gets) ----

const std::vector<unsigned char>& Jpeg1080File() {
  static const std::vector<unsigned char> jpg = [] {
    const std::vector<std::uint32_t> p = Picture(1920, 1080);
    JpegSaveRequest r;
    r.pixels = p.data();
    r.bytesPerRow = 1920 * 4;
    r.width = 1920;
    r.height = 1080;
    r.quality = 85;
    SaveJPEG(&r);
    std::vector<unsigned char> out(r.result->data, r.result->data + r.result->size);
    FreeJPEGBuffer(r.result);
    return out;
  }();
  return jpg;
}

void BM_LoadJPEG1080(benchmark::State& state) { LoadFromMemory(state, Jpeg1080File()); }
BENCHMARK(BM_LoadJPEG1080)->Unit(benchmark::kMicrosecond);

// The same picture from a file on disk, as an applet loads one.
const std::string& Jpeg1080Path() {
  static const TempFile file = [] {
    // One file per process: runs of other builds share the folder.
    std::string p = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qz_bench_photo_" +
                    std::to_string(getpid()) + ".jpg";
    const std::vector<unsigned char>& bytes = Jpeg1080File();
    // The file is written and closed before the path is handed out, so a load sees the whole
    // picture.
    if (FILE* f = std::fopen(p.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return TempFile{p};
  }();
  return file.path;
}

// Differs from BM_LoadJPEG1080 only in where the bytes come from, so the gap between the two is
// the cost of reading from a file rather than from memory.
void BM_LoadJPEG1080File(benchmark::State& state) {
  const std::string& path = Jpeg1080Path();
  for (auto _ : state) {
    ImageLoadRequest request;
    request.fileName = path.c_str();
    DecodedImage* image = nullptr;
    ImageLoadResult facts;
    if (LoadImageAny(request, &image, &facts)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(GetDecodedImagePixels(image));
    FreeDecodedImage(image);
  }
}
BENCHMARK(BM_LoadJPEG1080File)->Unit(benchmark::kMicrosecond);

// libjpeg-turbo's own decode of the same file to BGRX in a warm block.
void BM_LibjpegToBGRX1080(benchmark::State& state) {
  const std::vector<unsigned char>& file = Jpeg1080File();
  std::vector<unsigned char> warm(std::size_t{1920} * 1080 * 4, 1);
  unsigned char* pixels = warm.data();
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      // Rows are 1920 * 4 = 7680 bytes apart; this must agree with the size of `warm`.
      JSAMPROW row = pixels + std::size_t{cinfo.output_scanline} * 1920 * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LibjpegToBGRX1080)->Unit(benchmark::kMicrosecond);

// ---- GIF, 4 frames of 1024 x 768 ----

constexpr int kGifW = 1024, kGifH = 768, kGifFrames = 4;

// The palette indices of all frames, shared by the writer of the test file and both encoding
// benchmarks, so both encoders compress the same pixels.
const std::vector<std::vector<std::uint8_t>>& GifFrames() {
  static const std::vector<std::vector<std::uint8_t>> frames = [] {
    std::vector<std::vector<std::uint8_t>> f;
    for (int i = 0; i < kGifFrames; ++i) {
      std::vector<std::uint8_t> v(std::size_t{kGifW} * kGifH);
      // The index rises by one every 16 columns and every 12 rows, with a slow curved term from x
      // * y, and wraps at 256. Each frame shifts the column steps by 8 pixels: at x = 32, y = 24
      // frame 0 gives 2 + 2 + 0 = 4, and frame 2 gives 3 + 2 + 0 = 5.
      for (int y = 0; y < kGifH; ++y)
        for (int x = 0; x < kGifW; ++x)
          v[static_cast<std::size_t>(y) * kGifW + x] =
              static_cast<std::uint8_t>(((x + i * 8) / 16 + y / 12 + ((x * y) >> 11)) & 0xFF);
      f.push_back(std::move(v));
    }
    return f;
  }();
  return frames;
}

const std::vector<std::uint32_t>& GifPalette() {
  static const std::vector<std::uint32_t> p = [] {
    std::vector<std::uint32_t> v(256);
    // Red is i, green about 3 * i and blue 5 * i, with carries running upwards: i = 2 gives
    // 0x02060A, i = 52 gives 0x349D04. The multiplier is odd, so all 256 colours stay distinct
    // after the mask.
    for (int i = 0; i < 256; ++i) v[i] = static_cast<std::uint32_t>(i * 0x010305) & 0xFFFFFF;
    return v;
  }();
  return p;
}

// Written once with the project's own GifWriter. The decoder and giflib both read this file, so
// they work on the same compressed bytes.
const std::string& GifPath() {
  static const TempFile file = [] {
    // One file per process: runs of other builds share the folder.
    std::string p = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qz_bench_anim_" +
                    std::to_string(getpid()) + ".gif";
    GifWriter* w = nullptr;
    OpenGIFWriter(p.c_str(), kGifW, kGifH, &w);
    for (const auto& f : GifFrames()) {
      GifFrameRequest r;
      r.indices = f.data();
      r.palette = GifPalette().data();
      r.colours = 256;
      r.delayMs = 100;
      WriteGIFFrame(w, r);
    }
    // Closed before the path is returned, so that readers get a finished file.
    CloseGIFWriter(w);
    return TempFile{p};
  }();
  return file.path;
}

void BM_GifDecode(benchmark::State& state) {
  const std::string& path = GifPath();
  for (auto _ : state) {
    VfsHandle* file = VfsOpen(path.c_str(), FILEMODE_READ | FILEMODE_SEEKREAD, nullptr);
    // Starts at zero, so an open that leaves it alone leads to no frame reads.
    std::uint32_t frames = 0;
    GifDecoder* d = OpenGIFDecoder(file, {}, nullptr, nullptr, &frames);
    if (!d) state.SkipWithError("open failed");
    // Each frame's pixels belong to the caller and are freed at once, so the loop holds one
    // decoded frame at a time.
    for (std::uint32_t i = 0; i < frames; ++i) MemFree(ReadGIFFrame(d, static_cast<int>(i), nullptr));
    CloseGIFDecoder(d);
  }
}
BENCHMARK(BM_GifDecode)->Unit(benchmark::kMillisecond);

// The open alone: the scan that builds the frame table.
void BM_GifOpen(benchmark::State& state) {
  const std::string& path = GifPath();
  for (auto _ : state) {
    VfsHandle* file = VfsOpen(path.c_str(), FILEMODE_READ | FILEMODE_SEEKREAD, nullptr);
    std::uint32_t frames = 0;
    GifDecoder* d = OpenGIFDecoder(file, {}, nullptr, nullptr, &frames);
    if (!d) state.SkipWithError("open failed");
    CloseGIFDecoder(d);
  }
}
BENCHMARK(BM_GifOpen)->Unit(benchmark::kMillisecond);

// giflib reads every frame's indices (DGifSlurp), and each frame is looked
// up through its palette into 32-bit pixels, as the decoder hands out.
void BM_GiflibSlurp(benchmark::State& state) {
  const std::string& path = GifPath();
  // Allocated once and zeroed, so its pages are already present when the timing starts.
  std::vector<std::uint32_t> canvas(std::size_t{kGifW} * kGifH);
  for (auto _ : state) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    // DGifSlurp runs only if the open succeeded, which is why the error path tests `gif` again
    // before closing it.
    if (!gif || DGifSlurp(gif) != GIF_OK) {
      state.SkipWithError("giflib failed");
      if (gif) DGifCloseFile(gif, &error);
      return;
    }
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& frame = gif->SavedImages[i];
      // A frame's own palette takes precedence over the file's global one; a frame with neither is
      // passed over.
      const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
      if (map == nullptr) continue;
      // Indices are single bytes, so 256 entries cover every value. Those beyond the palette's end
      // stay 0 rather than being read from outside the map.
      std::uint32_t lookup[256] = {};
      for (int c = 0; c < map->ColorCount && c < 256; ++c)
        lookup[c] = 0xFF000000u | std::uint32_t{map->Colors[c].Red} << 16 |
                    std::uint32_t{map->Colors[c].Green} << 8 | map->Colors[c].Blue;
      const GifImageDesc& d = frame.ImageDesc;
      // Clips the frame to the canvas on the right and at the bottom: a frame 100 wide at Left =
      // 1000 would keep 24 columns. A frame starting beyond the edge gives a negative size, and
      // the loops do nothing.
      const int w = std::min(d.Width, kGifW - d.Left), h = std::min(d.Height, kGifH - d.Top);
      for (int y = 0; y < h; ++y) {
        // The source advances by the frame's full width, not the clipped w, since giflib stores
        // whole rows.
        const GifByteType* from = frame.RasterBits + static_cast<std::size_t>(y) * d.Width;
        std::uint32_t* to = canvas.data() + static_cast<std::size_t>(d.Top + y) * kGifW + d.Left;
        for (int x = 0; x < w; ++x) to[x] = lookup[from[x]];
      }
      benchmark::DoNotOptimize(canvas.data());
    }
    DGifCloseFile(gif, &error);
  }
}
BENCHMARK(BM_GiflibSlurp)->Unit(benchmark::kMillisecond);

// Writing to /dev/null leaves out the cost of storage, so this measures the compression and the
// writer's own work.
void BM_GifEncode(benchmark::State& state) {
  for (auto _ : state) {
    GifWriter* w = nullptr;
    OpenGIFWriter("/dev/null", kGifW, kGifH, &w);
    for (const auto& f : GifFrames()) {
      GifFrameRequest r;
      r.indices = f.data();
      r.palette = GifPalette().data();
      r.colours = 256;
      WriteGIFFrame(w, r);
    }
    CloseGIFWriter(w);
  }
}
BENCHMARK(BM_GifEncode)->Unit(benchmark::kMillisecond);

void BM_GiflibEncode(benchmark::State& state) {
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t c = GifPalette()[i];
    // The casts keep the low eight bits of each shift: 0x349D04 becomes red 0x34, green 0x9D, blue
    // 0x04.
    colours[i] = {static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                  static_cast<GifByteType>(c)};
  }
  for (auto _ : state) {
    int error = 0;
    // The false turns off the check for an existing file; /dev/null exists, so with true the open
    // would be refused.
    GifFileType* gif = EGifOpenFileName("/dev/null", false, &error);
    ColorMapObject* map = GifMakeMapObject(256, colours);
    EGifPutScreenDesc(gif, kGifW, kGifH, 8, 0, map);
    for (const auto& f : GifFrames()) {
      // Passing the map here gives each frame a local palette, as the other encoder is handed a
      // palette with every frame. The false means the rows are not interlaced, so they go out from
      // top to bottom.
      EGifPutImageDesc(gif, 0, 0, kGifW, kGifH, false, map);
      for (int y = 0; y < kGifH; ++y)
        EGifPutLine(gif, const_cast<GifPixelType*>(f.data() + static_cast<std::size_t>(y) * kGifW), kGifW);
    }
    // giflib made its own copies of the map in the two calls above, so it can be freed before the
    // file is closed.
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
  }
}
BENCHMARK(BM_GiflibEncode)->Unit(benchmark::kMillisecond);

// ---- BMP 24 bits and ILBM planes, 2048 x 2048, against memcpy ----

constexpr int kSide = 2048;

const std::vector<unsigned char>& BmpFile() {
  static const std::vector<unsigned char> bmp = [] {
    // BMP rows are padded to a multiple of 4 bytes. 2048 * 3 = 6144 already is one, so none is
    // added; a kSide that is not a multiple of 4 would need padding here.
    const std::size_t data = std::size_t{kSide} * kSide * 3;
    std::vector<unsigned char> b(54 + data);
    // Stores a header field low byte first: the file size 12582966, or 0xC00036, becomes 36 00 C0
    // 00.
    auto le32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    le32(2, static_cast<std::uint32_t>(b.size()));
    // The pixels start at 54, after the 14-byte file header and the 40-byte info header. The
    // positive height marks the rows as stored bottom-up.
    le32(10, 54);
    le32(14, 40);
    le32(18, kSide);
    le32(22, kSide);
    // One plane and 24 bits per pixel. Both are 16-bit fields whose high bytes are already zero,
    // as is the compression field, which means uncompressed.
    b[26] = 1, b[28] = 24;
    for (std::size_t i = 0; i < data; ++i) b[54 + i] = static_cast<unsigned char>(i * 7 + (i >> 12));
    return b;
  }();
  return bmp;
}

void BM_LoadBMP24(benchmark::State& state) { LoadFromMemory(state, BmpFile()); }
BENCHMARK(BM_LoadBMP24)->Unit(benchmark::kMillisecond);

// The anchor: copying the output's size (1 or 4 bytes per pixel).
void BM_MemcpyPicture(benchmark::State& state) {
  const std::size_t bytes = std::size_t{kSide} * kSide * static_cast<std::size_t>(state.range(0));
  // Both blocks are filled on creation, so the copy does not pay for first-touch page faults.
  std::vector<unsigned char> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyPicture)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_PlanarToChunky(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const std::size_t rowBytes = IlbmRowBytes(kSide);
  // Room for `depth` bit planes of kSide rows each, every plane row taking rowBytes.
  std::vector<unsigned char> planes(static_cast<std::size_t>(depth) * kSide * rowBytes);
  for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
  // Depth 24 gives four bytes per pixel, 8192 a row; the other depth gives one byte per pixel,
  // 2048 a row.
  const std::size_t outRow = depth == 24 ? std::size_t{kSide} * 4 : kSide;
  std::vector<unsigned char> out(outRow * kSide);
  for (auto _ : state) {
    PlanarToChunky(planes.data(), kSide, kSide, depth, rowBytes, out.data(), outRow);
    benchmark::ClobberMemory();
  }
}
// Depth 8 writes 4 MiB and is to be set beside BM_MemcpyPicture with 1; depth 24 writes 16 MiB and
// belongs beside the one with 4.
BENCHMARK(BM_PlanarToChunky)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace
