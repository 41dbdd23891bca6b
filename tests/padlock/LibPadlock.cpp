// A stand-in offload library for the tests: it exports the ten entry points the AES unit
// probes for, computes with OpenSSL, and can be told to refuse any step. Two test-only exports
// configure it and count what it was asked to do.
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <type_traits>

#include "connection/transport/uvtAES_256.h"

namespace {

// Bits for padlock_test_configure, combined with |, each making the matching export fail:
// kRefusePhe | kRefuseBegin, for example, makes padlock_phe_available return 0 and every
// padlock_aes_begin return null.
enum Refuse : int {
  kRefusePhe = 1,
  kRefuseAce = 2,
  kRefuseBegin = 4,
  kRefuseSetKey = 8,
  kRefuseModeIv = 16,
  kFailSha256 = 32,
};

std::atomic<int> g_refuse{0};
std::atomic<int> g_aes_bytes{0};
std::atomic<int> g_aes_calls{0};
std::atomic<int> g_sha_calls{0};
// Not reset by padlock_test_configure, so it counts contexts begun and not yet closed across
// configurations.
std::atomic<int> g_open_contexts{0};
std::atomic<int> g_begin_calls{0};

// key_code stays -1 until a key is set, and both cipher contexts stay null until
// padlock_aes_setmodeiv, so Crypt refuses to work before then.
struct Context {
  unsigned char key[32] = {};
  int key_code = -1;
  EVP_CIPHER_CTX* encrypt = nullptr;
  EVP_CIPHER_CTX* decrypt = nullptr;
};

// Key codes 0, 1 and 2 select 128-, 192- and 256-bit ECB; padlock_aes_setkey copies 16 + 8 * code
// bytes, so code 2 takes all 32 bytes of Context::key.
const EVP_CIPHER* EcbFor(int key_code) {
  switch (key_code) {
    case 0: return EVP_aes_128_ecb();
    case 1: return EVP_aes_192_ecb();
    case 2: return EVP_aes_256_ecb();
    default: return nullptr;
  }
}

int Crypt(void* handle, const uint8_t* input, uint8_t* output, uint32_t size, bool encrypt) {
  auto* context = static_cast<Context*>(handle);
  EVP_CIPHER_CTX* evp = encrypt ? context->encrypt : context->decrypt;
  if (evp == nullptr) return -1;
  // Calls and bytes are counted before the cipher runs, so a failing update is still counted.
  g_aes_calls++;
  g_aes_bytes += static_cast<int>(size);
  int written = 0;
  // Returns 0 on success and -1 on failure, the same code as a context with no mode set.
  return EVP_CipherUpdate(evp, output, &written, input, static_cast<int>(size)) == 1 ? 0 : -1;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int padlock_phe_available() { return (g_refuse & kRefusePhe) ? 0 : 1; }
__attribute__((visibility("default"))) int padlock_ace_available() { return (g_refuse & kRefuseAce) ? 0 : 1; }

// Always reports failure, as no SHA-1 is offered.
__attribute__((visibility("default"))) int padlock_phe_sha1(const void*, uint32_t, uint8_t*) { return -1; }

__attribute__((visibility("default"))) int padlock_phe_sha256(const void* data, uint32_t size, uint8_t* digest) {
  // Every call is counted, refused or not.
  g_sha_calls++;
  if (g_refuse & kFailSha256) {
    std::memset(digest, 0xEE, 32);  // a refused call must not be taken for a result
    return 1;
  }
  unsigned int length = 0;
  return EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) == 1 ? 0 : 1;
}

__attribute__((visibility("default"))) void* padlock_aes_begin() {
  // begin_calls counts every attempt, open_contexts only the contexts handed out.
  g_begin_calls++;
  if (g_refuse & kRefuseBegin) return nullptr;
  g_open_contexts++;
  return new Context;
}

__attribute__((visibility("default"))) int padlock_aes_setkey(void* handle, const uint8_t* key, int key_code) {
  if (g_refuse & kRefuseSetKey) return 1;
  auto* context = static_cast<Context*>(handle);
  if (EcbFor(key_code) == nullptr) return 1;
  std::memcpy(context->key, key, static_cast<size_t>(16 + 8 * key_code));
  context->key_code = key_code;
  return 0;
}

__attribute__((visibility("default"))) int padlock_aes_setmodeiv(void* handle, int mode, uint8_t* iv) {
  // Only ECB with a non-null iv is accepted. The iv is never read, as ECB uses none, and a key
  // must have been set first or EcbFor fails.
  if ((g_refuse & kRefuseModeIv) || mode != vt::kPadlockModeEcb || iv == nullptr) return 1;
  auto* context = static_cast<Context*>(handle);
  const EVP_CIPHER* cipher = EcbFor(context->key_code);
  if (cipher == nullptr) return 1;
  context->encrypt = EVP_CIPHER_CTX_new();
  context->decrypt = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(context->encrypt, cipher, nullptr, context->key, nullptr, 1);
  EVP_CipherInit_ex(context->decrypt, cipher, nullptr, context->key, nullptr, 0);
  // With padding on, decryption would hold back the last block for padding removal; with it off,
  // each update returns its whole blocks at once.
  EVP_CIPHER_CTX_set_padding(context->encrypt, 0);
  EVP_CIPHER_CTX_set_padding(context->decrypt, 0);
  return 0;
}

__attribute__((visibility("default"))) int padlock_aes_encrypt(void* handle, const uint8_t* input, uint8_t* output, uint32_t size) {
  return Crypt(handle, input, output, size, true);
}

__attribute__((visibility("default"))) int padlock_aes_decrypt(void* handle, const uint8_t* input, uint8_t* output, uint32_t size) {
  return Crypt(handle, input, output, size, false);
}

__attribute__((visibility("default"))) int padlock_aes_close(void* handle) {
  auto* context = static_cast<Context*>(handle);
  // Freeing a null OpenSSL cipher context does nothing, so closing a context that never got a mode
  // is allowed.
  EVP_CIPHER_CTX_free(context->encrypt);
  EVP_CIPHER_CTX_free(context->decrypt);
  delete context;
  g_open_contexts--;
  return 0;
}

// Test controls.
__attribute__((visibility("default"))) void padlock_test_configure(int refuse) {
  // Sets the refusals and clears every counter except open_contexts.
  g_refuse = refuse;
  g_aes_bytes = 0;
  g_aes_calls = 0;
  g_sha_calls = 0;
  g_begin_calls = 0;
}

// Filled by padlock_test_counters as one snapshot of the counters.
struct PadlockTestCounters {
  int aes_calls;
  int aes_bytes;
  int sha_calls;
  int open_contexts;
  int begin_calls;
};

__attribute__((visibility("default"))) void padlock_test_counters(PadlockTestCounters* counters) {
  counters->aes_calls = g_aes_calls;
  counters->aes_bytes = g_aes_bytes;
  counters->sha_calls = g_sha_calls;
  counters->open_contexts = g_open_contexts;
  counters->begin_calls = g_begin_calls;
}

}  // extern "C"

// The exports must match what the probe casts them to.
static_assert(std::is_same_v<decltype(&padlock_phe_available), vt::TPadlockAvailable>);
static_assert(std::is_same_v<decltype(&padlock_ace_available), vt::TPadlockAvailable>);
static_assert(std::is_same_v<decltype(&padlock_phe_sha1), vt::TPadlockHash>);
static_assert(std::is_same_v<decltype(&padlock_phe_sha256), vt::TPadlockHash>);
static_assert(std::is_same_v<decltype(&padlock_aes_begin), vt::TPadlockAesBegin>);
static_assert(std::is_same_v<decltype(&padlock_aes_setkey), vt::TPadlockAesSetKey>);
static_assert(std::is_same_v<decltype(&padlock_aes_setmodeiv), vt::TPadlockAesSetModeIv>);
static_assert(std::is_same_v<decltype(&padlock_aes_encrypt), vt::TPadlockAesCrypt>);
static_assert(std::is_same_v<decltype(&padlock_aes_decrypt), vt::TPadlockAesCrypt>);
static_assert(std::is_same_v<decltype(&padlock_aes_close), vt::TPadlockAesClose>);
