// The built-in picture decoders behind LoadImageAny. Each reads an open file
// of the file layer from its current position (the dispatcher seeks it to 0
// first), bounds width x height before allocating, and hands back MemAlloc'd
// 0xAARRGGBB words, top row first. A query only reports the size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

struct VfsHandle;

// 0, ERR_MEM or ERR_LOADPICTURE2. `alpha` (may be NULL) is 1 when the
// picture carries an alpha channel (alpha colour types, or a tRNS chunk).
int LoadPNG(VfsHandle* file, bool queryOnly, std::uint32_t* width, std::uint32_t* height,
            std::uint32_t** pixels, std::uint32_t* alpha);

// From an open file (memory == NULL) or from `memoryLength` bytes at
// `memory`. 0, ERR_MEM or ERR_LOADPICTURE2.
int LoadJPEG(VfsHandle* file, const void* memory, std::size_t memoryLength, bool queryOnly,
             std::uint32_t* width, std::uint32_t* height, std::uint32_t** pixels);

// 0, ERR_READ (not even the magic could be read), ERR_MEM or ERR_LOADPICTURE2.
int LoadBMP(VfsHandle* file, bool queryOnly, std::uint32_t* width, std::uint32_t* height,
            std::uint32_t** pixels);

struct IlbmLoadRequest {
  std::int32_t* pens = nullptr;  // ended by -1, room for 256 entries
  std::int32_t penColour = -1;
  bool maskMode1 = false;
  bool maskMode2 = false;
  bool wantPalette = false;
};
struct IlbmLoadResult {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t key = -1;
  std::uint32_t* pixels = nullptr;
  std::uint32_t* palette = nullptr;  // 256 words when asked and palette-based
};
// 0, ERR_MEM or ERR_LOADPICTURE2.
int LoadILBM(VfsHandle* file, bool queryOnly, const IlbmLoadRequest& request, IlbmLoadResult* result);

}  // namespace qz
