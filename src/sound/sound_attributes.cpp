// What GetAttribute and the run-time attribute getter read of samples and
// musics (both answer from the same routines), and the run-time settings
// the sound library takes.
#include <cstring>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "display/graphics.h"
#include "loaders/loader_lists.h"
#include "runtime/runtime_lists.h"
#include "sound/audio_engine.h"
#include "sound/protracker.h"
#include "sound/sound_state.h"

namespace qz {

namespace {

// Answers attribute queries about samples and musics and takes the run-time settings of the sound
// library. SampleAttribute and MusicAttribute turn an attribute code into a SoundAttr with one
// number, two numbers or a text, and count 0 for a code the object lacks. Two paths lead to them:
// the row functions, registered per object type, push the answer on the VM stack, while
// SoundRuntimeGetter maps a numeric tag through a table and writes the answer into the caller's
// buffer. SoundRuntimeSetter goes the other way, into the shared library state and the event
// flags.
SoundAttr Number(double v) {
  SoundAttr a;
  a.count = 1;
  a.number[0] = v;
  return a;
}

SoundAttr Text(const char* text) {
  SoundAttr a;
  a.count = 1;
  a.isText = true;
  a.text = text ? text : "";
  return a;
}

// The result is the number of values pushed, so a sample's position gives 2; an empty answer
// becomes ERR_UNKNOWNATTR and pushes nothing.
int PushAttr(VmState* vm, const SoundAttr& a) {
  if (a.count == 0) return ERR_UNKNOWNATTR;
  if (a.isText) {
    VmPushString(vm, a.text);
    return 1;
  }
  for (int i = 0; i < a.count; ++i) VmPushNumber(vm, a.number[i]);
  return a.count;
}

int SampleRow(VmState* vm, ObjectID id, int attribute, int) {
  SampleNode* sample = nullptr;
  if (int err = FindSample(id, &sample)) return err;
  return PushAttr(vm, SampleAttribute(sample, attribute));
}

int MusicRow(VmState* vm, ObjectID id, int attribute, int) {
  MusicNode* music = nullptr;
  if (int err = FindMusic(id, &music)) return err;
  return PushAttr(vm, MusicAttribute(music, attribute));
}

// The run-time getter's tags, each a sample's or a music's attribute.
struct TagRow {
  int tag;
  std::uint32_t type;
  int attribute;
};
// Each tag occurs once, so the first match in SoundRuntimeGetter is the only one.
constexpr TagRow kTags[] = {
    {7, OBJ_SAMPLE, ATTRTYPE},       {8, OBJ_SAMPLE, ATTRDURATION},   {9, OBJ_SAMPLE, ATTRPITCH},
    {16, OBJ_SAMPLE, ATTRPOSITION},  {24, OBJ_SAMPLE, ATTRNUMFRAMES}, {30, OBJ_SAMPLE, ATTRPLAYING},
    {31, OBJ_SAMPLE, ATTRLOADER},    {14, OBJ_MUSIC, ATTRDURATION},   {15, OBJ_MUSIC, ATTRPOSITION},
    {17, OBJ_MUSIC, ATTRFORMAT},     {19, OBJ_MUSIC, ATTRBITRATE},    {20, OBJ_MUSIC, ATTRPITCH},
    {21, OBJ_MUSIC, ATTRTYPE},       {25, OBJ_MUSIC, ATTRCANSEEK},    {26, OBJ_MUSIC, ATTRNUMSUBSONGS},
    {27, OBJ_MUSIC, ATTRCURSUBSONG}, {28, OBJ_MUSIC, ATTRPLAYING},    {29, OBJ_MUSIC, ATTRPAUSED},
    {32, OBJ_MUSIC, ATTRLOADER},
};

}  // namespace

SoundAttr SampleAttribute(SampleNode* sample, int attribute) {
  switch (attribute) {
    case ATTRTYPE: return Number(ConstantOfFormatCode(sample->pcm.format));
    case ATTRNUMFRAMES: return Number(static_cast<double>(SampleFrames(sample)));
    case ATTRDURATION:
      // Integer division gives whole milliseconds rounded down: 1000 frames at a pitch of 44100
      // give 22. The current pitch counts, not the stored rate, and the test keeps a pitch of 0
      // from dividing.
      return Number(sample->pitch > 0 ? static_cast<double>(SampleFrames(sample) * 1000 / sample->pitch) : 0);
    case ATTRPITCH: return Number(sample->pitch);
    case ATTRPOSITION: {
      SoundAttr a;
      a.count = 2;
      std::int64_t ms = -1;
      int passes = -1;
      // Both values go back to -1 on failure, whatever the call may have left in them.
      if (!AudioStarted() || !GetSamplePlayTime(&sample->pcm, &ms, &passes)) ms = -1, passes = -1;
      a.number[0] = static_cast<double>(ms);
      a.number[1] = passes;
      return a;
    }
    case ATTRPLAYING: return Number(IsSamplePlaying(sample) ? 1 : 0);
    case ATTRLOADER: return Text(LoaderName(sample->pcm.loaderId));
    default: return SoundAttr{};
  }
}

SoundAttr MusicAttribute(MusicNode* music, int attribute) {
  // For a module every answer that would read `source` is replaced by a fixed value, with -1 for
  // duration, position and bitrate.
  const bool module = music->handle.kind == MUSIC_MODULE;
  const SoundSource* source = music->handle.source;
  // Finished channels are reaped before any field is read, so that the answer does not rest on a
  // channel that has already ended.
  if (AudioStarted()) ReapFinishedChannels();
  switch (attribute) {
    case ATTRTYPE: return Number(module ? STEREO16 : ConstantOfFormatCode(source->format));
    case ATTRDURATION:
      return Number(module ? -1 : static_cast<double>(GetSourceAttr(source, STREAMATTR_DURATION)));
    case ATTRPITCH: return Number(module ? kModuleMixRate : source->rate);
    case ATTRPOSITION: return Number(module ? -1 : static_cast<double>(SourcePositionMs(source)));
    case ATTRFORMAT: return Text(module ? "Protracker" : SourceFormatName(source));
    case ATTRBITRATE:
      return Number(module ? -1 : static_cast<double>(GetSourceAttr(source, STREAMATTR_BITRATE)));
    case ATTRCANSEEK: return Number(music->handle.seekable ? 1 : 0);
    case ATTRNUMSUBSONGS: return Number(music->handle.subsongs);
    case ATTRCURSUBSONG: return Number(music->currentSubsong);
    case ATTRPLAYING: return Number(music->state == MUSIC_PLAYING ? 1 : 0);
    case ATTRPAUSED: return Number(music->state == MUSIC_PAUSED ? 1 : 0);
    case ATTRLOADER: return Text(LoaderName(music->handle.loaderId));
    default: return SoundAttr{};
  }
}

void InstallSoundAttributes() {
  SetAttributeRow(OBJ_SAMPLE, SampleRow);
  SetAttributeRow(OBJ_MUSIC, MusicRow);
}

void RemoveSoundAttributes() {
  SetAttributeRow(OBJ_SAMPLE, nullptr);
  SetAttributeRow(OBJ_MUSIC, nullptr);
}

// Returns 1 when the tag was taken and 0 when it is not one of this library's.
int SoundRuntimeSetter(VmState*, int tag, std::intptr_t value) {
  SoundLibState& lib = SoundLib();
  switch (tag) {
    case kAttrNoSound:
      // Sound can only be switched off here; a zero value leaves an earlier switch-off in force.
      if (value) lib.audioOff = true;
      return 1;
    case kAttrSoundSettings: lib.audioOption = static_cast<int>(value); return 1;
    case 12: SetSoundEventFlag("onsampleloop", value != 0); return 1;
    case 13: SetSoundEventFlag("onsampleend", value != 0); return 1;
    case 18: SetSoundEventFlag("onmusicend", value != 0); return 1;
    case 23: SetSoundEventFlag("onvideoend", value != 0); return 1;
    default: return 0;
  }
}

// The buffer holds the object's ID on entry; a number answer goes into its
// first word, a second number or a text into its second.
int SoundRuntimeGetter(VmState*, int tag, void* address) {
  for (const TagRow& row : kTags) {
    if (row.tag != tag) continue;
    auto* buffer = static_cast<ObjectID*>(address);
    SoundAttr a;
    if (row.type == OBJ_SAMPLE) {
      SampleNode* sample = nullptr;
      // The ID has to be read before the answer is stored, because both use the same buffer.
      if (FindSample(*buffer, &sample) != 0) return 0;
      a = SampleAttribute(sample, row.attribute);
    } else {
      MusicNode* music = nullptr;
      if (FindMusic(*buffer, &music) != 0) return 0;
      a = MusicAttribute(music, row.attribute);
    }
    if (a.count == 0) return 0;
    if (a.isText) {
      // Only the pointer is handed out, not a copy, so the text must outlive this call.
      buffer->pointer = const_cast<char*>(a.text);
    } else {
      buffer->number = static_cast<std::int32_t>(a.number[0]);
      // Of the attributes here only a sample's position has two numbers: the milliseconds go into
      // the first word, the passes into the second.
      if (a.count == 2) buffer->pointer = reinterpret_cast<void*>(static_cast<std::intptr_t>(a.number[1]));
    }
    return 1;
  }
  return 0;
}

}  // namespace qz
