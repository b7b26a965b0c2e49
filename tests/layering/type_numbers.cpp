/*
 * Finds object-type codes written as bare numbers outside base/. CheckTypeNumbers first reads the
 * number-to-name map from base/object_types.h under the root, then passes the lines of the other
 * sources through CutComment and TypeNumbersInLine and drops the matches an exemption covers. A
 * definition is reported when its value is a code and its name reads as a type's name, a
 * comparison when something called type meets a known value. The exemptions are read beforehand by
 * ReadTypeNumberExemptions and handed in.
 */
#include "layering/type_numbers.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>

namespace qz::layering {

namespace {

// The last word of an identifier, upper-cased: "TEXTMODE_OBJECT" -> OBJECT,
// "kPrintKind" -> KIND, "kTextOutType" -> TYPE.
std::string LastWord(std::string_view name) {
  // A new word starts after '_' or at a capital following a small letter, so a run of capitals
  // such as BOX stays whole.
  std::size_t start = 0;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (name[i] == '_')
      start = i + 1;
    else if (std::isupper(static_cast<unsigned char>(name[i])) &&
             std::islower(static_cast<unsigned char>(name[i - 1])))
      start = i;
  }
  std::string word(name.substr(start));
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

// The words that only say "a kind of": kPrintKind names PRINT by the word before.
bool IsKindWord(const std::string& word) { return word == "KIND" || word == "TYPE" || word == "CODE"; }

bool EndsWith(const std::string& s, const std::string& tail) {
  return tail.size() <= s.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether `name` reads as the name of the type `typeName`.
bool NamesType(std::string_view name, const std::string& typeName) {
  // The caller has already matched the value to a code, so this prefix settles it whatever
  // typeName is.
  if (name.substr(0, 4) == "OBJ_") return true;
  std::string word = LastWord(name);
  if (IsKindWord(word)) {
    // The word before the last: kPrintKind -> PRINT.
    std::string shorter(name.substr(0, name.size() - word.size()));
    while (!shorter.empty() && shorter.back() == '_') shorter.pop_back();
    // A bare TYPE or KIND names no type in particular.
    if (shorter.empty()) return false;
    word = LastWord(shorter);
  }
  // The whole name (BOX), or the end of a longer one (OBJECT of TEXTOBJECT).
  return word == typeName || (word.size() >= 4 && EndsWith(typeName, word));
}

// Returns the line without its comments; inBlock carries an open block comment over to the next
// call, so a file's lines must come in order.
std::string CutComment(const std::string& line, bool* inBlock) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (*inBlock) {
      if (line.compare(i, 2, "*/") == 0) {
        *inBlock = false;
        ++i;
      }
      continue;
    }
    if (line.compare(i, 2, "//") == 0) break;
    if (line.compare(i, 2, "/*") == 0) {
      *inBlock = true;
      ++i;
      continue;
    }
    out += line[i];
  }
  return out;
}

}  // namespace

std::map<int, std::string> ReadObjectTypeCodes(const std::filesystem::path& header) {
  std::map<int, std::string> codes;
  std::ifstream in(header);
  static const std::regex kRow(R"(^\s*OBJ_(\w+)\s*=\s*(\d+)\s*,)");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (!std::regex_search(line, m, kRow)) continue;
    const std::string name = m[1];
    // With these two in the map, comparisons with their values would be reported too, such as type
    // == 0 under the planted header's numbering.
    if (name == "NONE" || name == "FIRST_NAMED") continue;
    codes.emplace(std::stoi(m[2]), name);
  }
  return codes;
}

std::vector<std::string> TypeNumbersInLine(std::string_view text, const std::map<int, std::string>& codes) {
  std::vector<std::string> found;
  const std::string line(text);
  // NAME = N ending an enumerator or a constant (not ==, <=, >=, !=).
  static const std::regex kDefinition(R"(\b([A-Za-z_]\w*)\s*=\s*(\d+)[uU]?(?=\s*[,;}]|\s*$))");
  // Something called type compared with a bare number, either way round.
  static const std::regex kCompare(
      R"(((?:\w+(?:->|\.))*\w*[tT]ype)\s*([!=]=)\s*(\d+)\b(?!\.)|\b(\d+)\s*([!=]=)\s*((?:\w+(?:->|\.))*\w*[tT]ype)\b)");
  for (std::sregex_iterator it(line.begin(), line.end(), kDefinition), end; it != end; ++it) {
    const std::string name = (*it)[1];
    const auto code = codes.find(std::stoi((*it)[2]));
    // Only a plain '=' counts: the character before the match is no
    // comparison or compound operator.
    const std::size_t at = static_cast<std::size_t>(it->position(0));
    if (at > 0 && std::string_view("=!<>+-*/%&|^").find(line[at - 1]) != std::string_view::npos) continue;
    if (code != codes.end() && NamesType(name, code->second)) found.push_back(it->str(0));
  }
  for (std::sregex_iterator it(line.begin(), line.end(), kCompare), end; it != end; ++it) {
    // Group 3 holds the number when it stands on the right of the comparison, group 4 when on the
    // left.
    const std::string number = (*it)[3].matched ? (*it)[3].str() : (*it)[4].str();
    // The pattern has already checked the name, so the value alone decides: with BRUSH = 3,
    // layer->type == 3 is reported whole.
    if (codes.count(std::stoi(number)) != 0) found.push_back(it->str(0));
  }
  return found;
}

bool ReadTypeNumberExemptions(const std::filesystem::path& list, std::vector<TypeNumberExemption>* out,
                              std::string* error) {
  std::ifstream in(list);
  if (!in) {
    *error = list.string() + ": cannot be read";
    return false;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    const std::size_t hash = line.find('#');
    const std::string body = line.substr(0, hash);
    if (body.find_first_not_of(" \t") == std::string::npos) continue;
    const std::size_t bar = body.find('|');
    // The reason only has to be present; it is not kept in the entry.
    std::string why = hash == std::string::npos ? "" : line.substr(hash + 1);
    if (bar == std::string::npos || why.find_first_not_of(" \t") == std::string::npos) {
      *error = list.string() + ":" + std::to_string(n) + ": want \"file|text # why\"";
      return false;
    }
    // Blanks before the '#' are dropped because the text must equal the reported match exactly.
    std::string text = body.substr(bar + 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    out->push_back(TypeNumberExemption{body.substr(0, bar), text, n});
  }
  return true;
}

std::vector<TypeNumber> CheckTypeNumbers(const std::filesystem::path& root,
                                         const std::vector<TypeNumberExemption>& exempt) {
  const std::map<int, std::string> codes = ReadObjectTypeCodes(root / "base" / "object_types.h");
  std::vector<TypeNumber> out;
  // Without codes nothing could match and any tree would pass, so a header that yields none is
  // itself a finding.
  if (codes.empty()) {
    out.push_back(TypeNumber{"base/object_types.h", 0, "", "no object-type codes found"});
    return out;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".c"))
      files.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting keeps the report the same from run to run.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const std::string rel = std::filesystem::relative(path, root).generic_string();
    if (rel.rfind("base/", 0) == 0) continue;
    std::ifstream in(path);
    std::string line;
    bool inBlock = false;
    for (int n = 1; std::getline(in, line); ++n) {
      for (const std::string& text : TypeNumbersInLine(CutComment(line, &inBlock), codes)) {
        // An exemption names no source line, so one entry excuses every equal match in its file.
        const bool excused = std::any_of(exempt.begin(), exempt.end(), [&](const TypeNumberExemption& e) {
          return e.file == rel && e.text == text;
        });
        if (!excused)
          out.push_back(
              TypeNumber{rel, n, text, "an object-type code typed again: name it from base/object_types.h"});
      }
    }
  }
  return out;
}

}  // namespace qz::layering
