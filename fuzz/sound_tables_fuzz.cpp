// The option and data tables scripts hand the sound library: CreateSample,
// MixSample, InsertSample, PlaySample and CopySample read arguments and
// tables built from the input (fields of every name the commands read,
// numbers, texts, runs of values) and answer a value or an error code,
// never a crash. CreateMusic runs the stream's "FillMusicBuffer" handler,
// which makes FillMusicBuffer (and CloseMusic) calls from the input. The
// audio output opens no device: playing fails cleanly.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/memory.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "event/event.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"
#include "sound/alsa_api.h"
#include "sound/sound.h"

namespace {

using namespace qz;

// An output that refuses every device: the engine starts, nothing plays.
AlsaApi RefusingAlsa() {
  AlsaApi a{};
  a.open = [](snd_pcm_t**, const char*, snd_pcm_stream_t, int) { return -2; };
  a.close = [](snd_pcm_t*) { return 0; };
  a.prepare = [](snd_pcm_t*) { return 0; };
  a.writei = [](snd_pcm_t*, const void*, snd_pcm_uframes_t frames) {
    return static_cast<snd_pcm_sframes_t>(frames);
  };
  a.drop = [](snd_pcm_t*) { return 0; };
  a.resume = [](snd_pcm_t*) { return 0; };
  a.hwParamsMalloc = [](snd_pcm_hw_params_t**) { return -12; };
  a.hwParamsFree = [](snd_pcm_hw_params_t*) {};
  a.hwParamsAny = [](snd_pcm_t*, snd_pcm_hw_params_t*) { return 0; };
  a.hwParamsSetAccess = [](snd_pcm_t*, snd_pcm_hw_params_t*, snd_pcm_access_t) { return 0; };
  a.hwParamsSetFormat = [](snd_pcm_t*, snd_pcm_hw_params_t*, snd_pcm_format_t) { return 0; };
  a.hwParamsSetRateNear = [](snd_pcm_t*, snd_pcm_hw_params_t*, unsigned*, int*) { return 0; };
  a.hwParamsSetChannels = [](snd_pcm_t*, snd_pcm_hw_params_t*, unsigned) { return 0; };
  a.hwParamsSetBufferTimeNear = [](snd_pcm_t*, snd_pcm_hw_params_t*, unsigned*, int*) { return 0; };
  a.hwParamsGetBufferSize = [](const snd_pcm_hw_params_t*, snd_pcm_uframes_t*) { return 0; };
  a.hwParams = [](snd_pcm_t*, snd_pcm_hw_params_t*) { return 0; };
  return a;
}

VmState* Setup() {
  static const AlsaApi api = RefusingAlsa();
  SetAlsaApiOverride(&api);
  VmState* vm = VmOpen();
  InstallRuntimeHost();
  InitEventQueue();
  if (OpenLibrary(vm, kSoundLibrary) != 0 || OpenLibrary(vm, kEventLibrary) != 0) std::abort();
  return vm;
}

struct Input {
  const std::uint8_t* p;
  const std::uint8_t* end;
  bool Empty() const { return p >= end; }
  std::uint8_t Byte() { return p < end ? *p++ : 0; }
  std::int16_t Short() {
    const int lo = Byte();
    return static_cast<std::int16_t>(lo | (Byte() << 8));
  }
};

// A number: a small one, or one of the values at the edges. Sizes at or
// under the 2^31-byte limit of a sample are legal and take their time
// (MixSample of 2^31 frames is a minute): the edge just above it is taken.
double Number(Input& in) {
  static const double kEdges[] = {-1,
                                  0,
                                  1,
                                  255,
                                  256,
                                  44100,
                                  2147483649.0,
                                  -2147483649.0,
                                  4294967296.0,
                                  1e300,
                                  -1e300,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  0.5,
                                  -80000,
                                  -90000,
                                  -100000};
  const std::uint8_t kind = in.Byte();
  if (kind < 0xC0) return in.Short();
  return kEdges[kind % (sizeof kEdges / sizeof kEdges[0])];
}

const char* const kKeys[] = {"source",  "id",    "offset",  "swap",      "time",   "times",  "volume",
                             "panning", "pitch", "channel", "threshold", "length", "loop",   "scale",
                             "start",   "end",   "free",    "data",      "loader", "adapter"};
const char* const kTexts[] = {"pcm", "memory", "file", "50%", "", "x", "inbuilt"};

void PushValue(VmState* vm, Input& in, int depth) {
  const std::uint8_t kind = in.Byte() % 5;
  if (kind == 0) {
    VmPushString(vm, kTexts[in.Byte() % (sizeof kTexts / sizeof kTexts[0])]);
  } else if (kind == 1 && depth < 2) {
    VmNewTable(vm);
    const int n = in.Byte() % 24;
    for (int i = 0; i < n && !in.Empty(); ++i) {
      PushValue(vm, in, depth + 1);
      VmRawSetI(vm, -2, i);
    }
  } else if (kind == 2) {
    VmPushNil(vm);
  } else {
    VmPushNumber(vm, Number(in));
  }
}

// A table of fields and indexed values read from the input.
void PushTable(VmState* vm, Input& in) {
  VmNewTable(vm);
  const int n = in.Byte() % 12;
  for (int i = 0; i < n && !in.Empty(); ++i) {
    const std::uint8_t key = in.Byte();
    if (key & 0x80) {
      PushValue(vm, in, 0);
      VmRawSetI(vm, -2, key & 0x1F);
    } else {
      VmPushString(vm, kKeys[key % (sizeof kKeys / sizeof kKeys[0])]);
      PushValue(vm, in, 0);
      VmRawSet(vm, -3);
    }
  }
}

// The input the stream handler reads its calls from while a run lasts.
Input* g_input = nullptr;

// The "FillMusicBuffer" handler: up to five calls of FillMusicBuffer (or a
// CloseMusic) on the stream that asks, modes and tables from the input.
int FillHandler(VmState* vm) {
  Input* in = g_input;
  if (!in || VmType(vm, 1) != VM_TTABLE) return 0;
  VmPushString(vm, "id");
  VmGetTable(vm, 1);
  const int id = VmGetTop(vm);
  static const char* const kModes[] = {"pcm", "sample", "mute", "end", "noise", "close"};
  const int calls = in->Byte() % 6;
  for (int i = 0; i < calls && !in->Empty(); ++i) {
    const char* mode = kModes[in->Byte() % (sizeof kModes / sizeof kModes[0])];
    const bool close = std::strcmp(mode, "close") == 0;
    VmPushString(vm, close ? "closemusic" : "fillmusicbuffer");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmPushValue(vm, id);
    int args = 1;
    if (!close) {
      VmPushString(vm, mode);
      VmPushNumber(vm, in->Byte() & 1 ? in->Byte() % 16 : Number(*in));
      args = 3;
      if (in->Byte() % 4 != 0) {
        PushTable(vm, *in);
        ++args;
      }
    }
    VmPCall(vm, args, 0, 0);
    VmSetTop(vm, id);
  }
  return 0;
}

void InstallFillHandler(VmState* vm) {
  VmPushString(vm, "installeventhandler");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmNewTable(vm);
  VmPushString(vm, "fillmusicbuffer");
  VmPushCClosure(vm, FillHandler, 0);
  VmRawSet(vm, -3);
  if (VmPCall(vm, 1, 0, 0) != 0) std::abort();
}

void AddSample(VmState* vm, int number, std::int64_t frames, int format) {
  const std::int64_t bytes = frames * FormatBytesPerFrame(format);
  auto* data = static_cast<unsigned char*>(MemAlloc(static_cast<std::size_t>(bytes), 0));
  for (std::int64_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i * 29);
  SampleNode* made = nullptr;
  InstallSample(vm, {number, nullptr}, StoreSamplePCM(data, frames, format, 8000), &made);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static VmState* vm = [] {
    VmState* v = Setup();
    InstallFillHandler(v);
    return v;
  }();
  AddSample(vm, 1, 16, SOUNDFMT_S16_STEREO);
  AddSample(vm, 2, 10, SOUNDFMT_S8_MONO);
  Input in{data, data + size};
  g_input = &in;
  static const char* const kCommands[] = {"createsample", "mixsample",  "insertsample",
                                          "playsample",   "copysample", "getsampledata",
                                          "setpanning",   "setvolume",  "createmusic"};
  while (!in.Empty()) {
    VmSetTop(vm, 0);
    VmPushString(vm, kCommands[in.Byte() % (sizeof kCommands / sizeof kCommands[0])]);
    VmGetTable(vm, VM_GLOBALSINDEX);
    const int args = in.Byte() % 10;
    for (int i = 0; i < args; ++i) {
      const std::uint8_t kind = in.Byte() % 4;
      if (kind == 0) {
        PushTable(vm, in);
      } else if (kind == 1) {
        VmPushNumber(vm, 1 + in.Byte() % 3);  // one of the samples, or none
      } else if (kind == 2) {
        VmPushNil(vm);
      } else {
        VmPushNumber(vm, Number(in));
      }
    }
    VmPCall(vm, args, 0, 0);
  }
  VmSetTop(vm, 0);
  g_input = nullptr;
  // Every sample and music made goes, so that runs do not add up.
  while (*MusicListHead()) CloseMusic(vm, reinterpret_cast<MusicNode*>(*MusicListHead()));
  while (*SampleListHead()) FreeSample(vm, reinterpret_cast<SampleNode*>(*SampleListHead()));
  return 0;
}
