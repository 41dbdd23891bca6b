/*
 * Builds the requirement list. The loader version chooses a layout at construction, and the
 * callback chooses again from the data's width on each load or SetData. Both later layouts keep
 * the initial 11 columns and append theirs after them.
 */
#include "loader/verification/uvtUpdDadosRequisitos.h"

#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "loader/verification/uvtUpdDadosVersoes.h"
#include "rtl/SysUtils.h"

namespace vt {

TvtUpdDadosRequisitos::TvtUpdDadosRequisitos() : TvtUpdDadosRequisitos(GetNumeroVersao()) {}

TvtUpdDadosRequisitos::TvtUpdDadosRequisitos(int32_t pnuVersaoLoader) {
  SetOnDefinirCampos([this](TvtUpdDBFlatFile& sender) { DefinirCamposRequisitos(sender); });
  DefinirCamposDaVersao(*this, pnuVersaoLoader);
}

void TvtUpdDadosRequisitos::DefinirCamposVersaoInicial() {
  for (const char* campo : {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem", "nuControle",
                            "cdTipoOperacao", "deLocalUpdate", "deUsuario", "deSenha", "nuCRC"}) {
    AddCampo(campo);
  }
}

void TvtUpdDadosRequisitos::DefinirCamposV3300() {
  DefinirCamposVersaoInicial();
  for (const char* campo : {"deLocalUpdate2", "flDisponivel1", "flDisponivel2"}) AddCampo(campo);
}

void TvtUpdDadosRequisitos::DefinirCamposV4030() {
  DefinirCamposVersaoInicial();
  for (const char* campo : {"deLocalUpdate2", "deLocalUpdate3", "flDisponivel1", "flDisponivel2", "flDisponivel3"}) {
    AddCampo(campo);
  }
}

void TvtUpdDadosRequisitos::DefinirCamposRequisitos(TvtUpdDBFlatFile&) {
  // Widths of 11, 14 and 16 match the layouts. 12 or 13 columns give the 11-field layout, and
  // anything above 14 gives the 16-field one.
  DefinirCamposDaLargura(*this, FnCamposDisponiveis, 14);
}

bool TvtUpdDadosRequisitos::DeveVerificarTamanhoDataHora() const {
  // nuCRC is present in all three layouts, so the lookup never fails. The value is already trimmed
  // on read.
  return !rtl::Trim(GetFieldValue("nuCRC")).empty();
}

}  // namespace vt
