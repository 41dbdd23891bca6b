#include "loader/uvtUpdEsperaChamador.h"

#include <memory>
#include <utility>

#include "gui/StatusView.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"
#include "rtl/Exception.h"

namespace vt {
namespace {

// The name part of a path (after the last "\", "/" or drive colon).
std::string NomeArquivo(const std::string& psCaminho) {
  const std::size_t fim = psCaminho.find_last_of("\\/:");
  return fim == std::string::npos ? psCaminho : psCaminho.substr(fim + 1);
}

}  // namespace

TvtUpdEsperaChamador::TvtUpdEsperaChamador(std::string psLocalExecutavel)
    : FLocalExecutavel(std::move(psLocalExecutavel)) {}

bool TvtUpdEsperaChamador::AplicacaoEmExecucao(os::ProgramFinder& poExecutavel) const {
  // Processes that cannot be read (another user's) are left out: they never match.
  return !poExecutavel.Find().empty();
}

void TvtUpdEsperaChamador::AguardarAteEncerramentoAplicacao() {
  const std::string sufixo = FbColocarReticenciasEmMensagensLog ? "..." : "";
  // What the process list is compared with is looked up once, not at every poll.
  const std::unique_ptr<os::ProgramFinder> executavel = os::Current().Process().FindProgram(FLocalExecutavel);
  bool emExecucao = true;
  int32_t i = 0;
  while (i < FCiclosEspera) {
    if (!AplicacaoEmExecucao(*executavel)) {
      emExecucao = false;
      break;
    }
    if (FoLogEvent) FoLogEvent("Aguardando o encerramento da aplicação" + sufixo);
    os::Current().Process().Sleep(static_cast<std::uint32_t>(FTempoEspera));
    gui::ProcessMessages();
    ++i;
  }
  if (emExecucao) {
    throw rtl::Exception("A aplicação '" + NomeArquivo(FLocalExecutavel) + "'" +
                         " está em uso ou bloqueada por outra aplicação e não é possível " +
                         "realizar a atualização.");
  }
}

bool TvtUpdEsperaChamador::ChamadorEncerrado() {
  os::FileSystem& arquivos = os::Current().Files();
  if (!arquivos.FileExists(FLocalExecutavel) || FCicloAtual >= FCiclosEspera) return true;
  ++FCicloAtual;
  os::Current().Process().Sleep(static_cast<std::uint32_t>(FTempoEspera));
  os::Result<std::unique_ptr<os::File>> arquivo = arquivos.Open(FLocalExecutavel, os::OpenMode::kWrite);
  if (!arquivo) return false;
  arquivo.Value()->Close();
  return true;
}

}  // namespace vt
