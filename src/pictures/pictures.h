// The picture codecs as the other libraries see them: one load entry over the
// built-in decoders (IFF ILBM, JPEG, PNG, BMP, GIF) and the native slot, and
// the picture writers. Decoded pictures are MemAlloc'd width x height words
// 0xAARRGGBB, top row first, no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The decoders themselves, which the anim readers share with the load entry:
// GIF frames on a canvas, the ILBM bitplane readers (IFF anims, CDXL) and
// the JPEG decoder from memory (motion-JPEG frames).
#include "pictures/gif_decoder.h"
#include "pictures/ilbm_codec.h"
#include "pictures/image_codecs.h"

namespace qz {

struct VfsHandle;

// Every decoder refuses (ERR_LOADPICTURE2) a picture of more pixels than
// this before it allocates anything.
constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 26;

// True when width x height is a picture size the decoders accept.
bool ImageSizeAcceptable(std::uint64_t width, std::uint64_t height);

// No bitmap is wider or taller than kMaxBitmapSide, so a picture or frame
// whose header declares such a side could never be shown: every reader
// refuses it with this at the header, before it allocates or decodes
// anything (a few bytes of run-length data may otherwise declare a picture
// of millions of pixels a side within the pixel-count bound). 0 or
// ERR_BITMAP.
int CheckImageSides(std::uint64_t width, std::uint64_t height);

enum DecodedImageKind : std::int32_t {
  IMAGE_NONE = 0,
  IMAGE_ILBM = 1,
  IMAGE_JPEG = 2,
  IMAGE_PNG = 3,
  IMAGE_BMP = 4,
  IMAGE_GIF = 5,
  IMAGE_NATIVE = 6
};

struct DecodedImage {
  std::int32_t kind;
  std::uint32_t* pixels;  // kinds 1-5
  void* native;           // kind 6
};

// Transparency results ("key").
constexpr std::int32_t kKeyNone = -1;
constexpr std::int32_t kKeyAlphaMask = -2;

struct ImageLoadRequest {
  const char* fileName = nullptr;
  const char* loaderList = nullptr;  // NULL, "" or "default": every loader
  const char* adapter = nullptr;     // the file adapters' loader list for the file layer
  std::int32_t* pens = nullptr;      // ILBM pens ended by -1, room for 256
  std::int32_t penColour = -1;       // opaque pen of a one-plane ILBM
  std::int32_t maskMode = 0;         // 1 or 2: ILBM key colour; 2: GIF transparency
};

struct ImageLoadResult {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t alpha = 0;  // 1 when the picture carries an alpha channel
  std::int32_t key = kKeyNone;
  std::uint32_t native = 0;          // 1 when the native slot answered
  std::uint32_t* palette = nullptr;  // 256 words of a palette ILBM when asked
};

// Decodes a picture (result != NULL) or answers only its size and
// transparency facts (result == NULL, the query mode). With `wantPalette`
// a palette-based ILBM hands over a MemAlloc'd copy of its 256 entries.
// 0, ERR_MEM, ERR_READFILE (file name as detail), ERR_LOADPICTURE2 (file
// name as detail) or the native slot's code.
int LoadImageAny(const ImageLoadRequest& request, DecodedImage** result, ImageLoadResult* out,
                 bool wantPalette = false);
void FreeDecodedImage(DecodedImage* image);
std::uint32_t* GetDecodedImagePixels(DecodedImage* image);
// Hands the decoded pixels (MemAlloc'd) to the caller, who frees them; the
// image keeps none. Null for the native slot's images.
std::uint32_t* TakeDecodedImagePixels(DecodedImage* image);

// Reads the first 1024 bytes of an open file and answers from its header.
// 0 or ERR_LOADPICTURE2.
int ProbeImageHeader(VfsHandle* file, std::uint32_t* width, std::uint32_t* height, std::uint32_t* alpha,
                     std::uint32_t* transparent);

// The PNG writer: to the file `fileName`, or, when `memory` is set, into that
// buffer (the clipboard's images).
struct PngSaveRequest {
  const char* fileName = nullptr;
  std::vector<unsigned char>* memory = nullptr;
  const std::uint32_t* pixels = nullptr;
  std::int64_t bytesPerRow = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool alpha = false;
  int error = 0;  // out: 0, ERR_MEM, ERR_WRITEFILE, ERR_WRITE or ERR_CLOSEFILE
};
void SavePNG(PngSaveRequest* request);

// A JPEG stream in a MemAlloc'd block, released by FreeJPEGBuffer.
struct JpegBuffer {
  unsigned char* data;
  std::size_t size;
};
void FreeJPEGBuffer(JpegBuffer* buffer);

// The JPEG writer encodes into memory. With `byteOrder` set, each pixel's
// bytes 1, 2, 3 in memory are R, G, B; otherwise its value 0xAARRGGBB.
struct JpegSaveRequest {
  const std::uint32_t* pixels = nullptr;
  std::int64_t bytesPerRow = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t quality = 75;  // 0-100
  bool byteOrder = false;
  JpegBuffer* result = nullptr;  // out: the stream
  int error = 0;                 // out: 0 or ERR_MEM
};
void SaveJPEG(JpegSaveRequest* request);

// The ILBM writer: 24 planes, ByteRun1, width x height words 0x00RRGGBB.
struct IlbmSaveRequest {
  const char* fileName = nullptr;
  const std::uint32_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  int error = 0;  // out: 0, ERR_MEM, ERR_WRITEFILE, ERR_WRITE or ERR_CLOSEFILE
};
void SaveILBM(IlbmSaveRequest* request);

// The GIF89a writer: frame by frame, each with its own colour table, an
// endless-loop animation.
struct GifWriter;
// 0, ERR_MEM or ERR_WRITEFILE (file name as detail).
int OpenGIFWriter(const char* fileName, std::int32_t width, std::int32_t height, GifWriter** writer);
struct GifFrameRequest {
  const std::uint8_t* indices = nullptr;   // the writer's width x height
  const std::uint32_t* palette = nullptr;  // `colours` words 0x00RRGGBB
  std::int32_t colours = 256;              // 1-256
  std::int32_t delayMs = 0;
  std::int32_t transparentIndex = -1;  // -1 none
  bool optimise = false;               // write only the rectangle that changed
  bool unchangedTransparent = false;   // with optimise: unchanged pixels become index colours - 1
};
// 0, ERR_MEM or ERR_WRITE.
int WriteGIFFrame(GifWriter* writer, const GifFrameRequest& frame);
// Writes the trailer and closes: 0, ERR_WRITE or ERR_CLOSEFILE.
int CloseGIFWriter(GifWriter* writer);

// The one writer entry: the picture formats by number. Image-saver plug-ins
// serve the numbers beyond 4 that they registered.
enum ImageFileFormat : std::int32_t {
  IMGFMT_BMP = 0,
  IMGFMT_PNG = 1,
  IMGFMT_JPEG = 2,
  IMGFMT_GIF = 3,
  IMGFMT_ILBM = 4
};

struct ImageWriteRequest {
  std::int32_t format = IMGFMT_BMP;
  const std::uint32_t* pixels = nullptr;  // width x height words 0xAARRGGBB, no padding
  std::int32_t width = 0;
  std::int32_t height = 0;
  const char* fileName = nullptr;
  std::int64_t transparentColour = -1;  // 0x00RRGGBB kept transparent in a GIF; -1 none
  bool alpha = false;                   // PNG with alpha
  std::int32_t quality = 90;            // JPEG
  std::int32_t colours = 256;           // GIF
  bool dither = false;                  // GIF
};

// 0, ERR_WRONGUSAGE (no pixels or a size no picture may have), ERR_MEM,
// ERR_WRITEFILE (file name as detail), ERR_WRITE, ERR_CLOSEFILE,
// ERR_UNKNOWNIMGOUT for a format no writer or loaded image saver serves, or
// ERR_SAVEIMAGE when the image saver reports that it failed.
int WriteImageFile(const ImageWriteRequest& request);

}  // namespace qz
