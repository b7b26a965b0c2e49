// Shared by the sound tests: hand-built IFF and RIFF files, sox fixtures and
// whole-source reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/chunk_names.h"
#include "sound/sound_source.h"
#include "support/ref_tools.h"
#include "support/temp_files.h"

namespace qz::soundtest {

inline void PutLE(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
inline void PutBE(std::string& s, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// A chunk: id, size (as given, or the body's), body, and a pad byte after an
// odd body; RIFF sizes are little-endian, IFF sizes big-endian.
inline std::string Chunk(const char* id, const std::string& body, bool bigEndian, std::int64_t size) {
  std::string s(id, 4);
  const auto n = static_cast<std::uint32_t>(size < 0 ? body.size() : size);
  if (bigEndian) {
    PutBE(s, n, 4);
  } else {
    PutLE(s, n, 4);
  }
  s += body;
  if (body.size() & 1) s.push_back('\0');
  return s;
}
inline std::string ChunkLE(const char* id, const std::string& body, std::int64_t size = -1) {
  return Chunk(id, body, false, size);
}
inline std::string ChunkBE(const char* id, const std::string& body, std::int64_t size = -1) {
  return Chunk(id, body, true, size);
}

// The body of a "fmt " chunk: PCM tag unless given, `extra` zero bytes after
// the 16 standard ones.
inline std::string WaveFmt(int channels, int rate, int bits, int extra = 0, int tag = 1) {
  std::string f;
  PutLE(f, tag, 2);
  PutLE(f, channels, 2);
  PutLE(f, rate, 4);
  PutLE(f, rate * channels * bits / 8, 4);
  PutLE(f, channels * bits / 8, 2);
  PutLE(f, bits, 2);
  f.append(extra, '\0');
  return f;
}

inline std::string Riff(const std::string& chunks) {
  std::string s = "RIFF";
  PutLE(s, static_cast<std::uint32_t>(chunks.size() + 4), 4);
  return s + "WAVE" + chunks;
}

// VHDR of an IFF sound: rate and compression; the other fields zero.
inline std::string Vhdr(int rate, int compression = 0) {
  std::string v(12, '\0');
  PutBE(v, rate, 2);
  v.push_back(1);  // octaves
  v.push_back(static_cast<char>(compression));
  PutBE(v, 0x10000, 4);
  return v;
}

inline std::string Form(const char* type, const std::string& chunks) {
  std::string s = "FORM";
  PutBE(s, static_cast<std::uint32_t>(chunks.size() + 4), 4);
  return s + type + chunks;
}

// A file-layer name for bytes held by the caller.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& bytes) : bytes_(bytes) {
    MakeMemoryFileName(&name_, bytes_.data(), static_cast<std::uint32_t>(bytes_.size()));
  }
  const char* name() const { return name_.name; }

 private:
  std::string bytes_;
  MemoryFileName name_;
};

struct ReadAll {
  int error = -1;
  int format = -1;
  int rate = 0;
  std::uint32_t flags = 0;
  std::int64_t frames = 0;
  std::vector<std::int64_t> blocks;  // frames per read
  std::vector<int> ends;             // end flag per read
  std::string data;
};

// Opens `name` and reads it in blocks of `block` frames until the end flag.
inline ReadAll ReadSource(const char* name, std::int64_t block = 4096, const char* loaderList = nullptr) {
  ReadAll r;
  SoundSource* s = nullptr;
  r.error = OpenSoundSource(name, loaderList, nullptr, 0, 0, &s, nullptr);
  if (r.error) return r;
  r.format = s->format;
  r.rate = s->rate;
  r.flags = s->flags;
  r.frames = s->frames;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(block * s->bytesPerFrame));
  for (int guard = 0; guard < 100000; ++guard) {
    int end = 0;
    const std::int64_t got = ReadSourceFrames(s, buffer.data(), block, &end);
    r.blocks.push_back(got);
    r.ends.push_back(end);
    r.data.append(reinterpret_cast<const char*>(buffer.data()),
                  static_cast<std::size_t>(got * s->bytesPerFrame));
    if (end) break;
  }
  CloseSoundSource(s);
  return r;
}

// Runs sox with the given arguments; false when it failed.
inline bool Sox(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<std::string> all = {test::FindTool("sox")};
  all.insert(all.end(), args.begin(), args.end());
  return test::RunTool(all, output) == 0;
}

}  // namespace qz::soundtest
