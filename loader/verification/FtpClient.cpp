/*
 * A blocking FTP client over an abstract Network: one control connection carries commands and
 * replies, and each transfer opens its own data connection, passive or active, in StartData, then
 * reads the final reply in FinishData. Every socket wait goes through Bounded, which cuts the
 * per-call timeout down to what is left of an optional overall deadline set by SetDeadline.
 * ReadReply feeds received bytes to a ReplyParser until a whole reply comes out; a receive failure
 * or a closed connection drops the control connection, and commands then raise until Open runs
 * again. Callers run Open and Login before other commands.
 */
#include "loader/verification/FtpClient.h"

#include <algorithm>
#include <cctype>

namespace vt::ftp {
namespace {

// Longest wait for the answer to QUIT.
constexpr int kQuitWaitMs = 2000;

// Classed by the first digit: 150 is preliminary, 226 a completion.
bool Preliminary(const Reply& r) { return r.code / 100 == 1; }
bool Completion(const Reply& r) { return r.code / 100 == 2; }

// "host:port" selects another port than 21 (only a plain host name or IPv4 address).
void SplitHostPort(const std::string& text, std::string& host, int& port) {
  host = text;
  size_t colon = text.find(':');
  // With no colon, more than one colon, or nothing after the colon, host stays the whole text and
  // port is left as passed.
  if (colon == std::string::npos || colon != text.rfind(':') || colon + 1 >= text.size()) return;
  int value = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    // Stopping once the value passes 65535 keeps a long digit run from overflowing; such text is
    // kept whole as the host.
    if (!std::isdigit(static_cast<unsigned char>(text[i])) || value > 65535) return;
    value = value * 10 + (text[i] - '0');
  }
  // Port 0 is rejected the same way.
  if (value < 1 || value > 65535) return;
  host = text.substr(0, colon);
  port = value;
}

}  // namespace

PassiveAddress ParsePassiveReply(std::string_view text) {
  for (size_t start = 0; start < text.size(); ++start) {
    if (!std::isdigit(static_cast<unsigned char>(text[start]))) continue;
    if (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) continue;
    int numbers[6];
    size_t pos = start;
    int count = 0;
    for (; count < 6; ++count) {
      if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) break;
      int value = 0;
      size_t digits = 0;
      // At most four digits are read, so a longer number ends the try at the range or comma check.
      while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && digits < 4) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
      }
      if (value > 255) break;
      numbers[count] = value;
      if (count < 5) {
        if (pos >= text.size() || text[pos] != ',') break;
        ++pos;
      }
    }
    if (count == 6) {
      PassiveAddress a;
      a.host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) +
               "." + std::to_string(numbers[3]);
      a.port = numbers[4] * 256 + numbers[5];
      // Port 0 is not accepted; the scan goes on with later digits.
      if (a.port > 0) return a;
    }
  }
  throw EFtpProtocolError("Invalid passive mode reply: " + std::string(text.substr(0, 80)));
}

Client::Client(Network& network) : network_(network) {}

template <typename Operation>
auto Client::Bounded(Operation operation) -> decltype(operation(0)) {
  // An expired deadline raises before any socket call is made.
  CheckDeadline();
  int wait = timeout_ms_;
  if (deadline_) {
    // Rounded up, so 0.3 ms left waits 1 ms rather than 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    wait = static_cast<int>(std::min<long long>(left.count(), timeout_ms_));
  }
  try {
    return operation(wait);
  } catch (const ESocketError&) {
    // A wait cut by the deadline may end a moment before it, by the clock's grain.
    if (wait < timeout_ms_) CheckDeadline(std::chrono::milliseconds(100));
    throw;
  }
}

Client::~Client() {
  try {
    Close();
  } catch (...) {
  }
}

void Client::Open() {
  // Opening again first ends any current session.
  Close();
  std::string host;
  int port = port_;
  SplitHostPort(host_, host, port);
  if (host.empty()) throw ESocketError("No FTP server address given");
  control_ = Bounded([&](int wait) { return network_.Connect(host, port, wait); });
  // A new parser, so bytes left over from an earlier session are not read as replies.
  parser_ = ReplyParser();
  Reply greeting = ReadReply();
  while (Preliminary(greeting)) greeting = ReadReply();
  if (!Completion(greeting)) {
    // Dropped without QUIT, as no session was set up.
    control_.reset();
    throw EFTPServerError(greeting.code, greeting.text);
  }
}

void Client::Close() {
  if (!control_) return;
  // Moving it out leaves control_ empty even when QUIT fails.
  auto control = std::move(control_);
  // A goodbye is courtesy: it never holds the caller for long.
  const int wait_ms = std::min(timeout_ms_, kQuitWaitMs);
  try {
    control->SendAll("QUIT\r\n", wait_ms);
    char buffer[512];
    // The reply's content is ignored; this only gives the server a short time to answer.
    control->Receive(buffer, sizeof buffer, wait_ms);
  } catch (const rtl::Exception&) {
    // The session ends either way.
  }
}

Reply Client::ReadReply() {
  if (!control_) throw ESocketError("Not connected to the FTP server");
  char buffer[4096];
  while (true) {
    if (auto reply = parser_.Next()) return *reply;
    size_t n = 0;
    try {
      n = Bounded([&](int wait) { return control_->Receive(buffer, sizeof buffer, wait); });
    } catch (const ESocketError&) {
      control_.reset();  // the session is lost; nothing more is said on it
      throw;
    }
    // A receive of 0 bytes means the server closed the connection.
    if (n == 0) {
      control_.reset();
      throw ESocketError("Connection closed by the FTP server");
    }
    parser_.Feed(std::string_view(buffer, n));
  }
}

Reply Client::Command(const std::string& line) {
  if (!control_) throw ESocketError("Not connected to the FTP server");
  // A name holding a line break would smuggle a second command to the server.
  if (line.find_first_of("\r\n") != std::string::npos)
    throw EFtpProtocolError("Line break in an FTP command argument");
  Bounded([&](int wait) { control_->SendAll(line + "\r\n", wait); });
  return ReadReply();
}

Reply Client::Expect(const std::string& line, bool accept_intermediate) {
  Reply r = Command(line);
  // With accept_intermediate, a 3xx reply also counts as success.
  if (Completion(r) || (accept_intermediate && r.code / 100 == 3)) return r;
  throw EFTPServerError(r.code, r.text);
}

void Client::Login() {
  Reply r = Command("USER " + user_);
  // PASS is sent only when the server asks for it; a direct 2xx to USER logs in without it.
  if (r.code == 331 || r.code == 332) r = Command("PASS " + password_);
  if (!Completion(r)) throw EFTPServerError(r.code, r.text);
}

void Client::ChangeDirectory(const std::string& path) { Expect("CWD " + path); }

void Client::SetBinary() { Expect("TYPE I"); }

void Client::Delete(const std::string& name) { Expect("DELE " + name); }

std::unique_ptr<Connection> Client::StartData(const std::string& command) {
  std::unique_ptr<Connection> data;
  std::unique_ptr<Listener> listener;
  if (passive_) {
    Reply r = Expect("PASV");
    PassiveAddress a = ParsePassiveReply(r.text);
    // The address in the reply is not trusted: the data go to the host of the session.
    data = Bounded([&](int wait) { return network_.Connect(control_->PeerAddress(), a.port, wait); });
  } else {
    std::string local = control_->LocalAddress();
    // Active mode listens on the control connection's local address; PORT sends it as
    // h1,h2,h3,h4,p1,p2, so port 5001 is sent as 19,137.
    listener = network_.Listen(local);
    int port = listener->Port();
    std::string hostpart = local;
    for (char& c : hostpart)
      if (c == '.') c = ',';
    Expect("PORT " + hostpart + "," + std::to_string(port / 256) + "," + std::to_string(port % 256));
  }
  // The transfer command must get a 1xx before data flow; FinishData reads its final reply.
  Reply r = Command(command);
  if (!Preliminary(r)) throw EFTPServerError(r.code, r.text);
  if (!passive_) {
    data = Bounded([&](int wait) { return listener->Accept(wait); });
    // Only a connection from the server of the session is accepted as the data connection.
    if (data->PeerAddress() != control_->PeerAddress())
      throw ESocketError("FTP data connection from an unexpected address " + data->PeerAddress());
  }
  return data;
}

void Client::FinishData() {
  Reply r = ReadReply();
  if (!Completion(r)) throw EFTPServerError(r.code, r.text);
}

void Client::SetDeadline(int milliseconds_from_now) {
  // Kept only for the error message.
  deadline_ms_ = milliseconds_from_now;
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds_from_now);
}

void Client::CheckDeadline(std::chrono::milliseconds early) const {
  if (deadline_ && std::chrono::steady_clock::now() + early >= *deadline_)
    throw ESocketError("FTP session not finished within its time limit of " + std::to_string(deadline_ms_) + " ms");
}

void Client::ReceiveLines(const std::string& command, const LineSplitter::Visitor& visit) {
  auto data = StartData(command);
  LineSplitter lines(visit);
  size_t total = 0;
  char buffer[16384];
  // The loop ends when a receive returns 0, the end of the list.
  while (size_t n = Bounded([&](int wait) { return data->Receive(buffer, sizeof buffer, wait); })) {
    total += n;
    // The count is checked before the block is split, so an over-long list raises before its last
    // block reaches the visitor.
    if (total > kMaxListBytes) throw EFtpProtocolError("FTP directory list too long");
    lines.Feed(std::string_view(buffer, n));
  }
  lines.Finish();
  // The data connection is closed before the final reply is read.
  data.reset();
  FinishData();
}

void Client::NameList(const LineSplitter::Visitor& visit) { ReceiveLines("NLST", visit); }

void Client::LongList(const LineSplitter::Visitor& visit) { ReceiveLines("LIST", visit); }

uint64_t Client::Retrieve(const std::string& name, const Sink& sink) {
  auto data = StartData("RETR " + name);
  std::vector<char> buffer(kBufferSize);
  uint64_t total = 0;
  // Each block goes to the sink as it arrives; the result is the byte count.
  while (size_t n = Bounded([&](int wait) { return data->Receive(buffer.data(), buffer.size(), wait); })) {
    sink(buffer.data(), n);
    total += n;
  }
  data.reset();
  FinishData();
  return total;
}

uint64_t Client::Store(const std::string& name, const Source& source) {
  auto data = StartData("STOR " + name);
  std::vector<char> buffer(kBufferSize);
  uint64_t total = 0;
  // The source returns 0 at its end.
  while (size_t n = source(buffer.data(), buffer.size())) {
    Bounded([&](int wait) { data->SendAll(std::string_view(buffer.data(), n), wait); });
    total += n;
  }
  // Closing the data connection ends the upload for the server, which then sends its final reply.
  data.reset();
  FinishData();
  return total;
}

}  // namespace vt::ftp
