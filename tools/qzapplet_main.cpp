// qzapplet: builds applet containers from their text description and links
// applets to a copy of the player. See tools/README.md.
#include <cstdio>
#include <cstring>
#include <string>

#include "qz_applet.h"

using namespace qz::tools;

namespace {

// Returns the exit code 2, so callers can print the usage and leave in one statement.
int Usage() {
  std::fprintf(
      stderr,
      "usage: qzapplet build SPEC OUT [--qzz] [--ini LINE]...\n"
      "       qzapplet link PLAYER APPLET OUT [--compressed] [--plugin NAME=FILE]... [--empty-block]\n");
  return 2;
}

// "a/b/x.txt" gives "a/b", and a bare "x.txt" gives "." for the current directory.
std::string DirOf(const std::string& path) {
  std::size_t cut = path.rfind('/');
  return cut == std::string::npos ? "." : path.substr(0, cut);
}

}  // namespace

int main(int argc, char** argv) {
  // Both modes read `argv[2]` and `argv[3]`, so this check comes before either branch.
  if (argc < 4) return Usage();
  std::string mode = argv[1];
  std::string error;
  if (mode == "build") {
    Bytes spec;
    if (!ReadFileBytes(argv[2], &spec)) {
      std::fprintf(stderr, "qzapplet: cannot read %s\n", argv[2]);
      return 1;
    }
    Bytes container;
    if (!BuildApplet(std::string(spec.begin(), spec.end()), DirOf(argv[2]), &container, &error, argv[3])) {
      std::fprintf(stderr, "qzapplet: %s: %s\n", argv[2], error.c_str());
      return 1;
    }
    std::string out = argv[3];
    std::string ini;
    // Options are handled after the container is built but before anything is written, so an
    // unknown option, or a final `--ini` without its line, leaves no output behind.
    for (int i = 4; i < argc; ++i) {
      if (!std::strcmp(argv[i], "--qzz"))
        container = CompressContainer(container);
      else if (!std::strcmp(argv[i], "--ini") && i + 1 < argc)
        ini += std::string(argv[++i]) + "\n";
      else
        return Usage();
    }
    if (!WriteFileBytes(out, container, false)) {
      std::fprintf(stderr, "qzapplet: cannot write %s\n", out.c_str());
      return 1;
    }
    if (!ini.empty()) {
      // "out/a.bin" becomes "out/a.ini". Without a dot `rfind` gives `npos`, `substr` keeps the
      // whole name, and ".ini" is simply appended.
      std::string iniPath = out.substr(0, out.rfind('.')) + ".ini";
      if (!WriteFileBytes(iniPath, Bytes(ini.begin(), ini.end()), false)) return 1;
    }
    return 0;
  }
  // Linking needs a third path, the output in `argv[4]`; with fewer arguments control falls
  // through to the usage text.
  if (mode == "link" && argc >= 5) {
    Bytes player, applet, payload, linked;
    if (!ReadFileBytes(argv[2], &player) || !ReadFileBytes(argv[3], &applet)) {
      std::fprintf(stderr, "qzapplet: cannot read the player or the applet\n");
      return 1;
    }
    std::vector<PluginMember> members;
    bool compressed = false, block = false;
    for (int i = 5; i < argc; ++i) {
      if (!std::strcmp(argv[i], "--compressed")) {
        compressed = true;
      } else if (!std::strcmp(argv[i], "--empty-block")) {
        block = true;
      } else if (!std::strcmp(argv[i], "--plugin") && i + 1 < argc) {
        std::string arg = argv[++i];
        // Splits at the first '=', so "a=b=c" names the member "a" and reads the file "b=c".
        std::size_t eq = arg.find('=');
        if (eq == std::string::npos) return Usage();
        PluginMember m;
        m.name = arg.substr(0, eq);
        if (!ReadFileBytes(arg.substr(eq + 1), &m.data)) return 1;
        members.push_back(std::move(m));
        // A plugin brings the block with it, so `--empty-block` only changes the result when no
        // plugin is given.
        block = true;
      } else {
        return Usage();
      }
    }
    // The block has to be in place before the applet's bytes are appended, as it goes in front of
    // them. Without a block the payload is the applet alone and `--compressed` has no effect.
    if (block) payload = MakePluginBlock(members, compressed);
    payload.insert(payload.end(), applet.begin(), applet.end());
    if (!LinkPlayer(player, payload, &linked, &error)) {
      std::fprintf(stderr, "qzapplet: %s\n", error.c_str());
      return 1;
    }
    return WriteFileBytes(argv[4], linked, true) ? 0 : 1;
  }
  return Usage();
}
