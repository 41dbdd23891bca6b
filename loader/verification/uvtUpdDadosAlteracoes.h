#pragma once
// Change list: one record per object the updater must act on; saved as vtVerify.lcm. Sources and
// availability flags come before nuControle, unlike the requirements.
#include <cstdint>

#include "loader/verification/uvtUpdDBFlatFile.h"

namespace vt {

class TvtUpdDadosAlteracoes : public TvtUpdDBFlatFile {
 public:
  // Layout for the running loader's version number.
  TvtUpdDadosAlteracoes();
  // Layout for the given loader version number (thresholds 3300 and 4030, inclusive).
  explicit TvtUpdDadosAlteracoes(int32_t pnuVersaoLoader);

  void DefinirCamposVersaoInicial();
  void DefinirCamposV3300();
  void DefinirCamposV4030();
  void DefinirCamposRequisitos(TvtUpdDBFlatFile& Sender);
};

}  // namespace vt
