/*
 * Runs the loader from start to finish. Execute refuses to go on while another loader's status
 * window exists, then shows its own window and runs ExecuteEtapas. ExecuteEtapas reads the station
 * and the vtCFG.ini settings, fetches the requirements from the application server, waits for the
 * running application to close, and starts either the updater (vtExec) or the business system. Any
 * exception from those steps ends in TrateFalha, which logs it, shows it and reports it on the
 * console. TvtUpdLoaderLogs saves the loader log when the object is destroyed, and keeps any
 * failure of that save for FalhaAoSalvarLog. The constructor lets the settings object write into
 * the loader's log, and the destructor undoes this.
 */
#include "loader/uvtUpdLoader.h"

#include <string>
#include <vector>

#include "connection/uvtConexaoGenericaBalanceada.h"
#include "connection/uvtDispatchConnection.h"
#include "connection/uvtFuncoes.h"
#include "gui/StatusView.h"
#include "loader/ufvtUpdLoaderStatus.h"
#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "loader/uvtUpdConfig.h"
#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdEsperaChamador.h"
#include "loader/uvtUpdIni.h"
#include "loader/uvtUpdLoaderRequisitos.h"
#include "loader/uvtUpdTranslator.h"
#include "loader/uvtUpdUtil.h"
#include "loader/verification/uvtUpdVerificacao.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"
#include "os/regional.h"
#include "rtl/Language.h"
#include "rtl/SysUtils.h"

namespace vt {
namespace {

// The updater's window class: ExecuteAtualizacao refuses to start a second update while a window
// of this class exists.
constexpr const char* kClasseJanelaAtualizador = "TfvtUpdExecStatus";

// The failure from saving the log in the destructor, where it must not escape. FalhaAoSalvarLog
// hands it out once.
std::exception_ptr g_falhaAoSalvarLog;

std::string Aspas(const std::string& psTexto) { return "\"" + psTexto + "\""; }

// The console's last line when the run started nothing, before the reason.
std::string NadaIniciado() { return rtl::InLanguage("vtLoader: nada foi iniciado: ", "vtLoader: no se inició nada: "); }

// The code treats the first element as the first parameter given, which may be "/CHECK" (see
// ParametrosRepassados).
std::vector<std::string> ParametrosDoLoader() { return os::Current().Process().Arguments(); }

}  // namespace

// Empty when the loader got no parameters; otherwise the first one in upper case, so "/check" and
// "/CHECK" compare equal.
std::string PrimeiroParametroMaiusculo() {
  const std::vector<std::string> parametros = ParametrosDoLoader();
  return parametros.empty() ? std::string() : rtl::AnsiUpperCase(parametros.front());
}

// --- logs --------------------------------------------------------------------------------------

TvtUpdLoaderLogs::TvtUpdLoaderLogs() = default;

// An exception leaving a destructor would end the process, so a failed save is parked in
// g_falhaAoSalvarLog instead.
TvtUpdLoaderLogs::~TvtUpdLoaderLogs() {
  try {
    SalveLogDoLoader();
  } catch (...) {
    g_falhaAoSalvarLog = std::current_exception();
  }
}

// Trace: the main log file cannot be written. With no reserve path, this throws the reason at
// once. Otherwise the reason goes into the log, the log goes to the reserve file, and this still
// throws, now naming the reserve file. So a caller always learns that the main file failed.
void TvtUpdLoaderLogs::SalveLogDoLoader() {
  TvtUpdConfig& config = UpdConfigGlobal();
  // Read before the first attempt so that both files use the same size limit in bytes.
  const uint64_t nLimite = UpdIniGlobal().GetTamanhoMaximoLog();
  try {
    FoLogDoLoader->SalveLog(config.GetLocalArquivoLogVtVerify(), true, nLimite);
  } catch (const rtl::Exception& e) {
    // A working directory that could not be made is the real reason, not the missing file.
    const std::string sMotivo =
        config.FalhaDiretorioTrabalho().empty() ? e.Message() : config.FalhaDiretorioTrabalho();
    const std::string sReserva = config.GetLocalArquivoLogVtVerifyReserva();
    if (sReserva.empty()) throw rtl::EFCreateError(sMotivo);
    // Added before the reserve save, so the reserve copy itself records why it exists.
    FoLogDoLoader->AddLogErro(sMotivo);
    try {
      FoLogDoLoader->SalveLog(sReserva, true, nLimite);
    } catch (const rtl::Exception&) {
      throw rtl::EFCreateError(sMotivo);
    }
    // Thrown even when the reserve save worked, because the main file is still missing.
    throw rtl::EFCreateError(sMotivo + " O log foi gravado em \"" + sReserva + "\".");
  }
}

// Returns the stored failure and clears it, so a second call gives a null pointer unless another
// save has failed since.
std::exception_ptr TvtUpdLoader::FalhaAoSalvarLog() {
  std::exception_ptr falha = g_falhaAoSalvarLog;
  g_falhaAoSalvarLog = nullptr;
  return falha;
}

// --- creation and destruction ------------------------------------------------------------------

TvtUpdLoader::TvtUpdLoader()
    : TvtUpdLoaderLogs(),
      TvtUpdClasseBasica("TvtUpdLoader", FoLogDoLoader.get(), FoLogResultUpdateDoLoader.get(), -1) {
  // The version file is named before anything reads the version number; naming it after the
  // base's "#CREATE#" line changes nothing that can be seen.
  DefinaArquivoVersao(os::Current().Process().ExecutablePath());
  // Starts at -1 and is only passed on to the requirements request and to the log.
  FcdSistemaGenerico = -1;
  // From here on the settings getters write what they read into the loader's log; the destructor
  // detaches it again.
  UpdIniGlobal().vtLog(FoLog);
  FPodeAtualizar = true;
  FoLog->AddSubLog("Diretório de trabalho: " + UpdConfigGlobal().vtDiretorioTrabalho());
  // The same reason replaces the save error in SalveLogDoLoader, since it is the underlying cause.
  if (!UpdConfigGlobal().FalhaDiretorioTrabalho().empty()) FoLog->AddLogErro(UpdConfigGlobal().FalhaDiretorioTrabalho());
  FVersaoVtLoader = PegarVersaoArquivo(os::Current().Process().ExecutablePath());
  FoLog->AddSubLog("Versao do VtLoader: " + FVersaoVtLoader);
  FoLog->AddLog("FIM - Create");
}

TvtUpdLoader::~TvtUpdLoader() {
  try {
    // The settings object outlives the loader; it must not write into a log that is going.
    UpdIniGlobal().vtLog(nullptr);
  } catch (...) {
    // The settings unit is already shut down: nothing holds the log any more.
  }
  try {
    // Wrapped separately from the detach above, so a failure there does not skip these lines.
    FoLog->AddLog("INICIO - Destroy...");
    FoLog->AddLog("FIM - Destroy...");
  } catch (...) {
    // Only the lines are lost (out of memory); the log is still saved.
  }
}

// --- workstation and settings -------------------------------------------------------------------

void TvtUpdLoader::AdicioneConfiguracaoEstacaoNoLog() {
  FoLog->AddLog("INICIO - AdicioneConfiguracaoEstacaoNoLog...");
  FoLog->AddSubLog("Verificando identificação da máquina local... ");
  FoLog->AddSubLog(" - IP : " + PegarIPLocal());
  FoLog->AddSubLog(" - Nome do computador : " + PegarNomeHost());
  FoLog->AddSubLog("Verificando nome do usuário");
  FoLog->AddSubLog(" - Usuário logado : " + PegarUsuarioRede());
  FoLog->AddSubLog("Verificando configurações regionais");
  os::Regional& regional = os::Current().Region();
  FoLog->AddSubLog(" - Configuracao de data : " + regional.ShortDatePattern());
  FoLog->AddSubLog(" - Configuracao de hora : " + regional.ShortTimePattern());
  FoLog->AddLog("FIM - AdicioneConfiguracaoEstacaoNoLog");
}

// Throws TvtUpdException when the file is missing or when LocalUpdate or CdSistema is not an
// integer. Example: LocalUpdate "  " keeps the current FcdLocalUpdate, while "12a" throws. A
// CdSistema of "-1" passes here and is refused later by ExecuteEtapas.
void TvtUpdLoader::CarregueConfiguracoesDoINI() {
  FoLog->AddLog("INICIO - CarregueConfiguracoesDoINI...");
  const std::string sArquivoIni = UpdConfigGlobal().GetLocalArquivoVtCfgIni();
  if (!os::Current().Files().FileExists(sArquivoIni)) {
    throw TvtUpdException("O arquivo " + Aspas(sArquivoIni) + " não existe.", *FoLog);
  }
  TvtUpdIni& ini = UpdIniGlobal();

  FoLog->AddSubLog("Carregando local update do vtCFG.ini...");
  const std::string sLocalUpdate = ini.getLocalUpdate();
  // Only an empty or all-blank value counts as unset; the untrimmed text is what gets parsed.
  if (rtl::Trim(sLocalUpdate).empty()) {
    FoLog->AddSubLog("Nenhum local update setado no vtCFG.ini. Usando local update default.");
  } else {
    int32_t nLocalUpdate = 0;
    if (!rtl::TryStrToInt(sLocalUpdate, nLocalUpdate)) {
      throw TvtUpdException(
          "Local de update é inválido. Esperado um número inteiro. Valor informado: " + Aspas(sLocalUpdate) + ".",
          *FoLog);
    }
    FcdLocalUpdate = nLocalUpdate;
    FoLog->AddSubLog("Novo local update: " + sLocalUpdate);
  }

  FoLog->AddSubLog("Carregando CdSistema do vtCFG.ini...");
  const std::string sCdSistema = ini.getCdSistema();
  int32_t nCdSistema = 0;
  if (!rtl::TryStrToInt(sCdSistema, nCdSistema)) {
    throw TvtUpdException(
        "CdSistema é inválido. Esperado um número inteiro. Valor informado: " + Aspas(sCdSistema) + ".", *FoLog);
  }
  FcdSistema = nCdSistema;

  // Decides later whether ExecuteEtapas checks for updates or starts the system directly.
  FPodeAtualizar = ini.getPodeAtualizar();

  FoLog->AddSubLog("Carregando MaximoTentativasDownload do vtCFG.ini...");
  // These getters are called here only so their values reach the log; the settings object caches
  // them for the download and proxy code.
  FoLog->AddSubLog("MaximoTentativasDownload: " + rtl::IntToStr(ini.GetMaximoTentativasDownload()));
  FoLog->AddSubLog("Carregando TempoEsperaSegundosNovaTentativaDownload do vtCFG.ini...");
  FoLog->AddSubLog("TempoEsperaSegundosNovaTentativaDownload: " +
                   rtl::IntToStr(ini.GetTempoEsperaSegundosNovaTentativaDownload()) + " segundos");
  FoLog->AddSubLog("Carregando EnderecoProxy do vtCFG.ini...");
  FoLog->AddSubLog("EnderecoProxy: " + ini.GetProxyHost());
  FoLog->AddSubLog("Carregando PortaProxy do vtCFG.ini...");
  FoLog->AddSubLog("PortaProxy: " + rtl::IntToStr(ini.GetProxyPort()));
  FoLog->AddLog("FIM - CarregueConfiguracoesDoINI");
}

// --- the run ----------------------------------------------------------------------------------

void TvtUpdLoader::AtualizeTarefa(const std::string& psTarefa) {
  // Before Execute creates the window, or after it is freed, task messages are dropped silently.
  if (oUpdLoaderStatus) oUpdLoaderStatus->AtualizeTarefa(psTarefa);
}

void TvtUpdLoader::Execute(bool pVerificaCRC) {
  FoLog->AddLog("INICIO - Execute...");
  FoLog->AddLog("Verificando se o vtLoader já esta executando (TfvtUpdLoaderStatus)...");
  const auto outroEmExecucao = [this] {
    FoLog->AddSubLog("O vtLoader já está executando. O sistema não será carregado.");
    FoLog->AddLog("FIM - Execute");
    gui::ReportOutcome(NadaIniciado() + GetMensagemTraduzida(85));
  };
  // First check, by window class. A loader started at the same moment is caught by the second
  // check below.
  if (os::Current().Process().WindowClassExists(TfvtUpdLoaderStatus::kClassName)) {
    outroEmExecucao();
    return;
  }
  oUpdLoaderStatus = std::make_unique<TfvtUpdLoaderStatus>();
  // A loader started at the same instant may have passed the check too: the one whose window
  // took the class goes on.
  if (oUpdLoaderStatus->ClasseDeOutroLoader()) {
    oUpdLoaderStatus.reset();
    outroEmExecucao();
    return;
  }
  FoLog->AddSubLog("O vtLoader não está executando. Executando o carregamento do sistema...");

  // The window goes at the end of the run on every path (step 9).
  struct TLibereJanela {
    // Holds a reference to the member itself. The explicit reset after the try block leaves it
    // empty, so this reset then does nothing.
    std::unique_ptr<TfvtUpdLoaderStatus>& janela;
    ~TLibereJanela() { janela.reset(); }
  } libereJanela{oUpdLoaderStatus};

  AtualizeTarefa("Carregando o sistema");
  oUpdLoaderStatus->AtualizeVersao("Versão do loader: " + FVersaoVtLoader);
  oUpdLoaderStatus->Show();
  oUpdLoaderStatus->ProcessMessages();

  // Handlers are tried in order, so EvtLocalUpdateIndisponivel is matched before the general
  // kinds. Its message becomes the shown task, and it is treated as already logged.
  try {
    ExecuteEtapas(pVerificaCRC);
  } catch (const EvtLocalUpdateIndisponivel& e) {
    TrateFalha(e.Message(), true, true);
  } catch (const TvtUpdException& e) {
    TrateFalha(e.Message(), true, false);
  } catch (const rtl::Exception& e) {
    TrateFalha(e.Message(), false, false);
  } catch (const std::exception& e) {
    // Not the platform's kind (a thread that cannot start, memory exhausted): handled alike.
    TrateFalha(e.what(), false, false);
  } catch (...) {
    TrateFalha("Erro desconhecido.", false, false);
  }
  oUpdLoaderStatus.reset();
  FoLog->AddLog("FIM - Execute");
}

// pbJaLogada prevents a second copy of the error in the log. pbLocalIndisponivel shows the real
// cause as the task instead of the generic contact-the-administrator text.
void TvtUpdLoader::TrateFalha(const std::string& psMensagem, bool pbJaLogada, bool pbLocalIndisponivel) {
  const std::string sMensagem = "Houve um erro durante o carregamento do sistema. " + psMensagem;
  // A TvtUpdException wrote itself into the log when it was raised.
  if (!pbJaLogada) FoLog->AddLogErro(sMensagem);
  oUpdLoaderStatus->AtualizeLogErro(FoLog->Text());
  if (pbLocalIndisponivel) {
    AtualizeTarefa(psMensagem);
  } else {
    AtualizeTarefa("Erro ao carregar o sistema.\rFavor entrar em contato com o administrador do sistema.");
  }
  gui::MessageBoxError("Erro", sMensagem);
  oUpdLoaderStatus->Hide();
  // The modal window keeps the run here until the user closes it; only then is the outcome
  // reported to the console.
  oUpdLoaderStatus->ShowModal();
  gui::ReportOutcome(NadaIniciado() + sMensagem);
}

// Steps of one run, in the order they must happen: settings first, then the server's requirements,
// then the wait for the application to close, then the decision. Any failure throws to Execute.
void TvtUpdLoader::ExecuteEtapas(bool pVerificaCRC) {
  AtualizeTarefa("Lendo a configuração da estação");
  AdicioneConfiguracaoEstacaoNoLog();
  AtualizeTarefa("Carregando as configurações do vtCFG.ini");
  CarregueConfiguracoesDoINI();
  AtualizeTarefa("Verificando as configurações do sistema");
  FoLog->AddSubLog("Verificando se pode atualizar a estação...");

  // With updating turned off, the system starts at once. The system code, the server and the
  // application wait are all skipped.
  if (!FPodeAtualizar) {
    FoLog->AddSubLog("Não pode atualizar a estação");
    AtualizeTarefa("Executando o sistema");
    ExecuteSistema();
    return;
  }

  FoLog->AddSubLog("Pode atualizar a estação");
  FoLog->AddSubLog("Verificando as configurações do Loader...");
  // Catches a negative CdSistema, such as "-1", which parsed as an integer.
  if (FcdSistema < 0) {
    throw TvtUpdException("O código do sistema está vazio. Verifique se ele foi configurado no arquivo vtCfg.ini",
                          *FoLog);
  }
  FoLog->AddSubLog("Sistema=" + rtl::IntToStr(FcdSistema));
  FoLog->AddSubLog("Sistema genérico=" + rtl::IntToStr(FcdSistemaGenerico));
  FoLog->AddSubLog("Local update=" + rtl::IntToStr(FcdLocalUpdate));
  FoLog->AddSubLog("Configurações do Loader OK");
  FoLog->AddSubLog("Conexão remota. Pegado os dados de requisitos do S.A. VT4...");

  AtualizeTarefa("Buscando os requisitos do servidor de aplicação");
  std::string sDadosRequisitos;
  bool bAtualizacaoVersionada = false;
  BusqueRequisitosServidorAplicacao(sDadosRequisitos, bAtualizacaoVersionada);

  FoLog->AddSubLog("Dados obtidos com sucesso.");
  FoLog->AddSubLog("Verificando a consistência dos requisitos...");
  // Empty data also results when the connection fails, because BusqueRequisitosServidorAplicacao
  // then leaves the output cleared.
  if (sDadosRequisitos.empty()) {
    throw TvtUpdException(
        "Os dados necessários para verificar se o sistema está atualizado estão vazios. Causa: Desconhecida. "
        "Sistema: " +
            Aspas(rtl::IntToStr(FcdSistema)) + ".",
        *FoLog);
  }
  FoLog->AddSubLog("Requisitos OK");

  FoLog->AddLog("Aguardando o encerramento da aplicação " + Aspas(GetLocalSistema()) + "...");
  {
    TvtUpdEsperaChamador oEspera(GetLocalSistema());
    oEspera.SetColocarReticenciasEmMensagensLog(false);
    oEspera.SetOnLog([this](const std::string& psLog) { AtualizeTarefa(psLog); });
    // Blocks until the application at GetLocalSistema has ended, so its files are no longer in use
    // during verification.
    oEspera.AguardarAteEncerramentoAplicacao();
  }
  FoLog->AddLog("Aplicação encerrada");

  AtualizeTarefa("Verificando se o sistema está atualizado");
  FoLog->AddSubLog("Criando oUpdVerificacao...");
  TvtUpdVerificacao oUpdVerificacao(FoLog, FoLogResultUpdate, FcdSistema, &UpdIniGlobal());
  oUpdVerificacao.SetOnLog([this](const std::string& psLog) { AtualizeTarefa(psLog); });
  FoLog->AddSubLog("oUpdVerificacao criado com sucesso...");
  FoLog->AddSubLog("Verificando a necessidade de atualização...");
  if (pVerificaCRC) FoLog->AddSubLog("(Verificação com checagem de integridade via CRC)");
  const bool bAtualizar =
      oUpdVerificacao.EhNecessarioAtualizarSistema(sDadosRequisitos, pVerificaCRC, bAtualizacaoVersionada);

  std::string sParametros;
  // Only for the task lines. Parameters are joined without quotes, each followed by a space: "a"
  // and "b" give "a b ".
  for (const std::string& parametro : ParametrosDoLoader()) sParametros += parametro + " ";

  if (bAtualizar) {
    FoLog->AddSubLog("O Sistema deve ser atualizado. Atualizando o sistema...");
    AtualizeTarefa("Executando a atualização do sistema");
    AtualizeTarefa("Parâmetros recebidos pelo vtLoader: " + sParametros);
    ExecuteAtualizacao(bAtualizacaoVersionada);
  } else {
    FoLog->AddSubLog("O sistema já está atualizado.");
    AtualizeTarefa("Executando o sistema");
    AtualizeTarefa("Parâmetros recebidos pelo vtLoader: " + sParametros);
    ExecuteSistema();
  }
}

// --- application server -------------------------------------------------------------------------

void TvtUpdLoader::BusqueRequisitosServidorAplicacao(std::string& pDadosRequisitos, bool& pbAtualizacaoVersionada) {
  // Cleared first, so a failed connection returns empty data and false instead of the caller's old
  // values.
  pDadosRequisitos.clear();
  pbAtualizacaoVersionada = false;
  TvtConexaoGenericaBalanceada oConector(false);
  ConfigurarConexaoServidorVt4(&oConector);
  // When Conectar returns false, nothing is fetched and the empty data is refused by
  // ExecuteEtapas.
  if (oConector.Conectar()) {
    // The connector does not free the connection it hands out: it is ours from here on, and
    // freeing it closes it (before the connector goes).
    std::unique_ptr<TvtDispatchConnection> oConexao = oConector.TakeConexao();
    TvtUpdLoaderRequisitos(*FoLog, UpdIniGlobal(), FcdSistema, FcdSistemaGenerico, FcdLocalUpdate)
        .PegueDadosRequisitos(*oConexao, pDadosRequisitos, pbAtualizacaoVersionada);
  }
}

void TvtUpdLoader::ConfigurarConexaoServidorVt4(TvtConexaoGenericaBalanceada* poConexao) {
  FoLog->AddLog("INICIO - ConfigurarConexaoServidorVt4...");
  if (poConexao == nullptr) {
    FoLog->AddSubLog("Objeto de conexão com servidor não foi criado...");
    return;
  }
  TvtUpdIni& ini = UpdIniGlobal();
  FoLog->AddSubLog("Pegando informações do vtCFG.ini...");
  // The result is unused. The call only reads the name, and logs it when a log is attached.
  ini.getNomeServidorVt4();
  const std::string sGuid = ini.getGuidServidorVt4();
  const std::string sEnderecoIP = ini.getEnderecoIPVt4();
  const std::string sEnderecoIPS = ini.getEnderecoIPSVt4();
  const std::string sEnderecoURL = ini.getEnderecoURLVt4();
  const std::string sBalanceadores = ini.getEnderecoVTBalanceadorVT4();
  FoLog->AddSubLog("Informações pegas do vtCFG.ini com sucesso");

  poConexao->SetGuidServidor(sGuid);
  poConexao->EnderecosServidor().AddIP(sEnderecoIP);
  poConexao->EnderecosServidor().AddIPS(sEnderecoIPS);
  poConexao->EnderecosServidor().AddURL(sEnderecoURL);
  // Only exactly "N" turns the balancers off; an empty value or a lowercase "n" leaves them on.
  if (ini.getPodeBalancearVT4() != "N") poConexao->EnderecosBalanceador().SetText(sBalanceadores);

  poConexao->SetDesignTime(false);
  poConexao->SetEventoProgresso([this](rtl::TObject*, TvtTipoEventoProgresso, const std::string& psMensagem) {
    ProgressoConexao(psMensagem);
  });
  poConexao->SetEventoLog([this](rtl::TObject*, const std::string& psMensagem) { LogConexao(psMensagem); });
  poConexao->SetEventoDepoisPegarBalanceadoresDisponiveis(
      [this](rtl::TObject*, const std::string& psLista) { DepoisPegarBalanceadoresDisponiveis(psLista); });
  // The error event stays empty: the connector reports its failures by raising.
  poConexao->SetTimeoutConexaoMS(ini.GetTimeoutConexaoMs());
  poConexao->SetTimeoutInternetMS(ini.GetTimeoutInternetMs());
  poConexao->SetTimeoutServidorTravadoMS(ini.GetTimeoutServidorTravadoMS());
  FoLog->AddLog("FIM - ConfigurarConexaoServidorVt4");
}

void TvtUpdLoader::LogConexao(const std::string& psMensagem) { FoLog->AddSubLog(psMensagem); }

void TvtUpdLoader::ProgressoConexao(const std::string& psMensagem) { AtualizeTarefa(psMensagem); }

// Called by the connector with the balancer list it got. The stored section is replaced in one
// write, unless balancing is off ("N"), matching the check in ConfigurarConexaoServidorVt4.
void TvtUpdLoader::DepoisPegarBalanceadoresDisponiveis(const std::string& psListaBalanceadores) {
  TvtUpdIni& ini = UpdIniGlobal();
  if (ini.getPodeBalancearVT4() == "N") return;
  ini.SubstituaSecaoBalanceador(psListaBalanceadores);
}

// --- start of the updater or the business system ------------------------------------------------

std::string TvtUpdLoader::GetLocalSistema() {
  // The directory is used as returned, with no separator added. A loader named "vtLoader" points
  // to "vtLoaderAPP.exe" in that directory.
  return GetDiretorioExecutavel() + GetNomeExecutavelSemExtensao() + "APP.exe";
}

// Each parameter is quoted and preceded by a space. "/CHECK", in any case, is dropped only in
// first place. Example: "/check" and "x y" give ` "x y"`.
std::string TvtUpdLoader::ParametrosRepassados() {
  std::vector<std::string> parametros = ParametrosDoLoader();
  std::string sParametros;
  for (size_t i = 0; i < parametros.size(); ++i) {
    if (i == 0 && rtl::AnsiUpperCase(parametros[i]) == "/CHECK") continue;
    sParametros += " " + Aspas(parametros[i]);
  }
  return sParametros;
}

void TvtUpdLoader::ExecuteAtualizacao(bool pbAtualizacaoVersionada) {
  FoLog->AddLog("INICIO - ExecuteAtualizacao...");
  FoLog->AddSubLog("Verificando se já não existe uma atualização em andamento...");
  // A running updater window means an update is already under way, so a second one is refused.
  if (os::Current().Process().WindowClassExists(kClasseJanelaAtualizador)) {
    throw TvtUpdException(
        "Não foi possível executar a atualização pois o sistema detectou que já existe uma atualização em "
        "andamento.",
        *FoLog);
  }
  FoLog->AddSubLog("Nenhuma atualização em andamento");
  const std::string sExecutavel = UpdConfigGlobal().GetLocalVtExec();
  // The updater gets the system path first, then "-v" when versioned, then the passed-on
  // parameters. Example: versioned with parameter p gives `"...APP.exe" "-v" "p"`.
  std::string sParametros = Aspas(GetLocalSistema());
  if (pbAtualizacaoVersionada) sParametros += " " + Aspas("-v");
  sParametros += ParametrosRepassados();
  FoLog->AddSubLog("Executando : " + Aspas(sExecutavel) + " - Params : " + Aspas(sParametros));
  // On failure, the cause shown is MensagemUltimoErro.
  if (!ExecuteArquivo(sExecutavel, sParametros)) {
    throw TvtUpdException(
        "Não foi possível executar a atualização pois ocorreu um erro ao executar o vtExec. Causa: " +
            Aspas(MensagemUltimoErro) + ".",
        *FoLog);
  }
  FoLog->AddSubLog("Execução OK");
  // The console line names the program actually started and its full parameter string.
  gui::ReportOutcome(rtl::InLanguage("vtLoader: atualizador iniciado: ", "vtLoader: actualizador iniciado: ") +
                     Aspas(sExecutavel) + " " + sParametros);
  FoLog->AddLog("FIM - ExecuteAtualizacao");
}

void TvtUpdLoader::ExecuteSistema() {
  const std::string sSistema = GetLocalSistema();
  FoLog->AddSubLog("Executando o sistema de: " + Aspas(sSistema));
  // The system always receives "vtUpdate" as its first parameter, followed by the passed-on ones.
  const std::string sParametros = Aspas("vtUpdate") + ParametrosRepassados();
  if (!ExecuteArquivo(sSistema, sParametros)) {
    throw TvtUpdException("Não foi possível executar o sistema. Causa: " + Aspas(MensagemUltimoErro) + ".",
                          *FoLog);
  }
  FoLog->AddSubLog("Execução OK");
  gui::ReportOutcome(rtl::InLanguage("vtLoader: sistema iniciado: ", "vtLoader: sistema iniciado: ") +
                     Aspas(sSistema) + " " + sParametros);
}

}  // namespace vt
