// qz_link_check <nm> <manifest>
// The manifest has one static library a line: "name<TAB>archive<TAB>links",
// links being the ';'-separated libraries the library declares. Reports every
// symbol a library leaves undefined that only libraries it does not declare
// (directly or through the libraries it declares) define: such a library
// links only when the linker happens to rescan. Exits 1 if there is one.
#include <cxxabi.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Library {
  std::string archive;
  std::vector<std::string> links;
  std::set<std::string> defined;
  std::set<std::string> undefined;
};

// Runs nm over an archive (an argument vector, no shell) and returns its output.
bool RunNm(const std::string& nm, const std::string& archive, std::string* out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    execlp(nm.c_str(), nm.c_str(), "-g", "-P", archive.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipefd[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ReadSymbols(const std::string& text, Library* lib) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.back() == ':') continue;  // archive member heading
    std::istringstream fields(line);
    std::string name, type;
    if (!(fields >> name >> type) || type.size() != 1) continue;
    char t = type[0];
    if (t == 'U') {
      lib->undefined.insert(name);
    } else if (t != 'w' && t != 'v') {
      lib->defined.insert(name);
    }
  }
}

std::string Demangle(const std::string& name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !text) return name;
  std::string out = text;
  std::free(text);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <nm> <manifest>\n", argv[0]);
    return 2;
  }
  std::map<std::string, Library> libs;
  std::ifstream manifest(argv[2]);
  if (!manifest) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  std::string line;
  while (std::getline(manifest, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string name, archive, links;
    std::getline(fields, name, '\t');
    std::getline(fields, archive, '\t');
    std::getline(fields, links);
    Library lib;
    lib.archive = archive;
    std::istringstream items(links);
    std::string item;
    while (std::getline(items, item, ';')) {
      if (!item.empty()) lib.links.push_back(item);
    }
    std::string text;
    if (!RunNm(argv[1], archive, &text)) {
      std::fprintf(stderr, "%s: nm failed on %s\n", name.c_str(), archive.c_str());
      return 2;
    }
    ReadSymbols(text, &lib);
    libs.emplace(name, std::move(lib));
  }
  if (libs.empty()) {
    std::fprintf(stderr, "%s lists no library\n", argv[2]);
    return 2;
  }

  int faults = 0;
  for (const auto& [name, lib] : libs) {
    // Everything the library may rely on: itself and what it declares,
    // followed through the declared libraries.
    std::set<std::string> reach = {name};
    std::vector<std::string> todo = lib.links;
    while (!todo.empty()) {
      std::string next = todo.back();
      todo.pop_back();
      if (!reach.insert(next).second) continue;
      auto it = libs.find(next);
      if (it != libs.end()) todo.insert(todo.end(), it->second.links.begin(), it->second.links.end());
    }
    std::map<std::string, std::vector<std::string>> missing;  // provider -> symbols
    for (const auto& symbol : lib.undefined) {
      if (lib.defined.count(symbol)) continue;
      std::vector<std::string> providers;
      bool reachable = false;
      for (const auto& [other, olib] : libs) {
        if (other == name || !olib.defined.count(symbol)) continue;
        providers.push_back(other);
        if (reach.count(other)) reachable = true;
      }
      if (!reachable && !providers.empty()) missing[providers.front()].push_back(symbol);
    }
    for (const auto& [provider, symbols] : missing) {
      ++faults;
      std::printf("%s uses %zu symbol(s) of %s without declaring it, e.g. %s\n", name.c_str(), symbols.size(),
                  provider.c_str(), Demangle(symbols.front()).c_str());
    }
  }
  if (faults) return 1;
  std::printf("links: every static library declares what it uses (%zu libraries)\n", libs.size());
  return 0;
}
