// Assembler, disassembler and chunk re-encoder for the engine's bytecode.
#include "qz_asm.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "engine/vm_object.h"

namespace qz::tools {

namespace {

// ---- tokens ----------------------------------------------------------------

struct Token {
  std::string text;
  // Tells a quoted "nil" or "L1:" from the bare words, which mean a constant and a label.
  bool isString = false;
};

// Commas count as blanks, so 0, 1 and 0 1 give the same tokens. A quoted string is a token of its
// own, even when empty. Both ; and # start a comment between tokens, but inside a bare word only ;
// does.
bool Tokenize(const std::string& line, std::vector<Token>* out, std::string* err) {
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ';' || c == '#') break;
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      i++;
      continue;
    }
    if (c == '"') {
      std::string s;
      i++;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\' && i < line.size()) {
          char e = line[i++];
          switch (e) {
            case 'n': s += '\n'; break;
            case 't': s += '\t'; break;
            case 'r': s += '\r'; break;
            // Just one NUL, with no octal form: \012 is a NUL followed by the characters 12.
            case '0': s += '\0'; break;
            case 'x': {
              // Exactly two characters belong to the escape, so a digit right after them is text
              // again.
              if (i + 2 > line.size()) {
                *err = "bad \\x escape";
                return false;
              }
              s += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
              i += 2;
              break;
            }
            default: s += e;
          }
        } else {
          s += d;
        }
      }
      if (!closed) {
        *err = "unterminated string";
        return false;
      }
      out->push_back({s, true});
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j])) && line[j] != ',' &&
           line[j] != ';')
      j++;
    out->push_back({line.substr(i, j - i), false});
    i = j;
  }
  return true;
}

// Base 0 takes decimal, hex with 0x and octal with a leading 0, so 010 is 8. The whole text has to
// be used up.
bool ParseLong(const std::string& s, long long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an older error would make a good
  // number fail.
  errno = 0;
  long long r = std::strtoll(s.c_str(), &end, 0);
  if (*end != '\0' || errno != 0) return false;
  *v = r;
  return true;
}

// ---- functions being assembled ---------------------------------------------

struct Const {
  int type;  // VM_TNIL, VM_TNUMBER, VM_TSTRING
  double n = 0;
  std::string s;
};

// An instruction as read, not yet encoded. Its operands stay text because a jump may name a label
// that is defined further down.
struct PendingInstr {
  int op;  // opcode, or -1 for a raw word
  bool gosub = false;
  std::vector<std::string> operands;
  // Used only when op is -1, and then stored unchanged.
  std::uint32_t word = 0;
  // The number from the last .line, meant for the chunk's line table; srcLine is the line of the
  // assembler text, meant for error messages.
  int line = 0;
  int srcLine = 0;
};

// One function as read; it owns the functions nested in it. Constants, upvalue names and children
// are numbered from 0 in the order they appear, so moving a .const line changes what k operands
// mean.
struct Func {
  // Unset when the text has no .source, and Build then takes the enclosing function's. That
  // differs from a .source with an empty string.
  std::optional<std::string> source;
  int lineDefined = 0;
  int params = 0;
  int vararg = 0;
  int registers = 2;
  int nups = 0;
  std::vector<std::string> upvalNames;
  std::vector<Const> consts;
  struct Local {
    std::string name;
    int start, end;
  };
  std::vector<Local> locals;
  std::vector<std::unique_ptr<Func>> children;
  std::vector<PendingInstr> code;
  // Maps a label to the index of the instruction after it.
  std::map<std::string, int> labels;
  bool hasLines = false;
  int curLine = 0;
};

// Names match in either case. GOSUB is no opcode of its own but a jump with a flag, which Encode
// hands to CREATE_J. The result is -1 for an unknown name.
int FindOpcode(const std::string& m, bool* gosub) {
  std::string u;
  for (char c : m) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  *gosub = false;
  if (u == "GOSUB") {
    *gosub = true;
    return OP_JMP;
  }
  for (int i = 0; i < NUM_OPCODES; i++)
    if (u == kOpNames[i]) return i;
  return -1;
}

// Works in two steps: Run turns the text into a tree of Func, then Build turns the tree into
// prototypes. By then the labels are complete, so jumps can go forward as well as back. The
// machine passed in owns the objects and must stay open while they are used.
class Assembler {
 public:
  explicit Assembler(VmState* L) : L_(L) {}

  // main must come in empty, because a filled one is taken as a second main function. After a true
  // result it holds the outermost function.
  bool Run(const std::string& text, std::unique_ptr<Func>* main, std::string* err) {
    std::istringstream in(text);
    std::string line;
    // The functions still open, innermost last. These pointers stay good while a list of children
    // grows, since each Func sits behind its own unique_ptr.
    std::vector<Func*> stack;
    int lineNo = 0;
    while (std::getline(in, line)) {
      lineNo++;
      std::vector<Token> toks;
      std::string terr;
      if (!Tokenize(line, &toks, &terr)) return Fail(err, lineNo, terr);
      if (toks.empty()) continue;
      std::size_t t = 0;
      // Labels.
      while (t < toks.size() && !toks[t].isString && toks[t].text.size() > 1 && toks[t].text.back() == ':') {
        if (stack.empty()) return Fail(err, lineNo, "label outside a function");
        std::string name = toks[t].text.substr(0, toks[t].text.size() - 1);
        Func* f = stack.back();
        if (f->labels.count(name)) return Fail(err, lineNo, "label defined twice: " + name);
        // The index of the next instruction, on this line or a later one. After three instructions
        // the label is 3; right before .end it is the code size, one past the last instruction.
        f->labels[name] = static_cast<int>(f->code.size());
        t++;
      }
      if (t == toks.size()) continue;
      const std::string& head = toks[t].text;
      auto arg = [&](std::size_t n) -> const Token* { return t + n < toks.size() ? &toks[t + n] : nullptr; };
      // Also false for a missing or quoted argument. A directive that needs a number then falls
      // through to the last branch and is reported as bad.
      auto intArg = [&](std::size_t n, long long* v) {
        return arg(n) && !arg(n)->isString && ParseLong(arg(n)->text, v);
      };
      if (head[0] == '.') {
        long long v = 0;
        if (head == ".function") {
          auto f = std::make_unique<Func>();
          Func* raw = f.get();
          // The first function outside all others is the main one; a nested .function becomes a
          // child of the innermost open function.
          if (stack.empty()) {
            if (*main) return Fail(err, lineNo, "only one main function");
            *main = std::move(f);
          } else {
            stack.back()->children.push_back(std::move(f));
          }
          stack.push_back(raw);
          continue;
        }
        if (stack.empty()) return Fail(err, lineNo, "directive outside a function: " + head);
        Func* f = stack.back();
        if (head == ".end") {
          stack.pop_back();
        } else if (head == ".source") {
          if (!arg(1) || !arg(1)->isString) return Fail(err, lineNo, ".source needs a string");
          f->source = arg(1)->text;
        } else if (head == ".linedefined" && intArg(1, &v)) {
          f->lineDefined = static_cast<int>(v);
        } else if (head == ".params" && intArg(1, &v)) {
          f->params = static_cast<int>(v);
        } else if (head == ".vararg" && intArg(1, &v)) {
          f->vararg = static_cast<int>(v);
        } else if (head == ".registers" && intArg(1, &v)) {
          f->registers = static_cast<int>(v);
        } else if (head == ".upvalues" && intArg(1, &v)) {
          f->nups = static_cast<int>(v);
        } else if (head == ".upvalname") {
          if (!arg(1) || !arg(1)->isString) return Fail(err, lineNo, ".upvalname needs a string");
          f->upvalNames.push_back(arg(1)->text);
        } else if (head == ".const") {
          const Token* a = arg(1);
          if (!a) return Fail(err, lineNo, ".const needs a value");
          Const c;
          // Quotes decide the type: .const "12" is a string, .const 12 a number.
          if (a->isString) {
            c.type = VM_TSTRING;
            c.s = a->text;
          } else if (a->text == "nil") {
            c.type = VM_TNIL;
          } else {
            char* end = nullptr;
            c.type = VM_TNUMBER;
            c.n = std::strtod(a->text.c_str(), &end);
            if (*end != '\0') return Fail(err, lineNo, "bad number: " + a->text);
          }
          f->consts.push_back(c);
        } else if (head == ".local") {
          long long s = 0, e = 0;
          if (!arg(1) || !arg(1)->isString || !intArg(2, &s) || !intArg(3, &e))
            return Fail(err, lineNo, ".local needs \"name\" start end");
          f->locals.push_back({arg(1)->text, static_cast<int>(s), static_cast<int>(e)});
        } else if (head == ".line" && intArg(1, &v)) {
          f->hasLines = true;
          f->curLine = static_cast<int>(v);
        } else if (head == ".word" && intArg(1, &v)) {
          PendingInstr pi;
          pi.op = -1;
          // Parsed in 64 bits, so 0xffffffff is not an overflow, and then cut to the 32 bits of an
          // instruction.
          pi.word = static_cast<std::uint32_t>(v);
          pi.line = f->curLine;
          pi.srcLine = lineNo;
          f->code.push_back(pi);
        } else {
          return Fail(err, lineNo, "bad directive: " + line);
        }
        continue;
      }
      if (stack.empty()) return Fail(err, lineNo, "instruction outside a function");
      PendingInstr pi;
      pi.op = FindOpcode(head, &pi.gosub);
      if (pi.op < 0) return Fail(err, lineNo, "unknown instruction: " + head);
      // The operands are not checked here; Encode does that and reports srcLine when one does not
      // fit.
      for (std::size_t n = t + 1; n < toks.size(); n++) pi.operands.push_back(toks[n].text);
      pi.line = stack.back()->curLine;
      pi.srcLine = lineNo;
      stack.back()->code.push_back(pi);
    }
    if (!stack.empty()) return Fail(err, lineNo, "missing .end");
    if (!*main) return Fail(err, lineNo, "no function");
    return true;
  }

  // Builds the prototype (its objects live in the assembler's own machine).
  bool Build(Func* f, VmProto** out, std::string* err) {
    // Nothing the collector starts from refers to p while more objects are made below, so this
    // relies on the threshold the caller has set.
    VmProto* p = VmProtoNew(L_);
    // Without a .source the function shares the parent's string object; the main function then has
    // none.
    p->source = f->source ? VmNewString(L_, f->source->data(), f->source->size()) : parentSource_;
    p->lineDefined = f->lineDefined;
    p->nups = static_cast<std::uint8_t>(f->nups);
    p->numparams = static_cast<std::uint8_t>(f->params);
    p->is_vararg = static_cast<std::uint8_t>(f->vararg);
    p->maxstacksize = static_cast<std::uint8_t>(f->registers);
    int n = static_cast<int>(f->code.size());
    p->code = VmNewVector<Instruction>(L_, n);
    p->sizecode = n;
    if (f->hasLines) {
      p->lineinfo = VmNewVector<int>(L_, n);
      p->sizelineinfo = n;
    }
    for (int pc = 0; pc < n; pc++) {
      const PendingInstr& pi = f->code[pc];
      if (f->hasLines) p->lineinfo[pc] = pi.line;
      // The labels of f are complete here, so one pass over the code is enough.
      std::uint32_t w = 0;
      if (!Encode(f, pi, pc, &w, err)) return false;
      p->code[pc] = w;
    }
    int nk = static_cast<int>(f->consts.size());
    p->k = VmNewVector<VmValue>(L_, nk);
    p->sizek = nk;
    for (int i = 0; i < nk; i++) {
      const Const& c = f->consts[i];
      if (c.type == VM_TNUMBER)
        setnvalue(&p->k[i], c.n);
      else if (c.type == VM_TSTRING)
        setsvalue(&p->k[i], VmNewString(L_, c.s.data(), c.s.size()));
      else
        setnilvalue(&p->k[i]);
    }
    int nl = static_cast<int>(f->locals.size());
    p->locvars = VmNewVector<VmLocVar>(L_, nl);
    p->sizelocvars = nl;
    for (int i = 0; i < nl; i++)
      p->locvars[i] = {VmNewString(L_, f->locals[i].name.data(), f->locals[i].name.size()),
                       f->locals[i].start, f->locals[i].end};
    int nu = static_cast<int>(f->upvalNames.size());
    p->upvalues = VmNewVector<VmString*>(L_, nu);
    p->sizeupvalues = nu;
    for (int i = 0; i < nu; i++)
      p->upvalues[i] = VmNewString(L_, f->upvalNames[i].data(), f->upvalNames[i].size());
    int np = static_cast<int>(f->children.size());
    p->p = VmNewVector<VmProto*>(L_, np);
    // The slots are cleared before sizep announces them, so unset pointers are not seen while the
    // children are built.
    for (int i = 0; i < np; i++) p->p[i] = nullptr;
    p->sizep = np;
    // Children inherit the source of this function. The old value is put back afterwards, so that
    // the next sibling gets its own parent's source and not this one's.
    VmString* saved = parentSource_;
    parentSource_ = p->source;
    for (int i = 0; i < np; i++)
      if (!Build(f->children[i].get(), &p->p[i], err)) return false;
    parentSource_ = saved;
    *out = p;
    return true;
  }

 private:
  static bool Fail(std::string* err, int line, const std::string& what) {
    *err = "line " + std::to_string(line) + ": " + what;
    return false;
  }

  // A k prefix marks a constant. Where an operand can be a register or a constant, constants are
  // numbered from MAXSTACK, so k3 becomes MAXSTACK + 3; elsewhere k3 is simply 3.
  bool Operand(const std::string& s, bool rk, long long* v) {
    if (!s.empty() && (s[0] == 'k' || s[0] == 'K')) {
      if (!ParseLong(s.substr(1), v)) return false;
      if (rk) *v += MAXSTACK;
      return true;
    }
    return ParseLong(s, v);
  }

  // Offsets count from the instruction after the jump. A jump at index 2 to a label at 5 gives 2,
  // and one at index 4 back to 0 gives -5. A text that is no label is read as the offset itself.
  bool Target(Func* f, const std::string& s, int pc, long long* offset) {
    auto it = f->labels.find(s);
    if (it != f->labels.end()) {
      *offset = it->second - (pc + 1);
      return true;
    }
    return ParseLong(s, offset);
  }

  // Packs one instruction into its word. An operand that does not parse leaves the switch by break
  // and ends as "bad operands"; one that parses but does not fit its bits gets a message of its
  // own.
  bool Encode(Func* f, const PendingInstr& pi, int pc, std::uint32_t* w, std::string* err) {
    if (pi.op < 0) {
      *w = pi.word;
      return true;
    }
    const auto& ops = pi.operands;
    auto get = [&](std::size_t i, bool rk, long long* v) -> bool {
      // Operands left out count as 0, so trailing zeros need not be written.
      if (i >= ops.size()) {
        *v = 0;
        return true;
      }
      return Operand(ops[i], rk, v);
    };
    long long a = 0, b = 0, c = 0;
    switch (getOpMode(pi.op)) {
      case iABC:
        if (!get(0, false, &a) || !get(1, true, &b) || !get(2, true, &c)) break;
        // Checked after MAXSTACK has been added, so the limit of 511 covers registers and
        // constants alike.
        if (a < 0 || a > 255 || b < 0 || b > 511 || c < 0 || c > 511)
          return Fail(err, pi.srcLine, "operand out of range");
        *w = CREATE_ABC(pi.op, static_cast<int>(a), static_cast<int>(b), static_cast<int>(c));
        return true;
      case iABx:
        if (!get(0, false, &a) || !get(1, false, &b)) break;
        if (a < 0 || a > 255 || b < 0 || b > MAXARG_Bx) return Fail(err, pi.srcLine, "operand out of range");
        *w = CREATE_ABx(pi.op, static_cast<int>(a), static_cast<int>(b));
        return true;
      case iAsBx: {
        // Unlike the operands above, the target may not be left out.
        if (!get(0, false, &a) || ops.size() < 2 || !Target(f, ops[1], pc, &b)) break;
        // The offset is stored with MAXARG_sBx added, as an unsigned number: -MAXARG_sBx becomes
        // 0, and the largest allowed offset becomes MAXARG_Bx.
        if (a < 0 || a > 255 || b < -MAXARG_sBx || b > MAXARG_Bx - MAXARG_sBx)
          return Fail(err, pi.srcLine, "operand out of range");
        *w = CREATE_ABx(pi.op, static_cast<int>(a), static_cast<int>(b + MAXARG_sBx));
        return true;
      }
      case iJ: {
        if (ops.empty() || !Target(f, ops[0], pc, &b)) break;
        // These limits are those of a 24-bit field with a bias of JMP_BIAS, a wider reach than the
        // A and sBx form has.
        if (b < -JMP_BIAS || b > (1 << 24) - 1 - JMP_BIAS) return Fail(err, pi.srcLine, "jump out of range");
        *w = CREATE_J(static_cast<int>(b), pi.gosub);
        return true;
      }
    }
    return Fail(err, pi.srcLine, "bad operands");
  }

  VmState* L_;
  VmString* parentSource_ = nullptr;
};

// Closes the machine on each way out of a function. Objects made in it end with it, so results
// must be copied out before.
struct Machine {
  // Null when no machine could be opened.
  VmState* L = VmOpen();
  ~Machine() {
    if (L) VmClose(L);
  }
};

// Appends each piece of the dump to the vector behind ud; the 0 reports that nothing went wrong.
int VectorWriter(VmState*, const void* b, std::size_t n, void* ud) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(ud);
  v->insert(v->end(), static_cast<const std::uint8_t*>(b), static_cast<const std::uint8_t*>(b) + n);
  return 0;
}

struct BlockReader {
  const std::vector<std::uint8_t>* data;
  bool done = false;
};

// Hands over the whole chunk on the first call and null with size 0 on the next, which ends the
// input. The pointer leads into the caller's vector, which must stay unchanged during the load.
const char* ReadWhole(VmState*, void* ud, std::size_t* size) {
  auto* r = static_cast<BlockReader*>(ud);
  if (r->done || r->data->empty()) {
    *size = 0;
    return nullptr;
  }
  r->done = true;
  *size = r->data->size();
  return reinterpret_cast<const char*>(r->data->data());
}

// ---- disassembly -----------------------------------------------------------

std::string Quote(const char* s, std::size_t n) {
  // Writes a string so that Tokenize reads back the same bytes, NUL and invalid UTF-8 included.
  std::string out = "\"";
  for (std::size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // Always two hex digits, as Tokenize expects: byte 7 followed by the character 1 becomes
        // \x071 and reads back as those two.
        if (c < 32 || c >= 127) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string NumberText(double d) {
  char buf[64];
  // 17 significant digits are enough to get the same double back; 0.1 prints as
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// Prints a function in the form Run reads, with nested functions indented and placed before the
// code. The text can be assembled again, since jumps use labels and words with no instruction form
// are printed raw.
void DisFunction(const VmProto* p, const VmString* parentSource, int depth, std::string* out) {
  std::string ind(static_cast<std::size_t>(depth) * 2, ' ');
  *out += ind + ".function\n";
  // Compares the string objects, not their text. A source shared with the parent is left out,
  // because Build fills it in again.
  if (p->source && p->source != parentSource)
    *out += ind + ".source " + Quote(p->source->data(), p->source->len) + "\n";
  *out += ind + ".linedefined " + std::to_string(p->lineDefined) + "\n";
  *out += ind + ".params " + std::to_string(p->numparams) + "\n";
  *out += ind + ".vararg " + std::to_string(p->is_vararg) + "\n";
  *out += ind + ".registers " + std::to_string(p->maxstacksize) + "\n";
  *out += ind + ".upvalues " + std::to_string(p->nups) + "\n";
  for (int i = 0; i < p->sizeupvalues; i++)
    *out += ind + ".upvalname " + Quote(p->upvalues[i]->data(), p->upvalues[i]->len) + "\n";
  for (int i = 0; i < p->sizek; i++) {
    const VmValue* k = &p->k[i];
    *out += ind + ".const ";
    if (k->tt == VM_TNUMBER)
      *out += NumberText(k->v.n);
    else if (k->tt == VM_TSTRING)
      *out += Quote(svalue(k), tsvalue(k)->len);
    else
      *out += "nil";
    *out += "   ; k" + std::to_string(i) + "\n";
  }
  for (int i = 0; i < p->sizelocvars; i++)
    *out += ind + ".local " + Quote(p->locvars[i].name->data(), p->locvars[i].name->len) + " " +
            std::to_string(p->locvars[i].startpc) + " " + std::to_string(p->locvars[i].endpc) + "\n";
  for (int i = 0; i < p->sizep; i++) DisFunction(p->p[i], p->source, depth + 1, out);
  // Jump targets get labels.
  std::map<int, std::string> labels;
  // Finds where a jump leads, and is false for other instructions and for targets outside the
  // code. Those keep their plain offset in the text, which Target accepts in place of a label.
  auto targetOf = [&](Instruction i, int pc, int* dest) {
    int op = GET_OPCODE(i);
    if (op == OP_JMP && (i >> 30) != 1 && (i >> 30) != 3)
      *dest = pc + 1 + GETARG_J(i);
    else if (op == OP_FORLOOP || op == OP_TFORPREP)
      *dest = pc + 1 + GETARG_sBx(i);
    else
      return false;
    return *dest >= 0 && *dest < p->sizecode;
  };
  // A pass of its own, because a backward jump comes after the place where its label has to be
  // printed.
  for (int pc = 0; pc < p->sizecode; pc++) {
    int dest;
    if (targetOf(VmOriginalInstruction(p, pc), pc, &dest)) labels[dest] = "L" + std::to_string(dest);
  }
  // Only a table with one entry for each instruction is used.
  bool lines = p->sizelineinfo == p->sizecode && p->sizecode > 0;
  int curLine = -1;
  for (int pc = 0; pc < p->sizecode; pc++) {
    Instruction i = VmOriginalInstruction(p, pc);
    if (lines && p->lineinfo[pc] != curLine) {
      curLine = p->lineinfo[pc];
      *out += ind + ".line " + std::to_string(curLine) + "\n";
    }
    if (labels.count(pc)) *out += ind + labels[pc] + ":\n";
    int op = GET_OPCODE(i);
    char buf[128];
    // An opcode outside the table has no name to print, and a jump with these top bits is neither
    // a plain JMP nor a GOSUB here. As a .word the bits survive unchanged.
    if (op >= NUM_OPCODES || (op == OP_JMP && ((i >> 30) == 1 || (i >> 30) == 3))) {
      std::snprintf(buf, sizeof buf, ".word 0x%08x", i);
      *out += ind + "  " + buf + "\n";
      continue;
    }
    std::string line = std::string(op == OP_JMP && IS_GOSUB(i) ? "GOSUB" : kOpNames[op]);
    auto rk = [&](int v, bool isRk) {
      // The reverse of Operand: MAXSTACK + 3 prints as k3 where the opcode allows a constant, and
      // as the plain number elsewhere.
      return isRk && v >= MAXSTACK ? "k" + std::to_string(v - MAXSTACK) : std::to_string(v);
    };
    int dest;
    switch (getOpMode(op)) {
      case iABC:
        line += " " + std::to_string(GETARG_A(i)) + " " + rk(GETARG_B(i), testOpMode(op, OpModeBrk)) + " " +
                rk(GETARG_C(i), testOpMode(op, OpModeCrk));
        break;
      case iABx:
        line += " " + std::to_string(GETARG_A(i)) + " " +
                (testOpMode(op, OpModeK) ? "k" + std::to_string(GETARG_Bx(i)) : std::to_string(GETARG_Bx(i)));
        break;
      case iAsBx:
        // The label exists whenever targetOf is true, since the first pass used the same test.
        line += " " + std::to_string(GETARG_A(i)) + " " +
                (targetOf(i, pc, &dest) ? labels[dest] : std::to_string(GETARG_sBx(i)));
        break;
      case iJ: line += " " + (targetOf(i, pc, &dest) ? labels[dest] : std::to_string(GETARG_J(i))); break;
    }
    *out += ind + "  " + line + "\n";
  }
  *out += ind + ".end\n";
}

// ---- re-encoding -----------------------------------------------------------

struct Recoder {
  // Little-endian with 4-byte lengths. It is read while out grows, so the two must be different
  // vectors.
  const std::vector<std::uint8_t>& in;
  std::size_t pos = 21;
  bool big;
  int lenSize;
  std::vector<std::uint8_t>* out;
  // Once false it stays false. The loops test it, so a huge count in a broken chunk ends at the
  // first failed read.
  bool ok = true;

  // Yields 0 at the end of the input, so a count or length that cannot be read asks for nothing
  // more.
  std::uint32_t Get32() {
    if (pos + 4 > in.size()) {
      ok = false;
      return 0;
    }
    // The top byte is widened to unsigned first, because shifting it as an int could run into the
    // sign bit.
    std::uint32_t v = in[pos] | (in[pos + 1] << 8) | (in[pos + 2] << 16) | (std::uint32_t(in[pos + 3]) << 24);
    pos += 4;
    return v;
  }
  void Put32(std::uint32_t v) {
    for (int i = 0; i < 4; i++)
      out->push_back(static_cast<std::uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
  }
  void Int() { Put32(Get32()); }
  // Writes the length in the target's size and returns it for the caller to copy by. Widened to 8
  // bytes, a length of 5 is 05 and seven zeros in little-endian, and seven zeros and 05 in
  // big-endian.
  std::uint32_t Length() {
    std::uint32_t v = Get32();
    if (lenSize == 8) {
      if (big) {
        Put32(0);
        Put32(v);
      } else {
        Put32(v);
        Put32(0);
      }
    } else {
      Put32(v);
    }
    return v;
  }
  void Bytes(std::size_t n) {
    if (pos + n > in.size()) {
      ok = false;
      return;
    }
    out->insert(out->end(), in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  void String() { Bytes(Length()); }
  // Only turns the byte order around, without going through a double, so NaN bits are kept.
  void Number() {
    if (pos + 8 > in.size()) {
      ok = false;
      return;
    }
    for (int i = 0; i < 8; i++) out->push_back(in[pos + (big ? 7 - i : i)]);
    pos += 8;
  }
  // Counts stay 4 bytes wide, whatever the size of string lengths.
  std::uint32_t Count() {
    std::uint32_t n = Get32();
    Put32(n);
    return n;
  }
  // Walks one function in the order of the chunk format, copying and converting as it goes. The
  // order of these steps is the format itself: one step moved or left out would put the later
  // reads out of place.
  void Function() {
    String();
    Int();
    Bytes(4);
    for (std::uint32_t n = Count(); n > 0 && ok; n--) Int();
    for (std::uint32_t n = Count(); n > 0 && ok; n--) {
      String();
      Int();
      Int();
    }
    for (std::uint32_t n = Count(); n > 0 && ok; n--) String();
    for (std::uint32_t n = Count(); n > 0 && ok; n--) {
      if (pos >= in.size()) {
        ok = false;
        return;
      }
      // The type byte decides what follows it: eight bytes for a number, a length and bytes for a
      // string, nothing for the rest.
      std::uint8_t t = in[pos];
      Bytes(1);
      if (t == VM_TNUMBER)
        Number();
      else if (t == VM_TSTRING)
        String();
    }
    for (std::uint32_t n = Count(); n > 0 && ok; n--) Function();
    for (std::uint32_t n = Count(); n > 0 && ok; n--) Int();
  }
};

}  // namespace

// Assembles in a machine of its own and copies the result out through the dump, so the chunk does
// not depend on that machine. The chunk is left alone when the text has an error.
bool Assemble(const std::string& text, std::vector<std::uint8_t>* chunk, std::string* error) {
  Machine m;
  if (!m.L) {
    *error = "no memory";
    return false;
  }
  Assembler as(m.L);
  std::unique_ptr<Func> main;
  if (!as.Run(text, &main, error)) return false;
  VmProto* p = nullptr;
  VmSetGcThreshold(m.L, 4194304);  // nothing is collected while the prototype is unrooted
  if (!as.Build(main.get(), &p, error)) return false;
  // The dump takes a function from the stack, so the prototype is wrapped in a closure and pushed;
  // index -1 below is that value. The code is never run.
  VmClosure* cl = VmNewScriptClosure(m.L, 0, &m.L->gt);
  AsL(cl)->p = p;
  setclvalue(m.L->top, cl);
  m.L->top++;
  chunk->clear();
  int rc = VmDump(m.L, -1, VectorWriter, chunk);
  if (rc != 0) {
    *error = "dump failed: " + std::to_string(rc);
    return false;
  }
  return true;
}

// Loads the chunk without running it; the loaded function is then on top of the stack. The text is
// cleared only after a good load.
bool Disassemble(const std::vector<std::uint8_t>& chunk, std::string* text, std::string* error) {
  Machine m;
  BlockReader r{&chunk};
  int rc = VmLoad(m.L, ReadWhole, &r, "=disassembly");
  if (rc != 0) {
    *error = "load failed: " + std::to_string(rc);
    return false;
  }
  text->clear();
  // With no parent source to compare to, the main function prints its source whenever it has one.
  DisFunction(AsL(clvalue(m.L->top - 1))->p, nullptr, 0, text);
  return true;
}

// Rewrites a chunk for another byte order or length size without loading it. lengthSize is to be 4
// or 8: it goes into the header as given, but only 8 widens the lengths.
bool ConvertChunk(const std::vector<std::uint8_t>& in, bool bigEndian, int lengthSize,
                  std::vector<std::uint8_t>* out, std::string* error) {
  // 21 bytes are the 13 of the header and the 8 of the number behind it, so the fixed positions
  // used here are inside the input.
  if (in.size() < 21 || in[4] != 1 || in[6] != 4) {
    *error = "input must be a little-endian chunk with 4-byte lengths";
    return false;
  }
  out->assign(in.begin(), in.begin() + 13);
  (*out)[4] = bigEndian ? 0 : 1;
  (*out)[6] = static_cast<std::uint8_t>(lengthSize);
  Recoder r{in, 13, bigEndian, lengthSize, out};
  // The number between the header and the main function has to change its byte order along with
  // the rest.
  r.Number();
  r.Function();
  // Bytes left over after the main function are an error too, not only a chunk that ends early.
  if (!r.ok || r.pos != in.size()) {
    *error = "malformed chunk";
    return false;
  }
  return true;
}

// The quoting used by the disassembler, for callers that build assembler text themselves.
std::string QuoteAsmString(const std::string& bytes) { return Quote(bytes.data(), bytes.size()); }

}  // namespace qz::tools
