// Opening pictures into loader handles through the image plug-ins of the
// test kit and the built-in decoders, and the handles' lifetimes.
#include "plugins/plugins.h"

#include "base/error_codes.h"
#include "pictures/pictures.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"

#include "support/plugin_host.h"
#include "support/plugin_kit.h"
#include "support/png_fixture.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qz {
namespace {

using testsupport::InstallTestPlugin;
using testsupport::TestPluginCalls;

// Every test works in its own temporary directory. TearDown runs before the members are destroyed,
// so the plug-ins are unloaded while their files and logs still exist.
struct LoaderHandles : testing::Test {
  testsupport::TempDir dir{"qz_loader_handle"};
  void TearDown() override { UnloadAllPlugins(); }

  // Loads an image plug-in copy named `name` into the plug-in list.
  QzPluginInfo* AddPlugin(const std::string& name, const std::string& extra = "") {
    std::string path = dir / (name + ".qzp");
    EXPECT_TRUE(InstallTestPlugin("probe", path, "name " + name + "\ncaps 4\n" + extra));
    // The lookup goes by the full path of the copy, so several copies of the same probe can be
    // loaded side by side. A failed load gives null here besides the failed expectation.
    PluginListNode* node = nullptr;
    EXPECT_EQ(GetPluginByName(path.c_str(), false, &node, nullptr), 0);
    return node != nullptr && node->record != nullptr ? node->record->info : nullptr;
  }
  // Counts the lines of the plug-in's call log that begin with `prefix`. Comparing at position 0
  // only keeps a match in the middle of a line from counting, and a bare call name counts the call
  // whatever its arguments.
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
    return WritePng(file, pixels, width, height, alpha);
  }
  // A PNG whose every pixel differs in colour and alpha from its
  // neighbours, so that interpolation shows in every channel.
  std::string VariedPng(const std::string& file, int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint32_t>(
            (x * 37 + y * 11) << 24 | (x * 23) << 16 | (y * 29) << 8 | ((x ^ y) * 13 & 0xFF));
    return WritePng(file, pixels, width, height, true);
  }
  std::string WritePng(const std::string& file, const std::vector<std::uint32_t>& pixels, int width,
                       int height, bool alpha) {
    const std::string path = dir / file;
    EXPECT_EQ(test::SavePngFile(path, pixels.data(), width, height, alpha), 0);
    return path;
  }
  static std::string Message(int code) {
    // The text is turned into a std::string before this buffer goes out of scope.
    char text[kErrorMessageSize];
    return GetErrorText(code, text, sizeof text);
  }
};

// Zero keeps the loaded size, a positive number is a size in pixels and a negative one a
// percentage: -50 makes 50 columns of 101, the half column being dropped, and -200 makes 20 rows
// of 10.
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
    // A request that ends at the loaded size, such as 101 x 10 asked for outright, makes no scaled
    // copy, and the source is then the loaded pixels themselves.
    const bool loadedSize = c.outWidth == 101 && c.outHeight == 10;
    EXPECT_EQ(r.handle->scaled == nullptr, loadedSize);
    const std::uint32_t* source = LoaderHandleSource(r.handle);
    EXPECT_EQ(source, loadedSize ? r.handle->pixels : r.handle->scaled);
    // Nearest neighbour: the last pixel comes from the last column and row.
    const std::uint32_t last = source[static_cast<std::size_t>(r.height - 1) * r.rowLength + r.width - 1];
    // Png stores the column in the low byte, so this byte tells which source column was picked.
    // For a width of 50 it is 49 * 101 / 50 = 98, and for 30 it is 29 * 101 / 30 = 97. The row
    // sits in the next byte and is masked off.
    EXPECT_EQ(last & 0xFF, c.outWidth == 101 ? 100u : (c.outWidth - 1) * 101u / c.outWidth) << c.width;
    ReleaseLoaderHandle(r.handle);
  }
  // A percentage too large for any picture is refused, not wrapped.
  ImageOpenRequest huge;
  huge.fileName = png.c_str();
  // 101 columns times this percentage is about 202 thousand million before the division by 100,
  // far more than 32 bits hold. The result must also have its handle set to null.
  huge.width = -2000000000;
  ImageOpenResult r;
  EXPECT_EQ(OpenImageThroughLoader(huge, &r), ERR_LOADPICTURE2);
  EXPECT_EQ(r.handle, nullptr);
}

// The three alpha modes and the transparency request, first on a picture without alpha and then on
// one with it.
TEST_F(LoaderHandles, AlphaAndTransparencyRefusals) {
  std::string opaque = Png("opaque.png", 4, 4, false);
  std::string withAlpha = Png("alpha.png", 4, 4, true);
  ImageOpenRequest request;
  ImageOpenResult r;
  request.fileName = opaque.c_str();
  request.alphaMode = IMAGEALPHA_REQUIRED;
  EXPECT_EQ(OpenImageThroughLoader(request, &r), ERR_NOALPHA);
  // Message gets only the code, so the picture's name comes from what the failed open left behind.
  // It must be read before another error replaces it, and it shows the file name without its
  // directory.
  EXPECT_EQ(Message(ERR_NOALPHA), "Image \"opaque.png\" does not have an alpha channel!");
  request.alphaMode = IMAGEALPHA_IFANY;
  ASSERT_EQ(OpenImageThroughLoader(request, &r), 0);
  EXPECT_FALSE(r.hasAlpha);
  ReleaseLoaderHandle(r.handle);
  request.alphaMode = IMAGEALPHA_OFF;
  request.transparency = true;
  EXPECT_EQ(OpenImageThroughLoader(request, &r), ERR_NOTRANSPARENCY);
  EXPECT_EQ(Message(ERR_NOTRANSPARENCY), "Image \"opaque.png\" does not have a transparent pen!");

  // A fresh request drops the transparency flag set above, which would otherwise carry over to the
  // picture with alpha.
  request = ImageOpenRequest{};
  request.fileName = withAlpha.c_str();
  request.alphaMode = IMAGEALPHA_REQUIRED;
  request.wantAlphaObject = true;
  ASSERT_EQ(OpenImageThroughLoader(request, &r), 0);
  EXPECT_TRUE(r.hasAlpha);
  // The alpha object is separate from the handle: it is freed by itself, and the handle still
  // needs its own release.
  ASSERT_NE(r.alpha, nullptr);
  AlphaFree(r.alpha);
  ReleaseLoaderHandle(r.handle);
}

// The refuser is loaded before the maker, and its one logged LoadImage call shows that the open
// went through it before the maker delivered.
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
  // The expected word holds column 5 in bits 16 to 23 and row 3 in bits 8 to 15, which would show
  // swapped axes or a wrong row length.
  EXPECT_EQ(LoaderHandleSource(r.handle)[3 * r.rowLength + 5], 0x00050300u);
  // Retained twice and released three times: one FreeImage, by the maker.
  RetainLoaderHandle(r.handle);
  // The count starts at 1 on opening and then runs 2, 3, 2, 1, so only the last release below
  // reaches 0 and frees the image.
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
  // The log still holds the maker's FreeImage for the first image, so a sum of 1 means that
  // releasing the PNG added none.
  EXPECT_EQ(Count("refuser", "FreeImage") + Count("maker", "FreeImage"), 1);
}

// The same two files are opened under different lists. The RAST file needs the plug-in and the PNG
// the built-in loader, so each list is tested with a file it can serve and one it cannot.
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
  // The two calls are the RAST and the PNG opened under "plugin". Neither "inbuilt" nor "nobody"
  // let the maker be tried.
  EXPECT_EQ(Count("maker", "LoadImage"), 2);
}

// The image is 64 x 64 by its own account and is asked for at 200 x 100. The plug-in must draw it
// anew at that size, so no scaled copy exists, while the handle's tag keeps the natural size.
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
      // Each pixel is judged at its centre, in units of the half width 100 and the half height 50.
      // Pixel (0, 0) gives -0.995 and -0.99, whose squares add up to about 1.97, so it lies
      // outside and must be fully transparent.
      double dx = (x + 0.5 - 100.0) / 100.0, dy = (y + 0.5 - 50.0) / 50.0;
      std::uint32_t want = dx * dx + dy * dy <= 1.0 ? 0xFFFF0000u : 0;
      inside += want != 0;
      mismatches += pixels[y * r.rowLength + x] != want;
    }
  EXPECT_EQ(mismatches, 0);
  // The ellipse covers about 3.14 * 100 * 50 = 15700 pixels, so the limit is just below a full
  // shape.
  EXPECT_GT(inside, 15000);  // a disc, not an empty picture

  // Doubling the natural 64 x 64 fills 128 x 128, whatever size the handle was opened at. The
  // centre is then opaque red and the corner transparent.
  double twice[4] = {2, 0, 0, 2};
  std::uint32_t* again = nullptr;
  std::int32_t row = 0;
  ASSERT_EQ(TransformLoaderImage(r.handle, twice, 128, 128, &again, &row), 0);
  EXPECT_EQ(row, 128);
  EXPECT_EQ(again[64 * 128 + 64], 0xFFFF0000u);
  EXPECT_EQ(again[0], 0u);
  EXPECT_EQ(TransformLoaderImage(r.handle, twice, 0, 128, &again, &row), ERR_TFIMAGE);  // the plug-in refuses
  ReleaseLoaderHandle(r.handle);
  // However many renderings were made, the image itself is freed once.
  EXPECT_EQ(Count("discs", "FreeImage"), 1);
}

// The free function gets nothing but the source pointer, so its calls are counted in a global that
// the test sets back to zero first.
int g_freed = 0;
void FreeCustom(void*) { ++g_freed; }
// Hands out a single pixel with a row length of 1 whatever size is asked for, so a caller may read
// only the first pixel. The pixel is static because it must outlive the call.
int Render(void*, const double*, std::int32_t, std::int32_t, std::uint32_t** pixels, std::int32_t* row) {
  static std::uint32_t one = 0x12345678;
  *pixels = &one;
  *row = 1;
  return 0;
}

// Handles that no plug-in made: one with only a free function, one with a render function, and one
// that holds plain pixels.
TEST_F(LoaderHandles, CustomAndPixelHandles) {
  int source = 0;
  g_freed = 0;
  LoaderHandle* custom = NewLoaderHandle(&source, nullptr, FreeCustom, nullptr, nullptr, false);
  ASSERT_NE(custom, nullptr);
  double identity[4] = {1, 0, 0, 1};
  std::uint32_t* pixels = nullptr;
  std::int32_t row = 0;
  EXPECT_EQ(TransformLoaderImage(custom, identity, 4, 4, &pixels, &row), ERR_TFIMAGE);  // no transform
  // The handle is created with one reference. This makes two, so the first release must not call
  // FreeCustom and the second must.
  RetainLoaderHandle(custom);
  ReleaseLoaderHandle(custom);
  EXPECT_EQ(g_freed, 0);
  ReleaseLoaderHandle(custom);
  EXPECT_EQ(g_freed, 1);

  // A render function does the work and never has its source freed.
  LoaderHandle* rendered = NewLoaderHandle(&source, nullptr, FreeCustom, nullptr, Render, false);
  // The same FreeCustom is passed as before, so a count still at 1 after the release shows that
  // the render function keeps it from being called.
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
  // The tag is two free numbers: 7 and 8 come back although the handle is 3 x 2.
  SetLoaderHandleTag(plain, 7, 8);
  std::intptr_t a = 0, b = 0;
  GetLoaderHandleTag(plain, &a, &b);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 8);
  ReleaseLoaderHandle(plain);
  // 2^20 by 2^20 pixels of 4 bytes would be 2^42 bytes, a product that wraps to 0 in 32 bits. Such
  // a size must give null instead of a tiny buffer, and so must a zero side.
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
  // The flags are logged in decimal, so 0x40 appears as 64.
  EXPECT_EQ(Count("discs", "IsImage " + disc + " 64"), 1);  // the caller's flags reach word 12
  ASSERT_EQ(ProbePluginImage(png.c_str(), nullptr, 0, &facts), 0);
  EXPECT_FALSE(facts.vector);
  EXPECT_EQ(facts.width, 5);
  EXPECT_TRUE(facts.hasAlpha);
  // Only the plug-in knows the DISC format, so a list that shuts plug-ins out leaves nobody to
  // recognise the file.
  EXPECT_EQ(ProbePluginImage(disc.c_str(), "inbuilt", 0, &facts), ERR_LOADPICTURE2);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The image read back as 0xAARRGGBB words (alpha 0xFF where there is no
// alpha plane).
std::vector<std::uint32_t> ReadBack(Bitmap* bitmap, Bitmap* alpha, int width, int height) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
  // With a null `alpha` the lock is not ok, and every pixel below then gets alpha 0xFF.
  ScopedPixelLock plane(alpha, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t a = plane.ok() ? plane.bytes()[y * plane->rowLength + x] : 0xFFu;
      // The top byte of the pixel read is masked away, so the alpha in the result comes from the
      // plane alone.
      out[static_cast<std::size_t>(y) * width + x] = (BitmapReadPixel(bitmap, x, y, 0) & 0xFFFFFF) | a << 24;
    }
  return out;
}

// Unlike ReadBack this does not check the lock, so `alpha` must not be null.
std::uint8_t AlphaAt(Bitmap* alpha, int x, int y) {
  ScopedPixelLock plane(alpha, 0);
  return plane.bytes()[y * plane->rowLength + x];
}

// The loader's smooth scaling must give the same words as loading the picture whole and scaling it
// with BitmapSetScale. The cases enlarge both sides, then shrink one while enlarging the other,
// the last time by percentages.
TEST_F(LoaderHandles, SmoothScalingEqualsTheBitmapScaler) {
  std::string png = VariedPng("varied.png", 20, 15);
  struct Case {
    std::int32_t width, height;
  } cases[] = {{37, 23}, {9, 31}, {-150, -50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    ImageOpenRequest request;
    request.fileName = png.c_str();
    request.width = c.width;
    request.height = c.height;
    request.alphaMode = IMAGEALPHA_REQUIRED;
    request.smooth = true;
    ImageOpenResult smooth;
    ASSERT_EQ(OpenImageThroughLoader(request, &smooth), 0);
    request.smooth = false;
    ImageOpenResult nearest;
    ASSERT_EQ(OpenImageThroughLoader(request, &nearest), 0);

    // The reference: the picture loaded whole, then scaled with its alpha
    // plane by the bitmap scaler.
    request.width = request.height = 0;
    // Only the two sizes are reset. The alpha mode stays required, so the reference picture
    // carries its alpha plane too.
    ImageOpenResult whole;
    ASSERT_EQ(OpenImageThroughLoader(request, &whole), 0);
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    ASSERT_EQ(BitmapFromARGB(LoaderHandleSource(whole.handle), kNoKeyColor, 20, 15,
                             PixelPitch(whole.rowLength), 0, 2, &bitmap, &mask, &alpha),
              0);
    Bitmap *scaled = nullptr, *scaledMask = nullptr, *scaledAlpha = nullptr;
    // The target size is taken from the smooth result and not from the case, whose numbers may be
    // percentages.
    ASSERT_EQ(BitmapSetScale(bitmap, nullptr, alpha, 0, 0, nullptr, 20, 15, smooth.width, smooth.height, 1, 0,
                             &scaled, &scaledMask, &scaledAlpha),
              0);
    std::vector<std::uint32_t> want = ReadBack(scaled, scaledAlpha, smooth.width, smooth.height);
    const std::uint32_t* got = LoaderHandleSource(smooth.handle);
    const std::uint32_t* rough = LoaderHandleSource(nearest.handle);
    int mismatches = 0, differentFromNearest = 0;
    for (int y = 0; y < smooth.height; ++y)
      for (int x = 0; x < smooth.width; ++x) {
        // Each picture is indexed with its own row length. `want` is packed tightly by ReadBack,
        // so there the width is the step.
        const std::uint32_t g = got[y * smooth.rowLength + x];
        mismatches += g != want[static_cast<std::size_t>(y) * smooth.width + x];
        differentFromNearest += g != rough[y * nearest.rowLength + x];
      }
    EXPECT_EQ(mismatches, 0);
    // Equality alone would not show that smoothing took place. More than a quarter of the pixels
    // must differ from nearest neighbour, which is over 212 of the 851 in the 37 x 23 case.
    EXPECT_GT(differentFromNearest, smooth.width * smooth.height / 4);
    BitmapFree(bitmap);
    AlphaFree(alpha);
    BitmapFree(scaled);
    AlphaFree(scaledAlpha);
    ReleaseLoaderHandle(smooth.handle);
    ReleaseLoaderHandle(nearest.handle);
    ReleaseLoaderHandle(whole.handle);
  }
}

// Delivers a 3 x 2 picture and reports that it has no alpha. The pixels are static and the handle
// below is made without a free function, so nothing tries to free them.
std::uint32_t* OpaqueImage(void*, QzImageRequest* request) {
  static std::uint32_t pixels[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  request->width = 3;
  request->height = 2;
  request->rowLength = 3;
  request->hasAlpha = 0;
  return pixels;
}
// Accepts every transform at every size. The pixels still come from OpaqueImage, which takes no
// notice of the transform.
int AnySize(void*, const QzImageTransform*, std::int32_t, std::int32_t) { return 1; }

TEST_F(LoaderHandles, TransformedImagesAsBitmaps) {
  AddPlugin("discs");
  std::string disc = Text("d.disc", "DISC 64 64\n");
  ImageOpenRequest request;
  request.fileName = disc.c_str();
  ImageOpenResult r;
  ASSERT_EQ(OpenImageThroughLoader(request, &r), 0);
  // The matrix turns 64 x 64 into 32 x 16, exactly the size asked for, so the disc touches all
  // four edges: pixel (16, 8) is inside it and the corner outside.
  double half[4] = {0.5, 0, 0, 0.25};
  Bitmap *bitmap = nullptr, *alpha = nullptr;
  ASSERT_EQ(TransformLoaderImageToBitmaps(r.handle, half, 32, 16, &bitmap, &alpha), 0);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(alpha, nullptr);  // the disc has alpha
  EXPECT_EQ(bitmap->width, 32);
  EXPECT_EQ(bitmap->height, 16);
  EXPECT_EQ(AlphaAt(alpha, 16, 8), 255);
  EXPECT_EQ(AlphaAt(alpha, 0, 0), 0);
  BitmapFree(bitmap);
  AlphaFree(alpha);
  // Nothing is made when the plug-in refuses.
  bitmap = alpha = reinterpret_cast<Bitmap*>(1);
  // Both pointers were set to a value that is not null, so finding null afterwards proves that the
  // failing call cleared them.
  EXPECT_EQ(TransformLoaderImageToBitmaps(r.handle, half, 0, 16, &bitmap, &alpha), ERR_TFIMAGE);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(alpha, nullptr);
  ReleaseLoaderHandle(r.handle);

  // An image without alpha gets no alpha plane.
  int source = 0;
  LoaderHandle* opaque = NewLoaderHandle(&source, OpaqueImage, nullptr, AnySize, nullptr, false);
  double identity[4] = {1, 0, 0, 1};
  ASSERT_EQ(TransformLoaderImageToBitmaps(opaque, identity, 3, 2, &bitmap, &alpha), 0);
  EXPECT_EQ(alpha, nullptr);
  std::vector<std::uint32_t> words = ReadBack(bitmap, nullptr, 3, 2);
  // Index 4 is column 1 of row 1 in a picture 3 wide, the fifth source word. ReadBack puts 0xFF on
  // top where there is no alpha plane, so only the colour is compared.
  EXPECT_EQ(words[4] & 0xFFFFFF, 0x55u);
  BitmapFree(bitmap);
  ReleaseLoaderHandle(opaque);
}

// The first releases of the "svgimage" plug-in get linked files under a
// rewritten name and read them through the host, which serves the file it is
// loading; other plug-ins and releases get the name unchanged.
TEST_F(LoaderHandles, OldSvgImagePluginsGetLinkedFilesUnderARewrittenName) {
  const std::string container = Text("applet.bin", "#####DISC 8 4\n");
  char chunk[1200];
  // The linked picture starts at offset 5, behind the five '#' marks, so a plug-in that read the
  // container from its start would not find "DISC". The offset and the length 10 return in the
  // rewritten name.
  ASSERT_TRUE(MakeChunkName("art/logo.svg", chunk, sizeof chunk, 5, 10, 0, container.c_str()));
  struct Case {
    std::string name, extra;
    bool rewritten;
  } cases[] = {{"svgimage", "version 1\nrevision 0\n", true},
               {"svgimage", "version 1\nrevision 1\n", true},
               {"svgimage", "version 1\nrevision 2\n", false},
               {"svgimage", "version 2\nrevision 0\n", false},
               {"svgimage2", "version 1\nrevision 0\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.extra);
    UnloadAllPlugins();
    // All cases share one directory and mostly one plug-in name, so the log of the case before
    // must go or its calls would be counted again. Unloading comes first, because AddPlugin
    // installs a new copy at the same path.
    std::remove((dir / (c.name + ".qzp.log")).c_str());
    AddPlugin(c.name, c.extra);
    ImageOpenRequest request;
    request.fileName = chunk;
    ImageOpenResult r;
    ASSERT_EQ(OpenImageThroughLoader(request, &r), 0);  // the plug-in read the linked bytes
    EXPECT_EQ(r.width, 8);
    EXPECT_EQ(r.height, 4);
    EXPECT_NE(r.loaderId, nullptr);
    EXPECT_EQ(SvgImageLoadingFile(":::chunk5:10*logo.svg/svg"), nullptr);  // only while loading
    const std::string given = c.rewritten ? std::string(":::chunk5:10*logo.svg/svg") : std::string(chunk);
    // The space at the end makes the whole name match, so a longer name that merely begins the
    // same way is not counted.
    EXPECT_EQ(Count(c.name, "LoadImage " + given + " "), 1);
    // Only the rewritten name is served from the loading file; any other
    // name the plug-in opens meanwhile is that name.
    EXPECT_GE(Count(c.name, "OtherOpen 0"), 1);
    EXPECT_EQ(Count(c.name, "OtherOpen 1"), 0);
    ReleaseLoaderHandle(r.handle);
  }
  // A plain file reaches even an old release unchanged.
  UnloadAllPlugins();
  AddPlugin("svgimage", "version 1\nrevision 0\n");
  std::string plain = Text("p.svg", "DISC 3 3\n");
  ImageOpenRequest request;
  request.fileName = plain.c_str();
  ImageOpenResult r;
  ASSERT_EQ(OpenImageThroughLoader(request, &r), 0);
  // The log was not removed this time, but the full path of the plain file sets this call apart
  // from those of the cases above.
  EXPECT_EQ(Count("svgimage", "LoadImage " + plain + " "), 1);
  ReleaseLoaderHandle(r.handle);
}

}  // namespace
}  // namespace qz
