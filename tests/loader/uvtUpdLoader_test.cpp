// The loader run on the in-memory os, up to the point where it would reach the application
// server: single instance, creation and destruction with the saved log, the workstation lines,
// the settings and their integer rule, the start of the business system when updating is off,
// the forwarded parameters, and the failure handler.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "loader/uvtUpdLog.h"
#include "loader/uvtUpdUtil.h"
#include "tests/loader/LoaderRunFixture.h"

namespace vt::testing {
namespace {

// The task line the failure handler leaves last. The final three dots are the ellipsis the task
// line adds to every text, so the message itself ends with a single period.
const std::string kTarefaErro = "Erro ao carregar o sistema.\rFavor entrar em contato com o administrador do sistema....";

// Builds a settings file holding only a [VTUPDATE] section. Inside the tests, the fixture's member
// Cfg hides this function, so tests call it as vt::testing::Cfg and hand the result to the member,
// which installs the file.
std::string Cfg(const std::string& psVtUpdate) { return "[VTUPDATE]\r\n" + psVtUpdate; }

// The fixture gives these tests the LoaderRun suite name for filtering and reports.
class LoaderRun : public LoaderRunFixture {};

// A window of class TfvtUpdLoaderStatus marks a loader already running. With it present, the run
// stops right after the check: no window, no message box, no settings read, nothing started, and
// only the outcome line on the console.
TEST_F(LoaderRun, SecondLoaderLogsShowsNothingStartsNothingAndSavesItsLog) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  fake_.processes.AddWindowClass("TfvtUpdLoaderStatus");
  Execute();

  EXPECT_EQ(Conte(" - O vtLoader já está executando. O sistema não será carregado."), 1);
  EXPECT_EQ(Conte(" - O vtLoader não está executando. Executando o carregamento do sistema..."), 0);
  EXPECT_EQ(ui_.janelas, 0);
  EXPECT_TRUE(ui_.mensagens.empty());
  EXPECT_EQ(ui_.desfechos, Mensagens{"vtLoader: nada foi iniciado: Já existe outra cópia do aplicativo em execução."});
  EXPECT_TRUE(Iniciados().empty());
  EXPECT_EQ(ConteContendo("CarregueConfiguracoesDoINI"), 0);
  const std::vector<std::string> linhas = Linhas();
  ASSERT_GE(linhas.size(), 4u);
  // With no earlier log, the saved file ends with "FIM - Execute" and then the three Destroy
  // lines. That places the end of Execute fourth from the end and shows the log was still saved.
  EXPECT_NE(linhas[linhas.size() - 4].find(" : FIM - Execute"), std::string::npos);
}

// Two loaders started at the same instant both pass the check; the other one takes the class
// while this one opens its window: this one ends as when the check had seen the other.
TEST_F(LoaderRun, LoaderThatLosesTheClassToOneStartedTogetherEndsWithoutDoingAnything) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  // The hook runs when this loader opens its window, after its own check has passed. It registers
  // the other loader's class at that moment, which reproduces the race.
  ui_.ao_abrir_janela = [this] { fake_.processes.AddWindowClass("TfvtUpdLoaderStatus"); };
  Execute();

  EXPECT_EQ(Conte(" - O vtLoader já está executando. O sistema não será carregado."), 1);
  EXPECT_EQ(Conte(" - O vtLoader não está executando. Executando o carregamento do sistema..."), 0);
  // The window was opened, since the hook ran, but it is never shown, because the loser notices
  // the other class first.
  EXPECT_EQ(ui_.mostradas, 0);
  EXPECT_TRUE(ui_.mensagens.empty());
  EXPECT_EQ(ui_.desfechos, Mensagens{"vtLoader: nada foi iniciado: Já existe outra cópia do aplicativo em execução."});
  EXPECT_TRUE(Iniciados().empty());
  EXPECT_EQ(ConteContendo("CarregueConfiguracoesDoINI"), 0);
  // The losing loader must not take away a class it did not register.
  EXPECT_TRUE(fake_.processes.WindowClassExists("TfvtUpdLoaderStatus")) << "the other loader's mark stays";
}

TEST_F(LoaderRun, CreateAndDestroyFrameTheRunAndTheLogGoesBeforeOlderRuns) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  fake_.files.AddFile("C:\\App\\log\\vtVerify.log", "execucao anterior\r\n");
  Execute();

  const std::vector<std::string> linhas = Linhas();
  ASSERT_GE(linhas.size(), 12u);
  // Stamped lines carry a prefix and then " : " before their text, and texto keeps only what
  // follows the first separator. The divider, the blank lines and the older content have no
  // separator and come back whole.
  const auto texto = [&](size_t i) {
    const size_t p = linhas[i].find(" : ");
    return p == std::string::npos ? linhas[i] : linhas[i].substr(p + 3);
  };
  EXPECT_EQ(texto(0), "#CREATE# TvtUpdLoader");
  EXPECT_EQ(texto(1), "INICIO - Create...");
  EXPECT_EQ(texto(2), " - Diretório de trabalho: C:\\App\\log\\");
  EXPECT_EQ(texto(3), " - Versao do VtLoader: 5.1.0.0");
  EXPECT_EQ(texto(4), "FIM - Create");
  EXPECT_EQ(texto(5), "INICIO - Execute...");
  EXPECT_EQ(texto(6), "Verificando se o vtLoader já esta executando (TfvtUpdLoaderStatus)...");

  // The run's lines, then the divider, then the older content.
  const size_t n = linhas.size();
  // The saved file holds the new run first, then a blank line, 54 '=' characters, another blank
  // line, and the older content. Newest runs therefore come first.
  EXPECT_EQ(linhas[n - 1], "execucao anterior");
  EXPECT_EQ(linhas[n - 2], "");
  EXPECT_EQ(linhas[n - 3], std::string(54, '='));
  EXPECT_EQ(linhas[n - 4], "");
  EXPECT_EQ(texto(n - 5), "#DESTROY# TvtUpdLoader");
  EXPECT_EQ(texto(n - 6), "FIM - Destroy...");
  EXPECT_EQ(texto(n - 7), "INICIO - Destroy...");
  EXPECT_EQ(texto(n - 8), "FIM - Execute");
  // No exception was kept for the program block, so the save succeeded.
  EXPECT_EQ(falhaAoSalvar_, nullptr);
}

// [VTUPDATE] TamanhoMaximoLogMB bounds the saved log in MiB; a value below 1, one that is not a
// number, or none, gives the default. The earlier runs (three of 600 KiB, newest first) are
// kept whole while they fit, and the oldest go first.
TEST_F(LoaderRun, LogSizeLimitComesFromTheSettings) {
  // The separator written between runs, 62 bytes long (4 + 54 + 4). It produces the blank, '=' and
  // blank lines checked in the previous test.
  const std::string divisoria = "\r\n\r\n" + std::string(54, '=') + "\r\n\r\n";
  std::vector<std::string> blocos;
  std::string anteriores;
  // Three earlier runs of 10 + 614400 bytes each, joined in file order. anterior-A is therefore
  // the newest earlier run and the first one kept.
  for (const char* marca : {"anterior-A", "anterior-B", "anterior-C"}) {
    blocos.push_back(marca + std::string(600 * 1024, '.'));
    anteriores += (anteriores.empty() ? "" : divisoria) + blocos.back();
  }
  const uint64_t mib = 1024 * 1024;
  // The class's default limit, used when the setting is 0, negative, not a number or absent.
  const uint64_t padrao = TvtUpdLog::kTamanhoMaximoLogPadrao;
  const struct {
    const char* chave;  // the setting's line, if any
    uint64_t limite;
  } casos[] = {{"TamanhoMaximoLogMB=1\r\n", 1 * mib}, {"TamanhoMaximoLogMB=2\r\n", 2 * mib},
               {"TamanhoMaximoLogMB=0\r\n", padrao},  {"TamanhoMaximoLogMB=-3\r\n", padrao},
               {"TamanhoMaximoLogMB=x\r\n", padrao},  {"", padrao}};
  // Each case rewrites both the settings and the old log, so no case sees the file saved by the
  // one before it.
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.chave);
    Cfg(vt::testing::Cfg(std::string("CdSistema=7\r\nPodeAtualizar=N\r\n") + caso.chave));
    fake_.files.AddFile("C:\\App\\log\\vtVerify.log", anteriores);
    Execute();
    const std::string salvo = fake_.files.Content("C:\\App\\log\\vtVerify.log").value_or("");
    EXPECT_LE(salvo.size(), caso.limite);
    // The run itself takes some KiB: what fits besides it is kept, from the newest on.
    const std::string novo = salvo.substr(0, salvo.find(divisoria));
    std::string esperado = novo;
    size_t mantidos = 0;
    for (const std::string& bloco : blocos) {
      // The extra 2 bytes reserve room for the line end left by a cut-off. Worked example for 1
      // MiB (1048576): the new run plus 62 + 614410 + 2 fits. A second block would need at least
      // 1228946 bytes beyond the new run, so only anterior-A stays. At 2 MiB, the third block
      // still fits while the new run is under about 253 KB.
      if (esperado.size() + divisoria.size() + bloco.size() + 2 > caso.limite) break;
      esperado += divisoria + bloco;
      ++mantidos;
    }
    // A run cut off leaves the line end before its divider.
    if (mantidos > 0 && mantidos < blocos.size()) esperado += "\r\n";
    // Comparing sizes first makes a mismatch report two numbers before the comparison of megabytes
    // of text.
    EXPECT_EQ(salvo.size(), esperado.size());
    EXPECT_EQ(salvo, esperado);
  }
}

// Shutdown clears the version state, so GetNumeroVersao gives 0. Pointing it at the loader's file
// again reads 5100 back.
TEST_F(LoaderRun, VersionFileIsForgottenAtShutdown) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  Execute();
  // The loader's executable still has its version; only the unit's state is gone.
  EXPECT_EQ(GetNumeroVersao(), 0);
  DefinaArquivoVersao("C:\\App\\loader.exe");
  EXPECT_EQ(GetNumeroVersao(), 5100);
}

TEST_F(LoaderRun, WorkstationIdentityIsLogged) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  // The fake's regional patterns are logged exactly as set, so unusual patterns show that they are
  // copied, not formatted.
  fake_.regional.SetShortDatePattern("dd.MM.yyyy");
  fake_.regional.SetShortTimePattern("H:mm");
  Execute();

  const std::string log = Log();
  const std::vector<std::string> esperadas = {
      "INICIO - AdicioneConfiguracaoEstacaoNoLog...",
      " - Verificando identificação da máquina local... ",
      " -  - IP : 10.1.2.3",
      " -  - Nome do computador : estacao01.empresa.local",
      " - Verificando nome do usuário",
      " -  - Usuário logado : maria",
      " - Verificando configurações regionais",
      " -  - Configuracao de data : dd.MM.yyyy",
      " -  - Configuracao de hora : H:mm",
      "FIM - AdicioneConfiguracaoEstacaoNoLog",
  };
  size_t pos = 0;
  for (const std::string& e : esperadas) {
    // Each expected text must be a whole stamped line (" : " before it, "\n" after it). It is
    // searched from just past the previous match, so the order of the lines is checked too.
    const size_t achado = log.find(" : " + e + "\n", pos);
    ASSERT_NE(achado, std::string::npos) << e;
    pos = achado + 1;
  }
}

// The console's last line speaks the language of the numbered messages.
TEST_F(LoaderRun, OutcomeInSpanish) {
  // Lingua=10 in [Geral] selects the Spanish texts, and both the outcome prefix and the numbered
  // reason follow it.
  Cfg("[Geral]\r\nLingua=10\r\n" + vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  fake_.processes.AddWindowClass("TfvtUpdLoaderStatus");
  Execute();
  EXPECT_EQ(ui_.desfechos, Mensagens{"vtLoader: no se inició nada: Ya hay otra copia de la aplicación en ejecución."});
}

// With PodeAtualizar=N, the run reads the settings, starts LOADERAPP.exe with only "vtUpdate" and
// never reaches the connection step. The task lines stop at "Executando o sistema...".
TEST_F(LoaderRun, UpdatingOffStartsTheBusinessSystemWithoutConnecting) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\nMaximoTentativasDownload=3\r\n"));
  Execute();

  ASSERT_EQ(Iniciados().size(), 1u);
  EXPECT_EQ(Iniciados()[0].program, "C:\\App\\LOADERAPP.exe");
  EXPECT_EQ(Iniciados()[0].parameters, "\"vtUpdate\"");
  EXPECT_FALSE(podeAtualizar_);
  EXPECT_EQ(Conte(" - Não pode atualizar a estação"), 1);
  EXPECT_EQ(Conte(" - Executando o sistema de: \"C:\\App\\LOADERAPP.exe\""), 1);
  EXPECT_EQ(Conte(" - Execução OK"), 1);
  EXPECT_EQ(Conte(" - MaximoTentativasDownload: 3"), 1);
  // TempoEsperaSegundosNovaTentativaDownload is absent from the settings, so the logged wait is
  // the default of 1 second.
  EXPECT_EQ(Conte(" - TempoEsperaSegundosNovaTentativaDownload: 1 segundos"), 1);
  EXPECT_EQ(ConteContendo("ConfigurarConexaoServidorVt4"), 0);
  EXPECT_EQ(ui_.tarefas, (std::vector<std::string>{"Carregando o sistema...", "Lendo a configuração da estação...",
                                                   "Carregando as configurações do vtCFG.ini...",
                                                   "Verificando as configurações do sistema...",
                                                   "Executando o sistema..."}));
  EXPECT_EQ(ui_.versoes, (std::vector<std::string>{"Versão do loader: 5.1.0.0"}));
  EXPECT_EQ(ui_.modais, 0);
  EXPECT_TRUE(ui_.mensagens.empty());
  EXPECT_EQ(ui_.desfechos, Mensagens{"vtLoader: sistema iniciado: \"C:\\App\\LOADERAPP.exe\" \"vtUpdate\""});
  EXPECT_EQ(ConteContendo("EXCEPTION"), 0);
}

// enviados is the single command-line string that was started, and argumentos is the list the fake
// split it into. Comparing both checks that the quoting round-trips, including empty arguments.
struct TCasoParametros {
  std::string nome;
  std::vector<std::string> parametros;
  std::string enviados;
  std::vector<std::string> argumentos;
};

void PrintTo(const TCasoParametros& c, std::ostream* out) { *out << c.nome; }

class ForwardedParameters : public LoaderRunFixture, public ::testing::WithParamInterface<TCasoParametros> {};

// A leading /check in any case is dropped. Every other argument follows "vtUpdate" in quotes, and
// empty ones become "".
TEST_P(ForwardedParameters, ReachTheBusinessSystemQuotedAfterVtUpdate) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  Execute(GetParam().parametros);
  ASSERT_EQ(Iniciados().size(), 1u);
  EXPECT_EQ(Iniciados()[0].parameters, GetParam().enviados);
  EXPECT_EQ(Iniciados()[0].arguments, GetParam().argumentos);
  EXPECT_EQ(ui_.desfechos,
            Mensagens{"vtLoader: sistema iniciado: \"C:\\App\\LOADERAPP.exe\" " + GetParam().enviados});
}

INSTANTIATE_TEST_SUITE_P(
    LoaderRun, ForwardedParameters,
    ::testing::Values(
        TCasoParametros{"None", {}, "\"vtUpdate\"", {"vtUpdate"}},
        TCasoParametros{"CheckFirstLeftOut", {"/check", "x", "a b"}, "\"vtUpdate\" \"x\" \"a b\"", {"vtUpdate", "x", "a b"}},
        TCasoParametros{"CheckInAnyCase", {"/ChEcK"}, "\"vtUpdate\"", {"vtUpdate"}},
        TCasoParametros{"CheckSecondPassedOn", {"x", "/check"}, "\"vtUpdate\" \"x\" \"/check\"", {"vtUpdate", "x", "/check"}},
        TCasoParametros{"EmptyParameter", {""}, "\"vtUpdate\" \"\"", {"vtUpdate", ""}},
        TCasoParametros{"EmptyBetween", {"a", "", "b"}, "\"vtUpdate\" \"a\" \"\" \"b\"", {"vtUpdate", "a", "", "b"}}),
    [](const auto& info) { return info.param.nome; });

// Only the first argument, upper-cased, is compared with "/CHECK" exactly. A trailing blank, a
// missing slash, a later position, no arguments or an empty first argument give no check mode.
TEST(LoaderProgramBlock, CheckModeOnlyWithCheckFirstInAnyCase) {
  os::fake::FakeOs fake;
  // This test has no fixture, so it installs the fake's services itself for its own scope.
  os::ScopedOs scoped(fake.Services());
  const struct {
    std::vector<std::string> parametros;
    bool verifica;
  } casos[] = {{{"/check"}, true}, {{"/CHECK"}, true}, {{"/cHeCk", "x"}, true}, {{"x", "/check"}, false},
               {{}, false},        {{""}, false},       {{"/check "}, false},    {{"check"}, false}};
  for (const auto& caso : casos) {
    // SetArguments replaces the fake process's arguments before each case, so the cases do not
    // build on each other.
    fake.processes.SetArguments(caso.parametros);
    EXPECT_EQ(PrimeiroParametroMaiusculo() == "/CHECK", caso.verifica)
        << (caso.parametros.empty() ? "(none)" : caso.parametros[0]);
  }
}

// LocalUpdate and CdSistema: the settings are read before the updating switch is tested, so a
// bad value fails the run even with updating off.
struct TCasoConversao {
  std::string nome;
  std::string localUpdate;  // as written in the file (quoted to keep blanks)
  std::string cdSistema;
  // The values the loader must hold after a successful read. They are ignored when erro is set.
  int32_t esperadoLocal;
  int32_t esperadoSistema;
  std::string erro;  // empty: the business system starts
};

void PrintTo(const TCasoConversao& c, std::ostream* out) { *out << c.nome; }

class SettingsConversion : public LoaderRunFixture, public ::testing::WithParamInterface<TCasoConversao> {};

// A loader exception appears as one EXCEPTION line and never as an "Erro:" line. The failure
// branch checks both.
TEST_P(SettingsConversion, FollowsTheIntegerRule) {
  const TCasoConversao& caso = GetParam();
  Cfg(vt::testing::Cfg("PodeAtualizar=N\r\nLocalUpdate=" + caso.localUpdate + "\r\nCdSistema=" + caso.cdSistema +
                       "\r\n"));
  Execute();
  if (caso.erro.empty()) {
    EXPECT_EQ(cdLocalUpdate_, caso.esperadoLocal);
    EXPECT_EQ(cdSistema_, caso.esperadoSistema);
    EXPECT_EQ(Iniciados().size(), 1u);
    EXPECT_TRUE(ui_.mensagens.empty());
  } else {
    EXPECT_TRUE(Iniciados().empty());
    EXPECT_EQ(ui_.mensagens, Mensagens{kPrefixoErro + caso.erro});
    EXPECT_EQ(Conte("EXCEPTION: " + caso.erro), 1);
    EXPECT_EQ(ConteContendo("Erro: "), 0);
  }
}

const std::string kLocalInvalido = "Local de update é inválido. Esperado um número inteiro. Valor informado: ";
const std::string kSistemaInvalido = "CdSistema é inválido. Esperado um número inteiro. Valor informado: ";

// Worked through the table: "$1F" gives 31, "$A" gives 10, "0x10" gives 16, and "+4" gives 4.
// Leading blanks are skipped but trailing ones fail. 2147483648, one past the int32 maximum,
// fails. An absent or blank LocalUpdate gives 0, while an empty CdSistema fails. The message
// quotes the value with the file's quotes removed.
INSTANTIATE_TEST_SUITE_P(
    LoaderRun, SettingsConversion,
    ::testing::Values(TCasoConversao{"Absent", "", "7", 0, 7, ""},                  // absent
                      TCasoConversao{"BlanksOnly", "\"   \"", "7", 0, 7, ""},           // blanks only: absent
                      TCasoConversao{"LeadingBlank", "\" 12\"", "7", 12, 7, ""},          // leading blank skipped
                      TCasoConversao{"Hexadecimal", "$1F", "7", 31, 7, ""},              // hexadecimal
                      TCasoConversao{"NegativeCodeUpdatingOff", "0x10", "-3", 16, -3, ""},           // negative code, updating off
                      TCasoConversao{"PlusSignAndHexCode", "+4", "$A", 4, 10, ""},
                      TCasoConversao{"TrailingBlank", "\"12 \"", "7", 0, 0, kLocalInvalido + "\"12 \"."},
                      TCasoConversao{"Letters", "abc", "7", 0, 0, kLocalInvalido + "\"abc\"."},
                      TCasoConversao{"TooLarge", "2147483648", "7", 0, 0, kLocalInvalido + "\"2147483648\"."},
                      TCasoConversao{"EmptyCode", "1", "", 0, 0, kSistemaInvalido + "\"\"."},
                      TCasoConversao{"CodeWithLetter", "1", "7a", 0, 0, kSistemaInvalido + "\"7a\"."}),
    [](const auto& info) { return info.param.nome; });

// No settings file is installed here, so reading the settings is the first thing to fail.
TEST_F(LoaderRun, MissingSettingsFileIsOneExceptionLineAndTheMessageBox) {
  Execute();

  const std::string falta = "O arquivo \"C:\\App\\vtCFG.ini\" não existe.";
  EXPECT_EQ(ui_.mensagens, Mensagens{kPrefixoErro + falta});
  EXPECT_EQ(ui_.desfechos, Mensagens{"vtLoader: nada foi iniciado: " + kPrefixoErro + falta});
  EXPECT_EQ(ConteContendo("EXCEPTION: "), 1);
  EXPECT_EQ(Conte("EXCEPTION: " + falta), 1);
  EXPECT_EQ(ConteContendo("Erro: "), 0);
  EXPECT_TRUE(Iniciados().empty());
  // The details hold the run's log up to the failure; the window was shown modally once.
  EXPECT_NE(ui_.detalhes.find("EXCEPTION: " + falta), std::string::npos);
  EXPECT_EQ(ui_.modais, 1);
  ASSERT_FALSE(ui_.tarefas.empty());
  EXPECT_EQ(ui_.tarefas.back(), kTarefaErro);
  const std::vector<std::string> linhas = Linhas();
  ASSERT_GE(linhas.size(), 1u);
  // Even after the failure, the log is saved and ends with the destruction line.
  EXPECT_NE(linhas.back().find("#DESTROY# TvtUpdLoader"), std::string::npos);
}

TEST_F(LoaderRun, NegativeSystemCodeWithUpdatingAllowedFailsBeforeConnecting) {
  // PodeAtualizar is absent, which the log reports as updating allowed. The negative code is
  // therefore rejected as empty before the connection step starts.
  Cfg(vt::testing::Cfg("CdSistema=-5\r\n"));
  Execute();
  const std::string msg = "O código do sistema está vazio. Verifique se ele foi configurado no arquivo vtCfg.ini";
  EXPECT_EQ(ui_.mensagens, Mensagens{kPrefixoErro + msg});
  EXPECT_EQ(Conte(" - Pode atualizar a estação"), 1);
  EXPECT_EQ(ConteContendo("ConfigurarConexaoServidorVt4"), 0);
  EXPECT_TRUE(Iniciados().empty());
}

// Zero is a system code like any other: only a negative one is "empty".
TEST_F(LoaderRun, SystemCodeZeroWithUpdatingAllowedGoesOnToTheServer) {
  // The run goes on into the connection step. What happens there is not checked here.
  Cfg(vt::testing::Cfg("CdSistema=0\r\n"));
  Execute();
  EXPECT_EQ(cdSistema_, 0);
  EXPECT_EQ(Conte(" - Sistema=0"), 1);
  EXPECT_EQ(Conte(" - Configurações do Loader OK"), 1);
  EXPECT_EQ(Conte("INICIO - ConfigurarConexaoServidorVt4..."), 1);
  EXPECT_EQ(ConteContendo("O código do sistema está vazio"), 0);
}

TEST_F(LoaderRun, BusinessSystemThatCannotStartFailsTheRun) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  // FailStarts makes every process start fail with access denied. The message quotes the cause,
  // names the program, and is repeated on the outcome line.
  fake_.processes.FailStarts(os::kErrorAccessDenied);
  Execute();
  ASSERT_EQ(ui_.mensagens.size(), 1u);
  const std::string inicio = kPrefixoErro + "Não foi possível executar o sistema. Causa: \"";
  EXPECT_EQ(ui_.mensagens[0].rfind(inicio, 0), 0u) << ui_.mensagens[0];
  EXPECT_NE(ui_.mensagens[0].find("C:\\App\\LOADERAPP.exe"), std::string::npos) << ui_.mensagens[0];
  EXPECT_EQ(ui_.mensagens[0].substr(ui_.mensagens[0].size() - 2), "\".");
  EXPECT_EQ(Conte(" - Execução OK"), 0);
  EXPECT_TRUE(Iniciados().empty());
  EXPECT_EQ(ui_.desfechos, Mensagens{"vtLoader: nada foi iniciado: " + ui_.mensagens[0]});
}

TEST_F(LoaderRun, BusinessSystemNameFollowsTheLoadersFileName) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  // The business program's name is the loader's file name up to its first dot, upper-cased,
  // followed by "APP.exe". "Xyz.Novo.exe" gives XYZAPP.exe, just as "loader.exe" gives
  // LOADERAPP.exe elsewhere.
  fake_.processes.SetExecutablePath("C:\\App\\Xyz.Novo.exe");
  fake_.files.AddFile("C:\\App\\XYZAPP.exe", "sistema");
  Execute();
  ASSERT_EQ(Iniciados().size(), 1u);
  EXPECT_EQ(Iniciados()[0].program, "C:\\App\\XYZAPP.exe");
}

TEST_F(LoaderRun, LogThatCannotBeSavedIsKeptForTheProgramBlock) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  // A failed log write does not fail the run. The failure is kept for the program block, the lines
  // go to the user's folder, and the system still starts.
  fake_.files.FailOn(os::fake::FileOp::kWrite, "C:\\App\\log\\vtVerify.log", os::kErrorAccessDenied);
  Execute();
  EXPECT_NE(falhaAoSalvar_, nullptr);
  // The lines are kept in the user's folder all the same.
  const std::string reserva =
      fake_.files.Content("C:\\Users\\usuario\\AppData\\Local\\vtLoader\\vtVerify.log").value_or("");
  EXPECT_NE(reserva.find("#DESTROY# TvtUpdLoader"), std::string::npos) << reserva;
  EXPECT_EQ(Iniciados().size(), 1u);
  EXPECT_EQ(TvtUpdLoader::FalhaAoSalvarLog(), nullptr);  // reading cleared it
}

// Whatever the run throws, it goes through the one handler: the error line, the log in the
// window, the message box and the modal display; nothing is started and the log is saved.
struct TCasoExcecao {
  std::string nome;
  // The throw performed when the user name is asked for.
  std::function<void()> lance;
  // The text expected after the error prefix.
  std::string mensagem;
};

// UserName is asked for while the workstation lines are logged, so throwing there fails the run
// partway through. The return is reached only when lance does not throw.
class HostThatThrows : public os::fake::FakeHost {
 public:
  std::function<void()> lance;
  std::string UserName() override {
    lance();
    return {};
  }
};

void PrintTo(const TCasoExcecao& c, std::ostream* out) { *out << c.nome; }

class AnyException : public LoaderRunFixture, public ::testing::WithParamInterface<TCasoExcecao> {};

// The failure still passes through "FIM - Execute" and the log is saved, so falhaAoSalvar_ stays
// null.
TEST_P(AnyException, GoesThroughTheOneHandler) {
  HostThatThrows host;
  host.computer_name = "estacao01";
  host.lance = GetParam().lance;
  fake_.Services().host = &host;
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  Execute();

  const std::string msg = kPrefixoErro + GetParam().mensagem;
  EXPECT_EQ(ui_.mensagens, Mensagens{msg});
  EXPECT_EQ(Conte(" - Erro: " + msg), 1);
  EXPECT_NE(ui_.detalhes.find(" - Erro: " + msg), std::string::npos);
  EXPECT_EQ(ui_.modais, 1);
  ASSERT_FALSE(ui_.tarefas.empty());
  EXPECT_EQ(ui_.tarefas.back(), kTarefaErro);
  EXPECT_TRUE(Iniciados().empty());
  EXPECT_EQ(Conte("FIM - Execute"), 1);
  EXPECT_EQ(falhaAoSalvar_, nullptr);
}

// Standard exceptions show their what() text, which is built from the same object because it
// varies with the library. A thrown non-exception shows "Erro desconhecido.", and an
// rtl::Exception shows its own message.
INSTANTIATE_TEST_SUITE_P(
    LoaderRun, AnyException,
    ::testing::Values(
        TCasoExcecao{"OutOfMemory", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
        TCasoExcecao{"ThreadThatCannotStart",
                     [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                                  "thread"); },
                     std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread")
                         .what()},
        TCasoExcecao{"NoStandardException", [] { throw 42; }, "Erro desconhecido."},
        TCasoExcecao{"PlatformException", [] { throw rtl::Exception("falha da plataforma"); },
                     "falha da plataforma"}),
    [](const auto& info) { return info.param.nome; });

// A working folder that cannot be made: the run says why, and the log goes to the user's own
// state folder, with the reason in it; the program block still hears of the failure.
TEST_F(LoaderRun, WorkingFolderThatCannotBeMadeKeepsTheLogInTheUsersFolder) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  fake_.files.FailOn(os::fake::FileOp::kCreateDirectories, "C:\\App\\log", os::kErrorAccessDenied);
  Execute();

  // The reason names the folder with its trailing backslash and the system's text for access
  // denied.
  const std::string motivo = "Erro ao criar o diretório \"C:\\App\\log\\\". Mensagem de erro: " +
                             GetMensagemErroSistema(os::kErrorAccessDenied);
  const std::string reserva = "C:\\Users\\usuario\\AppData\\Local\\vtLoader\\vtVerify.log";
  ASSERT_NE(falhaAoSalvar_, nullptr);
  try {
    // Rethrowing the kept exception is the only way to read its message. That message adds where
    // the log was written.
    std::rethrow_exception(falhaAoSalvar_);
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), motivo + " O log foi gravado em \"" + reserva + "\".");
  }
  // The fallback file is converted from ANSI so that its accented text compares with these UTF-8
  // literals.
  const std::string log = rtl::AnsiToUtf8(fake_.files.Content(reserva).value_or(""));
  // Once when the folder was asked for, once when the log could not be saved there.
  size_t vezes = 0;
  // Each match restarts one byte further on, so every occurrence is counted.
  for (size_t p = log.find(" - Erro: " + motivo); p != std::string::npos; p = log.find(" - Erro: " + motivo, p + 1)) {
    ++vezes;
  }
  EXPECT_EQ(vezes, 2u) << log;
  EXPECT_NE(log.find("#DESTROY# TvtUpdLoader"), std::string::npos) << log;
  // Only the real reason is reported, never a later missing-file error from the folder that was
  // not made.
  EXPECT_EQ(log.find("No such file"), std::string::npos) << log;
  EXPECT_EQ(Iniciados().size(), 1u);
}

TEST_F(LoaderRun, WithoutAFallbackPlaceTheRealReasonIsRaised) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  fake_.files.FailOn(os::fake::FileOp::kCreateDirectories, "C:\\App\\log", os::kErrorAccessDenied);
  // An empty user state directory leaves no fallback. The exception then carries only the reason,
  // without the sentence about where the log went.
  fake_.processes.SetUserStateDirectory("");
  Execute();
  ASSERT_NE(falhaAoSalvar_, nullptr);
  try {
    std::rethrow_exception(falhaAoSalvar_);
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Erro ao criar o diretório \"C:\\App\\log\\\". Mensagem de erro: " +
                               GetMensagemErroSistema(os::kErrorAccessDenied));
  }
}

}  // namespace
}  // namespace vt::testing
