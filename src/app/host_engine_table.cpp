// Host table T8: the script engine's call interface for plug-ins. Slots
// whose engine call can raise (memory, metamethods, argument checks, calls)
// run it inside the border and answer a neutral value when it stopped
// there; the others lead straight to the engine.
#include "app/host_tables.h"
#include "plugins/plugin_border.h"

#include "base/object_id.h"
#include "engine/vm_object.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// The plug-in's state is the engine's own state behind another type name, so this converts
// nothing.
VmState* V(QzState* s) { return reinterpret_cast<VmState*>(s); }
// Both sides work on the same buffer memory, so the two structures need the same layout.
VmStringBuffer* B(QzStringBuffer* b) { return reinterpret_cast<VmStringBuffer*>(b); }

// Only the sizes are compared; a changed order of fields of equal size would pass, so both
// declarations must be edited together.
static_assert(sizeof(QzStringBuffer) == sizeof(VmStringBuffer));
static_assert(QZ_BUFFERSIZE == VM_BUFFERSIZE);
// Slots such as GetTable hand the plug-in's index on untranslated, so the special indexes need
// equal values on both sides.
static_assert(QZ_REGISTRYINDEX == VM_REGISTRYINDEX && QZ_GLOBALSINDEX == VM_GLOBALSINDEX);

// Runs an engine call that answers a value inside the border: `neutral`
// when the call stopped there.
template <typename R, typename F>
R Guard(QzState* s, R neutral, F&& call) {
  // The result is stored only once the call has returned, so a raise leaves the neutral value
  // standing. Its type also fixes R, which is why callers cast nullptr and 0 to the exact type
  // they need.
  R out = neutral;
  RunInBorder(V(s), [&] { out = call(); });
  return out;
}

template <typename F>
void GuardVoid(QzState* s, F&& call) {
  // The plug-in gets no result here that would tell it the call stopped.
  RunInBorder(V(s), call);
}

// An argument of this type passes the engine's check without raising: the
// common case needs no border. A positive index is looked at in place.
bool Is(QzState* s, int arg, int type) {
  // A missing argument has no value to look at in place, so VM_TNONE is left to VmType. So are the
  // indexes the quick look does not settle. The match is exact: a number is not taken for a
  // string.
  if (type != VM_TNONE && VmArgIfType(V(s), arg, type) != nullptr) return true;
  return VmType(V(s), arg) == type;
}

int GetTop(QzState* s) { return VmGetTop(V(s)); }
// A negative index counts from the top, so -2 drops one value. ToCFunction and PushUpvalues use it
// that way.
void SetTop(QzState* s, int i) { VmSetTop(V(s), i); }
void PushValue(QzState* s, int i) { VmPushValue(V(s), i); }
void Remove(QzState* s, int i) { VmRemove(V(s), i); }
void Insert(QzState* s, int i) { VmInsert(V(s), i); }
void Replace(QzState* s, int i) { VmReplace(V(s), i); }
int IsCFunction(QzState* s, int i) { return VmIsCFunction(V(s), i); }
int IsNumber(QzState* s, int i) { return VmIsNumber(V(s), i); }
int IsString(QzState* s, int i) { return VmIsString(V(s), i); }
int IsUserdata(QzState* s, int i) { return VmIsUserdata(V(s), i); }
int Type(QzState* s, int i) { return VmType(V(s), i); }
int Equal(QzState* s, int a, int b) {
  // Comparing can run a metamethod, which RawEqual avoids, hence the border here alone. The answer
  // 0 means unequal or stopped.
  return Guard(s, 0, [&] { return VmEqual(V(s), a, b); });
}
int RawEqual(QzState* s, int a, int b) { return VmRawEqual(V(s), a, b); }
int LessThan(QzState* s, int a, int b, int collate) {
  return Guard(s, 0, [&] { return VmLessThan(V(s), a, b, collate); });
}
double ToNumber(QzState* s, int i) { return VmToNumber(V(s), i); }
const char* ToString(QzState* s, int i) {
  // Null is also the answer when the call stopped in the border, so a plug-in has to test before
  // it reads the text.
  return Guard(s, static_cast<const char*>(nullptr), [&] { return VmToString(V(s), i); });
}
size_t StrLen(QzState* s, int i) {
  return Guard(s, static_cast<size_t>(0), [&] { return VmStrLen(V(s), i); });
}

// The plug-in function behind a closure the host made for it, found as the
// closure's last upvalue.
QzCFunction ToCFunction(QzState* s, int i) {
  VmCFunction f = VmToCFunction(V(s), i);
  // A function that is not the host's trampoline is already the answer.
  if (f == nullptr || !IsPluginCommandHandler(f)) return reinterpret_cast<QzCFunction>(f);
  int n = 0;
  // Each successful read pushes the value, so it is dropped at once; otherwise a negative index i
  // would point elsewhere in the next round. Example: with two upvalues of its own, reads 1 to 3
  // succeed, 4 gives null and n ends as 3.
  while (VmGetUpvalue(V(s), i, n + 1) != nullptr) {
    VmSetTop(V(s), -2);
    ++n;
  }
  // The loop dropped the value it found, so the last upvalue is read once more. A closure without
  // upvalues answers null.
  if (n == 0 || VmGetUpvalue(V(s), i, n) == nullptr) return nullptr;
  auto function = reinterpret_cast<QzCFunction>(VmToUserdata(V(s), -1));
  // Leaves the stack as the plug-in had it.
  VmSetTop(V(s), -2);
  return function;
}
void* ToUserdata(QzState* s, int i) { return VmToUserdata(V(s), i); }
const void* ToPointer(QzState* s, int i) { return VmToPointer(V(s), i); }
void PushNil(QzState* s) { VmPushNil(V(s)); }
void PushNumber(QzState* s, double n) { VmPushNumber(V(s), n); }
void PushLString(QzState* s, const char* bytes, size_t length) {
  GuardVoid(s, [&] { VmPushLString(V(s), bytes, length); });
}
// Kept out of line so that the common path of PushString stays small.
[[gnu::noinline]] void PushStringInBorder(QzState* s, const char* text) {
  GuardVoid(s, [&] { VmPushString(V(s), text); });
}
// Without a collection due, pushing a text only allocates: the flat border
// serves.
void PushString(QzState* s, const char* text) {
  VmState* L = V(s);
  // The quick push never collects, so it must not run once the block count has reached the
  // threshold, or garbage would go on growing. It is also skipped when the flat border cannot
  // serve this state.
  if (L->g->nblocks >= L->g->GCthreshold || !FlatBorderServes(L)) [[unlikely]]
    return PushStringInBorder(s, text);
  RunInFlatBorder(L, [&] { VmPushStringNoGc(L, text); });
}
void PushLightUserdata(QzState* s, void* p) { VmPushLightUserdata(V(s), p); }
// A plug-in's function becomes a closure of the host's trampoline, so that
// its errors never unwind through it.
void PushCClosure(QzState* s, QzCFunction f, int n) {
  // The host adds the plug-in's function as one more upvalue behind the n given. ToCFunction finds
  // it there and PushUpvalues hides it.
  GuardVoid(s, [&] { PushPluginCommand(V(s), f, n); });
}
void GetTable(QzState* s, int i) {
  // An ordinary read may run a metamethod and needs the border; the raw reads below run none and
  // go straight through.
  GuardVoid(s, [&] { VmGetTable(V(s), i); });
}
void RawGet(QzState* s, int i) { VmRawGet(V(s), i); }
void RawGetI(QzState* s, int i, int n) { VmRawGetI(V(s), i, n); }
void NewTable(QzState* s) {
  GuardVoid(s, [&] { VmNewTable(V(s)); });
}
void GetFenv(QzState* s, int i) { VmGetFenv(V(s), i); }
void SetTable(QzState* s, int i) {
  GuardVoid(s, [&] { VmSetTable(V(s), i); });
}
void RawSet(QzState* s, int i) {
  // Guarded although it is raw: storing a new key can make the table grow, and that needs memory.
  GuardVoid(s, [&] { VmRawSet(V(s), i); });
}
void RawSetI(QzState* s, int i, int n) {
  GuardVoid(s, [&] { VmRawSetI(V(s), i, n); });
}
int SetFenv(QzState* s, int i) {
  return Guard(s, 0, [&] { return VmSetFenv(V(s), i); });
}
// An error the plug-in's protected call caught is handled: the next error
// records its own line and command.
int PCall(QzState* s, int nargs, int nresults, int errFunc) {
  // An error in the called function is caught by VmPCall and comes back as a nonzero status; the
  // border is there for what gets past it.
  int status = Guard(s, 0, [&] { return VmPCall(V(s), nargs, nresults, errFunc); });
  // Cleared only after a caught error, so a successful call leaves a context recorded earlier
  // alone.
  if (status != 0) ClearErrorContext();
  return status;
}
int Next(QzState* s, int i) {
  // A stopped call answers 0 like the end of the table, so a loop over it ends in both cases.
  return Guard(s, 0, [&] { return VmNext(V(s), i); });
}
void Concat(QzState* s, int n) {
  GuardVoid(s, [&] { VmConcat(V(s), n); });
}
// The host's own last upvalue of a plug-in command stays hidden.
int PushUpvalues(QzState* s) {
  return Guard(s, 0, [&] {
    // The host's upvalue is the last and therefore lies on top. Example: a command with two
    // upvalues of its own gets three pushed, the top one is dropped and 2 is answered.
    int n = VmPushUpvalues(V(s));
    if (n > 0 && RunningPluginCommand(V(s))) {
      VmSetTop(V(s), -2);
      --n;
    }
    return n;
  });
}
const char* GetUpvalue(QzState* s, int f, int n) {
  return Guard(s, static_cast<const char*>(nullptr), [&] { return VmGetUpvalue(V(s), f, n); });
}
const char* SetUpvalue(QzState* s, int f, int n) {
  return Guard(s, static_cast<const char*>(nullptr), [&] { return VmSetUpvalue(V(s), f, n); });
}
void* NewUserdata(QzState* s, size_t size) {
  // Null means that the block could not be made, so the plug-in must test before it writes into
  // it.
  return Guard(s, static_cast<void*>(nullptr), [&] { return VmNewUserdata(V(s), size); });
}
int SetMetatable(QzState* s, int i) {
  return Guard(s, 0, [&] { return VmSetMetatable(V(s), i); });
}
int GetMetatable(QzState* s, int i) { return VmGetMetatable(V(s), i); }
void RaiseError(QzState* s, int code) {
  // The raise stops in the border and the slot returns like any other, so plug-in code after this
  // call still runs and has to return by itself.
  GuardVoid(s, [&] { VmRaiseError(V(s), code); });
}
const char* CheckString(QzState* s, int arg, size_t* length) {
  // A real string cannot fail the check and skips the border. Anything else takes the slower way,
  // where the engine converts or raises.
  if (Is(s, arg, VM_TSTRING)) return VmCheckString(V(s), arg, length);
  // Set beforehand, because a raise leaves the engine no chance to write the length.
  if (length != nullptr) *length = 0;
  return Guard(s, static_cast<const char*>(nullptr), [&] { return VmCheckString(V(s), arg, length); });
}
const char* OptString(QzState* s, int arg, const char* def, size_t* length) {
  // A missing argument cannot raise either, since the default is used. Every other type goes
  // through the border.
  if (Is(s, arg, VM_TSTRING) || Is(s, arg, VM_TNONE)) return VmOptString(V(s), arg, def, length);
  if (length != nullptr) *length = 0;
  return Guard(s, static_cast<const char*>(nullptr), [&] { return VmOptString(V(s), arg, def, length); });
}
double CheckNumber(QzState* s, int arg) {
  // The number is read straight from the argument, with neither a border nor a second check. A
  // value of another type is left to the engine's own check.
  if (const VmValue* o = VmArgIfType(V(s), arg, VM_TNUMBER)) return o->v.n;
  return Guard(s, 0.0, [&] { return VmCheckNumber(V(s), arg); });
}
double OptNumber(QzState* s, int arg, double def) {
  if (Is(s, arg, VM_TNUMBER) || Is(s, arg, VM_TNONE)) return VmOptNumber(V(s), arg, def);
  return Guard(s, 0.0, [&] { return VmOptNumber(V(s), arg, def); });
}
int CheckInt(QzState* s, int arg) {
  if (Is(s, arg, VM_TNUMBER)) return VmCheckInt(V(s), arg);
  return Guard(s, 0, [&] { return VmCheckInt(V(s), arg); });
}
int OptInt(QzState* s, int arg, int def) {
  if (Is(s, arg, VM_TNUMBER) || Is(s, arg, VM_TNONE)) return VmOptInt(V(s), arg, def);
  return Guard(s, 0, [&] { return VmOptInt(V(s), arg, def); });
}
void CheckTable(QzState* s, int arg) {
  if (Is(s, arg, VM_TTABLE)) return;
  GuardVoid(s, [&] { VmCheckTable(V(s), arg); });
}
void CheckFunction(QzState* s, int arg) {
  if (Is(s, arg, VM_TFUNCTION)) return;
  GuardVoid(s, [&] { VmCheckFunction(V(s), arg); });
}
void CheckType(QzState* s, int arg, int type) {
  // VM_TNONE never takes the shortcut: a missing argument would match it, and that case is left to
  // the engine's own check.
  if (type != VM_TNONE && Is(s, arg, type)) return;
  GuardVoid(s, [&] { VmCheckType(V(s), arg, type); });
}
int Ref(QzState* s, int t) {
  // A stopped call answers -1 here, where the other guarded integer slots answer 0.
  return Guard(s, -1, [&] { return VmRef(V(s), t); });
}
void Unref(QzState* s, int t, int ref) {
  GuardVoid(s, [&] { VmUnref(V(s), t, ref); });
}
void GetObjectIDArgSlot(QzState* s, int arg, QzObjectIDArg* out) {
  if (out == nullptr) return;
  // Cleared first, so a stopped call leaves number 0 and a null pointer. The ID is read into a
  // local and copied only when complete.
  out->number = 0;
  out->pointer = nullptr;
  GuardVoid(s, [&] {
    ObjectID id{};
    GetObjectIDArg(&id, V(s), arg);
    out->number = id.number;
    out->pointer = id.pointer;
  });
}
int NewMetatable(QzState* s, const char* name) {
  return Guard(s, 0, [&] { return VmNewMetatable(V(s), name); });
}
void GetNamedMetatable(QzState* s, const char* name) {
  GuardVoid(s, [&] { VmGetNamedMetatable(V(s), name); });
}
void* TestUserdata(QzState* s, int i, const char* name) {
  // Null covers both a value that does not match and a call that stopped.
  return Guard(s, static_cast<void*>(nullptr), [&] { return VmTestUserdata(V(s), i, name); });
}
// Has to come first for every buffer: the other buffer slots receive no state and take it from the
// buffer to enter the border.
void BufferInit(QzState* s, QzStringBuffer* b) { VmBufferInit(V(s), B(b)); }
char* BufferPrepare(QzStringBuffer* b) {
  // Null when the call stopped, so the pointer must be tested before text is written through it.
  return Guard(b->state, static_cast<char*>(nullptr), [&] { return VmBufferPrepare(B(b)); });
}
void BufferAddLString(QzStringBuffer* b, const char* bytes, size_t n) {
  GuardVoid(b->state, [&] { VmBufferAddLString(B(b), bytes, n); });
}
void BufferAddString(QzStringBuffer* b, const char* text) {
  GuardVoid(b->state, [&] { VmBufferAddString(B(b), text); });
}
void BufferAddValue(QzStringBuffer* b) {
  GuardVoid(b->state, [&] { VmBufferAddValue(B(b)); });
}
void BufferPushResult(QzStringBuffer* b) {
  GuardVoid(b->state, [&] { VmBufferPushResult(B(b)); });
}
int FindStringInList(const char* text, const char* const* list) { return VmFindStringInList(text, list); }
int CheckStack(QzState* s, int n) {
  // The answer 0 means no room, whether the engine said so or the call stopped.
  return Guard(s, 0, [&] { return VmCheckStack(V(s), n); });
}
const char* GetFileNameArgSlot(QzState* s, int arg) {
  return Guard(s, static_cast<const char*>(nullptr), [&] { return GetFileNameArg(V(s), arg, 0, nullptr); });
}
void GetNumberOrNilArgSlot(QzState* s, int arg, QzNumberOrNilArg* out) {
  if (out == nullptr) return;
  // A stopped call leaves value 0 with isNil 0, so it looks like the number 0 and not like nil.
  out->value = 0;
  out->isNil = 0;
  GuardVoid(s, [&] {
    NumberOrNil value = GetNumberOrNilArg(V(s), arg);
    out->value = value.value;
    out->isNil = value.nil;
  });
}
void PushBoolean(QzState* s, int v) { VmPushBoolean(V(s), v); }
int ToBoolean(QzState* s, int i) { return VmToBoolean(V(s), i); }
void NewTableSized(QzState* s, int a, int h) {
  GuardVoid(s, [&] { VmNewTableSized(V(s), a, h); });
}
const char* TypeName(QzState* s, int t) { return VmTypeName(V(s), t); }
int Call(QzState* s, int nargs, int nresults) {
  // Unlike PCall this catches nothing for the plug-in: an error in the called function ends in the
  // border, the answer is 0 and the error context is not cleared here.
  return Guard(s, 0, [&] { return VmCall(V(s), nargs, nresults); });
}
int GetGcThreshold(QzState* s) { return VmGetGcThreshold(V(s)); }
int GetGcCount(QzState* s) { return VmGetGcCount(V(s)); }
void SetGcThreshold(QzState* s, int kb) {
  // The threshold also decides when PushString leaves its quick path, as that compares the block
  // count with it.
  GuardVoid(s, [&] { VmSetGcThreshold(V(s), kb); });
}

}  // namespace

// Filled by position, so the order must follow the members of QzEngineTable. There are no casts
// here, so the compiler rejects an entry with a wrong signature. It cannot notice two entries of
// the same signature changing places, such as IsNumber and IsString.
const QzEngineTable kEngineTable = {
    GetTop,
    SetTop,
    PushValue,
    Remove,
    Insert,
    Replace,
    IsCFunction,
    IsNumber,
    IsString,
    IsUserdata,
    Type,
    Equal,
    RawEqual,
    LessThan,
    ToNumber,
    ToString,
    StrLen,
    ToCFunction,
    ToUserdata,
    ToPointer,
    PushNil,
    PushNumber,
    PushLString,
    PushString,
    PushLightUserdata,
    PushCClosure,
    GetTable,
    RawGet,
    RawGetI,
    NewTable,
    GetFenv,
    SetTable,
    RawSet,
    RawSetI,
    SetFenv,
    PCall,
    Next,
    Concat,
    PushUpvalues,
    GetUpvalue,
    SetUpvalue,
    NewUserdata,
    SetMetatable,
    GetMetatable,
    RaiseError,
    CheckString,
    OptString,
    CheckNumber,
    OptNumber,
    CheckInt,
    OptInt,
    CheckTable,
    CheckFunction,
    CheckType,
    Ref,
    Unref,
    GetObjectIDArgSlot,
    NewMetatable,
    GetNamedMetatable,
    TestUserdata,
    BufferInit,
    BufferPrepare,
    BufferAddLString,
    BufferAddString,
    BufferAddValue,
    BufferPushResult,
    FindStringInList,
    CheckStack,
    GetFileNameArgSlot,
    GetNumberOrNilArgSlot,
    PushBoolean,
    ToBoolean,
    NewTableSized,
    TypeName,
    Call,
    GetGcThreshold,
    GetGcCount,
    SetGcThreshold,
};

}  // namespace qz
