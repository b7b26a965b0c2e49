// qz_layer_check [--public <public header folder>] <source root> [known violations list]
// Prints every include arrow of the tree against the order of the layers and
// every listed violation that no longer occurs; exits 1 if there is either.
#include <cstdio>
#include <string_view>

#include "layering/include_layers.h"

int main(int argc, char** argv) {
  using namespace qz::layering;
  std::filesystem::path publicRoot;
  if (argc >= 3 && std::string_view(argv[1]) == "--public") {
    publicRoot = argv[2];
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s [--public <folder>] <source root> [known violations list]\n", argv[0]);
    return 2;
  }
  std::filesystem::path root = argv[1];
  if (!std::filesystem::is_directory(root)) {
    std::fprintf(stderr, "%s: not a directory\n", argv[1]);
    return 2;
  }
  std::vector<KnownViolation> known;
  if (argc == 3) {
    std::string error;
    if (!ReadKnownViolations(argv[2], &known, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
  }
  Report report = Compare(CheckTree(root, publicRoot), known);
  for (const auto& v : report.fresh) {
    std::printf("%s:%d: includes \"%s\": %s\n", v.include.file.c_str(), v.include.line,
                v.include.target.c_str(), v.why.c_str());
  }
  for (const auto& k : report.stale) {
    std::printf("%s:%d: %s no longer includes \"%s\": remove the line from the list\n", argv[2], k.line,
                k.file.c_str(), k.target.c_str());
  }
  std::size_t total = report.fresh.size() + report.stale.size();
  if (total == 0) {
    std::printf("layers: every include follows the order (%zu known violations left)\n", known.size());
    return 0;
  }
  return 1;
}
