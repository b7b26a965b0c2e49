// The one free of a picture: the parts that libraries registered go with it
// (what they attached before its images, what its images came from after),
// a picture that a display or a library still uses waits while pending,
// and the list ends empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/picture.h"

namespace qz {
namespace {

// What the parts saw, in order: "free <id>", "release <id>" and whether the
// picture's images were gone by the release.
std::vector<std::string> g_log;
int32_t g_heldId = -1;  // the picture the second library keeps while shown

std::string Id(const BGPicNode* p) { return std::to_string(p->head.idNumber); }
void FreeA(VmState*, BGPicNode* p) { g_log.push_back("free a " + Id(p)); }
void FreeB(VmState*, BGPicNode* p) { g_log.push_back("free b " + Id(p)); }
bool HoldsB(const BGPicNode* p) { return p->head.idNumber == g_heldId; }
void ReleaseA(BGPicNode* p) {
  g_log.push_back("release a " + Id(p) + (p->current.bitmap == nullptr ? " imageless" : " with images"));
}
constexpr PictureParts kA{FreeA, nullptr, ReleaseA};
constexpr PictureParts kB{FreeB, HoldsB, nullptr};

class PicturePartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddPictureParts(&kA);
    AddPictureParts(&kB);
    AddPictureParts(&kA);  // once is enough: it runs once per picture
    g_log.clear();
    g_heldId = -1;
  }
  void TearDown() override { FreeEveryBGPic(nullptr); }
  static BGPicNode* Make(int32_t id) {
    ObjectID made{id, nullptr};
    BGPicNode* p = nullptr;
    EXPECT_EQ(CreateBlankBGPic(&made, 8, 4, 0x102030, &p), 0);
    return p;
  }
  static int Count() {
    int n = 0;
    for (ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next) ++n;
    return n;
  }
};

TEST_F(PicturePartsTest, EveryLibrarysPartsGoOnceWithThePictureAroundItsImages) {
  BGPicNode* p = Make(3);
  ASSERT_NE(p, nullptr);
  FreeBGPic(nullptr, p);
  EXPECT_EQ(g_log, (std::vector<std::string>{"free a 3", "free b 3", "release a 3 imageless"}));
  EXPECT_EQ(Count(), 0);
}

TEST_F(PicturePartsTest, APendingPictureWaitsForItsDisplaysAndLibraries) {
  BGPicNode* shown = Make(1);
  BGPicNode* held = Make(2);
  BGPicNode* unused = Make(3);
  BGPicNode* kept = Make(4);  // not freed by anyone
  ASSERT_TRUE(shown && held && unused && kept);
  shown->shownBy = 1;
  g_heldId = 2;
  for (BGPicNode* p : {shown, held, unused}) p->pendingFree = 1;
  EXPECT_TRUE(PictureInUse(shown));
  EXPECT_TRUE(PictureInUse(held));
  EXPECT_FALSE(PictureInUse(unused));

  FreePendingBGPics(nullptr);
  EXPECT_EQ(g_log, (std::vector<std::string>{"free a 3", "free b 3", "release a 3 imageless"}));
  EXPECT_EQ(Count(), 3);

  // Once nothing uses them they go at the next flush; the kept one stays.
  shown->shownBy = 0;
  g_heldId = -1;
  g_log.clear();
  FreePendingBGPics(nullptr);
  EXPECT_EQ(g_log.size(), 6u);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(reinterpret_cast<BGPicNode*>(*BGPicListHead()), kept);

  // Freeing every picture takes a shown one too, with its parts.
  kept->shownBy = 1;
  g_log.clear();
  FreeEveryBGPic(nullptr);
  EXPECT_EQ(g_log, (std::vector<std::string>{"free a 4", "free b 4", "release a 4 imageless"}));
  EXPECT_EQ(Count(), 0);
}

}  // namespace
}  // namespace qz
