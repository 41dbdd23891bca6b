#pragma once
// The current user's trusted root certificates, the ones the platform's HTTPS client (os/http.h)
// trusts besides the system's authorities. Windows: the user's system store "ROOT". POSIX: a
// folder of certificates in OpenSSL's hashed-name layout, VT_TRUST_DIR when set, else
// "vtLoader/certs" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
#include <string>

namespace os {

// Adds one certificate (DER, or PEM text) to the store. False when there is no store, the bytes
// are no certificate, or it cannot be written; true when the store holds it afterwards (also
// when it held it already).
bool AddUserRootCertificate(const std::string& certificate);

// The store's folder as a logical path ending in a backslash; empty where the store is no
// folder (Windows) or there is no place for it (no home folder).
std::string UserRootFolder();

// The store's folder as the HTTPS client takes it (native), when it exists; else empty.
std::string TrustedRootFolder();

}  // namespace os
