// The "sound" library's command handlers: each reads its arguments into
// plain values, calls the library (sound.h) and pushes the results. The
// tables of values scripts hand in (PCM data, play and mix options) are
// read here. Its command and constant tables, event sources and descriptor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "event/event.h"
#include "libs/dos/dos.h"
#include "libs/memblock/memblock.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_kind.h"
#include "runtime/object_registry.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "sound/audio_engine.h"
#include "sound/sound_state.h"

namespace qz {

namespace {

// Turns script calls into calls on the sound library. A handler checks its argument count, reads
// the VM stack into plain values, calls the library and returns an error code or the number of
// results it pushed. Commands that make an object finish through Created, which hands back the new
// ID only if the script passed nil in its place. The command table binds script names to handlers,
// and the module descriptor at the end passes it to the runtime. OpenSoundLibrary must run first:
// it resets the state shared through SoundLib() and installs the hooks that FreeSoundObjects later
// removes.
int Created(VmState* state, int index, const ObjectHeader* header) {
  if (header == nullptr || VmType(state, index) != VM_TNIL) return 0;
  return PushObjectID(state, ObjectIdOf(header));
}

// The stack height is compared first, so a missing argument is not looked at. An explicit nil
// counts as absent, which lets a script skip an optional argument and still pass a later one.
bool HasArg(VmState* state, int index) {
  return VmGetTop(state) >= index && VmType(state, index) != VM_TNIL && VmType(state, index) != VM_TNONE;
}

// A volume: a number, or a percentage of 64.
int VolumeArg(VmState* state, int index) {
  int fraction = 0;
  double v = GetNumberOrPercent(state, index, 64, false, &fraction);
  // A percentage arrives as a fraction and is scaled to the 0..64 range: 50% is 0.5 and becomes
  // 32. Nothing is clamped here, unlike the "volume" field of the option tables.
  if (fraction) v *= 64;
  return VmNumberToSigned(v);
}

// Casting a double outside the integer's range is undefined in C++, so such values saturate at the
// limits instead. NaN, the one value unequal to itself, becomes 0. Other values lose their
// fraction towards zero: -2.9 gives -2.
std::int64_t ToInt64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// A file name from the script. A ":::memory" name is a descriptor that only
// the player's own code builds (a pointer follows the text): from a script
// it would point anywhere.
const char* ScriptFileArg(VmState* state, int index, int* err) {
  // The name is returned even when *err is set, so a caller has to test the error before it uses
  // the name.
  const char* file = GetFileNameArg(state, index, 0, nullptr);
  *err = CheckScriptFileName(file);
  return file;
}

// The optional "loader" and "adapter" of a table at `index`.
struct LoaderOptions {
  // The strings are copies, so they stay valid whatever happens to the VM stack. The flags keep an
  // absent field apart from an empty one.
  std::string loader, adapter;
  bool hasLoader = false, hasAdapter = false;
};
LoaderOptions LoaderArg(VmState* state, int index) {
  LoaderOptions o;
  if (!HasArg(state, index)) return o;
  VmCheckTable(state, index);
  if (auto v = GetTableFieldString(state, index, "loader")) o.loader = *v, o.hasLoader = true;
  if (auto v = GetTableFieldString(state, index, "adapter")) o.adapter = *v, o.hasAdapter = true;
  return o;
}
// Null says that the option was not given. Otherwise the pointer belongs to `o`, which must
// outlive the call that receives it.
const char* Loader(const LoaderOptions& o) { return o.hasLoader ? o.loader.c_str() : nullptr; }
const char* Adapter(const LoaderOptions& o) { return o.hasAdapter ? o.adapter.c_str() : nullptr; }

// Reads entry i of the table at `table` as a number: 0, or ERR_NUMEXPECTED.
inline int TableNumber(VmState* state, int table, int i, double* out) {
  // The entry is pushed here and dropped again at the end on every path, so the stack height is
  // unchanged after success and failure alike. ReadPcmValues relies on this when it calls in a
  // loop.
  VmRawGetI(state, table, i);
  int code = 0;
  if (VmType(state, -1) == VM_TNUMBER) {
    *out = VmToNumber(state, -1);
  } else if (VmType(state, -1) == VM_TNIL) {
    // Nil is refused without an attempt to convert it, and *out keeps its old value.
    code = ERR_NUMEXPECTED;
  } else {
    *out = VmTryNumber(state, -1, &code);
    // Whatever code the conversion reports, the caller sees ERR_NUMEXPECTED.
    if (code) code = ERR_NUMEXPECTED;
  }
  VmSetTop(state, -2);
  return code;
}

}  // namespace

// Probes only the last entry needed. Tables are read from index 0, so 4 values need an entry 3. A
// gap further down is not noticed here but when ReadPcmValues reaches it. A count of 0 passes, and
// one beyond the int range fails because entries are indexed by int.
int CheckPcmTableLength(VmState* state, int table, std::int64_t count) {
  if (count > 0x7FFFFFFF) return ERR_NUMEXPECTED;
  double v = 0;
  return count > 0 ? TableNumber(state, table, static_cast<int>(count - 1), &v) : 0;
}

// Needs room in `out` for `count` bytes at 8 bits and twice that at 16. `count` is in values, not
// frames, so stereo data passes frames times 2. On an error the values before the bad entry have
// already been written.
int ReadPcmValues(VmState* state, int table, std::int64_t count, int bits, bool rangeCheck,
                  unsigned char* out) {
  // The last entry first: a short table fails before the work is done.
  if (int err = CheckPcmTableLength(state, table, count)) return err;
  double v = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    if (int err = TableNumber(state, table, static_cast<int>(i), &v)) return err;
    const std::int64_t n = ToInt64(v);
    if (bits == 8) {
      if (rangeCheck && (n < -128 || n > 127)) return ERR_SMPRANGE;
      // Negative values are stored in two's complement: -1 becomes 0xFF. Without the range check
      // the higher bits are dropped, so 300 would become 44.
      out[i] = static_cast<unsigned char>(n & 0xFF);
    } else {
      if (rangeCheck && (n < -32768 || n > 32767)) return ERR_SMPRANGE;
      // The low byte goes first, whatever the byte order of the machine: 300 is 0x012C and is
      // stored as 0x2C, 0x01.
      out[2 * i] = static_cast<unsigned char>(n & 0xFF);
      out[2 * i + 1] = static_cast<unsigned char>((n >> 8) & 0xFF);
    }
  }
  return 0;
}

namespace {

// The options of FetchSampleFrames in a table.
FetchOptions FetchOptionsArg(VmState* state, int table, bool* freeSource) {
  // A field the table lacks keeps the default of FetchOptions: looping on, offset and start 0, and
  // end 0 for the sample's own end. "free" is no fetch option, so it comes back separately, and a
  // caller that passes null does not read it.
  FetchOptions o;
  if (auto v = GetTableFieldFlag(state, table, "loop")) o.loop = *v;
  if (auto v = GetTableFieldDouble(state, table, "offset")) o.offset = ToInt64(*v);
  if (auto v = GetTableFieldDouble(state, table, "start")) o.start = ToInt64(*v);
  if (auto v = GetTableFieldDouble(state, table, "end")) o.end = ToInt64(*v);
  if (freeSource) *freeSource = GetTableFieldFlag(state, table, "free").value_or(false);
  return o;
}

// ---- samples ---------------------------------------------------------------------

int CmdLoadSample(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  int nameErr = 0;
  const char* file = ScriptFileArg(state, 2, &nameErr);
  if (nameErr) return nameErr;
  LoaderOptions o = LoaderArg(state, 3);
  SampleNode* sample = nullptr;
  if (int err = LoadSample(state, id, file, Loader(o), Adapter(o), &sample)) return err;
  // Success without a sample means that nothing was made, so there is no header to take an ID
  // from.
  return sample ? Created(state, 1, &sample->header) : 0;
}

// CreateSample's "memory" source: its block and offset, checked against
// the block's size when it has one.
int MemorySource(VmState* state, std::int64_t bytes, MemBlock** block, std::int64_t* offset) {
  auto id = GetTableFieldID(state, 2, "id");
  if (!id) return ERR_WRONGUSAGE;
  if (int err = FindMemBlock(*id, block)) return err;
  *offset = ToInt64(GetTableFieldDouble(state, 2, "offset").value_or(0));
  if (*offset < 0) return ERR_WRONGUSAGE;
  const std::int64_t size = MemBlockSize(*block);
  // The offset is compared first, so the subtraction cannot go below zero, and no sum is formed
  // that could overflow. With a block of 100 bytes and an offset of 60, 40 bytes fit and 41 give
  // ERR_MEMRANGE.
  if (size != 0 && (*offset > size || bytes > size - *offset)) return ERR_MEMRANGE;
  return 0;
}

// Runs the same test as the later read and drops the block and offset. CmdCreateSample uses it to
// refuse a bad source before it allocates; ReadRawSource then looks the block up again.
int CheckMemorySource(VmState* state, std::int64_t bytes) {
  MemBlock* block = nullptr;
  std::int64_t offset = 0;
  return MemorySource(state, bytes, &block, &offset);
}

// The data of CreateSample's "file" and "memory" sources.
int ReadRawSource(VmState* state, bool fromFile, std::int64_t bytes, unsigned char* out) {
  auto id = GetTableFieldID(state, 2, "id");
  if (!id) return ERR_WRONGUSAGE;
  if (fromFile) {
    DosFile* file = nullptr;
    if (int err = FindFile(*id, &file)) return err;
    if (!DosFileCanRead(file)) return ERR_WRITEONLY;
    // A short read is an error: the sample is made with the full frame count, so each of its bytes
    // has to come from the file.
    return VfsRead(DosFileHandle(file), out, bytes) == bytes ? 0 : ERR_READ;
  }
  MemBlock* block = nullptr;
  std::int64_t offset = 0;
  if (int err = MemorySource(state, bytes, &block, &offset)) return err;
  std::memcpy(out, MemBlockData(block) + offset, static_cast<std::size_t>(bytes));
  return 0;
}

// Validates the plain arguments first, then the size of the source, and only then allocates and
// reads. "pcm" takes its values from the table itself, while "file" and "memory" copy raw bytes
// from the object named by its "id" field.
int CmdCreateSample(VmState* state) {
  CheckArgCount(state, 3, 5, 0, 0);
  // Unlike the commands that only use existing samples, this one starts the engine if need be, and
  // does nothing when that fails.
  if (!EnsureAudio()) return 0;
  ObjectID id = NewIdArg(state, 1);
  VmCheckTable(state, 2);
  const int rate = VmCheckSignedInt(state, 3);
  const int format = VmOptSignedInt(state, 4, MONO8);
  std::int64_t frames = ToInt64(VmOptNumber(state, 5, 0));
  const int code = FormatCodeOfConstant(format);
  if (code < 0 || frames < 0) return ERR_WRONGUSAGE;
  if (rate < 256) return ERR_LOWFREQ;
  const int channels = FormatChannels(code);
  const std::string source = GetTableFieldString(state, 2, "source").value_or("pcm");
  const bool pcm = strcasecmp(source.c_str(), "pcm") == 0;
  const bool file = strcasecmp(source.c_str(), "file") == 0;
  const bool memory = strcasecmp(source.c_str(), "memory") == 0;
  if (!pcm && !file && !memory) return ERR_WRONGUSAGE;
  // Without a frame count the entries are counted from index 0 up to the first nil. The count must
  // fill whole frames: 6 values in a stereo format are 3 frames, while 7 are refused.
  if (pcm && frames == 0) {
    std::int64_t count = 0;
    for (;; ++count) {
      VmRawGetI(state, 2, static_cast<int>(count));
      const bool nil = VmType(state, -1) == VM_TNIL;
      VmSetTop(state, -2);
      // The second test keeps the index within the int range.
      if (nil || count == 0x7FFFFFFF) break;
    }
    if (count == 0 || count % channels != 0) return ERR_WRONGUSAGE;
    frames = count / channels;
  }
  // Raw sources have no end marker to count up to, so they need an explicit frame count.
  if (!pcm && frames == 0) return ERR_WRONGUSAGE;
  std::int64_t bytes = 0;
  // From here on the frame count is known to fit an allocation: 1000 frames of STEREO16 take 4000
  // bytes.
  if (int err = FrameBytes(frames, code, &bytes)) return err;
  // What can be checked without the data is checked before the memory is
  // taken: a short table or a block too small for the frames.
  if (pcm) {
    if (int err = CheckPcmTableLength(state, 2, frames * channels)) return err;
  } else if (memory) {
    if (int err = CheckMemorySource(state, bytes)) return err;
  }
  // The smart pointer frees the block on each early return below, until release() gives it away.
  MemPtr<unsigned char[]> data = MemAllocPtr<unsigned char[]>(static_cast<std::size_t>(bytes), 0);
  if (!data) return ERR_MEM;
  if (pcm) {
    if (int err = ReadPcmValues(state, 2, frames * channels, FormatBits(code), true, data.get())) return err;
  } else {
    if (int err = ReadRawSource(state, file, bytes, data.get())) return err;
    // Swapping applies to raw 16-bit data only, since ReadPcmValues already writes the low byte
    // first. It has to come before StoreSamplePCM, which expects little-endian values.
    if (FormatBits(code) == 16 && GetTableFieldFlag(state, 2, "swap").value_or(false)) {
      for (std::int64_t i = 0; i + 1 < bytes; i += 2) std::swap(data[i], data[i + 1]);
    }
  }
  SampleNode* sample = nullptr;
  // Ownership leaves this function with release(). InstallSample takes the data over even when it
  // fails, so freeing it here on an error would free it twice.
  if (int err = InstallSample(state, id, StoreSamplePCM(data.release(), frames, code, rate), &sample))
    return err;
  return Created(state, 1, &sample->header);
}

// Tells ObjectArg which list to search and which error to give for an unknown ID; the descriptor
// at the end lists the same record for the runtime.
constexpr ObjectKind kSampleKind{
    .type = OBJ_SAMPLE, .name = "SAMPLE", .notFound = ERR_FINDSAMPLE, .listHead = SampleListHead};
constexpr ObjectKind kMusicKind{
    .type = OBJ_MUSIC, .name = "MUSIC", .notFound = ERR_FINDMUSIC, .listHead = MusicListHead};

int CmdFreeSample(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // This test comes before the ID is looked up. With sound off no sample exists, so the lookup
  // would turn a command that should do nothing into an error. The handlers below keep the same
  // order.
  if (SoundIsOff()) return 0;
  auto [sample, err] = ObjectArg<SampleNode>(state, 1, kSampleKind);
  if (err) return err;
  FreeSample(state, sample);
  return 0;
}

int CmdCopySample(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  if (SoundIsOff()) return 0;
  auto [source, err] = ObjectArg<SampleNode>(state, 1, kSampleKind);
  if (err) return err;
  ObjectID target = NewIdArg(state, 2);
  SampleNode* copy = nullptr;
  if ((err = CopySample(state, source, target, &copy))) return err;
  return Created(state, 2, &copy->header);
}

int CmdInsertSample(VmState* state) {
  CheckArgCount(state, 3, 5, 0, 0);
  if (SoundIsOff()) return 0;
  auto [source, err] = ObjectArg<SampleNode>(state, 1, kSampleKind);
  if (err) return err;
  auto [target, targetErr] = ObjectArg<SampleNode>(state, 2, kSampleKind);
  if (targetErr) return targetErr;
  const std::int64_t position = ToInt64(VmCheckNumber(state, 3));
  // The default of -1 asks for all frames of the source.
  const std::int64_t count = ToInt64(VmOptNumber(state, 4, -1));
  FetchOptions options;
  if (HasArg(state, 5)) {
    VmCheckTable(state, 5);
    options = FetchOptionsArg(state, 5, nullptr);
  }
  return InsertSample(source, target, position, count, options);
}

int CmdMixSample(VmState* state) {
  const int n = VmGetTop(state);
  CheckArgCount(state, 4, -1, 0, 0);
  if (SoundIsOff()) return 0;
  // Four fixed arguments are followed by at least one pair of sample and option table, so 6, 8 or
  // 10 arguments pass and 7 do not. The loop below may therefore read argument i + 1 unchecked.
  if (n < 6 || (n - 4) % 2 != 0) return ERR_WRONGUSAGE;
  ObjectID id = NewIdArg(state, 1);
  const std::int64_t frames = ToInt64(VmCheckNumber(state, 2));
  const int rate = VmCheckSignedInt(state, 3);
  const int format = VmCheckSignedInt(state, 4);
  if (FormatCodeOfConstant(format) < 0) return ERR_WRONGUSAGE;
  if (rate < 256) return ERR_LOWFREQ;
  std::vector<MixSource> sources;
  for (int i = 5; i < n; i += 2) {
    MixSource s;
    auto [sample, err] = ObjectArg<SampleNode>(state, i, kSampleKind);
    if (err) return err;
    s.sample = sample;
    VmCheckTable(state, i + 1);
    if (auto v = GetTableFieldDouble(state, i + 1, "pitch")) {
      // Written as a negation so that NaN, for which every comparison is false, is refused too.
      if (!(*v >= 1)) return ERR_WRONGUSAGE;
      s.pitch = *v;
    }
    s.offset = GetTableFieldDouble(state, i + 1, "offset").value_or(0);
    s.threshold = ToInt64(GetTableFieldDouble(state, i + 1, "threshold").value_or(0));
    s.length = ToInt64(GetTableFieldDouble(state, i + 1, "length").value_or(-1));
    s.loop = GetTableFieldFlag(state, i + 1, "loop").value_or(true);
    s.scale = GetTableFieldDouble(state, i + 1, "scale").value_or(1.0);
    sources.push_back(s);
  }
  SamplePCM pcm{};
  // The mix has to be finished before InstallSample runs: a numeric ID first frees the sample
  // under it, and that may be one of the sources, which are held here by pointer only.
  if (int err = MixSamples(sources, frames, rate, format, &pcm)) return err;
  SampleNode* sample = nullptr;
  if (int err = InstallSample(state, id, pcm, &sample)) return err;
  return Created(state, 1, &sample->header);
}

int CmdGetSampleData(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  if (SoundIsOff()) return 0;
  auto [sample, err] = ObjectArg<SampleNode>(state, 1, kSampleKind);
  if (err) return err;
  const std::int64_t count = SampleValueCount(sample);
  // The values are stored under int indices, so a count that does not fit one is refused before
  // the table is made.
  if (count > 0x7FFFFFFF) return ERR_MEM;
  VmNewTableSized(state, static_cast<int>(count), 0);
  // The values are converted a piece at a time into a buffer that stays in
  // the cache.
  constexpr std::int64_t kPiece = 4096;
  std::int32_t values[kPiece];
  // With 10000 values the pieces are 4096, 4096 and 1808 long.
  for (std::int64_t at = 0; at < count; at += kPiece) {
    const std::int64_t n = std::min(kPiece, count - at);
    SampleValues(sample, at, n, values);
    for (std::int64_t i = 0; i < n; ++i) {
      VmPushNumber(state, values[i]);
      // The number just pushed is on top and the table right below it. Indices start at 0, as in
      // the tables that CreateSample reads.
      VmRawSetI(state, -2, static_cast<int>(at + i));
    }
  }
  // The second result counts frames, not values: a stereo sample with 500 values in its table
  // reports 250.
  VmPushNumber(state, static_cast<double>(SampleFrames(sample)));
  return 2;
}

int CmdSaveSample(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  if (SoundIsOff()) return 0;
  auto [sample, err] = ObjectArg<SampleNode>(state, 1, kSampleKind);
  if (err) return err;
  const char* file = VmCheckString(state, 2, nullptr);
  if ((err = CheckScriptFileName(file))) return err;
  return SaveSample(sample, file, VmOptSignedInt(state, 3, 0));
}

int CmdIsSample(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  int nameErr = 0;
  const char* file = ScriptFileArg(state, 1, &nameErr);
  if (nameErr) return nameErr;
  LoaderOptions o = LoaderArg(state, 2);
  bool ok = false;
  // With sound off the answer is 0 rather than an error. Otherwise the file is opened just long
  // enough to look at its format, and the source is closed again here.
  if (!SoundIsOff()) {
    SoundSource* s = nullptr;
    if (OpenSoundSource(file, Loader(o), Adapter(o), 0, 0, &s, nullptr) == 0) {
      ok = s->size > 0 && s->bytesPerFrame > 0 && s->bits > 0;
      CloseSoundSource(s);
    }
  }
  VmPushNumber(state, ok ? 1 : 0);
  return 1;
}

// One id/option pair of PlaySample into its options.
int SamplePairOptions(VmState* state, int index, SamplePlayOptions* o) {
  // Absent options leave the defaults in place: one pass with the sample's own volume, pitch and
  // panning on the first free channel.
  if (!HasArg(state, index)) return 0;
  if (VmType(state, index) != VM_TTABLE) {
    o->passes = VmCheckSignedInt(state, index);
    return 0;
  }
  if (auto v = GetTableFieldDouble(state, index, "time")) {
    // The negated test refuses NaN along with zero and negative times.
    if (!(*v > 0)) return ERR_WRONGUSAGE;
    o->timeMs = ToInt64(*v);
  }
  if (auto v = GetTableFieldNumberOrPercent(state, index, "volume", 64, false)) {
    // As in VolumeArg, 25% is 0.25 and gives 16. The result is then clamped to 0..64, so a
    // negative volume cannot turn into the -1 that stands for the sample's own.
    const double volume = v->isFraction ? v->value * 64 : v->value;
    o->volume = std::clamp(VmNumberToSigned(volume), 0, 64);
  }
  if (auto v = GetTableFieldDouble(state, index, "panning")) o->panning = ResolvePanning(*v);
  if (auto v = GetTableFieldInt(state, index, "times")) {
    o->passes = *v;
    // "times" is read after "time" and cancels it, so a table that holds both plays by passes.
    o->timeMs = 0;
  }
  // A negative pitch becomes 0, because -1 would mean the sample's own pitch.
  if (auto v = GetTableFieldInt(state, index, "pitch")) o->pitch = *v < 0 ? 0 : *v;
  // A negative channel stays negative instead of becoming 0, which would ask for any free channel.
  if (auto v = GetTableFieldInt(state, index, "channel")) o->channel = *v < 0 ? -1 : *v;
  return 0;
}

int CmdPlaySample(VmState* state) {
  CheckArgCount(state, 1, -1, 0, 0);
  if (SoundIsOff()) return 0;
  const int n = VmGetTop(state);
  // Eight arguments are four pairs of sample and options. An odd count is accepted: the last
  // sample then plays with the defaults.
  if (n > 8) return ERR_WRONGUSAGE;
  for (int i = 1; i <= n; i += 2) {
    auto [sample, err] = ObjectArg<SampleNode>(state, i, kSampleKind);
    if (err) return err;
    SamplePlayOptions options;
    if ((err = SamplePairOptions(state, i + 1, &options))) return err;
    if ((err = PrepareSample(sample, options))) return err;
  }
  // Started once after the loop, so that the samples of one call begin together and not one by one
  // as their arguments are read.
  StartSamples();
  return 0;
}

int CmdStopSample(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  if (SoundIsOff()) return 0;
  auto [sample, err] = ObjectArg<SampleNode>(state, 1, kSampleKind);
  if (err) return err;
  StopSample(sample);
  return 0;
}

int CmdWaitSampleEnd(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  if (SoundIsOff()) return 0;
  auto [sample, err] = ObjectArg<SampleNode>(state, 1, kSampleKind);
  if (err) return err;
  return WaitSampleEnd(state, sample);
}

int CmdIsSamplePlaying(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // A query still owes the script a result, so it answers 0 where the other commands return
  // without one.
  if (SoundIsOff()) {
    VmPushNumber(state, 0);
    return 1;
  }
  auto [sample, err] = ObjectArg<SampleNode>(state, 1, kSampleKind);
  if (err) return err;
  VmPushNumber(state, (IsSamplePlaying(sample)) ? 1 : 0);
  return 1;
}

int CmdSetVolume(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  if (SoundIsOff()) return 0;
  auto [sample, err] = ObjectArg<SampleNode>(state, 1, kSampleKind);
  if (err) return err;
  SetSampleVolume(sample, VolumeArg(state, 2));
  return 0;
}

int CmdSetPitch(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  if (SoundIsOff()) return 0;
  auto [sample, err] = ObjectArg<SampleNode>(state, 1, kSampleKind);
  if (err) return err;
  return SetSamplePitch(sample, VmCheckSignedInt(state, 2));
}

int CmdSetPanning(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  if (SoundIsOff()) return 0;
  auto [sample, err] = ObjectArg<SampleNode>(state, 1, kSampleKind);
  if (err) return err;
  SetSamplePanning(sample, ResolvePanning(VmCheckNumber(state, 2)));
  return 0;
}

// ---- musics ------------------------------------------------------------------------

int CmdOpenMusic(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  int nameErr = 0;
  const char* file = ScriptFileArg(state, 2, &nameErr);
  if (nameErr) return nameErr;
  LoaderOptions o = LoaderArg(state, 3);
  MusicNode* music = nullptr;
  if (int err = OpenMusic(state, id, file, Loader(o), Adapter(o), &music)) return err;
  return music ? Created(state, 1, &music->header) : 0;
}

int CmdCreateMusic(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  const int rate = VmCheckSignedInt(state, 2);
  const int format = VmCheckSignedInt(state, 3);
  if (!EnsureAudio()) return 0;
  // Making a custom stream runs the script's fill handler at once. A call from inside that handler
  // would nest, so it is refused, and without an installed handler there would be nothing to run.
  if (InMusicCallback()) return ERR_NOCALLBACK;
  if (!LibraryHandlerInstalled(LH_FILLMUSICBUFFER)) return ERR_NOFMBHANDLER;
  MusicNode* music = nullptr;
  if (int err = CreateMusic(state, id, rate, format, &music)) return err;
  return music ? Created(state, 1, &music->header) : 0;
}

int CmdCloseMusic(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  if (SoundIsOff()) return 0;
  auto [music, err] = ObjectArg<MusicNode>(state, 1, kMusicKind);
  if (err) return err;
  return CloseMusic(state, music);
}

// PlayMusic's options: a number of passes or a table.
MusicPlayOptions MusicOptionsArg(VmState* state, int index) {
  // The defaults are one pass at the music's own volume on any channel. A plain number replaces
  // only the passes.
  MusicPlayOptions o;
  if (!HasArg(state, index)) return o;
  if (VmType(state, index) != VM_TTABLE) {
    o.times = VmCheckSignedInt(state, index);
    return o;
  }
  if (auto v = GetTableFieldNumberOrPercent(state, index, "volume", 64, false)) {
    o.volume = std::clamp(VmNumberToSigned(v->isFraction ? v->value * 64 : v->value), 0, 64);
  }
  if (auto v = GetTableFieldInt(state, index, "times")) o.times = *v;
  // As for samples, a negative channel must not become 0, the value for any channel.
  if (auto v = GetTableFieldInt(state, index, "channel")) o.channel = *v < 0 ? -1 : *v;
  return o;
}

int CmdPlayMusic(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  if (SoundIsOff()) return 0;
  auto [music, err] = ObjectArg<MusicNode>(state, 1, kMusicKind);
  if (err) return err;
  return PlayMusic(state, music, MusicOptionsArg(state, 2));
}

// Stop, pause and resume take an optional music.
template <int (*Action)(VmState*, MusicNode*)>
int MusicAction(VmState* state) {
  // One body serves stop, pause and resume. When the script names no music, null goes on to the
  // action, which picks the music itself.
  CheckArgCount(state, 0, 1, 0, 0);
  if (SoundIsOff()) return 0;
  MusicNode* music = nullptr;
  if (HasArg(state, 1)) {
    auto [found, err] = ObjectArg<MusicNode>(state, 1, kMusicKind);
    if (err) return err;
    music = found;
  }
  return Action(state, music);
}

int CmdSeekMusic(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  if (SoundIsOff()) return 0;
  auto [music, err] = ObjectArg<MusicNode>(state, 1, kMusicKind);
  if (err) return err;
  return SeekMusic(state, music, VmCheckNumber(state, 2));
}

int CmdSetMusicVolume(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  if (SoundIsOff()) return 0;
  auto [music, err] = ObjectArg<MusicNode>(state, 1, kMusicKind);
  if (err) return err;
  SetMusicVolume(music, VolumeArg(state, 2));
  return 0;
}

int CmdIsMusic(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  int nameErr = 0;
  const char* file = ScriptFileArg(state, 1, &nameErr);
  if (nameErr) return nameErr;
  LoaderOptions o = LoaderArg(state, 2);
  bool ok = false;
  // The name stays "Unknown" when sound is off, when the file cannot be opened, or when its source
  // has no format name.
  std::string name = "Unknown";
  if (!SoundIsOff()) {
    SoundSource* s = nullptr;
    if (OpenSoundSource(file, Loader(o), Adapter(o), 0, 1, &s, nullptr) == 0) {
      ok = true;
      const char* formatName = SourceFormatName(s);
      // Copied before the source is closed, so the text pushed below does not depend on the source
      // still being there.
      if (formatName) name = formatName;
      CloseSoundSource(s);
    }
  }
  VmPushNumber(state, ok ? 1 : 0);
  VmPushString(state, name.c_str());
  return 2;
}

int CmdIsMusicPlaying(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  if (SoundIsOff()) {
    VmPushNumber(state, 0);
    return 1;
  }
  auto [music, err] = ObjectArg<MusicNode>(state, 1, kMusicKind);
  if (err) return err;
  // The answer comes from the state field alone, so channels that have finished are reaped first
  // to bring it up to date.
  if (AudioStarted()) ReapFinishedChannels();
  VmPushNumber(state, (music->state == MUSIC_PLAYING) ? 1 : 0);
  return 1;
}

int CmdPlaySubsong(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  if (SoundIsOff()) return 0;
  const int subsong = VmCheckSignedInt(state, 1);
  MusicNode* music = nullptr;
  if (HasArg(state, 2)) {
    auto [found, err] = ObjectArg<MusicNode>(state, 2, kMusicKind);
    if (err) return err;
    music = found;
  }
  // Read even when the script gave no options, so PlaySubsong receives the defaults here rather
  // than a null pointer.
  MusicPlayOptions options = MusicOptionsArg(state, 3);
  return PlaySubsong(state, subsong, music, &options);
}

// `Row` chooses at compile time between the row in the pattern and the position in the song, so
// each pair of script commands shares one body.
template <bool Row>
int CmdModulePosition(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushNumber(state, SoundIsOff() ? -1 : CurrentModulePosition(Row));
  return 1;
}

template <bool Row>
int CmdWaitModulePosition(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const int position = VmCheckSignedInt(state, 1);
  if (SoundIsOff()) return 0;
  return WaitModulePosition(state, position, Row);
}

// Queues data for a custom stream in the stream's own format. The script chooses between table
// values, silence, frames of a sample, or the end of the stream. The stream itself is checked
// first, then the mode and its table, then the sizes, and only after that is memory taken.
int CmdFillMusicBuffer(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  if (SoundIsOff()) return 0;
  auto [music, err] = ObjectArg<MusicNode>(state, 1, kMusicKind);
  if (err) return err;
  const char* mode = VmCheckString(state, 2, nullptr);
  const std::int64_t count = ToInt64(VmCheckNumber(state, 3));
  if ((err = CheckMusicFill(music))) return err;
  if (count < 0) return ERR_WRONGUSAGE;
  const int format = MusicStreamFormat(music);
  const int bits = FormatBits(format);
  const int channels = FormatChannels(format);
  const bool hasTable = HasArg(state, 4);
  if (hasTable) VmCheckTable(state, 4);
  // Handled before the other modes because it carries no frames: the raw count goes through
  // without a size check.
  if (strcasecmp(mode, "end") == 0) return QueueMusicFrames(music, nullptr, count, true);
  const bool pcm = strcasecmp(mode, "pcm") == 0;
  const bool mute = strcasecmp(mode, "mute") == 0;
  const bool sample = strcasecmp(mode, "sample") == 0;
  if (!pcm && !mute && !sample) return ERR_WRONGUSAGE;
  if ((pcm || sample) && !hasTable) return ERR_WRONGUSAGE;
  int dataIndex = 0;
  if (pcm) {
    VmPushString(state, "data");
    VmGetTable(state, 4);
    if (VmType(state, -1) != VM_TTABLE) return ERR_WRONGUSAGE;
    // The "data" table stays on the stack until the handler returns. Its index is kept as an
    // absolute position, which remains right while single entries are pushed and dropped above it.
    dataIndex = VmGetTop(state);
  }
  SampleNode* source = nullptr;
  if (sample) {
    auto id = GetTableFieldID(state, 4, "id");
    if (!id) return ERR_WRONGUSAGE;
    if ((err = FindSample(*id, &source))) return err;
  }
  // "pcm" with a count of 0 still queues one frame. No table entry is read for it, so it is
  // silence.
  const std::int64_t frames = pcm && count == 0 ? 1 : count;
  std::int64_t bytes = 0;
  if ((err = FrameBytes(frames, format, &bytes))) return err;
  // Comes after FrameBytes, which has already bounded the count, so the product with the channels
  // cannot overflow.
  if (pcm && (err = CheckPcmTableLength(state, dataIndex, count * channels))) return err;
  // Silence is the queue's own zeroed block: 8-bit streams are signed.
  if (mute) return QueueMusicFrames(music, nullptr, frames, false);
  MemPtr<unsigned char[]> data =
      MemAllocPtr<unsigned char[]>(static_cast<std::size_t>(bytes > 0 ? bytes : 1), 1);
  if (!data) return ERR_MEM;
  // 8-bit streams are signed: silence is 0 in every format.
  if (pcm && count > 0) {
    // Range checking is off here, unlike in CreateSample: a value too large for the format is cut
    // to its low bits instead of giving ERR_SMPRANGE.
    if ((err = ReadPcmValues(state, dataIndex, count * channels, bits, false, data.get()))) return err;
  } else if (sample) {
    bool freeSource = false;
    FetchOptions options = FetchOptionsArg(state, 4, &freeSource);
    if ((err = FetchSampleFrames(source->pcm, options, data.get(), bits, true, channels, frames))) return err;
    // The sample may go only now, after its frames have been converted into the buffer. If the
    // fetch fails, it stays.
    if (freeSource) FreeSample(state, source);
  }
  // The buffer still belongs to this function and is freed on return, so QueueMusicFrames must be
  // done with it by then.
  return QueueMusicFrames(music, data.get(), frames, false);
}

int CmdFlushMusicBuffer(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  if (SoundIsOff()) return 0;
  auto [music, err] = ObjectArg<MusicNode>(state, 1, kMusicKind);
  if (err) return err;
  return FlushMusicBuffer(state, music);
}

// ---- channels ---------------------------------------------------------------------------

int CmdGetChannels(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushNumber(state, SoundChannelCount());
  return 1;
}

int CmdHaveFreeChannel(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushNumber(state, FirstFreeChannel());
  return 1;
}

int CmdIsChannelPlaying(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const int channel = VmCheckSignedInt(state, 1);
  ChannelOwner owner{};
  // With sound off the channel number is not checked against a range, and the zeroed owner makes
  // the answer 0.
  if (!SoundIsOff()) {
    if (int err = GetChannelOwner(channel, &owner)) return err;
  }
  VmPushNumber(state, owner.busy ? 1 : 0);
  // A free channel gives one result; a busy one gives three: the flag, the owner's type and its
  // ID.
  if (!owner.busy) return 1;
  VmPushNumber(state, owner.type);
  PushObjectID(state, owner.id);
  return 3;
}

int CmdStopChannel(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const int channel = VmCheckSignedInt(state, 1);
  if (SoundIsOff()) return 0;
  return StopChannel(state, channel);
}

int CmdSetChannelVolume(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const int channel = VmCheckSignedInt(state, 1);
  // Both arguments are read before the test for sound being off, so they are checked in either
  // case.
  const int volume = VolumeArg(state, 2);
  if (SoundIsOff()) return 0;
  return SetChannelVolume(channel, volume);
}

int CmdSetMasterVolume(VmState* state) {
  CheckArgCount(state, 0, -1, 0, 0);
  return 0;
}

int CmdIsSound(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  const SoundLibState& lib = SoundLib();
  // Starts the engine directly instead of through EnsureAudio. A failed start answers 0, and this
  // handler leaves audioOff as it was. The switch is tested first, so no start is tried while
  // sound is off.
  bool on = !lib.audioOff && (AudioStarted() || InitAudio({lib.numChannels, lib.sampleDevice}) == 0);
  VmPushNumber(state, on ? 1 : 0);
  return 1;
}

// The names with "Module" share their handlers with the "Music" ones, so a change to one of those
// handlers changes both commands. The null pair marks the end and must stay last.
const VmCommandEntry kCommands[] = {
    {"LoadSample", CmdLoadSample},
    {"CreateSample", CmdCreateSample},
    {"FreeSample", CmdFreeSample},
    {"CopySample", CmdCopySample},
    {"InsertSample", CmdInsertSample},
    {"MixSample", CmdMixSample},
    {"GetSampleData", CmdGetSampleData},
    {"SaveSample", CmdSaveSample},
    {"IsSample", CmdIsSample},
    {"PlaySample", CmdPlaySample},
    {"StopSample", CmdStopSample},
    {"WaitSampleEnd", CmdWaitSampleEnd},
    {"IsSamplePlaying", CmdIsSamplePlaying},
    {"SetVolume", CmdSetVolume},
    {"SetPitch", CmdSetPitch},
    {"SetPanning", CmdSetPanning},
    {"OpenMusic", CmdOpenMusic},
    {"LoadModule", CmdOpenMusic},
    {"CreateMusic", CmdCreateMusic},
    {"CloseMusic", CmdCloseMusic},
    {"FreeModule", CmdCloseMusic},
    {"PlayMusic", CmdPlayMusic},
    {"PlayModule", CmdPlayMusic},
    {"StopMusic", MusicAction<StopMusic>},
    {"StopModule", MusicAction<StopMusic>},
    {"PauseMusic", MusicAction<PauseMusic>},
    {"PauseModule", MusicAction<PauseMusic>},
    {"ResumeMusic", MusicAction<ResumeMusic>},
    {"ResumeModule", MusicAction<ResumeMusic>},
    {"SeekMusic", CmdSeekMusic},
    {"SetMusicVolume", CmdSetMusicVolume},
    {"IsMusic", CmdIsMusic},
    {"IsModule", CmdIsMusic},
    {"IsMusicPlaying", CmdIsMusicPlaying},
    {"PlaySubsong", CmdPlaySubsong},
    {"GetSongPosition", CmdModulePosition<false>},
    {"GetPatternPosition", CmdModulePosition<true>},
    {"WaitSongPosition", CmdWaitModulePosition<false>},
    {"WaitPatternPosition", CmdWaitModulePosition<true>},
    {"FillMusicBuffer", CmdFillMusicBuffer},
    {"FlushMusicBuffer", CmdFlushMusicBuffer},
    {"GetChannels", CmdGetChannels},
    {"HaveFreeChannel", CmdHaveFreeChannel},
    {"IsChannelPlaying", CmdIsChannelPlaying},
    {"StopChannel", CmdStopChannel},
    {"SetChannelVolume", CmdSetChannelVolume},
    {"SetMasterVolume", CmdSetMasterVolume},
    {"IsSound", CmdIsSound},
    {nullptr, nullptr},
};

const VmConstantEntry kConstants[] = {
    {"MONO8", nullptr, MONO8},       {"MONO16", nullptr, MONO16}, {"STEREO8", nullptr, STEREO8},
    {"STEREO16", nullptr, STEREO16}, {"SMPFMT_WAVE", nullptr, 0}, {nullptr, nullptr, 0},
};

// Run by the event system as an input pass, so finished channels are noticed even when the script
// calls no sound command.
int ReapPass(VmState*) {
  if (AudioStarted()) ReapFinishedChannels();
  return 0;
}

int OpenSoundLibrary(VmState* state) {
  SoundLibState& lib = SoundLib();
  // Everything from an earlier run is dropped here, so this has to come before any field is set.
  lib = SoundLibState{};
  lib.vm = state;
  if (const PlayerSettings* settings = GetCurrentSettings()) {
    lib.audioOff = settings->noSound != 0;
    lib.audioOption = static_cast<int>(settings->soundSetting);
    lib.numChannels = static_cast<int>(settings->numChannels);
  }
  if (const AppletInfo* applet = GetCurrentApplet()) {
    // snprintf cuts a name that is too long and still terminates it.
    std::snprintf(lib.sampleDevice, sizeof lib.sampleDevice, "%s", applet->audioDevice);
  }
  // Either registration can fail, and then the attribute rows and owner hooks are not installed.
  if (int err = AddRuntimeAttrSetter(SoundRuntimeSetter)) return err;
  if (int err = AddRuntimeAttrGetter(SoundRuntimeGetter)) return err;
  InstallSoundAttributes();
  InstallSoundOwnerHooks();
  return 0;
}

void StopAllAudio(VmState*) {
  if (AudioStarted()) StopAllChannels();
}

void FreeSoundObjects(VmState* state) {
  // Order matters below. The channels stop before the objects they play are freed, the objects go
  // before the engine closes, and the attribute rows and hooks are removed last.
  SoundLibState& lib = SoundLib();
  // The event library has gone: its ticker with it.
  lib.vm = nullptr;
  lib.tickerHeld = false;
  if (AudioStarted()) StopAllChannels();
  while (lib.samples) FreeSample(state, reinterpret_cast<SampleNode*>(lib.samples));
  // The loop takes the head of the list each time and ends only because CloseMusic removes that
  // music from the list. The state is set to stopped beforehand, as the channels no longer play.
  while (lib.musics) {
    auto* music = reinterpret_cast<MusicNode*>(lib.musics);
    music->state = MUSIC_STOPPED;
    CloseMusic(state, music);
  }
  CloseAudio();
  RemoveSoundAttributes();
  SetAudioOwnerHooks({});
}

// StopAllAudio is listed first so that playback ends before FreeSoundObjects destroys what was
// playing; the latter stops the channels again in case it runs on its own.
constexpr LibraryFreeFunction kFreeAll[] = {StopAllAudio, FreeSoundObjects};
constexpr const ObjectKind* kObjectKinds[] = {&kSampleKind, &kMusicKind};
constexpr EventSource kChannelSource{
    .name = "sound channels", .kind = EventSourceKind::kInputPass, .pass = ReapPass};
constexpr const EventSource* kEventSources[] = {&kMusicFillSource, &kChannelSource};

}  // namespace

const LibraryModule kSoundLibrary = {
    .name = LibraryName::kSound,
    .open = OpenSoundLibrary,
    .freeAll = kFreeAll,
    .commands = kCommands,
    .constants = kConstants,
    .kinds = kObjectKinds,
    .eventSources = kEventSources,
};

}  // namespace qz
