#include "loader/verification/uvtUpdTravaAtualizador.h"

#include <algorithm>

#include "gui/StatusView.h"
#include "loader/uvtUpdConfig.h"
#include "loader/uvtUpdLog.h"
#include "loader/uvtUpdTranslator.h"
#include "loader/verification/uvtUpdFileUtil.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"
#include "os/status.h"
#include "rtl/Language.h"
#include "rtl/SysUtils.h"

namespace vt {

namespace {

// Short enough that a loader goes on soon after the other one is done.
constexpr std::uint32_t kIntervaloMs = 100;

os::FileSystem& Files() { return os::Current().Files(); }

std::string Diretorio(const std::string& caminho) {
  const size_t pos = caminho.find_last_of("\\/:");
  return pos == std::string::npos ? std::string() : caminho.substr(0, pos + 1);
}

}  // namespace

std::string TvtUpdTravaAtualizador::ArquivoDaTrava(const std::string& psAtualizador) {
  // The configured name, not the record's spelling of it: every loader must lock one file.
  return Diretorio(psAtualizador) + "." + UpdConfigGlobal().GetNomeVtExec() + ".lock";
}

TvtUpdTravaAtualizador::TvtUpdTravaAtualizador(const std::string& psAtualizador, const std::string& psObjeto,
                                               TvtUpdLog& poLog)
    : FsAtualizador(psAtualizador), FsObjeto(psObjeto), FoLog(poLog), FEstadoInicial(EstadoAtual()) {}

TvtUpdTravaAtualizador::~TvtUpdTravaAtualizador() = default;

TvtUpdTravaAtualizador::TEstado TvtUpdTravaAtualizador::EstadoAtual() const {
  TEstado estado;
  auto info = Files().Stat(FsAtualizador);
  if (!info || info.Value().is_directory) return estado;
  estado.existe = true;
  estado.tamanho = info.Value().size;
  estado.dataHora = info.Value().last_write;
  return estado;
}

os::Status TvtUpdTravaAtualizador::Trave() {
  if (FTrava || FbSemTrava) return {};
  auto trava = Files().TryLockFile(ArquivoDaTrava(FsAtualizador));
  if (!trava) {
    if (trava.Code() == os::kErrorInUse) FbOutroTinha = true;
    return trava.Error();
  }
  FTrava = std::move(trava.Value());
  // Every writer of these names holds the lock: what is there was left by a run that ended
  // midway, on this machine or another, whatever became of its process.
  Files().RemoveAllReplacements(FsAtualizador);
  Files().RemoveAllReplacements(NomeArquivoBackup(FsAtualizador));
  return {};
}

bool TvtUpdTravaAtualizador::TenteUmaVez() {
  const os::Status travado = Trave();
  if (travado) return true;
  if (travado.Code() == os::kErrorInUse) return false;
  const std::string arquivo = ArquivoDaTrava(FsAtualizador);
  if (travado.Code() == os::kErrorNoLocks) {
    FbSemTrava = true;
    FoLog.AddSubLog("Atualizando sem trava: o sistema de arquivos de " + arquivo + " não aceita travas (" +
                    travado.Message() + ").");
    return true;
  }
  // Without the lock another loader's refresh could interleave with this one.
  const std::string motivo = rtl::Format(rtl::InLanguage("Não foi possível travar \"%s\": %s",
                                                         "No fue posible bloquear \"%s\": %s"),
                                         {arquivo, travado.Message()});
  throw TvtUpdException(GetMensagemTraduzida(32, {FsObjeto, motivo}), FoLog);
}

bool TvtUpdTravaAtualizador::Tente() { return Trave().Ok() && FTrava != nullptr; }

void TvtUpdTravaAtualizador::Aguarde(const TLogEvent& poMostre) {
  os::Processes& processos = os::Current().Process();
  const std::uint64_t limite = static_cast<std::uint64_t>(std::max(TempoLimiteTotalTransferenciaMs, 0));
  const std::uint64_t inicio = processos.TickCount();
  for (bool aguardando = false; !TenteUmaVez(); aguardando = true) {
    if (!aguardando) {
      // The wait may last minutes: the user sees why, and the status window stays served.
      const std::string aviso = rtl::InLanguage("Aguardando outro carregador que está atualizando o atualizador",
                                                "Esperando a otro cargador que está actualizando el actualizador");
      FoLog.AddSubLog(aviso + "...");
      if (poMostre) poMostre(aviso);
    }
    if (processos.TickCount() - inicio >= limite) {
      const std::string motivo = rtl::InLanguage("Outro carregador está atualizando o atualizador nesta pasta.",
                                                 "Otro cargador está actualizando el actualizador en esta carpeta.");
      throw TvtUpdException(GetMensagemTraduzida(32, {FsObjeto, motivo}), FoLog);
    }
    processos.Sleep(kIntervaloMs);
    gui::ProcessMessages();
  }
}

bool TvtUpdTravaAtualizador::OutroPodeTerAtualizado() const {
  return FbOutroTinha || !(EstadoAtual() == FEstadoInicial);
}

}  // namespace vt
