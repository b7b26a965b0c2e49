// Creating and closing a machine, coroutine states, the host record with its
// defaults, the engine flags and metamethod look-up.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/vm_object.h"
#include "base/memory.h"

namespace qz {

// ---- host record -----------------------------------------------------------

namespace {

// VmThrow does not come back, so no int is returned: without a host, a command error unwinds to
// the nearest protected call.
int DefaultHandleCommandError(VmState* L, int code) { VmThrow(L, code); }
void DefaultFindErrorContext(VmState*) {}
void DefaultSetErrorLine(int) {}
void DefaultSetErrorDetail(const char*) {}
void DefaultSetErrorArgIndex(int) {}
int DefaultCanUseErrorHandler(VmState*) { return 0; }
int DefaultRaiseScriptError(VmState*, int code) { return code; }
// Lowers in place and touches only ASCII letters, so the result does not depend on the C locale
// and bytes above 127 stay as they are.
void DefaultToLower(char* s) {
  for (; *s; s++)
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s - 'A' + 'a');
}
// Both sides are folded to lower case before the subtraction, so "Ab" against "aC" gives 98 - 99 =
// -1. The unsigned casts make bytes above 127 sort after ASCII.
int DefaultCaseCompare(const char* a, const char* b) {
  for (;; a++, b++) {
    int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca += 32;
    if (cb >= 'A' && cb <= 'Z') cb += 32;
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}
int DefaultCollate(const char* a, const char* b) { return std::strcmp(a, b); }
void DefaultPrint(const char* text, int flush) {
  std::fputs(text, stdout);
  if (flush) std::fflush(stdout);
}

// The initialisers are positional and must follow the field order of VmHost. The null entries are
// optional hooks without a default; they stay null until a host supplies them.
const VmHost kDefaultHost = {
    DefaultHandleCommandError,
    DefaultFindErrorContext,
    DefaultSetErrorLine,
    DefaultSetErrorDetail,
    DefaultSetErrorArgIndex,
    DefaultCanUseErrorHandler,
    DefaultRaiseScriptError,
    nullptr,
    nullptr,
    nullptr,
    DefaultToLower,
    DefaultCaseCompare,
    DefaultCollate,
    DefaultPrint,
    nullptr,
};

// Stands in when no quit word is set, so the flag pointer can be read without a null test.
std::atomic<std::uint32_t> g_quitWord{0};

}  // namespace

namespace vm_detail {
VmHost g_host = kDefaultHost;
VmEngineFlags g_flags{0, 0, 0, 0, &g_quitWord};
}  // namespace vm_detail
using vm_detail::g_flags;
using vm_detail::g_host;

// Starts again from the defaults, so nothing of an earlier host survives, and a null host simply
// restores them. The slots are copied: the record may go away afterwards, the functions may not.
void VmSetHost(const VmHost* host) {
  g_host = kDefaultHost;
  if (host == nullptr) return;
#define QZ_TAKE(slot) \
  if (host->slot) g_host.slot = host->slot
  QZ_TAKE(handleCommandError);
  QZ_TAKE(findErrorContext);
  QZ_TAKE(setErrorLine);
  QZ_TAKE(setErrorDetail);
  QZ_TAKE(setErrorArgIndex);
  QZ_TAKE(canUseErrorHandler);
  QZ_TAKE(raiseScriptError);
  QZ_TAKE(beforeCommand);
  QZ_TAKE(commandHook);
  QZ_TAKE(errorHook);
  QZ_TAKE(toLower);
  QZ_TAKE(caseCompare);
  QZ_TAKE(collate);
  QZ_TAKE(print);
  QZ_TAKE(noteErrorAsValue);
#undef QZ_TAKE
}

// Only the pointer is kept, so the word must outlive its use here; null goes back to the private
// word.
void VmSetQuitFlagWord(std::atomic<std::uint32_t>* word) { g_flags.quit = word ? word : &g_quitWord; }
void VmSetLineHookGate(VmHook hook, const std::atomic<int>* pending, int stride) {
  // Without a gate the word stays readable: a gated loop running inside a
  // native call that removed the gate reads it once more before it notices.
  static const std::atomic<int> kNothingPending{0};
  // The three arguments are valid only together: one bad value turns the whole gate off, so a hook
  // is never stored with a stride below 1.
  if (hook == nullptr || pending == nullptr || stride < 1) {
    hook = nullptr;
    pending = &kNothingPending;
    stride = 0;
  }
  g_flags.lineGateHook = hook;
  g_flags.lineGateWord = pending;
  g_flags.lineGateStride = stride;
  g_flags.lineGateCount = stride;
}

// ---- metamethods -----------------------------------------------------------

static const char* const kEventNames[TM_N] = {"__index", "__newindex", "__gc",  "__mode",   "__eq",  "__add",
                                              "__sub",   "__mul",      "__div", "__divint", "__mod", "__lsh",
                                              "__rsh",   "__or",       "__and", "__xor",    "__pow", "__unm",
                                              "__not",   "__lt",       "__le",  "__concat", "__call"};

// A miss on an event up to TM_EQ is remembered as a bit in the flags byte; later events would not
// fit and are looked up each time. The bit holds only until the name is added to the table.
const VmValue* VmGetTm(VmTable* events, TMS event, VmString* ename) {
  const VmValue* tm = VmTableGetStr(events, ename);
  if (ttisnil(tm)) {
    if (event <= TM_EQ) events->flags |= static_cast<std::uint8_t>(1u << event);
    return nullptr;
  }
  return tm;
}

// Unlike VmGetTm this returns a nil value, not a null pointer, when there is no handler, and it
// leaves the flags alone. The metatable is used without a null test, so tables and userdata must
// have one.
const VmValue* VmGetTmByObj(VmState* L, const VmValue* o, TMS event) {
  VmTable* mt;
  switch (o->tt) {
    case VM_TTABLE: mt = hvalue(o)->metatable; break;
    case VM_TUSERDATA: mt = uvalue(o)->metatable; break;
    default: return &kNilObject;
  }
  return VmTableGetStr(mt, L->g->tmname[event]);
}

// ---- states ----------------------------------------------------------------

static void StackInit(VmState* L1, VmState* L) {
  // The memory is charged to L, while L1 receives it. Of the 45 slots, stack_last marks the 39th
  // offset, which keeps 6 in reserve above the normal limit.
  L1->stack = VmNewVector<VmValue>(L, 45);
  L1->stacksize = 45;
  for (int i = 0; i < 45; i++) setnilvalue(&L1->stack[i]);
  L1->top = L1->stack;
  L1->stack_last = L1->stack + (L1->stacksize - 6);
  L1->base_ci = VmNewVector<VmCallInfo>(L, 8);
  L1->ci = L1->base_ci;
  L1->ci->state = CI_C;
  setnilvalue(L1->top++);  // slot 0: the (absent) function of the base level
  L1->base = L1->ci->base = L1->top;
  L1->ci->top = L1->top + VM_MINSTACK;
  L1->ci->savedpc = nullptr;
  L1->ci->pc = nullptr;
  L1->ci->tailcalls = 0;
  L1->ci->gosubBase = 0;
  L1->size_ci = 8;
  L1->end_ci = L1->base_ci + L1->size_ci;
}

// Gives every pointer and size an empty value before anything is allocated, so that CloseState can
// release a machine whose construction stopped halfway.
static void PreInitState(VmState* L, VmGlobalState* g) {
  L->g = g;
  L->tt = VM_TTHREAD;
  L->marked = 0;
  L->next = nullptr;
  L->stack = nullptr;
  L->stacksize = 0;
  L->errorJmp = nullptr;
  L->hook = nullptr;
  L->hookmask = 0;
  L->hookinit = 0;
  L->lineGateArmed = 0;
  L->basehookcount = 0;
  L->allowhook = 1;
  L->hookcount = 0;
  L->openupval = nullptr;
  L->gclist = nullptr;
  L->size_ci = 0;
  L->nCcalls = 0;
  L->base_ci = L->ci = nullptr;
  L->end_ci = nullptr;
  L->errfunc = 0;
  L->gosubTop = 0;
  L->top = L->base = L->stack_last = nullptr;
  setnilvalue(&L->gt);
}

// next(table, key): the raw traversal step of generic loops.
static int NextFunction(VmState* L) {
  VmCheckTable(L, 1);
  // Pads a missing key with nil, which starts the traversal; at the end a single nil is returned
  // to stop the loop.
  VmSetTop(L, 2);
  if (VmNext(L, 1)) return 2;
  VmPushNil(L);
  return 1;
}

// Runs under VmRunProtected in VmOpen, so a failed allocation may throw from any step. Fields that
// CloseState reads are therefore set before the first step that can fail after them.
void VmStateInit(VmState* L, void*) {
  auto* g = static_cast<VmGlobalState*>(MemAlloc(sizeof(VmGlobalState), 1));
  if (g == nullptr) VmThrow(L, ERR_MEM);
  L->g = g;
  g->mainthread = L;
  g->GCthreshold = 0xFFFFFFFFu;  // no collection while the machine is built
  g->gcStress = 0;
  g->gcStressLeft = 0;
  // The two records came straight from MemAlloc, so they are entered into the count by hand.
  g->nblocks = sizeof(VmState) + sizeof(VmGlobalState);
  g->strt.size = 0;
  g->strt.nuse = 0;
  g->strt.hash = nullptr;
  setnilvalue(&g->registry);
  setnilvalue(&g->defaultMeta);
  setnilvalue(&g->nilobject);
  g->panic = [](VmState*, int, int*) { return 0; };
  g->rootgc = nullptr;
  g->rootudata = nullptr;
  g->tmudata = nullptr;
  g->buffer = nullptr;
  g->buffsize = 0;
  setnilvalue(&g->dummynode.key);
  setnilvalue(&g->dummynode.val);
  g->dummynode.next = nullptr;
  StackInit(L, L);
  // The string table has no buckets until here, so this must precede the first VmNewCString.
  VmResizeStrings(L, 32);
  // The default metatable: an empty table that is its own metatable.
  VmTable* dm = VmNewTableObject(L, 0, 0);
  sethvalue(&g->defaultMeta, dm);
  // The table was made while defaultMeta was still nil, so its own link is set by hand.
  dm->metatable = dm;
  sethvalue(&L->gt, VmNewTableObject(L, 0, 4));
  sethvalue(&g->registry, VmNewTableObject(L, 4, 4));
  for (int i = 0; i < TM_N; i++) {
    g->tmname[i] = VmNewCString(L, kEventNames[i]);
    g->tmname[i]->marked |= FIXED_BIT;
  }
  // Made in advance and fixed, so reporting exhausted memory does not need a new string.
  VmNewCString(L, "not enough memory")->marked |= FIXED_BIT;
  // Generic loops (TFORPREP) take the global "next".
  VmClosure* next = VmNewNativeClosure(L, 0);
  AsC(next)->f = NextFunction;
  next->env = L->gt;
  VmValue key, fn;
  setsvalue(&key, VmNewCString(L, "next"));
  setclvalue(&fn, next);
  setobj(VmTableSet(L, hvalue(&L->gt), &key), &fn);
  // Collection is possible from here on: a machine that took 10000 bytes to build gets a threshold
  // of 40000.
  g->GCthreshold = 4 * g->nblocks;
  if (const char* stress = std::getenv("QZ_GC_STRESS")) {
    char* end = nullptr;
    long every = std::strtol(stress, &end, 10);
    // Only a complete decimal number from 1 to 1000000000 counts, which also fits an int; "12x",
    // "0" or "-3" leaves stress mode off.
    if (end != stress && *end == '\0' && every > 0 && every <= 1000000000L)
      VmSetGcStress(L, static_cast<int>(every));
  }
}

// The global record goes after the vectors because their release still updates its block count,
// and L goes last.
static void CloseState(VmState* L) {
  VmGlobalState* g = L->g;
  if (g) {
    VmFreeAll(L);
    VmFreeVector(L, g->strt.hash, g->strt.size);
    VmRealloc(L, g->buffer, g->buffsize, 0);
  }
  // Without its global record (its allocation failed) the machine has no
  // block count to keep: the vectors are freed unaccounted.
  VmState* counted = g ? L : nullptr;
  VmFreeVector(counted, L->base_ci, L->size_ci);
  VmFreeVector(counted, L->stack, L->stacksize);
  MemFree(g);
  MemFree(L);
}

VmState* VmOpen() {
  auto* L = static_cast<VmState*>(MemAlloc(sizeof(VmState), 1));
  if (L == nullptr) return nullptr;
  PreInitState(L, nullptr);
  if (VmRunProtected(L, VmStateInit, nullptr) != 0) {
    CloseState(L);
    return nullptr;
  }
  VmFlags().errorInProgress = 0;
  return L;
}

namespace {
void CallAllGcTms(VmState* L, void*) { VmCallGcTms(L); }
}  // namespace

void VmClose(VmState* L) {
  // The caller may pass a coroutine, which is itself freed during the close, so work continues on
  // the main state.
  L = L->g->mainthread;
  VmCloseUpvalues(L, L->stack);
  // Every userdata with a finaliser becomes due; a finaliser that raises
  // does not stop the others.
  for (;;) {
    // A finaliser that raised can leave the call stack at any depth, so each round starts again
    // from the base level.
    L->ci = L->base_ci;
    L->base = L->top = L->ci->base;
    L->nCcalls = 0;
    VmGlobalState* g = L->g;
    // Move every remaining userdata with "__gc" to the due list.
    GcObject** p = &g->rootudata;
    GcObject* collected = nullptr;
    GcObject** lastcollected = &collected;
    GcObject* curr;
    while ((curr = *p) != nullptr) {
      auto* u = static_cast<VmUserdata*>(curr);
      const VmValue* tm = VM_FASTTM(L, u->metatable, TM_GC);
      // A marked userdata was already queued once and is passed over, so its finaliser is not
      // queued a second time.
      if ((curr->marked & SEPARATED_BIT) || tm == nullptr) {
        p = &curr->next;
      } else {
        curr->marked |= SEPARATED_BIT;
        *p = curr->next;
        curr->next = nullptr;
        *lastcollected = curr;
        // Appending at the tail keeps the list order: from A, B, C with "__gc" on A and C, the due
        // list gets A, C and B stays behind.
        lastcollected = &curr->next;
      }
    }
    *lastcollected = g->tmudata;
    // Entries left over from a round that raised follow the new ones. If nothing moved, collected
    // is just that old list.
    g->tmudata = collected;
    if (VmRunProtected(L, CallAllGcTms, nullptr) == 0) break;
  }
  VmFlags().errorInProgress = 0;
  CloseState(L);
}

VmPanicFunction VmSetPanic(VmState* L, VmPanicFunction panic) {
  VmPanicFunction old = L->g->panic;
  L->g->panic = panic;
  return old;
}

VmState* VmNewThreadState(VmState* L) {
  auto* L1 = static_cast<VmState*>(VmRealloc(L, nullptr, 0, sizeof(VmState)));
  PreInitState(L1, L->g);
  StackInit(L1, L);
  // Linked only once its stack is complete, so the object list never holds a half-built state.
  VmLinkObject(L, L1, VM_TTHREAD);
  setobj(&L1->gt, &L->gt);
  L1->hookmask = L->hookmask;
  L1->basehookcount = L->basehookcount;
  L1->hook = L->hook;
  // The new coroutine inherits the hook settings but begins with a full count of its own.
  L1->hookcount = L1->basehookcount;
  return L1;
}

void VmFreeThread(VmState* L, VmState* L1) {
  // Open upvalues point into this stack, so they must be closed before it is freed.
  VmCloseUpvalues(L1, L1->stack);
  VmFreeVector(L, L1->base_ci, L1->size_ci);
  VmFreeVector(L, L1->stack, L1->stacksize);
  VmRealloc(L, L1, sizeof(VmState), 0);
}

}  // namespace qz
