#pragma once
// HTTP(S) exchanges on the platform's HTTP client, for the web transport, the web probe and the
// HTTP fetch: one request, its answer streamed to a receiver. The build picks the client
// (libcurl on POSIX, WinInet on Windows); texts of failures are the client's own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace os::http {

// Limits in milliseconds; 0 or less: none. Connect: the connection to the server (or proxy).
// Send: no byte of the request went out for that long. Receive: no byte of the answer came in
// for that long.
struct Timeouts {
  int32_t connect_ms = 0;
  int32_t send_ms = 0;
  int32_t receive_ms = 0;
};

// The limits of every exchange that brings none of its own, for the whole process (on Windows
// WinInet's process-wide options). 60000 each until set.
void SetProcessTimeouts(const Timeouts& timeouts);
Timeouts ProcessTimeouts();

// A URL split as the platform splits it: "http" or "https" (lower case), the host (without
// IPv6 brackets), the port (the scheme's default when none is named) and the path with its
// query ("" when none). False for a text that does not split, another scheme or no host.
struct Url {
  std::string scheme;
  std::string host;
  int32_t port = 0;
  std::string path;
};
bool SplitUrl(std::string_view text, Url& url);

// An answer's status line ("HTTP/1.1 404 Not Found" and its line end): false for any other
// header line. status is the three-digit code, 0 when there is none; text the rest of the line
// exactly as sent (after the one blank that follows the code), without the line end.
bool ParseStatusLine(std::string_view line, int32_t& status, std::string_view& text);

enum class Proxy {
  kSystem,  // the system's (POSIX: the environment's) proxy settings
  kNone,    // always direct
  kNamed,   // Request::proxy, except for the hosts of Request::proxy_bypass
};

// What the user answered when the server (401) or a proxy (407) asked for credentials.
enum class CredentialsAnswer { kDone, kRetry, kCancelled };
// Asks for credentials; on kRetry user and password hold the ones to send again with.
using CredentialsPrompt = std::function<CredentialsAnswer(bool proxy, std::string& user, std::string& password)>;

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // http:// or https:// only
  std::string accept;          // the Accept header; empty: the client's own
  const void* body = nullptr;  // sent as it is: no content type added
  size_t body_size = 0;
  std::string agent;  // the user agent; empty: the client's own
  Proxy proxy_mode = Proxy::kSystem;
  std::string proxy;         // "host:port"
  std::string proxy_bypass;  // hosts that go direct, separated by ';', ',' or blanks; "*.name" too
  // Offered when the server asks; the proxy ones when the proxy asks.
  std::string user, password;
  std::string proxy_user, proxy_password;
  bool verify_tls = true;  // false: any server certificate is accepted
  // None: ProcessTimeouts(). With receive_covers_wait the receive limit also bounds the wait for
  // the answer to begin; without it that wait is bounded by the deadline alone (POSIX; WinInet's
  // receive time-out always covers it).
  std::optional<Timeouts> timeouts;
  bool receive_covers_wait = true;
  int32_t deadline_ms = 0;  // the whole exchange; 0 or less: none
  // TCP keep-alive probes after that many seconds of silence, that far apart; 0: none (POSIX;
  // WinInet keeps its own).
  int32_t keep_alive_idle_s = 0;
  int32_t keep_alive_interval_s = 0;
  // Set: a 401 or 407 is put to the user and the request sent again on kRetry. The platform's
  // own dialog asks where there is one (Windows: InternetErrorDlg); elsewhere this prompt.
  CredentialsPrompt prompt;
};

// Takes the answer as it comes.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // A status line; a later one (after an interim answer or an authentication round) begins the
  // answer anew.
  virtual void OnStatus(int32_t status, std::string_view text) {
    (void)status;
    (void)text;
  }
  // A piece of the body; false abandons the answer (not read further, the connection dropped).
  virtual bool OnBody(const uint8_t* bytes, size_t count) = 0;
  // Asked now and then while the exchange runs, also from another thread of the client while a
  // call of the platform's client blocks (Windows); false aborts it.
  virtual bool Continue() { return true; }
};

struct Outcome {
  enum class End {
    kAnswered,   // the whole answer came (any status)
    kAbandoned,  // the receiver refused the body
    kCancelled,  // the user cancelled the credentials question
    kFailed,     // connection, time-out, TLS, abort: error holds the client's text
  };
  End end = End::kFailed;
  int32_t status = 0;  // the last status received; 0 when none
  std::string error;
};

// One client: the connection it made stays open for its next request to the same server
// (keep-alive), and what it learnt of credentials stays with it.
class Client {
 public:
  Client();
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // False when the platform's client could not be made; every Perform then fails with Error().
  bool Ready() const;
  const std::string& Error() const;

  Outcome Perform(const Request& request, Receiver& receiver);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace os::http
