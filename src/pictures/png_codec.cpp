// PNG through libpng. libpng reports errors by long jump: the functions that
// call it keep their state in plain records (no destructors between setjmp
// and the library call) and return codes; nothing throws.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/image_codecs.h"
#include "pictures/image_sink.h"
#include "pictures/pictures.h"
#include "raster/pixel_memory.h"
#include "runtime/vfs.h"

namespace qz {

// The decoder has libpng write words 0xAARRGGBB straight into the output.
static_assert(std::endian::native == std::endian::little);

namespace {

void PngReadFile(png_structp png, png_bytep out, png_size_t n) {
  auto* file = static_cast<VfsHandle*>(png_get_io_ptr(png));
  if (VfsRead(file, out, static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n))
    png_error(png, "Read error!");
}

void PngWriteSink(png_structp png, png_bytep in, png_size_t n) {
  if (!SinkWrite(static_cast<ImageSink*>(png_get_io_ptr(png)), in, n)) png_error(png, "Write error!");
}

void PngFlushSink(png_structp png) { SinkFlush(static_cast<ImageSink*>(png_get_io_ptr(png))); }

void PngWarning(png_structp, png_const_charp) {}

void PngError(png_structp png, png_const_charp) {
  if (png) png_longjmp(png, 1);
}

struct PngReadState {
  png_structp png;
  png_infop info;
  png_infop end;
  std::uint32_t* pixels;
  png_bytep* rows;
  png_uint_32 width;
  png_uint_32 height;
  int alpha;
};

// Everything libpng may jump out of. 0, ERR_MEM or ERR_LOADPICTURE2.
int ReadPng(PngReadState* s, VfsHandle* file, bool queryOnly) {
  if (setjmp(png_jmpbuf(s->png))) return ERR_LOADPICTURE2;
  png_set_read_fn(s->png, file, PngReadFile);
  // libpng allocates and clears the declared length of these chunks before
  // reading them, so a few bytes claiming 2 GB of text would cost that much
  // memory and time. The player uses none of them: skip their bytes unread.
  static const png_byte kSkipped[] = {'t', 'E', 'X', 't', 0,   'z', 'T', 'X', 't', 0,   'i', 'T', 'X', 't',
                                      0,   's', 'P', 'L', 'T', 0,   'p', 'C', 'A', 'L', 0,   's', 'C', 'A',
                                      'L', 0,   'i', 'C', 'C', 'P', 0,   'e', 'X', 'I', 'f', 0};
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 8);
  // The sides are checked here, against the bitmap limit, not by libpng's
  // own smaller default limit.
  png_set_user_limits(s->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(s->png, s->info);
  s->width = png_get_image_width(s->png, s->info);
  s->height = png_get_image_height(s->png, s->info);
  const int depth = png_get_bit_depth(s->png, s->info);
  const int colourType = png_get_color_type(s->png, s->info);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
  const bool trns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
  if (trns) png_set_tRNS_to_alpha(s->png);
  png_set_strip_16(s->png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(s->png);
  s->alpha = (colourType & PNG_COLOR_MASK_ALPHA) || trns ? 1 : 0;
  if (queryOnly) return 0;
  if (int err = CheckImageSides(s->width, s->height)) return err;
  if (!ImageSizeAcceptable(s->width, s->height)) return ERR_LOADPICTURE2;
  // B, G, R, A bytes in memory are the word 0xAARRGGBB; pictures without
  // alpha get a 0 byte there.
  png_set_bgr(s->png);
  if (!s->alpha) png_set_filler(s->png, 0, PNG_FILLER_AFTER);
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  if (png_get_rowbytes(s->png, s->info) != static_cast<png_size_t>(s->width) * 4) return ERR_LOADPICTURE2;
  s->pixels =
      static_cast<std::uint32_t*>(PixelMemAlloc(static_cast<std::size_t>(s->width) * s->height * 4, false));
  s->rows = static_cast<png_bytep*>(MemAlloc(sizeof(png_bytep) * s->height, 0));
  if (!s->pixels || !s->rows) return ERR_MEM;
  for (png_uint_32 y = 0; y < s->height; ++y)
    s->rows[y] = reinterpret_cast<png_bytep>(s->pixels + static_cast<std::size_t>(y) * s->width);
  png_read_image(s->png, s->rows);
  png_read_end(s->png, s->end);
  return 0;
}

struct PngWriteState {
  png_structp png;
  png_infop info;
  unsigned char* row;
};

int WritePng(PngWriteState* s, ImageSink* sink, const PngSaveRequest& r) {
  if (setjmp(png_jmpbuf(s->png))) return sink->error ? sink->error : ERR_MEM;
  png_set_write_fn(s->png, sink, PngWriteSink, PngFlushSink);
  png_set_IHDR(s->png, s->info, static_cast<png_uint_32>(r.width), static_cast<png_uint_32>(r.height), 8,
               r.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s->png, s->info);
  const auto* line = reinterpret_cast<const unsigned char*>(r.pixels);
  for (std::int32_t y = 0; y < r.height; ++y, line += r.bytesPerRow) {
    const auto* src = reinterpret_cast<const std::uint32_t*>(line);
    unsigned char* d = s->row;
    for (std::int32_t x = 0; x < r.width; ++x) {
      const std::uint32_t p = src[x];
      *d++ = static_cast<unsigned char>(p >> 16);
      *d++ = static_cast<unsigned char>(p >> 8);
      *d++ = static_cast<unsigned char>(p);
      if (r.alpha) *d++ = static_cast<unsigned char>(p >> 24);
    }
    png_write_row(s->png, s->row);
  }
  png_write_end(s->png, s->info);
  return 0;
}

}  // namespace

int LoadPNG(VfsHandle* file, bool queryOnly, std::uint32_t* width, std::uint32_t* height,
            std::uint32_t** pixels, std::uint32_t* alpha) {
  PngReadState s{};
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!s.png) return ERR_MEM;
  s.info = png_create_info_struct(s.png);
  s.end = png_create_info_struct(s.png);
  int err = s.info && s.end ? ReadPng(&s, file, queryOnly) : ERR_MEM;
  png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, s.end ? &s.end : nullptr);
  MemFree(s.rows);
  if (err) {
    MemFree(s.pixels);
    return err;
  }
  if (width) *width = s.width;
  if (height) *height = s.height;
  if (alpha) *alpha = static_cast<std::uint32_t>(s.alpha);
  if (queryOnly) return 0;
  *pixels = s.pixels;
  return 0;
}

void SavePNG(PngSaveRequest* request) {
  const PngSaveRequest& r = *request;
  if (r.width <= 0 || r.height <= 0 || !r.pixels || !ImageSizeAcceptable(r.width, r.height)) {
    request->error = ERR_MEM;
    return;
  }
  PngWriteState s{};
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  s.info = s.png ? png_create_info_struct(s.png) : nullptr;
  s.row = static_cast<unsigned char*>(MemAlloc(static_cast<std::size_t>(r.width) * 4, 0));
  int err = s.png && s.info && s.row ? 0 : ERR_MEM;
  ImageSink sink{};
  if (!err) err = OpenImageSink(&sink, r.fileName, r.memory);
  if (!err) {
    err = WritePng(&s, &sink, r);
    const int closed = CloseImageSink(&sink);
    if (!err) err = closed;
  }
  if (s.png) png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr);
  MemFree(s.row);
  if (err && r.memory) r.memory->clear();
  request->error = err;
}

}  // namespace qz
