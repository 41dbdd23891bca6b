#include "tests/support/RawHttpServer.h"

#include <algorithm>
#include <cctype>

#include "os/net.h"
#include "os/os.h"

namespace vt::test {
namespace {

constexpr int kPollMs = 100;
constexpr size_t kMaxHead = 64 * 1024;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  const size_t b = s.find_last_not_of(" \t");
  // For example, "  x " gives "x", and a line of blanks gives an empty string.
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Reads more bytes into the buffer; false when the peer closed or the server stops.
bool More(os::Connection& c, std::string& buffer, const std::atomic<bool>& stop) {
  char piece[16384];
  while (!stop) {
    // The short wait lets an idle connection notice stop_ at least every kPollMs.
    if (!c.WaitReadable(kPollMs)) continue;
    const size_t n = c.Receive(piece, sizeof piece, 5000);
    if (n == 0) return false;
    buffer.append(piece, n);
    return true;
  }
  return false;
}

}  // namespace

std::string RawHttpRequest::Header(const std::string& name) const {
  const auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}

std::string HttpAnswer(int status, const std::string& text, const std::string& body,
                       const std::string& extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra_headers + "\r\n" + body;
}

RawHttpServer::RawHttpServer(Responder responder)
    : listener_(os::Current().Net().Listen("127.0.0.1", 0, 8)), responder_(std::move(responder)) {
  port_ = listener_->LocalAddress().port;
  thread_ = std::thread([this] { Run(); });
}

RawHttpServer::~RawHttpServer() {
  stop_ = true;
  thread_.join();
}

std::vector<RawHttpRequest> RawHttpServer::Requests() const {
  std::lock_guard lock(lock_);
  return requests_;
}

void RawHttpServer::Run() {
  std::vector<std::thread> served;
  while (!stop_) {
    std::unique_ptr<os::Connection> c;
    try {
      // Accept's time-out raises NetError, and the loop just goes back to check stop_.
      c = listener_->Accept(kPollMs);
    } catch (const os::NetError&) {
      continue;
    }
    // Connection ids count from 1 in the order of acceptance.
    const int id = ++connections_;
    served.emplace_back([this, id, conn = std::move(c)]() mutable {
      Serve(*conn, id);
      conn.reset();
      ++finished_;
    });
  }
  for (std::thread& t : served) t.join();
}

void RawHttpServer::Serve(os::Connection& c, int id) {
  std::string buffer;
  try {
    for (;;) {
      size_t head_end;
      // A head longer than kMaxHead bytes ends the connection instead of growing the buffer
      // further.
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHead || !More(c, buffer, stop_)) return;
      }
      RawHttpRequest request;
      request.connection = id;
      const std::string head = buffer.substr(0, head_end);
      // Bytes after the blank line stay in buffer; they are the body or the start of the next
      // request.
      buffer.erase(0, head_end + 4);
      size_t line_end = head.find("\r\n");
      const std::string first = head.substr(0, line_end);
      const size_t sp1 = first.find(' ');
      // rfind takes the last space, so "GET /a b HTTP/1.1" gives the target "/a b".
      const size_t sp2 = first.rfind(' ');
      request.method = first.substr(0, sp1);
      request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      request.version = first.substr(sp2 + 1);
      // Each later line with a colon becomes a header; lines without one are skipped, and a
      // repeated name keeps its last value.
      while (line_end != std::string::npos) {
        const size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) request.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
      }
      // The leading "0" makes a missing header read as 0 and "12" read as 012, which is 12.
      const size_t length = std::stoul("0" + request.Header("Content-Length"));
      while (buffer.size() < length) {
        if (!More(c, buffer, stop_)) return;
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard lock(lock_);
        // The request is recorded before the responder runs, so Requests shows it while the answer
        // is still being made.
        requests_.push_back(request);
      }
      const RawHttpAnswer answer = responder_(request);
      c.Send(answer.bytes.data(), answer.bytes.size());
      // After returning, the thread's lambda drops the connection and counts it in finished_.
      if (answer.close) return;
    }
  } catch (const std::exception&) {
    // the client went away, or sent what this server does not read
  }
}

}  // namespace vt::test
