// Argument and table-field readers, called through the engine as the
// interpreter calls command handlers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/runtime_lists.h"
#include "runtime_vm_fixture.h"

namespace qz {
namespace {

class ReadersTest : public test::RuntimeVmTest {
 protected:
  // Runs `body` as a native handler with the pushed arguments; its code.
  int Run(const std::function<void(VmState*)>& body, const std::function<void(VmState*)>& push) {
    // Trampoline is a plain function and cannot capture, so the body reaches it through this
    // static pointer. The body lives at least until Run returns, and one Run must not be started
    // inside another.
    current_ = &body;
    VmPushCClosure(state_, Trampoline, 0);
    // Taken after the closure is pushed, so the difference below counts just the arguments. It is
    // measured anew on each run, so values that earlier runs left on the stack do no harm.
    int before = VmGetTop(state_);
    push(state_);
    // An error raised in the body ends the call and comes back as its code; 0 means the body ran
    // to its end.
    return VmPCall(state_, VmGetTop(state_) - before, 0, 0);
  }
  static int Trampoline(VmState* state) {
    (*current_)(state);
    return 0;
  }
  static inline const std::function<void(VmState*)>* current_ = nullptr;
};

// A percentage is taken of the reference, 50% of 640 = 320. With a reference of 0 there is nothing
// to take it of, so the fraction 0.5 comes back with the mark set to 1. Text after a leading
// number is ignored (12px gives 12). The over flag lifts the limit of 100%, but a negative
// percentage stays an error.
TEST_F(ReadersTest, NumberOrPercent) {
  struct Case {
    const char* text;
    double reference;
    bool over;
    double value;
    int fraction;
    int code;
  } cases[] = {
      {"50%", 640, false, 320, 0, 0},
      {"50%", 0, false, 0.5, 1, 0},
      {"12", 640, false, 12, 0, 0},
      {"12px", 640, false, 12, 0, 0},
      {"150%", 100, false, 0, 0, ERR_PERCENTFORMAT},
      {"150%", 100, true, 150, 0, 0},
      {"-5%", 100, true, 0, 0, ERR_PERCENTFORMAT},
      {"abc", 100, false, 0, 0, ERR_PERCENTFORMAT},
  };
  for (const Case& c : cases) {
    double value = -1;
    int fraction = -1;
    // Clears the index, so that the 2 checked below must come from this run and not from the case
    // before.
    SetErrorArgIndex(0);
    int code = Run([&](VmState* s) { value = GetNumberOrPercent(s, 2, c.reference, c.over, &fraction); },
                   [&](VmState* s) {
                     // A filler, so that the value under test is argument 2 and the reported index
                     // cannot be right by accident.
                     VmPushNumber(s, 0);
                     VmPushString(s, c.text);
                   });
    EXPECT_EQ(code, c.code) << c.text;
    if (code == 0) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(fraction, c.fraction) << c.text;
    } else {
      EXPECT_EQ(GetErrorArgIndex(), 2) << c.text;
    }
  }
  double value = -1;
  // A nil argument reads as 0, while an absent one raises ERR_STRORNUM, as the last check of this
  // test shows. The fraction pointer may be null.
  EXPECT_EQ(Run([&](VmState* s) { value = GetNumberOrPercent(s, 1, 10, false, nullptr); },
                [](VmState* s) { VmPushNil(s); }),
            0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(Run([&](VmState* s) { GetNumberOrPercent(s, 1, 10, false, nullptr); },
                [](VmState* s) { VmNewTable(s); }),
            ERR_STRORNUM);
  EXPECT_EQ(Run([&](VmState* s) { GetNumberOrPercent(s, 3, 10, false, nullptr); }, [](VmState*) {}),
            ERR_STRORNUM);
}

TEST_F(ReadersTest, NumberOrNilAndUtf8Strings) {
  NumberOrNil r{};
  EXPECT_EQ(Run([&](VmState* s) { r = GetNumberOrNilArg(s, 1); }, [](VmState* s) { VmPushNil(s); }), 0);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.nil, 1u);
  EXPECT_EQ(Run([&](VmState* s) { r = GetNumberOrNilArg(s, 1); }, [](VmState* s) { VmPushNumber(s, -7.9); }),
            0);
  // Truncated towards zero, not rounded down: -7.9 gives -7. The nil mark is what tells a real 0
  // from a nil.
  EXPECT_EQ(r.value, -7);
  EXPECT_EQ(r.nil, 0u);
  EXPECT_EQ(Run([&](VmState* s) { GetNumberOrNilArg(s, 1); }, [](VmState*) {}), ERR_NUMEXPECTED);

  std::size_t chars = 0, bytes = 0;
  EXPECT_EQ(Run([&](VmState* s) { GetStringArgUTF8(s, 1, &chars, 1, &bytes); },
                [](VmState* s) { VmPushString(s, "caf\xC3\xA9"); }),
            0);
  // The last letter takes two bytes, C3 A9, so 4 characters fill 5 bytes.
  EXPECT_EQ(chars, 4u);
  EXPECT_EQ(bytes, 5u);
  // E9 opens a three-byte sequence in UTF-8, but the string ends after it. The byte count may be
  // null when the caller does not need it.
  EXPECT_EQ(Run([&](VmState* s) { GetStringArgUTF8(s, 2, &chars, 1, nullptr); },
                [](VmState* s) {
                  VmPushNil(s);
                  VmPushString(s, "caf\xE9");
                }),
            ERR_INVALIDUTF8ARG);
  EXPECT_EQ(GetErrorArgIndex(), 2);
}

TEST_F(ReadersTest, TableFields) {
  auto pushTable = [](VmState* s) {
    VmNewTable(s);
    auto set = [s](const char* key, const char* text) {
      VmPushString(s, key);
      VmPushString(s, text);
      VmSetTable(s, -3);
    };
    set("w", "25%");
    set("h", "101%");
    set("big", "100.7%");
    set("bad", "wide");
    set("name", "hello");
    VmPushString(s, "n");
    VmPushNumber(s, 25);
    VmSetTable(s, -3);
    VmPushString(s, "m");
    VmNewTable(s);
    // Three numbers under the keys 0 to 2 are too few for a matrix, which GetTableFieldMatrix
    // reports as ERR_MISSINGPARAMTR.
    for (int i = 0; i < 3; ++i) {
      VmPushNumber(s, i);
      VmPushNumber(s, i + 1);
      VmSetTable(s, -3);
    }
    VmSetTable(s, -3);
  };
  int top = -1;
  EXPECT_EQ(Run(
                [&](VmState* s) {
                  // A percentage comes back negated so that one integer can hold both forms: "25%"
                  // gives -25 and the plain number 25 stays 25.
                  EXPECT_EQ(GetTableFieldIntOrPercent(s, 1, "w", false), -25);
                  EXPECT_EQ(GetTableFieldIntOrPercent(s, 1, "n", false), 25);
                  // The fraction is dropped before the limit is applied, so 100.7% passes as 100,
                  // while 101% is an error unless the last argument allows more than 100.
                  EXPECT_EQ(GetTableFieldIntOrPercent(s, 1, "big", false), -100);
                  EXPECT_EQ(GetTableFieldIntOrPercent(s, 1, "h", true), -101);
                  // An absent field is an empty optional and not an error, so the caller can
                  // choose its own default.
                  EXPECT_EQ(GetTableFieldInt(s, 1, "absent"), std::nullopt);
                  EXPECT_EQ(GetTableFieldString(s, 1, "name"), "hello");
                  EXPECT_EQ(GetTableFieldString(s, 1, "absent"), std::nullopt);
                  EXPECT_EQ(GetTableFieldMatrix(s, 1, "absent"), std::nullopt);
                  top = VmGetTop(s);
                },
                pushTable),
            0);
  EXPECT_EQ(top, 1);  // every reader leaves the stack as it was
  EXPECT_EQ(Run([&](VmState* s) { GetTableFieldIntOrPercent(s, 1, "h", false); }, pushTable),
            ERR_PERCENTFORMATSTR);
  // Field readers name the key in the error detail, where argument readers give the argument's
  // index.
  EXPECT_STREQ(GetErrorDetail(), "h");
  EXPECT_EQ(Run([&](VmState* s) { GetTableFieldIntOrPercent(s, 1, "bad", false); }, pushTable),
            ERR_PERCENTFORMATSTR);
  EXPECT_EQ(Run([&](VmState* s) { GetTableFieldMatrix(s, 1, "m"); }, pushTable), ERR_MISSINGPARAMTR);
  EXPECT_EQ(Run([&](VmState* s) { GetTableFieldInt(s, 1, "name"); }, pushTable), ERR_NUMTABLEARG);
  EXPECT_STREQ(GetErrorDetail(), "name");
}

// Flags take the script's truth: nil, false, 0 and "" are false.
TEST_F(ReadersTest, FlagFieldsFollowTheScriptsTruth) {
  auto push = [](VmState* s) {
    VmNewTable(s);
    VmPushString(s, "no");
    VmPushBoolean(s, 0);
    VmSetTable(s, -3);
    VmPushString(s, "yes");
    VmPushBoolean(s, 1);
    VmSetTable(s, -3);
    SetTableFieldInt(s, "zero", 0);
    SetTableFieldInt(s, "two", 2);
    SetTableFieldString(s, "empty", "");
    SetTableFieldString(s, "text0", "0");
    VmPushString(s, "table");
    VmNewTable(s);
    VmSetTable(s, -3);
  };
  struct Row {
    const char* key;
    std::optional<bool> flag;
  };
  // An absent key is kept apart from false. The text "0" is true because only an empty string
  // counts as false, and a table is true even with nothing in it.
  const Row rows[] = {{"absent", std::nullopt}, {"no", false},  {"yes", true},
                      {"zero", false},          {"two", true},  {"empty", false},
                      {"text0", true},          {"table", true}};
  for (const Row& row : rows) {
    // Declared inside the loop so that an answer from the row before cannot stand in for a missing
    // one.
    std::optional<bool> flag;
    ASSERT_EQ(Run([&](VmState* s) { flag = GetTableFieldFlag(s, 1, row.key); }, push), 0) << row.key;
    EXPECT_EQ(flag, row.flag) << row.key;
  }
}

// Answers 0 for a name it does not know, which the layer reader turns into ERR_FINDLAYER.
int FindLayer(VmState*, const char* name) { return std::strcmp(name, "sky") == 0 ? 3 : 0; }

TEST_F(ReadersTest, MoreFieldsAndResultWriters) {
  // Used just for its address. Being static, it can be named in the push lambda, which captures
  // nothing.
  static int marker;
  auto push = [](VmState* s) {
    VmNewTable(s);
    SetTableFieldString(s, "layer", "sky");
    SetTableFieldString(s, "ghost", "cloud");
    SetTableFieldDouble(s, "x", 2.5);
    SetTableFieldInt(s, "n", -3);
    // Above 2147483647, so it would not survive a reader or writer that went through a signed
    // 32-bit integer.
    SetTableFieldUInt(s, "u", 4000000000u);
    SetTableFieldString(s, "p", "25%");
    SetTableFieldString(s, "file", "data.bin");
    SetTableFieldID(s, "auto", ObjectID{0, &marker});
    SetTableFieldID(s, "num", ObjectID{9, nullptr});
  };
  SetLayerNameLookup(FindLayer);
  std::optional<std::int32_t> layer;
  std::optional<double> x;
  std::optional<NumberOrFraction> p;
  std::optional<std::uint32_t> u;
  std::optional<ObjectID> a, n;
  std::optional<std::string> file;
  EXPECT_EQ(Run(
                [&](VmState* s) {
                  layer = GetTableFieldLayerID(s, 1, "layer");
                  x = GetTableFieldDouble(s, 1, "x");
                  u = GetTableFieldPointer(s, 1, "u");
                  // The reference is 0, so 25% stays the fraction 0.25 and is marked as one.
                  p = GetTableFieldNumberOrPercent(s, 1, "p", 0, false);
                  a = GetTableFieldID(s, 1, "auto");
                  n = GetTableFieldID(s, 1, "num");
                  file = GetTableFieldFileName(s, 1, "file", 0, nullptr);
                },
                push),
            0);
  EXPECT_EQ(layer, 3);
  EXPECT_EQ(x, 2.5);
  EXPECT_EQ(u, 4000000000u);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->value, 0.25);
  EXPECT_TRUE(p->isFraction);
  // An identifier is either a pointer with the number 0 or a number with a null pointer; both
  // forms must come back from the table as they went in.
  EXPECT_EQ(a, (ObjectID{0, &marker}));
  EXPECT_EQ(n, (ObjectID{9, nullptr}));
  EXPECT_EQ(file, "data.bin");
  EXPECT_EQ(Run([&](VmState* s) { GetTableFieldLayerID(s, 1, "ghost"); }, push), ERR_FINDLAYER);
  // Here the detail is the layer name that was not found, not the key "ghost" it was stored under.
  EXPECT_STREQ(GetErrorDetail(), "cloud");
  // The field "auto" holds an identifier by pointer, which is neither a layer name nor a layer
  // number.
  EXPECT_EQ(Run([&](VmState* s) { GetTableFieldLayerID(s, 1, "auto"); }, push), ERR_WRONGUSAGE);
  // The lookup is shared by the whole process, so it is taken out again for later tests.
  SetLayerNameLookup(nullptr);

  std::string part;
  EXPECT_EQ(Run(
                [&](VmState* s) {
                  // The start counts from 0. The last argument chooses characters over bytes: 3
                  // characters from position 1 are 4 bytes here, because the first one takes two.
                  // The second call counts bytes and adds "el".
                  PushSubString(s, "h\xC3\xA9llo w", 1, 3, 1);
                  part = VmToString(s, -1);
                  PushSubString(s, "hello", 1, 2, 0);
                  part += VmToString(s, -1);
                },
                [](VmState*) {}),
            0);
  EXPECT_EQ(part, "\xC3\xA9llel");
}

TEST_F(ReadersTest, ImagesField) {
  static int image;
  ObjectID ids[4];
  // GetImagesField returns its code and does not raise it, so Run answers 0 even in the failing
  // call below; the -1 shows whether the code was set at all.
  int count = -1;
  int code = -1;
  EXPECT_EQ(Run([&](VmState* s) { code = GetImagesField(s, 1, "opts", ids, &count); },
                [](VmState* s) {
                  VmNewTable(s);
                  VmPushString(s, "images");
                  VmNewTable(s);
                  // The image list counts from 0, unlike usual script arrays, and may mix pointer
                  // and number identifiers.
                  VmPushNumber(s, 0);
                  VmPushLightUserdata(s, &image);
                  VmSetTable(s, -3);
                  VmPushNumber(s, 1);
                  VmPushNumber(s, 7);
                  VmSetTable(s, -3);
                  VmSetTable(s, -3);
                }),
            0);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(ids[0], (ObjectID{0, &image}));
  EXPECT_EQ(ids[1], (ObjectID{7, nullptr}));
  EXPECT_EQ(Run([&](VmState* s) { code = GetImagesField(s, 1, "opts", nullptr, &count); },
                [](VmState* s) {
                  VmNewTable(s);
                  VmPushString(s, "images");
                  VmPushNumber(s, 3);
                  VmSetTable(s, -3);
                }),
            0);
  EXPECT_EQ(code, ERR_TABEXPECTED2);
  // The detail is the name passed in for the whole table, not the key "images" whose value has the
  // wrong type.
  EXPECT_STREQ(GetErrorDetail(), "opts");
}

// Each number as every checked conversion reads it; nullopt means the
// conversion has no integer for it.
TEST(CheckedIntegers, ConversionTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using I32 = std::optional<std::int32_t>;
  using U32 = std::optional<std::uint32_t>;
  using I64 = std::optional<std::int64_t>;
  const std::nullopt_t no = std::nullopt;
  // Each conversion drops the fraction first and checks the range afterwards, so 2147483647.9
  // still fits int32 and -0.5 is a valid uint32 of 0. The word column takes both signed and
  // unsigned 32-bit values and keeps their bits: -1 gives 0xFFFFFFFF, and the range runs from
  // -2147483648 to 4294967295. 9223372036854774784 is the largest double below 2^63; 2^63 itself
  // no longer fits int64, while -2^63 does.
  struct Case {
    double value;
    I32 int32;
    U32 word;
    U32 uint32;
    I64 int64;
  } cases[] = {
      {0, 0, 0u, 0u, 0},
      {1, 1, 1u, 1u, 1},
      {-1, -1, 0xFFFFFFFFu, no, -1},
      {0.5, 0, 0u, 0u, 0},
      {-0.5, 0, 0u, 0u, 0},
      {-0.0, 0, 0u, 0u, 0},
      {1234.99, 1234, 1234u, 1234u, 1234},
      {-1234.99, -1234, static_cast<std::uint32_t>(-1234), no, -1234},
      {2147483647.0, 2147483647, 0x7FFFFFFFu, 0x7FFFFFFFu, 2147483647},
      {2147483647.9, 2147483647, 0x7FFFFFFFu, 0x7FFFFFFFu, 2147483647},
      {2147483648.0, no, 0x80000000u, 0x80000000u, 2147483648LL},
      {-2147483648.0, INT32_MIN, 0x80000000u, no, -2147483648LL},
      {-2147483648.9, INT32_MIN, 0x80000000u, no, -2147483648LL},
      {-2147483649.0, no, no, no, -2147483649LL},
      {4278190080.0, no, 0xFF000000u, 0xFF000000u, 4278190080LL},
      {4294967295.0, no, 0xFFFFFFFFu, 0xFFFFFFFFu, 4294967295LL},
      {4294967296.0, no, no, no, 4294967296LL},
      {9007199254740992.0, no, no, no, 9007199254740992LL},
      {-9007199254740992.0, no, no, no, -9007199254740992LL},
      {9223372036854774784.0, no, no, no, 9223372036854774784LL},
      {9223372036854775808.0, no, no, no, no},
      {-9223372036854775808.0, no, no, no, INT64_MIN},
      {1e308, no, no, no, no},
      {-1e308, no, no, no, no},
      {inf, no, no, no, no},
      {-inf, no, no, no, no},
      {nan, no, no, no, no},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberToInt32(c.value), c.int32) << c.value;
    EXPECT_EQ(NumberToWord32(c.value), c.word) << c.value;
    EXPECT_EQ(NumberToUInt32(c.value), c.uint32) << c.value;
    EXPECT_EQ(NumberToInt64(c.value), c.int64) << c.value;
  }
}

// The argument readers raise ERR_OUTOFRANGE (or the caller's code) naming the
// argument, read nil as 0 and take the fallback only for an absent argument.
TEST_F(ReadersTest, CheckedIntegerArguments) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Builds the push step for one number; v is captured by value because the returned function
  // outlives this call.
  const auto pushNumber = [](double v) { return [v](VmState* s) { VmPushNumber(s, v); }; };
  // 64 bits wide so that the results of the 32-bit readers fit into it as well.
  std::int64_t got = 0;
  struct Case {
    double value;
    // The codes expected from the five readers for the same number. -1 is refused by the unsigned
    // and size readers but accepted as a word, and 2147483648 is refused by the int32 reader
    // alone.
    int code32, codeWord, codeU32, code64, codeSize;
  } cases[] = {
      {7.9, 0, 0, 0, 0, 0},
      {-1, 0, 0, ERR_OUTOFRANGE, 0, ERR_OUTOFRANGE},
      {2147483648.0, ERR_OUTOFRANGE, 0, 0, 0, 0},
      {-2147483649.0, ERR_OUTOFRANGE, ERR_OUTOFRANGE, ERR_OUTOFRANGE, 0, ERR_OUTOFRANGE},
      {9007199254740992.0, ERR_OUTOFRANGE, ERR_OUTOFRANGE, ERR_OUTOFRANGE, 0, 0},
      {1e308, ERR_OUTOFRANGE, ERR_OUTOFRANGE, ERR_OUTOFRANGE, ERR_OUTOFRANGE, ERR_OUTOFRANGE},
      {nan, ERR_OUTOFRANGE, ERR_OUTOFRANGE, ERR_OUTOFRANGE, ERR_OUTOFRANGE, ERR_OUTOFRANGE},
  };
  for (const Case& c : cases) {
    // The Check forms raise their error, so the code arrives as the result of Run.
    const std::pair<std::function<void(VmState*)>, int> readers[] = {
        {[&](VmState* s) { got = CheckInt32Arg(s, 1); }, c.code32},
        {[&](VmState* s) { got = CheckWord32Arg(s, 1); }, c.codeWord},
        {[&](VmState* s) { got = CheckUInt32Arg(s, 1); }, c.codeU32},
        {[&](VmState* s) { got = CheckInt64Arg(s, 1); }, c.code64},
        {[&](VmState* s) { got = static_cast<std::int64_t>(CheckSizeArg(s, 1)); }, c.codeSize},
    };
    for (const auto& [reader, code] : readers) {
      // Without this reset an index of 1 left by the reader before would pass the check below.
      SetErrorArgIndex(0);
      EXPECT_EQ(Run(reader, pushNumber(c.value)), code) << c.value;
      if (code != 0) {
        EXPECT_EQ(GetErrorArgIndex(), 1) << c.value;
      }
    }
    // The returning forms answer the same codes without raising and leave
    // their output alone on failure.
    std::int32_t i32 = 99;
    std::uint32_t u32 = 99;
    std::int64_t i64 = 99;
    std::size_t size = 99;
    const std::pair<std::function<int(VmState*)>, int> getters[] = {
        {[&](VmState* s) { return GetInt32Arg(s, 1, &i32); }, c.code32},
        {[&](VmState* s) { return GetWord32Arg(s, 1, &u32); }, c.codeWord},
        {[&](VmState* s) { return GetUInt32Arg(s, 1, &u32); }, c.codeU32},
        {[&](VmState* s) { return GetInt64Arg(s, 1, &i64); }, c.code64},
        {[&](VmState* s) { return GetSizeArg(s, 1, &size); }, c.codeSize},
    };
    for (const auto& [getter, code] : getters) {
      // Set again for each getter, since a successful one overwrites its output and two of them
      // share u32.
      i32 = 99, u32 = 99, i64 = 99, size = 99;
      int answered = -1;
      SetErrorArgIndex(0);
      // Run has to answer 0 here: the Get forms hand the code back as their result and must not
      // raise it.
      EXPECT_EQ(Run([&](VmState* s) { answered = getter(s); }, pushNumber(c.value)), 0) << c.value;
      EXPECT_EQ(answered, code) << c.value;
      if (code != 0) {
        EXPECT_EQ(GetErrorArgIndex(), 1) << c.value;
        // All four are compared, so a getter that writes before it checks the range is caught.
        EXPECT_TRUE(i32 == 99 && u32 == 99 && i64 == 99 && size == 99) << c.value;
      }
    }
  }
  std::int32_t opt = 0;
  int answered = -1;
  // Argument 2 is present but NaN, so the fallback 9 does not apply, and the caller's ERR_SEEKFILE
  // replaces the usual ERR_OUTOFRANGE.
  EXPECT_EQ(Run([&](VmState* s) { answered = GetOptInt32Arg(s, 2, 9, &opt, ERR_SEEKFILE); },
                [&](VmState* s) {
                  VmPushNumber(s, 1);
                  VmPushNumber(s, nan);
                }),
            0);
  EXPECT_EQ(answered, ERR_SEEKFILE);
  EXPECT_EQ(GetErrorArgIndex(), 2);
  // One argument is pushed and the second is read, so it is absent and the fallback 9 is used.
  EXPECT_EQ(Run([&](VmState* s) { answered = GetOptInt32Arg(s, 2, 9, &opt); }, pushNumber(1)), 0);
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(opt, 9);
  EXPECT_EQ(Run([&](VmState* s) { got = CheckInt32Arg(s, 2, ERR_LAYERRANGE); },
                [](VmState* s) {
                  VmPushNumber(s, 1);
                  VmPushNumber(s, 4294967296.0);
                }),
            ERR_LAYERRANGE);
  EXPECT_EQ(GetErrorArgIndex(), 2);
  EXPECT_EQ(Run([&](VmState* s) { got = CheckInt64Arg(s, 1); }, [](VmState* s) { VmPushNil(s); }), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(Run([&](VmState* s) { got = OptInt32Arg(s, 1, 9); }, [](VmState*) {}), 0);
  EXPECT_EQ(got, 9);
  // A nil is a present argument, so it reads as 0 and not as the fallback 9.
  EXPECT_EQ(Run([&](VmState* s) { got = OptInt32Arg(s, 1, 9); }, [](VmState* s) { VmPushNil(s); }), 0);
  EXPECT_EQ(got, 0);
  // The fallback must not hide a bad value: a NaN that was passed is still an error.
  EXPECT_EQ(Run([&](VmState* s) { got = OptSizeArg(s, 1, 5); }, pushNumber(nan)), ERR_OUTOFRANGE);
  // A wrong type is told apart from a number out of range by its own code.
  EXPECT_EQ(Run([&](VmState* s) { got = CheckInt32Arg(s, 1); }, [](VmState* s) { VmNewTable(s); }),
            ERR_NUMEXPECTED);
  // Numeric text is converted first and then truncated like a number: "12.7" gives 12.
  EXPECT_EQ(Run([&](VmState* s) { got = CheckInt32Arg(s, 1); }, [](VmState* s) { VmPushString(s, "12.7"); }),
            0);
  EXPECT_EQ(got, 12);
}

// Integer fields: a colour word above 2^31 still reads as its bits; numbers no
// word holds raise ERR_OUTOFRANGE with the key, layer positions ERR_LAYERRANGE.
TEST_F(ReadersTest, CheckedIntegerFields) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Builds a table with one numeric field; key and value are captured by value because the
  // returned function runs later.
  const auto table = [](const char* key, double v) {
    return [key, v](VmState* s) {
      VmNewTable(s);
      VmPushString(s, key);
      VmPushNumber(s, v);
      VmSetTable(s, -3);
    };
  };
  std::optional<std::int32_t> got;
  EXPECT_EQ(Run([&](VmState* s) { got = GetTableFieldInt(s, 1, "color"); }, table("color", 4278190080.0)), 0);
  // 4278190080 is 0xFF000000, which as a signed 32-bit integer is -16777216; the bits are what
  // counts for a colour.
  EXPECT_EQ(got, static_cast<std::int32_t>(0xFF000000u));
  struct Case {
    const char* key;
    double value;
    std::function<void(VmState*)> read;
    int code;
  } cases[] = {
      {"x", 1e308, [&](VmState* s) { got = GetTableFieldInt(s, 1, "x"); }, ERR_OUTOFRANGE},
      {"x", nan, [&](VmState* s) { got = GetTableFieldInt(s, 1, "x"); }, ERR_OUTOFRANGE},
      {"w", -1e10, [&](VmState* s) { got = GetTableFieldIntOrPercent(s, 1, "w", false); }, ERR_OUTOFRANGE},
      {"w", 3e9, [&](VmState* s) { got = GetTableFieldIntOrPercent(s, 1, "w", true); }, ERR_OUTOFRANGE},
      {"w", -2147483648.0, [&](VmState* s) { got = GetTableFieldIntOrPercent(s, 1, "w", true); },
       ERR_OUTOFRANGE},
      {"id", 1e300, [&](VmState* s) { (void)GetTableFieldID(s, 1, "id"); }, ERR_OUTOFRANGE},
      {"y", 2147483648.0, [&](VmState* s) { got = GetTableFieldInt32(s, 1, "y"); }, ERR_OUTOFRANGE},
      {"layer", 2147483648.0, [&](VmState* s) { got = GetTableFieldLayerID(s, 1, "layer"); }, ERR_LAYERRANGE},
      {"layer", nan, [&](VmState* s) { got = GetTableFieldLayerID(s, 1, "layer"); }, ERR_LAYERRANGE},
  };
  for (const Case& c : cases) {
    // Clears the detail so that the key checked below was set by this very read.
    SetErrorDetail("");
    EXPECT_EQ(Run(c.read, table(c.key, c.value)), c.code) << c.key << " " << c.value;
    EXPECT_STREQ(GetErrorDetail(), c.key);
  }
  // The lowest int32 is a valid value for this reader, although the integer-or-percent reader
  // above refuses it.
  EXPECT_EQ(Run([&](VmState* s) { got = GetTableFieldInt32(s, 1, "y"); }, table("y", -2147483648.0)), 0);
  EXPECT_EQ(got, INT32_MIN);
  // The range is checked before the limit of 100%, so a huge percentage gives ERR_OUTOFRANGE and
  // not ERR_PERCENTFORMATSTR.
  EXPECT_EQ(Run([&](VmState* s) { got = GetTableFieldIntOrPercent(s, 1, "w", false); },
                [](VmState* s) {
                  VmNewTable(s);
                  VmPushString(s, "w");
                  VmPushString(s, "1e308%");
                  VmSetTable(s, -3);
                }),
            ERR_OUTOFRANGE);
  // A NaN is an error and must not be mistaken for a nil, which would read as 0 with the mark set.
  NumberOrNil nn{};
  EXPECT_EQ(Run([&](VmState* s) { nn = GetNumberOrNilArg(s, 1); }, [=](VmState* s) { VmPushNumber(s, nan); }),
            ERR_OUTOFRANGE);
  EXPECT_EQ(Run([&](VmState* s) { nn = GetNumberOrNilArg(s, 1); },
                [](VmState* s) { VmPushNumber(s, 4294967295.0); }),
            0);
  // The reader takes the whole word range and keeps the bits: 4294967295 is 0xFFFFFFFF, which is
  // -1 when signed.
  EXPECT_EQ(nn.value, -1);
}

TEST_F(ReadersTest, ConstantReferences) {
  std::string sixtyFour(64, 'A');
  // An entry with a null text is a number constant, otherwise its text is the value. The entry
  // with a null name ends the list.
  VmConstantEntry constants[] = {{"_X1", nullptr, 42},
                                 {"title", "The Title", 0},
                                 {sixtyFour.c_str(), nullptr, 64},
                                 {nullptr, nullptr, 0}};
  VmRegisterConstants(state_, constants, 0);
  const char* str = nullptr;
  double num = 0;
  int length = 0;
  EXPECT_EQ(ParseConstantRef(state_, "#_X1+3", &length, &str, &num), 0);
  // The length includes the # sign and stops at the first character that cannot belong to a name:
  // "#_X1" is 4, and "+3" is left for the caller to parse.
  EXPECT_EQ(length, 4);
  EXPECT_EQ(num, 42);
  // A name cannot start with a digit. A missing # sign is ERR_WRONGUSAGE instead, and a
  // well-formed name that is not registered gives ERR_FINDCST.
  EXPECT_EQ(ParseConstantRef(state_, "#1X", &length, &str, &num), ERR_SYNTAXERROR);
  EXPECT_EQ(ParseConstantRef(state_, "X", &length, &str, &num), ERR_WRONGUSAGE);
  EXPECT_EQ(ParseConstantRef(state_, "#NOSUCH", &length, &str, &num), ERR_FINDCST);
  // Found although it was registered as "title", so case does not matter.
  EXPECT_EQ(ParseConstantRef(state_, "#Title", &length, &str, &num), 0);
  EXPECT_STREQ(str, "The Title");
  // At most 64 characters of a name are read. The 70 letters are cut to 64 and match the entry of
  // that length, so the reported length is 1 + 64 = 65.
  std::string seventy = "#" + std::string(70, 'A');
  EXPECT_EQ(ParseConstantRef(state_, seventy.c_str(), &length, &str, &num), 0);
  EXPECT_EQ(length, 65);
  EXPECT_EQ(num, 64);

  // Bits count from 0: 12 is binary 1100, so its lowest set bit is 2. A word with no bit set
  // answers -1.
  EXPECT_EQ(LowestSetBit(0), -1);
  EXPECT_EQ(LowestSetBit(12), 2);
  EXPECT_EQ(LowestSetBit(0x80000000u), 31);
}

TEST_F(ReadersTest, LinkedFileNames) {
  LinkedFileView files[] = {{"gfx\\Pic.png", 100, 2000, ""}, {"::font:Serif", 10, 20, "/fonts.bin"}};
  // The base 5000 is added to the offset of each entry: 5000 + 100 = 5100 for the picture and 5000
  // + 10 = 5010 for the font.
  SetLinkedFiles(files, 2, 5000);
  int font = -1;
  // Case and the direction of slashes are ignored in the search, but the result carries the name
  // as it was stored. Its path is empty, so nothing follows the question mark.
  EXPECT_STREQ(ResolveLinkedFile(state_, "GFX/pic.PNG", 0, &font), ":::chunk5100:2000*gfx\\Pic.png?");
  EXPECT_EQ(font, 0);
  // For a font the search drops the ending ".font" and compares with the part after "::font:"; the
  // result then holds the bare font name and the entry's own path.
  EXPECT_STREQ(ResolveLinkedFile(state_, "serif.font", 1, &font), ":::chunk5010:20*Serif?/fonts.bin");
  EXPECT_EQ(font, 1);
  // A name that is not linked comes back unchanged, so the caller can open it as an ordinary file.
  EXPECT_STREQ(ResolveLinkedFile(state_, "other.png", 0, &font), "other.png");
  // The list is shared by the whole process, so it is emptied before the local array goes out of
  // scope.
  SetLinkedFiles(nullptr, 0, 0);
}

}  // namespace
}  // namespace qz
