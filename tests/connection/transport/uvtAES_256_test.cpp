#include "connection/transport/uvtAES_256.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rtl/Utf.h"
#include "tests/support/CryptoReference.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const uint8_t* bytes, size_t count) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

Bytes Random(std::mt19937& rng, size_t count) {
  Bytes out(count);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// The reference AES in ECB mode over whole blocks and SHA-256 (OpenSSL; Windows: CryptoAPI).
Bytes ReferenceEcb(const Bytes& key, const uint8_t* input, size_t count, bool encrypt) {
  return testsupport::ReferenceAesEcb(key, input, count, encrypt);
}

Bytes ReferenceSha256Of(const uint8_t* data, size_t count) { return testsupport::ReferenceSha256(data, count); }

std::string Sha256Hex(const void* data, size_t count) {
  vt::Sha256Context context;
  uint8_t digest[32];
  vt::Sha256Buffer(context, data, count, digest);
  return ToHex(digest, 32);
}

// What CipherBuffer must give: the reference over the whole blocks, the tail XORed with the mask
// at its own offsets.
Bytes Expected(const Bytes& key, const Bytes& input, bool encrypt) {
  const size_t whole = input.size() / 16 * 16;
  Bytes out = ReferenceEcb(key, input.data(), whole, encrypt);
  for (size_t i = whole; i < input.size(); ++i) out.push_back(input[i] ^ vt::TailMask[i % vt::kTailMaskSize]);
  if (whole == 0) {
    out.clear();
    for (size_t i = 0; i < input.size(); ++i) out.push_back(input[i] ^ vt::TailMask[i]);
  }
  return out;
}

Bytes Cipher(const Bytes& key, const Bytes& input, vt::TAesDirection direction) {
  Bytes out(input.size(), 0xCC);
  EXPECT_TRUE(vt::CipherBuffer(key.data(), static_cast<int>(key.size() * 8), input.data(), out.data(),
                               static_cast<int32_t>(input.size()), direction));
  return out;
}

// ---------------------------------------------------------------------------------------------

TEST(AesTables, TailMaskIsTheDecipherThenEncipherTablesByteForByte) {
  // Independent derivation: GF(2^8) products, S-box by brute-force inverse and affine map.
  auto mul = [](int a, int b) {
    int p = 0;
    for (int i = 0; i < 8; ++i) {
      if (b & (1 << i)) p ^= a << i;
    }
    for (int bit = 14; bit >= 8; --bit)
      if (p & (1 << bit)) p ^= 0x11B << (bit - 8);
    return p;
  };
  int S[256], Si[256];
  for (int x = 0; x < 256; ++x) {
    int inv = 0;
    for (int y = 1; y < 256 && x != 0; ++y)
      if (mul(x, y) == 1) inv = y;
    int s = 0x63;
    for (int i = 0; i < 8; ++i) {
      const int bit = ((inv >> i) ^ (inv >> ((i + 4) % 8)) ^ (inv >> ((i + 5) % 8)) ^ (inv >> ((i + 6) % 8)) ^
                       (inv >> ((i + 7) % 8))) & 1;
      s ^= bit << i;
    }
    S[x] = s;
    Si[s] = x;
  }
  ASSERT_EQ(S[0], 0x63);
  ASSERT_EQ(S[0x53], 0xED);
  const int td[4][4] = {{14, 9, 13, 11}, {11, 14, 9, 13}, {13, 11, 14, 9}, {9, 13, 11, 14}};
  const int te[4][4] = {{2, 1, 1, 3}, {3, 2, 1, 1}, {1, 3, 2, 1}, {1, 1, 3, 2}};
  for (int table = 0; table < 8; ++table)
    for (int x = 0; x < 256; ++x)
      for (int b = 0; b < 4; ++b) {
        const int want = table < 4 ? mul(td[table][b], Si[x]) : mul(te[table - 4][b], S[x]);
        ASSERT_EQ(vt::TailMask[table * 1024 + x * 4 + b], want) << "table " << table << " entry " << x << " byte " << b;
      }
  EXPECT_EQ(ToHex(vt::TailMask.data(), 4), "51f4a750");         // Td0[0]
  EXPECT_EQ(ToHex(vt::TailMask.data() + 4096, 4), "c66363a5");  // Te0[0]
}

struct FipsVector {
  int bits;
  const char* key;
  const char* cipher;
};

// The vectors hold for the plain code and for the processor's AES and SHA instructions alike.
enum class Path { Plain, Processor };

void PrintTo(Path path, std::ostream* out) { *out << (path == Path::Plain ? "plain" : "processor"); }

class CipherPath : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    saved_ = vt::ProcessorCryptoInUse();
    const vt::TProcessorCrypto available = vt::ProcessorCryptoAvailable();
    if (GetParam() == Path::Plain) {
      vt::UseProcessorCrypto({});
      return;
    }
    if (!available.Aes && !available.Sha) GTEST_SKIP() << "this processor has neither AES nor SHA instructions";
    vt::UseProcessorCrypto(available);
    EXPECT_EQ(vt::ProcessorCryptoInUse().Aes, available.Aes);
    EXPECT_EQ(vt::ProcessorCryptoInUse().Sha, available.Sha);
  }
  void TearDown() override { vt::UseProcessorCrypto(saved_); }

 private:
  vt::TProcessorCrypto saved_;
};

std::string PathName(const ::testing::TestParamInfo<Path>& info) {
  return info.param == Path::Plain ? "Plain" : "Processor";
}

using AesPath = CipherPath;
using Sha256Path = CipherPath;
INSTANTIATE_TEST_SUITE_P(Cipher, AesPath, ::testing::Values(Path::Plain, Path::Processor), PathName);
INSTANTIATE_TEST_SUITE_P(Cipher, Sha256Path, ::testing::Values(Path::Plain, Path::Processor), PathName);

TEST(ProcessorCrypto, AskingIsLimitedToWhatTheProcessorHas) {
  const vt::TProcessorCrypto saved = vt::ProcessorCryptoInUse();
  const vt::TProcessorCrypto available = vt::ProcessorCryptoAvailable();
  vt::UseProcessorCrypto({true, true});
  EXPECT_EQ(vt::ProcessorCryptoInUse().Aes, available.Aes);
  EXPECT_EQ(vt::ProcessorCryptoInUse().Sha, available.Sha);
  vt::UseProcessorCrypto({});
  EXPECT_FALSE(vt::ProcessorCryptoInUse().Aes);
  EXPECT_FALSE(vt::ProcessorCryptoInUse().Sha);
  vt::UseProcessorCrypto(saved);
}

TEST_P(AesPath, Fips197AppendixCVectorsBothWays) {
  const FipsVector vectors[] = {
      {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.bits);
    const Bytes key = FromHex(v.key);
    uint8_t out[16];
    vt::AesKeyContext enc;
    ASSERT_TRUE(vt::SetupKey(enc, key.data(), v.bits, vt::TAesDirection::Encipher));
    EXPECT_EQ(enc.Rounds, v.bits / 32 + 6);
    EXPECT_TRUE(enc.SetUp);
    vt::EncryptBlock(enc, plain.data(), out);
    EXPECT_EQ(ToHex(out, 16), v.cipher);
    vt::AesKeyContext dec;
    ASSERT_TRUE(vt::SetupKey(dec, key.data(), v.bits, vt::TAesDirection::Decipher));
    const Bytes cipher = FromHex(v.cipher);
    vt::DecryptBlock(dec, cipher.data(), out);
    EXPECT_EQ(ToHex(out, 16), "00112233445566778899aabbccddeeff");
  }
}

TEST(Aes, KeySchedulePutsRowZeroInTheLowByte) {
  // FIPS-197 Appendix A.1: w[4] = a0fafe17, w[43] = b6630ca6 (bytes in row order).
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  vt::AesKeyContext context;
  ASSERT_TRUE(vt::ExpandEncryptionKey(context, key.data(), 128));
  EXPECT_EQ(context.RoundKeys[0], 0x16157e2bu);
  EXPECT_EQ(context.RoundKeys[4], 0x17fefaa0u);
  EXPECT_EQ(context.RoundKeys[43], 0xa60c63b6u);
}

TEST(Aes, RefusedKeySizeClearsTheSetUpFlag) {
  const Bytes key(32, 1);
  for (int bits : {0, 64, 100, 127, 512}) {
    vt::AesKeyContext context;
    EXPECT_FALSE(vt::SetupKey(context, key.data(), bits, vt::TAesDirection::Encipher)) << bits;
    EXPECT_FALSE(context.SetUp);
    EXPECT_FALSE(vt::SetupKey(context, key.data(), bits, vt::TAesDirection::Decipher)) << bits;
    EXPECT_FALSE(context.SetUp);
  }
}

TEST_P(AesPath, RandomKeysAndBuffersMatchTheReference) {
  std::mt19937 rng(20261212);
  for (int bits : {128, 192, 256}) {
    for (int round = 0; round < 20; ++round) {
      const Bytes key = Random(rng, static_cast<size_t>(bits / 8));
      const size_t count = rng() % 2000;
      const Bytes plain = Random(rng, count);
      SCOPED_TRACE("bits " + std::to_string(bits) + " count " + std::to_string(count));
      const Bytes cipher = Cipher(key, plain, vt::TAesDirection::Encipher);
      ASSERT_EQ(cipher, Expected(key, plain, true));
      ASSERT_EQ(Cipher(key, cipher, vt::TAesDirection::Decipher), plain);
      // Deciphering arbitrary bytes is the reference decryption too.
      ASSERT_EQ(Cipher(key, plain, vt::TAesDirection::Decipher), Expected(key, plain, false));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Buffer cipher edge cases.

TEST(CipherBuffer, ShortCountsAreOnlyMaskedWhateverTheKey) {
  std::mt19937 rng(1);
  for (int count = 1; count <= 15; ++count) {
    const Bytes plain = Random(rng, static_cast<size_t>(count));
    Bytes want(plain);
    for (int i = 0; i < count; ++i) want[i] ^= vt::TailMask[i];
    for (const Bytes& key : {Bytes(32, 0), Random(rng, 32)}) {
      EXPECT_EQ(Cipher(key, plain, vt::TAesDirection::Encipher), want) << count;
      EXPECT_EQ(Cipher(key, plain, vt::TAesDirection::Decipher), want) << count;
    }
  }
}

TEST_P(AesPath, BlockAndTailBoundaries) {
  std::mt19937 rng(2);
  const Bytes key = Random(rng, 32);
  // 16: one block, no mask. 17: one more byte with mask byte 16. 8200: 512 blocks and 8 bytes
  // with mask bytes 0..7, since position 8192 wraps.
  for (size_t count : {size_t{16}, size_t{17}, size_t{31}, size_t{32}, size_t{8192}, size_t{8200}, size_t{8207}, size_t{16400}}) {
    SCOPED_TRACE(count);
    const Bytes plain = Random(rng, count);
    const Bytes cipher = Cipher(key, plain, vt::TAesDirection::Encipher);
    const size_t whole = count / 16 * 16;
    EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + static_cast<long>(whole)), ReferenceEcb(key, plain.data(), whole, true));
    for (size_t i = whole; i < count; ++i) EXPECT_EQ(cipher[i], plain[i] ^ vt::TailMask[i % 8192]) << i;
  }
  const Bytes plain = Random(rng, 8200);
  const Bytes cipher = Cipher(key, plain, vt::TAesDirection::Encipher);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(cipher[8192 + i], plain[8192 + i] ^ vt::TailMask[i]);
  const Bytes seventeen(plain.begin(), plain.begin() + 17);
  EXPECT_EQ(Cipher(key, seventeen, vt::TAesDirection::Encipher)[16], plain[16] ^ vt::TailMask[16]);
}

TEST(CipherBuffer, ZeroAndNegativeCountsChangeNothing) {
  const Bytes key(32, 7);
  const Bytes input(64, 0x11);
  for (int32_t count : {0, -1, -7, -15, -16, -17, -100, INT32_MIN}) {
    Bytes output(64, 0xCC);
    EXPECT_TRUE(vt::CipherBuffer(key.data(), 256, input.data(), output.data(), count, vt::TAesDirection::Encipher));
    EXPECT_EQ(output, Bytes(64, 0xCC)) << count;
    Bytes in_place(input);
    vt::CipherBuffer(key.data(), 256, in_place.data(), in_place.data(), count, vt::TAesDirection::Decipher);
    EXPECT_EQ(in_place, input) << count;
  }
}

TEST(CipherBuffer, KeySizeZeroCopies) {
  std::mt19937 rng(3);
  for (size_t count : {size_t{1}, size_t{15}, size_t{16}, size_t{37}, size_t{8200}}) {
    const Bytes plain = Random(rng, count);
    Bytes output(count, 0);
    EXPECT_TRUE(vt::CipherBuffer(nullptr, 0, plain.data(), output.data(), static_cast<int32_t>(count), vt::TAesDirection::Encipher));
    EXPECT_EQ(output, plain);
    Bytes in_place(plain);
    vt::CipherBuffer(nullptr, 0, in_place.data(), in_place.data(), static_cast<int32_t>(count), vt::TAesDirection::Decipher);
    EXPECT_EQ(in_place, plain);
  }
}

TEST(CipherBuffer, MissingBuffersAndRefusedKeysLeaveEverythingAlone) {
  const Bytes key(32, 9);
  Bytes buffer(40, 0x5A);
  EXPECT_TRUE(vt::CipherBuffer(key.data(), 256, nullptr, buffer.data(), 40, vt::TAesDirection::Encipher));
  EXPECT_EQ(buffer, Bytes(40, 0x5A));
  EXPECT_TRUE(vt::CipherBuffer(key.data(), 256, buffer.data(), nullptr, 40, vt::TAesDirection::Encipher));
  EXPECT_EQ(buffer, Bytes(40, 0x5A));
  // Unsupported key sizes, or no key, are refused for every count, masked or not.
  for (int bits : {64, 100, 255, 257, -256}) {
    for (int32_t count : {5, 16, 40}) {
      EXPECT_FALSE(vt::CipherBuffer(key.data(), bits, buffer.data(), buffer.data(), count, vt::TAesDirection::Encipher));
      EXPECT_EQ(buffer, Bytes(40, 0x5A));
    }
  }
  EXPECT_FALSE(vt::CipherBuffer(nullptr, 256, buffer.data(), buffer.data(), 40, vt::TAesDirection::Encipher));
  EXPECT_EQ(buffer, Bytes(40, 0x5A));
}

TEST(CipherBuffer, EqualBlocksGiveEqualCiphertext) {
  std::mt19937 rng(4);
  const Bytes key = Random(rng, 32);
  const Bytes block = Random(rng, 16);
  Bytes plain;
  for (int i = 0; i < 4; ++i) plain.insert(plain.end(), block.begin(), block.end());
  plain[20] ^= 1;  // the second block differs
  const Bytes cipher = Cipher(key, plain, vt::TAesDirection::Encipher);
  EXPECT_TRUE(std::equal(cipher.begin(), cipher.begin() + 16, cipher.begin() + 32));
  EXPECT_TRUE(std::equal(cipher.begin(), cipher.begin() + 16, cipher.begin() + 48));
  EXPECT_FALSE(std::equal(cipher.begin(), cipher.begin() + 16, cipher.begin() + 16));
}

TEST_P(AesPath, InPlaceRoundTripsForEveryCount) {
  std::mt19937 rng(5);
  const Bytes key = Random(rng, 32);
  for (int32_t count = 0; count <= 300; ++count) {
    const Bytes plain = Random(rng, static_cast<size_t>(count));
    Bytes buffer(plain);
    vt::CipherBuffer(key.data(), 256, buffer.data(), buffer.data(), count, vt::TAesDirection::Encipher);
    if (count > 0) {
      ASSERT_NE(buffer, plain) << count;
      ASSERT_EQ(buffer, Cipher(key, plain, vt::TAesDirection::Encipher)) << count;
    }
    vt::CipherBuffer(key.data(), 256, buffer.data(), buffer.data(), count, vt::TAesDirection::Decipher);
    ASSERT_EQ(buffer, plain) << count;
  }
}

TEST(MaskTail, WrapsAtTheEndOfTheTableAndMatchesTheByteRule) {
  std::mt19937 rng(6);
  const std::pair<uint32_t, int32_t> cases[] = {{0, 1}, {0, 8}, {3, 13}, {8185, 7}, {8190, 20}, {8191, 8193}, {100, 20000}, {16384 + 5, 9}};
  for (auto [start, count] : cases) {
    const Bytes plain = Random(rng, static_cast<size_t>(count));
    Bytes masked(plain);
    vt::MaskTail(masked.data(), start, count);
    for (int32_t i = 0; i < count; ++i)
      ASSERT_EQ(masked[i], plain[i] ^ vt::TailMask[(start + static_cast<uint32_t>(i)) % 8192]) << start << "+" << i;
  }
  Bytes untouched(4, 1);
  vt::MaskTail(untouched.data(), 0, 0);
  vt::MaskTail(untouched.data(), 0, -3);
  EXPECT_EQ(untouched, Bytes(4, 1));
}

// ---------------------------------------------------------------------------------------------
// SHA-256.

TEST_P(Sha256Path, Fips180MessagesAndTheEmptyOne) {
  EXPECT_EQ(Sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the last block.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  ASSERT_EQ(two_blocks.size(), 56u);
  EXPECT_EQ(Sha256Hex(two_blocks.data(), two_blocks.size()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::string million(1000000, 'a');
  EXPECT_EQ(Sha256Hex(million.data(), million.size()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(Sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_P(Sha256Path, EveryLengthAndEverySplitMatchesTheReference) {
  std::mt19937 rng(7);
  const Bytes data = Random(rng, 300);
  for (size_t length = 0; length <= 200; ++length) {
    const Bytes want = ReferenceSha256Of(data.data(), length);
    uint8_t digest[32];
    vt::Sha256Context context;
    vt::Sha256Buffer(context, data.data(), length, digest);
    ASSERT_EQ(Bytes(digest, digest + 32), want) << length;
    // Fed in two pieces, the pending buffer must carry over.
    const size_t split = length == 0 ? 0 : rng() % length;
    vt::Sha256Init(context);
    vt::Sha256Update(context, data.data(), split);
    vt::Sha256Update(context, data.data() + split, length - split);
    vt::Sha256Final(context, digest);
    ASSERT_EQ(Bytes(digest, digest + 32), want) << length << " split " << split;
    // Final initialises again: the context hashes the next message from scratch.
    vt::Sha256Update(context, data.data(), length);
    vt::Sha256Final(context, digest);
    ASSERT_EQ(Bytes(digest, digest + 32), want) << length;
  }
}

TEST(Sha256, ByteHelpers) {
  EXPECT_EQ(vt::SwapBytes32(0x11223344u), 0x44332211u);
  const uint32_t state[8] = {0x01020304, 0, 0, 0, 0, 0, 0, 0xA0B0C0D0};
  uint8_t digest[32];
  vt::StoreDigestBigEndian(state, digest);
  EXPECT_EQ(ToHex(digest, 4), "01020304");
  EXPECT_EQ(ToHex(digest + 28, 4), "a0b0c0d0");
}

// ---------------------------------------------------------------------------------------------
// Key derivation.

Bytes Utf16Le(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

Bytes KeyOf(const std::u16string& password) {
  const vt::TAesKey256 key = vt::DeriveKeyFromPassword(password);
  return Bytes(key.begin(), key.end());
}

TEST(DeriveKeyFromPassword, ShortPasswordsHashTheirFirstNBytesPaddedWithN) {
  const std::u16string password = rtl::Utf8ToUtf16("Açaí-€uro 0123456789abcdefghijkl");
  ASSERT_EQ(password.size(), 32u);
  Bytes buffer(256, 32);
  const Bytes le = Utf16Le(password);
  std::copy(le.begin(), le.begin() + 32, buffer.begin());  // 32 bytes: the first 16 characters
  EXPECT_EQ(KeyOf(password), ReferenceSha256Of(buffer.data(), buffer.size()));

  // Only the first 16 characters count for a 32-character password.
  std::u16string same_start = password;
  same_start[31] = u'Z';
  same_start[16] = u'\u4E2D';
  EXPECT_EQ(KeyOf(same_start), KeyOf(password));
  std::u16string differs = password;
  differs[15] = u'!';
  EXPECT_NE(KeyOf(differs), KeyOf(password));
  // The high byte of a character counts: '€' is AC 20.
  std::u16string high = password;
  high[5] = u'\u21AC';
  EXPECT_NE(KeyOf(high), KeyOf(password));
}

TEST(DeriveKeyFromPassword, LengthBoundaries) {
  // Empty: 256 bytes of value 0.
  const Bytes zeros(256, 0);
  EXPECT_EQ(KeyOf(u""), ReferenceSha256Of(zeros.data(), zeros.size()));
  // 255 characters: 255 bytes of the text, then one byte 0xFF.
  std::u16string long_text;
  for (int i = 0; i < 300; ++i) long_text += static_cast<char16_t>(0x100 + i);
  const std::u16string p255 = long_text.substr(0, 255);
  Bytes buffer(256, 255);
  const Bytes le = Utf16Le(p255);
  std::copy(le.begin(), le.begin() + 255, buffer.begin());
  EXPECT_EQ(KeyOf(p255), ReferenceSha256Of(buffer.data(), buffer.size()));
  // 256 and more: the first n bytes of the text, no padding.
  for (size_t n : {size_t{256}, size_t{300}}) {
    const std::u16string p = long_text.substr(0, n);
    const Bytes bytes = Utf16Le(p);
    EXPECT_EQ(KeyOf(p), ReferenceSha256Of(bytes.data(), n)) << n;
  }
}

TEST(AES256CipherBuffer, IsCipherBufferUnderTheDerivedKey) {
  std::mt19937 rng(8);
  const std::u16string password = u"0123456789ABCDEFGHIJKLMNOPQRSTUV";
  const Bytes key = KeyOf(password);
  for (int32_t count : {5, 16, 17, 100, 8200}) {
    const Bytes plain = Random(rng, static_cast<size_t>(count));
    Bytes buffer(plain);
    vt::AES256CipherBuffer(buffer.data(), buffer.data(), count, password, true);
    EXPECT_EQ(buffer, Expected(key, plain, true)) << count;
    vt::AES256CipherBuffer(buffer.data(), buffer.data(), count, password, false);
    EXPECT_EQ(buffer, plain) << count;
  }
}

}  // namespace
