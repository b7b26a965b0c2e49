/*
 * Checks the MD5 code in three ways: against fixed digests, against itself when the input arrives
 * in pieces, and against the md5sum tool on files. The one-shot Md5Hex is the common measure, so
 * the first test supports the other two.
 */
#include "base/md5.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ref_tools.h"
#include "support/temp_files.h"
#include "support/tool_output.h"

namespace qz {
namespace {

TEST(Md5, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // The inputs go from empty to 80 bytes, and the last one fills more than one 64-byte block.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Md5Hex(c.input.data(), c.input.size()), c.digest) << '"' << c.input << '"';
  }
}

// Feeding the bytes in pieces of every size across the 64-byte block and the
// 56-byte padding boundary gives the one-shot digest.
TEST(Md5, PiecewiseFeedMatchesOneShot) {
  const std::string data = testsupport::RandomBytes(300, 7);
  // Padding adds at least 9 bytes, one marker and an 8-byte length. So 55 bytes still fit one
  // block (55 + 9 = 64) and 56 need a second; 119 and 120 are the same edge one block later.
  for (std::size_t total : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
    const std::string whole = Md5Hex(data.data(), total);
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u}) {
      Md5Context context;
      MD5Init(&context);
      for (std::size_t at = 0; at < total; at += piece) {
        // The last piece is cut to what is left: 300 bytes in pieces of 65 end with one of 40.
        MD5Update(&context, data.data() + at, std::min(piece, total - at));
      }
      unsigned char digest[16];
      MD5Final(digest, &context);
      EXPECT_EQ(DigestHex(digest), whole) << total << " bytes in pieces of " << piece;
    }
  }
}

TEST(Md5, MatchesMd5sumOnRandomFiles) {
  QZ_REQUIRE_TOOLS("md5sum");
  testsupport::TempDir dir;
  for (unsigned seed : {1u, 2u, 3u}) {
    // Gives 37000, 148000 and 333000 bytes, many blocks each.
    const std::string data = testsupport::RandomBytes(1000 * seed * seed * 37, seed);
    const std::string path = dir / ("r" + std::to_string(seed));
    testsupport::WriteFile(path, data);
    const auto out = test::ToolOutput({"md5sum", path});
    ASSERT_TRUE(out.has_value());
    // md5sum prints the 32 hex digits first and the file name after them, so only the start is
    // compared.
    EXPECT_EQ(out->substr(0, 32), Md5Hex(data.data(), data.size())) << data.size() << " bytes";
  }
}

}  // namespace
}  // namespace qz
