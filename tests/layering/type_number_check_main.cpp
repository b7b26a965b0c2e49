// qz_type_number_check <source root> [exemptions list]
// Prints every object-type code typed again outside base/ (see
// type_numbers.h); exits 1 if there is any.
#include <cstdio>

#include "layering/type_numbers.h"

int main(int argc, char** argv) {
  using namespace qz::layering;
  // Status 2 means the check could not run, which keeps it apart from 1 for findings.
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <source root> [exemptions list]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // A wrong path would otherwise come back from CheckTypeNumbers as a finding, no object-type
  // codes, and end in status 1.
  if (!std::filesystem::is_directory(root)) {
    std::fprintf(stderr, "%s: not a directory\n", argv[1]);
    return 2;
  }
  std::vector<TypeNumberExemption> exempt;
  if (argc == 3) {
    std::string error;
    if (!ReadTypeNumberExemptions(argv[2], &exempt, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
  }
  const std::vector<TypeNumber> found = CheckTypeNumbers(root, exempt);
  for (const TypeNumber& t : found)
    std::printf("%s:%d: \"%s\": %s\n", t.file.c_str(), t.line, t.text.c_str(), t.why.c_str());
  if (found.empty()) {
    // The count is of entries read from the list, whether or not they matched anything in the
    // tree.
    std::printf("object types: no code typed again outside base (%zu exemptions)\n", exempt.size());
    return 0;
  }
  return 1;
}
