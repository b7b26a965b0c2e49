// qzxvfb [-screen WIDTHxHEIGHTxDEPTH] COMMAND [ARG...]: runs COMMAND with
// DISPLAY naming a private Xvfb server, started as the unit tests start
// theirs (tests/support/xbench_xvfb.h: -displayfd picks a free display
// number), and stops the server when the command ends. Exits with the
// command's status (128 + the signal that ended it), 125 when the server did
// not start, 126 when the command could not be started, 77 (skip) when Xvfb
// is not installed outside CI. A termination
// signal is passed on to the command.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/ref_tools.h"
#include "support/xbench_xvfb.h"

namespace {

volatile sig_atomic_t g_signal = 0;
void Remember(int signal) { g_signal = signal; }

bool ParseScreen(const char* text, qz::xbench::XvfbServer::Options* o) {
  return std::sscanf(text, "%dx%dx%d", &o->width, &o->height, &o->depth) == 3 && o->width > 0 &&
         o->height > 0 && o->depth > 0;
}

}  // namespace

int main(int argc, char** argv) {
  qz::xbench::XvfbServer::Options options;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-screen") == 0) {
    if (!ParseScreen(argv[2], &options)) {
      std::fprintf(stderr, "qzxvfb: bad screen \"%s\"\n", argv[2]);
      return 125;
    }
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: qzxvfb [-screen WIDTHxHEIGHTxDEPTH] COMMAND [ARG...]\n");
    return 125;
  }
  if (!qz::xbench::HaveXvfb()) {
    // Skipped (77) unless every tool must be there.
    std::fprintf(stderr, "qzxvfb: Xvfb is not installed\n");
    return qz::test::ToolsRequired() ? 125 : 77;
  }
  qz::xbench::XvfbServer server;
  if (!server.Start(options)) {
    std::fprintf(stderr, "qzxvfb: %s\n", server.error().c_str());
    return 125;
  }
  setenv("DISPLAY", server.name().c_str(), 1);

  struct sigaction action {};
  action.sa_handler = Remember;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);

  pid_t child = fork();
  if (child < 0) {
    std::perror("qzxvfb: fork");
    return 126;
  }
  if (child == 0) {
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "qzxvfb: cannot run %s: %s\n", argv[first], std::strerror(errno));
    _exit(126);
  }
  int status = 0;
  bool passedOn = false;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      status = 126 << 8;
      break;
    }
    if (g_signal != 0 && !passedOn) {
      kill(child, g_signal);
      passedOn = true;
    }
  }
  server.Stop();
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
