// Display costs on a private X server, each beside its anchor:
//  - create, open, close and free a display against a bare
//    XCreateWindow / XMapWindow / XDestroyWindow loop that stores the same
//    window icon;
//  - an XTEST key to its "OnKeyDown" callback against an XSync round trip.
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "display/display_object.h"
#include "event/event.h"
#include "event/event_loop.h"
#include "engine/vm.h"
#include "platform/linux/wakeup.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/screen_connection.h"
#include "display/x11/x11_window.h"
#include "display/x11/x11_window_record.h"
#include "platform/x11/x_errors.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"
#include "support/xbench_xvfb.h"

namespace qz {
namespace {

struct Bench {
  xbench::XvfbServer server;
  std::unique_ptr<xbench::XClient> client;
  VmState* vm = nullptr;
  bool ok = false;
  Bench() {
    if (!xbench::HaveXvfb() || !server.Start()) return;
    setenv("DISPLAY", server.name().c_str(), 1);
    BindOptionalLibraries(nullptr, nullptr);
    InstallXErrorHandlers();
    g_platform.noPointerWatch = true;
    CreateWakeupPipe(nullptr, nullptr);
    client = std::make_unique<xbench::XClient>(server.name());
    vm = VmOpen();
    InstallRuntimeHost();
    InitEventQueue();
    // The event loop finds the displays' input pump through the display
    // library's descriptor, as in the player.
    static const LibraryModule* const kModules[] = {&kEventLibrary, &kDisplayLibrary};
    InstallLibraries(kModules);
    OpenLibrary(vm, kEventLibrary);
    OpenLibrary(vm, kDisplayLibrary);
    ok = true;
  }
  // The displays' connection is closed while its server still runs: closing
  // it after the server stopped is a broken connection.
  ~Bench() {
    if (ok) CloseScreenConnections();
  }
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_DisplayCreateOpenCloseFree(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError("no Xvfb");
  for (auto _ : state) {
    Display* d = NewDisplayRecord();
    d->width = 320;
    d->height = 200;
    AddDisplay(d, ObjectID{7, nullptr});
    if (OpenDisplayWindow(b.vm, d, false)) return state.SkipWithError("open failed");
    CloseDisplayWindow(b.vm, d);
    FreeDisplayObject(b.vm, d);
    XSync(FirstScreenConnection()->display, True);
  }
}
BENCHMARK(BM_DisplayCreateOpenCloseFree)->Unit(benchmark::kMicrosecond);

// The anchor: the same window life on a bare connection, mapped and waited
// for like the display's window, storing the window icon every display
// window carries (69706 words), whose transfer and storage in the server is
// most of a display window's cycle: without it the work is not the same.
void BM_BareXWindowCycleWithIcon(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError("no Xvfb");
  ::Display* dpy = XOpenDisplay(b.server.name().c_str());
  Window root = DefaultRootWindow(dpy);
  Atom iconAtom = XInternAtom(dpy, "_NET_WM_ICON", False);
  const std::vector<unsigned long>& words = WindowIconArray();
  for (auto _ : state) {
    XSetWindowAttributes a{};
    a.event_mask = StructureNotifyMask;
    Window w = XCreateWindow(dpy, root, 10, 10, 320, 200, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWEventMask, &a);
    XChangeProperty(dpy, w, iconAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(words.data()), static_cast<int>(words.size()));
    XMapWindow(dpy, w);
    XEvent e;
    do {
      XNextEvent(dpy, &e);
    } while (e.type != MapNotify);
    XDestroyWindow(dpy, w);
    XSync(dpy, True);
  }
  XCloseDisplay(dpy);
}
BENCHMARK(BM_BareXWindowCycleWithIcon)->Unit(benchmark::kMicrosecond);

std::atomic<int> g_keyDowns{0};
int OnKeyDown(VmState*) {
  g_keyDowns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Bounds the wait for each round's key-down: when no round ends for
// kKeyWaitLimit, the guard's thread hands the script thread a call (as a
// plug-in's thread would) whose error ends the wait, and the benchmark fails
// with a message instead of hanging. It looks once per limit, so the rounds
// it guards pay nothing.
constexpr auto kKeyWaitLimit = std::chrono::seconds(5);
constexpr int kKeyLost = ERR_USERABORT;

class KeyWaitGuard {
 public:
  KeyWaitGuard() : thread_([this] { Watch(); }) {}
  ~KeyWaitGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  KeyWaitGuard(const KeyWaitGuard&) = delete;
  KeyWaitGuard& operator=(const KeyWaitGuard&) = delete;
  bool fired() const { return fired_.load(); }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    int seen = g_keyDowns.load(std::memory_order_relaxed);
    while (!wake_.wait_for(lock, kKeyWaitLimit, [this] { return stop_; })) {
      const int now = g_keyDowns.load(std::memory_order_relaxed);
      if (now != seen) {
        seen = now;
        continue;
      }
      fired_.store(true);
      lock.unlock();  // the post writes to the wake-up pipe
      PostCall call{[](VmState*, void*) { return kKeyLost; }, nullptr};
      HostPostEvent(nullptr, QZ_POSTEVENT_CALL, &call);
      return;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

void BM_XTestKeyToOnKeyDown(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError("no Xvfb");
  ::Display* dpy = b.client->get();
  const KeyCode key = XKeysymToKeycode(dpy, XK_a);
  if (key == 0) return state.SkipWithError("the server's keyboard has no key for 'a'");
  Display* d = NewDisplayRecord();
  // The window is on this benchmark's server, where the keys are sent,
  // whichever server the process reached first.
  std::snprintf(d->xserver, sizeof d->xserver, "%s", b.server.name().c_str());
  AddDisplay(d, ObjectID{8, nullptr});
  if (OpenDisplayWindow(b.vm, d, true)) return state.SkipWithError("open failed");
  SelectDisplayObject(d, true);
  // The open's last requests (the focus, the window's key events) are
  // sent, not yet taken: the keys go on another connection, which the
  // server may serve first, and a key it takes before them goes elsewhere.
  XSync(WindowOf(d)->dpy, False);
  VmPushCClosure(b.vm, OnKeyDown, 0);
  d->input.handlers[DH_ONKEYDOWN].function = VmRef(b.vm, VM_REGISTRYINDEX);
  {
    KeyWaitGuard guard;
    for (auto _ : state) {
      int before = g_keyDowns.load(std::memory_order_relaxed);
      XTestFakeKeyEvent(dpy, key, True, CurrentTime);
      XTestFakeKeyEvent(dpy, key, False, CurrentTime);
      XFlush(dpy);
      int err = 0;
      while (err == 0 && g_keyDowns.load(std::memory_order_relaxed) == before) {
        DispatchRecord r{};
        err = RunDispatchStep(b.vm, true, &r);
      }
      if (err != 0) {
        state.SkipWithError(guard.fired() ? "no key-down within 5 s of its key: the key was lost"
                                          : "dispatch failed");
        break;
      }
      // Serve the release too, so every round starts with an empty queue.
      DispatchRecord r{};
      RunDispatchStep(b.vm, false, &r);
    }
  }
  d->input.handlers[DH_ONKEYDOWN].function = -1;
  FreeEvents(b.vm, -1, 1);
  Display* other = NewDisplayRecord();
  AddDisplay(other, ObjectID{9, nullptr});
  SelectDisplayObject(other, true);
  FreeDisplayObject(b.vm, d);
}
BENCHMARK(BM_XTestKeyToOnKeyDown)->Unit(benchmark::kMicrosecond);

void BM_XSyncRoundTrip(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError("no Xvfb");
  for (auto _ : state) XSync(b.client->get(), False);
}
BENCHMARK(BM_XSyncRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qz
