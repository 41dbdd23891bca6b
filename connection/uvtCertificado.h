#pragma once
// The current user's trusted root store, in place of the system store "root": a folder of
// certificates in OpenSSL's hashed-name layout that the web transport and the HTTPS downloads
// trust besides the system's authorities.
#include <string>

namespace vt {

// The store's folder as a logical path, ending in a backslash: VT_TRUST_DIR when set, else
// "vtLoader\certs" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share). Empty when
// there is no such place (no home folder).
std::string PastaCertificadosUsuario();

// The store's folder as the HTTPS client takes it (native), when it exists; else empty.
std::string PastaCertificadosConfiaveis();

// Adds one certificate (DER, or PEM text) to the store, making its folder when needed. False
// when there is no store, the bytes are no certificate, or it cannot be written; true when the
// store holds it afterwards (also when it held it already).
bool AdicionarCertificadoRaizUsuario(const std::string& psCertificado);

}  // namespace vt
