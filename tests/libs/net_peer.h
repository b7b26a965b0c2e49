// Loopback peers for the network tests: a listening socket on 127.0.0.1
// (port chosen by the system) whose first client a thread serves, and
// blocking helpers on plain descriptors.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qz::test {

inline int ListenLoopback(int* port, int type = SOCK_STREAM) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  if (type == SOCK_STREAM && listen(fd, 16) != 0) return -1;
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  *port = ntohs(a.sin_port);
  return fd;
}

// A loopback port nobody listens on (bound, then closed).
inline int ClosedLoopbackPort() {
  int port = 0;
  close(ListenLoopback(&port));
  return port;
}

inline int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

inline std::string ReadToClose(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reads up to and including the first "\r\n\r\n" (or until the peer
// closes).
inline std::string ReadHead(int fd) {
  std::string out;
  char c;
  while (out.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) out.push_back(c);
  return out;
}

// Serves clients of a loopback listener on a thread: `serve` gets each
// accepted descriptor (closed after it returns), for `clients` clients.
class TcpPeer {
 public:
  explicit TcpPeer(std::function<void(int fd)> serve, int clients = 1) {
    listener_ = ListenLoopback(&port_);
    thread_ = std::thread([this, serve = std::move(serve), clients] {
      for (int i = 0; i < clients; ++i) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        serve(fd);
        close(fd);
      }
    });
  }
  ~TcpPeer() {
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qz::test

namespace qz::test {

// Reads one HTTP request: the head and a body of its Content-Length.
inline std::string ReadRequest(int fd) {
  std::string request = ReadHead(fd);
  std::size_t length = 0;
  const std::size_t at = request.find("Content-Length: ");
  if (at != std::string::npos) length = std::stoul(request.substr(at + 16));
  std::string body(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = recv(fd, body.data() + got, length - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return request + body.substr(0, got);
}

// Answers each of `replies.size()` clients with the next canned reply and
// keeps the requests it read.
class CannedHttpPeer {
 public:
  explicit CannedHttpPeer(std::vector<std::string> replies)
      : replies_(std::move(replies)),
        peer_(
            [this](int fd) {
              requests.push_back(ReadRequest(fd));
              WriteAll(fd, replies_[requests.size() - 1]);
              shutdown(fd, SHUT_WR);
              ReadToClose(fd);
            },
            static_cast<int>(replies_.size())) {}
  int port() const { return peer_.port(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  std::vector<std::string> requests;

 private:
  std::vector<std::string> replies_;
  TcpPeer peer_;
};

// A helper process (a Python peer) that prints its port as its first line
// of output and runs until it is killed; killed by its own ID when done.
class ProcessPeer {
 public:
  explicit ProcessPeer(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    port_ = line.empty() ? 0 : std::atoi(line.c_str());
  }
  ~ProcessPeer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qz::test
