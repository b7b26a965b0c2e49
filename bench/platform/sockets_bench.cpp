// Loopback throughput of the socket layer beside plain send/recv on the
// same kind of connection.
#include "platform/linux/sockets.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// At 64 KiB a call, the 8 MiB of one iteration takes 128 full chunks, and more calls whenever a
// send or receive comes back short.
constexpr std::size_t kChunk = 64 << 10;
constexpr std::size_t kPerIteration = 8 << 20;

// A connected loopback pair; the receiving side runs on its own thread.
struct LoopbackPair {
  qz::Socket client{-1};
  qz::Socket server{-1};
  LoopbackPair() {
    qz::Socket listener{-1};
    qz::SockCreate(&listener, AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    qz::SockBind(&listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    // Binding with sin_port still zero lets the kernel pick a free port; getsockname writes that
    // port back into a, which the connect below then uses.
    getsockname(listener.fd, reinterpret_cast<sockaddr*>(&a), &len);
    qz::SockListen(&listener, 1);
    qz::SockCreate(&client, AF_INET, SOCK_STREAM, 0);
    qz::SockConnectWait(&client, reinterpret_cast<sockaddr*>(&a), sizeof a, 2.0);
    // The kernel completes the handshake against the listen queue, so one thread can connect first
    // and accept afterwards.
    qz::SockAccept(&listener, &server.fd, nullptr, nullptr, 2.0);
    qz::CloseSocket(&listener);
  }
  ~LoopbackPair() {
    qz::CloseSocket(&client);
    qz::CloseSocket(&server);
  }
};

template <bool Layer>
void Transfer(benchmark::State& state) {
  LoopbackPair pair;
  std::vector<char> out(kChunk, 'x');
  std::vector<char> in(kChunk);
  for (auto _ : state) {
    // The reader starts and is joined within each iteration, so thread start-up counts in both
    // rows alike.
    std::thread reader([&] {
      std::size_t got = 0;
      while (got < kPerIteration) {
        if (Layer) {
          std::size_t n = 0;
          if (qz::SockRecv(&pair.server, in.data(), in.size(), &n, -1) != 0) break;
          got += n;
        } else {
          pollfd p{pair.server.fd, POLLIN, 0};
          ssize_t n = recv(pair.server.fd, in.data(), in.size(), 0);
          // EAGAIN means a non-blocking descriptor has nothing to read yet; poll then sleeps
          // without limit until data arrives. A zero from recv means the peer closed, which ends
          // the loop below.
          if (n < 0 && errno == EAGAIN) {
            poll(&p, 1, -1);
            continue;
          }
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
      }
    });
    std::size_t sent = 0;
    while (sent < kPerIteration) {
      if (Layer) {
        std::size_t n = 0;
        if (qz::SockSend(&pair.client, out.data(), out.size(), &n, -1) != 0) break;
        sent += n;
      } else {
        pollfd p{pair.client.fd, POLLOUT, 0};
        // MSG_NOSIGNAL turns a broken connection into an error return; without it SIGPIPE would
        // end the whole process.
        ssize_t n = send(pair.client.fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
          poll(&p, 1, -1);
          continue;
        }
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    reader.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPerIteration));
}

void BM_SockSendRecvLoopback(benchmark::State& state) { Transfer<true>(state); }
void BM_Anchor_SendRecvLoopback(benchmark::State& state) { Transfer<false>(state); }
// Real time is the measure because the work is split over two threads, and the CPU time of the
// sending thread alone would miss the reader's share.
BENCHMARK(BM_SockSendRecvLoopback)->UseRealTime();
BENCHMARK(BM_Anchor_SendRecvLoopback)->UseRealTime();

}  // namespace
