// The updater self-refresh of the verification against a real FTP server (pyftpdlib on
// 127.0.0.1): fetch in active and passive mode with a scrambled password, and the fall-back texts
// built from the server's replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "loader/uvtUpdCriptografia.h"
#include "loader/uvtUpdIni.h"
#include "loader/verification/aCRC32.h"
#include "loader/verification/uvtUpdFileUtil.h"
#include "loader/verification/uvtUpdVerificacao.h"
#include "rtl/Encoding.h"
#include "rtl/Exception.h"
#include "tests/loader/verification/InstallFixture.h"
#include "tests/loader/verification/Requisito.h"
#include "tests/support/TestServers.h"

namespace {

using vt::testing::InstallFixture;
using vt::testing::Requisito;

// The three texts appended after a carriage return to a failed location's reply. The tests rebuild
// whole expected messages and log lines from them, so a change to the wording here must match the
// verification's wording exactly.
const std::string kSegundoIndisponivel = "O segundo local update não está disponível.";
const std::string kTerceiroIndisponivel = "O terceiro local update não está disponível.";
const std::string kTerceiroDesligado =
    "Não foi possível tentar a atualização no terceiro local update, pois está configurado para fldisponivel3 = N";

// Returns the CRC-32 of the bytes as a signed decimal string, the form the requirement's CRC field
// is compared in. The cast to int32_t makes a checksum with its top bit set come out negative
// rather than as a large unsigned number.
std::string Crc(const std::string& bytes) {
  return std::to_string(
      static_cast<int32_t>(vt::CRC32Final(vt::CRC32Update(bytes.data(), vt::CRC32Init(), bytes.size()))));
}

// A password and its scrambled form as the application server sends it, chosen so that no
// scrambled byte is blank, a control character, the table's separator or a byte that the ANSI
// code page leaves undefined.
std::pair<std::string, std::string> SenhaEmbaralhada() {
  // The key is converted to the ANSI code page so that each scrambled byte can be computed below
  // as the single-byte sum of a password byte and a key byte.
  const std::string chave = rtl::Utf8ToAnsi(vt::ChaveCriptografia());
  // Tries seeds in turn and returns the first password whose every scrambled byte passes the check
  // and which round-trips through Descriptografe; after 100000 failed seeds the helper throws,
  // failing the test.
  for (int n = 0; n < 100000; ++n) {
    // Twenty characters, so that no blank padding is scrambled; the letters vary with n.
    std::string senha;
    // The state starts from n and advances by a fixed multiply-and-add per letter, and each letter
    // comes from bits 16 and up of the state, so each seed yields a different fixed 20-letter
    // password.
    for (unsigned v = static_cast<unsigned>(n) * 2654435761u + 1; senha.size() < 20; v = v * 1103515245u + 12345u) {
      senha += static_cast<char>('a' + (v >> 16) % 26);
    }
    // The scrambled form is built here by hand: the output of InvertaBlocosDeQuatro with each byte
    // added to the key byte at the same index.
    const std::string x = vt::InvertaBlocosDeQuatro(senha);
    std::string s(x.size(), ' ');
    bool ok = true;
    for (size_t i = 0; i < x.size() && ok; ++i) {
      // The sum wraps modulo 256 through the unsigned char cast; for example 0xF0 + 0x20 gives
      // 0x10, which the next line rejects as a control character.
      const auto c =
          static_cast<unsigned char>(static_cast<unsigned char>(x[i]) + static_cast<unsigned char>(chave[i]));
      ok = c > 0x20 && c != 0x7F && c != ';' && c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D;
      s[i] = static_cast<char>(c);
    }
    // The round-trip confirms that the hand-built form is exactly what the code under test
    // unscrambles. The pair returned is the plain password, for the server account, and the
    // scrambled form in UTF-8, for the requirement.
    if (ok && vt::Descriptografe(rtl::AnsiToUtf8(s)) == senha) return {senha, rtl::AnsiToUtf8(s)};
  }
  throw std::runtime_error("no password scrambles to printable text");
}

class VerificationFtp : public ::testing::Test {
 protected:
  // Each test starts with a fresh InstallFixture; the optional lets it be built here instead of in
  // the constructor.
  void SetUp() override { inst_.emplace(5060); }

  // Builds a location text: a scheme prefix ("FTP:" or "FTPPASSIVO:"), the running server's
  // address and port, and a trailing backslash. Servidor must have started the server first, since
  // the port comes from it.
  std::string Ftp(const std::string& prefixo = "FTP:") const {
    return prefixo + "127.0.0.1:" + std::to_string(server_->port()) + "\\";
  }
  // A requirement for vtExec.exe under the server's updates folder whose CRC is that of kConteudo,
  // so only a complete, correct download passes the checksum.
  Requisito Exec() {
    Requisito r;
    r.nmObjeto = "vtExec.exe";
    r.nmLocalOrigem = "updates\\";
    r.nuCRC = Crc(kConteudo);
    return r;
  }
  // Runs one verification for system 7 over a one-row requirement table laid out with the given
  // field count; a true result means the system still needs updating.
  bool Verifique(const Requisito& r, int campos, bool versionada = false) {
    vt::TvtUpdVerificacao v(&*log_, &resultado_, 7, &vt::UpdIniGlobal());
    return v.EhNecessarioAtualizarSistema(vt::testing::Texto({r}, campos), false, versionada);
  }
  // Expects the verification to throw an rtl::Exception of exactly the base class and returns its
  // message. Without a throw, the test is marked failed and an empty string comes back.
  std::string Falha(const Requisito& r, int campos) {
    try {
      Verifique(r, campos);
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.ClassName(), "Exception");
      return e.Message();
    }
    ADD_FAILURE() << "no exception";
    return {};
  }
  // Replaces any earlier server with a fresh one and writes the content under updates/vtExec.exe,
  // the path that Exec's requirement and the Ftp location point to.
  void Servidor(std::vector<std::pair<std::string, std::string>> usuarios, bool anonimo = false) {
    testsupport::FtpServerOptions options;
    options.users = std::move(usuarios);
    options.anonymous = anonimo;
    server_.emplace(options);
    std::filesystem::create_directories(server_->root() + "/updates");
    testsupport::WriteFile(server_->root() + "/updates/vtExec.exe", kConteudo);
  }
  // Log lines with their dates removed, so that tests can compare them as exact strings.
  std::vector<std::string> Linhas() const { return vt::testing::LinhasSemData(*log_); }

  const std::string kConteudo = std::string(200000, 'u') + "updater";
  std::optional<InstallFixture> inst_;
  std::optional<testsupport::FtpServer> server_;
  // Held in an optional so that a test can start a new, empty log with emplace, as the reply-text
  // test does between its two layouts.
  std::optional<vt::TvtUpdLog> log_{std::in_place};
  vt::TvtUpdLog resultado_;
};

TEST_F(VerificationFtp, FetchesTheUpdaterWithTheUnscrambledPassword) {
  const auto [senha, embaralhada] = SenhaEmbaralhada();
  Servidor({{"user", senha}});
  // Active mode first, then passive mode, against the same server. The local file is removed at
  // the start of each pass, so the second pass has to fetch it again.
  for (const std::string prefixo : {"FTP:", "FTPPASSIVO:"}) {
    SCOPED_TRACE(prefixo);
    std::filesystem::remove(inst_->Native("vtExec.exe"));
    Requisito r = Exec();
    r.deLocalUpdate = Ftp(prefixo);
    r.deUsuario = "user";
    r.deSenha = embaralhada;
    r.flDisponivel2 = "N";
    r.flDisponivel3 = "N";
    // No update remains necessary once the updater is fetched. The history must then hold the
    // VTEXEC.EXE entry, and no vtVerify.lcm file may be left behind.
    EXPECT_FALSE(Verifique(r, 16));
    EXPECT_EQ(inst_->Read("vtExec.exe"), kConteudo);
    EXPECT_NE(inst_->Read("log/vtExec.hst").value_or("").find("VTEXEC.EXE;10;1;"), std::string::npos);
    EXPECT_FALSE(inst_->Exists("log/vtVerify.lcm"));
  }
}

TEST_F(VerificationFtp, VersionedFetchFromTheServer) {
  // An anonymous server. With versioning on, the fetch asks for the name with the control number
  // appended ("vtExec.exe_77"), so the installed content must be "versioned" and not kConteudo.
  Servidor({}, true);
  testsupport::WriteFile(server_->root() + "/updates/vtExec.exe_77", "versioned");
  Requisito r = Exec();
  r.deLocalUpdate = Ftp();
  r.deUsuario = "anonymous";
  r.nuControle = "77";
  r.nuCRC = Crc("versioned");
  EXPECT_FALSE(Verifique(r, 16, true));
  EXPECT_EQ(inst_->Read("vtExec.exe"), "versioned");
}

TEST_F(VerificationFtp, RefusedLoginFallsBackToAFileLocation) {
  Servidor({{"user", "secret"}});
  inst_->Write("repo2/vtExec.exe", kConteudo);
  Requisito r = Exec();
  r.deLocalUpdate = Ftp();
  // The login is refused. The second location is a plain folder, and with nmLocalOrigem empty the
  // file is looked for directly inside repo2.
  r.deUsuario = "nobody";
  r.deLocalUpdate2 = inst_->Logical("repo2") + "\\";
  r.nmLocalOrigem = "";
  r.flDisponivel2 = "S";
  EXPECT_FALSE(Verifique(r, 16));
  EXPECT_EQ(inst_->Read("vtExec.exe"), kConteudo);
  const auto l = Linhas();
  // The first "EXCEPTION: " line must name the exception class, and the line after it must repeat
  // the same text without the 11-character "EXCEPTION: " prefix.
  const auto e1 = std::find_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("EXCEPTION: ", 0) == 0; });
  ASSERT_NE(e1, l.end());
  EXPECT_NE(e1->find("ExceptionClass="), std::string::npos) << *e1;
  EXPECT_EQ(*(e1 + 1), e1->substr(11));
}

TEST_F(VerificationFtp, ReplyTextWhenTheOtherLocationsAreOff) {
  Servidor({{"user", "secret"}});
  const std::string prefixo = "Não foi possível tentar a atualização no primeiro local update. Retorno do FTP: ";

  // Sixteen fields: both other locations are named unavailable.
  Requisito r = Exec();
  r.deLocalUpdate = Ftp();
  r.deUsuario = "nobody";
  const std::string msg = Falha(r, 16);
  ASSERT_EQ(msg.rfind(prefixo, 0), 0u) << msg;
  // The server's reply is the part between the prefix and the first carriage return, which
  // separates it from the texts about the other locations.
  const std::string resposta = msg.substr(prefixo.size(), msg.find('\r') - prefixo.size());
  EXPECT_NE(resposta.find("Authentication failed"), std::string::npos) << resposta;
  EXPECT_EQ(msg, prefixo + resposta + "\r" + kSegundoIndisponivel + "\r" + kTerceiroIndisponivel);
  EXPECT_FALSE(inst_->Exists("vtExec.exe"));
  const auto l = Linhas();
  // The combined message is logged as one line, and the line after it says that the third location
  // is switched off.
  const auto combinado = std::find(l.begin(), l.end(), msg);
  ASSERT_NE(combinado, l.end());
  ASSERT_NE(combinado + 1, l.end());
  EXPECT_EQ(*(combinado + 1), kTerceiroDesligado);

  // Fourteen fields: no third location in the layout, so only the second is named.
  log_.emplace();
  // With fourteen fields the layout has no third location, so only the second location's text
  // follows the reply.
  EXPECT_EQ(Falha(r, 14), prefixo + resposta + "\r" + kSegundoIndisponivel);
}

// Both locations refuse the login. The message names the second location and ends with the
// third-location text, and its single carriage return shows that the first location's reply is not
// carried into it.
TEST_F(VerificationFtp, ReplyOfTheSecondLocationWithoutAThird) {
  Servidor({{"user", "secret"}});
  Requisito r = Exec();
  r.deLocalUpdate = Ftp();
  r.deLocalUpdate2 = Ftp("FTPPASSIVO:");
  r.deUsuario = "nobody";
  r.flDisponivel2 = "S";
  const std::string msg = Falha(r, 14);
  const std::string prefixo = "Não foi possível tentar a atualização no segundo local update. Retorno do FTP: ";
  ASSERT_EQ(msg.rfind(prefixo, 0), 0u) << msg;
  EXPECT_NE(msg.find("Authentication failed"), std::string::npos) << msg;
  EXPECT_EQ(msg.substr(msg.size() - kTerceiroIndisponivel.size() - 1), "\r" + kTerceiroIndisponivel);
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\r'), 1);
}

TEST_F(VerificationFtp, ReplyOfTheThirdLocation) {
  Servidor({{"user", "secret"}});
  Requisito r = Exec();
  r.deLocalUpdate = Ftp();
  r.deLocalUpdate2 = Ftp();
  r.deLocalUpdate3 = Ftp();
  r.deUsuario = "nobody";
  r.flDisponivel2 = "S";
  r.flDisponivel3 = "S";
  // Every location refuses, so the message names the third location and has nothing appended after
  // it.
  const std::string msg = Falha(r, 16);
  const std::string prefixo = "Não foi possível tentar a atualização no terceiro local update. Retorno do FTP: ";
  ASSERT_EQ(msg.rfind(prefixo, 0), 0u) << msg;
  EXPECT_EQ(msg.find('\r'), std::string::npos);
  // The global flag LocalUpdatePrincipalEmUso must still be true after every location has failed.
  EXPECT_TRUE(vt::LocalUpdatePrincipalEmUso);
}

}  // namespace
