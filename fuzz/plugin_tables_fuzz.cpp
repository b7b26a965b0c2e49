// What a library or saver plug-in hands the host: base names, command and
// constant rows and saver records, here read from the input instead of a
// plug-in. The host opens the libraries, registers the saver formats (the
// register function replays the input's records, so its two passes may
// differ and its more bit may never clear) and calls every command it
// registered with arguments from the input. The stack must come back to
// where it was and the format table must end in a zero entry.
//
// Input: a byte of library count and flags, then per library a base name
// (length byte, 255 for none), command rows (count, then name and function
// choice) and constant rows (count, then name and eight value bytes); then
// the saver records (count, then flags, id and name each); the rest are the
// arguments of the command calls.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "engine/vm.h"
#include "app/host_tables.h"
#include "plugins/plugins.h"
#include "runtime/runtime_lists.h"

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Text(std::size_t limit) {
    std::size_t n = Byte() % (limit + 1);
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>(Byte() | 0x20);
    return text;
  }
};

const QzEngineTable& Vm() { return qz::kEngineTable; }

int PushSum(QzState* s) {
  double a = Vm().CheckNumber(s, 1);
  double b = Vm().OptNumber(s, 2, 1);
  Vm().PushNumber(s, a + b);
  return 1;
}
int Raise(QzState* s) {
  Vm().RaiseError(s, Vm().OptInt(s, 1, qz::ERR_WRONGUSAGE));
  return 0;
}
int Upvalues(QzState* s) { return Vm().PushUpvalues(s); }
int Strings(QzState* s) {
  std::size_t length = 0;
  const char* text = Vm().CheckString(s, 1, &length);
  Vm().PushLString(s, text, length);
  Vm().Concat(s, Vm().GetTop(s));
  return 1;
}
int ReturnCode(QzState* s) {
  const double r = Vm().OptNumber(s, 1, 1000);
  return r >= 0 && r < 3000 ? static_cast<int>(r) : 0;
}
const QzCFunction kFunctions[] = {PushSum, Raise, Upvalues, Strings, ReturnCode};

struct Library {
  bool hasBase = false;
  std::string base;
  std::vector<std::string> commandNames, constantNames;
  std::vector<QzCommandRow> commands;
  std::vector<QzConstantRow> constants;
};

std::vector<Library> g_libraries;
int g_current = 0;
int g_upvalues = 0;
std::vector<QzSaverRecord> g_savers;
std::vector<std::string> g_saverNames;
std::size_t g_saverCall = 0;

int Count() { return static_cast<int>(g_libraries.size()); }
void Select(int index) { g_current = index; }
const char* Base() {
  const Library& l = g_libraries[static_cast<std::size_t>(g_current)];
  return l.hasBase ? l.base.c_str() : nullptr;
}
const QzCommandRow* Commands() { return g_libraries[static_cast<std::size_t>(g_current)].commands.data(); }
const QzConstantRow* Constants() { return g_libraries[static_cast<std::size_t>(g_current)].constants.data(); }
int PushUpvalueValues(QzState* s) {
  for (int i = 0; i < g_upvalues; ++i) Vm().PushNumber(s, i);
  return g_upvalues;
}
int RegisterOne(QzSaverRecord* record) {
  if (g_savers.empty()) return 0;
  *record = g_savers[g_saverCall++ % g_savers.size()];
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::uint8_t head = in.Byte();
  g_libraries.assign(head % 4, Library{});
  g_upvalues = (head >> 2) % 4;
  for (Library& l : g_libraries) {
    std::uint8_t length = in.Byte();
    l.hasBase = length != 255;
    if (l.hasBase) {
      for (int i = 0; i < length % 80; ++i) l.base += static_cast<char>(in.Byte() | 0x20);
      if (in.Byte() & 1) l.base += ':';
    }
    for (int n = in.Byte() % 6; n > 0; --n) {
      l.commandNames.push_back(in.Text(40));
      const std::uint8_t choice = in.Byte();
      l.commands.push_back({nullptr, choice % 6 == 5 ? nullptr : kFunctions[choice % 5]});
    }
    for (int n = in.Byte() % 6; n > 0; --n) {
      l.constantNames.push_back(in.Text(40));
      double value = 0;
      std::uint8_t bytes[8];
      for (std::uint8_t& b : bytes) b = in.Byte();
      std::memcpy(&value, bytes, sizeof value);
      l.constants.push_back({nullptr, 0, value});
    }
    for (std::size_t i = 0; i < l.commands.size(); ++i) l.commands[i].name = l.commandNames[i].c_str();
    for (std::size_t i = 0; i < l.constants.size(); ++i) l.constants[i].name = l.constantNames[i].c_str();
    l.commands.push_back({nullptr, nullptr});
    l.constants.push_back({nullptr, 0, 0});
  }
  g_savers.clear();
  g_saverNames.clear();
  for (int n = in.Byte() % 12; n > 0; --n) g_saverNames.push_back(in.Text(30));
  for (const std::string& name : g_saverNames) {
    const std::uint8_t flags = in.Byte();
    g_savers.push_back({flags, static_cast<intptr_t>(in.Byte()) + 1, name.c_str()});
  }
  g_saverCall = 0;

  qz::VmState* vm = qz::VmOpen();
  if (vm == nullptr) return 0;
  qz::InstallRuntimeHost();
  QzPluginInfo info{};
  info.moduleName = "fuzzmod";
  info.GetLibraryCount = reinterpret_cast<QzPluginFunc>(Count);
  info.SetCurrentLibrary = reinterpret_cast<QzPluginFunc>(Select);
  info.GetBaseTable = reinterpret_cast<QzPluginFunc>(Base);
  info.GetCommands = reinterpret_cast<QzPluginFunc>(Commands);
  info.GetConstants = reinterpret_cast<QzPluginFunc>(Constants);
  info.PushUpvalues = reinterpret_cast<QzPluginFunc>(PushUpvalueValues);
  const int top = qz::VmGetTop(vm);
  const int code = qz::OpenPluginLibrary(vm, &info, (head & 0x10) == 0, (head & 0x20) == 0);
  if (code != 0 && code != qz::ERR_INTERNAL && code != qz::ERR_MEM) std::abort();
  if (qz::VmGetTop(vm) != top) std::abort();

  void* table = nullptr;
  if (!g_savers.empty()) {
    if (qz::RegisterSaverFormats(vm, "imgfmt_", reinterpret_cast<QzPluginFunc>(RegisterOne), &table,
                                 QZ_IMAGESAVER_MORE, &info) != 0)
      std::abort();
    int n = 0;
    auto* formats = static_cast<QzSaverRecord*>(table);
    while (formats[n].formatId != 0) ++n;
    if (n == 0 || n > 1024) std::abort();
  }

  // Every global command registered, called protected with input bytes as
  // arguments: errors end in the protected call, never in the plug-in.
  for (const Library& l : g_libraries) {
    if (l.hasBase) continue;
    for (const std::string& name : l.commandNames) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      qz::VmPushString(vm, lower.c_str());
      qz::VmRawGet(vm, qz::VM_GLOBALSINDEX);
      const std::uint8_t args = in.Byte() % 3;
      for (int a = 0; a < args; ++a) {
        const std::uint8_t kind = in.Byte();
        if (kind & 1)
          qz::VmPushNumber(vm, static_cast<double>(kind) * 7 + 990);
        else
          qz::VmPushString(vm, in.Text(8).c_str());
      }
      qz::VmPCall(vm, args, 0, 0);
      qz::VmSetTop(vm, top);
    }
  }
  qz::MemFree(table);
  qz::VmClose(vm);
  return 0;
}
