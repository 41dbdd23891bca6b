#include "tests/support/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {
namespace {

constexpr int kWaitMs = 10000;

bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

}  // namespace

ScriptedConnection::~ScriptedConnection() { Close(); }

void ScriptedConnection::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

bool ScriptedConnection::Send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

std::string ScriptedConnection::ReadLine() {
  while (true) {
    size_t eol = buffer_.find('\n');
    if (eol != std::string::npos) {
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (fd_ < 0 || !WaitReadable(fd_, kWaitMs)) return {};
    char chunk[4096];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return {};
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::string ScriptedConnection::ReadAll() {
  std::string all = std::move(buffer_);
  buffer_.clear();
  while (fd_ >= 0 && WaitReadable(fd_, kWaitMs)) {
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    all.append(chunk, static_cast<size_t>(n));
  }
  return all;
}

std::string ScriptedConnection::ReadHead() {
  std::string head;
  while (true) {
    std::string line = ReadLine();
    head += line + "\r\n";
    if (line.empty()) return head;
  }
}

ScriptedListener::ScriptedListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("cannot listen");
  port_ = ntohs(a.sin_port);
}

ScriptedListener::~ScriptedListener() {
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<ScriptedConnection> ScriptedListener::Accept() {
  if (!WaitReadable(fd_, kWaitMs)) return nullptr;
  int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return nullptr;
  return std::make_unique<ScriptedConnection>(c);
}

std::unique_ptr<ScriptedConnection> ConnectTo(const std::string& host, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  return std::make_unique<ScriptedConnection>(fd);
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
  thread_ = std::thread([this] {
    while (!stop_) {
      auto conn = listener_.Accept();
      if (stop_) break;
      if (!conn) continue;
      ++connections_;
      script_(*conn);
    }
  });
}

ScriptedServer::~ScriptedServer() {
  stop_ = true;
  ConnectTo("127.0.0.1", port());  // wakes the accept
  thread_.join();
}

}  // namespace testsupport
