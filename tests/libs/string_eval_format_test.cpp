// Eval's expressions and FormatStr's conversions: the evaluator directly
// and through the command (variables), the formatter through the command,
// its refusals, and random conversions against Python's "%" operator.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "libs/python_oracle.h"
#include "libs/string/string.h"
#include "libs/string/string_eval.h"
#include "support/ref_tools.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

using test::CallText;

// A code of 0 means success, and value is compared only in that case.
TEST(Eval, ValuesAndErrors) {
  struct Case {
    const char* text;
    int code;
    double value;
  };
  // "^" groups from the right, so 2^3^2 is 2^9 = 512, and it binds tighter than the sign, so -2^2
  // is -4. "\" cuts toward zero, and "%" takes the sign of its left operand. "or" and "and" return
  // one of their operands rather than 1. "1 << 256" shifts by 0, as the low 8 bits of 256 are 0. A
  // comparison such as "<=" needs the space before it.
  const Case cases[] = {
      {"2+3*4", 0, 14},
      {"2^3^2", 0, 512},
      {"-2^2", 0, -4},
      {"-7\\2", 0, -3},
      {"7%-3", 0, 1},
      {"-7%3", 0, -1},
      {"2 << 3", 0, 16},
      {"1 >> 40", 0, 0},
      {"256 >> 264", 0, 1},  // the low 8 bits of the count: 8
      {"1 << 256", 0, 1},
      {"1 <= 2", 0, 1},
      {"1<=2", ERR_VALUEEXPECTED, 0},
      {"2 >= 3", 0, 0},
      {"1 <> 2", 0, 1},
      {"3 = 3", 0, 1},
      {"0 or 7", 0, 7},
      {"5 or 7", 0, 5},
      {"0 and 7", 0, 0},
      {"2 AND 7", 0, 7},
      {"not 0", 0, 1},
      {"not 3", 0, 0},
      {"6 ~ 3", 0, 5},
      {"6 | 3", 0, 7},
      {"6 & 3", 0, 2},
      {"-1 & 255", 0, 255},
      {"~0", 0, 4294967295.0},
      {"~-5", 0, 4294967295.0},
      {"$FF", 0, 255},
      {"(1+2)*3", 0, 9},
      {" \t1.5 * 2 ", 0, 3},
      {"7/2", 0, 3.5},
      {"(1+2", ERR_UNMPARENTHESES, 0},
      {"1+2)", ERR_SYNTAXERROR, 0},
      {"1 .. 2", ERR_WRONGOPCST, 0},
      {"1 2", ERR_SYNTAXERROR, 0},
      {"5\\0.5", ERR_ZERODIVISION, 0},
      {"5%0", ERR_ZERODIVISION, 0},
      {"5/0", ERR_ZERODIVISION, 0},
      {"", ERR_VALUEEXPECTED, 0},
      {"$", ERR_SYNTAXERROR, 0},
      {"x", ERR_VALUEEXPECTED, 0},
  };
  for (const Case& c : cases) {
    // No row expects -99, so an evaluation that reports success without storing a result is
    // caught.
    double value = -99;
    EXPECT_EQ(EvaluateExpression(c.text, {}, &value), c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // A zero byte inside the text leaves the rest unread.
  double value = 0;
  // The length is given because a view made from the pointer alone would end at the zero byte,
  // leaving a valid "1".
  EXPECT_EQ(EvaluateExpression(std::string_view("1\0+2", 4), {}, &value), ERR_SYNTAXERROR);
  // Deep nesting is refused, not a stack overflow.
  EXPECT_NE(EvaluateExpression(std::string(100000, '(') + "1", {}, &value), 0);
  // A row of signs nests as brackets do, so it needs the limit as well. Only a nonzero code is
  // asked for, not a certain one.
  EXPECT_NE(EvaluateExpression(std::string(100000, '-') + "1", {}, &value), 0);
}

TEST(Eval, VariablesAndNames) {
  const EvalVariable vars[] = {{"x", 2}, {"width_2", 10}, {"xy", 5}};
  double value = 0;
  // Names are matched without regard to case, so "X" finds "x".
  ASSERT_EQ(EvaluateExpression("X*3", vars, &value), 0);
  EXPECT_EQ(value, 6);
  ASSERT_EQ(EvaluateExpression("width_2 - xy", vars, &value), 0);
  EXPECT_EQ(value, 5);
  // "x" is not taken where a letter follows it, so "xy" is found.
  ASSERT_EQ(EvaluateExpression("xy", vars, &value), 0);
  EXPECT_EQ(value, 5);
  // A name starts with a letter or an underscore, may go on with digits, "$" and "!", and has at
  // most 64 characters. A "-" inside it would be read as an operator in an expression.
  EXPECT_EQ(CheckEvalVariableName("1x"), ERR_WRONGUSAGE);
  EXPECT_EQ(CheckEvalVariableName(std::string(65, 'a')), ERR_WRONGUSAGE);
  EXPECT_EQ(CheckEvalVariableName(std::string(64, 'a')), 0);
  EXPECT_EQ(CheckEvalVariableName("_a$!9"), 0);
  EXPECT_EQ(CheckEvalVariableName("a-b"), ERR_WRONGUSAGE);
}

class FormatTest : public test::LibraryTest {
 protected:
  void SetUp() override { OpenLibraries({&kStringLibrary}); }
};

TEST_F(FormatTest, EvalCommandReadsVariables) {
  EXPECT_EQ(CallText(vm, "eval", {"2+3*4"}), "14");
  EXPECT_EQ(CallText(vm, "eval", {"(1+2"}), "E1186");
  // Calls eval with an options table whose "variables" field is a list, starting at key 0, of
  // tables with a name and, if asked for, the value 2. The answer is in the same notation as
  // CallText's, so both kinds of call can be compared alike.
  auto withVariable = [&](const char* expr, const char* name, bool withValue) {
    VmSetTop(vm, 0);
    VmPushString(vm, "eval");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmPushString(vm, expr);
    VmNewTable(vm);
    VmPushString(vm, "variables");
    VmNewTable(vm);
    VmNewTable(vm);
    VmPushString(vm, "name");
    VmPushString(vm, name);
    VmSetTable(vm, -3);
    if (withValue) {
      VmPushString(vm, "value");
      VmPushNumber(vm, 2);
      VmSetTable(vm, -3);
    }
    // The finished entry goes into the list at key 0. The next line then stores the list under the
    // key "variables" pushed before it, leaving the options table as the second argument.
    VmRawSetI(vm, -2, 0);
    VmSetTable(vm, -3);
    int code = VmPCall(vm, 2, 1, 0);
    return code ? "E" + std::to_string(code) : test::ResultsText(vm);
  };
  EXPECT_EQ(withVariable("X*3", "x", true), "6");
  // A variable without a value counts as 0, so x+1 is 1.
  EXPECT_EQ(withVariable("x+1", "x", false), "1");
  // The expression does not use the variable, so the error can come only from checking its name.
  EXPECT_EQ(withVariable("1", "1x", true), "E1055");
  EXPECT_EQ(withVariable("1", std::string(65, 'v').c_str(), true), "E1055");
}

TEST_F(FormatTest, Conversions) {
  struct Case {
    std::vector<test::Arg> args;
    std::string want;
  };
  // Integer letters drop the fraction, and "%d" stops at the 32-bit limit, so 1e12 gives
  // 2147483647. The unsigned letters show the 32-bit pattern, so -2 becomes 4294967294. Width and
  // precision may have two digits at most, and the run of flags is limited too: one dash fewer
  // turns the refusal into a result. A missing argument gives E1138 for a number and E1139 for a
  // string. The "%q" text has its length given because it contains a zero byte.
  const Case cases[] = {
      {{"%5.2f", 3.14159}, "' 3.14'"},
      {{"%d", -3.9}, "'-3'"},
      {{"%d", 1e12}, "'2147483647'"},
      {{"%x", -1.0}, "'ffffffff'"},
      {{"%X", 255.0}, "'FF'"},
      {{"%#x", 255.0}, "'0xff'"},
      {{"%u", -2.0}, "'4294967294'"},
      {{"%-5d|", 42.0}, "'42   |'"},
      {{"%+05d", 42.0}, "'+0042'"},
      {{"%e", 12345.678}, "'1.234568e+04'"},
      {{"%g", 0.00001}, "'1e-05'"},
      {{"%c%c", 72.0, 105.0}, "'Hi'"},
      {{"%5s|%-3s|", "ab", "c"}, "'   ab|c  |'"},
      {{"%.2s", "abcdef"}, "'ab'"},
      {{"100%% %s", 5.0}, "'100% 5'"},
      {{"%q", std::string("a\"b\\c\nd\0e", 9)}, std::string("'\"a\\\"b\\\\c\\\nd\\000e\"'")},
      {{"%100d", 1.0}, "E1055"},
      {{"%5.100f", 1.0}, "E1055"},
      {{"%y", 1.0}, "E1055"},
      {{"%n", 1.0}, "E1055"},
      {{"%*d", 1.0, 2.0}, "E1055"},
      {{"%ld", 1.0}, "E1055"},
      {{"%hhd", 1.0}, "E1055"},
      {{"abc%", 1.0}, "E1055"},
      {{"%-------------------d", 1.0}, "E1055"},
      {{"%------------------d", 1.0}, "'1'"},
      {{"%d"}, "E1138"},
      {{"%s"}, "E1139"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CallText(vm, "formatstr", c.args), c.want) << std::get<std::string>(c.args[0]);
  }
  // 150 bytes through "%s" arrive whole.
  std::string big(150, 'q');
  EXPECT_EQ(CallText(vm, "formatstr", {"<%s>", big}), "'<" + big + ">'");
  // With a precision the text is formatted, and cut there.
  std::string wide(600, 'w');
  // A width only pads, so longer text is not cut. The next line uses 99, the largest precision
  // that two digits can hold.
  EXPECT_EQ(CallText(vm, "formatstr", {"%5s", wide}), "'" + wide + "'");
  EXPECT_EQ(CallText(vm, "formatstr", {"%.99s", wide}), "'" + wide.substr(0, 99) + "'");
}

// Random directives and numbers against Python's "%" operator, after
// the same argument conversion (d and i truncated to signed 32 bits, the
// unsigned letters taken as 32-bit patterns).
TEST_F(FormatTest, RandomConversionsAgreeWithPython) {
  QZ_REQUIRE_TOOLS("python3");
  // A fixed seed, so that a failing directive comes up again when the test is repeated.
  std::mt19937 gen(28);
  // Gives 0 to n - 1. The calls below pass the sizes of letters (11) and flags (9) as plain
  // numbers, which must follow any change to those lists.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); };
  const char* flags[] = {"", "-", "+", " ", "0", "-+", "+0", " 0", "#"};
  const char letters[] = "diouxXeEfgG";
  std::vector<std::string> input;
  std::vector<std::string> got;
  for (int i = 0; i < 600; ++i) {
    char letter = letters[pick(11)];
    std::string spec = "%";
    const char* flag = flags[pick(9)];
    // Python writes "%#o" as "0o..." and "%#x" of 0 as "0x0": "#" stays
    // with the floating-point letters.
    bool integer = std::string("diouxX").find(letter) != std::string::npos;
    if (!(integer && std::string(flag).find('#') != std::string::npos)) spec += flag;
    if (pick(2)) spec += std::to_string(pick(30));
    // C writes a zero integer with precision 0 as nothing, Python as "0".
    if (pick(2)) spec += "." + std::to_string(pick(11) + (integer ? 1 : 0));
    spec += letter;
    double v;
    // Four kinds of value: ordinary fractions, whole numbers beyond the 32-bit range to reach the
    // clamping, magnitudes scaled by 2^-100 to 2^99, and small integers including 0.
    switch (pick(4)) {
      case 0: v = std::uniform_real_distribution<double>(-1e6, 1e6)(gen); break;
      case 1: v = std::floor(std::uniform_real_distribution<double>(-5e9, 5e9)(gen)); break;
      case 2: v = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(gen), pick(200) - 100); break;
      default: v = pick(1000); break;
    }
    int code = test::CallCommand(vm, "formatstr", {spec, v}, 1);
    // Stops at the first failure, so that got and input keep the same length and index.
    ASSERT_EQ(code, 0) << spec;
    got.push_back(test::StringAt(vm, 1));
    std::ostringstream line;
    // 17 significant digits restore a double exactly, so Python formats the same value. A tab
    // separates the fields because the directive may itself contain a space as a flag.
    line.precision(17);
    line << spec << "\t" << v;
    input.push_back(line.str());
  }
  std::vector<std::string> want = test::RunPythonOracle("format_model.py", input);
  // Must hold before the loop, which uses one index for all three lists.
  ASSERT_EQ(want.size(), input.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << input[i];
}

}  // namespace
}  // namespace qz
