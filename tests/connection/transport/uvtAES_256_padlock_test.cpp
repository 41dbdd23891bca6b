// The offload path: a real shared library built by the tests (tests/padlock) exporting the ten
// PadLock entry points, computing with OpenSSL, and able to refuse each step.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "connection/transport/uvtAES_256.h"
#include "os/dynlib.h"
#include "os/fake/FakeLibraries.h"
#include "os/os.h"
#include "os/posix/posix.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What tests/padlock/LibPadlock.cpp can be told to refuse.
constexpr int kRefusePhe = 1;
constexpr int kRefuseAce = 2;
constexpr int kRefuseBegin = 4;
constexpr int kRefuseSetKey = 8;
constexpr int kRefuseModeIv = 16;
constexpr int kFailSha256 = 32;

struct Counters {
  int aes_calls;
  int aes_bytes;
  int sha_calls;
  int open_contexts;
  int begin_calls;
};

// Finds "LibPadlock" where the build put it; everything else as the platform does.
class BuiltLibraries : public os::Libraries {
 public:
  std::unique_ptr<os::Library> Load(const std::string& name) override {
    requests.push_back(name);
    return os::posix::Libraries()->Load(name == vt::kPadlockLibraryName ? VT_PADLOCK_LIBRARY : name);
  }
  std::vector<std::string> requests;
};

class PadlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control_ = os::posix::Libraries()->Load(VT_PADLOCK_LIBRARY);
    ASSERT_NE(control_, nullptr) << VT_PADLOCK_LIBRARY;
    configure_ = reinterpret_cast<void (*)(int)>(control_->Symbol("padlock_test_configure"));
    counters_ = reinterpret_cast<void (*)(Counters*)>(control_->Symbol("padlock_test_counters"));
    ASSERT_NE(configure_, nullptr);
    ASSERT_NE(counters_, nullptr);
    services_.libraries = &libraries_;
  }

  void TearDown() override {
    // Back to what start-up found (no library on the default path).
    vt::FreePadlockLibrary();
    vt::LoadPadlockLibrary();
  }

  void Probe(int refuse) {
    configure_(refuse);
    os::ScopedOs scope(services_);
    vt::LoadPadlockLibrary();
  }

  void Software() { vt::FreePadlockLibrary(); }

  Counters Count() {
    Counters c{};
    counters_(&c);
    return c;
  }

  void Reset() { configure_(refusals_); }
  void Refuse(int refuse) {
    refusals_ = refuse;
    configure_(refuse);
  }

  BuiltLibraries libraries_;
  os::Os services_;
  std::unique_ptr<os::Library> control_;
  void (*configure_)(int) = nullptr;
  void (*counters_)(Counters*) = nullptr;
  int refusals_ = 0;
};

// Every operation of the unit that PadLock may take over, with fixed inputs.
std::vector<Bytes> Battery() {
  std::vector<Bytes> results;
  std::mt19937 rng(99);
  auto random = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  for (int bits : {128, 192, 256}) {
    const Bytes key = random(static_cast<size_t>(bits / 8));
    const Bytes block = random(16);
    uint8_t out[16];
    vt::AesKeyContext enc;
    vt::SetupKey(enc, key.data(), bits, vt::TAesDirection::Encipher);
    vt::EncryptBlock(enc, block.data(), out);
    vt::ClosePadlockContext(enc);
    results.emplace_back(out, out + 16);
    vt::AesKeyContext dec;
    vt::SetupKey(dec, key.data(), bits, vt::TAesDirection::Decipher);
    vt::DecryptBlock(dec, block.data(), out);
    vt::ClosePadlockContext(dec);
    results.emplace_back(out, out + 16);
    for (int32_t count : {5, 16, 17, 100, 8200, 70001}) {
      const Bytes plain = random(static_cast<size_t>(count));
      for (auto direction : {vt::TAesDirection::Encipher, vt::TAesDirection::Decipher}) {
        Bytes buffer(plain);
        vt::CipherBuffer(key.data(), bits, buffer.data(), buffer.data(), count, direction);
        results.push_back(buffer);
      }
    }
  }
  for (size_t length : {size_t{0}, size_t{3}, size_t{55}, size_t{56}, size_t{64}, size_t{1000}}) {
    const Bytes message = random(length);
    uint8_t digest[32];
    vt::Sha256Context context;
    vt::Sha256Buffer(context, message.data(), message.size(), digest);
    results.emplace_back(digest, digest + 32);
  }
  const vt::TAesKey256 key = vt::DeriveKeyFromPassword(u"0123456789ABCDEFGHIJKLMNOPQRSTUV");
  results.emplace_back(key.begin(), key.end());
  Bytes payload = random(333);
  vt::AES256CipherBuffer(payload.data(), payload.data(), 333, u"0123456789ABCDEFGHIJKLMNOPQRSTUV", true);
  results.push_back(payload);
  return results;
}

TEST_F(PadlockTest, LoadsByNameAndGivesTheSameBytesAsSoftware) {
  Software();
  ASSERT_FALSE(vt::PadLockUsable());
  const std::vector<Bytes> software = Battery();

  Probe(0);
  ASSERT_TRUE(vt::PadLockUsable());
  EXPECT_EQ(libraries_.requests, std::vector<std::string>{"LibPadlock"});
  Reset();
  const std::vector<Bytes> offloaded = Battery();
  const Counters c = Count();
  EXPECT_GT(c.aes_calls, 0);
  EXPECT_GT(c.sha_calls, 0);
  EXPECT_EQ(c.open_contexts, 0) << "every PadLock context is closed";
  ASSERT_EQ(offloaded.size(), software.size());
  for (size_t i = 0; i < software.size(); ++i) EXPECT_EQ(offloaded[i], software[i]) << "result " << i;
}

TEST_F(PadlockTest, Fips197VectorThroughTheEngine) {
  Probe(0);
  ASSERT_TRUE(vt::PadLockUsable());
  Bytes key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const uint8_t cipher[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
  vt::AesKeyContext context;
  ASSERT_TRUE(vt::SetupKey(context, key.data(), 256, vt::TAesDirection::Encipher));
  ASSERT_NE(context.PadlockHandle, nullptr);
  uint8_t out[16];
  vt::EncryptBlock(context, plain, out);
  EXPECT_EQ(0, std::memcmp(out, cipher, 16));
  vt::ClosePadlockContext(context);
  EXPECT_EQ(context.PadlockHandle, nullptr);
  EXPECT_EQ(Count().open_contexts, 0);
}

TEST_F(PadlockTest, AllWholeBlocksGoToTheEngineInOneCall) {
  Probe(0);
  ASSERT_TRUE(vt::PadLockUsable());
  const Bytes key(32, 3);
  Bytes buffer(8200, 0x42);
  Reset();
  vt::CipherBuffer(key.data(), 256, buffer.data(), buffer.data(), 8200, vt::TAesDirection::Encipher);
  EXPECT_EQ(Count().aes_calls, 1);
  EXPECT_EQ(Count().aes_bytes, 8192);
  Reset();
  vt::CipherBuffer(key.data(), 256, buffer.data(), buffer.data(), 15, vt::TAesDirection::Encipher);
  EXPECT_EQ(Count().aes_calls, 0) << "a short buffer is only masked";
}

TEST_F(PadlockTest, UnavailableEnginesMeanSoftware) {
  for (int refuse : {kRefusePhe, kRefuseAce, kRefusePhe | kRefuseAce}) {
    Probe(refuse);
    EXPECT_FALSE(vt::PadLockUsable()) << refuse;
  }
}

TEST_F(PadlockTest, RefusedKeySetUpFallsBackToSoftwareForThatCall) {
  Software();
  const std::vector<Bytes> software = Battery();
  for (int refuse : {kRefuseBegin, kRefuseSetKey, kRefuseModeIv}) {
    SCOPED_TRACE(refuse);
    Refuse(refuse);
    Probe(refuse);
    ASSERT_TRUE(vt::PadLockUsable());
    Reset();
    EXPECT_EQ(Battery(), software);
    EXPECT_EQ(Count().aes_calls, 0);
    EXPECT_EQ(Count().open_contexts, 0) << "a refused context is closed again";
    // One attempt per key set-up, in either direction.
    const uint8_t key[32] = {};
    for (auto direction : {vt::TAesDirection::Encipher, vt::TAesDirection::Decipher}) {
      Reset();
      vt::AesKeyContext context;
      ASSERT_TRUE(vt::SetupKey(context, key, 256, direction));
      EXPECT_EQ(context.PadlockHandle, nullptr);
      EXPECT_TRUE(context.SetUp);
      EXPECT_EQ(Count().begin_calls, 1);
    }
  }
}

TEST_F(PadlockTest, FailedHashFallsBackToSoftware) {
  Software();
  const std::vector<Bytes> software = Battery();
  Refuse(kFailSha256);
  Probe(kFailSha256);
  ASSERT_TRUE(vt::PadLockUsable());
  Reset();
  EXPECT_EQ(Battery(), software);
  EXPECT_GT(Count().sha_calls, 0);
  EXPECT_GT(Count().aes_calls, 0);
}

// The probe's own rules, with an in-memory library.
struct ProbeLog {
  static inline std::vector<std::string> calls;
  static inline int phe = 1;
  static inline int ace = 1;
  static int Phe() {
    calls.push_back("phe");
    return phe;
  }
  static int Ace() {
    calls.push_back("ace");
    return ace;
  }
  static int Hash(const void*, uint32_t, uint8_t*) { return 1; }
  static void* Begin() { return nullptr; }
  static int SetKey(void*, const uint8_t*, int) { return 1; }
  static int ModeIv(void*, int, uint8_t*) { return 1; }
  static int Crypt(void*, const uint8_t*, uint8_t*, uint32_t) { return 1; }
  static int Close(void*) { return 0; }
};

os::fake::FakeLibraries::Exports AllTen() {
  return {
      {"padlock_phe_available", reinterpret_cast<void*>(&ProbeLog::Phe)},
      {"padlock_phe_sha1", reinterpret_cast<void*>(&ProbeLog::Hash)},
      {"padlock_phe_sha256", reinterpret_cast<void*>(&ProbeLog::Hash)},
      {"padlock_ace_available", reinterpret_cast<void*>(&ProbeLog::Ace)},
      {"padlock_aes_begin", reinterpret_cast<void*>(&ProbeLog::Begin)},
      {"padlock_aes_setkey", reinterpret_cast<void*>(&ProbeLog::SetKey)},
      {"padlock_aes_setmodeiv", reinterpret_cast<void*>(&ProbeLog::ModeIv)},
      {"padlock_aes_encrypt", reinterpret_cast<void*>(&ProbeLog::Crypt)},
      {"padlock_aes_decrypt", reinterpret_cast<void*>(&ProbeLog::Crypt)},
      {"padlock_aes_close", reinterpret_cast<void*>(&ProbeLog::Close)},
  };
}

class PadlockProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProbeLog::calls.clear();
    ProbeLog::phe = ProbeLog::ace = 1;
    services_.libraries = &libraries_;
  }
  void TearDown() override {
    vt::FreePadlockLibrary();
    vt::LoadPadlockLibrary();
  }
  void Probe() {
    os::ScopedOs scope(services_);
    vt::LoadPadlockLibrary();
  }
  os::fake::FakeLibraries libraries_;
  os::Os services_;
};

TEST_F(PadlockProbeTest, MissingLibraryMeansSoftware) {
  Probe();
  EXPECT_EQ(libraries_.Requests(), std::vector<std::string>{"LibPadlock"});
  EXPECT_FALSE(vt::PadLockUsable());
}

TEST_F(PadlockProbeTest, AllTenEntryPointsAreRequiredBeforeAnyIsCalled) {
  for (const auto& [name, address] : AllTen()) {
    SCOPED_TRACE(name);
    auto exports = AllTen();
    exports.erase(name);
    libraries_.Add("LibPadlock", exports);
    ProbeLog::calls.clear();
    Probe();
    EXPECT_FALSE(vt::PadLockUsable());
    EXPECT_TRUE(ProbeLog::calls.empty());
  }
}

TEST_F(PadlockProbeTest, AsksTheHashEngineFirstThenTheCipherEngine) {
  libraries_.Add("LibPadlock", AllTen());
  Probe();
  EXPECT_TRUE(vt::PadLockUsable());
  EXPECT_EQ(ProbeLog::calls, (std::vector<std::string>{"phe", "ace"}));

  ProbeLog::calls.clear();
  ProbeLog::phe = 0;
  Probe();
  EXPECT_FALSE(vt::PadLockUsable());
  EXPECT_EQ(ProbeLog::calls, std::vector<std::string>{"phe"});

  ProbeLog::calls.clear();
  ProbeLog::phe = 1;
  ProbeLog::ace = 0;
  Probe();
  EXPECT_FALSE(vt::PadLockUsable());
  EXPECT_EQ(ProbeLog::calls, (std::vector<std::string>{"phe", "ace"}));
}

TEST_F(PadlockProbeTest, AnOsWithoutLibrariesMeansSoftware) {
  os::Os bare;
  os::ScopedOs scope(bare);
  vt::LoadPadlockLibrary();
  EXPECT_FALSE(vt::PadLockUsable());
}

}  // namespace
