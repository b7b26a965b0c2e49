// JPEG through libjpeg with our own source, destination and error manager.
// libjpeg reports errors by long jump: the functions that call it keep their
// state in plain records (no destructors between setjmp and the library
// call) and return codes; nothing is ever printed and nothing throws.
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>
#include <jerror.h>

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/image_codecs.h"
#include "pictures/pictures.h"
#include "raster/pixel_memory.h"
#include "runtime/vfs.h"

namespace qz {

static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::size_t kJpegBufferSize = 4096;
// A file is read in blocks of this size: each read of a disk file is a
// system call.
constexpr std::size_t kJpegReadBlock = std::size_t{64} << 10;
// From this size on a decoded picture is written past the cache.
constexpr std::size_t kStreamedPicture = std::size_t{4} << 20;

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}
void JpegEmitMessage(j_common_ptr, int) {}
void JpegOutputMessage(j_common_ptr) {}
void JpegFormatMessage(j_common_ptr, char* buffer) { buffer[0] = '\0'; }

void InstallErrorManager(JpegErrorManager* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = JpegErrorExit;
  err->pub.emit_message = JpegEmitMessage;
  err->pub.output_message = JpegOutputMessage;
  err->pub.format_message = JpegFormatMessage;
  err->pub.trace_level = 0;
}

struct JpegSource {
  jpeg_source_mgr pub;
  VfsHandle* file;
  const unsigned char* memory;
  std::size_t consumed;
  std::size_t length;
  JOCTET* buffer;
  bool startOfFile;
};

void SourceInit(j_decompress_ptr cinfo) { reinterpret_cast<JpegSource*>(cinfo->src)->startOfFile = true; }

boolean SourceFill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  std::size_t got = 0;
  if (src->file) {
    const std::int64_t n = VfsRead(src->file, src->buffer, kJpegReadBlock);
    got = n > 0 ? static_cast<std::size_t>(n) : 0;
  } else if (src->consumed < src->length) {
    // Memory is read where it lies, all of it at once.
    src->pub.next_input_byte = src->memory + src->consumed;
    src->pub.bytes_in_buffer = src->length - src->consumed;
    src->consumed = src->length;
    src->startOfFile = false;
    return TRUE;
  }
  if (got == 0) {
    if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // A fake end-of-image marker: libjpeg fills in what is missing.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    got = 2;
  } else {
    src->startOfFile = false;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = got;
  return TRUE;
}

void SourceSkip(j_decompress_ptr cinfo, long n) {
  if (n <= 0) return;
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  while (n > static_cast<long>(src->pub.bytes_in_buffer)) {
    n -= static_cast<long>(src->pub.bytes_in_buffer);
    SourceFill(cinfo);
  }
  src->pub.next_input_byte += n;
  src->pub.bytes_in_buffer -= static_cast<std::size_t>(n);
}

void SourceTerm(j_decompress_ptr) {}

struct JpegReadState {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  JpegSource source;
  std::uint32_t* pixels;
  std::uint32_t width;
  std::uint32_t height;
};

// Copies `n` pixels with their X bytes cleared, sixteen a step. `stream`
// writes past the cache (a picture larger than it, as libjpeg-turbo itself
// writes an aligned row); the caller fences once after the last row.
void CopyClearingX(const std::uint32_t* from, std::uint32_t* to, std::size_t n, bool stream) {
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
  std::size_t x = 0;
  for (; x < n && (reinterpret_cast<std::uintptr_t>(to + x) & 15) != 0; ++x) to[x] = from[x] & 0x00FFFFFF;
  auto body = [&](auto store) {
    for (; x + 16 <= n; x += 16) {
      const auto* p = reinterpret_cast<const __m128i*>(from + x);
      auto* q = reinterpret_cast<__m128i*>(to + x);
      const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
      const __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
      store(q, _mm_and_si128(a, keep));
      store(q + 1, _mm_and_si128(b, keep));
      store(q + 2, _mm_and_si128(c, keep));
      store(q + 3, _mm_and_si128(d, keep));
    }
    for (; x + 4 <= n; x += 4)
      store(reinterpret_cast<__m128i*>(to + x),
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x)), keep));
  };
  if (stream)
    body([](__m128i* q, __m128i v) { _mm_stream_si128(q, v); });
  else
    body([](__m128i* q, __m128i v) { _mm_store_si128(q, v); });
  for (; x < n; ++x) to[x] = from[x] & 0x00FFFFFF;
}

void ConvertCmykRow(const JSAMPLE* row, std::uint32_t* out, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, row += 4) {
    std::uint32_t c = row[0], m = row[1], y = row[2], k = row[3], r, g, b;
    if (inverted) {
      r = k * c / 255, g = k * m / 255, b = k * y / 255;
    } else {
      const std::uint32_t w = 255 - k;
      r = w * (255 - c) / 255, g = w * (255 - m) / 255, b = w * (255 - y) / 255;
    }
    out[x] = (r << 16) | (g << 8) | b;
  }
}

bool AdobeMarker(j_decompress_ptr cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 14 && m->data_length > 11 && std::memcmp(m->data, "Adobe", 5) == 0)
      return true;
  return false;
}

// Everything libjpeg may jump out of. 0, ERR_MEM or ERR_LOADPICTURE2.
int ReadJpeg(JpegReadState* s, bool queryOnly) {
  j_decompress_ptr cinfo = &s->cinfo;
  if (setjmp(s->err.jump)) return ERR_LOADPICTURE2;
  jpeg_create_decompress(cinfo);
  s->source.buffer = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegReadBlock));
  s->source.pub.init_source = SourceInit;
  s->source.pub.fill_input_buffer = SourceFill;
  s->source.pub.skip_input_data = SourceSkip;
  s->source.pub.resync_to_restart = jpeg_resync_to_restart;
  s->source.pub.term_source = SourceTerm;
  cinfo->src = &s->source.pub;
  jpeg_save_markers(cinfo, JPEG_APP0 + 14, 256);
  jpeg_read_header(cinfo, TRUE);
  s->width = cinfo->image_width;
  s->height = cinfo->image_height;
  if (queryOnly) return 0;
  if (int err = CheckImageSides(s->width, s->height)) return err;
  if (!ImageSizeAcceptable(s->width, s->height)) return ERR_LOADPICTURE2;
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  // B, G, R, X bytes are the word 0xXXRRGGBB; the X byte is cleared per row.
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
  jpeg_start_decompress(cinfo);
  const bool inverted = cmyk && AdobeMarker(cinfo);
  const std::uint32_t width = cinfo->output_width;
  JSAMPARRAY cmykRow = nullptr;
  if (cmyk)
    cmykRow = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, width * 4, 1);
  s->pixels =
      static_cast<std::uint32_t*>(PixelMemAlloc(std::size_t{width} * cinfo->output_height * 4, false));
  if (!s->pixels) return ERR_MEM;
  // libjpeg-turbo's colour conversion writes a row that starts on a 32-byte
  // boundary past the cache (non-temporal stores): clearing the X bytes in
  // the picture afterwards read every row back from memory, a tenth of the
  // decode. The rows are decoded instead into a scratch block whose rows
  // start 4 bytes past such a boundary, where the converter stores through
  // the cache, and copied from there into the picture with X cleared.
  // One call returns at most a row group (at most 4 rows).
  const auto group = static_cast<JDIMENSION>(std::clamp(cinfo->rec_outbuf_height, 1, 4));
  const std::size_t stride = (std::size_t{width} * 4 + 63) / 64 * 64;
  JSAMPROW scratch[4] = {};
  if (!cmyk) {
    auto* block = static_cast<JSAMPLE*>(
        (*cinfo->mem->alloc_large)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, stride * group + 64));
    JSAMPLE* first = block + ((64 - reinterpret_cast<std::uintptr_t>(block) % 64) % 64) + 4;
    for (JDIMENSION i = 0; i < group; ++i) scratch[i] = first + i * stride;
  }
  // A picture the cache cannot hold is written past it, as the library
  // writes one; a smaller one stays for whoever reads it next.
  const bool stream = std::size_t{width} * cinfo->output_height * 4 >= kStreamedPicture;
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION first = cinfo->output_scanline;
    std::uint32_t* out = s->pixels + std::size_t{first} * width;
    if (cmyk) {
      jpeg_read_scanlines(cinfo, cmykRow, 1);
      ConvertCmykRow(cmykRow[0], out, width, inverted);
      continue;
    }
    const JDIMENSION got = jpeg_read_scanlines(cinfo, scratch, group);
    for (JDIMENSION i = 0; i < got; ++i)
      CopyClearingX(reinterpret_cast<const std::uint32_t*>(scratch[i]), out + std::size_t{i} * width, width,
                    stream);
  }
  if (stream) _mm_sfence();
  jpeg_finish_decompress(cinfo);
  return 0;
}

struct JpegDestination {
  jpeg_destination_mgr pub;
  unsigned char* data;  // MemAlloc'd, grown as the stream needs
  std::size_t capacity;
  std::size_t used;
  JOCTET* buffer;
};

// Appends n bytes of the destination buffer to the output, growing it.
void DestinationAppend(j_compress_ptr cinfo, std::size_t n) {
  auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
  if (d->used + n > d->capacity) {
    std::size_t capacity = d->capacity ? d->capacity : kJpegBufferSize;
    while (capacity < d->used + n) capacity *= 2;
    auto* grown = static_cast<unsigned char*>(MemAlloc(capacity, 0));
    if (!grown) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    if (d->used) std::memcpy(grown, d->data, d->used);
    MemFree(d->data);
    d->data = grown;
    d->capacity = capacity;
  }
  std::memcpy(d->data + d->used, d->buffer, n);
  d->used += n;
}

void DestinationInit(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
  d->buffer = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kJpegBufferSize));
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kJpegBufferSize;
}

boolean DestinationEmpty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
  DestinationAppend(cinfo, kJpegBufferSize);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kJpegBufferSize;
  return TRUE;
}

void DestinationTerm(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
  DestinationAppend(cinfo, kJpegBufferSize - d->pub.free_in_buffer);
}

struct JpegWriteState {
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  JpegDestination dest;
  JSAMPLE* row;
};

int WriteJpeg(JpegWriteState* s, const JpegSaveRequest& r) {
  j_compress_ptr cinfo = &s->cinfo;
  if (setjmp(s->err.jump)) return ERR_MEM;
  jpeg_create_compress(cinfo);
  s->dest.pub.init_destination = DestinationInit;
  s->dest.pub.empty_output_buffer = DestinationEmpty;
  s->dest.pub.term_destination = DestinationTerm;
  cinfo->dest = &s->dest.pub;
  cinfo->image_width = static_cast<JDIMENSION>(r.width);
  cinfo->image_height = static_cast<JDIMENSION>(r.height);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, r.quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  const auto* line = reinterpret_cast<const unsigned char*>(r.pixels);
  for (std::int32_t y = 0; y < r.height; ++y, line += r.bytesPerRow) {
    JSAMPLE* d = s->row;
    for (std::int32_t x = 0; x < r.width; ++x, d += 3) {
      const unsigned char* p = line + static_cast<std::size_t>(x) * 4;
      if (r.byteOrder) {
        d[0] = p[1], d[1] = p[2], d[2] = p[3];
      } else {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        d[0] = static_cast<JSAMPLE>(v >> 16), d[1] = static_cast<JSAMPLE>(v >> 8),
        d[2] = static_cast<JSAMPLE>(v);
      }
    }
    JSAMPROW row = s->row;
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return 0;
}

}  // namespace

int LoadJPEG(VfsHandle* file, const void* memory, std::size_t memoryLength, bool queryOnly,
             std::uint32_t* width, std::uint32_t* height, std::uint32_t** pixels) {
  auto s = MemAllocPtr<JpegReadState>(sizeof(JpegReadState), 1);
  if (!s) return ERR_MEM;
  InstallErrorManager(&s->err);
  s->cinfo.err = &s->err.pub;
  s->source.file = memory ? nullptr : file;
  s->source.memory = static_cast<const unsigned char*>(memory);
  s->source.length = memory ? memoryLength : 0;
  const int err = ReadJpeg(s.get(), queryOnly);
  jpeg_destroy_decompress(&s->cinfo);
  if (!err) {
    if (width) *width = s->width;
    if (height) *height = s->height;
    if (!queryOnly) *pixels = s->pixels;
  } else {
    MemFree(s->pixels);
  }
  return err;
}

void SaveJPEG(JpegSaveRequest* request) {
  const JpegSaveRequest& r = *request;
  request->result = nullptr;
  request->error = ERR_MEM;
  if (r.width <= 0 || r.height <= 0 || !r.pixels || !ImageSizeAcceptable(r.width, r.height)) return;
  auto s = MemAllocPtr<JpegWriteState>(sizeof(JpegWriteState), 1);
  auto result = MemAllocPtr<JpegBuffer>(sizeof(JpegBuffer), 1);
  auto row = MemAllocPtr<JSAMPLE[]>(static_cast<std::size_t>(r.width) * 3, 0);
  int err = s && result && row ? 0 : ERR_MEM;
  if (!err) {
    s->row = row.get();
    InstallErrorManager(&s->err);
    s->cinfo.err = &s->err.pub;
    err = WriteJpeg(s.get(), r);
    jpeg_destroy_compress(&s->cinfo);
  }
  if (!err) {
    result->data = s->dest.data;
    result->size = s->dest.used;
    request->result = result.release();
  } else if (s) {
    MemFree(s->dest.data);
  }
  request->error = err;
}

void FreeJPEGBuffer(JpegBuffer* buffer) {
  if (!buffer) return;
  MemFree(buffer->data);
  MemFree(buffer);
}

}  // namespace qz
