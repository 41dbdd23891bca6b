// The loader run on the in-memory os, up to the point where it would reach the application
// server: single instance, creation and destruction with the saved log, the workstation lines,
// the settings and their integer rule, the start of the business system when updating is off,
// the forwarded parameters, and the failure handler.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/loader/LoaderRunFixture.h"

namespace vt::testing {
namespace {

const std::string kTarefaErro = "Erro ao carregar o sistema.\rFavor entrar em contato com o administrador do sistema....";

std::string Cfg(const std::string& psVtUpdate) { return "[VTUPDATE]\r\n" + psVtUpdate; }

class LoaderRun : public LoaderRunFixture {};

TEST_F(LoaderRun, SecondLoaderLogsShowsNothingStartsNothingAndSavesItsLog) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  fake_.processes.AddWindowClass("TfvtUpdLoaderStatus");
  Execute();

  EXPECT_EQ(Conte(" - O vtLoader já está executando. O sistema não será carregado."), 1);
  EXPECT_EQ(Conte(" - O vtLoader não está executando. Executando o carregamento do sistema..."), 0);
  EXPECT_EQ(ui_.janelas, 0);
  EXPECT_TRUE(ui_.mensagens.empty());
  EXPECT_EQ(ui_.desfechos, Mensagens{"vtLoader: started nothing: another vtLoader is running."});
  EXPECT_TRUE(Iniciados().empty());
  EXPECT_EQ(ConteContendo("CarregueConfiguracoesDoINI"), 0);
  const std::vector<std::string> linhas = Linhas();
  ASSERT_GE(linhas.size(), 4u);
  EXPECT_NE(linhas[linhas.size() - 4].find(" : FIM - Execute"), std::string::npos);
}

TEST_F(LoaderRun, CreateAndDestroyFrameTheRunAndTheLogGoesBeforeOlderRuns) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  fake_.files.AddFile("C:\\App\\log\\vtVerify.log", "execucao anterior\r\n");
  Execute();

  const std::vector<std::string> linhas = Linhas();
  ASSERT_GE(linhas.size(), 12u);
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
  EXPECT_EQ(linhas[n - 1], "execucao anterior");
  EXPECT_EQ(linhas[n - 2], "");
  EXPECT_EQ(linhas[n - 3], std::string(54, '='));
  EXPECT_EQ(linhas[n - 4], "");
  EXPECT_EQ(texto(n - 5), "#DESTROY# TvtUpdLoader");
  EXPECT_EQ(texto(n - 6), "FIM - Destroy...");
  EXPECT_EQ(texto(n - 7), "INICIO - Destroy...");
  EXPECT_EQ(texto(n - 8), "FIM - Execute");
  EXPECT_EQ(falhaAoSalvar_, nullptr);
}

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
    const size_t achado = log.find(" : " + e + "\n", pos);
    ASSERT_NE(achado, std::string::npos) << e;
    pos = achado + 1;
  }
}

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
  EXPECT_EQ(Conte(" - TempoEsperaSegundosNovaTentativaDownload: 1 segundos"), 1);
  EXPECT_EQ(ConteContendo("ConfigurarConexaoServidorVt4"), 0);
  EXPECT_EQ(ui_.tarefas, (std::vector<std::string>{"Carregando o sistema...", "Lendo a configuração da estação...",
                                                   "Carregando as configurações do vtCFG.ini...",
                                                   "Verificando as configurações do sistema...",
                                                   "Executando o sistema..."}));
  EXPECT_EQ(ui_.versoes, (std::vector<std::string>{"Versão do loader: 5.1.0.0"}));
  EXPECT_EQ(ui_.modais, 0);
  EXPECT_TRUE(ui_.mensagens.empty());
  EXPECT_EQ(ui_.desfechos, Mensagens{"vtLoader: started the business system: \"C:\\App\\LOADERAPP.exe\" \"vtUpdate\""});
  EXPECT_EQ(ConteContendo("EXCEPTION"), 0);
}

struct TCasoParametros {
  std::vector<std::string> parametros;
  std::string enviados;
  std::vector<std::string> argumentos;
};

class ForwardedParameters : public LoaderRunFixture, public ::testing::WithParamInterface<TCasoParametros> {};

TEST_P(ForwardedParameters, ReachTheBusinessSystemQuotedAfterVtUpdate) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  Execute(GetParam().parametros);
  ASSERT_EQ(Iniciados().size(), 1u);
  EXPECT_EQ(Iniciados()[0].parameters, GetParam().enviados);
  EXPECT_EQ(Iniciados()[0].arguments, GetParam().argumentos);
  EXPECT_EQ(ui_.desfechos,
            Mensagens{"vtLoader: started the business system: \"C:\\App\\LOADERAPP.exe\" " + GetParam().enviados});
}

INSTANTIATE_TEST_SUITE_P(
    LoaderRun, ForwardedParameters,
    ::testing::Values(TCasoParametros{{}, "\"vtUpdate\"", {"vtUpdate"}},
                      TCasoParametros{{"/check", "x", "a b"}, "\"vtUpdate\" \"x\" \"a b\"", {"vtUpdate", "x", "a b"}},
                      TCasoParametros{{"/ChEcK"}, "\"vtUpdate\"", {"vtUpdate"}},
                      TCasoParametros{{"x", "/check"}, "\"vtUpdate\" \"x\" \"/check\"", {"vtUpdate", "x", "/check"}},
                      TCasoParametros{{""}, "\"vtUpdate\" \"\"", {"vtUpdate", ""}},
                      TCasoParametros{{"a", "", "b"}, "\"vtUpdate\" \"a\" \"\" \"b\"", {"vtUpdate", "a", "", "b"}}));

TEST(LoaderProgramBlock, CheckModeOnlyWithCheckFirstInAnyCase) {
  os::fake::FakeOs fake;
  os::ScopedOs scoped(fake.Services());
  const struct {
    std::vector<std::string> parametros;
    bool verifica;
  } casos[] = {{{"/check"}, true}, {{"/CHECK"}, true}, {{"/cHeCk", "x"}, true}, {{"x", "/check"}, false},
               {{}, false},        {{""}, false},       {{"/check "}, false},    {{"check"}, false}};
  for (const auto& caso : casos) {
    fake.processes.SetArguments(caso.parametros);
    EXPECT_EQ(PrimeiroParametroMaiusculo() == "/CHECK", caso.verifica)
        << (caso.parametros.empty() ? "(none)" : caso.parametros[0]);
  }
}

// LocalUpdate and CdSistema: the settings are read before the updating switch is tested, so a
// bad value fails the run even with updating off.
struct TCasoConversao {
  std::string localUpdate;  // as written in the file (quoted to keep blanks)
  std::string cdSistema;
  int32_t esperadoLocal;
  int32_t esperadoSistema;
  std::string erro;  // empty: the business system starts
};

class SettingsConversion : public LoaderRunFixture, public ::testing::WithParamInterface<TCasoConversao> {};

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

INSTANTIATE_TEST_SUITE_P(
    LoaderRun, SettingsConversion,
    ::testing::Values(TCasoConversao{"", "7", 0, 7, ""},                  // absent
                      TCasoConversao{"\"   \"", "7", 0, 7, ""},           // blanks only: absent
                      TCasoConversao{"\" 12\"", "7", 12, 7, ""},          // leading blank skipped
                      TCasoConversao{"$1F", "7", 31, 7, ""},              // hexadecimal
                      TCasoConversao{"0x10", "-3", 16, -3, ""},           // negative code, updating off
                      TCasoConversao{"+4", "$A", 4, 10, ""},
                      TCasoConversao{"\"12 \"", "7", 0, 0, kLocalInvalido + "\"12 \"."},
                      TCasoConversao{"abc", "7", 0, 0, kLocalInvalido + "\"abc\"."},
                      TCasoConversao{"2147483648", "7", 0, 0, kLocalInvalido + "\"2147483648\"."},
                      TCasoConversao{"1", "", 0, 0, kSistemaInvalido + "\"\"."},
                      TCasoConversao{"1", "7a", 0, 0, kSistemaInvalido + "\"7a\"."}));

TEST_F(LoaderRun, MissingSettingsFileIsOneExceptionLineAndTheMessageBox) {
  Execute();

  const std::string falta = "O arquivo \"C:\\App\\vtCFG.ini\" não existe.";
  EXPECT_EQ(ui_.mensagens, Mensagens{kPrefixoErro + falta});
  EXPECT_EQ(ui_.desfechos, Mensagens{"vtLoader: started nothing: " + kPrefixoErro + falta});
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
  EXPECT_NE(linhas.back().find("#DESTROY# TvtUpdLoader"), std::string::npos);
}

TEST_F(LoaderRun, NegativeSystemCodeWithUpdatingAllowedFailsBeforeConnecting) {
  Cfg(vt::testing::Cfg("CdSistema=-5\r\n"));
  Execute();
  const std::string msg = "O código do sistema está vazio. Verifique se ele foi configurado no arquivo vtCfg.ini";
  EXPECT_EQ(ui_.mensagens, Mensagens{kPrefixoErro + msg});
  EXPECT_EQ(Conte(" - Pode atualizar a estação"), 1);
  EXPECT_EQ(ConteContendo("ConfigurarConexaoServidorVt4"), 0);
  EXPECT_TRUE(Iniciados().empty());
}

TEST_F(LoaderRun, BusinessSystemThatCannotStartFailsTheRun) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  fake_.processes.FailStarts(EACCES);
  Execute();
  ASSERT_EQ(ui_.mensagens.size(), 1u);
  const std::string inicio = kPrefixoErro + "Não foi possível executar o sistema. Causa: \"";
  EXPECT_EQ(ui_.mensagens[0].rfind(inicio, 0), 0u) << ui_.mensagens[0];
  EXPECT_NE(ui_.mensagens[0].find("C:\\App\\LOADERAPP.exe"), std::string::npos) << ui_.mensagens[0];
  EXPECT_EQ(ui_.mensagens[0].substr(ui_.mensagens[0].size() - 2), "\".");
  EXPECT_EQ(Conte(" - Execução OK"), 0);
  EXPECT_TRUE(Iniciados().empty());
  EXPECT_EQ(ui_.desfechos, Mensagens{"vtLoader: started nothing: " + ui_.mensagens[0]});
}

TEST_F(LoaderRun, BusinessSystemNameFollowsTheLoadersFileName) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  fake_.processes.SetExecutablePath("C:\\App\\Xyz.Novo.exe");
  fake_.files.AddFile("C:\\App\\XYZAPP.exe", "sistema");
  Execute();
  ASSERT_EQ(Iniciados().size(), 1u);
  EXPECT_EQ(Iniciados()[0].program, "C:\\App\\XYZAPP.exe");
}

TEST_F(LoaderRun, LogThatCannotBeSavedIsKeptForTheProgramBlock) {
  Cfg(vt::testing::Cfg("CdSistema=7\r\nPodeAtualizar=N\r\n"));
  fake_.files.FailOn(os::fake::FileOp::kWrite, "C:\\App\\log\\vtVerify.log", EACCES);
  Execute();
  EXPECT_NE(falhaAoSalvar_, nullptr);
  EXPECT_EQ(Iniciados().size(), 1u);
  EXPECT_EQ(TvtUpdLoader::FalhaAoSalvarLog(), nullptr);  // reading cleared it
}

}  // namespace
}  // namespace vt::testing
