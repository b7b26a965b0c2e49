/* A test plug-in written against the public header alone. Each test copies
 * the built file under a fresh name and writes a side file next to the copy
 * ("<copy>.cfg") that decides what the plug-in says about itself; every
 * call the host makes is appended to "<copy>.log".
 *
 * Side file lines ("key value"):
 *   name <module name>      display <display name>
 *   version <n>             revision <n>
 *   requires <major>.<minor>   (what InitPlugin leaves in words 3 and 4)
 *   caps <capability word>  ext <capability bit> <extension word>
 *   callkind <n>            init <InitPlugin's answer, default 1>
 *   refuse 1                (IsImage and LoadImage refuse every file)
 *   nolog 1                 (no call log: for benchmarks)
 *
 * Compile-time variants export a symbol under another name, so that the
 * host does not find it: PROBE_NO_INIT, PROBE_NO_CLOSE, PROBE_NO_TRANSFORM,
 * PROBE_NO_VWAIT_SLEEP.
 *
 * The image capability serves files whose text begins with "DISC w h" (a
 * vector image: a red disc on transparent black, rendered anew at any size)
 * or "RAST w h" (a raster image without alpha whose pixel (x, y) is
 * 0x00XXYY00 with XX = x and YY = y, both & 0xFF). Names beginning with
 * ":::" are read through the host's file table (T2 open, read, close),
 * others with the C library. */
#include "quazelite_plugin.h"

#ifdef PROBE_NO_INIT
#define InitPlugin InitPluginMissing
#endif
#ifdef PROBE_NO_CLOSE
#define ClosePlugin ClosePluginMissing
#endif
#ifdef PROBE_NO_TRANSFORM
#define TransformImage TransformImageMissing
#endif
#ifdef PROBE_NO_VWAIT_SLEEP
#define VWait VWaitMissing
#define Sleep SleepMissing
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "side_file.h"

static char g_log[1100];
static char g_name[256] = "probe";
static char g_display[256] = "Probe plug-in";
static long g_version = 1, g_revision = 0;
static long g_requires[2] = {7, 0};
static unsigned long g_caps = 0;
static long g_callKind = 0;
static long g_init = 1;
static long g_refuse = 0;
static long g_ext[32];
static const QzHostBaseTable* g_host;

static void Log(const char* format, const char* text, long a, long b) {
  FILE* f;
  if (!g_log[0]) return;
  f = fopen(g_log, "a");
  if (!f) return;
  fprintf(f, format, text, a, b);
  fputc('\n', f);
  fclose(f);
}

/* One line of the side file. */
static void Setting(const char* key, const char* value) {
  if (!strcmp(key, "name"))
    snprintf(g_name, sizeof g_name, "%s", value);
  else if (!strcmp(key, "display"))
    snprintf(g_display, sizeof g_display, "%s", value);
  else if (!strcmp(key, "version"))
    g_version = strtol(value, 0, 0);
  else if (!strcmp(key, "revision"))
    g_revision = strtol(value, 0, 0);
  else if (!strcmp(key, "requires"))
    sscanf(value, "%ld.%ld", &g_requires[0], &g_requires[1]);
  else if (!strcmp(key, "caps"))
    g_caps = strtoul(value, 0, 0);
  else if (!strcmp(key, "callkind"))
    g_callKind = strtol(value, 0, 0);
  else if (!strcmp(key, "init"))
    g_init = strtol(value, 0, 0);
  else if (!strcmp(key, "refuse"))
    g_refuse = strtol(value, 0, 0);
  else if (!strcmp(key, "nolog") && strtol(value, 0, 0))
    g_log[0] = 0;
  else if (!strcmp(key, "ext")) {
    unsigned long bit = 0;
    long word = 0;
    int n = 0;
    if (sscanf(value, "%lu %li", &bit, &word) == 2)
      for (n = 0; n < 32; ++n)
        if (bit == (1ul << n)) g_ext[n] = word;
  }
}

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  snprintf(g_log, sizeof g_log, "%s.log", path);
  ReadSideFile(path, Setting);
  Log("InitPlugin %s %ld.%ld", "host", (long)info->requiredVersion, (long)info->requiredRevision);
  if (host->version != QZ_PLUGIN_API_VERSION) return 0;
  g_host = host;
  info->capabilities = (intptr_t)g_caps;
  info->version = g_version;
  info->revision = g_revision;
  info->requiredVersion = g_requires[0];
  info->requiredRevision = g_requires[1];
  info->name = g_display;
  info->moduleName = g_name;
  info->author = "Quazelite tests";
  info->description = "A plug-in the tests configure";
  info->copyright = "none";
  info->callKind = g_callKind;
  return (int)g_init;
}

void ClosePlugin(void) { Log("%s", "ClosePlugin", 0, 0); }

intptr_t GetExtensions(uintptr_t capability, intptr_t reserved) {
  int n;
  (void)reserved;
  Log("%s %ld", "GetExtensions", (long)capability, 0);
  for (n = 0; n < 32; ++n)
    if (capability == (1ul << n)) return g_ext[n];
  return 0;
}

/* ---- the image capability ---- */

typedef struct Picture {
  int vector;
  int width, height; /* the size the pixels have now */
  uint32_t* pixels;
} Picture;

static int Render(Picture* p, int width, int height) {
  int x, y;
  uint32_t* pixels = (uint32_t*)malloc((size_t)width * (size_t)height * 4);
  if (!pixels) return 0;
  for (y = 0; y < height; ++y)
    for (x = 0; x < width; ++x) {
      uint32_t v;
      if (p->vector) {
        double dx = (x + 0.5 - width / 2.0) / (width / 2.0);
        double dy = (y + 0.5 - height / 2.0) / (height / 2.0);
        v = dx * dx + dy * dy <= 1.0 ? 0xFFFF0000u : 0;
      } else {
        v = ((uint32_t)(x & 0xFF) << 16) | ((uint32_t)(y & 0xFF) << 8);
      }
      pixels[(size_t)y * (size_t)width + (size_t)x] = v;
    }
  free(p->pixels);
  p->pixels = pixels;
  p->width = width;
  p->height = height;
  return 1;
}

/* The kind and size a file's text announces; 0 when it is no such file. */
static int ReadHeader(const char* file, int* vector, int* width, int* height) {
  char kind[5] = {0};
  char text[64] = {0};
  int ok;
  if (!strncmp(file, ":::", 3)) {
    typedef void* (*OpenFunc)(const char*, intptr_t);
    typedef int64_t (*ReadFunc)(void*, void*, int64_t);
    typedef int (*CloseFunc)(void*);
    const QzPluginFunc* t2 = g_host ? (const QzPluginFunc*)g_host->tables[2] : 0;
    void* h = t2 ? ((OpenFunc)t2[0])(file, 0) : 0;
    void* other = t2 ? ((OpenFunc)t2[0])("/nonexistent-qz-folder/other.svg", 0) : 0;
    Log("%sOtherOpen %ld", "", other != 0, 0);
    if (other) ((int (*)(void*))t2[1])(other);
    if (!h) return 0;
    ((ReadFunc)t2[3])(h, text, (int64_t)sizeof text - 1);
    ((CloseFunc)t2[1])(h);
  } else {
    FILE* f = fopen(file, "r");
    if (!f) return 0;
    if (!fgets(text, sizeof text, f)) text[0] = 0;
    fclose(f);
  }
  ok = sscanf(text, "%4s %d %d", kind, width, height) == 3 && *width > 0 && *height > 0 && *width <= 4096 &&
       *height <= 4096;
  if (!ok) return 0;
  if (!strcmp(kind, "DISC"))
    *vector = 1;
  else if (!strcmp(kind, "RAST"))
    *vector = 0;
  else
    return 0;
  return 1;
}

int IsImage(const char* file, QzImageProbe* probe) {
  int vector = 0, width = 0, height = 0;
  Log("IsImage %s %ld", file, (long)probe->callerFlags, 0);
  if (g_refuse || !ReadHeader(file, &vector, &width, &height)) return 0;
  probe->width = width;
  probe->height = height;
  probe->hasAlpha = vector;
  probe->vector = vector;
  return 1;
}

void* LoadImage(const char* file, QzImageRequest* request) {
  int vector = 0, width = 0, height = 0;
  Picture* p;
  Log("LoadImage %s %ld", file, (long)request->flags, 0);
  if (g_refuse || !ReadHeader(file, &vector, &width, &height)) return 0;
  p = (Picture*)calloc(1, sizeof *p);
  if (!p) return 0;
  p->vector = vector;
  if (!Render(p, width, height)) {
    free(p);
    return 0;
  }
  request->width = width;
  request->height = height;
  request->vector = vector;
  request->hasAlpha = vector;
  request->loadAlpha = 0;
  return p;
}

uint32_t* GetImage(void* image, QzImageRequest* request) {
  Picture* p = (Picture*)image;
  Log("%s %ld %ld", "GetImage", (long)p->width, (long)p->height);
  request->width = p->width;
  request->height = p->height;
  request->rowLength = p->width;
  request->hasAlpha = p->vector;
  request->vector = p->vector;
  return p->pixels;
}

void FreeImage(void* image) {
  Picture* p = (Picture*)image;
  Log("%s", "FreeImage", 0, 0);
  free(p->pixels);
  free(p);
}

int TransformImage(void* image, const QzImageTransform* transform, int32_t width, int32_t height) {
  Picture* p = (Picture*)image;
  Log("%s %ld %ld", "TransformImage", (long)width, (long)height);
  if (!p->vector || width <= 0 || height <= 0 || width > 4096 || height > 4096) return 0;
  (void)transform;
  return Render(p, width, height);
}

/* ---- the display adapter: every operation does nothing ---- */

#define PROBE_ADAPTER_OP(name) \
  int name(void);              \
  int name(void) { return 0; }

PROBE_ADAPTER_OP(HandleEvents)
PROBE_ADAPTER_OP(WaitEvents)
PROBE_ADAPTER_OP(ForceEventLoopIteration)
PROBE_ADAPTER_OP(DetermineBorderSizes)
PROBE_ADAPTER_OP(OpenDisplay)
PROBE_ADAPTER_OP(CloseDisplay)
PROBE_ADAPTER_OP(ChangeBufferSize)
PROBE_ADAPTER_OP(ShowHideDisplay)
PROBE_ADAPTER_OP(SizeMoveDisplay)
PROBE_ADAPTER_OP(SetDisplayTitle)
PROBE_ADAPTER_OP(ActivateDisplay)
PROBE_ADAPTER_OP(SetDisplayAttributes)
PROBE_ADAPTER_OP(CreatePointer)
PROBE_ADAPTER_OP(FreePointer)
PROBE_ADAPTER_OP(SetPointer)
PROBE_ADAPTER_OP(ShowHidePointer)
PROBE_ADAPTER_OP(MovePointer)
PROBE_ADAPTER_OP(GetMousePos)
PROBE_ADAPTER_OP(GetQualifiers)
PROBE_ADAPTER_OP(BltBitMap)
PROBE_ADAPTER_OP(RectFill)
PROBE_ADAPTER_OP(WritePixel)
PROBE_ADAPTER_OP(Line)
PROBE_ADAPTER_OP(GetMonitorInfo)
PROBE_ADAPTER_OP(FreeMonitorInfo)
PROBE_ADAPTER_OP(GrabScreenPixels)
PROBE_ADAPTER_OP(FreeGrabScreenPixels)
PROBE_ADAPTER_OP(AllocVideoBitMap)
PROBE_ADAPTER_OP(FreeVideoBitMap)
PROBE_ADAPTER_OP(ReadVideoPixels)
PROBE_ADAPTER_OP(FreeVideoPixels)
PROBE_ADAPTER_OP(DoVideoBitMapMethod)
PROBE_ADAPTER_OP(BeginDoubleBuffer)
PROBE_ADAPTER_OP(EndDoubleBuffer)
PROBE_ADAPTER_OP(Flip)
PROBE_ADAPTER_OP(Cls)
PROBE_ADAPTER_OP(AllocBitMap)
PROBE_ADAPTER_OP(FreeBitMap)
PROBE_ADAPTER_OP(LockBitMap)
PROBE_ADAPTER_OP(UnLockBitMap)
PROBE_ADAPTER_OP(GetBitMapAttr)
PROBE_ADAPTER_OP(AdapterMainLoop)
PROBE_ADAPTER_OP(VWait)
PROBE_ADAPTER_OP(Sleep)
