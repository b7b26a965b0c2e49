/*
 * Turns script values into C++ numbers, texts and object IDs, and writes such values back into
 * tables. The GetTableField readers fetch through PushField, answer nullopt for a nil field, and
 * otherwise convert the value and pop it again. Arguments share the NumberTo conversions:
 * GetInt32Arg and its siblings return an error code, while CheckInt32Arg and its siblings raise
 * it. File names are matched against the list from SetLinkedFiles, which has to be set before a
 * linked name can resolve.
 */
#include "runtime/arg_readers.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "platform/linux/text_encoding.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "runtime/player_settings.h"

namespace qz {

namespace {

const LinkedFileView* g_linkedFiles = nullptr;
std::size_t g_linkedFileCount = 0;
std::uint64_t g_payloadBase = 0;
// ResolveLinkedFile returns a pointer into this buffer, so the next successful match overwrites
// the earlier result. Callers that keep a name must copy it.
char g_resolvedName[1024];
LayerNameLookup g_layerLookup = nullptr;

// strtod in the "C" locale: script numbers never follow the user's locale.
double ParseDouble(const char* text, char** end) {
  // The locale object is made once, on the first call, and kept for the life of the process.
  static locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text, end, c);
}

// The percent rules on a string value; raises `code` when malformed.
double PercentOfText(VmState* state, const char* text, double reference, bool allowOver100, int* isFraction,
                     int code) {
  char* end = nullptr;
  double number = ParseDouble(text, &end);
  if (end == text) VmRaiseError(state, code);
  // Only the character right after the number decides: "50%" is a percentage, while "50" and "50
  // %" are plain numbers and skip the range check.
  if (*end != '%') return number;
  if (number < 0 || (!allowOver100 && number > 100)) VmRaiseError(state, code);
  // With a reference of 200, "50%" gives 100. With a reference of 0 the result is 0.5 and the
  // fraction flag is set, so the caller can scale it later.
  if (reference != 0) return number * reference / 100;
  if (isFraction) *isFraction = 1;
  return number / 100;
}

double NumberOrPercentAt(VmState* state, int index, int reportIndex, double reference, bool allowOver100,
                         int* isFraction) {
  if (isFraction) *isFraction = 0;
  int type = VmType(state, index);
  if (type == VM_TNUMBER || type == VM_TNIL) return VmCheckNumber(state, index);
  // Set before the text is parsed, so that a raise inside PercentOfText already carries the
  // argument's index.
  SetErrorArgIndex(reportIndex);
  if (type == VM_TSTRING) {
    return PercentOfText(state, VmToString(state, index), reference, allowOver100, isFraction,
                         ERR_PERCENTFORMAT);
  }
  VmRaiseError(state, ERR_STRORNUM);
}

// Pushes table[key]; true when it is not nil (else the nil is popped).
bool PushField(VmState* state, int table, const char* key) {
  VmPushString(state, key);
  // The key now lies on top of the stack, so `table` must be an index that pushing does not shift;
  // -1 would name the key itself.
  VmGetTable(state, table);
  if (VmType(state, -1) == VM_TNIL) {
    VmSetTop(state, -2);
    return false;
  }
  return true;
}

// Setting the top to -2 drops exactly one value; -3, used in GetImagesField, drops two.
void Pop(VmState* state) { VmSetTop(state, -2); }

// A size or percentage field: a signed integer whose negative is one too
// (percentages are stored negated), else ERR_OUTOFRANGE naming the key.
std::int32_t FieldSize(VmState* state, const char* key, double number) {
  const std::optional<std::int32_t> value = NumberToInt32(number);
  if (!value || *value == INT32_MIN) {
    SetErrorDetail(key);
    VmRaiseError(state, ERR_OUTOFRANGE);
  }
  return *value;
}

// The number of the field on the top of the stack as a 32-bit word; a number
// no word holds raises ERR_OUTOFRANGE naming the key.
std::int32_t FieldWord(VmState* state, const char* key, double number) {
  const std::optional<std::uint32_t> word = NumberToWord32(number);
  if (!word) {
    SetErrorDetail(key);
    VmRaiseError(state, ERR_OUTOFRANGE);
  }
  return static_cast<std::int32_t>(*word);
}

bool EndsWithNoCase(const char* text, const char* suffix) {
  std::size_t a = std::strlen(text), b = std::strlen(suffix);
  // The length test comes first, as the pointer arithmetic would otherwise step before the start
  // of a short text.
  return a >= b && StrCaseCmp(text + a - b, suffix) == 0;
}

void Slashes(char* text) {
  for (char* p = text; *p; ++p) {
    if (*p == '\\') *p = '/';
  }
}

}  // namespace

double GetNumberOrPercent(VmState* state, int index, double reference, bool allowOver100, int* isFraction) {
  return NumberOrPercentAt(state, index, index, reference, allowOver100, isFraction);
}

NumberOrNil GetNumberOrNilArg(VmState* state, int index) {
  NumberOrNil result;
  // A missing argument is refused here, while an explicit nil is accepted and reported through the
  // nil flag.
  if (VmType(state, index) == VM_TNONE) {
    SetErrorArgIndex(index);
    VmRaiseError(state, ERR_NUMEXPECTED);
  }
  result.nil = VmType(state, index) == VM_TNIL ? 1 : 0;
  result.value = static_cast<std::int32_t>(CheckWord32Arg(state, index));
  return result;
}

const char* GetStringArgUTF8(VmState* state, int index, std::size_t* length, int validate,
                             std::size_t* byteLength) {
  std::size_t bytes = 0;
  const char* text = VmCheckString(state, index, &bytes);
  if (byteLength) *byteLength = bytes;
  // With validation, `length` receives the count from Utf8Validate and `byteLength` the bytes: "é"
  // gives 1 and 2. Without it both receive bytes.
  if (validate == 1) {
    std::size_t count = 0;
    if (!Utf8Validate(text, bytes, &count)) {
      SetErrorArgIndex(index);
      VmRaiseError(state, ERR_INVALIDUTF8ARG);
    }
    if (length) *length = count;
  } else if (length) {
    *length = bytes;
  }
  return text;
}

void PushSubString(VmState* state, const char* text, std::ptrdiff_t start, std::ptrdiff_t length,
                   int charMode) {
  // A negative length (which no caller passes) is taken as "to the end".
  if (charMode == 1) {
    // Both values are in characters here. The length is measured from the start already found, so
    // the second offset is relative to text + from.
    std::size_t from = Utf8CharOffset(text, start);
    std::size_t bytes = length < 0 ? std::strlen(text + from) : Utf8CharOffset(text + from, length);
    VmPushLString(state, text + from, bytes);
    return;
  }
  // Byte mode uses start and length as given, so the caller must keep them inside the text.
  std::size_t bytes = length < 0 ? std::strlen(text + start) : static_cast<std::size_t>(length);
  VmPushLString(state, text + start, bytes);
}

void SetLinkedFiles(const LinkedFileView* files, std::size_t count, std::uint64_t payloadBase) {
  // Only the pointer is kept, so the array must stay alive and in place until the next call. A
  // null list sets the count to 0, which makes every lookup fall through to the plain name.
  g_linkedFiles = files;
  g_linkedFileCount = files ? count : 0;
  g_payloadBase = payloadBase;
}

const char* ResolveLinkedFile(VmState* state, const char* name, int fontFlag, int* fontFlagOut) {
  (void)state;
  if (fontFlagOut) *fontFlagOut = 0;
  char wanted[1024];
  bool font = fontFlag != 0;
  // A font request may name the font with or without ".font"; "Arial.font" is looked up as
  // "Arial".
  if (!font) {
    StrCopyN(wanted, sizeof(wanted), name);
  } else if (EndsWithNoCase(name, ".font")) {
    char shortName[256];
    StrCopyN(shortName, sizeof(shortName), name);
    std::size_t n = std::strlen(shortName);
    if (n >= 5 && EndsWithNoCase(shortName, ".font")) shortName[n - 5] = '\0';
    StrCopyN(wanted, sizeof(wanted), shortName);
  } else {
    StrCopyN(wanted, sizeof(wanted), name);
  }
  // A .ttf or .otf name means a font file, which is listed like any other file. The search then
  // covers ordinary entries, and the flag reported back is 0.
  if (font && (EndsWithNoCase(name, ".ttf") || EndsWithNoCase(name, ".otf"))) font = false;
  // Backslashes are unified for files on both sides of the comparison, so "gfx\a.png" matches
  // "gfx/a.png". Font names are compared as they stand.
  if (!font) Slashes(wanted);
  for (std::size_t i = 0; i < g_linkedFileCount; ++i) {
    const LinkedFileView& e = g_linkedFiles[i];
    // The prefix "::font:" is seven characters long; the name behind it is what gets compared and
    // stored for a font.
    bool isFont = StrNCaseCmp(e.name, "::font:", 7) == 0;
    const char* stored;
    if (font) {
      if (!isFont || StrCaseCmp(e.name + 7, wanted) != 0) continue;
      stored = e.name + 7;
    } else {
      // A font entry never answers a request for a file, even if the names would agree.
      if (isFont) continue;
      char entry[1024];
      StrCopyN(entry, sizeof(entry), e.name);
      Slashes(entry);
      if (StrCaseCmp(entry, wanted) != 0) continue;
      stored = e.name;
    }
    const PlayerSettings* settings = GetCurrentSettings();
    // An entry with a path of its own lives in that container; the rest belong to the current
    // applet's file.
    const char* container = (e.path && e.path[0]) ? e.path : (settings ? settings->appletPath : "");
    // If no chunk name can be built, the caller gets the original name back, just as when nothing
    // matched.
    if (!MakeChunkName(stored, g_resolvedName, sizeof(g_resolvedName), static_cast<std::int64_t>(e.offset),
                       e.size, static_cast<std::int64_t>(g_payloadBase), container))
      return name;
    if (fontFlagOut) *fontFlagOut = font ? 1 : 0;
    return g_resolvedName;
  }
  return name;
}

const char* GetFileNameArg(VmState* state, int index, int fontFlag, int* fontFlagOut) {
  const char* text = VmCheckString(state, index, nullptr);
  return ResolveLinkedFile(state, text, fontFlag, fontFlagOut);
}

int ParseConstantRef(VmState* state, const char* text, int* length, const char** str, double* num) {
  if (text[0] != '#') return ERR_WRONGUSAGE;
  unsigned char first = static_cast<unsigned char>(text[1]);
  bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  // The first character must be a letter or an underscore; digits, "!" and "$" are allowed only
  // after it.
  if (!letter && first != '_') return ERR_SYNTAXERROR;
  char name[65];
  int n = 0;
  // At most 64 characters are taken, leaving room for the NUL in name[65].
  for (const char* p = text + 1; n < 64; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '!' || c == '$';
    if (!ok) break;
    name[n++] = static_cast<char>(c);
  }
  name[n] = '\0';
  if (!VmFindConstant(state, name, str, num)) return ERR_FINDCST;
  // The length includes the "#", so the caller can step over the whole reference: "#RED+1" finds
  // RED and reports 4.
  if (length) *length = n + 1;
  return 0;
}

// Unlike plain Lua truth, the number 0 and the empty string count as false here. The string "0" is
// true, because only its length is looked at.
bool ScriptTruth(VmState* state, int index) {
  int type = VmType(state, index);
  if (type == VM_TNIL) return false;
  if (type == VM_TBOOLEAN) return VmToBoolean(state, index) != 0;
  if (type == VM_TNUMBER) return VmToNumber(state, index) != 0;
  if (type == VM_TSTRING) return VmStrLen(state, index) != 0;
  return true;
}

int LowestSetBit(std::uint32_t word) {
  // __builtin_ctz is undefined for zero, so that case is answered first. For 12, binary 1100, the
  // result is 2.
  if (word == 0) return -1;
  return __builtin_ctz(word);
}

std::optional<std::int32_t> GetTableFieldInt(VmState* state, int table, const char* key) {
  if (!PushField(state, table, key)) return std::nullopt;
  // FieldWord accepts signed and unsigned 32-bit input alike, so 4294967295 comes back as -1.
  // GetTableFieldInt32 refuses that value with the caller's code instead.
  std::int32_t value = FieldWord(state, key, VmCheckFieldNumber(state, -1, key));
  Pop(state);
  return value;
}

std::optional<std::uint32_t> GetTableFieldPointer(VmState* state, int table, const char* key) {
  if (!PushField(state, table, key)) return std::nullopt;
  auto value = static_cast<std::uint32_t>(FieldWord(state, key, VmCheckFieldNumber(state, -1, key)));
  Pop(state);
  return value;
}

std::optional<std::int32_t> GetTableFieldInt32(VmState* state, int table, const char* key, int code) {
  if (!PushField(state, table, key)) return std::nullopt;
  const std::optional<std::int32_t> value = NumberToInt32(VmCheckFieldNumber(state, -1, key));
  if (!value) {
    SetErrorDetail(key);
    VmRaiseError(state, code);
  }
  Pop(state);
  return *value;
}

std::optional<double> GetTableFieldDouble(VmState* state, int table, const char* key) {
  if (!PushField(state, table, key)) return std::nullopt;
  double value = VmCheckFieldNumber(state, -1, key);
  Pop(state);
  return value;
}

std::optional<bool> GetTableFieldFlag(VmState* state, int table, const char* key) {
  if (!PushField(state, table, key)) return std::nullopt;
  bool value = ScriptTruth(state, -1);
  Pop(state);
  return value;
}

std::optional<std::int32_t> GetTableFieldIntOrPercent(VmState* state, int table, const char* key,
                                                      bool allowOver100) {
  if (!PushField(state, table, key)) return std::nullopt;
  std::int32_t value;
  if (VmType(state, -1) == VM_TSTRING) {
    // The detail is set ahead of parsing so that the percentage errors below also name the field.
    SetErrorDetail(key);
    const char* text = VmToString(state, -1);
    char* end = nullptr;
    double number = ParseDouble(text, &end);
    if (end == text) VmRaiseError(state, ERR_PERCENTFORMATSTR);
    value = FieldSize(state, key, number);
    // A percentage is told apart by its sign: "50%" is returned as -50 and "50" as 50. The range
    // check runs on the positive value before it is negated.
    if (*end == '%') {
      if (value < 0 || (!allowOver100 && value > 100)) VmRaiseError(state, ERR_PERCENTFORMATSTR);
      value = -value;
    }
  } else {
    value = FieldSize(state, key, VmCheckFieldNumber(state, -1, key));
  }
  Pop(state);
  return value;
}

std::optional<NumberOrFraction> GetTableFieldNumberOrPercent(VmState* state, int table, const char* key,
                                                             double reference, bool allowOver100) {
  if (!PushField(state, table, key)) return std::nullopt;
  int isFraction = 0;
  // The field is on top of the stack, so -1 serves as the index to read and as the one to report.
  double value = NumberOrPercentAt(state, -1, -1, reference, allowOver100, &isFraction);
  Pop(state);
  return NumberOrFraction{value, isFraction != 0};
}

namespace {

// A copy of the text for a field reader; short memory is a script error.
std::string CopyFieldText(VmState* state, const char* text) {
  try {
    // An allocation failure is turned into a script error here, so bad_alloc does not travel on
    // through the engine.
    return std::string(text);
  } catch (const std::bad_alloc&) {
    VmRaiseError(state, ERR_MEM);
  }
}

}  // namespace

std::optional<std::string> GetTableFieldString(VmState* state, int table, const char* key) {
  if (!PushField(state, table, key)) return std::nullopt;
  // The engine owns the text, so it is copied before the pop releases the stack's hold on it.
  std::string value = CopyFieldText(state, VmCheckFieldString(state, -1, nullptr, key));
  Pop(state);
  return value;
}

std::optional<std::string> GetTableFieldBytes(VmState* state, int table, const char* key) {
  if (!PushField(state, table, key)) return std::nullopt;
  std::size_t length = 0;
  const char* bytes = VmCheckFieldString(state, -1, &length, key);
  std::string value;
  try {
    // The explicit length keeps embedded NUL bytes, which GetTableFieldString would stop at.
    value.assign(bytes, length);
  } catch (const std::bad_alloc&) {
    VmRaiseError(state, ERR_MEM);
  }
  Pop(state);
  return value;
}

std::optional<std::string> GetTableFieldFileName(VmState* state, int table, const char* key, int fontFlag,
                                                 int* fontFlagOut) {
  if (!PushField(state, table, key)) return std::nullopt;
  const char* text = VmCheckFieldString(state, -1, nullptr, key);
  // Linked files are searched only for font requests. For other fields the name is returned as
  // written, and the output flag is not touched.
  if (fontFlag) text = ResolveLinkedFile(state, text, fontFlag, fontFlagOut);
  std::string value = CopyFieldText(state, text);
  Pop(state);
  return value;
}

std::optional<ObjectID> GetTableFieldID(VmState* state, int table, const char* key) {
  if (!PushField(state, table, key)) return std::nullopt;
  ObjectID value;
  // Light userdata becomes the pointer form with number 0; other values are read as a number with
  // a null pointer. PushObjectID relies on the same split.
  if (VmType(state, -1) == VM_TLIGHTUSERDATA) {
    value = ObjectID{0, VmToUserdata(state, -1)};
  } else {
    value = ObjectID{FieldWord(state, key, VmCheckFieldNumber(state, -1, key)), nullptr};
  }
  Pop(state);
  return value;
}

void SetLayerNameLookup(LayerNameLookup lookup) { g_layerLookup = lookup; }

std::optional<std::int32_t> GetTableFieldLayerID(VmState* state, int table, const char* key) {
  if (!PushField(state, table, key)) return std::nullopt;
  std::int32_t value = 0;
  int type = VmType(state, -1);
  // The value's type decides, not its text: the string "3" is looked up as a layer name, never as
  // position 3.
  if (type == VM_TNUMBER) {
    // No layer has a position beyond 32 bits.
    const std::optional<std::int32_t> position = NumberToInt32(VmToNumber(state, -1));
    if (!position) {
      SetErrorDetail(key);
      VmRaiseError(state, ERR_LAYERRANGE);
    }
    value = *position;
  } else if (type == VM_TSTRING) {
    const char* name = VmToString(state, -1);
    // Without an installed lookup every name counts as not found. Valid positions from the lookup
    // start at 1.
    int position = g_layerLookup ? g_layerLookup(state, name) : 0;
    if (position <= 0) {
      SetErrorDetail(name);
      VmRaiseError(state, ERR_FINDLAYER);
    }
    value = position;
  } else {
    VmRaiseError(state, ERR_WRONGUSAGE);
  }
  Pop(state);
  return value;
}

std::optional<std::array<double, 4>> GetTableFieldMatrix(VmState* state, int table, const char* key) {
  if (!PushField(state, table, key)) return std::nullopt;
  VmCheckTable(state, -1);
  SetErrorDetail(key);
  std::array<double, 4> values{};
  // The four values sit at the script indices 0 to 3, not 1 to 4.
  for (int i = 0; i < 4; ++i) {
    VmPushNumber(state, i);
    // The matrix table lies just below the index pushed, hence -2; the index is replaced by the
    // value, which the loop pops before the next round.
    VmGetTable(state, -2);
    int type = VmType(state, -1);
    if (type == VM_TNIL) VmRaiseError(state, ERR_MISSINGPARAMTR);
    if (type != VM_TNUMBER) VmRaiseError(state, ERR_NUMTABLEARG);
    values[static_cast<std::size_t>(i)] = VmToNumber(state, -1);
    Pop(state);
  }
  Pop(state);
  return values;
}

// Counts and optionally stores the IDs in the "images" field, read from index 0 up to the first
// nil. A null `out` only counts, so a caller can learn the size first; otherwise `out` must have
// room for every entry. Problems found here are returned as codes with the stack restored, and the
// count then stays 0. A missing field is a success with count 0.
int GetImagesField(VmState* state, int table, const char* tableName, ObjectID* out, int* count) {
  *count = 0;
  if (!PushField(state, table, "images")) return 0;
  if (VmType(state, -1) != VM_TTABLE) {
    Pop(state);
    SetErrorDetail(tableName);
    return ERR_TABEXPECTED2;
  }
  int n = 0;
  for (;; ++n) {
    VmPushNumber(state, n);
    VmGetTable(state, -2);
    int type = VmType(state, -1);
    // A gap ends the list: entries at 0, 1 and 3 give a count of 2.
    if (type == VM_TNIL) {
      Pop(state);
      break;
    }
    ObjectID id{0, nullptr};
    if (type == VM_TLIGHTUSERDATA) {
      id.pointer = VmToUserdata(state, -1);
    } else {
      int code = 0;
      double number = VmTryNumber(state, -1, &code);
      if (code != 0) {
        // Drops the entry and the images table together, so the stack is as it was before the
        // call.
        VmSetTop(state, -3);
        return code;
      }
      const std::optional<std::uint32_t> word = NumberToWord32(number);
      if (!word) {
        VmSetTop(state, -3);
        SetErrorDetail(tableName);
        return ERR_OUTOFRANGE;
      }
      id.number = static_cast<std::int32_t>(*word);
    }
    if (out) out[n] = id;
    Pop(state);
  }
  Pop(state);
  *count = n;
  return 0;
}

void SetTableFieldInt(VmState* state, const char* key, std::int32_t value) {
  VmPushString(state, key);
  VmPushNumber(state, value);
  // The table to be filled must be on top when the function is called; with key and value pushed
  // above it, it is at -3.
  VmSetTable(state, -3);
}

void SetTableFieldUInt(VmState* state, const char* key, std::uint32_t value) {
  VmPushString(state, key);
  VmPushNumber(state, value);
  VmSetTable(state, -3);
}

void SetTableFieldDouble(VmState* state, const char* key, double value) {
  VmPushString(state, key);
  VmPushNumber(state, value);
  VmSetTable(state, -3);
}

void SetTableFieldString(VmState* state, const char* key, const char* text) {
  VmPushString(state, key);
  VmPushString(state, text);
  VmSetTable(state, -3);
}

void SetTableFieldID(VmState* state, const char* key, ObjectID id) {
  VmPushString(state, key);
  // PushObjectID adds exactly one value, which keeps the table at -3 for the call below.
  PushObjectID(state, id);
  VmSetTable(state, -3);
}

int PushObjectID(VmState* state, ObjectID id) {
  // A pointer takes precedence over the number; the return value is the count of values pushed.
  if (id.pointer == nullptr)
    VmPushNumber(state, id.number);
  else
    VmPushLightUserdata(state, id.pointer);
  return 1;
}

std::optional<std::int32_t> NumberToInt32(double value) {
  // The fraction is dropped before the range test, so 2147483647.9 is accepted as 2147483647.
  const double t = std::trunc(value);
  // Written so that NaN fails both comparisons.
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return std::nullopt;
  return static_cast<std::int32_t>(t);
}

std::optional<std::uint32_t> NumberToWord32(double value) {
  const double t = std::trunc(value);
  // Takes the signed and the unsigned range together, from -2^31 to 2^32 - 1.
  if (!(t >= -2147483648.0 && t <= 4294967295.0)) return std::nullopt;
  // Going through int32 keeps the bit pattern, so -1 becomes 0xFFFFFFFF; converting a negative
  // double straight to an unsigned type is undefined.
  if (t < 0) return static_cast<std::uint32_t>(static_cast<std::int32_t>(t));
  return static_cast<std::uint32_t>(t);
}

std::optional<std::uint32_t> NumberToUInt32(double value) {
  const double t = std::trunc(value);
  // After truncation -0.5 is negative zero, which passes the test and gives 0, whereas -1 is
  // refused.
  if (!(t >= 0.0 && t <= 4294967295.0)) return std::nullopt;
  return static_cast<std::uint32_t>(t);
}

std::optional<std::int64_t> NumberToInt64(double value) {
  const double t = std::trunc(value);
  // 2^63 itself is a double; the largest double below it converts.
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

void RaiseArgError(VmState* state, int index, int code) {
  SetErrorArgIndex(index);
  VmRaiseError(state, code);
}

namespace {

template <typename T>
T CheckedArg(VmState* state, int index, int code, std::optional<T> (*convert)(double)) {
  const std::optional<T> value = convert(VmCheckNumber(state, index));
  if (!value) RaiseArgError(state, index, code);
  return *value;
}

// Only an argument that was not passed counts as absent. An explicit nil goes on to VmCheckNumber
// and does not select the fallback.
bool Absent(VmState* state, int index) { return VmType(state, index) == VM_TNONE; }

template <typename T>
int ConvertedArg(VmState* state, int index, T* out, int code, std::optional<T> (*convert)(double)) {
  const std::optional<T> value = convert(VmCheckNumber(state, index));
  // On failure `out` keeps its old value; the caller must look at the returned code before using
  // it.
  if (!value) {
    SetErrorArgIndex(index);
    return code;
  }
  *out = *value;
  return 0;
}

template <typename T>
int OptConvertedArg(VmState* state, int index, T fallback, T* out, int code,
                    std::optional<T> (*convert)(double)) {
  if (!Absent(state, index)) return ConvertedArg(state, index, out, code, convert);
  *out = fallback;
  return 0;
}

std::optional<std::size_t> NumberToSize(double value) {
  // Passing through int64 limits sizes to 2^63 - 1 and lets negative numbers be refused before the
  // cast to an unsigned type.
  const std::optional<std::int64_t> n = NumberToInt64(value);
  if (!n || *n < 0) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

}  // namespace

int GetInt32Arg(VmState* state, int index, std::int32_t* out, int code) {
  return ConvertedArg(state, index, out, code, NumberToInt32);
}
int GetOptInt32Arg(VmState* state, int index, std::int32_t fallback, std::int32_t* out, int code) {
  return OptConvertedArg(state, index, fallback, out, code, NumberToInt32);
}
int GetWord32Arg(VmState* state, int index, std::uint32_t* out, int code) {
  return ConvertedArg(state, index, out, code, NumberToWord32);
}
int GetOptWord32Arg(VmState* state, int index, std::uint32_t fallback, std::uint32_t* out, int code) {
  return OptConvertedArg(state, index, fallback, out, code, NumberToWord32);
}
int GetUInt32Arg(VmState* state, int index, std::uint32_t* out, int code) {
  return ConvertedArg(state, index, out, code, NumberToUInt32);
}
int GetOptUInt32Arg(VmState* state, int index, std::uint32_t fallback, std::uint32_t* out, int code) {
  return OptConvertedArg(state, index, fallback, out, code, NumberToUInt32);
}
int GetInt64Arg(VmState* state, int index, std::int64_t* out, int code) {
  return ConvertedArg(state, index, out, code, NumberToInt64);
}
int GetOptInt64Arg(VmState* state, int index, std::int64_t fallback, std::int64_t* out, int code) {
  return OptConvertedArg(state, index, fallback, out, code, NumberToInt64);
}
int GetSizeArg(VmState* state, int index, std::size_t* out, int code) {
  return ConvertedArg(state, index, out, code, NumberToSize);
}
int GetOptSizeArg(VmState* state, int index, std::size_t fallback, std::size_t* out, int code) {
  return OptConvertedArg(state, index, fallback, out, code, NumberToSize);
}

std::int32_t CheckInt32Arg(VmState* state, int index, int code) {
  return CheckedArg(state, index, code, NumberToInt32);
}
std::int32_t OptInt32Arg(VmState* state, int index, std::int32_t fallback, int code) {
  // The fallback is returned as given, without a range check.
  return Absent(state, index) ? fallback : CheckInt32Arg(state, index, code);
}
std::uint32_t CheckWord32Arg(VmState* state, int index, int code) {
  return CheckedArg(state, index, code, NumberToWord32);
}
std::uint32_t OptWord32Arg(VmState* state, int index, std::uint32_t fallback, int code) {
  return Absent(state, index) ? fallback : CheckWord32Arg(state, index, code);
}
std::uint32_t CheckUInt32Arg(VmState* state, int index, int code) {
  return CheckedArg(state, index, code, NumberToUInt32);
}
std::uint32_t OptUInt32Arg(VmState* state, int index, std::uint32_t fallback, int code) {
  return Absent(state, index) ? fallback : CheckUInt32Arg(state, index, code);
}
std::int64_t CheckInt64Arg(VmState* state, int index, int code) {
  return CheckedArg(state, index, code, NumberToInt64);
}
std::int64_t OptInt64Arg(VmState* state, int index, std::int64_t fallback, int code) {
  return Absent(state, index) ? fallback : CheckInt64Arg(state, index, code);
}
std::size_t CheckSizeArg(VmState* state, int index, int code) {
  return CheckedArg(state, index, code, NumberToSize);
}
std::size_t OptSizeArg(VmState* state, int index, std::size_t fallback, int code) {
  return Absent(state, index) ? fallback : CheckSizeArg(state, index, code);
}

std::int32_t ScriptInt32(double value) {
  // Infinity and NaN have no remainder to wrap, so they become 0.
  if (!std::isfinite(value)) return 0;
  double t = std::trunc(value);
  if (t >= -2147483648.0 && t <= 2147483647.0) return static_cast<std::int32_t>(t);
  // Larger values wrap modulo 2^32 instead of failing: 4294967295 gives -1, and 2147483648 gives
  // -2147483648.
  double m = std::fmod(t, 4294967296.0);
  // fmod keeps the sign of its first operand, so negative remainders are shifted up: -2147483649
  // becomes 2147483647.
  if (m < 0) m += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
}

ObjectID IdArg(VmState* state, int index) {
  ObjectID id{};
  GetObjectIDArg(&id, state, index);
  return id;
}

ObjectID NewIdArg(VmState* state, int index) {
  ObjectID id{};
  // Nil leaves the ID zeroed, which tells the creating command to choose one itself; CreatedResult
  // then hands that choice back.
  if (VmType(state, index) != VM_TNIL) GetObjectIDArg(&id, state, index);
  return id;
}

int CreatedResult(VmState* state, int index, ObjectID id) {
  // Only a caller that passed nil gets the ID as a result. The argument must still be in its stack
  // slot, as it is tested again here.
  if (VmType(state, index) != VM_TNIL) return 0;
  return PushObjectID(state, id);
}

}  // namespace qz
