// RIFF AVI as animations: uncompressed 24-bit and Motion-JPEG video frames,
// found through the idx1 index or by scanning the movi list.
#pragma once

#include <cstdint>

namespace qz {

struct VfsHandle;
struct AviReader;

// Takes the open file (closed on failure and by CloseAVIReader). The
// outputs may be NULL. *refusal gets ERR_BITMAP when the file is refused for
// frame sides no bitmap can have, else 0.
AviReader* OpenAVIReader(VfsHandle* file, std::uint32_t* width, std::uint32_t* height,
                         std::uint32_t* frameCount, int* refusal = nullptr);
// A MemAlloc'd frame (from 0) of width x height words 0x00RRGGBB, or NULL.
std::uint32_t* ReadAVIFrame(AviReader* reader, int index);
// AVI frames carry no delay: 0.
int GetAVIFrameDelay(const AviReader* reader, int index);
void CloseAVIReader(AviReader* reader);
// Frames decoded since open, and whether the file's index is in use.
std::uint32_t AviFramesDecoded(const AviReader* reader);
bool AviHasIndex(const AviReader* reader);

}  // namespace qz
