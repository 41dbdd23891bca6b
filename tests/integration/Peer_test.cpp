// The client (socket connection, interpreter, late-bound calls) against the reference peer run
// as a separate process over real sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "connection/transport/TSocketConnection.h"
#include "connection/transport/uvtCryptoSocket.h"
#include "os/net.h"
#include "os/os.h"
#include "tests/integration/PeerPath.h"
#include "tests/support/BlockBytes.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestProcess.h"

namespace vt {
namespace {

using rtl::Variant;
using test::Bytes;
using test::Cat;
using test::Words;

// Class GUID the tests ask the peer to create; it matches the guid in kFullScenario's [server]
// section and the GUID inside both [balancer] replies.
const char* const kServerGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";
// Connecting with this class GUID makes GetServidorParametros answer from the scenario's
// [balancer] replies, as BalancerProtocol checks, rather than from the [server] object.
const char* const kBalancerGuid = "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}";

using test::PeerPath;

// Scenario read by the peer: each [server] key sets what a member answers, for example
// requisitos.5 for GetDadosRequisitosBanco5 and requisitos.2 for the two-suffix form. A written
// backslash-n in a value comes back as a real newline ("linha 1\nlinha 2"), and the empty erro
// sets the error out-parameter to "". The [balancer] replies are handed out in order, skipping
// those already tried.
const char* const kFullScenario = R"([server]
guid = {6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}
name = vt.ServidorAplicacao
login.code = 3
login.message = bem-vindo
reconexao = true
dispid = false
alias = BASEPRODUCAO
versionada = true
requisitos.5 = cdSistema;nmArquivo\n1;vtExec.exe
requisitos.2 = antigo
log = linha 1\nlinha 2
erro =
balanceadores.v2 = IP:127.0.0.1:211
balanceadores = IP:velho

[balancer]
reply = a;k1;{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B};127.0.0.1:1;;;;s1
reply = a;k2;{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B};127.0.0.1:2;;;;s2
)";

// Plain-kind connection for the tests outside the PeerCalls fixture. Address and class GUID are
// set before SetConnected(true), which opens the socket and creates the server object in one step,
// so a failure there throws out of this helper.
std::unique_ptr<TSocketConnection> Connect(const test::PeerProcess& peer, const std::string& guid = kServerGuid) {
  auto conn = std::make_unique<TSocketConnection>();
  conn->SetSupportCallbacks(false);
  conn->SetServerGUID(guid);
  conn->SetAddress(peer.Address());
  conn->SetConnected(true);
  return conn;
}

// Every call shape, over the plain kind ("IP:") and the encrypted kind ("IPS:", AES-256 with a
// shared password). The peer traces the calls as it deciphered them.
enum class Kind { kPlain, kEncrypted };
// gtest calls this overload to print a Kind in failure messages instead of dumping its raw bytes.
void PrintTo(Kind kind, std::ostream* out) { *out << (kind == Kind::kPlain ? "plain" : "encrypted"); }

// The same string goes to the peer process (EncryptedPeerProcess) and to the client's cipher
// (CipherWith), so both ends use one password.
const char* const kPassword = "Kx7#pQ2!vL9@wR4$zT6%nB8^mD3&hF5*";  // 32 characters, this test's own

// Returns a new TCryptoSocketCipher each call, but each one wraps a TCryptoSocket owned by the
// static map. The map must therefore outlive every connection holding such a cipher.
// CipherWith(kPassword) twice reuses one object; WrongPasswordFailsCleanly's other password adds a
// second entry.
std::shared_ptr<IPayloadCipher> CipherWith(const std::string& password) {
  // One cipher object per password, alive for the whole test program.
  static std::map<std::string, std::unique_ptr<TCryptoSocket>> objects;
  static std::mutex lock;
  // Serialises lookups and insertions into the shared map.
  std::lock_guard guard(lock);
  // operator[] inserts an empty unique_ptr on a password's first use, which the next line fills.
  auto& object = objects[password];
  // The key-file path does not exist, so the given password is what the object is built from.
  if (!object) object = std::make_unique<TCryptoSocket>(TCryptoPasswordSource{password, "/nonexistent/vtCrypto.key"});
  // get() hands out a non-owning pointer; ownership stays with the map entry.
  return std::make_shared<TCryptoSocketCipher>(object.get());
}

// The peer with its encrypted listener too, under kPassword.
test::PeerProcess EncryptedPeerProcess(const std::string& scenario) {
  // Port 0 lets the system choose the encrypted listener's port, which the test reads back through
  // EncryptedAddress().
  return test::PeerProcess(PeerPath(), scenario, {"--encrypted-port", "0"}, kPassword);
}

// Each TEST_P below runs twice, once per Kind. Start, Prepare and Connect pick the matching
// listener, flag and cipher, so one test body covers both transports.
class PeerCalls : public ::testing::TestWithParam<Kind> {
 protected:
  // GetParam() is only valid inside a running parameterised test, so this helper is called from
  // test bodies only.
  bool Encrypted() const { return GetParam() == Kind::kEncrypted; }
  // The plain-kind peer runs without the encrypted listener.
  test::PeerProcess Start(const std::string& scenario) {
    if (!Encrypted()) return test::PeerProcess(PeerPath(), scenario);
    return EncryptedPeerProcess(scenario);
  }
  // Sets everything but the target (class GUID or server name) and does not connect, so tests can
  // choose their own target and the moment of connecting. The plain kind leaves the cipher unset.
  void Prepare(TSocketConnection& conn, const test::PeerProcess& peer) {
    conn.SetSupportCallbacks(false);
    conn.SetAddress(Encrypted() ? peer.EncryptedAddress() : peer.Address());
    conn.SetCriptografia(Encrypted());
    if (Encrypted()) conn.SetCipher(CipherWith(kPassword));
  }
  // Shadows the namespace-level Connect inside PeerCalls tests, so those tests get a connection of
  // the current Kind.
  std::unique_ptr<TSocketConnection> Connect(const test::PeerProcess& peer, const std::string& guid = kServerGuid) {
    auto conn = std::make_unique<TSocketConnection>();
    Prepare(*conn, peer);
    conn->SetServerGUID(guid);
    conn->SetConnected(true);
    return conn;
  }
};

// Produces test names such as Kinds/PeerCalls.LoaderCallSequence/Plain and .../Encrypted.
INSTANTIATE_TEST_SUITE_P(Kinds, PeerCalls, ::testing::Values(Kind::kPlain, Kind::kEncrypted),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           // gtest accepts only letters, digits and underscores in parameter
                           // names.
                           return info.param == Kind::kPlain ? "Plain" : "Encrypted";
                         });

// Checks the answers the scenario configures and the argument shapes the peer recorded.
TEST_P(PeerCalls, LoaderCallSequence) {
  test::PeerProcess peer = Start(kFullScenario);
  auto conn = Connect(peer);
  ASSERT_TRUE(conn->GetConnected());
  // A reference into conn, so conn must stay alive while app is used.
  const Variant& app = conn->GetAppServer();

  int32_t code = 0;
  std::string message;
  int32_t unused = 0;
  // Of the nine arguments, the sixth to eighth are by-reference locals the peer writes into.
  // login.code = 3 and login.message = bem-vindo arrive in code and message.
  rtl::DispCall(app, "Login",
                {Variant(7), Variant(""), Variant(""), Variant(""), Variant("127.0.0.1"), Variant::ByRef(code),
                 Variant::ByRef(message), Variant::ByRef(unused), Variant("")},
                false);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(message, "bem-vindo");

  const Variant db = rtl::DispCall(app, "vtDB");
  ASSERT_EQ(db.vt(), rtl::VT_DISPATCH);
  // reconexao = true and dispid = false in the scenario drive these two answers.
  EXPECT_TRUE(rtl::DispCall(rtl::DispCall(app, "vtDB"), "GetParamControlarReconexao").AsBoolean());
  EXPECT_FALSE(rtl::DispCall(rtl::DispCall(app, "vtDB"), "GetParamConsultarDispIDLocal").AsBoolean());
  EXPECT_EQ(rtl::DispCall(db, "GetAliasConectado").AsString(), "BASEPRODUCAO");

  std::string request = "object TvtObjDadosRequisito\n  CdSistema = 7\nend\n";
  std::string log;
  std::string error = "antes";
  // All three are in/out strings: log receives the decoded log value, and the stale "antes" in
  // error is overwritten because the scenario's erro is empty.
  const Variant req = rtl::DispCall(db, "GetDadosRequisitosBanco5",
                                    {Variant::ByRef(request), Variant::ByRef(log), Variant::ByRef(error)});
  EXPECT_EQ(req.AsString(), "cdSistema;nmArquivo\n1;vtExec.exe");
  EXPECT_EQ(log, "linha 1\nlinha 2");
  EXPECT_EQ(error, "");
  EXPECT_TRUE(rtl::DispCall(db, "TestarSeAtualizacaoVersionada").AsBoolean());

  // the call shapes as the server saw them: types in the caller's order, flags 1 or 3
  const std::string trace = peer.Trace();
  // Each argument is recorded as its OLE variant type in hex and its value. 0003 is a 32-bit
  // integer, 0008 a string, and 4003/4008 the same types by reference (0x4000). A by-reference
  // string goes out empty here, so "4008:" carries no value. Login and the requirement call go
  // with flags 1, while vtDB, with no arguments, goes with 3.
  EXPECT_NE(trace.find("invoke 1 Login flags=1 args=0003:7|0008:|0008:|0008:|0008:127.0.0.1|4003:0|4008:|4003:0|0008:"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("invoke 1 vtDB flags=3 args=\n"), std::string::npos);
  // The peer writes newlines inside values as backslash-n, so each trace record stays on one line.
  EXPECT_NE(trace.find("invoke 1 GetDadosRequisitosBanco5 flags=1 args=4008:object TvtObjDadosRequisito\\n  "
                       "CdSistema = 7\\nend\\n|4008:|4008:antes"),
            std::string::npos)
      << trace;
  // Shows the server object was created by class GUID, not by name.
  EXPECT_NE(trace.find("create 1 " + std::string(kServerGuid)), std::string::npos);
}

// The scenario defines requisitos.5 and requisitos.2 only, so the 4 form is unknown to the peer
// while the 2 form answers.
TEST_P(PeerCalls, OlderRequirementFormsAndUnknownNames) {
  test::PeerProcess peer = Start(kFullScenario);
  auto conn = Connect(peer);
  const Variant db = rtl::DispCall(conn->GetAppServer(), "vtDB");
  std::string e = "x";
  std::string g;
  std::string f;
  try {
    // The failed call must surface as EOleSysError with the peer's "Unknown name" message;
    // reaching FAIL means nothing was thrown.
    rtl::DispCall(db, "GetDadosRequisitosBanco4",
                  {Variant(1), Variant(-1), Variant(2), Variant::ByRef(e), Variant::ByRef(g), Variant::ByRef(f)});
    FAIL() << "no exception";
  } catch (const rtl::EOleSysError& err) {
    EXPECT_EQ(err.Message(), "Unknown name");
  }
  // Five arguments here; the fourth, g, receives the scenario's log value.
  const Variant r = rtl::DispCall(db, "GetDadosRequisitosBanco2",
                                  {Variant(1), Variant(-1), Variant(2), Variant::ByRef(g), Variant::ByRef(f)});
  EXPECT_EQ(r.AsString(), "antigo");
  EXPECT_EQ(g, "linha 1\nlinha 2");
}

// This scenario has only requisitos.4 and requisitos.3, and its log and erro are single letters,
// so each out-parameter can be told apart.
TEST_P(PeerCalls, SixArgumentRequirementForms) {
  test::PeerProcess peer = Start(std::string("[server]\nguid = ") + kServerGuid +
                                         "\nrequisitos.4 = quatro\nrequisitos.3 = tres\nlog = g\nerro = f\n");
  auto conn = Connect(peer);
  const Variant db = rtl::DispCall(conn->GetAppServer(), "vtDB");
  for (const char* member : {"GetDadosRequisitosBanco4", "GetDadosRequisitosBanco3"}) {
    SCOPED_TRACE(member);
    std::string address = "IP=127.0.0.1";
    std::string g;
    std::string f;
    const Variant r = rtl::DispCall(db, member,
                                    {Variant(7), Variant(-1), Variant(3), Variant::ByRef(address), Variant::ByRef(g),
                                     Variant::ByRef(f)});
    // The last letter of the member name picks the expected answer: "...Banco4" gives "quatro",
    // "...Banco3" gives "tres".
    EXPECT_EQ(r.AsString(), std::string(member).back() == '4' ? "quatro" : "tres");
    EXPECT_EQ(g, "g");
    EXPECT_EQ(f, "f");
    // The peer sends the in/out address back unchanged.
    EXPECT_EQ(address, "IP=127.0.0.1");
    // The integer -1 is recorded as 0003:-1, in the order the caller passed the arguments.
    EXPECT_NE(peer.Trace().find(std::string("invoke 1 ") + member +
                                " flags=1 args=0003:7|0003:-1|0003:3|4008:IP=127.0.0.1|4008:|4008:"),
              std::string::npos);
  }
}

// Each request lists the servers already tried as key|session pairs joined by ';'. The peer
// returns the first reply not listed: none gives k1, "k1|s1" gives k2, and both give "".
TEST_P(PeerCalls, BalancerProtocol) {
  test::PeerProcess peer = Start(kFullScenario);
  auto conn = Connect(peer, kBalancerGuid);
  Variant request("psTipoConexao=SOCKET\r\n");
  EXPECT_EQ(rtl::DispCall(conn->GetAppServer(), "GetServidorParametros", {Variant::ByRef(request)}).AsString(),
            "a;k1;{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B};127.0.0.1:1;;;;s1");
  EXPECT_EQ(request.AsString(), "psTipoConexao=SOCKET\r\n") << "the request comes back unchanged";
  request = Variant("psLstServidoresJaTentados=k1|s1\r\npsTipoConexao=SOCKET\r\n");
  EXPECT_EQ(rtl::DispCall(conn->GetAppServer(), "GetServidorParametros", {Variant::ByRef(request)}).AsString(),
            "a;k2;{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B};127.0.0.1:2;;;;s2");
  request = Variant("psLstServidoresJaTentados=k1|s1;k2|s2\r\npsTipoConexao=SOCKET\r\n");
  EXPECT_EQ(rtl::DispCall(conn->GetAppServer(), "GetServidorParametros", {Variant::ByRef(request)}).AsString(), "");
  // 400C is a variant passed by reference (0x4000 plus type 12), since request is a Variant and
  // not a typed string.
  EXPECT_NE(peer.Trace().find("invoke 1 GetServidorParametros flags=1 args=400C:"), std::string::npos);
}

// The alias read from the application object is passed by reference to both balancer-list forms,
// which answer from balanceadores.v2 and balanceadores.
TEST_P(PeerCalls, BalancerListAfterConnecting) {
  test::PeerProcess peer = Start(kFullScenario);
  auto conn = Connect(peer);
  const Variant& app = conn->GetAppServer();
  std::string alias = rtl::DispCall(app, "AliasConectado").AsString();
  EXPECT_EQ(alias, "BASEPRODUCAO");
  const Variant db = rtl::DispCall(app, "vtDB");
  EXPECT_EQ(rtl::DispCall(db, "GetBalanceadoresPorBaseETipoConexaoV2", {Variant::ByRef(alias), Variant("")})
                .AsString(),
            "IP:127.0.0.1:211");
  EXPECT_EQ(rtl::DispCall(db, "GetBalanceadoresPorBaseETipoConexao", {Variant::ByRef(alias), Variant("")})
                .AsString(),
            "IP:velho");
}

// The scenario has a name but no guid, and vtdb = null makes vtDB return a null variant instead of
// an object.
TEST_P(PeerCalls, ConnectByNameAndNullDataObject) {
  test::PeerProcess peer = Start("[server]\nname = vt.Servidor\nvtdb = null\n");
  auto conn = std::make_unique<TSocketConnection>();
  Prepare(*conn, peer);
  conn->SetServerName("vt.Servidor");
  conn->SetConnected(true);
  EXPECT_TRUE(rtl::DispCall(conn->GetAppServer(), "vtDB").IsNull());
}

// While db is held the peer records no free. Leaving the scope releases it ("free 1 1").
// Disconnecting then frees the application object ("free 1 0"), and that record must come before
// the transport's close.
TEST_P(PeerCalls, FreeObjectBeforeTheTransportCloses) {
  test::PeerProcess peer = Start(kFullScenario);
  auto conn = Connect(peer);
  {
    const Variant db = rtl::DispCall(conn->GetAppServer(), "vtDB");
    EXPECT_FALSE(peer.Trace().find("free 1 1") != std::string::npos);
  }
  // Waited for rather than read once: the trace is written by another process and appears only
  // after the peer handles the release.
  ASSERT_TRUE(peer.WaitForTrace("free 1 1\n"));
  conn->SetConnected(false);
  EXPECT_FALSE(conn->GetConnected());
  ASSERT_TRUE(peer.WaitForTrace("close 1\n"));
  const std::string trace = peer.Trace();
  const size_t free_app = trace.find("free 1 0\n");
  ASSERT_NE(free_app, std::string::npos) << trace;
  // The application object's free record must precede the close record in the trace.
  EXPECT_LT(free_app, trace.find("close 1\n"));
}

// Each [faults] line changes one member. "error:" gives an answer raised as the base
// rtl::Exception, "exception:" gives EOleException, "delay:300" answers after 300 ms, and "close"
// makes the peer cut the connection.
TEST_P(PeerCalls, InjectedFaults) {
  test::PeerProcess peer = Start(std::string(kFullScenario) +
                                         "[faults]\n"
                                         "AliasConectado = error:Banco de dados fora do ar\n"
                                         "GetAliasConectado = exception:Alias indisponível\n"
                                         "TestarSeAtualizacaoVersionada = delay:300\n"
                                         "GetParamConsultarDispIDLocal = close\n");
  auto conn = Connect(peer);
  const Variant& app = conn->GetAppServer();
  try {
    rtl::DispCall(app, "AliasConectado");
    FAIL() << "no exception";
  } catch (const rtl::EOleSysError&) {
    FAIL() << "an ActionError answer raises the base class";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Banco de dados fora do ar");
    EXPECT_EQ(e.ClassName(), "Exception");
  }
  const Variant db = rtl::DispCall(app, "vtDB");
  try {
    rtl::DispCall(db, "GetAliasConectado");
    FAIL() << "no exception";
  } catch (const rtl::EOleException& e) {
    EXPECT_EQ(e.Message(), "Alias indisponível");
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(rtl::DispCall(db, "TestarSeAtualizacaoVersionada").AsBoolean());
  // 290 rather than 300 ms leaves room for clock granularity; the call must still have waited for
  // the delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  try {
    rtl::DispCall(db, "GetParamConsultarDispIDLocal");
    FAIL() << "no exception";
  } catch (const ESocketConnectionError& e) {
    // The cut connection shows up as a read failure on the client side.
    EXPECT_EQ(e.Message(), "Error reading from socket");
  }
  // the peer serves a new connection after cutting one
  auto again = Connect(peer);
  EXPECT_EQ(rtl::DispCall(again->GetAppServer(), "vtDB").vt(), rtl::VT_DISPATCH);
}

// The fault on CreateObject makes SetConnected throw with the peer's message, leave the connection
// down and close the transport.
TEST_P(PeerCalls, CreateObjectAnsweredWithActionError) {
  test::PeerProcess peer = Start(std::string(kFullScenario) + "[faults]\nCreateObject = error:Servidor lotado\n");
  TSocketConnection conn;
  Prepare(conn, peer);
  conn.SetServerGUID(kServerGuid);
  try {
    conn.SetConnected(true);
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Servidor lotado");
  }
  EXPECT_FALSE(conn.GetConnected());
  EXPECT_TRUE(peer.WaitForTrace("close 1\n")) << "the transport was closed";
}

// An unknown class GUID is refused with "Object not available: " followed by that GUID.
TEST_P(PeerCalls, UnknownClassIsRefused) {
  test::PeerProcess peer = Start(kFullScenario);
  try {
    Connect(peer, "{00000000-1111-2222-3333-444444444444}");
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Object not available: {00000000-1111-2222-3333-444444444444}");
  }
}

// Raw bytes to the peer: malformed calls are answered with ActionError, a broken header closes
// only that connection, and other connections are served throughout.
TEST(PeerIntegration, MalformedInputNeverStopsThePeer) {
  // Plain peer only. The good connection is opened first, so it stays open across all the
  // malformed traffic.
  test::PeerProcess peer(PeerPath(), kFullScenario);
  auto good = Connect(peer);
  // A raw socket skips TSocketConnection, so hand-built blocks go out as they are; 5000 is the
  // connect timeout in ms.
  auto raw = os::Current().Net().Connect("127.0.0.1", peer.Port(), 5000);
  const Bytes calls[] = {
      Cat({Words({0xDA02, 8}), Words({3, 0})}),                          // invoke cut short
      Cat({Words({0xDA02, 24}), Words({3, 0, 3, 1, 3, 0x7FFFFFFF})}),    // absurd counts
      Cat({Words({0xDA04, 16}), Words({0x2008, 0x7FFFFFFF, 0, 0})}),     // absurd array
      Cat({Words({0xDA03, 12}), Words({3, 99}), Words({0x0D})}),         // unknown value
      Cat({Words({0xDA07, 0})}),                                         // unknown action
  };
  // All five go over one raw connection, so that connection must stay open and answer each of them
  // in turn.
  for (const Bytes& call : calls) {
    raw->Send(call.data(), call.size());
    IDataBlockPtr answer = ReceiveBlock(*raw, 5000, 5000, nullptr);
    ASSERT_TRUE(answer);
    // Each malformed call must get back a block with this same signature.
    EXPECT_EQ(answer->GetSignature(), 0xDB01);
  }
  // The good connection still works after the malformed calls.
  EXPECT_EQ(rtl::DispCall(good->GetAppServer(), "AliasConectado").AsString(), "BASEPRODUCAO");
  const Bytes broken = Words({0xDC02, 4, 0});
  raw->Send(broken.data(), broken.size());
  uint8_t byte;
  try {
    // An orderly close reads 0 bytes; a close with unread data left reaches the client as a reset
    // on recv. Either way the wait must not have timed out.
    EXPECT_EQ(raw->Receive(&byte, 1, 5000), 0u) << "the peer closed that connection";
  } catch (const os::NetError& e) {
    EXPECT_EQ(e.Call(), "recv") << "closed with unread data: reset";
    EXPECT_FALSE(e.TimedOut());
  }
  // 0x7FFFFF00 is 2147483392 bytes; the peer must not keep waiting for the rest after this client
  // hangs up.
  const Bytes huge = Words({0xDA02, 0x7FFFFF00, 3});  // announces 2 GiB, sends 4 bytes, hangs up
  auto raw2 = os::Current().Net().Connect("127.0.0.1", peer.Port(), 5000);
  raw2->Send(huge.data(), huge.size());
  raw2.reset();
  EXPECT_EQ(rtl::DispCall(good->GetAppServer(), "AliasConectado").AsString(), "BASEPRODUCAO");
  // several connections at once
  std::vector<std::unique_ptr<TSocketConnection>> many;
  // Five more connections open at once, next to good, each must be served.
  for (int i = 0; i < 5; ++i) many.push_back(Connect(peer));
  for (auto& c : many) EXPECT_EQ(rtl::DispCall(c->GetAppServer(), "AliasConectado").AsString(), "BASEPRODUCAO");
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// A class GUID that does not parse fails each connection's set-up; the peer closes that
// connection and goes on accepting instead of ending the process.
// Clients that connect and go quiet are closed after the scenario's idle time, so that they
// cannot hold every slot of the peer and lock out the client under test.
TEST(PeerIntegration, IdleClientsDoNotLockOutARealOne) {
  // idle = 300 makes the peer close a silent connection after 300 ms; the 70 raw connections send
  // nothing.
  test::PeerProcess peer(PeerPath(), std::string(kFullScenario) + "[peer]\nidle = 300\n");
  std::vector<std::unique_ptr<os::Connection>> idle;
  for (int i = 0; i < 70; ++i) idle.push_back(os::Current().Net().Connect("127.0.0.1", peer.Port(), 5000));
  // The first drop record shows the idle timer works; the sleep below covers the connections
  // dropped after it.
  ASSERT_TRUE(peer.WaitForTrace("drop 1 idle\n")) << peer.Trace();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last of them are dropped too
  auto client = Connect(peer);
  EXPECT_EQ(rtl::DispCall(client->GetAppServer(), "AliasConectado").AsString(), "BASEPRODUCAO");
}

// A call whose header declares more than the peer takes is refused when the header is in, not
// after the client has sent (or failed to send) that much.
TEST(PeerIntegration, OversizedCallsAreRefusedAtOnce) {
  // Only the header is sent; the peer must refuse it without waiting for any body.
  test::PeerProcess peer(PeerPath(), kFullScenario);
  auto raw = os::Current().Net().Connect("127.0.0.1", peer.Port(), 5000);
  const Bytes huge = Words({0xDA02, 0x7FFFFF00});
  raw->Send(huge.data(), huge.size());
  // 0x7FFFFF00 in decimal is 2147483392, the size quoted in the drop record.
  ASSERT_TRUE(peer.WaitForTrace("drop 1 Data block too large: 2147483392 bytes", 3000)) << peer.Trace();
  uint8_t byte;
  try {
    // Either an orderly close (0 bytes) or a non-timeout error is accepted; a timeout means the
    // peer left the connection open.
    EXPECT_EQ(raw->Receive(&byte, 1, 3000), 0u) << "the peer closed that connection";
  } catch (const os::NetError& e) {
    EXPECT_FALSE(e.TimedOut()) << "the connection was left open";
  }
}

// Each connection is closed during set-up, so Receive reads 0 at once; a second connection proves
// the peer kept accepting.
TEST(PeerIntegration, BadServerGuidClosesTheConnectionOnly) {
  test::PeerProcess peer(PeerPath(), "[server]\nguid = not-a-guid\n");
  for (int i = 0; i < 2; ++i) {
    auto raw = os::Current().Net().Connect("127.0.0.1", peer.Port(), 5000);
    uint8_t byte;
    EXPECT_EQ(raw->Receive(&byte, 1, 5000), 0u) << "connection " << i;
  }
}

// Usage errors (no scenario, port 70000 beyond 65535, unknown option) exit 2; an unreadable
// scenario file exits 1. std::system returns a wait status, so WEXITSTATUS extracts the code, and
// -1 stands for a process ended by a signal.
TEST(PeerCommandLine, BadArgumentsAndScenariosAreRefused) {
  // Quoted so a build path with spaces stays one shell word.
  const std::string peer = "'" + PeerPath() + "'";
  const auto exit_code = [](const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(exit_code(peer), 2) << "no scenario";
  EXPECT_EQ(exit_code(peer + " --scenario x --port 70000"), 2);
  EXPECT_EQ(exit_code(peer + " --bogus"), 2);
  EXPECT_EQ(exit_code(peer + " --scenario /nonexistent/scenario.ini"), 1);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// The encrypted kind's failures: each ends the attempt with an exception in bounded time, and the
// peer serves on.
class EncryptedPeer : public ::testing::Test {
 protected:
  // Built anew for each test, so every test gets its own peer process with both listeners.
  test::PeerProcess peer_ = EncryptedPeerProcess(kFullScenario);
};

TEST_F(EncryptedPeer, WrongPasswordFailsCleanly) {
  TSocketConnection conn;
  conn.SetSupportCallbacks(false);
  conn.SetAddress(peer_.EncryptedAddress());
  conn.SetCriptografia(true);
  conn.SetCipher(CipherWith("another password of 32 character"));
  conn.SetServerGUID(kServerGuid);
  // With a 10000 ms deadline, a hang would end only at 10 s; the check below requires under 9 s,
  // so the peer must answer or close.
  conn.SetCallDeadlineMS(10000);  // the bound, should the peer neither answer nor close
  const auto start = std::chrono::steady_clock::now();
  try {
    conn.SetConnected(true);
    FAIL() << "connected with the wrong password";
  } catch (const rtl::Exception& e) {
    EXPECT_NE(e.Message(), "Timeout reading from socket") << "the peer neither answered nor closed";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  EXPECT_FALSE(conn.GetConnected());
  // the peer read garbage: it answered with an error or dropped that connection, nothing else
  EXPECT_TRUE(peer_.WaitForTrace("close 1\n")) << peer_.Trace();
  // The garbled request never reached object creation.
  EXPECT_EQ(peer_.Trace().find("create 1"), std::string::npos) << peer_.Trace();
  // and serves the right password on
  TSocketConnection good;
  good.SetSupportCallbacks(false);
  good.SetAddress(peer_.EncryptedAddress());
  good.SetCriptografia(true);
  good.SetCipher(CipherWith(kPassword));
  good.SetServerGUID(kServerGuid);
  good.SetConnected(true);
  EXPECT_EQ(rtl::DispCall(good.GetAppServer(), "AliasConectado").AsString(), "BASEPRODUCAO");
}

TEST_F(EncryptedPeer, PlainClientOnTheEncryptedPortFailsCleanly) {
  TSocketConnection conn;
  conn.SetSupportCallbacks(false);
  conn.SetAddress(peer_.EncryptedAddress());
  conn.SetServerGUID(kServerGuid);
  conn.SetCallDeadlineMS(10000);
  // Without SetCriptografia the client speaks the plain protocol to the encrypted listener and
  // must get an exception, not a hang.
  EXPECT_THROW(conn.SetConnected(true), rtl::Exception);
  EXPECT_FALSE(conn.GetConnected());
  EXPECT_TRUE(peer_.WaitForTrace("close 1\n")) << peer_.Trace();
}

// Without a password nothing reaches the network: not even the TCP connect.
TEST(EncryptedKind, MissingPasswordFailsBeforeConnecting) {
  // Accept is checked at the end; a timeout there proves no TCP connect happened.
  auto listener = os::Current().Net().Listen("127.0.0.1", 0, 4);
  // Declared before conn, so it is destroyed after conn, whose cipher points at it.
  TCryptoSocket no_password(TCryptoPasswordSource{std::nullopt, "/nonexistent/vtCrypto.key"});
  TSocketConnection conn;
  conn.SetSupportCallbacks(false);
  conn.SetAddress("127.0.0.1:" + std::to_string(listener->LocalAddress().port));
  conn.SetCriptografia(true);
  conn.SetCipher(std::make_shared<TCryptoSocketCipher>(&no_password));
  conn.SetServerGUID(kServerGuid);
  try {
    conn.SetConnected(true);
    FAIL() << "no exception";
  } catch (const ECryptoSocket& e) {
    // The message names both places a password could come from: the variable and the key-file
    // path.
    EXPECT_NE(e.Message().find("VT_CRYPTO_PASSWORD"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("/nonexistent/vtCrypto.key"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(conn.GetConnected());
  try {
    listener->Accept(300);
    FAIL() << "the client connected";
  } catch (const os::NetError& e) {
    EXPECT_TRUE(e.TimedOut()) << e.what();
  }
}

// Without a cipher of its own the encrypted kind uses the process-wide one: the shared-password
// cipher, whose password is this process's setting.
TEST(EncryptedKind, DefaultCipherTakesThePasswordSetting) {
  ::setenv(kCryptoPasswordVariable, kPassword, 1);  // before the process-wide cipher object is made
  // No SetCipher below, so the connection uses the process-wide cipher, which reads the variable
  // just set. The variable stays set for the rest of this test program.
  test::PeerProcess peer = EncryptedPeerProcess(kFullScenario);
  TSocketConnection conn;
  conn.SetSupportCallbacks(false);
  conn.SetAddress(peer.EncryptedAddress());
  conn.SetCriptografia(true);
  conn.SetServerGUID(kServerGuid);
  conn.SetConnected(true);
  EXPECT_EQ(rtl::DispCall(conn.GetAppServer(), "AliasConectado").AsString(), "BASEPRODUCAO");
}

TEST(PeerCommandLine, EncryptedListenerNeedsAPortAndAPassword) {
  const std::string peer = "'" + PeerPath() + "'";
  const auto exit_code = [](const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // An out-of-range or missing --encrypted-port value is a usage error, exit 2.
  EXPECT_EQ(exit_code(peer + " --scenario x --encrypted-port 70000"), 2);
  EXPECT_EQ(exit_code(peer + " --scenario x --encrypted-port"), 2);
  // A readable scenario is needed here, since a missing one also exits 1; with a real file, exit 1
  // can only come from the password check.
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "s.ini", "[server]\nname = x\n");
  // env -u removes the variable for this command only, so the peer has no password.
  EXPECT_EQ(exit_code("env -u VT_CRYPTO_PASSWORD " + peer + " --scenario '" + (dir / "s.ini") + "' --encrypted-port 0"), 1)
      << "no password";
  // A password that is not 32 characters is refused the same way, with exit 1.
  EXPECT_EQ(exit_code("env VT_CRYPTO_PASSWORD=short " + peer + " --scenario '" + (dir / "s.ini") + "' --encrypted-port 0"),
            1)
      << "not 32 characters";
}

}  // namespace
}  // namespace vt
