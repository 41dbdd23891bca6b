#pragma once
// TCP sockets with time-outs: client connections (the data-block transport, the FTP control and
// passive data connections, the reachability probe), and listening sockets (the reference peer,
// FTP active-mode data connections). Sockets are close-on-exec, interrupted calls are retried,
// and writing to a connection the peer closed fails with an error instead of a signal.
//
// Failures raise NetError with the system's error code, its text and the failing call. A
// time-out is a NetError with TimedOut() true. Time-outs are milliseconds; a negative time-out
// waits without limit.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace os {

class NetError : public std::runtime_error {
 public:
  NetError(int code, std::string text, std::string call, bool timed_out = false)
      : std::runtime_error(text + " (" + std::to_string(code) + "), on API '" + call + "'"),
        code_(code), text_(std::move(text)), call_(std::move(call)), timed_out_(timed_out) {}
  int Code() const noexcept { return code_; }           // the system's error number
  const std::string& Text() const noexcept { return text_; }  // the system's text for it
  const std::string& Call() const noexcept { return call_; }  // "connect", "recv", ...
  bool TimedOut() const noexcept { return timed_out_; }

 private:
  int code_;
  std::string text_;
  std::string call_;
  bool timed_out_;
};

struct Endpoint {
  std::string address;  // numeric IPv4 ("127.0.0.1")
  int port = 0;
};

// One connected TCP stream. Closed when destroyed.
class Connection {
 public:
  virtual ~Connection() = default;
  // Sends every byte (partial writes are continued); NetError with TimedOut() when no byte could
  // go out for timeout_ms (a peer that stopped reading).
  virtual void Send(const void* data, size_t size, int timeout_ms) = 0;
  void Send(const void* data, size_t size) { Send(data, size, -1); }
  // Receives up to size bytes: the count read, 0 when the peer has closed. Waits at most
  // timeout_ms for the first byte (NetError with TimedOut() when none came).
  virtual size_t Receive(void* data, size_t size, int timeout_ms) = 0;
  // Waits until the connection is readable (data or the peer's close): false on time-out.
  virtual bool WaitReadable(int timeout_ms) = 0;
  virtual Endpoint LocalAddress() const = 0;
  virtual Endpoint PeerAddress() const = 0;
  // Ends sending (the peer reads end of stream) while receiving goes on.
  virtual void ShutdownSend() = 0;
  // Sends small writes at once instead of gathering them.
  virtual void SetNoDelay(bool on) = 0;
  // Probes an idle connection: after idle_s seconds without traffic, then every interval_s
  // seconds; count unanswered probes end it (reads then fail). A stream without the probes
  // (a test double) ignores it.
  virtual void SetKeepAlive(int idle_s, int interval_s, int count) {
    (void)idle_s, (void)interval_s, (void)count;
  }
};

// A listening socket. Closed when destroyed.
class Listener {
 public:
  virtual ~Listener() = default;
  // The next incoming connection; NetError with TimedOut() when none came within the time-out.
  virtual std::unique_ptr<Connection> Accept(int timeout_ms) = 0;
  // The address and port it listens on (the port chosen when 0 was asked for).
  virtual Endpoint LocalAddress() const = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  // Connects to host (numeric IPv4 or a name to resolve) and port within the time-out.
  virtual std::unique_ptr<Connection> Connect(const std::string& host, int port, int timeout_ms) = 0;
  // Listens on a numeric IPv4 address ("127.0.0.1", "0.0.0.0") and port (0: a free port).
  virtual std::unique_ptr<Listener> Listen(const std::string& address, int port, int backlog) = 0;
};

}  // namespace os
