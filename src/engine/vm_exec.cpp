// The interpreter: one activation runs a chain of script-to-script calls
// made by call instructions; natives that call back into scripts start a new
// activation.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "engine/vm_object.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

const std::uint8_t kLoadedOpcode[64] = {
    OP_MOVE, OP_LOADK, OP_LOADBOOL, OP_LOADNIL, OP_GETUPVAL, OP_GETGLOBAL, OP_GETTABLE, OP_SETGLOBAL,
    OP_SETUPVAL, OP_SETTABLE, OP_NEWTABLE, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_DIVINT, OP_MOD, OP_SHL, OP_SHR,
    OP_OR, OP_AND, OP_XOR, OP_POW, OP_UNM, OP_NOT, OP_BNOT, OP_CONCAT, OP_JMP, OP_EQ, OP_LT, OP_LE, OP_TEST,
    OP_CALL, OP_TAILCALL, OP_RETURN, OP_FORLOOP, OP_TFORLOOP, OP_TFORPREP, OP_SETLIST, OP_SETLISTO, OP_CLOSE,
    OP_CLOSURE, OP_SELF, OP_CALLV, OP_TAILCALLV,
    // The specialised forms, in the order of ExecOpCode.
    OP_ADD, OP_ADD, OP_ADD, OP_SUB, OP_SUB, OP_SUB, OP_MUL, OP_MUL, OP_MUL, OP_DIV, OP_MOD, OP_EQ, OP_LT,
    OP_LT, OP_LT, OP_LE, OP_LE, OP_LE, OP_NOP};

const std::uint8_t kUnfusedOpcode[NUM_EXEC_OPCODES] = {
    0,         1,         2,         3,         4,         5,         6,         7,         8,
    9,         10,        11,        12,        13,        14,        15,        16,        17,
    18,        19,        20,        21,        22,        23,        24,        25,        26,
    27,        28,        29,        30,        31,        32,        33,        34,        35,
    36,        37,        38,        39,        40,        41,        42,        43,        44,
    45,        46,        47,        48,        49,        50,        51,        52,        53,
    54,        55,        56,        57,        58,        59,        60,        61,        62,
    63,        OP_ADD_RR, OP_ADD_RK, OP_ADD_KR, OP_SUB_RR, OP_SUB_RK, OP_SUB_KR, OP_MUL_RR, OP_MUL_RK,
    OP_MUL_KR, OP_DIV_RK, OP_MOD_RK, OP_ADD_RR, OP_ADD_RK, OP_ADD_KR, OP_SUB_RR, OP_SUB_RK, OP_SUB_KR,
    OP_MUL_RR, OP_MUL_RK, OP_MUL_KR, OP_DIV_RK, OP_MOD_RK, OP_ADD_RR, OP_SUB_RR, OP_MUL_RR, OP_ADD_RR,
    OP_SUB_RR, OP_MUL_RR, OP_ADD_RR, OP_SUB_RR, OP_MUL_RR};
static_assert(NUM_EXEC_OPCODES == 95, "kUnfusedOpcode lists every handler");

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
    case OP_ADD: return VmAddNumbers(x, y);
    case OP_SUB: return x - y;
    case OP_MUL: return VmMulNumbers(x, y);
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

// UNM and BNOT on anything: numbers and numeric strings, else the
// metamethod.
static void Unary(VmState* L, StkId ra, const VmValue* rb, int op) {
  VmValue tmp;
  const VmValue* n = VmValueToNumber(rb, &tmp);
  if (n) {
    setnvalue(ra, op == OP_UNM ? -n->v.n : static_cast<double>(~ToUint32(n->v.n)));
    return;
  }
  VmValue nil;
  setnilvalue(&nil);
  ArithTM(L, ra, rb, &nil, op == OP_UNM ? TM_UNM : TM_NOT);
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
    // Equal up to a NUL: compare the next segments. Collation can call
    // texts of different byte lengths equal, so each side keeps its own.
    std::size_t segL = std::strlen(l);
    std::size_t segR = std::strlen(r);
    bool lastL = segL == ll;
    bool lastR = segR == lr;
    if (lastL || lastR) return lastL == lastR ? 0 : (lastL ? -1 : 1);
    l += segL + 1;
    ll -= segL + 1;
    r += segR + 1;
    lr -= segR + 1;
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
  // Collated like LT, so that a <= b holds whenever a < b does.
  if (l->tt == VM_TSTRING && r->tt == VM_TSTRING) return CompareStrings(L, tsvalue(l), tsvalue(r), 1) <= 0;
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

// Returns where the label request of a command continues.
static const WideInstruction* LabelJump(VmState* L, const WideInstruction* pc, const VmProto* p, int r) {
  if (L->gosubTop >= GOSUB_MAX) VmRaiseError(L, ERR_INTERNAL);
  // The handler's target comes from the applet's label table: keep it inside
  // this function's code.
  long at = static_cast<long>(pc - p->wide);
  long target = at + g_labelPending;
  if (target < 0 || target >= p->sizecode) VmRaiseError(L, ERR_INTERNAL);
  L->gosub[L->gosubTop++] = p->code + (r == -1 ? at : at - 1);
  return p->wide + target;
}

// The instruction of `code` a pc of the wide form stands for, and back.
static inline const Instruction* CodePc(const VmProto* p, const WideInstruction* pc) {
  return p->code + (pc - p->wide);
}
static inline const WideInstruction* WidePc(const VmProto* p, const Instruction* pc) {
  return p->wide + (pc - p->code);
}

// Integer operands inline: the truncation of `d` when it lies inside signed
// 32 bits, where it is what ToInt32 gives. Everything else (saturation, NaN)
// takes the general path.
static inline bool FitsInt32(double d, std::int32_t* out) {
#if defined(__SSE2__)
  std::int32_t v = _mm_cvttsd_si32(_mm_set_sd(d));
  *out = v;
  return v != INT32_MIN;
#else
  if (!(d > -2147483648.0 && d < 2147483648.0)) return false;
  *out = static_cast<std::int32_t>(d);
  return true;
#endif
}

// A bitwise operand whose truncation lies in [-2^31, 2^32): there ToUint32
// is the low 32 bits of the truncation.
static inline bool FitsBitOperand(double d, std::uint32_t* out) {
#if defined(__SSE2__) && defined(__x86_64__)
  long long v = _mm_cvttsd_si64(_mm_set_sd(d));
#else
  if (!(d > -2147483649.0 && d < 4294967296.0)) return false;
  long long v = static_cast<long long>(d);
#endif
  if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

// pc moved by `field` - `bias` instructions.
static inline const WideInstruction* JumpBy(const WideInstruction* pc, std::uint32_t field,
                                            std::uint32_t bias) {
  return reinterpret_cast<const WideInstruction*>(reinterpret_cast<std::uintptr_t>(pc) +
                                                  std::uintptr_t{field} * sizeof(WideInstruction) -
                                                  std::uintptr_t{bias} * sizeof(WideInstruction));
}

// Two numbers: the fast paths of the arithmetic and comparisons then fall
// through from the handler's start.
static inline bool BothNumbers(const VmValue* a, const VmValue* b) {
  return __builtin_expect(ttisnumber(a), 1) && __builtin_expect(ttisnumber(b), 1);
}

// The results of the specialised arithmetic forms on two numbers; false
// sends the instruction down the general path. MOD_RK's divisor is plain
// (see the loader).
static inline bool FastAdd(double x, double y, double* v) {
  *v = VmAddNumbers(x, y);
  return true;
}
static inline bool FastSub(double x, double y, double* v) {
  *v = x - y;
  return true;
}
static inline bool FastMul(double x, double y, double* v) {
  *v = VmMulNumbers(x, y);
  return true;
}
static inline bool FastDiv(double x, double y, double* v) {
  if (y == 0) return false;
  *v = x / y;
  return true;
}
static inline bool FastRemainder(double x, double y, double* v) {
  std::int32_t a;
  if (!FitsInt32(x, &a)) return false;
  *v = a % static_cast<std::int32_t>(y);
  return true;
}

// Operands decoded straight into byte offsets: each field shifted so that
// it comes out already scaled by the slot size, one shift and one mask per
// operand.
static_assert(sizeof(VmValue) == 16, "operand offsets assume 16-byte slots");
static inline std::uint32_t OffsetA(WideInstruction i) {
  return static_cast<std::uint32_t>(i >> 20) & 0xFF0u;
}
static inline std::uint32_t OffsetB(WideInstruction i) {
  return static_cast<std::uint32_t>(i >> 11) & 0x1FF0u;
}
static inline std::uint32_t OffsetC(WideInstruction i) {
  return static_cast<std::uint32_t>(i >> 2) & 0x1FF0u;
}
constexpr std::uint32_t kConstantOffset = MAXSTACK * sizeof(VmValue);

template <typename T>
static inline T* Slot(T* p, std::uint32_t offset) {
  using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(p) + offset);
}

// The constant an operand offset of MAXSTACK or more names. `kb` is the
// address of the constants less that bias, kept as an integer (as a pointer
// it would point before the array), so that no subtraction is left per
// operand.
static inline const VmValue* KonstAt(std::uintptr_t kb, std::uint32_t offset) {
  return reinterpret_cast<const VmValue*>(kb + offset);
}
static inline std::uintptr_t KonstBias(const VmValue* k) {
  return reinterpret_cast<std::uintptr_t>(k) - kConstantOffset;
}

// A register, or from MAXSTACK on a constant (registers laid out first);
// `offset` is the operand's byte offset.
static inline const VmValue* RK(const VmValue* base, std::uintptr_t kb, std::uint32_t offset) {
  if (__builtin_expect(offset < kConstantOffset, 1)) return Slot(base, offset);
  return KonstAt(kb, offset);
}

// Whether the fast loop may run the current call: no hook wants single
// instructions, or the only one is the gated line hook and it is idle.
static inline bool FastLoopServes(const VmState* L, const VmEngineFlags& f) {
  return (L->hookmask & (VM_MASKLINE | VM_MASKCOUNT)) == 0 || VmLineGateIdle(L, f);
}

// The look of the gated line hook (see VmSetLineHookGate) in the fast loop:
// true when the loop must hand over to the one that follows lines, because
// the hooks or the gate changed or because the gated hook is due. Lines are
// then followed from the instruction at pc - 1 on, as if they had been all
// along.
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

// The fast loop's periodic look, every kLineGateLookInstructions
// instructions and after anything that may have changed what it watches:
// the quit flag, the hooks, the gate. True when it must hand over.
[[gnu::noinline, gnu::cold]] static bool FastLook(VmState* L, VmEngineFlags& f, const Instruction* pc,
                                                  const VmProto* p) {
  if (f.quit->load(std::memory_order_relaxed)) {
    L->ci->savedpc = pc;
    VmThrow(L, ERR_USERABORT);
  }
  if (!(L->hookmask & (VM_MASKLINE | VM_MASKCOUNT))) return false;
  return GateLook(L, f, pc, p);
}

// The look when it finds nothing to do: no quit request, and no hook but the
// idle gated line hook short of its due look, which it counts as GateLook
// does. False, with nothing changed, when the full look must run.
static inline bool QuietLook(const VmState* L, VmEngineFlags& f) {
  if (f.quit->load(std::memory_order_relaxed)) return false;
  if (!(L->hookmask & (VM_MASKLINE | VM_MASKCOUNT))) return true;
  if (!VmLineGateIdle(L, f) || f.lineGateWord->load(std::memory_order_relaxed) != 0 || f.lineGateCount <= 1)
    return false;
  --f.lineGateCount;
  return true;
}

// After a call out of the fast loop (a metamethod, a collection with its
// finalisers, an iterator): whether the next instruction must look first
// because the quit flag is up or the hooks changed.
static inline bool MustLookAfterCall(const VmState* L, const VmEngineFlags& f) {
  return f.quit->load(std::memory_order_relaxed) != 0 ||
         ((L->hookmask & (VM_MASKLINE | VM_MASKCOUNT)) != 0 && !VmLineGateIdle(L, f));
}

// After a native call: the same, and the call is a look of the gated hook's
// own: it may have posted a wake-up, which the next line must see, and it
// may have taken long.
static inline bool MustLookAfterNative(const VmState* L, VmEngineFlags& f) {
  if (f.quit->load(std::memory_order_relaxed) != 0) return true;
  if (!(L->hookmask & (VM_MASKLINE | VM_MASKCOUNT))) return false;
  return !VmLineGateIdle(L, f) || f.lineGateWord->load(std::memory_order_relaxed) != 0 ||
         --f.lineGateCount <= 0;
}

// Whether the loop that follows lines may hand over to the fast loop. Out of
// line (after a compare that keeps other hooks fast): inline, it makes the
// compiler spill registers.
[[gnu::noinline]] static bool GateTakesOver(const VmState* L, const VmEngineFlags& f) {
  return VmLineGateIdle(L, f);
}

// A loop body the FORLOOP goes round natively (marked kNativeBody at load):
// each arithmetic form decoded once per entry to the handler of its
// operation, the addresses of its operands and its result. The handler also
// knows whether an operand is the value the instruction before it produced
// (the counter, for the first), which then comes from a CPU register rather
// than back from memory.
struct NativeStep {
  const void* run;
  double* a;
  const double* b;
  const double* c;
  // MOD's constant, truncated as the form does: its magnitude and
  // multiplier (see VmRemainderBy).
  std::uint64_t magic;
  std::uint32_t divisor;
};
enum : std::uint8_t { kNativeAdd, kNativeSub, kNativeMul, kNativeDiv, kNativeMod, kNativeOps };
// RunNativeBody's answer when the loop ended (the FORLOOP counted).
constexpr int kNativeEnded = -1;

// Goes round the FORLOOP `fl` whose body is the n instructions from `first`
// while every round fits before the look every kLineGateLookInstructions
// instructions (`*look`, counted down by each instruction run). Every
// instruction writes its VM register as interpreted, with the same
// operations in the same order, so the results are bit for bit the
// interpreted ones. Returns kNativeEnded when the loop ended; n when the
// FORLOOP is to run interpreted (not yet counted: a round would reach the
// look, or a value the body reads or writes is not a number); k < n when
// body instruction k is to run interpreted (counted, nothing of it done:
// its operands leave the numeric fast path).
//
// A look due inside a round that finds nothing to do (QuietLook) is taken
// at the round's start and the round runs on; should an instruction before
// the look's place leave to the interpreted path, the look is given back,
// so that the interpreted path takes it where it falls.
//
// The steps are threaded: each ends in a jump to the handler of the next,
// the last to the FORLOOP's, so that a round takes one predicted jump per
// instruction and no test of what the step is (a loop over the steps with
// a switch took four or five branches per instruction and was bound by
// them).
[[gnu::noinline, maybe_unused]] static int RunNativeBody(VmState* L, VmEngineFlags& flags, StkId base,
                                                         std::uintptr_t kb, const WideInstruction* first,
                                                         int n, WideInstruction fl, int* look) {
  StkId fra = Slot(base, OffsetA(fl));
  if (!ttisnumber(fra) || !ttisnumber(fra + 1) || !ttisnumber(fra + 2)) return n;
    // Indexed by operation * 4 + (B passed) * 2 + (C passed).
#define QZ_NATIVE_FORMS(op) &&op##_RR, &&op##_RP, &&op##_PR, &&op##_PP
  static const void* const kRun[kNativeOps * 4] = {QZ_NATIVE_FORMS(add), QZ_NATIVE_FORMS(sub),
                                                   QZ_NATIVE_FORMS(mul), QZ_NATIVE_FORMS(div),
                                                   QZ_NATIVE_FORMS(mod)};
#undef QZ_NATIVE_FORMS
  NativeStep steps[kNativeBodyMax + 1];
  std::uint32_t passed = OffsetA(fl);
  for (int k = 0; k < n; k++) {
    WideInstruction w = first[k];
    int op = GET_OPCODE(static_cast<Instruction>(w));
    std::uint32_t ob = OffsetB(w);
    std::uint32_t oc = OffsetC(w);
    const VmValue* b = RK(base, kb, ob);
    const VmValue* c = RK(base, kb, oc);
    StkId a = Slot(base, OffsetA(w));
    // The constants of these forms are numbers (see the loader); registers
    // keep their type from here on, as the body writes only numbers.
    if (!ttisnumber(b) || !ttisnumber(c) || !ttisnumber(a)) return n;
    NativeStep& s = steps[k];
    s.a = &a->v.n;
    s.b = &b->v.n;
    s.c = &c->v.n;
    s.divisor = 0;
    s.magic = 0;
    int kind;
    if (op == OP_DIV_RK) {
      kind = kNativeDiv;
    } else if (op == OP_MOD_RK) {
      // The loader made the form only for a divisor that truncates inside
      // 32 bits to neither 0 nor -1.
      kind = kNativeMod;
      auto d = static_cast<std::int32_t>(c->v.n);
      s.divisor =
          d < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(d)) : static_cast<std::uint32_t>(d);
      s.magic = VmRemainderMagic(s.divisor);
    } else {
      kind = (op - OP_ADD_RR) / 3;
    }
    s.run = kRun[kind * 4 + (ob == passed ? 2 : 0) + (oc == passed ? 1 : 0)];
    passed = OffsetA(w);
  }
  steps[n].run = &&nextRound;
  int left = *look;
  double idx = fra->v.n;
  const double limit = fra[1].v.n;
  const double step = fra[2].v.n;
  std::int64_t stepBits;
  std::memcpy(&stepBits, &step, sizeof stepBits);
  const bool up = stepBits > 0;
  const NativeStep* s;
  double value;
  // The instruction of this round the look taken early at its start falls
  // before (1 for the FORLOOP, k + 2 for body instruction k; INT_MAX for
  // none), and whether it counted a look of the gated hook.
  int lookAt = INT_MAX;
  bool lookCounted = false;
nextRound : {
  double next = idx + step;
  bool ends = up ? !(next <= limit) : !(next >= limit);
  lookAt = INT_MAX;
  if (left <= n + 1) {
    if (ends || !QuietLook(L, flags)) {
      *look = left;
      return n;
    }
    lookAt = left;
    lookCounted = (L->hookmask & (VM_MASKLINE | VM_MASKCOUNT)) != 0;
    left += kLineGateLookInstructions;
  }
  if (ends) {
    *look = left - 1;
    return kNativeEnded;
  }
  left -= n + 1;
  idx = next;
  fra->v.n = idx;
  value = idx;
  s = steps;
  goto * s->run;
}
// One handler per operation and passed operands: X and Y are the operands,
// `compute` sets `value` or leaves for `refuse`.
#define QZ_NATIVE_STEP(label, X, Y, compute) \
  label : {                                  \
    [[maybe_unused]] double x = X;           \
    [[maybe_unused]] double y = Y;           \
    compute;                                 \
    *s->a = value;                           \
    s++;                                     \
    goto * s->run;                           \
  }
#define QZ_NATIVE_OP(op, compute)                \
  QZ_NATIVE_STEP(op##_RR, *s->b, *s->c, compute) \
  QZ_NATIVE_STEP(op##_RP, *s->b, value, compute) \
  QZ_NATIVE_STEP(op##_PR, value, *s->c, compute) \
  QZ_NATIVE_STEP(op##_PP, value, value, compute)
  QZ_NATIVE_OP(add, value = VmAddNumbers(x, y))
  QZ_NATIVE_OP(sub, value = x - y)
  QZ_NATIVE_OP(mul, value = VmMulNumbers(x, y))
  QZ_NATIVE_OP(div, {
    if (y == 0) goto refuse;
    value = x / y;
  })
  QZ_NATIVE_OP(mod, {
    std::int32_t xi;
    if (!FitsInt32(x, &xi)) goto refuse;
    value = VmRemainderBy(xi, s->magic, s->divisor);
  })
#undef QZ_NATIVE_OP
#undef QZ_NATIVE_STEP
refuse : {
  int k = static_cast<int>(s - steps);
  *look = left + (n - 1 - k);
  // A look that falls after instruction k has not happened yet.
  if (lookAt > k + 2 && lookAt != INT_MAX) {
    *look -= kLineGateLookInstructions;
    if (lookCounted) ++flags.lineGateCount;
  }
  return k;
}
}

// The handler the switch build runs for a wide handler number: the forms
// that take a passed value as C are the plain two-register forms there.
[[maybe_unused]] static inline int SwitchHandler(int o) {
  static constexpr std::uint8_t kPlain[] = {OP_ADD_RR,         OP_SUB_RR,         OP_MUL_RR,
                                            OP_ADD_RR_PASS,    OP_SUB_RR_PASS,    OP_MUL_RR_PASS,
                                            OP_ADD_RR_FORLOOP, OP_SUB_RR_FORLOOP, OP_MUL_RR_FORLOOP};
  return o < OP_ADD_RRC ? o : kPlain[o - OP_ADD_RRC];
}

// Direct-threaded dispatch (a table of label addresses, one indirect jump at
// the end of every instruction) where the compiler has labels as values;
// the switch is the portable build and can be forced with QZ_VM_SWITCH.
#if defined(__GNUC__) && !defined(QZ_VM_SWITCH)
#define QZ_VM_THREADED 1
#else
#define QZ_VM_THREADED 0
#endif

// The interpreter loop, in two builds. The fast one (kFollow false) runs
// while no hook wants single instructions or the gated line hook is idle:
// it writes a call's saved pc only where something can read it (calls,
// raises, hooks, allocation) and looks at the quit flag, the hooks and the
// gate once every kLineGateLookInstructions instructions and after every
// call out. The other follows lines and counts for the line and count
// hooks, keeping the saved pc current on every instruction. Either returns
// nullptr to hand the running call over to the other, the instruction at
// the call's saved pc not yet run; `resume` enters there instead of at a
// call entry.
template <bool kFollow>
[[gnu::noinline]] static StkId Execute(VmState* L, bool resume) {
  VmLClosure* cl;
  std::uintptr_t kb;
  StkId base;
  const WideInstruction* pc;
  WideInstruction i;
  VmEngineFlags& flags = VmFlags();
  [[maybe_unused]] int look = kLineGateLookInstructions;
  // The result an arithmetic form passes to the instruction after it.
  [[maybe_unused]] double carried = 0;
  // The operation of a form entering the native loop.
  [[maybe_unused]] int nativeOp = 0;
#if QZ_VM_THREADED
#define QZ_L(op) &&L_##op
  // Indexed by the wide instruction's top byte.
// clang-format off
#define QZ_VM_LABELS \
      QZ_L(OP_MOVE),      QZ_L(OP_LOADK),    QZ_L(OP_LOADBOOL),  QZ_L(OP_LOADNIL),  QZ_L(OP_GETUPVAL), \
      QZ_L(OP_GETGLOBAL), QZ_L(OP_GETTABLE), QZ_L(OP_SETGLOBAL), QZ_L(OP_SETUPVAL), QZ_L(OP_SETTABLE), \
      QZ_L(OP_NEWTABLE),  QZ_L(OP_ADD),      QZ_L(OP_SUB),       QZ_L(OP_MUL),      QZ_L(OP_DIV), \
      QZ_L(OP_DIVINT),    QZ_L(OP_MOD),      QZ_L(OP_SHL),       QZ_L(OP_SHR),      QZ_L(OP_OR), \
      QZ_L(OP_AND),       QZ_L(OP_XOR),      QZ_L(OP_POW),       QZ_L(OP_UNM),      QZ_L(OP_NOT), \
      QZ_L(OP_BNOT),      QZ_L(OP_CONCAT),   QZ_L(OP_JMP),       QZ_L(OP_EQ),       QZ_L(OP_LT), \
      QZ_L(OP_LE),        QZ_L(OP_TEST),     QZ_L(OP_CALL),      QZ_L(OP_TAILCALL), QZ_L(OP_RETURN), \
      QZ_L(OP_FORLOOP),   QZ_L(OP_TFORLOOP), QZ_L(OP_TFORPREP),  QZ_L(OP_SETLIST),  QZ_L(OP_SETLISTO), \
      QZ_L(OP_CLOSE),     QZ_L(OP_CLOSURE),  QZ_L(OP_SELF),      QZ_L(OP_CALLV),    QZ_L(OP_TAILCALLV), \
      QZ_L(OP_ADD_RR),    QZ_L(OP_ADD_RK),   QZ_L(OP_ADD_KR),    QZ_L(OP_SUB_RR),   QZ_L(OP_SUB_RK), \
      QZ_L(OP_SUB_KR),    QZ_L(OP_MUL_RR),   QZ_L(OP_MUL_RK),    QZ_L(OP_MUL_KR),   QZ_L(OP_DIV_RK), \
      QZ_L(OP_MOD_RK),    QZ_L(OP_EQ_RK),    QZ_L(OP_LT_RR),     QZ_L(OP_LT_RK),    QZ_L(OP_LT_KR), \
      QZ_L(OP_LE_RR),     QZ_L(OP_LE_RK),    QZ_L(OP_LE_KR),     QZ_L(UNKNOWN), \
      QZ_L(OP_ADD_RR_FORLOOP), QZ_L(OP_ADD_RK_FORLOOP), QZ_L(OP_ADD_KR_FORLOOP), \
      QZ_L(OP_SUB_RR_FORLOOP), QZ_L(OP_SUB_RK_FORLOOP), QZ_L(OP_SUB_KR_FORLOOP), \
      QZ_L(OP_MUL_RR_FORLOOP), QZ_L(OP_MUL_RK_FORLOOP), QZ_L(OP_MUL_KR_FORLOOP), \
      QZ_L(OP_DIV_RK_FORLOOP), QZ_L(OP_MOD_RK_FORLOOP), \
      QZ_L(OP_ADD_RR_PASS), QZ_L(OP_ADD_RK_PASS), QZ_L(OP_ADD_KR_PASS), \
      QZ_L(OP_SUB_RR_PASS), QZ_L(OP_SUB_RK_PASS), QZ_L(OP_SUB_KR_PASS), \
      QZ_L(OP_MUL_RR_PASS), QZ_L(OP_MUL_RK_PASS), QZ_L(OP_MUL_KR_PASS), \
      QZ_L(OP_DIV_RK_PASS), QZ_L(OP_MOD_RK_PASS), \
      QZ_L(OP_ADD_RR), QZ_L(OP_SUB_RR), QZ_L(OP_MUL_RR), \
      QZ_L(OP_ADD_RR_PASS), QZ_L(OP_SUB_RR_PASS), QZ_L(OP_MUL_RR_PASS), \
      QZ_L(OP_ADD_RR_FORLOOP), QZ_L(OP_SUB_RR_FORLOOP), QZ_L(OP_MUL_RR_FORLOOP)
  // clang-format on
  static const void* const kDispatch[NUM_EXEC_OPCODES] = {QZ_VM_LABELS};
  // The table's address stays in a register (see VM_NEXT); left alone, the
  // compiler recomputes it in every instruction.
  const void* const* dispatch = kDispatch;
#undef QZ_VM_LABELS
#undef QZ_L
  static_assert(NUM_OPCODES == 45 && OP_ADD == 11 && OP_JMP == 27 && OP_CALL == 32 && OP_FORLOOP == 35 &&
                    OP_SELF == 42 && OP_TAILCALLV == 44 && OP_ADD_RR == 45 && OP_DIV_RK == 54 &&
                    OP_LT_RR == 57 && OP_NOP == 63 && OP_ADD_RR_FORLOOP == 64 && OP_MOD_RK_FORLOOP == 74 &&
                    OP_ADD_RR_PASS == 75 && OP_ADD_RRC == 86 && OP_MUL_RRC_FORLOOP == 94,
                "the dispatch table lists the opcodes in their order");
// The next instruction: the fast loop fetches and jumps from the end of
// each one; the following loop goes through its common head. The fast
// loop's jump is written once, at `next`, which the compiler copies back
// into every instruction (see interp.cmake): written in each instruction
// it would be merged into one jump before the copying, with the load of
// its target left apart from it. The empty asm there makes the table's
// address and the constants' base look changed, so that both are kept in
// registers rather than rebuilt from the instruction pointer before every
// jump or reloaded from the stack by every instruction with a constant
// operand.
#define VM_DISPATCH(o) goto* kDispatch[o];
#define VM_CASE(op)    L_##op:
#define VM_DEFAULT \
  L_UNKNOWN:
#define VM_NEXT                   \
  {                               \
    if (kFollow) continue;        \
    if (--look == 0) [[unlikely]] \
      goto fetchAndLook;          \
    i = *pc++;                    \
    goto next;                    \
  }
// The same into a handler known to come next, by a direct jump.
#define VM_NEXT_TO(label)         \
  {                               \
    if (kFollow) continue;        \
    if (--look == 0) [[unlikely]] \
      goto fetchAndLook;          \
    i = *pc++;                    \
    goto label;                   \
  }
// The same into the instruction after an arithmetic form that passes it
// its result, at its entry that takes the value. A switch rather than a
// table of label addresses: any label whose address is taken may follow
// any computed jump, which would keep the value alive across every
// instruction (and so in memory); the switch's edges are exact.
#define VM_PASS(value)            \
  {                               \
    if (kFollow) continue;        \
    carried = (value);            \
    if (--look == 0) [[unlikely]] \
      goto fetchAndLook;          \
    i = *pc++;                    \
    switch (WideOpcode(i)) {      \
      TAKING_CASES                \
      default: goto next;         \
    }                             \
  }
// clang-format off
#define TAKING_CASES \
  case OP_ADD_RR: goto C_OP_ADD_RR;                     \
  case OP_ADD_RR_FORLOOP: goto C_OP_ADD_RR_FORLOOP;     \
  case OP_ADD_RR_PASS: goto C_OP_ADD_RR_PASS;           \
  case OP_ADD_RK: goto C_OP_ADD_RK;                     \
  case OP_ADD_RK_FORLOOP: goto C_OP_ADD_RK_FORLOOP;     \
  case OP_ADD_RK_PASS: goto C_OP_ADD_RK_PASS;           \
  case OP_ADD_KR: goto C_OP_ADD_KR;                     \
  case OP_ADD_KR_FORLOOP: goto C_OP_ADD_KR_FORLOOP;     \
  case OP_ADD_KR_PASS: goto C_OP_ADD_KR_PASS;           \
  case OP_ADD_RRC: goto C_OP_ADD_RRC;                   \
  case OP_ADD_RRC_FORLOOP: goto C_OP_ADD_RRC_FORLOOP;   \
  case OP_ADD_RRC_PASS: goto C_OP_ADD_RRC_PASS;         \
  case OP_SUB_RR: goto C_OP_SUB_RR;                     \
  case OP_SUB_RR_FORLOOP: goto C_OP_SUB_RR_FORLOOP;     \
  case OP_SUB_RR_PASS: goto C_OP_SUB_RR_PASS;           \
  case OP_SUB_RK: goto C_OP_SUB_RK;                     \
  case OP_SUB_RK_FORLOOP: goto C_OP_SUB_RK_FORLOOP;     \
  case OP_SUB_RK_PASS: goto C_OP_SUB_RK_PASS;           \
  case OP_SUB_KR: goto C_OP_SUB_KR;                     \
  case OP_SUB_KR_FORLOOP: goto C_OP_SUB_KR_FORLOOP;     \
  case OP_SUB_KR_PASS: goto C_OP_SUB_KR_PASS;           \
  case OP_SUB_RRC: goto C_OP_SUB_RRC;                   \
  case OP_SUB_RRC_FORLOOP: goto C_OP_SUB_RRC_FORLOOP;   \
  case OP_SUB_RRC_PASS: goto C_OP_SUB_RRC_PASS;         \
  case OP_MUL_RR: goto C_OP_MUL_RR;                     \
  case OP_MUL_RR_FORLOOP: goto C_OP_MUL_RR_FORLOOP;     \
  case OP_MUL_RR_PASS: goto C_OP_MUL_RR_PASS;           \
  case OP_MUL_RK: goto C_OP_MUL_RK;                     \
  case OP_MUL_RK_FORLOOP: goto C_OP_MUL_RK_FORLOOP;     \
  case OP_MUL_RK_PASS: goto C_OP_MUL_RK_PASS;           \
  case OP_MUL_KR: goto C_OP_MUL_KR;                     \
  case OP_MUL_KR_FORLOOP: goto C_OP_MUL_KR_FORLOOP;     \
  case OP_MUL_KR_PASS: goto C_OP_MUL_KR_PASS;           \
  case OP_MUL_RRC: goto C_OP_MUL_RRC;                   \
  case OP_MUL_RRC_FORLOOP: goto C_OP_MUL_RRC_FORLOOP;   \
  case OP_MUL_RRC_PASS: goto C_OP_MUL_RRC_PASS;         \
  case OP_DIV_RK: goto C_OP_DIV_RK;                     \
  case OP_DIV_RK_FORLOOP: goto C_OP_DIV_RK_FORLOOP;     \
  case OP_DIV_RK_PASS: goto C_OP_DIV_RK_PASS;           \
  case OP_MOD_RK: goto C_OP_MOD_RK;                     \
  case OP_MOD_RK_FORLOOP: goto C_OP_MOD_RK_FORLOOP;     \
  case OP_MOD_RK_PASS: goto C_OP_MOD_RK_PASS;

// clang-format on
#else
#define VM_PASS(value) VM_NEXT
#define VM_DISPATCH(o) switch (SwitchHandler(o))
#define VM_CASE(op)    case op:
#define VM_DEFAULT     default:
#define VM_NEXT        break
#define VM_NEXT_TO(label)  \
  {                        \
    if (false) goto label; \
    break;                 \
  }
#endif
#define RA()  Slot(base, OffsetA(i))
#define RB()  Slot(base, OffsetB(i))
#define RC()  Slot(base, OffsetC(i))
#define KB()  KonstAt(kb, OffsetB(i))
#define KC()  KonstAt(kb, OffsetC(i))
#define KBX() (KonstAt(kb, kConstantOffset) + GETARG_Bx(i))
#define RKB() RK(base, kb, OffsetB(i))
#define RKC() RK(base, kb, OffsetC(i))
// Jumps: the unsigned offset field and the bias in address arithmetic,
// which the compiler folds into one address computation.
#define JUMP_J(ins)   (pc = JumpBy(pc, static_cast<std::uint32_t>((ins) >> 6) & 0xFFFFFF, JMP_BIAS))
#define JUMP_SBX(ins) (pc = JumpBy(pc, static_cast<std::uint32_t>((ins) >> 6) & 0x3FFFF, MAXARG_sBx))
#define DOJUMPNEXT()  (pc = JumpBy(pc, static_cast<std::uint32_t>(*pc >> 6) & 0xFFFFFF, JMP_BIAS - 1))
// The jump after a compare or TEST, whose field the wide instruction holds.
#define DOJUMPCARRIED() (pc = JumpBy(pc, WideOperand(i), JMP_BIAS - 1))
// The saved pc, written before anything that may raise, allocate, call or
// run a hook (all of which read it).
#define SAVEPC() (L->ci->savedpc = CodePc(cl->p, pc))
// A call out of the loop: the stack may move, and in the fast loop the
// next instruction looks first when the call raised the quit flag or
// changed the hooks.
#define PROTECT(x)                                            \
  {                                                           \
    SAVEPC();                                                 \
    x;                                                        \
    base = L->base;                                           \
    if (!kFollow && MustLookAfterCall(L, flags)) [[unlikely]] \
      look = 1;                                               \
  }
// A binary arithmetic instruction: `fast` handles two numbers where it can
// (ending with VM_NEXT); everything else goes through Arith. ARITH_AS is the
// same under the label of a specialised form, whose operands `rbx` and `rcx`
// are known to be registers or constants.
#define ARITH_AS(label, op, rbx, rcx, numbers, ...) \
  ARITH_TO(label, op, rbx, rcx, numbers, VM_NEXT, __VA_ARGS__)
// The same going on to the instruction by `next`.
#define ARITH_TO(label, op, rbx, rcx, numbers, next, ...) \
  VM_CASE(label) {                                        \
    const VmValue* rb = rbx;                              \
    const VmValue* rc = rcx;                              \
    if (numbers) {                                        \
      [[maybe_unused]] double x = rb->v.n;                \
      [[maybe_unused]] double y = rc->v.n;                \
      __VA_ARGS__                                         \
    }                                                     \
    PROTECT(Arith(L, RA(), rb, rc, op));                  \
    next;                                                 \
  }
// What the fast path of a form tests: both operands, or only the register
// beside a constant (the loader makes the constant forms only for number
// constants).
#define BOTH_NUMBERS   BothNumbers(rb, rc)
#define B_NUMBER       __builtin_expect(ttisnumber(rb), 1)
#define C_NUMBER       __builtin_expect(ttisnumber(rc), 1)
#define ARITH(op, ...) ARITH_AS(op, op, RKB(), RKC(), BOTH_NUMBERS, __VA_ARGS__)
// A specialised form: `fast` computes the result of two numbers where it
// can; everything else goes through Arith. The way out is PLAIN (the next
// instruction by dispatch), LOOP (the FORLOOP after it, entered directly) or
// PASS (the next instruction, which reads the result, entered where it takes
// the value in a register; after the general path it reads the register).
#define EXIT_FAST_PLAIN(v, op) VM_NEXT
#define EXIT_SLOW_PLAIN        VM_NEXT
#define EXIT_FAST_LOOP(v, op)  VM_NEXT_TO(forloop)
#define EXIT_SLOW_LOOP         VM_NEXT_TO(forloop)
#define EXIT_FAST_PASS(v, op)  VM_PASS(v)
#define EXIT_SLOW_PASS         VM_NEXT
// NATIVE: a form whose FORLOOP may go round it as a native loop (see
// nativeLoop), in the fast loop of the threaded build.
#if QZ_VM_THREADED
#define EXIT_FAST_NATIVE(v, op)               \
  {                                           \
    if (kFollow) continue;                    \
    if (WideOperand(i) == kNativeOne) {       \
      carried = (v);                          \
      nativeOp = (op);                        \
      goto nativeLoop;                        \
    }                                         \
    if (WideOperand(i) != 0) goto nativeBody; \
    VM_NEXT_TO(forloop);                      \
  }
#else
#define EXIT_FAST_NATIVE(v, op) VM_NEXT_TO(forloop)
#endif
#define EXIT_SLOW_NATIVE VM_NEXT_TO(forloop)
#define FORM(label, op, fast, rbx, rcx, numbers, way) \
  VM_CASE(label) {                                    \
    const VmValue* rb = rbx;                          \
    const VmValue* rc = rcx;                          \
    double v;                                         \
    if ((numbers) && fast(rb->v.n, rc->v.n, &v)) {    \
      setnvalue(RA(), v);                             \
      EXIT_FAST_##way(v, op);                         \
    }                                                 \
    PROTECT(Arith(L, RA(), rb, rc, op));              \
    EXIT_SLOW_##way;                                  \
  }
#if QZ_VM_THREADED
// The entry of a form that takes the passed value as B (TAKE_B) or C
// (TAKE_C): the VM register holds it too, which the general path reads.
#define TAKE_B(label, op, fast, rcx, cNumber, way) \
  C_##label : {                                    \
    const VmValue* rc = rcx;                       \
    double v;                                      \
    if ((cNumber) && fast(carried, rc->v.n, &v)) { \
      setnvalue(RA(), v);                          \
      EXIT_FAST_##way(v, op);                      \
    }                                              \
    PROTECT(Arith(L, RA(), RB(), rc, op));         \
    EXIT_SLOW_##way;                               \
  }
#define TAKE_C(label, op, fast, rbx, bNumber, way) \
  C_##label : {                                    \
    const VmValue* rb = rbx;                       \
    double v;                                      \
    if ((bNumber) && fast(rb->v.n, carried, &v)) { \
      setnvalue(RA(), v);                          \
      EXIT_FAST_##way(v, op);                      \
    }                                              \
    PROTECT(Arith(L, RA(), rb, RC(), op));         \
    EXIT_SLOW_##way;                               \
  }
#else
#define TAKE_B(...)
#define TAKE_C(...)
#endif
// DIVINT and MOD on numbers that fit 32 bits; divisors 0 and -1 take the
// general path (a raise, and the one quotient that overflows 32 bits).
#define INT_ARITH_AS(label, op, rbx, rcx, expr)                      \
  ARITH_AS(label, op, rbx, rcx, BOTH_NUMBERS, {                      \
    std::int32_t a, b;                                               \
    if (FitsInt32(x, &a) && FitsInt32(y, &b) && b != 0 && b != -1) { \
      setnvalue(RA(), expr);                                         \
      VM_NEXT;                                                       \
    }                                                                \
  })
#define INT_ARITH(op, expr) INT_ARITH_AS(op, op, RKB(), RKC(), expr)
// The bitwise operators on operands whose conversion needs no saturation.
#define BIT_ARITH(op, expr)                               \
  ARITH(op, {                                             \
    std::uint32_t a, b;                                   \
    if (FitsBitOperand(x, &a) && FitsBitOperand(y, &b)) { \
      setnvalue(RA(), expr);                              \
      VM_NEXT;                                            \
    }                                                     \
  })
// Shifts use the low 8 bits of the count; 32 and more leave nothing.
#define SHIFT_ARITH(op, expr)                        \
  ARITH(op, {                                        \
    std::uint32_t a;                                 \
    std::int32_t n;                                  \
    if (FitsBitOperand(x, &a) && FitsInt32(y, &n)) { \
      n &= 0xFF;                                     \
      setnvalue(RA(), n >= 32 ? 0u : expr);          \
      VM_NEXT;                                       \
    }                                                \
  })
// A comparison: two numbers inline (`numbers` tests what the form does not
// know), anything else through `general`; the next instruction (a jump)
// runs when the result is A.
#define COMPARE_AS(label, rbx, rcx, numbers, numeric, general) \
  VM_CASE(label) {                                             \
    const VmValue* rb = rbx;                                   \
    const VmValue* rc = rcx;                                   \
    int res;                                                   \
    if (numbers)                                               \
      res = rb->v.n numeric rc->v.n;                           \
    else                                                       \
      PROTECT(res = general);                                  \
    if (res != GETARG_A(i))                                    \
      pc++;                                                    \
    else                                                       \
      DOJUMPCARRIED();                                         \
    VM_NEXT;                                                   \
  }
#define COMPARE(op, numeric, general) COMPARE_AS(op, RKB(), RKC(), BOTH_NUMBERS, numeric, general)
  if (resume) goto retentry;
callentry:
  L->ci->tracepc = nullptr;
  if (L->hookmask & VM_MASKCALL) {
    VmCallHook(L, VM_HOOKCALL, -1);
    if (!kFollow && MustLookAfterCall(L, flags)) look = 1;
  }
retentry:
  // Every call and return looks at the quit flag before its first
  // instruction, as the following loop does: a handler that a command's
  // error or a metamethod starts runs nothing once the flag is up.
  if (!kFollow && flags.quit->load(std::memory_order_relaxed)) look = 1;
  L->ci->state = CI_HASFRAME;
  cl = AsL(clvalue(L->base - 1));
  pc = WidePc(cl->p, L->ci->savedpc);
  base = L->base;
  kb = KonstBias(cl->p->k);
  for (;;) {
    i = *pc++;
    if (kFollow) {
      // Lines and counts are followed on `code`; the pair handlers run
      // their instructions apart here.
      const Instruction* cpc = CodePc(cl->p, pc);
      i = (i & ~(WideInstruction{0xFF} << 56)) | (WideInstruction{kUnfusedOpcode[WideOpcode(i)]} << 56);
      L->ci->savedpc = cpc;
      if (flags.quit->load(std::memory_order_relaxed)) VmThrow(L, ERR_USERABORT);
      if (!(L->hookmask & (VM_MASKLINE | VM_MASKCOUNT))) [[unlikely]] {
        // No hook wants single instructions any more.
        L->ci->savedpc = cpc - 1;
        return nullptr;
      }
      if (L->hook == flags.lineGateHook && GateTakesOver(L, flags)) {
        L->ci->savedpc = cpc - 1;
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
          cpc - 1 != p->code && L->hookinit) {
        const int* lines = p->lineinfo;
        bool newline =
            cpc <= last || (p->sizelineinfo != 0 && lines[cpc - 1 - p->code] != lines[last - 1 - p->code]);
        if (!newline || !VmLineGateOpen(L, flags)) {
          ci->tracepc = cpc;
        } else {
          VmFireLineHook(L, cpc, p->sizelineinfo != 0 ? lines[cpc - 1 - p->code] : 0);
          base = L->base;
        }
      } else {
        VmTraceLine(L, cpc);
        base = L->base;
      }
    } else if (--look == 0) [[unlikely]] {
      goto lookOut;
    }
  dispatch:
    VM_DISPATCH(WideOpcode(i)) {
      VM_CASE(OP_MOVE) {
        setobj(RA(), RB());
        VM_NEXT;
      }
      VM_CASE(OP_LOADK) {
        setobj(RA(), KBX());
        VM_NEXT;
      }
      VM_CASE(OP_LOADBOOL) {
        setnvalue(RA(), GETARG_B(i));
        if (GETARG_C(i)) pc++;
        VM_NEXT;
      }
      VM_CASE(OP_LOADNIL) {
        StkId ra = RA();
        StkId rb = RB();
        do setnilvalue(rb--);
        while (rb >= ra);
        VM_NEXT;
      }
      VM_CASE(OP_GETUPVAL) {
        setobj(RA(), cl->upvals[GETARG_B(i)]->v);
        VM_NEXT;
      }
      VM_CASE(OP_GETGLOBAL) {
        const VmValue* rb = KBX();
        if (ttistable(&cl->env)) {
          const VmValue* v = VmTableGetStr(hvalue(&cl->env), tsvalue(rb));
          if (!ttisnil(v)) {
            setobj(RA(), v);
            VM_NEXT;
          }
        }
        VmValue res;
        PROTECT(GetTableInto(L, &cl->env, rb, &res, GET_NILOK));
        setobj(RA(), &res);
        VM_NEXT;
      }
      VM_CASE(OP_GETTABLE) {
        StkId rb = RB();
        const VmValue* rc = RKC();
        if (ttistable(rb)) {
          const VmValue* v = VmTableGetFast(hvalue(rb), rc);
          if (!ttisnil(v)) {
            setobj(RA(), v);
            VM_NEXT;
          }
        }
        VmValue res;
        PROTECT(GetTableInto(L, rb, rc, &res, GET_FIELD));
        setobj(RA(), &res);
        VM_NEXT;
      }
      VM_CASE(OP_SETGLOBAL) {
        VmValue key = *KBX();
        PROTECT(VmSetTableValue(L, &cl->env, &key, RA()));
        VM_NEXT;
      }
      VM_CASE(OP_SETUPVAL) {
        setobj(cl->upvals[GETARG_B(i)]->v, RA());
        VM_NEXT;
      }
      VM_CASE(OP_SETTABLE) {
        StkId ra = RA();
        const VmValue* rb = RKB();
        const VmValue* rc = RKC();
        if (ttistable(ra)) {
          VmTable* h = hvalue(ra);
          const VmValue* old = VmTableGetFast(h, rb);
          if (!ttisnil(old)) {
            h->flags = 0;
            setobj(const_cast<VmValue*>(old), rc);
            VM_NEXT;
          }
        }
        VmValue key = *rb, val = *rc;
        PROTECT(VmSetTableValue(L, ra, &key, &val));
        VM_NEXT;
      }
      VM_CASE(OP_NEWTABLE) {
        SAVEPC();
        int b = GETARG_B(i);
        int shift = b >> 3;
        std::uint64_t size = shift > 30 ? (1ull << 31) : static_cast<std::uint64_t>(b & 7) << shift;
        if (size > (1u << 24)) VmRaiseError(L, ERR_TABLEOVERFLOW);
        VmTable* t = VmNewTableObject(L, static_cast<int>(size), GETARG_C(i));
        sethvalue(RA(), t);
        PROTECT(VmCheckGc(L));
        VM_NEXT;
      }
      ARITH(OP_ADD, {
        setnvalue(RA(), VmAddNumbers(x, y));
        VM_NEXT;
      })
      ARITH(OP_SUB, {
        setnvalue(RA(), x - y);
        VM_NEXT;
      })
      ARITH(OP_MUL, {
        setnvalue(RA(), VmMulNumbers(x, y));
        VM_NEXT;
      })
      ARITH(OP_DIV, {
        if (y != 0) {
          setnvalue(RA(), x / y);
          VM_NEXT;
        }
      })
      INT_ARITH(OP_DIVINT, a / b)
      INT_ARITH(OP_MOD, a % b)
      // The specialised forms: plain, paired with the FORLOOP after them, and
      // passing their result on; then (threaded) the entries that take the
      // value the instruction before passed.
#define FORM_FAMILY(op, fast)                                       \
  FORM(op##_RR, op, fast, RB(), RC(), BOTH_NUMBERS, PLAIN)          \
  FORM(op##_RK, op, fast, RB(), KC(), B_NUMBER, PLAIN)              \
  FORM(op##_KR, op, fast, KB(), RC(), C_NUMBER, PLAIN)              \
  FORM(op##_RR_FORLOOP, op, fast, RB(), RC(), BOTH_NUMBERS, NATIVE) \
  FORM(op##_RK_FORLOOP, op, fast, RB(), KC(), B_NUMBER, NATIVE)     \
  FORM(op##_KR_FORLOOP, op, fast, KB(), RC(), C_NUMBER, NATIVE)     \
  FORM(op##_RR_PASS, op, fast, RB(), RC(), BOTH_NUMBERS, PASS)      \
  FORM(op##_RK_PASS, op, fast, RB(), KC(), B_NUMBER, PASS)          \
  FORM(op##_KR_PASS, op, fast, KB(), RC(), C_NUMBER, PASS)          \
  TAKE_B(op##_RR, op, fast, RC(), C_NUMBER, PLAIN)                  \
  TAKE_B(op##_RK, op, fast, KC(), true, PLAIN)                      \
  TAKE_C(op##_KR, op, fast, KB(), true, PLAIN)                      \
  TAKE_B(op##_RR_FORLOOP, op, fast, RC(), C_NUMBER, NATIVE)         \
  TAKE_B(op##_RK_FORLOOP, op, fast, KC(), true, NATIVE)             \
  TAKE_C(op##_KR_FORLOOP, op, fast, KB(), true, NATIVE)             \
  TAKE_B(op##_RR_PASS, op, fast, RC(), C_NUMBER, PASS)              \
  TAKE_B(op##_RK_PASS, op, fast, KC(), true, PASS)                  \
  TAKE_C(op##_KR_PASS, op, fast, KB(), true, PASS)                  \
  TAKE_C(op##_RRC, op, fast, RB(), B_NUMBER, PLAIN)                 \
  TAKE_C(op##_RRC_FORLOOP, op, fast, RB(), B_NUMBER, NATIVE)        \
  TAKE_C(op##_RRC_PASS, op, fast, RB(), B_NUMBER, PASS)
#define FORM_BY_K(op, fast)                                     \
  FORM(op##_RK, op, fast, RB(), KC(), B_NUMBER, PLAIN)          \
  FORM(op##_RK_FORLOOP, op, fast, RB(), KC(), B_NUMBER, NATIVE) \
  FORM(op##_RK_PASS, op, fast, RB(), KC(), B_NUMBER, PASS)      \
  TAKE_B(op##_RK, op, fast, KC(), true, PLAIN)                  \
  TAKE_B(op##_RK_FORLOOP, op, fast, KC(), true, NATIVE)         \
  TAKE_B(op##_RK_PASS, op, fast, KC(), true, PASS)
      FORM_FAMILY(OP_ADD, FastAdd)
      FORM_FAMILY(OP_SUB, FastSub)
      FORM_FAMILY(OP_MUL, FastMul)
      FORM_BY_K(OP_DIV, FastDiv)
      // The loader makes MOD_RK only for a divisor that truncates inside 32
      // bits to neither 0 nor -1: nothing left to test about it here.
      FORM_BY_K(OP_MOD, FastRemainder)
#undef FORM_FAMILY
#undef FORM_BY_K
      SHIFT_ARITH(OP_SHL, a << n)
      SHIFT_ARITH(OP_SHR, a >> n)
      BIT_ARITH(OP_OR, a | b)
      BIT_ARITH(OP_AND, a & b)
      BIT_ARITH(OP_XOR, a ^ b)
      ARITH(OP_POW, {
        setnvalue(RA(), std::pow(x, y));
        VM_NEXT;
      })
      VM_CASE(OP_UNM) {
        const VmValue* rb = RB();
        if (ttisnumber(rb))
          setnvalue(RA(), -rb->v.n);
        else
          PROTECT(Unary(L, RA(), rb, OP_UNM));
        VM_NEXT;
      }
      VM_CASE(OP_BNOT) {
        const VmValue* rb = RB();
        std::uint32_t a;
        if (ttisnumber(rb) && FitsBitOperand(rb->v.n, &a))
          setnvalue(RA(), static_cast<double>(~a));
        else
          PROTECT(Unary(L, RA(), rb, OP_BNOT));
        VM_NEXT;
      }
      VM_CASE(OP_NOT) {
        setnvalue(RA(), VmIsFalseInline(RB()) ? 1 : 0);
        VM_NEXT;
      }
      VM_CASE(OP_CONCAT) {
        int b = GETARG_B(i);
        int c = GETARG_C(i);
        PROTECT(VmConcatValues(L, c - b + 1, c));
        setobj(RA(), base + b);
        PROTECT(VmCheckGc(L));
        VM_NEXT;
      }
      VM_CASE(OP_JMP) {
        if (IS_GOSUB(i)) {
          if (L->gosubTop >= GOSUB_MAX) {
            SAVEPC();
            VmRaiseError(L, ERR_INTERNAL);
          }
          L->gosub[L->gosubTop++] = CodePc(cl->p, pc);
        }
        JUMP_J(i);
        VM_NEXT;
      }
      COMPARE(OP_EQ, ==, EqualObj(L, rb, rc))
      COMPARE_AS(OP_EQ_RK, RB(), KC(), BOTH_NUMBERS, ==, EqualObj(L, rb, rc))
      COMPARE(OP_LT, <, VmLessThanValues(L, rb, rc, 1))
      COMPARE_AS(OP_LT_RR, RB(), RC(), BOTH_NUMBERS, <, VmLessThanValues(L, rb, rc, 1))
      COMPARE_AS(OP_LT_RK, RB(), KC(), B_NUMBER, <, VmLessThanValues(L, rb, rc, 1))
      COMPARE_AS(OP_LT_KR, KB(), RC(), C_NUMBER, <, VmLessThanValues(L, rb, rc, 1))
      COMPARE(OP_LE, <=, LessEqual(L, rb, rc))
      COMPARE_AS(OP_LE_RR, RB(), RC(), BOTH_NUMBERS, <=, LessEqual(L, rb, rc))
      COMPARE_AS(OP_LE_RK, RB(), KC(), B_NUMBER, <=, LessEqual(L, rb, rc))
      COMPARE_AS(OP_LE_KR, KB(), RC(), C_NUMBER, <=, LessEqual(L, rb, rc))
      VM_CASE(OP_TEST) {
        StkId rb = RB();
        if (static_cast<int>(VmIsFalseInline(rb)) == GETARG_C(i))
          pc++;
        else {
          setobj(RA(), rb);
          DOJUMPCARRIED();
        }
        VM_NEXT;
      }
// The call instructions, one copy per opcode so that each knows whether it
// is a tail call and whether the command's error comes back as a value.
#define CALL_CASE(label, tail, asValue)                                                             \
  VM_CASE(label) {                                                                                  \
    SAVEPC();                                                                                       \
    StkId ra = RA();                                                                                \
    int b = GETARG_B(i);                                                                            \
    int nresults = GETARG_C(i) - 1;                                                                 \
    if (b != 0)                                                                                     \
      L->top = ra + b;                                                                              \
    else if (L->top <= ra)                                                                          \
      L->top = ra + 1; /* crafted code: no open results here */                                     \
    g_labelReturnPc = static_cast<int>(pc - cl->p->wide);                                           \
    int code = 0;                                                                                   \
    StkId firstResult = VmPreCall(L, ra, &code, asValue);                                           \
    if (firstResult == nullptr) {                                                                   \
      if (!(tail)) {                                                                                \
        (L->ci - 1)->state = CI_SAVEDPC | CI_CALLING;                                               \
        goto callentry;                                                                             \
      }                                                                                             \
      /* Reuse the caller's frame for the callee. */                                                \
      VmCallInfo* ci = L->ci - 1;                                                                   \
      StkId callee = L->ci->base - 1;                                                               \
      base = ci->base; /* entering the callee may have moved the stack */                           \
      if (L->openupval) VmCloseUpvalues(L, base);                                                   \
      int aux = 0;                                                                                  \
      for (; callee + aux < L->top; aux++) setobj(base - 1 + aux, callee + aux);                    \
      ci->top = L->top = base - 1 + aux;                                                            \
      ci->savedpc = L->ci->savedpc;                                                                 \
      ci->tailcalls++;                                                                              \
      L->ci--;                                                                                      \
      L->gosubTop = ci->gosubBase;                                                                  \
      L->base = L->ci->base;                                                                        \
      goto callentry;                                                                               \
    }                                                                                               \
    if (IsLabelRequest(firstResult)) {                                                              \
      if (!kFollow && MustLookAfterNative(L, flags)) look = 1;                                      \
      base = L->base;                                                                               \
      ra = RA();                                                                                    \
      for (int n = 0; n < nresults; n++) setnilvalue(ra + n);                                       \
      L->top = L->ci->top;                                                                          \
      pc = LabelJump(L, pc, cl->p, static_cast<int>(reinterpret_cast<std::intptr_t>(firstResult))); \
      VM_NEXT;                                                                                      \
    }                                                                                               \
    if (code != 0) {                                                                                \
      /* Dispatched while the command's call record is still on the stack, */                       \
      /* so that the error context names the command and the calling line. */                       \
      std::ptrdiff_t first = savestack(L, firstResult);                                             \
      VmGetHost().handleCommandError(L, code);                                                      \
      firstResult = restorestack(L, first);                                                         \
    }                                                                                               \
    VmPostCall(L, firstResult, nresults);                                                           \
    if (nresults >= 0) L->top = L->ci->top;                                                         \
    base = L->base;                                                                                 \
    /* After the command, its error handling and the return hook, any of */                         \
    /* which may have raised the quit flag or changed the hooks. */                                 \
    if (!kFollow && MustLookAfterNative(L, flags)) look = 1;                                        \
    VM_NEXT;                                                                                        \
  }
      CALL_CASE(OP_CALL, false, 0)
      CALL_CASE(OP_CALLV, false, 1)
      CALL_CASE(OP_TAILCALL, true, 0)
      CALL_CASE(OP_TAILCALLV, true, 1)
#undef CALL_CASE
      VM_CASE(OP_RETURN) {
        SAVEPC();
        if (GETARG_C(i) == 1) {
          // Return from a Gosub: only entries made by this call count.
          if (L->gosubTop <= L->ci->gosubBase) VmRaiseError(L, ERR_RETWOGOSUB);
          pc = WidePc(cl->p, L->gosub[--L->gosubTop]);
          VM_NEXT;
        }
        StkId ra = RA();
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
        if (!kFollow && MustLookAfterCall(L, flags)) look = 1;
        goto retentry;
      }
      VM_CASE(OP_FORLOOP)
    forloop : {
      StkId ra = RA();
// The next value and the test against the limit in the step's direction;
// going round again is the common case: it falls through.
// The loop's first instruction takes the new value passed when the loader
// marked the FORLOOP so (it reads the counter where it takes a value).
#define FOR_STEP(up, step, limit)           \
  {                                         \
    double idx = ra->v.n + (step);          \
    if (up) {                               \
      if (idx <= (limit)) [[likely]] {      \
        JUMP_SBX(i);                        \
        ra->v.n = idx;                      \
        FOR_ROUND(idx);                     \
      }                                     \
    } else if (idx >= (limit)) [[likely]] { \
      JUMP_SBX(i);                          \
      ra->v.n = idx;                        \
      FOR_ROUND(idx);                       \
    }                                       \
    VM_NEXT;                                \
  }
#define FOR_ROUND(idx)                     \
  {                                        \
    if (WideOperand(i) != 0) VM_PASS(idx); \
    VM_NEXT;                               \
  }
      if (__builtin_expect(ttisnumber(ra), 1) && __builtin_expect(ttisnumber(ra + 1), 1) &&
          __builtin_expect(ttisnumber(ra + 2), 1)) {
        // The direction from the step's bits, one integer compare: positive
        // numbers are exactly the positive patterns besides NaNs with the
        // sign clear, and with a NaN step neither direction goes round.
        std::int64_t bits;
        std::memcpy(&bits, &ra[2].v.n, sizeof bits);
        FOR_STEP(bits > 0, ra[2].v.n, ra[1].v.n)
      }
      SAVEPC();
      if (!ttisnumber(ra)) VmRaiseError(L, ERR_VALUEEXPECTED);
      VmValue t1, t2;
      const VmValue* l = VmValueToNumber(ra + 1, &t1);
      const VmValue* s = VmValueToNumber(ra + 2, &t2);
      if (!l || !s) VmRaiseError(L, ERR_VALUEEXPECTED);
      FOR_STEP(s->v.n > 0, s->v.n, l->v.n)
#undef FOR_STEP
#undef FOR_ROUND
    }
      VM_CASE(OP_TFORLOOP) {
        SAVEPC();
        int nvar = GETARG_C(i) + 1;
        StkId ra = RA();
        StkId cb = ra + nvar + 2;
        setobj(cb, ra);
        setobj(cb + 1, ra + 1);
        setobj(cb + 2, ra + 2);
        L->top = cb + 3;
        int code = VmDoCall(L, cb, nvar);
        L->top = L->ci->top;
        if (code != 0) VmGetHost().handleCommandError(L, code);
        base = L->base;
        if (!kFollow && MustLookAfterCall(L, flags)) look = 1;
        ra = RA() + 2;
        cb = ra + nvar;
        do {
          nvar--;
          setobj(ra + nvar, cb + nvar);
        } while (nvar > 0);
        if (ttisnil(ra))
          pc++;
        else
          DOJUMPNEXT();
        VM_NEXT;
      }
      VM_CASE(OP_TFORPREP) {
        StkId ra = RA();
        if (ttistable(ra)) {
          SAVEPC();
          setobj(ra + 1, ra);
          VmValue key;
          setsvalue(&key, VmNewString(L, "next", 4));
          setobj(ra, ttistable(&L->gt) ? VmTableGet(hvalue(&L->gt), &key) : &kNilObject);
        }
        JUMP_SBX(i);
        VM_NEXT;
      }
      VM_CASE(OP_SETLIST)
      VM_CASE(OP_SETLISTO) {
        SAVEPC();
        StkId ra = RA();
        int bc = GETARG_Bx(i);
        int n = GET_OPCODE(i) == OP_SETLIST ? (bc & (LFIELDS_PER_FLUSH - 1)) + 1
                                            : static_cast<int>(L->top - ra) - 1;
        bc &= ~(LFIELDS_PER_FLUSH - 1);
        if (!ttistable(ra)) VmRaiseError(L, ERR_TABEXPECTED);
        VmTable* h = hvalue(ra);
        for (; n > 0; n--) setobj(VmTableSetInt(L, h, bc + n - 1), ra + n);
        if (GET_OPCODE(i) == OP_SETLISTO) L->top = L->ci->top;
        VM_NEXT;
      }
      VM_CASE(OP_CLOSE) {
        VmCloseUpvalues(L, RA());
        VM_NEXT;
      }
      VM_CASE(OP_CLOSURE) {
        SAVEPC();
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
        setclvalue(RA(), ncl);
        PROTECT(VmCheckGc(L));
        VM_NEXT;
      }
      VM_CASE(OP_SELF) {
        StkId ra = RA();
        StkId rb = RB();
        const VmValue* rc = RKC();
        setobj(ra + 1, rb);
        if (ttistable(rb)) {
          const VmValue* v = VmTableGet(hvalue(rb), rc);
          if (!ttisnil(v)) {
            setobj(ra, v);
            VM_NEXT;
          }
        }
        VmValue res;
        PROTECT(GetTableInto(L, rb, rc, &res, GET_NILOK));
        setobj(RA(), &res);
        VM_NEXT;
      }
      VM_DEFAULT {
        VM_NEXT;  // opcodes the format does not define do nothing
      }
    }
    continue;
#if QZ_VM_THREADED
  next:
    asm("" : "+r"(dispatch), "+r"(kb));
    goto* dispatch[WideOpcode(i)];
  // A FORLOOP that goes round one ADD, SUB or MUL (i, just run; its
  // result in `carried`; pc at the FORLOOP) whose register is its own first
  // operand and none of the loop's (the loader marks such a body): the
  // counter and that result stay in CPU registers, each is still written to
  // its VM register every round, and every round counts two instructions
  // toward the look, leaving to it at the instruction due. The second
  // operand is the counter, the result itself, or anything else the loop
  // does not change. Loop values that are not numbers run the FORLOOP as
  // usual.
  nativeLoop : {
    WideInstruction fl = *pc;
    std::uint32_t forA = OffsetA(fl);
    std::uint32_t bodyA = OffsetA(i);
    std::uint32_t bodyC = OffsetC(i);
    StkId fra = Slot(base, forA);
    if (!ttisnumber(fra) || !ttisnumber(fra + 1) || !ttisnumber(fra + 2)) VM_NEXT_TO(forloop);
    const VmValue* rc = RKC();
    bool cCounter = bodyC == forA;
    bool cSelf = bodyC == bodyA;
    if (!cCounter && !cSelf && !ttisnumber(rc)) VM_NEXT_TO(forloop);
    double y = cCounter || cSelf ? 0 : rc->v.n;
    double acc = carried;
    double idx = fra->v.n;
    const double limit = fra[1].v.n;
    const double step = fra[2].v.n;
    std::int64_t stepBits;
    std::memcpy(&stepBits, &step, sizeof stepBits);
    const bool up = stepBits > 0;
    StkId bra = Slot(base, bodyA);
    for (;;) {
      // The FORLOOP.
      if (--look == 0) [[unlikely]]
        goto fetchAndLook;
      double next = idx + step;
      if (up ? !(next <= limit) : !(next >= limit)) {
        i = fl;
        pc++;
        VM_NEXT;
      }
      idx = next;
      fra->v.n = idx;
      // The instruction it goes round.
      if (--look == 0) [[unlikely]] {
        pc--;
        goto fetchAndLook;
      }
      double operand = cCounter ? idx : (cSelf ? acc : y);
      acc = nativeOp == OP_ADD ? VmAddNumbers(acc, operand)
                               : (nativeOp == OP_SUB ? acc - operand : VmMulNumbers(acc, operand));
      bra->v.n = acc;
    }
  }
  // A FORLOOP (pc) that goes round a body of several arithmetic forms, the
  // last just run: see RunNativeBody.
  nativeBody : {
    const WideInstruction* first = JumpBy(pc + 1, static_cast<std::uint32_t>(*pc >> 6) & 0x3FFFF, MAXARG_sBx);
    int n = static_cast<int>(pc - first);
    int at = RunNativeBody(L, flags, base, kb, first, n, *pc, &look);
    if (at == kNativeEnded) {
      pc++;
      VM_NEXT;
    }
    if (at == n) VM_NEXT_TO(forloop);
    pc = first + at;
    i = *pc++;
    goto next;
  }
  fetchAndLook:
    i = *pc++;
#endif
  lookOut:
    if (FastLook(L, flags, CodePc(cl->p, pc), cl->p)) {
      L->ci->savedpc = CodePc(cl->p, pc) - 1;
      return nullptr;
    }
    look = kLineGateLookInstructions;
    goto dispatch;
  }
#undef ARITH_AS
#undef ARITH_TO
#undef ARITH
#undef FORM
#undef TAKE_B
#undef TAKE_C
#undef EXIT_FAST_PLAIN
#undef EXIT_SLOW_PLAIN
#undef EXIT_FAST_LOOP
#undef EXIT_SLOW_LOOP
#undef EXIT_FAST_PASS
#undef EXIT_SLOW_PASS
#undef EXIT_FAST_NATIVE
#undef EXIT_SLOW_NATIVE
#undef VM_PASS
#undef TAKING_CASES
#undef BOTH_NUMBERS
#undef B_NUMBER
#undef C_NUMBER
#undef COMPARE_AS
#undef COMPARE
#undef INT_ARITH_AS
#undef INT_ARITH
#undef BIT_ARITH
#undef SHIFT_ARITH
#undef PROTECT
#undef SAVEPC
#undef RA
#undef RB
#undef RC
#undef KB
#undef KC
#undef KBX
#undef RKB
#undef RKC
#undef DOJUMPNEXT
#undef VM_DISPATCH
#undef VM_CASE
#undef VM_DEFAULT
#undef VM_NEXT
}

StkId VmExecute(VmState* L) {
  bool fast = FastLoopServes(L, VmFlags());
  bool resume = false;
  for (;;) {
    StkId result = fast ? Execute<false>(L, resume) : Execute<true>(L, resume);
    if (result != nullptr) return result;
    fast = !fast;
    resume = true;
  }
}

}  // namespace qz
