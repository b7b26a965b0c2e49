// The applet container and what a linked player carries: the patchable
// payload record in the program's data, the block of linked plug-ins behind
// the program image, the container's magic ("QZA\0" plain, "QZZ\0"
// compressed) and the header's tag stream. All numbers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/player_settings.h"

namespace qz {

// 36 bytes in the program's initialised data: a 30-character marker padded
// to 32 bytes, then the big-endian offset of the appended payload in the
// program's own file (kNoPayload: nothing appended). The applet builder
// finds the record by its marker and patches the offset.
struct PayloadLocator {
  char marker[32];
  unsigned char offset[4];
};
static_assert(sizeof(PayloadLocator) == 36);
constexpr std::uint32_t kNoPayload = 0xDEADC0DE;
// The marker text (30 characters).
extern const char kPayloadMarker[31];

// A new 36-byte copy of the program's record (MemFree), or none.
PayloadLocator* CopyPayloadLocator();
// Stores the payload offset and the linked-applet flag in the settings.
void ReadPayloadLocator(PlayerSettings* settings);

// The player's own file: /proc/self/exe, else realpath of argv[0]. False when
// neither resolves.
bool FindOwnPath(const char* argv0, char* buffer, std::size_t size);
void SetOwnPath(const char* path);
const char* GetOwnPath();

enum AppletKind : int { kAppletPlain = 1, kAppletCompressed = 2 };
// 1 plain, 2 compressed, 0 neither.
int AppletMagicKind(const unsigned char bytes[4]);
// Opens `path`, reads its magic: 0 and the kind, or ERR_FILEEXIST (full path
// as detail), ERR_READ (fewer than 4 bytes), ERR_NOAPPLET (path as detail).
int CheckAppletFile(const char* path, int* kind);

// The texts of the applet's header (and of the body's text records), UTF-8,
// NUL-terminated within their fields.
struct AppletTexts {
  char title[256];
  char version[256];
  char copyright[256];
  char author[256];
  char description[256];
  char identifier[256];
};
AppletTexts& GetAppletTexts();

constexpr std::size_t kAppletHeaderSize = 2048;
// Parses the tag stream of a header buffer (the plain container's first
// bytes, magic included; the tags begin at byte 4). Every read is bounded by
// the buffer; a text that runs off the buffer ends the header.
void ParseHeaderTags(const unsigned char* header, std::size_t size, AppletTexts* texts);
// Copies a text of at most `limit` bytes (no NUL needed within them) into a
// 256-byte field: as it stands in UTF-8 mode, else converted from
// ISO-8859-1; a result that does not fit is cut at a character border.
// Returns the bytes consumed including the NUL, or 0 when no NUL was found
// within `limit`.
std::size_t ReadHeaderString(const unsigned char* text, std::size_t limit, char* field, bool utf8);

// Reads the first 2048 bytes of the plain container (inflating "QZZ") of a
// named applet file and parses its header. 0 or an error code.
int ReadAppletHeader(const char* path, int kind, AppletTexts* texts);

// Extracts the "QZP!" block at `*payloadOffset` of `ownPath` into a private
// temporary folder (mkdtemp, mode 0700; members mode 0755 named
// "<member>.qzp") and moves `*payloadOffset` behind the block. Member names
// that are empty, contain "/" or "..", or run past 255 bytes are refused
// with ERR_LINKPLUGIN. 0 or an error code.
int ExtractLinkedPlugins(const char* ownPath, std::uint64_t* payloadOffset);

// The temporary folder made by the extraction ("" when none).
const char* GetPluginTempDir();
// Empties the temporary folder relative to its descriptor and removes it.
void RemovePluginTempDir();

// Temporary files deleted at shutdown (inflated containers).
void RegisterTempFile(const char* path);
void DeleteTempFiles();

}  // namespace qz
