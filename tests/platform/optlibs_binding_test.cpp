#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/optlibs/optional_libraries.h"

namespace qz {
namespace {

using Files = std::array<const char*, kOptLibCount>;

// Returns a copy of the default names, so a test can swap one entry, indexed by its OptLib value,
// without touching the shared list.
Files RealFiles() {
  Files f;
  for (int i = 0; i < kOptLibCount; ++i) f[i] = kOptionalLibraryFiles[i];
  return f;
}

// Binds with the given table and returns what binding printed.
std::string Bind(const Files& files) {
  // Capture must begin before binding, because the warnings are printed during the call.
  testing::internal::CaptureStdout();
  BindOptionalLibraries(files.data());
  return testing::internal::GetCapturedStdout();
}

struct OptLibsTest : testing::Test {
  // Runs even when an assertion ends the test early, so the next case starts from an empty table.
  void TearDown() override { UnbindOptionalLibraries(); }
};

// Needs the real libraries on the machine: a library that is absent leaves its handle null without
// printing anything.
TEST_F(OptLibsTest, AllTenPresentBindSilently) {
  EXPECT_EQ(Bind(RealFiles()), "");
  for (int i = 0; i < kOptLibCount; ++i) EXPECT_NE(g_optionalLibraries.handles[i], nullptr) << i;
  EXPECT_EQ(g_optionalLibraries.gtkGroup, 1);
  EXPECT_EQ(g_optionalLibraries.xrandr, 1);
  EXPECT_NE(g_optionalLibraries.slots[OPT_gtk_init], nullptr);
  EXPECT_NE(g_optionalLibraries.slots[OPT_snd_pcm_open], nullptr);
  EXPECT_NE(g_optionalLibraries.slots[OPT_XRRQueryVersion], nullptr);
  // The GType trampolines reach GTK through the table.
  EXPECT_NE(GtkWindowGetType(), 0ul);
}

// A library that opens but lacks a function stays open. The functions it does have keep their
// slots, the missing one stays null, and one summary line follows the named warning.
TEST_F(OptLibsTest, MissingFunctionWarnsOnceAndSummarises) {
  Files f = RealFiles();
  f[static_cast<int>(OptLib::Xfixes)] = QZ_STANDIN_XFIXES_PARTIAL;
  EXPECT_EQ(Bind(f),
            "WARNING: Library function XFixesSelectSelectionInput not found in xfixes_base!\n"
            "WARNING: Could not import all symbols -- Quazelite might crash!\n");
  EXPECT_NE(OptLibHandle(OptLib::Xfixes), nullptr);
  EXPECT_NE(g_optionalLibraries.slots[OPT_XFixesQueryVersion], nullptr);
  EXPECT_EQ(g_optionalLibraries.slots[OPT_XFixesSelectSelectionInput], nullptr);
}

// An absent library is an accepted state and prints nothing, unlike a present one with a missing
// function.
TEST_F(OptLibsTest, MissingLibrariesAreSilent) {
  Files f{};
  for (auto& name : f) name = "libqz-does-not-exist.so.9";
  EXPECT_EQ(Bind(f), "");
  for (int i = 0; i < kOptLibCount; ++i) EXPECT_EQ(g_optionalLibraries.handles[i], nullptr);
  EXPECT_EQ(g_optionalLibraries.gtkGroup, 0);
  EXPECT_EQ(g_optionalLibraries.xrandr, 0);
  for (int s = 0; s < OPT_SLOT_COUNT; ++s) EXPECT_EQ(g_optionalLibraries.slots[s], nullptr);
}

// The toolkit binds as a group: without GLib, the GTK and GObject handles and slots stay null
// although their files are present. Pango does not depend on the group and still opens.
TEST_F(OptLibsTest, GtkNeedsGlibAndGobject) {
  Files f = RealFiles();
  f[static_cast<int>(OptLib::Glib)] = "libqz-does-not-exist.so.9";
  EXPECT_EQ(Bind(f), "");
  EXPECT_EQ(g_optionalLibraries.gtkGroup, 0);
  EXPECT_EQ(OptLibHandle(OptLib::Gtk), nullptr);
  EXPECT_EQ(OptLibHandle(OptLib::Gobject), nullptr);
  EXPECT_EQ(g_optionalLibraries.slots[OPT_gtk_init], nullptr);
  EXPECT_EQ(g_optionalLibraries.slots[OPT_g_object_unref], nullptr);
  EXPECT_NE(OptLibHandle(OptLib::Pango), nullptr);
}

// These three functions may be missing without a warning and without clearing gtkGroup. A set flag
// therefore does not prove that their slots are filled, and code using them has to test for null.
TEST_F(OptLibsTest, OldGtkWithoutOptionalFunctionsBindsQuietly) {
  Files f = RealFiles();
  f[static_cast<int>(OptLib::Gtk)] = QZ_STANDIN_GTK_OLD;
  EXPECT_EQ(Bind(f), "");
  EXPECT_EQ(g_optionalLibraries.gtkGroup, 1);
  EXPECT_NE(g_optionalLibraries.slots[OPT_gtk_dialog_new], nullptr);
  EXPECT_EQ(g_optionalLibraries.slots[OPT_gtk_dialog_get_content_area], nullptr);
  EXPECT_EQ(g_optionalLibraries.slots[OPT_gtk_dialog_get_action_area], nullptr);
  EXPECT_EQ(g_optionalLibraries.slots[OPT_gtk_color_selection_dialog_get_color_selection], nullptr);
}

// The handle and the functions that were found remain, so the xrandr flag, not the handle or a
// single slot, tells whether the whole set is usable.
TEST_F(OptLibsTest, IncompleteXrandrClearsItsFlagWithoutWarning) {
  Files f = RealFiles();
  f[static_cast<int>(OptLib::Xrandr)] = QZ_STANDIN_XRANDR_PARTIAL;
  EXPECT_EQ(Bind(f), "");
  EXPECT_NE(OptLibHandle(OptLib::Xrandr), nullptr);
  EXPECT_EQ(g_optionalLibraries.xrandr, 0);
  EXPECT_NE(g_optionalLibraries.slots[OPT_XRRQueryVersion], nullptr);
}

// A deferred binding leaves every library closed and binds each on first
// need, once, with the same result as binding everything at once.
TEST_F(OptLibsTest, DeferredLibrariesAreBoundOnFirstNeed) {
  testing::internal::CaptureStdout();
  // Passing null for the file table still lets every library bind further down, under its default
  // name.
  BindOptionalLibraries(nullptr, nullptr, /*deferred=*/true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (int i = 0; i < kOptLibCount; ++i) EXPECT_EQ(g_optionalLibraries.handles[i], nullptr) << i;
  EXPECT_EQ(g_optionalLibraries.gtkGroup, 0);
  EXPECT_EQ(g_optionalLibraries.xrandr, 0);
  EXPECT_EQ(g_optionalLibraries.slots[OPT_gtk_init], nullptr);
  EXPECT_EQ(g_optionalLibraries.slots[OPT_snd_pcm_open], nullptr);
  EXPECT_EQ(g_optionalLibraries.slots[OPT_XF86VidModeQueryExtension], nullptr);
  EXPECT_EQ(g_optionalLibraries.slots[OPT_XRRQueryVersion], nullptr);
  // Each binds alone.
  BindDeferredLibrary(OptLib::Xrandr);
  EXPECT_EQ(g_optionalLibraries.xrandr, 1);
  EXPECT_NE(g_optionalLibraries.slots[OPT_XRRQueryVersion], nullptr);
  // Binding Xrandr must not have pulled in its neighbours.
  EXPECT_EQ(OptLibHandle(OptLib::Xfixes), nullptr);
  for (OptLib lib : {OptLib::Xfixes, OptLib::Xcursor, OptLib::Xss}) {
    BindDeferredLibrary(lib);
    EXPECT_NE(OptLibHandle(lib), nullptr) << static_cast<int>(lib);
  }
  EXPECT_NE(g_optionalLibraries.slots[OPT_XcursorImageCreate], nullptr);

  BindDeferredLibrary(OptLib::Alsa);
  // The address is kept so that the repeated calls below can be shown to leave it unchanged.
  void* pcmOpen = g_optionalLibraries.slots[OPT_snd_pcm_open];
  EXPECT_NE(pcmOpen, nullptr);
  EXPECT_EQ(OptLibHandle(OptLib::Xxf86vm), nullptr);
  EXPECT_EQ(OptLibHandle(OptLib::Gtk), nullptr);
  BindDeferredLibrary(OptLib::Xxf86vm);
  // Brings in the four still closed, GLib, GObject, GTK and Pango, so every handle is now set.
  BindToolkitLibraries();
  for (int i = 0; i < kOptLibCount; ++i) EXPECT_NE(g_optionalLibraries.handles[i], nullptr) << i;
  EXPECT_EQ(g_optionalLibraries.gtkGroup, 1);
  void* gtkInit = g_optionalLibraries.slots[OPT_gtk_init];
  EXPECT_NE(gtkInit, nullptr);
  EXPECT_NE(g_optionalLibraries.slots[OPT_XF86VidModeQueryExtension], nullptr);
  EXPECT_NE(GtkWindowGetType(), 0ul);
  // Repeating a bind must change nothing: the slots keep the same addresses and the flag stays
  // set.
  BindToolkitLibraries();
  BindDeferredLibrary(OptLib::Alsa);
  EXPECT_EQ(g_optionalLibraries.slots[OPT_gtk_init], gtkInit);
  EXPECT_EQ(g_optionalLibraries.slots[OPT_snd_pcm_open], pcmOpen);
  EXPECT_EQ(g_optionalLibraries.xrandr, 1);

  // After an unbind nothing is left to bind later.
  UnbindOptionalLibraries();
  // Unbinding also drops the pending deferred work, so these calls must leave everything closed
  // instead of opening the libraries again.
  BindToolkitLibraries();
  BindDeferredLibrary(OptLib::Alsa);
  EXPECT_EQ(OptLibHandle(OptLib::Gtk), nullptr);
  EXPECT_EQ(OptLibHandle(OptLib::Alsa), nullptr);
  EXPECT_EQ(g_optionalLibraries.gtkGroup, 0);
}

// A library bound on first need warns then, as a start-up binding would.
TEST_F(OptLibsTest, DeferredLibraryWarnsWhenItIsBound) {
  Files f = RealFiles();
  // Puts a library with other contents in the Xxf86vm place: it opens, but the functions looked up
  // there are not found. The replaced name must still be in use when the later bind happens.
  f[static_cast<int>(OptLib::Xxf86vm)] = QZ_STANDIN_XRANDR_PARTIAL;
  testing::internal::CaptureStdout();
  BindOptionalLibraries(f.data(), nullptr, /*deferred=*/true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  BindDeferredLibrary(OptLib::Xxf86vm);
  const std::string out = testing::internal::GetCapturedStdout();
  // Only fragments are compared, so the test does not depend on which functions are missing or how
  // many.
  EXPECT_NE(out.find("not found in xvidmode_base!"), std::string::npos) << out;
  EXPECT_NE(out.find("Could not import all symbols"), std::string::npos) << out;
}

TEST_F(OptLibsTest, UnbindClearsTable) {
  Bind(RealFiles());
  UnbindOptionalLibraries();
  for (int i = 0; i < kOptLibCount; ++i) EXPECT_EQ(g_optionalLibraries.handles[i], nullptr);
  EXPECT_EQ(g_optionalLibraries.gtkGroup, 0);
  EXPECT_EQ(g_optionalLibraries.slots[OPT_gtk_init], nullptr);
}

}  // namespace
}  // namespace qz

#include "base/error_codes.h"
#include "platform/optlibs/native_backends.h"

namespace qz {
namespace {

// The handle starts as a non-null dummy before the first two calls, so a null afterwards shows
// that the call cleared it.
TEST(OptLibsNativeBackends, AnswerAtOnceWithTheirFixedResults) {
  void* handle = reinterpret_cast<void*>(1);
  EXPECT_EQ(NativeImageLoad("a.png", &handle), ERR_LOADPICTURE2);
  EXPECT_EQ(handle, nullptr);
  handle = reinterpret_cast<void*>(1);
  // The result is 0 although no handle is produced, so callers must check the handle as well as
  // the code.
  EXPECT_EQ(NativeAnimOpen("a.gif", &handle), 0);
  EXPECT_EQ(handle, nullptr);
  char detail[16];
  EXPECT_EQ(NativeVideoOpen("clip.avi", &handle, detail, sizeof detail), ERR_LOADVIDEO);
  // On failure the detail buffer carries the name of the file that was asked for.
  EXPECT_STREQ(detail, "clip.avi");
  EXPECT_EQ(NativeVideoDump(nullptr, "x"), ERR_WRONGUSAGE);
  // The first argument comes back unchanged, whatever the other two are here.
  EXPECT_EQ(NativeFontPassThrough(42, 1, 2), 42);
  EXPECT_EQ(NativeFontOpen("Sans", 12), nullptr);
  EXPECT_EQ(PlatformCanOpenDisplay(), 1);
}

}  // namespace
}  // namespace qz
