// WinInet behind the HTTP seam, against a loopback server inside the test, and the current
// user's ROOT store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connection/transport/TWebConnection.h"
#include "gui/win32/Win32Ui.h"
#include "os/certificates.h"
#include "os/http.h"
#include "os/net.h"
#include "os/os.h"
#include "os/windows/win.h"
// After win.h: CryptoAPI and WinInet need the Windows types.
#include <wincrypt.h>
#include <wininet.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtl/Exception.h"
#include "tests/support/BlockBytes.h"

namespace os::http {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::string head;  // request line and headers
  std::string body;
};

// Answers every request on 127.0.0.1 with a script; a connection serves requests until the
// script says to close it or the client goes.
class LoopbackServer {
 public:
  // Answers one request on the connection; false closes it. stop is set when the server goes.
  using Script = std::function<bool(os::Connection&, const Seen&, const std::atomic<bool>& stop)>;

  explicit LoopbackServer(Script script)
      : listener_(os::Current().Net().Listen("127.0.0.1", 0, 8)), script_(std::move(script)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_->LocalAddress().port) + path;
  }
  std::vector<Seen> Requests() {
    std::lock_guard lock(lock_);
    return seen_;
  }
  int Connections() const { return connections_; }

 private:
  void Serve() {
    while (!stop_) {
      std::unique_ptr<os::Connection> c;
      try {
        c = listener_->Accept(100);
      } catch (const os::NetError&) {
        continue;  // no client within the time-out
      }
      ++connections_;
      try {
        Seen request;
        while (!stop_ && Read(*c, request) && script_(*c, Remember(request), stop_)) {
        }
      } catch (const os::NetError&) {
        // The client went away.
      }
    }
  }
  const Seen& Remember(const Seen& request) {
    std::lock_guard lock(lock_);
    seen_.push_back(request);
    return seen_.back();
  }
  // One request: its head, and the body its Content-Length announces. False when the client
  // closed or sent nothing for 5 s.
  bool Read(os::Connection& c, Seen& request) {
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!More(c)) return false;
    }
    request.head = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    size_t length = 0;
    if (const size_t at = request.head.find("Content-Length: "); at != std::string::npos)
      length = std::stoul(request.head.substr(at + 16));
    while (pending_.size() < length) {
      if (!More(c)) return false;
    }
    request.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return true;
  }
  bool More(os::Connection& c) {
    for (int waited = 0; !c.WaitReadable(100); waited += 100) {
      if (stop_ || waited >= 5000) return false;
    }
    char buffer[4096];
    const size_t n = c.Receive(buffer, sizeof buffer, 0);
    pending_.append(buffer, n);
    return n > 0;
  }

  std::unique_ptr<os::Listener> listener_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex lock_;
  std::vector<Seen> seen_;
  std::string pending_;
  std::thread thread_;
};

void Answer(os::Connection& c, const std::string& status, const std::string& body) {
  const std::string answer =
      "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  c.Send(answer.data(), answer.size());
}

// A request that goes direct, whatever the system's proxy settings.
Request Direct(const std::string& url) {
  Request request;
  request.url = url;
  request.proxy_mode = Proxy::kNone;
  return request;
}

// wininet.dll's own text for one of its codes.
std::string WinInetText(DWORD code) {
  wchar_t text[256];
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   ::GetModuleHandleW(L"wininet.dll"), code, 0, text, 256, nullptr);
  std::wstring_view message(text, n);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) message.remove_suffix(1);
  return os::windows::Narrow(message);
}

// Keeps what came, and refuses the body beyond a limit when one is given.
class Collect final : public Receiver {
 public:
  explicit Collect(size_t limit = SIZE_MAX) : limit_(limit) {}
  void OnStatus(int32_t code, std::string_view text) override {
    status = code;
    status_text = text;
    body.clear();
  }
  bool OnBody(const uint8_t* bytes, size_t count) override {
    if (body.size() + count > limit_) return false;
    body.append(reinterpret_cast<const char*>(bytes), count);
    ++pieces;
    return true;
  }
  int32_t status = 0;
  std::string status_text;
  std::string body;
  int pieces = 0;

 private:
  size_t limit_;
};

TEST(WinInet, GetAndPostOnOneKeptAliveConnection) {
  LoopbackServer server([](os::Connection& c, const Seen& seen, const std::atomic<bool>&) {
    Answer(c, "200 OK", seen.head.rfind("POST", 0) == 0 ? "echo:" + seen.body : "hello");
    return true;
  });
  Client client;
  ASSERT_TRUE(client.Ready());
  Request get = Direct(server.Url("/file.bin?v=1"));
  get.agent = "DataSnap";
  Collect got;
  Outcome outcome = client.Perform(get, got);
  EXPECT_EQ(outcome.end, Outcome::End::kAnswered) << outcome.error;
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(got.status_text, "OK");
  EXPECT_EQ(got.body, "hello");

  const std::string block("\x01\x00\xff\x10 block", 10);
  Request post = get;
  post.method = "POST";
  post.url = server.Url("/scripts/vtserver");
  post.accept = "application/octet-stream";
  post.body = block.data();
  post.body_size = block.size();
  Collect echoed;
  outcome = client.Perform(post, echoed);
  EXPECT_EQ(outcome.end, Outcome::End::kAnswered) << outcome.error;
  EXPECT_EQ(echoed.body, "echo:" + block);

  const std::vector<Seen> seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].head.rfind("GET /file.bin?v=1 HTTP/1.1\r\n", 0), 0u) << seen[0].head;
  EXPECT_NE(seen[0].head.find("User-Agent: DataSnap\r\n"), std::string::npos) << seen[0].head;
  EXPECT_EQ(seen[1].head.rfind("POST /scripts/vtserver HTTP/1.1\r\n", 0), 0u) << seen[1].head;
  EXPECT_NE(seen[1].head.find("Accept: application/octet-stream\r\n"), std::string::npos) << seen[1].head;
  EXPECT_EQ(seen[1].body, block);
  EXPECT_EQ(server.Connections(), 1) << "the second request reuses the first one's connection";
}

// Any status is an answer; its text comes as the server sent it, and with no prompt a 401 is
// no question to the user.
TEST(WinInet, StatusesAndTheirTexts) {
  const struct {
    const char* status;
    int32_t code;
    const char* text;
  } cases[] = {{"404 Not Found", 404, "Not Found"},
               {"401 Unauthorized", 401, "Unauthorized"},
               {"500 Kaput today", 500, "Kaput today"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status);
    LoopbackServer server([&](os::Connection& c, const Seen&, const std::atomic<bool>&) {
      Answer(c, k.status, "error page");
      return true;
    });
    Client client;
    Request get = Direct(server.Url("/missing"));
    Collect got;
    const Outcome outcome = client.Perform(get, got);
    EXPECT_EQ(outcome.end, Outcome::End::kAnswered) << outcome.error;
    EXPECT_EQ(outcome.status, k.code);
    EXPECT_EQ(got.status_text, k.text);
    EXPECT_EQ(got.body, "error page");
  }
}

// A server that takes the request and never answers: the receive time-out, or the deadline
// when that comes first, ends the exchange with WinInet's own text. (Wine reports a receive
// time-out as the connection terminated, 12030; Windows as 12002.)
TEST(WinInet, SilentServerEndsAtTheReceiveTimeOutOrTheDeadline) {
  const struct {
    const char* name;
    Timeouts limits;
    int32_t deadline_ms;
  } cases[] = {{"receive time-out", {5000, 5000, 1000}, 0}, {"deadline", {5000, 5000, 30000}, 1000}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    LoopbackServer server([](os::Connection&, const Seen&, const std::atomic<bool>& stop) {
      while (!stop) std::this_thread::sleep_for(20ms);
      return false;
    });
    Client client;
    Request get = Direct(server.Url("/silent"));
    get.timeouts = k.limits;
    get.deadline_ms = k.deadline_ms;
    Collect got;
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = client.Perform(get, got);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.end, Outcome::End::kFailed);
    EXPECT_THAT(outcome.error, ::testing::AnyOf(WinInetText(ERROR_INTERNET_TIMEOUT),
                                                 WinInetText(ERROR_INTERNET_CONNECTION_ABORTED)));
    EXPECT_FALSE(outcome.error.empty());
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 10s);
  }
}

// A server that keeps sending a byte now and then never lets a wait reach the receive time-out:
// the deadline alone ends the exchange, wherever in the answer the server drips, and the
// receiver has the bytes that came before it.
TEST(WinInet, DeadlineHoldsWhileTheServerDrips) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
  const struct {
    const char* name;
    std::string before;  // sent at once
    std::string drip;    // then a byte at a time, that far apart, then nothing
    std::chrono::milliseconds apart;
  } cases[] = {
      {"body", head, std::string(100000, 'd'), 1s},
      {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n", std::string(100000, 'c'), 1s},
      // The wait after the second byte would reach the receive time-out only after the deadline.
      {"a byte late in the body", head, "ab", 2500ms},
      {"head", "", "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(100000, 'h'), 1s},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    LoopbackServer server([&](os::Connection& c, const Seen&, const std::atomic<bool>& stop) {
      if (!k.before.empty()) c.Send(k.before.data(), k.before.size());
      for (size_t at = 0; at < k.drip.size() && !stop; ++at) {
        c.Send(&k.drip[at], 1);
        for (auto slept = 0ms; slept < k.apart && !stop; slept += 20ms) std::this_thread::sleep_for(20ms);
      }
      while (!stop) std::this_thread::sleep_for(20ms);
      return false;
    });
    Client client;
    Request get = Direct(server.Url("/drip"));
    get.timeouts = Timeouts{8000, 8000, 8000};
    get.deadline_ms = 3000;
    Collect got;
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = client.Perform(get, got);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.end, Outcome::End::kFailed);
    EXPECT_EQ(outcome.error, WinInetText(ERROR_INTERNET_TIMEOUT));
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 4500ms) << "the deadline is 3 s";
    if (k.before.empty()) continue;
    EXPECT_FALSE(got.body.empty()) << "the bytes that came before the deadline";
    EXPECT_EQ(got.body, k.drip.substr(0, got.body.size()));
  }
}

// The credentials dialog of a 401 belongs to the status window while that is shown (it opens
// over it and keeps it waiting), else to the desktop.
TEST(WinInet, CredentialsDialogBelongsToTheShownStatusWindow) {
  std::unique_ptr<gui::Win32Ui> ui = gui::Win32Ui::Open();
  ASSERT_NE(ui, nullptr) << "no window can be made here (under Wine: run with an X display)";
  class NoEvents : public gui::StatusEvents {
    void OnAction(gui::Action, const gui::Widget*) override {}
  } events;
  gui::Widget back;
  back.width = 200;
  back.height = 100;
  gui::WindowState state;
  state.caption = "Janela de estado";
  state.client_width = 200;
  state.client_height = 100;
  state.widgets = {&back};
  std::unique_ptr<gui::StatusView> view = ui->OpenStatusView(events);
  view->Update(state);
  HWND status = nullptr;
  ::EnumThreadWindows(
      ui->WindowThreadId(),
      [](HWND hwnd, LPARAM found) -> BOOL {
        wchar_t name[64] = {};
        ::GetClassNameW(hwnd, name, 64);
        if (std::wstring(name) != gui::kStatusWindowClass) return TRUE;
        *reinterpret_cast<HWND*>(found) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&status));
  ASSERT_NE(status, nullptr);

  LoopbackServer server([](os::Connection& c, const Seen&, const std::atomic<bool>&) {
    const std::string denied =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"vt\"\r\nContent-Length: 0\r\n\r\n";
    c.Send(denied.data(), denied.size());
    return true;
  });
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    if (shown) {
      view->Show();
    } else {
      view->Hide();
    }
    const DWORD me = ::GetCurrentThreadId();
    bool asked = false;
    HWND owner = nullptr;
    std::thread user([&] {
      for (int i = 0; i < 200 && !asked; ++i) {
        std::pair<HWND, bool> dialog{nullptr, false};
        ::EnumThreadWindows(
            me,
            [](HWND hwnd, LPARAM found) -> BOOL {
              wchar_t name[64] = {};
              ::GetClassNameW(hwnd, name, 64);
              if (std::wstring(name) != L"#32770" || !::IsWindowVisible(hwnd)) return TRUE;
              reinterpret_cast<std::pair<HWND, bool>*>(found)->first = hwnd;
              return FALSE;
            },
            reinterpret_cast<LPARAM>(&dialog));
        if (dialog.first != nullptr) {
          asked = true;
          owner = ::GetWindow(dialog.first, GW_OWNER);
          ::PostMessageW(dialog.first, WM_COMMAND, IDCANCEL, 0);
        }
        std::this_thread::sleep_for(50ms);
      }
    });
    Client client;
    Request get = Direct(server.Url("/private"));
    get.prompt = [](bool, std::string&, std::string&) { return CredentialsAnswer::kCancelled; };
    Collect got;
    const Outcome outcome = client.Perform(get, got);
    user.join();
    ASSERT_TRUE(asked) << "no credentials dialog";
    // Windows reports Cancel as cancelled; Wine's dialog as done, and the 401 is the answer.
    EXPECT_THAT(outcome.end, ::testing::AnyOf(Outcome::End::kCancelled, Outcome::End::kAnswered)) << outcome.error;
    EXPECT_EQ(outcome.status, 401);
    EXPECT_EQ(owner, shown ? status : nullptr);
  }
}

// A receiver that calls the exchange off while the server keeps silent (a probe stopped as the
// process ends) ends it as cancelled, long before the receive time-out: the caller leaves the
// blocked call (which Wine lets go on to that time-out) and closes the request under it.
TEST(WinInet, CalledOffExchangeEndsAsCancelled) {
  std::atomic<bool> asked{false};
  LoopbackServer server([&](os::Connection&, const Seen&, const std::atomic<bool>& stop) {
    asked = true;
    while (!stop) std::this_thread::sleep_for(20ms);
    return false;
  });
  class CallOff final : public Receiver {
   public:
    explicit CallOff(const std::atomic<bool>& when) : when_(when) {}
    bool OnBody(const uint8_t*, size_t) override { return true; }
    bool Continue() override { return !when_; }

   private:
    const std::atomic<bool>& when_;
  } call_off(asked);
  Client client;
  Request get = Direct(server.Url("/silent"));
  get.timeouts = Timeouts{60000, 60000, 60000};
  get.deadline_ms = 120000;
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = client.Perform(get, call_off);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the receive time-out is 60 s";
  EXPECT_TRUE(asked);
  EXPECT_EQ(outcome.end, Outcome::End::kFailed);
  EXPECT_EQ(outcome.error, WinInetText(ERROR_INTERNET_OPERATION_CANCELLED));
}

TEST(WinInet, RefusedConnectionFailsWithWinInetsText) {
  std::unique_ptr<os::Listener> closed = os::Current().Net().Listen("127.0.0.1", 0, 1);
  const int port = closed->LocalAddress().port;
  closed.reset();
  Client client;
  Request get = Direct("http://127.0.0.1:" + std::to_string(port) + "/");
  get.timeouts = Timeouts{5000, 5000, 5000};
  Collect got;
  const Outcome outcome = client.Perform(get, got);
  EXPECT_EQ(outcome.end, Outcome::End::kFailed);
  EXPECT_EQ(outcome.error, WinInetText(ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_FALSE(outcome.error.empty());
}

// A download of 1 MiB arrives in pieces and whole; a receiver that stops at a limit ends the
// exchange as abandoned, having taken no more than the limit.
TEST(WinInet, DownloadStreamsInPiecesAndStopsAtTheSizeLimit) {
  std::string file(1 << 20, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + i / 4096);
  LoopbackServer server([&](os::Connection& c, const Seen&, const std::atomic<bool>&) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n";
    c.Send(head.data(), head.size());
    for (size_t at = 0; at < file.size(); at += 65536) {
      c.Send(file.data() + at, 65536);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  });
  Client client;
  Request get = Direct(server.Url("/vtExec.exe"));
  Collect whole;
  Outcome outcome = client.Perform(get, whole);
  EXPECT_EQ(outcome.end, Outcome::End::kAnswered) << outcome.error;
  EXPECT_TRUE(whole.body == file) << whole.body.size();
  EXPECT_GT(whole.pieces, 1);

  Client other;
  Collect limited(256 * 1024);
  outcome = other.Perform(get, limited);
  EXPECT_EQ(outcome.end, Outcome::End::kAbandoned) << outcome.error;
  EXPECT_LE(limited.body.size(), 256u * 1024u);
  EXPECT_EQ(limited.body, file.substr(0, limited.body.size()));
}

TEST(WinInet, UrlsSplitAsTheWebTransportNeedsThem) {
  const struct {
    const char* text;
    bool ok;
    Url url;
  } cases[] = {
      {"http://server.example/scripts/vtserver", true, {"http", "server.example", 80, "/scripts/vtserver"}},
      {"https://server.example", true, {"https", "server.example", 443, ""}},
      {"HTTPS://host:8443/a/b?x=1", true, {"https", "host", 8443, "/a/b?x=1"}},
      {"ftp://host/file", false, {}},
      {"not a url", false, {}},
      {"", false, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    Url url;
    ASSERT_EQ(SplitUrl(k.text, url), k.ok);
    if (!k.ok) continue;
    EXPECT_EQ(url.scheme, k.url.scheme);
    EXPECT_EQ(url.host, k.url.host);
    EXPECT_EQ(url.port, k.url.port);
    EXPECT_EQ(url.path, k.url.path);
  }
}

// The process-wide limits are WinInet's options for the whole process, and hold for every
// request that brings none of its own. (Wine keeps only the connect time-out process-wide: a
// null handle's send and receive time-outs fail with 12018 there, which is why each request
// also gets the process-wide values.)
TEST(WinInet, ProcessTimeoutsHoldForEveryRequest) {
  const Timeouts saved = ProcessTimeouts();
  SetProcessTimeouts({4321, 5000, 1000});
  DWORD connect_ms = 0;
  DWORD size = sizeof connect_ms;
  EXPECT_TRUE(::InternetQueryOptionW(nullptr, INTERNET_OPTION_CONNECT_TIMEOUT, &connect_ms, &size));
  EXPECT_EQ(connect_ms, 4321u);
  EXPECT_EQ(ProcessTimeouts().receive_ms, 1000);

  LoopbackServer silent([](os::Connection&, const Seen&, const std::atomic<bool>& stop) {
    while (!stop) std::this_thread::sleep_for(20ms);
    return false;
  });
  Client client;
  Collect got;
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = client.Perform(Direct(silent.Url("/")), got);
  const auto took = std::chrono::steady_clock::now() - start;
  SetProcessTimeouts(saved);
  EXPECT_EQ(outcome.end, Outcome::End::kFailed);
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 10s);
}

// Test fixture: a throwaway self-signed certificate, CN "vtLoader test fixture root", made
// once with openssl (EC P-256, DER); its key was discarded.
const unsigned char kFixtureRoot[] = {
    0x30, 0x82, 0x01, 0xa1, 0x30, 0x82, 0x01, 0x47, 0xa0, 0x03, 0x02, 0x01, 0x02, 0x02, 0x14, 0x78,
    0x6e, 0x9b, 0x7b, 0x7c, 0x48, 0x5c, 0x6d, 0x29, 0xcc, 0xab, 0xec, 0x52, 0x17, 0x66, 0xd5, 0x89,
    0x75, 0x06, 0x45, 0x30, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02, 0x30,
    0x25, 0x31, 0x23, 0x30, 0x21, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0c, 0x1a, 0x76, 0x74, 0x4c, 0x6f,
    0x61, 0x64, 0x65, 0x72, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x66, 0x69, 0x78, 0x74, 0x75, 0x72,
    0x65, 0x20, 0x72, 0x6f, 0x6f, 0x74, 0x30, 0x20, 0x17, 0x0d, 0x32, 0x36, 0x31, 0x32, 0x31, 0x33,
    0x30, 0x33, 0x32, 0x33, 0x33, 0x33, 0x5a, 0x18, 0x0f, 0x32, 0x31, 0x32, 0x36, 0x31, 0x31, 0x31,
    0x39, 0x30, 0x33, 0x32, 0x33, 0x33, 0x33, 0x5a, 0x30, 0x25, 0x31, 0x23, 0x30, 0x21, 0x06, 0x03,
    0x55, 0x04, 0x03, 0x0c, 0x1a, 0x76, 0x74, 0x4c, 0x6f, 0x61, 0x64, 0x65, 0x72, 0x20, 0x74, 0x65,
    0x73, 0x74, 0x20, 0x66, 0x69, 0x78, 0x74, 0x75, 0x72, 0x65, 0x20, 0x72, 0x6f, 0x6f, 0x74, 0x30,
    0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86,
    0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04, 0x18, 0x88, 0xf1, 0xba, 0x94, 0x15,
    0x7c, 0xb1, 0xc1, 0xdf, 0x46, 0x4c, 0x28, 0x02, 0x87, 0x8b, 0x9d, 0x5e, 0x0b, 0x21, 0xfa, 0x64,
    0x4e, 0xf3, 0xe0, 0x4c, 0x62, 0x6e, 0x82, 0x56, 0x39, 0xc5, 0xbc, 0xc2, 0x3e, 0x2b, 0xa6, 0x1d,
    0x7f, 0x9f, 0x57, 0xb6, 0x74, 0xf7, 0xeb, 0x0f, 0x0c, 0x18, 0x97, 0xf8, 0x16, 0x89, 0x1e, 0xc7,
    0x5a, 0x4d, 0x05, 0x42, 0xfa, 0xdf, 0xb3, 0xe8, 0xe1, 0xb7, 0xa3, 0x53, 0x30, 0x51, 0x30, 0x1d,
    0x06, 0x03, 0x55, 0x1d, 0x0e, 0x04, 0x16, 0x04, 0x14, 0x93, 0x00, 0x3c, 0xed, 0x6e, 0x05, 0x64,
    0xf5, 0x26, 0x72, 0x57, 0x79, 0xa5, 0x88, 0x97, 0xd4, 0x8a, 0x20, 0x14, 0x41, 0x30, 0x1f, 0x06,
    0x03, 0x55, 0x1d, 0x23, 0x04, 0x18, 0x30, 0x16, 0x80, 0x14, 0x93, 0x00, 0x3c, 0xed, 0x6e, 0x05,
    0x64, 0xf5, 0x26, 0x72, 0x57, 0x79, 0xa5, 0x88, 0x97, 0xd4, 0x8a, 0x20, 0x14, 0x41, 0x30, 0x0f,
    0x06, 0x03, 0x55, 0x1d, 0x13, 0x01, 0x01, 0xff, 0x04, 0x05, 0x30, 0x03, 0x01, 0x01, 0xff, 0x30,
    0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02, 0x03, 0x48, 0x00, 0x30, 0x45,
    0x02, 0x21, 0x00, 0xcb, 0xc2, 0xe2, 0x8a, 0x83, 0xc1, 0x6c, 0x2d, 0xd7, 0xa9, 0x3c, 0x77, 0x8d,
    0x42, 0x4a, 0x1b, 0x38, 0xd2, 0x08, 0xba, 0xf2, 0x8c, 0x30, 0xee, 0x75, 0x0f, 0xe1, 0xbe, 0xd0,
    0xcb, 0x4a, 0xa8, 0x02, 0x20, 0x5d, 0x19, 0x40, 0x48, 0x54, 0xf2, 0xa6, 0x21, 0x1e, 0x92, 0xec,
    0xee, 0x30, 0x0c, 0x3e, 0x72, 0x1d, 0xf8, 0x0b, 0x47, 0x87, 0x9e, 0xe1, 0x1b, 0x34, 0x9d, 0x20,
    0x14, 0xb5, 0x0b, 0x73, 0x7f,
};

// How often the current user's ROOT store holds the fixture.
int InRootStore() {
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (store == nullptr) return -1;
  int count = 0;
  PCCERT_CONTEXT found = nullptr;
  while ((found = ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                               L"vtLoader test fixture root", found)) != nullptr) {
    ++count;
  }
  ::CertCloseStore(store, 0);
  return count;
}

std::string Pem(const std::string& der) {
  DWORD size = 0;
  const auto* bytes = reinterpret_cast<const BYTE*>(der.data());
  ::CryptBinaryToStringA(bytes, static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size);
  std::string pem(size, '\0');
  ::CryptBinaryToStringA(bytes, static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64HEADER, pem.data(), &size);
  pem.resize(size);
  return pem;
}

const std::string kFixtureDer(reinterpret_cast<const char*>(kFixtureRoot), sizeof kFixtureRoot);

// Garbage first, while the store may not hold the fixture yet; then the fixture as DER and as
// PEM, held once however often it is added.
TEST(RootStore, ACertificateLandsOnceInTheUsersRootStore) {
  const int before = InRootStore();
  ASSERT_GE(before, 0) << "the ROOT store opens";
  EXPECT_FALSE(AddUserRootCertificate(""));
  EXPECT_FALSE(AddUserRootCertificate("not a certificate at all"));
  EXPECT_FALSE(AddUserRootCertificate(kFixtureDer.substr(0, kFixtureDer.size() / 2))) << "cut short";
  EXPECT_EQ(InRootStore(), before);

  EXPECT_TRUE(AddUserRootCertificate(kFixtureDer));
  EXPECT_EQ(InRootStore(), 1);
  const std::string pem = Pem(kFixtureDer);
  ASSERT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << pem;
  EXPECT_TRUE(AddUserRootCertificate(pem));
  EXPECT_TRUE(AddUserRootCertificate(kFixtureDer)) << "held already";
  EXPECT_EQ(InRootStore(), 1) << "added once";
  EXPECT_EQ(UserRootFolder(), "") << "the store is no folder";
}

}  // namespace
}  // namespace os::http

namespace vt {
namespace {

using os::http::Answer;
using os::http::LoopbackServer;
using os::http::Seen;
using test::Bytes;
using test::Cat;
using test::Words;

std::string Str(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

IDataBlockPtr Exchange(TWebConnection& conn, const IDataBlockPtr& block) {
  return conn.InetReceive(true, conn.InetSend(block));
}

// The web transport on WinInet: one POST per block on one kept-alive connection, the reply
// assembled into one block.
TEST(WebTransportOnWinInet, OnePostPerBlockOnOneKeptAliveConnection) {
  const Bytes answer = Cat({Words({0xDB03, 16}), Words({3, 0, 3, 42})});
  LoopbackServer server([&](os::Connection& c, const Seen&, const std::atomic<bool>&) {
    Answer(c, "200 OK", Str(answer));
    return true;
  });
  TWebConnection conn;
  conn.SetURL(server.Url("/scripts/vtserver?x=1"));
  conn.InetSetConnected(true);
  ASSERT_TRUE(conn.InetGetConnected());
  std::vector<Bytes> sent;
  for (uint32_t i = 0; i < 3; ++i) {
    IDataBlockPtr call = test::BlockWith(Cat({Words({3, i}), Words({8, 0})}), 0xDA03);
    sent.push_back(test::WholeOf(*call));
    IDataBlockPtr reply = Exchange(conn, call);
    ASSERT_TRUE(reply);
    EXPECT_EQ(test::WholeOf(*reply), answer);
  }
  const std::vector<Seen> seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].head.rfind("POST /scripts/vtserver?x=1 HTTP/1.1\r\n", 0), 0u) << seen[i].head;
    EXPECT_NE(seen[i].head.find("User-Agent: DataSnap\r\n"), std::string::npos) << seen[i].head;
    EXPECT_NE(seen[i].head.find("Accept: application/octet-stream\r\n"), std::string::npos) << seen[i].head;
    EXPECT_EQ(seen[i].body, Str(sent[i]));
  }
  EXPECT_EQ(server.Connections(), 1);
}

TEST(WebTransportOnWinInet, StatusOf300OrMoreFailsWithTheTextAsSent) {
  const Bytes good = Cat({Words({0xDB03, 8}), Words({3, 0})});
  const struct {
    const char* status;
    std::string expected;  // empty: the answer is read as a good one
  } cases[] = {
      {"404 Not Found", "Not Found (404)"},
      {"500 Internal  Server Error ", "Internal  Server Error  (500)"},
      {"201 Created", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status);
    LoopbackServer server([&](os::Connection& c, const Seen&, const std::atomic<bool>&) {
      Answer(c, k.status, Str(good));
      return true;
    });
    TWebConnection conn;
    conn.SetURL(server.Url("/"));
    conn.InetSetConnected(true);
    try {
      IDataBlockPtr reply = Exchange(conn, test::BlockWith({}, 0xDA03));
      EXPECT_TRUE(k.expected.empty()) << "read as good";
      ASSERT_TRUE(reply);
      EXPECT_EQ(test::WholeOf(*reply), good);
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), k.expected);
    }
  }
}

}  // namespace
}  // namespace vt
