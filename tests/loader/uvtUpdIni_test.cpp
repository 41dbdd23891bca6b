/*
 * Checks TvtUpdIni against an in-memory file system: how it reads vtCFG.ini next to the
 * executable, caches and logs values, applies integer rules and defaults, and builds and rewrites
 * the balancer address list. It also checks the RPC writes, encoding preservation and write
 * failures. The Configuracao fixture writes the settings file with Grave and then starts the
 * loader units with Inicie. Starting the units runs the start-up check, which backs up a sound
 * file to CopiaSeguranca.txt or restores a damaged or missing one from it. The units also own the
 * process-wide TvtUpdIni that UpdIniGlobal returns, so Pare ends it.
 */
#include "loader/uvtUpdIni.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loader/uvtUpdConfig.h"
#include "loader/uvtUpdLog.h"
#include "loader/uvtUpdUnidades.h"
#include "os/fake/FakeOs.h"
#include "os/os.h"
#include "rtl/Encoding.h"
#include "rtl/Exception.h"
#include "rtl/IniFiles.h"

namespace {

using vt::TvtUpdIni;
using vt::TvtUpdLog;

constexpr char kIni[] = "C:\\App\\vtCFG.ini";
constexpr char kCopia[] = "C:\\App\\CopiaSeguranca.txt";

bool TerminaCom(const std::string& texto, const std::string& fim) {
  // The size test comes first, so size() - fim.size() cannot wrap around when fim is longer.
  return texto.size() >= fim.size() && texto.compare(texto.size() - fim.size(), fim.size(), fim) == 0;
}

// The sub-line texts of a log, without their time stamps.
std::vector<std::string> Subtextos(const TvtUpdLog& log) {
  std::vector<std::string> linhas;
  for (int i = 0; i < log.Count(); ++i) {
    const std::string linha = log.Value(i);
    // The separator " :  - " has six characters, which is why the text starts at p + 6. A line
    // without it is kept whole.
    const size_t p = linha.find(" :  - ");
    linhas.push_back(p == std::string::npos ? linha : linha.substr(p + 6));
  }
  return linhas;
}

// The loader's units started on an in-memory file system with the executable C:\App\loader.exe.
class Configuracao : public ::testing::Test {
 protected:
  // Replaces the settings file; each version gets a later time, as a real edit would.
  void Grave(const std::string& conteudo) {
    // ++versao_ goes into the seconds field, so the first write is stamped 00:00:01, the next
    // 00:00:02, and so on.
    fake_.files.AddFile(kIni, conteudo, os::FromUtcDateTime(os::DateTime{2024, 1, 1, 0, 0, ++versao_, 0}));
  }
  void Inicie(std::optional<std::string> ini) {
    if (ini) Grave(*ini);
    unidades_ = std::make_unique<vt::TvtUpdUnidades>();
  }
  void Pare() { unidades_.reset(); }
  std::string Arquivo(const std::string& caminho) { return fake_.files.Content(caminho).value_or("<none>"); }
  std::vector<std::string> Linhas() const { return Subtextos(log_); }

  os::fake::FakeOs fake_;
  os::ScopedOs scoped_{fake_.Services()};
  std::unique_ptr<vt::TvtUpdUnidades> unidades_;
  TvtUpdLog log_;
  int versao_ = 0;
};

TEST_F(Configuracao, TextSettingsAreCachedAndLoggedOnEveryCall) {
  Inicie("[VTUPDATE]\r\nLocalUpdate=3\r\nCdSistema= 12 \r\n[servidor]\r\nGUIDServidor={X}\r\n");
  TvtUpdIni ini(&log_);
  EXPECT_EQ(ini.getLocalUpdate(), "3");
  // Surrounding spaces are trimmed from the value " 12 ".
  EXPECT_EQ(ini.getCdSistema(), "12");
  EXPECT_EQ(ini.getGuidServidorVt4(), "{X}") << "section names match without case";
  Grave("[VTUPDATE]\r\nLocalUpdate=4\r\n");
  EXPECT_EQ(ini.getLocalUpdate(), "3") << "a value read once stays";
  EXPECT_EQ(ini.getEnderecoIPVt4(), "");
  // A cached value is logged again on each call. The log names the section "Servidor" as the
  // getter spells it, not as the file does.
  EXPECT_EQ(Linhas(), (std::vector<std::string>{
                          "vtCFG.ini -> LocalUpdate (VTUPDATE,LocalUpdate): \"3\"",
                          "vtCFG.ini -> CdSistema (VTUPDATE,CdSistema): \"12\"",
                          "vtCFG.ini -> GuidServidorVt4 (Servidor,GUIDServidor): \"{X}\"",
                          "vtCFG.ini -> LocalUpdate (VTUPDATE,LocalUpdate): \"3\"",
                          "vtCFG.ini -> EnderecoIPVt4 (Servidor,enderecoIP): \"\"",
                      }));
  EXPECT_TRUE(TerminaCom(log_.Value(0), " : " " - vtCFG.ini -> LocalUpdate (VTUPDATE,LocalUpdate): \"3\""));
}

TEST_F(Configuracao, EmptyTextIsReadAgainOnEveryCall) {
  Inicie("[VTUPDATE]\r\nLocalUpdate=\r\n");
  TvtUpdIni ini(nullptr);
  EXPECT_EQ(ini.getLocalUpdate(), "");
  Grave("[VTUPDATE]\r\nLocalUpdate=7\r\n");
  // An empty result is not cached, so the second call sees the new value 7.
  EXPECT_EQ(ini.getLocalUpdate(), "7");
}

TEST_F(Configuracao, WithoutLogNothingIsWritten) {
  Inicie("[VTUPDATE]\r\nLocalUpdate=3\r\n");
  TvtUpdIni ini(nullptr);
  EXPECT_EQ(ini.getLocalUpdate(), "3");
  EXPECT_EQ(ini.vtLog(), nullptr);
  ini.vtLog(&log_);
  ini.getLocalUpdate();
  EXPECT_EQ(log_.Count(), 1);
}

TEST_F(Configuracao, YesNoSettings) {
  const struct {
    std::optional<std::string> valor;
    bool resposta;
    std::string logado;
  } casos[] = {
      {"n", false, "n"}, {"N", false, "N"}, {"S", true, "S"},   {"s", true, "s"},
      {"", true, ""},    {std::nullopt, true, "S"},  {"X", true, "X"}, {"No", true, "No"},
  };
  Inicie(std::nullopt);
  for (const auto& c : casos) {
    Grave(c.valor ? "[VTUPDATE]\r\nPodeAtualizar=" + *c.valor + "\r\nUsaNomeComputador=" +
                                             *c.valor + "\r\n"
                                       : "[VTUPDATE]\r\n");
    TvtUpdLog log;
    TvtUpdIni ini(&log);
    for (int vez = 0; vez < 2; ++vez) {
      EXPECT_EQ(ini.getPodeAtualizar(), c.resposta) << c.valor.value_or("<missing>");
      EXPECT_EQ(ini.getUsaNomeComputador(), c.resposta) << c.valor.value_or("<missing>");
    }
    const std::vector<std::string> linhas = Subtextos(log);
    ASSERT_EQ(linhas.size(), 4u);
    EXPECT_EQ(linhas[2], "vtCFG.ini -> PodeAtualizar (VTUPDATE,PodeAtualizar): \"" + c.logado + "\"");
    EXPECT_EQ(linhas[3], "vtCFG.ini -> UsaNomeComputador (VTUPDATE,UsaNomeComputador): \"" + c.logado + "\"");
  }
}

TEST_F(Configuracao, TimeoutsReadWithIntegerRules) {
  const struct {
    std::optional<std::string> valor;
    int32_t conexao;
    int32_t internet;
    int32_t travado;  // the call deadline: a value that sets no bound gives the default
  } casos[] = {
      {"abc", 2000, 60000, 300000}, {"", 2000, 60000, 300000},     {std::nullopt, 2000, 60000, 300000},
      {"0x10", 16, 16, 16},         {"-5", -5, -5, 300000},         {"1500", 1500, 1500, 1500},
      {"0", 0, 0, 300000},
  };
  Inicie(std::nullopt);
  for (const auto& c : casos) {
    Grave(c.valor ? "[Servidor]\r\nTimeoutConexaoMS=" + *c.valor + "\r\nTimeoutInternetMs=" + *c.valor +
                        "\r\nTimeoutServidorTravadoMS=" + *c.valor + "\r\n"
                  : "");
    TvtUpdIni ini(nullptr);
    EXPECT_EQ(ini.GetTimeoutConexaoMs(), c.conexao) << c.valor.value_or("<missing>");
    EXPECT_EQ(ini.GetTimeoutInternetMs(), c.internet) << c.valor.value_or("<missing>");
    EXPECT_EQ(ini.GetTimeoutServidorTravadoMS(), c.travado) << c.valor.value_or("<missing>");
  }
}

TEST_F(Configuracao, ZeroTimeoutIsReadAnewAndLoggedInDecimal) {
  Inicie("[Servidor]\r\nTimeoutConexaoMS=0\r\nTimeoutInternetMs=$20\r\n");
  TvtUpdIni ini(&log_);
  EXPECT_EQ(ini.GetTimeoutConexaoMs(), 0);
  Grave("[Servidor]\r\nTimeoutConexaoMS=900\r\n");
  // Zero is not cached, so 900 is read on the next call. 900 is then cached, so the later value 1
  // is never seen.
  EXPECT_EQ(ini.GetTimeoutConexaoMs(), 900);
  Grave("[Servidor]\r\nTimeoutConexaoMS=1\r\n");
  EXPECT_EQ(ini.GetTimeoutConexaoMs(), 900);
  EXPECT_EQ(Linhas().back(), "vtCFG.ini -> TimeOutConexaoMs (Servidor,TimeoutConexaoMS): \"900\"");
}

TEST_F(Configuracao, DownloadAndProxyIntegers) {
  const struct {
    std::string valor;
    int32_t tentativas, espera, porta, portaLocal;
  } casos[] = {
      {"", 1, 1, 0, 345},          {"x", 1, 1, 0, 345},    {"-3", -3, -3, -3, -3},
      {"0", 0, 0, 0, 0},           {"$1F", 31, 31, 31, 31}, {"99999999999", 1, 1, 0, 345},
      {" 8", 8, 8, 8, 8},
  };
  Inicie(std::nullopt);
  for (const auto& c : casos) {
    Grave("[VTUPDATE]\r\nMaximoTentativasDownload=" + c.valor +
                                  "\r\nTempoEsperaSegundosNovaTentativaDownload=" + c.valor + "\r\nPortaProxy=" +
                                  c.valor + "\r\n[SERVIDOR]\r\nPORTA=" + c.valor + "\r\n");
    TvtUpdIni ini(&log_);
    EXPECT_EQ(ini.GetMaximoTentativasDownload(), c.tentativas) << c.valor;
    EXPECT_EQ(ini.GetTempoEsperaSegundosNovaTentativaDownload(), c.espera) << c.valor;
    EXPECT_EQ(ini.GetProxyPort(), c.porta) << c.valor;
    EXPECT_EQ(ini.GetPortaServidorLocalUpdate(), c.portaLocal) << c.valor;
  }
  // log_ is shared by every case in the loop, so this count covers all seven objects.
  EXPECT_EQ(log_.Count(), 0) << "these getters write no reading line";

  Grave("");
  TvtUpdIni padrao(nullptr);
  EXPECT_EQ(padrao.GetMaximoTentativasDownload(), 1);
  EXPECT_EQ(padrao.GetTempoEsperaSegundosNovaTentativaDownload(), 1);
  EXPECT_EQ(padrao.GetProxyPort(), 0);
  EXPECT_EQ(padrao.GetPortaServidorLocalUpdate(), 345);
}

TEST_F(Configuracao, UnloggedTextSettings) {
  Inicie(
      "[VTUPDATE]\r\nEnderecoProxy=proxy.local\r\nFakeLocalIP=10.0.0.9\r\nFakeNomeMaquina=PC1\r\n"
      "FakeUsuarioMaquina=ana\r\n[SERVIDOR]\r\nIP=1.2.3.4\r\nPASTADOWNLOAD=C:\\dl\r\n");
  TvtUpdIni ini(&log_);
  EXPECT_EQ(ini.GetProxyHost(), "proxy.local");
  EXPECT_EQ(ini.GetFakeLocalIP(), "10.0.0.9");
  EXPECT_EQ(ini.GetFakeNomeMaquina(), "PC1");
  EXPECT_EQ(ini.GetFakeUsuarioMaquina(), "ana");
  EXPECT_EQ(ini.GetIPServidorLocalUpdate(), "1.2.3.4");
  EXPECT_EQ(ini.GetPastaDownload(), "C:\\dl");
  // The missing PodeBalancear key falls back to "S".
  EXPECT_EQ(ini.getPodeBalancearVT4(), "S");
  EXPECT_EQ(log_.Count(), 1) << "only PodeBalancear logs";
  EXPECT_FALSE(ini.EstaNoServidor());
}

TEST_F(Configuracao, MissingFileGivesDefaultsAndIsNotCreated) {
  Inicie(std::nullopt);
  TvtUpdIni ini(nullptr);
  EXPECT_EQ(ini.getCdSistema(), "");
  EXPECT_TRUE(ini.getPodeAtualizar());
  EXPECT_EQ(ini.GetTimeoutInternetMs(), 60000);
  EXPECT_EQ(ini.getEnderecoVTBalanceadorVT4(), "");
  // Reading with defaults does not create the file.
  EXPECT_FALSE(fake_.files.Content(kIni).has_value());
}

TEST_F(Configuracao, LongValuesAreCutAndBadLinesIgnored) {
  const std::string longo(5000, 'a');
  Inicie("\x01\x02garbage\r\n[VTUPDATE\r\nCdSistema=" + longo + "\r\nsem igual\r\n[VTUPDATE]\r\nLocalUpdate=" +
         longo + "\r\n=vazio\r\n\xFF\xFE\r\n");
  TvtUpdIni ini(nullptr);
  // Values are cut to 2047 characters.
  EXPECT_EQ(ini.getLocalUpdate(), std::string(2047, 'a'));
  // The unclosed header "[VTUPDATE" does not open a section, so the CdSistema line after it is not
  // read as that section's key.
  EXPECT_EQ(ini.getCdSistema(), "");
}

TEST_F(Configuracao, BalancerListWithGuidScheme) {
  Inicie(
      "[vtBalanceador]\r\nGUID={G}\r\nEndereco1=IP:ignored:1\r\nEnderecoIP1=10.0.0.1:211\r\n"
      "EnderecoURL3=http://b/x\r\nEnderecoIP7=10.0.0.1:211\r\nEnderecoURL500=HTTP://B/X\r\nEnderecoIP501=late\r\n");
  TvtUpdIni ini(&log_);
  const std::string lista = ini.getEnderecoVTBalanceadorVT4();
  // With a GUID, only EnderecoIPn and EnderecoURLn keys with n from 1 to 500 are read, each
  // prefixed "IP:" or "URL:". Endereco1 is skipped. EnderecoIP7 repeats an address, EnderecoURL500
  // repeats one in another case, and EnderecoIP501 is beyond the range, so all three are dropped.
  EXPECT_EQ(lista, "IP:10.0.0.1:211\r\nURL:http://b/x\r\n");
  EXPECT_EQ(Linhas(), (std::vector<std::string>{
                          "vtCFG.ini -> GUIDVTBalanceadorVT4 (vtBalanceador,GUID): \"{G}\"",
                          "vtCFG.ini -> EnderecoVTBalanceadorVT4 (vtBalanceador,Endereco): \"" + lista + "\"",
                      }));
}

TEST_F(Configuracao, BalancerKeysMatchAsSingleKeyReadsWould) {
  Inicie(
      "[VTBALANCEADOR]\r\nguid={G}\r\n enderecoip2 = 10.0.0.2 \r\nEnderecoIP02=leading zero\r\n"
      "EnderecoIP3=\"quoted\"\r\nENDERECOIP3=second line of the key\r\nEnderecoIPx=no number\r\n"
      "EnderecoIP0=zero\r\nEndere\xC3\xA7oIP4=other letter\r\nEnderecoURL4=\r\n"
      "[vtBalanceador]\r\nEnderecoIP5=second section\r\n");
  TvtUpdIni ini(nullptr);
  // Key names match in any case and with spaces around them, and values are trimmed and unquoted.
  // Only the first of a repeated key counts. Keys with a leading zero, no number, zero or another
  // letter are skipped, as are empty values and a second section of the same name.
  EXPECT_EQ(ini.getEnderecoVTBalanceadorVT4(), "IP:10.0.0.2\r\nIP:quoted\r\n");
}

TEST_F(Configuracao, DuplicatesDifferingInCaseAreListedOnce) {
  Inicie(
      // Windows-1252: "Árvore" and "áRVORE"
      "[vtBalanceador]\r\nEndereco1=URL:http://\xC1rvore/\r\nEndereco2=url:HTTP://\xE1RVORE/\r\n"
      "Endereco3=IP:a\r\nEndereco4=ip:A\r\nEndereco5=IP:b\r\n");
  TvtUpdIni ini(nullptr);
  // Entries are compared without regard to case beyond ASCII, and the first spelling is kept and
  // returned in its UTF-8 form.
  EXPECT_EQ(ini.getEnderecoVTBalanceadorVT4(), "URL:http://\xC3\x81rvore/\r\nIP:a\r\nIP:b\r\n");
}

TEST_F(Configuracao, BalancerListWithoutGuidKeepsPrefixes) {
  Inicie("[vtBalanceador]\r\nEndereco2=IPS:host:212\r\nEnderecoIP1=ignored\r\nEndereco9=ips:HOST:212\r\n");
  TvtUpdIni ini(nullptr);
  // Without a GUID, Endereco values keep their own prefixes, EnderecoIP keys are ignored, and the
  // later entry that differs only in case is dropped.
  EXPECT_EQ(ini.getEnderecoVTBalanceadorVT4(), "IPS:host:212\r\n");
}

TEST_F(Configuracao, EmptyBalancerListLogsEmptyValueAndIsReadAgain) {
  Inicie("[vtBalanceador]\r\n");
  TvtUpdIni ini(&log_);
  EXPECT_EQ(ini.getEnderecoVTBalanceadorVT4(), "");
  EXPECT_EQ(Linhas().back(), "vtCFG.ini -> EnderecoVTBalanceadorVT4 (vtBalanceador,Endereco): \"\"");
  Grave("[vtBalanceador]\r\nEndereco1=URL:http://x\r\n");
  // The empty list was not cached, so the new list is read.
  EXPECT_EQ(ini.getEnderecoVTBalanceadorVT4(), "URL:http://x\r\n");
}

TEST_F(Configuracao, BalancerRewriteWithoutGuidNumbersTheLines) {
  Inicie("[Outra]\r\nchave=1\r\n");
  TvtUpdIni ini(nullptr);
  ini.ApagarSecaoBalanceador();
  ini.AtualizarSecaoBalanceador("IP:10.0.0.1:211\r\nURL:http://b\n\rIPS:x");
  // Each line becomes Endereco1, Endereco2 and so on. The reversed "\n\r" leaves an empty line
  // between two breaks, which becomes an empty Endereco3. The section is added after the existing
  // ones.
  EXPECT_EQ(Arquivo(kIni),
            "[Outra]\r\nchave=1\r\n[vtBalanceador]\r\nEndereco1=IP:10.0.0.1:211\r\nEndereco2=URL:http://b\r\n"
            "Endereco3=\r\nEndereco4=IPS:x\r\n");
}

TEST_F(Configuracao, BalancerRewriteWithGuidWritesNamedKeys) {
  Inicie("[vtBalanceador]\r\nEndereco1=IP:velho\r\n");
  TvtUpdIni ini(nullptr);
  EXPECT_EQ(ini.getEnderecoVTBalanceadorVT4(), "IP:velho\r\n");
  ini.ApagarSecaoBalanceador();
  ini.AtualizarSecaoBalanceador(
      "GUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\r\nEnderecoIP1=10.0.0.2:211\r\nsem igual\r\n=sem nome\r\n"
      " =branco\r\n[x]=secao\r\n;c=comentario\r\nEnderecoURL1=a=b\r\n");
  // Only name=value lines are written. Lines without "=", with an empty or blank name, or whose
  // name is a section header or comment are dropped, and a value may itself hold "=".
  EXPECT_EQ(Arquivo(kIni),
            "[vtBalanceador]\r\nGUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\r\nEnderecoIP1=10.0.0.2:211\r\n"
            "EnderecoURL1=a=b\r\n");
  // The rewrite does not reset values cached before it.
  EXPECT_EQ(ini.getEnderecoVTBalanceadorVT4(), "IP:velho\r\n") << "caches are not touched";
  EXPECT_EQ(ini.getGuidVTBalanceadorVT4(), "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}")
      << "an empty value was never cached";
  TvtUpdIni novo(nullptr);
  EXPECT_EQ(novo.getEnderecoVTBalanceadorVT4(), "IP:10.0.0.2:211\r\nURL:a=b\r\n");
}

// The rewrite leaves byte for byte what writing its keys one by one leaves, with one replace of
// the file after the erase; into a section that is still there the keys go one by one.
TEST_F(Configuracao, BalancerRewriteMatchesKeyByKeyWrites) {
  using Pares = std::vector<std::pair<std::string, std::string>>;
  const std::string guid = "GUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}";
  const std::string arquivo =
      "[VTUPDATE]\r\nCdSistema=1\r\n\r\n[vtBalanceador]\r\nEndereco1=IP:velho\r\nEndereco9=URL:x\r\n\r\n[RPC]\r\nx=1\r\n";
  const struct {
    std::string texto;
    // These are the writes the rewrite must equal, including repeated names that the reference
    // file merges on its own.
    Pares chaves;  // what the text names, in order, before the file merges repeated keys
  } casos[] = {
      {"IP:10.0.0.1:211\r\nURL:http://b\n\rIP:10.0.0.1:211",
       {{"Endereco1", "IP:10.0.0.1:211"}, {"Endereco2", "URL:http://b"}, {"Endereco3", ""},
        {"Endereco4", "IP:10.0.0.1:211"}}},
      {guid + "\r\nEnderecoIP1=a\r\nenderecoip1=b\r\n ENDERECOIP1 =c\r\nsem igual\r\n=x\r\n[s]=y\r\n;c=z\r\n"
              "EnderecoURL1=u=v\r\nGUID=outro\r\n",
       {{"GUID", "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}"}, {"EnderecoIP1", "a"}, {"enderecoip1", "b"},
        {" ENDERECOIP1 ", "c"}, {"EnderecoURL1", "u=v"}, {"GUID", "outro"}}},
      {"EnderecoURL3=http://c\r\n" + guid, {{"EnderecoURL3", "http://c"}, {"GUID", guid.substr(5)}}},
      {"", {}},
  };
  // Each text is rewritten once after erasing the section and once into the section as it stands.
  for (bool apagar : {true, false}) {
    for (const auto& caso : casos) {
      SCOPED_TRACE(caso.texto + (apagar ? " (erased first)" : " (into the section)"));
      Inicie(arquivo);
      {
        TvtUpdIni ini(nullptr);
        if (apagar) ini.ApagarSecaoBalanceador();
        const int antes = fake_.files.AtomicWrites();
        ini.AtualizarSecaoBalanceador(caso.texto);
        if (apagar) {
          // After an erase, the whole rewrite is one replace of the file, and an empty text writes
          // nothing.
          EXPECT_EQ(fake_.files.AtomicWrites() - antes, caso.chaves.empty() ? 0 : 1);
        }
      }
      const std::string reescrito = Arquivo(kIni);
      // The units are stopped before the reference file is built, so the start-up check does not
      // run against it.
      Pare();
      Grave(arquivo);
      rtl::TIniFile referencia(kIni);
      if (apagar) referencia.EraseSection("vtBalanceador");
      for (const auto& [chave, valor] : caso.chaves) referencia.WriteString("vtBalanceador", chave, valor);
      EXPECT_EQ(reescrito, Arquivo(kIni));
    }
  }
}

// A server list longer than what is read back does not grow the settings file: at most the 500
// addresses of each form are written, and with a GUID only the keys that are read.
TEST_F(Configuracao, BalancerRewriteKeepsOnlyWhatIsReadBack) {
  const std::string guid = "GUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}";
  std::string sem_guid;
  std::string com_guid = guid + "\r\n";
  for (int i = 1; i <= 600; ++i) {
    sem_guid += "IP:10.0." + std::to_string(i) + "\r\n";
    com_guid += "EnderecoIP" + std::to_string(i) + "=h" + std::to_string(i) + "\r\nOutra" + std::to_string(i) + "=x\r\n";
  }
  com_guid += "EnderecoURL500=u\r\nEnderecoURL501=v\r\nEnderecoIP0=w\r\nEnderecoIP0001=y\r\n";
  for (const bool guid_form : {false, true}) {
    const std::string& texto = guid_form ? com_guid : sem_guid;
    Inicie("");
    {
      TvtUpdIni ini(nullptr);
      ini.ApagarSecaoBalanceador();
      ini.AtualizarSecaoBalanceador(texto);
    }
    const std::string arquivo = Arquivo(kIni);
    SCOPED_TRACE(guid_form ? "with GUID" : "without GUID");
    rtl::TIniFile lido(kIni);
    rtl::TStringList chaves;
    lido.ReadSection("vtBalanceador", chaves);
    // 500 keys without a GUID. With one, GUID plus EnderecoIP1 to 500 plus EnderecoURL500 make
    // 502.
    EXPECT_EQ(chaves.Count(), guid_form ? 502 : 500);
    EXPECT_EQ(arquivo.find(guid_form ? "EnderecoIP501" : "Endereco501"), std::string::npos);
    EXPECT_NE(arquivo.find(guid_form ? "EnderecoIP500=h500\r\n" : "Endereco500=IP:10.0.500\r\n"), std::string::npos);
    for (const char* fora : {"Outra", "EnderecoURL501", "EnderecoIP0"}) {
      EXPECT_EQ(arquivo.find(fora), std::string::npos) << fora;
    }
    {
      TvtUpdIni novo(nullptr);
      const std::string enderecos = novo.getEnderecoVTBalanceadorVT4();
      // Reading back with the GUID gives 500 IP lines plus the one URL line, 501 in all.
      EXPECT_EQ(std::count(enderecos.begin(), enderecos.end(), '\n'), guid_form ? 501 : 500);
    }
    Pare();
  }
}

TEST_F(Configuracao, GuidLineInAnotherCaseIsAnAddress) {
  Inicie("");
  TvtUpdIni ini(nullptr);
  ini.AtualizarSecaoBalanceador("guid={28b2c08a-2aac-4ecc-8e8e-0def8bf8a5d5}\r\n");
  // Only the line spelled "GUID=" in capitals selects the named-key form, so this lowercase line
  // is written as an ordinary address.
  EXPECT_EQ(Arquivo(kIni), "[vtBalanceador]\r\nEndereco1=guid={28b2c08a-2aac-4ecc-8e8e-0def8bf8a5d5}\r\n");
}

TEST_F(Configuracao, EraseThenEmptyRewriteLeavesNoBalancerSection) {
  Inicie("[VTUPDATE]\r\nCdSistema=1\r\n[vtBalanceador]\r\nEndereco1=IP:a\r\n[RPC]\r\nx=1\r\n");
  TvtUpdIni ini(nullptr);
  ini.ApagarSecaoBalanceador();
  ini.AtualizarSecaoBalanceador("");
  // Erasing and then writing an empty list leaves no empty section header.
  EXPECT_EQ(Arquivo(kIni), "[VTUPDATE]\r\nCdSistema=1\r\n[RPC]\r\nx=1\r\n");
}

TEST_F(Configuracao, RemoteCallSettingsAreWrittenAndLogged) {
  Inicie("[RPC]\r\nControlarReconexao=0\r\n");
  TvtUpdIni ini(&log_);
  ini.AtualizarINIRPC(true, false);
  // The two flags are written as 1 and 0.
  EXPECT_EQ(Arquivo(kIni), "[RPC]\r\nControlarReconexao=1\r\nConsultarDispIDLocal=0\r\n");
  EXPECT_EQ(Linhas(), (std::vector<std::string>{"Escrevendo configura\xC3\xA7\xC3\xB5" "es de RPC no vtCFG.ini",
                                                "Conclu\xC3\xAD" "da configura\xC3\xA7\xC3\xB5" "es de RPC no vtCFG.ini"}));
}

// A run stopped in the middle of a rewrite must not leave part of it: each is one replace of the
// file (before, the remote call settings and the keys written into an existing balancer section
// were one replace per key).
TEST_F(Configuracao, EachRewriteReplacesTheFileOnce) {
  Inicie("[vtBalanceador]\r\nEndereco1=IP:velho\r\n");
  TvtUpdIni ini(&log_);
  int antes = fake_.files.AtomicWrites();
  ini.AtualizarINIRPC(true, true);
  EXPECT_EQ(fake_.files.AtomicWrites() - antes, 1);
  antes = fake_.files.AtomicWrites();
  ini.AtualizarSecaoBalanceador("IP:10.0.0.1:211\r\nIP:10.0.0.2:211\r\n");
  EXPECT_EQ(fake_.files.AtomicWrites() - antes, 1);
  // The RPC section, absent before, is added after the balancer section.
  EXPECT_EQ(Arquivo(kIni),
            "[vtBalanceador]\r\nEndereco1=IP:10.0.0.1:211\r\nEndereco2=IP:10.0.0.2:211\r\n[RPC]\r\n"
            "ControlarReconexao=1\r\nConsultarDispIDLocal=1\r\n");
}

TEST_F(Configuracao, WritesKeepTheEncodingOfTheFile) {
  for (const auto codificacao : {rtl::TextEncoding::Utf8, rtl::TextEncoding::Utf16LE, rtl::TextEncoding::Utf16BE}) {
    const std::string texto = "[Servidor]\r\nnomeServidor=S\xC3\xA3o Paulo\r\n";
    Grave(rtl::EncodeText(texto, codificacao));
    // The units start only once, so the start-up check sees only the first encoding. Later cases
    // only replace the file.
    if (!unidades_) Inicie(std::nullopt);
    TvtUpdIni ini(&log_);
    EXPECT_EQ(ini.getNomeServidorVt4(), "S\xC3\xA3o Paulo");
    ini.AtualizarINIRPC(false, true);
    EXPECT_EQ(Arquivo(kIni),
              rtl::EncodeText(texto + "[RPC]\r\nControlarReconexao=0\r\nConsultarDispIDLocal=1\r\n", codificacao));
  }
}

TEST_F(Configuracao, Utf16FileWithAnOddByteCountIsRead) {
  // The trailing odd byte does not stop the UTF-16 text before it from being read.
  Inicie(rtl::EncodeText("[VTUPDATE]\r\nCdSistema=42\r\n", rtl::TextEncoding::Utf16LE) + "\x01");
  TvtUpdIni ini(nullptr);
  EXPECT_EQ(ini.getCdSistema(), "42");
}

TEST_F(Configuracao, FailedWriteRaisesNamingTheFile) {
  Inicie("[RPC]\r\n[vtBalanceador]\r\nEndereco1=IP:a\r\n");
  TvtUpdIni ini(&log_);
  fake_.files.FailOn(os::fake::FileOp::kWrite, kIni, 13);
  try {
    ini.AtualizarINIRPC(true, true);
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    // A failed write raises an exception whose message names the settings file.
    EXPECT_NE(e.Message().find("vtCFG.ini"), std::string::npos) << e.Message();
  }
  EXPECT_THROW(ini.ApagarSecaoBalanceador(), rtl::Exception);
}

// The balancer list is replaced in one write of the file: the erase and the rewrite give the same
// file as the two steps, and a write that fails, or a list the file cannot hold, keeps the stored list.
TEST_F(Configuracao, BalancerListIsReplacedInOneWrite) {
  const std::string guardada = "[vtBalanceador]\r\nEndereco1=IP:velho\r\nEndereco3=IP:outro\r\n[Outra]\r\nchave=1\r\n";
  Inicie(guardada);
  {
    TvtUpdIni ini(nullptr);
    const int antes = fake_.files.AtomicWrites();
    ini.SubstituaSecaoBalanceador("IP:10.0.0.1:211\r\nIP:10.0.0.2:211\r\n");
    EXPECT_EQ(fake_.files.AtomicWrites(), antes + 1);
    // The new section is written after the other sections.
    EXPECT_EQ(Arquivo(kIni), "[Outra]\r\nchave=1\r\n[vtBalanceador]\r\nEndereco1=IP:10.0.0.1:211\r\n"
                             "Endereco2=IP:10.0.0.2:211\r\n");
  }
  for (const bool falha : {true, false}) {
    SCOPED_TRACE(falha ? "write fails" : "list refused");
    Pare();
    Inicie(guardada);
    TvtUpdIni ini(nullptr);
    if (falha) fake_.files.FailOn(os::fake::FileOp::kWrite, kIni, 28);
    // The length 7 keeps the embedded NUL, which a plain C-string constructor would stop at.
    EXPECT_THROW(ini.SubstituaSecaoBalanceador(falha ? "IP:10.0.0.1:211\r\n" : std::string("IP:a\0b", 7)),
                 rtl::Exception);
    fake_.files.ClearFailures();
    // Failures are cleared first so the file can be read. It still holds the stored list.
    EXPECT_EQ(Arquivo(kIni), guardada);
  }
  // An empty list erases the section, as the erase alone does.
  Pare();
  Inicie(guardada);
  TvtUpdIni ini(nullptr);
  ini.SubstituaSecaoBalanceador("");
  EXPECT_EQ(Arquivo(kIni), "[Outra]\r\nchave=1\r\n");
}

TEST_F(Configuracao, ProcessWideObjectLivesWithTheUnits) {
  Inicie("[VTUPDATE]\r\nCdSistema=5\r\n");
  EXPECT_EQ(vt::UpdIniGlobal().getCdSistema(), "5");
  EXPECT_EQ(vt::UpdIniGlobal().vtLog(), nullptr);
  Pare();
  // Once the units are gone, asking for the process-wide object throws.
  EXPECT_THROW(vt::UpdIniGlobal(), std::logic_error);
}

TEST_F(Configuracao, ServerNamedExecutableUsesItsOwnFile) {
  fake_.processes.SetExecutablePath("C:\\App\\ServidorLocalUpdate.exe");
  fake_.files.AddFile("C:\\App\\ServidorLocalUpdate.ini", "[SERVIDOR]\r\nPORTA=400\r\n");
  Inicie(std::nullopt);
  TvtUpdIni ini(&log_);
  EXPECT_TRUE(ini.EstaNoServidor());
  // With the executable named ServidorLocalUpdate.exe, settings come from ServidorLocalUpdate.ini,
  // and its name heads each log line.
  EXPECT_EQ(ini.GetPortaServidorLocalUpdate(), 400);
  ini.getCdSistema();
  EXPECT_EQ(Linhas().back(), "ServidorLocalUpdate.ini -> CdSistema (VTUPDATE,CdSistema): \"\"");
}

// --- start-up integrity check ---------------------------------------------------------------

TEST_F(Configuracao, SoundFileIsBackedUpInAnsiWithCrLf) {
  // UTF-8 with a byte-order mark and LF line ends; "ç" survives in Windows-1252.
  Inicie("\xEF\xBB\xBF[Servidor]\nGUIDServidor={S}\nnome=a\xC3\xA7\x61\n");
  // The copy drops the byte-order mark, turns LF into CR LF and stores the text in Windows-1252.
  EXPECT_EQ(Arquivo(kCopia), "[Servidor]\r\nGUIDServidor={S}\r\nnome=a\xE7" "a\r\n");
  EXPECT_EQ(Arquivo(kIni), "\xEF\xBB\xBF[Servidor]\nGUIDServidor={S}\nnome=a\xC3\xA7\x61\n") << "source untouched";
}

TEST_F(Configuracao, SoundFileReplacesAnEarlierBackup) {
  fake_.files.AddFile(kCopia, "old");
  Inicie("[Servidor]\r\nGUIDServidor={S}\r\n");
  EXPECT_EQ(Arquivo(kCopia), "[Servidor]\r\nGUIDServidor={S}\r\n");
  // The only replace counted at start-up is the backup's.
  EXPECT_EQ(fake_.files.AtomicWrites(), 1);
}

// The backup is made at every start: a backup that already holds the copy is not written again.
TEST_F(Configuracao, CurrentBackupIsNotRewritten) {
  fake_.files.AddFile(kCopia, "[Servidor]\r\nGUIDServidor={S}\r\n");
  Inicie("[Servidor]\nGUIDServidor={S}\n");
  EXPECT_EQ(fake_.files.AtomicWrites(), 0);
  EXPECT_EQ(Arquivo(kCopia), "[Servidor]\r\nGUIDServidor={S}\r\n");
}

TEST_F(Configuracao, FileWithoutServerGuidIsRestoredFromTheBackup) {
  fake_.files.AddFile(kCopia, "[Servidor]\r\nGUIDServidor={B}\r\n");
  Inicie("[Servidor]\r\nGUIDServidor=\r\n");
  // An empty GUIDServidor makes the file unsound, so the backup is copied over it, and the
  // process-wide object reads the restored GUID.
  EXPECT_EQ(Arquivo(kIni), "[Servidor]\r\nGUIDServidor={B}\r\n");
  EXPECT_EQ(vt::UpdIniGlobal().getGuidServidorVt4(), "{B}");
}

TEST_F(Configuracao, MissingFileIsRestoredFromTheBackup) {
  fake_.files.AddFile(kCopia, rtl::EncodeText("[Servidor]\nGUIDServidor={B}\n", rtl::TextEncoding::Utf16LE));
  Inicie(std::nullopt);
  // A UTF-16LE backup with LF line ends is restored as plain bytes with CR LF.
  EXPECT_EQ(Arquivo(kIni), "[Servidor]\r\nGUIDServidor={B}\r\n");
}

TEST_F(Configuracao, UnsoundFileWithoutBackupIsLeftAlone) {
  Inicie("[VTUPDATE]\r\n");
  EXPECT_EQ(Arquivo(kIni), "[VTUPDATE]\r\n");
  EXPECT_FALSE(fake_.files.Content(kCopia).has_value());
  Pare();
  ASSERT_TRUE(fake_.files.DeleteFile(kIni).Ok());
  Inicie(std::nullopt);
  EXPECT_FALSE(fake_.files.Content(kIni).has_value());
  // With no backup there is nothing to restore, and an unsound or missing file is not backed up.
  EXPECT_FALSE(fake_.files.Content(kCopia).has_value());
}

TEST_F(Configuracao, FailedBackupDoesNotStopTheStartUp) {
  fake_.files.AddFile(kCopia, "old");
  fake_.files.FailOn(os::fake::FileOp::kWrite, kCopia, 13);
  Inicie("[Servidor]\r\nGUIDServidor={S}\r\n");
  EXPECT_EQ(Arquivo(kCopia), "old");
  // The backup write fails, so the old copy stays, but the units still start and read the
  // settings.
  EXPECT_EQ(vt::UpdIniGlobal().getGuidServidorVt4(), "{S}");
}

}  // namespace
