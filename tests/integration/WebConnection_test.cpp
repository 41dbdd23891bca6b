// The web connection against the reference peer's HTTP and HTTPS endpoints (run as a separate
// process, its certificate made by the test and trusted through the trust directory), and
// against a raw HTTP server for the answers no well-behaved server gives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "connection/transport/TWebConnection.h"
#include "rtl/Dispatch.h"
#include "tests/integration/PeerPath.h"
#include "tests/support/AllocationMeter.h"
#include "tests/support/BlockBytes.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedServer.h"

namespace vt {
namespace {

using rtl::Variant;
using test::Bytes;
using test::Cat;
using test::HttpAnswer;
using test::RawHttpAnswer;
using test::RawHttpRequest;
using test::RawHttpServer;
using test::ScopedEnv;
using test::Words;

// kServerGuid is the guid named in the scenario's [server] section and in its balancer reply;
// kBalancerGuid makes the connection reach the [balancer] section instead.
const char* const kServerGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";
const char* const kBalancerGuid = "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}";

// The peer reads its answers from here, and the tests expect these values back: login code 3 and
// its message, the alias, the requirement text and the log. In the raw string "\n" is a backslash
// and an n, and the tests expect real newlines, so the peer turns each escape into a line break.
const char* const kScenario = R"([server]
guid = {6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}
login.code = 3
login.message = bem-vindo
reconexao = true
alias = BASEPRODUCAO
versionada = true
requisitos.5 = cdSistema;nmArquivo\n1;vtExec.exe
log = linha 1\nlinha 2
erro =

[balancer]
reply = a;k1;{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B};127.0.0.1:1;;;;s1
)";

using test::PeerPath;

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A self-signed certificate for 127.0.0.1, its key, and a trust directory that holds it.
class Certificate {
 public:
  Certificate() {
    std::random_device rd;
    folder_ = std::filesystem::temp_directory_path() / ("vtweb-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(folder_ / "trust");
    const std::string f = folder_.string();
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                             " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                             f + "/key.pem' -out '" + f + "/cert.pem' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    std::filesystem::copy_file(folder_ / "cert.pem", folder_ / "trust" / "peer.pem");
    if (std::system(("openssl rehash '" + f + "/trust' >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("openssl could not hash the trust directory");
    }
  }
  // Removal errors are ignored so that the destructor never throws.
  ~Certificate() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string Cert() const { return (folder_ / "cert.pem").string(); }
  std::string Key() const { return (folder_ / "key.pem").string(); }
  std::string TrustDir() const { return (folder_ / "trust").string(); }

 private:
  std::filesystem::path folder_;
};

class WebPeer : public ::testing::TestWithParam<std::string> {
 protected:
  // One certificate serves the whole suite, because making one runs openssl twice.
  static void SetUpTestSuite() { certificate_ = new Certificate(); }
  static void TearDownTestSuite() {
    delete certificate_;
    certificate_ = nullptr;
  }

  // Ports of 0 let the peer choose free ports, which HttpPort and HttpsPort then report back to
  // Url.
  void StartPeer(const std::string& scenario) {
    peer_ = std::make_unique<test::PeerProcess>(
        PeerPath(), scenario,
        std::vector<std::string>{"--http-port", "0", "--https-port", "0", "--cert", certificate_->Cert(), "--key",
                                 certificate_->Key()});
  }

  std::string Url(const std::string& scheme) const {
    // The test parameter picks both the scheme and the peer's matching port.
    const int port = scheme == "https" ? peer_->HttpsPort() : peer_->HttpPort();
    return scheme + "://127.0.0.1:" + std::to_string(port) + "/scripts/vtserver";
  }

  std::unique_ptr<TWebConnection> Connect(const std::string& guid = kServerGuid) {
    // The server GUID and URL are set before connecting, because SetConnected(true) creates the
    // server object they name.
    auto conn = std::make_unique<TWebConnection>();
    conn->SetServerGUID(guid);
    conn->SetURL(Url(GetParam()));
    conn->SetConnected(true);
    return conn;
  }

  static Certificate* certificate_;
  ScopedEnv trust_{"VT_TRUST_DIR", certificate_ ? certificate_->TrustDir() : ""};
  ScopedEnv no_proxy_{"http_proxy", ""};
  ScopedEnv no_secure_proxy_{"https_proxy", ""};
  std::unique_ptr<test::PeerProcess> peer_;
};

Certificate* WebPeer::certificate_ = nullptr;

TEST_P(WebPeer, LoaderCallSequence) {
  StartPeer(kScenario);
  auto conn = Connect();
  ASSERT_TRUE(conn->GetConnected());
  EXPECT_EQ(conn->GetURLScheme(), GetParam() == "https" ? WebSchemeHTTPS : WebSchemeHTTP);
  const Variant& app = conn->GetAppServer();

  int32_t code = 0;
  std::string message;
  int32_t unused = 0;
  // The nine Login arguments; the by-reference ones receive the code, message and third value
  // written back from the scenario.
  rtl::DispCall(app, "Login",
                {Variant(7), Variant(""), Variant(""), Variant(""), Variant("127.0.0.1"), Variant::ByRef(code),
                 Variant::ByRef(message), Variant::ByRef(unused), Variant("")},
                false);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(message, "bem-vindo");

  const Variant db = rtl::DispCall(app, "vtDB");
  ASSERT_EQ(db.vt(), rtl::VT_DISPATCH);
  EXPECT_TRUE(rtl::DispCall(db, "GetParamControlarReconexao").AsBoolean());
  EXPECT_EQ(rtl::DispCall(db, "GetAliasConectado").AsString(), "BASEPRODUCAO");
  std::string request = "object TvtObjDadosRequisito\n  CdSistema = 7\nend\n";
  std::string log;
  // The error starts as "antes". The call must overwrite it with the scenario's empty value, and
  // the trace must show that "antes" was sent out.
  std::string error = "antes";
  const Variant req = rtl::DispCall(db, "GetDadosRequisitosBanco5",
                                    {Variant::ByRef(request), Variant::ByRef(log), Variant::ByRef(error)});
  EXPECT_EQ(req.AsString(), "cdSistema;nmArquivo\n1;vtExec.exe");
  EXPECT_EQ(log, "linha 1\nlinha 2");
  EXPECT_EQ(error, "");
  EXPECT_TRUE(rtl::DispCall(db, "TestarSeAtualizacaoVersionada").AsBoolean());
  // A method name the server does not know raises EOleSysError with the text "Unknown name".
  try {
    rtl::DispCall(db, "NaoExiste");
    FAIL() << "no exception";
  } catch (const rtl::EOleSysError& e) {
    EXPECT_EQ(e.Message(), "Unknown name");
  }

  // The peer's trace shows the calls as the server saw them: the object created under kServerGuid,
  // and each by-reference argument sent out with its value at the time of the call.
  const std::string trace = peer_->Trace();
  EXPECT_NE(trace.find("create 0 " + std::string(kServerGuid)), std::string::npos) << trace;
  EXPECT_NE(trace.find("invoke 0 Login flags=1 args=0003:7|0008:|0008:|0008:|0008:127.0.0.1|4003:0|4008:|4003:0|0008:"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("invoke 0 GetDadosRequisitosBanco5 flags=1 args=4008:object TvtObjDadosRequisito\\n  "
                       "CdSistema = 7\\nend\\n|4008:|4008:antes"),
            std::string::npos)
      << trace;
}

TEST_P(WebPeer, BalancerOverTheWeb) {
  StartPeer(kScenario);
  auto conn = Connect(kBalancerGuid);
  // The balancer request is passed by reference, and the call's result is the scenario's reply
  // line unchanged.
  Variant request("psTipoConexao=HTTP\r\n");
  EXPECT_EQ(rtl::DispCall(conn->GetAppServer(), "GetServidorParametros", {Variant::ByRef(request)}).AsString(),
            "a;k1;{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B};127.0.0.1:1;;;;s1");
}

TEST_P(WebPeer, ServerFaults) {
  // Three fault kinds, one per method: an error answer, a server exception, and a connection
  // closed midway through the answer.
  StartPeer(std::string(kScenario) +
            "[faults]\n"
            "AliasConectado = error:Banco de dados fora do ar\n"
            "GetAliasConectado = exception:Alias indisponível\n"
            "GetParamConsultarDispIDLocal = close\n");
  auto conn = Connect();
  const Variant& app = conn->GetAppServer();
  try {
    rtl::DispCall(app, "AliasConectado");
    FAIL() << "no exception";
  } catch (const rtl::EOleSysError&) {
    FAIL() << "an ActionError answer raises the base class";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Banco de dados fora do ar");
  }
  const Variant db = rtl::DispCall(app, "vtDB");
  try {
    rtl::DispCall(db, "GetAliasConectado");
    FAIL() << "no exception";
  } catch (const rtl::EOleException& e) {
    EXPECT_EQ(e.Message(), "Alias indisponível");
  }
  // Half of the answer block: its header declares more than the body holds.
  try {
    rtl::DispCall(db, "GetParamConsultarDispIDLocal");
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid data packet");
  }
  // The connection goes on.
  EXPECT_EQ(rtl::DispCall(app, "vtDB").vt(), rtl::VT_DISPATCH);
}

TEST_P(WebPeer, ReleasesReachTheServerAndTheSameURLStillDisconnects) {
  StartPeer(kScenario);
  auto conn = Connect();
  { const Variant db = rtl::DispCall(conn->GetAppServer(), "vtDB"); }
  // Destroying the data module's variant sends a release, shown in the trace as "free 0 1". The
  // peer's empty answer to it must not raise.
  EXPECT_TRUE(peer_->WaitForTrace("free 0 1\n")) << "an empty answer to a release is no error";
  // Setting the URL to the value it already has still disconnects both layers and releases the
  // application server ("free 0 0"). Connecting again afterwards must work.
  conn->SetURL(conn->GetURL());
  EXPECT_FALSE(conn->GetConnected());
  EXPECT_FALSE(conn->InetGetConnected());
  EXPECT_TRUE(peer_->WaitForTrace("free 0 0\n")) << peer_->Trace();
  conn->SetConnected(true);
  EXPECT_EQ(rtl::DispCall(conn->GetAppServer(), "AliasConectado").AsString(), "BASEPRODUCAO");
}

TEST_P(WebPeer, ABodyThatIsNoBlockIsRefused) {
  StartPeer(kScenario);
  auto conn = Connect();
  // A block whose signature the peer does not take as a call. The message is built from the HTTP
  // status text and code, and the connection keeps working afterwards.
  IDataBlockPtr block = test::BlockWith(Words({3, 0}), 0xDC03);  // not a call block
  try {
    conn->InetReceive(true, conn->InetSend(block));
    ADD_FAILURE() << "accepted";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Bad Request (400)");
  }
  EXPECT_EQ(rtl::DispCall(conn->GetAppServer(), "AliasConectado").AsString(), "BASEPRODUCAO");
}

// A server that works on its answer longer than the receive limit is waited for; the call's
// deadline ends the wait, and the next call goes over a new link.
TEST_P(WebPeer, SlowAnswersAreBoundedByTheCallDeadline) {
  // The second answer comes long after the deadline, so that only a fault can take it.
  StartPeer(std::string(kScenario) + "[faults]\nAliasConectado = delay:1500\nGetAliasConectado = delay:6000\n");
  // The receive limit is process-wide, as the check below shows, so it is saved here and restored
  // at the end.
  const InternetTimeouts saved = GetInternetTimeouts();
  auto conn = std::make_unique<TWebConnection>();
  conn->SetServerGUID(kServerGuid);
  conn->SetURL(Url(GetParam()));
  // The receive limit is 1000 ms and the call deadline 2500 ms. The first call's 1500 ms delay
  // exceeds the receive limit but not the deadline, so it must succeed. The second call's 6000 ms
  // delay is cut off at the deadline, so the wait lasts about 2500 ms: at least 2400 and under
  // 5000.
  conn->SetTimeOutInternetMS(1000);
  conn->SetCallDeadlineMS(2500);
  conn->SetConnected(true);
  EXPECT_EQ(GetInternetTimeouts().receive_ms, 1000);
  EXPECT_EQ(rtl::DispCall(conn->GetAppServer(), "AliasConectado").AsString(), "BASEPRODUCAO")
      << "cut off for being slower than the receive limit";
  const Variant data_module = rtl::DispCall(conn->GetAppServer(), "vtDB");
  const auto start = std::chrono::steady_clock::now();
  try {
    rtl::DispCall(data_module, "GetAliasConectado");
    ADD_FAILURE() << "no time-out";
  } catch (const rtl::Exception& e) {
    EXPECT_NE(e.Message().find("timed out"), std::string::npos) << e.Message();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(2400));
  EXPECT_LT(took, std::chrono::milliseconds(5000)) << "the answer, not the deadline, ended the call";
  // The peer works on one call at a time: the next waits for the slow one to end there.
  conn->SetCallDeadlineMS(30000);
  EXPECT_TRUE(rtl::DispCall(data_module, "GetParamControlarReconexao").AsBoolean());
  SetInternetTimeouts(saved);
}

// Runs every WebPeer test once over http and once over https, naming each instance by its scheme.
INSTANTIATE_TEST_SUITE_P(Schemes, WebPeer, ::testing::Values("http", "https"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(WebPeerTrust, AnUntrustedCertificateFailsCleanly) {
  // The peer serves one certificate, while the client's trust directory holds only the other.
  Certificate certificate;
  Certificate other;
  test::PeerProcess peer(PeerPath(), kScenario,
                         {"--https-port", "0", "--cert", certificate.Cert(), "--key", certificate.Key()});
  // Without VT_TRUST_DIR the store's default place is in the user's data folder: here one
  // without a store.
  ScopedEnv data("XDG_DATA_HOME", other.TrustDir() + "/data");
  // First with VT_TRUST_DIR empty, falling back to the default store under XDG_DATA_HOME, which
  // points at a folder with no store; then with a trust directory holding the wrong certificate.
  // Both must fail with a certificate error and leave both connection flags false.
  for (const std::string& trust : {std::string(), other.TrustDir()}) {
    ScopedEnv env("VT_TRUST_DIR", trust);
    TWebConnection conn;
    conn.SetServerGUID(kServerGuid);
    conn.SetURL("https://127.0.0.1:" + std::to_string(peer.HttpsPort()) + "/");
    try {
      conn.SetConnected(true);
      ADD_FAILURE() << "connected to an untrusted server";
    } catch (const rtl::Exception& e) {
      EXPECT_NE(e.Message().find("certificate"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(conn.GetConnected());
    EXPECT_FALSE(conn.InetGetConnected()) << "the transport was closed again";
  }
  EXPECT_EQ(peer.Trace().find("create"), std::string::npos) << "nothing reached the server";
}

TEST(WebPeerCommandLine, EndpointOptionsAreChecked) {
  Certificate certificate;  // its folder also holds the scenario
  const std::string scenario = certificate.TrustDir() + "/scenario.ini";
  std::ofstream(scenario) << kScenario;
  const std::string peer = "'" + PeerPath() + "' --scenario '" + scenario + "'";
  // std::system returns a wait status, so the exit code is taken from it. A run ended by a signal
  // gives -1.
  const auto exit_code = [](const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Exit code 2 marks rejected options: a port above 65535, or HTTPS without a certificate or
  // without a key. Exit code 1 marks options that were accepted but name unreadable or mismatched
  // files.
  EXPECT_EQ(exit_code(peer + " --http-port 70000"), 2);
  EXPECT_EQ(exit_code(peer + " --https-port 0"), 2) << "no certificate";
  EXPECT_EQ(exit_code(peer + " --https-port 0 --cert '" + certificate.Cert() + "'"), 2) << "no key";
  EXPECT_EQ(exit_code(peer + " --https-port 0 --cert /nonexistent.pem --key /nonexistent.pem"), 1);
  EXPECT_EQ(exit_code(peer + " --https-port 0 --cert '" + certificate.Key() + "' --key '" + certificate.Cert() + "'"),
            1)
      << "certificate and key swapped";
}

// ---- a raw server ----

IDataBlockPtr Block(int32_t signature, const Bytes& data) { return test::BlockWith(data, signature); }

// Connects only the HTTP transport, with no server GUID and no server object, so that tests can
// exchange raw blocks with a raw server.
std::unique_ptr<TWebConnection> OpenTransport(const std::string& url) {
  auto conn = std::make_unique<TWebConnection>();
  conn->SetURL(url);
  conn->InetSetConnected(true);
  return conn;
}

// The token that InvertaBlocosDeQuatro returns from InetSend is handed to InetReceive; wait says
// whether an answer block is expected.
IDataBlockPtr Exchange(TWebConnection& conn, const IDataBlockPtr& block, bool wait = true) {
  return conn.InetReceive(wait, conn.InetSend(block));
}

TEST(WebRaw, OnePostPerBlockOnOneKeptAliveConnection) {
  // An answer block: the second word is the number of bytes after the 8-byte header, here four
  // 4-byte words, or 16.
  const Bytes answer = Cat({Words({0xDB03, 16}), Words({3, 0, 3, 42})});
  RawHttpServer server([&](const RawHttpRequest&) { return RawHttpAnswer{HttpAnswer(200, "OK", Str(answer))}; });
  auto conn = OpenTransport(server.Url("/scripts/vtserver?x=1"));
  std::vector<Bytes> sent;
  for (int i = 0; i < 3; ++i) {
    IDataBlockPtr call = Block(0xDA03, Cat({Words({3, static_cast<uint32_t>(i)}), Words({8, 0})}));
    sent.push_back(test::WholeOf(*call));
    IDataBlockPtr reply = Exchange(*conn, call);
    ASSERT_TRUE(reply);
    EXPECT_EQ(test::WholeOf(*reply), answer);
  }
  const std::vector<RawHttpRequest> requests = server.Requests();
  // Three exchanges must produce exactly three POSTs over a single kept-alive TCP connection. Each
  // body must be the sent block byte for byte and each target must keep its query string. The
  // request must carry the fixed Accept and User-Agent headers and neither Content-Type nor
  // Expect.
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < requests.size(); ++i) {
    const RawHttpRequest& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/scripts/vtserver?x=1");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.Header("Accept"), "application/octet-stream");
    EXPECT_EQ(r.Header("User-Agent"), "DataSnap");
    EXPECT_EQ(r.Header("Content-Type"), "");
    EXPECT_EQ(r.Header("Expect"), "");
    EXPECT_EQ(r.body, Str(sent[i]));
  }
  EXPECT_EQ(server.Connections(), 1);
}

// A server that begins its answer later than the receive limit, with its status line and body
// in separate pieces, is not cut off when the status line comes: the limit counts from the last
// byte in, header bytes included.
TEST(WebRaw, AnswerBegunAfterTheReceiveLimitIsReadWhole) {
  const Bytes answer = Cat({Words({0xDB03, 16}), Words({3, 0, 3, 42})});
  testsupport::ScriptedServer late([&](testsupport::ScriptedConnection& c) {
    c.ReadHead();  // the body of the request stays unread: it is not needed
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.Send(Str(answer));
    c.ReadLine();  // until the client closes (or 10 s)
  });
  const InternetTimeouts saved = GetInternetTimeouts();
  // Only the receive limit drops, to 1000 ms, so the 1300 ms silence before the status line
  // exceeds it. The limits are restored before the assertions so that a failed assertion cannot
  // leave them changed.
  SetInternetTimeouts({saved.connect_ms, saved.send_ms, 1000});
  auto conn = OpenTransport("http://127.0.0.1:" + std::to_string(late.port()) + "/");
  IDataBlockPtr reply;
  try {
    reply = Exchange(*conn, Block(0xDA03, {}));
  } catch (const rtl::Exception& e) {
    ADD_FAILURE() << e.Message();
  }
  SetInternetTimeouts(saved);
  ASSERT_TRUE(reply);
  EXPECT_EQ(test::WholeOf(*reply), answer);
}

TEST(WebRaw, ServerThatClosesAfterEachAnswerOrSendsAnInterimAnswer) {
  const Bytes answer = Cat({Words({0xDB03, 8}), Words({3, 0})});
  RawHttpServer closing([&](const RawHttpRequest&) {
    // The true flag has the server close after each answer, so three exchanges must use three
    // connections, each one reopened by the client.
    return RawHttpAnswer{HttpAnswer(200, "OK", Str(answer), "Connection: close\r\n"), true};
  });
  auto conn = OpenTransport(closing.Url("/"));
  for (int i = 0; i < 3; ++i) {
    IDataBlockPtr reply = Exchange(*conn, Block(0xDA03, {}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(test::WholeOf(*reply), answer);
  }
  EXPECT_EQ(closing.Connections(), 3);

  RawHttpServer interim([&](const RawHttpRequest&) {
    // The interim 100 answer must be skipped and the final 200 read.
    return RawHttpAnswer{"HTTP/1.1 100 Continue\r\n\r\n" + HttpAnswer(200, "OK", Str(answer))};
  });
  conn = OpenTransport(interim.Url("/"));
  IDataBlockPtr reply = Exchange(*conn, Block(0xDA03, {}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(test::WholeOf(*reply), answer);
}

TEST(WebRaw, StatusOf300OrMoreFailsWithTheTextAsSent) {
  const Bytes good = Cat({Words({0xDB03, 8}), Words({3, 0})});
  const struct {
    int status;
    std::string text;
    std::string expected;  // empty: the answer is read as a good one
  } cases[] = {
      {404, "Not Found", "Not Found (404)"},
      {500, "Internal  Server Error ", "Internal  Server Error  (500)"},
      {302, "Found", "Found (302)"},
      {300, "Multiple Choices", "Multiple Choices (300)"},
      {404, "", " (404)"},
      {299, "Fine", ""},
      {201, "Created", ""},
      {404, std::string(4096, 'x'), ""},  // no room for the text: carried on as a good status
  };
  // Each case gets its own server, so no case inherits another's connection state.
  for (const auto& c : cases) {
    RawHttpServer server(
        [&](const RawHttpRequest&) { return RawHttpAnswer{HttpAnswer(c.status, c.text, Str(good))}; });
    auto conn = OpenTransport(server.Url("/"));
    try {
      IDataBlockPtr reply = Exchange(*conn, Block(0xDA03, {}));
      EXPECT_TRUE(c.expected.empty()) << c.status << " read as good";
      ASSERT_TRUE(reply);
      EXPECT_EQ(test::WholeOf(*reply), good);
    } catch (const rtl::Exception& e) {
      // The message is the reason text exactly as sent, with its spaces, followed by the code in
      // parentheses; an empty text gives " (404)". The class is the base Exception.
      EXPECT_EQ(e.Message(), c.expected) << c.status;
      EXPECT_EQ(e.ClassName(), "Exception");
    }
  }
}

TEST(WebRaw, MalformedBodies) {
  const Bytes header = Words({0xDB02, 4});
  struct Case {
    std::string name;
    std::string body;
    bool wait;
  };
  std::vector<Case> cases;
  // The first seven cases cut the 8-byte header short, one byte at a time, from 1 to 7 bytes.
  for (size_t n = 1; n <= 7; ++n) cases.push_back({std::to_string(n) + " bytes", Str(header).substr(0, n), true});
  cases.push_back({"7 bytes, nothing awaited", Str(header).substr(0, 7), false});
  cases.push_back({"declared larger than the body", Str(Cat({Words({0xDB02, 12}), Words({3, 1})})), true});
  cases.push_back({"declared 2 GiB", Str(Cat({Words({0xDB02, 0x7FFFFFF0}), Words({3, 1})})), true});
  cases.push_back({"body longer than declared", Str(Cat({Words({0xDB02, 4}), Words({3, 1})})), true});
  // 0xFFFFFFF0 read as a signed size is negative.
  cases.push_back({"negative size", Str(Words({0xDB02, 0xFFFFFFF0})), true});
  cases.push_back({"wrong signature", Str(Words({0xDC02, 0})), true});
  cases.push_back({"empty body awaited", "", true});
  size_t index = 0;
  // One server serves every case: its responder reads cases[index] by reference, so each case must
  // be in the vector before the exchange that uses it.
  RawHttpServer server([&](const RawHttpRequest&) { return RawHttpAnswer{HttpAnswer(200, "OK", cases[index].body)}; });
  auto conn = OpenTransport(server.Url("/"));
  for (index = 0; index < cases.size(); ++index) {
    try {
      Exchange(*conn, Block(0xDA02, Words({3, 0})), cases[index].wait);
      ADD_FAILURE() << cases[index].name << " accepted";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid data packet") << cases[index].name;
    }
  }
  // Nothing awaited and nothing sent: no block, no error; and the transport still works.
  cases.push_back({"empty, nothing awaited", "", false});
  EXPECT_EQ(Exchange(*conn, Block(0xDA05, Words({3, 0})), false), nullptr);
  ++index;
  // A well-formed empty answer afterwards shows that the malformed ones left the transport usable.
  cases.push_back({"good", Str(Words({0xDB05, 0})), true});
  IDataBlockPtr ok = Exchange(*conn, Block(0xDA05, {}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->GetSignature(), 0xDB05);
}

TEST(WebRaw, AnAnnouncedSizeIsNeverAllocated) {
  // The header announces about 2 GiB but only 100000 bytes follow. The peak allocation must stay
  // under 1 MiB, so the reader must not reserve the announced size.
  const std::string body = Str(Cat({Words({0xDB02, 0x7FFFFFF0}), Bytes(100000, 0x11)}));
  RawHttpServer server([&](const RawHttpRequest&) { return RawHttpAnswer{HttpAnswer(200, "OK", body)}; });
  auto conn = OpenTransport(server.Url("/"));
  test::AllocationMeter meter;
  EXPECT_THROW(Exchange(*conn, Block(0xDA02, {})), rtl::Exception);
  EXPECT_LT(meter.PeakBytes(), 1024 * 1024) << "bytes held at the highest point for 100 kB received";
}

TEST(WebRaw, ChunkedBodyIsAssembledInOneBlock) {
  Bytes data;
  for (uint32_t i = 0; i < 5000; ++i) data.push_back(static_cast<uint8_t>(i * 7));
  const Bytes whole = Cat({Words({0xDB02, static_cast<uint32_t>(data.size())}), data});
  std::string chunked;
  char size[16];
  // Three-byte chunks split even the 8-byte header across chunks. Each chunk size is written in
  // hex, and a zero-size chunk ends the body.
  for (size_t at = 0; at < whole.size(); at += 3) {  // pieces of 3 bytes: headers split too
    const size_t n = std::min<size_t>(3, whole.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    chunked += size + Str(Bytes(whole.begin() + static_cast<long>(at), whole.begin() + static_cast<long>(at + n))) +
               "\r\n";
  }
  chunked += "0\r\n\r\n";
  RawHttpServer server([&](const RawHttpRequest&) {
    return RawHttpAnswer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked};
  });
  auto conn = OpenTransport(server.Url("/"));
  IDataBlockPtr reply = Exchange(*conn, Block(0xDA02, {}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(test::WholeOf(*reply), whole);
}

// Answers 401 (or 407 as a proxy) until the request carries the expected credentials.
RawHttpServer::Responder AskingFor(const std::string& header, const std::string& credentials, int status,
                                   const Bytes& answer) {
  // Answers 200 only when the header equals "Basic " plus the credentials exactly. Otherwise it
  // sends the status, the matching challenge header and a small HTML body.
  return [=](const RawHttpRequest& r) {
    if (r.Header(header) == "Basic " + credentials) return RawHttpAnswer{HttpAnswer(200, "OK", Str(answer))};
    const std::string ask = status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate";
    const std::string text = status == 407 ? "Proxy Authentication Required" : "Unauthorized";
    return RawHttpAnswer{HttpAnswer(status, text, "<html>no</html>", ask + ": Basic realm=\"vt\"\r\n")};
  };
}

class FakePrompt final : public IWebCredentialsPrompt {
 public:
  explicit FakePrompt(Result result) : result_(result) {}
  // Records every request it is asked about. On kRetry it fills in the user name and password,
  // which the connection then uses to retry.
  Result Ask(Request& request) override {
    asked.push_back(request);
    if (result_ == Result::kRetry) {
      request.user_name = "usuario";
      request.password = "s3nha";
    }
    return result_;
  }
  std::vector<Request> asked;

 private:
  Result result_;
};

TEST(WebRaw, CredentialsAreAskedThroughThePrompt) {
  const Bytes answer = Words({0xDB03, 0});
  // Three prompts: the default, which cancels and so raises EAbort; one that supplies credentials,
  // so the same body is sent again with an Authorization header; and kDone, where the 401 becomes
  // an ordinary error.
  const std::string credentials = "dXH9ENCrvepbD91iIG==";  // usuario:s3nha
  RawHttpServer server(AskingFor("Authorization", credentials, 401, answer));
  {
    // The default prompt cancels: a silent abort.
    auto conn = OpenTransport(server.Url("/p"));
    try {
      Exchange(*conn, Block(0xDA03, {}));
      FAIL() << "no exception";
    } catch (const rtl::EAbort& e) {
      EXPECT_EQ(e.Message(), "Operation aborted");
    }
  }
  {
    auto prompt = std::make_shared<FakePrompt>(IWebCredentialsPrompt::Result::kRetry);
    auto conn = std::make_unique<TWebConnection>();
    conn->SetURL(server.Url("/p"));
    conn->SetCredentialsPrompt(prompt);
    conn->InetSetConnected(true);
    IDataBlockPtr reply = Exchange(*conn, Block(0xDA03, {}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(test::WholeOf(*reply), answer);
    ASSERT_EQ(prompt->asked.size(), 1u);
    EXPECT_FALSE(prompt->asked[0].proxy);
    EXPECT_EQ(prompt->asked[0].url, server.Url("/p"));
    // The same body went out again with the credentials.
    const std::vector<RawHttpRequest> requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.back().Header("Authorization"), "Basic " + credentials);
    EXPECT_EQ(requests.back().body, requests[requests.size() - 2].body);
  }
  {
    auto prompt = std::make_shared<FakePrompt>(IWebCredentialsPrompt::Result::kDone);
    auto conn = std::make_unique<TWebConnection>();
    conn->SetURL(server.Url("/p"));
    conn->SetCredentialsPrompt(prompt);
    conn->InetSetConnected(true);
    try {
      Exchange(*conn, Block(0xDA03, {}));
      FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), "Unauthorized (401)");
    }
  }
}

TEST(WebRaw, ProxyCredentialsAreAskedThroughThePrompt) {
  const Bytes answer = Words({0xDB03, 0});
  RawHttpServer proxy(AskingFor("Proxy-Authorization", "dXH9ENCrvepbD91iIG==", 407, answer));
  auto prompt = std::make_shared<FakePrompt>(IWebCredentialsPrompt::Result::kRetry);
  auto conn = std::make_unique<TWebConnection>();
  // The .invalid name cannot resolve, so an answer can only come through the proxy, which must
  // receive the absolute URL as its target and cause a prompt marked as a proxy prompt.
  conn->SetURL("http://servidor.invalid:8080/vt");
  conn->SetProxy("http://127.0.0.1:" + std::to_string(proxy.Port()));
  conn->SetCredentialsPrompt(prompt);
  conn->InetSetConnected(true);
  IDataBlockPtr reply = Exchange(*conn, Block(0xDA03, {}));
  ASSERT_TRUE(reply);
  ASSERT_EQ(prompt->asked.size(), 1u);
  EXPECT_TRUE(prompt->asked[0].proxy);
  EXPECT_EQ(proxy.Requests().back().target, "http://servidor.invalid:8080/vt");
}

TEST(WebRaw, ProxyBypassListGoesDirect) {
  const Bytes answer = Words({0xDB03, 0});
  // The proxy always answers 502, so a success can only mean that the request went direct.
  RawHttpServer proxy([&](const RawHttpRequest&) { return RawHttpAnswer{HttpAnswer(502, "Bad Gateway", "")}; });
  RawHttpServer direct([&](const RawHttpRequest&) { return RawHttpAnswer{HttpAnswer(200, "OK", Str(answer))}; });
  for (const std::string& bypass : {std::string("<local>; 127.0.0.1"), std::string("*.example;127.0.0.1")}) {
    auto conn = std::make_unique<TWebConnection>();
    conn->SetURL(direct.Url("/vt"));
    conn->SetProxy("http://127.0.0.1:" + std::to_string(proxy.Port()));
    conn->SetProxyByPass(bypass);
    conn->InetSetConnected(true);
    ASSERT_TRUE(Exchange(*conn, Block(0xDA03, {}))) << bypass;
  }
  EXPECT_EQ(proxy.Requests().size(), 0u);
  // Without the bypass list the proxy answers.
  auto conn = std::make_unique<TWebConnection>();
  conn->SetURL(direct.Url("/vt"));
  conn->SetProxy("http://127.0.0.1:" + std::to_string(proxy.Port()));
  conn->InetSetConnected(true);
  try {
    Exchange(*conn, Block(0xDA03, {}));
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Bad Gateway (502)");
  }
}

TEST(WebRaw, RefusedConnectionFailsCleanlyAndLeavesTheConnectionClosed) {
  int port;
  {
    // The server is destroyed at the end of this scope, so the port it held is left with no
    // listener.
    RawHttpServer gone([](const RawHttpRequest&) { return RawHttpAnswer{}; });
    port = gone.Port();
  }
  TWebConnection conn;
  conn.SetServerName("vt.Servidor");
  conn.SetURL("http://127.0.0.1:" + std::to_string(port) + "/vt");
  try {
    conn.SetConnected(true);
    FAIL() << "connected to a closed port";
  } catch (const rtl::Exception& e) {
    // The message must name the host. Both connection flags must stay false, so a failed connect
    // leaves nothing half open.
    EXPECT_NE(e.Message().find("127.0.0.1"), std::string::npos) << e.Message();
    EXPECT_EQ(e.ClassName(), "Exception");
  }
  EXPECT_FALSE(conn.GetConnected());
  EXPECT_FALSE(conn.InetGetConnected());
}

// A whole connection against a server that speaks just enough of the protocol: the release
// when it closes is answered with an empty body, which is no error.
TEST(WebRaw, ConnectAndReleaseWithAnEmptyAnswer) {
  RawHttpServer server([](const RawHttpRequest& r) {
    int32_t signature = 0;
    // The signature is read from the first 4 bytes of the body. The 0xDA04 request gets an answer
    // block, and every other request gets an empty body.
    if (r.body.size() >= 4) std::memcpy(&signature, r.body.data(), 4);
    if (signature == 0xDA04) return RawHttpAnswer{HttpAnswer(200, "OK", Str(Cat({Words({0xDB04, 8}), Words({9, 5})})))};
    return RawHttpAnswer{HttpAnswer(200, "OK", "")};
  });
  TWebConnection conn;
  conn.SetServerName("vt.Servidor");
  conn.SetURL(server.Url("/vt"));
  conn.SetConnected(true);
  EXPECT_TRUE(conn.GetConnected());
  conn.SetConnected(false);
  EXPECT_FALSE(conn.GetConnected());
  const std::vector<RawHttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Exactly two requests arrive, the connect and the release. The release carries back the 5 that
  // the server's answer block returned.
  EXPECT_EQ(requests[1].body, Str(Cat({Words({0xDA05, 8}), Words({3, 5})})));
}

}  // namespace
}  // namespace vt
