#pragma once
// The loader's one run: refuse to run twice, show the status window, log the workstation, read
// the settings, fetch the requirements from the application server, wait for the business
// system to end, let the verification decide, and start the updater or the business system.
// Every failure of the run is caught in Execute, logged, shown, and ends the run with nothing
// started. Destroying the loader saves its log to vtVerify.log.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "loader/uvtUpdLog.h"

namespace vt {

class TfvtUpdLoaderStatus;
class TvtConexaoGenericaBalanceada;

// Owns the run's two logs and saves the run's log when it goes. It is the loader's first base,
// so that it goes after TvtUpdClasseBasica has written its "#DESTROY#" line.
class TvtUpdLoaderLogs {
 protected:
  TvtUpdLoaderLogs();
  ~TvtUpdLoaderLogs();
  // Saves the run's log to vtVerify.log, or where its place cannot take it to the user's
  // fallback file and then raises the reason all the same.
  void SalveLogDoLoader();

  std::unique_ptr<TvtUpdLog> FoLogDoLoader = std::make_unique<TvtUpdLog>();
  std::unique_ptr<TvtUpdLog> FoLogResultUpdateDoLoader = std::make_unique<TvtUpdLog>();
};

class TvtUpdLoader : private TvtUpdLoaderLogs, public TvtUpdClasseBasica {
 public:
  // Needs the loader's units (TvtUpdUnidades) and the os services.
  TvtUpdLoader();
  // Logs its end and saves the log to vtVerify.log (run's lines first, then the divider and the
  // older runs). A destructor must not throw: a failure to save is kept for
  // FalhaAoSalvarLog, which the program block raises again.
  ~TvtUpdLoader() override;

  // The whole run; pVerificaCRC selects the CRC-32 comparison. Every failure of the run, whatever
  // was thrown, is handled here; only a failure to create the status window passes on.
  void Execute(bool pVerificaCRC);

  int32_t vtCdSistemaGenerico() const { return FcdSistemaGenerico; }
  void vtCdSistemaGenerico(int32_t pValor) { FcdSistemaGenerico = pValor; }
  int32_t vtCdLocalUpdate() const { return FcdLocalUpdate; }
  void vtCdLocalUpdate(int32_t pValor) { FcdLocalUpdate = pValor; }
  const std::string& vtVersaoVtLoader() const { return FVersaoVtLoader; }
  bool vtPodeAtualizar() const { return FPodeAtualizar; }

  // The failure of the last log save at destruction, or null. Reading it clears it.
  static std::exception_ptr FalhaAoSalvarLog();

 private:
  // Steps 5 to 7 of the run, inside the one guarded block of Execute.
  void ExecuteEtapas(bool pVerificaCRC);
  // The one handler of a failed run: logs it (unless it logged itself when raised), shows the
  // log, the task line and the message box, and holds the window until the user closes it.
  void TrateFalha(const std::string& psMensagem, bool pbJaLogada, bool pbLocalIndisponivel);
  void AdicioneConfiguracaoEstacaoNoLog();
  void CarregueConfiguracoesDoINI();
  void ConfigurarConexaoServidorVt4(TvtConexaoGenericaBalanceada* poConexao);
  void BusqueRequisitosServidorAplicacao(std::string& pDadosRequisitos, bool& pbAtualizacaoVersionada);
  std::string GetLocalSistema();
  void ExecuteAtualizacao(bool pbAtualizacaoVersionada);
  void ExecuteSistema();

  void LogConexao(const std::string& psMensagem);
  void ProgressoConexao(const std::string& psMensagem);
  void DepoisPegarBalanceadoresDisponiveis(const std::string& psListaBalanceadores);

  // The parameters passed on to the started program: each after a blank and in double quotes,
  // a leading "/check" (any case) left out.
  std::string ParametrosRepassados();
  // A task line on the status window while it exists.
  void AtualizeTarefa(const std::string& psTarefa);

  std::string FVersaoVtLoader;
  bool FPodeAtualizar = true;
  int32_t FcdSistemaGenerico = -1;
  int32_t FcdLocalUpdate = 0;
  std::unique_ptr<TfvtUpdLoaderStatus> oUpdLoaderStatus;
};

// The first command-line parameter upper-cased, as the program block tests it for "/CHECK".
std::string PrimeiroParametroMaiusculo();

}  // namespace vt
