/* A plug-in that calls the host's drawing table (T3) through the public
 * header alone. Its library commands work on the script's objects:
 *   ImageFacts(file)          width, height, alpha flag, the first word as
 *                             decoded and as handed out by default; or
 *                             nothing when the host loads nothing
 *   InvertBrush(id)           inverts the brush's colours under a write
 *                             lock: the pixel count and the code of freeing
 *                             the brush while it is held; -1 when refused
 *   CopyBrush(src, dst, a)    the source's ARGB words into a new brush
 *                             (dst 0: an automatic ID, returned); the code
 *                             of CreateBrushFromARGB
 *   PaintBrush(id)            DrawInto the brush's own pixels under a write
 *                             lock: its answer, -1 when refused
 *   BitmapFacts(id)           through the brush's bitmap: its size, the
 *                             brush number found from it, the first pixel
 *                             read under a bitmap lock and through
 *                             ReadBitmapARGB, and ColorToPixel(colour, 10)
 *                             turned back by PixelToColor
 *   DisplayFacts(id)          width, height and the attribute answers 1, 2
 *                             of a display; nothing for an unknown one
 *   FreeBrushCode(id)         FreeBrush's answer
 *   SatelliteAttach(id)       attaches a satellite to a display: 1, or 0
 *                             when the display refuses it
 *   SatelliteDetach()         removes the satellites SatelliteAttach
 *                             attached: their number
 *   HoldBrush(id)             locks the brush for reading and keeps the
 *                             lock: 1, or 0 when refused
 * FreeLibrary lets go of the brush locks and satellites still held, and
 * says so on standard output when there were any ("draw: ...").
 * Exported for the unit tests: DrawInto (the buffer slots on a buffer the
 * test owns), the satellite functions and the display adapter install. */
#include "quazelite_plugin.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

static const QzHostBaseTable* g_host;
static const QzEngineTable* g_vm;
static const QzDrawingTable* g_draw;
static QzPluginInfo* g_info;

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  (void)path;
  g_host = host;
  g_info = info;
  g_vm = (const QzEngineTable*)host->tables[8];
  g_draw = (const QzDrawingTable*)host->tables[3];
  info->capabilities = QZ_PLUGINCAPS_LIBRARY;
  info->version = 1;
  info->requiredVersion = 7;
  info->requiredRevision = 1;
  info->name = "drawplug";
  info->moduleName = "drawplug";
  info->author = "Quazelite tests";
  info->description = "Calls the host's drawing table";
  info->copyright = "none";
  return 1;
}

void ClosePlugin(void) {}

static QzObjectIDArg IdArg(QzState* s, int arg) {
  QzObjectIDArg id;
  g_vm->GetObjectIDArg(s, arg, &id);
  return id;
}

static int ImageFacts(QzState* s) {
  const char* file = g_vm->CheckString(s, 1, 0);
  intptr_t w = 0, h = 0, a = 0, w2 = 0, h2 = 0, a2 = 0;
  QzAdapterTag raw[2] = {{QZ_IMAGETAG_RAW, 0, 1}, {0, 0, 0}};
  QzLoadedImage* decoded;
  QzLoadedImage* converted;
  if (!g_draw->ImageSize(file, &w, &h, &a)) return 0;
  decoded = g_draw->LoadImage(file, raw, &w2, &h2, &a2);
  converted = g_draw->LoadImage(file, 0, 0, 0, 0);
  if (!decoded || !converted || w2 != w || h2 != h || a2 != a) {
    g_draw->FreeImage(decoded);
    g_draw->FreeImage(converted);
    return 0;
  }
  g_vm->PushNumber(s, (double)w);
  g_vm->PushNumber(s, (double)h);
  g_vm->PushNumber(s, (double)a);
  g_vm->PushNumber(s, (double)g_draw->ImagePixels(decoded)[0]);
  g_vm->PushNumber(s, (double)g_draw->ImagePixels(converted)[0]);
  g_draw->FreeImage(decoded);
  g_draw->FreeImage(converted);
  return 5;
}

static int InvertBrush(QzState* s) {
  QzObjectIDArg id = IdArg(s, 1);
  QzBrushLockRecord r;
  intptr_t x, y;
  int freed;
  void* lock = g_draw->LockBrush(&id, QZ_BRUSHLOCK_WRITE, &r);
  if (!lock) {
    g_vm->PushNumber(s, -1);
    return 1;
  }
  for (y = 0; y < r.height; ++y) {
    for (x = 0; x < r.width; ++x) {
      if (r.format == 10) {
        uint32_t* p = (uint32_t*)r.pixels + y * r.rowLength + x;
        *p ^= 0x00FFFFFFu;
      }
    }
  }
  freed = g_draw->FreeBrush(&id);
  g_draw->UnlockBrush(lock);
  g_vm->PushNumber(s, r.format == 10 ? (double)(r.width * r.height) : -2.0);
  g_vm->PushNumber(s, freed);
  return 2;
}

static int CopyBrush(QzState* s) {
  QzObjectIDArg src = IdArg(s, 1);
  QzObjectIDArg dst = IdArg(s, 2);
  intptr_t alpha = g_vm->OptInt(s, 3, 0);
  intptr_t w = 0, h = 0;
  uint32_t* words = g_draw->ReadBrushARGB(&src, &w, &h);
  int code;
  if (!words) {
    g_vm->PushNumber(s, -1);
    return 1;
  }
  code = g_draw->CreateBrushFromARGB(&dst, words, w, h, alpha, 0);
  g_draw->FreePixels(words);
  g_vm->PushNumber(s, code);
  if (code == 0 && dst.number == 0) {
    g_vm->PushLightUserdata(s, dst.pointer);
    return 2;
  }
  return 1;
}

/* Draws into a buffer: a red background, a green horizontal line on row 1,
 * a blue point at (w - 1, h - 1) and a white triangle with its corners at
 * (0, h - 1), (3, h - 1) and (0, h - 3); things partly outside are clipped.
 * Answers the slots' answers as decimal digits, in call order: 111010
 * when everything inside drew and the rest did not. */
int DrawInto(void* pixels, intptr_t width, intptr_t height, intptr_t rowLength, intptr_t format) {
  QzAdapterTag tags[6];
  int32_t triangle[6];
  int answers = 0;
  tags[0].tag = QZ_DRAWTAG_TARGET, tags[0].reserved = 0, tags[0].value = (uintptr_t)pixels;
  tags[1].tag = QZ_DRAWTAG_WIDTH, tags[1].reserved = 0, tags[1].value = (uintptr_t)width;
  tags[2].tag = QZ_DRAWTAG_HEIGHT, tags[2].reserved = 0, tags[2].value = (uintptr_t)height;
  tags[3].tag = QZ_DRAWTAG_ROWLENGTH, tags[3].reserved = 0, tags[3].value = (uintptr_t)rowLength;
  tags[4].tag = QZ_DRAWTAG_FORMAT, tags[4].reserved = 0, tags[4].value = (uintptr_t)format;
  tags[5].tag = 0, tags[5].reserved = 0, tags[5].value = 0;
  triangle[0] = 0, triangle[1] = (int32_t)height - 1;
  triangle[2] = 3, triangle[3] = (int32_t)height - 1;
  triangle[4] = 0, triangle[5] = (int32_t)height - 3;
  answers = answers * 10 + g_draw->FillRect(-5, -5, width + 10, height + 10, 0xFF0000, tags);
  answers = answers * 10 + g_draw->DrawLine(-100, 1, width + 100, 1, 0x00FF00, tags);
  answers = answers * 10 + g_draw->WritePixel(width - 1, height - 1, 0x0000FF, tags);
  answers = answers * 10 + g_draw->WritePixel(width, 0, 0x0000FF, tags); /* outside */
  answers = answers * 10 + g_draw->FillPolygon(triangle, 3, 0xFFFFFF, tags);
  tags[0].value = 0; /* no target */
  answers = answers * 10 + g_draw->FillRect(0, 0, 1, 1, 0, tags);
  return answers;
}

static int PaintBrush(QzState* s) {
  QzObjectIDArg id = IdArg(s, 1);
  QzBrushLockRecord r;
  void* lock = g_draw->LockBrush(&id, QZ_BRUSHLOCK_WRITE, &r);
  int drawn;
  if (!lock) {
    g_vm->PushNumber(s, -1);
    return 1;
  }
  drawn = DrawInto(r.pixels, r.width, r.height, r.rowLength, r.format);
  g_draw->UnlockBrush(lock);
  g_vm->PushNumber(s, drawn);
  return 1;
}

static int BitmapFacts(QzState* s) {
  QzObjectIDArg id = IdArg(s, 1), found;
  QzBrushLockRecord r;
  QzBitmapLockRecord b;
  intptr_t w = 0, h = 0, lock2;
  uint32_t first = 0, *words;
  void* lock = g_draw->LockBrush(&id, 0, &r);
  if (!lock) return 0;
  g_draw->GetBitmapDimension(r.bitmap, &w, &h);
  found.number = -1, found.pointer = 0;
  g_draw->BrushOfBitmap(r.bitmap, &found);
  g_draw->UnlockBrush(lock);
  lock2 = g_draw->LockBitmap(r.bitmap, 0, &b);
  if (lock2) {
    if (b.bytesPerPixel == 4) first = *(uint32_t*)b.pixels;
    g_draw->UnlockBitmap(lock2);
  }
  words = g_draw->ReadBitmapARGB(r.bitmap, 0, 0, 1, 1);
  g_vm->PushNumber(s, (double)w);
  g_vm->PushNumber(s, (double)h);
  g_vm->PushNumber(s, (double)found.number);
  g_vm->PushNumber(s, (double)(first & 0xFFFFFF));
  g_vm->PushNumber(s, words ? (double)(words[0] & 0xFFFFFF) : -1.0);
  g_vm->PushNumber(s, (double)g_draw->PixelToColor(g_draw->ColorToPixel(0x123456, 4, 0), 4, 0));
  g_draw->FreePixels(words);
  return 6;
}

static int DisplayFacts(QzState* s) {
  QzObjectIDArg id = IdArg(s, 1);
  intptr_t w = 0, h = 0;
  void* handle = 0;
  QzAdapterTag tags[3] = {{1, 0, 0}, {2, 0, 0}, {0, 0, 0}};
  void* d = g_draw->DisplayOf(&id, &w, &h, &handle);
  if (!d) return 0;
  g_vm->PushNumber(s, (double)w);
  g_vm->PushNumber(s, (double)h);
  g_vm->PushNumber(s, g_draw->GetDisplayAttributes(d, tags));
  g_vm->PushNumber(s, (double)tags[0].value);
  g_vm->PushNumber(s, (double)tags[1].value);
  return 5;
}

static int FreeBrushCode(QzState* s) {
  QzObjectIDArg id = IdArg(s, 1);
  g_vm->PushNumber(s, g_draw->FreeBrush(&id));
  return 1;
}

/* ---- Satellites, for the unit tests ---- */

static int g_calls[8];
static int Satellite(QzDisplaySatellite* sat, int32_t code, void* message, void* userdata) {
  (void)sat, (void)message, (void)userdata;
  if (code >= 0 && code < 8) ++g_calls[code];
  return 0;
}
QzDisplaySatellite* DrawAttach(const QzObjectIDArg* display, intptr_t* width) {
  QzAdapterTag tags[2] = {{QZ_SATTAG_WIDTH, 0, 0}, {0, 0, 0}};
  void* d = g_draw->DisplayOf(display, 0, 0, 0);
  QzDisplaySatellite* sat = g_draw->AddDisplayHook(d, Satellite, 0, tags, QZ_SATCALL_NATIVE);
  *width = (intptr_t)tags[0].value;
  return sat;
}
void DrawDetach(QzDisplaySatellite* sat) { g_draw->RemoveDisplayHook(sat); }
int DrawCalls(int code) { return g_calls[code]; }
int DrawFeedKey(QzDisplaySatellite* sat, int key) {
  return g_draw->FeedInput(sat->display, sat, QZ_SATINPUT_KEY, key, 1, 0);
}
int DrawRefresh(QzDisplaySatellite* sat) { return g_draw->RefreshSatelliteDisplay(sat); }
int DrawRefreshHandle(void* handle) { return g_draw->RefreshDisplayByHandle(handle); }
int DrawInstallAdapter(int own) { return g_draw->SetDisplayAdapter(own ? g_info : 0, 0, 0); }
/* The slots this player does not serve answer 0. */
intptr_t DrawUnserved(void) {
  return ((intptr_t(*)(void))g_draw->unserved14)() + ((intptr_t(*)(void))g_draw->unserved15)();
}

/* Satellites a script attaches and removes. */
static QzDisplaySatellite* g_attached[16];
static int g_attachedCount;

static int SatelliteAttach(QzState* s) {
  QzObjectIDArg id = IdArg(s, 1);
  QzAdapterTag tags[1] = {{0, 0, 0}};
  void* d = g_draw->DisplayOf(&id, 0, 0, 0);
  QzDisplaySatellite* sat = 0;
  if (d && g_attachedCount < 16) sat = g_draw->AddDisplayHook(d, Satellite, 0, tags, QZ_SATCALL_NATIVE);
  if (sat) g_attached[g_attachedCount++] = sat;
  g_vm->PushNumber(s, sat ? 1 : 0);
  return 1;
}

static int SatelliteDetach(QzState* s) {
  int n = g_attachedCount;
  while (g_attachedCount > 0) g_draw->RemoveDisplayHook(g_attached[--g_attachedCount]);
  g_vm->PushNumber(s, n);
  return 1;
}

/* Brush locks a script holds until the library is freed. */
static void* g_held[16];
static int g_heldCount;

static int HoldBrush(QzState* s) {
  QzObjectIDArg id = IdArg(s, 1);
  QzBrushLockRecord r;
  void* lock = g_heldCount < 16 ? g_draw->LockBrush(&id, 0, &r) : 0;
  if (lock) g_held[g_heldCount++] = lock;
  g_vm->PushNumber(s, lock ? 1 : 0);
  return 1;
}

static const QzCommandRow kCommands[] = {{"ImageFacts", ImageFacts},
                                         {"InvertBrush", InvertBrush},
                                         {"CopyBrush", CopyBrush},
                                         {"PaintBrush", PaintBrush},
                                         {"BitmapFacts", BitmapFacts},
                                         {"DisplayFacts", DisplayFacts},
                                         {"FreeBrushCode", FreeBrushCode},
                                         {"SatelliteAttach", SatelliteAttach},
                                         {"SatelliteDetach", SatelliteDetach},
                                         {"HoldBrush", HoldBrush},
                                         {0, 0}};

const char* GetBaseTable(void) { return 0; }
const QzCommandRow* GetCommands(void) { return kCommands; }
const QzConstantRow* GetConstants(void) { return 0; }
int InitLibrary(QzState* s) {
  (void)s;
  return 0;
}
/* What the library still holds goes with it. */
void FreeLibrary(QzState* s) {
  const int locks = g_heldCount, satellites = g_attachedCount;
  (void)s;
  while (g_heldCount > 0) g_draw->UnlockBrush(g_held[--g_heldCount]);
  while (g_attachedCount > 0) g_draw->RemoveDisplayHook(g_attached[--g_attachedCount]);
  if (locks + satellites == 0) return;
  printf("draw: FreeLibrary lets go of %d brush locks and %d satellites\n", locks, satellites);
  fflush(stdout);
}
