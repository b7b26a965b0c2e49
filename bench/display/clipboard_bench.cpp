// Clipboard reads on a private X server. A 10 MiB text offered by xclip is
// read through INCR by the clipboard layer and, as the anchor, by `xclip -o`
// from the same owner. A second pair measures the CPU a read spends while
// the owner stays silent, beside a plain kernel sleep of the same length.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_smoke.h"
#include "cpu_seconds.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x_errors.h"
#include "support/ref_tools.h"
#include "support/xbench_xvfb.h"

namespace qz {
namespace {

using qz::bench::ProcessCpuSeconds;

// The 10-MiB reads run two seconds and each wait ten times in a measuring
// run; the smoke run (bench_smoke.h) goes through each once, at the
// command line's minimum time.
const double kReadMinTime = qz::bench::SmokeRun() ? 0.001 : 2.0;
const int kWaits = qz::bench::SmokeRun() ? 1 : 10;

struct Bench {
  xbench::XvfbServer server;
  ::Display* dpy = nullptr;
  Window window = 0;
  ClipboardWindow cw;
  std::string data;
  bool ok = false;

  Bench() {
    if (!xbench::HaveXvfb() || !test::HaveTool("xclip")) return;
    InstallXErrorHandlers();
    if (!server.Start()) return;
    dpy = XOpenDisplay(server.name().c_str());
    if (!dpy) return;
    window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    ClipboardAttach(&cw, dpy, window, nullptr, NoEventMask);
    data.resize(10 * 1024 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    ok = true;
  }
  ~Bench() {
    if (dpy) XCloseDisplay(dpy);
  }
  // Makes xclip the owner of `data` (it serves from the background).
  void OfferFromXclip() {
    test::ToolRun how;
    how.input = data;
    how.collectOutput = false;
    test::RunToolWith(
        {"xclip", "-display", server.name(), "-selection", "clipboard", "-i", "-t", "UTF8_STRING"}, how);
    // xclip's background child takes the selection after its parent ends.
    Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    for (int i = 0; i < 500 && XGetSelectionOwner(dpy, clipboard) == None; ++i) usleep(2000);
  }
  std::size_t XclipRead() {
    // An owner that goes away in the middle of a transfer leaves `xclip -o`
    // waiting for ever: the limit turns that into a failed read.
    test::ToolRun how;
    how.limit = std::chrono::seconds(60);
    return test::RunToolWith(
               {"xclip", "-display", server.name(), "-selection", "clipboard", "-o", "-t", "UTF8_STRING"},
               how)
        .output.size();
  }
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_ClipboardRead10MiB(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) {
    state.SkipWithError("Xvfb or xclip missing");
    return;
  }
  b.OfferFromXclip();
  for (auto _ : state) {
    int kind = 0;
    std::vector<unsigned char> out;
    int rc = ReadClipboard(&b.cw, false, &kind, &out);
    if (rc != 0 || out.size() != b.data.size()) {
      std::fprintf(stderr, "read: code %d, %zu bytes\n", rc, out.size());
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.data.size()));
}
BENCHMARK(BM_ClipboardRead10MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kReadMinTime);

void BM_XclipRead10MiB_Anchor(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) {
    state.SkipWithError("Xvfb or xclip missing");
    return;
  }
  b.OfferFromXclip();
  for (auto _ : state) {
    if (b.XclipRead() != b.data.size()) {
      state.SkipWithError("xclip read failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.data.size()));
}
BENCHMARK(BM_XclipRead10MiB_Anchor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kReadMinTime);

// A read from an owner that never answers, 200 ms time-out: the CPU it
// spends per read is the figure (near zero when it sleeps in the kernel).
void BM_ClipboardSilentOwnerWait(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) {
    state.SkipWithError("Xvfb or xclip missing");
    return;
  }
  ::Display* other = XOpenDisplay(b.server.name().c_str());
  Window mute = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
  XSetSelectionOwner(other, XInternAtom(other, "CLIPBOARD", False), mute, CurrentTime);
  XSync(other, False);
  SetClipboardTimeout(200);
  double cpu = 0;
  for (auto _ : state) {
    double start = ProcessCpuSeconds();
    int kind = 0;
    std::vector<unsigned char> out;
    benchmark::DoNotOptimize(ReadClipboard(&b.cw, false, &kind, &out));
    cpu += ProcessCpuSeconds() - start;
  }
  state.counters["cpu_ms_per_wait"] = 1000.0 * cpu / static_cast<double>(state.iterations());
  SetClipboardTimeout(5000);
  XCloseDisplay(other);
}
BENCHMARK(BM_ClipboardSilentOwnerWait)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kWaits);

void BM_KernelSleep200ms_Anchor(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) {
    double start = ProcessCpuSeconds();
    poll(nullptr, 0, 200);
    cpu += ProcessCpuSeconds() - start;
  }
  state.counters["cpu_ms_per_wait"] = 1000.0 * cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KernelSleep200ms_Anchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kWaits);

}  // namespace
}  // namespace qz
