// HTTP(S) exchanges on libcurl.
#include "os/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "os/certificates.h"

namespace os::http {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int32_t> g_connect_ms{60000};
std::atomic<int32_t> g_send_ms{60000};
std::atomic<int32_t> g_receive_ms{60000};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The proxy bypass list as the library takes it: entries separated by ';' or blanks become a
// comma-separated list; "*.name" matches like "name" (the name and everything below it).
// "<local>" has no counterpart and is left out.
std::string NoProxyList(const std::string& bypass) {
  std::string out;
  std::string entry;
  auto flush = [&] {
    if (entry.rfind("*.", 0) == 0) entry.erase(0, 2);
    if (!entry.empty() && entry != "<local>") {
      if (!out.empty()) out += ',';
      out += entry;
    }
    entry.clear();
  };
  for (const char c : bypass) {
    if (c == ';' || c == ',' || c == ' ' || c == '\t') {
      flush();
    } else {
      entry += c;
    }
  }
  flush();
  return out;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

}  // namespace

void SetProcessTimeouts(const Timeouts& timeouts) {
  g_connect_ms = timeouts.connect_ms;
  g_send_ms = timeouts.send_ms;
  g_receive_ms = timeouts.receive_ms;
}

Timeouts ProcessTimeouts() { return {g_connect_ms.load(), g_send_ms.load(), g_receive_ms.load()}; }

bool SplitUrl(std::string_view text, Url& url) {
  GlobalInit();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> split(curl_url(), curl_url_cleanup);
  if (!split) return false;
  auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
    char* value = nullptr;
    const CURLUcode rc = curl_url_get(split.get(), which, &value, flags);
    if (rc == CURLUE_OK) out = value;
    curl_free(value);
    return rc == CURLUE_OK;
  };
  const std::string whole(text);
  Url parts;
  std::string port, query;
  if (curl_url_set(split.get(), CURLUPART_URL, whole.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      !part(CURLUPART_SCHEME, 0, parts.scheme) || !part(CURLUPART_HOST, 0, parts.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, port) || !part(CURLUPART_PATH, 0, parts.path)) {
    return false;
  }
  if ((parts.scheme != "http" && parts.scheme != "https") || parts.host.empty()) return false;
  if (part(CURLUPART_QUERY, 0, query)) parts.path += "?" + query;
  std::string& host = parts.host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  parts.port = std::atoi(port.c_str());
  url = std::move(parts);
  return true;
}

struct Client::Impl {
  CURL* curl = nullptr;
  std::string init_error;
  // Credentials the user gave on a retry hold for the later exchanges of this client.
  std::optional<std::pair<std::string, std::string>> asked_server, asked_proxy;

  // The exchange in hand.
  Receiver* receiver = nullptr;
  Timeouts limits{};
  bool limit_from_answer = false;  // the receive limit counts once the answer has begun
  char error[CURL_ERROR_SIZE] = {};
  int32_t status = 0;
  bool refused = false;
  bool aborted = false;
  bool timed_out = false;
  Clock::time_point last_progress;
  curl_off_t uploaded = 0;
  curl_off_t downloaded = 0;

  Impl() {
    GlobalInit();
    curl = curl_easy_init();
    if (curl == nullptr) init_error = "Cannot create the HTTP client";
  }
  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self_ptr) {
    auto& self = *static_cast<Impl*>(self_ptr);
    const size_t n = size * count;
    // Header bytes are bytes in: the receive limit counts from them, not from the end of the
    // request, or a server that took longer than the limit to begin would be cut off as soon
    // as its status line came.
    self.last_progress = Clock::now();
    int32_t code;
    std::string_view text;
    if (!ParseStatusLine(std::string_view(data, n), code, text)) return n;
    self.status = code;
    self.receiver->OnStatus(code, text);
    return n;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self_ptr) {
    auto& self = *static_cast<Impl*>(self_ptr);
    const size_t n = size * count;
    if (self.receiver->OnBody(reinterpret_cast<const uint8_t*>(data), n)) return n;
    self.refused = true;
    return 0;  // the transfer stops here: the rest is not read, and the connection is dropped
  }

  static int OnProgress(void* self_ptr, curl_off_t, curl_off_t downloaded_now, curl_off_t upload_total,
                        curl_off_t uploaded_now) {
    auto& self = *static_cast<Impl*>(self_ptr);
    if (!self.receiver->Continue()) {
      self.aborted = true;
      return 1;
    }
    if (!self.limit_from_answer) return 0;
    const Clock::time_point now = Clock::now();
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(self.curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0 || uploaded_now != self.uploaded || downloaded_now != self.downloaded) {
      // Still connecting (the connect time-out applies), or bytes moved.
      self.uploaded = uploaded_now;
      self.downloaded = downloaded_now;
      self.last_progress = now;
      return 0;
    }
    // A server still working on its answer is waited for (the deadline bounds it); the receive
    // limit applies once the answer has begun.
    const bool sending = uploaded_now < upload_total;
    if (!sending && self.status == 0) return 0;
    const int32_t limit = sending ? self.limits.send_ms : self.limits.receive_ms;
    if (limit > 0 && now - self.last_progress > std::chrono::milliseconds(limit)) {
      self.timed_out = true;
      return 1;
    }
    return 0;
  }

  void StartAttempt() {
    status = 0;
    refused = aborted = timed_out = false;
    last_progress = Clock::now();
    uploaded = downloaded = 0;
    error[0] = '\0';
  }

  void SetCredentials(const Request& r) {
    const auto& server = asked_server ? *asked_server : std::make_pair(r.user, r.password);
    if (!server.first.empty()) {
      // Offered when the server asks, as its answer names the scheme.
      curl_easy_setopt(curl, CURLOPT_USERNAME, server.first.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, server.second.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }
    const auto& proxy = asked_proxy ? *asked_proxy : std::make_pair(r.proxy_user, r.proxy_password);
    if (!proxy.first.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.first.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.second.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }
  }

  // Sets every option of the request; the handle keeps its connections between requests.
  bool Prepare(const Request& r, Slist& headers) {
    CURL* c = curl;
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    // Only web addresses: a location must not reach other schemes the library knows.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // HTTP/1.1 as the status text is part of the answer's status line.
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
    if (!r.agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, r.agent.c_str());
    if (!r.accept.empty()) headers.reset(curl_slist_append(headers.release(), ("Accept: " + r.accept).c_str()));
    if (r.method == "POST") {
      // The body goes out as it is: no content type, no waiting for a "continue" answer.
      for (const char* h : {"Content-Type:", "Expect:"}) headers.reset(curl_slist_append(headers.release(), h));
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body_size));
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    if ((!r.accept.empty() || r.method == "POST") && !headers) return false;
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (r.keep_alive_idle_s > 0) {
      curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
      curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, static_cast<long>(r.keep_alive_idle_s));
      curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, static_cast<long>(r.keep_alive_interval_s));
    }
    if (r.proxy_mode == Proxy::kNone) {
      curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy from the environment either
    } else if (r.proxy_mode == Proxy::kNamed) {
      curl_easy_setopt(c, CURLOPT_PROXY, r.proxy.c_str());
      const std::string bypass = NoProxyList(r.proxy_bypass);
      curl_easy_setopt(c, CURLOPT_NOPROXY, bypass.c_str());  // the library keeps its own copy
    }
    SetCredentials(r);
    if (!r.verify_tls) {
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    } else if (const std::string trust = TrustedRootFolder(); !trust.empty()) {
      curl_easy_setopt(c, CURLOPT_CAPATH, trust.c_str());  // the library keeps its own copy
    }
    limits = r.timeouts.value_or(ProcessTimeouts());
    limit_from_answer = !r.receive_covers_wait;
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(limits.connect_ms, 0)));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(r.deadline_ms, 0)));
    if (r.receive_covers_wait && limits.receive_ms > 0) {
      // A server that stops sending (or never begins) ends the exchange after that time.
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((limits.receive_ms + 999) / 1000));
    }
    return true;
  }

  Outcome Failed(CURLcode rc) const {
    if (timed_out) return {Outcome::End::kFailed, status, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)};
    return {Outcome::End::kFailed, status, error[0] != '\0' ? error : curl_easy_strerror(rc)};
  }

  Outcome Perform(const Request& r, Receiver& answer) {
    if (curl == nullptr) return {Outcome::End::kFailed, 0, init_error};
    receiver = &answer;
    for (;;) {
      Slist headers;
      if (!Prepare(r, headers)) return {Outcome::End::kFailed, 0, "Cannot create the HTTP client"};
      StartAttempt();
      const CURLcode rc = curl_easy_perform(curl);
      // A proxy may answer 407 and close without reading the body it refused: the connection
      // then fails, but the question stands.
      const bool asks = (status == 401 || status == 407) && r.prompt;
      if (!asks) {
        if (rc == CURLE_OK) return {Outcome::End::kAnswered, status, {}};
        if (refused) return {Outcome::End::kAbandoned, status, {}};
        return Failed(rc);
      }
      const bool proxy = status == 407;
      std::string user, password;
      switch (r.prompt(proxy, user, password)) {
        case CredentialsAnswer::kDone:
          return {Outcome::End::kAnswered, status, {}};
        case CredentialsAnswer::kCancelled:
          return {Outcome::End::kCancelled, status, {}};
        case CredentialsAnswer::kRetry:
          (proxy ? asked_proxy : asked_server) = std::make_pair(std::move(user), std::move(password));
          break;
      }
    }
  }
};

Client::Client() : impl_(std::make_unique<Impl>()) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

bool Client::Ready() const { return impl_->curl != nullptr; }
const std::string& Client::Error() const { return impl_->init_error; }

Outcome Client::Perform(const Request& request, Receiver& receiver) { return impl_->Perform(request, receiver); }

}  // namespace os::http
