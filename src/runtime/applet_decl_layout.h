// The stored layout of the applet's resource declarations: for every
// declaration type the fields that follow its common part, each with the
// applet versions it is present in. The body reader walks this table, and
// the applet builder of the tests writes from the same table, so the two
// agree on every version's layout by construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "base/applet_body_tags.h"

namespace qz {

enum DeclFieldKind : std::uint8_t {
  kFieldU8,
  kFieldU16,
  kFieldU32,
  kFieldShortText,   // u16 length, bytes
  kFieldGradient,    // u8 type, 4 x u32/1e6, u8 n, n x {u32 colour, u32 pos/1e6}
  kFieldBackfill,    // u8 type, then by type (version dependent)
  kFieldRegions,     // u32 n, n x 5 u32
  kFieldMenuRef,     // u8 flag, u32 menu id only when the flag is set (else -1)
  kFieldPluginTags,  // u32 n, n x {u32 size, text key, u8 kind, text or 8-byte double}
  kFieldMenuTree,    // items {short label, short id, short hotkey, u32 flags, u8 follow-up}
};

using VersionTest = bool (*)(int major, int minor);

struct DeclField {
  const char* name;
  DeclFieldKind kind;
  VersionTest present;
};

struct DeclLayout {
  int type;
  const char* name;  // the builder's word for the type
  const DeclField* fields;
  std::size_t count;
};

namespace decl_version {
inline bool Always(int, int) { return true; }
inline int V(int major, int minor) { return major * 100 + minor; }
inline bool From3(int a, int b) { return V(a, b) >= 300; }
inline bool From32(int a, int b) { return V(a, b) >= 302; }
inline bool From4NotEarly4(int a, int b) { return a >= 4 && !(a == 4 && b <= 6); }
inline bool NotEarly4(int a, int b) { return !(a == 4 && b <= 6); }
inline bool Not4(int a, int) { return a != 4; }
inline bool From41(int a, int b) { return V(a, b) >= 401; }
inline bool From5(int a, int) { return a >= 5; }
inline bool From53(int a, int b) { return V(a, b) >= 503; }
inline bool From6(int a, int) { return a >= 6; }
inline bool Not50To51(int a, int b) { return !(a == 5 && b <= 1); }
inline bool Not50To52(int a, int b) { return !(a == 5 && b <= 2); }
inline bool Not5(int a, int) { return a != 5; }
}  // namespace decl_version

namespace decl_fields {
using namespace decl_version;
inline constexpr DeclField kBgPic[] = {
    {"fillstyle", kFieldU8, From4NotEarly4},     {"fillcolor", kFieldU32, From4NotEarly4},
    {"unknown1", kFieldU32, From4NotEarly4},     {"unknown2", kFieldU16, From4NotEarly4},
    {"texturebrush", kFieldU32, From4NotEarly4}, {"texturex", kFieldU32, From4NotEarly4},
    {"texturey", kFieldU32, From4NotEarly4},     {"gradient", kFieldGradient, Not4},
    {"scalewidth", kFieldU32, Not50To52},        {"scaleheight", kFieldU32, Not50To52},
    {"smoothscale", kFieldU32, Not50To52},
};
inline constexpr DeclField kBrush[] = {
    {"width", kFieldU16, Always},
    {"height", kFieldU16, Always},
    {"x", kFieldU16, Always},
    {"y", kFieldU16, Always},
    {"globalalpha", kFieldU16, Always},
    {"hardware", kFieldU8, From5},
    {"scalewidth", kFieldU32, Not50To52},
    {"scaleheight", kFieldU32, Not50To52},
    {"smoothscale", kFieldU32, Not50To52},
    {"display", kFieldU32, From6},
};
inline constexpr DeclField kAnim[] = {
    {"fromdisk", kFieldU8, From3}, {"width", kFieldU16, From41},         {"height", kFieldU16, From41},
    {"frames", kFieldU16, From41}, {"fpr", kFieldU16, From41},           {"x", kFieldU16, From41},
    {"y", kFieldU16, From41},      {"skiploopframes", kFieldU8, From53}, {"deinterlace", kFieldU8, From53},
};
inline constexpr DeclField kButton[] = {
    {"x", kFieldU16, Always},
    {"y", kFieldU16, Always},
    {"width", kFieldU16, Always},
    {"height", kFieldU16, Always},
};
inline constexpr DeclField kSprite[] = {
    {"width", kFieldU16, Always}, {"height", kFieldU16, Always}, {"frames", kFieldU16, Always},
    {"fpr", kFieldU16, Always},   {"x", kFieldU16, Always},      {"y", kFieldU16, Always},
};
inline constexpr DeclField kDisplay[] = {
    {"bgpic", kFieldU32, Always},
    {"x", kFieldU32, Always},
    {"y", kFieldU32, Always},
    {"width", kFieldU32, Always},
    {"height", kFieldU32, Always},
    {"color", kFieldU32, Always},
    {"flags", kFieldU32, Always},
    {"unknown0", kFieldU32, Always},
    {"scalewidth", kFieldU32, Always},
    {"scaleheight", kFieldU32, Always},
    {"dragregion", kFieldRegions, Always},
    {"sizeregion", kFieldRegions, Always},
    {"title", kFieldShortText, Always},
    {"fillstyle", kFieldU8, NotEarly4},
    {"unknown1", kFieldU32, NotEarly4},
    {"unknown2", kFieldU16, NotEarly4},
    {"texturebrush", kFieldU32, NotEarly4},
    {"texturex", kFieldU32, NotEarly4},
    {"texturey", kFieldU32, NotEarly4},
    {"gradient", kFieldGradient, Not4},
    {"menuname", kFieldShortText, Not50To51},
    {"orientation", kFieldU8, Not50To52},
    {"monitor", kFieldU8, Not5},
    {"menu", kFieldMenuRef, Not5},
    {"mode", kFieldU8, Not5},
    {"desktop", kFieldU8, Not5},
    {"scrwidth", kFieldU16, Not5},
    {"scrheight", kFieldU16, Not5},
    {"scrdepth", kFieldU8, Not5},
    {"hidetitlebar", kFieldU8, Not5},
    {"backfill", kFieldBackfill, Not5},
    {"xserver", kFieldShortText, Not5},
    {"text1", kFieldShortText, Not5},
    {"text2", kFieldShortText, Not5},
};
inline constexpr DeclField kPlugin[] = {{"tags", kFieldPluginTags, From6}};
inline constexpr DeclField kMenu[] = {{"items", kFieldMenuTree, Always}};
}  // namespace decl_fields

inline constexpr DeclLayout kDeclLayouts[] = {
    {kDeclBgPic, "bgpic", decl_fields::kBgPic, std::size(decl_fields::kBgPic)},
    {kDeclBrush, "brush", decl_fields::kBrush, std::size(decl_fields::kBrush)},
    {kDeclAnim, "anim", decl_fields::kAnim, std::size(decl_fields::kAnim)},
    {kDeclMusic, "music", nullptr, 0},
    {kDeclSample, "sample", nullptr, 0},
    {kDeclButton, "button", decl_fields::kButton, std::size(decl_fields::kButton)},
    {kDeclKey, "key", nullptr, 0},
    {kDeclSprite, "sprite", decl_fields::kSprite, std::size(decl_fields::kSprite)},
    {kDeclFile, "file", nullptr, 0},
    {kDeclFont, "font", nullptr, 0},
    {kDeclDisplay, "display", decl_fields::kDisplay, std::size(decl_fields::kDisplay)},
    {kDeclVideo, "video", nullptr, 0},
    {kDeclPlugin, "plugin", decl_fields::kPlugin, std::size(decl_fields::kPlugin)},
    {kDeclMenu, "menu", decl_fields::kMenu, std::size(decl_fields::kMenu)},
    {kDeclWarning, "warning", nullptr, 0},
};

inline const DeclLayout* FindDeclLayout(int type) {
  for (const DeclLayout& l : kDeclLayouts) {
    if (l.type == type) return &l;
  }
  return nullptr;
}

// Loader and adapter names follow the common part from version 6.
inline bool DeclHasLoaderNames(int major, int minor) { return decl_version::From6(major, minor); }
// The backfill block's trailing flags.
inline bool BackfillHasScalePicture(int major, int minor) { return decl_version::From32(major, minor); }
inline bool BackfillHasSmoothScale(int major, int minor) { return decl_version::From6(major, minor); }

}  // namespace qz
