/* Preloaded into the player: counts the round trips its X connections make,
 * and writes the count to the file named by QZ_ROUND_TRIPS_OUT at exit.
 *
 * A round trip is a wait for a reply to a request that the client had not
 * yet sent when it last waited: replies to requests sent together (a batch
 * of atoms) come back together and count once. Xlib sends its requests
 * through xcb_writev after taking the socket (xcb_take_socket says how many
 * were sent before), and waits through xcb_wait_for_reply64. The player's
 * own XCB requests on that connection (xcb_send_request, xcb_query_extension)
 * are counted as sent by the sequence numbers they get, and their waits
 * (xcb_wait_for_reply) like Xlib's.
 *
 * It also counts the files of Xlib's locale database that are opened (Xlib
 * reads them with fopen), written to QZ_LOCALE_OPENS_OUT: a start whose
 * window needs no text conversion has no reason to read them.
 *
 * With QZ_ROUND_TRIPS_TRACE naming a file, each counted wait also writes its
 * call stack there, to find which call of the start asked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>

static int g_roundTrips;
/* Xlib's connection: the one Xlib takes the socket of. Other connections
 * (the pointer watch's own) are not counted. */
static void* g_xlib;
static uint64_t g_sentBase, g_written, g_sentAtLastWait;

typedef int (*TakeSocketFn)(void*, void (*)(void*), void*, int, uint64_t*);
typedef int (*WritevFn)(void*, struct iovec*, int, uint64_t);
typedef void* (*WaitFn)(void*, uint64_t, void**);

int xcb_take_socket(void* c, void (*give_back)(void*), void* closure, int flags, uint64_t* sent) {
  TakeSocketFn next = (TakeSocketFn)dlsym(RTLD_NEXT, "xcb_take_socket");
  int ok = next(c, give_back, closure, flags, sent);
  g_xlib = c;
  if (ok) {
    g_sentBase = *sent;
    g_written = 0;
  }
  return ok;
}

int xcb_writev(void* c, struct iovec* vector, int count, uint64_t requests) {
  WritevFn next = (WritevFn)dlsym(RTLD_NEXT, "xcb_writev");
  g_written += requests;
  return next(c, vector, count, requests);
}

/* The highest sequence number sent straight through XCB. */
static uint64_t g_sentDirect;

/* A 32-bit sequence number widened against the ones sent so far. */
static uint64_t Widen(unsigned int request) {
  uint64_t known = g_sentBase + g_written > g_sentDirect ? g_sentBase + g_written : g_sentDirect;
  uint64_t wide = (known & ~(uint64_t)0xFFFFFFFF) | request;
  if (wide + 0x80000000u < known) wide += (uint64_t)1 << 32;
  return wide;
}

static void TraceWait(void) {
  const char* path = getenv("QZ_ROUND_TRIPS_TRACE");
  if (!path) return;
  FILE* (*open)(const char*, const char*) = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
  FILE* f = open(path, "a");
  if (!f) return;
  void* frames[24];
  int n = backtrace(frames, 24);
  fprintf(f, "round trip %d\n", g_roundTrips);
  /* File and offset, for addr2line: the player's own functions are not
   * exported, so their names cannot be had here. */
  for (int i = 1; i < n; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) && info.dli_fname)
      fprintf(f, "  %s 0x%lx\n", info.dli_fname,
              (unsigned long)((char*)frames[i] - (char*)info.dli_fbase - 1));
  }
  fclose(f);
}

static void CountWait(uint64_t request) {
  if (request > g_sentAtLastWait) {
    ++g_roundTrips;
    TraceWait();
    g_sentAtLastWait = g_sentBase + g_written > g_sentDirect ? g_sentBase + g_written : g_sentDirect;
  }
}

void* xcb_wait_for_reply64(void* c, uint64_t request, void** error) {
  WaitFn next = (WaitFn)dlsym(RTLD_NEXT, "xcb_wait_for_reply64");
  if (c == g_xlib) CountWait(request);
  return next(c, request, error);
}

typedef void* (*Wait32Fn)(void*, unsigned int, void**);
void* xcb_wait_for_reply(void* c, unsigned int request, void** error) {
  Wait32Fn next = (Wait32Fn)dlsym(RTLD_NEXT, "xcb_wait_for_reply");
  if (c == g_xlib) CountWait(Widen(request));
  return next(c, request, error);
}

typedef unsigned int (*SendFn)(void*, int, struct iovec*, const void*);
unsigned int xcb_send_request(void* c, int flags, struct iovec* vector, const void* request) {
  SendFn next = (SendFn)dlsym(RTLD_NEXT, "xcb_send_request");
  unsigned int sequence = next(c, flags, vector, request);
  if (c == g_xlib && sequence) {
    uint64_t wide = Widen(sequence);
    if (wide > g_sentDirect) g_sentDirect = wide;
  }
  return sequence;
}

typedef struct {
  unsigned int sequence;
} Cookie;
typedef Cookie (*QueryExtensionFn)(void*, uint16_t, const char*);
Cookie xcb_query_extension(void* c, uint16_t length, const char* name) {
  QueryExtensionFn next = (QueryExtensionFn)dlsym(RTLD_NEXT, "xcb_query_extension");
  Cookie cookie = next(c, length, name);
  if (c == g_xlib && cookie.sequence) {
    uint64_t wide = Widen(cookie.sequence);
    if (wide > g_sentDirect) g_sentDirect = wide;
  }
  return cookie;
}

static int g_localeOpens;
typedef FILE* (*FopenFn)(const char*, const char*);

FILE* fopen(const char* path, const char* mode) {
  FopenFn next = (FopenFn)dlsym(RTLD_NEXT, "fopen");
  if (path && strstr(path, "/X11/locale/")) ++g_localeOpens;
  return next(path, mode);
}

static void WriteNumber(const char* variable, int n) {
  const char* path = getenv(variable);
  if (!path) return;
  FILE* f = fopen(path, "w");
  if (!f) return;
  fprintf(f, "%d\n", n);
  fclose(f);
}

__attribute__((destructor)) static void WriteCounts(void) {
  WriteNumber("QZ_ROUND_TRIPS_OUT", g_roundTrips);
  WriteNumber("QZ_LOCALE_OPENS_OUT", g_localeOpens);
}
