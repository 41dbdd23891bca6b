#include "loader/uvtUpdEsperaChamador.h"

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

// The process runs the program as its image, or through its image (a script under its
// interpreter, a program under Wine). Case is ignored as the platform's file system ignores it.
bool ExecutaPrograma(const os::ProcessEntry& processo, const std::string& psPrograma) {
  for (const std::string* caminho : {&processo.image_path, &processo.program_path}) {
    if (!caminho->empty() && os::SameImagePath(*caminho, psPrograma)) return true;
  }
  return false;
}

}  // namespace

TvtUpdEsperaChamador::TvtUpdEsperaChamador(std::string psLocalExecutavel)
    : FLocalExecutavel(std::move(psLocalExecutavel)) {}

bool TvtUpdEsperaChamador::AplicacaoEmExecucao(const std::string& psLocalExecutavel) const {
  bool emExecucao = false;
  // Processes whose image cannot be read (another user's) are not in the list: they never match.
  for (const os::ProcessEntry& processo : os::Current().Process().List()) {
    if (ExecutaPrograma(processo, psLocalExecutavel)) emExecucao = true;
  }
  return emExecucao;
}

void TvtUpdEsperaChamador::AguardarAteEncerramentoAplicacao() {
  const std::string sufixo = FbColocarReticenciasEmMensagensLog ? "..." : "";
  bool emExecucao = true;
  int32_t i = 0;
  while (i < FCiclosEspera) {
    if (!AplicacaoEmExecucao(FLocalExecutavel)) {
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
