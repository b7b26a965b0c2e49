// The set-up of a picture switch at 1920 x 1080 on a window display of a
// private Xvfb server: everything DisplayTransitionFX does before its first
// frame (the old screen kept, the display switched to the new picture, the
// new image taken, the old screen put back) and the end of a transition cut
// short before it drew a frame (the new picture put whole). Its anchor is
// BM_MemcpyFrame/1920/1080 of the same program; the goal is at most six
// frame copies.
#include <benchmark/benchmark.h>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "display/display.h"
#include "display/display_object.h"
#include "event/event.h"
#include "graphics/bgpic.h"
#include "graphics/graphics.h"
#include "support/xbench_display.h"
#include "support/xbench_xvfb.h"
#include "transitions/transitionfx.h"

namespace qz {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;

int NoWait(VmState*, Display*) { return 0; }
// Ends the transition at its first event pass, before any frame.
int StopAtOnce(VmState*) { return ERR_USERABORT; }
void NoRefresh(Bitmap*, int32_t, int32_t, Display*, int32_t, int32_t) {}
void NoRecompose(VmState*, Display*, int32_t, int32_t, int32_t, int32_t) {}

struct Bench {
  xbench::XvfbServer server;
  xbench::WindowDisplay window;
  bool ok = false;
  Bench() {
    if (!xbench::OpenWindowDisplay(
            server, kWidth, kHeight,
            {&kEventLibrary, &kDisplayLibrary, &kGraphicsLibrary, &kBGPicLibrary, &kTransitionFxLibrary},
            &window))
      return;
    for (int id : {1, 2}) {
      ObjectID picture{id, nullptr};
      if (CreateBlankBGPic(&picture, kWidth, kHeight, id == 1 ? 0x336699u : 0x996633u, nullptr) != 0) return;
    }
    ok = true;
  }
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_PictureSwitchSetUp(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError("no Xvfb or display");
  FxServices services;
  services.waitFrame = NoWait;
  services.eventPass = StopAtOnce;
  services.refresh = NoRefresh;
  services.recompose = NoRecompose;
  SetFxServices(&services);
  int id = 1;
  for (auto _ : state) {
    id = 3 - id;
    FxRequest r;
    r.state = b.window.vm;
    r.kind = OBJ_BGPIC;
    r.id = ObjectID{id, nullptr};
    r.effect = 0;
    if (RunTransition(r, nullptr) != ERR_USERABORT) {
      SetFxServices(nullptr);
      return state.SkipWithError("the transition did not stop at its first event pass");
    }
  }
  const BGPicNode* shown = b.window.display->bgpic;
  SetFxServices(nullptr);
  if (shown == nullptr || shown->head.idNumber != id) state.SkipWithError("the picture was not switched");
}
BENCHMARK(BM_PictureSwitchSetUp)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
