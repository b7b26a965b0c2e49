// The cost of a display satellite on every refresh: BlitToDisplay of a 16x16
// and of a full 640x480 rectangle with one do-nothing satellite attached,
// beside the same blit without satellites. Two window sides: the built-in
// XPutImage to a window on a private Xvfb server (what a refresh costs in
// practice), and a display adapter whose BltBitMap does nothing (the walk's
// own overhead, undiluted).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <memory>

#include "display/display.h"
#include "display/display_adapter.h"
#include "display/display_refresh.h"
#include "display/display_satellites.h"
#include "platform/x11/x11_window.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "support/xbench_xvfb.h"

namespace {

using namespace qz;

int Nothing(QzDisplaySatellite*, int32_t, void* message, void*) {
    benchmark::DoNotOptimize(message);
    return 0;
}

int NoBlit(void*, void*, const QzAdapterBlit* blit, uint32_t, intptr_t) {
    benchmark::DoNotOptimize(blit);
    return 0;
}

constexpr int kWidth = 640, kHeight = 480;

struct WindowScene {
    xbench::XvfbServer server;
    std::unique_ptr<xbench::XClient> client;
    DisplayWindow window{};
    std::unique_ptr<qz::Display> display = std::make_unique<qz::Display>();
    DisplaySatellite satellite{};
    Bitmap* frame = nullptr;
    bool ok = false;

    WindowScene() {
        xbench::XvfbServer::Options o;
        o.width = 1024;
        o.height = 768;
        o.depth = 24;
        if (!xbench::HaveXvfb() || !server.Start(o)) return;
        client = std::make_unique<xbench::XClient>(server.name());
        if (!*client) return;
        ::Display* dpy = client->get();
        const int screen = DefaultScreen(dpy);
        window.dpy = dpy;
        window.visual = DefaultVisual(dpy, screen);
        window.depth = DefaultDepth(dpy, screen);
        window.window = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, kWidth, kHeight, 0, 0, 0);
        window.gc = XCreateGC(dpy, window.window, 0, nullptr);
        XMapWindow(dpy, window.window);
        XSync(dpy, False);
        display->width = kWidth;
        display->height = kHeight;
        display->state = DISPSTATE_OPEN;
        display->visibility = 1;
        display->window = &window;
        SetGlobalPixelFormat(PIXFMT_BGRA32);
        frame = BitmapNew(kWidth, kHeight, 0, nullptr);
        if (frame != nullptr) BitmapFillRect(frame, 0, 0, kWidth, kHeight, 0x336699);
        satellite.callback = Nothing;
        satellite.enabled = 1;
        satellite.display = display.get();
        ok = frame != nullptr;
    }
    ~WindowScene() {
        if (frame != nullptr) BitmapFree(frame);
        if (window.gc != nullptr) XFreeGC(window.dpy, window.gc);
    }
};

// range(0): the rectangle's side (16 or 640 for the whole 640x480 picture);
// range(1): satellites attached (0 or 1).
void BM_SatelliteBlitToWindow(benchmark::State& state) {
    WindowScene scene;
    if (!scene.ok) {
        state.SkipWithError("no Xvfb");
        return;
    }
    const int w = state.range(0) == 16 ? 16 : kWidth, h = state.range(0) == 16 ? 16 : kHeight;
    scene.display->satellites = state.range(1) != 0 ? &scene.satellite : nullptr;
    for (auto _ : state) {
        BlitToDisplay(scene.frame, 0, 0, scene.display.get(), 0, 0, w, h, 0, 0, 0, nullptr, nullptr);
        XSync(scene.window.dpy, False);
    }
    scene.display->satellites = nullptr;
    state.SetLabel(state.range(1) != 0 ? "one satellite" : "no satellites");
}
BENCHMARK(BM_SatelliteBlitToWindow)
    ->ArgsProduct({{16, 640}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_SatelliteBlitToAdapter(benchmark::State& state) {
    QzDisplayAdapter adapter{};
    adapter.ops.BltBitMap = NoBlit;
    QzDisplayAdapter* previous = GetDisplayAdapter();
    SetGlobalPixelFormat(PIXFMT_BGRA32);
    Bitmap* frame = BitmapNew(kWidth, kHeight, 0, nullptr);
    int handle = 0;
    auto display = std::make_unique<qz::Display>();
    display->width = kWidth;
    display->height = kHeight;
    display->state = DISPSTATE_OPEN;
    display->window = &handle;
    DisplaySatellite satellite{};
    satellite.callback = Nothing;
    satellite.enabled = 1;
    satellite.display = display.get();
    display->satellites = state.range(1) != 0 ? &satellite : nullptr;
    const int w = state.range(0) == 16 ? 16 : kWidth, h = state.range(0) == 16 ? 16 : kHeight;
    StoreDisplayAdapter(&adapter);
    for (auto _ : state) BlitToDisplay(frame, 0, 0, display.get(), 0, 0, w, h, 0, 0, 0, nullptr, nullptr);
    StoreDisplayAdapter(previous);
    display->satellites = nullptr;
    BitmapFree(frame);
    state.SetLabel(state.range(1) != 0 ? "one satellite" : "no satellites");
}
BENCHMARK(BM_SatelliteBlitToAdapter)->ArgsProduct({{16, 640}, {0, 1}});

}  // namespace
