#pragma once
// The station's settings file (vtCFG.ini beside the loader): cached getters that log what they
// read, the writers of sections "vtBalanceador" and "RPC", and the start-up check that keeps a
// backup copy (CopiaSeguranca.txt) while the file is sound and restores it otherwise.
#include <cstdint>
#include <memory>
#include <string>

namespace rtl {
class TIniFile;
}

namespace vt {

class TvtUpdLog;

class TvtUpdIni {
 public:
  // Opens nothing yet: the file named by UpdConfigGlobal().GetLocalArquivoVtCfgIni() is read on
  // the first getter. pLog may be null (no reading lines).
  explicit TvtUpdIni(TvtUpdLog* pLog);
  ~TvtUpdIni();
  TvtUpdIni(const TvtUpdIni&) = delete;
  TvtUpdIni& operator=(const TvtUpdIni&) = delete;

  TvtUpdLog* vtLog() const { return FLog; }
  void vtLog(TvtUpdLog* pLog) { FLog = pLog; }

  std::string getLocalUpdate();
  std::string getCdSistema();
  bool getPodeAtualizar();
  bool getUsaNomeComputador();
  std::string getNomeServidorVt4();
  std::string getGuidServidorVt4();
  std::string getEnderecoIPVt4();
  std::string getEnderecoIPSVt4();
  std::string getEnderecoURLVt4();
  std::string getPodeBalancearVT4();
  int32_t GetTimeoutConexaoMs();
  int32_t GetTimeoutInternetMs();
  // The deadline of each call to the application server, in milliseconds.
  int32_t GetTimeoutServidorTravadoMS();
  std::string getGuidVTBalanceadorVT4();
  // The balancer addresses, each line ended by CR LF, each once (compared without case).
  std::string getEnderecoVTBalanceadorVT4();
  int32_t GetMaximoTentativasDownload();
  int32_t GetTempoEsperaSegundosNovaTentativaDownload();
  int32_t GetProxyPort();
  std::string GetProxyHost();
  // The size limit of the loader's log file in bytes: [VTUPDATE] TamanhoMaximoLogMB in MiB,
  // 16 when missing, not a number or below 1. Not logged (it is read when the log is saved).
  uint64_t GetTamanhoMaximoLog();
  std::string GetFakeLocalIP();
  std::string GetFakeNomeMaquina();
  std::string GetFakeUsuarioMaquina();
  int32_t GetPortaServidorLocalUpdate();
  std::string GetIPServidorLocalUpdate();
  std::string GetPastaDownload();
  bool EstaNoServidor() const;

  void ApagarSecaoBalanceador();
  // ApagarSecaoBalanceador and AtualizarSecaoBalanceador in one replace of the file, so that a
  // failed write, or a list the file cannot hold (refused, writing nothing), keeps the stored list.
  void SubstituaSecaoBalanceador(const std::string& psBalanceadores);
  // Writes the balancer list the server returned: "name=value" lines when it holds the balancer
  // service's GUID line, otherwise one "Endereco" + k key per line. Caches stay as they are.
  void AtualizarSecaoBalanceador(const std::string& psBalanceadores);
  // Requires vtLog to be set.
  void AtualizarINIRPC(bool pbReconexao, bool pbDispID);

  // Start-up check of the vtCfg.ini beside the executable: backed up to CopiaSeguranca.txt while
  // sound (it names a server GUID), restored from it otherwise.
  static void AvaliarIntegridadeArquivoConfiguracao();

 private:
  std::string LeiaTexto(std::string& psCache, const char* psSecao, const char* psChave, const char* psDefault);
  int32_t LeiaInteiroTexto(int32_t& pnCache, const char* psSecao, const char* psChave, int32_t pnDefault);
  void LogueLeitura(const char* psRotulo, const std::string& psValor);

  std::unique_ptr<rtl::TIniFile> FINI;
  TvtUpdLog* FLog;
  std::string FsLocalUpdate, FsCdSistema, FsPodeAtualizar, FsUsaNomeComputador;
  std::string FsAliasSessaoServidorVT4;
  std::string FsNomeServidorVT4, FsGuidServidorVT4, FsEnderecoIpVT4, FsEnderecoIpsVT4, FsEnderecoURLVt4,
      FsPodeBalancearVT4;
  std::string FsGuidVTBalanceadorVT4, FsEnderecoVTBalanceadorVT4;
  int32_t FnTimeoutConexaoMS = 0;
  int32_t FnTimeoutInternetMs = 0;
  int32_t FnTimeoutServidorTravadoMS = 0;
  int32_t FnPortaServidorLocalUpdate = -1;
  std::string FsIPServidorLocalUpdate;
  int32_t FnTempoEsperaSegundosNovaTentativaDownload = -1;
  int32_t FnMaximoTentativasDownload = -1;
  std::string FsProxyHost;
  int32_t FnProxyPort = -1;
  int32_t FnTamanhoMaximoLogMB = -1;
  std::string FsPastaDownload, FsFakeNomeMaquina, FsFakeUsuarioMaquina, FsFakeLocalIP;
};

// The process-wide settings object; exists between the start-up and the shutdown of the unit
// (TvtUpdUnidades). Asking for it outside that span throws std::logic_error.
TvtUpdIni& UpdIniGlobal();

namespace uvtUpdIni {
// Runs the integrity check, then creates the process-wide object without a log.
void Initialization();
void Finalization();
}  // namespace uvtUpdIni

}  // namespace vt
