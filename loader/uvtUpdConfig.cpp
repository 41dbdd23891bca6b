/*
 * Holds the paths of the loader's files. Most of them lie in a working directory that defaults to
 * 'log\' beside the executable and is created whenever a working-file path is built. One instance
 * lives in a process-wide pointer that the unit's start-up sets and its shutdown drops, and
 * UpdConfigGlobal hands it out only between the two.
 */
#include "loader/uvtUpdConfig.h"

#include <memory>
#include <stdexcept>

#include "loader/uvtUpdTranslator.h"
#include "loader/uvtUpdUtil.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"

namespace vt {
namespace {

std::unique_ptr<TvtUpdConfig> g_upd_config_global;

}  // namespace

TvtUpdConfig::TvtUpdConfig() : FDirTrabalho(GetDiretorioExecutavel() + "log\\") {}

std::string TvtUpdConfig::vtDiretorioTrabalho() {
  os::FileSystem& files = os::Current().Files();
  if (!files.DirectoryExists(FDirTrabalho)) {
    const os::Status criado = files.CreateDirectories(FDirTrabalho);
    // Each check that finds the directory missing rewrites the failure text, so a later success
    // clears the reason an earlier failure left.
    FsFalhaDiretorioTrabalho =
        criado ? std::string() : GetMensagemTraduzida(14, {FDirTrabalho, GetMensagemErroSistema(criado.Code())});
  }
  return FDirTrabalho;
}

void TvtUpdConfig::vtDiretorioTrabalho(const std::string& pValor) {
  FDirTrabalho = NormalizeDiretorio(pValor);
}

std::string TvtUpdConfig::GetLocalArquivoVtCfgIni() {
  // The local update server has its own settings file and never takes part in the _vtCFG.ini
  // rename below.
  if (GetNomeExecutavel().find("SERVIDORLOCALUPDATE") != std::string::npos) {
    return GetDiretorioExecutavel() + "ServidorLocalUpdate.ini";
  }
  std::string arquivo = GetDiretorioExecutavel() + "vtCFG.ini";
  os::FileSystem& files = os::Current().Files();
  // The rename's result is not checked: when neither file exists, the path of the missing
  // vtCFG.ini is returned all the same.
  if (!files.FileExists(arquivo)) files.Rename(GetDiretorioExecutavel() + "_vtCFG.ini", arquivo);
  return arquivo;
}

std::string TvtUpdConfig::GetLocalArquivoAlteracoes() { return vtDiretorioTrabalho() + "vtVerify.lcm"; }
std::string TvtUpdConfig::GetLocalArquivoHistorico() { return vtDiretorioTrabalho() + "vtExec.hst"; }
std::string TvtUpdConfig::GetLocalArquivoRequisitosExec() { return vtDiretorioTrabalho() + "vtExec.req"; }
std::string TvtUpdConfig::GetLocalArquivoLogVtExec() { return vtDiretorioTrabalho() + "vtExec.log"; }
std::string TvtUpdConfig::GetLocalArquivoLogVtVerify() { return vtDiretorioTrabalho() + "vtVerify.log"; }
std::string TvtUpdConfig::GetLocalArquivoLogVtVerifyReserva() {
  const std::string sEstado = os::Current().Process().UserStateDirectory();
  if (sEstado.empty()) return {};
  const std::string sPasta = sEstado + "vtLoader\\";
  // Gives empty rather than a path inside a folder that could not be made, so callers test for
  // empty before writing.
  if (!os::Current().Files().CreateDirectories(sPasta)) return {};
  return sPasta + "vtVerify.log";
}
std::string TvtUpdConfig::GetLocalArquivoLogResultUpdate() {
  return vtDiretorioTrabalho() + "RESULTUPDATE.TXT";
}
std::string TvtUpdConfig::GetNomeVtExec() { return "vtExec.exe"; }
std::string TvtUpdConfig::GetLocalVtExec() { return GetDiretorioExecutavel() + GetNomeVtExec(); }

TvtUpdConfig& UpdConfigGlobal() {
  if (!g_upd_config_global) {
    throw std::logic_error("UpdConfigGlobal used outside the start-up of uvtUpdConfig");
  }
  return *g_upd_config_global;
}

namespace uvtUpdConfig {

void Initialization() { g_upd_config_global = std::make_unique<TvtUpdConfig>(); }

void Finalization() { g_upd_config_global.reset(); }

}  // namespace uvtUpdConfig

}  // namespace vt
