#include "loader/verification/uvtUpdDadosRequisitos.h"

#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "rtl/SysUtils.h"

namespace vt {

TvtUpdDadosRequisitos::TvtUpdDadosRequisitos() : TvtUpdDadosRequisitos(GetNumeroVersao()) {}

TvtUpdDadosRequisitos::TvtUpdDadosRequisitos(int32_t pnuVersaoLoader) {
  SetOnDefinirCampos([this](TvtUpdDBFlatFile& sender) { DefinirCamposRequisitos(sender); });
  if (pnuVersaoLoader >= 4030) {
    DefinirCamposV4030();
  } else if (pnuVersaoLoader >= 3300) {
    DefinirCamposV3300();
  } else {
    DefinirCamposVersaoInicial();
  }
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
  if (FnCamposDisponiveis < 14) {
    DefinirCamposVersaoInicial();
  } else if (FnCamposDisponiveis == 14) {
    DefinirCamposV3300();
  } else {
    DefinirCamposV4030();
  }
}

bool TvtUpdDadosRequisitos::DeveVerificarTamanhoDataHora() const {
  return !rtl::Trim(GetFieldValue("nuCRC")).empty();
}

}  // namespace vt
