// The file fetch against real servers on 127.0.0.1: pyftpdlib (active and passive mode),
// nginx (HTTP, HTTPS, basic auth, 404), tinyproxy (with and without credentials), and raw
// servers that cut a body short or never answer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdLog.h"
#include "loader/uvtUpdTranslator.h"
#include "loader/uvtUpdUtil.h"
#include "loader/verification/uvtUpdFileUtil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestServers.h"

namespace {

using namespace testsupport;
using vt::MensagemUltimoErro;

// The logical Windows path of a native path.
std::string Logical(const std::string& native) {
  std::string s = "Z:" + native;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    vt::uvtUpdConstante::Initialization();
    vt::TempoLimiteTransferenciaMs = 60000;
  }
  void TearDown() override {
    vt::TempoLimiteTransferenciaMs = 60000;
    vt::TempoLimiteTotalTransferenciaMs = 600000;
    vt::uvtUpdConstante::Finalization();
  }
  std::string Dest(const std::string& name = "vtExec.exe") const { return Logical(local_ / name); }
  std::string Native(const std::string& name = "vtExec.exe") const { return local_ / name; }
  bool Fetch(const std::string& source, const std::string& user, const std::string& password, int attempts = 1,
             const std::string& proxy_host = "", int proxy_port = 0) {
    return vt::BaixeArquivo(source, Dest(), user, password, true, &log_, proxy_host, proxy_port, attempts, 0);
  }
  TempDir local_;
  vt::TvtUpdLog log_;
};

class FtpTransfer : public Transfer {
 protected:
  FtpServer& Server(FtpServerOptions options = {}) {
    if (options.users.empty()) options.users = {{"user", "secret"}};
    server_ = std::make_unique<FtpServer>(options);
    return *server_;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  struct Location {
    const char* kind;
    std::string source;
  };
  // An HTTP, an FTP and a file location, each serving `vtExec.exe` holding "new" in mode 0644.
  std::vector<Location> ServeNewUpdater(NginxServer& web, TempDir& share) {
    auto& ftp = Server();
    for (const std::string& dir : {web.root(), ftp.root(), share.path()}) {
      WriteFile(dir + "/vtExec.exe", "new");
      ::chmod((dir + "/vtExec.exe").c_str(), 0644);
    }
    return {{"HTTP", web.http_url("vtExec.exe")},
            {"FTP", "FTP:" + Host() + "\\vtExec.exe"},
            {"file", Logical(share / "vtExec.exe")}};
  }

  std::unique_ptr<FtpServer> server_;
};

TEST_F(FtpTransfer, DownloadsInActiveAndPassiveModeFromASubdirectory) {
  auto& ftp = Server();
  std::filesystem::create_directories(ftp.root() + "/updates/app");
  std::string body(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + 7);
  WriteFile(ftp.root() + "/updates/app/vtExec.exe", body);
  for (std::string prefix : {"FTP:", "ftppassivo:"}) {
    WriteFile(Native(), "old");
    EXPECT_TRUE(Fetch(prefix + Host() + "\\updates\\app\\vtExec.exe", "user", "secret")) << MensagemUltimoErro;
    EXPECT_EQ(ReadFile(Native()), body) << prefix;
    EXPECT_FALSE(FileExists(Native("_vtExec.exe")));
  }
  EXPECT_EQ(log_.Count(), 0);
}

TEST_F(FtpTransfer, AnonymousLoginUsesTheMailStylePassword) {
  FtpServerOptions o;
  o.anonymous = true;
  auto& ftp = Server(o);
  WriteFile(ftp.root() + "/vtExec.exe", "anon");
  EXPECT_TRUE(Fetch("FTP:" + Host() + "\\vtExec.exe", "anonymous", "")) << MensagemUltimoErro;
  EXPECT_EQ(ReadFile(Native()), "anon");
  // A server that checks it: an empty password is sent as the fixed mail-style one, whatever
  // the user name.
  FtpServerOptions mail;
  mail.users = {{"mailuser", "vtloader@localhost"}};
  FtpServer checking(mail);
  WriteFile(checking.root() + "/vtExec.exe", "checked");
  EXPECT_TRUE(Fetch("FTP:127.0.0.1:" + std::to_string(checking.port()) + "\\vtExec.exe", "mailuser", ""))
      << MensagemUltimoErro;
  EXPECT_EQ(ReadFile(Native()), "checked");
}

TEST_F(FtpTransfer, ShortTransferCheckUsesTheEntryOfTheExactName) {
  auto& ftp = Server();
  // Listed first (the server sorts its list): a larger file whose name differs only in case.
  WriteFile(ftp.root() + "/VTEXEC.EXE", std::string(100, 'U'));
  WriteFile(ftp.root() + "/vtExec.exe", std::string(10, 'l'));
  EXPECT_TRUE(Fetch("ftppassivo:" + Host() + "\\vtExec.exe", "user", "secret")) << MensagemUltimoErro;
  EXPECT_EQ(ReadFile(Native()), std::string(10, 'l'));
}

TEST_F(FtpTransfer, LoginFailures) {
  FtpServerOptions o;
  o.max_cons = 1;
  Server(o);
  std::string source = "FTP:" + Host() + "\\vtExec.exe";
  EXPECT_FALSE(vt::TransfiraArquivoFTP(source, Dest(), "user", "wrong"));
  EXPECT_EQ(MensagemUltimoErro.rfind(vt::GetMensagemTraduzida(20, {Host(), ""}).substr(0, 60), 0), 0u);
  EXPECT_NE(MensagemUltimoErro.find("\r\nExceptionClass=EFTPServerError"), std::string::npos) << MensagemUltimoErro;
  {
    // One session held open: the next one is refused with 421.
    // (The server may still count the session that just ended for a moment.)
    std::unique_ptr<ScriptedConnection> held;
    ASSERT_TRUE(WaitUntil(
        [&] {
          held = ConnectTo("127.0.0.1", server_->port());
          return held && held->ReadLine().substr(0, 3) == "220";
        },
        std::chrono::seconds(10)));
    EXPECT_FALSE(vt::TransfiraArquivoFTP(source, Dest(), "user", "secret"));
    EXPECT_EQ(MensagemUltimoErro.rfind("Não foi possível conectar-se com o servidor de FTP: " + Host() +
                                           "\r\nProvável causa: Número máximo de conexões",
                                       0),
              0u)
        << MensagemUltimoErro;
    EXPECT_NE(MensagemUltimoErro.find("\r\nExceptionClass=EFTPServerError"), std::string::npos);
  }
  // Nothing listens: no reply code, message 15 without the class line.
  std::string closed = "FTP:127.0.0.1:" + std::to_string(FreePort()) + "\\vtExec.exe";
  EXPECT_FALSE(vt::TransfiraArquivoFTP(closed, Dest(), "user", "secret"));
  EXPECT_EQ(MensagemUltimoErro.rfind("Erro não tratado.\r\nMensagem original do servidor: ", 0), 0u);
  EXPECT_EQ(MensagemUltimoErro.find("ExceptionClass="), std::string::npos);
  // No "\" at all: an empty host.
  EXPECT_FALSE(vt::TransfiraArquivoFTP("FTP:vtExec.exe", Dest(), "user", "secret"));
  EXPECT_EQ(MensagemUltimoErro.rfind("Erro não tratado.", 0), 0u);
}

TEST_F(FtpTransfer, MissingDirectory) {
  auto& ftp = Server();
  WriteFile(ftp.root() + "/vtExec.exe", "in the login directory");
  // The file is in the login directory: False with message 22; nothing is downloaded.
  EXPECT_FALSE(vt::TransfiraArquivoFTP("FTP:" + Host() + "\\nope\\vtExec.exe", Dest(), "user", "secret"));
  EXPECT_EQ(MensagemUltimoErro.rfind("Erro ao mudar o diretório no servidor de FTP para: \"nope/\"\r\n"
                                     "Provável causa: Diretório não existe no servidor.",
                                     0),
            0u)
      << MensagemUltimoErro;
  EXPECT_NE(MensagemUltimoErro.find("\r\nExceptionClass=EFTPServerError"), std::string::npos);
  EXPECT_FALSE(FileExists(Native()));
  // Not there either: the existence check's exception leaves the transfer.
  EXPECT_THROW(vt::TransfiraArquivoFTP("FTP:" + Host() + "\\nope\\other.exe", Dest(), "user", "secret"),
               rtl::Exception);
  EXPECT_EQ(MensagemUltimoErro, vt::GetMensagemTraduzida(17, {"other.exe"}) + " FTP: " + Host());
}

TEST_F(FtpTransfer, MissingFileCountsAsAFailedAttempt) {
  Server();
  WriteFile(Native(), "old");
  std::string source = "FTP:" + Host() + "\\vtExec.exe";
  EXPECT_FALSE(Fetch(source, "user", "secret", 2));
  std::string listed = vt::GetMensagemTraduzida(17, {"vtExec.exe"}) + " FTP: " + Host();
  ASSERT_EQ(log_.Count(), 2);
  EXPECT_NE(log_.Value(1).find(" - Tentativa (2/2) de download por FTP de " + source +
                               " falhou. Motivo da falha: Exception, " + listed +
                               ". Aguardando 0 segundos antes de tentar novamente "),
            std::string::npos)
      << log_.Value(1);
  EXPECT_EQ(MensagemUltimoErro, listed);
  EXPECT_EQ(ReadFile(Native()), "old");
}

TEST_F(FtpTransfer, ServerSpellingDiffers) {
  auto& ftp = Server();
  WriteFile(ftp.root() + "/VTEXEC.EXE", "upper");
  // Name list and long list both match; the server refuses the given spelling: message 24.
  EXPECT_FALSE(vt::TransfiraArquivoFTP("FTP:" + Host() + "\\vtExec.exe", Dest(), "user", "secret"));
  EXPECT_EQ(MensagemUltimoErro.rfind("Erro ao transferir o arquivo: \"vtExec.exe\"\r\nMensagem traduzida: \"" +
                                         vt::GetMensagemErroSistema(550) + "\"\r\nMensagem original do servidor:\"",
                                     0),
            0u)
      << MensagemUltimoErro;
}

TEST_F(FtpTransfer, UnparsableLongListRetriesWithTheServersSpelling) {
  FtpServerOptions o;
  o.unparsable_list = true;
  auto& ftp = Server(o);
  WriteFile(ftp.root() + "/VTEXEC.EXE", "found by its own name");
  EXPECT_TRUE(vt::TransfiraArquivoFTP("ftppassivo:" + Host() + "\\vtExec.exe", Dest(), "user", "secret"))
      << MensagemUltimoErro;
  EXPECT_EQ(ReadFile(Native()), "found by its own name");
}

TEST_F(FtpTransfer, FailedRetryByTheServersSpellingIsMessage25) {
  FtpServerOptions o;
  o.unparsable_list = true;
  auto& ftp = Server(o);
  // A directory of that name: listed, but it cannot be received under either spelling.
  std::filesystem::create_directories(ftp.root() + "/VTEXEC.EXE");
  EXPECT_FALSE(vt::TransfiraArquivoFTP("FTP:" + Host() + "\\vtExec.exe", Dest(), "user", "secret"));
  EXPECT_EQ(MensagemUltimoErro.rfind("Erro ao transferir o arquivo: \"VTEXEC.EXE\"\r\nMensagem original do servidor: \"",
                                     0),
            0u)
      << MensagemUltimoErro;
}

TEST_F(FtpTransfer, UploadWithAndWithoutAnEarlierCopy) {
  auto& ftp = Server();
  std::filesystem::create_directories(ftp.root() + "/up");
  WriteFile(Native("local.bin"), "first");
  std::string dest = "FTP:" + Host() + "\\up\\vtExec.exe";
  EXPECT_TRUE(vt::BaixeArquivo(Dest("local.bin"), dest, "user", "secret", true, &log_, "", 0, 1, 0))
      << MensagemUltimoErro;
  EXPECT_EQ(ReadFile(ftp.root() + "/up/vtExec.exe"), "first");
  WriteFile(Native("local.bin"), "second");
  EXPECT_TRUE(vt::TransfiraArquivoFTP(Dest("local.bin"), "ftppassivo:" + Host() + "\\up\\vtExec.exe", "user", "secret"))
      << MensagemUltimoErro;
  EXPECT_EQ(ReadFile(ftp.root() + "/up/vtExec.exe"), "second");
  // A web destination with a file source is sent by FTP to the same host.
  WriteFile(Native("local.bin"), "third");
  EXPECT_TRUE(vt::BaixeArquivo(Dest("local.bin"), "https://" + Host() + "/up/vtExec.exe", "user", "secret", true,
                               &log_, "", 0, 1, 0))
      << MensagemUltimoErro;
  EXPECT_EQ(ReadFile(ftp.root() + "/up/vtExec.exe"), "third");
}

TEST_F(Transfer, HttpAndHttpsDownloads) {
  NginxServer web;
  WriteFile(web.root() + "/vtExec.exe", std::string(1 << 20, 'h'));
  WriteFile(web.root() + "/empty.exe", "");
  WriteFile(Native(), "old");
  EXPECT_TRUE(Fetch(web.http_url("vtExec.exe"), "", "")) << MensagemUltimoErro;
  EXPECT_EQ(ReadFile(Native()), std::string(1 << 20, 'h'));
  EXPECT_FALSE(FileExists(Native("_vtExec.exe")));
  EXPECT_TRUE(Fetch(web.http_url("empty.exe"), "", ""));
  EXPECT_EQ(ReadFile(Native()), "");

  // HTTPS: trusted through the user's trust store, where VT_TRUST_DIR says or at its default
  // place in the user's data folder; refused while the store lacks the certificate.
  const std::filesystem::path data = std::filesystem::path(web.trust_dir()).parent_path() / "data";
  vt::test::ScopedEnv xdg("XDG_DATA_HOME", data.string());
  unsetenv("VT_TRUST_DIR");
  WriteFile(Native(), "old");
  EXPECT_FALSE(Fetch(web.https_url("vtExec.exe"), "", ""));
  EXPECT_EQ(ReadFile(Native()), "old");
  ASSERT_EQ(log_.Count(), 1);
  EXPECT_NE(log_.Value(0).find("Motivo da falha: ENetHTTPClientException, "), std::string::npos) << log_.Value(0);
  setenv("VT_TRUST_DIR", web.trust_dir().c_str(), 1);
  EXPECT_TRUE(Fetch(web.https_url("vtExec.exe"), "", "")) << MensagemUltimoErro;
  unsetenv("VT_TRUST_DIR");
  EXPECT_EQ(ReadFile(Native()), std::string(1 << 20, 'h'));
  WriteFile(Native(), "old");
  std::filesystem::create_directories(data / "vtLoader");
  std::filesystem::create_directory_symlink(web.trust_dir(), data / "vtLoader" / "certs");
  EXPECT_TRUE(Fetch(web.https_url("vtExec.exe"), "", "")) << MensagemUltimoErro;
  EXPECT_EQ(ReadFile(Native()), std::string(1 << 20, 'h'));
}

int Mode(const std::string& native) {
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Each fetch kind replaces an executable updater by an executable one, and a private file by a
// private one; the mode of the file replaced is kept, not the source's nor a new file's.
TEST_F(FtpTransfer, FetchedFileKeepsTheModeOfTheFileItReplaces) {
  NginxServer web;
  TempDir share;
  const std::vector<Location> kinds = ServeNewUpdater(web, share);
  for (const auto& k : kinds) {
    for (int mode : {0755, 0700}) {
      WriteFile(Native(), "old");
      ::chmod(Native().c_str(), mode);
      EXPECT_TRUE(Fetch(k.source, "user", "secret")) << k.kind << ": " << MensagemUltimoErro;
      EXPECT_EQ(ReadFile(Native()), "new") << k.kind;
      EXPECT_EQ(Mode(Native()), mode) << k.kind;
    }
  }
}

// With no earlier updater (nor its backup), each fetch kind makes the updater as a new program of
// its folder: the folder's read and write for group and others, execute wherever there is read,
// whatever the umask and the mode at the location.
TEST_F(FtpTransfer, FetchedFileWithoutEarlierCopyIsAProgramOfItsFolder) {
  NginxServer web;
  TempDir share;
  const std::vector<Location> kinds = ServeNewUpdater(web, share);
  const int folder = Mode(local_.path());
  for (const auto& [folder_mode, program_mode] : {std::pair{0755, 0755}, {0700, 0700}, {02770, 0770}}) {
    ::chmod(local_.path().c_str(), folder_mode);
    for (const mode_t umask : {022, 077}) {
      const mode_t before = ::umask(umask);
      for (const auto& k : kinds) {
        std::filesystem::remove(Native());
        std::filesystem::remove(Native("_vtExec.exe"));
        EXPECT_TRUE(Fetch(k.source, "user", "secret")) << k.kind << ": " << MensagemUltimoErro;
        EXPECT_EQ(ReadFile(Native()), "new") << k.kind;
        EXPECT_EQ(Mode(Native()), program_mode) << k.kind << ", folder " << folder_mode << ", umask " << umask;
      }
      ::umask(before);
    }
  }
  ::chmod(local_.path().c_str(), folder);
}

// Blanks and other characters that a URL cannot carry are percent-encoded in the path; escapes,
// the query and the host are left alone.
TEST_F(Transfer, HttpPathsWithBlanksAndOtherCharacters) {
  NginxServer web;
  const struct {
    const char* name;
    std::string file;  // below the served folder
    std::string url;   // path as the location gives it
  } cases[] = {
      {"blank", "Pasta de Update/vtExec.exe", "Pasta de Update/vtExec.exe"},
      {"accented", "Atualização/vtExec.exe", "Atualização/vtExec.exe"},
      {"percent", "100% novo/vtExec.exe", "100% novo/vtExec.exe"},
      {"braces", "a{b}c/vtExec.exe", "a{b}c/vtExec.exe"},
      {"escaped", "a b/vtExec.exe", "a%20b/vtExec.exe"},
      {"query", "q/vtExec.exe", "q/vtExec.exe?versao=1 2"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(std::filesystem::path(web.root() + "/" + c.file).parent_path());
    WriteFile(web.root() + "/" + c.file, c.name);
    EXPECT_TRUE(Fetch(web.http_url(c.url), "", "")) << c.name << ": " << log_.Text();
    EXPECT_EQ(ReadFile(Native()), c.name);
  }
  EXPECT_EQ(vt::CodifiqueURL("http://h:1/a b/%41%zz/\\\x7f?q=1 2#f"), "http://h:1/a%20b/%41%25zz/%5C%7F?q=1%202#f");
}

TEST_F(Transfer, Http404RetriesAndRestores) {
  NginxServer web;
  WriteFile(Native(), "old");
  std::string url = web.http_url("missing.exe");
  EXPECT_FALSE(Fetch(url, "", "", 3));
  ASSERT_EQ(log_.Count(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(log_.Value(i).find(" - Tentativa (" + std::to_string(i + 1) + "/3) de download por HTTP de " + url +
                                 " falhou. Motivo da falha: Exception, Erro de HTTP: 404 no download de " + url +
                                 ". Aguardando 0 segundos antes de tentar novamente "),
              std::string::npos)
        << log_.Value(i);
  // The last attempt's cause is the fetch's reason.
  EXPECT_EQ(MensagemUltimoErro, "Erro de HTTP: 404 no download de " + url);
  EXPECT_EQ(ReadFile(Native()), "old");
  // The transfer alone never puts the error page in the destination's place.
  try {
    vt::BaixeArquivoHTTP(url, Dest(), "", "", "", 0);
    ADD_FAILURE();
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Erro de HTTP: 404 no download de " + url);
  }
  EXPECT_EQ(ReadFile(Native()), "old");
  // No attempts allowed: one attempt, the final line and message 16.
  EXPECT_FALSE(Fetch(url, "", "", 0));
  EXPECT_NE(log_.Value(log_.Count() - 1).find(" - Download por HTTP de " + url + " falhou. Motivo da falha: Exception"),
            std::string::npos);
  EXPECT_EQ(MensagemUltimoErro, vt::GetMensagemTraduzida(16, {"Erro de HTTP: 404 no download de " + url}));
}

TEST_F(Transfer, BasicAuthAndAnonymousUsers) {
  NginxOptions o;
  o.user = "anonymous";
  o.password = "pw";
  NginxServer web(o);
  WriteFile(web.root() + "/private/vtExec.exe", "secret");
  std::string url = web.http_url("private/vtExec.exe");
  for (const char* user : {"", " Guest ", "anonymous"}) {
    try {
      vt::BaixeArquivoHTTP(url, Dest(), user, "pw", "", 0);
      ADD_FAILURE() << user;
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), "Erro de HTTP: 401, Acesso negado a " + url) << user;
    }
  }
  NginxServer named;
  WriteFile(named.root() + "/private/vtExec.exe", "secret");
  EXPECT_TRUE(vt::BaixeArquivoHTTP(named.http_url("private/vtExec.exe"), Dest(), "webuser", "webpass", "", 0));
  EXPECT_EQ(ReadFile(Native()), "secret");
  EXPECT_THROW(vt::BaixeArquivoHTTP(named.http_url("private/vtExec.exe"), Dest(), "webuser", "bad", "", 0),
               rtl::Exception);
}

TEST_F(Transfer, Proxies) {
  NginxServer web;
  WriteFile(web.root() + "/vtExec.exe", "via proxy");
  WriteFile(web.root() + "/private/vtExec.exe", "private via proxy");
  ProxyServer open_proxy;
  EXPECT_TRUE(vt::BaixeArquivoHTTP(web.http_url("vtExec.exe"), Dest(), "", "", "127.0.0.1", open_proxy.port()));
  EXPECT_EQ(ReadFile(Native()), "via proxy");
  EXPECT_NE(open_proxy.log().find("vtExec.exe"), std::string::npos);
  // Host without port, or port without host: no proxy at all.
  ProxyServer unused;
  EXPECT_TRUE(vt::BaixeArquivoHTTP(web.http_url("vtExec.exe"), Dest(), "", "", "127.0.0.1", 0));
  EXPECT_TRUE(vt::BaixeArquivoHTTP(web.http_url("vtExec.exe"), Dest(), "", "", "", unused.port()));
  EXPECT_EQ(unused.log().find("vtExec.exe"), std::string::npos);
  // A proxy that asks for credentials gets the server's user and password.
  ProxyServer closed({"webuser", "webpass"});
  EXPECT_TRUE(vt::BaixeArquivoHTTP(web.http_url("private/vtExec.exe"), Dest(), "webuser", "webpass", "127.0.0.1",
                                   closed.port()));
  EXPECT_EQ(ReadFile(Native()), "private via proxy");
  // HTTPS goes through the proxy as a tunnel.
  setenv("VT_TRUST_DIR", web.trust_dir().c_str(), 1);
  EXPECT_TRUE(vt::BaixeArquivoHTTP(web.https_url("vtExec.exe"), Dest(), "", "", "127.0.0.1", open_proxy.port()));
  unsetenv("VT_TRUST_DIR");
  EXPECT_EQ(ReadFile(Native()), "via proxy");
  try {
    vt::BaixeArquivoHTTP(web.http_url("vtExec.exe"), Dest(), "guest", "", "127.0.0.1", closed.port());
    ADD_FAILURE();
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Erro de HTTP: 407 no download de " + web.http_url("vtExec.exe"));
  }
}

TEST_F(Transfer, HttpServerThatCutsTheBodyShortOrNeverAnswers) {
  ScriptedServer cutting([](ScriptedConnection& c) {
    c.ReadHead();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x'));
    c.Close();
  });
  std::string url = "http://127.0.0.1:" + std::to_string(cutting.port()) + "/vtExec.exe";
  WriteFile(Native(), "old");
  EXPECT_FALSE(Fetch(url, "", ""));
  EXPECT_EQ(ReadFile(Native()), "old");
  EXPECT_NE(log_.Value(0).find("Motivo da falha: ENetHTTPClientException, "), std::string::npos) << log_.Value(0);

  // A transfer that fails leaves the destination as it was.
  EXPECT_THROW(vt::BaixeArquivoHTTP("http://127.0.0.1:" + std::to_string(FreePort()) + "/x", Dest(), "", "", "", 0),
               rtl::Exception);
  EXPECT_EQ(ReadFile(Native()), "old");

  vt::TempoLimiteTransferenciaMs = 1500;
  ScriptedServer silent([](ScriptedConnection& c) { c.ReadAll(); });
  url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/vtExec.exe";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Fetch(url, "", ""));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(ReadFile(Native()), "old");
}

// A body that never ends, or that drips in faster than the stall limit notices, ends at the
// overall limit with the reason in the log and the earlier file back; bytes beyond the announced
// length never reach the file.
TEST_F(Transfer, HttpBodyThatNeverEndsOrDripsOrRunsLong) {
  vt::TempoLimiteTotalTransferenciaMs = 1500;
  // Sends `piece` every `pause` until the client goes (at most 20 s).
  auto sender = [](std::string head, std::string piece, std::chrono::milliseconds pause) {
    return [=](ScriptedConnection& c) {
      c.ReadHead();
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      if (!c.Send(head)) return;
      while (std::chrono::steady_clock::now() < end && c.Send(piece)) std::this_thread::sleep_for(pause);
    };
  };
  const struct {
    const char* name;
    ScriptedServer::Script script;
  } cases[] = {
      {"endless",
       sender("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string(65536, 'e'), std::chrono::milliseconds(5))},
      {"drip", sender("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "d", std::chrono::milliseconds(100))},
  };
  for (const auto& k : cases) {
    ScriptedServer server(k.script);
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/vtExec.exe";
    WriteFile(Native(), "old");
    const int lines = log_.Count();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Fetch(url, "", "")) << k.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << k.name;
    ASSERT_EQ(log_.Count(), lines + 1) << k.name;
    // The library's own count of the time taken, which may stop a millisecond short of the limit.
    const std::string line = log_.Value(lines);
    const std::string cause = "Motivo da falha: ENetHTTPClientException, Operation timed out after ";
    const size_t at = line.find(cause);
    ASSERT_NE(at, std::string::npos) << line;
    const int ms = std::atoi(line.c_str() + at + cause.size());
    EXPECT_GE(ms, 1490) << line;
    EXPECT_LT(ms, 8000) << line;
    EXPECT_EQ(ReadFile(Native()), "old") << k.name;
    EXPECT_FALSE(FileExists(Native("_vtExec.exe"))) << k.name;
  }
  vt::TempoLimiteTotalTransferenciaMs = 600000;
  ScriptedServer longer([](ScriptedConnection& c) {
    c.ReadHead();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + std::string(1000, 'x'));
  });
  EXPECT_TRUE(Fetch("http://127.0.0.1:" + std::to_string(longer.port()) + "/vtExec.exe", "", ""));
  EXPECT_EQ(ReadFile(Native()), std::string(10, 'x'));
}

}  // namespace
