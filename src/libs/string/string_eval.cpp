/*
 * Computes the value of an arithmetic expression in one pass, with no syntax tree.
 * EvaluateExpression points an EvalLexer at the text and reads the first token; Parse then pulls
 * further tokens and folds the operands together through Apply. The lexer's current token is the
 * state they share: Parse starts on a token already read and leaves the one that stopped it for
 * its caller. Every step returns 0 or an error code, and an error unwinds the whole evaluation at
 * once.
 */
#include "libs/string/string_eval.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "platform/linux/text_encoding.h"
#include "runtime/options.h"

namespace qz {

namespace {

// Single-character tokens are their own byte value, so the named ones start at 256, above any
// byte.
enum Token : int {
  kTokenEnd = 0,
  kTokenShl = 256,
  kTokenShr,
  kTokenConcat,
  kTokenNotEqual,
  kTokenLessEqual,
  kTokenGreaterEqual,
  kTokenAnd,
  kTokenOr,
  kTokenNot,
  kTokenNumber,
};

struct NamedOperator {
  const char* text;
  int token;
};
// Searched in this order.
constexpr NamedOperator kOperators[] = {
    {"<<", kTokenShl},      {">>", kTokenShr},       {"..", kTokenConcat},
    {"<>", kTokenNotEqual}, {"<=", kTokenLessEqual}, {">=", kTokenGreaterEqual},
    {"and", kTokenAnd},     {"or", kTokenOr},        {"not", kTokenNot},
};

// One past the last index OperatorIndex gives, and also the length of kPriority: a new operator
// has to move it along with both.
constexpr int kNoOperator = 21;
// Above "*" (11) and below "^" (14), so "-2^2" is -(2^2) = -4.
constexpr int kUnaryPriority = 12;

// `left` is compared with the caller's limit, and `right` becomes the limit for the right operand.
// Equal values group to the left: "10-3-2" is 5. "^" has 14 and 13, so a second "^" is taken into
// the right operand: "2^3^2" is 2^9 = 512.
struct Priority {
  int left;
  int right;
};
// Indexed by OperatorIndex, so the order of the rows must follow its cases.
constexpr Priority kPriority[kNoOperator] = {
    {10, 10}, {10, 10}, {11, 11}, {11, 11}, {11, 11}, {11, 11}, {9, 9}, {9, 9}, {6, 6}, {8, 8}, {7, 7},
    {14, 13}, {5, 4},   {3, 3},   {3, 3},   {3, 3},   {3, 3},   {3, 3}, {3, 3}, {2, 2}, {1, 1},
};

// Only binary meanings count here: "~" is exclusive or, since Parse has already taken a leading
// "~" as the complement.
int OperatorIndex(int token) {
  switch (token) {
    case '+': return 0;
    case '-': return 1;
    case '*': return 2;
    case '/': return 3;
    case '\\': return 4;
    case '%': return 5;
    case kTokenShl: return 6;
    case kTokenShr: return 7;
    case '|': return 8;
    case '&': return 9;
    case '~': return 10;
    case '^': return 11;
    case kTokenConcat: return 12;
    case kTokenNotEqual: return 13;
    case '=': return 14;
    case '<': return 15;
    case kTokenLessEqual: return 16;
    case '>': return 17;
    case kTokenGreaterEqual: return 18;
    case kTokenAnd: return 19;
    case kTokenOr: return 20;
    default: return kNoOperator;
  }
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// What may not follow an operator or a variable name.
bool WordChar(char c) { return IsAsciiDigit(c) || IsAsciiLetter(c); }

std::uint32_t Unsigned32(double d) { return static_cast<std::uint32_t>(VmNumberToPattern(d)); }

struct EvalLexer {
  const char* p = nullptr;
  const char* end = nullptr;
  int token = kTokenEnd;
  double number = 0;
  std::span<const EvalVariable> variables;
  bool atEnd = false;  // the end was read as a token

  // `word` at p, compared case-insensitively in the text mode, and not
  // followed by a letter or digit.
  bool WordAt(std::string_view word) const {
    // The text need not be zero-terminated, so the length is checked before any byte is compared.
    if (static_cast<std::size_t>(end - p) < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (ToLowerChar(static_cast<unsigned char>(p[i])) != ToLowerChar(static_cast<unsigned char>(word[i])))
        return false;
    }
    return p + word.size() >= end || !WordChar(p[word.size()]);
  }

  // The order of the attempts matters: a number first, then operators, then variables, then a
  // single byte. A variable named "and" is therefore never reached, and of two variables with one
  // name the first wins.
  int Next() {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    if (p >= end) {
      token = kTokenEnd;
      atEnd = true;
      return 0;
    }
    if (IsAsciiDigit(*p) || *p == '$') {
      // The number parser reads a zero-terminated text: copy the digits
      // that can belong to one number.
      char text[600];
      std::size_t n = 0;
      // Stops one byte short of the buffer to leave room for the terminator. Bytes that are not
      // digits are copied too; `length` tells how many of them belonged to the number.
      while (p + n < end && n + 1 < sizeof text && p[n] != '\0') {
        text[n] = p[n];
        n++;
      }
      text[n] = '\0';
      int length = 0;
      int error = 0;
      number = ParseNumber(text, &length, &error);
      if (error) return error;
      p += length;
      token = kTokenNumber;
      return 0;
    }
    for (const NamedOperator& op : kOperators) {
      if (WordAt(op.text)) {
        p += std::strlen(op.text);
        token = op.token;
        return 0;
      }
    }
    for (const EvalVariable& v : variables) {
      if (WordAt(v.name)) {
        p += v.name.size();
        number = v.value;
        token = kTokenNumber;
        return 0;
      }
    }
    // A zero byte inside the text ends the expression there, short of the
    // end: the caller then finds text left over.
    token = static_cast<unsigned char>(*p);
    if (token != kTokenEnd) p++;
    return 0;
  }
};

// `op` is an index from OperatorIndex. The operands come by value, so `out` may point at the
// variable that supplied `a`, as it does in Parse.
int Apply(int op, double a, double b, double* out) {
  switch (op) {
    case 0: *out = a + b; return 0;
    case 1: *out = a - b; return 0;
    case 2: *out = a * b; return 0;
    case 3:
      if (b == 0) return ERR_ZERODIVISION;
      *out = a / b;
      return 0;
    case 4:
    // The zero test looks at the converted divisor, not at b. Division truncates toward zero: for
    // -7 and 2 the quotient is -3 and the remainder -1.
    case 5: {
      std::int64_t ia = VmNumberToSigned(a);
      std::int64_t ib = VmNumberToSigned(b);
      if (ib == 0) return ERR_ZERODIVISION;
      *out = static_cast<double>(op == 4 ? ia / ib : ia % ib);
      return 0;
    }
    case 6:
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the explicit 0. The count
    // is masked first: 40 gives 0, but 256 becomes 0 and leaves x as it is.
    case 7: {
      std::uint32_t x = Unsigned32(a);
      std::uint32_t n = Unsigned32(b) & 0xFF;
      *out = n >= 32 ? 0 : static_cast<double>(op == 6 ? x << n : x >> n);
      return 0;
    }
    case 8: *out = Unsigned32(a) | Unsigned32(b); return 0;
    case 9: *out = Unsigned32(a) & Unsigned32(b); return 0;
    case 10: *out = Unsigned32(a) ^ Unsigned32(b); return 0;
    case 11: *out = std::pow(a, b); return 0;
    case 13: *out = a != b; return 0;
    case 14: *out = a == b; return 0;
    case 15: *out = a < b; return 0;
    case 16: *out = a <= b; return 0;
    case 17: *out = a > b; return 0;
    case 18: *out = a >= b; return 0;
    // "and" and "or" yield an operand rather than 1: "2 and 3" is 3, "2 or 3" is 2. Both sides are
    // evaluated beforehand, so "0 and 1/0" still fails with ERR_ZERODIVISION.
    case 19: *out = a == 0 || b == 0 ? 0 : b; return 0;
    case 20: *out = a != 0 ? a : b; return 0;
    // Reached by "..", which has a priority but no meaning for numbers.
    default: return ERR_WRONGOPCST;
  }
}

// Parses operands and operators binding tighter than `limit`; *stop is the
// operator that ended it (the current token's).
int Parse(EvalLexer* lex, int limit, double* value, int* stop, int nesting) {
  // Deep nesting ("((((...", "- - - -...") ends before the stack does.
  if (nesting > 1000) return ERR_SYNTAXERROR;
  int op;
  int unary = lex->token;
  if (unary == kTokenNot || unary == '-' || unary == '~') {
    if (int err = lex->Next()) return err;
    // The nested call leaves the operator after the operand in `op`, so the loop below goes on
    // from it without reading another token.
    if (int err = Parse(lex, kUnaryPriority, value, &op, nesting + 1)) return err;
    if (unary == '-') {
      *value = -*value;
    } else if (unary == kTokenNot) {
      *value = *value == 0 ? 1 : 0;
    } else {
      *value = ~(*value < 0 ? 0u : Unsigned32(*value));
    }
  } else {
    if (lex->token == kTokenNumber) {
      *value = lex->number;
    } else if (lex->token == '(') {
      if (int err = lex->Next()) return err;
      int inner;
      // Every left priority is at least 1, so a limit of -1 lets all operators in.
      if (int err = Parse(lex, -1, value, &inner, nesting + 1)) return err;
      if (lex->token != ')') return ERR_UNMPARENTHESES;
    } else {
      return ERR_VALUEEXPECTED;
    }
    if (int err = lex->Next()) return err;
    op = OperatorIndex(lex->token);
  }
  // For "2+3*4", "+" (10) passes the limit -1 and its right operand is parsed with limit 10. There
  // "*" (11) is taken, giving 12, and the sum is 14.
  while (op != kNoOperator && kPriority[op].left > limit) {
    if (int err = lex->Next()) return err;
    double right;
    int next;
    if (int err = Parse(lex, kPriority[op].right, &right, &next, nesting + 1)) return err;
    if (int err = Apply(op, *value, right, value)) return err;
    op = next;
  }
  *stop = op;
  return 0;
}

}  // namespace

int CheckEvalVariableName(std::string_view name) {
  if (name.empty() || name.size() > 64) return ERR_WRONGUSAGE;
  // A leading digit or "$" would make the lexer read a number before it tried the variables.
  if (!IsAsciiLetter(name[0]) && name[0] != '_') return ERR_WRONGUSAGE;
  for (char c : name.substr(1)) {
    if (!WordChar(c) && c != '!' && c != '$' && c != '_') return ERR_WRONGUSAGE;
  }
  return 0;
}

int EvaluateExpression(std::string_view expression, std::span<const EvalVariable> variables, double* value) {
  EvalLexer lex;
  lex.p = expression.data();
  lex.end = expression.data() + expression.size();
  lex.variables = variables;
  if (int err = lex.Next()) return err;
  int stop;
  // Kept apart from *value, which is written only on success.
  double result = 0;
  if (int err = Parse(&lex, -1, &result, &stop, 0)) return err;
  // Rejects leftovers such as the ")" in "1)", and a zero byte, which gives kTokenEnd without
  // setting atEnd.
  if (lex.token != kTokenEnd || !lex.atEnd) return ERR_SYNTAXERROR;
  *value = result;
  return 0;
}

}  // namespace qz
