// Shared by the picture codec tests: decoding a file or a byte string through
// LoadImageAny, reading the netpbm files the reference tools write, and a
// scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "base/memory.h"
#include "pictures/pictures.h"
#include "runtime/chunk_names.h"
#include "support/png_fixture.h"
#include "support/ref_tools.h"
#include "support/temp_files.h"

namespace qz::picturetest {

struct Picture {
  int error = -1;
  std::uint32_t width = 0, height = 0, alpha = 0;
  std::int32_t key = kKeyNone;
  std::vector<std::uint32_t> pixels;
};

// `name` is handed on as it is: a ":::memory" descriptor is found through
// its address.
inline Picture LoadName(const char* name, int maskMode = 0, const char* loaderList = nullptr) {
  Picture p;
  ImageLoadRequest request;
  request.fileName = name;
  request.loaderList = loaderList;
  request.maskMode = maskMode;
  DecodedImage* image = nullptr;
  ImageLoadResult facts;
  p.error = LoadImageAny(request, &image, &facts);
  if (p.error) return p;
  p.width = facts.width;
  p.height = facts.height;
  p.alpha = facts.alpha;
  p.key = facts.key;
  const std::uint32_t* pixels = GetDecodedImagePixels(image);
  if (pixels) p.pixels.assign(pixels, pixels + std::size_t{p.width} * p.height);
  FreeDecodedImage(image);
  return p;
}

inline Picture Load(const std::string& path, int maskMode = 0, const char* loaderList = nullptr) {
  return LoadName(path.c_str(), maskMode, loaderList);
}

// The query mode: size, alpha and the key (1: a transparent colour seen).
inline Picture Query(const std::string& path, const char* loaderList = nullptr) {
  Picture p;
  ImageLoadRequest request;
  request.fileName = path.c_str();
  request.loaderList = loaderList;
  ImageLoadResult facts;
  p.error = LoadImageAny(request, nullptr, &facts);
  p.width = facts.width;
  p.height = facts.height;
  p.alpha = facts.alpha;
  p.key = facts.key;
  return p;
}

using test::SavePngFile;

// Decodes bytes held in memory through a ":::memory" file.
inline Picture LoadBytes(const std::string& bytes, int maskMode = 0) {
  MemoryFileName name;
  MakeMemoryFileName(&name, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return LoadName(name.name, maskMode);
}

// A PPM (P6), PGM (P5), PBM (P4) or PAM (P7) image as 0x00RRGGBB words, grey
// replicated, 16-bit samples by their high byte; the fourth PAM channel (or
// the second of a grey-alpha PAM) is kept in `alpha`.
struct Netpbm {
  bool ok = false;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint32_t> rgb;
  std::vector<std::uint8_t> alpha;
};

inline Netpbm ParseNetpbm(const std::string& data) {
  Netpbm out;
  std::size_t at = 0;
  auto token = [&]() {
    while (at < data.size()) {
      if (data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(data[at]))) {
        ++at;
      } else {
        break;
      }
    }
    std::size_t start = at;
    while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    return data.substr(start, at - start);
  };
  const std::string magic = token();
  std::uint32_t depth = 0, maxval = 0;
  if (magic == "P7") {
    for (std::string t = token(); !t.empty() && t != "ENDHDR"; t = token()) {
      if (t == "WIDTH") out.width = std::stoul(token());
      if (t == "HEIGHT") out.height = std::stoul(token());
      if (t == "DEPTH") depth = std::stoul(token());
      if (t == "MAXVAL") maxval = std::stoul(token());
      if (t == "TUPLTYPE") token();
    }
  } else if (magic == "P4") {
    out.width = std::stoul(token());
    out.height = std::stoul(token());
    ++at;
    const std::size_t rowBytes = (out.width + 7) / 8;
    if (data.size() < at + rowBytes * out.height) return out;
    for (std::uint32_t y = 0; y < out.height; ++y)
      for (std::uint32_t x = 0; x < out.width; ++x) {
        const bool black = (static_cast<unsigned char>(data[at + y * rowBytes + x / 8]) >> (7 - x % 8)) & 1;
        out.rgb.push_back(black ? 0 : 0xFFFFFF);
      }
    out.ok = true;
    return out;
  } else if (magic == "P6" || magic == "P5") {
    out.width = std::stoul(token());
    out.height = std::stoul(token());
    maxval = std::stoul(token());
    depth = magic == "P6" ? 3 : 1;
  } else {
    return out;
  }
  ++at;  // the one whitespace byte before the samples
  const std::size_t bytes = maxval > 255 ? 2 : 1;
  const std::size_t count = std::size_t{out.width} * out.height;
  if (depth == 0 || depth > 4 || data.size() < at + count * depth * bytes) return out;
  // 16-bit samples by their high byte; small maxvals widened to 8 bits.
  auto sample = [&](std::size_t i) {
    const std::uint32_t v = static_cast<std::uint8_t>(data[at + i * bytes]);
    return static_cast<std::uint8_t>(maxval < 255 ? v * 255 / maxval : v);
  };
  out.rgb.resize(count);
  const bool hasAlpha = depth == 2 || depth == 4;
  if (hasAlpha) out.alpha.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t base = i * depth;
    std::uint32_t r, g, b;
    if (depth >= 3) {
      r = sample(base), g = sample(base + 1), b = sample(base + 2);
    } else {
      r = g = b = sample(base);
    }
    out.rgb[i] = (r << 16) | (g << 8) | b;
    if (hasAlpha) out.alpha[i] = sample(base + depth - 1);
  }
  out.ok = true;
  return out;
}

// Runs a tool that writes a netpbm image to its standard output.
inline Netpbm RunToNetpbm(const std::vector<std::string>& args) {
  std::string out;
  if (test::RunTool(args, &out) != 0) return Netpbm{};
  return ParseNetpbm(out);
}

// Runs a tool and expects exit status 0.
inline bool Make(const std::vector<std::string>& args) { return test::RunTool(args) == 0; }

// The count of pixels whose low 24 bits differ, with the first difference.
inline ::testing::AssertionResult SameRgb(const std::vector<std::uint32_t>& ours, const Netpbm& ref) {
  if (!ref.ok) return ::testing::AssertionFailure() << "the reference image could not be read";
  if (ours.size() != ref.rgb.size())
    return ::testing::AssertionFailure() << ours.size() << " pixels, reference " << ref.rgb.size();
  std::size_t differ = 0, first = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if ((ours[i] & 0xFFFFFF) != ref.rgb[i]) {
      if (!differ) first = i;
      ++differ;
    }
  }
  if (differ)
    return ::testing::AssertionFailure() << differ << " pixels differ, first at " << first << ": " << std::hex
                                         << ours[first] << " vs " << ref.rgb[first];
  return ::testing::AssertionSuccess();
}

inline std::string PngChunk(const char* type, const std::string& data) {
  std::string out;
  const std::uint32_t n = static_cast<std::uint32_t>(data.size());
  out += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
  std::string body = std::string(type, 4) + data;
  out += body;
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  out += {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16), static_cast<char>(crc >> 8),
          static_cast<char>(crc)};
  return out;
}

// A PNG of the given size whose image data is one zlib block of a few bytes.
inline std::string TinyPng(std::uint32_t w, std::uint32_t h) {
  std::string ihdr = {static_cast<char>(w >> 24),
                      static_cast<char>(w >> 16),
                      static_cast<char>(w >> 8),
                      static_cast<char>(w),
                      static_cast<char>(h >> 24),
                      static_cast<char>(h >> 16),
                      static_cast<char>(h >> 8),
                      static_cast<char>(h),
                      8,
                      6,
                      0,
                      0,
                      0};
  const unsigned char idat[] = {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) +
         PngChunk("IDAT", std::string(reinterpret_cast<const char*>(idat), sizeof idat)) +
         PngChunk("IEND", "");
}

}  // namespace qz::picturetest
