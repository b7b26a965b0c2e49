// The memblock library: typed values at offsets in both byte orders, the
// bounds and type checks, tables and files, and what creating and freeing
// do to the block list.
#include <gtest/gtest.h>

#include <string>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_id.h"
#include "libs/dos/dos.h"
#include "libs/memblock/memblock.h"
#include "libs/script_fixture.h"
#include "runtime/object_data.h"
#include "support/temp_files.h"

namespace qz {
namespace {

// Runs the memory block commands as a script would call them and checks the returned code, the
// result text and the raw bytes of the block. `Block` and `Bytes` go straight to the block's
// memory through `FindMemBlock`, so a test can prepare and inspect bytes without relying on Peek
// or Poke. `Call` returns 0 or an error code and leaves its results on the VM stack from index 1,
// where some tests pick up IDs, file names and tables before the next call. The DOS library is
// opened as well because several tests move bytes through files.
class MemBlockTest : public test::ScriptTest {
 protected:
  void SetUp() override { OpenLibraries({&kDosLibrary, &kMemBlockLibrary}); }

  // A new block `id` holding `bytes`.
  void Block(double id, const std::string& bytes) {
    // `bytes` must not be empty, since AllocMem answers a size of 0 with ERR_MEM. A failed
    // assertion here leaves only this helper, and the calling test runs on.
    ASSERT_EQ(Call("AllocMem", {id, static_cast<double>(bytes.size())}), 0);
    MemBlock* block = nullptr;
    ASSERT_EQ(FindMemBlock({static_cast<std::int32_t>(id), nullptr}, &block), 0);
    // Copies exactly the block's size and no terminating zero, so a test decides itself whether a
    // string inside the block has an end mark.
    bytes.copy(reinterpret_cast<char*>(MemBlockData(block)), bytes.size());
  }
  // Takes the length from the block rather than from a zero byte, so embedded zeros take part in
  // comparisons. A missing block gives a text that no expected content equals.
  std::string Bytes(double id) {
    MemBlock* block = nullptr;
    if (FindMemBlock({static_cast<std::int32_t>(id), nullptr}, &block) != 0) return "<none>";
    return std::string(reinterpret_cast<const char*>(MemBlockData(block)), MemBlockSize(block));
  }
};

// Held as doubles because the commands take their numbers as doubles, which lets the types stand
// in argument lists without casts.
constexpr double kInteger = MEMTYPE_INTEGER, kString = MEMTYPE_STRING, kShort = MEMTYPE_SHORT,
                 kByte = MEMTYPE_BYTE, kFloat = MEMTYPE_FLOAT, kDouble = MEMTYPE_DOUBLE;

TEST_F(MemBlockTest, PokeAndPeekInBothByteOrders) {
  Block(1, std::string(8, '\0'));
  // With no type and no order given, Poke writes a 32-bit integer with its highest byte first, so
  // offset 0 holds 0x11, which is 17.
  ASSERT_EQ(Call("Poke", {1.0, 0.0, double(0x11223344)}), 0);
  EXPECT_EQ(Bytes(1).substr(0, 4), "\x11\x22\x33\x44");
  EXPECT_EQ(Text("Peek", {1.0, 0.0, kByte}), "17");
  EXPECT_EQ(Text("Peek", {1.0, 0.0, kInteger, 1.0}), std::to_string(0x44332211));
  // The last argument 1 selects the other byte order: 0x44 now comes first, and the byte at offset
  // 0 reads as 68.
  ASSERT_EQ(Call("Poke", {1.0, 0.0, double(0x11223344), kInteger, 1.0}), 0);
  EXPECT_EQ(Text("Peek", {1.0, 0.0, kByte}), "68");
  ASSERT_EQ(Call("Poke", {1.0, 4.0, -1.0, kShort}), 0);  // the pattern's low 16 bits
  EXPECT_EQ(Text("Peek", {1.0, 4.0, kShort}), "65535");
  // The bytes from offset 4 are FF FF 00 00: the short filled two, and the other two are still
  // zero from the start.
  EXPECT_EQ(Text("Peek", {1.0, 4.0, kInteger}), std::to_string(0xFFFF0000u));  // unsigned
  ASSERT_EQ(Call("Poke", {1.0, 0.0, 1.5, kFloat}), 0);
  EXPECT_EQ(Bytes(1).substr(0, 4), std::string("\x3F\xC0\x00\x00", 4));
  EXPECT_EQ(Text("Peek", {1.0, 0.0, kFloat}), "1.5");
  ASSERT_EQ(Call("Poke", {1.0, 0.0, -0.1, kDouble, 1.0}), 0);
  EXPECT_EQ(Text("Peek", {1.0, 0.0, kDouble, 1.0}), "-0.1");
  // The same eight bytes read in the default order form a different number, which shows that the
  // order flag matters for doubles too.
  EXPECT_NE(Text("Peek", {1.0, 0.0, kDouble}), "-0.1");
}

TEST_F(MemBlockTest, OffsetsTypesAndLengthsAreChecked) {
  Block(1, std::string(8, '\0'));
  struct Case {
    const char* command;
    // The lists stay valid because `Case` is a plain aggregate, so their backing arrays live as
    // long as `cases`. With a constructor taking the list, they would dangle once the initializer
    // ended.
    std::initializer_list<test::ScriptArg> args;
    int code;
  };
  // Block 1 has 8 bytes, so an integer at offset 4 ends exactly at the limit while one at 6 would
  // need 10. A length of 0 skips the range check in FillMem and even the search for the target in
  // CopyMem, but in DumpMem it stands for the whole block size, so offset 4 then runs past the
  // end. Integer fills need a size that is a multiple of 4, and a short fill at offset 1 is
  // refused.
  const Case cases[] = {
      {"Peek", {1.0, 4.0, kInteger}, 0},
      {"Peek", {1.0, 6.0, kInteger}, ERR_MEMRANGE},
      {"Peek", {1.0, -1.0, kByte}, ERR_MEMRANGE},
      {"Peek", {1.0, 0.0, 2.0}, ERR_WRONGUSAGE},
      {"Peek", {1.0, 0.0, kString, -1.0}, ERR_WRONGUSAGE},
      {"Peek", {1.0, 5.0, kString, 4.0}, ERR_MEMRANGE},
      {"Peek", {1.0, 8.0, kString}, ERR_MEMRANGE},
      {"Poke", {1.0, 7.0, 1.0, kShort}, ERR_MEMRANGE},
      {"Poke", {1.0, 0.0, 1.0, 4.0}, ERR_WRONGUSAGE},
      {"Poke", {1.0, 1.0, 1.0, kDouble}, ERR_MEMRANGE},
      {"FillMem", {1.0, 0.0, 9.0}, ERR_MEMRANGE},
      {"FillMem", {1.0, 0.0, 2.0, 7.0}, ERR_MEMRANGE},
      {"FillMem", {1.0, 0.0, 2.0, 1.0, kShort}, ERR_WRONGUSAGE},
      {"FillMem", {1.0, 0.0, 6.0, 0.0, kInteger}, ERR_WRONGUSAGE},
      {"FillMem", {1.0, 0.0, 4.0, 0.0, kFloat}, ERR_WRONGUSAGE},
      {"FillMem", {1.0, 0.0, 0.0, 99.0}, 0},  // nothing to fill
      {"CopyMem", {1.0, 1.0, 4.0}, ERR_WRONGUSAGE},
      {"CopyMem", {1.0, 2.0, 4.0}, ERR_FINDMEMBLK},
      {"CopyMem", {1.0, 2.0, 0.0}, 0},
      {"DumpMem", {1.0, 0.0, 4.0}, ERR_MEMRANGE},
      {"DumpMem", {1.0, 4.0, -1.0}, ERR_WRONGUSAGE},
      {"DumpMem", {1.0, 9.0}, ERR_MEMRANGE},
      {"MemToTable", {1.0, kString}, ERR_WRONGUSAGE},
      {"GetMemPointer", {1.0, 8.0}, ERR_WRONGUSAGE},
      {"GetMemString", {1.0, 4.0, 5.0}, ERR_WRONGUSAGE},
      {"GetMemString", {1.0, -1.0}, ERR_WRONGUSAGE},
      {"Peek", {7.0, 0.0}, ERR_FINDMEMBLK},
      {"FreeMem", {7.0}, ERR_FINDMEMBLK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.command, c.args), c.code) << c.command << " case " << (&c - cases);
    // Checked after every case, so a stray write is reported at the command that made it. It also
    // means that a case added to the table must leave block 1 all zero.
    EXPECT_EQ(Bytes(1), std::string(8, '\0')) << "a failed or empty command wrote " << c.command;
  }
}

TEST_F(MemBlockTest, StringsStopAtTheFirstByteThatIsNoText) {
  Block(1, std::string("hi\0x", 4));
  EXPECT_EQ(Text("Peek", {1.0, 0.0, kString}), "'hi'");
  // An explicit length reads through the zero byte. The expected text is 6 long: four bytes and
  // two quotes.
  EXPECT_EQ(Text("Peek", {1.0, 0.0, kString, 4.0}), std::string("'hi\0x'", 6));
  EXPECT_EQ(Text("GetMemString", {1.0}), std::string("'hi\0x'", 6));
  // The literal is split because a hex escape takes every hex digit after it, so "\x7fc" would be
  // read as one character. Tab, carriage return and line feed count as text, but 0x7f ends the
  // string.
  Block(2,
        "a\tb\r\n\x7f"
        "c");
  EXPECT_EQ(Text("Peek", {2.0, 0.0, kString}), "'a\tb\r\n'");
  Block(3, "abcd");  // text up to the end of the block
  EXPECT_EQ(Text("Peek", {3.0, 1.0, kString}), "'bcd'");

  // The string, its zero byte and one byte more must fit.
  Block(4, "1234");
  EXPECT_EQ(Call("Poke", {4.0, 0.0, std::string("abc"), kString}), ERR_MEMRANGE);
  EXPECT_EQ(Bytes(4), "1234");
  Block(5, "12345");
  // Three characters need 3 + 2 = 5 bytes, which just fits. Only four are written, so the last
  // byte keeps its '5'.
  ASSERT_EQ(Call("Poke", {5.0, 0.0, std::string("abc"), kString}), 0);
  EXPECT_EQ(Bytes(5), std::string("abc\0"
                                  "5",
                                  5));
}

TEST_F(MemBlockTest, FillAndCopy) {
  Block(1, std::string(8, '\0'));
  ASSERT_EQ(Call("FillMem", {1.0, double(0x1234), 4.0, 0.0, kShort}), 0);
  EXPECT_EQ(Bytes(1).substr(0, 4), "\x12\x34\x12\x34");
  ASSERT_EQ(Call("FillMem", {1.0, double(0xA1B2C3D4u), 4.0, 4.0, kInteger}), 0);
  EXPECT_EQ(Bytes(1).substr(4), "\xA1\xB2\xC3\xD4");
  // Without a type the fill works in bytes and uses the low 8 bits of the value: 0x141 becomes
  // 0x41, an 'A', at offsets 1 to 3.
  ASSERT_EQ(Call("FillMem", {1.0, double(0x141), 3.0, 1.0}), 0);
  EXPECT_EQ(Bytes(1),
            "\x12"
            "AAA"
            "\xA1\xB2\xC3\xD4");

  Block(2, "xyz");
  // The arguments are source, target, size, source offset and target offset: two bytes from offset
  // 1 of block 1 land at offset 1 of block 2.
  ASSERT_EQ(Call("CopyMem", {1.0, 2.0, 2.0, 1.0, 1.0}), 0);
  EXPECT_EQ(Bytes(2), "xAA");
  // Each side is checked against its own block: here the source would end at 7 + 2 = 9 of 8 bytes,
  // and in the next call the target at 1 + 3 = 4 of 3.
  EXPECT_EQ(Call("CopyMem", {1.0, 2.0, 2.0, 7.0}), ERR_MEMRANGE);
  EXPECT_EQ(Call("CopyMem", {1.0, 2.0, 3.0, 0.0, 1.0}), ERR_MEMRANGE);
  EXPECT_EQ(Bytes(2), "xAA");
}

TEST(MemBlockDump, SixteenBytesALineWithPaddingAndFullStops) {
  unsigned char bytes[20] = {0x41, 0x42, 0x0A};
  // Gives 0x7F at index 3 up to 0x8F at index 19, all outside printable ASCII, so the text column
  // must show full stops for them.
  for (int i = 3; i < 20; ++i) bytes[i] = static_cast<unsigned char>(0x7C + i);
  test::TestRuntime runtime;
  ASSERT_NO_FATAL_FAILURE(runtime.Build());
  MemBlock* block = nullptr;
  ASSERT_EQ(WrapMemBlock(runtime.vm, {1, nullptr}, bytes, 3, &block), 0);
  std::string text;
  ASSERT_EQ(DumpMemBlock(block, 0, 0, &text), 0);
  // Each byte takes three columns, so a full line has 48. Three bytes use 9 of them and leave 39
  // spaces before the text.
  EXPECT_EQ(text, "00000000: 41 42 0a " + std::string(39, ' ') + "AB.\n");
  ASSERT_EQ(WrapMemBlock(runtime.vm, {1, nullptr}, bytes, 20, &block), 0);
  // Dumps 18 bytes from offset 2. The line addresses are offsets in the block, so the second line
  // starts at 2 + 16 = 0x12.
  ASSERT_EQ(DumpMemBlock(block, 18, 2, &text), 0);
  EXPECT_EQ(text,
            "00000002: 0a 7f 80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d ................\n"
            "00000012: 8e 8f " +
                std::string(42, ' ') + "..\n");
  ASSERT_EQ(WrapMemBlock(runtime.vm, {2, nullptr}, bytes, 0, &block), 0);
  EXPECT_EQ(DumpMemBlock(block, 0, 0, &text), ERR_WRONGUSAGE);  // whole block of unknown size
  EXPECT_EQ(DumpMemBlock(block, 2, 0, &text), 0);
  // This test has no fixture to clean up for it. The blocks are freed first, while the VM that the
  // call needs still exists.
  FreeAllMemBlocks(runtime.vm);
  runtime.TearDown();
}

TEST_F(MemBlockTest, TablesInTheMachinesOrderOrSwapped) {
  Block(1, "\x01\x02\xFF\xFE");
  // Returns the numbers of the resulting table, joined by spaces, or "E" and the error code.
  // Tables count from index 0, and the first nil ends the walk.
  auto table = [&](std::initializer_list<test::ScriptArg> args) {
    int code = Call("MemToTable", args);
    if (code != 0) return "E" + std::to_string(code);
    std::string out;
    for (int i = 0;; ++i) {
      VmRawGetI(vm, 1, i);
      if (VmType(vm, -1) == VM_TNIL) break;
      out += (i ? " " : "") + std::string(VmToString(vm, -1));
      VmSetTop(vm, -2);
    }
    return out;
  };
  // Builds the option table in the global `opts` and returns a reference by name. Each use
  // overwrites that global, so a result is good only for the call it is written in.
  auto options = [&](std::initializer_list<std::pair<const char*, double>> fields) {
    VmNewTable(vm);
    for (auto [key, value] : fields) {
      VmPushNumber(vm, value);
      VmPushString(vm, key);
      // The value was pushed before the key, so the key is moved below it, as VmSetTable expects.
      VmInsert(vm, -2);
      VmSetTable(vm, -3);
    }
    SetGlobal("opts");
    return test::Global{"opts"};
  };
  // On a little-endian machine the bytes 01 02 FF FE read as 0x0201 = 513 and 0xFEFF = 65279,
  // which is -257 when signed.
  EXPECT_EQ(table({1.0, kShort}), "513 65279");
  EXPECT_EQ(table({1.0, kShort, options({{"signed", 1}})}), "513 -257");
  EXPECT_EQ(table({1.0, kShort, options({{"endianswitch", 1}})}), "258 65534");
  EXPECT_EQ(table({1.0, kByte, options({{"signed", 1}, {"offset", 2}, {"items", 2}})}), "-1 -2");
  EXPECT_EQ(table({1.0, kInteger, options({{"signed", 1}})}), std::to_string(0xFEFF0201u));  // never signed
  // Without `items` the count comes from the whole block, 4 / 2 = 2 shorts, and not from what is
  // left after the offset. Two shorts from offset 2 would end at 6 of 4 bytes.
  EXPECT_EQ(table({1.0, kShort, options({{"offset", 2}})}), "E" + std::to_string(ERR_MEMRANGE));
  EXPECT_EQ(table({1.0, kShort, options({{"offset", 2}, {"items", 1}})}), "65279");
  EXPECT_EQ(table({1.0, kDouble}), "E" + std::to_string(ERR_WRONGUSAGE));  // no whole element
  EXPECT_EQ(table({1.0, kByte, options({{"offset", -1}})}), "E" + std::to_string(ERR_WRONGUSAGE));

  // Written back: floats round to single precision; a value that does not
  // fit ends the writing and keeps what came before.
  Block(2, std::string(10, '\0'));
  SetNumberList("values", {0.1, -2.5});
  ASSERT_EQ(Call("TableToMem", {test::Global{"values"}, 2.0, kFloat}), 0);
  EXPECT_EQ(table({2.0, kFloat, options({{"items", 2}})}), "0.10000000149012 -2.5");
  SetNumberList("values", {0x0102, 0x0304, 0x0506});
  ASSERT_EQ(Call("TableToMem", {test::Global{"values"}, 2.0, kShort, options({{"endianswitch", 1}})}), 0);
  EXPECT_EQ(Bytes(2).substr(0, 6), "\x01\x02\x03\x04\x05\x06");
  SetNumberList("values", {7, 8, 9});
  EXPECT_EQ(Call("TableToMem", {test::Global{"values"}, 2.0, kInteger, options({{"offset", 2}})}),
            ERR_MEMRANGE);
  // 7 fills offsets 2 to 5 and 8 fills 6 to 9, while 9 would need bytes up to 13. The first two
  // bytes remain from the previous write.
  EXPECT_EQ(Bytes(2), std::string("\x01\x02\x07\0\0\0\x08\0\0\0", 10));
  EXPECT_EQ(Call("TableToMem", {test::Global{"values"}, 2.0, kByte, options({{"offset", 11}})}),
            ERR_MEMRANGE);
}

TEST_F(MemBlockTest, NewBlocksAreZeroedAndAFailedAllocationKeepsTheOldBlock) {
  ASSERT_EQ(Call("AllocMem", {1.0, 4.0}), 0);
  EXPECT_EQ(Bytes(1), std::string(4, '\0'));
  ASSERT_EQ(Call("Poke", {1.0, 0.0, 42.0}), 0);
  EXPECT_EQ(Call("AllocMem", {1.0, 0.0}), ERR_MEM);
  EXPECT_EQ(Text("Peek", {1.0, 0.0}), "42");
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  // The code is kept in a variable so that the hook is removed before any check runs. Otherwise
  // the allocations of the test framework or of later steps could meet it.
  int code = Call("AllocMem", {1.0, 16.0});
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(code, ERR_MEM);
  EXPECT_EQ(Text("Peek", {1.0, 0.0}), "42");
  // A new block under the same number replaces it.
  ASSERT_EQ(Call("AllocMem", {1.0, 2.0}), 0);
  EXPECT_EQ(Bytes(1), std::string(2, '\0'));
}

TEST_F(MemBlockTest, AutomaticIdsPointersAndBorrowedMemory) {
  // A nil ID makes the command choose one and return it as light userdata, which the other
  // commands then accept in place of a number.
  ASSERT_EQ(Call("AllocMem", {test::Nil{}, 4.0}), 0);
  ASSERT_EQ(VmType(vm, 1), VM_TLIGHTUSERDATA);
  void* id = VmToUserdata(vm, 1);
  ASSERT_EQ(Call("Poke", {id, 0.0, double(0x61626364)}), 0);
  // The block holds "abcd", so the pointer to offset 1 addresses 'b'.
  ASSERT_EQ(Call("GetMemPointer", {id, 1.0}), 0);
  void* second = VmToUserdata(vm, 1);
  // A block over the other's bytes, of unknown size: not checked, not freed.
  ASSERT_EQ(Call("AllocMemFromPointer", {5.0, second, 0.0}), 0);
  EXPECT_EQ(Text("GetMemString", {5.0, 0.0, 3.0}), "'bcd'");
  // With no length given, the size of the block would be needed, and a block made with size 0 has
  // none to offer.
  EXPECT_EQ(Call("GetMemString", {5.0}), ERR_WRONGUSAGE);
  ASSERT_EQ(Call("FreeMem", {5.0}), 0);
  EXPECT_EQ(Text("Peek", {id, 0.0, kString}), "'abcd'");
  ASSERT_EQ(Call("FreeMem", {id}), 0);
  // An unknown automatic ID gives a different error from an unknown number, which gives
  // ERR_FINDMEMBLK.
  EXPECT_EQ(Call("FreeMem", {id}), ERR_FINDARRAY);
  EXPECT_EQ(Call("AllocMemFromPointer", {5.0, 1.0, 4.0}), ERR_UDEXPECTED);
  // Nothing a script can name is held in memory.
  EXPECT_EQ(Call("AllocMemFromVirtualFile", {5.0, std::string(":::memory")}), ERR_WRONGUSAGE);
}

TEST_F(MemBlockTest, ACopiedStringFileLendsItsBytes) {
  // A file over the script's own string would let Poke write into it.
  ASSERT_EQ(Call("DefineVirtualFileFromString", {std::string("abcd"), std::string("in place")}), 0);
  const std::string inPlace = test::StringAt(vm, 1);
  EXPECT_EQ(Call("AllocMemFromVirtualFile", {1.0, inPlace}), ERR_WRONGUSAGE);
  ASSERT_EQ(Call("DefineVirtualFileFromString", {std::string("abcd"), std::string("copy"), 1.0}), 0);
  const std::string copy = test::StringAt(vm, 1);
  ASSERT_EQ(Call("AllocMemFromVirtualFile", {1.0, copy}), 0);
  EXPECT_EQ(Bytes(1), "abcd");
  ASSERT_EQ(Call("Poke", {1.0, 0.0, double('X'), kByte}), 0);
  EXPECT_EQ(Text("FileToString", {copy}), "'Xbcd' 4");
  EXPECT_EQ(Call("Poke", {1.0, 4.0, 0.0, kByte}), ERR_MEMRANGE);

  // While lent the file stays and keeps its buffer: a write past it fails.
  EXPECT_EQ(Call("UndefineVirtualStringFile", {copy}), ERR_WRONGUSAGE);
  ASSERT_EQ(Call("OpenFile", {2.0, copy, double(MODE_READWRITE)}), 0);
  ASSERT_EQ(Call("Seek", {2.0, 3.0}), 0);
  // Two bytes from position 3 would end at 5, beyond the 4 byte buffer. Growing the buffer could
  // move it away from the block that points into it.
  EXPECT_EQ(Call("WriteString", {2.0, std::string("yz")}), ERR_WRITE);
  ASSERT_EQ(Call("CloseFile", {2.0}), 0);
  EXPECT_EQ(Bytes(1).substr(0, 3), "Xbc");

  // A second block over the same file under the same ID replaces the first.
  ASSERT_EQ(Call("AllocMemFromVirtualFile", {1.0, copy}), 0);
  // One FreeMem is enough for the file to be undefined afterwards, so replacing the first block
  // must have ended its loan.
  ASSERT_EQ(Call("FreeMem", {1.0}), 0);
  ASSERT_EQ(Call("UndefineVirtualStringFile", {copy}), 0);
  EXPECT_EQ(Call("AllocMemFromVirtualFile", {1.0, copy}), ERR_WRONGUSAGE);
  ASSERT_EQ(Call("UndefineVirtualStringFile", {inPlace}), 0);
}

TEST_F(MemBlockTest, ReadAndWriteThroughAnOpenFile) {
  testsupport::TempDir dir("qzmem");
  std::string path = dir / "data.bin";
  Block(1, "0123456789");
  ASSERT_EQ(Call("OpenFile", {1.0, path, double(MODE_WRITE)}), 0);
  ASSERT_EQ(Call("WriteMem", {1.0, 1.0, 4.0, 2.0}), 0);
  EXPECT_EQ(Call("ReadMem", {1.0, 1.0, 4.0}), ERR_WRITEONLY);
  EXPECT_EQ(Call("WriteMem", {1.0, 1.0, 4.0, 7.0}), ERR_MEMRANGE);
  EXPECT_EQ(Call("WriteMem", {1.0, 1.0, 4.0, -1.0}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("WriteMem", {2.0, 1.0, 4.0}), ERR_FINDFILE);
  ASSERT_EQ(Call("CloseFile", {1.0}), 0);
  EXPECT_EQ(testsupport::ReadFile(path), "2345");

  Block(2, "..........");
  ASSERT_EQ(Call("OpenFile", {1.0, path, double(MODE_READ)}), 0);
  EXPECT_EQ(Call("WriteMem", {1.0, 2.0, 1.0}), ERR_READONLY);
  // Reads three bytes to offset 6 of the block, which leaves the dots on both sides untouched.
  ASSERT_EQ(Call("ReadMem", {1.0, 2.0, 3.0, 6.0}), 0);
  EXPECT_EQ(Bytes(2), "......234.");
  EXPECT_EQ(Call("ReadMem", {1.0, 2.0, 2.0}), ERR_READ);  // one byte left
}

TEST_F(MemBlockTest, FreeingABlockReleasesItsObjectData) {
  // The value's string and a registry slot exist before counting.
  VmPushString(vm, "value");
  // Taking and releasing a reference leaves a free registry slot behind, so a later reference need
  // not grow the registry and disturb the count.
  VmUnref(vm, VM_REGISTRYINDEX, VmRef(vm, VM_REGISTRYINDEX));
  std::size_t before = MemLiveBlocks();
  ASSERT_EQ(Call("AllocMem", {3.0, 4.0}), 0);
  MemBlock* block = nullptr;
  ASSERT_EQ(FindMemBlock({3, nullptr}, &block), 0);
  // The cast relies on the object header being at the very start of a memory block.
  auto* header = reinterpret_cast<ObjectHeader*>(block);
  VmPushString(vm, "value");
  ASSERT_EQ(SetObjectData(vm, &header->data, "key", -1), 0);
  EXPECT_EQ(MemLiveBlocks(), before + 3);  // bytes, node, item
  ASSERT_EQ(Call("FreeMem", {3.0}), 0);
  EXPECT_EQ(MemLiveBlocks(), before);
}

}  // namespace
}  // namespace qz
