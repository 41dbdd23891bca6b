/*
 * Gives reference results from the Windows platform for CRC-32, AES in ECB mode and SHA-256, for
 * the tests to compare against. Each AES or SHA-256 call opens its own Provider, works through key
 * or hash handles made from it, and lets the Provider go when the call returns. The CRC comes from
 * a routine looked up in ntdll. Inputs are fed in pieces of at most 2^30 bytes so each count fits
 * the 32-bit parameters. Any failing platform call goes through Require, which ends the program.
 */
#include "tests/support/CryptoReference.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "os/windows/win.h"

#include <wincrypt.h>

namespace testsupport {
namespace {

// A failure of the system's reference ends the test program: no comparison could be trusted.
void Require(bool ok, const char* what) {
  if (!ok) {
    // The last error is read while the arguments are evaluated, before fprintf can change it.
    std::fprintf(stderr, "the system's reference failed: %s (%lu)\n", what, ::GetLastError());
    std::abort();
  }
}

// The AES provider, with no key container (nothing is stored).
class Provider {
 public:
  Provider() {
    // CRYPT_VERIFYCONTEXT opens the provider without a key container, so no key is ever stored.
    Require(::CryptAcquireContextW(&handle_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT),
            "CryptAcquireContextW");
  }
  ~Provider() { ::CryptReleaseContext(handle_, 0); }
  // Copying is deleted so that each handle is released exactly once.
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  HCRYPTPROV Get() const { return handle_; }

 private:
  HCRYPTPROV handle_ = 0;
};

}  // namespace

std::uint32_t ReferenceCrc32(std::uint32_t previous, const unsigned char* data, std::size_t count) {
  using Crc32 = DWORD(WINAPI*)(DWORD, const BYTE*, INT);
  // The function is looked up once and kept in a static, but the null check below still runs on
  // every call.
  static const auto compute =
      reinterpret_cast<Crc32>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlComputeCrc32")));
  Require(compute != nullptr, "RtlComputeCrc32");
  // Starting from previous lets a caller continue one CRC across several calls.
  std::uint32_t crc = previous;
  while (count > 0) {
    // For example, 2^31 + 5 bytes go in as pieces of 2^30, 2^30 and 5.
    const INT piece = static_cast<INT>(count > (1u << 30) ? (1u << 30) : count);
    crc = compute(crc, data, piece);
    data += piece;
    count -= static_cast<std::size_t>(piece);
  }
  return crc;
}

std::vector<std::uint8_t> ReferenceAesEcb(const std::vector<std::uint8_t>& key, const std::uint8_t* input,
                                          std::size_t count, bool encrypt) {
  const Provider provider;
  struct {
    BLOBHEADER header;
    DWORD size;
    BYTE key[32];
  } blob{};
  blob.header.bType = PLAINTEXTKEYBLOB;
  blob.header.bVersion = CUR_BLOB_VERSION;
  // A 16-byte key takes AES-128, a 24-byte key AES-192, and any other size AES-256.
  blob.header.aiKeyAlg = key.size() == 16 ? CALG_AES_128 : key.size() == 24 ? CALG_AES_192 : CALG_AES_256;
  blob.size = static_cast<DWORD>(key.size());
  std::copy(key.begin(), key.end(), blob.key);
  HCRYPTKEY handle = 0;
  // The blob's length is counted from the actual key size, so a shorter key does not carry the
  // unused tail of key[32].
  Require(::CryptImportKey(provider.Get(), reinterpret_cast<const BYTE*>(&blob),
                           static_cast<DWORD>(sizeof blob.header + sizeof blob.size + key.size()), 0, 0, &handle),
          "CryptImportKey");
  // ECB makes each 16-byte block stand alone, with no chaining and no IV.
  DWORD mode = CRYPT_MODE_ECB;
  Require(::CryptSetKeyParam(handle, KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0), "CryptSetKeyParam");
  // The work is done in place on a copy of the input, so the caller's buffer stays unchanged.
  std::vector<std::uint8_t> out(input, input + count);
  DWORD size = static_cast<DWORD>(count);
  // Not the final block: no padding is added or expected.
  const BOOL done = encrypt ? ::CryptEncrypt(handle, 0, FALSE, 0, out.data(), &size, size)
                            : ::CryptDecrypt(handle, 0, FALSE, 0, out.data(), &size);
  ::CryptDestroyKey(handle);
  // Since nothing is padded, the output length must equal the input length. A count that is not
  // whole blocks fails here.
  Require(done && size == count, encrypt ? "CryptEncrypt" : "CryptDecrypt");
  return out;
}

std::vector<std::uint8_t> ReferenceSha256(const std::uint8_t* data, std::size_t count) {
  const Provider provider;
  HCRYPTHASH hash = 0;
  // The hash object is destroyed before the Provider's destructor releases the context at the end
  // of the scope.
  Require(::CryptCreateHash(provider.Get(), CALG_SHA_256, 0, 0, &hash), "CryptCreateHash");
  while (count > 0) {
    const DWORD piece = static_cast<DWORD>(count > (1u << 30) ? (1u << 30) : count);
    Require(::CryptHashData(hash, data, piece, 0), "CryptHashData");
    data += piece;
    count -= piece;
  }
  std::vector<std::uint8_t> out(32);
  DWORD size = 32;
  // A SHA-256 digest is 32 bytes, and any other reported size counts as a failure.
  Require(::CryptGetHashParam(hash, HP_HASHVAL, out.data(), &size, 0) && size == 32, "CryptGetHashParam");
  ::CryptDestroyHash(hash);
  return out;
}

}  // namespace testsupport
