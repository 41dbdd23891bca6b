// TCP sockets on Winsock 2. Every socket is non-blocking for its whole life: the waits for
// connect, send, receive and accept are select's, under the caller's time-out.
#include "os/windows/winsock.h"

#include <mstcpip.h>

#include <memory>
#include <string>

#include "os/deadline.h"
#include "os/net.h"
#include "os/status.h"

namespace os::windows {
namespace {

// Not in the mingw-w64 headers: the probe count of Windows 10 1703 and later.
constexpr int kTcpKeepCount = 16;

[[noreturn]] void Fail(int code, const char* call) { throw NetError(code, SystemErrorText(code), call); }
[[noreturn]] void FailLast(const char* call) { Fail(::WSAGetLastError(), call); }
[[noreturn]] void TimeOut(const char* call) {
  throw NetError(WSAETIMEDOUT, SystemErrorText(WSAETIMEDOUT), call, true);
}

struct SocketTraits {
  using Value = SOCKET;
  static Value Empty() { return INVALID_SOCKET; }
  static bool Valid(Value s) { return s != INVALID_SOCKET; }
  static void Close(Value s) { ::closesocket(s); }
};
using Socket = UniqueHandle<SocketTraits>;

enum class Wait { kRead, kWrite, kConnect };

// select for one event; false on time-out. A connect that fails shows in the except set.
bool WaitFor(SOCKET s, Wait what, int timeout_ms, const char* call) {
  fd_set read_set;
  fd_set write_set;
  fd_set except_set;
  FD_ZERO(&read_set);
  FD_ZERO(&write_set);
  FD_ZERO(&except_set);
  if (what == Wait::kRead) FD_SET(s, &read_set);
  if (what != Wait::kRead) FD_SET(s, &write_set);
  if (what == Wait::kConnect) FD_SET(s, &except_set);
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int r = ::select(0, &read_set, &write_set, &except_set, timeout_ms < 0 ? nullptr : &limit);
  if (r == SOCKET_ERROR) FailLast(call);
  return r > 0;
}

void SetNonBlocking(SOCKET s) {
  u_long on = 1;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) FailLast("ioctlsocket");
}

// A new TCP socket, non-blocking, whose handle programs started later do not inherit.
Socket NewSocket() {
  if (!WinsockStarted()) FailLast("WSAStartup");
  Socket s(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (s.Get() == INVALID_SOCKET) FailLast("socket");
  SetNonBlocking(s.Get());
  return s;
}

Endpoint NameOf(SOCKET s, bool peer) {
  sockaddr_in a{};
  int len = sizeof a;
  const int r = peer ? ::getpeername(s, reinterpret_cast<sockaddr*>(&a), &len)
                     : ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  if (r != 0) FailLast(peer ? "getpeername" : "getsockname");
  wchar_t text[INET_ADDRSTRLEN] = {};
  ::InetNtopW(AF_INET, &a.sin_addr, text, INET_ADDRSTRLEN);
  return Endpoint{Narrow(text), ntohs(a.sin_port)};
}

// Sizes beyond what one call takes go out (or come in) in several calls.
int ChunkOf(size_t size) { return size > 0x40000000u ? 0x40000000 : static_cast<int>(size); }

class WinConnection final : public Connection {
 public:
  explicit WinConnection(Socket s) : s_(std::move(s)) {}

  using Connection::Send;
  void Send(const void* data, size_t size, int timeout_ms) override {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const int n = ::send(s_.Get(), p, ChunkOf(size), 0);
      if (n == SOCKET_ERROR) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) FailLast("send");
        if (!WaitFor(s_.Get(), Wait::kWrite, timeout_ms, "send")) TimeOut("send");
        continue;
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
  }

  size_t Receive(void* data, size_t size, int timeout_ms) override {
    if (size == 0) return 0;
    for (;;) {
      const int n = ::recv(s_.Get(), static_cast<char*>(data), ChunkOf(size), 0);
      if (n != SOCKET_ERROR) return static_cast<size_t>(n);
      if (::WSAGetLastError() != WSAEWOULDBLOCK) FailLast("recv");
      if (!WaitFor(s_.Get(), Wait::kRead, timeout_ms, "recv")) TimeOut("recv");
    }
  }

  bool WaitReadable(int timeout_ms) override { return WaitFor(s_.Get(), Wait::kRead, timeout_ms, "select"); }
  Endpoint LocalAddress() const override { return NameOf(s_.Get(), false); }
  Endpoint PeerAddress() const override { return NameOf(s_.Get(), true); }

  void ShutdownSend() override {
    if (::shutdown(s_.Get(), SD_SEND) != 0 && ::WSAGetLastError() != WSAENOTCONN) FailLast("shutdown");
  }

  void SetNoDelay(bool on) override {
    const BOOL v = on ? TRUE : FALSE;
    if (::setsockopt(s_.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) != 0) {
      FailLast("setsockopt");
    }
  }

  // Idle time and interval for every Windows version; the probe count only where the system
  // lets it be set (Windows 10 1703 on), elsewhere the system's own count of 10 stays.
  void SetKeepAlive(int idle_s, int interval_s, int count) override {
    tcp_keepalive values{1, static_cast<ULONG>(idle_s) * 1000u, static_cast<ULONG>(interval_s) * 1000u};
    DWORD returned = 0;
    if (::WSAIoctl(s_.Get(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                   nullptr) != 0) {
      FailLast("WSAIoctl");
    }
    const DWORD probes = static_cast<DWORD>(count);
    if (::setsockopt(s_.Get(), IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char*>(&probes),
                     sizeof probes) != 0) {
      const int code = ::WSAGetLastError();
      if (code != WSAENOPROTOOPT && code != WSAEINVAL) Fail(code, "setsockopt");
    }
  }

 private:
  Socket s_;
};

class WinListener final : public Listener {
 public:
  explicit WinListener(Socket s) : s_(std::move(s)) {}

  std::unique_ptr<Connection> Accept(int timeout_ms) override {
    const Deadline deadline(timeout_ms);
    for (;;) {
      if (!WaitFor(s_.Get(), Wait::kRead, deadline.Left(), "accept")) TimeOut("accept");
      Socket accepted(::accept(s_.Get(), nullptr, nullptr));
      if (accepted.Get() != INVALID_SOCKET) {
        // Set on the accepted socket itself: Wine does not pass the listener's no-inherit flag on.
        SetNonBlocking(accepted.Get());
        ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted.Get()), HANDLE_FLAG_INHERIT, 0);
        return std::make_unique<WinConnection>(std::move(accepted));
      }
      // A connection that went away before it was taken: wait for the next one.
      const int code = ::WSAGetLastError();
      if (code != WSAEWOULDBLOCK && code != WSAECONNRESET) Fail(code, "accept");
    }
  }

  Endpoint LocalAddress() const override { return NameOf(s_.Get(), false); }

 private:
  Socket s_;
};

// The connect of a non-blocking socket, finished within the deadline: 0, or the error it ended
// with.
int ConnectWithin(SOCKET s, const sockaddr* address, int length, const Deadline& deadline) {
  if (::connect(s, address, length) == 0) return 0;
  const int code = ::WSAGetLastError();
  if (code != WSAEWOULDBLOCK) return code;
  if (!WaitFor(s, Wait::kConnect, deadline.Left(), "connect")) TimeOut("connect");
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) err = ::WSAGetLastError();
  return err;
}

class WinNetwork final : public os::Network {
 public:
  std::unique_ptr<Connection> Connect(const std::string& host, int port, int timeout_ms) override {
    if (port < 0 || port > 65535) Fail(WSAEINVAL, "connect");
    if (!WinsockStarted()) FailLast("WSAStartup");
    const Deadline deadline(timeout_ms);
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    const int gai = ::GetAddrInfoW(Wide(host).c_str(), std::to_wstring(port).c_str(), &hints, &found);
    if (gai != 0) Fail(gai, "getaddrinfo");
    std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> list(found, &::FreeAddrInfoW);
    int last_error = WSAECONNREFUSED;
    for (const ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
      Socket s = NewSocket();
      const int err = ConnectWithin(s.Get(), a->ai_addr, static_cast<int>(a->ai_addrlen), deadline);
      if (err == 0) return std::make_unique<WinConnection>(std::move(s));
      last_error = err;
    }
    Fail(last_error, "connect");
  }

  std::unique_ptr<Listener> Listen(const std::string& address, int port, int backlog) override {
    if (!WinsockStarted()) FailLast("WSAStartup");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    if (port < 0 || port > 65535 || ::InetPtonW(AF_INET, Wide(address).c_str(), &a.sin_addr) != 1) {
      Fail(WSAEINVAL, "bind");
    }
    Socket s = NewSocket();
    // No SO_REUSEADDR: on Windows it lets another socket take a port in use. Exclusive use
    // instead, so no other process can bind the port under this one.
    const BOOL on = TRUE;
    ::setsockopt(s.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (::bind(s.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) FailLast("bind");
    if (::listen(s.Get(), backlog) != 0) FailLast("listen");
    return std::make_unique<WinListener>(std::move(s));
  }
};

}  // namespace

bool WinsockStarted() {
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) ::WSASetLastError(started);
  return started == 0;
}

os::Network* Network() {
  static WinNetwork network;
  return &network;
}

}  // namespace os::windows
