// The file fetch on the in-memory os: location tests, backups, the attempts loop and its log
// lines, the bounds of the settings, and FTP failures from scripted servers.
#include "loader/verification/uvtUpdFileUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdLog.h"
#include "loader/uvtUpdTranslator.h"
#include "loader/uvtUpdUtil.h"
#include "tests/loader/LoaderFixture.h"
#include "tests/support/ScriptedServer.h"

namespace {

using testsupport::ScriptedConnection;
using testsupport::ScriptedServer;
using vt::MensagemUltimoErro;

TEST(FileUtilLocations, KindsAndTexts) {
  EXPECT_TRUE(vt::EhFTP("FTP:server\\a.exe"));
  EXPECT_TRUE(vt::EhFTP("ftppassivo:server\\a.exe"));
  EXPECT_TRUE(vt::EhFTP("Ftp:x"));
  EXPECT_FALSE(vt::EhFTP("FTPX:server"));
  EXPECT_FALSE(vt::EhFTP("C:\\ftp:"));
  EXPECT_TRUE(vt::EhHTTP("http://h/a"));
  EXPECT_FALSE(vt::EhHTTP("https://h/a"));
  EXPECT_TRUE(vt::EhHTTPS("HTTPS://h/a"));
  EXPECT_TRUE(vt::EhDDS("dds:x"));
  EXPECT_FALSE(vt::EhDDS("\\\\server\\share\\x"));
  EXPECT_EQ(vt::RetireProtocolo("ftp:server\\a.exe"), "server\\a.exe");
  EXPECT_EQ(vt::NomeArquivoBackup("C:\\App\\vtExec.exe"), "C:\\App\\\\_vtExec.exe");
  EXPECT_EQ(vt::NomeArquivoBackup("vtExec.exe"), "\\_vtExec.exe");
  EXPECT_EQ(vt::ConvertaURLParaFTP("https://H/dir/file.exe"), "ftp:H\\dir\\file.exe");
  EXPECT_EQ(vt::ConvertaURLParaFTP("http://H/dir/file.exe"), "ftp:H\\dir\\file.exe");
  EXPECT_EQ(vt::ConvertaDiretorioFTP("a\\b"), "a/b/");
  EXPECT_EQ(vt::ConvertaDiretorioFTP("a\\b\\"), "a/b/");
  EXPECT_EQ(vt::ConvertaDiretorioFTP(""), "");
  for (const char* anonymous : {"", "  Guest ", "ANONYMOUS", "convidado", "\tguest\r\n"})
    EXPECT_TRUE(vt::EhUsuarioAnonimo(anonymous)) << anonymous;
  for (const char* named : {"user", "guests", "anon"}) EXPECT_FALSE(vt::EhUsuarioAnonimo(named)) << named;
}

class FileFetch : public vt::testing::LoaderFixture {
 protected:
  void SetUp() override {
    fake_.Services().network = os::Os::Default().network;  // real loopback sockets to the scripted servers
    Start();
  }
  bool Fetch(const std::string& source, int attempts = 1, int wait = 0, const std::string& dest = kDest) {
    return vt::BaixeArquivo(source, dest, "u", "p", true, &log_, "", 0, attempts, wait);
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < log_.Count(); ++i) {
      std::string v = log_.Value(i);
      lines.push_back(v.substr(v.find(" : ") + 3));  // without the time stamp
    }
    return lines;
  }
  static constexpr const char* kDest = "C:\\App\\vtExec.exe";
  static constexpr const char* kBackup = "C:\\App\\_vtExec.exe";
  vt::TvtUpdLog log_;
};

TEST_F(FileFetch, BlankSourceChangesNothing) {
  fake_.files.AddFile(kDest, "old");
  EXPECT_FALSE(Fetch(" \t\r\n"));
  EXPECT_EQ(MensagemUltimoErro, "");
  EXPECT_EQ(fake_.files.Content(kDest), "old");
  EXPECT_FALSE(fake_.files.Content(kBackup));
}

TEST_F(FileFetch, FileCopyReplacesTheDestinationAndDropsTheBackup) {
  fake_.files.AddFile("D:\\Share\\vtExec.exe", "new", std::nullopt, os::kAttrReadOnly);
  fake_.files.AddFile(kDest, "old", std::nullopt, os::kAttrReadOnly);
  EXPECT_TRUE(Fetch("D:\\Share\\vtExec.exe"));
  EXPECT_EQ(MensagemUltimoErro, "");
  EXPECT_EQ(fake_.files.Content(kDest), "new");
  EXPECT_FALSE(fake_.files.Content(kBackup));
  // The source lost its read-only attribute before the copy, so the copy is writable.
  EXPECT_FALSE(fake_.files.Stat(kDest).Value().attributes & os::kAttrReadOnly);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(FileFetch, FailedCopyPutsTheReadOnlyBackupBack) {
  fake_.files.AddFile(kDest, "old", std::nullopt, os::kAttrReadOnly);
  EXPECT_FALSE(Fetch("D:\\Share\\missing.exe"));
  EXPECT_EQ(MensagemUltimoErro, vt::GetMensagemTraduzida(12, {"D:\\Share\\missing.exe", kDest,
                                                              vt::GetMensagemErroSistema(os::kErrorNotFound)}));
  EXPECT_EQ(fake_.files.Content(kDest), "old");
  EXPECT_TRUE(fake_.files.Stat(kDest).Value().attributes & os::kAttrReadOnly);
  EXPECT_FALSE(fake_.files.Content(kBackup));
}

TEST_F(FileFetch, FirstInstallationHasNoBackupToRestore) {
  EXPECT_FALSE(Fetch("D:\\Share\\missing.exe"));
  EXPECT_NE(MensagemUltimoErro.find("Erro ao copiar o arquivo"), std::string::npos);
  EXPECT_FALSE(fake_.files.Content(kDest));
  EXPECT_FALSE(fake_.files.Content(kBackup));
}

TEST_F(FileFetch, DdsSourceFailsSilentlyAndRestores) {
  fake_.files.AddFile(kDest, "old");
  EXPECT_FALSE(Fetch("DDS:whatever"));
  EXPECT_EQ(MensagemUltimoErro, "");
  EXPECT_EQ(fake_.files.Content(kDest), "old");
  EXPECT_FALSE(fake_.files.Content(kBackup));
}

TEST_F(FileFetch, OldBackupThatCannotBeDeletedStopsTheFetch) {
  fake_.files.AddFile(kDest, "old");
  fake_.files.AddFile(kBackup, "older");
  fake_.files.AddFile("D:\\new.exe", "new");
  fake_.files.FailOn(os::fake::FileOp::kDelete, kBackup, os::kErrorInUse);
  EXPECT_FALSE(Fetch("D:\\new.exe"));
  EXPECT_EQ(MensagemUltimoErro, vt::GetMensagemTraduzida(10, {"C:\\App\\\\_vtExec.exe", vt::GetMensagemErroSistema(os::kErrorInUse)}));
  EXPECT_EQ(fake_.files.Content(kDest), "old");
  EXPECT_EQ(fake_.files.Content(kBackup), "older");
}

TEST_F(FileFetch, BackupThatCannotBeDeletedAfterwardsFailsTheFetch) {
  fake_.files.AddFile(kDest, "old");
  fake_.files.AddFile("D:\\new.exe", "new");
  fake_.files.FailOn(os::fake::FileOp::kDelete, kBackup, os::kErrorInUse);
  EXPECT_FALSE(Fetch("D:\\new.exe"));
  EXPECT_EQ(MensagemUltimoErro, vt::GetMensagemTraduzida(10, {"C:\\App\\\\_vtExec.exe", vt::GetMensagemErroSistema(os::kErrorInUse)}));
  // The fetch failed, so the earlier file is back in place.
  EXPECT_EQ(fake_.files.Content(kDest), "old");
  EXPECT_FALSE(fake_.files.Content(kBackup));
}

// Where no link can be made the backup is a copy; a backup that cannot be made at all is
// message 13 and stops the fetch.
TEST_F(FileFetch, BackupWithoutLinksIsACopyAndOneNotMadeIsMessage13) {
  fake_.files.AddFile(kDest, "old");
  fake_.files.AddFile("D:\\new.exe", "new");
  fake_.files.FailOn(os::fake::FileOp::kLink, kDest, os::kErrorNotPermitted);
  ASSERT_TRUE(vt::FacaBackup(kDest));
  EXPECT_EQ(fake_.files.Content(kBackup), "old");
  EXPECT_EQ(fake_.files.Content(kDest), "old");
  EXPECT_TRUE(Fetch("D:\\new.exe"));
  EXPECT_EQ(fake_.files.Content(kDest), "new");
  EXPECT_FALSE(fake_.files.Content(kBackup));

  fake_.files.FailOn(os::fake::FileOp::kCopy, kDest, os::kErrorAccessDenied);
  EXPECT_FALSE(Fetch("D:\\new.exe"));
  EXPECT_EQ(MensagemUltimoErro, vt::GetMensagemTraduzida(13, {kDest, "C:\\App\\\\_vtExec.exe",
                                                              vt::GetMensagemErroSistema(os::kErrorAccessDenied)}));
  EXPECT_EQ(fake_.files.Content(kDest), "new");
  EXPECT_FALSE(fake_.files.Content(kBackup));
}

TEST_F(FileFetch, DestinationDirectoryThatCannotBeCreatedIsMessage14) {
  fake_.files.AddFile("D:\\new.exe", "new");
  fake_.files.FailOn(os::fake::FileOp::kCreateDirectories, "C:\\Nope\\", os::kErrorAccessDenied);
  EXPECT_FALSE(vt::BaixeArquivo("D:\\new.exe", "C:\\Nope\\a.exe", "", "", false, nullptr, "", 0, 1, 0));
  EXPECT_EQ(MensagemUltimoErro, vt::GetMensagemTraduzida(14, {"C:\\Nope\\", vt::GetMensagemErroSistema(os::kErrorAccessDenied)}));
}

// An FTP server that refuses every login.
ScriptedServer RefusingServer(const char* reply) {
  return ScriptedServer([reply](ScriptedConnection& c) {
    c.Send("220 ok\r\n");
    c.ReadLine();
    c.Send("331 pw\r\n");
    c.ReadLine();
    c.Send(reply);
    c.ReadLine();
  });
}

TEST_F(FileFetch, FtpAttemptsWriteRetryLinesAndPause) {
  ScriptedServer server([](ScriptedConnection& c) {
    c.Send("220 ok\r\n");
    c.ReadLine();
    c.Send("331 pw\r\n");
    c.ReadLine();
    c.Send("530 Login incorrect.\r\n");
    c.ReadLine();
  });
  fake_.files.AddFile(kDest, "old");
  std::string source = "FTP:127.0.0.1:" + std::to_string(server.port()) + "\\vtExec.exe";
  EXPECT_FALSE(Fetch(source, 3, 2));
  std::string tail = " de download por FTP de " + source + " falhou. Aguardando 2 segundos antes de tentar novamente ";
  EXPECT_EQ(Lines(), (std::vector<std::string>{" -  - Tentativa (1/3)" + tail, " -  - Tentativa (2/3)" + tail,
                                               " -  - Tentativa (3/3)" + tail}));
  EXPECT_EQ(fake_.processes.Sleeps(), (std::vector<uint32_t>{2000, 2000, 2000}));
  EXPECT_EQ(server.connections(), 3);
  EXPECT_EQ(MensagemUltimoErro, vt::GetMensagemTraduzida(20, {"127.0.0.1:" + std::to_string(server.port()),
                                                              "Login incorrect."}) +
                                    "\r\nExceptionClass=EFTPServerError");
  EXPECT_EQ(fake_.files.Content(kDest), "old");
}

TEST_F(FileFetch, LoginRepliesGiveTheirMessages) {
  const struct {
    const char* reply;
    int message;
  } cases[] = {{"421 Too many\r\n", 19}, {"530 No\r\n", 20}, {"500 Odd\r\n", 21}};
  for (const auto& k : cases) {
    ScriptedServer server = RefusingServer(k.reply);
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_FALSE(vt::TransfiraArquivoFTP("ftp:" + host + "\\a.exe", "C:\\a.exe", "u", "p"));
    std::string text = std::string(k.reply).substr(4, std::string(k.reply).size() - 6);
    std::string expected = k.message == 21 ? vt::GetMensagemTraduzida(21, {host, vt::GetMensagemErroSistema(500), text})
                                           : vt::GetMensagemTraduzida(k.message, {host, text});
    EXPECT_EQ(MensagemUltimoErro, expected + "\r\nExceptionClass=EFTPServerError");
  }
}

TEST_F(FileFetch, SilentServerTimesOutDuringLogin) {
  // Connect and login wait 3500 ms per socket operation, whatever the transfer time-out.
  ScriptedServer silent([](ScriptedConnection& c) { c.ReadAll(); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(vt::TransfiraArquivoFTP("FTP:127.0.0.1:" + std::to_string(silent.port()) + "\\a.exe", "C:\\a.exe",
                                       "u", "p"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(3400));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
  EXPECT_EQ(MensagemUltimoErro.rfind("Erro não tratado.\r\nMensagem original do servidor: \"", 0), 0u)
      << MensagemUltimoErro;
  EXPECT_EQ(MensagemUltimoErro.find("ExceptionClass="), std::string::npos);
}

TEST_F(FileFetch, SettingsAreBounded) {
  // A closed port refuses at once, so each attempt is quick; the fake clock makes pauses free.
  ScriptedServer closed([](ScriptedConnection& c) { c.Close(); });
  std::string source = "FTP:127.0.0.1:" + std::to_string(closed.port()) + "\\a.exe";
  EXPECT_FALSE(Fetch(source, 2, -5));
  EXPECT_EQ(fake_.processes.Sleeps(), (std::vector<uint32_t>{0, 0}));
  EXPECT_NE(Lines()[0].find("Aguardando 0 segundos"), std::string::npos);
}

TEST_F(FileFetch, HugePauseAndAttemptCountAreClamped) {
  ScriptedServer closed([](ScriptedConnection& c) { c.Close(); });
  std::string source = "FTP:127.0.0.1:" + std::to_string(closed.port()) + "\\a.exe";
  EXPECT_FALSE(Fetch(source, 2000000000, 2000000000));
  ASSERT_EQ(fake_.processes.Sleeps().size(), static_cast<size_t>(vt::kMaximoTentativas));
  EXPECT_EQ(fake_.processes.Sleeps()[0], vt::kMaximoEsperaSegundos * 1000u);
  EXPECT_NE(Lines().back().find("Tentativa (100/100)"), std::string::npos);
  // The server closing without a greeting is a failure without a reply code: message 15.
  EXPECT_EQ(MensagemUltimoErro.rfind("Erro não tratado.", 0), 0u) << MensagemUltimoErro;
}

TEST_F(FileFetch, NoAttemptsAllowedMakesOneAndEscapesToTheGuard) {
  // The file is not in the name list: an exception, which with n = 0 reaches the guard.
  ScriptedServer server([](ScriptedConnection& c) {
    c.Send("220 ok\r\n");
    c.ReadLine();
    c.Send("230 in\r\n");
    EXPECT_EQ(c.ReadLine(), "PASV");
    testsupport::ScriptedListener data;
    c.Send("227 (127,0,0,1," + std::to_string(data.port() / 256) + "," + std::to_string(data.port() % 256) + ")\r\n");
    auto d = data.Accept();
    c.ReadLine();
    c.Send("150 list\r\n");
    d->Send("other.exe\r\n");
    d->Close();
    c.Send("226 done\r\n");
    c.ReadLine();
  });
  fake_.files.AddFile(kDest, "old");
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  std::string source = "FTPPASSIVO:" + host + "\\vtExec.exe";
  EXPECT_FALSE(Fetch(source, 0, 5));
  std::string listed = vt::GetMensagemTraduzida(17, {"vtExec.exe"}) + " FTP: " + host;
  EXPECT_EQ(Lines(), (std::vector<std::string>{" - Download por FTP de " + source +
                                               " falhou. Motivo da falha: Exception, " + listed + "."}));
  EXPECT_EQ(MensagemUltimoErro, vt::GetMensagemTraduzida(16, {listed}));
  EXPECT_TRUE(fake_.processes.Sleeps().empty());
  // Sound behaviour beyond the text: the guard puts the earlier file back too.
  EXPECT_EQ(fake_.files.Content(kDest), "old");
  EXPECT_FALSE(fake_.files.Content(kBackup));
}

// A file system that passes everything to another but lets writes to replacement files fail once a
// number of bytes has been written, as a full disk does.
class FillingDisk : public os::FileSystem {
 public:
  FillingDisk(os::FileSystem& inner, size_t room) : inner_(inner), room_(room) {}
  bool FileExists(const std::string& p) override { return inner_.FileExists(p); }
  bool DirectoryExists(const std::string& p) override { return inner_.DirectoryExists(p); }
  os::Result<os::FileInfo> Stat(const std::string& p) override { return inner_.Stat(p); }
  os::Status SetReadOnly(const std::string& p, bool r) override { return inner_.SetReadOnly(p, r); }
  os::Status CopyFile(const std::string& f, const std::string& t, bool o) override { return inner_.CopyFile(f, t, o); }
  os::Status Rename(const std::string& f, const std::string& t) override { return inner_.Rename(f, t); }
  os::Status Replace(const std::string& f, const std::string& t) override { return inner_.Replace(f, t); }
  os::Status Link(const std::string& f, const std::string& t) override { return inner_.Link(f, t); }
  os::Status DeleteFile(const std::string& p) override { return inner_.DeleteFile(p); }
  os::Status RemoveDirectory(const std::string& p) override { return inner_.RemoveDirectory(p); }
  os::Status CreateDirectories(const std::string& p) override { return inner_.CreateDirectories(p); }
  os::Result<std::vector<os::DirectoryEntry>> ListDirectory(const std::string& p) override {
    return inner_.ListDirectory(p);
  }
  os::Result<std::string> ReadFile(const std::string& p) override { return inner_.ReadFile(p); }
  os::Result<std::string> ReadOwnerOnlyFile(const std::string& p, size_t max) override {
    return inner_.ReadOwnerOnlyFile(p, max);
  }
  os::Status WriteFile(const std::string& p, std::string_view b) override { return inner_.WriteFile(p, b); }
  os::Status WriteFileAtomic(const std::string& p, std::string_view b) override {
    return inner_.WriteFileAtomic(p, b);
  }
  os::Result<std::unique_ptr<os::File>> Open(const std::string& p, os::OpenMode m) override {
    return inner_.Open(p, m);
  }
  os::Result<std::unique_ptr<os::ReplacementFile>> CreateReplacement(const std::string& p,
                                                                     const std::string& model,
                                                                     os::NewFile kind = os::NewFile::kData) override {
    auto f = inner_.CreateReplacement(p, model, kind);
    if (!f) return f;
    return std::unique_ptr<os::ReplacementFile>(std::make_unique<Filling>(std::move(f.Value()), room_));
  }
  os::Result<std::unique_ptr<os::FileLock>> TryLockFile(const std::string& p) override {
    return inner_.TryLockFile(p);
  }

 private:
  class Filling : public os::ReplacementFile {
   public:
    Filling(std::unique_ptr<os::ReplacementFile> f, size_t& room) : f_(std::move(f)), room_(room) {}
    os::Result<size_t> Read(void* b, size_t n) override { return f_->Read(b, n); }
    os::Status Write(const void* d, size_t n) override {
      if (n > room_) return os::Status::Failure(os::kErrorDiskFull);
      room_ -= n;
      return f_->Write(d, n);
    }
    os::Result<uint64_t> Position() override { return f_->Position(); }
    os::Status Seek(uint64_t p) override { return f_->Seek(p); }
    os::Result<uint64_t> Size() override { return f_->Size(); }
    os::Status Close() override { return f_->Close(); }
    void SetLastWriteTime(os::TimePoint t) override { f_->SetLastWriteTime(t); }
    os::Result<os::FileInfo> Stat() override { return f_->Stat(); }
    os::Status Flush() override { return f_->Flush(); }
    os::Status Commit() override { return f_->Commit(); }

   private:
    std::unique_ptr<os::ReplacementFile> f_;
    size_t& room_;
  };
  os::FileSystem& inner_;
  size_t room_;
};

// Serves one file in passive mode: name list, long list that gives its size as `listed_size`,
// then RETR, whose data connection `send_body` fills.
ScriptedServer OneFileServer(std::function<void(ScriptedConnection&)> send_body, size_t listed_size) {
  return ScriptedServer([send_body, listed_size](ScriptedConnection& c) {
    auto data_reply = [&](const std::function<void(ScriptedConnection&)>& payload) {
      EXPECT_EQ(c.ReadLine(), "PASV");
      testsupport::ScriptedListener data;
      c.Send("227 (127,0,0,1," + std::to_string(data.port() / 256) + "," + std::to_string(data.port() % 256) +
             ")\r\n");
      auto d = data.Accept();
      c.ReadLine();
      c.Send("150 go\r\n");
      payload(*d);
      d->Close();
      c.Send("226 done\r\n");
    };
    c.Send("220 ok\r\n");
    c.ReadLine();
    c.Send("230 in\r\n");
    data_reply([](ScriptedConnection& d) { d.Send("big.bin\r\n"); });
    EXPECT_EQ(c.ReadLine(), "TYPE I");
    c.Send("200 binary\r\n");
    data_reply([&](ScriptedConnection& d) {
      d.Send("-rw-r--r--   1 o g " + std::to_string(listed_size) + " Dec 12 18:00 big.bin\r\n");
    });
    data_reply(send_body);
    c.ReadLine();
  });
}

ScriptedServer OneFileServer(std::string body, size_t listed_size) {
  return OneFileServer([body](ScriptedConnection& d) { d.Send(body); }, listed_size);
}

ScriptedServer OneFileServer(const std::string& body) { return OneFileServer(body, body.size()); }

TEST_F(FileFetch, FullLocalDiskIsMessage27AndTheBackupComesBack) {
  ScriptedServer server = OneFileServer(std::string(300000, 'x'));
  FillingDisk disk(fake_.files, 100000);
  os::Os services = fake_.Services();
  services.files = &disk;
  os::ScopedOs scoped(services);
  fake_.files.AddFile("C:\\App\\big.bin", "old");
  std::string source = "ftppassivo:127.0.0.1:" + std::to_string(server.port()) + "\\big.bin";
  EXPECT_FALSE(vt::TransfiraArquivoFTP(source, "C:\\App\\big.bin", "u", "p"));
  EXPECT_EQ(MensagemUltimoErro, vt::GetMensagemTraduzida(27, {"big.bin", vt::GetMensagemErroSistema(os::kErrorDiskFull)}));
}

TEST_F(FileFetch, FullLocalDiskDuringAFetchRestoresTheBackup) {
  ScriptedServer server = OneFileServer(std::string(300000, 'x'));
  FillingDisk disk(fake_.files, 100000);
  os::Os services = fake_.Services();
  services.files = &disk;
  os::ScopedOs scoped(services);
  fake_.files.AddFile("C:\\App\\big.bin", "old");
  std::string source = "ftppassivo:127.0.0.1:" + std::to_string(server.port()) + "\\big.bin";
  EXPECT_FALSE(vt::BaixeArquivo(source, "C:\\App\\big.bin", "u", "p", true, &log_, "", 0, 1, 0));
  // No partial file ever took the destination's place, so the restore has nothing to delete
  // and the cause survives for the caller's message.
  EXPECT_EQ(MensagemUltimoErro, vt::GetMensagemTraduzida(27, {"big.bin", vt::GetMensagemErroSistema(os::kErrorDiskFull)}));
  EXPECT_EQ(fake_.files.Content("C:\\App\\big.bin"), "old");
  EXPECT_FALSE(fake_.files.Content("C:\\App\\_big.bin"));
}

// A local disk that refuses the fetched file's bytes: whatever the fetch kind, the reason the
// caller puts in its final message names the cause, and the earlier file stays in place.
TEST_F(FileFetch, WriteFailureOfEveryKindNamesItsCause) {
  const std::string body(300000, 'x');
  ScriptedServer ftp = OneFileServer(body);
  ScriptedServer web([&body](ScriptedConnection& c) {
    c.ReadHead();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body);
  });
  const struct {
    const char* kind;
    std::string source;
  } cases[] = {
      {"file", "D:\\Share\\big.bin"},
      {"FTP", "FTPPASSIVO:127.0.0.1:" + std::to_string(ftp.port()) + "\\big.bin"},
      {"HTTP", "http://127.0.0.1:" + std::to_string(web.port()) + "/big.bin"},
  };
  fake_.files.AddFile("D:\\Share\\big.bin", body);
  FillingDisk disk(fake_.files, 0);
  os::Os services = fake_.Services();
  services.files = &disk;
  os::ScopedOs scoped(services);
  for (const auto& k : cases) {
    fake_.files.AddFile(kDest, "old");
    EXPECT_FALSE(Fetch(k.source)) << k.kind;
    EXPECT_NE(MensagemUltimoErro.find(vt::GetMensagemErroSistema(os::kErrorDiskFull)), std::string::npos)
        << k.kind << ": " << MensagemUltimoErro;
    EXPECT_EQ(fake_.files.Content(kDest), "old") << k.kind;
    EXPECT_FALSE(fake_.files.Content(kBackup)) << k.kind;
  }
}

TEST_F(FileFetch, FtpDownloadIntoTheFakeDisk) {
  std::string body(1 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  ScriptedServer server = OneFileServer(body);
  std::string source = "FTPPASSIVO:127.0.0.1:" + std::to_string(server.port()) + "\\big.bin";
  EXPECT_TRUE(Fetch(source, 1, 0, "C:\\Dest\\big.bin")) << MensagemUltimoErro;
  EXPECT_EQ(fake_.files.Content("C:\\Dest\\big.bin"), body);
}

TEST_F(FileFetch, ShortDataConnectionWithACompletionReplyIsNotSuccess) {
  // The list promises 300000 bytes, the data connection closes after 1000 with "226".
  ScriptedServer server = OneFileServer(std::string(1000, 'x'), 300000);
  std::string source = "FTPPASSIVO:127.0.0.1:" + std::to_string(server.port()) + "\\big.bin";
  EXPECT_FALSE(vt::TransfiraArquivoFTP(source, "C:\\Dest\\big.bin", "u", "p"));
  EXPECT_EQ(MensagemUltimoErro, vt::GetMensagemTraduzida(15, {"Transfer incomplete: 1000 of 300000 bytes received"}));
}

// Sends 64 KiB pieces until the peer goes (at most 20 s).
void Endless(ScriptedConnection& d) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end && d.Send(std::string(65536, 'e')))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Overall limits of an FTP transfer: a server that never ends its greeting or its data, or that
// sends more than it listed, ends the fetch with the reason and the earlier file back in place.
TEST_F(FileFetch, FtpTransferHasAnOverallLimitAndTheListedSize) {
  vt::TempoLimiteTotalTransferenciaMs = 1500;
  struct Case {
    const char* name;
    std::function<ScriptedServer()> server;
    std::string reason;
  };
  const std::string limit = "FTP session not finished within its time limit of 1500 ms";
  const Case cases[] = {
      {"endless 120 greeting",
       [] {
         return ScriptedServer([](ScriptedConnection& c) {
           const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
           while (std::chrono::steady_clock::now() < end && c.Send("120 Wait a moment\r\n"))
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
         });
       },
       limit},
      {"endless data", [] { return OneFileServer(Endless, 1u << 30); }, limit},
      {"more than listed", [] { return OneFileServer(std::string(300000, 'x'), 1000); },
       "Transfer refused: more than the 1000 bytes listed"},
  };
  for (const auto& k : cases) {
    ScriptedServer server = k.server();
    fake_.files.AddFile("C:\\App\\big.bin", "old");
    std::string source = "ftppassivo:127.0.0.1:" + std::to_string(server.port()) + "\\big.bin";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(vt::BaixeArquivo(source, "C:\\App\\big.bin", "u", "p", true, &log_, "", 0, 1, 0)) << k.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << k.name;
    EXPECT_EQ(MensagemUltimoErro, vt::GetMensagemTraduzida(15, {k.reason})) << k.name;
    EXPECT_EQ(fake_.files.Content("C:\\App\\big.bin"), "old") << k.name;
    EXPECT_FALSE(fake_.files.Content("C:\\App\\_big.bin")) << k.name;
  }
  vt::TempoLimiteTotalTransferenciaMs = 600000;
}

// An upload whose delete of the earlier remote copy fails with anything but 550 stops there.
TEST_F(FileFetch, UploadStopsWhenTheDeleteFailsOtherwiseThanNotFound) {
  std::vector<std::string> commands;  // after the delete
  fake_.files.AddFile("C:\\App\\local.bin", "data");
  {
    ScriptedServer server([&](ScriptedConnection& c) {
      c.Send("220 ok\r\n");
      c.ReadLine();
      c.Send("230 in\r\n");
      EXPECT_EQ(c.ReadLine(), "TYPE I");
      c.Send("200 binary\r\n");
      EXPECT_EQ(c.ReadLine(), "DELE vtExec.exe");
      c.Send("450 File busy\r\n");
      for (std::string l = c.ReadLine(); !l.empty() && l != "QUIT"; l = c.ReadLine()) commands.push_back(l);
    });
    std::string dest = "FTP:127.0.0.1:" + std::to_string(server.port()) + "\\vtExec.exe";
    EXPECT_FALSE(vt::TransfiraArquivoFTP("C:\\App\\local.bin", dest, "u", "p"));
  }
  EXPECT_EQ(MensagemUltimoErro,
            vt::GetMensagemTraduzida(24, {"vtExec.exe", vt::GetMensagemErroSistema(450), "File busy"}));
  // Nothing was sent after the refused delete.
  EXPECT_TRUE(commands.empty()) << commands[0];
}

// The backup steps where the earlier file is the only good copy.
TEST_F(FileFetch, BackupStepsNeverDropTheOnlyGoodCopy) {
  // A run that ended in the middle of a fetch left the backup without its destination: the
  // next backup keeps it, and a failed fetch puts it back.
  fake_.files.AddFile(kBackup, "good");
  EXPECT_TRUE(vt::FacaBackup(kDest));
  EXPECT_EQ(fake_.files.Content(kBackup), "good");
  EXPECT_FALSE(Fetch("D:\\Share\\missing.exe"));
  EXPECT_EQ(fake_.files.Content(kDest), "good");
  EXPECT_FALSE(fake_.files.Content(kBackup));
  // A destination without a backup stays as the failed step left it.
  EXPECT_TRUE(vt::RestaureBackup(kDest));
  EXPECT_EQ(fake_.files.Content(kDest), "good");
  // With both there, the destination is the current copy and the older backup goes; the
  // destination stays in place, whole, beside its backup.
  fake_.files.AddFile(kBackup, "older");
  EXPECT_TRUE(vt::FacaBackup(kDest));
  EXPECT_EQ(fake_.files.Content(kBackup), "good");
  EXPECT_EQ(fake_.files.Content(kDest), "good");
  // A restore after a transfer that never took the destination's place leaves it as it was.
  EXPECT_TRUE(vt::RestaureBackup(kDest));
  EXPECT_EQ(fake_.files.Content(kDest), "good");
  EXPECT_FALSE(fake_.files.Content(kBackup));
}

// The updater refreshed while it runs, under Windows' rules: a running program cannot be
// replaced or deleted, only renamed. The backup is a copy and the running file keeps its name
// through the fetch and the check; only a file that passed takes the name, the running one being
// set aside at that moment. The outcome of the fetch and of its check decides which stays.
struct RunningUpdaterCase {
  const char* name;
  bool source_exists;  // the fetch succeeds
  bool refused;        // the fetched file then fails its check
  const char* left;    // what the destination holds in the end
};

void PrintTo(const RunningUpdaterCase& c, std::ostream* out) { *out << c.name; }

class RunningUpdaterFetch : public FileFetch, public ::testing::WithParamInterface<RunningUpdaterCase> {
 protected:
  // The files beside the destination that hold a file set aside while it runs.
  std::vector<std::string> SetAside() {
    std::vector<std::string> contents;
    for (const std::string& path : fake_.files.Paths()) {
      std::string upper = path;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (upper.rfind("C:\\APP\\.VTEXEC.EXE.TMP-ASIDE", 0) != 0) continue;
      EXPECT_TRUE(fake_.files.Stat(path).Value().attributes & os::kAttrHidden) << path;
      contents.push_back(*fake_.files.Content(path));
    }
    return contents;
  }
};

TEST_P(RunningUpdaterFetch, TheRunningFileKeepsItsNameUntilAGoodOneTakesIt) {
  const RunningUpdaterCase& c = GetParam();
  fake_.files.UseWindowsInUseRules();
  fake_.files.AddFile(kDest, "old", std::nullopt, os::kAttrReadOnly);
  fake_.files.MarkRunning(kDest);
  if (c.source_exists) fake_.files.AddFile("D:\\new.exe", "new");

  // Asked for in another letter case: the destination keeps the name it has on disk.
  std::unique_ptr<os::ReplacementFile> recebido;
  const bool fetched = vt::BaixeArquivoMantendoBackup("D:\\new.exe", "C:\\App\\VTEXEC.EXE", "", "", true, &log_, "",
                                                      0, 1, 0, recebido);
  ASSERT_EQ(fetched, c.source_exists) << MensagemUltimoErro;
  // Whatever the fetch did, the running file is still there under its name; while a fetched file
  // waits for its check, the read-only attribute is kept by the backup only.
  EXPECT_EQ(fake_.files.Content(kDest), "old");
  EXPECT_EQ((fake_.files.Stat(kDest).Value().attributes & os::kAttrReadOnly) != 0, !fetched);
  if (fetched) {
    // Its copy waits under the backup name; the fetched file is held, complete, for its check.
    EXPECT_EQ(fake_.files.Content(kBackup), "old");
    EXPECT_TRUE(fake_.files.Stat(kBackup).Value().attributes & os::kAttrReadOnly);
    ASSERT_TRUE(recebido);
    char lido[8] = {};
    ASSERT_TRUE(recebido->Seek(0));
    EXPECT_EQ(std::string(lido, recebido->Read(lido, sizeof lido).Value()), "new");
    if (c.refused) {
      recebido.reset();
      EXPECT_TRUE(vt::DesfacaBackup("C:\\App\\VTEXEC.EXE")) << MensagemUltimoErro;
    } else {
      EXPECT_TRUE(vt::EfetiveArquivoRecebido("C:\\App\\VTEXEC.EXE", recebido)) << MensagemUltimoErro;
      EXPECT_FALSE(recebido);
      EXPECT_TRUE(vt::ApagueBackup(kDest)) << MensagemUltimoErro;
    }
  } else {
    EXPECT_FALSE(recebido);
  }
  EXPECT_EQ(fake_.files.Content(kDest), c.left);
  const std::vector<std::string> paths = fake_.files.Paths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), kDest), paths.end());
  EXPECT_FALSE(fake_.files.Content(kBackup));
  if (std::string(c.left) == "old") {
    // The running file itself stays, with its attribute: still refused as Windows refuses it.
    EXPECT_TRUE(fake_.files.Stat(kDest).Value().attributes & os::kAttrReadOnly);
    ASSERT_TRUE(fake_.files.SetReadOnly(kDest, false));
    EXPECT_EQ(fake_.files.DeleteFile(kDest).Code(), os::kErrorInUse);
    EXPECT_TRUE(SetAside().empty());
  } else {
    // Its name is free; the file waits, hidden, until it no longer runs.
    EXPECT_EQ(SetAside(), std::vector<std::string>{"old"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    WindowsRules, RunningUpdaterFetch,
    ::testing::Values(RunningUpdaterCase{"FetchedFileTakesTheName", true, false, "new"},
                      RunningUpdaterCase{"FailedFetchKeepsTheRunningFile", false, false, "old"},
                      RunningUpdaterCase{"FileRefusedByItsCheckBringsTheRunningOneBack", true, true, "old"}),
    [](const ::testing::TestParamInfo<RunningUpdaterCase>& info) { return std::string(info.param.name); });

// An earlier backup that is itself running frees its name for the new backup.
TEST_F(FileFetch, RunningEarlierBackupIsSetAsideUnderWindowsRules) {
  fake_.files.UseWindowsInUseRules();
  fake_.files.AddFile(kDest, "old");
  fake_.files.AddFile(kBackup, "older");
  fake_.files.MarkRunning(kBackup);
  fake_.files.AddFile("D:\\new.exe", "new");
  EXPECT_TRUE(Fetch("D:\\new.exe")) << MensagemUltimoErro;
  EXPECT_EQ(fake_.files.Content(kDest), "new");
  EXPECT_FALSE(fake_.files.Content(kBackup));
  const std::vector<std::string> paths = fake_.files.Paths();
  const auto older = [&](const std::string& p) { return fake_.files.Content(p) == std::optional<std::string>("older"); };
  EXPECT_EQ(std::count_if(paths.begin(), paths.end(), older), 1);
}

}  // namespace

namespace {

// Under Windows' rules the fetched file is flushed to the disk before the earlier one is set
// aside: the name is missing only between the two renames.
TEST_F(FileFetch, FetchedFileIsFlushedBeforeTheEarlierOneLeavesItsName) {
  fake_.files.UseWindowsInUseRules();
  fake_.files.AddFile(kDest, "old");
  fake_.files.MarkRunning(kDest);
  fake_.files.AddFile("D:\\new.exe", "new");
  ASSERT_TRUE(Fetch("D:\\new.exe")) << MensagemUltimoErro;
  EXPECT_EQ(fake_.files.Steps(),
            (std::vector<std::string>{"flush C:\\App\\vtExec.exe", "discard C:\\App\\vtExec.exe",
                                      "commit C:\\App\\vtExec.exe", "discard C:\\App\\\\_vtExec.exe"}));
  EXPECT_EQ(fake_.files.Content(kDest), "new");
}

// A read-only updater keeps its attribute under Windows' rules: through a refresh that works or
// fails, one undone after its commit, and the refresh after a run that ended midway (its backup
// kept the attribute, the destination had been made writable for its successor).
struct ReadOnlyCase {
  const char* name;
  std::optional<std::string> backup;  // left by a run that ended midway, read-only
  std::optional<std::string> dest;    // the destination before the fetch
  bool dest_read_only;
  bool source_exists;   // the fetch succeeds
  bool undone;          // the fetched file is put back after its commit (the history not saved)
  const char* left;     // what the destination holds in the end
};

void PrintTo(const ReadOnlyCase& c, std::ostream* out) { *out << c.name; }

class ReadOnlyUpdater : public FileFetch, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyUpdater, KeepsItsAttributeUnderWindowsRules) {
  const ReadOnlyCase& c = GetParam();
  fake_.files.UseWindowsInUseRules();
  if (c.backup) fake_.files.AddFile(kBackup, *c.backup, std::nullopt, os::kAttrReadOnly);
  if (c.dest) fake_.files.AddFile(kDest, *c.dest, std::nullopt, c.dest_read_only ? os::kAttrReadOnly : 0u);
  if (c.source_exists) fake_.files.AddFile("D:\\new.exe", "new");
  std::unique_ptr<os::ReplacementFile> recebido;
  const bool fetched = vt::BaixeArquivoMantendoBackup("D:\\new.exe", kDest, "", "", true, &log_, "", 0, 1, 0, recebido);
  ASSERT_EQ(fetched, c.source_exists) << MensagemUltimoErro;
  if (fetched) {
    ASSERT_TRUE(vt::EfetiveArquivoRecebido(kDest, recebido)) << MensagemUltimoErro;
    if (c.undone) {
      EXPECT_TRUE(vt::DescarteArquivoRecebido(kDest)) << MensagemUltimoErro;
    } else {
      EXPECT_TRUE(vt::ApagueBackup(kDest)) << MensagemUltimoErro;
    }
  }
  EXPECT_EQ(fake_.files.Content(kDest), c.left);
  auto info = fake_.files.Stat(kDest);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info.Value().attributes & os::kAttrReadOnly);
  EXPECT_FALSE(fake_.files.Content(kBackup));
}

INSTANTIATE_TEST_SUITE_P(
    WindowsRules, ReadOnlyUpdater,
    ::testing::Values(
        ReadOnlyCase{"RefreshWorks", std::nullopt, "old", true, true, false, "new"},
        ReadOnlyCase{"RefreshFails", std::nullopt, "old", true, false, false, "old"},
        ReadOnlyCase{"RefreshUndoneAfterItsCommit", std::nullopt, "old", true, true, true, "old"},
        ReadOnlyCase{"AfterARunEndedMidwayRefreshWorks", "old", "old", false, true, false, "new"},
        ReadOnlyCase{"AfterARunEndedMidwayRefreshFails", "old", "old", false, false, false, "old"},
        ReadOnlyCase{"AfterARunEndedWithTheNameFreeRefreshFails", "old", std::nullopt, false, false, false, "old"}),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return std::string(info.param.name); });

}  // namespace
