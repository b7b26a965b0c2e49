// The auxiliary library: typed argument readers, registry access by name,
// named metatables, labels, constants, the string buffer, table sizes and
// references. Built only on the public interface.
#include <cstring>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "engine/vm_host.h"

namespace qz {

namespace {

int AbsIndex(VmState* L, int i) { return (i > 0 || i <= VM_REGISTRYINDEX) ? i : VmGetTop(L) + i + 1; }

[[noreturn]] void ArgError(VmState* L, int arg, int code) {
  VmGetHost().setErrorArgIndex(arg);
  VmRaiseError(L, code);
}

[[noreturn]] void FieldError(VmState* L, const char* field, int code) {
  VmGetHost().setErrorDetail(field);
  VmRaiseError(L, code);
}

std::int32_t TruncInt(double d) { return VmNumberToPattern(d); }

bool NumberOk(VmState* L, int arg, double* d) {
  *d = VmToNumber(L, arg);
  return *d != 0 || VmIsNumber(L, arg);
}

void LowerName(const char* name, char out[128]) {
  std::strncpy(out, name ? name : "", 127);
  out[127] = '\0';
  VmGetHost().toLower(out);
}

// Pushes registry[name], creating it as an empty table when `create`.
bool PushRegistryTable(VmState* L, const char* name, bool create) {
  VmPushString(L, name);
  VmRawGet(L, VM_REGISTRYINDEX);
  if (VmType(L, -1) == VM_TTABLE) return true;
  VmSetTop(L, -2);
  if (!create) return false;
  VmNewTable(L);
  VmPushString(L, name);
  VmPushValue(L, -2);
  VmRawSet(L, VM_REGISTRYINDEX);
  return true;
}

}  // namespace

// ---- argument readers ------------------------------------------------------

double VmCheckNumberSlow(VmState* L, int arg) {
  double d;
  if (!NumberOk(L, arg, &d)) ArgError(L, arg, ERR_NUMEXPECTED);
  return d;
}

int VmCheckInt(VmState* L, int arg) { return TruncInt(VmCheckNumber(L, arg)); }

double VmOptNumber(VmState* L, int arg, double def) {
  return VmType(L, arg) == VM_TNONE ? def : VmCheckNumber(L, arg);
}

int VmOptInt(VmState* L, int arg, int def) { return VmType(L, arg) == VM_TNONE ? def : VmCheckInt(L, arg); }

std::int32_t VmNumberToPattern(double d) {
  if (!(d == d)) return 0;
  if (d < 0) return d <= -2147483648.0 ? (-2147483647 - 1) : static_cast<std::int32_t>(d);
  if (d >= 4294967295.0) return -1;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(d));
}

std::int32_t VmNumberToSigned(double d) {
  if (!(d == d)) return 0;
  if (d <= -2147483648.0) return -2147483647 - 1;
  if (d >= 2147483647.0) return 2147483647;
  return static_cast<std::int32_t>(d);
}

int VmCheckSignedInt(VmState* L, int arg) { return VmNumberToSigned(VmCheckNumber(L, arg)); }

int VmOptSignedInt(VmState* L, int arg, int def) {
  return VmType(L, arg) == VM_TNONE ? def : VmCheckSignedInt(L, arg);
}

double VmCheckFieldNumber(VmState* L, int index, const char* field) {
  double d;
  if (!NumberOk(L, index, &d)) FieldError(L, field, ERR_NUMTABLEARG);
  return d;
}

int VmCheckFieldInt(VmState* L, int index, const char* field) {
  return TruncInt(VmCheckFieldNumber(L, index, field));
}

double VmTryNumber(VmState* L, int index, int* code) {
  double d;
  *code = NumberOk(L, index, &d) ? 0 : ERR_NUMCALLBACK;
  return d;
}

const char* VmCheckString(VmState* L, int arg, std::size_t* len) {
  const char* s = VmToLString(L, arg, len);
  if (!s) ArgError(L, arg, ERR_STREXPECTED);
  return s;
}

const char* VmOptString(VmState* L, int arg, const char* def, std::size_t* len) {
  if (VmType(L, arg) == VM_TNONE) {
    if (len) *len = def ? std::strlen(def) : 0;
    return def;
  }
  return VmCheckString(L, arg, len);
}

const char* VmCheckFieldString(VmState* L, int index, std::size_t* len, const char* field) {
  const char* s = VmToLString(L, index, len);
  if (!s) FieldError(L, field, ERR_STRTABLEARG);
  return s;
}

const char* VmTryString(VmState* L, int index, std::size_t* len, int* code) {
  const char* s = VmToLString(L, index, len);
  *code = s ? 0 : ERR_STRCALLBACK;
  return s;
}

void VmCheckTable(VmState* L, int arg) {
  if (VmType(L, arg) != VM_TTABLE) ArgError(L, arg, ERR_TABEXPECTED);
}

void VmCheckFunction(VmState* L, int arg) {
  if (VmType(L, arg) != VM_TFUNCTION) ArgError(L, arg, ERR_FUNCEXPECTED);
}

void VmCheckType(VmState* L, int arg, int tag) {
  if (VmType(L, arg) == tag) return;
  switch (tag) {
    case VM_TNUMBER: ArgError(L, arg, ERR_NUMEXPECTED);
    case VM_TSTRING: ArgError(L, arg, ERR_STREXPECTED);
    case VM_TTABLE: ArgError(L, arg, ERR_TABEXPECTED);
    case VM_TFUNCTION: ArgError(L, arg, ERR_FUNCEXPECTED);
    default: ArgError(L, arg, ERR_UDEXPECTED);
  }
}

void* VmCheckUserdata(VmState* L, int arg) {
  if (!VmIsUserdata(L, arg)) ArgError(L, arg, ERR_UDEXPECTED);
  return VmToUserdata(L, arg);
}

// ---- registry by name ------------------------------------------------------

void* VmGetRegistryPointer(VmState* L, const char* name) {
  VmPushString(L, name);
  VmRawGet(L, VM_REGISTRYINDEX);
  void* p = VmType(L, -1) == VM_TLIGHTUSERDATA ? VmToUserdata(L, -1) : nullptr;
  VmSetTop(L, -2);
  return p;
}

const char* VmGetRegistryString(VmState* L, const char* name) {
  VmPushString(L, name);
  VmRawGet(L, VM_REGISTRYINDEX);
  // The string stays reachable through the registry.
  const char* s = VmType(L, -1) == VM_TSTRING ? VmToString(L, -1) : nullptr;
  VmSetTop(L, -2);
  return s;
}

double VmGetRegistryNumber(VmState* L, const char* name) {
  VmPushString(L, name);
  VmRawGet(L, VM_REGISTRYINDEX);
  double d = VmType(L, -1) == VM_TNUMBER ? VmToNumber(L, -1) : 0;
  VmSetTop(L, -2);
  return d;
}

void VmSetRegistryPointer(VmState* L, const char* name, void* value) {
  VmPushString(L, name);
  VmPushLightUserdata(L, value);
  VmRawSet(L, VM_REGISTRYINDEX);
}

void VmSetRegistryString(VmState* L, const char* name, const char* value) {
  VmPushString(L, name);
  VmPushString(L, value);
  VmRawSet(L, VM_REGISTRYINDEX);
}

void VmSetRegistryNumber(VmState* L, const char* name, double value) {
  VmPushString(L, name);
  VmPushNumber(L, value);
  VmRawSet(L, VM_REGISTRYINDEX);
}

// ---- metatables ------------------------------------------------------------

int VmGetMetaField(VmState* L, int obj, const char* field) {
  obj = AbsIndex(L, obj);
  if (!VmGetMetatable(L, obj)) return 0;
  VmPushString(L, field);
  VmRawGet(L, -2);
  if (VmType(L, -1) == VM_TNIL) {
    VmSetTop(L, -3);
    return 0;
  }
  VmRemove(L, -2);
  return 1;
}

int VmCallMeta(VmState* L, int obj, const char* field) {
  obj = AbsIndex(L, obj);
  if (!VmGetMetaField(L, obj, field)) return 0;
  VmPushValue(L, obj);
  VmCall(L, 1, 1);
  return 1;
}

int VmNewMetatable(VmState* L, const char* tname) {
  VmPushString(L, tname);
  VmRawGet(L, VM_REGISTRYINDEX);
  if (VmType(L, -1) != VM_TNIL) return 0;
  VmSetTop(L, -2);
  VmNewTable(L);
  VmPushString(L, tname);
  VmPushValue(L, -2);
  VmRawSet(L, VM_REGISTRYINDEX);
  VmPushValue(L, -1);
  VmPushString(L, tname);
  VmRawSet(L, VM_REGISTRYINDEX);
  return 1;
}

void VmGetNamedMetatable(VmState* L, const char* tname) {
  VmPushString(L, tname);
  VmRawGet(L, VM_REGISTRYINDEX);
}

void* VmTestUserdata(VmState* L, int ud, const char* tname) {
  ud = AbsIndex(L, ud);
  if (VmType(L, ud) != VM_TUSERDATA) return nullptr;
  if (!VmGetMetatable(L, ud)) return nullptr;
  VmPushValue(L, -1);
  VmRawGet(L, VM_REGISTRYINDEX);
  const char* name = VmType(L, -1) == VM_TSTRING ? VmToString(L, -1) : nullptr;
  bool ok = name && std::strcmp(name, tname) == 0;
  if (ok) {
    VmGetNamedMetatable(L, tname);
    ok = VmRawEqual(L, -1, -3);
    VmSetTop(L, -2);
  }
  VmSetTop(L, -3);
  return ok ? VmToUserdata(L, ud) : nullptr;
}

// ---- labels and constants --------------------------------------------------

void VmSetLabel(VmState* L, const char* name, int pc) {
  char lower[128];
  LowerName(name, lower);
  PushRegistryTable(L, "labels", true);
  VmPushString(L, lower);
  VmPushNumber(L, pc);
  VmRawSet(L, -3);
  VmSetTop(L, -2);
}

int VmGetLabel(VmState* L, const char* name) {
  char lower[128];
  LowerName(name, lower);
  if (!PushRegistryTable(L, "labels", false)) return -1;
  VmPushString(L, lower);
  VmRawGet(L, -2);
  int pc = VmType(L, -1) == VM_TNUMBER ? static_cast<int>(VmToNumber(L, -1)) : -1;
  VmSetTop(L, -3);
  return pc;
}

int VmAddLabelRef(VmState* L, const char* name, int pc) {
  char lower[128];
  LowerName(name, lower);
  if (!PushRegistryTable(L, "labelrefs", false)) {
    PushRegistryTable(L, "labelrefs", true);
    VmPushString(L, "n");
    VmPushNumber(L, 0);
    VmRawSet(L, -3);
  }
  VmPushString(L, "n");
  VmRawGet(L, -2);
  int n = static_cast<int>(VmToNumber(L, -1));
  VmSetTop(L, -2);
  VmNewTable(L);
  VmPushString(L, "name");
  VmPushString(L, lower);
  VmRawSet(L, -3);
  VmPushString(L, "pc");
  VmPushNumber(L, pc);
  VmRawSet(L, -3);
  VmRawSetI(L, -2, n);
  VmPushString(L, "n");
  VmPushNumber(L, n + 1);
  VmRawSet(L, -3);
  VmSetTop(L, -2);
  return n;
}

int VmFindConstantIn(VmState* L, const char* name, const char** str, double* num, const char* tableName) {
  char lower[128];
  LowerName(name, lower);
  if (!PushRegistryTable(L, tableName, false)) return 0;
  VmPushString(L, lower);
  VmRawGet(L, -2);
  int t = VmType(L, -1);
  int found = t != VM_TNIL;
  if (t == VM_TNUMBER) {
    if (num) *num = VmToNumber(L, -1);
    if (str) *str = nullptr;
  } else if (t == VM_TSTRING) {
    if (str) *str = VmToString(L, -1);  // kept alive by the constant table
  }
  VmSetTop(L, -3);
  return found;
}

int VmFindConstant(VmState* L, const char* name, const char** str, double* num) {
  return VmFindConstantIn(L, name, str, num, "constants") ||
         VmFindConstantIn(L, name, str, num, "userconstants");
}

void VmClearUserConstants(VmState* L) {
  VmPushString(L, "userconstants");
  VmPushNil(L);
  VmRawSet(L, VM_REGISTRYINDEX);
}

static const char* const kPlatformConstants[] = {
    "QZ_AMIGA", "QZ_MACOS",    "QZ_LINUX",   "QZ_WINDOWS", "QZ_ANDROID", "QZ_IOS",      "QZ_LITTLE_ENDIAN",
    "QZ_64BIT", "QZ_AMIGAOS4", "QZ_MORPHOS", "QZ_AROS",    "QZ_WARPOS",  "QZ_AMIGAOS3", nullptr};

int VmIsPlatformConstant(const char* name) {
  for (int i = 0; kPlatformConstants[i]; i++)
    if (VmGetHost().caseCompare(name, kPlatformConstants[i]) == 0) return 1;
  return 0;
}

void VmDropPlatformConstants(VmState* L) {
  for (const char* tname : {"constants", "userconstants"}) {
    if (!PushRegistryTable(L, tname, false)) return;
    char lower[128];
    for (int i = 0; kPlatformConstants[i]; i++) {
      LowerName(kPlatformConstants[i], lower);
      VmPushString(L, lower);
      VmPushNil(L);
      VmRawSet(L, -3);
    }
    VmSetTop(L, -2);
  }
}

// ---- string buffer ---------------------------------------------------------

namespace {

constexpr int kMaxPieces = 9;

int EmptyBuffer(VmStringBuffer* B) {
  std::size_t l = static_cast<std::size_t>(B->p - B->buffer);
  if (l == 0) return 0;
  VmPushLString(B->state, B->buffer, l);
  B->p = B->buffer;
  B->level++;
  return 1;
}

// Joins pieces from the top while too many remain or the joined text is
// longer than the piece below, keeping the stack use logarithmic.
void AdjustStack(VmStringBuffer* B) {
  if (B->level <= 1) return;
  VmState* L = B->state;
  int toget = 1;
  std::size_t toplen = VmStrLen(L, -1);
  do {
    std::size_t l = VmStrLen(L, -(toget + 1));
    if (B->level - toget + 1 > kMaxPieces || toplen > l) {
      toplen += l;
      toget++;
    } else {
      break;
    }
  } while (toget < B->level);
  VmConcat(L, toget);
  B->level = B->level - toget + 1;
}

}  // namespace

void VmBufferInit(VmState* L, VmStringBuffer* B) {
  B->state = L;
  B->p = B->buffer;
  B->level = 0;
}

// Always hands out the whole inline area, so a caller may fill up to
// VM_BUFFERSIZE bytes.
char* VmBufferPrepare(VmStringBuffer* B) {
  if (EmptyBuffer(B)) AdjustStack(B);
  return B->buffer;
}

void VmBufferAddSize(VmStringBuffer* B, std::size_t n) {
  std::size_t room = static_cast<std::size_t>(B->buffer + VM_BUFFERSIZE - B->p);
  B->p += n < room ? n : room;
}

void VmBufferAddLString(VmStringBuffer* B, const char* s, std::size_t l) {
  while (l--) {
    if (B->p >= B->buffer + VM_BUFFERSIZE) {
      if (EmptyBuffer(B)) AdjustStack(B);
    }
    *B->p++ = *s++;
  }
}

void VmBufferAddString(VmStringBuffer* B, const char* s) { VmBufferAddLString(B, s, std::strlen(s)); }

void VmBufferAddValue(VmStringBuffer* B) {
  VmState* L = B->state;
  std::size_t vl = 0;
  const char* s = VmToLString(L, -1, &vl);
  std::size_t room = static_cast<std::size_t>(B->buffer + VM_BUFFERSIZE - B->p);
  if (s && vl <= room) {
    std::memcpy(B->p, s, vl);
    B->p += vl;
    VmSetTop(L, -2);
  } else {
    if (EmptyBuffer(B)) VmInsert(L, -2);
    B->level++;
    AdjustStack(B);
  }
}

void VmBufferPushResult(VmStringBuffer* B) {
  EmptyBuffer(B);
  VmConcat(B->state, B->level);
  B->level = 1;
}

// ---- table sizes and references --------------------------------------------

namespace {

constexpr int kSizeTableRef = 2;

void PushSizeTable(VmState* L) {
  VmRawGetI(L, VM_REGISTRYINDEX, kSizeTableRef);
  if (VmType(L, -1) == VM_TTABLE) return;
  VmSetTop(L, -2);
  VmNewTable(L);
  VmPushValue(L, -1);
  VmSetMetatable(L, -2);  // the table is its own metatable
  VmPushString(L, "__mode");
  VmPushString(L, "k");
  VmRawSet(L, -3);
  VmPushValue(L, -1);
  VmRawSetI(L, VM_REGISTRYINDEX, kSizeTableRef);
}

}  // namespace

int VmGetN(VmState* L, int t) {
  t = AbsIndex(L, t);
  VmPushString(L, "n");
  VmRawGet(L, t);
  if (VmIsNumber(L, -1)) {
    int n = static_cast<int>(VmToNumber(L, -1));
    VmSetTop(L, -2);
    return n;
  }
  VmSetTop(L, -2);
  PushSizeTable(L);
  VmPushValue(L, t);
  VmRawGet(L, -2);
  if (VmType(L, -1) == VM_TNUMBER) {
    int n = static_cast<int>(VmToNumber(L, -1));
    VmSetTop(L, -3);
    return n;
  }
  VmSetTop(L, -3);
  int i = 0;
  for (;;) {
    VmRawGetI(L, t, i + 1);
    bool isnil = VmType(L, -1) == VM_TNIL;
    VmSetTop(L, -2);
    if (isnil) return i;
    i++;
  }
}

void VmSetN(VmState* L, int t, int n) {
  t = AbsIndex(L, t);
  VmPushString(L, "n");
  VmRawGet(L, t);
  bool useField = VmIsNumber(L, -1);
  VmSetTop(L, -2);
  if (useField) {
    VmPushString(L, "n");
    VmPushNumber(L, n);
    VmRawSet(L, t);
  } else {
    PushSizeTable(L);
    VmPushValue(L, t);
    VmPushNumber(L, n);
    VmRawSet(L, -3);
    VmSetTop(L, -2);
  }
}

int VmRef(VmState* L, int t) {
  t = AbsIndex(L, t);
  if (VmType(L, -1) == VM_TNIL) {
    VmSetTop(L, -2);
    return -1;
  }
  VmRawGetI(L, t, 1);
  int ref = static_cast<int>(VmToNumber(L, -1));
  VmSetTop(L, -2);
  if (ref != 0) {
    VmRawGetI(L, t, ref);
    VmRawSetI(L, t, 1);
  } else {
    int n = VmGetN(L, t);
    ref = (n > 2 ? n : 2) + 1;
    VmSetN(L, t, ref);
  }
  VmRawSetI(L, t, ref);
  return ref;
}

void VmUnref(VmState* L, int t, int ref) {
  if (ref < 0) return;
  t = AbsIndex(L, t);
  VmRawGetI(L, t, 1);
  VmRawSetI(L, t, ref);
  VmPushNumber(L, ref);
  VmRawSetI(L, t, 1);
}

int VmFindStringInList(const char* text, const char* const* list) {
  for (int i = 0; list[i]; i++)
    if (std::strcmp(list[i], text) == 0) return i;
  return -1;
}

}  // namespace qz
