// The dos library's hot paths beside their anchors: packing and unpacking
// against zlib's compress2/uncompress of the same bytes (unpacking also
// against the same file-to-file work done with stdio and inflate), ReadLine
// against getline, ReadBytes against fread, the CRC32 command against zlib's
// crc32 (in memory, and over the file read with fread), MD5 against md5sum,
// CopyFile against cp and a recursive DeleteFile against rm -r.
// QZ_DOS_BENCH_MB sets the data size (default 16 MiB) and
// QZ_DOS_BENCH_FILES the number of files deleted (default 2000).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/md5.h"
#include "libs/dos/dos.h"
#include "libs/dos/dos_manage.h"
#include "runtime/packed_data.h"
#include "runtime/runtime_lists.h"

// Times the dos library on one shared scratch file and runs a reference for each operation over
// the same bytes or an equal tree. The first benchmark to ask for the scratch data builds the
// folder, the file, its in-memory copy and the script state; later ones reuse them, and the folder
// is removed when the static object is destroyed. Some references are calls made in this process,
// others are programs started and waited for. Byte rates count the unpacked size, so packing and
// unpacking figures compare directly.
extern char** environ;

namespace {

using namespace qz;

std::size_t DataBytes() {
  const char* mb = std::getenv("QZ_DOS_BENCH_MB");
  // Widened before the shift: 16 gives 16777216 bytes, and 4096 gives 4294967296 in a 64-bit
  // size_t, which a 32-bit int could not hold.
  return static_cast<std::size_t>(mb ? std::atoi(mb) : 16) << 20;
}

// Text that atoi cannot read counts as 0, which leaves MakeTree with an empty root folder.
int FileCount() {
  const char* n = std::getenv("QZ_DOS_BENCH_FILES");
  return n ? std::atoi(n) : 2000;
}

// A scratch folder with one file of text-like data (compressible, with
// lines) and the same bytes in memory.
struct Scratch {
  std::string dir;
  // The in-memory references read this directly, and its size is the byte count behind the rates.
  std::string data;
  std::string file;
  // Used by Command for the crc32 and md5 benchmarks; the others call the library's C++ functions
  // without it.
  VmState* L = nullptr;
  Scratch() {
    // A writable array, since mkdtemp puts the chosen name over the X characters in place.
    char tmpl[] = "/tmp/qzdosbench.XXXXXX";
    dir = mkdtemp(tmpl);
    // The fixed seed, with plain remainders instead of a library distribution, gives the same text
    // on each run, so results for one size stay comparable.
    std::mt19937 gen(1);
    data.reserve(DataBytes());
    while (data.size() < DataBytes()) {
      // 3 to 14 words a line, each word0 to word4999 and a space.
      const int words = 3 + static_cast<int>(gen() % 12);
      for (int w = 0; w < words; ++w) data += "word" + std::to_string(gen() % 5000) + ' ';
      data += '\n';
    }
    // The last line can run past the target; the cut makes the size exact, and may leave the file
    // ending in mid-line without a newline.
    data.resize(DataBytes());
    file = dir + "/data.txt";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    InstallRuntimeHost();
    L = VmOpen();
    OpenLibrary(L, kDosLibrary);
  }
  // The library is released while its state is still open. The folder goes with whatever the
  // benchmarks left in it, and the error_code overload keeps a failed removal from throwing out of
  // the destructor.
  ~Scratch() {
    FreeLibrary(L, kDosLibrary);
    VmClose(L);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Built on first use and not at registration. The benchmarks call this ahead of their loops, so
// the set-up is not timed.
Scratch& Shared() {
  static Scratch s;
  return s;
}

// Runs a program to its end and returns its exit code, or -1 if it could not be started or was
// ended by a signal. The caller's time therefore includes process start and exit as well as the
// work itself.
int Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the call; the cast is there because
  // posix_spawnp takes char* entries.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 goes to /dev/null, so md5sum's output does not mix with the benchmark report;
  // error output is still inherited.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The p variant searches PATH, so a bare name such as "cp" is enough.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  return rc == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Calls a dos command by name with one string argument.
void Command(VmState* L, const char* name, const std::string& arg) {
  // Clears what the previous call left, so the stack does not grow with the iterations.
  VmSetTop(L, 0);
  VmPushString(L, name);
  // Swaps the name on the stack for the global of that name, which puts the function just below
  // its argument for VmPCall.
  VmGetTable(L, VM_GLOBALSINDEX);
  VmPushString(L, arg.c_str());
  VmPCall(L, 1, 1, 0);
  benchmark::DoNotOptimize(VmToNumber(L, -1));
}

// Both factors are widened before multiplying, as many passes over a large file soon exceed 32
// bits.
void SetBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void BM_CompressFile(benchmark::State& state) {
  Scratch& s = Shared();
  const std::string packed = s.dir + "/packed";
  for (auto _ : state) {
    std::int64_t size = 0;
    PackFile("QZPK", s.file.c_str(), packed.c_str(), nullptr, &size);
    benchmark::DoNotOptimize(size);
  }
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_CompressFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibCompress2(benchmark::State& state) {
  Scratch& s = Shared();
  // compressBound is the worst case for this input, so compress2 cannot run out of room. Allocated
  // once, outside the timing.
  std::vector<Bytef> out(compressBound(static_cast<uLong>(s.data.size())));
  for (auto _ : state) {
    // In and out: the capacity going in, the compressed length coming back. It has to be reset for
    // each pass.
    uLongf size = static_cast<uLongf>(out.size());
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(s.data.data()),
              static_cast<uLong>(s.data.size()), Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(size);
  }
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_ZlibCompress2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecompressFile(benchmark::State& state) {
  Scratch& s = Shared();
  const std::string packed = s.dir + "/packed_d";
  const std::string plain = s.dir + "/plain_d";
  std::int64_t size = 0;
  // Packed once ahead of the loop, so just the unpacking is timed.
  PackFile("QZPK", s.file.c_str(), packed.c_str(), nullptr, &size);
  for (auto _ : state) {
    std::int64_t unpacked = 0;
    InflateWithMagic("QZPK", packed.c_str(), nullptr, 0, plain.c_str(), &unpacked, nullptr, 0);
    benchmark::DoNotOptimize(unpacked);
  }
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_DecompressFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibUncompress(benchmark::State& state) {
  Scratch& s = Shared();
  std::vector<Bytef> packed(compressBound(static_cast<uLong>(s.data.size())));
  // Holds the real compressed length after compress2, which uncompress needs; the vector itself is
  // larger.
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(s.data.data()),
            static_cast<uLong>(s.data.size()), Z_DEFAULT_COMPRESSION);
  std::vector<Bytef> out(s.data.size());
  for (auto _ : state) {
    // Overwritten with the unpacked length, so the capacity is set again each pass.
    uLongf size = static_cast<uLongf>(out.size());
    uncompress(out.data(), &size, packed.data(), packedSize);
    benchmark::DoNotOptimize(size);
  }
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work as DecompressFile done with stdio and zlib alone: the packed
// file read in 64 KiB blocks past its 8-byte head, inflated into 1 MiB
// blocks and written to a file.
void BM_FreadInflateFwrite(benchmark::State& state) {
  Scratch& s = Shared();
  const std::string packed = s.dir + "/packed_z";
  const std::string plain = s.dir + "/plain_z";
  std::int64_t size = 0;
  PackFile("QZPK", s.file.c_str(), packed.c_str(), nullptr, &size);
  std::vector<Bytef> in(65536);
  std::vector<Bytef> out(1 << 20);
  for (auto _ : state) {
    std::FILE* src = std::fopen(packed.c_str(), "rb");
    std::FILE* dst = std::fopen(plain.c_str(), "wb");
    // inflateInit expects a zlib header in the first bytes it is fed, so the head must be skipped.
    std::fseek(src, 8, SEEK_SET);
    // Zeroed fields select zlib's default allocator and say that no input is present yet, which
    // inflateInit reads.
    z_stream zs{};
    inflateInit(&zs);
    std::size_t written = 0;
    int rc = Z_OK;
    // Ends with the zlib stream, or through the break when the file has no more bytes.
    while (rc != Z_STREAM_END) {
      const std::size_t got = std::fread(in.data(), 1, in.size(), src);
      if (got == 0) break;
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(got);
      // A full output block may mean that more output is pending for the same input, so inflate
      // runs again before the next read. Input that expands to 2.5 MiB takes three rounds, writing
      // 1, 1 and 0.5 MiB. If the output ended exactly at a block's edge, the extra call yields
      // nothing and returns Z_BUF_ERROR, which leaves this loop but not the outer one.
      do {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t have = out.size() - zs.avail_out;
        written += std::fwrite(out.data(), 1, have, dst);
      } while (zs.avail_out == 0 && rc == Z_OK);
    }
    inflateEnd(&zs);
    std::fclose(dst);
    std::fclose(src);
    benchmark::DoNotOptimize(written);
  }
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_FreadInflateFwrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadLine(benchmark::State& state) {
  Scratch& s = Shared();
  for (auto _ : state) {
    DosFile* file = nullptr;
    // Opened and closed under id 1 within the pass, so the next pass can take the same id again.
    OpenDosFile({1, nullptr}, s.file.c_str(), MODE_READ, nullptr, &file);
    std::string line;
    std::size_t lines = 0;
    while (!DosEof(file) && DosReadLine(file, &line) == 0) ++lines;
    CloseDosFile({1, nullptr});
    benchmark::DoNotOptimize(lines);
  }
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_ReadLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Getline(benchmark::State& state) {
  Scratch& s = Shared();
  for (auto _ : state) {
    std::FILE* f = std::fopen(s.file.c_str(), "rb");
    // With null and 0 getline allocates the buffer itself and grows it for longer lines; one
    // buffer serves the whole file and is freed after the last line.
    char* line = nullptr;
    std::size_t capacity = 0;
    std::size_t lines = 0;
    while (getline(&line, &capacity, f) >= 0) ++lines;
    std::free(line);
    std::fclose(f);
    benchmark::DoNotOptimize(lines);
  }
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_Getline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBytes(benchmark::State& state) {
  Scratch& s = Shared();
  for (auto _ : state) {
    DosFile* file = nullptr;
    OpenDosFile({1, nullptr}, s.file.c_str(), MODE_READ, nullptr, &file);
    std::string bytes;
    DosReadBytes(file, 0, false, &bytes);
    CloseDosFile({1, nullptr});
    benchmark::DoNotOptimize(bytes.data());
  }
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh buffer each time, as ReadBytes makes a new string for each call.
void BM_Fread(benchmark::State& state) {
  Scratch& s = Shared();
  for (auto _ : state) {
    std::string bytes;
    std::FILE* f = std::fopen(s.file.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    // resize fills the string with zeros before fread overwrites them, and that cost is part of
    // the time.
    bytes.resize(static_cast<std::size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
  }
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_Fread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CRC32Command(benchmark::State& state) {
  Scratch& s = Shared();
  // Goes through the script call, so looking up the global and passing the path are timed with the
  // checksum.
  for (auto _ : state) Command(s.L, "crc32", s.file);
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_CRC32Command)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibCrc32(benchmark::State& state) {
  Scratch& s = Shared();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        crc32(0, reinterpret_cast<const Bytef*>(s.data.data()), static_cast<uInt>(s.data.size())));
  }
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work as the CRC32 command with stdio and zlib alone: the file
// read in 64 KiB blocks, each fed to crc32.
void BM_FreadCrc32(benchmark::State& state) {
  Scratch& s = Shared();
  std::vector<Bytef> block(65536);
  for (auto _ : state) {
    std::FILE* f = std::fopen(s.file.c_str(), "rb");
    // With a null buffer crc32 returns its starting value; each block's result is then passed into
    // the next call, which gives the checksum of the whole file.
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), f)) > 0)
      crc = crc32(crc, block.data(), static_cast<uInt>(got));
    std::fclose(f);
    benchmark::DoNotOptimize(crc);
  }
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_FreadCrc32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MD5Command(benchmark::State& state) {
  Scratch& s = Shared();
  for (auto _ : state) Command(s.L, "md5", s.file);
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_MD5Command)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5sum(benchmark::State& state) {
  Scratch& s = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(Spawn({"md5sum", s.file}));
  SetBytes(state, s.data.size());
}
// Real time matters here: the work happens in a child process while this one just waits.
BENCHMARK(BM_Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyFile(benchmark::State& state) {
  Scratch& s = Shared();
  const std::string target = s.dir + "/copies";
  for (auto _ : state) benchmark::DoNotOptimize(CopyPath(s.file, target, "copy", FileOpOptions{}));
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cp(benchmark::State& state) {
  Scratch& s = Shared();
  const std::string target = s.dir + "/cp_copy";
  // From the second pass on, cp overwrites the file left by the first.
  for (auto _ : state) benchmark::DoNotOptimize(Spawn({"cp", s.file, target}));
  SetBytes(state, s.data.size());
}
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime();

// A tree of FileCount() small files in folders of 100.
std::string MakeTree(const std::string& root) {
  mkdir(root.c_str(), 0755);
  for (int i = 0; i < FileCount(); ++i) {
    // Whole division picks the folder: file 250 is d2/f250. The folder is made when its first file
    // comes up, at 0, 100, 200 and so on, so it exists before any file is opened in it.
    const std::string sub = root + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) mkdir(sub.c_str(), 0755);
    // The files stay empty, so deleting them measures directory work and not the freeing of data.
    const int fd = open((sub + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) close(fd);
  }
  return root;
}

void BM_DeleteFileTree(benchmark::State& state) {
  Scratch& s = Shared();
  for (auto _ : state) {
    // Each pass destroys the tree, so it is built anew with the clock stopped.
    state.PauseTiming();
    const std::string root = MakeTree(s.dir + "/tree");
    state.ResumeTiming();
    benchmark::DoNotOptimize(DeletePath(root, FileOpOptions{}));
  }
}
BENCHMARK(BM_DeleteFileTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RmR(benchmark::State& state) {
  Scratch& s = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    // Built by the same function as the tree for DeletePath, under its own root, so both sides
    // delete the same shape.
    const std::string root = MakeTree(s.dir + "/tree_rm");
    state.ResumeTiming();
    benchmark::DoNotOptimize(Spawn({"rm", "-r", root}));
  }
}
BENCHMARK(BM_RmR)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
