/* A plug-in that calls the host's service tables (sound, requesters, font
 * list, FreeType, libjpeg) through the public header alone. Tests load it
 * and call its exported Svc* functions, which report what the host
 * answered; its requester operations answer as the test set them. */
#include "quazelite_plugin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const QzHostBaseTable* g_host;
static QzPluginInfo* g_info;

static const QzSoundTable* Sound(void) { return (const QzSoundTable*)g_host->tables[4]; }
static const QzRequesterTable* Requesters(void) { return (const QzRequesterTable*)g_host->tables[5]; }
static const QzFontListTable* Fonts(void) { return (const QzFontListTable*)g_host->tables[6]; }
static QzPluginFunc Slot(int table, int slot) { return ((const QzPluginFunc*)g_host->tables[table])[slot]; }

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  (void)path;
  g_host = host;
  g_info = info;
  info->capabilities = QZ_PLUGINCAPS_REQUESTERADAPTER;
  info->version = 1;
  info->revision = 0;
  info->requiredVersion = 7;
  info->requiredRevision = 0;
  info->name = "Service plug-in";
  info->moduleName = "svcplug";
  info->author = "Quazelite tests";
  info->description = "Calls the host's service tables";
  info->copyright = "none";
  return 1;
}

void ClosePlugin(void) {}

/* ---- T4 ---- */

/* Lends the sample twice: its own bytes must be the ones the copy starts
 * from; the copy gets every byte incremented and is handed back. Answers
 * the frame count, or a negative step number when a check failed. */
intptr_t SvcIncrementSample(intptr_t number, intptr_t* channels, intptr_t* bits, intptr_t* rate) {
  QzObjectIDArg id;
  QzSamplePCMRecord own, copy;
  void* a;
  void* b;
  intptr_t i;
  id.number = number;
  id.pointer = 0;
  a = Sound()->OpenSamplePCM(&id, 1, &own);
  if (!a) return -1;
  b = Sound()->OpenSamplePCM(&id, 0, &copy);
  if (!b) return -2;
  if (copy.data == own.data || copy.size != own.size || memcmp(copy.data, own.data, (size_t)own.size) != 0)
    return -3;
  for (i = 0; i < copy.size; ++i) ((unsigned char*)copy.data)[i]++;
  Sound()->CloseSamplePCM(a);
  Sound()->CloseSamplePCM(b);
  *channels = copy.channels;
  *bits = copy.bits;
  *rate = copy.rate;
  return copy.frames;
}

/* 1 when the host lends nothing for the sample. */
int SvcSampleRefused(intptr_t number) {
  QzObjectIDArg id;
  QzSamplePCMRecord out;
  void* r;
  id.number = number;
  id.pointer = 0;
  r = Sound()->OpenSamplePCM(&id, 0, &out);
  if (r) Sound()->CloseSamplePCM(r);
  return r == 0;
}

/* ---- T5 ---- */

static int g_choice;
static char g_answer[256];
static char g_seen[512];

int SystemRequest(uintptr_t window, const char* title, const char* body,
                  const QzAdapterTag* tags, int* choice) {
  const char* buttons = "";
  (void)window;
  for (; tags && tags->tag; ++tags)
    if (tags->tag == 1) buttons = (const char*)tags->value;
  snprintf(g_seen, sizeof g_seen, "%s|%s|%s", title, body, buttons);
  *choice = g_choice;
  return 0;
}

static char* Copy(const char* text) {
  char* c = (char*)malloc(strlen(text) + 1);
  if (c) strcpy(c, text);
  return c;
}

int FileRequest(uintptr_t window, const char* title, int mode, const QzAdapterTag* tags,
                char** text) {
  (void)window, (void)tags;
  snprintf(g_seen, sizeof g_seen, "file %s %d", title, mode);
  *text = g_answer[0] ? Copy(g_answer) : 0;
  return 0;
}

int PathRequest(uintptr_t window, const char* title, int save, const QzAdapterTag* tags,
                char** text) {
  (void)window, (void)tags;
  snprintf(g_seen, sizeof g_seen, "path %s %d", title, save);
  *text = g_answer[0] ? Copy(g_answer) : 0;
  return 0;
}

void FreeRequest(int kind, char* text) {
  (void)kind;
  free(text);
}

/* The requesters these tests do not use answer "cancelled". */
int StringRequest(uintptr_t w, const char* t, const char* b, uint32_t m, char** text,
                  const QzAdapterTag* tags) {
  (void)w, (void)t, (void)b, (void)m, (void)tags;
  *text = 0;
  return 0;
}
int ListRequest(uintptr_t w, const char* t, const char* b, const char* e, int* index,
                const QzAdapterTag* tags) {
  (void)w, (void)t, (void)b, (void)e, (void)tags;
  *index = -1;
  return 0;
}
int FontRequest(uintptr_t w, const char* t, uintptr_t r, char** text, uint32_t* style,
                const QzAdapterTag* tags) {
  (void)w, (void)t, (void)r, (void)style, (void)tags;
  *text = 0;
  return 0;
}
int ColorRequest(uintptr_t w, const char* t, uintptr_t r, uint32_t* colour,
                 const QzAdapterTag* tags) {
  (void)w, (void)t, (void)r, (void)tags;
  *colour = 0xFFFFFFFFu;
  return 0;
}

/* Installs this plug-in's requesters (message box, file, path: flags
 * 2 | 4 | 8) and answers the host's result. */
int SvcInstallRequesters(uint32_t flags) { return Requesters()->SetRequesterAdapter(g_info, flags); }

/* What the requester operations answer next: a button and a path ("" for
 * cancel). */
void SvcSetAnswers(int choice, const char* answer) {
  g_choice = choice;
  snprintf(g_answer, sizeof g_answer, "%s", answer);
}
const char* SvcSeen(void) { return g_seen; }

int SvcMessageBox(const char* title, const char* body, const char* buttons) {
  return Requesters()->MessageBox(title, body, buttons);
}
int SvcFileRequest(const char* title, intptr_t mode, char* buffer, intptr_t size) {
  return Requesters()->FileRequest(title, 0, mode, buffer, size);
}
int SvcPathRequest(const char* title, char* buffer, intptr_t size) {
  return Requesters()->PathRequest(title, buffer, size);
}

/* ---- T6 ---- */

/* The number of fonts listed; *found is set when one is named `name` and
 * its path ends in `file`. The list goes back through T1's free. */
int SvcCountFonts(const char* name, const char* file, int* found) {
  QzFontListNode* list = Fonts()->GetFontList();
  QzFontListNode* n;
  int count = 0;
  *found = 0;
  for (n = list; n; n = n->next) {
    size_t pl = strlen(n->path), fl = strlen(file);
    ++count;
    if (!strcmp(n->name, name) && pl >= fl && !strcmp(n->path + pl - fl, file)) *found = 1;
  }
  ((void (*)(void*))Slot(1, 12))(list);
  return count;
}

/* ---- T7 ---- */

/* Opens the built-in sans face (T9) on the host's FreeType library and
 * answers the glyph index of `c` at 16 pixels, or a negative step. */
long SvcGlyphIndex(unsigned long c) {
  const QzFontDataTable* faces = (const QzFontDataTable*)g_host->tables[9];
  void* library = ((void* (*)(void))Slot(7, QZ_T7_HOST_LIBRARY))();
  void* face = 0;
  long index;
  if (!library) return -1;
  if (((int (*)(void*, const unsigned char*, long, long, void**))Slot(7, 2))(library, faces->sans,
                                                                             (long)faces->sansSize, 0, &face))
    return -2;
  if (((int (*)(void*, unsigned, unsigned))Slot(7, 6))(face, 0, 16)) return -3;
  index = (long)((unsigned (*)(void*, unsigned long))Slot(7, 9))(face, c);
  if (((int (*)(void*))Slot(7, 4))(face)) return -4;
  return index;
}

/* ---- T11 ---- */

/* Decodes a JPEG in memory through the host's decoder: 0 or its error;
 * the size and the first pixel on success. */
int SvcDecodeJpeg(const void* data, intptr_t size, int32_t* width, int32_t* height, uint32_t* first) {
  uint32_t* pixels = 0;
  int rc = ((int (*)(const void*, intptr_t, int32_t*, int32_t*, uint32_t**))Slot(11, QZ_T11_HOST_DECODE))(
      data, size, width, height, &pixels);
  if (rc) return rc;
  *first = pixels[0];
  ((void (*)(void*))Slot(1, 12))(pixels);
  return 0;
}
