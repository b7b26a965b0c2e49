// A closing display with "rememberposition" stores its placement under
// "__placement"[id] of the applet's preferences, keeping everything else the
// file holds.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/error_codes.h"
#include "display/display_placement.h"
#include "libs/system/system.h"
#include "runtime/applet_container.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"
#include "support/scratch_home.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

class PlacementSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(runtime_.Build(0));
    L = runtime_.vm;
    // The preferences file is the system library's service (installed, not
    // opened).
    const LibraryModule* libraries[] = {&kSystemLibrary};
    InstallLibraries(libraries);
    home = scratch_.path();
    d = std::make_unique<Display>();
    d->head.idNumber = 1;
    d->state = DISPSTATE_OPEN;
    d->x = 40;
    d->y = -12;
    d->width = 320;
    d->height = 200;
    d->scaleWidth = 640;
    d->scaleHeight = 400;
    d->stripLeft = d->stripRight = 8;
    d->stripTop = 2;
    d->stripBottom = 4;
    d->flags = DISPF_REMEMBERPOSITION | DISPF_SIZEABLE | DISPF_SCALEAUTO;
    osdata.assign("wm\0data", 7);
    d->osdata = osdata.data();
    d->osdataLength = 7;
  }
  void TearDown() override {
    runtime_.TearDown();  // forgets the installed library too
    L = nullptr;
  }
  test::TestRuntime runtime_;
  static void SetIdentifier(const char* id) { testsupport::ScratchHome::SetIdentifier(id); }
  // The "key=value" list of __placement[id] in the saved file ("" when
  // there is none) and the value of "other".
  std::string Saved(int id, double* other = nullptr) {
    EXPECT_EQ(ReadPrefsFile(L, 0), 0);
    if (other) {
      VmPushString(L, "other");
      VmRawGet(L, -2);
      *other = VmToNumber(L, -1);
      VmSetTop(L, -2);
    }
    std::string out;
    VmPushString(L, "__placement");
    VmRawGet(L, -2);
    VmPushNumber(L, id);
    VmRawGet(L, -2);
    if (VmType(L, -1) == VM_TTABLE) {
      for (const char* key : {"active", "x", "y", "width", "height", "scalewidth", "scaleheight", "autoscale",
                              "layerscale", "sizeable", "osdata"}) {
        VmPushString(L, key);
        VmRawGet(L, -2);
        if (VmType(L, -1) != VM_TNIL) {
          std::size_t n = 0;
          const char* s = VmToLString(L, -1, &n);
          out += std::string(out.empty() ? "" : " ") + key + "=" + std::string(s, n);
        }
        VmSetTop(L, -2);
      }
    }
    VmSetTop(L, 0);
    return out;
  }
  VmState* L = nullptr;
  std::unique_ptr<Display> d;
  testsupport::ScratchHome scratch_{"com.example.placement"};
  std::string osdata, home;
};

TEST_F(PlacementSaveTest, StoresThePlacementBesideWhatTheFileHolds) {
  // Preferences the applet saved itself, and another display's placement.
  VmNewTable(L);
  VmPushString(L, "other");
  VmPushNumber(L, 5);
  VmRawSet(L, -3);
  VmPushString(L, "__placement");
  VmNewTable(L);
  VmPushNumber(L, 2);
  VmNewTable(L);
  VmPushString(L, "active");
  VmPushNumber(L, 1);
  VmRawSet(L, -3);
  VmRawSet(L, -3);
  VmRawSet(L, -3);
  ASSERT_EQ(WritePrefsFile(L, 1), 0);
  VmSetTop(L, 0);

  EXPECT_EQ(SaveDisplayPlacement(L, d.get()), 0);
  EXPECT_EQ(VmGetTop(L), 0);
  double other = 0;
  EXPECT_EQ(Saved(1, &other),
            std::string("active=1 x=40 y=-12 width=320 height=200 scalewidth=656 scaleheight=406 autoscale=1 "
                        "layerscale=0 sizeable=1 osdata=wm\0data",
                        122));
  EXPECT_EQ(other, 5);
  EXPECT_EQ(Saved(2), "active=1");

  // A minimised display only says so.
  d->state = DISPSTATE_MINIMIZED;
  EXPECT_EQ(SaveDisplayPlacement(L, d.get()), 0);
  EXPECT_EQ(Saved(1), "active=0");
}

TEST_F(PlacementSaveTest, NothingIsSavedWithoutAFileToTrust) {
  // No file yet: a new one.
  d->osdata = nullptr;
  d->osdataLength = 0;
  EXPECT_EQ(SaveDisplayPlacement(L, d.get()), 0);
  EXPECT_EQ(Saved(1).substr(0, 13), "active=1 x=40");
  // A file that is no preferences file stays as it is.
  std::string path = home + "/.quazelite-kit/preferences/com.example.placement";
  {
    std::ofstream f(path, std::ios::binary);
    f << "JUNKJUNK";
  }
  EXPECT_EQ(SaveDisplayPlacement(L, d.get()), ERR_FILEFORMAT);
  std::ifstream f(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()), "JUNKJUNK");
  // An applet without identifier has no preferences.
  SetIdentifier("");
  EXPECT_EQ(SaveDisplayPlacement(L, d.get()), ERR_WRONGUSAGE);
  EXPECT_EQ(VmGetTop(L), 0);
}

TEST_F(PlacementSaveTest, AProgramWithoutTheSystemLibraryKeepsNoPlaces) {
  ForgetLibraries();
  EXPECT_EQ(SaveDisplayPlacement(L, d.get()), ERR_INTERNAL);
  EXPECT_EQ(VmGetTop(L), 0);
  const LibraryModule* libraries[] = {&kSystemLibrary};
  InstallLibraries(libraries);
  EXPECT_EQ(ReadPrefsFile(L, 0), ERR_READFILE);  // nothing was written
  VmSetTop(L, 0);
}

}  // namespace
}  // namespace qz
