// Credentials asked by a real web server (nginx with basic auth in front of the reference peer)
// and by a real proxy (tinyproxy with BasicAuth), answered through the prompt that the program
// installs: the exchange succeeds once the right credentials are typed, and a cancel abandons it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connection/transport/TWebConnection.h"
#include "gui/ConsoleUi.h"
#include "gui/WebCredentialsPrompt.h"
#include "rtl/Dispatch.h"
#include "tests/integration/PeerPath.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/ScriptedTerminal.h"
#include "tests/support/TestServers.h"

namespace vt {
namespace {

const char* const kServerGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";
const char* const kScenario = R"([server]
guid = {6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}
login.code = 3
login.message = bem-vindo
)";

using test::PeerPath;

// The process-wide prompt for the life of the object; the default one after.
class InstalledPrompt {
 public:
  explicit InstalledPrompt(std::shared_ptr<IWebCredentialsPrompt> prompt) { SetWebCredentialsPrompt(std::move(prompt)); }
  ~InstalledPrompt() { SetWebCredentialsPrompt(nullptr); }
};

// The program's own prompt on a console that reads `typed` from a scripted terminal (a real one
// when `interactive`), installed for the life of the object.
struct ConsolePrompt {
  ConsolePrompt(const std::string& typed, bool interactive)
      : terminal(typed),
        in(&terminal),
        console(out, err, in, interactive, [this](bool on) { return terminal.SetEcho(on); }),
        ui(console),
        installed(std::make_shared<gui::WebCredentialsPrompt>()) {}
  gui::test::ScriptedTerminal terminal;
  std::istream in;
  std::ostringstream out;
  std::ostringstream err;
  gui::ConsoleUi console;
  gui::ScopedUi ui;
  InstalledPrompt installed;
};

// Answers from a script, one answer per question, and records the questions.
class ScriptedPrompt final : public IWebCredentialsPrompt {
 public:
  struct Answer {
    Result result;
    std::string user_name;
    std::string password;
  };
  explicit ScriptedPrompt(std::vector<Answer> answers) : answers_(std::move(answers)) {}
  Result Ask(Request& request) override {
    asked.push_back(request);
    if (asked.size() > answers_.size()) return Result::kCancelled;  // the script ran out
    const Answer& a = answers_[asked.size() - 1];
    request.user_name = a.user_name;
    request.password = a.password;
    return a.result;
  }
  std::vector<Request> asked;

 private:
  std::vector<Answer> answers_;
};

// No proxy from the environment: every address here is on this machine.
class WebCredentials : public ::testing::Test {
 protected:
  WebCredentials() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(name);
    }
  }

  void StartBehindNginx() {
    peer_ = std::make_unique<test::PeerProcess>(PeerPath(), kScenario, std::vector<std::string>{"--http-port", "0"});
    testsupport::NginxOptions options;
    options.private_upstream = "http://127.0.0.1:" + std::to_string(peer_->HttpPort());
    nginx_ = std::make_unique<testsupport::NginxServer>(options);
  }

  std::string PrivateUrl() const { return nginx_->http_url("private/scripts/vtserver"); }

  std::unique_ptr<TWebConnection> NewConnection(const std::string& url) {
    auto conn = std::make_unique<TWebConnection>();
    conn->SetServerGUID(kServerGuid);
    conn->SetURL(url);
    return conn;
  }

  static int32_t LoginCode(TWebConnection& conn) {
    int32_t code = 0;
    std::string message;
    int32_t unused = 0;
    rtl::DispCall(conn.GetAppServer(), "Login",
                  {rtl::Variant(7), rtl::Variant(""), rtl::Variant(""), rtl::Variant(""), rtl::Variant("127.0.0.1"),
                   rtl::Variant::ByRef(code), rtl::Variant::ByRef(message), rtl::Variant::ByRef(unused),
                   rtl::Variant("")},
                  false);
    return code;
  }

  static void ExpectAborted(TWebConnection& conn) {
    try {
      conn.SetConnected(true);
      FAIL() << "connected";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.ClassName(), "EAbort");
      EXPECT_EQ(e.Message(), "Operation aborted");
    }
    EXPECT_FALSE(conn.GetConnected());
  }

  std::unique_ptr<test::PeerProcess> peer_;
  std::unique_ptr<testsupport::NginxServer> nginx_;
};

TEST_F(WebCredentials, ServerCredentialsRightOnTheSecondAsk) {
  StartBehindNginx();
  auto prompt = std::make_shared<ScriptedPrompt>(std::vector<ScriptedPrompt::Answer>{
      {IWebCredentialsPrompt::Result::kRetry, "webuser", "errada"},
      {IWebCredentialsPrompt::Result::kRetry, "webuser", "webpass"},
  });
  InstalledPrompt installed(prompt);
  auto conn = NewConnection(PrivateUrl());
  conn->SetConnected(true);
  ASSERT_TRUE(conn->GetConnected());
  ASSERT_EQ(prompt->asked.size(), 2u);
  for (const auto& question : prompt->asked) {
    EXPECT_FALSE(question.proxy);
    EXPECT_EQ(question.url, PrivateUrl());
  }
  // Later exchanges of the connection keep the credentials: nobody is asked again.
  EXPECT_EQ(LoginCode(*conn), 3);
  EXPECT_EQ(prompt->asked.size(), 2u);
  EXPECT_TRUE(peer_->WaitForTrace("invoke 0 Login"));
}

TEST_F(WebCredentials, CancelAbandonsTheExchange) {
  StartBehindNginx();
  auto prompt = std::make_shared<ScriptedPrompt>(std::vector<ScriptedPrompt::Answer>{
      {IWebCredentialsPrompt::Result::kRetry, "webuser", "errada"},
      {IWebCredentialsPrompt::Result::kCancelled, "", ""},
  });
  InstalledPrompt installed(prompt);
  auto conn = NewConnection(PrivateUrl());
  ExpectAborted(*conn);
  EXPECT_EQ(prompt->asked.size(), 2u);
  EXPECT_EQ(peer_->Trace().find("create"), std::string::npos) << "the peer was reached";
}

// The program's own prompt on a console: the user types a wrong password, then the right one.
TEST_F(WebCredentials, ConsolePromptOfTheProgram) {
  StartBehindNginx();
  ConsolePrompt console("webuser\nerrada\nwebuser\nwebpass\n", true);
  auto conn = NewConnection(PrivateUrl());
  conn->SetConnected(true);
  ASSERT_TRUE(conn->GetConnected());
  EXPECT_EQ(LoginCode(*conn), 3);
  const std::string question = "O servidor pede um usuário e uma senha para " + PrivateUrl() + "\n";
  const std::string asked = console.err.str();
  EXPECT_EQ(asked, question + "Usuário (vazio para cancelar): Senha: \n" + question +
                       "Usuário (vazio para cancelar): Senha: \n");
  EXPECT_EQ(console.terminal.hidden(), "errada\nwebpass\n");
  EXPECT_EQ(asked.find("webpass"), std::string::npos);
}

// Without a terminal the console cancels at once: one question, no reading, no loop.
TEST_F(WebCredentials, NoTerminalCancelsAtOnce) {
  StartBehindNginx();
  ConsolePrompt console("webuser\nwebpass\n", false);
  auto conn = NewConnection(PrivateUrl());
  ExpectAborted(*conn);
  EXPECT_EQ(console.terminal.consumed(), 0u);
}

TEST_F(WebCredentials, ProxyCredentialsThroughTheConsole) {
  peer_ = std::make_unique<test::PeerProcess>(PeerPath(), kScenario, std::vector<std::string>{"--http-port", "0"});
  testsupport::ProxyOptions options;
  options.user = "proxyuser";
  options.password = "proxypass";
  testsupport::ProxyServer proxy(options);
  ConsolePrompt console("proxyuser\nproxypass\n", true);
  const std::string url = "http://127.0.0.1:" + std::to_string(peer_->HttpPort()) + "/scripts/vtserver";
  auto conn = NewConnection(url);
  conn->SetProxy("http://127.0.0.1:" + std::to_string(proxy.port()));
  conn->SetConnected(true);
  ASSERT_TRUE(conn->GetConnected());
  EXPECT_EQ(LoginCode(*conn), 3);
  EXPECT_NE(console.err.str().find("O proxy pede um usuário e uma senha para acessar " + url), std::string::npos)
      << console.err.str();
  EXPECT_NE(proxy.log().find("scripts/vtserver"), std::string::npos) << proxy.log();
}

}  // namespace
}  // namespace vt
