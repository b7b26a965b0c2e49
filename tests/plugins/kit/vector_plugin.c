/* A vector-engine test plug-in written against the public header alone.
 * Every path has the extents (1, 2, 41, 22); DrawPath fills the whole
 * coverage buffer with level 200 and remembers the two position pairs;
 * TranslatePath moves the extents; the current point is (7, 8); a vector
 * font is the face's address plus one, and DrawPath logs for each Text item
 * whether the record's font table names that font. Each call appends a line to
 * "<plug-in path>.log", and the words of the last DrawPath call are there:
 * "DrawPath fill width w h x1 y1 x2 y2 dashes".
 * VECPLUG_FOREIGN: the plug-in declares call kind 2 (never called).
 * VECPLUG_NOVECTOR: the plug-in offers only the require capability. */
#include "quazelite_plugin.h"

#include <stdio.h>
#include <string.h>

static char g_log[1100];
static char g_module[256];
static double g_dx = 0, g_dy = 0;

static void Log(const char* line) {
  FILE* f = fopen(g_log, "a");
  if (!f) return;
  fputs(line, f);
  fputc('\n', f);
  fclose(f);
}

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  if (host->version != QZ_PLUGIN_API_VERSION) return 0;
  const char* base = strrchr(path, '/');
  char* dot;
  snprintf(g_log, sizeof g_log, "%s.log", path);
  /* The module name is the file's name: tests load copies under new names. */
  snprintf(g_module, sizeof g_module, "%s", base ? base + 1 : path);
  dot = strrchr(g_module, '.');
  if (dot) *dot = 0;
#ifdef VECPLUG_NOVECTOR
  info->capabilities = QZ_PLUGINCAPS_REQUIRE;
#else
  info->capabilities = QZ_PLUGINCAPS_VECTOR;
#endif
#ifdef VECPLUG_FOREIGN
  info->callKind = QZ_PLUGIN_CALLKIND_FOREIGN;
#endif
  info->version = 1;
  info->revision = 0;
  info->requiredVersion = 7;
  info->requiredRevision = 0;
  info->name = "Test vector engine";
  info->moduleName = g_module;
  info->author = "Quazelite tests";
  info->description = "A vector engine for the path tests";
  info->copyright = "none";
  return 1;
}

void ClosePlugin(void) {}

intptr_t RequirePlugin(void) { return 0; }

void GetPathExtents(QzPathExtentsArgs* a) {
  char line[128];
  snprintf(line, sizeof line, "GetPathExtents %d %d", (int)a->fillOnly, (int)a->lineWidth);
  Log(line);
  a->x1 = 1 + g_dx;
  a->y1 = 2 + g_dy;
  a->x2 = 41 + g_dx;
  a->y2 = 22 + g_dy;
}

static intptr_t g_lastFont;

/* Logs "Text own" for a Text item whose index the record's font table maps
 * to the last font this engine made, "Text other" otherwise. */
static void LogTextFonts(const QzDrawPathArgs* a) {
  const uint8_t* item = a->items;
  for (;;) {
    uint32_t code, index;
    size_t size;
    memcpy(&code, item, 4);
    switch (code) {
      case 1:
      case 2: size = 24; break;
      case 3:
      case 7: size = 56; break;
      case 5:
      case 6: size = 4; break;
      case 8: size = 52; break;
      case 9:
        size = 12 + 4 * ((strlen((const char*)item + 12) + 1) / 4) + 4;
        memcpy(&index, item + 4, 4);
        Log(index < (uint32_t)a->fontCount && a->fonts[index] == g_lastFont ? "Text own" : "Text other");
        break;
      default: return;
    }
    item += size;
  }
}

int DrawPath(QzDrawPathArgs* a) {
  char line[256];
  int y;
  LogTextFonts(a);
  for (y = 0; y < a->height; ++y)
    memset(a->coverage + (size_t)y * (size_t)a->bytesPerRow, 200, (size_t)a->width);
  snprintf(line, sizeof line, "DrawPath %d %d %d %d %g %g %g %g %d", (int)a->fillOnly, (int)a->lineWidth,
           (int)a->width, (int)a->height, a->x1, a->y1, a->x2, a->y2, (int)a->style->dashCount);
  Log(line);
  return 1;
}

void TranslatePath(QzTranslatePathArgs* a) {
  g_dx += a->dx;
  g_dy += a->dy;
  Log("TranslatePath");
}

void GetCurrentPoint(const uint8_t* items, const QzVectorStyle* style, double* x, double* y) {
  (void)items;
  (void)style;
  *x = 7;
  *y = 8;
  Log("GetCurrentPoint");
}

intptr_t CreateVectorFont(void* face) {
  Log("CreateVectorFont");
  g_lastFont = (intptr_t)face + 1;
  return g_lastFont;
}

void FreeVectorFont(intptr_t font) {
  (void)font;
  Log("FreeVectorFont");
}

void* OpenFont(const void* data, intptr_t size) {
  (void)data;
  (void)size;
  return 0;
}

void CloseFont(void* face) { (void)face; }
