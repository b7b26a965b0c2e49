/*
 * Holds the runtime's shared state and the linked lists the rest of the player hangs its handlers
 * on. One attribute block is read and written through lists of tags, and a tag it has no case for
 * is offered to registered setters or getters until one claims it. InstallRuntimeHost hands the
 * interpreter the functions kept here, so command errors, printing and string order pass through
 * the same block. The remaining code keeps header-based double lists, named callbacks held by
 * registry reference and plug-in hooks, and calls script functions. Chain nodes come from MemAlloc
 * and belong to their chain until freed or removed.
 */
#include "runtime/runtime_lists.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_id.h"
#include "engine/vm_host.h"
#include "platform/linux/files.h"
#include "platform/linux/sysinfo.h"
#include "platform/linux/text_encoding.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"

namespace qz {

namespace {

RuntimeAttributes g_attrs;

struct SetterNode {
  SetterNode* next;
  RuntimeAttrSetter setter;
};
struct GetterNode {
  GetterNode* next;
  RuntimeAttrGetter getter;
};
SetterNode* g_setters = nullptr;
GetterNode* g_getters = nullptr;
HookNode* g_hooks = nullptr;
VmCFunction g_getLastErrorHandler = nullptr;

// The successor is read before the node is freed. The head ends up null, so a second call finds
// nothing to do.
template <typename Node>
void FreeChain(Node*& head) {
  while (head != nullptr) {
    Node* next = head->next;
    MemFree(head);
    head = next;
  }
}

// Walks the links rather than the nodes, so an empty chain needs no special case. The node's own
// next is not written here and must already be null, or later walks would run past the end.
// Appending keeps registration order, which decides who is asked first.
template <typename Node>
void AppendNode(Node*& head, Node* node) {
  Node** tail = &head;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
}

// Compares addresses only and never reads through the given pointer, so a handle that was already
// removed simply gives false.
bool InHookList(const HookNode* node) {
  for (HookNode* n = g_hooks; n != nullptr; n = n->next) {
    if (n == node) return true;
  }
  return false;
}

void HostToLower(char* text) { ToLowerStr(text); }
void HostPrint(const char* text, int flush) {
  WriteOut(text, std::strlen(text));
  if (flush) std::fflush(stdout);
}
// Each command starts with a cleared last error, except the one registered through
// SetGetLastErrorHandler: clearing there would wipe the very value it is about to report. While no
// handler is registered, the null test keeps a null handler from matching it.
void HostBeforeCommand(VmState* state, VmCFunction handler) {
  (void)state;
  if (handler != g_getLastErrorHandler || handler == nullptr) g_attrs.lastError = 0;
}
// A command's error handed back to the script as a value: the error is
// handled, and what the command recorded of its context (Error and Assert
// record theirs, a callback's error brings its own) must not stand for the
// next failure.
void HostNoteErrorAsValue(VmState* state, int code) {
  (void)state;
  g_attrs.lastError = static_cast<std::uint32_t>(code);
  ClearErrorContext();
}
// The interpreter's string order: the collating comparison, case-sensitive.
int HostCollate(const char* a, const char* b) { return CompareStrings(a, b, 1); }

}  // namespace

RuntimeAttributes& GetRuntimeAttributes() { return g_attrs; }

// Returns how many tags were taken, so a result below the number passed tells the caller that some
// tag found no owner.
int SetRuntimeAttrs(VmState* state, std::initializer_list<RuntimeAttrSet> tags) {
  int handled = 0;
  for (const RuntimeAttrSet& t : tags) {
    switch (t.tag) {
      case kAttrQuiet:
        g_attrs.quiet = static_cast<std::uint32_t>(t.value);
        ++handled;
        break;
      case kAttrPreload:
        g_attrs.preload = static_cast<std::uint32_t>(t.value);
        ++handled;
        break;
      case kAttrCallbackNesting:
        // This tag counts instead of storing: a nonzero value enters a callback, zero leaves one.
        // Values 1, 1, 0 leave a nesting of 1, so every enter needs its matching leave.
        g_attrs.callbackNesting += t.value != 0 ? 1 : -1;
        ++handled;
        break;
      case kAttrExitOnError:
        g_attrs.exitOnError = static_cast<std::uint32_t>(t.value);
        ++handled;
        break;
      case kAttrScriptStarted:
        g_attrs.scriptStarted = static_cast<std::uint32_t>(t.value);
        ++handled;
        break;
      default:
        // The first setter that returns nonzero ends the search, so a tag is counted once at most
        // even when several setters would accept it.
        for (SetterNode* n = g_setters; n != nullptr; n = n->next) {
          if (n->setter(state, t.tag, t.value)) {
            ++handled;
            break;
          }
        }
    }
  }
  return handled;
}

int GetRuntimeAttrs(VmState* state, std::initializer_list<RuntimeAttrGet> tags) {
  int handled = 0;
  for (const RuntimeAttrGet& t : tags) {
    std::uint32_t word;
    switch (t.tag) {
      case kAttrQuiet: word = g_attrs.quiet; break;
      case kAttrPreload: word = g_attrs.preload; break;
      case kAttrCallbackNesting: word = static_cast<std::uint32_t>(g_attrs.callbackNesting); break;
      case kAttrExitOnError: word = g_attrs.exitOnError; break;
      default:
        for (GetterNode* n = g_getters; n != nullptr; n = n->next) {
          if (n->getter(state, t.tag, t.address)) {
            ++handled;
            break;
          }
        }
        // A getter has written to the address itself, so this moves on to the next tag and skips
        // the copy below, where word would be unset.
        continue;
    }
    // Four bytes are written whatever the caller's type is, so the address must have room for
    // them. The byte copy asks for no alignment.
    std::memcpy(t.address, &word, sizeof(word));
    ++handled;
  }
  return handled;
}

int AddRuntimeAttrSetter(RuntimeAttrSetter setter) {
  SetterNode* node = static_cast<SetterNode*>(MemAlloc(sizeof(SetterNode), 1));
  if (node == nullptr) return ERR_MEM;
  node->setter = setter;
  AppendNode(g_setters, node);
  return 0;
}

int AddRuntimeAttrGetter(RuntimeAttrGetter getter) {
  GetterNode* node = static_cast<GetterNode*>(MemAlloc(sizeof(GetterNode), 1));
  if (node == nullptr) return ERR_MEM;
  node->getter = getter;
  AppendNode(g_getters, node);
  return 0;
}

// Without exitOnError the code is only remembered and 0 lets the script continue. With it, the
// context is looked up before the throw, while the failing call is still in place. The quit flag
// is raised only outside callbacks; inside one, the error is thrown without it.
int HandleCommandError(VmState* state, int code) {
  g_attrs.lastError = static_cast<std::uint32_t>(code);
  if (g_attrs.exitOnError) {
    FindErrorContext(state);
    if (g_attrs.callbackNesting == 0) g_attrs.quit.store(1);
    VmThrow(state, code);
  }
  // The script goes on: the next failure finds its own context.
  ClearErrorContext();
  return 0;
}

void InstallRuntimeHost() {
  VmHost host = {};
  host.handleCommandError = HandleCommandError;
  host.findErrorContext = FindErrorContext;
  host.setErrorLine = SetErrorLine;
  host.setErrorDetail = SetErrorDetail;
  host.setErrorArgIndex = SetErrorArgIndex;
  host.beforeCommand = HostBeforeCommand;
  host.toLower = HostToLower;
  host.caseCompare = StrCaseCmp;
  host.collate = HostCollate;
  host.print = HostPrint;
  host.noteErrorAsValue = HostNoteErrorAsValue;
  VmSetHost(&host);
  // The interpreter gets the address of the flag itself, so the store in HandleCommandError
  // reaches it without a further call.
  VmSetQuitFlagWord(&g_attrs.quit);
  // The file layer names the file of its next error through the same slot.
  SetErrorDetailSink(SetErrorDetail);
}

void SetGetLastErrorHandler(VmCFunction handler) { g_getLastErrorHandler = handler; }

// ---- Lists ------------------------------------------------------------------

void NewList(ExecList* list) {
  // The header doubles as two end nodes that share the null tail word: seen from tail it is a node
  // without successor, seen from head one without predecessor. This relies on the field order of
  // ExecList and ExecNode. The header also holds its own address, so a list must not be copied or
  // moved once set up.
  list->head = reinterpret_cast<ExecNode*>(&list->tail);
  list->tail = nullptr;
  list->tailPred = reinterpret_cast<ExecNode*>(&list->head);
}

bool IsListEmpty(const ExecList* list) {
  return list->tailPred == reinterpret_cast<const ExecNode*>(&list->head);
}

ExecNode* RemHead(ExecList* list) {
  ExecNode* node = list->head;
  // In an empty list head points at the tail word, whose successor is null; a real node always has
  // one.
  if (node->succ == nullptr) return nullptr;
  RemoveNode(node);
  return node;
}

void AddHead(ExecList* list, ExecNode* node) {
  ExecNode* first = list->head;
  node->succ = first;
  node->pred = reinterpret_cast<ExecNode*>(&list->head);
  // In an empty list first is the header's tail end, so this line sets tailPred without a separate
  // case.
  first->pred = node;
  list->head = node;
}

void AddTail(ExecList* list, ExecNode* node) {
  ExecNode* last = list->tailPred;
  node->succ = reinterpret_cast<ExecNode*>(&list->tail);
  node->pred = last;
  // In an empty list last is the header itself, so this line sets head.
  last->succ = node;
  list->tailPred = node;
}

// Needs no list argument because the neighbours may be the header's end nodes. The node must be
// linked at the time, and its own links keep their old values afterwards.
void RemoveNode(ExecNode* node) {
  node->pred->succ = node->succ;
  node->succ->pred = node->pred;
}

void InsertNode(ExecList* list, ExecNode* node, ExecNode* after) {
  if (after == nullptr) {
    AddHead(list, node);
    return;
  }
  if (after->succ == nullptr) {  // the header's tail word: append
    AddTail(list, node);
    return;
  }
  // When after is the last real node, its successor is the header's tail end, so the general path
  // updates tailPred as well.
  node->succ = after->succ;
  node->pred = after;
  after->succ->pred = node;
  after->succ = node;
}

// ---- Named value lists -------------------------------------------------------

NamedCallback* FindNamedCallback(NamedCallback* head, const char* name) {
  for (NamedCallback* n = head; n != nullptr; n = n->next) {
    if (StrCaseCmp(n->name, name) == 0) return n;
  }
  return nullptr;
}

int SetNamedCallback(VmState* state, const char* name, int index, NamedCallback** head) {
  // Turns a relative stack index into an absolute one, so it names the same value whatever is
  // pushed before it is used. With five values on the stack, -1 becomes 5. Registry and other
  // pseudo-indices pass unchanged.
  if (index < 0 && index > VM_REGISTRYINDEX) index = VmGetTop(state) + index + 1;
  NamedCallback* entry = FindNamedCallback(*head, name);
  if (entry != nullptr) {
    // A known name keeps its node and its place in the list; only the registry reference is
    // exchanged.
    VmUnref(state, VM_REGISTRYINDEX, entry->ref);
  } else {
    std::size_t length = std::strlen(name);
    entry = static_cast<NamedCallback*>(MemAlloc(sizeof(NamedCallback) + length, 1));
    if (entry == nullptr) return ERR_MEM;
    std::memcpy(entry->text, name, length + 1);
    // The name lives in the node's own block, so one MemFree releases both.
    entry->name = entry->text;
    AppendNode(*head, entry);
  }
  VmPushValue(state, index);
  entry->ref = VmRef(state, VM_REGISTRYINDEX);
  return 0;
}

int RemoveNamedCallback(VmState* state, NamedCallback** head, const char* name) {
  for (NamedCallback** link = head; *link != nullptr; link = &(*link)->next) {
    NamedCallback* n = *link;
    if (StrCaseCmp(n->name, name) == 0) {
      VmUnref(state, VM_REGISTRYINDEX, n->ref);
      *link = n->next;
      MemFree(n);
      return 1;
    }
  }
  return 0;
}

void FreeCallbackList(VmState* state, NamedCallback* head) {
  while (head != nullptr) {
    NamedCallback* next = head->next;
    // A null state skips the registry, as the PartialCopy destructor needs when it runs during a
    // raised error.
    if (state != nullptr) VmUnref(state, VM_REGISTRYINDEX, head->ref);
    MemFree(head);
    head = next;
  }
}

int CopyCallbackList(VmState* state, NamedCallback* head, NamedCallback** newHead) {
  // The copy so far goes back if taking a registry slot raises (the
  // registry could not grow); the slots it took stay with the machine.
  struct PartialCopy {
    NamedCallback* head = nullptr;
    ~PartialCopy() { FreeCallbackList(nullptr, head); }
  } copy;
  NamedCallback** tail = &copy.head;
  for (NamedCallback* n = head; n != nullptr; n = n->next) {
    std::size_t length = std::strlen(n->name);
    auto entry = MemAllocPtr<NamedCallback>(sizeof(NamedCallback) + length, 1);
    if (!entry) {
      // Memory ran out but the machine still works, so the registry slots are returned too.
      // Clearing the head afterwards keeps the destructor from freeing the same nodes again.
      FreeCallbackList(state, copy.head);
      copy.head = nullptr;
      return ERR_MEM;
    }
    std::memcpy(entry->text, n->name, length + 1);
    entry->name = entry->text;
    VmRawGetI(state, VM_REGISTRYINDEX, n->ref);
    // Each copy takes its own slot for the same value, so either list can be freed without the
    // other. The entry joins the chain only after this call; if it raises, the smart pointer still
    // owns the entry.
    entry->ref = VmRef(state, VM_REGISTRYINDEX);
    *tail = entry.release();
    tail = &(*tail)->next;
  }
  *newHead = copy.head;
  // Ownership has passed to the caller, so the destructor must find nothing to free.
  copy.head = nullptr;
  return 0;
}

int AppendValueNode(ValueNode** head, std::uintptr_t value) {
  if (!CheckAppletVersion(6, 0)) return ERR_OLDAPPLET;
  ValueNode* node = static_cast<ValueNode*>(MemAlloc(sizeof(ValueNode), 1));
  if (node == nullptr) return ERR_MEM;
  node->value = value;
  AppendNode(*head, node);
  return 0;
}

void FreeValueNodes(ValueNode* head) { FreeChain(head); }

// ---- Hooks ------------------------------------------------------------------

HookNode* AddHook(std::uint32_t kind, HookCallback callback, void* user, std::uint32_t variant) {
  // The kind is also the index into the node's callbacks, so values above 4 are refused before
  // anything is allocated.
  if (kind > 4) return nullptr;
  HookNode* node = static_cast<HookNode*>(MemAlloc(sizeof(HookNode), 1));
  if (node == nullptr) return nullptr;
  node->kind = kind;
  node->variant = variant;
  node->user = user;
  node->callbacks[kind] = callback;
  AppendNode(g_hooks, node);
  return node;
}

void SetHookDisabled(HookNode* node, std::uint32_t flag) {
  if (InHookList(node)) node->disabled = flag;
}

void RemoveHook(HookNode* node) {
  for (HookNode** link = &g_hooks; *link != nullptr; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      MemFree(node);
      return;
    }
  }
}

// How far the walk goes depends on the kind: the first enabled main-loop hook settles the result,
// an event-pass hook stops it with a nonzero answer, and the other kinds reach every enabled hook
// and give 0.
int CallPluginHooks(VmState* state, std::uint32_t kind, std::intptr_t a, std::intptr_t b) {
  if (kind > 4) return 0;
  for (HookNode* n = g_hooks; n != nullptr; n = n->next) {
    if (n->disabled || n->kind != kind) continue;
    const HookCallback& cb = n->callbacks[kind];
    switch (kind) {
      case kHookMainLoop: {
        // The main-loop hook repeats until its callback answers; a node of
        // a calling form this platform does not serve can never answer, so
        // the walk ends there instead of spinning.
        if (n->variant != 0 || cb.mainLoop == nullptr) return 0;
        int result;
        while ((result = cb.mainLoop(n->user, 1)) == 0) {}
        // An answer of -1 ends the loop but is reported as 0: answers 0, 0, -1 return 0, while 0,
        // 5 returns 5.
        return result == -1 ? 0 : result;
      }
      case kHookEventPass:
        if (n->variant == 0 && cb.eventPass != nullptr) {
          int result = cb.eventPass(state, n->user);
          if (result != 0) return result;
        }
        break;
      case kHookKind2:
      case kHookEncoding:
        if (n->variant == 0 && cb.notify != nullptr) cb.notify(b, n->user);
        break;
      case kHookFileDrop:
        if (n->variant == 0 && cb.fileDrop != nullptr) cb.fileDrop(a, b, n->user);
        break;
    }
  }
  return 0;
}

void FreeHooks() { FreeChain(g_hooks); }

void FreeRuntimeLists() {
  FreeHooks();
  FreeChain(g_setters);
  FreeChain(g_getters);
}

// ---- Script calls -----------------------------------------------------------

int CallScriptFunction(VmState* state, const char* name, int nresults, int nargs, ...) {
  // The variable arguments are pairs of a type tag and its value, except kArgNil, which stands
  // alone. For nargs 2, the sequence kArgInt, 7, kArgNil pushes 7 and nil.
  if (state == nullptr) return 0;
  char lowered[64];
  StrCopyN(lowered, sizeof(lowered), name);
  // The global is looked up under its lower-case name, so callers may write the name in any case.
  ToLowerStr(lowered);
  VmPushString(state, lowered);
  VmGetTable(state, VM_GLOBALSINDEX);
  std::va_list args;
  va_start(args, nargs);
  int pushed = 0;
  for (int i = 0; i < nargs; ++i) {
    int type = va_arg(args, int);
    switch (type) {
      case kArgInt: VmPushNumber(state, va_arg(args, int)); break;
      case kArgUInt: VmPushNumber(state, va_arg(args, unsigned int)); break;
      case kArgText: VmPushString(state, va_arg(args, const char*)); break;
      case kArgNil: VmPushNil(state); break;
      case kArgPointer: VmPushLightUserdata(state, va_arg(args, void*)); break;
      case kArgObjectID: {
        const ObjectID* id = va_arg(args, const ObjectID*);
        if (id->pointer == nullptr)
          VmPushNumber(state, id->number);
        else
          VmPushLightUserdata(state, id->pointer);
        break;
      }
      default: continue;  // pushes nothing, takes no value
    }
    // Counts what really lies on the stack; passing nargs instead would be wrong after a skipped
    // tag.
    ++pushed;
  }
  va_end(args);
  return VmCall(state, pushed, nresults);
}

PlayerSettings* GetClargsTable(VmState* state) {
  return static_cast<PlayerSettings*>(VmGetRegistryPointer(state, "clargs"));
}

AppletInfo* GetAppletInfo(VmState* state) {
  if (state == nullptr) return GetCurrentApplet();
  return static_cast<AppletInfo*>(VmGetRegistryPointer(state, "applet"));
}

// Doubles each percent sign so the text survives use as a format string. Null means there is
// nothing to escape, or no memory, and the caller goes on with the original text. A result comes
// from malloc and must be released with free. For "50%" the block is 3 + 1 + 1 = 5 bytes and holds
// "50%%".
char* EscapePercent(const char* text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  std::size_t percents = 0;
  std::size_t length = 0;
  for (const char* p = text; *p; ++p, ++length) {
    if (*p == '%') ++percents;
  }
  if (percents == 0) return nullptr;
  char* copy = static_cast<char*>(std::malloc(length + percents + 1));
  if (copy == nullptr) return nullptr;
  char* w = copy;
  for (const char* p = text; *p; ++p) {
    *w++ = *p;
    if (*p == '%') *w++ = '%';
  }
  *w = '\0';
  return copy;
}

}  // namespace qz
