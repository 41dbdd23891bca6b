/*
 * Keeps the name of a version file in one process-wide string and folds that file's four-part
 * version into one integer. The shutdown clears the name, so every later read gives 0.
 */
#include "loader/ufvtUpdLoaderStatusVersao.h"

#include "os/host.h"
#include "os/os.h"

namespace vt {
namespace {

std::string g_arquivoVersao;

}  // namespace

void DefinaArquivoVersao(const std::string& psArquivo) { g_arquivoVersao = psArquivo; }

int32_t GetNumeroVersao() {
  if (g_arquivoVersao.empty()) return 0;
  const auto versao = os::Current().HostInfo().FileVersion(g_arquivoVersao);
  if (!versao.has_value()) return 0;
  return int32_t{versao->major} * 1000 + int32_t{versao->minor} * 100 + int32_t{versao->release} * 10 +
         int32_t{versao->build};
}

namespace ufvtUpdLoaderStatus {

void Initialization() {}
void Finalization() { g_arquivoVersao.clear(); }

}  // namespace ufvtUpdLoaderStatus

}  // namespace vt
