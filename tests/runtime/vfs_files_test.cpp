/*
 * Runs the file layer's built-in side: bytes in memory, string files found through a resolver,
 * chunks inside a container file, and plain files and folders of the system. Most tests open a
 * handle by name, move it with reads, writes and seeks, and compare the bytes and the position
 * returned with values worked out by hand. A seek returns the old position, so the expected values
 * depend on the calls before them. Whole-file copy and load, checksums, locks, scans and
 * attributes follow. The string file resolver, the program path and the error detail are shared by
 * the process, so tests set or clear them around their use.
 */
#include "runtime/vfs.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"

#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <zlib.h>

namespace qz {
namespace {

using testsupport::RandomBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The buffer is smaller than most contents read here, so one file takes several reads: "PAYLOAD"
// comes as 5 and 2 bytes. A result of 0 or below ends the loop.
std::string ReadAll(VfsHandle* h) {
  std::string out;
  char buf[5];
  for (;;) {
    std::int64_t n = VfsRead(h, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// ---- memory files ----

TEST(VfsMemory, DescriptorRefusesWritesAndReadsToItsSize) {
  const char data[] = "memory!";
  MemoryFileName name;
  MakeMemoryFileName(&name, data, 7);
  // The address of the descriptor itself serves as the file name, so the descriptor has to be
  // alive when VfsOpen is called.
  const char* n = reinterpret_cast<const char*>(&name);
  EXPECT_EQ(VfsOpen(n, FILEMODE_WRITE, nullptr), nullptr);
  EXPECT_EQ(VfsOpen(n, FILEMODE_READWRITE, nullptr), nullptr);
  VfsHandle* h = VfsOpen(n, FILEMODE_READ, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(VfsGetSize(h), 7);
  // The handle is open for reading only, so the write stores nothing and reports 0 bytes.
  EXPECT_EQ(VfsWrite(h, "x", 1), 0);
  char buf[16];
  ASSERT_EQ(VfsRead(h, buf, 6), 6);
  EXPECT_EQ(std::string(buf, 6), "memory");
  // After 6 of 7 bytes the end is not reached. It is reported right after the seventh is read,
  // before any read fails.
  EXPECT_FALSE(VfsEof(h));
  EXPECT_EQ(VfsGetc(h), '!');
  EXPECT_TRUE(VfsEof(h));
  EXPECT_EQ(VfsGetc(h), -1);
  EXPECT_EQ(VfsRead(h, buf, sizeof buf), 0);
  FileInfoBlock block;
  EXPECT_EQ(VfsExamine(h, &block), 1);
  EXPECT_EQ(block.size, 7);
  EXPECT_STREQ(block.name, "Unnamed");
  EXPECT_EQ(VfsFlush(h), 1);
  EXPECT_EQ(VfsAdapterName(h), nullptr);
  EXPECT_EQ(VfsClose(h), 1);
}

TEST(VfsMemory, OnlyALiveDescriptorIsAMemoryFile) {
  // The same bytes made elsewhere (a script's string, a name in an applet
  // file) would hand the file layer any pointer: they name no file.
  const char data[] = "memory!";
  // Lays out the text, a data pointer and a size by hand. VfsOpen must turn it down, because the
  // descriptor was not set up by MakeMemoryFileName.
  struct {
    char name[10];
    const void* data;
    std::uint32_t size;
  } forged{":::memory", data, 7};
  EXPECT_EQ(VfsOpen(forged.name, FILEMODE_READ, nullptr), nullptr);
  EXPECT_EQ(VfsOpen(":::memory", FILEMODE_READ, nullptr), nullptr);
  // The optional lets the test end the descriptor's life at a chosen point while the handle is
  // still open.
  std::optional<MemoryFileName> name;
  name.emplace();
  MakeMemoryFileName(&*name, data, 7);
  const char* text = name->name;
  VfsHandle* h = VfsOpen(text, FILEMODE_READ, nullptr);
  ASSERT_NE(h, nullptr);
  name.reset();
  // The handle keeps reading; the gone descriptor's text opens nothing.
  EXPECT_EQ(ReadAll(h), "memory!");
  EXPECT_EQ(VfsClose(h), 1);
  EXPECT_EQ(VfsOpen(text, FILEMODE_READ, nullptr), nullptr);
}

TEST(VfsMemory, SeeksReturnTheOldPositionAndClampAtBothEnds) {
  const char data[] = "0123456789";
  MemoryFileName name;
  MakeMemoryFileName(&name, data, 10);
  VfsHandle* h = VfsOpen(reinterpret_cast<const char*>(&name), FILEMODE_READ, nullptr);
  ASSERT_NE(h, nullptr);
  // The rows build on each other, since the byte read after each seek moves the position too. Row
  // one goes to 4 and reads on to 5, so row two returns 5, stops at 10 and reads nothing. Row
  // three then returns 10, goes to 7 and leaves the position at 8.
  struct Step {
    std::int64_t offset;
    int mode;
    std::int64_t old;
    int next;  // byte read after the seek, -1 at the end
  } steps[] = {
      {4, SEEK_FROM_START, 0, '4'},      {100, SEEK_FROM_START, 5, -1}, {-3, SEEK_FROM_END, 10, '7'},
      {-100, SEEK_FROM_CURRENT, 8, '0'}, {-1, SEEK_FROM_START, 1, '0'}, {5, SEEK_FROM_END, 1, -1},
      {-20, SEEK_FROM_END, 10, '0'},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(VfsSeek(h, s.offset, s.mode), s.old) << s.offset << "/" << s.mode;
    EXPECT_EQ(VfsGetc(h), s.next) << s.offset << "/" << s.mode;
  }
  VfsClose(h);
}

// String files of the dos library are reached through ":::chunkS" names.
std::map<int, VfsMemFile*> g_stringFiles;
// Returns the file object itself, not its bytes. An unknown reference gives null, and size may be
// null when the caller does not want it.
void* ResolveStringFile(int reference, std::uint64_t* size) {
  auto it = g_stringFiles.find(reference);
  if (it == g_stringFiles.end()) return nullptr;
  if (size) *size = static_cast<std::uint64_t>(it->second->used);
  return it->second;
}

TEST(VfsMemory, WritableMemoryFileGrowsInSteps) {
  // Starts with no buffer at all: the first write has to allocate one.
  VfsMemFile empty{};
  empty.writable = 1;
  VfsMemFile fixed{};
  const char text[] = "fixed";
  // The cast only fits the field's type. writable stays 0, so the file layer must not write to the
  // literal.
  fixed.data = reinterpret_cast<unsigned char*>(const_cast<char*>(text));
  fixed.used = fixed.allocated = 5;
  g_stringFiles = {{7, &empty}, {8, &fixed}};
  SetStringFileResolver(ResolveStringFile);

  // The number after the S is the reference handed to the resolver, here 7, which stands for the
  // empty file.
  VfsHandle* h = VfsOpen(":::chunkS7:0*notes.txt?unused", FILEMODE_READWRITE, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(VfsPutc(h, 'A'), 'A');
  EXPECT_EQ(empty.allocated, 0x10000);
  EXPECT_EQ(empty.used, 1);
  std::string big(0x10000, 'b');
  // One byte is already used, so 0x10000 more make 0x10001. That is one too many for the first
  // step, and the buffer grows to 0x20000.
  EXPECT_EQ(VfsWrite(h, big.data(), static_cast<std::int64_t>(big.size())), 0x10000);
  EXPECT_EQ(empty.allocated, 0x20000);
  EXPECT_EQ(empty.used, 0x10001);
  EXPECT_EQ(VfsSeek(h, 0, SEEK_FROM_START), 0x10001);
  EXPECT_EQ(VfsGetc(h), 'A');
  VfsClose(h);

  EXPECT_EQ(VfsOpen(":::chunkS8:5*f?unused", FILEMODE_WRITE, nullptr), nullptr);
  h = VfsOpen(":::chunkS8:5*f?unused", FILEMODE_READ, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ReadAll(h), "fixed");
  VfsClose(h);
  // Neither 9 nor -1 is in the map, so the resolver returns null and the open fails.
  EXPECT_EQ(VfsOpen(":::chunkS9:5*f?unused", FILEMODE_READ, nullptr), nullptr);
  EXPECT_EQ(VfsOpen(":::chunkS-1:5*f?unused", FILEMODE_READ, nullptr), nullptr);

  SetStringFileResolver(nullptr);
  g_stringFiles.clear();
  // Closing the handle does not release the buffer. It belongs to the VfsMemFile, so the test
  // frees it.
  MemFree(empty.data);
}

TEST(VfsMemory, ByteOrderReadsFillMissingBytesWithOnes) {
  const unsigned char data[] = {0x12, 0x34, 0x56, 0x78, 0xFE, 0xDC, 0xAB};
  MemoryFileName name;
  MakeMemoryFileName(&name, data, sizeof data);
  VfsHandle* h = VfsOpen(reinterpret_cast<const char*>(&name), FILEMODE_READ, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(VfsReadLongBE(h), 0x12345678);
  // The bytes FE DC are read with the low one first, which gives 0xDCFE.
  EXPECT_EQ(VfsReadWordLE(h), static_cast<std::int16_t>(0xDCFE));
  // One byte left: the missing ones read as 0xFF.
  EXPECT_EQ(static_cast<std::uint32_t>(VfsReadLongBE(h)), 0xABFFFFFFu);
  EXPECT_TRUE(VfsEof(h));
  // Back to the start to read the same bytes in the other order: 12 34 56 78 now gives 0x78563412.
  VfsSeek(h, 0, SEEK_FROM_START);
  EXPECT_EQ(static_cast<std::uint32_t>(VfsReadLongLE(h)), 0x78563412u);
  EXPECT_EQ(VfsReadUWordBE(h), 0xFEDC);
  // Only AB is left, so the low byte is filled with FF.
  EXPECT_EQ(VfsReadWordBE(h), static_cast<std::int16_t>(0xABFF));
  VfsClose(h);

  TempDir dir;
  std::string path = dir / "o.bin";
  h = VfsOpen(path.c_str(), FILEMODE_WRITE, nullptr);
  ASSERT_NE(h, nullptr);
  VfsWriteLongBE(h, 0x01020304);
  VfsWriteLongLE(h, 0x01020304);
  VfsWriteWordBE(h, 0xA1B2);
  VfsWriteWordLE(h, 0xA1B2);
  VfsWriteString(h, "ok");
  VfsClose(h);
  // Two longs, two words and two characters make 4 + 4 + 2 + 2 + 2 = 14 bytes. The string adds no
  // terminator or length of its own.
  EXPECT_EQ(ReadFile(path), std::string("\x01\x02\x03\x04\x04\x03\x02\x01\xA1\xB2\xB2\xA1ok", 14));
}

// ---- linked chunks and OS files ----

TEST(VfsFiles, ChunkReadsStayInsideTheChunk) {
  TempDir dir;
  std::string container = dir / "applet.qza";
  // The explicit length keeps the zero byte inside the string. "QZA", the zero and "header" take
  // 10 bytes, so the payload fills bytes 10 to 16 and the trailer follows.
  WriteFile(container, std::string("QZA\0headerPAYLOADtrailer", 24));
  // The name holds the offset, the size, the file's own name after the star and the container's
  // path after the question mark.
  std::string name = ":::chunk10:7*pics/p.png?" + container;
  VfsHandle* h = VfsOpen(name.c_str(), FILEMODE_READ | FILEMODE_ADAPTERS, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(VfsGetSize(h), 7);
  EXPECT_EQ(ReadAll(h), "PAYLOAD");
  EXPECT_TRUE(VfsEof(h));
  // Positions count from the start of the chunk: the seek returns 7 and stops at 0, not somewhere
  // in the header.
  EXPECT_EQ(VfsSeek(h, -100, SEEK_FROM_CURRENT), 7);
  EXPECT_EQ(VfsGetc(h), 'P');
  // Stops at 7, the end of the chunk, so the next read gives -1 although the trailer's bytes
  // follow in the container.
  EXPECT_EQ(VfsSeek(h, 100, SEEK_FROM_CURRENT), 1);
  EXPECT_EQ(VfsGetc(h), -1);
  VfsClose(h);
  // A lock on a linked file examines as a file of the chunk's size and
  // cannot be scanned.
  VfsPathLock* lock = VfsLock(name.c_str(), VFSLOCK_READ, nullptr);
  ASSERT_NE(lock, nullptr);
  FileInfoBlock block;
  EXPECT_EQ(VfsExamineLock(lock, &block), 0);
  EXPECT_EQ(block.kind, 0);
  EXPECT_EQ(block.size, 7);
  EXPECT_EQ(VfsStartScan(lock, nullptr), ERR_NOTADIR);
  char full[1024];
  EXPECT_EQ(VfsNameFromLock(lock, full, sizeof full), 1);
  // Only the last part of the path is compared, so the test does not fix what stands before it.
  EXPECT_EQ(std::string(full).substr(std::string(full).rfind('/')), "/p.png");
  VfsUnlock(lock);
}

TEST(VfsFiles, ProgdirAndReadWriteOpening) {
  TempDir dir;
  mkdir((dir / "sub").c_str(), 0755);
  WriteFile(dir / "sub/x.txt", "from PROGDIR");
  // PROGDIR: stands for the folder of this path. The last part, "player", is dropped, and no such
  // file has to exist.
  SetProgramPath((dir / "player").c_str());
  VfsHandle* h = VfsOpen("PROGDIR:sub/x.txt", FILEMODE_READ, nullptr);
  // Cleared before the assertion, which would otherwise leave the path set for later tests when it
  // fails.
  SetProgramPath(nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ReadAll(h), "from PROGDIR");
  VfsClose(h);

  std::string fresh = dir / "fresh.dat";
  h = VfsOpen(fresh.c_str(), FILEMODE_READWRITE, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(VfsGetSize(h), 0);
  VfsClose(h);
  EXPECT_EQ(ReadFile(fresh), "");
  WriteFile(fresh, "precious");
  // Opening for reading and writing creates a missing file, as above, but keeps the content of an
  // existing one and starts at position 0.
  h = VfsOpen(fresh.c_str(), FILEMODE_READWRITE, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(VfsSeek(h, 0, SEEK_FROM_END), 0);
  VfsWriteString(h, "+");
  VfsClose(h);
  EXPECT_EQ(ReadFile(fresh), "precious+");

  // Byte reads, writes and reads again share one position.
  h = VfsOpen(fresh.c_str(), FILEMODE_READWRITE, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(VfsGetc(h), 'p');
  EXPECT_EQ(VfsGetc(h), 'r');
  // The two reads left the position at 2, so XY replaces "ec" and the next byte read is the 'i' at
  // 4.
  EXPECT_EQ(VfsWriteString(h, "XY"), 2);
  EXPECT_EQ(VfsGetc(h), 'i');
  // Returns 5. The R then replaces the 'r' at 1, and the read after it finds the X at 2.
  EXPECT_EQ(VfsSeek(h, 1, SEEK_FROM_START), 5);
  EXPECT_EQ(VfsPutc(h, 'R'), 'R');
  EXPECT_EQ(VfsGetc(h), 'X');
  VfsClose(h);
  EXPECT_EQ(ReadFile(fresh), "pRXYious+");

  // A loader list that does not admit the built-in files opens nothing.
  EXPECT_EQ(VfsOpen(fresh.c_str(), FILEMODE_READ | FILEMODE_ADAPTERS, "someplugin"), nullptr);
  // One matching entry in the list is enough, and the built-in files are admitted in capitals too.
  h = VfsOpen(fresh.c_str(), FILEMODE_READ | FILEMODE_ADAPTERS, "someplugin|INBUILT");
  ASSERT_NE(h, nullptr);
  VfsClose(h);
}

TEST(VfsChecksum, Crc32MatchesZlib) {
  // The table is filled before the first checksum is taken.
  InitCrc32Table();
  EXPECT_EQ(Crc32Buffer("abc", 3), 0x352441C2u);
  EXPECT_EQ(Crc32Buffer("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Buffer("abc", 0), 0u);
  // A negative length counts as empty and must not be turned into a huge unsigned one.
  EXPECT_EQ(Crc32Buffer("abc", -1), 0u);
  std::string data = RandomBytes(1 << 20, 42);
  EXPECT_EQ(Crc32Buffer(data.data(), static_cast<std::int64_t>(data.size())),
            crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The parameter is the size of the file in bytes.
class VfsWholeFile : public ::testing::TestWithParam<std::size_t> {};

TEST_P(VfsWholeFile, CopyAndLoadAreByteIdentical) {
  TempDir dir;
  std::string src = dir / "src.bin";
  std::string dst = dir / "dst.bin";
  std::string data = RandomBytes(GetParam(), static_cast<unsigned>(GetParam()));
  WriteFile(src, data);
  ASSERT_EQ(VfsCopyFile(src.c_str(), nullptr, dst.c_str(), nullptr), 0);
  EXPECT_TRUE(ReadFile(dst) == data);

  void* buffer = nullptr;
  // Starts at -1 so that even for an empty file the 0 has to come from the call.
  std::int64_t size = -1;
  ASSERT_EQ(VfsLoadFile(src.c_str(), nullptr, nullptr, 0, &buffer, &size, true, 8), 0);
  ASSERT_EQ(size, static_cast<std::int64_t>(data.size()));
  if (!data.empty()) {
    EXPECT_EQ(std::memcmp(buffer, data.data(), data.size()), 0);
  }
  MemFree(buffer);

  // With an open source handle the copy starts from the beginning anyway,
  // and the load starts at the given offset.
  VfsHandle* h = VfsOpen(src.c_str(), FILEMODE_READ, nullptr);
  ASSERT_NE(h, nullptr);
  VfsSeek(h, static_cast<std::int64_t>(data.size() / 2), SEEK_FROM_START);
  ASSERT_EQ(VfsCopyFile(nullptr, nullptr, dst.c_str(), h), 0);
  EXPECT_TRUE(ReadFile(dst) == data);
  // Rounded down: for 16385 bytes half is 8192, and the load has to return the remaining 8193.
  std::int64_t half = static_cast<std::int64_t>(data.size() / 2);
  ASSERT_EQ(VfsLoadFile(nullptr, nullptr, h, half, &buffer, &size, false, 0), 0);
  ASSERT_EQ(size, static_cast<std::int64_t>(data.size()) - half);
  if (size > 0) {
    EXPECT_EQ(std::memcmp(buffer, data.data() + half, static_cast<std::size_t>(size)), 0);
  }
  MemFree(buffer);
  // Neither the copy nor the load closes a handle it was given, so the caller does.
  VfsClose(h);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VfsWholeFile, ::testing::Values(0, 16384, 16385, 1 << 20));

TEST(VfsFiles, WholeFileErrorsNameTheFile) {
  TempDir dir;
  // Clears what earlier tests left, so that the detail checked below comes from this call.
  SetErrorDetail(nullptr);
  std::string missing = dir / "missing";
  EXPECT_EQ(VfsCopyFile(missing.c_str(), nullptr, (dir / "t").c_str(), nullptr), ERR_READFILE);
  EXPECT_STREQ(GetErrorDetail(), missing.c_str());
  std::string src = dir / "s";
  WriteFile(src, "0123456789");
  // The parent folders do not exist, so the target cannot be created. The error detail has to name
  // the target and not the source, which could be read.
  std::string badTarget = dir / "no/such/folder/t";
  EXPECT_EQ(VfsCopyFile(src.c_str(), nullptr, badTarget.c_str(), nullptr), ERR_WRITEFILE);
  EXPECT_STREQ(GetErrorDetail(), badTarget.c_str());
  // A non-null start value, so that the null checked below proves the failing call cleared it.
  void* buffer = reinterpret_cast<void*>(1);
  std::int64_t size = 5;
  EXPECT_EQ(VfsLoadFile(missing.c_str(), nullptr, nullptr, 0, &buffer, &size, false, 0), ERR_READFILE);
  EXPECT_EQ(buffer, nullptr);
  // Spare bytes whose sum with the size does not fit are refused, not wrapped.
  EXPECT_EQ(VfsLoadFile(src.c_str(), nullptr, nullptr, 0, &buffer, &size, false,
                        std::numeric_limits<std::size_t>::max() - 4),
            ERR_MEM);
  EXPECT_EQ(buffer, nullptr);
}

TEST(VfsFiles, DirectoryScanAndAttributes) {
  TempDir dir;
  mkdir((dir / "d").c_str(), 0755);
  WriteFile(dir / "f.txt", "12345");
  VfsPathLock* lock = VfsLock(dir.path().c_str(), VFSLOCK_READ | VFSLOCK_DIRADAPTERS, nullptr);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(VfsLockAdapterName(lock), nullptr);
  ASSERT_EQ(VfsStartScan(lock, nullptr), 0);
  // A map, because the system lists a folder in no fixed order. The exact comparison also shows
  // that "." and ".." are left out.
  std::map<std::string, int> seen;
  const char* name;
  int isDir;
  while (VfsNextEntry(lock, &name, &isDir, nullptr)) seen[name] = isDir;
  EXPECT_EQ(seen, (std::map<std::string, int>{{"d", 1}, {"f.txt", 0}}));
  VfsUnlock(lock);

  SetErrorDetail(nullptr);
  std::string file = dir / "f.txt";
  lock = VfsLock(file.c_str(), VFSLOCK_READ, nullptr);
  ASSERT_NE(lock, nullptr);
  // Locking a plain file works. Only the scan is refused, and it leaves the file's name as the
  // error detail.
  EXPECT_EQ(VfsStartScan(lock, nullptr), ERR_NOTADIR);
  EXPECT_STREQ(GetErrorDetail(), file.c_str());
  VfsUnlock(lock);

  FileAttributes attrs;
  ASSERT_EQ(VfsGetAttributes(file.c_str(), &attrs, true), 1);
  EXPECT_EQ(attrs.kind, 0);
  EXPECT_EQ(attrs.size, 5);
  ASSERT_EQ(VfsGetAttributes((dir / "d").c_str(), &attrs, false), 1);
  EXPECT_EQ(attrs.kind, 1);
  EXPECT_TRUE(attrs.flags & PROT_DIRECTORY);
  EXPECT_EQ(VfsGetAttributes((dir / "none").c_str(), &attrs, false), 0);
  EXPECT_TRUE(IsAbsolutePath("/a"));
  EXPECT_FALSE(IsAbsolutePath("a/b"));
}

TEST(VfsFiles, DefaultFileInfo) {
  FileInfoBlock block;
  InitFileInfo(&block, 1, 99);
  EXPECT_EQ(block.kind, 1);
  EXPECT_EQ(block.size, 99);
  EXPECT_EQ(block.flags, 15u);
  EXPECT_STREQ(block.name, "");
  // The default time is a fixed local time, so it is taken apart with localtime_r. The check then
  // holds in whatever time zone the test runs.
  time_t t = static_cast<time_t>(block.times[0]);
  struct tm tmv;
  localtime_r(&t, &tmv);
  EXPECT_EQ(tmv.tm_year, 102);
  // tm_mon counts from 0, so 10 is the eleventh month, and tm_year counts from 1900.
  EXPECT_EQ(tmv.tm_mon, 10);
  EXPECT_EQ(tmv.tm_mday, 4);
  EXPECT_EQ(tmv.tm_hour, 10);
  EXPECT_EQ(tmv.tm_min, 30);
  EXPECT_EQ(block.times[1], block.times[0]);
  EXPECT_EQ(block.times[2], block.times[0]);
}

}  // namespace
}  // namespace qz
