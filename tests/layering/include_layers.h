// The layers of src/ and the include arrows allowed between them:
//
//   base                      knows nothing of the project
//   platform/*   uses base
//   engine       uses base
//   raster       uses base, platform
//   loaders      the plug-in and loader lists: uses base
//   runtime      uses base, platform, engine, loaders
//   libraries    use any of the above; another library only through its
//                header <dir>/<name>.h, and only one declared below it in
//                the library order (LibraryOrder())
//   app/         the plug-in host's tables and the program's wiring: uses
//   main.cpp     anything, and nothing includes it
//
// The public plug-in header (the top-level include/, included as
// "quazelite_plugin.h") is the root: everybody may include it and it
// includes nothing of the project.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::layering {

struct Include {
  std::string file;  // path below the source root, with '/'
  int line = 0;
  std::string target;  // as written between the quotes
};

// The unit a path below the source root belongs to: "base", "platform",
// "engine", "raster", "runtime", "loaders", "scene", "plugin-api" (the public
// header, read as "include/<file>" or included by name), "main", or the directory of a
// library ("display", "libs/system", ...). Empty for a path outside src/'s
// known top-level directories (a generated or system header).
std::string UnitOf(std::string_view path);

// The library units from the lowest to the highest: a library includes
// only libraries before it.
const std::vector<std::string>& LibraryOrder();

// Empty when `file` may include `target`, otherwise why not.
std::string CheckArrow(std::string_view file, std::string_view target);

// Every quoted #include of every .h/.c/.cpp file below `root`, the files
// named by their path below it after `prefix`; none when `root` is no folder.
std::vector<Include> ReadIncludes(const std::filesystem::path& root, std::string_view prefix = "");

struct Violation {
  Include include;
  std::string why;
};

// Arrows of the tree against the order; with `publicRoot`, the public
// header's folder is read as well (its files as "include/<file>").
std::vector<Violation> CheckTree(const std::filesystem::path& root,
                                 const std::filesystem::path& publicRoot = {});

// A list of known violations: "file include why" a line, the why being the
// rest of the line and required; '#' starts a comment. Returns false (and
// says why in `error`) on a malformed line.
struct KnownViolation {
  std::string file;
  std::string target;
  int line = 0;  // line of the list file
  std::string why;
};
bool ReadKnownViolations(const std::filesystem::path& list, std::vector<KnownViolation>* out,
                         std::string* error);

struct Report {
  std::vector<Violation> fresh;       // not on the list: the tree is wrong
  std::vector<KnownViolation> stale;  // on the list but gone: the list is wrong
};
Report Compare(const std::vector<Violation>& found, const std::vector<KnownViolation>& known);

// The include graph between library units: how many includes run from one
// unit to another.
using UnitGraph = std::map<std::pair<std::string, std::string>, int>;
UnitGraph LibraryGraph(const std::vector<Include>& includes);

// The groups of two or more units that reach one another through the graph
// (each sorted by name; the groups in the order of their first member).
std::vector<std::vector<std::string>> StronglyConnected(const UnitGraph& graph);

}  // namespace qz::layering
