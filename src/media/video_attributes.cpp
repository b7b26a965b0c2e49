// The video row of GetAttribute: what a script can read of a video.
#include "base/error_codes.h"
#include "base/object_types.h"
#include "display/graphics.h"
#include "engine/vm.h"
#include "media/video.h"
#include "media/video_player.h"

namespace qz {

namespace {

int VideoRow(VmState* vm, ObjectID id, int attribute, int) {
  VideoNode* v = nullptr;
  // Videos closed while a layer shows them are still answered.
  if (int err = FindVideo(id, 2, &v)) return err;
  return PushVideoAttribute(vm, v, attribute);
}

}  // namespace

int PushVideoAttribute(VmState* vm, VideoNode* v, int attribute) {
  const int state = v->state.load();
  double number = 0;
  const char* text = nullptr;
  switch (attribute) {
    case ATTRWIDTH: number = v->sourceWidth; break;
    case ATTRHEIGHT: number = v->sourceHeight; break;
    case ATTRNUMFRAMES: number = static_cast<double>(GetVideoFrameCount(v->player)); break;
    case ATTRPOSITION: number = static_cast<double>(VideoObjectPosition(v)); break;
    case ATTRFORMAT: text = GetVideoFormatName(v->player); break;
    case ATTRDURATION: number = v->duration; break;
    // The size the video is shown at, and whether it is scaled smoothly.
    case ATTRSCALEMODE: number = v->smooth ? 1 : 0; break;
    case ATTRSCALEWIDTH: number = v->width; break;
    case ATTRSCALEHEIGHT: number = v->height; break;
    case ATTRCANSEEK: number = v->seekable ? 1 : 0; break;
    case ATTRPLAYING: number = state == VIDSTATE_PLAYING ? 1 : 0; break;
    case ATTRPAUSED: number = state == VIDSTATE_PAUSED ? 1 : 0; break;
    // This platform has no native video back-end: every video is the
    // player's own.
    case ATTRDRIVER: number = 1; break;
    case ATTRLOADER: text = GetVideoLoaderName(v->player); break;
    default: return ERR_UNKNOWNATTR;
  }
  if (attribute == ATTRFORMAT || attribute == ATTRLOADER)
    VmPushString(vm, text != nullptr ? text : "");
  else
    VmPushNumber(vm, number);
  return 1;
}

void InstallVideoAttributes() { SetAttributeRow(OBJ_VIDEO, VideoRow); }
void RemoveVideoAttributes() { SetAttributeRow(OBJ_VIDEO, nullptr); }

}  // namespace qz
