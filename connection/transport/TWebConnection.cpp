#include "connection/transport/TWebConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "connection/uvtCertificado.h"

namespace vt {
namespace {

using Clock = std::chrono::steady_clock;

// The longest status text that the status query can hand back (a 4096-character buffer with its
// terminator); a longer one counts as no text, and the answer is then read as a good one.
constexpr size_t kMaxStatusText = 4095;

std::atomic<int32_t> g_connect_ms{60000};
std::atomic<int32_t> g_send_ms{60000};
std::atomic<int32_t> g_receive_ms{60000};

class CancelPrompt final : public IWebCredentialsPrompt {
 public:
  Result Ask(Request&) override { return Result::kCancelled; }
};

std::mutex g_prompt_lock;
std::shared_ptr<IWebCredentialsPrompt> g_prompt = std::make_shared<CancelPrompt>();

[[noreturn]] void InvalidPacket() { throw rtl::Exception("Invalid data packet"); }

int32_t LoadInt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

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

}  // namespace

InternetTimeouts GetInternetTimeouts() { return {g_connect_ms.load(), g_send_ms.load(), g_receive_ms.load()}; }

void SetInternetTimeouts(const InternetTimeouts& timeouts) {
  g_connect_ms = timeouts.connect_ms;
  g_send_ms = timeouts.send_ms;
  g_receive_ms = timeouts.receive_ms;
}

void SetWebCredentialsPrompt(std::shared_ptr<IWebCredentialsPrompt> prompt) {
  std::lock_guard lock(g_prompt_lock);
  g_prompt = prompt ? std::move(prompt) : std::make_shared<CancelPrompt>();
}

std::shared_ptr<IWebCredentialsPrompt> GetWebCredentialsPrompt() {
  std::lock_guard lock(g_prompt_lock);
  return g_prompt;
}

bool ParseStatusLine(std::string_view line, int32_t& status, std::string_view& text) {
  status = 0;
  text = {};
  if (line.substr(0, 5) != "HTTP/") return false;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() - sp < 4) return true;
  int32_t code = 0;
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return true;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > sp + 4 && line[sp + 4] != ' ') return true;  // more than three digits
  status = code;
  text = line.substr(std::min(line.size(), sp + 5));
  return true;
}

// ---- reply assembly ----

void TWebReply::Reset() {
  pending_ = 0;
  block_.reset();
  declared_ = 0;
  invalid_ = false;
}

bool TWebReply::Append(const uint8_t* bytes, size_t count) {
  if (invalid_) return false;
  if (!block_) {
    const size_t take = std::min(sizeof header_ - pending_, count);
    if (take > 0) std::memcpy(header_ + pending_, bytes, take);
    pending_ += take;
    bytes += take;
    count -= take;
    if (pending_ < sizeof header_) return true;
    const int32_t signature = LoadInt(header_);
    const int32_t kind = signature & 0xFF00;
    declared_ = LoadInt(header_ + 4);
    if ((kind != CallSignature && kind != ResultSignature) || declared_ < 0 || declared_ > kMaxBlockDataSize) {
      invalid_ = true;
      return false;
    }
    block_ = std::make_shared<TDataBlock>();
    block_->SetSignature(signature);
    pending_ = 0;
  }
  if (count == 0) return true;
  // More than the header declared can never make a valid block: stop taking bytes.
  const auto room = static_cast<size_t>(declared_ - block_->GetSize());
  if (count > room) {
    invalid_ = true;
    return false;
  }
  std::memcpy(block_->Extend(static_cast<int32_t>(count)), bytes, count);
  return true;
}

IDataBlockPtr TWebReply::Finish(bool wait_for_input) {
  if (invalid_ || pending_ > 0) InvalidPacket();
  if (!block_) {
    if (wait_for_input) InvalidPacket();
    return nullptr;
  }
  if (block_->GetSize() != declared_) InvalidPacket();
  return block_;
}

// ---- the library's handles and the exchange in hand ----

struct TWebConnection::Inet {
  CURL* connect = nullptr;  // kept from connect to disconnect: its connection is kept alive
  curl_slist* headers = nullptr;
  std::string connect_error;  // why the handle could not be made; the first request reports it
  std::string url;
  char error[CURL_ERROR_SIZE] = {};

  int32_t exchange = 0;  // number of the last exchange; 0 before the first
  bool received = false;  // its answer was taken
  long status = 0;
  std::string status_text;
  bool has_status_text = false;
  TWebReply reply;

  // The send and receive time-outs: no byte moved for that long.
  InternetTimeouts timeouts{};
  Clock::time_point last_progress;
  curl_off_t uploaded = 0;
  curl_off_t downloaded = 0;
  bool timed_out = false;

  ~Inet() { Close(); }

  void Close() {
    if (connect != nullptr) curl_easy_cleanup(connect);
    connect = nullptr;
    if (headers != nullptr) curl_slist_free_all(headers);
    headers = nullptr;
  }

  void StartAttempt() {
    status = 0;
    status_text.clear();
    has_status_text = false;
    reply.Reset();
    timeouts = GetInternetTimeouts();
    last_progress = Clock::now();
    uploaded = downloaded = 0;
    timed_out = false;
    error[0] = '\0';
  }

  // The answer is assembled only when it is not turned into a status failure anyway.
  bool StatusFails() const { return status >= 300 && has_status_text; }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self_ptr) {
    auto& self = *static_cast<Inet*>(self_ptr);
    const size_t n = size * count;
    // Header bytes are bytes in: the receive limit counts from them, not from the end of the
    // request, or a server that took longer than the limit to begin would be cut off as soon
    // as its status line came.
    self.last_progress = Clock::now();
    int32_t code;
    std::string_view text;
    if (!ParseStatusLine(std::string_view(data, n), code, text)) return n;
    // A new status line (after an interim answer or an authentication round): start again.
    self.reply.Reset();
    self.status = code;
    self.has_status_text = code != 0 && text.size() <= kMaxStatusText;
    self.status_text.assign(self.has_status_text ? text : std::string_view());
    return n;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self_ptr) {
    auto& self = *static_cast<Inet*>(self_ptr);
    const size_t n = size * count;
    if (self.StatusFails()) return n;
    // An invalid answer is abandoned here: the rest is not read, and the connection is dropped.
    return self.reply.Append(reinterpret_cast<const uint8_t*>(data), n) ? n : 0;
  }

  static int OnProgress(void* self_ptr, curl_off_t, curl_off_t downloaded_now, curl_off_t upload_total,
                        curl_off_t uploaded_now) {
    auto& self = *static_cast<Inet*>(self_ptr);
    const Clock::time_point now = Clock::now();
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(self.connect, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0 || uploaded_now != self.uploaded || downloaded_now != self.downloaded) {
      // Still connecting (the connect time-out applies), or bytes moved.
      self.uploaded = uploaded_now;
      self.downloaded = downloaded_now;
      self.last_progress = now;
      return 0;
    }
    // A server still working on its answer is waited for (the call's deadline bounds it); the
    // receive limit applies once the answer has begun.
    const bool sending = uploaded_now < upload_total;
    if (!sending && self.status == 0) return 0;
    const int32_t limit = sending ? self.timeouts.send_ms : self.timeouts.receive_ms;
    if (limit > 0 && now - self.last_progress > std::chrono::milliseconds(limit)) {
      self.timed_out = true;
      return 1;
    }
    return 0;
  }
};

class TWebConnection::Transport final : public ITransport {
 public:
  explicit Transport(TWebConnection& owner) : owner_(owner) {}
  bool GetConnected() const override { return owner_.InetGetConnected(); }
  void SetConnected(bool value) override { owner_.InetSetConnected(value); }
  IDataBlockPtr Receive(bool wait_for_input, int32_t context) override {
    return owner_.InetReceive(wait_for_input, context);
  }
  int32_t Send(const IDataBlockPtr& data) override { return owner_.InetSend(data); }

 private:
  TWebConnection& owner_;
};

// ---- connection ----

TWebConnection::TWebConnection() : inet_(std::make_unique<Inet>()) {
  FInterpreter = std::make_unique<TDataBlockInterpreter>(this, "Web");
  SetSupportCallbacks(false);
  FAgent = "DataSnap";
  SetURL(WebDefaultURL);
  FnTimeOutInternetMS = 60000;
  transport_ = std::make_shared<Transport>(*this);
}

TWebConnection::~TWebConnection() {
  try {
    SetConnected(false);
  } catch (...) {
    // A release that fails while the connection goes away has nobody left to tell.
  }
  // The base must find no transport left: this object is its transport.
  InternalClose();
  InetSetConnected(false);
  FInterpreter.reset();
}

TCustomDataBlockInterpreter* TWebConnection::GetInterpreter() {
  if (!FInterpreter) FInterpreter = std::make_unique<TDataBlockInterpreter>(this, "Web");
  return FInterpreter.get();
}

void TWebConnection::SetURL(const std::string& value) {
  SetConnected(false);
  if (value == FURL) return;
  if (value.empty()) {
    FURLScheme = WebSchemeNone;
    FURLPort = 0;
    FURLHost.clear();
    FURLSite.clear();
    FURL.clear();
    return;
  }
  GlobalInit();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) throw rtl::Exception("Out of memory");
  auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
    char* text = nullptr;
    const CURLUcode rc = curl_url_get(url.get(), which, &text, flags);
    if (rc == CURLUE_OK) out = text;
    curl_free(text);
    return rc;
  };
  std::string scheme, host, port, path, query;
  bool split = curl_url_set(url.get(), CURLUPART_URL, value.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
               part(CURLUPART_SCHEME, 0, scheme) == CURLUE_OK && part(CURLUPART_HOST, 0, host) == CURLUE_OK &&
               part(CURLUPART_PORT, CURLU_DEFAULT_PORT, port) == CURLUE_OK &&
               part(CURLUPART_PATH, 0, path) == CURLUE_OK;
  const bool http = scheme == "http";
  if (!split || (!http && scheme != "https") || host.empty()) {
    throw rtl::Exception(std::string("URL must be in the form \"") + WebDefaultURL + "\"");
  }
  if (part(CURLUPART_QUERY, 0, query) == CURLUE_OK) path += "?" + query;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  FURLScheme = http ? WebSchemeHTTP : WebSchemeHTTPS;
  FURLPort = std::atoi(port.c_str());
  FURLHost = host;
  FURLSite = path;
  FURL = value;
}

void TWebConnection::DoConnect() {
  if (FnTimeOutInternetMS != 0) {
    SetInternetTimeouts({FnTimeOutInternetMS, FnTimeOutInternetMS, FnTimeOutInternetMS});
  }
  TStreamedConnection::DoConnect();
}

std::shared_ptr<ITransport> TWebConnection::CreateTransport() {
  if (FURLHost.empty()) throw rtl::Exception("URL required");
  return transport_;
}

bool TWebConnection::InetGetConnected() const { return inet_->connect != nullptr; }

void TWebConnection::InetSetConnected(bool value) {
  Inet& s = *inet_;
  if (!value) {
    s.Close();
    return;
  }
  if (GetConnected()) return;
  s.Close();
  s.connect_error.clear();
  GlobalInit();
  // A failure here is not raised: the connection is left without a handle, and its first
  // request reports why.
  CURL* c = curl_easy_init();
  if (c == nullptr) {
    s.connect_error = "Cannot create the HTTP client";
    return;
  }
  s.connect = c;
  const bool ipv6 = FURLHost.find(':') != std::string::npos;
  std::string site = FURLSite.empty() ? "/" : FURLSite;
  if (site.front() != '/') site.insert(0, "/");
  s.url = std::string(FURLScheme == WebSchemeHTTPS ? "https" : "http") + "://" +
          (ipv6 ? "[" + FURLHost + "]" : FURLHost) + ":" + std::to_string(FURLPort) + site;
  // The body goes out as it is: no content type, no waiting for a "continue" answer.
  s.headers = curl_slist_append(s.headers, "Accept: application/octet-stream");
  s.headers = curl_slist_append(s.headers, "Content-Type:");
  s.headers = curl_slist_append(s.headers, "Expect:");
  if (s.headers == nullptr) {
    s.Close();
    s.connect_error = "Cannot create the HTTP client";
    return;
  }
  curl_easy_setopt(c, CURLOPT_URL, s.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, s.error);
  curl_easy_setopt(c, CURLOPT_USERAGENT, FAgent.c_str());
  // HTTP/1.1 as the status text is part of the answer's status line.
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, s.headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Inet::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Inet::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Inet::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &s);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, static_cast<long>(kKeepAliveIdleS));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, static_cast<long>(kKeepAliveIntervalS));
  if (!FProxy.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXY, FProxy.c_str());
    const std::string bypass = NoProxyList(FProxyByPass);
    curl_easy_setopt(c, CURLOPT_NOPROXY, bypass.c_str());  // the library keeps its own copy
  }
  if (!FUserName.empty()) {
    // Offered when the server asks, as its answer names the scheme.
    curl_easy_setopt(c, CURLOPT_USERNAME, FUserName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, FPassword.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }
  if (const std::string trust = PastaCertificadosConfiaveis(); !trust.empty()) {
    curl_easy_setopt(c, CURLOPT_CAPATH, trust.c_str());  // the library keeps its own copy
  }
}

int32_t TWebConnection::InetSend(const IDataBlockPtr& data) {
  Inet& s = *inet_;
  if (s.connect == nullptr) {
    throw rtl::Exception(s.connect_error.empty() ? "The handle is invalid" : s.connect_error);
  }
  CURL* c = s.connect;
  ++s.exchange;
  if (s.exchange <= 0) s.exchange = 1;
  s.received = false;
  const uint8_t* memory = data->GetMemory();
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, memory);
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data->GetSize()) + 8);
  for (;;) {
    s.StartAttempt();
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(s.timeouts.connect_ms, 0)));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(FnCallDeadlineMS, 0)));
    const CURLcode rc = curl_easy_perform(c);
    const bool reply_abandoned = rc == CURLE_WRITE_ERROR && !s.StatusFails();
    // A proxy may answer 407 and close without reading the body it refused: the connection
    // then fails, but the question stands.
    const bool asks_credentials = s.status == 401 || s.status == 407;
    if (rc != CURLE_OK && !reply_abandoned && !asks_credentials) {
      s.received = true;
      if (s.timed_out) throw rtl::Exception(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
      throw rtl::Exception(s.error[0] != '\0' ? s.error : curl_easy_strerror(rc));
    }
    if (!asks_credentials) return s.exchange;
    IWebCredentialsPrompt::Request request;
    request.proxy = s.status == 407;
    request.url = s.url;
    std::shared_ptr<IWebCredentialsPrompt> prompt = prompt_ ? prompt_ : GetWebCredentialsPrompt();
    switch (prompt->Ask(request)) {
      case IWebCredentialsPrompt::Result::kDone:
        return s.exchange;
      case IWebCredentialsPrompt::Result::kCancelled:
        s.received = true;
        throw rtl::EAbort("Operation aborted");
      case IWebCredentialsPrompt::Result::kRetry:
        if (request.proxy) {
          curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, request.user_name.c_str());
          curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, request.password.c_str());
          curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
        } else {
          curl_easy_setopt(c, CURLOPT_USERNAME, request.user_name.c_str());
          curl_easy_setopt(c, CURLOPT_PASSWORD, request.password.c_str());
          curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        }
        break;
    }
  }
}

IDataBlockPtr TWebConnection::InetReceive(bool wait_for_input, int32_t context) {
  Inet& s = *inet_;
  if (s.connect == nullptr || context != s.exchange || s.received) throw rtl::Exception("The handle is invalid");
  s.received = true;
  if (s.StatusFails()) throw rtl::Exception(s.status_text + " (" + std::to_string(s.status) + ")");
  IDataBlockPtr block = s.reply.Finish(wait_for_input);
  s.reply.Reset();
  return block;
}

}  // namespace vt
