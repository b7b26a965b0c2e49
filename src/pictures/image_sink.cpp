/*
 * Carries a writer's bytes to a file or into a vector; the target is fixed at opening by whether a
 * vector was passed. After a failure, writes and seeks return false without touching the target,
 * and CloseImageSink hands out the code. It must be called after errors too, since it alone closes
 * the file.
 */
#include "pictures/image_sink.h"

#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "platform/linux/files.h"
#include "runtime/errors.h"
#include "runtime/vfs.h"

namespace qz {

int OpenImageSink(ImageSink* sink, const char* fileName, std::vector<unsigned char>* memory) {
  *sink = ImageSink{nullptr, memory, 0, 0};
  if (memory) {
    memory->clear();
    return 0;
  }
  sink->file = VfsOpen(fileName, FILEMODE_WRITE | FILEMODE_ADAPTERS, nullptr);
  if (!sink->file) {
    SetErrorDetail(fileName);
    return ERR_WRITEFILE;
  }
  return 0;
}

bool SinkWrite(ImageSink* sink, const void* data, std::size_t length) {
  if (sink->error) return false;
  if (length == 0) return true;
  if (sink->memory) {
    auto* bytes = static_cast<const unsigned char*>(data);
    std::vector<unsigned char>& m = *sink->memory;
    try {
      // Writing after a seek back overwrites, and the vector grows only by what passes its end: 8
      // bytes at position 96 of 100 make it 104.
      if (sink->memoryAt + length > m.size()) m.resize(sink->memoryAt + length);
    } catch (const std::bad_alloc&) {
      sink->error = ERR_MEM;
      return false;
    }
    std::memcpy(m.data() + sink->memoryAt, bytes, length);
    sink->memoryAt += length;
    return true;
  }
  if (VfsWrite(sink->file, data, static_cast<std::int64_t>(length)) != static_cast<std::int64_t>(length)) {
    sink->error = ERR_WRITE;
    return false;
  }
  return true;
}

// Bytes are taken out by shifts, so the order in the file does not depend on the machine's.
bool SinkWriteBE32(ImageSink* sink, std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return SinkWrite(sink, b, 4);
}

bool SinkWriteBE16(ImageSink* sink, std::uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return SinkWrite(sink, b, 2);
}

bool SinkWriteLE16(ImageSink* sink, std::uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  return SinkWrite(sink, b, 2);
}

bool SinkSeek(ImageSink* sink, std::int64_t offset) {
  if (sink->error) return false;
  if (sink->memory) {
    // The end itself is a valid target, for appending; anything beyond would leave a gap and is
    // refused.
    if (offset < 0 || static_cast<std::size_t>(offset) > sink->memory->size()) {
      sink->error = ERR_WRITE;
      return false;
    }
    sink->memoryAt = static_cast<std::size_t>(offset);
    return true;
  }
  if (VfsSeek(sink->file, offset, SEEK_FROM_START) < 0) {
    sink->error = ERR_WRITE;
    return false;
  }
  return true;
}

bool SinkFlush(ImageSink* sink) {
  if (sink->error || sink->memory) return !sink->error;
  if (!VfsFlush(sink->file)) sink->error = ERR_WRITE;
  return !sink->error;
}

int CloseImageSink(ImageSink* sink) {
  if (sink->file) {
    // VfsClose stands first in the test so that it runs even when an earlier error is to be kept.
    if (!VfsClose(sink->file) && !sink->error) sink->error = ERR_CLOSEFILE;
    sink->file = nullptr;
  }
  return sink->error;
}

}  // namespace qz
