/*
 * Implements the FTP client's Network, Listener and Connection interfaces on IPv4 POSIX sockets
 * for tests. Each send, receive, accept and connect first waits in Wait, which polls one
 * descriptor and turns a time-out or error into ESocketError. A Socket owns its descriptor and
 * closes it when destroyed. LoopbackNetwork hands out one process-wide Network.
 */
#include "tests/support/LoopbackNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

using vt::ftp::ESocketError;

// poll is retried when a signal interrupts it; a result of 0 means the timeout passed with nothing
// ready.
void Wait(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do r = poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  if (r == 0) throw ESocketError("Socket time-out");
  if (r < 0) throw ESocketError(std::strerror(errno));
}

// Gives the IPv4 address of either end as dotted text, without the port.
std::string Address(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
               : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (r != 0) throw ESocketError(std::strerror(errno));
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

class Socket : public vt::ftp::Connection {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() override { close(fd_); }
  void SendAll(std::string_view bytes, int timeout_ms) override {
    while (!bytes.empty()) {
      Wait(fd_, POLLOUT, timeout_ms);
      // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE, which would end the
      // test program. A partial send leaves the rest in bytes for the next round.
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw ESocketError(std::strerror(errno));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  size_t Receive(char* buffer, size_t size, int timeout_ms) override {
    while (true) {
      Wait(fd_, POLLIN, timeout_ms);
      ssize_t n = recv(fd_, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ESocketError(std::strerror(errno));
      // A result of 0 means the peer closed its side.
      return static_cast<size_t>(n);
    }
  }
  std::string LocalAddress() override { return Address(fd_, false); }
  std::string PeerAddress() override { return Address(fd_, true); }

 private:
  int fd_;
};

class Listener : public vt::ftp::Listener {
 public:
  explicit Listener(const std::string& local) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    // The address is bound with port 0 so the system picks a free port, which getsockname then
    // reads back.
    if (fd_ < 0 || inet_pton(AF_INET, local.c_str(), &a.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw ESocketError("cannot listen on " + local);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() override { close(fd_); }
  int Port() override { return port_; }
  std::unique_ptr<vt::ftp::Connection> Accept(int timeout_ms) override {
    Wait(fd_, POLLIN, timeout_ms);
    // SOCK_CLOEXEC keeps the accepted descriptor out of programs the test starts.
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) throw ESocketError(std::strerror(errno));
    return std::make_unique<Socket>(c);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class Network : public vt::ftp::Network {
 public:
  std::unique_ptr<vt::ftp::Connection> Connect(const std::string& host, int port, int timeout_ms) override {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Only numeric IPv4 addresses are accepted; no name lookup is done.
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) throw ESocketError("unknown host " + host);
    // The socket is non-blocking so connect can be bounded: EINPROGRESS means the handshake is
    // still under way, POLLOUT marks its end, and SO_ERROR tells whether it worked. The Socket is
    // made first, so the descriptor is closed if a later step throws. The socket stays
    // non-blocking, but Socket polls before every send and recv.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    auto s = std::make_unique<Socket>(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (errno != EINPROGRESS) throw ESocketError(std::strerror(errno));
      Wait(fd, POLLOUT, timeout_ms);
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) throw ESocketError(std::strerror(err));
    }
    return s;
  }
  std::unique_ptr<vt::ftp::Listener> Listen(const std::string& local_address) override {
    return std::make_unique<Listener>(local_address);
  }
};

}  // namespace

vt::ftp::Network& LoopbackNetwork() {
  // One Network for the whole process, made on first use; it holds no state.
  static Network network;
  return network;
}

}  // namespace testsupport
