/*
 * Sorts command-line arguments and options-file entries into the option slots and appends names
 * that FindOption does not know to the settings' list of extra options. The table row decides
 * whether an option takes a value or is a flag. On the command line an option and its value may be
 * separate tokens, so a Scan carries the waiting option from one token or argument to the next. An
 * error ends the parse at once and leaves what was stored before it in place. File entries win
 * over the command line only if the file is parsed second.
 */
#include "runtime/command_line.h"

#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/text_encoding.h"
#include "runtime/chunk_names.h"

namespace qz {

namespace {

char* CopyText(const char* text) {
  std::size_t n = std::strlen(text);
  char* copy = static_cast<char*>(MemAlloc(n + 1, 0));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The scanner's state between tokens.
struct Scan {
  OptionSlots* slots;
  PlayerSettings* settings;
  // At most one of the two pending targets is set: Option refuses to run while pendingValue waits
  // and clears pendingExtra before it sets either. The scan owns neither object.
  const OptionTableRow* pendingValue = nullptr;
  ExtraOption* pendingExtra = nullptr;
  bool haveApplet = false;
};

int Option(Scan* scan, const std::string& name) {
  // The previous option still waits for its value, so "-A -B" fails here when A takes one.
  if (scan->pendingValue != nullptr) return ERR_ARGS;
  scan->pendingExtra = nullptr;
  const OptionTableRow* row = FindOption(name.c_str());
  if (row == nullptr) return AppendExtraOption(scan->settings, name.c_str(), nullptr, &scan->pendingExtra);
  if (row->takesValue)
    scan->pendingValue = row;
  else
    scan->slots->flag[row->id] = 1;
  return 0;
}

// A word goes to the first taker in this order: the option waiting for a value, the unknown option
// just before it, the applet slot. "-FOO game" with an unknown FOO therefore makes "game" the
// value of FOO and not the applet; a second word without a taker is an error.
int Word(Scan* scan, const char* word) {
  if (scan->pendingValue != nullptr) {
    scan->slots->value[scan->pendingValue->id] = word;
    scan->pendingValue = nullptr;
    return 0;
  }
  if (scan->pendingExtra != nullptr) {
    char* copy = CopyText(word);
    if (copy == nullptr) return ERR_MEM;
    MemFree(scan->pendingExtra->value);
    scan->pendingExtra->value = copy;
    scan->pendingExtra = nullptr;
    return 0;
  }
  if (scan->haveApplet) return ERR_ARGS;
  scan->haveApplet = true;
  scan->slots->value[kOptApplet] = word;
  return 0;
}

}  // namespace

int AppendExtraOption(PlayerSettings* settings, const char* name, const char* value, ExtraOption** node) {
  MemPtr<ExtraOption> extra = MemAllocPtr<ExtraOption>(sizeof(ExtraOption), 1);
  MemPtr<char[]> nameCopy(CopyText(name));
  MemPtr<char[]> valueCopy(value ? CopyText(value) : nullptr);
  // Nothing is linked until all three allocations have succeeded; on failure the MemPtr owners
  // free what was obtained and the list stays unchanged.
  if (!extra || !nameCopy || (value != nullptr && !valueCopy)) return ERR_MEM;
  extra->name = nameCopy.release();
  extra->value = valueCopy.release();
  // Appending at the tail keeps the order in which options were given. A repeated name gets a
  // further node; no earlier one is replaced.
  ExtraOption** tail = &settings->extraOptions;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = extra.release();
  // The node stays owned by the list; Option hands it on so that Word can fill in the value later.
  if (node) *node = *tail;
  return 0;
}

namespace {

// An argument that begins with "-": the option, then whatever follows the
// character that ends its name, scanned as the joined command line was:
// blanks separate tokens, "-" starts another option, anything else is a
// word up to the next blank ("-WINWIDTH=640", "-QUIET -NOSOUND").
int OptionArgument(Scan* scan, const char* text) {
  const char* p = text;
  while (*p != '\0') {
    if (*p == ' ' || *p == '\t') {
      ++p;
      continue;
    }
    if (*p == '-') {
      const char* name = ++p;
      while (IsNameChar(*p)) ++p;
      int code = Option(scan, std::string(name, static_cast<std::size_t>(p - name)));
      if (code) return code;
      // For "-WINWIDTH=640" this drops the "=", and "640" reaches Word on the next round. At the
      // terminator p must stay put, or the loop would read past the end of the argument.
      if (*p != '\0') ++p;  // the character behind the name is cut off
      continue;
    }
    const char* word = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    int code = Word(scan, std::string(word, static_cast<std::size_t>(p - word)).c_str());
    if (code) return code;
  }
  return 0;
}

}  // namespace

int ParseCommandLine(int argc, char** argv, OptionSlots* slots, PlayerSettings* settings) {
  // One scan serves all arguments, which lets "-A" "5" work like "-A=5".
  Scan scan{slots, settings};
  for (int i = 1; i < argc; ++i) {
    // A word is one argument, blanks and quotes included; only arguments
    // that begin with "-" are scanned for further tokens.
    int code = argv[i][0] == '-' ? OptionArgument(&scan, argv[i]) : Word(&scan, argv[i]);
    if (code) return code;
  }
  // A table option that ends the line without its value is an error; an unknown option in that
  // place is accepted and keeps a null value.
  if (scan.pendingValue != nullptr) return ERR_ARGS;
  return 0;
}

namespace {

bool IsTrueValue(const char* value) {
  if (StrCaseCmp(value, "true") == 0 || StrCaseCmp(value, "yes") == 0 || StrCaseCmp(value, "on") == 0)
    return true;
  // Text that is none of the three words counts as true only if it parses as a nonzero number: "1"
  // sets a flag, "0" clears it.
  int length = 0, error = 0;
  double number = ParseNumber(value, &length, &error);
  return error == 0 && length > 0 && number != 0;
}

}  // namespace

int ParseOptionsFile(const char* text, OptionSlots* slots, PlayerSettings* settings) {
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') return 0;
    // Section headers are skipped like comments, so the section an entry stands in has no effect.
    if (*p == '#' || *p == '[') {
      while (*p != '\0' && *p != '\n') ++p;
      continue;
    }
    bool letter = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
    if (!letter) return ERR_INISYNTAX;
    const char* keyStart = p;
    while (IsNameChar(*p)) ++p;
    std::size_t keyLength = static_cast<std::size_t>(p - keyStart);
    if (keyLength > 127) return ERR_INISYNTAX;
    std::string key(keyStart, keyLength);
    while (IsBlank(*p)) ++p;
    if (*p != '=') return ERR_INISYNTAX;
    // Newlines are not skipped here, so "KEY=" at the end of a line gives an empty value and does
    // not take the next line as one.
    ++p;
    while (IsBlank(*p)) ++p;
    std::string value;
    if (*p == '"') {
      // The closing quote must stand on the same line. There is no escape character, so a quoted
      // value cannot contain a quote.
      const char* start = ++p;
      while (*p != '"' && *p != '\n' && *p != '\r' && *p != '\0') ++p;
      if (*p != '"') return ERR_INISYNTAX;
      value.assign(start, static_cast<std::size_t>(p - start));
      ++p;
      // The rest of the line behind the closing quote is ignored.
      while (*p != '\0' && *p != '\n') ++p;
    } else {
      const char* start = p;
      while (*p != '\0' && *p != '\n') ++p;
      // Trailing blanks go, and so does the "\r" of a CR LF line end. A "#" inside the value is
      // kept, since comments are recognised only where an entry could begin.
      const char* end = p;
      while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
      value.assign(start, static_cast<std::size_t>(end - start));
    }
    const OptionTableRow* row = FindOption(key.c_str());
    if (row == nullptr) {
      int code = AppendExtraOption(settings, key.c_str(), value.c_str(), nullptr);
      if (code) return code;
    } else if (row->takesValue) {
      slots->value[row->id] = value;
    } else {
      // Unlike the command line, which can only set a flag to 1, an entry can also turn it off
      // again.
      slots->flag[row->id] = IsTrueValue(value.c_str()) ? 1 : 0;
    }
  }
}

bool OptionsFilePath(const char* appletPath, char* buffer, std::size_t size) {
  if (!StrCopyN(buffer, size, appletPath)) return false;
  // The dot is looked for in the file part alone, so a folder such as "/a.b/game" keeps its dot
  // and gives "/a.b/game.ini". Only the last extension is replaced: "game.v2.app" becomes
  // "game.v2.ini".
  char* file = const_cast<char*>(PathFilePart(buffer));
  char* dot = std::strrchr(file, '.');
  if (dot != nullptr) *dot = '\0';
  return StrCatN(buffer, size, ".ini");
}

}  // namespace qz
