// Engine internals: tagged values, collectable objects, the interpreter
// state and the helpers the engine's own files share. Not for other
// subsystems: they use vm.h.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error_codes.h"
#include "engine/vm.h"
#include "engine/vm_host.h"

namespace qz {

struct GcObject;
struct VmString;
struct VmTable;
struct VmProto;
struct VmUpvalue;
struct VmUserdata;
struct VmClosure;
struct VmGlobalState;

using Instruction = std::uint32_t;
// The form the interpreter runs (see VmSpecialiseCode): the loaded
// instruction in the low half, its fields decoded from there; in the top
// byte the handler the interpreter dispatches to (see ExecOpCode), one
// shift away, and below it a 24-bit operand the handler may carry.
using WideInstruction = std::uint64_t;

// A value slot: 32-bit tag and an 8-byte payload (16 bytes).
struct VmValue {
  std::int32_t tt;
  union {
    GcObject* gc;
    void* p;
    double n;
    int b;
  } v;
};
static_assert(sizeof(VmValue) == 16);

using StkId = VmValue*;

// Mark bits.
constexpr std::uint8_t MARK_BIT = 0x01;
constexpr std::uint8_t SEPARATED_BIT = 0x02;  // userdata: finaliser due; tables: weak keys
constexpr std::uint8_t WEAKVALUE_BIT = 0x04;
constexpr std::uint8_t FIXED_BIT = 0x10;

struct GcObject {
  GcObject* next;
  std::uint8_t tt;
  std::uint8_t marked;
};

struct VmString : GcObject {
  std::uint8_t reserved;
  std::uint32_t hash;
  std::uint32_t len;
  char* data() { return reinterpret_cast<char*>(this + 1); }
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
};

struct VmNode {
  VmValue key;
  VmValue val;
  VmNode* next;
};

struct VmTable : GcObject {
  std::uint8_t flags;      // metamethod absence bits
  std::uint8_t lsizenode;  // log2 of the hash part size
  VmTable* metatable;
  VmValue* array;
  VmNode* node;
  VmNode* lastfree;  // nodes below it may still be free
  GcObject* gclist;
  int sizearray;
};

struct VmLocVar {
  VmString* name;
  int startpc;
  int endpc;
};

struct VmProto : GcObject {
  VmValue* k;
  Instruction* code;
  VmProto** p;
  // The code as loaded when it held opcodes the interpreter does not know
  // (they run as no-ops from `code`); null otherwise.
  Instruction* origcode;
  // `code` widened, one entry per instruction at the same index: what the
  // interpreter runs. Everything outside it (saved pcs, hooks, the debug
  // interface, error places) sees `code`.
  WideInstruction* wide;
  int* lineinfo;
  VmLocVar* locvars;
  VmString** upvalues;
  VmString* source;
  int sizeupvalues;
  int sizek;
  int sizecode;
  int sizelineinfo;
  int sizep;
  int sizelocvars;
  int lineDefined;
  GcObject* gclist;
  std::uint8_t nups;
  std::uint8_t numparams;
  std::uint8_t is_vararg;
  std::uint8_t maxstacksize;
  // The code is in the form the interpreter runs (VmSpecialiseCode); a
  // function built in memory holds it as a chunk would.
  std::uint8_t execform;
};

struct VmUpvalue : GcObject {
  VmValue* v;  // the stack slot while open, &value once closed
  VmValue value;
};

struct VmClosureHead : GcObject {
  std::uint8_t isC;
  std::uint8_t nupvalues;
  GcObject* gclist;
  VmValue env;
};

struct VmCClosure : VmClosureHead {
  VmCFunction f;
  VmValue upvalue[1];
};

struct VmLClosure : VmClosureHead {
  VmProto* p;
  VmUpvalue* upvals[1];
};

struct VmClosure : VmClosureHead {};

inline VmCClosure* AsC(GcObject* o) {
  return static_cast<VmCClosure*>(static_cast<VmClosureHead*>(static_cast<VmClosure*>(o)));
}
inline VmLClosure* AsL(GcObject* o) {
  return static_cast<VmLClosure*>(static_cast<VmClosureHead*>(static_cast<VmClosure*>(o)));
}

struct VmUserdata : GcObject {
  VmTable* metatable;
  std::uint32_t len;
  std::uint32_t pad;
  void* data() { return this + 1; }
};

// Call record state bits.
constexpr int CI_C = 1;
constexpr int CI_HASFRAME = 2;
constexpr int CI_CALLING = 4;
constexpr int CI_SAVEDPC = 8;
constexpr int CI_YIELD = 16;

struct VmCallInfo {
  StkId base;
  StkId top;
  int state;
  const Instruction* savedpc;
  const Instruction** pc;      // unused by the interpreter (savedpc is kept current)
  const Instruction* tracepc;  // line hook: the last instruction traced
  int tailcalls;
  int gosubBase;  // Gosub entries below this belong to the callers
};

struct VmStringTable {
  GcObject** hash;
  std::uint32_t nuse;
  int size;
};

constexpr int GOSUB_MAX = 4096;
constexpr int TM_N = 23;
enum TMS {
  TM_INDEX,
  TM_NEWINDEX,
  TM_GC,
  TM_MODE,
  TM_EQ,
  TM_ADD,
  TM_SUB,
  TM_MUL,
  TM_DIV,
  TM_DIVINT,
  TM_MOD,
  TM_LSH,
  TM_RSH,
  TM_OR,
  TM_AND,
  TM_XOR,
  TM_POW,
  TM_UNM,
  TM_NOT,
  TM_LT,
  TM_LE,
  TM_CONCAT,
  TM_CALL
};

struct VmJumpBuffer {
  VmJumpBuffer* previous;
  int status;
};

struct VmState : GcObject {
  StkId top;
  StkId base;
  VmGlobalState* g;
  VmCallInfo* ci;
  StkId stack_last;
  StkId stack;
  int stacksize;
  VmCallInfo* end_ci;
  VmCallInfo* base_ci;
  std::uint16_t size_ci;
  std::uint16_t nCcalls;
  std::uint8_t hookmask;
  std::uint8_t allowhook;
  std::uint8_t hookinit;
  // The gated line hook is due: the next new line reaches it whatever the
  // pending word says (set by the interpreter's idle look, cleared when a
  // line hook fires or the hook is set again).
  std::uint8_t lineGateArmed;
  int basehookcount;
  int hookcount;
  VmHook hook;
  VmValue gt;
  GcObject* openupval;
  GcObject* gclist;
  VmJumpBuffer* errorJmp;
  std::ptrdiff_t errfunc;
  int gosubTop;
  const Instruction* gosub[GOSUB_MAX];
};

struct VmGlobalState {
  VmStringTable strt;
  GcObject* rootgc;
  GcObject* rootudata;
  GcObject* tmudata;
  char* buffer;
  std::size_t buffsize;
  std::uint32_t GCthreshold;
  std::uint32_t nblocks;
  VmPanicFunction panic;
  VmValue registry;
  VmValue defaultMeta;
  VmState* mainthread;
  VmNode dummynode;
  VmString* tmname[TM_N];
  VmValue nilobject;
  // Collector stress (VmSetGcStress): every how many collection points a
  // collection runs (0: off), and how many points are left until the next.
  std::uint32_t gcStress;
  std::uint32_t gcStressLeft;
};

// ---- value helpers ---------------------------------------------------------

inline bool ttisnil(const VmValue* o) { return o->tt == VM_TNIL; }
inline bool ttisnumber(const VmValue* o) { return o->tt == VM_TNUMBER; }
inline bool ttisstring(const VmValue* o) { return o->tt == VM_TSTRING; }
inline bool ttistable(const VmValue* o) { return o->tt == VM_TTABLE; }
inline bool ttisfunction(const VmValue* o) { return o->tt == VM_TFUNCTION; }
inline bool iscollectable(const VmValue* o) { return o->tt >= VM_TSTRING; }
inline VmString* tsvalue(const VmValue* o) { return static_cast<VmString*>(o->v.gc); }
inline VmTable* hvalue(const VmValue* o) { return static_cast<VmTable*>(o->v.gc); }
inline VmClosure* clvalue(const VmValue* o) { return static_cast<VmClosure*>(o->v.gc); }
inline VmUserdata* uvalue(const VmValue* o) { return static_cast<VmUserdata*>(o->v.gc); }
inline VmState* thvalue(const VmValue* o) { return static_cast<VmState*>(o->v.gc); }
inline const char* svalue(const VmValue* o) { return tsvalue(o)->data(); }

inline void setnilvalue(VmValue* o) { o->tt = VM_TNIL; }
inline void setnvalue(VmValue* o, double n) {
  o->tt = VM_TNUMBER;
  o->v.n = n;
}
inline void setbvalue(VmValue* o, int b) {
  o->tt = VM_TBOOLEAN;
  o->v.b = b;
}
inline void setpvalue(VmValue* o, void* p) {
  o->tt = VM_TLIGHTUSERDATA;
  o->v.p = p;
}
inline void setgcvalue(VmValue* o, GcObject* g, int tt) {
  o->tt = tt;
  o->v.gc = g;
}
inline void setsvalue(VmValue* o, VmString* s) { setgcvalue(o, s, VM_TSTRING); }
inline void sethvalue(VmValue* o, VmTable* t) { setgcvalue(o, t, VM_TTABLE); }
inline void setclvalue(VmValue* o, VmClosure* c) { setgcvalue(o, c, VM_TFUNCTION); }
inline void setobj(VmValue* d, const VmValue* s) { *d = *s; }

inline bool isLuaFunction(const VmCallInfo* ci) { return !(ci->state & CI_C); }

// ---- opcodes ---------------------------------------------------------------

enum OpCode {
  OP_MOVE,
  OP_LOADK,
  OP_LOADBOOL,
  OP_LOADNIL,
  OP_GETUPVAL,
  OP_GETGLOBAL,
  OP_GETTABLE,
  OP_SETGLOBAL,
  OP_SETUPVAL,
  OP_SETTABLE,
  OP_NEWTABLE,
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_DIVINT,
  OP_MOD,
  OP_SHL,
  OP_SHR,
  OP_OR,
  OP_AND,
  OP_XOR,
  OP_POW,
  OP_UNM,
  OP_NOT,
  OP_BNOT,
  OP_CONCAT,
  OP_JMP,
  OP_EQ,
  OP_LT,
  OP_LE,
  OP_TEST,
  OP_CALL,
  OP_TAILCALL,
  OP_RETURN,
  OP_FORLOOP,
  OP_TFORLOOP,
  OP_TFORPREP,
  OP_SETLIST,
  OP_SETLISTO,
  OP_CLOSE,
  OP_CLOSURE,
  OP_SELF,
  OP_CALLV,
  OP_TAILCALLV
};
constexpr int NUM_OPCODES = 45;
extern const char* const kOpNames[NUM_OPCODES];
extern const std::uint8_t kOpModes[NUM_OPCODES];

// The loaded code runs arithmetic and comparisons in forms specialised by
// operand kind (R: a register, K: a constant), which the loader writes into
// the free opcode numbers so that the interpreter decodes no operand kinds;
// opcodes the format does not define become OP_NOP. Everything that reads
// the code of a loaded function as data (the writer, the debug interface)
// sees it through VmLoadedOpcode, which gives the original operation.
enum ExecOpCode {
  OP_ADD_RR = NUM_OPCODES,
  OP_ADD_RK,
  OP_ADD_KR,
  OP_SUB_RR,
  OP_SUB_RK,
  OP_SUB_KR,
  OP_MUL_RR,
  OP_MUL_RK,
  OP_MUL_KR,
  OP_DIV_RK,
  OP_MOD_RK,
  OP_EQ_RK,
  OP_LT_RR,
  OP_LT_RK,
  OP_LT_KR,
  OP_LE_RR,
  OP_LE_RK,
  OP_LE_KR,
  OP_NOP,
  // Handlers of the wide form only. An arithmetic form followed by FORLOOP:
  // the same instruction, then the FORLOOP entered by a direct jump rather
  // than through the dispatch table; either still runs as its own
  // instruction (the loop that follows lines runs them apart).
  OP_ADD_RR_FORLOOP,
  OP_ADD_RK_FORLOOP,
  OP_ADD_KR_FORLOOP,
  OP_SUB_RR_FORLOOP,
  OP_SUB_RK_FORLOOP,
  OP_SUB_KR_FORLOOP,
  OP_MUL_RR_FORLOOP,
  OP_MUL_RK_FORLOOP,
  OP_MUL_KR_FORLOOP,
  OP_DIV_RK_FORLOOP,
  OP_MOD_RK_FORLOOP,
  // An arithmetic form whose result the next instruction reads: the value
  // also goes on to that instruction in a register, so that it does not
  // wait for the store to the VM register it reads back.
  OP_ADD_RR_PASS,
  OP_ADD_RK_PASS,
  OP_ADD_KR_PASS,
  OP_SUB_RR_PASS,
  OP_SUB_RK_PASS,
  OP_SUB_KR_PASS,
  OP_MUL_RR_PASS,
  OP_MUL_RK_PASS,
  OP_MUL_KR_PASS,
  OP_DIV_RK_PASS,
  OP_MOD_RK_PASS,
  // The two-register forms that take a passed value as C rather than B
  // (entered otherwise, they run as the plain forms).
  OP_ADD_RRC,
  OP_SUB_RRC,
  OP_MUL_RRC,
  OP_ADD_RRC_PASS,
  OP_SUB_RRC_PASS,
  OP_MUL_RRC_PASS,
  OP_ADD_RRC_FORLOOP,
  OP_SUB_RRC_FORLOOP,
  OP_MUL_RRC_FORLOOP,
  NUM_EXEC_OPCODES
};
static_assert(OP_NOP == 63, "the specialised forms fill the opcode field");
// The handler of a wide instruction, and the one the loop that follows
// lines runs for it (the first of a fused pair alone).
inline int WideOpcode(WideInstruction w) { return static_cast<int>(w >> 56); }
extern const std::uint8_t kUnfusedOpcode[NUM_EXEC_OPCODES];
// The 24-bit operand a wide instruction carries (a compare's jump; a mark on
// a FORLOOP that passes its counter and on a loop body it may run natively).
inline std::uint32_t WideOperand(WideInstruction w) { return static_cast<std::uint32_t>(w >> 32) & 0xFFFFFF; }
// The marks of the last instruction of a loop body the FORLOOP may go round
// natively: a single ADD, SUB or MUL onto its own register, or a body of up
// to kNativeBodyMax arithmetic forms.
constexpr std::uint32_t kNativeOne = 1;
constexpr std::uint32_t kNativeBody = 2;
constexpr int kNativeBodyMax = 8;
extern const std::uint8_t kLoadedOpcode[64];
// The remainder of a signed 32-bit dividend by a divisor fixed beforehand,
// by two multiplications instead of a division (the divider is the slowest
// unit a numeric loop uses, and does not overlap one division with the
// next): `magic` is VmRemainderMagic(divisor), `divisor` the divisor's
// magnitude, 1 to 2^31 - 1 (a truncated remainder takes the dividend's sign
// whatever the divisor's). The same value as `a % divisor` for every
// dividend.
inline std::uint64_t VmRemainderMagic(std::uint32_t divisor) {
  return ~std::uint64_t{0} / divisor + 1 + ((divisor & (divisor - 1)) == 0 ? 1 : 0);
}
inline std::int32_t VmRemainderBy(std::int32_t a, std::uint64_t magic, std::uint32_t divisor) {
#if defined(__SIZEOF_INT128__)
  __extension__ using Wide = unsigned __int128;
  std::uint64_t low = magic * static_cast<std::uint64_t>(static_cast<std::int64_t>(a));
  auto high = static_cast<std::uint32_t>((static_cast<Wide>(low) * divisor) >> 64);
  return static_cast<std::int32_t>(high - ((divisor - 1) & static_cast<std::uint32_t>(a >> 31)));
#else
  (void)magic;
  return a % static_cast<std::int32_t>(divisor);
#endif
}
// The sum and the product of two numbers as every path of the interpreter
// computes them. Both are commutative in value, so a compiler may put either
// operand first, and where both are NaN the result is the NaN of the one it
// put first: these fix the order, so that the result of two NaNs is always
// the first operand's, quieted, in whichever code computes it (the
// instruction forms, the general path and the native loops agree bit for
// bit).
inline double VmAddNumbers(double x, double y) {
#if defined(__x86_64__) && defined(__GNUC__)
  asm("addsd %1, %0" : "+x"(x) : "xm"(y));
  return x;
#else
  if (y != y) [[unlikely]]
    return x != x ? x + x : y + y;
  return x + y;
#endif
}
inline double VmMulNumbers(double x, double y) {
#if defined(__x86_64__) && defined(__GNUC__)
  asm("mulsd %1, %0" : "+x"(x) : "xm"(y));
  return x;
#else
  if (y != y) [[unlikely]]
    return x != x ? x * x : y * y;
  return x * y;
#endif
}
// The original operation of an instruction of loaded code (OP_NOP for an
// opcode the format does not define).
inline int VmLoadedOpcode(Instruction i) { return kLoadedOpcode[i & 0x3F]; }
// Rewrites freshly checked code into the form the interpreter runs.
void VmSpecialiseCode(VmState* L, VmProto* f);
// The instruction at `pc` of a loaded function as the chunk held it.
Instruction VmOriginalInstruction(const VmProto* f, int pc);

enum OpFormat { iABC = 0, iABx = 1, iAsBx = 2, iJ = 3 };
constexpr int MAXARG_Bx = (1 << 18) - 1;
constexpr int MAXARG_sBx = MAXARG_Bx >> 1;  // 131071
constexpr int JMP_BIAS = 8388607;
constexpr int MAXSTACK = 250;  // RK values from here on name constants
constexpr int LFIELDS_PER_FLUSH = 32;

inline int GET_OPCODE(Instruction i) { return static_cast<int>(i & 0x3F); }
inline int GETARG_A(Instruction i) { return static_cast<int>(i >> 24); }
inline int GETARG_B(Instruction i) { return static_cast<int>((i >> 15) & 0x1FF); }
inline int GETARG_C(Instruction i) { return static_cast<int>((i >> 6) & 0x1FF); }
inline int GETARG_Bx(Instruction i) { return static_cast<int>((i >> 6) & 0x3FFFF); }
inline int GETARG_sBx(Instruction i) { return GETARG_Bx(i) - MAXARG_sBx; }
inline int GETARG_J(Instruction i) { return static_cast<int>((i >> 6) & 0xFFFFFF) - JMP_BIAS; }
inline bool IS_GOSUB(Instruction i) { return (i >> 30) == 2; }
inline Instruction CREATE_ABC(int o, int a, int b, int c) {
  return static_cast<Instruction>(o) | (static_cast<Instruction>(c) << 6) |
         (static_cast<Instruction>(b) << 15) | (static_cast<Instruction>(a) << 24);
}
inline Instruction CREATE_ABx(int o, int a, int bx) {
  return static_cast<Instruction>(o) | (static_cast<Instruction>(bx) << 6) |
         (static_cast<Instruction>(a) << 24);
}
inline Instruction CREATE_J(int offset, bool gosub) {
  return static_cast<Instruction>(OP_JMP) | (static_cast<Instruction>(offset + JMP_BIAS) << 6) |
         (gosub ? 0x80000000u : 0u);
}
inline int getOpMode(int op) { return kOpModes[op] & 3; }
inline bool testOpMode(int op, int bit) { return (kOpModes[op] & bit) != 0; }
constexpr int OpModeBreg = 0x04, OpModeBrk = 0x08, OpModeCrk = 0x10, OpModesetA = 0x20, OpModeK = 0x40,
              OpModeT = 0x80;

// ---- shared internals ------------------------------------------------------

// Memory.
void* VmRealloc(VmState* L, void* block, std::size_t oldsize, std::size_t size);
template <typename T>
T* VmNewVector(VmState* L, int n) {
  return static_cast<T*>(VmRealloc(L, nullptr, 0, static_cast<std::size_t>(n) * sizeof(T)));
}
template <typename T>
void VmFreeVector(VmState* L, T* v, int n) {
  VmRealloc(L, v, static_cast<std::size_t>(n) * sizeof(T), 0);
}
void VmLinkObject(VmState* L, GcObject* o, int tt);
inline void VmCheckGc(VmState* L);

// Strings.
VmString* VmNewString(VmState* L, const char* str, std::size_t l);
inline VmString* VmNewCString(VmState* L, const char* s) { return VmNewString(L, s, std::strlen(s)); }
void VmResizeStrings(VmState* L, int newsize);
std::uint32_t VmHashBytes(const char* str, std::size_t l);

// Tables.
VmTable* VmNewTableObject(VmState* L, int narray, int lnhash);
void VmFreeTable(VmState* L, VmTable* t);
const VmValue* VmTableGet(VmTable* t, const VmValue* key);
const VmValue* VmTableGetInt(VmTable* t, int key);
// Array-part reads inline; everything else through VmTableGetInt.
inline const VmValue* VmTableGetIntFast(VmTable* t, int key) {
  if (static_cast<unsigned>(key) - 1u < static_cast<unsigned>(t->sizearray)) return &t->array[key - 1];
  return VmTableGetInt(t, key);
}
const VmValue* VmTableGet(VmTable* t, const VmValue* key);
inline const VmValue* VmTableGetFast(VmTable* t, const VmValue* key) {
  if (key->tt == VM_TNUMBER) {
    double n = key->v.n;
    // An integral key inside the array part; anything outside int (NaN
    // included) leaves k - 1 outside it.
    int k;
#if defined(__SSE2__)
    k = _mm_cvttsd_si32(_mm_set_sd(n));
#else
    k = n >= 1 && n <= static_cast<double>(t->sizearray) ? static_cast<int>(n) : 0;
#endif
    if (static_cast<unsigned>(k) - 1u < static_cast<unsigned>(t->sizearray) && static_cast<double>(k) == n)
      return &t->array[k - 1];
  }
  return VmTableGet(t, key);
}
VmValue* VmTableSet(VmState* L, VmTable* t, const VmValue* key);
VmValue* VmTableSetInt(VmState* L, VmTable* t, int key);
int VmTableNext(VmState* L, VmTable* t, StkId key);
VmNode* VmMainPosition(const VmTable* t, const VmValue* key);
extern const VmValue kNilObject;
inline int sizenode(const VmTable* t) { return 1 << t->lsizenode; }
// Strings are interned: a string key is found by its address. Inline for
// the global look-ups of the interpreter.
inline const VmValue* VmTableGetStr(VmTable* t, VmString* key) {
  VmNode* n = &t->node[key->hash & static_cast<std::uint32_t>(sizenode(t) - 1)];
  do {
    if (n->key.tt == VM_TSTRING && tsvalue(&n->key) == key) return &n->val;
    n = n->next;
  } while (n);
  return &kNilObject;
}

// Objects.
int VmRawEqualValues(const VmValue* a, const VmValue* b);
int VmStringToNumber(const char* s, std::size_t len, double* result);
const VmValue* VmValueToNumber(const VmValue* obj, VmValue* n);
int VmValueToString(VmState* L, VmValue* obj);
int VmNumberToText(double n, char* buf, std::size_t size, int precision);  // "%.<p>g", C locale
void VmChunkId(char* out, const char* source, int bufflen);
const char* VmPushFormattedV(VmState* L, const char* fmt, const char* const* sargs, const int* iargs,
                             const double* dargs);
VmProto* VmProtoNew(VmState* L);
void VmFreeProto(VmState* L, VmProto* f);
VmClosure* VmNewNativeClosure(VmState* L, int nelems);
VmClosure* VmNewScriptClosure(VmState* L, int nelems, const VmValue* e);
void VmFreeClosure(VmState* L, VmClosure* c);
VmUpvalue* VmFindUpvalue(VmState* L, StkId level);
void VmCloseUpvalues(VmState* L, StkId level);
VmUserdata* VmNewUserdataObject(VmState* L, std::size_t s);
const char* VmLocalName(const VmProto* f, int local_number, int pc);
char* VmBufferOpen(VmState* L, std::size_t n);
bool VmIsFalse(const VmValue* o);  // the interpreter's truth
inline bool VmIsFalseInline(const VmValue* o) {
  switch (o->tt) {
    case VM_TNIL: return true;
    case VM_TBOOLEAN: return o->v.b == 0;
    case VM_TNUMBER: return o->v.n == 0;
    case VM_TSTRING: return tsvalue(o)->len == 0;
    default: return false;
  }
}

// Metamethods.
const VmValue* VmGetTm(VmTable* events, TMS event, VmString* ename);
const VmValue* VmGetTmByObj(VmState* L, const VmValue* o, TMS event);
#define VM_FASTTM(L, et, e) \
  ((et) == nullptr ? nullptr : ((et)->flags & (1u << (e))) ? nullptr : VmGetTm(et, e, (L)->g->tmname[e]))

// State.
void VmStateInit(VmState* L, void* ud);
VmState* VmNewThreadState(VmState* L);
void VmFreeThread(VmState* L, VmState* L1);

// Calls and errors.
struct VmError {
  int code;
};
using VmPFunc = void (*)(VmState* L, void* ud);
int VmRunProtected(VmState* L, VmPFunc f, void* ud);
int VmRunProtectedCall(VmState* L, VmPFunc func, void* u, std::ptrdiff_t oldtop, std::ptrdiff_t ef);
// What a protected run keeps to put the state back when an error stopped
// there: the call depth and record, the hook switch and the gosub stack.
struct VmCallState {
  std::ptrdiff_t ci;
  int gosubTop;
  std::uint16_t nCcalls;
  std::uint8_t allowhook;
};
inline VmCallState VmSaveCallState(VmState* L) {
  return {reinterpret_cast<char*>(L->ci) - reinterpret_cast<char*>(L->base_ci), L->gosubTop, L->nCcalls,
          L->allowhook};
}
// After an error stopped at a protected run: closes the upvalues above
// `oldtop` and restores `saved` (the stack top is the caller's).
void VmRestoreAfterError(VmState* L, const VmCallState& saved, std::ptrdiff_t oldtop);
int VmDoCall(VmState* L, StkId func, int nResults);
StkId VmPreCall(VmState* L, StkId func, int* outCode, int errAsValue);
constexpr std::intptr_t PRECALL_LABEL1 = -1;
constexpr std::intptr_t PRECALL_LABEL2 = -2;
inline bool IsLabelRequest(StkId p) {
  auto v = reinterpret_cast<std::intptr_t>(p);
  return v == PRECALL_LABEL1 || v == PRECALL_LABEL2;
}
// The return hooks of VmPostCall; gives firstResult again (the hooks may
// move the stack).
StkId VmPostCallHooks(VmState* L, StkId firstResult);
// Ends the current call: its results from firstResult up to the top move to
// the called function's slot, `wanted` of them (-1: all), nil-filled. Inline:
// the interpreter ends every call through it.
inline void VmPostCall(VmState* L, StkId firstResult, int wanted) {
  if (L->hookmask & VM_MASKRET) [[unlikely]]
    firstResult = VmPostCallHooks(L, firstResult);
  VmCallInfo* ci = L->ci--;
  StkId res = ci->base - 1;
  assert(firstResult >= L->stack && L->top <= L->stack + L->stacksize);
  L->gosubTop = ci->gosubBase;
  L->base = L->ci->base;
  while (wanted != 0 && firstResult < L->top) {
    setobj(res++, firstResult++);
    wanted--;
  }
  while (wanted-- > 0) setnilvalue(res++);
  L->top = res;
}
void VmGrowStack(VmState* L, int n);
void VmGrowCallInfo(VmState* L, int newsize);
void VmReallocStack(VmState* L, int newsize);
void VmReallocCallInfo(VmState* L, int newsize);
VmCallInfo* VmNextCallInfo(VmState* L);
inline std::ptrdiff_t savestack(VmState* L, StkId p) {
  return reinterpret_cast<char*>(p) - reinterpret_cast<char*>(L->stack);
}
inline StkId restorestack(VmState* L, std::ptrdiff_t n) {
  return reinterpret_cast<StkId>(reinterpret_cast<char*>(L->stack) + n);
}
// The common case of the argument readers: a positive index below the
// top whose value has type `type`, read in place; null sends the caller
// down its general path.
inline const VmValue* VmArgIfType(VmState* L, int arg, int type) {
  if (arg <= 0) return nullptr;
  StkId o = L->base + (arg - 1);
  return o < L->top && o->tt == type ? o : nullptr;
}
inline void VmCheckStackRoom(VmState* L, int n) {
  if (reinterpret_cast<char*>(L->stack_last) - reinterpret_cast<char*>(L->top) <=
      static_cast<std::ptrdiff_t>(n) * static_cast<std::ptrdiff_t>(sizeof(VmValue)))
    VmGrowStack(L, n);
}
void VmCallHook(VmState* L, int event, int line);
int VmCanUseErrorHandler(VmState* L);
int VmCallErrorHandler(VmState* L, int code);
[[noreturn]] void VmRaiseWithVarName(VmState* L, const VmValue* o, int code, const char* suffix);
[[noreturn]] void VmRaiseDetail(VmState* L, int code, const char* detail);
extern int g_labelReturnPc;
extern int g_labelPending;

// Interpreter.
StkId VmExecute(VmState* L);
const VmValue* VmGetTableValue(VmState* L, const VmValue* t, VmValue* key, int use);
void VmSetTableValue(VmState* L, const VmValue* t, VmValue* key, StkId val);
int VmLessThanValues(VmState* L, const VmValue* l, const VmValue* r, int collate);
int VmEqualValues(VmState* L, const VmValue* t1, const VmValue* t2);
void VmConcatValues(VmState* L, int total, int last);
int VmBothSameTypeEqual(VmState* L, const VmValue* t1, const VmValue* t2);

// Collector.
void VmCollectGarbageInternal(VmState* L);
void VmCallGcTms(VmState* L);
void VmFreeAll(VmState* L);
void VmSweepAllFixed(VmState* L);
// The end of what the running program holds on L's stack: its top (a
// script function that is calling holds its registers below the callee's
// slot; the callee's frame starts there). The collector keeps everything
// below it and clears what lies above.
StkId VmLiveStackEnd(VmState* L);
// A collection point of the stress mode (VmSetGcStress).
void VmGcStressPoint(VmState* L);
// The stress mode's record of the stacks before a collection: the values
// the running program holds (below the top) of the main thread and the
// running one. Verify aborts
// with a report when the collection changed any of them.
class VmStackSnapshot {
 public:
  explicit VmStackSnapshot(VmState* L);
  ~VmStackSnapshot();
  VmStackSnapshot(const VmStackSnapshot&) = delete;
  VmStackSnapshot& operator=(const VmStackSnapshot&) = delete;
  void Verify() const;

 private:
  struct Thread;
  VmState* L_;
  Thread* threads_;
  int count_;
};
// Walks everything reachable and aborts with a report when a reference
// leads to no live object or to one of another type, or when a stack or
// call record is out of bounds (run after each collection of the stress
// mode).
void VmCheckHeap(VmState* L);
inline void VmCheckGc(VmState* L) {
  VmGlobalState* g = L->g;
  if (g->nblocks >= g->GCthreshold)
    VmCollectGarbage(L);
  else if (g->gcStress != 0) [[unlikely]]
    VmGcStressPoint(L);
}

// Debug.
int VmCurrentPc(VmState* L, VmCallInfo* ci);
int VmCurrentLine(VmState* L, VmCallInfo* ci);
const char* VmGetObjName(VmState* L, VmCallInfo* ci, int stackpos, const char** name);
int VmCheckCode(const VmProto* pt);
int VmCheckProto(const VmProto* pt);
void VmTraceLine(VmState* L, const Instruction* pc);
// Runs the line hook for a new line at `pc` and makes `pc` the traced one.
void VmFireLineHook(VmState* L, const Instruction* pc, int line);
// Whether a new line reaches the line hook through the gate of
// VmSetLineHookGate (always, for an ungated hook). Counts the line.
inline bool VmLineGateOpen(VmState* L, VmEngineFlags& f) {
  if (L->hook != f.lineGateHook) return true;
  if (L->lineGateArmed) return true;
  if (f.lineGateWord->load(std::memory_order_relaxed) != 0) return true;
  if (--f.lineGateCount > 0) return false;
  f.lineGateCount = f.lineGateStride;
  return true;
}
// Whether the interpreter may stop following lines: the gated line hook is
// the only hook, it is set up, and it is not due.
inline bool VmLineGateIdle(const VmState* L, const VmEngineFlags& f) {
  return L->hookmask == VM_MASKLINE && L->hook == f.lineGateHook && L->hook != nullptr && L->hookinit &&
         !L->lineGateArmed;
}

// Bytecode.
VmProto* VmUndump(VmState* L, const unsigned char* data, std::size_t size, const char* name);
int VmDumpProto(VmState* L, const VmProto* f, VmWriter w, void* data);

}  // namespace qz
