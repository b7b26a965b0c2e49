// The applet's window icons: PNG files of the slots' sizes become the window
// back end's icons; wrong sizes, other formats and missing files stop the
// start-up with their errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "display/display_icons.h"
#include "display/x11/x11_window.h"
#include "pictures/pictures.h"
#include "runtime/applet_body.h"
#include "runtime/errors.h"
#include "runtime/runtime_lists.h"
#include "support/png_fixture.h"
#include "support/temp_files.h"

namespace qz {
namespace {

class DisplayIconsTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetAppletBody();
    GetRuntimeAttributes().quiet = 1;
  }
  void TearDown() override {
    ResetAppletBody();
    SetWindowIcons({});
    GetRuntimeAttributes().quiet = 0;
  }

  // A PNG of one colour (0xAARRGGBB), with or without an alpha channel.
  std::string Png(const std::string& name, int size, uint32_t argb, bool alpha) {
    std::vector<uint32_t> pixels(static_cast<size_t>(size * size), argb);
    std::string path = dir / name;
    EXPECT_EQ(test::SavePngFile(path, pixels.data(), size, size, alpha), 0);
    return path;
  }

  // The first pixel of the "_NET_WM_ICON" image of `size`.
  static uint32_t IconPixel(int size) {
    const std::vector<unsigned long>& array = WindowIconArray();
    for (size_t at = 0; at + 2 <= array.size();) {
      size_t w = array[at], h = array[at + 1];
      if (static_cast<int>(w) == size) return static_cast<uint32_t>(array[at + 2]);
      at += 2 + w * h;
    }
    return 0;
  }

  testsupport::TempDir dir{"qzicons"};
};

TEST_F(DisplayIconsTest, PngIconsReplaceTheBuiltInOnesOfTheirSize) {
  uint32_t builtIn32 = IconPixel(32);
  AppletBody& body = GetAppletBody();
  body.iconNames[0] = Png("red.png", 16, 0x80FF0000u, true);     // keeps its alpha
  body.iconNames[3] = Png("blue.png", 48, 0x120000FFu, false);   // no alpha channel: opaque
  body.iconNames[10] = Png("green.png", 16, 0xFF00FF00u, true);  // second set: the first set's 16 wins
  body.iconNames[14] = Png("big.png", 64, 0xFF000000u, true);    // loaded, but no window icon of its size
  ASSERT_EQ(LoadDisplayIcons(nullptr), 0);
  EXPECT_EQ(IconPixel(16), 0x80FF0000u);
  EXPECT_EQ(IconPixel(48), 0xFF0000FFu);
  EXPECT_EQ(IconPixel(32), builtIn32);
  EXPECT_EQ(WindowIconArray().size(), 69706u);

  // With the first set's 16 x 16 slot empty the second set's icon shows.
  body.iconNames[0].clear();
  ASSERT_EQ(LoadDisplayIcons(nullptr), 0);
  EXPECT_EQ(IconPixel(16), 0xFF00FF00u);
}

TEST_F(DisplayIconsTest, BadIconsStopWithTheirErrors) {
  std::string png = Png("ok.png", 24, 0xFF123456u, true);
  std::string truncated = dir / "cut.png";
  testsupport::WriteFile(truncated, testsupport::ReadFile(png).substr(0, 40));
  std::string bmp = dir / "icon.bmp";
  testsupport::WriteFile(bmp, std::string("BM") + std::string(60, '\0'));
  struct Case {
    int slot;
    std::string file;
    int error;
    std::string detail;
  } cases[] = {
      {0, png, ERR_ICONDIMS, "24x24"},  // a 24 x 24 image in the 16 x 16 slot
      {11, png, 0, ""},                 // ... fits the 24 x 24 slot of the second set
      {1, bmp, ERR_ICONDIMS, "0x0"},    // the size comes from the header, before decoding
      {1, truncated, ERR_LOADPICTURE2, truncated},
      {2, dir / "missing.png", ERR_READFILE, dir / "missing.png"},
  };
  for (const Case& c : cases) {
    ResetAppletBody();
    GetAppletBody().iconNames[c.slot] = c.file;
    SetErrorDetail("");
    EXPECT_EQ(LoadDisplayIcons(nullptr), c.error) << c.file;
    if (c.error) {
      EXPECT_EQ(std::string(GetErrorDetail()), c.detail) << c.file;
    }
  }
}

}  // namespace
}  // namespace qz
