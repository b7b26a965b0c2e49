// Command handlers of the plug-in commands: the list of loaded plug-ins,
// whether one is known, loading one now, and switching one off and on.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

#include "base/error_codes.h"
#include "libs/system/system_handlers.h"
#include "platform/linux/text_encoding.h"
#include "plugins/plugins.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// The name with ".qzp" appended when it does not end so.
std::string PluginFile(const char* name) {
  std::size_t n = std::strlen(name);
  std::string file(name);
  if (n < 4 || strcasecmp(name + n - 4, ".qzp") != 0) file += ".qzp";
  return file;
}

PluginListNode* FindByFileName(const std::string& file) {
  for (PluginListNode* node = PluginListHead(); node != nullptr; node = node->next)
    if (strcasecmp(node->name, file.c_str()) == 0) return node;
  return nullptr;
}

// A plug-in's text in the program's text mode: valid UTF-8 becomes
// ISO-8859-1 in that mode, and in UTF-8 mode a text that is not UTF-8 is
// read as ISO-8859-1.
void SetText(VmState* state, const char* key, const char* text) {
  if (text == nullptr) text = "";
  bool utf8 = Utf8Validate(text, std::strlen(text), nullptr);
  char* converted = nullptr;
  if (TextMode.load() == kTextUtf8 && !utf8)
    converted = ConvertCharset(text, kTextLatin1, kTextUtf8);
  else if (TextMode.load() != kTextUtf8 && utf8)
    converted = ConvertCharset(text, kTextUtf8, kTextLatin1);
  SetTableFieldString(state, key, converted != nullptr ? converted : text);
  std::free(converted);
}

void PushPluginTable(VmState* state, const PluginListNode* node, const QzPluginInfo* info) {
  VmNewTable(state);
  SetTableFieldDouble(state, "version", static_cast<double>(info->version));
  SetTableFieldDouble(state, "revision", static_cast<double>(info->revision));
  SetTableFieldDouble(state, "capabilities", static_cast<double>(info->capabilities));
  SetText(state, "name", info->name);
  SetText(state, "author", info->author);
  SetText(state, "description", info->description);
  SetText(state, "copyright", info->copyright);
  SetText(state, "url", info->url);
  SetText(state, "date", info->date);
  SetText(state, "settings", info->settings);
  SetText(state, "helpfile", info->helpFile);
  SetText(state, "modulename", info->moduleName);
  SetTableFieldDouble(state, "disabled", static_cast<double>(info->disabled));
  SetText(state, "path", node->path);
  VmPushString(state, "filetypes");
  VmNewTable(state);
  int n = 0;
  for (const QzPluginFileType* type = info->fileTypes; type != nullptr; type = type->next) {
    VmNewTable(state);
    SetTableFieldDouble(state, "type", static_cast<double>(type->type));
    SetText(state, "name", type->name);
    SetText(state, "extensions", type->extensions);
    SetText(state, "mimetype", type->mimeType);
    SetTableFieldDouble(state, "formatid", static_cast<double>(type->formatId));
    SetTableFieldDouble(state, "flags", static_cast<double>(type->flags));
    VmRawSetI(state, -2, n++);
  }
  VmRawSet(state, -3);
}

int SetDisabled(VmState* state, bool disabled) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* name = VmCheckString(state, 1, nullptr);
  std::string wanted(name);
  if (wanted.size() >= 4 && strcasecmp(wanted.c_str() + wanted.size() - 4, ".qzp") == 0)
    wanted.resize(wanted.size() - 4);
  for (PluginListNode* node = PluginListHead(); node != nullptr; node = node->next) {
    QzPluginInfo* info = node->record != nullptr ? GetPluginInfo(node->record) : nullptr;
    if (info != nullptr && info->name != nullptr && wanted == info->name) {
      info->disabled = disabled ? 1 : 0;
      return 0;
    }
  }
  SetErrorDetail(name);
  return ERR_FINDPLUGIN;
}

}  // namespace

void PushLoadedPlugins(VmState* state) {
  VmNewTable(state);
  int n = 0;
  for (PluginListNode* node = PluginListHead(); node != nullptr; node = node->next) {
    QzPluginInfo* info = node->record != nullptr ? GetPluginInfo(node->record) : nullptr;
    if (info == nullptr) continue;
    PushPluginTable(state, node, info);
    VmRawSetI(state, -2, n++);
  }
}

int CmdGetPlugins(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  PushLoadedPlugins(state);
  return 1;
}

int CmdGetVersion(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  VmNewTable(state);
  SetTableFieldString(state, "application", "QuazelitePlayer");
  SetTableFieldString(state, "version", "7.1");
  SetTableFieldString(state, "version_date", "10.02.18");
  SetTableFieldString(state, "kernel", "7.1");
  SetTableFieldString(state, "kernel_date", "10.02.18");
  SetTableFieldInt(state, "beta", 0);
  SetTableFieldString(state, "platform", "Linux");
  SetTableFieldInt(state, "bigendian", 0);
  SetTableFieldString(state, "cpu", "arm");
  VmPushString(state, "plugins");
  PushLoadedPlugins(state);
  VmRawSet(state, -3);
  return 1;
}

int CmdHavePlugin(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  std::string file = PluginFile(VmCheckString(state, 1, nullptr));
  int version = VmOptSignedInt(state, 2, 0);
  int revision = VmOptSignedInt(state, 3, 0);
  PluginListNode* node = FindByFileName(file);
  QzPluginInfo* info = node != nullptr && node->record != nullptr ? GetPluginInfo(node->record) : nullptr;
  bool known = node != nullptr;
  if (info != nullptr && (info->version < version || (info->version == version && info->revision < revision)))
    known = false;
  VmPushNumber(state, known ? 1 : 0);
  VmPushNumber(state, info != nullptr ? 1 : 0);
  return 2;
}

int CmdLoadPlugin(VmState* state) {
  CheckArgCount(state, 1, 2, 6, 0);
  std::string file = PluginFile(VmCheckString(state, 1, nullptr));
  bool skipRequire = false;
  int version = 0, revision = 0;
  // The further string keys go to the plug-in's require as its options.
  std::vector<PluginTag> options;
  if (VmGetTop(state) >= 2 && VmType(state, 2) != VM_TNIL) {
    VmCheckTable(state, 2);
    VmPushNil(state);
    while (VmNext(state, 2)) {
      // String keys with string or number values; the three known keys
      // take numbers.
      bool keyOk = VmType(state, -2) == VM_TSTRING;
      int valueType = VmType(state, -1);
      bool valueOk = valueType == VM_TNUMBER || valueType == VM_TSTRING;
      if (!keyOk || !valueOk) return ERR_WRONGUSAGE;
      const char* key = VmToString(state, -2);
      if (strcasecmp(key, "skiprequire") == 0) {
        skipRequire = VmToNumber(state, -1) != 0;
      } else if (strcasecmp(key, "version") == 0) {
        version = static_cast<int>(VmToNumber(state, -1));
      } else if (strcasecmp(key, "revision") == 0) {
        revision = static_cast<int>(VmToNumber(state, -1));
      } else {
        PluginTag tag;
        tag.key = key;
        tag.number = VmToNumber(state, -1);
        if (valueType == VM_TSTRING) {
          tag.isText = true;
          tag.text = VmToString(state, -1);
          tag.number = std::strtod(tag.text.c_str(), nullptr);
        }
        options.push_back(std::move(tag));
      }
      VmSetTop(state, -2);
    }
  }
  // The list knows a plug-in by its file name, whatever folder it came from.
  PluginListNode* node = FindByFileName(PluginFileName(file.c_str()));
  QzPluginInfo* info = node != nullptr && node->record != nullptr ? GetPluginInfo(node->record) : nullptr;
  if (info != nullptr) {
    // Loaded already: refused, unless its library is not initialised yet.
    // A library kept back for a require is opened by the require below;
    // one opened at load whose initialisation failed is initialised now.
    const bool waiting = (static_cast<std::uint32_t>(info->capabilities) & QZ_PLUGINCAPS_LIBRARY) != 0 &&
                         info->libraryInitialised == 0;
    if (skipRequire || !waiting) {
      SetErrorDetail(file.c_str());
      return ERR_PLUGINDOUBLET;
    }
    if (int code = RetryPluginLibraryInit(state, info)) return code;
  } else if (node != nullptr) {
    // Registered: loaded into its node, so that the list knows it loaded.
    if (int code = LoadRegisteredPlugin(state, node)) return code;
  } else {
    if (int code = GetPluginByName(file.c_str(), true, &node, nullptr)) return code;
    // A plug-in loaded now offers its library and saver formats at once.
    if (int code = RegisterPluginFormats(state, node)) return code;
  }
  std::string name(PluginFileName(file.c_str()));
  name.resize(name.size() - 4);  // without ".qzp"
  RequireOptionList list(options);
  return RequireLoadedPlugin(state, node, name.c_str(), version, revision, skipRequire, false, list.head(),
                             nullptr);
}

int CmdEnablePlugin(VmState* state) { return SetDisabled(state, false); }
int CmdDisablePlugin(VmState* state) { return SetDisabled(state, true); }

}  // namespace qz
