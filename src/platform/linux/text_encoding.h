// The text layer: the process-wide text mode (UTF-8 or ISO-8859-1) and every
// string operation that depends on it — UTF-8 decoding, encoding and
// validation, conversion between the two encodings, character classes and
// case mapping, the case-insensitive comparisons and the collating
// comparison used by the interpreter's `<` and by sorting.
//
// Strings are byte strings (char), zero-terminated unless a length is given.
// Code points travel as uint32_t. Every function is reentrant except the
// first-use set-up of the collation tables, which runs on the script thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qz {

// ---------------------------------------------------------------------------
// Text mode
// ---------------------------------------------------------------------------

// The two encodings. The same numbers name them in ConvertCharset.
enum : int { kTextLatin1 = 0, kTextUtf8 = 1 };

// The process-wide text mode: kTextUtf8 (initial value) or kTextLatin1. Set at
// start-up (ENCODING option, the applet header's UTF-8 flag) before any other
// thread runs; read everywhere.
extern std::atomic<int> TextMode;

// ---------------------------------------------------------------------------
// UTF-8 decoding and encoding
// ---------------------------------------------------------------------------

// Lenient decoder: the character at p (p < end) into *out; returns its length
// in bytes (1..6). A malformed sequence yields the lead byte itself with
// length 1; overlong forms and surrogates are accepted.
int Utf8DecodeChar(const char* p, const char* end, uint32_t* out);

// As Utf8DecodeChar, but 0 with *out = 0 when p >= end.
int Utf8DecodeBounded(const char* p, const char* end, uint32_t* out);

// The code point of the character at text[*index]; *index moves behind it.
// Expects well-formed text (callers validate first); stops at a zero byte.
uint32_t Utf8NextChar(const char* text, size_t* index);

// Writes 1..4 bytes and a terminating zero byte; returns the number of bytes
// written before the terminator (0 for a value above U+10FFFF, which writes
// only the terminator). Surrogates are encoded like any other value.
// The buffer needs 5 bytes.
int Utf8EncodeChar(char* buffer, uint32_t code_point);

// One character as a zero-terminated string in the text mode: the byte and a
// terminator in ISO-8859-1 mode ("?" for a character above U+00FF),
// Utf8EncodeChar in UTF-8 mode. Returns the
// number of bytes before the terminator. The buffer needs 5 bytes.
int EncodeCharStr(char* buffer, uint32_t character);

// Strict check of `length` bytes (zero bytes count as characters): 1 when the
// bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF), else 0. *count (may be null) receives the number of characters
// accepted (before the first violation).
int Utf8Validate(const char* text, size_t length, size_t* count);

// The number of characters of `length` bytes, or 0 with *invalid = 1 when the
// text is malformed (*invalid is cleared first; it may be null).
size_t Utf8Length(const char* text, size_t length, int* invalid);

// Utf8Length over a zero-terminated text.
size_t Utf8ValidateStr(const char* text, int* invalid);

// Byte offset of character n (0 for n < 1). Steps over a lead byte and up to
// three following continuation bytes; stops at the terminator.
size_t Utf8CharOffset(const char* text, ptrdiff_t n);

// The number of characters in the first `bytes` bytes.
size_t Utf8CharCount(const char* text, size_t bytes);

// The number of characters between two pointers.
size_t Utf8CountRange(const char* start, const char* end);

// The pointer behind the character at p (p itself when p >= end).
const char* Utf8SkipChar(const char* p, const char* end);

// The start of the character before p, never before start.
const char* Utf8PrevChar(const char* start, const char* p);

// ---------------------------------------------------------------------------
// Conversion between ISO-8859-1 and UTF-8
// ---------------------------------------------------------------------------

// ISO-8859-1 → UTF-8 into `destination`, which must hold 2 × strlen + 1 bytes.
// Returns the number of bytes written before the terminator.
size_t Latin1ToUtf8(const char* source, char* destination);

// The same into a new block from std::malloc (free it with std::free), or
// nullptr when memory runs out or source is null.
char* Latin1ToUtf8Dup(const char* source);

// UTF-8 → ISO-8859-1 over `length` source bytes; U+0080..U+00FF become their
// byte, every other non-ASCII sequence (and malformed bytes) one "?". The
// result is zero-terminated; `destination` needs length + 1 bytes. When
// `tracked` is given and holds a source byte offset that the conversion
// reaches, it is replaced by the matching destination offset (a cursor kept
// across the conversion). Returns the number of bytes written before the
// terminator.
size_t Utf8ToLatin1Track(const char* source, char* destination, size_t length, size_t* tracked);
size_t Utf8ToLatin1N(const char* source, char* destination, size_t length);
size_t Utf8ToLatin1(const char* source, char* destination);

// Into a new block from std::malloc (free it with std::free), or nullptr.
char* Utf8ToLatin1Dup(const char* source);

// (kTextLatin1 → kTextUtf8) Latin1ToUtf8Dup, (kTextUtf8 → kTextLatin1)
// Utf8ToLatin1Dup; any other pair, or no memory → nullptr. The result is
// freed with std::free.
char* ConvertCharset(const char* text, int from, int to);

// ---------------------------------------------------------------------------
// Character classes and case, following the text mode
// ---------------------------------------------------------------------------

int IsGraphChar(uint32_t character);
int IsAlphaChar(uint32_t character);
int IsAlnumChar(uint32_t character);
uint32_t ToLowerChar(uint32_t character);
uint32_t ToUpperChar(uint32_t character);

// Change the text in place and return it. In UTF-8 mode a character is only
// replaced when its mapping encodes to the same number of bytes, so the text
// never changes its length.
char* ToLowerStr(char* text);
char* ToUpperStr(char* text);

// ISO-8859-1 members (only the low 8 bits of c count).
int IsGraph8(int c);
int IsAlpha8(int c);
int IsAlnum8(int c);
int IsLower8(int c);
int IsUpper8(int c);
int ToLower8(int c);
int ToUpper8(int c);

// Unicode members (data of Unicode 8.0).
int UcIsAlpha(uint32_t c);
int UcIsLower(uint32_t c);
int UcIsUpper(uint32_t c);
int UcIsControl(uint32_t c);
int UcIsDigit(uint32_t c);
int UcIsXDigit(uint32_t c);
int UcIsPunct(uint32_t c);
int UcIsSpace(uint32_t c);
int UcIsGraph(uint32_t c);  // not space, and printable or combining
int UcIsPrint(uint32_t c);  // U+0020 or UcIsGraph
int UcIsAlnum(uint32_t c);  // letter or number
uint32_t UcToLower(uint32_t c);
uint32_t UcToUpper(uint32_t c);
uint32_t UcFoldCase(uint32_t c);  // simple case folding

// Range tables: rows sorted ascending and disjoint. c belongs to a row when
// first <= c <= last and (c - first) is a multiple of step (step 0: c == first).
struct UcRange {
  uint32_t first;
  uint32_t last;
  uint32_t step;
};
struct UcMapRange {
  uint32_t first;
  uint32_t last;
  uint32_t step;
  int32_t delta;
};
int UcRangeHas(const UcRange* table, size_t rows, uint32_t c);
uint32_t UcRangeMap(const UcMapRange* table, size_t rows, uint32_t c);

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------

// Case-insensitive in the text mode: negative, 0 or positive.
int StrCaseCmp(const char* a, const char* b);
int StrNCaseCmp(const char* a, const char* b, size_t n);

// UTF-8 comparison by case-folded code points: -1, 0 or 1.
int Utf8FoldCompare(const char* a, const char* b, const char* end_a, const char* end_b);
int StrCollateCompare(const char* a, const char* b);
int StrCollateCompareN(const char* a, const char* b, size_t n);
int MemCollateCompare(const char* a, const char* b, size_t n);

// ISO-8859-1 case-insensitive comparison (difference of the upper-cased bytes).
int Latin1CaseCmp(const char* a, const char* b);
int Latin1NCaseCmp(const char* a, const char* b, size_t n);

// The collating comparison of the text mode: negative, 0 or positive. In
// ISO-8859-1 mode strcmp (case_sensitive != 0) or Latin1CaseCmp. In UTF-8
// mode Latin text (U+0000..U+024F) position by position through the weight
// table of the case flag: base letters at every position but the last one
// both texts have, the characters themselves there, then the shorter text
// first. From a code point above U+024F on by code point (case-folded when
// case-blind); malformed text by bytes. Not transitive across lengths
// ("é" > "eb" > "éa" > "é"): sort with an algorithm that stays in bounds for
// any antisymmetric comparison (std::stable_sort, not std::sort).
int CompareStrings(const char* a, const char* b, int case_sensitive);

// The UTF-8 member of CompareStrings: -1, 0 or 1.
int Utf8CollateCompare(const char* a, const char* b, int case_sensitive);

// Frees the collation tables built on first use (shutdown).
void FreeCollationTables();

}  // namespace qz
