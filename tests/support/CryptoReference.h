#pragma once
// Reference values that the checksum and cipher tests compare against, from code that is not
// ours: zlib and OpenSSL on Linux, the system's own on Windows (ntdll's CRC-32, CryptoAPI's AES
// and SHA-256), so that the same tests run on both (tests/support/<platform>/CryptoReference.cpp).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// The CRC-32 of the bytes, carried on from `previous` (0 to start), as zlib's crc32() counts it.
std::uint32_t ReferenceCrc32(std::uint32_t previous, const unsigned char* data, std::size_t count);

// AES in ECB mode over whole blocks (`count` a multiple of 16) with a 16, 24 or 32-byte key.
std::vector<std::uint8_t> ReferenceAesEcb(const std::vector<std::uint8_t>& key, const std::uint8_t* input,
                                          std::size_t count, bool encrypt);

// The SHA-256 digest of the bytes.
std::vector<std::uint8_t> ReferenceSha256(const std::uint8_t* data, std::size_t count);

}  // namespace testsupport
