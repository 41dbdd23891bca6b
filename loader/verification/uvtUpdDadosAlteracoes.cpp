/*
 * Builds the change list, whose columns come in three layouts. The loader version picks the layout
 * at construction, and the callback picks again from the data's width on every load or SetData.
 * Later layouts insert sources and availability flags before nuControle, so each layout lists its
 * columns in full.
 */
#include "loader/verification/uvtUpdDadosAlteracoes.h"

#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "loader/verification/uvtUpdDadosVersoes.h"
#include "rtl/SysUtils.h"

namespace vt {

TvtUpdDadosAlteracoes::TvtUpdDadosAlteracoes() : TvtUpdDadosAlteracoes(GetNumeroVersao()) {}

TvtUpdDadosAlteracoes::TvtUpdDadosAlteracoes(int32_t pnuVersaoLoader) {
  // The callback is registered before the first layout is set. Any later load clears the fields
  // and picks a layout from the first line's width.
  SetOnDefinirCampos([this](TvtUpdDBFlatFile& sender) { DefinirCamposRequisitos(sender); });
  DefinirCamposDaVersao(*this, pnuVersaoLoader);
}

void TvtUpdDadosAlteracoes::DefinirCamposVersaoInicial() {
  for (const char* campo : {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem", "nuControle",
                            "cdTipoOperacao", "deUsuario", "deSenha"}) {
    AddCampo(campo);
  }
}

void TvtUpdDadosAlteracoes::DefinirCamposV3300() {
  for (const char* campo : {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem",
                            "nmLocalOrigem2", "flDisponivel1", "flDisponivel2", "nuControle", "cdTipoOperacao",
                            "deUsuario", "deSenha"}) {
    AddCampo(campo);
  }
}

void TvtUpdDadosAlteracoes::DefinirCamposV4030() {
  for (const char* campo : {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem",
                            "nmLocalOrigem2", "nmLocalOrigem3", "flDisponivel1", "flDisponivel2", "flDisponivel3",
                            "nuControle", "cdTipoOperacao", "deUsuario", "deSenha"}) {
    AddCampo(campo);
  }
}

void TvtUpdDadosAlteracoes::DefinirCamposRequisitos(TvtUpdDBFlatFile&) {
  // Widths of 9, 12 and 14 match the three layouts. A 10-column file gets the 9-field layout with
  // its last column ignored, and 13 columns get the 14-field layout.
  DefinirCamposDaLargura(*this, FnCamposDisponiveis, 12);
}

}  // namespace vt
