// A play step of a 640 x 480 anim at #FASTSPEED on a display of a private
// Xvfb server, beside its anchor: the same frames shown by the drawing
// path every play uses, without the play around it. A disk-based anim
// (each frame decoded from its GIF) runs beside the in-memory one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/object_types.h"
#include "display/display_object.h"
#include "event/event.h"
#include "graphics/graphics.h"
#include "media/anim.h"
#include "media/anim_play.h"
#include "pictures/pictures.h"
#include "platform/x11/screen_connection.h"
#include "raster/primitives.h"
#include "runtime/library_module.h"
#include "support/xbench_display.h"
#include "support/xbench_xvfb.h"

namespace qz {
namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 4;

// Frame f: bands of colour that move with f.
std::vector<std::uint32_t> FrameWords(int f) {
  std::vector<std::uint32_t> words(std::size_t{kWidth} * kHeight);
  // Bands 8 pixels wide move left by 16 pixels per frame, and blue carries the frame number times
  // 8. For x = 0, y = 8, f = 1 the word is 0xFF100808.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      words[std::size_t(y) * kWidth + x] =
          0xFF000000u |
          static_cast<std::uint32_t>(((x + 16 * f) / 8 % 32) << 19 | (y / 8 % 32) << 11 | f << 3);
  return words;
}

// Sets up the server, the display and both anims once. The constructor returns at the first step
// that fails and leaves ok false, which the benchmarks test before they touch anything else.
struct Bench {
  // Declared first and so destroyed last: the destructor below closes the connections while the
  // server still exists.
  xbench::XvfbServer server;
  VmState* vm = nullptr;
  Display* display = nullptr;
  std::string gif;
  bool ok = false;
  Bench() {
    xbench::WindowDisplay w;
    const bool opened = xbench::OpenWindowDisplay(
        server, kWidth, kHeight, {&kEventLibrary, &kDisplayLibrary, &kGraphicsLibrary, &kAnimLibrary}, &w);
    vm = w.vm;
    display = w.display;
    if (!opened) return;
    // The in-memory anim 1, and the same frames as a GIF for the disk one.
    AnimNode a;
    a.width = a.sourceWidth = kWidth;
    a.height = a.sourceHeight = kHeight;
    a.frameCount = kFrames;
    a.frames.resize(kFrames);
    char dir[] = "/tmp/qzanimbenchXXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    // Set once the directory exists, because the destructor takes a non-empty name as the sign
    // that there is something to remove.
    gif = std::string(dir) + "/play.gif";
    GifWriter* writer = nullptr;
    if (OpenGIFWriter(gif.c_str(), kWidth, kHeight, &writer) != 0) return;
    std::vector<std::uint8_t> pens(std::size_t{kWidth} * kHeight);
    for (int f = 0; f < kFrames; ++f) {
      const std::vector<std::uint32_t> words = FrameWords(f);
      if (BitmapFromARGB(words.data(), kNoKeyColor, kWidth, kHeight, PixelPitch(kWidth), 0, 0,
                         &a.frames[f].bitmap, nullptr, nullptr) != 0)
        return;
      std::vector<std::uint32_t> palette(256);
      for (std::size_t i = 0; i < pens.size(); ++i)
        pens[i] = static_cast<std::uint8_t>((words[i] >> 3) & 0xFF);
      for (int i = 0; i < 256; ++i) palette[i] = static_cast<std::uint32_t>(i) * 0x010101u;
      GifFrameRequest r;
      // The request only points at the pens and the palette, so both have to live until the frame
      // is written.
      r.indices = pens.data();
      r.palette = palette.data();
      if (WriteGIFFrame(writer, r) != 0) return;
    }
    // The file has to be complete before LoadAnimObject opens it below.
    if (CloseGIFWriter(writer) != 0) return;
    ObjectID id{1, nullptr};
    // The record takes over the node with its bitmaps, so the local a must not be used after this.
    if (AddAnimRecord(&id, std::move(a), nullptr) != 0) return;
    ObjectID disk{2, nullptr};
    AnimLoadOptions lo;
    // This anim decodes its frames from the file while it plays, so the GIF has to stay in place
    // until the destructor runs.
    lo.fromDisk = true;
    if (LoadAnimObject(vm, &disk, gif.c_str(), lo) != 0) return;
    ok = true;
  }
  ~Bench() {
    if (!gif.empty()) {
      unlink(gif.c_str());
      // rmdir removes only empty directories, so the file goes first. The directory is the part of
      // the name before the last slash.
      rmdir(gif.substr(0, gif.rfind('/')).c_str());
    }
    if (ok) CloseScreenConnections();
  }
};

Bench& TheBench() {
  // The first benchmark to ask starts the server, before its timed loop, and the later ones share
  // it until the program ends.
  static Bench bench;
  return bench;
}

void PlaySteps(benchmark::State& state, int anim) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError("no Xvfb or display");
  AnimNode* a = nullptr;
  // Anim 1 is the one held in memory, anim 2 the one read from disk.
  if (FindAnim(ObjectID{anim, nullptr}, &a, 0) != 0) return state.SkipWithError("no anim");
  AnimPlayRequest r;
  r.speed = kAnimFastSpeed;
  r.times = 0;
  ReadImageDisplayOptions(b.vm, 0, kWidth, kHeight, &r.options, &r.effect);
  AnimPlay* play = nullptr;
  // Starting and freeing the play lie outside the loop, so the time is that of the steps alone.
  if (StartAnimPlay(b.vm, a, r, &play) != 0) return state.SkipWithError("the play did not start");
  bool ended = false;
  for (auto _ : state) {
    if (StepAnimPlay(play, &ended) != 0) {
      state.SkipWithError("a step failed");
      // Leaves the loop but not the function, so the play is freed after a failed step as well.
      break;
    }
  }
  FreeAnimPlay(play);
}

void BM_PlayAnimFastStep(benchmark::State& state) { PlaySteps(state, 1); }
BENCHMARK(BM_PlayAnimFastStep)->Unit(benchmark::kMicrosecond);

void BM_PlayAnimDiskFastStep(benchmark::State& state) { PlaySteps(state, 2); }
BENCHMARK(BM_PlayAnimDiskFastStep)->Unit(benchmark::kMicrosecond);

// The anchor: the same frames, one after the other, drawn where the play
// draws them.
void BM_FrameBlitLoop(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError("no Xvfb or display");
  AnimNode* a = nullptr;
  if (FindAnim(ObjectID{1, nullptr}, &a, 0) != 0) return state.SkipWithError("no anim");
  DisplayOptions o;
  EffectOptions e;
  ReadImageDisplayOptions(b.vm, 0, kWidth, kHeight, &o, &e);
  int f = 0;
  for (auto _ : state) {
    LibraryImageShow show;
    show.type = OBJ_ANIM;
    show.image = LibraryImage{a->frames[f].bitmap, nullptr, nullptr, kWidth, kHeight};
    // ShowLibraryImage gets the options through writable pointers. Fresh copies make each frame
    // start from the same values, whatever a call may change in them.
    DisplayOptions plain = o;
    EffectOptions effect = e;
    if (ShowLibraryImage(b.vm, show, &plain, &effect) != 0) {
      state.SkipWithError("drawing failed");
      break;
    }
    // Wraps from frame 3 to frame 0, which keeps the index within the four bitmaps of the anim.
    f = (f + 1) % kFrames;
  }
}
BENCHMARK(BM_FrameBlitLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qz
