/*
 * Turns one shared library into a loaded plug-in and takes it down again. A load opens the
 * library, runs its InitPlugin, checks the name and version it reported, then looks up the
 * functions its capability bits call for and writes their addresses into numbered words of the
 * info block. A PluginLoading holds what has been acquired until the record passes to the caller;
 * Fail undoes a load that stops half-way. While InitPlugin runs, the shared host state points at
 * that PluginLoading, so an adapter installing itself can have its operations bound early.
 */
#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/adapter_bitmap.h"
#include "platform/linux/text_encoding.h"
#include "plugins/plugin_state.h"
#include "plugins/plugins.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace qz {

// The function-local static is built on the first call, so the state is usable no matter which
// source file's initialisers run first.
PluginHostState& PluginHostLib() {
  static PluginHostState state;
  return state;
}

namespace {

struct Symbol {
  const char* name;
  // Position in QzPluginInfo counted in pointer-sized words, not bytes. It has to agree with the
  // layout of that struct: a wrong number overwrites another member without any error.
  int word;
  int extensionFlag;  // bound only when the capability's extension word has it (0: always)
};

struct Group {
  std::uint32_t capability;
  const Symbol* symbols;
  int count;
};

constexpr Symbol kVector[] = {{"GetPathExtents", 86, 0},   {"DrawPath", 87, 0},
                              {"TranslatePath", 88, 0},    {"GetCurrentPoint", 89, 0},
                              {"CreateVectorFont", 90, 0}, {"FreeVectorFont", 91, 0},
                              {"OpenFont", 92, 0},         {"CloseFont", 93, 0}};
constexpr Symbol kVideo[] = {
    {"OpenVideo", 94, 0},       {"CloseVideo", 95, 0},       {"NextPacket", 96, 0},
    {"FreePacket", 97, 0},      {"DecodeVideoFrame", 98, 0}, {"DecodeAudioFrame", 99, 0},
    {"SeekVideo", 100, 0},      {"FlushAudio", 101, 0},      {"FlushVideo", 102, 0},
    {"GetVideoFrames", 103, 0}, {"GetVideoFormat", 104, 0}};
// The last four entries depend on the extension word. With a word of 5 (1 + 4), GetLibraryCount,
// SetCurrentLibrary and GetHelpStrings are bound and PushUpvalues, which needs 8, is set to null.
constexpr Symbol kLibrary[] = {
    {"GetBaseTable", 105, 0},      {"GetCommands", 106, 0},    {"GetConstants", 107, 0},
    {"InitLibrary", 108, 0},       {"FreeLibrary", 109, 0},    {"GetLibraryCount", 110, 1},
    {"SetCurrentLibrary", 111, 1}, {"GetHelpStrings", 112, 4}, {"PushUpvalues", 113, 8}};
constexpr Symbol kConvert[] = {{"GetScript", 114, 0}, {"FreeScript", 115, 0}};
constexpr Symbol kImage[] = {{"IsImage", 71, 0},
                             {"LoadImage", 72, 0},
                             {"GetImage", 73, 0},
                             {"FreeImage", 74, 0},
                             {"TransformImage", 75, 0}};
constexpr Symbol kAnim[] = {{"OpenAnim", 76, 0},
                            {"LoadFrame", 77, 0},
                            {"FreeFrame", 78, 0},
                            {"GetFrameDelay", 79, 0},
                            {"CloseAnim", 80, 0}};
constexpr Symbol kSound[] = {{"OpenStream", 81, 0},
                             {"CloseStream", 82, 0},
                             {"SeekStream", 83, 0},
                             {"StreamSamples", 84, 0},
                             {"GetFormatName", 85, 0}};
constexpr Symbol kSaveImage[] = {{"RegisterImageSaver", 116, 0}, {"SaveImage", 117, 0}};
constexpr Symbol kSaveAnim[] = {{"RegisterAnimSaver", 119, 0},
                                {"BeginAnimStream", 120, 0},
                                {"WriteAnimFrame", 121, 0},
                                {"FinishAnimStream", 122, 0}};
constexpr Symbol kSaveSample[] = {{"RegisterSampleSaver", 124, 0}, {"SaveSample", 125, 0}};
constexpr Symbol kRequire[] = {{"RequirePlugin", 127, 0}};
// Looked up in this order, which decides which missing symbol is reported.
constexpr Symbol kDisplayAdapter[] = {{"HandleEvents", 128, 0},
                                      {"WaitEvents", 129, 0},
                                      {"ForceEventLoopIteration", 130, 0},
                                      {"DetermineBorderSizes", 133, 0},
                                      {"OpenDisplay", 134, 0},
                                      {"CloseDisplay", 135, 0},
                                      {"ChangeBufferSize", 136, 0},
                                      {"ShowHideDisplay", 137, 0},
                                      {"SizeMoveDisplay", 138, 0},
                                      {"SetDisplayTitle", 139, 0},
                                      {"ActivateDisplay", 140, 0},
                                      {"SetDisplayAttributes", 141, 0},
                                      {"CreatePointer", 142, 0},
                                      {"FreePointer", 143, 0},
                                      {"SetPointer", 144, 0},
                                      {"ShowHidePointer", 145, 0},
                                      {"MovePointer", 146, 0},
                                      {"GetMousePos", 147, 0},
                                      {"GetQualifiers", 148, 0},
                                      {"BltBitMap", 149, 0},
                                      {"RectFill", 150, 0},
                                      {"WritePixel", 151, 0},
                                      {"Line", 152, 0},
                                      {"VWait", 132, 0},
                                      {"GetMonitorInfo", 153, 0},
                                      {"FreeMonitorInfo", 154, 0},
                                      {"GrabScreenPixels", 155, 0},
                                      {"FreeGrabScreenPixels", 156, 0},
                                      {"AllocVideoBitMap", 162, 0},
                                      {"FreeVideoBitMap", 163, 0},
                                      {"ReadVideoPixels", 164, 0},
                                      {"FreeVideoPixels", 165, 0},
                                      {"DoVideoBitMapMethod", 166, 0},
                                      {"BeginDoubleBuffer", 158, 0},
                                      {"EndDoubleBuffer", 159, 0},
                                      {"Flip", 160, 0},
                                      {"Cls", 161, 0},
                                      {"AllocBitMap", 167, 0},
                                      {"FreeBitMap", 168, 0},
                                      {"LockBitMap", 169, 0},
                                      {"UnLockBitMap", 170, 0},
                                      {"GetBitMapAttr", 171, 0},
                                      {"Sleep", 131, 0},
                                      {"AdapterMainLoop", 157, 1}};
constexpr Symbol kTimerAdapter[] = {{"RegisterTimer", 172, 0}, {"FreeTimer", 173, 0}};
constexpr Symbol kRequesterAdapter[] = {
    {"SystemRequest", 174, 0}, {"FileRequest", 175, 0}, {"PathRequest", 176, 0},  {"StringRequest", 177, 0},
    {"ListRequest", 178, 0},   {"FontRequest", 179, 0}, {"ColorRequest", 180, 0}, {"FreeRequest", 181, 0}};
constexpr Symbol kFileAdapter[] = {{"FOpen", 182, 0}, {"FClose", 183, 0}, {"FRead", 184, 0},
                                   {"FGetC", 185, 0}, {"FWrite", 186, 0}, {"FPutC", 187, 0},
                                   {"FSeek", 188, 0}, {"FFlush", 189, 0}, {"FEof", 190, 0},
                                   {"FStat", 191, 0}, {"Stat", 192, 0}};
constexpr Symbol kDirAdapter[] = {{"OpenDir", 193, 0}, {"CloseDir", 194, 0}, {"NextDirEntry", 195, 0}};
constexpr Symbol kAudioAdapter[] = {{"OpenAudio", 196, 0},
                                    {"CloseAudio", 197, 0},
                                    {"AllocAudioChannel", 198, 0},
                                    {"FreeAudioChannel", 199, 0},
                                    {"SetChannelAttributes", 200, 0}};

// N is deduced from the array, so a symbol added to a table is counted without a second place to
// update.
template <std::size_t N>
constexpr Group MakeGroup(std::uint32_t capability, const Symbol (&symbols)[N]) {
  return Group{capability, symbols, static_cast<int>(N)};
}

// The groups in binding order.
constexpr Group kGroups[] = {
    MakeGroup(QZ_PLUGINCAPS_VECTOR, kVector),
    MakeGroup(QZ_PLUGINCAPS_VIDEO, kVideo),
    MakeGroup(QZ_PLUGINCAPS_LIBRARY, kLibrary),
    MakeGroup(QZ_PLUGINCAPS_CONVERT, kConvert),
    MakeGroup(QZ_PLUGINCAPS_IMAGE, kImage),
    MakeGroup(QZ_PLUGINCAPS_ANIM, kAnim),
    MakeGroup(QZ_PLUGINCAPS_SOUND, kSound),
    MakeGroup(QZ_PLUGINCAPS_SAVEIMAGE, kSaveImage),
    MakeGroup(QZ_PLUGINCAPS_SAVEANIM, kSaveAnim),
    MakeGroup(QZ_PLUGINCAPS_SAVESAMPLE, kSaveSample),
    MakeGroup(QZ_PLUGINCAPS_REQUIRE, kRequire),
    MakeGroup(QZ_PLUGINCAPS_DISPLAYADAPTER, kDisplayAdapter),
    MakeGroup(QZ_PLUGINCAPS_TIMERADAPTER, kTimerAdapter),
    MakeGroup(QZ_PLUGINCAPS_REQUESTERADAPTER, kRequesterAdapter),
    MakeGroup(QZ_PLUGINCAPS_FILEADAPTER, kFileAdapter),
    MakeGroup(QZ_PLUGINCAPS_DIRADAPTER, kDirAdapter),
    MakeGroup(QZ_PLUGINCAPS_AUDIOADAPTER, kAudioAdapter),
};

// The capabilities whose plug-ins join a loader list while they load.
bool JoinsLoaderListAtLoad(std::uint32_t capability) {
  // Compared for equality rather than masked, because BindGroup passes the capability of one group
  // at a time and not the plug-in's whole set.
  return capability == QZ_PLUGINCAPS_IMAGE || capability == QZ_PLUGINCAPS_ANIM ||
         capability == QZ_PLUGINCAPS_SOUND || capability == QZ_PLUGINCAPS_VIDEO;
}

// Counts the zero bits below the lowest set one, which gives the index into the extensions array:
// 0x10 gives 4. The argument must not be 0, for which the builtin has no defined result.
int BitIndex(std::uint32_t bit) { return __builtin_ctz(bit); }

// Stores a looked-up address into word `word` of the info block: every word
// is pointer-sized, so the bytes of the address are the word.
void StoreWord(QzPluginInfo* info, int word, void* address) {
  // With 8-byte pointers, word 86 starts at byte 688. Copying bytes also avoids converting a data
  // pointer to each function pointer type.
  std::memcpy(reinterpret_cast<unsigned char*>(info) + static_cast<std::size_t>(word) * sizeof(void*),
              &address, sizeof address);
}

const char* const kReservedNames[] = {"default", "standard", "inbuilt", "quazelite", "system", "native"};

// The name check: the file's base name (its file part without the last
// four characters) must be the module name, or '_' and the module name; a
// name taken without the '_' must not be a reserved one.
bool NameMatchesFile(const char* fullPath, const char* moduleName) {
  // For "_xml.qzp" the module may be called "xml" in any case. "system.qzp" with the module
  // "system" is refused as reserved, whereas "_system.qzp" passes, because the underscore match
  // returns before the reserved names are looked at.
  if (moduleName == nullptr) return false;
  char base[1024];
  StrCopyN(base, sizeof base, PluginFileName(fullPath));
  std::size_t len = std::strlen(base);
  // Cuts four characters whatever they are, without checking that they spell the extension. A file
  // name shorter than that becomes the empty string.
  base[len >= 4 ? len - 4 : 0] = 0;
  if (base[0] == '_' && StrCaseCmp(base + 1, moduleName) == 0) return true;
  if (StrCaseCmp(base, moduleName) != 0) return false;
  for (const char* reserved : kReservedNames)
    if (StrCaseCmp(moduleName, reserved) == 0) return false;
  return true;
}

// The absolute path of a name, converted to UTF-8 for the dynamic loader in
// ISO-8859-1 mode.
void FullPath(const char* name, char* out, std::size_t size) {
  out[0] = 0;
  // dlopen searches the library directories for a name without a slash, so a relative name is put
  // behind the current folder first. If getcwd fails, the name is used on its own.
  if (name[0] != '/') {
    if (::getcwd(out, size) == nullptr) out[0] = 0;
  }
  AddPathPart(out, name, size);
}

// What a plug-in installed (a display adapter from InitPlugin, services
// through the host tables) leaves with it, also when its load then fails.
void ForgetPlugin(QzPluginRecord* record, QzPluginInfo* info) {
  // The info block is stored in the record here because a load can fail before LoadPluginLibrary
  // has filled the record, and the host callback is given nothing but the record.
  if (record == nullptr || PluginHostLib().host.forgetPlugin == nullptr) return;
  record->info = info;
  PluginHostLib().host.forgetPlugin(record);
}

}  // namespace

// What a load has acquired so far. It has no destructor, so leaving LoadPluginLibrary early
// without Fail would leak the library and both blocks; on success they belong to the record handed
// out.
struct PluginLoading {
  QzPluginRecord* record = nullptr;
  QzPluginInfo* info = nullptr;
  void* library = nullptr;
  bool initialised = false;  // InitPlugin accepted: ClosePlugin runs on failure

  // The order matters. The host drops what the plug-in installed and the loader lists lose their
  // entries while the info block still exists, ClosePlugin runs while its code is still mapped,
  // and the memory goes last. The members are not reset afterwards, so this may run only once per
  // load: a caller that gets a code from a function that already failed this way must just pass it
  // on.
  int Fail(int code) {
    ForgetPlugin(record, info);
    if (info != nullptr) RemoveFromAllLoaderLists(info);
    if (initialised && PluginCallable(info) && info->ClosePlugin != nullptr) info->ClosePlugin();
    if (library != nullptr) ::dlclose(library);
    MemFree(info);
    MemFree(record);
    return code;
  }
};

namespace {

int Fail(PluginLoading& l, int code, const char* detail) {
  SetErrorDetail(detail);
  return l.Fail(code);
}

// Binds the symbols of one capability group; ERR_PLUGINSYMBOL with the first
// missing name.
int BindGroup(PluginLoading& l, const Group& group) {
  // The word GetExtensions answered for this capability, which is why LoadPluginLibrary fills the
  // extensions array before it binds any group.
  const intptr_t extension = l.info->extensions[BitIndex(group.capability)];
  for (int i = 0; i < group.count; ++i) {
    const Symbol& s = group.symbols[i];
    if (s.extensionFlag != 0 && (extension & s.extensionFlag) == 0) {
      // An install from InitPlugin, before the extension word was known,
      // may have bound it: an operation the plug-in does not offer stays
      // unbound.
      StoreWord(l.info, s.word, nullptr);
      continue;
    }
    void* address = ::dlsym(l.library, s.name);
    // The load is already undone when this returns, so l.info must not be touched again on this
    // path.
    if (address == nullptr) return Fail(l, ERR_PLUGINSYMBOL, s.name);
    StoreWord(l.info, s.word, address);
  }
  // Joining comes after the symbol loop, so an entry in a loader list has its operations in place.
  // A plug-in with several of these capabilities may have joined one list when a later group
  // fails; Fail takes it out of all of them.
  if (JoinsLoaderListAtLoad(group.capability) && (extension & QZ_PLUGINEXT_NAMEDONLY) == 0) {
    if (!CheckAppletVersion(6, 0)) return l.Fail(ERR_OLDAPPLET);
    if (int code = AppendToLoaderList(l.info, group.capability)) return l.Fail(code);
  }
  return 0;
}

}  // namespace

// The two outputs are written only at the very end, so after an error the caller's variables still
// hold what they held before.
int LoadPluginLibrary(const char* path, std::uint32_t* capabilities, QzPluginRecord** record) {
  PluginLoading l;
  l.record = static_cast<QzPluginRecord*>(MemAlloc(sizeof(QzPluginRecord), 1));
  // Nothing has been acquired yet, so this one failure returns directly instead of going through
  // Fail.
  if (l.record == nullptr) return ERR_MEM;

  char full[1024];
  FullPath(path, full, sizeof full);
  // Each ISO-8859-1 byte becomes at most two UTF-8 bytes.
  char utf8[2 * sizeof full + 1];
  const bool latin1 = TextMode.load() == kTextLatin1;
  // Only dlopen gets the converted copy. InitPlugin and the name check below work on the
  // unconverted path.
  if (latin1) Latin1ToUtf8(full, utf8);
  ::dlerror();
  // RTLD_LAZY leaves function references unresolved until they are first called, so a function
  // missing from a dependency does not make the load fail here.
  l.library = ::dlopen(latin1 ? utf8 : full, RTLD_LAZY);
  if (l.library == nullptr) {
    // dlerror hands out its message once and then forgets it, so the text is fetched a single time
    // and kept in a variable.
    const char* why = ::dlerror();
    return Fail(l, ERR_DLOPEN, why != nullptr ? why : full);
  }

  l.info = static_cast<QzPluginInfo*>(MemAlloc(sizeof(QzPluginInfo), 1));
  if (l.info == nullptr) return l.Fail(ERR_MEM);
  const char* filePart = PluginFileName(path);
  void* init = ::dlsym(l.library, "InitPlugin");
  void* close = ::dlsym(l.library, "ClosePlugin");
  // Both entry points are demanded before any plug-in code is called through the info block, so a
  // library that could be started but not closed is turned away.
  if (init == nullptr || close == nullptr) return Fail(l, ERR_LOADPLUGIN, filePart);
  StoreWord(l.info, QZ_PLUGIN_WORD(InitPlugin), init);
  StoreWord(l.info, QZ_PLUGIN_WORD(ClosePlugin), close);

  // Preset to the host's own version. An InitPlugin that leaves the two fields alone therefore
  // passes the version check further down.
  l.info->requiredVersion = QZ_PLUGIN_API_VERSION;
  l.info->requiredRevision = QZ_PLUGIN_API_REVISION;
  // Lets RecordOfInitialisingPlugin and BindInstalledOperations recognise this plug-in when its
  // InitPlugin calls back into the host; both compare the info pointer with the one held here.
  PluginHostLib().initialising = &l;
  const QzHostBaseTable* host =
      PluginHostLib().host.baseTable != nullptr ? PluginHostLib().host.baseTable() : nullptr;
  if (host == nullptr) return Fail(l, ERR_LOADPLUGIN, filePart);
  const intptr_t accepted = l.info->InitPlugin(l.info, host, full);
  PluginHostLib().initialising = nullptr;
  if (accepted == 0) return Fail(l, ERR_LOADPLUGIN, filePart);
  // From here on a failure also runs ClosePlugin. A plug-in whose InitPlugin answered 0 does not
  // get that call.
  l.initialised = true;

  // This can only be checked now, since the module name is something InitPlugin fills in.
  if (!NameMatchesFile(full, l.info->moduleName)) return Fail(l, ERR_LOADPLUGIN, filePart);

  const std::uint32_t caps = static_cast<std::uint32_t>(l.info->capabilities);
  l.record->capabilities = caps;

  const intptr_t major = l.info->requiredVersion, minor = l.info->requiredRevision;
  // The minor number counts only when the majors are equal. On a host at 5.3, say, a plug-in
  // asking for 5.4 or 6.0 is refused, while 5.3 and 4.9 are accepted.
  if (major > QZ_PLUGIN_API_VERSION || (major == QZ_PLUGIN_API_VERSION && minor > QZ_PLUGIN_API_REVISION)) {
    char version[48];
    std::snprintf(version, sizeof version, "%d.%d", static_cast<int>(major), static_cast<int>(minor));
    return Fail(l, ERR_NEWQZPLUGIN, version);
  }

  // Has to come before the binding loop, because BindGroup decides by these words which of the
  // flagged symbols it looks up.
  if (caps & QZ_PLUGINCAPS_EXTENSIONS) {
    void* extensions = ::dlsym(l.library, "GetExtensions");
    if (extensions == nullptr) return Fail(l, ERR_PLUGINSYMBOL, "GetExtensions");
    StoreWord(l.info, QZ_PLUGIN_WORD(GetExtensions), extensions);
    for (int n = 0; n < 32; ++n) {
      // The unsigned constant keeps the shift well defined for n = 31, where a signed 1 would be
      // moved into the sign bit.
      const std::uint32_t bit = 1u << n;
      if (n == 17 || (caps & bit) == 0) continue;
      // A plug-in of the foreign call kind is not asked and gets 0, which leaves its flagged
      // operations unbound.
      l.info->extensions[n] = PluginCallable(l.info) ? l.info->GetExtensions(bit, 0) : 0;
    }
  }

  bool bound = false;
  for (const Group& group : kGroups) {
    if ((caps & group.capability) == 0) continue;
    // BindGroup has already undone the load when it answers a code, so Fail must not be called a
    // second time here.
    if (int code = BindGroup(l, group)) return code;
    bound = true;
  }
  // A plug-in that declares none of the known groups is of no use to the host, unless it declares
  // extensions. The detail is the capability word in hexadecimal: a plug-in that set no bits at
  // all reports "0".
  if (!bound && (caps & QZ_PLUGINCAPS_EXTENSIONS) == 0) {
    char word[16];
    std::snprintf(word, sizeof word, "%x", caps);
    return Fail(l, ERR_PLUGINTYPE, word);
  }

  // RecordOfInitialisingPlugin may have filled some of these fields in the middle of InitPlugin.
  // They are written again because InitPlugin can have changed the info block after that.
  l.record->name = l.info->moduleName;
  l.record->callKind = static_cast<std::uint32_t>(l.info->callKind);
  l.record->info = l.info;
  // The library handle now belongs to the record, and UnloadPlugin closes it.
  l.record->library = l.library;
  *capabilities = caps;
  *record = l.record;
  return 0;
}

QzPluginRecord* RecordOfInitialisingPlugin(QzPluginInfo* info) {
  PluginLoading* l = PluginHostLib().initialising;
  if (l == nullptr || info == nullptr || l->info != info) return nullptr;
  // This is the same record LoadPluginLibrary later hands out or frees, not a copy. Its library
  // field is not set yet at this point.
  QzPluginRecord* record = l->record;
  record->capabilities = static_cast<std::uint32_t>(info->capabilities);
  record->callKind = static_cast<std::uint32_t>(info->callKind);
  record->name = info->moduleName;
  record->info = info;
  return record;
}

int BindInstalledOperations(QzPluginInfo* info, std::uint32_t capability) {
  PluginLoading* l = PluginHostLib().initialising;
  // A loaded plug-in's operations were bound when it loaded; an in-process
  // one brings its own.
  if (l == nullptr || info == nullptr || l->info != info || l->library == nullptr) return 0;
  // Reads what InitPlugin has stored so far, so a plug-in has to set its capabilities before it
  // installs itself; otherwise nothing is bound here.
  if ((static_cast<std::uint32_t>(info->capabilities) & capability) == 0) return 0;
  for (const Group& group : kGroups) {
    // An exact match, so the caller must pass a single capability. A combination of two bits can
    // pass the test above but equals no group, and the call answers 0 with nothing bound.
    if (group.capability != capability) continue;
    // Every operation is looked up before any is stored: a refused install
    // leaves the words as they were.
    void* found[std::size(kDisplayAdapter)] = {};
    // The array has one slot per entry of kDisplayAdapter, the longest table with 44 symbols. If
    // another table outgrows it, the array size must follow or this loop writes past its end.
    for (int i = 0; i < group.count; ++i) {
      const Symbol& s = group.symbols[i];
      found[i] = ::dlsym(l->library, s.name);
      // The extension word is asked for after InitPlugin: an operation that
      // depends on it is bound when exported and checked by the full
      // binding.
      if (found[i] == nullptr && s.extensionFlag == 0) {
        // The load is not undone here, because InitPlugin is still on the call stack. The plug-in
        // gets the code back through its install call and LoadPluginLibrary carries on when
        // InitPlugin returns.
        SetErrorDetail(s.name);
        return ERR_PLUGINSYMBOL;
      }
    }
    // A flagged symbol that is not exported is stored as null, such as word 157 for a display
    // adapter without AdapterMainLoop.
    for (int i = 0; i < group.count; ++i) StoreWord(info, group.symbols[i].word, found[i]);
    return 0;
  }
  return 0;
}

// The table is copied, so the caller's struct need not outlive the call.
void SetPluginHost(const PluginHost& host) { PluginHostLib().host = host; }

void PluginHostUnloaded() {
  if (PluginHostLib().host.allUnloaded != nullptr) PluginHostLib().host.allUnloaded();
}

// Same order as PluginLoading::Fail, for the same reasons. The plug-in list is not touched: a node
// that still points at this record is left for the caller to drop.
void UnloadPlugin(QzPluginRecord* record) {
  if (record == nullptr) return;
  QzPluginInfo* info = record->info;
  ForgetPlugin(record, info);
  if (info != nullptr) {
    RemoveFromAllLoaderLists(info);
    if (PluginCallable(info) && info->ClosePlugin != nullptr) info->ClosePlugin();
  }
  if (record->library != nullptr) ::dlclose(record->library);
  MemFree(info);
  MemFree(record);
}

// The result points into the argument, so its distance from the start is the length of the folder
// part, and a result equal to the argument means there is no slash. A path ending in a slash gives
// the empty string.
const char* PluginFileName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

QzPluginInfo* GetPluginInfo(QzPluginRecord* record) { return record != nullptr ? record->info : nullptr; }

}  // namespace qz
