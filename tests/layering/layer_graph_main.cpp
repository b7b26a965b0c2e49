// qz_layer_graph <source root>
// Prints the include graph between the library units (how many includes run
// from one unit to another, in the declared order of the units) and every
// group of units that reach one another. The closing notes of a change to
// the library floor quote it before and after.
#include <algorithm>
#include <cstdio>

#include "layering/include_layers.h"

int main(int argc, char** argv) {
  using namespace qz::layering;
  if (argc != 2 || !std::filesystem::is_directory(argv[1])) {
    std::fprintf(stderr, "usage: %s <source root>\n", argv[0]);
    return 2;
  }
  UnitGraph graph = LibraryGraph(ReadIncludes(argv[1]));
  const auto& order = LibraryOrder();
  auto rank = [&](const std::string& unit) {
    auto it = std::find(order.begin(), order.end(), unit);
    return it - order.begin();
  };
  int back = 0;
  for (const auto& [arrow, count] : graph) {
    bool up = rank(arrow.second) > rank(arrow.first);
    back += up ? 1 : 0;
    std::printf("%-14s -> %-14s %4d%s\n", arrow.first.c_str(), arrow.second.c_str(), count,
                up ? "  (against the order)" : "");
  }
  std::printf("%zu arrows, %d against the order\n", graph.size(), back);
  auto groups = StronglyConnected(graph);
  if (groups.empty()) std::printf("no strongly connected group\n");
  for (const auto& group : groups) {
    std::printf("strongly connected:");
    for (const auto& unit : group) std::printf(" %s", unit.c_str());
    std::printf("\n");
  }
  return 0;
}
