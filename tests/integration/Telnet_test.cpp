// The reachability probe against real servers on 127.0.0.1: the reference peer (plain,
// encrypted and HTTP endpoints), nginx (HTTP and HTTPS with a self-signed certificate), a raw
// HTTP server for chosen status codes and slow answers, a closed port, a port that accepts but
// never answers and one that does not even complete the handshake. Waits are real; the deny list
// lives in a fake file system beside a fake executable path, so tests can switch the TCP fallback
// off and see the HTTP probe's own outcome.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connection/uvtTelnet.h"
#include "os/fake/FakeOs.h"
#include "os/net.h"
#include "os/os.h"
#include "os/posix/posix.h"
#include "os/process.h"
#include "tests/integration/PeerPath.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestProcess.h"
#include "tests/support/TestServers.h"

namespace vt {
namespace {

using test::HttpAnswer;
using test::RawHttpAnswer;
using test::RawHttpRequest;
using test::RawHttpServer;

using test::PeerPath;

const char* const kScenario = R"([server]
guid = {6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}
login.code = 3
login.message = bem-vindo
)";

// The system's processes (real sleeps and clock) with the executable placed at C:\App\.
class ProcessesAtApp : public os::Processes {
 public:
  std::string ExecutablePath() override { return "C:\\App\\loader.exe"; }
  std::vector<std::string> Arguments() override { return real_->Arguments(); }
  std::string WindowsDirectory() override { return real_->WindowsDirectory(); }
  std::string UserStateDirectory() override { return real_->UserStateDirectory(); }
  int PlatformId() override { return real_->PlatformId(); }
  os::Status Start(const std::string& program, const std::string& parameters) override {
    return real_->Start(program, parameters);
  }
  std::vector<os::ProcessEntry> List() override { return real_->List(); }
  std::unique_ptr<os::ProgramFinder> FindProgram(const std::string& program) override {
    return real_->FindProgram(program);
  }
  bool WindowClassExists(const std::string& class_name) override { return real_->WindowClassExists(class_name); }
  os::Result<std::unique_ptr<os::WindowClassRegistration>> RegisterWindowClass(const std::string& name) override {
    return real_->RegisterWindowClass(name);
  }
  void Sleep(std::uint32_t milliseconds) override { real_->Sleep(milliseconds); }
  std::uint64_t TickCount() override { return real_->TickCount(); }

 private:
  os::Processes* real_ = os::posix::Processes();
};

// A port on 127.0.0.1 that refuses connections: bound but never listening, and held while the
// object lives, so that no program beside the test (another test process) can take it meanwhile.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot hold a port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

std::string Port(int port) { return std::to_string(port); }

// A probe left behind may connect only after its test has ended (a busy machine starts its thread
// late). Were its server's port free by then, a server of a later test, in this process or in
// another one beside it, could take the port and get the probe's requests as its own. So a
// server whose probes outlive its test keeps its port until the process ends.
void KeepPortForTheProcess(std::shared_ptr<void> holder) {
  static std::vector<std::shared_ptr<void>> kept;
  kept.push_back(std::move(holder));
}

// A time-out that only a fault lets pass: where a server answers, its answer ends the wait.
constexpr int32_t kUntilAnswered = 120000;
// The time-out of a probe that must end well before it, and the bound it must end within on a
// busy machine.
constexpr int32_t kLongTimeOut = 30000;
constexpr long kWellBefore = 10000;

class TelnetServers : public ::testing::Test {
 protected:
  TelnetServers() : scoped_(Services()) {}
  os::Os& Services() {
    os_.files = &fake_.files;
    os_.processes = &processes_;
    os_.network = os::posix::Network();
    return os_;
  }
  // Lets only the HTTP probe decide for these ports: their TCP fallback is denied.
  void DenyTcp(const std::vector<int>& ports) {
    std::string lines;
    for (int port : ports) lines += "127.0.0.1:" + Port(port) + "\r\n";
    fake_.files.AddFile("C:\\App\\BLACKLIST_ADDRESS.TXT", lines);
  }
  static long ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
  }

  os::fake::FakeOs fake_;
  ProcessesAtApp processes_;
  os::Os os_;
  os::ScopedOs scoped_;
};

TEST_F(TelnetServers, ReferencePeerEndpoints) {
  test::PeerProcess peer(PeerPath(), kScenario, {"--http-port", "0", "--encrypted-port", "0"}, std::string(32, 'k'));
  EXPECT_TRUE(TvtTelnet::Telnet("IP:" + peer.Address(), kUntilAnswered));
  EXPECT_TRUE(TvtTelnet::Telnet("ip:127.0.0.1:" + Port(peer.Port()), kUntilAnswered));
  EXPECT_TRUE(TvtTelnet::Telnet("IPS:" + peer.EncryptedAddress(), kUntilAnswered));
  const std::string url = "URL:http://127.0.0.1:" + Port(peer.HttpPort()) + "/scripts/vtserver";
  // The peer answers GET with 404: the HTTP probe fails and the TCP connect decides.
  EXPECT_TRUE(TvtTelnet::Telnet(url, kUntilAnswered));
  DenyTcp({peer.HttpPort()});
  EXPECT_FALSE(TvtTelnet::Telnet(url, kUntilAnswered));
  // The deny list names the HTTP port only.
  EXPECT_TRUE(TvtTelnet::Telnet("IP:" + peer.Address(), kUntilAnswered));
}

TEST_F(TelnetServers, NginxHttpAndHttpsAnswerTheGet) {
  testsupport::NginxServer nginx;
  DenyTcp({nginx.http_port(), nginx.https_port()});
  // No index page: the folder answers 403, which counts on the second GET.
  EXPECT_TRUE(TvtTelnet::Telnet("URL:" + nginx.http_url("/app/x"), kUntilAnswered));
  std::ofstream(nginx.root() + "/index.html") << "<html></html>";
  EXPECT_TRUE(TvtTelnet::Telnet("URL:" + nginx.http_url("/app"), kUntilAnswered));
  // A self-signed certificate that nobody trusts: the probe accepts any certificate.
  EXPECT_TRUE(TvtTelnet::Telnet("URL:" + nginx.https_url("/app/x"), kUntilAnswered));
  EXPECT_TRUE(TvtTelnet::Telnet("IPS:" + nginx.https_url("/"), kUntilAnswered));
}

// Up to three GETs of the scheme and host only: 200 on the first, 403 on the second or 500 on
// the third count.
TEST_F(TelnetServers, StatusCodesDecideOverThreeRequests) {
  struct Case {
    int status;
    bool answers;
    size_t requests;
  } cases[] = {{200, true, 1}, {403, true, 2}, {500, true, 3}, {404, false, 3}, {302, false, 3}, {401, false, 3}};
  for (const Case& c : cases) {
    RawHttpServer server([&](const RawHttpRequest&) {
      return RawHttpAnswer{HttpAnswer(c.status, "Status", "body", c.status == 302 ? "Location: /x\r\n" : "")};
    });
    DenyTcp({server.Port()});
    const std::string url = "URL:http://127.0.0.1:" + Port(server.Port()) + "/app/x?y=1";
    EXPECT_EQ(TvtTelnet::Telnet(url, kUntilAnswered), c.answers) << c.status;
    const std::vector<RawHttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), c.requests) << c.status;
    for (const RawHttpRequest& r : requests) {
      EXPECT_EQ(r.method, "GET");
      EXPECT_EQ(r.target, "/");
      EXPECT_EQ(r.Header("host"), "127.0.0.1:" + Port(server.Port()));
    }
  }
}

TEST_F(TelnetServers, FailingHttpFallsBackToTcp) {
  RawHttpServer server([](const RawHttpRequest&) { return RawHttpAnswer{HttpAnswer(404, "Not Found", "")}; });
  EXPECT_TRUE(TvtTelnet::Telnet("URL:http://127.0.0.1:" + Port(server.Port()) + "/app", kUntilAnswered));
  EXPECT_EQ(server.Requests().size(), 3u);
  DenyTcp({server.Port()});
  EXPECT_FALSE(TvtTelnet::Telnet("URL:http://127.0.0.1:" + Port(server.Port()) + "/app", kUntilAnswered));
}

TEST_F(TelnetServers, ClosedPortIsFalseQuickly) {
  const ClosedPort closed;
  const int port = closed.port();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TvtTelnet::Telnet("IP:127.0.0.1:" + Port(port), kLongTimeOut));
  EXPECT_FALSE(TvtTelnet::Telnet("IPS:127.0.0.1:" + Port(port), kLongTimeOut));
  EXPECT_LT(ElapsedMs(start), kWellBefore);
  // The web probe's refusal ends the caller's wait, and the fallback is refused too.
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TvtTelnet::Telnet("URL:http://127.0.0.1:" + Port(port) + "/", kLongTimeOut));
  EXPECT_FALSE(TvtTelnet::Telnet("URL:https://127.0.0.1:" + Port(port) + "/", kLongTimeOut));
  EXPECT_LT(ElapsedMs(start), kWellBefore);
}

// A server that takes connections and never says a word: a TCP probe succeeds (the connect is
// all it asks); the HTTP probe gives up at the time-out, cut down to a multiple of 500 ms.
TEST_F(TelnetServers, SilentServerBoundsTheHttpWait) {
  auto silent = os::posix::Network()->Listen("127.0.0.1", 0, 16);
  const int port = silent->LocalAddress().port;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(TvtTelnet::Telnet("IP:127.0.0.1:" + Port(port), kLongTimeOut));
  EXPECT_LT(ElapsedMs(start), kWellBefore);

  // The lower bounds are the cut waits; the upper ones catch a wait for the probe's own GET
  // limits (60 s and more).
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(TvtTelnet::Telnet("URL:http://127.0.0.1:" + Port(port) + "/", 1200));  // by the fallback
  long elapsed = ElapsedMs(start);
  EXPECT_GE(elapsed, 1000);
  EXPECT_LT(elapsed, 1000 + kWellBefore);

  DenyTcp({port});
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TvtTelnet::Telnet("URL:http://127.0.0.1:" + Port(port) + "/", 2000));
  elapsed = ElapsedMs(start);
  EXPECT_GE(elapsed, 2000);
  EXPECT_LT(elapsed, 2000 + kWellBefore);

  // Under 500 ms the caller looks once, at once: a probe still running counts as no answer. The
  // bound stays under the 500 ms of a wait that should not be there.
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TvtTelnet::Telnet("URL:http://127.0.0.1:" + Port(port) + "/", 499));
  EXPECT_LT(ElapsedMs(start), 400);
  KeepPortForTheProcess(std::move(silent));
}

// A listener whose queue is full drops new handshakes: the connect itself never completes, and
// the connect time-out ends the TCP probe.
TEST_F(TelnetServers, UnansweredHandshakeEndsAtTheConnectTimeOut) {
  auto full = os::posix::Network()->Listen("127.0.0.1", 0, 0);
  const int port = full->LocalAddress().port;
  std::vector<std::unique_ptr<os::Connection>> queued;
  for (int i = 0; i < 4; ++i) {
    try {
      queued.push_back(os::posix::Network()->Connect("127.0.0.1", port, 300));
    } catch (const os::NetError&) {
      break;  // the queue is full
    }
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TvtTelnet::Telnet("IP:127.0.0.1:" + Port(port), 700));
  const long elapsed = ElapsedMs(start);
  EXPECT_GE(elapsed, 650);
  EXPECT_LT(elapsed, 700 + kWellBefore) << "the system's own connect limit, not the time-out, ended it";
}

// A probe that timed out leaves its thread behind; when that thread's server answers 200 later,
// while a later probe (of a server that fails) is waiting, the later probe is not fooled by it.
TEST_F(TelnetServers, LeftBehindProbeNeverAffectsALaterOne) {
  std::mutex lock;
  std::condition_variable changed;
  bool answer_late = false;
  bool late_answer_taken = false;
  RawHttpServer slow([&](const RawHttpRequest&) {
    std::unique_lock held(lock);
    changed.wait_for(held, std::chrono::seconds(60), [&] { return answer_late; });
    return RawHttpAnswer{HttpAnswer(200, "OK", "late")};
  });
  // Answers once the left-behind probe has taken its 200 and gone (its connection closed).
  RawHttpServer failing([&](const RawHttpRequest&) {
    {
      std::lock_guard held(lock);
      answer_late = true;
    }
    changed.notify_all();
    late_answer_taken = testsupport::WaitUntil([&] { return slow.Finished() == 1; }, std::chrono::seconds(60));
    return RawHttpAnswer{HttpAnswer(404, "Not Found", "")};
  });
  auto refusing = std::make_shared<ClosedPort>();
  KeepPortForTheProcess(refusing);
  const int closed = refusing->port();
  DenyTcp({slow.Port(), failing.Port(), closed});

  EXPECT_FALSE(TvtTelnet::Telnet("URL:http://127.0.0.1:" + Port(slow.Port()) + "/", 0));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return slow.Requests().size() == 1; }, std::chrono::seconds(60)))
      << "requests " << slow.Requests().size();
  EXPECT_FALSE(TvtTelnet::Telnet("URL:http://127.0.0.1:" + Port(closed) + "/", 2000));
  // Long enough that only the failing answers end it.
  EXPECT_FALSE(TvtTelnet::Telnet("URL:http://127.0.0.1:" + Port(failing.Port()) + "/", 120000));
  EXPECT_TRUE(late_answer_taken);
  EXPECT_EQ(failing.Requests().size(), 3u);
  EXPECT_TRUE(TvtTelnet::Telnet("URL:http://127.0.0.1:" + Port(slow.Port()) + "/", 120000));
}

// A process that ends while a probe waits for its answer cancels the probe and joins its thread
// before its later exit handlers run (those of libraries set up before the first probe): none of
// them finds the probe's thread still inside the HTTP library, or still ending.
TEST(TelnetAtExit, ProbeThreadsAreGoneWhenTheLaterExitHandlersRun) {
  testsupport::TempDir dir;
  const std::string output = dir.path() + "/output.txt";
  ASSERT_EQ(testsupport::RunProgram({"timeout", "60", VT_PROBE_AT_EXIT}, output), 0)
      << testsupport::ReadFile(output);
  const std::string text = testsupport::ReadFile(output);
  const auto count = [&](const std::string& label) {
    const size_t at = text.find(label + ": ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size() + 2);
  };
  const int at_start = count("threads at start");
  ASSERT_GE(at_start, 1) << text;
  // The probe's thread was there, waiting.
  EXPECT_GT(count("threads while the probe waits"), at_start) << text;
  EXPECT_EQ(count("threads at exit"), at_start) << text;
}

}  // namespace
}  // namespace vt
