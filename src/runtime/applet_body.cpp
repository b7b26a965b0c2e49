/*
 * Loads an applet container and prepares its script. LoadApplet resolves the path, changes folder
 * and has the file mapped; a compressed container is first unpacked to a temp file.
 * ParseAppletBody then walks the tagged sections into the process-wide g_body until it meets the
 * main chunk. SetupScript, called afterwards, loads that chunk into the VM and merges the display
 * defaults into a declaration. Sections depend on earlier ones, above all on the version, which
 * decides field layouts and the text mode.
 */
#include "runtime/applet_body.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/applet_body_tags.h"
#include "base/byte_reader.h"
#include "base/display_flags.h"
#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/catalog.h"
#include "platform/linux/files.h"
#include "platform/linux/sysinfo.h"
#include "platform/linux/text_encoding.h"
#include "runtime/applet_decl_layout.h"
#include "runtime/chunk_names.h"
#include "runtime/options.h"
#include "runtime/packed_data.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

AppletBody g_body;

constexpr std::uint32_t kTextLoadingApplet = 287;
constexpr std::uint32_t kTextOpeningScript = 97;
constexpr std::uint32_t kTextDone = 95;
constexpr std::uint32_t kTextFailed = 108;

// Texts of the body are stored in the text mode of the applet: convert an
// ISO-8859-1 text to UTF-8 for the UTF-8 fields.
void CopyTextField(char* field, const std::string& text) {
  std::vector<unsigned char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  // The mode is looked up for each text, so a version or UTF-8 section that switches it affects
  // the texts stored after it.
  ReadHeaderString(buffer.data(), buffer.size(), field, TextMode.load() == kTextUtf8);
}

// Appends a flat record: the leading byte, four values stored in millionths (500000 becomes 0.5),
// then for each counted point an integer and another value in millionths. Words are taken as
// signed before the division.
void ReadGradient(ByteReader& c, std::vector<double>* out) {
  out->push_back(c.U8());
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::int32_t>(c.U32()) / 1000000.0);
  int n = c.U8();
  for (int i = 0; i < n && !c.short_; ++i) {
    out->push_back(static_cast<std::int32_t>(c.U32()));
    out->push_back(static_cast<std::int32_t>(c.U32()) / 1000000.0);
  }
}

// out receives the type first, even an unknown one; kBodyBackfill relies on that when it reads
// entry 0 back. The type fixes how many words follow: one for 1 and 3, two for 2, five for 4, none
// otherwise. The two bytes at the end of type 4 depend on the version, so a wrong version would
// misplace everything behind them.
void ReadBackfill(ByteReader& c, int major, int minor, std::vector<double>* out) {
  int type = c.U8();
  out->push_back(type);
  auto word = [&] { out->push_back(static_cast<std::int32_t>(c.U32())); };
  switch (type) {
    case 1: word(); break;
    case 2:
      word();
      word();
      break;
    case 3: word(); break;
    case 4:
      for (int i = 0; i < 5; ++i) word();
      if (BackfillHasScalePicture(major, minor)) out->push_back(c.U8());
      if (BackfillHasSmoothScale(major, minor)) out->push_back(c.U8());
      break;
    default: break;
  }
}

// The byte after an item steers the walk: 0 ends this level, 2 announces a submenu and then a
// second such byte for the item itself, other values mean that another item follows. An item A
// with children B and C is stored as A 2, B 1, C 0, then 0 to close the outer level.
bool ReadMenuTree(ByteReader& c, std::vector<MenuDeclItem>* items, int depth) {
  if (depth > 64) return false;
  for (;;) {
    MenuDeclItem item;
    item.label = c.ShortText();
    item.id = c.ShortText();
    item.hotkey = c.ShortText();
    item.flags = c.U32();
    int follow = c.U8();
    if (c.short_) return false;
    if (follow == 2) {
      if (!ReadMenuTree(c, &item.submenu, depth + 1)) return false;
      follow = c.U8();
      if (c.short_) return false;
    }
    items->push_back(std::move(item));
    if (follow == 0) return true;
  }
}

void ReadPluginTags(ByteReader& c, std::vector<PluginTag>* tags) {
  std::uint32_t n = c.U32();
  for (std::uint32_t i = 0; i < n && !c.short_; ++i) {
    c.U32();  // size of the entry's texts
    PluginTag tag;
    tag.key = c.Text();
    int kind = c.U8();
    if (kind) {
      tag.isText = true;
      tag.text = c.Text();
    } else {
      tag.number = c.F64();
    }
    tags->push_back(std::move(tag));
  }
}

int ReadDeclFields(ByteReader& c, const DeclLayout& layout, int major, int minor, ResourceDecl* decl) {
  for (std::size_t i = 0; i < layout.count; ++i) {
    const DeclField& f = layout.fields[i];
    // A field that this version lacks takes no bytes and keeps its preset. Reading it anyway would
    // misplace the fields behind it.
    if (!f.present(major, minor)) continue;
    DeclValue& v = decl->Field(f.name);
    switch (f.kind) {
      case kFieldU8: v.number = c.U8(); break;
      case kFieldU16: v.number = c.U16(); break;
      case kFieldU32: v.number = static_cast<std::int32_t>(c.U32()); break;
      case kFieldShortText: v.text = c.ShortText(); break;
      case kFieldGradient: ReadGradient(c, &v.numbers); break;
      case kFieldBackfill: ReadBackfill(c, major, minor, &v.numbers); break;
      case kFieldRegions: {
        std::uint32_t n = c.U32();
        for (std::uint32_t k = 0; k < n && !c.short_; ++k) {
          for (int w = 0; w < 5; ++w) v.numbers.push_back(static_cast<std::int32_t>(c.U32()));
        }
        v.number = static_cast<std::int64_t>(v.numbers.size() / 5);
        break;
      }
      case kFieldMenuRef: {
        int flag = c.U8();
        v.number = flag ? static_cast<std::int32_t>(c.U32()) : -1;
        break;
      }
      case kFieldPluginTags: ReadPluginTags(c, &v.tags); break;
      case kFieldMenuTree:
        if (!ReadMenuTree(c, &v.menu, 0)) return ERR_READ;
        break;
    }
    if (c.short_) return ERR_READ;
  }
  return 0;
}

// Runs before the stored fields are read, so that fields missing in the body's version still have
// values. AddDefaultDisplayDecl starts from the same set.
void PresetDisplayDecl(ResourceDecl* d) {
  d->type = kDeclDisplay;
  d->Field("title").text = "Quazelite";
  d->Field("width").number = 640;
  d->Field("height").number = 480;
  d->Field("x").number = kPositionCenter;
  d->Field("y").number = kPositionCenter;
  d->Field("fillstyle").number = 1;
  d->Field("gradient").numbers = {2, 0.5, 0.5, 0.5, 0.0};
  d->Field("monitor").number = -1;
  d->Field("menu").number = -1;
  d->Field("mode").number = DISPMODE_WINDOWED;
}

// Creates the display on first demand. The title is passed as null only when no title section
// came, which keeps the preset; an empty stored title stays empty. The reference points into decls
// and is void once another declaration is added, so callers use it at once.
ResourceDecl& FirstDisplay(AppletBody* body) {
  if (body->firstDisplay < 0) {
    body->firstDisplay = static_cast<int>(AddDefaultDisplayDecl(
        body, body->pendingTitle.empty() && !body->titleTaken ? nullptr : body->pendingTitle.c_str()));
    body->titleTaken = true;
  }
  return body->decls[static_cast<std::size_t>(body->firstDisplay)];
}

// An off value clears nothing, yet the call still creates the first display if there is none.
void SetDisplayFlag(AppletBody* body, std::uint32_t flag, bool on) {
  DeclValue& flags = FirstDisplay(body).Field("flags");
  if (on) flags.number |= flag;
}

// Reads the fixed head, the optional loader names, the file name and then the fields of the type's
// layout. The result joins decls at the very end, so a failed declaration leaves no half-read
// entry.
int ReadDeclaration(ByteReader& c, const unsigned char* data, std::size_t size, const BodySource& source,
                    AppletBody* body) {
  ResourceDecl d;
  d.type = c.U8();
  d.id = static_cast<std::int32_t>(c.U32());
  d.nameOffset = c.U32();
  d.nameLength = c.U32();
  d.dataOffset = c.U32();
  d.dataSize = c.U32();
  d.transColor = static_cast<std::int32_t>(c.U32());
  d.loadFlags = c.U32();
  d.loadMode = c.U32();
  if (c.short_) return ERR_UNEXPECTEDEOF;
  if (DeclHasLoaderNames(body->versionMajor, body->versionMinor)) {
    d.loader = c.ShortText();
    d.adapter = c.ShortText();
    if (d.loader.size() > 255 || d.adapter.size() > 255) return ERR_READ;
  }
  if (d.nameLength > 0) {
    // The name lies elsewhere in the container, counted from its start.
    std::uint64_t at = std::uint64_t{d.nameOffset};
    // Comparing the offset with size first keeps the subtraction from wrapping. With size 100,
    // offset 90 and length 20 only 10 bytes remain, and the declaration is refused.
    if (at > size || size - at < d.nameLength) return ERR_READ;
    const unsigned char* p = data + at;
    std::size_t n = strnlen(reinterpret_cast<const char*>(p), d.nameLength);
    d.fileName.assign(reinterpret_cast<const char*>(p), n);
  }
  const DeclLayout* layout = FindDeclLayout(d.type);
  // Without a layout the length of the fields is unknown, so the reader could not find the next
  // declaration.
  if (layout == nullptr) return ERR_UNKNOWNSEC;
  if (d.type == kDeclDisplay) PresetDisplayDecl(&d);
  // Versions without the field keep this -1. A brush's stored 0xFFFF, the unsigned 16-bit form of
  // -1, is brought to the same value after the fields are read.
  if (d.type == kDeclBrush || d.type == kDeclAnim || d.type == kDeclSprite)
    d.Field("globalalpha").number = -1;
  int code = ReadDeclFields(c, *layout, body->versionMajor, body->versionMinor, &d);
  if (code) return code;
  if (d.type == kDeclBrush && d.Field("globalalpha").number == 0xFFFF) d.Field("globalalpha").number = -1;
  d.dataPath = source.path;
  d.dataBase = source.payloadOffset;
  body->decls.push_back(std::move(d));
  return 0;
}

// The 20 rows of display icons: sizes, twice.
constexpr int kIconSizes[10] = {16, 24, 32, 48, 64, 96, 128, 256, 512, 1024};

// Icons follow the main chunk after optional zero bytes and a marker; without the marker there are
// none. Records run until a width of 0. What is kept is a chunk name with the icon's place and
// size, not the picture data.
int ReadIconBlock(ByteReader& c, const BodySource& source, AppletBody* body) {
  while (c.Has(1) && c.data[c.pos] == 0) c.pos++;
  if (!c.Has(1) || c.data[c.pos] != kBodyIconListMarker) return 0;
  c.pos++;
  c.Get(2);
  for (;;) {
    std::uint16_t width = c.U16();
    if (c.short_ || width == 0) return 0;
    std::uint16_t height = c.U16();
    std::uint8_t flags = c.U8();
    std::uint32_t size = c.U32();
    if (c.short_ || !c.Has(size)) return 0;
    std::size_t at = c.pos;
    c.pos += size;
    if (width != height) continue;
    for (int i = 0; i < 10; ++i) {
      if (kIconSizes[i] != width) continue;
      // Icons with bit 0 of flags set go to the second ten rows: a 48x48 icon lands in row 3
      // without it and in row 13 with it. Sizes outside the table are dropped.
      int row = i + ((flags & 1) ? 10 : 0);
      char sizeText[32];
      std::snprintf(sizeText, sizeof(sizeText), "%dx%d", width, height);
      char name[2048];
      const std::string& path = source.iconPath.empty() ? source.path : source.iconPath;
      std::int64_t base = source.iconPath.empty() ? static_cast<std::int64_t>(source.payloadOffset)
                                                  : static_cast<std::int64_t>(source.iconBase);
      std::int64_t offset = static_cast<std::int64_t>(at);
      if (MakeChunkName(sizeText, name, sizeof(name), offset, size, base, path.c_str()))
        body->iconNames[row] = name;
      if (flags & 2) body->iconSecondFlag[row] = 1;
    }
  }
}

// File names of the script resolve against the linked files.
void PublishLinkedFiles(AppletBody* body, std::uint64_t payloadBase) {
  // Rebuilt from scratch because linkedFiles may have moved its strings while it grew, and the
  // rows hold raw pointers to them.
  body->publishedFiles.clear();
  for (const LinkedFileEntry& e : body->linkedFiles)
    body->publishedFiles.push_back({e.name.c_str(), e.offset, e.size, e.path.c_str()});
  SetLinkedFiles(body->publishedFiles.empty() ? nullptr : body->publishedFiles.data(),
                 body->publishedFiles.size(), payloadBase);
}

void PublishSourceMap(AppletBody* body) {
  body->publishedMap.clear();
  for (const BodySourceMapEntry& e : body->sourceMap) {
    body->publishedMap.push_back({e.file.c_str(), static_cast<int>(e.first), static_cast<int>(e.last),
                                  static_cast<int>(e.sourceFirst), e.source.c_str()});
  }
  SetSourceMap(body->publishedMap.empty() ? nullptr : body->publishedMap.data(), body->publishedMap.size());
}

int ReadSourceMap(ByteReader& c, int form, const BodySource& source, AppletBody* body) {
  std::uint32_t n = c.U32();
  for (std::uint32_t i = 0; i < n; ++i) {
    BodySourceMapEntry e;
    e.first = c.U32();
    e.last = c.U32();
    e.sourceFirst = c.U32();
    // Form 1 stores one name and takes the container itself as source, form 2 stores both names
    // plainly, form 3 stores both complemented.
    if (form == 1) {
      e.file = c.Text();
      e.source = source.path;
    } else if (form == 2) {
      e.file = c.Text();
      e.source = c.Text();
    } else {
      e.file = c.ComplementedText();
      e.source = c.ComplementedText();
    }
    if (c.short_) return ERR_UNEXPECTEDEOF;
    body->sourceMap.push_back(std::move(e));
  }
  return 0;
}

int ReadConstants(VmState* state, ByteReader& c) {
  for (;;) {
    std::string name = c.Text();
    if (c.short_) return ERR_UNEXPECTEDEOF;
    // An empty name closes the list, which carries no count.
    if (name.empty()) return 0;
    int kind = c.U8();
    std::string text;
    double number = 0;
    if (kind)
      text = c.Text();
    else
      number = c.F64();
    if (c.short_) return ERR_UNEXPECTEDEOF;
    if (state != nullptr) {
      VmConstantEntry rows[2] = {{name.c_str(), kind ? text.c_str() : nullptr, number},
                                 {nullptr, nullptr, 0}};
      VmRegisterConstants(state, rows, 1);
    }
  }
}

}  // namespace

std::int64_t ResourceDecl::Number(const char* name, std::int64_t fallback) const {
  auto it = fields.find(name);
  return it == fields.end() ? fallback : it->second.number;
}

AppletBody& GetAppletBody() { return g_body; }

void ResetAppletBody() {
  // The lists are withdrawn first, since their rows point into strings that the assignment below
  // destroys.
  SetSourceMap(nullptr, 0);
  SetLinkedFiles(nullptr, 0, 0);
  g_body = AppletBody();
}

// Appends a preset display with id 1, the id SetupScript looks for when it merges the defaults.
// Returns an index, which unlike a reference survives further growth of decls.
std::size_t AddDefaultDisplayDecl(AppletBody* body, const char* title) {
  ResourceDecl d;
  PresetDisplayDecl(&d);
  d.id = 1;
  d.Field("flags").number = DISPF_ACTIVE;
  if (title != nullptr) d.Field("title").text = title;
  body->decls.push_back(std::move(d));
  return body->decls.size() - 1;
}

// Switches the process to ISO-8859-1 and converts the names already held as UTF-8: the script
// name, the paths in the settings, the temp folder and the linked files read so far. A text whose
// conversion yields null stays as it is. The plugin hooks run last, when the new encoding is in
// place, and their code is the result.
int SwitchToLegacyText(VmState* state, PlayerSettings* settings) {
  TextMode.store(kTextLatin1);
  SetFileNamesLatin1(true);
  // SetupScript tests this to avoid a second switch, which would decode texts that are Latin-1 by
  // then.
  g_body.legacyText = true;
  if (state != nullptr) {
    const char* script = VmGetRegistryString(state, "script");
    std::string name = script ? script : ":none:";
    if (MemPtr<char[]> latin{Utf8ToLatin1Copy(name.c_str())}) name = latin.get();
    VmSetRegistryNumber(state, "beginline", 1);
    VmSetRegistryString(state, "script", name.c_str());
  }
  auto convert = [](char* field, std::size_t size) {
    if (MemPtr<char[]> latin{Utf8ToLatin1Copy(field)}) StrCopyN(field, size, latin.get());
  };
  if (settings != nullptr) {
    convert(settings->appletPath, sizeof(settings->appletPath));
    convert(settings->appletPath2, sizeof(settings->appletPath2));
    convert(settings->programPath, sizeof(settings->programPath));
  }
  convert(GetProcessOptions().tempDir, sizeof(GetProcessOptions().tempDir));
  for (LinkedFileEntry& e : g_body.linkedFiles) {
    if (MemPtr<char[]> latin{Utf8ToLatin1Copy(e.name.c_str())}) e.name = latin.get();
  }
  return CallPluginHooks(state, kHookEncoding, 0, 0);
}

// Reads sections from start until the main chunk has been taken; apart from the icon block,
// everything else must lie before it. With a null state, labels and constants are still read, to
// keep the position right, but not registered.
int ParseAppletBody(VmState* state, const unsigned char* data, std::size_t size, std::size_t start,
                    const BodySource& source, AppletBody* body, AppletTexts* texts, std::size_t* end) {
  ByteReader c{data, size, start};
  int code = 0;
  // Every exit goes through here, so the lists are published and the end position is reported
  // after errors too.
  auto finish = [&](int result) {
    if (end != nullptr) *end = c.pos;
    PublishSourceMap(body);
    PublishLinkedFiles(body, source.payloadOffset);
    return result;
  };
  while (!body->hasMainChunk) {
    if (!c.Has(1)) return finish(ERR_UNEXPECTEDEOF);
    int tag = c.U8();
    switch (tag) {
      case kBodySkip: {
        std::uint32_t n = c.U32();
        if (!c.Has(n)) return finish(ERR_UNEXPECTEDEOF);
        c.pos += n;
        break;
      }
      case kBodyMainChunk: {
        std::uint32_t n = c.U32();
        if (c.short_ || !c.Has(n)) return finish(ERR_READ);
        // Copied because the mapping ends with LoadAppletFile, while SetupScript needs the chunk
        // later.
        body->mainChunk.assign(data + c.pos, data + c.pos + n);
        c.pos += n;
        body->hasMainChunk = true;
        ReadIconBlock(c, source, body);
        break;
      }
      case kBodyDeclarations: {
        std::uint32_t n = c.U32();
        for (std::uint32_t i = 0; i < n; ++i) {
          if ((code = ReadDeclaration(c, data, size, source, body))) return finish(code);
        }
        break;
      }
      case kBodyDisplaySize: {
        std::uint16_t w = c.U16(), h = c.U16();
        ResourceDecl& d = FirstDisplay(body);
        d.Field("width").number = w;
        d.Field("height").number = h;
        break;
      }
      case kBodyDisplayTitle: {
        std::string title = c.ShortText();
        if (c.short_) return finish(ERR_READ);
        if (title.size() > 255) title.resize(255);
        // A title counts only while there is no first display yet; FirstDisplay picks it up when
        // it creates one. Later titles are read and ignored. titleTaken lets an empty title count
        // as given.
        if (body->firstDisplay < 0) {
          body->pendingTitle = title;
          body->titleTaken = true;
        }
        break;
      }
      case kBodyDisplayColor:
        FirstDisplay(body).Field("color").number = static_cast<std::int32_t>(c.U32());
        break;
      case kBodyDisplayPosition: {
        std::int32_t x = static_cast<std::int32_t>(c.U32()), y = static_cast<std::int32_t>(c.U32());
        ResourceDecl& d = FirstDisplay(body);
        d.Field("x").number = x;
        d.Field("y").number = y;
        break;
      }
      case kBodyDesktop: body->defaults.desktop = 1; break;
      case kBodySourceMap1:
      case kBodySourceMap2:
      case kBodySourceMap3:
        if ((code = ReadSourceMap(c,
                                  tag == kBodySourceMap1   ? 1
                                  : tag == kBodySourceMap2 ? 2
                                                           : 3,
                                  source, body)))
          return finish(code);
        break;
      case kBodyLabels: {
        std::uint32_t n = c.U32();
        if (state != nullptr) {
          VmPushString(state, "labels");
          VmNewTable(state);
          VmSetTable(state, VM_REGISTRYINDEX);
        }
        for (std::uint32_t i = 0; i < n; ++i) {
          std::uint32_t value = c.U32();
          std::string name = c.Text();
          if (c.short_) return finish(ERR_UNEXPECTEDEOF);
          if (name.size() > 255) name.resize(255);
          if (state != nullptr) VmSetLabel(state, name.c_str(), static_cast<int>(value));
        }
        break;
      }
      case kBodyVersion: {
        int major = c.U8(), minor = c.U8();
        if (c.short_) return finish(ERR_UNEXPECTEDEOF);
        // Accepts versions up to 7.1; 7.2 or 8.0 is refused with the version as error detail.
        // Declarations, backfills and applet flags are read by the numbers set here, so this
        // section has to precede them.
        if (major > 7 || (major == 7 && minor > 1)) {
          char detail[16];
          std::snprintf(detail, sizeof(detail), "%d.%d", major, minor);
          SetErrorDetail(detail);
          return finish(ERR_APPLETVERSION);
        }
        body->versionMajor = major;
        body->versionMinor = minor;
        if (AppletInfo* applet = GetCurrentApplet()) {
          applet->versionMajor = major;
          applet->versionMinor = minor;
        }
        if (major != 7 && (code = SwitchToLegacyText(state, GetCurrentSettings()))) return finish(code);
        break;
      }
      case kBodyTitle:
      case kBodyVersionText:
      case kBodyCopyright:
      case kBodyAuthor:
      case kBodyDescription:
      case kBodyIdentifier: {
        std::string text = c.Text();
        if (c.short_) return finish(ERR_UNEXPECTEDEOF);
        char* field = tag == kBodyTitle         ? texts->title
                      : tag == kBodyVersionText ? texts->version
                      : tag == kBodyCopyright   ? texts->copyright
                      : tag == kBodyAuthor      ? texts->author
                      : tag == kBodyDescription ? texts->description
                                                : texts->identifier;
        // Changed while the text still holds its raw bytes, because CopyTextField may turn 0xFF
        // into a two-byte sequence.
        if (tag == kBodyVersionText && !text.empty() && static_cast<unsigned char>(text[0]) == 0xFF)
          text[0] = '$';
        CopyTextField(field, text);
        break;
      }
      // Values put into defaults are not applied here. SetupScript merges them once the
      // declarations are known, so these sections may come before or after the display they
      // concern.
      case kBodyDisplayMode: body->defaults.mode = c.U8(); break;
      case kBodyBackfill: {
        body->defaults.backfill.clear();
        ReadBackfill(c, body->versionMajor, body->versionMinor, &body->defaults.backfill);
        body->defaults.backfillType = static_cast<std::int32_t>(body->defaults.backfill[0]);
        break;
      }
      case kBodyBorderless: SetDisplayFlag(body, DISPF_BORDERLESS, c.U8() != 0); break;
      case kBodyFixed: SetDisplayFlag(body, DISPF_FIXED, c.U8() != 0); break;
      case kBodySizeable: SetDisplayFlag(body, DISPF_SIZEABLE, c.U8() != 0); break;
      case kBodyHideTitleBar: body->defaults.hideTitleBar = c.U8(); break;
      case kBodyScreenSize: {
        body->defaults.scrWidth = c.U16();
        body->defaults.scrHeight = c.U16();
        break;
      }
      case kBodyScreenDepth: body->defaults.scrDepth = c.U8(); break;
      case kBodyHidePointer: SetDisplayFlag(body, DISPF_HIDEPOINTER, c.U8() != 0); break;
      case kBodyNoModeSwitch: SetDisplayFlag(body, DISPF_NOMODESWITCH, c.U8() != 0); break;
      case kBodyLinkedFiles: {
        std::uint32_t n = c.U32();
        c.U32();
        for (std::uint32_t i = 0; i < n; ++i) {
          LinkedFileEntry e;
          e.name = c.Text();
          std::uint32_t stored = c.U32();
          if (c.short_) return finish(ERR_UNEXPECTEDEOF);
          // The stored word has three forms. 0xFFFFFFFF means that size and offset are given and
          // the data lies elsewhere. 0xFFFFFFFE is a name without data, which gets no entry.
          // Otherwise it is the size of data that follows at once: 100 at position 5000 gives
          // offset 5000 and moves the reader to 5100.
          if (stored == 0xFFFFFFFFu) {
            e.size = c.U32();
            e.offset = c.U32();
          } else if (stored == 0xFFFFFFFEu) {
            continue;
          } else {
            if (!c.Has(stored)) return finish(ERR_UNEXPECTEDEOF);
            e.size = stored;
            e.offset = static_cast<std::uint32_t>(c.pos);
            c.pos += stored;
          }
          if (c.short_) return finish(ERR_UNEXPECTEDEOF);
          if (e.name.size() > 1023) e.name.resize(1023);
          e.path = source.path;
          body->linkedFiles.push_back(std::move(e));
        }
        break;
      }
      case kBodyScaling: {
        int engine = c.U8();
        std::int32_t w = static_cast<std::int32_t>(c.U32()), h = static_cast<std::int32_t>(c.U32());
        int smooth = c.U8();
        ResourceDecl& d = FirstDisplay(body);
        d.Field("flags").number |= engine ? DISPF_SCALELAYER : DISPF_SCALEAUTO;
        if (smooth) d.Field("flags").number |= DISPF_SMOOTHSCALE;
        d.Field("scalewidth").number = w;
        d.Field("scaleheight").number = h;
        break;
      }
      case kBodyNoDisplayOverride: body->noDisplayOverride = true; break;
      case kBodyNoHide: SetDisplayFlag(body, DISPF_NOHIDE, c.U8() != 0); break;
      case kBodyConstants:
        if ((code = ReadConstants(state, c))) return finish(code);
        break;
      case kBodyAppletFlags:
        body->appletFlags = c.U32();
        // These nine bytes exist from major version 6 on. Reading them from an earlier body would
        // swallow the start of the next section.
        if (body->versionMajor >= 6) {
          body->flagWords[0] = static_cast<std::int32_t>(c.U32());
          body->flagWords[1] = static_cast<std::int32_t>(c.U32());
          body->flagByte = c.U8();
        }
        break;
      case kBodyUtf8: {
        int utf8 = c.U8();
        // The short_ test comes first, so that a value read past the end is not taken for a
        // request to switch to Latin-1.
        if (!c.short_ && utf8 == 0 && (code = SwitchToLegacyText(state, GetCurrentSettings())))
          return finish(code);
        break;
      }
      // Tags carry no common length, so an unknown one cannot be skipped.
      default: return finish(ERR_UNKNOWNSEC);
    }
    if (c.short_) return finish(ERR_UNEXPECTEDEOF);
  }
  return finish(0);
}

namespace {

bool EndsWithQza(const char* name) {
  std::size_t n = std::strlen(name);
  return n >= 4 && StrCaseCmp(name + n - 4, ".qza") == 0;
}

// A read-only mapping of a file from an offset to its end: the body is
// parsed in place, so a large container costs no copy.
struct MappedRange {
  void* base = MAP_FAILED;
  std::size_t length = 0;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  std::vector<unsigned char> empty;

  // Maps the whole file from 0, as mmap takes only page-aligned offsets, and moves data to the
  // wanted place. A file no longer than the offset still opens, with size 0, and LoadAppletFile
  // then reports that it holds no applet. Closing the descriptor leaves the mapping intact. A
  // second Open releases the previous mapping first.
  bool Open(const char* path, std::uint64_t offset) {
    Close();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && static_cast<std::uint64_t>(st.st_size) > offset) {
      length = static_cast<std::size_t>(st.st_size);
      base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
      ok = base != MAP_FAILED;
      if (ok) {
        data = static_cast<const unsigned char*>(base) + offset;
        size = length - static_cast<std::size_t>(offset);
      }
    } else {
      data = empty.data();
      size = 0;
    }
    close(fd);
    return ok;
  }
  void Close() {
    if (base != MAP_FAILED) munmap(base, length);
    base = MAP_FAILED;
    data = nullptr;
    size = 0;
  }
  ~MappedRange() { Close(); }
};

int LoadAppletFile(VmState* state, PlayerSettings* settings, AppletInfo* applet, const char* full);

}  // namespace

// Makes the path absolute before the folder changes, or a relative path would no longer lead to
// the file. Both appletPath and the loader get the full form; the loader's copy is out of reach of
// a later Latin-1 conversion of the settings.
int LoadApplet(VmState* state, PlayerSettings* settings, AppletInfo* applet) {
  ProcessOptions& options = GetProcessOptions();
  char full[1024];
  GetFullPath(settings->appletPath, full, sizeof(full));
  StrCopyN(settings->appletPath, sizeof(settings->appletPath), full);
  char cwd[1024];
  // Taken before chdir, for SetupScript to return to when the applet's flags ask for it. The empty
  // string left by a failed getcwd turns that return off.
  g_body.startFolder = getcwd(cwd, sizeof(cwd)) ? cwd : "";
  if (!options.noChdir) {
    std::string folder(full, PathFilePart(full) - full);
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
      SetErrorDetail(folder.c_str());
      return ERR_READFILE;
    }
  }
  // The progress line stays open until the body is read: "done" once the
  // main chunk is there, "failed" when reading stops with an error.
  bool progress = !settings->quiet;
  if (progress) {
    const char* text = GetCatalogText(EndsWithQza(full) ? kTextLoadingApplet : kTextOpeningScript);
    char line[2048];
    FormatMessageText(line, sizeof(line), text, GetFilePartOfName(full), 0);
    PrintOut("%s... ", line);
    std::fflush(stdout);
  }
  int code = LoadAppletFile(state, settings, applet, full);
  if (progress) {
    PrintOut("%s\n", GetCatalogText(code ? kTextFailed : kTextDone));
    std::fflush(stdout);
  }
  return code;
}

namespace {

// Opens the container, unpacks it if needed and hands the body to ParseAppletBody. A linked applet
// starts at payloadOffset in its file, another one at 0. The bytes are mapped only during this
// call, so whatever is needed later must be copied or kept as path and offset.
int LoadAppletFile(VmState* state, PlayerSettings* settings, AppletInfo* applet, const char* full) {
  BodySource source;
  source.path = full;
  source.payloadOffset = settings->linkedApplet ? settings->payloadOffset : 0;
  MappedRange bytes;
  if (!bytes.Open(full, source.payloadOffset)) {
    SetErrorDetail(full);
    return ERR_READFILE;
  }
  auto done = [&](int code) {
    // Once the file is open, each way out sets the script name to :none:, errors included.
    if (state != nullptr) VmSetRegistryString(state, "script", ":none:");
    return code;
  };
  if (bytes.size < 5) {
    SetErrorDetail(full);
    return done(ERR_NOAPPLET);
  }
  int kind = AppletMagicKind(bytes.data);
  if (kind == kAppletCompressed) {
    char temp[1024];
    if (!MakeTempFile(temp, sizeof(temp))) return done(ERR_WRITEFILE);
    RegisterTempFile(temp);
    std::int64_t unpacked = 0;
    int code = InflateWithMagic("QZZ", full, nullptr, static_cast<std::int64_t>(source.payloadOffset), temp,
                                &unpacked, nullptr, 0, true);
    if (code) return done(code);
    source.iconPath = full;
    // From here on offsets count from the start of the unpacked file. Declarations and linked
    // files keep this path, so the temp file has to outlive the call.
    source.path = temp;
    source.payloadOffset = 0;
    if (!bytes.Open(temp, 0)) {
      SetErrorDetail(temp);
      return done(ERR_READFILE);
    }
    // Unpacking happens once: data that is still compressed now fails the next test.
    kind = bytes.size >= 4 ? AppletMagicKind(bytes.data) : 0;
  }
  if (kind != kAppletPlain) {
    SetErrorDetail(full);
    return done(ERR_NOAPPLET);
  }
  applet->versionChecks = 1;
  std::size_t end = 0;
  int code = ParseAppletBody(state, bytes.data, bytes.size, 4, source, &g_body, &GetAppletTexts(), &end);
  return done(code);
}

}  // namespace

// Parses entries of the form name, name=number or name=[text], separated by |. Names are
// lower-cased and a bare name gets 1: Debug|size=3|t=[a]]b] defines debug as 1, size as 3 and t as
// a]b. Each entry is registered as soon as it is read, so an error leaves the earlier ones
// defined. Empty input and a trailing | give ERR_ARGS, as an entry has to begin with a letter or
// underscore.
int DefineSetConstants(VmState* state, const char* text) {
  const char* p = text;
  int defined = 0;
  auto blanks = [&] {
    while (*p == ' ' || *p == '\t') ++p;
  };
  for (;;) {
    blanks();
    char name[64];
    std::size_t n = 0;
    if (!(std::isalpha(static_cast<unsigned char>(*p)) || *p == '_')) return ERR_ARGS;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '!' || *p == '_' || *p == '$') {
      // Leaves room for the terminator: 63 characters fit, the 64th is an error.
      if (n == sizeof(name) - 1) return ERR_ARGS;
      name[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p++)));
    }
    name[n] = '\0';
    blanks();
    bool isText = false;
    std::string value;
    double number = 1;
    if (*p == '=') {
      ++p;
      blanks();
      if (*p == '[') {
        ++p;
        isText = true;
        for (;;) {
          if (*p == '\0') return ERR_ARGS;
          // Doubled brackets are tested before the closing one, so [a]]] reads as a followed by ].
          // A single [ inside the text stands for itself.
          if (*p == '[' && p[1] == '[') {
            value += '[';
            p += 2;
          } else if (*p == ']' && p[1] == ']') {
            value += ']';
            p += 2;
          } else if (*p == ']') {
            ++p;
            break;
          } else {
            value += *p++;
          }
        }
      } else {
        int length = 0, error = 0;
        number = ParseNumber(p, &length, &error);
        if (error) return error;
        if (length == 0) return ERR_ARGS;
        p += length;
      }
    }
    blanks();
    if (*p != '\0' && *p != '|') return ERR_ARGS;
    const char* str = nullptr;
    double num = 0;
    // Earlier entries of this text are registered already, so a name given twice is refused just
    // like one the VM knew before.
    if (VmFindConstant(state, name, &str, &num)) {
      SetErrorDetail(name);
      return ERR_CSTDOUBLEDEF;
    }
    VmConstantEntry rows[2] = {{name, isText ? value.c_str() : nullptr, number}, {nullptr, nullptr, 0}};
    VmRegisterConstants(state, rows, 1);
    ++defined;
    if (*p == '\0') break;
    ++p;  // "|" must be followed by an entry
  }
  return defined ? 0 : ERR_ARGS;
}

namespace {

// State of one VmLoad run: given turns true once the chunk has been delivered. The chunk is
// borrowed, and its vector must stay unchanged until the load is over.
struct ChunkReader {
  const std::vector<unsigned char>* chunk;
  bool given = false;
};
// Hands over the whole chunk in the first call, without a copy, then reports the end with size 0
// and null. An empty chunk reports the end at once.
const char* ReadWholeChunk(VmState*, void* data, std::size_t* size) {
  auto* r = static_cast<ChunkReader*>(data);
  if (r->given || r->chunk->empty()) {
    *size = 0;
    return nullptr;
  }
  r->given = true;
  *size = r->chunk->size();
  return reinterpret_cast<const char*>(r->chunk->data());
}

}  // namespace

// Needs g_body filled by LoadApplet. Constants and the encoding are settled before the chunk is
// loaded; the return to the start folder and the display defaults follow only after a successful
// load.
int SetupScript(VmState* state, PlayerSettings* settings, AppletInfo* applet) {
  (void)applet;
  ProcessOptions& options = GetProcessOptions();
  int code;
  if (options.setConstants != nullptr && (code = DefineSetConstants(state, options.setConstants)))
    return code;
  if (TextMode.load() == kTextLatin1 && !g_body.legacyText && (code = SwitchToLegacyText(state, settings)))
    return code;
  SetRuntimeAttrs(state, {{kAttrScriptStarted, 1}});
  ChunkReader reader{&g_body.mainChunk};
  code = VmLoad(state, ReadWholeChunk, &reader, nullptr);
  // Cleared before the code is checked, so that a failed load does not leave the attribute set.
  SetRuntimeAttrs(state, {{kAttrScriptStarted, 0}});
  if (code) return code;
  if ((g_body.appletFlags & kAppletReturnToStartFolder) && !options.noChdir && !g_body.startFolder.empty() &&
      chdir(g_body.startFolder.c_str()) != 0) {
    SetErrorDetail(g_body.startFolder.c_str());
    return ERR_READFILE;
  }
  if (g_body.appletFlags & kAppletNoDebugOutput) options.noDebug = 1;

  const DisplayDefaults& dd = g_body.defaults;
  // Unset is 0 for mode and hideTitleBar and -1 for the others. Without this test an applet that
  // stores no defaults could gain a display declaration.
  bool given = dd.mode != 0 || dd.scrWidth != -1 || dd.scrHeight != -1 || dd.scrDepth != -1 ||
               dd.desktop != -1 || dd.backfillType != -1 || dd.hideTitleBar != 0;
  if (given) {
    std::size_t index = g_body.decls.size();
    for (std::size_t i = 0; i < g_body.decls.size(); ++i) {
      if (g_body.decls[i].type == kDeclDisplay && g_body.decls[i].id == 1) {
        index = i;
        break;
      }
    }
    if (index == g_body.decls.size()) index = AddDefaultDisplayDecl(&g_body, nullptr);
    ResourceDecl& d = g_body.decls[index];
    if (dd.mode != 0) d.Field("mode").number = dd.mode;
    if (dd.scrWidth != -1) d.Field("scrwidth").number = dd.scrWidth;
    if (dd.scrHeight != -1) d.Field("scrheight").number = dd.scrHeight;
    if (dd.scrDepth != -1) d.Field("scrdepth").number = dd.scrDepth;
    if (dd.desktop != -1) d.Field("desktop").number = dd.desktop;
    // A backfill replaces the whole stored list and wins over hideTitleBar, which counts only
    // without one.
    if (dd.backfillType != -1)
      d.Field("backfill").numbers = dd.backfill;
    else if (dd.hideTitleBar)
      d.Field("hidetitlebar").number = dd.hideTitleBar;
  }
  return 0;
}

}  // namespace qz
