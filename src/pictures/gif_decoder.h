// GIF87a and GIF89a as animations: the file is scanned once at open for its
// frame table (delays, offsets, key frames); any frame is then rendered on a
// screen-sized canvas with each frame's disposal applied, continuing from
// the last frame read or from the nearest key frame before the one asked.
#pragma once

#include <cstdint>

namespace qz {

struct VfsHandle;
struct GifDecoder;

struct GifOpenOptions {
  bool queryOnly = false;         // only the screen size; the file is closed, NULL returned
  bool transparentStart = false;  // with maskMode2: the canvas starts all zero
  bool maskMode2 = false;         // report transparency; pixels carry it in their alpha byte
};

// Takes the open file (closed on failure and by CloseGIFDecoder). The
// decoder, or NULL (a failure, or the query mode).
GifDecoder* OpenGIFDecoder(VfsHandle* file, const GifOpenOptions& options, std::uint32_t* width,
                           std::uint32_t* height, std::uint32_t* frameCount);
// A MemAlloc'd copy of the canvas after frame `index` (from 0; -1 the whole
// file), or NULL.
std::uint32_t* ReadGIFFrame(GifDecoder* decoder, int index, bool* hasTransparency);
// The frame's delay in milliseconds, -1 for no such frame.
int GetGIFFrameDelay(const GifDecoder* decoder, int index);
void CloseGIFDecoder(GifDecoder* decoder);
// Frames decoded since open (the scan not counted): tests see restarts.
std::uint32_t GifFramesDecoded(const GifDecoder* decoder);

}  // namespace qz
