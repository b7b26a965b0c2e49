// The bytecode assembler and disassembler used by the tests, the fuzzer and
// the applet builder. The text form is described in tools/README.md; chunks
// are written through the engine's own VmDump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::tools {

// Assembles `text` into a bytecode chunk. On failure returns false and sets
// `error` to "line N: reason".
bool Assemble(const std::string& text, std::vector<std::uint8_t>* chunk, std::string* error);

// Loads `chunk` with the engine's loader and writes it back as text.
bool Disassemble(const std::vector<std::uint8_t>& chunk, std::string* text, std::string* error);

// Re-encodes a valid chunk with another byte order (big-endian when
// `bigEndian`) and length-field size (4 or 8), walking the format field by
// field. Used to make foreign-layout fixtures.
bool ConvertChunk(const std::vector<std::uint8_t>& in, bool bigEndian, int lengthSize,
                  std::vector<std::uint8_t>* out, std::string* error);

// A string in the text form's double quotes with its escapes.
std::string QuoteAsmString(const std::string& bytes);

}  // namespace qz::tools
