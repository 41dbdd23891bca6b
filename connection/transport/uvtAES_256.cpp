/*
 * Ciphers and hashes with AES and SHA-256, each run on one of three back ends: a PadLock library
 * probed at start-up, the x86 AES and SHA instructions where cpuid reports them and their switch
 * is on, or portable table code. Key setup either takes a PadLock handle or builds the software
 * schedule (inverted for deciphering); the block and hash functions then try PadLock, the
 * processor instructions and the tables, in that order. CipherBuffer runs whole 16-byte blocks
 * through ECB and XORs any shorter tail with a fixed mask built from the tables.
 * AES256CipherBuffer first derives the 256-bit key from a password with SHA-256. The shared
 * PadLock state is written only by LoadPadlockLibrary and FreePadlockLibrary, while the processor
 * switches are atomics that may change at any time.
 */
#include "connection/transport/uvtAES_256.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "os/dynlib.h"
#include "os/os.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Defined only for x86 and x86-64 builds. Everything that uses the AES and SHA instructions, cpuid
// included, is compiled only under it; other targets use PadLock or the table code.
#define VT_X86_CRYPTO 1
#endif

namespace vt {
namespace {

// ---------------------------------------------------------------------------------------------
// Tables, built at compile time from the field arithmetic of FIPS-197.

constexpr uint8_t XTime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication in the field: for each set bit of b, the matching doubling of a
// (through XTime, which reduces with 0x1B, so XTime(0x80) is 0x1B) is added by XOR. Example:
// Mul(3, 3) gives product 3, then 3 ^ 6 = 5.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return product;
}

// Called here only with n from 1 to 4.
constexpr uint8_t Rotl8(uint8_t v, int n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }

// n is 8, 16 or 24 here; an n of 0 would shift by 32, which the language leaves undefined.
constexpr uint32_t Rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Packs four bytes with b0 in the low byte. Every state column and key word in this file is held
// this way, with row 0 in the lowest byte.
constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t{b0} | (uint32_t{b1} << 8) | (uint32_t{b2} << 16) | (uint32_t{b3} << 24);
}

// S and Si are the substitution and its inverse. Te[k][x] is the MixColumns column that byte x
// adds from row k after substitution, and Td[k][x] is the InvMixColumns column after inverse
// substitution, so a round costs four lookups per column.
struct Tables {
  uint8_t S[256] = {};
  uint8_t Si[256] = {};
  uint32_t Te[4][256] = {};
  uint32_t Td[4][256] = {};
};

// Evaluated at compile time into kTables, so no table is built or written at run time.
constexpr Tables BuildTables() {
  Tables t;
  for (int x = 0; x < 256; ++x) {
    // Multiplicative inverse as x^254 (0 maps to 0), then the affine transformation.
    uint8_t inverse = 1;
    uint8_t power = static_cast<uint8_t>(x);
    // Square-and-multiply over the bits of 254 gives x^254, which is the inverse of any nonzero x
    // because x^255 is 1 in this field.
    for (int e = 254; e != 0; e >>= 1) {
      if (e & 1) inverse = Mul(inverse, power);
      power = Mul(power, power);
    }
    // 0 has no inverse and is mapped to 0, so S[0] is 0 ^ 0x63 = 0x63.
    if (x == 0) inverse = 0;
    const uint8_t s = static_cast<uint8_t>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^
                                           Rotl8(inverse, 3) ^ Rotl8(inverse, 4) ^ 0x63);
    t.S[x] = s;
    // S is a permutation, so each entry of Si is written exactly once.
    t.Si[s] = static_cast<uint8_t>(x);
  }
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = t.S[x];
    const uint8_t si = t.Si[x];
    // Te[0] holds 2s, s, s, 3s in rows 0 to 3, the first MixColumns column; Td[0] holds 14, 9, 13
    // and 11 times Si[x], the first InvMixColumns column.
    t.Te[0][x] = Word(Mul(s, 2), s, s, Mul(s, 3));
    t.Td[0][x] = Word(Mul(si, 14), Mul(si, 9), Mul(si, 13), Mul(si, 11));
    // Te[k] and Td[k] are the same columns rotated by k bytes, for a byte that sits at row k.
    for (int k = 1; k < 4; ++k) {
      t.Te[k][x] = Rotl32(t.Te[0][x], 8 * k);
      t.Td[k][x] = Rotl32(t.Td[0][x], 8 * k);
    }
  }
  return t;
}

constexpr Tables kTables = BuildTables();

// Lays the eight tables out byte by byte, each word's low byte first: Td[0] to Td[3], then Te[0]
// to Te[3], 1024 bytes each, so byte b of entry x of table t lands at t*1024 + 4x + b. Example:
// byte 1 of Te[0][2] is at 4*1024 + 8 + 1 = 4105.
constexpr std::array<uint8_t, kTailMaskSize> BuildTailMask() {
  std::array<uint8_t, kTailMaskSize> mask{};
  const uint32_t(*order[8])[256] = {&kTables.Td[0], &kTables.Td[1], &kTables.Td[2], &kTables.Td[3],
                                    &kTables.Te[0], &kTables.Te[1], &kTables.Te[2], &kTables.Te[3]};
  for (int table = 0; table < 8; ++table)
    for (int x = 0; x < 256; ++x)
      for (int b = 0; b < 4; ++b)
        mask[table * 1024 + x * 4 + b] = static_cast<uint8_t>((*order[table])[x] >> (8 * b));
  return mask;
}

// Reads four bytes in row order into a column word, whatever the host's byte order.
inline uint32_t LoadLE(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void StoreLE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// SHA-256 reads its message words big-endian.
inline uint32_t LoadBE(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// ---------------------------------------------------------------------------------------------
// PadLock state: written by the probe only.

struct PadlockState {
  // Owns the loaded library for as long as the entry points below are kept. usable is set only
  // when all ten entries resolved and both availability calls returned nonzero.
  std::unique_ptr<os::Library> library;
  bool usable = false;
  TPadlockAvailable phe_available = nullptr;
  TPadlockHash phe_sha1 = nullptr;
  TPadlockHash phe_sha256 = nullptr;
  TPadlockAvailable ace_available = nullptr;
  TPadlockAesBegin aes_begin = nullptr;
  TPadlockAesSetKey aes_setkey = nullptr;
  TPadlockAesSetModeIv aes_setmodeiv = nullptr;
  TPadlockAesCrypt aes_encrypt = nullptr;
  TPadlockAesCrypt aes_decrypt = nullptr;
  TPadlockAesClose aes_close = nullptr;
};

// Function-local static: built on first use, which happens inside g_unit_lifetime's constructor,
// so it is destroyed after that object and still exists when its destructor frees the library.
PadlockState& Padlock() {
  static PadlockState state;
  return state;
}

// Stores the symbol cast to the entry's own pointer type; a missing symbol leaves the entry null
// and returns false.
template <typename Fn>
bool Resolve(os::Library& library, const char* name, Fn& entry) {
  entry = reinterpret_cast<Fn>(library.Symbol(name));
  return entry != nullptr;
}

// Unit start-up and shutdown.
struct UnitLifetime {
  // Runs during this unit's static initialisation; a later call to LoadPadlockLibrary repeats the
  // probe from scratch.
  UnitLifetime() { LoadPadlockLibrary(); }
  ~UnitLifetime() { FreePadlockLibrary(); }
};
const UnitLifetime g_unit_lifetime;

// ---------------------------------------------------------------------------------------------
// Software AES rounds (four-table form).

void SoftwareEncrypt(const AesKeyContext& context, const uint8_t* input, uint8_t* output) {
  const auto& Te = kTables.Te;
  const auto& S = kTables.S;
  const uint32_t* rk = context.RoundKeys;
  // Initial AddRoundKey with round key 0. Each round key is four words, and rk steps by four per
  // round.
  uint32_t s0 = LoadLE(input) ^ rk[0];
  uint32_t s1 = LoadLE(input + 4) ^ rk[1];
  uint32_t s2 = LoadLE(input + 8) ^ rk[2];
  uint32_t s3 = LoadLE(input + 12) ^ rk[3];
  // Rounds - 1 full rounds: 9, 11 or 13.
  for (int round = 1; round < context.Rounds; ++round) {
    rk += 4;
    // Column c takes row r from column (c + r) mod 4, which is ShiftRows, through Te[r], which
    // folds SubBytes and MixColumns together.
    const uint32_t t0 = Te[0][s0 & 0xFF] ^ Te[1][(s1 >> 8) & 0xFF] ^ Te[2][(s2 >> 16) & 0xFF] ^ Te[3][s3 >> 24] ^ rk[0];
    const uint32_t t1 = Te[0][s1 & 0xFF] ^ Te[1][(s2 >> 8) & 0xFF] ^ Te[2][(s3 >> 16) & 0xFF] ^ Te[3][s0 >> 24] ^ rk[1];
    const uint32_t t2 = Te[0][s2 & 0xFF] ^ Te[1][(s3 >> 8) & 0xFF] ^ Te[2][(s0 >> 16) & 0xFF] ^ Te[3][s1 >> 24] ^ rk[2];
    const uint32_t t3 = Te[0][s3 & 0xFF] ^ Te[1][(s0 >> 8) & 0xFF] ^ Te[2][(s1 >> 16) & 0xFF] ^ Te[3][s2 >> 24] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // The last round has no MixColumns: plain S lookups in the same ShiftRows pattern, then the
  // final round key, words 4*Rounds to 4*Rounds + 3.
  rk += 4;
  StoreLE(output, Word(S[s0 & 0xFF], S[(s1 >> 8) & 0xFF], S[(s2 >> 16) & 0xFF], S[s3 >> 24]) ^ rk[0]);
  StoreLE(output + 4, Word(S[s1 & 0xFF], S[(s2 >> 8) & 0xFF], S[(s3 >> 16) & 0xFF], S[s0 >> 24]) ^ rk[1]);
  StoreLE(output + 8, Word(S[s2 & 0xFF], S[(s3 >> 8) & 0xFF], S[(s0 >> 16) & 0xFF], S[s1 >> 24]) ^ rk[2]);
  StoreLE(output + 12, Word(S[s3 & 0xFF], S[(s0 >> 8) & 0xFF], S[(s1 >> 16) & 0xFF], S[s2 >> 24]) ^ rk[3]);
}

void SoftwareDecrypt(const AesKeyContext& context, const uint8_t* input, uint8_t* output) {
  const auto& Td = kTables.Td;
  const auto& Si = kTables.Si;
  const uint32_t* rk = context.RoundKeys;
  // Needs the schedule InvertKeySchedule produced: Td folds InvMixColumns into every full round,
  // so a plain enciphering schedule would not give the plaintext back.
  uint32_t s0 = LoadLE(input) ^ rk[0];
  uint32_t s1 = LoadLE(input + 4) ^ rk[1];
  uint32_t s2 = LoadLE(input + 8) ^ rk[2];
  uint32_t s3 = LoadLE(input + 12) ^ rk[3];
  for (int round = 1; round < context.Rounds; ++round) {
    rk += 4;
    // Inverse ShiftRows takes row r from column (c - r) mod 4, hence s0, s3, s2, s1 for column 0.
    const uint32_t t0 = Td[0][s0 & 0xFF] ^ Td[1][(s3 >> 8) & 0xFF] ^ Td[2][(s2 >> 16) & 0xFF] ^ Td[3][s1 >> 24] ^ rk[0];
    const uint32_t t1 = Td[0][s1 & 0xFF] ^ Td[1][(s0 >> 8) & 0xFF] ^ Td[2][(s3 >> 16) & 0xFF] ^ Td[3][s2 >> 24] ^ rk[1];
    const uint32_t t2 = Td[0][s2 & 0xFF] ^ Td[1][(s1 >> 8) & 0xFF] ^ Td[2][(s0 >> 16) & 0xFF] ^ Td[3][s3 >> 24] ^ rk[2];
    const uint32_t t3 = Td[0][s3 & 0xFF] ^ Td[1][(s2 >> 8) & 0xFF] ^ Td[2][(s1 >> 16) & 0xFF] ^ Td[3][s0 >> 24] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // Last round: inverse substitution through Si alone, no InvMixColumns, then the final round key.
  StoreLE(output, Word(Si[s0 & 0xFF], Si[(s3 >> 8) & 0xFF], Si[(s2 >> 16) & 0xFF], Si[s1 >> 24]) ^ rk[0]);
  StoreLE(output + 4, Word(Si[s1 & 0xFF], Si[(s0 >> 8) & 0xFF], Si[(s3 >> 16) & 0xFF], Si[s2 >> 24]) ^ rk[1]);
  StoreLE(output + 8, Word(Si[s2 & 0xFF], Si[(s1 >> 8) & 0xFF], Si[(s0 >> 16) & 0xFF], Si[s3 >> 24]) ^ rk[2]);
  StoreLE(output + 12, Word(Si[s3 & 0xFF], Si[(s2 >> 8) & 0xFF], Si[(s1 >> 16) & 0xFF], Si[s0 >> 24]) ^ rk[3]);
}

uint32_t SubWord(uint32_t w) {
  const auto& S = kTables.S;
  return Word(S[w & 0xFF], S[(w >> 8) & 0xFF], S[(w >> 16) & 0xFF], S[w >> 24]);
}

// FIPS-197 key expansion; false for a size other than 128, 192 or 256.
bool SoftwareSchedule(AesKeyContext& context, const uint8_t* key, int bits) {
  // Only the three FIPS-197 key sizes; any other size returns false with the context unchanged.
  if (bits != 128 && bits != 192 && bits != 256) return false;
  // nk of 4, 6 or 8 key words gives 10, 12 or 14 rounds and 44, 52 or 60 schedule words.
  const int nk = bits / 32;
  context.Rounds = static_cast<uint16_t>(nk + 6);
  const int words = 4 * (context.Rounds + 1);
  uint32_t* w = context.RoundKeys;
  for (int i = 0; i < nk; ++i) w[i] = LoadLE(key + 4 * i);
  // rcon doubles through XTime at each use: 01, 02, 04 and so on to 80, then 1B and 36. A 128-bit
  // key uses all ten (i = 4, 8, ..., 40).
  uint8_t rcon = 0x01;
  for (int i = nk; i < words; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      // Shifting right by 8 moves row 1 into the low byte, which is RotWord on this layout. rcon
      // goes into the low byte, which is row 0.
      temp = SubWord((temp >> 8) | (temp << 24)) ^ rcon;  // RotWord on a low-byte-first word
      rcon = XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      temp = SubWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  return true;
}

// Turns an enciphering schedule into the equivalent inverse cipher's.
void InvertKeySchedule(AesKeyContext& context) {
  // Reverses the round keys so deciphering walks them from the last, then applies InvMixColumns to
  // every key except the first and the last. Td[k][S[b]] gives InvMixColumns alone, because S
  // undoes the Si folded into Td. Example: with 10 rounds, keys 0 to 4 swap with 10 to 6, key 5
  // stays, and words 4 to 39 are transformed.
  uint32_t* rk = context.RoundKeys;
  const int rounds = context.Rounds;
  for (int i = 0, j = rounds; i < j; ++i, --j)
    for (int c = 0; c < 4; ++c) std::swap(rk[4 * i + c], rk[4 * j + c]);
  const auto& Td = kTables.Td;
  const auto& S = kTables.S;
  for (int i = 4; i < 4 * rounds; ++i) {
    const uint32_t w = rk[i];
    rk[i] = Td[0][S[w & 0xFF]] ^ Td[1][S[(w >> 8) & 0xFF]] ^ Td[2][S[(w >> 16) & 0xFF]] ^ Td[3][S[w >> 24]];
  }
}

// ---------------------------------------------------------------------------------------------
// SHA-256 constants.

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kSha256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n ranges from 2 to 25 here, so neither shift reaches 32.
constexpr uint32_t Rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// Next schedule word in the 16-word window; j is the position (i mod 16) of word i.
inline uint32_t Sha256Expand(uint32_t w[16], int j) {
  // Before the update, position j holds word i - 16, and positions (j + 1), (j + 9) and (j + 14)
  // mod 16 hold words i - 15, i - 7 and i - 2. Example: i = 16, j = 0 reads w[1], w[9] and w[14].
  const uint32_t w15 = w[(j + 1) & 15];
  const uint32_t w2 = w[(j + 14) & 15];
  w[j] += (Rotr(w2, 17) ^ Rotr(w2, 19) ^ (w2 >> 10)) + w[(j + 9) & 15] +
          (Rotr(w15, 7) ^ Rotr(w15, 18) ^ (w15 >> 3));
  return w[j];
}

// ---------------------------------------------------------------------------------------------
// The processor's AES and SHA instructions. Compiled for those instructions alone (the rest of
// the program runs on processors without them) and called only where cpuid reports them.

struct ProcessorCrypto {
  // available records what cpuid reported and is never changed after construction. aes and sha are
  // the switches that are actually consulted; they are atomic so UseProcessorCrypto can change
  // them while other threads are ciphering.
  TProcessorCrypto available;
  std::atomic<bool> aes{false};
  std::atomic<bool> sha{false};
  ProcessorCrypto() {
#ifdef VT_X86_CRYPTO
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 1 ECX gives AES, SSSE3 and SSE4.1; leaf 7, subleaf 0, EBX gives SHA. Each instruction
    // set counts only together with the SSE levels its code is compiled for.
    if (__get_cpuid(1, &a, &b, &c, &d)) {
      const bool ssse3 = (c & bit_SSSE3) != 0;
      const bool sse41 = (c & bit_SSE4_1) != 0;
      available.Aes = (c & bit_AES) != 0 && sse41;
      if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) available.Sha = (b & bit_SHA) != 0 && ssse3 && sse41;
    }
#endif
    aes = available.Aes;
    sha = available.Sha;
  }
};

// Function-local static, so the cpuid probe runs once, on first use, and its initialisation is
// thread-safe under the language's rules.
ProcessorCrypto& Processor() {
  static ProcessorCrypto state;
  return state;
}

#ifdef VT_X86_CRYPTO

// ECB over whole blocks, eight at a time so that the rounds of different blocks overlap in the
// pipeline. The key schedule is the one of the plain code: its words hold row 0 in the low byte,
// so each round key loads as it lies; the deciphering schedule is already the equivalent inverse
// cipher's, which is the form the instruction expects.
template <bool kEncipher>
__attribute__((target("aes,sse4.1"), always_inline)) inline __m128i AesRound(__m128i b, __m128i key) {
  // The choice between enciphering and deciphering is made at compile time. The deciphering
  // instruction expects the equivalent-inverse schedule that InvertKeySchedule built.
  if constexpr (kEncipher) return _mm_aesenc_si128(b, key);
  return _mm_aesdec_si128(b, key);
}

template <bool kEncipher>
__attribute__((target("aes,sse4.1"), always_inline)) inline __m128i AesLastRound(__m128i b, __m128i key) {
  if constexpr (kEncipher) return _mm_aesenclast_si128(b, key);
  return _mm_aesdeclast_si128(b, key);
}

template <bool kEncipher>
__attribute__((target("aes,sse4.1"))) void AesNiBlocks(const uint32_t* round_keys, int rounds,
                                                      const uint8_t* input, uint8_t* output, size_t blocks) {
  // Room for 15 round keys, that is, up to 14 rounds, the most the software schedule produces.
  __m128i k[15];
  for (int r = 0; r <= rounds; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_keys + 4 * r));
  constexpr size_t kLanes = 8;
  size_t i = 0;
  // Example: 19 blocks run as two groups of eight, then three one at a time in the loop below;
  // zero blocks skip both loops.
  for (; i + kLanes <= blocks; i += kLanes) {
    __m128i b[kLanes];
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) {
      b[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 16 * (i + j))), k[0]);
    }
    for (int r = 1; r < rounds; ++r) {
      const __m128i key = k[r];
#pragma GCC unroll 8
      for (size_t j = 0; j < kLanes; ++j) b[j] = AesRound<kEncipher>(b[j], key);
    }
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 16 * (i + j)), AesLastRound<kEncipher>(b[j], k[rounds]));
    }
  }
  for (; i < blocks; ++i) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 16 * i)), k[0]);
    for (int r = 1; r < rounds; ++r) b = AesRound<kEncipher>(b, k[r]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 16 * i), AesLastRound<kEncipher>(b, k[rounds]));
  }
  // The round-key copies left on the stack are wiped before returning.
  WipeSecret(k, sizeof k);
}

// SHA-256 with the SHA extensions: the state as the pairs ABEF and CDGH, four rounds per group
// of schedule words, the schedule kept in four registers.
__attribute__((target("sha,ssse3,sse4.1"))) void ShaNiBlocks(uint32_t state[8], const uint8_t* data,
                                                             size_t blocks) {
  // swap reverses the bytes in each 32-bit lane, which turns big-endian message words into host
  // words. The state is repacked from A..H into the ABEF and CDGH pairs the instructions use, and
  // unpacked again after the last block.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);  // CDAB
  __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);  // EFGH
  __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i m[4];
#pragma GCC unroll 16
    // Each g does four rounds: two sha256rnds2 calls, the second on the upper pair of words.
    // Groups 0 to 3 load the message. The msg1 and msg2 steps then build later groups' words in m,
    // which cycles through four registers with current holding group g.
    for (int g = 0; g < 16; ++g) {
      __m128i& current = m[g & 3];
      __m128i& previous = m[(g + 3) & 3];
      __m128i& next = m[(g + 1) & 3];
      if (g < 4) {
        current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), swap);
      }
      __m128i words = _mm_add_epi32(current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * g)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
      if (g >= 3 && g <= 14) {
        next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(current, previous, 4)), current);
      }
      words = _mm_shuffle_epi32(words, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
      if (g >= 1 && g <= 12) previous = _mm_sha256msg1_epu32(previous, current);
    }
    // Adds the block's starting state back in, as each compression ends.
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  tmp = _mm_shuffle_epi32(abef, 0x1B);        // FEBA
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);       // DCHG
  abef = _mm_blend_epi16(tmp, cdgh, 0xF0);    // DCBA
  cdgh = _mm_alignr_epi8(cdgh, tmp, 8);       // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abef);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), cdgh);
}

#endif

// Whole blocks through the processor's instructions; false when they are not in use.
bool ProcessorAesBlocks(const AesKeyContext& context, const uint8_t* input, uint8_t* output,
                        TAesDirection direction, size_t blocks) {
#ifdef VT_X86_CRYPTO
  // Relaxed ordering is enough because the flag guards no other data. With zero blocks, the
  // instruction path still returns true and writes nothing.
  if (!Processor().aes.load(std::memory_order_relaxed)) return false;
  if (direction == TAesDirection::Encipher)
    AesNiBlocks<true>(context.RoundKeys, context.Rounds, input, output, blocks);
  else
    AesNiBlocks<false>(context.RoundKeys, context.Rounds, input, output, blocks);
  return true;
#else
  (void)context, (void)input, (void)output, (void)direction, (void)blocks;
  return false;
#endif
}

}  // namespace

// constinit: filled at compile time, so MaskTail can be used even from code that runs during
// static initialisation.
constinit const std::array<uint8_t, kTailMaskSize> TailMask = BuildTailMask();

TProcessorCrypto ProcessorCryptoAvailable() { return Processor().available; }

TProcessorCrypto ProcessorCryptoInUse() {
  return {Processor().aes.load(std::memory_order_relaxed), Processor().sha.load(std::memory_order_relaxed)};
}

// A request is granted only where cpuid reported the instructions; asking for them on a processor
// that lacks them leaves them off.
void UseProcessorCrypto(TProcessorCrypto wanted) {
  ProcessorCrypto& processor = Processor();
  processor.aes = wanted.Aes && processor.available.Aes;
  processor.sha = wanted.Sha && processor.available.Sha;
}

// ---------------------------------------------------------------------------------------------
// PadLock probe.

void LoadPadlockLibrary() {
  // Frees any earlier state first, so a probe that fails leaves PadLock unusable rather than half
  // set.
  FreePadlockLibrary();
  os::Os& services = os::Current();
  if (services.libraries == nullptr) return;
  std::unique_ptr<os::Library> library = services.libraries->Load(kPadlockLibraryName);
  if (library == nullptr) return;
  // Entries are gathered into a local state and stored only when complete. On any failure, the
  // local library pointer goes out of scope and Padlock() keeps the empty state.
  PadlockState found;
  const bool all = Resolve(*library, "padlock_phe_available", found.phe_available) &&
                   Resolve(*library, "padlock_phe_sha1", found.phe_sha1) &&
                   Resolve(*library, "padlock_phe_sha256", found.phe_sha256) &&
                   Resolve(*library, "padlock_ace_available", found.ace_available) &&
                   Resolve(*library, "padlock_aes_begin", found.aes_begin) &&
                   Resolve(*library, "padlock_aes_setkey", found.aes_setkey) &&
                   Resolve(*library, "padlock_aes_setmodeiv", found.aes_setmodeiv) &&
                   Resolve(*library, "padlock_aes_encrypt", found.aes_encrypt) &&
                   Resolve(*library, "padlock_aes_decrypt", found.aes_decrypt) &&
                   Resolve(*library, "padlock_aes_close", found.aes_close);
  // The availability calls run only once all entries resolved, because && stops at the first
  // symbol that is missing.
  if (!all || found.phe_available() == 0 || found.ace_available() == 0) return;
  found.usable = true;
  found.library = std::move(library);
  Padlock() = std::move(found);
}

// Resets to the default state and drops the library. Afterwards ClosePadlockContext finds the
// state unusable and leaves any handle still held by a context as it is.
void FreePadlockLibrary() {
  Padlock() = PadlockState{};
}

bool PadLockUsable() { return Padlock().usable; }

// ---------------------------------------------------------------------------------------------
// AES.

bool PadlockSetKey(AesKeyContext& context, const uint8_t* key, int bits) {
  // Cleared first, so a context that fails here never keeps an earlier handle.
  context.PadlockHandle = nullptr;
  const PadlockState& padlock = Padlock();
  if (!padlock.usable) return false;
  int code;
  switch (bits) {
    case 128: code = kPadlockKey128; break;
    case 192: code = kPadlockKey192; break;
    case 256: code = kPadlockKey256; break;
    default: return false;
  }
  void* handle = padlock.aes_begin();
  if (handle == nullptr) return false;
  // Both calls report success as 0. The mode is ECB, matching the software path.
  if (padlock.aes_setkey(handle, key, code) == 0 &&
      padlock.aes_setmodeiv(handle, kPadlockModeEcb, context.IvArea()) == 0) {
    context.PadlockHandle = handle;
    return true;
  }
  // A handle whose key or mode was refused is closed here, so a failure does not keep it open.
  padlock.aes_close(handle);
  return false;
}

// SetUp is set before trying and is cleared only if neither PadLock nor the software schedule
// accepted the key. On the PadLock path the round keys are not filled.
bool ExpandEncryptionKey(AesKeyContext& context, const uint8_t* key, int bits) {
  context.SetUp = true;
  if (PadlockSetKey(context, key, bits)) return true;
  context.PadlockHandle = nullptr;
  if (!SoftwareSchedule(context, key, bits)) {
    context.SetUp = false;
    return false;
  }
  return true;
}

// PadLock deciphers with its own handle, so only the software schedule is inverted.
bool ExpandDecryptionKey(AesKeyContext& context, const uint8_t* key, int bits) {
  if (PadlockSetKey(context, key, bits)) {
    context.SetUp = true;
    return true;
  }
  context.PadlockHandle = nullptr;
  context.SetUp = SoftwareSchedule(context, key, bits);
  if (!context.SetUp) return false;
  InvertKeySchedule(context);
  return true;
}

bool SetupKey(AesKeyContext& context, const uint8_t* key, int bits, TAesDirection direction) {
  return direction == TAesDirection::Encipher ? ExpandEncryptionKey(context, key, bits)
                                              : ExpandDecryptionKey(context, key, bits);
}

// A PadLock handle wins, then the processor instructions, then the table code. The processor path
// reads context.RoundKeys, which only the software schedule fills.
void EncryptBlock(const AesKeyContext& context, const uint8_t* input, uint8_t* output) {
  if (context.PadlockHandle != nullptr)
    Padlock().aes_encrypt(context.PadlockHandle, input, output, 16);
  else if (!ProcessorAesBlocks(context, input, output, TAesDirection::Encipher, 1))
    SoftwareEncrypt(context, input, output);
}

void DecryptBlock(const AesKeyContext& context, const uint8_t* input, uint8_t* output) {
  if (context.PadlockHandle != nullptr)
    Padlock().aes_decrypt(context.PadlockHandle, input, output, 16);
  else if (!ProcessorAesBlocks(context, input, output, TAesDirection::Decipher, 1))
    SoftwareDecrypt(context, input, output);
}

// Returns where input and output stand after the whole blocks, 16 bytes per block. Every path
// advances by the same amount, so the caller continues from there for the tail. PadLock receives
// the length as a 32-bit byte count.
TBlockPositions ProcessBlocksECB(const AesKeyContext& context, const uint8_t* input,
                                 uint8_t* output, TAesDirection direction, size_t blocks) {
  const bool encipher = direction == TAesDirection::Encipher;
  if (context.PadlockHandle != nullptr && blocks > 0) {
    const PadlockState& padlock = Padlock();
    const auto size = static_cast<uint32_t>(16 * blocks);
    (encipher ? padlock.aes_encrypt : padlock.aes_decrypt)(context.PadlockHandle, input, output, size);
    return {input + 16 * blocks, output + 16 * blocks};
  }
  if (ProcessorAesBlocks(context, input, output, direction, blocks)) {
    return {input + 16 * blocks, output + 16 * blocks};
  }
  for (size_t i = 0; i < blocks; ++i, input += 16, output += 16) {
    if (encipher)
      SoftwareEncrypt(context, input, output);
    else
      SoftwareDecrypt(context, input, output);
  }
  return {input, output};
}

// Closes only a handle made while PadLock is still usable; otherwise the context is left
// untouched.
void ClosePadlockContext(AesKeyContext& context) {
  if (context.SetUp && Padlock().usable && context.PadlockHandle != nullptr) {
    Padlock().aes_close(context.PadlockHandle);
    context.PadlockHandle = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Buffer cipher and mask.

void XorWords(uint8_t* bytes, const uint8_t* mask, size_t words) {
  // memcpy keeps the 8-byte loads and stores free of alignment and aliasing rules.
  for (size_t i = 0; i < words; ++i) {
    uint64_t value, key;
    std::memcpy(&value, bytes + 8 * i, 8);
    std::memcpy(&key, mask + 8 * i, 8);
    value ^= key;
    std::memcpy(bytes + 8 * i, &value, 8);
  }
}

// XORs count bytes with TailMask starting at position start mod kTailMaskSize, wrapping to the
// mask's start when it runs out. Applying it twice restores the bytes, so one call serves both
// directions.
void MaskTail(uint8_t* bytes, uint32_t start, int32_t count) {
  if (bytes == nullptr || count <= 0) return;
  size_t position = start % kTailMaskSize;
  size_t left = static_cast<size_t>(count);
  while (left > 0) {
    // Example: start 0, count 13: one 8-byte word is XORed, then bytes 8 to 12 one at a time.
    const size_t run = std::min(left, kTailMaskSize - position);
    const size_t words = run / 8;
    XorWords(bytes, TailMask.data() + position, words);
    for (size_t i = 8 * words; i < run; ++i) bytes[i] ^= TailMask[position + i];
    bytes += run;
    left -= run;
    position = 0;
  }
}

bool CipherBuffer(const uint8_t* key, int key_bits, const void* input, void* output,
                  int32_t count, TAesDirection direction) {
  // Null buffers count as nothing to do and report success.
  if (input == nullptr || output == nullptr) return true;
  // 0 bits means no cipher: the bytes are only copied.
  if (key_bits != 0 && key_bits != 128 && key_bits != 192 && key_bits != 256) return false;
  if (key_bits != 0 && key == nullptr) return false;
  const int32_t blocks = count / 16;
  // A count of zero or less is a success that writes nothing.
  if (blocks < 0 || count <= 0) return true;
  const auto* in = static_cast<const uint8_t*>(input);
  auto* out = static_cast<uint8_t*>(output);
  if (key_bits == 0) {
    if (in != out) std::memmove(out, in, static_cast<size_t>(count));
    return true;
  }
  // Below one block nothing is enciphered; the whole buffer is masked from position 0.
  if (blocks == 0) {
    if (in != out) std::memmove(out, in, static_cast<size_t>(count));
    MaskTail(out, 0, count);
    return true;
  }
  AesKeyContext context;
  // A failed key setup returns false before output is touched.
  if (!SetupKey(context, key, key_bits, direction)) return false;
  const TBlockPositions after = ProcessBlocksECB(context, in, out, direction, static_cast<size_t>(blocks));
  // Example: count 37 sends two blocks (32 bytes) through ECB, then the 5 tail bytes are copied
  // and masked from position 32.
  const int32_t tail = count % 16;
  if (tail > 0) {
    if (after.Input != after.Output) std::memmove(after.Output, after.Input, static_cast<size_t>(tail));
    MaskTail(after.Output, static_cast<uint32_t>(count - tail), tail);
  }
  // The context is closed and its schedule wiped on every path that set it up, the PadLock path
  // included.
  ClosePadlockContext(context);
  WipeSecret(context.RoundKeys, sizeof context.RoundKeys);
  return true;
}

// ---------------------------------------------------------------------------------------------
// SHA-256.

void Sha256Init(Sha256Context& context) {
  // Wipes the whole context, so Pending and both bit counts start at zero.
  WipeSecret(&context, sizeof context);
  std::memcpy(context.State, kSha256Initial, sizeof context.State);
}

void Sha256Schedule(const uint8_t block[64], uint32_t window[16]) {
  for (int i = 0; i < 16; ++i) window[i] = LoadBE(block + 4 * i);
}

void Sha256Compress(uint32_t state[8], const uint8_t block[64]) {
  // The schedule lives in a 16-word window: word i (i >= 16) replaces word i - 16, which keeps
  // it in registers and cache instead of a 64-word array.
  uint32_t w[16];
  Sha256Schedule(block, w);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  // Eight rounds per pass with the variables renamed instead of moved. Ch and Maj in forms with
  // one operation fewer.
#define VT_SHA256_ROUND(a, b, c, d, e, f, g, h, i, word)                                         \
  do {                                                                                           \
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) +       \
                        kSha256K[i] + (word);                                                    \
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));     \
    d += t1;                                                                                     \
    h = t1 + t2;                                                                                 \
  } while (0)
// In each round, Ch is written as g ^ (e & (f ^ g)) and Maj as (a & b) | (c & (a | b)). Adding t1
// to d makes d the new e, and h becomes the new a. Each following round passes the names shifted
// by one, so after eight rounds they line up as at the start.
#define VT_SHA256_EIGHT(i, W)                     \
  VT_SHA256_ROUND(a, b, c, d, e, f, g, h, (i), W(0));     \
  VT_SHA256_ROUND(h, a, b, c, d, e, f, g, (i) + 1, W(1)); \
  VT_SHA256_ROUND(g, h, a, b, c, d, e, f, (i) + 2, W(2)); \
  VT_SHA256_ROUND(f, g, h, a, b, c, d, e, (i) + 3, W(3)); \
  VT_SHA256_ROUND(e, f, g, h, a, b, c, d, (i) + 4, W(4)); \
  VT_SHA256_ROUND(d, e, f, g, h, a, b, c, (i) + 5, W(5)); \
  VT_SHA256_ROUND(c, d, e, f, g, h, a, b, (i) + 6, W(6)); \
  VT_SHA256_ROUND(b, c, d, e, f, g, h, a, (i) + 7, W(7))
#define VT_SHA256_FIRST(j) w[base + (j)]
#define VT_SHA256_NEXT(j) Sha256Expand(w, base + (j))
  // Rounds 0 to 15 use the message words as loaded.
  for (int base = 0; base < 16; base += 8) {
    VT_SHA256_EIGHT(base, VT_SHA256_FIRST);
  }
  // For rounds 16 to 63, word i + j sits at position base + j, because i is a multiple of 16 and
  // base is 0 or 8. Example: round 41 (i = 32, base 8, j = 1) expands position 9.
  for (int i = 16; i < 64; i += 16) {
    {
      constexpr int base = 0;
      VT_SHA256_EIGHT(i, VT_SHA256_NEXT);
    }
    {
      constexpr int base = 8;
      VT_SHA256_EIGHT(i + 8, VT_SHA256_NEXT);
    }
  }
#undef VT_SHA256_NEXT
#undef VT_SHA256_FIRST
#undef VT_SHA256_EIGHT
#undef VT_SHA256_ROUND
  // Adds the block's starting state back in, as each compression ends.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void Sha256Update(Sha256Context& context, const void* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return;
  // The bit count is kept as two 32-bit halves; joining them into 64 bits carries the low half's
  // overflow into the high half.
  const uint64_t bits = (uint64_t{context.BitCountHigh} << 32 | context.BitCountLow) + (uint64_t{count} << 3);
  context.BitCountLow = static_cast<uint32_t>(bits);
  context.BitCountHigh = static_cast<uint32_t>(bits >> 32);
  const auto* data = static_cast<const uint8_t*>(bytes);
  // Example: with Pending 60 and count 70, 4 bytes complete the buffered block, which is
  // compressed; of the 66 left, one block is hashed straight from the input and 2 bytes are
  // buffered.
  if (context.Pending > 0) {
    const size_t take = std::min<size_t>(count, 64 - context.Pending);
    std::memcpy(context.Buffer + context.Pending, data, take);
    context.Pending += static_cast<uint32_t>(take);
    data += take;
    count -= take;
    if (context.Pending < 64) return;
    Sha256CompressBlocks(context.State, context.Buffer, 1);
    context.Pending = 0;
  }
  Sha256CompressBlocks(context.State, data, count / 64);
  data += count / 64 * 64;
  count %= 64;
  std::memcpy(context.Buffer, data, count);
  context.Pending = static_cast<uint32_t>(count);
}

// The instruction path is not entered for zero blocks.
void Sha256CompressBlocks(uint32_t state[8], const uint8_t* blocks, size_t count) {
#ifdef VT_X86_CRYPTO
  if (Processor().sha.load(std::memory_order_relaxed)) {
    if (count > 0) ShaNiBlocks(state, blocks, count);
    return;
  }
#endif
  for (; count > 0; --count, blocks += 64) Sha256Compress(state, blocks);
}

uint32_t SwapBytes32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

// Byte-swapping each word and then storing it low byte first writes it big-endian on any host.
void StoreDigestBigEndian(const uint32_t state[8], uint8_t digest[32]) {
  for (int i = 0; i < 8; ++i) {
    const uint32_t swapped = SwapBytes32(state[i]);
    // The swapped word, stored low byte first, is the word big-endian.
    StoreLE(digest + 4 * i, swapped);
  }
}

// Pads with 0x80, then zeros, then the 64-bit bit count big-endian in bytes 56 to 63. Example:
// Pending 55 fits the 0x80 at byte 55 and the length in the same block, while Pending 56 needs a
// second block. The context is wiped and reinitialised afterwards, ready for a new message.
void Sha256Final(Sha256Context& context, uint8_t digest[32]) {
  uint32_t used = context.Pending;
  context.Buffer[used++] = 0x80;
  if (used > 56) {
    std::memset(context.Buffer + used, 0, 64 - used);
    Sha256CompressBlocks(context.State, context.Buffer, 1);
    used = 0;
  }
  std::memset(context.Buffer + used, 0, 56 - used);
  for (int i = 0; i < 4; ++i) {
    context.Buffer[56 + i] = static_cast<uint8_t>(context.BitCountHigh >> (24 - 8 * i));
    context.Buffer[60 + i] = static_cast<uint8_t>(context.BitCountLow >> (24 - 8 * i));
  }
  Sha256CompressBlocks(context.State, context.Buffer, 1);
  StoreDigestBigEndian(context.State, digest);
  Sha256Init(context);
}

// PadLock hashes in one call when it is usable and count fits in 32 bits. A nonzero return falls
// through to the software path, which starts again from a fresh context.
void Sha256Buffer(Sha256Context& context, const void* bytes, size_t count, uint8_t digest[32]) {
  const PadlockState& padlock = Padlock();
  if (padlock.usable && count <= std::numeric_limits<uint32_t>::max()) {
    Sha256Init(context);
    if (padlock.phe_sha256(bytes, static_cast<uint32_t>(count), digest) == 0) return;
  }
  Sha256Init(context);
  Sha256Update(context, bytes, count);
  Sha256Final(context, digest);
}

// ---------------------------------------------------------------------------------------------
// Payload key and buffer cipher with a password.

TAesKey256 DeriveKeyFromPassword(std::u16string_view password) {
  // Each UTF-16 code unit becomes two bytes, low byte first.
  const size_t n = password.size();
  std::vector<uint8_t> text(2 * n);
  for (size_t i = 0; i < n; ++i) {
    text[2 * i] = static_cast<uint8_t>(password[i] & 0xFF);
    text[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
  }
  TAesKey256 key{};
  Sha256Context context;
  // Under 256 characters, the hash input is a 256-byte block: every byte holds the character
  // count, and its first n bytes come from text. Example: "ab" gives 61 00 followed by 254 bytes
  // of 02. Longer passwords are hashed as all 2n bytes of text.
  if (n < 256) {
    uint8_t buffer[256];
    std::memset(buffer, static_cast<int>(n), sizeof buffer);
    if (n > 0) std::memcpy(buffer, text.data(), n);
    Sha256Buffer(context, buffer, sizeof buffer, key.data());
    WipeSecret(buffer, sizeof buffer);
  } else {
    Sha256Buffer(context, text.data(), n, key.data());
  }
  WipeSecret(text.data(), text.size());
  return key;
}

// The key is derived afresh on every call and wiped once the buffer has been processed.
void AES256CipherBuffer(const void* input, void* output, int32_t count,
                        std::u16string_view password, bool encipher) {
  TAesKey256 key = DeriveKeyFromPassword(password);
  CipherBuffer(key.data(), 256, input, output, count,
               encipher ? TAesDirection::Encipher : TAesDirection::Decipher);
  WipeSecret(key.data(), key.size());
}

// Stores through volatile cannot be dropped by the optimiser, even when the buffer is never read
// again.
void WipeSecret(void* bytes, size_t count) {
  volatile auto* p = static_cast<volatile uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) p[i] = 0;
}

}  // namespace vt
