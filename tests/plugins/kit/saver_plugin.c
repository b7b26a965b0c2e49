/* An anim-saver plug-in written against the public header alone. It
 * registers three formats: 200 "ARGB" (true colour, stores alpha), 201
 * "PENS" (palette frames) and 202 "OPAQUE" (true colour, no alpha). It
 * prints every call on standard output ("saver: ..."), with a sum over the
 * colours each frame arrived with, so that an applet's golden output shows
 * what the host handed over. BeginAnimStream opens no stream for a file
 * whose name ends in ".refuse"; WriteAnimFrame refuses a frame whose delay
 * is 999. */
#include "quazelite_plugin.h"

#include <stdio.h>
#include <string.h>

#include "side_file.h"

static void Setting(const char* key, const char* value) {
  (void)key;
  (void)value;
}

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  (void)host;
  ReadSideFile(path, Setting);
  info->capabilities = (intptr_t)QZ_PLUGINCAPS_SAVEANIM;
  info->version = 1;
  info->revision = 0;
  info->requiredVersion = 7;
  info->requiredRevision = 1;
  info->name = "saverplug";
  info->moduleName = "saverplug";
  info->author = "Quazelite tests";
  info->description = "An anim saver";
  info->copyright = "none";
  return 1;
}

void ClosePlugin(void) {}

static int g_registered;

int RegisterAnimSaver(QzSaverRecord* record) {
  static const struct {
    intptr_t flags, id;
    const char* name;
  } formats[3] = {{QZ_ANIMSAVER_TRUECOLOR | QZ_ANIMSAVER_ALPHA, 200, "ARGB"},
                  {0, 201, "PENS"},
                  {QZ_ANIMSAVER_TRUECOLOR, 202, "OPAQUE"}};
  int i = g_registered++ % 3;
  record->flags = formats[i].flags | (i < 2 ? QZ_ANIMSAVER_MORE : 0);
  record->formatId = formats[i].id;
  record->name = formats[i].name;
  return 0;
}

typedef struct Stream {
  intptr_t width, height;
  int open;
} Stream;

static Stream g_stream;

void* BeginAnimStream(const char* file, intptr_t width, intptr_t height, intptr_t mode, intptr_t quality,
                      intptr_t fps) {
  const char* name = strrchr(file, '/');
  size_t length;
  name = name != NULL ? name + 1 : file;
  printf("saver: begin %s %ldx%ld mode %ld quality %ld fps %ld\n", name, (long)width, (long)height,
         (long)mode, (long)quality, (long)fps);
  fflush(stdout);
  length = strlen(name);
  if (length >= 7 && !strcmp(name + length - 7, ".refuse")) return NULL;
  g_stream.width = width;
  g_stream.height = height;
  g_stream.open = 1;
  return &g_stream;
}

int WriteAnimFrame(void* handle, QzAnimSaverFrame* frame, const QzSaverRecord* formats) {
  Stream* s = (Stream*)handle;
  unsigned long sum = 0;
  intptr_t x, y;
  int count = 0;
  while (formats[count].formatId != 0) ++count;
  for (y = 0; y < s->height; ++y) {
    const unsigned char* row = (const unsigned char*)frame->pixels + y * frame->bytesPerRow;
    for (x = 0; x < s->width; ++x) {
      uint32_t colour;
      if (frame->palette != NULL)
        colour = frame->palette[row[x]] & 0xFFFFFFu;
      else
        memcpy(&colour, row + 4 * x, 4);
      sum = (sum + colour) & 0xFFFFFFFFul;
    }
  }
  printf("saver: frame %ld delay %ld flags %ld row %ld colors %ld pen %ld sum %lu formats %d\n",
         (long)frame->format, (long)frame->delay, (long)frame->flags, (long)frame->bytesPerRow,
         (long)frame->colors, (long)frame->transparentPen, sum, count);
  fflush(stdout);
  return frame->delay != 999;
}

void FinishAnimStream(void* handle) {
  Stream* s = (Stream*)handle;
  s->open = 0;
  printf("saver: finish\n");
  fflush(stdout);
}
