/* A sound-loader test plug-in written against the public header alone. It
 * opens files whose text begins with "SINE <rate> <frames>" and, to show
 * that plug-ins come before the built-in readers, any IFF file ("FORM" at
 * the start) as 1000 frames at 8000 Hz. Its streams are 16-bit mono: a
 * sine of period 16 frames, frame i being kSine[i & 15], seekable.
 * "SINE <rate> <frames> <bits> <channels>" describes its stream with other
 * sizes, which it delivers as silence. */
#include "quazelite_plugin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const int16_t kSine[16] = {0, 12539,  23170,  30273,  32767,  30273,  23170,  12539,
                                  0, -12539, -23170, -30273, -32767, -30273, -23170, -12539};

typedef struct SineStream {
  long rate;
  long frames;
  long position;
  long bits;
  long channels;
} SineStream;

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  (void)path;
  if (host->version != QZ_PLUGIN_API_VERSION) return 0;
  info->capabilities = QZ_PLUGINCAPS_SOUND;
  info->version = 1;
  info->revision = 0;
  info->requiredVersion = 7;
  info->requiredRevision = 0;
  info->name = "Sine stream";
  info->moduleName = "sine";
  info->author = "Quazelite tests";
  info->description = "Sine streams for the sound tests";
  info->copyright = "none";
  return 1;
}

void ClosePlugin(void) {}

void* OpenStream(const char* file, QzSoundRequest* request) {
  char head[64];
  size_t got;
  long rate = 8000, frames = 1000, bits = 16, channels = 1;
  SineStream* s;
  FILE* f = fopen(file, "rb");
  if (!f) return 0;
  got = fread(head, 1, sizeof head - 1, f);
  fclose(f);
  head[got] = 0;
  if (strncmp(head, "SINE ", 5) == 0) {
    int fields = sscanf(head + 5, "%ld %ld %ld %ld", &rate, &frames, &bits, &channels);
    if (fields != 2 && fields != 4) return 0;
  } else if (strncmp(head, "FORM", 4) != 0) {
    return 0;
  }
  s = (SineStream*)malloc(sizeof *s);
  if (!s) return 0;
  s->rate = rate;
  s->frames = frames;
  s->position = 0;
  s->bits = bits;
  s->channels = channels;
  request->frames = frames;
  request->channels = channels;
  request->bits = bits;
  request->rate = rate;
  request->flags = QZ_SOUNDREQ_SIGNED | QZ_SOUNDREQ_SEEKABLE;
  request->subsongs = 1;
  return s;
}

void CloseStream(void* stream) { free(stream); }

int SeekStream(void* stream, intptr_t frame) {
  SineStream* s = (SineStream*)stream;
  if (frame < 0 || frame > s->frames) return 1;
  s->position = (long)frame;
  return 0;
}

int StreamSamples(void* stream, QzStreamRequest* request) {
  SineStream* s = (SineStream*)stream;
  int16_t* out = (int16_t*)request->buffer;
  long n = 0;
  if (s->bits != 16 || s->channels != 1) {
    const long bytes = s->bits * s->channels / 8;
    while (n < request->wanted && s->position < s->frames) {
      memset((char*)request->buffer + n * bytes, 0, (size_t)bytes);
      ++n;
      ++s->position;
    }
  }
  while (n < request->wanted && s->position < s->frames) {
    out[n++] = kSine[s->position & 15];
    ++s->position;
  }
  request->written = n;
  request->end = s->position >= s->frames;
  return 0;
}

const char* GetFormatName(void* stream) {
  (void)stream;
  return "Sine";
}
