// The generic connection's reports that need no server: missing class id, missing design-time
// address, reports raised or handed to the error event, the certificate's path.
#include "connection/uvtConexaoGenerica.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "connection/uvtConexaoGenericaBalanceada.h"

namespace vt {
namespace {

// Collects what each event hands over. The error event is attached only on request, so a test can
// see a report either raised from Conectar or passed to that event.
struct Recorder {
  std::vector<std::string> log;
  std::vector<std::string> errors;
  std::vector<std::pair<TvtTipoEventoProgresso, std::string>> progress;

  template <class T>
  void Attach(T& connection, bool with_error_event) {
    connection.SetEventoLog([this](rtl::TObject*, const std::string& m) { log.push_back(m); });
    connection.SetEventoProgresso(
        [this](rtl::TObject*, TvtTipoEventoProgresso k, const std::string& m) { progress.emplace_back(k, m); });
    if (with_error_event) {
      connection.SetEventoErroConexao([this](rtl::TObject*, const std::string& m) { errors.push_back(m); });
    }
  }
};

// Returns the message of the rtl::Exception that Conectar raises, or a marker text when it raises
// nothing.
std::string RaisedBy(TvtConexaoGenerica& connection) {
  try {
    connection.Conectar();
  } catch (const rtl::Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// Defaults: timeouts of 2 s to connect and 60 s for a stuck server and for the internet, plain
// socket, and no connection object or addresses.
TEST(TvtConexaoGenerica, InitialValues) {
  TvtConexaoGenerica c(false);
  EXPECT_EQ(c.DescricaoServico(), "servidor de aplicação");
  EXPECT_EQ(c.TimeoutConexaoMS(), 2000);
  EXPECT_EQ(c.TimeoutServidorTravadoMS(), 60000);
  EXPECT_EQ(c.TimeoutInternetMS(), 60000);
  EXPECT_FALSE(c.IgnorarErro());
  EXPECT_FALSE(c.DesignTime());
  EXPECT_EQ(c.TipoConexao(), TvtTipoConexao::Socket);
  EXPECT_EQ(c.Conexao(), nullptr);
  EXPECT_EQ(c.EnderecosServidor().Count(), 0);
}

// A missing GUID is raised whether IgnorarErro is false or true. It is logged once, before any
// progress event.
TEST(TvtConexaoGenerica, MissingGuidIsReportedEvenWhenErrorsAreIgnored) {
  for (const bool ignore : {false, true}) {
    TvtConexaoGenerica c(false);
    c.EnderecosServidor().AddIP("127.0.0.1:1");
    c.SetIgnorarErro(ignore);
    Recorder r;
    r.Attach(c, false);
    EXPECT_EQ(RaisedBy(c), "A GUID do servidor de aplicação não foi informada.") << ignore;
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0], "A GUID do servidor de aplicação não foi informada.");
    EXPECT_TRUE(r.progress.empty()) << "reported before any progress";
  }
}

// With an error event assigned, Conectar returns false and hands the report to the event instead
// of raising it. The message names the service through DescricaoServico.
TEST(TvtConexaoGenerica, ReportGoesToTheErrorEventWhenAssigned) {
  TvtConexaoGenerica c(false);
  c.SetDescricaoServico("servidor de balanceamento");
  Recorder r;
  r.Attach(c, true);
  EXPECT_FALSE(c.Conectar());
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "A GUID do servidor de balanceamento não foi informada.");
}

// On the design-time path the IP address is checked before the GUID: the first case has a GUID but
// no IP and still fails on the IP. The log always starts with the path's name.
TEST(TvtConexaoGenerica, DesignTimeNeedsAnIPAddressThenAGuid) {
  struct Case {
    std::vector<std::string> urls;
    std::string ip;
    std::string guid;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "", "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}", "O endereço IP do servidor de aplicação não foi informado."},
      // Only "IP:" addresses count on this path.
      {{"http://127.0.0.1:1/x"}, "", "", "O endereço IP do servidor de aplicação não foi informado."},
      {{}, "127.0.0.1:1", "", "A GUID do servidor de aplicação não foi informada."},
  };
  for (const Case& k : cases) {
    TvtConexaoGenerica c(false);
    c.SetDesignTime(true);
    for (const std::string& u : k.urls) c.EnderecosServidor().AddURL(u);
    // The empty ip of the first two cases is still added, and the expected result shows it counts
    // as no IP address.
    c.EnderecosServidor().AddIP(k.ip);
    c.SetGuidServidor(k.guid);
    Recorder r;
    r.Attach(c, false);
    EXPECT_EQ(RaisedBy(c), k.expected);
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0], "InternalConectarDesignTime");
    EXPECT_EQ(r.log[1], k.expected);
    EXPECT_TRUE(r.progress.empty());
  }
}

// The caller's own events are not the address's failure: a progress event that raises (a user
// who cancels) ends Conectar with its own exception instead of moving on to the next address.
TEST(TvtConexaoGenerica, AnExceptionOfTheProgressEventLeavesConectar) {
  TvtConexaoGenerica c(false);
  c.SetGuidServidor("{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}");
  // Two IPS addresses select the encrypted-socket path and give a second address the loop could
  // move on to.
  c.EnderecosServidor().AddIPS("127.0.0.1:1");
  c.EnderecosServidor().AddIPS("127.0.0.1:2");
  std::vector<std::string> log;
  c.SetEventoLog([&log](rtl::TObject*, const std::string& m) { log.push_back(m); });
  c.SetEventoProgresso([](rtl::TObject*, TvtTipoEventoProgresso k, const std::string&) {
    // Throws on the first update event, which comes after the first connection attempt has been
    // logged.
    if (k == TvtTipoEventoProgresso::tepAtualizacao) throw rtl::Exception("cancelado");
  });
  EXPECT_EQ(RaisedBy(c), "cancelado");
  EXPECT_EQ(c.Conexao(), nullptr);
  // Nothing failed and no second address was tried.
  const std::vector<std::string> expected = {
      "Não está na rede interna com enderecos ",
      "InternalConectarSocketCriptografado psEnderecos = IPS:127.0.0.1:1; IPS:127.0.0.1:2; ",
      "Tentando conectar no servidor de aplicação do endereço 127.0.0.1:1...",
  };
  EXPECT_EQ(log, expected);
}

// The first ".exe", in any letter case, becomes ".cer" even inside a folder name. A path with no
// ".exe" gets ".cer" appended.
TEST(CaminhoCertificadoExecutavel, FirstExeInAnyCaseBecomesCer) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\App\\loader.exe", "C:\\App\\loader.cer"},
      {"C:\\App\\loader.EXE", "C:\\App\\loader.cer"},
      {"C:\\App\\loader.Exe", "C:\\App\\loader.cer"},
      {"C:\\App.exe\\loader.exe", "C:\\App.cer\\loader.exe"},  // the first one, wherever it is
      {"Z:\\opt\\app\\vtLoader", "Z:\\opt\\app\\vtLoader.cer"},
  };
  for (const auto& [exe, cer] : cases) EXPECT_EQ(CaminhoCertificadoExecutavel(exe), cer) << exe;
}

// The balanced connection has the same timeout defaults, no system version and no connection
// object.
TEST(TvtConexaoGenericaBalanceada, InitialValuesAndReportsRaisedOrHandedOver) {
  TvtConexaoGenericaBalanceada b(false);
  EXPECT_EQ(b.TimeoutConexaoMS(), 2000);
  EXPECT_EQ(b.TimeoutServidorTravadoMS(), 60000);
  EXPECT_EQ(b.TimeoutInternetMS(), 60000);
  EXPECT_EQ(b.VersaoSistema(), "");
  EXPECT_EQ(b.Conexao(), nullptr);

  // Direct path without a class id: the inner connection's report reaches the caller.
  try {
    b.Conectar();
    ADD_FAILURE() << "nothing raised";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "A GUID do servidor de aplicação não foi informada.");
  }
  // Once an error event is assigned, the same report goes to that event and Conectar returns
  // false.
  std::vector<std::string> errors;
  b.SetEventoErroConexao([&errors](rtl::TObject*, const std::string& m) { errors.push_back(m); });
  EXPECT_FALSE(b.Conectar());
  EXPECT_EQ(errors, std::vector<std::string>{"A GUID do servidor de aplicação não foi informada."});
}

}  // namespace
}  // namespace vt
