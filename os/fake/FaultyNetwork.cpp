/*
 * Wraps another network so that each connect, listen, accept, send, receive and readiness wait
 * first counts one operation on a shared FaultCountdown and then passes to the real object.
 * Connections from Connect and Accept, and listeners from Listen, come back wrapped, so their
 * later calls count on the same countdown. Every wrapper holds the countdown by reference, so it
 * must outlive them.
 */
#include "os/fake/FaultyNetwork.h"


namespace os::fake {
namespace {

// Throws the failure of `call` when the countdown selects this operation for an error.
void Count(FaultCountdown& countdown, int code, const char* call) {
  // Next() runs on every call, so the count advances even when nothing fails; under
  // Fault::kWrongBytes the selected operation goes on. The throw comes before the real call, so a
  // failed operation never reaches the real network.
  if (countdown.Next() && countdown.Kind() == Fault::kError) throw NetError(code, SystemErrorText(code), call);
}

class FaultyConnection final : public Connection {
 public:
  FaultyConnection(std::unique_ptr<Connection> real, FaultCountdown& countdown)
      : real_(std::move(real)), countdown_(countdown) {}
  using Connection::Send;
  void Send(const void* data, size_t size, int timeout_ms) override {
    Count(countdown_, kErrorBrokenPipe, "send");
    real_->Send(data, size, timeout_ms);
  }
  size_t Receive(void* data, size_t size, int timeout_ms) override {
    Count(countdown_, kErrorConnectionReset, "recv");
    return real_->Receive(data, size, timeout_ms);
  }
  bool WaitReadable(int timeout_ms) override {
    Count(countdown_, kErrorConnectionReset, "poll");
    return real_->WaitReadable(timeout_ms);
  }
  // Address queries, shutdown and no-delay pass straight through and are not counted.
  Endpoint LocalAddress() const override { return real_->LocalAddress(); }
  Endpoint PeerAddress() const override { return real_->PeerAddress(); }
  void ShutdownSend() override { real_->ShutdownSend(); }
  void SetNoDelay(bool on) override { real_->SetNoDelay(on); }

 private:
  std::unique_ptr<Connection> real_;
  FaultCountdown& countdown_;
};

class FaultyListener final : public Listener {
 public:
  FaultyListener(std::unique_ptr<Listener> real, FaultCountdown& countdown)
      : real_(std::move(real)), countdown_(countdown) {}
  std::unique_ptr<Connection> Accept(int timeout_ms) override {
    Count(countdown_, ECONNABORTED, "accept");
    return std::make_unique<FaultyConnection>(real_->Accept(timeout_ms), countdown_);
  }
  Endpoint LocalAddress() const override { return real_->LocalAddress(); }

 private:
  std::unique_ptr<Listener> real_;
  FaultCountdown& countdown_;
};

}  // namespace

std::unique_ptr<Connection> FaultyNetwork::Connect(const std::string& host, int port, int timeout_ms) {
  Count(countdown_, kErrorConnectionRefused, "connect");
  return std::make_unique<FaultyConnection>(real_.Connect(host, port, timeout_ms), countdown_);
}

std::unique_ptr<Listener> FaultyNetwork::Listen(const std::string& address, int port, int backlog) {
  Count(countdown_, kErrorAddressInUse, "listen");
  return std::make_unique<FaultyListener>(real_.Listen(address, port, backlog), countdown_);
}

}  // namespace os::fake
