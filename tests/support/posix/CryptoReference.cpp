/*
 * Gives reference results from zlib and OpenSSL, against which tests check the program's own
 * CRC-32, AES and SHA-256 code. Each function is a thin wrapper that keeps no state between calls.
 */
#include "tests/support/CryptoReference.h"

#include <openssl/evp.h>
#include <zlib.h>

namespace testsupport {

std::uint32_t ReferenceCrc32(std::uint32_t previous, const unsigned char* data, std::size_t count) {
  // `previous` is the running CRC, so data can be fed in pieces; a first call passes 0.
  return static_cast<std::uint32_t>(crc32(previous, data, static_cast<uInt>(count)));
}

std::vector<std::uint8_t> ReferenceAesEcb(const std::vector<std::uint8_t>& key, const std::uint8_t* input,
                                          std::size_t count, bool encrypt) {
  // The key size picks the variant: 16 bytes gives AES-128, 24 gives AES-192, and any other size
  // gives AES-256.
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                             : key.size() == 24 ? EVP_aes_192_ecb()
                                                : EVP_aes_256_ecb();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  // With padding off, the output has exactly as many bytes as the input, which should be whole
  // 16-byte blocks.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<std::uint8_t> out(count);
  int written = 0;
  EVP_CipherUpdate(ctx, out.data(), &written, input, static_cast<int>(count));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

std::vector<std::uint8_t> ReferenceSha256(const std::uint8_t* data, std::size_t count) {
  std::vector<std::uint8_t> out(32);
  unsigned int length = 0;
  // The digest is written straight into the 32-byte vector.
  EVP_Digest(data, count, out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

}  // namespace testsupport
