#pragma once
// The current user's trusted root store: the trust directory that the web transport reads
// (VT_TRUST_DIR, OpenSSL's hashed-name layout), in place of the system store "root".
#include <string>

namespace vt {

// Adds one certificate (DER, or PEM text) to the store. False when there is no store (no
// VT_TRUST_DIR), the bytes are no certificate, or it cannot be written; true when the store
// holds it afterwards (also when it held it already).
bool AdicionarCertificadoRaizUsuario(const std::string& psCertificado);

}  // namespace vt
