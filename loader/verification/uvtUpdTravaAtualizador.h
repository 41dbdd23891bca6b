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
}  // namespace os

namespace vt {

class TvtUpdLog;

class TvtUpdTravaAtualizador {
 public:
  // Notes the updater's state before the first look, which runs without the lock.
  explicit TvtUpdTravaAtualizador(const std::string& psAtualizador);
  ~TvtUpdTravaAtualizador();
  TvtUpdTravaAtualizador(const TvtUpdTravaAtualizador&) = delete;
  TvtUpdTravaAtualizador& operator=(const TvtUpdTravaAtualizador&) = delete;

  // Takes the lock when no other loader holds it; true when it is held.
  bool Tente();
  // Waits for the lock as long as a transfer may last (TempoLimiteTotalTransferenciaMs); when
  // that passes, raises TvtUpdException with message 32 for psObjeto. A folder where no lock can
  // be taken (no such file system support) is refreshed as before, without one. A wait says so
  // once, in the log and to poMostre, and keeps the windows served (gui::ProcessMessages).
  void Aguarde(const std::string& psObjeto, TvtUpdLog& poLog, const TLogEvent& poMostre = {});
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
  // One attempt; false while another loader holds the lock.
  bool TenteUmaVez();

  std::string FsAtualizador;
  TEstado FEstadoInicial;
  std::unique_ptr<os::FileLock> FTrava;
  bool FbSemTrava = false;  // the folder takes no lock: refreshed without one
  bool FbOutroTinha = false;
};

}  // namespace vt
