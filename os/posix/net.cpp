// TCP sockets on POSIX.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "os/deadline.h"
#include "os/net.h"
#include "os/posix/fd.h"
#include "os/posix/posix.h"
#include "os/status.h"

namespace os::posix {
namespace {

// Every failure in this file goes through here or TimeOut: the errno code becomes a NetError with
// its system text and the name of the call, and is thrown, never returned.
[[noreturn]] void Fail(int code, const char* call) { throw NetError(code, SystemErrorText(code), call); }
// A time-out is thrown as ETIMEDOUT with the extra true argument, which Fail never passes.
[[noreturn]] void TimeOut(const char* call) { throw NetError(ETIMEDOUT, SystemErrorText(ETIMEDOUT), call, true); }

// poll for one event, EINTR retried within the deadline; false on time-out.
bool WaitFor(int fd, short events, int timeout_ms, const char* call) {
  // Built once before the loop, so a retry after EINTR waits only for the time left, not for
  // timeout_ms again.
  const Deadline deadline(timeout_ms);
  for (;;) {
    pollfd p{fd, events, 0};
    // A positive result also covers error and hang-up conditions, which poll reports unasked; the
    // next call on the socket then reports the error itself.
    const int r = ::poll(&p, 1, deadline.Left());
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) Fail(errno, call);
  }
}

// A remote call is a short exchange after another: on a fast network its answer often comes
// within tens of microseconds, sooner than a thread put to sleep wakes again. So a wait for data
// checks the socket for a moment before it sleeps. On a single processor the check would only
// take time from whoever is to answer, so there it is skipped.
bool AnswerCameSoon(int fd) {
  // Computed once per process: 100 microseconds with more than one processor, zero otherwise, in
  // which case the do-while below still polls exactly once.
  static const std::chrono::microseconds kSpin(std::thread::hardware_concurrency() > 1 ? 100 : 0);
  const auto end = std::chrono::steady_clock::now() + kSpin;
  pollfd p{fd, POLLIN, 0};
  do {
    // A zero poll time-out only checks and never sleeps.
    if (::poll(&p, 1, 0) > 0) return true;
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool WaitForData(int fd, int timeout_ms, const char* call) {
  // A zero time-out skips the spin and goes straight to WaitFor.
  return (timeout_ms != 0 && AnswerCameSoon(fd)) || WaitFor(fd, POLLIN, timeout_ms, call);
}

Endpoint ToEndpoint(const sockaddr_in& a) {
  // INET_ADDRSTRLEN holds any dotted IPv4 address with its terminator.
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return Endpoint{text, ntohs(a.sin_port)};
}

Endpoint NameOf(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // Only sockaddr_in is read; every socket this file makes or accepts is AF_INET.
  const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                     : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (r != 0) Fail(errno, peer ? "getpeername" : "getsockname");
  return ToEndpoint(a);
}

void SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  // Only O_NONBLOCK changes; the other status flags are kept. A failed F_GETFL throws too.
  if (flags < 0 || ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) != 0) {
    Fail(errno, "fcntl");
  }
}

class PosixConnection final : public Connection {
 public:
  explicit PosixConnection(Fd fd) : fd_(std::move(fd)) {}

  using Connection::Send;
  void Send(const void* data, size_t size, int timeout_ms) override {
    const auto* p = static_cast<const char*>(data);
    // Never blocking in send itself: the wait for room is poll's, under the time-out.
    const int flags = MSG_NOSIGNAL | (timeout_ms >= 0 ? MSG_DONTWAIT : 0);
    while (size > 0) {
      const ssize_t n = ::send(fd_.Get(), p, size, flags);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          // The time-out applies to each wait for room, not to the whole send: a slow peer taking
          // a little at a time can keep it going longer.
          if (!WaitFor(fd_.Get(), POLLOUT, timeout_ms, "send")) TimeOut("send");
          continue;
        }
        Fail(errno, "send");
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
  }

  size_t Receive(void* data, size_t size, int timeout_ms) override {
    // Returns before any wait, so a zero-size read never blocks or throws.
    if (size == 0) return 0;
    // A negative time-out skips this wait and blocks in recv. A result of 0 from recv below means
    // the peer closed its side.
    if (timeout_ms >= 0 && !WaitForData(fd_.Get(), timeout_ms, "recv")) TimeOut("recv");
    for (;;) {
      const ssize_t n = ::recv(fd_.Get(), data, size, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!WaitForData(fd_.Get(), timeout_ms, "recv")) TimeOut("recv");
        continue;
      }
      Fail(errno, "recv");
    }
  }

  // Unlike Receive, a time-out here is a false result, not an exception.
  bool WaitReadable(int timeout_ms) override { return WaitForData(fd_.Get(), timeout_ms, "select"); }
  Endpoint LocalAddress() const override { return NameOf(fd_.Get(), false); }
  Endpoint PeerAddress() const override { return NameOf(fd_.Get(), true); }

  void ShutdownSend() override {
    // ENOTCONN is passed over: with no connection there is no sending side left to close.
    if (::shutdown(fd_.Get(), SHUT_WR) != 0 && errno != ENOTCONN) Fail(errno, "shutdown");
  }

  void SetNoDelay(bool on) override {
    const int v = on ? 1 : 0;
    if (::setsockopt(fd_.Get(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) Fail(errno, "setsockopt");
  }

  void SetKeepAlive(int idle_s, int interval_s, int count) override {
    const int on = 1;
    // The options are set in order and the first that fails stops the rest; its errno is the one
    // thrown.
    if (::setsockopt(fd_.Get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(fd_.Get(), IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) != 0 ||
        ::setsockopt(fd_.Get(), IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) != 0 ||
        ::setsockopt(fd_.Get(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0) {
      Fail(errno, "setsockopt");
    }
  }

 private:
  Fd fd_;
};

class PosixListener final : public Listener {
 public:
  explicit PosixListener(Fd fd) : fd_(std::move(fd)) {}

  std::unique_ptr<Connection> Accept(int timeout_ms) override {
    // One deadline for all the retries, so connections lost before they are taken do not lengthen
    // the total wait.
    const Deadline deadline(timeout_ms);
    for (;;) {
      if (!WaitFor(fd_.Get(), POLLIN, deadline.Left(), "accept")) TimeOut("accept");
      const int fd = ::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return std::make_unique<PosixConnection>(Fd(fd));
      // A connection that went away before it was taken, or a signal: wait for the next one.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK || errno == EPROTO) {
        continue;
      }
      Fail(errno, "accept");
    }
  }

  Endpoint LocalAddress() const override { return NameOf(fd_.Get(), false); }

 private:
  Fd fd_;
};

class PosixNetwork final : public os::Network {
 public:
  std::unique_ptr<Connection> Connect(const std::string& host, int port, int timeout_ms) override {
    if (port < 0 || port > 65535) throw NetError(EINVAL, SystemErrorText(EINVAL), "connect");
    // The name lookup below is not bounded by it; only the waits for connect use what is left.
    const Deadline deadline(timeout_ms);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0) {
      // With EAI_SYSTEM the cause is in errno; any other code is getaddrinfo's own, not an errno
      // value.
      const int code = gai == EAI_SYSTEM ? errno : gai;
      throw NetError(code, gai == EAI_SYSTEM ? SystemErrorText(errno) : ::gai_strerror(gai), "getaddrinfo");
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    // Thrown only if the lookup yields no entry; otherwise each address that fails replaces it.
    int last_error = ECONNREFUSED;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      // Non-blocking so that the wait for connect can be bounded by poll.
      Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
      if (fd.Get() < 0) Fail(errno, "socket");
      int r = ::connect(fd.Get(), a->ai_addr, a->ai_addrlen);
      // EINTR counts as in progress: the connection attempt goes on and its result is read below.
      if (r != 0 && errno != EINPROGRESS && errno != EINTR) {
        last_error = errno;
        continue;
      }
      if (r != 0) {
        // A time-out throws at once; the remaining addresses are not tried.
        if (!WaitFor(fd.Get(), POLLOUT, deadline.Left(), "connect")) TimeOut("connect");
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR gives the outcome of the pending connect: zero on success, else its error code.
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) {
          last_error = err;
          continue;
        }
      }
      // Back to blocking: Send and Receive rely on poll and MSG_DONTWAIT for their time-outs.
      SetBlocking(fd.Get(), true);
      return std::make_unique<PosixConnection>(std::move(fd));
    }
    Fail(last_error, "connect");
  }

  std::unique_ptr<Listener> Listen(const std::string& address, int port, int backlog) override {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The address must be a numeric IPv4 address; names are not resolved here. The port cast above
    // is only used once this check passes.
    if (port < 0 || port > 65535 || ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
      throw NetError(EINVAL, SystemErrorText(EINVAL), "bind");
    }
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) Fail(errno, "socket");
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail(errno, "bind");
    if (::listen(fd.Get(), backlog) != 0) Fail(errno, "listen");
    return std::make_unique<PosixListener>(std::move(fd));
  }
};

}  // namespace

os::Network* Network() {
  // A function-local static: every caller shares one instance, made on the first call.
  static PosixNetwork network;
  return &network;
}

}  // namespace os::posix
