// vtLoader.exe of the Windows build under Wine against the Linux reference peer (vtPeer), nginx
// and stand-in Windows programs that record how they were started: each transport directly and
// through the balancer, the updater or the business system started with the forwarded
// parameters, the wait for a running business system, the window classes of a running updater
// and of another loader, the updater refreshed over HTTP (also while it runs, and kept whole when
// a run is ended during its download), the platform's
// credentials dialog for a 401 over the status window, and the status window after a failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/loader/WaitBeside.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestProcess.h"
#include "tests/support/TestServers.h"
#include "tests/wine/WineInstallation.h"

namespace vt::wine {
namespace {

using namespace std::chrono_literals;

const std::string kPassword(32, 'k');  // the encrypted socket's shared password

std::string Scenario(const std::vector<std::string>& linhas) { return test::RequirementsScenario(kGuid, linhas); }

// A peer with every listener: plain TCP, HTTP and the encrypted socket.
std::unique_ptr<test::PeerProcess> Peer(const std::string& scenario) {
  return std::make_unique<test::PeerProcess>(VT_PEER, scenario,
                                             std::vector<std::string>{"--http-port", "0", "--encrypted-port", "0"},
                                             kPassword);
}

// Nothing left for the updater: only the removal of a file that is not there.
const std::vector<std::string> kNothingToUpdate = {"7;1;velho.dll;;;10;3;;;;0;;;S;N;N"};

class WineLoaderRun : public LoaderUnderWine {
 protected:
  // Work for the updater: app.dll is not installed; lib.dll is, and its history record has no
  // size and date yet, so the comparison fills them into vtExec.hst.
  std::vector<std::string> FilesToUpdate() {
    testsupport::WriteFile(Path("lib.dll"), "biblioteca");
    std::filesystem::create_directories(Path("log"));
    testsupport::WriteFile(Path("log/vtExec.hst"), "7;OUTRA;lib.dll;4;1;" + WinDir() + "\\lib.dll;;\r\n");
    return {"7;1;app.dll;;;10;1;" + WinDir() + "\\;;;0;;;S;N;N", "7;2;lib.dll;;;4;1;" + WinDir() + "\\;;;0;;;S;N;N"};
  }

  // The history computer names are not compared (the prefix's host name is not the test's).
  void CfgFor(const std::string& servidor, const std::string& more = "") { Cfg(servidor, more, "UsaNomeComputador=N\r\n"); }

  // A run's server whose requirements add the updater in version 10, served as `bytes` by `web`
  // with the CRC `crc` ("0": not checked); the settings name that server.
  std::unique_ptr<test::PeerProcess> PeerWithUpdater10(testsupport::NginxServer& web, const std::string& bytes,
                                                       const std::string& crc) {
    testsupport::WriteFile(web.root() + "/vtExec.exe_10", bytes);
    std::vector<std::string> requirements = FilesToUpdate();
    requirements.push_back("7;3;vtExec.exe;" + WinDir() + "\\;;10;1;" + web.http_url("") + ";anonymous;;" + crc +
                           ";;;S;N;N");
    auto peer = Peer(Scenario(requirements));
    CfgFor("enderecoIP=" + peer->Address());
    return peer;
  }

  void ExpectUpdaterStartedWith(const std::vector<std::string>& forwarded) {
    const std::vector<Start> starts = StartsAfterRun(1);
    ASSERT_EQ(starts.size(), 1u) << Log();
    EXPECT_EQ(starts[0].program, "vtExec.exe");
    std::vector<std::string> args = {WinDir() + "\\VTLOADERAPP.exe", "-v"};
    args.insert(args.end(), forwarded.begin(), forwarded.end());
    EXPECT_EQ(starts[0].args, args) << starts[0].commandline;
    EXPECT_EQ(starts[0].directory, WinDir());
  }

  void ExpectWrittenForTheUpdater() {
    EXPECT_EQ(testsupport::ReadFile(Path("log/vtVerify.lcm")),
              "7;1;app.dll;" + WinDir() + "\\app.dll;" + WinDir() + "\\app.dll;;;S;N;N;10;1;;\r\n");
    // The size and the date were filled in (the date in the prefix's regional format).
    const std::string hst = testsupport::ReadFile(Path("log/vtExec.hst"));
    const std::string filled = "7;OUTRA;lib.dll;4;1;" + WinDir() + "\\lib.dll;10;";
    EXPECT_EQ(hst.rfind(filled, 0), 0u) << hst;
    EXPECT_GT(hst.size(), filled.size() + 2) << hst;
    const std::string log = Log();
    EXPECT_NE(log.find(" - Dados gravados com sucesso."), std::string::npos) << log;
    EXPECT_NE(log.find(" - O Sistema deve ser atualizado. Atualizando o sistema..."), std::string::npos) << log;
    EXPECT_NE(log.find(" - Execução OK"), std::string::npos) << log;
    EXPECT_EQ(log.find("EXCEPTION"), std::string::npos) << log;
  }
};

// --- the transports, directly and through the balancer ----------------------------------------

enum class Kind { kTcp, kEncrypted, kHttp };

struct Transport {
  const char* name;
  Kind kind;
  bool balancer;
};

void PrintTo(const Transport& t, std::ostream* out) { *out << t.name; }

// The address of a peer for a kind, as the settings and the balancer's replies hold it.
std::string AddressOf(const test::PeerProcess& peer, Kind kind, const std::string& path) {
  switch (kind) {
    case Kind::kTcp:
      return peer.Address();
    case Kind::kEncrypted:
      return peer.EncryptedAddress();
    case Kind::kHttp:
      break;
  }
  return "http://127.0.0.1:" + std::to_string(peer.HttpPort()) + path;
}

// How the settings and the log name a kind: the balancer list's prefix, the server address key
// and the connection's name.
struct KindNames {
  const char* prefix;
  const char* key;
  const char* connection;
};

KindNames NamesOf(Kind kind) {
  switch (kind) {
    case Kind::kTcp:
      return {"IP:", "enderecoIP", "Socket normal"};
    case Kind::kEncrypted:
      return {"IPS:", "enderecoIPS", "Socket Criptografado"};
    case Kind::kHttp:
      break;
  }
  return {"URL:", "enderecoURL", "webconnection"};
}

// The log line of a connection made.
std::string Established(Kind kind, const std::string& address) {
  return std::string(" - Conexão ") + NamesOf(kind).connection + " estabelecida com sucesso no endereco " + address +
         "\r\n";
}

class Transports : public WineLoaderRun, public ::testing::WithParamInterface<Transport> {};

TEST_P(Transports, FilesToUpdateStartTheUpdaterWithTheForwardedParameters) {
  const Transport& t = GetParam();
  auto server = Peer(Scenario(FilesToUpdate()));
  const std::string server_address = AddressOf(*server, t.kind, "/scripts/vtserver");
  std::unique_ptr<test::PeerProcess> balancer;
  std::string balancer_address;
  std::string reply;
  if (t.balancer) {
    // The reply names the server by each kind: field 4 plain, 5 web, 7 encrypted.
    reply = std::string("a;k1;") + kGuid + ";" + server->Address() + ";" +
            AddressOf(*server, Kind::kHttp, "/scripts/vtserver") + ";;" + server->EncryptedAddress() + ";s1";
    balancer = Peer("[balancer]\nreply = " + reply + "\n");
    balancer_address = AddressOf(*balancer, t.kind, "/scripts/vtbalanceador");
    CfgFor("", std::string("[vtBalanceador]\r\nEndereco1=") + NamesOf(t.kind).prefix + balancer_address + "\r\n");
  } else {
    CfgFor(std::string(NamesOf(t.kind).key) + "=" + server_address);
  }

  ASSERT_EQ(RunLoader({"x", "a b", ""}, {}, {{"VT_CRYPTO_PASSWORD", kPassword}}), 0) << ConsoleOutput();

  ExpectUpdaterStartedWith({"x", "a b", ""});
  ExpectWrittenForTheUpdater();
  const std::string log = Log();
  EXPECT_NE(log.find(" - Método remoto executado \"GetDadosRequisitosBanco5\"."), std::string::npos) << log;
  EXPECT_NE(log.find(Established(t.kind, server_address)), std::string::npos) << log;
  if (t.balancer) {
    EXPECT_NE(log.find(Established(t.kind, balancer_address)), std::string::npos) << log;
    EXPECT_NE(log.find(" - Servidor de aplicação obtido: " + reply + "\r\n"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Wine, Transports,
                         ::testing::Values(Transport{"Tcp", Kind::kTcp, false},
                                           Transport{"EncryptedSocket", Kind::kEncrypted, false},
                                           Transport{"Http", Kind::kHttp, false},
                                           Transport{"TcpThroughTheBalancer", Kind::kTcp, true},
                                           Transport{"EncryptedSocketThroughTheBalancer", Kind::kEncrypted, true},
                                           Transport{"HttpThroughTheBalancer", Kind::kHttp, true}),
                         [](const ::testing::TestParamInfo<Transport>& info) { return std::string(info.param.name); });

// --- what is started, and when ----------------------------------------------------------------

// Also: the log of an earlier run stays, after this run's lines.
TEST_F(WineLoaderRun, NothingToUpdateStartsTheBusinessSystem) {
  auto peer = Peer(Scenario(kNothingToUpdate));
  CfgFor("enderecoIP=" + peer->Address());
  std::filesystem::create_directories(Path("log"));
  testsupport::WriteFile(Path("log/vtVerify.log"), "execucao anterior\r\n");
  ASSERT_EQ(RunLoader({"/cHeCk", "x"}), 0) << ConsoleOutput();

  const std::vector<Start> starts = StartsAfterRun(1);
  ASSERT_EQ(starts.size(), 1u) << Log();
  EXPECT_EQ(starts[0].program, "VTLOADERAPP.exe");
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"vtUpdate", "x"})) << starts[0].commandline;
  const std::string log = Log();
  // The version resource read back (the layouts of the files written depend on it).
  EXPECT_NE(log.find(" - Versao do VtLoader: 5.1.0.0\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" - (Verificação com checagem de integridade via CRC)"), std::string::npos) << log;
  EXPECT_NE(log.find(" - O sistema já está atualizado."), std::string::npos) << log;
  EXPECT_NE(log.find(" - Execução OK"), std::string::npos) << log;
  EXPECT_FALSE(testsupport::FileExists(Path("log/vtVerify.lcm")));
  EXPECT_NE(log.find("#DESTROY# TvtUpdLoader\r\n\r\n" + std::string(54, '=') + "\r\n\r\nexecucao anterior\r\n"),
            std::string::npos)
      << log;
}

// The loader waits while the business system runs, and goes on once it has ended.
TEST_F(WineLoaderRun, RunningBusinessSystemIsWaitedFor) {
  auto peer = Peer(Scenario(kNothingToUpdate));
  CfgFor("enderecoIP=" + peer->Address());
  StartStandIn("VTLOADERAPP.exe", {"/hold"});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunLoader({},
                      [&] {
                        // The loader has connected and is waiting: nothing started meanwhile.
                        ASSERT_TRUE(peer->WaitForTrace("GetDadosRequisitosBanco5", 60000)) << peer->Trace();
                        std::this_thread::sleep_for(3s);
                        EXPECT_EQ(Starts().size(), 1u);
                        StopStandIn("VTLOADERAPP.exe");
                      }),
            0)
      << ConsoleOutput();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);

  // Held, ended, then started again by the loader.
  const std::vector<Start> starts = StartsAfterRun(3);
  ASSERT_EQ(starts.size(), 3u) << Log();
  EXPECT_EQ(starts[0].args, std::vector<std::string>{"/hold"});
  EXPECT_EQ(starts[1].program, "ended:VTLOADERAPP.exe");
  EXPECT_EQ(starts[2].program, "VTLOADERAPP.exe");
  EXPECT_EQ(starts[2].args, std::vector<std::string>{"vtUpdate"});
  const std::string log = Log();
  EXPECT_NE(log.find(" : Aguardando o encerramento da aplicação \"" + WinDir() + "\\VTLOADERAPP.exe\"...\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" : Aplicação encerrada\r\n"), std::string::npos) << log;
}

TEST_F(WineLoaderRun, RunningUpdaterWindowStopsTheUpdate) {
  auto peer = Peer(Scenario(FilesToUpdate()));
  CfgFor("enderecoIP=" + peer->Address());
  StartStandIn("janela.exe", {"/window", "TfvtUpdExecStatus"});
  // The mark scope of the Linux tests changes nothing in the Windows program.
  ASSERT_EQ(RunLoader({}, [&] { AnswerFailure(); }, {{"VT_WINDOW_MARK_SCOPE", "e2e"}}), 0) << ConsoleOutput();

  const std::string log = Log();
  EXPECT_NE(log.find("EXCEPTION: Não foi possível executar a atualização pois o sistema detectou que já existe uma "
                     "atualização em andamento."),
            std::string::npos)
      << log;
  const std::vector<Start> starts = StartsAfterRun(1);
  ASSERT_EQ(starts.size(), 1u) << "only the window's holder runs";
  EXPECT_EQ(starts[0].program, "janela.exe");
}

TEST_F(WineLoaderRun, AnotherLoadersWindowEndsTheRunAtOnce) {
  auto peer = Peer(Scenario(kNothingToUpdate));
  CfgFor("enderecoIP=" + peer->Address());
  StartStandIn("janela.exe", {"/window", "TfvtUpdLoaderStatus"});
  ASSERT_EQ(RunLoader({}), 0) << ConsoleOutput();

  const std::string log = Log();
  EXPECT_NE(log.find(" - O vtLoader já está executando. O sistema não será carregado."), std::string::npos) << log;
  EXPECT_EQ(log.find("CarregueConfiguracoesDoINI"), std::string::npos) << log;
  EXPECT_EQ(peer->Trace().find("create "), std::string::npos) << "no remote object was made\n" << peer->Trace();
  EXPECT_EQ(StartsAfterRun(1).size(), 1u) << "only the window's holder runs";
}

// Loaders started at the same instant, try after try: exactly one goes on. The business system
// runs meanwhile, so that the one going on waits for it while the other one ends.
TEST_F(WineLoaderRun, OfTwoLoadersStartedTogetherExactlyOneGoesOn) {
  auto peer = Peer(Scenario(kNothingToUpdate));
  CfgFor("enderecoIP=" + peer->Address());
  constexpr int kTries = 3;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    StartStandIn("VTLOADERAPP.exe", {"/hold"});
    testsupport::ChildProcess first(LoaderCommand({}), Path("first.txt"));
    testsupport::ChildProcess second(LoaderCommand({}), Path("second.txt"));
    // One of them ends without doing anything; the other waits for the business system.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !first.Running() || !second.Running(); }, 80s));
    ASSERT_TRUE(peer->WaitForTrace("GetDadosRequisitosBanco5", 60000)) << peer->Trace();
    EXPECT_TRUE(first.Running() || second.Running()) << "neither loader went on\n" << Log();
    StopStandIn("VTLOADERAPP.exe");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !first.Running() && !second.Running(); }, 80s));
    ASSERT_EQ(StartsAfterRun(3 * attempt).size(), 3u * attempt) << Log();
    const std::string log = Log();
    size_t ended = 0;
    for (size_t at = log.find(" - O vtLoader já está executando. O sistema não será carregado.");
         at != std::string::npos; at = log.find(" - O vtLoader já está executando.", at + 1)) {
      ++ended;
    }
    EXPECT_EQ(ended, static_cast<size_t>(attempt)) << log;
  }
  // Per try: the business system held, ended, then started once by the loader that went on.
  const std::vector<Start> starts = Starts();
  int started_by_a_loader = 0;
  for (const Start& start : starts) started_by_a_loader += start.args == std::vector<std::string>{"vtUpdate"};
  EXPECT_EQ(started_by_a_loader, kTries) << Log();
}

// An installation on a share (\\server\share, which Wine serves from its dosdevices\unc
// folder): the loader started by its share path reads its settings, writes its log, waits for
// the business system running from the share and then starts it there.
TEST_F(WineLoaderRun, InstallationOnAShareWorksAsOnADrive) {
  const std::string server = "vt-e2e-" + std::to_string(::getpid());
  const std::string unc = std::string(::getenv("WINEPREFIX")) + "/dosdevices/unc/" + server;
  std::filesystem::create_directories(unc);
  std::filesystem::create_directory_symlink(Dir(), unc + "/inst");
  struct Unmap {
    std::string folder;
    ~Unmap() { std::filesystem::remove_all(folder); }  // the link, not what it points to
  } unmap{unc};
  const std::string share = "\\\\" + server + "\\inst";

  auto peer = Peer(Scenario(kNothingToUpdate));
  CfgFor("enderecoIP=" + peer->Address());
  StartStandIn("VTLOADERAPP.exe", {"/hold"}, share + "\\VTLOADERAPP.exe");
  RunLoaderFrom(share + "\\vtLoader.exe");
  ASSERT_EQ(RunLoader({"x"},
                      [&] {
                        ASSERT_TRUE(peer->WaitForTrace("GetDadosRequisitosBanco5", 60000)) << peer->Trace();
                        EXPECT_EQ(Starts().size(), 1u);
                        StopStandIn("VTLOADERAPP.exe");
                      }),
            0)
      << ConsoleOutput();

  const std::vector<Start> starts = StartsAfterRun(3);
  ASSERT_EQ(starts.size(), 3u) << Log();
  EXPECT_EQ(starts[1].program, "ended:VTLOADERAPP.exe");
  EXPECT_EQ(starts[2].program, "VTLOADERAPP.exe");
  EXPECT_EQ(starts[2].args, (std::vector<std::string>{"vtUpdate", "x"}));
  const std::string log = Log();
  EXPECT_NE(log.find(" - Diretório de trabalho: " + share + "\\log\\\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" : Aguardando o encerramento da aplicação \"" + share + "\\VTLOADERAPP.exe\"...\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" - Execução OK"), std::string::npos) << log;
}

// --- HTTP: the updater's location, the server's credentials -----------------------------------

// A read-only updater (as Wine shows a file without write permission) keeps its attribute.
class HttpRefresh : public WineLoaderRun, public ::testing::WithParamInterface<bool> {};

TEST_P(HttpRefresh, LocationRefreshesTheUpdater) {
  testsupport::NginxServer web;
  const std::string refreshed = testsupport::ReadFile(Path("vtExec.exe")) + "versao 10";
  const auto peer = PeerWithUpdater10(web, refreshed, "0");
  namespace fs = std::filesystem;
  constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  if (GetParam()) fs::permissions(Path("vtExec.exe"), kWrite, fs::perm_options::remove);
  ASSERT_EQ(RunLoader({"x"}), 0) << ConsoleOutput();

  EXPECT_TRUE(testsupport::ReadFile(Path("vtExec.exe")) == refreshed) << "the updater was not refreshed\n" << Log();
  EXPECT_FALSE(testsupport::FileExists(Path("_vtExec.exe")));
  EXPECT_EQ((fs::status(Path("vtExec.exe")).permissions() & fs::perms::owner_write) == fs::perms::none, GetParam());
  // The refreshed updater is the one started, and the history remembers it.
  ExpectUpdaterStartedWith({"x"});
  ExpectWrittenForTheUpdater();
  const std::string hst = testsupport::ReadFile(Path("log/vtExec.hst"));
  EXPECT_NE(hst.find(";VTEXEC.EXE;10;1;" + WinDir() + "\\vtExec.exe;" + std::to_string(refreshed.size()) + ";"),
            std::string::npos)
      << hst;
}

INSTANTIATE_TEST_SUITE_P(Wine, HttpRefresh, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ReadOnlyUpdater" : "WritableUpdater");
                         });

// The updater refreshed while the earlier one runs from vtExec.exe. Windows renames a running
// program but does not replace or delete it: the fetched updater takes the freed name and is the
// one started, while the earlier one runs on.
TEST_F(WineLoaderRun, RunningUpdaterIsRefreshed) {
  testsupport::NginxServer web;
  const std::string refreshed = testsupport::ReadFile(Path("vtExec.exe")) + "versao 10";
  const auto peer = PeerWithUpdater10(web, refreshed, "0");
  StartStandIn("vtExec.exe", {"/hold"});
  ASSERT_EQ(RunLoader({"x"}), 0) << ConsoleOutput();

  EXPECT_TRUE(testsupport::ReadFile(Path("vtExec.exe")) == refreshed) << "the updater was not refreshed\n" << Log();
  EXPECT_FALSE(testsupport::FileExists(Path("_vtExec.exe")));
  const std::vector<Start> starts = StartsAfterRun(2);
  ASSERT_EQ(starts.size(), 2u) << Log();
  EXPECT_EQ(starts[1].program, "vtExec.exe");
  EXPECT_EQ(starts[1].args, (std::vector<std::string>{WinDir() + "\\VTLOADERAPP.exe", "-v", "x"}))
      << starts[1].commandline;
  EXPECT_NE(Log().find(" - Atualização do vtExec OK"), std::string::npos) << Log();
  StopStandIn("vtExec.exe");
}

// A fetched updater that fails its check while the earlier one runs: the running one gets its
// name back and nothing is started.
TEST_F(WineLoaderRun, RunningUpdaterStaysWhenTheFetchedOneFailsItsCheck) {
  testsupport::NginxServer web;
  const std::string running = testsupport::ReadFile(Path("vtExec.exe"));
  const auto peer = PeerWithUpdater10(web, running + "versao 10", "12345");
  StartStandIn("vtExec.exe", {"/hold"});
  ASSERT_EQ(RunLoader({"x"}, [&] { AnswerFailure(); }), 0) << ConsoleOutput();

  const std::string log = Log();
  EXPECT_NE(log.find("Arquivo \"" + WinDir() + "\\vtExec.exe\" não está íntegro."), std::string::npos) << log;
  EXPECT_TRUE(testsupport::ReadFile(Path("vtExec.exe")) == running) << "the running updater was not kept";
  EXPECT_FALSE(testsupport::FileExists(Path("_vtExec.exe")));
  EXPECT_EQ(Starts().size(), 1u) << "only the running updater";
  StopStandIn("vtExec.exe");
}

// A run ended (as Task Manager ends it) while the updater's location is slow to answer; the
// location then answers at once, that the file is not there.
class KilledRefresh : public WineLoaderRun {
 protected:
  void TearDown() override {
    Release();
    WineLoaderRun::TearDown();
  }
  // Starts a run, ends it while it fetches the updater (the fetch is then past its backup) and
  // lets the location answer from then on. False, with the test failed, when that did not happen.
  bool KillDuringTheFetch() {
    earlier_ = testsupport::ReadFile(Path("vtExec.exe"));
    std::vector<std::string> requirements = FilesToUpdate();
    requirements.push_back("7;3;vtExec.exe;" + WinDir() + "\\;;10;1;" + slow_.Url("/") + ";anonymous;;0;;;S;N;N");
    peer_ = Peer(Scenario(requirements));
    CfgFor("enderecoIP=" + peer_->Address());
    testsupport::ChildProcess loader(LoaderCommand({"x"}), Path("console.txt"));
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait_for(lock, 90s, [&] { return asked_; })) {
        lock.unlock();
        Release();
        ADD_FAILURE() << "the loader did not ask for the updater\n" << Log();
        return false;
      }
    }
    // The loader waits for the answer, its backup made: the updater is still in place.
    EXPECT_TRUE(testsupport::ReadFile(Path("vtExec.exe")) == earlier_) << "the updater left its name during the fetch";
    EXPECT_EQ(testsupport::RunProgram({"wine", "taskkill", "/F", "/IM", "vtLoader.exe"}), 0);
    const bool ended = testsupport::WaitUntil([&] { return !loader.Running(); }, 60s);
    Release();
    EXPECT_TRUE(ended) << "the loader was not ended";
    return ended;
  }
  void Release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Read-only as Wine shows a file without write permission.
  bool ReadOnly(const std::string& name) {
    return (std::filesystem::status(Path(name)).permissions() & std::filesystem::perms::owner_write) ==
           std::filesystem::perms::none;
  }

  std::string earlier_;  // the updater before the killed run
  std::unique_ptr<test::PeerProcess> peer_;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;
  bool released_ = false;
  test::RawHttpServer slow_{[&](const test::RawHttpRequest&) {
    std::unique_lock<std::mutex> lock(mutex_);
    asked_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 120s, [&] { return released_; });
    return test::RawHttpAnswer{test::HttpAnswer(404, "Not Found", ""), true};
  }};
};

// The earlier vtExec.exe kept its name through the fetch, so it is there whole and starts.
TEST_F(KilledRefresh, LeavesTheUpdaterInPlace) {
  ASSERT_TRUE(KillDuringTheFetch());
  EXPECT_TRUE(testsupport::ReadFile(Path("vtExec.exe")) == earlier_) << "the updater is not whole after the kill";
  // It starts: the stand-in records its start.
  const size_t before = Starts().size();
  EXPECT_EQ(testsupport::RunProgram({"timeout", "60", "env", "-C", Dir(), "wine", Path("vtExec.exe"), "depois"}), 0);
  const std::vector<Start> starts = Starts();
  ASSERT_EQ(starts.size(), before + 1) << ConsoleOutput();
  EXPECT_EQ(starts.back().program, "vtExec.exe");
  EXPECT_EQ(starts.back().args, std::vector<std::string>{"depois"});
}

// A read-only updater keeps its attribute through the killed run and the next one, whose fetch
// fails: the backup that the killed run left gives it back.
TEST_F(KilledRefresh, ReadOnlyUpdaterStaysReadOnlyWhenTheNextRefreshFails) {
  std::filesystem::permissions(Path("vtExec.exe"), std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                       std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  ASSERT_TRUE(KillDuringTheFetch());
  EXPECT_TRUE(testsupport::ReadFile(Path("vtExec.exe")) == earlier_) << "the updater is not whole after the kill";
  ASSERT_EQ(RunLoader({"x"}, [&] { AnswerFailure(); }), 0) << ConsoleOutput();
  EXPECT_NE(Log().find("Não foi possível atualizar \"vtExec.exe\""), std::string::npos) << Log();
  EXPECT_TRUE(testsupport::ReadFile(Path("vtExec.exe")) == earlier_) << "the updater is not whole";
  EXPECT_FALSE(testsupport::FileExists(Path("_vtExec.exe")));
  EXPECT_TRUE(ReadOnly("vtExec.exe")) << "the updater lost its read-only attribute";
}

// A read-only updater killed in mid-fetch, then found current by the next run (the history
// holds the required version): that run removes the killed run's backup and gives its read-only
// attribute back to the updater first.
TEST_F(KilledRefresh, ReadOnlyUpdaterStaysReadOnlyWhenTheNextRunFindsItCurrent) {
  std::filesystem::permissions(Path("vtExec.exe"), std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                       std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  ASSERT_TRUE(KillDuringTheFetch());
  ASSERT_TRUE(testsupport::FileExists(Path("_vtExec.exe"))) << "the killed run left no backup";
  const std::string history = testsupport::ReadFile(Path("log/vtExec.hst"));
  testsupport::WriteFile(Path("log/vtExec.hst"), history + "7;OUTRA;vtExec.exe;10;1;" + WinDir() + "\\vtExec.exe;;\r\n");
  ASSERT_EQ(RunLoader({"x"}), 0) << ConsoleOutput();
  EXPECT_EQ(Log().find("Atualizando vtExec..."), std::string::npos) << "fetched again\n" << Log();
  EXPECT_TRUE(testsupport::ReadFile(Path("vtExec.exe")) == earlier_) << "the updater is not whole";
  EXPECT_FALSE(testsupport::FileExists(Path("_vtExec.exe")));
  EXPECT_TRUE(ReadOnly("vtExec.exe")) << "the updater lost its read-only attribute";
  ExpectUpdaterStartedWith({"x"});
}

TEST_F(WineLoaderRun, CredentialsDialogAnswersTheServersAuthentication) {
  auto peer = Peer(Scenario(kNothingToUpdate));
  testsupport::NginxOptions options;
  options.private_upstream = "http://127.0.0.1:" + std::to_string(peer->HttpPort());
  testsupport::NginxServer web(options);
  const std::string url = web.http_url("private/scripts/vtserver");
  CfgFor("enderecoURL=" + url);
  bool asked = false;
  testsupport::WindowPlace dialog_place;
  testsupport::WindowPlace status_place;
  ASSERT_EQ(RunLoader({},
                      [&] {
                        // The platform's dialog: user name, then the password, then OK.
                        const std::string dialog = AwaitWindow("^Authentication Required$");
                        asked = !dialog.empty();
                        if (!asked) return;
                        std::this_thread::sleep_for(1s);  // until it takes keys
                        dialog_place = testsupport::PlaceOf(Display(), dialog);
                        status_place = testsupport::PlaceOf(Display(), AwaitWindow("^Carregando o Sistema$"));
                        Display().XDoTool({"type", "--window", dialog, "--delay", "20", options.user});
                        Display().XDoTool({"key", "--window", dialog, "Tab"});
                        Display().XDoTool({"type", "--window", dialog, "--delay", "20", options.password});
                        Display().XDoTool({"key", "--window", dialog, "Return"});
                      }),
            0)
      << ConsoleOutput();
  EXPECT_TRUE(asked) << "no credentials dialog\n" << Log();
  // The dialog belongs to the status window: it opens over it, not in a corner of the screen.
  EXPECT_GT(status_place.width, 0);
  EXPECT_TRUE(dialog_place.x >= status_place.x && dialog_place.x < status_place.x + status_place.width &&
              dialog_place.y >= status_place.y && dialog_place.y < status_place.y + status_place.height)
      << "dialog at " << dialog_place.x << "," << dialog_place.y << "; status window at " << status_place.x << ","
      << status_place.y << " " << status_place.width << "x" << status_place.height;

  const std::vector<Start> starts = StartsAfterRun(1);
  ASSERT_EQ(starts.size(), 1u) << Log();
  EXPECT_EQ(starts[0].program, "VTLOADERAPP.exe");
  const std::string log = Log();
  EXPECT_NE(log.find(Established(Kind::kHttp, url)), std::string::npos) << log;
  EXPECT_EQ(log.find(options.password), std::string::npos) << "the password is never logged";
}

// --- the status window after a failure --------------------------------------------------------

// A binary PPM (P6, 8 bits) as ImageMagick writes it.
struct Picture {
  int width = 0;
  int height = 0;
  std::string rgb;
  std::string At(int x, int y) const { return rgb.substr((static_cast<size_t>(y) * width + x) * 3, 3); }
};

Picture ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  Picture p;
  in >> magic >> p.width >> p.height >> max;
  in.get();
  if (magic != "P6" || max != 255 || p.width <= 0 || p.height <= 0) return {};
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  in.read(p.rgb.data(), static_cast<std::streamsize>(p.rgb.size()));
  return in ? p : Picture{};
}

TEST_F(WineLoaderRun, StatusWindowAfterAFailureHasItsModelsSize) {
  Cfg("enderecoIP=127.0.0.1:" + std::to_string(testsupport::FreePort()));  // nothing listens there
  testsupport::WindowPlace place;
  const std::string shot = "status-window-after-failure.ppm";
  ASSERT_EQ(RunLoader({}, [&] { place = AnswerFailure(shot); }), 0) << ConsoleOutput();
  EXPECT_NE(Log().find("Houve um erro durante o carregamento do sistema. "), std::string::npos) << Log();
  EXPECT_TRUE(StartsAfterRun(0).empty());

  const FailureWindowModel& model = FailureModel();
  EXPECT_EQ(place.width, model.width);
  EXPECT_EQ(place.height, model.height);
  const Picture picture = ReadPpm(OutputDirectory() + "/" + shot);
  ASSERT_EQ(picture.width, testsupport::VirtualDisplay::kWidth);
  ASSERT_EQ(picture.height, testsupport::VirtualDisplay::kHeight);
  // Centred on the screen.
  EXPECT_NEAR(place.x, (picture.width - model.width) / 2, 1);
  EXPECT_NEAR(place.y, (picture.height - model.height) / 2, 1);
  ASSERT_TRUE(place.x > 0 && place.y > 0 && place.x + place.width < picture.width &&
              place.y + place.height < picture.height);
  // The window is drawn there: its picture and texts inside, the empty screen right around it.
  const std::string screen = picture.At(0, 0);
  std::set<std::string> colours;
  for (int y = place.y; y < place.y + place.height; ++y) {
    for (int x = place.x; x < place.x + place.width; ++x) colours.insert(picture.At(x, y));
  }
  EXPECT_GT(colours.size(), 16u);
  for (int x = place.x - 1; x <= place.x + place.width; ++x) {
    EXPECT_EQ(picture.At(x, place.y - 1), screen) << x;
    EXPECT_EQ(picture.At(x, place.y + place.height), screen) << x;
  }
  for (int y = place.y; y < place.y + place.height; ++y) {
    EXPECT_EQ(picture.At(place.x - 1, y), screen) << y;
    EXPECT_EQ(picture.At(place.x + place.width, y), screen) << y;
  }
}

// --- the Linux loader's wait for a business system run under Wine ------------------------------

// How Wine is given the business system: {dir} is the installation folder's Windows path, {drive}
// a drive letter mapped to the installation folder for the case.
struct WineProgram {
  const char* name;
  const char* program;
  bool from_the_folder;  // Wine runs in the installation folder
};

void PrintTo(const WineProgram& p, std::ostream* out) { *out << p.name; }

class ProgramUnderWine : public LoaderUnderWine, public ::testing::WithParamInterface<WineProgram> {
 protected:
  void TearDown() override {
    LoaderUnderWine::TearDown();
    if (!drive_.empty()) std::filesystem::remove(drive_);  // the link, not the folder
  }

  // A drive letter of the prefix that names the installation folder until the case ends.
  std::string MapDrive() {
    const std::string dosdevices = std::string(::getenv("WINEPREFIX")) + "/dosdevices/";
    for (char letter = 'r'; letter < 'y'; ++letter) {
      const std::string link = dosdevices + letter + ":";
      std::error_code error;
      std::filesystem::create_directory_symlink(Dir(), link, error);
      if (error) continue;
      drive_ = link;
      return std::string(1, letter) + ":";
    }
    ADD_FAILURE() << "no free drive letter in " << dosdevices;
    return "?:";
  }

  std::string Program(const std::string& text) {
    if (text.rfind("{dir}", 0) == 0) return WinDir() + text.substr(5);
    if (text.rfind("{drive}", 0) == 0) return MapDrive() + text.substr(7);
    return text;
  }

  // The business system as the Linux loader beside vtLoader.exe names it.
  std::string Sistema() { return test::LogicalPath(Path("vtLoaderAPP.exe")); }

 private:
  std::string drive_;
};

// The wait sees the program that Wine runs, however Wine was given it, and ends once it has
// ended.
TEST_P(ProgramUnderWine, HoldsTheLinuxWaitUntilItEnds) {
  StartStandIn("VTLOADERAPP.exe", {"/hold"}, Program(GetParam().program), GetParam().from_the_folder ? Dir() : "");
  test::WaitBeside espera(Sistema());
  EXPECT_GE(espera.Reports(), 1);
  EXPECT_FALSE(espera.Ended()) << "the wait ended while the program ran under Wine";
  StopStandIn("VTLOADERAPP.exe");
  EXPECT_EQ(espera.Join(), "");
  EXPECT_TRUE(espera.Ended());
}

INSTANTIATE_TEST_SUITE_P(Wine, ProgramUnderWine,
                         ::testing::Values(WineProgram{"ByItsLinuxPath", "", false},
                                           WineProgram{"ByItsWindowsPath", "{dir}\\VTLOADERAPP.exe", false},
                                           WineProgram{"OnAnotherDrive", "{drive}\\VTLOADERAPP.exe", false},
                                           WineProgram{"ByItsNameInItsFolder", "VTLOADERAPP.exe", true}),
                         [](const ::testing::TestParamInfo<WineProgram>& info) { return std::string(info.param.name); });

// A program of the same name in another folder, run under Wine by its name from that folder,
// leaves the wait at once (taken from the loader's folder, the name would be the business
// system's).
TEST_F(LoaderUnderWine, SameNameUnderWineInAnotherFolderLeavesTheLinuxWait) {
  std::filesystem::create_directories(Path("outra"));
  std::filesystem::copy_file(Path("VTLOADERAPP.exe"), Path("outra/VTLOADERAPP.exe"));
  testsupport::ChildProcess other({"env", "-C", Path("outra"), "wine", "VTLOADERAPP.exe", "/hold"},
                                  Path("outra.out"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::FileExists(Path("outra/started.txt")); }, 60s))
      << testsupport::ReadFile(Path("outra.out"));
  const std::filesystem::path own = std::filesystem::current_path();
  std::filesystem::current_path(Dir());
  {
    test::WaitBeside espera(test::LogicalPath(Path("vtLoaderAPP.exe")));
    EXPECT_TRUE(espera.Ended()) << "the wait waited for the other folder's program";
    EXPECT_EQ(espera.Reports(), 0);
    EXPECT_TRUE(other.Running());
    testsupport::WriteFile(Path("outra/VTLOADERAPP.exe.stop"), "");
    EXPECT_EQ(espera.Join(), "");
  }
  std::filesystem::current_path(own);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !other.Running(); }, 20s));
}

}  // namespace
}  // namespace vt::wine
