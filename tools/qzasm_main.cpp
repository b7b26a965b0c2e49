// qzasm: assembles the text form into a bytecode chunk.
//   qzasm input.qzs -o output.qzb
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "qz_asm.h"

int main(int argc, char** argv) {
  std::string in, out;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // A final `-o` with no name after it is taken as the input, which leaves `out` empty and leads
    // to the usage text.
    if (a == "-o" && i + 1 < argc)
      out = argv[++i];
    else
      in = a;
  }
  if (in.empty() || out.empty()) {
    std::fprintf(stderr, "usage: qzasm input.qzs -o output.qzb\n");
    return 2;
  }
  std::ifstream f(in, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "qzasm: cannot open %s\n", in.c_str());
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> chunk;
  std::string err;
  if (!qz::tools::Assemble(text, &chunk, &err)) {
    std::fprintf(stderr, "%s:%s\n", in.c_str(), err.c_str());
    return 1;
  }
  // Opened only after assembly succeeded, so a source with errors leaves an existing output file
  // untouched.
  std::ofstream o(out, std::ios::binary);
  o.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
  // A failed open also sets the stream's fail state, so this one test covers opening and writing.
  if (!o) {
    std::fprintf(stderr, "qzasm: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
