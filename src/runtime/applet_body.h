// The applet body: the tagged record stream behind the container's magic
// (version, texts, labels, constants, resource declarations, first-display
// attributes, display defaults, linked files, source map, icons and the main
// chunk's bytecode), the loader that opens the container and reads it, and
// the script set-up that defines the SETCONSTANTS constants and loads the
// main chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/vm.h"
#include "runtime/applet_container.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"

namespace qz {

// A menu item as the applet declares it; the live menu objects are built
// from these by the display library.
struct MenuDeclItem {
  std::string label, id, hotkey;  // empty: none (an empty label is a separator)
  std::uint32_t flags = 0;
  std::vector<MenuDeclItem> submenu;
};

struct PluginTag {
  std::string key;
  bool isText = false;
  std::string text;
  double number = 0;
};

// One field of a declaration's own data, as read by its layout.
struct DeclValue {
  std::int64_t number = 0;
  std::string text;
  std::vector<double> numbers;  // gradient: type, cx, cy, angle, balance, then colour/pos pairs;
                                // regions: 5 per entry; backfill: type then its words
  std::vector<MenuDeclItem> menu;
  std::vector<PluginTag> tags;
};

struct ResourceDecl {
  int type = 0;
  std::int32_t id = 0;
  std::uint32_t preload = 1;
  std::string fileName;
  std::uint32_t nameOffset = 0, nameLength = 0;
  std::uint32_t dataOffset = 0, dataSize = 0;
  std::int32_t transColor = -1;
  std::uint32_t loadFlags = 0;
  std::uint32_t loadMode = 0;
  std::string dataPath;        // the file holding linked data (the applet)
  std::uint64_t dataBase = 0;  // where the container starts in that file
  std::string folder;          // folder to change into before loading
  std::string loader, adapter;
  std::uint32_t quiet = 0;
  std::map<std::string, DeclValue> fields;
  // Set by the preload's sharing pass.
  bool cache = false, cacheAlpha = false, cachedLoad = false;

  std::int64_t Number(const char* name, std::int64_t fallback = 0) const;
  DeclValue& Field(const char* name) { return fields[name]; }
};

struct LinkedFileEntry {
  std::string name;
  std::string path;
  std::uint32_t offset = 0, size = 0;
};

struct BodySourceMapEntry {
  std::uint32_t first = 0, last = 0, sourceFirst = 0;
  std::string file, source;
};

// Display defaults of tags 7, 16, 17, 21, 22, 23.
struct DisplayDefaults {
  std::int32_t mode = 0;
  std::int32_t scrWidth = -1, scrHeight = -1, scrDepth = -1;
  std::int32_t desktop = -1;
  std::int32_t backfillType = -1;
  std::vector<double> backfill;
  std::uint32_t hideTitleBar = 0;
};

constexpr int kIconRows = 20;

// Everything the body carries beyond the shared AppletInfo record.
struct AppletBody {
  int versionMajor = 0, versionMinor = 0;  // as declared by tag 10
  std::vector<unsigned char> mainChunk;
  bool hasMainChunk = false;
  std::vector<ResourceDecl> decls;
  int firstDisplay = -1;     // index in decls of the body's display 1
  std::string pendingTitle;  // tag 4 before the first display record
  bool titleTaken = false;
  DisplayDefaults defaults;
  std::vector<LinkedFileEntry> linkedFiles;
  std::vector<BodySourceMapEntry> sourceMap;
  std::vector<SourceMapEntry> publishedMap;
  std::vector<LinkedFileView> publishedFiles;
  bool noDisplayOverride = false;  // tag 29
  std::uint32_t appletFlags = 0;
  std::int32_t flagWords[2] = {-1, -1};
  std::uint8_t flagByte = 0;
  std::string iconNames[kIconRows];
  std::uint32_t iconSecondFlag[kIconRows] = {};
  bool legacyText = false;  // switched to ISO-8859-1 texts
  std::string startFolder;  // current before the loader changed folder
};
AppletBody& GetAppletBody();
// Forgets everything the body held (shutdown, tests).
void ResetAppletBody();

// Where the body's bytes come from, for chunk names of linked data.
struct BodySource {
  std::string path;  // the file holding the data
  std::uint64_t payloadOffset = 0;
  std::string iconPath;  // for "QZZ": the compressed file
  std::uint64_t iconBase = 0;
};

// Reads the record stream of `data` (a plain container, magic included;
// the records begin at `start`, normally 4). Every read is bounded by the
// buffer. `state` may be null (no labels or constants registered then).
// Returns 0 once the main chunk was read, else the error code. `end`
// receives the offset behind the last byte read.
int ParseAppletBody(VmState* state, const unsigned char* data, std::size_t size, std::size_t start,
                    const BodySource& source, AppletBody* body, AppletTexts* texts, std::size_t* end);

// Opens the container named in the settings (or at the payload offset of a
// linked player), prints the loading line unless quiet, inflates "QZZ" to a
// registered temporary file and reads the body. Sets registry "script" to
// ":none:" on every way out after the container was opened.
int LoadApplet(VmState* state, PlayerSettings* settings, AppletInfo* applet);

// Defines the SETCONSTANTS constants, loads the main chunk (left on the
// stack) and applies the display defaults.
int SetupScript(VmState* state, PlayerSettings* settings, AppletInfo* applet);

// Parses a SETCONSTANTS text and registers each entry as a user constant.
int DefineSetConstants(VmState* state, const char* text);

// A display declaration with the defaults (title "Quazelite" unless given,
// 640 x 480, centred, flag 0x400), appended as id 1; returns its index.
std::size_t AddDefaultDisplayDecl(AppletBody* body, const char* title);

// The text mode switch of tags 10 and 35 and of ENCODING.
int SwitchToLegacyText(VmState* state, PlayerSettings* settings);

}  // namespace qz
