// The record tags of an applet body: each record is a one-byte tag and its
// data. The player's body reader and the applet builder of the tests both
// use these names, so the two agree on every tag.
#pragma once

#include <cstdint>

namespace qz {

enum AppletBodyTag : std::uint8_t {
  kBodySkip = 0,             // u32 n, n bytes skipped
  kBodyMainChunk = 1,        // u32 size, the bytecode, then the icon block; ends the body
  kBodyDeclarations = 2,     // u32 count, count declaration records
  kBodyDisplaySize = 3,      // first display: u16 width, u16 height
  kBodyDisplayTitle = 4,     // first display: short text
  kBodyDisplayColor = 5,     // first display: u32 background colour
  kBodyDisplayPosition = 6,  // first display: u32 x, u32 y
  kBodyDesktop = 7,          // display defaults: desktop flag
  kBodySourceMap1 = 8,       // u32 count, source-map entries of form 1
  kBodyLabels = 9,           // u32 count, {u32 value, text name}
  kBodyVersion = 10,         // u8 major, u8 minor
  kBodyTitle = 11,           // the applet's texts, each a NUL-ended text
  kBodyVersionText = 12,
  kBodyCopyright = 13,
  kBodyAuthor = 14,
  kBodyDescription = 15,
  kBodyDisplayMode = 16,        // display defaults: u8 mode
  kBodyBackfill = 17,           // display defaults: backfill block
  kBodyBorderless = 18,         // first display: u8, sets DISPF_BORDERLESS
  kBodyFixed = 19,              // first display: u8, sets DISPF_FIXED
  kBodySizeable = 20,           // first display: u8, sets DISPF_SIZEABLE
  kBodyHideTitleBar = 21,       // display defaults: u8
  kBodyScreenSize = 22,         // display defaults: u16 width, u16 height
  kBodyScreenDepth = 23,        // display defaults: u8
  kBodyHidePointer = 24,        // first display: u8, sets DISPF_HIDEPOINTER
  kBodyNoModeSwitch = 25,       // first display: u8, sets DISPF_NOMODESWITCH
  kBodyLinkedFiles = 26,        // u32 count, u32 ignored, linked-file entries
  kBodySourceMap2 = 27,         // u32 count, source-map entries of form 2
  kBodyScaling = 28,            // first display: u8 engine, u32 width, u32 height, u8 smooth
  kBodyNoDisplayOverride = 29,  // command-line display options leave the displays alone
  kBodyNoHide = 30,             // first display: u8, sets DISPF_NOHIDE
  kBodyConstants = 31,          // constant entries
  kBodyAppletFlags = 32,        // u32 flags; from version 6: u32, u32, u8
  kBodySourceMap3 = 33,         // u32 count, source-map entries of form 3
  kBodyIdentifier = 34,         // text
  kBodyUtf8 = 35,               // u8: 0 switches to ISO-8859-1 texts
};

// Bits of the applet flags (kBodyAppletFlags).
enum AppletFlags : std::uint32_t {
  kAppletReturnToStartFolder = 0x8,  // back to the starting folder once the applet is loaded
  kAppletNoDebugOutput = 0x10,
};

// The resource types of the declaration records (kBodyDeclarations).
enum DeclType : int {
  kDeclBgPic = 0,
  kDeclBrush = 1,
  kDeclAnim = 2,
  kDeclMusic = 3,
  kDeclSample = 4,
  kDeclButton = 5,
  kDeclKey = 6,
  kDeclSprite = 7,
  kDeclFile = 8,
  kDeclFont = 9,
  kDeclDisplay = 10,
  kDeclVideo = 11,
  kDeclPlugin = 12,
  kDeclMenu = 13,
  kDeclWarning = 14,
};

// The byte that opens the icon list behind the main chunk.
inline constexpr unsigned char kBodyIconListMarker = 'I';

}  // namespace qz
