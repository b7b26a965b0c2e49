/* A requester adapter as a plug-in author writes it: the public header
 * alone, its eight operations exported by name, installed from InitPlugin.
 * Each operation prints what the host handed it (title, mode, every tag)
 * on standard output and answers a fixed choice, so that an applet's
 * output shows both sides of each round trip.
 *
 * Side file ("<copy>.cfg"):
 *   flags N     the requester kinds it installs for (default all: 254)
 *   cancel 1    every requester answers "cancelled"
 *
 * Built with REQ_NO_FREE it lacks FreeRequest, and its install is refused. */
#include "quazelite_plugin.h"

#ifdef REQ_NO_FREE
#define FreeRequest FreeRequestMissing
#endif
#include "side_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned long g_flags = 254;
static int g_cancel;

static void Setting(const char* key, const char* value) {
  if (strcmp(key, "flags") == 0) g_flags = strtoul(value, 0, 0);
  if (strcmp(key, "cancel") == 0) g_cancel = atoi(value);
}

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  const QzRequesterTable* requesters = (const QzRequesterTable*)host->tables[5];
  int rc;
  ReadSideFile(path, Setting);
  info->capabilities = QZ_PLUGINCAPS_REQUESTERADAPTER;
  info->version = 1;
  info->requiredVersion = 7;
  info->requiredRevision = 1;
  info->name = "reqplug";
  info->moduleName = "reqplug";
  info->author = "Quazelite tests";
  info->description = "Requesters that print what they are asked";
  info->copyright = "none";
  rc = requesters->SetRequesterAdapter(info, (uint32_t)g_flags);
  printf("SetRequesterAdapter %d\n", rc);
  fflush(stdout);
  return 1;
}

void ClosePlugin(void) {}

/* Prints one request: the operation, its title and numbers, then each tag
 * with the text or number it carries. */
static void Say(const char* op, const char* title, long number, const QzAdapterTag* tags,
                const char* textTags) {
  printf("%s \"%s\" %ld", op, title ? title : "(null)", number);
  for (; tags && tags->tag != 0; ++tags) {
    if (strchr(textTags, '0' + (int)tags->tag))
      printf(" %u=\"%s\"", (unsigned)tags->tag, tags->value ? (const char*)tags->value : "(null)");
    else
      printf(" %u=%ld", (unsigned)tags->tag, (long)tags->value);
  }
  printf("\n");
  fflush(stdout);
}

/* A text handed to the host, which gives it back through FreeRequest. */
static char* Text(const char* text, size_t size) {
  char* copy = (char*)malloc(size);
  if (copy) memcpy(copy, text, size);
  return copy;
}

int SystemRequest(uintptr_t window, const char* title, const char* body, const QzAdapterTag* tags,
                  int* choice) {
  (void)window;
  printf("body \"%s\"\n", body ? body : "(null)");
  Say("SystemRequest", title, 0, tags, "1");
  *choice = g_cancel ? 0 : 1;
  return 0;
}

int FileRequest(uintptr_t window, const char* title, int mode, const QzAdapterTag* tags, char** text) {
  static const char kOne[] = "/chosen/one.txt";
  static const char kTwo[] = "/chosen/one.txt\0/chosen/two.txt\0";
  (void)window;
  Say("FileRequest", title, mode, tags, "234");
  if (g_cancel)
    *text = 0;
  else if (mode == QZ_REQFILE_MULTISELECT)
    *text = Text(kTwo, sizeof kTwo);
  else
    *text = Text(kOne, sizeof kOne);
  return 0;
}

int PathRequest(uintptr_t window, const char* title, int save, const QzAdapterTag* tags, char** text) {
  static const char kPath[] = "/chosen/folder";
  (void)window;
  Say("PathRequest", title, save, tags, "2");
  *text = g_cancel ? 0 : Text(kPath, sizeof kPath);
  return 0;
}

int StringRequest(uintptr_t window, const char* title, const char* body, uint32_t mode, char** text,
                  const QzAdapterTag* tags) {
  static const char kText[] = "typed";
  (void)window;
  printf("body \"%s\"\n", body ? body : "(null)");
  Say("StringRequest", title, (long)mode, tags, "2");
  *text = g_cancel ? 0 : Text(kText, sizeof kText);
  return 0;
}

int ListRequest(uintptr_t window, const char* title, const char* body, const char* entries, int* index,
                const QzAdapterTag* tags) {
  const char* e;
  int n = 0;
  (void)window;
  printf("body \"%s\" entries", body ? body : "(null)");
  for (e = entries; e && *e; e += strlen(e) + 1, ++n) printf(" \"%s\"", e);
  printf("\n");
  Say("ListRequest", title, n, tags, "");
  *index = g_cancel ? -1 : n - 1;
  return 0;
}

int FontRequest(uintptr_t window, const char* title, uintptr_t reserved, char** text, uint32_t* style,
                const QzAdapterTag* tags) {
  static const char kFont[] = "Sans|14|0";
  (void)window;
  Say("FontRequest", title, (long)reserved, tags, "2");
  *style = 0x20 | 0x1000; /* bold weight (100), italic */
  *text = g_cancel ? 0 : Text(kFont, sizeof kFont);
  return 0;
}

int ColorRequest(uintptr_t window, const char* title, uintptr_t reserved, uint32_t* colour,
                 const QzAdapterTag* tags) {
  (void)window;
  Say("ColorRequest", title, (long)reserved, tags, "");
  *colour = g_cancel ? 0xFFFFFFFFu : 0x123456u;
  return 0;
}

void FreeRequest(int kind, char* text) {
  printf("FreeRequest %d\n", kind);
  fflush(stdout);
  free(text);
}
