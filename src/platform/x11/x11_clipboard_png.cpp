/*
 * Turns 0xAARRGGBB pixel arrays into PNG bytes in memory and back, with libpng doing the format
 * work. Writing feeds one row at a time, and WriteBytes appends whatever libpng emits to the
 * output vector. Reading lets ReadBytes serve libpng from a cursor over the input and decodes the
 * whole picture before repacking it. A libpng error lands at the setjmp of the running function,
 * which frees the png structures, empties its result and returns an error code.
 */
#include "platform/x11/x11_clipboard_png.h"

#include <png.h>

#include <cstring>

#include "base/error_codes.h"

namespace qz {

namespace {

struct Reader {
  const unsigned char* data;
  std::size_t length;
  std::size_t at;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // `at` never passes `length`, so the subtraction cannot wrap, while `at + n` could overflow.
  // png_error does not return, so nothing is copied short: with length 100 and at 96, a request
  // for 8 bytes fails.
  if (n > r->length - r->at) png_error(png, "truncated");
  std::memcpy(out, r->data + r->at, n);
  r->at += n;
}

void WriteBytes(png_structp png, png_bytep in, png_size_t n) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), in, in + n);
}

void Flush(png_structp) {}

// libpng reports errors by longjmp; nothing here owns resources across it
// besides the png structures, which the callers free after setjmp.
void Warn(png_structp, png_const_charp) {}
// Must not return to libpng. The jump needs the setjmp of the calling function to have been
// reached already.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

}  // namespace

int WritePNGImage(const std::uint32_t* argb, int width, int height, bool withAlpha,
                  std::vector<unsigned char>* out) {
  out->clear();
  if (width <= 0 || height <= 0) return ERR_MEM;
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Warn);
  if (!png) return ERR_MEM;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    out->clear();
    return ERR_MEM;
  }
  png_set_write_fn(png, out, WriteBytes, Flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  int channels = withAlpha ? 4 : 3;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t p = argb[static_cast<std::size_t>(y) * width + x];
      // Pixels are packed by `channels`, although the row has room for 4 bytes each: in RGB, pixel
      // 2 starts at byte 6, not 8.
      unsigned char* d = row.data() + static_cast<std::size_t>(x) * channels;
      d[0] = static_cast<unsigned char>(p >> 16);
      d[1] = static_cast<unsigned char>(p >> 8);
      d[2] = static_cast<unsigned char>(p);
      if (withAlpha) d[3] = static_cast<unsigned char>(p >> 24);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 0;
}

int LoadPNGImage(const unsigned char* data, std::size_t length, std::vector<std::uint32_t>* argb, int* width,
                 int* height, bool* hasAlpha) {
  argb->clear();
  *width = *height = 0;
  *hasAlpha = false;
  // The length test comes first because png_sig_cmp reads 8 bytes.
  if (length < 8 || png_sig_cmp(data, 0, 8) != 0) return ERR_LOADPICTURE2;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Warn);
  if (!png) return ERR_MEM;
  png_infop info = png_create_info_struct(png);
  Reader reader{data, length, 0};
  // Declared before setjmp: a libpng error must not jump over their lives.
  std::vector<unsigned char> pixels;
  std::vector<png_bytep> rows;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    argb->clear();
    return ERR_LOADPICTURE2;
  }
  png_set_read_fn(png, &reader, ReadBytes);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  int colourType = png_get_color_type(png, info);
  // Absurd sizes are refused before anything is allocated.
  if (w == 0 || h == 0 || w > 32768 || h > 32768) png_error(png, "size");
  // A tRNS chunk counts as alpha because png_set_expand turns it into a real alpha channel. The
  // filler is added only without either, so every decoded pixel is 4 bytes, R G B A, whatever the
  // file's colour type. All these transforms must be set before png_read_update_info.
  bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The whole picture is held at once, since an interlaced file fills its rows over several
  // passes. A 3 x 2 picture takes 24 bytes, and its row 1 starts at byte 12.
  pixels.resize(static_cast<std::size_t>(w) * h * 4);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + static_cast<std::size_t>(y) * w * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  argb->resize(static_cast<std::size_t>(w) * h);
  // Built with shifts, so the host's byte order does not matter: bytes 11 22 33 FF become
  // 0xFF112233.
  for (std::size_t i = 0; i < argb->size(); ++i) {
    const unsigned char* s = pixels.data() + i * 4;
    (*argb)[i] = (static_cast<std::uint32_t>(s[3]) << 24) | (static_cast<std::uint32_t>(s[0]) << 16) |
                 (static_cast<std::uint32_t>(s[1]) << 8) | s[2];
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  *hasAlpha = alpha;
  return 0;
}

}  // namespace qz
