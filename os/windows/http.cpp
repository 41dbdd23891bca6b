// HTTP(S) exchanges on WinInet: TLS, proxy and the credentials dialog are the platform's.
#include "os/http.h"

#include "os/windows/win.h"
// After win.h: WinInet needs the Windows types.
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace os::windows {
namespace {

std::atomic<HWND> g_dialog_owner{nullptr};

}  // namespace

void SetDialogOwner(HWND window) { g_dialog_owner = window; }

void ForgetDialogOwner(HWND window) { g_dialog_owner.compare_exchange_strong(window, nullptr); }

HWND DialogOwner() {
  const HWND owner = g_dialog_owner;
  return owner != nullptr && ::IsWindowVisible(owner) ? owner : ::GetDesktopWindow();
}

}  // namespace os::windows

namespace os::http {
namespace {

using windows::Narrow;
using windows::Wide;

std::atomic<int32_t> g_connect_ms{60000};
std::atomic<int32_t> g_send_ms{60000};
std::atomic<int32_t> g_receive_ms{60000};

// A WinInet handle (internet, connect or request).
struct InetHandleTraits {
  using Value = HINTERNET;
  static Value Empty() { return nullptr; }
  static bool Valid(Value h) { return h != nullptr; }
  static void Close(Value h) { ::InternetCloseHandle(h); }
};
using InetHandle = windows::UniqueHandle<InetHandleTraits>;

// wininet.dll's text for one of its codes: its own message table, language 0, at most 256
// characters, trailing CR and LF removed; empty when the module holds none.
std::string InetErrorText(DWORD code) {
  wchar_t text[256];
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, ::GetModuleHandleW(L"wininet.dll"),
                       code, 0, text, static_cast<DWORD>(std::size(text)), nullptr);
  std::wstring_view message(text, n);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) message.remove_suffix(1);
  return Narrow(message);
}

Outcome Failure(DWORD code, int32_t status = 0) { return {Outcome::End::kFailed, status, InetErrorText(code)}; }

bool SetDword(HINTERNET handle, DWORD option, DWORD value) {
  return ::InternetSetOptionW(handle, option, &value, sizeof value) != FALSE;
}

// The deadline of one exchange; the time the user spends in a dialog does not count.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(int32_t ms) : set_(ms > 0), until_(Clock::now() + std::chrono::milliseconds(ms)) {}
  bool Set() const { return set_; }
  void Pause() { paused_at_ = Clock::now(); }
  void Resume() { until_ += Clock::now() - paused_at_; }
  // Milliseconds left, 0 once it has passed.
  DWORD Remaining() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until_ - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(left);
  }

 private:
  bool set_;
  Clock::time_point until_;
  Clock::time_point paused_at_;
};

// A WinInet call that waits for the network, with what it reports: its result, its error and
// the number it gives back (the bytes available).
using Wait = std::function<BOOL(DWORD& value)>;
struct WaitResult {
  BOOL ok = FALSE;
  DWORD error = ERROR_SUCCESS;
  DWORD value = 0;
};

// What a wait and the thread that runs it share; the caller may leave before the wait ends.
struct WaitState {
  std::mutex lock;
  std::condition_variable changed;
  Wait wait;
  std::optional<WaitResult> result;
  bool quit = false;
  bool ended = false;  // the thread has left every WinInet call for good
};

// The threads of waits that their callers left: Windows ends such a wait when its request is
// closed; Wine only when its connection ends. At exit they are given a bounded while to leave
// WinInet before the process tears it down. An ended one is joined at the next hand-over. The
// register itself is never destroyed, so a thread that outlasts the bound still finds it.
class LeftWaits {
 public:
  static LeftWaits& Instance() {
    static LeftWaits* const waits = new LeftWaits;
    return *waits;
  }
  // Made with the first client, so that the stop runs after the stops of the client's users
  // that are registered later (the web probes) have left their waits here.
  static void RegisterStopAtExit() { static const StopAtExit stop; }

  void HandOver(std::thread thread, std::shared_ptr<WaitState> state) {
    std::lock_guard lock(lock_);
    JoinEnded();
    left_.push_back({std::move(thread), std::move(state)});
  }

 private:
  struct Left {
    std::thread thread;
    std::shared_ptr<WaitState> state;
  };
  struct StopAtExit {
    ~StopAtExit() { Instance().JoinWithin(std::chrono::seconds(5)); }
  };

  static bool Ended(const Left& left) {
    std::lock_guard lock(left.state->lock);
    return left.state->ended;
  }
  // With the lock held.
  void JoinEnded() {
    left_.remove_if([](Left& left) {
      if (!Ended(left)) return false;
      left.thread.join();
      return true;
    });
  }
  void JoinWithin(std::chrono::seconds bound) {
    std::lock_guard lock(lock_);
    const auto until = std::chrono::steady_clock::now() + bound;
    for (Left& left : left_) {
      std::unique_lock state(left.state->lock);
      left.state->changed.wait_until(state, until, [&] { return left.state->ended; });
    }
    JoinEnded();
    // A thread WinInet did not let go within the bound is left to the process's end.
    for (Left& left : left_) left.thread.detach();
    left_.clear();
  }

  std::mutex lock_;
  std::list<Left> left_;
};

// Runs an exchange's waits for the network on a thread of its own, so that the deadline holds
// whatever the server sends (a server that drips a byte now and then never lets a receive
// time-out end a wait), and a receiver that calls the exchange off is heard while a wait
// blocks. The caller that leaves a wait closes the request, which ends the wait on Windows;
// where it does not (Wine), the thread goes to LeftWaits. A wait holds only what it shares with
// this thread.
class Waiter {
 public:
  Waiter() : state_(std::make_shared<WaitState>()), thread_([state = state_] { Serve(*state); }) {}
  ~Waiter() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(state_->lock);
      state_->quit = true;
    }
    state_->changed.notify_all();
    thread_.join();
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  void Start(Wait wait) {
    std::lock_guard lock(state_->lock);
    state_->wait = std::move(wait);
    state_->result.reset();
    state_->changed.notify_all();
  }
  // The started wait's result, or nothing while it goes on after `ms`.
  std::optional<WaitResult> WaitFor(DWORD ms) {
    std::unique_lock lock(state_->lock);
    state_->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state_->result.has_value(); });
    return state_->result;
  }
  // The started wait is left to end on its own; the waiter takes no other.
  void Leave() {
    {
      std::lock_guard lock(state_->lock);
      state_->quit = true;
    }
    LeftWaits::Instance().HandOver(std::move(thread_), state_);
  }

 private:
  static void Serve(WaitState& state) {
    std::unique_lock lock(state.lock);
    for (;;) {
      state.changed.wait(lock, [&] { return state.quit || state.wait; });
      if (state.quit) break;
      Wait wait = std::exchange(state.wait, nullptr);
      lock.unlock();
      WaitResult result;
      result.ok = wait(result.value);
      result.error = ::GetLastError();
      wait = nullptr;
      lock.lock();
      state.result = result;
      state.changed.notify_all();
    }
    state.ended = true;
    state.changed.notify_all();
  }

  std::shared_ptr<WaitState> state_;
  std::thread thread_;
};

// One exchange's request and its deadline: every wait for the network goes through Await.
struct Exchange {
  Exchange(InetHandle opened, int32_t deadline_ms, Receiver& called_off_by)
      : request(std::move(opened)), deadline(deadline_ms), receiver(called_off_by) {
    if (deadline.Set()) waiter.emplace();
  }

  // The wait's result; ERROR_INTERNET_TIMEOUT when the deadline passes first, and
  // ERROR_INTERNET_OPERATION_CANCELLED when the receiver calls the exchange off meanwhile: the
  // request is then closed.
  WaitResult Await(Wait wait) {
    if (!deadline.Set()) {
      WaitResult result;
      result.ok = wait(result.value);
      result.error = ::GetLastError();
      return result;
    }
    // A wait after one was left meets the request closed: it ends as that one did.
    if (!waiter) return {FALSE, left_with_, 0};
    waiter->Start(std::move(wait));
    for (;;) {
      const DWORD left = deadline.Remaining();
      if (left == 0) return Abandon(ERROR_INTERNET_TIMEOUT);
      if (std::optional<WaitResult> result = waiter->WaitFor(std::min(left, kLook))) return *result;
      if (!receiver.Continue()) return Abandon(ERROR_INTERNET_OPERATION_CANCELLED);
    }
  }

  InetHandle request;
  Deadline deadline;
  Receiver& receiver;
  std::optional<Waiter> waiter;  // with a deadline only

 private:
  // How often the receiver is asked whether the exchange goes on while a wait blocks.
  static constexpr DWORD kLook = 100;
  DWORD left_with_ = ERROR_SUCCESS;

  WaitResult Abandon(DWORD error) {
    left_with_ = error;
    waiter->Leave();
    waiter.reset();
    request.Reset();
    return {FALSE, error, 0};
  }
};

}  // namespace

void SetProcessTimeouts(const Timeouts& timeouts) {
  g_connect_ms = timeouts.connect_ms;
  g_send_ms = timeouts.send_ms;
  g_receive_ms = timeouts.receive_ms;
  // Their results are not examined: the values above still reach every request.
  SetDword(nullptr, INTERNET_OPTION_CONNECT_TIMEOUT, static_cast<DWORD>(timeouts.connect_ms));
  SetDword(nullptr, INTERNET_OPTION_SEND_TIMEOUT, static_cast<DWORD>(timeouts.send_ms));
  SetDword(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(timeouts.receive_ms));
}

Timeouts ProcessTimeouts() { return {g_connect_ms.load(), g_send_ms.load(), g_receive_ms.load()}; }

// True when the port written in the URL (if any) is the one the platform read: InternetCrackUrlW
// keeps the low 16 bits of a larger number.
bool PortIsWhole(std::string_view text, INTERNET_PORT port) {
  const std::size_t start = text.find("://");
  if (start == std::string_view::npos) return true;
  std::string_view authority = text.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  authority = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) return true;
  const std::string_view digits = authority.substr(colon + 1);
  if (digits.empty()) return true;
  if (digits.size() > 5) return false;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value == port;
}

bool SplitUrl(std::string_view text, Url& url) {
  const std::wstring whole = Wide(text);
  if (whole.empty()) return false;
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  if (!::InternetCrackUrlW(whole.c_str(), static_cast<DWORD>(whole.size()), 0, &parts)) return false;
  if ((parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) || parts.dwHostNameLength == 0)
    return false;
  auto piece = [](const wchar_t* p, DWORD n) { return p == nullptr ? std::string() : Narrow(std::wstring_view(p, n)); };
  Url split;
  split.scheme = parts.nScheme == INTERNET_SCHEME_HTTP ? "http" : "https";
  split.host = piece(parts.lpszHostName, parts.dwHostNameLength);
  if (split.host.size() > 2 && split.host.front() == '[' && split.host.back() == ']')
    split.host = split.host.substr(1, split.host.size() - 2);
  // The platform takes any digits for the port; the core's contract is a port that exists.
  if (!PortIsWhole(text, parts.nPort)) return false;
  split.port = parts.nPort;
  split.path = piece(parts.lpszUrlPath, parts.dwUrlPathLength) + piece(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  url = std::move(split);
  return true;
}

struct Client::Impl {
  // The internet and connect handles stay open between requests that share their settings.
  using RootKey = std::tuple<std::string, Proxy, std::string, std::string>;
  using ConnectKey = std::tuple<std::string, int32_t, std::string, std::string>;
  InetHandle root;
  RootKey root_key;
  InetHandle connect;
  ConnectKey connect_key;
  std::string no_error;

  // The internet and connect handles for the request; a failure as its outcome.
  std::optional<Outcome> Open(const Request& r, const Url& url) {
    RootKey rk{r.agent, r.proxy_mode, r.proxy, r.proxy_bypass};
    if (!root || rk != root_key) {
      connect.Reset();
      const DWORD access = r.proxy_mode == Proxy::kNamed  ? INTERNET_OPEN_TYPE_PROXY
                           : r.proxy_mode == Proxy::kNone ? INTERNET_OPEN_TYPE_DIRECT
                                                          : INTERNET_OPEN_TYPE_PRECONFIG;
      const std::wstring agent = Wide(r.agent);
      const std::wstring proxy = Wide(r.proxy);
      const std::wstring bypass = Wide(r.proxy_bypass);
      const bool named = r.proxy_mode == Proxy::kNamed;
      root.Reset(::InternetOpenW(agent.empty() ? nullptr : agent.c_str(), access, named ? proxy.c_str() : nullptr,
                                 named && !bypass.empty() ? bypass.c_str() : nullptr, 0));
      if (!root) return Failure(::GetLastError());
      root_key = std::move(rk);
    }
    ConnectKey ck{url.host, url.port, r.user, r.password};
    if (!connect || ck != connect_key) {
      const std::wstring host = Wide(url.host);
      const std::wstring user = Wide(r.user);
      const std::wstring password = Wide(r.password);
      connect.Reset(::InternetConnectW(root.Get(), host.c_str(), static_cast<INTERNET_PORT>(url.port),
                                       user.empty() ? nullptr : user.c_str(),
                                       user.empty() ? nullptr : password.c_str(), INTERNET_SERVICE_HTTP, 0, 0));
      if (!connect) return Failure(::GetLastError());
      connect_key = std::move(ck);
    }
    return std::nullopt;
  }

  // A request handle with the request's flags, limits, certificate rule and proxy credentials.
  InetHandle OpenRequest(const Request& r, const Url& url) {
    const bool secure = url.scheme == "https";
    DWORD flags = INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_CACHE_WRITE;
    if (secure) flags |= INTERNET_FLAG_SECURE;
    if (r.method != "POST") flags |= INTERNET_FLAG_RELOAD;
    const std::wstring verb = Wide(r.method);
    const std::wstring object = Wide(url.path.empty() ? std::string("/") : url.path);
    const std::wstring accept = Wide(r.accept);
    const wchar_t* accept_types[] = {accept.c_str(), nullptr};
    InetHandle request(::HttpOpenRequestW(connect.Get(), verb.c_str(), object.c_str(), nullptr, nullptr,
                                          accept.empty() ? nullptr : accept_types, flags, 0));
    if (!request) return request;
    Timeouts limits = r.timeouts.value_or(ProcessTimeouts());
    if (r.deadline_ms > 0) {
      // No single step outlasts the deadline, even where closing the request does not end a
      // blocked call (Wine).
      for (int32_t* limit : {&limits.connect_ms, &limits.send_ms, &limits.receive_ms}) {
        if (*limit <= 0 || *limit > r.deadline_ms) *limit = r.deadline_ms;
      }
    }
    if (limits.connect_ms > 0) SetDword(request.Get(), INTERNET_OPTION_CONNECT_TIMEOUT, limits.connect_ms);
    if (limits.send_ms > 0) SetDword(request.Get(), INTERNET_OPTION_SEND_TIMEOUT, limits.send_ms);
    if (limits.receive_ms > 0) SetDword(request.Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, limits.receive_ms);
    if (!r.verify_tls && secure) {
      DWORD security = 0;
      DWORD size = sizeof security;
      ::InternetQueryOptionW(request.Get(), INTERNET_OPTION_SECURITY_FLAGS, &security, &size);
      security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_REVOCATION |
                  SECURITY_FLAG_IGNORE_WRONG_USAGE;
      SetDword(request.Get(), INTERNET_OPTION_SECURITY_FLAGS, security);
    }
    if (!r.proxy_user.empty()) {
      const std::wstring user = Wide(r.proxy_user);
      const std::wstring password = Wide(r.proxy_password);
      ::InternetSetOptionW(request.Get(), INTERNET_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(user.c_str()),
                           static_cast<DWORD>(user.size()));
      ::InternetSetOptionW(request.Get(), INTERNET_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(password.c_str()),
                           static_cast<DWORD>(password.size()));
    }
    return request;
  }

  static int32_t Status(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) return 0;
    return static_cast<int32_t>(status);
  }

  static std::string StatusText(HINTERNET request) {
    std::vector<wchar_t> text(4096);
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (!::HttpQueryInfoW(request, HTTP_QUERY_STATUS_TEXT, text.data(), &size, nullptr)) {
      if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
      text.resize(size / sizeof(wchar_t) + 1);
      if (!::HttpQueryInfoW(request, HTTP_QUERY_STATUS_TEXT, text.data(), &size, nullptr)) return {};
    }
    return Narrow(std::wstring_view(text.data(), size / sizeof(wchar_t)));
  }

  // One step of the body: waits for what the server sends next, then takes what has come (at
  // most `size` bytes) without waiting again. read is 0 at the end of the body. Returns the
  // failure's code.
  static DWORD ReadStep(Exchange& exchange, void* buffer, DWORD size, DWORD& read) {
    read = 0;
    const HINTERNET h = exchange.request.Get();
    const WaitResult ready =
        exchange.Await([h](DWORD& available) { return ::InternetQueryDataAvailable(h, &available, 0, 0); });
    if (!ready.ok) return ready.error;
    if (ready.value == 0) return ERROR_SUCCESS;
    if (!::InternetReadFile(h, buffer, std::min(ready.value, size), &read)) return ::GetLastError();
    return ERROR_SUCCESS;
  }

  // Reads the body to its end; the receiver's refusal or abort ends it early.
  static std::optional<Outcome> ReadBody(Exchange& exchange, Receiver& receiver, int32_t status) {
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
      if (!receiver.Continue()) return Failure(ERROR_INTERNET_OPERATION_CANCELLED, status);
      DWORD read = 0;
      const DWORD error = ReadStep(exchange, buffer.data(), static_cast<DWORD>(buffer.size()), read);
      if (error != ERROR_SUCCESS) return Failure(error, status);
      if (read == 0) return std::nullopt;
      if (!receiver.OnBody(buffer.data(), read)) return Outcome{Outcome::End::kAbandoned, status, {}};
    }
  }

  // Drains what is left of an answer, so that its connection can carry the next request.
  static void Drain(Exchange& exchange) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadStep(exchange, buffer, sizeof buffer, read) == ERROR_SUCCESS && read != 0) {
    }
  }

  Outcome Perform(const Request& r, Receiver& receiver) {
    Url url;
    if (!SplitUrl(r.url, url)) return Failure(ERROR_INTERNET_INVALID_URL);
    if (std::optional<Outcome> failed = Open(r, url)) return *failed;
    Exchange exchange(OpenRequest(r, url), r.deadline_ms, receiver);
    if (!exchange.request) return Failure(::GetLastError());
    const HINTERNET h = exchange.request.Get();
    // Shared with the wait, which may outlive this call.
    const auto body = std::make_shared<const std::vector<char>>(
        static_cast<const char*>(r.body), static_cast<const char*>(r.body) + (r.body ? r.body_size : 0));
    for (;;) {
      const WaitResult sent = exchange.Await([h, body](DWORD&) {
        return ::HttpSendRequestW(h, nullptr, 0, const_cast<char*>(body->data()), static_cast<DWORD>(body->size()));
      });
      if (!sent.ok) return Failure(sent.error);
      const int32_t status = Status(h);
      receiver.OnStatus(status, StatusText(h));
      if (r.prompt && (status == HTTP_STATUS_DENIED || status == HTTP_STATUS_PROXY_AUTH_REQ)) {
        // The platform's dialog asks, and keeps what the user typed in the request.
        exchange.deadline.Pause();
        const DWORD answer = ::InternetErrorDlg(
            windows::DialogOwner(), h, ERROR_INTERNET_INCORRECT_PASSWORD,
            FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS,
            nullptr);
        exchange.deadline.Resume();
        if (answer == ERROR_INTERNET_FORCE_RETRY) {
          Drain(exchange);
          continue;
        }
        if (answer == ERROR_CANCELLED) return {Outcome::End::kCancelled, status, {}};
        if (answer != ERROR_SUCCESS) return Failure(answer, status);
      }
      if (std::optional<Outcome> ended = ReadBody(exchange, receiver, status)) return *ended;
      return {Outcome::End::kAnswered, status, {}};
    }
  }
};

Client::Client() : impl_(std::make_unique<Impl>()) { LeftWaits::RegisterStopAtExit(); }
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

bool Client::Ready() const { return true; }
const std::string& Client::Error() const { return impl_->no_error; }

Outcome Client::Perform(const Request& request, Receiver& receiver) { return impl_->Perform(request, receiver); }

}  // namespace os::http
