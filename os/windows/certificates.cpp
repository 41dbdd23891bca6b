// The current user's system store "ROOT", which WinInet trusts.
#include "os/certificates.h"

#include "os/windows/win.h"
// After win.h: CryptoAPI needs the Windows types.
#include <wincrypt.h>

#include <utility>

namespace os {
namespace {

// An open certificate store, closed with the force flag.
struct CertStoreTraits {
  using Value = HCERTSTORE;
  static Value Empty() { return nullptr; }
  static bool Valid(Value h) { return h != nullptr; }
  static void Close(Value h) { ::CertCloseStore(h, CERT_CLOSE_STORE_FORCE_FLAG); }
};
using CertStore = windows::UniqueHandle<CertStoreTraits>;

// The DER bytes of a PEM text; the bytes as they are when they are no PEM text.
std::string Der(const std::string& certificate) {
  DWORD size = 0;
  const auto length = static_cast<DWORD>(certificate.size());
  if (!::CryptStringToBinaryA(certificate.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr)) {
    return certificate;
  }
  std::string der(size, '\0');
  if (!::CryptStringToBinaryA(certificate.data(), length, CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
    return certificate;
  }
  der.resize(size);
  return der;
}

}  // namespace

bool AddUserRootCertificate(const std::string& certificate) {
  if (certificate.empty() || certificate.size() > 1024 * 1024) return false;  // no certificate is that large
  const std::string der = Der(certificate);
  CertStore store(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT"));
  if (!store) return false;
  // One the store holds already stays as it is.
  return ::CertAddEncodedCertificateToStore(store.Get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                            reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_USE_EXISTING, nullptr) != FALSE;
}

// The system store is no folder.
std::string UserRootFolder() { return {}; }
std::string TrustedRootFolder() { return {}; }

}  // namespace os
