// The loader's login and requirement request against the reference peer run as a separate
// process: the calls as the peer traced them (order, names, dispatch kinds, argument types and
// values), and what the exchange makes of the answers: requirements, versioned flag, log lines
// and the "RPC" section of the settings file.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connection/transport/TSocketConnection.h"
#include "connection/transport/TWebConnection.h"
#include "connection/uvtDispatchConnection.h"
#include "loader/uvtUpdIni.h"
#include "loader/uvtUpdLoaderRequisitos.h"
#include "loader/uvtUpdLog.h"
#include "loader/uvtUpdUnidades.h"
#include "os/fake/FakeOs.h"
#include "os/fake/host.h"
#include "os/os.h"
#include "os/posix/posix.h"
#include "rtl/IniFiles.h"
#include "tests/integration/PeerPath.h"
#include "tests/support/PeerProcess.h"

namespace vt {
namespace {

// The same GUID goes into the peer's scenario, the settings file's Servidor section and the
// socket's server GUID, so all three agree.
const char* const kGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";
// A path inside the fake file system; Rpc reads it back through rtl::TIniFile on the same path.
const char* const kIni = "C:\\App\\vtCFG.ini";

using test::PeerPath;

// The server part every scenario shares; each test adds its own keys.
std::string Scenario(const std::string& server_keys, const std::string& faults = "") {
  // Every key line passed in must end in "\n". For example, Scenario("dispid = false\n") gives
  // "[server]\nguid = {...}\ndispid = false\n". The [faults] section is added only when some fault
  // is given.
  std::string s = std::string("[server]\nguid = ") + kGuid + "\n" + server_keys;
  if (!faults.empty()) s += "[faults]\n" + faults;
  return s;
}

// The data object as the peer's trace writes it. Line breaks appear as a literal \r\n, and a bar
// inside a value appears as \|, since | separates the arguments of one call. Endereco lists the
// host's non-loopback interface, ending in #13#10.
const char* const kRequest =
    "object TvtObjDadosRequisito\\r\\n"
    "  CdSistema = 12\\r\\n"
    "  CdSistemaGenerico = -1\\r\\n"
    "  CdLocalUpdate = 4\\r\\n"
    "  Endereco = 'IP=10.1.2.3\\|MASK=255.255.0.0'#13#10\\r\\n"
    "  NomeMaquina = 'PC01'\\r\\n"
    "  UsuarioMaquina = 'ana'\\r\\n"
    "  LocalIP = '10.1.2.3'\\r\\n"
    "end\\r\\n";

// The calls of connection 1 as "member flags=F args=..." in the order the peer saw them.
std::vector<std::string> Invocations(const std::string& trace) {
  std::vector<std::string> calls;
  std::istringstream in(trace);
  std::string line;
  // rfind(prefix, 0) == 0 tests for a prefix, and substr(9) drops the nine characters of "invoke 1
  // ". So "invoke 1 vtDB flags=3 args=" becomes "vtDB flags=3 args=". Calls on other connections
  // and the "names" lookups are skipped.
  while (std::getline(in, line))
    if (line.rfind("invoke 1 ", 0) == 0) calls.push_back(line.substr(9));
  return calls;
}

std::vector<std::string> Names(const std::vector<std::string>& invocations) {
  std::vector<std::string> names;
  // Keeps the text up to the first space, so "Login flags=1 args=..." gives "Login". A line
  // without a space is kept whole, because find returns npos.
  for (const std::string& call : invocations) names.push_back(call.substr(0, call.find(' ')));
  return names;
}

class LoaderRequisitos : public ::testing::Test {
 protected:
  // Files, process paths and the host's identity come from the fake; only the network is real, so
  // the loader reaches the peer process over a socket.
  LoaderRequisitos() {
    fake_.processes.SetExecutablePath("C:\\App\\loader.exe");
    fake_.processes.SetWindowsDirectory("C:\\Windows");
    host_.computer_name = "PC01";
    host_.user_name = "ana";
    host_.lookup = os::HostLookup{"pc01.example", {{10, 1, 2, 3}}};
    os::NetworkInterface loopback;
    loopback.address = {127, 0, 0, 1};
    loopback.netmask = {255, 0, 0, 0};
    loopback.loopback = true;
    os::NetworkInterface network;
    network.address = {10, 1, 2, 3};
    network.netmask = {255, 255, 0, 0};
    host_.interfaces = std::vector{loopback, network};
    fake_.Services().host = &host_;
    fake_.Services().network = os::posix::Network();  // real sockets to the peer
  }

  // Starts the loader's units on a vtCFG.ini with these extra lines in section VTUPDATE and a
  // stale RPC section, which every exchange that reaches the data object rewrites.
  void StartUnits(const std::string& vtupdate_lines = "") {
    // The stale RPC values are 7, so a rewrite to "0" or "1" is visible, and an untouched section
    // still reads "7".
    fake_.files.AddFile(kIni, "[VTUPDATE]\r\nCdSistema=12\r\n" + vtupdate_lines + "[Servidor]\r\nGUIDServidor=" +
                                  kGuid + "\r\n[RPC]\r\nControlarReconexao=7\r\nConsultarDispIDLocal=7\r\n");
    units_ = std::make_unique<TvtUpdUnidades>();
    UpdIniGlobal().vtLog(&log_);
  }

  void StartPeer(const std::string& scenario, const std::vector<std::string>& args = {}) {
    // Reassigning peer_ destroys the previous peer. Tests that call this more than once therefore
    // get a fresh process and a fresh trace each round.
    peer_ = std::make_unique<test::PeerProcess>(PeerPath(), scenario, args);
  }

  std::unique_ptr<TvtDispatchConnection> ConnectSocket() {
    auto conn = std::make_unique<TSocketConnection>();
    // Set before SetConnected(true), which opens the link; the dispatch connection then takes
    // ownership of the transport.
    conn->SetSupportCallbacks(false);
    conn->SetServerGUID(kGuid);
    conn->SetAddress(peer_->Address());
    conn->SetConnected(true);
    return std::make_unique<TvtDispatchConnection>(std::move(conn));
  }

  // Runs the exchange for system 12, generic system -1, update location 4.
  void Exchange(TvtDispatchConnection& conexao) {
    // The results go into requisitos_ and versionada_. Tests that run the exchange several times
    // must reset these two first.
    TvtUpdLoaderRequisitos requisitos(log_, UpdIniGlobal(), 12, -1, 4);
    requisitos.PegueDadosRequisitos(conexao, requisitos_, versionada_);
  }
  void Exchange() {
    auto conexao = ConnectSocket();
    Exchange(*conexao);
  }

  std::string Rpc(const char* key) {
    rtl::TIniFile ini(kIni);
    return ini.ReadString("RPC", key, "<none>");
  }

  // The log's entries without their date-time stamps (sub-lines keep their " - ").
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < log_.Count(); ++i) {
      const std::string entry = log_.Value(i);
      const size_t stamp = entry.find(" : ");
      // An entry counts as stamped only when its " : " begins at offset 19, right after the stamp;
      // the text kept starts after that three-character separator. Any other entry, such as a line
      // of the server's log, is kept whole behind "[unstamped]", giving for example
      // "[unstamped]linha 1".
      lines.push_back(stamp == 19 ? entry.substr(stamp + 3) : "[unstamped]" + entry);
    }
    return lines;
  }
  int CountLines(const std::string& prefix) const {
    int n = 0;
    // Counts the stripped lines that begin with prefix; a prefix of "[unstamped]" counts the
    // entries that had no stamp.
    for (const std::string& line : Lines()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  os::fake::FakeOs fake_;
  os::fake::FakeHost host_;
  // Declared after fake_ and host_, so it is built from services that already exist and is
  // destroyed before them.
  os::ScopedOs scoped_{fake_.Services()};
  std::unique_ptr<TvtUpdUnidades> units_;
  TvtUpdLog log_;
  std::unique_ptr<test::PeerProcess> peer_;
  // Both start opposite to what a failed exchange leaves (an empty string and false), so a test
  // can see that they were written.
  std::string requisitos_ = "stale";
  bool versionada_ = true;
};

TEST_F(LoaderRequisitos, CallOrderAndArgumentKinds) {
  StartUnits();
  StartPeer(Scenario("login.code = 3\nlogin.message = bem-vindo\nreconexao = true\ndispid = false\n"
                     "alias = BASE\nversionada = true\nrequisitos.5 = cdSistema;nmArquivo\\r\\n12;vtExec.exe\n"
                     "requisitos.4 = antigo\nrequisitos.2 = mais antigo\nlog = linha 1\\r\\nlinha 2\\r\\nlinha 3\n"));
  // Form 5 answers, so the forms 4 and 2 in the scenario are never called. The scenario's escaped
  // \r\n arrives as a real CR LF.
  Exchange();
  EXPECT_EQ(requisitos_, "cdSistema;nmArquivo\r\n12;vtExec.exe");
  EXPECT_TRUE(versionada_);

  // Method (1) with arguments, method and property read (3) without; texts 0008, integers 0003,
  // by reference 4003 and 4008; the caller's order.
  const std::vector<std::string> expected = {
      "Login flags=1 args=0003:12|0008:|0008:|0008:|0008:10.1.2.3|4003:0|4008:|4003:0|0008:",
      "vtDB flags=3 args=",
      "vtDB flags=3 args=",
      "GetParamControlarReconexao flags=3 args=",
      "vtDB flags=3 args=",
      "GetParamConsultarDispIDLocal flags=3 args=",
      "GetAliasConectado flags=3 args=",
      std::string("GetDadosRequisitosBanco5 flags=1 args=4008:") + kRequest + "|4008:|4008:",
      "TestarSeAtualizacaoVersionada flags=3 args=",
  };
  EXPECT_EQ(Invocations(peer_->Trace()), expected) << peer_->Trace();

  // reconexao = true is stored as "1" and dispid = false as "0", replacing both stale 7s.
  EXPECT_EQ(Rpc("ControlarReconexao"), "1");
  EXPECT_EQ(Rpc("ConsultarDispIDLocal"), "0");

  const std::vector<std::string> lines = Lines();
  const std::vector<std::string> expected_tail = {
      " - Método remoto executado \"GetDadosRequisitosBanco5\".",
      " - Método remoto executado \"TestarSeAtualizacaoVersionada\".",
      "[unstamped]linha 1",
      "[unstamped]linha 2",
      "[unstamped]linha 3",
  };
  // The server's log text is split at its line breaks into three entries, written after the last
  // logged remote call.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), expected_tail);
  EXPECT_EQ(lines.front(), " - Fazendo login no servidor de aplicação...");
  EXPECT_EQ(lines[1], " - Login OK. Verificando os requisitos...");
  // Of the nine calls, only these two requirement calls are logged by name.
  EXPECT_EQ(CountLines(" - Método remoto executado "), 2);
  EXPECT_EQ(CountLines("[unstamped]"), 3);
}

TEST_F(LoaderRequisitos, ConfiguredFakesReplaceOnlyTheirOwnField) {
  // An apostrophe in a value is written outside the quotes as #39, as the expected request shows:
  // 'O'#39'Neil'.
  StartUnits("FakeNomeMaquina=MAQ9\r\nFakeUsuarioMaquina=O'Neil\r\nFakeLocalIP=192.168.9.9\r\n");
  StartPeer(Scenario("requisitos.5 = r\n"));
  Exchange();
  const std::vector<std::string> calls = Invocations(peer_->Trace());
  // The fakes change neither the number of calls nor the Login call: its address argument still
  // holds the host's real IP, 10.1.2.3.
  ASSERT_EQ(calls.size(), 9u) << peer_->Trace();
  EXPECT_EQ(calls[0], "Login flags=1 args=0003:12|0008:|0008:|0008:|0008:10.1.2.3|4003:0|4008:|4003:0|0008:");
  // Only NomeMaquina, UsuarioMaquina and LocalIP differ from kRequest; Endereco still comes from
  // the interfaces.
  EXPECT_EQ(calls[7],
            "GetDadosRequisitosBanco5 flags=1 args=4008:object TvtObjDadosRequisito\\r\\n  CdSistema = 12\\r\\n"
            "  CdSistemaGenerico = -1\\r\\n  CdLocalUpdate = 4\\r\\n"
            "  Endereco = 'IP=10.1.2.3\\|MASK=255.255.0.0'#13#10\\r\\n  NomeMaquina = 'MAQ9'\\r\\n"
            "  UsuarioMaquina = 'O'#39'Neil'\\r\\n  LocalIP = '192.168.9.9'\\r\\nend\\r\\n|4008:|4008:");
}

// One login reply from the peer, and whether the exchange is expected to go on after it.
struct LoginAnswer {
  int code;
  const char* message;
  bool success;
};

TEST_F(LoaderRequisitos, LoginAnswerDecidesWhetherTheExchangeGoesOn) {
  StartUnits();
  // A message alone does not decide the outcome: code 3 with "aviso" goes on, while code 0 with
  // "recusado" stops, and so does code 12 with no message.
  const LoginAnswer answers[] = {{3, "aviso", true}, {0, "", true}, {0, "recusado", false}, {12, "", false}};
  for (const LoginAnswer& a : answers) {
    SCOPED_TRACE(a.code);
    StartPeer(Scenario("login.code = " + std::to_string(a.code) + "\nlogin.message = " + a.message +
                       "\nrequisitos.5 = dados\nversionada = true\n"));
    // The previous round's results are reset, so a failing round is seen to write "" and false.
    requisitos_ = "stale";
    versionada_ = true;
    Exchange();
    const std::vector<std::string> names = Names(Invocations(peer_->Trace()));
    if (a.success) {
      EXPECT_EQ(requisitos_, "dados");
      EXPECT_TRUE(versionada_);
      EXPECT_EQ(names.size(), 9u);
    } else {
      EXPECT_EQ(requisitos_, "");
      EXPECT_FALSE(versionada_);
      EXPECT_EQ(names, std::vector<std::string>{"Login"});
      // rfind(..., 0) returns 0 only when the last stripped line starts with " - Erro: ".
      EXPECT_EQ(Lines().back().rfind(" - Erro: ", 0), 0u) << Lines().back();
    }
  }
  // The failed logins never reached the data object, but the successful ones rewrote the section.
  EXPECT_EQ(Rpc("ControlarReconexao"), "0");
}

TEST_F(LoaderRequisitos, FailedLoginLeavesTheSettingsAlone) {
  StartUnits();
  StartPeer(Scenario("login.code = 1\nlogin.message = ora\nrequisitos.5 = dados\n"));
  Exchange();
  EXPECT_EQ(requisitos_, "");
  // The stale "7" from StartUnits is still there, because the exchange stopped before the data
  // object was reached.
  EXPECT_EQ(Rpc("ControlarReconexao"), "7");
  EXPECT_EQ(Lines().back(),
            " - Erro: Não foi possível efetuar a conexão com o banco de dados. Possíveis causas: banco de dados fora "
            "do ar, configuração incorreta do cliente de banco de dados, da BDE ou do arquivo de configuração "
            "vtCfg.ini.\n\r\n\rMensagem original : ora");
}

TEST_F(LoaderRequisitos, FallbackToTheOldestMethod) {
  StartUnits();
  // Only form 2 is in the scenario, so forms 5, 4 and 3 fail one after another.
  StartPeer(Scenario("requisitos.2 = so o antigo\nlog = do servidor\n"));
  Exchange();
  EXPECT_EQ(requisitos_, "so o antigo");
  const std::vector<std::string> calls = Invocations(peer_->Trace());
  ASSERT_GE(calls.size(), 2u);
  // The second to last call, because TestarSeAtualizacaoVersionada always comes last. Form 2 takes
  // the system, the generic system and the location as plain integers, where form 5 took the data
  // object.
  EXPECT_EQ(calls[calls.size() - 2], "GetDadosRequisitosBanco2 flags=1 args=0003:12|0003:-1|0003:4|4008:|4008:");
  // The unknown newer forms were asked for by name only.
  const std::string trace = peer_->Trace();
  for (const char* name : {"GetDadosRequisitosBanco5", "GetDadosRequisitosBanco4", "GetDadosRequisitosBanco3"})
    EXPECT_NE(trace.find(std::string("names 1 ") + name + "\n"), std::string::npos) << name;

  // Each line is cut at its first ':' so the error texts drop out. The chain reads: form 5 fails,
  // form 4 fails, then "modo antigo" before form 3 and again before form 2.
  std::vector<std::string> chain;
  for (const std::string& line : Lines())
    if (line.rfind(" - Erro ao obter", 0) == 0 || line.rfind(" - Executando", 0) == 0 ||
        line.rfind(" - Método remoto executado \"GetDados", 0) == 0)
      chain.push_back(line.substr(0, line.find(':') == std::string::npos ? line.size() : line.find(':')));
  const std::vector<std::string> expected = {
      " - Erro ao obter requisitos", " - Erro ao obter requisitos", " - Executando pelo modo antigo",
      " - Erro ao obter requisitos", " - Executando pelo modo antigo",
      " - Método remoto executado \"GetDadosRequisitosBanco2\".",
  };
  EXPECT_EQ(chain, expected);
  // The server's log is still fetched after the fallback and ends the log.
  EXPECT_EQ(Lines().back(), "[unstamped]do servidor");
}

TEST_F(LoaderRequisitos, FourAnswersWhenFiveFails) {
  StartUnits();
  StartPeer(Scenario("requisitos.5 = novo\nrequisitos.4 = quatro\nrequisitos.3 = tres\nrequisitos.2 = dois\n"
                     "erro = aviso do servidor\n",
                     "GetDadosRequisitosBanco5 = exception:Tabela trancada\n"));
  Exchange();
  EXPECT_EQ(requisitos_, "quatro");
  const std::vector<std::string> names = Names(Invocations(peer_->Trace()));
  // The first seven calls are the login and setup calls, so the slice starts at the first
  // requirement form.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 7, names.end()),
            (std::vector<std::string>{"GetDadosRequisitosBanco5", "GetDadosRequisitosBanco4",
                                      "TestarSeAtualizacaoVersionada"}));
  const std::vector<std::string> calls = Invocations(peer_->Trace());
  // The address goes by reference; F holds what the failed call left (nothing, it raised).
  EXPECT_EQ(calls[8],
            "GetDadosRequisitosBanco4 flags=1 args=0003:12|0003:-1|0003:4|4008:IP=10.1.2.3\\|MASK=255.255.0.0\\r\\n|"
            "4008:|4008:");
  EXPECT_EQ(CountLines(" - Erro ao obter requisitos: Tabela trancada"), 1);
  // Form 4 runs without the "modo antigo" line, which appears only before forms 3 and 2.
  EXPECT_EQ(CountLines(" - Executando pelo modo antigo"), 0);
  // The scenario's erro text is logged as an error line of its own.
  EXPECT_EQ(CountLines(" - Erro: aviso do servidor"), 1);
}

// An answer that comes after its call's deadline is never taken for the answer of the next
// call: the link is closed at the time-out, and the fallback goes over a new one, where the
// server's objects of the first session do not exist.
TEST_F(LoaderRequisitos, ALateAnswerIsNeverReadAsTheNextCallsAnswer) {
  StartUnits();
  // The delay (800 ms) is longer than the call deadline set below (500 ms).
  StartPeer(Scenario("requisitos.5 = cinco\nrequisitos.4 = quatro\nrequisitos.3 = tres\nrequisitos.2 = dois\n",
                     "GetDadosRequisitosBanco5 = delay:800\n"));
  auto socket = std::make_unique<TSocketConnection>();
  socket->SetSupportCallbacks(false);
  socket->SetServerGUID(kGuid);
  socket->SetAddress(peer_->Address());
  // Set before SetConnected(true) opens the link.
  socket->SetCallDeadlineMS(500);
  socket->SetConnected(true);
  TvtDispatchConnection conexao(std::move(socket));
  std::string erro;
  // The fallback may raise; the message is kept for the check below instead of ending the test.
  try {
    Exchange(conexao);
  } catch (const rtl::Exception& e) {
    erro = e.Message();
  }
  EXPECT_NE(requisitos_, "cinco") << "the late answer was read as another call's";
  EXPECT_EQ(CountLines(" - Erro ao obter requisitos: Timeout reading from socket"), 1);
  EXPECT_NE(erro, "") << "the older forms cannot reach the objects of the first session";
  // The fallback opens connection 2; waiting for it makes sure the trace is complete before it is
  // searched.
  ASSERT_TRUE(peer_->WaitForTrace("connect 2\n")) << peer_->Trace();
  const std::string trace = peer_->Trace();
  // Neither a name lookup nor a call for form 4 went over the first, timed-out connection.
  EXPECT_EQ(trace.find("names 1 GetDadosRequisitosBanco4"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("invoke 1 GetDadosRequisitosBanco4"), std::string::npos) << trace;
}

TEST_F(LoaderRequisitos, ActionErrorAnswers) {
  StartUnits();
  // A requirement method answered with an ActionError block counts as failed; the next form answers.
  StartPeer(Scenario("requisitos.5 = novo\nrequisitos.3 = tres\n", "GetDadosRequisitosBanco5 = error:Banco fora do ar\n"));
  Exchange();
  EXPECT_EQ(requisitos_, "tres");
  EXPECT_EQ(CountLines(" - Erro ao obter requisitos: Banco fora do ar"), 1);
  EXPECT_EQ(CountLines(" - Executando pelo modo antigo"), 1);

  // On the calls that are not guarded, the answer's text comes out as the exception.
  for (const char* member : {"Login", "vtDB", "GetAliasConectado"}) {
    SCOPED_TRACE(member);
    // Each round starts a new peer in which only this member answers with an ActionError block.
    StartPeer(Scenario("requisitos.5 = novo\n", std::string(member) + " = error:Servidor parado\n"));
    try {
      Exchange();
      // Reached only if the exchange returned normally.
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), "Servidor parado");
    }
  }
}

TEST_F(LoaderRequisitos, NoRequirementMethodAnswers) {
  StartUnits();
  // No requisitos keys: no form answers, and the log key is never read.
  StartPeer(Scenario("log = nao deve aparecer\n"));
  EXPECT_THROW(Exchange(), rtl::EOleSysError);
  // One line before form 3 and one before form 2.
  EXPECT_EQ(CountLines(" - Executando pelo modo antigo"), 2);
  EXPECT_EQ(CountLines("[unstamped]"), 0);
  // The requirement forms were only looked up by name, so the last invoked member is
  // GetAliasConectado.
  EXPECT_EQ(Names(Invocations(peer_->Trace())).back(), "GetAliasConectado");
}

TEST_F(LoaderRequisitos, EmptyAnswerEndsTheChain) {
  StartUnits();
  StartPeer(Scenario("requisitos.5 =\nrequisitos.4 = quatro\n"));
  Exchange();
  EXPECT_EQ(requisitos_, "");
  // An empty answer from form 5 stops the chain: form 4 is neither looked up nor called.
  EXPECT_EQ(peer_->Trace().find("GetDadosRequisitosBanco4"), std::string::npos);
}

TEST_F(LoaderRequisitos, VersionedFlag) {
  StartUnits();
  StartPeer(Scenario("requisitos.5 = r\nversionada = false\n"));
  Exchange();
  EXPECT_FALSE(versionada_);

  // The flag call raises, although versionada = true.
  StartPeer(Scenario("requisitos.5 = r\nversionada = true\nlog = fim\n",
                     "TestarSeAtualizacaoVersionada = exception:Sem versao\n"));
  Exchange();
  EXPECT_EQ(requisitos_, "r");
  // The failed flag call leaves versionada_ false while the requirements stay; the server's log is
  // still read afterwards.
  EXPECT_FALSE(versionada_);
  EXPECT_EQ(CountLines(" - Erro ao executar o método remoto \"TestarSeAtualizacaoVersionada\": Sem versao"), 1);
  EXPECT_EQ(Lines().back(), "[unstamped]fim");
}

TEST_F(LoaderRequisitos, NullDataObject) {
  StartUnits();
  // A null vtDB ends the exchange right after that call: no flag calls, and the RPC section is not
  // rewritten.
  StartPeer(Scenario("vtdb = null\nrequisitos.5 = r\n"));
  Exchange();
  EXPECT_EQ(requisitos_, "");
  EXPECT_EQ(Names(Invocations(peer_->Trace())), (std::vector<std::string>{"Login", "vtDB"}));
  EXPECT_EQ(Rpc("ControlarReconexao"), "7");
  EXPECT_EQ(Lines().back(), " - Erro: O vtDB retornado do servidor de aplicação está nulo.");
}

TEST_F(LoaderRequisitos, FailedFlagCallStoresBothFalse) {
  StartUnits();
  StartPeer(Scenario("reconexao = true\ndispid = true\nrequisitos.5 = r\n",
                     "GetParamConsultarDispIDLocal = exception:indisponivel\n"));
  Exchange();
  EXPECT_EQ(requisitos_, "r");
  // One failed flag call stores "0" for both, although reconexao = true.
  EXPECT_EQ(Rpc("ControlarReconexao"), "0");
  EXPECT_EQ(Rpc("ConsultarDispIDLocal"), "0");

  // Without a fault, both flags are read and stored as given.
  StartPeer(Scenario("reconexao = false\ndispid = true\nrequisitos.5 = r\n"));
  Exchange();
  EXPECT_EQ(Rpc("ControlarReconexao"), "0");
  EXPECT_EQ(Rpc("ConsultarDispIDLocal"), "1");
}

TEST_F(LoaderRequisitos, WebConnectionSendsItsURL) {
  StartUnits();
  StartPeer(Scenario("requisitos.5 = novo\nrequisitos.4 = quatro\n", "GetDadosRequisitosBanco5 = exception:x\n"),
            {"--http-port", "0"});
  auto web = std::make_unique<TWebConnection>();
  // The port comes from the peer's HTTP listener.
  const std::string url = "http://127.0.0.1:" + std::to_string(peer_->HttpPort()) + "/scripts/vtserver";
  web->SetServerGUID(kGuid);
  web->SetURL(url);
  web->SetConnected(true);
  TvtDispatchConnection conexao(std::move(web));
  Exchange(conexao);
  EXPECT_EQ(requisitos_, "quatro");
  const std::string trace = peer_->Trace();
  // Over HTTP, Endereco holds the connection's URL instead of the IP and mask.
  EXPECT_NE(trace.find("  Endereco = '" + url + "'\\r\\n"), std::string::npos) << trace;
  // Form 4 receives the same URL as its by-reference address argument.
  EXPECT_NE(trace.find("GetDadosRequisitosBanco4 flags=1 args=0003:12|0003:-1|0003:4|4008:" + url + "|"),
            std::string::npos)
      << trace;
}

}  // namespace
}  // namespace vt
