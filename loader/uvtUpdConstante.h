#pragma once
// What several units of the loader share: the last-error text, the fetch lock, the requirement
// actions and the texts that write a flag into the log.
#include <array>
#include <string>

namespace rtl {
class TCriticalSection;
}

namespace vt {

// Action of a requirement; the ordinal is what the tables store in cdTipoOperacao.
enum TAcaoUpdate : int {
  auNenhum = 0,
  auAtualizar = 1,
  auExecutar = 2,
  auRemoverArq = 3,
  auRemoverDir = 4,
  auAtualizarNDG = 5,
  auShutdown = 6,
  auExecutarRemoto = 7,
  auRegistarDLL = 8,
  auCopiarZIP = 9,
  auAplicarPatch = 10,
};
inline constexpr int kQuantidadeAcoesUpdate = 11;

// Portuguese description of each action, indexed by TAcaoUpdate; filled by the unit's start-up
// and emptied by its shutdown.
extern std::array<std::string, kQuantidadeAcoesUpdate> DescricaoAcaoUpdate;

// "false" / "true", indexed by a flag.
inline const std::array<std::string, 2> TextoBooleano = {"false", "true"};

// Reason of the last failure of a routine that reports failure through its result. One text for
// the whole process; read it right after the failing call.
extern std::string MensagemUltimoErro;

// Process-wide re-entrant lock held for a whole file fetch. Exists between the unit's start-up
// and shutdown; asking for it outside that span throws std::logic_error.
rtl::TCriticalSection& SecaoCriticaTransferencia();

namespace uvtUpdConstante {
void Initialization();
void Finalization();
}  // namespace uvtUpdConstante

}  // namespace vt
