#pragma once
// A network that passes every call to another one and counts each connect, listen, accept,
// send, receive and wait on a FaultCountdown (os/fake/FakeOs.h); the operation it selects for an
// error fails as the system would report a reset or refused connection.
#include <memory>
#include <string>

#include "os/fake/FakeOs.h"
#include "os/net.h"

namespace os::fake {

class FaultyNetwork final : public Network {
 public:
  FaultyNetwork(Network& real, FaultCountdown& countdown) : real_(real), countdown_(countdown) {}

  std::unique_ptr<Connection> Connect(const std::string& host, int port, int timeout_ms) override;
  std::unique_ptr<Listener> Listen(const std::string& address, int port, int backlog) override;

 private:
  Network& real_;
  FaultCountdown& countdown_;
};

}  // namespace os::fake
