/* A video-adapter test plug-in written against the public header alone. It
 * opens files whose text begins with "QZYUV <width> <height> <frames>" and,
 * to show that plug-ins come before the built-in readers, any RIFF AVI file
 * as 16 x 8 pictures, 4 of them. Its pictures are planar YUV 4:2:0
 * (yuv_frames.h), 25 a second, without sound, seekable unless the head goes
 * on with " noseek". */
#include "quazelite_plugin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "yuv_frames.h"

/* One open video. OpenVideo allocates it with its planes and CloseVideo frees both. The planes are
   rewritten by each decoded frame, so a picture's samples last only until the next
   DecodeVideoFrame call. `position` is the frame NextPacket hands out next. */
typedef struct YuvVideo {
  int width, height, frames;
  int position;
  unsigned char* planes[3];
  int32_t pitches[3];
} YuvVideo;

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  (void)path;
  if (host->version != QZ_PLUGIN_API_VERSION) return 0;
  info->capabilities = QZ_PLUGINCAPS_VIDEO;
  info->version = 1;
  info->revision = 0;
  info->requiredVersion = 7;
  info->requiredRevision = 0;
  info->name = "YUV video";
  info->moduleName = "yuvvideo";
  info->author = "Quazelite tests";
  info->description = "Planar YUV videos for the video tests";
  info->copyright = "none";
  return 1;
}

void ClosePlugin(void) {}

/* Only the head of the file is read, and the file is closed before parsing, because the pictures
   are computed and need no further data. A null result refuses the file. */
void* OpenVideo(const char* file, QzVideoInfo* info) {
  char head[64];
  size_t got;
  int width = 16, height = 8, frames = 4, p, seekable = 1;
  YuvVideo* v;
  FILE* f = fopen(file, "rb");
  if (!f) return 0;
  got = fread(head, 1, sizeof head - 1, f);
  fclose(f);
  head[got] = 0;
  if (strncmp(head, "QZYUV ", 6) == 0) {
    if (sscanf(head + 6, "%d %d %d", &width, &height, &frames) != 3) return 0;
    /* With both sides at least 2, the halved chroma planes have at least one row and one column. */
    if (width < 2 || height < 2 || width > 256 || height > 256 || frames < 1) return 0;
    seekable = strstr(head, " noseek") == 0;
  } else if (got < 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "AVI ", 4) != 0) {
    return 0;
  }
  v = (YuvVideo*)calloc(1, sizeof *v);
  if (!v) return 0;
  v->width = width;
  v->height = height;
  v->frames = frames;
  v->pitches[0] = width + 3; /* pitches wider than the picture, as decoders give */
  /* For the default 16 x 8 picture the luma pitch is 19 and the chroma pitch 13, so a reader that
     takes the width for the pitch gets skewed rows. */
  v->pitches[1] = v->pitches[2] = width / 2 + 5;
  v->planes[0] = (unsigned char*)calloc((size_t)v->pitches[0] * height, 1);
  v->planes[1] = (unsigned char*)calloc((size_t)v->pitches[1] * (height / 2), 1);
  v->planes[2] = (unsigned char*)calloc((size_t)v->pitches[2] * (height / 2), 1);
  for (p = 0; p < 3; ++p)
    if (!v->planes[p]) {
      /* Planes that could not be allocated are null, and free ignores null, so no check of which
         ones failed is needed. */
      free(v->planes[0]);
      free(v->planes[1]);
      free(v->planes[2]);
      free(v);
      return 0;
    }
  info->width = width;
  info->height = height;
  /* At 25 pictures a second each lasts 40 ms, so 4 frames give 160. */
  info->durationMs = (uint32_t)frames * 40u;
  info->frameDuration = 0.04;
  info->flags = seekable ? QZ_VIDEOINFO_SEEKABLE : 0;
  return v;
}

void CloseVideo(void* handle) {
  YuvVideo* v = (YuvVideo*)handle;
  free(v->planes[0]);
  free(v->planes[1]);
  free(v->planes[2]);
  free(v);
}

/* A packet's data is just its frame number in a malloc'ed int, which FreePacket releases. The end
   of the video and a failed allocation both return -1, and neither moves the position. */
int NextPacket(void* handle, QzVideoPacket* packet) {
  YuvVideo* v = (YuvVideo*)handle;
  int* index;
  if (v->position >= v->frames) return -1;
  index = (int*)malloc(sizeof *index);
  if (!index) return -1;
  *index = v->position;
  packet->data = index;
  packet->audio = 0;
  packet->size = sizeof *index;
  packet->pts = v->position * 0.04;
  ++v->position;
  return 0;
}

void FreePacket(void* handle, QzVideoPacket* packet) {
  (void)handle;
  free(packet->data);
  packet->data = 0;
}

/* The frame comes from the packet and not from `position`, which NextPacket has already moved past
   it. */
int DecodeVideoFrame(void* handle, QzVideoPacket* packet, QzVideoPicture* picture) {
  YuvVideo* v = (YuvVideo*)handle;
  const int frame = *(const int*)packet->data;
  int p, x, y;
  for (p = 0; p < 3; ++p) {
    const int w = p == 0 ? v->width : v->width / 2, h = p == 0 ? v->height : v->height / 2;
    for (y = 0; y < h; ++y)
      for (x = 0; x < w; ++x) v->planes[p][y * v->pitches[p] + x] = YuvTestSample(p, frame, x, y);
    picture->planes[p] = v->planes[p];
    picture->pitches[p] = v->pitches[p];
  }
  picture->frameIndex = frame;
  picture->firstTime = packet->pts;
  picture->secondTime = -1.0;
  return 0;
}

int DecodeAudioFrame(void* handle, QzVideoPacket* packet, QzVideoSound* sound) {
  (void)handle;
  (void)packet;
  sound->written = 0;
  sound->done = 1;
  return -1;
}

/* A position in units is a frame number, otherwise it is milliseconds: 95 / 40 gives frame 2. A
   refused seek leaves the position as it was. */
int SeekVideo(void* handle, int64_t position, int byUnits) {
  YuvVideo* v = (YuvVideo*)handle;
  const int64_t frame = byUnits ? position : position / 40;
  if (frame < 0 || frame >= v->frames) return -1;
  v->position = (int)frame;
  return 0;
}

void FlushAudio(void* handle) { (void)handle; }
void FlushVideo(void* handle) { (void)handle; }
int64_t GetVideoFrames(void* handle) { return ((YuvVideo*)handle)->frames; }
const char* GetVideoFormat(void* handle) {
  (void)handle;
  return "YUV test";
}
