// The applet builder used by the tests and the demo: writes "QZA"/"QZZ"
// containers from a line-based text description (tools/README.md), and
// links an applet (and plug-ins) to a copy of the player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::tools {

using Bytes = std::vector<std::uint8_t>;

// Appends big-endian numbers and texts.
void PutU8(Bytes* out, std::uint32_t v);
void PutU16(Bytes* out, std::uint32_t v);
void PutU32(Bytes* out, std::uint32_t v);
void PutF64(Bytes* out, double v);
void PutText(Bytes* out, const std::string& text);   // with NUL
void PutShort(Bytes* out, const std::string& text);  // u16 length, bytes

// One declaration for the builder: the common part and the type's own
// fields by name (numbers; short texts in `texts`). Missing fields are 0.
struct DeclSpec {
  int type = 0;
  std::int32_t id = 1;
  std::string file;
  std::uint32_t dataOffset = 0, dataSize = 0;
  std::int32_t transColor = -1;
  std::uint32_t loadFlags = 0, loadMode = 0;
  std::string loader, adapter;
  std::vector<std::pair<std::string, double>> numbers;
  std::vector<std::pair<std::string, std::string>> texts;
};

// Appends tag 2 with one declaration written by the shared layout table for
// applet version major.minor. The file name goes into a skipped record
// (tag 0) in front, at `containerSize` + its position (the container's
// size before this record).
void PutDeclaration(Bytes* body, std::size_t containerStart, const DeclSpec& decl, int major, int minor);

// Builds a plain container from the text description. `baseDir` resolves
// chunk file names; `appletPath`, where the container will be written, gives
// the source name of a `chunk ... appletsource`. False with `error`
// ("line N: reason").
bool BuildApplet(const std::string& text, const std::string& baseDir, Bytes* container, std::string* error,
                 const std::string& appletPath = {});

// "QZZ\0", the plain size (4 bytes the reader skips), one zlib stream.
Bytes CompressContainer(const Bytes& plain);

// A linked-plug-in block: "QZP!", flags, members, an empty name.
struct PluginMember {
  std::string name;
  Bytes data;
};
Bytes MakePluginBlock(const std::vector<PluginMember>& members, bool compressed);

// A copy of the player with `payload` appended and its payload record
// patched to the player's size. False when the record is not found.
bool LinkPlayer(const Bytes& player, const Bytes& payload, Bytes* out, std::string* error);

bool ReadFileBytes(const std::string& path, Bytes* out);
bool WriteFileBytes(const std::string& path, const Bytes& bytes, bool executable);

}  // namespace qz::tools
