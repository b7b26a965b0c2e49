// The AVI writer: Motion-JPEG video and a silent 16-bit stereo PCM track,
// with OpenDML indexes (a superindex per stream over standard indexes in
// the movi lists) so that the file may continue in "AVIX" RIFFs past the
// first one, which also carries a classic idx1 index.
#pragma once

#include <cstdint>

namespace qz {

struct AviWriter;

// 0, ERR_WRONGUSAGE (fps below 1 or no frame size), ERR_MEM (fps above
// 44100 leaves no sample rate), or ERR_WRITEFILE (the file or the
// temporary idx1 file cannot be made; its name as detail).
int StartAVIWriter(const char* fileName, std::int32_t fps, std::int32_t width, std::int32_t height,
                   std::int32_t quality, const char* title, AviWriter** writer);
// Appends one frame of the writer's size (words 0xAARRGGBB, rows of
// `rowLength` words); pixels NULL repeats the previous frame. 0, ERR_MEM,
// ERR_WRITE, or the encoder's error.
int AddAVIFrame(AviWriter* writer, const std::uint32_t* pixels, std::int64_t rowLength);
// Completes the file and frees the writer: 0 or ERR_WRITE.
int FinishAVIWriter(AviWriter* writer);
// Frees the writer without completing the file.
void FreeAVIWriter(AviWriter* writer);

// The writer's sound: F = 1000000 / (1000000 / fps) frames per second, the
// rate 44100 when F divides it, else the largest rate below it that F
// divides; 0 when F is above 44100.
void AviSoundRate(std::int32_t fps, std::uint32_t* rate, std::uint32_t* samplesPerFrame);

// Tests set the RIFF limits (first RIFF, every later one); 0 restores them.
void SetAVIWriterRiffLimits(std::uint64_t first, std::uint64_t later);

}  // namespace qz
