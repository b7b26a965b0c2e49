// Loading and unloading one plug-in (dlopen, the entry points, InitPlugin,
// the name and version checks, the image capability's five symbols and its
// loader list) beside dlopen and dlclose of an empty shared object.
#include "app/plugin_host.h"
#include "plugins/plugins.h"

#include "support/plugin_kit.h"
#include "support/temp_files.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

const qz::testsupport::TempDir& Folder() {
  static qz::testsupport::TempDir dir("qz_plugin_bench");
  return dir;
}

void BM_DlopenEmptyObject(benchmark::State& state) {
  std::string path = qz::testsupport::BuiltTestPlugin("empty_object");
  for (auto _ : state) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY);
    if (handle == nullptr) {
      state.SkipWithError("dlopen failed");
      break;
    }
    benchmark::DoNotOptimize(::dlsym(handle, "EmptyObjectMarker"));
    ::dlclose(handle);
  }
}
BENCHMARK(BM_DlopenEmptyObject);

void BM_LoadPlugin(benchmark::State& state) {
  std::string path = Folder() / "bench.qzp";
  qz::InstallPluginHost();
  if (!qz::testsupport::InstallTestPlugin("probe", path, "name bench\ncaps 4\nnolog 1\n")) {
    state.SkipWithError("install failed");
    return;
  }
  for (auto _ : state) {
    std::uint32_t caps = 0;
    QzPluginRecord* record = nullptr;
    if (qz::LoadPluginLibrary(path.c_str(), &caps, &record) != 0) {
      state.SkipWithError("load failed");
      break;
    }
    qz::UnloadPlugin(record);
  }
}
BENCHMARK(BM_LoadPlugin);

}  // namespace
