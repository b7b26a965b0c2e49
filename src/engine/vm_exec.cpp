// The interpreter: one activation runs a chain of script-to-script calls
// made by call instructions; natives that call back into scripts start a new
// activation.
#include <cmath>
#include <cstring>
#include <string_view>

#include "engine/vm_object.h"

namespace qz {

const char* const kOpNames[NUM_OPCODES] = {
    "MOVE",     "LOADK",    "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE", "SETGLOBAL",
    "SETUPVAL", "SETTABLE", "NEWTABLE", "ADD",     "SUB",      "MUL",       "DIV",      "DIVINT",
    "MOD",      "SHL",      "SHR",      "OR",      "AND",      "XOR",       "POW",      "UNM",
    "NOT",      "BNOT",     "CONCAT",   "JMP",     "EQ",       "LT",        "LE",       "TEST",
    "CALL",     "TAILCALL", "RETURN",   "FORLOOP", "TFORLOOP", "TFORPREP",  "SETLIST",  "SETLISTO",
    "CLOSE",    "CLOSURE",  "SELF",     "CALLV",   "TAILCALLV"};

const std::uint8_t kOpModes[NUM_OPCODES] = {
    0x24, 0x61, 0x20, 0x24, 0x20, 0x61, 0x34, 0x41, 0x00, 0x18, 0x20, 0x38, 0x38, 0x38, 0x38,
    0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x24, 0x24, 0x24, 0x34, 0x03, 0x98, 0x98,
    0x98, 0xA4, 0x00, 0x00, 0x00, 0x02, 0x80, 0x02, 0x01, 0x01, 0x00, 0x21, 0x34, 0x00, 0x00};

// ---- number helpers --------------------------------------------------------

// Truncation toward zero to signed 32 bits, saturating as the ARM conversion
// the format was made on does (NaN reads 0).
static inline std::int32_t ToInt32(double d) {
  if (!(d == d)) return 0;
  if (d >= 2147483647.0) return 2147483647;
  if (d <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(d);
}

// Operand of a bitwise operator: negative values through signed 32 bits,
// others truncated to unsigned 32 bits.
static inline std::uint32_t ToUint32(double d) {
  if (d < 0) return static_cast<std::uint32_t>(ToInt32(d));
  if (!(d == d)) return 0;
  if (d >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(d);
}

static inline std::uint32_t Shift(std::uint32_t v, double count, bool left) {
  std::uint32_t n = static_cast<std::uint32_t>(ToInt32(count)) & 0xFF;
  if (n >= 32) return 0;
  return left ? v << n : v >> n;
}

// ---- metamethod calls ------------------------------------------------------

static void CallTMRes(VmState* L, VmValue* res, const VmValue* f, const VmValue* p1, const VmValue* p2) {
  VmValue fv = *f, a = *p1, b = *p2;
  VmCheckStackRoom(L, 3);
  setobj(L->top, &fv);
  setobj(L->top + 1, &a);
  setobj(L->top + 2, &b);
  L->top += 3;
  VmDoCall(L, L->top - 3, 1);
  L->top--;
  *res = *L->top;
}

static void CallTM(VmState* L, const VmValue* f, const VmValue* p1, const VmValue* p2, const VmValue* p3) {
  VmValue fv = *f, a = *p1, b = *p2, c = *p3;
  VmCheckStackRoom(L, 4);
  setobj(L->top, &fv);
  setobj(L->top + 1, &a);
  setobj(L->top + 2, &b);
  setobj(L->top + 3, &c);
  L->top += 4;
  VmDoCall(L, L->top - 4, 0);
}

static bool MetaTruth(const VmValue* v) {
  return !(v->tt == VM_TNIL || (v->tt == VM_TNUMBER && v->v.n == 0) || (v->tt == VM_TBOOLEAN && v->v.b == 0));
}

static std::string_view KeyDetail(const VmValue* key, char* buf, std::size_t size) {
  if (key->tt == VM_TNUMBER) {
    int n = VmNumberToText(key->v.n, buf, size, 6);
    return {buf, static_cast<std::size_t>(n)};
  }
  if (key->tt == VM_TSTRING) {
    std::size_t l = tsvalue(key)->len;
    if (l > size - 3) l = size - 3;
    buf[0] = '"';
    std::memcpy(buf + 1, svalue(key), l);
    buf[l + 1] = '"';
    buf[l + 2] = '\0';
    return {buf, l + 2};
  }
  buf[0] = '\0';
  return {buf, 0};
}

// ---- table access ----------------------------------------------------------

constexpr int MAXTAGLOOP = 100;
enum { GET_API = 0, GET_FIELD = 1, GET_NILOK = 2 };

// Reads t[key] into *res (honouring "__index"). `use` says what an absent
// result of a table means: nil, or ERR_FIELDINIT naming the key.
static void GetTableInto(VmState* L, const VmValue* t0, const VmValue* key0, VmValue* res, int use) {
  VmValue tv = *t0, key = *key0;
  const VmValue* t = &tv;
  const VmValue* nameSlot = t0;
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const VmValue* tm;
    if (ttistable(t)) {
      VmTable* h = hvalue(t);
      const VmValue* v = VmTableGet(h, &key);
      if (!ttisnil(v)) {
        *res = *v;
        return;
      }
      tm = VM_FASTTM(L, h->metatable, TM_INDEX);
      if (tm == nullptr || ttisnil(tm)) {
        if (use == GET_FIELD) {
          char buf[256];
          KeyDetail(&key, buf, sizeof buf);
          VmRaiseDetail(L, ERR_FIELDINIT, buf);
        }
        setnilvalue(res);
        return;
      }
    } else {
      tm = VmGetTmByObj(L, t, TM_INDEX);
      if (ttisnil(tm)) VmRaiseWithVarName(L, nameSlot, ERR_TABLEDECLA, "{}");
    }
    if (ttisfunction(tm)) {
      CallTMRes(L, res, tm, t, &key);
      return;
    }
    tv = *tm;
    t = &tv;
    nameSlot = &tv;
  }
  VmRaiseDetail(L, ERR_INTERNAL1, "#1");
}

const VmValue* VmGetTableValue(VmState* L, const VmValue* t, VmValue* key, int use) {
  // The result lands in the key's slot (callers pass a stack slot).
  GetTableInto(L, t, key, key, use);
  return key;
}

void VmSetTableValue(VmState* L, const VmValue* t0, VmValue* key0, StkId val0) {
  VmValue tv = *t0, key = *key0, val = *val0;
  const VmValue* t = &tv;
  const VmValue* nameSlot = t0;
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const VmValue* tm;
    if (ttistable(t)) {
      VmTable* h = hvalue(t);
      const VmValue* old = VmTableGet(h, &key);
      if (!ttisnil(old) || (tm = VM_FASTTM(L, h->metatable, TM_NEWINDEX)) == nullptr) {
        setobj(VmTableSet(L, h, &key), &val);
        return;
      }
    } else {
      tm = VmGetTmByObj(L, t, TM_NEWINDEX);
      if (ttisnil(tm)) VmRaiseWithVarName(L, nameSlot, ERR_TABLEDECLA, "{}");
    }
    if (ttisfunction(tm)) {
      CallTM(L, tm, t, &key, &val);
      return;
    }
    tv = *tm;
    t = &tv;
    nameSlot = &tv;
  }
  VmRaiseDetail(L, ERR_INTERNAL1, "#2");
}

// ---- arithmetic ------------------------------------------------------------

static void ArithTM(VmState* L, StkId ra, const VmValue* b, const VmValue* c, TMS event) {
  const VmValue* tm = VmGetTmByObj(L, b, event);
  if (ttisnil(tm)) tm = VmGetTmByObj(L, c, event);
  if (!ttisfunction(tm)) VmRaiseError(L, ERR_WRONGOP);
  std::ptrdiff_t r = savestack(L, ra);
  VmValue res;
  CallTMRes(L, &res, tm, b, c);
  setobj(restorestack(L, r), &res);
}

static double ArithNum(VmState* L, int op, double x, double y) {
  switch (op) {
    case OP_ADD: return x + y;
    case OP_SUB: return x - y;
    case OP_MUL: return x * y;
    case OP_DIV:
      if (y == 0) VmRaiseError(L, ERR_ZERODIVISION);
      return x / y;
    case OP_DIVINT:
    case OP_MOD: {
      std::int32_t a = ToInt32(x), b = ToInt32(y);
      if (b == 0) VmRaiseError(L, ERR_ZERODIVISION);
      if (b == -1) return op == OP_DIVINT ? static_cast<double>(-static_cast<std::int64_t>(a)) : 0.0;
      return op == OP_DIVINT ? a / b : a % b;
    }
    case OP_SHL: return Shift(ToUint32(x), y, true);
    case OP_SHR: return Shift(ToUint32(x), y, false);
    case OP_OR: return ToUint32(x) | ToUint32(y);
    case OP_AND: return ToUint32(x) & ToUint32(y);
    case OP_XOR: return ToUint32(x) ^ ToUint32(y);
    case OP_POW: return std::pow(x, y);
    default: return 0;
  }
}

static TMS ArithEvent(int op) {
  switch (op) {
    case OP_ADD: return TM_ADD;
    case OP_SUB: return TM_SUB;
    case OP_MUL: return TM_MUL;
    case OP_DIV: return TM_DIV;
    case OP_DIVINT: return TM_DIVINT;
    case OP_MOD: return TM_MOD;
    case OP_SHL: return TM_LSH;
    case OP_SHR: return TM_RSH;
    case OP_OR: return TM_OR;
    case OP_AND: return TM_AND;
    case OP_XOR: return TM_XOR;
    default: return TM_POW;
  }
}

static void Arith(VmState* L, StkId ra, const VmValue* rb, const VmValue* rc, int op) {
  VmValue tb, tc;
  const VmValue* b = VmValueToNumber(rb, &tb);
  const VmValue* c = VmValueToNumber(rc, &tc);
  if (b && c) {
    setnvalue(ra, ArithNum(L, op, b->v.n, c->v.n));
    return;
  }
  ArithTM(L, ra, rb, rc, ArithEvent(op));
}

// ---- comparison ------------------------------------------------------------

static int CompareStrings(VmState* L, const VmString* ls, const VmString* rs, int collate) {
  const char* l = ls->data();
  std::size_t ll = ls->len;
  const char* r = rs->data();
  std::size_t lr = rs->len;
  if (!collate) {
    int c = std::memcmp(l, r, ll < lr ? ll : lr);
    if (c != 0) return c;
    return ll < lr ? -1 : (ll > lr ? 1 : 0);
  }
  (void)L;
  auto collateFn = VmGetHost().collate;
  for (;;) {
    int temp = collateFn(l, r);
    if (temp != 0) return temp;
    // Equal up to a NUL: compare the next segments.
    std::size_t len = std::strlen(l);
    if (len == lr) return len == ll ? 0 : 1;
    if (len == ll) return -1;
    len++;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

static bool IsNumStr(const VmValue* a, const VmValue* b) {
  return (a->tt == VM_TNUMBER && b->tt == VM_TSTRING) || (a->tt == VM_TSTRING && b->tt == VM_TNUMBER);
}

static int CallOrderTM(VmState* L, const VmValue* l, const VmValue* r, TMS event, int* result) {
  const VmValue* tm1 = VmGetTmByObj(L, l, event);
  if (ttisnil(tm1)) return 0;
  const VmValue* tm2 = VmGetTmByObj(L, r, event);
  if (!VmRawEqualValues(tm1, tm2)) return 0;
  VmValue res;
  CallTMRes(L, &res, tm1, l, r);
  *result = MetaTruth(&res);
  return 1;
}

int VmLessThanValues(VmState* L, const VmValue* l, const VmValue* r, int collate) {
  if (l->tt == VM_TNIL) {
    if (r->tt == VM_TNUMBER) return 0 < r->v.n;
    if (r->tt == VM_TNIL || r->tt == VM_TSTRING) return 0;
  }
  if (r->tt == VM_TNIL) {
    if (l->tt == VM_TNUMBER) return l->v.n < 0;
    if (l->tt == VM_TSTRING) return 0;
  }
  if (l->tt == VM_TNUMBER && r->tt == VM_TNUMBER) return l->v.n < r->v.n;
  if (l->tt == VM_TSTRING && r->tt == VM_TSTRING)
    return CompareStrings(L, tsvalue(l), tsvalue(r), collate) < 0;
  if (IsNumStr(l, r)) VmRaiseError(L, ERR_NUMSTRCMP);
  int res;
  if ((l->tt == VM_TTABLE || l->tt == VM_TUSERDATA) && CallOrderTM(L, l, r, TM_LT, &res)) return res;
  VmRaiseError(L, ERR_WRONGOP);
}

static int LessEqual(VmState* L, const VmValue* l, const VmValue* r) {
  if (l->tt == VM_TNIL) {
    if (r->tt == VM_TNUMBER) return 0 <= r->v.n;
    if (r->tt == VM_TNIL) return 1;
    if (r->tt == VM_TSTRING) return 0;
  }
  if (r->tt == VM_TNIL) {
    if (l->tt == VM_TNUMBER) return l->v.n <= 0;
    if (l->tt == VM_TSTRING) return 0;
  }
  if (l->tt == VM_TNUMBER && r->tt == VM_TNUMBER) return l->v.n <= r->v.n;
  if (l->tt == VM_TSTRING && r->tt == VM_TSTRING) return CompareStrings(L, tsvalue(l), tsvalue(r), 0) <= 0;
  if (IsNumStr(l, r)) VmRaiseError(L, ERR_NUMSTRCMP);
  int res;
  if (l->tt == VM_TTABLE || l->tt == VM_TUSERDATA) {
    if (CallOrderTM(L, l, r, TM_LE, &res)) return res;
    if (CallOrderTM(L, r, l, TM_LT, &res)) return !res;
  }
  VmRaiseError(L, ERR_WRONGOP);
}

int VmEqualValues(VmState* L, const VmValue* t1, const VmValue* t2) {
  switch (t1->tt) {
    case VM_TNIL: return 1;
    case VM_TNUMBER: return t1->v.n == t2->v.n;
    case VM_TBOOLEAN: return t1->v.b == t2->v.b;
    case VM_TLIGHTUSERDATA: return t1->v.p == t2->v.p;
    case VM_TTABLE:
    case VM_TUSERDATA: {
      if (t1->v.gc == t2->v.gc) return 1;
      VmTable* mt1 = t1->tt == VM_TTABLE ? hvalue(t1)->metatable : uvalue(t1)->metatable;
      VmTable* mt2 = t2->tt == VM_TTABLE ? hvalue(t2)->metatable : uvalue(t2)->metatable;
      const VmValue* tm1 = VM_FASTTM(L, mt1, TM_EQ);
      if (tm1 == nullptr) return 0;
      const VmValue* tm2 = mt1 == mt2 ? tm1 : VM_FASTTM(L, mt2, TM_EQ);
      if (tm2 == nullptr || !VmRawEqualValues(tm1, tm2)) return 0;
      VmValue res;
      CallTMRes(L, &res, tm1, t1, t2);
      return MetaTruth(&res);
    }
    default: return t1->v.gc == t2->v.gc;
  }
}

int VmBothSameTypeEqual(VmState* L, const VmValue* t1, const VmValue* t2) { return VmEqualValues(L, t1, t2); }

static int EqualObj(VmState* L, const VmValue* a, const VmValue* b) {
  if (a->tt == VM_TNIL || b->tt == VM_TNIL) {
    const VmValue* o = a->tt == VM_TNIL ? b : a;
    if (o->tt == VM_TNIL) return 1;
    if (o->tt == VM_TNUMBER) return o->v.n == 0;
    if (o->tt == VM_TSTRING) return tsvalue(o)->len == 0;
    return 0;
  }
  if (a->tt != b->tt) {
    if (IsNumStr(a, b)) VmRaiseError(L, ERR_NUMSTRCMP);
    VmRaiseError(L, ERR_WRONGOP);
  }
  if (a->tt == VM_TNUMBER) return a->v.n == b->v.n;
  if (a->tt == VM_TSTRING) return a->v.gc == b->v.gc;
  return VmEqualValues(L, a, b);
}

// ---- concatenation ---------------------------------------------------------

static bool ToStringInPlace(VmState* L, VmValue* o) { return VmValueToString(L, o) != 0; }

void VmConcatValues(VmState* L, int total, int last) {
  do {
    StkId top = L->base + last + 1;
    int n = 2;
    if (!(top[-2].tt == VM_TSTRING || top[-2].tt == VM_TNUMBER || top[-2].tt == VM_TNIL) ||
        !(top[-1].tt == VM_TSTRING || top[-1].tt == VM_TNUMBER || top[-1].tt == VM_TNIL)) {
      const VmValue* tm = VmGetTmByObj(L, top - 2, TM_CONCAT);
      if (ttisnil(tm)) tm = VmGetTmByObj(L, top - 1, TM_CONCAT);
      if (!ttisfunction(tm)) VmRaiseError(L, ERR_CONCAT);
      std::ptrdiff_t r = savestack(L, top - 2);
      VmValue res;
      CallTMRes(L, &res, tm, top - 2, top - 1);
      setobj(restorestack(L, r), &res);
    } else {
      ToStringInPlace(L, top - 2);
      ToStringInPlace(L, top - 1);
      if (tsvalue(top - 1)->len > 0) {
        std::uint64_t tl = static_cast<std::uint64_t>(tsvalue(top - 1)->len) + tsvalue(top - 2)->len;
        while (n < total) {
          VmValue* o = top - n - 1;
          if (!(o->tt == VM_TSTRING || o->tt == VM_TNUMBER || o->tt == VM_TNIL)) break;
          ToStringInPlace(L, o);
          tl += tsvalue(o)->len;
          n++;
        }
        if (tl >= 0xFFFFFFFDull) VmRaiseError(L, ERR_INTERNAL);
        char* buffer = VmBufferOpen(L, static_cast<std::size_t>(tl));
        std::size_t pos = 0;
        for (int i = n; i > 0; i--) {
          std::size_t l = tsvalue(top - i)->len;
          std::memcpy(buffer + pos, svalue(top - i), l);
          pos += l;
        }
        setsvalue(top - n, VmNewString(L, buffer, pos));
      }
    }
    total -= n - 1;
    last -= n - 1;
  } while (total > 1);
}

// ---- the interpreter loop --------------------------------------------------

static void LabelJump(VmState* L, const Instruction*& pc, const VmProto* p, int r) {
  if (L->gosubTop >= GOSUB_MAX) VmRaiseError(L, ERR_INTERNAL);
  // The handler's target comes from the applet's label table: keep it inside
  // this function's code.
  long target = static_cast<long>(pc - p->code) + g_labelPending;
  if (target < 0 || target >= p->sizecode) VmRaiseError(L, ERR_INTERNAL);
  L->gosub[L->gosubTop++] = r == -1 ? pc : pc - 1;
  pc = p->code + target;
}

// The idle look of the gated loop (see VmSetLineHookGate): true when the
// loop must hand over to the one that follows lines, because the hooks or
// the gate changed or because the gated hook is due. Lines are then
// followed from the instruction at pc - 1 on, as if they had been all along.
[[gnu::noinline, gnu::cold]] static bool GateLook(VmState* L, VmEngineFlags& f, const Instruction* pc,
                                                  const VmProto* p) {
  if (VmLineGateIdle(L, f)) {
    if (f.lineGateWord->load(std::memory_order_relaxed) == 0) {
      // A look after a native call has counted itself already.
      if (f.lineGateCount > 0 && --f.lineGateCount > 0) return false;
      f.lineGateCount = f.lineGateStride;
    }
    L->lineGateArmed = 1;
  } else if (L->hookinit) {
    // The same hooks without the gate: the callers' lines too. (A new hook
    // sets up every call record on its first instruction.)
    for (VmCallInfo* ci = L->base_ci; ci < L->ci; ci++) ci->tracepc = ci->savedpc;
  }
  // The first instruction of a function always starts a line.
  L->ci->tracepc = pc - 1 == p->code ? nullptr : pc - 1;
  return true;
}

// Whether the gated loop may take over from the one that follows lines. Out
// of line (after a compare that keeps other hooks fast): inline, it makes
// the compiler spill registers of the hook-less loop.
[[gnu::noinline]] static bool GateTakesOver(const VmState* L, const VmEngineFlags& f) {
  return VmLineGateIdle(L, f);
}

// The interpreter loop, in two forms: kGated runs while the gated line hook
// is idle and follows no lines (only a countdown to its next look); the
// other serves every other case, hooks or none. Either returns nullptr to
// hand the running call over to the other, the instruction at the call's
// saved pc not yet run; `resume` enters there instead of at a call entry.
template <bool kGated>
[[gnu::noinline]] static StkId Execute(VmState* L, bool resume) {
  VmLClosure* cl;
  VmValue* k;
  StkId base;
  const Instruction* pc;
  VmEngineFlags& flags = VmFlags();
  const std::atomic<std::uint32_t>* quit = flags.quit;
  [[maybe_unused]] int look = kLineGateLookInstructions;
  if (resume) goto retentry;
callentry:
  L->ci->tracepc = nullptr;
  if (L->hookmask & VM_MASKCALL) VmCallHook(L, VM_HOOKCALL, -1);
retentry:
  L->ci->state = CI_HASFRAME;
  pc = L->ci->savedpc;
  cl = AsL(clvalue(L->base - 1));
  base = L->base;
  k = cl->p->k;
  for (;;) {
    const Instruction i = *pc++;
    L->ci->savedpc = pc;
    if (quit->load(std::memory_order_relaxed)) VmThrow(L, ERR_USERABORT);
    if constexpr (kGated) {
      // VmSetHook clears hookinit: any change of the hooks leaves at once.
      if (--look == 0 || !L->hookinit) [[unlikely]] {
        if (GateLook(L, flags, pc, cl->p)) {
          L->ci->savedpc = pc - 1;
          return nullptr;
        }
        look = kLineGateLookInstructions;
      }
    } else if (L->hookmask & (VM_MASKLINE | VM_MASKCOUNT)) [[unlikely]] {
      if (L->hook == flags.lineGateHook && GateTakesOver(L, flags)) {
        L->ci->savedpc = pc - 1;
        return nullptr;
      }
      // The common case inline: a line hook alone, already set up, inside a
      // function past its first instruction. A new line (or a jump back)
      // costs a call only when it passes the gate; count hooks and the
      // first instruction of a function take the full path.
      VmCallInfo* ci = L->ci;
      const Instruction* last = ci->tracepc;
      const VmProto* p = cl->p;
      if ((L->hookmask & (VM_MASKLINE | VM_MASKCOUNT)) == VM_MASKLINE && last != nullptr &&
          pc - 1 != p->code && L->hookinit) {
        const int* lines = p->lineinfo;
        bool newline =
            pc <= last || (p->sizelineinfo != 0 && lines[pc - 1 - p->code] != lines[last - 1 - p->code]);
        if (!newline || !VmLineGateOpen(L, flags)) {
          ci->tracepc = pc;
        } else {
          VmFireLineHook(L, pc, p->sizelineinfo != 0 ? lines[pc - 1 - p->code] : 0);
          base = L->base;
        }
      } else {
        VmTraceLine(L, pc);
        base = L->base;
      }
    }
    StkId ra = base + GETARG_A(i);
#define RB()         (base + GETARG_B(i))
#define RKB()        (GETARG_B(i) < MAXSTACK ? base + GETARG_B(i) : k + (GETARG_B(i) - MAXSTACK))
#define RKC()        (GETARG_C(i) < MAXSTACK ? base + GETARG_C(i) : k + (GETARG_C(i) - MAXSTACK))
#define DOJUMPNEXT() (pc += GETARG_J(*pc) + 1)
    switch (GET_OPCODE(i)) {
      case OP_MOVE: setobj(ra, RB()); break;
      case OP_LOADK: setobj(ra, k + GETARG_Bx(i)); break;
      case OP_LOADBOOL:
        setnvalue(ra, GETARG_B(i));
        if (GETARG_C(i)) pc++;
        break;
      case OP_LOADNIL: {
        StkId rb = RB();
        do setnilvalue(rb--);
        while (rb >= ra);
        break;
      }
      case OP_GETUPVAL: setobj(ra, cl->upvals[GETARG_B(i)]->v); break;
      case OP_GETGLOBAL: {
        const VmValue* rb = k + GETARG_Bx(i);
        if (ttistable(&cl->env)) {
          const VmValue* v = VmTableGetStr(hvalue(&cl->env), tsvalue(rb));
          if (!ttisnil(v)) {
            setobj(ra, v);
            break;
          }
        }
        std::ptrdiff_t r = savestack(L, ra);
        VmValue res;
        GetTableInto(L, &cl->env, rb, &res, GET_NILOK);
        base = L->base;
        setobj(restorestack(L, r), &res);
        break;
      }
      case OP_GETTABLE: {
        StkId rb = RB();
        const VmValue* rc = RKC();
        if (ttistable(rb)) {
          const VmValue* v = VmTableGetFast(hvalue(rb), rc);
          if (!ttisnil(v)) {
            setobj(ra, v);
            break;
          }
        }
        std::ptrdiff_t r = savestack(L, ra);
        VmValue res;
        GetTableInto(L, rb, rc, &res, GET_FIELD);
        base = L->base;
        setobj(restorestack(L, r), &res);
        break;
      }
      case OP_SETGLOBAL: {
        VmValue key = k[GETARG_Bx(i)];
        VmSetTableValue(L, &cl->env, &key, ra);
        base = L->base;
        break;
      }
      case OP_SETUPVAL: setobj(cl->upvals[GETARG_B(i)]->v, ra); break;
      case OP_SETTABLE: {
        const VmValue* rb = RKB();
        const VmValue* rc = RKC();
        if (ttistable(ra)) {
          VmTable* h = hvalue(ra);
          const VmValue* old = VmTableGetFast(h, rb);
          if (!ttisnil(old)) {
            h->flags = 0;
            setobj(const_cast<VmValue*>(old), rc);
            break;
          }
        }
        VmValue key = *rb, val = *rc;
        VmSetTableValue(L, ra, &key, &val);
        base = L->base;
        break;
      }
      case OP_NEWTABLE: {
        int b = GETARG_B(i);
        int shift = b >> 3;
        std::uint64_t size = shift > 30 ? (1ull << 31) : static_cast<std::uint64_t>(b & 7) << shift;
        if (size > (1u << 24)) VmRaiseError(L, ERR_TABLEOVERFLOW);
        VmTable* t = VmNewTableObject(L, static_cast<int>(size), GETARG_C(i));
        sethvalue(ra, t);
        VmCheckGc(L);
        base = L->base;
        break;
      }
      case OP_ADD: {
        const VmValue* rb = RKB();
        const VmValue* rc = RKC();
        if (ttisnumber(rb) && ttisnumber(rc))
          setnvalue(ra, rb->v.n + rc->v.n);
        else {
          Arith(L, ra, rb, rc, OP_ADD);
          base = L->base;
        }
        break;
      }
      case OP_SUB: {
        const VmValue* rb = RKB();
        const VmValue* rc = RKC();
        if (ttisnumber(rb) && ttisnumber(rc))
          setnvalue(ra, rb->v.n - rc->v.n);
        else {
          Arith(L, ra, rb, rc, OP_SUB);
          base = L->base;
        }
        break;
      }
      case OP_MUL: {
        const VmValue* rb = RKB();
        const VmValue* rc = RKC();
        if (ttisnumber(rb) && ttisnumber(rc))
          setnvalue(ra, rb->v.n * rc->v.n);
        else {
          Arith(L, ra, rb, rc, OP_MUL);
          base = L->base;
        }
        break;
      }
      case OP_DIV:
      case OP_DIVINT:
      case OP_MOD:
      case OP_SHL:
      case OP_SHR:
      case OP_OR:
      case OP_AND:
      case OP_XOR:
      case OP_POW: {
        const VmValue* rb = RKB();
        const VmValue* rc = RKC();
        if (ttisnumber(rb) && ttisnumber(rc))
          setnvalue(ra, ArithNum(L, GET_OPCODE(i), rb->v.n, rc->v.n));
        else {
          Arith(L, ra, rb, rc, GET_OPCODE(i));
          base = L->base;
        }
        break;
      }
      case OP_UNM:
      case OP_BNOT: {
        const VmValue* rb = RB();
        VmValue tmp;
        const VmValue* n = VmValueToNumber(rb, &tmp);
        if (n) {
          if (GET_OPCODE(i) == OP_UNM)
            setnvalue(ra, -n->v.n);
          else
            setnvalue(ra, static_cast<double>(~ToUint32(n->v.n)));
        } else {
          VmValue nil;
          setnilvalue(&nil);
          ArithTM(L, ra, rb, &nil, GET_OPCODE(i) == OP_UNM ? TM_UNM : TM_NOT);
          base = L->base;
        }
        break;
      }
      case OP_NOT: setnvalue(ra, VmIsFalseInline(RB()) ? 1 : 0); break;
      case OP_CONCAT: {
        int b = GETARG_B(i);
        int c = GETARG_C(i);
        VmConcatValues(L, c - b + 1, c);
        base = L->base;
        setobj(base + GETARG_A(i), base + b);
        VmCheckGc(L);
        base = L->base;
        break;
      }
      case OP_JMP:
        if (IS_GOSUB(i)) {
          if (L->gosubTop >= GOSUB_MAX) VmRaiseError(L, ERR_INTERNAL);
          L->gosub[L->gosubTop++] = pc;
        }
        pc += GETARG_J(i);
        break;
      case OP_EQ:
        if (EqualObj(L, RKB(), RKC()) != GETARG_A(i))
          pc++;
        else
          DOJUMPNEXT();
        base = L->base;
        break;
      case OP_LT:
        if (VmLessThanValues(L, RKB(), RKC(), 1) != GETARG_A(i))
          pc++;
        else
          DOJUMPNEXT();
        base = L->base;
        break;
      case OP_LE:
        if (LessEqual(L, RKB(), RKC()) != GETARG_A(i))
          pc++;
        else
          DOJUMPNEXT();
        base = L->base;
        break;
      case OP_TEST: {
        StkId rb = RB();
        if (static_cast<int>(VmIsFalseInline(rb)) == GETARG_C(i))
          pc++;
        else {
          setobj(ra, rb);
          DOJUMPNEXT();
        }
        break;
      }
      case OP_CALL:
      case OP_CALLV:
      case OP_TAILCALL:
      case OP_TAILCALLV: {
        int op = GET_OPCODE(i);
        int b = GETARG_B(i);
        int nresults = GETARG_C(i) - 1;
        bool tail = op == OP_TAILCALL || op == OP_TAILCALLV;
        if (b != 0)
          L->top = ra + b;
        else if (L->top <= ra)
          L->top = ra + 1;  // crafted code: no open results here
        g_labelReturnPc = static_cast<int>(pc - cl->p->code);
        int code = 0;
        StkId firstResult = VmPreCall(L, ra, &code, op == OP_CALLV || op == OP_TAILCALLV);
        if (firstResult == nullptr) {
          if (!tail) {
            (L->ci - 1)->state = CI_SAVEDPC | CI_CALLING;
            goto callentry;
          }
          // Reuse the caller's frame for the callee.
          VmCallInfo* ci = L->ci - 1;
          StkId callee = L->ci->base - 1;
          base = ci->base;  // entering the callee may have moved the stack
          if (L->openupval) VmCloseUpvalues(L, base);
          int aux = 0;
          for (; callee + aux < L->top; aux++) setobj(base - 1 + aux, callee + aux);
          ci->top = L->top = base - 1 + aux;
          ci->savedpc = L->ci->savedpc;
          ci->tailcalls++;
          L->ci--;
          L->gosubTop = ci->gosubBase;
          L->base = L->ci->base;
          goto callentry;
        }
        if constexpr (kGated) {
          // A native call is a look of its own: it may have posted a
          // wake-up, which the next line must see, and it may have taken
          // long.
          if (flags.lineGateWord->load(std::memory_order_relaxed) != 0 || --flags.lineGateCount <= 0)
            look = 1;
        }
        if (IsLabelRequest(firstResult)) {
          base = L->base;
          ra = base + GETARG_A(i);
          for (int n = 0; n < nresults; n++) setnilvalue(ra + n);
          L->top = L->ci->top;
          LabelJump(L, pc, cl->p, static_cast<int>(reinterpret_cast<std::intptr_t>(firstResult)));
          break;
        }
        if (code != 0) {
          // Dispatched while the command's call record is still on the stack,
          // so that the error context names the command and the calling line.
          std::ptrdiff_t first = savestack(L, firstResult);
          VmGetHost().handleCommandError(L, code);
          firstResult = restorestack(L, first);
        }
        VmPostCall(L, firstResult, nresults);
        if (nresults >= 0) L->top = L->ci->top;
        base = L->base;
        break;
      }
      case OP_RETURN: {
        if (GETARG_C(i) == 1) {
          // Return from a Gosub: only entries made by this call count.
          if (L->gosubTop <= L->ci->gosubBase) VmRaiseError(L, ERR_RETWOGOSUB);
          pc = L->gosub[--L->gosubTop];
          break;
        }
        VmCallInfo* ci = L->ci - 1;
        int b = GETARG_B(i);
        if (b != 0)
          L->top = ra + b - 1;
        else if (L->top < ra)
          L->top = ra;
        if (L->openupval) VmCloseUpvalues(L, base);
        L->ci->state = CI_SAVEDPC;
        L->gosubTop = L->ci->gosubBase;
        if (!(ci->state & CI_CALLING)) return ra;
        int nresults = GETARG_C(*(ci->savedpc - 1)) - 1;
        VmPostCall(L, ra, nresults);
        if (nresults >= 0) L->top = L->ci->top;
        goto retentry;
      }
      case OP_FORLOOP: {
        if (!ttisnumber(ra)) VmRaiseError(L, ERR_VALUEEXPECTED);
        double step, limit;
        if (ttisnumber(ra + 2) && ttisnumber(ra + 1)) {
          step = ra[2].v.n;
          limit = ra[1].v.n;
        } else {
          VmValue t1, t2;
          const VmValue* l = VmValueToNumber(ra + 1, &t1);
          const VmValue* s = VmValueToNumber(ra + 2, &t2);
          if (!l || !s) VmRaiseError(L, ERR_VALUEEXPECTED);
          step = s->v.n;
          limit = l->v.n;
        }
        double idx = ra->v.n + step;
        if (step > 0 ? idx <= limit : idx >= limit) {
          pc += GETARG_sBx(i);
          ra->v.n = idx;
        }
        break;
      }
      case OP_TFORLOOP: {
        int nvar = GETARG_C(i) + 1;
        StkId cb = ra + nvar + 2;
        setobj(cb, ra);
        setobj(cb + 1, ra + 1);
        setobj(cb + 2, ra + 2);
        L->top = cb + 3;
        int code = VmDoCall(L, cb, nvar);
        L->top = L->ci->top;
        if (code != 0) VmGetHost().handleCommandError(L, code);
        base = L->base;
        ra = base + GETARG_A(i) + 2;
        cb = ra + nvar;
        do {
          nvar--;
          setobj(ra + nvar, cb + nvar);
        } while (nvar > 0);
        if (ttisnil(ra))
          pc++;
        else
          DOJUMPNEXT();
        break;
      }
      case OP_TFORPREP:
        if (ttistable(ra)) {
          setobj(ra + 1, ra);
          VmValue key;
          setsvalue(&key, VmNewString(L, "next", 4));
          setobj(ra, ttistable(&L->gt) ? VmTableGet(hvalue(&L->gt), &key) : &kNilObject);
        }
        pc += GETARG_sBx(i);
        break;
      case OP_SETLIST:
      case OP_SETLISTO: {
        int bc = GETARG_Bx(i);
        int n = GET_OPCODE(i) == OP_SETLIST ? (bc & (LFIELDS_PER_FLUSH - 1)) + 1
                                            : static_cast<int>(L->top - ra) - 1;
        bc &= ~(LFIELDS_PER_FLUSH - 1);
        if (!ttistable(ra)) VmRaiseError(L, ERR_TABEXPECTED);
        VmTable* h = hvalue(ra);
        for (; n > 0; n--) setobj(VmTableSetInt(L, h, bc + n - 1), ra + n);
        if (GET_OPCODE(i) == OP_SETLISTO) L->top = L->ci->top;
        break;
      }
      case OP_CLOSE: VmCloseUpvalues(L, ra); break;
      case OP_CLOSURE: {
        VmProto* p = cl->p->p[GETARG_Bx(i)];
        int nup = p->nups;
        VmClosure* ncl = VmNewScriptClosure(L, nup, &cl->env);
        AsL(ncl)->p = p;
        for (int j = 0; j < nup; j++, pc++) {
          if (GET_OPCODE(*pc) == OP_GETUPVAL)
            AsL(ncl)->upvals[j] = cl->upvals[GETARG_B(*pc)];
          else
            AsL(ncl)->upvals[j] = VmFindUpvalue(L, base + GETARG_B(*pc));
        }
        setclvalue(ra, ncl);
        L->ci->savedpc = pc;
        VmCheckGc(L);
        base = L->base;
        break;
      }
      case OP_SELF: {
        StkId rb = RB();
        const VmValue* rc = RKC();
        setobj(ra + 1, rb);
        if (ttistable(rb)) {
          const VmValue* v = VmTableGet(hvalue(rb), rc);
          if (!ttisnil(v)) {
            setobj(ra, v);
            break;
          }
        }
        std::ptrdiff_t r = savestack(L, ra);
        VmValue res;
        GetTableInto(L, rb, rc, &res, GET_NILOK);
        base = L->base;
        setobj(restorestack(L, r), &res);
        break;
      }
      default: break;  // unknown opcodes do nothing
    }
#undef RB
#undef RKB
#undef RKC
#undef DOJUMPNEXT
  }
}

StkId VmExecute(VmState* L) {
  bool gated = VmLineGateIdle(L, VmFlags());
  bool resume = false;
  for (;;) {
    StkId result = gated ? Execute<true>(L, resume) : Execute<false>(L, resume);
    if (result != nullptr) return result;
    gated = !gated;
    resume = true;
  }
}

}  // namespace qz
