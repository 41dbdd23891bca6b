#pragma once
// The three column generations shared by the requirement and change lists: the loader's version
// number picks one at construction, the width of the data picks one again when data arrives.
#include <cstdint>

namespace vt {

template <class TDados>
void DefinirCamposDaVersao(TDados& dados, int32_t pnuVersaoLoader) {
  if (pnuVersaoLoader >= 4030) {
    dados.DefinirCamposV4030();
  } else if (pnuVersaoLoader >= 3300) {
    dados.DefinirCamposV3300();
  } else {
    dados.DefinirCamposVersaoInicial();
  }
}

// nuCamposV3300: the width of the middle generation; narrower data is the first, wider the last.
template <class TDados>
void DefinirCamposDaLargura(TDados& dados, int32_t nuCampos, int32_t nuCamposV3300) {
  if (nuCampos < nuCamposV3300) {
    dados.DefinirCamposVersaoInicial();
  } else if (nuCampos == nuCamposV3300) {
    dados.DefinirCamposV3300();
  } else {
    dados.DefinirCamposV4030();
  }
}

}  // namespace vt
