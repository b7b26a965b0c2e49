// The call language compiler: snippets compiled, assembled, loaded (the
// loader's checker verifies the code) and run, with their results compared.
#include <cstdio>
#include <random>
#include <string>

#include "engine_fixture.h"
#include "qz_calls.h"

namespace qz::test {
namespace {

// Takes snippets of the call language through the whole chain: CompileCalls turns source into
// assembly text, Asm and Load make a function of it, VmPCall runs it, and RunCalls flattens the
// results or the failing stage into one string to compare with a table. Small C functions set as
// globals show how many values a call hands over or receives. A seeded generator adds programs
// that are compiled, assembled and loaded but not run. Within one test the snippets share the
// state L, so globals set by one are still there for the next.
int Three(VmState* s) {
  VmPushNumber(s, 1);
  VmPushNumber(s, 2);
  VmPushNumber(s, 3);
  return 3;
}
// Returns the number of arguments it was given: on entry the stack holds just those, and VmGetTop
// is read before the push. Nil arguments count too.
int Count(VmState* s) {
  VmPushNumber(s, VmGetTop(s));
  return 1;
}

class CallsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Global("three", Three);
    Global("count", Count);
    Global("fail", Fails1003);
  }
  // The key goes on the stack before the value, as VmSetTable expects. Names are passed in lower
  // case although snippets write Three(), because the compiler ignores case and the VM's table
  // lookup needs the folded name.
  void Global(const char* name, VmCFunction f) {
    VmPushString(L, name);
    VmPushCClosure(L, f, 0);
    VmSetTable(L, VM_GLOBALSINDEX);
  }
  // Compiles and runs `src`; the results joined by spaces, or "error N".
  std::string RunCalls(const std::string& src) {
    std::string asmText, err;
    if (!tools::CompileCalls(src, "t.qzl", &asmText, &err)) return "compile: " + err;
    // Results are read from index 1 up to the top, so whatever the previous snippet left must go
    // first. Only the stack is cleared, not the globals.
    VmSetTop(L, 0);
    int rc = Load(Asm(asmText));
    // The assembly text is part of the message, so a chunk refused by the loader can be read in
    // the test output.
    if (rc != 0) return "load " + std::to_string(rc) + "\n" + asmText;
    // VM_MULTRET keeps every result, so the top of the stack afterwards is the result count. A
    // snippet without results gives an empty string.
    rc = VmPCall(L, 0, VM_MULTRET, 0);
    if (rc != 0) return "error " + std::to_string(rc);
    std::string out;
    for (int i = 1; i <= VmGetTop(L); i++) {
      if (i > 1) out += " ";
      if (VmType(L, i) == VM_TNIL) {
        out += "nil";
      } else if (VmType(L, i) == VM_TNUMBER) {
        char buf[32];
        // Whole numbers print without a decimal point, so 3628800 and 0.25 appear just as the
        // tables spell them.
        std::snprintf(buf, sizeof buf, "%.14g", VmToNumber(L, i));
        out += buf;
      } else if (VmType(L, i) == VM_TSTRING) {
        out += VmToString(L, i);
      } else {
        // Tables, functions and the like show only their type name, so a snippet has to return
        // fields to have contents compared.
        out += VmTypeName(L, VmType(L, i));
      }
    }
    return out;
  }
};

TEST_F(CallsTest, SnippetsRunWithTheirResults) {
  std::string forty = "t = {";
  // Positional items are numbered from 0, so item i lands at t[i - 1]: t[31] is 32 and t[39] is
  // 40. Keyed items don't advance the numbering, which is why Three() after 10, "a", x = 2 and [5]
  // = 4 fills t[2] to t[4].
  for (int i = 1; i <= 40; i++) forty += std::to_string(i) + (i < 40 ? ", " : "}\n");
  struct Case {
    std::string src;
    const char* want;
  } cases[] = {
      {"return 1 + 2 * 3, (1 + 2) * 3, 7 - -2, 2 ^ 3 ^ 2, -2 ^ 2, 7 \\ 2, 7 % 3, 1 / 4",
       "7 9 9 512 -4 3 1 0.25"},
      {"return 0x1F, $ff, -1.5, 1e3, .5, 1 - 1", "31 255 -1.5 1000 0.5 0"},
      {"return \"a\\tb\" .. \"\\x41\\\"\\\\\" .. 1 .. 2", "a\tbA\"\\12"},
      {"return 1 == 1, 1 ~= 1, 1 < 2, 2 <= 1, 3 > 2, 2 >= 3, \"a\" == \"a\", 2 >= 2", "1 0 1 0 1 0 1 1"},
      {"return not 0, not 1, nil or 5, 0 and 3, 2 and 3, 4 or Fail()", "1 0 5 0 3 4"},
      {"return True, FALSE, Nil", "1 0 nil"},
      // Names are case-insensitive; several results go into globals, missing
      // ones are nil and extra ones are dropped.
      {"MyVar = 3\nreturn myvar, MYVAR", "3 3"},
      {"a, b = Three()\nc, d, e, f = Three()\ng = Three()\nh, i = 9\nj, k = 5, 6, 7\nreturn a, b, c, f, g, "
       "h, i, j, k",
       "1 2 1 nil 1 9 nil 5 6"},
      // Only the last argument passes all of a call's results.
      {"return Count(Three(), Three()), Count(Three()), Count((Three())), Count()", "4 3 1 0"},
      {"return Three()", "1 2 3"},
      // "?" hands the error code back first, or 0 and the results.
      {"code = ?Fail()\nc, x = ?Three()\n?Fail()\nreturn code, c, x, Count(?Three())", "1003 0 1 4"},
      {"t = {10, \"a\", x = 2, [5] = 4, Three()}\nreturn t[0], t[1], t.x, t.X, t[\"x\"], t[5], t[4]",
       "10 a 2 2 2 4 3"},
      {"t = {}\nt.y = {7}\nt[\"z\"], t[1 + 1] = 8, 9\nreturn t.y[0], t.z, t[2]", "7 8 9"},
      {forty + "return t[0], t[31], t[32], t[39]", "1 32 33 40"},
      // Parameters are registers: assigning one leaves the global of that
      // name alone.
      {"function Add(pa, pb)\n  s = pa + pb\n  pa = 0\n  return s, pb\nend\nx, y = Add(2, 3)\nreturn x, y, "
       "s, pa",
       "5 3 5 nil"},
      {"function F(p)\n  p = p * 2\n  return p\nend\nreturn F(4), F(F(1))", "8 4"},
      {"function Fact(n)\n  if n <= 1 then\n    return 1\n  end\n  return n * Fact(n - 1)\nend\nreturn "
       "Fact(10)",
       "3628800"},
      {"function Sign(n)\n  if n < 0 then\n    return -1\n  elseif n == 0 then\n    return 0\n  else\n    "
       "return 1\n"
       "  end\nend\nreturn Sign(-3), Sign(0), Sign(5)",
       "-1 0 1"},
      {"function Nothing()\nend\nreturn Count(Nothing())", "0"},
      {"i = 0\ns = 0\nwhile i < 10 do\n  i = i + 1\n  if i % 2 == 0 then\n    s = s + i\n  end\nend\nreturn "
       "s",
       "30"},
      {"n = 1\nrepeat\n  n = n * 2\nuntil n > 100\nreturn n", "128"},
      {"-- only a comment\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCalls(c.src), c.want) << c.src;
}

// Neither snippet returns anything, so an empty string would mean it ran without an error. The
// second fails inside F, and the line expected is 2, where t.x is read, not 5, where F is called.
TEST_F(CallsTest, RuntimeErrorsNameTheStatementLine) {
  EXPECT_NE(RunCalls("a = 1\n-- a comment\n\nx = a .. {}\n"), "");
  EXPECT_EQ(Reported().errorLine, 4);
  EXPECT_NE(RunCalls("function F(t)\n  return t.x\nend\n\nF(5)\n"), "");
  EXPECT_EQ(Reported().errorLine, 2);
}

TEST_F(CallsTest, MistakesAreReportedWithTheirLine) {
  std::string many = "Count(";
  // With the closing 1 this makes 261 arguments in a single call, past the 250 registers a
  // statement may use.
  for (int i = 0; i < 260; i++) many += "1, ";
  many += "1)\n";
  struct Case {
    std::string src;
    const char* want;
  } cases[] = {
      {"a = 1\nb = (2\n", "t.qzl:3: ')' expected near 'end of file'"},
      {"a = \"abc\nb = 1", "t.qzl:1: unterminated string"},
      {"a = \"\\q\"", "t.qzl:1: unknown escape \\q"},
      {"a = \"\\x4\"", "t.qzl:1: bad \\x escape (two hex digits expected)"},
      {"a = 1 @ 2", "t.qzl:1: unexpected character '@'"},
      {"x = 0x", "t.qzl:1: hex number without digits"},
      {"x = 12abc", "t.qzl:1: malformed number"},
      {"if 1 then\n  x = 1\n", "t.qzl:3: 'end' expected near 'end of file'"},
      {"while 1\n  x = 1\nend", "t.qzl:2: 'do' expected near 'x'"},
      {"\nThree", "t.qzl:2: a statement is a call or an assignment"},
      {"Three() = 1", "t.qzl:1: cannot assign to a call or a value"},
      {"x = ?y", "t.qzl:1: '?' needs a call"},
      {"end", "t.qzl:1: unexpected 'end'"},
      {"t = {1 2}", "t.qzl:1: ',' or '}' expected near 'number'"},
      {"function (a)\nend", "t.qzl:1: name expected near '('"},
      {many, "t.qzl:1: statement needs more than 250 registers"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCalls(c.src), std::string("compile: ") + c.want) << c.src;
}

// Random programs from the whole grammar: each must compile to code that the
// loader's checker accepts (registers in range, jumps inside the function,
// open calls followed by their consumer).
class RandomProgram {
 public:
  explicit RandomProgram(unsigned seed) : rng_(seed) {}

  std::string Build() {
    std::string out;
    // Counts down to 0 inclusive, giving one to four functions, F0 always among them. Nothing
    // generated calls them.
    for (int i = Pick(4); i >= 0; i--)
      out +=
          "function F" + std::to_string(i) + "(p, q)\n" + Block(2, true) + "  return " + Expr(2) + "\nend\n";
    return out + Block(3, false);
  }

 private:
  // Gives 0 to n - 1; n must be positive.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::string Expr(int depth) {
    static const char* const ops[] = {"+",  "-",  "*", "/",  "%", "\\", "^",   "..",
                                      "==", "~=", "<", "<=", ">", ">=", "and", "or"};
    // Cases 0 to 3 are the leaves and the only ones drawn at depth 0; the others recurse with
    // depth - 1, so the text stays finite. A new leaf or recursive form has to keep that split and
    // the bounds given to Pick.
    switch (depth > 0 ? Pick(11) : Pick(4)) {
      case 0: return std::to_string(Pick(1000) - 500);
      case 1: return "\"s" + std::to_string(Pick(9)) + "\"";
      case 2: return inFunction_ && Pick(2) ? "p" : "g" + std::to_string(Pick(3));
      case 3: return Pick(2) ? "nil" : "True";
      case 4: return Expr(depth - 1) + " " + ops[Pick(16)] + " " + Expr(depth - 1);
      case 5: return (Pick(2) ? "not " : "- ") + Expr(depth - 1);  // "--" starts a comment
      case 6: return "(" + Expr(depth - 1) + ")";
      // The "?" may only stand before a call, as the compiler rejects it elsewhere.
      case 7: return std::string(Pick(2) ? "?" : "") + "Count(" + Args(depth - 1) + ")";
      case 8: return "Three()";
      case 9: {
        std::string items = Args(depth - 1);
        // The comma depends on Args, which may be empty: "{x = 1}" but "{1, x = 1}".
        if (Pick(2)) items += (items.empty() ? "x = " : ", x = ") + Expr(depth - 1);
        return "{" + items + "}";
      }
      default: return "t" + (Pick(2) ? "." + std::string("f") : "[" + Expr(depth - 1) + "]");
    }
  }
  std::string Args(int depth) {
    std::string out;
    for (int i = Pick(4); i > 0; i--) out += Expr(depth) + (i > 1 ? ", " : "");
    return out;
  }
  std::string Block(int depth, bool inFunction) {
    // Expr takes no such parameter and reads this member to decide whether "p" may appear. Nested
    // blocks pass the same value on, so it holds until the next top-level block.
    inFunction_ = inFunction;
    std::string out;
    for (int i = Pick(5); i >= 0; i--) {
      // The same split as in Expr: cases 0 to 2 hold no inner block and are the only ones at depth
      // 0.
      switch (depth > 0 ? Pick(7) : Pick(3)) {
        case 0: out += "g" + std::to_string(Pick(3)) + " = " + Expr(3) + "\n"; break;
        case 1:
          // Three targets get one or two values, so the compiler has to fill in nil.
          out += "g0, t[" + Expr(1) + "], g2 = " + Expr(2) + (Pick(2) ? ", " + Expr(2) : "") + "\n";
          break;
        case 2: out += (Pick(2) ? "?" : "") + std::string("Count(") + Args(2) + ")\n"; break;
        case 3:
          out += "if " + Expr(2) + " then\n" + Block(depth - 1, inFunction) + "else\n" +
                 Block(depth - 1, inFunction) + "end\n";
          break;
        case 4: out += "while " + Expr(2) + " do\n" + Block(depth - 1, inFunction) + "end\n"; break;
        case 5: out += "repeat\n" + Block(depth - 1, inFunction) + "until " + Expr(2) + "\n"; break;
        default: out += inFunction ? "p = " + Expr(2) + "\n" : "a, b, c = Three()\n"; break;
      }
    }
    return out;
  }

  std::mt19937 rng_;
  bool inFunction_ = false;
};

// The programs are not run, since a generated "while True" might never end and many operations
// would fail on their operand types. The seeds are fixed, and the first failure stops the test
// with the source or assembly printed.
TEST_F(CallsTest, RandomProgramsPassTheLoadersChecker) {
  for (unsigned seed = 1; seed <= 300; seed++) {
    std::string src = RandomProgram(seed).Build();
    std::string asmText, err;
    ASSERT_TRUE(tools::CompileCalls(src, "r.qzl", &asmText, &err)) << err << "\n" << src;
    std::vector<std::uint8_t> chunk;
    ASSERT_TRUE(tools::Assemble(asmText, &chunk, &err)) << err << "\n" << asmText;
    // Drops the function that the previous Load left on the stack, so 300 rounds don't pile up.
    VmSetTop(L, 0);
    ASSERT_EQ(Load(chunk), 0) << src << "\n" << asmText;
  }
}

TEST_F(CallsTest, DeepNestingIsAnError) {
  // The parentheses balance, so depth is the only thing wrong with this source.
  EXPECT_EQ(RunCalls("x = " + std::string(5000, '(') + "1" + std::string(5000, ')')),
            "compile: t.qzl:1: nested too deeply");
  std::string ifs;
  for (int i = 0; i < 300; i++) ifs += "if 1 then\n";
  EXPECT_EQ(RunCalls(ifs).substr(0, 30), "compile: t.qzl:200: nested too");
}

}  // namespace
}  // namespace qz::test
