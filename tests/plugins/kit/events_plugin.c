/* A plug-in that calls the host's event and system slots of T1 through the
 * public header alone; the unit tests call its exported Ev* functions. */
#include "quazelite_plugin.h"

#include <stddef.h>

static const QzPluginFunc* g_sys;
static QzPluginInfo* g_info;
static int g_timerInstall = -1;

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  (void)path;
  g_sys = (const QzPluginFunc*)host->tables[1];
  g_info = info;
  info->capabilities = QZ_PLUGINCAPS_REQUIRE | QZ_PLUGINCAPS_TIMERADAPTER;
  /* Adapters install themselves while the plug-ins start up. */
  g_timerInstall = ((QzSetTimerAdapterFunc)g_sys[QZ_T1_SETTIMERADAPTER])(info, 0);
  info->version = 1;
  info->requiredVersion = 7;
  info->requiredRevision = 1;
  info->name = "eventplug";
  info->moduleName = "eventplug";
  info->author = "Quazelite tests";
  info->description = "Calls the host's event slots";
  info->copyright = "none";
  return 1;
}

void ClosePlugin(void) {}

intptr_t RequirePlugin(void) { return 0; }

static const uintptr_t kPingData[1] = {7};
static const uintptr_t kPongData[3] = {1, 2, 3};
static int g_freed;
static void FreePong(uintptr_t payload) { g_freed += (int)payload; }

/* Registers "Ping" (kind 0, slot 36) and "Pong" (kind 1, slot 14); the
 * second answer of each name is written to *again. */
int EvRegister(int* ping, int* pong, int* again) {
  QzEventTypeEntry entry;
  QzRegisterEventTypeFunc reg = (QzRegisterEventTypeFunc)g_sys[QZ_T1_REGISTEREVENTTYPE];
  QzRegisterEventTypeListFunc list = (QzRegisterEventTypeListFunc)g_sys[QZ_T1_REGISTEREVENTTYPELIST];
  entry.name = "Pong";
  entry.kind = 1;
  entry.data = kPongData;
  entry.freePayload = FreePong;
  *ping = reg("Ping", 0, kPingData, 0);
  *pong = list(&entry);
  *again = reg("PING", 0, kPingData, 0) + list(&entry) + list(0);
  return 0;
}
intptr_t EvTypeByName(const char* name, uintptr_t* extra) {
  QzAdapterTag tags[2];
  tags[0].tag = QZ_EVENTTYPETAG_EXTRA, tags[0].reserved = 0, tags[0].value = (uintptr_t)extra;
  tags[1].tag = 0, tags[1].reserved = 0, tags[1].value = 0;
  return ((QzEventTypeByNameFunc)g_sys[QZ_T1_EVENTTYPEBYNAME])(name, tags);
}
int EvDeliver(QzState* s, int type, uintptr_t payload) {
  return ((QzDeliverEventFunc)g_sys[QZ_T1_DELIVEREVENT])(s, type, payload);
}
void EvPost(int type, uintptr_t payload) { ((QzPostEventFunc)g_sys[QZ_T1_POSTEVENT])(type, (void*)payload); }
int EvPostWithState(QzState* s, int type, uintptr_t payload) {
  return ((QzPostEventWithStateFunc)g_sys[QZ_T1_POSTEVENTWITHSTATE])(s, type, (void*)payload);
}
int EvFreed(void) { return g_freed; }
int EvStep(QzState* s) { return ((QzEventLoopStepFunc)g_sys[QZ_T1_EVENTLOOPSTEP])(s); }
intptr_t EvPosition(QzState* s, const char** command, const char** file) {
  return ((QzScriptPositionFunc)g_sys[QZ_T1_SCRIPTPOSITION])(s, command, file);
}
int EvErrorHandler(QzState* s, int code) { return ((QzErrorHandlerFunc)g_sys[QZ_T1_ERRORHANDLER])(s, code); }
void EvHookNode(void* node, int op) {
  if (op == 0) ((void (*)(void*, intptr_t))g_sys[QZ_T1_DISABLEHOOKNODE])(node, 1);
  if (op == 1) ((void (*)(void*, intptr_t))g_sys[QZ_T1_DISABLEHOOKNODE])(node, 0);
  if (op == 2) ((void (*)(void*))g_sys[QZ_T1_REMOVEHOOKNODE])(node);
}
/* Two file types, the first without flag 1 (its format id is dropped). */
int EvFileTypes(void) {
  int (*add)(QzPluginInfo*, intptr_t, const char*, const char*, const char*, intptr_t, intptr_t) =
      (int (*)(QzPluginInfo*, intptr_t, const char*, const char*, const char*, intptr_t,
               intptr_t))g_sys[QZ_T1_ADDFILETYPE];
  return add(g_info, 4, "Plain picture", 0, "pln", 55, 0) +
         add(g_info, 4, "Raw picture", "image/x-raw", "raw", 101, 1) + add(0, 4, "x", 0, "x", 0, 0);
}

/* The timer adapter: handles count up from 100; the last period asked for
 * and the handles freed are kept for the tests. */
static uintptr_t g_nextTimer = 100;
static uint32_t g_lastPeriod;
static uintptr_t g_freedTimers;
uintptr_t RegisterTimer(QzState* s, uint32_t ms, intptr_t flags) {
  (void)s, (void)flags;
  g_lastPeriod = ms;
  return g_nextTimer++;
}
void FreeTimer(uintptr_t handle) { g_freedTimers += handle; }
int EvTimerInstall(void) { return g_timerInstall; }
uint32_t EvTimerPeriod(void) { return g_lastPeriod; }
uintptr_t EvTimersFreed(void) { return g_freedTimers; }
int EvSetTimerAdapter(intptr_t flags) {
  return ((QzSetTimerAdapterFunc)g_sys[QZ_T1_SETTIMERADAPTER])(g_info, (uint32_t)flags);
}
int EvFireTimer(QzState* s, uintptr_t handle) {
  return ((QzRunTimerCallbackFunc)g_sys[QZ_T1_RUNTIMERCALLBACK])(s, handle);
}

int EvPoll(QzState* s, intptr_t mode) { return ((QzPollFunc)g_sys[QZ_T1_POLL])(s, mode); }
int EvWake(void) { return ((QzWakeEventLoopFunc)g_sys[QZ_T1_WAKEEVENTLOOP])(); }
char* EvErrorInfo(QzState* s, int code, char* buffer, size_t size, const char** file, int* line) {
  return ((QzErrorInfoFunc)g_sys[QZ_T1_ERRORINFO])(s, code, buffer, size, file, line);
}

/* Asks for the title, the script state, the empty answer, a runtime
 * attribute set and read back, and a tag nobody serves. */
intptr_t EvAttributes(const char** title, QzState** state, void** none, intptr_t setTag, intptr_t setValue,
                      uint32_t* readBack) {
  QzAdapterTag set, get, tags[7];
  set.tag = (uint32_t)setTag, set.reserved = 0, set.value = (uintptr_t)setValue;
  get.tag = (uint32_t)setTag, get.reserved = 0, get.value = (uintptr_t)readBack;
  tags[0].tag = QZ_HOSTATTR_TITLE, tags[0].reserved = 0, tags[0].value = (uintptr_t)title;
  tags[1].tag = QZ_HOSTATTR_STATE, tags[1].reserved = 0, tags[1].value = (uintptr_t)state;
  tags[2].tag = QZ_HOSTATTR_NONE, tags[2].reserved = 0, tags[2].value = (uintptr_t)none;
  tags[3].tag = QZ_HOSTATTR_SETRUNTIME, tags[3].reserved = 0, tags[3].value = (uintptr_t)&set;
  tags[4].tag = QZ_HOSTATTR_GETRUNTIME, tags[4].reserved = 0, tags[4].value = (uintptr_t)&get;
  tags[5].tag = 99, tags[5].reserved = 0, tags[5].value = (uintptr_t)title;
  tags[6].tag = 0, tags[6].reserved = 0, tags[6].value = 0;
  return ((QzHostAttributesFunc)g_sys[QZ_T1_HOSTATTRIBUTES])(tags);
}
intptr_t EvSuspendChecks(intptr_t on) {
  QzAdapterTag tags[2];
  tags[0].tag = QZ_HOSTATTR_SUSPENDEVENTS, tags[0].reserved = 0, tags[0].value = (uintptr_t)on;
  tags[1].tag = 0, tags[1].reserved = 0, tags[1].value = 0;
  return ((QzHostAttributesFunc)g_sys[QZ_T1_HOSTATTRIBUTES])(tags);
}
/* Hands n host-word tags to the attribute query, each with its request
 * (NULL requests included as they are); answers the tags served. */
intptr_t EvHostWords(int n, const uint32_t* tags, QzHostWordRequest* const* requests) {
  QzAdapterTag list[8];
  int i;
  if (n > 7) return -1;
  for (i = 0; i < n; ++i) list[i].tag = tags[i], list[i].reserved = 0, list[i].value = (uintptr_t)requests[i];
  list[n].tag = 0, list[n].reserved = 0, list[n].value = 0;
  return ((QzHostAttributesFunc)g_sys[QZ_T1_HOSTATTRIBUTES])(list);
}
