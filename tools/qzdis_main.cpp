// qzdis: prints a bytecode chunk in the assembler's text form.
//   qzdis input.qzb
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "qz_asm.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qzdis input.qzb\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "qzdis: cannot open %s\n", argv[1]);
    return 1;
  }
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> chunk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::string text, err;
  if (!qz::tools::Disassemble(chunk, &text, &err)) {
    std::fprintf(stderr, "qzdis: %s\n", err.c_str());
    return 1;
  }
  // Printing starts only after the whole chunk was converted, so a failure puts nothing on
  // standard output.
  std::fputs(text.c_str(), stdout);
  return 0;
}
