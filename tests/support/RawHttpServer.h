#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests that need answers no real server gives: each
// request is handed to a responder that returns the raw bytes of the answer (status line,
// headers and body as they are to go on the wire). Connections are kept open between requests
// unless the responder asks to close; each is served on a thread of its own, and the responder
// may be called from several at once.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace os {
class Connection;
class Listener;
}

namespace vt::test {

struct RawHttpRequest {
  std::string method;
  std::string target;
  std::string version;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  int connection = 0;  // which connection it came on, counted from 1
  std::string Header(const std::string& name) const;
};

struct RawHttpAnswer {
  std::string bytes;
  bool close = false;  // close the connection after sending it
};

// "HTTP/1.1 <status> <text>" with a Content-Length and the extra header lines ("Name: value\r\n").
std::string HttpAnswer(int status, const std::string& text, const std::string& body,
                       const std::string& extra_headers = "");

class RawHttpServer {
 public:
  using Responder = std::function<RawHttpAnswer(const RawHttpRequest&)>;
  explicit RawHttpServer(Responder responder);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<RawHttpRequest> Requests() const;
  int Connections() const { return connections_; }
  // The connections served to their end (the client closed, or the answer asked to close).
  int Finished() const { return finished_; }

 private:
  void Run();
  void Serve(os::Connection& c, int id);

  std::unique_ptr<os::Listener> listener_;
  int port_ = 0;
  Responder responder_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> finished_{0};
  mutable std::mutex lock_;
  std::vector<RawHttpRequest> requests_;
  std::thread thread_;
};

}  // namespace vt::test
