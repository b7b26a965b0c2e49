// The "video" library's command handlers, constants and descriptor.
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "scene/display_record.h"
#include "graphics/graphics.h"
#include "graphics/layers.h"
#include "media/video.h"
#include "media/video_library_state.h"
#include "media/video_player.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/library_services.h"
#include "runtime/object_registry.h"
#include "sound/sound.h"

namespace qz {

namespace {

// An explicit nil counts as absent, so a script can skip one optional argument and still give a
// later one: PlayVideo(1, nil, 50) sets only y.
bool HasArg(VmState* state, int index) {
  return VmGetTop(state) >= index && VmType(state, index) != VM_TNIL && VmType(state, index) != VM_TNONE;
}

// The flags keep a field that was left out (null) apart from one given as an empty string.
// Loader() and Adapter() point into the strings held here, so the struct must outlive each use of
// those pointers.
struct LoaderOptions {
  std::string loader, adapter;
  bool hasLoader = false, hasAdapter = false;
  const char* Loader() const { return hasLoader ? loader.c_str() : nullptr; }
  const char* Adapter() const { return hasAdapter ? adapter.c_str() : nullptr; }
};

// Without the options argument both names stay null. A name of 256 characters still passes, one of
// 257 is ERR_WRONGUSAGE.
int ReadLoaderOptions(VmState* state, int index, LoaderOptions* o) {
  if (!HasArg(state, index)) return 0;
  VmCheckTable(state, index);
  if (auto v = GetTableFieldString(state, index, "loader")) o->loader = *v, o->hasLoader = true;
  if (auto v = GetTableFieldString(state, index, "adapter")) o->adapter = *v, o->hasAdapter = true;
  if (o->loader.size() > 256 || o->adapter.size() > 256) return ERR_WRONGUSAGE;
  return 0;
}

// The flags go to FindVideo unchanged and decide which videos count as found. Handlers return the
// error as it is, so *out may only be used after a 0.
int VideoArg(VmState* state, int index, int flags, VideoNode** out) {
  ObjectID id{};
  GetObjectIDArg(&id, state, index);
  return FindVideo(id, flags, out);
}

// Like the other handlers, this returns either an error code or the result of its command. The ID
// reported to the script is taken from the new node's header, not from the argument.
int CmdOpenVideo(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  const std::string file = GetFileNameArg(state, 2, 0, nullptr);
  LoaderOptions o;
  if (int err = ReadLoaderOptions(state, 3, &o)) return err;
  VideoNode* video = nullptr;
  // The name pointers belong to locals of this handler and are good only until it returns.
  if (int err = OpenVideoObject(state, id, file.c_str(), o.Loader(), o.Adapter(), &video)) return err;
  return CreatedResult(state, 1, ObjectIdOf(&video->header));
}

int CmdCloseVideo(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VideoNode* video = nullptr;
  if (int err = VideoArg(state, 1, 0, &video)) return err;
  return CloseVideoObject(state, video);
}

int CmdPlayVideo(VmState* state) {
  CheckArgCount(state, 1, 4, 0, 0);
  VideoNode* video = nullptr;
  if (int err = VideoArg(state, 1, 0, &video)) return err;
  VideoPlayOptions o;
  // The flag is set together with the value, so a given 0 stays distinct from a coordinate that
  // was left out; the same holds for y.
  if (HasArg(state, 2)) o.x = ScriptInt32(VmCheckNumber(state, 2)), o.hasX = true;
  if (HasArg(state, 3)) o.y = ScriptInt32(VmCheckNumber(state, 3)), o.hasY = true;
  // Declared outside the block below because the options keep pointers to them, which must still
  // be good when PlayVideoObject runs.
  DisplayOptions display;
  EffectOptions effect;
  if (HasArg(state, 4)) {
    VmCheckTable(state, 4);
    o.useLayer = GetTableFieldFlag(state, 4, "uselayer").value_or(false);
    const int channel = GetTableFieldInt(state, 4, "channel").value_or(0);
    // Scripts count channels from 1, the player from 0: channel 3 becomes 2. A missing, zero or
    // negative channel becomes -1, the value the layer play command passes as well.
    o.channel = channel > 0 ? channel - 1 : -1;
    // Display and effect options matter only to a video that gets a layer. They are read only
    // while the table is the topmost argument; otherwise both pointers keep their defaults.
    if (o.useLayer && VmGetTop(state) == 4) {
      if (int err =
              ReadImageDisplayOptions(state, 4, video->sourceWidth, video->sourceHeight, &display, &effect))
        return err;
      o.display = &display;
      o.effect = &effect;
    }
  }
  return PlayVideoObject(state, video, o);
}

int CmdStopVideo(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VideoNode* video = nullptr;
  if (int err = VideoArg(state, 1, 0, &video)) return err;
  return StopVideoPlayback(video, true);
}

int CmdPauseVideo(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VideoNode* video = nullptr;
  if (int err = VideoArg(state, 1, 0, &video)) return err;
  return PauseVideoObject(video);
}

int CmdResumeVideo(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VideoNode* video = nullptr;
  if (int err = VideoArg(state, 1, 0, &video)) return err;
  return ResumeVideoObject(video);
}

int CmdSeekVideo(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  VideoNode* video = nullptr;
  if (int err = VideoArg(state, 1, 0, &video)) return err;
  // The position is read after the video was found, so an unknown video is reported before a bad
  // number.
  return SeekVideoObject(state, video, ScriptInt32(VmCheckNumber(state, 2)));
}

// Asks about a file, not about a video object, so it needs no ID. A file that is no video is
// answered with 0 instead of an error.
int CmdIsVideo(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  const std::string file = GetFileNameArg(state, 1, 0, nullptr);
  LoaderOptions o;
  if (int err = ReadLoaderOptions(state, 2, &o)) return err;
  VmPushNumber(state, IsVideoFile(file.c_str(), o.Loader(), o.Adapter()) ? 1 : 0);
  return 1;
}

int CmdSetVideoSize(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  VideoNode* video = nullptr;
  if (int err = VideoArg(state, 1, 1, &video)) return err;
  // The flag is set when a layer takes the video and cleared when the layer's record is freed;
  // until then this command refuses it.
  if (video->layer) return ERR_VIDLAYERFUNC;
  // Percentages refer to the size of the source, not to the size now shown, so repeating a call
  // with 50% does not shrink the video further.
  std::int32_t width = ScriptInt32(GetNumberOrPercent(state, 2, video->sourceWidth, true, nullptr));
  std::int32_t height = ScriptInt32(GetNumberOrPercent(state, 3, video->sourceHeight, true, nullptr));
  const bool smooth = HasArg(state, 4) && ScriptTruth(state, 4);
  // This may rewrite both values through the pointers, so it has to run before they are handed to
  // SetVideoObjectSize.
  if (int err = ScaleKeepAspect(video->sourceWidth, video->sourceHeight, &width, &height)) return err;
  return SetVideoObjectSize(video, width, height, smooth);
}

int CmdSetVideoPosition(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  VideoNode* video = nullptr;
  if (int err = VideoArg(state, 1, 1, &video)) return err;
  return SetVideoObjectPosition(video, ScriptInt32(VmCheckNumber(state, 2)),
                                ScriptInt32(VmCheckNumber(state, 3)));
}

int CmdSetVideoVolume(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  VideoNode* video = nullptr;
  if (int err = VideoArg(state, 1, 0, &video)) return err;
  int fraction = 0;
  double v = GetNumberOrPercent(state, 2, 64, false, &fraction);
  // A percentage arrives as a fraction and is brought to the scale of plain numbers: 50% is 0.5
  // and becomes 32, while a plain 32 stays as it is. The volume command for layers scales the same
  // way, so change both together.
  if (fraction) v *= 64;
  SetVideoObjectVolume(video, VmNumberToSigned(v));
  return 0;
}

int CmdIsVideoPlaying(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VideoNode* video = nullptr;
  if (int err = VideoArg(state, 1, 0, &video)) return err;
  // A paused video and one that has ended both give 0.
  VmPushNumber(state, video->state.load() == VIDSTATE_PLAYING ? 1 : 0);
  return 1;
}

int CmdForceVideoDriver(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  ForceVideoDriver(ScriptInt32(VmCheckNumber(state, 1)));
  return 0;
}

int CmdGetVideoFrame(VmState* state) {
  CheckArgCount(state, 3, 5, 0, 0);
  ObjectID brush = NewIdArg(state, 1);
  // The number stays a double here and loses its fraction in the cast below, so 7.9 asks for frame
  // 7.
  const double frame = VmCheckNumber(state, 2);
  VideoNode* video = nullptr;
  if (int err = VideoArg(state, 3, 0, &video)) return err;
  const int mode = HasArg(state, 4) ? ScriptInt32(VmCheckNumber(state, 4)) : 0;
  // The default of 15 matches the accuracy the layer code uses for its own grabs.
  const int accuracy = HasArg(state, 5) ? ScriptInt32(VmCheckNumber(state, 5)) : 15;
  // Must be asked before the grab, which gets the ID by pointer and can replace it; afterwards the
  // request for an automatic ID could no longer be recognized.
  const bool automatic = IsAutomatic(brush);
  if (int err = GetVideoFrameBrush(state, video, &brush, static_cast<std::int64_t>(frame), mode, accuracy))
    return err;
  // A script that chose the ID itself gets no return value; only an automatic one is handed back,
  // as light userdata.
  if (!automatic) return 0;
  VmPushLightUserdata(state, brush.pointer);
  return 1;
}

int CmdDumpVideo(VmState* state) {
  CheckArgCount(state, 1, 5, 0, 0);
  VideoNode* video = nullptr;
  if (int err = VideoArg(state, 1, 0, &video)) return err;
  const std::int32_t x = HasArg(state, 2) ? ScriptInt32(VmCheckNumber(state, 2)) : 0;
  const std::int32_t y = HasArg(state, 3) ? ScriptInt32(VmCheckNumber(state, 3)) : 0;
  std::string base;
  // Remembered separately so that a missing name reaches the dump as null. DumpVideoPlayer treats
  // null and an empty name alike and writes no files for either.
  const bool named = HasArg(state, 4);
  if (named) base = GetFileNameArg(state, 4, 0, nullptr);
  const int format = HasArg(state, 5) ? ScriptInt32(VmCheckNumber(state, 5)) : 0;
  return DumpVideoObject(state, video, x, y, named ? base.c_str() : nullptr, format);
}

int CmdDisplayVideoFrame(VmState* state) {
  CheckArgCount(state, 4, 5, 0, 0);
  VideoNode* video = nullptr;
  if (int err = VideoArg(state, 1, 0, &video)) return err;
  const std::int32_t x = ScriptInt32(VmCheckNumber(state, 2));
  const std::int32_t y = ScriptInt32(VmCheckNumber(state, 3));
  const std::int64_t ms = ScriptInt32(VmCheckNumber(state, 4));
  DisplayOptions display;
  EffectOptions effect;
  // Runs even without a fifth argument, and both structs are passed on in either case, unlike in
  // PlayVideo.
  if (int err = ReadImageDisplayOptions(state, 5, video->sourceWidth, video->sourceHeight, &display, &effect))
    return err;
  return DisplayVideoFrame(state, video, x, y, ms, &display, &effect);
}

// Maps the names scripts call to their handlers. The null row ends the table and must stay last,
// so new commands go above it.
const VmCommandEntry kCommands[] = {
    {"OpenVideo", CmdOpenVideo},
    {"CloseVideo", CmdCloseVideo},
    {"PlayVideo", CmdPlayVideo},
    {"StopVideo", CmdStopVideo},
    {"PauseVideo", CmdPauseVideo},
    {"ResumeVideo", CmdResumeVideo},
    {"SeekVideo", CmdSeekVideo},
    {"IsVideo", CmdIsVideo},
    {"SetVideoSize", CmdSetVideoSize},
    {"SetVideoPosition", CmdSetVideoPosition},
    {"SetVideoVolume", CmdSetVideoVolume},
    {"IsVideoPlaying", CmdIsVideoPlaying},
    {"ForceVideoDriver", CmdForceVideoDriver},
    {"GetVideoFrame", CmdGetVideoFrame},
    {"DumpVideo", CmdDumpVideo},
    {"DisplayVideoFrame", CmdDisplayVideoFrame},
    {nullptr, nullptr},
};

// PushVideoAttribute answers ATTRDRIVER with a literal 1, so VIDDRV_QUAZELITE has to keep that
// value for scripts that compare the two.
const VmConstantEntry kConstants[] = {
    {"VIDDRV_OS", nullptr, 0},
    {"VIDDRV_QUAZELITE", nullptr, 1},
    {nullptr, nullptr, 0},
};

// Gives the address of the list head, not its value, so a caller sees the list as it is at that
// moment.
ObjectHeader** VideoListHead() { return &VideoLib().videos; }

// The list head is overwritten without freeing anything, so no videos may exist when this runs.
// The calls after it connect the library to its surroundings: without the layer sink, pictures of
// a video playing in a layer would not reach that layer, and without the attribute row
// GetAttribute could not read videos.
int OpenVideoLibrary(VmState*) {
  VideoLib().videos = nullptr;
  VideoLib().driver[0] = 0;
  SetVideoEndHook(SetVideoEndedByPlayer);
  RegisterVideoLayers();
  InstallVideoAttributes();
  return 0;
}

// Stopping is listed ahead of freeing, because the audio thread of a playing video goes on using
// its player until it is told to stop.
constexpr LibraryFreeFunction kFreeAll[] = {StopAllVideos, FreeVideoLibrary};
// Videos whose deletion waits for their playback to end are gone for scripts.
ObjectHeader* FindLiveVideo(ObjectID id) {
  VideoNode* video = nullptr;
  // The cast relies on the header being the first member of VideoNode.
  return FindVideo(id, 0, &video) == 0 ? reinterpret_cast<ObjectHeader*>(video) : nullptr;
}
// The layer entry points to the table in video_layer.cpp, through which layers create, free and
// control the videos they show.
constexpr ObjectKind kVideoKind{.type = OBJ_VIDEO,
                                .name = "VIDEO",
                                .notFound = ERR_FINDVIDEO,
                                .listHead = VideoListHead,
                                .find = FindLiveVideo,
                                .layer = &kVideoLayers};
constexpr const ObjectKind* kObjectKinds[] = {&kVideoKind};

// What the display library asks about the videos on a display.
constexpr VideoDisplayService kDisplays{.hasVideo = DisplayHasVideo,
                                        .repaint = RepaintVideoFrames,
                                        .rects = DisplayVideoRects,
                                        .pause = PauseDisplayVideos,
                                        .resume = ResumeDisplayVideos,
                                        .relayout = PlaceDisplayVideos};
// What the sound library asks when it gives a video's channel to another
// sound.
constexpr VideoChannelService kChannels{.stop = StopVideoByOwner};
constexpr LibraryService kServices[] = {{ServiceName::kVideoDisplays, &kDisplays},
                                        {ServiceName::kVideoChannels, &kChannels}};

}  // namespace

// The only name here outside the unnamed namespace: the handlers, tables and services above are
// reached through it.
const LibraryModule kVideoLibrary = {
    .name = LibraryName::kVideo,
    .open = OpenVideoLibrary,
    .freeAll = kFreeAll,
    .commands = kCommands,
    .constants = kConstants,
    .kinds = kObjectKinds,
    .services = kServices,
};

}  // namespace qz
