// Precompiled bytecode: the writer (VmDump) and the loader (VmUndump). The
// loader reads from one contiguous block, so every count is checked against
// the bytes that remain before anything is allocated, and it checks each
// function's code before the function can run.
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/vm_object.h"

namespace qz {

namespace {

constexpr unsigned char kSignature[4] = {0x1B, 'Q', 'Z', 'B'};
constexpr double kTestNumber = 31415926.535897933;
// Nested function records deeper than this are refused (a crafted chunk
// must not exhaust the native stack).
constexpr int kMaxNesting = 200;

// ---- loading ---------------------------------------------------------------

struct LoadState {
  VmState* L;
  const unsigned char* p;
  std::size_t left;
  bool swap;
  int lenSize;
  int depth;
};

[[noreturn]] void Fail(LoadState* S, int code) { VmRaiseError(S->L, code); }

const unsigned char* Take(LoadState* S, std::size_t n) {
  if (n > S->left) Fail(S, ERR_UNEXPECTEDEOF);
  const unsigned char* r = S->p;
  S->p += n;
  S->left -= n;
  return r;
}

std::uint32_t Word32(LoadState* S, const unsigned char* b) {
  if (S->swap)
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
  return (std::uint32_t(b[3]) << 24) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[1]) << 8) | b[0];
}

int LoadByte(LoadState* S) { return *Take(S, 1); }

// Whether the chunk's words are laid out as this machine's (bulk copies).
bool NativeOrder(const LoadState* S) { return (std::endian::native == std::endian::little) != S->swap; }

int LoadInt(LoadState* S) {
  auto v = static_cast<std::int32_t>(Word32(S, Take(S, 4)));
  if (v < 0) Fail(S, ERR_BADINTEGER);
  return v;
}

std::uint32_t LoadLength(LoadState* S) {
  const unsigned char* b = Take(S, static_cast<std::size_t>(S->lenSize));
  if (S->lenSize == 4) return Word32(S, b);
  // Eight bytes: only the low 32 bits count.
  return S->swap ? Word32(S, b + 4) : Word32(S, b);
}

double LoadNumber(LoadState* S) {
  const unsigned char* b = Take(S, 8);
  unsigned char tmp[8];
  for (int i = 0; i < 8; i++) tmp[i] = S->swap ? b[7 - i] : b[i];
  double d;
  std::memcpy(&d, tmp, 8);
  return d;
}

VmString* LoadString(LoadState* S) {
  std::uint32_t size = LoadLength(S);
  if (size == 0) return nullptr;
  const unsigned char* b = Take(S, size);
  return VmNewString(S->L, reinterpret_cast<const char*>(b), size - 1);
}

// A count of elements that take at least `minSize` bytes each.
int LoadCount(LoadState* S, std::size_t minSize) {
  int n = LoadInt(S);
  if (static_cast<std::size_t>(n) > S->left / minSize) Fail(S, ERR_UNEXPECTEDEOF);
  return n;
}

VmProto* LoadFunction(LoadState* S, VmString* parentSource) {
  VmState* L = S->L;
  if (++S->depth > kMaxNesting) Fail(S, ERR_BADBYTECODE);
  VmProto* f = VmProtoNew(L);
  f->source = LoadString(S);
  if (f->source == nullptr) f->source = parentSource;
  f->lineDefined = LoadInt(S);
  f->nups = static_cast<std::uint8_t>(LoadByte(S));
  f->numparams = static_cast<std::uint8_t>(LoadByte(S));
  f->is_vararg = static_cast<std::uint8_t>(LoadByte(S));
  f->maxstacksize = static_cast<std::uint8_t>(LoadByte(S));
  // Line numbers.
  int n = LoadCount(S, 4);
  f->lineinfo = VmNewVector<int>(L, n);
  f->sizelineinfo = n;
  if (NativeOrder(S)) {
    if (n > 0)
      std::memcpy(f->lineinfo, Take(S, static_cast<std::size_t>(n) * 4), static_cast<std::size_t>(n) * 4);
    for (int i = 0; i < n; i++)
      if (f->lineinfo[i] < 0) Fail(S, ERR_BADINTEGER);
  } else {
    for (int i = 0; i < n; i++) f->lineinfo[i] = LoadInt(S);
  }
  // Local variables.
  n = LoadCount(S, static_cast<std::size_t>(S->lenSize) + 8);
  f->locvars = VmNewVector<VmLocVar>(L, n);
  for (int i = 0; i < n; i++) f->locvars[i] = VmLocVar{nullptr, 0, 0};
  f->sizelocvars = n;
  for (int i = 0; i < n; i++) {
    VmString* name = LoadString(S);
    f->locvars[i].name = name ? name : VmNewString(L, "", 0);
    f->locvars[i].startpc = LoadInt(S);
    f->locvars[i].endpc = LoadInt(S);
  }
  // Upvalue names.
  n = LoadCount(S, static_cast<std::size_t>(S->lenSize));
  if (n != 0 && n != f->nups) Fail(S, ERR_BADUPVALUES);
  f->upvalues = VmNewVector<VmString*>(L, n);
  for (int i = 0; i < n; i++) f->upvalues[i] = nullptr;
  f->sizeupvalues = n;
  for (int i = 0; i < n; i++) {
    VmString* name = LoadString(S);
    f->upvalues[i] = name ? name : VmNewString(L, "", 0);
  }
  // Constants.
  n = LoadCount(S, 1);
  f->k = VmNewVector<VmValue>(L, n);
  for (int i = 0; i < n; i++) setnilvalue(&f->k[i]);
  f->sizek = n;
  for (int i = 0; i < n; i++) {
    VmValue* o = &f->k[i];
    switch (LoadByte(S)) {
      case VM_TNUMBER: setnvalue(o, LoadNumber(S)); break;
      case VM_TSTRING: {
        VmString* s = LoadString(S);
        setsvalue(o, s ? s : VmNewString(L, "", 0));
        break;
      }
      case VM_TNIL: setnilvalue(o); break;
      default: Fail(S, ERR_BADCONSTANT);
    }
  }
  // Nested functions.
  n = LoadCount(S, static_cast<std::size_t>(S->lenSize) + 4 + 4 + 6 * 4);
  f->p = VmNewVector<VmProto*>(L, n);
  for (int i = 0; i < n; i++) f->p[i] = nullptr;
  f->sizep = n;
  for (int i = 0; i < n; i++) f->p[i] = LoadFunction(S, f->source);
  // Code.
  n = LoadCount(S, 4);
  f->code = VmNewVector<Instruction>(L, n);
  f->sizecode = n;
  const unsigned char* code = Take(S, static_cast<std::size_t>(n) * 4);
  if (NativeOrder(S)) {
    if (n > 0) std::memcpy(f->code, code, static_cast<std::size_t>(n) * 4);
  } else {
    for (int i = 0; i < n; i++) f->code[i] = Word32(S, code + 4 * i);
  }
  if (!VmCheckCode(f)) Fail(S, ERR_BADBYTECODE);
  VmSpecialiseCode(L, f);
  S->depth--;
  return f;
}

void LoadHeader(LoadState* S) {
  for (unsigned char c : kSignature)
    if (LoadByte(S) != c) Fail(S, ERR_BADSIGNATURE);
  S->swap = LoadByte(S) != 1;
  if (LoadByte(S) != 4) Fail(S, ERR_VMMISMATCH);
  int lenSize = LoadByte(S);
  if (lenSize != 4 && lenSize != 8) Fail(S, ERR_VMMISMATCH);
  S->lenSize = lenSize;
  static const int expect[] = {4, 6, 8, 9, 9, 8};
  for (int e : expect)
    if (LoadByte(S) != e) Fail(S, ERR_VMMISMATCH);
  double x = LoadNumber(S);
  if (!(x >= -2147483648.0 && x < 2147483648.0) || static_cast<std::int32_t>(x) != 31415926)
    Fail(S, ERR_UNKNUMFMT);
}

// ---- writing ---------------------------------------------------------------

struct DumpState {
  VmState* L;
  VmWriter writer;
  void* data;
  int status;
};

void DumpBlock(DumpState* D, const void* b, std::size_t size) {
  if (D->status != 0 || size == 0) return;
  if (D->writer(D->L, b, size, D->data) != 0) D->status = ERR_WRITE;
}

void DumpByte(DumpState* D, int v) {
  auto b = static_cast<unsigned char>(v);
  DumpBlock(D, &b, 1);
}

void Dump32(DumpState* D, std::uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  DumpBlock(D, b, 4);
}

void DumpInt(DumpState* D, int v) { Dump32(D, static_cast<std::uint32_t>(v)); }

void DumpNumber(DumpState* D, double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, 8);
  unsigned char b[8];
  for (int i = 0; i < 8; i++) b[i] = static_cast<unsigned char>(bits >> (8 * i));
  DumpBlock(D, b, 8);
}

void DumpString(DumpState* D, const VmString* s) {
  if (s == nullptr) {
    Dump32(D, 0);
    return;
  }
  Dump32(D, s->len + 1);
  DumpBlock(D, s->data(), s->len + 1);
}

void DumpFunction(DumpState* D, const VmProto* f, const VmString* parentSource) {
  DumpString(D, f->source == parentSource ? nullptr : f->source);
  DumpInt(D, f->lineDefined);
  DumpByte(D, f->nups);
  DumpByte(D, f->numparams);
  DumpByte(D, f->is_vararg);
  DumpByte(D, f->maxstacksize);
  DumpInt(D, f->sizelineinfo);
  for (int i = 0; i < f->sizelineinfo; i++) DumpInt(D, f->lineinfo[i]);
  DumpInt(D, f->sizelocvars);
  for (int i = 0; i < f->sizelocvars; i++) {
    DumpString(D, f->locvars[i].name);
    DumpInt(D, f->locvars[i].startpc);
    DumpInt(D, f->locvars[i].endpc);
  }
  DumpInt(D, f->sizeupvalues);
  for (int i = 0; i < f->sizeupvalues; i++) DumpString(D, f->upvalues[i]);
  DumpInt(D, f->sizek);
  for (int i = 0; i < f->sizek; i++) {
    const VmValue* o = &f->k[i];
    DumpByte(D, o->tt);
    if (o->tt == VM_TNUMBER)
      DumpNumber(D, o->v.n);
    else if (o->tt == VM_TSTRING)
      DumpString(D, tsvalue(o));
  }
  DumpInt(D, f->sizep);
  for (int i = 0; i < f->sizep; i++) DumpFunction(D, f->p[i], f->source);
  DumpInt(D, f->sizecode);
  for (int i = 0; i < f->sizecode; i++) Dump32(D, VmOriginalInstruction(f, i));
}

// A divisor whose truncation lies inside 32 bits and is neither 0 nor -1:
// MOD by it needs no test of the divisor at run time.
bool PlainDivisor(double y) {
  if (!(y > -2147483648.0 && y < 2147483648.0)) return false;
  auto b = static_cast<std::int32_t>(y);
  return b != 0 && b != -1;
}

// The specialised form of an arithmetic or comparison instruction whose
// operands are of the kinds one serves; the instruction itself otherwise.
// The arithmetic and ordering forms with a constant operand test only the
// register, so they are made only for number constants (MOD's only for a
// plain divisor); EQ_RK tests both, as strings are compared for equality
// often enough to keep it.
Instruction Specialised(const VmProto* f, Instruction i) {
  int op = GET_OPCODE(i);
  bool bk = GETARG_B(i) >= MAXSTACK;
  bool ck = GETARG_C(i) >= MAXSTACK;
  if (bk && ck) return i;
  int kind = bk ? 2 : (ck ? 1 : 0);  // RR, RK, KR
  // The constant operand (read only for the operators below, whose B and C
  // the checker has bounded).
  auto constant = [&] { return &f->k[(bk ? GETARG_B(i) : GETARG_C(i)) - MAXSTACK]; };
  bool number = false;
  if (op == OP_ADD || op == OP_SUB || op == OP_MUL || op == OP_DIV || op == OP_MOD || op == OP_LT ||
      op == OP_LE)
    number = kind == 0 || ttisnumber(constant());
  int to = op;
  switch (op) {
    case OP_ADD: to = number ? OP_ADD_RR + kind : op; break;
    case OP_SUB: to = number ? OP_SUB_RR + kind : op; break;
    case OP_MUL: to = number ? OP_MUL_RR + kind : op; break;
    case OP_DIV: to = kind == 1 && number ? OP_DIV_RK : op; break;
    case OP_MOD: to = kind == 1 && number && PlainDivisor(constant()->v.n) ? OP_MOD_RK : op; break;
    case OP_EQ: to = kind == 1 ? OP_EQ_RK : op; break;
    case OP_LT: to = number ? OP_LT_RR + kind : op; break;
    case OP_LE: to = number ? OP_LE_RR + kind : op; break;
    default: break;
  }
  return (i & ~Instruction{0x3F}) | static_cast<Instruction>(to);
}

bool ArithmeticForm(int op) { return op >= OP_ADD_RR && op <= OP_MOD_RK; }
bool TwoRegisterForm(int op) { return op == OP_ADD_RR || op == OP_SUB_RR || op == OP_MUL_RR; }

// Whether the arithmetic form at `pc` of specialised code takes a value
// passed by the one before as C rather than B: a two-register form whose
// C, and not B, the instruction before wrote.
bool TakesC(const VmProto* f, int pc) {
  if (pc == 0 || !ArithmeticForm(GET_OPCODE(f->code[pc - 1])) || !TwoRegisterForm(GET_OPCODE(f->code[pc])))
    return false;
  int written = GETARG_A(f->code[pc - 1]);
  return GETARG_B(f->code[pc]) != written && GETARG_C(f->code[pc]) == written;
}

// Whether the arithmetic form at `pc` reads register `a` where it takes a
// passed value: B, or C for a constant B or as TakesC says.
bool TakesPassed(const VmProto* f, int pc, int a) {
  Instruction i = f->code[pc];
  int op = GET_OPCODE(i);
  if (!ArithmeticForm(op)) return false;
  bool constantB = op == OP_ADD_KR || op == OP_SUB_KR || op == OP_MUL_KR;
  return (constantB || TakesC(f, pc) ? GETARG_C(i) : GETARG_B(i)) == a;
}

// Whether the FORLOOP at `pc` may go round its body as a native loop of
// several instructions: a body of at most kNativeBodyMax arithmetic forms
// (the last one paired with the FORLOOP), none of which writes one of the
// loop's three registers. A one-instruction body the simpler native loop
// takes is left to it.
bool NativeBody(const VmProto* f, int pc) {
  Instruction fl = f->code[pc];
  if (GET_OPCODE(fl) != OP_FORLOOP) return false;
  int n = -1 - GETARG_sBx(fl);
  if (n < 1 || n > kNativeBodyMax || pc - n < 0) return false;
  if (WideOperand(f->wide[pc - 1]) != 0) return false;
  int forA = GETARG_A(fl);
  for (int k = pc - n; k < pc; k++) {
    Instruction i = f->code[k];
    int a = GETARG_A(i);
    if (!ArithmeticForm(GET_OPCODE(i)) || (a >= forA && a < forA + 3)) return false;
  }
  return true;
}

// The wide entry of the instruction at `pc` of specialised code. An
// arithmetic form that FORLOOP follows enters it directly, one whose result
// the next instruction reads passes it on in a register; a compare or TEST
// carries the jump field of the instruction after it (which it runs or
// skips), so that it need not load that instruction; a FORLOOP marks
// whether it passes its counter on.
WideInstruction Widened(const VmProto* f, int pc) {
  Instruction i = f->code[pc];
  int op = GET_OPCODE(i);
  bool hasNext = pc + 1 < f->sizecode;
  Instruction next = hasNext ? f->code[pc + 1] : 0;
  std::uint32_t operand = 0;
  if (ArithmeticForm(op)) {
    bool takesC = TakesC(f, pc);
    int plain = (op - OP_ADD_RR) / 3;  // of the two-register forms
    if (hasNext && GET_OPCODE(next) == OP_FORLOOP) {
      // The FORLOOP may go round this instruction natively when it is the
      // loop's whole body, an ADD, SUB or MUL of registers or by a constant
      // whose register is its first operand and none of the loop's.
      int a = GETARG_A(i);
      int forA = GETARG_A(next);
      bool native = GETARG_sBx(next) == -2 && !takesC && GETARG_B(i) == a &&
                    (a + 3 <= forA || a >= forA + 3) &&
                    (op == OP_ADD_RR || op == OP_ADD_RK || op == OP_SUB_RR || op == OP_SUB_RK ||
                     op == OP_MUL_RR || op == OP_MUL_RK);
      if (native) operand = kNativeOne;
      op = takesC ? OP_ADD_RRC_FORLOOP + plain : OP_ADD_RR_FORLOOP + (op - OP_ADD_RR);
    } else if (hasNext && TakesPassed(f, pc + 1, GETARG_A(i))) {
      op = takesC ? OP_ADD_RRC_PASS + plain : OP_ADD_RR_PASS + (op - OP_ADD_RR);
    } else if (takesC) {
      op = OP_ADD_RRC + plain;
    }
  } else if (op == OP_FORLOOP) {
    // Going round, it passes the counter to the loop's first instruction
    // where that reads it.
    long target = pc + 1L + GETARG_sBx(i);
    if (target >= 0 && target < f->sizecode && TakesPassed(f, static_cast<int>(target), GETARG_A(i)))
      operand = 1;
  } else if (hasNext && (VmLoadedOpcode(i) == OP_EQ || VmLoadedOpcode(i) == OP_LT ||
                         VmLoadedOpcode(i) == OP_LE || op == OP_TEST)) {
    operand = (next >> 6) & 0xFFFFFF;
  }
  return WideInstruction{i} | (WideInstruction{operand} << 32) |
         (WideInstruction{static_cast<std::uint32_t>(op)} << 56);
}

}  // namespace

void VmSpecialiseCode(VmState* L, VmProto* f) {
  for (int pc = 0; pc < f->sizecode; pc++) {
    if (GET_OPCODE(f->code[pc]) < NUM_OPCODES) continue;
    // Undefined opcodes share their numbers with the specialised forms: keep
    // the code as loaded for the writer, and run them as no-ops.
    f->origcode = VmNewVector<Instruction>(L, f->sizecode);
    std::memcpy(f->origcode, f->code, static_cast<std::size_t>(f->sizecode) * sizeof(Instruction));
    break;
  }
  for (int pc = 0; pc < f->sizecode; pc++) {
    Instruction i = f->code[pc];
    if (GET_OPCODE(i) >= NUM_OPCODES)
      f->code[pc] = (i & ~Instruction{0x3F}) | OP_NOP;
    else
      f->code[pc] = Specialised(f, i);
  }
  f->execform = 1;
  f->wide = VmNewVector<WideInstruction>(L, f->sizecode);
  for (int pc = 0; pc < f->sizecode; pc++) f->wide[pc] = Widened(f, pc);
  for (int pc = 1; pc < f->sizecode; pc++)
    if (NativeBody(f, pc)) f->wide[pc - 1] |= WideInstruction{kNativeBody} << 32;
}

Instruction VmOriginalInstruction(const VmProto* f, int pc) {
  if (f->origcode != nullptr) return f->origcode[pc];
  Instruction i = f->code[pc];
  if (!f->execform) return i;
  return (i & ~Instruction{0x3F}) | static_cast<Instruction>(VmLoadedOpcode(i));
}

VmProto* VmUndump(VmState* L, const unsigned char* data, std::size_t size, const char*) {
  LoadState S{L, data, size, false, 4, 0};
  LoadHeader(&S);
  return LoadFunction(&S, nullptr);
}

int VmDumpProto(VmState* L, const VmProto* f, VmWriter w, void* data) {
  DumpState D{L, w, data, 0};
  DumpBlock(&D, kSignature, 4);
  const unsigned char sizes[] = {1, 4, 4, 4, 6, 8, 9, 9, 8};
  DumpBlock(&D, sizes, sizeof sizes);
  DumpNumber(&D, kTestNumber);
  DumpFunction(&D, f, nullptr);
  return D.status;
}

}  // namespace qz
