/* An audio adapter written as a plug-in author writes one: the public header
 * alone, its operations exported by name, installed from InitPlugin through
 * T4's SetAudioAdapter. One thread pulls every allocated channel through the
 * host's fill callback, paced like a sound card, and appends what it gets to
 * "<out>.ch<id>.raw" in the current folder; a channel that delivers fewer
 * frames than asked has ended and is not pulled again. Its calls go into
 * "<out>.log", one line each:
 *   install <answer of SetAudioAdapter> | open | alloc <id> <format> <rate>
 *   <volume> | refused <format> <rate> | attr <id> <tag> <value> |
 *   end <id> <frames pulled> | free <id> <frames pulled>
 * When the host closes it, it prints "audio adapter closed: <n> allocated,
 * <n> freed, <n> still open, <n> unknown frees" to standard output: whatever
 * the host leaves open at the end, or frees twice, shows there.
 * The side file "<plug-in file>.cfg" sets it up, one "key value" a line:
 *   channels <n>   the channel-count tag (none without it)
 *   buffer <n>     the buffer-frames tag
 *   refuse <n>     the first n AllocAudioChannel calls answer 0
 *   speed <n>      pulls at n times each channel's rate (default 8; 0: as
 *                  fast as it can)
 *   block <n>      frames a pull asks for (default 512)
 *   out <prefix>   the names of its files (default "audiopull")
 *   nozero 1       frames whose bytes are all 0 are not written to the
 *                  capture (a video's sound has silence where it is late)
 *   flush 1        each pull's frames reach the capture file at once, so
 *                  that its size tells what has been pulled so far
 */
#define _POSIX_C_SOURCE 200809L
#include "quazelite_plugin.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_CHANNELS 64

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

static QzPluginInfo* g_info;
static const QzHostBaseTable* g_host;
static char g_out[512] = "audiopull";
static long g_channelsTag = -1, g_bufferTag = -1, g_refuse, g_speed = 8, g_block = 512, g_noZero, g_flush;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_t g_thread;
static int g_running, g_quit;
static intptr_t g_nextId = 1;
static long g_allocated, g_freed, g_unknownFrees;
static Channel g_channels[MAX_CHANNELS];
static int g_handle; /* OpenAudio's answer points here */

static void Log(const char* format, long a, long b, long c, long d) {
  char name[600];
  FILE* f;
  snprintf(name, sizeof name, "%s.log", g_out);
  f = fopen(name, "a");
  if (!f) return;
  fprintf(f, format, a, b, c, d);
  fputc('\n', f);
  fclose(f);
}

static void ReadSettings(const char* path) {
  char name[1100], line[600], key[64], value[512];
  FILE* f;
  snprintf(name, sizeof name, "%s.cfg", path);
  f = fopen(name, "r");
  if (!f) return;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "%63s %511s", key, value) != 2) continue;
    if (!strcmp(key, "channels"))
      g_channelsTag = strtol(value, 0, 0);
    else if (!strcmp(key, "buffer"))
      g_bufferTag = strtol(value, 0, 0);
    else if (!strcmp(key, "refuse"))
      g_refuse = strtol(value, 0, 0);
    else if (!strcmp(key, "speed"))
      g_speed = strtol(value, 0, 0);
    else if (!strcmp(key, "block"))
      g_block = strtol(value, 0, 0);
    else if (!strcmp(key, "out"))
      snprintf(g_out, sizeof g_out, "%s", value);
    else if (!strcmp(key, "nozero"))
      g_noZero = strtol(value, 0, 0);
    else if (!strcmp(key, "flush"))
      g_flush = strtol(value, 0, 0);
  }
  fclose(f);
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int BytesPerFrame(intptr_t format) {
  const int channels = (format == 1 || format == 3 || format == 5) ? 2 : 1;
  return channels * (format >= 4 ? 2 : 1);
}

static void Capture(const Channel* c, const unsigned char* data, intptr_t frames) {
  const int size = BytesPerFrame(c->format);
  intptr_t i;
  int j;
  if (!c->out || frames <= 0) return;
  if (!g_noZero) {
    fwrite(data, (size_t)size, (size_t)frames, c->out);
    return;
  }
  for (i = 0; i < frames; ++i) {
    const unsigned char* frame = data + i * size;
    for (j = 0; j < size && frame[j] == 0; ++j) {}
    if (j < size) fwrite(frame, (size_t)size, 1, c->out);
  }
}

/* Pulls every live channel that is due. The lock is held across the fill
 * callbacks, so that FreeAudioChannel and CloseAudio, which take it, return
 * only when no callback of theirs runs: the contract the host relies on. */
static void* Pump(void* unused) {
  unsigned char* buffer = (unsigned char*)malloc((size_t)g_block * 4);
  (void)unused;
  if (!buffer) return 0;
  for (;;) {
    struct timespec pause = {0, 1000000};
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
      /* A card takes the next block once the last one has been heard. */
      if (g_speed > 0 && (double)c->frames > (Now() - c->start) * (double)c->rate * (double)g_speed) continue;
      got = c->fill(buffer, g_block, c->record);
      if (got < 0 || got > g_block) got = 0;
      Capture(c, buffer, got);
      if (g_flush && c->out) fflush(c->out);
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

void* OpenAudio(intptr_t reserved1, intptr_t reserved2) {
  (void)reserved1, (void)reserved2;
  Log("open", 0, 0, 0, 0);
  g_quit = 0;
  if (pthread_create(&g_thread, 0, Pump, 0) != 0) return 0;
  g_running = 1;
  return &g_handle;
}

void CloseAudio(void* handle) {
  long open = 0;
  int i;
  if (handle != &g_handle) return;
  pthread_mutex_lock(&g_lock);
  g_quit = 1;
  pthread_mutex_unlock(&g_lock);
  if (g_running) pthread_join(g_thread, 0);
  g_running = 0;
  for (i = 0; i < MAX_CHANNELS; ++i) {
    if (g_channels[i].id) ++open;
    if (g_channels[i].out) fclose(g_channels[i].out);
    memset(&g_channels[i], 0, sizeof g_channels[i]);
  }
  printf("audio adapter closed: %ld allocated, %ld freed, %ld still open, %ld unknown frees\n", g_allocated,
         g_freed, open, g_unknownFrees);
  fflush(stdout);
}

intptr_t AllocAudioChannel(void* handle, intptr_t format, intptr_t rate, intptr_t volume,
                           QzAudioFillFunc fill, intptr_t reserved1, void* channel, intptr_t reserved2) {
  intptr_t id = 0;
  int i;
  (void)reserved1, (void)reserved2;
  if (handle != &g_handle || !fill || format < 0 || format > 5 || rate <= 0) return 0;
  if (g_refuse > 0) {
    --g_refuse;
    Log("refused %ld %ld", (long)format, (long)rate, 0, 0);
    return 0;
  }
  pthread_mutex_lock(&g_lock);
  for (i = 0; i < MAX_CHANNELS; ++i) {
    Channel* c = &g_channels[i];
    char name[600];
    if (c->id) continue;
    memset(c, 0, sizeof *c);
    id = g_nextId++;
    snprintf(name, sizeof name, "%s.ch%ld.raw", g_out, (long)id);
    c->out = fopen(name, "wb");
    c->format = format;
    c->rate = rate;
    c->start = Now();
    c->fill = fill;
    c->record = channel;
    c->id = id;
    ++g_allocated;
    /* Before the thread can pull it, so that the log has it first. */
    Log("alloc %ld %ld %ld %ld", (long)id, (long)format, (long)rate, (long)volume);
    break;
  }
  pthread_mutex_unlock(&g_lock);
  return id;
}

void FreeAudioChannel(void* handle, intptr_t id) {
  long frames = -1;
  int i;
  if (handle != &g_handle) return;
  pthread_mutex_lock(&g_lock);
  for (i = 0; i < MAX_CHANNELS; ++i) {
    Channel* c = &g_channels[i];
    if (!c->id || c->id != id) continue;
    frames = c->frames;
    if (c->out) fclose(c->out);
    memset(c, 0, sizeof *c);
    ++g_freed;
  }
  if (frames < 0) ++g_unknownFrees;
  Log("free %ld %ld", (long)id, frames, 0, 0);
  pthread_mutex_unlock(&g_lock);
}

int SetChannelAttributes(void* handle, intptr_t id, const QzAdapterTag* tags) {
  if (handle != &g_handle) return 0;
  for (; tags && tags->tag; ++tags) Log("attr %ld %ld %ld", (long)id, (long)tags->tag, (long)tags->value, 0);
  return 1;
}

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  const QzSoundTable* sound;
  QzAdapterTag tags[3];
  int n = 0, rc;
  if (host->version != QZ_PLUGIN_API_VERSION) return 0;
  g_info = info;
  g_host = host;
  ReadSettings(path);
  info->capabilities = QZ_PLUGINCAPS_AUDIOADAPTER;
  info->version = 1;
  info->revision = 0;
  info->requiredVersion = 7;
  info->requiredRevision = 0;
  info->name = "Pulling audio adapter";
  info->moduleName = "audiopull";
  info->author = "Quazelite tests";
  info->description = "Pulls the player's sound and records it";
  info->copyright = "none";
  memset(tags, 0, sizeof tags);
  if (g_channelsTag >= 0) {
    tags[n].tag = QZ_AUDIOADAPTERTAG_CHANNELS;
    tags[n++].value = (uintptr_t)g_channelsTag;
  }
  if (g_bufferTag >= 0) {
    tags[n].tag = QZ_AUDIOADAPTERTAG_BUFFERFRAMES;
    tags[n++].value = (uintptr_t)g_bufferTag;
  }
  sound = (const QzSoundTable*)g_host->tables[4];
  rc = sound->SetAudioAdapter(g_info, 0, tags);
  Log("install %ld", (long)rc, 0, 0, 0);
  return 1;
}

void ClosePlugin(void) {}
