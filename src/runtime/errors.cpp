/*
 * Collects what is known about a failing command and turns it into the message shown to the user.
 * The detail, argument index, context, source map and custom texts are process-wide and accessed
 * without locking. FindErrorContext walks the call stack to fill the context, the script name and
 * line are then derived from it through the registry or the source map, and ShowScriptError joins
 * them with the message text. The context has to be cleared before a new walk, because a name or
 * line already found is not overwritten.
 */
#include "runtime/errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/catalog.h"
#include "platform/linux/text_encoding.h"
#include "platform/requesters/console_requesters.h"
#include "runtime/chunk_names.h"
#include "runtime/error_table.h"
#include "runtime/object_registry.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

char g_detail[kErrorDetailSize];
int g_argIndex = 0;
// Kept apart from g_context.line, which is the one that script lines are computed from.
int g_errorLine = -1;
ErrorContext g_context = {"----", "", -1};
// A native name in the spelling of the registered command tables.
const char* RegisteredCommandName(const char* name) {
  for (const CommandTableRecord* record = FirstCommandTable(); record != nullptr; record = record->next) {
    // A row with a null name ends a table. The first match in registration list order wins, and
    // the row's own string is returned, not a copy.
    for (const VmCommandEntry* row = record->table; row != nullptr && row->name != nullptr; ++row) {
      if (StrCaseCmp(row->name, name) == 0) return row->name;
    }
  }
  return nullptr;
}
CommandNameLookup g_commandNameLookup = RegisteredCommandName;
const SourceMapEntry* g_sourceMap = nullptr;
std::size_t g_sourceMapCount = 0;

// Node and text share one allocation, with text pointing into the node itself, so a node must not
// be copied or moved.
struct CustomError {
  CustomError* next;
  char* text;  // points at the inline text
  char inlineText[1];
};
CustomError* g_customErrors = nullptr;

int ConsoleMessage(const char* title, const char* body, const char* buttons, int kind) {
  (void)kind;
  return ConsoleSystemRequest(title, body, buttons);
}
MessageRequesterFunction g_messageRequester = ConsoleMessage;

// Codes whose "%s" shows only the file part of the detail.
bool ShowsFilePart(int code) {
  switch (code) {
    case ERR_LOADPICTURE:
    case ERR_READFILE:
    case ERR_OPENSOUND:
    case ERR_NOALPHA:
    case ERR_OPENANIM2:
    case ERR_OPENSOUND2:
    case ERR_LOADPICTURE2:
    case ERR_IMAGEERROR:
    case ERR_LOADVIDEO:
    case ERR_NOTRANSPARENCY: return true;
    default: return false;
  }
}

}  // namespace

void CheckArgCount(VmState* state, int min, int max, int requiredMajor, int requiredMinor) {
  int n = VmGetTop(state);
  // The upper bound check below is skipped for max 0, so a command that takes no arguments needs
  // this test of its own. With min 1 and max 0, any count from 1 up passes.
  if (n > 0 && min == 0 && max == 0) VmRaiseError(state, ERR_TOOMANYARGS);
  if (n < min) VmRaiseError(state, ERR_MISSINGPARAMTR);
  if (max > 0 && n > max) VmRaiseError(state, ERR_TOOMANYARGS);
  if (requiredMajor != 0 && !CheckAppletVersion(requiredMajor, requiredMinor))
    VmRaiseError(state, ERR_OLDAPPLET);
}

void SetErrorDetail(const char* text) {
  if (text == nullptr) {
    g_detail[0] = '\0';
    return;
  }
  // One byte is kept back for the terminator. The copy has to allow overlap, since a caller may
  // pass a pointer obtained from GetErrorDetail.
  std::size_t length = strnlen(text, sizeof(g_detail) - 1);
  std::memmove(g_detail, text, length);
  g_detail[length] = '\0';
}

const char* GetErrorDetail() { return g_detail; }
void SetErrorArgIndex(int index) { g_argIndex = index; }
int GetErrorArgIndex() { return g_argIndex; }

char* GetErrorText(int code, char* buffer, std::size_t size) {
  if (size == 0) return buffer;
  const char* text = nullptr;
  if (code >= ERR_FIRSTCUSTOM) {
    // Custom codes are positions in the list: ERR_FIRSTCUSTOM + 2 is the third node. A code beyond
    // the end gets the unknown-error text.
    CustomError* node = g_customErrors;
    for (int i = ERR_FIRSTCUSTOM; node != nullptr && i < code; ++i) node = node->next;
    text = node ? node->text : GetCatalogText(kTextUnknownError);
  } else if (code == 0) {
    text = GetCatalogText(kTextNoError);
  } else if (code >= kErrorTableFirst && code < kErrorTableFirst + kErrorTableSize) {
    std::uint32_t id = kErrorTextIds[code - kErrorTableFirst];
    text = id == kErrorTextIsDetail ? g_detail : GetCatalogText(id);
  }
  // Catches codes outside both ranges as well as texts the catalog cannot supply; the empty string
  // is the last resort, so that text is not null from here on.
  if (text == nullptr) text = GetCatalogText(kTextUnknownError);
  if (text == nullptr) text = "";
  // These two texts are copied without formatting, so a percent sign in them appears as it stands.
  if (code == ERR_OPENFONT || code == ERR_ERRORCALLED) {
    StrCopyN(buffer, size, text);
    return buffer;
  }
  const char* detail = g_detail;
  if (std::strstr(text, "%s") != nullptr) {
    if (IsChunkName(g_detail)) {
      // Static because GetFilePartOfName may return a pointer into this array, and detail is still
      // used after the block has ended.
      static char stored[kErrorDetailSize];
      ChunkNameParts parts;
      parts.storedName = stored;
      parts.storedNameSize = sizeof(stored);
      detail = ParseChunkName(g_detail, parts) ? GetFilePartOfName(stored) : "unknown";
    } else if (ShowsFilePart(code)) {
      detail = GetFilePartOfName(g_detail);
    }
  }
  FormatMessageText(buffer, size, text, detail, g_argIndex);
  return buffer;
}

int AddCustomError(const char* text) {
  std::size_t length = std::strlen(text);
  // The struct already counts one byte of inline text, which serves as the terminator: for "Oops"
  // length adds 4 and 5 bytes are copied.
  CustomError* node = static_cast<CustomError*>(MemAlloc(sizeof(CustomError) + length, 1));
  if (node == nullptr) return ERR_MEM;
  std::memcpy(node->inlineText, text, length + 1);
  node->text = node->inlineText;
  // The code is counted up along with the walk to the tail, so the first text gets ERR_FIRSTCUSTOM
  // and the third that plus 2. Registering the same text twice gives two codes.
  int code = ERR_FIRSTCUSTOM;
  CustomError** tail = &g_customErrors;
  while (*tail != nullptr) {
    tail = &(*tail)->next;
    ++code;
  }
  *tail = node;
  return code;
}

// Numbering starts over afterwards, so codes handed out earlier no longer name their old texts.
void FreeCustomErrors() {
  while (g_customErrors != nullptr) {
    CustomError* next = g_customErrors->next;
    MemFree(g_customErrors);
    g_customErrors = next;
  }
}

ErrorContext& GetErrorContext() { return g_context; }

// Restores the two marks that FindErrorContext takes as "not found yet".
void ClearErrorContext() {
  g_context.line = -1;
  StrCopyN(g_context.name, sizeof(g_context.name), "----");
}

void SetErrorLine(int line) { g_errorLine = line; }
int GetErrorLine() { return g_errorLine; }
void SetCommandNameLookup(CommandNameLookup lookup) {
  g_commandNameLookup = lookup ? lookup : RegisteredCommandName;
}

// Walks outwards from the running function at level 0 and takes source, name and line each from
// the first level that offers one, so they may come from different levels. If a script calls a
// native command that fails, the name comes from the command at level 0, while the source and line
// come from the script function that called it.
void FindErrorContext(VmState* state) {
  VmDebugInfo info;
  bool haveSource = false;
  for (int level = 0; VmGetStack(state, level, &info); ++level) {
    VmGetInfo(state, "Snl", &info);
    // Sources that begin with "=" or "?" are passed over in favour of a caller's.
    if (!haveSource && info.source != nullptr && info.source[0] != '=' && info.source[0] != '?') {
      StrCopyN(g_context.source, sizeof(g_context.source), info.source);
      haveSource = true;
    }
    // A level that yields no name, such as a native function without one, leaves the mark in place
    // and the next level is tried.
    if (std::strcmp(g_context.name, "----") == 0) {
      bool native = info.what != nullptr && std::strcmp(info.what, "C") == 0;
      const char* kind = info.namewhat ? info.namewhat : "";
      if (!native) {
        if (kind[0] == '\0') {
          StrCopyN(g_context.name, sizeof(g_context.name), "<<unnamed>>");
        } else if (!std::strcmp(kind, "global") || !std::strcmp(kind, "local") ||
                   !std::strcmp(kind, "method") || !std::strcmp(kind, "field")) {
          StrCopyN(g_context.name, sizeof(g_context.name), info.name ? info.name : "anonymous");
        }
      } else if (info.name != nullptr) {
        const char* spelled = g_commandNameLookup(info.name);
        StrCopyN(g_context.name, sizeof(g_context.name), spelled ? spelled : info.name);
      }
    }
    // The line of the innermost script function: the instruction that
    // raised the error, or the call of the command that failed (natives and
    // lost tail calls have no line).
    if (g_context.line == -1) g_context.line = info.currentline;
  }
}

void SetSourceMap(const SourceMapEntry* entries, std::size_t count) {
  // The entries are not copied, so they must stay alive until another map is set. A null map gets
  // count 0, which keeps the loops below from touching it.
  g_sourceMap = entries;
  g_sourceMapCount = entries ? count : 0;
}

namespace {
// The entry of the chunk that raised the error (by the source name found for
// it; an empty name for a "?" source) whose VM lines hold `line`.
const SourceMapEntry* FindSourceMapEntry(int line) {
  const char* source = g_context.source[0] == '?' ? "" : g_context.source;
  for (std::size_t i = 0; i < g_sourceMapCount; ++i) {
    const SourceMapEntry& e = g_sourceMap[i];
    // Both ends of the range are inclusive, and the first matching entry wins.
    if (e.file && e.source && std::strcmp(e.source, source) == 0 && line >= e.first && line <= e.last)
      return &e;
  }
  return nullptr;
}
}  // namespace

int GetScriptLine(VmState* state) {
  int current = g_context.line;
  const char* script = VmGetRegistryString(state, "script");
  if (script != nullptr && std::strcmp(script, ":none:") != 0) {
    int line = current - static_cast<int>(VmGetRegistryNumber(state, "beginline")) + 1;
    for (std::size_t i = 0; i < g_sourceMapCount; ++i) {
      if (g_sourceMap[i].file && std::strcmp(g_sourceMap[i].file, script) == 0)
        line += g_sourceMap[i].last - g_sourceMap[i].first;
    }
    return line;
  }
  const SourceMapEntry* e = FindSourceMapEntry(current);
  return e != nullptr ? current - e->first + e->sourceFirst + 1 : -1;
}

// Chooses between registry and source map by the same test as GetScriptLine, so that name and line
// refer to the same file. Without a matching entry the name is empty and the line -1.
const char* GetScriptName(VmState* state) {
  const char* script = VmGetRegistryString(state, "script");
  if (script != nullptr && std::strcmp(script, ":none:") != 0) return script;
  const SourceMapEntry* e = FindSourceMapEntry(g_context.line);
  return e != nullptr ? e->file : "";
}

char* GetErrorInfo(VmState* state, int code, char* buffer, std::size_t size, const char** file, int* line) {
  GetErrorText(code, buffer, size);
  // Before the script has started, the state is not consulted at all.
  if (GetRuntimeAttributes().scriptStarted) {
    *file = GetScriptName(state);
    *line = GetScriptLine(state);
  } else {
    *file = nullptr;
    *line = 0;
  }
  return buffer;
}

void BuildScriptErrorMessage(char* buffer, std::size_t size, const char* message, bool plain, bool started,
                             const char* scriptName, int line, const char* functionName) {
  if (size == 0) return;
  if (plain || !started) {
    StrCopyN(buffer, size, message);
    return;
  }
  const char* filePart = GetFilePartOfName(scriptName ? scriptName : "");
  if (functionName != nullptr && std::strcmp(functionName, "----") != 0) {
    // A long message is cut at the buffer's end, and the file and line go first because they stand
    // behind it.
    std::snprintf(buffer, size, "%s\n%s: %s (%s: %d - %s: %s)", message, GetCatalogText(kTextFile), filePart,
                  GetCatalogText(kTextCurrentLine), line, GetCatalogText(kTextInFunction), functionName);
  } else {
    std::snprintf(buffer, size, "%s\n%s: %s (%s: %d)", message, GetCatalogText(kTextFile), filePart,
                  GetCatalogText(kTextCurrentLine), line);
  }
}

void ShowScriptError(VmState* state, const char* text, bool plain, int requesterKind) {
  char message[kErrorMessageSize];
  bool started = GetRuntimeAttributes().scriptStarted != 0;
  const char* name = started && state ? GetScriptName(state) : "";
  int line = started && state ? GetScriptLine(state) : 0;
  BuildScriptErrorMessage(message, sizeof(message), text, plain, started, name, line, g_context.name);
  g_messageRequester("QuazelitePlayer", message, "OK", requesterKind);
}

void SetMessageRequester(MessageRequesterFunction function) {
  // Never left null, so ShowScriptError can call it without a test.
  g_messageRequester = function ? function : ConsoleMessage;
}

}  // namespace qz
