#pragma once
// The reference peer: an application server and a balancer service that speak the data-block
// protocol over TCP on 127.0.0.1, driven by a scenario, plain and, on a second listener, in the
// encrypted kind (each block's data after its first 4 bytes through the payload cipher). Each connection is served on its
// own thread with its own interpreter and objects; a connection that sends what cannot be read
// is answered with an ActionError block when the block itself was whole, and closed otherwise,
// while the others are served on.
//
// With a trace file, every event is appended as one line, fields separated by blanks:
//   connect C | create C name | names C member | invoke C member flags=F args=T:V|T:V... |
//   free C index | error C text | drop C reason | close C
// where C numbers the connections from 1, T is an argument's type word in hexadecimal and V its
// value (texts with \n, \r, \\ and | escaped).
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/transport/TSocketConnection.h"
#include "connection/transport/uvtSCONNECT.h"
#include "peer/Scenario.h"

namespace os {
class Listener;
}

namespace vt::peer {

constexpr const char* kBalancerGuid = "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}";

class Trace {
 public:
  explicit Trace(const std::string& path);
  void Line(const std::string& text);

 private:
  std::mutex lock_;
  std::ofstream out_;
};

namespace detail {
struct Session;
}

// One connection's side of the peer: its interpreter and objects. Answers go to the writer,
// whole blocks as they are built, enciphered when there is a cipher (which must outlive the
// session); received blocks are handed in deciphered.
class PeerSession {
 public:
  using Writer = std::function<void(const uint8_t* data, size_t size)>;
  PeerSession(int id, const Scenario& scenario, Trace* trace, Writer writer, IPayloadCipher* cipher = nullptr);
  ~PeerSession();
  PeerSession(const PeerSession&) = delete;
  PeerSession& operator=(const PeerSession&) = delete;

  // Carries out one received block. False when the connection must end now (half an answer was
  // sent, as the scenario asked); a block that cannot be carried out and cannot be answered
  // raises.
  bool Interpret(const IDataBlockPtr& block);
  void Log(const std::string& event, const std::string& text);

 private:
  std::unique_ptr<detail::Session> session_;
};

class PeerServer {
 public:
  // Listens on 127.0.0.1 and the port (0: a free port).
  PeerServer(Scenario scenario, int port, const std::string& trace_path = "");
  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  int Port() const { return port_; }
  // Adds a listener on 127.0.0.1 and the port (0: a free port) for the encrypted kind; returns
  // its port. Call before Start.
  int ListenEncrypted(int port, std::shared_ptr<IPayloadCipher> cipher);
  int EncryptedPort() const { return encrypted_port_; }
  const Scenario& GetScenario() const { return scenario_; }
  Trace* GetTrace() const { return trace_.get(); }
  // Serves until Stop; returns at once (serving runs on a thread of its own).
  void Start();
  void Stop();

 private:
  void AcceptLoop(os::Listener& listener, IPayloadCipher* cipher);

  Scenario scenario_;
  std::unique_ptr<os::Listener> listener_;
  int port_ = 0;
  std::unique_ptr<os::Listener> encrypted_listener_;
  int encrypted_port_ = 0;
  std::shared_ptr<IPayloadCipher> cipher_;
  std::unique_ptr<Trace> trace_;
  std::atomic<bool> stop_{false};
  std::atomic<int> active_{0};
  std::atomic<int> next_id_{0};  // connections of both listeners, numbered in one series
  std::thread acceptor_;
  std::thread encrypted_acceptor_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex workers_lock_;
  std::vector<Worker> workers_;
};

}  // namespace vt::peer
