// Packed data: a four-byte magic ("QZPK" for packed files, "QZZ\0" for a
// compressed applet, "PLPK" for a linked plug-in), four bytes that the reader
// skips, then one zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

struct VfsHandle;

// Checks the magic and inflates the stream behind it. The source is either
// an open handle (read from its current position) or a name opened here and
// positioned at `sourceOffset`. The output goes into `memory` (at most
// `capacity` bytes; a full buffer ends the job successfully) or, without a
// buffer, into the file `target`. `unpacked` receives the number of bytes
// produced. With `sizeDeclared` the four bytes behind the magic are the
// big-endian plain size, and a stream that inflates to more is
// ERR_PAKFORMAT (nothing past the size is written). Returns 0 or an error code: ERR_READFILE / ERR_WRITEFILE (with
// the name as error detail), ERR_READ, ERR_WRITE, ERR_PAKFORMAT, ERR_MEM or
// the zlib errors.
int InflateWithMagic(const char magic[4], const char* source, VfsHandle* openSource,
                     std::int64_t sourceOffset, const char* target, std::int64_t* unpacked, void* memory,
                     std::size_t capacity, bool sizeDeclared = false);

// zlib result code -> error code.
int ZlibErrorToCode(int zlibCode);

}  // namespace qz
