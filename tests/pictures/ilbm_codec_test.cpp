// IFF ILBM pictures: netpbm's writer and reader as the reference, hand-built
// files for the key colours, Extra Half-Brite, masks and bad depths, and the
// writer's exact layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/ilbm_codec.h"
#include "pictures/image_codecs.h"
#include "pictures/picture_test_support.h"
#include "pictures/pictures.h"
#include "platform/linux/files.h"
#include "runtime/vfs.h"

namespace qz {
namespace {

using namespace picturetest;

// IFF numbers are big-endian, so the top byte goes first: 98 is written as 00 00 00 62.
void Be32(std::string* s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) *s += static_cast<char>(v >> (8 * i));
}
void Be16(std::string* s, std::uint32_t v) { *s += static_cast<char>(v >> 8), *s += static_cast<char>(v); }
// The length field counts the data alone, but chunks start at even offsets: three bytes of data
// give a length of 3 and a chunk of 4 + 4 + 3 + 1 = 12 bytes.
std::string Chunk(const char* id, const std::string& data) {
  std::string s(id, 4);
  Be32(&s, static_cast<std::uint32_t>(data.size()));
  s += data;
  if (data.size() & 1) s += '\0';
  return s;
}

// A hand-built ILBM. `pixels` are indices (planes <= 8) or 0x00RRGGBB words
// (24 planes); the BODY is written plain, or with ByteRun1 literals only.
struct IlbmSpec {
  std::uint32_t width = 0, height = 0;
  int planes = 1, masking = 0, compression = 0, transparent = 0;
  std::vector<std::uint32_t> cmap;
  // -1 leaves the CAMG chunk out. The field is wider than the 32 bits written, so that no valid
  // mode value is lost to the marker.
  std::int64_t camg = -1;
  // Must hold width * height entries in row order whenever there are planes to write.
  std::vector<std::uint32_t> pixels;
};
// Builds the chunks in the order BMHD, CAMG, CMAP, BODY and wraps them in a FORM. It checks
// nothing in the spec, which lets the tests ask for depths and chunk sets that a loader has to
// refuse.
std::string Ilbm(const IlbmSpec& s) {
  std::string bmhd;
  Be16(&bmhd, s.width), Be16(&bmhd, s.height), Be16(&bmhd, 0), Be16(&bmhd, 0);
  bmhd += static_cast<char>(s.planes), bmhd += static_cast<char>(s.masking),
      bmhd += static_cast<char>(s.compression);
  bmhd += '\0';
  Be16(&bmhd, s.transparent);
  bmhd += '\x0A', bmhd += '\x0B';
  Be16(&bmhd, s.width), Be16(&bmhd, s.height);
  std::string body;
  const std::size_t rowBytes = IlbmRowBytes(s.width);
  // Appends one plane row to the BODY. The packed form puts a count byte in front of up to 128
  // literal bytes, holding the count less one: a row of 4 bytes becomes 03 and the 4 bytes. Each
  // row is packed on its own, so no count reaches into the next one.
  auto emit = [&](const std::string& row) {
    if (s.compression == 0) {
      body += row;
      return;
    }
    for (std::size_t at = 0; at < row.size(); at += 128) {
      const std::size_t n = std::min<std::size_t>(128, row.size() - at);
      body += static_cast<char>(n - 1);
      body += row.substr(at, n);
    }
  };
  // The planes are interleaved by row: all planes of row 0, then its mask row if there is one,
  // then row 1.
  for (std::uint32_t y = 0; y < s.height; ++y) {
    for (int p = 0; p < s.planes; ++p) {
      std::string row(rowBytes, '\0');
      for (std::uint32_t x = 0; x < s.width; ++x) {
        std::uint32_t v = s.pixels[y * s.width + x];
        // Swaps red and blue so that bit p of the word is the bit for plane p: 0x123456 becomes
        // 0x563412, with red 0x12 in the low byte.
        if (s.planes == 24) v = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);  // R in planes 0-7
        // The leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in byte 1.
        if ((v >> p) & 1) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
      }
      emit(row);
    }
    // A mask with all bits set, passed through `emit` like the planes. A reader that does not step
    // over it takes each later row from the wrong place.
    if (s.masking == 1) emit(std::string(rowBytes, '\xFF'));
  }
  std::string cmap;
  for (std::uint32_t c : s.cmap)
    cmap += static_cast<char>(c >> 16), cmap += static_cast<char>(c >> 8), cmap += static_cast<char>(c);
  std::string form = "ILBM" + Chunk("BMHD", bmhd);
  if (s.camg >= 0) {
    std::string camg;
    Be32(&camg, static_cast<std::uint32_t>(s.camg));
    form += Chunk("CAMG", camg);
  }
  // An empty palette writes no chunk at all, which is how the test for a missing CMAP gets its
  // file.
  if (!s.cmap.empty()) form += Chunk("CMAP", cmap);
  form += Chunk("BODY", body);
  std::string file = "FORM";
  // The FORM length counts the type "ILBM" and the chunks, but not the eight bytes of "FORM" and
  // the length itself.
  Be32(&file, static_cast<std::uint32_t>(form.size()));
  return file + form;
}

class IlbmTest : public testing::Test {
 protected:
  testsupport::TempDir dir{"qzilbm"};
};

TEST_F(IlbmTest, PpmtoilbmFilesEqualIlbmtoppm) {
  QZ_REQUIRE_TOOLS("convert", "ppmtoilbm", "ilbmtoppm");
  // One ImageMagick run makes the picture of 2, 4, ... 256 colours for each
  // plane count (src<planes>.ppm); undithered, its quantiser needs no
  // colour cache, which is most of a run's time.
  std::vector<std::string> make = {"convert", "-size", "37x11",  "gradient:#ff8000-#0020ff",
                                   "-swirl",  "180",   "+dither"};
  // Each group works on a clone and deletes it after writing, so every colour count is reduced
  // from the full picture and not from the previous, coarser one.
  for (int planes = 1; planes <= 8; ++planes)
    make.insert(make.end(), {"(", "+clone", "-colors", std::to_string(1 << planes), "-depth", "8", "-write",
                             dir / ("src" + std::to_string(planes) + ".ppm"), "+delete", ")"});
  // The groups have written their files by now; the picture left over is thrown away.
  make.push_back("null:");
  ASSERT_TRUE(Make(make));
  for (int planes = 1; planes <= 8; ++planes) {
    for (const char* method : {"none", "byterun1"}) {
      SCOPED_TRACE(testing::Message() << planes << " planes, " << method);
      const std::string ppm = dir / ("src" + std::to_string(planes) + ".ppm"), ilbm = dir / "pic.ilbm";
      std::string out;
      // The plane count is forced, so the file has the depth under test even if the picture could
      // do with fewer planes.
      ASSERT_EQ(
          test::RunTool({"ppmtoilbm", "-fixplanes", std::to_string(planes), "-cmethod", method, ppm}, &out),
          0);
      testsupport::WriteFile(ilbm, out);
      Picture p = Load(ilbm);
      ASSERT_EQ(p.error, 0);
      EXPECT_EQ(p.key, kKeyNone);
      EXPECT_TRUE(SameRgb(p.pixels, RunToNetpbm({"ilbmtoppm", ilbm})));
      Picture q = Query(ilbm);
      EXPECT_EQ(q.width, 37u);
      EXPECT_EQ(q.height, 11u);
    }
  }
}

TEST_F(IlbmTest, TwentyFourPlanesAndHoldAndModifyAgainstIlbmtoppm) {
  QZ_REQUIRE_TOOLS("convert", "ppmtoilbm", "ilbmtoppm");
  const std::string ppm = dir / "src.ppm", ilbm = dir / "pic.ilbm";
  ASSERT_TRUE(
      Make({"convert", "-size", "41x9", "gradient:#ff8000-#0020ff", "-swirl", "180", "-depth", "8", ppm}));
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int bits;  // compared in the top bits of each component
  } cases[] = {
      {"24 planes", {"-24force"}, 8},
      {"24 planes plain", {"-24force", "-cmethod", "none"}, 8},
      {"ham6", {"-hamforce", "-hambits", "4"}, 4},
      {"ham8", {"-hamforce", "-hambits", "6"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"ppmtoilbm"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(ppm);
    std::string out;
    ASSERT_EQ(test::RunTool(args, &out), 0);
    testsupport::WriteFile(ilbm, out);
    Picture p = Load(ilbm);
    ASSERT_EQ(p.error, 0);
    Netpbm ref = RunToNetpbm({"ilbmtoppm", ilbm});
    // Both checks must stop the test here, because the loop below indexes the two pictures with
    // one counter.
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(p.pixels.size(), ref.rgb.size());
    // Masks the bits that are not compared: 4 bits give 0x0F0F0F, 6 bits 0x030303 and 8 bits 0. A
    // hold-and-modify file stores just the top bits of a component, and decoders may fill in the
    // rest differently. The top byte of the word stays in the comparison.
    const std::uint32_t low = (0xFFu >> c.bits) * 0x010101u;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
      if ((p.pixels[i] & ~low) != (ref.rgb[i] & ~low)) {
        if (!differ)
          ADD_FAILURE() << "first difference at " << i << ": " << std::hex << p.pixels[i] << " vs "
                        << ref.rgb[i];
        ++differ;
      }
    }
    EXPECT_EQ(differ, 0u);
  }
}

TEST_F(IlbmTest, KeyColoursPensAndPalettes) {
  IlbmSpec two;
  // Masking 2 names a transparent index instead of adding mask rows. Index 1 is used by pixels 1
  // and 4, the two that change colour below.
  two.width = 3, two.height = 2, two.planes = 2, two.masking = 2, two.transparent = 1;
  two.cmap = {0x000000, 0x102030, 0xFFFFFF, 0x808080};
  two.pixels = {0, 1, 2, 3, 1, 0};
  const std::string path = dir / "two.ilbm";
  testsupport::WriteFile(path, Ilbm(two));
  // Masking 2 and a mask mode asked: 0xA8A8A8 takes the transparent index.
  Picture p = Load(path, 2);
  ASSERT_EQ(p.error, 0);
  EXPECT_EQ(p.key, 0xA8A8A8);
  EXPECT_EQ(p.pixels, (std::vector<std::uint32_t>{0, 0xA8A8A8, 0xFFFFFF, 0x808080, 0xA8A8A8, 0}));
  EXPECT_EQ(Load(path, 1).key, 0xA8A8A8);
  EXPECT_EQ(Load(path, 0).key, kKeyNone);
  // ... the next free colour when the palette already holds it.
  two.cmap[3] = 0xA8A8A8;
  testsupport::WriteFile(path, Ilbm(two));
  // Entry 3 holds 0xA8A8A8 now. If index 1 took the same value, pixels of index 3 would become
  // transparent with it, so the key moves up by 0x0F.
  EXPECT_EQ(Load(path, 2).key, 0xA8A8B7);
  EXPECT_EQ(Query(path).key, 1);  // the probe sees masking 2

  // One plane with a pen colour: the other pen takes it, the key is colour 0.
  IlbmSpec one;
  one.width = 2, one.height = 1, one.planes = 1, one.transparent = 0;
  one.cmap = {0x0000FF, 0x00FF00};
  one.pixels = {0, 1};
  IlbmLoadRequest request;
  // Red replaces entry 1, so pixel 1 comes out as 0xFF0000 although the CMAP says 0x00FF00. Entry
  // 0 keeps its file colour and is reported as the key, even with masking 0.
  request.penColour = 0xFF0000;
  testsupport::WriteFile(path, Ilbm(one));
  VfsHandle* file = VfsOpen(path.c_str(), FILEMODE_READ, nullptr);
  ASSERT_NE(file, nullptr);
  IlbmLoadResult result;
  ASSERT_EQ(LoadILBM(file, false, request, &result), 0);
  // LoadILBM leaves the handle open, so closing it is the caller's task, as is freeing the pixels
  // with MemFree.
  VfsClose(file);
  EXPECT_EQ(result.key, 0x0000FF);
  EXPECT_EQ(result.pixels[0], 0x0000FFu);
  EXPECT_EQ(result.pixels[1], 0xFF0000u);
  MemFree(result.pixels);

  // Caller's pens come first; the rest of the array is completed from the file.
  std::vector<std::int32_t> pens(256, 0);
  pens[0] = 0x123456;
  // The -1 leaves this entry to the file: the CMAP's 0x00FF00 is used for drawing and also written
  // back into the caller's array. Entry 0 is the caller's own and wins over the file's 0x0000FF.
  // The file at `path` is still the one-plane picture from above.
  pens[1] = -1;
  ImageLoadRequest withPens;
  withPens.fileName = path.c_str();
  withPens.pens = pens.data();
  DecodedImage* image = nullptr;
  ImageLoadResult facts;
  ASSERT_EQ(LoadImageAny(withPens, &image, &facts, true), 0);
  EXPECT_EQ(GetDecodedImagePixels(image)[0], 0x123456u);
  EXPECT_EQ(GetDecodedImagePixels(image)[1], 0x00FF00u);
  EXPECT_EQ(pens[1], 0x00FF00);
  ASSERT_NE(facts.palette, nullptr);
  EXPECT_EQ(facts.palette[0], 0x123456u);
  EXPECT_EQ(facts.palette[1], 0x00FF00u);
  // The palette is an allocation of its own, apart from the image, so the two are released
  // separately.
  MemFree(facts.palette);
  FreeDecodedImage(image);
}

TEST_F(IlbmTest, HalfBriteMasksAndOddFiles) {
  // Extra Half-Brite: entries 32-63 are halves of 0-31, whatever the CMAP says.
  IlbmSpec ehb;
  ehb.width = 4, ehb.height = 1, ehb.planes = 6, ehb.camg = 0x80;
  // The largest component is 31 * 3 + 6 = 99, so no component carries into its neighbour.
  for (int i = 0; i < 32; ++i) ehb.cmap.push_back(0x030303u * i + 0x020406u);
  ehb.pixels = {1, 33, 31, 63};
  Picture a = LoadBytes(Ilbm(ehb));
  // Fills entries 32 to 63 with white. A loader that took them from the file would now show white
  // for pixels 33 and 63, and the two pictures would differ.
  for (int i = 0; i < 32; ++i) ehb.cmap.push_back(0xFFFFFF);
  Picture b = LoadBytes(Ilbm(ehb));
  ASSERT_EQ(a.error, 0);
  ASSERT_EQ(b.error, 0);
  EXPECT_EQ(a.pixels, b.pixels);
  // Index 33 is half of entry 1, 0x050709. The plain shift gives 0x028384, where low bits have
  // slipped into the next component; the mask removes them and leaves 0x020304.
  EXPECT_EQ(a.pixels[1], (0x050709u >> 1) & 0x7F7F7Fu);

  // 24 planes, packed, with a mask row behind each row's planes.
  IlbmSpec deep;
  deep.width = 19, deep.height = 3, deep.planes = 24, deep.masking = 1, deep.compression = 1;
  for (std::uint32_t i = 0; i < 19 * 3; ++i) deep.pixels.push_back((i * 0x0B0705u + 0x010203u) & 0xFFFFFF);
  Picture d = LoadBytes(Ilbm(deep));
  ASSERT_EQ(d.error, 0);
  // The mask rows must be read past but change no pixel. With three rows, a loader that forgot
  // them would go wrong from the second row on.
  EXPECT_EQ(d.pixels, deep.pixels);
  deep.compression = 0;
  EXPECT_EQ(LoadBytes(Ilbm(deep)).pixels, deep.pixels);

  // More than 256 CMAP entries: the first 256 count.
  IlbmSpec big;
  big.width = 2, big.height = 1, big.planes = 8;
  // The 44 entries beyond 256 cannot be reached by an 8-bit index, but they are in the chunk and
  // have to be passed over. Index 255 checks the last entry that counts.
  big.cmap.assign(300, 0x445566);
  big.cmap[255] = 0x010101;
  big.pixels = {255, 0};
  Picture c = LoadBytes(Ilbm(big));
  ASSERT_EQ(c.error, 0);
  EXPECT_EQ(c.pixels, (std::vector<std::uint32_t>{0x010101, 0x445566}));

  // Depths without a decoder, missing chunks and a cut BODY are refused.
  IlbmSpec bad = big;
  bad.cmap.resize(4);
  // The depth alone is at fault here: the file has a palette and a BODY of matching length. With 0
  // planes the BODY is empty.
  for (int planes : {12, 32, 0}) {
    bad.planes = planes;
    bad.pixels = {0, 0};
    EXPECT_EQ(LoadBytes(Ilbm(bad)).error, ERR_LOADPICTURE2) << planes;
  }
  IlbmSpec nocmap = ehb;
  nocmap.cmap.clear();
  EXPECT_EQ(LoadBytes(Ilbm(nocmap)).error, ERR_LOADPICTURE2);
  const std::string whole = Ilbm(deep);
  // `deep` is unpacked by now and its rows are padded to 4 bytes. Ten bytes cut away the last mask
  // row and reach into the colour planes, so picture data is really lost.
  EXPECT_EQ(LoadBytes(whole.substr(0, whole.size() - 10)).error, ERR_LOADPICTURE2);
  // 12 bytes of FORM header and 8 of chunk header leave just 10 of the 20 BMHD bytes.
  EXPECT_EQ(LoadBytes(whole.substr(0, 30)).error, ERR_LOADPICTURE2);
}

TEST_F(IlbmTest, SaveIlbmLayout) {
  const std::string path = dir / "one.ilbm";
  const std::uint32_t pixel = 0x00FF8001;
  IlbmSaveRequest r;
  r.fileName = path.c_str();
  r.pixels = &pixel;
  r.width = r.height = 1;
  SaveILBM(&r);
  ASSERT_EQ(r.error, 0);
  const std::string bytes = testsupport::ReadFile(path);
  ASSERT_EQ(bytes.size(), 106u);
  auto be32 = [&](std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  EXPECT_EQ(bytes.substr(0, 4), "FORM");
  // 4 bytes of type, 28 for BMHD and 8 + 58 for BODY make 98; with the 8 in front the file has
  // 106. There is no room for a CMAP, as 24 planes need none. BODY starts at 12 + 28 = 40.
  EXPECT_EQ(be32(4), 98u);
  EXPECT_EQ(bytes.substr(40, 4), "BODY");
  // One pixel still takes two bytes per plane row. 0xFF8001 has ten bits set: those planes fit
  // three bytes each as literals, the fourteen empty ones two each as runs, 30 + 28 = 58.
  EXPECT_EQ(be32(44), 58u);
  Picture p = Load(path);
  ASSERT_EQ(p.error, 0);
  EXPECT_EQ(p.pixels, std::vector<std::uint32_t>{0x00FF8001});

  // A width that is no multiple of 16, through netpbm and back through us.
  const int w = 21, h = 6;
  std::vector<std::uint32_t> src;
  for (int i = 0; i < w * h; ++i)
    src.push_back(static_cast<std::uint32_t>(i * 0x030507 + (i % 3 == 0 ? 0x404040 : 0)) & 0xFFFFFF);
  r.pixels = src.data();
  r.width = w;
  r.height = h;
  // The request is used again with the same file name, so this replaces the first file. Its
  // `error` field reports each save anew.
  SaveILBM(&r);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(Load(path).pixels, src);
  if (test::HaveTool("ilbmtoppm")) {
    Netpbm ref = RunToNetpbm({"ilbmtoppm", path});
    EXPECT_TRUE(SameRgb(src, ref));
  }
  // A file that cannot be made.
  const std::string missing = dir / "no/such.ilbm";
  r.fileName = missing.c_str();
  SaveILBM(&r);
  EXPECT_EQ(r.error, ERR_WRITEFILE);
}

TEST(ByteRun1, PackedRowsUnpackToThemselves) {
  // Besides short mixes of runs and literals, the rows cross the limit of 128 bytes per count: 300
  // equal bytes need several runs, 129 leave one byte over in front of the "z", and 517 random
  // bytes need several literal groups.
  const std::vector<std::string> rows = {std::string(1, 'a'),
                                         "ab",
                                         "aab",
                                         "abb",
                                         "aaab",
                                         "abcccd",
                                         std::string(300, 'x'),
                                         std::string(129, 'y') + "z",
                                         testsupport::RandomBytes(517, 3),
                                         std::string(2, '\0') + testsupport::RandomBytes(200, 4)};
  for (const std::string& row : rows) {
    // Room for the worst case, all literals: one count byte for each 128 bytes begun. 517 bytes
    // need 5 counts, thus 522 bytes, and the buffer has 523.
    std::vector<unsigned char> packed(row.size() + row.size() / 128 + 2);
    const std::size_t n =
        PackByteRun1(reinterpret_cast<const unsigned char*>(row.data()), row.size(), packed.data());
    std::string unpacked;
    for (std::size_t at = 0; at < n;) {
      // The control byte is signed. From 0 up, c + 1 literal bytes follow; from -1 to -127 the
      // next byte is repeated 1 - c times; -128 does nothing and has no byte behind it.
      const int c = static_cast<signed char>(packed[at++]);
      if (c >= 0) {
        unpacked.append(reinterpret_cast<const char*>(packed.data() + at), static_cast<std::size_t>(c) + 1);
        at += static_cast<std::size_t>(c) + 1;
      } else if (c != -128) {
        unpacked.append(static_cast<std::size_t>(1 - c), static_cast<char>(packed[at++]));
      }
    }
    EXPECT_EQ(unpacked, row) << row.size();
  }
  // Runs of three or more are packed, shorter ones stay literal.
  const unsigned char row[] = {1, 2, 2, 2, 2, 3};
  unsigned char out[16];
  // 0 and 1 are the literal 1; 0xFD is -3, so the 2 is repeated four times; 0 and 3 are the
  // literal 3.
  ASSERT_EQ(PackByteRun1(row, sizeof row, out), 6u);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 6), (std::vector<unsigned char>{0, 1, 0xFD, 2, 0, 3}));
}

}  // namespace
}  // namespace qz
