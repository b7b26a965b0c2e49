// Opening pictures into loader handles through the image plug-ins of the
// test kit and the built-in decoders, and the handles' lifetimes.
#include "plugins/plugins.h"

#include "base/error_codes.h"
#include "media/pictures.h"
#include "raster/bitmap.h"
#include "runtime/errors.h"

#include "support/plugin_kit.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qz {
namespace {

using testsupport::InstallTestPlugin;
using testsupport::TestPluginCalls;

struct LoaderHandles : testing::Test {
  testsupport::TempDir dir{"qz_loader_handle"};
  void TearDown() override { UnloadAllPlugins(); }

  // Loads an image plug-in copy named `name` into the plug-in list.
  QzPluginInfo* AddPlugin(const std::string& name, const std::string& extra = "") {
    std::string path = dir / (name + ".qzp");
    EXPECT_TRUE(InstallTestPlugin("probe", path, "name " + name + "\ncaps 4\n" + extra));
    PluginListNode* node = nullptr;
    EXPECT_EQ(GetPluginByName(path.c_str(), false, &node, nullptr), 0);
    return node != nullptr && node->record != nullptr ? node->record->info : nullptr;
  }
  int Count(const std::string& plugin, const std::string& prefix) {
    auto calls = TestPluginCalls(dir / (plugin + ".qzp"));
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
  std::string Text(const std::string& file, const std::string& text) {
    testsupport::WriteFile(dir / file, text);
    return dir / file;
  }
  // A PNG written by the player's own writer; pixel (x, y) = x | y << 8,
  // with alpha 0x80 when `alpha`.
  std::string Png(const std::string& file, int width, int height, bool alpha) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        pixels[static_cast<std::size_t>(y) * width + x] =
            static_cast<std::uint32_t>(x | y << 8) | (alpha ? 0x80000000u : 0xFF000000u);
    PngSaveRequest save;
    std::string path = dir / file;
    save.fileName = path.c_str();
    save.pixels = pixels.data();
    save.bytesPerRow = width * 4;
    save.width = width;
    save.height = height;
    save.alpha = alpha;
    SavePNG(&save);
    EXPECT_EQ(save.error, 0);
    return path;
  }
  static std::string Message(int code) {
    char text[kErrorMessageSize];
    return GetErrorText(code, text, sizeof text);
  }
};

TEST_F(LoaderHandles, RequestedSizes) {
  std::string png = Png("wide.png", 101, 10, false);
  struct Case {
    std::int32_t width, height;
    std::int32_t outWidth, outHeight;
  } cases[] = {{0, 0, 101, 10}, {-50, 0, 50, 10}, {0, -200, 101, 20}, {30, 0, 30, 10}, {101, 10, 101, 10}};
  for (const Case& c : cases) {
    ImageOpenRequest request;
    request.fileName = png.c_str();
    request.width = c.width;
    request.height = c.height;
    ImageOpenResult r;
    ASSERT_EQ(OpenImageThroughLoader(request, &r), 0) << c.width << "x" << c.height;
    EXPECT_EQ(r.width, c.outWidth);
    EXPECT_EQ(r.height, c.outHeight);
    EXPECT_EQ(r.loaderId, nullptr);  // the built-in loader
    const bool loadedSize = c.outWidth == 101 && c.outHeight == 10;
    EXPECT_EQ(r.handle->scaled == nullptr, loadedSize);
    const std::uint32_t* source = LoaderHandleSource(r.handle);
    EXPECT_EQ(source, loadedSize ? r.handle->pixels : r.handle->scaled);
    // Nearest neighbour: the last pixel comes from the last column and row.
    const std::uint32_t last = source[static_cast<std::size_t>(r.height - 1) * r.rowLength + r.width - 1];
    EXPECT_EQ(last & 0xFF, c.outWidth == 101 ? 100u : (c.outWidth - 1) * 101u / c.outWidth) << c.width;
    ReleaseLoaderHandle(r.handle);
  }
  // A percentage too large for any picture is refused, not wrapped.
  ImageOpenRequest huge;
  huge.fileName = png.c_str();
  huge.width = -2000000000;
  ImageOpenResult r;
  EXPECT_EQ(OpenImageThroughLoader(huge, &r), ERR_LOADPICTURE2);
  EXPECT_EQ(r.handle, nullptr);
}

TEST_F(LoaderHandles, AlphaAndTransparencyRefusals) {
  std::string opaque = Png("opaque.png", 4, 4, false);
  std::string withAlpha = Png("alpha.png", 4, 4, true);
  ImageOpenRequest request;
  ImageOpenResult r;
  request.fileName = opaque.c_str();
  request.alphaMode = IMAGEALPHA_REQUIRED;
  EXPECT_EQ(OpenImageThroughLoader(request, &r), ERR_NOALPHA);
  EXPECT_EQ(Message(ERR_NOALPHA), "Image \"opaque.png\" does not have an alpha channel!");
  request.alphaMode = IMAGEALPHA_IFANY;
  ASSERT_EQ(OpenImageThroughLoader(request, &r), 0);
  EXPECT_FALSE(r.hasAlpha);
  ReleaseLoaderHandle(r.handle);
  request.alphaMode = IMAGEALPHA_OFF;
  request.transparency = true;
  EXPECT_EQ(OpenImageThroughLoader(request, &r), ERR_NOTRANSPARENCY);
  EXPECT_EQ(Message(ERR_NOTRANSPARENCY), "Image \"opaque.png\" does not have a transparent pen!");

  request = ImageOpenRequest{};
  request.fileName = withAlpha.c_str();
  request.alphaMode = IMAGEALPHA_REQUIRED;
  request.wantAlphaObject = true;
  ASSERT_EQ(OpenImageThroughLoader(request, &r), 0);
  EXPECT_TRUE(r.hasAlpha);
  ASSERT_NE(r.alpha, nullptr);
  AlphaFree(r.alpha);
  ReleaseLoaderHandle(r.handle);
}

TEST_F(LoaderHandles, OnlyThePluginThatReturnedTheImageOwnsIt) {
  AddPlugin("refuser", "refuse 1\n");
  QzPluginInfo* maker = AddPlugin("maker");
  std::string rast = Text("r.rast", "RAST 8 4\n");
  ImageOpenRequest request;
  request.fileName = rast.c_str();
  ImageOpenResult r;
  ASSERT_EQ(OpenImageThroughLoader(request, &r), 0);
  EXPECT_EQ(r.loaderId, maker);
  EXPECT_STREQ(LoaderName(r.loaderId), "maker");
  EXPECT_EQ(Count("refuser", "LoadImage"), 1);
  EXPECT_EQ(r.width, 8);
  EXPECT_EQ(LoaderHandleSource(r.handle)[3 * r.rowLength + 5], 0x00050300u);
  // Retained twice and released three times: one FreeImage, by the maker.
  RetainLoaderHandle(r.handle);
  AdjustLoaderHandle(r.handle, +1);
  ReleaseLoaderHandle(r.handle);
  AdjustLoaderHandle(r.handle, -1);
  EXPECT_EQ(Count("maker", "FreeImage"), 0);
  ReleaseLoaderHandle(r.handle);
  EXPECT_EQ(Count("maker", "FreeImage"), 1);
  EXPECT_EQ(Count("refuser", "FreeImage"), 0);

  // Both refuse a PNG: the built-in loader holds it, and no plug-in is asked
  // to free it.
  std::string png = Png("p.png", 3, 3, false);
  request.fileName = png.c_str();
  ASSERT_EQ(OpenImageThroughLoader(request, &r), 0);
  EXPECT_EQ(r.loaderId, nullptr);
  EXPECT_EQ(r.handle->owner, nullptr);
  ReleaseLoaderHandle(r.handle);
  EXPECT_EQ(Count("refuser", "FreeImage") + Count("maker", "FreeImage"), 1);
}

TEST_F(LoaderHandles, LoaderListsChooseWhoLoads) {
  AddPlugin("maker");
  std::string rast = Text("r.rast", "RAST 2 2\n");
  std::string png = Png("p.png", 2, 2, false);
  ImageOpenRequest request;
  ImageOpenResult r;
  request.fileName = png.c_str();
  request.loaderList = "inbuilt";
  ASSERT_EQ(OpenImageThroughLoader(request, &r), 0);
  EXPECT_EQ(r.loaderId, nullptr);
  EXPECT_STREQ(LoaderName(r.loaderId), "inbuilt");
  ReleaseLoaderHandle(r.handle);
  request.fileName = rast.c_str();
  EXPECT_EQ(OpenImageThroughLoader(request, &r), ERR_LOADPICTURE2);
  EXPECT_EQ(Count("maker", "LoadImage"), 0);  // not tried
  request.loaderList = "plugin";
  ASSERT_EQ(OpenImageThroughLoader(request, &r), 0);
  ReleaseLoaderHandle(r.handle);
  request.fileName = png.c_str();
  EXPECT_EQ(OpenImageThroughLoader(request, &r), ERR_LOADPICTURE2);  // no built-in loader
  request.loaderList = "nobody";
  EXPECT_EQ(OpenImageThroughLoader(request, &r), ERR_LOADPICTURE2);
  EXPECT_EQ(Count("maker", "LoadImage"), 2);
}

TEST_F(LoaderHandles, VectorImagesRenderAnewAtTheRequestedSize) {
  AddPlugin("discs");
  std::string disc = Text("d.disc", "DISC 64 64\n");
  ImageOpenRequest request;
  request.fileName = disc.c_str();
  request.width = 200;
  request.height = 100;
  request.alphaMode = IMAGEALPHA_REQUIRED;
  ImageOpenResult r;
  ASSERT_EQ(OpenImageThroughLoader(request, &r), 0);
  EXPECT_TRUE(r.vector);
  EXPECT_TRUE(r.hasAlpha);
  EXPECT_EQ(r.width, 200);
  EXPECT_EQ(r.height, 100);
  EXPECT_EQ(r.handle->scaled, nullptr);
  std::intptr_t tagWidth = 0, tagHeight = 0;
  GetLoaderHandleTag(r.handle, &tagWidth, &tagHeight);
  EXPECT_EQ(tagWidth, 64);
  EXPECT_EQ(tagHeight, 64);
  EXPECT_EQ(Count("discs", "TransformImage 200 100"), 1);
  const std::uint32_t* pixels = LoaderHandleSource(r.handle);
  int mismatches = 0, inside = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) {
      double dx = (x + 0.5 - 100.0) / 100.0, dy = (y + 0.5 - 50.0) / 50.0;
      std::uint32_t want = dx * dx + dy * dy <= 1.0 ? 0xFFFF0000u : 0;
      inside += want != 0;
      mismatches += pixels[y * r.rowLength + x] != want;
    }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(inside, 15000);  // a disc, not an empty picture

  double twice[4] = {2, 0, 0, 2};
  std::uint32_t* again = nullptr;
  std::int32_t row = 0;
  ASSERT_EQ(TransformLoaderImage(r.handle, twice, 128, 128, &again, &row), 0);
  EXPECT_EQ(row, 128);
  EXPECT_EQ(again[64 * 128 + 64], 0xFFFF0000u);
  EXPECT_EQ(again[0], 0u);
  EXPECT_EQ(TransformLoaderImage(r.handle, twice, 0, 128, &again, &row), ERR_TFIMAGE);  // the plug-in refuses
  ReleaseLoaderHandle(r.handle);
  EXPECT_EQ(Count("discs", "FreeImage"), 1);
}

int g_freed = 0;
void FreeCustom(void*) { ++g_freed; }
int Render(void*, const double*, std::int32_t, std::int32_t, std::uint32_t** pixels, std::int32_t* row) {
  static std::uint32_t one = 0x12345678;
  *pixels = &one;
  *row = 1;
  return 0;
}

TEST_F(LoaderHandles, CustomAndPixelHandles) {
  int source = 0;
  g_freed = 0;
  LoaderHandle* custom = NewLoaderHandle(&source, nullptr, FreeCustom, nullptr, nullptr, false);
  ASSERT_NE(custom, nullptr);
  double identity[4] = {1, 0, 0, 1};
  std::uint32_t* pixels = nullptr;
  std::int32_t row = 0;
  EXPECT_EQ(TransformLoaderImage(custom, identity, 4, 4, &pixels, &row), ERR_TFIMAGE);  // no transform
  RetainLoaderHandle(custom);
  ReleaseLoaderHandle(custom);
  EXPECT_EQ(g_freed, 0);
  ReleaseLoaderHandle(custom);
  EXPECT_EQ(g_freed, 1);

  // A render function does the work and never has its source freed.
  LoaderHandle* rendered = NewLoaderHandle(&source, nullptr, FreeCustom, nullptr, Render, false);
  ASSERT_EQ(TransformLoaderImage(rendered, identity, 9, 9, &pixels, &row), 0);
  EXPECT_EQ(*pixels, 0x12345678u);
  ReleaseLoaderHandle(rendered);
  EXPECT_EQ(g_freed, 1);

  LoaderHandle* plain = NewPixelLoaderHandle(3, 2);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(IsPixelLoaderHandle(plain));
  EXPECT_EQ(LoaderHandleSource(plain), plain->pixels);
  EXPECT_EQ(TransformLoaderImage(plain, identity, 4, 4, &pixels, &row),
            ERR_TFIMAGE);  // neither owner nor custom
  SetLoaderHandleTag(plain, 7, 8);
  std::intptr_t a = 0, b = 0;
  GetLoaderHandleTag(plain, &a, &b);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 8);
  ReleaseLoaderHandle(plain);
  EXPECT_EQ(NewPixelLoaderHandle(1 << 20, 1 << 20), nullptr);
  EXPECT_EQ(NewPixelLoaderHandle(0, 5), nullptr);
}

TEST_F(LoaderHandles, PictureProbe) {
  AddPlugin("discs");
  std::string disc = Text("d.disc", "DISC 30 20\n");
  std::string png = Png("p.png", 5, 6, true);
  ImageProbeResult facts;
  ASSERT_EQ(ProbePluginImage(disc.c_str(), nullptr, 0x40, &facts), 0);
  EXPECT_TRUE(facts.vector);
  EXPECT_EQ(facts.width, 30);
  EXPECT_EQ(facts.height, 20);
  EXPECT_EQ(Count("discs", "IsImage " + disc + " 64"), 1);  // the caller's flags reach word 12
  ASSERT_EQ(ProbePluginImage(png.c_str(), nullptr, 0, &facts), 0);
  EXPECT_FALSE(facts.vector);
  EXPECT_EQ(facts.width, 5);
  EXPECT_TRUE(facts.hasAlpha);
  EXPECT_EQ(ProbePluginImage(disc.c_str(), "inbuilt", 0, &facts), ERR_LOADPICTURE2);
}

}  // namespace
}  // namespace qz
