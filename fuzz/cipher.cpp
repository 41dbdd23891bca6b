// Buffer cipher on arbitrary bytes, counts and key sizes (the deciphering side reads whatever
// the network delivers): deciphering undoes enciphering, in place and between two buffers,
// and nothing is touched outside the count.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection/transport/uvtAES_256.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 33) return 0;
  static const int kSizes[] = {0, 128, 192, 256, 256, 256, 100, 512};
  const int bits = kSizes[data[0] & 7];
  const uint8_t* key = data + 1;
  const uint8_t* payload = data + 33;
  const auto count = static_cast<int32_t>(size - 33);
  const bool refused = bits != 0 && bits != 128 && bits != 192 && bits != 256;

  // Guard bytes on both sides show a write outside the count.
  std::vector<uint8_t> out(static_cast<size_t>(count) + 32, 0xA5);
  const bool done = vt::CipherBuffer(key, bits, payload, out.data() + 16, count, vt::TAesDirection::Encipher);
  if (done == refused) std::abort();
  for (size_t i = 0; i < 16; ++i)
    if (out[i] != 0xA5 || out[out.size() - 1 - i] != 0xA5) std::abort();
  if (refused) return 0;

  std::vector<uint8_t> in_place(payload, payload + count);
  vt::CipherBuffer(key, bits, in_place.data(), in_place.data(), count, vt::TAesDirection::Encipher);
  if (count > 0 && std::memcmp(in_place.data(), out.data() + 16, static_cast<size_t>(count)) != 0) std::abort();
  vt::CipherBuffer(key, bits, in_place.data(), in_place.data(), count, vt::TAesDirection::Decipher);
  if (count > 0 && std::memcmp(in_place.data(), payload, static_cast<size_t>(count)) != 0) std::abort();

  // The key derivation takes any text, including lengths around 256 characters.
  std::u16string password;
  for (size_t i = 0; i + 1 < static_cast<size_t>(count); i += 2)
    password.push_back(static_cast<char16_t>(payload[i] | (payload[i + 1] << 8)));
  const vt::TAesKey256 derived = vt::DeriveKeyFromPassword(password);
  (void)derived;
  return 0;
}
