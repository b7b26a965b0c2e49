// A small call language for test applets: globals, calls, calls whose error
// comes back as a value, tables, functions and simple control flow, compiled
// into the assembler's text form (tools/README.md describes the language).
#pragma once

#include <string>

namespace qz::tools {

// Compiles `text` into assembler text that `Assemble` takes. Statement lines
// become the instructions' line numbers and `sourceName` the chunk's source,
// so run-time errors name "sourceName:N". On failure returns false and sets
// `error` to "sourceName:N: reason".
bool CompileCalls(const std::string& text, const std::string& sourceName, std::string* asmText,
                  std::string* error);

}  // namespace qz::tools
