// Hold-and-modify expansion against netpbm: a picture is turned into a HAM
// ILBM by ppmtoilbm, our expansion of its planes is compared with what
// ilbmtoppm makes of the same file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "raster/pixel_loops.h"
#include "support/ref_tools.h"

// Checks ExpandIndexed32 twice: on a generated picture sent through the external converters, and
// on a few index bytes with colours worked out by hand. For the picture, RunToolTo stores each
// converter's output in a temporary directory, and ReadFile passes those files to the two parsers.
// ParseIlbm merges the bit planes into the one-byte-per-pixel indices the expansion takes, while
// ParsePpm supplies the reference RGB. The second conversion reads the file the first one wrote,
// so their order is fixed.
extern char** environ;

namespace qz {
namespace {

// Runs a tool with an argument vector (no shell), standard output to a file.
int RunToolTo(const std::vector<std::string>& args, const std::string& out) {
  // The pointers borrow the strings in args, which outlive the call; the null entry ends the
  // vector as posix_spawnp requires.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  // Only a normal exit yields the tool's status; death by a signal gives -1, as a failed spawn or
  // wait does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as empty, which both parsers reject.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

struct Ilbm {
  int32_t width = 0, height = 0, planes = 0, masking = 0, compression = 0;
  std::vector<uint32_t> palette;
  std::vector<uint8_t> indices;  // one byte per pixel
};

// Walks the chunks first and decodes the body afterwards, so the header fields are complete before
// any row size is computed. Returns false on a bad signature, a chunk running past the end,
// missing dimensions or too little pixel data.
bool ParseIlbm(const std::vector<uint8_t>& d, Ilbm* out) {
  if (d.size() < 12 || std::memcmp(d.data(), "FORM", 4) != 0 || std::memcmp(d.data() + 8, "ILBM", 4) != 0)
    return false;
  std::vector<uint8_t> body;
  size_t pos = 12;
  while (pos + 8 <= d.size()) {
    const uint32_t len = Be32(&d[pos + 4]);
    if (pos + 8 + len > d.size()) return false;
    const uint8_t* c = &d[pos + 8];
    if (std::memcmp(&d[pos], "BMHD", 4) == 0 && len >= 20) {
      out->width = Be16(c);
      out->height = Be16(c + 2);
      out->planes = c[8];
      out->masking = c[9];
      out->compression = c[10];
    } else if (std::memcmp(&d[pos], "CMAP", 4) == 0) {
      // Palette entries are three bytes each, packed as 0xRRGGBB; a trailing incomplete triple is
      // dropped.
      for (uint32_t i = 0; i + 2 < len; i += 3)
        out->palette.push_back((uint32_t{c[i]} << 16) | (uint32_t{c[i + 1]} << 8) | c[i + 2]);
    } else if (std::memcmp(&d[pos], "BODY", 4) == 0) {
      body.assign(c, c + len);
    }
    // Chunks are padded to an even length that len does not count: a 5-byte chunk advances pos by
    // 8 + 5 + 1 = 14.
    pos += 8 + len + (len & 1);
  }
  if (out->width <= 0 || out->height <= 0 || out->planes <= 0 || body.empty()) return false;
  // Each plane row is padded to whole 16-bit words: a width of 96 gives 12 bytes, a width of 97
  // gives 14.
  const size_t rowBytes = static_cast<size_t>((out->width + 15) / 16) * 2;
  // A mask plane (masking 1) is stored after the colour planes of each line, so it counts in the
  // stride although its bits are never read.
  const int32_t rowsPerLine = out->planes + (out->masking == 1 ? 1 : 0);
  std::vector<uint8_t> raw;
  if (out->compression == 1) {
    for (size_t i = 0; i < body.size();) {
      // Run-length control byte: 2 copies the next three bytes, -2 (0xFE) repeats the next byte
      // three times, and -128 does nothing. A truncated body ends the loop early and is caught by
      // the size check below.
      const auto n = static_cast<int8_t>(body[i++]);
      if (n >= 0) {
        for (int k = 0; k <= n && i < body.size(); ++k) raw.push_back(body[i++]);
      } else if (n != -128 && i < body.size()) {
        for (int k = 0; k < 1 - n; ++k) raw.push_back(body[i]);
        ++i;
      }
    }
  } else {
    raw = body;
  }
  if (raw.size() < rowBytes * rowsPerLine * out->height) return false;
  out->indices.assign(static_cast<size_t>(out->width) * out->height, 0);
  for (int32_t y = 0; y < out->height; ++y)
    for (int32_t p = 0; p < out->planes; ++p) {
      const uint8_t* row = &raw[(static_cast<size_t>(y) * rowsPerLine + p) * rowBytes];
      // The leftmost pixel is the highest bit: x = 10 tests mask 0x20 of byte 1. Plane p supplies
      // bit p of the index.
      for (int32_t x = 0; x < out->width; ++x)
        if (row[x >> 3] & (0x80 >> (x & 7)))
          out->indices[static_cast<size_t>(y) * out->width + x] |= static_cast<uint8_t>(1 << p);
    }
  return true;
}

bool ParsePpm(const std::vector<uint8_t>& d, int32_t* w, int32_t* h, std::vector<uint8_t>* rgb) {
  std::string head(d.begin(), d.begin() + std::min<size_t>(d.size(), 64));
  int maxval = 0, consumed = 0;
  // The %n count is not part of sscanf's result, hence 3. A space in the format also matches
  // newlines.
  if (std::sscanf(head.c_str(), "P6 %d %d %d%n", w, h, &maxval, &consumed) != 3 || maxval != 255)
    return false;
  // Exactly one whitespace byte separates maxval from the pixels: for "P6\n96 40\n255\n" consumed
  // is 12 and the data starts at 13.
  const size_t start = static_cast<size_t>(consumed) + 1;
  const size_t n = static_cast<size_t>(*w) * static_cast<size_t>(*h) * 3;
  if (d.size() < start + n) return false;
  rgb->assign(d.begin() + static_cast<std::ptrdiff_t>(start),
              d.begin() + static_cast<std::ptrdiff_t>(start + n));
  return true;
}

class HamAgainstNetpbm : public ::testing::TestWithParam<int> {};

TEST_P(HamAgainstNetpbm, ExpansionMatchesIlbmToPpmWithinThree) {
  QZ_REQUIRE_TOOLS("ppmtoilbm", "ilbmtoppm");
  const int bits = GetParam();
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char dirTemplate[] = "/tmp/qz_ham_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string ppm = dir + "/in.ppm", ilbm = dir + "/out.ilbm", back = dir + "/back.ppm";

  // A picture with smooth ramps (where hold-and-modify shines) and hard
  // edges (where it needs palette loads).
  const int32_t w = 96, h = 40;
  {
    // The inner scope closes the stream, flushing the picture to disk before the converter opens
    // it.
    std::ofstream f(ppm, std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t px[3] = {static_cast<uint8_t>(x * 255 / (w - 1)), static_cast<uint8_t>(y * 255 / (h - 1)),
                         static_cast<uint8_t>((x / 12 + y / 10) % 2 ? 220 : 30)};
        f.write(reinterpret_cast<const char*>(px), 3);
      }
  }
  const std::string hamFlag = bits == 6 ? "-ham6" : "-ham8";
  ASSERT_EQ(RunToolTo({"ppmtoilbm", hamFlag, ppm}, ilbm), 0);
  ASSERT_EQ(RunToolTo({"ilbmtoppm", ilbm}, back), 0);

  Ilbm img;
  ASSERT_TRUE(ParseIlbm(ReadFile(ilbm), &img));
  ASSERT_EQ(img.planes, bits);
  ASSERT_EQ(img.width, w);
  ASSERT_EQ(img.height, h);
  // A palette load carries 4 index bits in HAM6 and 6 in HAM8, so the table needs 16 or 64
  // entries; absent ones become black.
  img.palette.resize(bits == 6 ? 16 : 64, 0);
  int32_t pw = 0, ph = 0;
  std::vector<uint8_t> reference;
  ASSERT_TRUE(ParsePpm(ReadFile(back), &pw, &ph, &reference));
  ASSERT_EQ(pw, w);
  ASSERT_EQ(ph, h);

  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  ExpandIndexed32(img.indices.data(), out.data(), img.palette.data(), w, h, BytePitch(w), bits);
  // ilbmtoppm widens the 4-bit values of HAM6 by a shift (n * 16) where
  // the expansion uses the full range (n * 17); HAM6 is therefore compared
  // in its own 4-bit resolution, exactly, and HAM8 within 3 per channel.
  int worst = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const int ours[3] = {static_cast<int>((out[i] >> 16) & 0xFF), static_cast<int>((out[i] >> 8) & 0xFF),
                         static_cast<int>(out[i] & 0xFF)};
    for (int c = 0; c < 3; ++c) {
      const int theirs = reference[i * 3 + c];
      if (bits == 6) {
        // A 4-bit value of 10 is 170 here and 160 in the reference; both shift down to 10.
        ASSERT_EQ(ours[c] >> 4, theirs >> 4) << "pixel " << i << " channel " << c;
        ASSERT_EQ(ours[c], (ours[c] >> 4) * 17) << "4-bit values span the whole range";
      } else {
        worst = std::max(worst, std::abs(ours[c] - theirs));
      }
    }
  }
  EXPECT_LE(worst, 3) << "HAM" << bits;
  // The files go first because rmdir removes only an empty directory.
  std::remove(ppm.c_str());
  std::remove(ilbm.c_str());
  std::remove(back.c_str());
  rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Ham6And8, HamAgainstNetpbm, ::testing::Values(6, 8));

TEST(ExpandIndexed, PlainIndicesAndHoldAndModifyControls) {
  const uint32_t palette[64] = {0x102030, 0xFF8040, 0x0F0F0F};
  const uint8_t idx[3] = {1, 0, 2};
  uint32_t out[3];
  // With 0 as the last argument each index is a plain palette lookup.
  ExpandIndexed32(idx, out, palette, 3, 1, BytePitch(3), 0);
  EXPECT_EQ(out[0], 0xFF8040u);
  EXPECT_EQ(out[2], 0x0F0F0Fu);
  // HAM6: start from entry 0 reduced to 4 bits, then blue, red, green, load.
  const uint8_t ham6[5] = {0x1A, 0x23, 0x3F, 0x01, 0x2F};
  uint32_t o6[5];
  ExpandIndexed32(ham6, o6, palette, 5, 1, BytePitch(5), 6);
  // Entry 0, 0x102030, reduces to 0x112233. Then 0x1A has control 1 (blue) and data 0xA, giving
  // 0x1122AA; control 2 sets red, 3 green, and 0 loads an entry.
  EXPECT_EQ(o6[0], 0x1122AAu);
  EXPECT_EQ(o6[1], 0x3322AAu);
  EXPECT_EQ(o6[2], 0x33FFAAu);
  EXPECT_EQ(o6[3], 0xFF8844u);
  EXPECT_EQ(o6[4], 0xFF8844u) << "red set to 15 * 17 again";
  // HAM8: the low two bits of each channel are kept.
  const uint8_t ham8[3] = {0x40 | 0x3F, 0x80 | 0x01, 0xC0 | 0x20};
  uint32_t o8[3];
  ExpandIndexed32(ham8, o8, palette, 3, 1, BytePitch(3), 8);
  // Blue data 0x3F becomes 0x3F << 2 = 0xFC, joined with the low two bits of the held 0x30, which
  // are zero.
  EXPECT_EQ(o8[0], 0x1020FCu);
  EXPECT_EQ(o8[1], 0x0420FCu);
  EXPECT_EQ(o8[2], 0x0480FCu);
}

}  // namespace
}  // namespace qz
