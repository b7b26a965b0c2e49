/*
 * Writes a finished picture of 32-bit words to a file in the format the request names.
 * WriteImageFile checks the request once and passes it on; the writers below it rely on that check
 * for their size arithmetic. BMP and JPEG bytes go through an ImageSink, GIF, PNG and ILBM through
 * their own writers, and any other format number to a loaded saver. Formats with a palette get the
 * picture through QuantizeToPalette first.
 */
#include "base/error_codes.h"
#include "base/memory.h"
#include "loaders/loader_lists.h"
#include "pictures/image_sink.h"
#include "pictures/pictures.h"
#include "raster/pixel_format.h"
#include "raster/quantise.h"
#include "runtime/errors.h"

#include <cstring>
#include <vector>

namespace qz {

namespace {

// BMP of the writer's own making: 24 bits, rows bottom-up, each row filled
// up to a multiple of four bytes (3 x width + width mod 4).
int WriteBMP(const ImageWriteRequest& r) {
  ImageSink sink{};
  if (int code = OpenImageSink(&sink, r.fileName, nullptr)) return code;
  const std::uint32_t width = static_cast<std::uint32_t>(r.width),
                      height = static_cast<std::uint32_t>(r.height);
  // 3 x width + width is a multiple of four, so width mod 4 is just the fill needed: a width of 5
  // gives 15 + 1 = 16, a width of 7 gives 21 + 3 = 24.
  const std::uint64_t rowSize = std::uint64_t{3} * width + width % 4;
  const std::uint64_t fileSize = 54 + std::uint64_t{height} * rowSize;
  unsigned char header[54] = {'B', 'M'};
  auto le32 = [&header](int at, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  le32(2, fileSize);
  // The pixels start at 54, behind a file header of 14 bytes and an info header of 40.
  le32(10, 54);
  le32(14, 40);
  le32(18, width);
  le32(22, height);
  header[26] = 1;
  header[28] = 24;
  // The loop below sets only the first 3 x width bytes, so the fill bytes stay zero in every row.
  std::vector<unsigned char> row(rowSize, 0);
  bool ok = SinkWrite(&sink, header, sizeof header);
  // Counts down from the last row, as a positive height in the header means bottom-up. The test
  // comes before the decrement, so the unsigned y is height - 1 in the first pass and 0 in the
  // last.
  for (std::uint32_t y = height; ok && y-- > 0;) {
    const std::uint32_t* in = r.pixels + std::size_t{y} * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      row[3 * x] = static_cast<unsigned char>(in[x]);
      row[3 * x + 1] = static_cast<unsigned char>(in[x] >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(in[x] >> 16);
    }
    ok = SinkWrite(&sink, row.data(), row.size());
  }
  // `ok` only ends the loop early; the code itself comes from the sink.
  return CloseImageSink(&sink);
}

int WriteJPEG(const ImageWriteRequest& r) {
  JpegSaveRequest save;
  save.pixels = r.pixels;
  save.bytesPerRow = std::int64_t{r.width} * 4;
  save.width = r.width;
  save.height = r.height;
  save.quality = r.quality;
  // The whole stream is made in memory before the file is opened, so a failed compression leaves
  // an existing file as it was.
  SaveJPEG(&save);
  if (save.error) return save.error;
  ImageSink sink{};
  int code = OpenImageSink(&sink, r.fileName, nullptr);
  if (code == 0) {
    SinkWrite(&sink, save.result->data, save.result->size);
    code = CloseImageSink(&sink);
  }
  FreeJPEGBuffer(save.result);
  return code;
}

// One frame of at most `colours` colours; a transparent colour keeps an
// index of its own.
int WriteGIF(const ImageWriteRequest& r) {
  const std::size_t count = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
  MemPtr<std::uint8_t[]> indices = MemAllocPtr<std::uint8_t[]>(count, 0);
  if (!indices) return ERR_MEM;
  std::uint32_t palette[256] = {};
  // `colours` goes in as the limit, held to 2 to 256 because an index is one byte, and is read
  // back afterwards as the number to store.
  std::int32_t colours = r.colours < 2 ? 2 : r.colours > 256 ? 256 : r.colours;
  std::int32_t keyIndex = -1;
  if (!QuantizeToPalette(r.pixels, PIXFMT_BGRA32, 4, r.width, r.height, PixelPitch(r.width), indices.get(),
                         palette, &colours, r.transparentColour, 0, r.dither ? 1 : 0, &keyIndex))
    return ERR_MEM;
  GifWriter* writer = nullptr;
  if (int code = OpenGIFWriter(r.fileName, r.width, r.height, &writer)) return code;
  GifFrameRequest frame;
  frame.indices = indices.get();
  frame.palette = palette;
  frame.colours = colours < 1 ? 1 : colours;
  frame.transparentIndex = r.transparentColour >= 0 ? keyIndex : -1;
  int code = WriteGIFFrame(writer, frame);
  // The writer is closed even if the frame failed, and the frame's code takes precedence over that
  // of closing.
  int closed = CloseGIFWriter(writer);
  return code ? code : closed;
}

// Any other number: the first loaded image saver that lists it. A format
// entry that takes true colour gets the ARGB words, any other the picture
// quantised to a palette, as a GIF is.
int WriteThroughSaver(const ImageWriteRequest& r) {
  QzPluginInfo* saver = FindSaver(QZ_PLUGINCAPS_SAVEIMAGE, r.format);
  if (saver == nullptr || saver->callKind == QZ_PLUGIN_CALLKIND_FOREIGN || saver->SaveImage == nullptr)
    return ERR_UNKNOWNIMGOUT;
  const auto* formats = static_cast<const QzSaverRecord*>(saver->imageSaverFormats);
  const QzSaverRecord* entry = formats;
  while (entry->formatId != r.format) ++entry;  // FindSaver found it in this table
  QzImageSaveRequest request{};
  request.width = r.width;
  request.height = r.height;
  request.format = r.format;
  request.quality = r.quality;
  request.colors = r.colours;
  // Cut to 24 bits so that stray high bits cannot make a colour look like -1, the value for none.
  request.transparentColor = r.transparentColour >= 0 ? (r.transparentColour & 0xFFFFFF) : -1;
  request.transparentPen = -1;
  if (r.alpha) request.flags |= QZ_ANIMFRAME_ALPHA;
  if (r.transparentColour >= 0) request.flags |= QZ_ANIMFRAME_TRANSPARENT;
  // Declared outside the branch because the request points into both until the saver has returned.
  MemPtr<std::uint8_t[]> pens;
  std::uint32_t palette[256] = {};
  if (entry->flags & QZ_IMAGESAVER_TRUECOLOR) {
    request.pixels = r.pixels;
    request.bytesPerRow = std::intptr_t{r.width} * 4;
  } else {
    const std::size_t count = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
    pens = MemAllocPtr<std::uint8_t[]>(count, 0);
    if (!pens) return ERR_MEM;
    std::int32_t colours = r.colours < 2 ? 2 : r.colours > 256 ? 256 : r.colours;
    std::int32_t keyIndex = -1;
    if (!QuantizeToPalette(r.pixels, PIXFMT_BGRA32, 4, r.width, r.height, PixelPitch(r.width), pens.get(),
                           palette, &colours, r.transparentColour, 0, r.dither ? 1 : 0, &keyIndex))
      return ERR_MEM;
    request.pixels = pens.get();
    request.palette = palette;
    request.bytesPerRow = r.width;
    // The saver is told the number of colours the palette really has, not the number asked for.
    request.colors = colours < 1 ? 1 : colours;
    if (r.transparentColour >= 0) request.transparentPen = keyIndex;
  }
  auto save = reinterpret_cast<QzSaveImageFunc>(saver->SaveImage);
  // The saver answers nonzero for success, the reverse of the codes used here.
  return save(r.fileName, &request, formats) != 0 ? 0 : ERR_SAVEIMAGE;
}

}  // namespace

int WriteImageFile(const ImageWriteRequest& request) {
  const ImageWriteRequest& r = request;
  // The signs are tested before the casts, which would turn -1 into a huge side. All this comes
  // before any file is opened, so a wrong request does not harm an existing one.
  if (r.pixels == nullptr || r.width <= 0 || r.height <= 0 ||
      !ImageSizeAcceptable(static_cast<std::uint64_t>(r.width), static_cast<std::uint64_t>(r.height)))
    return ERR_WRONGUSAGE;
  switch (r.format) {
    case IMGFMT_BMP: return WriteBMP(r);
    case IMGFMT_PNG: {
      PngSaveRequest save;
      save.fileName = r.fileName;
      save.pixels = r.pixels;
      save.bytesPerRow = std::int64_t{r.width} * 4;
      save.width = r.width;
      save.height = r.height;
      save.alpha = r.alpha;
      SavePNG(&save);
      return save.error;
    }
    case IMGFMT_JPEG: return WriteJPEG(r);
    case IMGFMT_GIF: return WriteGIF(r);
    case IMGFMT_ILBM: {
      IlbmSaveRequest save;
      save.fileName = r.fileName;
      save.pixels = r.pixels;
      save.width = r.width;
      save.height = r.height;
      SaveILBM(&save);
      return save.error;
    }
    default: return WriteThroughSaver(r);
  }
}

}  // namespace qz
