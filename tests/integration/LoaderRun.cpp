// The vtLoader program from end to end: a copy of it in a temporary directory with its vtCFG.ini,
// the reference peer as a separate process on 127.0.0.1, no display (console view), and shell
// scripts standing in for the business system and the updater, each writing the arguments it
// was started with to a file. The tests read the saved log and those files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "loader/verification/aCRC32.h"
#include "os/posix/posix.h"
#include "os/process.h"
#include "rtl/Encoding.h"
#include "tests/integration/PeerPath.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestProcess.h"
#include "tests/support/TestServers.h"

namespace vt {
namespace {

const char* const kGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";

using test::PeerPath;
std::string LoaderPath() { return std::string(VT_BINARY_DIR) + "/loader/vtLoader"; }

// The logical (Windows) form of a native path: Z:\ is the root.
std::string Logical(const std::string& native) {
  std::string out = "Z:";
  for (const char c : native) out += c == '/' ? '\\' : c;
  return out;
}

// A stand-in program: appends "program=<its name>" and one "arg=[...]" line per argument to
// <dir>/started.txt. The new content is written beside it and renamed into place, so that a
// reader finds the file whole or not at all.
const char* const kStandIn =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/started.txt\"\n"
    "{ cat \"$out\" 2>/dev/null; printf 'program=%s\\n' \"$(basename \"$0\")\";"
    " for a in \"$@\"; do printf 'arg=[%s]\\n' \"$a\"; done; } > \"$out.$$\" && mv \"$out.$$\" \"$out\"\n";

class LoaderProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(LoaderPath(), dir_ / "vtLoader");
    ::chmod((dir_ / "vtLoader").c_str(), 0755);
    for (const char* nome : {"VTLOADERAPP.exe", "vtExec.exe"}) {
      testsupport::WriteFile(dir_ / nome, kStandIn);
      ::chmod((dir_ / nome).c_str(), 0755);
    }
  }

  void Cfg(int port, const std::string& extra = "") {
    testsupport::WriteFile(dir_ / "vtCFG.ini", "[VTUPDATE]\r\nCdSistema=7\r\nLocalUpdate=2\r\n" + extra +
                                                   "\r\n[Servidor]\r\nGUIDServidor=" + kGuid +
                                                   "\r\nenderecoIP=127.0.0.1:" + std::to_string(port) +
                                                   "\r\nTimeoutConexaoMS=2000\r\n");
  }

  // Runs vtLoader with the arguments, without a display; its exit status.
  int Run(const std::vector<std::string>& args) { return testsupport::RunProgram(Command(args), dir_ / "console.txt"); }

  // The command that runs vtLoader with the arguments, without a display.
  std::vector<std::string> Command(const std::vector<std::string>& args) {
    // The user's state folder (the log's fallback place) lies in the test's own folder.
    std::vector<std::string> argv = {"timeout", "60", "env", "-u", "DISPLAY",
                                     "XDG_STATE_HOME=" + dir_ / "estado", dir_ / "vtLoader"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // What the stand-ins wrote, once one has run (they run detached from the loader).
  std::string Started() {
    testsupport::WaitUntil([&] { return testsupport::FileExists(dir_ / "started.txt"); }, std::chrono::seconds(60));
    return testsupport::ReadFile(dir_ / "started.txt");
  }

  // The last line the terminal shows (standard output and error together).
  std::string LastConsoleLine() {
    std::string console = testsupport::ReadFile(dir_ / "console.txt");
    if (!console.empty() && console.back() == '\n') console.pop_back();
    return console.substr(console.rfind('\n') + 1);
  }

  // The log is written in Windows-1252.
  std::string Log() { return rtl::AnsiToUtf8(testsupport::ReadFile(dir_ / "log/vtVerify.log")); }

  testsupport::TempDir dir_;
  // The loaders of this test, and the marks it holds itself, are seen only here.
  test::WindowMarkScope scope_;
};

std::string Scenario(const std::vector<std::string>& linhas) { return test::RequirementsScenario(kGuid, linhas); }

TEST_F(LoaderProgram, FilesToUpdateStartTheUpdaterWithTheForwardedParameters) {
  // One library that is not installed: the updater has work to do.
  test::PeerProcess peer(PeerPath(), Scenario({"7;1;app.dll;;;10;1;" + Logical(dir_.path()) + "\\;;;0;;;S;N;N"}));
  Cfg(peer.Port());
  ASSERT_EQ(Run({"/cHeCk", "x", "a b", ""}), 0) << testsupport::ReadFile(dir_ / "console.txt");

  const std::string sistema = Logical(dir_.path()) + "\\VTLOADERAPP.exe";
  EXPECT_EQ(Started(), "program=vtExec.exe\narg=[" + sistema + "]\narg=[-v]\narg=[x]\narg=[a b]\narg=[]\n");

  const std::string log = Log();
  EXPECT_NE(log.find(" - Método remoto executado \"GetDadosRequisitosBanco5\"."), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nservidor: requisitos do sistema 7\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" - (Verificação com checagem de integridade via CRC)"), std::string::npos) << log;
  EXPECT_NE(log.find(" - O Sistema deve ser atualizado. Atualizando o sistema..."), std::string::npos) << log;
  EXPECT_NE(log.find(" - Execução OK"), std::string::npos) << log;
  EXPECT_EQ(log.find("EXCEPTION"), std::string::npos) << log;
  EXPECT_TRUE(testsupport::FileExists(dir_ / "log/vtVerify.lcm"));
  EXPECT_TRUE(testsupport::FileExists(dir_ / "log/vtExec.req"));
  // The console view printed the task lines.
  EXPECT_NE(testsupport::ReadFile(dir_ / "console.txt").find("Parâmetros recebidos pelo vtLoader: /cHeCk x a b  ..."),
            std::string::npos)
      << testsupport::ReadFile(dir_ / "console.txt");
  // Its last line says what was started, with the command line.
  EXPECT_EQ(LastConsoleLine(), "vtLoader: atualizador iniciado: \"" + Logical(dir_.path()) + "\\vtExec.exe\" \"" +
                                   sistema + "\" \"-v\" \"x\" \"a b\" \"\"");
}

TEST_F(LoaderProgram, NothingToUpdateStartsTheBusinessSystem) {
  // Only the removal of a file that is not there: nothing is left for the updater.
  test::PeerProcess peer(PeerPath(), Scenario({"7;1;velho.dll;;;10;3;;;;0;;;S;N;N"}));
  Cfg(peer.Port());
  std::filesystem::create_directories(dir_ / "log");
  testsupport::WriteFile(dir_ / "log/vtVerify.log", "execucao anterior\r\n");
  ASSERT_EQ(Run({"x"}), 0) << testsupport::ReadFile(dir_ / "console.txt");

  EXPECT_EQ(Started(), "program=VTLOADERAPP.exe\narg=[vtUpdate]\narg=[x]\n");
  EXPECT_EQ(LastConsoleLine(), "vtLoader: sistema iniciado: \"" + Logical(dir_.path()) +
                                   "\\VTLOADERAPP.exe\" \"vtUpdate\" \"x\"");
  const std::string log = Log();
  EXPECT_NE(log.find(" - O sistema já está atualizado."), std::string::npos) << log;
  EXPECT_EQ(log.find("(Verificação com checagem de integridade via CRC)"), std::string::npos) << log;
  // This run first, the earlier one after the divider.
  EXPECT_NE(log.find("#DESTROY# TvtUpdLoader\r\n\r\n" + std::string(54, '=') + "\r\n\r\nexecucao anterior\r\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(testsupport::FileExists(dir_ / "log/vtVerify.lcm"));
}

// A launcher that closed the program's output decides nothing: every console line is lost, the
// run still completes, saves its log and starts the program it chose.
TEST_F(LoaderProgram, ClosedOutputStillStartsTheChosenProgram) {
  struct Case {
    std::string requisito;
    std::string iniciado;
    std::string linha_do_log;
  };
  const std::vector<Case> casos = {
      {"7;1;velho.dll;;;10;3;;;;0;;;S;N;N", "program=VTLOADERAPP.exe\narg=[vtUpdate]\narg=[x]\n",
       " - O sistema já está atualizado."},
      {"7;1;app.dll;;;10;1;" + Logical(dir_.path()) + "\\;;;0;;;S;N;N",
       "program=vtExec.exe\narg=[" + Logical(dir_.path()) + "\\VTLOADERAPP.exe]\narg=[-v]\narg=[x]\n",
       " - O Sistema deve ser atualizado. Atualizando o sistema..."},
  };
  for (const Case& caso : casos) {
    SCOPED_TRACE(caso.iniciado);
    test::PeerProcess peer(PeerPath(), Scenario({caso.requisito}));
    Cfg(peer.Port());
    ASSERT_EQ(testsupport::RunProgramWithClosedOutput(Command({"x"})), 0);
    EXPECT_EQ(Started(), caso.iniciado);
    const std::string log = Log();
    EXPECT_NE(log.find(caso.linha_do_log), std::string::npos) << log;
    EXPECT_NE(log.find("#DESTROY# TvtUpdLoader"), std::string::npos) << log;
    for (const char* nome : {"started.txt", "log/vtVerify.log"}) std::filesystem::remove(dir_ / nome);
  }
}

TEST_F(LoaderProgram, UnreachableServerStartsNothing) {
  const int port = testsupport::FreePort();  // nothing listens there
  Cfg(port);
  ASSERT_EQ(Run({}), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("Houve um erro durante o carregamento do sistema. "), std::string::npos) << log;
  EXPECT_NE(log.find("#DESTROY# TvtUpdLoader"), std::string::npos) << log;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(testsupport::FileExists(dir_ / "started.txt"));
  // The console shows the message box's text, and ends saying that nothing was started and why.
  EXPECT_NE(testsupport::ReadFile(dir_ / "console.txt").find("Houve um erro durante o carregamento do sistema. "),
            std::string::npos);
  EXPECT_EQ(LastConsoleLine().rfind("vtLoader: nada foi iniciado: Houve um erro durante o carregamento do sistema. ", 0),
            0u)
      << LastConsoleLine();
}

TEST_F(LoaderProgram, LogThatCannotBeSavedEndsTheProcessWithAnError) {
  testsupport::WriteFile(dir_ / "vtCFG.ini", "[VTUPDATE]\r\nCdSistema=7\r\nPodeAtualizar=N\r\n");
  // A file where the working directory should be: the log cannot be written.
  testsupport::WriteFile(dir_ / "log", "");
  EXPECT_EQ(Run({"x"}), 1);
  // The real reason is the folder that could not be made; the log went to the fallback place.
  const std::string console = testsupport::ReadFile(dir_ / "console.txt");
  const std::string motivo = "Erro ao criar o diretório \"" + Logical(dir_.path()) + "\\log\\\". Mensagem de erro: ";
  EXPECT_NE(console.find("vtLoader: EFCreateError: " + motivo), std::string::npos) << console;
  const std::string reserva = Logical(dir_ / "estado/vtLoader/vtVerify.log");
  EXPECT_NE(console.find("O log foi gravado em \"" + reserva + "\"."), std::string::npos) << console;
  const std::string log = rtl::AnsiToUtf8(testsupport::ReadFile(dir_ / "estado/vtLoader/vtVerify.log"));
  EXPECT_NE(log.find(" - Erro: " + motivo), std::string::npos) << log;
  EXPECT_NE(log.find("#DESTROY# TvtUpdLoader"), std::string::npos) << log;
  // The run itself went on: the business system was started before the log was saved.
  EXPECT_EQ(Started(), "program=VTLOADERAPP.exe\narg=[vtUpdate]\narg=[x]\n");
}

TEST_F(LoaderProgram, AnotherLoadersWindowEndsTheRunAtOnce) {
  test::PeerProcess peer(PeerPath(), Scenario({"7;1;velho.dll;;;10;3;;;;0;;;S;N;N"}));
  Cfg(peer.Port());
  // This process holds the status window class, as a loader showing its window does.
  auto janela = os::posix::Processes()->RegisterWindowClass("TfvtUpdLoaderStatus");
  ASSERT_TRUE(janela.Ok()) << janela.Message();
  ASSERT_EQ(Run({}), 0);
  const std::string log = Log();
  EXPECT_NE(log.find(" - O vtLoader já está executando. O sistema não será carregado."), std::string::npos) << log;
  EXPECT_EQ(log.find("CarregueConfiguracoesDoINI"), std::string::npos) << log;
  EXPECT_EQ(peer.Trace().find("connect"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(dir_ / "console.txt"), "vtLoader: nada foi iniciado: Já existe outra cópia do aplicativo em execução.\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(testsupport::FileExists(dir_ / "started.txt"));
}

TEST_F(LoaderProgram, RunningUpdaterWindowStopsTheUpdate) {
  test::PeerProcess peer(PeerPath(), Scenario({"7;1;app.dll;;;10;1;" + Logical(dir_.path()) + "\\;;;0;;;S;N;N"}));
  Cfg(peer.Port());
  auto janela = os::posix::Processes()->RegisterWindowClass("TfvtUpdExecStatus");
  ASSERT_TRUE(janela.Ok()) << janela.Message();
  ASSERT_EQ(Run({}), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("EXCEPTION: Não foi possível executar a atualização pois o sistema detectou que já existe uma "
                     "atualização em andamento."),
            std::string::npos)
      << log;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(testsupport::FileExists(dir_ / "started.txt"));
}

// The requirements of a run that refreshes the updater from `location` (the scenario is
// versioned, so the location serves vtExec.exe_10) into the loader's folder, and a library that
// makes the updater run afterwards.
std::vector<std::string> UpdaterRequirements(const std::string& dir, const std::string& location,
                                             const std::string& crc = "0") {
  return {"7;1;vtExec.exe;" + Logical(dir) + "\\;;10;1;" + location + ";anonymous;;" + crc + ";;;S;N;N",
          "7;2;app.dll;;;10;1;" + Logical(dir) + "\\;;;0;;;S;N;N"};
}

int Mode(const std::string& native) {
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

const std::string kNewUpdater = std::string(kStandIn) + "# version 10\n";

TEST_F(LoaderProgram, RefreshedUpdaterStaysExecutableAndRuns) {
  testsupport::NginxServer web;
  testsupport::WriteFile(web.root() + "/vtExec.exe_10", kNewUpdater);
  test::PeerProcess peer(PeerPath(), Scenario(UpdaterRequirements(dir_.path(), web.http_url(""))));
  Cfg(peer.Port());
  ASSERT_EQ(Run({}), 0) << testsupport::ReadFile(dir_ / "console.txt");
  EXPECT_EQ(testsupport::ReadFile(dir_ / "vtExec.exe"), kNewUpdater);
  EXPECT_EQ(Mode(dir_ / "vtExec.exe"), 0755);
  EXPECT_EQ(Started().rfind("program=vtExec.exe\n", 0), 0u) << Log();
}

// The hidden temporary files of replacements of vtExec.exe in the folder.
std::vector<std::string> UpdaterTemporaries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".vtExec.exe.tmp-", 0) == 0) names.push_back(name);
  }
  return names;
}

// A run killed in the middle of the updater's download leaves no partial updater, and the next
// run, whose download fails, puts the earlier updater back and removes what the killed one left.
TEST_F(LoaderProgram, RunKilledMidDownloadLosesNothing) {
  const std::string old = testsupport::ReadFile(dir_ / "vtExec.exe");
  std::atomic<bool> sent{false};
  testsupport::ScriptedServer dripping([&](testsupport::ScriptedConnection& c) {
    c.ReadHead();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(300000, 'p'));
    sent = true;
    c.ReadAll();  // until the client goes (at most 10 s)
  });
  {
    const std::string location = "http://127.0.0.1:" + std::to_string(dripping.port()) + "/";
    test::PeerProcess peer(PeerPath(), Scenario(UpdaterRequirements(dir_.path(), location)));
    Cfg(peer.Port());
    testsupport::ChildProcess loader({"env", "-u", "DISPLAY", dir_ / "vtLoader"}, dir_ / "console.txt");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sent.load(); }, std::chrono::seconds(30)));
    // The download is under way: its temporary file holds bytes.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          const std::vector<std::string> names = UpdaterTemporaries(dir_.path());
          std::error_code error;
          return names.size() == 1 && std::filesystem::file_size(dir_ / names[0], error) > 0 && !error;
        },
        std::chrono::seconds(30)));
    ::kill(loader.pid(), SIGKILL);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !loader.Running(); }, std::chrono::seconds(10)));
  }
  // Either the updater was not yet moved aside, or it waits under its backup name.
  if (testsupport::FileExists(dir_ / "vtExec.exe")) {
    EXPECT_EQ(testsupport::ReadFile(dir_ / "vtExec.exe"), old);
  } else {
    EXPECT_EQ(testsupport::ReadFile(dir_ / "_vtExec.exe"), old);
  }

  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/";
  test::PeerProcess peer(PeerPath(), Scenario(UpdaterRequirements(dir_.path(), closed)));
  Cfg(peer.Port());
  ASSERT_EQ(Run({}), 0) << testsupport::ReadFile(dir_ / "console.txt");
  EXPECT_NE(Log().find("Não foi possível atualizar \"vtExec.exe\""), std::string::npos) << Log();
  EXPECT_EQ(testsupport::ReadFile(dir_ / "vtExec.exe"), old);
  EXPECT_EQ(Mode(dir_ / "vtExec.exe"), 0755);
  EXPECT_FALSE(testsupport::FileExists(dir_ / "_vtExec.exe"));
  EXPECT_EQ(UpdaterTemporaries(dir_.path()), std::vector<std::string>{});
}

// A download beyond the process's file-size limit fails like a full disk: the run reports the
// cause, the earlier updater comes back, and the process is not killed by the limit.
TEST_F(LoaderProgram, FileSizeLimitFailsTheDownloadWithItsCause) {
  testsupport::NginxServer web;
  testsupport::FtpServerOptions anonymous;
  anonymous.anonymous = true;
  testsupport::FtpServer ftp(anonymous);
  const std::string big = kNewUpdater + std::string(1 << 20, '#');
  testsupport::WriteFile(web.root() + "/vtExec.exe_10", big);
  testsupport::WriteFile(ftp.root() + "/vtExec.exe_10", big);
  const std::string old = testsupport::ReadFile(dir_ / "vtExec.exe");
  for (const std::string& location : {web.http_url(""), "FTP:127.0.0.1:" + std::to_string(ftp.port()) + "\\"}) {
    test::PeerProcess peer(PeerPath(), Scenario(UpdaterRequirements(dir_.path(), location)));
    Cfg(peer.Port());
    std::vector<std::string> argv = {"timeout", "60", "prlimit", "--fsize=300000", "env", "-u", "DISPLAY",
                                     dir_ / "vtLoader"};
    ASSERT_EQ(testsupport::RunProgram(argv, dir_ / "console.txt"), 0) << location;
    const std::string log = Log();
    EXPECT_NE(log.find("Não foi possível atualizar \"vtExec.exe\""), std::string::npos) << log;
    EXPECT_NE(log.find("File too large (27)"), std::string::npos) << log;
    EXPECT_EQ(testsupport::ReadFile(dir_ / "vtExec.exe"), old) << location;
    EXPECT_EQ(Mode(dir_ / "vtExec.exe"), 0755) << location;
    EXPECT_FALSE(testsupport::FileExists(dir_ / "_vtExec.exe")) << location;
    std::filesystem::remove(dir_ / "log/vtVerify.log");
  }
}

// ---------------------------------------------------------------- updater fetched from each kind

enum class Kind { kFile, kFtp, kHttp };

// The three kinds of update location, each serving the versioned updater name vtExec.exe_10
// with mode 0644.
class UpdateLocations {
 public:
  UpdateLocations() : ftp_(Anonymous()) {}
  void Serve(const std::string& bytes) {
    for (const std::string& dir : {web_.root(), ftp_.root(), share_.path()}) {
      testsupport::WriteFile(dir + "/vtExec.exe_10", bytes);
      ::chmod((dir + "/vtExec.exe_10").c_str(), 0644);
    }
  }
  std::string Location(Kind kind) const {
    switch (kind) {
      case Kind::kFile: return Logical(share_.path()) + "\\";
      case Kind::kFtp: return "FTP:127.0.0.1:" + std::to_string(ftp_.port()) + "\\";
      default: return web_.http_url("");
    }
  }

 private:
  static testsupport::FtpServerOptions Anonymous() {
    testsupport::FtpServerOptions options;
    options.anonymous = true;
    return options;
  }
  testsupport::NginxServer web_;
  testsupport::FtpServer ftp_;
  testsupport::TempDir share_;
};

std::string Crc(const std::string& bytes) {
  return std::to_string(static_cast<int32_t>(CRC32Final(CRC32Update(bytes.data(), CRC32Init(), bytes.size()))));
}

// A new program in the folder `native`: owner read and write, the folder's read and write for
// group and others, and execute wherever there is read.
int NewProgramMode(const std::string& native) {
  const int rw = 0600 | (Mode(native) & 066);
  return rw | ((rw & 0444) >> 2);
}

struct FetchCase {
  Kind kind;
  bool check;  // the /check comparison (CRC) instead of size and date
};

std::string FetchCaseText(const FetchCase& c) {
  const char* kind = c.kind == Kind::kFile ? "File" : c.kind == Kind::kFtp ? "Ftp" : "Http";
  return std::string(kind) + (c.check ? "_Check" : "_SizeAndDate");
}

void PrintTo(const FetchCase& c, std::ostream* out) { *out << FetchCaseText(c); }

std::string FetchCaseName(const ::testing::TestParamInfo<FetchCase>& info) { return FetchCaseText(info.param); }

class UpdaterFetch : public LoaderProgram, public ::testing::WithParamInterface<FetchCase> {
 protected:
  std::vector<std::string> Args() const {
    if (GetParam().check) return {"/check"};
    return {};
  }
  UpdateLocations locations_;
};

// With neither vtExec.exe nor _vtExec.exe in the folder, the fetched updater is a program the
// loader can start (the mode at the location is 0644).
TEST_P(UpdaterFetch, UpdaterFetchedWhereNoneWasStarts) {
  std::filesystem::remove(dir_ / "vtExec.exe");
  locations_.Serve(kNewUpdater);
  const std::string location = locations_.Location(GetParam().kind);
  test::PeerProcess peer(PeerPath(), Scenario(UpdaterRequirements(dir_.path(), location, Crc(kNewUpdater))));
  Cfg(peer.Port());
  ASSERT_EQ(Run(Args()), 0) << testsupport::ReadFile(dir_ / "console.txt");
  EXPECT_EQ(testsupport::ReadFile(dir_ / "vtExec.exe"), kNewUpdater) << Log();
  EXPECT_EQ(Mode(dir_ / "vtExec.exe"), NewProgramMode(dir_.path()));
  EXPECT_EQ(Started().rfind("program=vtExec.exe\n", 0), 0u) << Log();
  EXPECT_FALSE(testsupport::FileExists(dir_ / "_vtExec.exe"));
}

// An earlier updater that lost its execute bits (vtExec.exe, or only its backup _vtExec.exe, at
// 0644) is no model for them: the refreshed updater can be started wherever it can be read
// (0755), and is.
TEST_P(UpdaterFetch, UpdaterRefreshedOverOneWithoutExecuteBitStarts) {
  locations_.Serve(kNewUpdater);
  const std::string location = locations_.Location(GetParam().kind);
  test::PeerProcess peer(PeerPath(), Scenario(UpdaterRequirements(dir_.path(), location, Crc(kNewUpdater))));
  Cfg(peer.Port());
  const std::string old = testsupport::ReadFile(dir_ / "vtExec.exe");
  for (const char* earlier : {"vtExec.exe", "_vtExec.exe"}) {
    SCOPED_TRACE(earlier);
    for (const char* name : {"vtExec.exe", "_vtExec.exe", "started.txt", "log/vtExec.hst"})
      std::filesystem::remove(dir_ / name);
    testsupport::WriteFile(dir_ / earlier, old);
    ::chmod((dir_ / earlier).c_str(), 0644);
    ASSERT_EQ(Run(Args()), 0) << testsupport::ReadFile(dir_ / "console.txt");
    EXPECT_EQ(testsupport::ReadFile(dir_ / "vtExec.exe"), kNewUpdater);
    EXPECT_EQ(Mode(dir_ / "vtExec.exe"), 0755);
    const bool iniciado = LastConsoleLine().rfind("vtLoader: atualizador iniciado: ", 0) == 0;
    EXPECT_TRUE(iniciado) << LastConsoleLine();
    if (iniciado) {
      EXPECT_EQ(Started().rfind("program=vtExec.exe\n", 0), 0u) << Log();
    }
    EXPECT_FALSE(testsupport::FileExists(dir_ / "_vtExec.exe"));
  }
}

// A location that serves other bytes than the requirement's CRC: the run ends with message 33
// and nothing started, the earlier updater (or none) and its history stay, and the next run,
// served the right bytes, fetches the updater and starts it.
TEST_P(UpdaterFetch, UpdaterThatFailsItsCheckNeverReplacesTheWorkingOne) {
  const std::string old = testsupport::ReadFile(dir_ / "vtExec.exe");
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "earlier updater" : "no updater before");
    for (const char* name : {"vtExec.exe", "_vtExec.exe", "started.txt", "log/vtExec.hst", "log/vtVerify.log"})
      std::filesystem::remove(dir_ / name);
    if (earlier) {
      testsupport::WriteFile(dir_ / "vtExec.exe", old);
      ::chmod((dir_ / "vtExec.exe").c_str(), 0755);
    }
    locations_.Serve(kNewUpdater + "# altered on the way\n");
    const std::string location = locations_.Location(GetParam().kind);
    test::PeerProcess peer(PeerPath(), Scenario(UpdaterRequirements(dir_.path(), location, Crc(kNewUpdater))));
    Cfg(peer.Port());
    ASSERT_EQ(Run(Args()), 0) << testsupport::ReadFile(dir_ / "console.txt");
    EXPECT_EQ(LastConsoleLine().rfind("vtLoader: nada foi iniciado: ", 0), 0u) << LastConsoleLine();
    const std::string log = Log();
    EXPECT_NE(log.find(" - ERRO: Arquivo NÃO está íntegro."), std::string::npos) << log;
    EXPECT_NE(log.find("\\vtExec.exe\" não está íntegro. Não é possível completar a atualização do sistema."),
              std::string::npos)
        << log;
    if (earlier) {
      EXPECT_EQ(testsupport::ReadFile(dir_ / "vtExec.exe"), old);
      EXPECT_EQ(Mode(dir_ / "vtExec.exe"), 0755);
    } else {
      EXPECT_FALSE(testsupport::FileExists(dir_ / "vtExec.exe"));
    }
    EXPECT_FALSE(testsupport::FileExists(dir_ / "_vtExec.exe"));
    const std::string hst =
        testsupport::FileExists(dir_ / "log/vtExec.hst") ? testsupport::ReadFile(dir_ / "log/vtExec.hst") : "";
    EXPECT_EQ(hst.find("VTEXEC.EXE"), std::string::npos) << hst;

    locations_.Serve(kNewUpdater);
    ASSERT_EQ(Run(Args()), 0) << testsupport::ReadFile(dir_ / "console.txt");
    EXPECT_EQ(Started().rfind("program=vtExec.exe\n", 0), 0u) << Log();
    EXPECT_EQ(testsupport::ReadFile(dir_ / "vtExec.exe"), kNewUpdater);
    EXPECT_FALSE(testsupport::FileExists(dir_ / "_vtExec.exe"));
    EXPECT_NE(testsupport::ReadFile(dir_ / "log/vtExec.hst").find("VTEXEC.EXE;10;1;"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UpdaterFetch,
                         ::testing::Values(FetchCase{Kind::kFile, false}, FetchCase{Kind::kFile, true},
                                           FetchCase{Kind::kFtp, false}, FetchCase{Kind::kFtp, true},
                                           FetchCase{Kind::kHttp, false}, FetchCase{Kind::kHttp, true}),
                         FetchCaseName);

}  // namespace
}  // namespace vt
