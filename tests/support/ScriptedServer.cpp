/*
 * Wraps network connections for tests that play one side of a protocol by hand. ScriptedConnection
 * keeps its own read buffer, so lines, a head and the rest of the stream can be read in turn.
 * Network errors become false, empty or null results instead of exceptions. ScriptedServer accepts
 * on a ScriptedListener in a thread and runs the script on each connection, one at a time.
 */
#include "tests/support/ScriptedServer.h"

#include <utility>

#include "os/net.h"
#include "os/os.h"

namespace testsupport {
namespace {

constexpr int kWaitMs = 10000;

os::Network& Net() { return *os::Os::Default().network; }

}  // namespace

ScriptedConnection::ScriptedConnection(std::unique_ptr<os::Connection> connection)
    : connection_(std::move(connection)) {}

ScriptedConnection::~ScriptedConnection() { Close(); }

void ScriptedConnection::Close() { connection_.reset(); }

bool ScriptedConnection::Send(const std::string& bytes) {
  if (!connection_) return false;
  try {
    connection_->Send(bytes.data(), bytes.size());
    return true;
  } catch (const os::NetError&) {
    return false;
  }
}

// More bytes into the buffer: false when the peer closed, failed or sent nothing within 10 s.
bool ScriptedConnection::Fill(size_t chunk) {
  if (!connection_ || !connection_->WaitReadable(kWaitMs)) return false;
  std::string piece(chunk, '\0');
  try {
    const size_t n = connection_->Receive(piece.data(), piece.size(), kWaitMs);
    // Only the n bytes received are kept; an n of 0 means the peer closed.
    buffer_.append(piece, 0, n);
    return n > 0;
  } catch (const os::NetError&) {
    return false;
  }
}

std::string ScriptedConnection::ReadLine() {
  while (true) {
    size_t eol = buffer_.find('\n');
    if (eol != std::string::npos) {
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      // Both LF and CR LF endings are accepted. If the stream ends before a newline, the partial
      // text stays in buffer_ and an empty line comes back.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (!Fill(4096)) return {};
  }
}

std::string ScriptedConnection::ReadAll() {
  while (Fill(65536)) {
  }
  // Reads until the peer closes or stays silent for 10 s, then returns the buffer and leaves it
  // empty.
  return std::exchange(buffer_, std::string());
}

std::string ScriptedConnection::ReadHead() {
  std::string head;
  while (true) {
    std::string line = ReadLine();
    head += line + "\r\n";
    // The blank line that ends the head is kept as its last CR LF. A stream that ends early also
    // stops here, because ReadLine then gives an empty line.
    if (line.empty()) return head;
  }
}

ScriptedListener::ScriptedListener() : listener_(Net().Listen("127.0.0.1", 0, 16)) {
  port_ = listener_->LocalAddress().port;
}

ScriptedListener::~ScriptedListener() = default;

std::unique_ptr<ScriptedConnection> ScriptedListener::Accept() {
  try {
    return std::make_unique<ScriptedConnection>(listener_->Accept(kWaitMs));
  } catch (const os::NetError&) {
    return nullptr;
  }
}

std::unique_ptr<ScriptedConnection> ConnectTo(const std::string& host, int port) {
  try {
    return std::make_unique<ScriptedConnection>(Net().Connect(host, port, kWaitMs));
  } catch (const os::NetError&) {
    return nullptr;
  }
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
  thread_ = std::thread([this] {
    while (!stop_) {
      auto conn = listener_.Accept();
      // stop_ is checked again after Accept so the destructor's wake-up connection never reaches
      // the script.
      if (stop_) break;
      if (!conn) continue;
      ++connections_;
      script_(*conn);
    }
  });
}

ScriptedServer::~ScriptedServer() {
  // stop_ is set before the wake-up connect, so the thread sees it as soon as Accept returns.
  stop_ = true;
  ConnectTo("127.0.0.1", port());  // wakes the accept
  thread_.join();
}

}  // namespace testsupport
