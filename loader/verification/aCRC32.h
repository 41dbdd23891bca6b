#pragma once
// CRC-32 of ISO 3309 / ITU-T V.42 (reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF): the fingerprint that the requirements carry in nuCRC.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vt {

// Starting running value.
uint32_t CRC32Init();
// Feeds Count bytes of Buffer into the running value and returns the new running value.
uint32_t CRC32Update(const void* Buffer, uint32_t Value, size_t Count);
// The checksum of a running value.
uint32_t CRC32Final(uint32_t Value);

// Size of the one buffer that CRC32Stream reads through.
inline constexpr size_t kTamanhoBufferCRC32 = 0xFFF0;

// Checksum of the bytes from the stream's position to its end; the stream's position is put
// back afterwards, also when a read raises (the exception then continues). The stream offers
// Position(), SetPosition(p) and Read(buffer, count) -> bytes read, 0 at the end; a read
// failure raises.
template <typename Stream>
uint32_t CRC32Stream(Stream& poStream) {
  class RestorePosition {
   public:
    explicit RestorePosition(Stream& s) : s_(s), p_(s.Position()) {}
    ~RestorePosition() {
      try {
        s_.SetPosition(p_);
      } catch (...) {
        // A read failure is already on its way to the caller; this one must not replace it.
      }
    }
    RestorePosition(const RestorePosition&) = delete;
    RestorePosition& operator=(const RestorePosition&) = delete;

   private:
    Stream& s_;
    decltype(std::declval<Stream&>().Position()) p_;
  } restore(poStream);

  std::vector<unsigned char> buffer(kTamanhoBufferCRC32);
  uint32_t value = CRC32Init();
  while (true) {
    const auto n = poStream.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n <= 0) break;
    value = CRC32Update(buffer.data(), value, static_cast<size_t>(n));
  }
  return CRC32Final(value);
}

namespace crc32_detail {
// The table method alone, as used on processors without carry-less multiplication.
uint32_t UpdatePortable(const void* Buffer, uint32_t Value, size_t Count);
// The 128-bit carry-less path where the processor has it (without the 512-bit one), else the
// table method.
uint32_t UpdateNarrow(const void* Buffer, uint32_t Value, size_t Count);
}  // namespace crc32_detail

}  // namespace vt
