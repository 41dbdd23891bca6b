// The reader of the executable's .cer file, installed into the trust store of the web transport:
// any bytes as its content (DER or PEM). Nothing may crash; what the store keeps is one PEM
// certificate, and a second install of the same file adds nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "connection/uvtConexaoGenerica.h"
#include "fuzz/FakeFolder.h"

namespace {

constexpr const char* kStore = "C:\\Trust";

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("VT_TRUST_DIR", kStore, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::fuzz::FakeFolder folder("vtLoader.cer", std::string_view(reinterpret_cast<const char*>(data), size));
  folder.fake.files.AddDirectory(kStore);
  const std::string cer = vt::CaminhoCertificadoExecutavel(folder.fake.processes.ExecutablePath());
  vt::InstalarCertificado(cer);
  const auto stored = folder.fake.files.Paths();
  vt::InstalarCertificado(cer);
  Check(folder.fake.files.Paths() == stored);
  for (const std::string& path : stored) {
    if (path.rfind(std::string(kStore) + "\\", 0) != 0) continue;
    const std::string pem = *folder.fake.files.Content(path);
    Check(pem.rfind("-----BEGIN CERTIFICATE-----", 0) == 0);
  }
  return 0;
}
