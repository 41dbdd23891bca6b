#pragma once
// The reference peer's HTTP and HTTPS endpoints: every POST body is one data block, answered
// with the reply block as the response body (empty when the call has none), by a peer session
// like those of the TCP listener (same objects, scenario, faults and trace lines). A body that is
// not one whole block is answered with 400, one over 64 MiB with 413. Listens on 127.0.0.1 only.
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "peer/PeerServer.h"

namespace httplib {
class Server;
}

namespace vt::peer {

// Answers blocks that arrive without a connection of their own (one HTTP request each): one
// peer session, its objects kept from request to request, one block answered at a time.
class BlockAnswerer {
 public:
  // id: the session's number in the trace.
  BlockAnswerer(int id, const Scenario& scenario, Trace* trace);
  // The answer to a call block, header first; empty when the call has none. The "close" fault
  // gives the first half of the answer.
  std::string Answer(const IDataBlockPtr& call);

 private:
  std::mutex lock_;
  std::string answer_;
  PeerSession session_;
};

class HttpEndpoint {
 public:
  // Plain HTTP when cert_file is empty, else HTTPS with that certificate and its key (PEM files).
  // port 0: a free port. Raises std::runtime_error when it cannot listen.
  HttpEndpoint(BlockAnswerer& answerer, int port, const std::string& cert_file = "",
               const std::string& key_file = "");
  ~HttpEndpoint();
  HttpEndpoint(const HttpEndpoint&) = delete;
  HttpEndpoint& operator=(const HttpEndpoint&) = delete;

  int Port() const { return port_; }
  // Serves on a thread of its own until Stop (or destruction).
  void Start();
  void Stop();

 private:
  BlockAnswerer& answerer_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vt::peer
