// The heap check of the collector's stress mode (VmSetGcStress): after a
// collection, everything the machine can still reach must be an object the
// collector kept, of the type the reference claims, and every stack and call
// record must lie inside its thread's stack. A broken invariant is reported
// with where it was found and the process aborts, so that a sanitizer or a
// debugger stops right there. Besides, a collection must leave alone every
// value the running program holds on a stack: VmStackSnapshot records them
// before the collection and compares them after it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/vm_object.h"

namespace qz {

namespace {

// Puts the address of each object on the collector's lists into a set, then follows references
// from the roots and aborts at the first one that leads outside it. Collect has to finish before
// the first Visit or Reach, because both look objects up in live_. They flag an object and push it
// on work_ once, and Traverse hands the references of each popped object back to them, so cycles
// end and deep structures use no call stack. VmStackSnapshot works apart from this: it is built
// before a collection, and Verify is called after it.
class HeapCheck {
 public:
  explicit HeapCheck(VmState* L) : L_(L), g_(L->g) {}

  // The running thread is visited by itself because no other root need refer to it. Userdata on
  // the finaliser list are roots too: the program may have dropped them, yet the finaliser still
  // needs what they refer to.
  void Run() {
    Collect();
    Reach(&g_->registry, "the registry");
    Reach(&g_->defaultMeta, "the default metatable");
    Visit(g_->mainthread, "the main thread");
    if (L_ != g_->mainthread) Visit(L_, "the running thread");
    for (GcObject* u = g_->tmudata; u; u = u->next) Visit(u, "the finaliser list");
    while (!work_.empty()) {
      GcObject* o = work_.back();
      work_.pop_back();
      Traverse(o);
    }
  }

 private:
  [[noreturn]] void Fail(const char* what, const char* where, const void* at) {
    std::fprintf(stderr, "QZ_GC_STRESS: broken heap: %s (%s, %p)\n", what, where, at);
    std::fflush(stderr);
    std::abort();
  }

  // Tests MARK_BIT alone, so other bits such as FIXED_BIT may stay set. The duplicate test also
  // ends the walk over a list that loops back on itself.
  void Add(GcObject* o, int tt, const char* list) {
    if (o->tt != tt) Fail("an object of the wrong type in its list", list, o);
    if (o->marked & MARK_BIT) Fail("an object still marked after the sweep", list, o);
    if (!live_.emplace(o, false).second) Fail("an object listed twice", list, o);
  }

  // Every object the collector kept: the lists it sweeps, the main thread
  // and the open upvalues of every thread.
  void Collect() {
    for (int i = 0; i < g_->strt.size; i++)
      for (GcObject* o = g_->strt.hash[i]; o; o = o->next) Add(o, VM_TSTRING, "the string table");
    for (GcObject* o = g_->rootudata; o; o = o->next) Add(o, VM_TUSERDATA, "the userdata list");
    for (GcObject* o = g_->tmudata; o; o = o->next) Add(o, VM_TUSERDATA, "the finaliser list");
    std::vector<VmState*> threads{g_->mainthread};
    live_.emplace(g_->mainthread, false);
    for (GcObject* o = g_->rootgc; o; o = o->next) {
      if (o->tt < VM_TSTRING || o->tt > VM_TUPVALUE || o->tt == VM_TSTRING || o->tt == VM_TUSERDATA)
        Fail("an object of no type the object list holds", "the object list", o);
      Add(o, o->tt, "the object list");
      if (o->tt == VM_TTHREAD) threads.push_back(static_cast<VmState*>(o));
    }
    for (VmState* th : threads) {
      CheckStack(th);
      StkId prev = nullptr;
      for (GcObject* o = th->openupval; o; o = o->next) {
        auto* uv = static_cast<VmUpvalue*>(o);
        if (o->tt != VM_TUPVALUE) Fail("an open upvalue of the wrong type", "a thread's open upvalues", o);
        if (uv->v < th->stack || uv->v >= th->stack + th->stacksize)
          Fail("an open upvalue outside its thread's stack", "a thread's open upvalues", o);
        // Slots have to fall strictly along the list, for example 9, 5, 2: VmFindUpvalue and
        // VmCloseUpvalues stop at the first upvalue below their level and would miss a higher one
        // behind it.
        if (prev != nullptr && uv->v >= prev)
          Fail("open upvalues out of order", "a thread's open upvalues", o);
        prev = uv->v;
        // Not entered through Add, whose mark test would fail: VmFindUpvalue creates open upvalues
        // with the mark set. An upvalue that is also on the object list is caught here as a
        // duplicate.
        if (!live_.emplace(o, false).second)
          Fail("an open upvalue listed twice", "a thread's open upvalues", o);
      }
    }
  }

  // The top may equal hi, one past the last slot, but ci has to lie inside its array because the
  // lines after that test read through it.
  void CheckStack(VmState* th) {
    StkId lo = th->stack, hi = th->stack + th->stacksize;
    if (th->top < lo || th->top > hi) Fail("a stack top outside the stack", "a thread", th);
    if (th->stack_last < lo || th->stack_last > hi) Fail("a stack end outside the stack", "a thread", th);
    if (th->ci < th->base_ci || th->ci >= th->base_ci + th->size_ci)
      Fail("a call record outside the call records", "a thread", th);
    if (th->base != th->ci->base) Fail("a stack base that is not the call's", "a thread", th);
    for (VmCallInfo* ci = th->base_ci; ci <= th->ci; ci++) {
      if (ci->base < lo || ci->base > hi || ci->top < ci->base || ci->top > hi)
        Fail("a call record outside the stack", "a thread's call records", ci);
      // The first record is exempt; every later one needs its function in the slot just below its
      // base. The bounds test comes first so that no slot before the stack is read.
      if (ci > th->base_ci) {
        const VmValue* fn = ci->base - 1;
        if (fn < lo || !ttisfunction(fn))
          Fail("a call record without its function", "a thread's call records", ci);
      }
    }
  }

  // For plain pointers. The address is looked up before anything is read through it, so a freed
  // object is reported without touching its memory. Null is not in live_ either and fails, so
  // fields that may be null are tested before the call.
  void Visit(GcObject* o, const char* where) {
    auto it = live_.find(o);
    if (it == live_.end()) Fail("a reference to an object the collector freed", where, o);
    if (it->second) return;
    it->second = true;
    work_.push_back(o);
  }

  // For tagged values: the lookup comes before the object's tt is read, as the object may be gone,
  // and only then are the two types compared.
  void Reach(const VmValue* v, const char* where) {
    if (!iscollectable(v)) return;
    if (v->tt > VM_TTHREAD) Fail("a value of an internal type", where, v);
    auto it = live_.find(v->v.gc);
    if (it == live_.end()) Fail("a value whose object the collector freed", where, v->v.gc);
    if (v->v.gc->tt != v->tt) Fail("a value whose object has another type", where, v->v.gc);
    if (it->second) return;
    it->second = true;
    work_.push_back(v->v.gc);
  }

  void Traverse(GcObject* o) {
    switch (o->tt) {
      case VM_TSTRING: break;
      case VM_TUSERDATA: Visit(static_cast<VmUserdata*>(o)->metatable, "a userdata's metatable"); break;
      // v leads to the stack slot while the upvalue is open and to its own value once closed, so
      // one read covers both.
      case VM_TUPVALUE: Reach(static_cast<VmUpvalue*>(o)->v, "an upvalue"); break;
      case VM_TTABLE: {
        auto* h = static_cast<VmTable*>(o);
        Visit(h->metatable, "a table's metatable");
        for (int i = 0; i < h->sizearray; i++) Reach(&h->array[i], "a table's array part");
        // sizenode is at least 1, so it cannot tell that a table has no nodes of its own; the
        // address of the shared dummy node does.
        if (h->node == &g_->dummynode) break;
        for (int i = 0; i < sizenode(h); i++) {
          const VmNode* n = &h->node[i];
          // A key beside nil may be a dead marker of a freed object.
          if (ttisnil(&n->val)) continue;
          Reach(&n->key, "a table's key");
          Reach(&n->val, "a table's value");
        }
        break;
      }
      case VM_TFUNCTION: {
        auto* cl = static_cast<VmClosure*>(o);
        Reach(&cl->env, "a function's environment");
        if (cl->isC) {
          VmCClosure* c = AsC(cl);
          for (int i = 0; i < c->nupvalues; i++) Reach(&c->upvalue[i], "a native closure's upvalue");
        } else {
          VmLClosure* c = AsL(cl);
          // VmNewScriptClosure leaves p null, so its caller has to set it before a collection can
          // lead to this check. Upvalue slots that are still null are passed over.
          if (c->p == nullptr) Fail("a script closure without its prototype", "a script closure", c);
          Visit(c->p, "a script closure's prototype");
          for (int i = 0; i < c->nupvalues; i++)
            if (c->upvals[i]) Visit(c->upvals[i], "a script closure's upvalue");
        }
        break;
      }
      case VM_TPROTO: {
        auto* f = static_cast<VmProto*>(o);
        if (f->source) Visit(f->source, "a prototype's source");
        for (int i = 0; i < f->sizek; i++) Reach(&f->k[i], "a prototype's constant");
        for (int i = 0; i < f->sizeupvalues; i++)
          if (f->upvalues[i]) Visit(f->upvalues[i], "a prototype's upvalue name");
        for (int i = 0; i < f->sizep; i++)
          if (f->p[i]) Visit(f->p[i], "a prototype's inner function");
        for (int i = 0; i < f->sizelocvars; i++)
          if (f->locvars[i].name) Visit(f->locvars[i].name, "a prototype's local name");
        break;
      }
      case VM_TTHREAD: {
        auto* th = static_cast<VmState*>(o);
        Reach(&th->gt, "a thread's globals");
        for (StkId s = th->stack, end = VmLiveStackEnd(th); s < end; s++) Reach(s, "a thread's stack");
        for (GcObject* u = th->openupval; u; u = u->next) Visit(u, "a thread's open upvalue");
        break;
      }
      default: Fail("an object of an unknown type", "the heap", o);
    }
  }

  VmState* L_;
  VmGlobalState* g_;
  std::unordered_map<const GcObject*, bool> live_;  // object: reached yet
  std::vector<GcObject*> work_;
};

}  // namespace

void VmCheckHeap(VmState* L) { HeapCheck(L).Run(); }

// ---- what a collection must leave alone --------------------------------------

struct VmStackSnapshot::Thread {
  VmState* th;
  // Plain copies the collector does not know of: they keep no object alive, and Verify compares
  // object addresses without reading through them.
  std::vector<VmValue> slots;  // from the stack's start
};

VmStackSnapshot::VmStackSnapshot(VmState* L) : L_(L), threads_(nullptr), count_(0) {
  VmState* main = L->g->mainthread;
  count_ = L == main ? 1 : 2;
  threads_ = new Thread[count_];
  threads_[0].th = main;
  if (count_ == 2) threads_[1].th = L;
  for (int i = 0; i < count_; i++) {
    VmState* th = threads_[i].th;
    threads_[i].slots.assign(th->stack, VmLiveStackEnd(th));
  }
}

VmStackSnapshot::~VmStackSnapshot() { delete[] threads_; }

// The stack may have moved (a collection shrinks oversized stacks); the
// values are compared by their place in it.
void VmStackSnapshot::Verify() const {
  for (int i = 0; i < count_; i++) {
    const Thread& t = threads_[i];
    for (std::size_t n = 0; n < t.slots.size(); n++) {
      const VmValue& was = t.slots[n];
      // A slot beyond the end of a stack that has shrunk gives null and counts as changed: with 50
      // recorded values and a new size of 45, n = 45 is reported.
      const VmValue* now = n < static_cast<std::size_t>(t.th->stacksize) ? t.th->stack + n : nullptr;
      bool same = now != nullptr && now->tt == was.tt;
      if (same) {
        switch (was.tt) {
          case VM_TNIL: break;
          // Compared by bytes, so that a NaN equals itself and a change from 0.0 to -0.0 is
          // noticed.
          case VM_TNUMBER: same = std::memcmp(&now->v.n, &was.v.n, sizeof was.v.n) == 0; break;
          case VM_TBOOLEAN: same = now->v.b == was.v.b; break;
          case VM_TLIGHTUSERDATA: same = now->v.p == was.v.p; break;
          default: same = now->v.gc == was.v.gc; break;
        }
      }
      if (!same) {
        std::fprintf(stderr,
                     "QZ_GC_STRESS: broken heap: a collection changed stack slot %zu of a thread "
                     "(%s, %p), which holds a value of the running program (top %d, held values "
                     "up to %d)\n",
                     n, t.th == L_ ? "the running thread" : "the main thread", static_cast<void*>(t.th),
                     static_cast<int>(t.th->top - t.th->stack),
                     static_cast<int>(VmLiveStackEnd(t.th) - t.th->stack));
        std::fflush(stderr);
        std::abort();
      }
    }
  }
}

}  // namespace qz
