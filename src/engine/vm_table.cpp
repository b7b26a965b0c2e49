// Tables: an array part for the keys 1..n and a chained hash part whose
// collisions take free nodes from the top down (a colliding key that is not
// in its own main position gives that position up to the new key).
#include <cmath>
#include <cstring>

#include "engine/vm_object.h"
#include "engine/vm_reserve.h"

namespace qz {

// Caps the array part at 2^24 slots and the hash part at 2^24 nodes. Rehash sizes its counters by
// it too: the largest array key, 16777216, lands in nums[24], the last entry.
constexpr int MAXBITS = 24;
constexpr int MAXASIZE = 1 << MAXBITS;

static VmNode* HashNum(const VmTable* t, double n) {
  double m = n + 1.0;  // avoids -0 and 0 hashing apart
  std::uint32_t a[2];
  std::memcpy(a, &m, sizeof a);
  std::uint32_t sum = a[0] + a[1];
  // With 8 nodes the modulus is 7; with a single node the | 1 turns 0 into 1, so the remainder
  // stays defined and gives node 0.
  std::uint32_t mod = static_cast<std::uint32_t>((sizenode(t) - 1) | 1);
  return &t->node[sum % mod];
}

static VmNode* HashPointer(const VmTable* t, const void* p) {
  std::uintptr_t mod = static_cast<std::uintptr_t>((sizenode(t) - 1) | 1);
  return &t->node[reinterpret_cast<std::uintptr_t>(p) % mod];
}

VmNode* VmMainPosition(const VmTable* t, const VmValue* key) {
  switch (key->tt) {
    case VM_TNUMBER: return HashNum(t, key->v.n);
    case VM_TSTRING: return &t->node[tsvalue(key)->hash & static_cast<std::uint32_t>(sizenode(t) - 1)];
    case VM_TBOOLEAN:
      return &t->node[static_cast<std::uint32_t>(key->v.b) & static_cast<std::uint32_t>(sizenode(t) - 1)];
    case VM_TLIGHTUSERDATA: return HashPointer(t, key->v.p);
    default: return HashPointer(t, key->v.gc);
  }
}

// The array index of a key, or -1.
static int ArrayIndex(const VmValue* key) {
  if (key->tt == VM_TNUMBER) {
    double n = key->v.n;
    // The range test comes first because it turns away NaN and keeps the cast defined. 3.0 gives
    // 3; 3.5 truncates to 3, which no longer equals it, and gives -1.
    if (n >= 1 && n <= MAXASIZE) {
      int k = static_cast<int>(n);
      if (static_cast<double>(k) == n) return k;
    }
  }
  return -1;
}

static void SetArrayVector(VmState* L, VmTable* t, int size) {
  VmValue* a = VmNewVector<VmValue>(L, size);
  for (int i = 0; i < t->sizearray && i < size; i++) a[i] = t->array[i];
  for (int i = t->sizearray; i < size; i++) setnilvalue(&a[i]);
  VmFreeVector(L, t->array, t->sizearray);
  t->array = a;
  t->sizearray = size;
}

static void SetNodeVector(VmState* L, VmTable* t, int lsize) {
  if (lsize > MAXBITS) VmRaiseError(L, ERR_TABLEOVERFLOW);
  if (lsize == 0) {
    // An empty hash part borrows the global state's shared node. It must be neither written nor
    // freed, which is why NewKey, GetFreePos, Resize and VmFreeTable compare against its address.
    t->node = &L->g->dummynode;
    t->lsizenode = 0;
  } else {
    int size = 1 << lsize;
    t->node = VmNewVector<VmNode>(L, size);
    for (int i = 0; i < size; i++) {
      t->node[i].next = nullptr;
      setnilvalue(&t->node[i].key);
      setnilvalue(&t->node[i].val);
    }
    t->lsizenode = static_cast<std::uint8_t>(lsize);
  }
  // Starts one past the last node, as GetFreePos steps down before it looks.
  t->lastfree = t->node + (lsize == 0 ? 0 : (1 << lsize));
}

VmTable* VmNewTableObject(VmState* L, int narray, int lnhash) {
  auto* t = static_cast<VmTable*>(VmRealloc(L, nullptr, 0, sizeof(VmTable)));
  VmLinkObject(L, t, VM_TTABLE);
  t->metatable = hvalue(&L->g->defaultMeta);
  t->flags = 0xFF;
  // The object is already linked, so both parts get valid empty values before the steps below that
  // can raise an error.
  t->array = nullptr;
  t->sizearray = 0;
  t->lsizenode = 0;
  t->node = &L->g->dummynode;
  t->lastfree = t->node;
  t->gclist = nullptr;
  if (narray < 0 || narray > MAXASIZE) VmRaiseError(L, ERR_TABLEOVERFLOW);
  SetArrayVector(L, t, narray);
  SetNodeVector(L, t, lnhash);
  return t;
}

void VmFreeTable(VmState* L, VmTable* t) {
  if (t->node != &L->g->dummynode) VmFreeVector(L, t->node, sizenode(t));
  VmFreeVector(L, t->array, t->sizearray);
  VmRealloc(L, t, sizeof(VmTable), 0);
}

// Keys outside the array part, 0 and negatives included, are searched in the hash part as doubles.
// A missing key yields the address of kNilObject, while a key whose value was set to nil yields
// its own slot; the setters tell the two apart by address.
const VmValue* VmTableGetInt(VmTable* t, int key) {
  if (key >= 1 && key <= t->sizearray) return &t->array[key - 1];
  double nk = key;
  VmNode* n = HashNum(t, nk);
  do {
    if (n->key.tt == VM_TNUMBER && n->key.v.n == nk) return &n->val;
    n = n->next;
  } while (n);
  return &kNilObject;
}

static const VmValue* GetAny(VmTable* t, const VmValue* key) {
  VmNode* n = VmMainPosition(t, key);
  do {
    if (VmRawEqualValues(&n->key, key)) return &n->val;
    n = n->next;
  } while (n);
  return &kNilObject;
}

const VmValue* VmTableGet(VmTable* t, const VmValue* key) {
  switch (key->tt) {
    case VM_TSTRING: return VmTableGetStr(t, tsvalue(key));
    case VM_TNUMBER: {
      double n = key->v.n;
      // The range check comes before the conversion: converting a number
      // outside the int range (or NaN) is undefined.
      if (n >= -2147483648.0 && n <= 2147483647.0) {
        int k = static_cast<int>(n);
        if (static_cast<double>(k) == n) return VmTableGetInt(t, k);
      }
      return GetAny(t, key);
    }
    // A nil key reads as 0, matching VmTableSet, which stores it under 0.
    case VM_TNIL: return VmTableGetInt(t, 0);
    default: return GetAny(t, key);
  }
}

// ---- growth ----------------------------------------------------------------

static void Resize(VmState* L, VmTable* t, int nasize, int nhsize);

static void Rehash(VmState* L, VmTable* t, const VmValue* extraKey) {
  int nums[MAXBITS + 1] = {0};  // nums[i]: integer keys in (2^(i-1), 2^i]
  int nintkeys = 0;
  int total = 0;
  auto count = [&](int k) {
    int b = 0;
    while ((1 << b) < k) b++;
    nums[b]++;
    nintkeys++;
  };
  for (int i = 0; i < t->sizearray; i++)
    if (!ttisnil(&t->array[i])) {
      count(i + 1);
      total++;
    }
  if (t->node != &L->g->dummynode)
    for (int i = 0; i < sizenode(t); i++) {
      VmNode* n = &t->node[i];
      if (!ttisnil(&n->val)) {
        int k = ArrayIndex(&n->key);
        if (k > 0) count(k);
        total++;
      }
    }
  {
    // The key being inserted counts too, so the new sizes have room for it when NewKey tries
    // again.
    int k = ArrayIndex(extraKey);
    if (k > 0) count(k);
    total++;
  }
  // Largest power of two n with at least n/2 of the keys 1..n in use.
  int a = 0, na = 0, n = -1;
  // Keys 1, 2, 3 and 100 put one each in nums[0], nums[1], nums[2] and nums[7]. At i = 2, a is 3
  // and n becomes 2; bin 3 is empty; at i = 4 the 4 integer keys fall short of 8 and the loop
  // ends. The array gets 4 slots and 100 goes to the hash part. Without key 1 there is no array
  // part.
  for (int i = 0; nums[0] > 0 && i <= MAXBITS && nintkeys >= (1 << i) / 2; i++) {
    a += nums[i];
    if (nums[i] > 0 && a >= ((1 << i) + 1) / 2) {
      n = i;
      na = a;
    }
  }
  int nasize = n < 0 ? 0 : (1 << n);
  int c = total - na;
  // One leftover key gives 2 nodes and four give 8: there are more nodes than keys, so the retried
  // insertion does not run out again.
  int lh = 0;
  if (c > 0) {
    while ((1 << lh) <= c) lh++;  // floor(log2 c) + 1
  }
  Resize(L, t, nasize, lh);
}

static void Resize(VmState* L, VmTable* t, int nasize, int nhsize) {
  // The old parts are remembered because SetNodeVector overwrites node and lsizenode, and the
  // moves below still read from them.
  int oldasize = t->sizearray;
  int oldhsize = t->lsizenode;
  VmNode* nold = t->node;
  bool oldDummy = nold == &L->g->dummynode;
  VmValue* oldarray = t->array;
  // New array part (keeping the old block until its values are moved).
  VmValue* newarray = VmNewVector<VmValue>(L, nasize);
  for (int i = 0; i < nasize; i++) {
    if (i < oldasize)
      newarray[i] = oldarray[i];
    else
      setnilvalue(&newarray[i]);
  }
  {
    // A hash part that cannot be had leaves the table as it was: the new
    // array block goes back and the old parts stay in place.
    struct DropArray {
      VmState* L;
      VmValue* block;
      int size;
      ~DropArray() {
        if (block) VmFreeVector(L, block, size);
      }
    } drop{L, newarray, nasize};
    SetNodeVector(L, t, nhsize);
    // From here the table owns the new block, so the guard must let go of it.
    drop.block = nullptr;
  }
  t->array = newarray;
  t->sizearray = nasize;
  t->flags = 0;
  // When the array shrinks, sizearray already holds the new size, so VmTableSetInt puts these
  // values in the hash part.
  for (int i = nasize; i < oldasize; i++)
    if (!ttisnil(&oldarray[i])) setobj(VmTableSetInt(L, t, i + 1), &oldarray[i]);
  VmFreeVector(L, oldarray, oldasize);
  if (!oldDummy) {
    // VmTableSet files each live key in whichever part now covers it, so a grown array takes its
    // integer keys from the old nodes. Nodes with a nil value are dropped.
    for (int i = (1 << oldhsize) - 1; i >= 0; i--) {
      VmNode* old = nold + i;
      if (!ttisnil(&old->val)) setobj(VmTableSet(L, t, &old->key), &old->val);
    }
    VmFreeVector(L, nold, 1 << oldhsize);
  }
}

void VmTableReserve(VmState* L, VmTable* t, int keys) {
  int used = 0;
  if (t->node != &L->g->dummynode)
    for (int i = 0; i < sizenode(t); i++)
      if (!ttisnil(&t->node[i].val)) used++;
  // With 3 live nodes and 5 keys asked for, lh becomes 3, for 8 nodes. The hash part is never
  // shrunk here.
  int lh = 0;
  while ((1 << lh) < used + keys && lh < MAXBITS) lh++;
  if (lh > t->lsizenode) Resize(L, t, t->sizearray, lh);
}

static VmNode* GetFreePos(VmState* L, VmTable* t) {
  if (t->node == &L->g->dummynode) return nullptr;
  // lastfree moves down until SetNodeVector resets it. Free means a nil key: a node whose value
  // was cleared keeps its key and may still link a chain.
  while (t->lastfree > t->node) {
    t->lastfree--;
    if (ttisnil(&t->lastfree->key)) return t->lastfree;
  }
  return nullptr;
}

// The key must be absent and neither nil nor NaN. The returned slot is good only until a later
// insertion, since Rehash frees the old blocks.
static VmValue* NewKey(VmState* L, VmTable* t, const VmValue* key) {
  VmNode* mp = VmMainPosition(t, key);
  // The shared node may look empty, but writing to it would show in other tables, so it is sent on
  // to GetFreePos, which refuses it and forces a Rehash.
  if (!ttisnil(&mp->val) || mp == &L->g->dummynode) {
    VmNode* n = GetFreePos(L, t);
    if (n == nullptr) {
      Rehash(L, t, key);
      return VmTableSet(L, t, key);
    }
    VmNode* othern = VmMainPosition(t, &mp->key);
    if (othern != mp) {
      // The colliding key lives outside its main position: move it out.
      while (othern->next != mp) othern = othern->next;
      othern->next = n;
      *n = *mp;
      mp->next = nullptr;
      setnilvalue(&mp->val);
    } else {
      n->next = mp->next;
      mp->next = n;
      mp = n;
    }
  }
  // next is left alone, so a chain that runs through a reused node is not cut.
  mp->key = *key;
  return &mp->val;
}

VmValue* VmTableSet(VmState* L, VmTable* t, const VmValue* key) {
  VmValue nilKey;
  if (key->tt == VM_TNIL) {
    setnvalue(&nilKey, 0);
    key = &nilKey;
  }
  const VmValue* p = VmTableGet(t, key);
  t->flags = 0;
  if (p != &kNilObject) return const_cast<VmValue*>(p);
  // NaN does not equal even itself, so an entry stored under it could not be found again.
  if (key->tt == VM_TNUMBER && std::isnan(key->v.n)) VmRaiseError(L, ERR_TABLEINDEX);
  return NewKey(L, t, key);
}

VmValue* VmTableSetInt(VmState* L, VmTable* t, int key) {
  const VmValue* p = VmTableGetInt(t, key);
  t->flags = 0;
  if (p != &kNilObject) return const_cast<VmValue*>(p);
  VmValue k;
  setnvalue(&k, key);
  return NewKey(L, t, &k);
}

// ---- traversal -------------------------------------------------------------

static int FindIndex(VmState* L, VmTable* t, StkId key) {
  // Traversal numbers the array slots from 0 and the nodes after them: with sizearray 4, key 3 is
  // at 2 and node 2 at 6. A nil key gives -1, so the walk starts at slot 0.
  if (ttisnil(key)) return -1;
  int i = ArrayIndex(key);
  if (i > 0 && i <= t->sizearray) return i - 1;
  if (t->node != &L->g->dummynode) {
    VmNode* n = VmMainPosition(t, key);
    do {
      if (VmRawEqualValues(&n->key, key)) return static_cast<int>(n - t->node) + t->sizearray;
      n = n->next;
    } while (n);
  }
  VmRaiseError(L, ERR_INVNEXTKEY);
}

// Writes the next pair to key and key + 1, so both stack slots must exist; at the end it returns 0
// and leaves them as they were.
int VmTableNext(VmState* L, VmTable* t, StkId key) {
  int i = FindIndex(L, t, key);
  for (i++; i < t->sizearray; i++) {
    if (!ttisnil(&t->array[i])) {
      setnvalue(key, i + 1);
      setobj(key + 1, &t->array[i]);
      return 1;
    }
  }
  if (t->node == &L->g->dummynode) return 0;
  // Turns the running index back into a node number: 4 array slots and index 7 give node 3.
  for (i -= t->sizearray; i < sizenode(t); i++) {
    if (!ttisnil(&t->node[i].val)) {
      setobj(key, &t->node[i].key);
      setobj(key + 1, &t->node[i].val);
      return 1;
    }
  }
  return 0;
}

}  // namespace qz
