// The picture loader over a memory file: every built-in decoder, in load and
// query mode, with each mask mode; then the same bytes through the GIF
// decoder, its frames read in an order taken from the data, so key-frame
// restarts and continued decoding meet every kind of frame.
#include <cstdint>
#include <cstdlib>

#include "base/memory.h"
#include "pictures/gif_decoder.h"
#include "pictures/pictures.h"
#include "platform/linux/files.h"
#include "runtime/chunk_names.h"
#include "runtime/vfs.h"

namespace {

void LoadAll(const char* name, int maskMode) {
  qz::ImageLoadRequest request;
  request.fileName = name;
  request.maskMode = maskMode;
  std::int32_t pens[256];
  for (int i = 0; i < 256; ++i) pens[i] = i < 3 ? 0x102030 * i : -1;
  if (maskMode == 0) request.pens = pens;
  qz::DecodedImage* image = nullptr;
  qz::ImageLoadResult facts;
  if (qz::LoadImageAny(request, &image, &facts, maskMode == 1) == 0) {
    const std::uint32_t* pixels = qz::GetDecodedImagePixels(image);
    const std::uint64_t count = std::uint64_t{facts.width} * facts.height;
    if (!pixels || count == 0 || count > qz::kMaxImagePixels) std::abort();
    // Every pixel is readable (ASan checks the extent).
    volatile std::uint32_t sum = pixels[0] + pixels[count - 1];
    (void)sum;
    qz::FreeDecodedImage(image);
    qz::MemFree(facts.palette);
  }
  qz::ImageLoadResult query;
  qz::LoadImageAny(request, nullptr, &query);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qz::MemoryFileName name;
  qz::MakeMemoryFileName(&name, data, static_cast<std::uint32_t>(size));
  for (int maskMode : {0, 1, 2}) LoadAll(name.name, maskMode);

  qz::VfsHandle* file = qz::VfsOpen(name.name, qz::FILEMODE_READ, nullptr);
  if (!file) return 0;
  qz::GifOpenOptions options;
  options.maskMode2 = size & 1;
  options.transparentStart = true;
  std::uint32_t width = 0, height = 0, frames = 0;
  qz::GifDecoder* gif = qz::OpenGIFDecoder(file, options, &width, &height, &frames);
  if (!gif) return 0;
  std::uint32_t state = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) state = (state ^ data[i]) * 16777619u;
  for (int step = 0; step < 6; ++step) {
    state = state * 1103515245u + 12345u;
    const int index = static_cast<int>((state >> 8) % (frames + 2)) - 1;
    bool transparent = false;
    std::uint32_t* canvas = qz::ReadGIFFrame(gif, index, &transparent);
    if (canvas) {
      volatile std::uint32_t last = canvas[std::size_t{width} * height - 1];
      (void)last;
      qz::MemFree(canvas);
    }
    qz::GetGIFFrameDelay(gif, index);
  }
  qz::CloseGIFDecoder(gif);
  return 0;
}
