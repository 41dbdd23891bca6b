// The verification on a real installation directory: requirements of every layout against the
// history and the files, both comparison rules, the change list and requirements written for the
// updater, the updater refreshed from file locations, and bad input.
#include "loader/verification/uvtUpdVerificacao.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdIni.h"
#include "loader/uvtUpdTranslator.h"
#include "loader/uvtUpdUtil.h"
#include "loader/verification/aCRC32.h"
#include "loader/verification/uvtUpdDadosRequisitos.h"
#include "loader/verification/uvtUpdFileUtil.h"
#include "os/fake/FakeOs.h"
#include "rtl/Exception.h"
#include "tests/loader/LoaderFixture.h"
#include "tests/loader/verification/InstallFixture.h"
#include "tests/loader/verification/Requisito.h"

namespace vt::testing {
namespace {

// The text raised as EvtLocalUpdateIndisponivel when a requirement leaves no update location
// available. It is compared verbatim, including the CRLF in its middle, both as the exception's
// message and after the "EXCEPTION: " prefix in the log.
const std::string kServidorIndisponivel =
    "O servidor de atualização não está disponível. \r\nPor favor espere alguns minutos e tente novamente mais "
    "tarde.";
// The lines logged when a location's flag is N, one per location. AllLocationsOffFetchNothing
// expects all three in this order, and expects the second one to be the message of the exception
// that escapes.
const std::string kPrimeiroDesligado =
    "Não foi possível tentar a atualização no local update principal, pois está configurado para fldisponivel1 = N";
const std::string kSegundoDesligado =
    "Não foi possível tentar a atualização no segundo local update, pois está configurado para fldisponivel2 = N";
const std::string kTerceiroDesligado =
    "Não foi possível tentar a atualização no terceiro local update, pois está configurado para fldisponivel3 = N";

// Computes the CRC32 of the bytes with Init, Update and Final, then casts it to int32_t so that
// std::to_string prints it the way a requirement's nuCRC is written. A checksum with the top bit
// set therefore prints as a negative decimal.
int32_t Crc(const std::string& bytes) {
  return static_cast<int32_t>(CRC32Final(CRC32Update(bytes.data(), CRC32Init(), bytes.size())));
}

// Builds the installation lazily and makes a fresh TvtUpdVerificacao for every Verifique call. Its
// creation and destruction lines therefore land in log_ on each run. Tests that run more than once
// call log_.emplace() in between, so that line searches see only the latest run.
class Verificacao : public ::testing::Test {
 protected:
  // The old installation is reset before the new one is built, so only one exists at a time.
  // versao is the loader version: 5060 gives the fourteen-column change list, 3300 the
  // twelve-column one, and 3200 the initial comparison read with eleven fields. cfg holds extra
  // ini lines.
  void Instale(int32_t versao = 5060, const std::string& cfg = {}) {
    inst_.reset();
    inst_.emplace(versao, cfg);
  }
  // Tests that never call Instale get version 5060 with an empty configuration on first use.
  InstallFixture& I() {
    if (!inst_) Instale();
    return *inst_;
  }
  // I() runs first so that the installation and its global ini exist before the verification is
  // built. The code 7 passed here is the loader's system code, and it shows up as the first field
  // of change and history records. crc selects check mode; versionada asks for the control-number
  // suffix when the updater is fetched.
  bool Verifique(const std::string& texto, bool crc = false, bool versionada = false) {
    I();
    TvtUpdVerificacao v(&*log_, &resultado_, 7, &UpdIniGlobal());
    return v.EhNecessarioAtualizarSistema(texto, crc, versionada);
  }
  // Replaces the whole history file with the records, each ending in CRLF. An empty vector writes
  // an empty file, which still counts as existing.
  void Historico(const std::vector<testing::Historico>& registros) {
    std::string texto;
    for (const auto& h : registros) texto += h.Linha() + "\r\n";
    I().Write("log/vtExec.hst", texto);
  }
  // Hst, Lcm and Req return nullopt when the file was never written. Tests use has_value() to
  // prove that nothing was written, and equality to prove that an earlier content was kept.
  std::optional<std::string> Hst() { return I().Read("log/vtExec.hst"); }
  std::optional<std::string> Lcm() { return I().Read("log/vtVerify.lcm"); }
  std::optional<std::string> Req() { return I().Read("log/vtExec.req"); }
  std::vector<std::string> Linhas() const { return LinhasSemData(*log_); }
  // Matches a whole line exactly; a prefix or substring does not count.
  bool TemLinha(const std::string& linha) const {
    const auto l = Linhas();
    return std::find(l.begin(), l.end(), linha) != l.end();
  }
  // True when the lines appear in this order (others may lie between them).
  bool TemSequencia(const std::vector<std::string>& esperadas) const {
    // Each search starts just past the previous match, so one log line cannot satisfy two entries.
    // For example, {"a", "a"} needs two separate "a" lines.
    const auto l = Linhas();
    auto it = l.begin();
    for (const auto& e : esperadas) {
      it = std::find(it, l.end(), e);
      if (it == l.end()) return false;
      ++it;
    }
    return true;
  }
  // The lines written for the one requirement (between the empty main line and "FIM - ...").
  std::vector<std::string> LinhasDoRequisito() const {
    // Starts at the first empty line of the whole log, so it only isolates the first requirement.
    // If the end marker is missing, the range runs to the end of the log. When the marker is
    // found, fim + 1 includes it, which is why callers see " - FIM - Verificando requisito" as the
    // last element.
    const auto l = Linhas();
    auto inicio = std::find(l.begin(), l.end(), "");
    auto fim = std::find(inicio, l.end(), " - FIM - Verificando requisito");
    return {inicio, fim == l.end() ? fim : fim + 1};
  }
  // Dir() ends in a separator, so a bare name or a "sub\\"-prefixed name can be appended directly.
  std::string Destino(const std::string& nome) { return I().Dir() + nome; }
  // A requirement of action 1 naming a CRC, whose history record says it is current.
  Requisito CorrenteComCrc(const std::string& nome) {
    testing::Historico h;
    h.nmObjeto = ConvertaMaiusculas(nome);
    Historico({h});
    Requisito r;
    r.nmObjeto = nome;
    r.nuCRC = "1";
    return r;
  }
  // The message of the exception of class E that the verification raises; another class
  // escapes to the test, none fails it.
  template <typename E>
  std::string Falha(const std::string& texto, bool crc = false) {
    // Any exception not of class E propagates, and gtest reports it as an error of the test. When
    // nothing is thrown, ADD_FAILURE marks the test failed, and the empty string also fails the
    // caller's message comparison.
    try {
      Verifique(texto, crc);
    } catch (const E& e) {
      return e.Message();
    }
    ADD_FAILURE() << "no exception";
    return {};
  }

  // All three are handed to the verification by address on each Verifique call. Emplacing log_
  // therefore gives the next run an empty log. resultado_ is passed as the second log and is never
  // inspected here.
  std::optional<InstallFixture> inst_;
  std::optional<TvtUpdLog> log_{std::in_place};
  TvtUpdLog resultado_;
};

// ---- creation and the empty case -----------------------------------------------------------------

TEST_F(Verificacao, EmptyRequirementsNeedNothingAndWriteNothing) {
  // A change list left by an earlier run must survive a run that needs nothing.
  I().Write("log/vtVerify.lcm", "old change list");
  EXPECT_FALSE(Verifique(""));
  EXPECT_EQ(Lcm(), "old change list");  // an earlier run's files stay as they are
  EXPECT_FALSE(Req().has_value());
  EXPECT_FALSE(Hst().has_value());
  // The exact line sequence of a run with no requirements: creation reads the history, then the
  // empty comparison, then destruction. Because this is full equality, any added or reordered log
  // line breaks this test.
  const std::vector<std::string> esperadas = {
      "#CREATE# TvtUpdVerificacao",
      "INICIO - Create...",
      " - Criando definição do arquivo de requisitos...",
      " - Arquivos de requisitos definido com sucesso",
      " - Criando definição do arquivo de alterações...",
      " - Arquivos de alterações definido com sucesso",
      " - Criando definição do arquivo de histórico...",
      " - Arquivos de histórico definido com sucesso",
      " - Lendo histórico de atualizações (HST)...",
      " - 0 registro(s) lido(s)",
      " - Histórico de atualizações lido com sucesso",
      "FIM - Create",
      "INICIO - VerifiqueNecessidadeAtualizacao",
      " - Atribuindo os dados dos requisitos...",
      " - Dados atribuídos com sucesso.",
      " - INICIO - CompareArquivos...",
      "INICIO - CompareArquivos....",
      " - Iniciando a verificação de versão...",
      " - Fim da verificação",
      "FIM - CompareArquivos",
      " - FIM - CompareArquivos",
      " - Verificando a necessidade de atualização...",
      " - Não é necessário executar a atualização",
      "FIM - VerifiqueNecessidadeAtualizacao",
      "INICIO - Destroy...",
      " - Destruindo componentes de dados...",
      " - Componentes destruídos com sucesso",
      "#DESTROY# TvtUpdVerificacao",
      "FIM - Destroy...",
  };
  EXPECT_EQ(Linhas(), esperadas);
}

TEST_F(Verificacao, CountsTheHistoryRecordsRead) {
  // Three default records; only the count line is checked, not their content.
  Historico({{}, {}, {}});
  Verifique("");
  EXPECT_TRUE(TemLinha(" - 3 registro(s) lido(s)"));
}

// ---- the decision table ---------------------------------------------------------------------------

struct CasoAcao {
  // acao is the requirement's cdTipoOperacao. The requirement keeps its default control number 10,
  // as the logged "requerido" value shows, so controleHistorico 9, 10 or 11 puts the history
  // below, equal to or above it.
  std::string acao;
  std::string acaoHistorico;  // empty: no history record
  std::string controleHistorico;
  bool arquivo;    // a file at the destination
  bool diretorio;  // a directory at the destination
  // The expected return value; a change list and a requirements file must exist exactly when it is
  // true.
  bool mudanca;
  std::string linha;  // last line before "FIM - Verificando requisito" when it says something
};

TEST_F(Verificacao, DecidesEveryActionByTheTable) {
  const std::string dest = "%DEST%";
  // How the table reads. Actions 0, 11 and 255 log no outcome at all. Action 1 is current only on
  // an equal control number, so 11 against 10 still updates. Actions 5, 257, 4 and 10 also accept
  // a history number above the requirement's. A missing file or a missing record forces the
  // update. A removal whose target is absent logs the path but lists nothing.
  const std::vector<CasoAcao> casos = {
      {"0", "0", "9", true, false, false, ""},
      {"11", "11", "9", true, false, false, ""},
      {"255", "255", "9", true, false, false, ""},
      {"1", "1", "10", true, false, false, " - Objeto já atualizado"},
      {"1", "1", "9", true, false, true, " - Ação : Atualizar"},
      {"1", "1", "11", true, false, true, " - Ação : Atualizar"},  // downgrade: must be equal
      {"5", "1", "11", true, false, false, " - Objeto já atualizado"},
      {"5", "1", "9", true, false, true, " - Ação : Atualizar"},
      {"257", "1", "10", true, false, false, " - Objeto já atualizado"},
      {"257", "1", "9", true, false, true, " - Ação : Atualizar"},
      {"1", "1", "10", false, false, true, " - Ação : Atualizar"},
      {"1", "", "", true, false, true, " - Ação : Atualizar"},
      {"2", "2", "10", true, false, false, " - Objeto já atualizado"},
      {"2", "2", "11", true, false, true, " - Ação : Executar"},
      {"2", "", "", false, false, true, " - Ação : Executar"},
      {"3", "3", "10", true, false, false, " - Objeto já atualizado"},
      {"3", "3", "9", true, false, true, " - Ação : Remover"},
      {"3", "3", "9", false, false, false, " - Ação : Remover (Arquivo %DEST% não existe)"},
      {"4", "4", "11", false, true, false, " - Objeto já atualizado"},  // no downgrade: above is fine
      {"4", "", "", false, true, true, " - Ação : Remover Dir"},
      {"4", "", "", false, false, false, " - Ação : Remover Dir (Diretório %DEST% não existe)"},
      {"6", "6", "9", false, false, true, " - Ação : Shutdown"},
      {"6", "6", "10", false, false, false, " - Objeto já atualizado"},
      {"7", "7", "9", false, false, true, " - Ação : Executar remoto"},
      {"8", "", "", false, false, true, " - Ação : Registar DLL"},
      {"9", "9", "9", false, false, true, " - Ação : Copiar e descompactar"},
      {"10", "10", "9", false, false, true, " - Ação : Aplicar patch de correção"},
      {"10", "10", "12", false, false, false, " - Objeto já atualizado"},
  };
  // Every case gets a new installation and an empty log, so files and lines from one case never
  // reach the next.
  for (const CasoAcao& c : casos) {
    SCOPED_TRACE("action " + c.acao + " history " + c.acaoHistorico + "/" + c.controleHistorico);
    Instale();
    log_.emplace();
    Requisito r;
    r.cdTipoOperacao = c.acao;
    if (c.arquivo) I().Write("app.dll", "bytes");
    // Creates a directory where the file would be, so that action 4 has something to remove.
    if (c.diretorio) std::filesystem::create_directories(I().Native("app.dll"));
    if (!c.acaoHistorico.empty()) {
      testing::Historico h;
      h.cdTipoOperacao = c.acaoHistorico;
      h.nuControle = c.controleHistorico;
      Historico({h});
    }
    // Texto writes the requirement in the sixteen-field layout. The return value and the presence
    // of both output files must all agree with mudanca.
    EXPECT_EQ(Verifique(Texto({r}, 16)), c.mudanca);
    EXPECT_EQ(Lcm().has_value(), c.mudanca);
    EXPECT_EQ(Req().has_value(), c.mudanca);
    const auto linhas = LinhasDoRequisito();
    ASSERT_GE(linhas.size(), 3u);
    EXPECT_EQ(linhas[1], " # Verificando a situação de \"app.dll\"...");
    if (c.linha.empty()) {
      EXPECT_EQ(linhas.size(), 3u);  // only the empty line, the situation line and the end
    } else {
      std::string esperada = c.linha;
      // Substitutes the real destination path for the %DEST% marker in the expected line.
      if (auto p = esperada.find(dest); p != std::string::npos) esperada.replace(p, dest.size(), Destino("app.dll"));
      // The last element is the end marker. Without a change, the outcome sits just before it, at
      // size − 2. With a change, " - Inserindo no cache..." and " - Inserção OK" come between, so
      // the outcome moves to size − 4. For example, seven lines put it at index 3.
      EXPECT_EQ(linhas[linhas.size() - 2 - (c.mudanca ? 2 : 0)], esperada);
    }
    if (c.mudanca) {
      EXPECT_EQ(linhas[linhas.size() - 3], " - Inserindo no cache...");
      EXPECT_EQ(linhas[linhas.size() - 2], " - Inserção OK");
    }
  }
}

// The change record is traced field by field. It has the requirement's own code 70 and sequence
// 42, then name and destination. The first source is built from deLocalUpdate, nmLocalOrigem and
// the name. The second source is empty because its flag "s" is not exactly "S". The third source
// follows, then the flags as S;S;S, control "0010" kept as text, action written as 1, and user and
// password.
TEST_F(Verificacao, ChangeRecordOfActionFiveCarriesActionOne) {
  I().Write("app.dll", "x");
  Requisito r;
  r.cdSistema = "70";  // the requirement's code, not the loader's 7
  r.cdTipoOperacao = "5";
  r.nuSeqObjeto = "42";
  r.deUsuario = "usr";
  r.deSenha = "scrambled";
  r.nmLocalOrigem = "bin\\";
  r.deLocalUpdate = "C:\\Updates\\";
  r.deLocalUpdate2 = "D:\\Updates\\";
  r.deLocalUpdate3 = "E:\\Updates\\";
  r.flDisponivel1 = "";   // counts as "S"
  r.flDisponivel2 = "s";  // upper-cased, but the second source is only built for exactly "S"
  r.flDisponivel3 = "S";
  r.nuControle = "0010";
  ASSERT_TRUE(Verifique(Texto({r}, 16)));
  EXPECT_EQ(Lcm(), "70;42;app.dll;" + Destino("app.dll") +
                       ";C:\\Updates\\bin\\app.dll;;E:\\Updates\\bin\\app.dll;S;S;S;0010;1;usr;scrambled\r\n");
  // The requirements file gets the input text back byte for byte; it is not rebuilt from parsed
  // fields.
  EXPECT_EQ(Req(), Texto({r}, 16));
  // The change list is saved before the requirements file. The logged path uses a backslash before
  // the file name.
  EXPECT_TRUE(TemSequencia({" - Detectada a necessidade de atualização.",
                            " - Salvando as alterações a serem executadas pelo atualizador...",
                            " - Dados salvos em : " + I().Dir() + "log\\vtVerify.lcm",
                            " - Salvando requisitos para vtExec...", " - Requisitos salvos com sucesso."}));
}

// With no file and no history record, the only check logged is "não foi encontrado". The
// destination is Dir plus nmLocalDestino plus the name.
TEST_F(Verificacao, MissingFileMakesTheChangeWithoutTheHistory) {
  Requisito r;
  r.nmLocalDestino = "sub\\";
  ASSERT_TRUE(Verifique(Texto({r}, 16)));
  const std::vector<std::string> esperadas = {"",
                                              " # Verificando a situação de \"app.dll\"...",
                                              " - " + Destino("sub\\app.dll") + " não foi encontrado.",
                                              " - Ação : Atualizar",
                                              " - Inserindo no cache...",
                                              " - Inserção OK",
                                              " - FIM - Verificando requisito"};
  EXPECT_EQ(LinhasDoRequisito(), esperadas);
}

// Each record's own second flag decides whether its second source is built: a gets C:\\U2\\a.dll,
// while b's N leaves that column empty even though both name the same location.
TEST_F(Verificacao, SecondSourceFollowsEachRecordsOwnFlag) {
  Requisito a;
  a.nmObjeto = "a.dll";
  a.deLocalUpdate = "C:\\U1\\";
  a.deLocalUpdate2 = "C:\\U2\\";
  a.flDisponivel2 = "S";
  Requisito b = a;
  b.nmObjeto = "b.dll";
  b.flDisponivel2 = "N";
  ASSERT_TRUE(Verifique(Texto({a, b}, 14)));
  // Loader 5060 takes the fourteen-column change layout; the requirements have no third location.
  EXPECT_EQ(Lcm(), "7;1;a.dll;" + Destino("a.dll") + ";C:\\U1\\a.dll;C:\\U2\\a.dll;;S;S;N;10;1;;\r\n" + "7;1;b.dll;" +
                       Destino("b.dll") + ";C:\\U1\\b.dll;;;S;N;N;10;1;;\r\n");
}

TEST_F(Verificacao, FifteenFieldsReadTheThirdFlagAsEmpty) {
  Requisito r;
  r.deLocalUpdate3 = "C:\\U3\\";
  // A fifteen-field line has no third flag, so the third source stays empty even though
  // deLocalUpdate3 is set. With deLocalUpdate empty, the first source is just the name.
  ASSERT_TRUE(Verifique(Texto({r}, 15)));
  EXPECT_EQ(Lcm(), "7;1;app.dll;" + Destino("app.dll") + ";app.dll;;;S;N;N;10;1;;\r\n");
}

TEST_F(Verificacao, TwelveColumnChangeLayoutGetsOnlyItsFields) {
  // Version 3300 selects the twelve-column layout. Its columns are: code, sequence, name,
  // destination, first source, second source, first flag, second flag, control, action, user and
  // password.
  Instale(3300);
  Requisito r;
  r.deLocalUpdate = "C:\\U1\\";
  r.deLocalUpdate3 = "C:\\U3\\";
  r.flDisponivel3 = "S";
  ASSERT_TRUE(Verifique(Texto({r}, 16)));
  // Below 4030 the third location is never built, and the layout has no column for it.
  EXPECT_EQ(Lcm(), "7;1;app.dll;" + Destino("app.dll") + ";C:\\U1\\app.dll;;S;N;10;1;;\r\n");
}

// "n" is upper-cased to N, and the empty second and third flags leave no location. The
// verification raises before anything is written, and also logs the message with the "EXCEPTION: "
// prefix.
TEST_F(Verificacao, NoLocationAvailableRaisesAndWritesNothing) {
  Requisito r;
  r.flDisponivel1 = "n";
  r.flDisponivel2 = "";
  r.flDisponivel3 = "";
  try {
    Verifique(Texto({r}, 16));
    FAIL() << "no exception";
  } catch (const EvtLocalUpdateIndisponivel& e) {
    EXPECT_EQ(e.Message(), kServidorIndisponivel);
  }
  EXPECT_TRUE(TemLinha("EXCEPTION: " + kServidorIndisponivel));
  EXPECT_FALSE(Lcm().has_value());
  EXPECT_FALSE(Req().has_value());
}

TEST_F(Verificacao, ElevenFieldsUnderTheMainComparisonLackTheSecondFlag) {
  // An eleven-field line has no flDisponivel2 column. Under the 5060 comparison this raises
  // rtl::Exception before the change list is written.
  Requisito r;
  try {
    Verifique(Texto({r}, 11));
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "O campo \"flDisponivel2\" não existe.");
  }
  EXPECT_FALSE(Lcm().has_value());
}

// ---- the history check ----------------------------------------------------------------------------

TEST_F(Verificacao, OnlyTheFirstMatchingHistoryRecordDecides) {
  // Records are scanned in order, and the first that matches decides. "07" differs from "7" as
  // text, so the first record does not match. Action 2 differs from the requirement's 1. "App.Dll"
  // matches the name regardless of case. Its control number 9 against the requirement's 10 decides
  // "desatualizado", and the later duplicate holding 10 is never consulted.
  I().Write("app.dll", "x");
  testing::Historico outroSistema;
  outroSistema.cdSistema = "07";  // differs as text
  outroSistema.nuControle = "10";
  testing::Historico outraAcao;
  outraAcao.cdTipoOperacao = "2";
  testing::Historico primeiro;
  primeiro.nmObjeto = "App.Dll";
  primeiro.nuControle = "9";
  testing::Historico duplicado;
  duplicado.nuControle = "10";
  Historico({outroSistema, outraAcao, primeiro, duplicado});
  EXPECT_TRUE(Verifique(Texto({Requisito{}}, 16)));
  EXPECT_TRUE(TemSequencia(
      {" - Nro controle requerido / local: \"10\" / \"9\"", " - NrosControle diferentes", " - Objeto desatualizado"}));
}

// System codes are compared with case, so "abc" does not match "ABC". The requirement then finds
// no record and needs the change.
TEST_F(Verificacao, SystemCodeMatchesOnlyInTheSameCase) {
  testing::Historico h;
  h.cdSistema = "abc";
  h.cdTipoOperacao = "2";
  Historico({h});
  Requisito r;
  r.cdSistema = "ABC";
  r.cdTipoOperacao = "2";
  EXPECT_TRUE(Verifique(Texto({r}, 16)));
  EXPECT_TRUE(TemLinha(" - Objeto não existente no histórico (HST)"));
}

// For action 2 with equal control numbers, the computer name is compared next. The local name from
// the installation and the record's name are logged upper-cased. "OUTRA" differs, so the object is
// out of date and the action is Executar.
TEST_F(Verificacao, ControlNumberAndComputerNameLines) {
  testing::Historico h;
  h.cdTipoOperacao = "2";
  h.nmComputador = "outra";
  Historico({h});
  Requisito r;
  r.cdTipoOperacao = "2";
  EXPECT_TRUE(Verifique(Texto({r}, 16)));
  const std::vector<std::string> esperadas = {"",
                                              " # Verificando a situação de \"app.dll\"...",
                                              " - Verificando \"NroControle\" requerido e local...",
                                              " - Nro controle requerido / local: \"10\" / \"10\"",
                                              " - Pode fazer downgrade: \"true\"",
                                              " - NrosControle iguais",
                                              " - Verificando \"Nome do computador\" requerido e local...",
                                              " - Nome do computador requerido / local: \"ESTACAO01.LOCAL\" / \"OUTRA",
                                              " - Nomes dos computadores diferentes",
                                              " - Objeto desatualizado",
                                              " - Ação : Executar",
                                              " - Inserindo no cache...",
                                              " - Inserção OK",
                                              " - FIM - Verificando requisito"};
  EXPECT_EQ(LinhasDoRequisito(), esperadas);
}

TEST_F(Verificacao, ComputerNameRuleCanBeSwitchedOff) {
  // With UsaNomeComputador=N in the configuration, the names are still logged but count as equal,
  // so the record is current and nothing is listed.
  Instale(5060, "UsaNomeComputador=N\r\n");
  testing::Historico h;
  h.cdTipoOperacao = "2";
  h.nmComputador = "outra";
  Historico({h});
  Requisito r;
  r.cdTipoOperacao = "2";
  EXPECT_FALSE(Verifique(Texto({r}, 16)));
  EXPECT_TRUE(TemSequencia({" - Nome do computador requerido / local: \"ESTACAO01.LOCAL\" / \"OUTRA",
                            " - Nomes dos computadores iguais", " - Objeto já atualizado"}));
}

TEST_F(Verificacao, SizeAndDateAreFilledInAndTheHistoryRewritten) {
  // Gives the file five bytes and a fixed modification time. The history record lacks both size
  // and date, so in size-and-date mode they are read from the file.
  I().Write("app.dll", "12345");
  std::filesystem::last_write_time(
      I().Native("app.dll"),
      std::chrono::file_clock::from_sys(std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} +
                                        std::chrono::hours{23} + std::chrono::minutes{4} + std::chrono::seconds{5}));
  testing::Historico h;
  testing::Historico outro;
  outro.nmObjeto = "OUTRO.DLL";
  outro.tmArquivo = "1";
  Historico({outro, h});
  Requisito r;
  r.nuCRC = "123";
  // nuCRC "123" only marks that a CRC was given; in this mode the filled-in record counts as
  // current. The history is rewritten with the other record kept in place before it. The filled
  // record carries size 5 and the date day-first with time. " - Dados gravados com sucesso." comes
  // after the requirement's end marker, because the write follows the whole scan.
  EXPECT_FALSE(Verifique(Texto({r}, 16)));
  EXPECT_EQ(Hst(), outro.Linha() + "\r\n" + "7;ESTACAO01.LOCAL;APP.DLL;10;1;;5;29/02/2024 23:04:05\r\n");
  EXPECT_TRUE(TemSequencia({" - Arquivo sem \"Tamanho\" e \"Data e hora\".", " - Pegando dados do arquivo...",
                            " - Tamanho : \"5\" / Data e hora : \"29/02/2024 23:04:05",
                            " - Gravando dados do arquivo no HST...", " - Objeto já atualizado",
                            " - FIM - Verificando requisito", " - Dados gravados com sucesso.",
                            " - Fim da verificação"}));

  // The next run compares with what was stored.
  log_.emplace();
  // The second run reads the stored size and date back and compares them with the file, so the
  // object stays current.
  EXPECT_FALSE(Verifique(Texto({r}, 16)));
  EXPECT_TRUE(TemSequencia({" - Verificando \"Tamanho\" e \"Data e hora\" do arquivo...",
                            " - Pegando dados do arquivo local...", " - Dados pegos com sucesso.",
                            " - Tamanho requerido / local: \"5\" / \"5\"",
                            " - Data e hora requerido / local: \"29/02/2024 23:04:05\" / \"29/02/2024 23:04:05\"",
                            " - Dados dos arquivos iguais.", " - Objeto já atualizado"}));

  // Six bytes against the stored five make the data differ, so the third run lists the update.
  I().Write("app.dll", "123456");
  log_.emplace();
  EXPECT_TRUE(Verifique(Texto({r}, 16)));
  EXPECT_TRUE(TemSequencia({" - Dados dos arquivos diferentes.", " - Objeto desatualizado", " - Ação : Atualizar"}));
}

// Sizes and dates filled in for many records reach the disk in one write after the scan; the
// success line follows that write, also when a later record ends the comparison.
TEST_F(Verificacao, FilledInSizesAndDatesAreWrittenOnce) {
  // Three files of five bytes, each with a history record lacking size and date and a requirement
  // that gives a CRC, so all three get filled in.
  std::vector<Requisito> requisitos;
  std::vector<testing::Historico> historico;
  for (const char* nome : {"a.dll", "b.dll", "c.dll"}) {
    I().Write(nome, "12345");
    Requisito r;
    r.nmObjeto = nome;
    r.nuCRC = "1";
    requisitos.push_back(r);
    testing::Historico h;
    h.nmObjeto = ConvertaMaiusculas(nome);
    historico.push_back(h);
  }
  // The history is rewritten on each pass, so the failing pass starts again from records without
  // size. Its fourth requirement's control number "dez" raises EConvertError after the three
  // fills.
  for (bool falha : {false, true}) {
    SCOPED_TRACE(falha ? "a later record fails" : "all current");
    log_.emplace();
    Historico(historico);
    std::vector<Requisito> lista = requisitos;
    if (falha) {
      Requisito ruim;
      ruim.nmObjeto = "ruim.dll";
      ruim.nuControle = "dez";
      lista.push_back(ruim);
      EXPECT_THROW(Verifique(Texto(lista, 16)), rtl::EConvertError);
    } else {
      EXPECT_FALSE(Verifique(Texto(lista, 16)));
    }
    const std::string hst = Hst().value_or("");
    for (const char* nome : {"A.DLL", "B.DLL", "C.DLL"}) {
      // Each filled record gets size 5 after control 10, action 1 and an empty destination,
      // whether or not the scan finished.
      EXPECT_NE(hst.find(std::string(nome) + ";10;1;;5;"), std::string::npos) << nome << "\n" << hst;
    }
    const auto l = Linhas();
    EXPECT_EQ(std::count(l.begin(), l.end(), " - Gravando dados do arquivo no HST..."), 3);
    EXPECT_EQ(std::count(l.begin(), l.end(), " - Dados gravados com sucesso."), 1);
    const auto gravados = std::find(l.begin(), l.end(), " - Dados gravados com sucesso.");
    // No fill line may follow the single success line. This proves that one write covers all three
    // records, and that it happens even when the comparison ends by throwing.
    EXPECT_EQ(std::find(gravados, l.end(), " - Gravando dados do arquivo no HST..."), l.end());
  }
}

TEST_F(Verificacao, WithoutCrcOnlyControlNumberAndComputerCount) {
  // The default requirement gives no CRC. In either mode, only control number and computer name
  // are compared: the file is never read, and the history keeps its original line.
  for (bool crc : {false, true}) {
    Instale();
    log_.emplace();
    I().Write("app.dll", "12345");
    Historico({testing::Historico{}});  // no size and date
    EXPECT_FALSE(Verifique(Texto({Requisito{}}, 16), crc)) << crc;
    EXPECT_EQ(Hst(), testing::Historico{}.Linha() + "\r\n") << "nothing written";
    EXPECT_FALSE(TemLinha(" - Pegando CRC local..."));
  }
}

// In check mode the file's CRC is read and compared with the signed decimal given by the
// requirement. Equal values keep the object current.
TEST_F(Verificacao, CrcModeComparesTheFilesCrc) {
  I().Write("app.dll", "conteudo");
  Historico({testing::Historico{}});
  Requisito r;
  r.nuCRC = std::to_string(Crc("conteudo"));
  EXPECT_FALSE(Verifique(Texto({r}, 16), true));
  EXPECT_TRUE(TemSequencia({" - Verificando \"CRC\" requerido e local...", " - Pegando CRC local...",
                            " - CRC pego com sucesso.", " - CRC requerido / local : \"" + r.nuCRC + "\" / \"" + r.nuCRC,
                            " - CRCs iguais.", " - Objeto já atualizado"}));

  log_.emplace();
  // "0" means no CRC was given, so the file is not read at all.
  r.nuCRC = "0";  // no CRC given
  EXPECT_FALSE(Verifique(Texto({r}, 16), true));
  EXPECT_FALSE(TemLinha(" - Pegando CRC local..."));

  log_.emplace();
  // Flipping the lowest bit makes the CRCs differ, so the update is listed.
  r.nuCRC = std::to_string(Crc("conteudo") ^ 1);
  EXPECT_TRUE(Verifique(Texto({r}, 16), true));
  EXPECT_TRUE(TemSequencia({" - CRCs diferentes.", " - Objeto desatualizado", " - Ação : Atualizar"}));
}

TEST_F(Verificacao, FileRulesApplyOnlyToHistoryActionsOneAndFive) {
  // For history actions 2 and 10, neither the CRC nor the size-and-date rule runs: the mismatching
  // CRC is ignored and no size or date is filled in.
  for (const std::string acao : {"2", "10"}) {
    for (bool crc : {false, true}) {
      SCOPED_TRACE(acao + (crc ? " check mode" : " size and date"));
      Instale();
      log_.emplace();
      I().Write("app.dll", "conteudo");
      testing::Historico h;  // no size and date
      h.cdTipoOperacao = acao;
      Historico({h});
      Requisito r;
      r.cdTipoOperacao = acao;
      r.nuCRC = std::to_string(Crc("outro conteudo"));
      EXPECT_FALSE(Verifique(Texto({r}, 16), crc));
      EXPECT_TRUE(TemLinha(" - Objeto já atualizado"));
      EXPECT_FALSE(TemLinha(" - Pegando CRC local..."));
      EXPECT_EQ(Hst(), h.Linha() + "\r\n");  // no size and date filled in
    }
  }
}

TEST_F(Verificacao, RunningExecutableAlwaysPassesTheCrcRule) {
  // loader.exe is the executable the fixture's loader runs as. Its CRC step is skipped, so the
  // wrong CRC "1" never matters.
  I().Write("loader.exe", "me");
  const Requisito r = CorrenteComCrc("loader.exe");
  EXPECT_FALSE(Verifique(Texto({r}, 16), true));
  EXPECT_FALSE(TemLinha(" - Verificando \"CRC\" requerido e local..."));
}

TEST_F(Verificacao, UnpackingAsksForTheInnerFileBesideTheLoader) {
  testing::Historico h;
  h.cdTipoOperacao = "9";
  Requisito r;
  r.cdTipoOperacao = "9";
  for (const auto& [objeto, beside, mudanca] :
       std::vector<std::tuple<std::string, bool, bool>>{{"pacote.dll.zip", false, true},
                                                        {"pacote.dll.zip", true, false},
                                                        {"pacote.zip", false, false},
                                                        {".zip", false, false},
                                                        {"a.zip", false, false}}) {
    SCOPED_TRACE(objeto);
    Instale();
    log_.emplace();
    h.nmObjeto = objeto;
    r.nmObjeto = objeto;
    r.nmLocalDestino = "sub\\";
    Historico({h});
    if (beside) I().Write("pacote.dll", "x");
    EXPECT_EQ(Verifique(Texto({r}, 16)), mudanca);
  }
}

// ---- the initial comparison ---------------------------------------------------------------------

TEST_F(Verificacao, InitialComparisonRemovesWhateverExistsAndWritesNineFields) {
  // Version 3200 reads the eleven-field layout with the initial comparison. The history is
  // ignored, so OLD.TXT's current-looking record does not stop the removal. The flags are not
  // read.
  Instale(3200);
  I().Write("old.txt", "x");
  std::filesystem::create_directories(I().Native("olddir"));
  testing::Historico current;
  current.nmObjeto = "OLD.TXT";
  current.cdTipoOperacao = "3";
  Historico({current});  // would say "current" under the main comparison
  Requisito rm;
  rm.nmObjeto = "old.txt";
  rm.cdTipoOperacao = "3";
  rm.deLocalUpdate = "C:\\U\\";
  rm.flDisponivel1 = "N";  // not read by the initial comparison
  Requisito rd = rm;
  rd.nmObjeto = "olddir";
  rd.cdTipoOperacao = "4";
  Requisito gone = rm;
  gone.nmObjeto = "gone.txt";
  Requisito novo = rm;
  novo.cdSistema = "70";
  novo.nmObjeto = "novo.dll";
  novo.cdTipoOperacao = "5";
  // Existing targets of actions 3 and 4 are listed, while the absent gone.txt is only logged.
  // Action 5 is written as 1 with the requirement's code 70. The nine-field record holds: code,
  // sequence, name, destination, source, control, action, user and password.
  ASSERT_TRUE(Verifique(Texto({rm, rd, gone, novo}, 11)));
  EXPECT_EQ(Lcm(), "7;1;old.txt;" + Destino("old.txt") + ";C:\\U\\old.txt;10;3;;\r\n" + "7;1;olddir;" +
                       Destino("olddir") + ";C:\\U\\olddir;10;4;;\r\n" + "70;1;novo.dll;" + Destino("novo.dll") +
                       ";C:\\U\\novo.dll;10;1;;\r\n");
  EXPECT_TRUE(TemLinha(" - Ação : Remover (Arquivo " + Destino("gone.txt") + " não existe)"));
  EXPECT_FALSE(TemLinha(" - Objeto já atualizado"));
}

// ---- bad input ---------------------------------------------------------------------------------------

TEST_F(Verificacao, BadNumbersRaiseTheConversionError) {
  // Each case runs on a fresh installation; none may leave a change list or a requirements file.
  struct Caso {
    std::string texto;
    std::string mensagem;
  };
  Requisito ok;
  Requisito controle;
  controle.nuControle = "dez";
  Requisito acao;
  acao.cdTipoOperacao = "1x";
  Requisito grande;
  // One past the int32_t maximum, so the conversion refuses it rather than wrapping.
  grande.nuControle = "2147483648";
  const std::vector<Caso> casos = {
      {Texto({controle}, 16), "'dez' is not a valid integer value"},
      {Texto({acao}, 16), "'1x' is not a valid integer value"},
      {Texto({grande}, 16), "'2147483648' is not a valid integer value"},
      // A later line with missing fields: its numbers are empty.
      {ok.Linha(16) + "\r\n7;2;b.dll\r\n", "'' is not a valid integer value"},
  };
  // The fourth case starts with a valid line. Because the files are still absent afterwards, the
  // later line fails before anything is written.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    Instale();
    try {
      Verifique(c.texto);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EConvertError& e) {
      EXPECT_EQ(e.Message(), c.mensagem);
    }
    EXPECT_FALSE(Lcm().has_value());
    EXPECT_FALSE(Req().has_value());
  }
}

// A destination naming a device is reported at once in check mode, not read forever.
TEST_F(Verificacao, CheckModeRefusesADeviceAsDestination) {
  // In check mode the CRC read opens the destination itself. A path that is not a regular file is
  // refused with EFOpenError rather than read, and no change list is written.
  Requisito r = CorrenteComCrc("zero");
  r.nmLocalDestino = "Z:\\dev\\";
  EXPECT_EQ(Falha<rtl::EFOpenError>(Texto({r}, 16), true), "Cannot open file \"Z:\\dev\\zero\". not a regular file");
  EXPECT_FALSE(Lcm().has_value());
}

// A name that becomes a path or a source never holds a control character (NUL cuts a path
// short on the platform): the requirement is refused, whatever its action.
TEST_F(Verificacao, NamesWithControlCharactersAreRefused) {
  struct Caso {
    std::string campo;
    std::string valor;
  };
  // The NUL case uses the length constructor, so the embedded NUL and the characters after it stay
  // in the value.
  const std::vector<Caso> casos = {
      {"nmObjeto", std::string("app.dll\0..\\x", 12)},
      {"nmObjeto", "app\x01.dll"},
      {"nmLocalDestino", "sub\tdir\\"},
      {"nmLocalOrigem", "bin\x1f\\"},
      {"deLocalUpdate", "C:\\U\x7f\\"},
      {"deLocalUpdate2", "ftp:host\x02\\"},
      {"deLocalUpdate3", "http://host/\x1b[2J"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.campo);
    Instale();
    log_.emplace();
    Requisito r;
    // Action 0 needs nothing, so the refusal can only come from the field check, which runs before
    // any action.
    r.cdTipoOperacao = "0";  // even a record with nothing to do
    if (c.campo == "nmObjeto") r.nmObjeto = c.valor;
    if (c.campo == "nmLocalDestino") r.nmLocalDestino = c.valor;
    if (c.campo == "nmLocalOrigem") r.nmLocalOrigem = c.valor;
    if (c.campo == "deLocalUpdate") r.deLocalUpdate = c.valor;
    if (c.campo == "deLocalUpdate2") r.deLocalUpdate2 = c.valor;
    if (c.campo == "deLocalUpdate3") r.deLocalUpdate3 = c.valor;
    std::string visivel = c.valor;
    // Masks the control characters the way the expected message shows them. The ch >= 0 test
    // leaves bytes above 127 alone where char is signed. For example, "app\x01.dll" becomes
    // "app?.dll".
    std::replace_if(visivel.begin(), visivel.end(), [](char ch) { return ch >= 0 && (ch < 32 || ch == 127); }, '?');
    // The message names the object by its masked value only when the bad field is nmObjeto;
    // otherwise the default name appears.
    const std::string objeto = c.campo == "nmObjeto" ? visivel : r.nmObjeto;
    EXPECT_EQ(Falha<TvtUpdException>(Texto({r}, 16)), "Requisito recusado: o campo \"" + c.campo + "\" do objeto \"" +
                                                          objeto + "\" contém caractere de controle: \"" + visivel +
                                                          "\"");
    EXPECT_FALSE(Lcm().has_value());
    EXPECT_FALSE(Req().has_value());
  }
}

TEST_F(Verificacao, HugeLinesAreHandled) {
  Requisito r;
  // Name and user of over a mebibyte each: the requirements file must round-trip them, and the
  // change record must still start with the full fields.
  r.nmObjeto = std::string(1 << 20, 'a') + ".dll";
  r.deUsuario = std::string(1 << 20, 'u');
  ASSERT_TRUE(Verifique(Texto({r}, 16)));
  EXPECT_EQ(Req(), Texto({r}, 16));
  const std::string lcm = Lcm().value_or("");
  EXPECT_EQ(lcm.rfind("7;1;" + r.nmObjeto + ";" + Destino(r.nmObjeto) + ";" + r.nmObjeto + ";;;S;N;N;10;1;" +
                          r.deUsuario + ";\r\n",
                      0),
            0u);
}

TEST_F(Verificacao, BrokenHistoryRecordsFailOnlyWhenVisitedAndLoseNothing) {
  // "9z" fails as a control number, and an empty action fails as ''.
  testing::Historico quebrado;
  quebrado.nmObjeto = "OUTRO.DLL";
  quebrado.nuControle = "9z";
  testing::Historico acaoQuebrada;
  acaoQuebrada.nmObjeto = "MAIS.DLL";
  acaoQuebrada.cdTipoOperacao = "";
  testing::Historico app;
  app.cdTipoOperacao = "2";
  Requisito r;
  r.cdTipoOperacao = "2";

  // Visited before the match: the verification fails with the first broken record's error.
  Historico({acaoQuebrada, quebrado, app});
  const std::string antes = *Hst();
  try {
    Verifique(Texto({r}, 16));
    FAIL() << "no exception";
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'' is not a valid integer value");
  }
  EXPECT_EQ(Hst(), antes);
  EXPECT_FALSE(Lcm().has_value());

  // After the match: never visited.
  log_.emplace();
  // The matching record comes first, so the broken one after it is never parsed and the run
  // succeeds.
  Historico({app, quebrado});
  EXPECT_FALSE(Verifique(Texto({r}, 16)));

  // No match at all: the scan meets it.
  log_.emplace();
  // With no match, the scan reaches the broken record and raises its '9z' error.
  Historico({quebrado});
  try {
    Verifique(Texto({r}, 16));
    FAIL() << "no exception";
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'9z' is not a valid integer value");
  }
}

TEST_F(Verificacao, FillInKeepsBrokenAndOddRecordsVerbatim) {
  I().Write("app.dll", "12345");
  // A record with extra fields and a line with no separators at all: the rewrite after the fill-in
  // must copy both verbatim, in their places after the filled record.
  const std::string estranho = "7;X;OUTRO.DLL;10;2;;;;campo extra;e outro";
  I().Write("log/vtExec.hst", testing::Historico{}.Linha() + "\r\n" + estranho + "\r\nlixo sem campos\r\n");
  Requisito r;
  r.nuCRC = "1";
  EXPECT_FALSE(Verifique(Texto({r}, 16)));
  const std::string hst = *Hst();
  EXPECT_NE(hst.find("\r\n" + estranho + "\r\nlixo sem campos\r\n"), std::string::npos) << hst;
  EXPECT_EQ(hst.rfind("7;ESTACAO01.LOCAL;APP.DLL;10;1;;5;", 0), 0u) << hst;
}

// ---- the updater self-refresh from file locations ------------------------------------------------

class Atualizador : public Verificacao {
 protected:
  // Puts the new updater's content in repo1 and builds a requirement naming vtExec.exe. All three
  // locations come from I().Logical with a backslash appended, the CRC is that of the content, and
  // every flag is S. repo2 and repo3 stay empty unless a test writes there.
  Requisito Exec(const std::string& conteudo) {
    I().Write("repo1/vtExec.exe", conteudo);
    Requisito r;
    r.nmObjeto = "vtExec.exe";
    r.deLocalUpdate = I().Logical("repo1") + "\\";
    r.deLocalUpdate2 = I().Logical("repo2") + "\\";
    r.deLocalUpdate3 = I().Logical("repo3") + "\\";
    r.nuCRC = std::to_string(Crc(conteudo));
    r.flDisponivel1 = "S";
    r.flDisponivel2 = "S";
    r.flDisponivel3 = "S";
    return r;
  }
  // The updater's history record, current for Exec's requirement.
  void HistoricoDoAtualizador(const std::string& acao = "1") {
    testing::Historico h;
    h.nmObjeto = "VTEXEC.EXE";
    h.cdTipoOperacao = acao;
    Historico({h});
  }
};

TEST_F(Atualizador, FetchedFromTheFirstLocationAndRecordedInTheHistory) {
  // Actions 1, 5 and 257 are all fetched in place and never listed. The history record takes the
  // loader's code 7 rather than the requirement's 70, keeps action 5, and records 1 and 257 as 1.
  // It is followed by the destination and size 12, the byte count of "novo updater".
  for (const std::string acao : {"1", "5", "257"}) {
    SCOPED_TRACE(acao);
    Instale();
    log_.emplace();
    Requisito r = Exec("novo updater");
    r.cdTipoOperacao = acao;
    r.cdSistema = "70";  // the history record takes the loader's own code, 7
    I().Write("vtExec.exe", "velho");
    EXPECT_FALSE(Verifique(Texto({r}, 16)));  // never listed
    EXPECT_EQ(I().Read("vtExec.exe"), "novo updater");
    EXPECT_FALSE(Lcm().has_value());
    const std::string tipo = acao == "5" ? "5" : "1";
    const std::string hst = Hst().value_or("");
    EXPECT_EQ(hst.rfind("7;ESTACAO01.LOCAL;VTEXEC.EXE;10;" + tipo + ";" + Destino("vtExec.exe") + ";12;", 0), 0u)
        << hst;
    EXPECT_TRUE(TemSequencia(
        {" - " + I().Dir() + "vtExec.exe desatualizado. Copiando a versão nova...", " - Atualizando vtExec...",
         " - Atualizar vtExec.exe...", " -  - De : " + I().Logical("repo1") + "\\vtExec.exe",
         " -  - Para : " + Destino("vtExec.exe"), " -  - Atualização OK", " - Atualização do vtExec OK",
         " - Verificando integridade do arquivo \"" + Destino("vtExec.exe") + "\"...", " - Integridade OK."}));
    // Set after a fetch from the first location; this test only reads it.
    EXPECT_TRUE(LocalUpdatePrincipalEmUso);
  }
}

TEST_F(Atualizador, CurrentUpdaterIsNotFetched) {
  // The record stores size 5, which is the length of "mesmo", together with a date that differs
  // from the file's.
  for (bool crc : {false, true}) {
    Instale();
    log_.emplace();
    Requisito r = Exec("mesmo");
    I().Write("vtExec.exe", "mesmo");
    testing::Historico h;
    h.nmObjeto = "VTEXEC.EXE";
    h.tmArquivo = "5";
    h.dtHrArquivo = "01/01/2000 00:00:00";  // differs: in size-and-date mode it is the history that says
    Historico({h});
    const std::string antes = *Hst();
    // In size-and-date mode the differing date makes the updater out of date, so it is fetched
    // even though the content is the same. The return value is still false because the updater is
    // never listed.
    if (!crc) {
      // Size and date differ: fetched although the CRC is the same.
      EXPECT_FALSE(Verifique(Texto({r}, 16), crc));
      EXPECT_TRUE(TemLinha(" - Atualizando vtExec..."));
      continue;
    }
    // In check mode the equal CRC decides, and the history stays byte for byte as it was.
    EXPECT_FALSE(Verifique(Texto({r}, 16), crc));
    EXPECT_FALSE(TemLinha(" - Atualizando vtExec..."));
    EXPECT_EQ(Hst(), antes);
  }
}

TEST_F(Atualizador, ActionFiveIsCheckedAgainstItsOwnHistoryRecord) {
  // A requirement of action 5 matches a history record of action 5, and with an equal CRC nothing
  // is fetched.
  Requisito r = Exec("mesmo");
  r.cdTipoOperacao = "5";
  I().Write("vtExec.exe", "mesmo");
  HistoricoDoAtualizador("5");
  EXPECT_FALSE(Verifique(Texto({r}, 16), true));
  EXPECT_TRUE(TemLinha(" - Objeto já atualizado"));
  EXPECT_FALSE(TemLinha(" - Atualizando vtExec..."));
}

// The loader starts the updater from its own folder: a record that puts it elsewhere is refused
// before anything is fetched; the same folder written another way is accepted.
TEST_F(Atualizador, DestinationMustBeTheLoadersOwnFolder) {
  struct Caso {
    std::string destino;
    bool aceito;
  };
  // Accepted destinations resolve to the loader's own folder: empty, ".\\", "sub\\..\\", or the
  // folder spelled in upper case. Every other destination is refused with the computed target and
  // the loader's folder in the message.
  const std::vector<Caso> casos = {
      {"", true},
      {".\\", true},
      {"sub\\..\\", true},
      {"@DIR@", true},  // the folder itself, upper-cased
      {"sub\\", false},
      {"..\\", false},
      {"$\\", false},
      {"C:\\Windows\\", false},
      {"$CMD", false},
  };
  for (const Caso& c : casos) {
    Instale();
    log_.emplace();
    std::string destino = c.destino;
    if (destino == "@DIR@") destino = ConvertaMaiusculas(I().Dir());
    SCOPED_TRACE("destination " + destino);
    // sub exists so that "sub\\..\\" resolves, and so that a refused "sub\\" could have received a
    // copy, which Exists then rules out.
    std::filesystem::create_directories(I().Native("sub"));
    Requisito r = Exec("novo");
    r.nmLocalDestino = destino;
    I().Write("vtExec.exe", "velho");
    if (c.aceito) {
      EXPECT_FALSE(Verifique(Texto({r}, 16)));
      EXPECT_EQ(I().Read("vtExec.exe"), "novo");
      continue;
    }
    // MonteLocalDestino builds the refused target exactly as the message prints it.
    const std::string alvo = MonteLocalDestino(destino, "vtExec.exe");
    const std::string texto = "Destino do atualizador recusado: \"" + alvo +
                              "\" não é a pasta do carregador (\"" + Destino("vtExec.exe") + "\").";
    EXPECT_EQ(Falha<TvtUpdException>(Texto({r}, 16)), texto);
    EXPECT_TRUE(TemLinha("EXCEPTION: " + texto));
    EXPECT_FALSE(TemLinha(" - Atualizando vtExec..."));
    // After a refusal nothing has been fetched or recorded: the old file stays, and neither
    // history nor change list exists.
    EXPECT_EQ(I().Read("vtExec.exe"), "velho");
    EXPECT_FALSE(I().Exists("sub/vtExec.exe"));
    EXPECT_FALSE(Hst().has_value());
    EXPECT_FALSE(Lcm().has_value());
  }

  // The initial comparison refuses alike.
  Instale(3200);
  log_.emplace();
  Requisito r = Exec("novo");
  r.nmLocalDestino = "..\\";
  EXPECT_THROW(Verifique(Texto({r}, 11)), TvtUpdException);
  EXPECT_FALSE(TemLinha(" - Atualizando vtExec..."));
}

TEST_F(Atualizador, UpdaterNameInAnyCaseIsNeverListed) {
  Requisito r = Exec("novo");
  // The updater is recognized in any letter case. When current it is left alone; when out of date
  // it is fetched, logged under the requirement's spelling, and written over the existing file
  // under that file's own name.
  r.nmObjeto = "VtExec.EXE";
  I().Write("vtExec.exe", "novo");
  HistoricoDoAtualizador();
  EXPECT_FALSE(Verifique(Texto({r}, 16), true));  // current: nothing to do
  EXPECT_FALSE(TemLinha(" - Atualizando vtExec..."));

  log_.emplace();
  I().Write("vtExec.exe", "velho");
  EXPECT_FALSE(Verifique(Texto({r}, 16), true));  // out of date: fetched here, not listed
  EXPECT_TRUE(TemLinha(" - Atualizar VtExec.EXE..."));
  // The fetched file takes the place of the existing one, under that one's name.
  EXPECT_EQ(I().Read("vtExec.exe"), "novo");
  EXPECT_TRUE(I().HoldsName("vtExec.exe"));
  EXPECT_FALSE(I().HoldsName("VtExec.EXE"));
  EXPECT_FALSE(Lcm().has_value());
}

TEST_F(Atualizador, SizeAndDateModeStillComparesTheCrc) {
  Requisito r = Exec("novo");
  // "velh" has the same four bytes as "novo", so size alone cannot tell them apart.
  I().Write("vtExec.exe", "velh");  // same size
  testing::Historico h;
  h.nmObjeto = "vtexec.exe";
  // The lower-case name still matches. The missing size and date are filled in and count as
  // current, yet the updater's CRC is compared anyway. The expected order also puts the history
  // write between the start of the fetch and its OK line.
  Historico({h});  // no size and date: filled in, counts as current
  EXPECT_FALSE(Verifique(Texto({r}, 16)));
  EXPECT_TRUE(TemSequencia({" - Gravando dados do arquivo no HST...", " - Objeto já atualizado", " - CRCs diferentes.",
                            " - Atualizando vtExec...", " - Dados gravados com sucesso.", " -  - Atualização OK"}));
  EXPECT_EQ(I().Read("vtExec.exe"), "novo");
}

TEST_F(Atualizador, MissingUpdaterIsFetchedInBothModes) {
  // With no local updater, the fetch happens in both modes, even though the record has no data to
  // compare.
  for (bool crc : {false, true}) {
    Instale();
    log_.emplace();
    Requisito r = Exec("novo");
    testing::Historico h;
    h.nmObjeto = "VTEXEC.EXE";
    Historico({h});
    EXPECT_FALSE(Verifique(Texto({r}, 16), crc)) << crc;
    EXPECT_EQ(I().Read("vtExec.exe"), "novo");
  }
}

TEST_F(Atualizador, VersionedFetchAsksForTheControlNumberSuffix) {
  // For each location in turn, that location holds only "vtExec.exe_1234", the suffix being the
  // control number. repo1's plain file is removed so that the earlier locations fail and the fetch
  // falls through.
  for (const std::string repo : {"repo1", "repo2", "repo3"}) {
    SCOPED_TRACE(repo);
    Instale();
    log_.emplace();
    Requisito r = Exec("plain");
    std::filesystem::remove(I().Native("repo1/vtExec.exe"));
    I().Write(repo + "/vtExec.exe_1234", "versioned");
    r.nuControle = "1234";
    r.nuCRC = "";
    EXPECT_FALSE(Verifique(Texto({r}, 16), false, true));
    EXPECT_EQ(I().Read("vtExec.exe"), "versioned");
    EXPECT_TRUE(TemLinha(" -  - De : " + I().Logical(repo) + "\\vtExec.exe_1234"));
  }
}

TEST_F(Atualizador, SecondLocationAfterTheFirstFails) {
  // Location 1 has no file, so its failure is logged and location 2 supplies the updater.
  Requisito r = Exec("novo");
  std::filesystem::remove(I().Native("repo1/vtExec.exe"));
  I().Write("repo2/vtExec.exe", "novo");
  EXPECT_FALSE(Verifique(Texto({r}, 16)));
  EXPECT_EQ(I().Read("vtExec.exe"), "novo");
  EXPECT_TRUE(TemLinha(" -  - De : " + I().Logical("repo2") + "\\vtExec.exe"));
  // The fetch failure of location 1: once from the exception, once as the fall-back's line.
  const auto l = Linhas();
  // substr(11) strips the 11-character "EXCEPTION: " prefix. The very next line must be the same
  // failure text, logged again by the fall-back.
  const auto excecao =
      std::find_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("EXCEPTION: ", 0) == 0; });
  ASSERT_NE(excecao, l.end());
  EXPECT_EQ(excecao->substr(11).rfind("Não foi possível atualizar \"vtExec.exe\". Motivo: ", 0), 0u) << *excecao;
  EXPECT_EQ(*(excecao + 1), excecao->substr(11));
  EXPECT_TRUE(LocalUpdatePrincipalEmUso);
}

TEST_F(Atualizador, ThirdLocationAfterTwoFailures) {
  Requisito r = Exec("novo");
  std::filesystem::remove(I().Native("repo1/vtExec.exe"));
  // The second location is off, so its line is logged and the third location is tried directly
  // after the first fails.
  r.flDisponivel2 = "N";
  I().Write("repo3/vtExec.exe", "novo");
  EXPECT_FALSE(Verifique(Texto({r}, 16)));
  EXPECT_EQ(I().Read("vtExec.exe"), "novo");
  EXPECT_TRUE(TemLinha(kSegundoDesligado));
}

TEST_F(Atualizador, AllLocationsOffFetchNothing) {
  Requisito r = Exec("novo");
  // Every location is off. The three lines are logged in order, and the exception that escapes is
  // a base Exception carrying the second location's text. Nothing is fetched or recorded.
  r.flDisponivel1 = r.flDisponivel2 = r.flDisponivel3 = "N";
  I().Write("vtExec.exe", "velho");
  try {
    Verifique(Texto({r}, 16));
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), kSegundoDesligado);
  }
  EXPECT_TRUE(TemSequencia({kPrimeiroDesligado, kSegundoDesligado, kTerceiroDesligado}));
  EXPECT_FALSE(TemLinha(" - Atualizando vtExec..."));
  EXPECT_EQ(I().Read("vtExec.exe"), "velho");
  EXPECT_FALSE(Hst().has_value());
}

TEST_F(Atualizador, FailureWithoutAReplyAtTheSecondLocationEscapesAsItself) {
  Requisito r = Exec("novo");
  std::filesystem::remove(I().Native("repo1/vtExec.exe"));
  // Locations 1 and 2 both fail and 3 is off. The second failure escapes with its own class, and
  // the third-off line is logged after its EXCEPTION line.
  r.flDisponivel3 = "N";
  try {
    Verifique(Texto({r}, 16));
    FAIL() << "no exception";
  } catch (const TvtUpdException& e) {
    EXPECT_EQ(e.ClassName(), "TvtUpdException");
    EXPECT_EQ(e.Message().rfind("Não foi possível atualizar \"vtExec.exe\". Motivo: ", 0), 0u) << e.Message();
  }
  EXPECT_TRUE(TemSequencia(
      {"EXCEPTION: Não foi possível atualizar \"vtExec.exe\". Motivo: " + MensagemUltimoErro, kTerceiroDesligado}));
  EXPECT_FALSE(Lcm().has_value());
}

TEST_F(Atualizador, EmptySecondFlagTriesAnEmptySource) {
  Requisito r = Exec("novo");
  std::filesystem::remove(I().Native("repo1/vtExec.exe"));
  // An empty second flag does not skip location 2; its source is empty, so the "De" line ends with
  // nothing, that fetch fails, and location 3 supplies the file.
  r.flDisponivel2 = "";
  I().Write("repo3/vtExec.exe", "novo");
  EXPECT_FALSE(Verifique(Texto({r}, 16)));
  EXPECT_TRUE(TemLinha(" -  - De : "));  // location 2: no source was built
  EXPECT_EQ(I().Read("vtExec.exe"), "novo");
}

TEST_F(Atualizador, ThirdLocationFailureCarriesItsMessage) {
  Requisito r = Exec("novo");
  std::filesystem::remove(I().Native("repo1/vtExec.exe"));
  // All three locations are tried and fail. The last failure escapes as a base Exception with the
  // update-failure text.
  try {
    Verifique(Texto({r}, 16));
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message().rfind("Não foi possível atualizar \"vtExec.exe\". Motivo: ", 0), 0u) << e.Message();
  }
  EXPECT_TRUE(LocalUpdatePrincipalEmUso);
}

// A fetched file that fails its check never takes the earlier updater's place: the earlier file
// and its history record come back, or, with none before, no updater and no record are left.
TEST_F(Atualizador, FetchedFileWithAnotherCrcLeavesTheEarlierUpdater) {
  for (const bool anterior : {true, false}) {
    SCOPED_TRACE(anterior ? "earlier updater" : "no updater before");
    Instale();
    log_.emplace();
    Requisito r = Exec("novo");
    // A CRC that cannot match "novo", so the copy succeeds but its integrity check fails.
    r.nuCRC = "12345";
    // With no earlier updater, the record names another object, so the updater has no history
    // record to restore.
    testing::Historico h;  // of another object when there was no updater
    if (anterior) h.nmObjeto = "VTEXEC.EXE";
    h.nuControle = "9";
    Historico({h});
    if (anterior) I().Write("vtExec.exe", "velho");
    const std::optional<std::string> hst = Hst();
    try {
      Verifique(Texto({r}, 16));
      FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message(), "Arquivo \"" + Destino("vtExec.exe") +
                                 "\" não está íntegro. Não é possível completar a atualização do sistema.");
    }
    EXPECT_TRUE(TemSequencia({" - Atualização do vtExec OK",
                              " - Verificando integridade do arquivo \"" + Destino("vtExec.exe") + "\"...",
                              " - ERRO: Arquivo NÃO está íntegro."}));
    if (anterior) {
      EXPECT_EQ(I().Read("vtExec.exe"), "velho");
    } else {
      EXPECT_FALSE(I().Exists("vtExec.exe"));
    }
    // No "_vtExec.exe" copy may remain; the history must be unchanged and no change list written.
    EXPECT_FALSE(I().Exists("_vtExec.exe"));
    EXPECT_EQ(Hst(), hst);
    EXPECT_FALSE(Lcm().has_value());
  }
}

TEST_F(Atualizador, InitialVariantUsesTheFirstSourceOnly) {
  // The 3200 variant fetches only from the first location and ignores the versioned flag. Once
  // repo1 is emptied, the fetch fails with TvtUpdException even though repo2 holds the file.
  Instale(3200);
  Requisito r = Exec("novo");
  EXPECT_FALSE(Verifique(Texto({r}, 11), false, true));  // the versioned flag is not used
  EXPECT_EQ(I().Read("vtExec.exe"), "novo");

  log_.emplace();
  std::filesystem::remove(I().Native("vtExec.exe"));
  std::filesystem::remove(I().Native("repo1/vtExec.exe"));
  I().Write("repo2/vtExec.exe", "novo");
  EXPECT_THROW(Verifique(Texto({r}, 11)), TvtUpdException);
  EXPECT_FALSE(I().Exists("vtExec.exe"));
}

// ---- server replies in failure texts ----------------------------------------------------------------

TEST(MonteMensagemRetornoFTP, ReadsTheServersReplyWhenAClassIsNamed) {
  // With no ExceptionClass line, with an empty value, or with the key indented by a space, the
  // call returns false and leaves saida as it was.
  std::string saida = "antes";
  EXPECT_FALSE(TvtUpdVerificacao::MonteMensagemRetornoFTP("Erro qualquer", "primeiro", saida));
  EXPECT_EQ(saida, "antes");
  EXPECT_FALSE(TvtUpdVerificacao::MonteMensagemRetornoFTP("x\r\nExceptionClass=\r\n", "primeiro", saida));
  EXPECT_EQ(saida, "antes");
  EXPECT_FALSE(TvtUpdVerificacao::MonteMensagemRetornoFTP("x\r\n ExceptionClass=E\r\n", "primeiro", saida));

  const std::string msg =
      "Não foi possível atualizar \"vtExec.exe\". Motivo: Não foi possível conectar-se com o servidor de FTP: "
      "127.0.0.1:21\r\nProvável causa : Usuário ou senha inválida.\r\nMensagem original do servidor: \"530 Login "
      "incorrect.\"\r\nexceptionclass: EFtpReplyError";
  // Given a named class, the key can be written "exceptionclass:". saida then names the location
  // word and quotes the server's original reply, here the 530 line with its own quotes.
  ASSERT_TRUE(TvtUpdVerificacao::MonteMensagemRetornoFTP(msg, "segundo", saida));
  EXPECT_EQ(saida,
            "Não foi possível tentar a atualização no segundo local update. Retorno do FTP: \"530 Login "
            "incorrect.\"");

  // Lone CR and LF both separate lines. The reply "a:b " comes back as "a=b", without its trailing
  // space.
  ASSERT_TRUE(TvtUpdVerificacao::MonteMensagemRetornoFTP("ExceptionClass=E\rMensagem original do servidor: a:b \n",
                                                         "terceiro", saida));
  EXPECT_EQ(saida, "Não foi possível tentar a atualização no terceiro local update. Retorno do FTP: a=b");
  // A class without a reply line still succeeds, leaving the reply part empty.
  ASSERT_TRUE(TvtUpdVerificacao::MonteMensagemRetornoFTP("ExceptionClass=E", "primeiro", saida));
  EXPECT_EQ(saida, "Não foi possível tentar a atualização no primeiro local update. Retorno do FTP: ");
}

// ---- integrity of an installed system -------------------------------------------------------------

TEST_F(Verificacao, IntegrityOfInstalledFiles) {
  I().Write("a.dll", "a");
  I().Write("loader.exe", "me");
  Requisito a;
  a.nmObjeto = "a.dll";
  // a.dll's CRC matches its content; loader.exe is skipped; b.dll has action 2, so it is not
  // treated as an installed file.
  a.nuCRC = std::to_string(Crc("a"));
  Requisito eu;
  eu.nmObjeto = "loader.exe";
  eu.nuCRC = "1";  // the running executable is never checked
  Requisito outro;
  outro.nmObjeto = "b.dll";
  outro.cdTipoOperacao = "2";
  outro.nuCRC = "1";  // not an installed file
  {
    // A null ini is passed, and VerifiqueAtualizacao runs on the requirements given through
    // Requisitos().Data. The block destroys the verification before the log is checked.
    TvtUpdVerificacao v(&*log_, &resultado_, 7, nullptr);
    v.Requisitos().Data(Texto({a, eu, outro}, 16));
    v.VerifiqueAtualizacao("ignored");
    Requisito falta;
    falta.nmObjeto = "c.dll";
    falta.nuCRC = "1";
    v.Requisitos().Data(Texto({a, eu, outro, falta}, 16));
    // Adding c.dll, which has a CRC but no file, makes the integrity check raise.
    EXPECT_THROW(v.VerifiqueAtualizacao("ignored"), rtl::Exception);
  }
  EXPECT_TRUE(TemSequencia({" - Verificando integridade do sistema...", " - Integridade OK.", " - Verificação OK"}));
}

}  // namespace
}  // namespace vt::testing

// ---- failures the real file system does not give on demand (in-memory os) -------------------------

namespace vt::testing {
namespace {

class VerificacaoEmMemoria : public LoaderFixture {
 protected:
  void SetUp() override {
    host_.computer_name = "estacao01";
    host_.lookup = os::HostLookup{"estacao01.local", {{127, 0, 0, 1}}};
    host_.versions["C:\\App\\loader.exe"] = os::ExeVersion{5, 0, 6, 0};
    fake_.Services().host = &host_;
    fake_.files.AddFile("C:\\App\\vtCFG.ini", "[VTUPDATE]\r\n");
    fake_.files.AddDirectory("C:\\App\\log");
    // The version file is set before Start. TearDown clears it only after the base teardown.
    DefinaArquivoVersao("C:\\App\\loader.exe");
    Start();
  }
  void TearDown() override {
    LoaderFixture::TearDown();
    DefinaArquivoVersao("");
  }
  bool Verifique(const std::string& texto, bool crc = false) {
    TvtUpdVerificacao v(&log_, &resultado_, 7, &UpdIniGlobal());
    return v.EhNecessarioAtualizarSistema(texto, crc, false);
  }
  os::fake::FakeHost host_;
  TvtUpdLog log_;
  TvtUpdLog resultado_;
};

TEST_F(VerificacaoEmMemoria, UnreadableFileInCheckModeRaisesTheFileError) {
  fake_.files.AddFile("C:\\App\\app.dll", "x");
  fake_.files.AddFile("C:\\App\\log\\vtExec.hst", testing::Historico{}.Linha() + "\r\n");
  // In check mode the CRC read hits access denied. It raises EFOpenError with the path, and no
  // change list is left behind.
  fake_.files.FailOn(os::fake::FileOp::kRead, "C:\\App\\app.dll", os::kErrorAccessDenied);
  Requisito r;
  r.nuCRC = "5";
  try {
    Verifique(Texto({r}, 16), true);
    FAIL() << "no exception" << log_.Text();
  } catch (const rtl::EFOpenError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot open file \"C:\\App\\app.dll\". ", 0), 0u) << e.Message();
  }
  EXPECT_FALSE(fake_.files.Content("C:\\App\\log\\vtVerify.lcm").has_value());
}

TEST_F(VerificacaoEmMemoria, ChangeListThatCannotBeWrittenRaisesAndLeavesTheRequirementsUnwritten) {
  // Writing the change list fails with disk full. EFCreateError escapes, and the requirements
  // file, which is saved after the change list, is never written.
  fake_.files.FailOn(os::fake::FileOp::kWrite, "C:\\App\\log\\vtVerify.lcm", os::kErrorDiskFull);
  EXPECT_THROW(Verifique(Texto({Requisito{}}, 16)), rtl::EFCreateError);
  EXPECT_FALSE(fake_.files.Content("C:\\App\\log\\vtVerify.lcm").has_value());
  EXPECT_FALSE(fake_.files.Content("C:\\App\\log\\vtExec.req").has_value());
}

TEST_F(VerificacaoEmMemoria, HistoryThatCannotBeRewrittenKeepsItsContent) {
  fake_.files.AddFile("C:\\App\\app.dll", "x");
  const std::string hst = testing::Historico{}.Linha() + "\r\n";
  fake_.files.AddFile("C:\\App\\log\\vtExec.hst", hst);
  // The filled-in history cannot be saved. EFCreateError escapes, the old content is kept, and no
  // change list follows.
  fake_.files.FailOn(os::fake::FileOp::kWrite, "C:\\App\\log\\vtExec.hst", os::kErrorDiskFull);
  Requisito r;
  r.nuCRC = "5";  // size and date are filled in, and the history saved
  EXPECT_THROW(Verifique(Texto({r}, 16)), rtl::EFCreateError);
  EXPECT_EQ(fake_.files.Content("C:\\App\\log\\vtExec.hst"), hst);
  EXPECT_FALSE(fake_.files.Content("C:\\App\\log\\vtVerify.lcm").has_value());
}

}  // namespace
}  // namespace vt::testing
