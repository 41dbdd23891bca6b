/*
 * Checks TCryptoSocket's AES_256 cipher and the way it finds its password. The first group of
 * tests builds sockets whose password comes from the environment value. It checks several things:
 * in-place round trips, agreement with OpenSSL AES-256-ECB on whole 16-byte blocks plus a TailMask
 * XOR on the remaining bytes, that zero and negative counts do nothing, that RC4 is refused, and
 * that calls are serialised through the SecaoCriticaCryptoSocket mutex. PasswordSettingTest then
 * checks the other source, a key file: the variable comes before the file, the file must be
 * readable by its owner only, a password must be 32 UTF-16 units long, and no error message may
 * carry the password.
 */
#include "connection/transport/uvtCryptoSocket.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "connection/transport/uvtAES_256.h"
#include "os/os.h"
#include "os/posix/paths.h"
#include "os/process.h"
#include "rtl/Utf.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Both constants are exactly 32 characters, so either is accepted as a password; kOther exists
// only to give a second, different key.
const std::string kPassword = "k3Y-of/the:Server_0123456789abcd";  // 32 characters
const std::string kOther = "another-password-of-32-chars!!!!";

// Environment is set and the variable is read before the file (see VariableComesBeforeTheFile), so
// this FilePath does not decide the key.
vt::TCryptoPasswordSource FromEnvironment(const std::string& value) {
  vt::TCryptoPasswordSource source;
  source.Environment = value;
  source.FilePath = "Z:\\nonexistent\\vtCrypto.key";
  return source;
}

// Keeps the low 8 bits of each draw, so every test's data is the same on each run for a given
// seed.
Bytes Random(std::mt19937& rng, size_t count) {
  Bytes out(count);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Takes the buffer by value and passes the same pointer as input and output, so the copy is
// enciphered in place and returned. The -77 preset checks that the call never writes the output
// count.
Bytes Cypher(vt::TCryptoSocket& socket, Bytes buffer) {
  int32_t size = -77;
  socket.Cypher(vt::AES_256, buffer.data(), static_cast<int32_t>(buffer.size()), buffer.data(), size);
  EXPECT_EQ(size, -77) << "the output count is left as the caller set it";
  return buffer;
}

// Mirror of Cypher for deciphering, with a different sentinel (5) for the untouched output count.
Bytes UnCypher(vt::TCryptoSocket& socket, Bytes buffer) {
  int32_t size = 5;
  socket.UnCypher(vt::AES_256, buffer.data(), static_cast<int32_t>(buffer.size()), buffer.data(), size);
  EXPECT_EQ(size, 5);
  return buffer;
}

// Counts 0 to 200 cover the empty message, every tail length from 1 to 15, and up to 12 whole
// blocks with and without a tail.
TEST(TCryptoSocket, RoundTripsInPlaceForEveryCount) {
  vt::TCryptoSocket socket(FromEnvironment(kPassword));
  ASSERT_TRUE(socket.HasPassword());
  std::mt19937 rng(1);
  for (size_t count = 0; count <= 200; ++count) {
    const Bytes plain = Random(rng, count);
    const Bytes cipher = Cypher(socket, plain);
    ASSERT_EQ(cipher.size(), count);
    // An empty message has no bytes that could differ, so only non-empty ones must change.
    if (count > 0) {
      ASSERT_NE(cipher, plain) << count;
    }
    ASSERT_EQ(UnCypher(socket, cipher), plain) << count;
  }
}

// Computes the expected cipher text independently with OpenSSL and compares it byte for byte with
// the socket's output.
TEST(TCryptoSocket, EnciphersWithTheKeyDerivedFromThePassword) {
  vt::TCryptoSocket socket(FromEnvironment(kPassword));
  const std::u16string password = rtl::Utf8ToUtf16(kPassword);
  std::mt19937 rng(2);
  // 16: one AES-256 block under the derived key. 17: plus one byte XORed with mask byte 16.
  for (size_t count : {size_t{16}, size_t{17}, size_t{1000}}) {
    const Bytes plain = Random(rng, count);
    // The key comes from the UTF-16 form of the password, the same form the socket is shown to
    // count characters in.
    const vt::TAesKey256 key = vt::DeriveKeyFromPassword(password);
    Bytes want(count);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    // Padding off, so ECB writes exactly as many bytes as it is given and adds no extra block.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int written = 0;
    // count / 16 * 16 rounds down to whole blocks: 17 gives 16 bytes through AES, and 1000 gives
    // 992.
    EVP_EncryptUpdate(ctx, want.data(), &written, plain.data(), static_cast<int>(count / 16 * 16));
    EVP_CIPHER_CTX_free(ctx);
    // Tail bytes use the mask entry at their absolute position; for 1000 bytes, positions 992 to
    // 999 use TailMask[992] to TailMask[999].
    for (size_t i = count / 16 * 16; i < count; ++i) want[i] = plain[i] ^ vt::TailMask[i];
    EXPECT_EQ(Cypher(socket, plain), want) << count;
  }
}

// Fewer than 16 bytes never reach AES, so two sockets with different passwords give the same
// output. The single 16-byte block shows the key does matter once a whole block exists.
TEST(TCryptoSocket, ShortBlocksDoNotDependOnThePassword) {
  vt::TCryptoSocket one(FromEnvironment(kPassword));
  vt::TCryptoSocket two(FromEnvironment(kOther));
  std::mt19937 rng(3);
  for (size_t count = 1; count <= 15; ++count) {
    const Bytes plain = Random(rng, count);
    EXPECT_EQ(Cypher(one, plain), Cypher(two, plain)) << count;
  }
  const Bytes block = Random(rng, 16);
  EXPECT_NE(Cypher(one, block), Cypher(two, block));
}

// Counts of zero and below must leave the buffer untouched in both directions.
TEST(TCryptoSocket, ZeroAndNegativeCountsAndSeparateBuffers) {
  vt::TCryptoSocket socket(FromEnvironment(kPassword));
  Bytes buffer(32, 0x33);
  for (int32_t count : {0, -1, -15, -16, -1000}) {
    int32_t size = 0;
    socket.Cypher(vt::AES_256, buffer.data(), count, buffer.data(), size);
    socket.UnCypher(vt::AES_256, buffer.data(), count, buffer.data(), size);
    EXPECT_EQ(buffer, Bytes(32, 0x33)) << count;
  }
  // Enciphering into a separate buffer must give the same bytes as enciphering in place, and must
  // not change the input.
  Bytes output(32, 0);
  int32_t size = 0;
  socket.Cypher(vt::AES_256, buffer.data(), 32, output.data(), size);
  EXPECT_EQ(output, Cypher(socket, buffer));
  EXPECT_EQ(buffer, Bytes(32, 0x33)) << "separate input stays as it was";
}

// Both directions throw ECryptoSocket for RC4_256, and the buffer shows that nothing was written
// before the throw.
TEST(TCryptoSocket, Rc4IsRefusedAndTouchesNothing) {
  vt::TCryptoSocket socket(FromEnvironment(kPassword));
  Bytes buffer(20, 1);
  int32_t size = 20;
  EXPECT_THROW(socket.Cypher(vt::RC4_256, buffer.data(), 20, buffer.data(), size), vt::ECryptoSocket);
  EXPECT_THROW(socket.UnCypher(vt::RC4_256, buffer.data(), 20, buffer.data(), size), vt::ECryptoSocket);
  EXPECT_EQ(buffer, Bytes(20, 1));
}

TEST(TCryptoSocket, ConcurrentCallsWaitForTheLock) {
  vt::TCryptoSocket socket(FromEnvironment(kPassword));
  Bytes buffer(64, 9);
  // Computed before the lock is taken. std::mutex is not recursive, so calling Cypher on this
  // thread while holding it would block the test itself.
  const Bytes want = Cypher(socket, buffer);
  std::atomic<bool> done{false};
  // Holding the socket's mutex here must keep the other thread's Cypher waiting.
  std::unique_lock<std::mutex> held(vt::SecaoCriticaCryptoSocket());
  std::thread other([&] {
    int32_t size = 0;
    socket.Cypher(vt::AES_256, buffer.data(), 64, buffer.data(), size);
    done = true;
  });
  // The 100 ms pause only gives the other thread time to run; a pass shows it had not finished
  // within that window.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "the cipher ran while another caller held the lock";
  EXPECT_EQ(buffer, Bytes(64, 9));
  // Releasing the lock lets the waiting call run, so after join the buffer must hold the expected
  // cipher text.
  held.unlock();
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(buffer, want);
}

// Eight threads each run 50 round trips on one shared socket. Any mix-up between callers would
// show up as a mismatch, counted atomically because every thread may increment it.
TEST(TCryptoSocket, ManyThreadsEachGetTheirOwnResult) {
  vt::TCryptoSocket socket(FromEnvironment(kPassword));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 50; ++i) {
        // 1 + rng() % 3000 gives lengths from 1 to 3000, so most messages have both whole blocks
        // and a tail.
        const Bytes plain = Random(rng, 1 + rng() % 3000);
        Bytes buffer(plain);
        int32_t size = 0;
        socket.Cypher(vt::AES_256, buffer.data(), static_cast<int32_t>(buffer.size()), buffer.data(), size);
        socket.UnCypher(vt::AES_256, buffer.data(), static_cast<int32_t>(buffer.size()), buffer.data(), size);
        if (buffer != plain) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------------------------
// The password setting.

class PasswordSettingTest : public ::testing::Test {
 protected:
  // Each test gets its own randomly named temporary folder. source_.FilePath gets the logical form
  // of the native key path, and source_.Environment stays unset, so only the file can supply a
  // password.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vt_crypto_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    native_path_ = (dir_ / "vtCrypto.key").string();
    // Error messages are checked for this logical path, not the native one.
    source_.FilePath = os::posix::ToLogicalPath(native_path_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The permissions are replaced, not added to. The default, owner read and write only, is the
  // mode the socket accepts.
  void WriteFile(const std::string& content, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(native_path_, std::ios::binary) << content;
    fs::permissions(native_path_, perms, fs::perm_options::replace);
  }

  // The error must be given and must never carry the password.
  std::string Error(const vt::TCryptoSocket& socket, const std::string& secret) {
    EXPECT_FALSE(socket.HasPassword());
    try {
      socket.CheckPassword();
    } catch (const vt::ECryptoSocket& e) {
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << "the error shows the password";
      EXPECT_EQ(e.ClassName(), "ECryptoSocket");
      // Returns the message text so each test can look for its own wording.
      return e.Message();
    }
    ADD_FAILURE() << "no error";
    return {};
  }

  fs::path dir_;
  std::string native_path_;
  vt::TCryptoPasswordSource source_;
};

TEST_F(PasswordSettingTest, MissingEverywhereIsAClearErrorOnEveryCall) {
  vt::TCryptoSocket socket(source_);
  // With no password anywhere, the error must name both places it looked: the VT_CRYPTO_PASSWORD
  // variable and the file path.
  const std::string error = Error(socket, "\x01");
  EXPECT_NE(error.find("VT_CRYPTO_PASSWORD"), std::string::npos) << error;
  EXPECT_NE(error.find(source_.FilePath), std::string::npos) << error;
  Bytes buffer(40, 4);
  int32_t size = 0;
  EXPECT_THROW(socket.Cypher(vt::AES_256, buffer.data(), 40, buffer.data(), size), vt::ECryptoSocket);
  EXPECT_THROW(socket.UnCypher(vt::AES_256, buffer.data(), 3, buffer.data(), size), vt::ECryptoSocket);
  EXPECT_EQ(buffer, Bytes(40, 4)) << "nothing is sent in the clear or half-enciphered";
  source_.Environment = "";  // set but empty counts as not set
  EXPECT_FALSE(vt::TCryptoSocket(source_).HasPassword());
}

TEST_F(PasswordSettingTest, OwnerOnlyFileGivesTheSameCipherAsTheVariable) {
  vt::TCryptoSocket from_variable(FromEnvironment(kPassword));
  const Bytes plain(50, 0x61);
  // The bare password, a trailing LF, a trailing CRLF, and a UTF-8 byte-order mark plus LF must
  // all give the same key as the variable holding the bare password.
  for (const std::string& content : {kPassword, kPassword + "\n", kPassword + "\r\n", "\xEF\xBB\xBF" + kPassword + "\n"}) {
    WriteFile(content);
    vt::TCryptoSocket from_file(source_);
    ASSERT_TRUE(from_file.HasPassword());
    EXPECT_EQ(Cypher(from_file, plain), Cypher(from_variable, plain));
  }
}

// The file holds kOther and the variable holds kPassword; the output matching a kPassword-only
// socket shows the variable wins.
TEST_F(PasswordSettingTest, VariableComesBeforeTheFile) {
  WriteFile(kOther);
  source_.Environment = kPassword;
  vt::TCryptoSocket socket(source_);
  vt::TCryptoSocket expected(FromEnvironment(kPassword));
  const Bytes plain(48, 0x10);
  EXPECT_EQ(Cypher(socket, plain), Cypher(expected, plain));
}

TEST_F(PasswordSettingTest, FileOthersCanReadIsRefused) {
  // Group and others may read the file here, so the password must be refused even though its
  // length is valid.
  WriteFile(kPassword, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  vt::TCryptoSocket socket(source_);
  const std::string error = Error(socket, kPassword);
  EXPECT_NE(error.find("readable by its owner only"), std::string::npos) << error;
  EXPECT_NE(error.find(source_.FilePath), std::string::npos) << error;
}

TEST_F(PasswordSettingTest, PasswordMustBe32Characters) {
  const std::string short_one = kPassword.substr(0, 31);
  const std::string long_one = kPassword + "x";
  // Both 31 and 33 characters are refused, whether they come from the variable or from the file.
  for (const std::string& wrong : {short_one, long_one}) {
    vt::TCryptoSocket socket(FromEnvironment(wrong));
    const std::string error = Error(socket, wrong);
    EXPECT_NE(error.find("32 characters"), std::string::npos) << error;
    WriteFile(wrong);
    vt::TCryptoSocket file_socket(source_);
    EXPECT_NE(Error(file_socket, wrong).find("32 characters"), std::string::npos);
  }
  // Characters are counted in UTF-16 units, not bytes: accented letters are one each.
  const std::string accented = "çãé" + kPassword.substr(3);
  // Each of the three accented letters takes two bytes in UTF-8, so the string is 35 bytes but 32
  // UTF-16 units, and it is accepted.
  ASSERT_GT(accented.size(), 32u);
  EXPECT_TRUE(vt::TCryptoSocket(FromEnvironment(accented)).HasPassword());
}

// FromProcess sets Environment only when the variable exists. FilePath is the executable directory
// joined directly to "vtCrypto.key", with no separator added by this code.
TEST(TCryptoPasswordSource, ProcessSettingIsTheVariableAndTheFileBesideTheExecutable) {
  const char* value = std::getenv(vt::kCryptoPasswordVariable);
  const vt::TCryptoPasswordSource source = vt::TCryptoPasswordSource::FromProcess();
  EXPECT_EQ(source.Environment.has_value(), value != nullptr);
  if (value != nullptr) {
    EXPECT_EQ(*source.Environment, value);
  }
  EXPECT_EQ(source.FilePath, os::Current().Process().ExecutableDirectory() + "vtCrypto.key");
}

}  // namespace
