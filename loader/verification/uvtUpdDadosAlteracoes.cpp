#include "loader/verification/uvtUpdDadosAlteracoes.h"

#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "rtl/SysUtils.h"

namespace vt {

TvtUpdDadosAlteracoes::TvtUpdDadosAlteracoes() : TvtUpdDadosAlteracoes(GetNumeroVersao()) {}

TvtUpdDadosAlteracoes::TvtUpdDadosAlteracoes(int32_t pnuVersaoLoader) {
  SetOnDefinirCampos([this](TvtUpdDBFlatFile& sender) { DefinirCamposRequisitos(sender); });
  if (pnuVersaoLoader >= 4030) {
    DefinirCamposV4030();
  } else if (pnuVersaoLoader >= 3300) {
    DefinirCamposV3300();
  } else {
    DefinirCamposVersaoInicial();
  }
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
  if (FnCamposDisponiveis < 12) {
    DefinirCamposVersaoInicial();
  } else if (FnCamposDisponiveis == 12) {
    DefinirCamposV3300();
  } else {
    DefinirCamposV4030();
  }
}

}  // namespace vt
