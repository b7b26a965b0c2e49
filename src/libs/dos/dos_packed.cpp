// The packed file writer: a four-byte magic, four zero bytes and one zlib
// stream of the whole source, moved in blocks of 16384 bytes.
#include <zlib.h>

#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "libs/dos/dos.h"
#include "runtime/errors.h"
#include "runtime/packed_data.h"

namespace qz {

namespace {

constexpr std::size_t kPackBlock = 16384;

// Closes the files on every return path of PackFile. A target passed in by the caller is never
// stored here, so it stays open for its owner.
struct Handles {
  VfsHandle* source = nullptr;
  VfsHandle* target = nullptr;  // only when opened here
  ~Handles() {
    if (source) VfsClose(source);
    if (target) VfsClose(target);
  }
};

struct Deflater {
  z_stream stream{};
  // Set only after deflateInit succeeded, so that deflateEnd never runs on a stream that was not
  // initialised.
  bool started = false;
  ~Deflater() {
    if (started) deflateEnd(&stream);
  }
};

}  // namespace

int PackFile(const char magic[4], const char* source, const char* target, VfsHandle* openTarget,
             std::int64_t* packed) {
  MemPtr<unsigned char[]> in = MemAllocPtr<unsigned char[]>(kPackBlock, 0);
  MemPtr<unsigned char[]> out = MemAllocPtr<unsigned char[]>(kPackBlock, 0);
  if (!in || !out) return ERR_MEM;
  Handles handles;
  handles.source = VfsOpen(source, FILEMODE_READ | FILEMODE_ADAPTERS, nullptr);
  if (!handles.source) {
    SetErrorDetail(source);
    return ERR_READFILE;
  }
  VfsHandle* dst = openTarget;
  if (!dst) {
    handles.target = VfsOpen(target, FILEMODE_WRITE, nullptr);
    if (!handles.target) {
      SetErrorDetail(target);
      return ERR_WRITEFILE;
    }
    dst = handles.target;
  }
  // An already open target may stand anywhere, so the size is measured from here: a start of 100
  // and an end of 160 report 60 bytes, the 8 of the header included.
  const std::int64_t start = VfsSeek(dst, 0, SEEK_FROM_CURRENT);
  unsigned char header[8] = {0};
  std::memcpy(header, magic, 4);
  if (VfsWrite(dst, header, 8) != 8) return ERR_WRITE;

  Deflater deflater;
  const int init = deflateInit(&deflater.stream, Z_DEFAULT_COMPRESSION);
  // zlib's own codes end at -6 (Z_VERSION_ERROR); anything below is not passed to the translation.
  if (init != Z_OK) return init < -6 ? ERR_UNKNOWN : ZlibErrorToCode(init);
  deflater.started = true;
  z_stream& zs = deflater.stream;
  int flush = Z_NO_FLUSH;
  do {
    const std::int64_t got = VfsRead(handles.source, in.get(), kPackBlock);
    const bool atEnd = VfsEof(handles.source) != 0;
    // A short block is accepted only at the end of the source. An empty source passes with 0 bytes
    // and Z_FINISH, which still writes a complete, empty zlib stream.
    if (got < static_cast<std::int64_t>(kPackBlock) && !atEnd) return ERR_READ;
    flush = atEnd ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = in.get();
    zs.avail_in = static_cast<uInt>(got < 0 ? 0 : got);
    // A completely filled output block may mean that more is waiting, so deflate runs again on the
    // same input until it leaves room. Only then may the next read overwrite `in`.
    do {
      zs.next_out = out.get();
      zs.avail_out = kPackBlock;
      const int rc = deflate(&zs, flush);
      // Z_BUF_ERROR is no failure here: it comes when the previous round filled the block exactly
      // and nothing was left, and then `have` is 0.
      if (rc == Z_STREAM_ERROR) return ERR_ZLIBSTREAM;
      const std::int64_t have = static_cast<std::int64_t>(kPackBlock - zs.avail_out);
      if (have > 0 && VfsWrite(dst, out.get(), have) != have) return ERR_WRITE;
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  const std::int64_t end = VfsSeek(dst, 0, SEEK_FROM_CURRENT);
  *packed = start >= 0 && end >= start ? end - start : 0;
  return 0;
}

}  // namespace qz
