// Debug information (lines, names, call records), hooks, the call trace, the
// bytecode checker and raising numbered errors.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/vm_object.h"

namespace qz {

static VmProto* CiProto(VmCallInfo* ci) { return AsL(clvalue(ci->base - 1))->p; }

int VmCurrentPc(VmState*, VmCallInfo* ci) {
  if (ci->state & CI_C) return -1;
  VmProto* p = CiProto(ci);
  if (ci->savedpc == nullptr) return -1;
  return static_cast<int>(ci->savedpc - p->code) - 1;
}

static int LineAt(const VmProto* p, int pc) {
  if (p->lineinfo == nullptr || pc < 0 || pc >= p->sizelineinfo) return 0;
  return p->lineinfo[pc];
}

int VmCurrentLine(VmState* L, VmCallInfo* ci) {
  int pc = VmCurrentPc(L, ci);
  if (pc < 0) return -1;
  return LineAt(CiProto(ci), pc);
}

// ---- raising ---------------------------------------------------------------

void VmRaiseError(VmState* L, int code) {
  const VmHost& host = VmGetHost();
  if (!VmFlags().errorInProgress) {
    host.setErrorLine(L->ci == L->base_ci || (L->ci->state & CI_C) ? -1 : VmCurrentLine(L, L->ci));
    host.findErrorContext(L);
  }
  VmThrow(L, code);
}

void VmRaiseDetail(VmState* L, int code, const char* detail) {
  VmGetHost().setErrorDetail(detail);
  VmRaiseError(L, code);
}

void VmRaiseWithVarName(VmState* L, const VmValue* o, int code, const char* suffix) {
  const char* name = nullptr;
  VmCallInfo* ci = L->ci;
  if (ci != L->base_ci && !(ci->state & CI_C) && o >= ci->base && o < L->top)
    VmGetObjName(L, ci, static_cast<int>(o - ci->base), &name);
  std::string detail = name ? name : "??";
  detail += suffix;
  VmRaiseDetail(L, code, detail.c_str());
}

// ---- hooks -----------------------------------------------------------------

void VmCallHook(VmState* L, int event, int line) {
  VmHook hook = L->hook;
  if (!hook || !L->allowhook) return;
  std::ptrdiff_t top = savestack(L, L->top);
  std::ptrdiff_t ci_top = savestack(L, L->ci->top);
  VmDebugInfo ar{};
  ar.event = event;
  ar.currentline = line;
  ar.callIndex = event == VM_HOOKTAILRET ? 0 : static_cast<int>(L->ci - L->base_ci);
  VmCheckStackRoom(L, VM_MINSTACK);
  L->ci->top = L->top + VM_MINSTACK;
  L->allowhook = 0;
  int out = 0;
  hook(L, &ar, &out, 0);
  L->allowhook = 1;
  L->ci->top = restorestack(L, ci_top);
  L->top = restorestack(L, top);
  if (VmFlags().quit->load(std::memory_order_relaxed)) VmThrow(L, ERR_USERABORT);
  if (out != 0) VmThrow(L, out);
}

void VmTraceLine(VmState* L, const Instruction* pc) {
  std::uint8_t mask = L->hookmask;
  if (mask & VM_MASKCOUNT) {
    if (--L->hookcount <= 0) {
      L->hookcount = L->basehookcount;
      VmCallHook(L, VM_HOOKCOUNT, -1);
    }
  }
  if (!(mask & VM_MASKLINE)) return;
  if (!L->hookinit) {
    for (VmCallInfo* ci = L->base_ci; ci <= L->ci; ci++) ci->tracepc = ci->savedpc;
    L->hookinit = 1;
    return;
  }
  VmCallInfo* ci = L->ci;
  const VmProto* p = CiProto(ci);
  int npc = static_cast<int>(pc - p->code) - 1;
  int newline = LineAt(p, npc);
  if (npc == 0 || ci->tracepc == nullptr) ci->tracepc = pc;
  // A new line, or a jump back (a loop on one line), fires the hook.
  if ((pc <= ci->tracepc || newline != LineAt(p, static_cast<int>(ci->tracepc - p->code) - 1)) &&
      VmLineGateOpen(L, VmFlags())) {
    VmFireLineHook(L, pc, newline);
    return;
  }
  ci->tracepc = pc;
}

void VmFireLineHook(VmState* L, const Instruction* pc, int line) {
  L->lineGateArmed = 0;
  VmCallHook(L, VM_HOOKLINE, line);
  L->ci->tracepc = pc;
}

int VmSetHook(VmState* L, VmHook func, int mask, int count) {
  if (func == nullptr || mask == 0) {
    mask = 0;
    func = nullptr;
  }
  L->hook = func;
  L->basehookcount = count;
  L->hookcount = count;
  L->hookmask = static_cast<std::uint8_t>(mask & 0xFF);
  L->hookinit = 0;
  L->lineGateArmed = 0;
  return 1;
}

VmHook VmGetHook(VmState* L) { return L->hook; }
int VmGetHookMask(VmState* L) { return L->hookmask; }

// ---- call records ----------------------------------------------------------

int VmGetStack(VmState* L, int level, VmDebugInfo* ar) {
  VmCallInfo* ci;
  for (ci = L->ci; level > 0 && ci > L->base_ci; ci--) {
    level--;
    if (!(ci->state & CI_C)) level -= ci->tailcalls;
  }
  if (level == 0 && ci > L->base_ci) {
    ar->callIndex = static_cast<int>(ci - L->base_ci);
    return 1;
  }
  if (level < 0) {
    ar->callIndex = 0;
    return 1;
  }
  return 0;
}

static void FuncInfo(VmDebugInfo* ar, const VmValue* func) {
  VmClosure* cl = clvalue(func);
  if (cl->isC) {
    ar->source = "=[C]";
    ar->linedefined = -1;
    ar->what = "C";
  } else {
    VmProto* p = AsL(cl)->p;
    ar->source = p->source ? p->source->data() : "=?";
    ar->linedefined = p->lineDefined;
    ar->what = ar->linedefined == 0 ? "main" : "Quazelite";
  }
  VmChunkId(ar->short_src, ar->source, VM_IDSIZE);
}

static const char* GetFuncName(VmState* L, VmCallInfo* ci, const char** name) {
  if (ci == L->base_ci) return nullptr;
  VmCallInfo* caller = ci - 1;
  if (caller == L->base_ci || (caller->state & CI_C)) return nullptr;
  if (!((ci->state & CI_C) || ci->tailcalls == 0)) return nullptr;
  int pc = VmCurrentPc(L, caller);
  if (pc < 0) return nullptr;
  Instruction i = CiProto(caller)->code[pc];
  int op = GET_OPCODE(i);
  if (op == OP_CALL || op == OP_TAILCALL || op == OP_CALLV || op == OP_TAILCALLV)
    return VmGetObjName(L, caller, GETARG_A(i), name);
  return nullptr;
}

static const char* GlobalName(VmState* L, const VmValue* f) {
  if (!ttistable(&L->gt)) return nullptr;
  VmTable* g = hvalue(&L->gt);
  if (g->node == &L->g->dummynode) return nullptr;
  for (int i = sizenode(g) - 1; i >= 0; i--) {
    VmNode* n = &g->node[i];
    if (!ttisnil(&n->val) && VmRawEqualValues(&n->val, f) && ttisstring(&n->key)) return svalue(&n->key);
  }
  return nullptr;
}

int VmGetInfo(VmState* L, const char* what, VmDebugInfo* ar) {
  int status = 1;
  VmValue fv;
  setnilvalue(&fv);
  VmCallInfo* ci = nullptr;
  if (*what == '>') {
    StkId f = L->top - 1;
    if (!ttisfunction(f)) VmRaiseError(L, ERR_FUNCEXPECTED);
    fv = *f;
    L->top--;
    what++;
  } else if (ar->callIndex != 0) {
    ci = L->base_ci + ar->callIndex;
    fv = *(ci->base - 1);
  }
  bool tail = ttisnil(&fv) && ci == nullptr;
  for (; *what; what++) {
    switch (*what) {
      case 'S':
        if (tail) {
          ar->source = "=(tail call)";
          ar->linedefined = -1;
          ar->what = "tail";
          VmChunkId(ar->short_src, ar->source, VM_IDSIZE);
        } else {
          FuncInfo(ar, &fv);
        }
        break;
      case 'l': ar->currentline = ci ? VmCurrentLine(L, ci) : -1; break;
      case 'u': ar->nups = tail ? 0 : clvalue(&fv)->nupvalues; break;
      case 'n':
        ar->name = nullptr;
        ar->namewhat = "";
        if (!tail) {
          const char* nw = ci ? GetFuncName(L, ci, &ar->name) : nullptr;
          if (nw == nullptr || ar->name == nullptr) {
            ar->name = GlobalName(L, &fv);
            nw = ar->name ? "global" : "";
          }
          ar->namewhat = nw;
        }
        break;
      case 'f':
        VmCheckStackRoom(L, 1);
        setobj(L->top, &fv);
        L->top++;
        break;
      default: status = 0;
    }
  }
  return status;
}

const char* VmGetLocal(VmState* L, const VmDebugInfo* ar, int n) {
  if (ar->callIndex == 0) return nullptr;
  VmCallInfo* ci = L->base_ci + ar->callIndex;
  if (ci->state & CI_C) return nullptr;
  const char* name = VmLocalName(CiProto(ci), n, VmCurrentPc(L, ci));
  if (name) {
    VmCheckStackRoom(L, 1);
    setobj(L->top, ci->base + (n - 1));
    L->top++;
  }
  return name;
}

const char* VmSetLocal(VmState* L, const VmDebugInfo* ar, int n) {
  if (ar->callIndex == 0) return nullptr;
  VmCallInfo* ci = L->base_ci + ar->callIndex;
  if (ci->state & CI_C) return nullptr;
  const char* name = VmLocalName(CiProto(ci), n, VmCurrentPc(L, ci));
  if (!name || name[0] == '(') return nullptr;
  L->top--;
  setobj(ci->base + (n - 1), L->top);
  return name;
}

// ---- the bytecode checker --------------------------------------------------

namespace {

constexpr int NO_REG = MAXSTACK;

struct Checker {
  const VmProto* pt;
  bool ok = true;
  bool Reg(int r) { return r >= 0 && r < pt->maxstacksize; }
  bool RK(int r) { return r < MAXSTACK ? Reg(r) : (r - MAXSTACK) < pt->sizek; }
};

bool CheckOpenOp(const VmProto* pt, int pc) {
  if (pc + 1 >= pt->sizecode) return false;
  Instruction i = pt->code[pc + 1];
  switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL:
    case OP_CALLV:
    case OP_TAILCALLV:
    case OP_RETURN: return GETARG_B(i) == 0;
    case OP_SETLISTO: return true;
    default: return false;
  }
}

// Runs over the code up to `lastpc`; `reg` != NO_REG asks for the last
// instruction before lastpc that wrote that register (-1: none). Returns
// false when the code is unsafe to run.
bool SymbExec(const VmProto* pt, int lastpc, int reg, int* lastWriter) {
  Checker ck{pt};
  int last = -1;
  if (pt->maxstacksize > MAXSTACK) return false;
  if (pt->numparams + pt->is_vararg > pt->maxstacksize) return false;
  if (pt->sizelineinfo != pt->sizecode && pt->sizelineinfo != 0) return false;
  if (pt->sizecode <= 0) return false;
  if (GET_OPCODE(pt->code[pt->sizecode - 1]) != OP_RETURN) return false;
  if (reg == NO_REG) last = pt->sizecode - 1;
  for (int pc = 0; pc < lastpc; pc++) {
    const Instruction i = pt->code[pc];
    int op = pt->execform ? VmLoadedOpcode(i) : GET_OPCODE(i);
    if (op >= NUM_OPCODES) continue;  // unknown opcodes do nothing
    int a = GETARG_A(i);
    int b = 0, c = 0;
    if (op != OP_JMP && !ck.Reg(a)) return false;
    switch (getOpMode(op)) {
      case iABC:
        b = GETARG_B(i);
        c = GETARG_C(i);
        if (testOpMode(op, OpModeBreg) && !ck.Reg(b)) return false;
        if (testOpMode(op, OpModeBrk) && !ck.RK(b)) return false;
        if (testOpMode(op, OpModeCrk) && !ck.RK(c)) return false;
        break;
      case iABx:
        b = GETARG_Bx(i);
        if (testOpMode(op, OpModeK) && b >= pt->sizek) return false;
        break;
      case iAsBx: b = GETARG_sBx(i); break;
      case iJ: b = GETARG_J(i); break;
    }
    if (testOpMode(op, OpModesetA) && a == reg) last = pc;
    if (testOpMode(op, OpModeT)) {
      if (pc + 2 >= pt->sizecode + 1) return false;
      if (GET_OPCODE(pt->code[pc + 1]) != OP_JMP) return false;
    }
    switch (op) {
      case OP_LOADBOOL:
        if (c != 0 && pc + 2 >= pt->sizecode) return false;
        break;
      case OP_LOADNIL:
        if (a <= reg && reg <= b) last = pc;
        break;
      case OP_GETUPVAL:
      case OP_SETUPVAL:
        if (GETARG_B(i) >= pt->nups) return false;
        break;
      case OP_GETGLOBAL:
      case OP_SETGLOBAL:
        if (!ttisstring(&pt->k[b])) return false;
        break;
      case OP_SELF:
        if (!ck.Reg(a + 1)) return false;
        if (reg == a + 1) last = pc;
        break;
      case OP_CONCAT:
        if (c >= MAXSTACK || b >= c || !ck.Reg(c)) return false;
        break;
      case OP_FORLOOP:
      case OP_TFORPREP:
      case OP_JMP: {
        // Loop instructions jump too: their targets and the extra registers
        // they use must lie inside the function.
        if (op == OP_FORLOOP && !ck.Reg(a + 2)) return false;
        if (op == OP_TFORPREP && !ck.Reg(a + 1)) return false;
        int dest = pc + 1 + b;
        if (dest < 0 || dest >= pt->sizecode) return false;
        if (reg != NO_REG && pc < dest && dest <= lastpc) pc += b;
        break;
      }
      case OP_TFORLOOP:
        // The call area (three slots) and the C + 1 results written there.
        if (!ck.Reg(a + c + 5) || !ck.Reg(a + 2 * c + 3)) return false;
        if (reg >= a) last = pc;
        break;
      case OP_CALL:
      case OP_TAILCALL:
      case OP_CALLV:
      case OP_TAILCALLV:
        if (b != 0 && !ck.Reg(a + b - 1)) return false;
        c--;
        if (c == -1) {
          if (!CheckOpenOp(pt, pc)) return false;
        } else if (c != 0 && !ck.Reg(a + c - 1))
          return false;
        if (reg >= a) last = pc;
        break;
      case OP_RETURN:
        if (c != 1) {
          b--;
          if (b > 0 && !ck.Reg(a + b - 1)) return false;
        }
        break;
      case OP_SETLIST:
        if (!ck.Reg(a + (GETARG_Bx(i) & (LFIELDS_PER_FLUSH - 1)) + 1)) return false;
        break;
      case OP_CLOSURE: {
        if (b >= pt->sizep) return false;
        int nup = pt->p[b]->nups;
        if (pc + nup >= pt->sizecode) return false;
        for (int j = 1; j <= nup; j++) {
          int op1 = GET_OPCODE(pt->code[pc + j]);
          if (op1 != OP_GETUPVAL && op1 != OP_MOVE) return false;
        }
        break;
      }
      default: break;
    }
  }
  *lastWriter = last;
  return true;
}

}  // namespace

int VmCheckCode(const VmProto* pt) {
  int last;
  return SymbExec(pt, pt->sizecode, NO_REG, &last) ? 1 : 0;
}

int VmCheckProto(const VmProto* pt) { return VmCheckCode(pt); }

const char* VmGetObjName(VmState* L, VmCallInfo* ci, int stackpos, const char** name) {
  if (ci->state & CI_C) return nullptr;
  VmProto* p = CiProto(ci);
  int pc = VmCurrentPc(L, ci);
  if (pc < 0) return nullptr;
  *name = VmLocalName(p, stackpos + 1, pc);
  if (*name) return "local";
  int last;
  if (!SymbExec(p, pc, stackpos, &last) || last < 0) return nullptr;
  Instruction i = p->code[last];
  switch (GET_OPCODE(i)) {
    case OP_GETGLOBAL: {
      int g = GETARG_Bx(i);
      if (g < p->sizek && ttisstring(&p->k[g])) {
        *name = svalue(&p->k[g]);
        return "global";
      }
      break;
    }
    case OP_MOVE: {
      int a = GETARG_A(i), b = GETARG_B(i);
      if (b < a) return VmGetObjName(L, ci, b, name);
      break;
    }
    case OP_GETTABLE:
    case OP_SELF: {
      int c = GETARG_C(i);
      if (c >= MAXSTACK && c - MAXSTACK < p->sizek && ttisstring(&p->k[c - MAXSTACK]))
        *name = svalue(&p->k[c - MAXSTACK]);
      else
        *name = "?";
      return GET_OPCODE(i) == OP_GETTABLE ? "field" : "method";
    }
    default: break;
  }
  *name = nullptr;
  return nullptr;
}

// ---- call trace ------------------------------------------------------------

// The user name and password of a URL ("scheme://user:password@host/...")
// never show in the trace: the part before the "@" becomes "***".
static std::string WithoutUrlCredentials(const char* text) {
  std::string out(text);
  for (std::size_t at = out.find("://"); at != std::string::npos; at = out.find("://", at + 3)) {
    const std::size_t start = at + 3;
    const std::size_t end = out.find_first_of("/ \t\r\n", start);
    const std::size_t sign = out.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (sign == std::string::npos || sign < start) continue;
    out.replace(start, sign - start, "***");
  }
  return out;
}

void VmTraceCall(VmState* L, StkId func) {
  const char* name = nullptr;
  GetFuncName(L, L->ci, &name);
  if (name == nullptr) name = GlobalName(L, func);
  int nargs = static_cast<int>(L->top - L->ci->base);
  std::string out = "Now calling ";
  if (name) {
    out += name;
  } else if (nargs == 2 && (ttisstring(L->ci->base + 1) || ttisnumber(L->ci->base + 1))) {
    VmValue v = L->ci->base[1];
    char num[64];
    if (ttisnumber(&v)) VmNumberToText(v.v.n, num, sizeof num, 14);
    out = "Now trying to find metamethod ";
    out += ttisstring(&v) ? svalue(&v) : num;
  } else {
    out += "<unknown>";
  }
  out += "()";
  if (nargs > 0) {
    out += " with arguments ";
    char buf[400];
    for (int n = 1; n <= nargs; n++) {
      const VmValue* a = L->ci->base + (n - 1);
      switch (a->tt) {
        case VM_TNIL: std::snprintf(buf, sizeof buf, "#%d=(NIL) ", n); break;
        case VM_TNUMBER: {
          char num[64];
          VmNumberToText(a->v.n, num, sizeof num, 6);
          std::snprintf(buf, sizeof buf, "#%d=(NUMBER)%s ", n, num);
          break;
        }
        case VM_TSTRING:
          std::snprintf(buf, sizeof buf, "#%d=(STRING)\"%.300s\" ", n,
                        WithoutUrlCredentials(svalue(a)).c_str());
          break;
        case VM_TTABLE:
          std::snprintf(buf, sizeof buf, "#%d=(TABLE)%p ", n, static_cast<void*>(a->v.gc));
          break;
        case VM_TFUNCTION:
          std::snprintf(buf, sizeof buf, "#%d=(FUNCPTR)%p ", n, static_cast<void*>(a->v.gc));
          break;
        default: std::snprintf(buf, sizeof buf, "#%d=(INTERNAL)%d ", n, a->tt); break;
      }
      out += buf;
    }
  }
  out += "\n";
  VmGetHost().print(out.c_str(), 1);
}

}  // namespace qz
