/* An audio-adapter test plug-in on the public header alone. Its thread
 * pulls every allocated channel through the host's fill callback and
 * appends what it gets to "<copy>.ch<id>.raw"; a channel that delivers
 * fewer frames than asked has ended and is not pulled again. Every call of
 * the host goes into "<copy>.log":
 *   open | close | alloc <id> <format> <rate> <volume> | free <id> |
 *   attr <id> <tag> <value> | end <id> <frames in all>
 * The side file "<copy>.cfg" configures it ("key value" lines):
 *   caps <capability word>       (default: the audio adapter)
 *   open 0                       (OpenAudio fails)
 *   alloc 0                      (AllocAudioChannel fails)
 *   block <frames per pull>      (default 1024)
 *   speed <n>                    (pulls at n times each channel's rate,
 *                                 default 16; 0 pulls as fast as it can)
 * The test installs it through SvcAudioInstall (T4's SetAudioAdapter). */
#define _POSIX_C_SOURCE 200809L
#include "quazelite_plugin.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "side_file.h"

#define MAX_CHANNELS 32

typedef struct Channel {
  intptr_t id; /* 0: free */
  intptr_t format;
  intptr_t rate;
  double start; /* seconds */
  int ended;
  long frames;
  QzAudioFillFunc fill;
  void* record;
  FILE* out;
} Channel;

static const QzHostBaseTable* g_host;
static QzPluginInfo* g_info;
static char g_path[1024];
static unsigned long g_caps = QZ_PLUGINCAPS_AUDIOADAPTER;
static long g_open = 1, g_alloc = 1, g_block = 1024, g_speed = 16;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_t g_thread;
static int g_running, g_quit;
static intptr_t g_nextId = 1;
static Channel g_channels[MAX_CHANNELS];
static int g_handle; /* OpenAudio's answer points here */

static void Log(const char* format, long a, long b, long c, long d) {
  char name[1100];
  FILE* f;
  snprintf(name, sizeof name, "%s.log", g_path);
  f = fopen(name, "a");
  if (!f) return;
  fprintf(f, format, a, b, c, d);
  fputc('\n', f);
  fclose(f);
}

static void Setting(const char* key, const char* value) {
  if (!strcmp(key, "caps"))
    g_caps = strtoul(value, 0, 0);
  else if (!strcmp(key, "open"))
    g_open = strtol(value, 0, 0);
  else if (!strcmp(key, "alloc"))
    g_alloc = strtol(value, 0, 0);
  else if (!strcmp(key, "block"))
    g_block = strtol(value, 0, 0);
  else if (!strcmp(key, "speed"))
    g_speed = strtol(value, 0, 0);
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int Bytes(intptr_t format) {
  int channels = (format == 1 || format == 3 || format == 5) ? 2 : 1;
  return channels * (format >= 4 ? 2 : 1);
}

/* Pulls every live channel once; the lock is held across the callbacks, so
 * FreeAudioChannel and CloseAudio wait for a running one. */
static void* Pump(void* unused) {
  unsigned char* buffer = (unsigned char*)malloc((size_t)g_block * 4);
  (void)unused;
  if (!buffer) return 0;
  for (;;) {
    struct timespec pause = {0, 500000};
    int i;
    pthread_mutex_lock(&g_lock);
    if (g_quit) {
      pthread_mutex_unlock(&g_lock);
      break;
    }
    for (i = 0; i < MAX_CHANNELS; ++i) {
      Channel* c = &g_channels[i];
      intptr_t got;
      if (!c->id || c->ended) continue;
      /* Paced: a channel is pulled once what it gave has been "heard". */
      if (g_speed > 0 && (double)c->frames > (Now() - c->start) * (double)c->rate * (double)g_speed) continue;
      got = c->fill(buffer, g_block, c->record);
      if (got > 0 && c->out) fwrite(buffer, (size_t)Bytes(c->format), (size_t)got, c->out);
      c->frames += (long)got;
      if (got < g_block) {
        c->ended = 1;
        if (c->out) fflush(c->out);
        Log("end %ld %ld", (long)c->id, c->frames, 0, 0);
      }
    }
    pthread_mutex_unlock(&g_lock);
    nanosleep(&pause, 0);
  }
  free(buffer);
  return 0;
}

void* OpenAudio(intptr_t a, intptr_t b) {
  Log("open %ld %ld", (long)a, (long)b, 0, 0);
  if (!g_open) return 0;
  g_quit = 0;
  if (pthread_create(&g_thread, 0, Pump, 0) != 0) return 0;
  g_running = 1;
  return &g_handle;
}

void CloseAudio(void* handle) {
  int i;
  if (handle != &g_handle) return;
  pthread_mutex_lock(&g_lock);
  g_quit = 1;
  pthread_mutex_unlock(&g_lock);
  if (g_running) pthread_join(g_thread, 0);
  g_running = 0;
  for (i = 0; i < MAX_CHANNELS; ++i) {
    if (g_channels[i].out) fclose(g_channels[i].out);
    memset(&g_channels[i], 0, sizeof g_channels[i]);
  }
  Log("close", 0, 0, 0, 0);
}

intptr_t AllocAudioChannel(void* handle, intptr_t format, intptr_t rate, intptr_t volume,
                           QzAudioFillFunc fill, intptr_t r1, void* record, intptr_t r2) {
  int i;
  intptr_t id = 0;
  (void)r1, (void)r2;
  if (handle != &g_handle || !g_alloc) return 0;
  pthread_mutex_lock(&g_lock);
  for (i = 0; i < MAX_CHANNELS; ++i) {
    Channel* c = &g_channels[i];
    char name[1100];
    if (c->id) continue;
    memset(c, 0, sizeof *c);
    id = g_nextId++;
    snprintf(name, sizeof name, "%s.ch%ld.raw", g_path, (long)id);
    c->out = fopen(name, "wb");
    c->format = format;
    c->rate = rate;
    c->start = Now();
    c->fill = fill;
    c->record = record;
    c->id = id;
    break;
  }
  pthread_mutex_unlock(&g_lock);
  Log("alloc %ld %ld %ld %ld", (long)id, (long)format, (long)rate, (long)volume);
  return id;
}

void FreeAudioChannel(void* handle, intptr_t id) {
  int i;
  if (handle != &g_handle) return;
  pthread_mutex_lock(&g_lock);
  for (i = 0; i < MAX_CHANNELS; ++i) {
    Channel* c = &g_channels[i];
    if (c->id != id) continue;
    if (c->out) fclose(c->out);
    memset(c, 0, sizeof *c);
  }
  pthread_mutex_unlock(&g_lock);
  Log("free %ld", (long)id, 0, 0, 0);
}

int SetChannelAttributes(void* handle, intptr_t id, const QzAdapterTag* tags) {
  if (handle != &g_handle) return 0;
  for (; tags && tags->tag; ++tags) Log("attr %ld %ld %ld", (long)id, (long)tags->tag, (long)tags->value, 0);
  return 1;
}

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  snprintf(g_path, sizeof g_path, "%s", path);
  ReadSideFile(path, Setting);
  g_host = host;
  g_info = info;
  info->capabilities = (intptr_t)g_caps;
  info->version = 1;
  info->revision = 0;
  info->requiredVersion = 7;
  info->requiredRevision = 0;
  info->name = "Audio recorder";
  info->moduleName = "audioplug";
  info->author = "Quazelite tests";
  info->description = "Records what the host plays";
  info->copyright = "none";
  return 1;
}

void ClosePlugin(void) {}

/* T4's SetAudioAdapter with this plug-in, the flags and, when not -1, the
 * buffer-frames and channel-count tags. */
int SvcAudioInstall(uint32_t flags, intptr_t bufferFrames, intptr_t channels) {
  QzAdapterTag tags[3];
  int n = 0;
  memset(tags, 0, sizeof tags);
  if (bufferFrames != -1) {
    tags[n].tag = QZ_AUDIOADAPTERTAG_BUFFERFRAMES;
    tags[n++].value = (uintptr_t)bufferFrames;
  }
  if (channels != -1) {
    tags[n].tag = QZ_AUDIOADAPTERTAG_CHANNELS;
    tags[n++].value = (uintptr_t)channels;
  }
  return ((const QzSoundTable*)g_host->tables[4])->SetAudioAdapter(g_info, flags, tags);
}
