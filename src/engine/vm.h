// The script engine's public interface: the value stack of a call, pushing
// and reading values, tables, calls, loading and dumping bytecode,
// registration of command and constant tables, the typed argument readers
// and the small helpers every script library uses.
//
// Stack indices: 1..VmGetTop() count from the running function's first
// argument; -1 is the top value, -2 the one below, and so on. The registry,
// the globals table and the upvalues of a running native closure are reached
// through the pseudo-indices below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

struct VmState;

// Type tags of script values (VmType). Tags 4 and above are collectable.
enum VmTypeTag : int {
  VM_TNONE = -1,  // an acceptable index above the top: no value
  VM_TNIL = 0,
  VM_TBOOLEAN = 1,
  VM_TLIGHTUSERDATA = 2,
  VM_TNUMBER = 3,
  VM_TSTRING = 4,
  VM_TTABLE = 5,
  VM_TFUNCTION = 6,
  VM_TUSERDATA = 7,
  VM_TTHREAD = 8,
  VM_TPROTO = 9,    // internal only
  VM_TUPVALUE = 10  // internal only
};

// Pseudo-indices.
constexpr int VM_REGISTRYINDEX = -10000;
constexpr int VM_GLOBALSINDEX = -10001;
// Upvalue n (from 1) of the running native closure.
constexpr int VmUpvalueIndex(int n) { return VM_GLOBALSINDEX - n; }

// Most slots one call frame may hold (VmCheckStack refuses more).
constexpr int VM_MAXFRAMESLOTS = 2048;
// Free slots a native call starts with above its arguments.
constexpr int VM_MINSTACK = 20;
// Pass as nresults to keep every result of a call.
constexpr int VM_MULTRET = -1;

// A native handler. Its result 0..999 is the number of values it pushed (the
// top that many values are the results); -1 and -2 ask the interpreter to
// jump to the pending label (VmSetPendingLabelOffset); any other value
// (1000 and above, or below -2) is an error code.
using VmCFunction = int (*)(VmState* state);

// Command table row: a NULL name ends the table, a NULL handler is skipped.
struct VmCommandEntry {
  const char* name;
  VmCFunction handler;
};

// Constant table row: a NULL name ends the table; a non-NULL `str` makes a
// string constant, otherwise `num` is the value.
struct VmConstantEntry {
  const char* name;
  const char* str;
  double num;
};

// Bytecode streams. A reader returns the next block and its size; NULL or a
// size of 0 ends the stream (the state passed is always NULL). A writer
// returns 0 when it wrote all bytes, non-zero on failure.
using VmReader = const char* (*)(VmState* state, void* data, std::size_t* size);
using VmWriter = int (*)(VmState* state, const void* bytes, std::size_t size, void* data);

// Called when an error is raised outside every protected call; the process
// then ends with status 1. `flag` points to the error-in-progress flag.
using VmPanicFunction = int (*)(VmState* state, int code, int* flag);

// ---- State -----------------------------------------------------------------

// Creates a machine; NULL when memory runs out.
VmState* VmOpen();
// Runs pending finalisers and frees everything the machine owns.
void VmClose(VmState* state);
VmPanicFunction VmSetPanic(VmState* state, VmPanicFunction panic);

// ---- Stack manipulation ----------------------------------------------------

int VmGetTop(VmState* state);
void VmSetTop(VmState* state, int index);
void VmRemove(VmState* state, int index);
void VmInsert(VmState* state, int index);
void VmReplace(VmState* state, int index);
void VmPushValue(VmState* state, int index);
// 1 after making room for n more values in the running frame; 0 when the
// frame would exceed VM_MAXFRAMESLOTS.
int VmCheckStack(VmState* state, int n);

// ---- Queries (acceptable indices) ------------------------------------------

int VmType(VmState* state, int index);
const char* VmTypeName(VmState* state, int tag);
int VmIsCFunction(VmState* state, int index);
int VmIsNumber(VmState* state, int index);    // number, nil or a convertible string
int VmIsString(VmState* state, int index);    // string or number
int VmIsUserdata(VmState* state, int index);  // full or light
int VmRawEqual(VmState* state, int index1, int index2);
int VmEqual(VmState* state, int index1, int index2);
// Strings compare by byte order, or through the host's collation when
// `collate` is non-zero.
int VmLessThan(VmState* state, int index1, int index2, int collate);

// ---- Readers (acceptable indices) ------------------------------------------

double VmToNumber(VmState* state, int index);
int VmToBoolean(VmState* state, int index);  // only nil and false are false
// Converts a number (or nil) slot to a string in place; NULL for other kinds.
const char* VmToString(VmState* state, int index);
const char* VmToLString(VmState* state, int index, std::size_t* length);
std::size_t VmStrLen(VmState* state, int index);
VmCFunction VmToCFunction(VmState* state, int index);
void* VmToUserdata(VmState* state, int index);
VmState* VmToThread(VmState* state, int index);
const void* VmToPointer(VmState* state, int index);

// ---- Pushers ---------------------------------------------------------------

void VmPushNil(VmState* state);
void VmPushNumber(VmState* state, double n);
void VmPushLString(VmState* state, const char* bytes, std::size_t length);
void VmPushString(VmState* state, const char* text);  // NULL pushes nil
void VmPushStringNoGc(VmState* state, const char* text);
// "%%", "%c" (int), "%d" (int), "%f" (double), "%s" (C string); returns the
// pushed text.
const char* VmPushFormatted(VmState* state, const char* format, ...);
void VmPushCClosure(VmState* state, VmCFunction handler, int nup);
void VmPushBoolean(VmState* state, int value);
void VmPushLightUserdata(VmState* state, void* pointer);
void VmNewTable(VmState* state);
void VmNewTableNoGc(VmState* state);
void VmNewTableSized(VmState* state, int arraySize, int log2HashSize);
void* VmNewUserdata(VmState* state, std::size_t size);
VmState* VmNewThread(VmState* state);

// ---- Tables and metatables -------------------------------------------------

void VmGetTable(VmState* state, int index);
void VmRawGet(VmState* state, int index);
void VmRawGetI(VmState* state, int index, int n);
void VmSetTable(VmState* state, int index);
void VmRawSet(VmState* state, int index);
void VmRawSetI(VmState* state, int index, int n);
int VmGetMetatable(VmState* state, int index);
int VmSetMetatable(VmState* state, int index);
void VmGetFenv(VmState* state, int index);
int VmSetFenv(VmState* state, int index);
int VmNext(VmState* state, int index);
void VmConcat(VmState* state, int n);

// ---- Upvalues --------------------------------------------------------------

int VmPushUpvalues(VmState* state);
const char* VmGetUpvalue(VmState* state, int funcIndex, int n);
const char* VmSetUpvalue(VmState* state, int funcIndex, int n);

// ---- Calls and loading -----------------------------------------------------

// Unprotected call; returns 0 or the error code of a native callee that no
// script error handler took. Raised errors propagate.
int VmCall(VmState* state, int nargs, int nresults);
// Protected call: 0 or the error code. On an error the function, its
// arguments and everything above them are removed.
int VmPCall(VmState* state, int nargs, int nresults, int errFunc);
int VmCPCall(VmState* state, VmCFunction handler, void* user);
// Loads precompiled bytecode and pushes its main function; a failed load
// pushes nothing and returns the error code.
int VmLoad(VmState* state, VmReader reader, void* data, const char* chunkName);
// Writes the script function at `index` as bytecode: 0, ERR_NOQZFUNC for a
// native function, ERR_WRITE when the writer fails.
int VmDump(VmState* state, int index, VmWriter writer, void* data);

// ---- Collector -------------------------------------------------------------

int VmGetGcThreshold(VmState* state);  // KB
int VmGetGcCount(VmState* state);      // KB in use
void VmSetGcThreshold(VmState* state, int kb);
void VmCollectGarbage(VmState* state);
// Collector stress: with `every` > 0, a full collection at every `every`th
// point where the collector may run (before each allocation that can start
// one), each followed by a check of the heap that aborts the process on a
// broken invariant or on a value of the running program's stacks (below a
// top) that the collection changed; 0 turns it off. A new machine takes the setting from the
// environment variable QZ_GC_STRESS (a positive count), so that any program
// of the player can run under it.
void VmSetGcStress(VmState* state, int every);

// ---- Registration ----------------------------------------------------------

int VmRegisterFunctions(VmState* state, const char* libName, const VmCommandEntry* rows, int nup);
void VmRegisterConstants(VmState* state, const VmConstantEntry* rows, int user);

// ---- Raising errors --------------------------------------------------------

// Records the error line and context and unwinds to the innermost protected
// call with `code`; outside every protected call the panic function runs and
// the process exits with status 1.
[[noreturn]] void VmRaiseError(VmState* state, int code);
// Unwinds with `code` without recording line or context.
[[noreturn]] void VmThrow(VmState* state, int code);

// ---- Label jumps -----------------------------------------------------------

// Index of the instruction after the most recent call instruction.
int VmGetCallReturnPc();
// A handler that returns -1 or -2 first stores here the label's instruction
// index minus VmGetCallReturnPc().
void VmSetPendingLabelOffset(int offset);

// ---- Debug information and hooks ------------------------------------------

constexpr int VM_IDSIZE = 60;

struct VmDebugInfo {
  int event;
  const char* name;      // or NULL
  const char* namewhat;  // "local", "global", "field", "method" or ""
  const char* what;      // "C", "main", "Quazelite" or "tail"
  const char* source;
  int currentline;
  int nups;
  int linedefined;
  char short_src[VM_IDSIZE];
  int callIndex;  // internal: the call record described (0: a lost tail call)
};

enum VmHookEvent : int {
  VM_HOOKCALL = 0,
  VM_HOOKRET = 1,
  VM_HOOKLINE = 2,
  VM_HOOKCOUNT = 3,
  VM_HOOKTAILRET = 4
};
enum VmHookMask : int { VM_MASKCALL = 1, VM_MASKRET = 2, VM_MASKLINE = 4, VM_MASKCOUNT = 8 };

// A hook stores a non-zero code in *outCode to raise it.
using VmHook = void (*)(VmState* state, VmDebugInfo* info, int* outCode, int reserved);

int VmSetHook(VmState* state, VmHook hook, int mask, int count);
VmHook VmGetHook(VmState* state);
int VmGetHookMask(VmState* state);
int VmGetStack(VmState* state, int level, VmDebugInfo* info);
int VmGetInfo(VmState* state, const char* what, VmDebugInfo* info);
const char* VmGetLocal(VmState* state, const VmDebugInfo* info, int n);
const char* VmSetLocal(VmState* state, const VmDebugInfo* info, int n);

// ---- Auxiliary: argument readers -------------------------------------------

double VmCheckNumber(VmState* state, int arg);
// The 32-bit pattern reader: a negative number truncates to signed 32 bits,
// any other to unsigned 32 bits (saturating at 4294967295, read back as -1).
int VmCheckInt(VmState* state, int arg);
// Counts, bit numbers and type numbers: truncated toward zero and saturated
// to -2147483648..2147483647 (NaN reads as 0).
int VmCheckSignedInt(VmState* state, int arg);
int VmOptSignedInt(VmState* state, int arg, int def);
// The two conversions of those readers, for numbers already read.
std::int32_t VmNumberToPattern(double d);
std::int32_t VmNumberToSigned(double d);
double VmOptNumber(VmState* state, int arg, double def);
int VmOptInt(VmState* state, int arg, int def);
double VmCheckFieldNumber(VmState* state, int index, const char* field);
int VmCheckFieldInt(VmState* state, int index, const char* field);
double VmTryNumber(VmState* state, int index, int* code);
const char* VmCheckString(VmState* state, int arg, std::size_t* length);
const char* VmOptString(VmState* state, int arg, const char* def, std::size_t* length);
const char* VmCheckFieldString(VmState* state, int index, std::size_t* length, const char* field);
const char* VmTryString(VmState* state, int index, std::size_t* length, int* code);
void VmCheckTable(VmState* state, int arg);
void VmCheckFunction(VmState* state, int arg);
void VmCheckType(VmState* state, int arg, int tag);
void* VmCheckUserdata(VmState* state, int arg);

// ---- Auxiliary: registry by name -------------------------------------------

void* VmGetRegistryPointer(VmState* state, const char* name);
const char* VmGetRegistryString(VmState* state, const char* name);
double VmGetRegistryNumber(VmState* state, const char* name);
void VmSetRegistryPointer(VmState* state, const char* name, void* value);
void VmSetRegistryString(VmState* state, const char* name, const char* value);
void VmSetRegistryNumber(VmState* state, const char* name, double value);

// ---- Auxiliary: metatables -------------------------------------------------

int VmGetMetaField(VmState* state, int index, const char* field);
int VmCallMeta(VmState* state, int index, const char* field);
int VmNewMetatable(VmState* state, const char* typeName);
void VmGetNamedMetatable(VmState* state, const char* typeName);
void* VmTestUserdata(VmState* state, int index, const char* typeName);

// ---- Auxiliary: labels and constants ---------------------------------------

void VmSetLabel(VmState* state, const char* name, int pc);
int VmGetLabel(VmState* state, const char* name);
int VmAddLabelRef(VmState* state, const char* name, int pc);
int VmFindConstantIn(VmState* state, const char* name, const char** str, double* num, const char* tableName);
int VmFindConstant(VmState* state, const char* name, const char** str, double* num);
void VmClearUserConstants(VmState* state);
int VmIsPlatformConstant(const char* name);
void VmDropPlatformConstants(VmState* state);

// ---- Auxiliary: string buffer ----------------------------------------------

constexpr int VM_BUFFERSIZE = 1024;

struct VmStringBuffer {
  char* p;    // fill position in `buffer`
  int level;  // pieces already pushed on the stack
  VmState* state;
  char buffer[VM_BUFFERSIZE];
};

void VmBufferInit(VmState* state, VmStringBuffer* b);
char* VmBufferPrepare(VmStringBuffer* b);
// Accounts for n bytes written at the pointer VmBufferPrepare returned.
void VmBufferAddSize(VmStringBuffer* b, std::size_t n);
void VmBufferAddLString(VmStringBuffer* b, const char* bytes, std::size_t n);
void VmBufferAddString(VmStringBuffer* b, const char* text);
void VmBufferAddValue(VmStringBuffer* b);
void VmBufferPushResult(VmStringBuffer* b);

// ---- Auxiliary: table sizes, references, lists ----------------------------

int VmGetN(VmState* state, int index);
void VmSetN(VmState* state, int index, int n);
int VmRef(VmState* state, int tableIndex);
void VmUnref(VmState* state, int tableIndex, int ref);
int VmFindStringInList(const char* text, const char* const* list);

}  // namespace qz
