// qzfuzz: the bytecode mutation fuzzer as a command.
//   qzfuzz [--seed N] [--iterations N | --seconds S]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qz_fuzz.h"

int main(int argc, char** argv) {
  unsigned long long seed = 1;
  long iterations = 100000;
  double seconds = 0;
  // Arguments are read in pairs, so a last one without a value is ignored, as is a pair with an
  // unknown name. Base 0 lets whole numbers be given in hex, such as 0x10 for 16.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seed")
      seed = std::strtoull(argv[i + 1], nullptr, 0);
    else if (a == "--iterations")
      iterations = std::strtol(argv[i + 1], nullptr, 0);
    else if (a == "--seconds")
      seconds = std::strtod(argv[i + 1], nullptr);
  }
  qz::tools::FuzzStats s = qz::tools::RunBytecodeFuzz(seed, iterations, seconds);
  std::printf("iterations %ld, loaded %ld, ran clean %ld\n", s.iterations, s.loaded, s.ran);
  // Also catches -1, the code for a corpus that does not assemble; the text printed as the chunk
  // is then a message instead of hex.
  if (s.badCode != 0) {
    std::printf("unexpected load result %d for chunk %s\n", s.badCode, s.badInput.c_str());
    return 1;
  }
  return 0;
}
