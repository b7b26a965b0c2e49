// Helpers of the transform, effect, distortion, video-frame and quantiser
// tests: a temporary folder, reference tools run on PPM files, and pictures
// moved between bitmaps and plain RGB arrays.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "support/ref_tools.h"

namespace qz::test {

// A mkdtemp folder, emptied and removed at the end.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qzxformXXXXXX";
    const char* d = mkdtemp(tmpl);
    path_ = d != nullptr ? d : "";
  }
  ~TempDir() {
    if (path_.empty()) return;
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      if (DIR* dir = fdopendir(dup(fd))) {
        while (dirent* e = readdir(dir)) {
          const std::string n = e->d_name;
          if (n != "." && n != "..") unlinkat(fd, n.c_str(), 0);
        }
        closedir(dir);
      }
      close(fd);
    }
    rmdir(path_.c_str());
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

// Runs a reference tool (an argument vector, never a shell); true when it
// exits with status 0.
inline bool Run(const std::vector<std::string>& args) { return RunTool(args) == 0; }

// 8-bit RGB picture.
struct Rgb {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> px;  // r, g, b per pixel
  uint8_t* at(int32_t x, int32_t y) { return &px[(size_t(y) * width + x) * 3]; }
  const uint8_t* at(int32_t x, int32_t y) const { return &px[(size_t(y) * width + x) * 3]; }
};

inline bool WritePpm(const std::string& path, const Rgb& img) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << img.width << " " << img.height << "\n255\n";
  f.write(reinterpret_cast<const char*>(img.px.data()), std::streamsize(img.px.size()));
  return bool(f);
}

inline bool ReadPpm(const std::string& path, Rgb* img) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic >> img->width >> img->height >> maxval;
  if (magic != "P6" || maxval != 255) return false;
  f.get();
  img->px.resize(size_t(img->width) * img->height * 3);
  f.read(reinterpret_cast<char*>(img->px.data()), std::streamsize(img->px.size()));
  return bool(f);
}

// A colour bitmap of the current global format from an RGB picture.
inline Bitmap* BitmapFromRgb(const Rgb& img) {
  Bitmap* b = BitmapNew(img.width, img.height, 0, nullptr);
  if (b == nullptr) return nullptr;
  PixelLock l{};
  BitmapLock(b, kLockWrite, &l);
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x) {
      const uint8_t* p = img.at(x, y);
      const uint32_t c = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
      const uint32_t v = ColorToPixel(c, l.format, 0);
      uint8_t* d = static_cast<uint8_t*>(l.pixels) + (size_t(y) * l.rowLength + x) * l.bytesPerPixel;
      if (l.bytesPerPixel == 3) {
        // Three-byte pixels are stored with the value's top byte first.
        d[0] = uint8_t(v >> 16), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v);
      } else {
        for (int k = 0; k < l.bytesPerPixel; ++k) d[k] = uint8_t(v >> (8 * k));
      }
    }
  BitmapUnlock(&l);
  return b;
}

inline Rgb RgbFromBitmap(Bitmap* b) {
  Rgb img;
  PixelLock l{};
  BitmapLock(b, 0, &l);
  img.width = l.width;
  img.height = l.height;
  img.px.resize(size_t(l.width) * l.height * 3);
  for (int32_t y = 0; y < l.height; ++y)
    for (int32_t x = 0; x < l.width; ++x) {
      uint32_t c;
      if (l.bytesPerPixel == 3) {
        const uint8_t* d = static_cast<uint8_t*>(l.pixels) + (size_t(y) * l.rowLength + x) * 3;
        c = PixelToColor((uint32_t(d[0]) << 16) | (uint32_t(d[1]) << 8) | d[2], l.format, 0);
      } else {
        c = ReadPixelRGB(&l, x, y);
      }
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
    }
  BitmapUnlock(&l);
  return img;
}

inline bool MaskBitAt(Bitmap* mask, int32_t x, int32_t y) {
  PixelLock l{};
  BitmapLock(mask, 0, &l);
  const bool on = (static_cast<uint8_t*>(l.pixels)[size_t(y) * l.rowLength + (x >> 3)] >> (7 - (x & 7))) & 1;
  BitmapUnlock(&l);
  return on;
}

// A smooth deterministic test picture: gradients plus a few hard edges.
inline Rgb TestPicture(int32_t w, int32_t h, uint32_t seed = 1) {
  Rgb img;
  img.width = w;
  img.height = h;
  img.px.resize(size_t(w) * h * 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t((x * 255) / std::max(1, w - 1));
      p[1] = uint8_t((y * 255) / std::max(1, h - 1));
      p[2] = uint8_t(((x / 8 + y / 8 + seed) & 1) ? 200 : 40);
    }
  return img;
}

}  // namespace qz::test
