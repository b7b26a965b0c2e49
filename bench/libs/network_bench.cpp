// Network library benchmarks on loopback, each beside its anchor: a receive
// until close against a plain recv loop, connect plus one line exchange
// against raw sockets, and HTTP downloads (1 GiB to a file and into
// memory) and an FTP download against curl from the same server.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_smoke.h"
#include "engine/vm.h"
#include "event/event.h"
#include "libs/net_peer.h"
#include "libs/network/network.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"

namespace qz {
namespace {

// The script state with the event and network libraries, made once.
VmState* Vm() {
  // The lambda runs on the first call alone; later calls return the same state, so benchmarks
  // share its queue, pipe and timers. No benchmark closes it, and it lasts as long as the process.
  static VmState* vm = [] {
    VmState* v = VmOpen();
    InstallRuntimeHost();
    InitEventQueue();
    CreateWakeupPipe(nullptr, nullptr);
    InitTimerSignals();
    OpenLibrary(v, kEventLibrary);
    OpenLibrary(v, kNetworkLibrary);
    return v;
  }();
  return vm;
}

// Sends `size` bytes to every client and closes.
class Blaster {
 public:
  // The handler reaches chunk_ through this, so the object must stay where it was built; both
  // users hold it as a function static.
  explicit Blaster(std::size_t size)
      : chunk_(1 << 16, 'b'),
        peer_(
            [this, size](int fd) {
              for (std::size_t sent = 0; sent < size;) {
                // The last piece is cut to what remains: a size of 100000 goes out as 65536 and
                // then 34464 bytes.
                const std::size_t n = std::min(chunk_.size(), size - sent);
                test::WriteAll(fd, chunk_.substr(0, n));
                sent += n;
              }
            },
            1 << 20) {}
  int port() const { return peer_.port(); }

 private:
  // Must stay declared before peer_: members are built in order and destroyed in reverse, so the
  // text exists for as long as the peer whose handler reads it.
  std::string chunk_;
  test::TcpPeer peer_;
};

// 67108864 bytes, which Blaster sends as 1024 full chunks.
constexpr std::size_t kReceiveSize = 64u << 20;

void BM_ReceiveAll_Network(benchmark::State& state) {
  // A static inside the function, so this benchmark and the plain one each have a server of their
  // own, started once and kept across repeated calls.
  static Blaster blaster(kReceiveSize);
  VmState* vm = Vm();
  for (auto _ : state) {
    ObjectID id{};
    // Each pass needs a new connection, because the end of the data is marked by the server
    // closing the old one.
    if (OpenConnection(vm, ObjectID{}, "127.0.0.1", blaster.port(), &id) != 0) state.SkipWithError("connect");
    std::uint64_t got = 0;
    ReceiveResult result;
    ReceiveData(
        vm, id, ReceiveRequest{},
        [&](const char*, std::size_t n, std::uint64_t) {
          // The bytes are counted and dropped, as in the plain loop, so neither side pays for
          // storing them.
          got += n;
          return 0;
        },
        &result);
    CloseConnection(id);
    // Without this check a transfer cut short would show up as a fast one.
    if (got != kReceiveSize) state.SkipWithError("short");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReceiveSize));
}
BENCHMARK(BM_ReceiveAll_Network)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReceiveAll_PlainRecv(benchmark::State& state) {
  static Blaster blaster(kReceiveSize);
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    const int fd = test::ConnectLoopback(blaster.port());
    std::size_t got = 0;
    // recv gives 0 once the peer has closed and a negative value on error. Both end the loop, and
    // the count below tells a full transfer from a broken one.
    for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) got += static_cast<std::size_t>(n);
    close(fd);
    if (got != kReceiveSize) state.SkipWithError("short");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReceiveSize));
}
BENCHMARK(BM_ReceiveAll_PlainRecv)->Unit(benchmark::kMillisecond)->UseRealTime();

// Answers one line per client in capitals.
test::TcpPeer& LinePeer() {
  static test::TcpPeer peer(
      [](int fd) {
        std::string line;
        char c;
        // One byte at a time, so reading stops right at the newline; a client that closes early
        // ends the loop as well.
        while (recv(fd, &c, 1, 0) == 1) {
          line.push_back(c);
          if (c == '\n') break;
        }
        // The answer is the same whatever the line held, which is why both exchange benchmarks
        // compare with PONG.
        test::WriteAll(fd, "PONG\n");
      },
      1 << 30);
  return peer;
}

// One pass covers connecting, sending a line, receiving a line and closing, so connection set-up
// is a large part of the result.
void BM_ConnectExchange_Network(benchmark::State& state) {
  VmState* vm = Vm();
  const int port = LinePeer().port();
  for (auto _ : state) {
    ObjectID id{};
    if (OpenConnection(vm, ObjectID{}, "127.0.0.1", port, &id) != 0) state.SkipWithError("connect");
    std::size_t sent = 0;
    SendData(vm, id, "ping\n", &sent);
    std::string line;
    ReceiveResult result;
    ReceiveRequest request;
    // Line mode lets the receive end at the newline instead of waiting for the close.
    request.mode = RECEIVELINE;
    ReceiveData(
        vm, id, request,
        [&](const char* b, std::size_t n, std::uint64_t) {
          line.append(b, n);
          return 0;
        },
        &result);
    CloseConnection(id);
    // The line is expected without its newline, as the raw version also leaves it out.
    if (line != "PONG") state.SkipWithError("reply");
  }
}
BENCHMARK(BM_ConnectExchange_Network)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Does the same four steps on a bare socket. Reading byte by byte costs one recv call per
// character, five for the reply "PONG\n".
void BM_ConnectExchange_RawSockets(benchmark::State& state) {
  const int port = LinePeer().port();
  for (auto _ : state) {
    const int fd = test::ConnectLoopback(port);
    test::WriteAll(fd, "ping\n");
    std::string line;
    char c;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
    close(fd);
    if (line != "PONG") state.SkipWithError("reply");
  }
}
BENCHMARK(BM_ConnectExchange_RawSockets)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- downloads against curl ---------------------------------------------------------------

// A smoke run moves a token 16 MiB, once per benchmark.
const std::size_t kDownloadSize = qz::bench::SmokeRun() ? 16u << 20 : 1u << 30;
// Passed to Iterations, so the count is fixed and not chosen by the benchmark library: a full HTTP
// benchmark moves 3 x 1 GiB.
const int kTransfers = qz::bench::SmokeRun() ? 1 : 3;

// An HTTP server that answers every request with kDownloadSize bytes.
test::TcpPeer& HttpPeer() {
  // The handler uses this static without capturing it. Being built before peer, it is also
  // destroyed after it.
  static std::string chunk(1 << 20, 'd');
  static test::TcpPeer peer(
      [](int fd) {
        // The request head is read first but not examined, so any path gets the same body.
        test::ReadHead(fd);
        test::WriteAll(fd,
                       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kDownloadSize) + "\r\n\r\n");
        // Sends whole chunks, so kDownloadSize must be a multiple of 1 MiB to match the announced
        // length: 1 GiB is 1024 chunks, the smoke size 16.
        for (std::size_t sent = 0; sent < kDownloadSize; sent += chunk.size()) test::WriteAll(fd, chunk);
      },
      1 << 30);
  return peer;
}

// The port comes from the running peer, so the first call also starts the server.
std::string Url() { return "http://127.0.0.1:" + std::to_string(HttpPeer().port()) + "/big"; }
// The process id keeps simultaneous runs apart. Within one run the file downloads share this path,
// and each benchmark unlinks it when done.
std::string OutFile() { return "/tmp/qz_net_bench_" + std::to_string(getpid()); }

// True only if curl was started, ended by itself and returned 0. The list becomes argv as it
// stands, so its first entry must be the program name.
bool RunCurl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Waiting here puts the whole transfer, and curl's own start and exit, inside the timed pass.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_DownloadToFile_Network(benchmark::State& state) {
  VmState* vm = Vm();
  TransferOptions options;
  options.hasFile = true;
  options.file = OutFile();
  for (auto _ : state) {
    TransferResult result;
    // The body goes to the file, so its length is checked through count; the memory variant checks
    // the size of data.
    if (DownloadFile(vm, Url(), options, {}, &result) != 0 || result.count != kDownloadSize) {
      state.SkipWithError("download");
    }
  }
  unlink(options.file.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadSize));
}
BENCHMARK(BM_DownloadToFile_Network)->Unit(benchmark::kMillisecond)->Iterations(kTransfers)->UseRealTime();

void BM_DownloadToFile_Curl(benchmark::State& state) {
  const std::string out = OutFile();
  for (auto _ : state) {
    if (!RunCurl({"curl", "-s", "-o", out, Url()})) state.SkipWithError("curl");
  }
  unlink(out.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadSize));
}
BENCHMARK(BM_DownloadToFile_Curl)->Unit(benchmark::kMillisecond)->Iterations(kTransfers)->UseRealTime();

void BM_DownloadToMemory_Network(benchmark::State& state) {
  VmState* vm = Vm();
  for (auto _ : state) {
    // A new result for each pass, so no pass appends to or reuses the string of the one before.
    TransferResult result;
    if (DownloadFile(vm, Url(), TransferOptions{}, {}, &result) != 0 || result.data.size() != kDownloadSize) {
      state.SkipWithError("download");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadSize));
}
BENCHMARK(BM_DownloadToMemory_Network)->Unit(benchmark::kMillisecond)->Iterations(kTransfers)->UseRealTime();

// The memory path's own floor: 1 GiB appended to a string in the pieces
// the receive loop delivers, from the same 64 MiB reserve.
void BM_AppendToString_Anchor(benchmark::State& state) {
  // 1 GiB takes 131072 appends of this size.
  const std::string piece(8192, 'd');
  for (auto _ : state) {
    std::string s;
    // A full run outgrows this reserve, so the string's reallocations and copies are timed too; a
    // smoke run's 16 MiB fits without any.
    s.reserve(64u << 20);
    for (std::size_t n = 0; n < kDownloadSize; n += piece.size()) s.append(piece);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadSize));
}
BENCHMARK(BM_AppendToString_Anchor)->Unit(benchmark::kMillisecond)->Iterations(kTransfers)->UseRealTime();

// curl discards the body here, so neither a file nor a growing buffer is in its time; it stands
// beside the download to memory.
void BM_DownloadToNull_Curl(benchmark::State& state) {
  for (auto _ : state) {
    if (!RunCurl({"curl", "-s", "-o", "/dev/null", Url()})) state.SkipWithError("curl");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadSize));
}
BENCHMARK(BM_DownloadToNull_Curl)->Unit(benchmark::kMillisecond)->Iterations(kTransfers)->UseRealTime();

// FTP: pyftpdlib serving a 256 MiB file, fetched by the library and by curl.
const std::size_t kFtpSize = qz::bench::SmokeRun() ? 16u << 20 : 256u << 20;

// Owns the served folder, the one file in it and the server process. The file is complete before
// the server starts, so a client cannot fetch part of it.
struct FtpServer {
  std::string root = "/tmp/qz_net_bench_ftp_" + std::to_string(getpid());
  // A pointer, so that the server can start after the file is written and be let go before the
  // folder is removed.
  std::unique_ptr<test::ProcessPeer> peer;
  FtpServer() {
    mkdir(root.c_str(), 0755);
    std::FILE* f = std::fopen((root + "/big").c_str(), "wb");
    std::string chunk(1 << 20, 'f');
    for (std::size_t i = 0; i < kFtpSize; i += chunk.size()) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
    // The log lies beside the served folder and not in it, so it needs its own unlink.
    peer = std::make_unique<test::ProcessPeer>(std::vector<std::string>{
        "/usr/bin/python3", QZ_SOURCE_DIR "/tests/libs/ftp_peer.py", root, root + ".log"});
  }
  // The peer goes first, while its files still exist. rmdir removes empty folders only, so the
  // file must be unlinked before it.
  ~FtpServer() {
    peer.reset();
    unlink((root + "/big").c_str());
    unlink((root + ".log").c_str());
    rmdir(root.c_str());
  }
  std::string url() const { return "ftp://127.0.0.1:" + std::to_string(peer->port()) + "/big"; }
};

FtpServer& Ftp() {
  static FtpServer server;
  return server;
}

void BM_FtpDownload_Network(benchmark::State& state) {
  VmState* vm = Vm();
  // Port 0 means that no server came up. Skipping ahead of the loop keeps its body from running,
  // so no transfer is tried.
  if (Ftp().peer->port() == 0) state.SkipWithError("no FTP server");
  TransferOptions options;
  options.hasFile = true;
  options.file = OutFile();
  for (auto _ : state) {
    TransferResult result;
    if (DownloadFile(vm, Ftp().url(), options, {}, &result) != 0 || result.count != kFtpSize) {
      state.SkipWithError("download");
    }
  }
  unlink(options.file.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFtpSize));
}
BENCHMARK(BM_FtpDownload_Network)->Unit(benchmark::kMillisecond)->Iterations(kTransfers)->UseRealTime();

void BM_FtpDownload_Curl(benchmark::State& state) {
  if (Ftp().peer->port() == 0) state.SkipWithError("no FTP server");
  const std::string out = OutFile();
  for (auto _ : state) {
    // Fetches the same address as the library into the same kind of file, with the process start
    // included in the time.
    if (!RunCurl({"curl", "-s", "-o", out, Ftp().url()})) state.SkipWithError("curl");
  }
  unlink(out.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFtpSize));
}
BENCHMARK(BM_FtpDownload_Curl)->Unit(benchmark::kMillisecond)->Iterations(kTransfers)->UseRealTime();

}  // namespace
}  // namespace qz
