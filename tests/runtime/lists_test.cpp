// Run-time attributes, command-error dispatch, lists, named value lists,
// hooks, script calls, bounded copies, paths and linked-file names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"
#include "runtime/object_data.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "runtime_vm_fixture.h"
#include "support/alloc_failure_sweep.h"

namespace qz {
namespace {

TEST(ListsChunkNames, MakeAndParse) {
  char name[256];
  // The written offset is the sum of the third-last and the last number: 100 + 5000 = 5100. With
  // -1 in place of the 100 the "S" form is written and carries the last number alone.
  ASSERT_TRUE(MakeChunkName("pic.png", name, sizeof(name), 100, 2000, 5000, "/a/b.bin"));
  EXPECT_STREQ(name, ":::chunk5100:2000*pic.png?/a/b.bin");
  ASSERT_TRUE(MakeChunkName("pic.png", name, sizeof(name), -1, 2000, 7, "/a/b.bin"));
  EXPECT_STREQ(name, ":::chunkS7:2000*pic.png?/a/b.bin");
  // The size counts the terminator. One byte less makes the call fail instead of giving a
  // shortened name.
  std::size_t exact = std::strlen(":::chunk5100:2000*pic.png?/a/b.bin") + 1;
  EXPECT_TRUE(MakeChunkName("pic.png", name, exact, 100, 2000, 5000, "/a/b.bin"));
  EXPECT_FALSE(MakeChunkName("pic.png", name, exact - 1, 100, 2000, 5000, "/a/b.bin"));
  std::size_t exactS = std::strlen(":::chunkS7:2000*pic.png?/a/b.bin") + 1;
  EXPECT_TRUE(MakeChunkName("pic.png", name, exactS, -1, 2000, 7, "/a/b.bin"));
  EXPECT_FALSE(MakeChunkName("pic.png", name, exactS - 1, -1, 2000, 7, "/a/b.bin"));

  std::uint64_t offset = 0, size = 0;
  char stored[64], container[64], suffix[16];
  // The struct holds pointers to the caller's buffers, each with its size. Outputs that are not
  // set are skipped, as the second struct below shows with only a stored name.
  ChunkNameParts parts;
  parts.offset = &offset;
  parts.size = &size;
  parts.storedName = stored;
  parts.storedNameSize = sizeof(stored);
  parts.containerPath = container;
  parts.containerPathSize = sizeof(container);
  parts.suffix = suffix;
  parts.suffixSize = sizeof(suffix);
  ASSERT_TRUE(ParseChunkName(":::chunk5100:2000*gfx/pic.png?/a/b.bin", parts));
  EXPECT_EQ(offset, 5100u);
  EXPECT_EQ(size, 2000u);
  EXPECT_STREQ(stored, "gfx/pic.png");
  EXPECT_STREQ(container, "/a/b.bin");
  // The suffix comes from the stored name, dot included, and not from the container's ".bin".
  EXPECT_STREQ(suffix, ".png");
  EXPECT_STREQ(GetFilePartOfName(":::chunk5100:2000*gfx/pic.png?/a/b.bin"), "pic.png");

  ASSERT_TRUE(ParseChunkName(":::chunk1:2*name.?", parts));
  // A dot with nothing behind it gives an empty suffix.
  EXPECT_STREQ(suffix, "");
  ASSERT_TRUE(ParseChunkName(":::chunk1:2*a.b?", parts));
  EXPECT_STREQ(suffix, ".b");
  ASSERT_TRUE(ParseChunkName(":::chunkS-1:9*s.txt?ignored", parts));
  // The "S-1" form has no offset and no container: the offset is set to 0, and the text after the
  // question mark is dropped.
  EXPECT_EQ(offset, 0u);
  EXPECT_STREQ(container, "");

  // Offsets beyond 32 bits are kept; malformed or overflowing numbers fail.
  ASSERT_TRUE(ParseChunkName(":::chunk8589934592:1*x?", parts));
  EXPECT_EQ(offset, 8589934592u);
  // These fail for a negative, overflowing or absent offset, an absent size, an absent asterisk
  // and a space before the number. The "S" form parses only with -1, so even the "S7" that
  // MakeChunkName can write is refused. The last name has no chunk prefix.
  for (const char* bad :
       {":::chunk-5:1*x?", ":::chunk99999999999999999999999:1*x?", ":::chunk:1*x?", ":::chunk5:*x?",
        ":::chunk5:1x?", ":::chunk 5:1*x?", ":::chunkS7:1*x?", ":::chunkS-2:1*x?", "plain.png"}) {
    EXPECT_FALSE(ParseChunkName(bad, parts)) << bad;
  }
  char tiny[4];
  ChunkNameParts small;
  small.storedName = tiny;
  small.storedNameSize = sizeof(tiny);
  // Four bytes hold "abc" and its terminator. A longer stored name fails and is not cut.
  EXPECT_FALSE(ParseChunkName(":::chunk1:2*long.png?", small));
  EXPECT_TRUE(ParseChunkName(":::chunk1:2*abc?", small));
  EXPECT_STREQ(tiny, "abc");

  // A container path longer than the stored-name buffer does not make the
  // stored name unreadable (an applet in a deep folder).
  std::string deep = ":::chunk5:2*gfx/pic.png?";
  for (int i = 0; i < 300; ++i) deep += "/deep";
  deep += "/applet.qza";
  char wide[2048];
  parts.containerPath = wide;
  parts.containerPathSize = sizeof(wide);
  ASSERT_TRUE(ParseChunkName(deep.c_str(), parts));
  EXPECT_STREQ(stored, "gfx/pic.png");
  // 300 folders of 5 characters and "/applet.qza" with 11 make 1511, which fits the 2048-byte
  // buffer.
  EXPECT_EQ(std::strlen(wide), 300 * 5 + 11u);
  EXPECT_STREQ(GetFilePartOfName(deep.c_str()), "pic.png");
  char path[1024];
  ASSERT_TRUE(ChunkPathName(deep.c_str(), path, sizeof(path)));
  // The container path would not fit in 1024 bytes, so success also shows that it plays no part in
  // the result.
  EXPECT_EQ(std::string(path).substr(std::strlen(path) - 8), "/pic.png");
}

TEST(ListsChunkNames, TemporaryNamesAndLinkedPaths) {
  char name[1024];
  // The call creates a file on disk as well as its name, so each successful call here is paired
  // with an unlink.
  ASSERT_TRUE(GetNameExtension(name, sizeof(name), ":::chunk1:2*gfx/pic.png?/a.qza"));
  std::string temp = name;
  EXPECT_EQ(temp.substr(temp.size() - 4), ".png");
  // The name returned is the file made, extension included, and its random
  // part is kept.
  EXPECT_EQ(access(name, F_OK), 0) << temp;
  // The last 20 characters are "quazelite." with 10, a random part of 6 and ".png" with 4.
  EXPECT_EQ(temp.substr(temp.size() - 20, 10), "quazelite.") << temp;
  // No second file may remain under the name without its extension.
  EXPECT_EQ(access(temp.substr(0, temp.size() - 4).c_str(), F_OK), -1);
  unlink(name);
  ASSERT_TRUE(GetNameExtension(name, sizeof(name), "/x.y/noext"));
  temp = name;
  EXPECT_EQ(temp.find("noext"), std::string::npos);
  // The folder's dot is no extension: nothing follows the random part.
  // (The random part itself may contain any letter, "y" included.)
  std::size_t stem = temp.rfind("quazelite.");
  ASSERT_NE(stem, std::string::npos);
  // The search starts 10 characters in, behind "quazelite.", because that prefix ends in a dot of
  // its own.
  EXPECT_EQ(temp.find('.', stem + 10), std::string::npos) << temp;
  unlink(name);

  char cwd[512];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_TRUE(ChunkPathName(":::chunk1:2*gfx/pic.png?/a.qza", name, sizeof(name)));
  // The result is the current folder and the file part. Both "gfx" and the container are dropped.
  EXPECT_EQ(std::string(name), std::string(cwd) + "/pic.png");
  EXPECT_FALSE(ChunkPathName(":::chunkX", name, sizeof(name)));
}

TEST(ListsPaths, CopiesAndPathParts) {
  char path[16] = "dir";
  // A slash is added only where one is needed: not after "dir/" and not to an empty path.
  EXPECT_TRUE(AddPathPart(path, "file", sizeof(path)));
  EXPECT_STREQ(path, "dir/file");
  std::strcpy(path, "dir/");
  EXPECT_TRUE(AddPathPart(path, "file", sizeof(path)));
  EXPECT_STREQ(path, "dir/file");
  path[0] = '\0';
  EXPECT_TRUE(AddPathPart(path, "file", sizeof(path)));
  EXPECT_STREQ(path, "file");
  char full[4] = "abc";
  // The buffer is already full with "abc" and its terminator, so there is no room for another
  // part.
  EXPECT_FALSE(AddPathPart(full, "d", sizeof(full)));
  EXPECT_TRUE(AddPathPart(full, "d", 0));

  const char* progdir = "PROGDIR:x.png";
  // "PROGDIR:" has 8 characters, and the colon ends the path just as a slash does.
  EXPECT_EQ(PathFilePart(progdir), progdir + 8);
  const char* ab = "/a/b";
  // The result points at the separating slash itself, so this yields "/b". In "//x" both slashes
  // count as path and "x" is left.
  EXPECT_EQ(PathFilePart(ab), ab + 2);
  const char* doubled = "//x";
  EXPECT_EQ(PathFilePart(doubled), doubled + 2);

  char four[4];
  // A text that does not fit is cut and terminated, and false tells the caller that something was
  // lost.
  EXPECT_FALSE(StrCopyN(four, sizeof(four), "abcdef"));
  EXPECT_STREQ(four, "abc");
  EXPECT_TRUE(StrCopyN(four, sizeof(four), "abc"));
  char cat[6] = "ab";
  // "ab" and "cdef" need 7 bytes with the terminator. Six are available, so the "f" is lost.
  EXPECT_FALSE(StrCatN(cat, sizeof(cat), "cdef"));
  EXPECT_STREQ(cat, "abcde");
  char unterminated[3] = {'x', 'y', 'z'};
  // A buffer without a terminator within its size gets one in its last byte, and the call reports
  // failure.
  EXPECT_FALSE(StrCatN(unterminated, sizeof(unterminated), "q"));
  EXPECT_EQ(unterminated[2], '\0');
  EXPECT_FALSE(StrCopySafe(four, 0, "a"));

  EXPECT_STREQ(GetFilePartOfName("/a/b/c.png"), "c.png");
  EXPECT_STREQ(GetFilePartOfName("PROGDIR:c.png"), "c.png");
  EXPECT_STREQ(GetFilePartOfName("x"), "x");
}

TEST(ListsExecList, HeadTailAndInsert) {
  ExecList list;
  NewList(&list);
  EXPECT_EQ(RemHead(&list), nullptr);
  // The list links the nodes themselves and does not own them, so they can live on the stack. A
  // node may be added again once it has been removed.
  ExecNode a{}, b{}, c{}, d{};
  AddTail(&list, &a);
  AddTail(&list, &b);
  EXPECT_EQ(RemHead(&list), &a);
  EXPECT_EQ(RemHead(&list), &b);
  EXPECT_EQ(RemHead(&list), nullptr);
  AddTail(&list, &a);
  InsertNode(&list, &b, &a);  // after the last node: the new tail
  EXPECT_EQ(list.tailPred, &b);
  InsertNode(&list, &c, nullptr);  // at the head
  AddHead(&list, &d);
  // The order here is d, c, a, b. Removal needs no list pointer because the neighbours are joined
  // through the node's own links.
  RemoveNode(&c);
  ExecNode* order[3];
  int n = 0;
  // The walk ends at the list's end marker, whose succ is null. The marker itself is not counted.
  for (ExecNode* node = list.head; node->succ != nullptr; node = node->succ) order[n++] = node;
  ASSERT_EQ(n, 3);
  EXPECT_EQ(order[0], &d);
  EXPECT_EQ(order[1], &a);
  EXPECT_EQ(order[2], &b);
}

// Counts each time the setter is asked, including for tags it turns down. Its return value tells
// whether it took the tag.
int g_setterCalls = 0;
int SoundSetter(VmState*, int tag, std::intptr_t) {
  ++g_setterCalls;
  return tag == kAttrNoSound;
}
int SoundGetter(VmState*, int tag, void* address) {
  if (tag != kAttrScriptStarted) return 0;
  *static_cast<std::uint32_t*>(address) = 42;
  return 1;
}

TEST(ListsAttributes, CoreTagsAndChains) {
  RuntimeAttributes& attrs = GetRuntimeAttributes();
  attrs.callbackNesting = 0;
  // Nesting is counted, not stored: a value of 1 goes one level up and 0 one level down, so 1, 1,
  // 0 leaves 1. The call returns how many tags were taken.
  EXPECT_EQ(SetRuntimeAttrs(nullptr, {{kAttrCallbackNesting, 1}, {kAttrCallbackNesting, 1}}), 2);
  EXPECT_EQ(SetRuntimeAttrs(nullptr, {{kAttrCallbackNesting, 0}}), 1);
  std::int32_t nesting = 0;
  EXPECT_EQ(GetRuntimeAttrs(nullptr, {{kAttrCallbackNesting, &nesting}}), 1);
  EXPECT_EQ(nesting, 1);
  attrs.callbackNesting = 0;

  EXPECT_EQ(SetRuntimeAttrs(nullptr, {{kAttrScriptStarted, 1}}), 1);
  std::uint32_t started = 7;
  EXPECT_EQ(GetRuntimeAttrs(nullptr, {{kAttrScriptStarted, &started}}), 0);  // no getter answers
  EXPECT_EQ(SetRuntimeAttrs(nullptr, {{kAttrNoSound, 1}}), 0);
  ASSERT_EQ(AddRuntimeAttrSetter(SoundSetter), 0);
  ASSERT_EQ(AddRuntimeAttrGetter(SoundGetter), 0);
  // The added setter takes the sound tag and turns down the mask tag, and the core takes quiet
  // without asking it. That makes two tags taken and two setter calls.
  EXPECT_EQ(SetRuntimeAttrs(nullptr, {{kAttrNoSound, 1}, {kAttrMaskMode, 2}, {kAttrQuiet, 1}}), 2);
  EXPECT_EQ(g_setterCalls, 2);
  EXPECT_EQ(GetRuntimeAttrs(nullptr, {{kAttrScriptStarted, &started}}), 1);
  EXPECT_EQ(started, 42u);
  attrs.scriptStarted = 0;
  attrs.quiet = 0;
  FreeRuntimeLists();
}

int g_loopCalls = 0;
// Answers 0, 0 and -1. Zero asks for another round and -1 ends the loop, so one walk makes three
// calls.
int LoopOnce(void*, int) { return ++g_loopCalls < 3 ? 0 : -1; }
int Abort(VmState*, void*) {
  ++g_loopCalls;
  return ERR_USERABORT;
}
int NeverAnswers(void*, int) {
  ++g_loopCalls;
  return 0;
}

TEST(ListsHooks, WalkRules) {
  g_loopCalls = 0;
  HookCallback loop;
  loop.mainLoop = LoopOnce;
  HookNode* a = AddHook(kHookMainLoop, loop, nullptr, 0);
  ASSERT_NE(a, nullptr);
  // The -1 only stops the repetition and does not reach the caller as an error.
  EXPECT_EQ(CallPluginHooks(nullptr, kHookMainLoop, 0, 0), 0);
  EXPECT_EQ(g_loopCalls, 3);
  RemoveHook(a);

  // A main-loop hook of a calling form this platform does not serve ends
  // the walk instead of repeating forever.
  HookCallback never;
  never.mainLoop = NeverAnswers;
  // The last argument selects the calling form. With 1 the hook is not called at all, so the
  // counter stays at 0.
  AddHook(kHookMainLoop, never, nullptr, 1);
  g_loopCalls = 0;
  EXPECT_EQ(CallPluginHooks(nullptr, kHookMainLoop, 0, 0), 0);
  EXPECT_EQ(g_loopCalls, 0);

  HookCallback abort;
  abort.eventPass = Abort;
  HookNode* b = AddHook(kHookEventPass, abort, nullptr, 0);
  // An error code from a hook becomes the result of the walk. A disabled hook stays registered but
  // is passed over.
  EXPECT_EQ(CallPluginHooks(nullptr, kHookEventPass, 0, 0), ERR_USERABORT);
  SetHookDisabled(b, 1);
  EXPECT_EQ(CallPluginHooks(nullptr, kHookEventPass, 0, 0), 0);
  // Hook type 5 is refused on adding, and walking type 7 does nothing and returns 0.
  EXPECT_EQ(AddHook(5, abort, nullptr, 0), nullptr);
  EXPECT_EQ(CallPluginHooks(nullptr, 7, 0, 0), 0);
  HookNode stray{};
  // A node that was not registered through AddHook is left untouched.
  SetHookDisabled(&stray, 1);
  EXPECT_EQ(stray.disabled, 0u);
  FreeHooks();
}

TEST(ListsEscapePercent, DoublesPercentSigns) {
  // The copy belongs to the caller and is released with std::free. A null result for "none" or ""
  // means there was no percent sign to double.
  char* copy = EscapePercent("50% of %s");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "50%% of %%s");
  std::free(copy);
  EXPECT_EQ(EscapePercent("none"), nullptr);
  EXPECT_EQ(EscapePercent(""), nullptr);
}

class ListsVm : public test::RuntimeVmTest {
 protected:
  // The tests change process-wide attributes, so they are reset here. The first dispatch below
  // relies on exitOnError being 1.
  void TearDown() override {
    RuntimeVmTest::TearDown();
    GetRuntimeAttributes().quit.store(0);
    GetRuntimeAttributes().callbackNesting = 0;
    GetRuntimeAttributes().exitOnError = 1;
  }
};

int ReportedCode = 0;
// The code arrives through a global because a VM function gets only the state. The push is reached
// only if HandleCommandError returns instead of raising.
int DispatchHandler(VmState* state) {
  HandleCommandError(state, ReportedCode);
  VmPushNumber(state, 1);
  return 1;
}

int Dispatch(VmState* state, int code) {
  ReportedCode = code;
  VmPushCClosure(state, DispatchHandler, 0);
  return VmPCall(state, 0, 0, 0);
}

// Covers three situations. Outside a callback the code is raised and the quit flag set. Inside a
// callback it is raised but the flag stays 0. With exitOnError off the handler returns, the call
// succeeds and the error context is cleared.
TEST_F(ListsVm, CommandErrorDispatch) {
  RuntimeAttributes& attrs = GetRuntimeAttributes();
  EXPECT_EQ(Dispatch(state_, ERR_FINDBRUSH), ERR_FINDBRUSH);
  EXPECT_EQ(attrs.quit.load(), 1u);
  EXPECT_EQ(attrs.lastError, static_cast<std::uint32_t>(ERR_FINDBRUSH));
  attrs.quit.store(0);

  attrs.callbackNesting = 1;
  EXPECT_EQ(Dispatch(state_, ERR_FINDBRUSH), ERR_FINDBRUSH);
  EXPECT_EQ(attrs.quit.load(), 0u);

  attrs.callbackNesting = 0;
  attrs.exitOnError = 0;
  GetErrorContext().line = 5;
  EXPECT_EQ(Dispatch(state_, ERR_FINDBRUSH), 0);
  EXPECT_EQ(GetErrorContext().line, -1);
  EXPECT_STREQ(GetErrorContext().name, "----");
}

TEST_F(ListsVm, NamedCallbacksKeepOneEntryPerName) {
  NamedCallback* head = nullptr;
  VmPushNumber(state_, 1);
  ASSERT_EQ(SetNamedCallback(state_, "OnClick", -1, &head), 0);
  VmPushNumber(state_, 2);
  // Names are compared without regard to case, so this replaces the value of the existing entry
  // and adds no second one. Plain numbers stand in for functions.
  ASSERT_EQ(SetNamedCallback(state_, "onclick", -1, &head), 0);
  VmSetTop(state_, 0);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->next, nullptr);
  NamedCallback* found = FindNamedCallback(head, "ONCLICK");
  ASSERT_NE(found, nullptr);
  VmRawGetI(state_, VM_REGISTRYINDEX, found->ref);
  EXPECT_EQ(VmToNumber(state_, -1), 2);
  VmSetTop(state_, 0);

  NamedCallback* copy = nullptr;
  ASSERT_EQ(CopyCallbackList(state_, head, &copy), 0);
  ASSERT_NE(copy, nullptr);
  // The copy holds a registry reference of its own, so it stays valid after the original entry is
  // removed.
  EXPECT_NE(copy->ref, head->ref);
  EXPECT_EQ(RemoveNamedCallback(state_, &head, "OnClick"), 1);
  // Removing the last entry also resets the caller's head pointer, which makes the next removal
  // find nothing and return 0.
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(RemoveNamedCallback(state_, &head, "OnClick"), 0);
  FreeCallbackList(state_, copy);
}

// Object data and copied callbacks each take a registry slot after their
// record is made; when the registry cannot grow the machine raises, and the
// record must go with it. A machine of its own per run, so the registry
// growth of a passing run is not counted as left behind.
TEST_F(ListsVm, RegistryGrowthFailureLeavesNoRecord) {
  // Lives outside the protected call, so whatever was recorded before the machine raised can still
  // be found and freed.
  struct Work {
    void* data = nullptr;
    NamedCallback* head = nullptr;
    NamedCallback* copy = nullptr;
    int code = 0;
  };
  auto attempt = []() -> int {
    VmState* vm = VmOpen();
    if (vm == nullptr) return ERR_MEM;
    Work work;
    int rc = VmCPCall(
        vm,
        [](VmState* L) {
          auto* w = static_cast<Work*>(VmToUserdata(L, 1));
          const int top = VmGetTop(L);
          for (int i = 0; i < 12 && w->code == 0; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "k%d", i);
            VmPushNumber(L, i);
            w->code = SetObjectData(L, &w->data, name, -1);
            if (w->code == 0) w->code = SetNamedCallback(L, name, -1, &w->head);
            VmSetTop(L, top);
          }
          for (int i = 0; i < 3 && w->code == 0; ++i) {
            FreeCallbackList(L, w->copy);
            // Cleared before the next copy is made. If that call raised with the old pointer still
            // here, the cleanup below would free the same list twice.
            w->copy = nullptr;
            w->code = CopyCallbackList(L, w->head, &w->copy);
          }
          return 0;
        },
        &work);
    // The frees need the machine that holds the references, so they come before VmClose.
    FreeObjectData(vm, &work.data);
    FreeCallbackList(vm, work.head);
    FreeCallbackList(vm, work.copy);
    VmClose(vm);
    // A raised error takes precedence over a code returned by one of the calls.
    return rc != 0 ? rc : work.code;
  };
  EXPECT_GT(test::SweepAllocationFailures(attempt, {ERR_MEM}), 0);
}

int g_seenArgs = 0;
double g_firstArg = 0;
int FreeBrushStandIn(VmState* state) {
  g_seenArgs = VmGetTop(state);
  g_firstArg = VmToNumber(state, 1);
  VmPushNumber(state, 99);
  return 1;
}

TEST_F(ListsVm, CallScriptFunctionByName) {
  VmPushString(state_, "freebrush");
  VmPushCClosure(state_, FreeBrushStandIn, 0);
  VmSetTable(state_, VM_GLOBALSINDEX);
  // One result is wanted and four types follow. The integer, the nil and the text give three
  // arguments. If type 9 consumed a value, the text tag behind it would be misread.
  EXPECT_EQ(CallScriptFunction(state_, "FreeBrush", 1, 4, kArgInt, -4, kArgNil, 9, kArgText, "x"), 0);
  EXPECT_EQ(g_seenArgs, 3);  // type 9 pushes nothing and takes no value
  EXPECT_EQ(g_firstArg, -4);
  EXPECT_EQ(VmToNumber(state_, -1), 99);
  // Without a state nothing is called and the result is 0.
  EXPECT_EQ(CallScriptFunction(nullptr, "FreeBrush", 0, 0), 0);
}

TEST(ListsValueNodes, RefusedForOldApplets) {
  AppletInfo applet{};
  PresetAppletInfo(&applet);
  applet.versionChecks = 1;
  applet.versionMajor = 5;
  SetCurrentApplet(&applet);
  ValueNode* head = nullptr;
  // A refused append adds no node. The check further down would otherwise find 1 and not 2 in the
  // second place.
  EXPECT_EQ(AppendValueNode(&head, 1), ERR_OLDAPPLET);
  EXPECT_STREQ(GetErrorDetail(), "6.0");
  // Raising the version in the same struct is enough, since the applet is known by its address.
  applet.versionMajor = 7;
  EXPECT_EQ(AppendValueNode(&head, 1), 0);
  EXPECT_EQ(AppendValueNode(&head, 2), 0);
  ASSERT_NE(head, nullptr);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->value, 2u);
  FreeValueNodes(head);
  // The applet is a local variable, so its address must not stay registered after the test.
  SetCurrentApplet(nullptr);
}

}  // namespace
}  // namespace qz
