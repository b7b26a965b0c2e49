// The start-up's display pass takes a remembered placement from the
// preferences table into a "rememberposition" display's declaration, only
// when the saved entry is active and was made with the same scaling and
// sizing flags.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/error_codes.h"
#include "runtime/applet_body.h"
#include "runtime/applet_decl_layout.h"
#include "runtime/preload.h"
#include "runtime/runtime_lists.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

// Without this bit RestoreDisplayPlacement does not call the reader at all, as the first case of
// the last test shows.
constexpr std::int64_t kRemember = 0x8000000;

// What the fake reader hands over: an error, or a preferences table whose
// "__placement"[3] entry is built from these words.
struct SavedEntry {
  // The defaults describe an entry that fits a display with flags kRemember | 0x2. The cases below
  // fill the members by position, so their order matters: SavedEntry{0, 1, 0, 1} means no error,
  // active, and layerscale 1.
  int error = 0;
  double active = 1, autoscale = 0, layerscale = 0, sizeable = 1;
  const char* osdata = "wm-data";
  double x = 120, y = -40, width = 800;
};
SavedEntry g_saved;
// Tells a display that was turned down before the preferences were read from one whose entry was
// read and then refused.
int g_reads = 0;

// Expects the table on top of the stack; the two pushes move it to -3, and the raw set takes key
// and value off again.
void SetNum(VmState* L, const char* key, double v) {
  VmPushString(L, key);
  VmPushNumber(L, v);
  VmRawSet(L, -3);
}

// Leaves one table on the stack when it answers 0 and nothing when it answers an error; the tests
// rely on this when they expect an empty stack after the restore.
int FakeReader(VmState* L, int into) {
  ++g_reads;
  EXPECT_EQ(into, 0);
  if (g_saved.error) return g_saved.error;
  VmNewTable(L);
  VmPushString(L, "__placement");
  VmNewTable(L);
  VmPushNumber(L, 3);
  VmNewTable(L);
  SetNum(L, "active", g_saved.active);
  SetNum(L, "x", g_saved.x);
  SetNum(L, "y", g_saved.y);
  SetNum(L, "width", g_saved.width);
  SetNum(L, "height", 600);
  SetNum(L, "scalewidth", 1000);
  SetNum(L, "scaleheight", 750);
  SetNum(L, "autoscale", g_saved.autoscale);
  SetNum(L, "layerscale", g_saved.layerscale);
  SetNum(L, "sizeable", g_saved.sizeable);
  VmPushString(L, "osdata");
  VmPushString(L, g_saved.osdata);
  VmRawSet(L, -3);
  // The entry goes under the number 3 in the inner table, then the next set puts that table under
  // "__placement" in the outer one, which stays on top as the result.
  VmRawSet(L, -3);
  VmRawSet(L, -3);
  return 0;
}

class PlacementRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside Build only leaves Build, so the macro is needed to stop SetUp before
    // it uses the state.
    ASSERT_NO_FATAL_FAILURE(runtime_.Build(0));
    L = runtime_.vm;
    SetPrefsReader(FakeReader);
    g_saved = SavedEntry{};
    g_reads = 0;
  }
  void TearDown() override {
    // The reader is set for the whole process and would otherwise still be in place for later
    // tests.
    SetPrefsReader(nullptr);
    runtime_.TearDown();
    L = nullptr;
  }
  test::TestRuntime runtime_;
  // The declared position 5, 6 differs from the saved 120, -40, so the options show which one won.
  // The monitor is stored counting from 0 and comes out as 1 + 1 = 2.
  ResourceDecl Display(std::int64_t flags, int id = 3, std::int64_t mode = 0) {
    ResourceDecl d;
    d.type = kDeclDisplay;
    d.id = id;
    d.Field("flags").number = flags;
    d.Field("mode").number = mode;
    d.Field("x").number = 5;
    d.Field("y").number = 6;
    d.Field("monitor").number = 1;
    return d;
  }
  // The options table CreateDisplay would get, as "key=value" of the keys
  // the placement sets.
  std::string Options(const ResourceDecl& d) {
    PushDeclOptions(L, d, false);
    std::string out;
    for (const char* key : {"x", "y", "scalewidth", "scaleheight", "__restorewidth", "__restoreheight",
                            "__placement", "monitor", "fitscale", "sizeable"}) {
      VmPushString(L, key);
      VmRawGet(L, -2);
      // Absent keys are left out of the text, so a comparison also proves that a key was not set.
      if (VmType(L, -1) != VM_TNIL)
        out += std::string(out.empty() ? "" : " ") + key + "=" + VmToString(L, -1);
      VmSetTop(L, -2);
    }
    VmSetTop(L, -2);
    return out;
  }
  VmState* L = nullptr;
};

TEST_F(PlacementRestoreTest, MatchingEntryGivesPositionScaleRestoreSizeAndSystemData) {
  ResourceDecl d = Display(kRemember | 0x2 | 0x10000);
  RestoreDisplayPlacement(L, &d);
  EXPECT_EQ(VmGetTop(L), 0);
  // Neither monitor nor fitscale is printed: a restored placement also takes the declared monitor
  // 1 out of the options.
  EXPECT_EQ(Options(d),
            "x=120 y=-40 scalewidth=1000 scaleheight=750 __restorewidth=800 __restoreheight=600 "
            "__placement=wm-data sizeable=1");
}

TEST_F(PlacementRestoreTest, NumbersNoIntegerHoldsReadAsZero) {
  // A damaged preferences file: the numbers are taken as missing ones
  // instead of being converted out of range.
  g_saved.x = 1e300;
  // A NaN compares false with everything, so it needs a range check that fails for it; 1e300 and
  // minus infinity cover the two ends. The height of 600 in the same entry still comes through.
  g_saved.y = std::nan("");
  g_saved.width = -INFINITY;
  ResourceDecl d = Display(kRemember | 0x2);
  RestoreDisplayPlacement(L, &d);
  EXPECT_EQ(Options(d),
            "x=0 y=0 scalewidth=1000 scaleheight=750 __restorewidth=0 __restoreheight=600 "
            "__placement=wm-data sizeable=1");
}

TEST_F(PlacementRestoreTest, EntriesThatDoNotFitLeaveTheDeclarationAlone) {
  const std::string declared = "x=5 y=6 monitor=2 sizeable=1";
  struct Case {
    const char* what;
    std::int64_t flags, mode;
    int id;
    SavedEntry saved;
    // 0 when the flags or the mode already rule the restore out, 1 when the entry had to be read
    // first.
    int reads;
  } cases[] = {
      {"no rememberposition", 0x2, 0, 3, SavedEntry{}, 0},
      {"fake full screen", kRemember | 0x2, 6, 3, SavedEntry{}, 0},
      {"full-screen scale", kRemember | 0x2, 7, 3, SavedEntry{}, 0},
      {"no file", kRemember | 0x2, 0, 3, SavedEntry{ERR_READFILE}, 1},
      {"no identifier", kRemember | 0x2, 0, 3, SavedEntry{ERR_WRONGUSAGE}, 1},
      {"other display", kRemember | 0x2, 0, 4, SavedEntry{}, 1},
      {"minimised when saved", kRemember | 0x2, 0, 3, SavedEntry{0, 0}, 1},
      {"autoscale differs", kRemember | 0x2, 0, 3, SavedEntry{0, 1, 1}, 1},
      {"layerscale differs", kRemember | 0x2, 0, 3, SavedEntry{0, 1, 0, 1}, 1},
      {"sizeable differs", kRemember | 0x2, 0, 3, SavedEntry{0, 1, 0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    g_saved = c.saved;
    g_reads = 0;
    ResourceDecl d = Display(c.flags, c.id, c.mode);
    RestoreDisplayPlacement(L, &d);
    EXPECT_EQ(g_reads, c.reads) << c.what;
    EXPECT_EQ(VmGetTop(L), 0) << c.what;
    EXPECT_EQ(Options(d), declared) << c.what;
  }
}

}  // namespace
}  // namespace qz
