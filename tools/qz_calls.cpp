// The call language compiler: a tokenizer and a recursive-descent parser that
// emits assembler text directly. Every expression lands in the next free
// register (no register reuse tricks, no constant operands), which keeps the
// emitted code easy to read in a disassembly and always acceptable to the
// engine's loader.
#include "qz_calls.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/vm_object.h"
#include "qz_asm.h"

namespace qz::tools {

namespace {

// Thrown by the tokenizer and the parser alike and caught in CompileCalls. Nothing resumes after a
// throw, so a compile reports just its first error, with a line counted from 1.
struct CompileError {
  int line;
  std::string message;
};

enum class Tk { kEof, kName, kNumber, kString, kSym, kKeyword };

struct Token {
  Tk kind = Tk::kEof;
  std::string text;  // names and keywords lowercased; string contents; symbols
  double number = 0;
  int line = 0;
};

const std::set<std::string>& Keywords() {
  static const std::set<std::string> words = {"function", "end",   "return", "if",     "then", "else",
                                              "elseif",   "while", "do",     "not",    "and",  "or",
                                              "nil",      "true",  "false",  "repeat", "until"};
  return words;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Splits the source in one pass, before any parsing. Names and keywords are lowercased while
// string contents keep their case, so t.Foo and t.foo name the same field but t["Foo"] names
// another.
std::vector<Token> Tokenize(const std::string& src) {
  std::vector<Token> out;
  int line = 1;
  std::size_t i = 0;
  auto fail = [&](const std::string& m) { throw CompileError{line, m}; };
  while (i < src.size()) {
    char c = src[i];
    if (c == '\n') {
      line++;
      i++;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      i++;
      continue;
    }
    // A comment runs up to the newline but leaves it unread, so the branch above still counts the
    // line. Two minus signs in a row therefore never mean double negation; that needs a space, as
    // in "- -5".
    if (c == '-' && i + 1 < src.size() && src[i + 1] == '-') {
      while (i < src.size() && src[i] != '\n') i++;
      continue;
    }
    Token t;
    t.line = line;
    bool hexPrefix = c == '$' || (c == '0' && i + 1 < src.size() && (src[i + 1] == 'x' || src[i + 1] == 'X'));
    if (hexPrefix) {
      i += c == '$' ? 1 : 2;
      std::size_t start = i;
      // The value builds up in a double: $1F gives 1 * 16 + 15 = 31. Above 2^53 the digits may no
      // longer be held exactly.
      double v = 0;
      while (i < src.size() && HexDigit(src[i]) >= 0) v = v * 16 + HexDigit(src[i++]);
      if (i == start) fail("hex number without digits");
      if (i < src.size() && (std::isalnum(static_cast<unsigned char>(src[i])) || src[i] == '_'))
        fail("malformed number");
      t.kind = Tk::kNumber;
      t.number = v;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < src.size() && std::isdigit(static_cast<unsigned char>(src[i + 1])))) {
      std::size_t start = i;
      while (i < src.size() && std::isdigit(static_cast<unsigned char>(src[i]))) i++;
      // The dot belongs to the number only when a digit follows. "1.5" is one token, while "1..2"
      // leaves both dots for the ".." operator and reads as 1, "..", 2.
      if (i + 1 < src.size() && src[i] == '.' && std::isdigit(static_cast<unsigned char>(src[i + 1]))) {
        i++;
        while (i < src.size() && std::isdigit(static_cast<unsigned char>(src[i]))) i++;
      }
      // The exponent is taken only when a digit follows the e and its optional sign. Otherwise i
      // stays on the e and the check below rejects the text, so "2e" and "3end" are errors rather
      // than a number followed by a name.
      if (i < src.size() && (src[i] == 'e' || src[i] == 'E')) {
        std::size_t e = i + 1;
        if (e < src.size() && (src[e] == '+' || src[e] == '-')) e++;
        if (e < src.size() && std::isdigit(static_cast<unsigned char>(src[e]))) {
          i = e;
          while (i < src.size() && std::isdigit(static_cast<unsigned char>(src[i]))) i++;
        }
      }
      if (i < src.size() && (std::isalpha(static_cast<unsigned char>(src[i])) || src[i] == '_'))
        fail("malformed number");
      t.kind = Tk::kNumber;
      t.number = std::strtod(src.substr(start, i - start).c_str(), nullptr);
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t start = i;
      while (i < src.size() && (std::isalnum(static_cast<unsigned char>(src[i])) || src[i] == '_')) i++;
      t.text = Lower(src.substr(start, i - start));
      t.kind = Keywords().count(t.text) ? Tk::kKeyword : Tk::kName;
    } else if (c == '"') {
      i++;
      t.kind = Tk::kString;
      for (;;) {
        // A string has to close on its own line. That also means a token never spans lines, so its
        // single line number holds for its end as well as its start, which Suffixed relies on.
        if (i >= src.size() || src[i] == '\n') fail("unterminated string");
        char d = src[i++];
        if (d == '"') break;
        if (d != '\\') {
          t.text += d;
          continue;
        }
        char e = i < src.size() ? src[i++] : '\0';
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 't': t.text += '\t'; break;
          case 'r': t.text += '\r'; break;
          // Takes just the one digit: "\012" is a zero byte followed by the characters 1 and 2.
          case '0': t.text += '\0'; break;
          case '\\': t.text += '\\'; break;
          case '"': t.text += '"'; break;
          case 'x': {
            int hi = i < src.size() ? HexDigit(src[i]) : -1;
            int lo = i + 1 < src.size() ? HexDigit(src[i + 1]) : -1;
            if (hi < 0 || lo < 0) fail("bad \\x escape (two hex digits expected)");
            t.text += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
          }
          default: fail(std::string("unknown escape \\") + e);
        }
      }
    } else {
      static const char* const two[] = {"..", "==", "~=", "<=", ">="};
      t.kind = Tk::kSym;
      // Pairs are tried before single characters, otherwise "<=" would come out as "<" and "=". A
      // lone "~" is in neither list and is rejected.
      for (const char* s : two)
        if (src.compare(i, 2, s) == 0) t.text = s;
      if (t.text.empty()) {
        if (std::string("+-*/%^\\<>=(){}[],.?").find(c) == std::string::npos)
          fail(std::string("unexpected character '") + c + "'");
        t.text = std::string(1, c);
      }
      i += t.text.size();
    }
    out.push_back(t);
  }
  // The closing kEof token lets the parser look ahead without bounds checks of its own, and gives
  // errors at the end of the file a line number.
  Token eof;
  eof.line = line;
  out.push_back(eof);
  return out;
}

// One instruction, kept structured until the function is written out so that
// a call's result count can still be changed by the expression around it.
struct Ins {
  std::string op;
  int a = 0, b = 0, c = 0;
  std::string target;  // jump label
  int line = 0;
};

// One function being compiled. Parameters occupy registers 0 to params.size() - 1 and temporaries
// stack up above them. Nested functions live in children, and a child's position there is the
// operand of its CLOSURE instruction.
struct Func {
  std::vector<std::string> params;
  std::vector<std::string> consts;  // rendered values
  // Maps a type-prefixed key to a position in consts, so a repeated constant shares one slot.
  std::map<std::string, int> constIndex;
  std::vector<Ins> code;
  std::map<int, std::vector<std::string>> labels;  // instruction index -> labels
  std::vector<std::unique_ptr<Func>> children;
  int freereg = 0;
  // High-water mark of freereg, written out as .registers. It starts at 2, so even a function that
  // uses no registers declares two.
  int maxreg = 2;
  int lineDefined = 0;
  int nextLabel = 0;
};

// Where an expression's value is: already in its register (kValue), a call
// whose single result lands in its register (kCall, result count still open),
// or a place not yet read (a global, a parameter, a table slot).
enum class Ek { kValue, kCall, kGlobal, kParam, kIndexed };

// What the parser knows about an expression before its value is needed. Keeping it undecided lets
// the caller choose: Discharge reads it into a register, an assignment stores to it, and a call
// can have its result count changed.
struct Exp {
  Ek kind = Ek::kValue;
  int reg = 0;     // kValue, kCall, kIndexed (the table), kParam
  int keyReg = 0;  // kIndexed
  std::string name;
  // Position of the CALL in Func::code, valid while kind is kCall. Callers use it to patch the
  // instruction's c or op after the fact.
  int callIns = -1;
};

// An operator binds when its left value exceeds the current limit, and its right value is the
// limit for its right operand. Equal values group to the left, a smaller right value groups to the
// right.
struct Priority {
  int left, right;
};

// Single-pass parser and code generator. Parsing methods consume tokens from pos_ and append to
// the function f_ points at. Registers act as a stack: a discharged expression is the topmost
// register in use, so consecutive operands, arguments and list items land in consecutive
// registers, as the emitted instructions need.
class Compiler {
 public:
  explicit Compiler(std::vector<Token> toks) : toks_(std::move(toks)) {}

  std::string Run(const std::string& sourceName) {
    Func main;
    f_ = &main;
    Block({});
    if (Peek().kind != Tk::kEof) Fail("unexpected '" + Describe(Peek()) + "'");
    line_ = Peek().line;
    // Besides ending the chunk, this gives a label placed after the last statement an instruction
    // to attach to. Render looks up labels by instruction index, so one past the end would not be
    // printed.
    Emit("RETURN", 0, 1);
    std::string out;
    Render(main, sourceName, "", &out);
    return out;
  }

 private:
  // ---- tokens --------------------------------------------------------------
  const Token& Peek(int ahead = 0) const {
    std::size_t at = pos_ + static_cast<std::size_t>(ahead);
    return at < toks_.size() ? toks_[at] : toks_.back();
  }
  Token Next() {
    Token t = Peek();
    // Stops at the kEof token instead of stepping past it, so toks_[pos_] stays valid however
    // often this is called.
    if (pos_ + 1 < toks_.size()) pos_++;
    return t;
  }
  bool IsSym(const char* s, int ahead = 0) const {
    return Peek(ahead).kind == Tk::kSym && Peek(ahead).text == s;
  }
  bool IsKw(const char* s) const { return Peek().kind == Tk::kKeyword && Peek().text == s; }
  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Tk::kEof: return "end of file";
      case Tk::kNumber: return "number";
      case Tk::kString: return "string";
      default: return t.text;
    }
  }
  // Reports the line of the token being looked at, which in a statement spread over several lines
  // can be later than line_.
  [[noreturn]] void Fail(const std::string& m) const { throw CompileError{Peek().line, m}; }
  void ExpectSym(const char* s) {
    if (!IsSym(s)) Fail(std::string("'") + s + "' expected near '" + Describe(Peek()) + "'");
    Next();
  }
  void ExpectKw(const char* s) {
    if (!IsKw(s)) Fail(std::string("'") + s + "' expected near '" + Describe(Peek()) + "'");
    Next();
  }
  // Keywords are not names, so a field called "end" has to be written t["end"].
  std::string ExpectName() {
    if (Peek().kind != Tk::kName) Fail("name expected near '" + Describe(Peek()) + "'");
    return Next().text;
  }

  // ---- code ----------------------------------------------------------------
  int Emit(const char* op, int a, int b = 0, int c = 0, const std::string& target = "") {
    f_->code.push_back(Ins{op, a, b, c, target, line_});
    return static_cast<int>(f_->code.size()) - 1;
  }
  std::string NewLabel() { return "l" + std::to_string(f_->nextLabel++); }
  // Attaches the label to the instruction emitted next. Several labels can share one index, as
  // when nested blocks end together.
  void Place(const std::string& label) { f_->labels[static_cast<int>(f_->code.size())].push_back(label); }
  // Every change of the register level goes through here, so maxreg covers the peak and the limit
  // is checked. It is also the way to release registers: lowering the level lets the next Push
  // reuse them.
  void SetFree(int r) {
    if (r >= MAXSTACK) Fail("statement needs more than 250 registers");
    f_->freereg = r;
    if (r > f_->maxreg) f_->maxreg = r;
  }
  int Push() {
    int r = f_->freereg;
    SetFree(r + 1);
    return r;
  }
  // The key carries a type prefix, "s" or "n", so the string "1" and the number 1 get separate
  // slots even though their digits match.
  int Const(const std::string& key, const std::string& rendered) {
    auto it = f_->constIndex.find(key);
    if (it != f_->constIndex.end()) return it->second;
    int k = static_cast<int>(f_->consts.size());
    if (k >= MAXARG_Bx) Fail("too many constants");
    f_->consts.push_back(rendered);
    f_->constIndex[key] = k;
    return k;
  }
  int StrConst(const std::string& s) { return Const("s" + s, QuoteAsmString(s)); }
  int NumConst(double n) {
    char buf[40];
    // 17 significant digits are enough for any finite double to be read back unchanged.
    std::snprintf(buf, sizeof buf, "%.17g", n);
    return Const(std::string("n") + buf, buf);
  }

  // Puts the expression's value into its register (the first free one when
  // it has none yet).
  void Discharge(Exp* e) {
    switch (e->kind) {
      case Ek::kValue: return;
      // No code is needed: the CALL was emitted with c = 2, one result, in e->reg. Changing the
      // kind to kValue below closes the result count, so later code no longer patches it.
      case Ek::kCall: break;
      case Ek::kGlobal:
        e->reg = Push();
        Emit("GETGLOBAL", e->reg, StrConst(e->name));
        break;
      case Ek::kParam: {
        int from = e->reg;
        e->reg = Push();
        // The copy keeps operands consecutive at the top of the stack, and keeps later
        // instructions that overwrite their operand register from changing the parameter itself.
        Emit("MOVE", e->reg, from);
        break;
      }
      case Ek::kIndexed:
        // The result replaces the table in its own register, and lowering the level then drops the
        // key above it.
        Emit("GETTABLE", e->reg, e->reg, e->keyReg);
        SetFree(e->reg + 1);
        break;
    }
    e->kind = Ek::kValue;
  }

  // ---- expressions ---------------------------------------------------------
  Exp Primary() {
    const Token& t = Peek();
    if (t.kind == Tk::kName) {
      Exp e;
      e.name = Next().text;
      // Only the current function's parameters are searched. A name belonging to an enclosing
      // function's parameter is treated as a global here, as there are no captured variables.
      for (std::size_t i = 0; i < f_->params.size(); i++)
        if (f_->params[i] == e.name) {
          e.kind = Ek::kParam;
          e.reg = static_cast<int>(i);
          return e;
        }
      e.kind = Ek::kGlobal;
      return e;
    }
    if (IsSym("(")) {
      Next();
      Exp e = Expr();
      // Parentheses turn the expression into a plain value: (f()) gives exactly one result even as
      // a last argument, and (a) can no longer be assigned to.
      Discharge(&e);
      ExpectSym(")");
      return e;
    }
    Fail("unexpected '" + Describe(t) + "'");
  }

  // Parses a primary followed by any run of .name, [key] and (args). The last step is left
  // undischarged, so a.b.c reads a.b into a register but leaves the access to c open for a read or
  // a store.
  Exp Suffixed() {
    Exp e = Primary();
    for (;;) {
      // Line of the last token consumed. Primary has taken at least one by now, so pos_ - 1 is in
      // range.
      int prevLine = toks_[pos_ - 1].line;
      if (IsSym(".")) {
        Next();
        Discharge(&e);
        std::string field = ExpectName();
        int k = Push();
        Emit("LOADK", k, StrConst(field));
        e.kind = Ek::kIndexed;
        e.keyReg = k;
      } else if (IsSym("[")) {
        Next();
        Discharge(&e);
        Exp key = Expr();
        Discharge(&key);
        ExpectSym("]");
        e.kind = Ek::kIndexed;
        e.keyReg = key.reg;
      } else if (IsSym("(") && Peek().line == prevLine) {
        // A call's parenthesis on the same line: on a new line it would
        // start the next statement.
        Next();
        Discharge(&e);
        // Counts the function's register plus the arguments: f(x, y) gives 3 and f() gives 1. Zero
        // means the arguments run up to wherever the last call's results end.
        int b = Args() ? 0 : f_->freereg - e.reg;
        e.callIns = Emit("CALL", e.reg, b, 2);
        e.kind = Ek::kCall;
        // The results start in the function's own register, so the arguments are released and one
        // register stays in use.
        SetFree(e.reg + 1);
      } else {
        return e;
      }
    }
  }

  // Arguments up to ")"; true when the last one is a call passing all its
  // results.
  bool Args() {
    if (IsSym(")")) {
      Next();
      return false;
    }
    for (;;) {
      Exp a = Expr();
      if (IsSym(",")) {
        Next();
        // Has to happen before the next argument is parsed, since a global or parameter gets its
        // register only here and arguments must sit in order.
        Discharge(&a);
        continue;
      }
      ExpectSym(")");
      if (a.kind == Ek::kCall) {
        f_->code[a.callIns].c = 0;
        return true;
      }
      Discharge(&a);
      return false;
    }
  }

  // Positional items collect in the registers just above the table and are stored in batches,
  // while keyed items are stored at once. flushed counts items already stored, pending those still
  // waiting in registers.
  Exp Table() {
    ExpectSym("{");
    Exp t;
    t.reg = Push();
    Emit("NEWTABLE", t.reg, 0, 0);
    int pending = 0, flushed = 0;
    bool open = false;
    while (!IsSym("}")) {
      // Looking one token past the name separates the field {a = 1} from the positional item {a ==
      // 1}, as "==" is a token of its own.
      if ((Peek().kind == Tk::kName && IsSym("=", 1)) || IsSym("[")) {
        Exp key;
        if (IsSym("[")) {
          Next();
          key = Expr();
          Discharge(&key);
          ExpectSym("]");
        } else {
          key.reg = Push();
          Emit("LOADK", key.reg, StrConst(Next().text));
        }
        ExpectSym("=");
        Exp v = Expr();
        Discharge(&v);
        Emit("SETTABLE", t.reg, key.reg, v.reg);
        // Frees the key and value but keeps the pending positional items, which lie between them
        // and the table.
        SetFree(t.reg + 1 + pending);
      } else {
        Exp v = Expr();
        // Only a call directly before "}" passes on all its results; with a trailing comma, as in
        // {f(),}, it gives one. SETLISTO also stores the items still pending, hence the reset to
        // 0.
        if (v.kind == Ek::kCall && IsSym("}")) {
          f_->code[v.callIns].c = 0;
          Emit("SETLISTO", t.reg, flushed);
          open = true;
          pending = 0;
        } else {
          Discharge(&v);
          if (++pending == LFIELDS_PER_FLUSH) {
            // flushed is a multiple of LFIELDS_PER_FLUSH and pending - 1 is below it, so with a
            // power of two the OR packs both into one operand. With batches of 32, three items
            // after a first full batch give 32 | 2 = 34.
            Emit("SETLIST", t.reg, flushed | (pending - 1));
            flushed += pending;
            pending = 0;
            SetFree(t.reg + 1);
          }
        }
      }
      if (IsSym(",")) {
        Next();
      } else if (!IsSym("}")) {
        Fail("',' or '}' expected near '" + Describe(Peek()) + "'");
      }
    }
    Next();
    if (pending > 0 && !open) Emit("SETLIST", t.reg, flushed | (pending - 1));
    SetFree(t.reg + 1);
    return t;
  }

  Exp Simple() {
    const Token& t = Peek();
    Exp e;
    if (t.kind == Tk::kNumber || t.kind == Tk::kString) {
      e.reg = Push();
      Emit("LOADK", e.reg, t.kind == Tk::kNumber ? NumConst(t.number) : StrConst(t.text));
      Next();
    } else if (IsKw("nil")) {
      Next();
      e.reg = Push();
      Emit("LOADNIL", e.reg, e.reg);
    } else if (IsKw("true") || IsKw("false")) {
      e.reg = Push();
      Emit("LOADBOOL", e.reg, Next().text == "true" ? 1 : 0, 0);
    } else if (IsSym("{")) {
      e = Table();
    } else if (IsSym("?")) {
      Next();
      e = Suffixed();
      // The outermost step must be the call: ? t.f(x) is accepted, while ? f().x and ?(f()) are
      // not.
      if (e.kind != Ek::kCall) Fail("'?' needs a call");
      f_->code[e.callIns].op = "CALLV";
    } else {
      e = Suffixed();
    }
    return e;
  }

  static const Priority* BinaryPriority(const Token& t) {
    static const std::map<std::string, Priority> table = {
        {"or", {1, 1}}, {"and", {2, 2}}, {"==", {3, 3}}, {"~=", {3, 3}}, {"<", {3, 3}}, {"<=", {3, 3}},
        {">", {3, 3}},  {">=", {3, 3}},  {"..", {5, 4}}, {"+", {6, 6}},  {"-", {6, 6}}, {"*", {7, 7}},
        {"/", {7, 7}},  {"%", {7, 7}},   {"\\", {7, 7}}, {"^", {10, 9}}};
    // The kind matters as well as the text, or a string literal such as "and" would be taken for
    // the operator.
    if (t.kind != Tk::kSym && t.kind != Tk::kKeyword) return nullptr;
    auto it = table.find(t.text);
    return it == table.end() ? nullptr : &it->second;
  }
  // Sits between "*" and "^": -x^2 is -(x^2), while -x * y is (-x) * y and not a == b is (not a)
  // == b.
  static constexpr int kUnaryPriority = 8;

  // Every recursion of the parser passes through Expr or Block: a limit on
  // their nesting keeps a pathological file from exhausting the stack.
  struct Nesting {
    explicit Nesting(Compiler* c) : c(c) {
      // Expr and Block share one counter, so nested blocks and the expressions inside them add up
      // towards the same limit.
      if (++c->depth_ > kMaxDepth) c->Fail("nested too deeply");
    }
    ~Nesting() { c->depth_--; }
    Compiler* c;
  };
  static constexpr int kMaxDepth = 200;

  // Precedence climbing: takes one operand, then keeps absorbing operators that bind tighter than
  // limit. For a - b - c the right operand is parsed with limit 6, so the second "-" returns to
  // this loop and groups left; for a .. b .. c the limit is 4 against 5, so it groups right.
  Exp Expr(int limit = 0) {
    Nesting nesting(this);
    Exp e;
    if (IsKw("not") || IsSym("-")) {
      bool neg = Next().text == "-";
      // A negative literal becomes one constant. With "^" behind the number this must not happen,
      // as -2^2 has to negate the power, not the 2.
      if (neg && Peek().kind == Tk::kNumber && !IsSym("^", 1)) {
        e.reg = Push();
        Emit("LOADK", e.reg, NumConst(-Next().number));
      } else {
        Exp o = Expr(kUnaryPriority);
        Discharge(&o);
        Emit(neg ? "UNM" : "NOT", o.reg, o.reg);
        e.reg = o.reg;
      }
    } else {
      e = Simple();
    }
    for (const Priority* p = BinaryPriority(Peek()); p != nullptr && p->left > limit;
         p = BinaryPriority(Peek())) {
      std::string op = Next().text;
      Discharge(&e);
      int r = e.reg;
      if (op == "and" || op == "or") {
        std::string done = NewLabel();
        // The left value stays in r when the jump is taken: if false for "and", if true for "or".
        // Otherwise the jump is skipped and the right operand is evaluated.
        Emit("TEST", r, r, op == "and" ? 0 : 1);
        Emit("JMP", 0, 0, 0, done);
        // Releases r so that the right operand lands in the same register, giving both paths their
        // result in one place.
        SetFree(r);
        Exp o = Expr(p->right);
        Discharge(&o);
        Place(done);
        continue;
      }
      // The left operand is already in r, so this one ends up in r + 1 once discharged. CONCAT
      // depends on that, as it joins a range of registers.
      Exp o = Expr(p->right);
      Discharge(&o);
      static const std::map<std::string, const char*> arith = {
          {"+", "ADD"}, {"-", "SUB"},     {"*", "MUL"}, {"/", "DIV"},
          {"%", "MOD"}, {"\\", "DIVINT"}, {"^", "POW"}, {"..", "CONCAT"}};
      auto a = arith.find(op);
      if (a != arith.end()) {
        Emit(a->second, r, r, o.reg);
      } else {
        // A comparison as a value: 1 or 0.
        const char* cmp = op == "==" || op == "~=" ? "EQ" : op == "<" || op == ">" ? "LT" : "LE";
        // There are no greater-than instructions, so a > b is emitted as b < a. Only the register
        // operands are exchanged; a is still evaluated first.
        bool swap = op == ">" || op == ">=";
        std::string yes = NewLabel();
        // When the comparison matches a, the JMP goes to yes and loads 1. Otherwise the JMP is
        // skipped, and the first LOADBOOL loads 0 and skips the second through its last operand.
        Emit(cmp, op == "~=" ? 0 : 1, swap ? o.reg : r, swap ? r : o.reg);
        Emit("JMP", 0, 0, 0, yes);
        Emit("LOADBOOL", r, 0, 1);
        Place(yes);
        Emit("LOADBOOL", r, 1, 0);
      }
      SetFree(r + 1);
    }
    return e;
  }

  // A condition's value in a register, left in use until the caller frees it.
  int Cond() {
    Exp c = Expr();
    Discharge(&c);
    return c.reg;
  }
  // TEST with 0 lets the following JMP run when the value is false and skips it when true, so the
  // two must stay adjacent. The condition's register is free afterwards.
  void JumpIfFalse(int reg, const std::string& target) {
    Emit("TEST", reg, reg, 0);
    Emit("JMP", 0, 0, 0, target);
    SetFree(reg);
  }

  // ---- statements ----------------------------------------------------------
  void Block(const std::set<std::string>& ends) {
    Nesting nesting(this);
    while (Peek().kind != Tk::kEof && !(Peek().kind == Tk::kKeyword && ends.count(Peek().text))) {
      Statement();
      // Between statements only the parameters may hold registers. Each statement has to restore
      // this level, since the next one starts its temporaries there.
      if (f_->freereg != static_cast<int>(f_->params.size())) Fail("internal: registers left in use");
    }
  }

  void Statement() {
    // Instructions take the line where their statement begins, even if the statement continues
    // further down.
    line_ = Peek().line;
    if (IsKw("function")) return Function();
    if (IsKw("return")) return Return();
    if (IsKw("if")) return If();
    if (IsKw("while")) {
      Next();
      std::string top = NewLabel(), done = NewLabel();
      Place(top);
      int c = Cond();
      ExpectKw("do");
      JumpIfFalse(c, done);
      Block({"end"});
      // The jump back is charged to the line of the "end", not to that of the last statement in
      // the body.
      line_ = Peek().line;
      ExpectKw("end");
      Emit("JMP", 0, 0, 0, top);
      Place(done);
      return;
    }
    if (IsKw("repeat")) {
      Next();
      std::string top = NewLabel();
      Place(top);
      Block({"until"});
      line_ = Peek().line;
      ExpectKw("until");
      // The loop repeats while the condition is false, so the body runs at least once.
      JumpIfFalse(Cond(), top);
      return;
    }
    if (Peek().kind != Tk::kName && !IsSym("(") && !IsSym("?")) Fail("unexpected '" + Describe(Peek()) + "'");
    ExprStatement();
  }

  // Compiles a body into a child function, then creates its closure in the parent and stores it in
  // a global. This holds for nested functions too: the name is global, not local to the enclosing
  // function.
  void Function() {
    Next();
    std::string name = ExpectName();
    auto child = std::make_unique<Func>();
    child->lineDefined = line_;
    ExpectSym("(");
    while (!IsSym(")")) {
      child->params.push_back(ExpectName());
      if (!IsSym(")")) ExpectSym(",");
    }
    Next();
    Func* parent = f_;
    f_ = child.get();
    // Reserves the parameters' registers before any code is emitted, so the first temporary lies
    // above them.
    SetFree(static_cast<int>(f_->params.size()));
    Block({"end"});
    line_ = Peek().line;
    ExpectKw("end");
    // Emitted even after an explicit return: it ends bodies that run off the end and carries
    // labels placed after the last statement.
    Emit("RETURN", 0, 1);
    // Has to precede the CLOSURE and SETGLOBAL below, since instructions, registers and the name
    // constant all go to whichever function f_ points at.
    f_ = parent;
    line_ = child->lineDefined;
    int index = static_cast<int>(f_->children.size());
    f_->children.push_back(std::move(child));
    int r = Push();
    Emit("CLOSURE", r, index);
    Emit("SETGLOBAL", r, StrConst(name));
    SetFree(r);
  }

  bool EndsBlock() const {
    const Token& t = Peek();
    return t.kind == Tk::kEof || (t.kind == Tk::kKeyword && (t.text == "end" || t.text == "else" ||
                                                             t.text == "elseif" || t.text == "until"));
  }

  void Return() {
    int line = Next().line;
    int base = f_->freereg;
    // Values must start on the line of the "return". A call on the next line is therefore a
    // separate statement, not a returned value.
    if (EndsBlock() || Peek().line != line) {
      Emit("RETURN", 0, 1);
      return;
    }
    int n = 0;
    bool open = false;
    for (;;) {
      Exp e = Expr();
      n++;
      if (IsSym(",")) {
        Next();
        Discharge(&e);
        continue;
      }
      if (e.kind == Ek::kCall) {
        f_->code[e.callIns].c = 0;
        open = true;
      } else {
        Discharge(&e);
      }
      break;
    }
    // The count is one more than the number of values: return a, b gives 3 and a bare return gives
    // 1. Zero returns everything up to the end of the last call's results.
    Emit("RETURN", base, open ? 0 : n + 1);
    SetFree(base);
  }

  void If() {
    std::string done = NewLabel();
    Next();
    for (;;) {
      // Each condition gets its own label for when it fails, placed at the following branch, while
      // done is shared by the branches that must jump over the rest.
      std::string next = NewLabel();
      int c = Cond();
      ExpectKw("then");
      JumpIfFalse(c, next);
      Block({"else", "elseif", "end"});
      line_ = Peek().line;
      if (IsKw("elseif")) {
        Next();
        Emit("JMP", 0, 0, 0, done);
        Place(next);
        continue;
      }
      if (IsKw("else")) {
        Next();
        Emit("JMP", 0, 0, 0, done);
        Place(next);
        Block({"end"});
        ExpectKw("end");
        break;
      }
      ExpectKw("end");
      Place(next);
      break;
    }
    Place(done);
  }

  // Handles calls and assignments, which cannot be told apart until the first suffixed expression
  // has been read.
  void ExprStatement() {
    int base = f_->freereg;
    bool asValue = IsSym("?");
    if (asValue) Next();
    Exp first = Suffixed();
    if (asValue) {
      if (first.kind != Ek::kCall || IsSym("=") || IsSym(",")) Fail("'?' needs a call");
      f_->code[first.callIns].op = "CALLV";
    }
    if (!IsSym("=") && !IsSym(",")) {
      if (first.kind != Ek::kCall) Fail("a statement is a call or an assignment");
      // c is one more than the number of results wanted, so 1 discards them all.
      f_->code[first.callIns].c = 1;
      SetFree(base);
      return;
    }
    std::vector<Exp> targets{first};
    while (IsSym(",")) {
      Next();
      targets.push_back(Suffixed());
    }
    for (const Exp& t : targets)
      if (t.kind == Ek::kValue || t.kind == Ek::kCall) Fail("cannot assign to a call or a value");
    ExpectSym("=");
    int n = static_cast<int>(targets.size());
    // Indexed targets keep their table and key registers until the stores below, so the values
    // begin above them. Global and parameter targets hold no temporaries.
    int values = f_->freereg;
    int got = 0;
    for (;;) {
      Exp e = Expr();
      if (IsSym(",")) {
        Next();
        Discharge(&e);
        got++;
        continue;
      }
      // A final call supplies every value still missing. In a, b, c = 1, f() it arrives with got =
      // 1, so want = 2 and c becomes 3.
      if (e.kind == Ek::kCall && got < n) {
        int want = n - got;
        f_->code[e.callIns].c = want + 1;
        SetFree(e.reg + want);
        got = n;
      } else {
        Discharge(&e);
        got++;
      }
      break;
    }
    // Too few values are filled up with nil: a, b, c = 1 loads nil into two registers. Surplus
    // values are evaluated but never stored.
    if (got < n) {
      int from = f_->freereg;
      SetFree(from + n - got);
      Emit("LOADNIL", from, from + n - got - 1);
    }
    // All values are computed before the first store, so a, b = b, a swaps. Stores run from right
    // to left, which leaves the leftmost value when a target is repeated.
    for (int i = n - 1; i >= 0; i--) {
      const Exp& t = targets[static_cast<std::size_t>(i)];
      int v = values + i;
      if (t.kind == Ek::kGlobal)
        Emit("SETGLOBAL", v, StrConst(t.name));
      else if (t.kind == Ek::kParam)
        Emit("MOVE", t.reg, v);
      else
        Emit("SETTABLE", t.reg, t.keyReg, v);
    }
    SetFree(base);
  }

  // ---- output --------------------------------------------------------------
  static void Render(const Func& f, const std::string& source, const std::string& ind, std::string* out) {
    *out += ind + ".function\n";
    // Nested functions are rendered with an empty source, so the directive appears on the main
    // function alone.
    if (!source.empty()) *out += ind + ".source " + QuoteAsmString(source) + "\n";
    *out += ind + ".linedefined " + std::to_string(f.lineDefined) + "\n";
    *out += ind + ".params " + std::to_string(f.params.size()) + "\n";
    *out += ind + ".registers " + std::to_string(f.maxreg) + "\n";
    for (const std::string& k : f.consts) *out += ind + ".const " + k + "\n";
    // Children are written in creation order, matching the indexes their CLOSURE instructions use.
    for (const auto& child : f.children) Render(*child, "", ind + "  ", out);
    int line = -1;
    for (std::size_t pc = 0; pc < f.code.size(); pc++) {
      const Ins& i = f.code[pc];
      if (i.line != line) {
        line = i.line;
        *out += ind + ".line " + std::to_string(line) + "\n";
      }
      auto at = f.labels.find(static_cast<int>(pc));
      if (at != f.labels.end())
        for (const std::string& l : at->second) *out += ind + l + ":\n";
      *out += ind + "  " + i.op;
      // These opcodes take two operands. JMP prints just its label, and the rest print a, b and c
      // even where one is unused.
      static const std::set<std::string> abx = {"LOADK",   "GETGLOBAL", "SETGLOBAL",
                                                "SETLIST", "SETLISTO",  "CLOSURE"};
      if (i.op == "JMP")
        *out += " " + i.target;
      else if (abx.count(i.op))
        *out += " " + std::to_string(i.a) + " " + std::to_string(i.b);
      else
        *out += " " + std::to_string(i.a) + " " + std::to_string(i.b) + " " + std::to_string(i.c);
      *out += "\n";
    }
    *out += ind + ".end\n";
  }

  std::vector<Token> toks_;
  std::size_t pos_ = 0;
  Func* f_ = nullptr;
  // Source line given to newly emitted instructions. It is set at statement starts and block ends,
  // separately from the position of the current token.
  int line_ = 1;
  int depth_ = 0;
};

}  // namespace

// On success only asmText is written, on failure only error, in the form "name:line: reason". The
// result is text, not yet a chunk.
bool CompileCalls(const std::string& text, const std::string& sourceName, std::string* asmText,
                  std::string* error) {
  try {
    // Tokenizing completes before parsing starts, so a bad character late in the file is reported
    // ahead of an earlier syntax error.
    Compiler c(Tokenize(text));
    *asmText = c.Run(sourceName);
    return true;
  } catch (const CompileError& e) {
    *error = sourceName + ":" + std::to_string(e.line) + ": " + e.message;
    return false;
  }
}

}  // namespace qz::tools
