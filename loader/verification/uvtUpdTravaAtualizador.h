#pragma once
// The updater of an installation is refreshed by one loader at a time: users of one terminal
// server, or workstations running one installation from a share, start loaders in the same
// folder at once, and two refreshes interleaved can leave no updater at all. The lock is a
// hidden file beside the updater (.vtExec.exe.lock), held from the second look whether the
// updater is current until its refresh is over.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "loader/uvtUpdEsperaChamador.h"
#include "os/datetime.h"

namespace os {
class FileLock;
class Status;
}  // namespace os

namespace vt {

class TvtUpdLog;

class TvtUpdTravaAtualizador {
 public:
  // Notes the updater's state before the first look, which runs without the lock. A lock that
  // cannot be taken is reported for psObjeto to poLog.
  TvtUpdTravaAtualizador(const std::string& psAtualizador, const std::string& psObjeto, TvtUpdLog& poLog);
  ~TvtUpdTravaAtualizador();
  TvtUpdTravaAtualizador(const TvtUpdTravaAtualizador&) = delete;
  TvtUpdTravaAtualizador& operator=(const TvtUpdTravaAtualizador&) = delete;

  // Takes the lock when it can be had at once; true when it is held. Nothing else happens when
  // it cannot be had, whatever the reason.
  bool Tente();
  // Waits for the lock as long as a transfer may last (TempoLimiteTotalTransferenciaMs); when
  // that passes, raises TvtUpdException with message 32 for psObjeto. Only a folder whose file
  // system takes no locks at all is refreshed without one, which the log says; any other failure
  // to take it raises message 32 with the reason at once. A wait says so once, in the log and to
  // poMostre, and keeps the windows served (gui::ProcessMessages).
  void Aguarde(const TLogEvent& poMostre = {});
  // Whether another loader may have refreshed the updater since the first look: it held the
  // lock meanwhile, or the file is not the one noted.
  bool OutroPodeTerAtualizado() const;

  // The lock file of the updater at psAtualizador.
  static std::string ArquivoDaTrava(const std::string& psAtualizador);

 private:
  struct TEstado {
    bool existe = false;
    std::uint64_t tamanho = 0;
    os::TimePoint dataHora{};
    bool operator==(const TEstado& o) const {
      return existe == o.existe && tamanho == o.tamanho && dataHora == o.dataHora;
    }
  };
  TEstado EstadoAtual() const;
  // Takes the lock unless it is held already; the failure to take it otherwise.
  os::Status Trave();
  // One attempt; false while another loader holds the lock. Raises message 32 when it cannot be
  // taken for another reason than a file system without locks.
  bool TenteUmaVez();

  std::string FsAtualizador;
  std::string FsObjeto;
  TvtUpdLog& FoLog;
  TEstado FEstadoInicial;
  std::unique_ptr<os::FileLock> FTrava;
  bool FbSemTrava = false;  // the folder takes no lock: refreshed without one
  bool FbOutroTinha = false;
};

}  // namespace vt
