// The connection strategy and the balancer protocol against the reference peer run as separate
// processes: direct connections of every kind, dead addresses, the balancer's passes, and the
// reports, log lines and progress events the caller sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "connection/transport/TSocketConnection.h"
#include "connection/transport/TWebConnection.h"
#include "connection/transport/uvtCryptoSocket.h"
#include "connection/uvtConexaoGenerica.h"
#include "connection/uvtConexaoGenericaBalanceada.h"
#include "connection/uvtTelnet.h"
#include "os/fake/FakeOs.h"
#include "os/net.h"
#include "os/os.h"
#include "os/process.h"
#include "rtl/Dispatch.h"
#include "rtl/Language.h"
#include "tests/integration/PeerPath.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestServers.h"

namespace vt {
namespace {

using test::ScopedEnv;

using Progress = std::pair<TvtTipoEventoProgresso, std::string>;

// Braced class id shared by ServerScenario, the balancer replies built by BalancerScenario and
// most connectors' SetGuidServidor; a connector given any other id reaches the peer's probe but
// finds no server object there (see AConnectFailureBecomesTheReason).
const char* const kServerGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";

using test::PeerPath;

// Builds the peer's scenario text: a [server] section with the class id, alias BASEPRODUCAO, a V2
// balancer list written with escaped CR LF (which DirectOverThePlainSocketWithEveryEventInOrder
// expects back as a real CR LF) and an older list. `extra` is appended last, so it can add keys to
// [server] or open new sections such as [faults].
std::string ServerScenario(const std::string& extra = "") {
  return std::string("[server]\nguid = ") + kServerGuid +
         "\nalias = BASEPRODUCAO\nbalanceadores.v2 = IP:10.1.1.1:211\\r\\nURL:http://b/x\nbalanceadores = IP:velho\n" +
         extra;
}

// A port of 127.0.0.1 on which nothing listens.
int DeadPort() {
  // Port 0 lets the system pick a free port; the listener is released when the function returns,
  // so nothing listens there afterwards and connects to it are refused, unless another program
  // takes the port in between.
  auto listener = os::Current().Net().Listen("127.0.0.1", 0, 1);
  return listener->LocalAddress().port;
}
// Each call picks a fresh port, so two calls normally give two different dead addresses.
std::string DeadAddress() { return "127.0.0.1:" + std::to_string(DeadPort()); }

// Everything the caller is told, in order.
struct Recorder {
  // Every SetEventoLog message, in the order the connector sent them.
  std::vector<std::string> log;
  // Texts handed to SetEventoErroConexao; filled only after AttachErrors.
  std::vector<std::string> errors;
  // One (kind, text) pair per progress event: tepInicio opens a step, tepAtualizacao names each
  // address tried, tepFinal closes it with an empty text.
  std::vector<Progress> progress;
  // Lists from the after-get-balancers event; list_senders holds the sender of the list at the
  // same index.
  std::vector<std::string> balancer_lists;
  std::vector<rtl::TObject*> list_senders;

  // Works for both TvtConexaoGenerica and TvtConexaoGenericaBalanceada. The error event is
  // attached separately because assigning it changes the outcome: Conectar then returns false
  // instead of raising (FinalReportIsRaisedOrHandedToTheErrorEvent).
  template <class T>
  void Attach(T& c) {
    c.SetEventoLog([this](rtl::TObject*, const std::string& m) { log.push_back(m); });
    c.SetEventoProgresso(
        [this](rtl::TObject*, TvtTipoEventoProgresso k, const std::string& m) { progress.emplace_back(k, m); });
  }
  void AttachErrors(TvtConexaoGenericaBalanceada& c) {
    c.SetEventoErroConexao([this](rtl::TObject*, const std::string& m) { errors.push_back(m); });
  }
  void AttachLists(TvtConexaoGenericaBalanceada& c) {
    c.SetEventoDepoisPegarBalanceadoresDisponiveis([this](rtl::TObject* sender, const std::string& list) {
      balancer_lists.push_back(list);
      list_senders.push_back(sender);
    });
  }
  // Whole-line match only; a line that merely starts with `line` does not count.
  bool Logged(const std::string& line) const {
    for (const std::string& l : log) {
      if (l == line) return true;
    }
    return false;
  }
  // The position of the first line that starts with the text; -1 when none does.
  int Find(const std::string& start) const {
    // rfind(start, 0) == 0 is a prefix test: with log {"a", "TestarTelnet x"},
    // Find("TestarTelnet") gives 1. Tests use the returned positions to check order.
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].rfind(start, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  // One log line per text line, for printing beside a failed expectation.
  std::string All() const {
    std::string out;
    for (const std::string& l : log) out += l + "\n";
    return out;
  }
};

// Only an rtl::Exception is turned into its message; any other exception leaves the test. A
// Conectar that returns, true or false, yields the sentinel "(nothing raised)", which tests
// compare against.
std::string RaisedBy(TvtConexaoGenericaBalanceada& c) {
  try {
    c.Conectar();
  } catch (const rtl::Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// The server's alias through a connection handed out.
std::string AliasThrough(TvtDispatchConnection& conexao) {
  // A real call on the server object through the connection; ServerScenario's alias is
  // BASEPRODUCAO, so that answer proves the connection reached that peer.
  return rtl::VarToStr(rtl::DispCall(conexao.GetAppServer(), "AliasConectado"));
}

// Empties http_proxy and https_proxy while each test runs, so web probes and web connections go
// straight to the peer unless a test sets a proxy itself
// (TheWebProbeGoesThroughTheProxyOfTheTransport).
class Strategy : public ::testing::Test {
 protected:
  ScopedEnv no_proxy_{"http_proxy", ""};
  ScopedEnv no_secure_proxy_{"https_proxy", ""};
};

// One live plain address: the probe decides the internal network, the plain socket connects, and
// every log line and progress event is checked in full order.
TEST_F(Strategy, DirectOverThePlainSocketWithEveryEventInOrder) {
  test::PeerProcess peer(PeerPath(), ServerScenario());
  TvtConexaoGenericaBalanceada b(false);
  b.SetGuidServidor(kServerGuid);
  b.EnderecosServidor().AddIP(peer.Address());
  Recorder r;
  r.Attach(b);
  r.AttachLists(b);
  ASSERT_TRUE(b.Conectar()) << r.All();
  ASSERT_NE(b.Conexao(), nullptr);
  EXPECT_EQ(b.TipoConexao(), TvtTipoConexao::Socket);
  EXPECT_TRUE(b.Conexao()->GetConnected());
  EXPECT_NE(dynamic_cast<TSocketConnection*>(b.Conexao()->GetConnection()), nullptr);

  // Log lines name addresses with their kind prefix; progress texts and success lines use the bare
  // address.
  const std::string ip = "IP:" + peer.Address();
  // The probe line appears twice: once when the first addresses decide the internal network and
  // again before the connect to that address.
  const std::vector<std::string> expected_log = {
      "TestarTelnetEnderecos: '" + ip + "' Telnet:1",
      "Está na rede interna com enderecos " + ip + "; ",
      "InternalConectarSocketNormal psEnderecos = " + ip + "; ",
      "Tentando conectar no servidor de aplicação do endereço " + peer.Address() + "...",
      "TestarTelnetEnderecos: '" + ip + "' Telnet:1",
      "Conexão Socket normal estabelecida com sucesso no endereco " + peer.Address(),
  };
  // Whole-vector equality: any extra, missing or reordered log line fails here.
  EXPECT_EQ(r.log, expected_log);
  const std::vector<Progress> expected_progress = {
      {TvtTipoEventoProgresso::tepInicio, "Conectando no servidor de aplicação..."},
      {TvtTipoEventoProgresso::tepAtualizacao,
       "Tentando conectar no servidor de aplicação do endereço " + peer.Address() + "..."},
      {TvtTipoEventoProgresso::tepFinal, ""},
  };
  // One tepAtualizacao per address tried; the final event carries no text.
  EXPECT_EQ(r.progress, expected_progress);
  // The balancer list of the V2 call, handed over as it came; the alias went by reference.
  EXPECT_EQ(r.balancer_lists, std::vector<std::string>{"IP:10.1.1.1:211\r\nURL:http://b/x"});
  // The sender passed to the list event is the connector object itself, not the inner connection.
  EXPECT_EQ(r.list_senders, std::vector<rtl::TObject*>{&b}) << "the connector itself reports the list";
  // The V2 list call must reach the peer with the alias among its arguments; the peer's trace is
  // printed when it does not appear.
  EXPECT_TRUE(peer.WaitForTrace("GetBalanceadoresPorBaseETipoConexaoV2 flags=1 args=4008:BASEPRODUCAO|0008:"))
      << peer.Trace();

  // The caller takes the connection and uses it after the connector is gone.
  std::unique_ptr<TvtDispatchConnection> conexao = b.TakeConexao();
  // TakeConexao moves ownership to the caller, so the connector's own pointer is null afterwards.
  EXPECT_EQ(b.Conexao(), nullptr);
  ASSERT_NE(conexao, nullptr);
  // The taken connection still answers a call on its own.
  EXPECT_EQ(AliasThrough(*conexao), "BASEPRODUCAO");
}

// Dead then live plain address: both are probed, the internal network is decided by the live one,
// and the dead one's failure is only logged before the next address connects.
TEST_F(Strategy, ADeadFirstAddressIsLoggedAndTheNextOneConnects) {
  test::PeerProcess peer(PeerPath(), ServerScenario());
  const std::string dead = DeadAddress();
  TvtConexaoGenericaBalanceada b(false);
  b.SetGuidServidor(kServerGuid);
  b.EnderecosServidor().AddIP(dead);
  b.EnderecosServidor().AddIP(peer.Address());
  Recorder r;
  r.Attach(b);
  ASSERT_TRUE(b.Conectar()) << r.All();
  EXPECT_EQ(b.TipoConexao(), TvtTipoConexao::Socket);
  // The network test probes the first two lines; the second answers.
  EXPECT_TRUE(r.Logged("TestarTelnetEnderecos: 'IP:" + dead + "' Telnet:0")) << r.All();
  // The internal-network line lists every probed address, each followed by "; ".
  EXPECT_TRUE(r.Logged("Está na rede interna com enderecos IP:" + dead + "; IP:" + peer.Address() + "; "));
  EXPECT_TRUE(r.Logged("Erro ao estabelecer conexão socket normal no endereco " + dead +
                       ". Motivo: Telnet no endereço IP:" + dead + "falhou."))
      << r.All();
  EXPECT_TRUE(r.Logged("Conexão Socket normal estabelecida com sucesso no endereco " + peer.Address()));
  // The dead address gets its own tepAtualizacao before the live one, both inside a single
  // tepInicio to tepFinal step.
  const std::vector<Progress> expected_progress = {
      {TvtTipoEventoProgresso::tepInicio, "Conectando no servidor de aplicação..."},
      {TvtTipoEventoProgresso::tepAtualizacao,
       "Tentando conectar no servidor de aplicação do endereço " + dead + "..."},
      {TvtTipoEventoProgresso::tepAtualizacao,
       "Tentando conectar no servidor de aplicação do endereço " + peer.Address() + "..."},
      {TvtTipoEventoProgresso::tepFinal, ""},
  };
  EXPECT_EQ(r.progress, expected_progress);
  EXPECT_EQ(AliasThrough(*b.Conexao()), "BASEPRODUCAO");
}

// Two dead addresses before a live one: only the first two plain addresses are probed, both fail,
// so the plain socket kind is skipped entirely and the live third address is never reached.
TEST_F(Strategy, OnlyTheFirstTwoPlainAddressesDecideTheInternalNetwork) {
  test::PeerProcess peer(PeerPath(), ServerScenario());
  TvtConexaoGenericaBalanceada b(false);
  b.SetGuidServidor(kServerGuid);
  b.EnderecosServidor().AddIP(DeadAddress());
  b.EnderecosServidor().AddIP(DeadAddress() + "0");  // a second, different dead entry
  b.EnderecosServidor().AddIP(peer.Address());
  Recorder r;
  r.Attach(b);
  EXPECT_EQ(RaisedBy(b),
            "Não foi possível conectar no servidor de aplicação.\r\n"
            "Motivo: Nenhum dos endereços disponíveis respondeu à tentativa de conexão.");
  // Position 2: one probe line for each of the two dead addresses comes before the verdict.
  EXPECT_EQ(r.Find("Não está na rede interna com enderecos "), 2) << r.All();
  EXPECT_EQ(r.Find("InternalConectarSocketNormal"), -1) << "the plain socket is not tried at all";
  // Even a failed connect closes its progress step with tepFinal.
  EXPECT_EQ(r.progress.back(), Progress(TvtTipoEventoProgresso::tepFinal, ""));
}

// Run once without and once with the error event: the same final report is raised in the first
// case and handed to the event (with Conectar returning false) in the second.
TEST_F(Strategy, FinalReportIsRaisedOrHandedToTheErrorEvent) {
  for (const bool assigned : {false, true}) {
    TvtConexaoGenericaBalanceada b(false);
    b.SetGuidServidor(kServerGuid);
    b.EnderecosServidor().AddIP(DeadAddress());
    Recorder r;
    r.Attach(b);
    const std::string expected =
        "Não foi possível conectar no servidor de aplicação.\r\n"
        "Motivo: Nenhum dos endereços disponíveis respondeu à tentativa de conexão.";
    if (assigned) {
      r.AttachErrors(b);
      EXPECT_FALSE(b.Conectar());
      EXPECT_EQ(r.errors, std::vector<std::string>{expected});
    } else {
      EXPECT_EQ(RaisedBy(b), expected);
    }
    // Either way the last log line is that same report, and no connection is left behind.
    EXPECT_EQ(r.log.back(), expected);
    EXPECT_EQ(b.Conexao(), nullptr);
  }
}

// Probe answers but the connect fails: the raised reason is the connect error itself, and the same
// reason ends the per-address log line.
TEST_F(Strategy, AConnectFailureBecomesTheReason) {
  // The peer answers the probe but knows no server of this class id.
  test::PeerProcess peer(PeerPath(), ServerScenario());
  TvtConexaoGenericaBalanceada b(false);
  b.SetGuidServidor("{00000000-1111-2222-3333-444444444444}");
  b.EnderecosServidor().AddIP(peer.Address());
  Recorder r;
  r.Attach(b);
  const std::string raised = RaisedBy(b);
  const std::string start = "Não foi possível conectar no servidor de aplicação.\r\nMotivo: ";
  // rfind(start, 0) == 0 checks that the message begins with the fixed report; the rest after it
  // is the reason.
  ASSERT_EQ(raised.rfind(start, 0), 0u) << raised;
  const std::string reason = raised.substr(start.size());
  EXPECT_FALSE(reason.empty());
  // The generic "no address answered" text would mean the probe failed, which is not the case
  // being tested.
  EXPECT_NE(reason, "Nenhum dos endereços disponíveis respondeu à tentativa de conexão.");
  EXPECT_TRUE(
      r.Logged("Erro ao estabelecer conexão socket normal no endereco " + peer.Address() + ". Motivo: " + reason))
      << r.All();
}

// A class id without braces is passed as an object name; the scenario's `name` key lets the peer
// create the server by that name.
TEST_F(Strategy, AServerNameWithoutBracesIsUsedAsTheName) {
  test::PeerProcess peer(PeerPath(), ServerScenario("name = vt.ServidorAplicacao\n"));
  TvtConexaoGenericaBalanceada b(false);
  b.SetGuidServidor("vt.ServidorAplicacao");
  b.EnderecosServidor().AddIP(peer.Address());
  ASSERT_TRUE(b.Conectar());
  // The peer made its object by name ("create <session> <name>").
  ASSERT_TRUE(peer.WaitForTrace("GetBalanceadoresPorBaseETipoConexaoV2")) << peer.Trace();
  const std::string trace = peer.Trace();
  const size_t at = trace.find(" vt.ServidorAplicacao\n");
  ASSERT_NE(at, std::string::npos) << trace;
  // The line holding " vt.ServidorAplicacao" must start with "create ": the last "create " before
  // it must begin right after the preceding line break. On the trace's first line rfind('\n')
  // gives npos, and npos + 1 wraps to 0.
  EXPECT_EQ(trace.rfind("create ", at), trace.rfind('\n', at) + 1) << trace;
}

// Which list reaches the event: the older call is used when V2 raises, an empty list when neither
// key exists, and a failing alias call still lets V2 be asked.
TEST_F(Strategy, OlderBalancerListCallWhenV2RaisesAndEmptyListWhenBothDo) {
  struct Case {
    std::string scenario;
    std::string expected;
  };
  // Cases: only the older list; no list at all; V2 made to fail through [faults]; the alias call
  // made to raise.
  const std::vector<Case> cases = {
      {std::string("[server]\nguid = ") + kServerGuid + "\nalias = A1\nbalanceadores = IP:velho\n", "IP:velho"},
      {std::string("[server]\nguid = ") + kServerGuid + "\nalias = A1\n", ""},
      {std::string("[server]\nguid = ") + kServerGuid +
           "\nalias = A1\nbalanceadores.v2 = novo\nbalanceadores = velho\n"
           "[faults]\nGetBalanceadoresPorBaseETipoConexaoV2 = error:falhou\n",
       "velho"},
      // The alias call failing leaves the alias empty; the list is still asked for.
      {std::string("[server]\nguid = ") + kServerGuid +
           "\nbalanceadores.v2 = novo\n[faults]\nAliasConectado = exception:sem alias\n",
       "novo"},
  };
  for (const Case& c : cases) {
    test::PeerProcess peer(PeerPath(), c.scenario);
    TvtConexaoGenericaBalanceada b(false);
    b.SetGuidServidor(kServerGuid);
    b.EnderecosServidor().AddIP(peer.Address());
    Recorder r;
    r.AttachLists(b);
    ASSERT_TRUE(b.Conectar()) << c.scenario;
    // Exactly one list event in each case, even when the list is empty.
    EXPECT_EQ(r.balancer_lists, std::vector<std::string>{c.expected}) << c.scenario;
  }
}

// --- the balancer ------------------------------------------------------------------------------

// A balancer whose replies name the given application-server addresses (field 4), keys k1, k2..
std::string BalancerScenario(const std::vector<std::string>& servers, const std::string& extra = "") {
  std::string text = "[balancer]\n";
  for (size_t i = 0; i < servers.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    text += "reply = a;k" + n + ";" + kServerGuid + ";" + servers[i] + ";;;;s" + n + "\n";
  }
  return text + extra;
}

// Whether the peer's session that made the balancer object ("create <session> <class id>") was
// closed (the probes' own connections open and close sessions too).
bool BalancerSessionClosed(const test::PeerProcess& peer) {
  // Takes the trace once; only the close that follows is waited for.
  const std::string trace = peer.Trace();
  // The create line ends with the balancer's class id; no such line means no balancer object was
  // made, so false.
  const size_t at = trace.find(std::string(" ") + GuidServidorBalanceamento + "\n");
  if (at == std::string::npos) return false;
  // Start of the line holding the class id; npos + 1 wraps to 0 when it is the first line.
  const size_t start = trace.rfind('\n', at) + 1;
  if (trace.compare(start, 7, "create ") != 0) return false;
  // The session is the text between "create " and the space before the class id: for "create 7
  // {...}" it is "7", and "close 7\n" is waited for.
  return peer.WaitForTrace("close " + trace.substr(start + 7, at - start - 7) + "\n");
}

// With balancer addresses set, the connector asks the balancer and connects to the server its
// reply names in field 4; its own class id and server addresses are never used.
TEST_F(Strategy, ThroughTheBalancerToTheServerItNames) {
  test::PeerProcess server(PeerPath(), ServerScenario());
  test::PeerProcess balancer(PeerPath(), BalancerScenario({server.Address()}));
  TvtConexaoGenericaBalanceada b(false);
  b.SetGuidServidor("{99999999-9999-9999-9999-999999999999}");  // not used on this path
  b.EnderecosServidor().AddIP(DeadAddress());                   // nor are these
  b.EnderecosBalanceador().SetText("IP:" + balancer.Address() + "\r\n");
  Recorder r;
  r.Attach(b);
  r.AttachLists(b);
  ASSERT_TRUE(b.Conectar()) << r.All();
  EXPECT_EQ(b.TipoConexao(), TvtTipoConexao::Socket);
  EXPECT_EQ(AliasThrough(*b.Conexao()), "BASEPRODUCAO");
  EXPECT_EQ(b.Conexao()->GetConnected(), true);

  const std::string reply = std::string("a;k1;") + kServerGuid + ";" + server.Address() + ";;;;s1";
  // The first request has an empty tried list, shown as "()", and the SOCKET kind.
  EXPECT_TRUE(r.Logged("Chamando método GetServidorParametros com: ((), SOCKET, )")) << r.All();
  EXPECT_TRUE(r.Logged("Servidor de aplicação obtido: " + reply)) << r.All();
  EXPECT_TRUE(r.Logged("Conexão Socket normal estabelecida com sucesso no endereco " + server.Address()));
  // The request: the one kind line, by reference.
  EXPECT_TRUE(balancer.WaitForTrace("GetServidorParametros flags=1 args=400C:psTipoConexao=SOCKET\\r\\n"))
      << balancer.Trace();
  EXPECT_TRUE(BalancerSessionClosed(balancer)) << "closed after its step\n" << balancer.Trace();
  // The list event still comes from the application server's V2 call, not from the balancer.
  EXPECT_EQ(r.balancer_lists, std::vector<std::string>{"IP:10.1.1.1:211\r\nURL:http://b/x"});
  // Progress: the balancer's step, then the server's.
  ASSERT_GE(r.progress.size(), 4u);
  EXPECT_EQ(r.progress[0], Progress(TvtTipoEventoProgresso::tepInicio, "Conectando no servidor de balanceamento..."));
  EXPECT_EQ(r.progress[1],
            Progress(TvtTipoEventoProgresso::tepAtualizacao,
                     "Tentando conectar no servidor de balanceamento do endereço " + balancer.Address() + "..."));
  EXPECT_EQ(r.progress[2], Progress(TvtTipoEventoProgresso::tepFinal, ""));
  EXPECT_EQ(r.progress[3], Progress(TvtTipoEventoProgresso::tepInicio, "Conectando no servidor de aplicação..."));
  EXPECT_EQ(r.progress.back(), Progress(TvtTipoEventoProgresso::tepFinal, ""));
}

// Replies are served in order: k1 and k2 name dead servers, k3 the live one. Each failed server is
// added to the next request's tried list as key|server, joined by ';': "()", then "(k1|s1)", then
// "(k1|s1;k2|s2)".
TEST_F(Strategy, FailedServersEnterTheTriedListOfTheNextRequest) {
  test::PeerProcess server(PeerPath(), ServerScenario());
  // Two dead servers, then the live one.
  test::PeerProcess balancer(PeerPath(), BalancerScenario({DeadAddress(), DeadAddress(), server.Address()}));
  TvtConexaoGenericaBalanceada b(false);
  b.EnderecosBalanceador().SetText("IP:" + balancer.Address());
  Recorder r;
  r.Attach(b);
  ASSERT_TRUE(b.Conectar()) << r.All();
  EXPECT_EQ(AliasThrough(*b.Conexao()), "BASEPRODUCAO");
  EXPECT_TRUE(r.Logged("Chamando método GetServidorParametros com: ((), SOCKET, )"));
  EXPECT_TRUE(r.Logged("Chamando método GetServidorParametros com: ((k1|s1), SOCKET, )"));
  EXPECT_TRUE(r.Logged("Chamando método GetServidorParametros com: ((k1|s1;k2|s2), SOCKET, )")) << r.All();
  // On the wire the tried list goes before the kind line, with '|' escaped in the trace's pattern.
  EXPECT_TRUE(
      balancer.WaitForTrace("GetServidorParametros flags=1 "
                            "args=400C:psLstServidoresJaTentados=k1\\|s1;k2\\|s2\\r\\npsTipoConexao=SOCKET\\r\\n"))
      << balancer.Trace();
  // The failed servers were only logged.
  EXPECT_NE(r.Find("Não foi possível conectar no servidor de aplicação.\r\nMotivo: "), -1) << r.All();
}

// The first balancer raises on every request; that address is logged as failed with the balancer's
// own text as reason, its session closed, and the second balancer connects with an empty tried
// list.
TEST_F(Strategy, ABalancerThatCannotAnswerIsClosedAndTheNextBalancerAsked) {
  test::PeerProcess server(PeerPath(), ServerScenario());
  test::PeerProcess busy(PeerPath(),
                         BalancerScenario({server.Address()}, "[faults]\nGetServidorParametros = error:ocupado\n"));
  test::PeerProcess balancer(PeerPath(), BalancerScenario({server.Address()}));
  TvtConexaoGenericaBalanceada b(false);
  b.EnderecosBalanceador().SetText("IP:" + busy.Address() + "\r\nIP:" + balancer.Address() + "\r\n");
  Recorder r;
  r.Attach(b);
  ASSERT_TRUE(b.Conectar()) << r.All();
  EXPECT_EQ(AliasThrough(*b.Conexao()), "BASEPRODUCAO");
  // The request that raised fails that address with the balancer's text as the reason.
  EXPECT_TRUE(r.Logged("Erro ao estabelecer conexão socket normal no endereco " + busy.Address() + ". Motivo: ocupado"))
      << r.All();
  EXPECT_TRUE(r.Logged("Conexão Socket normal estabelecida com sucesso no endereco " + balancer.Address()));
  EXPECT_TRUE(BalancerSessionClosed(busy)) << busy.Trace();
  EXPECT_TRUE(balancer.WaitForTrace("args=400C:psTipoConexao=SOCKET\\r\\n")) << balancer.Trace();
}

// Each case is run twice on the same balancer peer: once raising, once with the error event
// assigned so nothing is raised.
TEST_F(Strategy, BalancerReportsRaisedWithTheirTexts) {
  test::PeerProcess server(PeerPath(), ServerScenario());
  struct Case {
    std::string name;
    std::string balancer_scenario;
    std::string expected;
    // With the error event assigned the procedure goes on after a report of the inner
    // connection; empty: the same single text as raised.
    std::vector<std::string> reported = {};
  };
  const std::vector<Case> cases = {
      {"empty reply", "[balancer]\n", MsgBalanceadorSemServidor},
      {"every server tried", BalancerScenario({DeadAddress()}), MsgBalanceadorSemServidor},
      {"no class id",
       "[balancer]\nreply = a;k1;;" + server.Address() + ";;;;s1\n",
       "A GUID do servidor de aplicação não foi informada.",
       {"A GUID do servidor de aplicação não foi informada.", MsgBalanceadorSemServidor}},
      {"balancer call fails", BalancerScenario({server.Address()}, "[faults]\nGetServidorParametros = error:ocupado\n"),
       MsgBalanceadoresIndisponiveis},
      // No address of the balancer's kind: that pass fails and the server is recorded as tried.
      {"no address of the kind", "[balancer]\nreply = a;k1;" + std::string(kServerGuid) + ";;http://x/y;;;s1\n",
       MsgBalanceadorSemServidor},
  };
  for (const Case& c : cases) {
    test::PeerProcess balancer(PeerPath(), c.balancer_scenario);
    TvtConexaoGenericaBalanceada b(false);
    b.EnderecosBalanceador().SetText("IP:" + balancer.Address());
    Recorder r;
    r.Attach(b);
    EXPECT_EQ(RaisedBy(b), c.expected) << c.name << "\n" << r.All();
    EXPECT_EQ(b.Conexao(), nullptr);
    // With the error event assigned the same text arrives there and nothing is raised.
    TvtConexaoGenericaBalanceada quiet(false);
    quiet.EnderecosBalanceador().SetText("IP:" + balancer.Address());
    Recorder q;
    q.AttachErrors(quiet);
    EXPECT_FALSE(quiet.Conectar()) << c.name;
    // An empty `reported` means the event receives just the raised text, once.
    EXPECT_EQ(q.errors, c.reported.empty() ? std::vector<std::string>{c.expected} : c.reported) << c.name;
  }
}

// A balancer that keeps offering a server it was told was tried (here it cannot read the tried
// list back: the server's key holds a line break) does not keep the connector for good.
TEST_F(Strategy, ABalancerThatKeepsOfferingATriedServerEndsAfterBoundedPasses) {
  test::PeerProcess balancer(PeerPath(), "[balancer]\nreply = a;k\\n1;" + std::string(kServerGuid) + ";" +
                                             DeadAddress() + ";;;;s1\n");
  TvtConexaoGenericaBalanceada b(false);
  b.EnderecosBalanceador().SetText("IP:" + balancer.Address());
  Recorder r;
  r.Attach(b);
  EXPECT_EQ(RaisedBy(b), MsgBalanceadorSemServidor);
  int requests = 0;
  // Counts request log lines by prefix; the bool adds 1 for each match.
  for (const std::string& line : r.log) requests += line.rfind("Chamando método GetServidorParametros", 0) == 0;
  // The number of passes is capped by kMaxPassesBalanceador, after which MsgBalanceadorSemServidor
  // is raised.
  EXPECT_EQ(requests, TvtConexaoGenericaBalanceada::kMaxPassesBalanceador);
  EXPECT_EQ(b.Conexao(), nullptr);
}

// Every balancer address dead, one of each kind: the connector raises
// MsgNenhumBalanceadorRespondeu rather than using its live server address.
TEST_F(Strategy, AnUnreachableBalancerIsReportedWithoutFallingBackToTheServer) {
  test::PeerProcess server(PeerPath(), ServerScenario());
  TvtConexaoGenericaBalanceada b(false);
  b.SetGuidServidor(kServerGuid);
  b.EnderecosServidor().AddIP(server.Address());
  b.EnderecosBalanceador().SetText("IP:" + DeadAddress() + "\r\nIPS:" + DeadAddress() + "\r\nURL:http://" +
                                   DeadAddress() + "/x\r\n");
  Recorder r;
  r.Attach(b);
  EXPECT_EQ(RaisedBy(b), MsgNenhumBalanceadorRespondeu);
  // Each kind was probed, internal network first.
  const int ip = r.Find("TestarTelnetEnderecos: 'IP:");
  const int ips = r.Find("TestarTelnetEnderecos: 'IPS:");
  const int url = r.Find("TestarTelnetEnderecos: 'URL:");
  // ip >= 0 also rules out a missing IPS or URL line, since -1 cannot be above ip.
  EXPECT_TRUE(ip >= 0 && ip < ips && ips < url) << r.All();
  // No balancer was reached, so no progress step was ever opened.
  EXPECT_TRUE(r.progress.empty());
}

// A list holding only a blank and a line break still counts as set: the balancer path is taken and
// the live server is not tried.
TEST_F(Strategy, ABlankBalancerListStillTakesTheBalancerPath) {
  test::PeerProcess server(PeerPath(), ServerScenario());
  TvtConexaoGenericaBalanceada b(false);
  b.SetGuidServidor(kServerGuid);
  b.EnderecosServidor().AddIP(server.Address());
  b.EnderecosBalanceador().SetText(" \r\n");
  EXPECT_EQ(RaisedBy(b), MsgNenhumBalanceadorRespondeu);
}

// The plain balancer address is dead, so the web balancer is asked with kind HTTP. Its reply has a
// dead address in field 4, the server's URL in field 5 and another address in field 7; the
// connection must use field 5.
TEST_F(Strategy, DeadPlainBalancerFallsBackToItsWebAddress) {
  test::PeerProcess server(PeerPath(), ServerScenario(), {"--http-port", "0"});
  const std::string server_url = "http://127.0.0.1:" + std::to_string(server.HttpPort()) + "/scripts/vt";
  test::PeerProcess balancer(PeerPath(),
                             "[balancer]\nreply = a;k1;" + std::string(kServerGuid) + ";" + DeadAddress() + ";" +
                                 server_url + ";;127.0.0.1:1;s1\n",
                             {"--http-port", "0"});
  TvtConexaoGenericaBalanceada b(false);
  const std::string dead = DeadAddress();
  b.EnderecosBalanceador().SetText("IP:" + dead + "\r\nURL:http://127.0.0.1:" + std::to_string(balancer.HttpPort()) +
                                   "/scripts/vt\r\n");
  Recorder r;
  r.Attach(b);
  ASSERT_TRUE(b.Conectar()) << r.All();
  EXPECT_EQ(b.TipoConexao(), TvtTipoConexao::HTTP);
  auto* web = dynamic_cast<TWebConnection*>(b.Conexao()->GetConnection());
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->GetURL(), server_url) << "only field 5 is used";
  EXPECT_EQ(AliasThrough(*b.Conexao()), "BASEPRODUCAO");
  EXPECT_TRUE(r.Logged("TestarTelnetEnderecos: 'IP:" + dead + "' Telnet:0"));
  EXPECT_TRUE(r.Logged("Chamando método GetServidorParametros com: ((), HTTP, )")) << r.All();
  EXPECT_TRUE(balancer.WaitForTrace("args=400C:psTipoConexao=HTTP\\r\\n")) << balancer.Trace();
}

// In design time the connector goes straight to the first plain address: the dead balancer list is
// ignored and no list, log or progress event fires.
TEST_F(Strategy, DesignTimeConnectsToTheFirstPlainAddressWithoutBalancerOrList) {
  test::PeerProcess server(PeerPath(), ServerScenario());
  TvtConexaoGenericaBalanceada b(false);
  b.SetDesignTime(true);
  b.SetGuidServidor(kServerGuid);
  b.EnderecosServidor().AddIP(server.Address());
  b.EnderecosBalanceador().SetText("IP:" + DeadAddress());
  Recorder r;
  r.Attach(b);
  r.AttachLists(b);
  ASSERT_TRUE(b.Conectar());
  EXPECT_EQ(AliasThrough(*b.Conexao()), "BASEPRODUCAO");
  EXPECT_TRUE(r.balancer_lists.empty());
  EXPECT_TRUE(r.log.empty()) << "the design-time path is given no log event";
  EXPECT_TRUE(r.progress.empty());

  // A dead address is passed on as the connect error itself.
  TvtConexaoGenericaBalanceada dead(false);
  dead.SetDesignTime(true);
  dead.SetGuidServidor(kServerGuid);
  dead.EnderecosServidor().AddIP(DeadAddress());
  const std::string raised = RaisedBy(dead);
  EXPECT_NE(raised, "(nothing raised)");
  EXPECT_EQ(raised.find("Não foi possível conectar"), std::string::npos) << raised;
}

// --- the generic connection on its own ---------------------------------------------------------

TEST_F(Strategy, GenericDesignTimeLogsItsStepsAndPassesTheConnectErrorOn) {
  test::PeerProcess peer(PeerPath(), ServerScenario());
  {
    TvtConexaoGenerica c(false);
    c.SetDesignTime(true);
    c.SetGuidServidor(kServerGuid);
    c.EnderecosServidor().AddIP(peer.Address());
    c.EnderecosServidor().AddIP(DeadAddress());  // only the first "IP:" address counts
    Recorder r;
    r.Attach(c);
    std::vector<TvtTipoConexao> connected;
    c.SetEventoDepoisConectado(
        [&connected, &c](rtl::TObject* sender, TvtDispatchConnection* conexao, TvtTipoConexao kind) {
          EXPECT_EQ(sender, &c);
          EXPECT_EQ(conexao, c.Conexao());
          connected.push_back(kind);
        });
    ASSERT_TRUE(c.Conectar()) << r.All();
    EXPECT_EQ(r.log, (std::vector<std::string>{"InternalConectarDesignTime", "Tentando conexão Socket normal",
                                               "Conexão Socket normal estabelecida"}));
    EXPECT_EQ(connected, std::vector<TvtTipoConexao>{TvtTipoConexao::Socket});
    EXPECT_TRUE(r.progress.empty());
  }
  TvtConexaoGenerica c(false);
  c.SetDesignTime(true);
  c.SetGuidServidor(kServerGuid);
  c.EnderecosServidor().AddIP(DeadAddress());
  // Design time raises anyway; the third log line carries the raised message as its reason.
  c.SetIgnorarErro(true);  // not used on this path
  Recorder r;
  r.Attach(c);
  std::string raised;
  try {
    c.Conectar();
  } catch (const rtl::Exception& e) {
    raised = e.Message();
  }
  ASSERT_FALSE(raised.empty());
  ASSERT_EQ(r.log.size(), 3u) << r.All();
  EXPECT_EQ(r.log[2], "Erro ao estabelecer conexão socket normal.\r\nMotivo: " + raised);
  EXPECT_EQ(c.Conexao(), nullptr);
}

// With IgnorarErro, a dead encrypted address makes Conectar return false instead of raising; the
// per-address failure and the final report are both logged.
TEST_F(Strategy, GenericWithIgnoredErrorsOnlyLogsTheFinalFailure) {
  TvtConexaoGenerica c(false);
  c.SetGuidServidor(kServerGuid);
  c.SetIgnorarErro(true);
  const std::string dead = DeadAddress();
  c.EnderecosServidor().AddIPS(dead);
  Recorder r;
  r.Attach(c);
  EXPECT_FALSE(c.Conectar());
  EXPECT_EQ(r.log.back(),
            "Não foi possível conectar no servidor de aplicação.\r\n"
            "Motivo: Nenhum dos endereços disponíveis respondeu à tentativa de conexão.");
  EXPECT_TRUE(r.Logged("Erro ao estabelecer conexão socket criptografado no endereco " + dead +
                       ". Motivo: Telnet no endereço IPS:" + dead + "falhou."))
      << r.All();
  EXPECT_EQ(c.Conexao(), nullptr);
}

// --- the other kinds ---------------------------------------------------------------------------

const char* const kPassword = "Kx7#pQ2!vL9@wR4$zT6%nB8^mD3&hF5*";  // 32 characters, this test's own

// The process-wide cipher under kPassword while the object lives.
class ScopedCipher {
 public:
  // Saves the current process-wide payload cipher, builds a TCryptoSocket from kPassword and
  // installs a cipher given object_'s raw pointer. previous_ is declared first, so it is filled
  // before object_, as the initializer list reads.
  ScopedCipher()
      : previous_(GetPayloadCipher()),
        object_(std::make_unique<TCryptoSocket>(TCryptoPasswordSource{kPassword, "/nonexistent/vtCrypto.key"})) {
    SetPayloadCipher(std::make_shared<TCryptoSocketCipher>(object_.get()));
  }
  // The destructor body runs before members are destroyed, so the earlier cipher is back in place
  // before object_, which the installed cipher points at, goes away.
  ~ScopedCipher() { SetPayloadCipher(previous_); }

 private:
  std::shared_ptr<IPayloadCipher> previous_;
  std::unique_ptr<TCryptoSocket> object_;
};

// A dead plain address puts the connector outside the internal network, so it goes on to the
// encrypted address of the peer's encrypted port, using the cipher set by ScopedCipher.
TEST_F(Strategy, EncryptedSocketWhenNotInTheInternalNetwork) {
  ScopedCipher cipher;
  test::PeerProcess peer(PeerPath(), ServerScenario(), {"--encrypted-port", "0"}, kPassword);
  const std::string dead = DeadAddress();
  TvtConexaoGenericaBalanceada b(false);
  b.SetGuidServidor(kServerGuid);
  b.EnderecosServidor().AddIP(dead);
  b.EnderecosServidor().AddIPS(peer.EncryptedAddress());
  Recorder r;
  r.Attach(b);
  r.AttachLists(b);
  ASSERT_TRUE(b.Conectar()) << r.All();
  EXPECT_EQ(b.TipoConexao(), TvtTipoConexao::SocketCriptografado);
  auto* socket = dynamic_cast<TSocketConnection*>(b.Conexao()->GetConnection());
  ASSERT_NE(socket, nullptr);
  EXPECT_TRUE(socket->GetCriptografia());
  EXPECT_EQ(AliasThrough(*b.Conexao()), "BASEPRODUCAO");
  EXPECT_TRUE(r.Logged("Não está na rede interna com enderecos IP:" + dead + "; "));
  EXPECT_TRUE(r.Logged("InternalConectarSocketCriptografado psEnderecos = IPS:" + peer.EncryptedAddress() + "; "));
  EXPECT_TRUE(r.Logged("Conexão Socket Criptografado estabelecida com sucesso no endereco " + peer.EncryptedAddress()));
  EXPECT_EQ(r.balancer_lists.size(), 1u);
}

// Only a web address: the internal-network verdict lists no addresses, the missing certificate is
// only logged, and SetTimeoutInternetMS reaches the process's internet connect time-out.
TEST_F(Strategy, WebConnectionWhenOnlyWebAddressesAreGiven) {
  test::PeerProcess peer(PeerPath(), ServerScenario(), {"--http-port", "0"});
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.HttpPort()) + "/scripts/vt";
  TvtConexaoGenericaBalanceada b(false);
  b.SetGuidServidor(kServerGuid);
  b.SetTimeoutInternetMS(5000);
  b.EnderecosServidor().AddURL(url);
  Recorder r;
  r.Attach(b);
  ASSERT_TRUE(b.Conectar()) << r.All();
  EXPECT_EQ(b.TipoConexao(), TvtTipoConexao::HTTP);
  EXPECT_EQ(AliasThrough(*b.Conexao()), "BASEPRODUCAO");
  EXPECT_EQ(r.log.front(), "Não está na rede interna com enderecos ");
  EXPECT_TRUE(r.Logged("Conexão webconnection estabelecida com sucesso no endereco " + url));
  // No certificate lies beside the test program: only logged.
  const std::string cer = CaminhoCertificadoExecutavel(os::Current().Process().ExecutablePath());
  EXPECT_TRUE(
      r.Logged("Erro ao instalar certificado para conexão webconnection.\r\nMotivo: O arquivo de certificado '" + cer +
               "' não foi encontrado junto com o executável do cliente da aplicação."))
      << r.All();
  EXPECT_EQ(GetInternetTimeouts().connect_ms, 5000) << "the web time-out reaches the web connection";
}

// A web server that asks for credentials nobody gives (no one to ask here): the reason says so
// in the language of the messages, the platform's text beside it.
TEST_F(Strategy, CancelledCredentialsAreTheReasonInTheMessagesLanguage) {
  // nginx asks for credentials on its private path before passing on to the peer; with nobody to
  // answer, the request is cancelled and that becomes the reason.
  test::PeerProcess peer(PeerPath(), ServerScenario(), {"--http-port", "0"});
  testsupport::NginxOptions options;
  options.private_upstream = "http://127.0.0.1:" + std::to_string(peer.HttpPort());
  testsupport::NginxServer nginx(options);
  const std::string url = nginx.http_url("private/scripts/vtserver");
  const struct {
    bool spanish;
    const char* reason;
  } cases[] = {
      {false, "o pedido de usuário e senha do servidor ou do proxy foi cancelado (Operation aborted)."},
      {true, "el pedido de usuario y contraseña del servidor o del proxy fue cancelado (Operation aborted)."},
  };
  for (const auto& c : cases) {
    // The language is reset right after the call, before any check, so later tests see Portuguese
    // texts again.
    rtl::SetSpanishTexts(c.spanish);
    TvtConexaoGenericaBalanceada b(false);
    b.SetGuidServidor(kServerGuid);
    b.EnderecosServidor().AddURL(url);
    Recorder r;
    r.Attach(b);
    const std::string raised = RaisedBy(b);
    rtl::SetSpanishTexts(false);
    EXPECT_EQ(raised, std::string("Não foi possível conectar no servidor de aplicação.\r\nMotivo: ") + c.reason);
    EXPECT_TRUE(r.Logged("Erro ao estabelecer conexão webconnection no endereco " + url + ". Motivo: " + c.reason))
        << r.All();
  }
}

// The stuck-server time-out is the deadline of every call on the connection made, of either kind;
// a call that is only slower than the probes is waited for.
TEST_F(Strategy, TheCallDeadlineReachesTheConnection) {
  // The peer delays GetAliasConectado by 1200 ms. A 400 ms deadline makes that call fail with a
  // time-out message; 60000 ms lets it finish. Conectar itself succeeds in both, as its own calls
  // are not delayed.
  test::PeerProcess peer(PeerPath(), ServerScenario("[faults]\nGetAliasConectado = delay:1200\n"),
                         {"--http-port", "0"});
  const std::string url = "URL:http://127.0.0.1:" + std::to_string(peer.HttpPort()) + "/scripts/vt";
  for (const std::string& address : {"IP:" + peer.Address(), url}) {
    for (const int32_t deadline : {400, 60000}) {
      SCOPED_TRACE(address + " " + std::to_string(deadline));
      TvtConexaoGenericaBalanceada b(false);
      b.SetGuidServidor(kServerGuid);
      b.SetTimeoutServidorTravadoMS(deadline);
      // Kind from the prefix: "IP:" means Socket, anything else HTTP.
      b.EnderecosServidor().AddEndereco(address, address.rfind("IP:", 0) == 0 ? TvtTipoConexao::Socket
                                                                            : TvtTipoConexao::HTTP);
      ASSERT_TRUE(b.Conectar());
      const std::unique_ptr<TvtDispatchConnection> conexao = b.TakeConexao();
      std::string outcome = "(nothing raised)";
      try {
        rtl::DispCall(rtl::DispCall(conexao->GetAppServer(), "vtDB"), "GetAliasConectado");
      } catch (const rtl::Exception& e) {
        outcome = e.Message();
      }
      if (deadline == 400) {
        // The two transports word their time-out differently; either wording passes.
        EXPECT_TRUE(outcome.find("Timeout") != std::string::npos || outcome.find("timed out") != std::string::npos)
            << outcome;
      } else {
        EXPECT_EQ(outcome, "(nothing raised)");
      }
    }
  }
}

// A plain socket that answers its probe but not its calls makes the kind fall through: then the
// encrypted socket, which fails the same way, then the web address, which connects.
TEST_F(Strategy, FailedSocketsFallThroughToTheWebAddress) {
  ScopedCipher cipher;
  test::PeerProcess peer(PeerPath(), ServerScenario(), {"--http-port", "0"});
  // Connects (the listener's backlog takes them) but never answers a call.
  auto silent = os::Current().Net().Listen("127.0.0.1", 0, 8);
  const std::string mute = "127.0.0.1:" + std::to_string(silent->LocalAddress().port);
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.HttpPort()) + "/scripts/vt";
  TvtConexaoGenericaBalanceada b(false);
  b.SetGuidServidor(kServerGuid);
  b.SetTimeoutServidorTravadoMS(300);
  b.EnderecosServidor().AddIP(mute);
  b.EnderecosServidor().AddIPS(mute);
  b.EnderecosServidor().AddURL(url);
  Recorder r;
  r.Attach(b);
  ASSERT_TRUE(b.Conectar()) << r.All();
  EXPECT_EQ(b.TipoConexao(), TvtTipoConexao::HTTP);
  // Positions of six log lines that must all exist and appear in strictly rising order: plain
  // fails, then encrypted fails, then web connects.
  const std::vector<int> order = {
      r.Find("Está na rede interna com enderecos IP:" + mute),
      r.Find("Erro ao estabelecer conexão socket normal no endereco " + mute + ". Motivo: Timeout reading from socket"),
      r.Find("InternalConectarSocketCriptografado psEnderecos = IPS:" + mute),
      r.Find("Erro ao estabelecer conexão socket criptografado no endereco " + mute +
             ". Motivo: Timeout reading from socket"),
      r.Find("InternalConectarWebConnection psEnderecos = URL:" + url),
      r.Find("Conexão webconnection estabelecida com sucesso no endereco " + url),
  };
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_GE(order[i], 0) << i << "\n" << r.All();
    if (i > 0) {
      EXPECT_GT(order[i], order[i - 1]) << i << "\n" << r.All();
    }
  }
  EXPECT_EQ(AliasThrough(*b.Conexao()), "BASEPRODUCAO");
}

// The web probe reaches the server the way the web transport does: through the proxy of the
// environment. Where only the proxy reaches the server (the server refuses direct requests and
// direct connects fail), the web address still passes its probe.
TEST_F(Strategy, TheWebProbeGoesThroughTheProxyOfTheTransport) {
  testsupport::ProxyServer proxy;
  // Answers 404 to requests without a Via header (direct) and 200 to those that carry one (through
  // the proxy).
  test::RawHttpServer server([](const test::RawHttpRequest& request) {
    if (request.Header("via").empty()) return test::RawHttpAnswer{test::HttpAnswer(404, "Not Found", "direct"), true};
    return test::RawHttpAnswer{test::HttpAnswer(200, "OK", "proxied")};
  });
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  {
    // Direct connects fail: only the proxy's path is left.
    struct Refusing : os::Network {
      // A network whose every connect is refused, so any direct connect made through the faked
      // system fails.
      std::unique_ptr<os::Connection> Connect(const std::string&, int, int) override {
        throw os::NetError(111, "Connection refused", "connect");
      }
      std::unique_ptr<os::Listener> Listen(const std::string&, int, int) override { return nullptr; }
    } refusing;
    os::fake::FakeOs fake;
    fake.processes.SetExecutablePath("C:\\App\\loader.exe");
    fake.Services().network = &refusing;
    // The fake system stays current until the end of this block.
    os::ScopedOs scoped(fake.Services());
    // Without http_proxy the web probe has only the refused direct path and fails; with it, the
    // probe succeeds through the proxy.
    EXPECT_FALSE(TvtTelnet::Telnet("URL:" + server.Url("/scripts/vt"), 2000)) << "without the proxy";
    ScopedEnv via_proxy("http_proxy", proxy_url);
    EXPECT_TRUE(TvtTelnet::Telnet("URL:" + server.Url("/scripts/vt"), 2000)) << proxy.log();
  }
  // The probe's request to the server's root passed through the proxy.
  EXPECT_NE(proxy.log().find("GET " + server.Url("/")), std::string::npos) << proxy.log();

  // The probe and the connection of a web address both go through it.
  test::PeerProcess peer(PeerPath(), ServerScenario(), {"--http-port", "0"});
  ScopedEnv via_proxy("http_proxy", proxy_url);
  const std::string site = "http://127.0.0.1:" + std::to_string(peer.HttpPort());
  TvtConexaoGenericaBalanceada b(false);
  b.SetGuidServidor(kServerGuid);
  b.EnderecosServidor().AddURL(site + "/scripts/vt");
  Recorder r;
  r.Attach(b);
  ASSERT_TRUE(b.Conectar()) << r.All();
  EXPECT_EQ(AliasThrough(*b.Conexao()), "BASEPRODUCAO");
  const std::string log = proxy.log();
  // Both the probe's GET of the site root and the connection's POST went through the proxy.
  EXPECT_NE(log.find("GET " + site + "/"), std::string::npos) << log;
  EXPECT_NE(log.find("POST " + site + "/scripts/vt"), std::string::npos) << log;
}

// A self-signed certificate for 127.0.0.1 (PEM and DER) and its key, in a temporary folder.
class SelfSigned {
 public:
  SelfSigned() {
    std::random_device rd;
    // Two random_device draws make the folder name unlikely to clash with another run.
    folder_ = std::filesystem::temp_directory_path() / ("vtcer-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(folder_ / "trust");
    const std::string f = folder_.string();
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        f + "/key.pem' -out '" + f + "/cert.pem' >/dev/null 2>&1 && openssl x509 -in '" + f +
        "/cert.pem' -outform der -out '" + f + "/cert.der' >/dev/null 2>&1";
    // A non-zero exit of either openssl step throws, so the test fails before any peer starts.
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
  }
  ~SelfSigned() {
    std::error_code ignored;
    // Errors are ignored so a failed removal cannot throw from the destructor.
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string Pem() const { return (folder_ / "cert.pem").string(); }
  std::string Der() const { return (folder_ / "cert.der").string(); }
  std::string Key() const { return (folder_ / "key.pem").string(); }
  std::string TrustDir() const { return (folder_ / "trust").string(); }
  std::string Folder() const { return folder_.string(); }

 private:
  std::filesystem::path folder_;
};

// The certificate file beside the running program, removed again when the object goes.
class CertificateBesideProgram {
 public:
  explicit CertificateBesideProgram(const std::string& source) {
    // The program's certificate path as the client names it, with a drive prefix and backslashes.
    const std::string logical = CaminhoCertificadoExecutavel(os::Current().Process().ExecutablePath());
    // Dropping "Z:" and turning backslashes into slashes gives the native path: "Z:\tmp\bin\file"
    // becomes "/tmp/bin/file".
    path_ = logical.substr(2);  // "Z:" + the native path with backslashes
    for (char& c : path_) {
      if (c == '\\') c = '/';
    }
    std::filesystem::copy_file(source, path_, std::filesystem::copy_options::overwrite_existing);
  }
  ~CertificateBesideProgram() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

 private:
  std::string path_;
};

// The user's store is where VT_TRUST_DIR says, else at its default place in the user's data
// folder: either way the server's own certificate is trusted once installed from beside the
// program.
TEST_F(Strategy, TheCertificateBesideTheProgramIsTrustedBeforeTheWebAddressIsTried) {
  SelfSigned certificate;
  test::PeerProcess peer(PeerPath(), ServerScenario(),
                         {"--https-port", "0", "--cert", certificate.Pem(), "--key", certificate.Key()});
  const std::string url = "https://127.0.0.1:" + std::to_string(peer.HttpsPort()) + "/scripts/vt";
  const std::string data = certificate.Folder() + "/data";
  const struct {
    const char* name;
    std::string trust_dir;
    std::string store;
  } cases[] = {
      {"VT_TRUST_DIR", certificate.TrustDir(), certificate.TrustDir()},
      {"default place", "", data + "/vtLoader/certs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv trust("VT_TRUST_DIR", c.trust_dir);
    ScopedEnv xdg("XDG_DATA_HOME", data);
    {
      // Runs before `beside` exists, so no certificate can be installed and the self-signed server
      // must be refused.
      TvtConexaoGenericaBalanceada untrusted(false);
      untrusted.SetGuidServidor(kServerGuid);
      untrusted.EnderecosServidor().AddURL(url);
      Recorder r;
      r.Attach(untrusted);
      EXPECT_NE(RaisedBy(untrusted), "(nothing raised)") << "without the certificate the server is not trusted";
    }
    CertificateBesideProgram beside(certificate.Der());
    TvtConexaoGenericaBalanceada b(false);
    b.SetGuidServidor(kServerGuid);
    b.EnderecosServidor().AddURL(url);
    Recorder r;
    r.Attach(b);
    ASSERT_TRUE(b.Conectar()) << r.All();
    EXPECT_EQ(r.Find("Erro ao instalar certificado"), -1) << r.All();
    EXPECT_EQ(AliasThrough(*b.Conexao()), "BASEPRODUCAO");
    // The store must have received the installed certificate.
    EXPECT_FALSE(std::filesystem::is_empty(c.store)) << "installed in " << c.store;
  }
}

}  // namespace
}  // namespace vt
