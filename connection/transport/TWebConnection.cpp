#include "connection/transport/TWebConnection.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "os/http.h"

namespace vt {
namespace {

// The longest status text that the status query can hand back (a 4096-character buffer with its
// terminator); a longer one counts as no text, and the answer is then read as a good one.
constexpr size_t kMaxStatusText = 4095;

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

}  // namespace

InternetTimeouts GetInternetTimeouts() {
  const os::http::Timeouts t = os::http::ProcessTimeouts();
  return {t.connect_ms, t.send_ms, t.receive_ms};
}

void SetInternetTimeouts(const InternetTimeouts& timeouts) {
  os::http::SetProcessTimeouts({timeouts.connect_ms, timeouts.send_ms, timeouts.receive_ms});
}

void SetWebCredentialsPrompt(std::shared_ptr<IWebCredentialsPrompt> prompt) {
  std::lock_guard lock(g_prompt_lock);
  g_prompt = prompt ? std::move(prompt) : std::make_shared<CancelPrompt>();
}

std::shared_ptr<IWebCredentialsPrompt> GetWebCredentialsPrompt() {
  std::lock_guard lock(g_prompt_lock);
  return g_prompt;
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

// ---- the client and the exchange in hand ----

struct TWebConnection::Inet final : os::http::Receiver {
  std::unique_ptr<os::http::Client> client;  // kept from connect to disconnect: its connection is kept alive
  std::string connect_error;  // why the client could not be made; the first request reports it
  std::string url;

  int32_t exchange = 0;  // number of the last exchange; 0 before the first
  bool received = false;  // its answer was taken
  int32_t status = 0;
  std::string status_text;
  bool has_status_text = false;
  TWebReply reply;

  // The answer is assembled only when it is not turned into a status failure anyway.
  bool StatusFails() const { return status >= 300 && has_status_text; }

  void OnStatus(int32_t code, std::string_view text) override {
    // A new status line (after an interim answer or an authentication round): start again.
    reply.Reset();
    status = code;
    has_status_text = code != 0 && text.size() <= kMaxStatusText;
    status_text.assign(has_status_text ? text : std::string_view());
  }

  bool OnBody(const uint8_t* bytes, size_t count) override {
    if (StatusFails()) return true;
    // An invalid answer is abandoned here: the rest is not read, and the connection is dropped.
    return reply.Append(bytes, count);
  }

  void StartAttempt() {
    status = 0;
    status_text.clear();
    has_status_text = false;
    reply.Reset();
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
  os::http::Url url;
  if (!os::http::SplitUrl(value, url)) {
    throw rtl::Exception(std::string("URL must be in the form \"") + WebDefaultURL + "\"");
  }
  FURLScheme = url.scheme == "http" ? WebSchemeHTTP : WebSchemeHTTPS;
  FURLPort = url.port;
  FURLHost = url.host;
  FURLSite = url.path;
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

bool TWebConnection::InetGetConnected() const { return inet_->client != nullptr; }

void TWebConnection::InetSetConnected(bool value) {
  Inet& s = *inet_;
  if (!value) {
    s.client.reset();
    return;
  }
  if (GetConnected()) return;
  s.connect_error.clear();
  // A failure here is not raised: the connection is left without a client, and its first
  // request reports why.
  s.client = std::make_unique<os::http::Client>();
  if (!s.client->Ready()) {
    s.connect_error = s.client->Error();
    s.client.reset();
    return;
  }
  const bool ipv6 = FURLHost.find(':') != std::string::npos;
  std::string site = FURLSite.empty() ? "/" : FURLSite;
  if (site.front() != '/') site.insert(0, "/");
  s.url = std::string(FURLScheme == WebSchemeHTTPS ? "https" : "http") + "://" +
          (ipv6 ? "[" + FURLHost + "]" : FURLHost) + ":" + std::to_string(FURLPort) + site;
}

int32_t TWebConnection::InetSend(const IDataBlockPtr& data) {
  Inet& s = *inet_;
  if (s.client == nullptr) {
    throw rtl::Exception(s.connect_error.empty() ? "The handle is invalid" : s.connect_error);
  }
  ++s.exchange;
  if (s.exchange <= 0) s.exchange = 1;
  s.received = false;
  os::http::Request request;
  request.method = "POST";
  request.url = s.url;
  request.accept = "application/octet-stream";
  request.body = data->GetMemory();
  request.body_size = static_cast<size_t>(data->GetSize()) + 8;
  request.agent = FAgent;
  if (!FProxy.empty()) {
    request.proxy_mode = os::http::Proxy::kNamed;
    request.proxy = FProxy;
    request.proxy_bypass = FProxyByPass;
  }
  request.user = FUserName;
  request.password = FPassword;
  // The process-wide limits; the wait for the answer to begin is bounded by the deadline alone.
  request.receive_covers_wait = false;
  request.deadline_ms = FnCallDeadlineMS;
  request.keep_alive_idle_s = kKeepAliveIdleS;
  request.keep_alive_interval_s = kKeepAliveIntervalS;
  std::shared_ptr<IWebCredentialsPrompt> prompt = prompt_ ? prompt_ : GetWebCredentialsPrompt();
  request.prompt = [&](bool proxy, std::string& user, std::string& password) {
    IWebCredentialsPrompt::Request question;
    question.proxy = proxy;
    question.url = s.url;
    const IWebCredentialsPrompt::Result answer = prompt->Ask(question);
    user = std::move(question.user_name);
    password = std::move(question.password);
    switch (answer) {
      case IWebCredentialsPrompt::Result::kRetry:
        return os::http::CredentialsAnswer::kRetry;
      case IWebCredentialsPrompt::Result::kCancelled:
        return os::http::CredentialsAnswer::kCancelled;
      case IWebCredentialsPrompt::Result::kDone:
        break;
    }
    return os::http::CredentialsAnswer::kDone;
  };
  s.StartAttempt();
  const os::http::Outcome outcome = s.client->Perform(request, s);
  switch (outcome.end) {
    case os::http::Outcome::End::kAnswered:
    case os::http::Outcome::End::kAbandoned:
      return s.exchange;
    case os::http::Outcome::End::kCancelled:
      s.received = true;
      throw rtl::EAbort("Operation aborted");
    case os::http::Outcome::End::kFailed:
      break;
  }
  s.received = true;
  throw rtl::Exception(outcome.error);
}

IDataBlockPtr TWebConnection::InetReceive(bool wait_for_input, int32_t context) {
  Inet& s = *inet_;
  if (s.client == nullptr || context != s.exchange || s.received) throw rtl::Exception("The handle is invalid");
  s.received = true;
  if (s.StatusFails()) throw rtl::Exception(s.status_text + " (" + std::to_string(s.status) + ")");
  IDataBlockPtr block = s.reply.Finish(wait_for_input);
  s.reply.Reset();
  return block;
}

}  // namespace vt
