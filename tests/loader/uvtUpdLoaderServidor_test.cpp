// The loader run past the connection: the in-memory os for files, processes and windows, real
// sockets on 127.0.0.1 to the reference peer served in this process. Requirements fetched, the
// wait for the business system, the verification's answer and the program started.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "connection/transport/TWebConnection.h"
#include "loader/uvtUpdTranslator.h"
#include "loader/uvtUpdUtil.h"
#include "os/net.h"
#include "os/os.h"
#include "peer/PeerServer.h"
#include "peer/Scenario.h"
#include "rtl/SysUtils.h"
#include "tests/loader/LoaderRunFixture.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestProcess.h"

namespace vt::testing {
namespace {

const std::string kGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";
// One library that is not installed (the updater has work) and one file to remove that is
// already gone (nothing to do), in the 16-field layout.
const std::string kAtualizar = "7;1;app.dll;;;10;1;C:\\\\Repo\\\\;;;0;;;S;N;N\\r\\n";
const std::string kNada = "7;1;velho.dll;;;10;3;;;;0;;;S;N;N\\r\\n";

class LoaderServer : public LoaderRunFixture {
 protected:
  LoaderServer() {
    fake_.Services().network = os::Os::Default().network;
    fake_.files.AddDirectory("C:\\Repo");
  }
  ~LoaderServer() override {
    if (peer_) peer_->Stop();
  }

  // Starts the peer with the [server] keys given (guid and a successful login are added).
  void Peer(const std::string& psServidor, const std::string& psResto = "", int pnPorta = 0) {
    const std::string cenario = "[server]\nguid = " + kGuid + "\nlogin.code = 3\nalias = BASE\n" + psServidor + "\n" +
                                psResto;
    peer_ = std::make_unique<peer::PeerServer>(peer::Scenario::Parse(cenario, "."), pnPorta);
    peer_->Start();
  }
  std::string Endereco() const { return "127.0.0.1:" + std::to_string(peer_->Port()); }

  void CfgServidor(const std::string& psVtUpdate = "", const std::string& psServidor = "",
                   const std::string& psResto = "") {
    Cfg("[VTUPDATE]\r\nCdSistema=7\r\nLocalUpdate=2\r\n" + psVtUpdate + "[Servidor]\r\nGUIDServidor=" + kGuid +
        "\r\nenderecoIP=" + Endereco() + "\r\n" + psServidor + psResto);
  }

  std::unique_ptr<peer::PeerServer> peer_;
};

TEST_F(LoaderServer, NothingToUpdateStartsTheBusinessSystem) {
  Peer("requisitos.5 = " + kNada + "\nlog = linha do servidor 1\\nlinha do servidor 2");
  CfgServidor();
  Execute({"x", "a b"});

  ASSERT_EQ(Iniciados().size(), 1u) << Log();
  EXPECT_EQ(Iniciados()[0].program, "C:\\App\\LOADERAPP.exe");
  EXPECT_EQ(Iniciados()[0].parameters, "\"vtUpdate\" \"x\" \"a b\"");
  EXPECT_EQ(Conte(" - Sistema=7"), 1);
  EXPECT_EQ(Conte(" - Sistema genérico=-1"), 1);
  EXPECT_EQ(Conte(" - Local update=2"), 1);
  EXPECT_EQ(Conte(" - Requisitos OK"), 1);
  EXPECT_EQ(Conte("Aguardando o encerramento da aplicação \"C:\\App\\LOADERAPP.exe\"..."), 1);
  EXPECT_EQ(Conte("Aplicação encerrada"), 1);
  EXPECT_EQ(Conte(" - O sistema já está atualizado."), 1);
  EXPECT_EQ(Conte(" - (Verificação com checagem de integridade via CRC)"), 0);
  // The server's log text, one unstamped line each.
  const std::vector<std::string> linhas = Linhas();
  EXPECT_EQ(std::count(linhas.begin(), linhas.end(), "linha do servidor 2"), 1);
  ASSERT_GE(ui_.tarefas.size(), 3u);
  EXPECT_EQ(ui_.tarefas[ui_.tarefas.size() - 2], "Executando o sistema...");
  EXPECT_EQ(ui_.tarefas.back(), "Parâmetros recebidos pelo vtLoader: x a b ...");
  EXPECT_TRUE(ui_.mensagens.empty());
  EXPECT_FALSE(fake_.files.Content("C:\\App\\log\\vtVerify.lcm").has_value());
  // The connector's progress reaches the task line, its log lines the run's log as sub-lines.
  EXPECT_NE(std::find(ui_.tarefas.begin(), ui_.tarefas.end(),
                      "Tentando conectar no servidor de aplicação do endereço " + Endereco() + "......"),
            ui_.tarefas.end());
  EXPECT_EQ(Conte(" - Conexão Socket normal estabelecida com sucesso no endereco " + Endereco()), 1);
}

TEST_F(LoaderServer, NoUpdateLocationAvailablePutsItsOwnMessageOnTheTaskLine) {
  Peer("requisitos.5 = 7;1;app.dll;;;10;1;C:\\\\Repo\\\\;;;0;;;N;N;N\\r\\n");
  CfgServidor();
  Execute();

  const std::string msg =
      "O servidor de atualização não está disponível. \r\nPor favor espere alguns minutos e tente novamente mais "
      "tarde.";
  EXPECT_EQ(ui_.mensagens, Mensagens{kPrefixoErro + msg});
  ASSERT_FALSE(ui_.tarefas.empty());
  EXPECT_EQ(ui_.tarefas.back(), msg + "...");
  EXPECT_EQ(ConteContendo("EXCEPTION: "), 1);
  EXPECT_EQ(ConteContendo("Erro: "), 0);
  EXPECT_TRUE(Iniciados().empty());
}

struct TCasoAtualizacao {
  std::string nome;
  bool versionada;
  std::vector<std::string> parametros;
  std::string enviados;
  std::string tarefa;
};

void PrintTo(const TCasoAtualizacao& c, std::ostream* out) { *out << c.nome; }

class UpdaterStart : public LoaderServer, public ::testing::WithParamInterface<TCasoAtualizacao> {};

TEST_P(UpdaterStart, GetsTheSystemPathTheVersionFlagAndTheForwardedParameters) {
  const TCasoAtualizacao& caso = GetParam();
  Peer("requisitos.5 = " + kAtualizar + std::string("\nversionada = ") + (caso.versionada ? "true" : "false"));
  CfgServidor();
  Execute(caso.parametros);

  ASSERT_EQ(Iniciados().size(), 1u) << Log();
  EXPECT_EQ(Iniciados()[0].program, "C:\\App\\vtExec.exe");
  EXPECT_EQ(Iniciados()[0].parameters, caso.enviados);
  EXPECT_EQ(Conte(" - O Sistema deve ser atualizado. Atualizando o sistema..."), 1);
  EXPECT_EQ(Conte(" - Nenhuma atualização em andamento"), 1);
  EXPECT_EQ(Conte(" - Executando : \"C:\\App\\vtExec.exe\" - Params : \"" + caso.enviados + "\""), 1);
  EXPECT_EQ(Conte(" - Execução OK"), 1);
  EXPECT_EQ(Conte("FIM - ExecuteAtualizacao"), 1);
  ASSERT_GE(ui_.tarefas.size(), 2u);
  EXPECT_EQ(ui_.tarefas[ui_.tarefas.size() - 2], "Executando a atualização do sistema...");
  EXPECT_EQ(ui_.tarefas.back(), caso.tarefa);
  EXPECT_TRUE(fake_.files.Content("C:\\App\\log\\vtVerify.lcm").has_value());
  EXPECT_TRUE(fake_.files.Content("C:\\App\\log\\vtExec.req").has_value());
  const bool verifica = !caso.parametros.empty() && rtl::UpperCase(caso.parametros[0]) == "/CHECK";
  EXPECT_EQ(Conte(" - (Verificação com checagem de integridade via CRC)"), verifica ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    LoaderServer, UpdaterStart,
    ::testing::Values(
        TCasoAtualizacao{"Plain", false, {}, "\"C:\\App\\LOADERAPP.exe\"", "Parâmetros recebidos pelo vtLoader: ..."},
        TCasoAtualizacao{"Versioned", true, {}, "\"C:\\App\\LOADERAPP.exe\" \"-v\"", "Parâmetros recebidos pelo vtLoader: ..."},
        TCasoAtualizacao{"VersionedWithCheckAndParameters", true,
                         {"/Check", "x", "a b"},
                         "\"C:\\App\\LOADERAPP.exe\" \"-v\" \"x\" \"a b\"",
                         "Parâmetros recebidos pelo vtLoader: /Check x a b ..."},
        TCasoAtualizacao{"CheckSecondAndEmptyParameter", false,
                         {"x", "/check", ""},
                         "\"C:\\App\\LOADERAPP.exe\" \"x\" \"/check\" \"\"",
                         "Parâmetros recebidos pelo vtLoader: x /check  ..."}),
    [](const auto& info) { return info.param.nome; });

TEST_F(LoaderServer, RunningUpdaterStopsTheUpdateAndNothingStarts) {
  Peer("requisitos.5 = " + kAtualizar);
  CfgServidor();
  fake_.processes.AddWindowClass("TfvtUpdExecStatus");
  Execute();

  const std::string msg =
      "Não foi possível executar a atualização pois o sistema detectou que já existe uma atualização em andamento.";
  EXPECT_EQ(ui_.mensagens, Mensagens{kPrefixoErro + msg});
  EXPECT_EQ(Conte("EXCEPTION: " + msg), 1);
  EXPECT_TRUE(Iniciados().empty());
  EXPECT_EQ(ui_.modais, 1);
}

// Another loader refreshes the updater of this folder: the wait for it is on the task line, and
// the run goes on once that loader lets go.
TEST_F(LoaderServer, WaitForAnotherLoadersRefreshOfTheUpdaterIsOnTheTaskLine) {
  Peer("requisitos.5 = " + kAtualizar + "7;2;vtExec.exe;C:\\\\App\\\\;;10;1;C:\\\\Repo\\\\;;;0;;;S;N;N\\r\\n");
  CfgServidor();
  fake_.files.AddFile("C:\\App\\vtExec.exe", "atualizador velho");
  fake_.files.AddFile("C:\\Repo\\vtExec.exe", "atualizador novo");
  int tentativas = 0;
  fake_.files.HoldLock("C:\\App\\.vtExec.exe.lock", [&] {
    if (++tentativas == 3) fake_.files.ReleaseLock("C:\\App\\.vtExec.exe.lock");
  });
  Execute();

  EXPECT_EQ(tentativas, 3);
  const std::string aviso = "Aguardando outro carregador que está atualizando o atualizador";
  EXPECT_EQ(std::count(ui_.tarefas.begin(), ui_.tarefas.end(), aviso + "..."), 1) << Log();
  EXPECT_EQ(Conte(" - " + aviso + "..."), 1) << Log();
  EXPECT_EQ(fake_.files.Content("C:\\App\\vtExec.exe"), "atualizador novo");
  ASSERT_EQ(Iniciados().size(), 1u) << Log();
  EXPECT_EQ(Iniciados()[0].program, "C:\\App\\vtExec.exe");
}

TEST_F(LoaderServer, FailedLoginLeavesTheRequirementsEmpty) {
  Peer("login.code = 1\nlogin.message = banco fora\nrequisitos.5 = " + kNada);
  CfgServidor();
  Execute();

  const std::string msg =
      "Os dados necessários para verificar se o sistema está atualizado estão vazios. Causa: Desconhecida. Sistema: "
      "\"7\".";
  EXPECT_EQ(ui_.mensagens, Mensagens{kPrefixoErro + msg});
  EXPECT_EQ(Conte(" - Dados obtidos com sucesso."), 1);
  EXPECT_EQ(Conte(" - Requisitos OK"), 0);
  EXPECT_TRUE(Iniciados().empty());
}

TEST_F(LoaderServer, WaitTimeOutIsAnErrorLineBecauseItIsNoLoaderException) {
  Peer("requisitos.5 = " + kNada);
  CfgServidor();
  // The business system runs and never ends (the path differs only in case).
  fake_.processes.AddProcess(os::ProcessEntry{4242, "c:\\app\\loaderapp.EXE"});
  Execute();

  ASSERT_EQ(ui_.mensagens.size(), 1u);
  EXPECT_EQ(ui_.mensagens[0].rfind(kPrefixoErro + "A aplicação 'LOADERAPP.exe'", 0), 0u) << ui_.mensagens[0];
  EXPECT_EQ(ConteContendo(" - Erro: " + kPrefixoErro + "A aplicação 'LOADERAPP.exe'"), 1);
  EXPECT_EQ(ConteContendo("EXCEPTION"), 0);
  EXPECT_EQ(Conte("Aplicação encerrada"), 0);
  EXPECT_EQ(std::count(fake_.processes.Sleeps().begin(), fake_.processes.Sleeps().end(), 300u), 400);
  EXPECT_TRUE(Iniciados().empty());
  // Each poll showed the wait on the task line, without an ellipsis of its own.
  EXPECT_NE(std::find(ui_.tarefas.begin(), ui_.tarefas.end(), "Aguardando o encerramento da aplicação..."),
            ui_.tarefas.end());
}

TEST_F(LoaderServer, ServerThatCannotBeReachedFailsTheRun) {
  const int porta = testsupport::FreePort();
  Cfg("[VTUPDATE]\r\nCdSistema=7\r\n[Servidor]\r\nGUIDServidor=" + kGuid + "\r\nenderecoIP=127.0.0.1:" +
      std::to_string(porta) + "\r\nTimeoutConexaoMS=500\r\n");
  Execute();
  ASSERT_EQ(ui_.mensagens.size(), 1u);
  // The connector's own report, raised because the loader leaves its error event empty.
  EXPECT_EQ(ui_.mensagens[0].rfind(kPrefixoErro + "Não foi possível conectar no servidor de aplicação.", 0), 0u)
      << ui_.mensagens[0];
  EXPECT_EQ(ConteContendo(" - Erro: " + kPrefixoErro), 1);
  EXPECT_EQ(Conte(" - Dados obtidos com sucesso."), 0);
  EXPECT_TRUE(Iniciados().empty());
}

// PodeBalancear: only an exact "N" leaves the balancer list unused and unwritten.
TEST_F(LoaderServer, LowerCaseNStillBalancesAndRewritesTheBalancerList) {
  const int porta = testsupport::FreePort();
  Peer("requisitos.5 = " + kNada + "\nbalanceadores.v2 = IP:127.0.0.1:" + std::to_string(porta) +
           "\\r\\nIP:10.9.9.9:211",
       "[balancer]\nreply = a;k1;" + kGuid + ";127.0.0.1:" + std::to_string(porta) + ";;;;s1\n", porta);
  Cfg("[VTUPDATE]\r\nCdSistema=7\r\n[Servidor]\r\nGUIDServidor=" + kGuid +
      "\r\nPodeBalancear=n\r\n[vtBalanceador]\r\nEndereco1=IP:" + Endereco() + "\r\nEndereco3=IP:10.8.8.8:211\r\n");
  Execute();

  ASSERT_EQ(Iniciados().size(), 1u) << Log();
  EXPECT_GE(ConteContendo("GetServidorParametros"), 1) << Log();
  const std::string cfg = fake_.files.Content("C:\\App\\vtCFG.ini").value_or("");
  EXPECT_NE(cfg.find("Endereco2=IP:10.9.9.9:211"), std::string::npos) << cfg;
  // The section was erased before the rewrite: a key the new list does not name is gone.
  EXPECT_EQ(cfg.find("Endereco3"), std::string::npos) << cfg;
}

// A list the settings file cannot hold is refused before the stored one is erased.
TEST_F(LoaderServer, RefusedBalancerListKeepsTheStoredOne) {
  const int porta = testsupport::FreePort();
  Peer("requisitos.5 = " + kNada + "\nbalanceadores.v2 = IP:127.0.0.1:" + std::to_string(porta) +
           "\\r\\nIP:10.9\\0.9.9:211",
       "[balancer]\nreply = a;k1;" + kGuid + ";127.0.0.1:" + std::to_string(porta) + ";;;;s1\n", porta);
  const std::string guardada = "[vtBalanceador]\r\nEndereco1=IP:" + Endereco() + "\r\nEndereco3=IP:10.8.8.8:211\r\n";
  Cfg("[VTUPDATE]\r\nCdSistema=7\r\n[Servidor]\r\nGUIDServidor=" + kGuid + "\r\n" + guardada);
  Execute();

  const std::string cfg = fake_.files.Content("C:\\App\\vtCFG.ini").value_or("");
  EXPECT_NE(cfg.find(guardada), std::string::npos) << cfg;
  // The refusal reached the connector, which counts that balancer as failed.
  EXPECT_GE(ConteContendo("Motivo: Unable to write to C:\\App\\vtCFG.ini"), 1) << Log();
}

TEST_F(LoaderServer, UpperCaseNConnectsDirectlyAndKeepsTheSettings) {
  Peer("requisitos.5 = " + kNada + "\nbalanceadores.v2 = IP:10.9.9.9:211");
  CfgServidor("", "PodeBalancear=N\r\n", "[vtBalanceador]\r\nEndereco1=IP:127.0.0.1:1\r\n");
  Execute();

  ASSERT_EQ(Iniciados().size(), 1u) << Log();
  EXPECT_EQ(ConteContendo("GetServidorParametros"), 0);
  const std::string cfg = fake_.files.Content("C:\\App\\vtCFG.ini").value_or("");
  EXPECT_EQ(cfg.find("10.9.9.9"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("Endereco1=IP:127.0.0.1:1"), std::string::npos) << cfg;
}

// A settings file that cannot be written fails the run after login with the system's reason.
TEST_F(LoaderServer, UnwritableSettingsFileGivesTheRealReason) {
  Peer("requisitos.5 = " + kNada);
  CfgServidor();
  fake_.files.FailOn(os::fake::FileOp::kWrite, "C:\\App\\vtCFG.ini", os::kErrorAccessDenied);
  Execute();
  EXPECT_EQ(ui_.mensagens,
            Mensagens{kPrefixoErro + "Unable to write to C:\\App\\vtCFG.ini. " + os::SystemErrorMessage(os::kErrorAccessDenied)});
  EXPECT_TRUE(Iniciados().empty());
}

// The system's network, with every connect recorded.
class RecordingNetwork : public os::Network {
 public:
  struct Attempt {
    int port;
    int timeout_ms;
  };
  std::unique_ptr<os::Connection> Connect(const std::string& host, int port, int timeout_ms) override {
    attempts.push_back({port, timeout_ms});
    return real_->Connect(host, port, timeout_ms);
  }
  std::unique_ptr<os::Listener> Listen(const std::string& address, int port, int backlog) override {
    return real_->Listen(address, port, backlog);
  }
  std::vector<Attempt> attempts;

 private:
  os::Network* real_ = os::Os::Default().network;
};

// The three server addresses of [Servidor] reach the connector, each with its kind, and so do
// both time-outs: the plain and the encrypted socket are probed with TimeoutConexaoMS, and the
// web connection sets the process's web time-outs to TimeoutInternetMs.
TEST_F(LoaderServer, ServerAddressesAndTimeOutsComeFromTheSettings) {
  RecordingNetwork rede;
  fake_.Services().network = &rede;
  test::RawHttpServer web([](const test::RawHttpRequest&) { return test::RawHttpAnswer{test::HttpAnswer(500, "Erro", "")}; });
  const int portaIP = testsupport::FreePort();
  const int portaIPS = testsupport::FreePort();
  const InternetTimeouts antes = GetInternetTimeouts();
  Cfg("[VTUPDATE]\r\nCdSistema=7\r\n[Servidor]\r\nGUIDServidor=" + kGuid + "\r\nenderecoIP=127.0.0.1:" +
      std::to_string(portaIP) + "\r\nenderecoIPS=127.0.0.1:" + std::to_string(portaIPS) + "\r\nenderecoURL=" +
      web.Url("/scripts/vtserver") + "\r\nTimeoutConexaoMS=1234\r\nTimeoutInternetMs=4321\r\n");
  Execute();
  const InternetTimeouts depois = GetInternetTimeouts();
  SetInternetTimeouts(antes);

  const auto tentou = [&](int porta) {
    return std::any_of(rede.attempts.begin(), rede.attempts.end(),
                       [&](const RecordingNetwork::Attempt& a) { return a.port == porta && a.timeout_ms == 1234; });
  };
  EXPECT_TRUE(tentou(portaIP)) << Log();
  EXPECT_TRUE(tentou(portaIPS)) << Log();
  EXPECT_GE(web.Connections(), 1) << Log();
  EXPECT_EQ(depois.receive_ms, 4321) << Log();
  EXPECT_EQ(depois.connect_ms, 4321);
  EXPECT_TRUE(Iniciados().empty());
}

// An updater that cannot be started fails the run with the reason of the start.
TEST_F(LoaderServer, UpdaterThatCannotStartGivesItsMessage) {
  Peer("requisitos.5 = " + kAtualizar);
  CfgServidor();
  fake_.processes.FailStarts(os::kErrorAccessDenied);
  Execute();
  const std::string causa = GetMensagemTraduzida(30, {"C:\\App\\vtExec.exe", GetMensagemErroSistema(os::kErrorAccessDenied)});
  const std::string msg =
      "Não foi possível executar a atualização pois ocorreu um erro ao executar o vtExec. Causa: \"" + causa + "\".";
  EXPECT_EQ(ui_.mensagens, Mensagens{kPrefixoErro + msg}) << Log();
  EXPECT_EQ(Conte("EXCEPTION: " + msg), 1);
  EXPECT_EQ(Conte(" - Execução OK"), 0);
  EXPECT_TRUE(Iniciados().empty());
}

}  // namespace
}  // namespace vt::testing
