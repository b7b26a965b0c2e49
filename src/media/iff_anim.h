// IFF ANIM: a first ILBM picture, then DLTA chunks in the byte-vertical (5),
// split-list vertical (7), vertical (8) and offset-list (100, 101) modes,
// applied to bitplanes kept in two buffers so that a delta may refer to the
// frame two back. Interlaced offset-list material is repaired field by
// field.
#pragma once

#include <cstdint>

namespace qz {

struct VfsHandle;
struct IffAnimDecoder;

enum : int { DEINTERLACE_DEFAULT = 0, DEINTERLACE_DOUBLE = 1 };

// Takes the open file (closed on failure and by CloseIFFAnim). The outputs
// may be NULL.
IffAnimDecoder* OpenIFFAnim(VfsHandle* file, int deinterlace, std::uint32_t* width, std::uint32_t* height,
                            std::uint32_t* frameCount, bool maskWanted);
// A MemAlloc'd frame (from 0) or NULL. *hasMask (may be NULL) is set when
// the frame's alpha bytes carry the file's mask.
std::uint32_t* ReadIFFAnimFrame(IffAnimDecoder* decoder, int index, bool* hasMask);
// Milliseconds (the file counts sixtieths of a second).
int GetIFFAnimDelay(const IffAnimDecoder* decoder, int index);
void CloseIFFAnim(IffAnimDecoder* decoder);
// Deltas applied since open: tests see replays.
std::uint32_t IffAnimDeltasApplied(const IffAnimDecoder* decoder);

}  // namespace qz
