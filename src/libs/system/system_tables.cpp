// Command handlers of the table and value commands: lists from index 0,
// iteration with callbacks, sorting, copying, joining, raw access,
// metatables, value types and the collector. A callback may change the
// table or anything else: the handlers keep stack indices, never pointers,
// across it.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "engine/vm_host.h"
#include "libs/system/system_handlers.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

// Script type numbers of GetType.
enum ScriptType : int {
  kTypeNil = 0,
  kTypeBoolean = -1,
  kTypeNumber = 2,
  kTypeString = 3,
  kTypeTable = 4,
  kTypeFunction = 5,
  kTypeUserdata = 8,
  kTypeLightUserdata = 9,
  kTypeThread = 10,
};

// Deepest nesting CopyTable follows.
constexpr int kMaxCopyDepth = 10000;

// The list length: the index of the first nil from 0 on; with
// `stopAtEmptyString` also of the first empty string.
int ListLength(VmState* state, int table, bool stopAtEmptyString) {
  int n = 0;
  for (;; ++n) {
    VmRawGetI(state, table, n);
    int type = VmType(state, -1);
    bool stop = type == VM_TNIL || (stopAtEmptyString && type == VM_TSTRING && VmStrLen(state, -1) == 0);
    VmSetTop(state, -2);
    if (stop || n == 0x7FFFFFFF) return n;
  }
}

// A protected call of a script callback with the nesting counter raised.
int CallBack(VmState* state, int nargs, int nresults) {
  RuntimeAttributes& attributes = GetRuntimeAttributes();
  ++attributes.callbackNesting;
  int status = VmPCall(state, nargs, nresults, 0);
  --attributes.callbackNesting;
  return status;
}

int PushBool(VmState* state, bool value) {
  VmPushNumber(state, value ? 1 : 0);
  return 1;
}

}  // namespace

int CmdListItems(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VmCheckTable(state, 1);
  VmPushNumber(state, ListLength(state, 1, false));
  return 1;
}

int CmdTableItems(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VmCheckTable(state, 1);
  double n = 0;
  VmPushNil(state);
  while (VmNext(state, 1)) {
    ++n;
    VmSetTop(state, -2);
  }
  VmPushNumber(state, n);
  return 1;
}

int CmdIsTableEmpty(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VmCheckTable(state, 1);
  VmPushNil(state);
  bool empty = VmNext(state, 1) == 0;
  VmSetTop(state, 1);
  return PushBool(state, empty);
}

int CmdHaveItem(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  VmCheckTable(state, 1);
  if (VmType(state, 2) == VM_TSTRING) {
    std::size_t length = 0;
    const char* key = VmToLString(state, 2, &length);
    std::string lower(key, length);
    VmGetHost().toLower(lower.data());
    VmPushLString(state, lower.data(), length);
  } else {
    VmPushValue(state, 2);
  }
  VmRawGet(state, 1);
  return PushBool(state, VmType(state, -1) != VM_TNIL);
}

int CmdRawGet(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  VmCheckTable(state, 1);
  VmPushValue(state, 2);
  VmRawGet(state, 1);
  return 1;
}

int CmdRawSet(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  VmCheckTable(state, 1);
  VmPushValue(state, 2);
  VmPushValue(state, 3);
  VmRawSet(state, 1);
  VmPushValue(state, 1);
  return 1;
}

int CmdRawEqual(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  return PushBool(state, VmRawEqual(state, 1, 2) != 0);
}

int CmdGetMetaTable(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  if (!VmGetMetatable(state, 1)) {
    VmPushNil(state);
    return 1;
  }
  VmPushString(state, "__metatable");
  VmRawGet(state, -2);
  if (VmType(state, -1) == VM_TNIL) VmSetTop(state, -2);
  return 1;
}

int CmdSetMetaTable(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  VmCheckTable(state, 1);
  int type = VmType(state, 2);
  if (type != VM_TNIL && type != VM_TTABLE) return ERR_TABLEORNIL;
  if (VmGetMetatable(state, 1)) {
    VmPushString(state, "__metatable");
    VmRawGet(state, -2);
    bool locked = VmType(state, -1) != VM_TNIL;
    VmSetTop(state, 2);
    if (locked) return ERR_PROTMETATABLE;
  }
  VmPushValue(state, 2);
  VmSetMetatable(state, 1);
  VmPushValue(state, 1);
  return 1;
}

int CmdNextItem(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  VmCheckTable(state, 1);
  VmSetTop(state, 2);
  if (VmNext(state, 1)) return 2;
  VmPushNil(state);
  return 1;
}

int CmdPairs(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VmCheckTable(state, 1);
  VmPushString(state, "nextitem");
  VmGetTable(state, VM_GLOBALSINDEX);
  VmPushValue(state, 1);
  VmPushNil(state);
  return 3;
}

int CmdIPairs(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  VmCheckTable(state, 1);
  if (VmGetTop(state) < 2) {
    VmPushString(state, "ipairs");
    VmGetTable(state, VM_GLOBALSINDEX);
    VmPushValue(state, 1);
    VmPushNumber(state, 0);
    return 3;
  }
  // Past the last 32-bit index there is no element: the walk ends.
  const std::int64_t next = std::int64_t{VmCheckSignedInt(state, 2)} + 1;
  if (next > INT32_MAX) return 0;
  VmPushNumber(state, static_cast<double>(next));
  VmRawGetI(state, 1, static_cast<int>(next));
  return VmType(state, -1) == VM_TNIL ? 0 : 2;
}

namespace {

// ForEach and ForEachI: f(key, value [, userdata]) for each pair (or each
// list element) until f answers something other than nil.
int Walk(VmState* state, bool list) {
  CheckArgCount(state, 2, 3, 0, 0);
  VmCheckTable(state, 1);
  VmCheckFunction(state, 2);
  const bool withUserdata = VmGetTop(state) == 3;
  VmSetTop(state, 3);
  int index = 0;
  VmPushNil(state);  // slot 4: the key of NextItem order
  for (;;) {
    if (list) {
      VmRawGetI(state, 1, index);
      if (VmType(state, -1) == VM_TNIL) return 0;
      VmPushNumber(state, index++);
      VmInsert(state, -2);
    } else if (!VmNext(state, 1)) {
      return 0;
    }
    // Stack: ... key value. Call f(key, value [, userdata]) on copies.
    VmPushValue(state, 2);
    VmPushValue(state, -3);
    VmPushValue(state, -3);
    if (withUserdata) VmPushValue(state, 3);
    if (int status = CallBack(state, withUserdata ? 3 : 2, 1)) return status;
    if (VmType(state, -1) != VM_TNIL) return 1;
    VmSetTop(state, -3);  // the result and the value; the key stays for VmNext
    if (list) VmSetTop(state, -2);
  }
}

}  // namespace

int CmdForEach(VmState* state) { return Walk(state, false); }
int CmdForEachI(VmState* state) { return Walk(state, true); }

int CmdInsertItem(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  VmCheckTable(state, 1);
  int n = ListLength(state, 1, false);
  int pos = VmOptSignedInt(state, 3, -1);
  if (pos < 0 || pos > n) pos = n;
  for (int i = n; i > pos; --i) {
    VmRawGetI(state, 1, i - 1);
    VmRawSetI(state, 1, i);
  }
  VmPushValue(state, 2);
  VmRawSetI(state, 1, pos);
  return 0;
}

int CmdRemoveItem(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  VmCheckTable(state, 1);
  int n = ListLength(state, 1, false);
  if (n == 0) return 0;
  int pos = VmOptSignedInt(state, 2, -1);
  if (pos < 0 || pos > n - 1) pos = n - 1;
  VmRawGetI(state, 1, pos);
  for (int i = pos; i < n - 1; ++i) {
    VmRawGetI(state, 1, i + 1);
    VmRawSetI(state, 1, i);
  }
  VmPushNil(state);
  VmRawSetI(state, 1, n - 1);
  return 1;
}

int CmdUnpack(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VmCheckTable(state, 1);
  int n = ListLength(state, 1, false);
  if (n > 0 && !VmCheckStack(state, n)) return ERR_STACK;
  for (int i = 0; i < n; ++i) VmRawGetI(state, 1, i);
  return n;
}

int CmdConcat(VmState* state) {
  CheckArgCount(state, 1, 4, 0, 0);
  VmCheckTable(state, 1);
  std::size_t sepLength = 0;
  const char* sep = VmOptString(state, 2, "", &sepLength);
  int first = VmOptSignedInt(state, 3, 0);
  int last = VmGetTop(state) >= 4 && VmType(state, 4) != VM_TNIL ? VmCheckSignedInt(state, 4)
                                                                 : ListLength(state, 1, false) - 1;
  VmStringBuffer buffer;
  VmBufferInit(state, &buffer);
  for (int i = first; i <= last; ++i) {
    VmRawGetI(state, 1, i);
    int type = VmType(state, -1);
    if (type != VM_TSTRING && type != VM_TNUMBER) return ERR_STRINGEXPECTED;
    VmBufferAddValue(&buffer);
    if (i != last) VmBufferAddLString(&buffer, sep, sepLength);
    if (i == 0x7FFFFFFF) break;
  }
  VmBufferPushResult(&buffer);
  return 1;
}

namespace {

// Pushes a copy of the table at `source`; tables inside are copied too,
// except one that is being copied already (a table that holds itself),
// which is stored as it is.
int DeepCopy(VmState* state, int source, std::vector<const void*>& path) {
  if (static_cast<int>(path.size()) >= kMaxCopyDepth || !VmCheckStack(state, 8)) return ERR_STACK;
  path.push_back(VmToPointer(state, source));
  VmNewTable(state);
  int copy = VmGetTop(state);
  VmPushNil(state);
  while (VmNext(state, source)) {
    int value = VmGetTop(state);
    bool onPath = false;
    if (VmType(state, value) == VM_TTABLE) {
      for (const void* p : path) onPath = onPath || p == VmToPointer(state, value);
      if (!onPath) {
        if (int code = DeepCopy(state, value, path)) return code;
        VmReplace(state, value);
      }
    }
    VmPushValue(state, value - 1);  // key
    VmPushValue(state, value);
    VmSetTable(state, copy);
    VmSetTop(state, value - 1);
  }
  path.pop_back();
  return 0;
}

}  // namespace

int CmdCopyTable(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  VmCheckTable(state, 1);
  bool shallow = VmGetTop(state) >= 2 && ScriptTruth(state, 2);
  VmSetTop(state, 1);
  if (!shallow) {
    std::vector<const void*> path;
    if (int code = DeepCopy(state, 1, path)) return code;
    return 1;
  }
  VmNewTable(state);
  VmPushNil(state);
  while (VmNext(state, 1)) {
    VmPushValue(state, -2);
    VmInsert(state, -2);
    VmSetTable(state, 2);
  }
  return 1;
}

// ---- Sort ----------------------------------------------------------------------

namespace {

// An order function's number answer: truncated, non-zero means "before".
// Compared as a double, so that an answer outside every integer type (an
// infinity, 1e300) is non-zero as its truncation would be, and NaN, which has
// no truncation, means "not before".
bool TruncatesToNonZero(double answer) { return std::fabs(answer) >= 1.0; }

class Sorter {
 public:
  Sorter(VmState* state, int table, int order) : state_(state), table_(table), order_(order) {}

  // Sorts t[lo] .. t[up]: 0, ERR_SORTFUNC, a comparison's error or the
  // order function's.
  int Sort(int lo, int up) {
    while (lo < up) {
      // Order the first and the last element.
      Get(lo);
      Get(up);
      if (int code = Less(-1, -2)) return code;
      if (less_) {
        Set2(lo, up);
      } else {
        Pop(2);
      }
      if (up - lo == 1) break;
      // The middle element against both: the median of three.
      int i = lo + (up - lo) / 2;
      Get(i);
      Get(lo);
      if (int code = Less(-2, -1)) return code;
      if (less_) {
        Set2(i, lo);
      } else {
        Pop(1);
        Get(up);
        if (int code = Less(-1, -2)) return code;
        if (less_) {
          Set2(i, up);
        } else {
          Pop(2);
        }
      }
      if (up - lo == 2) break;
      // The pivot goes to up - 1 and stays on the stack.
      Get(i);
      VmPushValue(state_, -1);
      Get(up - 1);
      Set2(i, up - 1);
      i = lo;
      int j = up - 1;
      for (;;) {
        for (;;) {
          Get(++i);
          if (int code = Less(-1, -2)) return code;
          if (!less_) break;
          if (i >= up) return ERR_SORTFUNC;  // the cursor ran past the list
          Pop(1);
        }
        for (;;) {
          Get(--j);
          if (int code = Less(-3, -1)) return code;
          if (!less_) break;
          if (j <= lo) return ERR_SORTFUNC;
          Pop(1);
        }
        if (j < i) {
          Pop(3);
          break;
        }
        Set2(i, j);
      }
      // The pivot into its place.
      Get(up - 1);
      Get(i);
      Set2(up - 1, i);
      // The smaller part recursively, the larger one in this loop.
      if (i - lo < up - i) {
        if (int code = Sort(lo, i - 1)) return code;
        lo = i + 1;
      } else {
        if (int code = Sort(i + 1, up)) return code;
        up = i - 1;
      }
    }
    return 0;
  }

 private:
  void Get(int i) { VmRawGetI(state_, table_, i); }
  void Pop(int n) { VmSetTop(state_, -n - 1); }
  // t[i] = the top value, t[j] = the one below; both popped.
  void Set2(int i, int j) {
    VmRawSetI(state_, table_, i);
    VmRawSetI(state_, table_, j);
  }

  // Whether the value at `a` comes before the one at `b` (into less_).
  int Less(int a, int b) {
    int top = VmGetTop(state_);
    a = top + a + 1;
    b = top + b + 1;
    if (order_ != 0) {
      VmPushValue(state_, order_);
      VmPushValue(state_, a);
      VmPushValue(state_, b);
      if (int status = CallBack(state_, 2, 1)) return status;
      less_ = VmType(state_, -1) == VM_TBOOLEAN ? VmToBoolean(state_, -1) != 0
                                                : TruncatesToNonZero(VmToNumber(state_, -1));
      Pop(1);
      return 0;
    }
    int ta = VmType(state_, a);
    int tb = VmType(state_, b);
    if (ta == VM_TNUMBER && tb == VM_TNUMBER) {
      less_ = VmToNumber(state_, a) < VmToNumber(state_, b);
    } else if (ta == VM_TSTRING && tb == VM_TSTRING) {
      less_ = VmLessThan(state_, a, b, 1) != 0;
    } else if (ta == VM_TNIL && tb == VM_TNUMBER) {
      less_ = 0 < VmToNumber(state_, b);
    } else if (ta == VM_TNUMBER && tb == VM_TNIL) {
      less_ = VmToNumber(state_, a) < 0;
    } else if (ta == VM_TNIL && (tb == VM_TNIL || tb == VM_TSTRING)) {
      less_ = false;
    } else if (ta == VM_TSTRING && tb == VM_TNIL) {
      less_ = false;
    } else if ((ta == VM_TNUMBER && tb == VM_TSTRING) || (ta == VM_TSTRING && tb == VM_TNUMBER)) {
      return ERR_NUMSTRCMP;
    } else if (ta == tb) {
      less_ = VmLessThan(state_, a, b, 1) != 0;
    } else {
      return ERR_WRONGOP;
    }
    return 0;
  }

  VmState* state_;
  int table_;
  int order_;
  bool less_ = false;
};

}  // namespace

int CmdSort(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  if (!VmCheckStack(state, 40)) return ERR_STACK;
  VmCheckTable(state, 1);
  bool withOrder = VmGetTop(state) >= 2 && VmType(state, 2) != VM_TNIL;
  if (withOrder) VmCheckFunction(state, 2);
  VmSetTop(state, 2);
  int n = ListLength(state, 1, !withOrder);
  Sorter sorter(state, 1, withOrder ? 2 : 0);
  return sorter.Sort(0, n - 1);
}

// ---- Values ----------------------------------------------------------------------

int CmdGetType(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  int type = kTypeNil;
  switch (VmType(state, 1)) {
    case VM_TBOOLEAN: type = kTypeBoolean; break;
    case VM_TLIGHTUSERDATA: type = kTypeLightUserdata; break;
    case VM_TNUMBER: type = kTypeNumber; break;
    case VM_TSTRING: type = kTypeString; break;
    case VM_TTABLE: type = kTypeTable; break;
    case VM_TFUNCTION: type = kTypeFunction; break;
    case VM_TUSERDATA: type = kTypeUserdata; break;
    case VM_TTHREAD: type = kTypeThread; break;
    default: break;
  }
  VmPushNumber(state, type);
  return 1;
}

int CmdIsNil(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return PushBool(state, VmType(state, 1) == VM_TNIL);
}

int CmdIIf(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  bool truth;
  switch (VmType(state, 1)) {
    case VM_TNUMBER: truth = VmToNumber(state, 1) != 0; break;
    case VM_TSTRING: truth = VmStrLen(state, 1) != 0; break;
    case VM_TNIL: truth = false; break;
    default: return ERR_WRONGDTYPE;
  }
  VmPushValue(state, truth ? 2 : 3);
  return 1;
}

int CmdCollectGarbage(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  int kb = VmOptSignedInt(state, 1, 0);
  VmSetGcThreshold(state, kb < 0 ? 0 : kb);
  // Objects whose freeing waits until no layer shows them are freed by the
  // layers library, which does not exist yet: there are none to free.
  return 0;
}

int CmdGCInfo(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushNumber(state, VmGetGcCount(state));
  VmPushNumber(state, VmGetGcThreshold(state));
  return 2;
}

}  // namespace qz
