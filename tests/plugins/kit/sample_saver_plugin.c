/* A sample-saver test plug-in written against the public header alone. It
 * registers two formats: "QZRAW" (1000) writes a text line with what the
 * request says ("QZRAW frames channels bits rate flags size format") and
 * then the sample's bytes as the request hands them over; "REFUSE" (1001)
 * writes nothing and fails. */
#include "quazelite_plugin.h"

#include <stdio.h>
#include <string.h>

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  (void)path;
  if (host->version != QZ_PLUGIN_API_VERSION) return 0;
  info->capabilities = QZ_PLUGINCAPS_SAVESAMPLE;
  info->version = 1;
  info->revision = 0;
  info->requiredVersion = 7;
  info->requiredRevision = 0;
  info->name = "Sample saver";
  info->moduleName = "smpsaver";
  info->author = "Quazelite tests";
  info->description = "Writes samples as a text line and raw bytes";
  info->copyright = "none";
  return 1;
}

void ClosePlugin(void) {}

/* The host asks for the formats one call at a time, in two passes. */
int RegisterSampleSaver(QzSaverRecord* record) {
  static int call;
  const int second = call++ % 2;
  record->formatId = second ? 1001 : 1000;
  record->name = second ? "REFUSE" : "QZRAW";
  record->flags = second ? 0 : QZ_SAMPLESAVER_MORE;
  return 1;
}

int SaveSample(const char* file, QzSampleSaveRequest* request, void* sample) {
  FILE* f;
  size_t written;
  if (request->formatId != 1000 || !sample) return 0;
  f = fopen(file, "wb");
  if (!f) return 0;
  fprintf(f, "QZRAW %ld %ld %ld %ld %ld %ld %ld\n", (long)request->frames, (long)request->channels,
          (long)request->bits, (long)request->rate, (long)request->flags, (long)request->size,
          (long)request->formatId);
  written = fwrite(request->data, 1, (size_t)request->size, f);
  if (fclose(f) != 0 || written != (size_t)request->size) return 0;
  return 1;
}
