#pragma once
// Primitives of the payload cipher: AES (FIPS-197, 128/192/256-bit keys), SHA-256 (FIPS 180-2),
// and the buffer cipher that the encrypted socket uses: whole 16-byte blocks in ECB mode, any
// remainder XORed with a fixed keyless mask. No IV, no padding, no integrity check: the server
// speaks exactly this, so it must stay bit-for-bit as it is.
//
// When the optional PadLock library ("LibPadlock") is present and its engines report
// themselves available, AES and SHA-256 run through it; otherwise in software. Both give the
// same bytes. Otherwise the software path uses the processor's AES and SHA instructions where
// it has them (chosen at start-up, again the same bytes), and plain code elsewhere. Nothing in
// this unit raises.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt {

enum class TAesDirection { Encipher, Decipher };

// One key set-up, made fresh for every buffer operation.
struct AesKeyContext {
  // 4 x (rounds + 1) words are used; words 60..63 double as the IV area handed to PadLock.
  // Each word is one column, row 0 in the low byte.
  uint32_t RoundKeys[68] = {};
  uint16_t Rounds = 0;
  void* PadlockHandle = nullptr;
  bool SetUp = false;

  uint8_t* IvArea() { return reinterpret_cast<uint8_t*>(&RoundKeys[60]); }
};

struct Sha256Context {
  uint32_t State[8] = {};
  uint32_t BitCountLow = 0;
  uint32_t BitCountHigh = 0;
  uint8_t Buffer[64] = {};
  uint32_t Pending = 0;  // bytes waiting in Buffer
};

using TAesKey256 = std::array<uint8_t, 32>;

// The keyless mask: tables Td0..Td3 then Te0..Te3, 256 entries of 4 bytes each. Mask byte k is
// byte (k mod 1024) of table (k div 1024); it starts 51 F4 A7 50.
inline constexpr size_t kTailMaskSize = 8192;
extern const std::array<uint8_t, kTailMaskSize> TailMask;

// PadLock library interface: the ten entry points the probe resolves by name.
extern "C" {
using TPadlockAvailable = int (*)();  // non-zero when the engine is present
using TPadlockHash = int (*)(const void* data, uint32_t size, uint8_t* digest);  // 0 = done
using TPadlockAesBegin = void* (*)();  // a context handle, or null
using TPadlockAesSetKey = int (*)(void* handle, const uint8_t* key, int key_code);  // 0 = ok
using TPadlockAesSetModeIv = int (*)(void* handle, int mode, uint8_t* iv);  // 0 = ok
using TPadlockAesCrypt = int (*)(void* handle, const uint8_t* input, uint8_t* output,
                                 uint32_t size);
using TPadlockAesClose = int (*)(void* handle);
}
inline constexpr const char* kPadlockLibraryName = "LibPadlock";
inline constexpr int kPadlockKey128 = 0, kPadlockKey192 = 1, kPadlockKey256 = 2;
inline constexpr int kPadlockModeEcb = 0;

// Start-up probe and shutdown (the unit runs them itself; tests run them again to switch the
// offload on or off). LoadPadlockLibrary frees any earlier library first. The library comes
// from os::Current()'s Libraries facet.
void LoadPadlockLibrary();
void FreePadlockLibrary();
bool PadLockUsable();

// The processor's AES and SHA-256 instructions: what it offers and what the software path uses.
// Tests switch them off to hold the plain code to the same vectors; asking for instructions the
// processor lacks leaves them off.
struct TProcessorCrypto {
  bool Aes = false;
  bool Sha = false;
};
TProcessorCrypto ProcessorCryptoAvailable();
TProcessorCrypto ProcessorCryptoInUse();
void UseProcessorCrypto(TProcessorCrypto wanted);

// AES.
bool SetupKey(AesKeyContext& context, const uint8_t* key, int bits, TAesDirection direction);
bool ExpandEncryptionKey(AesKeyContext& context, const uint8_t* key, int bits);
bool ExpandDecryptionKey(AesKeyContext& context, const uint8_t* key, int bits);
bool PadlockSetKey(AesKeyContext& context, const uint8_t* key, int bits);
void EncryptBlock(const AesKeyContext& context, const uint8_t* input, uint8_t* output);
void DecryptBlock(const AesKeyContext& context, const uint8_t* input, uint8_t* output);
struct TBlockPositions {
  const uint8_t* Input;
  uint8_t* Output;
};
TBlockPositions ProcessBlocksECB(const AesKeyContext& context, const uint8_t* input,
                                 uint8_t* output, TAesDirection direction, size_t blocks);
void ClosePadlockContext(AesKeyContext& context);

// The buffer cipher. Whole blocks go through AES-ECB, the count mod 16 tail bytes are XORed
// with TailMask at their own offsets (mod 8192); a count below 16 is only masked. Key size 0
// copies. A missing input or output, or a count of 0 or less, changes nothing. Input and output
// may be the same bytes. A key size other than 0, 128, 192 or 256 (or a missing key) is refused
// and the output is left untouched: the result is false then, true otherwise.
bool CipherBuffer(const uint8_t* key, int key_bits, const void* input, void* output,
                  int32_t count, TAesDirection direction);

// XORs bytes[0..count) with TailMask from position start, wrapping at the table's end.
void MaskTail(uint8_t* bytes, uint32_t start, int32_t count);
void XorWords(uint8_t* bytes, const uint8_t* mask, size_t words);

// SHA-256.
void Sha256Init(Sha256Context& context);
void Sha256Update(Sha256Context& context, const void* bytes, size_t count);
void Sha256Final(Sha256Context& context, uint8_t digest[32]);
// Starts the message schedule: the block's 16 words, big-endian; Sha256Compress expands the
// rest in place.
void Sha256Schedule(const uint8_t block[64], uint32_t window[16]);
void Sha256Compress(uint32_t state[8], const uint8_t block[64]);  // plain code
// Consecutive blocks, with the processor's instructions when in use.
void Sha256CompressBlocks(uint32_t state[8], const uint8_t* blocks, size_t count);
uint32_t SwapBytes32(uint32_t value);
void StoreDigestBigEndian(const uint32_t state[8], uint8_t digest[32]);
// One-call hash; PadLock when usable and it succeeds, else software.
void Sha256Buffer(Sha256Context& context, const void* bytes, size_t count, uint8_t digest[32]);

// The payload key: SHA-256 over the password's UTF-16LE bytes as the payload cipher lays them
// out (a password of n < 256 characters contributes only its first n bytes).
TAesKey256 DeriveKeyFromPassword(std::u16string_view password);
// Derives the key from the password and runs CipherBuffer with a 256-bit key.
void AES256CipherBuffer(const void* input, void* output, int32_t count,
                        std::u16string_view password, bool encipher);

// Overwrites memory in a way the optimiser keeps (keys, passwords).
void WipeSecret(void* bytes, size_t count);

}  // namespace vt
