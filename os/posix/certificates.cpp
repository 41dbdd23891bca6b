/*
 * Adds certificates to a per-user trust folder on POSIX: the folder comes from VT_TRUST_DIR, else
 * the XDG data directory under vtLoader/certs. AddUserRootCertificate parses DER or PEM input,
 * re-encodes it as PEM and writes it atomically through the file-system facet under the first free
 * subject-hash name, counting an identical stored copy as success.
 */
#include "os/certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "os/files.h"
#include "os/os.h"

namespace os {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

X509Ptr ParseCertificate(const std::string& bytes) {
  const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
  // d2i_X509 moves der on; when it fails, the same bytes are tried as PEM.
  X509Ptr cert(d2i_X509(nullptr, &der, static_cast<long>(bytes.size())));
  if (cert) return cert;
  BioPtr in(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!in) return nullptr;
  return X509Ptr(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
}

std::string ToPem(X509* cert) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  // The data points into the BIO's own buffer, so it is copied before out frees it.
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// A native path as a logical one (the POSIX root is drive Z:), ending in a backslash.
std::string LogicalDirectory(std::string path) {
  if (path.empty()) return path;
  if (path.front() == '/') {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    path = "Z:" + path;
  }
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path;
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The store's folder as a native path.
std::string NativeFolder() {
  if (std::string chosen = Variable("VT_TRUST_DIR"); !chosen.empty()) return chosen;
  // The XDG base directory rule: a relative XDG_DATA_HOME is ignored.
  std::string data = Variable("XDG_DATA_HOME");
  if (data.empty() || data.front() != '/') {
    const std::string home = Variable("HOME");
    if (home.empty() || home.front() != '/') return {};
    data = home + "/.local/share";
  }
  return data + "/vtLoader/certs";
}

}  // namespace

std::string UserRootFolder() { return LogicalDirectory(NativeFolder()); }

std::string TrustedRootFolder() {
  std::string native = NativeFolder();
  // Gives the native path, not the logical one, and empty while the folder does not exist.
  if (native.empty() || !Current().Files().DirectoryExists(LogicalDirectory(native))) return {};
  return native;
}

bool AddUserRootCertificate(const std::string& certificate) {
  const std::string folder = UserRootFolder();
  if (folder.empty()) return false;
  if (certificate.size() > 1024 * 1024) return false;  // no certificate is that large
  X509Ptr cert = ParseCertificate(certificate);
  if (!cert) return false;
  const std::string pem = ToPem(cert.get());
  if (pem.empty()) return false;
  char hash[16];
  // %08lx zero-pads the subject hash to at least eight hex digits, the naming of OpenSSL's hashed
  // certificate directories.
  std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(cert.get()));
  FileSystem& files = Current().Files();
  if (!files.DirectoryExists(folder) && !files.CreateDirectories(folder).Ok()) return false;
  const std::string base = folder + hash + ".";
  // Certificates with the same subject share the hash and take the next free number.
  for (int n = 0; n < 100; ++n) {
    const std::string path = base + std::to_string(n);
    if (files.FileExists(path)) {
      Result<std::string> held = files.ReadFile(path);
      if (held.Ok() && held.Value() == pem) return true;
      continue;
    }
    return files.WriteFileAtomic(path, pem).Ok();
  }
  // Every one of the hundred names holds another certificate.
  return false;
}

}  // namespace os
