/* An image-saver test plug-in written against the public header alone. It
 * registers three formats: "QZPAL" (1100, palette pictures), "QZARGB"
 * (1101, true colour) and "REFUSE" (1102, true colour), which writes
 * nothing and fails. The two others write a text line with what the request
 * says ("QZIMG width height format flags colors transparentPen
 * transparentColor quality bytesPerRow entryFlags") and then the pixels as
 * handed over: for a palette picture its colours (3 bytes red, green, blue
 * each) and then the pens, for true colour the ARGB words, most significant
 * byte first. */
#include "quazelite_plugin.h"

#include <stdio.h>

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  (void)path;
  if (host->version != QZ_PLUGIN_API_VERSION) return 0;
  info->capabilities = QZ_PLUGINCAPS_SAVEIMAGE;
  info->version = 1;
  info->revision = 0;
  info->requiredVersion = 7;
  info->requiredRevision = 0;
  info->name = "Image saver";
  info->moduleName = "imgsaver";
  info->author = "Quazelite tests";
  info->description = "Writes pictures as a text line and raw bytes";
  info->copyright = "none";
  return 1;
}

void ClosePlugin(void) {}

/* The host asks for the formats one call at a time, in two passes. */
int RegisterImageSaver(QzSaverRecord* record) {
  static int call;
  const int which = call++ % 3;
  static const char* const names[3] = {"QZPAL", "QZARGB", "REFUSE"};
  record->formatId = 1100 + which;
  record->name = names[which];
  record->flags = (which > 0 ? QZ_IMAGESAVER_TRUECOLOR : 0) | (which < 2 ? QZ_IMAGESAVER_MORE : 0);
  return 1;
}

int SaveImage(const char* file, QzImageSaveRequest* request, const QzSaverRecord* formats) {
  const QzSaverRecord* entry = formats;
  FILE* f;
  intptr_t x, y;
  int ok = 1;
  while (entry->formatId != 0 && entry->formatId != request->format) ++entry;
  if (entry->formatId == 0 || request->format == 1102) return 0;
  f = fopen(file, "wb");
  if (!f) return 0;
  fprintf(f, "QZIMG %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld\n", (long)request->width, (long)request->height,
          (long)request->format, (long)request->flags, (long)request->colors, (long)request->transparentPen,
          (long)request->transparentColor, (long)request->quality, (long)request->bytesPerRow,
          (long)entry->flags);
  if (request->palette) {
    for (x = 0; x < request->colors; ++x) {
      const uint32_t c = request->palette[x];
      fputc((int)((c >> 16) & 255), f);
      fputc((int)((c >> 8) & 255), f);
      fputc((int)(c & 255), f);
    }
    for (y = 0; y < request->height; ++y)
      for (x = 0; x < request->width; ++x)
        fputc(((const unsigned char*)request->pixels)[y * request->bytesPerRow + x], f);
  } else {
    for (y = 0; y < request->height; ++y)
      for (x = 0; x < request->width; ++x) {
        const uint32_t c =
            *(const uint32_t*)((const unsigned char*)request->pixels + y * request->bytesPerRow + x * 4);
        fputc((int)(c >> 24), f);
        fputc((int)((c >> 16) & 255), f);
        fputc((int)((c >> 8) & 255), f);
        fputc((int)(c & 255), f);
      }
  }
  if (fclose(f) != 0) ok = 0;
  return ok;
}
