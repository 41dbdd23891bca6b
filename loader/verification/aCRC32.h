#pragma once
// CRC-32 of ISO 3309 / ITU-T V.42 (reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF): the fingerprint that the requirements carry in nuCRC.
#include <cstddef>
#include <cstdint>

namespace vt {

// Starting running value.
uint32_t CRC32Init();
// Feeds Count bytes of Buffer into the running value and returns the new running value.
uint32_t CRC32Update(const void* Buffer, uint32_t Value, size_t Count);
// The checksum of a running value.
uint32_t CRC32Final(uint32_t Value);

namespace crc32_detail {
// The table method alone, as used on processors without carry-less multiplication.
uint32_t UpdatePortable(const void* Buffer, uint32_t Value, size_t Count);
}  // namespace crc32_detail

}  // namespace vt
