// File and directory adapters installed in-process the way the plug-in host
// installs a plug-in's: an info block with the bound operations, appended to
// the capability's loader list.
#include "runtime/vfs.h"

#include "loaders/loader_lists.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/catalog.h"

#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qz {
namespace {

// An adapter serving names that begin with "mem:" from a map.
struct FakeFs {
  // The keys carry the "mem:" prefix. Map nodes do not move when files are added, so an OpenFile
  // can keep a pointer to its content until the map is replaced.
  std::map<std::string, std::string> files;
  std::uint32_t fileFlags = 0;  // handed back through the flags tag
  bool unknownSize = false;     // FStat reports -1
  bool neverAtEnd = false;      // FEof never reports the end
  int opens = 0;
  int seeks = 0;
  std::vector<std::string> lastTags;  // which tags the last FOpen saw
  std::string lastName;
};
// The operations are plain functions without a context argument, so their state has to be global.
// Both installed adapters share it, and SetUp replaces it before each test.
FakeFs g_fs;

// The handle the adapter gives out. pos stays between 0 and the size of the data, which FRead and
// FWrite rely on.
struct OpenFile {
  std::string* data;
  std::int64_t pos;
};

// Returning null declines the name, and the file layer may then try whoever comes next. Mode 4
// needs an existing file, mode 1 empties the file, and every mode but 4 creates a missing one.
void* FOpen(const char* name, int mode, const AdapterTag* tags) {
  // Counted before the name is looked at, so opens tells how often the adapter was asked, not how
  // often it accepted.
  ++g_fs.opens;
  g_fs.lastName = name;
  g_fs.lastTags.clear();
  for (const AdapterTag* t = tags; t && t->tag != ADAPTERTAG_END; ++t) {
    g_fs.lastTags.push_back(std::to_string(t->tag));
    // The tag's value is the address of a 32-bit word, carried as an integer, through which the
    // flags travel back to the caller.
    if (t->tag == ADAPTERTAG_FLAGS_OUT) *reinterpret_cast<std::uint32_t*>(t->value) = g_fs.fileFlags;
  }
  std::string n = name;
  if (n.rfind("mem:", 0) != 0) return nullptr;
  auto it = g_fs.files.find(n);
  if (it == g_fs.files.end()) {
    if (mode == 4) return nullptr;
    it = g_fs.files.emplace(n, std::string()).first;
  }
  if (mode == 1) it->second.clear();
  return new OpenFile{&it->second, 0};
}
// The 7 is an unusual success value, so a test can tell that VfsClose hands on this result and not
// one of its own.
int FClose(void* f) {
  delete static_cast<OpenFile*>(f);
  return 7;
}
std::int64_t FRead(void* f, void* buffer, std::int64_t n) {
  auto* o = static_cast<OpenFile*>(f);
  std::int64_t left = static_cast<std::int64_t>(o->data->size()) - o->pos;
  // Cuts the request to what is left and never below zero: at position 10 of 13 bytes, a request
  // for 5 gives 3, and at the end it gives 0.
  n = std::max<std::int64_t>(0, std::min(n, left));
  std::memcpy(buffer, o->data->data() + o->pos, static_cast<std::size_t>(n));
  o->pos += n;
  return n;
}
int FGetC(void* f) {
  unsigned char c;
  // c is set only when one byte was read. Being unsigned, it gives 0 to 255, so a 0xFF byte cannot
  // be taken for the -1 of the end.
  return FRead(f, &c, 1) == 1 ? c : -1;
}
std::int64_t FWrite(void* f, const void* buffer, std::int64_t n) {
  auto* o = static_cast<OpenFile*>(f);
  // Overwrites in place and grows the string past its end: writing 4 bytes at position 3 of a
  // 5-byte file replaces 2 and leaves 7. A position beyond the size would throw, which the clamp
  // in FSeek prevents.
  o->data->replace(static_cast<std::size_t>(o->pos), static_cast<std::size_t>(n),
                   static_cast<const char*>(buffer), static_cast<std::size_t>(n));
  o->pos += n;
  return n;
}
int FPutC(void* f, int c) {
  char b = static_cast<char>(c);
  return FWrite(f, &b, 1) == 1 ? c & 0xFF : -1;
}
// Returns the position before the move, not the new one. Mode 1 counts from the start, 0 from the
// current position, anything else from the end. With 10 bytes and position 4, a move by 100 in
// mode 0 stops at 10 and returns 4.
std::int64_t FSeek(void* f, std::int64_t offset, int mode) {
  ++g_fs.seeks;
  auto* o = static_cast<OpenFile*>(f);
  std::int64_t old = o->pos;
  std::int64_t size = static_cast<std::int64_t>(o->data->size());
  std::int64_t target = mode == 1 ? offset : mode == 0 ? o->pos + offset : size + offset;
  o->pos = std::clamp<std::int64_t>(target, 0, size);
  return old;
}
int FFlush(void*) { return 1; }
// Reports the end as soon as the last byte has been read, without waiting for a read that fails.
int FEof(void* f) {
  if (g_fs.neverAtEnd) return 0;
  auto* o = static_cast<OpenFile*>(f);
  return o->pos >= static_cast<std::int64_t>(o->data->size());
}
int FStat(void* f, AdapterFileInfo* info, const AdapterTag*) {
  info->kind = 0;
  info->size = g_fs.unknownSize ? -1 : static_cast<std::int64_t>(static_cast<OpenFile*>(f)->data->size());
  std::strcpy(info->name, "adapted");
  return 1;
}
int Stat(const char* name, int, AdapterFileInfo* info, const AdapterTag*) {
  auto it = g_fs.files.find(name);
  if (it == g_fs.files.end()) return 0;
  info->kind = 0;
  info->size = static_cast<std::int64_t>(it->second.size());
  info->flags = 3;
  // Skips the four characters of "mem:". This stays inside the name because only names found in
  // the map get here, and each key starts with that prefix.
  std::strcpy(info->name, name + 4);
  return 1;
}

// A directory adapter listing "vdir:" folders.
struct DirState {
  int next = 0;
};
// Any name with the prefix counts as a folder, whatever follows it, and is listed with the same
// three entries.
void* OpenDir(const char* name, int, const AdapterTag*) {
  return std::strncmp(name, "vdir:", 5) == 0 ? new DirState : nullptr;
}
int CloseDir(void* d) {
  delete static_cast<DirState*>(d);
  return 1;
}
int NextDirEntry(void* d, AdapterFileInfo* info, const AdapterTag*) {
  auto* s = static_cast<DirState*>(d);
  static const struct {
    const char* name;
    int kind;
  } entries[] = {{"one.txt", 0}, {"folder", 1}, {"two.bin", 0}};
  // The 3 has to match the length of the table above. The 0 ends the scan, and next stays put, so
  // further calls return 0 as well.
  if (s->next >= 3) return 0;
  std::strcpy(info->name, entries[s->next].name);
  info->kind = entries[s->next].kind;
  ++s->next;
  return 1;
}

// Operations not set here stay null. Both adapters of the fixture get this same table, so what
// sets them apart is their name and the list they join.
FileAdapterOps FullOps() {
  FileAdapterOps ops{};
  ops.FOpen = FOpen;
  ops.FClose = FClose;
  ops.FRead = FRead;
  ops.FGetC = FGetC;
  ops.FWrite = FWrite;
  ops.FPutC = FPutC;
  ops.FSeek = FSeek;
  ops.FFlush = FFlush;
  ops.FEof = FEof;
  ops.FStat = FStat;
  ops.Stat = Stat;
  ops.OpenDir = OpenDir;
  ops.CloseDir = CloseDir;
  ops.NextDirEntry = NextDirEntry;
  return ops;
}

// Installs one file adapter and one directory adapter per test. The lists are given pointers to
// the members, so TearDown empties the lists while the members still exist.
class VfsAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fs = FakeFs{};
    g_fs.files["mem:hello"] = "hello adapter";
    adapter_.moduleName = "memfs";
    adapter_.fileAdapter = FullOps();
    dirAdapter_.moduleName = "vdirs";
    dirAdapter_.fileAdapter = FullOps();
    ASSERT_EQ(AppendToLoaderList(&adapter_, QZ_PLUGINCAPS_FILEADAPTER), 0);
    ASSERT_EQ(AppendToLoaderList(&dirAdapter_, QZ_PLUGINCAPS_DIRADAPTER), 0);
  }
  void TearDown() override {
    ClearLoaderLists();
    EXPECT_EQ(GetAdapterList(QZ_PLUGINCAPS_FILEADAPTER), nullptr);
    EXPECT_EQ(GetAdapterList(QZ_PLUGINCAPS_DIRADAPTER), nullptr);
  }
  static std::string ReadAll(VfsHandle* h) {
    std::string out;
    int c;
    while ((c = VfsGetc(h)) != -1) out += static_cast<char>(c);
    return out;
  }
  QzPluginInfo adapter_{};
  QzPluginInfo dirAdapter_{};
};

TEST_F(VfsAdapter, OfferedOnlyWhenTheCallerAllowsAdapters) {
  VfsHandle* h = VfsOpen("mem:hello", FILEMODE_READ | FILEMODE_ADAPTERS, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(VfsAdapterName(h), "memfs");
  EXPECT_EQ(h->mode & 7u, 4u);  // read is adapter mode 4
  EXPECT_EQ(VfsGetSize(h), 13);
  EXPECT_EQ(ReadAll(h), "hello adapter");
  EXPECT_TRUE(VfsEof(h));
  EXPECT_EQ(VfsClose(h), 7);  // the adapter's close result
  g_fs.opens = 0;
  // Without FILEMODE_ADAPTERS the name must not be offered at all. The count of 0 shows that, as a
  // null handle alone could also mean that the adapter declined.
  EXPECT_EQ(VfsOpen("mem:hello", FILEMODE_READ, nullptr), nullptr);
  EXPECT_EQ(g_fs.opens, 0);

  h = VfsOpen("mem:new", FILEMODE_WRITE | FILEMODE_ADAPTERS, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->mode & 7u, 1u);
  VfsWriteString(h, "written");
  VfsClose(h);
  EXPECT_EQ(g_fs.files["mem:new"], "written");
}

TEST_F(VfsAdapter, LoaderListsAndAdapterWordsChooseWhoServes) {
  // A list entry has to match the whole module name: "memf" and "memfsx" both miss "memfs". A
  // disabled adapter stays out even when it is named, FILEADAPTER_AFTERREQUIRE keeps it out until
  // required is set, and namedOnly needs its own name in the list.
  struct Case {
    const char* list;
    std::intptr_t disabled, flags, required, namedOnly, variant;
    bool served;
  } cases[] = {
      {nullptr, 0, 0, 0, 0, 0, true},
      {"DEFAULT", 0, 0, 0, 0, 0, true},
      {"inbuilt", 0, 0, 0, 0, 0, false},
      {"memfs", 0, 0, 0, 0, 0, true},
      {"plugin", 0, 0, 0, 0, 0, true},
      {"memf", 0, 0, 0, 0, 0, false},
      {"memfsx|inbuilt", 0, 0, 0, 0, 0, false},
      {nullptr, 1, 0, 0, 0, 0, false},
      {"memfs", 1, 0, 0, 0, 0, false},
      {nullptr, 0, FILEADAPTER_AFTERREQUIRE, 0, 0, 0, false},
      {nullptr, 0, FILEADAPTER_AFTERREQUIRE, 1, 0, 0, true},
      {nullptr, 0, 0, 0, 1, 0, false},
      {"inbuilt|memfs", 0, 0, 0, 1, 0, true},
      {nullptr, 0, 0, 0, 0, 2, false},
  };
  for (const Case& c : cases) {
    // Each case writes all five words, so nothing is left over from the case before.
    adapter_.disabled = c.disabled;
    adapter_.fileAdapterFlags = c.flags;
    adapter_.required = c.required;
    adapter_.addedByLoaderList = c.namedOnly;
    adapter_.callKind = c.variant;
    g_fs.opens = 0;
    VfsHandle* h = VfsOpen("mem:hello", FILEMODE_READ | FILEMODE_ADAPTERS, c.list);
    EXPECT_EQ(h != nullptr, c.served) << (c.list ? c.list : "(none)") << " case " << (&c - cases);
    if (c.variant == 2) {
      // For variant 2 the null handle is not enough: the adapter's FOpen must not even have been
      // called.
      EXPECT_EQ(g_fs.opens, 0);
    }
    if (h) VfsClose(h);
  }
}

TEST_F(VfsAdapter, LinkedDataGoesOnlyToAdaptersThatAcceptIt) {
  const char data[] = "linked bytes";
  MemoryFileName name;
  // The 12 leaves out the terminating zero of the array.
  MakeMemoryFileName(&name, data, 12);
  const char* n = reinterpret_cast<const char*>(&name);
  g_fs.opens = 0;
  VfsHandle* h = VfsOpen(n, FILEMODE_READ | FILEMODE_ADAPTERS, nullptr);
  ASSERT_NE(h, nullptr);
  // Without FILEADAPTER_LINKED the adapter is passed over, and the null adapter name below shows
  // that the built-in reader serves the data.
  EXPECT_EQ(g_fs.opens, 0);
  EXPECT_EQ(VfsAdapterName(h), nullptr);
  VfsClose(h);

  adapter_.fileAdapterFlags = FILEADAPTER_LINKED;
  h = VfsOpen(n, FILEMODE_READ | FILEMODE_ADAPTERS, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(g_fs.opens, 1);
  // The adapter saw the data described by tags, but declined the name.
  EXPECT_NE(std::find(g_fs.lastTags.begin(), g_fs.lastTags.end(), std::to_string(ADAPTERTAG_LINKED_DATA)),
            g_fs.lastTags.end());
  // FOpen takes only "mem:" names, so it returned null, and the bytes still arrive through the
  // built-in reader.
  EXPECT_EQ(ReadAll(h), "linked bytes");
  VfsClose(h);
}

TEST_F(VfsAdapter, NamesGoOutInLatin1WhenAsked) {
  g_fs.files["mem:caf\xE9"] = "x";
  // The two UTF-8 bytes C3 A9 become the single Latin-1 byte E9. The map holds only the Latin-1
  // key, and reading does not create files, so the open succeeds only if the name was converted.
  VfsHandle* h = VfsOpen("mem:caf\xC3\xA9", FILEMODE_READ | FILEMODE_ADAPTERS | FILEMODE_LATIN1NAME, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(g_fs.lastName, "mem:caf\xE9");
  VfsClose(h);
}

TEST_F(VfsAdapter, FilesWithoutRandomAccessSeekByReading) {
  g_fs.fileFlags = ADAPTERFILE_NOSEEK;
  g_fs.files["mem:stream"] = "0123456789";
  VfsHandle* h = VfsOpen("mem:stream", FILEMODE_READ | FILEMODE_ADAPTERS, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(VfsAdapterFlags(h), ADAPTERFILE_NOSEEK);
  EXPECT_EQ(VfsAdapterFlagBit1(h), 1);
  EXPECT_EQ(VfsSeek(h, 4, SEEK_FROM_START), -1);  // not opened for seeking by reading
  EXPECT_EQ(VfsSeek(h, 0, SEEK_FROM_START), 0);   // a rewind always passes
  VfsClose(h);

  h = VfsOpen("mem:stream", FILEMODE_READ | FILEMODE_ADAPTERS | FILEMODE_SEEKREAD, nullptr);
  ASSERT_NE(h, nullptr);
  g_fs.seeks = 0;
  // Each seek returns the old position. This one reads away 6 bytes from position 0, and the
  // VfsGetc after it moves on to 7.
  EXPECT_EQ(VfsSeek(h, 6, SEEK_FROM_START), 0);
  EXPECT_EQ(VfsGetc(h), '6');
  EXPECT_EQ(VfsSeek(h, -5, SEEK_FROM_CURRENT), 7);  // backwards: rewind, then read 2
  EXPECT_EQ(VfsGetc(h), '2');
  // From position 3, two bytes are read away to reach 5.
  EXPECT_EQ(VfsSeek(h, 2, SEEK_FROM_CURRENT), 3);
  EXPECT_EQ(VfsGetc(h), '5');
  // Seeking from the end is refused for such a file, even with FILEMODE_SEEKREAD.
  EXPECT_EQ(VfsSeek(h, -1, SEEK_FROM_END), -1);
  EXPECT_EQ(VfsSeek(h, 50, SEEK_FROM_START), -1);  // short read
  VfsClose(h);
}

TEST_F(VfsAdapter, LocksScansAndAttributesThroughAdapters) {
  VfsPathLock* lock = VfsLock("vdir:/x", VFSLOCK_READ | VFSLOCK_DIRADAPTERS, nullptr);
  ASSERT_NE(lock, nullptr);
  EXPECT_STREQ(VfsLockAdapterName(lock), "vdirs");
  FileInfoBlock block;
  EXPECT_EQ(VfsExamineLock(lock, &block), 0);
  EXPECT_EQ(block.kind, 1);
  ASSERT_EQ(VfsStartScan(lock, nullptr), 0);
  // A vector, not a map, because the entries have to come in the adapter's own order.
  std::vector<std::pair<std::string, int>> seen;
  const char* name;
  int isDir;
  while (VfsNextEntry(lock, &name, &isDir, &block)) seen.emplace_back(name, isDir);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"one.txt", 0}, {"folder", 1}, {"two.bin", 0}}));
  VfsUnlock(lock);

  // VFSLOCK_DIRADAPTERS is not needed for a file: the lock is served by the file adapter.
  lock = VfsLock("mem:hello", VFSLOCK_READ, nullptr);
  ASSERT_NE(lock, nullptr);
  EXPECT_STREQ(VfsLockAdapterName(lock), "memfs");
  EXPECT_EQ(VfsExamineLock(lock, &block), 0);
  EXPECT_EQ(block.size, 13);
  EXPECT_EQ(VfsStartScan(lock, nullptr), ERR_NOTADIR);
  VfsUnlock(lock);

  FileAttributes attrs;
  ASSERT_EQ(VfsGetAttributes("mem:hello", &attrs, true), 1);
  EXPECT_EQ(attrs.size, 13);
  // The name comes from Stat, which cuts off "mem:". FStat would have given "adapted".
  EXPECT_STREQ(attrs.name, "hello");
  EXPECT_EQ(VfsGetAttributes("mem:hello", &attrs, false), 1);  // the lock path asks the adapter too
  EXPECT_EQ(VfsLock("mem:none", VFSLOCK_READ, "memfs"), nullptr);
}

TEST_F(VfsAdapter, CopyAndLoadThroughAnAdapter) {
  std::string big(40000, 'q');
  // A distinct last byte shows a result that was cut short or shifted, which a run of equal bytes
  // would hide.
  big[39999] = 'z';
  g_fs.files["mem:big"] = big;
  ASSERT_EQ(VfsCopyFile("mem:big", nullptr, "/dev/null", nullptr), 0);
  void* buffer = nullptr;
  std::int64_t size = 0;
  // The last argument asks for spare bytes behind the data. They are not counted in size, which
  // stays 40000.
  ASSERT_EQ(VfsLoadFile("mem:big", nullptr, nullptr, 0, &buffer, &size, true, 1), 0);
  ASSERT_EQ(size, 40000);
  EXPECT_EQ(static_cast<char*>(buffer)[39999], 'z');
  MemFree(buffer);

  // A size the adapter cannot tell: read block by block until a short one.
  testsupport::TempDir dir;
  std::string copy = dir / "copy.bin";
  g_fs.unknownSize = true;
  // The sizes cover an empty file, exactly 16384 bytes, one byte more, and 40000, which is 2 x
  // 16384 + 7232.
  for (std::size_t n : {std::size_t{0}, std::size_t{16384}, std::size_t{16385}, std::size_t{40000}}) {
    std::string data(n, 'u');
    // For an empty file n - 1 would wrap around, hence the test of n.
    if (n) data[n - 1] = 'e';
    g_fs.files["mem:unknown"] = data;
    ASSERT_EQ(VfsLoadFile("mem:unknown", nullptr, nullptr, 0, &buffer, &size, true, 2), 0) << n;
    ASSERT_EQ(size, static_cast<std::int64_t>(n));
    EXPECT_TRUE(std::string(static_cast<char*>(buffer), n) == data);
    MemFree(buffer);
    // The target of a copy is always a file of the system.
    ASSERT_EQ(VfsCopyFile("mem:unknown", nullptr, copy.c_str(), nullptr), 0) << n;
    EXPECT_TRUE(testsupport::ReadFile(copy) == data);
  }
  // A short block that is not the end of the file is a read error.
  g_fs.neverAtEnd = true;
  // The file still holds the 40000 bytes of the last round. Its final read comes up short while
  // FEof denies the end, so the load fails and sets buffer to null.
  EXPECT_EQ(VfsLoadFile("mem:unknown", nullptr, nullptr, 0, &buffer, &size, true, 2), ERR_READ);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(VfsCopyFile("mem:unknown", nullptr, copy.c_str(), nullptr), ERR_READ);
  g_fs.neverAtEnd = false;
  g_fs.unknownSize = false;

  // Without adapters the name reaches the operating system, which has no such file.
  EXPECT_EQ(VfsLoadFile("mem:big", nullptr, nullptr, 0, &buffer, &size, false, 1), ERR_READFILE);
}

TEST_F(VfsAdapter, CatalogFilesLoadThroughTheFileLayer) {
  // The file exists only under german, so the open below succeeds only if the language number 1
  // leads to that folder.
  g_fs.files["mem:/Catalogs/german/t.catalog"] = "Hallo\nWelt\n";
  char* data = nullptr;
  std::size_t size = 0;
  ASSERT_TRUE(OpenCatalogFile("mem:", "Catalogs", "t.catalog", 1, false, &data, &size)) << g_fs.lastName;
  ASSERT_EQ(size, 11u);
  EXPECT_EQ(std::string(data, size), "Hallo\nWelt\n");
  // Eight zero bytes follow the data and are not counted in size, so the text can be read as a
  // terminated string.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(data[size + i], 0);
  // This buffer is released with std::free, unlike those of VfsLoadFile, which go to MemFree.
  std::free(data);
  EXPECT_FALSE(OpenCatalogFile("mem:", "Catalogs", "none.catalog", 1, false, &data, &size));
}

// Adapters are offered in the order they joined the list; a loader list
// that names them in another order admits them but does not reorder them.
TEST_F(VfsAdapter, JoinOrderDecidesWhoServesFirst) {
  // Both adapters run the same operations on the same files, so only the adapter name tells which
  // one served.
  QzPluginInfo second{};
  second.moduleName = "second";
  second.fileAdapter = FullOps();
  ASSERT_EQ(AppendToLoaderList(&second, QZ_PLUGINCAPS_FILEADAPTER), 0);
  for (const char* list : {static_cast<const char*>(nullptr), "second|memfs", "plugin"}) {
    VfsHandle* h = VfsOpen("mem:hello", FILEMODE_READ | FILEMODE_ADAPTERS, list);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(VfsAdapterName(h), "memfs") << (list ? list : "(none)");
    VfsClose(h);
  }
  // With only "second" in the list memfs is not admitted, and the later adapter gets its turn.
  VfsHandle* h = VfsOpen("mem:hello", FILEMODE_READ | FILEMODE_ADAPTERS, "second");
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(VfsAdapterName(h), "second");
  VfsClose(h);
}

}  // namespace
}  // namespace qz
