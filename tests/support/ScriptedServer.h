#pragma once
// A TCP server on 127.0.0.1 whose every connection runs a test's script: for servers that
// misbehave on purpose (garbage replies, replies in pieces, a body cut short).
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace os {
class Connection;
class Listener;
}  // namespace os

namespace testsupport {

// The sockets are the real ones of the os layer (os::Os::Default()), whatever a test installed.
class ScriptedConnection {
 public:
  explicit ScriptedConnection(std::unique_ptr<os::Connection> connection);
  ~ScriptedConnection();
  ScriptedConnection(const ScriptedConnection&) = delete;
  ScriptedConnection& operator=(const ScriptedConnection&) = delete;
  // False when the peer is gone (the bytes could not all be sent).
  bool Send(const std::string& bytes);
  // One line without its CR LF; empty when the peer closed or nothing came within 10 s.
  std::string ReadLine();
  // Reads until the peer closes (at most 10 s); returns what came.
  std::string ReadAll();
  // Everything up to and including the first empty line (an HTTP request head).
  std::string ReadHead();
  void Close();

 private:
  bool Fill(size_t chunk);

  std::unique_ptr<os::Connection> connection_;
  std::string buffer_;
};

// A listening socket that accepts one connection (an FTP data connection in passive mode).
class ScriptedListener {
 public:
  ScriptedListener();
  ~ScriptedListener();
  int port() const { return port_; }
  std::unique_ptr<ScriptedConnection> Accept();  // null after 10 s without a peer

 private:
  std::unique_ptr<os::Listener> listener_;
  int port_ = 0;
};

// Connects to 127.0.0.1:port (an FTP data connection in active mode); null on failure.
std::unique_ptr<ScriptedConnection> ConnectTo(const std::string& host, int port);

class ScriptedServer {
 public:
  using Script = std::function<void(ScriptedConnection&)>;
  explicit ScriptedServer(Script script);
  ~ScriptedServer();
  int port() const { return listener_.port(); }
  int connections() const { return connections_; }

 private:
  ScriptedListener listener_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace testsupport
