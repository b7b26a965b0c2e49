#include "runtime/packed_data.h"

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/memory.h"
#include "runtime/errors.h"
#include "runtime/vfs.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace qz {

namespace {
// Input is read in blocks of kBlock; output leaves in blocks of kOutBlock,
// large enough that inflate copies little into its window between calls
// and the target gets few, large writes.
constexpr std::size_t kBlock = 65536;
constexpr std::size_t kOutBlock = 1 << 20;
constexpr std::size_t kMinOutBlock = 16384;

struct Buffers {
  MemPtr<unsigned char[]> in;
  MemPtr<unsigned char[]> out;
};
}  // namespace

int ZlibErrorToCode(int code) {
  switch (code) {
    case Z_OK: return 0;
    case Z_ERRNO: return ERR_ZLIBIO;
    case Z_STREAM_ERROR: return ERR_ZLIBSTREAM;
    case Z_DATA_ERROR: return ERR_ZLIBDATA;
    case Z_MEM_ERROR: return ERR_MEM;
    case Z_BUF_ERROR: return ERR_UNKNOWN;
    case Z_VERSION_ERROR: return ERR_ZLIBVERSION;
    case Z_NEED_DICT: return ERR_ZLIBDATA;
    default: return ERR_UNKNOWN;
  }
}

int InflateWithMagic(const char magic[4], const char* source, VfsHandle* openSource,
                     std::int64_t sourceOffset, const char* target, std::int64_t* unpacked, void* memory,
                     std::size_t capacity, bool sizeDeclared) {
  if (unpacked) *unpacked = 0;
  Buffers buf;
  VfsHandle* src = openSource;
  if (!src) {
    src = VfsOpen(source, FILEMODE_READ | FILEMODE_ADAPTERS, nullptr);
    if (!src) {
      SetErrorDetail(source);
      return ERR_READFILE;
    }
    if (sourceOffset) VfsSeek(src, sourceOffset, SEEK_FROM_START);
  }
  VfsHandle* dst = nullptr;
  z_stream zs{};
  bool zInit = false;
  std::int64_t produced = 0;

  auto finish = [&](int result) {
    if (zInit) inflateEnd(&zs);
    if (dst) VfsClose(dst);
    if (!openSource) VfsClose(src);
    if (unpacked) *unpacked = produced;
    return result;
  };

  // Small packed data gets small blocks: the output block grows with the
  // packed size (eight times it) up to kOutBlock.
  const std::int64_t packedSize = VfsGetSize(src);
  std::size_t outBlock = kOutBlock;
  if (packedSize >= 0 && packedSize < static_cast<std::int64_t>(kOutBlock / 8))
    outBlock = std::max(kMinOutBlock, static_cast<std::size_t>(packedSize) * 8);
  buf.in = MemAllocPtr<unsigned char[]>(kBlock, 0);
  buf.out = MemAllocPtr<unsigned char[]>(outBlock, 0);
  if (!buf.in || !buf.out) return finish(ERR_MEM);

  unsigned char head[8];
  if (VfsRead(src, head, 4) != 4) return finish(ERR_READ);
  if (std::memcmp(head, magic, 4) != 0) return finish(ERR_PAKFORMAT);
  if (VfsRead(src, head + 4, 4) != 4) return finish(ERR_READ);
  // The big-endian plain size, when the format declares one: a stream that
  // inflates past it is refused before it can fill the disk.
  const std::int64_t limit = sizeDeclared ? static_cast<std::int64_t>(LoadBE32(head + 4)) : -1;

  if (!memory) {
    dst = VfsOpen(target, FILEMODE_WRITE, nullptr);
    if (!dst) {
      SetErrorDetail(target);
      return finish(ERR_WRITEFILE);
    }
  }
  int rc = inflateInit(&zs);
  if (rc != Z_OK) return finish(ZlibErrorToCode(rc));
  zInit = true;

  auto* mem = static_cast<unsigned char*>(memory);
  for (;;) {
    std::int64_t got = VfsRead(src, buf.in.get(), kBlock);
    if (got < 0) got = 0;
    if (got < static_cast<std::int64_t>(kBlock) && !VfsEof(src)) return finish(ERR_READ);
    if (got == 0) break;  // the input ended before the stream did
    zs.next_in = buf.in.get();
    zs.avail_in = static_cast<uInt>(got);
    do {
      zs.next_out = buf.out.get();
      zs.avail_out = static_cast<uInt>(outBlock);
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_NEED_DICT) return finish(ERR_ZLIBDATA);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return finish(ZlibErrorToCode(rc));
      std::size_t have = outBlock - zs.avail_out;
      if (mem) {
        std::size_t room = capacity - static_cast<std::size_t>(produced);
        std::size_t n = have < room ? have : room;
        std::memcpy(mem + produced, buf.out.get(), n);
        produced += static_cast<std::int64_t>(n);
        if (static_cast<std::size_t>(produced) == capacity) return finish(0);
      } else if (have) {
        if (limit >= 0 && static_cast<std::int64_t>(have) > limit - produced) return finish(ERR_PAKFORMAT);
        if (VfsWrite(dst, buf.out.get(), static_cast<std::int64_t>(have)) != static_cast<std::int64_t>(have))
          return finish(ERR_WRITE);
        produced += static_cast<std::int64_t>(have);
      }
      if (rc == Z_STREAM_END) return finish(0);
    } while (zs.avail_out == 0);
  }
  return finish(ERR_ZLIBDATA);
}

}  // namespace qz
