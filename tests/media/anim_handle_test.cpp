#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "media/anim_handle.h"
#include "media/anim_test_support.h"
#include "pictures/gif_test_support.h"
#include "loaders/loader_lists.h"
#include "runtime/errors.h"
#include "support/temp_files.h"

namespace qz {
namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

std::string Gif(int frames, const char* magic = "GIF89a") {
  giftest::Gif g;
  g.width = 4, g.height = 2;
  g.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  for (int k = 0; k < frames; ++k) {
    giftest::Frame f;
    f.width = 4, f.height = 2, f.delay = 7 + k;
    f.indices = {static_cast<std::uint8_t>(k & 3), 1, 2, 3, 3, 2, 1, 0};
    g.frames.push_back(f);
  }
  std::string s = giftest::Build(g);
  std::memcpy(s.data(), magic, 6);
  return s;
}

std::string Anim() {
  animtest::AnimSpec a;
  a.width = 16, a.height = 2, a.planes = 1, a.palette = {0x000000, 0xFFFFFF};
  a.frames = {std::vector<std::uint8_t>(32, 0), std::vector<std::uint8_t>(32, 1),
              std::vector<std::uint8_t>(32, 0)};
  return animtest::EncodeAnim(a);
}

// A plug-in anim adapter that takes files whose name ends in ".fake": two
// frames of 3 x 1 pixels (16384 x 16384 for "*.huge.fake", 2^20 + 1 x 1 for
// "*.wide.fake"), counted as they
// are made and freed.
struct FakeAdapter {
  static inline int opened, loaded, freed, closed;
  static void* Open(const char* file, QzAnimOpenRequest* r) {
    const std::size_t n = std::strlen(file);
    if (n < 5 || std::strcmp(file + n - 5, ".fake") != 0) return nullptr;
    ++opened;
    r->width = 3, r->height = 1, r->frameCount = 2, r->hasAlpha = 1;
    // "*.huge.fake": frames of a size no picture may have.
    if (n >= 10 && std::strcmp(file + n - 10, ".huge.fake") == 0) r->width = r->height = 16384;
    // "*.wide.fake": a frame wider than any bitmap, of few pixels.
    if (n >= 10 && std::strcmp(file + n - 10, ".wide.fake") == 0) r->width = (1 << 20) + 1;
    return &opened;
  }
  static std::uint32_t* Load(void*, intptr_t index, QzAnimFrameRequest* r) {
    ++loaded;
    r->transparency = r->loadAlpha;
    static std::uint32_t frames[2][3] = {{1, 2, 3}, {4, 5, 6}};
    return frames[index & 1];
  }
  static void Free(std::uint32_t*) { ++freed; }
  static intptr_t Delay(void*, intptr_t index) { return 40 + index; }
  static void Close(void*) { ++closed; }
};

class AnimHandles : public testing::Test {
 protected:
  void SetUp() override {
    FakeAdapter::opened = FakeAdapter::loaded = FakeAdapter::freed = FakeAdapter::closed = 0;
    info_.moduleName = "fakeanim";
    info_.capabilities = QZ_PLUGINCAPS_ANIM;
    info_.OpenAnim = reinterpret_cast<QzPluginFunc>(&FakeAdapter::Open);
    info_.LoadFrame = reinterpret_cast<QzPluginFunc>(&FakeAdapter::Load);
    info_.FreeFrame = reinterpret_cast<QzPluginFunc>(&FakeAdapter::Free);
    info_.GetFrameDelay = reinterpret_cast<QzPluginFunc>(&FakeAdapter::Delay);
    info_.CloseAnim = reinterpret_cast<QzPluginFunc>(&FakeAdapter::Close);
    ASSERT_EQ(AppendToLoaderList(&info_, QZ_PLUGINCAPS_ANIM), 0);
  }
  void TearDown() override { ClearLoaderLists(); }

  int Open(const std::string& name, const char* list, AnimFileHandle** h, AnimOpenResult* facts) {
    AnimOpenRequest r;
    r.fileName = name.c_str();
    r.loaderList = list;
    return OpenAnimHandle(r, h, facts);
  }
  std::string File(const std::string& name, const std::string& bytes) {
    WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }

  TempDir dir_;
  QzPluginInfo info_{};
};

TEST_F(AnimHandles, BuiltInReadersByTheFirstBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t type, width, frames;
  };
  const Case cases[] = {
      {"a.gif", Gif(2), ANIMHANDLE_GIF, 4, 2},
      {"b.gif", Gif(1, "GIF87b"), ANIMHANDLE_GIF, 4, 1},  // the version letter is not looked at
      {"c.iff", Anim(), ANIMHANDLE_IFF, 16, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnimFileHandle* h = nullptr;
    AnimOpenResult facts;
    ASSERT_EQ(Open(File(c.name, c.bytes), nullptr, &h, &facts), 0);
    EXPECT_EQ(h->type, c.type);
    EXPECT_EQ(IsIFFAnimHandle(h), c.type == ANIMHANDLE_IFF);
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.frameCount, c.frames);
    EXPECT_EQ(facts.loaderId, kLoaderInbuilt);
    for (std::uint32_t k = 0; k < c.frames; ++k) {
      bool transparency = true;
      std::uint32_t* frame = AnimHandleLoadFrame(h, static_cast<int>(k), false, &transparency);
      ASSERT_NE(frame, nullptr);
      EXPECT_FALSE(transparency);
      AnimHandleReleaseFrame(h, frame);
    }
    EXPECT_EQ(AnimHandleLoadFrame(h, static_cast<int>(c.frames), false, nullptr), nullptr);
    CloseAnimHandle(h);
  }
  AnimFileHandle* h = nullptr;
  AnimOpenResult facts;
  ASSERT_EQ(Open(File("d.gif", Gif(2)), "inbuilt", &h, &facts), 0);
  EXPECT_EQ(AnimHandleFrameDelay(h, 1), 80);  // 8 hundredths
  std::uint32_t* frame = AnimHandleLoadFrame(h, 1, false, nullptr);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame[0] & 0xFFFFFF, 0xFF0000u);  // index 1 in frame 1
  EXPECT_EQ(frame[1] & 0xFFFFFF, 0xFF0000u);
  AnimHandleReleaseFrame(h, frame);
  CloseAnimHandle(h);
}

TEST_F(AnimHandles, RefusalsNameTheFile) {
  const std::string riffWave = File("s.wav", "RIFF\x24\0\0\0WAVEfmt " + std::string(40, '\0'));
  const std::string gif = File("e.gif", Gif(2));
  struct Case {
    std::string file;
    const char* list;
    int error;
  };
  const Case cases[] = {
      {gif, "native", ERR_OPENANIM2},  // no built-in reader, and the native slot takes nothing
      {riffWave, nullptr, ERR_OPENANIM2},
      {File("avi.avi", "RIFF\x10\0\0\0AVIX" + std::string(8, '\0')), nullptr, ERR_OPENANIM2},
      {File("short.gif", Gif(2).substr(0, 11)), nullptr, ERR_READ},
      {dir_ / "missing.gif", nullptr, ERR_READFILE},
      {File("bad.gif", Gif(2).substr(0, 14)), nullptr, ERR_OPENANIM2},  // the reader refuses it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    AnimFileHandle* h = nullptr;
    AnimOpenResult facts;
    SetErrorDetail("");
    EXPECT_EQ(Open(c.file, c.list, &h, &facts), c.error);
    if (c.error != ERR_READ) {
      EXPECT_STREQ(GetErrorDetail(), c.file.c_str());
    }
  }
  char text[kErrorMessageSize];
  SetErrorDetail("x");
  EXPECT_STREQ(GetErrorText(ERR_OPENANIM2, text, sizeof text),
               "Animation file \"x\" is in an unknown/unsupported format!");
}

std::size_t OpenDescriptorCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(AnimHandles, CorruptFilesAreRefusedAndClosed) {
  std::string avi = animtest::BuildAvi(animtest::Spec(8, 4, "DIB ", 24, {std::string(96, '\1')}));
  const std::string anim = Anim(), gif = Gif(2);
  const std::size_t before = OpenDescriptorCount();
  for (const auto& [name, bytes] :
       {std::pair{"t.anim", anim.substr(0, anim.size() / 2)}, std::pair{"t.avi", avi.substr(0, 120)},
        std::pair{"t.gif", gif.substr(0, 20)}}) {
    AnimFileHandle* h = nullptr;
    AnimOpenResult facts;
    EXPECT_EQ(Open(File(name, bytes), nullptr, &h, &facts), ERR_OPENANIM2) << name;
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST_F(AnimHandles, AdapterPluginComesFirstUnlessTheListSkipsIt) {
  const std::string fake = File("x.fake", Gif(2));  // a GIF inside: the built-in reader could read it too
  AnimFileHandle* h = nullptr;
  AnimOpenResult facts;
  ASSERT_EQ(Open(fake, nullptr, &h, &facts), 0);
  EXPECT_EQ(h->type, ANIMHANDLE_PLUGIN);
  EXPECT_EQ(facts.loaderId, &info_);
  EXPECT_EQ(facts.width, 3u);
  EXPECT_EQ(facts.frameCount, 2u);
  EXPECT_TRUE(facts.hasAlpha);
  bool transparency = false;
  std::uint32_t* frame = AnimHandleLoadFrame(h, 1, true, &transparency);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame[2], 6u);
  EXPECT_TRUE(transparency);
  EXPECT_EQ(AnimHandleFrameDelay(h, 1), 41);
  AnimHandleReleaseFrame(h, frame);
  EXPECT_EQ(FakeAdapter::freed, 1);
  CloseAnimHandle(h);
  EXPECT_EQ(FakeAdapter::closed, 1);

  ASSERT_EQ(Open(fake, "inbuilt", &h, &facts), 0);
  EXPECT_EQ(h->type, ANIMHANDLE_GIF);
  CloseAnimHandle(h);
  EXPECT_EQ(FakeAdapter::opened, 1);

  // A plug-in of the foreign calling kind is never called.
  info_.callKind = QZ_PLUGIN_CALLKIND_FOREIGN;
  ASSERT_EQ(Open(fake, nullptr, &h, &facts), 0);
  EXPECT_EQ(h->type, ANIMHANDLE_GIF);
  CloseAnimHandle(h);
  EXPECT_EQ(FakeAdapter::opened, 1);
}

TEST_F(AnimHandles, IsAnimFileWantsMoreThanOnePicture) {
  const std::string png = File("p.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20, '\0'));
  EXPECT_TRUE(IsAnimFile(File("two.gif", Gif(2)).c_str(), nullptr, nullptr));
  EXPECT_FALSE(IsAnimFile(File("one.gif", Gif(1)).c_str(), nullptr, nullptr));
  EXPECT_TRUE(IsAnimFile(File("a.iff", Anim()).c_str(), nullptr, nullptr));
  EXPECT_FALSE(IsAnimFile(png.c_str(), nullptr, nullptr));
  EXPECT_FALSE(IsAnimFile((dir_ / "none").c_str(), nullptr, nullptr));
}

// Bytes asked of MemAlloc while the hook is installed.
std::atomic<std::uint64_t> g_allocated{0};
bool CountAllocation(std::size_t size, void*) {
  g_allocated += size;
  return false;
}

// An anim whose frames are all kept at once gets the budget of one picture
// for all of them, checked when the file opens: a few bytes that declare a
// 4096 x 4096 screen and ten 1 x 1 frames are refused before any frame is
// decoded, having cost no more than the reader's canvas. Read one frame at
// a time the same file opens; frames larger than a picture never do.
TEST_F(AnimHandles, FramesKeptAtOnceGetOnePicturesBudget) {
  const std::string bytes = giftest::LargeScreenOfTinyFrames(4096, 4096, 10);
  EXPECT_LT(bytes.size(), 200u);
  const std::string huge = File("huge.gif", bytes);
  AnimOpenRequest r;
  r.fileName = huge.c_str();
  AnimFileHandle* h = nullptr;
  AnimOpenResult facts;
  g_allocated = 0;
  SetMemAllocFailHook(CountAllocation, nullptr);
  const int err = OpenAnimHandle(r, &h, &facts);
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(err, ERR_MEM);
  EXPECT_EQ(h, nullptr);
  // The canvas and the backup of the screen, and little else.
  EXPECT_LT(g_allocated.load(), 3 * std::uint64_t{4096} * 4096 * 4);

  r.holdAllFrames = false;
  ASSERT_EQ(OpenAnimHandle(r, &h, &facts), 0);
  EXPECT_EQ(facts.frameCount, 10u);
  bool transparency = false;
  std::uint32_t* last = AnimHandleLoadFrame(h, 9, false, &transparency);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last[9] & 0xFFFFFF, 0xFFFFFFu);
  AnimHandleReleaseFrame(h, last);
  CloseAnimHandle(h);

  // The budget's edge: 16 frames of 2048 x 2048 are exactly one picture's.
  struct Case {
    int frames;
    int error;
  };
  for (const Case c : {Case{16, 0}, Case{17, ERR_MEM}}) {
    SCOPED_TRACE(c.frames);
    const std::string file = File("edge.gif", giftest::LargeScreenOfTinyFrames(2048, 2048, c.frames));
    r = AnimOpenRequest{};
    r.fileName = file.c_str();
    h = nullptr;
    EXPECT_EQ(OpenAnimHandle(r, &h, &facts), c.error);
    if (h) CloseAnimHandle(h);
  }

  // A plug-in's frames too, even one at a time; the adapter closes its anim.
  const std::string big = File("a.huge.fake", "x");
  r = AnimOpenRequest{};
  r.fileName = big.c_str();
  r.holdAllFrames = false;
  h = nullptr;
  EXPECT_EQ(OpenAnimHandle(r, &h, &facts), ERR_MEM);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(FakeAdapter::opened, 1);
  EXPECT_EQ(FakeAdapter::loaded, 0);
  EXPECT_EQ(FakeAdapter::closed, 1);
}

// Frames wider or taller than any bitmap are refused when the file opens,
// with the error of a bitmap that cannot be made, before any frame is
// decoded: whichever reader took the file, built-in or plug-in.
TEST_F(AnimHandles, FrameSidesNoBitmapCanHaveAreRefusedAtOpen) {
  constexpr std::uint32_t kSide = 1u << 20;
  const std::string wideAvi =
      File("wide.avi", animtest::BuildAvi(animtest::Spec(kSide + 1, 2, "DIB ", 24, {"xyz"})));
  const std::string tallAvi =
      File("tall.avi", animtest::BuildAvi(animtest::Spec(1, kSide + 1, "DIB ", 24, {"xyz"})));
  const std::string widePlugin = File("a.wide.fake", "x");
  for (const std::string& name : {wideAvi, tallAvi, widePlugin}) {
    SCOPED_TRACE(name);
    AnimOpenRequest r;
    r.fileName = name.c_str();
    r.holdAllFrames = false;
    AnimFileHandle* h = nullptr;
    AnimOpenResult facts;
    g_allocated = 0;
    SetMemAllocFailHook(CountAllocation, nullptr);
    const int err = OpenAnimHandle(r, &h, &facts);
    SetMemAllocFailHook(nullptr, nullptr);
    EXPECT_EQ(err, ERR_BITMAP);
    EXPECT_EQ(h, nullptr);
    if (h) CloseAnimHandle(h);
    EXPECT_LT(g_allocated.load(), std::uint64_t{1} << 20);
  }
  EXPECT_EQ(FakeAdapter::loaded, 0);
  EXPECT_EQ(FakeAdapter::closed, FakeAdapter::opened);
}

}  // namespace
}  // namespace qz
