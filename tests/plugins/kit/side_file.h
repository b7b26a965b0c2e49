/* The side file of a test plug-in: each test copies the built plug-in under
 * a fresh name and writes "<copy>.cfg" beside it, one "key value" line per
 * setting (the value is the rest of the line, empty when there is none). */
#ifndef QZ_TEST_PLUGIN_SIDE_FILE_H
#define QZ_TEST_PLUGIN_SIDE_FILE_H

#include <stdio.h>

/* Hands every line of "<path>.cfg" to `setting`; nothing when there is no
 * such file. Keys are at most 63 characters, values 255. */
static void ReadSideFile(const char* path, void (*setting)(const char* key, const char* value)) {
  char cfg[1100], line[512], key[64], value[256];
  FILE* f;
  snprintf(cfg, sizeof cfg, "%s.cfg", path);
  f = fopen(cfg, "r");
  if (!f) return;
  while (fgets(line, sizeof line, f)) {
    value[0] = 0;
    if (sscanf(line, "%63s %255[^\n]", key, value) < 1) continue;
    setting(key, value);
  }
  fclose(f);
}

#endif
