// The collector: stop-the-world mark and sweep with weak tables and userdata
// finalisers. A collection runs when the bytes in use reach the threshold;
// the next threshold is twice the use that survived.
#include <cstring>

#include "engine/vm_object.h"

namespace qz {

namespace {

struct GcState {
  GcObject* gray = nullptr;
  GcObject* weakKeys = nullptr;    // weak-key tables (possibly weak values too)
  GcObject* weakValues = nullptr;  // weak-value-only tables
  VmGlobalState* g = nullptr;
  VmState* L = nullptr;
};

inline bool IsMarked(const GcObject* o) { return (o->marked & MARK_BIT) != 0; }

void MarkObject(GcState* st, GcObject* o);

inline void MarkValue(GcState* st, const VmValue* v) {
  if (iscollectable(v) && !IsMarked(v->v.gc)) MarkObject(st, v->v.gc);
}

inline GcObject** GrayLink(GcObject* o) {
  switch (o->tt) {
    case VM_TTABLE: return &static_cast<VmTable*>(o)->gclist;
    case VM_TFUNCTION: return &static_cast<VmClosure*>(o)->gclist;
    case VM_TTHREAD: return &static_cast<VmState*>(o)->gclist;
    case VM_TPROTO: return &static_cast<VmProto*>(o)->gclist;
    default: return nullptr;
  }
}

void MarkObject(GcState* st, GcObject* o) {
  o->marked |= MARK_BIT;
  switch (o->tt) {
    case VM_TSTRING: break;
    case VM_TUSERDATA: {
      VmTable* mt = static_cast<VmUserdata*>(o)->metatable;
      if (!IsMarked(mt)) MarkObject(st, mt);
      break;
    }
    case VM_TUPVALUE: {
      auto* uv = static_cast<VmUpvalue*>(o);
      MarkValue(st, uv->v);
      break;
    }
    default: {
      GcObject** link = GrayLink(o);
      *link = st->gray;
      st->gray = o;
    }
  }
}

void TraverseTable(GcState* st, VmTable* h) {
  if (!IsMarked(h->metatable)) MarkObject(st, h->metatable);
  bool weakkey = false, weakvalue = false;
  const VmValue* mode = VM_FASTTM(st->L, h->metatable, TM_MODE);
  if (mode && ttisstring(mode)) {
    const char* m = svalue(mode);
    weakkey = std::strchr(m, 'k') != nullptr;
    weakvalue = std::strchr(m, 'v') != nullptr;
  }
  h->marked &= static_cast<std::uint8_t>(~(SEPARATED_BIT | WEAKVALUE_BIT));
  if (weakkey || weakvalue) {
    if (weakkey) h->marked |= SEPARATED_BIT;
    if (weakvalue) h->marked |= WEAKVALUE_BIT;
    GcObject** list = weakkey ? &st->weakKeys : &st->weakValues;
    h->gclist = *list;
    *list = h;
  }
  // Strings are values, never weak references: a weak-valued table keeps
  // them in its array part as in its hash part.
  for (int i = 0; i < h->sizearray; i++)
    if (!weakvalue || ttisstring(&h->array[i])) MarkValue(st, &h->array[i]);
  if (h->node == &st->g->dummynode) return;
  for (int i = sizenode(h) - 1; i >= 0; i--) {
    VmNode* n = &h->node[i];
    if (!ttisnil(&n->val)) {
      if (!weakkey || ttisstring(&n->key)) MarkValue(st, &n->key);
      if (!weakvalue || ttisstring(&n->val)) MarkValue(st, &n->val);
    }
  }
}

void TraverseProto(GcState* st, VmProto* f) {
  if (f->source && !IsMarked(f->source)) MarkObject(st, f->source);
  for (int i = 0; i < f->sizek; i++) MarkValue(st, &f->k[i]);
  for (int i = 0; i < f->sizeupvalues; i++)
    if (f->upvalues[i]) f->upvalues[i]->marked |= MARK_BIT;
  for (int i = 0; i < f->sizep; i++)
    if (f->p[i] && !IsMarked(f->p[i])) MarkObject(st, f->p[i]);
  for (int i = 0; i < f->sizelocvars; i++)
    if (f->locvars[i].name) f->locvars[i].name->marked |= MARK_BIT;
}

void TraverseClosure(GcState* st, VmClosure* cl) {
  MarkValue(st, &cl->env);
  if (cl->isC) {
    VmCClosure* c = AsC(cl);
    for (int i = 0; i < c->nupvalues; i++) MarkValue(st, &c->upvalue[i]);
  } else {
    VmLClosure* c = AsL(cl);
    if (c->p && !IsMarked(c->p)) MarkObject(st, c->p);
    for (int i = 0; i < c->nupvalues; i++) {
      VmUpvalue* u = c->upvals[i];
      if (u && !IsMarked(u)) {
        u->marked |= MARK_BIT;
        MarkValue(st, &u->value);
      }
    }
  }
}

// The end of the registers of the script functions running on L's stack
// (their highest base + register count): the stack never shrinks below it,
// whatever a call record's top says (the hook machinery moves it).
StkId ScriptFramesEnd(VmState* L) {
  StkId end = L->stack;
  for (VmCallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
    if (ci->state & CI_C) continue;
    const VmValue* fn = ci->base - 1;
    if (!ttisfunction(fn) || clvalue(fn)->isC) continue;
    StkId frameEnd = ci->base + AsL(clvalue(fn))->p->maxstacksize;
    if (end < frameEnd) end = frameEnd;
  }
  return end;
}

void TraverseStack(GcState* st, VmState* L1) {
  MarkValue(st, &L1->gt);
  StkId lim = L1->top;
  for (VmCallInfo* ci = L1->base_ci; ci <= L1->ci; ci++)
    if (lim < ci->top) lim = ci->top;
  // What the running functions hold lies below the top: a script function
  // that is calling holds its registers below the callee's slot, and the
  // callee's frame starts there (a native pushes over what lay above, a
  // script callee's registers start out nil). Above the top lie only the
  // leftovers of calls that returned (an iterator's pushed and popped
  // items): cleared, so that weak tables and finalisers do not count them.
  StkId live = VmLiveStackEnd(L1);
  StkId o = L1->stack;
  for (; o < live; o++) MarkValue(st, o);
  for (; o <= lim && o < L1->stack + L1->stacksize; o++) setnilvalue(o);
  // Shrink oversized call records and stacks.
  int ciused = static_cast<int>(L1->ci - L1->base_ci) + 1;
  if (L1->size_ci > 16 && L1->size_ci > 4 * ciused) VmReallocCallInfo(L1, L1->size_ci / 2);
  StkId frames = ScriptFramesEnd(L1);
  StkId hi = lim > frames ? lim : frames;
  int used = static_cast<int>(hi - L1->stack) + 1;
  if (L1->stacksize >= 91 && L1->stacksize > 4 * used) VmReallocStack(L1, L1->stacksize / 2);
}

void Propagate(GcState* st) {
  while (st->gray) {
    GcObject* o = st->gray;
    st->gray = *GrayLink(o);
    switch (o->tt) {
      case VM_TTABLE: TraverseTable(st, static_cast<VmTable*>(o)); break;
      case VM_TFUNCTION: TraverseClosure(st, static_cast<VmClosure*>(o)); break;
      case VM_TTHREAD: TraverseStack(st, static_cast<VmState*>(o)); break;
      case VM_TPROTO: TraverseProto(st, static_cast<VmProto*>(o)); break;
      default: break;
    }
  }
}

// Strings are values, never weak references.
bool ValueIsCleared(const VmValue* o) {
  if (!iscollectable(o)) return false;
  if (ttisstring(o)) return false;
  return !IsMarked(o->v.gc);
}

void ClearValues(GcObject* l) {
  for (; l; l = static_cast<VmTable*>(l)->gclist) {
    auto* h = static_cast<VmTable*>(l);
    if (!(h->marked & WEAKVALUE_BIT)) continue;
    for (int i = 0; i < h->sizearray; i++)
      if (ValueIsCleared(&h->array[i])) setnilvalue(&h->array[i]);
    for (int i = sizenode(h) - 1; i >= 0; i--) {
      VmNode* n = &h->node[i];
      if (!ttisnil(&n->val) && ValueIsCleared(&n->val))
        setnilvalue(&n->val);  // the key stays as a dead marker
    }
  }
}

void ClearKeys(GcObject* l) {
  for (; l; l = static_cast<VmTable*>(l)->gclist) {
    auto* h = static_cast<VmTable*>(l);
    for (int i = sizenode(h) - 1; i >= 0; i--) {
      VmNode* n = &h->node[i];
      if (!ttisnil(&n->val) && ValueIsCleared(&n->key)) setnilvalue(&n->val);
    }
  }
}

void FreeObject(VmState* L, GcObject* o) {
  switch (o->tt) {
    case VM_TPROTO: VmFreeProto(L, static_cast<VmProto*>(o)); break;
    case VM_TFUNCTION: VmFreeClosure(L, static_cast<VmClosure*>(o)); break;
    case VM_TUPVALUE: VmRealloc(L, o, sizeof(VmUpvalue), 0); break;
    case VM_TTABLE: VmFreeTable(L, static_cast<VmTable*>(o)); break;
    case VM_TTHREAD: VmFreeThread(L, static_cast<VmState*>(o)); break;
    case VM_TSTRING: VmRealloc(L, o, sizeof(VmString) + static_cast<VmString*>(o)->len + 1, 0); break;
    case VM_TUSERDATA: VmRealloc(L, o, sizeof(VmUserdata) + static_cast<VmUserdata*>(o)->len, 0); break;
    default: break;
  }
}

// Frees unmarked objects of a list (every object when `all`), unmarking the
// survivors. Returns the number freed.
std::uint32_t SweepList(VmState* L, GcObject** p, bool all) {
  std::uint32_t freed = 0;
  GcObject* curr;
  while ((curr = *p) != nullptr) {
    if (!all && ((curr->marked & MARK_BIT) || (curr->marked & FIXED_BIT))) {
      curr->marked &= static_cast<std::uint8_t>(~MARK_BIT);
      if (curr->tt == VM_TTABLE) curr->marked &= static_cast<std::uint8_t>(~(SEPARATED_BIT | WEAKVALUE_BIT));
      p = &curr->next;
    } else {
      *p = curr->next;
      FreeObject(L, curr);
      freed++;
    }
  }
  return freed;
}

void SweepStrings(VmState* L, bool all) {
  VmGlobalState* g = L->g;
  for (int i = 0; i < g->strt.size; i++) g->strt.nuse -= SweepList(L, &g->strt.hash[i], all);
}

// Moves unreachable userdata with a finaliser to the due list; returns the
// memory they hold.
std::uint32_t SeparateUserdata(VmState* L) {
  VmGlobalState* g = L->g;
  std::uint32_t deadmem = 0;
  GcObject** p = &g->rootudata;
  GcObject* collected = nullptr;
  GcObject** lastcollected = &collected;
  GcObject* curr;
  while ((curr = *p) != nullptr) {
    auto* u = static_cast<VmUserdata*>(curr);
    if ((curr->marked & (MARK_BIT | SEPARATED_BIT)) || VM_FASTTM(L, u->metatable, TM_GC) == nullptr) {
      p = &curr->next;
    } else {
      deadmem += u->len + 16;
      curr->marked |= SEPARATED_BIT;
      *p = curr->next;
      curr->next = nullptr;
      *lastcollected = curr;
      lastcollected = &curr->next;
    }
  }
  *lastcollected = g->tmudata;
  g->tmudata = collected;
  return deadmem;
}

}  // namespace

void VmCallGcTms(VmState* L) {
  VmGlobalState* g = L->g;
  std::uint8_t oldah = L->allowhook;
  L->allowhook = 0;
  VmCheckStackRoom(L, 2);
  struct Restore {
    VmState* L;
    std::uint8_t ah;
    ~Restore() { L->allowhook = ah; }
  } restore{L, oldah};
  while (g->tmudata != nullptr) {
    GcObject* o = g->tmudata;
    auto* udata = static_cast<VmUserdata*>(o);
    g->tmudata = udata->next;
    udata->next = g->rootudata;
    g->rootudata = o;
    o->marked &= static_cast<std::uint8_t>(~MARK_BIT);
    const VmValue* tm = VM_FASTTM(L, udata->metatable, TM_GC);
    if (tm != nullptr) {
      VmCheckStackRoom(L, 2);
      setobj(L->top, tm);
      setgcvalue(L->top + 1, udata, VM_TUSERDATA);
      L->top += 2;
      VmDoCall(L, L->top - 2, 0);
    }
  }
}

namespace {

// One collection up to the finalisers, which the caller runs.
void CollectGarbage(VmState* L) {
  GcState st;
  st.g = L->g;
  st.L = L;
  VmGlobalState* g = L->g;
  // Mark.
  MarkValue(&st, &g->defaultMeta);
  MarkValue(&st, &g->registry);
  MarkObject(&st, g->mainthread);
  if (L != g->mainthread) MarkObject(&st, L);
  for (GcObject* u = g->tmudata; u; u = u->next) MarkObject(&st, u);
  Propagate(&st);
  ClearValues(st.weakValues);
  ClearValues(st.weakKeys);
  std::uint32_t deadmem = SeparateUserdata(L);
  for (GcObject* u = g->tmudata; u; u = u->next)
    if (!IsMarked(u)) MarkObject(&st, u);
  Propagate(&st);
  ClearKeys(st.weakKeys);
  ClearValues(st.weakKeys);
  ClearValues(st.weakValues);
  // Sweep.
  SweepList(L, &g->rootudata, false);
  SweepStrings(L, false);
  SweepList(L, &g->rootgc, false);
  g->mainthread->marked &= static_cast<std::uint8_t>(~MARK_BIT);
  for (GcObject* u = g->tmudata; u; u = u->next) u->marked &= static_cast<std::uint8_t>(~MARK_BIT);
  // Shrink.
  if (g->strt.nuse < static_cast<std::uint32_t>(g->strt.size / 4) && g->strt.size >= 65)
    VmResizeStrings(L, g->strt.size / 2);
  if (g->buffsize > 64) {
    std::size_t newsize = g->buffsize / 2;
    g->buffer = static_cast<char*>(VmRealloc(L, g->buffer, g->buffsize, newsize));
    g->buffsize = newsize;
  }
  std::uint32_t use = g->nblocks;
  g->GCthreshold = 2 * use > deadmem ? 2 * use - deadmem : use;
}

}  // namespace

StkId VmLiveStackEnd(VmState* L) {
  StkId last = L->stack + L->stacksize;
  return L->top < last ? L->top : last;
}

void VmCollectGarbage(VmState* L) {
  if (L->g->gcStress != 0) {
    VmStackSnapshot before(L);
    CollectGarbage(L);
    before.Verify();
    VmCheckHeap(L);
  } else {
    CollectGarbage(L);
  }
  VmCallGcTms(L);
}

void VmGcStressPoint(VmState* L) {
  VmGlobalState* g = L->g;
  if (g->gcStressLeft > 1) {
    g->gcStressLeft--;
    return;
  }
  g->gcStressLeft = g->gcStress;
  VmCollectGarbage(L);
}

void VmSetGcStress(VmState* L, int every) {
  VmGlobalState* g = L->g;
  g->gcStress = every > 0 ? static_cast<std::uint32_t>(every) : 0;
  g->gcStressLeft = g->gcStress;
}

void VmCollectGarbageInternal(VmState* L) { VmCollectGarbage(L); }

void VmFreeAll(VmState* L) {
  VmGlobalState* g = L->g;
  SweepList(L, &g->rootudata, true);
  SweepList(L, &g->tmudata, true);
  while (g->rootgc) SweepList(L, &g->rootgc, true);
  SweepStrings(L, true);
}

// ---- collector control -----------------------------------------------------

int VmGetGcThreshold(VmState* L) { return static_cast<int>(L->g->GCthreshold >> 10); }
int VmGetGcCount(VmState* L) { return static_cast<int>(L->g->nblocks >> 10); }

void VmSetGcThreshold(VmState* L, int kb) {
  if (kb < 0 || static_cast<std::uint32_t>(kb) >= 4194304u)
    L->g->GCthreshold = 0xFFFFFFFFu;
  else
    L->g->GCthreshold = static_cast<std::uint32_t>(kb) << 10;
  VmCheckGc(L);
}

}  // namespace qz
