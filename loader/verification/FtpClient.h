#pragma once
// A plain FTP session client (RFC 959, no TLS): login, directory change, name and long lists,
// binary transfers in active or passive mode. Every command's reply code and text reach the
// caller: a negative reply raises EFTPServerError with the code; a network failure, a time-out
// or a server that does not speak FTP raises another exception.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loader/verification/FtpParsers.h"
#include "rtl/Exception.h"

namespace vt::ftp {

// A server's negative (4xx/5xx) or unexpected reply.
class EFTPServerError : public rtl::Exception {
 public:
  EFTPServerError(int code, std::string text) : rtl::Exception(std::move(text)), code_(code) {}
  int ReplyCode() const noexcept { return code_; }
  std::string ClassName() const override { return "EFTPServerError"; }

 private:
  int code_;
};

// Connection refused or lost, time-out, name not resolved.
class ESocketError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
  std::string ClassName() const override { return "ESocketError"; }
};

// What the session needs of the network. Every call is bounded by its time-out and raises
// ESocketError on failure.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void SendAll(std::string_view bytes, int timeout_ms) = 0;
  // Up to `size` bytes; 0 when the peer closed the connection.
  virtual size_t Receive(char* buffer, size_t size, int timeout_ms) = 0;
  // Numeric addresses of both ends ("127.0.0.1").
  virtual std::string LocalAddress() = 0;
  virtual std::string PeerAddress() = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;
  virtual int Port() = 0;
  virtual std::unique_ptr<Connection> Accept(int timeout_ms) = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  virtual std::unique_ptr<Connection> Connect(const std::string& host, int port, int timeout_ms) = 0;
  // Listens on an ephemeral port of the given local address.
  virtual std::unique_ptr<Listener> Listen(const std::string& local_address) = 0;
};

// The network of the os layer (os::Current().Net()).
Network& OsNetwork();

class Client {
 public:
  static constexpr size_t kBufferSize = 256 * 1024;
  static constexpr int kDefaultPort = 21;
  using Sink = std::function<void(const char* data, size_t size)>;
  // Fills the buffer and answers how many bytes it put there; 0 at the end.
  using Source = std::function<size_t(char* buffer, size_t size)>;

  explicit Client(Network& network);
  ~Client();  // ends the session (QUIT, bounded by the time-out) when one is open
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void SetPassive(bool passive) { passive_ = passive; }
  // Per socket operation.
  void SetTimeout(int milliseconds) { timeout_ms_ = milliseconds; }
  // For everything from now on (connect, replies, lists, transfers): no socket operation waits
  // past it, so a server that keeps sending (endless preliminary replies or data, one byte at a
  // time) cannot hold the session longer. The goodbye of Close() has its own short bound.
  void SetDeadline(int milliseconds_from_now);
  void SetAddress(std::string host, int port = kDefaultPort) {
    host_ = std::move(host);
    port_ = port;
  }
  void SetUser(std::string user) { user_ = std::move(user); }
  void SetPassword(std::string password) { password_ = std::move(password); }
  const std::string& Address() const { return host_; }

  // Connects and reads the greeting.
  void Open();
  void Login();
  void ChangeDirectory(const std::string& path);
  // The name list (NLST) or the long list (LIST) of the current directory, line by line as it
  // arrives (LineSplitter); a list longer than kMaxListBytes is refused.
  static constexpr size_t kMaxListBytes = 64 * 1024 * 1024;
  void NameList(const LineSplitter::Visitor& visit);
  void LongList(const LineSplitter::Visitor& visit);
  void SetBinary();
  // Receives the file whole; bytes go to the sink in pieces of at most kBufferSize.
  uint64_t Retrieve(const std::string& name, const Sink& sink);
  uint64_t Store(const std::string& name, const Source& source);
  void Delete(const std::string& name);
  void Close();
  bool Connected() const { return control_ != nullptr; }

 private:
  Reply ReadReply();
  Reply Command(const std::string& line);
  // A command whose reply must be 2xx (or 3xx when allowed), else EFTPServerError.
  Reply Expect(const std::string& line, bool accept_intermediate = false);
  std::unique_ptr<Connection> OpenData(const std::string& command, std::unique_ptr<Listener>& listener);
  std::unique_ptr<Connection> StartData(const std::string& command);
  void ReceiveLines(const std::string& command, const LineSplitter::Visitor& visit);
  // Runs a socket operation with the wait it is allowed: the time-out, cut to what is left
  // before the deadline. Once the deadline has passed, it and a time-out it caused raise
  // ESocketError naming the deadline.
  template <typename Operation>
  auto Bounded(Operation operation) -> decltype(operation(0));
  void CheckDeadline(std::chrono::milliseconds early = std::chrono::milliseconds(0)) const;
  void FinishData();

  Network& network_;
  std::unique_ptr<Connection> control_;
  ReplyParser parser_;
  bool passive_ = false;
  int timeout_ms_ = 60000;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  int deadline_ms_ = 0;
  std::string host_;
  int port_ = kDefaultPort;
  std::string user_;
  std::string password_;
};

// The host and port of a PASV reply text ("Entering Passive Mode (h1,h2,h3,h4,p1,p2)").
struct PassiveAddress {
  std::string host;
  int port = 0;
};
PassiveAddress ParsePassiveReply(std::string_view text);

}  // namespace vt::ftp
