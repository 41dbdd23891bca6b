#pragma once
// Names every file the loader reads or writes. The working files lie in the working directory,
// "log\" beside the executable, created the first time a working-file path is asked for.
#include <string>

namespace vt {

class TvtUpdConfig {
 public:
  // Sets the working directory; creates nothing on disk.
  TvtUpdConfig();
  TvtUpdConfig(const TvtUpdConfig&) = delete;
  TvtUpdConfig& operator=(const TvtUpdConfig&) = delete;

  // The working directory with a trailing backslash; created (with missing parents) when it
  // does not exist. A directory that cannot be created is returned all the same, and the reason
  // is kept for FalhaDiretorioTrabalho.
  std::string vtDiretorioTrabalho();
  // Why the last attempt to create the working directory failed (message 14 with the system's
  // text), or empty.
  const std::string& FalhaDiretorioTrabalho() const { return FsFalhaDiretorioTrabalho; }
  // Stores NormalizeDiretorio of the value.
  void vtDiretorioTrabalho(const std::string& pValor);

  // "ServidorLocalUpdate.ini" beside the executable when its name holds "SERVIDORLOCALUPDATE";
  // otherwise "vtCFG.ini" beside it, renamed from "_vtCFG.ini" there while it is missing.
  std::string GetLocalArquivoVtCfgIni();
  std::string GetLocalArquivoAlteracoes();        // vtVerify.lcm
  std::string GetLocalArquivoHistorico();         // vtExec.hst
  std::string GetLocalArquivoRequisitosExec();    // vtExec.req
  std::string GetLocalArquivoLogVtExec();         // vtExec.log
  std::string GetLocalArquivoLogVtVerify();       // vtVerify.log
  // Where the log goes when its own place cannot take it: vtLoader\vtVerify.log in the user's
  // state folder, the folder created; empty when the user has none or it cannot be created.
  std::string GetLocalArquivoLogVtVerifyReserva();
  std::string GetLocalArquivoLogResultUpdate();   // RESULTUPDATE.TXT
  std::string GetNomeVtExec();                    // vtExec.exe
  std::string GetLocalVtExec();                   // beside the executable

 private:
  std::string FDirTrabalho;
  std::string FsFalhaDiretorioTrabalho;
};

// The process-wide configuration object; exists between the start-up and the shutdown of the
// unit (vt::TvtUpdUnidades). Asking for it outside that span throws std::logic_error.
TvtUpdConfig& UpdConfigGlobal();

namespace uvtUpdConfig {
void Initialization();
void Finalization();
}  // namespace uvtUpdConfig

}  // namespace vt
