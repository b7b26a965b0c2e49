// The native call interface: stack manipulation, queries, readers, pushers,
// tables, upvalues and registration.
#include <cstdarg>
#include <cstring>

#include "engine/vm_border.h"
#include "engine/vm_object.h"
#include "engine/vm_reserve.h"

namespace qz {

// Index checks stay quiet while an error is being thrown, so that cleanup on
// the way out cannot raise a second error.
static inline void ApiCheck(VmState* L, bool ok) {
  // Returns normally on a failed check while an error is in flight, so callers need a fallback
  // after it instead of relying on the raise.
  if (!ok && !VmFlags().errorInProgress) VmRaiseError(L, ERR_STACK);
}

// Acceptable index: may lie above the top (then the shared nil is returned
// and *valid is false).
static VmValue* Index2Adr(VmState* L, int idx) {
  if (idx > 0) {
    // Index 1 is the slot at base. With three values, index 3 is top - 1 and index 4 gives
    // nullptr.
    StkId o = L->base + (idx - 1);
    if (o >= L->top) return nullptr;
    return o;
  }
  if (idx > VM_REGISTRYINDEX) {
    if (-idx > L->top - L->base) return nullptr;
    return L->top + idx;
  }
  switch (idx) {
    case VM_REGISTRYINDEX: return &L->g->registry;
    case VM_GLOBALSINDEX: return &L->gt;
    default: {
      // The function being run sits just below base; the base call record runs no native closure,
      // so upvalue indices find nothing there.
      if (L->ci == L->base_ci) return nullptr;
      const VmValue* fn = L->base - 1;
      if (!ttisfunction(fn) || !clvalue(fn)->isC) return nullptr;
      VmCClosure* func = AsC(clvalue(fn));
      // Undoes VmUpvalueIndex: index -10003 gives n = 2, which is upvalue[1]. Numbers past
      // nupvalues count as absent.
      int n = VM_GLOBALSINDEX - idx;
      return n <= func->nupvalues ? &func->upvalue[n - 1] : nullptr;
    }
  }
}

// Reads a missing value as nil. The result is const because kNilObject is shared; use VmType where
// "absent" and "nil" must differ.
static const VmValue* Acceptable(VmState* L, int idx) {
  const VmValue* o = Index2Adr(L, idx);
  return o ? o : &kNilObject;
}

// A valid index: must denote a value.
static VmValue* Valid(VmState* L, int idx) {
  VmValue* o = Index2Adr(L, idx);
  if (o == nullptr) {
    ApiCheck(L, false);
    return &L->g->nilobject;
  }
  return o;
}

// Takes in the value the caller has already stored at L->top. The stack may be grown here, so
// treat slot addresses taken before a push as stale after it.
static inline void IncrTop(VmState* L) {
  if (L->top >= L->ci->top) ApiCheck(L, false);
  if (L->top >= L->stack_last) VmGrowStack(L, 1);
  L->top++;
}

static void ApiCheckNelems(VmState* L, int n) { ApiCheck(L, n >= 0 && n <= L->top - L->base); }

// ---- stack -----------------------------------------------------------------

int VmGetTop(VmState* L) { return static_cast<int>(L->top - L->base); }

void VmSetTop(VmState* L, int idx) {
  if (idx >= 0) {
    // Slots up to the new top get nil, but no room is made: going past stack_last is an error, so
    // call VmCheckStack first for large counts.
    if (L->base + idx > L->stack_last) {
      ApiCheck(L, false);
      return;
    }
    while (L->top < L->base + idx) setnilvalue(L->top++);
    L->top = L->base + idx;
  } else {
    // A negative index drops -(idx + 1) values: -1 changes nothing, -2 drops one. More than the
    // frame holds is refused.
    if (-(idx + 1) > L->top - L->base) {
      ApiCheck(L, false);
      return;
    }
    L->top += idx + 1;
  }
}

void VmRemove(VmState* L, int idx) {
  StkId p = Index2Adr(L, idx);
  // Pseudo-indices resolve outside base..top, so this test refuses them; only slots of the running
  // frame can be shifted.
  if (p == nullptr || p < L->base || p >= L->top) return ApiCheck(L, false);
  while (++p < L->top) setobj(p - 1, p);
  L->top--;
}

void VmInsert(VmState* L, int idx) {
  StkId p = Index2Adr(L, idx);
  if (p == nullptr || p < L->base || p >= L->top) return ApiCheck(L, false);
  // Copies from the top down so that no slot is overwritten before it is saved, using the free
  // slot at L->top as scratch. For a b c and index 1 the slots become a a b c, then the saved c
  // goes to the front: c a b. The height stays the same.
  for (StkId q = L->top; q > p; q--) setobj(q, q - 1);
  setobj(p, L->top);
}

void VmReplace(VmState* L, int idx) {
  ApiCheckNelems(L, 1);
  // Pseudo-indices are accepted here, unlike in VmRemove and VmInsert, so this can also replace
  // the globals table, the registry or an upvalue.
  VmValue* o = Index2Adr(L, idx);
  if (o == nullptr) return ApiCheck(L, false);
  setobj(o, L->top - 1);
  L->top--;
}

void VmPushValue(VmState* L, int idx) {
  const VmValue* o = Valid(L, idx);
  setobj(L->top, o);
  IncrTop(L);
}

int VmCheckStack(VmState* L, int size) {
  // The limit covers the whole frame, not just the new slots: with 2040 values held, 8 more pass
  // and 9 are refused.
  if (size < 0 || (L->top - L->base) + size > VM_MAXFRAMESLOTS) return 0;
  VmCheckStackRoom(L, size);
  // IncrTop checks pushes against ci->top, so the limit must rise along with the room. It is never
  // lowered here.
  if (L->ci->top < L->top + size) L->ci->top = L->top + size;
  return 1;
}

// ---- queries ---------------------------------------------------------------

int VmType(VmState* L, int idx) {
  const VmValue* o = Index2Adr(L, idx);
  return o == nullptr ? VM_TNONE : o->tt;
}

const char* VmTypeName(VmState*, int t) {
  // Indexed by type tag, so the order must follow VmTypeTag; light and full userdata share one
  // name. The internal tags 9 and 10 yield "?".
  static const char* const names[] = {"nil",   "boolean",  "userdata", "number", "string",
                                      "table", "function", "userdata", "thread"};
  if (t == VM_TNONE) return "no value";
  if (t < 0 || t > 8) return "?";
  return names[t];
}

int VmIsCFunction(VmState* L, int idx) {
  const VmValue* o = Acceptable(L, idx);
  return ttisfunction(o) && clvalue(o)->isC;
}

int VmIsNumber(VmState* L, int idx) {
  VmValue n;
  const VmValue* o = Index2Adr(L, idx);
  // The conversion result goes to the local n, so a numeric string in the slot stays a string.
  return o != nullptr && VmValueToNumber(o, &n) != nullptr;
}

int VmIsString(VmState* L, int idx) {
  int t = VmType(L, idx);
  return t == VM_TSTRING || t == VM_TNUMBER;
}

int VmIsUserdata(VmState* L, int idx) {
  int t = VmType(L, idx);
  return t == VM_TUSERDATA || t == VM_TLIGHTUSERDATA;
}

int VmRawEqual(VmState* L, int i1, int i2) {
  const VmValue* a = Index2Adr(L, i1);
  const VmValue* b = Index2Adr(L, i2);
  return a && b && VmRawEqualValues(a, b);
}

int VmEqual(VmState* L, int i1, int i2) {
  const VmValue* a = Index2Adr(L, i1);
  const VmValue* b = Index2Adr(L, i2);
  // Values of different types are unequal without any conversion, so the number 1 and the string
  // "1" differ. A missing value equals nothing, not even another missing one.
  if (!a || !b || a->tt != b->tt) return 0;
  return VmEqualValues(L, a, b);
}

int VmLessThan(VmState* L, int i1, int i2, int collate) {
  const VmValue* a = Index2Adr(L, i1);
  const VmValue* b = Index2Adr(L, i2);
  // A missing value gives 0 in either order, so a 0 does not prove that the second value is less
  // or equal.
  if (!a || !b) return 0;
  return VmLessThanValues(L, a, b, collate);
}

// ---- readers ---------------------------------------------------------------

double VmToNumber(VmState* L, int idx) {
  VmValue n;
  const VmValue* o = VmValueToNumber(Acceptable(L, idx), &n);
  // 0 is also the answer for a value that cannot be converted; VmIsNumber tells the two apart.
  return o ? o->v.n : 0;
}

double VmCheckNumberSlow(VmState* L, int arg);

// The common case (a number argument) without the conversions.
double VmCheckNumber(VmState* L, int arg) {
  if (const VmValue* o = VmArgIfType(L, arg, VM_TNUMBER)) return o->v.n;
  return VmCheckNumberSlow(L, arg);
}

int VmToBoolean(VmState* L, int idx) {
  const VmValue* o = Acceptable(L, idx);
  // The number 0 and the empty string count as true; a missing value reads as nil and so as false.
  return !(o->tt == VM_TNIL || (o->tt == VM_TBOOLEAN && o->v.b == 0));
}

const char* VmToLString(VmState* L, int idx, std::size_t* len) {
  VmValue* o = Index2Adr(L, idx);
  if (o == nullptr || (o->tt != VM_TSTRING && o->tt != VM_TNUMBER && o->tt != VM_TNIL)) {
    if (len) *len = 0;
    return nullptr;
  }
  if (o->tt != VM_TSTRING) {
    // The conversion makes a new string, so the collector gets its turn first. The slot itself
    // then changes type: do not use this on a key kept for VmNext, which would no longer match its
    // table entry.
    VmCheckGc(L);
    o = Index2Adr(L, idx);  // the collection may have moved the stack
    VmValueToString(L, o);
  }
  if (len) *len = tsvalue(o)->len;
  return svalue(o);
}

const char* VmToString(VmState* L, int idx) { return VmToLString(L, idx, nullptr); }

std::size_t VmStrLen(VmState* L, int idx) {
  std::size_t l = 0;
  // Converts a number slot in place, as VmToLString does. 0 means either an empty string or a
  // value with no string form.
  VmToLString(L, idx, &l);
  return l;
}

VmCFunction VmToCFunction(VmState* L, int idx) {
  const VmValue* o = Acceptable(L, idx);
  return (ttisfunction(o) && clvalue(o)->isC) ? AsC(clvalue(o))->f : nullptr;
}

void* VmToUserdata(VmState* L, int idx) {
  const VmValue* o = Acceptable(L, idx);
  // Full userdata yields its data block, light userdata the stored pointer itself.
  if (o->tt == VM_TUSERDATA) return uvalue(o)->data();
  if (o->tt == VM_TLIGHTUSERDATA) return o->v.p;
  return nullptr;
}

VmState* VmToThread(VmState* L, int idx) {
  const VmValue* o = Acceptable(L, idx);
  return o->tt == VM_TTHREAD ? thvalue(o) : nullptr;
}

const void* VmToPointer(VmState* L, int idx) {
  const VmValue* o = Acceptable(L, idx);
  switch (o->tt) {
    case VM_TTABLE:
    case VM_TFUNCTION:
    case VM_TTHREAD:
    // Gives the object's own address, good for comparing identity; for full userdata use
    // VmToUserdata to reach the data block.
    case VM_TUSERDATA: return o->v.gc;
    case VM_TLIGHTUSERDATA: return o->v.p;
    default: return nullptr;
  }
}

// ---- pushers ---------------------------------------------------------------

void VmPushNil(VmState* L) {
  setnilvalue(L->top);
  IncrTop(L);
}

void VmPushNumber(VmState* L, double n) {
  setnvalue(L->top, n);
  IncrTop(L);
}

void VmPushLString(VmState* L, const char* s, std::size_t len) {
  // Collect before creating the string: until it is on the stack nothing refers to it. The bytes
  // at s must survive this collection, so if they belong to a script string, keep that string
  // reachable.
  VmCheckGc(L);
  setsvalue(L->top, VmNewString(L, s, len));
  IncrTop(L);
}

void VmPushString(VmState* L, const char* s) {
  if (s == nullptr)
    VmPushNil(L);
  else
    VmPushLString(L, s, std::strlen(s));
}

void VmPushStringNoGc(VmState* L, const char* s) {
  if (s == nullptr) return VmPushNil(L);
  setsvalue(L->top, VmNewString(L, s, std::strlen(s)));
  IncrTop(L);
}

const char* VmPushFormatted(VmState* L, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // n counts the pieces pushed so far, starting with an empty string; each directive adds two, the
  // literal text before it and its value. For "a%db" with 5 the stack gets "", "a", "5", "b": n is
  // 3, four values are joined and three dropped. Nine directives already take 20 slots, all that
  // VM_MINSTACK grants.
  int n = 1;
  VmPushString(L, "");
  for (;;) {
    const char* e = std::strchr(fmt, '%');
    if (e == nullptr) break;
    VmPushLString(L, fmt, static_cast<std::size_t>(e - fmt));
    switch (e[1]) {
      case 's': VmPushString(L, va_arg(ap, const char*)); break;
      case 'c': {
        char buff[2] = {static_cast<char>(va_arg(ap, int)), 0};
        // The explicit length keeps a character code of 0 as a one-byte string.
        VmPushLString(L, buff, 1);
        break;
      }
      case 'd':
        setnvalue(L->top, va_arg(ap, int));
        IncrTop(L);
        VmValueToString(L, L->top - 1);
        break;
      case 'f':
        setnvalue(L->top, va_arg(ap, double));
        IncrTop(L);
        VmValueToString(L, L->top - 1);
        break;
      case '%': VmPushLString(L, "%", 1); break;
      // An unknown directive is copied as it stands, percent sign included, and takes no argument.
      default: {
        char buff[3] = {'%', e[1], 0};
        VmPushLString(L, buff, 2);
        break;
      }
    }
    n += 2;
    fmt = e + 2;
  }
  va_end(ap);
  VmPushString(L, fmt);
  // The last argument is the top value's position counted from base. The result lands in the
  // lowest joined slot, which dropping n values makes the new top.
  VmConcatValues(L, n + 1, static_cast<int>(L->top - L->base) - 1);
  L->top -= n;
  return svalue(L->top - 1);
}

void VmPushCClosure(VmState* L, VmCFunction fn, int n) {
  ApiCheckNelems(L, n);
  if (n < 0 || n > 255 || n > L->top - L->base) return;
  // Runs while the upvalues are still counted on the stack and before the closure exists, so the
  // collector can see all that matters.
  VmCheckGc(L);
  VmClosure* cl = VmNewNativeClosure(L, n);
  AsC(cl)->f = fn;
  cl->env = L->gt;
  // The values stay in their slots after the pop and are copied from above the new top, so nothing
  // may push or collect before the copy ends. The first value pushed becomes upvalue 1.
  L->top -= n;
  while (n--) setobj(&AsC(cl)->upvalue[n], L->top + n);
  setclvalue(L->top, cl);
  IncrTop(L);
}

void VmPushBoolean(VmState* L, int b) {
  setbvalue(L->top, b != 0);
  IncrTop(L);
}

void VmPushLightUserdata(VmState* L, void* p) {
  setpvalue(L->top, p);
  IncrTop(L);
}

void VmNewTableSized(VmState* L, int narray, int lnhash) {
  // lnhash is a base-2 logarithm: 3 asks for 8 hash slots, not 3.
  VmCheckGc(L);
  sethvalue(L->top, VmNewTableObject(L, narray, lnhash));
  IncrTop(L);
}

void VmNewTable(VmState* L) { VmNewTableSized(L, 0, 0); }

void VmNewTableNoGc(VmState* L) {
  sethvalue(L->top, VmNewTableObject(L, 0, 0));
  IncrTop(L);
}

void* VmNewUserdata(VmState* L, std::size_t size) {
  VmCheckGc(L);
  VmUserdata* u = VmNewUserdataObject(L, size);
  setgcvalue(L->top, u, VM_TUSERDATA);
  IncrTop(L);
  // The new stack slot is the only reference at first; keep the userdata reachable for as long as
  // the block is in use.
  return u->data();
}

VmState* VmNewThread(VmState* L) {
  VmCheckGc(L);
  VmState* L1 = VmNewThreadState(L);
  setgcvalue(L->top, L1, VM_TTHREAD);
  IncrTop(L);
  return L1;
}

// ---- tables ----------------------------------------------------------------

static VmTable* CheckTableAt(VmState* L, const VmValue* t) {
  // Returns nullptr only when ApiCheck stays quiet during an error, so callers must still leave
  // the stack at its usual height.
  if (!ttistable(t)) {
    ApiCheck(L, false);
    return nullptr;
  }
  return hvalue(t);
}

void VmGetTable(VmState* L, int idx) {
  const VmValue* t = Valid(L, idx);
  ApiCheckNelems(L, 1);
  // The value overwrites the key, so the height does not change. The index is resolved with the
  // key already pushed: a table just below it is -2.
  setobj(L->top - 1, VmGetTableValue(L, t, L->top - 1, 0));
}

void VmRawGet(VmState* L, int idx) {
  VmTable* h = CheckTableAt(L, Valid(L, idx));
  ApiCheckNelems(L, 1);
  if (!h) return;
  setobj(L->top - 1, VmTableGet(h, L->top - 1));
}

void VmRawGetI(VmState* L, int idx, int n) {
  VmTable* h = CheckTableAt(L, Valid(L, idx));
  if (!h) return VmPushNil(L);
  setobj(L->top, VmTableGetIntFast(h, n));
  IncrTop(L);
}

void VmSetTable(VmState* L, int idx) {
  ApiCheckNelems(L, 2);
  const VmValue* t = Valid(L, idx);
  // A local copy, so that the table operand does not hang on a slot address if the stack moves
  // during the assignment.
  VmValue tcopy = *t;
  VmSetTableValue(L, &tcopy, L->top - 2, L->top - 1);
  L->top -= 2;
}

void VmRawSet(VmState* L, int idx) {
  ApiCheckNelems(L, 2);
  VmTable* h = CheckTableAt(L, Valid(L, idx));
  // VmTableSet hands back the slot for the key and the value is copied into it. Key and value are
  // dropped even without a table, to keep the caller's stack balanced.
  if (h) setobj(VmTableSet(L, h, L->top - 2), L->top - 1);
  L->top -= 2;
}

void VmRawSetI(VmState* L, int idx, int n) {
  ApiCheckNelems(L, 1);
  VmTable* h = CheckTableAt(L, Valid(L, idx));
  if (h) setobj(VmTableSetInt(L, h, n), L->top - 1);
  L->top--;
}

int VmGetMetatable(VmState* L, int idx) {
  const VmValue* o = Acceptable(L, idx);
  VmTable* mt = nullptr;
  if (o->tt == VM_TTABLE)
    mt = hvalue(o)->metatable;
  else if (o->tt == VM_TUSERDATA)
    mt = uvalue(o)->metatable;
  // The shared defaultMeta stands for "no metatable" and is never shown to callers; in that case
  // nothing is pushed.
  if (mt == nullptr || mt == hvalue(&L->g->defaultMeta)) return 0;
  sethvalue(L->top, mt);
  IncrTop(L);
  return 1;
}

int VmSetMetatable(VmState* L, int idx) {
  ApiCheckNelems(L, 1);
  VmValue* obj = Valid(L, idx);
  const VmValue* mt = L->top - 1;
  VmTable* m;
  // Nil puts the shared default back instead of a null pointer, which VmGetMetatable then reports
  // as no metatable.
  if (ttisnil(mt))
    m = hvalue(&L->g->defaultMeta);
  else if (ttistable(mt))
    m = hvalue(mt);
  else {
    ApiCheck(L, false);
    L->top--;
    return 0;
  }
  int res = 1;
  if (obj->tt == VM_TTABLE)
    hvalue(obj)->metatable = m;
  else if (obj->tt == VM_TUSERDATA)
    uvalue(obj)->metatable = m;
  else
    res = 0;
  // The metatable is popped even when the value's type cannot carry one and the result is 0.
  L->top--;
  return res;
}

void VmGetFenv(VmState* L, int idx) {
  const VmValue* o = Acceptable(L, idx);
  // Only script functions report their own environment; native closures and other values give the
  // thread's globals.
  if (ttisfunction(o) && !clvalue(o)->isC)
    setobj(L->top, &clvalue(o)->env);
  else
    setobj(L->top, &L->gt);
  IncrTop(L);
}

int VmSetFenv(VmState* L, int idx) {
  ApiCheckNelems(L, 1);
  VmValue* o = Valid(L, idx);
  int res = 0;
  if (!ttistable(L->top - 1))
    ApiCheck(L, false);
  else if (ttisfunction(o) && !clvalue(o)->isC) {
    clvalue(o)->env = *(L->top - 1);
    res = 1;
  }
  L->top--;
  return res;
}

int VmNext(VmState* L, int idx) {
  VmTable* h = CheckTableAt(L, Valid(L, idx));
  ApiCheckNelems(L, 1);
  if (!h) return 0;
  // The next key replaces the old one and its value goes above it, which needs one extra slot. At
  // the end the key is popped instead, so a finished loop leaves nothing behind; between steps the
  // caller drops the value and keeps the key.
  VmCheckStackRoom(L, 1);
  int more = VmTableNext(L, h, L->top - 1);
  if (more)
    IncrTop(L);
  else
    L->top--;
  return more;
}

void VmConcat(VmState* L, int n) {
  ApiCheckNelems(L, n);
  if (n >= 2) {
    VmCheckGc(L);
    VmConcatValues(L, n, static_cast<int>(L->top - L->base) - 1);
    // n values become one: joining 3 lowers the top by 2.
    L->top -= (n - 1);
  } else if (n == 0) {
    setsvalue(L->top, VmNewString(L, "", 0));
    IncrTop(L);
  }
  // n == 1 leaves the value as it is.
}

// ---- upvalues --------------------------------------------------------------

static VmCClosure* RunningNative(VmState* L) {
  if (L->ci == L->base_ci) return nullptr;
  const VmValue* fn = L->base - 1;
  return ttisfunction(fn) && clvalue(fn)->isC ? AsC(clvalue(fn)) : nullptr;
}

int VmUpvalueCount(VmState* L) {
  VmCClosure* func = RunningNative(L);
  // 0 means either a native closure without upvalues or no native function running.
  return func != nullptr ? func->nupvalues : 0;
}

VmCFunction VmRunningNative(VmState* L) {
  VmCClosure* func = RunningNative(L);
  return func != nullptr ? func->f : nullptr;
}

int VmPushUpvalues(VmState* L) {
  const VmValue* fn = L->base - 1;
  if (L->ci == L->base_ci || !ttisfunction(fn) || !clvalue(fn)->isC) {
    ApiCheck(L, false);
    return 0;
  }
  VmCClosure* func = AsC(clvalue(fn));
  int n = func->nupvalues;
  // This may move the stack. func points to the closure object and stays usable, while fn points
  // to a slot and must not be read again.
  VmCheckStackRoom(L, n);
  if (L->ci->top < L->top + n) L->ci->top = L->top + n;
  for (int i = 0; i < n; i++) setobj(L->top++, &func->upvalue[i]);
  return n;
}

static const char* AuxUpvalue(VmState* L, const VmValue* fi, int n, VmValue** val) {
  if (!ttisfunction(fi)) return nullptr;
  VmClosure* f = clvalue(fi);
  if (f->isC) {
    // Numbers start at 1. A NULL result means no such upvalue; an empty name means it exists but
    // has no recorded name.
    if (n > f->nupvalues) return nullptr;
    *val = &AsC(f)->upvalue[n - 1];
    return "";
  }
  VmLClosure* c = AsL(f);
  // The closure can hold more upvalues than the prototype has names for. With 3 upvalues and no
  // names, number 2 still yields its value under an empty name, and number 4 yields NULL.
  if (n > c->nupvalues || n > c->p->sizeupvalues) {
    if (n > c->nupvalues) return nullptr;
    *val = c->upvals[n - 1]->v;
    return "";
  }
  *val = c->upvals[n - 1]->v;
  (void)L;
  return c->p->upvalues[n - 1]->data();
}

const char* VmGetUpvalue(VmState* L, int funcindex, int n) {
  VmValue* val = nullptr;
  const char* name = AuxUpvalue(L, Acceptable(L, funcindex), n, &val);
  if (name) {
    setobj(L->top, val);
    IncrTop(L);
  }
  return name;
}

const char* VmSetUpvalue(VmState* L, int funcindex, int n) {
  ApiCheckNelems(L, 1);
  VmValue* val = nullptr;
  const char* name = AuxUpvalue(L, Acceptable(L, funcindex), n, &val);
  // The value is popped only on success; after a NULL result it is still on the stack for the
  // caller to drop.
  if (name) {
    L->top--;
    setobj(val, L->top);
  }
  return name;
}

// ---- registration ----------------------------------------------------------

static void LowerName(const char* name, char out[128]) {
  std::strncpy(out, name, 127);
  // strncpy adds no terminator when the name fills the space. Longer names are cut to 127 bytes,
  // so two that differ only after that share one key.
  out[127] = '\0';
  VmGetHost().toLower(out);
}

int VmRegisterFunctions(VmState* L, const char* libname, const VmCommandEntry* l, int nup) {
  bool any = false;
  for (const VmCommandEntry* r = l; r && r->name; r++)
    if (r->handler) any = true;
  // With no handler to register, this returns before touching the stack, so the caller's upvalues
  // are still there.
  if (!any) return 0;
  if (libname) {
    VmPushString(L, libname);
    VmRawGet(L, VM_GLOBALSINDEX);
    if (VmType(L, -1) == VM_TNIL) {
      VmSetTop(L, -2);
      VmNewTable(L);
      VmPushString(L, libname);
      VmPushValue(L, -2);
      VmSetTable(L, VM_GLOBALSINDEX);
    }
    // Puts the library table below the nup upvalues. Without a libname the caller must have pushed
    // the table there beforehand.
    VmInsert(L, -(nup + 1));
  }
  char name[128];
  for (; l->name; l++) {
    if (!l->handler) continue;
    LowerName(l->name, name);
    VmPushString(L, name);
    // The fixed index walks through the upvalues because every push shifts it by one: with nup =
    // 2, -3 is first upvalue 1, then upvalue 2.
    for (int i = 0; i < nup; i++) VmPushValue(L, -(nup + 1));
    VmPushCClosure(L, l->handler, nup);
    // Below the closure lie the name, the nup upvalues and the table, so with nup = 2 the table is
    // at -5.
    VmSetTable(L, -(nup + 3));
  }
  // Drops the upvalues and leaves the library table on top for the caller.
  VmSetTop(L, -(nup + 1));
  return 1;
}

// Pushes the registry's table of constants by that name, made on first use.
static void PushConstantsTable(VmState* L, const char* tname) {
  VmPushString(L, tname);
  VmRawGet(L, VM_REGISTRYINDEX);
  if (VmType(L, -1) != VM_TTABLE) {
    VmSetTop(L, -2);
    VmNewTable(L);
    VmPushString(L, tname);
    // VmRawSet consumes the name and this copy, leaving the table itself on top, as when it
    // already existed.
    VmPushValue(L, -2);
    VmRawSet(L, VM_REGISTRYINDEX);
  }
}

void VmRegisterConstants(VmState* L, const VmConstantEntry* l, int user) {
  PushConstantsTable(L, user ? "userconstants" : "constants");
  char name[128];
  for (; l && l->name; l++) {
    LowerName(l->name, name);
    VmPushString(L, name);
    // A row with both fields set becomes a string; num is read only when str is NULL. A repeated
    // name overwrites the earlier entry.
    if (l->str)
      VmPushString(L, l->str);
    else
      VmPushNumber(L, l->num);
    VmRawSet(L, -3);
  }
  VmSetTop(L, -2);
}

void VmReserveTable(VmState* L, int idx, int keys) {
  StkId t = Index2Adr(L, idx);
  ApiCheck(L, t != nullptr && ttistable(t));
  VmTableReserve(L, hvalue(t), keys);
}

void VmReserveConstants(VmState* L, int keys) {
  PushConstantsTable(L, "constants");
  VmTableReserve(L, hvalue(L->top - 1), keys);
  VmSetTop(L, -2);
}

void VmReserveStrings(VmState* L, int strings) {
  VmStringTable* tb = &L->g->strt;
  // Summed in 64 bits so that a large request cannot overflow. The size doubles until it fits: 32
  // slots with 20 used and 100 more wanted go to 64, then 128. The bound in the loop keeps the
  // last doubling within int.
  std::int64_t want = static_cast<std::int64_t>(tb->nuse) + strings;
  int size = tb->size;
  while (size < want && size <= 0x3FFFFFFE) size *= 2;
  if (size > tb->size) VmResizeStrings(L, size);
}

// ---- loading and dumping ---------------------------------------------------

namespace {
// Bundles VmLoad's arguments into the single pointer a protected call passes on. The bytes remain
// VmLoad's to release.
struct LoadS {
  const unsigned char* data;
  std::size_t size;
  const char* name;
};
void FLoad(VmState* L, void* ud) {
  auto* s = static_cast<LoadS*>(ud);
  // From here until the push nothing on the stack refers to the prototype or the closure, so do
  // not add a collecting step in between.
  VmProto* f = VmUndump(L, s->data, s->size, s->name);
  VmClosure* cl = VmNewScriptClosure(L, f->nups, &L->gt);
  AsL(cl)->p = f;
  // A main function may declare upvalues; give it closed ones holding nil so
  // GETUPVAL and SETUPVAL stay inside the closure.
  for (int i = 0; i < f->nups; i++) {
    auto* uv = static_cast<VmUpvalue*>(VmRealloc(L, nullptr, 0, sizeof(VmUpvalue)));
    setnilvalue(&uv->value);
    // Pointing v at the upvalue's own value is what makes it closed; it is set before the object
    // is linked, so the collector never meets a half-filled one.
    uv->v = &uv->value;
    VmLinkObject(L, uv, VM_TUPVALUE);
    AsL(cl)->upvals[i] = uv;
  }
  VmCheckStackRoom(L, 1);
  setclvalue(L->top, cl);
  L->top++;
}
}  // namespace

int VmLoad(VmState* L, VmReader reader, void* data, const char* chunkname) {
  // The whole stream is gathered first, so every count in the chunk can be
  // checked against the bytes that are really there.
  std::size_t size = 0;
  const char* block = reader(nullptr, data, &size);
  if (block == nullptr) size = 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(block);
  char* joined = nullptr;
  std::size_t total = size;
  std::size_t cap = 0;
  if (size > 0) {
    std::size_t more = 0;
    // The first block is used in place when it is the only one, so the reader must leave it intact
    // through this second call. Later blocks are copied before the next read and may share a
    // buffer.
    const char* next = reader(nullptr, data, &more);
    if (next != nullptr && more > 0) {
      // Doubling keeps copies rare: blocks of 100 and 50 bytes reserve 300, and 200 more bring the
      // total to 350 and the capacity to 700.
      cap = (size + more) * 2;
      joined = static_cast<char*>(VmRealloc(nullptr, nullptr, 0, cap));
      if (joined == nullptr) return ERR_MEM;
      std::memcpy(joined, block, size);
      while (next != nullptr && more > 0) {
        if (total + more > cap) {
          std::size_t ncap = (total + more) * 2;
          char* nj = static_cast<char*>(VmRealloc(nullptr, joined, cap, ncap));
          if (nj == nullptr) {
            VmRealloc(nullptr, joined, cap, 0);
            return ERR_MEM;
          }
          joined = nj;
          cap = ncap;
        }
        std::memcpy(joined + total, next, more);
        total += more;
        next = reader(nullptr, data, &more);
      }
      bytes = reinterpret_cast<const unsigned char*>(joined);
    }
  }
  const char* name = chunkname ? chunkname : "?";
  if (*name == '=' || *name == '@')
    name++;
  else if (static_cast<unsigned char>(*name) == 0x1B)
    name = "binary string";
  LoadS s{bytes, total, name};
  // Kept as an offset, since the stack may be reallocated during the load and a saved pointer
  // would go stale.
  std::ptrdiff_t top = savestack(L, L->top);
  int status = VmRunProtectedCall(L, FLoad, &s, top, 0);
  if (status != 0) L->top = restorestack(L, top);
  // Reached on success and on failure alike, because the protected call returns errors as a status
  // instead of unwinding past this point.
  if (joined) VmRealloc(nullptr, joined, cap, 0);
  return status;
}

int VmDump(VmState* L, int idx, VmWriter writer, void* data) {
  const VmValue* o = Valid(L, idx);
  // Only script closures have a prototype to write out, so this test must come before AsL.
  if (!ttisfunction(o) || clvalue(o)->isC) return ERR_NOQZFUNC;
  return VmDumpProto(L, AsL(clvalue(o))->p, writer, data);
}

}  // namespace qz
