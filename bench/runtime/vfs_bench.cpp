// The virtual file layer's read paths beside their anchors: stdio for files,
// memcpy for memory files, getc_unlocked for byte-wise reading, zlib's own
// uncompress for packed data.
#include "runtime/chunk_names.h"
#include "runtime/packed_data.h"
#include "runtime/vfs.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// Times whole passes over fixed test data, pairing each virtual file read path with a plain
// counterpart that handles the same bytes. The data is 16 MiB read in 64 KiB blocks, or byte by
// byte, and 4 MiB for the packed case. Files, memory images and packed streams are built once and
// shared through function statics, outside the timed loops. Opening and closing is part of each
// file pass.
constexpr std::size_t kFileSize = 16 << 20;
constexpr std::size_t kBlock = 64 << 10;

// The fixed seed makes equal sizes give equal bytes, so paired benchmarks see the same content.
// Stretches of 64 bytes alternate: byte 4100 lies in an even stretch (4100 / 64 = 64) and gets
// 4100 / 4096 = 1, while byte 4170 lies in stretch 65 and is random.
std::string MakeData(std::size_t n) {
  std::mt19937 gen(1);
  std::string s(n, '\0');
  // Half random, half runs: compressible like real media data.
  for (std::size_t i = 0; i < n; ++i)
    s[i] = (i / 64) % 2 ? static_cast<char>(gen()) : static_cast<char>(i / 4096);
  return s;
}

const std::string& TestFile() {
  static std::string path = [] {
    char tmpl[] = "/tmp/qzvfsbench.XXXXXX";
    int fd = mkstemp(tmpl);
    std::string data = MakeData(kFileSize);
    // A short write aborts, as the throughput figures count on the full 16 MiB being there.
    if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
    close(fd);
    std::atexit([] { std::remove(TestFile().c_str()); });
    return std::string(tmpl);
  }();
  return path;
}

void BM_VfsRead64K(benchmark::State& state) {
  // Creates the file now, so that the first timed pass does not pay for it.
  TestFile();
  std::vector<char> buf(kBlock);
  for (auto _ : state) {
    qz::VfsHandle* h = qz::VfsOpen(TestFile().c_str(), qz::FILEMODE_READ, nullptr);
    // The loop ends at the first read that is not a full block: 256 full ones, then one that finds
    // the end.
    while (qz::VfsRead(h, buf.data(), kBlock) == static_cast<std::int64_t>(kBlock))
      benchmark::DoNotOptimize(buf.data());
    qz::VfsClose(h);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_VfsRead64K);

void BM_Anchor_Fread64K(benchmark::State& state) {
  TestFile();
  std::vector<char> buf(kBlock);
  for (auto _ : state) {
    FILE* f = std::fopen(TestFile().c_str(), "rb");
    while (std::fread(buf.data(), 1, kBlock, f) == kBlock) benchmark::DoNotOptimize(buf.data());
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Anchor_Fread64K);

void BM_VfsMemoryRead64K(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count.
  static const std::string data = MakeData(kFileSize);
  std::vector<char> buf(kBlock);
  qz::MemoryFileName name;
  qz::MakeMemoryFileName(&name, data.data(), static_cast<std::uint32_t>(data.size()));
  for (auto _ : state) {
    // The struct itself is passed where a path is expected, so it is kept alive, along with the
    // data, until the loop is over.
    qz::VfsHandle* h = qz::VfsOpen(reinterpret_cast<const char*>(&name), qz::FILEMODE_READ, nullptr);
    while (qz::VfsRead(h, buf.data(), kBlock) == static_cast<std::int64_t>(kBlock))
      benchmark::DoNotOptimize(buf.data());
    qz::VfsClose(h);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_VfsMemoryRead64K);

void BM_Anchor_Memcpy64K(benchmark::State& state) {
  static const std::string data = MakeData(kFileSize);
  std::vector<char> buf(kBlock);
  for (auto _ : state) {
    // Copies whole blocks only; the size is an exact multiple of the block, so no tail is left
    // out.
    for (std::size_t at = 0; at + kBlock <= data.size(); at += kBlock) {
      std::memcpy(buf.data(), data.data() + at, kBlock);
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Anchor_Memcpy64K);

void BM_VfsGetc(benchmark::State& state) {
  TestFile();
  for (auto _ : state) {
    qz::VfsHandle* h = qz::VfsOpen(TestFile().c_str(), qz::FILEMODE_READ, nullptr);
    // The sum gives the loop a result to keep. It cannot wrap, as 16,777,216 bytes of at most 255
    // add up to less than 2^32.
    unsigned sum = 0;
    int c;
    while ((c = qz::VfsGetc(h)) != -1) sum += static_cast<unsigned>(c);
    benchmark::DoNotOptimize(sum);
    qz::VfsClose(h);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_VfsGetc);

void BM_Anchor_GetcUnlocked(benchmark::State& state) {
  TestFile();
  for (auto _ : state) {
    FILE* f = std::fopen(TestFile().c_str(), "rb");
    unsigned sum = 0;
    // An int, so that a 0xFF byte, which the random data contains, stays distinct from EOF.
    int c;
    while ((c = getc_unlocked(f)) != EOF) sum += static_cast<unsigned>(c);
    benchmark::DoNotOptimize(sum);
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Anchor_GetcUnlocked);

struct Packed {
  std::string data = MakeData(4 << 20);
  std::string stream;
  std::string file;
  Packed() {
    // compressBound gives the worst-case size for the buffer; compress2 then overwrites it with
    // the real length, to which the string is cut.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
    z.resize(size);
    stream = z;
    // The length of 8 is given explicitly, as the string would otherwise stop at the first zero
    // byte. The bare stream is kept apart for zlib, which does not know this header.
    file = std::string("QZPK\0\0\0\0", 8) + z;
  }
};
const Packed& PackedData() {
  static Packed p;
  return p;
}

void BM_InflateWithMagic(benchmark::State& state) {
  const Packed& p = PackedData();
  std::vector<char> out(p.data.size());
  qz::MemoryFileName name;
  qz::MakeMemoryFileName(&name, p.file.data(), static_cast<std::uint32_t>(p.file.size()));
  for (auto _ : state) {
    std::int64_t n = 0;
    if (qz::InflateWithMagic("QZPK", reinterpret_cast<const char*>(&name), nullptr, 0, nullptr, &n,
                             out.data(), out.size()) != 0)
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Counts unpacked bytes, as the zlib counterpart does, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.data.size()));
}
BENCHMARK(BM_InflateWithMagic);

void BM_Anchor_ZlibUncompress(benchmark::State& state) {
  const Packed& p = PackedData();
  std::vector<char> out(p.data.size());
  for (auto _ : state) {
    // Set again in every pass, because uncompress reads it as the buffer's capacity and overwrites
    // it with the length produced.
    uLongf n = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(p.stream.data()),
                   static_cast<uLong>(p.stream.size())) != Z_OK)
      state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.data.size()));
}
BENCHMARK(BM_Anchor_ZlibUncompress);

}  // namespace
