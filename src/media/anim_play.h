// One play of an anim on the current display: started, stepped a frame at a
// time (by a waiting loop or as an async draw job) and freed. The anim's use
// counter is raised for the play's whole life.
#pragma once

#include <cstdint>

#include "graphics/graphics.h"
#include "media/anim.h"

namespace qz {

struct AnimLayerFrame;
struct Display;

// Script speeds: no wait, 60 ms, 160 ms, each frame's own delay.
enum AnimSpeed : std::int32_t {
  kAnimNormalSpeed = -1,
  kAnimFastSpeed = -2,
  kAnimSlowSpeed = -3,
  kAnimDefaultSpeed = -4,
};
// Milliseconds to wait after a frame for a script speed (n >= 0: n x 20);
// kAnimDefaultSpeed stays itself (the frames' delays).
std::int32_t AnimSpeedWait(std::int32_t speed);

struct AnimPlayRequest {
  std::int32_t x = 0, y = 0;  // special positions allowed
  std::int32_t speed = 0;
  std::int32_t times = 1;  // 0: for ever
  bool async = false;
  DisplayOptions options;  // read for the anim's source size
  EffectOptions effect;
};

struct AnimPlay {
  VmState* state = nullptr;
  AnimNode* anim = nullptr;
  ObjectID id{};
  Display* display = nullptr;
  AnimLayerFrame* layerFrame = nullptr;  // with layers: the layer's own record
  // The layer was freed under the play: it let go of it and only ends.
  bool layerGone = false;
  std::int32_t x = 0, y = 0;  // resolved
  std::int32_t drawWidth = 0, drawHeight = 0;
  std::int32_t wait = 0;  // milliseconds, or kAnimDefaultSpeed
  std::int32_t times = 1, frame = 1, loop = 1;
  std::int64_t due = 0, last = 0;  // steady milliseconds
  bool async = false;
  bool transformed = false;
  DisplayOptions options, plain;
  EffectOptions effect, plainEffect;
  // Without layers: the display area beneath (cut to the display) and the
  // buffer frames are composed in; the offsets of its corner in the frame.
  Bitmap* saved = nullptr;
  Bitmap* work = nullptr;
  std::int32_t saveX = 0, saveY = 0, saveWidth = 0, saveHeight = 0;
  std::int32_t offsetX = 0, offsetY = 0;
  std::int32_t canvasWidth = 0, canvasHeight = 0;
};

// Saves the display area of (x, y, width, height) that the anim covers:
// negative corners move in, the rest is cut at the display's edges. 0,
// ERR_WRONGUSAGE (nothing of it on the display) or ERR_BITMAP.
int SaveAnimBackground(AnimPlay* play, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height);

int StartAnimPlay(VmState* state, AnimNode* anim, const AnimPlayRequest& request, AnimPlay** out);
// Draws the current frame, waits its time (a waiting play sleeps, an async
// one moves its due time) and advances; *ended after the last loop.
int StepAnimPlay(AnimPlay* play, bool* ended);
void FreeAnimPlay(AnimPlay* play);

// ERR_SELECTBG, ERR_ENDDOUBLEBUFFER, ERR_SELECTANIM, ERR_SELECTBRUSH,
// ERR_SELECTMASK, ERR_SELECTALPHACHANNEL for a redirected output,
// ERR_BEGINREFRESH while refreshes are held, ERR_WRONGUSAGE without a
// display; else 0.
int RefuseAnimPlayOutput();
// The whole play: refused on a redirected output or in BeginRefresh mode;
// waiting, or as an async draw job whose ID goes to *asyncId.
int PlayAnimObject(VmState* state, AnimNode* anim, const AnimPlayRequest& request, ObjectID* asyncId);

}  // namespace qz
