/*
 * Keeps the install history in one fixed eight-column layout. AtualizeArqHistorico deletes the
 * first record for an object and action and appends a fresh one. AtualizeListaArquivosPatch
 * rewrites, in place, the location, size and date of file records whose name matches each listed
 * path's file name. Neither method saves.
 */
#include "loader/verification/uvtUpdDadosHistorico.h"

#include "connection/uvtFuncoes.h"
#include "loader/uvtUpdLog.h"
#include "loader/uvtUpdUtil.h"
#include "loader/verification/uvtUpdFileUtilCRC.h"
#include "os/files.h"
#include "rtl/SysUtils.h"

namespace vt {
namespace {

std::string NomeDoArquivo(const std::string& caminho) {
  // The name starts after the last backslash or colon, so "C:\x\a.dll" and "C:a.dll" both give
  // "a.dll".
  const size_t barra = caminho.find_last_of("\\:");
  return barra == std::string::npos ? caminho : caminho.substr(barra + 1);
}

}  // namespace

TvtUpdDadosHistorico::TvtUpdDadosHistorico() {
  for (const char* campo : {"cdSistema", "nmComputador", "nmObjeto", "nuControle", "cdTipoOperacao", "lcArquivo",
                            "tmArquivo", "dtHrArquivo"}) {
    AddCampo(campo);
  }
}

bool TvtUpdDadosHistorico::EhTipoComArquivo(TAcaoUpdate pAcao) {
  return pAcao == auAtualizar || pAcao == auAtualizarNDG;
}

void TvtUpdDadosHistorico::AtualizeArqHistorico(const std::string& pcdSistema, const std::string& pnmObjeto,
                                                const std::string& pnuControle, TAcaoUpdate pAcao,
                                                const std::string& pLocalArquivo, TvtUpdLog& pLog,
                                                const os::FileInfo* pInfoArquivo) {
  const std::string nmObjeto = ConvertaMaiusculas(pnmObjeto);
  const std::string nmComputador = ConvertaMaiusculas(PegarNomeHost());

  // The system must match exactly, the name ignoring case, and the action by number. Only the
  // first match is deleted, since the loop stops right after Delete moves the cursor.
  for (First(); !Eof(); Next()) {
    const int32_t acao = rtl::StrToInt(GetFieldValue("cdTipoOperacao"));
    if (GetFieldValue("cdSistema") == pcdSistema && ConvertaMaiusculas(GetFieldValue("nmObjeto")) == nmObjeto &&
        acao == static_cast<int32_t>(pAcao)) {
      Delete();
      break;
    }
  }

  std::string tamanho;
  std::string dataHora;
  // Actions that install no file leave size and date empty, and the log line is still written.
  if (EhTipoComArquivo(pAcao) && pInfoArquivo != nullptr) {
    FormateTamanhoDataHora(*pInfoArquivo, tamanho, dataHora);
  } else if (EhTipoComArquivo(pAcao)) {
    ObtenhaTamanhoDataHora(pLocalArquivo, tamanho, dataHora);
  }
  pLog.AddSubLog("Arquivo: " + pLocalArquivo + " - Tamanho: " + tamanho + " - Data e hora: " + dataHora);

  // The new record goes at the end, with object and host names upper-cased.
  Insert();
  SetFieldValue("cdSistema", pcdSistema);
  SetFieldValue("nmComputador", nmComputador);
  SetFieldValue("nmObjeto", nmObjeto);
  SetFieldValue("nuControle", pnuControle);
  SetFieldValue("cdTipoOperacao", std::to_string(static_cast<int32_t>(pAcao)));
  SetFieldValue("lcArquivo", pLocalArquivo);
  SetFieldValue("tmArquivo", tamanho);
  SetFieldValue("dtHrArquivo", dataHora);
  Post();
}

void TvtUpdDadosHistorico::AtualizeListaArquivosPatch(const rtl::TStringList& pLista, TvtUpdLog& pLog) {
  for (const std::string& caminho : pLista) {
    const std::string nome = ConvertaMaiusculas(NomeDoArquivo(caminho));
    for (First(); !Eof(); Next()) {
      const int32_t acao = rtl::StrToInt(GetFieldValue("cdTipoOperacao"));
      // AtualizeArqHistorico stores names upper-cased, which is why a plain comparison with the
      // upper-cased file name finds them.
      if (GetFieldValue("nmObjeto") != nome || !EhTipoComArquivo(static_cast<TAcaoUpdate>(acao))) continue;
      std::string tamanho;
      std::string dataHora;
      // The file is looked up again for each matching record.
      ObtenhaTamanhoDataHora(caminho, tamanho, dataHora);
      pLog.AddSubLog(" - Arquivo: " + caminho + " - Tamanho: " + tamanho + " - Data e hora: " + dataHora);
      // Edit and Post rewrite the current record without moving the cursor, so the loop carries on
      // and updates every match.
      Edit();
      SetFieldValue("lcArquivo", caminho);
      SetFieldValue("tmArquivo", tamanho);
      SetFieldValue("dtHrArquivo", dataHora);
      Post();
    }
  }
}

}  // namespace vt
