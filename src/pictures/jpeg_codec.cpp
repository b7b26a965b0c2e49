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
// Rows asked of the decoder at a time: more than its row groups hold.
constexpr JDIMENSION kRowsPerRead = 32;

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
    const std::int64_t n = VfsRead(src->file, src->buffer, kJpegBufferSize);
    got = n > 0 ? static_cast<std::size_t>(n) : 0;
  } else {
    got = src->length - src->consumed;
    if (got > kJpegBufferSize) got = kJpegBufferSize;
    std::memcpy(src->buffer, src->memory + src->consumed, got);
    src->consumed += got;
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

// Sixteen words a step: the compiler kept the plain loop one word at a time,
// and it cost a tenth of a video frame's decode.
void ClearXBytes(std::uint32_t* row, std::size_t width) {
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
  std::size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    auto* p = reinterpret_cast<__m128i*>(row + x);
    const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
    const __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
    _mm_storeu_si128(p, _mm_and_si128(a, keep));
    _mm_storeu_si128(p + 1, _mm_and_si128(b, keep));
    _mm_storeu_si128(p + 2, _mm_and_si128(c, keep));
    _mm_storeu_si128(p + 3, _mm_and_si128(d, keep));
  }
  for (; x + 4 <= width; x += 4) {
    auto* p = reinterpret_cast<__m128i*>(row + x);
    _mm_storeu_si128(p, _mm_and_si128(_mm_loadu_si128(p), keep));
  }
  for (; x < width; ++x) row[x] &= 0x00FFFFFF;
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
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegBufferSize));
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
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION first = cinfo->output_scanline;
    std::uint32_t* out = s->pixels + std::size_t{first} * width;
    if (cmyk) {
      jpeg_read_scanlines(cinfo, cmykRow, 1);
      ConvertCmykRow(cmykRow[0], out, width, inverted);
      continue;
    }
    // As many rows a call as the decoder has ready (a row group), each
    // finished while it is still in the cache.
    JSAMPROW rows[kRowsPerRead];
    const JDIMENSION asked = std::min<JDIMENSION>(kRowsPerRead, cinfo->output_height - first);
    for (JDIMENSION i = 0; i < asked; ++i) rows[i] = reinterpret_cast<JSAMPROW>(out + std::size_t{i} * width);
    const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, asked);
    // The rows lie back to back: their X bytes are cleared in one run.
    ClearXBytes(out, std::size_t{got} * width);
  }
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
