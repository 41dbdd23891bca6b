// The probe's address handling, deny list and polling, on the fake os with a network that
// records its connects. The web probe's GET requests go to 127.0.0.1 ports where nothing
// answers, so only the fallback connect decides.
#include "connection/uvtTelnet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "os/fake/FakeOs.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/ScopedEnv.h"
#include "os/net.h"
#include "os/os.h"
#include "rtl/Exception.h"

namespace vt {
namespace {

class IdleConnection : public os::Connection {
 public:
  void Send(const void*, size_t, int) override {}
  size_t Receive(void*, size_t, int) override { return 0; }
  bool WaitReadable(int) override { return true; }
  os::Endpoint LocalAddress() const override { return {}; }
  os::Endpoint PeerAddress() const override { return {}; }
  void ShutdownSend() override {}
  void SetNoDelay(bool) override {}
};

// Records every connect; accepts them unless told to refuse.
class RecordingNetwork : public os::Network {
 public:
  struct Attempt {
    std::string host;
    int port;
    int timeout_ms;
  };
  std::unique_ptr<os::Connection> Connect(const std::string& host, int port, int timeout_ms) override {
    attempts.push_back({host, port, timeout_ms});
    if (refuse) throw os::NetError(111, "Connection refused", "connect");
    return std::make_unique<IdleConnection>();
  }
  // Listening is real: the test's own HTTP servers.
  std::unique_ptr<os::Listener> Listen(const std::string& address, int port, int backlog) override {
    return os::Os::Default().network->Listen(address, port, backlog);
  }

  bool refuse = false;
  std::vector<Attempt> attempts;
};

// A 127.0.0.1 port where nothing listens: taken and released at once.
int ClosedPort() {
  auto listener = os::Os::Default().network->Listen("127.0.0.1", 0, 1);
  return listener->LocalAddress().port;
}

class Telnet : public ::testing::Test {
 protected:
  Telnet() : scoped_(Services()) {}
  os::Os& Services() {
    fake_.Services().network = &net_;
    return fake_.Services();
  }
  void DenyList(const std::string& content) { fake_.files.AddFile("C:\\App\\BLACKLIST_ADDRESS.TXT", content); }
  std::string Attempts() const {
    std::string out;
    for (const auto& a : net_.attempts) out += a.host + ":" + std::to_string(a.port) + ";";
    return out;
  }

  // The web probe takes the proxies of the environment, as the web transport does: none here.
  test::ScopedEnv no_proxy_{"http_proxy", ""};
  test::ScopedEnv no_secure_proxy_{"https_proxy", ""};
  test::ScopedEnv no_any_proxy_{"all_proxy", ""};
  os::fake::FakeOs fake_;
  RecordingNetwork net_;
  os::ScopedOs scoped_;
};

TEST_F(Telnet, TcpProbeTakesHostAndPort) {
  struct Case {
    const char* address;
    const char* attempt;
  } cases[] = {
      {"IP:10.0.0.1", "10.0.0.1:211;"},
      {"IP:10.0.0.1:3050", "10.0.0.1:3050;"},
      {"IP:10.0.0.1:x", "10.0.0.1:211;"},
      {"IP:10.0.0.1:", "10.0.0.1:211;"},
      {"IPS:srv:$10", "srv:16;"},  // the platform's integer rules
      {"10.0.0.1:212", "10.0.0.1:212;"},
      {"ip:srv:1:2", "srv:211;"},   // the port is all that follows the first ':'
      {"URL:srv:8080", "srv:8080;"},  // no scheme: the TCP probe
      {"IP:IPS:10.0.0.1", "IPS:211;"},
  };
  for (const Case& c : cases) {
    net_.attempts.clear();
    EXPECT_TRUE(TvtTelnet::Telnet(c.address, 2000)) << c.address;
    EXPECT_EQ(Attempts(), c.attempt) << c.address;
  }
}

TEST_F(Telnet, TcpProbeTimeOutAndAnswer) {
  EXPECT_TRUE(TvtTelnet::Telnet("IP:10.0.0.1", 1234));
  ASSERT_EQ(net_.attempts.size(), 1u);
  EXPECT_EQ(net_.attempts[0].timeout_ms, 1234);
  // No time-out of our own: the system's connect limit applies.
  EXPECT_TRUE(TvtTelnet::Telnet("IP:10.0.0.1", 0));
  EXPECT_EQ(net_.attempts.back().timeout_ms, -1);

  net_.refuse = true;
  EXPECT_FALSE(TvtTelnet::Telnet("IP:10.0.0.1", 2000));
  EXPECT_EQ(net_.attempts.size(), 3u);
}

TEST_F(Telnet, BlankAddressesAreFalseWithoutAnAttempt) {
  for (const char* address : {"", "  ", "\t", "IP:", "IP:  ", "URL:", "IPS: "}) {
    EXPECT_FALSE(TvtTelnet::Telnet(address, 2000)) << "[" << address << "]";
  }
  EXPECT_EQ(Attempts(), "");
}

TEST_F(Telnet, DenyListLinesMatchHostAndPortWhole) {
  DenyList("10.0.0.1:211\r\nSRV.local:3050\r\n10.0.0.2\r\n 10.0.0.3:211\r\n");
  struct Case {
    const char* address;
    bool answers;
  } cases[] = {
      {"IP:10.0.0.1", false},           // default port, written out in the list
      {"IP:10.0.0.1:211", false},
      {"IP:10.0.0.1:212", true},
      {"IPS:srv.LOCAL:3050", false},    // letter case ignored
      {"IP:10.0.0.2", true},            // a line without a port denies nothing
      {"IP:10.0.0.3", true},            // nor one with a blank in front
      {"IP:10.0.0.1:x", false},         // the port the probe would use: 211
  };
  for (const Case& c : cases) {
    net_.attempts.clear();
    EXPECT_EQ(TvtTelnet::Telnet(c.address, 2000), c.answers) << c.address;
    EXPECT_EQ(net_.attempts.size(), c.answers ? 1u : 0u) << c.address;
  }
}

TEST_F(Telnet, DenyListIsReadAnewByEveryProbe) {
  EXPECT_TRUE(TvtTelnet::Telnet("IP:10.0.0.1", 2000));
  DenyList("10.0.0.1:211\r\n");
  EXPECT_FALSE(TvtTelnet::Telnet("IP:10.0.0.1", 2000));
  DenyList("");
  EXPECT_TRUE(TvtTelnet::Telnet("IP:10.0.0.1", 2000));
}

TEST_F(Telnet, WebAddressFallsBackToTcpOnItsHostAndPort) {
  const std::string port = std::to_string(ClosedPort());
  struct Case {
    std::string address;
    std::string attempt;
  } cases[] = {
      {"URL:http://127.0.0.1:" + port + "/app", "127.0.0.1:" + port + ";"},
      {"URL:https://127.0.0.1:" + port + "/app/x", "127.0.0.1:" + port + ";"},
      {"URL:http://127.0.0.1:" + port, "127.0.0.1:" + port + ";"},
      {"url:HTTP://127.0.0.1:" + port + "/", "127.0.0.1:" + port + ";"},
      // Without a port: 80 for http, 443 for anything else.
      {"URL:http://127.0.0.1/app", "127.0.0.1:80;"},
      {"URL:HtTp://127.0.0.1/app", "127.0.0.1:80;"},
      {"URL:https://127.0.0.1/app/x", "127.0.0.1:443;"},
      // "HTTP:" anywhere picks the web probe, whatever the prefix.
      {"IPS:http://127.0.0.1:" + port + "/x", "127.0.0.1:" + port + ";"},
      {"IP:https://127.0.0.1", "127.0.0.1:443;"},
      {"http://127.0.0.1:" + port, "127.0.0.1:" + port + ";"},
  };
  net_.refuse = true;
  for (const Case& c : cases) {
    net_.attempts.clear();
    EXPECT_FALSE(TvtTelnet::Telnet(c.address, 0)) << c.address;
    EXPECT_EQ(Attempts(), c.attempt) << c.address;
  }
  net_.refuse = false;
  net_.attempts.clear();
  EXPECT_TRUE(TvtTelnet::Telnet("URL:https://127.0.0.1:" + port + "/app", 0));
  EXPECT_EQ(Attempts(), "127.0.0.1:" + port + ";");
}

TEST_F(Telnet, WebFallbackHonoursTheDenyList) {
  const int port = ClosedPort();
  DenyList("127.0.0.1:" + std::to_string(port) + "\r\n127.0.0.1:443\r\n");
  EXPECT_FALSE(TvtTelnet::Telnet("URL:http://127.0.0.1:" + std::to_string(port) + "/app", 0));
  EXPECT_FALSE(TvtTelnet::Telnet("URL:https://127.0.0.1/app", 0));
  EXPECT_EQ(Attempts(), "");
}

TEST_F(Telnet, WebPortThatIsNotANumberRaises) {
  EXPECT_THROW(TvtTelnet::Telnet("URL:http://127.0.0.1:x/app", 2000), rtl::EConvertError);
  EXPECT_THROW(TvtTelnet::Telnet("URL:http://127.0.0.1:/app", 2000), rtl::EConvertError);
  EXPECT_EQ(Attempts(), "");
}

// The caller waits up to the time-out cut down to a multiple of 500 ms, and looks once, at once,
// when that is 0. Nothing answers here (the listener never accepts), so the whole wait passes.
TEST_F(Telnet, HttpWaitLastsTheTimeOutCutToA500msMultiple) {
  auto silent = os::Os::Default().network->Listen("127.0.0.1", 0, 8);
  const std::string url = "URL:http://127.0.0.1:" + std::to_string(silent->LocalAddress().port) + "/";
  struct Case {
    int32_t timeout_ms;
    int32_t wait_ms;
  } cases[] = {{2499, 2000}, {1999, 1500}, {500, 500}, {499, 0}, {0, 0}, {-1, 0}, {-500, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout_ms);
    net_.attempts.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(TvtTelnet::Telnet(url, c.timeout_ms));  // by the fallback connect
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(c.wait_ms));
    EXPECT_LT(took, std::chrono::milliseconds(c.wait_ms + 400));
    ASSERT_EQ(net_.attempts.size(), 1u);
    EXPECT_EQ(net_.attempts[0].timeout_ms, c.timeout_ms > 0 ? c.timeout_ms : -1);
  }
}

// The wait ends as soon as the probe thread has its answer: a server that answers costs no
// polling interval, whether its answer counts (200) or not (404 three times, then the fallback).
// The three requests share one connection.
TEST_F(Telnet, AnAnswerEndsTheWaitAtOnce) {
  for (const int status : {200, 404}) {
    SCOPED_TRACE(status);
    test::RawHttpServer server([&](const test::RawHttpRequest&) {
      return test::RawHttpAnswer{test::HttpAnswer(status, status == 200 ? "OK" : "Not Found", "x")};
    });
    net_.attempts.clear();
    net_.refuse = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TvtTelnet::Telnet("URL:" + server.Url("/app/x"), 2000), status == 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(server.Requests().size(), status == 200 ? 1u : 3u);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(net_.attempts.size(), status == 200 ? 0u : 1u) << "the fallback only after a refused answer";
  }
}

}  // namespace
}  // namespace vt
