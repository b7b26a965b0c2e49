// Where a picture writer's bytes go: a file opened through the file layer or
// a growing buffer in memory. The first failure is kept, so a writer checks
// once at the end; short writes, failed seeks and a failed close all become
// codes. A plain record, so it may live across a codec library's long jump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz {

struct VfsHandle;

struct ImageSink {
  VfsHandle* file;
  std::vector<unsigned char>* memory;
  std::size_t memoryAt;  // write position inside `memory`
  int error;             // first failure: ERR_WRITE, ERR_CLOSEFILE
};

// Opens `fileName` for writing (through file adapters too) or, when `memory`
// is given, empties it. 0 or ERR_WRITEFILE with the file name as detail.
int OpenImageSink(ImageSink* sink, const char* fileName, std::vector<unsigned char>* memory);
// False (and ERR_WRITE kept) when not every byte was written.
bool SinkWrite(ImageSink* sink, const void* data, std::size_t length);
bool SinkWriteBE32(ImageSink* sink, std::uint32_t value);
bool SinkWriteBE16(ImageSink* sink, std::uint16_t value);
bool SinkWriteLE16(ImageSink* sink, std::uint16_t value);
bool SinkSeek(ImageSink* sink, std::int64_t offset);
bool SinkFlush(ImageSink* sink);
// Closes the file; the first failure of the sink's life, ERR_CLOSEFILE when
// only the close failed, else 0.
int CloseImageSink(ImageSink* sink);

}  // namespace qz
