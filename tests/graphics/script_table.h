// Script tables written as text for tests: `{x = 5, transform = {1, 0, 0,
// 1}, filters = {{name = "blur"}}}` pushed onto a script stack, and any
// value on the stack written back as text with its keys sorted, so two
// tables compare as strings.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/vm.h"

namespace qz::test {

// Recursive descent over one cursor, pos_: Value() hands a brace to Table(), which calls Value()
// again for each element, so nesting needs no extra state. Values go onto the script stack as they
// are read.
class ScriptTableParser {
 public:
  ScriptTableParser(VmState* vm, const std::string& text) : vm_(vm), text_(text) {}

  // Pushes the value the text spells; false (nothing pushed) on a syntax
  // error.
  bool Push() {
    // A failure deep in a nested table leaves half-built tables and keys on the stack; going back
    // to this height drops them all at once.
    const int top = VmGetTop(vm_);
    // Text left over after the value is an error too: "5 x" pushes 5, then fails here and the 5 is
    // removed.
    if (Value() && (Skip(), pos_ == text_.size())) return true;
    VmSetTop(vm_, top);
    return false;
  }

 private:
  void Skip() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  // Moves past c only on a match, but leading spaces are consumed either way.
  bool Eat(char c) {
    Skip();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::string Word() {
    Skip();
    const size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
      ++pos_;
    return text_.substr(start, pos_ - start);
  }
  bool Value() {
    Skip();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') return Table();
    if (c == '"') {
      // There are no escapes: the string ends at the next quote.
      const size_t end = text_.find('"', pos_ + 1);
      if (end == std::string::npos) return false;
      VmPushString(vm_, text_.substr(pos_ + 1, end - pos_ - 1).c_str());
      pos_ = end + 1;
      return true;
    }
    // Words are handled before strtod, so "nan" or "inf" is refused instead of becoming a number.
    if (std::isalpha(static_cast<unsigned char>(c))) {
      const std::string w = Word();
      if (w == "nil")
        VmPushNil(vm_);
      else if (w == "true" || w == "false")
        VmPushBoolean(vm_, w == "true");
      else
        return false;
      return true;
    }
    const char* begin = text_.c_str() + pos_;
    char* end = nullptr;
    const double n = std::strtod(begin, &end);
    if (end == begin) return false;
    pos_ += static_cast<size_t>(end - begin);
    VmPushNumber(vm_, n);
    return true;
  }
  bool Table() {
    ++pos_;
    VmNewTable(vm_);
    // Positional values count from 0, and keyed ones do not advance the count: {x = 5, 7} stores 7
    // at index 0.
    int index = 0;
    if (Eat('}')) return true;
    do {
      Skip();
      // Word() also swallows digits and words that are values. In {1, 0} it reads "1", finds no
      // '=', and the cursor returns here so that Value() can read it.
      const size_t mark = pos_;
      const std::string key = Word();
      if (!key.empty() && Eat('=')) {
        VmPushString(vm_, key.c_str());
        if (!Value()) return false;
        VmSetTable(vm_, -3);
      } else {
        pos_ = mark;
        if (!Value()) return false;
        VmRawSetI(vm_, -2, index++);
      }
    } while (Eat(','));
    // A trailing comma never gets this far, since the loop then asks Value() for another element
    // and it fails on the brace.
    return Eat('}');
  }

  VmState* vm_;
  std::string text_;
  size_t pos_ = 0;
};

inline bool PushScriptTable(VmState* vm, const std::string& text) {
  return ScriptTableParser(vm, text).Push();
}

// The value at `index` as text: tables as {key = value, ...} sorted by key.
inline std::string ScriptValueText(VmState* vm, int index) {
  // The pushes below would shift what a negative index refers to, so it is made absolute first: -1
  // with three values on the stack becomes 3.
  if (index < 0) index = VmGetTop(vm) + index + 1;
  switch (VmType(vm, index)) {
    case VM_TNIL: return "nil";
    case VM_TNUMBER: {
      char buffer[32];
      const double n = VmToNumber(vm, index);
      // Whole numbers exactly (colours), others to six digits.
      if (n == std::floor(n) && std::fabs(n) < 1e15)
        std::snprintf(buffer, sizeof buffer, "%.0f", n);
      else
        std::snprintf(buffer, sizeof buffer, "%.6g", n);
      return buffer;
    }
    case VM_TSTRING: return std::string("\"") + VmToString(vm, index) + "\"";
    case VM_TTABLE: {
      std::vector<std::string> rows;
      // The nil key starts the walk. Each round must end with just the key on top, because VmNext
      // continues from it.
      VmPushNil(vm);
      while (VmNext(vm, index) != 0) {
        VmPushValue(vm, -2);
        const std::string key = ScriptValueText(vm, VmGetTop(vm));
        VmSetTop(vm, -2);
        rows.push_back(key + " = " + ScriptValueText(vm, VmGetTop(vm)));
        VmSetTop(vm, -2);
      }
      // Rows sort as text, so key 10 comes before key 2; the order is stable for comparing, not
      // numeric.
      std::sort(rows.begin(), rows.end());
      std::string out = "{";
      for (size_t i = 0; i < rows.size(); ++i) out += (i ? ", " : "") + rows[i];
      return out + "}";
    }
    default: return "?";
  }
}

}  // namespace qz::test
