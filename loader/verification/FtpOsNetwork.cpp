// The FTP session's network on the os layer's sockets.
#include "loader/verification/FtpClient.h"
#include "os/net.h"
#include "os/os.h"

namespace vt::ftp {
namespace {

// Runs f and rethrows an os::NetError as ESocketError with the same message, so users of the
// Network interface meet only the FTP exception types; any other exception passes through
// unchanged.
template <typename F>
auto Guarded(F f) -> decltype(f()) {
  try {
    return f();
  } catch (const os::NetError& e) {
    throw ESocketError(e.what());
  }
}

class OsConnection : public Connection {
 public:
  explicit OsConnection(std::unique_ptr<os::Connection> c) : c_(std::move(c)) {}
  void SendAll(std::string_view bytes, int timeout_ms) override {
    Guarded([&] { c_->Send(bytes.data(), bytes.size(), timeout_ms); });
  }
  size_t Receive(char* buffer, size_t size, int timeout_ms) override {
    return Guarded([&] { return c_->Receive(buffer, size, timeout_ms); });
  }
  std::string LocalAddress() override { return Guarded([&] { return c_->LocalAddress().address; }); }
  std::string PeerAddress() override { return Guarded([&] { return c_->PeerAddress().address; }); }

 private:
  std::unique_ptr<os::Connection> c_;
};

class OsListener : public Listener {
 public:
  explicit OsListener(std::unique_ptr<os::Listener> l) : l_(std::move(l)) {}
  int Port() override { return Guarded([&] { return l_->LocalAddress().port; }); }
  std::unique_ptr<Connection> Accept(int timeout_ms) override {
    return Guarded([&] { return std::make_unique<OsConnection>(l_->Accept(timeout_ms)); });
  }

 private:
  std::unique_ptr<os::Listener> l_;
};

class OsFtpNetwork : public Network {
 public:
  std::unique_ptr<Connection> Connect(const std::string& host, int port, int timeout_ms) override {
    // The os connection is wrapped so every later call on it also goes through Guarded.
    return Guarded([&] { return std::make_unique<OsConnection>(os::Current().Net().Connect(host, port, timeout_ms)); });
  }
  std::unique_ptr<Listener> Listen(const std::string& local_address) override {
    // Port 0 lets the os layer choose the port, which Listener::Port() then reports to the
    // session.
    return Guarded([&] { return std::make_unique<OsListener>(os::Current().Net().Listen(local_address, 0, 1)); });
  }
};

}  // namespace

// A function-local static, built on the first call, shared by every caller; it holds no state, and
// each call reaches os::Current().Net() afresh.
Network& OsNetwork() {
  static OsFtpNetwork network;
  return network;
}

}  // namespace vt::ftp
