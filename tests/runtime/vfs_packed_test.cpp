/*
 * Drives InflateWithMagic with a source given by file name, memory name or open handle, and a
 * target that is a file or a caller's buffer. Sample makes repeatable bytes, Pack wraps them as an
 * archive, and the tests compare the returned code, the unpacked count and the output with what
 * went in. Damaged archives are checked for their error code and, where the header is at fault,
 * for leaving no target behind. The last test passes a final true argument, which turns the four
 * bytes after the magic from filler into a big-endian limit on the output.
 */
#include "runtime/packed_data.h"

#include "base/error_codes.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"
#include "runtime/vfs.h"

#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace qz {
namespace {

using testsupport::RandomBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// magic, four bytes the reader skips, one zlib stream.
std::string Pack(const char* magic, const std::string& data, const char skipped[4] = "\0\0\0") {
  // compressBound gives the worst-case length, which is above zero even for empty data; compress2
  // then lowers size to the length really used, and the return cuts the buffer there.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<Bytef> out(size);
  EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION),
            Z_OK);
  // The explicit lengths keep NUL bytes: "QZZ\0" or a size such as 00 00 03 E8 goes in as four
  // bytes, where a plain C-string conversion would stop early.
  return std::string(magic, 4) + std::string(skipped, 4) +
         std::string(reinterpret_cast<char*>(out.data()), size);
}

// Text with some repetition, so that the stream spans several blocks.
std::string Sample(std::size_t n) {
  std::string s = RandomBytes(n, 7);
  for (std::size_t i = 0; i < n; i += 3) s[i] = 'a';
  return s;
}

TEST(InflateWithMagic, FileToFileForSeveralSizes) {
  TempDir dir;
  for (std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{16384}, std::size_t{16385}, std::size_t{300000}}) {
    std::string data = Sample(n);
    WriteFile(dir / "p.qzpk", Pack("QZPK", data, "junk"));
    // Starts at -1 so that the empty sample passes only if the call really stores 0.
    std::int64_t unpacked = -1;
    ASSERT_EQ(InflateWithMagic("QZPK", (dir / "p.qzpk").c_str(), nullptr, 0, (dir / "out").c_str(), &unpacked,
                               nullptr, 0),
              0)
        << n;
    EXPECT_EQ(unpacked, static_cast<std::int64_t>(n));
    EXPECT_TRUE(ReadFile(dir / "out") == data) << n;
  }
}

TEST(InflateWithMagic, MemorySourcesOffsetsAndFullBuffers) {
  std::string data = Sample(100000);
  // Six bytes stand before the archive, hence offset 6 below; the bytes after it must not reach
  // the output or the count.
  std::string packed = "prefix" + Pack("PLPK", data) + "trailing member";
  MemoryFileName name;
  MakeMemoryFileName(&name, packed.data(), static_cast<std::uint32_t>(packed.size()));
  std::vector<char> out(data.size());
  std::int64_t unpacked = 0;
  ASSERT_EQ(InflateWithMagic("PLPK", reinterpret_cast<const char*>(&name), nullptr, 6, nullptr, &unpacked,
                             out.data(), out.size()),
            0);
  EXPECT_EQ(unpacked, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(std::memcmp(out.data(), data.data(), data.size()), 0);

  // A buffer smaller than the data ends the job successfully when full.
  std::vector<char> small(1000, 0);
  ASSERT_EQ(InflateWithMagic("PLPK", reinterpret_cast<const char*>(&name), nullptr, 6, nullptr, &unpacked,
                             small.data(), small.size()),
            0);
  EXPECT_EQ(unpacked, 1000);
  EXPECT_EQ(std::memcmp(small.data(), data.data(), 1000), 0);

  // An open handle is read from where it stands.
  VfsHandle* h = VfsOpen(reinterpret_cast<const char*>(&name), FILEMODE_READ, nullptr);
  ASSERT_NE(h, nullptr);
  VfsSeek(h, 6, SEEK_FROM_START);
  // Without this the comparison could pass on what the first call left in the buffer.
  std::fill(out.begin(), out.end(), 0);
  // Offset 0 must not rewind the handle: byte 0 starts "pref", which would fail the magic check.
  ASSERT_EQ(InflateWithMagic("PLPK", nullptr, h, 0, nullptr, &unpacked, out.data(), out.size()), 0);
  EXPECT_EQ(std::memcmp(out.data(), data.data(), data.size()), 0);
  VfsClose(h);
}

TEST(InflateWithMagic, DamagedInputGivesNumberedErrors) {
  TempDir dir;
  std::string data = Sample(50000);
  std::string packed = Pack("QZPK", data);
  struct Case {
    const char* what;
    // A bare literal ends at its first NUL, so "QZPK\0\0" yields just the four magic bytes. Cases
    // that need the full eight-byte header pass its length.
    std::string bytes;
    int code;
  } cases[] = {
      {"wrong magic", Pack("QZZ\0", data), ERR_PAKFORMAT},
      {"short magic", "QZ", ERR_READ},
      {"no skipped bytes", "QZPK\0\0", ERR_READ},
      {"cut inside the stream", packed.substr(0, packed.size() / 2), ERR_ZLIBDATA},
      {"no stream at all", std::string("QZPK\0\0\0\0", 8), ERR_ZLIBDATA},
      {"garbage stream", std::string("QZPK\0\0\0\0", 8) + RandomBytes(4000, 3), ERR_ZLIBDATA},
  };
  for (const Case& c : cases) {
    std::string src = dir / "in";
    std::string dst = dir / "out";
    // A file left by the previous case would make the stat check below fail.
    std::remove(dst.c_str());
    WriteFile(src, c.bytes);
    std::int64_t unpacked = -1;
    EXPECT_EQ(InflateWithMagic("QZPK", src.c_str(), nullptr, 0, dst.c_str(), &unpacked, nullptr, 0), c.code)
        << c.what;
    // Both errors arise in the eight header bytes, which have to be accepted before the target is
    // created.
    if (c.code == ERR_PAKFORMAT || c.code == ERR_READ) {
      struct stat st;
      EXPECT_NE(stat(dst.c_str(), &st), 0) << c.what << ": no destination file is made";
    }
  }
  // Clears the detail so that the name compared below must come from the failing call.
  SetErrorDetail(nullptr);
  std::string missing = dir / "missing";
  EXPECT_EQ(InflateWithMagic("QZPK", missing.c_str(), nullptr, 0, (dir / "o").c_str(), nullptr, nullptr, 0),
            ERR_READFILE);
  EXPECT_STREQ(GetErrorDetail(), missing.c_str());
  // The archive is sound this time, so the missing parent folder of the target is the one thing
  // that can fail.
  WriteFile(dir / "in", packed);
  std::string badTarget = dir / "no/folder/out";
  EXPECT_EQ(
      InflateWithMagic("QZPK", (dir / "in").c_str(), nullptr, 0, badTarget.c_str(), nullptr, nullptr, 0),
      ERR_WRITEFILE);
  EXPECT_STREQ(GetErrorDetail(), badTarget.c_str());
  EXPECT_EQ(ZlibErrorToCode(Z_VERSION_ERROR), ERR_ZLIBVERSION);
  EXPECT_EQ(ZlibErrorToCode(Z_STREAM_ERROR), ERR_ZLIBSTREAM);
  EXPECT_EQ(ZlibErrorToCode(Z_ERRNO), ERR_ZLIBIO);
  EXPECT_EQ(ZlibErrorToCode(Z_MEM_ERROR), ERR_MEM);
  EXPECT_EQ(ZlibErrorToCode(Z_BUF_ERROR), ERR_UNKNOWN);
  EXPECT_EQ(ZlibErrorToCode(-7), ERR_UNKNOWN);
}

// With a declared plain size, a stream that inflates to more is refused
// and the target holds no byte past the size: a small file cannot grow into
// a huge one.
TEST(InflateWithMagic, DeclaredSizeBoundsTheOutput) {
  TempDir dir;
  auto declared = [](std::uint32_t n) {
    // Highest byte first: 40000 is 0x9C40 and becomes 00 00 9C 40.
    const char be[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                        static_cast<char>(n)};
    return std::string(be, 4);
  };
  const std::string zeros(4 << 20, '\0');  // 4 MB that pack into a few KB
  const std::string sample = Sample(40000);
  struct Case {
    const char* what;
    // The temporary std::string() of the empty case lives as long as cases, because brace
    // initialization of an aggregate extends it. Giving Case a constructor would end that and
    // leave the reference dangling.
    const std::string& data;
    std::uint32_t size;
    int code;
  } cases[] = {
      {"exact size", sample, 40000, 0},
      {"empty stream, size 0", std::string(), 0, 0},
      {"a stream shorter than declared", sample, 50000, 0},
      {"one byte more than declared", sample, 39999, ERR_PAKFORMAT},
      {"a small file that inflates to megabytes", zeros, 1000, ERR_PAKFORMAT},
      {"nothing declared", sample, 0, ERR_PAKFORMAT},
  };
  for (const Case& c : cases) {
    std::string src = dir / "in";
    std::string dst = dir / "out";
    std::remove(dst.c_str());
    std::string packed = Pack("QZZ\0", c.data, declared(c.size).c_str());
    WriteFile(src, packed);
    std::int64_t unpacked = -1;
    EXPECT_EQ(InflateWithMagic("QZZ\0", src.c_str(), nullptr, 0, dst.c_str(), &unpacked, nullptr, 0, true),
              c.code)
        << c.what;
    EXPECT_LE(unpacked, static_cast<std::int64_t>(c.size)) << c.what;
    struct stat st;
    // Unlike a wrong magic, which gives the same ERR_PAKFORMAT, an excess shows up only while
    // inflating, so the target exists even when the stream is refused.
    ASSERT_EQ(stat(dst.c_str(), &st), 0) << c.what;
    EXPECT_LE(st.st_size, static_cast<off_t>(c.size)) << c.what;
    // Compared with the data, not the declared size: declaring 50000 for the 40000-byte sample
    // succeeds and writes 40000 bytes.
    if (c.code == 0) {
      EXPECT_TRUE(ReadFile(dst) == c.data) << c.what;
    }
  }
  // Without a declared size the same bytes are only skipped.
  WriteFile(dir / "in", Pack("QZPK", zeros, declared(1000).c_str()));
  std::int64_t unpacked = 0;
  EXPECT_EQ(InflateWithMagic("QZPK", (dir / "in").c_str(), nullptr, 0, (dir / "out").c_str(), &unpacked,
                             nullptr, 0),
            0);
  EXPECT_EQ(unpacked, static_cast<std::int64_t>(zeros.size()));
}

}  // namespace
}  // namespace qz
