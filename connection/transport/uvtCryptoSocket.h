#pragma once
// Payload cipher of the encrypted socket kind ("IPS:" addresses): one process-wide object that
// holds the password shared with the application server, and the two operations the socket
// transport calls for every outgoing and incoming block. The output keeps the input's length
// and may be the input itself; one process-wide lock lets one block through at a time.
//
// The password is a setting, never built in and never logged: the environment variable
// VT_CRYPTO_PASSWORD, else the file vtCrypto.key beside the executable, which must be readable
// by its owner only. It is exactly 32 characters (UTF-16 units). Without it every operation raises
// ECryptoSocket with the reason, so an encrypted connection fails before anything is sent.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "rtl/Exception.h"

namespace vt {

enum TAlgoritmoCriptografia {
  RC4_256 = 0,  // never selected by the program; not supported here
  AES_256 = 1,
};

// The encrypted connection cannot encipher: no usable password, or an unsupported cipher.
class ECryptoSocket : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
  std::string ClassName() const override { return "ECryptoSocket"; }
};

inline constexpr const char* kCryptoPasswordVariable = "VT_CRYPTO_PASSWORD";
inline constexpr const char* kCryptoPasswordFile = "vtCrypto.key";
inline constexpr size_t kCryptoPasswordLength = 32;  // UTF-16 code units

// Where the shared password is read from.
struct TCryptoPasswordSource {
  std::optional<std::string> Environment;  // the variable's value when it is set
  std::string FilePath;                    // path of the password file (beside the executable)

  // This process's setting: the variable, else the file beside the executable.
  static TCryptoPasswordSource FromProcess();
};

class TCryptoSocket {
 public:
  TCryptoSocket();  // reads this process's setting
  explicit TCryptoSocket(const TCryptoPasswordSource& source);
  ~TCryptoSocket();
  TCryptoSocket(const TCryptoSocket&) = delete;
  TCryptoSocket& operator=(const TCryptoSocket&) = delete;

  bool HasPassword() const { return FsPasswordError.empty(); }
  // Raises ECryptoSocket with the reason when the password is missing or unusable; the socket
  // transport calls it before it connects to an "IPS:" address.
  void CheckPassword() const;

  // Enciphers / deciphers pnInputSize bytes from pptrInput into pptrOutput. pnOutputSize is left
  // as the caller set it (the output always has the input's length). A count of 0 or less, or
  // a missing buffer, changes nothing. Raises ECryptoSocket without a password, or for RC4_256.
  void Cypher(TAlgoritmoCriptografia peAlgoritmoCriptografia, const void* pptrInput,
              int32_t pnInputSize, void* pptrOutput, int32_t& pnOutputSize);
  void UnCypher(TAlgoritmoCriptografia peAlgoritmoCriptografia, const void* pptrInput,
                int32_t pnInputSize, void* pptrOutput, int32_t& pnOutputSize);

 private:
  void Run(TAlgoritmoCriptografia algorithm, const void* input, int32_t count, void* output,
           bool encipher);

  std::u16string FsPassword;
  std::string FsPasswordError;  // why there is no password; empty when there is one
};

// The one cipher object of the process, made on first use from this process's setting.
TCryptoSocket& CryptoSocketGlobal();
// Held for the whole of each Cypher and UnCypher.
std::mutex& SecaoCriticaCryptoSocket();

}  // namespace vt
