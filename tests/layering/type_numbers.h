// Object-type codes typed again outside src/base: the codes have one home,
// base/object_types.h, and everybody else names them (OBJ_BRUSH, not 3).
// A line is reported when it
//   - defines an enumerator or constant NAME = N where N is an object-type
//     code and NAME looks like that type's name: it starts with OBJ_, or
//     its last word (split at '_' and at camel case) is the type's own
//     name or, four letters or more, ends it (kBox = 14, TEXTMODE_OBJECT = 8
//     for TEXTOBJECT; kPrintKind = 11 looks at the word before Kind), or
//   - compares something called type (layer->type, e.type, objectType)
//     with a bare number that is an object-type code (type == 3).
// Comparisons of types that are no object types (an event's, a file
// header's) are listed as exempt, each with its reason.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qz::layering {

// The codes of an object_types.h: value -> name without OBJ_ (OBJ_NONE and
// OBJ_FIRST_NAMED left out).
std::map<int, std::string> ReadObjectTypeCodes(const std::filesystem::path& header);

struct TypeNumber {
  std::string file;  // below the source root, with '/'
  int line = 0;
  std::string text;  // what matched, as written
  std::string why;
};

// The findings of one line of source (comments already cut).
std::vector<std::string> TypeNumbersInLine(std::string_view line, const std::map<int, std::string>& codes);

// An exempt comparison: "file|text" a line, then '#' and the reason, which
// is required. False (with `error`) on a malformed line.
struct TypeNumberExemption {
  std::string file, text;
  int line = 0;
};
bool ReadTypeNumberExemptions(const std::filesystem::path& list, std::vector<TypeNumberExemption>* out,
                              std::string* error);

// Every finding below `root` outside base/ that no exemption names.
std::vector<TypeNumber> CheckTypeNumbers(const std::filesystem::path& root,
                                         const std::vector<TypeNumberExemption>& exempt);

}  // namespace qz::layering
