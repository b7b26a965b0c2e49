// Memory accounting, interned strings, value conversions and the function
// objects (prototypes, closures, upvalues, userdata).
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/vm_object.h"
#include "base/memory.h"

namespace qz {

// Allocates, interns and converts the engine's values and builds its function objects. Memory goes
// through VmRealloc, which keeps the byte count that VmCheckGc compares with its threshold, so
// each release has to pass the size that was allocated. Strings are linked into their hash table,
// userdata into rootudata and open upvalues into their thread's list, while prototypes, closures
// and closed upvalues go on rootgc through VmLinkObject.
const VmValue kNilObject = {VM_TNIL, {nullptr}};

// ---- memory ----------------------------------------------------------------

void* VmRealloc(VmState* L, void* block, std::size_t oldsize, std::size_t size) {
  if (size >= 0xFFFFFFFDu) {
    if (L) VmRaiseError(L, ERR_MEM);
    return nullptr;
  }
  void* nb = nullptr;
  if (size == 0) {
    MemFree(block);
  } else {
    // Growing and shrinking both move the data to a new block, so pointers into the old one go
    // stale. If the allocation fails, the old block and the byte count are as before.
    nb = MemAlloc(size, 0);
    if (nb == nullptr) {
      if (L) VmThrow(L, ERR_MEM);
      return nullptr;
    }
    if (block) {
      std::memcpy(nb, block, oldsize < size ? oldsize : size);
      MemFree(block);
    }
  }
  // Unsigned wrap turns this into a subtraction when a block shrinks: going from 40 bytes to 0
  // adds 2^32 - 40, which lowers nblocks by 40.
  if (L) L->g->nblocks += static_cast<std::uint32_t>(size) - static_cast<std::uint32_t>(oldsize);
  return nb;
}

void VmLinkObject(VmState* L, GcObject* o, int tt) {
  VmGlobalState* g = L->g;
  o->next = g->rootgc;
  g->rootgc = o;
  o->marked = 0;
  o->tt = static_cast<std::uint8_t>(tt);
}

// The state has one such buffer, so a later call hands out the same bytes, or moves them if it
// needs more room. A first request for 10 bytes gets 32.
char* VmBufferOpen(VmState* L, std::size_t n) {
  VmGlobalState* g = L->g;
  if (n > g->buffsize) {
    if (n < 32) n = 32;
    g->buffer = static_cast<char*>(VmRealloc(L, g->buffer, g->buffsize, n));
    g->buffsize = n;
  }
  return g->buffer;
}

// ---- strings ---------------------------------------------------------------

std::uint32_t VmHashBytes(const char* str, std::size_t l) {
  std::uint32_t h = static_cast<std::uint32_t>(l);
  // Long strings are sampled from the end: 100 bytes give a step of 4, so bytes 99, 95 and so on
  // down to 3 are read. Strings that differ only elsewhere share a hash, which is why VmNewString
  // compares the bytes as well.
  std::size_t step = (l >> 5) + 1;
  for (std::size_t l1 = l; l1 >= step; l1 -= step)
    h = h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(str[l1 - 1]));
  return h;
}

// newsize has to be a power of two, since newsize - 1 serves as the mask. The strings are only
// relinked by their stored hash, so pointers to them remain good.
void VmResizeStrings(VmState* L, int newsize) {
  VmStringTable* tb = &L->g->strt;
  GcObject** newhash = VmNewVector<GcObject*>(L, newsize);
  for (int i = 0; i < newsize; i++) newhash[i] = nullptr;
  for (int i = 0; i < tb->size; i++) {
    GcObject* p = tb->hash[i];
    while (p) {
      GcObject* next = p->next;
      std::uint32_t h = static_cast<VmString*>(p)->hash;
      int h1 = static_cast<int>(h & static_cast<std::uint32_t>(newsize - 1));
      p->next = newhash[h1];
      newhash[h1] = p;
      p = next;
    }
  }
  VmFreeVector(L, tb->hash, tb->size);
  tb->size = newsize;
  tb->hash = newhash;
}

VmString* VmNewString(VmState* L, const char* str, std::size_t l) {
  // An empty string may come without any bytes behind it.
  if (str == nullptr && l == 0) str = "";
  std::uint32_t h = VmHashBytes(str, l);
  VmStringTable* tb = &L->g->strt;
  for (GcObject* o = tb->hash[h & static_cast<std::uint32_t>(tb->size - 1)]; o != nullptr; o = o->next) {
    VmString* ts = static_cast<VmString*>(o);
    if (ts->len == l && ts->hash == h && std::memcmp(str, ts->data(), l) == 0) return ts;
  }
  if (l >= 0xFFFFFFF0u) VmRaiseError(L, ERR_MEM);
  auto* ts = static_cast<VmString*>(VmRealloc(L, nullptr, 0, sizeof(VmString) + l + 1));
  ts->len = static_cast<std::uint32_t>(l);
  ts->hash = h;
  ts->marked = 0;
  ts->tt = VM_TSTRING;
  ts->reserved = 0;
  std::memcpy(ts->data(), str, l);
  ts->data()[l] = '\0';
  GcObject** list = &tb->hash[h & static_cast<std::uint32_t>(tb->size - 1)];
  ts->next = *list;
  *list = ts;
  tb->nuse++;
  // Doubles once there is more than one string per bucket on average. The limit keeps the size
  // within int: 2^29 may still become 2^30, but 2^30 is not doubled.
  if (tb->nuse > static_cast<std::uint32_t>(tb->size) && tb->size <= 0x3FFFFFFE)
    VmResizeStrings(L, tb->size * 2);
  return ts;
}

// ---- conversions -----------------------------------------------------------

static bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal digits as an unsigned 32-bit number (saturating like the
// 32-bit unsigned conversion the format was made with), then blanks only.
static int ReadHex(const char* s, const char* end, double* result) {
  std::uint64_t v = 0;
  const char* p = s;
  while (p < end && HexDigit(*p) >= 0) {
    v = v * 16 + static_cast<std::uint64_t>(HexDigit(*p));
    // Held one above the largest result, so further digits neither overflow 64 bits nor bring the
    // value back into range: 1FFFFFFFFF ends as 4294967295.
    if (v > 0xFFFFFFFFull) v = 0x100000000ull;
    p++;
  }
  if (p == s) return 0;
  while (p < end && IsBlank(*p)) p++;
  if (p != end) return 0;
  *result = static_cast<double>(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v);
  return 1;
}

// Decimal text: blanks, a sign, digits with an optional point, an optional
// exponent, then blanks. Nothing else ("inf", "nan", hex floats) converts.
int VmStringToNumber(const char* s, std::size_t len, double* result) {
  const char* end = s + len;
  // Hex prefixes count only at the very start and without a sign. "0x" alone takes the decimal
  // path, which stops at the x and fails.
  if (len >= 3 && s[0] == '0' && s[1] == 'x') return ReadHex(s + 2, end, result);
  if (len >= 1 && s[0] == '$') return ReadHex(s + 1, end, result);
  const char* p = s;
  while (p < end && IsBlank(*p)) p++;
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) {
    neg = *p == '-';
    p++;
  }
  const char* numStart = p;
  int digits = 0;
  while (p < end && *p >= '0' && *p <= '9') p++, digits++;
  if (p < end && *p == '.') {
    p++;
    while (p < end && *p >= '0' && *p <= '9') p++, digits++;
  }
  if (digits == 0) return 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* e = p + 1;
    if (e < end && (*e == '+' || *e == '-')) e++;
    const char* ed = e;
    while (e < end && *e >= '0' && *e <= '9') e++;
    if (e > ed) p = e;  // a bare "e" is not part of the number
  }
  const char* numEnd = p;
  while (p < end && IsBlank(*p)) p++;
  if (p != end) return 0;
  double v = 0;
  auto r = std::from_chars(numStart, numEnd, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as the C conversion does.
    bool bigExp = false;
    // q[1] stays inside the text, because an e is kept in this range only with digits after it.
    // 1e999 gives infinity and 1e-999 zero.
    for (const char* q = numStart; q < numEnd; q++)
      if (*q == 'e' || *q == 'E') bigExp = q[1] != '-';
    v = bigExp || numEnd - numStart > 300 ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc() || r.ptr != numEnd) {
    return 0;
  }
  *result = neg ? -v : v;
  return 1;
}

int VmNumberToText(double n, char* buf, std::size_t size, int precision) {
  auto r = std::to_chars(buf, buf + size - 1, n, std::chars_format::general, precision);
  *r.ptr = '\0';
  return static_cast<int>(r.ptr - buf);
}

// A number comes back as obj itself and n is left unset, so callers have to use the returned
// pointer, not n. Nil reads as 0; whatever does not convert gives null.
const VmValue* VmValueToNumber(const VmValue* obj, VmValue* n) {
  if (obj->tt == VM_TNUMBER) return obj;
  if (obj->tt == VM_TNIL) {
    setnvalue(n, 0);
    return n;
  }
  double num;
  if (obj->tt == VM_TSTRING && VmStringToNumber(svalue(obj), tsvalue(obj)->len, &num)) {
    setnvalue(n, num);
    return n;
  }
  return nullptr;
}

// Converts in place: a slot with the sum of 0.1 and 0.2 afterwards holds the string "0.3", as 14
// significant digits are kept. Types that do not convert give 0 and stay as they are.
int VmValueToString(VmState* L, VmValue* obj) {
  if (obj->tt == VM_TSTRING) return 1;
  if (obj->tt == VM_TNIL) {
    setsvalue(obj, VmNewString(L, "", 0));
    return 1;
  }
  if (obj->tt != VM_TNUMBER) return 0;
  char s[64];
  int l = VmNumberToText(obj->v.n, s, sizeof s, 14);
  setsvalue(obj, VmNewString(L, s, static_cast<std::size_t>(l)));
  return 1;
}

bool VmIsFalse(const VmValue* o) { return VmIsFalseInline(o); }

// No conversion takes place, so 1 and "1" differ. Strings compare by address, which works because
// VmNewString interns them.
int VmRawEqualValues(const VmValue* t1, const VmValue* t2) {
  if (t1->tt != t2->tt) return 0;
  switch (t1->tt) {
    case VM_TNIL: return 1;
    case VM_TNUMBER: return t1->v.n == t2->v.n;
    case VM_TBOOLEAN: return t1->v.b == t2->v.b;
    case VM_TLIGHTUSERDATA: return t1->v.p == t2->v.p;
    default: return t1->v.gc == t2->v.gc;
  }
}

void VmChunkId(char* out, const char* source, int bufflen) {
  if (*source == '=') {
    std::strncpy(out, source + 1, static_cast<std::size_t>(bufflen));
    out[bufflen - 1] = '\0';
  } else if (*source == '@') {
    source++;
    int l = static_cast<int>(std::strlen(source));
    bufflen -= 8;  // room for "..." and the NUL
    std::strcpy(out, "");
    if (l > bufflen) {
      // Keeps the end of the name: with a bufflen of 60 and 70 characters, 18 are skipped and 52
      // follow the dots.
      source += (l - bufflen);
      std::strcat(out, "...");
    }
    std::strcat(out, source);
  } else {
    int len = static_cast<int>(std::strcspn(source, "\n"));
    bufflen -= 17;  // room for [string "..."]
    if (len > bufflen) len = bufflen;
    std::strcpy(out, "[string \"");
    if (source[len] != '\0') {
      std::strncat(out, source, static_cast<std::size_t>(len));
      std::strcat(out, "...");
    } else {
      std::strcat(out, source);
    }
    std::strcat(out, "\"]");
  }
}

// ---- functions -------------------------------------------------------------

VmProto* VmProtoNew(VmState* L) {
  auto* f = static_cast<VmProto*>(VmRealloc(L, nullptr, 0, sizeof(VmProto)));
  // Has to come before VmLinkObject, whose header fields it would wipe. The zero counts also keep
  // a walk of the prototype out of arrays not yet filled in.
  std::memset(static_cast<void*>(f), 0, sizeof(VmProto));
  VmLinkObject(L, f, VM_TPROTO);
  return f;
}

// Frees the arrays only; the inner functions and strings they point to are objects of their own.
void VmFreeProto(VmState* L, VmProto* f) {
  VmFreeVector(L, f->code, f->sizecode);
  if (f->origcode != nullptr) VmFreeVector(L, f->origcode, f->sizecode);
  if (f->wide != nullptr) VmFreeVector(L, f->wide, f->sizecode);
  VmFreeVector(L, f->p, f->sizep);
  VmFreeVector(L, f->k, f->sizek);
  VmFreeVector(L, f->lineinfo, f->sizelineinfo);
  VmFreeVector(L, f->locvars, f->sizelocvars);
  VmFreeVector(L, f->upvalues, f->sizeupvalues);
  VmRealloc(L, f, sizeof(VmProto), 0);
}

static std::size_t CClosureSize(int n) {
  return sizeof(VmCClosure) + sizeof(VmValue) * static_cast<std::size_t>(n > 0 ? n - 1 : 0);
}
static std::size_t LClosureSize(int n) {
  return sizeof(VmLClosure) + sizeof(VmUpvalue*) * static_cast<std::size_t>(n > 0 ? n - 1 : 0);
}

// nelems has to fit the 8-bit count, from which VmFreeClosure works out the size again. Upvalues
// start as nil so that they can be walked before the caller fills them in.
VmClosure* VmNewNativeClosure(VmState* L, int nelems) {
  auto* c = static_cast<VmCClosure*>(VmRealloc(L, nullptr, 0, CClosureSize(nelems)));
  VmLinkObject(L, c, VM_TFUNCTION);
  c->isC = 1;
  c->nupvalues = static_cast<std::uint8_t>(nelems);
  c->gclist = nullptr;
  setnilvalue(&c->env);
  c->f = nullptr;
  for (int i = 0; i < nelems; i++) setnilvalue(&c->upvalue[i]);
  return static_cast<VmClosure*>(static_cast<VmClosureHead*>(c));
}

VmClosure* VmNewScriptClosure(VmState* L, int nelems, const VmValue* e) {
  auto* c = static_cast<VmLClosure*>(VmRealloc(L, nullptr, 0, LClosureSize(nelems)));
  VmLinkObject(L, c, VM_TFUNCTION);
  c->isC = 0;
  c->nupvalues = static_cast<std::uint8_t>(nelems);
  c->gclist = nullptr;
  c->env = *e;
  c->p = nullptr;
  for (int i = 0; i < nelems; i++) c->upvals[i] = nullptr;
  return static_cast<VmClosure*>(static_cast<VmClosureHead*>(c));
}

void VmFreeClosure(VmState* L, VmClosure* c) {
  std::size_t size = c->isC ? CClosureSize(c->nupvalues) : LClosureSize(c->nupvalues);
  VmRealloc(L, c, size, 0);
}

// Closures that capture the same slot get the same upvalue and so share the variable. With slots
// 9, 5 and 2 open, level 5 finds its entry and level 7 goes in between 9 and 5.
VmUpvalue* VmFindUpvalue(VmState* L, StkId level) {
  GcObject** pp = &L->openupval;
  VmUpvalue* p;
  while ((p = static_cast<VmUpvalue*>(*pp)) != nullptr && p->v >= level) {
    if (p->v == level) return p;
    pp = &p->next;
  }
  auto* v = static_cast<VmUpvalue*>(VmRealloc(L, nullptr, 0, sizeof(VmUpvalue)));
  v->tt = VM_TUPVALUE;
  v->marked = 1;  // open upvalues live while their thread does
  v->v = level;
  setnilvalue(&v->value);
  v->next = *pp;
  *pp = v;
  return v;
}

// With slots 9, 5 and 2 open, level 5 closes 9 and 5. The value is copied before v moves to it,
// and next is read before VmLinkObject overwrites it. Closures need no update, since they reach
// the value through v.
void VmCloseUpvalues(VmState* L, StkId level) {
  VmUpvalue* p;
  while ((p = static_cast<VmUpvalue*>(L->openupval)) != nullptr && p->v >= level) {
    setobj(&p->value, p->v);
    p->v = &p->value;
    L->openupval = p->next;
    VmLinkObject(L, p, VM_TUPVALUE);
  }
}

VmUserdata* VmNewUserdataObject(VmState* L, std::size_t s) {
  auto* u = static_cast<VmUserdata*>(VmRealloc(L, nullptr, 0, sizeof(VmUserdata) + s));
  u->marked = 0;
  u->tt = VM_TUSERDATA;
  u->len = static_cast<std::uint32_t>(s);
  u->pad = 0;
  u->metatable = hvalue(&L->g->defaultMeta);
  u->next = L->g->rootudata;
  L->g->rootudata = u;
  return u;
}

// local_number counts from 1 over the variables live at pc, and the early stop relies on locvars
// being sorted by startpc. With ranges 0 to 10, 2 to 5 and 6 to 10, number 2 at pc 7 is the third
// entry, as the second has ended.
const char* VmLocalName(const VmProto* f, int local_number, int pc) {
  for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
    if (pc < f->locvars[i].endpc) {
      local_number--;
      if (local_number == 0) return f->locvars[i].name->data();
    }
  }
  return nullptr;
}

}  // namespace qz
