#pragma once
// The current user's trusted root store, where the program's certificate file is installed for
// the web connection (os/certificates.h keeps it on each platform).
#include <string>

#include "os/certificates.h"

namespace vt {

// The store's folder as a logical path, ending in a backslash: VT_TRUST_DIR when set, else
// "vtLoader\certs" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share). Empty when
// there is no such place (no home folder) or the store is no folder (Windows).
inline std::string PastaCertificadosUsuario() { return os::UserRootFolder(); }

// The store's folder as the HTTPS client takes it (native), when it exists; else empty.
inline std::string PastaCertificadosConfiaveis() { return os::TrustedRootFolder(); }

// Adds one certificate (DER, or PEM text) to the store. False when there is no store, the bytes
// are no certificate, or it cannot be written; true when the store holds it afterwards (also
// when it held it already).
inline bool AdicionarCertificadoRaizUsuario(const std::string& psCertificado) {
  return os::AddUserRootCertificate(psCertificado);
}

}  // namespace vt
