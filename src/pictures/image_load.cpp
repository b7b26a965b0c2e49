// The one load entry for still pictures: the loader list decides whether the
// built-in decoders and the native slot may answer; the built-in decoder is
// chosen by the file's magic bytes.
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/gif_decoder.h"
#include "pictures/image_codecs.h"
#include "pictures/pictures.h"
#include "platform/linux/files.h"
#include "platform/optlibs/native_backends.h"
#include "raster/bitmap.h"
#include "loaders/loader_lists.h"
#include "runtime/errors.h"
#include "runtime/vfs.h"

namespace qz {

namespace {

// The file has to be seekable: the probe and the decoders jump around in it, and LoadImageAny
// rewinds it after reading the magic.
constexpr int kOpenModeRead = FILEMODE_READ | FILEMODE_ADAPTERS | FILEMODE_SEEKREAD;

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t Be16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t Le32(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint32_t Le16(const unsigned char* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }

// A short read counts as a failure, so a parser that checks the result does not go on with bytes a
// truncated file never delivered.
bool ReadExact(VfsHandle* file, unsigned char* out, std::int64_t n) { return VfsRead(file, out, n) == n; }

// A distance of zero or less succeeds without moving. A JPEG segment of length 2 leaves 0 bytes to
// skip, and a corrupt length of 0 gives -2, which must not send the scan backwards into an endless
// loop.
bool Skip(VfsHandle* file, std::int64_t n) { return n <= 0 || VfsSeek(file, n, SEEK_FROM_CURRENT) >= 0; }

// The first `tag` inside buf[0, size - room), or -1.
int FindTag(const unsigned char* buf, int size, const char* tag, int room) {
  // `room` is how many bytes must follow the four of the tag, so that callers can index behind it
  // unchecked. For BMHD with room 14 the furthest byte read is tag + 17, the 18th counted from the
  // tag.
  for (int i = 0; i + 4 + room <= size; ++i)
    if (std::memcmp(buf + i, tag, 4) == 0) return i;
  return -1;
}

// Walks the marker segments until a frame header gives the size. The first segment's length sits
// at offset 4, behind the start marker and the segment's own marker. A length counts its own two
// bytes: with 16, the scan stands at 6 after reading it, skips 14 and reaches the next marker at
// 20.
int ProbeJpeg(VfsHandle* file, std::uint32_t* width, std::uint32_t* height) {
  unsigned char two[2];
  if (VfsSeek(file, 4, SEEK_FROM_START) < 0 || !ReadExact(file, two, 2)) return ERR_LOADPICTURE2;
  if (!Skip(file, static_cast<std::int64_t>(Be16(two)) - 2)) return ERR_LOADPICTURE2;
  for (;;) {
    int c;
    // A marker is 0xFF and a code, and further 0xFF bytes may stand between the two as fill. The
    // first loop finds an 0xFF, the second swallows the fill and leaves the code in c.
    do {
      if ((c = VfsGetc(file)) < 0) return ERR_LOADPICTURE2;
    } while (c != 0xFF);
    do {
      if ((c = VfsGetc(file)) < 0) return ERR_LOADPICTURE2;
    } while (c == 0xFF);
    // 0xFF followed by 0 is a data byte, not a marker, and has no length to read.
    if (c == 0) continue;
    // 0xC4 and 0xCC lie within the range of the frame headers but carry coding tables, so their
    // bytes must not be taken for a size.
    if ((c >= 0xC0 && c <= 0xCE && c != 0xC4 && c != 0xCC) || c == 0xDE) {
      // Two bytes of length and one of sample precision come before the height, which is stored
      // ahead of the width.
      unsigned char sof[7];
      if (!ReadExact(file, sof, 7)) return ERR_LOADPICTURE2;
      *height = Be16(sof + 3);
      *width = Be16(sof + 5);
      return 0;
    }
    if (!ReadExact(file, two, 2) || !Skip(file, static_cast<std::int64_t>(Be16(two)) - 2))
      return ERR_LOADPICTURE2;
  }
}

// Whether a palette PNG has a tRNS chunk before IEND.
std::uint32_t PngPaletteHasTrns(VfsHandle* file) {
  // The walk starts behind the 8-byte signature and reads each chunk's length and type. A read or
  // seek that fails ends it with the answer 0, so a damaged file counts as having no alpha instead
  // of failing the probe.
  if (VfsSeek(file, 8, SEEK_FROM_START) < 0) return 0;
  unsigned char head[8];
  while (ReadExact(file, head, 8)) {
    if (std::memcmp(head + 4, "tRNS", 4) == 0) return 1;
    if (std::memcmp(head + 4, "IEND", 4) == 0) return 0;
    // The length covers the data only; the 4 added bytes are the checksum. IHDR with length 13 is
    // left by a skip of 17, from offset 16 to 33.
    if (!Skip(file, static_cast<std::int64_t>(Be32(head)) + 4)) return 0;
  }
  return 0;
}

// A TIFF directory entry's value as its type stores it: SHORT in the first
// two bytes, LONG in all four (in the file's byte order).
std::uint32_t TiffValue(const unsigned char* entry, bool bigEndian) {
  const std::uint32_t type = bigEndian ? Be16(entry + 2) : Le16(entry + 2);
  const unsigned char* v = entry + 8;
  // The type decides the width of the read. A big-endian SHORT of 640 fills only the first two
  // bytes; read as a LONG it would give 0x02800000.
  if (type == 4) return bigEndian ? Be32(v) : Le32(v);
  if (type == 1) return v[0];
  return bigEndian ? Be16(v) : Le16(v);
}

// Follows the offset at byte 4 to the first directory and picks the size and the sample layout out
// of its 12-byte entries. Later directories are not visited.
int ProbeTiff(VfsHandle* file, bool bigEndian, std::uint32_t* width, std::uint32_t* height,
              std::uint32_t* alpha) {
  unsigned char b[12];
  if (VfsSeek(file, 4, SEEK_FROM_START) < 0 || !ReadExact(file, b, 4)) return ERR_LOADPICTURE2;
  const std::uint32_t dir = bigEndian ? Be32(b) : Le32(b);
  if (VfsSeek(file, dir, SEEK_FROM_START) < 0 || !ReadExact(file, b, 2)) return ERR_LOADPICTURE2;
  const std::uint32_t count = bigEndian ? Be16(b) : Le16(b);
  if (count == 0) return ERR_LOADPICTURE2;
  bool haveWidth = false, haveHeight = false, rgb = false;
  std::uint32_t samples = 0;
  // A directory cut short ends the loop quietly; what was found up to there still counts.
  for (std::uint32_t i = 0; i < count && ReadExact(file, b, 12); ++i) {
    const std::uint32_t tag = bigEndian ? Be16(b) : Le16(b);
    const std::uint32_t value = TiffValue(b, bigEndian);
    if (tag == 256) {
      *width = value;
      haveWidth = true;
    } else if (tag == 257) {
      *height = value;
      haveHeight = true;
    } else if (tag == 262) {
      // The photometric tag and the sample count may each be present or not, so both are kept
      // until the loop is over: alpha means RGB with four samples.
      rgb = value == 2;
    } else if (tag == 277) {
      samples = value;
    }
  }
  if (!haveWidth && !haveHeight) return ERR_LOADPICTURE2;
  *alpha = samples == 4 && rgb ? 1 : 0;
  return 0;
}

// Looks for a graphic control extension ahead of the first image and returns its transparency bit.
// It works only on the bytes already read, so an extension beyond them gives 0.
std::uint32_t GifHeaderTransparent(const unsigned char* buf, int size) {
  int at = 13;
  // A global colour table follows the 13 header bytes when the top bit is set. With low bits of 7
  // it has 256 entries of 3 bytes, and the blocks start at 13 + 768 = 781.
  if (buf[10] & 0x80) at += 3 * (1 << ((buf[10] & 7) + 1));
  while (at <= 999 && at + 3 < size && buf[at] == 0x21) {
    if (buf[at + 1] == 0xF9 && buf[at + 2] > 3) return buf[at + 3] & 1;
    // Steps over the introducer and the label, then over sub-blocks, each a length byte and that
    // many data bytes, until a length of 0. One step can pass the end of the buffer, so the size
    // is tested before each read.
    at += 2;
    while (at <= 999 && at < size && buf[at] != 0) at += buf[at] + 1;
    ++at;
  }
  return 0;
}

enum : int { kRecogniseBytes = 64 };

// Needs 12 readable bytes, as the ILBM test looks at offsets 8 to 11. The caller's zeroed buffer
// provides them even for a shorter file.
int KindFromMagic(const unsigned char* b) {
  if (std::memcmp(b, "FORM", 4) == 0 && std::memcmp(b + 8, "ILBM", 4) == 0) return IMAGE_ILBM;
  if (b[0] == 0xFF && b[1] == 0xD8) return IMAGE_JPEG;
  if (b[0] == 0x89 && std::memcmp(b + 1, "PNG", 3) == 0) return IMAGE_PNG;
  if (b[0] == 'B' && b[1] == 'M') return IMAGE_BMP;
  if (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0) return IMAGE_GIF;
  return IMAGE_NONE;
}

struct DecodeOut {
  ImageLoadResult facts;
  std::uint32_t* pixels = nullptr;
};

// Runs the decoder of `kind` on the open file. The GIF decoder owns the file
// and closes it (*file becomes NULL).
int Decode(int kind, VfsHandle** file, const ImageLoadRequest& request, bool query, bool wantPalette,
           DecodeOut* out) {
  // A query passes no place for pixels, so a decoder must not store through this pointer when
  // queryOnly is set.
  std::uint32_t** pixels = query ? nullptr : &out->pixels;
  switch (kind) {
    case IMAGE_ILBM: {
      IlbmLoadRequest r;
      r.pens = request.pens;
      r.penColour = request.penColour;
      r.maskMode1 = request.maskMode == 1;
      r.maskMode2 = request.maskMode == 2;
      r.wantPalette = wantPalette;
      IlbmLoadResult res;
      if (int err = LoadILBM(*file, query, r, &res)) return err;
      out->facts.width = res.width;
      out->facts.height = res.height;
      out->facts.key = res.key;
      // The pixels go into the record later, but the palette travels in the facts handed to the
      // caller; FreeDecodedImage does not release it.
      out->pixels = res.pixels;
      out->facts.palette = res.palette;
      return 0;
    }
    case IMAGE_JPEG: return LoadJPEG(*file, nullptr, 0, query, &out->facts.width, &out->facts.height, pixels);
    case IMAGE_PNG:
      return LoadPNG(*file, query, &out->facts.width, &out->facts.height, pixels, &out->facts.alpha);
    case IMAGE_GIF: {
      GifOpenOptions options;
      options.queryOnly = query;
      options.transparentStart = true;
      options.maskMode2 = request.maskMode == 2;
      // The handle is given up before the decoder is opened, so that no outcome, success or
      // failure, lets the caller close it a second time.
      VfsHandle* owned = *file;
      *file = nullptr;
      GifDecoder* gif = OpenGIFDecoder(owned, options, &out->facts.width, &out->facts.height, nullptr);
      // A query may come back without a decoder; a nonzero width then shows that the size was
      // read.
      if (!gif) return query && out->facts.width ? 0 : ERR_LOADPICTURE2;
      bool transparent = false;
      out->pixels = ReadGIFFrame(gif, 0, &transparent);
      CloseGIFDecoder(gif);
      if (!out->pixels) return ERR_LOADPICTURE2;
      if (transparent) out->facts.key = kKeyAlphaMask;
      return 0;
    }
    case IMAGE_BMP: return LoadBMP(*file, query, &out->facts.width, &out->facts.height, pixels);
    default: return ERR_LOADPICTURE2;
  }
}

// Only the two codes that concern the file itself get its name as detail; others pass through
// unchanged.
int FailWithName(int err, const char* name) {
  if (err == ERR_LOADPICTURE2 || err == ERR_READFILE) SetErrorDetail(name);
  return err;
}

}  // namespace

// Separate from the pixel count: a picture of 1 row can be small in pixels and still have a side
// no bitmap can take. LoadImageAny ends at this code instead of trying the native slot.
int CheckImageSides(std::uint64_t width, std::uint64_t height) {
  constexpr auto kLimit = static_cast<std::uint64_t>(kMaxBitmapSide);
  return width > kLimit || height > kLimit ? ERR_BITMAP : 0;
}

bool ImageSizeAcceptable(std::uint64_t width, std::uint64_t height) {
  // Each side is tested before the product is formed. Two sides of 2^32 would multiply to 0 in 64
  // bits and pass the last test alone.
  return width > 0 && height > 0 && width <= kMaxImagePixels && height <= kMaxImagePixels &&
         width * height <= kMaxImagePixels;
}

// Reads up to 1024 bytes from the current position and answers from them where it can; JPEG, TIFF
// and palette PNG files are read further. The file position is left anywhere, so a caller that
// goes on must rewind. The zeroed buffer keeps the magic tests defined for a short file.
int ProbeImageHeader(VfsHandle* file, std::uint32_t* width, std::uint32_t* height, std::uint32_t* alpha,
                     std::uint32_t* transparent) {
  unsigned char buf[1024] = {};
  const std::int64_t got = VfsRead(file, buf, sizeof buf);
  const int size = got > 0 ? static_cast<int>(got) : 0;
  *alpha = 0;
  *transparent = 0;
  if (std::memcmp(buf, "FORM", 4) == 0 && std::memcmp(buf + 8, "ILBM", 4) == 0) {
    const int tag = FindTag(buf, size, "BMHD", 14);
    if (tag < 0) return ERR_LOADPICTURE2;
    *width = Be16(buf + tag + 8);
    *height = Be16(buf + tag + 10);
    *transparent = buf[tag + 17] == 2 ? 1 : 0;
    return 0;
  }
  if (buf[0] == 0xFF && buf[1] == 0xD8) return ProbeJpeg(file, width, height);
  if (buf[0] == 0x89 && std::memcmp(buf + 1, "PNG", 3) == 0) {
    const int tag = FindTag(buf, size, "IHDR", 10);
    if (tag < 0) return ERR_LOADPICTURE2;
    *width = Be32(buf + tag + 4);
    *height = Be32(buf + tag + 8);
    const int colourType = buf[tag + 13];
    if (colourType == 4 || colourType == 6) *alpha = 1;
    // A palette PNG has no alpha in its colour type; only a tRNS chunk gives it some, and that may
    // lie beyond the buffer.
    if (colourType == 3) *alpha = PngPaletteHasTrns(file);
    return 0;
  }
  // A negative height marks rows stored top-down, so -480 is reported as 480. llabs works on a
  // wider type, so even the lowest 32-bit value has a magnitude.
  if (buf[0] == 'B' && buf[1] == 'M') {
    *width = Le32(buf + 18);
    *height = static_cast<std::uint32_t>(std::llabs(static_cast<std::int32_t>(Le32(buf + 22))));
    return 0;
  }
  if (std::memcmp(buf, "MM\0\x2A", 4) == 0) return ProbeTiff(file, true, width, height, alpha);
  if (std::memcmp(buf, "II\x2A\0", 4) == 0) return ProbeTiff(file, false, width, height, alpha);
  if (std::memcmp(buf, "GIF87a", 6) == 0 || std::memcmp(buf, "GIF89a", 6) == 0) {
    *width = Le16(buf + 6);
    *height = Le16(buf + 8);
    *transparent = GifHeaderTransparent(buf, size);
    return 0;
  }
  return ERR_LOADPICTURE2;
}

// A NULL `result` makes this a query. The built-in side goes first: header probe for a query, then
// the decoder chosen by the magic. The native slot is asked only if neither answered.
int LoadImageAny(const ImageLoadRequest& request, DecodedImage** result, ImageLoadResult* out,
                 bool wantPalette) {
  *out = ImageLoadResult{};
  const bool query = result == nullptr;
  const char* name = request.fileName;
  // The record of a query, or of a load that fails, goes back here.
  auto record = MemAllocPtr<DecodedImage>(sizeof(DecodedImage), 1);
  if (!record) return ERR_MEM;
  const bool inbuilt = MatchLoaderSpec(request.loaderList, "inbuilt", true);
  const bool native = MatchLoaderSpec(request.loaderList, "native", true);
  VfsHandle* file = nullptr;
  DecodeOut decoded;
  bool done = false;
  if (inbuilt) {
    file = VfsOpen(name, kOpenModeRead, request.adapter);
    if (!file) {
      return FailWithName(ERR_READFILE, name);
    }
    if (query) {
      std::uint32_t transparent = 0;
      if (ProbeImageHeader(file, &decoded.facts.width, &decoded.facts.height, &decoded.facts.alpha,
                           &transparent) == 0) {
        // For a query the key is merely a mark that a transparent colour exists, not the colour.
        if (transparent) decoded.facts.key = 1;
        done = true;
      }
    }
    if (!done) {
      unsigned char magic[kRecogniseBytes] = {};
      // The probe may have moved the position, and reading the magic moves it again, hence a
      // rewind on both sides.
      VfsSeek(file, 0, SEEK_FROM_START);
      VfsRead(file, magic, sizeof magic);
      VfsSeek(file, 0, SEEK_FROM_START);
      const int kind = KindFromMagic(magic);
      if (kind != IMAGE_NONE) {
        decoded = DecodeOut{};
        const int err = Decode(kind, &file, request, query, wantPalette, &decoded);
        if (err == 0) {
          record->kind = kind;
          record->pixels = decoded.pixels;
          done = true;
        } else if (err == ERR_BITMAP) {
          // A side no bitmap can have: no other loader could show it either.
          if (file) VfsClose(file);
          return err;
        } else {
          // Drops what the failed decoder may have filled in, so that none of it reaches the
          // caller as facts of the native slot.
          decoded = DecodeOut{};
        }
      }
    }
  }
  if (!done) {
    if (file) VfsClose(file);
    file = nullptr;
    if (!native) {
      return FailWithName(ERR_LOADPICTURE2, name);
    }
    // The native slot of this platform decodes nothing; it answers with its
    // own code, which the caller gets as it stands.
    void* handle = nullptr;
    int err = NativeImageLoad(name, &handle);
    if (err) {
      return FailWithName(err, name);
    }
    record->kind = IMAGE_NATIVE;
    record->native = handle;
    out->native = 1;
  }
  if (file) VfsClose(file);
  // The next assignment replaces the whole of *out, so the native mark has to be copied into the
  // facts first.
  decoded.facts.native = out->native;
  *out = decoded.facts;
  if (!query) *result = record.release();
  return 0;
}

void FreeDecodedImage(DecodedImage* image) {
  if (!image) return;
  if (image->kind == IMAGE_NATIVE)
    NativeImageFree(image->native);
  else
    MemFree(image->pixels);
  MemFree(image);
}

// Hands the words over to the caller. The record keeps NULL in their place, so a later
// FreeDecodedImage does not free them; the record itself still has to be freed.
std::uint32_t* TakeDecodedImagePixels(DecodedImage* image) {
  if (image->kind == IMAGE_NATIVE) return nullptr;
  std::uint32_t* pixels = image->pixels;
  image->pixels = nullptr;
  return pixels;
}

// Only lends the words: they stay the record's and are gone after FreeDecodedImage.
std::uint32_t* GetDecodedImagePixels(DecodedImage* image) {
  if (image->kind == IMAGE_NATIVE) return nullptr;
  return image->pixels;
}

}  // namespace qz
