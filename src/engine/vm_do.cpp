// The call machinery: entering and leaving script and native functions, the
// native result protocol (error codes, error-as-value, label jumps), the call
// trace, stack and call-depth limits, and throwing and catching numbered
// errors.
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "engine/vm_border.h"
#include "engine/vm_object.h"

namespace qz {

// Both label values are plain globals rather than VmState fields, so every state in the process
// shares them.
int g_labelReturnPc = 0;
int g_labelPending = 0;

int VmGetCallReturnPc() { return g_labelReturnPc; }
void VmSetPendingLabelOffset(int offset) { g_labelPending = offset; }

// Slots held back above stack_last: with a stacksize of 100, stack_last is slot 94, and slots 94
// to 99 stay in reserve.
constexpr int EXTRA_STACK = 6;
constexpr int MAX_CALLS = 4096;

// ---- throwing and protection -----------------------------------------------

void VmThrow(VmState* L, int code) {
  VmFlags().errorInProgress = 1;
  // With no protected call active there is nowhere to unwind to: the panic callback, if set, runs
  // first, and the process exits even when it returns.
  if (L->errorJmp == nullptr) {
    if (L->g->panic) L->g->panic(L, code, &VmFlags().errorInProgress);
    std::exit(1);
  }
  L->errorJmp->status = code;
  // A plug-in error hook sees every error; no raising site is built to go on
  // afterwards, so the error unwinds whatever the hook answers.
  if (VmGetHost().errorHook) VmGetHost().errorHook(L, code);
  throw VmError{code};
}

// Runs f with a fresh jump record chained in front of the previous one, so nested protected calls
// each receive their own errors. Returns 0, or the code of the VmError that ended f.
int VmRunProtected(VmState* L, VmPFunc f, void* ud) {
  VmJumpBuffer lj{L->errorJmp, 0};
  L->errorJmp = &lj;
  try {
    f(L, ud);
  } catch (const VmError& e) {
    lj.status = e.code;
  }
  L->errorJmp = lj.previous;
  return lj.status;
}

// Puts back what the unwound frames left behind. Upvalues from oldtop up are closed first, while
// their stack slots still hold the values. L->top is not set here; VmPCall and VmCPCall do that
// themselves.
void VmRestoreAfterError(VmState* L, const VmCallState& saved, std::ptrdiff_t oldtop) {
  VmCloseUpvalues(L, restorestack(L, oldtop));
  L->nCcalls = saved.nCcalls;
  // saved.ci is a byte offset, not an index or a pointer, because the call-record array may have
  // been moved since it was saved.
  L->ci = reinterpret_cast<VmCallInfo*>(reinterpret_cast<char*>(L->base_ci) + saved.ci);
  L->base = L->ci->base;
  L->allowhook = saved.allowhook;
  L->gosubTop = saved.gosubTop;
  L->stack_last = L->stack + L->stacksize - EXTRA_STACK;
  // An overflow leaves the array larger than MAX_CALLS. It is cut back once few enough records are
  // in use, since VmGrowCallInfo would otherwise throw at the next growth.
  if (L->size_ci > MAX_CALLS && (L->ci - L->base_ci) < MAX_CALLS - 1) VmReallocCallInfo(L, MAX_CALLS);
  // The error is handled: the stack checks must work again.
  VmFlags().errorInProgress = 0;
}

int VmRunProtectedCall(VmState* L, VmPFunc func, void* u, std::ptrdiff_t oldtop, std::ptrdiff_t ef) {
  VmCallState saved = VmSaveCallState(L);
  std::ptrdiff_t old_errfunc = L->errfunc;
  L->errfunc = ef;
  int status = VmRunProtected(L, func, u);
  if (status != 0) VmRestoreAfterError(L, saved, oldtop);
  L->errfunc = old_errfunc;
  return status;
}

// ---- stack and call records ------------------------------------------------

void VmReallocStack(VmState* L, int newsize) {
  StkId oldstack = L->stack;
  int realsize = newsize;
  L->stack =
      static_cast<StkId>(VmRealloc(L, L->stack, sizeof(VmValue) * static_cast<std::size_t>(L->stacksize),
                                   sizeof(VmValue) * static_cast<std::size_t>(realsize)));
  for (int i = L->stacksize; i < realsize; i++) setnilvalue(&L->stack[i]);
  L->stacksize = realsize;
  L->stack_last = L->stack + newsize - EXTRA_STACK;
  // Move every pointer into the stack along with it.
  L->top = (L->top - oldstack) + L->stack;
  // Open upvalues point straight at stack slots and would otherwise keep pointing into the old
  // block.
  for (GcObject* up = L->openupval; up != nullptr; up = up->next) {
    auto* uv = static_cast<VmUpvalue*>(up);
    uv->v = (uv->v - oldstack) + L->stack;
  }
  for (VmCallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
    ci->top = (ci->top - oldstack) + L->stack;
    ci->base = (ci->base - oldstack) + L->stack;
  }
  L->base = L->ci->base;
}

// Doubles the stack when that covers n, and otherwise adds n and a little more: from 40 slots, n =
// 10 gives 80 and n = 50 gives 95.
void VmGrowStack(VmState* L, int n) {
  if (n <= L->stacksize)
    VmReallocStack(L, 2 * L->stacksize);
  else
    VmReallocStack(L, L->stacksize + n + 5);
}

void VmReallocCallInfo(VmState* L, int newsize) {
  VmCallInfo* oldci = L->base_ci;
  L->base_ci = static_cast<VmCallInfo*>(VmRealloc(L, L->base_ci, sizeof(VmCallInfo) * L->size_ci,
                                                  sizeof(VmCallInfo) * static_cast<std::size_t>(newsize)));
  L->size_ci = static_cast<std::uint16_t>(newsize);
  L->ci = (L->ci - oldci) + L->base_ci;
  L->end_ci = L->base_ci + L->size_ci;
}

// The limit is enforced in two stages. Growing from 4096 to 8192 records succeeds and then raises
// ERR_STACK, which leaves spare records for handling the error; filling those too throws at once,
// without growing further.
void VmGrowCallInfo(VmState* L, int newsize) {
  if (L->size_ci > MAX_CALLS) VmThrow(L, ERR_STACK);
  VmReallocCallInfo(L, newsize);
  if (L->size_ci > MAX_CALLS) VmRaiseError(L, ERR_STACK);
}

// Inline for the calls made here, which are most of them.
static inline VmCallInfo* NextCallInfo(VmState* L) {
  if (L->ci + 1 == L->end_ci) [[unlikely]]
    VmGrowCallInfo(L, 2 * L->size_ci);
  // L->ci is read again after the growth, which may have moved the array. For the same reason a
  // VmCallInfo pointer must not be kept across this call.
  return ++L->ci;
}

VmCallInfo* VmNextCallInfo(VmState* L) { return NextCallInfo(L); }

// ---- entering a call -------------------------------------------------------

static StkId TryFuncTM(VmState* L, StkId func) {
  const VmValue* tm = VmGetTmByObj(L, func, TM_CALL);
  if (!ttisfunction(tm)) VmRaiseWithVarName(L, func, ERR_FUNCDECLA, "()");
  std::ptrdiff_t funcr = savestack(L, func);
  for (StkId p = L->top; p > func; p--) setobj(p, p - 1);
  L->top++;
  func = restorestack(L, funcr);
  setobj(func, tm);
  return func;
}

// Packs the arguments beyond the fixed parameters into a table (keys 0..,
// field "n") that becomes one more parameter.
static void AdjustVarargs(VmState* L, int nfixargs, StkId base) {
  int actual = static_cast<int>(L->top - base);
  if (actual < nfixargs) {
    VmCheckStackRoom(L, nfixargs - actual);
    for (; actual < nfixargs; ++actual) setnilvalue(L->top++);
  }
  actual -= nfixargs;
  VmTable* htab = VmNewTableObject(L, 0, 0);
  VmValue tmp;
  sethvalue(&tmp, htab);
  // Keep the table reachable while it fills.
  StkId slot = L->top;
  setobj(slot, &tmp);
  L->top++;
  for (int i = 0; i < actual; i++) setobj(VmTableSetInt(L, htab, i), slot - actual + i);
  VmValue nkey;
  setsvalue(&nkey, VmNewString(L, "n", 1));
  setnvalue(VmTableSet(L, htab, &nkey), actual);
  // Drops the extra arguments together with the temporary table slot, so that the table lands
  // right after the fixed parameters.
  L->top -= actual + 1;
  setobj(L->top, &tmp);
  L->top++;
}

void VmTraceCall(VmState* L, StkId func);

// Native results fall into three ranges: 0 to 999 counts results, -1 and -2 ask for a label jump,
// and everything else is an error code.
static bool IsErrorResult(int r) { return r >= 1000 || r < -2; }

// For a script function this only builds the frame and returns nullptr; the caller must then run
// VmExecute. A native function runs to its end here, and the return value is its first result, or
// -1 or -2 cast to a pointer for a label jump. An error code that stays unhandled goes to outCode,
// with L->top returned as an empty result list.
StkId VmPreCall(VmState* L, StkId func, int* outCode, int errAsValue) {
  if (!ttisfunction(func)) func = TryFuncTM(L, func);
  std::ptrdiff_t funcr = savestack(L, func);
  VmClosure* cl = clvalue(func);
  if (!cl->isC) {
    VmProto* p = AsL(cl)->p;
    if (p->is_vararg) AdjustVarargs(L, p->numparams, func + 1);
    VmCheckStackRoom(L, p->maxstacksize);
    VmCallInfo* ci = NextCallInfo(L);
    // The base comes from the saved offset because packing varargs and checking stack room can
    // both move the stack.
    StkId base = restorestack(L, funcr) + 1;
    L->base = ci->base = base;
    ci->top = base + p->maxstacksize;
    ci->savedpc = p->code;
    ci->pc = nullptr;
    ci->tailcalls = 0;
    ci->state = CI_SAVEDPC;
    ci->gosubBase = L->gosubTop;
    while (L->top < ci->top) setnilvalue(L->top++);
    // The loop above does nothing if more arguments than maxstacksize were passed; this then
    // lowers the top to the frame's limit.
    L->top = ci->top;
    return nullptr;
  }
  VmCheckStackRoom(L, VM_MINSTACK);
  VmCallInfo* ci = NextCallInfo(L);
  func = restorestack(L, funcr);
  L->base = ci->base = func + 1;
  ci->top = L->top + VM_MINSTACK;
  ci->state = CI_C;
  ci->savedpc = nullptr;
  ci->pc = nullptr;
  ci->tailcalls = 0;
  ci->gosubBase = L->gosubTop;
  if (L->hookmask & VM_MASKCALL) VmCallHook(L, VM_HOOKCALL, -1);
  VmEngineFlags& flags = VmFlags();
  if (flags.debugOutput && !flags.suppressTrace && flags.quit->load(std::memory_order_relaxed) == 0)
    VmTraceCall(L, restorestack(L, funcr));
  const VmHost& host = VmGetHost();
  // The function is looked up again from its offset, since the call hook and the trace run before
  // this point and func may be stale.
  VmCFunction f = AsC(clvalue(restorestack(L, funcr)))->f;
  if (host.beforeCommand) host.beforeCommand(L, f);
  int r;
  // A command hook that returns true has handled the call itself and supplied r; otherwise the
  // native function runs.
  if (!(host.commandHook && host.commandHook(L, f, &r))) r = f(L);
  if (IsErrorResult(r)) {
    if (errAsValue) {
      if (host.noteErrorAsValue) host.noteErrorAsValue(L, r);
      VmCheckStackRoom(L, 1);
      setnvalue(L->top++, r);
      r = 1;
    } else if (VmCanUseErrorHandler(L)) {
      // The handler's answer replaces r and passes through the same range checks below, so it may
      // be a result count, a label request or an error code.
      r = VmCallErrorHandler(L, r);
    }
  } else if (r >= 0 && errAsValue) {
    // 0 first, then the handler's own results.
    VmCheckStackRoom(L, 1);
    // A function may claim more results than its frame holds; the count is cut to what lies above
    // the base. With r = 2 and results x, y, the caller then gets 0, x, y and r becomes 3.
    if (r > L->top - L->base) r = static_cast<int>(L->top - L->base);
    StkId first = L->top - r;
    for (StkId q = L->top; q > first; q--) setobj(q, q - 1);
    setnvalue(first, 0);
    L->top++;
    r++;
  }
  if (r == -1 || r == -2) {
    // The frame is closed here with no results, so whoever receives a label request must not call
    // VmPostCall for it again.
    VmPostCall(L, L->top, 0);
    return reinterpret_cast<StkId>(static_cast<std::intptr_t>(r));
  }
  if (r >= 0 && r <= 999) {
    if (r > L->top - L->base) r = static_cast<int>(L->top - L->base);
    return L->top - r;
  }
  *outCode = r;
  return L->top;
}

// Fires the return hook once, then one tail-return hook for each tail call the frame replaced. The
// hooks may move the stack, so the result position travels as an offset.
StkId VmPostCallHooks(VmState* L, StkId firstResult) {
  std::ptrdiff_t fr = savestack(L, firstResult);
  VmCallHook(L, VM_HOOKRET, -1);
  for (int tc = L->ci->tailcalls; tc > 0; tc--) VmCallHook(L, VM_HOOKTAILRET, -1);
  return restorestack(L, fr);
}

// Calls the function at func from native code and returns 0 or the native error code. nCcalls is
// lowered only on normal return; after an error, VmRestoreAfterError resets it.
int VmDoCall(VmState* L, StkId func, int nResults) {
  // Depth 200 raises ERR_STACK, depths 201 to 224 are let through so that error handling can still
  // make calls, and anything deeper throws directly.
  if (++L->nCcalls >= 200) {
    if (L->nCcalls == 200)
      VmRaiseError(L, ERR_STACK);
    else if (L->nCcalls > 224)
      VmThrow(L, ERR_STACK);
  }
  std::ptrdiff_t funcr = savestack(L, func);
  // The results land from the function's slot up: make sure they fit.
  if (nResults > 0 && L->stack_last - func <= nResults) {
    VmGrowStack(L, nResults);
    func = restorestack(L, funcr);
  }
  int code = 0;
  StkId first = VmPreCall(L, func, &code, 0);
  if (first == nullptr) first = VmExecute(L);
  if (IsLabelRequest(first)) {
    // A label jump has no meaning outside the interpreter: the results are nil.
    StkId res = restorestack(L, funcr);
    L->top = res;
    for (int i = 0; i < nResults; i++) setnilvalue(L->top++);
  } else {
    VmPostCall(L, first, nResults);
  }
  L->nCcalls--;
  VmCheckGc(L);
  return code;
}

// ---- error handler hand-over -----------------------------------------------

int VmCanUseErrorHandler(VmState* L) {
  const VmEngineFlags& flags = VmFlags();
  // An error raised while the handler runs must not start the handler again.
  if (flags.insideErrorHandler || flags.errorHandlerSuppressed) return 0;
  const VmHost& host = VmGetHost();
  return host.canUseErrorHandler ? host.canUseErrorHandler(L) : 0;
}

int VmCallErrorHandler(VmState* L, int code) {
  const VmHost& host = VmGetHost();
  if (!host.raiseScriptError) return code;
  VmFlags().insideErrorHandler = 1;
  int r;
  try {
    r = host.raiseScriptError(L, code);
  } catch (const VmError&) {
    // The flag has to be cleared on the error path as well; left set, it would make
    // VmCanUseErrorHandler refuse every later error.
    VmFlags().insideErrorHandler = 0;
    throw;
  }
  VmFlags().insideErrorHandler = 0;
  return r;
}

// ---- public call interface -------------------------------------------------

static bool ErrorQuiet() { return VmFlags().errorInProgress != 0; }

int VmCall(VmState* L, int nargs, int nresults) {
  // The function occupies a slot below its arguments, so nargs must be smaller than the number of
  // values in the frame: with three values, at most 2.
  if (nargs < 0 || nargs >= L->top - L->base) {
    if (!ErrorQuiet()) VmRaiseError(L, ERR_STACK);
  }
  StkId func = L->top - (nargs + 1);
  return VmDoCall(L, func, nresults);
}

namespace {
struct CallS {
  StkId func;
  int nresults;
  int code;
};
void FCall(VmState* L, void* ud) {
  auto* c = static_cast<CallS*>(ud);
  c->code = VmDoCall(L, c->func, c->nresults);
}
}  // namespace

int VmPCall(VmState* L, int nargs, int nresults, int errfunc) {
  if (nargs < 0 || nargs >= L->top - L->base) {
    if (!ErrorQuiet()) VmRaiseError(L, ERR_STACK);
  }
  std::ptrdiff_t func = 0;
  if (errfunc != 0) {
    // A positive errfunc counts from the frame's base starting at 1, a negative one back from the
    // top. It is stored as an offset, where 0 means no error function.
    StkId o = errfunc > 0 ? L->base + (errfunc - 1) : L->top + errfunc;
    func = savestack(L, o);
  }
  CallS c{L->top - (nargs + 1), nresults, 0};
  std::ptrdiff_t fpos = savestack(L, c.func);
  int status = VmRunProtectedCall(L, FCall, &c, fpos, func);
  // A native function can fail by returning a code without throwing; both kinds of failure end up
  // in the same status.
  if (status == 0) status = c.code;
  // On failure the function and its arguments are dropped, and the caller finds no results or
  // error value in their place.
  if (status != 0) L->top = restorestack(L, fpos);
  return status;
}

namespace {
struct CCallS {
  VmCFunction func;
  void* ud;
};
// Wraps the native function in a closure and calls it with ud as its single argument, discarding
// results. A returned error code is thrown, so VmCPCall reports it just like a raised error.
void FCCall(VmState* L, void* ud) {
  auto* c = static_cast<CCallS*>(ud);
  VmClosure* cl = VmNewNativeClosure(L, 0);
  AsC(cl)->f = c->func;
  cl->env = L->gt;
  setclvalue(L->top, cl);
  L->top++;
  setpvalue(L->top, c->ud);
  L->top++;
  int code = VmDoCall(L, L->top - 2, 0);
  if (code) VmThrow(L, code);
}
}  // namespace

int VmRunBorder(VmState* L, void (*body)(VmState*, void*), void* user) {
  return VmBorder(L, [&] { body(L, user); });
}

int VmCPCall(VmState* L, VmCFunction func, void* ud) {
  CCallS c{func, ud};
  std::ptrdiff_t top = savestack(L, L->top);
  int status = VmRunProtectedCall(L, FCCall, &c, top, 0);
  // The top goes back to its old height on success and failure alike, so the call leaves nothing
  // on the stack.
  L->top = restorestack(L, top);
  return status;
}

}  // namespace qz
