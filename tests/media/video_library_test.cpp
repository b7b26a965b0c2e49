// The video library's commands at the level of the runtime, for what the
// player cannot show: it runs quiet from the end of its start-up on (and
// while it preloads), so the lines that OpenVideo prints for a player that
// is not quiet are read here.
#include "media/video.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/error_codes.h"
#include "libs/script_fixture.h"
#include "media/anim_test_support.h"
#include "runtime/runtime_lists.h"
#include "support/temp_files.h"

namespace qz {
namespace {

class VideoLibraryTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    setenv("QZ_NO_REALTIME", "1", 1);
    OpenLibraries({&kVideoLibrary});
  }
  void TearDown() override {
    SetRuntimeAttrs(vm, {{kAttrQuiet, 0}});
    test::ScriptTest::TearDown();
  }
};

TEST_F(VideoLibraryTest, LoadingLinesPrintUnlessQuiet) {
  testsupport::TempDir dir;
  const std::string avi = dir / "clip.avi";
  const std::string missing = dir / "missing.avi";
  const std::string frame(8 * 4 * 3, '\x40');
  std::ofstream(avi, std::ios::binary)
      << animtest::BuildAvi(animtest::Spec(8, 4, "DIB ", 24, {frame, frame}));
  for (int quiet : {0, 1}) {
    SCOPED_TRACE(quiet);
    SetRuntimeAttrs(vm, {{kAttrQuiet, quiet}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(Call("OpenVideo", {1.0, avi}), 0);
    EXPECT_EQ(Call("OpenVideo", {2.0, missing}), ERR_LOADVIDEO);
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              quiet ? "" : "Loading video " + avi + "... done\nLoading video " + missing + "... failed\n");
    EXPECT_EQ(Call("CloseVideo", {1.0}), 0);
  }
}

}  // namespace
}  // namespace qz
