/* A command-hook plug-in written against the public header alone. Its
 * InitLibrary adds two hook records: record 1 hooks the host commands
 * StrLen (twice: one node) and UpperStr, record 2 hooks StrLen. Global
 * commands steer them from a script:
 *   HookMode(m)          what record 1 does with StrLen: 0 two results,
 *                        1 the error 1014, 2 an argument error inside the
 *                        hook, 3 a nested hooked UpperStr first, then 2
 *   HookDisable(n, f)    the disabled flag of record n
 *   HookErrorFunc(n, on) sets or clears record n's error function; answers
 *                        whether one is set afterwards
 *   HookNodes(n)         the hooked-function nodes of record n
 *   HookErrors()         what the error function was given, then cleared
 *   HookRemove(n)        removes record n */
#include "quazelite_plugin.h"

#include <stdio.h>
#include <string.h>

static const QzHostBaseTable* g_host;
static const QzEngineTable* g_vm;
static const QzPluginFunc* g_sys;
static QzCommandHook* g_rec[2];
static QzCFunction g_strlen, g_upperstr;
static int g_mode;
static char g_errors[512];

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  (void)path;
  g_host = host;
  g_vm = (const QzEngineTable*)host->tables[8];
  g_sys = (const QzPluginFunc*)host->tables[1];
  info->capabilities = QZ_PLUGINCAPS_LIBRARY;
  info->version = 1;
  info->requiredVersion = 7;
  info->requiredRevision = 1;
  info->name = "hookplug";
  info->moduleName = "hookplug";
  info->author = "Quazelite tests";
  info->description = "A command-hook plug-in";
  info->copyright = "none";
  return 1;
}

void ClosePlugin(void) {}

static QzCFunction Global(QzState* s, const char* name) {
  QzCFunction f;
  g_vm->PushString(s, name);
  g_vm->RawGet(s, QZ_GLOBALSINDEX);
  f = g_vm->ToCFunction(s, -1);
  g_vm->SetTop(s, -2);
  return f;
}

static void ErrorFunction(QzCommandHook* hook, QzState* s, int code, intptr_t user) {
  size_t used = strlen(g_errors);
  (void)s;
  snprintf(g_errors + used, sizeof g_errors - used, "%serror user %ld code %d record %s", used ? "; " : "",
           (long)user, code, hook == g_rec[user - 1] ? "ok" : "wrong");
}

static int Hook1(QzCommandHook* hook, QzState* s, QzCFunction native, intptr_t user) {
  (void)hook, (void)user;
  if (native == g_upperstr) return native(s); /* passes UpperStr on */
  switch (g_mode) {
    case 0:
      g_vm->PushString(s, "hook1");
      g_vm->PushNumber(s, 2);
      return 2;
    case 1: return 1014;
    case 3:
      g_vm->PushString(s, "upperstr");
      g_vm->RawGet(s, QZ_GLOBALSINDEX);
      g_vm->PushString(s, "inner");
      g_vm->Call(s, 1, 1);
      g_vm->SetTop(s, -2);
      /* the error after the nested hooked call */
      /* fall through */
    default:
      g_vm->CheckNumber(s, 1);
      g_vm->PushString(s, "after the error");
      return 1;
  }
}

static int Hook2(QzCommandHook* hook, QzState* s, QzCFunction native, intptr_t user) {
  (void)hook, (void)native, (void)user;
  g_vm->PushString(s, "hook2");
  return 1;
}

static QzCommandHook* Record(QzState* s) {
  int n = g_vm->CheckInt(s, 1);
  return n >= 1 && n <= 2 ? g_rec[n - 1] : 0;
}

static int HookMode(QzState* s) {
  g_mode = g_vm->CheckInt(s, 1);
  return 0;
}
static int HookDisable(QzState* s) {
  ((QzDisableHookFunc)g_sys[QZ_T1_DISABLEHOOK])(Record(s), g_vm->CheckInt(s, 2));
  return 0;
}
static int HookErrorFunc(QzState* s) {
  QzCommandHook* hook = Record(s);
  ((QzSetHookErrorFunc)g_sys[QZ_T1_SETHOOKERROR])(hook, g_vm->CheckInt(s, 2) ? ErrorFunction : 0);
  g_vm->PushNumber(s, ((QzGetHookErrorFunc)g_sys[QZ_T1_GETHOOKERROR])(hook) != 0);
  return 1;
}
static int HookNodes(QzState* s) {
  QzCommandHook* hook = Record(s);
  const QzHookNode* node;
  int n = 0;
  for (node = hook ? hook->functions : 0; node; node = node->next) ++n;
  g_vm->PushNumber(s, n);
  return 1;
}
static int HookErrors(QzState* s) {
  g_vm->PushString(s, g_errors);
  g_errors[0] = 0;
  return 1;
}
static int HookRemove(QzState* s) {
  int n = g_vm->CheckInt(s, 1);
  if (n < 1 || n > 2 || !g_rec[n - 1]) return 0;
  ((QzRemoveCommandHookFunc)g_sys[QZ_T1_REMOVECOMMANDHOOK])(g_rec[n - 1]);
  g_rec[n - 1] = 0;
  return 0;
}

static const QzCommandRow kCommands[] = {{"HookMode", HookMode},
                                         {"HookDisable", HookDisable},
                                         {"HookErrorFunc", HookErrorFunc},
                                         {"HookNodes", HookNodes},
                                         {"HookErrors", HookErrors},
                                         {"HookRemove", HookRemove},
                                         {0, 0}};

const char* GetBaseTable(void) { return 0; }
const QzCommandRow* GetCommands(void) { return kCommands; }
const QzConstantRow* GetConstants(void) { return 0; }

int InitLibrary(QzState* s) {
  QzAddCommandHookFunc add = (QzAddCommandHookFunc)g_sys[QZ_T1_ADDCOMMANDHOOK];
  QzHookCommandFunc hook = (QzHookCommandFunc)g_sys[QZ_T1_HOOKCOMMAND];
  g_strlen = Global(s, "strlen");
  g_upperstr = Global(s, "upperstr");
  if (!g_strlen || !g_upperstr) return 1066;
  g_rec[0] = add(0, 0, Hook1, ErrorFunction, 1);
  g_rec[1] = add(0, 0, Hook2, 0, 2);
  if (!g_rec[0] || !g_rec[1]) return 1000;
  if (!hook(g_rec[0], g_strlen) || !hook(g_rec[0], g_strlen) || !hook(g_rec[0], g_upperstr) ||
      !hook(g_rec[1], g_strlen))
    return 1000;
  return 0;
}

void FreeLibrary(QzState* s) { (void)s; }
