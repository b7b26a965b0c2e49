/* A display adapter that draws into memory, with no X server: every window
 * and every bitmap of the player is a pixel buffer of this plug-in (adapter
 * flags 0x10 and 0x20, pixel format 10: little-endian words 0xAARRGGBB,
 * unless the side file says otherwise). It installs itself from InitPlugin
 * while the player starts up.
 *
 * Side file ("<copy>.cfg"):
 *   dump PATH   each window's picture is written as a binary PPM to PATH
 *               (PATH.2, PATH.3 ... for later windows) whenever it changed
 *               and the player's event loop turns, and when it closes;
 *               written to PATH.tmp and renamed, so a reader never sees
 *               half a picture.
 *   wait MS     the longest an event wait blocks unless the host wakes it
 *               through ForceEventLoopIteration (default 20)
 *   mainloop 1  offers AdapterMainLoop (GetExtensions answers flag 1 for
 *               the display-adapter capability), which says on standard
 *               output when it begins and what the main chunk answered
 *   format N    installs with pixel format N (tag 1): its windows and
 *               bitmaps hold pixels of N's size and layout
 *   flags N     the adapter flags it installs with (default 0x30)
 *   caps N      the drawing capabilities it installs with (tag 2; default
 *               none)
 *   blits 1     says on standard output ("headless: BltBitMap ...") each
 *               blit from one of the host's bitmaps to another (not onto
 *               a window): both sizes, the rectangle and the flags
 *   trace 1     says on standard output ("headless: ...") what the host
 *               draws on its windows, with the colour word as it came, and
 *               when a window closes
 *   library 1   also offers a script library: HeadlessWindows() answers how
 *               many windows are open; its FreeLibrary, where a plug-in
 *               tears its own state down, says (with trace 1) how many are
 *               still open, and a window closed after it says so
 *   pointer X Y where GetMousePos says the pointer is until the player
 *               moves it (default 0 0); a position outside the window is
 *               answered as it stands
 *
 * It keeps count of what a test wants to see: video bitmaps with the flags
 * and tags they were made with, pixels handed out and handed back. */
#define _POSIX_C_SOURCE 200809L

#include "quazelite_plugin.h"
#include "side_file.h"

#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { HL_WINDOW = 0x574E4448, HL_BITMAP = 0x504D4248 };

typedef struct HlSurface {
  uint32_t magic;
  int32_t kind; /* QZ_BITMAPKIND_*; windows are colour */
  int32_t width, height;
  int32_t pitch; /* bytes */
  uint8_t* pixels;
  int own; /* pixels are ours to free */
  int locks;
  int video;
  int32_t* sync;
  /* windows */
  int number;
  int dirty;
} HlSurface;

static QzPluginInfo* g_info;
static const QzHostBaseTable* g_hostTables;
static const QzDrawingTable* g_draw;
static char g_dump[900];
static int g_windows;
static int g_install = -1;
static int g_wake[2] = {-1, -1};
static int32_t g_mouseX, g_mouseY;
static int g_waitMs = 20;
static int g_mainLoop;
static int32_t g_format = 10;
static int g_bytes = 4; /* per pixel of a colour surface */
static uint32_t g_flags = QZ_ADAPTER_VIDEOBITMAPS | QZ_ADAPTER_BITMAPS;
static uint32_t g_caps;
static int g_traceBlits;
static int g_trace;
static int g_library;
static int g_libraryFreed;

/* Counters for the tests. */
static int g_liveBitmaps, g_videoBitmaps, g_handedOut, g_handedBack, g_dumps;
static uint32_t g_lastVideoFlags;
static uintptr_t g_lastVideoSource;

static void Setting(const char* key, const char* value) {
  if (strcmp(key, "dump") == 0) snprintf(g_dump, sizeof g_dump, "%s", value);
  if (strcmp(key, "wait") == 0) g_waitMs = atoi(value);
  if (strcmp(key, "mainloop") == 0) g_mainLoop = atoi(value);
  if (strcmp(key, "pointer") == 0) sscanf(value, "%d %d", &g_mouseX, &g_mouseY);
  if (strcmp(key, "format") == 0) g_format = atoi(value);
  if (strcmp(key, "flags") == 0) g_flags = (uint32_t)strtoul(value, 0, 0);
  if (strcmp(key, "caps") == 0) g_caps = (uint32_t)strtoul(value, 0, 0);
  if (strcmp(key, "blits") == 0) g_traceBlits = atoi(value);
  if (strcmp(key, "trace") == 0) g_trace = atoi(value);
  if (strcmp(key, "library") == 0) g_library = atoi(value);
}

static void Trace(const char* format, ...) {
  va_list args;
  if (!g_trace) return;
  va_start(args, format);
  fputs("headless: ", stdout);
  vprintf(format, args);
  fputc('\n', stdout);
  fflush(stdout);
  va_end(args);
}

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  QzAdapterTag tags[3];
  g_info = info;
  g_hostTables = host;
  g_draw = (const QzDrawingTable*)host->tables[3];
  ReadSideFile(path, Setting);
  g_bytes = g_format >= 0 && g_format <= 7 ? 2 : g_format == 8 || g_format == 9 ? 3 : 4;
  info->capabilities = QZ_PLUGINCAPS_DISPLAYADAPTER | (g_mainLoop ? QZ_PLUGINCAPS_EXTENSIONS : 0) |
                       (g_library ? QZ_PLUGINCAPS_LIBRARY : 0);
  info->version = 1;
  info->requiredVersion = 7;
  info->requiredRevision = 1;
  info->name = "headless";
  info->moduleName = "headless";
  info->author = "Quazelite tests";
  info->description = "Draws the player's windows into memory";
  info->copyright = "none";
  if (pipe(g_wake) == 0) {
    fcntl(g_wake[0], F_SETFL, O_NONBLOCK);
    fcntl(g_wake[1], F_SETFL, O_NONBLOCK);
  }
  tags[0].tag = QZ_ADAPTERTAG_PIXELFORMAT, tags[0].reserved = 0, tags[0].value = (uintptr_t)g_format;
  tags[1].tag = QZ_ADAPTERTAG_DRAWCAPS, tags[1].reserved = 0, tags[1].value = g_caps;
  tags[2].tag = QZ_ADAPTERTAG_END, tags[2].reserved = 0, tags[2].value = 0;
  g_install = g_draw->SetDisplayAdapter(info, g_flags, tags);
  return 1;
}

void ClosePlugin(void) {
  if (g_wake[0] >= 0) close(g_wake[0]), close(g_wake[1]);
  g_wake[0] = g_wake[1] = -1;
}

/* ---- surfaces ---- */

static HlSurface* NewSurface(uint32_t magic, int32_t kind, int32_t width, int32_t height, uint8_t* pixels,
                             int32_t pitch) {
  HlSurface* s;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  s = (HlSurface*)calloc(1, sizeof *s);
  if (!s) return 0;
  s->magic = magic;
  s->kind = kind;
  s->width = width;
  s->height = height;
  if (kind == QZ_BITMAPKIND_COLOR)
    s->pitch = ((width + 3) & ~3) * g_bytes;
  else if (kind == QZ_BITMAPKIND_ALPHA)
    s->pitch = (width + 3) & ~3;
  else
    s->pitch = ((width + 15) >> 3) & ~1;
  if (pixels) {
    s->pixels = pixels;
    if (pitch > 0) s->pitch = pitch;
  } else {
    s->pixels = (uint8_t*)calloc((size_t)s->pitch, (size_t)height);
    s->own = 1;
    if (!s->pixels) {
      free(s);
      return 0;
    }
  }
  return s;
}

static void FreeSurface(HlSurface* s) {
  if (!s) return;
  if (s->own) free(s->pixels);
  s->magic = 0;
  free(s);
}

static HlSurface* AsSurface(void* handle) {
  HlSurface* s = (HlSurface*)handle;
  return s && (s->magic == HL_WINDOW || s->magic == HL_BITMAP) ? s : 0;
}

static uint8_t* Row(HlSurface* s, int32_t y) { return s->pixels + (size_t)s->pitch * (size_t)y; }

/* A pixel of a colour surface, as a word of the installed format: 2- and
 * 4-byte pixels are little-endian words, 3-byte ones are stored from the
 * word's high byte down. */
static uint32_t GetPixel(HlSurface* s, int32_t x, int32_t y) {
  const uint8_t* p = Row(s, y) + (size_t)x * (size_t)g_bytes;
  uint32_t v = 0;
  if (g_bytes == 3) return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
  memcpy(&v, p, (size_t)g_bytes);
  return v;
}
static void PutPixel(HlSurface* s, int32_t x, int32_t y, uint32_t v) {
  uint8_t* p = Row(s, y) + (size_t)x * (size_t)g_bytes;
  if (g_bytes == 3) {
    p[0] = (uint8_t)(v >> 16), p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)v;
    return;
  }
  memcpy(p, &v, (size_t)g_bytes);
}

/* Between 0xAARRGGBB colours and pixels of the installed format, through
 * the host's own conversion. */
static uint32_t ToColor(uint32_t pixel) {
  return g_format == 10 ? pixel : g_draw->PixelToColor(pixel, g_format, 1);
}
static uint32_t ToPixel(uint32_t color) {
  return g_format == 10 ? color : g_draw->ColorToPixel(color, g_format, 1);
}

static void Touch(HlSurface* s) {
  if (s->magic == HL_WINDOW) s->dirty = 1;
}

/* Clips a rectangle to a surface; 0 when nothing is left. */
static int Clip(const HlSurface* s, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  if (*x < 0) *w += *x, *x = 0;
  if (*y < 0) *h += *y, *y = 0;
  if (*x + *w > s->width) *w = s->width - *x;
  if (*y + *h > s->height) *h = s->height - *y;
  return *w > 0 && *h > 0;
}

static void Dump(HlSurface* w) {
  char name[1000], tmp[1010];
  FILE* f;
  int32_t x, y;
  if (!g_dump[0] || w->magic != HL_WINDOW) return;
  if (w->number <= 1)
    snprintf(name, sizeof name, "%s", g_dump);
  else
    snprintf(name, sizeof name, "%s.%d", g_dump, w->number);
  snprintf(tmp, sizeof tmp, "%s.tmp", name);
  f = fopen(tmp, "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", w->width, w->height);
  for (y = 0; y < w->height; ++y) {
    for (x = 0; x < w->width; ++x) {
      const uint32_t c = ToColor(GetPixel(w, x, y));
      unsigned char rgb[3];
      rgb[0] = (unsigned char)(c >> 16), rgb[1] = (unsigned char)(c >> 8), rgb[2] = (unsigned char)c;
      fwrite(rgb, 1, 3, f);
    }
  }
  if (fclose(f) == 0 && rename(tmp, name) == 0) ++g_dumps;
  w->dirty = 0;
}

/* The windows open now, for the dumps of an event-loop turn. */
#define HL_MAX_WINDOWS 16
static HlSurface* g_open[HL_MAX_WINDOWS];

static void DumpChanged(void) {
  int i;
  for (i = 0; i < HL_MAX_WINDOWS; ++i)
    if (g_open[i] && g_open[i]->dirty) Dump(g_open[i]);
}

/* ---- events ---- */

/* Blocks for at most the wait time, or until ForceEventLoopIteration wakes
 * it. */
static void Wait(void) {
  struct pollfd p;
  char drain[64];
  if (g_wake[0] < 0) return;
  p.fd = g_wake[0], p.events = POLLIN, p.revents = 0;
  if (poll(&p, 1, g_waitMs) > 0)
    while (read(g_wake[0], drain, sizeof drain) > 0) {}
}

/* The turn of a waiting dispatch (flag 8) is where the adapter blocks. */
int HandleEvents(void* state, uint32_t flags, intptr_t reserved) {
  (void)state, (void)reserved;
  DumpChanged();
  if (flags & 8) Wait();
  return 0;
}

int WaitEvents(void* state, uint32_t flags, intptr_t* out) {
  (void)state, (void)flags;
  if (out) *out = 0;
  DumpChanged();
  Wait();
  return 0;
}

int ForceEventLoopIteration(intptr_t reserved) {
  (void)reserved;
  if (g_wake[1] >= 0 && write(g_wake[1], "w", 1) < 0) return 0;
  return 0;
}

int Sleep(void* state, int32_t milliseconds) {
  struct timespec t;
  (void)state;
  if (milliseconds <= 0) return 0;
  t.tv_sec = milliseconds / 1000, t.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
  nanosleep(&t, 0);
  return 0;
}

int VWait(void* handle, const QzAdapterTag* tags, intptr_t argument) {
  (void)handle, (void)tags, (void)argument;
  return Sleep(0, 16);
}

/* ---- windows ---- */

int DetermineBorderSizes(void* handle, int32_t* left, int32_t* right, int32_t* top, int32_t* bottom) {
  (void)handle;
  if (left) *left = 0;
  if (right) *right = 0;
  if (top) *top = 0;
  if (bottom) *bottom = 0;
  return 0;
}

void* OpenDisplay(const char* title, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t style,
                  const QzAdapterTag* tags) {
  HlSurface* w;
  int i;
  (void)title, (void)x, (void)y, (void)style, (void)tags;
  for (i = 0; i < HL_MAX_WINDOWS && g_open[i]; ++i) {}
  if (i == HL_MAX_WINDOWS) return 0;
  w = NewSurface(HL_WINDOW, QZ_BITMAPKIND_COLOR, width, height, 0, 0);
  if (!w) return 0;
  w->number = ++g_windows;
  w->dirty = 1;
  g_open[i] = w;
  return w;
}

int CloseDisplay(void* handle) {
  HlSurface* w = AsSurface(handle);
  int i;
  if (!w || w->magic != HL_WINDOW) return 0;
  Trace("CloseDisplay %d%s", w->number, g_libraryFreed ? ", after FreeLibrary" : "");
  Dump(w);
  for (i = 0; i < HL_MAX_WINDOWS; ++i)
    if (g_open[i] == w) g_open[i] = 0;
  FreeSurface(w);
  return 0;
}

/* A new size keeps the picture's top-left part; the rest is black. */
static int Resize(HlSurface* w, int32_t width, int32_t height) {
  HlSurface* n;
  int32_t y, rows, bytes;
  uint8_t* keep;
  if (!w || w->magic != HL_WINDOW || width <= 0 || height <= 0) return 0;
  if (width == w->width && height == w->height) return 0;
  n = NewSurface(HL_WINDOW, QZ_BITMAPKIND_COLOR, width, height, 0, 0);
  if (!n) return 0;
  rows = height < w->height ? height : w->height;
  bytes = (width < w->width ? width : w->width) * g_bytes;
  for (y = 0; y < rows; ++y)
    memcpy(n->pixels + (size_t)n->pitch * y, w->pixels + (size_t)w->pitch * y, (size_t)bytes);
  keep = w->pixels;
  w->pixels = n->pixels, w->pitch = n->pitch, w->width = width, w->height = height;
  n->pixels = keep;
  FreeSurface(n);
  w->dirty = 1;
  return 0;
}

int ChangeBufferSize(void* handle, int32_t width, int32_t height, intptr_t reserved1, intptr_t reserved2) {
  (void)reserved1, (void)reserved2;
  return Resize(AsSurface(handle), width, height);
}
int ShowHideDisplay(void* handle, int32_t show, intptr_t reserved) {
  (void)handle, (void)show, (void)reserved;
  return 0;
}
int SizeMoveDisplay(void* handle, int32_t x, int32_t y, int32_t width, int32_t height, intptr_t reserved1,
                    intptr_t reserved2) {
  (void)x, (void)y, (void)reserved1, (void)reserved2;
  return Resize(AsSurface(handle), width, height);
}
int SetDisplayTitle(void* handle, const char* title) {
  (void)handle, (void)title;
  return 0;
}
int ActivateDisplay(void* handle, int32_t flag) {
  (void)handle, (void)flag;
  return 0;
}
int SetDisplayAttributes(void* handle, const QzAdapterTag* tags, void* handle2) {
  (void)handle, (void)tags, (void)handle2;
  return 0;
}

/* ---- the pointer ---- */

void* CreatePointer(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY,
                    intptr_t reserved) {
  (void)pixels, (void)hotX, (void)hotY, (void)reserved;
  return width > 0 && height > 0 ? malloc(1) : 0;
}
void FreePointer(void* pointer) { free(pointer); }
int SetPointer(void* handle, int32_t kind, void* pointer) {
  (void)handle, (void)kind, (void)pointer;
  return 0;
}
int ShowHidePointer(void* handle, int32_t show) {
  (void)handle, (void)show;
  return 0;
}
int MovePointer(void* handle, int32_t x, int32_t y) {
  (void)handle;
  g_mouseX = x, g_mouseY = y;
  return 0;
}
int GetMousePos(void* handle, int32_t* x, int32_t* y) {
  (void)handle;
  if (x) *x = g_mouseX;
  if (y) *y = g_mouseY;
  return 0;
}
uint32_t GetQualifiers(void* handle, intptr_t reserved) {
  (void)handle, (void)reserved;
  return 0;
}

/* ---- drawing ---- */

static uint32_t Mix(uint32_t d, uint32_t s, uint32_t level) {
  uint32_t out = 0;
  int shift;
  for (shift = 0; shift < 24; shift += 8) {
    const int dc = (int)((d >> shift) & 0xFF), sc = (int)((s >> shift) & 0xFF);
    out |= (uint32_t)((dc + (((int)level * (sc - dc)) >> 8)) & 0xFF) << shift;
  }
  return out | (d & 0xFF000000u);
}

/* Copies a rectangle of a colour surface into another, through the mask
 * (1 bit a pixel, high bit first) or the alpha plane when given; with
 * QZ_BLIT_BLENDED mixed at `level`. */
int BltBitMap(void* source, void* handle, const QzAdapterBlit* blit, uint32_t flags, intptr_t level) {
  HlSurface* src = AsSurface(source);
  HlSurface* dst = AsSurface(handle);
  HlSurface* mask;
  HlSurface* alpha;
  int32_t sx, sy, dx, dy, w, h, x, y;
  if (g_traceBlits && dst && dst->magic == HL_BITMAP && blit) {
    if (src)
      printf("headless: BltBitMap %dx%d -> %dx%d: %d %d to %d %d, %d x %d flags %u\n", src->width,
             src->height, dst->width, dst->height, blit->srcX, blit->srcY, blit->dstX, blit->dstY,
             blit->width, blit->height, (unsigned)flags);
    else
      printf("headless: BltBitMap from something not a bitmap of this adapter\n");
    fflush(stdout);
  }
  if (!src || !dst || !blit || src->kind != QZ_BITMAPKIND_COLOR || dst->kind != QZ_BITMAPKIND_COLOR) return 0;
  mask = AsSurface(blit->maskHandle);
  alpha = AsSurface(blit->alphaHandle);
  sx = blit->srcX, sy = blit->srcY, dx = blit->dstX, dy = blit->dstY, w = blit->width, h = blit->height;
  if (sx < 0) w += sx, dx -= sx, sx = 0;
  if (sy < 0) h += sy, dy -= sy, sy = 0;
  if (dx < 0) w += dx, sx -= dx, dx = 0;
  if (dy < 0) h += dy, sy -= dy, dy = 0;
  if (sx + w > src->width) w = src->width - sx;
  if (sy + h > src->height) h = src->height - sy;
  if (dx + w > dst->width) w = dst->width - dx;
  if (dy + h > dst->height) h = dst->height - dy;
  if (mask && (sx + w > mask->width || sy + h > mask->height)) mask = 0;
  if (alpha && (sx + w > alpha->width || sy + h > alpha->height)) alpha = 0;
  if (w <= 0 || h <= 0) return 0;
  for (y = 0; y < h; ++y) {
    const uint8_t* m = mask ? mask->pixels + (size_t)mask->pitch * (size_t)(sy + y) : 0;
    const uint8_t* a = alpha ? alpha->pixels + (size_t)alpha->pitch * (size_t)(sy + y) + sx : 0;
    for (x = 0; x < w; ++x) {
      uint32_t s = GetPixel(src, sx + x, sy + y);
      if (m && !(m[(sx + x) >> 3] & (0x80u >> ((sx + x) & 7)))) continue;
      if (a || (flags & QZ_BLIT_BLENDED)) {
        const uint32_t d = ToColor(GetPixel(dst, dx + x, dy + y));
        uint32_t c = ToColor(s);
        if (a) c = Mix(d, c, a[x] + (a[x] >> 7));
        if (flags & QZ_BLIT_BLENDED) c = Mix(d, c, (uint32_t)level);
        s = ToPixel(c);
      }
      PutPixel(dst, dx + x, dy + y, s);
    }
  }
  Touch(dst);
  return 0;
}

/* The host draws on a window with a pixel of the installed format; it
 * fills bitmaps (video bitmaps, which it asks to fill) with a colour. */
static uint32_t TargetPixel(const HlSurface* s, uint32_t color) {
  return s->magic == HL_WINDOW ? color : ToPixel(color);
}

static void Fill(HlSurface* s, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t pixel) {
  int32_t i, j;
  if (!Clip(s, &x, &y, &width, &height)) return;
  for (j = 0; j < height; ++j)
    for (i = 0; i < width; ++i) PutPixel(s, x + i, y + j, pixel);
  Touch(s);
}

int RectFill(void* target, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
             uint32_t flags) {
  HlSurface* s = AsSurface(target);
  if (!s || s->kind != QZ_BITMAPKIND_COLOR) return 0;
  if (s->magic == HL_WINDOW)
    Trace("RectFill %d %d %d %d 0x%x flags %u", x, y, width, height, (unsigned)color, (unsigned)flags);
  Fill(s, x, y, width, height, TargetPixel(s, color));
  return 0;
}

int WritePixel(void* target, int32_t x, int32_t y, uint32_t color, uint32_t flags) {
  HlSurface* s = AsSurface(target);
  (void)flags;
  if (!s || s->kind != QZ_BITMAPKIND_COLOR) return 0;
  if (s->magic == HL_WINDOW) Trace("WritePixel %d %d 0x%x", x, y, (unsigned)color);
  if (x < 0 || y < 0 || x >= s->width || y >= s->height) return 0;
  PutPixel(s, x, y, TargetPixel(s, color));
  Touch(s);
  return 0;
}

/* Both ends drawn. */
int Line(void* target, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, uint32_t flags) {
  HlSurface* s = AsSurface(target);
  int32_t dx, dy, stepX, stepY, error;
  uint32_t pixel;
  (void)flags;
  if (!s || s->kind != QZ_BITMAPKIND_COLOR) return 0;
  if (s->magic == HL_WINDOW) Trace("Line %d %d %d %d 0x%x", x1, y1, x2, y2, (unsigned)color);
  pixel = TargetPixel(s, color);
  dx = x2 > x1 ? x2 - x1 : x1 - x2, dy = y2 > y1 ? y1 - y2 : y2 - y1;
  stepX = x1 < x2 ? 1 : -1, stepY = y1 < y2 ? 1 : -1;
  error = dx + dy;
  for (;;) {
    int32_t e2;
    if (x1 >= 0 && y1 >= 0 && x1 < s->width && y1 < s->height) PutPixel(s, x1, y1, pixel);
    if (x1 == x2 && y1 == y2) break;
    e2 = 2 * error;
    if (e2 >= dy) error += dy, x1 += stepX;
    if (e2 <= dx) error += dx, y1 += stepY;
  }
  Touch(s);
  return 0;
}

int Cls(void* handle, uint32_t color, intptr_t reserved) {
  HlSurface* s = AsSurface(handle);
  (void)reserved;
  if (!s || s->kind != QZ_BITMAPKIND_COLOR) return 0;
  if (s->magic == HL_WINDOW) Trace("Cls 0x%x", (unsigned)color);
  Fill(s, 0, 0, s->width, s->height, TargetPixel(s, color));
  return 0;
}

/* ---- monitors and the screen ---- */

static QzAdapterMonitorRect g_monitors[2] = {{0, 0, 1024, 768}, {0, 0, 0, 0}};
static QzAdapterMonitorMode g_modes[2] = {{1024, 768, 24}, {0, 0, 0}};

int GetMonitorInfo(int32_t kind, int32_t monitor, void** out, intptr_t reserved) {
  (void)monitor, (void)reserved;
  if (!out) return 0;
  *out = kind == 0 ? (void*)g_monitors : kind == 1 ? (void*)g_modes : 0;
  return 0;
}
void FreeMonitorInfo(int32_t kind, void* array) { (void)kind, (void)array; }

/* ARGB words of a window rectangle, black outside it. */
void* GrabScreenPixels(void* handle, int32_t x, int32_t y, int32_t width, int32_t height, intptr_t reserved1,
                       intptr_t reserved2) {
  HlSurface* s = AsSurface(handle);
  uint32_t* out;
  int32_t i, j;
  (void)reserved1, (void)reserved2;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  out = (uint32_t*)calloc((size_t)width * (size_t)height, 4);
  if (!out) return 0;
  for (j = 0; s && j < height; ++j)
    for (i = 0; i < width; ++i)
      if (x + i >= 0 && y + j >= 0 && x + i < s->width && y + j < s->height)
        out[(size_t)j * (size_t)width + (size_t)i] = ToColor(GetPixel(s, x + i, y + j)) | 0xFF000000u;
  ++g_handedOut;
  return out;
}
void FreeGrabScreenPixels(void* pixels) {
  if (pixels) ++g_handedBack;
  free(pixels);
}

intptr_t GetExtensions(uintptr_t capability, intptr_t reserved) {
  (void)reserved;
  return capability == QZ_PLUGINCAPS_DISPLAYADAPTER && g_mainLoop ? QZ_PLUGINEXT_MAINLOOP : 0;
}

int AdapterMainLoop(void* state, QzAdapterMainCallback run) {
  int result, again;
  printf("AdapterMainLoop begins\n");
  fflush(stdout);
  result = run(state);
  again = run(state);
  printf("AdapterMainLoop: the main chunk answered %d, a second run %d\n", result, again);
  fflush(stdout);
  return 0;
}
int BeginDoubleBuffer(void* handle, intptr_t reserved) {
  (void)handle, (void)reserved;
  return 0;
}
int EndDoubleBuffer(void* handle, intptr_t reserved) {
  (void)handle, (void)reserved;
  return 0;
}
int Flip(void* handle, const QzAdapterTag* tags) {
  (void)tags;
  if (AsSurface(handle)) Touch(AsSurface(handle));
  return 0;
}

/* ---- bitmaps ---- */

/* Tag 1 of AllocVideoBitMap: ARGB words to start from, rows back to back. */
void* AllocVideoBitMap(int32_t width, int32_t height, uint32_t flags, int32_t* syncWord,
                       const QzAdapterTag* extra) {
  HlSurface* s = NewSurface(HL_BITMAP, QZ_BITMAPKIND_COLOR, width, height, 0, 0);
  const QzAdapterTag* t;
  int32_t x, y;
  if (!s) return 0;
  s->video = 1;
  s->sync = syncWord;
  g_lastVideoFlags = flags;
  g_lastVideoSource = 0;
  for (t = extra; t && t->tag; ++t) {
    if (t->tag != 1 || !t->value) continue;
    g_lastVideoSource = t->value;
    for (y = 0; y < height; ++y)
      for (x = 0; x < width; ++x)
        PutPixel(s, x, y, ToPixel(((const uint32_t*)t->value)[(size_t)width * y + x]));
  }
  ++g_videoBitmaps, ++g_liveBitmaps;
  return s;
}
void FreeVideoBitMap(void* bitmap) {
  if (AsSurface(bitmap)) --g_liveBitmaps;
  FreeSurface(AsSurface(bitmap));
}

/* The pixels of a video bitmap, rows back to back; tag 1 receives 1 (the
 * alpha bytes count), tag 2 the format. */
void* ReadVideoPixels(void* bitmap, const QzAdapterTag* tags) {
  HlSurface* s = AsSurface(bitmap);
  const QzAdapterTag* t;
  uint8_t* out;
  int32_t y;
  if (!s || s->kind != QZ_BITMAPKIND_COLOR) return 0;
  for (t = tags; t && t->tag; ++t) {
    if (t->tag == 1 && t->value) *(int32_t*)t->value = 1;
    if (t->tag == 2 && t->value) *(int32_t*)t->value = g_format;
  }
  out = (uint8_t*)malloc((size_t)s->width * (size_t)g_bytes * (size_t)s->height);
  if (!out) return 0;
  for (y = 0; y < s->height; ++y)
    memcpy(out + (size_t)s->width * (size_t)g_bytes * y, Row(s, y), (size_t)s->width * (size_t)g_bytes);
  ++g_handedOut;
  return out;
}
void FreeVideoPixels(void* pixels) {
  if (pixels) ++g_handedBack;
  free(pixels);
}
intptr_t DoVideoBitMapMethod(void* bitmap, int32_t method, intptr_t argument) {
  HlSurface* s = AsSurface(bitmap);
  (void)argument;
  if (s && method == QZ_VIDEOBITMAP_SYNC && s->sync) *s->sync = 0;
  return 0;
}

void* AllocBitMap(int32_t kind, int32_t width, int32_t height, int32_t clear, const QzAdapterTag* tags) {
  uint8_t* pixels = 0;
  int32_t pitch = 0;
  const QzAdapterTag* t;
  HlSurface* s;
  (void)clear; /* our own pixels always start cleared */
  if (kind < QZ_BITMAPKIND_COLOR || kind > QZ_BITMAPKIND_MASK) return 0;
  for (t = tags; t && t->tag; ++t) {
    if (t->tag == QZ_BITMAPTAG_PIXELS) pixels = (uint8_t*)t->value;
    if (t->tag == QZ_BITMAPTAG_PITCH) pitch = (int32_t)t->value;
  }
  s = NewSurface(HL_BITMAP, kind, width, height, pixels, pitch);
  if (s) ++g_liveBitmaps;
  return s;
}
void FreeBitMap(void* bitmap) {
  if (AsSurface(bitmap)) --g_liveBitmaps;
  FreeSurface(AsSurface(bitmap));
}
intptr_t LockBitMap(void* bitmap, int32_t write, QzAdapterLockRecord* record, intptr_t reserved) {
  HlSurface* s = AsSurface(bitmap);
  (void)reserved;
  if (!s || !record) return 0;
  record->pixels = s->pixels;
  record->rowLength = s->kind == QZ_BITMAPKIND_COLOR ? s->pitch / g_bytes : s->pitch;
  record->adapterWord1 = 0;
  record->adapterWord2 = 0;
  record->width = s->width;
  record->height = s->height;
  ++s->locks;
  if (write) Touch(s);
  return (intptr_t)s;
}
void UnLockBitMap(intptr_t lock) {
  HlSurface* s = AsSurface((void*)lock);
  if (s && s->locks > 0) --s->locks;
}
intptr_t GetBitMapAttr(void* bitmap, int32_t attribute, intptr_t reserved) {
  HlSurface* s = AsSurface(bitmap);
  (void)reserved;
  if (!s) return 0;
  switch (attribute) {
    case 0: return s->width;
    case 1: return s->height;
    case QZ_BITMAPATTR_PITCH: return s->pitch;
    default: return 0;
  }
}

/* ---- the script library (side file "library 1") ---- */

static int OpenWindows(void) {
  int i, n = 0;
  for (i = 0; i < HL_MAX_WINDOWS; ++i)
    if (g_open[i]) ++n;
  return n;
}

static int HeadlessWindows(QzState* s) {
  const QzEngineTable* vm = (const QzEngineTable*)g_hostTables->tables[8];
  vm->PushNumber(s, OpenWindows());
  return 1;
}

static const QzCommandRow kCommands[] = {{"HeadlessWindows", HeadlessWindows}, {0, 0}};

const char* GetBaseTable(void) { return 0; }
const QzCommandRow* GetCommands(void) { return kCommands; }
const QzConstantRow* GetConstants(void) { return 0; }
int InitLibrary(QzState* s) {
  (void)s;
  g_libraryFreed = 0;
  return 0;
}
/* The library's end, where a plug-in that keeps its windows through its
 * library would let them go: none should be left open by now. */
void FreeLibrary(QzState* s) {
  (void)s;
  if (g_trace) Trace("FreeLibrary, %d open", OpenWindows());
  g_libraryFreed = 1;
}

/* ---- for the tests ---- */

int HlInstallResult(void) { return g_install; }
int HlLiveBitmaps(void) { return g_liveBitmaps; }
int HlVideoBitmaps(void) { return g_videoBitmaps; }
uint32_t HlLastVideoFlags(void) { return g_lastVideoFlags; }
uintptr_t HlLastVideoSource(void) { return g_lastVideoSource; }
int HlHandedOut(void) { return g_handedOut; }
int HlHandedBack(void) { return g_handedBack; }
int HlDumps(void) { return g_dumps; }
