/*
 * At start-up, fills the shared action descriptions from a fixed table and creates the transfer
 * lock. At shutdown, drops the lock and empties the texts. Between those two calls
 * SecaoCriticaTransferencia hands out the lock; outside them it throws.
 */
#include "loader/uvtUpdConstante.h"

#include <memory>
#include <stdexcept>
#include <string_view>

#include "rtl/SyncObjs.h"

namespace vt {

std::array<std::string, kQuantidadeAcoesUpdate> DescricaoAcaoUpdate;
std::string MensagemUltimoErro;

namespace {

std::unique_ptr<rtl::TCriticalSection> g_secao_critica_transferencia;

// The program's string table of the action descriptions.
constexpr std::array<std::string_view, kQuantidadeAcoesUpdate> kDescricoesAcoes = {
    "Nenhuma",
    "Atualizar se versão diferente",
    "Executar",
    "Remover arquivo",
    "Remover diretório",
    "Atualizar se versão menor",
    "Shutdown",
    "Executar remotamente",
    "Registrar DLL (regsvr32)",
    "Copiar e descompactar (ZIP)",
    "Aplicar patch de atualização",
};

}  // namespace

rtl::TCriticalSection& SecaoCriticaTransferencia() {
  if (!g_secao_critica_transferencia) {
    throw std::logic_error("SecaoCriticaTransferencia used outside the start-up of uvtUpdConstante");
  }
  return *g_secao_critica_transferencia;
}

namespace uvtUpdConstante {

void Initialization() {
  // Entry i of the table becomes the text of action i, so the table's order must follow
  // TAcaoUpdate from auNenhum (0) to auAplicarPatch (10).
  for (size_t i = 0; i < kDescricoesAcoes.size(); ++i) {
    DescricaoAcaoUpdate[i] = std::string(kDescricoesAcoes[i]);
  }
  g_secao_critica_transferencia = std::make_unique<rtl::TCriticalSection>();
}

void Finalization() {
  g_secao_critica_transferencia.reset();
  MensagemUltimoErro.clear();
  // The array keeps its 11 slots; only their texts become empty.
  for (std::string& descricao : DescricaoAcaoUpdate) descricao.clear();
}

}  // namespace uvtUpdConstante

}  // namespace vt
