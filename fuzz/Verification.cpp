// The verification over arbitrary requirements and history bytes on the in-memory os. Input: one
// byte of options (check mode, versioned flag, loader generation), then the requirements text up
// to the first NUL, then the bytes of vtExec.hst. Failures must be the system's exceptions; the
// change list and the requirements are written together or not at all; the history keeps at
// least its records. The updater refresh (which needs the network) is left out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "loader/uvtUpdIni.h"
#include "loader/uvtUpdLog.h"
#include "loader/uvtUpdUnidades.h"
#include "loader/verification/uvtUpdVerificacao.h"
#include "os/fake/FakeOs.h"
#include "os/fake/host.h"
#include "os/os.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

namespace {

constexpr char kExe[] = "C:\\App\\loader.exe";
constexpr char kHst[] = "C:\\App\\log\\vtExec.hst";
constexpr char kLcm[] = "C:\\App\\log\\vtVerify.lcm";
constexpr char kReq[] = "C:\\App\\log\\vtExec.req";

struct Ambiente {
  Ambiente() {
    fake.processes.SetExecutablePath(kExe);
    fake.files.AddFile(kExe, "loader");
    fake.files.AddFile("C:\\App\\vtCFG.ini", "[VTUPDATE]\r\nTempoEsperaSegundosNovaTentativaDownload=0\r\n");
    fake.files.AddDirectory("C:\\App\\log");
    fake.files.AddFile("C:\\App\\app.dll", "app");
    host.lookup = os::HostLookup{"estacao", {{127, 0, 0, 1}}};
    fake.Services().host = &host;
    scoped = std::make_unique<os::ScopedOs>(fake.Services());
    unidades = std::make_unique<vt::TvtUpdUnidades>();
    vt::DefinaArquivoVersao(kExe);
  }
  os::fake::FakeOs fake;
  os::fake::FakeHost host;
  std::unique_ptr<os::ScopedOs> scoped;
  std::unique_ptr<vt::TvtUpdUnidades> unidades;
};

Ambiente& A() {
  static Ambiente* ambiente = new Ambiente();  // lives for the whole run
  return *ambiente;
}

size_t Linhas(const std::string& texto) {
  size_t n = 0;
  for (size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '\n' || (texto[i] == '\r' && (i + 1 == texto.size() || texto[i + 1] != '\n'))) ++n;
  }
  return n + (!texto.empty() && texto.back() != '\n' && texto.back() != '\r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string entrada(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (rtl::UpperCase(entrada).find("VTEXEC") != std::string::npos) return 0;
  const size_t nul = entrada.find('\0');
  const std::string requisitos = entrada.substr(0, nul);
  const std::string hst = nul == std::string::npos ? std::string() : entrada.substr(nul + 1);

  Ambiente& a = A();
  static constexpr uint16_t kVersoes[] = {3, 33, 40, 50};  // 3.0.0.0 ... 5.0.0.0 -> 3000, 3300, 4000, 5000
  const uint16_t v = kVersoes[(data[0] >> 2) & 3];
  a.host.versions[kExe] = os::ExeVersion{static_cast<uint16_t>(v / 10), static_cast<uint16_t>(v % 10), 0, 0};
  a.fake.files.DeleteFile(kLcm);
  a.fake.files.DeleteFile(kReq);
  a.fake.files.AddFile(kHst, hst);

  vt::TvtUpdLog log;
  bool resultado = false;
  bool falhou = false;
  try {
    vt::TvtUpdVerificacao verificacao(&log, nullptr, 7, &vt::UpdIniGlobal());
    resultado = verificacao.EhNecessarioAtualizarSistema(requisitos, (data[0] & 1) != 0, (data[0] & 2) != 0);
  } catch (const rtl::Exception&) {
    falhou = true;
  }
  const bool lcm = a.fake.files.Content(kLcm).has_value();
  const bool req = a.fake.files.Content(kReq).has_value();
  if (falhou && (lcm || req)) std::abort();
  if (!falhou && (lcm != resultado || req != resultado)) std::abort();
  const auto depois = a.fake.files.Content(kHst);
  if (!depois) std::abort();
  // Records are counted on plain ASCII files only: other encodings are decoded first.
  const bool ascii = hst.find_first_of(std::string("\0", 1)) == std::string::npos &&
                     std::all_of(hst.begin(), hst.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && Linhas(*depois) < Linhas(hst)) std::abort();
  return 0;
}
