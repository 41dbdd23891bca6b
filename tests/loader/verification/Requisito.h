/*
 * Builds the semicolon lines that tests feed the loader as requirement data, plus one history
 * line. Requisito's defaults describe one object in system 7. Linha chooses the layout from a
 * field count, and Texto joins several records, ending each with CRLF. Historico holds its eight
 * fields in a fixed order. Its default computer name is the upper-case form of the lookup name
 * that InstallFixture gives the host.
 */
#pragma once
// One requirement record as the application server sends it, written in any of its layouts, and
// one history record.
#include <string>
#include <vector>

namespace vt::testing {

// The defaults are system 7, sequence 1, object app.dll, control 10 and operation 1. flDisponivel1
// is "S" and the other two flags are "N". The text fields start empty.
struct Requisito {
  std::string cdSistema = "7";
  std::string nuSeqObjeto = "1";
  std::string nmObjeto = "app.dll";
  std::string nmLocalDestino;
  std::string nmLocalOrigem;
  std::string nuControle = "10";
  std::string cdTipoOperacao = "1";
  std::string deLocalUpdate;
  std::string deUsuario;
  std::string deSenha;
  std::string nuCRC;
  std::string deLocalUpdate2;
  std::string deLocalUpdate3;
  std::string flDisponivel1 = "S";
  std::string flDisponivel2 = "N";
  std::string flDisponivel3 = "N";

  // The line in the layout of pnCampos fields (11, 14, 15 or 16).
  std::string Linha(int pnCampos) const {
    std::vector<std::string> v = {cdSistema,      nuSeqObjeto,   nmObjeto,  nmLocalDestino, nmLocalOrigem, nuControle,
                                  cdTipoOperacao, deLocalUpdate, deUsuario, deSenha,        nuCRC};
    // The 14-field layout adds one extra location and two flags. It has no deLocalUpdate3 and no
    // third flag. Any count below 14 other than 14 itself keeps only the 11 base fields.
    if (pnCampos == 14) {
      v.insert(v.end(), {deLocalUpdate2, flDisponivel1, flDisponivel2});
    } else if (pnCampos >= 15) {
      v.insert(v.end(), {deLocalUpdate2, deLocalUpdate3, flDisponivel1, flDisponivel2, flDisponivel3});
      // Five fields are appended, giving 16, and then the list is cut to pnCampos. For 15 this
      // drops flDisponivel3; for 16 all five stay.
      v.resize(static_cast<size_t>(pnCampos));
    }
    std::string linha;
    // The separator goes only between fields. Empty fields therefore give adjacent semicolons, and
    // there is no trailing semicolon.
    for (size_t i = 0; i < v.size(); ++i) linha += (i ? ";" : "") + v[i];
    return linha;
  }
};

inline std::string Texto(const std::vector<Requisito>& plista, int pnCampos) {
  std::string texto;
  // Every record ends in CRLF, so an empty list gives an empty text.
  for (const auto& r : plista) texto += r.Linha(pnCampos) + "\r\n";
  return texto;
}

// The defaults use the object in upper case (APP.DLL), matching how the history stores names.
struct Historico {
  std::string cdSistema = "7";
  std::string nmComputador = "ESTACAO01.LOCAL";
  std::string nmObjeto = "APP.DLL";
  std::string nuControle = "10";
  std::string cdTipoOperacao = "1";
  std::string lcArquivo;
  std::string tmArquivo;
  std::string dtHrArquivo;

  std::string Linha() const {
    return cdSistema + ";" + nmComputador + ";" + nmObjeto + ";" + nuControle + ";" + cdTipoOperacao + ";" + lcArquivo +
           ";" + tmArquivo + ";" + dtHrArquivo;
  }
};

}  // namespace vt::testing
