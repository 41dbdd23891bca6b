#pragma once
// Local history of what was installed (vtExec.hst), shared with the updater. One fixed layout.
#include <string>

#include "loader/uvtUpdConstante.h"
#include "loader/verification/uvtUpdDBFlatFile.h"
#include "rtl/Classes.h"

namespace os {
struct FileInfo;
}  // namespace os

namespace vt {

class TvtUpdLog;

class TvtUpdDadosHistorico : public TvtUpdDBFlatFile {
 public:
  TvtUpdDadosHistorico();

  // Replaces the record of one object (system, name without case, action) by a new record at
  // the end; file size and date only for the actions that install a file. The caller saves.
  // A record on the way whose cdTipoOperacao is not an integer raises rtl::EConvertError. The
  // size and date are those of `pInfoArquivo` when given (a file that has not yet taken its
  // place), else those of the file at the path.
  void AtualizeArqHistorico(const std::string& pcdSistema, const std::string& pnmObjeto,
                            const std::string& pnuControle, TAcaoUpdate pAcao, const std::string& pLocalArquivo,
                            TvtUpdLog& pLog, const os::FileInfo* pInfoArquivo = nullptr);
  // Refreshes path, size and date of every installed-file record named like each listed file.
  void AtualizeListaArquivosPatch(const rtl::TStringList& pLista, TvtUpdLog& pLog);

 private:
  static bool EhTipoComArquivo(TAcaoUpdate pAcao);
};

}  // namespace vt
