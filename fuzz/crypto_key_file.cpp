// The reader of vtCrypto.key, the encrypted connection's password file: any bytes as its
// content. Nothing may crash; either there is a password, and a payload comes back unchanged
// after it is enciphered and deciphered, or every use raises ECryptoSocket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "connection/transport/uvtCryptoSocket.h"
#include "fuzz/FakeFolder.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::fuzz::FakeFolder folder(vt::kCryptoPasswordFile, std::string_view(reinterpret_cast<const char*>(data), size));
  vt::TCryptoPasswordSource source;
  source.FilePath = std::string(vt::fuzz::kAppFolder) + vt::kCryptoPasswordFile;
  vt::TCryptoSocket crypto(source);

  const std::string plain = "a payload of some forty bytes, or so ...";
  std::string text = plain;
  int32_t count = static_cast<int32_t>(text.size());
  try {
    crypto.Cypher(vt::AES_256, text.data(), count, text.data(), count);
    crypto.UnCypher(vt::AES_256, text.data(), count, text.data(), count);
    Check(crypto.HasPassword() && text == plain);
  } catch (const vt::ECryptoSocket&) {
    Check(!crypto.HasPassword());
  }
  return 0;
}
