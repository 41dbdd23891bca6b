#include "loader/verification/aCRC32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VT_CRC32_CLMUL 1
#endif

namespace vt {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Slicing-by-16 tables: row 0 is the standard byte table; row k advances a byte through k
// further zero bytes, so sixteen bytes fold in with sixteen independent lookups.
using Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (size_t k = 1; k < t.size(); ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du);

inline uint32_t Load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

uint32_t UpdateTable(const unsigned char* p, uint32_t c, size_t n) {
  const auto& t = kTables;
  while (n >= 16) {
    const uint32_t a = Load32(p) ^ c;
    const uint32_t b = Load32(p + 4);
    const uint32_t d = Load32(p + 8);
    const uint32_t e = Load32(p + 12);
    c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
        t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
        t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
        t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
    p += 16;
    n -= 16;
  }
  while (n-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return c;
}

#ifdef VT_CRC32_CLMUL
#define VT_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
#define VT_VPCLMUL_TARGET __attribute__((target("vpclmulqdq,avx512f,pclmul,sse4.1")))

// Folding constant for a distance of n bits: x^n mod P, bit-reflected, shifted left by one (the
// form the reflected carry-less folding multiplies by). A lane moves forward by D bits with the
// pair K(D + 32) (low half) and K(D - 32) (high half).
constexpr uint64_t K(int n) {
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= 0x104C11DB7u;
  }
  uint64_t refletido = 0;
  for (int b = 0; b < 32; ++b) refletido |= ((r >> b) & 1) << (31 - b);
  return refletido << 1;
}
static_assert(K(544) == 0x0154442bd4 && K(480) == 0x01c6e41596 && K(160) == 0x01751997d0 && K(96) == 0x00ccaa009e);

VT_CLMUL_TARGET inline __m128i Load128(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// The constants that move a 128-bit lane forward by D bits, worked out by the compiler.
template <int D>
VT_CLMUL_TARGET inline __m128i Pair() {
  static constexpr uint64_t lo = K(D + 32);
  static constexpr uint64_t hi = K(D - 32);
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// acc folded forward by the distance that the constants k encode, then next added.
VT_CLMUL_TARGET inline __m128i Fold(__m128i acc, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

// The remaining 16-byte blocks folded into x1, then the Barrett reduction to 32 bits. n is a
// multiple of 16.
VT_CLMUL_TARGET uint32_t Finish(__m128i x1, const unsigned char* p, size_t n) {
  alignas(16) static constexpr uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static constexpr uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x0 = Pair<128>();
  while (n >= 16) {
    x1 = Fold(x1, x0, Load128(p));
    p += 16;
    n -= 16;
  }

  // 128 bits down to 64.
  __m128i x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  const __m128i x3 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, x3);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);

  // Barrett reduction to 32 bits.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(x1, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
  x2 = _mm_and_si128(x2, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Carry-less multiplication folding: four 128-bit lanes over 64-byte blocks, then one.
// Needs n >= 64 and a multiple of 16.
VT_CLMUL_TARGET uint32_t UpdateClmul(const unsigned char* p, uint32_t c, size_t n) {
  __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x2 = Load128(p + 16);
  __m128i x3 = Load128(p + 32);
  __m128i x4 = Load128(p + 48);
  p += 64;
  n -= 64;
  const __m128i k512 = Pair<512>();
  while (n >= 64) {
    x1 = Fold(x1, k512, Load128(p));
    x2 = Fold(x2, k512, Load128(p + 16));
    x3 = Fold(x3, k512, Load128(p + 32));
    x4 = Fold(x4, k512, Load128(p + 48));
    p += 64;
    n -= 64;
  }
  const __m128i k128 = Pair<128>();
  x1 = Fold(x1, k128, x2);
  x1 = Fold(x1, k128, x3);
  x1 = Fold(x1, k128, x4);
  return Finish(x1, p, n);
}

// Pair<D> in each of the four 128-bit lanes.
template <int D>
VT_VPCLMUL_TARGET inline __m512i Pair512() {
  static constexpr auto lo = static_cast<long long>(K(D + 32));
  static constexpr auto hi = static_cast<long long>(K(D - 32));
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

VT_VPCLMUL_TARGET inline __m512i Load512(const unsigned char* q) { return _mm512_loadu_si512(q); }

VT_VPCLMUL_TARGET inline __m512i Fold512(__m512i acc, __m512i k, __m512i next) {
  const __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

// The same folding four times as wide: four 512-bit lanes over 256-byte blocks, each 512-bit lane
// holding four 128-bit ones. Needs n >= 256 and a multiple of 16.
VT_VPCLMUL_TARGET uint32_t UpdateVpclmul(const unsigned char* p, uint32_t c, size_t n) {
  __m512i z0 = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
  __m512i z1 = Load512(p + 64);
  __m512i z2 = Load512(p + 128);
  __m512i z3 = Load512(p + 192);
  p += 256;
  n -= 256;
  const __m512i k2048 = Pair512<2048>();
  while (n >= 256) {
    z0 = Fold512(z0, k2048, Load512(p));
    z1 = Fold512(z1, k2048, Load512(p + 64));
    z2 = Fold512(z2, k2048, Load512(p + 128));
    z3 = Fold512(z3, k2048, Load512(p + 192));
    p += 256;
    n -= 256;
  }
  const __m512i k512 = Pair512<512>();
  z0 = Fold512(z0, k512, z1);
  z0 = Fold512(z0, k512, z2);
  z0 = Fold512(z0, k512, z3);
  alignas(64) unsigned char faixas[64];
  _mm512_store_si512(faixas, z0);
  const __m128i k128 = Pair<128>();
  __m128i x = Load128(faixas);
  x = Fold(x, k128, Load128(faixas + 16));
  x = Fold(x, k128, Load128(faixas + 32));
  x = Fold(x, k128, Load128(faixas + 48));
  return Finish(x, p, n);
}

bool HaveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}

bool HaveVpclmul() {
  static const bool have = HaveClmul() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  return have;
}
#endif

}  // namespace

uint32_t CRC32Init() { return 0xFFFFFFFFu; }

uint32_t CRC32Update(const void* Buffer, uint32_t Value, size_t Count) {
  const auto* p = static_cast<const unsigned char*>(Buffer);
#ifdef VT_CRC32_CLMUL
  if (Count >= 256 && HaveVpclmul()) {
    const size_t bulk = Count & ~size_t{15};
    Value = UpdateVpclmul(p, Value, bulk);
    p += bulk;
    Count -= bulk;
  } else if (Count >= 64 && HaveClmul()) {
    const size_t bulk = Count & ~size_t{15};
    Value = UpdateClmul(p, Value, bulk);
    p += bulk;
    Count -= bulk;
  }
#endif
  return UpdateTable(p, Value, Count);
}

uint32_t CRC32Final(uint32_t Value) { return ~Value; }

uint32_t crc32_detail::UpdatePortable(const void* Buffer, uint32_t Value, size_t Count) {
  return UpdateTable(static_cast<const unsigned char*>(Buffer), Value, Count);
}

uint32_t crc32_detail::UpdateNarrow(const void* Buffer, uint32_t Value, size_t Count) {
  const auto* p = static_cast<const unsigned char*>(Buffer);
#ifdef VT_CRC32_CLMUL
  if (Count >= 64 && HaveClmul()) {
    const size_t bulk = Count & ~size_t{15};
    Value = UpdateClmul(p, Value, bulk);
    p += bulk;
    Count -= bulk;
  }
#endif
  return UpdateTable(p, Value, Count);
}

}  // namespace vt
