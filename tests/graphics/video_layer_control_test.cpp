// The layer commands that control a VIDEO layer's video go to the video
// kind's layer row: refused as unimplemented while no video kind (or one
// without that slot) is registered, else the row's answer.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "graphics/graphics.h"
#include "graphics/layers/video_layer_control.h"
#include "runtime/object_kind.h"

namespace qz {
namespace {

// StandInControl leaves its arguments in these two globals, because a plain function in a kind's
// row has nowhere else to report them. The tests read them back to see that the call arrived
// unchanged.
VideoLayerOp g_lastOp{};
LayerNode* g_lastLayer = nullptr;
int StandInControl(VmState*, LayerNode* layer, VideoLayerOp op) {
  g_lastOp = op;
  g_lastLayer = layer;
  // One operation answers with an error, so a test can tell a result that is passed on from a
  // fixed 0.
  return op == VideoLayerOp::kSeek ? ERR_FINDVIDEO : 0;
}

// Value-initialised, so its control slot is null: a video kind that has a row but cannot run the
// commands.
constexpr LayerKindOps kNoControlRow{};
constexpr LayerKindOps kControlRow{.control = StandInControl};
constexpr ObjectKind kNoControlKind{.type = OBJ_VIDEO, .name = "VIDEO", .layer = &kNoControlRow};
constexpr ObjectKind kControlKind{.type = OBJ_VIDEO, .name = "VIDEO", .layer = &kControlRow};

class VideoLayerControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry outlives each test, so the kind found here is remembered and registered again
    // in TearDown.
    before_ = FindObjectKind(OBJ_VIDEO);
    ForgetObjectKind(OBJ_VIDEO);
  }
  void TearDown() override {
    ForgetObjectKind(OBJ_VIDEO);
    if (before_ != nullptr) RegisterObjectKind(before_);
  }
  const ObjectKind* before_ = nullptr;
};

TEST_F(VideoLayerControlTest, WithoutAVideoKindEveryCommandIsUnimplemented) {
  // Only a recognisable non-null address is needed; reading through it as a LayerNode would be
  // invalid.
  auto* layer = reinterpret_cast<LayerNode*>(&g_lastOp);  // never read
  for (VideoLayerOp op : {VideoLayerOp::kPlay, VideoLayerOp::kStop, VideoLayerOp::kPause,
                          VideoLayerOp::kResume, VideoLayerOp::kSeek, VideoLayerOp::kVolume})
    EXPECT_EQ(RunVideoLayerControl(nullptr, layer, op), ERR_UNIMPLCMD);
  RegisterObjectKind(&kNoControlKind);
  EXPECT_EQ(RunVideoLayerControl(nullptr, layer, VideoLayerOp::kPlay), ERR_UNIMPLCMD);
}

TEST_F(VideoLayerControlTest, TheVideoKindsRowRunsTheCommand) {
  RegisterObjectKind(&kControlKind);
  auto* layer = reinterpret_cast<LayerNode*>(&g_lastOp);  // never read
  g_lastLayer = nullptr;
  EXPECT_EQ(RunVideoLayerControl(nullptr, layer, VideoLayerOp::kPause), 0);
  EXPECT_EQ(g_lastOp, VideoLayerOp::kPause);
  EXPECT_EQ(g_lastLayer, layer);
  EXPECT_EQ(RunVideoLayerControl(nullptr, layer, VideoLayerOp::kSeek), ERR_FINDVIDEO);
  EXPECT_EQ(g_lastOp, VideoLayerOp::kSeek);
}

}  // namespace
}  // namespace qz
