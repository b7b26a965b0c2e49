/* A library, require and saver plug-in written against the public header
 * alone. The side file "<copy>.cfg" configures it ("key value" lines):
 *   name <module name>    version <n>    revision <n>
 *   caps <capability word>              (default: library and require)
 *   libext <library extension word>     (default 9: libraries, upvalues)
 *   gfxbase <base name of library 1>    (default "gfx:")
 *   initresult <InitLibrary's answer>   requireresult <result word>
 *   initfailures <n>                    (only the first n InitLibrary calls
 *                                        give initresult, later ones 0)
 *   saver normal|nomore|endless|vary    (how the register functions behave)
 *   role deferred                       (library 0 is DeferredHello() alone)
 * It prints what the host calls on standard output ("lib: ..."), so that an
 * applet's golden output shows the order.
 *
 * Library 0 (global commands): AddNumbers(a, b), RaiseCode(code),
 * CallScript(f, x), HostWords(), Upvalue(), NewGfx(), Protect(f, ...);
 * constants MYCONST 42,
 * OTHERCONST 7. Library 1 (base "gfx:"): the method Describe. Library 2
 * (base "mylib"): Twice(n). */
#include "quazelite_plugin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "side_file.h"

static const QzHostBaseTable* g_host;
static const QzEngineTable* g_vm;
static char g_name[64] = "libplug";
static char g_gfxbase[128] = "gfx:";
static char g_saver[16] = "normal";
static char g_role[16] = "full";
static long g_version = 1, g_revision = 0;
static unsigned long g_caps = QZ_PLUGINCAPS_LIBRARY | QZ_PLUGINCAPS_REQUIRE;
static long g_libext = QZ_PLUGINEXT_LIBRARIES | QZ_PLUGINEXT_UPVALUES;
static long g_initresult = 0, g_requireresult = 0;
static long g_initfailures = -1; /* -1: every call answers initresult */
static int g_library = 0;

static void Say(const char* text) {
  printf("lib: %s\n", text);
  fflush(stdout);
}

/* Copies at most room - 1 bytes of the text and ends it. */
static void CopyText(char* to, size_t room, const char* from) {
  size_t n = strlen(from);
  if (n >= room) n = room - 1;
  memcpy(to, from, n);
  to[n] = 0;
}

/* One line of the side file. */
static void Setting(const char* key, const char* value) {
  if (!strcmp(key, "name"))
    CopyText(g_name, sizeof g_name, value);
  else if (!strcmp(key, "version"))
    g_version = strtol(value, 0, 0);
  else if (!strcmp(key, "revision"))
    g_revision = strtol(value, 0, 0);
  else if (!strcmp(key, "caps"))
    g_caps = strtoul(value, 0, 0);
  else if (!strcmp(key, "libext"))
    g_libext = strtol(value, 0, 0);
  else if (!strcmp(key, "gfxbase"))
    CopyText(g_gfxbase, sizeof g_gfxbase, value);
  else if (!strcmp(key, "initresult"))
    g_initresult = strtol(value, 0, 0);
  else if (!strcmp(key, "initfailures"))
    g_initfailures = strtol(value, 0, 0);
  else if (!strcmp(key, "requireresult"))
    g_requireresult = strtol(value, 0, 0);
  else if (!strcmp(key, "role"))
    CopyText(g_role, sizeof g_role, value);
  else if (!strcmp(key, "saver"))
    CopyText(g_saver, sizeof g_saver, value);
}

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  ReadSideFile(path, Setting);
  g_host = host;
  g_vm = (const QzEngineTable*)host->tables[8];
  info->capabilities = (intptr_t)(g_caps | QZ_PLUGINCAPS_EXTENSIONS);
  info->version = g_version;
  info->revision = g_revision;
  info->requiredVersion = 7;
  info->requiredRevision = 1;
  info->name = g_name;
  info->moduleName = g_name;
  info->author = "Quazelite tests";
  info->description = "A library plug-in";
  info->copyright = "none";
  return 1;
}

void ClosePlugin(void) {}

intptr_t GetExtensions(uintptr_t capability, intptr_t reserved) {
  (void)reserved;
  return capability == QZ_PLUGINCAPS_LIBRARY ? g_libext : 0;
}

/* ---- library 0 ---- */

/* Calls f(...) protected: the status of the call. */
static int Protect(QzState* s) {
  int status = g_vm->PCall(s, g_vm->GetTop(s) - 1, 0, 0);
  g_vm->PushNumber(s, status);
  return 1;
}

static int AddNumbers(QzState* s) {
  double a = g_vm->CheckNumber(s, 1);
  double b = g_vm->CheckNumber(s, 2);
  g_vm->PushNumber(s, a + b);
  return 1;
}

static int RaiseCode(QzState* s) {
  int code = g_vm->CheckInt(s, 1);
  g_vm->RaiseError(s, code);
  Say("RaiseError returned");
  return 0;
}

/* Calls the script function given with one argument; its error comes back
 * to the script after this command returns. */
static int CallScript(QzState* s) {
  g_vm->CheckFunction(s, 1);
  g_vm->PushValue(s, 1);
  g_vm->PushValue(s, 2);
  g_vm->Call(s, 1, 1);
  return 1;
}

/* Words 0 and 1 of the base table, the T9 sizes with their TrueType
 * signatures, and the table pointers that are set. */
static int HostWords(QzState* s) {
  char text[200];
  const QzFontDataTable* fonts = (const QzFontDataTable*)g_host->tables[9];
  const unsigned char* faces[3];
  int n, ttf = 0, tables = 0;
  faces[0] = fonts->sans;
  faces[1] = fonts->mono;
  faces[2] = fonts->serif;
  for (n = 0; n < 3; ++n)
    if (faces[n] && faces[n][0] == 0 && faces[n][1] == 1 && faces[n][2] == 0 && faces[n][3] == 0) ++ttf;
  for (n = 0; n < 16; ++n)
    if (g_host->tables[n]) ++tables;
  snprintf(text, sizeof text, "%ld %ld %ld %ld %ld ttf %d tables %d", (long)g_host->version,
           (long)g_host->revision, (long)fonts->sansSize, (long)fonts->monoSize, (long)fonts->serifSize, ttf,
           tables);
  g_vm->PushString(s, text);
  return 1;
}

static int Upvalue(QzState* s) {
  g_vm->PushValue(s, QZ_UPVALUEINDEX(1));
  return 1;
}

static int NewGfx(QzState* s) {
  char name[200];
  snprintf(name, sizeof name, "%s.qzp.gfx", g_name);
  g_vm->NewUserdata(s, 8);
  g_vm->GetNamedMetatable(s, name);
  g_vm->SetMetatable(s, -2);
  return 1;
}

static const QzCommandRow kGlobal[] = {
    {"AddNumbers", AddNumbers}, {"RaiseCode", RaiseCode}, {"CallScript", CallScript},
    {"HostWords", HostWords},   {"Upvalue", Upvalue},     {"NewGfx", NewGfx},
    {"Protect", Protect},       {"Skipped", 0},           {0, 0}};
static const QzConstantRow kConstants[] = {{"MYCONST", 0, 42}, {"OTHERCONST", 0, 7}, {0, 0, 0}};

static int DeferredHello(QzState* s) {
  g_vm->PushString(s, "hello from a deferred library");
  return 1;
}
static const QzCommandRow kDeferred[] = {{"DeferredHello", DeferredHello}, {0, 0}};

/* ---- library 1: a method table ---- */

static int Describe(QzState* s) {
  g_vm->PushString(s, g_vm->Type(s, 1) == QZ_TUSERDATA ? "a gfx object" : "not a gfx object");
  return 1;
}
static const QzCommandRow kGfx[] = {{"Describe", Describe}, {0, 0}};

/* ---- library 2: a named table ---- */

static int Twice(QzState* s) {
  g_vm->PushNumber(s, 2 * g_vm->CheckNumber(s, 1));
  return 1;
}
static const QzCommandRow kMylib[] = {{"Twice", Twice}, {0, 0}};

int GetLibraryCount(void) { return 3; }
void SetCurrentLibrary(int index) { g_library = index; }
const char* GetBaseTable(void) {
  if (g_library == 0) return 0;
  return g_library == 1 ? g_gfxbase : strcmp(g_role, "deferred") ? "mylib" : "deferlib";
}
const QzCommandRow* GetCommands(void) {
  if (g_library == 0) return strcmp(g_role, "deferred") ? kGlobal : kDeferred;
  return g_library == 1 ? kGfx : kMylib;
}
const QzConstantRow* GetConstants(void) {
  return g_library == 0 && strcmp(g_role, "deferred") ? kConstants : 0;
}
int PushUpvalues(QzState* s) {
  g_vm->PushNumber(s, 5);
  return 1;
}

int InitLibrary(QzState* s) {
  char text[160];
  long result = g_initresult;
  if (g_initfailures == 0)
    result = 0;
  else if (g_initfailures > 0)
    --g_initfailures;
  snprintf(text, sizeof text, "InitLibrary %s %s -> %ld", g_name, g_vm->GetTop(s) >= 0 ? "state" : "?",
           result);
  Say(text);
  return (int)result;
}

void FreeLibrary(QzState* s) {
  char text[160];
  /* The engine is still open: a global of the script is there. */
  g_vm->PushString(s, "addnumbers");
  g_vm->RawGet(s, QZ_GLOBALSINDEX);
  snprintf(text, sizeof text, "FreeLibrary %s %s", g_name,
           g_vm->Type(s, -1) == QZ_TFUNCTION ? "engine open" : "?");
  g_vm->SetTop(s, -2);
  Say(text);
}

/* ---- require ---- */

/* Prints "RequirePlugin <name> <version>.<revision>", followed, when the
 * caller handed options, by " tags" and each option as key=number or
 * key='text'. */
int RequirePlugin(QzState* s, intptr_t version, intptr_t revision, intptr_t reserved,
                  const QzAdapterTag* tags) {
  char text[512];
  const QzRequireOption* option = 0;
  size_t n;
  (void)s, (void)reserved;
  for (; tags && tags->tag; ++tags) {
    if (tags->tag == QZ_REQUIRETAG_RESULT) *(intptr_t*)tags->value = g_requireresult;
    if (tags->tag == QZ_REQUIRETAG_OPTIONS) option = (const QzRequireOption*)tags->value;
  }
  snprintf(text, sizeof text, "RequirePlugin %s %ld.%ld", g_name, (long)version, (long)revision);
  if (option) strcat(text, " tags");
  for (; option; option = option->next) {
    n = strlen(text);
    if (option->text)
      snprintf(text + n, sizeof text - n, " %s='%s'", option->key, option->text);
    else
      snprintf(text + n, sizeof text - n, " %s=%g", option->key, option->number);
  }
  Say(text);
  return 0;
}

/* ---- savers ---- */

static int g_imageCalls;

static int RegisterFormat(QzSaverRecord* record, intptr_t more, const char* first, intptr_t firstId,
                          const char* second, intptr_t secondId, int* calls) {
  int call = (*calls)++;
  if (!strcmp(g_saver, "endless")) {
    record->flags = more;
    record->formatId = 500 + call;
    record->name = "LOOP";
    return 0;
  }
  if (!strcmp(g_saver, "nomore") || second == 0) {
    record->flags = 0;
    record->formatId = firstId;
    record->name = first;
    return 0;
  }
  /* Two formats a pass; "vary" makes the second pass's first name longer
   * than the first pass counted. */
  if (call % 2 == 0) {
    record->flags = more;
    record->formatId = firstId;
    record->name = !strcmp(g_saver, "vary") && call >= 2 ? "PPMWITHAMUCHLONGERNAMETHANBEFORE" : first;
  } else {
    record->flags = 0;
    record->formatId = secondId;
    record->name = second;
  }
  return 0;
}

int RegisterImageSaver(QzSaverRecord* record) {
  return RegisterFormat(record, QZ_IMAGESAVER_MORE, "PPM", 100, "RAW", 101, &g_imageCalls);
}
int SaveImage(void) { return 0; }

static int g_animCalls;
int RegisterAnimSaver(QzSaverRecord* record) {
  return RegisterFormat(record, QZ_ANIMSAVER_MORE, "FLIPBOOK", 200, 0, 0, &g_animCalls);
}
int BeginAnimStream(void) { return 0; }
int WriteAnimFrame(void) { return 0; }
int FinishAnimStream(void) { return 0; }

static int g_sampleCalls;
int RegisterSampleSaver(QzSaverRecord* record) {
  return RegisterFormat(record, QZ_SAMPLESAVER_MORE, "RAWPCM", 300, 0, 0, &g_sampleCalls);
}
int SaveSample(void) { return 0; }
