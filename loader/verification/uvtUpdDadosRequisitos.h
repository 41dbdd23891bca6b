#pragma once
// Requirement records as the application server sends them; saved as vtExec.req for the updater.
// Three generations of columns; the loader's version picks one at construction, the width of the
// data picks one again whenever data is set or loaded.
#include <cstdint>

#include "loader/verification/uvtUpdDBFlatFile.h"

namespace vt {

class TvtUpdDadosRequisitos : public TvtUpdDBFlatFile {
 public:
  // Layout for the running loader's version number.
  TvtUpdDadosRequisitos();
  // Layout for the given loader version number (thresholds 3300 and 4030, inclusive).
  explicit TvtUpdDadosRequisitos(int32_t pnuVersaoLoader);

  void DefinirCamposVersaoInicial();
  void DefinirCamposV3300();
  void DefinirCamposV4030();
  void DefinirCamposRequisitos(TvtUpdDBFlatFile& Sender);

  // True when the current record names a CRC (nuCRC not blank).
  bool DeveVerificarTamanhoDataHora() const;
};

}  // namespace vt
