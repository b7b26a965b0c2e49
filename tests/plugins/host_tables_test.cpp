// The host function tables as a plug-in sees them: the base table, the
// digests cross-checked against coreutils and python's zlib, the plug-in
// list, the time record, the text and locale tables, and the command-hook
// records with the engine slot they install.
#include "app/host_tables.h"
#include "plugins/plugin_border.h"
#include "plugins/plugins.h"

#include "base/memory.h"
#include "engine/vm_host.h"
#include "engine/vm_object.h"
#include "runtime/runtime_lists.h"
#include "platform/linux/sysinfo.h"
#include "text/font_engines.h"
#include "text/text.h"

#include "support/alloc_failure_sweep.h"
#include "support/plugin_host.h"
#include "support/plugin_kit.h"
#include "support/ref_tools.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sys/stat.h>
#include <ctime>
#include <random>
#include <string>

namespace qz {
namespace {

// Sets the source of the built-in faces before the table is fetched, so each test can run alone
// and still find the font data in T9.
const QzHostBaseTable* Base() {
  SetBuiltinFaceSource(BuiltinFaceBytes);
  return HostBaseTable();
}
// T13 read as a struct with named members. It goes through Base(), so the face source is set here
// too.
const QzCodecTable& Codecs() { return *static_cast<const QzCodecTable*>(Base()->tables[13]); }

TEST(HostTables, BaseTableCarriesTheVersionAndSixteenTables) {
  const QzHostBaseTable* base = Base();
  // Reads the start of the table as bare words, so the test pins the layout a plug-in relies on: 7
  // in the first word and 1 in the second.
  const intptr_t* words = reinterpret_cast<const intptr_t*>(base);
  EXPECT_EQ(words[0], 7);
  EXPECT_EQ(words[1], 1);
  for (int t = 0; t < 16; ++t) EXPECT_NE(base->tables[t], nullptr) << "T" << t;
  // Every slot of every function table is callable: none is left null.
  const int slots[16] = {QZ_T0_SLOTS,  QZ_T1_SLOTS,  QZ_T2_SLOTS,  QZ_T3_SLOTS, QZ_T4_SLOTS,  QZ_T5_SLOTS,
                         QZ_T6_SLOTS,  QZ_T7_SLOTS,  QZ_T8_SLOTS,  0,           QZ_T10_SLOTS, QZ_T11_SLOTS,
                         QZ_T12_SLOTS, QZ_T13_SLOTS, QZ_T14_SLOTS, QZ_T15_SLOTS};
  // T9 counts 0 slots because it holds font pointers and sizes, not functions; the next test
  // covers it.
  for (int t = 0; t < 16; ++t) {
    const auto* table = static_cast<const QzPluginFunc*>(base->tables[t]);
    for (int n = 0; n < slots[t]; ++n) EXPECT_NE(table[n], nullptr) << "T" << t << " slot " << n;
  }
}

TEST(HostTables, FontTableHoldsTheThreeBuiltInFaces) {
  const auto* fonts = static_cast<const QzFontDataTable*>(Base()->tables[9]);
  const unsigned char* data[3] = {fonts->sans, fonts->mono, fonts->serif};
  const intptr_t sizes[3] = {fonts->sansSize, fonts->monoSize, fonts->serifSize};
  // Exact byte sizes, so replacing a built-in face means changing these numbers as well.
  const intptr_t want[3] = {65932, 49224, 60280};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sizes[i], want[i]);
    ASSERT_NE(data[i], nullptr);
    // A TrueType file starts with the bytes 00 01 00 00. memcmp is needed because a string
    // comparison would stop at the leading zero.
    EXPECT_EQ(std::memcmp(data[i], "\x00\x01\x00\x00", 4), 0) << "face " << i << " is no TrueType file";
  }
}

TEST(HostTables, CodecsGiveTheKnownAnswers) {
  // Three bytes fill four Base64 characters exactly, so no padding appears. The text is the host's
  // allocation and is freed with MemFree.
  char* text = Codecs().Base64Encode("Man", 3);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "TWFu");
  MemFree(text);
  void* bytes = nullptr;
  // Starts at -1 so that the 3 below must have been written by the decoder.
  intptr_t length = -1;
  ASSERT_EQ(Codecs().Base64Decode("TWFu", &bytes, &length), 1);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(bytes, "Man", 3), 0);
  MemFree(bytes);
  // The exclamation mark is not in the Base64 alphabet; the decoder refuses the whole text instead
  // of skipping the character.
  EXPECT_EQ(Codecs().Base64Decode("T!Fu", &bytes, &length), 0);
  // The nine digits are the customary check input for CRC-32, and this is its published result.
  EXPECT_EQ(Codecs().Crc32("123456789", 9), 0xCBF43926u);
  // For no bytes the slot answers all ones, where zlib's crc32 would give 0. Code that changes the
  // checksum must keep this special case.
  EXPECT_EQ(Codecs().Crc32("123456789", 0), 0xFFFFFFFFu);
  // 32 hex digits and a terminator need 33 bytes.
  char hex[33] = "untouched";
  Codecs().MD5HexString("abc", 3, hex);
  EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
  std::strcpy(hex, "untouched");
  // A length of 0 writes nothing at all, not the MD5 of empty input, so a caller cannot count on
  // the buffer being filled.
  Codecs().MD5HexString("abc", 0, hex);
  EXPECT_STREQ(hex, "untouched");
}

// Random buffers against coreutils base64 and md5sum and python's zlib.
TEST(HostTables, CodecsAgreeWithTheReferenceTools) {
  QZ_REQUIRE_TOOLS("base64", "md5sum", "python3");
  testsupport::TempDir dir("qz_host_codecs");
  // A fixed seed gives the same buffers on each run, so a failure can be repeated.
  std::mt19937 random(38);
  for (int round = 0; round < 2; ++round) {
    // The size runs from 1 to 3000 and is never 0, because the host's CRC and MD5 slots treat
    // empty input in their own way.
    std::string data(1 + random() % 3000, '\0');
    for (char& c : data) c = static_cast<char>(random());
    const std::string file = dir / ("data" + std::to_string(round));
    testsupport::WriteFile(file, data);

    std::string reference;
    // With -w0 base64 prints one unbroken line, which can be compared with the host's text
    // directly.
    ASSERT_EQ(test::RunTool({test::FindTool("base64"), "-w0", file}, &reference), 0);
    char* text = Codecs().Base64Encode(data.data(), static_cast<intptr_t>(data.size()));
    EXPECT_EQ(std::string(text), reference);
    MemFree(text);

    ASSERT_EQ(test::RunTool({test::FindTool("md5sum"), file}, &reference), 0);
    char hex[33] = {};
    Codecs().MD5HexString(data.data(), static_cast<intptr_t>(data.size()), hex);
    // md5sum prints the file name after the digest, so only the first 32 characters count.
    EXPECT_EQ(std::string(hex), reference.substr(0, 32));

    ASSERT_EQ(test::RunTool({test::FindTool("python3"), "-c",
                             "import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()))", file},
                            &reference),
              0);
    // Python prints the checksum in decimal, and stoul stops at the newline after it.
    EXPECT_EQ(Codecs().Crc32(data.data(), static_cast<intptr_t>(data.size())), std::stoul(reference));
  }
}

TEST(HostTables, TimeRecordsAreTwelveWordsAndMktimeNormalises) {
  const auto* t0 = static_cast<const QzPluginFunc*>(Base()->tables[0]);
  // These slots carry the names of C library functions but work on QzTimeRecord, not on struct tm,
  // so the two must not be mixed.
  auto gmtime = reinterpret_cast<QzTimeRecord* (*)(const time_t*)>(t0[33]);
  auto mktime = reinterpret_cast<time_t (*)(QzTimeRecord*)>(t0[36]);
  auto fopen = reinterpret_cast<FILE* (*)(const char*, const char*)>(t0[5]);
  auto stat = reinterpret_cast<int (*)(const char*, void*)>(t0[44]);
  // 1970 was no leap year, so 365 days after the epoch is exactly the start of 1971.
  const time_t when = 86400 * 365;  // 1 January 1971, 00:00 UTC
  QzTimeRecord* record = gmtime(&when);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->size, 96);
  EXPECT_EQ(record->yearSince1900, 71);
  EXPECT_EQ(record->dayOfMonth, 1);
  EXPECT_EQ(record->month, 0);
  // The changes are made on a copy, which leaves the record that gmtime returned alone.
  QzTimeRecord local = *record;
  local.dayOfMonth = 32;  // 32 January becomes 1 February
  // A negative value lets mktime find out by itself whether daylight saving applies.
  local.daylight = -1;
  EXPECT_NE(mktime(&local), -1);
  // Months count from 0, so 1 is February.
  EXPECT_EQ(local.month, 1);
  EXPECT_EQ(local.dayOfMonth, 1);
  // Null arguments give each function's usual failure value: null from gmtime and fopen, -1 from
  // stat.
  EXPECT_EQ(gmtime(nullptr), nullptr);
  EXPECT_EQ(fopen(nullptr, "r"), nullptr);
  EXPECT_EQ(stat(nullptr, nullptr), -1);
}

TEST(HostTables, TextAndLocaleTables) {
  const auto& text = *static_cast<const QzTextTable*>(Base()->tables[14]);
  // Four bytes but three characters, as C3 A9 is one letter. A valid text gives its character
  // count.
  EXPECT_EQ(text.Utf8Check("a\xC3\xA9z", 4), 3);
  // C3 opens a two-byte sequence that is cut off here, so the answer is -1 and not a count of the
  // good part.
  EXPECT_EQ(text.Utf8Check("a\xC3", 2), -1);
  // The byte FF occurs nowhere in valid UTF-8.
  EXPECT_EQ(text.Utf8Validate("\xFF"), 0);
  EXPECT_EQ(text.UcToUpper(0xE9), 0xC9u);
  // The index counts bytes, not characters. It starts on the two-byte letter at 1 and is moved
  // past it to 3.
  intptr_t index = 1;
  EXPECT_EQ(text.Utf8NextChar("a\xC3\xA9", &index), 0xE9u);
  EXPECT_EQ(index, 3);
  const auto& locale = *static_cast<const QzLocaleTable*>(Base()->tables[15]);
  // The two start values differ, so they can match at the end only if at least one call has
  // written its result.
  int dst = -1, hostDst = -2;
  EXPECT_EQ(locale.GetUTCOffset(&dst), GetUTCOffset(&hostDst));
  EXPECT_EQ(dst, hostDst);
}

// The file slots on a file of the test's folder; null records give the
// failure answers.
TEST(HostTables, FileSlotsReadAndWriteThroughTheFileLayer) {
  const auto* t2 = static_cast<const QzPluginFunc*>(Base()->tables[2]);
  auto open = reinterpret_cast<void* (*)(const char*, intptr_t)>(t2[0]);
  auto close = reinterpret_cast<int (*)(void*)>(t2[1]);
  auto read = reinterpret_cast<int64_t (*)(void*, void*, int64_t)>(t2[3]);
  auto write = reinterpret_cast<int64_t (*)(void*, const void*, int64_t)>(t2[4]);
  auto eof = reinterpret_cast<int (*)(void*)>(t2[7]);
  auto remove = reinterpret_cast<int (*)(const char*)>(t2[8]);
  auto seek = reinterpret_cast<int64_t (*)(void*, int64_t, int)>(t2[25]);
  testsupport::TempDir dir("qz_host_files");
  const std::string name = dir / "data";
  // Mode 1 creates the file for writing; mode 0 below opens it for reading and gives null when
  // there is no such file.
  void* out = open(name.c_str(), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(write(out, "abcdef", 6), 6);
  close(out);
  void* in = open(name.c_str(), 0);
  ASSERT_NE(in, nullptr);
  char bytes[8] = {};
  // Goes to byte 2 counted from the start, so of the six bytes four are left.
  seek(in, 2, 0);
  // Asking for 8 bytes with 4 left is a short read, not an error. The zeroed array keeps the
  // result terminated for the string comparison.
  EXPECT_EQ(read(in, bytes, 8), 4);
  EXPECT_STREQ(bytes, "cdef");
  EXPECT_NE(eof(in), 0);
  close(in);
  EXPECT_EQ(remove(name.c_str()), 1);
  EXPECT_EQ(open(name.c_str(), 0), nullptr);
  EXPECT_EQ(open(nullptr, 0), nullptr);
  // A null file gives 0 from close but -1 from read, because 0 from read would look like a read of
  // no bytes.
  EXPECT_EQ(close(nullptr), 0);
  EXPECT_EQ(read(nullptr, bytes, 1), -1);
}

// The slots with records of their own: a folder examined and scanned, a
// path's attributes, an open file examined with host buffers and with
// copies, a whole file written, a linked file named and opened, and an open
// with a tag list.
TEST(HostTables, FileSlotsExamineScanAndOpenLinkedFiles) {
  const auto* t2 = static_cast<const QzPluginFunc*>(Base()->tables[2]);
  const auto* t1 = static_cast<const QzPluginFunc*>(Base()->tables[1]);
  auto open = reinterpret_cast<void* (*)(const char*, intptr_t)>(t2[0]);
  auto close = reinterpret_cast<int (*)(void*)>(t2[1]);
  auto read = reinterpret_cast<int64_t (*)(void*, void*, int64_t)>(t2[3]);
  auto lock = reinterpret_cast<void* (*)(const char*, intptr_t)>(t2[9]);
  auto unlock = reinterpret_cast<void (*)(void*)>(t2[10]);
  auto examineLock = reinterpret_cast<int (*)(void*, QzExamineRecord*)>(t2[QZ_T2_EXAMINELOCK]);
  auto startScan = reinterpret_cast<int (*)(void*)>(t2[13]);
  auto next = reinterpret_cast<int (*)(void*, QzExamineRecord*)>(t2[QZ_T2_NEXTENTRY]);
  auto attributes =
      reinterpret_cast<int (*)(const char*, QzFileAttributesRecord*, intptr_t)>(t2[QZ_T2_ATTRIBUTES]);
  auto examineFile = reinterpret_cast<int (*)(void*, QzOpenFileRecord*, intptr_t)>(t2[QZ_T2_EXAMINEFILE]);
  auto writeFile = reinterpret_cast<int (*)(const char*, const void*, intptr_t)>(t2[QZ_T2_WRITEFILE]);
  auto openLinked = reinterpret_cast<int (*)(const char*, QzLinkedFileRecord*)>(t2[QZ_T2_OPENLINKED]);
  auto openTags =
      reinterpret_cast<void* (*)(const char*, intptr_t, const QzAdapterTag*)>(t2[QZ_T2_OPENWITHTAGS]);
  auto linkedName = reinterpret_cast<int (*)(const char*, int64_t, int64_t, const char*, char*, intptr_t)>(
      t2[QZ_T2_MAKELINKEDNAME]);
  // Slot 12 of T1 gives back memory that the host allocated for the caller.
  auto release = reinterpret_cast<void (*)(void*)>(t1[12]);

  testsupport::TempDir dir("qz_host_examine");
  const std::string data = dir / "data";
  ASSERT_EQ(writeFile(data.c_str(), "abcdef", 6), 1);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  // The slot does not create missing folders, so a path through one fails with 0.
  EXPECT_EQ(writeFile((dir / "nofolder/x").c_str(), "a", 1), 0);

  void* folder = lock(dir.path().c_str(), 0);
  ASSERT_NE(folder, nullptr);
  QzExamineRecord record{};
  ASSERT_EQ(examineLock(folder, &record), 1);
  EXPECT_EQ(record.directory, 1);
  // Success is 0 here, while the examine and next slots around it answer 1.
  ASSERT_EQ(startScan(folder), 0);
  // Keyed by name because the order of a folder scan is not fixed.
  std::map<std::string, QzExamineRecord> entries;
  while (next(folder, &record) == 1) entries[record.name] = record;
  unlock(folder);
  // Exactly the file and the subfolder: the entries for the folder itself and its parent are not
  // reported.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["data"].directory, 0);
  EXPECT_EQ(entries["data"].size, 6);
  EXPECT_EQ(entries["sub"].directory, 1);
  EXPECT_EQ(examineLock(nullptr, &record), 0);

  QzFileAttributesRecord attrs{};
  ASSERT_EQ(attributes(data.c_str(), &attrs, 0x08), 1);
  EXPECT_EQ(attrs.directory, 0);
  EXPECT_EQ(attrs.size, 6);
  EXPECT_GE(attrs.dates[1][5], 2024);  // modified this year or later: the full year
  EXPECT_EQ(attributes((dir / "missing").c_str(), &attrs, 0), 0);

  void* file = open(data.c_str(), 0);
  ASSERT_NE(file, nullptr);
  QzOpenFileRecord info{};
  // With a last argument of 0, name and path stay in host buffers and the caller must not release
  // them.
  ASSERT_EQ(examineFile(file, &info, 0), 1);
  EXPECT_EQ(info.size, 6);
  EXPECT_STREQ(info.name, "data");
  EXPECT_EQ(std::string(info.path), data);
  QzOpenFileRecord copies{};
  // With 1 the caller gets its own copies, which it must give back through the release slot, as
  // done below.
  ASSERT_EQ(examineFile(file, &copies, 1), 1);
  EXPECT_NE(copies.name, info.name);
  EXPECT_STREQ(copies.name, "data");
  EXPECT_EQ(std::string(copies.path), data);
  release(copies.name);
  release(copies.path);
  close(file);

  // Bytes 2..5 of the container as a linked file.
  char name[1200];
  ASSERT_EQ(linkedName("art/four.bin", 2, 4, data.c_str(), name, sizeof name), 1);
  // The refused call gets the same buffer as the good one before it. The open below still uses
  // that name, so a refusal must leave the buffer as it was.
  EXPECT_EQ(linkedName("art/four.bin", -1, 4, data.c_str(), name, 8), 0);
  QzLinkedFileRecord linked{};
  ASSERT_EQ(openLinked(name, &linked), 1);
  EXPECT_EQ(linked.size, 4);
  EXPECT_STREQ(linked.storedName, "art/four.bin");
  char bytes[8] = {};
  // Reading starts at byte 2 of the container without a seek, so the file handed out is already
  // placed on the linked part.
  EXPECT_EQ(read(linked.file, bytes, 8), 4);
  EXPECT_STREQ(bytes, "cdef");
  close(linked.file);
  EXPECT_EQ(openLinked(data.c_str(), &linked), 0);  // a plain name is no linked file

  // A tag list ends with an entry of zeros. The value field is an integer, so the text's address
  // is cast to fit.
  const QzAdapterTag tags[2] = {{QZ_OPENTAG_LOADERS, 0, reinterpret_cast<uintptr_t>("inbuilt")}, {0, 0, 0}};
  void* tagged = openTags(data.c_str(), 0, tags);
  ASSERT_NE(tagged, nullptr);
  EXPECT_EQ(read(tagged, bytes, 2), 2);
  close(tagged);
  EXPECT_EQ(openTags(nullptr, 0, tags), nullptr);
}

// Three loaded plug-ins and one only registered: three linked entries.
TEST(HostTables, PluginListHoldsTheLoadedPlugins) {
  const auto& list = *static_cast<const QzPluginListTable*>(Base()->tables[12]);
  // Holds only while no plug-in is loaded, so earlier tests must have unloaded theirs.
  EXPECT_EQ(list.GetPluginInfoList(), nullptr);
  testsupport::TempDir dir("qz_host_list");
  for (const char* name : {"one", "two", "three", "_four"}) {
    ASSERT_TRUE(testsupport::InstallTestPlugin(
        "probe", dir / (std::string(name) + ".qzp"),
        std::string("name ") + (name[0] == '_' ? name + 1 : name) + "\ncaps 4\n"));
  }
  ASSERT_EQ(ScanPluginFolder(dir.path().c_str(), nullptr, nullptr), 0);
  QzPluginListEntry* entries = list.GetPluginInfoList();
  std::vector<std::string> names;
  for (QzPluginListEntry* e = entries; e != nullptr; e = e->next) names.push_back(e->info->moduleName);
  // The entries come in alphabetical order, not in the order in which the files were installed.
  EXPECT_EQ(names, (std::vector<std::string>{"one", "three", "two"}));
  // Slot 2 disables a plug-in: no opener offers it a file any more.
  QzPluginInfo* two = entries[2].info;
  list.SetPluginDisabled(two, 1);
  // Three loaded plug-ins less the disabled one leave two.
  EXPECT_TRUE(AdmittedLoaders(nullptr, QZ_PLUGINCAPS_IMAGE).size() == 2);
  list.SetPluginUserData(two, 77);
  EXPECT_EQ(list.GetPluginUserData(two), 77);
  // Null is accepted by both calls: reading gives 0 and disabling does nothing.
  EXPECT_EQ(list.GetPluginUserData(nullptr), 0);
  list.SetPluginDisabled(nullptr, 1);
  // The list is freed by the table's own slot, and before the plug-ins whose info records it
  // points to are unloaded.
  list.FreePluginInfoList(entries);
  UnloadAllPlugins();
}

// Slot 33 keeps its own copy of each text, in order, until the plug-ins
// unload at shutdown.
TEST(HostTables, GlobalTextListKeepsCopiesUntilShutdown) {
  const auto* t2 = static_cast<const QzPluginFunc*>(Base()->tables[2]);
  auto append = reinterpret_cast<int (*)(const char*)>(t2[QZ_T2_APPENDGLOBALTEXT]);
  char text[] = "first";
  EXPECT_EQ(append(text), 1);
  // Changes the caller's text after the first append. The list must still hold "first" with a
  // small f, which shows that it keeps a copy.
  text[0] = 'F';
  EXPECT_EQ(append(text), 1);
  // An empty text is a real entry and is kept; only null is refused.
  EXPECT_EQ(append(""), 1);
  EXPECT_EQ(append(nullptr), 0);
  std::vector<std::string> kept;
  for (const GlobalText* t = GlobalTexts(); t != nullptr; t = t->next) kept.push_back(t->text);
  EXPECT_EQ(kept, (std::vector<std::string>{"first", "First", ""}));
  UnloadAllPlugins();
  EXPECT_EQ(GlobalTexts(), nullptr);
  // The unload empties the list but does not close it: a later append starts a new one with a
  // single entry.
  EXPECT_EQ(append("again"), 1);
  ASSERT_NE(GlobalTexts(), nullptr);
  EXPECT_STREQ(GlobalTexts()->text, "again");
  EXPECT_EQ(GlobalTexts()->next, nullptr);
  UnloadAllPlugins();
}

int CallOne(QzCommandHook*, QzState*, QzCFunction, intptr_t) { return 0; }
// The two are never run here; their addresses serve as two different commands to hook.
int NativeA(VmState*) { return 0; }
int NativeB(VmState*) { return 0; }

TEST(CommandHooks, RecordsKeepTheirOrderAndInstallTheEngineSlotWhileTheyExist) {
  const auto* t1 = static_cast<const QzPluginFunc*>(Base()->tables[1]);
  auto add = reinterpret_cast<QzAddCommandHookFunc>(t1[QZ_T1_ADDCOMMANDHOOK]);
  auto remove = reinterpret_cast<QzRemoveCommandHookFunc>(t1[QZ_T1_REMOVECOMMANDHOOK]);
  auto hook = reinterpret_cast<QzHookCommandFunc>(t1[QZ_T1_HOOKCOMMAND]);
  // The test needs a clean start: a record left over from an earlier test would keep the engine
  // slot installed.
  EXPECT_EQ(VmGetHost().commandHook, nullptr);
  QzCommandHook* first = add(0, 0, CallOne, nullptr, 1);
  QzCommandHook* second = add(0, 0, CallOne, nullptr, 2);
  QzCommandHook* third = add(0, 0, CallOne, nullptr, 3);
  ASSERT_TRUE(first && second && third);
  EXPECT_NE(VmGetHost().commandHook, nullptr);
  EXPECT_EQ(CommandHookList(), first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->next, third);

  auto a = reinterpret_cast<QzCFunction>(NativeA);
  auto b = reinterpret_cast<QzCFunction>(NativeB);
  EXPECT_EQ(hook(second, a), 1);
  // Hooking the same function twice on one record succeeds but adds no second node, so three calls
  // leave two nodes.
  EXPECT_EQ(hook(second, a), 1);
  EXPECT_EQ(hook(second, b), 1);
  int nodes = 0;
  for (QzHookNode* node = second->functions; node != nullptr; node = node->next) ++nodes;
  EXPECT_EQ(nodes, 2);

  // The removals take the head, then the tail, then the only record left, so each way of relinking
  // is covered. The engine slot must go with the last one.
  remove(first);
  EXPECT_EQ(CommandHookList(), second);
  EXPECT_EQ(second->next, third);
  remove(third);
  EXPECT_EQ(second->next, nullptr);
  remove(second);
  EXPECT_EQ(CommandHookList(), nullptr);
  EXPECT_EQ(VmGetHost().commandHook, nullptr);
}

// ---- the border of T8 ----

struct BorderCase {
  const char* name;
  bool inRun;          // inside a protected run, where plug-in commands run
  bool collectionDue;  // the push would start a collection
};
// VmCPCall passes a single pointer on, so the case and the count that comes back travel together
// in one record.
struct PushSweep {
  BorderCase c;
  int stopped = 0;  // failed allocations that stopped at the border
};

// Pushes a text no one made before through T8 with the 1st, 2nd ...
// allocation failing, until one push passes: each failure waits at the
// border as ERR_MEM for the host (as the trampoline around plug-in commands
// takes it) and leaves the stack as it was; the passing push adds one text.
void SweepFailedPushes(VmState* vm, PushSweep* sweep) {
  auto* s = reinterpret_cast<QzState*>(vm);
  // The limit of 100 only keeps a push that never passes from looping for ever.
  for (int n = 1; n < 100; ++n) {
    const int top = VmGetTop(vm);
    // A threshold of 0 makes a collection due at the next push. It is set again in each round
    // because a collection that runs may move it.
    if (sweep->c.collectionDue) vm->g->GCthreshold = 0;
    // The returned value must go to EndPluginCall, which restores it and hands over the error that
    // waited at the border.
    const int saved = BeginPluginCall();
    // Read inside the block, since the object that makes allocations fail is gone after it. Ending
    // the block first also lets the checks below allocate normally.
    bool fired = false;
    {
      test::FailNthAllocation fail(n);
      kEngineTable.PushString(s, "a text no one pushed before");
      fired = fail.fired();
    }
    const int code = EndPluginCall(saved);
    // The push needed fewer than n allocations, so none failed. With two allocations, rounds 1 and
    // 2 stop at the border and round 3 passes.
    if (!fired) {
      EXPECT_EQ(code, 0) << sweep->c.name;
      EXPECT_EQ(VmGetTop(vm), top + 1) << sweep->c.name;
      EXPECT_STREQ(VmToString(vm, -1), "a text no one pushed before") << sweep->c.name;
      return;
    }
    EXPECT_EQ(code, ERR_MEM) << sweep->c.name << " allocation " << n;
    EXPECT_EQ(VmGetTop(vm), top) << sweep->c.name << " allocation " << n;
    ++sweep->stopped;
    // Restores the height even after a failed check, so the next round starts from the same stack.
    VmSetTop(vm, top);
  }
  ADD_FAILURE() << sweep->c.name << ": the push never passed";
}

// The protected run around the command goes on after errors stopped at the
// border inside it, and ends without an error of its own.
TEST(EngineBorder, AFailedPushStopsThereAndTheRunGoesOn) {
  const BorderCase cases[] = {{"in a run", true, false},
                              {"in a run, collection due", true, true},
                              {"outside every run", false, false}};
  for (const BorderCase& c : cases) {
    // A fresh state for each case, because the engine would find a text it already holds and the
    // push might then allocate nothing.
    VmState* vm = VmOpen();
    ASSERT_NE(vm, nullptr);
    InstallRuntimeHost();
    PushSweep sweep{c};
    // The lambda captures nothing, as it must convert to a plain C function; the sweep reaches it
    // as argument 1 on the stack.
    if (c.inRun) {
      EXPECT_EQ(VmCPCall(
                    vm,
                    [](VmState* L) {
                      SweepFailedPushes(L, static_cast<PushSweep*>(VmToUserdata(L, 1)));
                      return 0;
                    },
                    &sweep),
                0)
          << c.name;
    } else {
      SweepFailedPushes(vm, &sweep);
    }
    // Without this check the sweep would also pass if the first push had gone through and no
    // failure had ever reached the border.
    EXPECT_GE(sweep.stopped, 1) << c.name;
    // An error stopped at the border must not leave the engine believing that one is still in
    // progress.
    EXPECT_EQ(VmFlags().errorInProgress, 0) << c.name;
    VmClose(vm);
  }
}

}  // namespace
}  // namespace qz
