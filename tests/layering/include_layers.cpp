#include "layering/include_layers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace qz::layering {

namespace {

// The script libraries by name: another library reaches one only through
// <its directory>/<name>.h. The plug-in host counts as a library of its own,
// and so do the picture codecs (pictures/pictures.h).
constexpr std::array<std::string_view, 23> kLibraryNames = {
    "string", "math",     "graphics",       "draw",    "moveobject", "dos",     "event",   "system",
    "layers", "text",     "anim",           "display", "sound",      "brush",   "bgpic",   "transitionfx",
    "sprite", "memblock", "vectorgraphics", "network", "video",      "plugins", "pictures"};

// Directories of src/ that are libraries (each, or with libs/ each
// sub-directory, holding one or more script libraries).
constexpr std::array<std::string_view, 10> kLibraryAreas = {
    "display", "event", "graphics", "text", "libs", "media", "sound", "transitions", "plugins", "pictures"};

// Lowest first. The picture codecs use no library: every library that loads
// or saves a picture, the plug-in loader's image handles too, stands on
// them. The plug-in loader and registry serve every library; the
// event and display libraries carry the scene every drawing library draws
// into; the system library's services come before graphics; the libraries
// that draw come after the pictures they draw on.
const std::vector<std::string> kLibraryOrder = {
    "pictures", "plugins",     "event",       "display",     "libs/math",
    "libs/dos", "libs/string", "libs/system", "graphics",    "libs/memblock",
    "sound",    "media",       "text",        "transitions", "libs/network",
};

// The public plug-in header as the project includes it (its folder, the
// top-level include/, is on every include path).
constexpr std::string_view kPublicHeader = "quazelite_plugin.h";

int RankOf(std::string_view unit) {
  auto it = std::find(kLibraryOrder.begin(), kLibraryOrder.end(), unit);
  return it == kLibraryOrder.end() ? -1 : static_cast<int>(it - kLibraryOrder.begin());
}

bool IsLibraryUnit(std::string_view unit) {
  std::string_view area = unit.substr(0, unit.find('/'));
  return std::find(kLibraryAreas.begin(), kLibraryAreas.end(), area) != kLibraryAreas.end();
}

// The units each layer may include, the library layer aside.
const std::map<std::string, std::set<std::string>>& LowerLayers() {
  static const std::map<std::string, std::set<std::string>> table = {
      {"plugin-api", {}},
      {"base", {"plugin-api"}},
      {"platform", {"base", "plugin-api"}},
      {"engine", {"base", "plugin-api"}},
      {"raster", {"platform", "base", "plugin-api"}},
      // The plug-in and loader lists, which the file layer reads.
      {"loaders", {"base", "plugin-api"}},
      {"runtime", {"engine", "platform", "base", "plugin-api", "loaders"}},
      // The scene every library draws into: the records the display and the
      // drawing libraries share, below both.
      {"scene", {"runtime", "raster", "engine", "platform", "base", "plugin-api", "loaders"}},
  };
  return table;
}

bool IsLibraryHeader(std::string_view unit, std::string_view target) {
  std::string_view rest = target.substr(unit.size());
  if (rest.size() < 4 || rest[0] != '/' || rest.substr(1).find('/') != std::string_view::npos ||
      !rest.ends_with(".h")) {
    return false;
  }
  std::string_view stem = rest.substr(1, rest.size() - 3);
  if (std::find(kLibraryNames.begin(), kLibraryNames.end(), stem) == kLibraryNames.end()) {
    return false;
  }
  // libs/<name>/ holds one library: its header carries its name.
  if (unit.starts_with("libs/")) return unit.substr(5) == stem;
  return true;
}

}  // namespace

const std::vector<std::string>& LibraryOrder() { return kLibraryOrder; }

std::string UnitOf(std::string_view path) {
  if (path == "main.cpp") return "main";
  if (path.starts_with("app/")) return "app";
  // The public plug-in header: its files below include/, and its name as the
  // project includes it.
  if (path.starts_with("include/") || path == kPublicHeader) return "plugin-api";
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return "";
  std::string_view top = path.substr(0, slash);
  if (top == "base" || top == "engine" || top == "raster" || top == "runtime" || top == "platform" ||
      top == "scene" || top == "loaders") {
    return std::string(top);
  }
  if (top == "libs") {
    std::size_t next = path.find('/', slash + 1);
    if (next == std::string_view::npos) return "libs";
    return std::string(path.substr(0, next));
  }
  if (IsLibraryUnit(top)) return std::string(top);
  return "";
}

std::string CheckArrow(std::string_view file, std::string_view target) {
  std::string from = UnitOf(file);
  std::string to = UnitOf(target);
  if (from.empty() || to.empty() || from == to || from == "main" || from == "app") return "";
  if (to == "main") return "nothing includes the program's entry";
  if (to == "app") return "nothing includes the program's top floor (app/)";
  if (IsLibraryUnit(from)) {
    if (!IsLibraryUnit(to)) return "";
    if (!IsLibraryHeader(to, target)) {
      return "a library uses another library only through its header " + to + "/<name>.h";
    }
    int fromRank = RankOf(from);
    int toRank = RankOf(to);
    if (fromRank < 0) return from + " is not in the declared library order";
    if (toRank < 0) return to + " is not in the declared library order";
    if (toRank > fromRank) return "library order: " + to + " lies above " + from;
    return "";
  }
  const auto& lower = LowerLayers();
  auto it = lower.find(from);
  if (it != lower.end() && it->second.count(to)) return "";
  if (from == "plugin-api") return "the public plug-in header includes nothing of the project";
  return from + " may not use " + to;
}

std::vector<Include> ReadIncludes(const std::filesystem::path& root, std::string_view prefix) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> out;
  if (!std::filesystem::is_directory(root)) return out;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    if (ext == ".h" || ext == ".c" || ext == ".cpp") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path);
    std::string text;
    int number = 0;
    std::string rel = std::string(prefix) + std::filesystem::relative(path, root).generic_string();
    while (std::getline(in, text)) {
      ++number;
      std::smatch m;
      if (std::regex_search(text, m, kInclude)) out.push_back({rel, number, m[1].str()});
    }
  }
  return out;
}

std::vector<Violation> CheckTree(const std::filesystem::path& root, const std::filesystem::path& publicRoot) {
  std::vector<Violation> out;
  std::vector<Include> includes = ReadIncludes(root);
  if (!publicRoot.empty()) {
    std::vector<Include> more = ReadIncludes(publicRoot, "include/");
    includes.insert(includes.end(), more.begin(), more.end());
  }
  for (auto& inc : includes) {
    std::string why = CheckArrow(inc.file, inc.target);
    if (!why.empty()) out.push_back({std::move(inc), std::move(why)});
  }
  return out;
}

bool ReadKnownViolations(const std::filesystem::path& list, std::vector<KnownViolation>* out,
                         std::string* error) {
  std::ifstream in(list);
  if (!in) {
    *error = "cannot read " + list.string();
    return false;
  }
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    text = text.substr(0, text.find('#'));
    std::istringstream fields(text);
    KnownViolation known;
    known.line = number;
    if (!(fields >> known.file)) continue;
    std::getline(fields >> known.target >> std::ws, known.why);
    while (!known.why.empty() && std::isspace(static_cast<unsigned char>(known.why.back()))) {
      known.why.pop_back();
    }
    if (known.target.empty() || known.why.empty()) {
      *error = list.string() + ":" + std::to_string(number) + ": expected \"file include why\"";
      return false;
    }
    out->push_back(std::move(known));
  }
  return true;
}

Report Compare(const std::vector<Violation>& found, const std::vector<KnownViolation>& known) {
  Report report;
  std::set<std::pair<std::string, std::string>> listed;
  for (const auto& k : known) listed.insert({k.file, k.target});
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& v : found) {
    std::pair<std::string, std::string> key{v.include.file, v.include.target};
    if (listed.count(key)) {
      seen.insert(key);
    } else {
      report.fresh.push_back(v);
    }
  }
  for (const auto& k : known) {
    if (!seen.count({k.file, k.target})) report.stale.push_back(k);
  }
  return report;
}

UnitGraph LibraryGraph(const std::vector<Include>& includes) {
  UnitGraph graph;
  for (const auto& inc : includes) {
    std::string from = UnitOf(inc.file);
    std::string to = UnitOf(inc.target);
    if (from != to && IsLibraryUnit(from) && IsLibraryUnit(to)) ++graph[{from, to}];
  }
  return graph;
}

std::vector<std::vector<std::string>> StronglyConnected(const UnitGraph& graph) {
  // Tarjan's algorithm over the few units there are; recursion depth is the
  // number of units.
  std::map<std::string, std::vector<std::string>> next;
  for (const auto& [arrow, count] : graph) {
    next[arrow.first].push_back(arrow.second);
    next[arrow.second];
  }
  std::map<std::string, int> index;
  std::map<std::string, int> low;
  std::set<std::string> onStack;
  std::vector<std::string> stack;
  std::vector<std::vector<std::string>> groups;
  int counter = 0;
  auto visit = [&](auto& self, const std::string& unit) -> void {
    index[unit] = low[unit] = counter++;
    stack.push_back(unit);
    onStack.insert(unit);
    for (const auto& to : next[unit]) {
      if (!index.count(to)) {
        self(self, to);
        low[unit] = std::min(low[unit], low[to]);
      } else if (onStack.count(to)) {
        low[unit] = std::min(low[unit], index[to]);
      }
    }
    if (low[unit] != index[unit]) return;
    std::vector<std::string> group;
    std::string member;
    do {
      member = stack.back();
      stack.pop_back();
      onStack.erase(member);
      group.push_back(member);
    } while (member != unit);
    if (group.size() > 1) {
      std::sort(group.begin(), group.end());
      groups.push_back(std::move(group));
    }
  };
  for (const auto& [unit, targets] : next) {
    if (!index.count(unit)) visit(visit, unit);
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

}  // namespace qz::layering
