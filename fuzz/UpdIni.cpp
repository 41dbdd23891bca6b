// The settings getters on an arbitrary vtCFG.ini. The balancer list, assembled from one read of
// the section, must equal what the 500 or 1,000 single-key reads give, and the integer settings
// never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "loader/uvtUpdIni.h"
#include "loader/uvtUpdUnidades.h"
#include "os/datetime.h"
#include "os/fake/FakeOs.h"
#include "os/os.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"

namespace {

constexpr char kIni[] = "C:\\App\\vtCFG.ini";

os::fake::FakeOs& Fake() {
  static os::fake::FakeOs* fake = [] {
    auto* f = new os::fake::FakeOs();  // lives for the whole run, with the units started
    static os::ScopedOs scoped(f->Services());
    static vt::TvtUpdUnidades unidades;
    return f;
  }();
  return *fake;
}

// The balancer list by single-key reads, as the profile functions would be asked.
std::string ListaDeReferencia(const rtl::TIniDocument& doc) {
  const bool comGuid = !doc.ReadString("vtBalanceador", "GUID", "").empty();
  std::string lista;
  std::unordered_set<std::string> vistos;
  const auto adicione = [&](const std::string& entrada) {
    if (vistos.insert(rtl::AnsiLowerCase(entrada)).second) lista += entrada + "\r\n";
  };
  for (int i = 1; i <= 500; ++i) {
    const std::string n = std::to_string(i);
    if (comGuid) {
      const std::string ip = doc.ReadString("vtBalanceador", "EnderecoIP" + n, "");
      if (!ip.empty()) adicione("IP:" + ip);
      const std::string url = doc.ReadString("vtBalanceador", "EnderecoURL" + n, "");
      if (!url.empty()) adicione("URL:" + url);
    } else {
      const std::string endereco = doc.ReadString("vtBalanceador", "Endereco" + n, "");
      if (!endereco.empty()) adicione(endereco);
    }
  }
  return lista;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int versao = 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Every input is a new version of the file, as an edit would make it.
  Fake().files.AddFile(kIni, bytes, os::FromUtcDateTime(os::DateTime{2024, 1, 1, 0, 0, 0, 0}) +
                                        std::chrono::seconds(++versao));
  vt::TvtUpdIni ini(nullptr);
  if (ini.getEnderecoVTBalanceadorVT4() != ListaDeReferencia(rtl::TIniDocument(bytes))) std::abort();
  (void)ini.getPodeAtualizar();
  (void)ini.getUsaNomeComputador();
  (void)ini.GetTimeoutConexaoMs();
  (void)ini.GetTimeoutInternetMs();
  (void)ini.GetMaximoTentativasDownload();
  (void)ini.GetTempoEsperaSegundosNovaTentativaDownload();
  (void)ini.GetProxyPort();
  (void)ini.GetPortaServidorLocalUpdate();
  vt::TvtUpdIni::AvaliarIntegridadeArquivoConfiguracao();
  return 0;
}
