// IFF ILBM bitplanes: the chunk finder, the BODY readers and the planar,
// hold-and-modify and palette conversions that the ILBM reader shares with
// the animation readers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

struct VfsHandle;

// Bytes of one plane row: width rounded up to 16 bits.
inline std::size_t IlbmRowBytes(std::uint32_t width) { return 2 * ((std::size_t{width} + 15) / 16); }

// Slides a 4-byte window from the current position to `id` (the file is
// then just behind it): first up to "BODY" or the end of the file, then once
// more from offset 12 (or on from "BODY") up to "BODY" or the end.
bool FindIFFChunk(VfsHandle* file, const char* id);

// Read `planes` plane rows per picture row into `out`: separated layout
// (plane p at rows p * height ...) for depth <= 8, interleaved (each picture
// row holds its planes' rows) above. With masking 1 the mask row behind each
// picture row's planes is skipped. False on a short read.
bool ReadBodyRaw(VfsHandle* file, unsigned char* out, int planes, std::uint32_t width, std::uint32_t height,
                 int depth, int masking);
bool ReadBodyByteRun1(VfsHandle* file, unsigned char* out, int planes, std::uint32_t width,
                      std::uint32_t height, int depth, int masking);

// Depth <= 8: one index byte per pixel (separated planes, out rows of
// `outRowBytes`). Depth 24: one word 0x00RRGGBB per pixel from interleaved
// planes (0-7 red, 8-15 green, 16-23 blue, plane 0 the least significant
// bit), out rows of `outRowBytes` bytes. Other depths write nothing.
void PlanarToChunky(const unsigned char* planes, std::uint32_t width, std::uint32_t height, int depth,
                    std::size_t rowBytes, void* out, std::size_t outRowBytes);

void ConvertHAM6(const unsigned char* chunky, std::uint32_t* out, const std::uint32_t* palette,
                 std::uint32_t width, std::uint32_t height);
void ConvertHAM8(const unsigned char* chunky, std::uint32_t* out, const std::uint32_t* palette,
                 std::uint32_t width, std::uint32_t height);
void MapChunkyToRGB(const unsigned char* chunky, std::uint32_t* out, const std::uint32_t* palette,
                    std::uint32_t width, std::uint32_t height);

// Packs one plane row with ByteRun1 into `out` (room for n + n / 128 + 1
// bytes); the packed length.
std::size_t PackByteRun1(const unsigned char* row, std::size_t n, unsigned char* out);

}  // namespace qz
