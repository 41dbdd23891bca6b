/*
 * Checks the CRC-32 routines against a reference implementation. The tests cover the standard
 * check value, empty input, every length up to 4096 at several offsets through three code paths,
 * piecewise updates and uniform fills. Whole chains Init, Update and Final the way a caller must.
 * Update carries a running value from piece to piece, and Final turns that value into the
 * checksum.
 */
#include "loader/verification/aCRC32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/CryptoReference.h"

namespace {

// The reference takes a starting checksum of 0 and returns the finished value directly, so it
// needs no Init or Final step.
uint32_t Reference(const unsigned char* p, size_t n) { return testsupport::ReferenceCrc32(0, p, n); }

uint32_t Whole(const void* p, size_t n) { return vt::CRC32Final(vt::CRC32Update(p, vt::CRC32Init(), n)); }

// A fixed seed makes any failure repeat. Each byte is the low eight bits of one generator output.
std::vector<unsigned char> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(gen());
  return v;
}

TEST(CRC32, StandardCheckValue) {
  const std::string text = "123456789";
  const uint32_t crc = Whole(text.data(), text.size());
  EXPECT_EQ(crc, 0xCBF43926u);
  // The same bits read as a signed 32-bit value: 0xCBF43926 is -873187034.
  EXPECT_EQ(static_cast<int32_t>(crc), -873187034);
  EXPECT_EQ(vt::CRC32Init(), 0xFFFFFFFFu);
  // Final inverts every bit, so 0x12345678 becomes 0xEDCBA987.
  EXPECT_EQ(vt::CRC32Final(0x12345678u), 0xEDCBA987u);
}

TEST(CRC32, NothingGivesZero) {
  // With no bytes, Final receives Init's 0xFFFFFFFF unchanged and inverts it to 0.
  EXPECT_EQ(Whole("", 0), 0u);
  // A zero length returns the running value as given, whatever it is.
  EXPECT_EQ(vt::CRC32Update("x", 0xABCDEF01u, 0), 0xABCDEF01u);
}

// Every length 0..4096 and several misalignments, against the reference (zlib; Windows: ntdll), through the dispatching entry
// point (the 512-bit carry-less method where the processor has it), through the 128-bit one and
// through the table method alone.
TEST(CRC32, MatchesTheReferenceForEveryLengthUpTo4096) {
  // The 16 spare bytes let the largest offset, 13, still reach a full 4096-byte run.
  const auto data = RandomBytes(4096 + 16, 1);
  for (size_t offset : {size_t{0}, size_t{1}, size_t{7}, size_t{13}}) {
    for (size_t n = 0; n + offset <= data.size() && n <= 4096; ++n) {
      const unsigned char* p = data.data() + offset;
      const uint32_t expected = Reference(p, n);
      ASSERT_EQ(Whole(p, n), expected) << "length " << n << " offset " << offset;
      ASSERT_EQ(vt::CRC32Final(vt::crc32_detail::UpdatePortable(p, vt::CRC32Init(), n)), expected)
          << "table method, length " << n << " offset " << offset;
      ASSERT_EQ(vt::CRC32Final(vt::crc32_detail::UpdateNarrow(p, vt::CRC32Init(), n)), expected)
          << "128-bit carry-less method, length " << n << " offset " << offset;
    }
  }
}

// A running value carried across pieces of any size gives the checksum of the whole.
TEST(CRC32, PiecewiseEqualsWhole) {
  const auto data = RandomBytes(200000, 2);
  const uint32_t expected = Reference(data.data(), data.size());
  std::mt19937 gen(3);
  for (int round = 0; round < 20; ++round) {
    uint32_t value = vt::CRC32Init();
    size_t pos = 0;
    while (pos < data.size()) {
      // Pieces run from 1 to 100 bytes in the first ten rounds and from 1 to 70000 later, each
      // clipped to the bytes that remain.
      const size_t piece = std::min<size_t>(data.size() - pos, gen() % (round < 10 ? 100 : 70000) + 1);
      value = vt::CRC32Update(data.data() + pos, value, piece);
      pos += piece;
    }
    ASSERT_EQ(vt::CRC32Final(value), expected) << "round " << round;
  }
}

TEST(CRC32, AllOnesAndZeros) {
  // Uniform input of all zero bits and all one bits.
  for (unsigned char fill : {0x00, 0xFF}) {
    std::vector<unsigned char> v(100000, fill);
    EXPECT_EQ(Whole(v.data(), v.size()), Reference(v.data(), v.size())) << int{fill};
  }
}

}  // namespace
