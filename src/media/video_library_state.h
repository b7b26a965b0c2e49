// The video library's globals, shared by its objects and commands.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/object_id.h"

namespace qz {

struct Display;
struct VideoNode;
struct VideoPlayer;
struct VmState;

struct VideoLibState {
  ObjectHeader* videos = nullptr;
  std::recursive_mutex mutex;  // the list; never taken under a player's mutexes
  char driver[256] = {};       // the default loader list (ForceVideoDriver)
};
VideoLibState& VideoLib();

// The refresh thread's end of play: the video's state becomes "ended" and
// its end event is posted when the script handles it.
void SetVideoEndedByPlayer(VideoPlayer* player);
void StopAllVideos(VmState* state);
// The sound engine gave the video's channel to another sound: the video
// stops (with its display refreshed).
void StopVideoByOwner(ObjectID owner);
void FreeVideoLibrary(VmState* state);
// Starts the engine of a stopped video on the display: in the layer that
// shows it, else at its window rectangle; `channel` 0-based or -1. On an
// error the video stays stopped.
int BeginVideoPlayback(VideoNode* video, Display* display, int channel);
// The video a player belongs to (script thread), or null.
VideoNode* FindVideoByPlayer(const VideoPlayer* player);
// Frees the videos closed while a layer showed them, once none does.
void FreePendingVideos(VmState* state);
// A script position on the display (#CENTER and the other specials).
std::int32_t ResolveVideoX(std::int32_t x, std::int32_t width, const Display* display);
std::int32_t ResolveVideoY(std::int32_t y, std::int32_t height, const Display* display);

}  // namespace qz
