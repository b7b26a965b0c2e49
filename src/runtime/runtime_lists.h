// The small shared services of the runtime core: the run-time attributes
// through which the core, the graphics and the sound library exchange
// switches, the dispatch of a failed command's error code, doubly linked
// lists, named value lists of script objects, the plug-in hook list,
// calling a global script function from native code, and the host
// callbacks the engine is given.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "engine/vm.h"

namespace qz {

// ---- Run-time attributes ----------------------------------------------------

enum RuntimeAttrTag : int {
  kAttrQuiet = 1,
  kAttrNoSound = 2,
  kAttrSoundSettings = 3,
  kAttrMaskMode = 4,
  kAttrPreload = 5,
  kAttrAlphaIntensity = 6,
  kAttrCallbackNesting = 10,
  kAttrExitOnError = 11,
  kAttrScriptStarted = 22,
  // -1: background programs are not watched (the system library's word).
  kAttrProgramWatch = 33,
};

struct RuntimeAttributes {
  std::uint32_t preload = 0;
  std::int32_t callbackNesting = 0;
  std::uint32_t quiet = 0;
  std::uint32_t scriptStarted = 0;
  std::uint32_t lastError = 0;
  std::atomic<std::uint32_t> quit{0};
  std::uint32_t exitOnError = 1;
};
RuntimeAttributes& GetRuntimeAttributes();

struct RuntimeAttrSet {
  int tag;
  std::intptr_t value;
};
struct RuntimeAttrGet {
  int tag;
  void* address;  // receives a word (std::uint32_t or std::int32_t)
};
// A setter or getter returns non-zero when it handled the tag.
using RuntimeAttrSetter = int (*)(VmState* state, int tag, std::intptr_t value);
using RuntimeAttrGetter = int (*)(VmState* state, int tag, void* address);

// Each returns the number of tags handled.
int SetRuntimeAttrs(VmState* state, std::initializer_list<RuntimeAttrSet> tags);
int GetRuntimeAttrs(VmState* state, std::initializer_list<RuntimeAttrGet> tags);
int AddRuntimeAttrSetter(RuntimeAttrSetter setter);  // 0 or ERR_MEM
int AddRuntimeAttrGetter(RuntimeAttrGetter getter);  // 0 or ERR_MEM

// A command handler returned `code`: records it as the last error and, with
// ExitOnError on, raises it (at top level also setting the quit flag);
// otherwise returns 0 and the script goes on.
int HandleCommandError(VmState* state, int code);

// Gives the engine the runtime's host callbacks (error dispatch and context,
// detail slots, lower-casing and comparison of names, output) and makes it
// watch the runtime's quit flag.
void InstallRuntimeHost();
// The handler of GetLastError, whose calls keep the last-error word.
void SetGetLastErrorHandler(VmCFunction handler);

// ---- Doubly linked lists ----------------------------------------------------

struct ExecNode {
  ExecNode* succ;
  ExecNode* pred;
};
struct ExecList {
  ExecNode* head;
  ExecNode* tail;  // always nullptr
  ExecNode* tailPred;
};
void NewList(ExecList* list);
ExecNode* RemHead(ExecList* list);
void AddHead(ExecList* list, ExecNode* node);
void AddTail(ExecList* list, ExecNode* node);
void RemoveNode(ExecNode* node);
void InsertNode(ExecList* list, ExecNode* node, ExecNode* after);
bool IsListEmpty(const ExecList* list);

// ---- Named value lists --------------------------------------------------------

struct NamedCallback {
  NamedCallback* next;
  char* name;  // points at the inline name
  int ref;     // registry reference of the value
  char text[1];
};
int SetNamedCallback(VmState* state, const char* name, int index, NamedCallback** head);
NamedCallback* FindNamedCallback(NamedCallback* head, const char* name);
int RemoveNamedCallback(VmState* state, NamedCallback** head, const char* name);
void FreeCallbackList(VmState* state, NamedCallback* head);
int CopyCallbackList(VmState* state, NamedCallback* head, NamedCallback** newHead);

struct ValueNode {
  ValueNode* next;
  std::uintptr_t value;
};
// 0, ERR_OLDAPPLET (applets before 6.0) or ERR_MEM.
int AppendValueNode(ValueNode** head, std::uintptr_t value);
void FreeValueNodes(ValueNode* head);

// ---- Plug-in hooks ----------------------------------------------------------

enum HookKind : std::uint32_t {
  kHookMainLoop = 0,
  kHookEventPass = 1,
  kHookKind2 = 2,
  kHookEncoding = 3,
  kHookFileDrop = 4
};

union HookCallback {
  int (*mainLoop)(void* user, int flag);                           // kind 0
  int (*eventPass)(VmState* state, void* user);                    // kind 1
  void (*notify)(std::intptr_t b, void* user);                     // kinds 2 and 3
  void (*fileDrop)(std::intptr_t a, std::intptr_t b, void* user);  // kind 4
  void* any;
};

struct HookNode {
  HookNode* next;
  std::uint32_t kind;
  std::uint32_t variant;  // non-zero: a calling form this platform does not serve
  void* user;
  std::uint32_t disabled;
  HookCallback callbacks[5];
};

HookNode* AddHook(std::uint32_t kind, HookCallback callback, void* user, std::uint32_t variant);
void SetHookDisabled(HookNode* node, std::uint32_t flag);
void RemoveHook(HookNode* node);
int CallPluginHooks(VmState* state, std::uint32_t kind, std::intptr_t a, std::intptr_t b);
void FreeHooks();

// ---- Script calls -----------------------------------------------------------

enum ScriptArgType : int {
  kArgInt = 0,
  kArgUInt = 1,
  kArgText = 2,
  kArgNil = 3,
  kArgPointer = 4,
  kArgObjectID = 5
};
// Calls the global script function `name` (lower-cased) with the arguments
// given as (type, value) pairs; kArgNil has no value. 0 or VmCall's code;
// the results stay on the stack.
int CallScriptFunction(VmState* state, const char* name, int nresults, int nargs, ...);

struct PlayerSettings;
struct AppletInfo;
// The records stored in the engine's registry as "clargs" and "applet"
// (GetAppletInfo of nullptr: the running player's record).
PlayerSettings* GetClargsTable(VmState* state);
AppletInfo* GetAppletInfo(VmState* state);

// A new std::malloc copy of `text` with every "%" doubled; nullptr when the
// text is empty, has no "%" or memory is short.
char* EscapePercent(const char* text);

// Creates and frees the run-time lists (hooks, attribute chains).
void FreeRuntimeLists();

}  // namespace qz
