// Script argument and table-field readers with the conventions of the
// script language: numbers written as percentages, "#NAME" constant
// references, optional table fields, object identifiers that are numbers
// or automatic identifiers, file names that may name linked files, UTF-8
// validation. Readers that "raise" do not return on an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error_codes.h"
#include "base/object_id.h"
#include "engine/vm.h"

namespace qz {

// A number as the engine makes it a 32-bit word: truncated, wrapping modulo
// 2^32 instead of overflowing (NaN and infinities give 0). For computed
// values only; arguments go through the checked readers below.
std::int32_t ScriptInt32(double value);

// ---- Checked integer conversion ------------------------------------------
// A script number becomes an integer by truncation toward zero (0.5 and -0.5
// give 0). NaN, the infinities and every number whose truncation lies outside
// the target's range have no integer: the conversions answer nothing, and the
// argument readers raise ERR_OUTOFRANGE ("Value out of range!") or the code
// the caller names, after recording the argument index (fields: the key as
// the error detail). Nothing ever casts an out-of-range double.

// Signed 32 bits: -2^31 .. 2^31-1.
std::optional<std::int32_t> NumberToInt32(double value);
// A 32-bit word as the engine's integer check reads it: negative numbers as
// signed, the others as unsigned (0xFF000000 is a colour, not an error):
// -2^31 .. 2^32-1, answered as the word's bits.
std::optional<std::uint32_t> NumberToWord32(double value);
// Unsigned 32 bits: 0 .. 2^32-1.
std::optional<std::uint32_t> NumberToUInt32(double value);
// Signed 64 bits: -2^63 .. 2^63-1 (every integer a double holds up to 2^53
// exactly, the larger ones as they are stored).
std::optional<std::int64_t> NumberToInt64(double value);

// Argument readers: the number as VmCheckNumber reads it (nil is 0, an
// absent argument or a non-number raises ERR_NUMEXPECTED), then converted.
// The Opt forms answer `fallback` for an absent argument (nil still reads 0).
std::int32_t CheckInt32Arg(VmState* state, int index, int code = ERR_OUTOFRANGE);
std::int32_t OptInt32Arg(VmState* state, int index, std::int32_t fallback, int code = ERR_OUTOFRANGE);
std::uint32_t CheckWord32Arg(VmState* state, int index, int code = ERR_OUTOFRANGE);
std::uint32_t OptWord32Arg(VmState* state, int index, std::uint32_t fallback, int code = ERR_OUTOFRANGE);
std::uint32_t CheckUInt32Arg(VmState* state, int index, int code = ERR_OUTOFRANGE);
std::uint32_t OptUInt32Arg(VmState* state, int index, std::uint32_t fallback, int code = ERR_OUTOFRANGE);
std::int64_t CheckInt64Arg(VmState* state, int index, int code = ERR_OUTOFRANGE);
std::int64_t OptInt64Arg(VmState* state, int index, std::int64_t fallback, int code = ERR_OUTOFRANGE);
// A byte count or offset: 0 .. 2^63-1; a negative number raises too.
std::size_t CheckSizeArg(VmState* state, int index, int code = ERR_OUTOFRANGE);
std::size_t OptSizeArg(VmState* state, int index, std::size_t fallback, int code = ERR_OUTOFRANGE);
// Raises `code` for argument `index` (the error-argument word set first).
[[noreturn]] void RaiseArgError(VmState* state, int index, int code);

// The same readers for handlers that return their errors (so that the
// script's error-as-value call receives the code): 0 with *out set, or
// `code` with the error-argument index set and *out untouched. A value that
// is no number at all still raises ERR_NUMEXPECTED, as VmCheckNumber does.
int GetInt32Arg(VmState* state, int index, std::int32_t* out, int code = ERR_OUTOFRANGE);
int GetOptInt32Arg(VmState* state, int index, std::int32_t fallback, std::int32_t* out,
                   int code = ERR_OUTOFRANGE);
int GetWord32Arg(VmState* state, int index, std::uint32_t* out, int code = ERR_OUTOFRANGE);
int GetOptWord32Arg(VmState* state, int index, std::uint32_t fallback, std::uint32_t* out,
                    int code = ERR_OUTOFRANGE);
int GetUInt32Arg(VmState* state, int index, std::uint32_t* out, int code = ERR_OUTOFRANGE);
int GetOptUInt32Arg(VmState* state, int index, std::uint32_t fallback, std::uint32_t* out,
                    int code = ERR_OUTOFRANGE);
int GetInt64Arg(VmState* state, int index, std::int64_t* out, int code = ERR_OUTOFRANGE);
int GetOptInt64Arg(VmState* state, int index, std::int64_t fallback, std::int64_t* out,
                   int code = ERR_OUTOFRANGE);
int GetSizeArg(VmState* state, int index, std::size_t* out, int code = ERR_OUTOFRANGE);
int GetOptSizeArg(VmState* state, int index, std::size_t fallback, std::size_t* out,
                  int code = ERR_OUTOFRANGE);

// A number, nil (0), or a text "n" / "n%": a percentage of `reference`
// (with reference 0 the fraction n / 100, and *isFraction = 1). Raises
// ERR_PERCENTFORMAT or ERR_STRORNUM naming the argument.
double GetNumberOrPercent(VmState* state, int index, double reference, bool allowOver100, int* isFraction);

struct NumberOrNil {
  std::int32_t value;
  std::uint32_t nil;
};
NumberOrNil GetNumberOrNilArg(VmState* state, int index);

// The string argument; with validate 1 it must be valid UTF-8 (else
// ERR_INVALIDUTF8ARG) and *length receives its character count, otherwise
// its byte length.
const char* GetStringArgUTF8(VmState* state, int index, std::size_t* length, int validate,
                             std::size_t* byteLength);
void PushSubString(VmState* state, const char* text, std::ptrdiff_t start, std::ptrdiff_t length,
                   int charMode);

// The applet's linked files as the applet loader publishes them.
struct LinkedFileView {
  const char* name;  // "::font:" prefix for fonts
  std::uint64_t offset;
  std::uint64_t size;
  const char* path;  // container path, "" for the applet itself
};
void SetLinkedFiles(const LinkedFileView* files, std::size_t count, std::uint64_t payloadBase);
// The ":::chunk" name of the linked file of that name (in a process-wide
// buffer), or `name` itself.
const char* ResolveLinkedFile(VmState* state, const char* name, int fontFlag, int* fontFlagOut);
const char* GetFileNameArg(VmState* state, int index, int fontFlag, int* fontFlagOut);

// "#NAME" at the start of `text`: 0 with the constant's string or number,
// else ERR_WRONGUSAGE, ERR_SYNTAXERROR or ERR_FINDCST. *length receives the
// characters consumed ("#" included, at most 65).
int ParseConstantRef(VmState* state, const char* text, int* length, const char** str, double* num);

int LowestSetBit(std::uint32_t word);

// The script's truth of a value: nil, false, 0 and the empty string are
// false, everything else true.
bool ScriptTruth(VmState* state, int index);

// A command's on/off argument, read by the script's truth: 0 (False) and
// the empty string switch off, 1 (True) and every other value on;
// `fallback` when the argument is left out or nil. Never VmToBoolean, which
// reads every number, 0 too, as true.
inline bool FlagArg(VmState* state, int index, bool fallback = false) {
  const int type = VmType(state, index);
  return type == VM_TNONE || type == VM_TNIL ? fallback : ScriptTruth(state, index);
}

// ---- Fields of a table argument ---------------------------------------------
// Each answers the field's value, or nothing when the field is nil; a value of
// the wrong type raises the reader's error naming the key. Integer fields are
// converted as CheckWord32Arg reads a number (a number outside -2^31 .. 2^32-1,
// NaN or infinite raises ERR_OUTOFRANGE with the key as the error detail);
// GetTableFieldInt answers the word's bits as a signed integer. Sizes and
// percentages (GetTableFieldIntOrPercent) are signed.

std::optional<std::int32_t> GetTableFieldInt(VmState* state, int table, const char* key);
std::optional<std::uint32_t> GetTableFieldPointer(VmState* state, int table, const char* key);
// A signed 32-bit field (-2^31 .. 2^31-1), else `code` with the key.
std::optional<std::int32_t> GetTableFieldInt32(VmState* state, int table, const char* key,
                                               int code = ERR_OUTOFRANGE);
std::optional<double> GetTableFieldDouble(VmState* state, int table, const char* key);
// The script's truth of the field: nil, false, 0 and "" are false.
std::optional<bool> GetTableFieldFlag(VmState* state, int table, const char* key);
// A number, or a text "n%" answered as -n (percentages are negative); both
// within -(2^31-1) .. 2^31-1, else ERR_OUTOFRANGE with the key.
std::optional<std::int32_t> GetTableFieldIntOrPercent(VmState* state, int table, const char* key,
                                                      bool allowOver100);
// A number or a percentage of `reference` (with reference 0 the fraction
// n / 100 and isFraction set), as GetNumberOrPercent reads an argument.
struct NumberOrFraction {
  double value;
  bool isFraction;
};
std::optional<NumberOrFraction> GetTableFieldNumberOrPercent(VmState* state, int table, const char* key,
                                                             double reference, bool allowOver100);
std::optional<std::string> GetTableFieldString(VmState* state, int table, const char* key);
// Every byte of a string field, zero bytes included (data to send, not text).
std::optional<std::string> GetTableFieldBytes(VmState* state, int table, const char* key);
// A file name; with fontFlag set a linked font's name resolves as
// ResolveLinkedFile does. Raises ERR_MEM when memory is short.
std::optional<std::string> GetTableFieldFileName(VmState* state, int table, const char* key, int fontFlag,
                                                 int* fontFlagOut);
std::optional<ObjectID> GetTableFieldID(VmState* state, int table, const char* key);
// Layer names are looked up by the layers library (nullptr: none known).
using LayerNameLookup = int (*)(VmState* state, const char* name);  // 1-based position or 0
void SetLayerNameLookup(LayerNameLookup lookup);
// A layer by position, or by name (ERR_FINDLAYER when no layer has it).
std::optional<std::int32_t> GetTableFieldLayerID(VmState* state, int table, const char* key);
// Four numbers at 0..3: ERR_MISSINGPARAMTR or ERR_NUMTABLEARG when one is
// missing or no number.
std::optional<std::array<double, 4>> GetTableFieldMatrix(VmState* state, int table, const char* key);
// The "images" field: 0 or ERR_TABEXPECTED2 / a number reader's code.
int GetImagesField(VmState* state, int table, const char* tableName, ObjectID* out, int* count);

// ---- Writers of the result table on the top of the stack -----------------

void SetTableFieldInt(VmState* state, const char* key, std::int32_t value);
void SetTableFieldUInt(VmState* state, const char* key, std::uint32_t value);
void SetTableFieldDouble(VmState* state, const char* key, double value);
void SetTableFieldString(VmState* state, const char* key, const char* text);
void SetTableFieldID(VmState* state, const char* key, ObjectID id);
int PushObjectID(VmState* state, ObjectID id);

// ---- Object identifier arguments ------------------------------------------

// An object's ID argument: a number or an automatic ID.
ObjectID IdArg(VmState* state, int index);
// A creating command's ID: a number, or nil for an automatic one (both
// halves 0).
ObjectID NewIdArg(VmState* state, int index);
inline bool IsAutomatic(ObjectID id) { return id.number == 0 && id.pointer == nullptr; }
// What a creating command answers: the new automatic ID when its ID
// argument at `index` was nil, else nothing.
int CreatedResult(VmState* state, int index, ObjectID id);

}  // namespace qz
