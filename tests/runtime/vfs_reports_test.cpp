/*
 * Captures stdout to check the progress line that PrintFileMessage begins and ReportLoadDone or
 * ReportLoadFailed ends. A last argument of 1 cuts the path to its file name, 0 keeps it whole,
 * and the quiet attribute silences all three calls.
 */
#include "runtime/vfs_reports.h"

#include "runtime/runtime_lists.h"

#include <gtest/gtest.h>

#include <string>

namespace qz {
namespace {

TEST(VfsReports, ProgressTextsUnlessQuiet) {
  GetRuntimeAttributes().quiet = 0;
  testing::internal::CaptureStdout();
  PrintFileMessage("Loading background picture %s", "gfx/dir/pic.png", 1);
  ReportLoadDone();
  PrintFileMessage("Opening script %s", ":::chunk5:10*data/intro.qzs?/a/b", 1);
  ReportLoadFailed();
  PrintFileMessage("Loading %s", "/full/path.iff", 0);
  ReportLoadDone();
  PrintFileMessage("Loading %s", ("/" + std::string(600, 'n') + ".png").c_str(), 0);
  ReportLoadDone();
  std::string out = testing::internal::GetCapturedStdout();
  std::string expected =
      "Loading background picture pic.png... done\n"
      "Opening script intro.qzs... failed\n"
      "Loading /full/path.iff... done\n";
  ASSERT_EQ(out.compare(0, expected.size(), expected), 0) << out.substr(0, 200);
  // The 605-character path is shortened from the front, so its line is checked by its start,
  // length bound and end.
  std::string last = out.substr(expected.size());
  EXPECT_EQ(last.compare(0, 11, "Loading ..."), 0) << last.substr(0, 40);
  EXPECT_LT(last.size(), 512u + 6);
  EXPECT_EQ(last.substr(last.size() - 15), "nn.png... done\n");

  GetRuntimeAttributes().quiet = 1;
  testing::internal::CaptureStdout();
  PrintFileMessage("Loading %s", "x", 1);
  ReportLoadDone();
  ReportLoadFailed();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The attributes outlive this test, so quiet is put back for later ones.
  GetRuntimeAttributes().quiet = 0;
}

}  // namespace
}  // namespace qz
