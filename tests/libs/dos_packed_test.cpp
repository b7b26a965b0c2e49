// Packed files through CompressFile and DecompressFile: exact bytes against
// zlib's own one-shot compression, round trips across the block size, and
// broken input giving its numbered error.
#include <string>

#include "base/error_codes.h"
#include "libs/dos_fixture.h"
#include "support/ref_tools.h"
#include "support/tool_output.h"

namespace qz {
namespace {

using testsupport::Exists;
using testsupport::RandomBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Runs the CompressFile and DecompressFile commands on files in the test's own folder, where Call
// gives the error code and Num the command's number result. Pack makes the input for the tests: it
// writes the plain file, compresses it, checks the reported size and hands back the packed bytes.
// These are then unpacked again, compared with Python's zlib, or damaged in one place to provoke a
// certain error.
class DosPackedTest : public test::DosTest {
 protected:
  // Packs `data`; the packed file's bytes.
  std::string Pack(const std::string& data) {
    WriteFile(dir / "plain", data);
    EXPECT_EQ(Call("CompressFile", {dir / "plain", dir / "packed"}), 0);
    std::string packed = ReadFile(dir / "packed");
    EXPECT_EQ(Num(), static_cast<double>(packed.size()));
    return packed;
  }
};

TEST_F(DosPackedTest, RoundTripsAcrossTheBlockSize) {
  // The sizes 16383, 16384 and 16385 sit just below, on and just above the block size. The size is
  // also the seed, so a failing size fails again with the same data.
  for (std::size_t size : {0u, 1u, 16383u, 16384u, 16385u, 1u << 20}) {
    const std::string data = RandomBytes(size, static_cast<unsigned>(size));
    const std::string packed = Pack(data);
    ASSERT_GE(packed.size(), 8u);
    // The length 8 is needed: without it the string would end at the first zero byte, after
    // "QZPK".
    EXPECT_EQ(packed.substr(0, 8), std::string("QZPK\0\0\0\0", 8));
    if (size == 0) {
      // 8 header bytes plus the 8 bytes zlib needs for empty data: 2 of header, 2 of deflate, 4 of
      // Adler-32.
      EXPECT_EQ(packed.size(), 16u);
    }
    ASSERT_EQ(Call("DecompressFile", {dir / "packed", dir / "back"}), 0);
    EXPECT_EQ(Num(), static_cast<double>(size));
    EXPECT_TRUE(ReadFile(dir / "back") == data) << size << " bytes";
  }
}

TEST_F(DosPackedTest, StreamEqualsZlibOneShotCompression) {
  QZ_REQUIRE_TOOLS("python3");
  // Text-like data so that the deflate choices matter.
  std::string data;
  for (int i = 0; i < 20000; ++i) data += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const std::string packed = Pack(data);
  const auto reference = test::ToolOutput(
      {"python3", "-c",
       "import sys,zlib;sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],'rb').read()))",
       dir / "plain"});
  ASSERT_TRUE(reference.has_value());
  EXPECT_TRUE(packed.substr(8) == *reference);
}

TEST_F(DosPackedTest, BrokenInputGivesItsErrorAndNoCrash) {
  const std::string packed = Pack(RandomBytes(40000, 3));
  std::string anyHeader = packed;
  anyHeader.replace(4, 4, "\x12\x34\x56\x78");
  std::string badChecksum = packed;
  // A zlib stream ends with its Adler-32, so flipping a bit of the last byte leaves the compressed
  // data intact.
  badChecksum.back() = static_cast<char>(badChecksum.back() ^ 1);
  struct Case {
    const char* what;
    std::string bytes;
    int error;
  };
  const Case cases[] = {
      {"bytes 4-7 are ignored", anyHeader, 0},
      {"not packed", "QZPX" + packed.substr(4), ERR_PAKFORMAT},
      {"shorter than the magic", "QZ", ERR_READ},
      {"cut inside the stream", packed.substr(0, packed.size() / 2), ERR_ZLIBDATA},
      {"cut behind the header", packed.substr(0, 8), ERR_ZLIBDATA},
      {"wrong Adler-32", badChecksum, ERR_ZLIBDATA},
      {"garbage stream", packed.substr(0, 8) + RandomBytes(100, 9), ERR_ZLIBDATA},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "in", c.bytes);
    // An output left by the case before would make the Exists check below fail.
    std::remove((dir / "out").c_str());
    EXPECT_EQ(Call("DecompressFile", {dir / "in", dir / "out"}), c.error) << c.what;
    if (c.error == ERR_PAKFORMAT) {
      EXPECT_FALSE(Exists(dir / "out")) << "no destination for " << c.what;
    }
  }
  EXPECT_EQ(Call("CompressFile", {dir / "missing", dir / "out"}), ERR_READFILE);
  EXPECT_EQ(Call("CompressFile", {dir / "in", dir / "no/folder/out"}), ERR_WRITEFILE);
  EXPECT_EQ(Call("DecompressFile", {dir / "missing", dir / "out"}), ERR_READFILE);
}

}  // namespace
}  // namespace qz
