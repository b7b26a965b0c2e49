// The string commands through their globals: cutting, searching, codes,
// conversions, number texts, classes, ToString and the registration.
#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "libs/string/string.h"
#include "libs/string/string_text.h"
#include "libs/system/system.h"
#include "runtime/library_module.h"
#include "runtime/object_registry.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

using test::Arg;
using test::CallText;

// Encoding codes in the form the commands take them, kept as double because a numeric argument in
// these tests is a double. The convertstr rows write the same codes as plain 0.0 and 1.0, source
// first and target second.
constexpr double kLatin1 = 0;
constexpr double kUtf8 = 1;

class StringTest : public test::LibraryTest {
 protected:
  void SetUp() override { OpenLibraries({&kStringLibrary, &kSystemLibrary}); }
};

// One call and its expected outcome. The field want is in CallText's notation: strings stand in
// single quotes, numbers are bare, several results are separated by a space, and a raised error is
// "E" with its code.
struct Case {
  const char* command;
  std::vector<Arg> args;
  std::string want;
};

// Makes a separate call for each row. EXPECT_EQ is used rather than ASSERT_EQ so that one failing
// row does not hide the rows after it.
void RunCases(VmState* vm, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The first argument serves only to label a failure. Both checks come before std::get because
    // an empty list has no args[0], and std::get would throw on an argument that is not a string.
    std::string first = c.args.empty()                                   ? ""
                        : std::holds_alternative<std::string>(c.args[0]) ? std::get<std::string>(c.args[0])
                                                                         : "(number)";
    EXPECT_EQ(CallText(vm, c.command, c.args), c.want) << c.command << "(" << first << ", ...)";
  }
}

// Positions and counts start from 0 and are in characters of the chosen encoding: in UTF-8
// midstr("héllo", 1, 2) gives "él", although those two characters take three bytes. Too large a
// count is cut to the text. A negative start is taken as 0 by midstr, but unmidstr and insertstr
// refuse it with E1055.
TEST_F(StringTest, MeasuresAndCuts) {
  // Mode 0 of trimstr strips on the left, mode 1 on the right. A 1 as insertstr's fourth argument
  // overwrites as many characters as are inserted, so "abcd" with "XY" at 1 becomes "aXYd", and
  // the text may grow at its end. repeatstr("ab", 2e9) would need 4e9 bytes and gives E1000. Some
  // literals are split in two because a \x escape swallows every hex digit after it, and "b" and
  // "a" are hex digits.
  RunCases(vm, {
                   {"strlen", {"hé", kUtf8}, "2"},
                   {"strlen", {"hé", kLatin1}, "3"},
                   {"strlen", {"h\xE9", kUtf8}, "E1588"},
                   {"bytelen", {"hé"}, "3"},
                   {"emptystr", {" \t\n"}, "1"},
                   {"emptystr", {" x "}, "0"},
                   {"stripstr", {"  a b \n"}, "'a b'"},
                   {"trimstr", {"xxaxx", "x", 0.0}, "'axx'"},
                   {"trimstr", {"xxaxx", "x", 1.0}, "'xxa'"},
                   {"trimstr", {"ééaé", "é", 1.0, kUtf8}, "'ééa'"},
                   {"trimstr", {"abc", "ab", 0.0}, "E1055"},
                   {"leftstr", {"héllo", 2.0, kUtf8}, "'hé'"},
                   {"leftstr", {"abc", 9.0}, "'abc'"},
                   {"leftstr", {"abc", 0.0}, "''"},
                   {"rightstr", {"héllo", 4.0, kUtf8}, "'éllo'"},
                   {"rightstr", {"abc", 9.0}, "'abc'"},
                   {"midstr", {"héllo", 1.0, 2.0, kUtf8}, "'él'"},
                   {"midstr", {"abcdef", 2.0}, "'cdef'"},
                   {"midstr", {"abc", 1.0, 10.0}, "'bc'"},
                   {"midstr", {"abc", 3.0}, "''"},
                   {"midstr", {"abc", 1.0, 0.0}, "''"},
                   {"midstr", {"abc", -5.0, 2.0}, "'ab'"},
                   {"unleftstr", {"abcd", 1.0}, "'abc'"},
                   {"unleftstr", {"abcd", 9.0}, "''"},
                   {"unleftstr", {"abcd", -1.0}, "E1055"},
                   {"unrightstr", {"abcd", 1.0}, "'bcd'"},
                   {"unrightstr", {"abcd", -1.0}, "E1055"},
                   {"unmidstr", {"abcdef", 1.0, 2.0}, "'adef'"},
                   {"unmidstr", {"abcdef", 4.0, 10.0}, "'abcd'"},
                   {"unmidstr", {"abc", 1.0, 0.0}, "'abc'"},
                   {"unmidstr", {"abc", -1.0, 1.0}, "E1055"},
                   {"insertstr", {"abc", "XY", 1.0}, "'aXYbc'"},
                   {"insertstr", {"abc", "XY", 9.0}, "'abcXY'"},
                   {"insertstr", {"abcd", "XY", 1.0, 1.0}, "'aXYd'"},
                   {"insertstr", {"ab", "XYZ", 1.0, 1.0}, "'aXYZ'"},
                   {"insertstr", {"", "t", 5.0}, "'t'"},
                   {"insertstr", {"s", "", 5.0}, "'s'"},
                   {"insertstr", {"abc", "X", -1.0}, "E1055"},
                   {"addstr", {"ab", 1.0}, "'ab1'"},
                   {"repeatstr", {"ab", 3.0}, "'ababab'"},
                   {"repeatstr", {"ab", 0.0}, "''"},
                   {"repeatstr", {"ab", -1.0}, "E1055"},
                   {"repeatstr", {"ab", 2e9}, "E1000"},
                   {"reversestr", {"héllo", kUtf8}, "'olléh'"},
                   {"reversestr",
                    {"ab\xC3", kLatin1},
                    "'\xC3"
                    "ba'"},
                   {"lowerstr", {"ÀBÇ", kUtf8}, "'àbç'"},
                   {"upperstr", {"àbç", kUtf8}, "'ÀBÇ'"},
                   {"upperstr",
                    {"\xE0"
                     "b",
                     kLatin1},
                    "'\xC0"
                    "B'"},
                   {"upperstr", {"ÿ", kUtf8}, "'Ÿ'"},
               });
}

// The processor time this thread has used, in seconds: unlike the wall
// clock it does not grow while a loaded machine runs other work.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // The nanoseconds have to be added in, since tv_sec alone moves in whole seconds and could not
  // be held against a limit of one second.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Repeating empty text answers at once, whatever the count (it used to turn
// a loop of up to 2^31 empty appends, seconds of processor time).
TEST_F(StringTest, RepeatsEmptyTextAtOnce) {
  // Taken before the first call, so that the limit at the end covers all the rows together.
  const double start = ThreadCpuSeconds();
  // The last row keeps the order of the checks: a negative count is refused even for empty text,
  // so the shortcut for empty text must not come before the range check.
  RunCases(vm, {
                   {"repeatstr", {"", 2147483647.0}, "''"},
                   {"repeatstr", {"", 0.0}, "''"},
                   {"repeatstr", {"ab", 3.0}, "'ababab'"},
                   {"repeatstr", {"", -1.0}, "E1055"},
               });
  EXPECT_LT(ThreadCpuSeconds() - start, 1.0);
}

// The argument after the search text is the case switch: 0 ignores case, and leaving it out
// compares exactly. The next one is the start position. A start at the end of the text finds
// nothing (-1), while a negative start is E1055. An empty search text matches nothing, so
// startswith gives 0, findstr -1, countstr 0, and replacestr returns its input.
TEST_F(StringTest, ComparesAndSearches) {
  // Matches are taken from the left and do not overlap: "aaaa" holds "aa" twice, and replacing
  // "aa" by "b" in "aaa" leaves "ba". With start 2, replacestr on "a.b.c" keeps the dot at 1 and
  // removes the one at 3. findstr answers in characters, so "l" in "héllo" is at 2 in UTF-8 though
  // its byte offset is 3.
  RunCases(vm, {
                   {"comparestr", {"abc", "abd"}, "-1"},
                   {"comparestr", {"ABC", "abc", 0.0}, "0"},
                   {"comparestr", {"b", "a", 1.0, kLatin1}, "1"},
                   {"startswith", {"Hello", "he"}, "0"},
                   {"startswith", {"Hello", "he", 0.0}, "1"},
                   {"startswith", {"Hello", ""}, "0"},
                   {"startswith", {"He", "Hello"}, "0"},
                   {"endswith", {"Hellö", "LÖ", 0.0, kUtf8}, "1"},
                   {"endswith", {"Hello", "lo"}, "1"},
                   {"findstr", {"hello", "l"}, "2"},
                   {"findstr", {"hello", "l", 1.0, 3.0}, "3"},
                   {"findstr", {"héllo", "l", 1.0, 0.0, kUtf8}, "2"},
                   {"findstr", {"HÉLLO", "él", 0.0, 0.0, kUtf8}, "1"},
                   {"findstr", {"HELLO", "el", 0.0, 0.0, kLatin1}, "1"},
                   {"findstr", {"hello", ""}, "-1"},
                   {"findstr", {"", "a"}, "-1"},
                   {"findstr", {"hello", "o", 1.0, 5.0}, "-1"},
                   {"findstr", {"hello", "o", 1.0, -1.0}, "E1055"},
                   {"countstr", {"aaaa", "aa"}, "2"},
                   {"countstr", {"abAB", "ab", 0.0}, "2"},
                   {"countstr", {"abab", "ab", 1.0, 1.0}, "1"},
                   {"countstr", {"abab", "", 1.0}, "0"},
                   {"replacestr", {"a.b.c", ".", "--"}, "'a--b--c'"},
                   {"replacestr", {"aXbxc", "x", "_", 0.0}, "'a_b_c'"},
                   {"replacestr", {"a.b.c", ".", "", 1.0, 2.0}, "'a.bc'"},
                   {"replacestr", {"aaa", "aa", "b"}, "'ba'"},
                   {"replacestr", {"abc", "", "x"}, "'abc'"},
                   {"replacestr", {"abc", "b", "x", 1.0, -1.0}, "E1055"},
               });
}

// splitstr returns a table with keys from 0 and the number of pieces. Empty pieces count, also at
// either end, unless the third argument is 1. The separator must be a single character.
TEST_F(StringTest, SplitsIntoTables) {
  // Writes the result as the count, a colon and each piece in brackets, so that an empty piece
  // shows as "[]" and a wrong count is seen even where the pieces agree.
  auto pieces = [&](const std::vector<Arg>& args) {
    EXPECT_EQ(test::CallCommand(vm, "splitstr", args), 0);
    std::string out = std::to_string(static_cast<int>(VmToNumber(vm, 2))) + ":";
    for (int i = 0; i < VmToNumber(vm, 2); ++i) {
      VmRawGetI(vm, 1, i);
      out += "[" + test::StringAt(vm, -1) + "]";
      // Pops the piece just read, so the stack does not grow with each round and only the two
      // results stay in slots 1 and 2.
      VmSetTop(vm, -2);
    }
    return out;
  };
  EXPECT_EQ(pieces({"a,,b", ","}), "3:[a][][b]");
  EXPECT_EQ(pieces({"a,,b", ",", 1.0}), "2:[a][b]");
  EXPECT_EQ(pieces({",a", ","}), "2:[][a]");
  EXPECT_EQ(pieces({"abc", ","}), "1:[abc]");
  EXPECT_EQ(pieces({"a,", ","}), "2:[a][]");
  EXPECT_EQ(CallText(vm, "splitstr", {"a,b", ",,"}), "E1055");
}

TEST_F(StringTest, CodesAndPositions) {
  // An assertion, because the loop below reads slot 1 as a table and a failed call would leave
  // none there.
  ASSERT_EQ(test::CallCommand(vm, "strtoarray", {"ab"}), 0);
  // The array ends with a 0 of its own, so "ab" fills three keys, 0 to 2.
  const double array[] = {97, 98, 0};
  for (int i = 0; i < 3; ++i) {
    VmRawGetI(vm, 1, i);
    EXPECT_EQ(VmToNumber(vm, -1), array[i]);
    VmSetTop(vm, -2);
  }
  // ArrayToStr back from a table with a stop at 0.
  VmSetTop(vm, 0);
  // A call by hand needs the function below its arguments: the name is pushed first, and
  // VmGetTable replaces it with the global's value.
  VmPushString(vm, "arraytostr");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmNewTable(vm);
  // 65 stands behind the 0 to show that reading stops there. Were it read, the result would end in
  // "A".
  const double codes[] = {104, 233, 0, 65};
  for (int i = 0; i < 4; ++i) {
    VmPushNumber(vm, codes[i]);
    // The number is on top and the table below it at -2. Storing pops the number, which leaves the
    // table in place for the next round and at last as the first argument.
    VmRawSetI(vm, -2, i);
  }
  VmPushNumber(vm, kUtf8);
  ASSERT_EQ(VmPCall(vm, 2, 1, 0), 0);
  EXPECT_EQ(test::StringAt(vm, 1), "hé");
  // In "héllo" the "é" takes bytes 1 and 2, so character 2 begins at byte 3. charoffset maps byte
  // 2, the middle of "é", back to character 1. Offset 6, the length in bytes, is already out of
  // range. 1114112 is 0x110000, one past the last Unicode code point. asc gives 0 for empty text
  // without a position, but a position at the end of "a" is E1055.
  RunCases(vm, {
                   {"chr", {233.0, kUtf8}, "'é'"},
                   {"chr", {233.0, kLatin1}, "'\xE9'"},
                   {"chr", {256.0, kLatin1}, "E1055"},
                   {"chr", {1114112.0, kUtf8}, "E1055"},
                   {"asc", {"hé", 1.0, kUtf8}, "233"},
                   {"asc", {""}, "0"},
                   {"asc", {"a", 1.0}, "E1055"},
                   {"bytechr", {65.0}, "'A'"},
                   {"bytechr", {256.0}, "E1055"},
                   {"byteasc", {"hé", 1.0}, "195"},
                   {"byteasc", {"a", 1.0}, "E1055"},
                   {"charwidth", {"hé", 1.0, kUtf8}, "2"},
                   {"charwidth", {"hé", 1.0, kLatin1}, "1"},
                   {"charwidth", {"hé", 2.0, kUtf8}, "E1055"},
                   {"byteoffset", {"héllo", 2.0, kUtf8}, "3"},
                   {"byteoffset", {"héllo", 9.0, kUtf8}, "E1055"},
                   {"charoffset", {"héllo", 2.0, kUtf8}, "1"},
                   {"charoffset", {"héllo", 3.0, kUtf8}, "2"},
                   {"charoffset", {"héllo", 6.0, kUtf8}, "E1055"},
               });
}

// validatestr returns a flag and a number. For valid UTF-8 the number is the length in characters,
// 2 for "hé"; for broken text it is where the fault begins. An encoded surrogate and an overlong
// form both fail at 0. In ISO-8859-1 every byte sequence is valid and the number is -1. convertstr
// writes "?" for a character the target lacks, but fails with E1303 when the source itself is
// malformed.
TEST_F(StringTest, EncodingsAndNumbers) {
  // val also returns how many characters it used, 4 for "12.5kg", whereas tonumber gives 0 when
  // anything but space follows the number. hexstr keeps the low 32 bits, so 2^32 + 5 becomes "$5".
  // The second argument of binstr selects a width: 7 gives 8 digits, 6 gives 16, and 2 gives empty
  // text. strstr cuts and does not round, so 1.999 with two digits is "1.99". The crc32str row
  // uses the usual check input of CRC-32.
  RunCases(vm, {
                   {"validatestr", {"a\xC3(", kUtf8}, "0 1"},
                   {"validatestr", {"hé", kUtf8}, "1 2"},
                   {"validatestr", {"\xED\xA0\x80", kUtf8}, "0 0"},
                   {"validatestr", {"\xC0\xAF", kUtf8}, "0 0"},
                   {"validatestr", {"a\xC3(", kLatin1}, "1 -1"},
                   {"convertstr", {"h\xE9", 0.0, 1.0}, "'hé'"},
                   {"convertstr", {"hé€", 1.0, 0.0}, "'h\xE9?'"},
                   {"convertstr", {"h\xE9", 1.0, 0.0}, "E1303"},
                   {"convertstr", {"abc", 1.0, 1.0}, "'abc'"},
                   {"convertstr", {"abc", 0.0, 2.0}, "E1303"},
                   {"val", {"12.5kg"}, "12.5 4"},
                   {"val", {"$ff"}, "255 3"},
                   {"val", {"kg"}, "0 0"},
                   {"tonumber", {"ff ", 16.0}, "255"},
                   {"tonumber", {"ffz", 16.0}, "0"},
                   {"tonumber", {"101", 2.0}, "5"},
                   {"tonumber", {"12"}, "12"},
                   {"tonumber", {"12abc"}, "0"},
                   {"tonumber", {"1", 37.0}, "E1055"},
                   {"hexstr", {-1.0}, "'$FFFFFFFF'"},
                   {"hexstr", {255.0}, "'$FF'"},
                   {"hexstr", {4294967296.0 + 5}, "'$5'"},
                   {"binstr", {5.0, 7.0}, "'00000101'"},
                   {"binstr", {-1.0, 6.0}, "'1111111111111111'"},
                   {"binstr", {5.0, 2.0}, "''"},
                   {"strstr", {1.999, 2.0}, "'1.99'"},
                   {"strstr", {2.5, -1.0}, "'2.'"},
                   {"strstr", {3.14159}, "'3.14'"},
                   {"strstr", {3.14159, 0.0}, "'3'"},
                   {"strstr", {42.0, 3.0}, "'42'"},
                   {"padnum", {7.0, 3.0}, "'007'"},
                   {"padnum", {12345.0, 3.0}, "'12345'"},
                   {"padnum", {-7.0, 3.0}, "E1055"},
                   {"base64str", {"hello", 0.0}, "'aGVsbG8='"},
                   {"base64str", {"aGVsbG8=", 1.0}, "'hello'"},
                   {"base64str", {"a!==", 1.0}, "E1323"},
                   {"md5str", {"abc"}, "'900150983cd24fb0d6963f7d28e17f72'"},
                   {"md5str", {""}, "E1055"},
                   {"crc32str", {"123456789"}, "3421780262"},
                   {"crc32str", {""}, "E1055"},
               });
}

// The second argument is the position of the character, and one at the end of the text is E1055.
// The rows hold the exact number and not just true or false: in ISO-8859-1 "5" gives 2048, while
// in UTF-8 a match gives 1, also for digits and hex letters outside ASCII.
TEST_F(StringTest, ClassTests) {
  RunCases(vm, {
                   {"isdigit", {"5", 0.0, kLatin1}, "2048"},
                   {"isdigit", {"x", 0.0, kLatin1}, "0"},
                   {"isdigit", {"٣", 0.0, kUtf8}, "1"},
                   {"iscntrl", {"\t", 0.0, kLatin1}, "2"},
                   {"ispunct", {"!", 0.0, kLatin1}, "4"},
                   {"isxdigit", {"F", 0.0, kLatin1}, "4096"},
                   {"isxdigit", {"Ｆ", 0.0, kUtf8}, "1"},
                   {"isspace", {" ", 0.0, kLatin1}, "8192"},
                   {"isspace", {"\xA0", 0.0, kLatin1}, "0"},
                   {"isalpha", {"\xE9", 0.0, kLatin1}, "1"},
                   {"isalpha", {"é", 0.0, kUtf8}, "1"},
                   {"isalnum", {"x1", 1.0}, "1"},
                   {"isupper", {"É", 0.0, kUtf8}, "1"},
                   {"islower", {"É", 0.0, kUtf8}, "0"},
                   {"isprint", {" ", 0.0, kLatin1}, "1"},
                   {"isgraph", {" ", 0.0, kLatin1}, "0"},
                   {"isdigit", {"5", 1.0}, "E1055"},
               });
}

TEST_F(StringTest, ToStringAndDebugPrint) {
  RunCases(vm, {
                   {"tostring", {test::Nil{}}, "'Nil'"},
                   {"tostring", {0.1}, "'0.1'"},
                   {"tostring", {"x"}, "'x'"},
               });
  VmSetTop(vm, 0);
  VmPushString(vm, "tostring");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmPushBoolean(vm, 1);
  ASSERT_EQ(VmPCall(vm, 1, 1, 0), 0);
  EXPECT_EQ(test::StringAt(vm, 1), "true");
  VmSetTop(vm, 0);
  VmPushString(vm, "tostring");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmNewTable(vm);
  ASSERT_EQ(VmPCall(vm, 1, 1, 0), 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // digits after it differ from run to run and cannot be compared.
  EXPECT_EQ(test::StringAt(vm, 1).rfind("Table: 0x", 0), 0u) << test::StringAt(vm, 1);
  // A "__tostring" metamethod speaks for its table.
  VmSetTop(vm, 0);
  VmPushString(vm, "tostring");
  VmGetTable(vm, VM_GLOBALSINDEX);
  // The first table is the argument to be converted, the second becomes its metatable.
  VmNewTable(vm);
  VmNewTable(vm);
  VmPushString(vm, "__tostring");
  VmPushCClosure(
      vm,
      [](VmState* state) -> int {
        VmPushString(state, "mine");
        return 1;
      },
      0);
  // The key and the closure lie above the metatable, hence -3. After this and VmSetMetatable only
  // the first table is left above the function, as the single argument.
  VmSetTable(vm, -3);
  VmSetMetatable(vm, -2);
  ASSERT_EQ(VmPCall(vm, 1, 1, 0), 0);
  EXPECT_EQ(test::StringAt(vm, 1), "mine");
  // The capture must start before the call, or the printed line would go to the test's own output.
  // The expected text shows one space between the arguments and a line feed at the end.
  testing::internal::CaptureStdout();
  EXPECT_EQ(test::CallCommand(vm, "debugprint", {1.0, "a", test::Nil{}}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 a Nil\n");
}

// UTF-8 mode answers ASCII characters from the ISO-8859-1 table: the two
// must agree there.
TEST(StringClasses, AsciiAgreesWithUnicodeTables) {
  for (std::uint32_t c = 0; c < 0x80; ++c) {
    // Walks the classes by number and so relies on CharClass running without gaps from 0 to
    // kXDigit. A class placed after kXDigit would not be tested.
    for (int k = 0; k <= static_cast<int>(CharClass::kXDigit); ++k) {
      auto which = static_cast<CharClass>(k);
      EXPECT_EQ(ClassifyChar(c, which, true), ClassifyUnicode(c, which)) << "code " << c << " class " << k;
      // Without UTF-8 the result may be a number such as 2048, so it is reduced to 0 or 1 before
      // the comparison.
      EXPECT_EQ(ClassifyChar(c, which, true), ClassifyChar(c, which, false) != 0 ? 1 : 0) << c;
    }
  }
}

TEST_F(StringTest, RegistersItsCommandsFirst) {
  int rows = 0;
  // The command table has no stored length; a row with a null name ends it.
  for (const VmCommandEntry* e = kStringLibrary.commands; e->name != nullptr; ++e) ++rows;
  // Adding or removing a command has to change this number too.
  EXPECT_EQ(rows, 63);
  EXPECT_EQ(kStringLibrary.name, LibraryName::kString);
  EXPECT_EQ(static_cast<int>(LibraryName::kString), 0);
}

}  // namespace
}  // namespace qz
